// Helpers on single characters: membership in a character-set text, one
// UTF-8 step, the case fold of the word matcher and the UTF-8 writer.
#include "text/strings/char_set.h"
#include "text/text.h"

namespace zav {
namespace {

// The character that the escape backslash-e of a set text stands for.
inline uint8_t SetEscape(uint8_t e) {
  switch (e) {
    case '0': return 0;
    case 'd': case 'D': return 0x0D;
    case 'a': case 'A': return 0x0A;
    case 't': return 0x09;
    case 'B': return 0x0B;
    default: return e;
  }
}

}  // namespace

// A set never ends in a lone backslash; should one do so, the walk stops at
// the NUL after it instead of reading past the set.
int64_t CharInSet(uint8_t c, const char* set) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(set);
  while (*s != 0) {
    if (*s != '\\') {
      if (*s == c) return 1;
      ++s;
      continue;
    }
    uint8_t e = s[1];
    if (e == 0) return 0;
    if (c == SetEscape(e)) return 1;
    s += 2;
  }
  return 0;
}

// The same walk as CharInSet's, each member marked in the table.
void CharSetBits(const char* set, uint64_t bits[4]) {
  bits[0] = bits[1] = bits[2] = bits[3] = 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(set);
  while (*s != 0) {
    uint8_t match = *s;
    if (*s == '\\') {
      uint8_t e = s[1];
      if (e == 0) return;
      match = SetEscape(e);
      ++s;
    }
    bits[match >> 6] |= 1ull << (match & 63);
    ++s;
  }
}

// The length comes from the lead byte alone; continuation bytes are not
// checked, but a NUL inside the sequence stops the step on it.
int64_t Utf8Next(const char** cursor) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*cursor);
  uint8_t b = p[0];
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  for (int i = 1; i < n; ++i) {
    if (p[i] == 0) {
      *cursor = reinterpret_cast<const char*>(p + i);
      return 0;
    }
  }
  *cursor = reinterpret_cast<const char*>(p + n);
  return p[n] == 0 ? 0 : 1;
}

uint8_t FoldCaseByte(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<uint8_t>(b + 0x20);
  if (b == 0xD1) return 0xD0;
  return b;
}

// Surrogates and code points up to 0x1FFFFF are written like any other.
int64_t Utf8Encode(uint64_t cp, char* out) {
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  int64_t n;
  if (cp < 0x80) {
    o[0] = static_cast<uint8_t>(cp);
    n = 1;
  } else if (cp < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 + (cp >> 6));
    o[1] = static_cast<uint8_t>(0x80 + (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    o[0] = static_cast<uint8_t>(0xE0 + (cp >> 12));
    o[1] = static_cast<uint8_t>(0x80 + ((cp >> 6) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 + (cp & 0x3F));
    n = 3;
  } else if (cp < 0x200000) {
    o[0] = static_cast<uint8_t>(0xF0 + (cp >> 18));
    o[1] = static_cast<uint8_t>(0x80 + ((cp >> 12) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 + ((cp >> 6) & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 + (cp & 0x3F));
    n = 4;
  } else {
    return 0;
  }
  o[n] = 0;
  return n;
}

}  // namespace zav

// TStrUtil's lengths, copies, block operations and small helpers, and the
// process-wide instances.
//
// The block operations are written as plain loops on purpose: their rules
// fix the order in which units are copied (first to last, or last to first
// for the Back forms), which is what callers rely on for overlapping ranges.
#include <cstring>

#include "memory/memory.h"
#include "text/text.h"

namespace zav {

constinit const TStrUtil g_StrUtil{};
constinit const TStrUtil AuxStrUtil{};

namespace {

inline const uint8_t* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

int64_t TStrUtil::StrLen(const char* text) const {
  if (text == nullptr) return 0;
  return static_cast<int64_t>(std::strlen(text));
}

int64_t TStrUtil::StrLenU(const char* text) const {
  if (text == nullptr) return 0;
  const uint8_t* p = U(text);
  int64_t count = 0;
  for (;;) {
    uint8_t b = *p++;
    if (b == 0) return count;
    ++count;
    if (b < 0x80) continue;
    int skip;
    if ((b & 0xE0) == 0xC0) {
      skip = 1;
    } else if ((b & 0xF0) == 0xE0) {
      skip = 2;
    } else if ((b & 0xF8) == 0xF0) {
      skip = 3;
    } else {
      return count;  // a stray continuation byte or 0xF8 and up
    }
    for (int i = 0; i < skip; ++i) {
      if (*p == 0) return count;
      ++p;
    }
  }
}

int64_t TStrUtil::StrLenW(const uint16_t* text) const {
  if (text == nullptr) return 0;
  int64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void TStrUtil::StrCpy(char* dest, const char* source) const {
  if (source == nullptr) {
    dest[0] = 0;
    return;
  }
  size_t i = 0;
  do {
    dest[i] = source[i];
  } while (source[i++] != 0);
}

void TStrUtil::StrCat(char* dest, const char* source) const {
  if (source == nullptr) return;
  StrCpy(dest + std::strlen(dest), source);
}

void TStrUtil::StrCpyToW(uint16_t* dest, const char* source) const {
  if (source == nullptr) {
    dest[0] = 0;
    return;
  }
  const uint8_t* s = U(source);
  size_t i = 0;
  do {
    dest[i] = s[i];
  } while (s[i++] != 0);
}

void TStrUtil::StrCpyFromW(char* dest, const uint16_t* source) const {
  if (source == nullptr) {
    dest[0] = 0;
    return;
  }
  size_t i = 0;
  do {
    dest[i] = static_cast<char>(source[i] & 0xFF);
  } while (source[i++] != 0);
}

void TStrUtil::MemCopy(void* dest, const void* source, uint64_t count) const {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (uint64_t i = 0; i < count; ++i) d[i] = s[i];
}

void TStrUtil::MemCopyDw(void* dest, const void* source, uint64_t count) const {
  uint32_t* d = static_cast<uint32_t*>(dest);
  const uint32_t* s = static_cast<const uint32_t*>(source);
  for (uint64_t i = 0; i < count; ++i) d[i] = s[i];
}

void TStrUtil::MemCopyDwNegAlpha(void* dest, const void* source, uint64_t count) const {
  MemCopyDw(dest, source, count);
}

void TStrUtil::MemCopyDwExchgRB(void* dest, const void* source, uint64_t count) const {
  uint32_t* d = static_cast<uint32_t*>(dest);
  const uint32_t* s = static_cast<const uint32_t*>(source);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t w = s[i];
    d[i] = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
  }
}

void TStrUtil::MemCopyBack(char* p, uint64_t n) const {
  for (uint64_t i = 0; i < n; ++i) p[n - i] = p[-static_cast<int64_t>(i)];
}

void TStrUtil::MemCopyBackOff(char* p, int64_t d, uint64_t n) const {
  for (uint64_t j = n; j-- > 0;) p[static_cast<int64_t>(j) + d] = p[j];
}

int64_t TStrUtil::MemCmp(const void* a, const void* b, uint64_t count) const {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint64_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return 0;
  }
  return 1;
}

void TStrUtil::FillMem(void* dest, uint8_t value, uint64_t count) const {
  std::memset(dest, value, count);
}

void TStrUtil::FillMemDw(void* dest, uint32_t value, uint64_t count) const {
  uint32_t* d = static_cast<uint32_t*>(dest);
  for (uint64_t i = 0; i < count; ++i) d[i] = value;
}

void TStrUtil::FillMemQw(void* dest, uint64_t value, uint64_t count) const {
  FillMemDw(dest, static_cast<uint32_t>(value), count);
}

void TStrUtil::ZeroMem(void* dest, uint64_t count) const { std::memset(dest, 0, count); }

// With n = 0 the first decrement wraps, so only a non-member (at the latest
// the NUL) ends the walk.
int64_t TStrUtil::AllCharsIn(const char** cursor, const char* set, uint64_t n) const {
  const char* p = *cursor;
  uint64_t r = n;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c == 0 || std::strchr(set, c) == nullptr) {
      *cursor = p;
      return 0;
    }
    if (--r == 0) {
      *cursor = p;
      return 1;
    }
    ++p;
  }
}

int64_t TStrUtil::NumToStrSuffix(uint64_t value, uint64_t base, char* buffer) const {
  for (int i = 0; i < 9; ++i) buffer[i] = ' ';
  int64_t n = 0;
  do {
    uint64_t digit = value % base;
    value /= base;
    buffer[n++] = static_cast<char>(digit <= 9 ? '0' + digit : digit + 55);
  } while (value != 0);
  for (int64_t i = 0, j = n - 1; i < j; ++i, --j) {
    char t = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = t;
  }
  if (base == 16) {
    buffer[n] = 'h';
    return n + 1;
  }
  if (base == 2) {
    buffer[n] = 'b';
    return n + 1;
  }
  return n;
}

namespace {

// The stop list of StrSqueeze: only "\0" and "\\" stop; a plain byte or any
// other escape in it stops nothing.
bool SqueezeStops(uint8_t c, const char* stop) {
  const uint8_t* s = U(stop);
  while (*s != 0) {
    if (*s == '\\') {
      if (s[1] == 0) return false;
      if ((s[1] == '0' && c == 0) || (s[1] == '\\' && c == '\\')) return true;
      s += 2;
    } else {
      ++s;
    }
  }
  return false;
}

// The stop list of StrCopyUntil: "\0", "\d"/"\D", "\a"/"\A" and "\\"; other
// escapes match nothing; plain bytes match themselves.
bool CopyUntilStops(uint8_t c, const char* stop) {
  const uint8_t* s = U(stop);
  while (*s != 0) {
    if (*s == '\\') {
      uint8_t e = s[1];
      if (e == 0) return false;
      switch (e) {
        case '0': if (c == 0) return true; break;
        case 'd': case 'D': if (c == 0x0D) return true; break;
        case 'a': case 'A': if (c == 0x0A) return true; break;
        case '\\': if (c == '\\') return true; break;
        default: break;
      }
      s += 2;
    } else {
      if (*s == c) return true;
      ++s;
    }
  }
  return false;
}

}  // namespace

// Writes go to p - removed, which never passes the read position, so the
// text is rewritten in place. The walk ends at the NUL even when a given
// stop list does not name it.
int64_t TStrUtil::StrSqueeze(char* text, const char* set, const char* stop) const {
  const char* s = set != nullptr ? set : "";
  uint8_t first = static_cast<uint8_t>(s[0]);
  char* p = text;
  int64_t removed = 0;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (stop == nullptr && c == 0) break;
    if (first != 0 && c == first) {
      char* run = p;
      while (static_cast<uint8_t>(*p) == first) ++p;
      removed += p - run;
      if (run != text) {
        p[-removed] = static_cast<char>(first);
        --removed;
      }
      continue;
    }
    if (stop != nullptr && (c == 0 || SqueezeStops(c, stop))) break;
    p[-removed] = static_cast<char>(c);
    ++p;
  }
  char* e = p - removed;
  if (e > text && first != 0 && std::strchr(s, static_cast<uint8_t>(e[-1])) != nullptr) --e;
  *e = 0;
  return 0;
}

// The NUL ends the walk whatever the list says, so a list without a byte of
// the source never reads past it. The chunk comes zero-filled and big
// enough for the text and its NUL.
int64_t TStrUtil::StrCopyUntil(uint64_t* var, const char* source, const char* stop) const {
  const uint8_t* p = U(source);
  while (*p != 0 && !CopyUntilStops(*p, stop)) ++p;
  uint64_t n = static_cast<uint64_t>(p - U(source));
  char* text = AllocCh(var, static_cast<int64_t>(n + 1));
  std::memcpy(text, source, n);
  text[n] = 0;
  *var = reinterpret_cast<uint64_t>(text);
  return static_cast<int64_t>(n);
}

}  // namespace zav

// UTF-8 code points and the bridge between byte positions and character
// numbers (the first character is number 1).
#include "builtins/string_args.h"
#include "builtins/strings/strings.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The code point that starts at p and the bytes of its sequence: the lead
// byte gives the length, each following byte needs its top bit and adds its
// low seven bits (overlong forms and surrogates are not refused). A failed
// decode is code point 0 of length 0. The NUL after the text has no top bit,
// so a sequence cut off by the end fails.
uint64_t DecodeAt(const uint8_t* t, uint64_t* length) {
  const uint8_t b0 = t[0];
  uint64_t n;
  uint64_t cp;
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x3F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    *length = 0;
    return 0;
  }
  for (uint64_t i = 1; i < n; ++i) {
    if ((t[i] & 0x80) == 0) {
      *length = 0;
      return 0;
    }
    cp = (cp << 6) + (t[i] & 0x7F);
  }
  *length = n;
  return cp;
}

// The bytes of the character that starts with b in the walk of s_P and U.
uint64_t WalkStep(const uint8_t* t) {
  const uint8_t b = *t;
  const uint64_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  uint64_t i = 1;
  while (i < n && t[i] != 0) ++i;
  return i;
}

int64_t Answer(uint64_t* result, int64_t value) {
  SetResultInt(result, value);
  return value;
}

// The code point at p, or 0 for an empty string or p at or past the length.
int64_t CodePointAt(uint64_t* const* args, uint64_t* length) {
  *length = 0;
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint64_t p = WordArg(args, 1);
  if (p >= SlotLength(s)) return 0;
  return static_cast<int64_t>(DecodeAt(StrBytes(s) + p, length));
}

}  // namespace

extern "C" {

ZAV_ENTRY int64_t Bi_s_Sym2Int(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t length;
  return Answer(result, CodePointAt(args, &length));
}

ZAV_ENTRY int64_t Bi_s_Utf32(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t length;
  return Answer(result, CodePointAt(args, &length));
}

// As s_Utf32, storing the sequence's length into the third argument (1 for
// a NUL byte inside the text, 0 for every failure).
ZAV_ENTRY int64_t Bi_s_Utf32z(uint64_t* const* args, int64_t, uint64_t* result) {
  uint64_t length;
  const int64_t cp = CodePointAt(args, &length);
  StoreIntArg(args, 2, static_cast<int64_t>(length));
  return Answer(result, cp);
}

// The UTF-8 bytes of c; surrogates and values above 0x10FFFF give the empty
// string.
ZAV_ENTRY int64_t Bi_s_Utf8(uint64_t* const* args, int64_t, uint64_t* result) {
  if (result == nullptr) return 0;
  const uint64_t c = WordArg(args, 0);
  uint8_t out[5] = {};
  uint64_t n;
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    n = 1;
  } else if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 + (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 + (c & 0x3F));
    n = 2;
  } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    n = 0;
  } else if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 + (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 + ((c & 0xFC0) >> 6));
    out[2] = static_cast<uint8_t>(0x80 + (c & 0x3F));
    n = 3;
  } else {
    out[0] = static_cast<uint8_t>(0xF0 + (c >> 18));
    out[1] = static_cast<uint8_t>(0x80 + ((c & 0x3F000) >> 12));
    out[2] = static_cast<uint8_t>(0x80 + ((c & 0xFC0) >> 6));
    out[3] = static_cast<uint8_t>(0x80 + (c & 0x3F));
    n = 4;
  }
  char* buffer = StoreRoom(ResultString(result), 4);  // five bytes, whatever the encoding's length
  if (buffer == nullptr) return 0;
  __builtin_memcpy(buffer, out, 5);
  SetSlotLength(ResultString(result), n);
  return static_cast<int64_t>(n);
}

// The bytes c takes in UTF-8: 1 to 4, 0 from 0x200000 on.
ZAV_ENTRY int64_t Bi_s_SymLen(uint64_t* const* args, int64_t, uint64_t* result) {
  const uint64_t c = WordArg(args, 0);
  return Answer(result, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : 0);
}

// The number of the character that starts at byte p; the count + 1 when
// the walk reaches the NUL first.
ZAV_ENTRY int64_t Bi_s_P(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint64_t p = WordArg(args, 1);
  const uint8_t* t = StrBytes(s);
  uint64_t at = 0;
  for (int64_t number = 1;; ++number) {
    if (at == p || t[at] == 0) return Answer(result, number);
    at += WalkStep(t + at);
  }
}

// The byte position at which character n starts; the position of the NUL
// when the text has fewer characters (and for n of 0 or below).
ZAV_ENTRY int64_t Bi_U(uint64_t* const* args, int64_t, uint64_t* result) {
  SetResultInt(result, 0);
  const StringSlot* s = StrArg(args, 0);
  if (StrEmpty(s)) return 0;
  const uint64_t n = WordArg(args, 1);
  const uint8_t* t = StrBytes(s);
  uint64_t at = 0;
  for (uint64_t number = 1;; ++number) {
    if (number == n || t[at] == 0) return Answer(result, static_cast<int64_t>(at));
    at += WalkStep(t + at);
  }
}

}  // extern "C"

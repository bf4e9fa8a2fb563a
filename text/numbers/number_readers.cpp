// The number readers: the front ends that take off the sign, recognise the
// "0x" prefix and the leading zero of an octal number, find where the number
// ends and hand the rest to the conversion core.
//
// Each public reader reads its object's NumMode once and passes it down, so
// the mode of a call is fixed when it starts. StrToDouble reads in typed
// mode by passing that mode, not by changing the object.
#include <cmath>
#include <cstring>

#include "text/strings/char_set.h"
#include "text/numbers/number_core.h"
#include "text/text.h"

namespace zav {
namespace {

const char kHexDigits[] = "0123456789aAbBcCdDeEfF";
const char kOctDigits[] = "01234567";

inline uint8_t At(const char* p) { return static_cast<uint8_t>(*p); }

// The end of the number: the first delimiter from p (at the latest the NUL),
// as FindSetChar finds it, with the set read once into a table.
const char* FindEnd(const char* p, const char* delims) {
  uint64_t bits[4];
  CharSetBits(delims, bits);
  bits[0] |= 1;  // the NUL
  while (!InSetBits(bits, At(p))) ++p;
  return p;
}

// The first character of [p, end) outside set, or end.
const char* FirstOutside(const char* p, const char* end, const char* set) {
  while (p < end && std::strchr(set, At(p)) != nullptr) ++p;
  return p;
}

}  // namespace

int64_t StrToNumberMode(int64_t mode, const char** cursor, const char* delims, int64_t* ival,
                        void* value) {
  const char* p = *cursor;
  if (*p == 0) return 1;
  int64_t negative = 0;
  if (*p == '-') {
    negative = 1;
    ++p;
    *cursor = p;
  }
  if (delims == nullptr) delims = "\\0";

  if (p[0] == '0' && p[1] == 'x') {
    *cursor = p + 2;
    const char* e = FindEnd(*cursor, delims);
    int64_t len = e - *cursor;
    const char* c = *cursor;
    if (len == 0 || g_StrUtil.AllCharsIn(&c, kHexDigits, static_cast<uint64_t>(len)) == 0) {
      return len + 3 + negative;
    }
    return ConvertNumberMode(mode, cursor, e, 16, negative, 0, ival, value);
  }

  if (p[0] == '0' && mode == 0) {
    if (p[1] == 0) {
      if (ival != nullptr) *ival = 0;
      return 0;
    }
    *cursor = p + 1;
    const char* e = FindEnd(*cursor, delims);
    const char* dot = *cursor;
    bool has_point =
        g_StrUtil.FindSetCharN(&dot, ".", static_cast<uint64_t>(e - *cursor)) == 1;
    if (has_point) {
      *cursor = p;  // back onto the zero: a decimal number
    } else {
      if (*cursor == e) {
        if (ival != nullptr) *ival = 0;
        return 0;
      }
      const char* q = FirstOutside(*cursor, e, kOctDigits);
      if (q < e) return (q - *cursor) + negative + 1;
      return ConvertNumberMode(mode, cursor, e, 8, negative, 0, ival, value);
    }
  }

  const char* e = FindEnd(*cursor, delims);
  if (mode == 0 || mode == 10) {
    // An empty number (the cursor already on a delimiter) is refused here
    // rather than by looking before the cursor.
    if (e == *cursor) return 1;
    --e;
  }
  return ConvertNumberMode(mode, cursor, e, 10, negative, 1, ival, value);
}

int64_t TStrUtil::StrToNumber(const char** cursor, const char* delims, int64_t* ival,
                              void* value) const {
  return StrToNumberMode(NumMode, cursor, delims, ival, value);
}

// E = text + length is taken as one past the number for the "0x" and
// leading-zero forms (so a lone zero is the number 0, and the closing quote
// that the printf family puts at E is no digit). Any other number goes to
// the core with E as its end, read as the core reads it: a digit at E
// belongs to the number; otherwise E is a suffix letter, or with modes 1, 2
// and 4 the character after the number. Nothing at or after E + 1 is read.
int64_t TStrUtil::ScanNumber(const char* text, uint64_t length, int64_t* ival,
                             void* value) const {
  int64_t mode = NumMode;
  const char* p = text;
  const char* e = text + length;
  int64_t negative = 0;
  if (p < e && *p == '-') {
    negative = 1;
    ++p;
  }
  if (e - p >= 2 && p[0] == '0' && p[1] == 'x') {
    p += 2;
    const char* q = FirstOutside(p, e, kHexDigits);
    if (q < e || p == e) return (e - p) + 3 + negative;
    return ConvertNumberMode(mode, &p, e, 16, negative, 0, ival, value);
  }
  if (p < e && p[0] == '0') {
    const char* z = p;
    ++p;
    const char* dot = p;
    if (p < e && g_StrUtil.FindSetCharN(&dot, ".", static_cast<uint64_t>(e - p)) == 1) {
      p = z;
    } else {
      const char* q = FirstOutside(p, e, kOctDigits);
      if (q < e) return (q - p) + negative + 1;
      return ConvertNumberMode(mode, &p, e, 8, negative, 0, ival, value);
    }
  }
  return ConvertNumberMode(mode, &p, e, 10, negative, 1, ival, value);
}

// The value of the digits [digits, end) in a base of 2, 8 or 16, rounded
// once to the nearest double (ties to even): the leading 64 bits are kept,
// and every bit below them only says whether the value lies above them. The
// same on every machine, where a long double would round twice on x86-64
// (to its 64-bit significand first) and once on AArch64.
static double PowerOfTwoDigitsValue(const char* digits, const char* end, uint64_t base) {
  const int width = base == 16 ? 4 : base == 8 ? 3 : 1;
  uint64_t top = 0;
  int64_t below = 0;  // bits after the leading 64
  bool sticky = false;
  for (const char* q = digits; q < end; ++q) {
    const uint64_t d = HexDigitValue(At(q));
    for (int k = width - 1; k >= 0; --k) {
      const uint64_t bit = (d >> k) & 1;
      if ((top >> 63) != 0) {
        ++below;
        sticky = sticky || bit != 0;
      } else {
        top = top << 1 | bit;
      }
    }
  }
  const int bits = top == 0 ? 0 : 64 - __builtin_clzll(top);
  if (bits <= 53) return std::ldexp(static_cast<double>(top), static_cast<int>(below));
  const int extra = bits - 53;
  uint64_t kept = top >> extra;
  const uint64_t rest = top & ((uint64_t{1} << extra) - 1);
  const uint64_t half = uint64_t{1} << (extra - 1);
  if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
  const int64_t scale = extra + below;
  return std::ldexp(static_cast<double>(kept), scale > 100000 ? 100000 : static_cast<int>(scale));
}

// The number's own value, from the same forms StrToNumberMode tells apart:
// the digits are accumulated without wrapping, and the answer says whether
// they fit 64 bits (a decimal number: the signed range; "0x", octal and
// suffix forms: any 64-bit pattern, as the hexadecimal writers give them).
int64_t IntegerFitMode(int64_t mode, const char* p, const char* delims, double* exact) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (delims == nullptr) delims = "\\0";
  const char* e = FindEnd(p, delims);
  const char* digits = p;
  const char* end = e;
  uint64_t base = 10;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    digits = p + 2;
  } else if (p[0] == '0' && mode == 0 && std::memchr(p, '.', static_cast<size_t>(e - p)) == nullptr) {
    base = 8;
  } else if (mode == 1 || mode == 4) {
    base = mode == 1 ? 16 : 8;
  } else if ((mode == 0 || mode == 10) && e > p && (At(e - 1) < '0' || At(e - 1) > '9')) {
    const uint8_t suffix = At(e - 1);
    base = suffix == 'h' || suffix == 'H' ? 16 : suffix == 'b' || suffix == 'B' ? 2 : 8;
    end = e - 1;
  }
  uint64_t magnitude = 0;
  bool wide = false;
  for (const char* q = digits; q < end; ++q) {
    const uint64_t d = HexDigitValue(At(q));
    if (__builtin_mul_overflow(magnitude, base, &magnitude) || __builtin_add_overflow(magnitude, d, &magnitude))
      wide = true;
  }
  double value = 0.0;
  if (base != 10) {
    value = PowerOfTwoDigitsValue(digits, end, base);
  } else {
    value = DecimalToDouble(digits, static_cast<uint64_t>(end - digits), "", 0, 0);
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) wide = true;
  }
  if (exact != nullptr) *exact = negative ? -value : value;
  return wide ? 1 : 0;
}

int64_t TStrUtil::IntegerFit(const char* text, const char* delims, double* exact) const {
  return IntegerFitMode(NumMode, text, delims, exact);
}

// An integer form is taken at its own value, so a number past the signed
// range keeps its sign and size instead of wrapping.
int64_t TStrUtil::StrToDouble(const char** cursor, const char* delims, double* out) const {
  const char* start = *cursor;
  int64_t type = 0;
  int64_t bits = 0;
  int64_t r = StrToNumberMode(10, cursor, delims, &type, &bits);
  double d;
  if (type == 2) {
    std::memcpy(&d, &bits, sizeof d);
  } else if (r == 0) {
    (void)IntegerFitMode(10, start, delims, &d);
  } else {
    d = 0.0;
  }
  *out = d;
  return r;
}

}  // namespace zav

// Directive letters and the integer converters of the format engine.
//
// The converters write their text backwards so that it ends at a position
// the caller chooses: the format record lays every number out against the
// end of its digit area, and the width rules then only move the start.
// Every value is a full 64-bit word; length letters never narrow it.
#include "text/text.h"

namespace {

const char kSmallHex[] = "0123456789abcdef";
const char kCapitalDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Hexadecimal: four bits per digit, as many digits as are significant.
int64_t WriteHex(uint64_t value, const char* digits, char* position) {
  int64_t count = 0;
  do {
    *position-- = digits[value & 0xF];
    value >>= 4;
    ++count;
  } while (value != 0);
  return count;
}

// Any radix from 2 to 36, capital letters above 9. A radix outside that
// range is a caller error; it is read as 10 rather than divide by zero or
// index past the digit table.
int64_t WriteRadix(uint64_t value, uint64_t radix, char* position) {
  if (radix < 2 || radix > 36) radix = 10;
  int64_t count = 0;
  do {
    *position-- = kCapitalDigits[value % radix];
    value /= radix;
    ++count;
  } while (value != 0);
  return count;
}

bool IsShortLetter(char c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

bool IsLengthLetter(char c) { return c == 'l' || c == 'z' || c == 'j' || c == 't'; }

}  // namespace

extern "C" {

// An h (or hh) is skipped only in front of an integer letter; before
// anything else the h is itself the conversion, and the position stays on
// the "%" so that the caller resumes right behind that h.
const char* FmtParseSpec(const char* position, char* conversion) {
  const char* s = position + 1;
  if (*s == 'h') {
    const char* t = s + 1;
    if (*t == 'h') ++t;
    if (IsShortLetter(*t)) {
      *conversion = *t == 'd' ? 'i' : *t;
      return t - 1;
    }
    *conversion = 'h';
    return position;
  }
  bool stepped = false;
  while (IsLengthLetter(*s)) {
    ++s;
    stepped = true;
  }
  *conversion = (*s == 'd' && stepped) ? 'i' : *s;
  return s - 1;
}

int64_t FmtDecimal(int64_t value, char* position, int64_t) {
  uint64_t v = static_cast<uint64_t>(value);
  bool minus = value < 0;
  if (minus) v = ~v + 1;  // the most negative value stays 2^63 read unsigned
  int64_t count = 0;
  do {
    *position-- = static_cast<char>('0' + v % 10);
    v /= 10;
    ++count;
  } while (v != 0);
  if (minus) {
    *position = '-';
    ++count;
  }
  return count;
}

int64_t FmtDecimalFromPtr(const uint64_t* value, char* position, int64_t is_signed) {
  if (is_signed != 0) return FmtDecimal(static_cast<int64_t>(*value), position, 0);
  uint64_t v = *value;
  int64_t count = 0;
  do {
    *position-- = static_cast<char>('0' + v % 10);
    v /= 10;
    ++count;
  } while (v != 0);
  return count;
}

int64_t FmtHex(uint64_t value, uint64_t code, char* position) {
  if (code == 16) return WriteHex(value, kSmallHex, position);
  if (code == 250) return WriteHex(value, kCapitalDigits, position);
  return WriteRadix(value, code, position);
}

int64_t FmtHexEx(uint64_t value, uint64_t code, char* position) {
  switch (code) {
    case 247: return WriteHex(value, kSmallHex, position);
    case 248: return WriteHex(value, kCapitalDigits, position);
    case 246: return WriteRadix(value, 16, position);
    case 245: return WriteRadix(value, 2, position);
    default: return WriteRadix(value, code, position);
  }
}

uint64_t FmtParseDecimal(const char* text) {
  uint64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    ++text;
  }
  return value;
}

}  // extern "C"

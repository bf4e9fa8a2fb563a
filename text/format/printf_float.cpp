// Floating-point text of the format engine: the exact decimal expansion of
// a double, cut (never rounded) at the precision.
//
// The integer part and the fraction are converted separately on arrays of
// forty 32-bit limbs (1280 bits), which hold every integer part below 2^1024
// and every fraction with at most 1074 binary places, so every digit shown
// is a digit of the value the double holds.
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "text/text.h"

namespace {

constexpr int kLimbs = 40;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo52 = 4503599627370496.0;
constexpr uint64_t kFixedMaxDigits = 1400;
constexpr uint64_t kExpMaxDigits = 999;
// Enough fraction digits to reach the first nonzero digit of the smallest
// subnormal (its first nonzero digit is the 324th).
constexpr uint64_t kLeadScanDigits = 400;
// The largest integer part has 309 digits.
constexpr int kMaxIntDigits = 310;

// The integer part toward zero; values from 2^52 on are integers already.
double FmtTrunc(double v) { return v >= kTwo52 ? v : std::trunc(v); }

// Digits of a non-negative integral double, least significant first.
int FmtIntDigits(double v, uint8_t* digits) {
  uint32_t limbs[kLimbs];
  int n = 0;
  while (v != 0 && n < kLimbs) {
    double q = FmtTrunc(v / kTwo32);
    limbs[n++] = static_cast<uint32_t>(v - q * kTwo32);
    v = q;
  }
  if (n == 0) {
    digits[0] = 0;
    return 1;
  }
  int count = 0;
  while (n > 0) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits[count++] = static_cast<uint8_t>(rem);
    while (n > 0 && limbs[n - 1] == 0) --n;
  }
  return count;
}

// The fraction as limbs, most significant first; the number of limbs.
int FracLimbs(double f, uint32_t* limbs) {
  int n = 0;
  while (f != 0 && n < kLimbs) {
    f *= kTwo32;
    double whole = FmtTrunc(f);
    limbs[n++] = static_cast<uint32_t>(whole);
    f -= whole;
  }
  return n;
}

// The exact decimal digits of a fraction in [0, 1), one at a time: each
// step multiplies the limbs by 10 from the least significant one up, and the
// carry out of the most significant limb is the next digit.
class FracDigitStream {
 public:
  explicit FracDigitStream(double f) : n_(FracLimbs(f, limbs_)) {}
  uint8_t Next() {
    uint64_t carry = 0;
    for (int i = n_ - 1; i >= 0; --i) {
      uint64_t cur = static_cast<uint64_t>(limbs_[i]) * 10 + carry;
      limbs_[i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    // Once the low limbs are exhausted they stay 0.
    while (n_ > 0 && limbs_[n_ - 1] == 0) --n_;
    return static_cast<uint8_t>(carry);
  }

 private:
  uint32_t limbs_[kLimbs];
  int n_;
};

// count digits of the fraction in [0, 1), most significant first.
void FmtFracDigits(double f, uint64_t count, uint8_t* digits) {
  FracDigitStream stream(f);
  for (uint64_t d = 0; d < count; ++d) digits[d] = stream.Next();
}

struct FloatStart {
  bool minus;
  bool special;  // nan or inf: the text is done
  double value;  // magnitude
};

// The common start of both notations: sign, the ".0" and six zero bytes at
// the anchor, and the special values.
FloatStart Begin(const double* value, char* anchor, bool exponent, uint64_t* result) {
  uint64_t bits;
  std::memcpy(&bits, value, 8);
  FloatStart s{(bits >> 63) != 0, false, 0};
  bits &= ~(uint64_t{1} << 63);
  std::memcpy(&s.value, &bits, 8);
  anchor[0] = '.';
  anchor[1] = '0';
  std::memset(anchor + 2, 0, 6);
  bool nan = s.value != s.value;
  if (nan || s.value > 1.7976931348623157e308) {
    const char* word = nan ? "nan" : "inf";
    char* end = exponent ? anchor - 1 : anchor;  // the text's last character
    std::memcpy(end - 2, word, 3);
    uint64_t lead = 3;
    // A NaN's sign bit is not shown: the processors disagree on it (the
    // NaN that x86-64 makes of 0/0 or inf - inf has it set, AArch64's has
    // not), and one text must come of the same script on both.
    if (s.minus && !nan) {
      end[-3] = '-';
      lead = 4;
    }
    if (exponent) anchor[0] = 0;
    *result = lead << 16;
    s.special = true;
  }
  return s;
}

uint64_t FmtFixed(const double* value, char* anchor, uint64_t precision) {
  uint64_t result = 0;
  FloatStart s = Begin(value, anchor, false, &result);
  if (s.special) return result;
  double ip = FmtTrunc(s.value);
  double frac = s.value - ip;
  uint8_t idigits[kMaxIntDigits];
  int icount = FmtIntDigits(ip, idigits);
  char* p = anchor - 1;
  for (int i = 0; i < icount; ++i) *p-- = static_cast<char>('0' + idigits[i]);
  uint64_t lead = static_cast<uint64_t>(icount) + 1;
  if (s.minus) {
    *p = '-';
    ++lead;
  }
  uint64_t nfrac = precision & 0xFFFF;
  if (nfrac > kFixedMaxDigits) nfrac = kFixedMaxDigits;
  uint8_t fdigits[kFixedMaxDigits];
  FmtFracDigits(frac, nfrac, fdigits);
  for (uint64_t i = 0; i < nfrac; ++i) anchor[1 + i] = static_cast<char>('0' + fdigits[i]);
  return (lead << 16) | nfrac;
}

uint64_t FmtExponent(const double* value, char* anchor, uint64_t precision) {
  uint64_t result = 0;
  FloatStart s = Begin(value, anchor, true, &result);
  if (s.special) return result;
  uint64_t prec = precision & 0xFFFF;
  if (prec + 1 > kExpMaxDigits + 1) prec = kExpMaxDigits;
  const uint64_t want = prec + 1;  // mantissa digits
  uint8_t mant[kExpMaxDigits + 1];
  uint64_t exp10 = 0;
  bool exp_negative = false;

  double ip = FmtTrunc(s.value);
  double frac = s.value - ip;
  if (ip != 0) {
    uint8_t idigits[kMaxIntDigits];
    int icount = FmtIntDigits(ip, idigits);
    exp10 = static_cast<uint64_t>(icount) - 1;
    uint64_t taken = 0;
    for (int i = icount - 1; i >= 0 && taken < want; --i) mant[taken++] = idigits[i];
    if (taken < want) FmtFracDigits(frac, want - taken, mant + taken);
  } else if (frac != 0) {
    // The digits from the first nonzero one (index k, within the first
    // 400) on: the exponent is k + 1, negative.
    FracDigitStream stream(frac);
    uint64_t k = 0;
    uint8_t d = stream.Next();
    while (d == 0 && k + 1 < kLeadScanDigits) {
      d = stream.Next();
      ++k;
    }
    exp10 = k + 1;
    exp_negative = true;
    mant[0] = d;
    for (uint64_t i = 1; i < want; ++i) mant[i] = stream.Next();
  } else {
    std::memset(mant, 0, want);
  }

  anchor[-1] = '.';
  anchor[-2] = static_cast<char>('0' + mant[0]);
  uint64_t lead = 2;
  if (s.minus) {
    anchor[-3] = '-';
    lead = 3;
  }
  char* p = anchor;
  for (uint64_t i = 1; i < want; ++i) *p++ = static_cast<char>('0' + mant[i]);
  *p++ = 'e';
  *p++ = exp_negative ? '-' : '+';
  char edigits[8];
  int en = 0;
  do {
    edigits[en++] = static_cast<char>('0' + exp10 % 10);
    exp10 /= 10;
  } while (exp10 != 0);
  for (int i = en; i < 4; ++i) *p++ = '0';
  while (en > 0) *p++ = edigits[--en];
  *p = 0;
  uint64_t trail = static_cast<uint64_t>(p - anchor);
  return (lead << 16) | trail;
}

}  // namespace

extern "C" {

uint64_t FmtFloat(const double* value, char* anchor, uint64_t precision, uint64_t form) {
  return form == 0 ? FmtFixed(value, anchor, precision) : FmtExponent(value, anchor, precision);
}

double FmtAbs(double value) { return platform_fabs(value); }

}  // extern "C"

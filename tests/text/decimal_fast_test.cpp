// The fast steps of the decimal-to-double conversion against the
// multi-precision path and the C library's strtod: the 128-bit powers of ten
// checked entry by entry with exact arithmetic, a table of hard cases (ties,
// the ends of the double range, truncated long inputs, huge exponents), and
// random inputs of every shape, all bit for bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "text/numbers/bignat.h"
#include "text/numbers/decimal_fast.h"
#include "text/text.h"
#include "tests/text/number_test_util.h"

namespace zav {
namespace {

using zav_test::Bits;
using zav_test::FromBits;
using zav_test::Num;

Num From128(uint64_t hi, uint64_t lo) {
  Num x;
  x.limb[0] = static_cast<uint32_t>(lo);
  x.limb[1] = static_cast<uint32_t>(lo >> 32);
  x.limb[2] = static_cast<uint32_t>(hi);
  x.limb[3] = static_cast<uint32_t>(hi >> 32);
  x.n = 4;
  BigTrim(x.limb, &x.n);
  return x;
}

void MulPow10(Num* x, int64_t k) {
  for (int64_t i = 0; i < k; ++i) BigMulAdd(x->limb, &x->n, 10, 0);
}

// Every entry T, exp2 of 10^q: T has its top bit set and
// T * 2^exp2 <= 10^q < (T + 1) * 2^exp2, compared as integers after moving
// the negative powers to the other side.
TEST(Pow10Approx, EveryEntryIsTheTruncatedPower) {
  for (int64_t q = kPow10ApproxMin; q <= kPow10ApproxMax; ++q) {
    const Pow10Approx& p = Pow10ApproxOf(q);
    ASSERT_NE(p.hi >> 63, 0u) << q;
    Num low = From128(p.hi, p.lo);
    Num high = From128(p.hi, p.lo);
    BigMulAdd(high.limb, &high.n, 1, 1);
    Num exact = From128(0, 1);
    MulPow10(&low, q < 0 ? -q : 0);
    MulPow10(&high, q < 0 ? -q : 0);
    MulPow10(&exact, q > 0 ? q : 0);
    if (p.exp2 > 0) {
      BigShl(low.limb, &low.n, static_cast<uint64_t>(p.exp2));
      BigShl(high.limb, &high.n, static_cast<uint64_t>(p.exp2));
    } else {
      BigShl(exact.limb, &exact.n, static_cast<uint64_t>(-p.exp2));
    }
    EXPECT_LE(BigCmp(low.limb, low.n, exact.limb, exact.n), 0) << q;
    EXPECT_LT(BigCmp(exact.limb, exact.n, high.limb, high.n), 0) << q;
  }
}

// A decimal text "digits[.digits][e[+-]digits]" cut into the pieces that
// DecimalToDouble takes.
struct Pieces {
  std::string int_part;
  std::string frac_part;
  int64_t exp10 = 0;
};

Pieces Cut(const std::string& text) {
  Pieces p;
  size_t e = text.find('e');
  std::string mant = text.substr(0, e);
  if (e != std::string::npos) p.exp10 = std::strtoll(text.c_str() + e + 1, nullptr, 10);
  size_t dot = mant.find('.');
  p.int_part = mant.substr(0, dot);
  if (dot != std::string::npos) p.frac_part = mant.substr(dot + 1);
  return p;
}

double Fast(const Pieces& p) {
  return DecimalToDouble(p.int_part.data(), p.int_part.size(), p.frac_part.data(),
                         p.frac_part.size(), p.exp10);
}

double Big(const Pieces& p) {
  return DecimalToDoubleBig(p.int_part.data(), p.int_part.size(), p.frac_part.data(),
                            p.frac_part.size(), p.exp10);
}

// The decimal text of m * 2^e, exact.
std::string ExactDecimal(uint64_t m, int e) {
  Num v = From128(0, m);
  int frac = 0;
  if (e >= 0) {
    BigShl(v.limb, &v.n, static_cast<uint64_t>(e));
  } else {
    int k = -e;
    for (; k >= 13; k -= 13) BigMulAdd(v.limb, &v.n, 1220703125, 0);  // 5^13
    for (; k > 0; --k) BigMulAdd(v.limb, &v.n, 5, 0);
    frac = -e;
  }
  std::string digits;
  while (v.n != 0) {  // divide by 10^9, nine decimal digits at a time
    uint64_t rem = 0;
    for (uint64_t i = v.n; i-- > 0;) {
      uint64_t cur = (rem << 32) | v.limb[i];
      v.limb[i] = static_cast<uint32_t>(cur / 1000000000);
      rem = cur % 1000000000;
    }
    BigTrim(v.limb, &v.n);
    char group[16];
    std::snprintf(group, sizeof group, v.n != 0 ? "%09u" : "%u", static_cast<unsigned>(rem));
    digits.insert(0, group);
  }
  if (digits.size() <= static_cast<size_t>(frac)) {
    digits.insert(0, static_cast<size_t>(frac) - digits.size() + 1, '0');
  }
  if (frac > 0) digits.insert(digits.size() - static_cast<size_t>(frac), ".");
  return digits;
}

std::string Midpoint(double d) {
  uint64_t b = Bits(d);
  uint64_t exp = b >> 52;
  uint64_t m = b & ((1ull << 52) - 1);
  int e = -1074;
  if (exp != 0) {
    m |= 1ull << 52;
    e = static_cast<int>(exp) - 1075;
  }
  return ExactDecimal(2 * m + 1, e - 1);
}

// The fast conversion, the multi-precision one and strtod agree on text.
void ExpectAgree(const std::string& text, const char* what = "") {
  Pieces p = Cut(text);
  double big = Big(p);
  EXPECT_EQ(Bits(Fast(p)), Bits(big)) << what << " " << text.substr(0, 80);
  EXPECT_EQ(Bits(std::strtod(text.c_str(), nullptr)), Bits(big))
      << what << " " << text.substr(0, 80) << " (strtod)";
}

TEST(DecimalFast, HardCases) {
  const char* const texts[] = {
      // Ties at 2^53 and the 19-digit limit of the 64-bit digit value.
      "9007199254740993", "9007199254740995", "9007199254740993.0000000000000000000001",
      "9007199254740992.9999999999999999999999", "18014398509481986", "18014398509481990",
      "1152921504606846977", "1152921504606846976.5", "9999999999999999999",
      "10000000000000000000", "18446744073709551615", "18446744073709551616",
      "18446744073709551617", "99999999999999999999999", "12345678901234567890123",
      // Round-trip texts of hard doubles.
      "0.1", "0.3", "2.2250738585072011e-308", "2.2250738585072012e-308",
      "2.2250738585072014e-308", "2.225073858507201136057409796709131975934819546351645648e-308",
      "4.9406564584124654e-324", "4.9e-324", "2.4703282292062327e-324",
      "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "1.797693134862315807937289714053e308",
      "1.797693134862315708145274237317e308", "8.98846567431158e307", "5e-324", "1e-323",
      "1e23", "8.589973e9", "4.35e-2", "7.038531e-26", "9.2233720368547758e18",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203126",
      "2.00000000000000022204460492503130808472633361816406250",
      "3.0517578125e-5", "1e22", "1e-22", "123456789012345678e-17", "1e308", "1e-308",
      "1e-307", "1e-342", "1e-343", "1e309", "1e-400", "1e400",
      "0.000000000000000000000000000000000000000000000000000000000000000000001e400",
  };
  for (const char* t : texts) ExpectAgree(t, "case");
  // Long digit strings: a leading value followed by hundreds of digits,
  // and a number whose digits beyond the first 19 all are nines.
  ExpectAgree("3." + std::string(500, '3') + "e-5", "long");
  ExpectAgree("0." + std::string(400, '0') + "1e400", "long");
  ExpectAgree("0." + std::string(400, '0') + "17976931348623157e709", "long");
  ExpectAgree("1" + std::string(300, '9') + "e-290", "long");
  ExpectAgree("9007199254740993" + std::string(200, '0') + "e-200", "long");
  ExpectAgree("9007199254740993" + std::string(200, '0') + "1e-201", "long");
}

// The text s with its significant digits after the first keep replaced by
// fill: '0' gives the value cut down to keep digits, '9' a value just above
// the original.
std::string KeepDigits(const std::string& s, size_t keep, char fill) {
  std::string out;
  size_t sig = 0;
  for (char c : s) {
    if (c != '.' && (sig > 0 || c != '0')) ++sig;
    out += c == '.' || sig <= keep ? c : fill;
  }
  return out;
}

// The ties between neighbouring doubles and the texts next to them, cut to
// 17 to 25 significant digits, so that the two ends of the truncated value
// can round apart and the multi-precision path has to take over.
TEST(DecimalFast, TiesAndTruncations) {
  const double points[] = {1.0,    0.1,     9007199254740992.0, FromBits(1),
                           FromBits(0x000FFFFFFFFFFFFFull), DBL_MIN, std::nextafter(DBL_MAX, 0.0),
                           1e300,  1e-300,  123.456, 1e22, 1e23, 0.3};
  for (double d : points) {
    std::string mid = Midpoint(d);
    ExpectAgree(mid, "tie");
    ExpectAgree(mid + "0000000000000000000001", "above tie");
    for (size_t keep = 17; keep <= 25; ++keep) {
      ExpectAgree(KeepDigits(mid, keep, '0'), "cut");
      ExpectAgree(KeepDigits(mid, keep, '9'), "cut up");
    }
  }
}

// FastDecimalToDouble settles a plain value and declines an exact tie, a
// subnormal, an overflow and exponents outside its table.
TEST(DecimalFast, DirectStep) {
  double d = -1;
  EXPECT_TRUE(FastDecimalToDouble(12345678901234567ull, -10, &d));
  EXPECT_EQ(Bits(d), Bits(1234567.8901234567));
  d = -1;
  EXPECT_FALSE(FastDecimalToDouble(9007199254740993ull, 0, &d));  // 2^53 + 1: a tie
  EXPECT_FALSE(FastDecimalToDouble(5, -324, &d));                 // subnormal
  EXPECT_FALSE(FastDecimalToDouble(2, 308, &d));                  // above DBL_MAX
  EXPECT_FALSE(FastDecimalToDouble(1, kPow10ApproxMax + 1, &d));
  EXPECT_FALSE(FastDecimalToDouble(1, kPow10ApproxMin - 1, &d));
  EXPECT_FALSE(FastDecimalToDouble(0, 0, &d));
  EXPECT_EQ(d, -1.0);
  EXPECT_TRUE(FastDecimalToDouble(17976931348623157ull, 292, &d));
  EXPECT_EQ(Bits(d), Bits(DBL_MAX));
  EXPECT_TRUE(FastDecimalToDouble(22250738585072014ull, -324, &d));
  EXPECT_EQ(Bits(d), Bits(DBL_MIN));
}

// Random inputs of every shape through the fast and the multi-precision
// conversions and strtod. The seed is fixed, so a failure repeats.
TEST(DecimalFast, RandomAgainstBigAndStrtod) {
  std::mt19937_64 rng(0xD0B1E5ull);
  int failures = 0;
  int64_t settled = 0;
  auto check = [&](const std::string& text) {
    Pieces p = Cut(text);
    double big = Big(p);
    double fast = Fast(p);
    double ref = std::strtod(text.c_str(), nullptr);
    if (Bits(fast) != Bits(big) || Bits(ref) != Bits(big)) {
      if (++failures <= 10) {
        ADD_FAILURE() << text.substr(0, 80) << std::hexfloat << " fast " << fast << " big "
                      << big << " strtod " << ref;
      }
    }
  };
  auto random_double = [&]() {
    for (;;) {
      double v = FromBits(rng() & ~(1ull << 63));
      if (std::isfinite(v) && v != 0) return v;
    }
  };
  char buf[64];
  // Round-trip texts of random doubles from the whole range; nearly all of
  // them are settled by the 128-bit step alone.
  for (int i = 0; i < 60000; ++i) {
    double v = random_double();
    std::snprintf(buf, sizeof buf, "%.17g", v);
    check(buf);
    std::snprintf(buf, sizeof buf, "%.16e", v);
    uint64_t w = 0;
    for (const char* c = buf; *c != 'e'; ++c) {
      if (*c != '.') w = w * 10 + static_cast<uint64_t>(*c - '0');
    }
    double r;
    if (FastDecimalToDouble(w, std::strtoll(std::strchr(buf, 'e') + 1, nullptr, 10) - 16, &r)) {
      ++settled;
    }
  }
  EXPECT_GT(settled, 59400);
  // Up to 19 random digits with any exponent the table covers and beyond,
  // subnormal and overflowing results included.
  for (int i = 0; i < 80000; ++i) {
    int nd = 1 + static_cast<int>(rng() % 19);
    std::string s;
    for (int k = 0; k < nd; ++k) s += static_cast<char>('0' + rng() % 10);
    s += 'e';
    s += std::to_string(static_cast<int>(rng() % 720) - 360);
    check(s);
  }
  // 20 to 40 digits, where the cut to 19 digits makes the value uncertain
  // in its last place.
  for (int i = 0; i < 40000; ++i) {
    int nd = 20 + static_cast<int>(rng() % 21);
    std::string s;
    for (int k = 0; k < nd; ++k) {
      if (k == 1) s += '.';
      s += static_cast<char>('0' + rng() % 10);
    }
    s += 'e';
    s += std::to_string(static_cast<int>(rng() % 660) - 330);
    check(s);
  }
  // Midpoints of random doubles cut to 17 to 25 digits, just below them or
  // just above them: the last place is left to the dropped digits.
  for (int i = 0; i < 10000; ++i) {
    double v = random_double();
    if (v == DBL_MAX) continue;
    std::string mid = Midpoint(v);
    check(KeepDigits(mid, 17 + rng() % 9, rng() % 2 == 0 ? '0' : '9'));
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zav

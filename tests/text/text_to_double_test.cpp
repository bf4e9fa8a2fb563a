// The conversion core: token checks and forms, and decimal text to the
// correctly rounded double: halfway cases, subnormals, the ends of the
// double range, inputs of more than 780 digits and a large random corpus
// checked against the C library's strtod.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"
#include "tests/text/number_test_util.h"

namespace zav {
namespace {

using zav_test::Bits;
using zav_test::FromBits;

TEST(HexDigitValue, EveryBase) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('1'), 1);
  // Nothing is validated: the byte only moves by its range's offset.
  EXPECT_EQ(HexDigitValue('@'), static_cast<uint8_t>('@' - 0x30));
  EXPECT_EQ(HexDigitValue('`'), static_cast<uint8_t>('`' - 0x37));
  EXPECT_EQ(HexDigitValue(0x20), static_cast<uint8_t>(0x20 - 0x30));
}

// A token read by StrToNumber on a mode-0 instance with a value slot.
struct Read {
  int64_t r;
  int64_t ival;
  double d;
  int64_t moved;
};

Read ReadFloat(const char* text, int64_t mode = 0) {
  TStrUtil s(mode);
  Read out{0, 777, -99.0, 0};
  const char* c = text;
  out.r = s.StrToNumber(&c, nullptr, &out.ival, &out.d);
  out.moved = c - text;
  return out;
}

struct TokenCase {
  const char* text;
  int64_t result;
  double d;  // expected value when result is 0
};

TEST(ConvertNumber, FloatForms) {
  const TokenCase cases[] = {
      {"1.5", 0, 1.5},         {".5", 0, 0.5},          {"1.e5", 0, 100000.0},
      {"1e5", 0, 100000.0},    {"1e+5", 0, 100000.0},   {"1.5e-3", 0, 0.0015},
      {".e5", 0, 0.0},         {"0.1", 0, 0.1},         {"-0.25", 0, -0.25},
      {"1e0", 0, 1.0},         {"1.25e+02", 0, 125.0},  {"00012.5", 0, 12.5},
      {"1.", 2, 0},        {"1.5e", 4, 0},      {"1E5", 2, 0},
      {"e5", 3, 0},            {"1.2x5e3", 4, 0},       {"1.5.5", 4, 0},
      {"1e+x5", 3, 0},         {"1e-", 3, 0},           {"1ee5", 3, 0},
      {".x", 2, 0},            {"-.x", 3, 0},           {"1e5.5", 4, 0},
      {"-1x2", 3, 0},          {"1x.5", 2, 0},          {"1e+-5", 3, 0},
  };
  for (const TokenCase& c : cases) {
    Read r = ReadFloat(c.text);
    EXPECT_EQ(r.r, c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(Bits(r.d), Bits(c.d)) << c.text;
      EXPECT_EQ(r.moved, static_cast<int64_t>(std::strlen(c.text))) << c.text;
    } else {
      EXPECT_EQ(r.ival, 777) << c.text;
      EXPECT_EQ(r.d, -99.0) << c.text;
    }
  }
}

TEST(ConvertNumber, IntegerAndFloatSlots) {
  Read r = ReadFloat("9007199254740993");
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.ival, 9007199254740993);
  EXPECT_EQ(r.d, -99.0);  // an integer result leaves the value slot alone
  r = ReadFloat("12.5", 10);
  EXPECT_EQ(r.ival, 2);
  EXPECT_EQ(r.d, 12.5);
  r = ReadFloat("12.5");
  EXPECT_EQ(r.ival, 12);
  EXPECT_EQ(r.d, 12.5);
  r = ReadFloat("-12.9");
  EXPECT_EQ(r.ival, -12);
  EXPECT_EQ(r.d, -12.9);
  r = ReadFloat("-0.0");
  EXPECT_EQ(r.ival, 0);
  EXPECT_EQ(Bits(r.d), 0x8000000000000000ull);
  r = ReadFloat("18446744073709551617");
  EXPECT_EQ(r.ival, 1);
}

// The core called directly: detect 0 with the caller's base, and the
// suffix forms with the cursor left on the letter.
TEST(ConvertNumber, DirectCalls) {
  const char* t = "7fz";
  const char* c = t;
  int64_t v = 0;
  EXPECT_EQ(g_StrUtil.ConvertNumber(&c, t + 2, 16, 1, 0, &v, nullptr), 0);
  EXPECT_EQ(v, -127);
  EXPECT_EQ(c, t + 2);
  const char* s = "101b";
  c = s;
  EXPECT_EQ(g_StrUtil.ConvertNumber(&c, s + 3, 10, 0, 1, &v, nullptr), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(c, s + 3);
  const char* bad = "1Ab";
  c = bad;
  v = 9;
  EXPECT_EQ(g_StrUtil.ConvertNumber(&c, bad + 2, 10, 1, 1, &v, nullptr), 3);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(c, bad);
}

struct HardCase {
  const char* text;
  uint64_t bits;
};

TEST(DecimalToDouble, HardCases) {
  const HardCase cases[] = {
      {"0.1", 0x3FB999999999999Aull},
      {"9007199254740993.0", Bits(9007199254740992.0)},
      {"9007199254740995.0", Bits(9007199254740996.0)},
      {"9007199254740993.0000000000000000000000001", Bits(9007199254740994.0)},
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull},
      {"2.2250738585072012e-308", 0x0010000000000000ull},
      {"2.2250738585072014e-308", 0x0010000000000000ull},
      {"4.9e-324", 0x0000000000000001ull},
      {"5e-324", 0x0000000000000001ull},
      {"2.4703282292062327e-324", 0},
      {"2.4703282292062328e-324", 0x0000000000000001ull},
      {"1.7976931348623157e308", Bits(DBL_MAX)},
      {"1.7976931348623158e308", Bits(DBL_MAX)},
      {"1.7976931348623159e308", 0x7FF0000000000000ull},
      {"1e309", 0x7FF0000000000000ull},
      {"-1e309", 0xFFF0000000000000ull},
      {"1e-400", 0},
      {"0.000e999999", 0},
      {"1e-324", 0},
      {"3e-324", 0x0000000000000001ull},
      {"1e22", Bits(1e22)},
      {"1e23", Bits(1e23)},
      {"8.98846567431158e307", Bits(8.98846567431158e307)},
      {"123456789012345678901234567890e-30", Bits(0.12345678901234568)},
      {"0.0000000000000000000000000000000000000000001e43", Bits(1.0)},
      // Integers past the signed range keep their sign and size.
      {"9223372036854775808", Bits(9223372036854775808.0)},
      {"18446744073709551617", Bits(18446744073709551616.0)},
      {"-9223372036854775809", Bits(-9223372036854775808.0)},
      {"123456789012345678901234567890", Bits(1.2345678901234568e29)},
  };
  for (const HardCase& c : cases) {
    double d = -1;
    const char* cur = c.text;
    ASSERT_EQ(g_StrUtil.StrToDouble(&cur, nullptr, &d), 0) << c.text;
    EXPECT_EQ(Bits(d), c.bits) << c.text;
    EXPECT_EQ(Bits(std::strtod(c.text, nullptr)), c.bits) << c.text << " (strtod)";
  }
}

// Decimal text of m * 2^e, exact, always with a point (so that it reads as
// a float): m * 5^-e with the point -e places from the right for e < 0.
std::string ExactDecimal(uint64_t m, int e) {
  std::vector<uint32_t> v;  // base 10^9, least significant first
  v.push_back(static_cast<uint32_t>(m % 1000000000));
  v.push_back(static_cast<uint32_t>((m / 1000000000) % 1000000000));
  v.push_back(static_cast<uint32_t>(m / 1000000000000000000ull));
  auto mul = [&v](uint32_t f) {
    uint64_t carry = 0;
    for (uint32_t& limb : v) {
      uint64_t t = static_cast<uint64_t>(limb) * f + carry;
      limb = static_cast<uint32_t>(t % 1000000000);
      carry = t / 1000000000;
    }
    while (carry != 0) {
      v.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  };
  int frac = 0;
  if (e >= 0) {
    for (int i = 0; i < e; ++i) mul(2);
  } else {
    for (int i = 0; i < -e; ++i) mul(5);
    frac = -e;
  }
  while (v.size() > 1 && v.back() == 0) v.pop_back();
  std::string digits = std::to_string(v.back());
  for (size_t i = v.size() - 1; i-- > 0;) {
    char b[16];
    std::snprintf(b, sizeof b, "%09u", v[i]);
    digits += b;
  }
  if (frac == 0) return digits + ".0";
  if (digits.size() <= static_cast<size_t>(frac)) {
    digits.insert(0, static_cast<size_t>(frac) - digits.size() + 1, '0');
  }
  digits.insert(digits.size() - static_cast<size_t>(frac), ".");
  return digits;
}

// The midpoint between a positive finite double and the next one up.
std::string Midpoint(double d) {
  uint64_t b = Bits(d);
  uint64_t exp = b >> 52;
  uint64_t m = b & ((1ull << 52) - 1);
  int e;
  if (exp == 0) {
    e = -1074;
  } else {
    m |= 1ull << 52;
    e = static_cast<int>(exp) - 1075;
  }
  return ExactDecimal(2 * m + 1, e - 1);
}

double Parse(const std::string& s) {
  double d = -1;
  const char* c = s.c_str();
  int64_t r = g_StrUtil.StrToDouble(&c, nullptr, &d);
  EXPECT_EQ(r, 0) << s.substr(0, 60);
  EXPECT_EQ(*c, 0) << s.substr(0, 60);
  return d;
}

// Ties go to the even neighbour; a nonzero digit far behind the midpoint,
// beyond the 780 digits that are kept, tips it up; a midpoint one unit
// lower in its last place followed by nines tips it down.
void CheckMidpoint(double lo) {
  double hi = std::nextafter(lo, INFINITY);
  std::string mid = Midpoint(lo);
  double even = (Bits(lo) & 1) == 0 ? lo : hi;
  EXPECT_EQ(Bits(Parse(mid)), Bits(even)) << "tie of " << lo;
  std::string above = mid + std::string(900, '0') + "1";
  EXPECT_EQ(Bits(Parse(above)), Bits(hi)) << "above the tie of " << lo;
  std::string below = mid;
  size_t last = below.find_last_of("123456789");
  ASSERT_NE(last, std::string::npos);
  below[last] = static_cast<char>(below[last] - 1);
  below += std::string(900, '9');
  EXPECT_EQ(Bits(Parse(below)), Bits(lo)) << "below the tie of " << lo;
}

TEST(DecimalToDouble, MidpointsAndLongInputs) {
  const double points[] = {1.0,
                           0.1,
                           9007199254740992.0,
                           FromBits(1),                      // smallest subnormal
                           FromBits(2),
                           FromBits(0x000FFFFFFFFFFFFFull),  // largest subnormal
                           FromBits(0x000FFFFFFFFFFFFEull),
                           DBL_MIN,
                           std::nextafter(DBL_MAX, 0.0),
                           1e300,
                           1e-300,
                           123.456};
  for (double p : points) CheckMidpoint(p);
  // The midpoint of the largest double and 2^1024: a tie that goes up to
  // infinity, and anything below it stays at the largest double.
  std::string top = ExactDecimal((1ull << 54) - 1, 970);
  EXPECT_EQ(Bits(Parse(top)), 0x7FF0000000000000ull);
  std::string under = top.substr(0, top.find('.'));
  under[under.size() - 1] = static_cast<char>(under.back() - 1);
  EXPECT_EQ(Bits(Parse(under + ".9999")), Bits(DBL_MAX));
  // Half the smallest subnormal, exactly: a tie toward zero; a hair more
  // rounds up to the smallest subnormal.
  std::string half = ExactDecimal(1, -1075);
  EXPECT_EQ(Bits(Parse(half)), 0u);
  EXPECT_EQ(Bits(Parse(half + std::string(1000, '0') + "1")), 1u);
  // Long integers and leading zeros beyond the kept digits.
  std::string ones(1200, '1');
  EXPECT_EQ(Bits(Parse(ones.substr(0, 300) + ".0")), Bits(std::strtod((ones.substr(0, 300) + ".0").c_str(), nullptr)));
  EXPECT_EQ(Bits(Parse("0." + std::string(2000, '0') + "1e2050")), Bits(1e49));
  EXPECT_EQ(Bits(Parse(std::string(1000, '0') + "1.5")), Bits(1.5));
  std::string big = "1" + std::string(800, '0') + "1e-800";
  EXPECT_EQ(Bits(Parse(big)), Bits(10.0));
}

// Exponents near the ends of the 64-bit range still give the limit values.
TEST(DecimalToDouble, HugeExponents) {
  EXPECT_EQ(Bits(DecimalToDouble("1", 1, "", 0, INT64_MAX)), 0x7FF0000000000000ull);
  EXPECT_EQ(Bits(DecimalToDouble("1", 1, "", 0, INT64_MIN)), 0u);
  std::string fr(3000, '0');
  fr += "5";
  EXPECT_EQ(Bits(DecimalToDouble("", 0, fr.c_str(), fr.size(), INT64_MAX)), 0x7FF0000000000000ull);
  std::string in = "5" + std::string(3000, '0');
  EXPECT_EQ(Bits(DecimalToDouble(in.c_str(), in.size(), "", 0, INT64_MIN)), 0u);
  EXPECT_EQ(Bits(DecimalToDouble("", 0, "", 0, 5)), 0u);
  EXPECT_EQ(Bits(DecimalToDouble("000", 3, "000", 3, -5)), 0u);
}

// Exponents written with more digits than 64 bits hold: the value is the
// limit its sign gives, never that of the exponent wrapped round.
TEST(ConvertNumber, ExponentsPastSixtyFourBits) {
  const uint64_t inf = 0x7FF0000000000000ull;
  const struct {
    const char* text;
    uint64_t bits;
  } cases[] = {
      {"1.5e18446744073709551616", inf},       // 2^64: wrapped, it read 1.5
      {"1.9e999999999999999999", inf},         // 18 nines and 1000 wrap negative: it read 0
      {"1e99999999999999999999999999999999999999999999999999", inf},
      {"1e-99999999999999999999", 0},          // it read inf
      {"1e-18446744073709551617", 0},          // it read 0.1
      {"1e+100000000000000000", inf},          // 1e17 itself
      {"0.0e99999999999999999999", 0},
      {"0.00001e99999999999999999999", inf},
      {"1e308", Bits(1e308)},
      {"1e-999999999999999999", 0},
  };
  for (const auto& c : cases) {
    Read r = ReadFloat(c.text);
    EXPECT_EQ(r.r, 0) << c.text;
    EXPECT_EQ(Bits(r.d), c.bits) << c.text;
  }
  std::string long_exponent = "2e" + std::string(5000, '7');
  EXPECT_EQ(Bits(Parse(long_exponent)), inf);
}

// Random texts of several shapes, each read by StrToDouble and by strtod;
// both must give the same bits. The seed is fixed, so a failure repeats.
TEST(DecimalToDouble, RandomCorpusAgainstStrtod) {
  std::mt19937_64 rng(0x5A5F7E57ull);
  int failures = 0;
  int64_t checked = 0;
  auto check = [&](const char* s) {
    double ours = -1;
    const char* c = s;
    int64_t r = g_StrUtil.StrToDouble(&c, nullptr, &ours);
    double ref = std::strtod(s, nullptr);
    ++checked;
    if (r != 0 || *c != 0 || Bits(ours) != Bits(ref)) {
      if (++failures <= 10) {
        ADD_FAILURE() << "'" << std::string(s).substr(0, 80) << "' r=" << r << " ours "
                      << std::hexfloat << ours << " strtod " << ref;
      }
    }
  };
  char buf[160];
  auto random_double = [&]() {
    for (;;) {
      double d = FromBits(rng());
      if (std::isfinite(d) && d != 0) return d;
    }
  };
  // Round-trip forms and shorter and longer renderings of random doubles.
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(buf, sizeof buf, "%.17g", random_double());
    check(buf);
  }
  for (int i = 0; i < 100000; ++i) {
    int prec = static_cast<int>(rng() % 26);
    std::snprintf(buf, sizeof buf, "%.*e", prec, random_double());
    check(buf);
  }
  // Random digit strings with points, leading zeros and exponents.
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    if (rng() % 4 == 0) s += '-';
    int ni = static_cast<int>(rng() % 21);
    int nf = static_cast<int>(rng() % 21);
    if (ni + nf == 0) ni = 1;
    for (int k = 0; k < ni; ++k) s += static_cast<char>('0' + rng() % 10);
    s += '.';
    for (int k = 0; k < nf; ++k) s += static_cast<char>('0' + rng() % 10);
    s += 'e';
    s += std::to_string(static_cast<int>(rng() % 741) - 370);
    check(s.c_str());
  }
  // Long texts: hundreds of digits, some beyond the 780 that are kept.
  for (int i = 0; i < 1500; ++i) {
    std::string s;
    int n = 600 + static_cast<int>(rng() % 500);
    int point = static_cast<int>(rng() % (n + 1));
    for (int k = 0; k < n; ++k) {
      if (k == point) s += '.';
      s += static_cast<char>('0' + rng() % 10);
    }
    if (point == n) s += ".0";
    s += 'e';
    s += std::to_string(static_cast<int>(rng() % 1400) - 1000);
    check(s.c_str());
  }
  // Midpoints of random doubles, and a hair on either side.
  for (int i = 0; i < 1500; ++i) {
    double d = std::fabs(random_double());
    if (d == DBL_MAX) continue;
    std::string mid = Midpoint(d);
    check(mid.c_str());
    std::string up = mid + "000000000000000000001";
    check(up.c_str());
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 300000);
}

}  // namespace
}  // namespace zav

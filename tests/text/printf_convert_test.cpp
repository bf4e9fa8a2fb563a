// The integer converters, the directive reader and the float digits.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "text/text.h"

namespace {

// Runs a backward converter into a scratch area and returns its text.
template <class F>
std::string Backward(F convert, int64_t* count_out = nullptr) {
  // The last character lands on end itself, so n characters fill area[91 - n] to area[90]. The
  // longest row, 64 binary digits, starts at area[27].
  char area[100];
  std::memset(area, '#', sizeof area);
  char* end = area + 90;
  int64_t n = convert(end);
  if (count_out != nullptr) *count_out = n;
  EXPECT_EQ(area[91], '#') << "nothing is written behind the position";
  EXPECT_EQ(area[89 - n], '#') << "nothing is written before the text";
  return std::string(end - n + 1, static_cast<size_t>(n));
}

TEST(FmtConvert, HexAndRadixTable) {
  struct Row {
    uint64_t value;
    int which;  // 0 FmtHex, 1 FmtHexEx
    // Small codes are plain radixes, while the rows from 245 up pick radix and letter case
    // together: 26 reads 1a under 16 but 1A under 250.
    uint64_t code;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, 16, "0"},
      {0, 0, 250, "0"},
      {26, 0, 16, "1a"},
      {26, 0, 250, "1A"},
      {26, 1, 248, "1A"},
      {26, 1, 247, "1a"},
      {255, 1, 245, "11111111"},
      {255, 1, 246, "FF"},
      {255, 0, 8, "377"},
      {255, 1, 8, "377"},
      {0, 1, 245, "0"},
      {0, 0, 2, "0"},
      {35, 0, 36, "Z"},
      {~uint64_t{0}, 0, 10, "18446744073709551615"},
      {~uint64_t{0}, 0, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
      {~uint64_t{0}, 0, 16, "ffffffffffffffff"},
      {~uint64_t{0}, 0, 8, "1777777777777777777777"},
  };
  for (const Row& r : rows) {
    const std::string want = r.text;
    int64_t n = 0;
    std::string got = Backward(
        [&](char* end) {
          return r.which == 0 ? FmtHex(r.value, r.code, end) : FmtHexEx(r.value, r.code, end);
        },
        &n);
    EXPECT_EQ(got, want) << r.value << " code " << r.code;
    EXPECT_EQ(n, static_cast<int64_t>(want.size()));
  }
}

TEST(FmtConvert, Decimal) {
  EXPECT_EQ(Backward([](char* e) { return FmtDecimal(-1, e, 0); }), "-1");
  EXPECT_EQ(Backward([](char* e) { return FmtDecimal(0, e, 0); }), "0");
  EXPECT_EQ(Backward([](char* e) { return FmtDecimal(1234567, e, 0); }), "1234567");
  int64_t n = 0;
  // The magnitude of the minimum, 2^63, does not fit in int64_t, so it cannot be printed by plain
  // negation. Its 19 digits and the minus sign make the 20 expected below.
  EXPECT_EQ(Backward([](char* e) { return FmtDecimal(std::numeric_limits<int64_t>::min(), e, 0); },
                     &n),
            "-9223372036854775808");
  EXPECT_EQ(n, 20);
  uint64_t minus_one = ~uint64_t{0};
  // The last argument decides how the 64 bits are read here: 0 as unsigned, 1 as signed.
  // FmtDecimal prints a signed value when given 0, so the two flags are not interchangeable.
  EXPECT_EQ(Backward([&](char* e) { return FmtDecimalFromPtr(&minus_one, e, 0); }),
            "18446744073709551615");
  EXPECT_EQ(Backward([&](char* e) { return FmtDecimalFromPtr(&minus_one, e, 1); }), "-1");
}

TEST(FmtConvert, ParseSpecTable) {
  struct Row {
    const char* format;
    char conversion;
    int returned;  // offset of the returned pointer from the "%"
  };
  // A length prefix turns d into the signed i, while a bare d stays d. An h with no integer
  // conversion behind it, as in %hs, is the conversion itself, and a format that ends too soon
  // reports a NUL.
  const Row rows[] = {
      {"%d", 'd', 0},   {"%lld", 'i', 2}, {"%hhx", 'x', 2}, {"%hs", 'h', 0},
      {"%f", 'f', 0},   {"%ztu", 'u', 2}, {"%ld", 'i', 1},  {"%hd", 'i', 1},
      {"%hhd", 'i', 2}, {"%lf", 'f', 1},  {"%h", 'h', 0},   {"%", '\0', 0},
      {"%l", '\0', 1},  {"%llx", 'x', 2}, {"%lu", 'u', 1},
  };
  for (const Row& r : rows) {
    char conv = '?';
    // The returned pointer stays one short of the conversion character, so back + 1 is that
    // character: in %lld the d is at offset 3 and the offset returned is 2.
    const char* back = FmtParseSpec(r.format, &conv);
    EXPECT_EQ(conv, r.conversion) << r.format;
    EXPECT_EQ(back - r.format, r.returned) << r.format;
  }
}

TEST(FmtConvert, ParseDecimal) {
  EXPECT_EQ(FmtParseDecimal("123abc"), 123u);
  // Reading stops at the first character that is not a digit, so text without a leading number
  // gives 0 and cannot be told from a written 0.
  EXPECT_EQ(FmtParseDecimal("abc"), 0u);
  EXPECT_EQ(FmtParseDecimal("007"), 7u);
}

// Float text as the caller emits it: lead + trail characters around the
// anchor of a large scratch area.
std::string Float(double v, uint64_t precision, int form, uint64_t* lead = nullptr,
                  uint64_t* trail = nullptr) {
  // One area serves all calls, so the text is copied into a string before the next call refills
  // it. Its 2000 bytes on each side of the anchor hold the longest cases below, a lead of 310 and
  // a trail of 1400.
  static char area[4000];
  std::memset(area, '#', sizeof area);
  char* anchor = area + 2000;
  uint64_t r = FmtFloat(&v, anchor, precision, static_cast<uint64_t>(form));
  // The high part counts the characters up to and including the point, the low 16 bits those after
  // it: 3.14 has lead 2 and trail 2.
  uint64_t l = r >> 16, t = r & 0xFFFF;
  if (lead != nullptr) *lead = l;
  if (trail != nullptr) *trail = t;
  // In the fixed form the point sits on the anchor, so 3.14 starts at anchor - 1. The exponent
  // form lies one byte further left, hence the extra step.
  const char* start = anchor - l + 1 - (form != 0 ? 1 : 0);
  return std::string(start, l + t);
}

TEST(FmtFloatDigits, FixedEdgeCases) {
  EXPECT_EQ(Float(3.14159, 2, 0), "3.14");
  // Digits are cut, not rounded; rounding would print 1.00.
  EXPECT_EQ(Float(0.999, 2, 0), "0.99");
  EXPECT_EQ(Float(123.456, 3, 0), "123.456");
  EXPECT_EQ(Float(0.1, 20, 0), "0.10000000000000000555");
  EXPECT_EQ(Float(1.5, 7, 0), "1.5000000");
  EXPECT_EQ(Float(2.0 / 3.0, 7, 0), "0.6666666");
  EXPECT_EQ(Float(-0.0, 7, 0), "-0.0000000");
  uint64_t lead = 0, trail = 0;
  EXPECT_EQ(Float(3.7, 0, 0, &lead, &trail), "3.");
  EXPECT_EQ(lead, 2u);
  EXPECT_EQ(trail, 0u);
  std::string big = Float(1e308, 2, 0, &lead);
  // The 309 integer digits and the point are counted together.
  EXPECT_EQ(lead, 310u);
  EXPECT_EQ(big.substr(0, 21), "100000000000000001097");
  EXPECT_EQ(big.substr(309), ".00");
  // The fixed form stops at 1400 fraction digits even when 2000 are asked for; the other two
  // characters are the leading zero and the point.
  EXPECT_EQ(Float(0.5, 2000, 0, nullptr, &trail).size(), 2u + 1400u);
  EXPECT_EQ(trail, 1400u);
  EXPECT_EQ(Float(3.7, 65536, 0), "3.");  // only the low 16 bits count
}

TEST(FmtFloatDigits, ExponentEdgeCases) {
  EXPECT_EQ(Float(1.5, 7, 1), "1.5000000e+0000");
  EXPECT_EQ(Float(0.5, 7, 1), "5.0000000e-0001");
  EXPECT_EQ(Float(2.0 / 3.0, 7, 1), "6.6666666e-0001");
  EXPECT_EQ(Float(123.456, 2, 1), "1.23e+0002");
  // The double nearest 1e-5 lies slightly above it. Were it below, cutting would print
  // 9.999e-0006.
  EXPECT_EQ(Float(1e-5, 3, 1), "1.000e-0005");
  EXPECT_EQ(Float(0.0, 3, 1), "0.000e+0000");
  EXPECT_EQ(Float(-1234.5, 3, 1), "-1.234e+0003");
  EXPECT_EQ(Float(std::numeric_limits<double>::denorm_min(), 7, 1), "4.9406564e-0324");
  EXPECT_EQ(Float(DBL_MAX, 3, 1), "1.797e+0308");
  // Rounding would carry into the exponent here and give 1.00e+0001.
  EXPECT_EQ(Float(9.999999999, 2, 1), "9.99e+0000");
  uint64_t trail = 0;
  EXPECT_EQ(Float(1.0, 2000, 1, nullptr, &trail).size(), 2u + 999u + 6u);
  // The trail includes the exponent text, so the limit of 999 digits is followed by the 6
  // characters of e+0000.
  EXPECT_EQ(trail, 999u + 6u);
}

TEST(FmtFloatDigits, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  double nan = std::numeric_limits<double>::quiet_NaN();
  uint64_t bits;
  std::memcpy(&bits, &nan, 8);
  // The sign of quiet_NaN is not fixed by the standard. Clearing it first makes nan and -nan below
  // two different bit patterns.
  bits &= ~(uint64_t{1} << 63);
  std::memcpy(&nan, &bits, 8);
  for (int form = 0; form < 2; ++form) {
    // Trail starts at a value other than 0, so the check for 0 shows that the call really reported
    // it.
    uint64_t lead = 0, trail = 9;
    EXPECT_EQ(Float(inf, 7, form, &lead, &trail), "inf");
    EXPECT_EQ(trail, 0u);
    EXPECT_EQ(lead, 3u);
    EXPECT_EQ(Float(-inf, 7, form), "-inf");
    // A NaN prints "nan" whatever its sign bit, the same 3 characters.
    EXPECT_EQ(Float(nan, 7, form, &lead, &trail), "nan");
    EXPECT_EQ(lead, 3u);
    EXPECT_EQ(Float(-nan, 7, form, &lead, &trail), "nan");
    EXPECT_EQ(lead, 3u);
    EXPECT_EQ(trail, 0u);
  }
}

// glibc prints the exact decimal expansion when asked for enough digits
// (no double has more than 1074 fraction digits or 767 significant ones), so
// cutting its text gives the digits FmtFloat must produce.
std::string GlibcFixedCut(double v, uint64_t digits) {
  static char buf[2600];
  std::snprintf(buf, sizeof buf, "%.1100f", v);
  std::string s(buf);
  size_t point = s.find('.');
  // The point is kept even for 0 digits, because FmtFloat prints 3.7 as "3." at that precision.
  return s.substr(0, point + 1 + digits);
}

std::string GlibcExpCut(double v, uint64_t digits) {
  static char buf[1200];
  std::snprintf(buf, sizeof buf, "%.800e", v);
  std::string s(buf);
  size_t e = s.find('e');
  std::string mant = s.substr(0, s.find('.') + 1 + digits);
  int exponent = std::atoi(s.c_str() + e + 1);
  char tail[16];
  // glibc writes at least two exponent digits and FmtFloat at least four, so the tail is rebuilt:
  // e-05 becomes e-0005.
  std::snprintf(tail, sizeof tail, "e%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return mant + tail;
}

TEST(FmtFloatDigits, RandomCorpusMatchesExactExpansion) {
  std::mt19937_64 rng(20240611);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    // Random bits mostly give huge or tiny magnitudes. Every third value therefore keeps its sign
    // and fraction but gets an exponent between -29 and 28, which exercises ordinary numbers with
    // digits on both sides of the point.
    if (i % 3 == 1) bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + (i % 60) - 30) << 52);
    double v;
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v)) continue;
    for (uint64_t p : {0u, 7u, 17u, 40u, 99u}) {
      ASSERT_EQ(Float(v, p, 0), GlibcFixedCut(v, p)) << std::hexfloat << v << " fixed " << p;
    }
    for (uint64_t p : {3u, 7u, 16u, 30u}) {
      ASSERT_EQ(Float(v, p, 1), GlibcExpCut(v, p)) << std::hexfloat << v << " exp " << p;
    }
    ++checked;
  }
  // Infinities and NaNs are skipped above; this bound keeps the test from passing with hardly
  // anything compared.
  EXPECT_GT(checked, 2500);
}

TEST(FmtFloatDigits, SeventeenDigitsAgreeWithGlibcUpToRounding) {
  // %.17g rounds where FmtFloat cuts: the 17 significant digits differ by
  // at most one unit in the last place, and only upward in glibc's text.
  std::mt19937_64 rng(77);
  for (int i = 0; i < 2000; ++i) {
    // Shifting right by 11 leaves 53 bits, which a double holds exactly, so ldexp only moves the
    // exponent.
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100);
    if (v == 0) continue;
    // Precision 16 counts the digits after the point, which makes 17 significant ones with the
    // digit before it.
    std::string ours = Float(v, 16, 1);
    char glibc[64];
    std::snprintf(glibc, sizeof glibc, "%.16e", v);
    double a = std::strtod(ours.c_str(), nullptr), b = std::strtod(glibc, nullptr);
    EXPECT_LE(a, b) << ours << " vs " << glibc;
    // One unit of the 17th digit is at most two steps between doubles.
    double down2 = std::nextafter(std::nextafter(b, 0.0), 0.0);
    EXPECT_GE(a, down2) << ours << " vs " << glibc;
  }
}

TEST(FmtFloatDigits, AbsClearsTheSign) {
  EXPECT_EQ(FmtAbs(-2.5), 2.5);
  // Since -0.0 == 0.0, an equality check could not see a sign that was left behind; signbit can.
  EXPECT_EQ(std::signbit(FmtAbs(-0.0)), false);
}

}  // namespace

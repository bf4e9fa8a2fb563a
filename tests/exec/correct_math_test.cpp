// The correctly rounded functions against MPFR: a large sample of inputs
// from a fixed seed, drawn over the whole binary64 range and densely near
// the points where the functions are hardest to round (multiples of pi/2,
// the ends of asin and acos, tiny and huge arguments), and the special
// values of the C library.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "exec/executive/correct_math.h"

namespace zav {
namespace {

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double FromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The reference: MPFR at 53 bits over the binary64 exponent range, the
// result subnormalised as binary64 rounds it.
double Reference(CrFunction f, double a, double b) {
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, y, r;
  mpfr_inits2(53, x, y, r, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(x, a, MPFR_RNDN);
  mpfr_set_d(y, b, MPFR_RNDN);
  int t = 0;
  switch (f) {
    case CrFunction::Sin: t = mpfr_sin(r, x, MPFR_RNDN); break;
    case CrFunction::Cos: t = mpfr_cos(r, x, MPFR_RNDN); break;
    case CrFunction::Tan: t = mpfr_tan(r, x, MPFR_RNDN); break;
    case CrFunction::Asin: t = mpfr_asin(r, x, MPFR_RNDN); break;
    case CrFunction::Acos: t = mpfr_acos(r, x, MPFR_RNDN); break;
    case CrFunction::Atan: t = mpfr_atan(r, x, MPFR_RNDN); break;
    case CrFunction::Atan2: t = mpfr_atan2(r, x, y, MPFR_RNDN); break;
    case CrFunction::Hypot: t = mpfr_hypot(r, x, y, MPFR_RNDN); break;
  }
  mpfr_subnormalize(r, t, MPFR_RNDN);
  const double result = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return result;
}

// Equal as binary64 values: bit for bit, any NaN matching any NaN.
bool SameResult(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return Bits(got) == Bits(want);
}

// Inputs of one kind of draw.
class Draws {
 public:
  explicit Draws(uint64_t seed) : g_(seed) {}
  // Any finite binary64 value, every exponent alike.
  double AnyFinite() {
    for (;;) {
      const double v = FromBits(g_());
      if (std::isfinite(v)) return v;
    }
  }
  // A value of magnitude 2^lo to 2^hi, either sign.
  double Scaled(int lo, int hi) {
    const double m = std::uniform_real_distribution<double>(0.5, 1.0)(g_);
    const int e = std::uniform_int_distribution<int>(lo, hi)(g_);
    return (g_() & 1) != 0 ? -std::ldexp(m, e) : std::ldexp(m, e);
  }
  // Within a few thousand units of the last place of k * pi/2.
  double NearHalfPiMultiple() {
    const int k = std::uniform_int_distribution<int>(-200000, 200000)(g_);
    const double base = k * 1.5707963267948966;
    const int64_t steps = std::uniform_int_distribution<int64_t>(-4000, 4000)(g_);
    return FromBits(Bits(base) + static_cast<uint64_t>(steps));
  }
  // In [-1, 1], half of them within 2^-20 of an end.
  double UnitInterval() {
    const double v = std::uniform_real_distribution<double>(-1.0, 1.0)(g_);
    if ((g_() & 1) == 0) return v;
    const double d = std::ldexp(std::uniform_real_distribution<double>(0.0, 1.0)(g_), -20);
    return v < 0 ? -1.0 + d : 1.0 - d;
  }
  double Pick(CrFunction f) {
    switch (g_() % 4) {
      case 0: return AnyFinite();
      case 1: return Scaled(-60, 60);
      case 2:
        if (f == CrFunction::Asin || f == CrFunction::Acos) return UnitInterval();
        return f <= CrFunction::Tan ? NearHalfPiMultiple() : Scaled(-1074, 1023);
      default: return f == CrFunction::Asin || f == CrFunction::Acos ? UnitInterval() : Scaled(-8, 8);
    }
  }

 private:
  std::mt19937_64 g_;
};

struct Sample {
  CrFunction f;
  const char* name;
};
constexpr Sample kSamples[] = {
    {CrFunction::Sin, "sin"},   {CrFunction::Cos, "cos"},     {CrFunction::Tan, "tan"},
    {CrFunction::Asin, "asin"}, {CrFunction::Acos, "acos"},   {CrFunction::Atan, "atan"},
    {CrFunction::Atan2, "atan2"}, {CrFunction::Hypot, "hypot"},
};
constexpr int kDrawsPerFunction = 100000;
constexpr uint64_t kSeed = 0x5EED0075;

TEST(CorrectMath, LargeSampleAgreesWithMpfr) {
  for (const Sample& s : kSamples) {
    Draws draws(kSeed + static_cast<uint64_t>(s.f));
    int wrong = 0;
    for (int i = 0; i < kDrawsPerFunction; ++i) {
      const double a = draws.Pick(s.f);
      const double b = s.f >= CrFunction::Atan2 ? draws.Pick(s.f) : 0.0;
      const double want = Reference(s.f, a, b);
      const double got = CrEvaluate(s.f, a, b);
      if (!SameResult(got, want) && ++wrong <= 5) {
        ADD_FAILURE() << s.name << "(" << std::hexfloat << a << ", " << b << ") gave " << got
                      << ", the correctly rounded value is " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << s.name;
  }
}

// Where the C library's binary64 functions are known to round the wrong
// way or to differ between versions, the results still agree.
TEST(CorrectMath, NamedFunctionsAgreeWithMpfr) {
  Draws draws(kSeed);
  for (int i = 0; i < 20000; ++i) {
    const double x = draws.Scaled(-30, 30);
    const double y = draws.Scaled(-30, 30);
    const double u = draws.UnitInterval();
    EXPECT_TRUE(SameResult(CrSin(x), Reference(CrFunction::Sin, x, 0)));
    EXPECT_TRUE(SameResult(CrCos(x), Reference(CrFunction::Cos, x, 0)));
    EXPECT_TRUE(SameResult(CrTan(x), Reference(CrFunction::Tan, x, 0)));
    EXPECT_TRUE(SameResult(CrAsin(u), Reference(CrFunction::Asin, u, 0)));
    EXPECT_TRUE(SameResult(CrAcos(u), Reference(CrFunction::Acos, u, 0)));
    EXPECT_TRUE(SameResult(CrAtan(x), Reference(CrFunction::Atan, x, 0)));
    EXPECT_TRUE(SameResult(CrAtan2(y, x), Reference(CrFunction::Atan2, y, x)));
    EXPECT_TRUE(SameResult(CrHypot(x, y), Reference(CrFunction::Hypot, x, y)));
  }
}

TEST(CorrectMath, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Row {
    CrFunction f;
    double a, b, want;
  };
  const Row rows[] = {
      {CrFunction::Sin, 0.0, 0, 0.0},       {CrFunction::Sin, -0.0, 0, -0.0},
      {CrFunction::Sin, tiny, 0, tiny},     {CrFunction::Sin, inf, 0, nan},
      {CrFunction::Sin, nan, 0, nan},       {CrFunction::Cos, 0.0, 0, 1.0},
      {CrFunction::Cos, -inf, 0, nan},      {CrFunction::Tan, -0.0, 0, -0.0},
      {CrFunction::Asin, 1.0, 0, 1.5707963267948966},
      {CrFunction::Asin, 1.0000000000000002, 0, nan},
      {CrFunction::Acos, 1.0, 0, 0.0},      {CrFunction::Acos, -1.0, 0, 3.141592653589793},
      {CrFunction::Acos, -2.0, 0, nan},     {CrFunction::Atan, inf, 0, 1.5707963267948966},
      {CrFunction::Atan, -0.0, 0, -0.0},    {CrFunction::Atan2, 0.0, -0.0, 3.141592653589793},
      {CrFunction::Atan2, -0.0, -0.0, -3.141592653589793},
      {CrFunction::Atan2, -0.0, 1.0, -0.0}, {CrFunction::Atan2, inf, -inf, 2.356194490192345},
      {CrFunction::Atan2, 1e-300, 1e300, 0.0},
      {CrFunction::Hypot, 3.0, 4.0, 5.0},   {CrFunction::Hypot, inf, nan, inf},
      {CrFunction::Hypot, nan, -inf, inf},  {CrFunction::Hypot, nan, 1.0, nan},
      {CrFunction::Hypot, 1.7e308, 1.7e308, inf},
      {CrFunction::Hypot, tiny, tiny, tiny},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(SameResult(CrEvaluate(r.f, r.a, r.b), r.want))
        << static_cast<int>(r.f) << " " << std::hexfloat << r.a << " " << r.b;
    EXPECT_TRUE(SameResult(CrEvaluateExact(r.f, r.a, r.b), r.want))
        << static_cast<int>(r.f) << " " << std::hexfloat << r.a << " " << r.b;
  }
}

// The first evaluation is trusted only away from the rounding boundaries:
// a value within the bound of a midpoint between two binary64 values is
// left to MPFR, a value beyond it is rounded at once.
TEST(CorrectMath, ApproximationsNearABoundaryAreDeclined) {
  const long double midpoint = 1.0L + std::ldexp(1.0L, -53);  // between 1 and 1 + 2^-52
  struct Row {
    long double approx;
    bool taken;
    double want;
  };
  const Row rows[] = {
      {midpoint, false, 0},
      {midpoint + std::ldexp(1.0L, -60), false, 0},
      {midpoint - std::ldexp(1.0L, -60), false, 0},
      {midpoint + std::ldexp(1.0L, -56), true, 1.0000000000000002},
      {midpoint - std::ldexp(1.0L, -56), true, 1.0},
      {1.0L, true, 1.0},
      {-0.0L, true, -0.0},
  };
  uint16_t saved, extended;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  extended = static_cast<uint16_t>((saved & ~0x0F00u) | 0x0300u);
  __asm__ volatile("fldcw %0" : : "m"(extended));
  for (const Row& r : rows) {
    double out = 7.0;
    const bool taken = CrRoundApprox(r.approx, &out);
    EXPECT_EQ(taken, r.taken) << std::hexfloat << static_cast<double>(r.approx);
    if (taken && r.taken) {
      EXPECT_EQ(Bits(out), Bits(r.want));
    }
  }
  __asm__ volatile("fldcw %0" : : "m"(saved));
}

// Compiled code runs the x87 unit at 53-bit precision: the results stay
// correctly rounded under that control word, which comes back unchanged.
TEST(CorrectMath, DoublePrecisionControlWordOfCompiledCode) {
  uint16_t saved, script = 0x027F, after = 0;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  __asm__ volatile("fldcw %0" : : "m"(script));
  Draws draws(kSeed + 99);
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = draws.Scaled(-4, 4);
    wrong += SameResult(CrSin(x), Reference(CrFunction::Sin, x, 0)) ? 0 : 1;
    wrong += SameResult(CrAtan2(x, 0.75), Reference(CrFunction::Atan2, x, 0.75)) ? 0 : 1;
  }
  __asm__ volatile("fnstcw %0" : "=m"(after));
  __asm__ volatile("fldcw %0" : : "m"(saved));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(after, script);
}

// Script threads call the functions at once: each thread's results, the
// multi-precision ones included (MPFR's exponent range is per thread), are
// those of a single thread.
TEST(CorrectMath, ThreadsAtOnceGiveTheSameResults) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<double> inputs(kPerThread);
  Draws draws(kSeed + 7);
  for (double& x : inputs) x = draws.Scaled(-20, 20);
  std::vector<double> want(kPerThread);
  for (int i = 0; i < kPerThread; ++i) {
    want[i] = CrEvaluateExact(CrFunction::Tan, inputs[i], 0) + CrEvaluate(CrFunction::Hypot, inputs[i], 1.5);
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const double got =
            CrEvaluateExact(CrFunction::Tan, inputs[i], 0) + CrEvaluate(CrFunction::Hypot, inputs[i], 1.5);
        if (!SameResult(got, want[i])) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zav

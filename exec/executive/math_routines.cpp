// The math routines of the built-in function table, numbers 1 to 46. Each
// reads exactly the arguments of its signature through the argument
// pointers and writes its result into the result record (the value word at
// byte 24, three words from there for a three-component result). Numbers
// 10 to 15 are the C library's Bessel functions and 38 is scalbn. Numbers 1 and 2
// are two routines with the same code; 34 and 35 are the routines of 30
// and 31.
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "exec/executive/correct_math.h"
#include "exec/detail/exec_internal.h"
#include "exec/executive/math_ids.h"
#include "exec/values.h"

namespace zav::exec {
namespace {

constexpr uint64_t kSignBit = 1ull << 63;
constexpr uint64_t kValueWord = 3;  // byte 24 of the result record

double ArgD(uint64_t* const* args, int i) {
  double value;
  std::memcpy(&value, args[i], sizeof value);
  return value;
}
uint64_t ArgU(uint64_t* const* args, int i) { return LoadWordAt(args[i]); }

uint64_t PutU(uint64_t* result, uint64_t value, uint64_t k = 0) {
  result[kValueWord + k] = value;
  return value;
}
uint64_t PutD(uint64_t* result, double value, uint64_t k = 0) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return PutU(result, bits, k);
}

// The integer absolute value: -2^63 comes back unchanged.
uint64_t IntAbs(uint64_t v) { return static_cast<int64_t>(v) < 0 ? 0 - v : v; }

#define ZAV_MATH(name) ZAV_ENTRY uint64_t name(uint64_t* const* args, int64_t, uint64_t* result)
#define ZAV_MATH_LIB1(name, fn) \
  ZAV_MATH(name) { return PutD(result, fn(ArgD(args, 0))); }
#define ZAV_MATH_LIB2(name, fn) \
  ZAV_MATH(name) { return PutD(result, fn(ArgD(args, 0), ArgD(args, 1))); }

ZAV_MATH(MathAbsI) { return PutU(result, IntAbs(ArgU(args, 0))); }
ZAV_MATH(MathAbsI64) { return PutU(result, IntAbs(ArgU(args, 0))); }
ZAV_MATH(MathAbs) { return PutU(result, ArgU(args, 0) & ~kSignBit); }
ZAV_MATH(MathAbsVec) {
  uint64_t last = 0;
  for (uint64_t k = 0; k < 3; ++k) last = PutU(result, args[0][k] & ~kSignBit, k);
  return last;
}
ZAV_MATH(MathAbsI64_3) {
  uint64_t last = 0;
  for (uint64_t k = 0; k < 3; ++k) last = PutU(result, IntAbs(args[0][k]), k);
  return last;
}
ZAV_MATH_LIB1(MathAcos, CrAcos)
ZAV_MATH_LIB1(MathAsin, CrAsin)
ZAV_MATH_LIB1(MathAtan, CrAtan)
ZAV_MATH_LIB2(MathAtan2, CrAtan2)

// The Bessel functions of the first and second kind. jn and yn take the
// order first, a 64-bit integer saturated to the library's int range.
int ClampedOrder(uint64_t word) {
  const auto n = static_cast<int64_t>(word);
  return n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
}
ZAV_MATH_LIB1(MathJ0, ::j0)
ZAV_MATH_LIB1(MathJ1, ::j1)
ZAV_MATH_LIB1(MathY0, ::y0)
ZAV_MATH_LIB1(MathY1, ::y1)
ZAV_MATH(MathJn) { return PutD(result, ::jn(ClampedOrder(ArgU(args, 0)), ArgD(args, 1))); }
ZAV_MATH(MathYn) { return PutD(result, ::yn(ClampedOrder(ArgU(args, 0)), ArgD(args, 1))); }

ZAV_MATH_LIB1(MathCeil, std::ceil)
ZAV_MATH_LIB1(MathCos, CrCos)
ZAV_MATH_LIB1(MathCosh, std::cosh)
ZAV_MATH(MathDegrees) { return PutD(result, ArgD(args, 0) * 57.29577951308232); }
// Above 100 the result is 8.5e307 without a library call; NaN goes to it.
ZAV_MATH(MathExp) {
  const double x = ArgD(args, 0);
  return PutD(result, x > 100.0 ? 8.5e307 : std::exp(x));
}
ZAV_MATH_LIB1(MathFloor, std::floor)
ZAV_MATH(MathFrac) {
  const double x = ArgD(args, 0);
  return PutD(result, x - std::floor(x));
}
ZAV_MATH_LIB2(MathHypot, CrHypot)
// The exponent is the 64-bit integer of the second argument; beyond the
// library's int range it saturates, which gives the same infinity or zero.
ZAV_MATH(MathLdexp) { return PutD(result, std::ldexp(ArgD(args, 0), ClampedOrder(ArgU(args, 1)))); }
// scalb with an integer exponent (second, as for ldexp) is scalbn.
ZAV_MATH(MathScalb) { return PutD(result, std::scalbn(ArgD(args, 0), ClampedOrder(ArgU(args, 1)))); }
ZAV_MATH_LIB1(MathLog, std::log)
ZAV_MATH_LIB1(MathLog10, std::log10)
// Integers compare as unsigned 64-bit numbers.
ZAV_MATH(MathMinI) {
  const uint64_t a = ArgU(args, 0), b = ArgU(args, 1);
  return PutU(result, a <= b ? a : b);
}
ZAV_MATH(MathMaxI) {
  const uint64_t a = ArgU(args, 0), b = ArgU(args, 1);
  return PutU(result, a >= b ? a : b);
}
// Ordered comparisons: a NaN on either side gives the second argument.
ZAV_MATH(MathMin) {
  const double a = ArgD(args, 0), b = ArgD(args, 1);
  return PutD(result, a <= b ? a : b);
}
ZAV_MATH(MathMax) {
  const double a = ArgD(args, 0), b = ArgD(args, 1);
  return PutD(result, a >= b ? a : b);
}
ZAV_MATH_LIB2(MathPow, std::pow)
ZAV_MATH(MathRadians) { return PutD(result, ArgD(args, 0) * 0.017453292519943295); }
ZAV_MATH_LIB1(MathSin, CrSin)
ZAV_MATH_LIB1(MathSinh, std::sinh)
ZAV_MATH_LIB1(MathSqrt, std::sqrt)
ZAV_MATH_LIB1(MathTan, CrTan)
ZAV_MATH_LIB1(MathTanh, std::tanh)
ZAV_MATH_LIB2(MathMod, std::fmod)
// The Hermite step, evaluated in exactly this order.
ZAV_MATH(MathSmoothstep) {
  const double e0 = ArgD(args, 0), e1 = ArgD(args, 1), x = ArgD(args, 2);
  if (x < e0) return PutD(result, 0.0);
  if (x > e1) return PutD(result, 1.0);
  const double t = (x - e0) / (e1 - e0);
  return PutD(result, ((-2.0 * t) * t) * t + (3.0 * t) * t);
}

#undef ZAV_MATH_LIB2
#undef ZAV_MATH_LIB1
#undef ZAV_MATH

static_assert(kMathNumbers == kLastMathId + 1);

// The routines by math id; the words of no routine stay null.
constexpr std::array<MathRoutine, kMathNumbers> MakeMathRoutines() {
  std::array<MathRoutine, kMathNumbers> t{};
  t[kMathAbsI] = MathAbsI;
  t[kMathAbsI64] = MathAbsI64;
  t[kMathAbs] = MathAbs;
  t[kMathAbsVec] = MathAbsVec;
  t[kMathAbsI64_3] = MathAbsI64_3;
  t[kMathAcos] = MathAcos;
  t[kMathAsin] = MathAsin;
  t[kMathAtan] = MathAtan;
  t[kMathAtan2] = MathAtan2;
  t[kMathJ0] = MathJ0;
  t[kMathJ1] = MathJ1;
  t[kMathJn] = MathJn;
  t[kMathY0] = MathY0;
  t[kMathY1] = MathY1;
  t[kMathYn] = MathYn;
  t[kMathScalb] = MathScalb;
  t[kMathCeil] = MathCeil;
  t[kMathCos] = MathCos;
  t[kMathCosh] = MathCosh;
  t[kMathDegrees] = MathDegrees;
  t[kMathExp] = MathExp;
  t[kMathFloor] = MathFloor;
  t[kMathFrac] = MathFrac;
  t[kMathHypot] = MathHypot;
  t[kMathLdexp] = MathLdexp;
  t[kMathLog] = MathLog;
  t[kMathLog10] = MathLog10;
  t[kMathMinI] = t[kMathMinI64] = MathMinI;
  t[kMathMaxI] = t[kMathMaxI64] = MathMaxI;
  t[kMathMin] = MathMin;
  t[kMathMax] = MathMax;
  t[kMathPow] = MathPow;
  t[kMathRadians] = MathRadians;
  t[kMathSin] = MathSin;
  t[kMathSinh] = MathSinh;
  t[kMathSqrt] = MathSqrt;
  t[kMathTan] = MathTan;
  t[kMathTanh] = MathTanh;
  t[kMathMod] = MathMod;
  t[kMathSmoothstep] = MathSmoothstep;
  return t;
}
constexpr std::array<MathRoutine, kMathNumbers> kMathRoutines = MakeMathRoutines();

}  // namespace

MathRoutine MathRoutineAt(uint64_t n) { return n < kMathNumbers ? kMathRoutines[n] : nullptr; }

}  // namespace zav::exec

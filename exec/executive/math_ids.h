// The math ids: the numbers of the math functions of the language in the
// built-in function table, 1 to 46. The compiler declares a math name's
// built-in under its id and the executive keeps the id's routine in that
// word of the table, so the id is the only link between the two. The
// registered built-ins share the number space from kFirstRegisteredBuiltin
// on.
#pragma once

#include <cstdint>

namespace zav {

enum MathBuiltinId : int64_t {
  kMathAbsI = 1,
  kMathAbsI64 = 2,
  kMathAbs = 3,
  kMathAbsVec = 4,
  kMathAbsI64_3 = 5,
  kMathAcos = 6,
  kMathAsin = 7,
  kMathAtan = 8,
  kMathAtan2 = 9,  // reserved: no math name; scripts call the registered atan2
  kMathJ0 = 10,
  kMathJ1 = 11,
  kMathJn = 12,
  kMathY0 = 13,
  kMathY1 = 14,
  kMathYn = 15,
  kMathCeil = 16,
  kMathCos = 17,
  kMathCosh = 18,
  kMathDegrees = 19,  // degrees and DEG
  kMathExp = 20,
  kMathFloor = 21,
  kMathFrac = 22,
  kMathHypot = 23,
  kMathLdexp = 24,
  kMathLog = 25,
  kMathLog10 = 26,
  // 27, 28 and 29 are unassigned.
  kMathMinI = 30,
  kMathMaxI = 31,
  kMathMin = 32,
  kMathMax = 33,
  kMathMinI64 = 34,
  kMathMaxI64 = 35,
  kMathPow = 36,  // reserved: no math name; scripts call the registered pow
  kMathRadians = 37,  // radians and RAD
  kMathScalb = 38,
  kMathSin = 39,
  kMathSinh = 40,
  kMathSqrt = 41,
  kMathTan = 42,
  kMathTanh = 43,
  kMathNoise1 = 44,  // reserved for one-dimensional noise: no routine
  kMathMod = 45,
  kMathSmoothstep = 46,
};

constexpr int64_t kLastMathId = kMathSmoothstep;
constexpr int64_t kFirstRegisteredBuiltin = 47;

// The name a script writes for a math id (the first of two names), for
// the messages about a call of its nameless built-in; null for an id with
// no math name.
inline const char* MathBuiltinName(int64_t id) {
  static constexpr const char* kNames[kLastMathId + 1] = {
      nullptr, "absI",  "absI64", "abs",   "absVec", "absI64_3", "acos",  "asin",   "atan",    nullptr,
      "j0",    "j1",    "jn",     "y0",    "y1",     "yn",       "ceil",  "cos",    "cosh",    "degrees",
      "exp",   "floor", "frac",   "hypot", "ldexp",  "log",      "log10", nullptr,  nullptr,   nullptr,
      "minI",  "maxI",  "min",    "max",   "minI64", "maxI64",   nullptr, "radians", "scalb",  "sin",
      "sinh",  "sqrt",  "tan",    "tanh",  nullptr,  "mod",      "smoothstep"};
  return id >= 0 && id <= kLastMathId ? kNames[id] : nullptr;
}

}  // namespace zav

// The evaluator's 33 named math functions; sin, cos, tan, asin, acos,
// atan, atan2 and hypot correctly rounded.
//
// A routine reads its arguments (the nodes after the call node) and writes
// its result, always as doubles, only through the evaluator's DataOf, so
// it serves the node forms of derived classes as well. The evaluation
// driver has already checked the argument count against the arity.
#include <cmath>
#include <cstring>

#include "exec/executive/correct_math.h"
#include "parse/evaluator/evaluator.h"
#include "platform/platform.h"

namespace zav {

namespace {

double Arg(TEvaluator* e, ExprNode* node) {
  void* data = node != nullptr ? e->DataOf(AsEvalNode(node)) : nullptr;
  double v = 0;
  if (data != nullptr) std::memcpy(&v, data, 8);
  return v;
}

double First(EvalNode* call, TEvaluator* e) { return Arg(e, call->base.next); }

double Second(EvalNode* call, TEvaluator* e) {
  ExprNode* first = call->base.next;
  return Arg(e, first != nullptr ? first->next : nullptr);
}

void Result(EvalNode* call, TEvaluator* e, double v) {
  void* data = e->DataOf(call);
  if (data != nullptr) std::memcpy(data, &v, 8);
}

// An integer argument: truncated toward zero and kept within the range
// where the C functions that take an int exponent or order are exact.
int ClampedInt(double d) {
  double t = std::trunc(d);
  if (t > 1e6) return 1000000;
  if (t < -1e6) return -1000000;
  return static_cast<int>(t);
}

// Builds a one-argument routine from an expression in x.
#define ZAV_MATH1(name, expr)                     \
  void name(EvalNode* call, TEvaluator* e) {      \
    double x = First(call, e);                    \
    Result(call, e, (expr));                      \
  }
// Builds a two-argument routine from an expression in x and y.
#define ZAV_MATH2(name, expr)                     \
  void name(EvalNode* call, TEvaluator* e) {      \
    double x = First(call, e);                    \
    double y = Second(call, e);                   \
    Result(call, e, (expr));                      \
  }

ZAV_MATH1(MathAbs, platform_fabs(x))
ZAV_MATH1(MathAcos, CrAcos(x))
ZAV_MATH1(MathAsin, CrAsin(x))
ZAV_MATH1(MathAtan, CrAtan(x))
ZAV_MATH2(MathAtan2, CrAtan2(x, y))
ZAV_MATH1(MathJ0, ::j0(x))
ZAV_MATH1(MathJ1, ::j1(x))
// jn and yn: the order (first, truncated toward zero) and the value; a NaN
// order gives NaN.
ZAV_MATH2(MathJn, x != x ? x : ::jn(ClampedInt(x), y))
ZAV_MATH1(MathY0, ::y0(x))
ZAV_MATH1(MathY1, ::y1(x))
ZAV_MATH2(MathYn, x != x ? x : ::yn(ClampedInt(x), y))
ZAV_MATH1(MathCeil, std::ceil(x))
ZAV_MATH1(MathCos, CrCos(x))
ZAV_MATH1(MathCosh, std::cosh(x))
ZAV_MATH1(MathDeg, x * 57.29577951308232)
ZAV_MATH1(MathExp, std::exp(x))
ZAV_MATH1(MathFloor, std::floor(x))
ZAV_MATH1(MathFrac, x - std::floor(x))
ZAV_MATH2(MathHypot, CrHypot(x, y))
// ldexp and scalb: first times 2 to the power of second truncated toward
// zero; a NaN exponent gives NaN.
ZAV_MATH2(MathLdexp, y != y ? y : std::scalbn(x, ClampedInt(y)))
ZAV_MATH1(MathLog, std::log(x))
ZAV_MATH1(MathLog10, std::log10(x))
ZAV_MATH2(MathMax, x >= y ? x : y)
ZAV_MATH2(MathMin, x <= y ? x : y)
ZAV_MATH2(MathPow, std::pow(x, y))
ZAV_MATH1(MathRad, x * 0.017453292519943295)
ZAV_MATH2(MathScalb, y != y ? y : std::scalbn(x, ClampedInt(y)))
ZAV_MATH1(MathSin, CrSin(x))
ZAV_MATH1(MathSinh, std::sinh(x))
ZAV_MATH1(MathSqrt, std::sqrt(x))
ZAV_MATH1(MathTan, CrTan(x))
ZAV_MATH1(MathTanh, std::tanh(x))

// noise computes nothing: the result stays the 0 of the fresh result block.
void MathNoise(EvalNode*, TEvaluator*) {}

#undef ZAV_MATH1
#undef ZAV_MATH2

}  // namespace

const MathFunction g_MathFunctions[33] = {
    {"abs", &MathAbs, 1},     {"acos", &MathAcos, 1},   {"asin", &MathAsin, 1},
    {"atan", &MathAtan, 1},   {"atan2", &MathAtan2, 2}, {"j0", &MathJ0, 1},
    {"j1", &MathJ1, 1},       {"jn", &MathJn, 2},       {"y0", &MathY0, 1},
    {"y1", &MathY1, 1},       {"yn", &MathYn, 2},       {"ceil", &MathCeil, 1},
    {"cos", &MathCos, 1},     {"cosh", &MathCosh, 1},   {"deg", &MathDeg, 1},
    {"exp", &MathExp, 1},     {"floor", &MathFloor, 1}, {"frac", &MathFrac, 1},
    {"hypot", &MathHypot, 2}, {"ldexp", &MathLdexp, 2}, {"log", &MathLog, 1},
    {"log10", &MathLog10, 1}, {"max", &MathMax, 2},     {"min", &MathMin, 2},
    {"pow", &MathPow, 2},     {"rad", &MathRad, 1},     {"scalb", &MathScalb, 2},
    {"sin", &MathSin, 1},     {"sinh", &MathSinh, 1},   {"sqrt", &MathSqrt, 1},
    {"tan", &MathTan, 1},     {"tanh", &MathTanh, 1},   {"noise", &MathNoise, 1},
};

}  // namespace zav

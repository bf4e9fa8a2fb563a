// The evaluator's three built-in operation tables and the typed operations
// they hold.
//
// The operations are this folder's own small forms of the engine's typed
// operations on 64-bit integers, doubles and chunk strings, with the
// results those give: the arithmetic ones combine into the left operand,
// the comparisons and logical ones store the integer 1 or 0 into the left
// operand's 8 bytes, the unary ones work in place. The binary arithmetic
// codes share the routines of the compound assignments.
#include <cmath>
#include <cstring>

#include "memory/memory.h"
#include "parse/parse.h"
#include "text/text.h"

namespace zav {

EvalOpTable IntOpTable = {};
EvalOpTable FloatOpTable = {};
EvalOpTable StringOpTable = {};

namespace {

namespace Op = ExprOp;

inline int64_t I(const void* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t U(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline double D(const void* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void SetI(void* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void SetU(void* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void SetD(void* p, double v) { std::memcpy(p, &v, 8); }
inline void SetTruth(void* p, bool t) { SetI(p, t ? 1 : 0); }

int64_t TruncToInt(double d) {
  if (d != d) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// ---- 64-bit integers (wrapping arithmetic, unsigned ordering) ----

void IntMulEq(void* l, void* r, TEvaluator*) { SetU(l, U(l) * U(r)); }
void IntMinusEq(void* l, void* r, TEvaluator*) { SetU(l, U(l) - U(r)); }
void IntPlusEq(void* l, void* r, TEvaluator*) { SetU(l, U(l) + U(r)); }
void IntEq(void* l, void* r, TEvaluator*) { SetU(l, U(r)); }

// Truncating division and remainder; a zero divisor leaves the left operand
// as it is, and -1 is taken apart so that no division can fault.
void IntDivMod(void* l, int64_t d, bool remainder) {
  if (d == 0) return;
  int64_t v = I(l);
  if (d == -1) {
    SetU(l, remainder ? 0 : 0 - U(l));
    return;
  }
  SetI(l, remainder ? v % d : v / d);
}
void IntDivEq(void* l, void* r, TEvaluator*) { IntDivMod(l, I(r), false); }
void IntMod(void* l, void* r, TEvaluator*) { IntDivMod(l, I(r), true); }

void IntLogOr(void* l, void* r, TEvaluator*) { SetTruth(l, I(l) == 1 || I(r) == 1); }
void IntLogAnd(void* l, void* r, TEvaluator*) { SetTruth(l, I(l) == 1 && I(r) == 1); }
void IntBior(void* l, void* r, TEvaluator*) { SetU(l, U(l) | U(r)); }
void IntBeor(void* l, void* r, TEvaluator*) { SetU(l, U(l) ^ U(r)); }
void IntAnd(void* l, void* r, TEvaluator*) { SetU(l, U(l) & U(r)); }
void IntNotEq(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) != U(r)); }
void IntEqEq(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) == U(r)); }
void IntMoreEq(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) >= U(r)); }
void IntMore(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) > U(r)); }
void IntLessEq(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) <= U(r)); }
void IntLess(void* l, void* r, TEvaluator*) { SetTruth(l, U(l) < U(r)); }
// Keep-larger and keep-smaller.
void IntNotMore(void* l, void* r, TEvaluator*) {
  if (U(r) > U(l)) SetU(l, U(r));
}
void IntNotLess(void* l, void* r, TEvaluator*) {
  if (U(r) < U(l)) SetU(l, U(r));
}
// Logical shifts by the count modulo 64.
void IntRShift(void* l, void* r, TEvaluator*) { SetU(l, U(l) >> (U(r) & 63)); }
void IntLShift(void* l, void* r, TEvaluator*) { SetU(l, U(l) << (U(r) & 63)); }

void IntUnPlus(void*, uint64_t) {}
void IntDec(void* p, uint64_t) { SetU(p, U(p) - 1); }
void IntInc(void* p, uint64_t) { SetU(p, U(p) + 1); }
void IntLogNot(void* p, uint64_t) { SetTruth(p, I(p) == 0); }
void IntUnNot(void* p, uint64_t) { SetU(p, ~U(p)); }
void IntUnMinus(void* p, uint64_t) { SetU(p, 0 - U(p)); }

// ---- Doubles ----

void FloatMulEq(void* l, void* r, TEvaluator*) { SetD(l, D(l) * D(r)); }
// A zero divisor (of either sign) divides by 1e-8.
void FloatDivEq(void* l, void* r, TEvaluator*) {
  double d = D(r);
  SetD(l, d == 0.0 ? D(l) / 1e-8 : D(l) / d);
}
void FloatMinusEq(void* l, void* r, TEvaluator*) { SetD(l, D(l) - D(r)); }
void FloatPlusEq(void* l, void* r, TEvaluator*) { SetD(l, D(l) + D(r)); }
void FloatEq(void* l, void* r, TEvaluator*) { SetU(l, U(r)); }
void FloatLogOr(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) == 1.0 || D(r) == 1.0); }
void FloatLogAnd(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) == 1.0 && D(r) == 1.0); }
void FloatNotEq(void* l, void* r, TEvaluator*) { SetTruth(l, !(D(l) == D(r))); }
void FloatEqEq(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) == D(r)); }
void FloatMoreEq(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) >= D(r)); }
void FloatMore(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) > D(r)); }
void FloatLessEq(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) <= D(r)); }
void FloatLess(void* l, void* r, TEvaluator*) { SetTruth(l, D(l) < D(r)); }
void FloatNotMore(void* l, void* r, TEvaluator*) {
  if (D(r) > D(l)) SetU(l, U(r));
}
void FloatNotLess(void* l, void* r, TEvaluator*) {
  if (D(r) < D(l)) SetU(l, U(r));
}
void FloatMod(void* l, void* r, TEvaluator*) { SetD(l, std::fmod(D(l), D(r))); }

void FloatUnPlus(void*, uint64_t) {}
void FloatDec(void* p, uint64_t) { SetD(p, D(p) - 1.0); }
void FloatInc(void* p, uint64_t) { SetD(p, D(p) + 1.0); }
void FloatLogNot(void* p, uint64_t) { SetD(p, TruncToInt(D(p)) == 0 ? 1.0 : 0.0); }
void FloatUnNot(void* p, uint64_t) { SetD(p, static_cast<double>(~TruncToInt(D(p)))); }
void FloatUnMinus(void* p, uint64_t) { SetD(p, -D(p)); }

// ---- Chunk strings: the 8 bytes hold a string variable (its text address,
// 0 for an empty string) ----

const char* TextOf(const void* var) {
  const char* t = reinterpret_cast<const char*>(U(var));
  return t != nullptr ? t : "";
}

// Appends the right text to the left one.
void StringPlusEq(void* l, void* r, TEvaluator*) {
  const char* right = TextOf(r);
  uint64_t add = static_cast<uint64_t>(g_StrUtil.StrLen(right));
  if (add == 0) return;
  uint64_t var = U(l);
  uint64_t have = static_cast<uint64_t>(g_StrUtil.StrLen(reinterpret_cast<const char*>(var)));
  if (var == 0) {
    if (AllocCh(&var, static_cast<int64_t>(add + 1)) == nullptr) return;
  } else {
    ReallocCh(&var, static_cast<int64_t>(have + add + 1));
  }
  if (var == 0) return;
  char* text = reinterpret_cast<char*>(var);
  std::memmove(text + have, right, add);
  text[have + add] = 0;
  SetU(l, var);
}

// The left string becomes a copy of the right one.
void StringEq(void* l, void* r, TEvaluator*) {
  if (U(l) == U(r) && U(l) != 0) return;
  const char* right = TextOf(r);
  uint64_t n = static_cast<uint64_t>(g_StrUtil.StrLen(right));
  uint64_t var = U(l);
  if (var == 0) {
    if (n == 0) return;
    if (AllocCh(&var, static_cast<int64_t>(n + 1)) == nullptr) return;
  } else {
    ReallocCh(&var, static_cast<int64_t>(n + 1));
  }
  if (var == 0) return;
  char* text = reinterpret_cast<char*>(var);
  std::memcpy(text, right, n);
  text[n] = 0;
  SetU(l, var);
}

// The comparisons release the left string before its 8 bytes take the
// truth value.
void StringCompare(void* l, void* r, bool wantEqual) {
  bool equal = std::strcmp(TextOf(l), TextOf(r)) == 0;
  uint64_t var = U(l);
  if (var != 0) FreeCh(&var);
  SetTruth(l, equal == wantEqual);
}
void StringNotEq(void* l, void* r, TEvaluator*) { StringCompare(l, r, false); }
void StringEqEq(void* l, void* r, TEvaluator*) { StringCompare(l, r, true); }

template <typename F>
BinaryEvalOp AsOp(F f) {
  return reinterpret_cast<BinaryEvalOp>(reinterpret_cast<AnyHandler>(f));
}

}  // namespace

void FillIntOpTable(EvalOpTable* t) {
  BinaryEvalOp* o = t->op;
  o[Op::MulEq] = o[Op::Mul] = &IntMulEq;
  o[Op::DivEq] = o[Op::Div] = &IntDivEq;
  o[Op::MinusEq] = o[Op::Minus] = &IntMinusEq;
  o[Op::PlusEq] = o[Op::Plus] = &IntPlusEq;
  o[Op::Eq] = &IntEq;
  o[Op::LogOr] = &IntLogOr;
  o[Op::LogAnd] = &IntLogAnd;
  o[Op::Bior] = &IntBior;
  o[Op::Beor] = &IntBeor;
  o[Op::And] = &IntAnd;
  o[Op::NotEq] = &IntNotEq;
  o[Op::EqEq] = &IntEqEq;
  o[Op::MoreEq] = &IntMoreEq;
  o[Op::NotMore] = &IntNotMore;
  o[Op::More] = &IntMore;
  o[Op::LessEq] = &IntLessEq;
  o[Op::NotLess] = &IntNotLess;
  o[Op::Less] = &IntLess;
  o[Op::RShift] = &IntRShift;
  o[Op::LShift] = &IntLShift;
  o[Op::Mod] = &IntMod;
  o[Op::UnPlus] = AsOp(&IntUnPlus);
  o[Op::Dec] = AsOp(&IntDec);
  o[Op::Inc] = AsOp(&IntInc);
  o[Op::LogNot] = AsOp(&IntLogNot);
  o[Op::UnNot] = AsOp(&IntUnNot);
  o[Op::UnMinus] = AsOp(&IntUnMinus);
}

void FillFloatOpTable() {
  BinaryEvalOp* o = FloatOpTable.op;
  o[Op::MulEq] = o[Op::Mul] = &FloatMulEq;
  o[Op::DivEq] = o[Op::Div] = &FloatDivEq;
  o[Op::MinusEq] = o[Op::Minus] = &FloatMinusEq;
  o[Op::PlusEq] = o[Op::Plus] = &FloatPlusEq;
  o[Op::Eq] = &FloatEq;
  o[Op::LogOr] = &FloatLogOr;
  o[Op::LogAnd] = &FloatLogAnd;
  o[Op::NotEq] = &FloatNotEq;
  o[Op::EqEq] = &FloatEqEq;
  o[Op::MoreEq] = &FloatMoreEq;
  o[Op::NotMore] = &FloatNotMore;
  o[Op::More] = &FloatMore;
  o[Op::LessEq] = &FloatLessEq;
  o[Op::NotLess] = &FloatNotLess;
  o[Op::Less] = &FloatLess;
  o[Op::Mod] = &FloatMod;
  o[Op::UnPlus] = AsOp(&FloatUnPlus);
  o[Op::Dec] = AsOp(&FloatDec);
  o[Op::Inc] = AsOp(&FloatInc);
  o[Op::LogNot] = AsOp(&FloatLogNot);
  o[Op::UnNot] = AsOp(&FloatUnNot);
  o[Op::UnMinus] = AsOp(&FloatUnMinus);
}

void FillStringOpTable() {
  BinaryEvalOp* o = StringOpTable.op;
  o[Op::PlusEq] = &StringPlusEq;
  o[Op::Eq] = &StringEq;
  o[Op::NotEq] = &StringNotEq;
  o[Op::EqEq] = &StringEqEq;
}

}  // namespace zav

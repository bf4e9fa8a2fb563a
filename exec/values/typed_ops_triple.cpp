// The typed operations of the three-component columns: I64_3 (three
// wrapping int64s) and the two three-double columns (color, vector), which
// share their routines. Components 0, 1 and 2 are worked in that order;
// component i of both operands is read before component i of the left one
// is written, so both operands may be the same value.
//
// The tests (EqEq, NotEq) write the integer 1 or 0 into the first
// component only; logical not of a three-double value writes 1.0 or 0.0.
#include <cmath>

#include "exec/detail/values_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

inline int64_t Li(const void* p, int i) { return LoadI(At(p, i)); }
inline uint64_t Lu(const void* p, int i) { return LoadU(At(p, i)); }
inline double Ld(const void* p, int i) { return LoadD(At(p, i)); }
inline void Si(void* p, int i, int64_t v) { StoreI(At(p, i), v); }
inline void Su(void* p, int i, uint64_t v) { StoreU(At(p, i), v); }
inline void Sd(void* p, int i, double v) { StoreD(At(p, i), v); }

template <class Op>
inline void EachU(void* l, const void* r, Op op) {
  for (int i = 0; i < 3; ++i) Su(l, i, op(Lu(l, i), Lu(r, i)));
}
template <class Op>
inline void EachD(void* l, const void* r, Op op) {
  for (int i = 0; i < 3; ++i) Sd(l, i, op(Ld(l, i), Ld(r, i)));
}

// Component by component through the hardware division: a fault in
// component i leaves the quotients of the components before it written and
// component i untouched.
inline void TrapDivEach(void* l, const void* r, bool remainder) {
  for (int i = 0; i < 3; ++i) {
    int64_t rest;
    const int64_t q = TrapDivide(Li(l, i), Li(r, i), &rest);
    Si(l, i, remainder ? rest : q);
  }
}

inline bool AllEqualU(const void* l, const void* r) {
  for (int i = 0; i < 3; ++i)
    if (Lu(l, i) != Lu(r, i)) return false;
  return true;
}
inline bool AllEqualD(const void* l, const void* r) {
  for (int i = 0; i < 3; ++i)
    if (!(Ld(l, i) == Ld(r, i))) return false;
  return true;
}

}  // namespace

extern "C" {

// ---- I64_3 ---------------------------------------------------------------------

void ExecMulEq_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a * b; });
}
void ExecDivEq_I64_3(void* l, const void* r) { TrapDivEach(l, r, false); }
void ExecMinusEq_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a - b; });
}
void ExecPlusEq_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a + b; });
}
// A right address that names no value (0, or below 0x10000) zeroes the
// left value; a left address of 0 changes nothing.
void ExecEq_I64_3(void* l, const void* r) {
  if (l == nullptr) return;
  if (reinterpret_cast<uint64_t>(r) < kPlausibleAddressMin) {
    for (int i = 0; i < 3; ++i) Su(l, i, 0);
    return;
  }
  for (int i = 0; i < 3; ++i) Su(l, i, Lu(r, i));
}
void ExecBior_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a | b; });
}
void ExecBeor_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a ^ b; });
}
void ExecAnd_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a & b; });
}
void ExecNotEq_I64_3(void* l, const void* r) { Su(l, 0, AllEqualU(l, r) ? 0 : 1); }
void ExecEqEq_I64_3(void* l, const void* r) { Su(l, 0, AllEqualU(l, r) ? 1 : 0); }
void ExecRShift_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a >> (b & 63); });
}
void ExecLShift_I64_3(void* l, const void* r) {
  EachU(l, r, [](uint64_t a, uint64_t b) { return a << (b & 63); });
}
void ExecMod_I64_3(void* l, const void* r) { TrapDivEach(l, r, true); }
// The integer dot product l0*r0 + l1*r1 + l2*r2 (wrapping) into component 0.
void Exec_Dot_I64_3(void* l, const void* r) {
  uint64_t d = 0;
  for (int i = 0; i < 3; ++i) d += Lu(l, i) * Lu(r, i);
  Su(l, 0, d);
}
// The vector product, computed whole before it is written.
void ExecCross_I64_3(void* l, const void* r) {
  const uint64_t c0 = Lu(l, 1) * Lu(r, 2) - Lu(l, 2) * Lu(r, 1);
  const uint64_t c1 = Lu(l, 2) * Lu(r, 0) - Lu(l, 0) * Lu(r, 2);
  const uint64_t c2 = Lu(l, 0) * Lu(r, 1) - Lu(l, 1) * Lu(r, 0);
  Su(l, 0, c0);
  Su(l, 1, c1);
  Su(l, 2, c2);
}
void ExecUnNot_I64_3(void* o) {
  for (int i = 0; i < 3; ++i) Su(o, i, ~Lu(o, i));
}
void ExecUnMinus_I64_3(void* o) {
  for (int i = 0; i < 3; ++i) Su(o, i, 0 - Lu(o, i));
}
void ExecUnPlus_I64_3(void*) {}
void ExecInc_I64_3(void* o) {
  for (int i = 0; i < 3; ++i) Su(o, i, Lu(o, i) + 1);
}
void ExecDec_I64_3(void* o) {
  for (int i = 0; i < 3; ++i) Su(o, i, Lu(o, i) - 1);
}
void ExecLogNot_I64_3(void* o) {
  Su(o, 0, Lu(o, 0) == 0 && Lu(o, 1) == 0 && Lu(o, 2) == 0 ? 1 : 0);
}

// ---- color and vector ------------------------------------------------------------

void ExecMulEq_COLOR(void* l, const void* r) {
  EachD(l, r, [](double a, double b) { return a * b; });
}
// Plain IEEE division: a zero component gives an infinity (NaN for 0 / 0).
void ExecDivEq_COLOR(void* l, const void* r) {
  EachD(l, r, [](double a, double b) { return a / b; });
}
void ExecMinusEq_COLOR(void* l, const void* r) {
  EachD(l, r, [](double a, double b) { return a - b; });
}
void ExecPlusEq_COLOR(void* l, const void* r) {
  EachD(l, r, [](double a, double b) { return a + b; });
}
void ExecEq_COLOR(void* l, const void* r) {
  for (int i = 0; i < 3; ++i) Su(l, i, Lu(r, i));
}
void ExecNotEq_COLOR(void* l, const void* r) { Su(l, 0, AllEqualD(l, r) ? 0 : 1); }
void ExecEqEq_COLOR(void* l, const void* r) { Su(l, 0, AllEqualD(l, r) ? 1 : 0); }
void ExecMod_COLOR(void* l, const void* r) {
  EachD(l, r, [](double a, double b) { return std::fmod(a, b); });
}
// The cosine of the angle between the two values into component 0; 1e-7
// when the product of their lengths is below 1e-7.
void Exec_Dot(void* l, const void* r) {
  const double d = Ld(l, 0) * Ld(r, 0) + Ld(l, 1) * Ld(r, 1) + Ld(l, 2) * Ld(r, 2);
  const double nl = std::sqrt(Ld(l, 0) * Ld(l, 0) + Ld(l, 1) * Ld(l, 1) + Ld(l, 2) * Ld(l, 2));
  const double nr = std::sqrt(Ld(r, 0) * Ld(r, 0) + Ld(r, 1) * Ld(r, 1) + Ld(r, 2) * Ld(r, 2));
  const double p = nl * nr;
  Sd(l, 0, p < 1e-7 ? 1e-7 : d / p);
}
void Exec_Cross(void* l, const void* r) {
  const double c0 = Ld(l, 1) * Ld(r, 2) - Ld(l, 2) * Ld(r, 1);
  const double c1 = Ld(l, 2) * Ld(r, 0) - Ld(l, 0) * Ld(r, 2);
  const double c2 = Ld(l, 0) * Ld(r, 1) - Ld(l, 1) * Ld(r, 0);
  Sd(l, 0, c0);
  Sd(l, 1, c1);
  Sd(l, 2, c2);
}
void ExecUnNot_COLOR(void* o) {
  for (int i = 0; i < 3; ++i) Sd(o, i, static_cast<double>(~TruncToInt64(Ld(o, i))));
}
void ExecUnMinus_COLOR(void* o) {
  for (int i = 0; i < 3; ++i) Sd(o, i, -Ld(o, i));
}
void ExecUnPlus_COLOR(void*) {}
void ExecInc_COLOR(void* o) {
  for (int i = 0; i < 3; ++i) Sd(o, i, Ld(o, i) + 1.0);
}
void ExecDec_COLOR(void* o) {
  for (int i = 0; i < 3; ++i) Sd(o, i, Ld(o, i) - 1.0);
}
// 1.0 when every component equals 0.0 (-0.0 included; NaN is not zero).
void ExecLogNot_COLOR(void* o) {
  Sd(o, 0, Ld(o, 0) == 0.0 && Ld(o, 1) == 0.0 && Ld(o, 2) == 0.0 ? 1.0 : 0.0);
}

}  // extern "C"

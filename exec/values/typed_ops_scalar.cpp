// The typed operations of the one-word columns: INT and INT64 (64-bit
// two's-complement words that wrap on overflow) and FLOAT (IEEE 754
// doubles). Each routine is a leaf that reads the right operand, updates
// the left one in place and returns nothing.
//
// Tests write the integer 1 or 0 into the left word, in the FLOAT column as
// well. Orderings compare signed, as compiled code does; the logical rows
// take every non-zero value (every double but +-0.0) as true.
#include <cmath>

#include "exec/detail/values_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

inline int64_t L(const void* p) { return LoadI(p); }
inline uint64_t U(const void* p) { return LoadU(p); }
inline double D(const void* p) { return LoadD(p); }
inline void SetTruth(void* left, bool b) { StoreU(left, b ? 1 : 0); }

// Wrapping arithmetic: unsigned words never overflow in C++.
inline uint64_t Wrap(int64_t v) { return static_cast<uint64_t>(v); }

// The hardware division of the INT64 column (faults as TrapDivide says).
inline void TrapDivEq(void* left, const void* right, bool remainder) {
  int64_t rest;
  const int64_t q = TrapDivide(L(left), L(right), &rest);
  StoreI(left, remainder ? rest : q);
}

}  // namespace

namespace zav::exec {

void CheckedIntDivMod(void* left, int64_t divisor, int64_t remainder_flag) {
  const int64_t value = L(left);
  if (divisor == 0) return;
  if (value < 0 || divisor < 0) DivNegLog(0);
  if (divisor == -1) {
    StoreU(left, remainder_flag != 0 ? 0 : 0 - Wrap(value));
    return;
  }
  StoreI(left, remainder_flag != 0 ? value % divisor : value / divisor);
}

}  // namespace zav::exec

extern "C" {

// ---- INT64 ---------------------------------------------------------------------

void COP_ExecMulEq_INT64(void* l, const void* r) { StoreU(l, U(l) * U(r)); }
void COP_ExecDivEq_INT64(void* l, const void* r) { TrapDivEq(l, r, false); }
void COP_ExecMinusEq_INT64(void* l, const void* r) { StoreU(l, U(l) - U(r)); }
void COP_ExecPlusEq_INT64(void* l, const void* r) { StoreU(l, U(l) + U(r)); }
void ExecEq_INT64(void* l, const void* r) { StoreU(l, U(r)); }
void ExecLogOr_INT64(void* l, const void* r) { SetTruth(l, U(l) != 0 || U(r) != 0); }
void ExecLogAnd_INT64(void* l, const void* r) { SetTruth(l, U(l) != 0 && U(r) != 0); }
void ExecBior_INT64(void* l, const void* r) { StoreU(l, U(l) | U(r)); }
void ExecBeor_INT64(void* l, const void* r) { StoreU(l, U(l) ^ U(r)); }
void ExecAnd_INT64(void* l, const void* r) { StoreU(l, U(l) & U(r)); }
void COP_ExecNotEq_INT64(void* l, const void* r) { SetTruth(l, U(l) != U(r)); }
void COP_ExecEqEq_INT64(void* l, const void* r) { SetTruth(l, U(l) == U(r)); }
void COP_ExecMoreEq_INT64(void* l, const void* r) { SetTruth(l, L(l) >= L(r)); }
void COP_ExecMore_INT64(void* l, const void* r) { SetTruth(l, L(l) > L(r)); }
void COP_ExecLessEq_INT64(void* l, const void* r) { SetTruth(l, L(l) <= L(r)); }
void COP_ExecLess_INT64(void* l, const void* r) { SetTruth(l, L(l) < L(r)); }
// Keep the larger (NotMore) or the smaller (NotLess) of the two.
void ExecNotMore_INT64(void* l, const void* r) {
  if (L(r) > L(l)) StoreI(l, L(r));
}
void ExecNotLess_INT64(void* l, const void* r) {
  if (L(r) < L(l)) StoreI(l, L(r));
}
void ExecRShift_INT64(void* l, const void* r) { StoreU(l, U(l) >> (U(r) & 63)); }
void ExecLShift_INT64(void* l, const void* r) { StoreU(l, U(l) << (U(r) & 63)); }
void ExecMod_INT64(void* l, const void* r) { TrapDivEq(l, r, true); }
void ExecUnNot_INT64(void* o) { StoreU(o, ~U(o)); }
void ExecUnMinus_INT64(void* o) { StoreU(o, 0 - U(o)); }
void ExecUnPlus_INT64(void*) {}
void ExecInc_INT64(void* o) { StoreU(o, U(o) + 1); }
void ExecDec_INT64(void* o) { StoreU(o, U(o) - 1); }
void ExecLogNot_INT64(void* o) { SetTruth(o, U(o) == 0); }

// ---- INT -----------------------------------------------------------------------

void COP_ExecMulEq_INT(void* l, const void* r) { StoreU(l, U(l) * U(r)); }
void ExecDivEq_INT(void* l, const void* r) { CheckedIntDivMod(l, L(r), 0); }
void COP_ExecMinusEq_INT(void* l, const void* r) { StoreU(l, U(l) - U(r)); }
void COP_ExecPlusEq_INT(void* l, const void* r) { StoreU(l, U(l) + U(r)); }
void COP_ExecEq_INT(void* l, const void* r) { StoreU(l, U(r)); }
void ExecLogOr_INT(void* l, const void* r) { SetTruth(l, U(l) != 0 || U(r) != 0); }
void ExecLogAnd_INT(void* l, const void* r) { SetTruth(l, U(l) != 0 && U(r) != 0); }
void ExecBior_INT(void* l, const void* r) { StoreU(l, U(l) | U(r)); }
void ExecBeor_INT(void* l, const void* r) { StoreU(l, U(l) ^ U(r)); }
void ExecAnd_INT(void* l, const void* r) { StoreU(l, U(l) & U(r)); }
void ExecNotEq_INT(void* l, const void* r) { SetTruth(l, U(l) != U(r)); }
void ExecEqEq_INT(void* l, const void* r) { SetTruth(l, U(l) == U(r)); }
void ExecMoreEq_INT(void* l, const void* r) { SetTruth(l, L(l) >= L(r)); }
void COP_ExecMore_INT(void* l, const void* r) { SetTruth(l, L(l) > L(r)); }
void ExecLessEq_INT(void* l, const void* r) { SetTruth(l, L(l) <= L(r)); }
void COP_ExecLess_INT(void* l, const void* r) { SetTruth(l, L(l) < L(r)); }
void ExecNotMore_INT(void* l, const void* r) {
  if (L(r) > L(l)) StoreI(l, L(r));
}
void ExecNotLess_INT(void* l, const void* r) {
  if (L(r) < L(l)) StoreI(l, L(r));
}
void ExecRShift_INT(void* l, const void* r) { StoreU(l, U(l) >> (U(r) & 63)); }
void ExecLShift_INT(void* l, const void* r) { StoreU(l, U(l) << (U(r) & 63)); }
void ExecMod_INT(void* l, const void* r) { CheckedIntDivMod(l, L(r), 1); }
void ExecUnNot_INT(void* o) { StoreU(o, ~U(o)); }
void ExecUnMinus_INT(void* o) { StoreU(o, 0 - U(o)); }
void ExecUnPlus_INT(void*) {}
void ExecInc_INT(void* o) { StoreU(o, U(o) + 1); }
void ExecDec_INT(void* o) { StoreU(o, U(o) - 1); }
void ExecLogNot_INT(void* o) { SetTruth(o, U(o) == 0); }

// ---- FLOAT ---------------------------------------------------------------------

void ExecMulEq_FLOAT(void* l, const void* r) { StoreD(l, D(l) * D(r)); }
// A zero divisor (either sign) divides by 1e-8 instead; a NaN divisor
// divides as usual.
void ExecDivEq_FLOAT(void* l, const void* r) {
  const double d = D(r);
  StoreD(l, d == 0.0 ? D(l) / 1e-8 : D(l) / d);
}
void ExecMinusEq_FLOAT(void* l, const void* r) { StoreD(l, D(l) - D(r)); }
void ExecPlusEq_FLOAT(void* l, const void* r) { StoreD(l, D(l) + D(r)); }
void COP_ExecEq_FLOAT(void* l, const void* r) { StoreU(l, U(r)); }
void ExecLogOr_FLOAT(void* l, const void* r) { SetTruth(l, D(l) != 0.0 || D(r) != 0.0); }
void ExecLogAnd_FLOAT(void* l, const void* r) { SetTruth(l, D(l) != 0.0 && D(r) != 0.0); }
void ExecNotEq_FLOAT(void* l, const void* r) { SetTruth(l, D(l) != D(r)); }
void ExecEqEq_FLOAT(void* l, const void* r) { SetTruth(l, D(l) == D(r)); }
void ExecMoreEq_FLOAT(void* l, const void* r) { SetTruth(l, D(l) >= D(r)); }
void ExecMore_FLOAT(void* l, const void* r) { SetTruth(l, D(l) > D(r)); }
void ExecLessEq_FLOAT(void* l, const void* r) { SetTruth(l, D(l) <= D(r)); }
void ExecLess_FLOAT(void* l, const void* r) { SetTruth(l, D(l) < D(r)); }
// A NaN on either side leaves the left operand as it is.
void ExecNotMore_FLOAT(void* l, const void* r) {
  if (D(r) > D(l)) StoreD(l, D(r));
}
void ExecNotLess_FLOAT(void* l, const void* r) {
  if (D(r) < D(l)) StoreD(l, D(r));
}
void ExecMod_FLOAT(void* l, const void* r) { StoreD(l, std::fmod(D(l), D(r))); }
// Complement of the value truncated to an int64: ~2.7 is -3.0.
void ExecUnNot_FLOAT(void* o) { StoreD(o, static_cast<double>(~TruncToInt64(D(o)))); }
void ExecUnMinus_FLOAT(void* o) { StoreD(o, -D(o)); }
void ExecUnPlus_FLOAT(void*) {}
void ExecInc_FLOAT(void* o) { StoreD(o, D(o) + 1.0); }
void ExecDec_FLOAT(void* o) { StoreD(o, D(o) - 1.0); }
// 1.0 when the value truncates to 0 (NaN included), else 0.0.
void ExecLogNot_FLOAT(void* o) { StoreD(o, TruncToInt64(D(o)) == 0 ? 1.0 : 0.0); }

}  // extern "C"

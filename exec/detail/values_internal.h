// Private to exec/: what the value-layer files share among themselves (the
// cell caller, word loads and stores, the integer division helpers, the
// array-table lookup) and the few hooks through which the tests reset
// process-wide state that the engine reads once per process.
#pragma once

#include <cstdint>
#include <cstring>

#include "exec/exec.h"

extern "C" {

// Calls routine(a0, a1, a2, a3) with r12 = table, as generated code calls a
// cell (value_thunks.S); returns what the routine left in rax.
uint64_t ExecCallCell(uint64_t routine, zav::ExecFuncTable* table, uint64_t a0, uint64_t a1,
                      uint64_t a2, uint64_t a3);
// The owner word of the string stripe that the append's entry takes for the
// text at address text, found by the entry's own code (string_ops.cpp).
volatile uint64_t* StrAppendStripeForTest(uint64_t text);
// The same through the entry's memo of its last piece, which it leaves
// naming text.
volatile uint64_t* StrAppendPieceStripeForTest(uint64_t text);

}  // extern "C"

namespace zav::exec {

// ---- Words of operands ---------------------------------------------------------

// Operands arrive as untyped addresses; these move one 64-bit word without
// asking the compiler to assume anything about the object behind it.
inline int64_t LoadI(const void* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t LoadU(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline double LoadD(const void* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreI(void* p, int64_t v) { std::memcpy(p, &v, 8); }
inline void StoreU(void* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void StoreD(void* p, double v) { std::memcpy(p, &v, 8); }
inline const void* At(const void* p, uint64_t word) {
  return static_cast<const char*>(p) + 8 * word;
}
inline void* At(void* p, uint64_t word) { return static_cast<char*>(p) + 8 * word; }

// A double truncated toward zero into an int64 (TruncateToInt).
inline int64_t TruncToInt64(double d) { return TruncateToInt(d); }

// The quotient and remainder of the hardware's signed division: x86-64's
// idiv raises SIGFPE (FPE_INTDIV) for a zero divisor and for INT64_MIN / -1
// before anything is written, which is the integer division fault that the
// INT64 and I64_3 columns raise. AArch64 divides by zero to 0, so there the
// same two cases reach the division trap word that compiled code uses
// (udf #0xfe08), which the fault handler takes for SIGFPE.
inline int64_t TrapDivide(int64_t dividend, int64_t divisor, int64_t* remainder) {
#if defined(__x86_64__)
  int64_t quotient = dividend;
  int64_t rest;
  asm volatile(
      "cqto\n\t"
      "idivq %2"  // idiv r/m64: rdx:rax / divisor
      : "+a"(quotient), "=&d"(rest)
      : "rm"(divisor)
      : "cc");
  *remainder = rest;
  return quotient;
#else
  if (divisor == 0 || (divisor == -1 && dividend == INT64_MIN)) asm volatile(".inst 0x0000fe08" ::: "memory");
  *remainder = divisor == -1 ? 0 : dividend % divisor;
  return divisor == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(dividend)) : dividend / divisor;
#endif
}

// The INT column's division and remainder: a zero divisor leaves the left
// operand as it is, -1 negates (wrapping) or gives remainder 0, a negative
// operand is logged once per script site.
void CheckedIntDivMod(void* left, int64_t divisor, int64_t remainder_flag);

// ---- Cells ---------------------------------------------------------------------

// A function table the r12 entries may use: generated code always holds one
// there; anything implausible (a C++ caller's stray register) means the
// template.
inline ExecFuncTable* PlausibleTable(ExecFuncTable* table) {
  const uint64_t a = reinterpret_cast<uint64_t>(table);
  return a >= kPlausibleAddressMin && (a & 7) == 0 ? table : &ExecFuncTemplate;
}
inline ExecFuncTable* TableOrTemplate(ExecFuncTable* table) {
  return table != nullptr ? table : &ExecFuncTemplate;
}
// The routine of the cell of row and type code (1..8), 0 for an empty one.
inline uint64_t CellRoutine(const ExecFuncTable* table, uint64_t row, uint64_t type_code) {
  return table->Cells[TypedOpCellWord(row, type_code) - 1];
}
// Assignment by type t (1..8) through the table's Eq cell: (dst, src), and
// for the variant cell (dst, src, 8, kind 0).
void AssignByType(ExecFuncTable* table, uint64_t type_code, void* dst, const void* src);

// True for the value-block types 1..3.
inline bool IsTripleType(uint64_t t) { return t >= 1 && t <= 3; }
// The width in bytes of a raw code (1, 2, 4 or 8), 0 for a code that is
// not raw.
uint64_t RawWidth(uint64_t type);

// ---- Arrays --------------------------------------------------------------------

// The header of array number num, or null (no executive, number 0 or past
// the count, no header yet, or a free-list link in its table word).
VarrayHeader* VarrayHeaderOf(TScriptExec* exec, uint64_t num);
// Counts one more reference of array number num (nothing when it has no
// header), under the free-list lock, where a grower moves the count to a
// replacement block.
void VarrayCountUp(TScriptExec* exec, uint64_t num);
// The same for an array some holder still counts, where num may be any
// word: true when it counted one more.
bool VarrayCountUpIfHeld(TScriptExec* exec, uint64_t num);

// ---- Reports -------------------------------------------------------------------

// True for the reports of a rate-limited diagnostic: the first 32, then
// every 1000th.
bool ReportDue(volatile uint64_t* counter);

// ---- Test hooks ----------------------------------------------------------------

// Forget what was read from the environment, and every logged site.
void SiteLogsResetForTest();
void StrGrowResetForTest();
// Faults caught by the string assignment since process start.
uint32_t StrAssignFaults();
// One stripe's words.
struct AddrStripeState {
  uint32_t lock;  // 1 while taken, through the lock word or the biased thread's own word
  uint64_t owner;
  uint32_t depth;
  bool biased;  // taken so far by one thread only, which takes it without a locked instruction
};
AddrStripeState AddrStripeStateOf(uint32_t stripe);
// Stripes the calling thread holds beyond its eight recorded ones.
uint64_t AddrStripeUnrecorded();

}  // namespace zav::exec

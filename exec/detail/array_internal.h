// Private to exec/: what the array files share (the table-word loads, the
// grow and free-list lock words, the generation table, the report
// counters) and the hooks through which the tests reset what the array
// layer reads once per process and drive the quarantine's clock.
#pragma once

#include <cstdint>

#include "exec/detail/values_internal.h"

namespace zav::exec {

// ---- The table ------------------------------------------------------------------

inline uint64_t ArrCount(const TScriptExec* exec) {
  return __atomic_load_n(&exec->VarrayCount, __ATOMIC_ACQUIRE);
}
// The table word of slot s (acquire loads of the table and the word); 0
// without a table or beyond the count.
inline uint64_t ArrTableWord(TScriptExec* exec, uint64_t slot) {
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  if (tbl == 0 || slot >= ArrCount(exec)) return 0;
  return __atomic_load_n(reinterpret_cast<uint64_t*>(tbl) + slot, __ATOMIC_ACQUIRE);
}
// Publishes a table word with release order.
inline void ArrSetTableWord(TScriptExec* exec, uint64_t slot, uint64_t word) {
  const uint64_t tbl = __atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE);
  __atomic_store_n(reinterpret_cast<uint64_t*>(tbl) + slot, word, __ATOMIC_RELEASE);
}
inline ArrThreadState& ArrState() { return ExecThreadGlobals()->Arr; }
inline VarrayHeader* Hdr(uint64_t word) { return reinterpret_cast<VarrayHeader*>(word); }
inline uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }
// The bytes of a block holding `cells` cells.
inline int64_t ArrBlockBytes(uint64_t cells) {
  return static_cast<int64_t>(sizeof(VarrayHeader) + 24 * cells);
}

// ---- Process-wide lock words ----------------------------------------------------

struct GrowLockWord {
  uint64_t owner;
  int32_t depth;
  int32_t pad;
};
extern GrowLockWord g_GrowLocks[256];
extern uint64_t g_VarrayFreeListLock;

// ---- Test hooks -----------------------------------------------------------------

// Forgets every setting the array layer read and clears its counters, the
// generation tables and the quarantine's counters (not its parked blocks:
// call ArrQuarantineDrainForTest first).
void ArrSettingsResetForTest();
// The quarantine's clock: null for the monotonic clock.
void ArrQuarSetClockForTest(int64_t (*clock)());
// Entries parked, the ring's capacity, and the block of FIFO entry i.
uint64_t ArrQuarCountForTest();
uint64_t ArrQuarCapacityForTest();
uint64_t ArrQuarEntryForTest(uint64_t i);
// Frees every parked block at once.
void ArrQuarantineDrainForTest();
// The generation table's capacity and the number of earlier tables listed.
uint64_t ArrGenCapacityForTest();
uint64_t ArrGenOldTablesForTest();
// Notes made through RunTimeErrorNote on the calling thread, and the last.
uint64_t ArrNoteCountForTest(const char** last);

}  // namespace zav::exec

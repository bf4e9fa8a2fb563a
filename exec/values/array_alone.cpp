// The one-thread cell path: while script code runs on one thread alone,
// generated code stores a number into a cell, and reads one, with neither
// the slot words' biased section nor the cell's hold word, which only
// another thread could need. It takes that way for the arrays whose
// headers the thread's stores and reads through the executive checked in
// full (ExecTableBlock::ArrAloneNums and ArrAloneHdrs, one entry per array
// number & 7): the array number the entry's, the index a cell in use or,
// for a store, the next one within the block. The entry alone stands for
// the number's table word, which the in-line forms do not read, so every
// change of that word or of the executive whose table it is comes through
// here: a header retired (grown into another block or released, the
// release forgetting it as soon as the number is free, before destructors
// run) or marked (frozen, owned) is forgotten, and every write of the
// thread's current executive forgets them all (PutCurExec). The state of
// one thread alone is the objects' one (detail/object_internal.h): its end
// clears the one thread's words and waits out a store or read in progress
// (ArrAloneBusy) before a second thread runs script code, so that from
// then on every cell takes the threaded rules, which the one-thread path
// left untouched; no other thread changes a table word meanwhile. The store's
// other checks (no element pending, nothing put off, the Eq cells) it
// makes once per function table (ExecTableBlock::ArrAloneStoreTable);
// whatever would fail them clears that word: an element made pending or a
// release put off (ArrAloneStoresRecheck), an Eq cell written
// (ArrAloneEqCellsWritten).

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {
constexpr uint64_t kWays = sizeof(ExecTableBlock::ArrAloneNums) / sizeof(uint64_t);
static_assert(kWays == arr_inline::kAloneWays);
static_assert(ArrAloneNoEntry(0) == 1 && ArrAloneNoEntry(kWays - 1) == kWays);  // as array_thunks.S writes it
static_assert(offsetof(ExecTableBlock, ArrAloneNums) == arr_inline::kAloneNums &&
              offsetof(ExecTableBlock, ArrAloneHdrs) == arr_inline::kAloneHdrs &&
              offsetof(ExecTableBlock, ArrAloneOn) == arr_inline::kAloneOn &&
              offsetof(ExecTableBlock, ArrAloneBusy) == arr_inline::kAloneBusy &&
              offsetof(ExecTableBlock, ArrAloneStoreTable) == arr_inline::kAloneStoreTable &&
              offsetof(ExecTableBlock, ArrAloneLastCell) == arr_inline::kAloneLastCell);
}  // namespace

bool zav::exec::ArrAloneArm(ExecTableBlock* g) {
  const uint64_t s = __atomic_load_n(&g_ObjAlone.state, __ATOMIC_ACQUIRE);
  if (s == kAloneOff || s == kAloneEnding) return false;
  if (s == kAloneUnread ? !ObjAloneClaim(g) : !ObjAloneHere(g)) return false;
  if (__atomic_load_n(&g->ArrAloneOn, __ATOMIC_RELAXED) != 0) return true;
  __atomic_store_n(&g->ArrAloneOn, uint64_t{1}, __ATOMIC_SEQ_CST);
  // An end that cleared the words before this was written is seen here.
  if (__atomic_load_n(&g_ObjAlone.state, __ATOMIC_SEQ_CST) == kAloneOn) return true;
  ArrAloneClear(g);
  return false;
}

void zav::exec::ArrAloneArmHere() {
  const ThreadContext* tc = platform_installed_tc();
  if (tc == nullptr || tc->ExecTable == 0) return;
  auto* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  if (__atomic_load_n(&g->ArrAloneOn, __ATOMIC_RELAXED) == 0) (void)ArrAloneArm(g);
}

void zav::exec::ArrAloneNote(ExecTableBlock* g, uint64_t num, const VarrayHeader* h) {
  if (!ArrAloneArm(g)) return;
  const uint64_t way = num & (kWays - 1);
  __atomic_store_n(&g->ArrAloneHdrs[way], Word(h), __ATOMIC_RELAXED);
  __atomic_store_n(&g->ArrAloneNums[way], num, __ATOMIC_SEQ_CST);
  // An end that cleared the words before they were written is seen here.
  if (__atomic_load_n(&g->ArrAloneOn, __ATOMIC_SEQ_CST) == 0)
    __atomic_store_n(&g->ArrAloneNums[way], ArrAloneNoEntry(way), __ATOMIC_SEQ_CST);
}

void zav::exec::ArrAloneForget(const void* header) {
  const ThreadContext* tc = platform_installed_tc();
  if (tc == nullptr || tc->ExecTable == 0) return;
  ExecTableBlock* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
  for (uint64_t way = 0; way < kWays; ++way) {
    if (__atomic_load_n(&g->ArrAloneHdrs[way], __ATOMIC_RELAXED) != Word(header)) continue;
    // A header that a growth replaced hands its entry to the one that
    // replaced it, when that one passes the same checks.
    const uint64_t num = __atomic_load_n(&g->ArrAloneNums[way], __ATOMIC_RELAXED);
    const auto* exec = reinterpret_cast<const TScriptExec*>(g->CurExec);
    uint64_t word = 0;
    if (num != ArrAloneNoEntry(way) && exec != nullptr && num <= ArrCount(exec) && exec->VarrayTbl != 0)
      word = __atomic_load_n(reinterpret_cast<const uint64_t*>(exec->VarrayTbl) + (num - 1), __ATOMIC_ACQUIRE);
    if (word != 0 && word != Word(header) && ArrHdrSaneIn(exec, word) &&
        (__atomic_load_n(&Hdr(word)->RefNum, __ATOMIC_ACQUIRE) & kVarrayFrozen) == 0 &&
        __atomic_load_n(&Hdr(word)->Owner, __ATOMIC_RELAXED) == 0) {
      __atomic_store_n(&g->ArrAloneHdrs[way], word, __ATOMIC_RELAXED);
    } else {
      __atomic_store_n(&g->ArrAloneNums[way], ArrAloneNoEntry(way), __ATOMIC_RELAXED);
    }
  }
}

void zav::exec::ArrAloneForgetAll(ExecTableBlock* g) {
  for (uint64_t way = 0; way < kWays; ++way)
    __atomic_store_n(&g->ArrAloneNums[way], ArrAloneNoEntry(way), __ATOMIC_RELAXED);
}

void zav::exec::ArrAloneClear(const void* block) {
  if (block == nullptr) return;
  auto* g = static_cast<ExecTableBlock*>(const_cast<void*>(block));
  __atomic_store_n(&g->ArrAloneOn, uint64_t{0}, __ATOMIC_SEQ_CST);
  for (uint64_t way = 0; way < kWays; ++way)
    __atomic_store_n(&g->ArrAloneNums[way], ArrAloneNoEntry(way), __ATOMIC_SEQ_CST);
  __atomic_store_n(&g->ArrAloneStoreTable, uint64_t{0}, __ATOMIC_SEQ_CST);
}

void zav::exec::ArrAloneEqCellsWritten() {
  // Only the one thread's stores skip the checks, and only through its entries.
  auto* g = static_cast<ExecTableBlock*>(const_cast<void*>(g_ObjAlone.owner));
  if (g != nullptr) __atomic_store_n(&g->ArrAloneStoreTable, uint64_t{0}, __ATOMIC_SEQ_CST);
}

void zav::exec::ArrAloneAwait(const void* block) {
  if (block == nullptr) return;
  const auto* g = static_cast<const ExecTableBlock*>(block);
  while (__atomic_load_n(&g->ArrAloneBusy, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
}

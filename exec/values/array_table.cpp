// The array table: array numbers and their free list, the free-list lock,
// the 256 grow locks, the slot generations; the header checks with their
// "[LIFE-BELT]" reports, the per-thread scratch block and ZAV_ARR_LF_OFF.
#include <cstring>
#include <thread>

#include "exec/detail/array_internal.h"
#include "exec/detail/exec_internal.h"
#include "text/printf.h"
#include "text/text.h"
#include "platform/base/large_data.h"

using namespace zav;
using namespace zav::exec;

namespace zav {

Variant StaticEmptyCell = {kTypeInt, 0, 0};
VarrayHeader StaticEmptyHeader = {};

}  // namespace zav

namespace zav::exec {

GrowLockWord g_GrowLocks[256] ZAV_LARGE_ZEROED;
uint64_t g_VarrayFreeListLock = 0;
uint64_t* volatile g_ArrGenTable = nullptr;

}  // namespace zav::exec

namespace {

constexpr uint64_t kTableWordsPerPage = 16384 / 8;
constexpr uint64_t kMaxOldGenTables = 64;

// Set by a test that wants every growth past the room to replace the block.
bool g_GrowInPlaceOff = false;

// Earlier generation tables stay allocated and are kept in step.
uint64_t* g_GenOld[kMaxOldGenTables];
uint64_t g_GenOldCount = 0;


// Prints while the new count is at most limit, and at every 1000th.
bool ArrReportDue(volatile uint64_t* counter, uint64_t limit) {
  const uint64_t n = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
  return n <= limit || n % 1000 == 0;
}

struct Site {
  const char* source;
  uint64_t offset;
  uint64_t fi;
};
Site CurrentSite() {
  Site s{nullptr, 0, 0};
  GetExecSiteInfo(&s.source, &s.offset, &s.fi);
  if (s.source == nullptr || s.source[0] == 0) s.source = "?";
  return s;
}
int Tid32() { return static_cast<int>(static_cast<uint32_t>(CurThreadId())); }

// ---- Grow-lock bias -----------------------------------------------------------
//
// A grow lock is biased to the first thread that takes it: that thread
// takes it by setting its fast word (which stays set while it holds the
// lock) and writing owner and depth with plain stores, no locked
// instruction. Another thread that wants the lock first ends the bias for
// good: it marks the bias ending, makes the process pass a barrier
// (platform_process_barrier), marks it draining, and once the fast word is
// clear (the biased hold, if any, given back) marks it shared; from then on
// every take is the compare-and-swap of the owner word. A bounded take that
// runs out of attempts while the biased hold lasts leaves the bias
// draining, and the next taker that finds the fast word clear ends it.
// Where the process barrier is not to be had, no grow lock is biased.
// (The entry of stores holds a biased lock through the fast word alone for
// an append's one store; the ending thread waits for it all the same.)

constexpr uint64_t kGrowEnding = ~uint64_t{0} - 2;
constexpr uint64_t kGrowDraining = ~uint64_t{0} - 1;
constexpr uint64_t kGrowShared = ~uint64_t{0};
static_assert(kGrowDraining == kGrowBiasDrainingForTest && kGrowShared == kGrowBiasSharedForTest);

enum : uint32_t { kBiasUnread = 0, kBiasOn = 1, kBiasOff = 2 };
uint32_t g_GrowBiasMode = kBiasUnread;

bool GrowBiasAllowed() {
  uint32_t mode = __atomic_load_n(&g_GrowBiasMode, __ATOMIC_ACQUIRE);
  if (__builtin_expect(mode == kBiasUnread, 0)) {
    mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
    __atomic_store_n(&g_GrowBiasMode, mode, __ATOMIC_RELEASE);
  }
  return mode == kBiasOn;
}

[[gnu::always_inline]] inline bool TakeBiased(GrowLockWord& lock, uint64_t self) {
  return ArrGrowTakeBiased(lock, self);
}

// Makes the caller free to write the owner word (the bias its own, or
// shared). 0, or -1 when a bounded take ran out of attempts; *failed counts
// the attempts spent.
__attribute__((noinline)) int64_t GrowClaim(GrowLockWord& lock, uint64_t self, uint64_t attempts,
                                            uint64_t* failed) {
  for (;;) {
    uint64_t b = __atomic_load_n(&lock.bias, __ATOMIC_ACQUIRE);
    if (b == self || b == kGrowShared) return 0;
    if (b == 0) {
      const uint64_t want = GrowBiasAllowed() ? self : kGrowShared;
      if (__atomic_compare_exchange_n(&lock.bias, &b, want, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return 0;
      continue;
    }
    if (b == kGrowDraining && __atomic_load_n(&lock.fast, __ATOMIC_ACQUIRE) == 0) {
      __atomic_compare_exchange_n(&lock.bias, &b, kGrowShared, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      continue;
    }
    if (b != kGrowEnding && b != kGrowDraining &&
        __atomic_compare_exchange_n(&lock.bias, &b, kGrowEnding, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
      // The barrier fails only where the registration was lost (a child of
      // a fork on a kernel that does not carry it over, with the
      // system-wide barrier refused too): register again and retry.
      while (platform_process_barrier() != 0) {
        (void)platform_process_barrier_register();
        std::this_thread::yield();
      }
      __atomic_store_n(&lock.bias, kGrowDraining, __ATOMIC_RELEASE);
      continue;
    }
    // Ending or draining under a biased hold: wait as for a held lock.
    *failed += 1;
    if (attempts != 0 && *failed >= attempts) return -1;
    if (*failed >= 64) {
      std::this_thread::yield();
    } else {
      platform_cpu_relax(0);
    }
  }
}

}  // namespace

extern "C" {

// ---- Locks ------------------------------------------------------------------------

uint64_t VarrayTableLock() {
  while (__atomic_exchange_n(&g_VarrayFreeListLock, 1, __ATOMIC_ACQUIRE) != 0)
    platform_cpu_relax(0);
  ArrState().FreeListHeld = 1;
  return 1;
}

void VarrayTableUnlock() {
  ArrState().FreeListHeld = 0;
  __atomic_store_n(&g_VarrayFreeListLock, 0, __ATOMIC_RELEASE);
}

int64_t ArrGrowLockTryAcquire(uint64_t slot, uint64_t attempts) {
  const uint64_t g = slot & 0xFF;
  GrowLockWord& lock = g_GrowLocks[g];
  const uint64_t self = ArrSelf();
  if (__atomic_load_n(&lock.owner, __ATOMIC_ACQUIRE) == self) {
    lock.depth += 1;
    return static_cast<int64_t>(g);
  }
  uint64_t failed = 0;
  if (__atomic_load_n(&lock.bias, __ATOMIC_RELAXED) != self) {
    const int64_t claim = GrowClaim(lock, self, attempts, &failed);
    if (claim < 0) return -1;
  }
  if (TakeBiased(lock, self)) return static_cast<int64_t>(g);
  for (;;) {
    uint64_t expected = 0;
    if (__atomic_compare_exchange_n(&lock.owner, &expected, self, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      break;
    failed += 1;
    if (attempts != 0 && failed >= attempts) return -1;
    if (failed >= 64) {
      std::this_thread::yield();
    } else {
      platform_cpu_relax(0);
    }
  }
  lock.viaFast = 0;
  lock.depth = 1;
  return static_cast<int64_t>(g);
}

int64_t ArrGrowLockAcquire(uint64_t slot) {
  // The common case first: a lock biased to the caller, free.
  const uint64_t g = slot & 0xFF;
  GrowLockWord& lock = g_GrowLocks[g];
  const uint64_t self = ArrSelf();
  if (__atomic_load_n(&lock.owner, __ATOMIC_RELAXED) != self && TakeBiased(lock, self))
    return static_cast<int64_t>(g);
  return ArrGrowLockTryAcquire(slot, 0);
}

int64_t ArrLockDepthDec(int64_t lock) {
  if (lock < 0 || lock > 255) return 0;
  GrowLockWord& w = g_GrowLocks[lock];
  w.depth -= 1;
  if (w.depth > 0) return 0;
  w.depth = 0;
  if (w.viaFast != 0) {
    w.viaFast = 0;
    __atomic_store_n(&w.owner, uint64_t{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&w.fast, uint64_t{0}, __ATOMIC_RELEASE);
    return 0;
  }
  __atomic_store_n(&w.owner, 0, __ATOMIC_RELEASE);
  return 0;
}

// ---- Generations ------------------------------------------------------------------

uint64_t ArrGenBump(uint64_t slot) {
  uint64_t* table = __atomic_load_n(&g_ArrGenTable, __ATOMIC_ACQUIRE);
  const uint64_t capacity = table != nullptr ? table[0] : 0;
  if (table == nullptr || slot >= capacity) {
    uint64_t grown = table != nullptr ? capacity : 1024;
    while (grown <= slot) grown *= 2;
    const int64_t pages = static_cast<int64_t>((grown + 1) * 8 / 16384 + 1);
    auto* fresh = static_cast<uint64_t*>(PgMemoryAlloc(pages));
    if (fresh == nullptr) return 0;
    std::memset(fresh, 0, (grown + 1) * 8);
    fresh[0] = grown;
    if (table != nullptr) std::memcpy(fresh + 1, table + 1, capacity * 8);
    __atomic_store_n(&g_ArrGenTable, fresh, __ATOMIC_RELEASE);
    if (table != nullptr && g_GenOldCount < kMaxOldGenTables) g_GenOld[g_GenOldCount++] = table;
    table = fresh;
  }
  for (uint64_t i = 0; i < g_GenOldCount; ++i)
    if (g_GenOld[i][0] > slot) __atomic_add_fetch(&g_GenOld[i][slot + 1], 1, __ATOMIC_RELEASE);
  return __atomic_add_fetch(&table[slot + 1], 1, __ATOMIC_RELEASE);
}

uint64_t VarraySlotGeneration(uint64_t slot) { return ArrSlotGeneration(slot); }

// ---- Array numbers ----------------------------------------------------------------

uint64_t NewVarray(Variant* v) {
  uint64_t* const value = VariantWord(v, offsetof(Variant, value));
  uint64_t* const value2 = VariantWord(v, offsetof(Variant, value2));
  if (VariantTypeCode(v) == kTypeString && LoadWordAt(value2) != 0) {
    if (!StrNoBuffer(LoadWordAt(value2))) FreeCh(value2);
    StoreWordAt(value2, 0);
  }
  // Another thread's first look at the variable, without its stripe, reads
  // these words whole (VariantTypeLook) and then the number with acquire
  // order, which is published last.
  StoreRelaxedAt(VariantWord(v, offsetof(Variant, type)), kTypeArray);
  StoreRelaxedAt(value, 0);
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return 0;
  ArrAloneArmHere();  // a thread alone takes its arrays' cells the one-thread way

  if (__atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE) == 0) {
    VarrayTableLock();
    if (__atomic_load_n(&exec->VarrayTbl, __ATOMIC_ACQUIRE) == 0) {
      void* page = PgMemoryAlloc(1);
      std::memset(page, 0, 16384);
      __atomic_store_n(&exec->VarrayCount, 1, __ATOMIC_RELEASE);
      __atomic_store_n(&exec->VarrayTbl, Word(page), __ATOMIC_RELEASE);
      StoreReleaseAt(value, 1);
      VarrayTableUnlock();
      return 0;
    }
    VarrayTableUnlock();
  }

  VarrayTableLock();
  auto* tbl = reinterpret_cast<uint64_t*>(exec->VarrayTbl);
  const uint64_t head = exec->FreeHead;
  const uint64_t count = exec->VarrayCount;
  if (head != 0 && head <= count) {
    // The slot's word holds the free list's link until it is cleared: the
    // number is published after it, for a thread that reads the variable
    // without the stripe and goes on to the table word.
    const uint64_t next = tbl[head - 1];
    exec->FreeHead = next == head ? 0 : next;
    __atomic_store_n(&tbl[head - 1], 0, __ATOMIC_RELEASE);
    StoreReleaseAt(value, head);
    VarrayTableUnlock();
    return 0;
  }
  if (head != 0) {
    const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.ArrFreeListCorrupt, 1, __ATOMIC_RELAXED);
    if (before < 16)
      PrintfStdout("[VARRAY-FREELIST-CORRUPT] head=%lu VarrayNum=%lu -> dropped, growing\n", head,
                   count);
    exec->FreeHead = 0;
  }
  const uint64_t n = count + 1;
  if (n % 512 == 0) {
    const uint64_t pages = (n + 1) / 512 + 1;
    void* grown = PgMemoryAlloc(static_cast<int64_t>(pages));
    std::memset(grown, 0, pages * 16384);
    std::memcpy(grown, tbl, n * 8);
    __atomic_store_n(&exec->VarrayTbl, Word(grown), __ATOMIC_RELEASE);
  }
  static_assert(kTableWordsPerPage == 2048);
  __atomic_store_n(&exec->VarrayCount, n, __ATOMIC_RELEASE);
  StoreReleaseAt(value, n);
  VarrayTableUnlock();
  return 0;
}

}  // extern "C"

namespace zav::exec {

void ArrEnsureMovingOut(Variant* v, Variant* old) {
  *old = Variant{0, 0, 0};
  const uint32_t stripe = AddrStripeIndex(Word(v));
  AddrStripeLock(stripe);
  const uint64_t* const value = VariantWord(v, offsetof(Variant, value));
  if (LoadWordAt(v) != kTypeArray || LoadAcquireAt(value) == 0) {
    const uint64_t type = VariantTypeCode(v);
    if (type != kTypeString && !(type == kTypeArray && LoadWordAt(value) == 0)) std::memcpy(old, v, sizeof *old);
    NewVarray(v);
  }
  AddrStripeUnlock(stripe);
}

}  // namespace zav::exec

extern "C" {

// ---- Header checks ----------------------------------------------------------------

int64_t VarrayHdrIsPointer(uint64_t word) { return ArrHdrIsPointerIn(ArrCurExec(), word) ? 1 : 0; }

int64_t VarrayHdrSane(uint64_t word) { return ArrHdrSaneIn(ArrCurExec(), word) ? 1 : 0; }

int64_t VarrayHdrUsable(uint64_t word) {
  return VarrayHdrIsPointer(word) != 0 && VarrayHdrSane(word) != 0 ? 1 : 0;
}

void ArrReportStaleHeader(const VarrayHeader* h, uint64_t cells) {
  if (!ArrReportDue(&g_ExecState.reports.ArrStaleHeaders, 64)) return;
  const Site s = CurrentSite();
  platform_fprintf(platform_stderr, 
      "[LIFE-BELT] VARRAY-STALE-HDR #%d arr=%p cap=%lu ArrNum=%lu Capacity=%lu RefNum=%lx tid=%d "
      "FuncOff=0x%lx FI=%lu ZAVSrc=%s -- two threads write one array without a lock (find it at "
      "FuncOff)\n",
      static_cast<int>(g_ExecState.reports.ArrStaleHeaders), static_cast<const void*>(h), cells, h->ArrNum,
      h->Capacity, h->RefNum, Tid32(), s.offset, s.fi, s.source);
}

int64_t ArrReportIndexTooLarge(uint64_t index) {
  // A discarded write is a run-time error of the script (a negative index
  // is the usual cause): the run goes on, and it ends as a failed one.
  // Every one counts; the printed reports are capped.
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  if (!ArrReportDue(&g_ExecState.reports.ArrIndexTooLarge, 20)) return 1;
  const Site s = CurrentSite();
  // The statement's line, where a script runs, as the C array's refusal
  // names it (a negative index is the usual cause, and FuncOff alone does
  // not tell the script's author where it is).
  const uint64_t line = exec::ScriptCallerLine();
  char linePiece[32] = "";
  if (line != 0) {
    char digits[24];
    const int64_t count = FmtDecimal(static_cast<int64_t>(line), digits + sizeof digits - 1, 0);
    std::memcpy(linePiece, " line=", 6);
    std::memcpy(linePiece + 6, digits + sizeof digits - count, static_cast<size_t>(count));
    linePiece[6 + count] = '\0';
  }
  platform_fprintf(platform_stderr,
      "[LIFE-BELT] VARRAY-INDEX-TOO-LARGE #%d index=%lu (max %lu) ZAVSrc=%s%s FuncOff=0x%lx tid=%d "
      "-- the write is DISCARDED, nothing allocated (a size from corrupt data?)\n",
      static_cast<int>(g_ExecState.reports.ArrIndexTooLarge), index, kArrIndexLimit, s.source, linePiece, s.offset,
      Tid32());
  return 1;
}

ZAV_ENTRY uint64_t CArrayIndexRefused(uint64_t index, uint64_t bound, uint64_t line, uint64_t bytes) {
  constexpr uint64_t kMostScratchBytes = uint64_t{1} << 20;
  if (ArrReportDue(&g_ExecState.reports.CArrayIndexRefused, 20)) {
    const Site s = CurrentSite();
    platform_fprintf(platform_stderr,
                     "[LIFE-BELT] CARRAY-INDEX-OUT-OF-RANGE #%d index=%ld (bound %lu) ZAVSrc=%s line=%lu "
                     "FuncOff=0x%lx tid=%d -- the access is DISCARDED\n",
                     static_cast<int>(g_ExecState.reports.CArrayIndexRefused), static_cast<int64_t>(index), bound,
                     s.source, line, s.offset, Tid32());
  }
  if (bytes > kMostScratchBytes) return 0;
  const uint64_t cells = (bytes + sizeof(Variant) - 1) / sizeof(Variant);
  return reinterpret_cast<uint64_t>(VarrayCells(ArrScratchBlock(cells)));
}

void ArrReportInsane(const char* site, uint64_t word, uint64_t array_num) {
  if (!ArrReportDue(&g_ExecState.reports.ArrInsane, 50)) return;
  int64_t num = -1;
  int64_t cap = -1;
  if (VarrayHdrIsPointer(word) != 0 && word < (uint64_t{1} << 48)) {
    num = static_cast<int64_t>(Hdr(word)->ArrNum);
    cap = static_cast<int64_t>(Hdr(word)->Capacity);
  }
  platform_fprintf(platform_stderr, 
      "[LIFE-BELT] VARRAY-INSANE #%d %s slot=%lu hdr=%p ArrNum=%ld Capacity=%ld tid=%d -- treated "
      "as EMPTY (no free, no write through it)\n",
      static_cast<int>(g_ExecState.reports.ArrInsane), site, array_num, reinterpret_cast<void*>(word), num, cap,
      Tid32());
}

void ArrRaiseShortage(uint64_t cells) {
  PrintfStdout("\nRun-time error:ZAV-Out of memory for an array of %lu cells\n", cells);
  ExecRaiseFault();
}

VarrayHeader* ArrScratchBlock(uint64_t n) {
  if (n == 0) n = 1;
  ArrThreadState& st = ArrState();
  if (st.ScratchBlock == 0 || st.ScratchCapacity < n) {
    const uint64_t capacity = n < 16 ? 16 : n;
    void* block = AllocS(ArrBlockBytes(capacity));
    if (st.ScratchBlock != 0) FreeS(reinterpret_cast<void*>(st.ScratchBlock));
    st.ScratchBlock = Word(block);
    st.ScratchCapacity = capacity;
  }
  VarrayHeader* h = Hdr(st.ScratchBlock);
  std::memset(h, 0, static_cast<size_t>(ArrBlockBytes(n)));
  h->ArrNum = n;
  h->Capacity = st.ScratchCapacity;
  h->RefNum = 1;
  h->Owner = CurThreadId();
  return h;
}

int64_t ArrLockFreeOff() { return ExecSwitches().arrLockFreeOff; }

}  // extern "C"

namespace zav::exec {

void ArrAdviseLarge(const void* block, uint64_t bytes, bool large) {
  // A page block is advised over its whole run: the pieces past its end
  // are the ones a growth in place writes next.
  const uint64_t run = bytes >= kArrRunAdviceFrom ? SPageRunBytes(block) : 0;
  if (run != 0)
    platform_advise_large_pages(const_cast<uint64_t*>(static_cast<const uint64_t*>(block)) - 1, run, large ? 1 : 0);
  else
    platform_advise_large_pages(const_cast<void*>(block), bytes, large ? 1 : 0);
}

// The block keeps its address, so nothing moves: readers that loaded the
// header go on in it, holds of element locks stay where they are, and the
// pages after the old end are not touched until cells are written there.
// Capacity is published after the slot words cover it, so a thread that
// sees the new capacity finds a lock word for every cell; a thread that
// makes the first slot words meanwhile sizes them by the capacity it read,
// which is why the words are made here, for the new capacity, when there
// are none.
bool ArrGrowInPlace(VarrayHeader* h, uint64_t capacity) {
  const uint64_t room = h->Capacity;
  if (g_GrowInPlaceOff || room == 0 || capacity <= room || capacity > kArrCellLimit) return false;
  uint64_t words = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  if (words == 1) return false;
  if (GrowSInPlace(h, ArrBlockBytes(capacity)) == 0) return false;
  if (words == 0) {
    auto* block = static_cast<uint64_t*>(TryAllocSLargePages(ArrSlotBlockBytes(capacity)));
    if (block == nullptr) return false;
    uint64_t* fresh = block + 4;  // past the bias, the fast word and the two links
    uint64_t expected = 0;
    if (!__atomic_compare_exchange_n(&h->SlotWords, &expected, Word(fresh), false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      // Never published; its run goes back to plain pages with it.
      ArrAdviseLarge(block, static_cast<uint64_t>(ArrSlotBlockBytes(capacity)), false);
      FreeS(block);
      words = expected;
      if (words == 1 ||
          GrowSInPlace(ArrSlotBlockStart(reinterpret_cast<uint64_t*>(words)), ArrSlotBlockBytes(capacity)) == 0)
        return false;
    }
  } else if (GrowSInPlace(ArrSlotBlockStart(reinterpret_cast<uint64_t*>(words)), ArrSlotBlockBytes(capacity)) ==
             0) {
    return false;
  }
  if (h->Owner != ArrSelf()) __atomic_store_n(&h->Owner, uint64_t{0}, __ATOMIC_RELAXED);
  ArrAdviseLarge(h, static_cast<uint64_t>(ArrBlockBytes(capacity)), true);
  words = __atomic_load_n(&h->SlotWords, __ATOMIC_ACQUIRE);
  if (words >= 2)
    ArrAdviseLarge(ArrSlotBlockStart(reinterpret_cast<uint64_t*>(words)),
                   static_cast<uint64_t>(ArrSlotBlockBytes(capacity)), true);
  __atomic_store_n(&h->Capacity, capacity, __ATOMIC_RELEASE);
  return true;
}

void ArrTableResetForTest() {
  g_ExecState.reports.ArrFreeListCorrupt = 0;
  g_ExecState.reports.ArrStaleHeaders = 0;
  g_ExecState.reports.ArrIndexTooLarge = 0;
  g_ExecState.reports.ArrInsane = 0;
  g_GrowInPlaceOff = false;
  ExecForgetSwitches();
}

void ArrGrowInPlaceOffForTest() { g_GrowInPlaceOff = true; }

uint64_t ArrGenCapacityForTest() {
  const uint64_t* t = __atomic_load_n(&g_ArrGenTable, __ATOMIC_ACQUIRE);
  return t != nullptr ? t[0] : 0;
}
uint64_t ArrGenOldTablesForTest() { return g_GenOldCount; }

void ArrGrowLockResetForTest(uint64_t g) {
  GrowLockWord& w = g_GrowLocks[g & 0xFF];
  w = GrowLockWord{};
}

}  // namespace zav::exec

namespace zav::exec {

VarrayHeader* ArrNewBlock(TScriptExec* exec, uint64_t slot, uint64_t cells, uint64_t owner) {
  auto* h = static_cast<VarrayHeader*>(AllocSLargePages(ArrBlockBytes(cells)));
  h->Capacity = cells;
  h->Owner = owner;
  __atomic_add_fetch(&h->RefNum, 1, __ATOMIC_ACQ_REL);
  ArrSetTableWord(exec, slot, Word(h));
  return h;
}

}  // namespace zav::exec

// The executive's page blocks and the guarded stack-data pair: a block is a
// last-in, first-out stack of frames under the block's own semaphore. Each
// frame of a requested size s takes (s + 4) rounded up to 8 bytes, and its
// last 4 bytes (the trailer) hold that rounded size, so that the release
// knows how much to take off:
//
//   header end + top before      frame ...................... trailer (u32 s2)
//   |<------------------------------ s2 ------------------------------->|
//
// Two fault-injection tests (the ZAV_FAULT_ settings) raise a memory fault
// inside a guarded allocation while the thread holds a semaphore, to
// exercise the fault path's release of semaphores; they run only on worker
// threads inside a script try block.
//
// A block that one thread owns (ExecPageBlock::Owner) has its frames taken
// and given back by that thread alone, without the semaphore: nothing else
// can reach it. The others are shared and keep the semaphore.
//
// The pair's common way is page_block_entries.S; here are every other way
// and the offsets that file reads.
#include <cstddef>

#include "exec/detail/exec_internal.h"
#include "memory/semaphores/sem_internal.h"
#include "platform/threads.h"
#include "text/text.h"

namespace zav {
namespace {

uint8_t* AreaOf(ExecPageBlock* block) { return reinterpret_cast<uint8_t*>(block + 1); }

// Answers, and caches in word, whether the calling thread is a worker: its
// kernel thread id differs from the process id.
bool IsWorkerThread(uint64_t* word) {
  if (*word == 0) {
    const auto tid = platform_syscall(PLATFORM_SYS_gettid);
    *word = tid != static_cast<int64_t>(platform_getpid()) ? 1 : 2;
  }
  return *word == 1;
}

bool InsideTryBlock(const ExecTableBlock* g) { return g->CurTryRecord != 0 && g->TryDepth > 0; }

// The warm-up gate: start is set from the seconds clock on the first
// qualifying call (stored plus one, so that 0 means not yet).
bool WarmedUp(int64_t* start, int64_t warmup) {
  const int64_t now = exec::ExecHost.now_seconds();
  if (*start == 0) *start = now + 1;
  return now - (*start - 1) >= warmup;
}

// One thread per interval wins the compare-and-swap of the last time.
bool ClaimInterval(volatile int64_t* last, int64_t interval) {
  const int64_t now = exec::ExecHost.now_ms();
  const int64_t seen = *last;
  if (now - seen < interval) return false;
  return __sync_bool_compare_and_swap(last, seen, now);
}

void AllocationFaultTest(ExecTableBlock* g) {
  const int64_t mod = g_ExecSettings.faultAllocStackMod;
  const int64_t ms = g_ExecSettings.faultAllocStackMs;
  if (mod <= 0 && ms <= 0) return;
  if (!InsideTryBlock(g) || !IsWorkerThread(&g->FaultAllocWorker)) return;
  if (!WarmedUp(&g_ExecState.AllocFaultStartSec, g_ExecSettings.faultAllocStackWarmup)) return;
  bool fire = false;
  if (mod > 0 && ++g->FaultAllocCalls % static_cast<uint64_t>(mod) == 0) fire = true;
  if (ms > 0 && ClaimInterval(&g_ExecState.AllocFaultLastMs, ms)) fire = true;
  if (fire) ExecRaiseFault();
}

void SemaphoreFaultTest(ExecTableBlock* g) {
  const int64_t ms = g_ExecSettings.faultGenSemMs;
  if (ms <= 0 || g->FaultSemDone != 0) return;
  if (!InsideTryBlock(g) || !IsWorkerThread(&g->FaultSemWorker)) return;
  if (!WarmedUp(&g_ExecState.SemFaultStartSec, g_ExecSettings.faultGenSemWarmup)) return;
  const int64_t now = exec::ExecHost.now_ms();
  if (now < g->FaultSemNextMs) return;
  g->FaultSemNextMs = now + 40;
  const uint64_t sem = FaultTestSemaphore();
  const uint32_t code = CeWaitForSemaphore(sem);
  if (ClaimInterval(&g_ExecState.SemFaultLastMs, ms)) {
    if (SemNoGenericRelease != 0) g->FaultSemDone = 1;
    ExecRaiseFault();
  }
  CeSetSemaphore(sem, code);
}

bool PlausibleTable(const ExecFuncTable* table) {
  const auto a = reinterpret_cast<uint64_t>(table);
  return a >= kPlausibleAddressMin && a < (1ull << 48) && (a & 7) == 0;
}

// The guarded allocation's rare ways, out of line so that its common one
// saves few registers.
__attribute__((noinline, cold)) void FaultTests(ExecTableBlock* g) {
  AllocationFaultTest(g);
  SemaphoreFaultTest(g);
}

__attribute__((noinline, cold)) void* RefuseFrame(uint64_t size, int64_t func_index,
                                                  ExecFuncTable* table) {
  const bool readable = PlausibleTable(table);
  platform_fprintf(platform_stderr,
                   "ALLOC_CRASH_GUARD: Size=0x%lx FuncIndex=%ld r12=%p COP_FI=%ld COP_Code=%p\n",
                   static_cast<unsigned long>(size), static_cast<long>(func_index),
                   static_cast<void*>(table), readable ? static_cast<long>(table->ModuleFI) : 0L,
                   reinterpret_cast<void*>(readable ? table->ModuleCodeBase : 0));
  return nullptr;
}

[[noreturn]] __attribute__((noinline, cold)) void StackOverflow() {
  PrintfStdout("\nRun-time error:ZAV-Stack overflow, quit\n");
  ExecRaiseFault();
}

// A frame of a block that another thread owns would race with that
// thread's own frames, which it takes without the semaphore: the run ends
// with a fault, before anything of the block is touched.
__attribute__((noinline, cold)) void RefuseOtherThreadsBlock() {
  platform_fprintf(platform_stderr, "Stack block of another thread!\n");
  platform_fflush(platform_stderr);
  ExecRaiseFault();
}
[[gnu::always_inline]] inline void CheckBlockThread(const ExecPageBlock* block) {
  if (__builtin_expect(!StackBlockUsableHere(block), 0)) RefuseOtherThreadsBlock();
}

// The frame work of the allocation once the block semaphore is held and the
// fault tests are done, from the function index on; true when the frame
// fits, false (nothing written but the last size) on overflow.
[[gnu::always_inline]] inline bool FrameFits(ExecTableBlock* g, const ExecPageBlock* block,
                                             uint64_t s2) {
  g->SdLastSize = s2;
  return __builtin_expect(block->Top + s2 <= block->Capacity, 1);
}
[[gnu::always_inline]] inline uint8_t* TakeFrame(ExecTableBlock* g, ExecPageBlock* block,
                                                 uint64_t s2, uint64_t ra) {
  uint8_t* frame = AreaOf(block) + block->Top;
  uint8_t* trailer = frame + s2 - 4;
  g->SdLastTrailer = reinterpret_cast<uint64_t>(trailer);
  __builtin_memset(frame, 0, s2 - 4);
  *reinterpret_cast<uint32_t*>(trailer) = static_cast<uint32_t>(s2);
  block->Top += s2;
  g->SdLastAllocRA = ra;
  return frame;
}
[[gnu::always_inline]] inline void NoteFunction(int64_t func_index, ExecFuncTable* table) {
  if (func_index != 0 && PlausibleTable(table)) table->LastFuncIndex = static_cast<uint64_t>(func_index);
}
[[gnu::always_inline]] inline uint64_t RoundedFrame(uint64_t size) {
  return (size + 4 + 7) & ~uint64_t{7};
}
[[gnu::always_inline]] inline bool FaultTestsOn() {
  return __builtin_expect((g_ExecSettings.faultAllocStackMod | g_ExecSettings.faultAllocStackMs |
                           g_ExecSettings.faultGenSemMs) != 0,
                          0);
}

// Takes the topmost frame off; the block semaphore is held.
[[gnu::always_inline]] inline void DropFrame(ExecTableBlock* g, ExecPageBlock* block) {
  const uint64_t top = block->Top;
  const uint32_t s2 = *reinterpret_cast<const uint32_t*>(AreaOf(block) + top - 4);
  g->SdTopBeforeFree = top;
  g->SdFreeSize = s2;
  uint64_t lowered = top - s2;
  if (lowered > block->Capacity) lowered += s2;
  block->Top = lowered;
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

ExecPageBlock* AllocExecPages(uint64_t size) {
  // No frame is cleared before a block is made: the processor is asked
  // here, once, instead of by a static initialiser before main.
  static const bool wide_known = (StackClearWide = PLATFORM_CPU_HAS(kAvx) ? 1 : 0, true);
  (void)wide_known;
  if (size > (1ull << 48)) return nullptr;
  const uint64_t pages = (size + sizeof(ExecPageBlock) + kStackDataPage - 1) / kStackDataPage;
  auto* block = static_cast<ExecPageBlock*>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  if (block == nullptr) return nullptr;
  block->Capacity = pages * kStackDataPage - sizeof(ExecPageBlock);
  block->Top = 0;
  block->Semaphore = CeCreateSemaphore();
  block->Owner = 0;  // shared until a thread claims it
  return block;
}

int64_t FreeExecPages(ExecPageBlock* block) {
  if (block == nullptr) return 0;
  CeDeleteSemaphore(block->Semaphore);
  return PgMemoryFree(block);
}

uint8_t StackClearWide = 0;  // set at the first block (AllocExecPages)

// The cell routine (page_block_entries.S) compares the size with this bound.
static_assert(kGuardedFrameMax == 0x1000000);

void RefuseScriptFrame(ExecPageBlock*, uint64_t size, int64_t func_index, ExecFuncTable* table) {
  (void)RefuseFrame(size, func_index, table);
  StackOverflow();
}

// The ways of the two services other than their common ones, which
// page_block_entries.S runs and hands on here (the allocation with its
// caller's return address) before they have changed anything but the
// thread's last-block word. Each has its own stack alignment: it is reached
// by a jump from code that calls with any.
ZAV_ENTRY void* StackDataAllocFull(ExecPageBlock* block, uint64_t size, int64_t func_index,
                                   ExecFuncTable* table, uint64_t ra);
ZAV_ENTRY void* StackDataAllocBackedOff(ExecPageBlock* block, uint64_t size, int64_t func_index,
                                        ExecFuncTable* table, uint64_t ra);
ZAV_ENTRY void* StackDataOverflowBrief(uint64_t sem);
ZAV_ENTRY void* StackDataWakeAndReturn(ExecTableBlock* g, uint64_t sem, void* result);
ZAV_ENTRY uint64_t StackDataFreeFull(ExecPageBlock* block);
ZAV_ENTRY uint64_t StackDataFreeBackedOff(ExecPageBlock* block);
ZAV_ENTRY uint64_t StackDataFreeWakeAndReturn(ExecTableBlock* g, uint64_t sem);

// The allocation with the full semaphore wait and set.
void* StackDataAllocFull(ExecPageBlock* block, uint64_t size, int64_t func_index,
                         ExecFuncTable* table, uint64_t ra) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (size > kGuardedFrameMax) return RefuseFrame(size, func_index, table);
  CheckBlockThread(block);
  g->SdLastAllocBlock = reinterpret_cast<uint64_t>(block);
  const uint32_t code = CeWaitForSemaphore(block->Semaphore);
  g->SdHeldSem = block->Semaphore;
  if (FaultTestsOn()) FaultTests(g);
  NoteFunction(func_index, table);
  const uint64_t s2 = RoundedFrame(size);
  // The semaphore stays recorded as held: the fault path releases it.
  if (!FrameFits(g, block, s2)) StackOverflow();
  uint8_t* frame = TakeFrame(g, block, s2, ra);
  CeSetSemaphore(block->Semaphore, code);
  g->SdHeldSem = 0;
  return frame;
}

// The common way found the bias ending as it marked its hold.
void* StackDataAllocBackedOff(ExecPageBlock* block, uint64_t size, int64_t func_index,
                              ExecFuncTable* table, uint64_t ra) {
  mm::SemBriefBackOff(block->Semaphore);
  return StackDataAllocFull(block, size, func_index, table, ra);
}

// Overflow under a brief hold: the hold becomes a full one, recorded as
// held for the fault path, before the report and the fault. An owned
// block (sem 0) holds nothing.
void* StackDataOverflowBrief(uint64_t sem) {
  if (sem != 0) (void)mm::SemBriefToFull(sem);
  StackOverflow();
}

// The end of a brief hold for which a thread waits: it is woken, and the
// service ends as usual.
void* StackDataWakeAndReturn(ExecTableBlock* g, uint64_t sem, void* result) {
  mm::SemBiasWakeEnder(reinterpret_cast<CeSemaphore*>(sem));
  g->SdHeldSem = 0;
  return result;
}

uint64_t StackDataFreeFull(ExecPageBlock* block) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  CheckBlockThread(block);
  g->SdLastFreeBlock = reinterpret_cast<uint64_t>(block);
  const uint32_t code = CeWaitForSemaphore(block->Semaphore);
  g->SdHeldSem = block->Semaphore;
  DropFrame(g, block);
  CeSetSemaphore(block->Semaphore, code);
  g->SdHeldSem = 0;
  return 0;
}

uint64_t StackDataFreeBackedOff(ExecPageBlock* block) {
  mm::SemBriefBackOff(block->Semaphore);
  return StackDataFreeFull(block);
}

uint64_t StackDataFreeWakeAndReturn(ExecTableBlock* g, uint64_t sem) {
  (void)StackDataWakeAndReturn(g, sem, nullptr);
  return 0;
}

// The offsets page_block_entries.S reads and writes.
static_assert(offsetof(ThreadContext, ExecTable) == 0x2f0);
static_assert(offsetof(ExecTableBlock, TryDepth) == 0x98 && offsetof(ExecTableBlock, SdLastAllocBlock) == 0x100 &&
              offsetof(ExecTableBlock, SdLastFreeBlock) == 0x108 &&
              offsetof(ExecTableBlock, SdHeldSem) == 0x110 && offsetof(ExecTableBlock, SdLastSize) == 0x118 &&
              offsetof(ExecTableBlock, SdLastTrailer) == 0x120 &&
              offsetof(ExecTableBlock, SdTopBeforeFree) == 0x128 &&
              offsetof(ExecTableBlock, SdFreeSize) == 0x130 && offsetof(ExecTableBlock, SdLastAllocRA) == 0x138);
static_assert(offsetof(ExecPageBlock, Capacity) == 0 && offsetof(ExecPageBlock, Top) == 8 &&
              offsetof(ExecPageBlock, Semaphore) == 16 && offsetof(ExecPageBlock, Owner) == 24 &&
              sizeof(ExecPageBlock) == 32);
static_assert(offsetof(CeSemaphore, iSignaled) == 0x00 && offsetof(CeSemaphore, Counter) == 0x20 &&
              offsetof(CeSemaphore, LiveTag) == 0x38 && offsetof(CeSemaphore, BiasTid) == 0x68 &&
              offsetof(CeSemaphore, BiasHeld) == 0x6c && offsetof(CeSemaphore, BiasEnding) == 0x70 &&
              offsetof(CeSemaphore, OwnerDepth) == 0x84 && sizeof(CeSemaphore::OwnerDepth) == 4 &&
              sizeof(CeSemaphore::iSignaled) == 4 && sizeof(CeSemaphore::Counter) == 8);
static_assert(kSemLiveTag == 0x53454D4C49564521 && sizeof(mm::SemHeldList::count) == 8 &&
              offsetof(mm::SemHeldList, count) == 0);
static_assert(offsetof(ExecSettings, faultAllocStackMod) == 0 && offsetof(ExecSettings, faultAllocStackMs) == 8 &&
              offsetof(ExecSettings, faultGenSemMs) == 0x18);
static_assert(offsetof(ExecFuncTable, LastFuncIndex) == 0x830 && kPlausibleAddressMin == 0x10000);
// A fault inside a brief hold (one that no test raised) finds the
// semaphore's bookkeeping not yet written: it is settled first, so that
// the semaphore is held, and released or kept, as after a full wait.
void ReleaseStackDataSem() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->SdHeldSem != 0) mm::SemBriefSettle(g->SdHeldSem);
  if (g->SdHeldSem != 0 && g_ExecSettings.noStackSemRelease == 0) {
    CeForceReleaseSemaphore(g->SdHeldSem);
    g->SdHeldSem = 0;
  }
}

void ClaimStackBlock(ExecPageBlock* block) {
  if (block != nullptr) block->Owner = platform_thread_key();
}

void ShareStackBlock(ExecPageBlock* block) {
  if (block != nullptr) block->Owner = 0;
}

bool StackBlockUsableHere(const ExecPageBlock* block) {
  return block->Owner == 0 || block->Owner == platform_thread_key();
}

uint64_t FaultTestSemaphore() {
  uint64_t sem = __atomic_load_n(&g_ExecState.FaultTestSem, __ATOMIC_ACQUIRE);
  if (sem != 0) return sem;
  const uint64_t fresh = CeCreateSemaphore();
  if (!__sync_bool_compare_and_swap(&g_ExecState.FaultTestSem, 0, fresh)) CeDeleteSemaphore(fresh);
  return __atomic_load_n(&g_ExecState.FaultTestSem, __ATOMIC_ACQUIRE);
}

}  // extern "C"

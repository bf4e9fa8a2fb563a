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
#include "exec/detail/exec_internal.h"
#include "memory/detail/sem_internal.h"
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

// Clears a new frame of s2 bytes (a multiple of 8, at least 8, trailer
// included: the caller writes the trailer afterwards). Script frames are
// mostly a few dozen bytes: stores from both ends that may overlap cover
// them; a larger one is one string store. No call: the services' common
// way stays a leaf.
[[gnu::always_inline]] inline void ClearFrame(uint8_t* frame, uint64_t s2) {
  using Chunk = uint64_t __attribute__((vector_size(16)));
  constexpr Chunk kZero = {0, 0};
  constexpr uint64_t kZeroWord = 0;
  auto at = [&](uint64_t offset) { __builtin_memcpy(frame + offset, &kZero, 16); };
  // Most script frames are 65 to 128 bytes: their case is tested first.
  if (__builtin_expect(s2 > 128, 0)) {
    asm volatile("rep stosb" : "+D"(frame), "+c"(s2) : "a"(0) : "memory");
  } else if (s2 > 64) {
    at(0);
    at(16);
    at(32);
    at(48);
    at(s2 - 64);
    at(s2 - 48);
    at(s2 - 32);
    at(s2 - 16);
  } else if (s2 > 32) {
    at(0);
    at(16);
    at(s2 - 32);
    at(s2 - 16);
  } else if (s2 > 16) {
    at(0);
    at(s2 - 16);
  } else {
    __builtin_memcpy(frame, &kZeroWord, 8);
    __builtin_memcpy(frame + s2 - 8, &kZeroWord, 8);
  }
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
  ClearFrame(frame, s2);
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

// The allocation with the full semaphore wait and set: every case but the
// common one, which AllocStackDataGuardedFor handles itself and hands on
// here (with its caller's return address) before it has changed anything
// but the thread's last allocation block. Its own stack alignment: it is
// reached by a jump from code that calls with any.
ZAV_ENTRY __attribute__((noipa)) void* AllocFull(ExecPageBlock* block, uint64_t size,
                                                 int64_t func_index, ExecFuncTable* table,
                                                 uint64_t ra) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (size > kGuardedFrameMax) return RefuseFrame(size, func_index, table);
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
ZAV_ENTRY __attribute__((noipa)) void* AllocBackedOff(ExecPageBlock* block, uint64_t size,
                                                      int64_t func_index, ExecFuncTable* table,
                                                      uint64_t ra) {
  mm::SemBriefBackOff(block->Semaphore);
  return AllocFull(block, size, func_index, table, ra);
}

// Overflow under a brief hold: the hold becomes a full one, recorded as
// held for the fault path, before the report and the fault.
ZAV_ENTRY __attribute__((noipa)) void* OverflowBrief(uint64_t sem) {
  (void)mm::SemBriefToFull(sem);
  StackOverflow();
}

// The end of a brief hold for which a thread waits: it is woken, and the
// service ends as usual.
ZAV_ENTRY __attribute__((noipa)) void* WakeAndReturn(ExecTableBlock* g, uint64_t sem,
                                                     void* result) {
  mm::SemBiasWakeEnder(reinterpret_cast<CeSemaphore*>(sem));
  g->SdHeldSem = 0;
  return result;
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

ZAV_ENTRY __attribute__((noipa)) uint64_t FreeFull(ExecPageBlock* block) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  g->SdLastFreeBlock = reinterpret_cast<uint64_t>(block);
  const uint32_t code = CeWaitForSemaphore(block->Semaphore);
  g->SdHeldSem = block->Semaphore;
  DropFrame(g, block);
  CeSetSemaphore(block->Semaphore, code);
  g->SdHeldSem = 0;
  return 0;
}

ZAV_ENTRY __attribute__((noipa)) uint64_t FreeBackedOff(ExecPageBlock* block) {
  mm::SemBriefBackOff(block->Semaphore);
  return FreeFull(block);
}

ZAV_ENTRY __attribute__((noipa)) uint64_t FreeWakeAndReturn(ExecTableBlock* g, uint64_t sem) {
  mm::SemBiasWakeEnder(reinterpret_cast<CeSemaphore*>(sem));
  g->SdHeldSem = 0;
  return 0;
}

// The thread's block of globals when its context is installed with one
// (every thread that has run an operation before), else null.
[[gnu::always_inline]] inline ExecTableBlock* InstalledGlobals() {
  const ThreadContext* tc = platform_installed_tc();
  return tc != nullptr ? reinterpret_cast<ExecTableBlock*>(tc->ExecTable) : nullptr;
}

// The common ways of the two services, defined below under their names: a
// thread's own block whose semaphore it may hold briefly (mm::SemBriefReady;
// every call of a script on its own block), no fault test on. They call
// nothing, so that they need neither saved registers nor an aligned stack;
// every other way jumps to a routine above that has both.
extern "C" void* AllocStackDataCommon(ExecPageBlock* block, uint64_t size, int64_t func_index,
                                      ExecFuncTable* table);
extern "C" uint64_t FreeStackDataCommon(ExecPageBlock* block);

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

ExecPageBlock* AllocExecPages(uint64_t size) {
  if (size > (1ull << 48)) return nullptr;
  const uint64_t pages = (size + sizeof(ExecPageBlock) + kStackDataPage - 1) / kStackDataPage;
  auto* block = static_cast<ExecPageBlock*>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  if (block == nullptr) return nullptr;
  block->Capacity = pages * kStackDataPage - sizeof(ExecPageBlock);
  block->Top = 0;
  block->Semaphore = CeCreateSemaphore();
  block->Link = 0;
  return block;
}

int64_t FreeExecPages(ExecPageBlock* block) {
  if (block == nullptr) return 0;
  CeDeleteSemaphore(block->Semaphore);
  return PgMemoryFree(block);
}

// The cell routine (entry_thunks.S) compares the size with this bound.
static_assert(kGuardedFrameMax == 0x1000000);

void RefuseScriptFrame(ExecPageBlock*, uint64_t size, int64_t func_index, ExecFuncTable* table) {
  (void)RefuseFrame(size, func_index, table);
  StackOverflow();
}

void* AllocStackDataCommon(ExecPageBlock* block, uint64_t size, int64_t func_index,
                           ExecFuncTable* table) {
  const uint64_t ra = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  ExecTableBlock* g = InstalledGlobals();
  // The block is not read before the size guard, which touches nothing.
  if (__builtin_expect(g == nullptr || size > kGuardedFrameMax || FaultTestsOn() ||
                           !mm::SemBriefReady(block->Semaphore),
                       0))
    return AllocFull(block, size, func_index, table, ra);
  const uint64_t sem = block->Semaphore;
  g->SdLastAllocBlock = reinterpret_cast<uint64_t>(block);
  if (!mm::SemBriefMark(sem)) return AllocBackedOff(block, size, func_index, table, ra);
  g->SdHeldSem = sem;
  NoteFunction(func_index, table);
  const uint64_t s2 = RoundedFrame(size);
  if (!FrameFits(g, block, s2)) return OverflowBrief(sem);
  uint8_t* frame = TakeFrame(g, block, s2, ra);
  if (mm::SemBriefGive(sem)) return WakeAndReturn(g, sem, frame);
  g->SdHeldSem = 0;
  return frame;
}

uint64_t FreeStackDataCommon(ExecPageBlock* block) {
  ExecTableBlock* g = InstalledGlobals();
  const uint64_t sem = block->Semaphore;
  if (__builtin_expect(g == nullptr || !mm::SemBriefReady(sem), 0)) return FreeFull(block);
  g->SdLastFreeBlock = reinterpret_cast<uint64_t>(block);
  if (!mm::SemBriefMark(sem)) return FreeBackedOff(block);
  g->SdHeldSem = sem;
  DropFrame(g, block);
  if (mm::SemBriefGive(sem)) return FreeWakeAndReturn(g, sem);
  g->SdHeldSem = 0;
  return 0;
}

// The two services are their common ways under the names that callers and
// function tables use.
void* AllocStackDataGuardedFor(ExecPageBlock* block, uint64_t size, int64_t func_index,
                               ExecFuncTable* table) __attribute__((alias("AllocStackDataCommon")));
uint64_t FreeStackDataGuarded(ExecPageBlock* block) __attribute__((alias("FreeStackDataCommon")));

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

uint64_t FaultTestSemaphore() {
  uint64_t sem = __atomic_load_n(&g_ExecState.FaultTestSem, __ATOMIC_ACQUIRE);
  if (sem != 0) return sem;
  const uint64_t fresh = CeCreateSemaphore();
  if (!__sync_bool_compare_and_swap(&g_ExecState.FaultTestSem, 0, fresh)) CeDeleteSemaphore(fresh);
  return __atomic_load_n(&g_ExecState.FaultTestSem, __ATOMIC_ACQUIRE);
}

}  // extern "C"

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
// them without a call.
void ClearFrame(uint8_t* frame, uint64_t s2) {
  using Chunk = uint64_t __attribute__((vector_size(16)));
  constexpr Chunk kZero = {0, 0};
  constexpr uint64_t kZeroWord = 0;
  auto at = [&](uint64_t offset) { __builtin_memcpy(frame + offset, &kZero, 16); };
  if (s2 <= 16) {
    __builtin_memcpy(frame, &kZeroWord, 8);
    __builtin_memcpy(frame + s2 - 8, &kZeroWord, 8);
  } else if (s2 <= 32) {
    at(0);
    at(s2 - 16);
  } else if (s2 <= 64) {
    at(0);
    at(16);
    at(s2 - 32);
    at(s2 - 16);
  } else if (s2 <= 128) {
    at(0);
    at(16);
    at(32);
    at(48);
    at(s2 - 64);
    at(s2 - 48);
    at(s2 - 32);
    at(s2 - 16);
  } else {
    __builtin_memset(frame, 0, s2);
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

__attribute__((noinline)) void* AllocStackDataGuardedFor(ExecPageBlock* block, uint64_t size,
                                                         int64_t func_index,
                                                         ExecFuncTable* table) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  if (__builtin_expect(size > kGuardedFrameMax, 0)) return RefuseFrame(size, func_index, table);
  g->SdLastAllocBlock = reinterpret_cast<uint64_t>(block);
  const uint32_t code = CeWaitForSemaphore(block->Semaphore);
  g->SdHeldSem = block->Semaphore;

  if (__builtin_expect((g_ExecSettings.faultAllocStackMod | g_ExecSettings.faultAllocStackMs |
                        g_ExecSettings.faultGenSemMs) != 0,
                       0))
    FaultTests(g);

  if (func_index != 0 && PlausibleTable(table)) table->LastFuncIndex = static_cast<uint64_t>(func_index);
  const uint64_t s2 = (size + 4 + 7) & ~uint64_t{7};
  g->SdLastSize = s2;
  if (block->Top + s2 <= block->Capacity) {
    uint8_t* frame = AreaOf(block) + block->Top;
    uint8_t* trailer = frame + s2 - 4;
    g->SdLastTrailer = reinterpret_cast<uint64_t>(trailer);
    ClearFrame(frame, s2);
    *reinterpret_cast<uint32_t*>(trailer) = static_cast<uint32_t>(s2);
    block->Top += s2;
    g->SdLastAllocRA = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    CeSetSemaphore(block->Semaphore, code);
    g->SdHeldSem = 0;
    return frame;
  }
  // The semaphore stays recorded as held: the fault path releases it.
  StackOverflow();
}

uint64_t FreeStackDataGuarded(ExecPageBlock* block) {
  ExecTableBlock* g = ExecThreadGlobalsHere();
  g->SdLastFreeBlock = reinterpret_cast<uint64_t>(block);
  const uint32_t code = CeWaitForSemaphore(block->Semaphore);
  g->SdHeldSem = block->Semaphore;
  const uint64_t top = block->Top;
  const uint32_t s2 = *reinterpret_cast<const uint32_t*>(AreaOf(block) + top - 4);
  g->SdTopBeforeFree = top;
  g->SdFreeSize = s2;
  uint64_t lowered = top - s2;
  if (lowered > block->Capacity) lowered += s2;
  block->Top = lowered;
  CeSetSemaphore(block->Semaphore, code);
  g->SdHeldSem = 0;
  return 0;
}

void ReleaseStackDataSem() {
  ExecTableBlock* g = ExecThreadGlobals();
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

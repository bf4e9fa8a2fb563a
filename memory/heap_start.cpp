// What surrounds the heaps' allocators: the run-once start-up that makes the
// four heap semaphores and starts the housekeeping thread, the 500 ms tick,
// the release of heap semaphores a faulting thread still holds, the moves
// of a chunk between string variables, the allocator-fault guard and the
// two fault-injection points.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "memory/pages/settings.h"
#include "memory/heap/heap_internal.h"
#include "memory/words.h"
#include "memory/semaphores/sem_internal.h"

extern "C" {
volatile uint64_t SHeapSem = 0;
volatile uint64_t AuxHeapSem = 0;
volatile uint64_t ChunkSem = 0;
volatile uint64_t SpareHeapSem = 0;

void (*volatile ArrQuarantineSweepHook)() = nullptr;
int64_t (*volatile HasRecoveryFrameHook)() = nullptr;
uint64_t (*volatile ExecSiteInfoHook)(const char**, uint64_t*, uint64_t*) = nullptr;
}

namespace zav::mm {

PlatformOnce HeapOnceControl = 0;
HeapCounters HeapCount = {0, 0, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1};

namespace {

uint64_t HostNowMs() { return static_cast<uint64_t>(MonotonicMs()); }
uint64_t HostCoarseMs() { return static_cast<uint64_t>(MonotonicCoarseMs()); }
uint64_t HostNowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
void HostYield() { std::this_thread::yield(); }
void HostSleepMs(uint64_t ms) { SleepMsec(ms); }

int64_t HostReadFile(const char* path, char* buffer, uint64_t size, int* error) {
  PlatformFile* f = platform_fopen(path, "re");
  if (f == nullptr) {
    *error = static_cast<int>(*platform_errno_location());
    return -1;
  }
  uint64_t n = platform_fread(buffer, 1, size, f);
  int failed = platform_ferror(f);
  int e = static_cast<int>(*platform_errno_location());
  platform_fclose(f);
  if (failed != 0 && n == 0) {
    *error = e;
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t HostAdvise(uint64_t address, uint64_t length) {
  return platform_madvise(reinterpret_cast<void*>(address), length, 4);  // MADV_DONTNEED
}

void HousekeepingMain(void*) { HeapTick(); }

void HousekeepingDueMain(void*) {
  HeapTickOnce();
  HeapTick();
}

// An address inside AllocatorTextCheck: the return address of this call.
__attribute__((noinline)) uint64_t ReturnAddressHere() {
  return reinterpret_cast<uint64_t>(__builtin_return_address(0));
}

// Stores 0 through a null pointer; the fault happens here, in the memory
// manager's own code.
ZAV_MM_TEXT void StoreThroughNull() {
#if defined(__x86_64__)
  __asm__ volatile("movq $0, (%0)" : : "r"(uint64_t{0}) : "memory");  // mov qword [0], 0
#elif defined(__aarch64__)
  __asm__ volatile("str xzr, [%0]" : : "r"(uint64_t{0}) : "memory");
#endif
}

// Reads a fault-injection switch once. Any thread may be first, and the
// frees read the switch without a lock: relaxed loads and stores of the
// word (every thread reads the same setting).
int64_t ReadSwitch(int64_t* sw, int64_t (*read)()) {
  if (__atomic_load_n(sw, __ATOMIC_RELAXED) == -1) __atomic_store_n(sw, read(), __ATOMIC_RELAXED);
  return __atomic_load_n(sw, __ATOMIC_RELAXED);
}

}  // namespace

HeapHostOps HeapDefaultHost() {
  return {HostNowMs,
          HostCoarseMs,
          HostNowNs,
          HostYield,
          HostSleepMs,
          HostReadFile,
          HostAdvise,
          platform_thread_start_detached,
          PgCodeRange};
}
HeapHostOps HeapHost = HeapDefaultHost();

CallerPair EntryCallers() {
  uint64_t chain[3] = {0, 0, 0};
  MmCallChain(chain, 3);
  return {chain[1], chain[2]};
}

// One tick of the housekeeping thread without its sleep.
ZAV_MM_TEXT void HeapTickOnce() {
  PgIdleTrimTick();
  PgTrackDumpIfRequested();
  void (*sweep)() = ArrQuarantineSweepHook;
  if (sweep != nullptr) sweep();
  zav_atomic_add_fetch_8(&HeapCount.ticks, 1, 5);
  if (__atomic_load_n(&StrQuar.largeCount, __ATOMIC_RELAXED) == 0 &&
      __atomic_load_n(&StrQuar.count, __ATOMIC_RELAXED) == 0 && ChRingsBusy() == 0) {
    return;
  }
  uint32_t code = HeapSemTake(ChunkSem);
  uint64_t now = StrQuarNowMs();
  StrQuarStampPending(now);
  if (StrQuar.largeCount != 0) StrQuarLargeRelease(now);
  if (StrQuar.count != 0) StrQuarSmallRelease(now);
  // The threads' own rings, by the small ring's age limit.
  ChRingsReleaseAged(now, StrQuar.settingsRead != 0 ? StrQuar.delayMs : 2000, 4096);
  HeapSemGive(ChunkSem, code);
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT void HeapOnceInit() {
  SHeapSem = CeCreateSemaphore();
  AuxHeapSem = CeCreateSemaphore();
  ChunkSem = CeCreateSemaphore();
  SpareHeapSem = CeCreateSemaphore();
  StartHousekeepingThread();
}

int64_t (*volatile HousekeepingDeferHook)() = nullptr;

// Nothing runs on the housekeeping thread before its first tick, so a
// process with a thread that waits anyway has that thread start it when
// the tick falls due: a run that ends sooner never starts it.
ZAV_MM_TEXT void StartHousekeepingThread() {
  int64_t (*defer)() = HousekeepingDeferHook;
  if (defer != nullptr && defer() == 1) return;
  // A thread that cannot be started leaves the heap without its ticks.
  (void)HeapHost.start_thread(HousekeepingMain, nullptr, 0x40000);
}

ZAV_MM_TEXT void StartHousekeepingThreadDue() {
  (void)HeapHost.start_thread(HousekeepingDueMain, nullptr, 0x40000);
}

ZAV_MM_TEXT void HeapTick() {
  for (;;) {
    HeapHost.sleep_ms(HeapTickMs);
    HeapTickOnce();
  }
}

ZAV_MM_TEXT void ReleaseHeapSemaphores() {
  const uint64_t handles[3] = {SHeapSem, ChunkSem, SpareHeapSem};
  for (uint64_t h : handles) {
    if (h == 0) continue;
    auto* r = reinterpret_cast<CeSemaphore*>(h);
    if (SemOwnedByMe(r) == 0) continue;
    r->iSignaled = 0;
    SemReleaseOneLevel(r);
  }
  // The chunks and page blocks the thread keeps go back with its holds.
  ChThreadCacheFlush();
  SlabPageRunsRelease();
}

// A source that holds no chunk moves nothing: the destination becomes 0.
// The moves take no heap lock: a chunk's owner field is written before the
// variable that makes the chunk reachable through its new owner, and a free
// takes its chunk out of the variable in one atomic step first.
ZAV_MM_TEXT int64_t MoveCh(uint64_t* from, uint64_t* to) {
  uint64_t c = LoadAcquireAt(from);
  if (c == 0 || c == ~uint64_t{0} || (c & 7) != 0 || c < 0x10000) c = 0;
  if (c != 0) reinterpret_cast<ChHeader*>(c - 24)->owner = reinterpret_cast<uint64_t>(to);
  StoreReleaseAt(to, c);
  StoreReleaseAt(from, 0);
  return 0;
}

ZAV_MM_TEXT int64_t MoveChKeepOld(uint64_t* to, uint64_t* from, uint64_t* old) {
  const uint64_t p = LoadAcquireAt(to);
  uint64_t n = LoadAcquireAt(from);
  if (n == ~uint64_t{0} || (n & 7) != 0 || n < 0x10000) n = 0;
  if (n != 0) reinterpret_cast<ChHeader*>(n - 24)->owner = reinterpret_cast<uint64_t>(to);
  StoreReleaseAt(to, n);
  StoreReleaseAt(from, 0);
  if (p != 0 && p != ~uint64_t{0} && (p & 7) == 0 && p >= 0x10000) {
    reinterpret_cast<ChHeader*>(p - 24)->owner = reinterpret_cast<uint64_t>(old);
    StoreReleaseAt(old, p);
  } else {
    StoreReleaseAt(old, 0);
  }
  return 0;
}

ZAV_MM_TEXT void AllocatorTextCheck() {
  uint64_t begin = 0;
  uint64_t end = 0;
  HeapHost.code_range(&begin, &end);
  const uint64_t here = ReturnAddressHere();
  const bool sound = begin != 0 && begin < end && begin <= here && here < end;
  HeapCount.textBegin = begin;
  HeapCount.textEnd = end;
  __atomic_store_n(&HeapCount.textGuard, sound ? 1 : 0, __ATOMIC_RELEASE);
  if (!sound) {
    platform_fprintf(platform_stderr,
                     "[ALLOC-FAULT] allocator text range check FAILED (begin=%p end=%p) - "
                     "allocator-fault guard disabled\n",
                     reinterpret_cast<void*>(begin), reinterpret_cast<void*>(end));
  }
}

ZAV_MM_TEXT int64_t InAllocatorText(uint64_t address) {
  if (__atomic_load_n(&HeapCount.textGuard, __ATOMIC_ACQUIRE) != 1) return 0;
  return address >= HeapCount.textBegin && address < HeapCount.textEnd ? 1 : 0;
}

ZAV_MM_TEXT int64_t FaultInjectStrCopy() {
  int64_t* sw = &HeapCount.injectStrCopy;
  const int64_t seen = __atomic_load_n(sw, __ATOMIC_RELAXED);
  if (seen == 0 || seen == 2) return 0;
  if (ReadSwitch(sw, EnvFaultInStrCopy) == 0) return 0;
  // The process's main thread (whose id is the process id) is spared.
  if (static_cast<uint64_t>(platform_syscall(PLATFORM_SYS_gettid)) ==
      static_cast<uint64_t>(platform_getpid())) {
    return 0;
  }
  if (zav_sync_bool_compare_and_swap_8(sw, 1, 2) == 0) return 0;
  platform_write_all(2, "[FAULT-INJECT] StrCopy\n", 23);
  StoreThroughNull();
  return 0;
}

ZAV_MM_TEXT int64_t FaultInjectFreeCh() {
  int64_t* sw = &HeapCount.injectFreeCh;
  const int64_t seen = __atomic_load_n(sw, __ATOMIC_RELAXED);
  if (seen == 0 || seen == 2) return 0;
  if (ReadSwitch(sw, EnvFaultInAlloc) == 0) return 0;
  int64_t (*inTry)() = HasRecoveryFrameHook;
  if (inTry == nullptr || inTry() != 1) return 0;
  if (zav_sync_bool_compare_and_swap_8(sw, 1, 2) == 0) return 0;
  platform_write_all(2, "[FAULT-INJECT] FreeCh\n", 22);
  StoreThroughNull();
  return 0;
}

ZAV_MM_TEXT int64_t ChGuardDamaged(const char* text) {
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  const auto* h = reinterpret_cast<const ChHeader*>(text - 24);
  int64_t damaged = 0;
  if (h->magic != kChMagicPage) {
    const uint64_t total = (h->size + 33 + 7) & ~uint64_t{7};
    const auto* g = reinterpret_cast<const uint8_t*>(h) + total - 8;
    for (int i = 0; i < 8; ++i) damaged |= g[i] != kGuardByte ? 1 : 0;
  }
  HeapSemGive(ChunkSem, code);
  return damaged;
}

ZAV_MM_TEXT int64_t SleepLockWord(volatile uint64_t* word, uint64_t milliseconds) {
  while (zav_sync_bool_compare_and_swap_8(word, 0, 1) == 0) SleepMsec(milliseconds);
  return 1;
}

ZAV_MM_TEXT uint64_t PassThrough(uint64_t value) { return value; }

}  // extern "C"

// Heap start-up and what surrounds the allocators: the run-once start with
// its four semaphores and the housekeeping thread, the real tick, the page
// summary that a signal asks of the tick, the release of a dropped thread's
// heap semaphores, the allocator-fault guard and the two fault injections.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "memory/semaphores/sem_internal.h"
#include "tests/memory/heap_test_util.h"
#include "tests/thread_wait.h"

namespace zav::mm::test {
namespace {

TEST(HeapStart, TheFirstHeapUseMakesFourSemaphoresAndStartsTheThreadOnce) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    EXPECT_EQ(ChunkSem, 0u);
    uint64_t v = 0;
    AllocCh(&v, 10);
    const uint64_t handles[4] = {SHeapSem, AuxHeapSem, ChunkSem, SpareHeapSem};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(SemIsLive(handles[i]), 1);
      for (int j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
    }
    EXPECT_EQ(FakeHeapHost::startCalls.load(), 1);
    uint64_t w = 0;
    AllocCh(&w, 10);
    FreeS(AllocS(5000));
    EXPECT_EQ(FakeHeapHost::startCalls.load(), 1);
    EXPECT_EQ(ChunkSem, handles[2]);
  });
}

std::atomic<int> g_sweeps{0};
void CountSweep() { g_sweeps += 1; }

TEST(HeapStart, TheHousekeepingThreadTicksAndSweepsTheArrayQuarantine) {
  ZAV_HEAP_FRESH([] {
    ArrQuarantineSweepHook = CountSweep;
    uint64_t v = 0;
    AllocCh(&v, 10);
    EXPECT_TRUE(zav_test::Eventually([] { return g_sweeps.load() != 0; }));
    EXPECT_GE(__atomic_load_n(&HeapCount.ticks, __ATOMIC_RELAXED), 1u);
  });
}

TEST(HeapStart, TheTickReleasesDueChunksOnItsOwn) {
  ZAV_HEAP_FRESH([] {
    setenv("ZAV_STR_QUAR_LARGE_MS", "0", 1);
    uint64_t v = 0;
    AllocCh(&v, 20000);
    const uint64_t h = v - 24;
    FreeCh(&v);
    EXPECT_TRUE(zav_test::Eventually([h] { return PgRunAllocated(h) == 0; }));
  });
}

TEST(HeapStart, ATickAfterTheSignalPrintsThePageSummaryOnce) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();  // the ticks below are the only ones
    setenv("ZAV_PGTRACK", "1", 1);
    ASSERT_EQ(PgTrackEnabled(), 1);
    uint64_t v = 0;
    AllocCh(&v, 10);  // the heaps are started
    void* page = PgMemoryAlloc(3);
    EXPECT_EQ(Capture(2, [] { HeapTickOnce(); }), "");  // nothing asked yet
    EXPECT_EQ(Capture(2, [] { raise(SIGUSR2); }), "");   // the handler only sets the flag
    std::string out = Capture(2, [] { HeapTickOnce(); });
    EXPECT_EQ(CountOf(out, "=== PGT DUMP live="), 1u) << out;
    EXPECT_EQ(out.find("=== PGT DUMP live="), 0u) << out;
    EXPECT_NE(out.find("PGT        3 pgs      1 blocks  c1=0x"), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "=== PGT END ===\n"), 1u) << out;
    EXPECT_EQ(out.substr(out.size() - 16), "=== PGT END ===\n");
    EXPECT_EQ(Capture(2, [] { HeapTickOnce(); }), "");  // one summary per signal
    // A second signal asks again.
    raise(SIGUSR2);
    out = Capture(2, [] { HeapTickOnce(); });
    EXPECT_EQ(CountOf(out, "=== PGT DUMP live="), 1u) << out;
    PgMemoryFree(page);
    FreeCh(&v);
  });
}

TEST(HeapStart, ReleaseHeapSemaphoresLetsGoOfOneLevelOfTheHeapsSemaphores) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();  // no tick takes the semaphores meanwhile
    uint64_t v = 0;
    AllocCh(&v, 1);  // the heaps are started
    std::thread dropped([] {
      CeWaitForSemaphore(SHeapSem);
      CeWaitForSemaphore(ChunkSem);
      CeWaitForSemaphore(AuxHeapSem);
      ReleaseHeapSemaphores();
      auto* s = reinterpret_cast<CeSemaphore*>(SHeapSem);
      EXPECT_EQ(s->iSignaled, 0);
      EXPECT_EQ(s->Counter, 1);  // one level let go; the count is left as it was
      EXPECT_EQ(SemOwnedByMe(s), 0);
      EXPECT_EQ(SemOwnedByMe(reinterpret_cast<CeSemaphore*>(AuxHeapSem)), 1);  // not this one
      CeSetSemaphore(AuxHeapSem, 1);
    });
    dropped.join();
    // Another thread can take both again (its set repairs the left count).
    std::string out = CaptureBoth([] {
      std::thread([] {
        uint32_t a = CeWaitForSemaphore(SHeapSem);
        uint32_t b = CeWaitForSemaphore(ChunkSem);
        CeSetSemaphore(ChunkSem, b);
        CeSetSemaphore(SHeapSem, a);
      }).join();
    });
    EXPECT_EQ(CountOf(out, "SetSemaphore imbalance"), 2u) << out;
    FreeCh(&v);
  });
}

__attribute__((noinline)) void OutsideTheAllocator() {}

TEST(AllocatorGuard, AnswersOnlyOnceArmed) {
  ZAV_HEAP_FRESH([] {
    const uint64_t inside = reinterpret_cast<uint64_t>(&FreeS);
    EXPECT_EQ(InAllocatorText(inside), 0);  // before the check
    std::string out = CaptureBoth([] { AllocatorTextCheck(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(HeapCount.textGuard, 1);
    EXPECT_EQ(InAllocatorText(inside), 1);
    EXPECT_EQ(InAllocatorText(reinterpret_cast<uint64_t>(&AllocCh)), 1);
    EXPECT_EQ(InAllocatorText(reinterpret_cast<uint64_t>(&OutsideTheAllocator)), 0);
  });
}

void NoRange(uint64_t* begin, uint64_t* end) {
  *begin = 0;
  *end = 0;
}
void RangeElsewhere(uint64_t* begin, uint64_t* end) {
  *begin = 0x1000;
  *end = 0x2000;
}

TEST(AllocatorGuard, AnUnsoundRangeDisablesTheGuardWithAMessage) {
  for (auto range : {NoRange, RangeElsewhere}) {
    ZAV_HEAP_FRESH([range] {
      HeapHost.code_range = range;
      std::string out = CaptureBoth([] { AllocatorTextCheck(); });
      char expected[160];
      uint64_t b = 0, e = 0;
      range(&b, &e);
      snprintf(expected, sizeof expected,
               "[ALLOC-FAULT] allocator text range check FAILED (begin=%p end=%p) - "
               "allocator-fault guard disabled\n",
               reinterpret_cast<void*>(b), reinterpret_cast<void*>(e));
      EXPECT_EQ(out, expected);
      EXPECT_EQ(HeapCount.textGuard, 0);
      EXPECT_EQ(InAllocatorText(0x1800), 0);
    });
  }
}

// ---------------------------------------------------------------------------
// Fault injection
// ---------------------------------------------------------------------------

std::atomic<int64_t> g_inTry{0};
int64_t FakeRecoveryFrame() { return g_inTry.load(); }

// Exits 42 when the fault lies in the memory manager's code, 43 otherwise.
void ExitByFaultSite(int, siginfo_t*, void* context) {
  _exit(InAllocatorText(platform_uc_pc(context)) == 1 ? 42 : 43);
}

void InstallFaultSiteHandler() {
  struct sigaction action = {};
  action.sa_sigaction = ExitByFaultSite;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
}

TEST(FaultInjection, FreeChFaultsOnceInsideATryBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_FAULT_IN_ALLOC", "1", 1);
        HasRecoveryFrameHook = FakeRecoveryFrame;
        AllocatorTextCheck();
        uint64_t v = 0;
        AllocCh(&v, 5);
        FreeCh(&v);  // outside a try block: nothing
        if (HeapCount.injectFreeCh != 1) _exit(3);
        InstallFaultSiteHandler();
        g_inTry = 1;
        AllocCh(&v, 5);
        FreeCh(&v);
        _exit(4);
      },
      ::testing::ExitedWithCode(42), "\\[FAULT-INJECT\\] FreeCh\n");
}

TEST(FaultInjection, AFiredOrSwitchedOffInjectionDoesNothing) {
  ZAV_HEAP_FRESH([] {
    HasRecoveryFrameHook = FakeRecoveryFrame;
    g_inTry = 1;
    unsetenv("ZAV_FAULT_IN_ALLOC");
    uint64_t v = 0;
    AllocCh(&v, 5);
    FreeCh(&v);
    EXPECT_EQ(HeapCount.injectFreeCh, 0);
    HeapCount.injectFreeCh = 2;  // fired before
    AllocCh(&v, 5);
    FreeCh(&v);
  });
}

TEST(FaultInjection, StrCopyFaultsOnlyOffTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_FAULT_IN_STRCOPY", "1", 1);
        AllocatorTextCheck();
        uint64_t v = 0;
        AllocCh(&v, 5);
        ReallocCh(&v, 50);  // the main thread (its id is the process id) is spared
        if (HeapCount.injectStrCopy != 1) _exit(3);
        InstallFaultSiteHandler();
        std::thread([&] { ReallocCh(&v, 100); }).join();
        _exit(4);
      },
      ::testing::ExitedWithCode(42), "\\[FAULT-INJECT\\] StrCopy\n");
}

TEST(FaultInjection, StrCopyStaysOffForOtherValues) {
  for (const char* value : {"0", "yes", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    ZAV_HEAP_FRESH([value] {
      if (value != nullptr)
        setenv("ZAV_FAULT_IN_STRCOPY", value, 1);
      else
        unsetenv("ZAV_FAULT_IN_STRCOPY");
      uint64_t v = 0;
      AllocCh(&v, 5);
      std::thread([&] { ReallocCh(&v, 100); }).join();
      EXPECT_EQ(HeapCount.injectStrCopy, 0);
      FreeCh(&v);
    });
  }
}

// Threads that grow their texts at once all read the switch before it is
// known: each reads and sets it as the atomic word it is, every text grows
// whole, and the switch ends up read as off.
TEST(FaultInjection, ThreadsGrowingAtOnceReadTheUnreadSwitchAlike) {
  ZAV_HEAP_FRESH([] {
    unsetenv("ZAV_FAULT_IN_STRCOPY");
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        uint64_t v = 0;
        std::memcpy(AllocCh(&v, 5), "abc", 4);
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int size = 50; size <= 3200; size *= 2) ReallocCh(&v, size);
        if (std::strcmp(reinterpret_cast<const char*>(v), "abc") == 0) whole.fetch_add(1);
        FreeCh(&v);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(whole.load(), kThreads);
    EXPECT_EQ(__atomic_load_n(&HeapCount.injectStrCopy, __ATOMIC_RELAXED), 0);
  });
}

TEST(HeapUncalled, GuardCheckSleepingLockAndIdentity) {
  uint64_t v = 0;
  char* text = AllocCh(&v, 10);
  EXPECT_EQ(ChGuardDamaged(text), 0);
  reinterpret_cast<char*>(ChHead(v))[47] = 0;  // total 48
  EXPECT_EQ(ChGuardDamaged(text), 1);
  reinterpret_cast<char*>(ChHead(v))[47] = static_cast<char>(kGuardByte);
  uint64_t page = 0;
  char* big = AllocCh(&page, 5000);  // total 5040
  reinterpret_cast<char*>(ChHead(page))[5039] = 0;
  EXPECT_EQ(ChGuardDamaged(big), 0);  // page-backed chunks pass
  reinterpret_cast<char*>(ChHead(page))[5039] = static_cast<char>(kGuardByte);
  volatile uint64_t word = 0;
  EXPECT_EQ(SleepLockWord(&word, 1), 1);
  EXPECT_EQ(word, 1u);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    __atomic_store_n(&word, 0, __ATOMIC_RELEASE);
  });
  EXPECT_EQ(SleepLockWord(&word, 1), 1);
  opener.join();
  EXPECT_EQ(PassThrough(0xABCDEF), 0xABCDEFu);
  FreeCh(&v);
  FreeCh(&page);
}

}  // namespace
}  // namespace zav::mm::test

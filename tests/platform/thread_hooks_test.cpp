#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/threads/sleep_span.h"

namespace {

std::atomic<int> g_block_calls{0};
uint64_t CountBlock() { return static_cast<uint64_t>(++g_block_calls); }

std::atomic<int> g_exit_calls{0};
uint64_t CountExit() { return static_cast<uint64_t>(++g_exit_calls); }

TEST(Hooks, BlockHookRunsBeforeSleeping) {
  ASSERT_EQ(BeforeBlockHook, nullptr);
  platform_run_block_hook();  // nothing installed: returns at once
  EXPECT_EQ(g_block_calls.load(), 0);
  BeforeBlockHook = CountBlock;
  EXPECT_EQ(platform_run_block_hook(), 1u);
  EXPECT_EQ(platform_usleep(1000), 0);
  EXPECT_EQ(g_block_calls.load(), 2);
  BeforeBlockHook = nullptr;
}

// The split is read from the span asked for, not from a clock: a loaded
// machine may wake a sleeper late by any amount, never early.
TEST(Hooks, UsleepSplitsSecondsAndNanoseconds) {
  struct Split {
    int64_t microseconds;
    time_t seconds;
    long nanoseconds;
  };
  for (const Split& s : {Split{0, 0, 0}, Split{1, 0, 1000}, Split{999999, 0, 999999000},
                         Split{1000000, 1, 0}, Split{1500000, 1, 500000000}, Split{61000001, 61, 1000}}) {
    const timespec ts = zav::platform_detail::SleepSpan(s.microseconds);
    EXPECT_EQ(ts.tv_sec, s.seconds) << s.microseconds;
    EXPECT_EQ(ts.tv_nsec, s.nanoseconds) << s.microseconds;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform_usleep(1500000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(Hooks, ThreadExitHookRunsOnlyForArmedThreads) {
  ThreadExitHook = CountExit;
  g_exit_calls = 0;
  std::atomic<int> go{0};
  std::thread a([&] { while (!go) {} EXPECT_EQ(platform_thread_exit_arm(), 0); });
  std::thread b([&] { while (!go) {} EXPECT_EQ(platform_thread_exit_arm(), 0); });
  std::thread c([] {});
  go = 1;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(g_exit_calls.load(), 2);
  ThreadExitHook = nullptr;
}

TEST(Keys, CreateStoresTheHostKey) {
  uint32_t key = 0xFFFFFFFFu;
  ASSERT_EQ(platform_pthread_key_create(&key, nullptr), 0);
  EXPECT_NE(key, 0xFFFFFFFFu);
  int value = 5;
  EXPECT_EQ(platform_pthread_setspecific(key, &value), 0);
  EXPECT_EQ(platform_pthread_getspecific(key), &value);
}

uint64_t StackProbe(uint64_t a, uint64_t b) {
  volatile char local = 0;
  (void)local;
  // Deep enough to need more than an 8 MB default stack.
  volatile char big[64 << 20];
  big[0] = 1;
  big[sizeof big - 1] = 2;
  return reinterpret_cast<uint64_t>(&local) + (a - b) * 0 + (big[0] + big[sizeof big - 1]) * 0;
}

uint64_t Sum(uint64_t a, uint64_t b) { return a + b; }

TEST(BigStack, RunsOnTheNewStackAndReturnsTheResult) {
  EXPECT_EQ(platform_big_stack_run(Sum, 40, 2), 42u);
  char here;
  uint64_t there = platform_big_stack_run(StackProbe, 1, 1);
  uint64_t distance = there > reinterpret_cast<uint64_t>(&here)
                          ? there - reinterpret_cast<uint64_t>(&here)
                          : reinterpret_cast<uint64_t>(&here) - there;
  EXPECT_GT(distance, 1ull << 26);  // not on the caller's stack
}

TEST(BigStack, MapFailureFallsBackToTheCallersStack) {
  // An impossible size cannot be mapped.
  EXPECT_EQ(platform_big_stack_map(1ull << 62), 0u);
  // With the address space capped below 256 MB of headroom the runner must
  // still run the function, on the caller's stack.
  EXPECT_EXIT(
      {
        long pages = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%ld", &pages) != 1) exit(3);
        fclose(f);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + (64 << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) exit(4);
        exit(platform_big_stack_run(Sum, 40, 2) == 42 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(BigStackDeathTest, GuardPageFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint64_t base = platform_big_stack_map(1 << 20);
  ASSERT_NE(base, 0u);
  reinterpret_cast<volatile char*>(base)[4096] = 1;  // first usable byte
  EXPECT_DEATH(reinterpret_cast<volatile char*>(base)[100] = 1, "");
}


// Detached starts, more at once than the start records kept for them: each
// thread runs its own function on its own argument exactly once, while
// the starts that found no kept record take theirs from the allocator.
std::atomic<int> g_ran[80];
std::atomic<int> g_release{0};
void RunOnce(void* arg) {
  g_ran[reinterpret_cast<uintptr_t>(arg)] += 1;
  while (g_release.load() == 0) std::this_thread::yield();
}

TEST(DetachedStart, EveryThreadRunsItsOwnArgumentOnceWhateverTheNumberStartingAtOnce) {
  constexpr uintptr_t kThreads = 80;
  for (uintptr_t i = 0; i < kThreads; ++i)
    ASSERT_EQ(platform_thread_start_detached(RunOnce, reinterpret_cast<void*>(i), 64 * 1024), 0);
  // Waited for by their marks alone, however slowly a loaded machine runs
  // them; a thread that never runs is caught by the test's time bound.
  auto all_ran = [] {
    for (uintptr_t i = 0; i < kThreads; ++i)
      if (g_ran[i].load() == 0) return false;
    return true;
  };
  while (!all_ran()) std::this_thread::yield();
  g_release = 1;
  for (uintptr_t i = 0; i < kThreads; ++i) EXPECT_EQ(g_ran[i].load(), 1) << "thread " << i;
}

// A start queued on the caller's processor: the thread runs its function
// once with the processors its caller may use (not only the one it was
// queued on), and the caller keeps its own set, whether it may use every
// processor or only some.
std::atomic<int> g_here_ran{0};
cpu_set_t g_here_seen;
void RunHere(void*) {
  CPU_ZERO(&g_here_seen);
  (void)sched_getaffinity(0, sizeof g_here_seen, &g_here_seen);
  g_here_ran.fetch_add(1);
}

TEST(DetachedStart, AThreadQueuedOnTheCallersProcessorMayUseTheCallersProcessors) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  // The whole set, then one of two processors when there are two (the
  // first and the last of the set), so that the thread cannot end up with
  // every processor by chance.
  std::vector<cpu_set_t> sets{original};
  if (CPU_COUNT(&original) >= 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    int first = -1;
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &original) == 0) continue;
      if (first < 0) first = c;
      last = c;
    }
    CPU_SET(first, &two);
    CPU_SET(last, &two);
    sets.push_back(two);
  }
  for (const cpu_set_t& set : sets) {
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    g_here_ran = 0;
    ASSERT_EQ(platform_thread_start_detached_here(RunHere, nullptr, 64 * 1024), 0);
    cpu_set_t caller;
    ASSERT_EQ(sched_getaffinity(0, sizeof caller, &caller), 0);
    EXPECT_TRUE(CPU_EQUAL(&caller, &set)) << "the caller's set changed";
    // Waited for by its state alone: the test's own time bound stands for a
    // thread that never runs.
    while (g_here_ran.load() == 0) std::this_thread::yield();
    ASSERT_EQ(g_here_ran.load(), 1);
    EXPECT_TRUE(CPU_EQUAL(&g_here_seen, &set)) << "the thread has " << CPU_COUNT(&g_here_seen)
                                               << " processors, its caller " << CPU_COUNT(&set);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

// A thread's owned alternate stack is in place while it runs and gone once
// it has ended, whether it returned or left through platform_thread_exit.
TEST(OwnedAltStack, IsInstalledWhileTheThreadRunsAndFreedWhenItEnds) {
  struct Way {
    const char* name;
    bool exits;
  };
  const Way ways[] = {{"returns", false}, {"platform_thread_exit", true}};
  const uint64_t before = platform_sigaltstack_owned_count();
  for (const Way& way : ways) {
    for (int i = 0; i < 8; ++i) {
      int installed = -2, again = -2, againErrno = 0;
      void* base = nullptr;
      uint64_t size = 0;
      int32_t flags = PLATFORM_SS_DISABLE;
      uint64_t held = 0;
      pthread_t t;
      struct Ctx {
        int* installed; int* again; int* againErrno; void** base; uint64_t* size; int32_t* flags; uint64_t* held;
        bool exits;
      } ctx{&installed, &again, &againErrno, &base, &size, &flags, &held, way.exits};
      ASSERT_EQ(pthread_create(&t, nullptr, [](void* p) -> void* {
        auto* c = static_cast<Ctx*>(p);
        *c->installed = platform_sigaltstack_owned(65536);
        *c->again = platform_sigaltstack_owned(65536);
        *c->againErrno = errno;
        (void)platform_sigaltstack_get(c->base, c->size, c->flags);
        *c->held = platform_sigaltstack_owned_count();
        if (c->exits) platform_thread_exit(0);
        return nullptr;
      }, &ctx), 0);
      ASSERT_EQ(pthread_join(t, nullptr), 0);
      EXPECT_EQ(installed, 0) << way.name;
      EXPECT_EQ(again, -1) << way.name;
      EXPECT_EQ(againErrno, EEXIST) << way.name;
      EXPECT_NE(base, nullptr) << way.name;
      EXPECT_EQ(size, 65536u) << way.name;
      EXPECT_EQ(flags & PLATFORM_SS_DISABLE, 0) << way.name;
      EXPECT_EQ(held, before + 1) << way.name;
      ASSERT_EQ(platform_sigaltstack_owned_count(), before) << way.name << ", thread " << i;
    }
  }
}

}  // namespace

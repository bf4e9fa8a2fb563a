/*
 * Checks the platform's mutexes, condition variables, once, semaphores, barriers and thread
 * attributes, both by their results and by the state words they leave behind. Tests of sleeping
 * publish the waiter's thread id, wait until the kernel shows that thread blocked in a futex call,
 * and only then unlock or broadcast, so they do not depend on guessed delays. Deadlines are
 * absolute times built by After from Now on the clock under test. The test for needless host calls
 * runs in a process of its own, because the system-call filter it installs cannot be taken off
 * again.
 */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/thread_wait.h"

namespace {

// The clock number goes to the host's clock_gettime unchanged, so the platform's clock constants
// have to equal the host's.
PlatformTimespec Now(int32_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return {ts.tv_sec, ts.tv_nsec};
}

// Gives the absolute time ms milliseconds from now. The carry into the seconds has to come before
// the remainder is taken: 980000000 ns plus 30 ms is 1010000000, which becomes one more second and
// 10000000 ns. Without it the nanoseconds could reach 1000000000, which the timed calls refuse
// with EINVAL.
PlatformTimespec After(int32_t clock, int64_t ms) {
  PlatformTimespec t = Now(clock);
  t.tv_nsec += ms * 1000000;
  t.tv_sec += t.tv_nsec / 1000000000;
  t.tv_nsec %= 1000000000;
  return t;
}

TEST(Mutex, ContendedLockingEndsFree) {
  PlatformMutex m;
  platform_pthread_mutex_init(&m, nullptr);
  // A plain long on purpose: only the mutex protects it, so two threads inside at once could lose
  // an increment and miss 4 * 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        platform_pthread_mutex_lock(&m);
        ++counter;
        platform_pthread_mutex_unlock(&m);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(m.state, 0u);
  EXPECT_EQ(m.owner, 0u);
}

// A locker that finds the mutex taken marks the state word 2 and sleeps on
// it; the unlock sees the mark, wakes it, and the woken thread takes the
// mutex and leaves it free behind it.
TEST(Mutex, AWaiterSleepsOnTheStateWordUntilTheUnlock) {
  PlatformMutex m;
  platform_pthread_mutex_init(&m, nullptr);
  platform_pthread_mutex_lock(&m);
  // 0 stands for an id not yet published; the waiter stores its own before it tries to lock.
  std::atomic<uint64_t> tid{0};
  std::atomic<bool> inside{false};
  std::thread waiter([&] {
    tid = zav_test::ThisThreadTid();
    platform_pthread_mutex_lock(&m);
    inside = true;
    platform_pthread_mutex_unlock(&m);
  });
  // Naming the address of the state word tells a sleep on this mutex from a sleep on some other
  // futex. The checks that follow hold only once the waiter has really gone to sleep.
  EXPECT_TRUE(zav_test::WaitUntilBlockedIn(tid, SYS_futex, reinterpret_cast<uint64_t>(&m.state)));
  EXPECT_EQ(__atomic_load_n(&m.state, __ATOMIC_ACQUIRE), 2u);
  EXPECT_FALSE(inside.load());
  platform_pthread_mutex_unlock(&m);
  waiter.join();
  EXPECT_TRUE(inside.load());
  EXPECT_EQ(m.state, 0u);
  EXPECT_EQ(m.owner, 0u);
}

TEST(Mutex, RecursiveNeedsAsManyUnlocksAsLocks) {
  PlatformMutexAttr attr;
  platform_pthread_mutexattr_init(&attr);
  ASSERT_EQ(platform_pthread_mutexattr_settype(&attr, PLATFORM_MUTEX_RECURSIVE), 0);
  PlatformMutex m;
  platform_pthread_mutex_init(&m, &attr);
  // Tries the lock from a second thread, since the owner itself would simply re-enter. A
  // successful try is undone on that same thread, so the mutex is left as it was found.
  auto other_try = [&] {
    int r = -1;
    std::thread t([&] {
      r = platform_pthread_mutex_trylock(&m);
      if (r == 0) platform_pthread_mutex_unlock(&m);
    });
    t.join();
    return r;
  };
  for (int i = 0; i < 3; ++i) platform_pthread_mutex_lock(&m);
  EXPECT_EQ(platform_pthread_mutex_trylock(&m), 0);  // re-entered by its owner
  // Three locks and one successful trylock make four holds. These three unlocks leave one, so the
  // mutex is still busy for others until the fourth.
  platform_pthread_mutex_unlock(&m);
  platform_pthread_mutex_unlock(&m);
  platform_pthread_mutex_unlock(&m);
  EXPECT_EQ(other_try(), EBUSY);
  EXPECT_EQ(platform_pthread_mutex_owned(&m), 1);
  platform_pthread_mutex_unlock(&m);
  EXPECT_EQ(other_try(), 0);
  EXPECT_EQ(platform_pthread_mutex_owned(&m), 0);
}

TEST(Mutex, NormalTryLockByOwnerIsBusy) {
  PlatformMutex m;
  platform_pthread_mutex_init(&m, nullptr);
  platform_pthread_mutex_lock(&m);
  EXPECT_EQ(platform_pthread_mutex_trylock(&m), EBUSY);
  platform_pthread_mutex_unlock(&m);
  EXPECT_EQ(platform_pthread_mutex_trylock(&m), 0);
  platform_pthread_mutex_unlock(&m);
}

TEST(Mutex, AttributeTypes) {
  PlatformMutexAttr attr;
  platform_pthread_mutexattr_init(&attr);
  EXPECT_EQ(platform_pthread_mutexattr_settype(&attr, 1), EINVAL);  // Linux's recursive value
  // A refused type leaves the attribute as it was.
  EXPECT_EQ(attr.type, 0);
  EXPECT_EQ(platform_pthread_mutexattr_settype(&attr, 3), EINVAL);
  EXPECT_EQ(platform_pthread_mutexattr_settype(&attr, 2), 0);
  EXPECT_EQ(attr.type, 2);
}

TEST(Mutex, ClockLock) {
  PlatformMutex m;
  platform_pthread_mutex_init(&m, nullptr);
  PlatformTimespec soon = After(PLATFORM_CLOCK_MONOTONIC, 20);
  EXPECT_EQ(platform_pthread_mutex_clocklock(&m, 99, &soon), EINVAL);
  // The mutex is free, so the lock succeeds at once. It stays held by this thread, which forces
  // the two threads below to wait and so to use their deadlines.
  EXPECT_EQ(platform_pthread_mutex_clocklock(&m, PLATFORM_CLOCK_MONOTONIC, &soon), 0);
  int r = -1;
  std::thread t([&] { r = platform_pthread_mutex_clocklock(&m, PLATFORM_CLOCK_MONOTONIC, &soon); });
  t.join();
  EXPECT_EQ(r, ETIMEDOUT);
  // One more than the largest valid nanosecond count, 999999999.
  PlatformTimespec bad = {soon.tv_sec, 1000000000};
  std::thread u([&] { r = platform_pthread_mutex_clocklock(&m, PLATFORM_CLOCK_REALTIME, &bad); });
  u.join();
  EXPECT_EQ(r, EINVAL);
  platform_pthread_mutex_unlock(&m);
}

TEST(Cond, TimedWaitWithPastDeadlineTimesOutAndRelocks) {
  PlatformMutex m;
  PlatformCond c;
  platform_pthread_mutex_init(&m, nullptr);
  platform_pthread_cond_init(&c, nullptr);
  platform_pthread_mutex_lock(&m);
  // Ten years after 1970: long past, and a wait of ten years if it were
  // read as a length, which the suite's time-out would end.
  PlatformTimespec past = {315360000, 0};
  EXPECT_EQ(platform_pthread_cond_timedwait(&c, &m, &past), ETIMEDOUT);
  // A wait that ends in an error still returns with the mutex held, so the caller has to unlock it
  // in every case.
  EXPECT_EQ(platform_pthread_mutex_owned(&m), 1);
  PlatformTimespec bad = {past.tv_sec, 1000000000};
  EXPECT_EQ(platform_pthread_cond_timedwait(&c, &m, &bad), EINVAL);
  EXPECT_EQ(platform_pthread_mutex_owned(&m), 1);
  platform_pthread_mutex_unlock(&m);
}

TEST(Cond, MonotonicClockMeasuresTheDeadline) {
  PlatformCondAttr attr;
  platform_pthread_condattr_init(&attr);
  EXPECT_EQ(platform_pthread_condattr_setclock(&attr, 4), EINVAL);
  ASSERT_EQ(platform_pthread_condattr_setclock(&attr, PLATFORM_CLOCK_MONOTONIC), 0);
  PlatformCond c;
  platform_pthread_cond_init(&c, &attr);
  // Bit 2 of the flags marks the monotonic clock; the condition variable takes it over from the
  // attribute, and choosing the realtime clock clears it again.
  EXPECT_EQ(c.flags & 2u, 2u);
  PlatformMutex m;
  platform_pthread_mutex_init(&m, nullptr);
  platform_pthread_mutex_lock(&m);
  // A monotonic deadline 30 ms ahead: seen on the realtime clock it would
  // lie decades in the past, so a wait of about 30 ms proves the clock.
  auto start = std::chrono::steady_clock::now();
  PlatformTimespec d = After(PLATFORM_CLOCK_MONOTONIC, 30);
  EXPECT_EQ(platform_pthread_cond_timedwait(&c, &m, &d), ETIMEDOUT);
  // Only a lower bound is checked, since a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  platform_pthread_mutex_unlock(&m);
  EXPECT_EQ(platform_pthread_condattr_setclock(&attr, PLATFORM_CLOCK_REALTIME), 0);
  EXPECT_EQ(attr.flags & 2u, 0u);
}

TEST(Cond, SignalWakesATimedWaiter) {
  PlatformMutex m;
  PlatformCond c;
  platform_pthread_mutex_init(&m, nullptr);
  platform_pthread_cond_init(&c, nullptr);
  bool ready = false;
  int result = -1;
  std::atomic<uint64_t> tid{0};
  std::thread waiter([&] {
    platform_pthread_mutex_lock(&m);
    tid = zav_test::ThisThreadTid();
    // Ten minutes ahead, so that the broadcast and not the deadline ends the wait. The loop tests
    // ready again after each return, because a wait may also end without a signal.
    PlatformTimespec d = After(PLATFORM_CLOCK_REALTIME, 600000);
    while (!ready) result = platform_pthread_cond_timedwait(&c, &m, &d);
    platform_pthread_mutex_unlock(&m);
  });
  // The broadcast comes once the waiter sleeps in its wait (the only futex
  // it can sleep on: nobody else takes the mutex until then).
  EXPECT_TRUE(zav_test::WaitUntilBlockedIn(tid, SYS_futex));
  platform_pthread_mutex_lock(&m);
  // Set under the mutex, so the change cannot slip in between the waiter's test of ready and its
  // going to sleep.
  ready = true;
  platform_pthread_cond_broadcast(&c);
  platform_pthread_mutex_unlock(&m);
  waiter.join();
  EXPECT_EQ(result, 0);
}

std::atomic<int> g_once_runs{0};
std::atomic<bool> g_once_finished{false};
void OnceRoutine() {
  g_once_runs++;
  // The pause gives the other threads time to arrive while the routine is still running. The
  // finished flag is set only after it, so a thread let through too early would see false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  g_once_finished = true;
}

TEST(Once, TenThreadsRunTheRoutineOnceAndWaitForIt) {
  PlatformOnce once = 0;
  std::atomic<int> saw_unfinished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      EXPECT_EQ(platform_pthread_once(&once, OnceRoutine), 0);
      if (!g_once_finished) saw_unfinished++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_once_runs.load(), 1);
  EXPECT_EQ(saw_unfinished.load(), 0);
  // The word holds 2 once the routine has completed.
  EXPECT_EQ(once, 2u);
}

// A once that no thread waited for wakes nobody: its end makes no host
// call on its word. In a process of its own, which traps every futex call
// on that word (a direct wake first shows that the trap counts).
volatile sig_atomic_t g_once_word_calls = 0;
// The filter below is built around the address of this word.
PlatformOnce g_quiet_once = 0;
void QuietRoutine() {}

// The child of the test below: exits 0 when the once made no host call
// on its word.
[[noreturn]] void RunQuietOnce() {
  struct sigaction sa = {};
  // A trapped call is not carried out; the kernel raises SIGSYS in its place, and this handler
  // counts it.
  sa.sa_sigaction = [](int, siginfo_t*, void*) { g_once_word_calls = g_once_word_calls + 1; };
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSYS, &sa, nullptr);
  // The filter loads 32 bits at a time, so the address is compared in two halves, the low one at
  // args[0] and the high one four bytes on, as on a little-endian machine. Jumps count from the
  // next instruction, so the misses of 5, 3 and 1 all land on the final ALLOW. TRAP is reached
  // only by a futex call whose first argument is this word.
  const auto at = reinterpret_cast<uint64_t>(&g_quiet_once);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(at), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0]) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(at >> 32), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it has to be
  // set first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fprintf(stderr, "no system-call filter here\n");
    _exit(2);
  }
  platform_futex_wake(&g_quiet_once, 1);
  // Exactly one trap proves that the filter and the handler work; otherwise a later count without
  // change would prove nothing.
  if (g_once_word_calls != 1) _exit(3);
  if (platform_pthread_once(&g_quiet_once, QuietRoutine) != 0 || g_quiet_once != 2) _exit(4);
  // The second call finds the word at 2 and takes the path of a finished once, which must stay
  // quiet as well.
  if (platform_pthread_once(&g_quiet_once, QuietRoutine) != 0) _exit(5);
  // The count still includes the direct wake above, hence the 1 here and the subtraction in the
  // message.
  if (g_once_word_calls != 1) {
    fprintf(stderr, "the once made %d host calls on its word\n", static_cast<int>(g_once_word_calls) - 1);
    _exit(1);
  }
  _exit(0);
}

TEST(Once, ARunThatNoThreadWaitedForMakesNoHostCall) {
  // This style starts the test program afresh for the child instead of only forking it, and the
  // filter stays confined to that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunQuietOnce(), ::testing::ExitedWithCode(0), "");
}

TEST(Semaphore, InitAndPostLimits) {
  PlatformSem s;
  // The largest count is 2147483647. A larger start value is refused with EINVAL, and a post at
  // the limit fails with EOVERFLOW and leaves the value unchanged.
  EXPECT_EQ(platform_sem_init(&s, 0, 0xFFFFFFFFu), -1);
  EXPECT_EQ(*platform_errno_location(), EINVAL);
  ASSERT_EQ(platform_sem_init(&s, 0, 2147483647u), 0);
  EXPECT_EQ(s.flags, 128);
  EXPECT_EQ(platform_sem_post(&s), -1);
  EXPECT_EQ(*platform_errno_location(), EOVERFLOW);
  EXPECT_EQ(s.value, 2147483647u);
  ASSERT_EQ(platform_sem_init(&s, 1, 0), 0);
  EXPECT_EQ(s.flags, 0);
}

TEST(Semaphore, ProducersAndConsumers) {
  PlatformSem s;
  platform_sem_init(&s, 0, 0);
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i)
    consumers.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(platform_sem_wait(&s), 0);
        taken++;
      }
    });
  // 4 consumers taking 500 each match these 2000 posts, so every consumer can finish and the value
  // returns to 0. A lost wake-up would leave the join below hanging.
  for (int k = 0; k < 2000; ++k) platform_sem_post(&s);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(taken.load(), 2000);
  EXPECT_EQ(s.value, 0u);
  EXPECT_EQ(s.waiters, 0u);
}

TEST(Barrier, GenerationsAndOneSerialThread) {
  PlatformBarrier b;
  EXPECT_EQ(platform_pthread_barrier_init(&b, nullptr, 0), EINVAL);
  ASSERT_EQ(platform_pthread_barrier_init(&b, nullptr, 4), 0);
  std::atomic<int> serial{0}, phase{0};
  std::atomic<bool> order_broken{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        phase++;
        // One of the four threads gets -1 in each round, which makes 50 over the whole run. The
        // second wait's result is not counted.
        if (platform_pthread_barrier_wait(&b) == -1) serial++;
        // Past the barrier all four increments of this round must be visible: at least 4 in round
        // 0 and 8 in round 1.
        if (phase.load() < 4 * (round + 1)) order_broken = true;
        // Holds the threads together until each has made its check. Without it a fast thread could
        // add the next round's increment early and hide a missing one.
        platform_pthread_barrier_wait(&b);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(serial.load(), 50);
  EXPECT_FALSE(order_broken.load());
  // Two waits in each of the 50 rounds give 100 generations.
  EXPECT_EQ(b.generation, 100u);
}

TEST(ThreadAttributes, NamesAndPolicies) {
  uint64_t self = platform_pthread_self();
  EXPECT_EQ(platform_pthread_setname_np(self, "fifteen-chars-x"), 0);
  // A name has room for 16 bytes with its NUL, so 15 characters fit and 16 do not.
  EXPECT_EQ(platform_pthread_setname_np(self, "sixteen-chars-xx"), ERANGE);
  std::atomic<uint64_t> other{0};
  // The pause keeps the thread alive while the main thread tries to name it.
  std::thread t([&] { other = platform_pthread_self(); std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  while (other.load() == 0) std::this_thread::yield();
  EXPECT_EQ(platform_pthread_setname_np(other.load(), "other"), ENOTSUP);
  t.join();
  int32_t param[4] = {0, 0, 0, 0};
  // Policy 3 is refused, while policy 0 with zero parameters is accepted.
  EXPECT_EQ(platform_pthread_setschedparam(self, 3, param), EINVAL);
  EXPECT_EQ(platform_pthread_setschedparam(self, 0, param), 0);
  EXPECT_EQ(platform_pthread_equal(self, self), 1);
  EXPECT_EQ(platform_cpu_relax(42), 42u);
}

}  // namespace

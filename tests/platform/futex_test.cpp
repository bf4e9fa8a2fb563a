/*
 * Tests the futex wait and wake calls, the thread id and liveness probes, and the platform_syscall
 * entry that takes raw Linux x86-64 numbers. The direct futex waits return a negated errno,
 * whereas platform_syscall returns -1 and stores errno. Tests that wake a sleeper first wait until
 * the thread is seen blocked on the word, then change the word, then wake.
 */
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/thread_wait.h"

namespace {

int64_t Errno() { return *platform_errno_location(); }

using zav_test::EndedThreadId;
using zav_test::WaitUntilBlockedIn;

TEST(Futex, WaitOnChangedWordReturnsAtOnce) {
  uint32_t word = 5;
  // The word is 5, not 4, so the call returns 0 without sleeping.
  EXPECT_EQ(platform_futex_wait(&word, 4), 0);
  // Only the low 32 bits of the expected value count.
  EXPECT_EQ(platform_futex_wait_ms(&word, 0x100000004ull, -1), 0);
}

TEST(Futex, ZeroMillisecondsIsATimedWaitNotAnUntimedOne) {
  uint32_t word = 0;
  // The word matches the expected value, so only the timeout can end this wait.
  EXPECT_EQ(platform_futex_wait_ms(&word, 0, 0), -ETIMEDOUT);
  EXPECT_EQ(platform_futex_wait_ns(&word, 0, 1000000), -ETIMEDOUT);
}

TEST(Futex, WakeReportsOnlyWhetherSomeoneWasWoken) {
  uint32_t word = 0;
  for (uint64_t count : {0ull, 1ull, 2ull, 2147483647ull}) EXPECT_EQ(platform_futex_wake(&word, count), 0);

  // Count 0 wakes every waiter, as any count other than 1 does: with both
  // asleep on the word, the one wake lets both through.
  std::atomic<int> done{0};
  // Each waiter publishes its thread id here so that the main thread can watch for it to block; 0
  // means not started yet.
  std::atomic<uint64_t> tids[2] = {0, 0};
  auto waiter = [&](int i) {
    tids[i] = zav_test::ThisThreadTid();
    while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0) platform_futex_wait_ms(&word, 0, -1);
    done++;
  };
  std::thread a(waiter, 0), b(waiter, 1);
  const uint64_t address = reinterpret_cast<uint64_t>(&word);
  for (auto& tid : tids) {
    // Both must be asleep before the wake, or it could miss one and prove nothing about count 0.
    EXPECT_TRUE(WaitUntilBlockedIn(tid, SYS_futex, address));
  }
  // The store comes before the wake: a waiter that woke and still read 0 would go back to sleep.
  __atomic_store_n(&word, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(platform_futex_wake(&word, 0), 1);
  // Polling comes before the joins because a join would hang if one waiter were still asleep.
  EXPECT_TRUE(zav_test::Eventually([&] { return done.load() == 2; }));
  platform_futex_wake(&word, 2147483647);  // lets a failing test end
  a.join();
  b.join();
}

TEST(Futex, ThreadIdsAgreeAndDifferBetweenThreads) {
  uint64_t main_tid = platform_thread_tid();
  EXPECT_EQ(main_tid, static_cast<uint64_t>(gettid()));
  // The narrowing to 32 bits drops any sign extension or upper bits before the comparison.
  EXPECT_EQ(static_cast<uint64_t>(static_cast<uint32_t>(platform_gettid())), main_tid);
  uint64_t other = 0;
  std::thread t([&] { other = platform_thread_tid(); });
  t.join();
  EXPECT_NE(other, main_tid);
  EXPECT_NE(other, 0u);
}

TEST(Futex, ThreadAliveProbe) {
  EXPECT_EQ(platform_thread_alive(platform_thread_tid()), 1);
  EXPECT_EQ(platform_thread_alive(0), -1);
  EXPECT_EQ(platform_thread_alive(EndedThreadId()), 0);
}

TEST(Syscall, RetConvention) {
  // Only -4095 to -1 count as errors, so -4096 passes through unchanged, while -4095 becomes -1
  // with errno 4095.
  EXPECT_EQ(platform_syscall_ret(-4096), -4096);
  EXPECT_EQ(platform_syscall_ret(-1), -1);
  EXPECT_EQ(Errno(), 1);
  EXPECT_EQ(platform_syscall_ret(-4095), -1);
  EXPECT_EQ(Errno(), 4095);
  EXPECT_EQ(platform_syscall_ret(7), 7);
}

TEST(Syscall, Gettid) {
  // 186 is gettid on x86-64 Linux.
  EXPECT_EQ(platform_syscall(186), static_cast<int64_t>(platform_thread_tid()));
}

TEST(Syscall, FutexOperationsIgnoreFlagBits) {
  uint32_t word = 3;
  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG on a word that moved on: 0 at once.
  EXPECT_EQ(platform_syscall(202, &word, 128, 2, nullptr), 0);
  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG: 1 or 0, never a count.
  EXPECT_EQ(platform_syscall(202, &word, 129, 10), 0);
  // FUTEX_WAIT | FUTEX_CLOCK_REALTIME with a timeout.
  PlatformTimespec ts = {0, 2000000};
  // The word still equals 3, so the call sleeps until the 2 ms timeout expires.
  EXPECT_EQ(platform_syscall(202, &word, 256, 3, &ts), -1);
  EXPECT_EQ(Errno(), ETIMEDOUT);
}

TEST(Syscall, FutexWakeReturnsOneWhenSomeoneSleeps) {
  uint32_t word = 0;
  std::atomic<uint64_t> tid{0};
  std::thread t([&] {
    tid = zav_test::ThisThreadTid();
    while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0) platform_syscall(202, &word, 0, 0, nullptr);
  });
  EXPECT_TRUE(WaitUntilBlockedIn(tid, SYS_futex, reinterpret_cast<uint64_t>(&word)));
  __atomic_store_n(&word, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(platform_syscall(202, &word, 1, 1), 1);
  t.join();
}

TEST(Syscall, RefusedNumbersAndOperations) {
  uint32_t word = 0;
  struct Case { int64_t number; int64_t a1, a2, a3; int expected_errno; };
  // The last two rows each differ in one argument from the accepted tgkill probe: signal 9 instead
  // of 0, and a process id other than this one.
  const Case cases[] = {
      {202, reinterpret_cast<int64_t>(&word), 9, 0, ENOSYS},   // futex op 9
      {202, reinterpret_cast<int64_t>(&word), 137, 0, ENOSYS}, // op 9 | private
      {436, 0, 0, 0, ENOSYS},                                  // close_range
      {39, 0, 0, 0, ENOSYS},                                   // getpid
      {234, getpid(), static_cast<int64_t>(platform_thread_tid()), 9, ENOSYS},  // a real signal
      {234, getpid() + 1, static_cast<int64_t>(platform_thread_tid()), 0, ENOSYS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_syscall(c.number, c.a1, c.a2, c.a3, 0), -1) << c.number;
    EXPECT_EQ(Errno(), c.expected_errno) << c.number;
  }
}

TEST(Syscall, TgkillIsALivenessProbe) {
  EXPECT_EQ(platform_syscall(234, getpid(), platform_thread_tid(), 0), 0);
  // The process id is right but the thread has ended, so the probe reports ESRCH.
  EXPECT_EQ(platform_syscall(234, getpid(), EndedThreadId(), 0), -1);
  EXPECT_EQ(Errno(), ESRCH);
}

}  // namespace

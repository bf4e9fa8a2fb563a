// Address stripe locks: the stripe of an address, pairs in ascending
// order, recursion, the thread's record of held stripes (with a ninth held
// stripe released after a fault like the first eight), exclusion between
// threads and freedom from deadlock for pairs taken in opposite roles, and
// the bias of a stripe towards the one thread that takes it: held without
// the lock word, released after a fault, taken over by a second thread only
// once the first lets go, and dropped in the child of a fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/exec/value_test_util.h"
#include "tests/thread_wait.h"

using namespace zav;
using namespace value_test;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
// Addresses far apart in stripe terms: stripe k of a made-up base.
constexpr uint64_t kBase = 0x7f0000000000;
uint64_t AddrOfStripe(uint32_t k) { return kBase + 16 * uint64_t{k}; }

bool Held(uint32_t stripe) { return exec::AddrStripeStateOf(stripe).lock != 0; }
bool Biased(uint32_t stripe) { return exec::AddrStripeStateOf(stripe).biased; }

// kRounds times, adds one to *counter under the pair (x, y), by a read and
// a write that another thread inside the pair at the same time would undo.
constexpr int kRounds = 20000;
void CountUnderPair(uint64_t x, uint64_t y, uint64_t* counter) {
  for (int i = 0; i < kRounds; ++i) {
    uint32_t first = 0;
    uint32_t second = 0;
    AddrStripeLockPair(x, y, &first, &second);
    const uint64_t seen = *counter;
    *counter = seen + 1;
    AddrStripeUnlockPair(first, second);
  }
}
uint32_t Depth(uint32_t stripe) { return exec::AddrStripeStateOf(stripe).depth; }

class StripeLocksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    AddrStripeReleaseAll();
    EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 0);
  }
};

TEST_F(StripeLocksTest, TheStripeOfAnAddress) {
  EXPECT_EQ(AddrStripeIndex(0), 0u);
  EXPECT_EQ(AddrStripeIndex(0x10), 1u);
  EXPECT_EQ(AddrStripeIndex(0x1F), 1u);
  EXPECT_EQ(AddrStripeIndex(0x1FFF0), 0x1FFFu);
  EXPECT_EQ(AddrStripeIndex(0x20000), 0u);
  EXPECT_EQ(AddrStripeIndex(kBase + 0x12340), AddrStripeIndex(kBase + 0x12340 + 0x20000));
  EXPECT_EQ(AddrStripeIndex(kBase + 0x100) + 1, AddrStripeIndex(kBase + 0x110));
}

TEST_F(StripeLocksTest, APairOfOneSlotTakesOneStripe) {
  const uint64_t a = AddrOfStripe(100);
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(a, a, &first, &second);
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(second, kNone);
  EXPECT_EQ(Depth(100), 1u);
  EXPECT_EQ(exec::AddrStripeStateOf(100).owner, platform_pthread_self());
  AddrStripeUnlockPair(first, second);
  EXPECT_FALSE(Held(100));
  EXPECT_EQ(exec::AddrStripeStateOf(100).owner, 0u);

  // 0x20000 bytes apart: the same stripe, taken once.
  AddrStripeLockPair(a, a + 0x20000, &first, &second);
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(second, kNone);
  EXPECT_EQ(Depth(100), 1u);
  AddrStripeUnlockPair(first, second);
  EXPECT_FALSE(Held(100));
}

TEST_F(StripeLocksTest, PairsAreTakenInAscendingOrder) {
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(AddrOfStripe(900), AddrOfStripe(200), &first, &second);
  EXPECT_EQ(first, 200u);
  EXPECT_EQ(second, 900u);
  const ExecTableBlock* g = ExecThreadGlobals();
  ASSERT_EQ(g->HeldStripeCount, 2);
  EXPECT_EQ(g->HeldStripes[0], 200u);
  EXPECT_EQ(g->HeldStripes[1], 900u);
  AddrStripeUnlockPair(first, second);
  EXPECT_FALSE(Held(200));
  EXPECT_FALSE(Held(900));
  EXPECT_EQ(g->HeldStripeCount, 0);
}

TEST_F(StripeLocksTest, AHeldStripeIsTakenAgainByItsOwner) {
  AddrStripeLock(300);
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(AddrOfStripe(300), AddrOfStripe(301), &first, &second);
  EXPECT_EQ(Depth(300), 2u);
  EXPECT_EQ(Depth(301), 1u);
  EXPECT_EQ(ExecThreadGlobals()->HeldStripeCount, 2) << "a level is no new entry";
  AddrStripeUnlockPair(first, second);
  EXPECT_TRUE(Held(300));
  EXPECT_EQ(Depth(300), 1u);
  EXPECT_FALSE(Held(301));
  AddrStripeUnlock(300);
  EXPECT_FALSE(Held(300));
}

TEST_F(StripeLocksTest, ANinthStripeIsNotRecordedButReleasedAfterAFault) {
  for (uint32_t k = 0; k < 9; ++k) AddrStripeLock(1000 + k);
  const ExecTableBlock* g = ExecThreadGlobals();
  EXPECT_EQ(g->HeldStripeCount, 8);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(g->HeldStripes[k], 1000 + k);
  EXPECT_EQ(exec::AddrStripeUnrecorded(), 1u);
  AddrStripeLock(1003);  // a deeper level of a recorded one
  EXPECT_EQ(AddrStripeReleaseAll(), 9u);
  for (uint32_t k = 0; k < 9; ++k) {
    EXPECT_FALSE(Held(1000 + k)) << k;
    EXPECT_EQ(Depth(1000 + k), 0u) << k;
  }
  EXPECT_EQ(g->HeldStripeCount, 0);
  EXPECT_EQ(exec::AddrStripeUnrecorded(), 0u);
  // Another thread can take them now (only tried when free, so that a
  // failure cannot hang the test).
  bool taken = false;
  if (!Held(1008))
    std::thread([&] {
      AddrStripeLock(1008);
      taken = Held(1008);
      AddrStripeUnlock(1008);
    }).join();
  EXPECT_TRUE(taken);
}

TEST_F(StripeLocksTest, UnlockingTheUnrecordedStripeKeepsTheCount) {
  for (uint32_t k = 0; k < 10; ++k) AddrStripeLock(2000 + k);
  EXPECT_EQ(exec::AddrStripeUnrecorded(), 2u);
  AddrStripeUnlock(2009);
  EXPECT_EQ(exec::AddrStripeUnrecorded(), 1u);
  AddrStripeUnlock(2002);  // a recorded one: its place goes to the last entry
  const ExecTableBlock* g = ExecThreadGlobals();
  EXPECT_EQ(g->HeldStripeCount, 7);
  EXPECT_EQ(g->HeldStripes[2], 2007u);
  EXPECT_EQ(AddrStripeReleaseAll(), 8u);
  EXPECT_FALSE(Held(2008));
}

TEST_F(StripeLocksTest, AnotherThreadsStripeIsNotReleased) {
  std::atomic<int> phase{0};
  std::thread holder([&] {
    AddrStripeLock(3000);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    AddrStripeUnlock(3000);
  });
  while (phase.load() != 1) std::this_thread::yield();
  AddrStripeUnlock(3000);
  EXPECT_EQ(AddrStripeReleaseAll(), 0u);
  EXPECT_TRUE(Held(3000));
  phase = 2;
  holder.join();
  EXPECT_FALSE(Held(3000));
}

TEST_F(StripeLocksTest, PairsInOppositeRolesNeitherDeadlockNorOverlap) {
  const uint64_t a = AddrOfStripe(4000);
  const uint64_t b = AddrOfStripe(4500);
  uint64_t counter = 0;  // changed only under the pair
  std::thread t1(CountUnderPair, a, b, &counter);
  std::thread t2(CountUnderPair, b, a, &counter);
  std::thread t3(CountUnderPair, a, b, &counter);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(counter, 3u * kRounds);
  EXPECT_FALSE(Held(4000));
  EXPECT_FALSE(Held(4500));
}

// A stripe that one thread took is biased to it; a second thread that wants
// it while the first holds it ends the bias and then waits for the release:
// it never enters while the first still holds the stripe.
TEST_F(StripeLocksTest, ASecondThreadTakesABiasedStripeOnlyAfterItsRelease) {
  constexpr uint32_t kStripe = 5000;
  AddrStripeLock(kStripe);
  AddrStripeUnlock(kStripe);
  ASSERT_TRUE(Biased(kStripe)) << "the first thread to take a stripe owns its bias";
  AddrStripeLock(kStripe);  // without the lock word now
  EXPECT_TRUE(Held(kStripe));
  EXPECT_EQ(exec::AddrStripeStateOf(kStripe).owner, platform_pthread_self());
  std::atomic<int> released{0};
  std::atomic<int> seen{-1};
  std::thread taker([&] {
    AddrStripeLock(kStripe);
    seen = released.load();
    AddrStripeUnlock(kStripe);
  });
  // The taker ends the bias before it waits for the holder.
  ASSERT_TRUE(zav_test::Eventually([&] { return !Biased(kStripe); }));
  released = 1;
  AddrStripeUnlock(kStripe);
  taker.join();
  EXPECT_EQ(seen.load(), 1) << "the taker entered while the stripe was held";
  EXPECT_FALSE(Held(kStripe));
  EXPECT_FALSE(Biased(kStripe)) << "an ended bias does not come back";
  // Shared from now on: taken and released through the lock word.
  AddrStripeLock(kStripe);
  EXPECT_TRUE(Held(kStripe));
  AddrStripeUnlock(kStripe);
  EXPECT_FALSE(Held(kStripe));
}

TEST_F(StripeLocksTest, AStripeHeldThroughItsBiasIsReleasedAfterAFault) {
  constexpr uint32_t kStripe = 5100;
  AddrStripeLock(kStripe);
  AddrStripeUnlock(kStripe);
  ASSERT_TRUE(Biased(kStripe));
  AddrStripeLock(kStripe);
  AddrStripeLock(kStripe);  // two levels deep
  EXPECT_EQ(AddrStripeReleaseAll(), 1u);
  EXPECT_FALSE(Held(kStripe));
  EXPECT_EQ(Depth(kStripe), 0u);
  bool taken = false;
  std::thread([&] {
    AddrStripeLock(kStripe);
    taken = Held(kStripe) && exec::AddrStripeStateOf(kStripe).owner == platform_pthread_self();
    AddrStripeUnlock(kStripe);
  }).join();
  EXPECT_TRUE(taken);
}

// Many rounds on one pair, by a thread whose stripes are biased to it and
// by others that end the bias: every round changes the counter alone.
TEST_F(StripeLocksTest, ABiasedPairExcludesTheThreadsThatEndItsBias) {
  const uint64_t a = AddrOfStripe(5200);
  const uint64_t b = AddrOfStripe(5201);
  uint32_t first = 0;
  uint32_t second = 0;
  AddrStripeLockPair(a, b, &first, &second);
  AddrStripeUnlockPair(first, second);
  ASSERT_TRUE(Biased(5200));
  uint64_t counter = 0;
  std::thread other(CountUnderPair, b, a, &counter);
  CountUnderPair(a, b, &counter);
  other.join();
  EXPECT_EQ(counter, 2u * kRounds);
  EXPECT_FALSE(Held(5200));
  EXPECT_FALSE(Held(5201));
}

// In the child of a fork only the forking thread runs: a stripe that a
// thread of the parent held through its bias stays held, one that it held
// no longer can be taken, and the forking thread's own hold is released as
// usual.
TEST_F(StripeLocksTest, TheChildOfAForkKeepsTheHoldsOfGoneThreadsAndTakesTheirFreeStripes) {
  constexpr uint32_t kHeldThere = 5300;
  constexpr uint32_t kFreeThere = 5301;
  constexpr uint32_t kHeldHere = 5302;
  AddrStripeLock(kHeldHere);
  AddrStripeUnlock(kHeldHere);
  AddrStripeLock(kHeldHere);
  std::atomic<int> phase{0};
  std::thread holder([&] {
    AddrStripeLock(kFreeThere);
    AddrStripeUnlock(kFreeThere);
    AddrStripeLock(kHeldThere);
    AddrStripeUnlock(kHeldThere);
    AddrStripeLock(kHeldThere);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    AddrStripeUnlock(kHeldThere);
  });
  ASSERT_TRUE(zav_test::Eventually([&] { return phase.load() == 1; }));
  ASSERT_TRUE(Biased(kFreeThere));
  const pid_t child = fork();
  if (child == 0) {
    bool ok = Held(kHeldThere) && !Biased(kHeldThere) && !Biased(kFreeThere);
    AddrStripeLock(kFreeThere);  // would wait for ever on the gone thread's bias
    ok = ok && Held(kFreeThere) && exec::AddrStripeStateOf(kFreeThere).owner == platform_pthread_self();
    AddrStripeUnlock(kFreeThere);
    AddrStripeUnlock(kHeldHere);
    ok = ok && !Held(kFreeThere) && !Held(kHeldHere);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  phase = 2;
  holder.join();
  AddrStripeUnlock(kHeldHere);
  EXPECT_FALSE(Held(kHeldHere));
  EXPECT_FALSE(Held(kHeldThere));
}

}  // namespace

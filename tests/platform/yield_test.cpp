#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

// A spin lock built on the yield hands its word over between two threads:
// each side waits for its turn by yielding, never by sleeping.
TEST(SchedYield, ReturnsZeroAndLetsASpinningPeerRun) {
  EXPECT_EQ(platform_sched_yield(), 0);
  std::atomic<int> turn{0};
  std::thread peer([&] {
    for (int i = 0; i < 100; ++i) {
      while (turn.load() != 1) platform_sched_yield();
      turn.store(0);
    }
  });
  for (int i = 0; i < 100; ++i) {
    turn.store(1);
    while (turn.load() != 0) platform_sched_yield();
  }
  peer.join();
  EXPECT_EQ(turn.load(), 0);
}

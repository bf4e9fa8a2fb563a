// The script locks on words the tests own: every lock built-in refuses a
// word in the first page and the shared element of failed array reads
// without writing to it; futex_unlock leaves a free word from each of its
// states; the release after a fault frees exactly the listed words that
// still hold the thread's id, at most 32 of them; contended sections see
// the writes of the holder before them.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec/exec.h"
#include "exec/library_builtins.h"

namespace zav {
namespace {

// The argument array of a two-argument lock call.
struct LockCall {
  uint64_t* args[2];
  uint64_t pause = 0;
  uint64_t result[64] = {};  // a record as compiled code passes it, words 33 and 53 included
  LockCall(void* word, uint64_t p) : pause(p) {
    args[0] = static_cast<uint64_t*>(word);
    args[1] = &pause;
  }
};

// A fresh thread, so that the thread's list of held words starts empty.
template <class F>
void OnNewThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(ScriptLocks, NoWordIsRefusedByEveryLockAndStaysUnwritten) {
  const Variant before = StaticEmptyCell;
  auto* const lowWord = reinterpret_cast<uint64_t*>(uintptr_t{16});
  for (void* word : {static_cast<void*>(lowWord), static_cast<void*>(&StaticEmptyCell)}) {
    LockCall spin(word, 0);
    Bi_spin_lock(spin.args, 2, spin.result);
    LockCall futex(word, 5);
    futex.result[kBuiltinScalar] = 7;
    Bi_futex_lock(futex.args, 2, futex.result);
    EXPECT_EQ(futex.result[kBuiltinScalar], 0u);
    Bi_futex_unlock(futex.args, 1, nullptr);
    Bi_spin_unlock(futex.args, 1, nullptr);
    // spin_lockb takes the variable that holds the byte's address.
    uint64_t byteAddress = reinterpret_cast<uint64_t>(word);
    LockCall byte(&byteAddress, 0);
    Bi_spin_lockb(byte.args, 2, byte.result);
  }
  EXPECT_EQ(StaticEmptyCell.type, before.type);
  EXPECT_EQ(StaticEmptyCell.value, before.value);
  EXPECT_EQ(ReleaseHeldSpinLocks(), 0u) << "a refused word is not listed";
}

TEST(ScriptLocks, FutexUnlockLeavesAFreeWordFromEveryState) {
  for (uint64_t state : {0u, 1u, 2u}) {
    uint64_t word = state;
    LockCall call(&word, 0);
    Bi_futex_unlock(call.args, 1, nullptr);
    EXPECT_EQ(word, 0u) << "from " << state;
  }
}

TEST(ScriptLocks, AHeldFutexTimesOutAndMarksItsWaiter) {
  uint64_t word = 0;
  LockCall first(&word, 1000);
  Bi_futex_lock(first.args, 2, first.result);
  EXPECT_EQ(first.result[kBuiltinScalar], 1u);
  EXPECT_EQ(word, 1u);
  LockCall second(&word, 0);  // 0 waits at most 1 ms
  Bi_futex_lock(second.args, 2, second.result);
  EXPECT_EQ(second.result[kBuiltinScalar], 0u);
  EXPECT_EQ(word, 2u);
}

// Threads that take one word by futex_lock and futex_unlock, or by
// spin_lock and spin_unlock, each find in their section what the last
// holder wrote: two plain counters that every section raises together are
// equal at each take, and no raise is lost. The give-backs store the free
// word with release and the takes swap it with acquire; a plain store there
// would let a processor that orders stores weakly show a section stale data.
TEST(ScriptLocks, SectionsOfContendedLocksSeeTheLastHoldersWrites) {
  constexpr int kThreads = 4;
  constexpr uint64_t kRounds = 4000;
  for (const bool futex : {true, false}) {
    uint64_t word = 0;
    uint64_t first = 0, second = 0, torn = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // A wait bound no run comes near: a take that ran out would count.
        LockCall call(&word, futex ? 600000 : 0);
        for (uint64_t i = 0; i < kRounds; ++i) {
          if (futex) {
            Bi_futex_lock(call.args, 2, call.result);
            if (call.result[kBuiltinScalar] != 1) {
              __atomic_add_fetch(&refused, 1, __ATOMIC_RELAXED);
              continue;
            }
          } else {
            Bi_spin_lock(call.args, 2, call.result);
          }
          if (first != second) torn += 1;
          first += 1;
          second += 1;
          if (futex)
            Bi_futex_unlock(call.args, 1, nullptr);
          else
            Bi_spin_unlock(call.args, 1, nullptr);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 0u) << (futex ? "futex" : "spin");
    EXPECT_EQ(torn, 0u) << (futex ? "futex" : "spin");
    EXPECT_EQ(first, kThreads * kRounds) << (futex ? "futex" : "spin");
    EXPECT_EQ(second, kThreads * kRounds) << (futex ? "futex" : "spin");
    EXPECT_EQ(word, 0u) << (futex ? "futex" : "spin");
  }
}

TEST(ScriptLocks, TheFaultReleaseFreesTheFirst32WordsStillHeld) {
  OnNewThread([] {
    std::vector<uint64_t> words(33, 0);
    for (uint64_t& w : words) {
      LockCall call(&w, 0);
      Bi_spin_lock(call.args, 2, call.result);
    }
    const uint64_t id = words[0];
    EXPECT_GT(id, 1u) << "an owner id is never 0 or 1";
    // One listed word freed by its holder, one taken over by another id:
    // the release leaves both as they are.
    LockCall freed(&words[3], 0);
    Bi_spin_unlock(freed.args, 1, nullptr);
    words[4] = id + 1;
    EXPECT_EQ(ReleaseHeldSpinLocks(), 30u);
    for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(words[i], i == 4 ? id + 1 : 0u) << i;
    EXPECT_EQ(words[32], id) << "the 33rd word was never listed";
    EXPECT_EQ(ReleaseHeldSpinLocks(), 0u) << "the list is empty after a release";
  });
}

TEST(ScriptLocks, TheHolderTakesItsWordAgainAndOneUnlockFreesIt) {
  OnNewThread([] {
    uint64_t word = 0;
    LockCall call(&word, 0);
    Bi_spin_lock(call.args, 2, call.result);
    const uint64_t id = word;
    Bi_spin_lock(call.args, 2, call.result);  // returns at once, with its report
    EXPECT_EQ(word, id);
    Bi_spin_unlock(call.args, 1, nullptr);
    EXPECT_EQ(word, 0u);
  });
}

}  // namespace
}  // namespace zav

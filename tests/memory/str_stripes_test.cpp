// String lock stripes: lockable addresses, the hash, nesting, the held list
// and its overflow, release at thread exit, the owner test with every way a
// status file can fail, the take-over from an ended owner and the long-wait
// reports (on a clock the tests move), wait-free, leftovers and fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "memory/strings/str_stripes_fast.h"
#include "tests/memory/heap_test_util.h"
#include "tests/thread_wait.h"

namespace zav::mm::test {
namespace {

uint64_t Word(uint64_t a) { return *StrLockStripe(a); }

// True once the long-wait counter reaches n.
bool LongWaitsReach(uint64_t n) {
  return zav_test::Eventually(
      [n] { return __atomic_load_n(&StripeReg.longWaits, __ATOMIC_SEQ_CST) >= n; });
}
uint64_t Me() { return StrLockThreadId(); }

using zav_test::EndedThreadId;

TEST(StrStripes, AddressesThatAreNotLockableTouchNothing) {
  std::vector<uint64_t> before(kStripes);
  for (uint64_t i = 0; i < kStripes; ++i) before[i] = StripeTable[i].owner;
  for (uint64_t a : {uint64_t{0}, ~uint64_t{0}, uint64_t{0x10001}, uint64_t{0x10004},
                     uint64_t{0x8000}, uint64_t{0xFFF8}}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(StrLockableAddress(a), 0);
    EXPECT_EQ(StrStripeLock(a), 0);
    EXPECT_EQ(StrStripeUnlock(a), 0);
    EXPECT_EQ(StrStripeTryLock(a), 0);
    EXPECT_EQ(StrStripeWaitFree(a), 0);
  }
  for (uint64_t i = 0; i < kStripes; ++i) ASSERT_EQ(StripeTable[i].owner, before[i]);
  EXPECT_EQ(StrLockableAddress(0x10000), 1);
}

TEST(StrStripes, OneSixteenByteBlockSharesAStripe) {
  for (uint64_t a = 0x7f0000010000; a < 0x7f0000010000 + 64 * 16; a += 16)
    EXPECT_EQ(StrLockStripe(a), StrLockStripe(a + 8));
  // The hash: (a >> 4) folded by 9 and 18 bits, 11 bits kept.
  const uint64_t a = 0x123456789A0;
  uint64_t h = a >> 4;
  h ^= h >> 9;
  h ^= h >> 18;
  EXPECT_EQ(StrLockStripe(a), &StripeTable[h & 0x7FF].owner);
}

TEST(StrStripes, NestingCountsTheDepthAndTheHeldListHoldsOneEntry) {
  uint64_t text = 0x55550000;
  StrLockThreadState& t = StrLockThread();
  const uint64_t held = t.heldCount;
  EXPECT_EQ(StrStripeLock(text), 1);
  EXPECT_EQ(Word(text), Me() << 16 | 1);
  EXPECT_EQ(StrStripeLock(text + 8), 1);  // same stripe: one level deeper
  EXPECT_EQ(Word(text), Me() << 16 | 2);
  EXPECT_EQ(t.heldCount, held + 1);
  EXPECT_EQ(StrStripeUnlock(text), 0);
  EXPECT_EQ(Word(text), Me() << 16 | 1);
  EXPECT_EQ(t.heldCount, held + 1);
  EXPECT_EQ(StrStripeUnlock(text), 0);
  EXPECT_EQ(Word(text), 0u);
  EXPECT_EQ(t.heldCount, held);
  EXPECT_EQ(StrStripeUnlock(text), 0);  // not held: no change
  EXPECT_EQ(Word(text), 0u);
}

TEST(StrStripes, AnUnlockByAnotherThreadChangesNothing) {
  uint64_t text = 0x66660000;
  ASSERT_EQ(StrStripeLock(text), 1);
  const uint64_t w = Word(text);
  std::thread([&] { EXPECT_EQ(StrStripeUnlock(text), 0); }).join();
  EXPECT_EQ(Word(text), w);
  std::thread([&] { EXPECT_EQ(StrStripeTryLock(text), 0); }).join();
  StrStripeUnlock(text);
}

// 65 addresses on 65 different stripes.
std::vector<uint64_t> DistinctStripes(uint64_t base, size_t n) {
  std::vector<uint64_t> out;
  std::set<volatile uint64_t*> seen;
  for (uint64_t a = base; out.size() < n; a += 16)
    if (seen.insert(StrLockStripe(a)).second) out.push_back(a);
  return out;
}

// Releases in any order, on a thread that starts unregistered: an unlock
// before its first lock changes nothing, one that is not of the newest
// entry takes that entry off the list and leaves the others, and every
// release clears the fast word of a biased hold.
TEST(StrStripes, ReleasesInAnyOrderKeepTheHeldListWhole) {
  std::thread([] {
    const std::vector<uint64_t> a = DistinctStripes(0x77770000, 3);
    StrLockThreadState& t = StrLockThread();
    EXPECT_EQ(t.cachedId, 0u);
    EXPECT_EQ(StrStripeUnlock(a[0]), 0);
    EXPECT_EQ(Word(a[0]), 0u);
    for (int round = 0; round < 2; ++round) {  // the second takes them through their biases
      SCOPED_TRACE(round);
      for (uint64_t x : a) ASSERT_EQ(StrStripeLock(x), 1);
      ASSERT_EQ(t.heldCount, 3u);
      for (uint64_t x : a) EXPECT_EQ(Word(x), Me() << 16 | 1);
      StrStripeUnlock(a[0]);  // the oldest
      EXPECT_EQ(Word(a[0]), 0u);
      EXPECT_EQ(t.heldCount, 2u);
      EXPECT_EQ(Word(a[1]), Me() << 16 | 1);
      StrStripeUnlock(a[2]);
      StrStripeUnlock(a[1]);
      EXPECT_EQ(t.heldCount, 0u);
      for (uint64_t x : a) {
        EXPECT_EQ(Word(x), 0u);
        EXPECT_EQ(reinterpret_cast<volatile StripeSlot*>(StrLockStripe(x))->fast, 0u);
      }
    }
    // Each stripe is still the thread's own: another thread takes and
    // releases it.
    std::thread([&] {
      EXPECT_EQ(StrStripeLock(a[1]), 1);
      EXPECT_EQ(StrStripeUnlock(a[1]), 0);
      EXPECT_EQ(Word(a[1]), 0u);
    }).join();
  }).join();
}

TEST(StrStripes, AFullHeldListSetsTheOverflowFlag) {
  std::thread([] {
    std::vector<uint64_t> a = DistinctStripes(0x40000000, 65);
    for (uint64_t x : a) ASSERT_EQ(StrStripeLock(x), 1);
    StrLockThreadState& t = StrLockThread();
    EXPECT_EQ(t.overflow, 1u);
    EXPECT_EQ(t.heldCount, 64u);
    for (uint64_t x : a) StrStripeUnlock(x);
    for (uint64_t x : a) EXPECT_EQ(Word(x), 0u);
    for (uint64_t x : a) StrStripeLock(x);
    StrStripeReleaseAll();
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(Word(a[i]), 0u);
    EXPECT_EQ(Word(a[64]), Me() << 16 | 1);  // not listed: still held
    StrStripeUnlock(a[64]);
    EXPECT_EQ(Word(a[64]), 0u);
  }).join();
}

TEST(StrStripes, AThreadThatEndsReleasesWhatItHolds) {
  std::vector<uint64_t> a = DistinctStripes(0x50000000, 3);
  std::thread([&] {
    for (uint64_t x : a) StrStripeLock(x);
    StrStripeLock(a[0]);  // nested
    EXPECT_EQ(Word(a[0]) & 0xFFFF, 2u);
  }).join();
  for (uint64_t x : a) EXPECT_EQ(Word(x), 0u);
  EXPECT_EQ(ThreadExitHook, &StrStripeReleaseAll);
}

// Threads that take their first stripes at once register together: each
// reads and sets the exit hook as the atomic word it is, and every one of
// them gives back at its end what it still holds.
TEST(StrStripes, ThreadsRegisteringAtOnceAllReleaseAtTheirEnd) {
  constexpr int kThreads = 8;
  std::vector<uint64_t> a = DistinctStripes(0x58000000, kThreads);
  ThreadExitHook = nullptr;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      StrStripeLock(a[t]);
    });
  for (auto& t : threads) t.join();
  for (uint64_t x : a) EXPECT_EQ(Word(x), 0u);
  EXPECT_EQ(__atomic_load_n(&ThreadExitHook, __ATOMIC_RELAXED), &StrStripeReleaseAll);
}

TEST(StrStripes, NestingPast65535LevelsStaysAtTheTop) {
  std::thread([] {
    const uint64_t text = 0x77770000;
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(StrStripeLock(text), 1);
    EXPECT_EQ(Word(text), Me() << 16 | 0xFFFF);
    EXPECT_EQ(StrStripeLock(text), 1);
    EXPECT_EQ(Word(text), Me() << 16 | 0xFFFF);  // the owner id is not touched
    for (int i = 0; i < 65535; ++i) StrStripeUnlock(text);
    EXPECT_EQ(Word(text), 0u);
  }).join();
}

// ---------------------------------------------------------------------------
// The owner test
// ---------------------------------------------------------------------------

const char* g_stat = nullptr;
int g_error = 0;
int64_t FakeRead(const char*, char* buffer, uint64_t size, int* error) {
  if (g_stat == nullptr) {
    *error = g_error;
    return -1;
  }
  uint64_t n = std::strlen(g_stat);
  if (n > size) n = size;
  std::memcpy(buffer, g_stat, n);
  return static_cast<int64_t>(n);
}

// A stat line whose field 22 is the start time (the name holds a ')').
constexpr const char* kStat777 = "4242 (odd) name) S 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 777 0 0\n";

TEST(StrStripeOwner, OnlyAMissingStatusFileOrAnotherStartTimeMeansGone) {
  const uint64_t tid = 0x12345;
  const uint64_t slot = tid & 0xFFF;
  struct Case {
    const char* what;
    const char* stat;
    int error;
    uint64_t recordedId;
    uint64_t recordedStart;
    int64_t gone;
  };
  const Case cases[] = {
      {"no such file", nullptr, ENOENT, tid, 777, 1},
      {"no free descriptor", nullptr, EMFILE, tid, 555, 0},
      {"permission", nullptr, EACCES, tid, 555, 0},
      {"empty read", "", 0, tid, 555, 0},
      {"too few fields", "4242 (x) S 1 2 3\n", 0, tid, 555, 0},
      {"unreadable start", "4242 (x) S 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 abc 0\n", 0, tid, 555,
       0},
      {"same start time", kStat777, 0, tid, 777, 0},
      {"id reused", kStat777, 0, tid, 555, 1},
      {"nothing recorded", kStat777, 0, tid, 0, 0},
      {"slot of another thread", kStat777, 0, tid + 0x1000, 555, 0},
  };
  // Only the reader is swapped: the housekeeping thread reads the clocks of
  // the same record meanwhile.
  const auto saved = HeapHost.read_file;
  HeapHost.read_file = FakeRead;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_stat = c.stat;
    g_error = c.error;
    StripeReg.threadId[slot] = c.recordedId;
    StripeReg.startTime[slot] = c.recordedStart;
    EXPECT_EQ(StrStripeOwnerGone(tid << 16 | 1), c.gone);
  }
  g_stat = kStat777;
  EXPECT_EQ(ThreadStartTime(tid), 777u);
  EXPECT_EQ(StrStripeOwnerGone(1), 0);  // no owner id
  HeapHost.read_file = saved;
  StripeReg.threadId[slot] = 0;
  StripeReg.startTime[slot] = 0;
}

TEST(StrStripeOwner, TheHostsStatusFilesTellEndedFromRunningThreads) {
  EXPECT_EQ(StrStripeOwnerGone(Me() << 16 | 1), 0);
  EXPECT_NE(ThreadStartTime(Me()), 0u);
  EXPECT_EQ(StrStripeOwnerGone(EndedThreadId() << 16 | 1), 1);
}

TEST(StrStripeOwner, AWaiterTakesTheStripeOfAnEndedOwnerAfterASecond) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FakeHeapHost::nsStep = 100000000;  // every clock read: 100 ms later
    const uint64_t dead = EndedThreadId();
    const uint64_t text = 0x3330000;
    *StrLockStripe(text) = dead << 16 | 3;
    const uint64_t start = FakeHeapHost::nowNs;
    std::string out = CaptureBoth([&] { EXPECT_EQ(StrStripeLock(text), 1); });
    EXPECT_EQ((FakeHeapHost::nowNs - start) / 100000000, 11u);  // first step + 1 s
    char expected[96];
    snprintf(expected, sizeof expected, "[STRLK] owner tid %lu is gone: its stripe released\n",
             static_cast<unsigned long>(dead));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Word(text), Me() << 16 | 1);
    EXPECT_EQ(StripeReg.longWaits, 0u);
  });
}

TEST(StrStripeOwner, AnOwnerWhoseFileCannotBeReadIsNeverRobbed) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FakeHeapHost::nsStep = 500000000;
    const uint64_t text = 0x4440000;
    ASSERT_EQ(StrStripeLock(text), 1);  // this thread lives on
    HeapHost.read_file = FakeRead;
    g_stat = nullptr;
    g_error = EMFILE;
    std::atomic<bool> took{false};
    std::string out = CaptureBoth([&] {
      std::thread waiter([&] {
        StrStripeLock(text);
        took = true;
        StrStripeUnlock(text);
      });
      EXPECT_TRUE(LongWaitsReach(5));
      EXPECT_FALSE(took.load());
      StrStripeUnlock(text);
      waiter.join();
    });
    EXPECT_TRUE(took.load());
    EXPECT_EQ(out.find("is gone"), std::string::npos);
    EXPECT_NE(out.find("[STRLK] long wait #1: stripe held by tid "), std::string::npos) << out;
  });
}

TEST(StrStripeOwner, LongWaitsAreReportedTwentyTimesThenEveryThousandth) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FakeHeapHost::nsStep = 1000000000;  // every step is a once-a-second check
    const uint64_t text = 0x5550000;
    ASSERT_EQ(StrStripeLock(text), 1);
    std::string out = CaptureBoth([&] {
      std::thread waiter([&] {
        StrStripeLock(text);
        StrStripeUnlock(text);
      });
      EXPECT_TRUE(LongWaitsReach(1000));
      StrStripeUnlock(text);
      waiter.join();
    });
    // The waiter may go on waiting past the thousandth report before the
    // holder lets go (a busy machine can hold the holder back): every
    // further thousandth wait is reported too.
    const uint64_t waits = __atomic_load_n(&StripeReg.longWaits, __ATOMIC_SEQ_CST);
    EXPECT_EQ(CountOf(out, "[STRLK] long wait #"), 20u + waits / 1000) << out.substr(0, 400);
    char first[96];
    snprintf(first, sizeof first, "[STRLK] long wait #1: stripe held by tid %lu for 1000 ms\n",
             static_cast<unsigned long>(Me()));
    EXPECT_NE(out.find(first), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find("[STRLK] long wait #20: "), std::string::npos);
    EXPECT_EQ(out.find("[STRLK] long wait #21: "), std::string::npos);
    EXPECT_NE(out.find("[STRLK] long wait #1000: "), std::string::npos);
  });
}

// ---------------------------------------------------------------------------
// Wait-free, leftovers and fork
// ---------------------------------------------------------------------------

TEST(StrStripes, WaitFreeReturnsForAFreeOrOwnStripeAndWaitsForAnother) {
  const uint64_t text = 0x8880000;
  EXPECT_EQ(StrStripeWaitFree(text), 0);
  StrStripeLock(text);
  EXPECT_EQ(StrStripeWaitFree(text), 0);  // the caller's own
  std::atomic<bool> released{false};
  std::atomic<bool> returned{false};
  std::thread other([&] {
    StrStripeWaitFree(text);
    EXPECT_TRUE(released.load());
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  released = true;
  StrStripeUnlock(text);
  other.join();
  EXPECT_TRUE(returned.load());
}

TEST(StrStripes, ALeftoverOfAnEarlierThreadWithTheSameIdIsClearedOrRetaken) {
  const uint64_t text = 0x9990000;
  *StrLockStripe(text) = Me() << 16 | 4;  // bears this thread's id, not on its list
  EXPECT_EQ(StrStripeUnlock(text), 0);
  EXPECT_EQ(Word(text), Me() << 16 | 4);  // not released by an unlock
  EXPECT_EQ(StrStripeWaitFree(text), 0);
  EXPECT_EQ(Word(text), 0u);  // cleared by wait-free
  *StrLockStripe(text) = Me() << 16 | 4;
  EXPECT_EQ(StrStripeLock(text), 1);  // taken afresh at depth 1
  EXPECT_EQ(Word(text), Me() << 16 | 1);
  StrStripeUnlock(text);
  EXPECT_EQ(Word(text), 0u);
}

TEST(StrStripes, TheChildOfAForkStartsUnregistered) {
  const uint64_t text = 0xAAA0000;
  ASSERT_EQ(StrStripeLock(text), 1);
  const uint64_t parent = Me();
  pid_t child = fork();
  if (child == 0) {
    StrLockThreadState& t = StrLockThread();
    bool ok = t.cachedId == 0 && t.heldCount == 0;
    ok = ok && Word(text) == (parent << 16 | 1);  // inherited as it was
    ok = ok && StrStripeLock(text + 0x10000) == 1;
    ok = ok && StrLockThreadId() == static_cast<uint64_t>(getpid());
    ok = ok && t.heldCount == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  StrStripeUnlock(text);
}

// ---------------------------------------------------------------------------
// The bias
// ---------------------------------------------------------------------------

StripeSlot& SlotAt(uint64_t a) {
  return *reinterpret_cast<StripeSlot*>(const_cast<uint64_t*>(StrLockStripe(a)));
}

// Takes the stripe of text on a thread of its own until it is biased to
// that thread, then once more: that last hold is by the bias's plain stores.
void TakeBiased(uint64_t text) {
  ASSERT_EQ(StrStripeLock(text), 1);
  ASSERT_EQ(StrStripeUnlock(text), 0);
  ASSERT_EQ(SlotAt(text).bias, Me());
  ASSERT_EQ(StrStripeLock(text), 1);
  ASSERT_EQ(SlotAt(text).fast, 1u);
}

// The two in-line takes share their path past the address test: an
// address below the lockable floor is refused with no entry; a stripe the
// thread has not biased yet is taken by StrStripeLock (no fast entry) and
// biased to it; after that the take is by the fast word, with the entry
// the in-line release pops.
TEST(StrStripeBias, BothInLineTakesRefuseLowAddressesThenTakeByTheBias) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    struct Form {
      const char* name;
      int64_t (*take)(uint64_t, StrStripeHold&);
      uint64_t text;
    };
    const Form forms[] = {
        {"StrStripeLockHere", [](uint64_t a, StrStripeHold& h) { return StrStripeLockHere(a, h); }, 0x3450000},
        {"StrStripeLockBuffer", [](uint64_t a, StrStripeHold& h) { return StrStripeLockBuffer(a, h); },
         0x4560000},
    };
    for (const Form& f : forms) {
      SCOPED_TRACE(f.name);
      std::thread([&] {
        StrStripeHold hold;
        hold.entry = 7;
        EXPECT_EQ(f.take(0x8000, hold), 0);
        EXPECT_EQ(hold.entry, 0u);
        EXPECT_EQ(f.take(f.text, hold), 1);
        EXPECT_EQ(hold.entry, 0u);
        EXPECT_EQ(Word(f.text), Me() << 16 | 1);
        StrStripeUnlockHere(f.text, hold);
        EXPECT_EQ(Word(f.text), 0u);
        EXPECT_EQ(SlotAt(f.text).bias, Me());
        EXPECT_EQ(f.take(f.text, hold), 1);
        EXPECT_NE(hold.entry, 0u);
        EXPECT_EQ(SlotAt(f.text).fast, 1u);
        StrStripeUnlockHere(f.text, hold);
        EXPECT_EQ(SlotAt(f.text).fast, 0u);
        EXPECT_EQ(Word(f.text), 0u);
      }).join();
    }
  });
}

// A hold by the bias reads as any other (the owner word, the depth, the
// held list); another thread that waits for the stripe to be free, or that
// takes it, waits until the biased thread lets go, and the stripe is shared
// from then on. The waiters' yields (counted by the fake host) show that
// they wait.
TEST(StrStripeBias, ABiasedHoldHoldsBackAWaitFreeAndATakeOfAnotherThread) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    for (const bool take : {false, true}) {
      SCOPED_TRACE(take);
      const uint64_t text = take ? 0x1230000 : 0x2340000;
      std::atomic<int> step{0};
      uint64_t holder = 0;
      std::atomic<bool> done{false};
      std::thread biased([&] {
        TakeBiased(text);
        holder = Me();
        const uint64_t held = StrLockThread().heldCount;
        EXPECT_EQ(Word(text), Me() << 16 | 1);
        EXPECT_EQ(StrStripeLock(text + 8), 1);  // nested
        EXPECT_EQ(Word(text), Me() << 16 | 2);
        EXPECT_EQ(StrLockThread().heldCount, held);
        EXPECT_EQ(StrStripeUnlock(text), 0);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        EXPECT_FALSE(done.load());
        EXPECT_EQ(Word(text), Me() << 16 | 1);
        EXPECT_EQ(StrStripeUnlock(text), 0);
        EXPECT_EQ(StrLockThread().heldCount, held - 1);
      });
      while (step.load() != 1) std::this_thread::yield();
      const uint64_t yields = FakeHeapHost::sleeps.load();
      std::thread other([&] {
        if (take) {
          EXPECT_EQ(StrStripeLock(text), 1);
          EXPECT_EQ(Word(text), Me() << 16 | 1);
          done = true;
          StrStripeUnlock(text);
        } else {
          EXPECT_EQ(StrStripeWaitFree(text), 0);
          done = true;
        }
      });
      ASSERT_TRUE(zav_test::Eventually([&] { return FakeHeapHost::sleeps.load() > yields; }));
      EXPECT_FALSE(done.load());
      step = 2;
      biased.join();
      other.join();
      EXPECT_TRUE(done.load());
      EXPECT_EQ(Word(text), 0u);
      EXPECT_EQ(SlotAt(text).fast, 0u);
      EXPECT_EQ(SlotAt(text).bias, kStripeShared);
      EXPECT_NE(holder, 0u);
    }
  });
}

// TryLock never waits: a stripe another thread holds by its bias is
// refused, and the bias stays that thread's.
TEST(StrStripeBias, TryLockRefusesAFastHoldAndLeavesTheBias) {
  ZAV_HEAP_FRESH([] {
    const uint64_t text = 0x3450000;
    std::atomic<int> step{0};
    uint64_t holder = 0;
    std::thread biased([&] {
      TakeBiased(text);
      holder = Me();
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
      StrStripeUnlock(text);
    });
    while (step.load() != 1) std::this_thread::yield();
    EXPECT_EQ(StrStripeTryLock(text), 0);
    EXPECT_EQ(SlotAt(text).bias, holder);
    EXPECT_EQ(Word(text), holder << 16 | 1);
    step = 2;
    biased.join();
    EXPECT_EQ(StrStripeTryLock(text), 1);  // free now: the bias ends, the stripe is taken
    EXPECT_EQ(SlotAt(text).bias, kStripeShared);
    StrStripeUnlock(text);
  });
}

// A thread that ends, or that the fault handler drops, gives its holds by
// the bias back like any other.
TEST(StrStripeBias, AnEndingOrDroppedThreadReleasesItsFastHolds) {
  ZAV_HEAP_FRESH([] {
    const uint64_t a = 0x4560000;
    const uint64_t b = 0x5670000;
    std::thread([&] { TakeBiased(a); }).join();
    EXPECT_EQ(Word(a), 0u);
    EXPECT_EQ(SlotAt(a).fast, 0u);
    std::thread([&] {
      TakeBiased(b);
      StrStripeLock(b);
      StrStripeReleaseAll();
      EXPECT_EQ(Word(b), 0u);
      EXPECT_EQ(SlotAt(b).fast, 0u);
      EXPECT_EQ(StrLockThread().heldCount, 0u);
    }).join();
    EXPECT_EQ(StrStripeLock(a), 1);  // the bias of an ended thread ends at once
    EXPECT_EQ(Word(a), Me() << 16 | 1);
    StrStripeUnlock(a);
  });
}

// A light hold (StrStripeTakeLight) is the fast word alone, off the owner
// word and the held list, yet another thread's take is refused while it
// stands, as for any fast hold; its own release and the release of all
// give it back. It is refused for a stripe the thread holds already and
// for one not biased to the thread.
TEST(StrStripeBias, ALightHoldIsTheFastWordAloneAndHoldsBackAnotherThread) {
  ZAV_HEAP_FRESH([] {
    auto other_takes = [](uint64_t text) {
      int64_t got = -1;
      std::thread([&] {
        got = StrStripeTryLock(text);
        if (got == 1) StrStripeUnlock(text);
      }).join();
      return got;
    };
    auto bias_here = [](uint64_t text) {
      ASSERT_EQ(StrStripeLock(text), 1);
      ASSERT_EQ(StrStripeUnlock(text), 0);
      ASSERT_EQ(SlotAt(text).bias, Me());
    };
    const uint64_t held = StrLockThread().heldCount;
    for (const bool by_release_all : {false, true}) {
      SCOPED_TRACE(by_release_all);
      const uint64_t text = by_release_all ? 0x7890000 : 0x8900000;
      bias_here(text);
      volatile uint64_t* const s = StrLockStripe(text);
      ASSERT_TRUE(StrStripeTakeLight(s, Me()));
      EXPECT_EQ(Word(text), 0u);
      EXPECT_EQ(SlotAt(text).fast, 1u);
      EXPECT_EQ(StrLightTls, reinterpret_cast<uint64_t>(&SlotAt(text).fast));
      EXPECT_EQ(StrLockThread().heldCount, held);
      EXPECT_EQ(other_takes(text), 0);
      EXPECT_EQ(SlotAt(text).bias, Me());
      if (by_release_all)
        StrStripeReleaseAll();
      else
        StrStripeGiveLight(s);
      EXPECT_EQ(SlotAt(text).fast, 0u);
      EXPECT_EQ(StrLightTls, 0u);
      EXPECT_EQ(other_takes(text), 1);
      EXPECT_EQ(Word(text), 0u);
    }
    // Refused: a stripe held by this thread (by its bias), and one never taken.
    const uint64_t mine = 0x9A00000;
    const uint64_t fresh = 0xAB00000;
    ASSERT_NE(StrLockStripe(mine), StrLockStripe(fresh));
    bias_here(mine);
    ASSERT_EQ(StrStripeLock(mine), 1);
    for (const uint64_t text : {mine, fresh}) {
      SCOPED_TRACE(text);
      const uint64_t word = Word(text);
      const uint32_t fast = SlotAt(text).fast;
      EXPECT_FALSE(StrStripeTakeLight(StrLockStripe(text), Me()));
      EXPECT_EQ(Word(text), word);
      EXPECT_EQ(SlotAt(text).fast, fast);
      EXPECT_EQ(StrLightTls, 0u);
    }
    EXPECT_EQ(SlotAt(mine).fast, 1u);
    StrStripeUnlock(mine);
    EXPECT_EQ(SlotAt(mine).fast, 0u);
    EXPECT_EQ(SlotAt(fresh).fast, 0u);
  });
}

// The child of a fork starts without biases; a fast hold of the forking
// thread stays held under that thread's old id.
TEST(StrStripeBias, TheChildOfAForkStartsWithoutBiases) {
  ZAV_HEAP_FRESH([] {
    const uint64_t text = 0x6780000;
    TakeBiased(text);
    const uint64_t parent = Me();
    pid_t child = fork();
    if (child == 0) {
      bool ok = Word(text) == (parent << 16 | 1);
      ok = ok && SlotAt(text).fast == 0 && SlotAt(text).bias == 0;
      ok = ok && StrStripeLock(text + 0x100000) == 1;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    StrStripeUnlock(text);
  });
}

}  // namespace
}  // namespace zav::mm::test

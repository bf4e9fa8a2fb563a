// The chunk heap: chunk layouts at their edges, the owner rule, frees of
// empty, impossible and foreign values, two frees racing, the guard report,
// resizing in place and by moving (the last byte kept unless the text
// shrinks), the checked copy, the moves between variables and the refusal
// of sizes the header cannot hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "tests/memory/heap_test_util.h"
#include "tests/thread_wait.h"

namespace zav::mm::test {
namespace {

uint64_t Total(uint64_t size) { return (size + 33 + 7) & ~uint64_t{7}; }

// A first free of the calling thread's own, after which its frees find
// everything they look at in line already set up (the thread's cache and
// its stripe id).
void WarmUpFrees() {
  for (int i = 0; i < 2; ++i) {
    uint64_t v = 0;
    AllocCh(&v, 8);
    FreeCh(&v);
  }
}

TEST(ChunkHeap, LayoutsAtTheClassEdges) {
  struct Case {
    int64_t size;
    uint64_t total;
    uint64_t magic;
  };
  for (const Case& c : {Case{0, 40, kChMagicSmall}, Case{7, 40, kChMagicSmall},
                        Case{100, 136, kChMagicSmall}, Case{4055, 4088, kChMagicSmall},
                        Case{4056, 4096, kChMagicPage}, Case{5000, 5040, kChMagicPage}}) {
    SCOPED_TRACE(c.size);
    uint64_t var = 0;
    char* text = AllocCh(&var, c.size);
    EXPECT_EQ(reinterpret_cast<uint64_t>(text), var);
    ChHeader* h = ChHead(var);
    EXPECT_EQ(h->magic, c.magic);
    EXPECT_EQ(h->size, static_cast<uint64_t>(c.size));
    EXPECT_EQ(h->owner, reinterpret_cast<uint64_t>(&var));
    EXPECT_EQ(Total(h->size), c.total);
    EXPECT_TRUE(AllZero(text, static_cast<uint64_t>(c.size) + 1));  // text and its NUL
    const uint8_t* guard = reinterpret_cast<uint8_t*>(h) + c.total - 8;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guard[i], kGuardByte);
    if (c.magic == kChMagicPage) {
      EXPECT_EQ(reinterpret_cast<uint64_t>(h) % kPgPageSize, 0u);
    }
    EXPECT_EQ(FreeCh(&var), 0);
    EXPECT_EQ(var, 0u);
  }
}

TEST(ChunkHeap, AFreedChunkWaitsReadableInTheQuarantine) {
  uint64_t var = 0;
  char* text = AllocCh(&var, 20);
  std::memcpy(text, "still here", 11);
  uint64_t page = 0;
  char* big = AllocCh(&page, 6000);
  std::memcpy(big, "large too", 10);
  FreeCh(&var);
  FreeCh(&page);
  EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(text))->magic, kChMagicSmallFreed);
  EXPECT_STREQ(text, "still here");
  EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(big))->magic, kChMagicPageFreed);
  EXPECT_STREQ(big, "large too");
}

// The free of a caller's own word takes the same steps as FreeCh: the
// chunk waits readable in the quarantine, the word is empty, a second free
// does nothing, and a word that does not own the chunk stops the process.
TEST(ChunkHeap, TheFreeOfAnOwnWordWaitsInTheQuarantineLikeAnyOther) {
  for (int64_t size : {20, 6000}) {
    SCOPED_TRACE(size);
    uint64_t word = 0;
    char* text = AllocCh(&word, size);
    std::memcpy(text, "own word", 9);
    const uint64_t magic = ChHead(word)->magic;
    EXPECT_EQ(FreeChOwnWord(&word), 0);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(text))->magic,
              magic == kChMagicSmall ? kChMagicSmallFreed : kChMagicPageFreed);
    EXPECT_STREQ(text, "own word");
    word = reinterpret_cast<uint64_t>(text);
    EXPECT_EQ(FreeChOwnWord(&word), 0);  // already freed: nothing happens
    EXPECT_EQ(word, 0u);
  }
  EXPECT_EXIT(
      {
        StdoutToStderr();
        uint64_t owner = 0;
        std::memcpy(AllocCh(&owner, 16), "mine", 5);
        uint64_t other = owner;
        FreeChOwnWord(&other);
      },
      ::testing::KilledBySignal(SIGTRAP), "It's not being of that string variable!, mine");
}

TEST(ChunkHeap, FreeOfEmptyImpossibleAndForeignValues) {
  struct Case {
    uint64_t value;
    uint64_t after;
  };
  for (const Case& c : {Case{0, 0}, Case{~uint64_t{0}, ~uint64_t{0}}, Case{0x1234, 0},
                        Case{0x20001, 0}, Case{0x10007, 0}}) {
    SCOPED_TRACE(c.value);
    uint64_t var = c.value;
    std::string out = CaptureBoth([&] { EXPECT_EQ(FreeCh(&var), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(var, c.after);
  }
  // A text address whose header has another magic: emptied, nothing freed.
  char* host = static_cast<char*>(AllocS(100));
  uint64_t var = reinterpret_cast<uint64_t>(host) + 24;
  std::string out = CaptureBoth([&] { EXPECT_EQ(FreeCh(&var), 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(var, 0u);
  FreeS(host);
}

TEST(ChunkHeap, AVariableWhoseAddressIsNotAlignedIsEmptiedUnderItsSpinWord) {
  alignas(8) unsigned char raw[24] = {};
  auto* var = reinterpret_cast<uint64_t*>(raw + 4);
  uint64_t tmp = 0;
  AllocCh(&tmp, 10);
  MoveCh(&tmp, var);
  uint64_t text;
  std::memcpy(&text, var, 8);
  EXPECT_EQ(ChHead(text)->owner, reinterpret_cast<uint64_t>(var));
  EXPECT_EQ(FreeCh(var), 0);
  std::memcpy(&text, raw + 4, 8);
  EXPECT_EQ(text, 0u);
}

TEST(ChunkHeap, FreeingThroughAnotherVariableStopsWithTheOwnerMessage) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        uint64_t owner = 0;
        char* text = AllocCh(&owner, 16);
        std::memcpy(text, "hello", 6);
        uint64_t other = owner;
        FreeCh(&other);
      },
      ::testing::KilledBySignal(SIGTRAP), "It's not being of that string variable!, hello");
}

// The same on a thread whose frees go the common way (its cache and stripe
// id set up), through FreeCh and through FreeChOwnWord.
TEST(ChunkHeap, AWarmThreadsFreeThroughAnotherVariableStopsWithTheOwnerMessage) {
  for (bool ownWord : {false, true}) {
    EXPECT_EXIT(
        {
          StdoutToStderr();
          WarmUpFrees();
          uint64_t owner = 0;
          char* text = AllocCh(&owner, 16);
          std::memcpy(text, "hello", 6);
          uint64_t other = owner;
          ownWord ? FreeChOwnWord(&other) : FreeCh(&other);
        },
        ::testing::KilledBySignal(SIGTRAP), "It's not being of that string variable!, hello");
  }
}

TEST(ChunkHeap, TwoThreadsFreeingOneVariableFreeItOnce) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();  // no housekeeping thread releasing meanwhile
    for (int round = 0; round < 100; ++round) {
      uint64_t var = 0;
      AllocCh(&var, 30);
      const uint64_t before = StrQuar.count;
      std::atomic<int> go{0};
      auto free = [&] {
        while (go.load() == 0) {
        }
        FreeCh(&var);
      };
      std::thread a(free), b(free);
      go = 1;
      a.join();
      b.join();
      EXPECT_EQ(var, 0u);
      ASSERT_EQ(StrQuar.count, before + 1);
    }
  });
}

// A second free of a chunk already freed, through a stale copy of its text
// in another variable or through its owner given the stale text again,
// frees nothing and says nothing: the chunk enters the quarantine once.
TEST(ChunkHeap, ASecondFreeOfAFreedChunkFreesNothingAndSaysNothing) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    WarmUpFrees();
    for (bool ownWord : {false, true}) {
      SCOPED_TRACE(ownWord);
      uint64_t var = 0;
      AllocCh(&var, 30);
      const uint64_t text = var;
      const uint32_t before = ChCache.batchCount;
      std::string out = CaptureBoth([&] {
        EXPECT_EQ(ownWord ? FreeChOwnWord(&var) : FreeCh(&var), 0);
        uint64_t copy = text;
        EXPECT_EQ(FreeCh(&copy), 0);
        EXPECT_EQ(copy, 0u);
        var = text;
        EXPECT_EQ(ownWord ? FreeChOwnWord(&var) : FreeCh(&var), 0);
      });
      EXPECT_EQ(out, "");
      EXPECT_EQ(var, 0u);
      EXPECT_EQ(ChHead(text)->magic, kChMagicSmallFreed);
      EXPECT_EQ(ChCache.batchCount, before + 1);
      EXPECT_EQ(std::count(ChCache.batch, ChCache.batch + ChCache.batchCount, text - 24), 1);
    }
  });
}

// The owner's free racing a free through a second variable that holds the
// same text: the chunk enters the quarantine at most once, and whenever it
// does not, the other free found it live and ended in the owner report (its
// breakpoint stop is caught here, so that the rounds go on). Both threads
// have freed before, so that their frees go the common way.
std::atomic<int> OwnerReports{0};
// Counts the report's breakpoint and goes on after it (past brk on AArch64).
void CountOwnerReport(int, siginfo_t*, void* context) {
  OwnerReports.fetch_add(1);
  (void)platform_uc_step_over_break(context);
}

TEST(ChunkHeap, AStaleCopysFreeRacingTheOwnersNeverFreesTheChunkTwice) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    struct sigaction sa = {};
    sa.sa_sigaction = CountOwnerReport;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGTRAP, &sa, nullptr), 0);
    const int saved = dup(2);  // the reports' text is not looked at here
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    dup2(null, 2);
    for (int round = 0; round < 200; ++round) {
      uint64_t var = 0;
      AllocCh(&var, 30);
      uint64_t copy = var;
      const uint64_t chunk = var - 24;
      const int reportsBefore = OwnerReports.load();
      std::atomic<int> go{0};
      std::atomic<int> ready{0};
      std::thread owner([&] {
        WarmUpFrees();
        ready.fetch_add(1);
        while (go.load() == 0) {
        }
        FreeCh(&var);
      });
      std::thread other([&] {
        WarmUpFrees();
        ready.fetch_add(1);
        while (go.load() == 0) {
        }
        FreeCh(&copy);
      });
      while (ready.load() != 2) {
      }
      go = 1;
      owner.join();
      other.join();  // each thread's batch entered the quarantine as it ended
      uint64_t entered = 0;
      for (uint64_t i = 0; i < StrQuar.capacity; ++i) entered += StrQuar.ring[i].chunk == chunk;
      const int reports = OwnerReports.load() - reportsBefore;
      ASSERT_LE(entered, 1u) << round;
      ASSERT_LE(reports, 1) << round;
      ASSERT_GE(entered + static_cast<uint64_t>(reports), 1u) << round;
      EXPECT_EQ(var, 0u);
      EXPECT_EQ(copy, 0u);
    }
    dup2(saved, 2);
  });
}

// The free's look at the text's stripe is in line while the stripe is
// free; a stripe another thread holds still holds the free back, whether
// the freeing thread has its stripe id already or meets the stripes first
// in this free. The waiter's yields (counted by the fake host) show that it
// waits; until the holder lets go the chunk is not freed.
TEST(ChunkHeap, AFreeWaitsForTheStripeAnotherThreadHolds) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    for (const bool registered : {false, true}) {
      SCOPED_TRACE(registered);
      uint64_t var = 0;
      AllocCh(&var, 20);
      const uint64_t text = var;
      ASSERT_EQ(StrStripeLock(text), 1);
      const uint64_t yields = FakeHeapHost::sleeps.load();
      std::atomic<bool> freed{false};
      std::thread freer([&] {
        if (registered) StrLockThreadId();
        FreeCh(&var);
        freed = true;
      });
      ASSERT_TRUE(zav_test::Eventually([&] { return FakeHeapHost::sleeps.load() > yields; }));
      EXPECT_FALSE(freed.load());
      EXPECT_EQ(ChHead(text)->magic, kChMagicSmall);
      StrStripeUnlock(text);
      freer.join();
      EXPECT_TRUE(freed.load());
      EXPECT_EQ(var, 0u);
      EXPECT_EQ(ChHead(text)->magic, kChMagicSmallFreed);
    }
  });
}

// On a thread whose frees go the common way: a damaged guard is reported
// and the chunk still enters the batch with its class; a size damaged
// beyond the small chunks is not followed to a guard, and the chunk enters
// the batch with no class (its release leaves it alone).
TEST(ChunkHeap, AWarmThreadReportsAGuardOverwriteAndFreesTheChunkAnyway) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    WarmUpFrees();
    uint64_t var = 0;
    AllocCh(&var, 10);  // total 48: guard 40..47
    ChHeader* h = ChHead(var);
    reinterpret_cast<char*>(h)[47] = 0x00;
    const uint32_t n = ChCache.batchCount;
    std::string out = CaptureBoth([&] { FreeCh(&var); });
    char expected[128];
    snprintf(expected, sizeof expected,
             "GUARD_OVERFLOW in FreeCh: block=%p size=10 byte[7]=0x00 (expected 0xFD)\n",
             static_cast<void*>(h));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(h->magic, kChMagicSmallFreed);
    ASSERT_EQ(ChCache.batchCount, n + 1);
    EXPECT_EQ(ChCache.batch[n], reinterpret_cast<uint64_t>(h));
    EXPECT_EQ(ChCache.batchType[n], 48 / 4 - 1);

    AllocCh(&var, 10);
    h = ChHead(var);
    h->size = 5000;  // a total beyond the small chunks
    out = CaptureBoth([&] { FreeCh(&var); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(h->magic, kChMagicSmallFreed);
    ASSERT_EQ(ChCache.batchCount, n + 2);
    EXPECT_EQ(ChCache.batchType[n + 1], 0xFFFF);
  });
}

TEST(ChunkHeap, AGuardOverwriteIsReportedAndTheChunkFreedAnyway) {
  uint64_t var = 0;
  char* text = AllocCh(&var, 10);  // total 48: text 24..33, NUL 34, guard 40..47
  ChHeader* h = ChHead(var);
  reinterpret_cast<char*>(h)[42] = 0x5C;
  std::string out = CaptureBoth([&] { FreeCh(&var); });
  char expected[128];
  snprintf(expected, sizeof expected,
           "GUARD_OVERFLOW in FreeCh: block=%p size=10 byte[2]=0x5c (expected 0xFD)\n",
           static_cast<void*>(h));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(h->magic, kChMagicSmallFreed);
  (void)text;
}

// A page-backed chunk's run has four times the room its size counted (its
// pages are counted in 4096 bytes and given in 16 KB): it grows in place
// until it outgrows the run, and only then moves.
TEST(ChunkRealloc, APageChunkGrowsInPlaceWithinItsRunAndMovesBeyond) {
  uint64_t var = 0;
  char* text = AllocCh(&var, 5000);  // total 5040: two counted pages, a run of 32 KB
  ASSERT_EQ(PgRunPages(var - 24) * kPgPageSize, 32768u);
  std::memset(text, 'a', 5000);
  std::memset(text + 5000, 0x7E, 20000);  // stale bytes behind the text
  for (int64_t to : {8000, 9000, 32768 - 33}) {  // the last: total 32768, the run's end
    SCOPED_TRACE(to);
    const uint64_t before = ChHead(var)->size;
    EXPECT_EQ(ReallocCh(&var, to), 0);
    EXPECT_EQ(var, reinterpret_cast<uint64_t>(text));
    EXPECT_EQ(ChHead(var)->size, static_cast<uint64_t>(to));
    EXPECT_EQ(std::string(text, 5000), std::string(5000, 'a'));
    // old size to new size inclusive
    if (before < 25000) {
      EXPECT_TRUE(AllZero(text + before, std::min<uint64_t>(to, 25000) - before));
    }
    const uint64_t total = Total(static_cast<uint64_t>(to));
    for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(text[total - 32 + i]), kGuardByte);
  }
  EXPECT_EQ(ReallocCh(&var, 32768 - 32), 0);  // total 32776: beyond the run
  EXPECT_NE(var, reinterpret_cast<uint64_t>(text));
  char* moved = reinterpret_cast<char*>(var);
  EXPECT_EQ(std::string(moved, 5000), std::string(5000, 'a'));
  EXPECT_TRUE(AllZero(moved + 5000, 32768 - 32 - 5000 + 1));
  EXPECT_EQ(ChHead(var)->owner, reinterpret_cast<uint64_t>(&var));
  EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(text))->magic, kChMagicPageFreed);
  FreeCh(&var);
}

// A small chunk grows in place within its total (the filler between its NUL
// and its guard); any other change moves it to a new chunk. Either way the
// text is kept whole unless it shrinks, which loses its last byte.
TEST(ChunkRealloc, OnlyAShrinkingTextLosesItsLastByte) {
  struct Case {
    int64_t to;
    const char* text;
    bool inPlace;  // size 5 has total 40, as have sizes 6 and 7
  };
  for (const Case& c : {Case{3, "ab", false}, Case{5, "abcde", true}, Case{6, "abcde", true},
                        Case{7, "abcde", true}, Case{8, "abcde", false},
                        Case{200, "abcde", false}, Case{1, "", false}}) {
    SCOPED_TRACE(c.to);
    uint64_t var = 0;
    char* old = AllocCh(&var, 5);
    std::memcpy(old, "abcde", 5);
    old[6] = 0x7E;  // a stale byte in the filler
    EXPECT_EQ(ReallocCh(&var, c.to), 0);
    EXPECT_EQ(reinterpret_cast<char*>(var) == old, c.inPlace);
    EXPECT_STREQ(reinterpret_cast<char*>(var), c.text);
    EXPECT_EQ(ChHead(var)->size, static_cast<uint64_t>(c.to));
    EXPECT_EQ(ChHead(var)->owner, reinterpret_cast<uint64_t>(&var));
    EXPECT_EQ(ChHead(var)->magic, kChMagicSmall);
    EXPECT_TRUE(AllZero(reinterpret_cast<char*>(var) + 5, c.to >= 5 ? c.to - 5 + 1 : 0));
    const uint64_t total = Total(static_cast<uint64_t>(c.to));
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(var) + total - 32, &kGuardWord, 8), 0);
    if (!c.inPlace) {
      EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(old))->magic, kChMagicSmallFreed);
    }
    FreeCh(&var);
  }
}

// A move on a warm thread, into a chunk the thread has ready, frees the
// old chunk as FreeCh frees it: once, into the thread's batch with its
// class, its damaged guard reported; the variable, 8-aligned or not, ends
// up naming the new chunk, which names the variable as its owner and
// holds the old text.
TEST(ChunkRealloc, AMoveFreesTheOldChunkOnceAsFreeChWouldWhereverTheVariableLies) {
  struct Case {
    uint64_t offset;  // of the variable in an 8-aligned buffer
    bool damage;      // the old chunk's guard overwritten before the move
  };
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    WarmUpFrees();
    uint64_t ready = 0;
    AllocCh(&ready, 100);  // the class of size 100 gets ready chunks
    for (const Case& c : {Case{0, false}, Case{0, true}, Case{4, false}, Case{1, true}}) {
      SCOPED_TRACE(c.offset);
      alignas(8) unsigned char raw[24] = {};
      auto* var = reinterpret_cast<uint64_t*>(raw + c.offset);
      uint64_t tmp = 0;
      std::memcpy(AllocCh(&tmp, 10), "0123456789", 10);  // total 48: guard 40..47
      MoveCh(&tmp, var);
      uint64_t old;
      std::memcpy(&old, var, 8);
      ChHeader* const h = ChHead(old);
      if (c.damage) reinterpret_cast<char*>(h)[45] = 0x11;
      const uint32_t n = ChCache.batchCount;
      const std::string out = CaptureBoth([&] { EXPECT_EQ(ReallocCh(var, 100), 0); });
      char expected[128] = "";
      if (c.damage)
        snprintf(expected, sizeof expected,
                 "GUARD_OVERFLOW in FreeCh: block=%p size=10 byte[5]=0x11 (expected 0xFD)\n",
                 static_cast<void*>(h));
      EXPECT_EQ(out, expected);
      EXPECT_EQ(ChReentryDepth(), 0);
      EXPECT_EQ(h->magic, kChMagicSmallFreed);
      ASSERT_EQ(ChCache.batchCount, n + 1);
      EXPECT_EQ(ChCache.batch[n], reinterpret_cast<uint64_t>(h));
      EXPECT_EQ(ChCache.batchType[n], 48 / 4 - 1);
      uint64_t text;
      std::memcpy(&text, var, 8);
      ASSERT_NE(text, old);
      EXPECT_EQ(ChHead(text)->magic, kChMagicSmall);
      EXPECT_EQ(ChHead(text)->size, 100u);
      EXPECT_EQ(ChHead(text)->owner, reinterpret_cast<uint64_t>(var));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 10), "0123456789");
      EXPECT_TRUE(AllZero(reinterpret_cast<char*>(text) + 10, Total(100) - 32 - 10));
      EXPECT_EQ(FreeCh(var), 0);
      std::memcpy(&text, var, 8);
      EXPECT_EQ(text, 0u);
    }
    FreeCh(&ready);
  });
}

// A move racing a free of its variable on another thread: each chunk is
// freed once, and the variable ends up empty or naming a live chunk of its
// own, which holds the old text unless the free came first. Afterwards no
// chunk is handed out twice.
TEST(ChunkRealloc, AMoveRacingAFreeOfItsVariableFreesEachChunkOnce) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_N", "64", 1);  // chunks come back while the rounds go on
    WarmUpFrees();
    uint64_t ready = 0;
    AllocCh(&ready, 100);  // the class of size 100 gets ready chunks
    std::atomic<int> round{-1};
    std::atomic<int> freed{-1};
    uint64_t var = 0;
    std::thread other([&] {
      WarmUpFrees();
      for (int r = 0; r < 400; ++r) {
        while (round.load() != r) std::this_thread::yield();
        FreeCh(&var);
        freed.store(r);
      }
    });
    for (int r = 0; r < 400; ++r) {
      std::memcpy(AllocCh(&var, 10), "0123456789", 10);
      const uint64_t old = var;
      round.store(r);
      ASSERT_EQ(ReallocCh(&var, 100), 0);
      while (freed.load() != r) std::this_thread::yield();
      EXPECT_EQ(ChHead(old)->magic, kChMagicSmallFreed) << r;
      if (var != 0) {
        ASSERT_NE(var, old) << r;
        EXPECT_EQ(ChHead(var)->magic, kChMagicSmall) << r;
        EXPECT_EQ(ChHead(var)->owner, reinterpret_cast<uint64_t>(&var)) << r;
        // The old text, or none when the free emptied the variable before
        // the move read it (the move then makes a fresh chunk).
        const std::string text(reinterpret_cast<char*>(var), 10);
        EXPECT_TRUE(text == "0123456789" || text == std::string(10, '\0')) << r;
        FreeCh(&var);
      }
    }
    other.join();
    FreeCh(&ready);
    std::vector<uint64_t> vars(2000, 0);
    for (size_t i = 0; i < vars.size(); ++i) AllocCh(&vars[i], i % 2 == 0 ? 10 : 100);
    std::vector<uint64_t> sorted(vars);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (auto& v : vars) FreeCh(&v);
  });
}

TEST(ChunkRealloc, EmptyAndImpossibleVariablesGetAFreshChunk) {
  for (uint64_t start : {uint64_t{0}, ~uint64_t{0}, uint64_t{0x1235}, uint64_t{0x800}}) {
    SCOPED_TRACE(start);
    uint64_t var = start;
    EXPECT_EQ(ReallocCh(&var, 12), 0);
    ASSERT_NE(var, start);
    EXPECT_EQ(ChHead(var)->size, 12u);
    EXPECT_TRUE(AllZero(reinterpret_cast<void*>(var), 13));
    FreeCh(&var);
  }
}

TEST(ChunkRealloc, RenewDropsTheOldText) {
  uint64_t var = 0;
  std::memcpy(AllocCh(&var, 8), "old", 4);
  char* fresh = RenewCh(&var, 8);
  EXPECT_EQ(reinterpret_cast<uint64_t>(fresh), var);
  EXPECT_STREQ(fresh, "");
  FreeCh(&var);
}

TEST(ChunkCopy, CopiesWithinTheCapacityAndStopsBeyondIt) {
  uint64_t var = 0;
  char* text = AllocCh(&var, 10);
  EXPECT_EQ(MemCopy_Ch(text, "0123456789", 10, "test"), 0);
  EXPECT_EQ(std::string(text, 11), std::string("0123456789\0", 11));
  EXPECT_EXIT(
      {
        StdoutToStderr();
        MemCopy_Ch(text, "0123456789A", 11, "ExecEq_STRING");
      },
      ::testing::KilledBySignal(SIGTRAP), "CH_OVERFLOW: ExecEq_STRING copy 11 into 10 buf at 0x");
  // Page-backed chunks and plain memory are not checked.
  char plain[32] = {};
  EXPECT_EQ(MemCopy_Ch(plain, "abc", 3, nullptr), 0);
  EXPECT_STREQ(plain, "abc");
  FreeCh(&var);
}

// Only a chunk has a head before its text: before a destination at the
// start of a mapping nothing is read, the page there being inaccessible.
TEST(ChunkCopy, ADestinationRightAfterAnInaccessiblePageIsCopiedInto) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* area = static_cast<char*>(map);
  ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
  EXPECT_EQ(MemCopy_Ch(area + page, "abc", 4, "test"), 0);
  EXPECT_STREQ(area + page, "abc");
  EXPECT_EQ(munmap(map, 2 * page), 0);
}

TEST(ChunkCopy, ImpossibleAddressesAreRefusedWithAThrottledLifeBelt) {
  ZAV_HEAP_FRESH([] {
    std::string out = CaptureBoth(
        [] { EXPECT_EQ(MemCopy_Ch(reinterpret_cast<char*>(0x10), "x", 1, "caller"), 0); });
    EXPECT_NE(out.find("[LIFE-BELT] MemCopy_Ch refused impossible dst=0x10 src=0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" size=1 #1 (caller)\n"), std::string::npos) << out;
    char dst[4];
    out = CaptureBoth([&] {
      EXPECT_EQ(MemCopy_Ch(dst, reinterpret_cast<void*>(0x20), 0, nullptr),
                0);  // size 0: no source needed
      for (int i = 2; i <= 1000; ++i) MemCopy_Ch(dst, reinterpret_cast<void*>(0x20), 4, nullptr);
    });
    EXPECT_EQ(CountOf(out, "[LIFE-BELT] MemCopy_Ch"), 50u);
    EXPECT_NE(out.find(" #1000 (?)\n"), std::string::npos);
    EXPECT_EQ(out.find(" #51 "), std::string::npos);
  });
}

// The copy into a chunk just made refuses what MemCopy_Ch refuses, with
// the same report and count, and otherwise copies without a NUL.
TEST(ChunkCopy, TheCopyIntoAFreshChunkRefusesAsTheCheckedCopyDoes) {
  ZAV_HEAP_FRESH([] {
    std::string out = CaptureBoth([] {
      EXPECT_EQ(MemCopy_ChFresh(reinterpret_cast<char*>(0x10), "x", 1, "fresh"), 0);
      EXPECT_EQ(MemCopy_Ch(reinterpret_cast<char*>(0x10), "x", 1, "checked"), 0);
    });
    EXPECT_NE(out.find(" size=1 #1 (fresh)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" size=1 #2 (checked)\n"), std::string::npos) << out;
    uint64_t var = 0;
    char* text = AllocCh(&var, 8);
    std::memset(text, 'z', 8);
    out = CaptureBoth([&] {
      EXPECT_EQ(MemCopy_ChFresh(text, reinterpret_cast<void*>(0x20), 4, nullptr), 0);
    });
    EXPECT_NE(out.find("[LIFE-BELT] MemCopy_Ch refused impossible dst="), std::string::npos) << out;
    EXPECT_EQ(std::string(text, 8), "zzzzzzzz");
    EXPECT_EQ(MemCopy_ChFresh(text, "abcd", 4, nullptr), 0);
    EXPECT_EQ(std::string(text, 8), "abcdzzzz");
    FreeCh(&var);
  });
}

TEST(ChunkMove, MoveKeepsTheOwnerFieldRight) {
  uint64_t from = 0;
  uint64_t to = 0x5555;  // overwritten, not freed
  char* text = AllocCh(&from, 20);
  EXPECT_EQ(MoveCh(&from, &to), 0);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, reinterpret_cast<uint64_t>(text));
  EXPECT_EQ(ChHead(to)->owner, reinterpret_cast<uint64_t>(&to));
  EXPECT_EQ(FreeCh(&to), 0);  // the new owner may free it
  EXPECT_EQ(ChHead(reinterpret_cast<uint64_t>(text))->magic, kChMagicSmallFreed);
  uint64_t none = 0;
  uint64_t dest = 0;
  EXPECT_EQ(MoveCh(&none, &dest), 0);
  EXPECT_EQ(dest, 0u);
}

TEST(ChunkMove, KeepOldHandsThePreviousChunkOver) {
  uint64_t dst = 0, src = 0, old = 0x77;
  char* a = AllocCh(&src, 10);
  EXPECT_EQ(MoveChKeepOld(&dst, &src, &old), 0);
  EXPECT_EQ(dst, reinterpret_cast<uint64_t>(a));
  EXPECT_EQ(src, 0u);
  EXPECT_EQ(old, 0u);  // dst held no chunk
  EXPECT_EQ(ChHead(dst)->owner, reinterpret_cast<uint64_t>(&dst));
  char* b = AllocCh(&src, 10);
  EXPECT_EQ(MoveChKeepOld(&dst, &src, &old), 0);
  EXPECT_EQ(dst, reinterpret_cast<uint64_t>(b));
  EXPECT_EQ(old, reinterpret_cast<uint64_t>(a));
  EXPECT_EQ(ChHead(old)->owner, reinterpret_cast<uint64_t>(&old));
  FreeCh(&old);
  FreeCh(&dst);
}

TEST(ChunkHeap, ACorruptListedPageStopsTheNextAllocation) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        uint64_t vars[200] = {};
        for (auto& v : vars) AllocCh(&v, 1000);  // class 335 (blocks of 1344): three a page
        FreeCh(&vars[0]);                        // still in the quarantine
        ChThreadCacheFlush();  // the next allocation goes to the class set
        // Put a page on the class's free-page list with a wild first free.
        auto* p = reinterpret_cast<ClassPage*>(ChHead(vars[2]));
        p = reinterpret_cast<ClassPage*>(reinterpret_cast<uint64_t>(p) & ~uint64_t{4095});
        p->FirstFree = 0x40;
        ChClassSet.FreePageList[335] = reinterpret_cast<uint64_t>(p);
        uint64_t v = 0;
        AllocCh(&v, 1000);
      },
      ::testing::KilledBySignal(SIGTRAP),
      "CH_CORRUPT_PRE: Type=335 FirstFree=0x40 page=0x[0-9a-f]+ RealSize=1000");
}

TEST(ChunkHeap, NegativeAndOversizedSizesEndInTheFatalReport) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        uint64_t v = 0;
        AllocCh(&v, -5);
      },
      ::testing::ExitedWithCode(70),
      "\\[PGMEM-FATAL\\] AllocCh of -5 bytes: a negative size or a chunk total beyond 32 bits; "
      "caller 0x[0-9a-f]+ \\(zav_dbg resolve\\)");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        uint64_t v = 0;
        AllocCh(&v, 0xFFFFFFF0);
      },
      ::testing::ExitedWithCode(70), "\\[PGMEM-FATAL\\] AllocCh of 4294967280 bytes");
}

}  // namespace
}  // namespace zav::mm::test

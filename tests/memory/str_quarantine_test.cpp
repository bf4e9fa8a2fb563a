// The string quarantine on a clock the tests move: the small ring releases
// by count and by age, the large list by age and by its byte cap with the
// floor age, the settings and their ranges, the advice before a large
// release, the growth of the large list, and the housekeeping tick's share.
// Every test runs in a fresh process with no housekeeping thread, so that
// nothing releases behind its back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {
namespace {

// A small chunk freed through FreeCh and put into the quarantine at once
// (the thread's batch handed over); its header address.
uint64_t FreedSmall(int64_t size = 10) {
  uint64_t var = 0;
  AllocCh(&var, size);
  const uint64_t h = var - 24;
  FreeCh(&var);
  ChThreadCacheFlush();
  return h;
}

uint64_t FreedLarge(int64_t size) {
  uint64_t var = 0;
  AllocCh(&var, size);
  const uint64_t h = var - 24;
  FreeCh(&var);
  return h;
}

// A small chunk is still quarantined while its freed magic stays; leaving
// the quarantine zeroes it in its class.
bool Quarantined(uint64_t h) { return reinterpret_cast<ChHeader*>(h)->magic == kChMagicSmallFreed; }

// A release at now, after a tick at the fake clock's present has stamped
// the small entries that were put without a stamp.
void Release(uint64_t now) {
  uint32_t code = CeWaitForSemaphore(ChunkSem);
  StrQuarStampPending(FakeHeapHost::nowMs);
  StrQuarLargeRelease(now);
  StrQuarSmallRelease(now);
  CeSetSemaphore(ChunkSem, code);
}

TEST(StrQuarantine, TheRingReleasesTheOldestWhenNNewerChunksFollow) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    const uint64_t first = FreedSmall();
    const uint64_t second = FreedSmall();
    EXPECT_EQ(StrQuar.capacity, 65536u);
    for (int i = 2; i < 65536; ++i) FreedSmall();
    EXPECT_EQ(StrQuar.count, 65536u);
    EXPECT_TRUE(Quarantined(first));
    FreedSmall();  // the 65537th
    EXPECT_FALSE(Quarantined(first));
    EXPECT_TRUE(Quarantined(second));
    EXPECT_EQ(StrQuar.count, 65536u);
  });
}

TEST(StrQuarantine, RingSizeSettingAndItsRange) {
  struct Case {
    const char* value;
    uint64_t capacity;
  };
  for (const Case& c : {Case{"15", 65536}, Case{"16", 16}, Case{"1048576", 1048576},
                        Case{"2000000", 65536}, Case{"abc", 65536}, Case{"100", 100}}) {
    SCOPED_TRACE(c.value);
    ZAV_HEAP_FRESH([&c] {
      FakeHeapHost::Install();
      setenv("ZAV_STR_QUAR_N", c.value, 1);
      FreedSmall();
      EXPECT_EQ(StrQuar.capacity, c.capacity);
    });
  }
}

TEST(StrQuarantine, ASmallChunkLeavesAtTheFirstReleaseTwoSecondsOld) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FakeHeapHost::nowMs = 5000;
    const uint64_t h = FreedSmall();
    FakeHeapHost::nowMs = 5700;
    const uint64_t later = FreedSmall();
    Release(6999);
    EXPECT_TRUE(Quarantined(h));
    Release(7000);
    EXPECT_FALSE(Quarantined(h));
    EXPECT_TRUE(Quarantined(later));
    EXPECT_EQ(StrQuar.count, 1u);
    // The tick releases what is due as well.
    FakeHeapHost::nowMs = 7700;
    HeapTickOnce();
    EXPECT_FALSE(Quarantined(later));
    EXPECT_EQ(StrQuar.count, 0u);
  });
}

TEST(StrQuarantine, AtMost4096SmallChunksLeavePerRelease) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    for (int i = 0; i < 5000; ++i) FreedSmall();
    Release(100000);
    EXPECT_EQ(StrQuar.count, 5000u - 4096u);
    Release(100000);
    EXPECT_EQ(StrQuar.count, 0u);
  });
}

TEST(StrQuarantine, LargeDelaySettingsAndTheirRanges) {
  struct Case {
    const char* delay;
    const char* floor;
    uint64_t delayMs;
    uint64_t floorMs;
  };
  for (const Case& c : {Case{nullptr, nullptr, 2000, 200}, Case{"0", nullptr, 0, 0},
                        Case{"600001", nullptr, 2000, 200}, Case{"600000", "700000", 600000, 200},
                        Case{"150", "400", 150, 150}, Case{"x", "y", 0, 0}}) {
    SCOPED_TRACE(c.delay != nullptr ? c.delay : "unset");
    ZAV_HEAP_FRESH([&c] {
      FakeHeapHost::Install();
      HeapNoteSecondThread();  // page-backed chunks go through the quarantine
      if (c.delay != nullptr) setenv("ZAV_STR_QUAR_LARGE_MS", c.delay, 1);
      if (c.floor != nullptr) setenv("ZAV_STR_QUAR_LARGE_FLOOR_MS", c.floor, 1);
      FreedLarge(5000);
      EXPECT_EQ(StrQuar.delayMs, c.delayMs);
      EXPECT_EQ(StrQuar.floorMs, c.floorMs);
      EXPECT_EQ(StrQuar.capBytes, 4u << 20);
    });
  }
}

// A free reads only the cheap clock, which here trails the exact one by far
// more than its resolution. A small chunk is stamped by the first exact
// reading after its free (a later put once the cheap clock has moved, or the
// tick), and so is a page-backed one; the releases a put runs judge by the
// cheap reading. No chunk leaves younger than its age.
uint64_t coarseMs = 0;
uint64_t CoarseMs() { return coarseMs; }

TEST(StrQuarantine, NoChunkLeavesBeforeItsAgeHoweverFarTheCheapClockTrails) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();  // page-backed chunks go through the quarantine
    HeapHost.coarse_ms = CoarseMs;
    auto smallRelease = [](uint64_t now) {
      uint32_t code = CeWaitForSemaphore(ChunkSem);
      StrQuarSmallRelease(now);
      CeSetSemaphore(ChunkSem, code);
    };
    // The cheap clock moved: the put stamps its own entry exactly.
    FakeHeapHost::nowMs = 5000;
    coarseMs = 4980;
    const uint64_t a = FreedSmall();
    smallRelease(6999);
    EXPECT_TRUE(Quarantined(a));
    smallRelease(7000);
    EXPECT_FALSE(Quarantined(a));

    // The cheap clock stands still: the entry waits unstamped and is never
    // due, until a put after the cheap clock moved stamps it with its own
    // exact reading.
    FakeHeapHost::nowMs = 5003;
    const uint64_t b = FreedSmall();
    smallRelease(100000);
    EXPECT_TRUE(Quarantined(b));
    FakeHeapHost::nowMs = 5010;
    coarseMs = 4990;
    const uint64_t c = FreedSmall();
    smallRelease(7009);
    EXPECT_TRUE(Quarantined(b));
    EXPECT_TRUE(Quarantined(c));
    smallRelease(7010);
    EXPECT_FALSE(Quarantined(b));
    EXPECT_FALSE(Quarantined(c));

    // With no put after it, the tick's exact reading stamps it.
    FakeHeapHost::nowMs = 6000;
    const uint64_t d = FreedSmall();
    FakeHeapHost::nowMs = 6100;
    HeapTickOnce();
    EXPECT_TRUE(Quarantined(d));
    FakeHeapHost::nowMs = 8099;
    HeapTickOnce();
    EXPECT_TRUE(Quarantined(d));
    FakeHeapHost::nowMs = 8100;
    HeapTickOnce();
    EXPECT_FALSE(Quarantined(d));

    // A page-backed chunk freed once the cheap clock moved is stamped
    // exactly; a put judges by the cheap clock, which is never ahead of the
    // time.
    setenv("ZAV_STR_QUAR_LARGE_MS", "100", 1);
    setenv("ZAV_STR_QUAR_LARGE_FLOOR_MS", "100", 1);
    FakeHeapHost::nowMs = 10000;
    coarseMs = 9950;
    const uint64_t large = FreedLarge(5000);
    FakeHeapHost::nowMs = 10120;
    coarseMs = 10099;
    FreedSmall();
    EXPECT_EQ(PgRunAllocated(large), 1);
    coarseMs = 10100;
    FreedSmall();
    EXPECT_EQ(PgRunAllocated(large), 0);
  });
}

// A page-backed chunk freed while the cheap clock stands still waits
// unstamped, its age 0, until the next exact reading (here the tick's)
// stamps it; from then on it leaves by its age as any other.
TEST(StrQuarantine, APageChunkFreedWhileTheCheapClockStandsStillWaitsForAnExactStamp) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapHost.coarse_ms = CoarseMs;
    HeapNoteSecondThread();
    setenv("ZAV_STR_QUAR_LARGE_MS", "100", 1);
    setenv("ZAV_STR_QUAR_LARGE_FLOOR_MS", "100", 1);
    auto largeRelease = [](uint64_t now) {
      uint32_t code = CeWaitForSemaphore(ChunkSem);
      StrQuarLargeRelease(now);
      CeSetSemaphore(ChunkSem, code);
    };
    FakeHeapHost::nowMs = 20000;
    coarseMs = 19950;
    FreedSmall();  // the cheap clock's reading is taken
    const uint64_t large = FreedLarge(5000);
    largeRelease(100000);
    EXPECT_EQ(PgRunAllocated(large), 1);
    FakeHeapHost::nowMs = 20050;
    HeapTickOnce();
    largeRelease(20149);
    EXPECT_EQ(PgRunAllocated(large), 1);
    largeRelease(20150);
    EXPECT_EQ(PgRunAllocated(large), 0);
  });
}

// Ring overflow pushes out the oldest entries, stamped or not; the entries
// still waiting for a stamp get the next exact reading all the same.
TEST(StrQuarantine, AnOverflowingRingKeepsItsUnstampedEntriesInStep) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapHost.coarse_ms = CoarseMs;
    setenv("ZAV_STR_QUAR_N", "16", 1);
    coarseMs = 1;
    FakeHeapHost::nowMs = 1000;
    for (int i = 0; i < 40; ++i) FreedSmall();  // all but the first unstamped
    EXPECT_EQ(StrQuar.count, 16u);
    EXPECT_EQ(StrQuar.pending, 16u);
    FakeHeapHost::nowMs = 1500;
    HeapTickOnce();
    EXPECT_EQ(StrQuar.pending, 0u);
    for (uint64_t i = 0; i < 16; ++i) ASSERT_EQ(StrQuar.ring[i].time, 1500u) << i;
    FakeHeapHost::nowMs = 3499;
    HeapTickOnce();
    EXPECT_EQ(StrQuar.count, 16u);
    FakeHeapHost::nowMs = 3500;
    HeapTickOnce();
    EXPECT_EQ(StrQuar.count, 0u);
  });
}

// One batch that first fills the places the tick emptied and then pushes
// the oldest out: the ring keeps its order and count, what it pushes out is
// the oldest first (the older entries, then the batch's own first ones),
// and every entry of the batch waits unstamped for the next exact reading.
TEST(StrQuarantine, ABatchFillsTheRingThenPushesTheOldestOut) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapHost.coarse_ms = CoarseMs;
    setenv("ZAV_STR_QUAR_N", "16", 1);
    coarseMs = 1;
    FakeHeapHost::nowMs = 1000;
    std::vector<uint64_t> old;
    for (int i = 0; i < 4; ++i) old.push_back(FreedSmall());
    FakeHeapHost::nowMs = 2000;
    HeapTickOnce();  // stamps the four at 2000
    for (int i = 0; i < 6; ++i) old.push_back(FreedSmall());
    FakeHeapHost::nowMs = 3000;
    HeapTickOnce();  // stamps the six at 3000
    FakeHeapHost::nowMs = 4000;
    HeapTickOnce();  // the four are 2000 ms old: they leave
    ASSERT_EQ(StrQuar.count, 6u);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Quarantined(old[i])) << i;
    const uint64_t head = StrQuar.head;
    EXPECT_EQ(head, 10u);

    // Twenty frees wait in the thread's batch, then enter together.
    std::vector<uint64_t> vars(20, 0);
    std::vector<uint64_t> batch;
    for (uint64_t& v : vars) {
      AllocCh(&v, 10);
      batch.push_back(v - 24);
    }
    for (uint64_t& v : vars) FreeCh(&v);
    EXPECT_EQ(StrQuar.count, 6u);  // nothing entered yet
    for (const uint64_t h : batch) EXPECT_TRUE(Quarantined(h));
    ChThreadCacheFlush();
    EXPECT_EQ(StrQuar.count, 16u);
    EXPECT_EQ(StrQuar.head, (head + 20) % 16);
    EXPECT_EQ(StrQuar.pending, 16u);
    for (int i = 4; i < 10; ++i) EXPECT_FALSE(Quarantined(old[i])) << i;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Quarantined(batch[i])) << i;
    for (int i = 4; i < 20; ++i) {
      EXPECT_TRUE(Quarantined(batch[i])) << i;
      EXPECT_EQ(StrQuar.ring[(head + i) % 16].chunk, batch[i]) << i;
      EXPECT_EQ(StrQuar.ring[(head + i) % 16].time, ~uint64_t{0}) << i;
    }
    FakeHeapHost::nowMs = 5000;
    HeapTickOnce();
    EXPECT_EQ(StrQuar.pending, 0u);
    EXPECT_EQ(StrQuar.count, 16u);  // stamped at 5000: none is old enough
  });
}

TEST(StrQuarantine, WithoutDelayALargeChunkLeavesAtTheNextPutOrTick) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();  // page-backed chunks go through the quarantine
    setenv("ZAV_STR_QUAR_LARGE_MS", "0", 1);
    const uint64_t a = FreedLarge(5000);
    EXPECT_EQ(StrQuar.largeCount, 1u);
    EXPECT_EQ(PgRunAllocated(a), 1);
    FreedSmall();  // any put releases what is due first
    EXPECT_EQ(StrQuar.largeCount, 0u);
    EXPECT_EQ(PgRunAllocated(a), 0);
    const uint64_t b = FreedLarge(5000);
    HeapTickOnce();
    EXPECT_EQ(StrQuar.largeCount, 0u);
    EXPECT_EQ(PgRunAllocated(b), 0);
    // The small ring's age limit follows the large delay once it is read.
    const uint64_t s = FreedSmall();
    Release(FakeHeapHost::nowMs);
    EXPECT_FALSE(Quarantined(s));
  });
}

// Once a second thread runs script code, a chunk it may still be reading
// keeps the floor age even past the cap.
TEST(StrQuarantine, TheByteCapReleasesTheOldestThatPassedTheFloor) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();
    setenv("ZAV_STR_QUAR_LARGE_CAP_MB", "1", 1);
    // Footprints of 64 KiB: eighteen chunks hold 1.125 MiB against 1 MiB.
    std::vector<uint64_t> chunks;
    for (int i = 0; i < 18; ++i) {
      FakeHeapHost::nowMs = 1000 + static_cast<uint64_t>(i) * 10;
      chunks.push_back(FreedLarge(65536 - 24));
      EXPECT_EQ(StrQuarFootprint(chunks.back()), 65536u);
    }
    EXPECT_EQ(StrQuar.largeBytes, 18u * 65536);
    Release(1150);  // all younger than the floor: above the cap, kept
    EXPECT_EQ(StrQuar.largeCount, 18u);
    Release(1215);  // chunks 0 .. 1 are 205 and 215 ms old
    EXPECT_EQ(StrQuar.largeCount, 16u);
    EXPECT_EQ(StrQuar.largeBytes, 16u * 65536);  // at the cap: no more
    EXPECT_EQ(PgRunAllocated(chunks[0]), 0);
    EXPECT_EQ(PgRunAllocated(chunks[1]), 0);
    EXPECT_EQ(PgRunAllocated(chunks[2]), 1);
    Release(3150);  // the delay passes for chunks 2 .. 15 (times up to 1150)
    EXPECT_EQ(StrQuar.largeCount, 2u);
  });
}

// While script code has run on one thread alone no other thread can be
// reading a freed chunk: past the cap, and past 64 KiB whatever the cap,
// the oldest leave at any age, so what the list holds stays within that
// whatever the rate.
TEST(StrQuarantine, OnOneThreadTheByteCapReleasesTheOldestAtAnyAge) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_LARGE_CAP_MB", "1", 1);
    ASSERT_EQ(HeapSecondThreadSeen(), 0);
    // All eighteen are made before the first is freed: an allocation of
    // their size would take the oldest again once it is due.
    uint64_t vars[18] = {};
    std::vector<uint64_t> chunks;
    for (uint64_t& v : vars) chunks.push_back(reinterpret_cast<uint64_t>(AllocCh(&v, 16384 - 24)) - 24);
    for (uint64_t& v : vars) FreeCh(&v);  // one clock reading
    Release(FakeHeapHost::nowMs);
    EXPECT_EQ(StrQuarFootprint(chunks[17]), 16384u);
    EXPECT_EQ(StrQuar.largeCount, 4u);
    EXPECT_EQ(StrQuar.largeBytes, 4u * 16384);
    EXPECT_EQ(PgRunAllocated(chunks[13]), 0);
    EXPECT_EQ(PgRunAllocated(chunks[14]), 1);
    EXPECT_EQ(PgRunAllocated(chunks[17]), 1);
    // A chunk larger than the cap alone leaves with the rest.
    const uint64_t big = FreedLarge(2 * 1048576);
    EXPECT_EQ(PgRunAllocated(big), 1) << "a put releases before it parks";
    Release(FakeHeapHost::nowMs);
    EXPECT_EQ(StrQuar.largeCount, 0u);
    EXPECT_EQ(PgRunAllocated(big), 0);
  });
}

// Once a second thread runs, the floor alone would let the list hold
// whatever its frees come to; past 16 MiB its oldest leave at any age, the
// latest staying held and readable, and a chunk larger than that alone
// stays for its floor.
TEST(StrQuarantine, WithASecondThreadTheLargeListLetsItsOldestGoPast16MiB) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();
    setenv("ZAV_STR_QUAR_LARGE_CAP_MB", "1", 1);
    constexpr uint64_t kMost = 16u << 20;
    // All are made before the first is freed: an allocation of their size
    // would take the oldest again once it is due.
    std::vector<uint64_t> vars(40, 0);
    std::vector<uint64_t> chunks;
    for (uint64_t& v : vars) {
      char* text = AllocCh(&v, 1048576 - 24);
      std::memset(text, 'a' + static_cast<int>(chunks.size() % 26), 1000);
      chunks.push_back(v - 24);
    }
    for (uint64_t& v : vars) {
      FreeCh(&v);
      ASSERT_LE(StrQuar.largeBytes, kMost + 1048576);
    }
    Release(FakeHeapHost::nowMs);  // no time has passed: only the bound lets them go
    EXPECT_LE(StrQuar.largeBytes, kMost);
    const uint64_t held = StrQuar.largeCount;
    EXPECT_GE(held, 8u);
    EXPECT_LT(held, 40u);
    for (uint64_t i = 0; i < 40; ++i) {
      if (i < 40 - held) {
        EXPECT_EQ(PgRunAllocated(chunks[i]), 0) << i;
        continue;
      }
      ASSERT_EQ(PgRunAllocated(chunks[i]), 1) << i;
      EXPECT_EQ(reinterpret_cast<const char*>(chunks[i] + 24)[999], 'a' + static_cast<int>(i % 26)) << i;
    }
    FakeHeapHost::nowMs += 3000;
    Release(FakeHeapHost::nowMs);
    ASSERT_EQ(StrQuar.largeCount, 0u);
    const uint64_t big = FreedLarge(kMost + 4096);
    Release(FakeHeapHost::nowMs);
    EXPECT_EQ(StrQuar.largeCount, 1u) << "the newest alone may pass the bound";
    EXPECT_EQ(PgRunAllocated(big), 1);
  });
}

// The shared ring of small chunks counts their bytes, and once they pass
// kChRingMostBytes its oldest leave before their N further frees, the
// latest staying quarantined.
TEST(StrQuarantine, TheSharedRingsBytesAreBounded) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();
    setenv("ZAV_STR_QUAR_N", "1048576", 1);
    std::vector<uint64_t> chunks;
    std::vector<uint64_t> vars(1000, 0);
    for (int round = 0; round < 14; ++round) {
      for (uint64_t& v : vars) {
        AllocCh(&v, 3000);
        chunks.push_back(v - 24);
      }
      for (uint64_t& v : vars) FreeCh(&v);
      ChThreadCacheFlush();  // the thread's ring goes over to the shared ring
      ASSERT_LE(StrQuar.ringBytes, kChRingMostBytes) << round;
    }
    uint64_t bytes = 0;
    for (uint64_t i = 0, at = (StrQuar.head + StrQuar.capacity - StrQuar.count) % StrQuar.capacity;
         i < StrQuar.count; ++i, at = (at + 1) % StrQuar.capacity)
      bytes += (StrQuar.ring[at].type + 1) * 4;
    EXPECT_EQ(StrQuar.ringBytes, bytes);
    EXPECT_GT(bytes, kChRingMostBytes / 2);
    // The newest are still there, the oldest have left.
    EXPECT_TRUE(Quarantined(chunks.back()));
    EXPECT_TRUE(Quarantined(chunks[chunks.size() - 1000]));
    EXPECT_LT(StrQuar.count, chunks.size());
  });
}

TEST(StrQuarantine, OnlyChunksOfAWholePageGetTheAdviceBeforeRelease) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    FreedLarge(16384 - 25);  // size + 24 just below 16384
    Release(10000);
    EXPECT_EQ(FakeHeapHost::advises.load(), 0);
    FreedLarge(40000);  // 40024 bytes: two whole pages advised
    Release(20000);
    EXPECT_EQ(FakeHeapHost::advises.load(), 1);
    EXPECT_EQ(FakeHeapHost::advisedBytes.load(), 32768u);
  });
}

// The pages the advice gave back count as zero once the chunk has left:
// handed out again they are not cleared, and read zero; the rest of its
// run, which the text may have reached, is cleared.
uint64_t ClearedBytes = 0;

TEST(StrQuarantine, APageChunksAdvisedPagesAreNotClearedWhenHandedOutAgain) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t v = 0;
    char* text = AllocCh(&v, 40000);  // a run of ten 16 KB pages, two of them whole text
    const uint64_t h = v - 24;
    std::memset(text, 'q', 40000);
    std::memset(text + 40000, 0x7E, 40000);  // stale bytes past the chunk, inside its run
    FreeCh(&v);
    Release(100000);
    ASSERT_EQ(PgRunAllocated(h), 0);
    ASSERT_EQ(FakeHeapHost::advisedBytes.load(), 2u * kPgPageSize);
    PgHost.clear = [](void* a, uint64_t n) {
      ClearedBytes += n;
      std::memset(a, 0, n);
    };
    ClearedBytes = 0;
    char* again = static_cast<char*>(PgMemoryAlloc(10));
    ASSERT_EQ(reinterpret_cast<uint64_t>(again), h);
    EXPECT_EQ(ClearedBytes, 8u * kPgPageSize);
    for (uint64_t i = 0; i < 10 * kPgPageSize; ++i) {
      if (again[i] != 0) {
        ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(again[i]);
        break;
      }
    }
  });
}

TEST(StrQuarantine, ADamagedSizeNeverLeadsOutsideTheChunksRun) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t v = 0;
    AllocCh(&v, 40000);  // ten 4 KB units: a run of ten 16 KB pages
    const uint64_t h = v - 24;
    ChHead(v)->size = uint64_t{1} << 30;
    std::string out = CaptureBoth([&] { FreeCh(&v); });
    EXPECT_EQ(out, "");  // no guard is read past the run
    Release(100000);
    EXPECT_EQ(PgRunAllocated(h), 0);
    EXPECT_EQ(FakeHeapHost::advises.load(), 1);
    EXPECT_EQ(FakeHeapHost::advisedBytes.load(), 10u * 16384);
  });
}

// Past its time in the list, the oldest page-backed chunk serves the next
// request for a run of its pages: the same run comes back, reading zero
// from its head to the run's end whatever its last text was, with no trip
// through the page allocator. Sizes from the first page-backed chunk on;
// the chunk may have been freed by another thread.
TEST(StrQuarantine, AnAllocationTakesBackTheOldestDuePageChunkOfItsRun) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();  // page-backed chunks go through the quarantine
    setenv("ZAV_STR_QUAR_LARGE_MS", "0", 1);  // every large entry is due at once
    for (const int64_t size : {int64_t{4056}, int64_t{5000}, int64_t{16384 - 33}, int64_t{65536 - 24}}) {
      for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(testing::Message() << "size " << size << (otherThread ? ", freed elsewhere" : ""));
        uint64_t h = 0;
        auto makeAndFree = [&] {
          uint64_t v = 0;
          char* text = AllocCh(&v, size);
          h = v - 24;
          std::memset(text, 'q', static_cast<size_t>(size));
          FreeCh(&v);
        };
        if (otherThread)
          std::thread(makeAndFree).join();
        else
          makeAndFree();
        ASSERT_EQ(StrQuar.largeCount, 1u);
        const uint64_t run = PgRunPages(h) * kPgPageSize;
        uint64_t w = 0;
        char* again = AllocCh(&w, size);
        ASSERT_EQ(w - 24, h);
        EXPECT_EQ(StrQuar.largeCount, 0u);
        EXPECT_EQ(StrQuar.largeBytes, 0u);
        EXPECT_EQ(ChHead(w)->magic, kChMagicPage);
        EXPECT_EQ(ChHead(w)->size, static_cast<uint64_t>(size));
        EXPECT_EQ(ChHead(w)->owner, reinterpret_cast<uint64_t>(&w));
        const uint64_t total = (static_cast<uint64_t>(size) + 40) & ~uint64_t{7};
        uint64_t guardWord = 0;
        std::memcpy(&guardWord, reinterpret_cast<const void*>(h + total - 8), 8);
        EXPECT_EQ(guardWord, kGuardWord);
        // The text and everything behind the guard read zero up to the
        // run's end, which an in-place growth relies on.
        const char* bytes = reinterpret_cast<const char*>(h);
        for (uint64_t i = 24; i < run; ++i) {
          if (i >= total - 8 && i < total) continue;
          if (bytes[i] != 0) {
            ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(bytes[i]);
            break;
          }
        }
        EXPECT_EQ(again, reinterpret_cast<char*>(h + 24));
        // Grown in place within the run, the text reads zero behind the old one.
        ASSERT_EQ(ReallocCh(&w, static_cast<int64_t>(run) - 40), 0);
        ASSERT_EQ(w - 24, h);
        EXPECT_EQ(std::memchr(again, 'q', run - 40), nullptr);
        FreeCh(&w);
        Release(FakeHeapHost::nowMs);
        ASSERT_EQ(StrQuar.largeCount, 0u);
      }
    }
  });
}

// The oldest page-backed chunk is not taken while it is not yet due to
// leave, when its run has other pages than asked for, or when its guard
// is damaged; such a chunk leaves the common way.
TEST(StrQuarantine, APageChunkNotDueOfAnotherRunOrWithADamagedGuardIsNotTaken) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();  // page-backed chunks go through the quarantine
    setenv("ZAV_STR_QUAR_LARGE_MS", "1000", 1);
    setenv("ZAV_STR_QUAR_LARGE_FLOOR_MS", "200", 1);
    struct Case {
      const char* name;
      int64_t again;  // the size asked for next
      bool damage;
      uint64_t later;  // ms between the free and the next request
    };
    const Case cases[] = {
        {"not yet due", 5000, false, 10},
        {"a run of other pages", 40000, false, 2000},
        {"a damaged guard", 5000, true, 2000},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const uint64_t h = FreedLarge(5000);
      ASSERT_EQ(StrQuar.largeCount, 1u);
      if (c.damage) reinterpret_cast<char*>(h)[((5000 + 40) & ~7) - 3] = 'x';
      FakeHeapHost::nowMs += c.later;
      uint64_t w = 0;
      AllocCh(&w, c.again);
      EXPECT_NE(w - 24, h);
      EXPECT_EQ(StrQuar.largeCount, 1u);
      EXPECT_EQ(PgRunAllocated(h), 1);
      FakeHeapHost::nowMs += 2000;
      Release(FakeHeapHost::nowMs);
      EXPECT_EQ(StrQuar.largeCount, 0u);
      EXPECT_EQ(PgRunAllocated(h), 0);
      FreeCh(&w);
      Release(FakeHeapHost::nowMs + 2000);
      FakeHeapHost::nowMs += 4000;
    }
  });
}

// While script code has run on one thread alone no reader can have raced
// the free of a page-backed chunk on the list either: the next allocation
// of its run takes it back before it is due, without the page allocator;
// once a second thread runs, it waits for its age again.
TEST(StrQuarantine, OnOneThreadAnAllocationTakesBackThePageChunkOfItsRunBeforeItIsDue) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    ASSERT_EQ(HeapSecondThreadSeen(), 0);
    const uint64_t h = FreedLarge(20000);  // a run of five pages: not kept by the thread
    ASSERT_EQ(StrQuar.largeCount, 1u);
    const uint64_t ops = PgOpCount;
    uint64_t w = 0;
    AllocCh(&w, 19000);
    EXPECT_EQ(w - 24, h);
    EXPECT_EQ(StrQuar.largeCount, 0u);
    EXPECT_EQ(PgOpCount, ops);
    EXPECT_EQ(ChHead(w)->size, 19000u);
    FreeCh(&w);
    ASSERT_EQ(StrQuar.largeCount, 1u);
    HeapNoteSecondThread();
    uint64_t x = 0;
    AllocCh(&x, 19000);
    EXPECT_NE(x - 24, h);
    EXPECT_EQ(StrQuar.largeCount, 1u);
    FreeCh(&x);
  });
}

// True when the bytes of the chunk at h read zero from its text to the end
// of its run, its guard (the 8 bytes before total) aside.
bool ZeroToRunEnd(uint64_t h, uint64_t total, uint64_t run) {
  const char* bytes = reinterpret_cast<const char*>(h);
  for (uint64_t i = 24; i < run; ++i) {
    if (i >= total - 8 && i < total) continue;
    if (bytes[i] != 0) return false;
  }
  return true;
}

// While script code has run on one thread alone, no reader can have raced
// the free of a text: a page-backed chunk of a run of up to four pages
// stays with the thread that freed it, off the quarantine's list, and the
// next chunk of that run length is that one, reading zero from its text to
// its run's end however much of it the old text wrote.
TEST(StrQuarantine, OnOneThreadAFreedPageChunkIsKeptAndHandedOutAgainZeroed) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    ASSERT_EQ(HeapSecondThreadSeen(), 0);
    struct Case {
      int64_t first;
      int64_t again;  // a size of the same run length
    };
    for (const Case& c : {Case{4056, 4056}, Case{5000, 8000}, Case{8000, 5000}, Case{16384 - 33, 16384 - 33}}) {
      SCOPED_TRACE(c.first);
      uint64_t v = 0;
      char* text = AllocCh(&v, c.first);
      const uint64_t h = v - 24;
      const uint64_t run = PgRunPages(h) * kPgPageSize;
      std::memset(text, 'q', static_cast<size_t>(c.first) + 1);  // the terminator too
      FreeCh(&v);
      EXPECT_EQ(v, 0u);
      EXPECT_EQ(StrQuar.largeCount, 0u);
      EXPECT_EQ(PgRunAllocated(h), 1);
      EXPECT_EQ(ChHead(h + 24)->magic, kChMagicPageFreed);
      uint64_t w = 0;
      char* again = AllocCh(&w, c.again);
      ASSERT_EQ(w - 24, h);
      EXPECT_EQ(again, reinterpret_cast<char*>(h + 24));
      EXPECT_EQ(ChHead(w)->magic, kChMagicPage);
      EXPECT_EQ(ChHead(w)->size, static_cast<uint64_t>(c.again));
      EXPECT_EQ(ChHead(w)->owner, reinterpret_cast<uint64_t>(&w));
      const uint64_t total = (static_cast<uint64_t>(c.again) + 40) & ~uint64_t{7};
      uint64_t guardWord = 0;
      std::memcpy(&guardWord, reinterpret_cast<const void*>(h + total - 8), 8);
      EXPECT_EQ(guardWord, kGuardWord);
      EXPECT_TRUE(ZeroToRunEnd(h, total, run));
      // Grown in place within the run, the text reads zero behind the old one.
      ASSERT_EQ(ReallocCh(&w, static_cast<int64_t>(run) - 40), 0);
      ASSERT_EQ(w - 24, h);
      EXPECT_EQ(std::memchr(again, 'q', run - 40), nullptr);
      FreeCh(&w);
      EXPECT_EQ(StrQuar.largeCount, 0u);
      // Handed out again after the growth, it reads zero to its run's end.
      uint64_t x = 0;
      AllocCh(&x, c.first);
      ASSERT_EQ(x - 24, h);
      EXPECT_TRUE(ZeroToRunEnd(h, (static_cast<uint64_t>(c.first) + 40) & ~uint64_t{7}, run));
      FreeCh(&x);
    }
    // A flush of the thread's cache gives its kept chunks back.
    const uint64_t h = FreedLarge(5000);
    EXPECT_EQ(PgRunAllocated(h), 1);
    ChThreadCacheFlush();
    EXPECT_EQ(PgRunAllocated(h), 0);
    EXPECT_EQ(StrQuar.largeCount, 0u);
  });
}

// On one thread alone a page-backed chunk freed through a copy of its
// variable (not its owner) is kept once, and the owner's own free of the
// same text afterwards, finding it freed, neither keeps it again nor sends
// it through the quarantine: the next two chunks of its run length are
// that one and a fresh one.
TEST(StrQuarantine, APageChunkFreedThroughACopyOfItsVariableIsKeptOnce) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    ASSERT_EQ(HeapSecondThreadSeen(), 0);
    uint64_t owner = 0;
    AllocCh(&owner, 5000);
    const uint64_t h = owner - 24;
    uint64_t copy = owner;
    FreeCh(&copy);
    EXPECT_EQ(ChHead(h + 24)->magic, kChMagicPageFreed);
    FreeCh(&owner);
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(StrQuar.largeCount, 0u);
    EXPECT_EQ(ChCache.pageKeptCount[PgRunPages(h) - 1], 1u);
    uint64_t a = 0;
    uint64_t b = 0;
    AllocCh(&a, 5000);
    AllocCh(&b, 5000);
    EXPECT_EQ(a - 24, h);
    EXPECT_NE(b - 24, h);
    FreeCh(&a);
    FreeCh(&b);
  });
}

// What the thread does not keep goes through the quarantine: a fifth chunk
// of one run length, a run of more than four pages, a chunk whose guard was
// overwritten (reported), and every chunk freed once a second thread runs
// script code; a chunk kept before that is still handed out.
TEST(StrQuarantine, WhatTheThreadDoesNotKeepGoesThroughTheQuarantine) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t d = 0;
    char* text = AllocCh(&d, 5000);
    const uint64_t damaged = d - 24;
    text[5000 + 9] = 'x';  // into the guard
    const std::string err = CaptureBoth([&] { FreeCh(&d); });
    EXPECT_NE(err.find("GUARD_OVERFLOW in FreeCh"), std::string::npos) << err;
    EXPECT_EQ(StrQuar.largeCount, 1u);
    uint64_t vars[5] = {};
    for (uint64_t& v : vars) AllocCh(&v, 5000);
    for (const uint64_t v : vars) EXPECT_NE(v - 24, damaged);
    for (uint64_t& v : vars) FreeCh(&v);
    EXPECT_EQ(StrQuar.largeCount, 2u);
    FreedLarge(20000);  // a run of five pages
    EXPECT_EQ(StrQuar.largeCount, 3u);
    uint64_t keptVar = 0;
    AllocCh(&keptVar, 8000);  // one of the four kept ones
    const uint64_t kept = keptVar - 24;
    FreeCh(&keptVar);
    EXPECT_EQ(StrQuar.largeCount, 3u);
    HeapNoteSecondThread();
    uint64_t w = 0;
    AllocCh(&w, 6000);
    EXPECT_EQ(w - 24, kept);
    FreeCh(&w);
    EXPECT_EQ(StrQuar.largeCount, 4u);
    EXPECT_EQ(PgRunAllocated(kept), 1);
    EXPECT_EQ(ChHead(kept + 24)->magic, kChMagicPageFreed);
  });
}

// Once a second thread runs script code, a chunk past the cap is taken
// back only once it has passed the floor age, as its release would be.
TEST(StrQuarantine, PastTheCapAChunkIsTakenBackOnlyPastTheFloorOnceASecondThreadRuns) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    HeapNoteSecondThread();
    setenv("ZAV_STR_QUAR_LARGE_CAP_MB", "1", 1);
    uint64_t vars[17] = {};
    for (uint64_t& v : vars) AllocCh(&v, 65536 - 24);
    const uint64_t oldest = vars[0] - 24;
    for (uint64_t& v : vars) FreeCh(&v);  // 17 footprints of 64 KiB: past the cap
    ASSERT_EQ(StrQuar.largeCount, 17u);
    FakeHeapHost::nowMs += 100;
    uint64_t w = 0;
    AllocCh(&w, 65536 - 24);
    EXPECT_NE(w - 24, oldest);
    FreeCh(&w);
    FakeHeapHost::nowMs += 150;
    AllocCh(&w, 65536 - 24);
    EXPECT_EQ(w - 24, oldest);
    FreeCh(&w);
  });
}

TEST(StrQuarantine, TheLargeListDoublesKeepingItsOrder) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    setenv("ZAV_STR_QUAR_LARGE_CAP_MB", "64", 1);  // 1025 chunks of a page stay below the cap
    HeapNoteSecondThread();                         // and the one-thread hold is off
    std::vector<uint64_t> chunks;
    for (int i = 0; i < 1025; ++i) {
      FakeHeapHost::nowMs = 1000 + static_cast<uint64_t>(i);
      chunks.push_back(FreedLarge(4056));
      if (i == 1023) {
        EXPECT_EQ(StrQuar.largeCapacity, 1024u);
      }
    }
    EXPECT_EQ(StrQuar.largeCapacity, 2048u);
    EXPECT_EQ(StrQuar.largeStart, 0u);
    for (uint64_t i = 0; i < 1025; ++i) {
      ASSERT_EQ(StrQuar.large[i].chunk, chunks[i]);
      ASSERT_EQ(StrQuar.large[i].time, 1000 + i);
    }
  });
}

TEST(StrQuarantine, TheTickSkipsTheSemaphoreWhenBothAreEmpty) {
  ZAV_HEAP_FRESH([] {
    FakeHeapHost::Install();
    uint64_t v = 0;
    AllocCh(&v, 4);  // starts the heaps
    const uint64_t ticks = HeapCount.ticks;
    // Another thread's hold on the chunk semaphore would block a tick that
    // takes it; an idle tick returns regardless.
    uint32_t code = CeWaitForSemaphore(ChunkSem);
    std::thread([] { HeapTickOnce(); }).join();
    CeSetSemaphore(ChunkSem, code);
    EXPECT_EQ(HeapCount.ticks, ticks + 1);
  });
}

}  // namespace
}  // namespace zav::mm::test

// The page allocator's arithmetic: where blocks land, how the two lists and
// the three-way merges behave, the page-table commit map, the release
// threshold and the fatal paths with their exit codes.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory/semaphores/sem_internal.h"
#include "platform/base/large_data.h"
#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kLast = kPgPagesPerTable - 1;  // 97535

void* Page(uint64_t i, uint64_t page) {
  return reinterpret_cast<void*>(Pg.tables[i].dataStart + page * kPgPageSize);
}

const uint8_t* UnitMap(uint64_t i) { return reinterpret_cast<const uint8_t*>(Pg.tables[i].base); }

bool AllZero(const void* p, uint64_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (uint64_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(PageAllocator, SetUpStateAfterTheFirstRequest) {
  ZAV_FRESH([] {
    EXPECT_EQ(pginit(0, 0), 0);
    EXPECT_EQ(Pg.count, 1u);
    const Supertable& s = Pg.tables[0];
    EXPECT_EQ(s.base % kPgPageSize, 0u);
    EXPECT_EQ(s.pgTable, s.base + kPgPageSize);
    EXPECT_EQ(s.pgTableBytes, 2342912u);
    EXPECT_EQ(s.dataStart, s.pgTable + 2342912u);
    EXPECT_EQ(s.mapLength, 1600389120u);
    EXPECT_EQ(s.dataStart % kPgPageSize, 0u);
    // The creation guard's pool page is the last data page.
    ASSERT_NE(SemCreateGuard, 0u);
    EXPECT_EQ(SemCreateGuard & ~uint64_t{4095}, reinterpret_cast<uint64_t>(Page(0, kLast)));
    EXPECT_EQ(PgAllocated, 1u);
    EXPECT_EQ(Cell(0, kLast).mark, 1u);
    EXPECT_EQ(Cell(0, kLast).pages, 1u);
    // One run of the rest, its end marker below the guard's page.
    EXPECT_EQ(s.runList, s.pgTable);
    EXPECT_EQ(ListLength(s.runList), 1u);
    EXPECT_EQ(s.singleList, 0u);
    EXPECT_EQ(Cell(0, 0).mark, kAllOnes);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
    EXPECT_EQ(Cell(0, kLast - 1).mark, 2u);
    EXPECT_EQ(Cell(0, kLast - 1).pages, kLast);
    // Committed: the header's first units, and the last table unit with the
    // two units after it (data pages 0 and 1), through the guard's cell.
    const uint8_t* map = UnitMap(0);
    for (uint64_t u = 0; u < 160; ++u) {
      bool expected = u <= 2 || (u >= 142 && u <= 144);
      EXPECT_EQ(map[u], expected ? 1 : 0) << "unit " << u;
    }
    EXPECT_TRUE(AllZero(Page(0, 0), 2 * kPgPageSize));
    // A second pginit changes nothing.
    Supertable before = s;
    EXPECT_EQ(pginit(0, 0), 0);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof before), 0);
    EXPECT_EQ(Pg.count, 1u);
  });
}

TEST(PageAllocator, BlocksAreCutFromTheEndOfTheRun) {
  ZAV_FRESH([] {
    void* a = PgMemoryAlloc(1);
    void* b = PgMemoryAlloc(1);
    void* c = PgMemoryAlloc(5);
    EXPECT_EQ(a, Page(0, kLast - 1));
    EXPECT_EQ(b, Page(0, kLast - 2));
    EXPECT_EQ(c, Page(0, kLast - 7));
    EXPECT_EQ(Cell(0, kLast - 7).mark, 1u);
    EXPECT_EQ(Cell(0, kLast - 7).pages, 5u);
    EXPECT_EQ(Cell(0, kLast - 3).mark, 0u);  // an allocated run's last cell is zero
    EXPECT_EQ(Cell(0, kLast - 3).pages, 0u);
    EXPECT_EQ(Cell(0, kLast - 8).mark, 2u);  // the run's new end marker
    EXPECT_EQ(Cell(0, kLast - 8).pages, kLast - 7);
    EXPECT_EQ(Cell(0, 0).pages, kLast - 7);
    EXPECT_EQ(PgAllocated, 8u);
    EXPECT_EQ(PgOpCount, 4u);
    // Blocks are read-write, 16 KB aligned and zero.
    EXPECT_EQ(reinterpret_cast<uint64_t>(c) % kPgPageSize, 0u);
    EXPECT_TRUE(AllZero(c, 5 * kPgPageSize));
    std::memset(c, 0x5A, 5 * kPgPageSize);
    EXPECT_EQ(PgMemoryAlloc(0), nullptr);
    EXPECT_EQ(PgAllocated, 8u);
    EXPECT_EQ(PgOpCount, 4u);
  });
}

TEST(PageAllocator, TheBytesToARunsEndAreKnownFromAnyAddressInIt) {
  {
    uint64_t (*const bytesFrom)(uint64_t) = PgRunBytesFrom;
    ZAV_FRESH([bytesFrom] {
      auto* a = static_cast<uint8_t*>(PgMemoryAlloc(1));
      auto* c = static_cast<uint8_t*>(PgMemoryAlloc(5));
      const auto at = [](const void* p) { return reinterpret_cast<uint64_t>(p); };
      EXPECT_EQ(bytesFrom(at(c)), 5 * kPgPageSize);
      EXPECT_EQ(bytesFrom(at(c + 3 * kPgPageSize + 100)), 2 * kPgPageSize - 100);
      EXPECT_EQ(bytesFrom(at(c + 5 * kPgPageSize - 1)), 1u);
      EXPECT_EQ(bytesFrom(at(a + 7)), kPgPageSize - 7);
      // Free pages, the run after a freed one and memory outside every run.
      EXPECT_EQ(bytesFrom(at(c - 1)), 0u);
      uint8_t local = 0;
      EXPECT_EQ(bytesFrom(at(&local)), 0u);
      ASSERT_EQ(PgMemoryFree(c), 1);
      EXPECT_EQ(bytesFrom(at(c + kPgPageSize)), 0u);
    });
  }
}

TEST(PageAllocator, SplitRemainderOfOnePageGoesToTheSinglePageList) {
  ZAV_FRESH([] {
    void* x = PgMemoryAlloc(3);  // pages 97532..97534
    void* y = PgMemoryAlloc(1);  // 97531, keeps x apart from the big run
    ASSERT_EQ(PgMemoryFree(x), 1);
    const Supertable& s = Pg.tables[0];
    EXPECT_EQ(ListLength(s.runList), 2u);
    EXPECT_EQ(s.runList, reinterpret_cast<uint64_t>(&Cell(0, kLast - 3)));  // pushed at the head
    void* z = PgMemoryAlloc(2);
    EXPECT_EQ(z, Page(0, kLast - 2));
    // The one page left of x moved to the single-page list...
    EXPECT_EQ(ListLength(s.runList), 1u);
    EXPECT_EQ(s.singleList, reinterpret_cast<uint64_t>(&Cell(0, kLast - 3)));
    EXPECT_EQ(Cell(0, kLast - 3).mark, kAllOnes);
    EXPECT_EQ(Cell(0, kLast - 3).pages, 1u);
    // ...and the next one-page request takes it before any run.
    EXPECT_EQ(PgMemoryAlloc(1), Page(0, kLast - 3));
    EXPECT_EQ(s.singleList, 0u);
    EXPECT_EQ(PgMemoryAlloc(1), Page(0, kLast - 5));
    (void)y;
  });
}

TEST(PageAllocator, FreeBetweenTwoFreeRunsMergesAllThree) {
  ZAV_FRESH([] {
    void* a = PgMemoryAlloc(2);  // 97533..97534
    void* b = PgMemoryAlloc(3);  // 97530..97532
    void* c = PgMemoryAlloc(4);  // 97526..97529
    void* d = PgMemoryAlloc(1);  // 97525
    ASSERT_EQ(PgMemoryFree(a), 1);
    ASSERT_EQ(PgMemoryFree(c), 1);
    const Supertable& s = Pg.tables[0];
    EXPECT_EQ(ListLength(s.runList), 3u);
    // Neither merged with anything, and both carry their end markers.
    EXPECT_EQ(Cell(0, 97534).mark, 2u);
    EXPECT_EQ(Cell(0, 97534).pages, 2u);
    EXPECT_EQ(Cell(0, 97529).mark, 2u);
    EXPECT_EQ(Cell(0, 97529).pages, 4u);
    uint64_t before = PgAllocated;
    ASSERT_EQ(PgMemoryFree(b), 1);
    EXPECT_EQ(PgAllocated, before - 3);
    EXPECT_EQ(ListLength(s.runList), 2u);
    EXPECT_EQ(Cell(0, 97526).pages, 9u);
    EXPECT_EQ(Cell(0, 97534).mark, 2u);
    EXPECT_EQ(Cell(0, 97534).pages, 9u);
    // The left run's old end marker and the right run's old head are cleared.
    const PgCell zero = {0, 0, 0};
    EXPECT_EQ(std::memcmp(&Cell(0, 97529), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&Cell(0, 97533), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&Cell(0, 97530), &zero, sizeof zero), 0);
    // The merged run serves a request of its full length.
    EXPECT_EQ(PgMemoryAlloc(9), Page(0, 97526));
    (void)d;
  });
}

TEST(PageAllocator, FreedRunWithoutFreeNeighboursStillMergesLater) {
  // A freed run of two or more pages that merges with nothing carries its
  // end marker, so freeing its right neighbour later merges both.
  ZAV_FRESH([] {
    void* a = PgMemoryAlloc(1);  // 97534
    void* b = PgMemoryAlloc(3);  // 97531..97533
    void* sep = PgMemoryAlloc(1);
    ASSERT_EQ(PgMemoryFree(b), 1);
    EXPECT_EQ(Cell(0, 97533).mark, 2u);
    ASSERT_EQ(PgMemoryFree(a), 1);
    const Supertable& s = Pg.tables[0];
    EXPECT_EQ(ListLength(s.runList), 2u);
    EXPECT_EQ(s.singleList, 0u);
    EXPECT_EQ(Cell(0, 97531).pages, 4u);
    EXPECT_EQ(Cell(0, 97534).mark, 2u);
    EXPECT_EQ(Cell(0, 97534).pages, 4u);
    (void)sep;
  });
}

TEST(PageAllocator, SinglePageFreeThenItsNeighbour) {
  ZAV_FRESH([] {
    void* a = PgMemoryAlloc(1);  // 97534
    void* b = PgMemoryAlloc(1);  // 97533
    void* sep = PgMemoryAlloc(1);
    const Supertable& s = Pg.tables[0];
    ASSERT_EQ(PgMemoryFree(a), 1);
    EXPECT_EQ(s.singleList, reinterpret_cast<uint64_t>(&Cell(0, 97534)));
    EXPECT_EQ(ListLength(s.runList), 1u);
    ASSERT_EQ(PgMemoryFree(b), 1);
    EXPECT_EQ(s.singleList, 0u);
    EXPECT_EQ(ListLength(s.runList), 2u);
    EXPECT_EQ(s.runList, reinterpret_cast<uint64_t>(&Cell(0, 97533)));
    EXPECT_EQ(Cell(0, 97533).pages, 2u);
    EXPECT_EQ(Cell(0, 97534).mark, 2u);
    EXPECT_EQ(Cell(0, 97534).pages, 2u);
    (void)sep;
  });
}

// The pages to take from the end of the fresh first run so that a block of
// count pages cut from its new end starts `above` pages below a 2 MB address.
uint64_t FillerFor(uint64_t count, uint64_t above) {
  const uint64_t end = reinterpret_cast<uint64_t>(Page(0, kLast));
  return (end - (count + above) * kPgPageSize) % kPgLargeAlign / kPgPageSize;
}

uint64_t CellAddress(uint64_t page) { return reinterpret_cast<uint64_t>(&Cell(0, page)); }

struct AlignCase {
  uint64_t count;
  uint64_t above;  // pages between the run's end and the block's end when it is aligned
};

TEST(PageAllocator, RunsOfTwoMegabytesStartOnATwoMegabyteAddress) {
  const AlignCase cases[] = {
      {128, 0}, {128, 1}, {128, 2}, {129, 127}, {5000, 40}, {127, 5}, {100, 0}, {3, 1},
  };
  for (const AlignCase& k : cases) {
    AlignCase c = k;
    ZAV_FRESH([c] {
      pginit(0, 0);
      const uint64_t filler = FillerFor(c.count, c.above);
      void* f = filler != 0 ? PgMemoryAlloc(static_cast<int64_t>(filler)) : nullptr;
      const uint64_t end = kLast - filler;  // the first run is [0, end)
      const bool large = c.count >= kPgAlignedRunPages;
      const uint64_t gap = large ? c.above : 0;  // smaller runs still take the run's end
      const uint64_t page = end - c.count - gap;
      char* p = static_cast<char*>(PgMemoryAlloc(static_cast<int64_t>(c.count)));
      ASSERT_EQ(p, Page(0, page)) << c.count << " " << c.above;
      if (large) {
        EXPECT_EQ(reinterpret_cast<uint64_t>(p) % kPgLargeAlign, 0u);
      }
      EXPECT_EQ(Cell(0, page).mark, 1u);
      EXPECT_EQ(Cell(0, page).pages, c.count);
      EXPECT_EQ(PgAllocated, 1 + filler + c.count);
      // The run below keeps its first cell and gets its end marker.
      EXPECT_EQ(Cell(0, 0).pages, page);
      EXPECT_EQ(Cell(0, page - 1).mark, 2u);
      EXPECT_EQ(Cell(0, page - 1).pages, page);
      // The pages above the block are a free run, or a single page, of their own.
      const Supertable& s = Pg.tables[0];
      const uint64_t g = page + c.count;
      if (gap >= 2) {
        EXPECT_EQ(s.runList, CellAddress(g));
        EXPECT_EQ(Cell(0, g).mark, kAllOnes);
        EXPECT_EQ(Cell(0, g).pages, gap);
        EXPECT_EQ(Cell(0, end - 1).mark, 2u);
        EXPECT_EQ(Cell(0, end - 1).pages, gap);
        EXPECT_EQ(ListLength(s.runList), 2u);
        EXPECT_EQ(s.singleList, 0u);
      } else if (gap == 1) {
        EXPECT_EQ(s.singleList, CellAddress(g));
        EXPECT_EQ(Cell(0, g).pages, 1u);
        EXPECT_EQ(ListLength(s.runList), 1u);
      } else {
        EXPECT_EQ(ListLength(s.runList), 1u);
        EXPECT_EQ(s.singleList, 0u);
      }
      EXPECT_TRUE(AllZero(p, c.count * kPgPageSize));
      std::memset(p, 0x5A, c.count * kPgPageSize);
      // The gap is handed out before the run below.
      void* q = nullptr;
      if (gap != 0) {
        q = PgMemoryAlloc(static_cast<int64_t>(gap));
        EXPECT_EQ(q, Page(0, g));
        EXPECT_TRUE(AllZero(q, gap * kPgPageSize));
        EXPECT_EQ(ListLength(s.runList), 1u);
        EXPECT_EQ(s.singleList, 0u);
      }
      // Freed, everything merges back into the one run below the guard's page.
      ASSERT_EQ(PgMemoryFree(p), 1);
      if (q != nullptr) {
        ASSERT_EQ(PgMemoryFree(q), 1);
      }
      if (f != nullptr) {
        ASSERT_EQ(PgMemoryFree(f), 1);
      }
      EXPECT_EQ(PgAllocated, 1u);
      EXPECT_EQ(ListLength(s.runList), 1u);
      EXPECT_EQ(s.singleList, 0u);
      EXPECT_EQ(Cell(0, 0).pages, kLast);
      EXPECT_EQ(Cell(0, kLast - 1).mark, 2u);
      EXPECT_EQ(Cell(0, kLast - 1).pages, kLast);
    });
  }
}

TEST(PageAllocator, ARunThatReachesNoTwoMegabyteAddressIsCutFromItsEnd) {
  ZAV_FRESH([] {
    pginit(0, 0);
    // A free run of 400 pages from a 2 MB address a, between two blocks.
    const uint64_t filler = FillerFor(400, 0);
    void* f = filler != 0 ? PgMemoryAlloc(static_cast<int64_t>(filler)) : nullptr;
    void* x = PgMemoryAlloc(400);
    const uint64_t a = PageNo(0, x);
    ASSERT_EQ(a, kLast - filler - 400);
    ASSERT_EQ(reinterpret_cast<uint64_t>(x) % kPgLargeAlign, 0u);
    void* sep = PgMemoryAlloc(1);
    ASSERT_EQ(sep, Page(0, a - 1));
    ASSERT_EQ(PgMemoryFree(x), 1);
    // 130 pages at a + 256 leave [a, a + 256) and [a + 386, a + 400) free;
    // 200 pages then start at a and leave [a + 200, a + 256).
    void* b1 = PgMemoryAlloc(130);
    EXPECT_EQ(b1, Page(0, a + 256));
    EXPECT_EQ(Cell(0, a + 386).pages, 14u);
    EXPECT_EQ(Cell(0, a).pages, 256u);
    void* b2 = PgMemoryAlloc(200);
    EXPECT_EQ(b2, Page(0, a));
    EXPECT_EQ(Cell(0, a + 200).pages, 56u);
    EXPECT_EQ(Cell(0, a + 255).mark, 2u);
    // Freeing the first merges both gaps into a run [a + 200, a + 400),
    // whose only 2 MB address a + 256 leaves no room for 150 pages after it.
    ASSERT_EQ(PgMemoryFree(b1), 1);
    EXPECT_EQ(Cell(0, a + 200).pages, 200u);
    EXPECT_EQ(Cell(0, a + 399).mark, 2u);
    void* b3 = PgMemoryAlloc(150);
    EXPECT_EQ(b3, Page(0, a + 250));
    EXPECT_EQ(Cell(0, a + 200).pages, 50u);
    EXPECT_EQ(Cell(0, a + 249).mark, 2u);
    for (void* p : {b2, b3, sep, f}) {
      if (p != nullptr) {
        ASSERT_EQ(PgMemoryFree(p), 1);
      }
    }
    EXPECT_EQ(PgAllocated, 1u);
    EXPECT_EQ(ListLength(Pg.tables[0].runList), 1u);
    EXPECT_EQ(Pg.tables[0].singleList, 0u);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
  });
}

TEST(PageAllocator, ARunLeftTheBlocksSizeByItsSplitIsTakenWhole) {
  ZAV_FRESH([] {
    pginit(0, 0);
    // A free run of 130 pages from a 2 MB address a, between two blocks.
    const uint64_t filler = FillerFor(130, 0);
    void* f = filler != 0 ? PgMemoryAlloc(static_cast<int64_t>(filler)) : nullptr;
    void* x = PgMemoryAlloc(130);
    const uint64_t a = PageNo(0, x);
    ASSERT_EQ(a, kLast - filler - 130);
    void* sep = PgMemoryAlloc(1);
    ASSERT_EQ(sep, Page(0, a - 1));
    ASSERT_EQ(PgMemoryFree(x), 1);
    const Supertable& s = Pg.tables[0];
    ASSERT_EQ(s.runList, CellAddress(a));
    // 128 pages take the run's first 128 and leave its last two.
    char* p = static_cast<char*>(PgMemoryAlloc(128));
    EXPECT_EQ(p, Page(0, a));
    EXPECT_EQ(Cell(0, a).mark, 1u);
    EXPECT_EQ(Cell(0, a).pages, 128u);
    EXPECT_EQ(s.runList, CellAddress(a + 128));
    EXPECT_EQ(Cell(0, a + 128).pages, 2u);
    EXPECT_EQ(Cell(0, a + 129).mark, 2u);
    EXPECT_EQ(ListLength(s.runList), 2u);  // the gap and the run below the separator
    EXPECT_TRUE(AllZero(p, 128 * kPgPageSize));
    ASSERT_EQ(PgMemoryFree(p), 1);
    EXPECT_EQ(Cell(0, a).pages, 130u);
    EXPECT_EQ(Cell(0, a + 129).pages, 130u);
    for (void* q : {sep, f}) {
      if (q != nullptr) {
        ASSERT_EQ(PgMemoryFree(q), 1);
      }
    }
    EXPECT_EQ(PgAllocated, 1u);
    EXPECT_EQ(ListLength(s.runList), 1u);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
  });
}

TEST(PageAllocator, FreedPagesLoseTheirAccess) {
  EXPECT_EXIT(
      {
        char* p = static_cast<char*>(PgMemoryAlloc(2));
        p[0] = 1;
        PgMemoryFree(p);
        p[kPgPageSize] = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(PageAllocator, ReusedPagesAreZeroAgain) {
  ZAV_FRESH([] {
    setenv("ZAV_NO_PGDECOMMIT", "", 1);
    char* p = static_cast<char*>(PgMemoryAlloc(3));
    std::memset(p, 0x77, 3 * kPgPageSize);
    ASSERT_EQ(PgMemoryFree(p), 1);
    // With the decommit off the freed pages stay accessible...
    EXPECT_EQ(p[5], 0x77);
    p[5] = 0x11;
    // ...and a later allocation of them is zero-filled again.
    char* q = static_cast<char*>(PgMemoryAlloc(3));
    EXPECT_EQ(q, p);
    EXPECT_TRUE(AllZero(q, 3 * kPgPageSize));
    ASSERT_EQ(PgMemoryFree(q), 1);
    // Old bytes left here and there (most of the run already zero): each
    // one is gone when the run is handed out again.
    const struct {
      uint64_t from, step;
    } spreads[] = {{0, 301}, {kPgPageSize - 1, kPgPageSize}, {3 * kPgPageSize - 1, 1}, {127, 4096}};
    for (const auto& spread : spreads) {
      char* r = static_cast<char*>(PgMemoryAlloc(3));
      ASSERT_EQ(r, p);
      for (uint64_t at = spread.from; at < 3 * kPgPageSize; at += spread.step) r[at] = 0x5A;
      ASSERT_EQ(PgMemoryFree(r), 1);
      char* t = static_cast<char*>(PgMemoryAlloc(3));
      ASSERT_EQ(t, p);
      EXPECT_TRUE(AllZero(t, 3 * kPgPageSize)) << spread.from << " " << spread.step;
      ASSERT_EQ(PgMemoryFree(t), 1);
    }
  });
}

TEST(PageAllocator, DoubleFreeIsReportedAndRefused) {
  ZAV_FRESH([] {
    void* a = PgMemoryAlloc(2);
    void* b = PgMemoryAlloc(1);
    ASSERT_EQ(PgMemoryFree(a), 1);
    Supertable before = Pg.tables[0];
    std::string out;
    std::string err = Capture(2, [&] { out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(a), 0); }); });
    EXPECT_NE(out.find("No: PgMemFree() Error! - Warning Errno:"), std::string::npos) << out;
    EXPECT_EQ(std::memcmp(&before, &Pg.tables[0], sizeof before), 0);
    // The ring, newest first: the refused free, then the earlier one.
    EXPECT_EQ(err.find("\n=== PGMEMFREE_DOUBLE_FREE_RING (badAdr="), 0u) << err;
    size_t first = err.find("<-- MATCH");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(err.find("<-- MATCH", first + 1), std::string::npos);
    EXPECT_NE(err.find("seq=2 "), std::string::npos);
    EXPECT_NE(err.find("seq=1 "), std::string::npos);
    EXPECT_NE(err.find("=== END (matches=2) ===\n"), std::string::npos) << err;
    // A page inside an allocated block is refused the same way.
    void* c = PgMemoryAlloc(3);
    Capture(2, [&] {
      Capture(1, [&] { EXPECT_EQ(PgMemoryFree(static_cast<char*>(c) + kPgPageSize), 0); });
    });
    (void)b;
  });
}

TEST(PageAllocator, AddressesWhoseCellsAreNotCommittedAreRefused) {
  ZAV_FRESH([] {
    ResumeAfterTraps();
    ASSERT_EQ(PgMemoryFree(PgMemoryAlloc(5000)), 1);  // gives back the units of the run's middle
    void* deep = Page(0, 50000);
    ASSERT_EQ(UnitMap(0)[50000 * 24 / kPgPageSize], 0);
    std::string out = CaptureBoth([&] {
      EXPECT_EQ(PgMemoryFree(deep), 0);
      EXPECT_EQ(PgMemSetExec(deep), 0);
    });
    EXPECT_NE(out.find("No: PgMemFree() Error! - Warning Errno:"), std::string::npos) << out;
    EXPECT_NE(out.find("No: PgMemSetExec() Error! - Warning Errno:"), std::string::npos) << out;
  });
}

TEST(PageAllocator, RefusesUnalignedAndForeignAddresses) {
  ZAV_FRESH([] {
    char* p = static_cast<char*>(PgMemoryAlloc(1));
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(p + 4096), 0); });
    EXPECT_EQ(out.find("[PGFREE-REFUSED] #1 non-page-aligned free 0x"), 0u) << out;
    EXPECT_NE(out.find("(not a page block; e.g. free_buf on a string buffer) caller=0x"),
              std::string::npos);
    out = Capture(1, [&] {
      for (int i = 2; i <= 999; ++i) PgMemoryFree(p + 8);
    });
    EXPECT_NE(out.find("[PGFREE-REFUSED] #50 "), std::string::npos);
    EXPECT_EQ(out.find("[PGFREE-REFUSED] #51 "), std::string::npos);
    EXPECT_EQ(out.find("#999"), std::string::npos);
    out = Capture(1, [&] { PgMemoryFree(p + 8); });
    EXPECT_EQ(out.find("[PGFREE-REFUSED] #1000 "), 0u);
    // An aligned address in no data area.
    alignas(16384) static char outside[16384];
    out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(outside), 0); });
    char expected[128];
    uint64_t a = reinterpret_cast<uint64_t>(outside);
    snprintf(expected, sizeof expected,
             "Incorrect address was the argument of PgMemoryFree (not a PgMem block): 0x%x%08x\n",
             static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a));
    EXPECT_EQ(out, expected);
    // The supertable's header is not a data address either.
    out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(reinterpret_cast<void*>(Pg.tables[0].base)), 0); });
    EXPECT_EQ(out.find("Incorrect address was the argument of PgMemoryFree"), 0u);
    EXPECT_EQ(PgMemoryFree(p), 1);
  });
}

TEST(PageAllocator, LiveSlabPagesAreNotFreed) {
  ZAV_FRESH([] {
    void* p = PgMemoryAlloc(1);
    ASSERT_EQ(PgMemoryFree(p), 1);
    void* q = PgMemoryAlloc(1);  // the same page again
    ASSERT_EQ(q, p);
    uint64_t a = reinterpret_cast<uint64_t>(q);
    PgMarkSlabPage(a, 1);
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(q), 0); });
    EXPECT_EQ(out.find("[PGFREE-SLAB-REFUSED] #1 0x"), 0u) << out;
    EXPECT_NE(out.find("is a LIVE slab page (stale/double free of a reused page buffer) caller=0x"),
              std::string::npos);
    // The earlier free of the same page is named; the refused one is not.
    size_t first = out.find("   earlier free of ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(": seq=1 tid="), std::string::npos);
    EXPECT_EQ(out.find("   earlier free of ", first + 1), std::string::npos);
    EXPECT_EQ(Cell(0, PageNo(0, q)).mark, 1u);
    PgMarkSlabPage(a, 0);
    EXPECT_EQ(PgMemoryFree(q), 1);
  });
}

TEST(SlabRegistry, EntersRemovesAndReusesSlots) {
  ZAV_FRESH([] {
    const uint64_t a = 0x7f0000004000;
    EXPECT_EQ(PgIsLiveSlabPage(a), 0);
    PgMarkSlabPage(a, 1);
    PgMarkSlabPage(a, 1);
    EXPECT_EQ(PgIsLiveSlabPage(a), 1);
    PgMarkSlabPage(a, 0);
    EXPECT_EQ(PgIsLiveSlabPage(a), 0);  // entered twice, stored once
    PgMarkSlabPage(a + 0x4000, 0);      // not there: nothing changes
    // Two pages on one probe path: removing the first leaves a removed slot
    // that lookups pass over and the next entry reuses.
    uint64_t b = a;
    uint64_t c = 0;
    for (uint64_t k = 1; c == 0; ++k) {
      uint64_t cand = a + k * 0x1000;
      if (PgSlabSlot(cand) == PgSlabSlot(b)) c = cand;
    }
    PgMarkSlabPage(b, 1);
    PgMarkSlabPage(c, 1);
    PgMarkSlabPage(b, 0);
    EXPECT_EQ(PgIsLiveSlabPage(c), 1);
    EXPECT_EQ(PgIsLiveSlabPage(b), 0);
    PgMarkSlabPage(c, 1);  // already there past the removed slot: stays single
    PgMarkSlabPage(c, 0);
    EXPECT_EQ(PgIsLiveSlabPage(c), 0);
    PgMarkSlabPage(0, 1);
    EXPECT_EQ(PgIsLiveSlabPage(0), 0);
  });
}

// The registry's lock and count lie apart from its slots: a mark reads and
// writes only the slot of its page, so the slots' first host page stays
// untouched by marks of pages whose slots lie elsewhere. A host that backs
// zeroed data with large pages maps whole runs of the slots at a touch, and
// a build that leaves the large tables among the small globals (AArch64,
// the sanitizers) may share the slots' first page with others: either
// leaves nothing to tell.
TEST(SlabRegistry, AMarkTouchesNoPageOfTheSlotsButItsSlots) {
  FILE* thp = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  char mode[128] = {};
  if (thp != nullptr) {
    if (std::fgets(mode, sizeof mode, thp) == nullptr) mode[0] = 0;
    std::fclose(thp);
  }
  if (std::strstr(mode, "[always]") != nullptr) GTEST_SKIP() << "large pages back zeroed data";
  if (ZAV_LARGE_ZEROED_APART == 0) GTEST_SKIP() << "the large tables lie among the small globals here";
  ZAV_FRESH([] {
    const auto first = reinterpret_cast<uintptr_t>(PgSlabRegistrySlots());
    auto mapped = [&] {
      unsigned char bits = 0;
      EXPECT_EQ(mincore(reinterpret_cast<void*>(first & ~uintptr_t{4095}), 1, &bits), 0);
      return (bits & 1) != 0;
    };
    // Pages whose slots lie a few host pages past the first.
    const uint64_t a = (uint64_t{0x7f00} << 32) + (uint64_t{4096} << 14);
    EXPECT_FALSE(mapped());
    for (uint64_t k = 0; k < 8; ++k) {
      ASSERT_GE(PgSlabSlot(a + k * 0x4000), 4096u);
      PgMarkSlabPage(a + k * 0x4000, 1);
      EXPECT_EQ(PgIsLiveSlabPage(a + k * 0x4000), 1);
    }
    for (uint64_t k = 0; k < 8; ++k) PgMarkSlabPage(a + k * 0x4000, 0);
    EXPECT_EQ(PgIsLiveSlabPage(a), 0);
    EXPECT_FALSE(mapped());
  });
}

TEST(PageAllocator, GarbageCountsEndTheProcess) {
  for (int64_t n : {int64_t{-1}, int64_t{97537}, INT64_MIN}) {
    char reason[256];
    snprintf(reason, sizeof reason,
             "\\[PGMEM-FATAL\\] PgMemoryAlloc\\(%lu pages = %lu bytes\\): more than one whole "
             "reservation \\(a garbage size: a negative or uninitialized count\\); caller 0x",
             static_cast<uint64_t>(n), static_cast<uint64_t>(n) * kPgPageSize);
    EXPECT_EXIT(
        {
          StdoutToStderr();
          (void)PgMemoryAlloc(n);  // ends the process
        },
        ::testing::ExitedWithCode(70), reason);
  }
}

TEST(PageAllocator, AWholeSupertableTakesANewOne) {
  ZAV_FRESH([] {
    PgHost.clear = [](void*, uint64_t) {};  // the pages are fresh; spare touching 1.5 GB
    void* p = PgMemoryAlloc(97536);
    EXPECT_EQ(Pg.count, 2u);
    EXPECT_EQ(p, Page(1, 0));
    EXPECT_EQ(Cell(1, 0).mark, 1u);
    EXPECT_EQ(Cell(1, 0).pages, 97536u);
    EXPECT_EQ(Cell(1, kLast).mark, 0u);
    EXPECT_EQ(UnitMap(1)[142], 1);  // the last cell's unit was committed first
    EXPECT_EQ(Pg.tables[1].runList, 0u);
    EXPECT_EQ(PgAllocated, 97537u);
    EXPECT_EQ(PgIsDataAddress(reinterpret_cast<uint64_t>(p)), 1);
    EXPECT_EQ(PgIsDataAddress(Pg.tables[1].base), 0);
    PgHost = PgDefaultHost();
    ASSERT_EQ(PgMemoryFree(p), 1);
    EXPECT_EQ(Cell(1, 0).pages, 97536u);
    EXPECT_EQ(Cell(1, kLast).mark, 2u);
  });
}

TEST(PageAllocator, AThousandthSupertableIsRefused) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        pginit(0, 0);
        Pg.count = 999;  // as if 999 supertables were in use and full
        (void)PgMemoryAlloc(97536);  // ends the process
      },
      ::testing::ExitedWithCode(70),
      "\\[PGMEM-FATAL\\] PgMemoryAlloc\\(97536 pages = 1598029824 bytes\\): all supertables are "
      "full \\(the memory reservation is exhausted\\); caller 0x[0-9a-f]+ \\(zav_dbg resolve\\)");
}

// The fatal paths of a failed access change, each after its report and a
// breakpoint that the stand-in trap handler resumes from.
TEST(PageAllocator, FailedCommitsEndTheProcessWithTheirStatus) {
  struct Case {
    const char* name;
    int status;
    const char* pattern;
  };
  const Case cases[] = {
      {"single", 3, "No: The reserved memory blok allocation failed!\\(1\\) - Fatal Error Errno:22"},
      {"exact", 5, "No: The reserved memory blok allocation failed!\\(3\\) - Fatal Error Errno:22"},
      {"split", 3, "No: The reserved memory blok allocation failed!\\(4\\) - Fatal Error Errno:22"},
      {"table", 1, "No: The reserved memory blok allocation failed!\\(5\\) - Fatal Error Errno:22"},
  };
  for (const Case& k : cases) {
    std::string name = k.name;
    EXPECT_EXIT(
        {
          StdoutToStderr();
          ResumeAfterTraps();
          HostRecorder::Install();
          void* a = PgMemoryAlloc(2);
          void* sep = PgMemoryAlloc(1);
          void* one = PgMemoryAlloc(1);
          void* sep2 = PgMemoryAlloc(1);
          PgMemoryFree(a);
          PgMemoryFree(one);  // one free page on the single-page list
          HostRecorder::failProtectAt = HostRecorder::protectCalls + 1;
          // Each allocation below fails its commit and ends the process.
          if (name == "single") (void)PgMemoryAlloc(1);
          if (name == "exact") (void)PgMemoryAlloc(2);
          // Longer than a window: its pages take an access change.
          if (name == "split") (void)PgMemoryAlloc(static_cast<int64_t>(kPgOpenAhead) + 1);
          if (name == "table") (void)PgMemoryAlloc(20000);  // its end marker lies in a fresh unit
          (void)sep;
          (void)sep2;
        },
        ::testing::ExitedWithCode(k.status), k.pattern)
        << k.name;
  }
}

TEST(PageAllocator, FailedReservationEndsWithStatus2) {
  EXPECT_EXIT(
      {
        StdoutToStderr();
        ResumeAfterTraps();
        PgHost.reserve = [](uint64_t, uint64_t) -> uint64_t {
          platform_set_errno(12);
          return 0;
        };
        (void)PgMemoryAlloc(1);  // ends the process
      },
      ::testing::ExitedWithCode(2),
      "No: 1st Supertable is not valid - Warning Errno:12\n"
      "No: Memory initialization failed! - Fatal Error Errno:");
}

TEST(PageAllocator, AFailedAccessRemovalLeavesTheBlockAllocated) {
  ZAV_FRESH([] {
    HostRecorder::Install();
    void* p = PgMemoryAlloc(4);
    uint64_t allocated = PgAllocated;
    HostRecorder::failProtectAt = HostRecorder::protectCalls + 1;
    std::string out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(p), 0); });
    char expected[256];
    snprintf(expected, sizeof expected,
             "PgMemFree(1): mprotect failed, errno=22 addr=%p size=65536 pages=4\n"
             "  -> Address is page-aligned. Possible double-free.\n",
             p);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(PgAllocated, allocated);
    EXPECT_EQ(Cell(0, PageNo(0, p)).mark, 1u);
    static_cast<char*>(p)[100] = 1;  // still accessible and still ours
    // Another errno prints no hint; the retry then frees and lowers the count.
    HostRecorder::failProtectAt = HostRecorder::protectCalls + 1;
    HostRecorder::failErrno = 12;
    out = Capture(1, [&] { EXPECT_EQ(PgMemoryFree(p), 0); });
    EXPECT_EQ(out.find("  -> "), std::string::npos);
    EXPECT_EQ(PgMemoryFree(p), 1);
    EXPECT_EQ(PgAllocated, allocated - 4);
  });
}

struct LazyCase {
  const char* setting;  // nullptr: unset
  uint64_t pages;
  bool advisedAtFree;
};

TEST(PageAllocator, LargeFreesGiveTheirMemoryBackAtOnce) {
  const LazyCase cases[] = {
      {nullptr, 63, false}, {nullptr, 64, true}, {"0", 64, false}, {"0", 5000, false},
      {"-5", 63, false},    {"-5", 64, true},    {"8", 8, true},   {"8", 7, false},
  };
  for (const LazyCase& k : cases) {
    LazyCase c = k;
    ZAV_FRESH([c] {
      if (c.setting != nullptr) setenv("ZAV_PG_LAZY_MIN", c.setting, 1);
      HostRecorder::Install();
      void* p = PgMemoryAlloc(static_cast<int64_t>(c.pages));
      (void)PgMemoryAlloc(1);  // a neighbour, so the freed run stays apart
      ASSERT_EQ(PgMemoryFree(p), 1);
      EXPECT_EQ(HostRecorder::advises, c.advisedAtFree ? 1 : 0)
          << (c.setting ? c.setting : "unset") << " " << c.pages;
      if (c.advisedAtFree) {
        EXPECT_EQ(HostRecorder::advisedBytes, c.pages * kPgPageSize);
        EXPECT_EQ(HostRecorder::lastAdviseAddress, reinterpret_cast<uint64_t>(p));
      }
    });
  }
}

TEST(PageAllocator, NoDecommitKeepsAccessAndGivesNoAdvice) {
  ZAV_FRESH([] {
    setenv("ZAV_NO_PGDECOMMIT", "", 1);
    HostRecorder::Install();
    HostRecorder::nowMs = 1000;
    char* p = static_cast<char*>(PgMemoryAlloc(5000));
    ASSERT_EQ(PgMemoryFree(p), 1);
    EXPECT_EQ(HostRecorder::advises, 0);
    p[0] = 1;  // still accessible
    for (int i = 0; i < 10; ++i) {
      HostRecorder::nowMs += 10000;
      EXPECT_EQ(PgIdleTrimTick(), 0);
    }
    EXPECT_EQ(HostRecorder::advises, 0);
    // The page-table units inside the merged run are still given back.
    EXPECT_EQ(UnitMap(0)[135], 0);
  });
}

// The header page and the first three units of the page table beside it
// are opened by one access change, and the units are then taken as
// committed (none is opened again).
TEST(PageAllocator, TheSetUpOpensTheHeaderAndTheFirstUnitsInOneChange) {
  ZAV_FRESH([] {
    static std::vector<std::pair<uint64_t, uint64_t>> opened;
    PgHost.protect = [](uint64_t address, uint64_t length, int32_t access) -> int {
      if (access != 0) opened.emplace_back(address, length);
      return PgDefaultHost().protect(address, length, access);
    };
    EXPECT_EQ(pginit(0, 0), 0);
    const Supertable& s = Pg.tables[0];
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0].first, s.base);
    EXPECT_EQ(opened[0].second, 4 * kPgPageSize);
    for (size_t k = 1; k < opened.size(); ++k) {
      EXPECT_FALSE(opened[k].first < s.pgTable + 3 * kPgPageSize && opened[k].first + opened[k].second > s.base)
          << k;
    }
    const uint8_t* map = UnitMap(0);
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[2], 1);
    // The units are writable and read zero: the first run's marker is in unit 0.
    EXPECT_EQ(Cell(0, 0).mark, kAllOnes);
    EXPECT_TRUE(AllZero(reinterpret_cast<const void*>(s.pgTable + kPgPageSize), 2 * kPgPageSize));
  });
}

TEST(PageAllocator, UnitsInsideALongFreeRunAreDecommitted) {
  ZAV_FRESH([] {
    void* x = PgMemoryAlloc(5000);  // pages 92535..97534, cells in units 135 to 142
    const uint8_t* map = UnitMap(0);
    EXPECT_EQ(map[135], 1);
    EXPECT_EQ(map[136], 1);
    EXPECT_EQ(map[137], 1);
    HostRecorder::Install();
    const int before = HostRecorder::protectCalls;
    ASSERT_EQ(PgMemoryFree(x), 1);
    // One run of 97535 pages from cell 0: units 1 to 139 go back, with one
    // access change for the block and one for each stretch of committed
    // units (1 to 2 from the set-up, 135 to 139 from the block's cells).
    EXPECT_EQ(HostRecorder::protectCalls - before, 3);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
    EXPECT_EQ(Cell(0, kLast - 1).mark, 2u);
    EXPECT_EQ(map[0], 1);
    for (uint64_t u = 1; u <= 139; ++u) EXPECT_EQ(map[u], 0) << u;
    EXPECT_EQ(map[142], 1);
    EXPECT_EQ(map[143], 1);
    // Cells in decommitted units are committed again where a cut needs them
    // (the run starts on the 2 MB address at or below page kLast - 3000).
    void* y = PgMemoryAlloc(3000);
    const uint64_t yp = LargeRunPage(0, kLast - 3000);
    EXPECT_EQ(y, Page(0, yp));
    EXPECT_EQ(Cell(0, yp - 1).mark, 2u);
    ASSERT_EQ(PgMemoryFree(y), 1);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
  });
}

TEST(PageAllocator, ConcurrentAllocationsNeverShareAPage) {
  ZAV_FRESH([] {
    pginit(0, 0);
    uint64_t base = PgAllocated;
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &bad] {
        std::mt19937 rng(t);
        std::vector<std::pair<uint8_t*, uint64_t>> live;
        for (int i = 0; i < 400; ++i) {
          if (live.size() < 20 && (rng() % 3 != 0 || live.empty())) {
            uint64_t n = 1 + rng() % 9;
            uint8_t* p = static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(n)));
            if (!AllZero(p, n * kPgPageSize)) bad++;
            std::memset(p, t + 1, n * kPgPageSize);
            live.push_back({p, n});
          } else {
            size_t k = rng() % live.size();
            auto [p, n] = live[k];
            for (uint64_t b = 0; b < n * kPgPageSize; b += 4096) {
              if (p[b] != t + 1) bad++;
            }
            if (PgMemoryFree(p) != 1) bad++;
            live.erase(live.begin() + static_cast<long>(k));
          }
        }
        for (auto [p, n] : live) PgMemoryFree(p);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(PgAllocated, base);
    // Everything merged back into the one run below the guard's page.
    EXPECT_EQ(ListLength(Pg.tables[0].runList), 1u);
    EXPECT_EQ(Pg.tables[0].singleList, 0u);
    EXPECT_EQ(Cell(0, 0).pages, kLast);
  });
}

TEST(PageAllocator, ConcurrentFirstCallersWaitForTheSetUp) {
  ZAV_FRESH([] {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&bad] {
        void* p = PgMemoryAlloc(2);
        if (p == nullptr || !AllZero(p, 2 * kPgPageSize)) bad++;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Pg.count, 1u);
    EXPECT_EQ(PgAllocated, 17u);
  });
}

TEST(PageAllocator, AForkedChildAllocatesAndFrees) {
  ZAV_FRESH([] {
    void* p = PgMemoryAlloc(2);
    pid_t pid = fork();
    if (pid == 0) {
      void* q = PgMemoryAlloc(3);
      int ok = q != nullptr && PgMemoryFree(q) == 1 && PgMemoryFree(p) == 1;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(PgMemoryFree(p), 1);
  });
}

}  // namespace
}  // namespace zav::mm::test

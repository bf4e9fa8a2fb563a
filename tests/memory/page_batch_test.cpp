// Fewer access changes for the same promises: single pages handed out from
// a window opened ahead of them, free batches whose pages lose their access
// together at the batch's end, and the live-slab-page set's look-ups. Every
// block still reads as zero when handed out, a freed page still faults once
// its free (or its batch) is over, and no page of a batch is handed out
// again while it is still accessible.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/memory/mm_test_util.h"

namespace zav::mm::test {
namespace {

char* Alloc(uint64_t pages) {
  return static_cast<char*>(PgMemoryAlloc(static_cast<int64_t>(pages)));
}

bool AllZero(const char* p, uint64_t bytes) {
  for (uint64_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(PageWindow, SinglePagesFromTheWindowAreZeroAndNeedNoAccessChange) {
  ZAV_FRESH([] {
    char* top = Alloc(1);  // the set-up; the page opens the window below it
    HostRecorder::Install();
    ASSERT_LT(Pg.side[0].openLo, Pg.side[0].openHi);
    const uint64_t left = Pg.side[0].openHi - Pg.side[0].openLo;
    EXPECT_LT(left, kPgOpenAhead);
    std::vector<char*> pages;
    for (uint64_t k = 0; k < left; ++k) pages.push_back(Alloc(1));
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    for (uint64_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(pages[k], top - (k + 1) * kPgPageSize) << k;
      EXPECT_TRUE(AllZero(pages[k], kPgPageSize)) << k;
      std::memset(pages[k], 0x5A, kPgPageSize);
    }
    // The window is used up: the next page opens a new one with itself.
    EXPECT_EQ(Pg.side[0].openHi, Pg.side[0].openLo);
    (void)Alloc(1);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(Pg.side[0].openHi - Pg.side[0].openLo, kPgOpenAhead - 1);
    // Freed and taken again, the pages are cleared.
    for (char* p : pages) ASSERT_EQ(PgMemoryFree(p), 1);
    for (uint64_t k = 0; k < pages.size(); ++k) {
      char* q = Alloc(1);
      EXPECT_TRUE(AllZero(q, kPgPageSize)) << k;
    }
  });
}

// A window stops above the first free page below that may hold old bytes:
// the pages it opens are handed out untouched, and that page still gets an
// access change of its own and is cleared when its turn comes.
TEST(PageWindow, AWindowStopsAboveAPageThatMayHoldOldBytes) {
  ZAV_FRESH([] {
    char* last = Alloc(1);
    while (Pg.side[0].openHi > Pg.side[0].openLo) last = Alloc(1);  // uses the window up
    const uint64_t next = PageNo(0, last) - 1;            // the next single page
    PgMarkWritten(0, next - 101, 1, 1);                   // as if freed after a use
    HostRecorder::Install();
    static char* cleared = nullptr;
    static int clears = 0;
    PgHost.clear = [](void* a, uint64_t bytes) {
      cleared = static_cast<char*>(a);
      clears += 1;
      std::memset(a, 0, bytes);
    };
    char* p = Alloc(1);
    EXPECT_EQ(PageNo(0, p), next);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(Pg.side[0].openLo, next - 100);
    EXPECT_EQ(Pg.side[0].openHi, next);
    for (uint64_t k = 0; k < 100; ++k) {
      char* q = Alloc(1);
      EXPECT_EQ(PageNo(0, q), next - 1 - k);
      EXPECT_TRUE(AllZero(q, kPgPageSize)) << k;
    }
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(clears, 0);
    char* old = Alloc(1);
    EXPECT_EQ(PageNo(0, old), next - 101);
    EXPECT_EQ(HostRecorder::protectCalls, 2);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(cleared, old);
  });
}

// A run of several pages inside the window is handed out as single pages
// from it are, without an access change, and cuts the window below itself;
// a run that reaches past the window takes its pages with an access change
// of its own. The window keeps free pages only, and a page of it still
// loses its access at its free.
TEST(PageWindow, ARunInsideTheWindowNeedsNoAccessChangeAndFreedPagesStillFault) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    HostRecorder::Install();
    char* first = Alloc(1);  // from the window
    char* run = Alloc(5);    // inside it
    EXPECT_EQ(run, first - 5 * kPgPageSize);
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    const auto data = reinterpret_cast<char*>(Pg.tables[0].dataStart);
    EXPECT_EQ(Pg.side[0].openHi, static_cast<uint64_t>(run - data) / kPgPageSize);  // cut
    EXPECT_TRUE(AllZero(run, 5 * kPgPageSize));
    char* next = Alloc(1);  // from what is left of the window
    EXPECT_EQ(next, run - kPgPageSize);
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    EXPECT_TRUE(AllZero(next, kPgPageSize));
    char* low = next;
    while (Pg.side[0].openHi - Pg.side[0].openLo > 50) low = Alloc(1);  // below a large run's size
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    const uint64_t left = Pg.side[0].openHi - Pg.side[0].openLo;
    ASSERT_GT(left, 0u);
    char* past = Alloc(left + 2);  // the rest of the window and two pages below it
    EXPECT_EQ(past, low - (left + 2) * kPgPageSize);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(Pg.side[0].openHi, Pg.side[0].openLo);
    EXPECT_TRUE(AllZero(past, (left + 2) * kPgPageSize));
    HostRecorder::lastAccess = -1;
    ASSERT_EQ(PgMemoryFree(next), 1);
    EXPECT_EQ(HostRecorder::lastAccess, 0);
  });
  EXPECT_EXIT(
      {
        (void)Alloc(1);
        (void)Alloc(1);
        char* p = Alloc(1);  // handed out from the window
        p[0] = 1;
        PgMemoryFree(p);
        p[1] = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// A cut through the window keeps the part below it, and the part above
// loses its access; a cut that leaves nothing below keeps the part above,
// whose pages are still free, read-write and zero, with no access change.
TEST(PageWindow, ACutKeepsThePartBelowOrElseThePartAbove) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    HostRecorder::Install();
    const uint64_t lo = Pg.side[0].openLo;
    const uint64_t hi = Pg.side[0].openHi;
    ASSERT_GT(hi - lo, 20u);
    PgOpenCut(0, lo - 2, 5);  // from below the window into it
    EXPECT_EQ(Pg.side[0].openLo, lo + 3);
    EXPECT_EQ(Pg.side[0].openHi, hi);
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    EXPECT_TRUE(PgInWindow(0, lo + 3, hi - lo - 3));
    EXPECT_FALSE(PgInWindow(0, lo + 2, 1));
    PgOpenCut(0, lo + 10, 2);  // through the middle
    EXPECT_EQ(Pg.side[0].openLo, lo + 3);
    EXPECT_EQ(Pg.side[0].openHi, lo + 10);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(HostRecorder::lastAccess, 0);
    PgOpenCut(0, lo, 20);  // over what is left
    EXPECT_EQ(Pg.side[0].openHi, Pg.side[0].openLo);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    PgOpenCut(0, lo, 20);  // no window: nothing to cut
    EXPECT_EQ(HostRecorder::protectCalls, 1);
  });
}

TEST(FreeBatch, NeighbouringPagesLoseTheirAccessInOneChangeAtTheEnd) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    std::vector<char*> pages;
    for (int k = 0; k < 6; ++k) pages.push_back(Alloc(1));
    (void)Alloc(1);  // keeps apart off the others
    char* apart = Alloc(2);
    (void)Alloc(1);  // and off the free run below, whose table units a merge gives back
    HostRecorder::Install();
    PgFreeBatchBegin();
    PgFreeBatchBegin();  // nested: only the outer end makes the changes
    // Out of order, so that two gathered ranges must join.
    for (int k : {0, 2, 4, 1, 3, 5}) ASSERT_EQ(PgMemoryFree(pages[k]), 1);
    ASSERT_EQ(PgMemoryFree(apart), 1);
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, 2);
    EXPECT_EQ(HostRecorder::lastAccess, 0);
    PgFreeBatchEnd();  // unbalanced: nothing happens
    EXPECT_EQ(HostRecorder::protectCalls, 2);
  });
  EXPECT_EXIT(
      {
        (void)Alloc(1);
        char* p = Alloc(1);
        p[0] = 1;
        PgFreeBatchBegin();
        PgMemoryFree(p);
        PgFreeBatchEnd();
        p[1] = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// A page freed in a batch is handed out again only after its access removal
// has been made: the allocation makes the batch's changes first, so the
// batch's end cannot take the access of the page's new owner.
TEST(FreeBatch, APageIsHandedOutAgainOnlyAfterItsAccessChange) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    char* p = Alloc(1);
    (void)Alloc(1);
    std::memset(p, 0x33, kPgPageSize);
    HostRecorder::Install();
    PgFreeBatchBegin();
    ASSERT_EQ(PgMemoryFree(p), 1);
    char* q = Alloc(1);  // the freed page, from the single-page list
    EXPECT_EQ(q, p);
    EXPECT_EQ(HostRecorder::protectCalls, 2);  // removal, then the new commit
    EXPECT_EQ(HostRecorder::lastAccess, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE);
    EXPECT_TRUE(AllZero(q, kPgPageSize));
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, 2);
    q[100] = 7;  // still the owner's: no fault
    EXPECT_EQ(q[100], 7);
  });
}

TEST(FreeBatch, TheIdleTrimMakesTheBatchsChangesFirst) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    char* p = Alloc(1);
    (void)Alloc(1);
    HostRecorder::Install();
    PgFreeBatchBegin();
    ASSERT_EQ(PgMemoryFree(p), 1);
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    EXPECT_GT(PgTrimFreePages(), 0u);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(HostRecorder::lastAccess, 0);
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, 1);
  });
}

// Whether the process may read the byte at p, found out without touching
// it: a write from an address the process cannot read fails with EFAULT.
bool Readable(const char* p) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const bool ok = write(fds[1], p, 1) == 1;
  close(fds[0]);
  close(fds[1]);
  return ok;
}

// Frees that touch only once the batch has gone on are still joined: every
// other page first, then the pages between them, gives one access change
// at the end, far more ranges than a batch keeps apart at first.
TEST(FreeBatch, RangesThatTouchOnlyLaterAreJoinedAtTheEnd) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    constexpr uint64_t kPages = 301;
    std::vector<char*> pages;
    for (uint64_t k = 0; k < kPages; ++k) pages.push_back(Alloc(1));
    (void)Alloc(1);  // keeps them off the free run below, whose table units a merge gives back
    ASSERT_EQ(pages.back(), pages.front() - (kPages - 1) * kPgPageSize);
    HostRecorder::Install();
    PgFreeBatchBegin();
    for (uint64_t k = 0; k < kPages; k += 2) ASSERT_EQ(PgMemoryFree(pages[k]), 1);
    for (uint64_t k = 1; k < kPages; k += 2) ASSERT_EQ(PgMemoryFree(pages[k]), 1);
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    for (char* p : pages) ASSERT_TRUE(Readable(p));
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(HostRecorder::lastAccess, 0);
    for (char* p : pages) EXPECT_FALSE(Readable(p));
  });
}

// A batch with more separate ranges than it keeps makes the changes of
// those it holds and goes on: every freed page still loses its access, the
// live pages between them keep theirs, and allocations see zero.
TEST(FreeBatch, MoreSeparateRangesThanTheBatchKeepsAllLoseTheirAccess) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    const uint64_t n = kPgPendingMax + kPgPendingMax / 4;
    std::vector<char*> pages;
    for (uint64_t k = 0; k < 2 * n; ++k) pages.push_back(Alloc(1));
    for (char* p : pages) p[0] = 0x11;
    HostRecorder::Install();
    PgFreeBatchBegin();
    for (uint64_t k = 0; k < 2 * n; k += 2) ASSERT_EQ(PgMemoryFree(pages[k]), 1);
    // The first kPgPendingMax changes were made when the list filled up.
    EXPECT_EQ(HostRecorder::protectCalls, static_cast<int>(kPgPendingMax));
    PgFreeBatchEnd();
    EXPECT_EQ(HostRecorder::protectCalls, static_cast<int>(n));
    for (uint64_t k = 0; k < 2 * n; ++k) {
      EXPECT_EQ(Readable(pages[k]), k % 2 == 1) << k;
      if (k % 2 == 1) {
        EXPECT_EQ(pages[k][0], 0x11) << k;
      }
    }
    for (uint64_t k = 0; k < 3; ++k) {
      char* q = Alloc(1);  // freed pages again, cleared
      EXPECT_TRUE(AllZero(q, kPgPageSize)) << k;
    }
  });
}

// Look-ups read the page's own slot while no entry lies off its slot, and
// probe once one does, until it is gone again.
TEST(SlabRegistry, EntriesOffTheirSlotAreFoundUntilRemoved) {
  ZAV_FRESH([] {
    const uint64_t base = 0x7f0000000000;
    for (uint64_t k = 0; k < 1000; k += 2) PgMarkSlabPage(base + k * kPgPageSize, 1);
    for (uint64_t k = 0; k < 1000; ++k)
      EXPECT_EQ(PgIsLiveSlabPage(base + k * kPgPageSize), k % 2 == 0 ? 1 : 0) << k;
    const uint64_t b = base + 2 * kPgPageSize;
    const uint64_t far = b + (uint64_t{1} << 34);  // the same slot as b
    ASSERT_EQ(PgSlabSlot(far), PgSlabSlot(b));
    PgMarkSlabPage(far, 1);
    EXPECT_EQ(PgIsLiveSlabPage(far), 1);
    PgMarkSlabPage(b, 0);  // far now lies past a removed slot
    EXPECT_EQ(PgIsLiveSlabPage(b), 0);
    EXPECT_EQ(PgIsLiveSlabPage(far), 1);
    PgMarkSlabPage(far, 1);  // stored once
    PgMarkSlabPage(far, 0);
    EXPECT_EQ(PgIsLiveSlabPage(far), 0);
    PgMarkSlabPage(b, 1);
    EXPECT_EQ(PgIsLiveSlabPage(b), 1);
    EXPECT_EQ(PgIsLiveSlabPage(far), 0);
    for (uint64_t k = 0; k < 1000; k += 2) PgMarkSlabPage(base + k * kPgPageSize, 0);
    for (uint64_t k = 0; k < 1000; ++k) EXPECT_EQ(PgIsLiveSlabPage(base + k * kPgPageSize), 0);
  });
}

}  // namespace
}  // namespace zav::mm::test

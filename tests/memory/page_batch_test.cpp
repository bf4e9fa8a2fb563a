// Fewer access changes for the same promises: single pages handed out from
// a window opened ahead of them, free batches whose pages lose their access
// together at the batch's end, and the live-slab-page set's look-ups. Every
// block still reads as zero when handed out, a freed page still faults once
// its free (or its batch) is over, and no page of a batch is handed out
// again while it is still accessible.
#include <signal.h>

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
    ASSERT_LT(Pg.openLo[0], Pg.openHi[0]);
    const uint64_t left = Pg.openHi[0] - Pg.openLo[0];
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
    EXPECT_EQ(Pg.openHi[0], Pg.openLo[0]);
    (void)Alloc(1);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_EQ(Pg.openHi[0] - Pg.openLo[0], kPgOpenAhead - 1);
    // Freed and taken again, the pages are cleared.
    for (char* p : pages) ASSERT_EQ(PgMemoryFree(p), 1);
    for (uint64_t k = 0; k < pages.size(); ++k) {
      char* q = Alloc(1);
      EXPECT_TRUE(AllZero(q, kPgPageSize)) << k;
    }
  });
}

// A run of several pages that reaches into the window takes its pages with
// an access change of its own and cuts the window, so that the window keeps
// free pages only; a page of it still loses its access at its free.
TEST(PageWindow, ALongerRunCutsTheWindowAndFreedPagesStillFault) {
  ZAV_FRESH([] {
    (void)Alloc(1);
    HostRecorder::Install();
    char* first = Alloc(1);  // from the window
    EXPECT_EQ(HostRecorder::protectCalls, 0);
    char* run = Alloc(5);
    EXPECT_EQ(run, first - 5 * kPgPageSize);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    const auto data = reinterpret_cast<char*>(Pg.tables[0].dataStart);
    EXPECT_EQ(Pg.openHi[0], static_cast<uint64_t>(run - data) / kPgPageSize);  // cut
    EXPECT_TRUE(AllZero(run, 5 * kPgPageSize));
    char* next = Alloc(1);  // from what is left of the window
    EXPECT_EQ(next, run - kPgPageSize);
    EXPECT_EQ(HostRecorder::protectCalls, 1);
    EXPECT_TRUE(AllZero(next, kPgPageSize));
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

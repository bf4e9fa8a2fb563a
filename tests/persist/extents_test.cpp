// The extent layer: placement under the window rule, first fit in the
// sorted free-run list, growth of top, zeroing of pages that may hold old
// bytes, and refusal of a damaged list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;
using arena_test::MustCreate;

// One window: 16384 pages of 65536 bytes. An arena of 3 GiB therefore has window boundaries at
// pages 16384 and 32768.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// On the first and last page of a free run this word holds the run's length in the upper 32 bits
// and the page kind in the lower.
uint64_t Word0(ArenaRecord* r, uint64_t page) { return PageDescForRead(r, page)->word0; }

TEST(ExtentPlace, KeepsShortRunsInsideOneWindowAndStartsLongOnesOnABoundary) {
  struct Row {
    uint64_t candidate, n, expected;
  };
  // From 16380, 4 pages end exactly at the boundary and stay, while 5 would cross it and move to
  // 16384. A run of 16384 pages or more must start on a boundary, so 20000 pages at 16385 move to
  // 32768.
  const Row rows[] = {
      {16380, 4, 16380}, {16380, 5, 16384},     {100, 16384, 16384}, {16384, 20000, 16384},
      {16385, 20000, 32768}, {0, 16384, 0}, {7, 1, 7},
  };
  for (const Row& row : rows) EXPECT_EQ(ExtentPlace(row.candidate, row.n), row.expected) << row.candidate << " " << row.n;
}

TEST_F(ArenaTest, ARunThatWouldCrossAWindowIsPassedOverAndASmallerRequestSplitsIt) {
  ArenaRecord* r = MustCreate(dir_.Path("w.arena"), 3 * kGiB);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  // Top is raised by hand so that the free run, pages 16380 to 16389, lies below it and ends right
  // at it.
  h->top = 16390 * kArenaPageBytes;
  FreeRunMark(r, 16380, 10);
  FreeRunInsert(r, 16380);
  // Eight pages from 16380 would cross 16384, and moved up to 16384 they would end at 16392, past
  // the run's end at 16390.
  EXPECT_EQ(ExtentAlloc(r, 8), 16390u);  // from top: the run would end past its own length
  // The head and the links store page + 1, so that 0 can mean none.
  EXPECT_EQ(h->freeRunHead, 16381u);
  EXPECT_EQ(ExtentAlloc(r, 4), 16380u);
  EXPECT_EQ(h->freeRunHead, 16385u);
  // Four pages were taken from the front; the six left carry their length on both end pages.
  EXPECT_EQ(Word0(r, 16384), (uint64_t{6} << 32) | kPageFreeFirst);
  EXPECT_EQ(Word0(r, 16389), (uint64_t{6} << 32) | kPageFreeLast);
  EXPECT_EQ(FreeRunNext(r, 16384), 0u);
  EXPECT_EQ(FreeRunPrev(r, 16384), 0u);
}

TEST_F(ArenaTest, ALongRequestLeavesTheGapBelowItsWindowAsOneFreeRun) {
  ArenaRecord* r = MustCreate(dir_.Path("g.arena"), 3 * kGiB);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  h->top = 100 * kArenaPageBytes;
  EXPECT_EQ(ExtentAlloc(r, 16385), 16384u);
  EXPECT_EQ(h->top, (16384u + 16385u) * kArenaPageBytes);
  EXPECT_EQ(h->freeRunHead, 101u);
  // The gap runs from the old top, page 100, to page 16383: 16284 pages. Only its two ends are
  // marked, so page 5000 in the middle still reads 0.
  EXPECT_EQ(Word0(r, 100), (uint64_t{16284} << 32) | kPageFreeFirst);
  EXPECT_EQ(Word0(r, 16383), (uint64_t{16284} << 32) | kPageFreeLast);
  EXPECT_EQ(Word0(r, 5000), 0u);
}

TEST_F(ArenaTest, ARequestPastTheFileChangesNothingAndAnExactFitLeavesNoRemainder) {
  ArenaRecord* r = MustCreate(dir_.Path("f.arena"), 16 * kArenaPageBytes);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  const uint64_t top = h->top;
  EXPECT_EQ(ExtentAlloc(r, 15), 0u);
  // The largest possible count must be refused too, not wrap around when added to a page number.
  EXPECT_EQ(ExtentAlloc(r, ~uint64_t{0}), 0u);
  EXPECT_EQ(h->top, top);
  EXPECT_EQ(h->freeRunHead, 0u);
  const uint64_t first = top / kArenaPageBytes;
  EXPECT_EQ(ExtentAlloc(r, 3), first);
  EXPECT_EQ(ExtentAlloc(r, 1), first + 3);  // keeps the run from touching top
  FreeRunMark(r, first, 3);
  FreeRunInsert(r, first);
  EXPECT_EQ(ExtentAlloc(r, 3), first);
  EXPECT_EQ(h->freeRunHead, 0u);
}

TEST_F(ArenaTest, FreeRunsStaySortedByPage) {
  ArenaRecord* r = MustCreate(dir_.Path("s.arena"), 64 * kArenaPageBytes);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  h->top = 60 * kArenaPageBytes;
  // Inserted out of order on purpose; the walk below must still meet them in ascending order.
  for (uint64_t f : {40u, 10u, 30u, 20u}) {
    FreeRunMark(r, f, 2);
    FreeRunInsert(r, f);
  }
  std::vector<uint64_t> order;
  for (uint64_t e = h->freeRunHead; e != 0; e = FreeRunNext(r, e - 1)) order.push_back(e - 1);
  EXPECT_EQ(order, (std::vector<uint64_t>{10, 20, 30, 40}));
  FreeRunUnlink(r, 20);
  // With 20 gone its neighbours point at each other: 30 + 1 forward and 10 + 1 back.
  EXPECT_EQ(FreeRunNext(r, 10), 31u);
  EXPECT_EQ(FreeRunPrev(r, 30), 11u);
}

TEST_F(ArenaTest, PagesThatMayHoldOldBytesComeBackZeroed) {
  ArenaRecord* r = MustCreate(dir_.Path("z.arena"), 16 * kArenaPageBytes);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  const uint64_t first = h->top / kArenaPageBytes;
  auto* bytes = reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, PageOffset(first)));
  // Dirties the page just above top, the next one to be handed out, and then sets the flag that
  // says such pages may hold old bytes.
  std::memset(bytes, 0x5A, kArenaPageBytes);
  h->zeroOnReuse = 1;
  EXPECT_EQ(ExtentAlloc(r, 1), first);
  // A step of 4093 samples 17 bytes across the page, at a different offset within each 4096-byte
  // stretch.
  for (uint64_t i = 0; i < kArenaPageBytes; i += 4093) EXPECT_EQ(bytes[i], 0) << i;
}

// A journaled arena keeps freed pages until the next checkpoint; one that is
// handed out before then comes back zeroed and its bit is clear.
TEST_F(ArenaTest, AFreedPageOfAJournaledArenaIsZeroedWhenReusedBeforeTheCheckpoint) {
  ArenaRecord* r = MustCreate(dir_.Path("j.arena"), 16 * kArenaPageBytes);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> bitmap(64, 0);
  // Sets up just the journal state that freeing looks at. The bitmap belongs to this test, so both
  // fields are reset at the end, before the vector goes away and TearDown closes the arena.
  r->releaseBitmap = bitmap.data();
  r->journalFd = r->fd;
  const uint64_t offset = ArenaAlloc(r, 3 * kArenaPageBytes);
  const uint64_t page = offset / kArenaPageBytes;
  ASSERT_NE(offset, 0u);
  ASSERT_NE(ArenaAlloc(r, 100000), 0u);  // keeps the freed pages below top
  auto* bytes = reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, offset));
  std::memset(bytes, 0x77, 3 * kArenaPageBytes);
  EXPECT_EQ(ArenaFree(r, offset), 1u);
  EXPECT_EQ(BitTest(bitmap.data(), page), 1u);
  EXPECT_EQ(BitTest(bitmap.data(), page + 2), 1u);
  // The flag is still clear, so the zeroing checked below comes from the release bits alone.
  EXPECT_EQ(HeaderForRead(r)->zeroOnReuse, 0u);
  EXPECT_EQ(ArenaAlloc(r, 3 * kArenaPageBytes), offset);
  EXPECT_EQ(BitTest(bitmap.data(), page), 0u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[3 * kArenaPageBytes - 1], 0);
  r->journalFd = -1;
  r->releaseBitmap = nullptr;
}

TEST_F(ArenaTest, MarkStaleSpaceSealsTheHeaderOnlyTheFirstTime) {
  ArenaRecord* r = MustCreate(dir_.Path("m.arena"));
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  MarkStaleSpace(h);
  EXPECT_EQ(h->zeroOnReuse, 1u);
  EXPECT_EQ(h->headerChecksum, HeaderChecksum(h));
  // A planted wrong checksum: it survives the second call only if that call does not seal the
  // header again.
  h->headerChecksum = 12345;
  MarkStaleSpace(h);
  EXPECT_EQ(h->headerChecksum, 12345u);
}

// Links from a damaged file: a head past top, and a list that loops.
TEST_F(ArenaTest, ADamagedFreeRunListIsRefusedWithNothingTaken) {
  ArenaRecord* r = MustCreate(dir_.Path("d.arena"), 32 * kArenaPageBytes);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  h->top = 20 * kArenaPageBytes;
  const uint64_t top = h->top;
  // Names page 24, while top is at page 20.
  h->freeRunHead = 25;
  EXPECT_EQ(ExtentAlloc(r, 1), 0u);
  FreeRunMark(r, 10, 1);
  FreeRunMark(r, 12, 1);
  h->freeRunHead = 11;
  // Page 10 links to 12 and 12 back to 10. Each run is one page, so a request for 4 never fits and
  // the walk must notice the loop. It is refused, not served from top.
  FreeRunSetLinks(r, 10, 13, 0);
  FreeRunSetLinks(r, 12, 11, 11);
  EXPECT_EQ(ExtentAlloc(r, 4), 0u);
  EXPECT_EQ(h->top, top);
  EXPECT_EQ(h->freeRunHead, 11u);
  FreeRunMark(r, 10, 30);  // a length past top
  // Clears the loop, so the length is the damage left: page 10 plus 30 ends at 40, past top at 20.
  FreeRunSetLinks(r, 10, 0, 0);
  EXPECT_EQ(ExtentAlloc(r, 4), 0u);
}

}  // namespace

// Windowed mapping: windows mapped on first use, spans mapped as one piece,
// the release of the oldest windows beyond the budget, and pins that keep
// a window. The arenas here are sparse files of several GiB of which only
// the header is ever written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::MustCreate;

constexpr uint64_t kGiB = uint64_t{1} << 30;

class WindowTest : public ArenaTest {
 protected:
  ArenaRecord* Windowed(uint64_t bytes, uint64_t id = 30) {
    return MustCreate(dir_.Path("w" + std::to_string(id)), bytes, id, kArenaFlagWindowed);
  }
};

TEST_F(WindowTest, WindowsAreMappedOnFirstResolutionAndTheLastOneIsCut) {
  ArenaRecord* r = Windowed(2 * kGiB + kGiB / 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowCount, 3u);
  EXPECT_EQ(r->mappedWindows, 1u);  // window 0, for the header
  EXPECT_EQ(MappedWindowCount(r), 1u);
  const uint64_t a = ArenaOffsetAddr(r, 2 * kGiB + 100);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, r->windowTable[2] + 100);
  EXPECT_EQ(r->windowGenTable[2], 2u);
  EXPECT_EQ(r->mappedWindows, 2u);
  // The last window holds half a GiB: its last byte resolves, the next offset not.
  *reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, r->size - 1)) = 7;
  EXPECT_EQ(ArenaOffsetAddr(r, 3 * kGiB), 0u);
  EXPECT_EQ(ArenaPtrResolve(ArenaPtrMake(30, r->size - 1)), a - 100 + kGiB / 2 - 1);
  // A second resolution in a mapped window maps nothing.
  EXPECT_EQ(ArenaOffsetAddr(r, 2 * kGiB + 8), a - 92);
  EXPECT_EQ(r->mapGeneration, 2u);
  EXPECT_EQ(ArenaPtrFromAddr(a), ArenaPtrMake(30, 2 * kGiB + 100));
}

TEST_F(WindowTest, ASpanIsMappedAsOnePieceWithOneGeneration) {
  ArenaRecord* r = Windowed(8 * kGiB);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  h->spanStart[2] = 6;  // windows 5-7
  h->spanWindows[2] = 3;
  EXPECT_EQ(SpanOfWindow(r, 7), 5);
  EXPECT_EQ(SpanOfWindow(r, 4), -1);
  EXPECT_EQ(SpanOfWindow(r, 0), -1);
  const uint64_t a7 = ArenaOffsetAddr(r, 7 * kGiB);
  ASSERT_NE(a7, 0u);
  EXPECT_EQ(r->mappedWindows, 4u);
  EXPECT_EQ(ArenaOffsetAddr(r, 5 * kGiB), a7 - 2 * kGiB);
  EXPECT_EQ(ArenaOffsetAddr(r, 6 * kGiB + 3), a7 - kGiB + 3);
  EXPECT_EQ(r->windowGenTable[5], r->windowGenTable[7]);
  EXPECT_EQ(r->windowGenTable[6], r->windowGenTable[7]);
  // A range across the span's windows is one piece of memory.
  EXPECT_EQ(ArenaRangeAddress(r, 6 * kGiB - 8, 16), a7 - kGiB - 8);
  // Released as one piece too.
  r->windowBudget = 1;
  EXPECT_EQ(ReleaseWindows(r), 3u);
  EXPECT_EQ(r->windowTable[5] | r->windowTable[6] | r->windowTable[7], 0u);
}

TEST_F(WindowTest, ADamagedSpanEntryStaysInsideTheWindowTables) {
  ArenaRecord* r = Windowed(4 * kGiB);
  ASSERT_NE(r, nullptr);
  ArenaHeader* h = HeaderForWrite(r);
  h->spanStart[0] = 3;  // windows 2.. past the end of the file
  h->spanWindows[0] = 1000;
  ASSERT_NE(ArenaOffsetAddr(r, 2 * kGiB), 0u);
  EXPECT_EQ(r->mappedWindows, 3u);  // windows 0, 2 and 3: as far as the file has them
  ASSERT_EQ(ReleaseWindows(r), 0u);
  r->windowBudget = 1;
  ASSERT_EQ(ReleaseWindows(r), 2u);
  r->windowBudget = 4;
  h->spanStart[5] = 3;  // a later entry for the same span, of no windows
  h->spanWindows[5] = 0;
  ASSERT_NE(ArenaOffsetAddr(r, 3 * kGiB + 1), 0u);
  EXPECT_EQ(r->mappedWindows, 3u);  // windows 0, 2 and 3
  EXPECT_EQ(r->windowTable[3], r->windowTable[2] + kGiB);
  EXPECT_EQ(ArenaWindowTableBytes(r->windowCount), 4096u);
  // A span entry of no windows is still the window itself.
  ASSERT_NE(ArenaOffsetAddr(r, kGiB), 0u);
  EXPECT_EQ(r->mappedWindows, 4u);
  r->windowBudget = 1;
  EXPECT_EQ(ReleaseWindows(r), 3u);
  EXPECT_EQ(r->mappedWindows, 1u);
}

TEST_F(WindowTest, QuiesceReleasesTheOldestWindowsBeyondTheBudgetButNeverAPinnedOne) {
  ArenaRecord* r = Windowed(6 * kGiB);
  ASSERT_NE(r, nullptr);
  for (uint64_t w = 1; w <= 5; ++w) ASSERT_NE(ArenaOffsetAddr(r, w * kGiB), 0u);
  EXPECT_EQ(r->mappedWindows, 6u);
  ArenaObject object;
  object.instance()->record = r;
  EXPECT_EQ(object.Call(Arena_Quiesce), 2u);  // budget 4: windows 1 and 2 go
  EXPECT_EQ(r->windowTable[1] | r->windowTable[2], 0u);
  EXPECT_NE(r->windowTable[3], 0u);
  EXPECT_EQ(object.Call(Arena_Quiesce), 0u);

  // A pin keeps the oldest window; the next oldest goes instead.
  ASSERT_NE(ArenaOffsetAddr(r, kGiB), 0u);
  ASSERT_NE(ArenaOffsetAddr(r, 2 * kGiB), 0u);
  ASSERT_NE(ArenaPinRange(ArenaPtrMake(30, 3 * kGiB + 64), 64, 0), 0u);
  r->windowBudget = 3;
  EXPECT_EQ(object.Call(Arena_Quiesce), 3u);
  EXPECT_NE(r->windowTable[3], 0u);
  EXPECT_EQ(r->windowTable[4] | r->windowTable[5] | r->windowTable[1], 0u);
  EXPECT_NE(r->windowTable[2], 0u);
  // With every window but 0 pinned, release stops above the budget.
  ASSERT_NE(ArenaPinRange(ArenaPtrMake(30, 2 * kGiB + 64), 64, 0), 0u);
  r->windowBudget = 1;
  EXPECT_EQ(ReleaseWindows(r), 0u);
  EXPECT_EQ(r->mappedWindows, 3u);
  object.instance()->record = nullptr;
}

TEST_F(WindowTest, QuiesceOfADirectArenaOrOfNoArenaReleasesNothing) {
  ArenaRecord* r = MustCreate(dir_.Path("direct"), 2 * kGiB + kGiB / 2, 31);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(MappedWindowCount(r), 3u);
  ArenaObject object;
  EXPECT_EQ(object.Call(Arena_Quiesce), 0u);
  object.instance()->record = r;
  EXPECT_EQ(object.Call(Arena_Quiesce), 0u);
  object.instance()->record = nullptr;
  EXPECT_EQ(MappedWindowCount(nullptr), 0u);
}

TEST_F(WindowTest, AccessAcrossAWindowBoundaryOutsideASpanIsRefused) {
  ArenaRecord* r = Windowed(3 * kGiB);
  ASSERT_NE(r, nullptr);
  // Window 1 first, then a page right behind it, so that window 2 cannot
  // be mapped as its neighbour in memory.
  const uint64_t w1 = ArenaOffsetAddr(r, kGiB);
  ASSERT_NE(w1, 0u);
  void* blocker = mmap(reinterpret_cast<void*>(w1 + kGiB), 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(blocker, MAP_FAILED);
  ASSERT_NE(ArenaOffsetAddr(r, 2 * kGiB), 0u);
  ASSERT_NE(r->windowTable[2], w1 + kGiB);
  const ArenaPtr edge = ArenaPtrMake(30, 2 * kGiB - 4);
  EXPECT_EQ(ArenaPtrReadAddr(edge, 0, 8), 0u);
  EXPECT_EQ(ArenaPtrWriteAddr(edge, 0, 5), 0u);
  EXPECT_EQ(ArenaPtrReadAddr(edge, 0, 4), w1 + kGiB - 4);
  EXPECT_EQ(ArenaRangeAddress(r, 2 * kGiB - 4, 8), 0u);
  // A string at the window's end stops there.
  std::memcpy(reinterpret_cast<void*>(w1 + kGiB - 4), "abcd", 4);
  *reinterpret_cast<char*>(r->windowTable[2]) = 'e';
  ArenaObject o;
  arena_test::StrVar out;
  EXPECT_EQ(o.Call(Arena_Str, {arena_test::I(edge), arena_test::S(out)}), 1u);
  EXPECT_EQ(out.Text(), "abcd");
  munmap(blocker, 4096);
}

}  // namespace

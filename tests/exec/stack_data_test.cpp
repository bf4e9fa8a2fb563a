// Script stack data: the page rules, the release of pages, the consistency
// check and its report.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"

using namespace zav;

namespace {

uint64_t U(const void* p) { return reinterpret_cast<uint64_t>(p); }
// Headers follow their blocks unpadded: a copy of the one at a.
StackDataBlock Block(uint64_t a) {
  StackDataBlock b;
  std::memcpy(&b, reinterpret_cast<const void*>(a), sizeof b);
  return b;
}
uint64_t PageOf(uint64_t a) { return a & ~uint64_t{4095}; }

bool AllZero(const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (uint64_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

class StackDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = NewStackData();
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override { DeleteStackData(record_); }
  StackDataRecord* record_ = nullptr;
};

TEST_F(StackDataTest, NewRecordIsEmpty) {
  EXPECT_EQ(record_->Next, 0u);
  EXPECT_EQ(record_->FirstBlock, 0u);
  EXPECT_EQ(record_->LastBlok, 0u);
  EXPECT_EQ(U(record_) & 4095, 0u);
}

TEST_F(StackDataTest, FirstBlockOfTheLimitStaysInTheRecordPage) {
  auto* data = static_cast<uint8_t*>(AllocStackData(record_, kFirstBlockMaxData));
  EXPECT_EQ(U(data), U(record_) + 48);
  EXPECT_EQ(record_->LastBlok, U(record_) + 24);
  EXPECT_EQ(record_->FirstBlock, U(record_) + 24);
  const StackDataBlock b = Block(record_->LastBlok);
  EXPECT_EQ(b.Prev, 0u);
  EXPECT_EQ(b.SeparateData, 0u);
  EXPECT_EQ(b.Size, kFirstBlockMaxData);
  EXPECT_TRUE(AllZero(data, kFirstBlockMaxData));
  EXPECT_EQ(record_->Next, 0u);
}

TEST_F(StackDataTest, FirstBlockOneByteLargerGoesToSeparatePages) {
  void* data = AllocStackData(record_, kFirstBlockMaxData + 1);
  const StackDataBlock b = Block(record_->LastBlok);
  EXPECT_EQ(record_->LastBlok, U(record_) + 24);
  EXPECT_EQ(b.SeparateData, U(data));
  EXPECT_EQ(b.Size, 24u);
  EXPECT_NE(PageOf(U(data)), U(record_));
  // The whole request is usable.
  std::memset(data, 0x5C, kFirstBlockMaxData + 1);
  FreeStackData(record_);
  EXPECT_EQ(record_->LastBlok, 0u);
}

TEST_F(StackDataTest, BlocksFollowEachOtherInThePage) {
  auto* a = static_cast<uint8_t*>(AllocStackData(record_, 100));
  std::memset(a, 0xEE, 100);
  auto* b = static_cast<uint8_t*>(AllocStackData(record_, 40));
  EXPECT_EQ(U(b), U(a) + 100 + 24);
  EXPECT_EQ(Block(record_->LastBlok).Prev, U(record_) + 24);
  EXPECT_TRUE(AllZero(b, 40));
  FreeStackData(record_);
  EXPECT_EQ(record_->LastBlok, U(record_) + 24);
  // A block taken again at the same place is cleared again.
  auto* again = static_cast<uint8_t*>(AllocStackData(record_, 40));
  EXPECT_EQ(again, b);
}

TEST_F(StackDataTest, ExactPageBlockThatDoesNotFitStartsANewPageAndKeepsItsData) {
  AllocStackData(record_, kFirstBlockMaxData);  // the record page is full
  auto* data = static_cast<uint8_t*>(AllocStackData(record_, kPageBlockMaxData));
  ASSERT_NE(record_->Next, 0u);
  const uint64_t page = record_->Next;
  EXPECT_EQ(page & 4095, 0u);
  EXPECT_EQ(record_->LastBlok, page + 8);
  EXPECT_EQ(U(data), page + 32);
  EXPECT_EQ(Block(page + 8).SeparateData, 0u);
  EXPECT_EQ(Block(page + 8).Size, kPageBlockMaxData);
  EXPECT_EQ(*reinterpret_cast<const uint64_t*>(page), 0u);
  EXPECT_TRUE(AllZero(data, kPageBlockMaxData));
  EXPECT_EQ(IsBadLastBlok(record_), 0);
}

TEST_F(StackDataTest, FreeingTheFirstBlockOfANewPageGivesThePageBack) {
  AllocStackData(record_, kFirstBlockMaxData);
  AllocStackData(record_, 1000);
  const uint64_t page = record_->Next;
  ASSERT_NE(page, 0u);
  AllocStackData(record_, 500);  // a second block in the new page
  EXPECT_EQ(PageOf(record_->LastBlok), page);
  FreeStackData(record_);
  EXPECT_EQ(record_->Next, page);  // the page still holds the first block
  FreeStackData(record_);
  EXPECT_EQ(record_->Next, 0u);
  EXPECT_EQ(record_->LastBlok, U(record_) + 24);
  // The page went back: freeing it once more is refused.
  int64_t again = 1;
  exec_test::CaptureBoth([&] { again = PgMemoryFree(reinterpret_cast<void*>(page)); });
  EXPECT_EQ(again, 0);
}

TEST_F(StackDataTest, FreeingTheFirstBlockKeepsTheRecordPage) {
  AllocStackData(record_, 64);
  EXPECT_EQ(FreeStackData(record_), 0u);
  EXPECT_EQ(record_->LastBlok, 0u);
  EXPECT_EQ(record_->FirstBlock, U(record_) + 24);  // cleared only on a reset
  // The page is still the record's: a new block goes to the same place.
  EXPECT_EQ(U(AllocStackData(record_, 64)), U(record_) + 48);
}

TEST_F(StackDataTest, FreeOnAnEmptyRecordChangesNothing) {
  StackDataRecord before = *record_;
  EXPECT_EQ(FreeStackData(record_), 0u);
  EXPECT_EQ(std::memcmp(&before, record_, sizeof before), 0);
}

// Where a large block goes, by the room left after a first block.
TEST_F(StackDataTest, LargeBlockPlacementByRoom) {
  struct Case {
    uint64_t first;        // size of the first block
    bool new_page;         // the large block's header starts a new page
  };
  const Case cases[] = {
      {100, false},   // room 3948 >= 48: header at the top, data separate
      {4000, false},  // room 48
      {4001, true},   // room 47
      {4010, true},   // room 38
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    StackDataRecord* r = NewStackData();
    AllocStackData(r, c.first);
    const uint64_t top = U(r) + 48 + c.first;
    void* data = AllocStackData(r, 5000);
    const StackDataBlock b = Block(r->LastBlok);
    EXPECT_EQ(b.SeparateData, U(data));
    EXPECT_EQ(b.Size, 24u);
    if (c.new_page) {
      EXPECT_NE(r->Next, 0u);
      EXPECT_EQ(r->LastBlok, r->Next + 8);
    } else {
      EXPECT_EQ(r->Next, 0u);
      EXPECT_EQ(r->LastBlok, top);
    }
    FreeStackData(r);
    EXPECT_EQ(r->Next, 0u);
    EXPECT_EQ(r->LastBlok, U(r) + 24);
    DeleteStackData(r);
  }
}

TEST_F(StackDataTest, SeparateDataIsFreedWithItsBlock) {
  AllocStackData(record_, 64);
  AllocStackData(record_, 9000);
  const uint64_t b = record_->LastBlok;
  const uint64_t separate = Block(b).SeparateData;
  ASSERT_NE(separate, 0u);
  FreeStackData(record_);
  EXPECT_EQ(Block(b).SeparateData, 0u);
  int64_t again = 1;
  exec_test::CaptureBoth([&] { again = PgMemoryFree(reinterpret_cast<void*>(separate)); });
  EXPECT_EQ(again, 0);
}

// A stack far deeper than 64 pages stays sound.
TEST_F(StackDataTest, ManyBlocksInLastInFirstOutOrder) {
  std::vector<std::pair<uint8_t*, uint64_t>> taken;
  for (uint64_t i = 0; i < 600; ++i) {
    const uint64_t size = (i * 37) % 3000 + (i % 17 == 0 ? 6000 : 0);
    auto* p = static_cast<uint8_t*>(AllocStackData(record_, size));
    std::memset(p, static_cast<int>(i & 0xFF), size);
    taken.emplace_back(p, size);
    ASSERT_EQ(IsBadLastBlok(record_), 0) << i;
  }
  for (size_t i = taken.size(); i-- > 0;) {
    const auto [p, size] = taken[i];
    for (uint64_t k = 0; k < size; k += 97) ASSERT_EQ(p[k], static_cast<uint8_t>(i & 0xFF)) << i;
    FreeStackData(record_);
  }
  EXPECT_EQ(record_->LastBlok, 0u);
  EXPECT_EQ(record_->Next, 0u);
}

TEST_F(StackDataTest, ChainsLongerThan64PagesAreNotDamaged) {
  uint64_t pages = 0;
  while (pages < 100) {
    AllocStackData(record_, 3000);
    pages = 0;
    for (uint64_t p = record_->Next; p != 0; p = *reinterpret_cast<const uint64_t*>(p)) ++pages;
  }
  EXPECT_EQ(IsBadLastBlok(record_), 0);
  const uint64_t last = record_->LastBlok;
  g_ExecState.BadLastBlokReported = 0;
  const std::string err = exec_test::Capture(2, [&] { AllocStackData(record_, 16); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(Block(record_->LastBlok).Prev, last);
}

TEST_F(StackDataTest, IsBadLastBlokFollowsTheChain) {
  AllocStackData(record_, kFirstBlockMaxData);
  AllocStackData(record_, 2000);
  EXPECT_EQ(IsBadLastBlok(record_), 0);
  const uint64_t good = record_->LastBlok;
  auto* foreign = static_cast<uint8_t*>(PgMemoryAlloc(1));
  struct Case {
    uint64_t last_blok;
    uint64_t link;  // word 0 of the record
    int64_t bad;
  };
  const Case cases[] = {
      {good, record_->Next, 0},
      {U(record_) + 24, record_->Next, 0},    // the record's own page
      {0, record_->Next, 0},                  // empty
      {U(foreign) + 8, record_->Next, 1},     // a page not on the chain
      {U(foreign) + 8, 0, 1},                 // chain ends at once
      {U(foreign) + 8, 0x80000, 1},           // link below 0x100000
      {U(foreign) + 8, 1ull << 48, 1},        // link beyond 2^48
      {U(foreign) + 8, record_->Next + 8, 1}, // link not page-aligned
  };
  const StackDataRecord saved = *record_;
  for (const Case& c : cases) {
    record_->LastBlok = c.last_blok;
    record_->Next = c.link;
    EXPECT_EQ(IsBadLastBlok(record_), c.bad) << std::hex << c.last_blok << " " << c.link;
  }
  *record_ = saved;
  PgMemoryFree(foreign);
}

TEST_F(StackDataTest, IsBadLastBlokStopsInACircle) {
  // A chain whose pages link to each other in a circle never reaches a
  // page outside it.
  auto* p1 = static_cast<uint64_t*>(PgMemoryAlloc(1));
  auto* p2 = static_cast<uint64_t*>(PgMemoryAlloc(1));
  auto* target = static_cast<uint8_t*>(PgMemoryAlloc(1));
  const StackDataRecord saved = *record_;
  record_->Next = U(p1);
  p1[0] = U(p2);
  p2[0] = U(p1);
  record_->LastBlok = U(target) + 8;
  EXPECT_EQ(IsBadLastBlok(record_), 1);
  *record_ = saved;
  PgMemoryFree(p1);
  PgMemoryFree(p2);
  PgMemoryFree(target);
}

TEST_F(StackDataTest, DamagedLastBlokIsReportedOnceAndTheStackRestarts) {
  g_ExecState.BadLastBlokReported = 0;
  auto* foreign = static_cast<uint8_t*>(PgMemoryAlloc(1));
  AllocStackData(record_, 100);
  record_->LastBlok = U(foreign) + 8;
  void* data = nullptr;
  const std::string err = exec_test::Capture(2, [&] { data = AllocStackData(record_, 16); });
  EXPECT_EQ(U(data), U(record_) + 48);
  EXPECT_EQ(record_->LastBlok, U(record_) + 24);
  EXPECT_EQ(Block(record_->LastBlok).Prev, 0u);
  char expected[200];
  snprintf(expected, sizeof expected, "AllocStackData: BAD LastBlok=%p Stack=%p Size=16  ret_addrs=0x",
           static_cast<void*>(foreign + 8), static_cast<void*>(record_));
  EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');

  // The second damage in the process is mended without a report.
  record_->LastBlok = U(foreign) + 8;
  const std::string second = exec_test::Capture(2, [&] { data = AllocStackData(record_, 16); });
  EXPECT_EQ(second, "");
  EXPECT_EQ(U(data), U(record_) + 48);
  PgMemoryFree(foreign);
}

}  // namespace

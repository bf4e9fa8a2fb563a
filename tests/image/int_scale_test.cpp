// Integer scaling: which columns and rows are repeated, dropped or merged,
// and the blends of a merge.
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/kernel_test_util.h"

namespace {

using kernel_test::Rgb;

// Each pixel holds its own index, so the values found in an output name the source pixels they
// came from.
std::vector<uint32_t> Iota(int64_t n) {
  std::vector<uint32_t> v;
  for (int64_t i = 0; i < n; ++i) v.push_back(static_cast<uint32_t>(i));
  return v;
}

// From 4 to 10 columns the copies run 3, 2, 3, 2; from 3 to 4 the single extra copy goes to column
// 3 / 2 = 1.
TEST(Replicate, ColumnsAreRepeatedByTheSpreadCounts) {
  const struct {
    int64_t w, W;
    std::vector<uint32_t> want;
  } cases[] = {
      {4, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
      {3, 4, {0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    // The fill value is no source index, so a destination pixel left unwritten fails the
    // comparison.
    std::vector<uint32_t> dst(c.W, 0xEEEEEEEEu);
    std::vector<uint8_t> table(c.W, 0);
    zav::ReplicateImg(Iota(c.w).data(), dst.data(), c.w, 1, c.W, 1, table.data());
    EXPECT_EQ(dst, c.want) << c.w << " to " << c.W;
  }
}

TEST(Replicate, RowsAloneAndBothDirections) {
  const std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6};  // 3 x 2
  std::vector<uint8_t> table(16, 0);
  std::vector<uint32_t> rows(12, 0);
  zav::ReplicateImg(src.data(), rows.data(), 3, 2, 3, 4, table.data());
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
  // 3 x 2 to 4 x 3: column 1 twice, then row 1 twice (n / 2 of 2 rows).
  std::vector<uint32_t> both(12, 0);
  // The table goes in as the previous call left it, so the result must not depend on a cleared
  // one.
  zav::ReplicateImg(src.data(), both.data(), 3, 2, 4, 3, table.data());
  EXPECT_EQ(both, (std::vector<uint32_t>{1, 2, 2, 3, 4, 5, 5, 6, 4, 5, 5, 6}));
}

TEST(Replicate, NothingIsWrittenWithoutGrowthOrPastAByteCount) {
  std::vector<uint8_t> table(400, 0);
  std::vector<uint32_t> dst(400, 0xEEEEEEEEu);
  const std::vector<uint32_t> src = Iota(4);
  zav::ReplicateImg(src.data(), dst.data(), 2, 2, 2, 1, table.data());
  // One pixel would have to be repeated 256 times, one more than a byte can count, so the call is
  // refused whole, not cut to 255.
  zav::ReplicateImg(src.data(), dst.data(), 1, 1, 256, 1, table.data());  // a count of 256
  EXPECT_EQ(dst, std::vector<uint32_t>(400, 0xEEEEEEEEu));
  zav::ReplicateImg(src.data(), dst.data(), 1, 1, 255, 1, table.data());
  EXPECT_EQ(std::vector<uint32_t>(dst.begin(), dst.begin() + 255), std::vector<uint32_t>(255, 0u));
  EXPECT_EQ(dst[255], 0xEEEEEEEEu);
}

TEST(Decimate, ColumnsAreDroppedByTheSpreadingScheme) {
  const struct {
    int64_t w, W;
    std::vector<uint32_t> kept;
  } cases[] = {
      {10, 4, {3, 5, 7, 9}},
      {5, 4, {1, 2, 3, 4}},
      {10, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> px = Iota(c.w);
    std::vector<uint8_t> marks(c.w, 0);
    // The scaling works in place: the kept pixels move to the front of px, and what lies behind
    // the first W is not checked.
    EXPECT_EQ(zav::DecimateImg(px.data(), c.w, 1, c.W, 1, marks.data()), 0);
    EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + c.W), c.kept) << c.w << " to " << c.W;
  }
}

TEST(Decimate, RowsPackAfterTheColumnsAndNoShrinkChangesNothing) {
  std::vector<uint32_t> px = Iota(12);  // 4 x 3
  std::vector<uint8_t> marks(4, 0);
  // Row 1 is 4 to 7 and row 2 is 8 to 11; without their first column they close up at the new
  // width of 3.
  zav::DecimateImg(px.data(), 4, 3, 3, 2, marks.data());
  // column 0 and row 0 go
  EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 6), (std::vector<uint32_t>{5, 6, 7, 9, 10, 11}));
  std::vector<uint32_t> same = Iota(12);
  EXPECT_EQ(zav::DecimateImg(same.data(), 4, 3, 4, 5, marks.data()), 0);
  EXPECT_EQ(same, Iota(12));
}

TEST(MergeShrink, TheSameSizeIsTheSourceItself) {
  const std::vector<uint32_t> src = Iota(6);
  // Here the result is the caller's own buffer, not a new block, so it must not be freed as a
  // second one. Growth in either direction gives null.
  EXPECT_EQ(zav::MergeShrinkImg(src.data(), 3, 2, 3, 2), src.data());
  EXPECT_EQ(zav::MergeShrinkImg(src.data(), 3, 2, 4, 2), nullptr);
}

// 3 x 1 to 2 x 1: column 0 merges; column 1 averages with it, column 2
// with the pixel written before.
TEST(MergeShrink, AMergedColumnBlendsIntoItsNeighbours) {
  // The fourth component differs in each source pixel, while the expected pixels are built without
  // one: it does not carry over.
  const std::vector<uint32_t> src = {Rgb(100, 10, 200, 77), Rgb(50, 30, 101, 9), Rgb(20, 90, 3, 5)};
  uint32_t* out = zav::MergeShrinkImg(src.data(), 3, 1, 2, 1);
  ASSERT_NE(out, nullptr);
  // Each half is truncated before the sum: blue is 200 / 2 + 101 / 2 = 100 + 50 = 150.
  const uint32_t first = Rgb(50 + 25, 5 + 15, 100 + 50);
  EXPECT_EQ(out[0], first);
  // The left operand is the blended pixel, not source column 1: red is 75 / 2 + 20 / 2 = 37 + 10 =
  // 47.
  EXPECT_EQ(out[1], Rgb(75 / 2 + 10, 20 / 2 + 45, 150 / 2 + 1));
  (void)FreeS(out);
  EXPECT_EQ(src[0], Rgb(100, 10, 200, 77)) << "the source stays";
}

// Rows: below a guard row of 0xFFFFFFFF; with one row to lose nothing is
// merged and the first image row blends with the guard row.
TEST(MergeShrink, RowsFollowTheGuardRow) {
  const std::vector<uint32_t> src = {Rgb(10, 20, 30), Rgb(40, 50, 60)};  // 1 x 2
  uint32_t* out = zav::MergeShrinkImg(src.data(), 1, 2, 1, 1);
  ASSERT_NE(out, nullptr);
  // When the height shrinks, the result starts with the guard row, so image rows begin one width
  // further on. The merge of columns alone above has no such row.
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  EXPECT_EQ(out[1], Rgb(127 + 5, 127 + 10, 127 + 15));
  // The blend runs on from the row just written: red is 132 / 2 + 40 / 2 = 66 + 20 = 86.
  EXPECT_EQ(out[2], Rgb(132 / 2 + 20, 137 / 2 + 25, 142 / 2 + 30));
  (void)FreeS(out);
}

}  // namespace

// The two-pass resampler: which passes run, the interpolation and area
// averages of each direction, the horizontal line that runs through all
// rows, and the partner of a line's last sample.
#include <vector>

#include <gtest/gtest.h>

#include "image/kernels/kernels.h"
#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/kernel_test_util.h"

namespace {

using kernel_test::Grey4;

// ResampleImgS of the words, as a vector of target words (empty for null).
std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, int64_t w, int64_t h, int64_t tw,
                               int64_t th) {
  uint32_t* out = zav::ResampleImgS(src.data(), w, h, tw, th);
  if (out == nullptr) return {};
  std::vector<uint32_t> v(out, out + tw * th);
  (void)FreeS(out);
  return v;
}

std::vector<uint32_t> Greys(std::initializer_list<uint32_t> values) {
  std::vector<uint32_t> v;
  for (uint32_t x : values) v.push_back(Grey4(x));
  return v;
}

TEST(Resample, TheSameSizeGivesNothing) {
  const std::vector<uint32_t> src(12, 0x11223344u);
  EXPECT_EQ(zav::ResampleImgS(src.data(), 4, 3, 4, 3), nullptr);
  EXPECT_EQ(zav::ResampleImgPg(src.data(), 4, 3, 4, 3), nullptr);
}

TEST(Resample, SizesBelowOneAndANullSourceGiveNothing) {
  const std::vector<uint32_t> src(4, 1);
  EXPECT_EQ(zav::ResampleImgS(nullptr, 2, 2, 4, 4), nullptr);
  EXPECT_EQ(zav::ResampleImgS(src.data(), 2, 2, 0, 4), nullptr);
  EXPECT_EQ(zav::ResampleImgS(src.data(), 2, 2, 4, -1), nullptr);
  EXPECT_EQ(zav::ResampleImgS(src.data(), 0, 2, 4, 4), nullptr);
  EXPECT_EQ(zav::ResampleImgPg(src.data(), 2, 2, INT64_MAX / 2, 4), nullptr);
}

TEST(Resample, EnlargingInterpolatesAndTheLastSampleIsItsOwnPartner) {
  EXPECT_EQ(Resample(Greys({10, 20}), 2, 1, 4, 1), Greys({10, 15, 20, 20}));
}

TEST(Resample, TheHorizontalLineRunsOnIntoTheNextRow) {
  const uint32_t A = Grey4(0), B = Grey4(100), C = Grey4(200), D = Grey4(250);
  const std::vector<uint32_t> out = Resample({A, B, C, D}, 2, 2, 4, 2);
  EXPECT_EQ(out, (std::vector<uint32_t>{A, Grey4(50), B, Grey4(150), C, Grey4(225), D, D}));
  // One pixel wide: the first row reaches into the second.
  EXPECT_EQ(Resample(Greys({100, 200}), 1, 2, 4, 2), Greys({100, 125, 150, 175, 200, 200, 200, 200}));
}

TEST(Resample, ReducingAveragesByArea) {
  const struct {
    std::vector<uint32_t> row;
    int64_t target;
    std::vector<uint32_t> want;
  } cases[] = {
      {Greys({10, 20, 30, 40}), 1, Greys({25})},
      {Greys({0, 255}), 1, Greys({127})},
      {Greys({10, 20, 30, 40}), 2, Greys({15, 35})},
      {Greys({0, 90, 180}), 2, Greys({30, 150})},
  };
  for (const auto& c : cases) {
    const auto n = static_cast<int64_t>(c.row.size());
    EXPECT_EQ(Resample(c.row, n, 1, c.target, 1), c.want) << n << " to " << c.target;
    // The same line as a column.
    EXPECT_EQ(Resample(c.row, 1, n, 1, c.target), c.want) << n << " to " << c.target << " down";
  }
}

TEST(Resample, OnlyTheWidthChanging) {
  const std::vector<uint32_t> src = Greys({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  EXPECT_EQ(Resample(src, 4, 3, 2, 3), Greys({15, 35, 55, 75, 95, 115}));
}

// 4 x 4 to 8 x 2: the widths grow (the last pixel of a row blends with the
// next row's first) and the heights shrink, pairs of rows averaged.
TEST(Resample, OppositeDirectionsInOneCall) {
  std::vector<uint32_t> src;
  for (int y = 0; y < 4; ++y)
    for (uint32_t v : {0u, 60u, 120u, 180u}) src.push_back(Grey4(v));
  const std::vector<uint32_t> want =
      Greys({0, 30, 60, 90, 120, 150, 180, 90, 0, 30, 60, 90, 120, 150, 180, 135});
  EXPECT_EQ(Resample(src, 4, 4, 8, 2), want);
  uint32_t* pages = zav::ResampleImgPg(src.data(), 4, 4, 8, 2);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(pages, pages + 16), want);
  (void)PgMemoryFree(pages);
}

TEST(Resample, AUniformImageStaysUniformWhenEnlarged) {
  const std::vector<uint32_t> src(6, 0x80C0FF10u);
  EXPECT_EQ(Resample(src, 3, 2, 7, 5), std::vector<uint32_t>(35, 0x80C0FF10u));
}

TEST(Resample, AKernelOnItsOwnMakesNoCopyForTheSameSize) {
  const std::vector<uint32_t> src(4, 7);
  EXPECT_EQ(zav::EnlargeImgS(src.data(), 2, 2, 2, 2), src.data());
  EXPECT_EQ(zav::ReduceImgS(src.data(), 2, 2, 2, 2), src.data());
  // Each kernel only in its own direction.
  EXPECT_EQ(zav::EnlargeImgS(src.data(), 2, 2, 1, 2), nullptr);
  EXPECT_EQ(zav::ReduceImgS(src.data(), 2, 2, 3, 2), nullptr);
}

}  // namespace

// The rotation kernel: the output size with its margin, the mapping back
// into the source, transparency at the edges, and angles that are not
// numbers.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/kernel_test_util.h"

namespace {

using kernel_test::Rgb;

constexpr double kDeg = 3.141592653589793 / 180.0;

struct Turned {
  std::vector<uint32_t> words;
  int64_t width = -1;
  int64_t height = -1;
  uint32_t At(int64_t x, int64_t y) const { return words[y * width + x]; }
};

Turned Rotate(const std::vector<uint32_t>& src, int64_t w, int64_t h, double angle) {
  Turned t;
  uint32_t* out = zav::RotateImg(src.data(), w, h, angle, &t.width, &t.height);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return t;
  t.words.assign(out, out + t.width * t.height);
  (void)FreeS(out);
  return t;
}

// Distinct colours, the source transparency set to show it is ignored.
std::vector<uint32_t> Picture(int64_t w, int64_t h, uint32_t t = 0) {
  std::vector<uint32_t> v;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      v.push_back(Rgb(static_cast<uint32_t>(10 + x * 20), static_cast<uint32_t>(10 + y * 30),
                      static_cast<uint32_t>(x * 7 + y), t));
  return v;
}

TEST(Rotate, SizesCarryTheMargin) {
  const struct {
    int64_t w, h;
    double degrees;
    int64_t ow, oh;
  } cases[] = {{10, 6, 0, 12, 8},  {5, 3, 0, 8, 6},    {10, 6, 90, 8, 12}, {10, 6, 45, 13, 13},
               {10, 6, 180, 12, 8}, {5, 1, 90, 4, 8}, {1, 1, 0, 4, 4},    {0, 0, 0, 2, 2}};
  for (const auto& c : cases) {
    const Turned t = Rotate(Picture(c.w, c.h), c.w, c.h, c.degrees * kDeg);
    EXPECT_EQ(t.width, c.ow) << c.w << "x" << c.h << " at " << c.degrees;
    EXPECT_EQ(t.height, c.oh) << c.w << "x" << c.h << " at " << c.degrees;
  }
}

// At angle 0 output (x, y) is source (x - 1, y - 2): opaque where all four
// neighbours lie inside, transparent at the right column and bottom row,
// 0xFF000000 where no source pixel is seen.
TEST(Rotate, AngleZeroShiftsThePictureIntoItsMargin) {
  const std::vector<uint32_t> src = Picture(10, 6);
  const Turned t = Rotate(src, 10, 6, 0.0);
  ASSERT_EQ(t.width, 12);
  ASSERT_EQ(t.height, 8);
  for (int64_t y = 0; y < 8; ++y) {
    for (int64_t x = 0; x < 12; ++x) {
      const uint32_t got = t.At(x, y);
      if (y < 2 || x == 0 || x == 11) {
        EXPECT_EQ(got, 0xFF000000u) << x << "," << y;
        continue;
      }
      const uint32_t colour = src[(y - 2) * 10 + (x - 1)] & 0xFFFFFF;
      const uint32_t t_byte = (x == 10 || y == 7) ? 255u : 0u;
      EXPECT_EQ(got, (t_byte << 24) | colour) << x << "," << y;
    }
  }
}

// A row of five turned clockwise runs down column 1, left to right going
// down, every pixel transparent (a picture one pixel high never has four
// neighbours inside).
TEST(Rotate, ARowTurnedAQuarterRunsDown) {
  const std::vector<uint32_t> src = Picture(5, 1);
  const Turned t = Rotate(src, 5, 1, 90 * kDeg);
  ASSERT_EQ(t.width, 4);
  ASSERT_EQ(t.height, 8);
  for (int64_t k = 0; k < 5; ++k) EXPECT_EQ(t.At(1, 2 + k), 0xFF000000u | src[k]) << k;
}

TEST(Rotate, WithoutASourceOrANumberEveryWordIsTransparentBlack) {
  const Turned empty = Rotate({}, 0, 0, 0.3);
  EXPECT_EQ(empty.words, std::vector<uint32_t>(4, 0xFF000000u));
  const Turned nan = Rotate(Picture(3, 3), 3, 3, std::nan(""));
  EXPECT_EQ(nan.width, 2);
  EXPECT_EQ(nan.height, 2);
  EXPECT_EQ(nan.words, std::vector<uint32_t>(4, 0xFF000000u));
}

TEST(Rotate, TheSourceTransparencyNeverReachesTheOutput) {
  EXPECT_EQ(Rotate(Picture(4, 3, 0), 4, 3, 0.6).words, Rotate(Picture(4, 3, 200), 4, 3, 0.6).words);
}

}  // namespace

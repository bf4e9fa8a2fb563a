// The colour adjustment kernel, its colour-space converters, and the
// smoothing kernel.
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "tests/image/kernel_test_util.h"

namespace {

using kernel_test::Rgb;

std::vector<uint32_t> Adjusted(std::vector<uint32_t> px, int64_t mode, double p) {
  (void)zav::AdjustImgColors(px.data(), static_cast<int64_t>(px.size()), 1, mode, p);
  return px;
}

const std::vector<uint32_t> kSample = {Rgb(255, 0, 128, 200), Rgb(1, 2, 3, 255), Rgb(240, 100, 7, 0)};

TEST(AdjustColours, ModesGiveTheirCurvesAndEveryPixelBecomesOpaque) {
  const struct {
    int64_t mode;
    double p;
    std::vector<uint32_t> want;
  } cases[] = {
      {5, 0.5, {Rgb(127, 0, 64), Rgb(0, 1, 1), Rgb(120, 50, 3)}},
      {5, 1.0, {Rgb(255, 0, 128), Rgb(1, 2, 3), Rgb(240, 100, 7)}},
      {7, 1.0, {Rgb(255, 0, 128), Rgb(1, 2, 3), Rgb(240, 100, 7)}},
      {7, 0.0, {Rgb(255, 0, 128), Rgb(255, 2, 3), Rgb(255, 100, 7)}},
      {7, 2.0, {Rgb(0, 0, 128), Rgb(0, 2, 3), Rgb(0, 100, 7)}},
      {9, 0.0, {Rgb(255, 0, 255), Rgb(1, 2, 255), Rgb(240, 100, 255)}},
      {2, 1.0, {Rgb(255, 0, 128), Rgb(1, 2, 3), Rgb(240, 100, 7)}},
      {1, 0.0, {0, 0, 0}},     // 0 / 0 in every channel
      {1, -0.5, {0, 0, 0}},    // the logarithm of a negative number
      {13, 1.0, {0, 0, 0}},    // no such mode
  };
  for (const auto& c : cases)
    EXPECT_EQ(Adjusted(kSample, c.mode, c.p), c.want) << "mode " << c.mode << " p " << c.p;
}

TEST(AdjustColours, HueSaturationAndValueShifts) {
  const std::vector<uint32_t> px = {Rgb(200, 40, 40), Rgb(10, 200, 90), Rgb(60, 60, 60)};
  // p = 1 passes hue and saturation on unchanged.
  const std::vector<uint32_t> same_hue = Adjusted(px, 10, 1.0);
  EXPECT_EQ(same_hue, Adjusted(px, 11, 1.0));
  for (size_t i = 0; i < px.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const int a = static_cast<int>((px[i] >> (8 * k)) & 0xFF);
      const int b = static_cast<int>((same_hue[i] >> (8 * k)) & 0xFF);
      EXPECT_LE(std::abs(a - b), 2) << i << " channel " << k;
    }
  }
  // A hue shift below zero passes hue 0: red.
  EXPECT_EQ(Adjusted({Rgb(10, 200, 90)}, 10, -5.0), std::vector<uint32_t>{Rgb(200, 10, 10)});
  // No saturation: grey at the value.
  EXPECT_EQ(Adjusted({Rgb(10, 200, 90)}, 11, 0.0), std::vector<uint32_t>{Rgb(200, 200, 200)});
  // Value shifts: brightening by 255 per unit, darkening by 100.
  EXPECT_EQ(Adjusted({Rgb(60, 60, 60)}, 12, 0.0), std::vector<uint32_t>{Rgb(255, 255, 255)});
  EXPECT_EQ(Adjusted({Rgb(160, 160, 160)}, 12, 2.0), std::vector<uint32_t>{Rgb(60, 60, 60)});
}

TEST(ColourSpace, RoundTripsStayClose) {
  for (uint64_t r = 0; r < 256; r += 15)
    for (uint64_t g = 0; g < 256; g += 17)
      for (uint64_t b = 0; b < 256; b += 51) {
        uint64_t h = 0, s = 0, v = 0, r2 = 0, g2 = 0, b2 = 0;
        zav::RgbToHsv(r, g, b, &h, &s, &v);
        EXPECT_LT(h, 360u);
        EXPECT_LE(s, 100u);
        EXPECT_EQ(v, std::max(r, std::max(g, b)));
        zav::HsvToRgb(h, s, v, &r2, &g2, &b2);
        EXPECT_NEAR(static_cast<double>(r2), static_cast<double>(r), 4.0) << r << "," << g << "," << b;
        EXPECT_NEAR(static_cast<double>(g2), static_cast<double>(g), 4.0) << r << "," << g << "," << b;
        EXPECT_NEAR(static_cast<double>(b2), static_cast<double>(b), 4.0) << r << "," << g << "," << b;
      }
}

TEST(Smooth, OnlyTheInteriorChangesAndBecomesOpaque) {
  std::vector<uint32_t> px(9, 0xC8FFFFFFu);  // 3 x 3 white, transparency 200
  zav::SmoothImg(px.data(), 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(px[i], i == 4 ? Rgb(254, 254, 254) : 0xC8FFFFFFu) << i;
}

// The centre of a 3 x 3 block by the four steps, each averaging a pair and
// then the pixel itself.
TEST(Smooth, TheFourStepsInTheirOrder) {
  std::vector<uint32_t> px = {Rgb(0, 0, 0),   Rgb(0, 0, 0), Rgb(0, 0, 0),   Rgb(64, 0, 0), Rgb(128, 0, 0),
                              Rgb(192, 0, 0), Rgb(200, 0, 0), Rgb(0, 0, 0), Rgb(40, 0, 0)};
  zav::SmoothImg(px.data(), 3, 3);
  uint32_t c = 128;
  c = (64 / 2 + 192 / 2) / 2 + c / 2;  // horizontal pair
  c = (0 / 2 + 0 / 2) / 2 + c / 2;     // vertical pair
  c = (0 / 2 + 0 / 2) / 2 + c / 2;     // upper diagonals
  c = (200 / 2 + 40 / 2) / 2 + c / 2;  // lower diagonals
  EXPECT_EQ(px[4], Rgb(c, 0, 0));
  EXPECT_EQ(px[3], Rgb(64, 0, 0));
}

TEST(Smooth, BlocksNarrowerThanThreeStay) {
  std::vector<uint32_t> px(6, 0x12345678u);
  zav::SmoothImg(px.data(), 2, 3);
  zav::SmoothImg(px.data(), 3, 2);
  EXPECT_EQ(px, std::vector<uint32_t>(6, 0x12345678u));
}

}  // namespace

// The rotation kernel: every output pixel is mapped back into the source
// by the opposite turn and blends the four source pixels around that point.
//
// The output is large enough for the turned picture plus a margin of two
// (three for an odd size) at angle 0. The column base of the blend sits on
// the point and the row base one row above it, so at angle 0 output (x, y)
// takes source (x - 1, y - 2). Missing neighbours are not renormalised:
// partly covered pixels blend toward black and are made fully transparent.
#include <cmath>

#include "image/kernels/kernels.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {
namespace image_detail {
namespace {

constexpr uint32_t kNothingSeen = 0xFF000000u;

// The accumulator rule: the sum in double, rounded to single, capped at 255.
inline float Accumulate(float acc, double add) {
  float sum = static_cast<float>(static_cast<double>(acc) + add);
  if (sum > 255.0f) sum = 255.0f;
  return sum;
}

}  // namespace

void RotatedSize(int64_t width, int64_t height, double angle, int64_t* out_width,
                 int64_t* out_height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const double cx = static_cast<double>(TruncToInt64(static_cast<double>(width) / 2.0));
  const double cy = static_cast<double>(TruncToInt64(static_cast<double>(height) / 2.0));
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double corners[4][2] = {{0.0, 0.0},
                                {static_cast<double>(width), 0.0},
                                {0.0, static_cast<double>(height)},
                                {static_cast<double>(width), static_cast<double>(height)}};
  int64_t ow = 0;
  int64_t oh = 0;
  for (int k = 0; k < 4; ++k) {
    const double X = corners[k][0] - cx;
    const double Y = corners[k][1] - cy;
    const double ex = platform_fabs(X * c - Y * s) * 2.0;
    const double ey = platform_fabs(X * s + Y * c) * 2.0;
    if (k == 0) {
      ow = TruncToInt64(ex);
      oh = TruncToInt64(ey);
    } else {
      if (static_cast<double>(ow) < ex) ow = TruncToInt64(ex);
      if (static_cast<double>(oh) < ey) oh = TruncToInt64(ey);
    }
  }
  *out_width = ow + 2;
  *out_height = oh + 2;
}

void RotateInto(const uint32_t* src, int64_t width, int64_t height, double angle, uint32_t* dst,
                int64_t out_width, int64_t out_height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const int64_t cx = TruncToInt64(static_cast<double>(width) / 2.0);
  const int64_t cy = TruncToInt64(static_cast<double>(height) / 2.0);
  const int64_t ocx = out_width / 2;
  const int64_t ocy = out_height / 2;
  const double a = -angle;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double column_centre = static_cast<double>(cx + 1);
  const double row_centre = static_cast<double>(cy);
  for (int64_t y = 0; y < out_height; ++y) {
    for (int64_t x = 0; x < out_width; ++x) {
      const double X = static_cast<double>(x - ocx);
      const double Y = static_cast<double>(y - ocy);
      const double sx = X * c - Y * s;
      const double sy = X * s + Y * c;
      const double fx = sx - std::floor(sx);
      const double fy = sy - std::floor(sy);
      const double wx = 1.0 - fx;
      const double wy = 1.0 - fy;
      const int64_t bx = TruncToInt64(std::floor(sx) + column_centre) - 1;
      const int64_t by = TruncToInt64(std::floor(sy) + row_centre) - 1;
      const struct {
        int64_t col, row;
        double f1, f2;
      } near[4] = {{bx, by, wx, wy},
                   {bx + 1, by, 1.0 - wx, wy},
                   {bx, by + 1, wx, 1.0 - wy},
                   {bx + 1, by + 1, 1.0 - wx, 1.0 - wy}};
      float red = 0.0f;
      float green = 0.0f;
      float blue = 0.0f;
      int count = 0;
      for (const auto& n : near) {
        if (n.col < 0 || n.col >= width || n.row < 0 || n.row >= height) continue;
        const uint32_t p = src[n.row * width + n.col];
        red = Accumulate(red, static_cast<double>((p >> 16) & 0xFF) * n.f1 * n.f2);
        green = Accumulate(green, static_cast<double>((p >> 8) & 0xFF) * n.f1 * n.f2);
        blue = Accumulate(blue, static_cast<double>(p & 0xFF) * n.f1 * n.f2);
        ++count;
      }
      uint32_t word = kNothingSeen;
      if (count != 0) {
        const uint32_t t = count == 4 ? 0u : 255u;
        word = (t << 24) | (ChannelByte(red) << 16) | (ChannelByte(green) << 8) | ChannelByte(blue);
      }
      dst[y * out_width + x] = word;
    }
  }
}

}  // namespace image_detail

uint32_t* RotateImg(const uint32_t* pixels, int64_t width, int64_t height, double angle,
                    int64_t* out_width, int64_t* out_height) {
  int64_t ow = 0;
  int64_t oh = 0;
  image_detail::RotatedSize(width, height, angle, &ow, &oh);
  *out_width = ow;
  *out_height = oh;
  auto* block = static_cast<uint32_t*>(AllocSFill(ow * oh * 4, 0));
  image_detail::RotateInto(pixels, width, height, angle, block, ow, oh);
  return block;
}

}  // namespace zav

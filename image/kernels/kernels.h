// The passes of the resampler and the body of the rotation kernel, on
// blocks the caller gives, so the tests can place them where an overrun
// faults. Every pass writes exactly its output block and reads only its
// input block.
#pragma once

#include <cstdint>

namespace zav::image_detail {

// Horizontal passes: the whole block is one line of width x height samples
// making target_width x height outputs; the ratio or step comes from the
// widths alone.
void EnlargeHorizontal(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                       int64_t target_width);
void ReduceHorizontal(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                      int64_t target_width);
// Vertical passes: each of the width columns is a line of height samples
// making target_height outputs, one row (width words) apart.
void EnlargeVertical(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                     int64_t target_height);
void ReduceVertical(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                    int64_t target_height);

// The output size of RotateImg for a width x height block (sizes below 0
// count as 0).
void RotatedSize(int64_t width, int64_t height, double angle, int64_t* out_width,
                 int64_t* out_height);
// Fills the out_width x out_height block of a turned picture.
void RotateInto(const uint32_t* src, int64_t width, int64_t height, double angle, uint32_t* dst,
                int64_t out_width, int64_t out_height);

// A double truncated toward zero into a signed 64-bit integer: 0 for a
// value that is not a number, the nearest limit beyond the range.
inline int64_t TruncToInt64(double x) {
  if (x != x) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// A channel value as a byte: below 0 (or not a number) 0, above 255 255,
// else truncated toward zero.
inline uint32_t ChannelByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v > 255.0) return 255;
  return static_cast<uint32_t>(v);
}

// The half-and-half average of two pixels: each of red, green and blue
// halved (truncating) and summed, transparency 0.
inline uint32_t HalfPixel(uint32_t p, uint32_t q) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    out |= ((((p >> shift) & 0xFF) / 2) + (((q >> shift) & 0xFF) / 2)) << shift;
  return out;
}

}  // namespace zav::image_detail

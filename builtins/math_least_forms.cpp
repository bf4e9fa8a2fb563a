// Stand-ins for routines that later work on the image folder provides.
#include "builtins/detail/math_args.h"
#include "memory/memory.h"

namespace zav::math_detail {

// Least form: ScalePixelBlock of the image resampling service (the
// resampling kernels of the images work), here nearest-pixel sampling with
// no filter. 0 when both sizes are unchanged, and for no pixels or a size
// that is not positive; otherwise a new S-heap block of dstWidth x
// dstHeight 4-byte pixels, rows without padding, which the caller owns.
uint64_t ScalePixelBlock(uint64_t pixels, int64_t srcWidth, int64_t srcHeight, int64_t dstWidth,
                         int64_t dstHeight) {
  if (srcWidth == dstWidth && srcHeight == dstHeight) return 0;
  if (pixels == 0 || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return 0;
  if (dstWidth > INT64_MAX / 4 / dstHeight) return 0;
  const auto* src = reinterpret_cast<const uint32_t*>(pixels);
  auto* dst = static_cast<uint32_t*>(AllocSFill(dstWidth * dstHeight * 4, 0));
  for (int64_t y = 0; y < dstHeight; ++y) {
    const int64_t sy = static_cast<int64_t>((static_cast<__int128>(y) * srcHeight) / dstHeight);
    for (int64_t x = 0; x < dstWidth; ++x) {
      const int64_t sx = static_cast<int64_t>((static_cast<__int128>(x) * srcWidth) / dstWidth);
      dst[y * dstWidth + x] = src[sy * srcWidth + sx];
    }
  }
  return reinterpret_cast<uint64_t>(dst);
}

}  // namespace zav::math_detail

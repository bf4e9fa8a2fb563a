// The smoothing kernel: every interior pixel, in place and in reading
// order, is averaged half and half four times with pairs of its
// neighbours: the horizontal pair, the vertical pair, the upper diagonal
// pair and the lower diagonal pair. Its left neighbour and the row above
// already hold their new values when it is reached. The border stays.
#include "image/kernels/kernels.h"
#include "image/image.h"

namespace zav {
using image_detail::HalfPixel;
void SmoothImg(uint32_t* pixels, int64_t width, int64_t height) {
  if (pixels == nullptr || width < 3 || height < 3 || width > INT32_MAX || height > INT32_MAX)
    return;
  for (int64_t y = 1; y < height - 1; ++y) {
    uint32_t* above = pixels + (y - 1) * width;
    uint32_t* row = pixels + y * width;
    uint32_t* below = pixels + (y + 1) * width;
    for (int64_t x = 1; x < width - 1; ++x) {
      uint32_t c = row[x];
      c = HalfPixel(HalfPixel(row[x - 1], row[x + 1]), c);
      row[x] = c;
      c = HalfPixel(HalfPixel(above[x], below[x]), c);
      row[x] = c;
      c = HalfPixel(HalfPixel(above[x - 1], above[x + 1]), c);
      row[x] = c;
      c = HalfPixel(HalfPixel(below[x - 1], below[x + 1]), c);
      row[x] = c;
    }
  }
}

}  // namespace zav

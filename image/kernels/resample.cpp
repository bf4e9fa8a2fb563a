// The two-pass resampler: linear interpolation when a dimension grows,
// area averaging when it shrinks, the horizontal pass first.
//
// Every pass treats the four bytes of a pixel as four independent
// channels. The horizontal pass runs one line through all rows of the
// block (its position is not restarted at a row's end), the vertical pass
// one line per column. The precisions below decide the output bytes:
// enlarging keeps its position in double and the fraction in single
// precision; reducing keeps its step, weights and accumulators in single
// precision and its positions in double.
#include <cmath>

#include "image/kernels/kernels.h"
#include "image/image.h"
#include "memory/memory.h"

namespace zav {
namespace image_detail {
namespace {

constexpr int64_t kPageSelector = 1;
constexpr double kPullDown = 0.00001;  // an end this close above a whole number is pulled onto it

inline uint32_t Channel(uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xFF; }

// One enlarging line: n samples at src[i * stride] to m outputs at
// dst[j * stride]. The last sample is its own partner.
void EnlargeLine(const uint32_t* src, int64_t n, uint32_t* dst, int64_t m, int64_t stride,
                 double ratio) {
  const double reciprocal = 1.0 / ratio;
  double p = 0.0;
  double t = 0.0;
  int64_t i = 0;
  for (int64_t j = 0; j < m; ++j) {
    const float f = static_cast<float>((p - t) * reciprocal);
    const int64_t partner = i + 1 < n ? i + 1 : i;
    const uint32_t a = src[i * stride];
    const uint32_t b = src[partner * stride];
    const double fw = static_cast<double>(f);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      const double v = Channel(a, k) * (1.0 - fw) + Channel(b, k) * fw;
      out |= ChannelByte(static_cast<float>(v)) << (8 * k);
    }
    dst[j * stride] = out;
    p += 1.0;
    if (p >= t + ratio) {
      if (i + 1 < n) ++i;
      t += ratio;
    }
  }
}

struct Accumulators {
  float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  void Add(float w, uint32_t pixel) {
    for (int k = 0; k < 4; ++k) c[k] = c[k] + w * static_cast<float>(Channel(pixel, k));
  }
  uint32_t Pixel() const {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= ChannelByte(c[k]) << (8 * k);
    return out;
  }
};

// One reducing line: n samples at src[i * stride] to m outputs. A sample
// is read only while its index lies inside the line.
void ReduceLine(const uint32_t* src, int64_t n, uint32_t* dst, int64_t m, int64_t stride,
                float step) {
  const float whole = 1.0f / step;
  const double step_d = static_cast<double>(step);
  double e = 0.0;
  int64_t cursor = 0;
  for (int64_t j = 0; j < m; ++j) {
    Accumulators acc;
    double a = e;
    e = e + step_d;
    if (e - std::floor(e) < kPullDown) e = std::floor(e);
    for (;;) {
      const double frac = a - std::floor(a);
      if (frac > 0.0) {
        const double r = 1.0 - frac;
        const float w = static_cast<float>(r / step_d);
        if (cursor >= 1 && cursor - 1 < n) acc.Add(w, src[(cursor - 1) * stride]);
        a = a + r;
      } else {
        if (e <= a + 1.0) break;
        if (cursor < n) acc.Add(whole, src[cursor * stride]);
        ++cursor;
        a = a + 1.0;
      }
    }
    const float w = static_cast<float>((e - a) / step_d);
    if (cursor < n) acc.Add(w, src[cursor * stride]);
    ++cursor;
    dst[j * stride] = acc.Pixel();
  }
}

// The step of a reducing pass: the source size in single precision divided
// in double by the target, rounded to single.
float ReduceStep(int64_t source, int64_t target) {
  return static_cast<float>(static_cast<double>(static_cast<float>(source)) /
                            static_cast<double>(target));
}

// Bytes of a rows x columns block, or -1 when they cannot be counted.
int64_t BlockBytes(int64_t rows, int64_t columns) {
  if (rows < 0 || columns < 0) return -1;
  if (columns != 0 && rows > INT64_MAX / 4 / columns) return -1;
  return rows * columns * 4;
}

uint32_t* NewBlock(int64_t bytes, int64_t selector) {
  if (selector == kPageSelector) {
    const int64_t units = (bytes + static_cast<int64_t>(kImgUnitBytes) - 1) /
                          static_cast<int64_t>(kImgUnitBytes);
    return static_cast<uint32_t*>(PgMemoryAlloc(units));
  }
  return static_cast<uint32_t*>(AllocSFill(bytes, 0));
}

void FreeBlock(uint32_t* block, int64_t selector) {
  if (block == nullptr) return;
  if (selector == kPageSelector) {
    (void)PgMemoryFree(block);
  } else {
    (void)FreeS(block);
  }
}

bool SizesUsable(const uint32_t* pixels, int64_t w, int64_t h, int64_t tw, int64_t th) {
  if (pixels == nullptr || w < 1 || h < 1 || tw < 1 || th < 1) return false;
  return BlockBytes(h, w) >= 0 && BlockBytes(h, tw) >= 0 && BlockBytes(th, tw) >= 0;
}

using Pass = void (*)(const uint32_t*, int64_t, int64_t, uint32_t*, int64_t);

// The kernel's steps with its two passes.
uint32_t* RunKernel(const uint32_t* pixels, int64_t w, int64_t h, int64_t tw, int64_t th,
                    int64_t selector, Pass horizontal, Pass vertical) {
  const uint32_t* across = pixels;
  uint32_t* made = nullptr;
  if (w != tw) {
    made = NewBlock(BlockBytes(h, tw), selector);
    horizontal(pixels, w, h, made, tw);
    across = made;
  }
  if (h == th) return const_cast<uint32_t*>(across);
  uint32_t* result = NewBlock(BlockBytes(th, tw), selector);
  vertical(across, tw, h, result, th);
  FreeBlock(made, selector);
  return result;
}

uint32_t* Resample(const uint32_t* pixels, int64_t w, int64_t h, int64_t tw, int64_t th,
                   int64_t selector) {
  if (tw == w && th == h) return nullptr;
  if (!SizesUsable(pixels, w, h, tw, th)) return nullptr;
  uint32_t* intermediate = nullptr;
  if (tw < w) {
    intermediate = ReduceImg(pixels, w, h, tw, h, selector);
  } else if (tw > w) {
    intermediate = EnlargeImg(pixels, w, h, tw, h, selector);
  }
  if (th == h) return intermediate;
  const uint32_t* from = intermediate != nullptr ? intermediate : pixels;
  const int64_t from_width = intermediate != nullptr ? tw : w;
  uint32_t* result = th < h ? ReduceImg(from, from_width, h, tw, th, selector)
                            : EnlargeImg(from, from_width, h, tw, th, selector);
  FreeBlock(intermediate, selector);
  return result;
}

}  // namespace

void EnlargeHorizontal(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                       int64_t target_width) {
  const double ratio = static_cast<double>(target_width) / static_cast<double>(width);
  EnlargeLine(src, width * height, dst, target_width * height, 1, ratio);
}

void ReduceHorizontal(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                      int64_t target_width) {
  ReduceLine(src, width * height, dst, target_width * height, 1, ReduceStep(width, target_width));
}

void EnlargeVertical(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                     int64_t target_height) {
  const double ratio = static_cast<double>(target_height) / static_cast<double>(height);
  for (int64_t x = 0; x < width; ++x) EnlargeLine(src + x, height, dst + x, target_height, width, ratio);
}

void ReduceVertical(const uint32_t* src, int64_t width, int64_t height, uint32_t* dst,
                    int64_t target_height) {
  const float step = ReduceStep(height, target_height);
  for (int64_t x = 0; x < width; ++x) ReduceLine(src + x, height, dst + x, target_height, width, step);
}

}  // namespace image_detail

uint32_t* EnlargeImg(const uint32_t* pixels, int64_t width, int64_t height, int64_t target_width,
                     int64_t target_height, int64_t selector) {
  if (!image_detail::SizesUsable(pixels, width, height, target_width, target_height)) return nullptr;
  if (target_width < width || target_height < height) return nullptr;
  return image_detail::RunKernel(pixels, width, height, target_width, target_height, selector,
                                 image_detail::EnlargeHorizontal, image_detail::EnlargeVertical);
}

uint32_t* ReduceImg(const uint32_t* pixels, int64_t width, int64_t height, int64_t target_width,
                    int64_t target_height, int64_t selector) {
  if (!image_detail::SizesUsable(pixels, width, height, target_width, target_height)) return nullptr;
  if (target_width > width || target_height > height) return nullptr;
  return image_detail::RunKernel(pixels, width, height, target_width, target_height, selector,
                                 image_detail::ReduceHorizontal, image_detail::ReduceVertical);
}

uint32_t* EnlargeImgS(const uint32_t* pixels, int64_t width, int64_t height,
                      int64_t target_width, int64_t target_height) {
  return EnlargeImg(pixels, width, height, target_width, target_height, 0);
}

uint32_t* ReduceImgS(const uint32_t* pixels, int64_t width, int64_t height,
                     int64_t target_width, int64_t target_height) {
  return ReduceImg(pixels, width, height, target_width, target_height, 0);
}

uint32_t* ResampleImgPg(const uint32_t* pixels, int64_t width, int64_t height,
                        int64_t target_width, int64_t target_height) {
  return image_detail::Resample(pixels, width, height, target_width, target_height,
                                image_detail::kPageSelector);
}

uint32_t* ResampleImgS(const uint32_t* pixels, int64_t width, int64_t height,
                       int64_t target_width, int64_t target_height) {
  return image_detail::Resample(pixels, width, height, target_width, target_height, 0);
}

}  // namespace zav

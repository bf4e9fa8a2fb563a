// The output stage of the JPEG decoder: once every plane holds its
// samples, each output row is upsampled component by component into a
// line buffer and converted to red, green and blue pixel words.
//
// Upsampling by 2 in either direction uses the triangle filter (3/4 of the
// nearer sample, 1/4 of the farther), with rounding constants that differ
// between the two outputs of a pair so that errors do not all lean one
// way; other factors, and rows too short to filter, replicate. Only one
// upsampled row per component is held, never a full-size copy.
#include <cstring>

#include "image/decoders/jpeg_decoder.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"


// The wide forms are compiled for 256-bit vectors on x86-64 (and taken
// only where the processor has them); elsewhere they are the same loops.
#if defined(__x86_64__)
#define ZAV_JPG_WIDE __attribute__((target("avx2")))
#else
#define ZAV_JPG_WIDE
#endif
namespace zav::image_detail {
namespace {

constexpr int64_t kLineSpare = 3;   // room for src_width x h_factor beyond width

// Fixed-point YCbCr factors with 16 fractional bits.
constexpr int32_t kCrToR = 91881;   // 1.402
constexpr int32_t kCbToG = 22554;   // 0.34414
constexpr int32_t kCrToG = 46802;   // 0.71414
constexpr int32_t kCbToB = 116130;  // 1.772
constexpr int32_t kHalf = 32768;

inline int32_t Clamp8(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

enum class ColourModel { kGrey, kRgb, kYCbCr };

ColourModel ModelOf(const JpgDecoder* d) {
  if (d->comp_count != 3) return ColourModel::kGrey;
  if (d->rgb_ids == 3 || (d->adobe_transform == 0 && d->jfif == 0)) return ColourModel::kRgb;
  return ColourModel::kYCbCr;
}

}  // namespace

namespace {

// The first case that fits: plain copy; vertical triangle; horizontal
// triangle; both; else replication (the vertical direction then comes only
// from which row is near). Sums are 32-bit: at most 16 x 255 + 8.
[[gnu::always_inline]] inline void ResampleBody(uint8_t* __restrict out, const uint8_t* __restrict n,
                                                const uint8_t* __restrict f, int64_t w, int64_t h_factor,
                                                int64_t v_factor, int64_t lower_is_near) {
  if (h_factor == 1 && v_factor == 1) {
    std::memcpy(out, n, static_cast<size_t>(w));
    return;
  }
  if (h_factor == 1 && v_factor == 2) {
    const int32_t bias = lower_is_near == 1 ? 1 : 2;
    for (int64_t i = 0; i < w; ++i) out[i] = static_cast<uint8_t>((3 * n[i] + f[i] + bias) >> 2);
    return;
  }
  if (h_factor == 2 && v_factor == 1 && w > 2) {
    out[0] = n[0];
    out[1] = static_cast<uint8_t>((3 * n[0] + n[1] + 2) >> 2);
    for (int64_t i = 1; i < w - 1; ++i) {
      const int32_t centre = 3 * n[i];
      out[2 * i] = static_cast<uint8_t>((centre + n[i - 1] + 1) >> 2);
      out[2 * i + 1] = static_cast<uint8_t>((centre + n[i + 1] + 2) >> 2);
    }
    out[2 * w - 2] = static_cast<uint8_t>((3 * n[w - 1] + n[w - 2] + 1) >> 2);
    out[2 * w - 1] = n[w - 1];
    return;
  }
  if (h_factor == 2 && v_factor == 2 && w > 2) {
    // c(i): the column sum 3 near + far.
    const int32_t c0 = 3 * n[0] + f[0];
    out[0] = static_cast<uint8_t>((4 * c0 + 8) >> 4);
    out[1] = static_cast<uint8_t>((3 * c0 + 3 * n[1] + f[1] + 7) >> 4);
    for (int64_t i = 1; i < w - 1; ++i) {
      const int32_t centre = 3 * (3 * n[i] + f[i]);
      out[2 * i] = static_cast<uint8_t>((centre + 3 * n[i - 1] + f[i - 1] + 8) >> 4);
      out[2 * i + 1] = static_cast<uint8_t>((centre + 3 * n[i + 1] + f[i + 1] + 7) >> 4);
    }
    const int32_t last = 3 * n[w - 1] + f[w - 1];
    out[2 * w - 2] = static_cast<uint8_t>((3 * last + 3 * n[w - 2] + f[w - 2] + 8) >> 4);
    out[2 * w - 1] = static_cast<uint8_t>((4 * last + 7) >> 4);
    return;
  }
  for (int64_t i = 0; i < w; ++i) {
    for (int64_t t = 0; t < h_factor; ++t) out[i * h_factor + t] = n[i];
  }
}

void ResamplePortable(uint8_t* out, const uint8_t* n, const uint8_t* f, int64_t w, int64_t h_factor,
                      int64_t v_factor, int64_t lower_is_near) {
  ResampleBody(out, n, f, w, h_factor, v_factor, lower_is_near);
}

ZAV_JPG_WIDE void ResampleWide(uint8_t* out, const uint8_t* n, const uint8_t* f, int64_t w,
                                                  int64_t h_factor, int64_t v_factor, int64_t lower_is_near) {
  ResampleBody(out, n, f, w, h_factor, v_factor, lower_is_near);
}

// One row of pixel words from the upsampled rows of the components. The
// YCbCr products fit 32-bit lanes (|116130 x 128| < 2^24).
[[gnu::always_inline]] inline void ConvertBody(ColourModel model, const uint8_t* __restrict l0,
                                               const uint8_t* __restrict l1, const uint8_t* __restrict l2,
                                               uint32_t* __restrict row, int64_t width) {
  switch (model) {
    case ColourModel::kGrey:
      for (int64_t x = 0; x < width; ++x) row[x] = static_cast<uint32_t>(l0[x]) * 0x010101u;
      break;
    case ColourModel::kRgb:
      for (int64_t x = 0; x < width; ++x) {
        row[x] = (static_cast<uint32_t>(l0[x]) << 16) | (static_cast<uint32_t>(l1[x]) << 8) | l2[x];
      }
      break;
    case ColourModel::kYCbCr:
      for (int64_t x = 0; x < width; ++x) {
        const int32_t luma = l0[x];
        const int32_t cb = static_cast<int32_t>(l1[x]) - 128;
        const int32_t cr = static_cast<int32_t>(l2[x]) - 128;
        const int32_t r = Clamp8(luma + ((kCrToR * cr + kHalf) >> 16));
        const int32_t g = Clamp8(luma + ((kHalf - kCbToG * cb - kCrToG * cr) >> 16));
        const int32_t b = Clamp8(luma + ((kCbToB * cb + kHalf) >> 16));
        row[x] = static_cast<uint32_t>((r << 16) | (g << 8) | b);
      }
      break;
  }
}

void ConvertPortable(ColourModel model, const uint8_t* l0, const uint8_t* l1, const uint8_t* l2, uint32_t* row,
                     int64_t width) {
  ConvertBody(model, l0, l1, l2, row, width);
}

ZAV_JPG_WIDE void ConvertWide(ColourModel model, const uint8_t* l0, const uint8_t* l1,
                                                 const uint8_t* l2, uint32_t* row, int64_t width) {
  ConvertBody(model, l0, l1, l2, row, width);
}

}  // namespace

void JpgResampleRow(JpgDecoder* d, int64_t k, int64_t near, int64_t far, int64_t src_width,
                    int64_t h_factor, int64_t v_factor, int64_t lower_is_near) {
  uint8_t* out = d->lines + k * d->line_stride;
  const uint8_t* n = d->planes + near;
  const uint8_t* f = d->planes + far;
  if (JpgWideVectors()) {
    ResampleWide(out, n, f, src_width, h_factor, v_factor, lower_is_near);
  } else {
    ResamplePortable(out, n, f, src_width, h_factor, v_factor, lower_is_near);
  }
}

// Steps: 1 the colour model; 2 the line buffer; 3 the pixel block (the
// last point that can fail, so a failed decode never holds one); 4 the
// upsampling state; 5 each row: every component's upsampled row (at the
// bottom edge the last source row serves again), then the pixel words.
int64_t JpgAssembleImage(JpgDecoder* d) {
  const ColourModel model = ModelOf(d);
  d->line_stride = d->width + kLineSpare;
  d->lines = static_cast<uint8_t*>(platform_malloc(static_cast<uint64_t>(d->comp_count * d->line_stride)));
  if (d->lines == nullptr) {
    JpgFail(d, "outofmem");
    return 0;
  }
  d->pixels = static_cast<uint32_t*>(
      PgMemoryAlloc(static_cast<int64_t>(ImgPageCount(static_cast<uint64_t>(d->width * d->height * 4)))));
  if (d->pixels == nullptr) {
    JpgFail(d, "outofmem");
    return 0;
  }

  for (int64_t k = 0; k < d->comp_count; ++k) {
    const JpgComponent* c = &d->comps[k];
    int64_t* rs = d->work + kJpgWorkResample + k * kJpgRsEntries;
    rs[kJpgRsHFactor] = d->h_max / c->h;
    rs[kJpgRsVFactor] = d->v_max / c->v;
    rs[kJpgRsVPhase] = rs[kJpgRsVFactor] >> 1;
    rs[kJpgRsSrcWidth] = (d->width + rs[kJpgRsHFactor] - 1) / rs[kJpgRsHFactor];
    rs[kJpgRsSrcRows] = 0;
    rs[kJpgRsUpperRow] = c->plane_off;
    rs[kJpgRsLowerRow] = c->plane_off;
  }

  const int64_t stride = d->line_stride;
  const bool wide = JpgWideVectors();
  // The converted rows: a component at full size is read in its plane
  // (its upsampled row would be a plain copy), the others in lines.
  const uint8_t* rows[kJpgMaxComponents] = {d->lines, d->lines + stride, d->lines + 2 * stride, nullptr};
  for (int64_t y = 0; y < d->height; ++y) {
    for (int64_t k = 0; k < d->comp_count; ++k) {
      int64_t* rs = d->work + kJpgWorkResample + k * kJpgRsEntries;
      const int64_t v_factor = rs[kJpgRsVFactor];
      const int64_t lower_is_near = rs[kJpgRsVPhase] >= (v_factor >> 1) ? 1 : 0;
      const int64_t near = lower_is_near == 1 ? rs[kJpgRsLowerRow] : rs[kJpgRsUpperRow];
      const int64_t far = lower_is_near == 1 ? rs[kJpgRsUpperRow] : rs[kJpgRsLowerRow];
      if (rs[kJpgRsHFactor] == 1 && v_factor == 1) {
        rows[k] = d->planes + near;
      } else {
        JpgResampleRow(d, k, near, far, rs[kJpgRsSrcWidth], rs[kJpgRsHFactor], v_factor, lower_is_near);
      }
      rs[kJpgRsVPhase] += 1;
      if (rs[kJpgRsVPhase] >= v_factor) {
        rs[kJpgRsVPhase] = 0;
        rs[kJpgRsUpperRow] = rs[kJpgRsLowerRow];
        rs[kJpgRsSrcRows] += 1;
        if (rs[kJpgRsSrcRows] < d->comps[k].comp_h) rs[kJpgRsLowerRow] += d->comps[k].plane_w;
      }
    }

    uint32_t* row = d->pixels + y * d->width;
    if (wide) {
      ConvertWide(model, rows[0], rows[1], rows[2], row, d->width);
    } else {
      ConvertPortable(model, rows[0], rows[1], rows[2], row, d->width);
    }
  }
  return 1;
}

}  // namespace zav::image_detail

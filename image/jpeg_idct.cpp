// Dequantisation and the inverse DCT of the JPEG decoder: 8 x 8 blocks of
// coefficients become 8-bit samples of the component planes.
//
// The transform is separable and in fixed point: a column pass and a row
// pass of one eight-point kernel with 12 fractional bits, each combining
// the kernel's even and odd halves in the same pairs. The column pass keeps
// 2 more bits than it was given (>> 10 of 24 bits), the row pass drops
// them with the rounding half and the level shift of 128 in one bias
// (>> 17). All arithmetic is 64-bit, so nothing overflows on any input.
#include "image/detail/jpeg_decoder.h"

namespace zav::image_detail {
namespace {

constexpr int64_t kColumnBias = 512;          // rounding of the column pass
constexpr int64_t kColumnShift = 10;
constexpr int64_t kRowBias = 0x1010000;       // 2^16 rounding + 128 << 17 level shift
constexpr int64_t kRowShift = 17;
constexpr int64_t kDcOnlyScale = 4;           // a column of only its DC: the column pass's gain

// The kernel on s0..s7 into its even and odd halves; multipliers are the
// factors times 4096, plus 0.5, truncated toward zero.
inline void Idct1DCore(const int64_t* s, int64_t* even, int64_t* odd) {
  const int64_t p1 = (s[2] + s[6]) * 2217;     // 0.5411961
  const int64_t a2 = p1 + s[6] * -7567;        // -1.847759065
  const int64_t a3 = p1 + s[2] * 3135;         // 0.765366865
  const int64_t a0 = (s[0] + s[4]) * 4096;
  const int64_t a1 = (s[0] - s[4]) * 4096;
  even[0] = a0 + a3;
  even[3] = a0 - a3;
  even[1] = a1 + a2;
  even[2] = a1 - a2;

  int64_t b0 = s[7];
  int64_t b1 = s[5];
  int64_t b2 = s[3];
  int64_t b3 = s[1];
  int64_t q3 = b0 + b2;
  int64_t q4 = b1 + b3;
  int64_t q1 = b0 + b3;
  int64_t q2 = b1 + b2;
  const int64_t q5 = (q3 + q4) * 4816;         // 1.175875602
  b0 *= 1223;                                  // 0.298631336
  b1 *= 8410;                                  // 2.053119869
  b2 *= 12586;                                 // 3.072711026
  b3 *= 6149;                                  // 1.501321110
  q1 = q5 + q1 * -3685;                        // -0.899976223
  q2 = q5 + q2 * -10497;                       // -2.562915447
  q3 *= -8034;                                 // -1.961570560
  q4 *= -1597;                                 // -0.390180644
  odd[3] = b3 + q1 + q4;
  odd[2] = b2 + q2 + q3;
  odd[1] = b1 + q2 + q4;
  odd[0] = b0 + q1 + q3;
}

// The eight outputs of one pass from the halves, bias added to the even
// half, each shifted down.
inline void Combine(const int64_t* even, const int64_t* odd, int64_t bias, int64_t shift,
                    int64_t* out) {
  const int64_t e0 = even[0] + bias;
  const int64_t e1 = even[1] + bias;
  const int64_t e2 = even[2] + bias;
  const int64_t e3 = even[3] + bias;
  out[0] = JpgShiftDown(e0 + odd[3], shift);
  out[7] = JpgShiftDown(e0 - odd[3], shift);
  out[1] = JpgShiftDown(e1 + odd[2], shift);
  out[6] = JpgShiftDown(e1 - odd[2], shift);
  out[2] = JpgShiftDown(e2 + odd[1], shift);
  out[5] = JpgShiftDown(e2 - odd[1], shift);
  out[3] = JpgShiftDown(e3 + odd[0], shift);
  out[4] = JpgShiftDown(e3 - odd[0], shift);
}

}  // namespace

void JpgIdct1D(JpgDecoder* d) { Idct1DCore(d->work + kJpgWorkIdctIn, d->idct_even, d->idct_odd); }

// Steps: 1 the range check (nothing written outside planes); 2 columns,
// a column whose rows 1 to 7 are zero taking its DC times 4 without the
// kernel; 3 rows, clamped to bytes.
void JpgIdctBlock(JpgDecoder* d, int64_t offset, int64_t stride) {
  if (offset < 0 || offset + 7 * stride + 8 > d->planes_size) {
    JpgFail(d, "block out of range");
    return;
  }
  const int64_t* __restrict in = d->block;
  int64_t* __restrict tmp = d->idct_tmp;
  int64_t s[8];
  int64_t even[4];
  int64_t odd[4];
  int64_t out[8];
  for (int64_t c = 0; c < 8; ++c) {
    if ((in[8 + c] | in[16 + c] | in[24 + c] | in[32 + c] | in[40 + c] | in[48 + c] | in[56 + c]) == 0) {
      const int64_t dc = in[c] * kDcOnlyScale;
      for (int64_t r = 0; r < 8; ++r) tmp[8 * r + c] = dc;
      continue;
    }
    for (int64_t r = 0; r < 8; ++r) s[r] = in[8 * r + c];
    Idct1DCore(s, even, odd);
    Combine(even, odd, kColumnBias, kColumnShift, out);
    for (int64_t r = 0; r < 8; ++r) tmp[8 * r + c] = out[r];
  }
  uint8_t* __restrict plane = d->planes;
  for (int64_t r = 0; r < 8; ++r) {
    Idct1DCore(tmp + 8 * r, even, odd);
    Combine(even, odd, kRowBias, kRowShift, out);
    uint8_t* row = plane + offset + r * stride;
    for (int64_t k = 0; k < 8; ++k) row[k] = static_cast<uint8_t>(JpgClamp8(out[k]));
  }
}

void JpgLoadBlock(JpgDecoder* d, int64_t o) {
  const int32_t* source = d->coeffs + o;
  for (int64_t i = 0; i < 64; ++i) d->block[i] = source[i];
}

void JpgStoreBlock(JpgDecoder* d, int64_t o) {
  int32_t* target = d->coeffs + o;
  for (int64_t i = 0; i < 64; ++i) target[i] = static_cast<int32_t>(JpgWrap32(d->block[i]));
}

// Only the blocks that hold image samples are finished; the blocks that
// merely complete the last MCU row and column keep their zero bytes.
void JpgFinishProgressive(JpgDecoder* d) {
  if (d->progressive == 0) return;
  for (int64_t n = 0; n < d->comp_count; ++n) {
    const JpgComponent* c = &d->comps[n];
    const int64_t t = c->tq;
    if (d->work[kJpgWorkDqtDefined + t] == 0) {
      JpgFail(d, "missing DQT");
      return;
    }
    const int64_t* q = JpgQTable(d, t);
    const int64_t bw = (c->comp_w + 7) >> 3;
    const int64_t bh = (c->comp_h + 7) >> 3;
    for (int64_t by = 0; by < bh; ++by) {
      for (int64_t bx = 0; bx < bw; ++bx) {
        JpgLoadBlock(d, c->coeff_off + 64 * (bx + by * c->blocks_w));
        for (int64_t k = 0; k < 64; ++k) d->block[k] = JpgWrap16(d->block[k] * q[k]);
        JpgIdctBlock(d, c->plane_off + c->plane_w * 8 * by + 8 * bx, c->plane_w);
        if (d->failed != 0) return;
      }
    }
  }
}

}  // namespace zav::image_detail

// Dequantisation and the inverse DCT of the JPEG decoder: 8 x 8 blocks of
// coefficients become 8-bit samples of the component planes.
//
// The transform is separable and in fixed point: a column pass and a row
// pass of one eight-point kernel with 12 fractional bits, each combining
// the kernel's even and odd halves in the same pairs. The column pass keeps
// 2 more bits than it was given (>> 10 of 24 bits), the row pass drops
// them with the rounding half and the level shift of 128 in one bias
// (>> 17). All arithmetic is 64-bit, so nothing overflows on any input.
//
// Where the processor has 256-bit integer vectors, a block whose values
// keep every sum of the kernel within 32 bits runs all eight columns, then
// all eight rows, at once in 32-bit lanes: it gives the same samples, as
// the tests check. The bounds: inputs within the signed 16-bit range keep
// every column output below 30610 x 32768 + 512 < 2^31; column outputs of
// at most kWideRowBound in size do the same for the rows.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstring>

#include "image/decoders/jpeg_decoder.h"
#include "platform/cpu.h"

namespace zav::image_detail {
namespace {

constexpr int64_t kColumnBias = 512;          // rounding of the column pass
constexpr int64_t kColumnShift = 10;
constexpr int64_t kRowBias = 0x1010000;       // 2^16 rounding + 128 << 17 level shift
constexpr int64_t kRowShift = 17;
constexpr int64_t kDcOnlyScale = 4;           // a column of only its DC: the column pass's gain
constexpr int64_t kWideRowBound = 69606;      // (2^31 - 1 - kRowBias) / 30610, the kernel's largest gain

std::atomic<bool> g_wide_wanted{true};

bool WideVectorsAvailable() {
#if defined(__x86_64__)
  static const bool available = PLATFORM_CPU_HAS(kAvx2);
#else
  constexpr bool available = false;  // the portable block everywhere else
#endif
  return available;
}

// The kernel on s0..s7 into its even and odd halves; multipliers are the
// factors times 4096, plus 0.5, truncated toward zero.
// T is a 64-bit integer, or a vector of wrapping 32-bit lanes.
template <typename T>
inline void Idct1DCore(const T* s, T* even, T* odd) {
  const T p1 = (s[2] + s[6]) * 2217;           // 0.5411961
  const T a2 = p1 + s[6] * -7567;              // -1.847759065
  const T a3 = p1 + s[2] * 3135;               // 0.765366865
  const T a0 = (s[0] + s[4]) * 4096;
  const T a1 = (s[0] - s[4]) * 4096;
  even[0] = a0 + a3;
  even[3] = a0 - a3;
  even[1] = a1 + a2;
  even[2] = a1 - a2;

  T b0 = s[7];
  T b1 = s[5];
  T b2 = s[3];
  T b3 = s[1];
  T q3 = b0 + b2;
  T q4 = b1 + b3;
  T q1 = b0 + b3;
  T q2 = b1 + b2;
  const T q5 = (q3 + q4) * 4816;               // 1.175875602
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

#if defined(__x86_64__)
using WideU = uint32_t __attribute__((vector_size(32)));
using WideS = int32_t __attribute__((vector_size(32)));
using WideQ = int64_t __attribute__((vector_size(64)));

// Both halves of the kernel combined for eight lanes: bias added to the
// even half, each output shifted down arithmetically.
__attribute__((target("avx2"))) inline void CombineWide(const WideU* even, const WideU* odd, uint32_t bias,
                                                        int shift, WideS* out) {
  const WideU e0 = even[0] + bias;
  const WideU e1 = even[1] + bias;
  const WideU e2 = even[2] + bias;
  const WideU e3 = even[3] + bias;
  out[0] = reinterpret_cast<WideS>(e0 + odd[3]) >> shift;
  out[7] = reinterpret_cast<WideS>(e0 - odd[3]) >> shift;
  out[1] = reinterpret_cast<WideS>(e1 + odd[2]) >> shift;
  out[6] = reinterpret_cast<WideS>(e1 - odd[2]) >> shift;
  out[2] = reinterpret_cast<WideS>(e2 + odd[1]) >> shift;
  out[5] = reinterpret_cast<WideS>(e2 - odd[1]) >> shift;
  out[3] = reinterpret_cast<WideS>(e3 + odd[0]) >> shift;
  out[4] = reinterpret_cast<WideS>(e3 - odd[0]) >> shift;
}

// Rows r0..r7 of eight lanes become columns: lane j of out[i] is lane i of
// in[j]. Pairs of lanes, then pairs of pairs, then the two 128-bit halves.
__attribute__((target("avx2"))) inline void TransposeWide(const WideS* in, WideS* out) {
  WideS t[8];
  WideS u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shuffle(in[i], in[i + 1], WideS{0, 8, 1, 9, 4, 12, 5, 13});
    t[i + 1] = __builtin_shuffle(in[i], in[i + 1], WideS{2, 10, 3, 11, 6, 14, 7, 15});
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shuffle(t[i], t[i + 2], WideS{0, 1, 8, 9, 4, 5, 12, 13});
    u[i + 1] = __builtin_shuffle(t[i], t[i + 2], WideS{2, 3, 10, 11, 6, 7, 14, 15});
    u[i + 2] = __builtin_shuffle(t[i + 1], t[i + 3], WideS{0, 1, 8, 9, 4, 5, 12, 13});
    u[i + 3] = __builtin_shuffle(t[i + 1], t[i + 3], WideS{2, 3, 10, 11, 6, 7, 14, 15});
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = __builtin_shuffle(u[i], u[i + 4], WideS{0, 1, 2, 3, 8, 9, 10, 11});
    out[i + 4] = __builtin_shuffle(u[i], u[i + 4], WideS{4, 5, 6, 7, 12, 13, 14, 15});
  }
}

// Whether any lane of a mask is set.
__attribute__((target("avx2"))) inline bool AnyLane(WideS mask) {
  using Quads = uint64_t __attribute__((vector_size(32)));
  const Quads q = reinterpret_cast<Quads>(mask);
  return (q[0] | q[1] | q[2] | q[3]) != 0;
}

// The whole block in 32-bit lanes, its inputs within the signed 16-bit
// range: false, with nothing written, when a column output exceeds the
// bound that keeps the row pass exact.
__attribute__((target("avx2"))) bool IdctBlockWide(const int64_t* in, uint8_t* plane, int64_t stride) {
  WideU s[8];
  for (int r = 0; r < 8; ++r) {
    WideQ v;
    std::memcpy(&v, in + 8 * r, sizeof v);
    s[r] = __builtin_convertvector(v, WideU);
  }
  WideU even[4];
  WideU odd[4];
  WideS columns[8];
  Idct1DCore(s, even, odd);
  CombineWide(even, odd, kColumnBias, kColumnShift, columns);

  WideS too_large = {};
  for (int r = 0; r < 8; ++r) too_large |= (columns[r] < -kWideRowBound) | (columns[r] > kWideRowBound);
  if (AnyLane(too_large)) return false;
  WideS rows_in[8];
  TransposeWide(columns, rows_in);
  for (int k = 0; k < 8; ++k) s[k] = reinterpret_cast<WideU>(rows_in[k]);
  WideS out[8];
  Idct1DCore(s, even, odd);
  CombineWide(even, odd, kRowBias, kRowShift, out);
  WideS samples[8];
  TransposeWide(out, samples);
  // Saturating packs clamp to 0..255 as they narrow: 32 to 16 bits for two
  // rows, 16 to 8 for four, each within 128-bit halves, so one lane
  // permutation puts every row's 8 bytes together.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int r = 0; r < 8; r += 4) {
    const __m256i rows01 = _mm256_packs_epi32(reinterpret_cast<__m256i>(samples[r]),
                                              reinterpret_cast<__m256i>(samples[r + 1]));
    const __m256i rows23 = _mm256_packs_epi32(reinterpret_cast<__m256i>(samples[r + 2]),
                                              reinterpret_cast<__m256i>(samples[r + 3]));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(rows01, rows23), order);
    alignas(32) uint64_t four[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(four), bytes);
    for (int i = 0; i < 4; ++i) std::memcpy(plane + (r + i) * stride, &four[i], 8);
  }
  return true;
}
#else
bool IdctBlockWide(const int64_t*, uint8_t*, int64_t) { return false; }
#endif

// The block with 64-bit values, any inputs.
void IdctBlockPortable(JpgDecoder* d, const int64_t* __restrict in, uint8_t* __restrict plane,
                       int64_t stride) {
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
  for (int64_t r = 0; r < 8; ++r) {
    const int64_t* row_in = tmp + 8 * r;
    uint8_t* row = plane + r * stride;
    if ((row_in[1] | row_in[2] | row_in[3] | row_in[4] | row_in[5] | row_in[6] | row_in[7]) == 0) {
      const uint8_t sample = static_cast<uint8_t>(JpgClamp8(JpgShiftDown(row_in[0] * 4096 + kRowBias, kRowShift)));
      for (int64_t k = 0; k < 8; ++k) row[k] = sample;
      continue;
    }
    Idct1DCore(row_in, even, odd);
    Combine(even, odd, kRowBias, kRowShift, out);
    for (int64_t k = 0; k < 8; ++k) row[k] = static_cast<uint8_t>(JpgClamp8(out[k]));
  }
}

}  // namespace

void JpgIdct1D(JpgDecoder* d) { Idct1DCore(d->work + kJpgWorkIdctIn, d->idct_even, d->idct_odd); }

// Steps: 1 the range check (nothing written outside planes); 2 columns,
// a column whose rows 1 to 7 are zero taking its DC times 4 without the
// kernel; 3 rows, clamped to bytes. Shortcuts give the kernel's own results
// without running it: a block of only its DC is 64 equal samples
// clamp(128 + floor((dc + 4) / 8)), and a row of only its first entry s is
// 8 equal samples (4096 s + bias) >> 17.
namespace {

// Whether any AC value of the block is non-zero, 4 values at a time.
bool AnyAc(const int64_t* in) {
  using Quad = int64_t __attribute__((vector_size(32), aligned(8)));
  const Quad* q = reinterpret_cast<const Quad*>(in);
  Quad any = q[0] & Quad{0, -1, -1, -1};
  for (int i = 1; i < 16; ++i) any |= q[i];
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// Steps 2 and 3 for a block inside planes; in_range: every value within
// the signed 16-bit range.
void IdctInPlanes(JpgDecoder* d, uint8_t* plane, int64_t stride, bool any_ac, bool in_range) {
  const int64_t* in = d->block;
  if (!any_ac) {
    const uint8_t sample = static_cast<uint8_t>(JpgClamp8(128 + JpgShiftDown(in[0] + 4, 3)));
    for (int64_t r = 0; r < 8; ++r) std::memset(plane + r * stride, sample, 8);
    return;
  }
  if (in_range && JpgWideVectors() && IdctBlockWide(in, plane, stride)) return;
  IdctBlockPortable(d, in, plane, stride);
}

bool InPlanes(JpgDecoder* d, int64_t offset, int64_t stride) {
  if (offset < 0 || offset + 7 * stride + 8 > d->planes_size) {
    JpgFail(d, "block out of range");
    return false;
  }
  return true;
}

}  // namespace

void JpgIdctBlock(JpgDecoder* d, int64_t offset, int64_t stride) {
  if (!InPlanes(d, offset, stride)) return;
  const int64_t* in = d->block;
  // ac: any AC value; outside: any value beyond the signed 16-bit range.
  uint64_t ac = 0;
  uint64_t outside = static_cast<uint64_t>(in[0] + 32768);
  for (int64_t i = 1; i < 64; ++i) {
    ac |= static_cast<uint64_t>(in[i]);
    outside |= static_cast<uint64_t>(in[i] + 32768);
  }
  IdctInPlanes(d, d->planes + offset, stride, ac != 0, (outside >> 16) == 0);
}

void JpgIdctBlockInRange(JpgDecoder* d, int64_t offset, int64_t stride, bool may_have_ac) {
  if (!InPlanes(d, offset, stride)) return;
  IdctInPlanes(d, d->planes + offset, stride, may_have_ac, true);
}

bool JpgWideVectors() { return g_wide_wanted.load(std::memory_order_relaxed) && WideVectorsAvailable(); }

bool JpgUseWideVectors(bool wanted) {
  g_wide_wanted.store(wanted, std::memory_order_relaxed);
  return WideVectorsAvailable();
}

void JpgLoadBlock(JpgDecoder* d, int64_t o) {
  const int32_t* source = d->coeffs + o;
  for (int64_t i = 0; i < 64; ++i) d->block[i] = source[i];
}

void JpgStoreBlock(JpgDecoder* d, int64_t o) {
  int32_t* target = d->coeffs + o;
  for (int64_t i = 0; i < 64; ++i) target[i] = static_cast<int32_t>(d->block[i]);  // the low 32 bits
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
        for (int64_t k = 0; k < 64; ++k) d->block[k] = JpgWrap16(d->block[k] * q[k]);  // within 16 bits
        JpgIdctBlockInRange(d, c->plane_off + c->plane_w * 8 * by + 8 * bx, c->plane_w, AnyAc(d->block));
        if (d->failed != 0) return;
      }
    }
  }
}

}  // namespace zav::image_detail

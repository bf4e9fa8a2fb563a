// Entropy-coded data of one JPEG scan: the walk over its MCUs (or, in a
// scan of one component, over the blocks that hold image samples), restart
// intervals, and the block decoders.
//
// Baseline blocks are decoded, dequantised and transformed into their
// plane at once. Progressive scans refine the whole image's coefficient
// store block by block (DC first and refinement, AC first and refinement,
// the successive approximation of T.81 Annex G); the store holds quantised
// values at their true scale and is transformed after the last scan.
//
// AC coefficients decode through the packed 9-bit lookup where code and
// magnitude fit; runs may carry the position past 63, where the guards of
// the zigzag table land them on coefficient 63, so the loops need no range
// checks. Damaged or missing data reads as zero bits and decodes to what
// they spell, or to one of the failures; nothing is read or written
// outside the stream, the planes and the store.
#include "image/detail/jpeg_bits.h"
#include "image/detail/jpeg_decoder.h"

namespace zav::image_detail {
namespace {

constexpr int64_t kZeroRun16 = 0xF0;  // ZRL: sixteen zero coefficients
constexpr int64_t kRestartFill = 24;  // fill before a restart check below this many bits

// Block (bx, by) of component c, by the frame's kind; interleaved says
// whether the scan has several components (whose progressive blocks are
// always DC).
int64_t DecodeBlockAt(JpgDecoder* d, int64_t c, int64_t bx, int64_t by, bool interleaved) {
  const JpgComponent* comp = &d->comps[c];
  if (d->progressive == 1) {
    const int64_t o = comp->coeff_off + 64 * (bx + by * comp->blocks_w);
    if (o < 0 || o + 64 > d->coeff_count) {
      JpgFail(d, "block out of range");
      return 0;
    }
    if (interleaved || d->scan_ss == 0) {
      // A DC scan reads and writes entry 0 alone.
      d->block[0] = d->coeffs[o];
      if (JpgDecodeDcProg(d, c) != 1) return 0;
      d->coeffs[o] = static_cast<int32_t>(d->block[0]);
      return 1;
    }
    if (d->scan_ah == 0 && d->eobrun > 0) {
      d->eobrun -= 1;  // a block inside an end-of-band run of a first scan stays as it is
      return 1;
    }
    JpgLoadBlock(d, o);
    if (JpgDecodeAcProg(d, c) != 1) return 0;
    JpgStoreBlock(d, o);
    return 1;
  }
  if (JpgDecodeBlock(d, c) != 1) return 0;
  JpgIdctBlock(d, comp->plane_off + comp->plane_w * (by * 8) + bx * 8, comp->plane_w);
  return d->failed != 0 ? 0 : 1;
}

// Zeroes the 64 coefficients with wide stores.
void ClearBlock(int64_t* block) {
  using Pair = int64_t __attribute__((vector_size(16), aligned(8)));
  Pair* p = reinterpret_cast<Pair*>(block);
  const Pair zero = {0, 0};
#pragma GCC unroll 32
  for (int64_t i = 0; i < 32; ++i) p[i] = zero;
}

// The DC value of category t times q (shared by the block decoders), with
// the bits from r.
template <typename R>
[[gnu::always_inline]] inline int64_t DecodeDcWith(JpgDecoder* d, R* r, int64_t c, int64_t t, int64_t q) {
  const int64_t diff = t != 0 ? JpgReceiveExtendOf(r, t) : 0;
  JpgComponent* comp = &d->comps[c];
  const int64_t dc = comp->dc_predictor + diff;
  if (dc > 2147483647 || dc < -2147483648LL) {
    JpgFail(d, "bad delta");
    return 0;
  }
  comp->dc_predictor = dc;
  const int64_t p = dc * q;
  if (p > 32767 || p < -32768) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  d->block[0] = p;
  return 1;
}

// The outcome of one look into the packed AC lookup.
enum class Packed { kStored, kNotPacked, kFailed };

// Fills the bit buffer when it runs low and looks the next 9 bits up: a
// packed entry carries its run, its length and its value, which is stored
// (times the multiplier of its position, wrapped to 16 bits) at the
// position after the run; k moves past it.
template <typename Multiplier>
inline Packed PackedCoefficient(JpgDecoder* d, JpgBitState* r, const int64_t* packed, const int64_t* zigzag,
                                int64_t* block, int64_t* k, Multiplier multiplier) {
  if (r->bit_count < 16) JpgFillBitsOf(r);
  const int64_t e = packed[JpgPeekBits(r, kJpgLookupBits)];
  if (e == 0) return Packed::kNotPacked;
  *k += (e >> 4) & 15;
  const int64_t n = e & 15;
  if (n > r->bit_count) {
    JpgFail(d, "bad huffman code");
    return Packed::kFailed;
  }
  JpgConsumeBits(r, n);
  const int64_t z = zigzag[(*k)++];
  block[z] = JpgWrap16(JpgShiftDown(e, 8) * multiplier(z));
  return Packed::kStored;
}

// A baseline block with the bit reader in r: the DC, then the AC run
// through the packed lookup where it resolves, else symbol by symbol.
[[gnu::always_inline]] inline int64_t BaselineBlock(JpgDecoder* d, JpgBitState* r, int64_t c) {
  const JpgComponent* comp = &d->comps[c];
  if (r->bit_count < 16) JpgFillBitsOf(r);
  const int64_t t = JpgHuffDecodeOf(r, JpgHuffTable(d, comp->td));
  if (t < 0 || t > 15) {
    JpgFail(d, "bad huffman code");
    return 0;
  }
  int64_t* __restrict block = d->block;
  ClearBlock(block);
  const int64_t* q = JpgQTable(d, comp->tq);
  if (DecodeDcWith(d, r, c, t, q[0]) != 1) return 0;

  const int64_t* packed = d->ac_lookup + comp->ta * kJpgLookupEntries;
  const int64_t* zigzag = JpgZigzag(d);
  const int64_t* table = JpgHuffTable(d, 4 + comp->ta);
  int64_t k = 1;
  while (k < 64) {
    const Packed p = PackedCoefficient(d, r, packed, zigzag, block, &k, [q](int64_t z) { return q[z]; });
    if (p == Packed::kFailed) return 0;
    if (p == Packed::kStored) continue;
    const int64_t rs = JpgHuffDecodeOf(r, table);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    if (s == 0) {
      if (rs != kZeroRun16) break;
      k += 16;
      continue;
    }
    k += rs >> 4;
    const int64_t z = zigzag[k++];
    block[z] = JpgWrap16(JpgReceiveExtendOf(r, s) * q[z]);
  }
  return 1;
}

// Applies one correction bit to a non-zero coefficient of a refinement:
// a 1 adds bit to its magnitude unless that bit is already set.
[[gnu::always_inline]] inline void Correct(int64_t* block, JpgBitState* r, int64_t z, int64_t bit) {
  const int64_t x = block[z];
  if (JpgGetBitsOf(r, 1) == 1 && (x & bit) == 0) block[z] = JpgWrap16(x > 0 ? x + bit : x - bit);
}

[[gnu::always_inline]] inline int64_t AcFirst(JpgDecoder* d, JpgBitState* r, int64_t c) {
  if (d->eobrun > 0) {
    d->eobrun -= 1;
    return 1;
  }
  const JpgComponent* comp = &d->comps[c];
  const int64_t* packed = d->ac_lookup + comp->ta * kJpgLookupEntries;
  const int64_t* table = JpgHuffTable(d, 4 + comp->ta);
  const int64_t* zigzag = JpgZigzag(d);
  int64_t* __restrict block = d->block;
  const int64_t scale = int64_t{1} << d->scan_al;
  const int64_t se = d->scan_se;
  int64_t k = d->scan_ss;
  do {
    const Packed p = PackedCoefficient(d, r, packed, zigzag, block, &k, [scale](int64_t) { return scale; });
    if (p == Packed::kFailed) return 0;
    if (p == Packed::kStored) continue;
    const int64_t rs = JpgHuffDecodeOf(r, table);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    const int64_t run = rs >> 4;
    if (s == 0) {
      if (run < 15) {
        int64_t eobrun = int64_t{1} << run;
        if (run > 0) eobrun += JpgGetBitsOf(r, run);
        d->eobrun = eobrun - 1;
        break;
      }
      k += 16;
      continue;
    }
    k += run;
    const int64_t z = zigzag[k++];
    block[z] = JpgWrap16(JpgReceiveExtendOf(r, s) * scale);
  } while (k <= se);
  return 1;
}

[[gnu::always_inline]] inline int64_t AcRefine(JpgDecoder* d, JpgBitState* r, int64_t c) {
  const int64_t bit = int64_t{1} << d->scan_al;
  const int64_t* zigzag = JpgZigzag(d);
  int64_t* __restrict block = d->block;
  const int64_t se = d->scan_se;
  int64_t k = d->scan_ss;
  if (d->eobrun > 0) {
    d->eobrun -= 1;
    for (; k <= se; ++k) {
      if (block[zigzag[k]] != 0) Correct(block, r, zigzag[k], bit);
    }
    return 1;
  }
  const int64_t* table = JpgHuffTable(d, 4 + d->comps[c].ta);
  do {
    const int64_t rs = JpgHuffDecodeOf(r, table);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    int64_t run = rs >> 4;
    int64_t v = 0;
    if (s == 0) {
      if (run < 15) {
        int64_t eobrun = (int64_t{1} << run) - 1;
        if (run > 0) eobrun += JpgGetBitsOf(r, run);
        d->eobrun = eobrun;
        run = 64;  // the rest of the band is only corrected
      }
    } else {
      if (s != 1) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      v = JpgGetBitsOf(r, 1) == 1 ? bit : -bit;
    }
    while (k <= se) {
      const int64_t z = zigzag[k++];
      const int64_t x = block[z];
      if (x != 0) {
        Correct(block, r, z, bit);
      } else if (run == 0) {
        block[z] = JpgWrap16(v);
        break;
      } else {
        run -= 1;
      }
    }
  } while (k <= se);
  return 1;
}

// Runs one block decoder on a register copy of the bit reader and writes
// the reader back.
template <typename F>
int64_t WithBits(JpgDecoder* d, F decode) {
  JpgBitState bits(d);
  const int64_t result = decode(&bits);
  bits.StoreTo(d);
  return result;
}

}  // namespace

void JpgResetEntropy(JpgDecoder* d) {
  d->bit_count = 0;
  d->bit_acc = 0;
  d->marker_hit = 0;
  for (int64_t i = 0; i < kJpgMaxComponents; ++i) d->comps[i].dc_predictor = 0;
  d->pending_marker = kJpgNoMarker;
  d->restart_left = d->restart_interval != 0 ? d->restart_interval : kJpgNoRestart;
  d->eobrun = 0;
}

// Any of the eight restart markers is taken; their numbering is not
// checked. Without one the scan ends as done, the MCUs it did not reach
// keeping what they held.
int64_t JpgCheckRestart(JpgDecoder* d) {
  d->restart_left -= 1;
  if (d->restart_left > 0) return 1;
  if (d->bit_count < kRestartFill) JpgFillBits(d);
  if (!JpgIsRestartMarker(d->pending_marker)) return 0;
  JpgResetEntropy(d);
  return 1;
}

// A scan of one component walks its blocks that hold image samples, row by
// row, each counting as an MCU; an interleaved scan walks whole MCUs, each
// component's h x v blocks in turn.
int64_t JpgDecodeScan(JpgDecoder* d) {
  JpgResetEntropy(d);
  const int64_t* order = d->work + kJpgWorkScanOrder;
  if (d->scan_count == 1) {
    const int64_t c = order[0];
    const int64_t bw = (d->comps[c].comp_w + 7) >> 3;
    const int64_t bh = (d->comps[c].comp_h + 7) >> 3;
    for (int64_t by = 0; by < bh; ++by) {
      for (int64_t bx = 0; bx < bw; ++bx) {
        if (DecodeBlockAt(d, c, bx, by, false) != 1) return 0;
        if (JpgCheckRestart(d) == 0) return 1;
      }
    }
    return 1;
  }
  for (int64_t my = 0; my < d->mcus_y; ++my) {
    for (int64_t mx = 0; mx < d->mcus_x; ++mx) {
      for (int64_t k = 0; k < d->scan_count; ++k) {
        const int64_t c = order[k];
        const int64_t h = d->comps[c].h;
        const int64_t v = d->comps[c].v;
        for (int64_t y = 0; y < v; ++y) {
          for (int64_t x = 0; x < h; ++x) {
            if (DecodeBlockAt(d, c, mx * h + x, my * v + y, true) != 1) return 0;
          }
        }
      }
      if (JpgCheckRestart(d) == 0) return 1;
    }
  }
  return 1;
}

// Steps: the difference of category t, the predictor kept within 32 bits,
// the product with q kept within 16 bits.
int64_t JpgDecodeDc(JpgDecoder* d, int64_t c, int64_t t, int64_t q) {
  return WithBits(d, [&](JpgBitState* r) { return DecodeDcWith(d, r, c, t, q); });
}

int64_t JpgDecodeBlock(JpgDecoder* d, int64_t c) {
  return WithBits(d, [&](JpgBitState* r) { return BaselineBlock(d, r, c); });
}

// A DC scan holds only the DC coefficient; only entry 0 of the block is
// written, the AC entries keep what the store holds.
int64_t JpgDecodeDcProg(JpgDecoder* d, int64_t c) {
  if (d->scan_se != 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  return WithBits(d, [&](JpgBitState* r) -> int64_t {
    if (r->bit_count < 16) JpgFillBitsOf(r);
    if (d->scan_ah != 0) {
      if (JpgGetBitsOf(r, 1) == 1) d->block[0] = JpgWrap16(d->block[0] + (int64_t{1} << d->scan_al));
      return 1;
    }
    const int64_t t = JpgHuffDecodeOf(r, JpgHuffTable(d, d->comps[c].td));
    if (t < 0 || t > 15) {
      JpgFail(d, "can't merge dc and ac");
      return 0;
    }
    return DecodeDcWith(d, r, c, t, int64_t{1} << d->scan_al);
  });
}

int64_t JpgDecodeAcProg(JpgDecoder* d, int64_t c) {
  if (d->scan_ss == 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  return WithBits(d, [&](JpgBitState* r) { return d->scan_ah == 0 ? AcFirst(d, r, c) : AcRefine(d, r, c); });
}

}  // namespace zav::image_detail

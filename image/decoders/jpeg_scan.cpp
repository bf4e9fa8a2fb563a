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
#include <cstring>

#include "image/decoders/jpeg_bits.h"
#include "image/decoders/jpeg_decoder.h"

namespace zav::image_detail {
namespace {

constexpr int64_t kZeroRun16 = 0xF0;  // ZRL: sixteen zero coefficients
constexpr int64_t kRestartFill = 24;  // fill before a restart check below this many bits

// ---- The block decoders' bit reader -----------------------------------------------------------
//
// The record's bit buffer (bit_count bits from the top of acc) with the
// next bytes of the stream already behind it in the same word, so that
// most fills only move the count:
//
//   acc   63 ........................................... 0
//         | count bits: the buffer | read ahead | 0 ... |   avail bits from the stream
//
// count follows the buffer exactly as the record's fills keep it (a fill
// adds whole bytes until more than 24 bits are in the buffer), so every
// check against it, and the moment a fill meets a marker, are the
// record's own. Bytes are read ahead only up to 8 at a time and never
// past an FF byte: stuffing, fill bytes and markers are read one by one
// when the buffer itself needs the byte, as the record's fill reads them.
// So the read-ahead holds whole data bytes, each one byte of the stream,
// and the record's position is the reader's less those bytes.
//
// The reader lives in registers for a whole scan (its address is never
// taken, so stores to the coefficient block cannot be taken to change
// it); the slow fill takes and gives it by value.
struct FastBits {
  const uint8_t* data;
  int64_t data_len;
  int64_t pos;             // after the read-ahead
  uint64_t acc;            // the next bit in bit 63; zero below avail
  int64_t avail;           // bits of acc from the stream; after a marker kPastMarker
  int64_t count;           // bit_count
  int64_t pending_marker;
  int64_t marker_hit;
};

// After a marker every bit is a zero bit that no read supplies: avail is
// then so large that no fill reaches it.
constexpr int64_t kPastMarker = int64_t{1} << 40;

FastBits LoadBits(const JpgDecoder* d) {
  FastBits r;
  r.data = d->data;
  r.data_len = d->data_len;
  r.pos = d->pos;
  r.acc = static_cast<uint64_t>(d->bit_acc & kJpgBitMask) << 32;
  r.avail = d->marker_hit != 0 ? kPastMarker : d->bit_count;
  r.count = d->bit_count;
  r.pending_marker = d->pending_marker;
  r.marker_hit = d->marker_hit;
  return r;
}

void StoreBits(const FastBits& r, JpgDecoder* d) {
  d->bit_acc = r.count == 0 ? 0 : static_cast<int64_t>((r.acc >> (64 - r.count)) << (32 - r.count));
  d->bit_count = r.count;
  d->pos = r.marker_hit != 0 ? r.pos : r.pos - (r.avail - r.count) / 8;
  d->pending_marker = r.pending_marker;
  d->marker_hit = r.marker_hit;
}

inline int64_t NextByte(FastBits& r) {
  if (r.pos >= r.data_len) return 0;
  return r.data[r.pos++];
}

// Reads ahead up to 8 bytes at once, up to the first FF byte and as many
// as the word has room for: how many it took.
[[gnu::always_inline]] inline int64_t ReadAhead(FastBits& r) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  if (r.pos + 8 > r.data_len) return 0;
  uint64_t raw;
  std::memcpy(&raw, r.data + r.pos, sizeof raw);
  const uint64_t inverse = ~raw;
  const uint64_t ff = (inverse - kOnes) & ~inverse & kHighs;  // the lowest flag marks the first FF
  const int64_t clear = ff == 0 ? 8 : __builtin_ctzll(ff) >> 3;
  const int64_t room = (64 - r.avail) >> 3;
  const int64_t take = clear < room ? clear : room;
  if (take == 0) return 0;
  r.acc |= (__builtin_bswap64(raw) & (~uint64_t{0} << (64 - 8 * take))) >> r.avail;
  r.avail += 8 * take;
  r.pos += take;
  return take;
}

// The fill byte by byte where the read-ahead cannot serve: a data byte,
// a stuffed FF, or a marker (the end of the real bits, zero bits from then
// on). At the end of the stream the bytes read as zero.
[[gnu::noinline]] FastBits FillSlowly(FastBits r) {
  while (r.count <= kJpgFillTarget) {
    if (r.count + 8 <= r.avail) {
      r.count += 8;
      continue;
    }
    // The read-ahead is used up: avail equals count.
    if (ReadAhead(r) > 0) continue;
    const int64_t b = NextByte(r);
    if (b == 0xFF) {
      int64_t c = NextByte(r);
      while (c == 0xFF) c = NextByte(r);
      if (c != 0) {
        r.pending_marker = c;
        r.marker_hit = 1;
        r.avail = kPastMarker;
        return r;
      }
    }
    r.acc |= static_cast<uint64_t>(b) << (56 - r.avail);
    r.avail += 8;
    r.count += 8;
  }
  return r;
}

// JpgFillBits: whole bytes until more than 24 bits are in the buffer.
[[gnu::always_inline]] inline void Fill(FastBits& r) {
  const int64_t target = r.count + (((32 - r.count) >> 3) << 3);
  if (target <= r.avail || (ReadAhead(r) > 0 && target <= r.avail)) {
    r.count = target;
    return;
  }
  r = FillSlowly(r);
}

// The next n bits (1 to 16) without consuming them.
[[gnu::always_inline]] inline int64_t Peek(const FastBits& r, int64_t n) {
  return static_cast<int64_t>(r.acc >> (64 - n));
}

[[gnu::always_inline]] inline void Consume(FastBits& r, int64_t n) {
  r.acc <<= n;
  r.avail -= n;
  r.count -= n;
}

// JpgGetBits and JpgReceiveExtend: the next n bits (0 to 15), 0 without
// consuming when even a fill leaves fewer.
[[gnu::always_inline]] inline int64_t GetBits(FastBits& r, int64_t n) {
  if (n == 0) return 0;
  if (r.count < n) Fill(r);
  if (r.count < n) return 0;
  const int64_t v = Peek(r, n);
  Consume(r, n);
  return v;
}

[[gnu::always_inline]] inline int64_t ReceiveExtend(FastBits& r, int64_t n) {
  if (n == 0) return 0;
  if (r.count < n) Fill(r);
  if (r.count < n) return 0;
  const int64_t v = Peek(r, n);
  Consume(r, n);
  return v < (int64_t{1} << (n - 1)) ? v - (int64_t{1} << n) + 1 : v;
}

// ---- Tables of a scan -------------------------------------------------------------------------

// The Huffman tables of a scan with each one's 9-bit lookup folded into
// one entry, code length x 256 + symbol (0: no code of at most 9 bits, or
// the code the lookup cannot name), so that a short code takes one load.
// With them, for each quantisation table, the zigzag positions with their
// guards as quantiser x 256 + natural index (quantisers are below 2^16).
//
// For baseline scans and the first AC scans of progressive frames, each AC
// table also resolves in one look at the next 10 bits whatever code and
// magnitude fit there, the symbols without magnitude included
// (coefficients; below).
constexpr int64_t kWideBits = 10;
constexpr int64_t kWideEntries = int64_t{1} << kWideBits;
struct ScanTables {
  const int64_t* huff[8];
  uint16_t symbols[8][kJpgLookupEntries];
  int32_t quantised[4][kJpgZigzagEntries];
  int32_t coefficients[4][kWideEntries];
};

// An entry of coefficients: value x 65536 + flags + run x 16 + the bits
// of code and magnitude (1 to 10); 0 when they do not fit 10 bits. A
// symbol without magnitude is the run of 16 zeros (0xF0) or, with its run,
// the end of the block or band.
constexpr int32_t kWideEndOfBlock = 1 << 9;
constexpr int32_t kWideZeroRun = 1 << 10;

// Folds table t when a DHT segment has defined it (an undefined one is
// never decoded with: the scan header refuses it, and a DC refinement
// reads no symbol).
void FoldTable(const JpgDecoder* d, ScanTables* tables, int64_t t) {
  const int64_t* table = JpgHuffTable(const_cast<JpgDecoder*>(d), t);
  tables->huff[t] = table;
  const int64_t defined = t < 4 ? d->work[kJpgWorkDcDefined + t] : d->work[kJpgWorkAcDefined + t - 4];
  uint16_t* folded = tables->symbols[t];
  for (int64_t i = 0; i < kJpgLookupEntries; ++i) {
    const int64_t p = defined != 0 ? table[kJpgHuffLookup + i] : kJpgNoCode;
    folded[i] = p >= 0 && p < kJpgNoCode
                    ? static_cast<uint16_t>((table[kJpgHuffSize + p] << 8) | (table[kJpgHuffVal + p] & 255))
                    : 0;
  }
}

// The coefficient lookup of AC table dest from its code list: every code
// of at most 10 bits, with each value of its magnitude bits that fits. A
// symbol without magnitude is the run of 16 zeros (0xF0) or ends the block.
void FoldCoefficients(const JpgDecoder* d, ScanTables* tables, int64_t dest) {
  int32_t* wide = tables->coefficients[dest];
  for (int64_t i = 0; i < kWideEntries; ++i) wide[i] = 0;
  if (d->work[kJpgWorkAcDefined + dest] == 0) return;
  const int64_t* table = JpgHuffTable(const_cast<JpgDecoder*>(d), 4 + dest);
  for (int64_t p = 0; p < kJpgMaxCodes && table[kJpgHuffSize + p] != 0; ++p) {
    const int64_t length = table[kJpgHuffSize + p];
    const int64_t rs = table[kJpgHuffVal + p] & 255;
    const int64_t m = rs & 15;
    const int64_t total = length + m;
    if (total > kWideBits) continue;
    const int64_t first = table[kJpgHuffCode + p] << (kWideBits - length);
    for (int64_t j = 0; j < (int64_t{1} << (kWideBits - length)); ++j) {
      int32_t entry = static_cast<int32_t>(((rs >> 4) << 4) | total);
      if (m == 0) {
        entry |= rs == kZeroRun16 ? kWideZeroRun : kWideEndOfBlock;
      } else {
        int64_t v = j >> (kWideBits - total);
        if (v < (int64_t{1} << (m - 1))) v = v - (int64_t{1} << m) + 1;
        entry |= static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
      }
      wide[first + j] = entry;
    }
  }
}

// The tables the named components use.
void FoldTablesOf(const JpgDecoder* d, ScanTables* tables, const int64_t* components, int64_t count) {
  const int64_t* zigzag = d->work + kJpgWorkZigzag;
  for (int64_t i = 0; i < count; ++i) {
    const JpgComponent* comp = &d->comps[components[i]];
    FoldTable(d, tables, comp->td);
    FoldTable(d, tables, 4 + comp->ta);
    if (d->progressive == 0 || (d->scan_ss != 0 && d->scan_ah == 0)) FoldCoefficients(d, tables, comp->ta);
    const int64_t* q = d->qtables + comp->tq * 64;
    for (int64_t k = 0; k < kJpgZigzagEntries; ++k) {
      tables->quantised[comp->tq][k] = static_cast<int32_t>(((q[zigzag[k]] & 0xFFFF) << 8) | zigzag[k]);
    }
  }
}

// JpgHuffDecode on table t: the next symbol, or -1. Codes longer than 9
// bits search the code limits from length 10; the one code the lookup
// cannot name (position 255 of a table of 256 codes, at most 9 bits long)
// lies below the limit of length 9, so the search takes it from length 1.
[[gnu::always_inline]] inline int64_t HuffDecode(FastBits& r, const ScanTables& tables, int64_t t) {
  if (r.count < 16) Fill(r);
  const int64_t e = tables.symbols[t][Peek(r, kJpgLookupBits)];
  if (e != 0) {
    const int64_t s = e >> 8;
    if (s > r.count) return -1;
    Consume(r, s);
    return e & 255;
  }
  const int64_t* table = tables.huff[t];
  const int64_t v = Peek(r, 16);
  int64_t length = v < table[kJpgHuffCodeLimit + kJpgLookupBits] ? 1 : kJpgLookupBits + 1;
  while (length <= 16 && v >= table[kJpgHuffCodeLimit + length]) ++length;
  if (length > 16 || length > r.count) return -1;
  const int64_t position = Peek(r, length) + table[kJpgHuffValOffset + length];
  if (position < 0 || position > 255) return -1;
  Consume(r, length);
  return table[kJpgHuffVal + position];
}

// ---- Block decoders ---------------------------------------------------------------------------

// Zeroes the 64 coefficients with wide stores.
void ClearBlock(int64_t* block) {
  using Pair = int64_t __attribute__((vector_size(16), aligned(8)));
  Pair* p = reinterpret_cast<Pair*>(block);
  const Pair zero = {0, 0};
#pragma GCC unroll 32
  for (int64_t i = 0; i < 32; ++i) p[i] = zero;
}

// The DC value of category t times q (shared by the block decoders).
[[gnu::always_inline]] inline int64_t DecodeDcWith(JpgDecoder* d, FastBits& r, int64_t c, int64_t t, int64_t q) {
  const int64_t diff = ReceiveExtend(r, t);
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

// A baseline block: the DC, then the AC run through the packed lookup
// where it resolves, else symbol by symbol. Each coefficient's position
// and quantiser come from one entry of the folded zigzag table. Every
// value ends within 16 bits: the AC ones wrapped, the DC one checked.
// *may_have_ac is false when the block ended before its first AC position.
[[gnu::always_inline]] inline int64_t BaselineBlock(JpgDecoder* d, FastBits& r, const ScanTables& tables,
                                                    int64_t c, bool* may_have_ac) {
  const JpgComponent* comp = &d->comps[c];
  if (r.count < 16) Fill(r);
  const int64_t t = HuffDecode(r, tables, comp->td);
  if (t < 0 || t > 15) {
    JpgFail(d, "bad huffman code");
    return 0;
  }
  int64_t* __restrict block = d->block;
  ClearBlock(block);
  const int32_t* quantised = tables.quantised[comp->tq];
  if (DecodeDcWith(d, r, c, t, quantised[0] >> 8) != 1) return 0;

  const int64_t* packed = d->ac_lookup + comp->ta * kJpgLookupEntries;
  const int32_t* wide = tables.coefficients[comp->ta];
  const int64_t ac = 4 + comp->ta;
  int64_t k = 1;
  while (k < 64) {
    if (r.count < 16) Fill(r);
    // With 16 bits in the buffer the steps below take no fill and meet no
    // check for any code and magnitude of up to 10 bits, so one look
    // gives what they give.
    const int32_t w = wide[Peek(r, kWideBits)];
    if (w != 0 && r.count >= 16) {
      Consume(r, w & 15);
      if ((w & kWideEndOfBlock) != 0) break;
      if ((w & kWideZeroRun) != 0) {
        k += 16;
        continue;
      }
      k += (w >> 4) & 15;
      const int32_t m = quantised[k++];
      block[m & 255] = JpgWrap16(static_cast<int64_t>(w >> 16) * (m >> 8));
      continue;
    }
    const int64_t e = packed[Peek(r, kJpgLookupBits)];
    if (e != 0) {
      k += (e >> 4) & 15;
      const int64_t n = e & 15;
      if (n > r.count) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      Consume(r, n);
      const int32_t m = quantised[k++];
      block[m & 255] = JpgWrap16(JpgShiftDown(e, 8) * (m >> 8));
      continue;
    }
    const int64_t rs = HuffDecode(r, tables, ac);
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
    const int32_t m = quantised[k++];
    block[m & 255] = JpgWrap16(ReceiveExtend(r, s) * (m >> 8));
  }
  *may_have_ac = k > 1;
  return 1;
}

// Applies one correction bit to a non-zero coefficient of a refinement:
// a 1 adds bit to its magnitude unless that bit is already set.
[[gnu::always_inline]] inline void Correct(int64_t* block, FastBits& r, int64_t z, int64_t bit) {
  const int64_t x = block[z];
  if (GetBits(r, 1) == 1 && (x & bit) == 0) block[z] = JpgWrap16(x > 0 ? x + bit : x - bit);
}

[[gnu::always_inline]] inline int64_t DcProg(JpgDecoder* d, FastBits& r, const ScanTables& tables, int64_t c) {
  if (d->scan_se != 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  if (r.count < 16) Fill(r);
  if (d->scan_ah != 0) {
    if (GetBits(r, 1) == 1) d->block[0] = JpgWrap16(d->block[0] + (int64_t{1} << d->scan_al));
    return 1;
  }
  const int64_t t = HuffDecode(r, tables, d->comps[c].td);
  if (t < 0 || t > 15) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  return DecodeDcWith(d, r, c, t, int64_t{1} << d->scan_al);
}

[[gnu::always_inline]] inline int64_t AcFirst(JpgDecoder* d, FastBits& r, const ScanTables& tables, int64_t c) {
  if (d->eobrun > 0) {
    d->eobrun -= 1;
    return 1;
  }
  const JpgComponent* comp = &d->comps[c];
  const int64_t* packed = d->ac_lookup + comp->ta * kJpgLookupEntries;
  const int32_t* wide = tables.coefficients[comp->ta];
  const int64_t ac = 4 + comp->ta;
  const int64_t* zigzag = JpgZigzag(d);
  int64_t* __restrict block = d->block;
  const int64_t scale = int64_t{1} << d->scan_al;
  const int64_t se = d->scan_se;
  int64_t k = d->scan_ss;
  do {
    if (r.count < 16) Fill(r);
    // As in a baseline block: with 16 bits in the buffer one look gives
    // what the steps below give for any code and magnitude of up to 10
    // bits (an end-of-band run then reads its bits as they do).
    const int32_t w = wide[Peek(r, kWideBits)];
    if (w != 0 && r.count >= 16) {
      Consume(r, w & 15);
      const int64_t run = (w >> 4) & 15;
      if ((w & kWideEndOfBlock) != 0) {
        int64_t eobrun = int64_t{1} << run;
        if (run > 0) eobrun += GetBits(r, run);
        d->eobrun = eobrun - 1;
        break;
      }
      if ((w & kWideZeroRun) != 0) {
        k += 16;
        continue;
      }
      k += run;
      const int64_t z = zigzag[k++];
      block[z] = JpgWrap16(static_cast<int64_t>(w >> 16) * scale);
      continue;
    }
    const int64_t e = packed[Peek(r, kJpgLookupBits)];
    if (e != 0) {
      k += (e >> 4) & 15;
      const int64_t n = e & 15;
      if (n > r.count) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      Consume(r, n);
      const int64_t z = zigzag[k++];
      block[z] = JpgWrap16(JpgShiftDown(e, 8) * scale);
      continue;
    }
    const int64_t rs = HuffDecode(r, tables, ac);
    if (rs < 0) {
      JpgFail(d, "bad huffman code");
      return 0;
    }
    const int64_t s = rs & 15;
    const int64_t run = rs >> 4;
    if (s == 0) {
      if (run < 15) {
        int64_t eobrun = int64_t{1} << run;
        if (run > 0) eobrun += GetBits(r, run);
        d->eobrun = eobrun - 1;
        break;
      }
      k += 16;
      continue;
    }
    k += run;
    const int64_t z = zigzag[k++];
    block[z] = JpgWrap16(ReceiveExtend(r, s) * scale);
  } while (k <= se);
  return 1;
}

[[gnu::always_inline]] inline int64_t AcRefine(JpgDecoder* d, FastBits& r, const ScanTables& tables, int64_t c) {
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
  const int64_t ac = 4 + d->comps[c].ta;
  do {
    const int64_t rs = HuffDecode(r, tables, ac);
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
        if (run > 0) eobrun += GetBits(r, run);
        d->eobrun = eobrun;
        run = 64;  // the rest of the band is only corrected
      }
    } else {
      if (s != 1) {
        JpgFail(d, "bad huffman code");
        return 0;
      }
      v = GetBits(r, 1) == 1 ? bit : -bit;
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

[[gnu::always_inline]] inline int64_t AcProg(JpgDecoder* d, FastBits& r, const ScanTables& tables, int64_t c) {
  if (d->scan_ss == 0) {
    JpgFail(d, "can't merge dc and ac");
    return 0;
  }
  return d->scan_ah == 0 ? AcFirst(d, r, tables, c) : AcRefine(d, r, tables, c);
}

// Block (bx, by) of component c of a progressive frame or not;
// interleaved says whether the scan has several components (whose
// progressive blocks are always DC).
template <bool kProgressive>
[[gnu::always_inline]] inline int64_t DecodeBlockAt(JpgDecoder* d, FastBits& r, const ScanTables& tables,
                                                    int64_t c, int64_t bx, int64_t by, bool interleaved) {
  const JpgComponent* comp = &d->comps[c];
  if constexpr (kProgressive) {
    const int64_t o = comp->coeff_off + 64 * (bx + by * comp->blocks_w);
    if (o < 0 || o + 64 > d->coeff_count) {
      JpgFail(d, "block out of range");
      return 0;
    }
    if (interleaved || d->scan_ss == 0) {
      // A DC scan reads and writes entry 0 alone.
      d->block[0] = d->coeffs[o];
      if (DcProg(d, r, tables, c) != 1) return 0;
      d->coeffs[o] = static_cast<int32_t>(d->block[0]);
      return 1;
    }
    if (d->scan_ah == 0 && d->eobrun > 0) {
      d->eobrun -= 1;  // a block inside an end-of-band run of a first scan stays as it is
      return 1;
    }
    JpgLoadBlock(d, o);
    if (AcProg(d, r, tables, c) != 1) return 0;
    JpgStoreBlock(d, o);
    return 1;
  }
  bool may_have_ac = true;
  if (BaselineBlock(d, r, tables, c, &may_have_ac) != 1) return 0;
  JpgIdctBlockInRange(d, comp->plane_off + comp->plane_w * (by * 8) + bx * 8, comp->plane_w, may_have_ac);
  return d->failed != 0 ? 0 : 1;
}

// JpgCheckRestart on the reader: the record's reset after a restart
// marker, which empties the buffer.
[[gnu::always_inline]] inline int64_t CheckRestart(JpgDecoder* d, FastBits& r) {
  d->restart_left -= 1;
  if (d->restart_left > 0) return 1;
  if (r.count < kRestartFill) Fill(r);
  if (!JpgIsRestartMarker(r.pending_marker)) return 0;
  StoreBits(r, d);
  JpgResetEntropy(d);
  r = LoadBits(d);
  return 1;
}

// The walk of JpgDecodeScan with the reader in r, one for each kind of
// frame, so that each keeps only its own block decoders in registers.
template <bool kProgressive>
int64_t WalkScan(JpgDecoder* d, FastBits& r, const ScanTables& tables) {
  const int64_t* order = d->work + kJpgWorkScanOrder;
  if (d->scan_count == 1) {
    const int64_t c = order[0];
    const int64_t bw = (d->comps[c].comp_w + 7) >> 3;
    const int64_t bh = (d->comps[c].comp_h + 7) >> 3;
    for (int64_t by = 0; by < bh; ++by) {
      for (int64_t bx = 0; bx < bw; ++bx) {
        if (DecodeBlockAt<kProgressive>(d, r, tables, c, bx, by, false) != 1) return 0;
        if (CheckRestart(d, r) == 0) return 1;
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
            if (DecodeBlockAt<kProgressive>(d, r, tables, c, mx * h + x, my * v + y, true) != 1) return 0;
          }
        }
      }
      if (CheckRestart(d, r) == 0) return 1;
    }
  }
  return 1;
}

// Runs one block decoder of component c on a reader of the record's bits
// and writes the reader back.
template <typename F>
int64_t WithBits(JpgDecoder* d, int64_t c, F decode) {
  ScanTables tables;
  FoldTablesOf(d, &tables, &c, 1);
  FastBits r = LoadBits(d);
  const int64_t result = decode(r, tables);
  StoreBits(r, d);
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
  ScanTables tables;
  FoldTablesOf(d, &tables, d->work + kJpgWorkScanOrder, d->scan_count);
  FastBits r = LoadBits(d);
  const int64_t result = d->progressive == 1 ? WalkScan<true>(d, r, tables) : WalkScan<false>(d, r, tables);
  StoreBits(r, d);
  return result;
}

// Steps: the difference of category t, the predictor kept within 32 bits,
// the product with q kept within 16 bits.
int64_t JpgDecodeDc(JpgDecoder* d, int64_t c, int64_t t, int64_t q) {
  return WithBits(d, c, [&](FastBits& r, const ScanTables&) { return DecodeDcWith(d, r, c, t, q); });
}

int64_t JpgDecodeBlock(JpgDecoder* d, int64_t c) {
  return WithBits(d, c, [&](FastBits& r, const ScanTables& tables) {
    bool may_have_ac = true;
    return BaselineBlock(d, r, tables, c, &may_have_ac);
  });
}

// A DC scan holds only the DC coefficient; only entry 0 of the block is
// written, the AC entries keep what the store holds.
int64_t JpgDecodeDcProg(JpgDecoder* d, int64_t c) {
  return WithBits(d, c, [&](FastBits& r, const ScanTables& tables) { return DcProg(d, r, tables, c); });
}

int64_t JpgDecodeAcProg(JpgDecoder* d, int64_t c) {
  return WithBits(d, c, [&](FastBits& r, const ScanTables& tables) { return AcProg(d, r, tables, c); });
}

}  // namespace zav::image_detail

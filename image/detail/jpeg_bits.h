// The JPEG decoder's bit reader over entropy-coded data: inline, because
// the scan decoder calls it for every symbol.
//
//   bit_acc   31 ........................... 0
//             | next bit | later bits | 0 ... |    bit_count valid from bit 31
//
// A fill adds whole bytes below the valid bits until more than 24 are
// valid. A stuffed FF 00 gives the data byte FF; FF followed by a marker
// code ends the data: the code goes to pending_marker, marker_hit is set,
// and every later fill adds zero bytes without reading. The end of the
// stream reads as zero bytes as well.
#pragma once

#include <cstdint>

#include "image/detail/jpeg_decoder.h"

namespace zav::image_detail {

constexpr int64_t kJpgBitMask = 0xFFFFFFFF;
constexpr int64_t kJpgFillTarget = 24;   // a fill stops once more bits than this are valid

inline int64_t JpgPeekBits(const JpgDecoder* d, int64_t n) {
  return (d->bit_acc >> (32 - n)) & ((int64_t{1} << n) - 1);
}

inline void JpgConsumeBits(JpgDecoder* d, int64_t n) {
  d->bit_count -= n;
  d->bit_acc = (d->bit_acc << n) & kJpgBitMask;
}

inline void JpgFillBits(JpgDecoder* d) {
  while (d->bit_count <= kJpgFillTarget) {
    int64_t b = 0;
    if (d->marker_hit == 0) {
      b = JpgGet8Quiet(d);
      if (b == 0xFF) {
        int64_t c = JpgGet8Quiet(d);
        while (c == 0xFF) c = JpgGet8Quiet(d);
        if (c != 0) {
          d->pending_marker = c;
          d->marker_hit = 1;
          return;
        }
      }
    }
    d->bit_acc = (d->bit_acc | (b << (24 - d->bit_count))) & kJpgBitMask;
    d->bit_count += 8;
  }
}

// The next symbol of Huffman table t, or -1 when the bits form no code of
// the table or the code is longer than the valid bits. Codes of up to 9
// bits take one lookup; the others search the code limits from length 10.
// The one code that the lookup cannot name (position 255 of a table of 256
// codes, when it is at most 9 bits long, shares its value with "none") lies
// below the limit of length 9, so the search takes it from length 1.
inline int64_t JpgHuffDecode(JpgDecoder* d, int64_t t) {
  if (d->bit_count < 16) JpgFillBits(d);
  const int64_t* table = JpgHuffTable(d, t);
  const int64_t p = table[kJpgHuffLookup + JpgPeekBits(d, kJpgLookupBits)];
  if (p < kJpgNoCode) {
    const int64_t s = table[kJpgHuffSize + p];
    if (s > d->bit_count) return -1;
    JpgConsumeBits(d, s);
    return table[kJpgHuffVal + p];
  }
  const int64_t v = JpgPeekBits(d, 16);
  int64_t length = v < table[kJpgHuffCodeLimit + kJpgLookupBits] ? 1 : kJpgLookupBits + 1;
  while (length <= 16 && v >= table[kJpgHuffCodeLimit + length]) ++length;
  if (length > 16 || length > d->bit_count) return -1;
  const int64_t position = JpgPeekBits(d, length) + table[kJpgHuffValOffset + length];
  if (position < 0 || position > 255) return -1;
  JpgConsumeBits(d, length);
  return table[kJpgHuffVal + position];
}

// The next n bits (0 to 15) as an unsigned value; 0, consuming nothing,
// when fewer than n are valid even after a fill (which has met a marker).
inline int64_t JpgGetBits(JpgDecoder* d, int64_t n) {
  if (n == 0) return 0;
  if (d->bit_count < n) JpgFillBits(d);
  if (d->bit_count < n) return 0;
  const int64_t v = JpgPeekBits(d, n);
  JpgConsumeBits(d, n);
  return v;
}

// RECEIVE and EXTEND: the next n bits as a signed magnitude category value.
inline int64_t JpgReceiveExtend(JpgDecoder* d, int64_t n) {
  if (n == 0) return 0;
  if (d->bit_count < n) JpgFillBits(d);
  if (d->bit_count < n) return 0;
  const int64_t v = JpgPeekBits(d, n);
  JpgConsumeBits(d, n);
  return v < (int64_t{1} << (n - 1)) ? v - (int64_t{1} << n) + 1 : v;
}

}  // namespace zav::image_detail

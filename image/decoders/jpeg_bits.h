// The JPEG decoder's bit reader over entropy-coded data, on the record's
// bit buffer.
//
//   bit_acc   31 ........................... 0
//             | next bit | later bits | 0 ... |    bit_count valid from bit 31
//
// A fill adds whole bytes below the valid bits until more than 24 are
// valid. A stuffed FF 00 gives the data byte FF; FF followed by a marker
// code ends the data: the code goes to pending_marker, marker_hit is set,
// and every later fill adds zero bytes without reading. The end of the
// stream reads as zero bytes as well.
//
// These are the operations on the record itself. The block decoders and
// the scan walk keep a reader of their own in registers that reads bytes
// ahead of this buffer and leaves the record as these operations would
// (jpeg_scan.cpp); the tests hold the two against each other.
#pragma once

#include <cstdint>

#include "image/decoders/jpeg_decoder.h"

namespace zav::image_detail {

constexpr int64_t kJpgBitMask = 0xFFFFFFFF;
constexpr int64_t kJpgFillTarget = 24;   // a fill stops once more bits than this are valid

template <typename R>
inline int64_t JpgPeekBits(const R* r, int64_t n) {
  return (r->bit_acc >> (32 - n)) & ((int64_t{1} << n) - 1);
}

template <typename R>
inline void JpgConsumeBits(R* r, int64_t n) {
  r->bit_count -= n;
  r->bit_acc = (r->bit_acc << n) & kJpgBitMask;
}

template <typename R>
inline void JpgFillBitsOf(R* r) {
  while (r->bit_count <= kJpgFillTarget) {
    int64_t b = 0;
    if (r->marker_hit == 0) {
      b = JpgGet8QuietOf(r);
      if (b == 0xFF) {
        int64_t c = JpgGet8QuietOf(r);
        while (c == 0xFF) c = JpgGet8QuietOf(r);
        if (c != 0) {
          r->pending_marker = c;
          r->marker_hit = 1;
          return;
        }
      }
    }
    r->bit_acc = (r->bit_acc | (b << (24 - r->bit_count))) & kJpgBitMask;
    r->bit_count += 8;
  }
}

// The next symbol of a Huffman table, or -1 when the bits form no code of
// the table or the code is longer than the valid bits. Codes of up to 9
// bits take one lookup; the others search the code limits from length 10.
// The one code that the lookup cannot name (position 255 of a table of 256
// codes, when it is at most 9 bits long, shares its value with "none") lies
// below the limit of length 9, so the search takes it from length 1.
template <typename R>
[[gnu::always_inline]] inline int64_t JpgHuffDecodeOf(R* r, const int64_t* table) {
  if (r->bit_count < 16) JpgFillBitsOf(r);
  const int64_t p = table[kJpgHuffLookup + JpgPeekBits(r, kJpgLookupBits)];
  if (p < kJpgNoCode) {
    const int64_t s = table[kJpgHuffSize + p];
    if (s > r->bit_count) return -1;
    JpgConsumeBits(r, s);
    return table[kJpgHuffVal + p];
  }
  const int64_t v = JpgPeekBits(r, 16);
  int64_t length = v < table[kJpgHuffCodeLimit + kJpgLookupBits] ? 1 : kJpgLookupBits + 1;
  while (length <= 16 && v >= table[kJpgHuffCodeLimit + length]) ++length;
  if (length > 16 || length > r->bit_count) return -1;
  const int64_t position = JpgPeekBits(r, length) + table[kJpgHuffValOffset + length];
  if (position < 0 || position > 255) return -1;
  JpgConsumeBits(r, length);
  return table[kJpgHuffVal + position];
}

// Reads the next n bits (1 to 15) into *value: false, consuming nothing,
// when fewer than n are valid even after a fill (which has met a marker).
template <typename R>
inline bool JpgReadBits(R* r, int64_t n, int64_t* value) {
  if (r->bit_count < n) JpgFillBitsOf(r);
  if (r->bit_count < n) return false;
  *value = JpgPeekBits(r, n);
  JpgConsumeBits(r, n);
  return true;
}

// The next n bits (0 to 15) as an unsigned value; 0 when they are not
// there.
template <typename R>
inline int64_t JpgGetBitsOf(R* r, int64_t n) {
  int64_t v = 0;
  if (n == 0 || !JpgReadBits(r, n, &v)) return 0;
  return v;
}

// RECEIVE and EXTEND: the next n bits as a signed magnitude category
// value; 0 when they are not there.
template <typename R>
inline int64_t JpgReceiveExtendOf(R* r, int64_t n) {
  int64_t v = 0;
  if (n == 0 || !JpgReadBits(r, n, &v)) return 0;
  return v < (int64_t{1} << (n - 1)) ? v - (int64_t{1} << n) + 1 : v;
}

// The operations on the decoder record itself.
inline void JpgFillBits(JpgDecoder* d) { JpgFillBitsOf(d); }
inline int64_t JpgHuffDecode(JpgDecoder* d, int64_t t) { return JpgHuffDecodeOf(d, JpgHuffTable(d, t)); }
inline int64_t JpgGetBits(JpgDecoder* d, int64_t n) { return JpgGetBitsOf(d, n); }
inline int64_t JpgReceiveExtend(JpgDecoder* d, int64_t n) { return JpgReceiveExtendOf(d, n); }

}  // namespace zav::image_detail

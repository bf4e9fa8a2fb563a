// Huffman tables of the JPEG decoder, built from a DHT segment's code
// counts: the canonical code assignment, the 9-bit lookup of short codes,
// and for AC tables a second lookup that resolves a code together with its
// magnitude bits. Also the zigzag table. Decoding with the tables is the
// bit reader's (jpeg_bits.h).
#include "image/decoders/jpeg_decoder.h"

namespace zav::image_detail {
namespace {

// Natural (row by row) index of the k-th coefficient in zigzag order.
constexpr int64_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

}  // namespace

// Steps: 1 a size per code in ascending length, 0 after the last; 2 the
// canonical codes, each length's first position minus its first code, and
// the limits compared with 16 bits ahead (a length whose codes overflow
// its code space is refused); 3 the lookup of codes up to 9 bits.
int64_t JpgBuildHuffman(JpgDecoder* d, int64_t t) {
  int64_t* table = JpgHuffTable(d, t);
  int64_t* size = table + kJpgHuffSize;
  int64_t* code_of = table + kJpgHuffCode;
  const int64_t* counts = d->work + kJpgWorkDhtCounts;

  int64_t k = 0;
  for (int64_t length = 1; length <= 16; ++length) {
    for (int64_t i = 0; i < counts[length - 1]; ++i) {
      if (k >= kJpgMaxCodes) {
        JpgFail(d, "bad huffman count");
        return 0;
      }
      size[k++] = length;
    }
  }
  size[k] = 0;

  int64_t code = 0;
  k = 0;
  for (int64_t length = 1; length <= 16; ++length) {
    table[kJpgHuffValOffset + length] = k - code;
    if (size[k] == length) {
      while (size[k] == length) {
        code_of[k++] = code++;
      }
      if (code - 1 >= (int64_t{1} << length)) {
        JpgFail(d, "bad code lengths");
        return 0;
      }
    }
    table[kJpgHuffCodeLimit + length] = code << (16 - length);
    code *= 2;
  }

  int64_t* lookup = table + kJpgHuffLookup;
  for (int64_t i = 0; i < kJpgLookupEntries; ++i) lookup[i] = kJpgNoCode;
  for (int64_t i = 0; size[i] != 0 && size[i] <= kJpgLookupBits; ++i) {
    const int64_t first = code_of[i] << (kJpgLookupBits - size[i]);
    const int64_t span = int64_t{1} << (kJpgLookupBits - size[i]);
    for (int64_t j = 0; j < span && first + j < kJpgLookupEntries; ++j) lookup[first + j] = i;
  }
  return 1;
}

// Entry = value x 256 + run x 16 + (code length + magnitude bits), 0 where
// the code or its magnitude does not fit 9 bits; end of band and the run
// of 16 zeros carry no magnitude and are never packed.
void JpgBuildAcLookup(JpgDecoder* d, int64_t dest) {
  const int64_t* table = JpgHuffTable(d, 4 + dest);
  int64_t* packed = d->ac_lookup + dest * kJpgLookupEntries;
  for (int64_t i = 0; i < kJpgLookupEntries; ++i) {
    packed[i] = 0;
    const int64_t p = table[kJpgHuffLookup + i];
    if (p >= kJpgNoCode) continue;
    const int64_t rs = table[kJpgHuffVal + p];
    const int64_t run = (rs >> 4) & 15;
    const int64_t m = rs & 15;
    const int64_t length = table[kJpgHuffSize + p];
    if (m == 0 || length + m > kJpgLookupBits) continue;
    int64_t v = ((i << length) & (kJpgLookupEntries - 1)) >> (kJpgLookupBits - m);
    if (v < (int64_t{1} << (m - 1))) v = v - (int64_t{1} << m) + 1;
    if (v >= -128 && v <= 127) packed[i] = v * 256 + run * 16 + (length + m);
  }
}

// The 16 guards let a run that overshoots position 63 land on coefficient
// 63 instead of outside the block.
void JpgBuildZigzag(JpgDecoder* d) {
  int64_t* zigzag = JpgZigzag(d);
  for (int64_t k = 0; k < 64; ++k) zigzag[k] = kZigzag[k];
  for (int64_t k = 64; k < kJpgZigzagEntries; ++k) zigzag[k] = 63;
}

}  // namespace zav::image_detail

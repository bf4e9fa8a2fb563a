// The JPEG decoder's record and its inner operations. JpgDecode (image.h)
// makes one record per call and runs JpgDecodeStream on it; the tests drive
// the stages on records of their own to see what each one leaves and which
// failure it records.
//
// Every field of the record is one 64-bit word: integers, or addresses of
// blocks the record owns (the stream bytes excepted, which are only read).
// The stages, by file:
//   jpeg_source.cpp    the byte source, the first-error mechanism, clean-up
//   jpeg_huffman.cpp   Huffman tables, the AC lookup and the zigzag table
//                      (the bit reader itself is inline in jpeg_bits.h)
//   jpeg_headers.cpp   frame, scan and table segments
//   jpeg_idct.cpp      the inverse DCT and the progressive finish
//   jpeg_scan.cpp      entropy-coded data of a scan, baseline and progressive
//   jpeg_output.cpp    upsampling, colour conversion and the pixel block
//   jpeg_decoder.cpp   the entry and the marker loop
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav::image_detail {

// ---- Marker codes: the second byte of a marker ------------------------------------------------

constexpr int64_t kJpgNoMarker = 255;
constexpr int64_t kJpgSof0 = 192;   // baseline sequential
constexpr int64_t kJpgSof1 = 193;   // extended sequential
constexpr int64_t kJpgSof2 = 194;   // progressive
constexpr int64_t kJpgDht = 196;
constexpr int64_t kJpgRst0 = 208;
constexpr int64_t kJpgRst7 = 215;
constexpr int64_t kJpgSoi = 216;
constexpr int64_t kJpgEoi = 217;
constexpr int64_t kJpgSos = 218;
constexpr int64_t kJpgDqt = 219;
constexpr int64_t kJpgDnl = 220;
constexpr int64_t kJpgDri = 221;
constexpr int64_t kJpgApp0 = 224;
constexpr int64_t kJpgApp14 = 238;
constexpr int64_t kJpgApp15 = 239;
constexpr int64_t kJpgCom = 254;

// ---- Limits of the accepted streams -----------------------------------------------------------

constexpr int64_t kJpgMaxSide = 16384;         // frame width and height
constexpr int64_t kJpgMaxPixels = 67108864;    // 2^26 pixels
constexpr int64_t kJpgMaxComponents = 4;       // records in comps; frames use 1 or 3
constexpr int64_t kJpgMaxCodes = 256;          // codes of one Huffman table
constexpr int64_t kJpgNoRestart = 2147483647;  // restart_left without a restart interval

// ---- The decoder record -----------------------------------------------------------------------

// One frame component, in the order of the frame header: 16 words.
struct JpgComponent {
  int64_t id;            // Ci of the frame header
  int64_t h;             // horizontal sampling factor, 1 to 4
  int64_t v;             // vertical sampling factor, 1 to 4
  int64_t tq;            // quantisation table, 0 to 3
  int64_t td;            // DC Huffman table of the last scan that named it
  int64_t ta;            // AC Huffman table of that scan
  int64_t dc_predictor;
  int64_t comp_w;        // samples across: ceil(width x h / h_max)
  int64_t comp_h;        // samples down: ceil(height x v / v_max)
  int64_t plane_w;       // the plane's row stride: mcus_x x h x 8
  int64_t plane_h;       // mcus_y x v x 8
  int64_t plane_off;     // the plane's first byte in planes
  int64_t coeff_off;     // its first entry in coeffs (the same value)
  int64_t blocks_w;      // plane_w / 8
  int64_t blocks_h;      // plane_h / 8
  int64_t spare;
};
static_assert(sizeof(JpgComponent) == 16 * 8);
static_assert(offsetof(JpgComponent, dc_predictor) == 6 * 8 && offsetof(JpgComponent, blocks_h) == 14 * 8);

// The state of one decode: 52 words, zero when JpgDecode makes it.
struct JpgDecoder {
  const uint8_t* data;        // the stream (not written)
  int64_t data_len;
  int64_t pos;                // the next byte, 0 to data_len
  int64_t failed;             // 1 once an error is recorded
  const char* error_text;     // the first error; "" before any
  int64_t bit_acc;            // bits read ahead, the next one in bit 31
  int64_t bit_count;          // valid bits in bit_acc, 0 to 32
  int64_t pending_marker;     // a marker read but not handled; 255 none
  int64_t marker_hit;         // 1 once the bit reader met a marker: zero bits from then on
  int64_t* huff;              // 8 Huffman tables of kJpgHuffEntries: DC 0-3, AC 0-3
  int64_t* ac_lookup;         // 4 x 512 packed AC codes
  int64_t* qtables;           // 4 x 64 quantisers, natural order
  JpgComponent* comps;        // 4 records
  int64_t* work;              // kJpgWorkEntries small tables (offsets below)
  int64_t* block;             // 64 coefficients, natural order
  int64_t* idct_tmp;          // 64: the column pass of the inverse DCT
  int64_t idct_odd[4];        // results of JpgIdct1D
  int64_t idct_even[4];
  int64_t width;
  int64_t height;
  int64_t comp_count;         // 1 or 3
  int64_t progressive;        // 1 for SOF2
  int64_t rgb_ids;            // components among 3 with ids 'R', 'G', 'B' in their places
  int64_t h_max;
  int64_t v_max;
  int64_t mcus_x;
  int64_t mcus_y;
  int64_t mcu_w;              // 8 x h_max
  int64_t mcu_h;              // 8 x v_max
  uint8_t* planes;            // every component's sample plane, one after another
  int64_t planes_size;
  int32_t* coeffs;            // progressive: one coefficient per sample position
  int64_t coeff_count;
  int64_t scan_count;         // components of the current scan, 1 to 4
  int64_t scan_ss;
  int64_t scan_se;            // 63 for sequential scans
  int64_t scan_ah;
  int64_t scan_al;
  int64_t eobrun;             // blocks of the band still to end at once
  int64_t restart_interval;   // MCUs per interval; 0 none
  int64_t restart_left;       // MCUs before the next restart marker
  int64_t adobe_transform;    // of an Adobe APP14 segment; -1 none
  int64_t jfif;               // 1 once a JFIF APP0 segment was seen
  uint8_t* lines;             // comp_count rows of line_stride bytes
  int64_t line_stride;        // width + 3
  uint32_t* pixels;           // the output: width x height pixel words (a page block)
};
static_assert(sizeof(JpgDecoder) == 52 * 8);
static_assert(offsetof(JpgDecoder, huff) == 9 * 8 && offsetof(JpgDecoder, idct_odd) == 16 * 8);
static_assert(offsetof(JpgDecoder, idct_even) == 20 * 8 && offsetof(JpgDecoder, width) == 24 * 8);
static_assert(offsetof(JpgDecoder, planes) == 35 * 8 && offsetof(JpgDecoder, scan_count) == 39 * 8);
static_assert(offsetof(JpgDecoder, adobe_transform) == 47 * 8 && offsetof(JpgDecoder, pixels) == 51 * 8);

// The work table: entry offsets.
constexpr int64_t kJpgWorkDcDefined = 0;     // 4 flags: DC table t defined
constexpr int64_t kJpgWorkAcDefined = 4;     // 4 flags: AC table t defined
constexpr int64_t kJpgWorkDqtDefined = 8;    // 4 flags: quantisation table t defined
constexpr int64_t kJpgWorkScanOrder = 12;    // 4: frame component of each scan component
constexpr int64_t kJpgWorkDhtCounts = 16;    // 16: codes of length 1 to 16
constexpr int64_t kJpgWorkZigzag = 32;       // 80: natural index of the k-th coefficient
constexpr int64_t kJpgWorkIdctIn = 112;      // 8: input of JpgIdct1D
constexpr int64_t kJpgWorkResample = 120;    // 4 x 8: upsampling state per component
constexpr int64_t kJpgWorkEntries = 160;
constexpr int64_t kJpgZigzagEntries = 80;    // 64 and 16 guards of 63

// A Huffman table: six sub-tables one after another.
constexpr int64_t kJpgHuffLookup = 0;        // 512: code-list position of a 9-bit prefix, 255 none
constexpr int64_t kJpgHuffCode = 512;        // 256: canonical codes
constexpr int64_t kJpgHuffVal = 768;         // 256: symbols in DHT order
constexpr int64_t kJpgHuffSize = 1024;       // 257: code lengths, then 0
constexpr int64_t kJpgHuffCodeLimit = 1281;  // 18: by length, one past its last code << (16 - L)
constexpr int64_t kJpgHuffValOffset = 1299;  // 17: by length, first position minus first code
constexpr int64_t kJpgHuffEntries = 1316;
constexpr int64_t kJpgLookupBits = 9;
constexpr int64_t kJpgLookupEntries = 512;
constexpr int64_t kJpgNoCode = 255;          // lookup: no code of at most 9 bits

// The upsampling record of a component in the work table: field offsets.
constexpr int64_t kJpgRsHFactor = 0;
constexpr int64_t kJpgRsVFactor = 1;
constexpr int64_t kJpgRsVPhase = 2;
constexpr int64_t kJpgRsSrcWidth = 3;
constexpr int64_t kJpgRsSrcRows = 4;
constexpr int64_t kJpgRsUpperRow = 5;
constexpr int64_t kJpgRsLowerRow = 6;
constexpr int64_t kJpgRsEntries = 8;

inline bool JpgIsRestartMarker(int64_t m) { return m >= kJpgRst0 && m <= kJpgRst7; }

inline int64_t* JpgHuffTable(JpgDecoder* d, int64_t t) { return d->huff + t * kJpgHuffEntries; }
inline int64_t* JpgZigzag(JpgDecoder* d) { return d->work + kJpgWorkZigzag; }
inline int64_t* JpgQTable(JpgDecoder* d, int64_t t) { return d->qtables + t * 64; }

// ---- Byte source, errors, clean-up (jpeg_source.cpp) ------------------------------------------

// The next byte; at the end "truncated" and 0, the position staying.
int64_t JpgGet8(JpgDecoder* d);
// The next byte; 0 at the end without an error. The bit reader uses the
// same read on a copy of its fields (jpeg_bits.h).
template <typename R>
inline int64_t JpgGet8QuietOf(R* r) {
  if (r->pos >= r->data_len) return 0;
  return r->data[r->pos++];
}
inline int64_t JpgGet8Quiet(JpgDecoder* d) { return JpgGet8QuietOf(d); }
// A big-endian 16-bit value from two JpgGet8 reads.
int64_t JpgGet16(JpgDecoder* d);
// The pending marker, else the next marker code (fill bytes 255 skipped),
// else 255 with the byte that started no marker consumed.
int64_t JpgGetMarker(JpgDecoder* d);
// After a scan's data: the next marker code, passing stuffed zeros and
// other bytes; 255 when the data ends first.
int64_t JpgSkipToMarker(JpgDecoder* d);
// Records an error; the first text stays.
void JpgFail(JpgDecoder* d, const char* text);
// Frees every block of the record except pixels.
void JpgFreeBlocks(JpgDecoder* d);

// ---- Huffman tables and the zigzag table (jpeg_huffman.cpp) -----------------------------------

// Builds table t (0-3 DC, 4-7 AC) from the counts in dht_counts: 1, or 0
// after "bad huffman count" or "bad code lengths". The symbols are stored
// afterwards by the caller.
int64_t JpgBuildHuffman(JpgDecoder* d, int64_t t);
// Packs the AC codes of table 4 + dest that resolve with their magnitude
// bits within 9 bits into ac_lookup table dest.
void JpgBuildAcLookup(JpgDecoder* d, int64_t dest);
// The 64 zigzag positions and their 16 guards.
void JpgBuildZigzag(JpgDecoder* d);

// ---- Headers (jpeg_headers.cpp) ---------------------------------------------------------------

// The frame header after its marker (progressive already set): 1, or 0.
int64_t JpgReadFrameHeader(JpgDecoder* d);
// A scan header after SOS: 1 when the scan may be decoded, else 0.
int64_t JpgReadScanHeader(JpgDecoder* d);
// Any other segment (255: none found): 1 when handled, else 0.
int64_t JpgProcessMarker(JpgDecoder* d, int64_t marker);

// ---- Dequantisation and the inverse DCT (jpeg_idct.cpp) ---------------------------------------

// floor(x / 2^n), n 0 to 63.
inline int64_t JpgShiftDown(int64_t x, int64_t n) { return x >> n; }
inline int64_t JpgClamp8(int64_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
// The signed 16-bit and 32-bit values congruent to x.
inline int64_t JpgWrap16(int64_t x) { return static_cast<int16_t>(x); }  // modular conversion
inline int64_t JpgWrap32(int64_t x) {
  const int64_t low = x & 0xFFFFFFFF;
  return low >= 2147483648 ? low - 4294967296 : low;
}

// Transforms block into 8 rows of 8 samples at planes[offset + r x stride];
// "block out of range" (nothing written) when they would leave planes.
void JpgIdctBlock(JpgDecoder* d, int64_t offset, int64_t stride);
// The same for a caller that knows every value of the block to lie in the
// signed 16-bit range, and when may_have_ac is false that every AC value
// is zero. A block of only its DC gives the same samples either way: the
// full transform of it is the flat block.
void JpgIdctBlockInRange(JpgDecoder* d, int64_t offset, int64_t stride, bool may_have_ac);
// The one-dimensional kernel: idct_in to idct_even and idct_odd.
void JpgIdct1D(JpgDecoder* d);
// Whether the inverse DCT and the output stage use 256-bit vectors where
// the processor has them (they do from the start): for tests, which compare
// both ways. The result says whether the processor has them.
bool JpgUseWideVectors(bool wanted);
// True when they are in use.
bool JpgWideVectors();
// Moves the 64 entries at coeffs[o] into block (sign-extended) and back.
void JpgLoadBlock(JpgDecoder* d, int64_t o);
void JpgStoreBlock(JpgDecoder* d, int64_t o);
// Progressive frames: dequantises and transforms every block that holds
// image samples; "missing DQT" for a component without its table.
void JpgFinishProgressive(JpgDecoder* d);

// ---- Scan decoding (jpeg_scan.cpp) ------------------------------------------------------------

// The entropy-coded data of the current scan: 1 when done (or ended at a
// missing restart marker), 0 on failure.
int64_t JpgDecodeScan(JpgDecoder* d);
// Empty bit buffer, zero predictors, no marker, a full restart count.
void JpgResetEntropy(JpgDecoder* d);
// After every MCU: 1 to go on, 0 when the interval ran out without a
// restart marker.
int64_t JpgCheckRestart(JpgDecoder* d);
// One baseline block of component c, dequantised, into block.
int64_t JpgDecodeBlock(JpgDecoder* d, int64_t c);
// The DC value of category t times q into block[0], through the predictor.
int64_t JpgDecodeDc(JpgDecoder* d, int64_t c, int64_t t, int64_t q);
// Progressive DC (first or refinement) and AC bands of component c on the
// block loaded from the coefficient store.
int64_t JpgDecodeDcProg(JpgDecoder* d, int64_t c);
int64_t JpgDecodeAcProg(JpgDecoder* d, int64_t c);

// ---- Output (jpeg_output.cpp) -----------------------------------------------------------------

// Upsamples, converts and packs the image into pixels: 1, or 0 after
// "outofmem".
int64_t JpgAssembleImage(JpgDecoder* d);
// Row k of lines from the source rows at near and far of planes.
void JpgResampleRow(JpgDecoder* d, int64_t k, int64_t near, int64_t far, int64_t src_width,
                    int64_t h_factor, int64_t v_factor, int64_t lower_is_near);

// ---- Entry (jpeg_decoder.cpp) -----------------------------------------------------------------

// Decodes data into the zero-filled record d: 1 with pixels, width and
// height set, else 0 with error_text set and no block left but the record.
int64_t JpgDecodeStream(JpgDecoder* d, const uint8_t* data, int64_t data_len);

}  // namespace zav::image_detail

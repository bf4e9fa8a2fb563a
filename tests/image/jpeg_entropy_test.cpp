// The JPEG decoder's byte source, Huffman tables and bit reader, driven on
// records of the tests' own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_bits.h"
#include "image/decoders/jpeg_decoder.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::Stages;
using namespace zav::image_detail;

// ---- Byte source ------------------------------------------------------------------------

TEST(JpegSource, ReadsStopAtTheEnd) {
  Stages s({0x12, 0x34, 0x56});
  // The high byte comes first: 0x12 and 0x34 give 0x1234.
  EXPECT_EQ(JpgGet16(&s.d), 0x1234);
  EXPECT_EQ(JpgGet8Quiet(&s.d), 0x56);
  EXPECT_EQ(JpgGet8Quiet(&s.d), 0) << "the quiet read gives 0 at the end";
  EXPECT_EQ(s.d.failed, 0);
  // This read also gives 0 at the end but records the failure, so callers must look at the failed
  // state and not at the value.
  EXPECT_EQ(JpgGet8(&s.d), 0);
  EXPECT_EQ(s.d.pos, 3) << "the position stays at the end";
  EXPECT_EQ(s.Failure(), "truncated");
  JpgFail(&s.d, "later");
  EXPECT_EQ(s.Failure(), "truncated") << "the first error stays";
}

TEST(JpegSource, Markers) {
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t marker;
    int64_t pos;
    const char* failure;
  } cases[] = {
      {{0xFF, 0xD8}, 0xD8, 2, ""},
      {{0xFF, 0xFF, 0xFF, 0xC4}, 0xC4, 4, ""},        // fill bytes before the code
      {{0x00, 0xFF, 0xD8}, kJpgNoMarker, 1, ""},       // the byte that starts no marker is consumed
      {{0xFF}, kJpgNoMarker, 1, "truncated"},
      {{0xFF, 0xFF}, kJpgNoMarker, 2, "truncated"},
  };
  for (const Case& c : cases) {
    Stages s(c.bytes);
    EXPECT_EQ(JpgGetMarker(&s.d), c.marker);
    EXPECT_EQ(s.d.pos, c.pos);
    EXPECT_EQ(s.Failure(), c.failure);
  }
  // A marker already met by the bit reader waits in pending_marker. Taking it clears the field and
  // reads no bytes, so the next call still finds FF D9.
  Stages s({0xFF, 0xD9});
  s.d.pending_marker = 0xD3;
  EXPECT_EQ(JpgGetMarker(&s.d), 0xD3) << "a pending marker comes first";
  EXPECT_EQ(s.d.pending_marker, kJpgNoMarker);
  EXPECT_EQ(JpgGetMarker(&s.d), 0xD9);
}

TEST(JpegSource, SkipToMarkerPassesDataAndStuffing) {
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t marker;
  } cases[] = {
      {{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9}, 0xD9},
      {{0xFF, 0xFF, 0xFF, 0xDA}, 0xDA},
      {{0x12, 0x34}, kJpgNoMarker},
      {{0x12, 0xFF}, kJpgNoMarker},
      {{}, kJpgNoMarker},
  };
  for (const Case& c : cases) {
    Stages s(c.bytes);
    EXPECT_EQ(JpgSkipToMarker(&s.d), c.marker);
    // Reaching the end without a marker is no failure here; the caller sees only kJpgNoMarker.
    EXPECT_EQ(s.d.failed, 0);
    EXPECT_LE(s.d.pos, s.d.data_len);
  }
}

// ---- Huffman tables ---------------------------------------------------------------------

// Builds table t from counts (16 entries) and symbols as the DHT reader
// does.
int64_t Build(Stages& s, int64_t t, const std::vector<int>& counts, const std::vector<int>& symbols) {
  for (int i = 0; i < 16; ++i) s.d.work[kJpgWorkDhtCounts + i] = counts[static_cast<size_t>(i)];
  const int64_t r = JpgBuildHuffman(&s.d, t);
  for (size_t i = 0; i < symbols.size(); ++i) JpgHuffTable(&s.d, t)[kJpgHuffVal + static_cast<int64_t>(i)] = symbols[i];
  if (t >= 4) JpgBuildAcLookup(&s.d, t - 4);
  return r;
}

// Counts are indexed by code length less one, so n codes of 8 bits go to element 7.
std::vector<int> Counts(int length, int n) {
  std::vector<int> c(16, 0);
  c[static_cast<size_t>(length - 1)] = n;
  return c;
}

// Sets the bit buffer to the given bits (at most 32), most significant
// first, with a marker behind them: a fill then adds nothing, so the
// buffer holds exactly these bits.
constexpr uint8_t kEndOfImage[] = {0xFF, 0xD9};
void SetBits(Stages& s, uint32_t bits, int count) {
  s.d.data = kEndOfImage;
  s.d.data_len = 2;
  s.d.pos = 0;
  // The valid bits sit at the top of a 32-bit buffer: 0b101 with count 3 becomes 0xA0000000. The
  // shift is done in 64 bits and then masked, so nothing above bit 31 remains.
  s.d.bit_acc = static_cast<int64_t>(count == 0 ? 0 : (uint64_t{bits} << (32 - count)) & 0xFFFFFFFF);
  s.d.bit_count = count;
  s.d.marker_hit = 0;
  s.d.pending_marker = kJpgNoMarker;
}

TEST(JpegHuffman, EmptyTableDecodesNothing) {
  Stages s;
  ASSERT_EQ(Build(s, 0, std::vector<int>(16, 0), {}), 1);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(JpgHuffTable(&s.d, 0)[kJpgHuffLookup + i], kJpgNoCode);
  SetBits(s, 0x12345678, 32);
  EXPECT_EQ(JpgHuffDecode(&s.d, 0), -1);
  SetBits(s, 0, 32);
  EXPECT_EQ(JpgHuffDecode(&s.d, 0), -1);
}

TEST(JpegHuffman, OneCodeOfOneBit) {
  Stages s;
  ASSERT_EQ(Build(s, 1, Counts(1, 1), {42}), 1);
  const int64_t* lookup = JpgHuffTable(&s.d, 1) + kJpgHuffLookup;
  // The lookup is indexed by the next 9 bits, so the code 0 fills all 256 entries whose top bit is
  // 0. They hold the number of the code, which is 0, and not its symbol 42.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lookup[i], 0);
  for (int i = 256; i < 512; ++i) EXPECT_EQ(lookup[i], kJpgNoCode);
  SetBits(s, 0x0, 1);
  EXPECT_EQ(JpgHuffDecode(&s.d, 1), 42);
  EXPECT_EQ(s.d.bit_count, 0);
  SetBits(s, 0x1, 1);
  EXPECT_EQ(JpgHuffDecode(&s.d, 1), -1);
}

TEST(JpegHuffman, CountsThatOverfillTheCodeSpaceAreRefused) {
  Stages s;
  // One bit has room for two codes, not three.
  EXPECT_EQ(Build(s, 0, Counts(1, 3), {1, 2, 3}), 0);
  EXPECT_EQ(s.Failure(), "bad code lengths");
  Stages t;
  std::vector<int> counts(16, 0);
  counts[1] = 200;
  counts[15] = 57;  // 257 codes
  // 200 codes of 2 bits overfill the code space too, but the total of 257, above the 256 allowed,
  // is what gets reported.
  EXPECT_EQ(Build(t, 4, counts, {}), 0);
  EXPECT_EQ(t.Failure(), "bad huffman count");
}

TEST(JpegHuffman, AFullTableOf256EightBitCodes) {
  Stages s;
  std::vector<int> symbols;
  // The symbols run backwards, so a decoder that returned the code in place of its symbol would
  // fail.
  for (int i = 0; i < 256; ++i) symbols.push_back(255 - i);
  ASSERT_EQ(Build(s, 2, Counts(8, 256), symbols), 1);
  const int64_t* table = JpgHuffTable(&s.d, 2);
  EXPECT_EQ(table[kJpgHuffCode + 255], 255);
  EXPECT_EQ(table[kJpgHuffSize + 255], 8);
  // A size of 0 behind the last code ends the list, so a full table needs a 257th entry.
  EXPECT_EQ(table[kJpgHuffSize + 256], 0);
  // Every code decodes to its symbol, the last one (whose lookup value
  // means "none") included, each taking its 8 bits.
  for (uint32_t code : {0u, 1u, 128u, 254u, 255u}) {
    // The code is followed by 8 other bits, which must still be in the buffer afterwards.
    SetBits(s, code << 8 | 0x5A, 16);
    EXPECT_EQ(JpgHuffDecode(&s.d, 2), 255 - static_cast<int64_t>(code)) << code;
    EXPECT_EQ(s.d.bit_count, 8) << code;
  }
}

TEST(JpegHuffman, SixteenBitCodesDecodeThroughTheLimits) {
  Stages s;
  ASSERT_EQ(Build(s, 3, Counts(16, 3), {7, 8, 9}), 1);
  // Codes longer than the 9 bits of the lookup leave no entry in it and are found by their length
  // limits.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(JpgHuffTable(&s.d, 3)[kJpgHuffLookup + i], kJpgNoCode);
  for (uint32_t code = 0; code < 3; ++code) {
    SetBits(s, code, 16);
    EXPECT_EQ(JpgHuffDecode(&s.d, 3), 7 + static_cast<int64_t>(code));
    EXPECT_EQ(s.d.bit_count, 0);
  }
  SetBits(s, 3, 16);
  EXPECT_EQ(JpgHuffDecode(&s.d, 3), -1) << "past the last code";
  // These 15 bits with a zero appended would read as 0b10, the valid code 2. The decoder must
  // therefore compare the code length with the number of bits it really holds.
  SetBits(s, 1, 15);  // the code's last bit missing
  EXPECT_EQ(JpgHuffDecode(&s.d, 3), -1);
}

// Each longer code starts from the last one plus 1, shifted left: 011 plus 1 is 100, and seven
// zeros more make the 10-bit code 1000000000.
TEST(JpegHuffman, MixedLengthsDecodeCanonically) {
  // Lengths 2, 3, 3, 10: codes 00, 010, 011, 1000000000.
  Stages s;
  std::vector<int> counts(16, 0);
  counts[1] = 1;
  counts[2] = 2;
  counts[9] = 1;
  ASSERT_EQ(Build(s, 0, counts, {5, 6, 7, 8}), 1);
  struct Case {
    uint32_t bits;
    int count;
    int64_t symbol;
    int64_t left;
  } cases[] = {{0b00, 2, 5, 0}, {0b010, 3, 6, 0}, {0b011, 3, 7, 0}, {0b1000000000, 10, 8, 0}, {0b11, 2, -1, 2}};
  for (const Case& c : cases) {
    SetBits(s, c.bits, c.count);
    EXPECT_EQ(JpgHuffDecode(&s.d, 0), c.symbol) << c.bits;
    EXPECT_EQ(s.d.bit_count, c.left) << c.bits;
  }
}

TEST(JpegHuffman, AcLookupPacksCodeRunAndValue) {
  Stages s;
  ASSERT_EQ(Build(s, 4, Counts(2, 1), {0x01}), 1);
  const int64_t* packed = s.d.ac_lookup;
  // An entry is value * 256 + run * 16 + bits used. Symbol 0x01 means run 0 and a magnitude of 1
  // bit, so code 00 with a next bit of 0 is the value -1 in 2 + 1 = 3 bits: -256 + 3 = -253. With
  // a next bit of 1 it is 256 + 3 = 259.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(packed[i], -253) << i;
  for (int i = 64; i < 128; ++i) EXPECT_EQ(packed[i], 259) << i;
  for (int i = 128; i < 512; ++i) EXPECT_EQ(packed[i], 0) << i;
  const int64_t e = -253;
  EXPECT_EQ((e >> 4) & 15, 0);
  EXPECT_EQ(e & 15, 3);
  // The shift must keep the sign and round down, so that the low byte of 3 does not disturb the
  // value -1.
  EXPECT_EQ(JpgShiftDown(e, 8), -1);
  // End of band and runs of 16 zeros are never packed; nor is a code whose
  // magnitude runs past 9 bits.
  Stages t;
  std::vector<int> counts(16, 0);
  counts[1] = 3;
  // Symbol 0x38 has a magnitude of 8 bits, and with its 2-bit code takes 10. Table 5 uses the
  // second group of 512 entries.
  ASSERT_EQ(Build(t, 5, counts, {0x00, 0xF0, 0x38}), 1);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(t.d.ac_lookup[512 + i], 0) << i;
}

TEST(JpegHuffman, ZigzagTableAndGuards) {
  Stages s;
  const int64_t* z = JpgZigzag(&s.d);
  const int64_t first[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  const int64_t last[] = {61, 54, 47, 55, 62, 63};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(z[k], first[k]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(z[58 + k], last[k]);
  // The 16 entries behind the table repeat 63, so an index that a run of zeros carries past the
  // end still names a place inside the block.
  for (int k = 64; k < 80; ++k) EXPECT_EQ(z[k], 63);
  // 64 entries that reach all 64 places can name none twice.
  std::vector<bool> seen(64, false);
  for (int k = 0; k < 64; ++k) seen[static_cast<size_t>(z[k])] = true;
  for (int k = 0; k < 64; ++k) EXPECT_TRUE(seen[static_cast<size_t>(k)]) << k;
}

// ---- Bit reader -------------------------------------------------------------------------

TEST(JpegBits, FillsUnstuffAndStopAtMarkers) {
  {
    Stages s({0xFF, 0x00, 0x12});
    JpgFillBits(&s.d);
    EXPECT_EQ(s.d.bit_count, 32);
    EXPECT_EQ(s.d.bit_acc, 0xFF120000) << "FF 00 is the data byte FF; the end reads as zeros";
    EXPECT_EQ(s.d.marker_hit, 0);
  }
  {
    Stages s({0xFF, 0xFF, 0xFF, 0xD3, 0x55});
    JpgFillBits(&s.d);
    // The fill that meets the marker adds nothing and sets marker_hit; only the next fill supplies
    // zero bits.
    EXPECT_EQ(s.d.bit_count, 0);
    EXPECT_EQ(s.d.pending_marker, 0xD3);
    EXPECT_EQ(s.d.marker_hit, 1);
    EXPECT_EQ(s.d.pos, 4) << "the byte after the marker is not read";
    JpgFillBits(&s.d);
    EXPECT_EQ(s.d.bit_count, 32) << "zero bytes after a marker";
    EXPECT_EQ(s.d.bit_acc, 0);
    EXPECT_EQ(s.d.pos, 4);
  }
  {
    Stages s({0x81, 0xFF});
    JpgFillBits(&s.d);
    EXPECT_EQ(s.d.bit_acc, 0x81FF0000) << "a last FF is the data byte FF";
  }
}

TEST(JpegBits, ReadsThatMeetAMarkerConsumeNothing) {
  Stages s({0xA0, 0xFF, 0xD9});
  // 0xA0 is 10100000, so three bits give 101 and leave 00000. The same fill has already run into
  // the marker.
  EXPECT_EQ(JpgGetBits(&s.d, 3), 0b101);
  EXPECT_EQ(s.d.bit_count, 5);
  EXPECT_EQ(s.d.pending_marker, 0xD9);
  // Five valid bits are left; a read of 7 would need the marker's place.
  s.d.marker_hit = 0;
  s.d.pending_marker = kJpgNoMarker;
  // Back to the FF, so that the next fill meets the marker afresh.
  s.d.pos = 1;
  EXPECT_EQ(JpgGetBits(&s.d, 7), 0);
  EXPECT_EQ(s.d.bit_count, 5) << "the fill met the marker again and nothing was consumed";
  // With marker_hit set by the call before, this fill adds zero bits and the read goes through.
  EXPECT_EQ(JpgGetBits(&s.d, 7), 0) << "the remaining bits 00000, then zero bits";
  EXPECT_EQ(JpgGetBits(&s.d, 0), 0);
}

// A leading 0 bit marks a negative value, and 2^n - 1 is taken off: 011 is 3 - 7 = -4, and 0x3FFF
// in 15 bits is 16383 - 32767 = -16384. With a leading 1 the bits are the value itself.
TEST(JpegBits, ReceiveExtend) {
  struct Case {
    uint32_t bits;
    int n;
    int64_t value;
  } cases[] = {{0b011, 3, -4}, {0b100, 3, 4}, {0b000, 3, -7}, {0b111, 3, 7}, {0, 1, -1}, {1, 1, 1},
               {0x3FFF, 15, -16384}, {0x4000, 15, 16384}, {0x7FFF, 15, 32767}};
  for (const Case& c : cases) {
    Stages s;
    SetBits(s, c.bits, c.n);
    EXPECT_EQ(JpgReceiveExtend(&s.d, c.n), c.value) << c.bits << "/" << c.n;
    EXPECT_EQ(s.d.bit_count, 0);
  }
}

}  // namespace

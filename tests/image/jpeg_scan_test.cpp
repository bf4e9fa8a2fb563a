// Entropy-coded scans of the JPEG decoder: the walk over blocks and MCUs,
// restart intervals, and the baseline and progressive block decoders, on
// scans whose bits the tests write.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::BitWriter;
using jpeg_test::Decode;
using jpeg_test::JpegStream;
using jpeg_test::Stages;
using namespace zav::image_detail;

// 17 x 9 with factors 2 x 2, 1 x 1, 1 x 1: the first component's plane
// holds 4 x 2 blocks (2 x 1 MCUs of 2 x 2 blocks), of which 3 x 2 hold
// samples of the image.
JpegStream Frame420(int marker) {
  JpegStream s;
  s.Soi().Tables().Sof(marker, 17, 9, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
  return s;
}

TEST(JpegScan, OneComponentWalksTheBlocksThatHoldSamples) {
  BitWriter w;
  for (int i = 0; i < 6; ++i) w.Dc(i + 1);  // DC values 1, 3, 6, 10, 15, 21
  JpegStream s = Frame420(0xC2);
  s.Sos({{1, 0, 0}}, 0, 0).Raw(w.Flush()).Eoi();
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame());
  ASSERT_TRUE(st.NextScan()) << st.Failure();
  EXPECT_EQ(st.d.pending_marker, kJpgEoi);
  const int64_t expected[2][4] = {{1, 3, 6, 0}, {10, 15, 21, 0}};
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(st.Coefficient(0, bx, by, 0), expected[by][bx]) << bx << "," << by;
  }
}

TEST(JpegScan, InterleavedMcusTakeEachComponentsBlocksInTurn) {
  BitWriter w;
  for (int mcu = 0; mcu < 2; ++mcu) {
    for (int i = 0; i < 4; ++i) w.Dc(1);  // luma: 1, 2, 3, 4, then 5 to 8
    w.Dc(10 + mcu);                       // Cb: 10, 21
    w.Dc(-3);                             // Cr: -3, -6
  }
  JpegStream s = Frame420(0xC2);
  s.Sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0, 0).Raw(w.Flush()).Eoi();
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame());
  ASSERT_TRUE(st.NextScan()) << st.Failure();
  const int64_t luma[2][4] = {{1, 2, 5, 6}, {3, 4, 7, 8}};
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(st.Coefficient(0, bx, by, 0), luma[by][bx]) << bx << "," << by;
  }
  EXPECT_EQ(st.Coefficient(1, 0, 0, 0), 10);
  EXPECT_EQ(st.Coefficient(1, 1, 0, 0), 21);
  EXPECT_EQ(st.Coefficient(2, 0, 0, 0), -3);
  EXPECT_EQ(st.Coefficient(2, 1, 0, 0), -6);
}

// A grey baseline image 32 x 8 (four MCUs) with restart interval 2: the
// DC predictor starts from 0 again at the third MCU.
TEST(JpegScan, RestartMarkersResetThePredictor) {
  for (int rst : {0xD0, 0xD5, 0xD7}) {
    JpegStream s;
    s.Soi().Tables().Dri(2).Grey(32, 8).Sos({{1, 0, 0}});
    s.Raw(BitWriter().Dc(80).Eob().Dc(0).Eob().Flush()).Marker(rst);
    s.Raw(BitWriter().Dc(80).Eob().Dc(80).Eob().Flush()).Eoi();
    const jpeg_test::Outcome o = Decode(s.bytes);
    ASSERT_TRUE(o.ok) << o.failure;
    // DC 80 gives samples 138, 160 gives 148.
    EXPECT_EQ(o.At(0, 0) & 0xFF, 138u);
    EXPECT_EQ(o.At(8, 0) & 0xFF, 138u);
    EXPECT_EQ(o.At(16, 0) & 0xFF, 138u) << "restart " << rst;
    EXPECT_EQ(o.At(24, 0) & 0xFF, 148u);
  }
}

TEST(JpegScan, AMissingRestartMarkerEndsTheScanAsDone) {
  // Interval 1 and EOI where the first restart marker should be: the second
  // MCU is never decoded and keeps the zero samples of the planes.
  JpegStream s;
  s.Soi().Tables().Dri(1).Grey(16, 8).Sos({{1, 0, 0}}).Raw(BitWriter().Dc(8).Eob().Flush()).Eoi();
  const jpeg_test::Outcome o = Decode(s.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.At(0, 0), 0x818181u);
  EXPECT_EQ(o.At(8, 0), 0u);
  // Without a restart interval the count never runs out.
  Stages st;
  st.d.restart_interval = 0;
  JpgResetEntropy(&st.d);
  EXPECT_EQ(st.d.restart_left, 2147483647);
}

// One baseline grey block decoded from bits; the block is left in the
// record.
Stages DecodeOneBlock(const std::vector<uint8_t>& bits, int quantiser = 1, bool sixteen = false) {
  JpegStream s;
  s.Soi();
  if (sixteen) {
    s.Dqt16(0, quantiser);
  } else {
    s.Dqt(0, quantiser);
  }
  s.DcTable().AcTable().Grey(8, 8).Sos({{1, 0, 0}}).Raw(bits).Eoi();
  return Stages(s.bytes);
}

TEST(JpegScan, BaselineRunsAndEnds) {
  Stages st = DecodeOneBlock(BitWriter().Dc(5).Ac(0, 3).AcSymbol(0xF0).Ac(2, -7).Eob().Flush(), 2);
  ASSERT_TRUE(st.ThroughFrame());
  ASSERT_TRUE(st.NextScan()) << st.Failure();
  const int64_t* z = JpgZigzag(&st.d);
  EXPECT_EQ(st.d.block[0], 10);
  EXPECT_EQ(st.d.block[z[1]], 6);
  EXPECT_EQ(st.d.block[z[1 + 1 + 16 + 2]], -14) << "ZRL skips 16 positions, then a run of 2";
  int nonzero = 0;
  for (int i = 0; i < 64; ++i) nonzero += st.d.block[i] != 0 ? 1 : 0;
  EXPECT_EQ(nonzero, 3);
}

TEST(JpegScan, BaselineProductsWrapAndDcIsBounded) {
  {
    // 256 x 256 = 65536 wraps to 0; the DC value 100 x 256 fits.
    Stages st = DecodeOneBlock(BitWriter().Dc(100).Ac(0, 256).Ac(0, 129).Eob().Flush(), 256, true);
    ASSERT_TRUE(st.ThroughFrame());
    ASSERT_TRUE(st.NextScan()) << st.Failure();
    const int64_t* z = JpgZigzag(&st.d);
    EXPECT_EQ(st.d.block[0], 25600);
    EXPECT_EQ(st.d.block[z[1]], 0);
    EXPECT_EQ(st.d.block[z[2]], JpgWrap16(129 * 256));
  }
  {
    Stages st = DecodeOneBlock(BitWriter().Dc(2047).Eob().Flush(), 16);
    ASSERT_TRUE(st.ThroughFrame());
    ASSERT_TRUE(st.NextScan()) << st.Failure();
    EXPECT_EQ(st.d.block[0], 32752);
  }
  {
    Stages st = DecodeOneBlock(BitWriter().Dc(2048).Eob().Flush(), 16);
    ASSERT_TRUE(st.ThroughFrame());
    EXPECT_FALSE(st.NextScan());
    EXPECT_EQ(st.Failure(), "can't merge dc and ac");
  }
}

TEST(JpegScan, PredictorBeyond32BitsIsABadDelta) {
  Stages st(BitWriter().Put(1, 1).Flush());
  st.d.comps[0].dc_predictor = 2147483647;
  EXPECT_EQ(JpgDecodeDc(&st.d, 0, 1, 1), 0);
  EXPECT_EQ(st.Failure(), "bad delta");
  EXPECT_EQ(st.d.comps[0].dc_predictor, 2147483647) << "the predictor is left as it was";
}

TEST(JpegScan, BaselineBadCodes) {
  // An AC table of the one code 0 (end of block) meets a 1 bit.
  JpegStream s;
  s.Soi().Dqt(0).DcTable().Dht(1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00});
  s.Grey(8, 8).Sos({{1, 0, 0}}).Raw(BitWriter().Dc(0).Put(1, 1).Flush()).Eoi();
  const jpeg_test::Outcome o = Decode(s.bytes);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.failure, "bad huffman code");
}

// A progressive grey image of 64 x 8 (one row of 8 blocks), DC scan first.
JpegStream Progressive64x8() {
  JpegStream s;
  s.Soi().Tables().Grey(64, 8, 0xC2);
  BitWriter dc;
  for (int i = 0; i < 8; ++i) dc.Dc(0);
  s.Sos({{1, 0, 0}}, 0, 0).Raw(dc.Flush());
  return s;
}

TEST(JpegScan, ProgressiveEndOfBandRuns) {
  JpegStream s = Progressive64x8();
  // Block 0: one coefficient 5, then EOB run symbol 0x20 with bits 11:
  // 4 + 3 = 7 blocks end (blocks 0 to 6). Block 7: coefficient -7 at
  // position 2, then EOB.
  s.Sos({{1, 0, 0}}, 1, 63).Raw(BitWriter().Ac(0, 5).AcSymbol(0x20).Put(0b11, 2).Ac(1, -7).Eob().Flush()).Eoi();
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame());
  ASSERT_TRUE(st.NextScan()) << st.Failure();
  ASSERT_TRUE(st.NextScan()) << st.Failure();
  const int64_t* z = JpgZigzag(&st.d);
  EXPECT_EQ(st.Coefficient(0, 0, 0, static_cast<int>(z[1])), 5);
  for (int b = 1; b < 7; ++b) {
    for (int k = 1; k < 64; ++k) ASSERT_EQ(st.Coefficient(0, b, 0, k), 0) << b;
  }
  EXPECT_EQ(st.Coefficient(0, 7, 0, static_cast<int>(z[2])), -7);
  EXPECT_EQ(st.Coefficient(0, 7, 0, static_cast<int>(z[1])), 0);
}

TEST(JpegScan, ProgressiveRefinements) {
  JpegStream s;
  s.Soi().Tables().Grey(8, 8, 0xC2);
  // DC first with Al 1: DC 3 stored as 6. AC first (1..5) with Al 1:
  // values 1 and -1 at positions 1 and 3, stored as 2 and -2.
  s.Sos({{1, 0, 0}}, 0, 0, 0, 1).Raw(BitWriter().Dc(3).Flush());
  s.Sos({{1, 0, 0}}, 1, 5, 0, 1).Raw(BitWriter().Ac(0, 1).Ac(1, -1).Eob().Flush());
  // DC refinement: bit 1 adds 1.
  s.Sos({{1, 0, 0}}, 0, 0, 1, 0).Raw(BitWriter().Put(1, 1).Flush());
  // AC refinement (1..5): symbol 0x01 with sign bit 1 places +1 at the
  // first zero position after a run of 0 zeros; the walk passes position 1
  // (non-zero: correction bit 1 -> 3), lands on position 2 (zero, run 0):
  // +1. Then EOB (0x00) with r = 0: position 3 (non-zero, correction bit 0
  // -> stays -2), positions 4 and 5 zero.
  s.Sos({{1, 0, 0}}, 1, 5, 1, 0).Raw(BitWriter().AcSymbol(0x01).Put(1, 1).Put(1, 1).Eob().Put(0, 1).Flush());
  s.Eoi();
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame());
  for (int scan = 0; scan < 4; ++scan) ASSERT_TRUE(st.NextScan()) << scan << ": " << st.Failure();
  const int64_t* z = JpgZigzag(&st.d);
  EXPECT_EQ(st.Coefficient(0, 0, 0, 0), 7);
  EXPECT_EQ(st.Coefficient(0, 0, 0, static_cast<int>(z[1])), 3);
  EXPECT_EQ(st.Coefficient(0, 0, 0, static_cast<int>(z[2])), 1);
  EXPECT_EQ(st.Coefficient(0, 0, 0, static_cast<int>(z[3])), -2);
  EXPECT_EQ(st.Coefficient(0, 0, 0, static_cast<int>(z[4])), 0);
  EXPECT_EQ(st.d.eobrun, 0);
}

TEST(JpegScan, DcRefinementTouchesOnlyTheDc) {
  JpegStream s;
  s.Soi().Tables().Grey(16, 8, 0xC2);
  s.Sos({{1, 0, 0}}, 0, 0, 0, 2).Raw(BitWriter().Dc(1).Dc(0).Flush());            // 4, 4
  s.Sos({{1, 0, 0}}, 1, 63, 0, 0).Raw(BitWriter().Ac(0, 9).Eob().Ac(0, 9).Eob().Flush());
  s.Sos({{1, 0, 0}}, 0, 0, 2, 1).Raw(BitWriter().Put(0b10, 2).Flush());             // +2, +0
  s.Eoi();
  Stages st(s.bytes);
  ASSERT_TRUE(st.ThroughFrame());
  for (int scan = 0; scan < 3; ++scan) ASSERT_TRUE(st.NextScan()) << scan << ": " << st.Failure();
  EXPECT_EQ(st.Coefficient(0, 0, 0, 0), 6);
  EXPECT_EQ(st.Coefficient(0, 1, 0, 0), 4);
  EXPECT_EQ(st.Coefficient(0, 0, 0, 1), 9);
  EXPECT_EQ(st.Coefficient(0, 1, 0, 1), 9);
}

TEST(JpegScan, ProgressiveScansThatMixDcAndAc) {
  struct Case {
    const char* name;
    int ss;
    int se;
    bool interleaved;
  } cases[] = {
      {"AC band in an interleaved scan", 1, 5, true},
      {"DC scan reaching into the AC band", 0, 5, false},
  };
  for (const Case& c : cases) {
    JpegStream s = Frame420(0xC2);
    if (c.interleaved) {
      s.Sos({{1, 0, 0}, {2, 0, 0}}, c.ss, c.se);
    } else {
      s.Sos({{1, 0, 0}}, c.ss, c.se);
    }
    s.Raw(BitWriter().Dc(0).Flush()).Eoi();
    const jpeg_test::Outcome o = Decode(s.bytes);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.failure, "can't merge dc and ac") << c.name;
  }
}

}  // namespace

// The JPEG decoder's inverse DCT and progressive finish, and the helpers
// every stage shares.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::JpegStream;
using jpeg_test::Stages;
using namespace zav::image_detail;

// The shift rounds towards minus infinity: -9 / 8 gives -2, where a truncating division would give
// -1. The wraps keep the low bits as a signed value, so one past the top comes out at the bottom.
TEST(JpegArithmetic, ShiftClampWrap) {
  EXPECT_EQ(JpgShiftDown(-1, 4), -1);
  EXPECT_EQ(JpgShiftDown(-9, 3), -2);
  EXPECT_EQ(JpgShiftDown(9, 3), 1);
  EXPECT_EQ(JpgClamp8(-1), 0);
  EXPECT_EQ(JpgClamp8(256), 255);
  EXPECT_EQ(JpgClamp8(77), 77);
  EXPECT_EQ(JpgWrap16(32768), -32768);
  EXPECT_EQ(JpgWrap16(-32769), 32767);
  EXPECT_EQ(JpgWrap16(65536), 0);
  EXPECT_EQ(JpgWrap32(2147483648LL), -2147483648LL);
  EXPECT_EQ(JpgWrap32(-2147483649LL), 2147483647LL);
}

// A record with one plane of width x height bytes, filled with fill.
struct Plane {
  Stages s;
  Plane(int64_t width, int64_t height, uint8_t fill = 7) {
    s.d.planes_size = width * height;
    s.d.planes = Stages::Alloc<uint8_t>(s.d.planes_size);
    // The fill differs from what the tests write, so that untouched samples can be told apart.
    std::memset(s.d.planes, fill, static_cast<size_t>(s.d.planes_size));
  }
  // Clears the block before setting the entries, so a call leaves nothing of an earlier one. The
  // indices are in natural order: 1 is the first horizontal frequency, 8 the first vertical one.
  void Block(std::initializer_list<std::pair<int, int64_t>> entries) {
    for (int i = 0; i < 64; ++i) s.d.block[i] = 0;
    for (const auto& [k, v] : entries) s.d.block[k] = v;
  }
  // Widened to int so that a failed comparison prints numbers, not characters. The range is not
  // checked against the plane.
  std::vector<int> Row(int64_t offset, int64_t count) const {
    return std::vector<int>(s.d.planes + offset, s.d.planes + offset + count);
  }
};

// A lone DC value gives 128 + floor((dc + 4) / 8), clamped to a byte: 4 gives 129, 3 stays at 128,
// and -5 gives 128 + floor(-1 / 8) = 127.
TEST(JpegIdct, DcOnlyBlocksAreFlat) {
  struct Case {
    int64_t dc;
    int sample;
  } cases[] = {{0, 128}, {4, 129}, {-5, 127}, {1016, 255}, {-1024, 0}, {3, 128}, {32767, 255}, {-32768, 0}};
  for (const Case& c : cases) {
    for (bool wide : {true, false}) {
      JpgUseWideVectors(wide);
      Plane p(8, 8);
      p.Block({{0, c.dc}});
      JpgIdctBlock(&p.s.d, 0, 8);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(p.s.d.planes[i], c.sample) << c.dc;
      // The full transform, which the scan decoder may run on such a
      // block, gives the same flat block.
      Plane full(8, 8);
      full.Block({{0, c.dc}});
      JpgIdctBlockInRange(&full.s.d, 0, 8, true);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(full.s.d.planes[i], c.sample) << c.dc << (wide ? " wide" : "");
    }
  }
  // A step of 7 shares no factor with 8, so the sweep meets every remainder of the rounding while
  // covering the 16-bit range with about 9400 values.
  for (int64_t dc = -32768; dc <= 32767; dc += 7) {
    for (bool wide : {true, false}) {
      JpgUseWideVectors(wide);
      Plane full(8, 8);
      full.Block({{0, dc}});
      JpgIdctBlockInRange(&full.s.d, 0, 8, true);
      const int64_t flat = std::clamp<int64_t>(128 + JpgShiftDown(dc + 4, 3), 0, 255);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(full.s.d.planes[i], flat) << dc << (wide ? " wide" : "");
    }
  }
  // The switch outlives the test, so it is set back for those that run afterwards.
  JpgUseWideVectors(true);
}

TEST(JpegIdct, OneFrequencyGivesItsWave) {
  // 128 + 100 / 8 x sqrt(2) x cos((2x + 1) pi / 16), rounded: x = 0 gives 128 + 17.3, so 145, and
  // x = 7 mirrors it with 111.
  const std::vector<int> wave = {145, 143, 138, 131, 125, 118, 113, 111};
  for (bool wide : {true, false}) {
    JpgUseWideVectors(wide);
    Plane p(8, 8);
    p.Block({{1, 100}});
    JpgIdctBlock(&p.s.d, 0, 8);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(p.Row(8 * r, 8), wave) << "row " << r;
    Plane q(8, 8);
    // Index 8 is the transposed case: the same wave now runs down each column, which would expose
    // swapped passes.
    q.Block({{8, 100}});
    JpgIdctBlock(&q.s.d, 0, 8);
    for (int c = 0; c < 8; ++c) {
      for (int r = 0; r < 8; ++r) EXPECT_EQ(q.s.d.planes[8 * r + c], wave[static_cast<size_t>(r)]);
    }
  }
  JpgUseWideVectors(true);
}

TEST(JpegIdct, BlocksStayInsideThePlanes) {
  const int64_t stride = 16;
  Plane p(16, 10, 7);
  // The last offset at which a block fits: 160 - 7 x 16 - 8 = 40, which is row 2, column 8. Its
  // final byte is 40 + 112 + 7 = 159, the end of the plane.
  const int64_t last = p.s.d.planes_size - 7 * stride - 8;
  p.Block({{0, 8}});  // samples 129
  JpgIdctBlock(&p.s.d, last, stride);
  EXPECT_EQ(p.s.d.failed, 0);
  EXPECT_EQ(p.s.d.planes[p.s.d.planes_size - 1], 129) << "the last byte is written";
  EXPECT_EQ(p.s.d.planes[last - 1], 7);

  // One byte too far and one byte too early. The range must be checked before the first store, as
  // the untouched fill below shows.
  for (int64_t offset : {last + 1, int64_t{-1}}) {
    Plane q(16, 10, 7);
    q.Block({{0, 8}});
    JpgIdctBlock(&q.s.d, offset, stride);
    EXPECT_EQ(q.s.Failure(), "block out of range") << offset;
    for (int64_t i = 0; i < q.s.d.planes_size; ++i) ASSERT_EQ(q.s.d.planes[i], 7) << "nothing written";
  }
}

TEST(JpegIdct, KernelFieldsHoldTheHalves) {
  Stages s;
  int64_t* in = s.d.work + kJpgWorkIdctIn;
  for (int i = 0; i < 8; ++i) in[i] = 0;
  in[0] = 1;
  JpgIdct1D(&s.d);
  for (int i = 0; i < 4; ++i) {
    // 4096 is 2^12, the fixed-point scale of the kernel: an input of 1 at frequency 0 adds this to
    // each even half and nothing to the odd ones.
    EXPECT_EQ(s.d.idct_even[i], 4096);
    EXPECT_EQ(s.d.idct_odd[i], 0);
  }
  // Only two inputs are rewritten. The other six are expected to be 0 still, so the kernel must
  // leave its input fields as they were.
  in[0] = 0;
  in[1] = 1;
  JpgIdct1D(&s.d);
  // s1 alone: q5 = 4816, q1 = q5 - 3685, q2 = q5, q4 = -1597.
  EXPECT_EQ(s.d.idct_odd[3], 6149 + (4816 - 3685) - 1597);
  EXPECT_EQ(s.d.idct_odd[2], 4816);
  EXPECT_EQ(s.d.idct_odd[1], 4816 - 1597);
  EXPECT_EQ(s.d.idct_odd[0], 4816 - 3685);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.d.idct_even[i], 0);
}

// The 256-bit path must give the 64-bit path's samples for every block,
// including those whose values push the lanes to their bounds (and past
// them, where it must hand over).
TEST(JpegIdct, WideLanesGiveThePortableSamples) {
  // The switch reports whether the wide path is available. Without it both runs would take the
  // same path and the comparison would prove nothing.
  if (!JpgUseWideVectors(true)) GTEST_SKIP() << "this processor has no 256-bit integer vectors";
  // A fixed seed keeps the blocks the same in every run, so the block number in a failure message
  // is enough to find it again.
  std::mt19937 rng(61);
  for (int n = 0; n < 20000; ++n) {
    int64_t block[64];
    const int kind = n % 5;
    for (int i = 0; i < 64; ++i) {
      int64_t v = 0;
      switch (kind) {
        case 0: v = static_cast<int64_t>(rng() % 65536) - 32768; break;            // anything 16-bit
        case 1: v = (rng() % 4 == 0) ? static_cast<int64_t>(rng() % 2001) - 1000 : 0; break;  // sparse
        case 2: v = (rng() & 1) != 0 ? 32767 : -32768; break;                      // extremes
        case 3: v = i < 10 ? static_cast<int64_t>(rng() % 8001) - 4000 : 0; break;  // low frequencies
        default: v = static_cast<int64_t>(rng() % 600001) - 300000; break;          // beyond 16 bits
      }
      block[i] = v;
    }
    uint8_t wide[64];
    uint8_t portable[64];
    for (bool use_wide : {true, false}) {
      JpgUseWideVectors(use_wide);
      Plane p(8, 8);
      // Both paths get the same 64 values and a new plane each, so a difference can only come from
      // the transform.
      std::memcpy(p.s.d.block, block, sizeof block);
      JpgIdctBlock(&p.s.d, 0, 8);
      std::memcpy(use_wide ? wide : portable, p.s.d.planes, 64);
    }
    ASSERT_EQ(std::memcmp(wide, portable, 64), 0) << "block " << n << " of kind " << kind;
  }
  JpgUseWideVectors(true);
}

TEST(JpegProgressiveFinish, BaselineFramesAreLeftAlone) {
  Plane p(8, 8, 9);
  // This record has no coefficient store, so the finish has to return on the frame kind before it
  // looks at the component.
  p.s.d.progressive = 0;
  p.s.d.comp_count = 1;
  JpgFinishProgressive(&p.s.d);
  EXPECT_EQ(p.s.d.failed, 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p.s.d.planes[i], 9);
}

TEST(JpegProgressiveFinish, DequantisesAndStopsAtAMissingTable) {
  // Three components: tables 0 and 1 defined, the second names table 2.
  Stages s(JpegStream()
               .Soi()
               .Dqt(0, 2)
               .Dqt(1, 1)
               .Sof(0xC2, 9, 8, {{1, 1, 1, 0}, {2, 1, 1, 2}, {3, 1, 1, 1}})
               .bytes);
  // The frame is accepted although table 2 is undefined; the missing table is only noticed when
  // the finish reaches the component that needs it.
  ASSERT_TRUE(s.ThroughFrame()) << s.Failure();
  const JpgComponent& y = s.d.comps[0];
  // The DC entries are multiplied by the quantiser 2.
  s.d.coeffs[y.coeff_off] = 2;
  // Blocks are stored 64 coefficients apart, so this is the DC of the second block. -5 x 2 = -10
  // gives 128 + floor(-6 / 8) = 127.
  s.d.coeffs[y.coeff_off + 64] = -5;
  s.d.coeffs[s.d.comps[1].coeff_off] = 40;
  JpgFinishProgressive(&s.d);
  EXPECT_EQ(s.Failure(), "missing DQT");
  EXPECT_EQ(s.Sample(0, 0, 0), 129) << "128 + floor((4 + 4) / 8): the first component is finished";
  EXPECT_EQ(s.Sample(0, 8, 7), 127);
  EXPECT_EQ(s.Sample(1, 0, 0), 0) << "the second component is not";
}

TEST(JpegProgressiveFinish, OnlyBlocksWithImageSamples) {
  // 17 x 8 with 2 x 1 sampling of the first component: 3 blocks hold
  // samples of its plane of 4 block columns; the fourth stays 0.
  Stages s(JpegStream().Soi().Dqt(0, 1).Sof(0xC2, 17, 8, {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}).bytes);
  ASSERT_TRUE(s.ThroughFrame()) << s.Failure();
  const JpgComponent& y = s.d.comps[0];
  EXPECT_EQ(y.blocks_w, 4);
  EXPECT_EQ(y.comp_w, 17);
  // The padding block gets a coefficient too. If the finish transformed it, its samples would be
  // 130 and not 0.
  for (int b = 0; b < 4; ++b) s.d.coeffs[y.coeff_off + 64 * b] = 16;  // samples 130
  JpgFinishProgressive(&s.d);
  EXPECT_EQ(s.d.failed, 0);
  EXPECT_EQ(s.Sample(0, 0, 0), 130);
  // Column 23 is the last of the third block: 17 samples need ceil(17 / 8) = 3 blocks, and whole
  // blocks are written.
  EXPECT_EQ(s.Sample(0, 23, 7), 130);
  EXPECT_EQ(s.Sample(0, 24, 0), 0) << "the fourth block column only pads the MCU";
  EXPECT_EQ(s.Sample(0, 31, 7), 0);
}

}  // namespace

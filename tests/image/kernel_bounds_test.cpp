// Every kernel on edge sizes with its blocks placed against pages without
// access (at their end and at their start): a read or write outside a
// block ends the test with a fault.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "image/kernels/kernels.h"
#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/kernel_test_util.h"

namespace {

using kernel_test::GuardedBlock;
using kernel_test::Grey4;

// Runs the resampling, rotation, integer scaling, colour and smoothing kernels on blocks bordered
// by pages without access, so a stray access kills the process instead of failing an expectation.
// Most tests fill a source with FillPattern, call one kernel and look at little of its output. A
// block is flush with only one guard page unless its bytes fill whole pages, so several tests
// repeat each case with at_start set to catch accesses before the first word as well.
struct Sizes {
  int64_t w, h, tw, th;
};

// Single pixels, single rows and columns, odd sizes and extreme factors,
// and the column whose last reducing output runs past its end.
const Sizes kSizes[] = {
    {1, 1, 1, 9},   {1, 1, 9, 1},    {1, 1, 300, 1}, {1, 1, 1, 300}, {1, 7, 1, 1},
    {7, 1, 1, 1},   {3, 5, 2, 9},    {5, 3, 11, 2},  {1, 172, 1, 85}, {2, 172, 3, 85},
    {1000, 1, 1, 1}, {1, 1000, 1, 3}, {7, 3, 1, 1},   {3, 7, 1000, 1}, {17, 13, 5, 29},
};

// The factor 37 is odd, so 256 neighbouring words all get different values: word 7 gets 259 & 255
// = 3. n must not exceed the block's words; 0 writes nothing.
void FillPattern(const GuardedBlock& b, int64_t n) {
  for (int64_t i = 0; i < n; ++i) b[i] = Grey4(static_cast<uint32_t>((i * 37) & 0xFF));
}

TEST(KernelBounds, ResamplerPassesStayInsideTheirBlocks) {
  namespace d = zav::image_detail;
  for (const Sizes& s : kSizes) {
    for (bool at_start : {false, true}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " to " << s.tw << "x" << s.th
                                      << (at_start ? " (start)" : " (end)"));
      // Each pass runs only where its axis changes, and the horizontal one comes first, so the
      // vertical source is already tw wide. For 3x5 to 2x9, 15 words reduce to 10, then a newly
      // filled block of 10 enlarges to 18.
      if (s.w != s.tw) {
        GuardedBlock src(s.w * s.h, at_start), dst(s.tw * s.h, at_start);
        FillPattern(src, s.w * s.h);
        if (s.tw > s.w) {
          d::EnlargeHorizontal(src.get(), s.w, s.h, dst.get(), s.tw);
        } else {
          d::ReduceHorizontal(src.get(), s.w, s.h, dst.get(), s.tw);
        }
      }
      if (s.h != s.th) {
        GuardedBlock src(s.tw * s.h, at_start), dst(s.tw * s.th, at_start);
        FillPattern(src, s.tw * s.h);
        if (s.th > s.h) {
          d::EnlargeVertical(src.get(), s.tw, s.h, dst.get(), s.th);
        } else {
          d::ReduceVertical(src.get(), s.tw, s.h, dst.get(), s.th);
        }
      }
      // The entry point with its source against the guard.
      GuardedBlock src(s.w * s.h, at_start);
      FillPattern(src, s.w * s.h);
      uint32_t* out = zav::ResampleImgS(src.get(), s.w, s.h, s.tw, s.th);
      // Null is tolerated only for an unchanged size. No row of kSizes has one, so each row must
      // give a block, which FreeS releases.
      if (s.w != s.tw || s.h != s.th) {
        ASSERT_NE(out, nullptr);
      }
      if (out != nullptr) (void)FreeS(out);
    }
  }
}

// A uniform column of 172 rows reduced to 85: the last output's end passes
// the column's end; what it reads comes from inside.
TEST(KernelBounds, AReducedColumnReadsNothingPastItsEnd) {
  GuardedBlock src(172), dst(85);
  for (int i = 0; i < 172; ++i) src[i] = Grey4(200);
  zav::image_detail::ReduceVertical(src.get(), 1, 172, dst.get(), 85);
  // Rows before the block in its page are zeros and do not fault, so reading them would show up as
  // a value below 199. One step below 200 is left for rounding.
  for (int i = 0; i < 85; ++i) {
    EXPECT_GE(dst[i] & 0xFF, 199u) << i;
    EXPECT_LE(dst[i] & 0xFF, 200u) << i;
  }
}

TEST(KernelBounds, RotationReadsOnlyTheSourceAndWritesOnlyTheOutput) {
  const struct {
    int64_t w, h;
    double angle;
  } cases[] = {{1, 1, 0.0}, {1, 9, 0.7}, {9, 1, 1.5707963267948966}, {5, 3, 3.0},
               {0, 0, 1.0}, {4, 4, -2.2}, {3, 3, 1e300}};
  for (const auto& c : cases) {
    for (bool at_start : {false, true}) {
      int64_t ow = 0, oh = 0;
      // The output block takes its size from RotatedSize, so the two kernels must agree on it. A
      // 0x0 source gets no accessible page at all, and reading even one word faults.
      zav::image_detail::RotatedSize(c.w, c.h, c.angle, &ow, &oh);
      GuardedBlock src(c.w * c.h, at_start), dst(ow * oh, at_start);
      FillPattern(src, c.w * c.h);
      zav::image_detail::RotateInto(src.get(), c.w, c.h, c.angle, dst.get(), ow, oh);
    }
  }
}

TEST(KernelBounds, IntegerScalingStaysInsideItsBlocksAndTables) {
  const Sizes cases[] = {{1, 1, 1, 1}, {1, 1, 3, 1}, {1, 1, 1, 255}, {1, 1, 300, 1},
                         {3, 1, 4, 1}, {1, 5, 1, 9}, {7, 3, 11, 8}, {10, 1, 4, 1},
                         {9, 13, 2, 1}, {13, 9, 0, 0}, {2, 2, 1, 1}, {172, 1, 85, 1}};
  for (const Sizes& s : cases) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " to " << s.tw << "x" << s.th);
    // The table has one byte per unit of the source's longer side, whatever the target: 13 bytes
    // for 9x13, 1 byte for 1x1 to 300x1.
    const auto larger = static_cast<uint64_t>(s.w > s.h ? s.w : s.h);
    {
      // Each axis takes the larger of source and target, so an axis asked to shrink still has room
      // for the source: 10x1 to 4x1 gets 10 words.
      const int64_t W = s.tw > s.w ? s.tw : s.w, H = s.th > s.h ? s.th : s.h;
      GuardedBlock src(s.w * s.h), dst(W * H);
      std::unique_ptr<GuardedBlock> table(GuardedBlock::Table(larger));
      FillPattern(src, s.w * s.h);
      zav::ReplicateImg(src.get(), dst.get(), s.w, s.h, s.tw, s.th, table->bytes());
    }
    {
      GuardedBlock px(s.w * s.h);
      std::unique_ptr<GuardedBlock> table(GuardedBlock::Table(larger));
      FillPattern(px, s.w * s.h);
      EXPECT_EQ(zav::DecimateImg(px.get(), s.w, s.h, s.tw, s.th, table->bytes()), 0);
    }
    if (s.tw <= s.w && s.th <= s.h) {
      GuardedBlock src(s.w * s.h);
      FillPattern(src, s.w * s.h);
      uint32_t* out = zav::MergeShrinkImg(src.get(), s.w, s.h, s.tw, s.th);
      ASSERT_NE(out, nullptr);
      // The kernel may hand back the source itself, which is a mapping owned by GuardedBlock and
      // must not go to FreeS.
      if (out != src.get()) (void)FreeS(out);
    }
  }
}

TEST(KernelBounds, ColourAdjustmentAndSmoothingStayInsideTheBlock) {
  const int64_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 3}, {2, 5}, {5, 4}};
  for (const auto& s : sizes) {
    for (bool at_start : {false, true}) {
      GuardedBlock px(s[0] * s[1], at_start);
      FillPattern(px, s[0] * s[1]);
      // The modes run in turn on the same block, so each starts from what the one before left.
      // Results are ignored, since only the guards judge here.
      for (int64_t mode = 0; mode <= 13; ++mode) (void)zav::AdjustImgColors(px.get(), s[0], s[1], mode, 0.5);
      zav::SmoothImg(px.get(), s[0], s[1]);
    }
  }
}

}  // namespace

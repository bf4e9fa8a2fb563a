// The vector graphics' common layer: blocks, the failure line and abort,
// the coordinate counts of the path commands and the numeric helpers.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "image/zavv.h"
#include "tests/image/zavv_test_util.h"

namespace {

using namespace zav::zavv;
using zavv_test::FailureLine;
using zavv_test::FailureOf;

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

TEST(ZavvAlloc, BlocksAreZeroWithEightBytesOfSlack) {
  for (uint64_t n : {0ull, 1ull, 13ull, 4096ull}) {
    auto* block = static_cast<uint8_t*>(zavv_alloc(n));
    ASSERT_NE(block, nullptr);
    // Reads past the requested size on purpose: the 8 extra bytes belong to the block, even for a
    // request of 0.
    for (uint64_t i = 0; i < n + 8; ++i) ASSERT_EQ(block[i], 0) << "n " << n << " byte " << i;
    zavv_free(block);
  }
  zavv_free(nullptr);
}

TEST(ZavvAlloc, ARequestTheHeapCannotMeetFailsInsteadOfReturningNull) {
  EXPECT_EQ(FailureOf([] { (void)zavv_alloc(1ull << 62); }),
            FailureLine("zavv_alloc: out of memory"));
  // Adding the 8 bytes of slack wraps this to 4, so without an overflow check a tiny block would
  // be returned.
  EXPECT_EQ(FailureOf([] { (void)zavv_alloc(UINT64_MAX - 3); }),
            FailureLine("zavv_alloc: out of memory"));
}

TEST(ZavvFail, WritesOneLineThenTheProcessGetsSigabrt) {
  // The anchors demand that nothing else is written; the parentheses are escaped because the text
  // is a regular expression.
  EXPECT_EXIT(zavv_fail("LoadBinary: size"), testing::KilledBySignal(SIGABRT),
              "^terminate called after throwing an instance of 'int' \\(V_ZAVV: "
              "LoadBinary: size\\)\n$");
}

TEST(ZavvFail, AHandlerThatResumesElsewhereSeesTheWholeLine) {
  EXPECT_EQ(FailureOf([] { zavv_fail("SvgBaseElement::Get_xy_by_t"); }),
            "terminate called after throwing an instance of 'int' "
            "(V_ZAVV: SvgBaseElement::Get_xy_by_t)\n");
  EXPECT_EQ(FailureOf([] {}), "(returned)");
}

TEST(PathCmdArgCount, TakesTheCoordinatesOfEachCode) {
  const int64_t expected[34] = {2, 2, 0, 2, 2, 2, 2, 1, 1, 1, 1, 4, 4, 2, 2, 6, 6,
                                4, 4, 8, 8, 6, 6, 8, 7, 7, 4, 4, 2, 2, 6, 6, 4, 4};
  for (int64_t code = 0; code < 34; ++code) {
    EXPECT_EQ(Path_cmd_arg_count(code), expected[code]) << "code " << code;
  }
  // 1 << 40 has its low 32 bits clear, so a code cut to 32 bits would pass for code 0 and give 2.
  const int64_t outside[] = {34, 40, 255, int64_t(1) << 40, -1, INT64_MIN};
  for (int64_t code : outside) {
    EXPECT_EQ(Path_cmd_arg_count(code), 0) << "code " << code;
  }
}

TEST(ZavvNumbers, MinAndMaxTakeTheSecondArgumentUnlessTheFirstWins) {
  const double nan = quiet_nan();
  EXPECT_EQ(max_of(2, 1), 2);
  EXPECT_EQ(min_of(1, 2), 1);
  // A comparison with NaN is false, so the second argument is returned; equal zeros follow the
  // same rule, which makes the argument order matter.
  EXPECT_EQ(max_of(nan, 3), 3);
  EXPECT_TRUE(std::isnan(max_of(3, nan)));
  EXPECT_EQ(min_of(nan, 3), 3);
  EXPECT_TRUE(std::isnan(min_of(3, nan)));
  EXPECT_EQ(Bits(max_of(-0.0, 0.0)), Bits(0.0));
  EXPECT_EQ(Bits(max_of(0.0, -0.0)), Bits(-0.0));
  EXPECT_EQ(Bits(min_of(0.0, -0.0)), Bits(-0.0));
  EXPECT_EQ(Bits(min_of(-0.0, 0.0)), Bits(0.0));
}

TEST(ZavvNumbers, AbsKeepsNegativeZeroAndNan) {
  EXPECT_EQ(abs_of(-2.5), 2.5);
  EXPECT_EQ(abs_of(2.5), 2.5);
  // -0.0 is not below 0, so it is not negated, unlike with fabs.
  EXPECT_EQ(Bits(abs_of(-0.0)), Bits(-0.0));
  EXPECT_TRUE(std::isnan(abs_of(quiet_nan())));
  EXPECT_EQ(is_nan(quiet_nan()), 1);
  EXPECT_EQ(is_nan(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(is_nan(0.0), 0);
}

TEST(ZavvNumbers, ConstantsHaveTheirBitPatterns) {
  EXPECT_EQ(Bits(float_min()), 0x3810000000000000ull);
  EXPECT_EQ(float_min(), 1.1754943508222875e-38);
  EXPECT_EQ(Bits(float_max()), 0x47EFFFFFE0000000ull);
  EXPECT_EQ(float_max(), 3.4028234663852886e+38);
  EXPECT_EQ(Bits(double_min()), 0x0010000000000000ull);
  EXPECT_EQ(Bits(double_max()), 0x7FEFFFFFFFFFFFFFull);
  EXPECT_EQ(Bits(quiet_nan()), 0x7FF8000000000000ull);
  EXPECT_EQ(bits_to_double(0x3FF0000000000000ull), 1.0);
}

TEST(ZavvNumbers, FloatPrecisionRoundsToNearestAndOverflowsToInfinity) {
  EXPECT_EQ(to_float_precision(0.1), 0.100000001490116119384765625);
  EXPECT_EQ(to_float_precision(1.0), 1.0);
  EXPECT_EQ(to_float_precision(float_max()), float_max());
  // Just below the midpoint to 2^128 still rounds to the largest float.
  EXPECT_EQ(to_float_precision(bits_to_double(0x47EFFFFFEFFFFFFFull)), float_max());
  // Exactly the midpoint between the largest float and 2^128: the tie goes to the even neighbour,
  // which is infinity.
  EXPECT_EQ(to_float_precision(bits_to_double(0x47EFFFFFF0000000ull)), INFINITY);
  EXPECT_EQ(to_float_precision(1e39), INFINITY);
  EXPECT_EQ(to_float_precision(-1e39), -INFINITY);
  EXPECT_EQ(to_float_precision(1e300), INFINITY);
  EXPECT_TRUE(std::isnan(to_float_precision(quiet_nan())));
}

}  // namespace

// The auxiliary generators of a RandGen (the random grid and curve), the
// process-wide SimpleRand, and the periodic and fixed-table noise forms.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "builtins/math/math_builtins.h"
#include "memory/memory.h"

namespace {

using namespace zav;

// A zeroed RandGen with a chosen seed, owned by the test. The zeroing lets the destructor tell
// from gridPresent and noiseBlock what was really built, and MtRandSeed comes after MtRandInit so
// that the draws start from the given seed.
struct Gen {
  RandGen* g;
  explicit Gen(uint32_t seed) {
    g = static_cast<RandGen*>(std::calloc(1, sizeof(RandGen)));
    MtRandInit(g);
    MtRandSeed(g, seed);
  }
  ~Gen() {
    // RandGridFree clears gridPresent, so a test that has already freed its grid does not have it
    // freed twice here.
    if (g->gridPresent != 0) RandGridFree(g);
    if (g->noiseBlock != nullptr) (void)PgMemoryFree(g->noiseBlock);
    std::free(g);
  }
};

TEST(RandGrid, CellsAreDrawsRowAfterRow) {
  Gen a(99), ref(99);
  EXPECT_EQ(RandGridValue(a.g, 1, 1, 1.0), 0.0);  // no grid yet
  RandGridBuild(a.g, 30, 20, 10.0, 10.0);
  EXPECT_EQ(a.g->gridCellsX, 3u);
  EXPECT_EQ(a.g->gridCellsY, 2u);
  EXPECT_EQ(a.g->gridPresent, 1);
  // Three by two cells need the values at their corners, (3 + 1) * (2 + 1) = 12 draws, so a row is
  // 4 values long.
  uint32_t want[12];
  for (uint32_t& w : want) w = static_cast<uint32_t>(MtRandNext(ref.g));
  EXPECT_EQ(std::memcmp(a.g->gridCells, want, sizeof want), 0);
  // ceil(15 / 10) = 2, ceil(5 / 10) = 1: row 1, column 2.
  EXPECT_EQ(RandGridValue(a.g, 15, 5, 4294967295.0), static_cast<double>(want[1 * 4 + 2]));
  // At a cell's corner the blend is that cell; halfway it is the mean.
  const double corner = RandGridInterpolated(a.g, 0, 10, 10, 4294967295.0);
  EXPECT_EQ(corner, static_cast<double>(want[1 * 4 + 1]));
  // x = 15 lies midway between columns 1 and 2 while y = 10 is exactly on row 1, so just want[5]
  // and want[6] take part.
  const double half = RandGridInterpolated(a.g, 0, 15, 10, 4294967295.0);
  EXPECT_DOUBLE_EQ(half, (static_cast<double>(want[5]) + want[6]) / 2);
  const double shaped = RandGridInterpolated(a.g, 1, 15, 10, 4294967295.0);
  const double w = (1.0 - std::cos(3.1415927 * 0.5)) * 0.5;  // the shaping constant is not pi
  EXPECT_DOUBLE_EQ(shaped, want[5] * (1 - w) + want[6] * w);
  // Far outside positions read the edge cells.
  EXPECT_EQ(RandGridValue(a.g, 1e9, -1e9, 4294967295.0), static_cast<double>(want[3]));
  RandGridFree(a.g);
  EXPECT_EQ(a.g->gridPresent, 0);
  EXPECT_EQ(RandGridInterpolated(a.g, 0, 1, 1, 1.0), 0.0);
}

TEST(RandCurve, LinearModeDrawsPerCell) {
  Gen a(7), ref(7);
  // This amplitude cancels the scale of a float draw, so the curve's values can be compared with
  // raw draws.
  const double amp = 4294967295.0;
  const double d1 = static_cast<double>(MtRandNext(ref.g));
  const double d2 = static_cast<double>(MtRandNext(ref.g));
  // First cell: a fresh a and b; t = trunc(|x - (cell - 1) * step|) / step.
  EXPECT_EQ(RandCurve(a.g, 0, 5, amp, 10), d1 * 0.5 + d2 * 0.5);
  // Still in the first cell, so nothing is drawn: t = 6 / 10 = 0.6 weighs the same two values.
  EXPECT_EQ(RandCurve(a.g, 0, 6, amp, 10), d1 * 0.4 + d2 * 0.6);
  // The next cell starts from the old b.
  const double d3 = static_cast<double>(MtRandNext(ref.g));
  // x = 12 is in the second cell, 2 past its start, so t = 0.2 and one new draw is enough.
  EXPECT_EQ(RandCurve(a.g, 0, 12, amp, 10), d2 * 0.8 + d3 * 0.2);
}

TEST(RandCurve, CubicAndBezierStayWithinTheirValues) {
  Gen a(11);
  for (double x = 0.5; x < 200; x += 3) {
    // A cubic can overshoot the values it passes through, so mode 2 is held to finite results and
    // not to a range.
    const double v = RandCurve(a.g, 2, x, 1.0, 10);
    EXPECT_TRUE(std::isfinite(v));
  }
  // Separate generators, so that mode 4 does not continue the curve state and draws that mode 3
  // leaves behind.
  Gen b(11), c(11);
  for (int mode : {3, 4}) {
    RandGen* g = mode == 3 ? b.g : c.g;
    for (double x = 0.5; x < 200; x += 3) {
      const double v = RandCurve(g, mode, x, 100.0, 10);
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 100.0);
    }
  }
}

TEST(SimpleRand, SeedsAndSequence) {
  SimpleSrand(1);
  uint64_t state = 1;
  for (int i = 0; i < 5; ++i) {
    // From seed 1 the state becomes 214013 + 2531011 = 2745024, and its bits 16 to 30 give 41.
    state = state * 214013 + 2531011;
    EXPECT_EQ(SimpleRand(), static_cast<int64_t>((state >> 16) & 0x7FFF));
  }
  // The plain recurrence would give 38 from state 0 and 877 from 257, so equal results show that
  // seed 0 is not used as it is.
  SimpleSrand(0);
  const int64_t z = SimpleRand();
  SimpleSrand(257);
  EXPECT_EQ(SimpleRand(), z);
  SimpleSrand(-1);
  const int64_t r = SimpleRand();
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 32767);
}

TEST(Noise, PeriodicFormsReduceByFmod) {
  Gen a(3455);
  const double x = 10.3, period = 4.0, reduced = std::fmod(10.3, 4.0);
  EXPECT_EQ(PNoise1(a.g, &x, &period), Noise1(a.g, &reduced));
  // fmod keeps the sign of the coordinate: -7.25 with period 3 becomes -1.25, not 1.75.
  const double xy[2] = {-7.25, 9.5}, rxy[2] = {std::fmod(-7.25, 3.0), std::fmod(9.5, 5.0)};
  EXPECT_EQ(PNoise2(a.g, xy, 3.0, 5.0), Noise2(a.g, rxy));
  const double xyz[3] = {1.5, 2.5, 3.5}, periods[3] = {1, 2, 3}, rxyz[3] = {0.5, 0.5, 0.5};
  EXPECT_EQ(PNoise3(a.g, xyz, periods), Noise3(a.g, rxyz));
  double o1[3], o2[3];
  VPNoise3(a.g, xyz, o1, periods);
  VNoise3(a.g, rxyz, o2);
  EXPECT_EQ(std::memcmp(o1, o2, sizeof o1), 0);
  VPNoise1(a.g, &x, o1, &period);
  VNoise1(a.g, &reduced, o2);
  EXPECT_EQ(std::memcmp(o1, o2, sizeof o1), 0);
  VPNoise2(a.g, xy, o1, 3.0, 5.0);
  VNoise2(a.g, rxy, o2);
  EXPECT_EQ(std::memcmp(o1, o2, sizeof o1), 0);
}

TEST(Noise, FixedTablesAreSignedAndDrawNothing) {
  Gen a(5), ref(5), b(6);
  NoiseUseFixedTables(a.g);
  NoiseUseFixedTables(b.g);
  EXPECT_EQ(a.g->noiseReady, 1);
  EXPECT_EQ(a.g->noiseBlock, nullptr);
  // The untouched generator of the same seed is the measure: had loading the tables taken a draw,
  // the two sequences would be out of step.
  EXPECT_EQ(MtRandNext(a.g), MtRandNext(ref.g));
  bool negative = false;
  for (int i = 0; i < 256; ++i) {
    const double g1 = a.g->grad1[i];
    EXPECT_GT(g1, -1.0);
    EXPECT_LT(g1, 1.0);
    EXPECT_EQ(std::round(g1 * 1e6) / 1e6, g1);
    negative = negative || g1 < 0 || a.g->grad3[3 * i] < 0;
    const double* q = a.g->grad3 + 3 * i;
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2], 1.0, 1e-5);
  }
  EXPECT_TRUE(negative);
  const double p[2] = {0.3, 0.7};
  EXPECT_EQ(Noise2(a.g, p), Noise2(b.g, p));  // one set for every generator
  const double one = 1.0;
  EXPECT_EQ(Noise1(a.g, &one), 0.5);
}

}  // namespace

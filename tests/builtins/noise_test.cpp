// The noise kernels on a generator seeded as the shared one is (3455): the
// reference values of the field, the lattice and cell rules, and the draw
// count of the table build.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "builtins/math/math_builtins.h"
#include "memory/memory.h"
#include "tests/builtins/math_test_util.h"

namespace {

using namespace zav;

struct Seeded {
  RandGen* g;
  Seeded() {
    g = static_cast<RandGen*>(std::calloc(1, sizeof(RandGen)));
    MtRandSeed(g, kBuiltinRandSeed);
  }
  ~Seeded() {
    // The block is the page allocator's; the record is the test's own.
    if (g->noiseBlock != nullptr) (void)PgMemoryFree(g->noiseBlock);
    std::free(g);
  }
};

TEST(Noise, ReferenceValuesOfTheDefaultSeed) {
  Seeded s;
  const double x = 0.5;
  EXPECT_EQ(zav_test::Bits(Noise1(s.g, &x)), zav_test::Bits(0.44312971890161973));
  EXPECT_EQ(s.g->perm1[0], 186u);
  EXPECT_EQ(s.g->perm1[1], 92u);
  EXPECT_EQ(s.g->perm1[2], 64u);
  EXPECT_EQ(s.g->perm1[3], 130u);
  EXPECT_EQ(s.g->grad1[0], 0.7664103663448268);
  const double xy[2] = {0.5, 0.25};
  EXPECT_EQ(Noise2(s.g, xy), 0.5118393139881823);
  const double xyz[3] = {0.5, 0.25, 0.75};
  EXPECT_EQ(Noise3(s.g, xyz), 0.5301815534122066);
  const double c = 3.7;
  EXPECT_EQ(CellNoise1(s.g, &c), 0.7617928209392804);
}

TEST(Noise, TheBuildTakesExactly2301Draws) {
  Seeded s, ref;
  NoiseBuildTables(s.g);
  for (uint64_t i = 0; i < kNoiseBuildDraws; ++i) (void)MtRandNext(ref.g);
  EXPECT_EQ(MtRandNext(s.g), MtRandNext(ref.g));
  EXPECT_EQ(s.g->noiseReady, 1);
}

TEST(Noise, TablesAreAPermutationRepeatedAndUnitGradients) {
  Seeded s;
  NoiseBuildTables(s.g);
  for (uint64_t* p : {s.g->perm1, s.g->perm2, s.g->perm3}) {
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i) {
      ASSERT_LT(p[i], 256u);
      seen[p[i]] = true;
    }
    for (bool b : seen) EXPECT_TRUE(b);
    for (int i = 0; i < 258; ++i) EXPECT_EQ(p[256 + i], p[i]);
  }
  for (int i = 0; i < 514; ++i) {
    const double* q2 = s.g->grad2 + 2 * i;
    const double* q3 = s.g->grad3 + 3 * i;
    EXPECT_NEAR(q2[0] * q2[0] + q2[1] * q2[1], 1.0, 1e-12);
    EXPECT_NEAR(q3[0] * q3[0] + q3[1] * q3[1] + q3[2] * q3[2], 1.0, 1e-12);
    EXPECT_GE(s.g->grad1[i], 0.0);
    EXPECT_LE(s.g->grad1[i], 1.0);
  }
}

TEST(Noise, IntegerPointsGiveOneHalf) {
  Seeded s;
  for (double v : {-4096.0, -3.0, 0.0, 1.0, 17.0, 300.0}) {
    EXPECT_EQ(Noise1(s.g, &v), 0.5);
    const double xy[2] = {v, 5.0};
    EXPECT_EQ(Noise2(s.g, xy), 0.5);
    const double xyz[3] = {2.0, v, -7.0};
    EXPECT_EQ(Noise3(s.g, xyz), 0.5);
    double out[3];
    VNoise3(s.g, xyz, out);
    for (double o : out) EXPECT_EQ(o, 0.5);
  }
}

TEST(Noise, RangesPeriodsAndCells) {
  Seeded s;
  for (double v = -4095.875; v < 4000; v += 97.125) {  // exact in binary, so v + 256 is too
    const double n = Noise1(s.g, &v);
    EXPECT_GT(n, 0.0);
    EXPECT_LT(n, 1.0);
    const double w = v + 256.0;
    EXPECT_EQ(Noise1(s.g, &v), Noise1(s.g, &w));
    const double c = CellNoise1(s.g, &v);
    EXPECT_GE(c, 0.5);
    EXPECT_LE(c, 1.0);
    double out[3];
    VCellNoise1(s.g, &v, out);
    double len = 0;
    for (double o : out) {
      EXPECT_GE(o, 0.5);
      EXPECT_LE(o, 1.0);
      len += (2 * o - 1) * (2 * o - 1);
    }
    EXPECT_NEAR(len, 1.0, 1e-12);
  }
  // Constant on a cell; the one-coordinate cell of 0 spans (-1, 1).
  const double a[2] = {3.1, 4.2}, b[2] = {3.9, 4.99};
  EXPECT_EQ(CellNoise2(s.g, a), CellNoise2(s.g, b));
  const double m = -0.9, p = 0.9;
  EXPECT_EQ(CellNoise1(s.g, &m), CellNoise1(s.g, &p));
  const double nan = std::nan("");
  EXPECT_TRUE(std::isnan(Noise1(s.g, &nan)));
  const double cn = CellNoise1(s.g, &nan);
  EXPECT_GE(cn, 0.5);
  // Coordinates far past the lattice saturate and still pick a cell (the
  // sanitizer leg holds that the cell's index does not overflow on the way).
  for (const double huge : {1e308, -1e308, HUGE_VAL, -HUGE_VAL}) {
    const double h = CellNoise1(s.g, &huge);
    EXPECT_GE(h, 0.5) << huge;
    EXPECT_LE(h, 1.0) << huge;
  }
}

}  // namespace

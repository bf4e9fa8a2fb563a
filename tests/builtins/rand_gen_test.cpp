// The random generator against an independent MT19937: the standard
// library engine loaded with the state that Knuth's seeding (x * 69069)
// gives, which must produce the same tempered outputs from the first on.
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "builtins/math/math_builtins.h"
#include "tests/builtins/math_test_util.h"

namespace {

using namespace zav;

// The reference engine for a seed: the 624 state words streamed in, so its
// next draw regenerates the state, as a freshly seeded RandGen does.
std::mt19937 Reference(uint32_t seed) {
  std::stringstream state;
  uint32_t w = seed;
  for (int i = 0; i < 624; ++i) {
    state << w << ' ';
    w = static_cast<uint32_t>(69069u * w);
  }
  state << 624;
  std::mt19937 engine;
  state >> engine;
  return engine;
}

RandGen Fresh() {
  RandGen g;
  std::memset(&g, 0, sizeof g);
  return g;
}

TEST(RandGen, SeedsAndDrawsLikeTheReference) {
  for (uint32_t seed : {4357u, 3455u, 1u, 0xFFFFFFFFu}) {
    RandGen g = Fresh();
    MtRandSeed(&g, seed);
    std::mt19937 ref = Reference(seed);
    // Past 624 and 1248: two regenerations continue without a gap.
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(MtRandNext(&g), ref()) << "seed " << seed << " draw " << i;
  }
}

TEST(RandGen, AnUnseededStateSeedsItselfWith4357) {
  RandGen g = Fresh();
  g.mtIndex = kMtUnseeded;
  std::mt19937 ref = Reference(4357);
  EXPECT_EQ(MtRandNext(&g), ref());
  EXPECT_EQ(g.seed, 4357u);
}

TEST(RandGen, OnlyTheLow32BitsOfTheSeedCount) {
  RandGen a = Fresh(), b = Fresh();
  MtRandSeed(&a, 0x0000000500000007ull);
  MtRandSeed(&b, 0x0000000900000007ull);
  EXPECT_EQ(a.seed, 7u);
  EXPECT_EQ(b.seed, 7u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(MtRandNext(&a), MtRandNext(&b));
}

TEST(RandGen, SeedZeroDrawsZeroForEver) {
  RandGen g = Fresh();
  MtRandSeed(&g, 0);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(MtRandNext(&g), 0u);
  EXPECT_EQ(MtRandFloat(&g), 0.0);
}

TEST(RandGen, TheFloatDrawIsOneDrawTimesTheScale) {
  RandGen a = Fresh(), b = Fresh();
  MtRandSeed(&a, 3455);
  MtRandSeed(&b, 3455);
  const double f = MtRandFloat(&a);
  EXPECT_EQ(zav_test::Bits(f), zav_test::Bits(static_cast<double>(MtRandNext(&b)) * 2.3283064370807974e-10));
  EXPECT_EQ(4294967295.0 * kMtFloatScale, 1.0);
}

TEST(RandGen, InitLeavesTheNoiseFieldsAndSeedsFromTheClock) {
  RandGen g = Fresh();
  g.noiseReady = 0;
  MtRandInit(&g);
  EXPECT_EQ(g.mtIndex, kMtWords);
  EXPECT_EQ(g.curveFactor, 0.25);
  EXPECT_EQ(g.noiseReady, 0);
  EXPECT_EQ(g.noiseBlock, nullptr);
}

}  // namespace

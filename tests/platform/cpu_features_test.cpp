#include <gtest/gtest.h>

#include "platform/platform.h"

// Each answer agrees with the compiler's own feature test, which reads the
// same cpuid words and enabled register state: a wrong bit or a missed
// system check shows on a machine that has the feature or lacks it.
TEST(CpuFeatures, AgreeWithTheCompilersFeatureTest) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const struct {
    PlatformCpuFeature feature;
    bool expected;
    const char* name;
  } cases[] = {
      {PlatformCpuFeature::kSsse3, __builtin_cpu_supports("ssse3") != 0, "ssse3"},
      {PlatformCpuFeature::kSse41, __builtin_cpu_supports("sse4.1") != 0, "sse4.1"},
      {PlatformCpuFeature::kAvx, __builtin_cpu_supports("avx") != 0, "avx"},
      {PlatformCpuFeature::kAvx2, __builtin_cpu_supports("avx2") != 0, "avx2"},
      {PlatformCpuFeature::kBmi2, __builtin_cpu_supports("bmi2") != 0, "bmi2"},
      {PlatformCpuFeature::kSha, __builtin_cpu_supports("sha") != 0, "sha"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_cpu_has(c.feature), c.expected) << c.name;
    EXPECT_EQ(platform_cpu_has(c.feature), c.expected) << c.name << ", asked again";
  }
#else
  EXPECT_FALSE(platform_cpu_has(PlatformCpuFeature::kAvx2));
#endif
}

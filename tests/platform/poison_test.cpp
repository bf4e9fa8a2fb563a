// Runs in a process of its own: the poison setting is read once, on the
// first platform_malloc, so it is set before anything can allocate.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

const bool g_set = [] { return setenv("ZAV_MALLOC_POISON", "1x", 1) == 0; }();

TEST(Poison, MallocFillsCallocAndReallocDoNot) {
  ASSERT_TRUE(g_set);
  unsigned char* p = static_cast<unsigned char*>(platform_malloc(100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0xA5) << i;

  unsigned char* c = static_cast<unsigned char*>(platform_calloc(10, 10));
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], 0) << i;

  // Grown far enough (above every mmap threshold) to move into a fresh zero
  // mapping: the added part is not filled.
  const uint64_t big = uint64_t{64} << 20;
  unsigned char* r = static_cast<unsigned char*>(platform_realloc(p, big));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[99], 0xA5);
  EXPECT_EQ(r[100], 0);
  EXPECT_EQ(r[big - 1], 0);
  platform_free(r);
  platform_free(c);
}

TEST(Poison, ReadOnceOnly) {
  platform_free(platform_malloc(1));
  setenv("ZAV_MALLOC_POISON", "0", 1);
  unsigned char* p = static_cast<unsigned char*>(platform_malloc(8));
  EXPECT_EQ(p[7], 0xA5);
  platform_free(p);
  setenv("ZAV_MALLOC_POISON", "1x", 1);
}

}  // namespace

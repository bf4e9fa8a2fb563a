// The linker's string pool and call-site set: offsets, growth by doubling
// from 256, and what growing keeps.
#include "link/linker/link_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/link_io.h"

namespace zav::link {
namespace {

class StrPool : public ::testing::Test {
 protected:
  // The buffer address is kept as an integer, and 0 means no block was ever allocated.
  void TearDown() override {
    if (pool_.buffer != 0) LinkFree(reinterpret_cast<void*>(pool_.buffer));
  }
  // Resolves an offset against the current buffer, so it is called after the last add: growth may
  // move the block, while offsets stay valid.
  const char* At(uint64_t offset) const { return reinterpret_cast<const char*>(pool_.buffer) + offset; }
  LinkStrPool pool_{0, 0, 0};
};

// "ab" takes 3 bytes with its terminator, so the next string starts at 3; 3 + 301 = 304 exceeds
// 256 and doubles the capacity once.
TEST_F(StrPool, AppendsBackToBackAndDoublesFrom256) {
  EXPECT_EQ(LinkStrPoolAdd(&pool_, "ab"), 0u);
  EXPECT_EQ(pool_.used, 3u);
  EXPECT_EQ(pool_.capacity, 256u);
  const std::string long300(300, 'x');
  EXPECT_EQ(LinkStrPoolAdd(&pool_, long300.c_str()), 3u);
  EXPECT_EQ(pool_.capacity, 512u);
  EXPECT_EQ(pool_.used, 304u);
  EXPECT_STREQ(At(0), "ab");
  EXPECT_EQ(std::string(At(3)), long300);
}

// The terminator makes 257 bytes, one more than the starting capacity, so the first allocation
// must already be 512.
TEST_F(StrPool, AStringOf256BytesGrowsAnEmptyPoolTo512) {
  const std::string s(256, 'y');
  EXPECT_EQ(LinkStrPoolAdd(&pool_, s.c_str()), 0u);
  EXPECT_EQ(pool_.capacity, 512u);
  EXPECT_EQ(pool_.used, 257u);
}

// 2 + 254 bytes fill the pool to exactly 256; only a need above the capacity grows it.
TEST_F(StrPool, AStringThatFitsExactlyDoesNotGrowThePool) {
  const std::string s(253, 'z');
  ASSERT_EQ(LinkStrPoolAdd(&pool_, "a"), 0u);
  EXPECT_EQ(LinkStrPoolAdd(&pool_, s.c_str()), 2u);
  EXPECT_EQ(pool_.used, 256u);
  EXPECT_EQ(pool_.capacity, 256u);
}

// "abc" ends at 3, so the two empty strings land at 4 and 5.
TEST_F(StrPool, ANullOrLowPointerAppendsOneZeroByte) {
  ASSERT_EQ(LinkStrPoolAdd(&pool_, "abc"), 0u);
  EXPECT_EQ(LinkStrPoolAdd(&pool_, nullptr), 4u);
  EXPECT_EQ(LinkStrPoolAdd(&pool_, reinterpret_cast<const char*>(4095)), 5u);
  EXPECT_EQ(pool_.used, 6u);
  EXPECT_EQ(At(4)[0], 0);
  EXPECT_EQ(At(5)[0], 0);
}

class SiteSet : public ::testing::Test {
 protected:
  // The set is global, so values left by one test would shift the counts the next one expects.
  void SetUp() override { LinkSiteSetEmpty(); }
  void TearDown() override { LinkSiteSetEmpty(); }
};

// Each add returns the new count. Emptying keeps the capacity, so an earlier test may have left
// more than 256.
TEST_F(SiteSet, GrowsFrom256To512AndKeepsEveryValue) {
  const uint64_t before = g_LinkSiteSet.capacity;
  for (uint64_t v = 0; v < 256; ++v) EXPECT_EQ(LinkSiteSetAdd(1000 + v), v + 1);
  EXPECT_EQ(g_LinkSiteSet.capacity, before > 256 ? before : 256u);
  EXPECT_EQ(LinkSiteSetAdd(5000), 257u);
  EXPECT_GE(g_LinkSiteSet.capacity, 512u);
  for (uint64_t v = 0; v < 256; ++v) EXPECT_EQ(LinkSiteSetHas(1000 + v), 1u) << v;
  EXPECT_EQ(LinkSiteSetHas(5000), 1u);
  EXPECT_EQ(LinkSiteSetHas(999), 0u);
}

TEST_F(SiteSet, EmptyingKeepsTheCapacityAndForgetsTheValues) {
  ASSERT_EQ(LinkSiteSetAdd(42), 1u);
  const uint64_t capacity = g_LinkSiteSet.capacity;
  LinkSiteSetEmpty();
  EXPECT_EQ(LinkSiteSetHas(42), 0u);
  EXPECT_EQ(g_LinkSiteSet.capacity, capacity);
  EXPECT_EQ(LinkSiteSetAdd(42), 1u);
  EXPECT_EQ(LinkSiteSetAdd(42), 2u);  // duplicates are not filtered
}

// Zero would match blank storage if the lookup ignored the count.
TEST_F(SiteSet, AnEmptySetHasNothing) { EXPECT_EQ(LinkSiteSetHas(0), 0u); }

}  // namespace
}  // namespace zav::link

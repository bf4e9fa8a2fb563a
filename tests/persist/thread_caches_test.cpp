// Thread caches of small blocks: refills of 16, the overflow of a full
// class, flushing, detaching, reopening, arenas without caches, and blocks
// shared between threads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::I;
using arena_test::MustCreate;

uint64_t CacheCount(ArenaRecord* r) {
  uint64_t n = 0;
  for (auto* c = reinterpret_cast<ThreadCache*>(r->cacheBlocks); c != nullptr; c = c->next) ++n;
  return n;
}

TEST(ThreadCacheLayout, FieldsInOrder) {
  EXPECT_EQ(offsetof(ThreadCache, inUse), 0u);
  EXPECT_EQ(offsetof(ThreadCache, next), 8u);
  EXPECT_EQ(offsetof(ThreadCache, slot[1][0]), 144u + 256u);
}

TEST_F(ArenaTest, TheFirstSmallAllocationOfAThreadTakesSixteenBlocks) {
  ArenaRecord* r = MustCreate(dir_.Path("c.arena"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->threadCaches, 1u);
  const uint64_t a = ArenaAlloc(r, 16);
  EXPECT_EQ(a % kArenaPageBytes, 0u);  // the first block taken is the one handed out
  EXPECT_EQ(HeaderForRead(r)->allocs, 16u);
  EXPECT_EQ(CachedBlockCount(r), 15u);
  EXPECT_EQ(ArenaHeaderLiveCount(r), 1u);
  EXPECT_EQ(ArenaAlloc(r, 16), a + 16);  // the rest in the order the run gave them
}

TEST_F(ArenaTest, AFullClassSendsItsSixteenOldestBack) {
  ArenaRecord* r = MustCreate(dir_.Path("o.arena"));
  ASSERT_NE(r, nullptr);
  std::vector<uint64_t> blocks;
  for (int i = 0; i < 48; ++i) blocks.push_back(ArenaAlloc(r, 16));
  EXPECT_EQ(HeaderForRead(r)->allocs, 48u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ArenaFree(r, blocks[i]), 1u);
  EXPECT_EQ(CachedBlockCount(r), 32u);
  ASSERT_EQ(ArenaFree(r, blocks[32]), 1u);
  EXPECT_EQ(CachedBlockCount(r), 17u);
  EXPECT_EQ(HeaderForRead(r)->allocs, 32u);
  EXPECT_EQ(ArenaHeaderLiveCount(r), 15u);
  EXPECT_EQ(ArenaAlloc(r, 16), blocks[32]);  // last in, first out
  EXPECT_EQ(ArenaFree(r, blocks[3]), 0u);    // went back to its run: still free
}

TEST_F(ArenaTest, FlushCachesKeepsTheLiveCountAndEmptiesEveryCache) {
  ArenaRecord* r = MustCreate(dir_.Path("f.arena"));
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 5; ++i) ArenaAlloc(r, 100);
  const uint64_t freed = ArenaAlloc(r, 100);
  ArenaFree(r, freed);
  const uint64_t live = ArenaHeaderLiveCount(r);
  EXPECT_EQ(live, 5u);
  EXPECT_NE(CachedBlockCount(r), 0u);
  FlushArenaCaches(r);
  EXPECT_EQ(CachedBlockCount(r), 0u);
  EXPECT_EQ(HeaderForRead(r)->allocs, 5u);
  EXPECT_EQ(ArenaHeaderLiveCount(r), live);
}

TEST_F(ArenaTest, ThreadDetachHandsTheCacheBackForTheNextUse) {
  ArenaRecord* r = MustCreate(dir_.Path("d.arena"));
  ASSERT_NE(r, nullptr);
  ArenaObject o;
  uint64_t result = 0;
  std::thread idle([&] { result = o.Call(Arena_ThreadDetach); });
  idle.join();
  EXPECT_EQ(result, 1u);
  const uint64_t a = ArenaAlloc(r, 16);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(CacheCount(r), 1u);
  EXPECT_EQ(o.Call(Arena_ThreadDetach), 1u);
  EXPECT_EQ(CachedBlockCount(r), 0u);
  EXPECT_EQ(HeaderForRead(r)->allocs, 1u);
  EXPECT_EQ(reinterpret_cast<ThreadCache*>(r->cacheBlocks)->inUse, 0u);
  std::thread other([&] { EXPECT_NE(ArenaAlloc(r, 16), 0u); });
  other.join();
  EXPECT_EQ(CacheCount(r), 1u);  // the released cache was taken over
  EXPECT_EQ(reinterpret_cast<ThreadCache*>(r->cacheBlocks)->inUse, 1u);
  EXPECT_NE(ArenaAlloc(r, 16), 0u);
  EXPECT_EQ(CacheCount(r), 2u);  // the other thread still owns the first
}

TEST_F(ArenaTest, AfterReopeningAThreadGetsANewCacheForTheSlot) {
  const std::string path = dir_.Path("re.arena");
  ArenaRecord* r = MustCreate(path);
  ASSERT_NE(r, nullptr);
  const uint64_t a = ArenaAlloc(r, 16);
  const uint64_t oldInstance = r->instance;
  ArenaCloseFile(r);
  r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->instance, oldInstance);
  EXPECT_EQ(r->cacheBlocks, 0u);
  EXPECT_EQ(HeaderForRead(r)->allocs, 1u);
  EXPECT_EQ(ArenaAlloc(r, 16), a + 16);
  EXPECT_EQ(CacheCount(r), 1u);
  EXPECT_EQ(ArenaFree(r, a), 1u);
  EXPECT_EQ(ArenaAlloc(r, 16), a);
}

TEST_F(ArenaTest, QuarantineOrTheNoCacheFlagMeansNoCaches) {
  ArenaRecord* q = MustCreate(dir_.Path("q.arena"), 0, 7, kArenaFlagQuarantine);
  ArenaRecord* n = MustCreate(dir_.Path("n.arena"), 0, 8, kArenaFlagNoCaches);
  ASSERT_TRUE(q != nullptr && n != nullptr);
  for (ArenaRecord* r : {q, n}) {
    EXPECT_EQ(r->threadCaches, 0u);
    ASSERT_NE(ArenaAlloc(r, 16), 0u);
    EXPECT_EQ(HeaderForRead(r)->allocs, 1u);
    EXPECT_EQ(r->cacheBlocks, 0u);
    FlushArenaCaches(r);
    EXPECT_EQ(ArenaHeaderLiveCount(r), 1u);
  }
  // The open's extra flag turns the caches off for that mapping only.
  const std::string path = dir_.Path("x.arena");
  ArenaCloseFile(MustCreate(path, 0, 9));
  ArenaRecord* x = ArenaOpenFile(path.c_str(), kArenaFlagNoCaches, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->threadCaches, 0u);
}

// Thread A's cache holds the block; B's free of it is refused, so the two
// threads cannot both be handed it later.
TEST_F(ArenaTest, ABlockInOneThreadsCacheCannotBeFreedAgainByAnother) {
  ArenaRecord* r = MustCreate(dir_.Path("x.arena"));
  ASSERT_NE(r, nullptr);
  const uint64_t a = ArenaAlloc(r, 200);
  ASSERT_EQ(ArenaFree(r, a), 1u);
  uint64_t second = 9;
  std::thread other([&] { second = ArenaFree(r, a); });
  other.join();
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(ArenaAlloc(r, 200), a);
  std::thread after([&] { EXPECT_NE(ArenaAlloc(r, 200), a); });
  after.join();
}

// Threads allocate, fill, check and free in one arena at once, with a flush
// from another thread between; every block keeps its owner's bytes.
TEST_F(ArenaTest, ThreadsShareAnArenaWithoutLosingABlock) {
  ArenaRecord* r = MustCreate(dir_.Path("t.arena"), 64 << 20);
  ASSERT_NE(r, nullptr);
  constexpr int kThreads = 4;
  std::vector<std::vector<uint64_t>> kept(kThreads);
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<uint8_t>(t + 1);
      std::vector<uint64_t> mine;
      for (int i = 0; i < 4000; ++i) {
        const uint64_t size = 16 + static_cast<uint64_t>((i * 37 + t) % 600);
        const uint64_t b = ArenaAlloc(r, size);
        if (b == 0) {
          ++faults[t];
          continue;
        }
        auto* bytes = reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, b));
        std::memset(bytes, mark, 16);
        mine.push_back(b);
        if (i % 3 == 0) {
          const uint64_t victim = mine[mine.size() / 2];
          if (reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, victim))[15] != mark) ++faults[t];
          if (ArenaFree(r, victim) != 1) ++faults[t];
          mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
        }
        if (t == 0 && i % 500 == 0) FlushArenaCaches(r);
      }
      for (uint64_t b : mine) {
        if (reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, b))[0] != mark) ++faults[t];
      }
      kept[t] = mine;
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> all;
  uint64_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t], 0) << t;
    total += kept[t].size();
    all.insert(kept[t].begin(), kept[t].end());
  }
  EXPECT_EQ(all.size(), total);
  EXPECT_EQ(ArenaHeaderLiveCount(r), total);
  for (uint64_t b : all) EXPECT_EQ(ArenaFree(r, b), 1u);
  FlushArenaCaches(r);
  EXPECT_EQ(HeaderForRead(r)->allocs, 0u);
  EXPECT_EQ(HeaderForRead(r)->top, HeaderForRead(r)->dataStart);
}

// A thread's table still names the cache of a closed arena; an arena opened
// later in the same slot is served by a cache of its own.
TEST_F(ArenaTest, ACacheOfAClosedArenaIsNeverFollowed) {
  ArenaRecord* r = MustCreate(dir_.Path("a.arena"));
  ASSERT_NE(r, nullptr);
  const uint64_t slot = r->slot;
  ASSERT_NE(ArenaAlloc(r, 16), 0u);
  ArenaCloseFile(r);
  ArenaRecord* s = MustCreate(dir_.Path("b.arena"), 0, 8);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->slot, slot);
  const uint64_t b = ArenaAlloc(s, 16);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(HeaderForRead(s)->allocs, 16u);
  EXPECT_EQ(CacheCount(s), 1u);
  EXPECT_EQ(reinterpret_cast<ThreadCache*>(s->cacheBlocks)->instance, s->instance);
}

}  // namespace

// Shared size-class lists and slab shards: carving, the head page and the
// free-page list, the keep limit, the damage recoveries with their reports,
// the shards' refusals, resets and race between two frees, and the threads'
// block caches in front of the shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/memory/heap_test_util.h"

namespace zav::mm::test {
namespace {

// A set of the heaps' shape (class i: 4 x (i + 1) bytes), private to a test.
struct TestSet {
  SizeClassSet set = {1024, 100, nullptr, nullptr, nullptr, nullptr};
  TestSet() { ClassTablesEnsure(&set); }
  explicit TestSet(uint64_t keep) : TestSet() { set.KeepLimit = keep; }
  uint64_t Take(uint64_t type) { return ClassDispense(&set, type); }
  void Give(uint64_t b, uint64_t type) { ClassRelease(&set, b, type); }
  ClassPage* Head(uint64_t type) { return reinterpret_cast<ClassPage*>(set.PageList[type]); }
};

ClassPage* PageOf(uint64_t b) { return reinterpret_cast<ClassPage*>(b & ~uint64_t{4095}); }

// The free blocks of a class page in the order the set hands them out: the
// chain of the blocks given back, then the untouched run from its top block
// down.
std::vector<uint64_t> FreeBlocksOf(const ClassPage* p, uint64_t size) {
  const uint64_t page = reinterpret_cast<uint64_t>(p);
  const uint64_t top = p->Fresh != 0 ? page + p->Fresh : 0;
  std::vector<uint64_t> free;
  for (uint64_t b = p->FirstFree; b != 0 && free.size() <= 4096;) {
    free.push_back(b);
    if (b == top) {
      for (uint64_t r = b; r > page + 64;) free.push_back(r -= size);
      break;
    }
    std::memcpy(&b, reinterpret_cast<const void*>(b), 8);
  }
  return free;
}

TEST(SizeClasses, TheFirstDispenseCarvesOnePageAndHandsOutItsLastBlock) {
  struct Case {
    uint64_t type;
    uint64_t size;
    uint64_t blocks;
  };
  for (const Case& c : {Case{5, 24, 168}, Case{9, 40, 100}, Case{499, 2000, 2}}) {
    SCOPED_TRACE(c.size);
    TestSet t;
    EXPECT_EQ(t.set.ClassSize[c.type], c.size);
    uint64_t b = t.Take(c.type);
    ClassPage* p = PageOf(b);
    EXPECT_EQ(b, reinterpret_cast<uint64_t>(p) + 64 + (c.blocks - 1) * c.size);
    EXPECT_EQ(t.Head(c.type), p);
    EXPECT_EQ(t.set.RoomCount[c.type], 1u);
    EXPECT_EQ(p->Num, 1u);
    EXPECT_NE(p->Serial, 0u);
    EXPECT_EQ(PgIsLiveSlabPage(reinterpret_cast<uint64_t>(p)), 1);
    uint64_t n = 1;
    while (p->FirstFree != 0) {
      t.Take(c.type);
      ++n;
    }
    EXPECT_EQ(n, c.blocks);
  }
}

// A new page's blocks are not linked when it is made: the blocks not yet
// handed out are never written, and a page hands its blocks out from the
// last one down, the blocks given back first (the last given first), over
// any order of takes and gives across two pages. Each take is checked
// against a model of the pages' free blocks, which a chain threaded
// through each new page at once would give as well.
TEST(SizeClasses, ANewPagesBlocksAreHandedOutDownwardsUnwrittenAndGivenBackInAnyOrder) {
  struct Case {
    const char* name;
    uint64_t type;
    // Blocks given back, by their place in the order they were taken, once
    // the first page is full and the second has `more` blocks out.
    std::vector<int> given;
    uint64_t more;
  };
  const std::vector<Case> cases = {
      {"24 bytes, in taking order across both pages", 5, {0, 1, 2, 168, 169}, 3},
      {"24 bytes, the newest first", 5, {169, 168, 167, 1, 0}, 2},
      {"20 bytes (4-aligned), both ends of the first page", 4, {0, 200, 1, 199, 201}, 2},
      {"40 bytes, the second page's only block and the first page's last", 9, {100, 99, 0}, 1},
      {"2000 bytes, two a page, all but one", 499, {2, 0, 1}, 1},
      {"248 bytes, every second one", 61, {0, 2, 4, 6, 8, 10, 12, 14, 16}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TestSet t;
      const uint64_t size = t.set.ClassSize[c.type];
      const uint64_t perPage = (4096 - 64) / size;
      std::vector<uint64_t> taken;
      // The model: for each page, its free blocks in the order it hands
      // them out (the back of the vector first).
      std::vector<std::pair<uint64_t, std::vector<uint64_t>>> model;
      auto modelOf = [&](uint64_t page) -> std::vector<uint64_t>& {
        for (auto& [pg, free] : model)
          if (pg == page) return free;
        std::vector<uint64_t> all;
        for (uint64_t k = 0; k < perPage; ++k) all.push_back(page + 64 + k * size);
        model.emplace_back(page, all);
        return model.back().second;
      };
      auto take = [&] {
        const uint64_t b = t.Take(c.type);
        ASSERT_NE(b, 0u);
        const uint64_t page = b & ~uint64_t{4095};
        ClassPage* p = PageOf(b);
        std::vector<uint64_t>& free = modelOf(page);
        ASSERT_FALSE(free.empty());
        EXPECT_EQ(b, free.back());
        free.pop_back();
        EXPECT_TRUE(AllZero(reinterpret_cast<void*>(b), size));
        // Below the block the page's untouched blocks read zero: nothing
        // linked them.
        if (p->Fresh != 0) {
          EXPECT_TRUE(AllZero(reinterpret_cast<void*>(page + 64), p->Fresh + size - 64));
        }
        EXPECT_EQ(FreeBlocksOf(p, size), std::vector<uint64_t>(free.rbegin(), free.rend()));
        std::memset(reinterpret_cast<void*>(b), 0x6C, size);
        taken.push_back(b);
      };
      for (uint64_t k = 0; k < perPage + c.more; ++k) take();
      const uint64_t first = taken[0] & ~uint64_t{4095};
      const uint64_t second = taken.back() & ~uint64_t{4095};
      ASSERT_NE(first, second);
      EXPECT_EQ(PageOf(first)->FirstFree, 0u);
      EXPECT_EQ(PageOf(first)->Fresh, 0u);
      // The untouched run of a new page reads zero, its top block first.
      EXPECT_EQ(PageOf(second)->FirstFree, second + 64 + (perPage - c.more - 1) * size);
      EXPECT_TRUE(AllZero(reinterpret_cast<void*>(second + 64), (perPage - c.more) * size));
      for (int at : c.given) {
        const uint64_t b = taken[static_cast<size_t>(at)];
        t.Give(b, c.type);
        modelOf(b & ~uint64_t{4095}).push_back(b);
      }
      // Taken again up to both pages full: the given-back blocks of the
      // first page (it has room and is not the head) first, then the
      // second's, then its untouched run; no third page before that.
      const uint64_t again = perPage - c.more + c.given.size();
      for (uint64_t k = 0; k < again; ++k) {
        SCOPED_TRACE(k);
        take();
        const uint64_t page = taken.back() & ~uint64_t{4095};
        ASSERT_TRUE(page == first || page == second);
      }
      EXPECT_EQ(PageOf(first)->Num, perPage);
      EXPECT_EQ(PageOf(second)->Num, perPage);
      EXPECT_EQ(t.Head(c.type), PageOf(second));
      EXPECT_EQ(PageOf(second)->FirstFree, 0u);
      // Every block of both pages out once.
      std::vector<uint64_t> live(taken.begin(), taken.end());
      for (int at : c.given) live.erase(std::find(live.begin(), live.end(), taken[static_cast<size_t>(at)]));
      std::sort(live.begin(), live.end());
      EXPECT_EQ(std::adjacent_find(live.begin(), live.end()), live.end());
      EXPECT_EQ(live.size(), 2 * perPage);
      // The next take makes a third page.
      const uint64_t third = t.Take(c.type);
      EXPECT_NE(third & ~uint64_t{4095}, first);
      EXPECT_NE(third & ~uint64_t{4095}, second);
      live.push_back(third);
      for (uint64_t b : live) t.Give(b, c.type);
    }
  }
}

// Every set shares one table of class sizes, and it lies in read-only
// data: no start fills it, nor writes a page for it.
TEST(SizeClasses, EverySetSharesOneReadOnlyTableOfSizes) {
  TestSet a;
  TestSet b;
  ASSERT_NE(a.set.ClassSize, nullptr);
  EXPECT_EQ(a.set.ClassSize, b.set.ClassSize);
  EXPECT_NE(a.set.RoomCount, b.set.RoomCount);
  for (uint64_t i = 0; i < 1024; ++i) ASSERT_EQ(a.set.ClassSize[i], 4 * (i + 1)) << i;
  const auto at = reinterpret_cast<uint64_t>(a.set.ClassSize);
  FILE* maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(maps, nullptr);
  char line[512];
  std::string found;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0;
    unsigned long to = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) == 3 && at >= from && at + 8192 <= to) found = perms;
  }
  std::fclose(maps);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[1], '-') << found;
}

TEST(SizeClasses, BlocksAbove2000BytesArePageBlocksOfTheirOwn) {
  TestSet t;
  uint64_t b = t.Take(500);  // 2004 bytes
  EXPECT_EQ(b % kPgPageSize, 0u);
  EXPECT_EQ(t.set.PageList, nullptr);  // nothing carved
  EXPECT_EQ(PgRunAllocated(b), 1);
  t.Give(b, 500);
  EXPECT_EQ(PgRunAllocated(b), 0);
}

TEST(SizeClasses, AClassOutOfRangeGivesNothing) {
  TestSet t;
  t.set.ClassCount = 14;
  EXPECT_EQ(t.Take(14), 0u);
  EXPECT_NE(t.Take(13), 0u);
  t.Give(0x12345678, 20);  // ignored
}

TEST(SizeClasses, BlocksAreZeroOnReleaseAndOnDispense) {
  TestSet t;
  uint64_t b = t.Take(30);
  std::memset(reinterpret_cast<void*>(b), 0x77, 124);
  t.Give(b, 30);
  EXPECT_TRUE(AllZero(reinterpret_cast<void*>(b + 8), 116));  // its first word links the chain
  EXPECT_EQ(t.Take(30), b);
  EXPECT_TRUE(AllZero(reinterpret_cast<void*>(b), 124));
}

// A block that empties its page sends the page back uncleared; the page
// allocator clears it before it is handed out again.
TEST(SizeClasses, ABlockThatSendsItsPageBackIsZeroWhenThePageComesBack) {
  ZAV_HEAP_FRESH([] {
    TestSet t(0);
    uint64_t b = t.Take(61);
    ClassPage* p = PageOf(b);
    std::memset(reinterpret_cast<void*>(b), 0x77, 248);
    t.Give(b, 61);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(p)), 0);
    uint64_t c = t.Take(61);
    EXPECT_EQ(PageOf(c), p);  // the single page just freed
    EXPECT_TRUE(AllZero(reinterpret_cast<void*>(c), 248));
    EXPECT_TRUE(AllZero(reinterpret_cast<void*>(b), 248));
  });
}

TEST(SizeClasses, AnEmptyPageStaysBelowTheKeepLimitAndGoesAtIt) {
  for (uint64_t keep : {100u, 1u, 0u}) {
    SCOPED_TRACE(keep);
    TestSet t(keep);
    std::vector<uint64_t> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(t.Take(499));
    ClassPage* p = PageOf(blocks[0]);  // the first page, two blocks
    EXPECT_EQ(t.set.RoomCount[499], 2u);
    t.Give(blocks[0], 499);
    t.Give(blocks[1], 499);
    const bool released = keep != 100;
    EXPECT_EQ(PgIsLiveSlabPage(reinterpret_cast<uint64_t>(p)), released ? 0 : 1);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(p)), released ? 0 : 1);
    EXPECT_EQ(t.set.RoomCount[499], released ? 2u : 3u);
    if (!released) {
      EXPECT_EQ(p->Num, 0u);
      EXPECT_NE(p->FirstFree, 0u);
    }
  }
}

// A batch that needs several new pages takes them from the page allocator
// at once; what it hands out and the lists it leaves are those of single
// dispenses, every page is a live class page and every block reads zero.
// A page that empties goes back with its mark taken away and its free on
// record: a second free of it is refused and the ring names both.
TEST(SizeClasses, ABatchOverSeveralNewPagesMatchesSingleDispenses) {
  ZAV_HEAP_FRESH([] {
    constexpr uint64_t kType = 499;  // 2000 bytes, two blocks a page
    constexpr uint64_t kTake = 7;
    TestSet single(0);
    TestSet batch(0);
    std::vector<uint64_t> one;
    for (uint64_t k = 0; k < kTake; ++k) one.push_back(single.Take(kType));
    uint64_t out[kTake] = {};
    ASSERT_EQ(ClassDispenseBatch(&batch.set, kType, out, kTake), kTake);
    EXPECT_EQ(batch.set.RoomCount[kType], single.set.RoomCount[kType]);
    EXPECT_EQ(batch.set.RoomCount[kType], 4u);
    uint32_t serial = 0;
    for (uint64_t k = 0; k < kTake; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(out[k] & 4095, one[k] & 4095);
      ClassPage* p = PageOf(out[k]);
      if (k % 2 == 1) {
        EXPECT_EQ(p, PageOf(out[k - 1]));
      } else {
        EXPECT_GT(p->Serial, serial);
        serial = p->Serial;
        if (k != 0) {
          EXPECT_NE(p, PageOf(out[k - 1]));
          EXPECT_EQ(PageOf(out[k - 2])->Prev, reinterpret_cast<uint64_t>(p));
        }
      }
      EXPECT_EQ(p->Num, PageOf(one[k])->Num);
      EXPECT_EQ(PgIsLiveSlabPage(reinterpret_cast<uint64_t>(p)), 1);
      EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(p)), 1);
      const auto* bytes = reinterpret_cast<const unsigned char*>(out[k]);
      uint64_t nonzero = 0;
      for (uint64_t j = 0; j < 2000; ++j) nonzero += bytes[j] != 0;
      EXPECT_EQ(nonzero, 0u);
    }
    // The last page is the head and still has its second block linked.
    ClassPage* last = PageOf(out[kTake - 1]);
    EXPECT_EQ(batch.Head(kType), last);
    EXPECT_EQ(last->FirstFree, reinterpret_cast<uint64_t>(last) + 64);
    EXPECT_EQ(batch.Take(kType), reinterpret_cast<uint64_t>(last) + 64);

    // Written all over, the first page goes back whole.
    ClassPage* first = PageOf(out[0]);
    std::memset(reinterpret_cast<void*>(out[0]), 0x5A, 2000);
    std::memset(reinterpret_cast<void*>(out[1]), 0x5A, 2000);
    batch.Give(out[0], kType);
    batch.Give(out[1], kType);
    EXPECT_EQ(PgIsLiveSlabPage(reinterpret_cast<uint64_t>(first)), 0);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(first)), 0);
    std::string err = Capture(2, [&] { Capture(1, [&] { EXPECT_EQ(PgMemoryFree(first), 0); }); });
    EXPECT_NE(err.find("=== END (matches=2) ===\n"), std::string::npos) << err;

    // The next new page is that one, cleared where the class uses it.
    uint64_t again[2] = {};
    ASSERT_EQ(ClassDispenseBatch(&batch.set, kType, again, 2), 2u);
    ASSERT_EQ(PageOf(again[0]), first);
    EXPECT_EQ(PageOf(again[1]), first);
    EXPECT_EQ(PgIsLiveSlabPage(reinterpret_cast<uint64_t>(first)), 1);
    uint64_t blockBytes = 0;
    for (uint64_t b : again) {
      const auto* block = reinterpret_cast<const unsigned char*>(b);
      for (uint64_t j = 0; j < 2000; ++j) blockBytes += block[j] != 0;
    }
    EXPECT_EQ(blockBytes, 0u);
  });
}

// Pages that empty past the keep limit wait in the set's pool up to its
// bound, still class pages and cleared; a page beyond the bound goes back
// at once. Any class's next new pages, single or in a batch, come from the
// pool first, and a smaller bound gives the pages beyond it back.
TEST(SizeClasses, EmptiedPagesWaitInTheSetsPoolUpToItsBound) {
  ZAV_HEAP_FRESH([] {
    constexpr uint64_t kType = 499;  // 2000 bytes, two blocks a page
    TestSet t(0);
    EXPECT_EQ(ClassSetKeepEmptied(&t.set, 2), 0u);
    std::vector<uint64_t> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(t.Take(kType));
    std::vector<ClassPage*> pages = {PageOf(blocks[0]), PageOf(blocks[2]), PageOf(blocks[4])};
    for (uint64_t b : blocks) std::memset(reinterpret_cast<void*>(b), 0x5A, 2000);
    for (uint64_t b : blocks) t.Give(b, kType);
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 2u);
    EXPECT_EQ(t.Head(kType), nullptr);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const uint64_t a = reinterpret_cast<uint64_t>(pages[k]);
      const int64_t kept = k < 2 ? 1 : 0;
      EXPECT_EQ(PgIsLiveSlabPage(a), kept);
      EXPECT_EQ(PgRunAllocated(a), kept);
      if (kept == 1) {
        EXPECT_TRUE(AllZero(reinterpret_cast<void*>(a + 64), kClassPageBytes - 64));
      }
    }

    // The page pooled last serves another class's new page, zero.
    const uint64_t small = t.Take(61);
    EXPECT_EQ(PageOf(small), pages[1]);
    EXPECT_TRUE(AllZero(reinterpret_cast<void*>(small), 248));
    EXPECT_EQ(pages[1]->Num, 1u);
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 1u);

    // A batch takes the pooled page before fresh ones.
    uint64_t out[4] = {};
    ASSERT_EQ(ClassDispenseBatch(&t.set, kType, out, 4), 4u);
    EXPECT_EQ(PageOf(out[0]), pages[0]);
    EXPECT_EQ(PageOf(out[1]), pages[0]);
    EXPECT_NE(PageOf(out[2]), pages[0]);
    for (uint64_t b : out) EXPECT_TRUE(AllZero(reinterpret_cast<void*>(b), 2000));
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 0u);

    // Given back again, one page waits; bound 0 sends it back.
    for (uint64_t b : out) t.Give(b, kType);
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 2u);
    EXPECT_EQ(ClassSetKeepEmptied(&t.set, 1), 2u);
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 1u);
    EXPECT_EQ(ClassSetKeepEmptied(&t.set, 0), 1u);
    EXPECT_EQ(ClassSetEmptiedCount(&t.set), 0u);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(PageOf(out[0]))), 0);
    EXPECT_EQ(PgRunAllocated(reinterpret_cast<uint64_t>(PageOf(out[2]))), 0);
    t.Give(small, 61);
  });
}

TEST(SizeClasses, AFullPageThatGetsABlockBackIsListedAndServedFirst) {
  TestSet t;
  std::vector<uint64_t> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(t.Take(499));  // page A full, page B head
  ClassPage* a = PageOf(blocks[0]);
  ClassPage* b = PageOf(blocks[2]);
  ASSERT_NE(a, b);
  EXPECT_EQ(t.Head(499), b);
  t.Give(blocks[0], 499);
  EXPECT_EQ(a->bIsInsFree, kOnFreePageList);
  EXPECT_EQ(t.set.FreePageList[499], reinterpret_cast<uint64_t>(a));
  EXPECT_EQ(t.set.RoomCount[499], 3u);
  EXPECT_EQ(t.Take(499), blocks[0]);  // before the head page's free block
  EXPECT_EQ(a->bIsInsFree, 0u);
  EXPECT_EQ(t.set.FreePageList[499], 0u);
  EXPECT_EQ(t.set.RoomCount[499], 2u);
  // A block back to the head page touches neither the list nor the count.
  t.Give(blocks[2], 499);
  EXPECT_EQ(t.set.FreePageList[499], 0u);
  EXPECT_EQ(t.set.RoomCount[499], 2u);
}

TEST(SizeClasses, AFirstFreeOutsideItsPageDropsThePageWithAReport) {
  ZAV_HEAP_FRESH([] {
    TestSet t;
    std::vector<uint64_t> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(t.Take(499));
    ClassPage* a = PageOf(blocks[0]);
    t.Give(blocks[0], 499);
    a->FirstFree = 0x1234;
    std::string out = CaptureBoth([&] {
      uint64_t got = t.Take(499);
      EXPECT_EQ(PageOf(got), PageOf(blocks[2]));  // the head page serves instead
    });
    char expected[160];
    snprintf(expected, sizeof expected,
             "FF_CORRUPT_RECOVER: Type=499 FirstFree=0x1234 page=%p ?????? dropping page\n",
             static_cast<void*>(a));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(a->bIsInsFree, 0u);
    EXPECT_EQ(t.set.FreePageList[499], 0u);
    // Sixteen reports, then the events are only counted: a forged listed
    // page with a wild first-free pointer in front of each class's head.
    out = CaptureBoth([&] {
      for (uint64_t type = 101; type < 141; type += 2) {
        t.Take(type);
        auto* forged = static_cast<ClassPage*>(PgMemoryAlloc(1));
        forged->FirstFree = 8;
        forged->bIsInsFree = kOnFreePageList;
        t.set.FreePageList[type] = reinterpret_cast<uint64_t>(forged);
        EXPECT_NE(PageOf(t.Take(type)), forged);
      }
    });
    EXPECT_EQ(CountOf(out, "FF_CORRUPT_RECOVER"), 15u);
    EXPECT_EQ(HeapCount.ffCorrupt, 21u);
  });
}

TEST(SizeClasses, ADamagedHeadPageIsLeftForANewOne) {
  ZAV_HEAP_FRESH([] {
    TestSet t;
    uint64_t b = t.Take(9);
    ClassPage* p = PageOf(b);
    p->FirstFree = 0x10;
    std::string out = CaptureBoth([&] {
      uint64_t c = t.Take(9);
      EXPECT_NE(PageOf(c), p);
    });
    EXPECT_NE(out.find("FF_CORRUPT_RECOVER: Type=9 FirstFree=0x10 page="), std::string::npos);
  });
}

TEST(SizeClasses, AListedPageWithNoFreeBlockIsDroppedAsFull) {
  TestSet t;
  std::vector<uint64_t> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(t.Take(499));
  ClassPage* a = PageOf(blocks[0]);
  t.Give(blocks[0], 499);
  a->FirstFree = 0;
  std::string out = CaptureBoth([&] { EXPECT_EQ(PageOf(t.Take(499)), PageOf(blocks[2])); });
  EXPECT_NE(out.find("FF_CORRUPT_RECOVER: Type=499 FirstFree=(nil)"), std::string::npos) << out;
  EXPECT_EQ(t.set.RoomCount[499], 2u);
}

// A batch takes the free blocks of the page a single dispense would take
// from next, the first listed page with room or else the head page, in one
// pass: what it hands out, the reports and the lists it leaves are those
// of as many single dispenses, a first-free link outside its page
// included (the pass stops before it, and the next take reports it and
// drops the page).
TEST(SizeClasses, ABatchFromPagesWithRoomMatchesSingleDispenses) {
  ZAV_HEAP_FRESH([] {
    constexpr uint64_t kType = 61;  // 248 bytes, 16 blocks a page
    struct Case {
      const char* name;
      int given;       // blocks of the full first page given back (0: the head page has room)
      int damagedAt;   // the free block of the first page whose link is made wild, -1 none
      uint64_t take;
    };
    const Case cases[] = {
        {"the head page", 0, -1, 20},
        {"a listed page, partly", 6, -1, 4},
        {"a listed page, then the head page", 6, -1, 9},
        {"a listed page with a wild link", 6, 2, 9},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The same history in two sets; one takes singly, the other in a batch.
      struct Run {
        TestSet t;
        std::vector<uint64_t> pages;  // the first page, the head page
        std::vector<uint64_t> got;
        std::string report;
      };
      Run runs[2];
      for (int r = 0; r < 2; ++r) {
        Run& run = runs[r];
        std::vector<uint64_t> held;
        const int first = c.given == 0 ? 3 : 16 + 3;  // a full first page and a head with 3 out
        for (int i = 0; i < first; ++i) held.push_back(run.t.Take(kType));
        run.pages = {reinterpret_cast<uint64_t>(PageOf(held[0])),
                     reinterpret_cast<uint64_t>(PageOf(held.back()))};
        for (int i = 0; i < c.given; ++i) run.t.Give(held[static_cast<size_t>(i)], kType);
        if (c.damagedAt >= 0) {
          uint64_t b = PageOf(held[0])->FirstFree;
          for (int i = 0; i < c.damagedAt; ++i) b = *reinterpret_cast<uint64_t*>(b);
          *reinterpret_cast<uint64_t*>(b) = 0x1234;
        }
        run.report = CaptureBoth([&] {
          if (r == 0) {
            for (uint64_t k = 0; k < c.take; ++k) run.got.push_back(run.t.Take(kType));
          } else {
            run.got.assign(c.take, 0);
            EXPECT_EQ(ClassDispenseBatch(&run.t.set, kType, run.got.data(), c.take), c.take);
          }
        });
      }
      // Where each block lies: its offset and which page (0 the first, 1
      // the head, 2 another), as the reports name the pages by address.
      for (uint64_t k = 0; k < c.take; ++k) {
        SCOPED_TRACE(k);
        auto role = [&](const Run& run) {
          const uint64_t pg = run.got[k] & ~uint64_t{4095};
          return pg == run.pages[0] ? 0 : pg == run.pages[1] ? 1 : 2;
        };
        EXPECT_EQ(role(runs[1]), role(runs[0]));
        EXPECT_EQ(runs[1].got[k] & 4095, runs[0].got[k] & 4095);
      }
      for (Run& run : runs) {
        const size_t at = run.report.find("page=");
        if (at != std::string::npos) run.report.erase(at);
      }
      EXPECT_EQ(runs[1].report, runs[0].report);
      if (c.damagedAt >= 0) {
        EXPECT_NE(runs[0].report.find("FF_CORRUPT_RECOVER: Type=61 FirstFree=0x1234"), std::string::npos);
      }
      for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const auto* single = reinterpret_cast<const ClassPage*>(runs[0].pages[static_cast<size_t>(p)]);
        const auto* batch = reinterpret_cast<const ClassPage*>(runs[1].pages[static_cast<size_t>(p)]);
        EXPECT_EQ(batch->Num, single->Num);
        EXPECT_EQ(batch->bIsInsFree, single->bIsInsFree);
        EXPECT_EQ(batch->FirstFree == 0, single->FirstFree == 0);
        if (single->FirstFree != 0 && single->FirstFree != 0x1234) {
          EXPECT_EQ(batch->FirstFree & 4095, single->FirstFree & 4095);
        }
      }
      EXPECT_EQ(runs[1].t.set.RoomCount[kType], runs[0].t.set.RoomCount[kType]);
      EXPECT_EQ(runs[1].t.set.FreePageList[kType] == 0, runs[0].t.set.FreePageList[kType] == 0);
    }
  });
}

// ---------------------------------------------------------------------------
// Slab shards
// ---------------------------------------------------------------------------

// A fake S-heap block of the class, magic kSMagicClass.
uint64_t Block(uint64_t type) {
  char* p = static_cast<char*>(AllocS(static_cast<int64_t>((type + 1) * 4 - 17)));
  return reinterpret_cast<uint64_t>(p) - 8;
}

TEST(SlabShards, PushRefusesWhatItMustNotPark) {
  uint64_t h = Block(9);
  EXPECT_EQ(SlabPush(2, h), 0);
  EXPECT_EQ(SlabPush(1024, h), 0);
  EXPECT_EQ(SlabPush(9, 0), 0);
  reinterpret_cast<SHeader*>(h)->magic = kSMagicParked;
  EXPECT_EQ(SlabPush(9, h), 0);
  reinterpret_cast<SHeader*>(h)->magic = kSMagicClass;
  SlabShard& s = SlabShards[SlabShardOf()][9];
  const uint32_t count = s.count;
  s.count = kSlabShardCap;
  EXPECT_EQ(SlabPush(9, h), 0);
  EXPECT_EQ(reinterpret_cast<SHeader*>(h)->magic, kSMagicClass);
  s.count = count;
  EXPECT_EQ(SlabPush(9, h), 1);
  EXPECT_EQ(reinterpret_cast<SHeader*>(h)->magic, kSMagicParked);
}

TEST(SlabShards, PopGivesTheParkedBlockZeroedOverItsTotal) {
  const uint64_t type = 61;  // 248 bytes
  // The block first: an allocation may refill the thread's cache from any
  // shard, and the drain then empties the cache and the thread's shard.
  uint64_t h = Block(type);
  while (SlabPop(type) != 0) {
  }
  EXPECT_EQ(SlabPop(type), 0u);
  std::memset(reinterpret_cast<void*>(h + 8), 0x66, 200);
  ASSERT_EQ(SlabPush(type, h), 1);
  EXPECT_EQ(SlabPop(type), h);
  EXPECT_TRUE(AllZero(reinterpret_cast<void*>(h), 248));
  EXPECT_EQ(SlabPop(2), 0u);
}

TEST(SlabShards, DamagedHeadsAreReportedAndTheListReset) {
  ZAV_HEAP_FRESH([] {
    SlabShard& s = SlabShards[SlabShardOf()][21];
    s.head = 16;
    std::string out = CaptureBoth([] { EXPECT_EQ(SlabPop(21), 0u); });
    EXPECT_NE(out.find("SLAB_BAD_POP: Type=21 shard="), std::string::npos);
    EXPECT_NE(out.find(" head=0x10 ?????? resetting\n"), std::string::npos) << out;
    EXPECT_EQ(s.head, 0u);

    uint64_t h = Block(21);  // magic kSMagicClass: not parked
    s.head = h;
    out = CaptureBoth([] { EXPECT_EQ(SlabPop(21), 0u); });
    EXPECT_NE(out.find("magic=0xffddeecd ?????? page reused; resetting shard\n"), std::string::npos)
        << out;
    EXPECT_EQ(s.head, 0u);

    ASSERT_EQ(SlabPush(21, h), 1);
    reinterpret_cast<uint64_t*>(h)[1] = 0x20;  // a next link below 4096
    out = CaptureBoth([&] { EXPECT_EQ(SlabPop(21), h); });
    EXPECT_NE(out.find("next=0x20 ?????? resetting head to NULL\n"), std::string::npos) << out;
    EXPECT_EQ(s.head, 0u);
  });
}

TEST(SlabShards, TheShardFollowsTheThreadId) {
  for (int i = 0; i < 8; ++i) {
    std::thread([] { EXPECT_EQ(SlabShardOf(), platform_thread_tid() & 7); }).join();
  }
}

TEST(SlabShards, OfTwoConcurrentFreesOfOneBlockOnlyOneParksIt) {
  for (int round = 0; round < 200; ++round) {
    uint64_t h = Block(41);
    std::atomic<int> go{0};
    std::atomic<int> parked{0};
    auto push = [&] {
      while (go.load() == 0) {
      }
      parked += static_cast<int>(SlabPush(41, h));
    };
    std::thread a(push), b(push);
    go = 1;
    a.join();
    b.join();
    ASSERT_EQ(parked.load(), 1);
  }
}

// ---------------------------------------------------------------------------
// The threads' block caches
// ---------------------------------------------------------------------------

constexpr uint64_t kCachedTotal = 600;  // 64 blocks of a class up to 512 bytes, 54 of this one
constexpr uint64_t kCachedType = kCachedTotal / 4 - 1;
constexpr int64_t kCachedRequest = kCachedTotal - 17;

TEST(SlabCaches, AFullListSpillsHalfToTheShardAndAnEmptyOneRefillsFromIt) {
  ZAV_HEAP_FRESH([] {
    const uint32_t cap = SlabCacheCap(kCachedTotal);
    ASSERT_EQ(cap, 54u);
    SlabShard& s = SlabShards[SlabShardOf()][kCachedType];
    std::vector<char*> blocks;
    for (uint32_t i = 0; i <= cap; ++i) blocks.push_back(static_cast<char*>(AllocS(kCachedRequest)));
    for (uint32_t i = 0; i < cap; ++i) FreeS(blocks[i]);
    EXPECT_EQ(s.count, 0u);  // all in the thread's own list
    FreeS(blocks[cap]);
    EXPECT_EQ(s.count, cap / 2);
    for (char* p : blocks) EXPECT_EQ(SHead(p)->magic, kSMagicParked);
    // The cache's remaining blocks come first, newest first; then the shard's.
    EXPECT_EQ(AllocS(kCachedRequest), blocks[cap]);
    for (uint32_t i = 0; i < cap - cap / 2; ++i) (void)AllocS(kCachedRequest);  // empties the cache
    EXPECT_EQ(s.count, cap / 2);
    char* refilled = static_cast<char*>(AllocS(kCachedRequest));
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(SHead(refilled)->magic, kSMagicClass);
    EXPECT_TRUE(AllZero(refilled, kCachedRequest + 1));
  });
}

TEST(SlabCaches, ASpillThatTheFullShardRefusesGoesBackToTheClassLists) {
  ZAV_HEAP_FRESH([] {
    const uint32_t cap = SlabCacheCap(kCachedTotal);
    SlabShard& s = SlabShards[SlabShardOf()][kCachedType];
    std::vector<char*> blocks;
    for (uint32_t i = 0; i <= cap; ++i) blocks.push_back(static_cast<char*>(AllocS(kCachedRequest)));
    for (uint32_t i = 0; i < cap; ++i) FreeS(blocks[i]);
    s.count = kSlabShardCap;
    FreeS(blocks[cap]);
    EXPECT_EQ(s.count, kSlabShardCap);
    EXPECT_EQ(s.head, 0u);
    // The newest half went to the class lists, which link through a block's
    // first word.
    int released = 0;
    for (char* p : blocks) released += SHead(p)->magic != kSMagicParked ? 1 : 0;
    EXPECT_EQ(released, static_cast<int>(cap / 2));
    EXPECT_EQ(SHead(blocks[cap])->magic, kSMagicParked);
    s.count = 0;
  });
}

// The shard's bit for the class is set then, no other (a refill reads only
// the shards that were given blocks of its class), and a thread whose list
// is empty takes those blocks.
TEST(SlabCaches, AnEndingThreadHandsItsCacheToItsShard) {
  ZAV_HEAP_FRESH([] {
    EXPECT_EQ(SlabShardsHeld[kCachedType], 0u);
    uint64_t shard = 0;
    std::vector<char*> blocks;
    std::thread([&] {
      shard = SlabShardOf();
      for (int i = 0; i < 10; ++i) blocks.push_back(static_cast<char*>(AllocS(kCachedRequest)));
      for (char* p : blocks) FreeS(p);
      EXPECT_EQ(SlabShards[shard][kCachedType].count, 0u);
    }).join();
    EXPECT_EQ(SlabShards[shard][kCachedType].count, 10u);
    for (char* p : blocks) EXPECT_EQ(SHead(p)->magic, kSMagicParked);
    EXPECT_EQ(SlabShardsHeld[kCachedType], 1u << shard);
    char* p = static_cast<char*>(AllocS(kCachedRequest));
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), p), blocks.end());
    EXPECT_LT(SlabShards[shard][kCachedType].count, 10u);
    EXPECT_TRUE(AllZero(p, kCachedRequest));
  });
}

// A thread that keeps taking new blocks of a class (it is building
// something up) takes them from the S heap's set half a list at a time,
// once it has taken twice a list's worth one by one: the blocks come in
// the order the set hands them out, each reads zero when handed out (a
// stray write into a free block of the set included), and blocks its shard
// gives it start the count anew.
TEST(SlabCaches, AThreadThatKeepsTakingNewBlocksTakesThemInBatches) {
  ZAV_HEAP_FRESH([] {
    constexpr int64_t kRequest = 248;
    constexpr uint64_t kTotal = 272;
    constexpr uint64_t idx = kTotal / 8;
    const uint32_t cap = SlabCacheCap(kTotal);
    ASSERT_EQ(cap, 64u);
    const uint32_t after = SlabFillAfter(kTotal);
    std::vector<char*> blocks;
    for (uint32_t i = 0; i < after; ++i) blocks.push_back(static_cast<char*>(AllocS(kRequest)));
    EXPECT_EQ(SlabCache.head[idx], 0u);  // one by one so far
    EXPECT_EQ(SlabCache.fromSet[idx], after);
    // A stray write into the block the set hands out next.
    ClassPage* head = reinterpret_cast<ClassPage*>(SClassSet.PageList[kTotal / 4 - 1]);
    ASSERT_NE(head->FirstFree, 0u);
    std::memset(reinterpret_cast<void*>(head->FirstFree + 8), 0x5A, kTotal - 8);
    blocks.push_back(static_cast<char*>(AllocS(kRequest)));
    uint32_t parked = 0;
    for (uint64_t h = SlabCache.head[idx]; h != 0; h = reinterpret_cast<uint64_t*>(h)[1]) {
      EXPECT_EQ(reinterpret_cast<SHeader*>(h)->magic, kSMagicParked);
      EXPECT_EQ(reinterpret_cast<SHeader*>(h)->total, kTotal);
      ++parked;
    }
    EXPECT_EQ(parked, kSlabFillMax - 1);
    EXPECT_EQ(SlabCache.room[idx], cap - parked);
    for (uint32_t i = 0; i < parked; ++i) blocks.push_back(static_cast<char*>(AllocS(kRequest)));
    EXPECT_EQ(SlabCache.head[idx], 0u);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(SHead(blocks[i])->magic, kSMagicClass) << i;
      EXPECT_EQ(SHead(blocks[i])->total, kTotal) << i;
      EXPECT_TRUE(AllZero(blocks[i], kRequest)) << i;
      // Down a page block by block, as the set hands them out.
      if (i != 0 && (reinterpret_cast<uint64_t>(blocks[i]) & ~uint64_t{4095}) ==
                        (reinterpret_cast<uint64_t>(blocks[i - 1]) & ~uint64_t{4095})) {
        EXPECT_EQ(blocks[i - 1] - blocks[i], static_cast<ptrdiff_t>(kTotal)) << i;
      }
    }
    // Every page of the class counts what it handed out, and holds the rest
    // free.
    const uint64_t perPage = (4096 - 64) / kTotal;
    uint64_t pages = 0;
    uint64_t handedOut = 0;
    for (uint64_t pg = SClassSet.PageList[kTotal / 4 - 1]; pg != 0;
         pg = reinterpret_cast<ClassPage*>(pg)->Next, ++pages) {
      const auto* cp = reinterpret_cast<const ClassPage*>(pg);
      const std::vector<uint64_t> free = FreeBlocksOf(cp, kTotal);
      for (uint64_t b : free) {
        ASSERT_EQ(b & ~uint64_t{4095}, pg);
        ASSERT_EQ((b - pg - 64) % kTotal, 0u);
      }
      EXPECT_EQ(cp->Num + free.size(), perPage) << pages;
      handedOut += cp->Num;
    }
    EXPECT_EQ(handedOut, blocks.size());
    EXPECT_EQ(pages, (blocks.size() + perPage - 1) / perPage);
    // Freed, they go to the cache and half lists of them to the shard;
    // taken again, the cache runs dry and the shard refills it.
    for (char* p : blocks) FreeS(p);
    EXPECT_GT(SlabShards[SlabShardOf()][kTotal / 4 - 1].count, 0u);
    for (uint32_t i = 0; i <= cap; ++i) (void)AllocS(kRequest);
    EXPECT_EQ(SlabCache.fromSet[idx], 0u);
  });
}

// The emptied pages of the S heap's set wait in its pool as their blocks
// left them, their headers alone cleared: every way a block leaves the
// set clears it before it is handed out. So blocks of other classes carved
// from such pages, singly and in batches, read zero over their payload and
// filler, with their header and guard in place.
TEST(SlabCaches, BlocksCarvedFromAnEmptiedPageOfTheSHeapReadZero) {
  ZAV_HEAP_FRESH([] {
    FreeS(AllocS(8));  // the set's defaults
    SClassSet.KeepLimit = 0;  // every page that empties goes to the pool
    constexpr uint64_t kDirtyType = 499;  // 2000 bytes, two blocks a page
    constexpr uint64_t kDirty = 128;
    uint64_t blocks[kDirty] = {};
    uint32_t code = HeapSemTake(SHeapSem);
    ASSERT_EQ(ClassDispenseBatch(&SClassSet, kDirtyType, blocks, kDirty), kDirty);
    HeapSemGive(SHeapSem, code);
    std::vector<uint64_t> dirtyPages;
    for (uint64_t k = 0; k < kDirty; ++k) {
      std::memset(reinterpret_cast<void*>(blocks[k]), 0x5A, 2000);
      // Linked as a spill hands them back: through the word after the header.
      reinterpret_cast<uint64_t*>(blocks[k])[1] = k + 1 < kDirty ? blocks[k + 1] : 0;
      dirtyPages.push_back(blocks[k] & ~uint64_t{4095});
    }
    const uint64_t pooled = ClassSetEmptiedCount(&SClassSet);
    code = HeapSemTake(SHeapSem);
    ClassReleaseChain(&SClassSet, blocks[0], kDirty, kDirtyType);
    HeapSemGive(SHeapSem, code);
    EXPECT_EQ(ClassSetEmptiedCount(&SClassSet), pooled + kDirty / 2);
    uint64_t fromDirty = 0;
    for (const int64_t request : {int64_t{23}, int64_t{95}, int64_t{200}}) {
      SCOPED_TRACE(request);
      const uint64_t total = (static_cast<uint64_t>(request) + 17 + 7) & ~uint64_t{7};
      // Past the single takes into the batches that fill the cache.
      for (uint32_t i = 0; i < SlabFillAfter(total) + 2 * kSlabFillMax; ++i) {
        char* p = static_cast<char*>(AllocS(request));
        ASSERT_TRUE(AllZero(p, total - 16)) << i;
        EXPECT_EQ(SHead(p)->magic, kSMagicClass);
        EXPECT_EQ(SHead(p)->total, total);
        EXPECT_EQ(SBlockGuardIntact(p), 1);
        const uint64_t page = reinterpret_cast<uint64_t>(p) & ~uint64_t{4095};
        fromDirty += std::find(dirtyPages.begin(), dirtyPages.end(), page) != dirtyPages.end() ? 1 : 0;
      }
    }
    EXPECT_GT(fromDirty, 0u);
  });
}

// The zeroing of a run of words clears exactly the run, at each of its
// lengths: the short loop of stores, the two overlapping halves and the
// C library's fill.
TEST(SlabCaches, ZeroWordsClearsItsRunAndNothingAroundIt) {
  for (const uint64_t n : {8u, 16u, 24u, 56u, 64u, 72u, 80u, 96u, 112u, 120u, 128u, 136u, 200u, 512u}) {
    SCOPED_TRACE(n);
    alignas(16) unsigned char bytes[640];
    std::memset(bytes, 0xA5, sizeof bytes);
    ZeroWords(reinterpret_cast<uint64_t>(bytes + 8), n);  // only 8-aligned, as a payload lies
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < sizeof bytes; ++i)
      wrong += bytes[i] != (i >= 8 && i < 8 + n ? 0 : 0xA5) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(SlabCaches, DamagedListsAreReportedAndNotFollowed) {
  ZAV_HEAP_FRESH([] {
    // A link overwritten after the free: the block is still handed out,
    // the rest of the list is dropped.
    char* a = static_cast<char*>(AllocS(kCachedRequest));
    char* b = static_cast<char*>(AllocS(kCachedRequest));
    FreeS(a);
    FreeS(b);
    reinterpret_cast<uint64_t*>(b)[0] = 0x20;
    std::string out;
    char* got = nullptr;
    out = CaptureBoth([&] { got = static_cast<char*>(AllocS(kCachedRequest)); });
    EXPECT_EQ(got, b);
    EXPECT_TRUE(AllZero(got, kCachedRequest));
    EXPECT_NE(out.find("SLAB_BAD_NEXT: Type=149 shard="), std::string::npos) << out;
    EXPECT_NE(out.find(" next=0x20 ?????? resetting head to NULL\n"), std::string::npos) << out;
    EXPECT_NE(AllocS(kCachedRequest), a);
    // A parked magic overwritten after the free: the block is not handed out.
    char* c = static_cast<char*>(AllocS(kCachedRequest));
    FreeS(c);
    SHead(c)->magic = 0x41414141;
    out = CaptureBoth([&] { got = static_cast<char*>(AllocS(kCachedRequest)); });
    EXPECT_NE(got, c);
    EXPECT_NE(out.find("magic=0x41414141 ?????? page reused; resetting shard\n"), std::string::npos)
        << out;
  });
}

TEST(SlabCaches, OfTwoConcurrentFreesOfOneBlockTheSecondIsReported) {
  ZAV_HEAP_FRESH([] {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
      char* p = static_cast<char*>(AllocS(40));
      std::atomic<int> go{0};
      auto free = [&] {
        while (go.load() == 0) {
        }
        FreeS(p);
      };
      std::thread a(free), b(free);
      go = 1;
      a.join();
      b.join();
      ASSERT_EQ(HeapCount.parkedFrees, static_cast<uint64_t>(round + 1));
    }
  });
}

}  // namespace
}  // namespace zav::mm::test

// The arena allocator: size classes, runs and their free chains, large
// blocks and spans, the quarantine, refusals of bad and repeated frees, the
// heap across closing and opening, full arenas and damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;
using arena_test::MustCreate;

// Checks the allocator below the script layer, on offsets within an arena, by comparing what
// ArenaAlloc and ArenaFree answer with the words they leave in the header and the page
// descriptors. Small requests take a block from a one-page run of their size class; larger ones
// take whole pages, and those longer than a window also take an entry in the span table. Several
// tests switch the caches off so that each call shows in the header at once. Where small blocks
// can wait in a cache, FlushArenaCaches comes before the header's own count is compared.
constexpr uint64_t kGiB = uint64_t{1} << 30;

uint8_t* Bytes(ArenaRecord* r, uint64_t offset) { return reinterpret_cast<uint8_t*>(ArenaOffsetAddr(r, offset)); }
uint64_t Word0(ArenaRecord* r, uint64_t offset) { return PageDescForRead(r, offset / kArenaPageBytes)->word0; }
uint64_t ClassAt(ArenaRecord* r, uint64_t offset) { return RunClass(Word0(r, offset)); }

TEST(SizeClasses, TheTableAndItsIndex) {
  const uint64_t sizes[16] = {16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
  for (uint64_t c = 0; c < 16; ++c) {
    EXPECT_EQ(SizeClassTable[c].size, sizes[c]);
    // A run is one page and no block crosses its end, so the division drops the rest: 65536 / 48
    // gives 1365 blocks and leaves 16 bytes unused.
    EXPECT_EQ(SizeClassTable[c].blocksPerRun, kArenaPageBytes / sizes[c]);
  }
  EXPECT_EQ(SizeClassTable[2].blocksPerRun, 1365u);
  EXPECT_EQ(SizeClassTable[14].blocksPerRun, 21u);
  BuildSizeClassIndex();
  struct Row {
    uint64_t bytes;
    int64_t cls;
  };
  const Row rows[] = {{1, 0},     {16, 0},     {17, 1},     {48, 2},     {49, 3},      {97, 5},
                      {1025, 12}, {3072, 14},  {3073, 15},  {4096, 15},  {4097, -1}};
  for (const Row& row : rows) {
    EXPECT_EQ(SizeClassOf(row.bytes), row.cls) << row.bytes;
    if (row.cls >= 0) {
      // The index goes in steps of 16 bytes, rounded up: 17 bytes give (17 + 15) / 16 = 2, and
      // entry 2 is class 1 with 32 bytes. A size of 4097 would give 257, past the last entry
      // checked below, so rows without a class are left out.
      EXPECT_EQ(SizeClassIndex[(row.bytes + 15) / 16], row.cls) << row.bytes;
    }
  }
  EXPECT_EQ(SizeClassIndex[0], 0);
  EXPECT_EQ(SizeClassIndex[256], 15);
}

TEST(RunDescriptor, FieldsComposeAndReadBack) {
  // The numbers need not form a real run, since class 13 has only 32 blocks. They are large so
  // that a field running into its neighbour would show.
  const uint64_t w = MakeRunDescriptor(13, 1365, 4096, 65535);
  EXPECT_EQ(w & 0xF, kPageSmallRun);
  EXPECT_EQ(RunClass(w), 13u);
  EXPECT_EQ(RunUsed(w), 1365u);
  EXPECT_EQ(RunFreeHead(w), 4096u);
  EXPECT_EQ(RunCarved(w), 65535u);
  EXPECT_EQ(w >> 57, 0u);
}

TEST_F(ArenaTest, RequestsFindTheirClassOrWholePages) {
  ArenaRecord* r = MustCreate(dir_.Path("c.arena"), 1 << 20, 7, kArenaFlagNoCaches);
  ArenaRecord* p = MustCreate(dir_.Path("p.arena"), 1 << 20, 8, kArenaFlagNoCaches | kArenaFlagBlockPrefix);
  ASSERT_TRUE(r != nullptr && p != nullptr);
  EXPECT_EQ(ArenaAlloc(r, 0), 0u);
  struct Row {
    ArenaRecord* record;
    uint64_t bytes;
    uint64_t kind;
    uint64_t cls;
  };
  const Row rows[] = {{r, 1, kPageSmallRun, 0},       {r, 16, kPageSmallRun, 0},    {r, 17, kPageSmallRun, 1},
                      {r, 4096, kPageSmallRun, 15},   {r, 4097, kPageLargeFirst, 0}, {p, 8, kPageSmallRun, 0},
                      {p, 4088, kPageSmallRun, 15},   {p, 4089, kPageLargeFirst, 0}};
  for (const Row& row : rows) {
    const uint64_t offset = ArenaAlloc(row.record, row.bytes);
    ASSERT_NE(offset, 0u) << row.bytes;
    // With the prefix flag the caller's offset lies 8 bytes into the block, and those 8 count
    // towards the class: 4088 + 8 still fits 4096, while 4089 + 8 takes a page.
    const uint64_t block = offset - (row.record == p ? 8 : 0);
    EXPECT_EQ(Word0(row.record, block) & 0xF, row.kind) << row.bytes;
    if (row.kind == kPageSmallRun) {
      EXPECT_EQ(ClassAt(row.record, block), row.cls) << row.bytes;
    }
    if (row.kind == kPageLargeFirst) {
      EXPECT_EQ(block % kArenaPageBytes, 0u);
      EXPECT_EQ(PageDescCount(PageDescForRead(row.record, block / kArenaPageBytes)), 1u);
    }
    if (row.record == p) {
      const auto* prefix = reinterpret_cast<const uint32_t*>(Bytes(p, block));
      EXPECT_EQ(prefix[0], 0u);
      // The prefix is two 32-bit words, the tag and then the size the caller asked for, not the
      // rounded one.
      EXPECT_EQ(prefix[1], row.bytes);
    }
  }
  const uint64_t tagged = ArenaAllocTagged(p, 20, 0xABCD);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(Bytes(p, tagged - 8))[0], 0xABCDu);
  EXPECT_EQ(ArenaFree(p, tagged), 1u);
  EXPECT_EQ(ArenaFree(p, tagged - 8), 0u);  // the block's own start is not the caller's offset
}

TEST_F(ArenaTest, ARunCarvesConsecutiveBlocksAndReusesTheLastFreedFirst) {
  ArenaRecord* r = MustCreate(dir_.Path("r.arena"), 0, 7, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  const uint64_t a = ArenaAlloc(r, 48);
  EXPECT_EQ(a % kArenaPageBytes, 0u);
  // 40 and 33 bytes round up to 48 as well, so these requests continue the same run.
  EXPECT_EQ(ArenaAlloc(r, 40), a + 48);
  const uint64_t c = ArenaAlloc(r, 33);
  EXPECT_EQ(c, a + 96);
  EXPECT_EQ(ArenaFree(r, a + 48), 1u);
  EXPECT_EQ(ArenaFree(r, a), 1u);
  // The chain works last in, first out: a was freed after a + 48, so it comes back first. Once the
  // chain is empty the run carves its fourth block, at 3 * 48 = 144.
  EXPECT_EQ(ArenaAlloc(r, 48), a);
  EXPECT_EQ(ArenaAlloc(r, 48), a + 48);
  EXPECT_EQ(ArenaAlloc(r, 48), a + 144);
  EXPECT_EQ(RunUsed(Word0(r, a)), 4u);
  EXPECT_EQ(RunCarved(Word0(r, a)), 4u);
}

TEST_F(ArenaTest, TheTailOfAFortyEightByteRunIsNeverHandedOut) {
  ArenaRecord* r = MustCreate(dir_.Path("t.arena"), 0, 7, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  std::set<uint64_t> blocks;
  uint64_t page = 0;
  for (uint64_t i = 0; i < 1365; ++i) {
    const uint64_t b = ArenaAlloc(r, 48);
    if (i == 0) page = b / kArenaPageBytes;
    EXPECT_EQ(b / kArenaPageBytes, page);
    blocks.insert(b);
  }
  EXPECT_EQ(blocks.size(), 1365u);
  EXPECT_EQ(HeaderForRead(r)->classHead[2], 0u);  // full: off its class list
  EXPECT_NE(ArenaAlloc(r, 48) / kArenaPageBytes, page);
  // 1365 * 48 = 65520 is where the 16 spare bytes begin: a multiple of 48, but no block.
  EXPECT_EQ(ArenaFree(r, PageOffset(page) + 1365 * 48), 0u);
  EXPECT_EQ(ArenaFree(r, PageOffset(page) + 48), 1u);
  // List heads hold the page number plus one, which leaves 0 free to mean an empty list.
  EXPECT_EQ(HeaderForRead(r)->classHead[2], page + 1);  // room again: back on the list
}

TEST_F(ArenaTest, FreeingTheLastBlocksGivesPagesBackAndLowersTop) {
  ArenaRecord* r = MustCreate(dir_.Path("l.arena"), 32 * kArenaPageBytes, 7, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  const ArenaHeader* h = HeaderForRead(r);
  const uint64_t start = h->top;
  const uint64_t a = ArenaAlloc(r, 5000);   // 1 page
  const uint64_t b = ArenaAlloc(r, 70000);  // 2 pages
  const uint64_t s = ArenaAlloc(r, 100);    // a run
  EXPECT_EQ(h->top, start + 4 * kArenaPageBytes);
  EXPECT_EQ(ArenaFree(r, b), 1u);
  // The run of s still lies above b, so the two pages of b go on the free list and top stays.
  EXPECT_EQ(h->top, start + 4 * kArenaPageBytes);
  EXPECT_EQ(h->freeRunHead, a / kArenaPageBytes + 2);
  EXPECT_EQ(ArenaFree(r, s), 1u);  // its page sat on top, with a free run below it
  // Releasing the run's page lets top fall past the two free pages below it as well, from four
  // pages to one, and the free list empties.
  EXPECT_EQ(h->top, start + kArenaPageBytes);
  EXPECT_EQ(h->freeRunHead, 0u);
  EXPECT_EQ(ArenaFree(r, a), 1u);
  EXPECT_EQ(h->top, start);
  EXPECT_EQ(h->allocs, 0u);
  for (uint32_t c : h->classHead) EXPECT_EQ(c, 0u);
}

TEST_F(ArenaTest, FreesOfWhatIsNoBlockStartAreRefused) {
  ArenaRecord* r = MustCreate(dir_.Path("b.arena"), 1 << 20, 7, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  const uint64_t small = ArenaAlloc(r, 32);
  const uint64_t large = ArenaAlloc(r, 2 * kArenaPageBytes);
  ASSERT_NE(large, 0u);
  const ArenaHeader* h = HeaderForRead(r);
  // These lie inside a small block, on a block not yet carved, and on the second page and the
  // inside of a large block; the rest are outside the heap, before dataStart or from top onwards.
  const uint64_t offsets[] = {0, small + 16, small + 32, large + kArenaPageBytes, large + 8, h->dataStart - 16,
                              h->top, h->top + kArenaPageBytes, ~uint64_t{0}, 100};
  for (uint64_t offset : offsets) EXPECT_EQ(ArenaFree(r, offset), 0u) << offset;
  EXPECT_EQ(h->allocs, 2u);
  EXPECT_EQ(ArenaFree(r, large), 1u);
  EXPECT_EQ(ArenaFree(r, large), 0u);
  EXPECT_EQ(ArenaFree(nullptr, small), 0u);
  EXPECT_EQ(h->allocs, 1u);
}

// A repeated free must not put one block on a chain or into a cache twice:
// each road refuses it, and the blocks handed out next stay distinct.
TEST_F(ArenaTest, ARepeatedFreeOfASmallBlockIsRefusedOnEveryRoad) {
  const uint64_t flags[] = {0, kArenaFlagNoCaches, kArenaFlagQuarantine, kArenaFlagBlockPrefix};
  uint64_t id = 20;
  for (uint64_t f : flags) {
    ArenaRecord* r = MustCreate(dir_.Path("d" + std::to_string(id) + ".arena"), 0, id, f);
    ASSERT_NE(r, nullptr);
    ++id;
    // A live neighbour keeps the run in use; without it, freeing the other block could give the
    // whole page back and leave no chain to test.
    const uint64_t keep = ArenaAlloc(r, 64);
    const uint64_t a = ArenaAlloc(r, 64);
    EXPECT_EQ(ArenaFree(r, a), 1u) << f;
    EXPECT_EQ(ArenaFree(r, a), 0u) << f;
    // Moves a cached block to its run's chain, so the next free meets it in its second resting
    // place.
    FlushArenaCaches(r);
    EXPECT_EQ(ArenaFree(r, a), 0u) << f;  // on its run's chain now
    std::set<uint64_t> out;
    for (int i = 0; i < 4; ++i) out.insert(ArenaAlloc(r, 64));
    EXPECT_EQ(out.size(), 4u) << f;
    EXPECT_EQ(out.count(keep), 0u) << f;
    // The kept block and the four new ones make five; the quarantined one is the sixth.
    EXPECT_EQ(ArenaHeaderLiveCount(r), f == kArenaFlagQuarantine ? 6u : 5u) << f;  // a held block counts
  }
}

TEST_F(ArenaTest, AZeroedReuseIsZeroAndARawOneMayKeepTheOldBytes) {
  ArenaRecord* r = MustCreate(dir_.Path("z.arena"), 0, 7, kArenaFlagNoCaches);
  ASSERT_NE(r, nullptr);
  const uint64_t keep = ArenaAlloc(r, 64);
  const uint64_t a = ArenaAlloc(r, 64);
  std::memset(Bytes(r, a), 0x3C, 64);
  ASSERT_EQ(ArenaFree(r, a), 1u);
  EXPECT_EQ(ArenaAllocRaw(r, 64), a);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(Bytes(r, a)), 0u);  // the chain link: the end of the chain
  // While the block was free, its first four bytes held the link and bytes 8 to 15 the free mark.
  // The raw road clears the mark but not the rest, so the old 0x3C still shows at 4 and 20.
  EXPECT_EQ(Bytes(r, a)[4], 0x3C);
  EXPECT_EQ(Bytes(r, a)[20], 0x3C);
  EXPECT_EQ(*reinterpret_cast<const uint64_t*>(Bytes(r, a) + 8), 0u);  // no free mark on a live block
  ASSERT_EQ(ArenaFree(r, a), 1u);
  EXPECT_EQ(ArenaAlloc(r, 64), a);
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(Bytes(r, a)[i], 0) << i;
  EXPECT_NE(keep, a);
}

TEST_F(ArenaTest, BlocksOfMoreThanAWindowTakeASpanEntryUntilTheTableIsFull) {
  ArenaRecord* r = MustCreate(dir_.Path("span.arena"), 36 * kGiB, 7, 0);
  ASSERT_NE(r, nullptr);
  const ArenaHeader* h = HeaderForRead(r);
  const uint64_t window = kArenaWindowPages * kArenaPageBytes;
  const uint64_t a = ArenaAlloc(r, window);
  ASSERT_NE(a, 0u);
  // A block of exactly one window needs no entry; one byte more makes it cover two windows and
  // take one.
  for (uint64_t i = 0; i < 16; ++i) EXPECT_EQ(h->spanStart[i], 0u);
  std::vector<uint64_t> spans;
  for (uint64_t i = 0; i < 16; ++i) {
    const uint64_t b = ArenaAlloc(r, window + 1);
    ASSERT_NE(b, 0u) << i;
    EXPECT_EQ(b % window, 0u);
    spans.push_back(b);
  }
  // Stored as the window number plus one, so 0 marks a free entry.
  EXPECT_EQ(h->spanStart[0], spans[0] / window + 1);
  EXPECT_EQ(h->spanWindows[0], 2u);
  const uint64_t top = h->top;
  const uint64_t freeHead = h->freeRunHead;
  // All 16 entries are taken. The refusal must leave no trace: top, the free list and the count of
  // 1 + 16 blocks stay as they were.
  EXPECT_EQ(ArenaAlloc(r, window + 1), 0u);
  EXPECT_EQ(h->top, top);
  EXPECT_EQ(h->freeRunHead, freeHead);
  EXPECT_EQ(h->allocs, 17u);
  EXPECT_EQ(ArenaFree(r, spans[3]), 1u);
  EXPECT_EQ(h->spanStart[3], 0u);
  EXPECT_EQ(h->spanWindows[3], 0u);
  EXPECT_EQ(h->allocs, 16u);
}

TEST_F(ArenaTest, TheQuarantineHoldsSixtyFourFreedBlocksFilledWithDB) {
  ArenaRecord* r = MustCreate(dir_.Path("q.arena"), 0, 7, kArenaFlagQuarantine);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->threadCaches, 0u);
  std::vector<uint64_t> blocks;
  for (int i = 0; i < 70; ++i) blocks.push_back(ArenaAlloc(r, 32));
  const ArenaHeader* h = HeaderForRead(r);
  ASSERT_EQ(ArenaFree(r, blocks[0]), 1u);
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(Bytes(r, blocks[0])[i], 0xDB) << i;
  EXPECT_EQ(ArenaFree(r, blocks[0]), 0u);
  // The held block still counts as allocated until the quarantine lets it go.
  EXPECT_EQ(h->allocs, 70u);
  EXPECT_EQ(h->quarantineCount, 1u);
  for (int i = 1; i <= 63; ++i) ASSERT_EQ(ArenaFree(r, blocks[i]), 1u);
  EXPECT_EQ(h->quarantineCount, 64u);
  EXPECT_EQ(h->allocs, 70u);
  ASSERT_EQ(ArenaFree(r, blocks[64]), 1u);  // pushes the first out for good
  EXPECT_EQ(h->quarantineCount, 64u);
  // The 64 slots are a ring: the 65th free takes over the oldest slot, 0, and moves the head to 1.
  EXPECT_EQ(h->quarantineHead, 1u);
  EXPECT_EQ(h->allocs, 69u);
  EXPECT_EQ(ArenaFree(r, blocks[0]), 0u);  // on its chain now: still refused
  EXPECT_EQ(ArenaAlloc(r, 32), blocks[0]);
}

// A model of the heap against the arena: random sizes, frees and reopens;
// every live block keeps its own bytes, no two overlap, and freeing them all
// leaves the arena as it was made.
TEST_F(ArenaTest, RandomWorkKeepsEveryLiveBlockIntactAcrossReopening) {
  const uint64_t flagSets[] = {0, kArenaFlagNoCaches, kArenaFlagBlockPrefix, kArenaFlagWindowed, kArenaFlagQuarantine};
  for (uint64_t flags : flagSets) {
    const std::string path = dir_.Path("model.arena");
    ArenaRecord* r = MustCreate(path, 8 << 20, 9, flags);
    ASSERT_NE(r, nullptr);
    const uint64_t dataStart = HeaderForRead(r)->dataStart;
    std::mt19937_64 random(flags + 1);
    std::map<uint64_t, std::pair<uint64_t, uint8_t>> live;  // offset -> size, byte
    const uint64_t sizes[] = {1, 16, 24, 100, 500, 1000, 3000, 4096, 5000, 70000, 200000};
    for (int step = 0; step < 3000; ++step) {
      // Reopens at steps 999, 1999 and 2999. The offsets in the model stay valid across it, while
      // the record must be fetched again.
      if (step % 1000 == 999) {
        ArenaCloseFile(r);
        r = ArenaOpenPath(path.c_str());
        ASSERT_NE(r, nullptr);
      }
      if (live.empty() || random() % 3 != 0) {
        const uint64_t size = sizes[random() % 11];
        const uint64_t offset = ArenaAlloc(r, size);
        if (offset == 0) continue;  // full for the large sizes now and then
        const uint8_t* b = Bytes(r, offset);
        for (uint64_t i = 0; i < size; i += 97) ASSERT_EQ(b[i], 0) << "a fresh block reads as zero";
        const auto next = live.lower_bound(offset);
        // The new block is not in the map yet, so looking at the nearest live block on either side
        // is enough to find an overlap.
        ASSERT_TRUE(next == live.end() || next->first >= offset + size) << "overlap";
        if (next != live.begin()) {
          const auto prev = std::prev(next);
          ASSERT_LE(prev->first + prev->second.first, offset) << "overlap";
        }
        // From 1 to 255, never 0, so a held block cannot be mistaken for fresh zeroed memory.
        const auto byte = static_cast<uint8_t>(random() % 255 + 1);
        std::memset(Bytes(r, offset), byte, size);
        live[offset] = {size, byte};
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        const uint8_t* b = Bytes(r, it->first);
        ASSERT_EQ(b[0], it->second.second);
        ASSERT_EQ(b[it->second.first - 1], it->second.second);
        ASSERT_EQ(ArenaFree(r, it->first), 1u);
        live.erase(it);
      }
      // Quarantined blocks still count as live for the arena but have left the model, so they are
      // taken off.
      ASSERT_EQ(ArenaHeaderLiveCount(r) - HeaderForRead(r)->quarantineCount, live.size() - 0);
    }
    for (const auto& [offset, held] : live) {
      ASSERT_EQ(Bytes(r, offset)[held.first / 2], held.second);
      ASSERT_EQ(ArenaFree(r, offset), 1u);
    }
    // The quarantine lets its held blocks go after 64 further frees.
    if ((flags & kArenaFlagQuarantine) != 0) {
      std::vector<uint64_t> flush;
      // All 64 are allocated before the first is freed, so that their frees fill every slot and
      // push out the older blocks. The 64 still counted are these blocks themselves.
      for (int i = 0; i < 64; ++i) flush.push_back(ArenaAlloc(r, 4096));
      for (uint64_t b : flush) ArenaFree(r, b);
      EXPECT_EQ(ArenaHeaderLiveCount(r), 64u);
      ArenaCloseFile(r);
      continue;
    }
    // Cached blocks keep their runs in use; only after the flush can top sink back to dataStart.
    FlushArenaCaches(r);
    const ArenaHeader* h = HeaderForRead(r);
    EXPECT_EQ(h->allocs, 0u) << flags;
    EXPECT_EQ(h->top, dataStart) << flags;
    EXPECT_EQ(h->freeRunHead, 0u) << flags;
    ArenaCloseFile(r);
  }
}

TEST_F(ArenaTest, AFullArenaRefusesAndGivesEverythingBack) {
  ArenaRecord* r = MustCreate(dir_.Path("full.arena"), 0, 7, 0);
  ASSERT_NE(r, nullptr);
  const ArenaHeader* h = HeaderForRead(r);
  // Sizes near the top of the range must be refused, not wrapped round to a small number when
  // rounded up.
  EXPECT_EQ(ArenaAlloc(r, ~uint64_t{0}), 0u);
  EXPECT_EQ(ArenaAlloc(r, uint64_t{1} << 63), 0u);
  EXPECT_EQ(ArenaAlloc(r, 3 * kArenaPageBytes), 0u);  // two heap pages in a four-page file
  std::vector<uint64_t> blocks;
  for (;;) {
    const uint64_t b = ArenaAlloc(r, 4096);
    if (b == 0) break;
    std::memset(Bytes(r, b), 0x11, 4096);
    blocks.push_back(b);
  }
  // Two heap pages with 65536 / 4096 = 16 blocks each.
  EXPECT_EQ(blocks.size(), 32u);
  EXPECT_EQ(h->top, r->size);
  EXPECT_EQ(ArenaAlloc(r, 16), 0u);
  EXPECT_EQ(ArenaHeaderLiveCount(r), 32u);
  for (uint64_t b : blocks) EXPECT_EQ(ArenaFree(r, b), 1u);
  FlushArenaCaches(r);
  EXPECT_EQ(h->allocs, 0u);
  EXPECT_EQ(h->top, h->dataStart);
  // Needs both heap pages in one piece again, which shows that no block or run was left behind.
  EXPECT_NE(ArenaAlloc(r, kArenaPageBytes * 2), 0u);
}

TEST_F(ArenaTest, TheHeapIsFoundAgainAfterReopening) {
  const std::string path = dir_.Path("again.arena");
  ArenaRecord* r = MustCreate(path, 0, 7, 0);
  ASSERT_NE(r, nullptr);
  const uint64_t a = ArenaAlloc(r, 40);
  const uint64_t b = ArenaAlloc(r, 40);
  const uint64_t big = ArenaAlloc(r, 10000);
  std::memcpy(Bytes(r, a), "kept", 5);
  ASSERT_EQ(ArenaFree(r, b), 1u);
  ArenaCloseFile(r);
  r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(Bytes(r, a)), "kept");
  EXPECT_EQ(ArenaHeaderLiveCount(r), 2u);
  EXPECT_EQ(ArenaFree(r, b), 0u);  // freed in the last run
  EXPECT_EQ(ArenaAlloc(r, 40), b);
  EXPECT_EQ(ArenaFree(r, big), 1u);
  EXPECT_EQ(ArenaFree(r, big), 0u);
}

// Damage that a file can carry: each answers 0 from the allocator and
// leaves the arena's other blocks as they were.
TEST_F(ArenaTest, ADamagedHeapIsRefusedWithoutTouchingOtherBlocks) {
  struct Damage {
    const char* name;
    void (*apply)(ArenaRecord* r, uint64_t run);
    // Picks the call that has to refuse: an allocation of this size or, with 0, the free of the
    // large block.
    uint64_t size;
  };
  const Damage damages[] = {
      {"class head past the file", [](ArenaRecord* r, uint64_t) { HeaderForWrite(r)->classHead[1] = 1000; }, 32},
      {"class head on a large block",
       [](ArenaRecord* r, uint64_t) {
         // The first heap page is the run and the next one the large block, and heads are stored
         // plus one, hence + 2.
         HeaderForWrite(r)->classHead[1] = static_cast<uint32_t>(HeaderForRead(r)->dataStart / kArenaPageBytes + 2);  // page + 1
       },
       32},
      {"carved past the run",
       [](ArenaRecord* r, uint64_t run) {
         // Class 1 has 65536 / 32 = 2048 blocks per run, so 5000 carved blocks are impossible.
         PageDescForWrite(r, run)->word0 = MakeRunDescriptor(1, 3, 0, 5000);
       },
       32},
      {"chain link past the carved blocks",
       [](ArenaRecord* r, uint64_t run) {
         // Free head 3 means block 2, counted from 0, which is why the link is written at 2 * 32.
         // An allocation meets 900 there, though only 4 blocks are carved.
         PageDescForWrite(r, run)->word0 = MakeRunDescriptor(1, 2, 3, 4);
         *reinterpret_cast<uint32_t*>(ArenaOffsetAddr(r, PageOffset(run) + 2 * 32)) = 900;
       },
       32},
      {"top off the page grid", [](ArenaRecord* r, uint64_t) { HeaderForWrite(r)->top += 8; }, 32},
      {"data start over the descriptors", [](ArenaRecord* r, uint64_t) { HeaderForWrite(r)->dataStart = 65536; }, 32},
      {"large block longer than the heap",
       [](ArenaRecord* r, uint64_t) {
         PageDescSet(PageDescForWrite(r, HeaderForRead(r)->dataStart / kArenaPageBytes + 1), kPageLargeFirst, 900);
       },
       0},
  };
  uint64_t id = 30;
  for (const Damage& d : damages) {
    ArenaRecord* r = MustCreate(dir_.Path(std::to_string(id) + ".arena"), 16 * kArenaPageBytes, id, kArenaFlagNoCaches);
    ASSERT_NE(r, nullptr);
    ++id;
    const uint64_t s1 = ArenaAlloc(r, 32);
    const uint64_t s2 = ArenaAlloc(r, 32);
    const uint64_t large = ArenaAlloc(r, 70000);
    std::memset(Bytes(r, s1), 0x42, 32);
    ASSERT_EQ(ArenaFree(r, s2), 1u);
    d.apply(r, s1 / kArenaPageBytes);
    const uint64_t allocs = HeaderForRead(r)->allocs;
    if (d.size != 0) {
      EXPECT_EQ(ArenaAlloc(r, d.size), 0u) << d.name;
    } else {
      EXPECT_EQ(ArenaFree(r, large), 0u) << d.name;
    }
    EXPECT_EQ(HeaderForRead(r)->allocs, allocs) << d.name;
    // This block shares its page with the damaged run, so its last byte shows whether the refused
    // call wrote over it.
    EXPECT_EQ(Bytes(r, s1)[31], 0x42) << d.name;
  }
}

}  // namespace

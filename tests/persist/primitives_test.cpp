// The bottom layer: checksums, word copies and fills, bitmaps, page
// descriptors, the record pool and the arming of protection.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;

TEST(WordHash, MixesWholeWordsFromTheArenaSeed) {
  const uint64_t words[2] = {0x0123456789ABCDEFull, 42};
  // Length 0 mixes nothing and returns the seed itself.
  EXPECT_EQ(WordHash(words, 0), 0x14650FB0739D0383ull);
  EXPECT_EQ(WordHash(words, 7), 0x14650FB0739D0383ull);  // a tail of 1-7 bytes is not mixed
  // One step per word: xor the word in, then multiply. The result feeds the next step, so the
  // order of the words matters.
  const uint64_t one = (0x14650FB0739D0383ull ^ words[0]) * 1099511628211ull;
  EXPECT_EQ(WordHash(words, 8), one);
  EXPECT_EQ(WordHash(words, 15), one);
  EXPECT_EQ(WordHash(words, 16), (one ^ 42) * 1099511628211ull);
}

TEST(WordHash, HeaderChecksumCoversBytes0To2039Only) {
  ArenaHeader h = {};
  h.arenaId = 9;
  const uint64_t sum = HeaderChecksum(&h);
  EXPECT_EQ(sum, WordHash(&h, 2040));
  // The checksum field lies outside the covered bytes, so storing the sum does not change what it
  // is computed over.
  h.headerChecksum = 12345;  // byte 2040 and later do not count
  EXPECT_EQ(HeaderChecksum(&h), sum);
  h.persistPinLength[63] = 1;  // bytes 2032-2039: the last word that counts
  EXPECT_NE(HeaderChecksum(&h), sum);
}

TEST(Words, CopyAndFillLeaveTheTailOfAPartialWord) {
  uint64_t source[9];
  for (uint64_t i = 0; i < 9; ++i) source[i] = i + 1;
  uint64_t dest[9] = {};
  // 71 bytes are eight whole words and a tail of 7 bytes. The tail is dropped, so dest[8] keeps
  // its 0.
  ArenaCopyWords(dest, source, 9 * 8 - 1);  // four per pass, then one at a time, no ninth word
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(dest[i], i + 1);
  EXPECT_EQ(dest[8], 0u);

  uint64_t page[kArenaPageBytes / 8];
  std::memset(page, 0xAB, sizeof page);
  // Fewer than 8 bytes hold no whole word, so nothing is written and the pattern stays.
  ArenaFillWords(page, 7, 0);
  EXPECT_EQ(page[0], 0xABABABABABABABABull);
  ArenaFillWords(page, kArenaPageBytes, 0);
  for (uint64_t w : page) ASSERT_EQ(w, 0u);
}

TEST(Bitmap, BitsCountFromTheLeastSignificantBitOfEachByte) {
  uint8_t map[4] = {0xFF, 0x00, 0x00, 0x00};
  // Bit 9 is in byte 9 / 8 = 1 at position 9 % 8 = 1, which gives 0x02.
  BitSet(map, 9);
  EXPECT_EQ(map[1], 0x02);
  EXPECT_EQ(BitTest(map, 9), 1u);
  EXPECT_EQ(BitTest(map, 10), 0u);
  BitClear(map, 3);
  EXPECT_EQ(map[0], 0xF7);
  EXPECT_EQ(BitTest(map, 3), 0u);
  EXPECT_EQ(BitTest(map, 4), 1u);
}

TEST(PageDescriptors, KindAndCountShareWordZero) {
  // The 77 in links shows that setting kind and count leaves the other word alone.
  PageDescriptor d = {0, 77};
  PageDescSet(&d, kPageFreeFirst, 3);
  // The count takes the upper 32 bits and the kind the lower ones.
  EXPECT_EQ(d.word0, (uint64_t{3} << 32) | 4);
  EXPECT_EQ(PageDescCount(&d), 3u);
  EXPECT_EQ(PageDescKind(&d), 4u);
  EXPECT_EQ(d.links, 77u);
  // The largest count must come back whole, without losing its top bits.
  PageDescSet(&d, kPageLargeFirst, 0xFFFFFFFF);
  EXPECT_EQ(PageDescCount(&d), 0xFFFFFFFFu);
  EXPECT_EQ(PageOffset(3), 3 * 65536u);
}

TEST(Locks, SpinLockIsExclusiveAcrossThreads) {
  uint64_t word = 0;
  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ArenaSpinAcquire(&word);
        // The counter is a plain variable, so only the lock keeps the additions apart. If two
        // threads were ever inside together, updates could be lost and the sum could fall below 4
        // * 20000.
        counter = counter + 1;
        ArenaSpinRelease(&word);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000u);
  EXPECT_EQ(word, 0u);
}

TEST_F(ArenaTest, PoolHoldsSixtyThreeRecordsAndHandsOutTheLowestFreeSlot) {
  std::vector<ArenaRecord*> claimed;
  // Claims until the pool is empty; a null return is the sign that no slot is left.
  for (ArenaRecord* r = ArenaSlotClaim(); r != nullptr; r = ArenaSlotClaim()) {
    EXPECT_EQ(r->fd, -1);
    EXPECT_EQ(r->journalFd, -1);
    EXPECT_EQ(r->vmaBudget, 8192u);
    EXPECT_EQ(r->faultCluster, 16u);
    claimed.push_back(r);
  }
  ASSERT_EQ(claimed.size(), 63u);
  EXPECT_EQ(claimed[0], &g_Arena.pool.records[1]);  // slot 0 is never handed out
  // The higher slot is released first. A pool that reused the latest release would then return
  // claimed[20] first as well, but the lowest-first rule also holds for the order of the claims
  // that filled the vector.
  ArenaSlotRelease(claimed[40]);
  ArenaSlotRelease(claimed[20]);
  EXPECT_EQ(ArenaSlotClaim(), claimed[20]);
  EXPECT_EQ(ArenaSlotClaim(), claimed[40]);
  ArenaRecord outside = {};
  ArenaSlotRelease(&outside);  // not in the pool: nothing changes
  EXPECT_EQ(ArenaSlotClaim(), nullptr);
  // The pool is global, so the slots go back for later tests. The vector is still right, since
  // both released records were claimed again.
  for (ArenaRecord* r : claimed) ArenaSlotRelease(r);
}

TEST_F(ArenaTest, ProtectionIsArmedOnlyForATrackedDirectJournalRange) {
  ArenaRecord* r = arena_test::MustCreate(dir_.Path("p.arena"));
  ASSERT_NE(r, nullptr);
  (void)EnableArenaProtection();
  // No journal, or nothing tracked, or windowed: nothing is protected.
  r->trackedSize = 131072;
  // The tracked size is set but there is no journal yet, so this call must not arm. Each later
  // step changes the conditions until all three hold.
  ProtectArena(r);
  EXPECT_EQ(r->protectActive, 0u);
  r->journalFd = 1000;  // stands for an attached journal
  r->trackedSize = 0;
  ProtectArena(r);
  EXPECT_EQ(r->protectActive, 0u);
  r->trackedSize = 131072;
  r->windowed = 1;
  ProtectArena(r);
  EXPECT_EQ(r->protectActive, 0u);
  r->windowed = 0;
  // A value other than the default, to show that arming sets the cluster back to 16.
  r->faultCluster = 99;
  ProtectArena(r);
  EXPECT_EQ(r->protectActive, 1u);
  EXPECT_EQ(r->faultCluster, 16u);
  // Access is given back by hand before the flag is cleared, so the pages can be written normally
  // once the record no longer counts as protected.
  EXPECT_EQ(platform_page_protect(r->base, 131072, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE), 0);
  r->protectActive = 0;
  // 1000 was never an attached journal, so it must not remain in the record for later code to use
  // as one.
  r->journalFd = -1;
}

TEST(Advice, ReleaseBackingIsRefusedWhereTheHostHasNoRemoveAdvice) {
  const uint64_t page = platform_page_map(65536);
  // A failed map is reported as address 0.
  ASSERT_NE(page, 0u);
  EXPECT_EQ(ReleaseBacking(page, 65536), -1);
  // A refused release does not unmap the page, so the caller still has to.
  EXPECT_EQ(platform_page_unmap(page, 65536), 0);
}

}  // namespace

// Pinned ranges: counted pins of exact ranges, the page locks under them,
// the table limit, persistent pins in the header and their return at open.
#include <gtest/gtest.h>

#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::I;
using arena_test::MustCreate;

constexpr uint64_t kId = 60;
// Lowest offset that can be pinned: 8 bytes at kData - 8 are refused as below the data.
constexpr uint64_t kData = 131072;

// Whether the host page at address is locked in RAM (from /proc/self/smaps).
bool PageLocked(uint64_t address);

// Each test gets a fresh arena of 1048576 bytes under kId, so no pin or error depends on an
// earlier test's arena. The tests check record_ for null first, because SetUp does not stop on a
// failed create.
class PinTest : public ArenaTest {
 protected:
  void SetUp() override { record_ = MustCreate(dir_.Path("pins.arena"), 1048576, kId); }
  static ArenaPtr P(uint64_t offset) { return ArenaPtrMake(kId, offset); }
  ArenaRecord* record_ = nullptr;
};

TEST_F(PinTest, PinsAreCountedPerExactRangeAndThePagesUnlockAtZero) {
  ASSERT_NE(record_, nullptr);
  const uint64_t a = ArenaPinRange(P(kData + 100), 50, 0);
  ASSERT_EQ(a, record_->base + kData + 100);
  // The second pin of the same range returns the same address and raises that entry's own count.
  // ArenaPinCount counts distinct ranges, so it stays 1.
  EXPECT_EQ(ArenaPinRange(P(kData + 100), 50, 1), a);
  EXPECT_EQ(ArenaPinCount(kId), 1u);
  EXPECT_TRUE(PageLocked(a));
  EXPECT_EQ(ArenaUnpinRange(P(kData + 100), 50), 1u);
  // One of the two pins is still held, so the page must stay locked until the second matching
  // unpin.
  EXPECT_TRUE(PageLocked(a));
  EXPECT_EQ(ArenaUnpinRange(P(kData + 100), 49), 0u);  // another length is another pin
  EXPECT_EQ(ArenaUnpinRange(P(kData + 100), 50), 1u);
  EXPECT_FALSE(PageLocked(a));
  EXPECT_EQ(ArenaUnpinRange(P(kData + 100), 50), 0u);
  EXPECT_EQ(ArenaPinCount(kId), 0u);
}

// With 4096-byte host pages the first pin covers pages 0 and 1 and the second pages 1 and 2.
// Memory locks do not nest in the kernel, so unlocking the first range also drops the lock on the
// shared page 1, and the unpin has to restore it.
TEST_F(PinTest, OverlappingPinsKeepEachOthersPagesLocked) {
  ASSERT_NE(record_, nullptr);
  const uint64_t a = ArenaPinRange(P(kData), 8192, 0);
  ASSERT_NE(ArenaPinRange(P(kData + 4096), 8192, 0), 0u);
  EXPECT_EQ(ArenaPinCount(kId), 2u);
  EXPECT_EQ(ArenaUnpinRange(P(kData), 8192), 1u);
  EXPECT_FALSE(PageLocked(a));
  EXPECT_TRUE(PageLocked(a + 4096));  // locked again for the other pin
  EXPECT_TRUE(PageLocked(a + 8192));
}

TEST_F(PinTest, InvalidRangesAreRefusedWithReasonOne) {
  ASSERT_NE(record_, nullptr);
  // Each row is a pointer and a length; both fit the same 64-bit type. The last row starts 4 bytes
  // before the end and asks for 8, so it runs 4 bytes over.
  const ArenaPtr rows[][2] = {
      {P(kData), 0},                      // length 0
      {0, 8},                             // null pointer
      {ArenaPtrMake(kId + 1, kData), 8},  // not mounted
      {P(kData - 8), 8},                  // below dataStart
      {P(1048576 - 4), 8},                // last byte beyond the size
  };
  for (const auto& row : rows) {
    // The error word keeps its last value, so it is zeroed for each row. Otherwise the first
    // refusal would satisfy the check for all later rows.
    g_Arena.ArenaPinErrorCode = 0;
    EXPECT_EQ(ArenaPinRange(row[0], row[1], 0), 0u);
    EXPECT_EQ(ArenaPinErrorCode(), kArenaPinErrorRange);
  }
  ASSERT_NE(ArenaPinRange(P(kData), 8, 0), 0u);
  EXPECT_EQ(ArenaPinErrorCode(), kArenaPinErrorRange);  // a success keeps the last failure
}

TEST_F(PinTest, AFullTableRefusesNewRangesButStillCountsPinnedOnes) {
  ASSERT_NE(record_, nullptr);
  // One-byte ranges at neighbouring offsets share host pages but are still separate pins, so each
  // takes a table entry of its own.
  for (uint64_t i = 0; i < kArenaPinEntries; ++i) ASSERT_NE(ArenaPinRange(P(kData + i), 1, 0), 0u) << i;
  EXPECT_EQ(ArenaPinRange(P(kData + 5000), 1, 0), 0u);
  EXPECT_EQ(ArenaPinErrorCode(), kArenaPinErrorTableFull);
  // Offset 17 was pinned by the loop, so this only raises an existing count and needs no free
  // entry.
  EXPECT_NE(ArenaPinRange(P(kData + 17), 1, 0), 0u);
  EXPECT_EQ(ArenaPinCount(kId), kArenaPinEntries);
  // Unregistering the arena forgets its pins.
  ArenaCloseFile(record_);
  // The count is looked up by arena id, so it can still be asked after the record is closed.
  EXPECT_EQ(ArenaPinCount(kId), 0u);
}

TEST_F(PinTest, PersistentPinsAreListedOnceAndReturnAtEveryOpen) {
  ASSERT_NE(record_, nullptr);
  ArenaObject o;
  // Copied now, because the record must not be read once the arena is closed, and the path is
  // needed to open it again.
  const std::string path = record_->path;
  EXPECT_EQ(o.Call(Arena_Persist, {I(P(kData)), I(64)}), 1u);
  // Persisting a listed range succeeds without a second entry. It adds no count to the pin either:
  // the single Unpersist below is enough to remove it.
  EXPECT_EQ(o.Call(Arena_Persist, {I(P(kData)), I(64)}), 1u);
  EXPECT_EQ(ArenaPinCount(kId), 1u);
  EXPECT_EQ(o.Call(Arena_Persist, {I(P(kData + 4096)), I(8)}), 1u);
  EXPECT_EQ(o.Call(Arena_Persist, {I(P(kData + 8192)), I(8)}), 1u);
  // Points into the mapped header, so the later checks through h see each change directly. It must
  // not be used after the close.
  const ArenaHeader* h = HeaderForRead(record_);
  EXPECT_EQ(h->persistPinCount, 3u);
  EXPECT_EQ(o.Call(Arena_Unpersist, {I(P(kData)), I(64)}), 1u);
  EXPECT_EQ(h->persistPinCount, 2u);
  // Removing entry 0 moves the later entries down in order: 4096 goes from index 1 to 0 and 8192
  // from 2 to 1. Moving the last entry into the gap would give the reverse order.
  EXPECT_EQ(h->persistPinOffset[0], kData + 4096);
  EXPECT_EQ(h->persistPinOffset[1], kData + 8192);
  EXPECT_EQ(h->persistPinLength[1], 8u);
  EXPECT_EQ(ArenaPinCount(kId), 2u);
  EXPECT_EQ(o.Call(Arena_Unpersist, {I(P(kData)), I(64)}), 0u);
  EXPECT_EQ(o.Call(Arena_Unpersist, {I(ArenaPtrMake(kId + 1, kData)), I(8)}), 0u);

  ArenaCloseFile(record_);
  EXPECT_EQ(ArenaPinCount(kId), 0u);
  record_ = ArenaOpenPath(path.c_str());
  ASSERT_NE(record_, nullptr);
  // The close dropped all pins, so these two can only come from the list in the header.
  EXPECT_EQ(ArenaPinCount(kId), 2u);
  EXPECT_TRUE(PageLocked(record_->base + kData + 8192));
}

TEST_F(PinTest, TheListHoldsSixtyFourRangesAndAFailedPersistLeavesThePinErrorAlone) {
  ASSERT_NE(record_, nullptr);
  // The ranges are 16 bytes each, side by side, and the last starts at kData + 1008. The range at
  // kData + 4096 below is therefore new, while the one at kData + 16 is entry 1.
  for (uint64_t i = 0; i < kArenaMaxPersistPins; ++i) ASSERT_EQ(ArenaPersistPin(P(kData + 16 * i), 16), 1u);
  g_Arena.ArenaPinErrorCode = 0;
  EXPECT_EQ(ArenaPersistPin(P(kData + 4096), 16), 0u);
  // The full list makes the persist return 0, but the error word still holds the zero set above.
  // Callers must go by the return value here.
  EXPECT_EQ(ArenaPinErrorCode(), 0u);
  EXPECT_EQ(ArenaPersistPin(P(kData + 16), 16), 1u);  // already listed
  EXPECT_EQ(ArenaPersistPin(ArenaPtrMake(kId + 1, kData), 16), 0u);
  EXPECT_EQ(HeaderForRead(record_)->persistPinCount, 64u);
}

TEST_F(PinTest, LockMethodReturnsTheAddressOfTheRange) {
  ASSERT_NE(record_, nullptr);
  ArenaObject o;
  EXPECT_EQ(o.Call(Arena_Lock, {I(P(kData + 8)), I(8), I(1)}), record_->base + kData + 8);
  EXPECT_EQ(o.Call(Arena_Lock, {I(P(kData + 8)), I(0), I(0)}), 0u);
  EXPECT_EQ(o.Call(Arena_PinError), kArenaPinErrorRange);
  // The refused call with length 0 added nothing, so one unlock removes the only pin and the next
  // one finds none.
  EXPECT_EQ(o.Call(Arena_Unlock, {I(P(kData + 8)), I(8)}), 1u);
  EXPECT_EQ(o.Call(Arena_Unlock, {I(P(kData + 8)), I(8)}), 0u);
}

// Walks the mappings in smaps, where an address line opens each mapping and its fields follow. The
// answer is for the whole mapping around the address, which works per page because locking part of
// a mapping splits it at the page borders. A file that cannot be opened counts as not locked.
bool PageLocked(uint64_t address) {
  FILE* f = fopen("/proc/self/smaps", "r");
  if (f == nullptr) return false;
  char line[512];
  bool inside = false;
  bool locked = false;
  while (fgets(line, sizeof line, f) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    // Only address lines give two hex numbers joined by a dash. The scan skips leading blanks, so
    // the first character is tested separately to turn away indented lines.
    if (sscanf(line, "%lx-%lx ", &start, &end) == 2 && line[0] != ' ') {
      // The end is exclusive: an address equal to it belongs to the next mapping.
      inside = address >= start && address < end;
      continue;
    }
    unsigned long kb = 0;
    if (inside && sscanf(line, "Locked: %lu kB", &kb) == 1) locked = kb > 0;
  }
  fclose(f);
  return locked;
}

}  // namespace

// Arena pointers: making and splitting, the registry, resolution with its
// reasons, addresses back to pointers, the check routine of compiled code
// and the header accessors.
#include <gtest/gtest.h>

#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaTest;
using arena_test::MustCreate;

TEST(ArenaPtrBits, IdAndOffsetSplitAndTheOffsetIsCutTo48Bits) {
  const ArenaPtr p = ArenaPtrMake(3, 4096);
  EXPECT_EQ(p, 3 * (uint64_t{1} << 48) + 4096);
  EXPECT_EQ(ArenaPtrId(p), 3u);
  EXPECT_EQ(ArenaPtrOffset(p), 4096u);
  // Bit 48 is the lowest bit of the id, so an uncut offset of 2^48 + 5 would reach into the id
  // field. Only the 5 is kept.
  EXPECT_EQ(ArenaPtrMake(1, (uint64_t{1} << 48) + 5), ArenaPtrMake(1, 5));
  // 65535 is the largest id that fits the upper 16 bits.
  EXPECT_EQ(ArenaPtrId(ArenaPtrMake(65535, 0)), 65535u);
}

TEST_F(ArenaTest, ResolutionRecordsTheReasonOfTheLastFailureOnly) {
  ArenaRecord* r = MustCreate(dir_.Path("r"), 327680, 3);
  ASSERT_NE(r, nullptr);
  struct Row {
    ArenaPtr p;
    uint64_t reason;  // 0: resolves
  };
  // The arena is 327680 bytes long and its data starts at 131072, so exactly the offsets 131072 to
  // 327679 resolve. The rows test both sides of each border.
  const Row rows[] = {
      {0, kArenaResolveNull},
      {ArenaPtrMake(0, 131072), kArenaResolveNotMounted},  // slot 0 is never filled
      {ArenaPtrMake(4, 131072), kArenaResolveNotMounted},
      {ArenaPtrMake(3, 131071), kArenaResolveOutside},  // in the descriptor page
      {ArenaPtrMake(3, 0), kArenaResolveOutside},       // the header
      {ArenaPtrMake(3, 327680), kArenaResolveOutside},  // the size itself
      {ArenaPtrMake(3, 131072), 0},
      {ArenaPtrMake(3, 327679), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.p);
    // A marker that differs from the expected reasons: a failure must replace it and a success
    // must leave it.
    g_Arena.ArenaResolveReason = 77;
    const uint64_t address = ArenaPtrResolve(row.p);
    EXPECT_EQ(ArenaPtrResolveQuiet(row.p), address);
    if (row.reason == 0) {
      EXPECT_EQ(address, r->base + ArenaPtrOffset(row.p));
      EXPECT_EQ(ArenaResolveReason(), 77u);  // a success leaves the word alone
    } else {
      EXPECT_EQ(address, 0u);
      EXPECT_EQ(ArenaResolveReason(), row.reason);
    }
  }
  // In the loop the quiet call follows a normal one, so a write of the same reason would go
  // unnoticed. Here it fails alone against a preset 5.
  g_Arena.ArenaResolveReason = 5;
  EXPECT_EQ(ArenaPtrResolveQuiet(0), 0u);
  EXPECT_EQ(ArenaResolveReason(), 5u);  // the quiet form never writes it
  // A closed arena no longer resolves: not mounted.
  ArenaCloseFile(r);
  EXPECT_EQ(ArenaPtrResolve(ArenaPtrMake(3, 131072)), 0u);
  EXPECT_EQ(ArenaResolveReason(), kArenaResolveNotMounted);
}

TEST_F(ArenaTest, RegistryAddsAndRemovesOnlyItsOwnRecord) {
  ArenaRecord* r = MustCreate(dir_.Path("g"), 0, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaRegistryLookup(8), r);
  // One past the largest 16-bit id; the lookup must refuse it.
  EXPECT_EQ(ArenaRegistryLookup(65536), nullptr);
  // The copy has the same id but another address. Removal compares the record itself, so a stale
  // or copied record cannot unregister the arena that holds the slot.
  ArenaRecord other = *r;
  ArenaRegistryRemove(&other);  // not the record in the slot
  EXPECT_EQ(ArenaRegistryLookup(8), r);
  other.arenaId = 0;
  // The return value is the argument even when nothing was registered, so only a lookup tells
  // whether the add took effect.
  EXPECT_EQ(ArenaRegistryAdd(&other), &other);  // id 0 is refused, silently
  EXPECT_EQ(ArenaRegistryLookup(0), nullptr);
  ArenaRegistryRemove(nullptr);
  EXPECT_EQ(ArenaRegistryAdd(nullptr), nullptr);
}

// Two arenas are open at once, so the way back from an address has to find the right one by its
// range. Zero, the null pointer, stands for no match.
TEST_F(ArenaTest, AddressesTranslateBackToPointersInsideTheDataRangeOnly) {
  ArenaRecord* a = MustCreate(dir_.Path("a"), 0, 5);
  ArenaRecord* b = MustCreate(dir_.Path("b"), 0, 6);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  const ArenaPtr p = ArenaPtrMake(6, 200000);
  const uint64_t address = ArenaPtrResolve(p);
  ASSERT_NE(address, 0u);
  EXPECT_EQ(ArenaPtrFromAddr(address), p);
  EXPECT_EQ(ArenaPtrFromAddr(b->base + 16), 0u);  // inside the header
  // The first address after the arena; the end of the range is exclusive.
  EXPECT_EQ(ArenaPtrFromAddr(b->base + b->size), 0u);
  // A stack variable gives a valid address that lies in no arena.
  uint64_t local = 0;
  EXPECT_EQ(ArenaPtrFromAddr(reinterpret_cast<uint64_t>(&local)), 0u);
  EXPECT_EQ(ArenaDataOffset(a, address), 0u);  // b's address is not in a
  EXPECT_EQ(ArenaDataAddr(nullptr, 131072), 0u);
}

TEST_F(ArenaTest, CheckRoutineWritesOneLinePerFailureAndReturnsTheAddressOtherwise) {
  ArenaRecord* r = MustCreate(dir_.Path("c"), 0, 9);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaPtrCheck(ArenaPtrMake(9, 140000)), r->base + 140000);
  struct Row {
    ArenaPtr p;
    const char* line;
  };
  // The pointer is printed as 16 hex digits, four for the id and twelve for the offset: id 3 and
  // offset 4096 give 0003 and 000000001000. The whole text is compared, so any change of wording
  // breaks these rows.
  const Row rows[] = {
      {ArenaPtrMake(3, 4096), "arena: invalid arena pointer 0x0003000000001000 (arena not mounted)\n"},
      {0, "arena: invalid arena pointer 0x0000000000000000 (NULL)\n"},
      {ArenaPtrMake(65535, 0), "arena: invalid arena pointer 0xffff000000000000 (arena not mounted)\n"},
      {ArenaPtrMake(9, 16), "arena: invalid arena pointer 0x0009000000000010 (offset outside the arena)\n"},
  };
  for (const Row& row : rows) {
    // Capturing anew for each row proves that one failure writes exactly one line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ArenaPtrCheck(row.p), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
  }
  testing::internal::CaptureStderr();
  (void)ArenaPtrCheck(0);
  (void)ArenaPtrCheck(0);
  // The same failure twice gives two lines: repeats are not suppressed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(rows[1].line) + rows[1].line);
}

TEST_F(ArenaTest, EngineInstallPutsTheCheckIntoWord243OfNewFunctionTables) {
  // The install changes process-wide state, so both the entries and the setter are kept here and
  // put back for the tests that follow.
  const ExecUpperEntries saved = g_ExecUpperEntries;
  const ArenaFaultHooksSetter setter = g_Arena.setFaultHooks;
  ArenaEngineInstall(nullptr);
  // Empties the free list, so the allocation below cannot return a recycled table that was filled
  // before the install.
  g_ExecState.FuncTableFree = 0;
  ExecFuncTable* table = AllocExecFuncTable(1);
  // Restored before the assertion on the table, which would leave the test early and skip the
  // clean-up.
  g_ExecUpperEntries = saved;
  g_Arena.setFaultHooks = setter;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(table)[243], reinterpret_cast<uint64_t>(&ArenaPtrCheck));
  FreeExecFuncTable(table);
}

TEST_F(ArenaTest, HeaderAccessorsRefuseAClosedOrMissingRecord) {
  ArenaRecord* r = MustCreate(dir_.Path("h"), 0, 10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ArenaHeaderTop(r), 131072u);
  EXPECT_EQ(ArenaHeaderRoot(r), 0u);
  ArenaHeaderSetRoot(r, 140000);
  EXPECT_EQ(ArenaHeaderRoot(r), 140000u);
  // The live count is allocs less the blocks held in thread caches. Nothing was allocated here, so
  // the caches hold none and all 12 count.
  HeaderForWrite(r)->allocs = 12;
  EXPECT_EQ(ArenaHeaderLiveCount(r), 12u);
  EXPECT_EQ(ArenaHeaderRoot(nullptr), 0u);
  ArenaHeaderSetRoot(nullptr, 5);
  const int64_t fd = r->fd;
  // An fd of -1 marks the record as closed. The mapping is still there, so the zeros below come
  // from the check of fd and not from lost memory.
  r->fd = -1;
  EXPECT_EQ(ArenaHeaderTop(r), 0u);
  EXPECT_EQ(ArenaHeaderLiveCount(r), 0u);
  ArenaHeaderSetRoot(r, 1);
  r->fd = fd;
  // With fd back in place the old root shows again, which proves that the set to 1 on the closed
  // record was dropped.
  EXPECT_EQ(ArenaHeaderRoot(r), 140000u);
}

}  // namespace

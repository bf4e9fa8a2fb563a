// The class's allocation methods, the root pointer, stamped pointers and
// New without hooks, called as a script calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::I;
using arena_test::S;
using arena_test::StrVar;

// Drives the script-facing arena methods through ArenaObject::Call, passing wrapped arguments and
// comparing the word that comes back. Each test starts with o_ bound to a new arena of id 40.
// Pointers carry that id together with an offset, which is how Free works from another object and
// how a foreign id is refused. Objects that were never bound show the answers given without an
// arena. Stamps are followed from the header's counter through NewStamped into the block and back
// through GetCounterOf and ResolveChecked.
class ArenaMethodsTest : public ArenaTest {
 protected:
  void SetUp() override {
    path_.Set(dir_.Path("m.arena"));
    ASSERT_EQ(o_.Call(Arena_Create, {S(path_), I(0), I(40), I(0)}), 1u);
  }
  // Resolved anew on each use, so no address is kept across a Close and Open.
  uint8_t* Addr(uint64_t p) { return reinterpret_cast<uint8_t*>(ArenaPtrResolve(p)); }
  StrVar path_;
  ArenaObject o_;
};

TEST_F(ArenaMethodsTest, AllocGivesZeroedPointersOfTheObjectsArena) {
  EXPECT_EQ(o_.Call(Arena_Alloc, {I(0)}), 0u);
  const uint64_t p = o_.Call(Arena_Alloc, {I(1)});
  ASSERT_NE(p, 0u);
  EXPECT_EQ(ArenaPtrId(p), 40u);
  // One byte was asked for, yet 16 are read: the smallest size class hands out 16.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Addr(p)[i], 0) << i;
  EXPECT_EQ(o_.Call(Arena_Allocs), 1u);
  EXPECT_EQ(o_.Call(Arena_Top) % kArenaPageBytes, 0u);
  ArenaObject unbound;
  for (ArenaMethod m : {Arena_Alloc, Arena_StrDup, Arena_Allocs, Arena_Top, Arena_Root, Arena_SetRoot}) {
    StrVar s("x");
    EXPECT_EQ(unbound.Call(m, {m == Arena_StrDup ? S(s) : I(8)}), 0u);
  }
}

TEST_F(ArenaMethodsTest, StrDupCopiesTheBytesAndAZero) {
  StrVar empty("");
  StrVar abc("abc");
  const uint64_t e = o_.Call(Arena_StrDup, {S(empty)});
  const uint64_t a = o_.Call(Arena_StrDup, {S(abc)});
  ASSERT_TRUE(e != 0 && a != 0);
  EXPECT_EQ(Addr(e)[0], 0);
  // Four bytes, so the closing zero is compared too.
  EXPECT_EQ(std::memcmp(Addr(a), "abc", 4), 0);
  StrVar none;
  EXPECT_NE(o_.Call(Arena_StrDup, {S(none)}), 0u);  // a variable without text is the empty string
}

TEST_F(ArenaMethodsTest, FreeFindsTheArenaFromThePointer) {
  EXPECT_EQ(o_.Call(Arena_Free, {I(0)}), 0u);
  const uint64_t big = o_.Call(Arena_Alloc, {I(100000)});
  EXPECT_EQ(o_.Call(Arena_Free, {I(big)}), 1u);
  EXPECT_EQ(o_.Call(Arena_Free, {I(big)}), 0u);
  const uint64_t p = o_.Call(Arena_Alloc, {I(10)});
  ArenaObject other;
  // This object is bound to no arena; the id 40 inside p alone leads to the right one.
  EXPECT_EQ(other.Call(Arena_Free, {I(p)}), 1u);
  EXPECT_EQ(other.Call(Arena_Free, {I(p)}), 0u);
  EXPECT_EQ(other.Call(Arena_Free, {I(ArenaPtrMake(41, ArenaPtrOffset(p)))}), 0u);  // not mounted
  // Two blocks were made and two frees succeeded; a refused free that still counted would show
  // here.
  EXPECT_EQ(o_.Call(Arena_Allocs), 0u);
}

TEST_F(ArenaMethodsTest, TheRootSurvivesReopeningAndRefusesOtherArenas) {
  EXPECT_EQ(o_.Call(Arena_Root), 0u);
  const uint64_t p = o_.Call(Arena_Alloc, {I(24)});
  EXPECT_EQ(o_.Call(Arena_SetRoot, {I(0)}), 1u);
  EXPECT_EQ(o_.Call(Arena_Root), 0u);
  EXPECT_EQ(o_.Call(Arena_SetRoot, {I(p)}), 1u);
  EXPECT_EQ(o_.Call(Arena_SetRoot, {I(ArenaPtrMake(41, ArenaPtrOffset(p) + 16))}), 0u);
  EXPECT_EQ(o_.Call(Arena_Root), p);
  EXPECT_EQ(o_.Call(Arena_Close), 1u);
  // The file keeps only the offset: under another id the root follows it.
  std::vector<uint8_t> bytes = arena_test::ReadFile(path_.Text());
  ASSERT_GE(bytes.size(), 2048u);
  uint64_t newId = 44;
  std::string file(bytes.begin(), bytes.end());
  // The header keeps the arena id in the eight bytes at 16. With 44 there, Open mounts the file
  // under 44, and Root joins that id with the stored offset.
  std::memcpy(&file[16], &newId, 8);
  arena_test::WriteFile(path_.Text(), file);
  ASSERT_EQ(o_.Call(Arena_Open, {S(path_)}), 1u);
  EXPECT_EQ(o_.Call(Arena_Root), ArenaPtrMake(44, ArenaPtrOffset(p)));
  EXPECT_EQ(o_.Call(Arena_Allocs), 1u);
}

TEST_F(ArenaMethodsTest, AllocsCountsLiveBlocksWithOrWithoutCaches) {
  ArenaObject plain;
  StrVar path(dir_.Path("n.arena"));
  ASSERT_EQ(plain.Call(Arena_Create, {S(path), I(0), I(42), I(kArenaFlagNoCaches)}), 1u);
  for (int i = 0; i < 9; ++i) {
    // Sizes 8 to 16 all fall into the 16-byte class, so the nine blocks share one class.
    ASSERT_NE(o_.Call(Arena_Alloc, {I(8 + i)}), 0u);
    ASSERT_NE(plain.Call(Arena_Alloc, {I(8 + i)}), 0u);
  }
  EXPECT_EQ(o_.Call(Arena_Allocs), 9u);
  EXPECT_EQ(plain.Call(Arena_Allocs), 9u);
  EXPECT_EQ(o_.Call(Arena_FlushCaches), 1u);
  EXPECT_EQ(plain.Call(Arena_FlushCaches), 1u);
  EXPECT_EQ(o_.Call(Arena_Allocs), 9u);
  // Read after the flush, when no block waits in a cache and the header's own count must agree
  // with the method.
  EXPECT_EQ(HeaderForRead(o_.record())->allocs, 9u);
  ArenaObject unbound;
  EXPECT_EQ(unbound.Call(Arena_FlushCaches), 1u);
}

TEST_F(ArenaMethodsTest, StampsCountUpAndGoIntoTheStampField) {
  EXPECT_EQ(o_.Call(Arena_NextStamp), 1u);
  EXPECT_EQ(o_.Call(Arena_NextStamp), 2u);
  EXPECT_EQ(o_.Call(Arena_SetStampField, {I(8)}), 1u);
  const uint64_t p = o_.Call(Arena_NewStamped, {I(16)});
  ASSERT_NE(p, 0u);
  EXPECT_EQ(o_.Call(Arena_LastStamp), 3u);
  uint64_t stored = 0;
  std::memcpy(&stored, Addr(p) + 8, 8);
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(o_.Call(Arena_GetCounterOf, {I(p)}), 3u);
  // The field takes bytes 8 to 15, so a block needs at least 16 bytes to hold it. Stamp 4 is drawn
  // all the same.
  const uint64_t q = o_.Call(Arena_NewStamped, {I(15)});  // too small for the field: nothing written
  ASSERT_NE(q, 0u);
  EXPECT_EQ(o_.Call(Arena_LastStamp), 4u);
  std::memcpy(&stored, Addr(q) + 8, 8);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(o_.Call(Arena_NextStamp), 5u);
  EXPECT_EQ(o_.Call(Arena_Close), 1u);
  ASSERT_EQ(o_.Call(Arena_Open, {S(path_)}), 1u);
  EXPECT_EQ(o_.Call(Arena_NextStamp), 6u);  // the counter lives in the arena
  EXPECT_EQ(o_.Call(Arena_GetCounterOf, {I(p)}), 3u);
}

TEST_F(ArenaMethodsTest, ResolveCheckedTellsAReusedBlockFromItsOwnStamp) {
  ASSERT_EQ(o_.Call(Arena_SetStampField, {I(0)}), 1u);
  const uint64_t p = o_.Call(Arena_NewStamped, {I(32)});
  const uint64_t s = o_.Call(Arena_LastStamp);
  EXPECT_EQ(o_.Call(Arena_ResolveChecked, {I(p), I(s)}), ArenaPtrResolve(p));
  EXPECT_EQ(o_.Call(Arena_IsStale), 0u);
  ASSERT_EQ(o_.Call(Arena_Free, {I(p)}), 1u);
  const uint64_t again = o_.Call(Arena_NewStamped, {I(32)});
  // The freed block is reused first, so p names a live block again and only the stamp can tell the
  // old holder from the new one.
  ASSERT_EQ(again, p);  // the same place, a new stamp
  EXPECT_EQ(o_.Call(Arena_ResolveChecked, {I(p), I(s)}), 0u);
  EXPECT_EQ(o_.Call(Arena_IsStale), 1u);
  EXPECT_NE(o_.Call(Arena_ResolveChecked, {I(p), I(o_.Call(Arena_LastStamp))}), 0u);
  EXPECT_EQ(o_.Call(Arena_IsStale), 0u);
  const uint64_t plain = o_.Call(Arena_Alloc, {I(32)});  // stores 0: any value passes
  EXPECT_NE(o_.Call(Arena_ResolveChecked, {I(plain), I(12345)}), 0u);
  // Refusals that are not a mismatch leave the word alone.
  ASSERT_EQ(o_.Call(Arena_ResolveChecked, {I(p), I(1)}), 0u);
  // The block at p holds stamp 2, so asking for 1 has just set the stale word. Offset 8 lies in
  // the header and is refused for that reason, not for a mismatch, so the word must read 0
  // afterwards.
  EXPECT_EQ(o_.Call(Arena_ResolveChecked, {I(ArenaPtrMake(40, 8)), I(1)}), 0u);
  EXPECT_EQ(o_.Call(Arena_IsStale), 0u);  // reset by the call that found the arena
  EXPECT_EQ(o_.Call(Arena_ResolveChecked, {I(0), I(1)}), 0u);
  EXPECT_EQ(o_.Call(Arena_ResolveChecked, {I(ArenaPtrMake(41, 8)), I(1)}), 0u);
  ArenaObject unbound;
  EXPECT_EQ(unbound.Call(Arena_IsStale), 0u);
}

TEST_F(ArenaMethodsTest, StampsCanBeSwitchedOffAndTheCounterWraps) {
  ASSERT_EQ(o_.Call(Arena_SetStampField, {I(8)}), 1u);
  const uint64_t before = o_.Call(Arena_NewStamped, {I(16)});
  EXPECT_EQ(o_.Call(Arena_SetStampField, {I(-1)}), 1u);
  EXPECT_EQ(HeaderForRead(o_.record())->stampField, 0u);
  const uint64_t after = o_.Call(Arena_NewStamped, {I(16)});
  EXPECT_NE(o_.Call(Arena_LastStamp), 0u);
  // Starts at 1, so the 0 expected below must have come from the block.
  uint64_t stored = 1;
  std::memcpy(&stored, Addr(after) + 8, 8);
  EXPECT_EQ(stored, 0u);
  // This block was stamped, but with the field switched off its stamp is no longer read.
  EXPECT_EQ(o_.Call(Arena_GetCounterOf, {I(before)}), 0u);
  EXPECT_EQ(o_.Call(Arena_SetStampField, {I(-8)}), 1u);  // before the block: switched off as well
  EXPECT_EQ(HeaderForRead(o_.record())->stampField, 0u);
  // All ones is still handed out, and the stamp after it is 1, because 0 stands for no stamp. A
  // counter stored as 0 likewise gives 1.
  HeaderForWrite(o_.record())->nextStamp = ~uint64_t{0};
  EXPECT_EQ(o_.Call(Arena_NextStamp), ~uint64_t{0});
  EXPECT_EQ(o_.Call(Arena_NextStamp), 1u);
  HeaderForWrite(o_.record())->nextStamp = 0;
  EXPECT_EQ(o_.Call(Arena_NextStamp), 1u);
}

TEST_F(ArenaMethodsTest, AStampFieldNearTheEndOfTheArenaReadsNoStamp) {
  ASSERT_EQ(o_.Call(Arena_SetStampField, {I(1000000)}), 1u);
  const uint64_t p = o_.Call(Arena_Alloc, {I(16)});
  EXPECT_EQ(o_.Call(Arena_GetCounterOf, {I(p)}), 0u);
  ASSERT_EQ(o_.Call(Arena_SetStampField, {I(0)}), 1u);
  // Only four bytes are left before the end, too few for an eight-byte stamp, so the answer is 0
  // instead of a read past the arena.
  const uint64_t last = ArenaPtrMake(40, o_.record()->size - 4);
  EXPECT_EQ(ArenaStampAt(o_.record(), ArenaPtrOffset(last)), 0u);
}

TEST_F(ArenaMethodsTest, NewStampedFailuresLeaveNoStamp) {
  ASSERT_NE(o_.Call(Arena_NewStamped, {I(16)}), 0u);
  EXPECT_NE(o_.Call(Arena_LastStamp), 0u);
  const uint64_t next = HeaderForRead(o_.record())->nextStamp;
  // A request of 2^40 bytes cannot fit. Its failure must neither use up a stamp nor leave the
  // previous one in LastStamp.
  EXPECT_EQ(o_.Call(Arena_NewStamped, {I(uint64_t{1} << 40)}), 0u);
  EXPECT_EQ(o_.Call(Arena_LastStamp), 0u);
  EXPECT_EQ(HeaderForRead(o_.record())->nextStamp, next);
  ArenaObject unbound;
  EXPECT_EQ(unbound.Call(Arena_NewStamped, {I(16)}), 0u);
  EXPECT_EQ(unbound.Call(Arena_NextStamp), 0u);
  // Unlike the allocating calls, setting the field answers 1 without an arena.
  EXPECT_EQ(unbound.Call(Arena_SetStampField, {I(8)}), 1u);
  EXPECT_EQ(unbound.Call(Arena_LastStamp), 0u);
}

TEST_F(ArenaMethodsTest, NewWithoutHooksIsAllocOfTheSize) {
  StrVar name("Point");
  EXPECT_EQ(o_.Call(Arena_New, {S(name), I(0)}), 0u);
  const uint64_t p = o_.Call(Arena_New, {S(name), I(40)});
  ASSERT_NE(p, 0u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Addr(p)[i], 0);
  EXPECT_EQ(o_.Call(Arena_Allocs), 1u);
  ArenaObject unbound;
  EXPECT_EQ(unbound.Call(Arena_New, {S(name), I(40)}), 0u);
  // Without hooks a live pointer has no id to report and answers 0, just as a null pointer does.
  EXPECT_EQ(o_.Call(Arena_GetIdOf, {I(p)}), 0u);
  EXPECT_EQ(o_.Call(Arena_GetIdOf, {I(0)}), 0u);
  EXPECT_EQ(ArenaInstanceOfPtr(p), o_.instance());
  EXPECT_EQ(ArenaInstanceOfPtr(0), nullptr);
  EXPECT_EQ(ArenaCallHook(nullptr, o_.instance(), 3, p), 0u);
}

}  // namespace

// The store and read services, the pending element, ownership reports,
// release and dropped references, iteration, and a stress run of many
// threads storing, reading and releasing arrays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "exec/library_builtins.h"
#include "memory/pages/page_internal.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"

using namespace zav;
using namespace zav::exec;
using namespace array_test;
using value_test::Stderr;
using value_test::Stdout;

namespace {

using ArrayStore = ArrayTest;
using ArrayRead = ArrayTest;
using ArrayRelease = ArrayTest;
using PendingElem = ArrayTest;

uint64_t Cells(const Variant* a) { return HeaderOf(a)->ArrNum; }
uint64_t Room(const Variant* a) { return HeaderOf(a)->Capacity; }

TEST_F(ArrayStore, BlocksGrowByDoublingAtLeastToTheIndex) {
  struct Case {
    uint64_t arr_num, capacity, index, cells, room;
    bool replaced;
  } cases[] = {
      {2, 2, 5, 6, 6, true},   // k + 1 beats 2 x 2
      {2, 8, 3, 4, 8, false},  // room in the block
      {2, 2, 2, 3, 4, true},   // 2 x 2
  };
  for (const Case& c : cases) {
    Variant a{};
    Put(&a, {c.capacity - 1}, 7);
    HeaderOf(&a)->ArrNum = c.arr_num;
    VarrayCells(HeaderOf(&a))[c.arr_num].type = kTypeInt;  // must be cleared by an extension
    VarrayCells(HeaderOf(&a))[c.arr_num].value = 9;
    if (c.capacity > c.arr_num) VarrayCells(HeaderOf(&a))[c.capacity - 1] = {};
    const VarrayHeader* before = HeaderOf(&a);
    Put(&a, {c.index}, 1);
    EXPECT_EQ(HeaderOf(&a) != before, c.replaced) << c.index;
    EXPECT_EQ(Cells(&a), c.cells) << c.index;
    EXPECT_EQ(Room(&a), c.room) << c.index;
    for (uint64_t i = c.arr_num; i < c.index; ++i) EXPECT_EQ(Read(&a, {i}), 0) << i;
    EXPECT_EQ(Read(&a, {c.index}), 1);
    ArrElemRelease(&a, 0);
  }
}

TEST_F(ArrayStore, TheFirstStoreMakesAOneCellBlock) {
  Variant a{};
  Put(&a, {0}, 5);
  ASSERT_NE(HeaderOf(&a), nullptr);
  EXPECT_EQ(Cells(&a), 1u);
  EXPECT_EQ(Room(&a), 1u);
  EXPECT_EQ(HeaderOf(&a)->RefNum, 1u);
  EXPECT_EQ(Read(&a, {0}), 5);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, KeysNameTheNextCell) {
  Variant a{};
  Put(&a, {2}, 1);
  Put(&a, {"x"}, 1);
  VarrayHeader* h = HeaderOf(&a);
  EXPECT_EQ(h->KeyCount, 1u);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(h->KeyTable)[1], 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reinterpret_cast<const uint64_t*>(h->KeyTable)[0]),
               "x");
  EXPECT_EQ(Cells(&a), 4u);
  Put(&a, {"x"}, 2);
  EXPECT_EQ(Cells(&a), 4u);
  EXPECT_EQ(Read(&a, {3}), 2);
  EXPECT_EQ(Read(&a, {"x"}), 2);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, NestedStoresMakeInnerArrays) {
  Variant a{};
  Put(&a, {1}, 0);
  value_test::SetTextVariant(VarrayCells(HeaderOf(&a)) + 1, "text");
  Put(&a, {1, 2}, 3);
  EXPECT_EQ(VariantTypeCode(&VarrayCells(HeaderOf(&a))[1]), kTypeArray);
  EXPECT_EQ(Read(&a, {1, 2}), 3);
  Put(&a, {0, "k", 4}, 8);
  EXPECT_EQ(Read(&a, {0, "k", 4}), 8);
  ArrElemRelease(&a, 0);
}

// A store into a variable that another thread is making an array of (the
// type already says array, the number is not there yet) waits for that
// array and stores into it: no second array takes the variable's place.
// The other store is left time to make an array of its own, were it able
// to; the outcome does not depend on how much of that time it gets.
TEST_F(ArrayStore, AStoreIntoAVariableBeingMadeAnArrayUsesThatArray) {
  Variant a{};
  const uint32_t stripe = AddrStripeIndex(reinterpret_cast<uint64_t>(&a));
  AddrStripeLock(stripe);
  a.type = kTypeArray;
  a.value = 0;
  const uint64_t count = __atomic_load_n(&exec_->VarrayCount, __ATOMIC_ACQUIRE);
  std::atomic<int> stored{0};
  std::thread other([&] {
    SetCurExec(exec_);
    Put(&a, {1}, 5);
    stored = 1;
  });
  for (int i = 0; i < 20000 && __atomic_load_n(&exec_->VarrayCount, __ATOMIC_ACQUIRE) == count; ++i)
    std::this_thread::yield();
  EXPECT_EQ(stored.load(), 0);
  NewVarray(&a);
  Put(&a, {0}, 7);
  AddrStripeUnlock(stripe);
  other.join();
  EXPECT_EQ(Read(&a, {0}), 7);
  EXPECT_EQ(Read(&a, {1}), 5);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, StoringOverAnArrayDropsItsReferenceFirst) {
  Variant a{};
  Variant inner{};
  Put(&inner, {0}, 1);
  Variant* cell = SetCell(&a, {0});
  ExecEqVariantWith(nullptr, cell, &inner, kTypeVariant, 0);
  VarrayHeader* ih = HeaderOf(&inner);
  EXPECT_EQ(ih->RefNum, 2u);
  cell = SetCell(&a, {0});
  EXPECT_EQ(cell->type, kTypeInt);
  EXPECT_EQ(cell->value, 0u);
  EXPECT_EQ(ih->RefNum, 1u);
  ArrDrainPendingElem();
  ArrElemRelease(&inner, 0);
  ArrElemRelease(&a, 0);
}

// A C array index outside its bound: reported, and the access reaches the
// given number of zeroed scratch bytes instead (none past 1 MiB, which
// faults as a null access would).
TEST_F(ArrayStore, ACArrayIndexOutsideItsBoundReachesZeroedScratch) {
  uint64_t at = 0;
  std::string err = Stderr([&] { at = CArrayIndexRefused(static_cast<uint64_t>(-1), 3, 8, 100); });
  EXPECT_NE(err.find("[LIFE-BELT] CARRAY-INDEX-OUT-OF-RANGE #1 index=-1 (bound 3) ZAVSrc="), std::string::npos)
      << err;
  EXPECT_NE(err.find(" line=8 "), std::string::npos) << err;
  EXPECT_NE(err.find("-- the access is DISCARDED\n"), std::string::npos) << err;
  ASSERT_NE(at, 0u);
  auto* bytes = reinterpret_cast<uint8_t*>(at);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;
  bytes[99] = 7;  // the caller's store goes there
  (void)Stderr([&] { at = CArrayIndexRefused(5, 3, 9, 100); });
  EXPECT_EQ(reinterpret_cast<uint8_t*>(at)[99], 0) << "cleared again for the next refusal";
  (void)Stderr([&] { EXPECT_EQ(CArrayIndexRefused(5, 3, 9, (uint64_t{1} << 20) + 1), 0u); });
}

TEST_F(ArrayStore, AnAbsurdIndexIsReportedAndDiscarded) {
  Variant a{};
  Put(&a, {0}, 1);
  std::string err = Stderr([&] { Put(&a, {0x2000000}, 5); });
  EXPECT_NE(err.find("[LIFE-BELT] VARRAY-INDEX-TOO-LARGE #1 index=33554432 (max 33554432)"),
            std::string::npos);
  EXPECT_EQ(Cells(&a), 1u);
  EXPECT_EQ(Read(&a, {0}), 1);
  ArrElemRelease(&a, 0);
}

// A block the memory cannot give (here: a whole supertable, which the host
// refuses to reserve) is the script's run-time error: the store reports
// it and faults, the array stays as it was, and the grow lock is free for
// the next store.
TEST_F(ArrayStore, ABlockTheMemoryCannotGiveIsARunTimeError) {
  Variant a{};
  Put(&a, {3}, 1);
  const VarrayHeader* before = HeaderOf(&a);
  mm::PgHost.reserve = [](uint64_t, uint64_t) -> uint64_t { return 0; };
  bool faulted = false;
  const std::string out = Stdout([&] { faulted = exec_test::Faults([&] { Put(&a, {20000000}, 5); }); });
  mm::PgHost = mm::PgDefaultHost();
  EXPECT_TRUE(faulted);
  EXPECT_EQ(out, "\nRun-time error:ZAV-Out of memory for an array of 20000001 cells\n");
  EXPECT_EQ(HeaderOf(&a), before);
  EXPECT_EQ(Cells(&a), 4u);
  EXPECT_EQ(Read(&a, {3}), 1);
  Put(&a, {5}, 2);
  EXPECT_EQ(Read(&a, {5}), 2);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, ADamagedTableWordSendsTheWriteToTheScratchBlock) {
  Variant a{};
  Put(&a, {0}, 1);
  VarrayHeader* h = HeaderOf(&a);
  const uint64_t saved = h->ArrNum;
  h->ArrNum = 0x4000001;
  std::string err = Stderr([&] { Put(&a, {0}, 9); });
  EXPECT_NE(err.find("[LIFE-BELT] VARRAY-INSANE #1 set slot=1 hdr="), std::string::npos);
  EXPECT_NE(err.find("ArrNum=67108865 Capacity=1"), std::string::npos);
  h->ArrNum = saved;
  EXPECT_EQ(Read(&a, {0}), 1);
  // A number past the count is never followed.
  Variant bogus{kTypeArray, 1000, 0};
  err = Stderr([&] { Put(&bogus, {0}, 9); });
  EXPECT_NE(err.find("VARRAY-INSANE #2 set slot=1000 hdr="), std::string::npos);
  EXPECT_EQ(exec_->VarrayCount, 1u);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, GrowingAnotherThreadsArrayClearsTheOwner) {
  Variant a{};
  Put(&a, {0}, 1);
  HeaderOf(&a)->Owner = 12345;
  const std::string out = Stdout([&] { Put(&a, {4}, 1); });
  EXPECT_EQ(HeaderOf(&a)->Owner, 0u);
  EXPECT_EQ(out, "");  // ZAV_OWN_ENFORCE unset
  HeaderOf(&a)->Owner = CurThreadId();
  Put(&a, {9}, 1);
  EXPECT_EQ(HeaderOf(&a)->Owner, CurThreadId());
  ArrElemRelease(&a, 0);
}

// A block's cells are copied two at a time, with the last one of an odd
// count alone; the copy says whether any cell may hold a text (a locked
// text too), wherever it lies, so that only then are chunks handed over.
TEST(ArrCopyCellsTest, CopiesEveryCellAndFindsTextsAnywhere) {
  struct Case {
    uint64_t n;
    int64_t text_at;  // -1: none
    uint64_t extra_bits;
  };
  const Case cases[] = {{0, -1, 0}, {1, -1, 0}, {1, 0, 0}, {2, 1, 0}, {3, -1, 0}, {3, 2, 0},
                        {4, 0, 0},  {5, 4, 0},  {6, 3, 0}, {7, -1, 0}, {7, 5, kVariantLockBit}};
  for (const Case& c : cases) {
    std::vector<Variant> from(c.n + 1), to(c.n + 1, Variant{});
    for (uint64_t i = 0; i < c.n; ++i) from[i] = Variant{kTypeInt, 7 + i, 7 * (i + 1)};
    if (c.text_at >= 0) from[static_cast<uint64_t>(c.text_at)].type = kTypeString | c.extra_bits;
    from[c.n] = Variant{kTypeString, 1, 1};  // past the count: neither copied nor seen
    EXPECT_EQ(ArrCopyCells(to.data(), from.data(), c.n), c.text_at >= 0) << c.n << " " << c.text_at;
    for (uint64_t i = 0; i < c.n; ++i)
      EXPECT_EQ(std::memcmp(&to[i], &from[i], sizeof(Variant)), 0) << c.n << " cell " << i;
    EXPECT_EQ(to[c.n].type, 0u) << c.n;
  }
}

// Cells of a page block go into a larger one with their whole 2 MB pieces
// moved: numbers and texts come through at the head, across both piece
// bounds, inside the moved pieces and at the end, every text's chunk names
// its new cell and no longer the old one, and the old pieces read zero.
// Once a second thread has run, or for a block that is no page block,
// nothing is done and the caller copies.
TEST(ArrMoveCellPagesTest, WholePiecesMoveAndTextsNameTheirNewCells) {
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  constexpr uint64_t kNum = 300000;  // 7.2 MB of cells: three whole pieces and two parts
  const int64_t seen = HeapSecondThreadSeen();
  auto* h = static_cast<VarrayHeader*>(TryAllocSLargePages(ArrBlockBytes(kNum)));
  auto* fresh = static_cast<VarrayHeader*>(TryAllocSLargePages(ArrBlockBytes(2 * kNum)));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(fresh, nullptr);
  h->ArrNum = h->Capacity = kNum;
  fresh->Capacity = 2 * kNum;
  Variant* from = VarrayCells(h);
  Variant* to = VarrayCells(fresh);
  const uint64_t first = (Word(from) + kPiece - 1) & ~(kPiece - 1);
  const uint64_t last = (Word(from) + kNum * sizeof(Variant)) & ~(kPiece - 1);
  ASSERT_LT(first, last);
  const uint64_t head_end = (first - Word(from)) / sizeof(Variant);  // the cell across the first bound
  const uint64_t tail_start = (last - Word(from)) / sizeof(Variant);
  const uint64_t texts[] = {0, 1, head_end - 1, head_end, head_end + 1, head_end + 40000,
                            tail_start - 1, tail_start, tail_start + 1, kNum - 1};
  auto is_text = [&](uint64_t i) { return std::find(std::begin(texts), std::end(texts), i) != std::end(texts); };
  auto fill = [&] {
    for (uint64_t i = 0; i < kNum; ++i) {
      if (is_text(i))
        value_test::SetTextVariant(&from[i], "cell " + std::to_string(i));
      else
        from[i] = Variant{kTypeInt, 3 * i + 1, 0};
    }
  };
  fill();

  struct Refusal {
    int64_t second_thread;
    bool small_block;
  } refusals[] = {{1, false}, {0, true}};
  for (const Refusal& r : refusals) {
    HeapSecondThreadSetForTest(r.second_thread);
    auto* small = static_cast<VarrayHeader*>(AllocS(ArrBlockBytes(4)));
    EXPECT_FALSE(ArrMoveCellPages(h, r.small_block ? small : fresh, kNum)) << r.second_thread;
    FreeS(small);
    EXPECT_EQ(from[head_end + 2].value, 3 * (head_end + 2) + 1) << r.second_thread;
    EXPECT_EQ(to[head_end + 2].type, 0u) << r.second_thread;
  }

  HeapSecondThreadSetForTest(0);
  ASSERT_TRUE(ArrMoveCellPages(h, fresh, kNum));
  for (uint64_t i = 0; i < kNum; ++i) {
    if (is_text(i)) {
      ASSERT_EQ(VariantTypeCode(&to[i]), kTypeString) << i;
      EXPECT_EQ(value_test::TextOf(StringSlot{to[i].value, to[i].value2}), "cell " + std::to_string(i));
      EXPECT_EQ(reinterpret_cast<const ChHeader*>(to[i].value2 - 24)->owner, Word(&to[i].value2)) << i;
      EXPECT_EQ(from[i].value2, 0u) << i;
    } else if (to[i].type != kTypeInt || to[i].value != 3 * i + 1 || to[i].value2 != 0) {
      ADD_FAILURE() << "cell " << i;
      break;
    }
  }
  for (uint64_t i = head_end + 2; i < tail_start - 1; i += 9999) EXPECT_EQ(from[i].value, 0u) << i;
  EXPECT_EQ(from[head_end - 2].value, 3 * (head_end - 2) + 1);  // copied, not moved
  EXPECT_EQ(to[kNum].type, 0u);
  for (uint64_t i : texts) ClearVariant(&to[i]);
  HeapSecondThreadSetForTest(seen);
  FreeS(h);
  FreeS(fresh);
}

// An owned array without slot words grows through several blocks, an odd
// count each time: its texts come along with their chunks, at even and
// odd positions and in the last cell.
TEST_F(ArrayStore, AnOwnedArrayGrowsWithItsTexts) {
  Variant a{};
  Put(&a, {0}, 1);
  HeaderOf(&a)->Owner = CurThreadId();
  ArrCloseSlotWords(HeaderOf(&a));  // no element lock from here on
  const uint64_t texts[] = {0, 5, 6, 24};
  auto is_text = [&](uint64_t i) { return std::find(std::begin(texts), std::end(texts), i) != std::end(texts); };
  for (uint64_t i = 0; i < 25; ++i) {
    if (is_text(i)) {
      Variant text{};
      value_test::SetTextVariant(&text, "cell " + std::to_string(i));
      ExecEqVariantWith(nullptr, SetCell(&a, {i}), &text, kTypeVariant, 0);
      ClearVariant(&text);
    } else {
      Put(&a, {i}, static_cast<int64_t>(i + 100));
    }
  }
  Put(&a, {40}, 1);  // the 25 cells in use move from a block of 32 into one of 64
  EXPECT_EQ(HeaderOf(&a)->Capacity, 64u);
  for (uint64_t i = 0; i < 25; ++i) {
    if (is_text(i)) {
      Variant* got = GetCell(&a, {i});
      ASSERT_EQ(VariantTypeCode(got), kTypeString) << i;
      EXPECT_EQ(value_test::TextOf(StringSlot{got->value, got->value2}), "cell " + std::to_string(i));
    } else {
      EXPECT_EQ(Read(&a, {i}), static_cast<int64_t>(i + 100)) << i;
    }
  }
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, OwnershipViolationsAreReportedAndTheAccessIsMade) {
  SetEnv("ZAV_OWN_ENFORCE", "1");
  Variant a{};
  Put(&a, {0}, 1);
  HeaderOf(&a)->Owner = 0x1000000007;
  std::string out = Stdout([&] { Put(&a, {0}, 2); });
  EXPECT_NE(out.find("[OWN-ENFORCE] non-owner WRITE of OWNED array owner=7 me="), std::string::npos);
  EXPECT_NE(out.find(" callFi=-1 callOff=0x0 mode=1\n"), std::string::npos);
  out = Stdout([&] { EXPECT_EQ(Read(&a, {0}), 2); });
  EXPECT_NE(out.find("[OWN-ENFORCE] non-owner READ of OWNED array owner=7"), std::string::npos);
  HeaderOf(&a)->Owner = 0;
  HeaderOf(&a)->RefNum |= kVarrayFrozen;
  out = Stdout([&] { Put(&a, {0}, 3); });
  EXPECT_NE(out.find("[OWN-ENFORCE] WRITE to FROZEN array owner=0"), std::string::npos);
  EXPECT_EQ(Read(&a, {0}), 3);
  HeaderOf(&a)->RefNum &= ~kVarrayFrozen;
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, AFrozenWriteUnderEnforcementTwoEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetEnv("ZAV_OWN_ENFORCE", "2");
  Variant a{};
  Put(&a, {0}, 1);
  HeaderOf(&a)->RefNum |= kVarrayFrozen;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Put(&a, {0}, 2);
      },
      ::testing::ExitedWithCode(77),
      "\\[OWN-ENFORCE\\] WRITE to FROZEN array owner=0 me=[0-9]+ callFi=-1 callOff=0x0 mode=2\n"
      "\\[OWN-ENFORCE\\] cross-thread access to OWNED/FROZEN object -> abort \\(mode 2\\)\n");
  HeaderOf(&a)->RefNum &= ~kVarrayFrozen;
  ArrElemRelease(&a, 0);
}

// ---- Reads --------------------------------------------------------------------------

TEST_F(ArrayRead, FailedReadsGiveTheEmptyCellWithTheirNotes) {
  Variant a{};
  Put(&a, {2}, 4);
  Put(&a, {"key"}, 5);
  Variant text{};
  value_test::SetTextVariant(&text, "x");
  Variant fresh{};
  NewVarray(&fresh);
  struct Case {
    Variant* v;
    std::initializer_list<Ix> path;
    const char* note;  // null: none
  } cases[] = {
      {&a, {4}, "Incorrect array index"},
      {&a, {"missing"}, nullptr},
      {&text, {0}, "Value has incorret type for operation"},
      {&a, {2, 1}, "Value has incorret type for operation"},
      {&fresh, {0}, "Incorrect array index"},
      {&fresh, {"k"}, nullptr},
  };
  for (const Case& c : cases) {
    const uint64_t before = ArrNoteCountForTest(nullptr);
    EXPECT_EQ(GetCell(c.v, c.path), &StaticEmptyCell);
    const char* last = nullptr;
    const uint64_t after = ArrNoteCountForTest(&last);
    if (c.note == nullptr) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after, before + 1);
      EXPECT_STREQ(last, c.note);
    }
  }
  EXPECT_EQ(StaticEmptyCell.type, kTypeInt);
  EXPECT_EQ(StaticEmptyCell.value, 0u);
  EXPECT_EQ(Read(&a, {2}), 4);
  EXPECT_EQ(Read(&a, {"key"}), 5);
  ClearVariant(&text);
  ArrElemRelease(&a, 0);
  ArrElemRelease(&fresh, 0);
}

TEST_F(ArrayRead, FrozenAndOwnArraysAreReadWithoutElementLocks) {
  Variant a{};
  Put(&a, {0}, 1);
  VarrayHeader* h = HeaderOf(&a);
  ArrCloseSlotWords(h);
  h->SlotWords = 0;
  h->RefNum |= kVarrayFrozen;
  exec_test::OnThread([&] {
    SetCurExec(exec_);
    GetCell(&a, {0});
    EXPECT_EQ(ArrState().Pending.Active, 0u);
  });
  EXPECT_EQ(h->SlotWords, 0u);
  h->RefNum &= ~kVarrayFrozen;
  h->Owner = CurThreadId();
  GetCell(&a, {0});
  EXPECT_EQ(ArrState().Pending.Active, 0u);
  EXPECT_EQ(h->SlotWords, 0u);
  h->Owner = 0;
  GetCell(&a, {0});
  EXPECT_EQ(ArrState().Pending.Active, 1u);
  ArrDrainPendingElem();
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRead, TheSnapshotRingHolds64Copies) {
  Variant a{};
  for (int i = 0; i < 65; ++i) Put(&a, {i}, i + 100);
  Variant* first = GetCell(&a, {0}, true);
  EXPECT_EQ(first->value, 100u);
  EXPECT_EQ(ArrState().Pending.Active, 0u);
  for (int i = 1; i < 64; ++i) GetCell(&a, {i}, true);
  EXPECT_EQ(first->value, 100u);
  Variant* again = GetCell(&a, {64}, true);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->value, 164u);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRead, IterationHandsOutEveryCell) {
  Variant a{};
  Put(&a, {0}, 10);
  value_test::SetTextVariant(SetCell(&a, {1}), "s");
  Put(&a, {2}, 30);
  ArrDrainPendingElem();
  uint64_t cursor = 0;
  Variant loop{};
  std::vector<uint64_t> seen;
  while (ArrayIterNext(&a, &cursor, 1, &loop) == 1) seen.push_back(VariantTypeCode(&loop));
  EXPECT_EQ(seen, (std::vector<uint64_t>{kTypeInt, kTypeString, kTypeInt}));
  EXPECT_EQ(cursor, 3u);
  cursor = 0;
  uint64_t object = 0;
  EXPECT_EQ(ArrayIterNext(&a, &cursor, 0, &object), 1u);
  EXPECT_EQ(ArrayIterNext(&a, &cursor, 0, &object), 1u);
  EXPECT_EQ(object, 0u);  // not an object: unchanged
  EXPECT_EQ(cursor, 2u);
  Variant none{};
  EXPECT_EQ(ArrayIterNext(&none, &cursor, 1, &loop), 0u);
  ClearVariant(&loop);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRead, ForeachStepStartsAtThePositionAndLeavesItsResultInTheContext) {
  Variant a{};
  for (int i = 0; i < 4; ++i) Put(&a, {i}, 10 * (i + 1));
  ArrDrainPendingElem();
  ThreadContext* tc = platform_current_tc();
  ASSERT_NE(tc, nullptr);
  uint64_t position = 2;  // the first two cells are passed over
  Variant out{};
  std::vector<uint64_t> seen;
  while (ForeachStep(&a, &position, 1, &out) == 1) {
    EXPECT_EQ(tc->Result, 1u);
    seen.push_back(out.value);
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{30, 40}));
  EXPECT_EQ(tc->Result, 0u);
  EXPECT_EQ(position, 4u);
  Variant number{};
  number.type = kTypeInt;
  position = 0;
  tc->Result = 7;
  EXPECT_EQ(ForeachStep(&number, &position, 1, &out), 0u);  // not an array
  EXPECT_EQ(tc->Result, 0u);
  EXPECT_EQ(position, 0u);
  ClearVariant(&out);
  ArrElemRelease(&a, 0);
}

// ---- The pending element ------------------------------------------------------------

TEST_F(PendingElem, TheAssignmentOrTheNextAccessEndsIt) {
  Variant a{};
  Put(&a, {1}, 1);
  VarrayHeader* h = HeaderOf(&a);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
  SetCell(&a, {0});
  EXPECT_EQ(words[0], CurThreadId());
  SetCell(&a, {1});
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], CurThreadId());
  Variant other{};
  int64_t one = 1;
  ExecEqVariantWith(nullptr, &other, &one, kTypeInt, 0);  // touches neither cell
  EXPECT_EQ(words[1], CurThreadId());
  Variant* c1 = &VarrayCells(h)[1];
  ExecEqVariantWith(nullptr, c1, &one, kTypeInt, 0);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(ArrHeldLockKind(), 0);
  ArrElemRelease(&a, 0);
}

// The store of compiled code (an int through the module table's variant
// cell) ends the pending element of the cell it writes, and only that one.
TEST_F(PendingElem, AnIntStoreThroughTheTableEndsItsCellsElement) {
  Variant a{};
  Put(&a, {1}, 1);
  VarrayHeader* h = HeaderOf(&a);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
  Variant* c1 = SetCell(&a, {1});
  EXPECT_EQ(words[1], CurThreadId());
  Variant other{};
  const int64_t seven = 7;
  const uint64_t eq = value_test::Cell(RowEq, kTypeVariant);
  value_test::Call(eq, reinterpret_cast<uint64_t>(&other), reinterpret_cast<uint64_t>(&seven), kTypeInt, 0);
  EXPECT_EQ(words[1], CurThreadId());
  EXPECT_EQ(ArrHeldLockKind(), 3);
  value_test::Call(eq, reinterpret_cast<uint64_t>(c1), reinterpret_cast<uint64_t>(&seven), kTypeInt, 0);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(ArrHeldLockKind(), 0);
  EXPECT_EQ(c1->type, kTypeInt);
  EXPECT_EQ(c1->value, 7u);
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, ItIsReleasedBeforeTheThreadSleeps) {
  Variant a{};
  Put(&a, {0}, 1);
  GetCell(&a, {0});
  EXPECT_EQ(ArrHeldLockKind(), 3);
  uint64_t index = 0;
  uint64_t args[2] = {reinterpret_cast<uint64_t>(&a), reinterpret_cast<uint64_t>(&index)};
  exec_test::OnThread([&] {
    SetCurExec(exec_);
    EXPECT_EQ(array_lock_slot(args), 0);
  });
  platform_usleep(1);  // the sleep itself drains the element, however long it lasts
  EXPECT_EQ(ArrHeldLockKind(), 0);
  exec_test::OnThread([&] {
    SetCurExec(exec_);
    EXPECT_EQ(array_lock_slot(args), 1);
    EXPECT_EQ(array_release_slot(args), 1);
  });
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, AStalePendingElementIsDroppedWithAMessage) {
  Variant a{};
  Put(&a, {0}, 1);
  GetCell(&a, {0});
  const VarrayHeader* h = HeaderOf(&a);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(h->SlotWords);
  ArrState().Pending.Generation += 1;  // as if the slot was released meanwhile
  std::string err = Stderr([] { ArrDrainPendingElem(); });
  EXPECT_EQ(err,
            "[PENDELEM-STALE] #1 slot=1: the pending element's array was released before its "
            "release (N1); dropped\n");
  EXPECT_EQ(words[0], CurThreadId());  // left alone
  const ArrPendingElem record = {reinterpret_cast<uint64_t>(h), 0, 1, a.value,
                                 VarraySlotGeneration(a.value - 1) + 1, 0};
  for (int i = 2; i <= 9; ++i) {
    ArrState().Pending = record;
    err = Stderr([] { ArrDrainPendingElem(); });
    EXPECT_EQ(err.empty(), i == 9) << i;
  }
  ArrState().Pending = {};
  ArrState().Pending.Active = 1;
  err = Stderr([] { ArrDrainPendingElem(); });
  EXPECT_NE(err.find("[PENDELEM-NOSLOT] #1: "), std::string::npos);
  ArrElemUnlock(HeaderOf(&a), 0);
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, TwoThreadsOnOneCellAreSerialised) {
  // The other thread must wait however long this one is kept from running.
  const uint64_t steal_after = ArrElemLockStealAfterForTest(~uint64_t{0});
  Variant a{};
  Put(&a, {0}, 0);
  Variant* cell = SetCell(&a, {0});  // held until the assignment
  std::atomic<int> stored{0};
  std::thread other([&] {
    SetCurExec(exec_);
    Variant* c = SetCell(&a, {0});
    stored = 1;
    const int64_t two = 2;
    ExecEqVariantWith(nullptr, c, &two, kTypeInt, 0);
  });
  // A chance for the other thread to run; on a loaded machine it may not
  // even start, and the check below holds all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stored.load(), 0);
  const int64_t one = 1;
  ExecEqVariantWith(nullptr, cell, &one, kTypeInt, 0);
  other.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(Read(&a, {0}), 2);
  ArrElemRelease(&a, 0);
  ArrElemLockStealAfterForTest(steal_after);
}

// ---- The common store and read ------------------------------------------------------
//
// The in-line way of one integer index into a shared array under the slot
// words' bias, and the cases that must leave it for the full walk.

const uint64_t* SlotWordsOf(const Variant* a) {
  return reinterpret_cast<const uint64_t*>(HeaderOf(a)->SlotWords);
}

TEST_F(ArrayStore, EveryIndexKindReachesTheSameCell) {
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);  // the slot words exist now, biased to this thread
  uint64_t two = 2;
  Variant as_int{kTypeInt, 1, 0};
  Variant as_float{kTypeFloat, 0, 0};  // neither int nor text: cell 0
  struct Case {
    uint64_t kind;
    uint64_t value;
    uint64_t cell;
  } cases[] = {
      {0, reinterpret_cast<uint64_t>(&two), 2},
      {2, reinterpret_cast<uint64_t>(&two), 2},
      {3, reinterpret_cast<uint64_t>(&as_int), 1},
      {3, reinterpret_cast<uint64_t>(&as_float), 0},
  };
  int64_t stored = 10;
  for (const Case& c : cases) {
    const IndexDescriptor list[1] = {{c.kind, 0, c.value, 0}};
    Variant* cell = ArraySet(1, &a, 0, 0, list);
    EXPECT_EQ(cell, &VarrayCells(HeaderOf(&a))[c.cell]) << c.kind;
    EXPECT_EQ(SlotWordsOf(&a)[c.cell], CurThreadId()) << c.kind;
    ++stored;
    ExecEqVariantWith(nullptr, cell, &stored, kTypeInt, 0);
    EXPECT_EQ(SlotWordsOf(&a)[c.cell], 0u) << c.kind;
    EXPECT_EQ(ArrayGet(1 | 0x40000000u, &a, 0, 0, list)->value, static_cast<uint64_t>(stored)) << c.kind;
    EXPECT_EQ(ArrayGet(1, &a, 0, 0, list), cell) << c.kind;
    EXPECT_EQ(SlotWordsOf(&a)[c.cell], CurThreadId()) << c.kind;
    ArrDrainPendingElem();
  }
  EXPECT_EQ(Cells(&a), 3u);
  ArrElemRelease(&a, 0);
}

// The assignment of compiled code (the variant Eq cell, r12 the table)
// into a stored cell ends the store's hold, whether the number store in
// line or the full way makes it, and answers 0; an assignment into another
// variant leaves the hold pending.
TEST_F(ArrayStore, TheCompiledAssignmentEndsTheHoldOnBothWays) {
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);  // the slot words exist now, biased to this thread
  const int64_t i = -5;
  const double d = 0.5;
  StringSlot text{};
  value_test::SetText(&text, "text");
  Variant source{};
  value_test::SetInt(&source, 77);
  const struct {
    uint64_t type;
    const void* src;
    uint64_t stored;  // the cell's type after the store
  } cases[] = {
      {kTypeInt, &i, kTypeInt},         {kTypeFloat, &d, kTypeFloat},   {kTypeInt64, &i, kTypeInt64},
      {kTypeString, &text, kTypeString}, {kTypeVariant, &source, kTypeInt}, {kTypeInt, &i, kTypeInt},
  };
  const uint64_t eq = value_test::Cell(RowEq, kTypeVariant);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Variant* cell = SetCell(&a, {1});
    ASSERT_EQ(SlotWordsOf(&a)[1], CurThreadId());
    EXPECT_EQ(value_test::Call(eq, value_test::W(cell), value_test::W(c.src), c.type, 0), 0u);
    EXPECT_EQ(SlotWordsOf(&a)[1], 0u);
    EXPECT_EQ(ArrState().Pending.Active, 0u);
    EXPECT_EQ(VariantTypeCode(&VarrayCells(HeaderOf(&a))[1]), c.stored);
  }
  EXPECT_EQ(Read(&a, {1}), -5);

  Variant other{};
  (void)SetCell(&a, {0});
  EXPECT_EQ(value_test::Call(eq, value_test::W(&other), value_test::W(&i), kTypeInt, 0), 0u);
  EXPECT_EQ(ArrState().Pending.Active, 1u) << "another variant's store keeps the hold";
  EXPECT_EQ(SlotWordsOf(&a)[0], CurThreadId());
  EXPECT_EQ(static_cast<int64_t>(other.value), -5);
  ArrDrainPendingElem();
  EXPECT_EQ(SlotWordsOf(&a)[0], 0u);
  value_test::FreeText(&text);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRead, NoIndexAtAllIsAnsweredWithoutReadingTheList) {
  Variant a{};
  Put(&a, {0}, 1);
  EXPECT_EQ(ArrayGet(0, &a, 0, 0, nullptr), &StaticEmptyCell);
  EXPECT_EQ(ArrayGet(0x40000000u, &a, 0, 0, nullptr), &StaticEmptyCell);
  Variant* scratch = ArraySet(0, &a, 0, 0, nullptr);
  EXPECT_NE(scratch, &VarrayCells(HeaderOf(&a))[0]);
  EXPECT_EQ(ArrState().Pending.Active, 0u);
  EXPECT_EQ(Read(&a, {0}), 1);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayStore, AnAppendUnderTheThreadsOwnGrowLockNestsInIt) {
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);
  const int64_t g = ArrGrowLockAcquire(a.value - 1);
  Put(&a, {2}, 3);
  Put(&a, {3}, 4);
  EXPECT_EQ(g_GrowLocks[g].owner, CurThreadId());
  EXPECT_EQ(g_GrowLocks[g].depth, 1);
  EXPECT_EQ(ArrHeldLockKind(), 2);
  ArrLockDepthDec(g);
  EXPECT_EQ(ArrHeldLockKind(), 0);
  EXPECT_EQ(Cells(&a), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Read(&a, {i}), i + 1) << i;
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, TheFirstHoldInstallsTheDrainHook) {
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);
  uint64_t (*const saved)() = BeforeBlockHook;
  for (const bool store : {true, false}) {
    BeforeBlockHook = nullptr;
    if (store)
      SetCell(&a, {1});
    else
      GetCell(&a, {1});
    EXPECT_EQ(BeforeBlockHook, &ArrDrainPendingElem) << store;
    EXPECT_EQ(SlotWordsOf(&a)[1], CurThreadId()) << store;
    ArrDrainPendingElem();
    EXPECT_EQ(SlotWordsOf(&a)[1], 0u) << store;
  }
  BeforeBlockHook = saved != nullptr ? saved : &ArrDrainPendingElem;
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, TheAssignmentGivesBackOnlyTheSameArraysHold) {
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);
  Variant* cell = SetCell(&a, {1});
  ASSERT_EQ(SlotWordsOf(&a)[1], CurThreadId());
  ArrState().Pending.Generation += 1;  // as if the slot was released meanwhile
  const int64_t five = 5;
  const std::string err = Stderr([&] { ExecEqVariantWith(nullptr, cell, &five, kTypeInt, 0); });
  EXPECT_EQ(err, "[PENDELEM-STALE] #1 slot=" + std::to_string(a.value) +
                     ": the pending element's array was released before its release (N1); dropped\n");
  EXPECT_EQ(SlotWordsOf(&a)[1], CurThreadId());  // left alone
  EXPECT_EQ(ArrState().Pending.Active, 0u);
  ArrElemUnlock(HeaderOf(&a), 1);
  ArrElemRelease(&a, 0);
}

TEST_F(PendingElem, TheAssignmentRunsTheReleasesPutOffMeanwhile) {
  Variant dropped{};
  Put(&dropped, {0}, 1);
  const uint64_t num = dropped.value;
  Variant a{};
  Put(&a, {0}, 1);
  Put(&a, {1}, 2);
  Variant* cell = SetCell(&a, {1});
  VarrayDropRef(&dropped);  // put off: the store's hold is pending
  ASSERT_EQ(ArrState().DeferCount, 1u);
  const int64_t seven = 7;
  ExecEqVariantWith(nullptr, cell, &seven, kTypeInt, 0);
  EXPECT_EQ(ArrState().DeferCount, 0u);
  EXPECT_EQ(exec_->FreeHead, num);
  EXPECT_EQ(SlotWordsOf(&a)[1], 0u);
  EXPECT_EQ(Read(&a, {1}), 7);
  ArrElemRelease(&a, 0);
}

// ---- Release ------------------------------------------------------------------------

TEST_F(ArrayRelease, WhatReleaseVarrayLeavesAlone) {
  Variant text{};
  value_test::SetTextVariant(&text, "x");
  EXPECT_EQ(ReleaseVarray(&text), 0);
  EXPECT_EQ(text.type, kTypeString);
  Variant zero{kTypeArray, 0, 0};
  ReleaseVarray(&zero);
  EXPECT_EQ(zero.type, kTypeArray);
  Variant a{};
  Put(&a, {0}, 1);
  Variant copy = a;
  ReleaseVarray(&copy);  // RefNum 1
  EXPECT_EQ(copy.type, kTypeInt);
  EXPECT_NE(HeaderOf(&a), nullptr);
  Variant fresh{};
  NewVarray(&fresh);
  const uint64_t num = fresh.value;
  ArrElemRelease(&fresh, 0);  // never had a header: stays in use
  EXPECT_EQ(fresh.type, 0u);
  EXPECT_EQ(exec_->FreeHead, 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(exec_->VarrayTbl)[num - 1], 0u);
  ClearVariant(&text);
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRelease, TheLastReferenceFreesKeysCellsAndNestedArrays) {
  Variant a{};
  for (int i = 0; i < 5; ++i) Put(&a, {("k" + std::to_string(i)).c_str()}, i);
  Put(&a, {7, 0}, 1);
  value_test::SetTextVariant(&VarrayCells(HeaderOf(&a))[6], "text");
  const uint64_t outer = a.value;
  const uint64_t inner = VarrayCells(HeaderOf(&a))[7].value;
  VarrayHeader* h = HeaderOf(&a);
  const uint64_t gen = VarraySlotGeneration(outer - 1);
  Variant lock_bit = a;
  lock_bit.type |= kVariantLockBit;
  ArrElemRelease(&lock_bit, 0);
  EXPECT_EQ(VarraySlotGeneration(outer - 1), gen + 1);
  // The outer number went first, the inner one while the cells were cleared.
  EXPECT_EQ(exec_->FreeHead, inner);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(exec_->VarrayTbl)[inner - 1], outer);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(exec_->VarrayTbl)[outer - 1], outer);
  EXPECT_EQ(h->SlotWords, 1u);
  bool found = false;
  for (uint64_t i = 0; i < ArrQuarCountForTest(); ++i)
    found = found || ArrQuarEntryForTest(i) == reinterpret_cast<uint64_t>(h);
  EXPECT_TRUE(found);
  ReleaseVarray(&a);  // a copy of the same variant: finds a free-list link
  EXPECT_EQ(a.type, kTypeInt);
  EXPECT_EQ(exec_->FreeHead, inner);
}

// The release passes runs of number cells with one test per four cells; a
// cell that holds something to give back is found wherever it lies in or
// after such a run, and a run of another number type or of empty cells is
// passed the same way.
TEST(ArrayReleaseWalk, EveryCellThatGivesSomethingBackIsFound) {
  const Variant i{kTypeInt, 5, 0};
  const Variant d{kTypeFloat, 0x3FF0000000000000u, 0};
  const Variant e{};
  const Variant t{kTypeString, 0, 0x1000};
  const Variant nested{kTypeArray, 3, 0};
  const Variant obj{kTypeObject, 2, 0};
  const Variant i3{kTypeI64_3, 0x2000, 0};
  const Variant locked_int{kTypeInt | kVariantLockBit, 5, 0};
  const Variant locked_text{kTypeString | kVariantLockBit, 0, 0x1000};
  const Variant high{uint64_t{1} << 63 | kTypeString, 0, 0};  // not a type below 64
  struct Case {
    const char* name;
    std::vector<Variant> cells;
    std::vector<uint64_t> found;
  };
  const std::vector<Variant> ints(13, i);
  auto with = [&](std::vector<Variant> v, std::initializer_list<std::pair<size_t, Variant>> at) {
    for (const auto& [k, c] : at) v[k] = c;
    return v;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"numbers only", ints, {}},
      {"first", with(ints, {{0, t}}), {0}},
      {"last", with(ints, {{12, nested}}), {12}},
      {"after one run of four", with(ints, {{5, obj}}), {5}},
      {"inside a run of four", with(ints, {{3, t}, {7, i3}}), {3, 7}},
      {"neighbours", with(ints, {{8, t}, {9, t}, {10, nested}}), {8, 9, 10}},
      {"the tail past the last four", with(ints, {{11, t}}), {11}},
      {"a lock bit is not the type", with(ints, {{2, locked_int}, {6, locked_text}}), {6}},
      {"runs of other numbers", with(ints, {{1, d}, {2, d}, {3, e}, {4, e}, {9, obj}}), {9}},
      {"a word above the types", with(ints, {{4, high}}), {}},
      {"every type that gives back", {i3, {kTypeColor, 0, 0}, {kTypeVector, 0, 0}, t, nested, obj},
       {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> got;
    const uint64_t n = c.cells.size();
    for (uint64_t k = ArrNextReleasedCell(c.cells.data(), 0, n); k < n;
         k = ArrNextReleasedCell(c.cells.data(), k + 1, n))
      got.push_back(k);
    EXPECT_EQ(got, c.found) << c.name;
  }
}

TEST_F(ArrayRelease, NestedArraysAmongNumberCellsAreAllFreed) {
  Variant a{};
  for (int k = 0; k < 40; ++k) Put(&a, {k}, k);
  const int at[] = {0, 4, 5, 13, 22, 39};
  for (int k : at) Put(&a, {k, 0}, 1);
  std::vector<uint64_t> inner;
  for (int k : at) inner.push_back(VarrayCells(HeaderOf(&a))[k].value);
  ArrElemRelease(&a, 0);
  const auto* tbl = reinterpret_cast<uint64_t*>(exec_->VarrayTbl);
  for (uint64_t n : inner) EXPECT_LE(tbl[n - 1], exec_->VarrayCount) << n;  // a free-list link
  EXPECT_EQ(exec_->FreeHead, inner.back());
}

TEST_F(ArrayRelease, TheBlockIsRetiredWithItsSize) {
  SetEnv("ZAV_ARR_BACKING_DIAG", "2");
  Variant a{};
  Put(&a, {4}, 1);
  VarrayHeader* h = HeaderOf(&a);
  h->Capacity = 0;  // ArrNum 5: 64 + 120 bytes
  ArrElemRelease(&a, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(h);
  EXPECT_EQ(bytes[64 + 119], 0xCB);
}

TEST_F(ArrayRelease, FrozenArraysAreNeverCountedDown) {
  Variant a{};
  Put(&a, {0}, 1);
  HeaderOf(&a)->RefNum |= kVarrayFrozen;
  for (int i = 0; i < 3; ++i) {
    Variant copy = a;
    ArrElemRelease(&copy, 0);
    EXPECT_EQ(copy.type, 0u);
  }
  EXPECT_EQ(HeaderOf(&a)->RefNum, kVarrayFrozen | 1);
  HeaderOf(&a)->RefNum = 1;
  ArrElemRelease(&a, 0);
}

TEST_F(ArrayRelease, KindSixteenGivesTheCodeSlotBack) {
  uint64_t slots[16] = {};
  slots[2] = 9;  // the free-list head
  uint64_t frame[2] = {0, reinterpret_cast<uint64_t>(slots)};
  ExecFuncTable* table = AllocExecFuncTable(0);
  table->ActiveFrame = reinterpret_cast<uint64_t>(frame);
  ThreadContext* tc = platform_current_tc();
  const uint64_t saved = tc->FuncTable;
  tc->FuncTable = reinterpret_cast<uint64_t>(table);
  Variant a{};
  Put(&a, {0}, 1);
  a.value2 = 5;
  ArrElemRelease(&a, 16);
  EXPECT_EQ(slots[7], 9u);
  EXPECT_EQ(slots[2], 5u);
  Variant b{};
  Put(&b, {0}, 1);
  b.value2 = 3;
  ArrElemRelease(&b, 17);
  EXPECT_EQ(slots[2], 5u);
  tc->FuncTable = saved;
  FreeExecFuncTable(table);
}

// A thread that runs on behalf of another context (an entry frame names a
// live context other than its own) gives a local's slot back to the table
// in that context's current frame, not in the table's frame; a data array's
// slot still goes to the table of the module's data.
TEST_F(ArrayRelease, KindSixteenOnBehalfOfAnotherContextUsesThatContextsFrame) {
  uint64_t ownSlots[16] = {};
  ownSlots[2] = 9;
  uint64_t ownFrame[2] = {0, reinterpret_cast<uint64_t>(ownSlots)};
  uint64_t otherSlots[16] = {};
  otherSlots[2] = 4;
  uint64_t otherFrame[2] = {0, reinterpret_cast<uint64_t>(otherSlots)};
  uint64_t dataSlots[16] = {};
  dataSlots[2] = 6;
  std::vector<uint64_t> run(208 / 8 + 2, 0);
  run[208 / 8 + 1] = reinterpret_cast<uint64_t>(dataSlots);
  ExecFuncTable* table = AllocExecFuncTable(0);
  table->ActiveFrame = reinterpret_cast<uint64_t>(ownFrame);
  table->RunWord = reinterpret_cast<uint64_t>(run.data());

  auto* other = static_cast<ThreadContext*>(AllocSFill(sizeof(ThreadContext), 0));
  other->SelfPtr = reinterpret_cast<uint64_t>(other);
  other->FrameLink = reinterpret_cast<uint64_t>(otherFrame);
  auto* entry = static_cast<NativeEntryFrame*>(AllocSFill(sizeof(NativeEntryFrame), 0));
  auto* outer = static_cast<NativeEntryFrame*>(AllocSFill(sizeof(NativeEntryFrame), 0));
  ThreadContext* tc = platform_current_tc();
  entry->CallerContext = reinterpret_cast<uint64_t>(tc);  // the calling context itself: passed over
  entry->PrevEntryFrame = reinterpret_cast<uint64_t>(outer);
  outer->CallerContext = reinterpret_cast<uint64_t>(other);
  const uint64_t savedTable = tc->FuncTable;
  const uint64_t savedEntry = tc->EntryFrame;
  tc->FuncTable = reinterpret_cast<uint64_t>(table);
  tc->EntryFrame = reinterpret_cast<uint64_t>(entry);

  Variant a{};
  Put(&a, {0}, 1);
  a.value2 = 5;
  ArrElemRelease(&a, 16);
  EXPECT_EQ(otherSlots[7], 4u);
  EXPECT_EQ(otherSlots[2], 5u);
  EXPECT_EQ(ownSlots[2], 9u) << "the table's own frame is not the one in force";
  Variant d{};
  Put(&d, {0}, 1);
  d.value2 = 3;
  ArrElemRelease(&d, 13);
  EXPECT_EQ(dataSlots[5], 6u);
  EXPECT_EQ(dataSlots[2], 3u);

  // A context whose self word does not name it is no context: the table's
  // frame is used.
  other->SelfPtr = 0;
  Variant b{};
  Put(&b, {0}, 1);
  b.value2 = 2;
  ArrElemRelease(&b, 16);
  EXPECT_EQ(ownSlots[2], 2u);
  EXPECT_EQ(otherSlots[2], 5u);

  tc->FuncTable = savedTable;
  tc->EntryFrame = savedEntry;
  FreeS(outer);
  FreeS(entry);
  FreeS(other);
  FreeExecFuncTable(table);
}

TEST_F(ArrayRelease, DroppedReferencesAndDeferral) {
  Variant i{kTypeInt, 4, 0};
  VarrayDropRef(&i);
  EXPECT_EQ(i.value, 4u);
  Variant a{};
  Put(&a, {0}, 1);
  Variant copy{};
  ExecEqVariantWith(nullptr, &copy, &a, kTypeVariant, 0);
  EXPECT_EQ(HeaderOf(&a)->RefNum, 2u);
  VarrayDropRef(&copy);
  EXPECT_EQ(copy.type, kTypeInt);
  EXPECT_EQ(HeaderOf(&a)->RefNum, 1u);
  // The last reference on a thread without the semaphore waits for a drain.
  const uint64_t num = a.value;
  VarrayDropRef(&a);
  EXPECT_EQ(a.type, kTypeInt);
  EXPECT_EQ(ArrState().DeferCount, 1u);
  EXPECT_GT(reinterpret_cast<uint64_t*>(exec_->VarrayTbl)[num - 1], 0x10000u);
  VarrayDrainIfSafe();
  EXPECT_EQ(ArrState().DeferCount, 0u);
  EXPECT_EQ(exec_->FreeHead, num);
}

TEST_F(ArrayRelease, TheDeferredListHolds16) {
  std::vector<Variant> arrays(17);
  for (Variant& v : arrays) Put(&v, {0}, 1);
  for (Variant& v : arrays) VarrayDropRef(&v);
  EXPECT_EQ(ArrState().DeferCount, 16u);
  EXPECT_EQ(exec_->FreeHead, arrays.size());  // the 17th went at once
  ArrFaultReset();
  EXPECT_EQ(ArrState().DeferCount, 0u);
  ArrSettingsResetForTest();
  SetEnv("ZAV_VARRAY_DEFER_N", "0");
  Variant b{};
  Put(&b, {0}, 1);
  const uint64_t num = b.value;
  VarrayDropRef(&b);
  EXPECT_EQ(ArrState().DeferCount, 0u);
  EXPECT_EQ(exec_->FreeHead, num);
  ArrSettingsResetForTest();
  SetEnv("ZAV_VARRAY_DEFER_N", "40");
  std::vector<Variant> more(20);
  for (Variant& v : more) Put(&v, {0}, 1);
  for (Variant& v : more) VarrayDropRef(&v);
  EXPECT_EQ(ArrState().DeferCount, 16u);
  VarrayDrainIfSafe();
}

// A store over the last reference to an array, on a thread whose put-off
// list is full, waits for the executive semaphore with no stripe of the
// cell held: a thread that holds the semaphore and takes that stripe
// meanwhile gets it, and both go on. (Were the stripe kept, each would wait
// for the other for good.)
TEST_F(ArrayRelease, AFullPutOffListWaitsForTheSemaphoreOutsideTheCellsStripe) {
  Variant a{};
  Variant inner{};
  std::vector<Variant> parked(kArrDeferMax);
  std::atomic<VarrayHeader*> dropped{nullptr};
  std::atomic<Variant*> at{nullptr};
  std::atomic<int> go{0};
  uint64_t num = 0;
  uint64_t head = 0;
  Variant after{};
  std::thread storer([&] {
    SetCurExec(exec_);
    Put(&a, {0}, 1);
    HeaderOf(&a)->Owner = CurThreadId();  // its stores take no element lock
    Put(&inner, {0}, 1);
    Variant* cell = SetCell(&a, {0});
    ExecEqVariantWith(nullptr, cell, &inner, kTypeVariant, 0);
    num = inner.value;
    VarrayHeader* ih = HeaderOf(&inner);
    VarrayDropRef(&inner);  // the cell holds the last reference
    for (Variant& v : parked) Put(&v, {0}, 1);
    for (Variant& v : parked) VarrayDropRef(&v);
    EXPECT_EQ(ArrState().DeferCount, kArrDeferMax);
    at = cell;
    dropped = ih;
    while (go.load() == 0) std::this_thread::yield();
    cell = SetCell(&a, {0});
    after = *cell;
    head = exec_->FreeHead;
    VarrayDrainIfSafe();
    HeaderOf(&a)->Owner = 0;
    ArrElemRelease(&a, 0);
  });
  while (dropped.load() == nullptr) std::this_thread::yield();
  exec_->WaitForSemaphore();
  go = 1;
  while ((__atomic_load_n(&dropped.load()->RefNum, __ATOMIC_ACQUIRE) & kVarrayCountMask) != 0)
    std::this_thread::yield();
  const uint32_t stripe = AddrStripeIndex(Word(&at.load()->value));
  AddrStripeLock(stripe);
  AddrStripeUnlock(stripe);
  exec_->SetSemaphore();
  storer.join();
  EXPECT_EQ(after.type, kTypeInt);
  EXPECT_EQ(after.value, 0u);
  EXPECT_EQ(head, num);  // released at once, the list being full
}

TEST_F(ArrayRelease, ClearVariantByType) {
  Variant zero{kTypeArray, 0, 0};
  ClearVariant(&zero);
  EXPECT_EQ(zero.type, kTypeArray);
  Variant text{};
  value_test::SetTextVariant(&text, "abc");
  ClearVariant(&text);
  EXPECT_EQ(text.type, 0u);
  EXPECT_EQ(text.value2, 0u);
  const double c[3] = {1, 2, 3};
  Variant vec{};
  value_test::SetTriple(&vec, kTypeVector, c);
  ClearVariant(&vec);
  EXPECT_EQ(vec.value, 0u);
}

// ---- Stress -------------------------------------------------------------------------

// Eight threads store into one shared array that their own stores keep
// growing: every store below ArrNum that races a block replacement must
// reach the new block, and a read or snapshot of a cell just stored finds
// it. Counted afterwards, whatever the interleaving.
constexpr uint64_t kGrowThreads = 8;

// Runs store(cell index, round) on kGrowThreads threads on the test's
// executive, each thread taking every kGrowThreads-th cell from its own
// number up, so the cells in use grow from 0 to per_thread x kGrowThreads.
void StoreInterleaved(TScriptExec* exec, uint64_t per_thread, const std::function<void(uint64_t, uint64_t)>& store) {
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kGrowThreads; ++t) {
    threads.emplace_back([&, t] {
      SetCurExec(exec);
      for (uint64_t j = 0; j < per_thread; ++j) store(j * kGrowThreads + t, j);
      ArrFaultReset();
    });
  }
  for (std::thread& th : threads) th.join();
}

TEST_F(ArrayStore, StoresIntoASharedArrayThatOthersGrowAreAllKept) {
  constexpr uint64_t kPerThread = 20000;
  constexpr uint64_t kTotal = kGrowThreads * kPerThread;
  Variant shared{};
  NewVarray(&shared);
  std::atomic<uint64_t> misread{0};
  StoreInterleaved(exec_, kPerThread, [&](uint64_t at, uint64_t j) {
    Put(&shared, {at}, static_cast<int64_t>(at + 1));
    if (j % 4 == 1 && Read(&shared, {at}) != static_cast<int64_t>(at + 1)) misread += 1;
    if (j % 4 == 3 && GetCell(&shared, {at}, true)->value != at + 1) misread += 1;
  });
  EXPECT_EQ(misread.load(), 0u);
  uint64_t lost = 0;
  for (uint64_t i = 0; i < kTotal; ++i)
    if (Read(&shared, {i}) != static_cast<int64_t>(i + 1)) lost += 1;
  EXPECT_EQ(lost, 0u) << "of " << kTotal << " stores";
  EXPECT_EQ(Cells(&shared), kTotal);
  ArrElemRelease(&shared, 0);
}

// The same with strings, whose chunks move to the new block with their
// cells: each cell keeps the text stored last, owned by the cell.
TEST_F(ArrayStore, TextsStoredIntoASharedGrowingArrayKeepTheirChunks) {
  constexpr uint64_t kPerThread = 3000;
  constexpr uint64_t kTotal = kGrowThreads * kPerThread;
  Variant shared{};
  NewVarray(&shared);
  StoreInterleaved(exec_, kPerThread, [&](uint64_t at, uint64_t) {
    for (const std::string& text : {std::string("first"), "cell " + std::to_string(at)}) {
      Variant src{};
      value_test::SetTextVariant(&src, text);
      Variant* cell = SetCell(&shared, {at});
      ExecEqVariantWith(nullptr, cell, &src, kTypeVariant, 0);
      ClearVariant(&src);
    }
  });
  uint64_t wrong = 0;
  for (uint64_t i = 0; i < kTotal; ++i) {
    Variant* cell = GetCell(&shared, {i});
    const std::string text = VariantTypeCode(cell) == kTypeString
                                 ? value_test::TextOf(StringSlot{cell->value, cell->value2})
                                 : std::string();
    ArrDrainPendingElem();
    if (text != "cell " + std::to_string(i)) wrong += 1;
  }
  EXPECT_EQ(wrong, 0u) << "of " << kTotal << " cells";
  ArrElemRelease(&shared, 0);
}

TEST_F(ArrayStore, ManyThreadsStoreReadAndReleaseWithoutLosingAnElement) {
  constexpr int kThreads = 8;
  constexpr uint64_t kCells = 64;
  Variant shared{};
  Put(&shared, {kThreads * kCells - 1}, 0);  // full size before the threads start
  Variant keyed{};
  NewVarray(&keyed);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> errors{0};
  std::vector<uint64_t> rounds(kThreads, 0);
  std::vector<uint64_t> keys_added(kThreads, 0);
  std::vector<std::atomic<uint64_t>> progress(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SetCurExec(exec_);
      uint64_t round = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        round += 1;
        progress[t].store(round, std::memory_order_relaxed);
        for (uint64_t j = 0; j < kCells; ++j) {
          const uint64_t at = t * kCells + j;
          Put(&shared, {at}, static_cast<int64_t>(round * 1000 + j));
          if (Read(&shared, {at}) != static_cast<int64_t>(round * 1000 + j)) errors += 1;
        }
        Variant own{};
        for (int j = 0; j < 40; ++j) Put(&own, {j, "x"}, j);
        for (int j = 0; j < 40; ++j)
          if (Read(&own, {j, "x"}) != j) errors += 1;
        ArrElemRelease(&own, 0);
        if (keys_added[t] < 200) {
          const std::string key = std::to_string(t) + ":" + std::to_string(keys_added[t]);
          Put(&keyed, {key.c_str()}, 1);
          keys_added[t] += 1;
        }
      }
      rounds[t] = round;
      ArrFaultReset();
    });
  }
  // Every thread runs a fair number of rounds against the others, however
  // loaded the machine is: the stop waits for the slowest one.
  for (int t = 0; t < kThreads; ++t) {
    while (progress[t].load(std::memory_order_relaxed) < 300) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stop = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0u);
  for (int t = 0; t < kThreads; ++t) {
    for (uint64_t j = 0; j < kCells; ++j)
      EXPECT_EQ(Read(&shared, {t * kCells + j}), static_cast<int64_t>(rounds[t] * 1000 + j));
  }
  // Every key was added once and names a cell of its own.
  VarrayHeader* h = HeaderOf(&keyed);
  uint64_t total = 0;
  for (uint64_t n : keys_added) total += n;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->KeyCount, total);
  EXPECT_EQ(h->ArrNum, total);
  std::vector<bool> named(total, false);
  for (int t = 0; t < kThreads; ++t) {
    for (uint64_t i = 0; i < keys_added[t]; ++i) {
      const std::string key = std::to_string(t) + ":" + std::to_string(i);
      const int64_t p = ArrFindKey(h, key.c_str());
      ASSERT_GE(p, 0) << key;
      const uint64_t cell = reinterpret_cast<const uint64_t*>(h->KeyTable)[2 * p + 1];
      ASSERT_LT(cell, total);
      EXPECT_FALSE(named[cell]) << key;
      named[cell] = true;
    }
  }
  ArrElemRelease(&shared, 0);
  ArrElemRelease(&keyed, 0);
}

}  // namespace

namespace {

// ---- Exclusion of the element lock under contention ---------------------------------

// Each thread adds one to a shared cell many times: the read of the cell and
// the store of the sum lie in one hold of the element lock (taken by the
// store, given back by the assignment), so no increment is lost. A thread
// meanwhile appends to the same array, so the blocks are replaced while
// the cells are held and the holds move with them.
TEST_F(PendingElem, IncrementsUnderContentionAreNeverLost) {
  constexpr int kThreads = 6;
  constexpr int64_t kRounds = 20000;
  Variant shared{};
  Put(&shared, {kThreads - 1}, 0);
  std::atomic<bool> appending{true};
  std::thread grower([&] {
    SetCurExec(exec_);
    for (uint64_t at = kThreads; appending.load(std::memory_order_relaxed) && at < 200000; ++at)
      Put(&shared, {at}, static_cast<int64_t>(at));
    ArrFaultReset();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SetCurExec(exec_);
      for (int64_t r = 0; r < kRounds; ++r) {
        // A shared cell and one of the thread's own, in turn.
        for (const uint64_t at : {uint64_t{0}, static_cast<uint64_t>(t)}) {
          Variant* cell = SetCell(&shared, {at});
          const int64_t next = static_cast<int64_t>(cell->value) + 1;
          ExecEqVariantWith(nullptr, cell, &next, kTypeInt, 0);
        }
      }
      ArrFaultReset();
    });
  }
  for (std::thread& th : threads) th.join();
  appending = false;
  grower.join();
  EXPECT_EQ(Read(&shared, {0}), kThreads * kRounds + kRounds);  // thread 0's own cell is cell 0
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(Read(&shared, {t}), kRounds) << t;
  // What the grower stored is all there.
  const uint64_t cells = Cells(&shared);
  uint64_t lost = 0;
  for (uint64_t at = kThreads; at < cells; ++at)
    if (Read(&shared, {at}) != static_cast<int64_t>(at)) lost += 1;
  EXPECT_EQ(lost, 0u) << "of " << cells - kThreads;
  ArrElemRelease(&shared, 0);
}

// A hold taken again by its own thread is the same hold (no wait), and one
// hand-back frees the cell; a script's slot lock (resting) becomes the hold
// of the access, which the access gives back.
TEST_F(PendingElem, TheThreadsOwnHoldIsTakenAgainAndGivenBackOnce) {
  Variant a{};
  Put(&a, {3}, 7);
  VarrayHeader* h = HeaderOf(&a);
  const ElemLockTaken first = ArrElemLockTake(h, 1);
  ASSERT_NE(first.words, nullptr);
  const uint64_t self = CurThreadId();
  EXPECT_EQ(first.words[1], self);
  const ElemLockTaken again = ArrElemLockTake(h, 1);
  EXPECT_EQ(again.words, first.words);
  EXPECT_FALSE(again.closed);
  EXPECT_EQ(ArrElemHandBack(h, first.words, 1), 1);
  EXPECT_EQ(first.words[1], 0u);
  EXPECT_EQ(ArrElemHandBack(h, first.words, 1), 0);  // nothing held any more

  first.words[2] = self | kSlotResting;
  const ElemLockTaken resting = ArrElemLockTake(h, 2);
  EXPECT_EQ(resting.words, first.words);
  EXPECT_EQ(first.words[2], self);
  EXPECT_EQ(ArrElemHandBack(h, resting.words, 2), 1);
  EXPECT_EQ(first.words[2], 0u);

  // Another thread's hold is not given back by this one.
  first.words[0] = self + 1;
  EXPECT_EQ(ArrElemHandBack(h, first.words, 0), 0);
  EXPECT_EQ(first.words[0], self + 1);
  first.words[0] = 0;
  ArrElemRelease(&a, 0);
}

}  // namespace

namespace {

bool InQuarantine(const VarrayHeader* h) {
  for (uint64_t i = 0; i < ArrQuarCountForTest(); ++i)
    if (ArrQuarEntryForTest(i) == reinterpret_cast<uint64_t>(h)) return true;
  return false;
}

// The two accesses that hand a cell to a & parameter: a making read with
// the read flag, and a store with its flag.
struct BindCase {
  const char* name;
  uint64_t count;
  bool store;
};
constexpr BindCase kBindCases[] = {{"read", 0xC0000001u, false}, {"store", 0x80000001u, true}};

Variant* BoundAccess(const BindCase& c, Variant* a, const IndexList& at) {
  return c.store ? ArraySet(c.count, a, 0, 0, at.data()) : ArrayGet(c.count, a, 0, 0, at.data());
}

}  // namespace

// A cell handed to a & parameter (a making read with the read flag, or a
// store with its flag) notes its block: a growth that replaces the block
// keeps it with the array, its bound cell emptied (an inner array it held
// is the new block's alone, counted once), a store through the old address
// lands there, and the array's release gives that value back and retires
// the kept block. (A store's cell drops an array it holds, so that case
// holds a number.)
TEST_F(ArrayStore, ABlockWithABoundCellStaysWithItsArrayWhenItIsReplaced) {
  // A clock that stands still: no sweep frees the parked block however long
  // the machine takes between two lines.
  ArrQuarSetClockForTest(&QuarClock::Read);
  for (const BindCase& c : kBindCases) {
    Variant a{};
    Variant inner{};
    Put(&inner, {0}, 11);
    VarrayHeader* ih = HeaderOf(&inner);
    if (c.store) {
      Put(&a, {0}, 5);
    } else {
      ExecEqVariantWith(nullptr, SetCell(&a, {0}), &inner, kTypeVariant, 0);
      ArrDrainPendingElem();
    }
    IndexList zero({0});
    Variant* bound = BoundAccess(c, &a, zero);
    ArrDrainPendingElem();
    VarrayHeader* old = HeaderOf(&a);
    ASSERT_EQ(bound, &VarrayCells(old)[0]) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 1u) << c.name;
    Put(&a, {40}, 1);
    ASSERT_NE(HeaderOf(&a), old) << c.name;
    EXPECT_FALSE(InQuarantine(old)) << c.name;
    EXPECT_EQ(ArrKeptCountForTest(), 1u) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 0u) << c.name;
    EXPECT_EQ(bound->type, 0u) << c.name;
    if (c.store) {
      EXPECT_EQ(Read(&a, {0}), 5);
    } else {
      EXPECT_EQ(ih->RefNum, 2u);
    }
    // The callee's store: a text through the old address.
    value_test::SetTextVariant(bound, "stored through the reference");
    if (!c.store) {
      EXPECT_EQ(Read(&a, {0, 0}), 11);
    }
    ArrElemRelease(&a, 0);
    EXPECT_EQ(ArrKeptCountForTest(), 0u) << c.name;
    EXPECT_TRUE(InQuarantine(old)) << c.name;
    EXPECT_EQ(bound->type, 0u) << c.name;  // its text given back
    EXPECT_EQ(ih->RefNum, 1u) << c.name;
    ArrElemRelease(&inner, 0);
  }
}

// A thread context with a block of frames of its own, installed while the
// object lives: Make clears the frames and makes the caller's frame,
// entered without a record, and the callee's being made above it, linked
// to it (the context's frame word), with the block's top at top.
struct MadeFrames {
  alignas(16) static inline uint8_t bytes[kThreadContextBytes];
  alignas(16) static inline uint8_t area[4096];
  ExecPageBlock* block = reinterpret_cast<ExecPageBlock*>(area);
  ThreadContext* tc = reinterpret_cast<ThreadContext*>(bytes);
  ThreadContext* saved = platform_installed_tc();
  uint64_t* caller = nullptr;

  MadeFrames() {
    block->Capacity = sizeof(area) - sizeof(ExecPageBlock);
    tc->StackDataRec = reinterpret_cast<uint64_t>(block);
    tc->ExecTable = reinterpret_cast<uint64_t>(ExecThreadGlobals());
    platform_set_current_tc(tc);
  }
  ~MadeFrames() { platform_set_current_tc(saved); }
  MadeFrames(const MadeFrames&) = delete;
  MadeFrames& operator=(const MadeFrames&) = delete;
  uint64_t* Make(uint64_t top) {
    std::memset(area + sizeof(ExecPageBlock), 0, sizeof(area) - sizeof(ExecPageBlock));
    block->Top = top;
    caller = reinterpret_cast<uint64_t*>(area + sizeof(ExecPageBlock));
    uint64_t* made = caller + 16;
    made[3] = reinterpret_cast<uint64_t>(caller);
    tc->FrameLink = reinterpret_cast<uint64_t>(made);
    return made;
  }
};

// A cell handed to a & parameter while the callee's frame is being made
// (the frame word names it, its record word clear) notes the slot that
// receives its address in that word; when the binding thread grows the
// array, that slot is pointed at the cell's place in the new block, which
// is noted as bound in turn, and a store through it lands in the array. A
// slot of the same frame that holds the same address without a note (a
// number given by value) keeps it; so do all slots of a frame whose
// record word names neither notes nor a record.
TEST_F(ArrayStore, ABoundCellsSlotInAFrameBeingMadeFollowsTheGrowth) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  MadeFrames frames;
  for (const BindCase& c : kBindCases) {
    uint64_t* made = frames.Make(256);
    uint64_t* caller = frames.caller;
    Variant a{};
    Put(&a, {0}, 5);
    IndexList zero({0});
    Variant* bound = c.store ? ArraySet(c.count, &a, 0, 0, zero.data(), reinterpret_cast<uint64_t>(&made[5]))
                             : ArrayGet(c.count, &a, 0, 0, zero.data(), reinterpret_cast<uint64_t>(&made[5]));
    ArrDrainPendingElem();
    ASSERT_NE(made[kFrameRecordWord], 0u) << c.name;
    const uint64_t address = reinterpret_cast<uint64_t>(&bound->value);
    made[5] = address;   // the argument's store
    made[6] = address;   // a number of the same value
    caller[4] = address;
    Put(&a, {40}, 1);
    VarrayHeader* fresh = HeaderOf(&a);
    ASSERT_NE(&VarrayCells(fresh)[0], bound) << c.name;
    EXPECT_EQ(made[5], reinterpret_cast<uint64_t>(&VarrayCells(fresh)[0].value)) << c.name;
    EXPECT_EQ(made[6], address) << c.name;
    EXPECT_EQ(caller[4], address) << c.name;
    EXPECT_EQ(ArrKeptCountForTest(), 1u) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 1u) << c.name;  // the new block's
    // The callee's store lands in the array; a second growth carries it on.
    reinterpret_cast<Variant*>(made[5] - 8)->value = 77;
    EXPECT_EQ(Read(&a, {0}), 77) << c.name;
    Put(&a, {400}, 1);
    EXPECT_EQ(made[5], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[0].value)) << c.name;
    EXPECT_EQ(Read(&a, {0}), 77) << c.name;
    // An insertion before the cell gives it the index past the gap in the
    // new block: the slot follows it there, not its old index (which names
    // the inserted cell), and a store through it lands in that cell. One
    // after the cell leaves its index as it was.
    Variant inserted{kTypeInt, 9, 0};
    uint64_t at = 0;
    uint64_t* args[] = {reinterpret_cast<uint64_t*>(&a), &at, reinterpret_cast<uint64_t*>(&inserted)};
    uint64_t result[12] = {};
    Bi_array_insert_bef(args, 3, result);
    EXPECT_EQ(made[5], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[1].value)) << c.name;
    reinterpret_cast<Variant*>(made[5] - 8)->value = 78;
    EXPECT_EQ(Read(&a, {0}), 9) << c.name;
    EXPECT_EQ(Read(&a, {1}), 78) << c.name;
    at = 1;
    Bi_array_insert_aft(args, 3, result);
    EXPECT_EQ(made[5], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[1].value)) << c.name;
    reinterpret_cast<Variant*>(made[5] - 8)->value = 79;
    EXPECT_EQ(Read(&a, {1}), 79) << c.name;
    EXPECT_EQ(Read(&a, {2}), 9) << c.name;
    frames.block->Top = 0;  // the call has returned: its binding has ended
    ArrElemRelease(&a, 0);
    EXPECT_EQ(ArrKeptCountForTest(), 0u) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 0u) << c.name;
  }
  ArrFaultReset();
}

// A frame being made whose bound slots lie farther apart than the run its
// record word notes: the far slot is noted too, and follows the growth as
// the near one does. A frame made later at the same place starts without
// that note: a word at the old far slot that equals a cell's address then
// (a number given by value) keeps it, while that frame's own far slot
// follows its cell.
TEST_F(ArrayStore, AFarBoundSlotOfAFrameBeingMadeFollowsTheGrowth) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  MadeFrames frames;
  constexpr uint64_t kNear = 5;
  constexpr uint64_t kFar = kNear + 40;
  for (const BindCase& c : kBindCases) {
    uint64_t* made = frames.Make(1024);
    Variant a{};
    for (uint64_t i = 0; i < 3; ++i) Put(&a, {i}, static_cast<int64_t>(5 + i));
    const auto bind = [&](uint64_t cell, uint64_t word) {
      IndexList at({cell});
      const uint64_t argSlot = reinterpret_cast<uint64_t>(&made[word]);
      Variant* bound = c.store ? ArraySet(c.count, &a, 0, 0, at.data(), argSlot)
                               : ArrayGet(c.count, &a, 0, 0, at.data(), argSlot);
      ArrDrainPendingElem();
      made[word] = reinterpret_cast<uint64_t>(&bound->value);  // the argument's store
    };
    bind(0, kNear);
    bind(1, kFar);
    Put(&a, {40}, 1);
    EXPECT_EQ(made[kNear], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[0].value)) << c.name;
    EXPECT_EQ(made[kFar], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[1].value)) << c.name;
    reinterpret_cast<Variant*>(made[kFar] - 8)->value = 66;
    EXPECT_EQ(Read(&a, {1}), 66) << c.name;
    // The next frame at the same place starts clear, as its take leaves it.
    made[kFrameRecordWord] = 0;
    bind(2, kNear + 1);
    bind(0, kFar + 10);
    const uint64_t number = reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[1].value);
    made[kFar] = number;
    Put(&a, {400}, 1);
    EXPECT_EQ(made[kNear + 1], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[2].value)) << c.name;
    EXPECT_EQ(made[kFar + 10], reinterpret_cast<uint64_t>(&VarrayCells(HeaderOf(&a))[0].value)) << c.name;
    EXPECT_EQ(made[kFar], number) << c.name;
    frames.block->Top = 0;
    ArrElemRelease(&a, 0);
    EXPECT_EQ(ArrKeptCountForTest(), 0u) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 0u) << c.name;
  }
  ArrFaultReset();
}

// A deletion by the binding thread: a bound cell past the deleted one
// follows it to its index one lower (the gap closes in a copy that takes
// the block's place), one before it stays where it is and the block with
// it, and the deleted cell itself keeps its slot in the old block, kept
// while the binding lasts, whose cell reads empty and owns nothing: a
// store through it reaches no cell of the array, and what it stored there
// is given back with the array.
TEST_F(ArrayStore, ABoundCellsSlotFollowsADeletionBeforeItAndLeavesTheDeletedCell) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  MadeFrames frames;
  struct DeleteCase {
    const char* name;
    std::vector<uint64_t> deleted;  // the indices deleted, in turn
    int64_t follows;                // the bound cell's index then, or -1: deleted
    std::vector<int64_t> after;     // the array after the store of 77 through the slot
  };
  const DeleteCase cases[] = {
      {"one before", {0}, 1, {20, 77, 40}},
      {"two before", {1, 0}, 0, {77, 40}},
      {"after", {3}, 2, {10, 20, 77}},
      {"the cell itself", {2}, -1, {10, 20, 40}},
      {"before, then the cell", {0, 1}, -1, {20, 40}},
  };
  for (const BindCase& b : kBindCases) {
    for (const DeleteCase& c : cases) {
      uint64_t* made = frames.Make(256);
      Variant a{};
      for (int64_t i = 0; i < 4; ++i) Put(&a, {static_cast<uint64_t>(i)}, 10 * (i + 1));
      IndexList two({2});
      Variant* bound = b.store ? ArraySet(b.count, &a, 0, 0, two.data(), reinterpret_cast<uint64_t>(&made[5]))
                               : ArrayGet(b.count, &a, 0, 0, two.data(), reinterpret_cast<uint64_t>(&made[5]));
      ArrDrainPendingElem();
      made[5] = reinterpret_cast<uint64_t>(&bound->value);
      const VarrayHeader* first = HeaderOf(&a);
      uint64_t at = 0;
      uint64_t* args[] = {reinterpret_cast<uint64_t*>(&a), &at};
      uint64_t result[12] = {};
      for (uint64_t d : c.deleted) {
        at = d;
        Bi_array_delete(args, 2, result);
        EXPECT_EQ(result[kBuiltinScalar], 1u) << b.name << ", " << c.name;
      }
      VarrayHeader* now = HeaderOf(&a);
      ASSERT_EQ(now->ArrNum, 4 - c.deleted.size()) << b.name << ", " << c.name;
      auto* cell = reinterpret_cast<Variant*>(made[5] - 8);
      if (c.follows >= 0) {
        EXPECT_EQ(cell, &VarrayCells(now)[c.follows]) << b.name << ", " << c.name;
        cell->value = 77;
      } else {
        EXPECT_NE(now, first) << b.name << ", " << c.name;
        EXPECT_TRUE(cell < VarrayCells(now) || cell >= VarrayCells(now) + VarrayCellRoom(now))
            << b.name << ", " << c.name;
        EXPECT_EQ(cell->type, 0u) << b.name << ", " << c.name;
        value_test::SetTextVariant(cell, "stored through the deleted cell");
      }
      if (c.deleted == std::vector<uint64_t>{3}) {
        EXPECT_EQ(now, first) << b.name << ", " << c.name;  // closed in place
      }
      for (uint64_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(Read(&a, {i}), c.after[i]) << b.name << ", " << c.name;
      EXPECT_EQ(VarrayCells(now)[c.after.size()].type, 0u) << b.name << ", " << c.name;
      frames.block->Top = 0;
      ArrElemRelease(&a, 0);
      EXPECT_EQ(ArrKeptCountForTest(), 0u) << b.name << ", " << c.name;
      EXPECT_EQ(ArrBoundCountForTest(), 0u) << b.name << ", " << c.name;
    }
  }
  ArrFaultReset();
}

namespace {

// The array and executive a replacing thread grows, for the hooks below.
Variant* g_grown = nullptr;
TScriptExec* g_grownExec = nullptr;

// Another thread grows g_grown past its block, and is waited for.
void GrowOnAnotherThread() {
  std::thread grower([] {
    SetCurExec(g_grownExec);
    Put(g_grown, {40}, 1);
    ArrFaultReset();
  });
  grower.join();
}

}  // namespace

// Another thread replaces the block between a bound access and the note of
// its cell: the access is made again in the block that replaced it, whose
// cell the callee gets, and the block it left is noted nowhere (its
// quarantine would hand it to another array while the callee stores).
TEST_F(ArrayStore, ABindingThatMeetsAReplacementIsMadeAgainInTheNewBlock) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  for (const BindCase& c : kBindCases) {
    Variant a{};
    Put(&a, {0}, 5);
    VarrayHeader* old = HeaderOf(&a);
    g_grown = &a;
    g_grownExec = exec_;
    ArrBindHookForTest(&GrowOnAnotherThread);
    IndexList zero({0});
    Variant* bound = BoundAccess(c, &a, zero);
    ArrDrainPendingElem();
    ArrBindHookForTest(nullptr);
    ASSERT_NE(HeaderOf(&a), old) << c.name;
    EXPECT_EQ(bound, &VarrayCells(HeaderOf(&a))[0]) << c.name;
    EXPECT_EQ(Read(&a, {0}), 5) << c.name;
    EXPECT_EQ(ArrBoundCountForTest(), 1u) << c.name;  // the new block's note alone
    EXPECT_EQ(ArrKeptCountForTest(), 0u) << c.name;
    ArrElemRelease(&a, 0);
    EXPECT_EQ(ArrBoundCountForTest(), 0u) << c.name;
  }
}

// A release gives back only its own array's kept blocks: a new array that
// took the number at once (a destructor the release ran made it) keeps the
// block its growth kept while one of its cells is bound.
TEST_F(ArrayStore, AReleaseLeavesTheKeptBlocksOfTheArrayThatTookItsNumber) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  Variant first{};
  Put(&first, {0}, 1);
  const uint64_t slot = first.value - 1;
  VarrayHeader* gone = HeaderOf(&first);
  const uint64_t gen = VarraySlotGeneration(slot);
  ArrElemRelease(&first, 0);
  Variant second{};
  Put(&second, {0}, 2);
  ASSERT_EQ(second.value - 1, slot);
  IndexList zero({0});
  (void)ArraySet(0x80000001u, &second, 0, 0, zero.data());
  ArrDrainPendingElem();
  VarrayHeader* kept = HeaderOf(&second);
  Put(&second, {40}, 3);
  ASSERT_EQ(ArrKeptCountForTest(), 1u);
  // The first array's release, reaching its bound blocks only now.
  EXPECT_FALSE(ArrReleaseBound(slot, gen, gone, 0));
  EXPECT_EQ(ArrKeptCountForTest(), 1u);
  EXPECT_FALSE(InQuarantine(kept));
  ArrElemRelease(&second, 0);
  EXPECT_EQ(ArrKeptCountForTest(), 0u);
  EXPECT_TRUE(InQuarantine(kept));
}

// A thread that bound a cell ends, and its binding with it: a release on
// another thread then gives the block to the quarantine, where it would
// otherwise be kept for no array, for a thread that will never release it
// (and whose freed frames a later thread of its id would read as its own).
TEST_F(ArrayStore, ABindingEndsWithItsThread) {
  ArrQuarSetClockForTest(&QuarClock::Read);
  Variant a{};
  VarrayHeader* h = nullptr;
  std::thread binder([&] {
    SetCurExec(exec_);
    Put(&a, {0}, 5);
    h = HeaderOf(&a);
    // A context with a block of frames, as a script thread has: its
    // binding is its own, and ends with those frames.
    alignas(16) static uint8_t bytes[kThreadContextBytes];
    alignas(16) static uint8_t frames[4096];
    auto* block = reinterpret_cast<ExecPageBlock*>(frames);
    block->Capacity = sizeof(frames) - sizeof(ExecPageBlock);
    block->Top = 256;
    auto* tc = reinterpret_cast<ThreadContext*>(bytes);
    tc->StackDataRec = reinterpret_cast<uint64_t>(block);
    tc->ExecTable = reinterpret_cast<uint64_t>(ExecThreadGlobals());
    platform_set_current_tc(tc);
    IndexList zero({0});
    (void)ArraySet(0x80000001u, &a, 0, 0, zero.data());
    ArrDrainPendingElem();
    platform_set_current_tc(nullptr);
    ArrFaultReset();
  });
  binder.join();
  ASSERT_EQ(ArrBoundCountForTest(), 1u);
  ArrElemRelease(&a, 0);
  EXPECT_EQ(ArrKeptCountForTest(), 0u);
  EXPECT_TRUE(InQuarantine(h));
  EXPECT_EQ(ArrBoundCountForTest(), 0u);
}

// A cell held by an access while another thread replaces its block moves
// when its holder gives the hold back; the block it left keeps the value
// for a reader that took the old header before the replacement, unless a
// callee holds the cell by address (then it is emptied: the value is the
// new cell's alone).
TEST_F(ArrayStore, ACellInFlightAcrossAReplacementStaysReadableWhereItWasUnlessBound) {
  struct Case {
    const char* name;
    uint64_t count;
    bool emptied;
  } cases[] = {{"plain read", 1, false}, {"bound read", 0xC0000001u, true}};
  ArrQuarSetClockForTest(&QuarClock::Read);
  for (const Case& c : cases) {
    Variant a{};
    Put(&a, {0}, 5);
    Put(&a, {1}, 7);
    VarrayHeader* old = HeaderOf(&a);
    IndexList one({1});
    Variant* cell = ArrayGet(c.count, &a, 0, 0, one.data());  // held as the pending element
    ASSERT_EQ(cell, &VarrayCells(old)[1]) << c.name;
    g_grown = &a;
    g_grownExec = exec_;
    GrowOnAnotherThread();
    ASSERT_NE(HeaderOf(&a), old) << c.name;
    ArrDrainPendingElem();
    EXPECT_EQ(Read(&a, {1}), 7) << c.name;
    if (c.emptied) {
      EXPECT_EQ(cell->type, 0u) << c.name;
    } else {
      EXPECT_EQ(VariantTypeCode(cell), kTypeInt) << c.name;
      EXPECT_EQ(cell->value, 7u) << c.name;
    }
    ArrElemRelease(&a, 0);
  }
}

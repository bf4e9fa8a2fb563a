// The insertion engine and the routines around it, as the header shows
// them: apush's room (doubling, at least 16 cells, single pushes in place),
// the exact blocks of the other modes, the owner after a replacement by
// another thread, growth to a length, deletion that gives back what the
// cell held, and ZAV_NO_STRDEL_FREE.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "exec/library_builtins.h"
#include "tests/exec/array_test_util.h"

namespace zav {
namespace {

using array_test::ArrayTest;
using array_test::HeaderOf;

// The argument words of a built-in call: each the address of a variant.
struct Call {
  std::vector<Variant> values;
  std::vector<uint64_t*> args;
  uint64_t result[12] = {};
  uint64_t position = 0;
  // with_position: the first integer is the int a position parameter
  // points to, the others are variants.
  Call(Variant* target, std::initializer_list<int64_t> ints, bool with_position = false) {
    values.reserve(ints.size());
    args.push_back(reinterpret_cast<uint64_t*>(target));
    bool first = with_position;
    for (int64_t v : ints) {
      if (first) {
        position = static_cast<uint64_t>(v);
        args.push_back(&position);
        first = false;
        continue;
      }
      values.push_back(Variant{kTypeInt, static_cast<uint64_t>(v), 0});
    }
    for (Variant& v : values) args.push_back(reinterpret_cast<uint64_t*>(&v));
  }
  int64_t Run(int64_t (*entry)(uint64_t* const*, int64_t, uint64_t*)) {
    entry(args.data(), static_cast<int64_t>(args.size()), result);
    return static_cast<int64_t>(result[kBuiltinScalar]);
  }
};

class ArrayInsertTest : public ArrayTest {};

TEST_F(ArrayInsertTest, ApushDoublesItsRoomAndPushesOneValueInPlace) {
  Variant a{kTypeInt, 5, 0};  // a number becomes an array
  ASSERT_EQ(Call(&a, {1}).Run(&Bi_apush), 1);
  VarrayHeader* h = HeaderOf(&a);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Capacity, 16u);
  EXPECT_EQ(h->RefNum & kVarrayCountMask, 1u);
  EXPECT_EQ(h->Owner, CurThreadId());
  for (int64_t i = 2; i <= 16; ++i) ASSERT_EQ(Call(&a, {i}).Run(&Bi_apush), i);
  EXPECT_EQ(HeaderOf(&a), h) << "pushes within the room write in place";
  ASSERT_EQ(Call(&a, {17}).Run(&Bi_apush), 17);
  EXPECT_NE(HeaderOf(&a), h);
  EXPECT_EQ(HeaderOf(&a)->Capacity, 34u);

  Variant b{};
  Call twenty(&b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  ASSERT_EQ(twenty.Run(&Bi_apush), 20);
  EXPECT_EQ(HeaderOf(&b)->ArrNum, 20u);
  EXPECT_EQ(HeaderOf(&b)->Capacity, 40u);
  EXPECT_EQ(array_test::Read(&b, {19}), 20);
}

// Once apush's block is a page block it grows in place while its page run
// has the room: the block keeps its address (no copy, no quarantine), the
// room still doubles by the same rule, the cells keep their values (a text
// too) and those past the count read empty. With growth in place off every
// growth replaces the block, as it did before.
TEST_F(ArrayInsertTest, ApushGrowsAPageBlockInPlaceWhileItsRunHasRoom) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "growth in place allowed" : "every growth replaces the block");
    if (!in_place) exec::ArrGrowInPlaceOffForTest();
    Variant a{};
    Variant text{};
    value_test::SetTextVariant(&text, "a text that stays with its cell");
    std::vector<uint64_t*> push_text = {reinterpret_cast<uint64_t*>(&a), reinterpret_cast<uint64_t*>(&text)};
    uint64_t result[12] = {};
    Bi_apush(push_text.data(), 2, result);
    const VarrayHeader* last = HeaderOf(&a);
    uint64_t capacity = last->Capacity;
    uint64_t growths = 0;
    uint64_t moves = 0;
    for (int64_t i = 1; i < 200000; ++i) {
      ASSERT_EQ(Call(&a, {i}).Run(&Bi_apush), i + 1);
      VarrayHeader* h = HeaderOf(&a);
      if (h->Capacity == capacity) continue;
      EXPECT_EQ(h->Capacity, 2 * static_cast<uint64_t>(i + 1)) << "the room doubles at push " << i;
      if (capacity >= 1000) {  // a page block
        ++growths;
        moves += h != last ? 1 : 0;
      }
      const auto* bytes = reinterpret_cast<const unsigned char*>(VarrayCells(h) + h->ArrNum);
      const uint64_t n = (h->Capacity - h->ArrNum) * sizeof(Variant);
      ASSERT_EQ(std::count(bytes, bytes + n, 0), static_cast<std::ptrdiff_t>(n)) << "past the count at push " << i;
      last = h;
      capacity = h->Capacity;
    }
    EXPECT_GE(growths, 7u);
    if (in_place) {
      EXPECT_LE(2 * moves, growths) << "at most every second growth copies";
    } else {
      EXPECT_EQ(moves, growths);
    }
    EXPECT_EQ(HeaderOf(&a)->ArrNum, 200000u);
    EXPECT_EQ(array_test::Read(&a, {199999}), 199999);
    EXPECT_EQ(array_test::Read(&a, {1000}), 1000);
    const Variant& first = VarrayCells(HeaderOf(&a))[0];
    ASSERT_EQ(first.type, kTypeString);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.value2), first.value),
              "a text that stays with its cell");
    ClearVariant(&text);
    ArrElemRelease(&a, 0);
  }
}

TEST_F(ArrayInsertTest, OtherModesMakeExactBlocksAndKeepTheHeader) {
  Variant a{};
  ASSERT_EQ(Call(&a, {1, 2}).Run(&Bi_apush), 2);
  __atomic_or_fetch(&HeaderOf(&a)->RefNum, kVarrayFrozen, __ATOMIC_ACQ_REL);
  Call insert(&a, {0, 9}, true);  // position 0, value 9
  insert.result[kBuiltinScalar] = 77;
  insert.Run(&Bi_array_insert_bef);
  EXPECT_EQ(insert.result[kBuiltinScalar], 77u) << "the insert modes leave the result";
  VarrayHeader* h = HeaderOf(&a);
  EXPECT_EQ(h->ArrNum, 3u);
  EXPECT_EQ(h->Capacity, 0u);
  EXPECT_NE(h->RefNum & kVarrayFrozen, 0u) << "the frozen bit carries over";
  EXPECT_EQ(array_test::Read(&a, {0}), 9);
  EXPECT_EQ(array_test::Read(&a, {2}), 2);
  Call again(&a, {2}, true);  // no values: the elements stay
  again.Run(&Bi_array_insert_aft);
  EXPECT_EQ(HeaderOf(&a)->ArrNum, 3u);
}

// What a reader without the grow lock meets in the block the table names
// as soon as it names it (the insertion's replacement hook).
std::vector<int64_t> g_published;
void LookAtThePublishedCells(VarrayHeader* fresh) {
  g_published.clear();
  for (uint64_t i = 0; i < fresh->ArrNum; ++i) {
    const Variant& cell = VarrayCells(fresh)[i];
    g_published.push_back(cell.type == kTypeInt ? static_cast<int64_t>(cell.value) : -1);
  }
}

// An insertion that replaces the block opens its gap and fills it before
// the table names the new block: a reader that takes the new block meanwhile
// finds the cells where the insertion puts them (the first ArrNum of them),
// never one mid-move. (Before, the cells moved in the published block, and
// such a reader met the old order or an emptied cell.)
TEST_F(ArrayInsertTest, AReplacedBlockIsPublishedWithItsGapFilled) {
  struct Row {
    const char* name;
    int64_t (*entry)(uint64_t* const*, int64_t, uint64_t*);
    std::initializer_list<int64_t> args;
    std::vector<int64_t> published;
    std::vector<int64_t> after;
  };
  const Row rows[] = {
      {"before the first", &Bi_array_insert_bef, {0, 7, 8}, {7, 8, 10}, {7, 8, 10, 20, 30}},
      {"after the first", &Bi_array_insert_aft, {0, 7}, {10, 7, 20}, {10, 7, 20, 30}},
      {"before the last", &Bi_array_insert_bef, {2, 7}, {10, 20, 7}, {10, 20, 7, 30}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Variant a{};
    ASSERT_EQ(Call(&a, {10, 20, 30}).Run(&Bi_apush), 3);
    const VarrayHeader* old = HeaderOf(&a);
    g_published.clear();
    exec::ArrReplaceHookForTest(&LookAtThePublishedCells);
    Call(&a, r.args, true).Run(r.entry);
    exec::ArrReplaceHookForTest(nullptr);
    ASSERT_NE(HeaderOf(&a), old);
    EXPECT_EQ(g_published, r.published);
    std::vector<int64_t> after;
    for (uint64_t i = 0; i < HeaderOf(&a)->ArrNum; ++i) after.push_back(array_test::Read(&a, {i}));
    EXPECT_EQ(after, r.after);
    ArrElemRelease(&a, 0);
  }
}

TEST_F(ArrayInsertTest, AReplacementByAnotherThreadClearsTheOwner) {
  Variant a{};
  ASSERT_EQ(Call(&a, {1}).Run(&Bi_apush), 1);
  EXPECT_EQ(HeaderOf(&a)->Owner, CurThreadId());
  TScriptExec* exec = exec_;
  std::thread other([&] {
    SetCurExec(exec);
    Call(&a, {1, 3}, true).Run(&Bi_array_insert_aft);  // after position 1: past the end, refused
    Call(&a, {0, 4, 5}, true).Run(&Bi_array_insert_aft);
  });
  other.join();
  EXPECT_EQ(HeaderOf(&a)->ArrNum, 3u);
  EXPECT_EQ(HeaderOf(&a)->Owner, 0u);
}

TEST_F(ArrayInsertTest, GrowByAddsEmptyCellsOnlyWhenShort) {
  struct Row {
    int64_t start;  // elements before; -1 a variant that holds a number
    uint64_t n;
    uint64_t after;
  };
  for (const Row& r : {Row{-1, 3, 3}, Row{3, 3, 3}, Row{1, 3, 4}, Row{0, 2, 2}}) {
    Variant a{kTypeInt, 8, 0};
    for (int64_t i = 0; i < r.start; ++i) Call(&a, {i + 1}).Run(&Bi_apush);
    ArrayGrowBy(&a, r.n);
    ASSERT_NE(HeaderOf(&a), nullptr);
    EXPECT_EQ(HeaderOf(&a)->ArrNum, r.after) << r.start << " + " << r.n;
    EXPECT_EQ(VarrayCells(HeaderOf(&a))[r.after - 1].type, r.start >= static_cast<int64_t>(r.after) ? kTypeInt : kTypeEmpty);
  }
}

TEST_F(ArrayInsertTest, DeleteGivesBackTheCellAndClosesTheGap) {
  Variant inner{};
  Call(&inner, {1}).Run(&Bi_apush);
  VarrayHeader* ih = HeaderOf(&inner);
  Variant a{};
  std::vector<uint64_t*> push = {reinterpret_cast<uint64_t*>(&a), reinterpret_cast<uint64_t*>(&inner)};
  uint64_t result[12] = {};
  Bi_apush(push.data(), 2, result);
  EXPECT_EQ(ih->RefNum & kVarrayCountMask, 2u) << "a pushed array is shared";
  Call(&a, {7}).Run(&Bi_apush);
  Call del(&a, {0}, true);
  EXPECT_EQ(del.Run(&Bi_array_delete), 1);
  EXPECT_EQ(ih->RefNum & kVarrayCountMask, 1u);
  EXPECT_EQ(HeaderOf(&a)->ArrNum, 1u);
  EXPECT_EQ(array_test::Read(&a, {0}), 7);
  EXPECT_EQ(VarrayCells(HeaderOf(&a))[1].type, kTypeEmpty) << "the dropped cell is left empty";
  Call out(&a, {-1}, true);
  EXPECT_EQ(out.Run(&Bi_array_delete), 0);
}

}  // namespace
}  // namespace zav

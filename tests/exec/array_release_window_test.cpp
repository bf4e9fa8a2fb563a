// A thread's one-thread cell entries name an array number and its header
// under the executive that was current when they were noted; they go
// wherever either stops holding. The release of an array frees its number
// before it clears the cells, and the clearing can run destructors: script
// code that may take the number for an array of its own while the old
// header still waits to be retired. The entry for the number goes at the
// moment the number is freed, not at the retirement, so that nothing in
// that window finds the old header named for the number. An executive's
// destruction makes it current for its objects' destructors and then
// gives the word back: both writes forget the entries.
#include <gtest/gtest.h>

#include <cstdint>

#include "exec/detail/array_internal.h"
#include "exec/detail/object_internal.h"
#include "memory/heaps.h"
#include "tests/exec/array_test_util.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/object_test_util.h"

using namespace zav;
using namespace zav::exec;
using object_test::Executive;

namespace {

// What the destructor saw inside the release's window and made there.
struct Window {
  uint64_t num = 0;         // the released array's number
  uint64_t old_header = 0;  // its header, not yet retired
  uint64_t runs = 0;
  bool entry_named_old = false;  // the thread's entry still named it
  Variant made{};                // the array the destructor made
};
Window g_Window;

ExecTableBlock* Block() { return reinterpret_cast<ExecTableBlock*>(platform_installed_tc()->ExecTable); }

bool EntryNames(uint64_t num, uint64_t header) {
  const uint64_t way = num & 7;
  return Block()->ArrAloneNums[way] == num && Block()->ArrAloneHdrs[way] == header;
}

extern "C" uint64_t ReuseTheNumberInTheWindow(uint64_t) {
  ++g_Window.runs;
  g_Window.entry_named_old = EntryNames(g_Window.num, g_Window.old_header);
  array_test::Put(&g_Window.made, {0}, 5);
  array_test::Put(&g_Window.made, {1}, 6);
  return 0;
}

TEST(ArrayReleaseWindow, ADestructorThatReusesTheNumberFindsNoEntryForTheOldHeader) {
  HeapSecondThreadSetForTest(0);
  ObjAloneResetForTest();
  {
    static BinaryClassDesc native = {"Native", 0, reinterpret_cast<uint64_t>(&ReuseTheNumberInTheWindow), {}, nullptr};
    Executive e({{{"Native", 48, {kTypeInt}}}});
    e.Class(0, 1)->binaryDesc = &native;
    g_Window = Window{};
    Variant a{};
    array_test::Put(&a, {0}, 1);
    Variant* cell = array_test::SetCell(&a, {1});
    ASSERT_NE(cell, nullptr);
    cell->type = kTypeObject;  // the creation's count moves into the cell
    cell->value = e.New(0, 1);
    (void)ArrDrainPendingElem();
    array_test::Put(&a, {0}, 2);  // the store through the executive notes the entry
    g_Window.num = a.value;
    g_Window.old_header = reinterpret_cast<uint64_t>(array_test::HeaderOf(&a));
    ASSERT_EQ(Block()->ArrAloneOn, 1u) << "the thread runs alone";
    ASSERT_TRUE(EntryNames(g_Window.num, g_Window.old_header));

    ArrElemRelease(&a, 0);
    ASSERT_EQ(g_Window.runs, 1u) << "the destructor ran inside the release";
    EXPECT_FALSE(g_Window.entry_named_old) << "the freed number's entry still named the old header";
    EXPECT_EQ(g_Window.made.value, g_Window.num) << "the destructor's array took the freed number";
    const uint64_t made_header = reinterpret_cast<uint64_t>(array_test::HeaderOf(&g_Window.made));
    EXPECT_NE(made_header, g_Window.old_header);
    EXPECT_TRUE(EntryNames(g_Window.num, made_header)) << "the retirement leaves the new array's entry";
    EXPECT_EQ(array_test::Read(&g_Window.made, {0}), 5);
    EXPECT_EQ(array_test::Read(&g_Window.made, {1}), 6);
    (void)ArrDrainPendingElem();
    ArrElemRelease(&g_Window.made, 0);
  }
  ArrQuarantineDrainForTest();
  ObjAloneResetForTest();
}

bool AnyEntry() {
  for (uint64_t way = 0; way < 8; ++way)
    if (Block()->ArrAloneNums[way] != ArrAloneNoEntry(way)) return true;
  return false;
}
void PlantEntry() {
  Block()->ArrAloneNums[5] = 5;
  Block()->ArrAloneHdrs[5] = 0x1000;
}

uint64_t g_DestroyRuns = 0;
bool g_EntryInDestroy = false;
extern "C" uint64_t PlantInDestroy(uint64_t) {
  ++g_DestroyRuns;
  g_EntryInDestroy = AnyEntry();
  PlantEntry();  // as a destructor's store through the executive notes one
  return 0;
}

TEST(OneThreadEntries, AnExecutivesDestructionForgetsThemWhenItTakesTheWordAndWhenItGivesItBack) {
  HeapSecondThreadSetForTest(0);
  ObjAloneResetForTest();
  static BinaryClassDesc native = {"Native", 0, reinterpret_cast<uint64_t>(&PlantInDestroy), {}, nullptr};
  g_DestroyRuns = 0;
  {
    Executive e({{{"Native", 48, {kTypeInt}}}});
    e.Class(0, 1)->binaryDesc = &native;
    (void)e.New(0, 1);
    PlantEntry();
    e.DestroyNow();
    ASSERT_EQ(g_DestroyRuns, 1u) << "the destructor ran inside the destruction";
    EXPECT_FALSE(g_EntryInDestroy) << "an entry noted before the destruction reached its destructors";
    EXPECT_FALSE(AnyEntry()) << "an entry a destructor noted outlived the destruction";
  }
  ObjAloneResetForTest();
}

// An executive with no object table gives the word back untouched, and
// its destruction still forgets the entries of its arrays.
TEST(OneThreadEntries, AnExecutiveWithoutObjectsForgetsThemAtItsDestruction) {
  HeapSecondThreadSetForTest(0);
  ObjAloneResetForTest();
  TScriptExec* exec = exec_test::NewQuietExec();
  SetCurExec(exec);
  ASSERT_EQ(exec->ObjTable, nullptr);
  Variant a{};
  array_test::Put(&a, {0}, 1);
  array_test::Put(&a, {0}, 2);  // the store into a cell in use notes the entry
  ASSERT_TRUE(EntryNames(a.value, reinterpret_cast<uint64_t>(array_test::HeaderOf(&a))));
  exec->Destroy();
  EXPECT_FALSE(AnyEntry()) << "an entry of a destroyed executive's array outlived it";
  SetCurExec(nullptr);
  ObjAloneResetForTest();
}

}  // namespace

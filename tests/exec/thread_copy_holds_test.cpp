// A thread's copy of a module's globals and the arrays and objects its
// words name: the copy holds each one as an assignment would, so that
// neither side's later release or assignment reaches the other, and the
// copy gives back what it holds when its thread ends.
#include <gtest/gtest.h>

#include "exec/detail/exec_internal.h"
#include "exec/detail/values_internal.h"
#include "tests/exec/image_builder.h"
#include "tests/exec/object_test_util.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;
using object_test::ClassPlan;
using object_test::Executive;

namespace {

constexpr uint64_t kGlobals = 128;

// Stores the int value at cell `at` of the array variable v.
void StoreInt(Variant* v, uint64_t at, int64_t value) {
  const IndexDescriptor index = {0, 0, reinterpret_cast<uint64_t>(&at), 0};
  ExecEqVariantWith(nullptr, ArraySet(1, v, 0, 0, &index), &value, kTypeInt, 0);
}

// The references array number num has (0 once it is gone).
uint64_t ArrayCount(TScriptExec* exec, uint64_t num) {
  const VarrayHeader* h = exec::VarrayHeaderOf(exec, num);
  return h != nullptr ? h->RefNum & kVarrayCountMask : 0;
}

// The module of the executive gets an image and master globals.
uint64_t* GiveGlobals(Executive& e) {
  ImageBuilder b;
  b.Code(Bytes().Raw({0xC3}));
  b.Set(kImageGlobDataSizeAt, kGlobals);
  ModuleRecord& m = e.exec()->ModuleTable[0];
  m.image = b.Build();
  m.globals = reinterpret_cast<uint64_t>(AllocSFill(kGlobals, 0));
  return reinterpret_cast<uint64_t*>(m.globals);
}

// Words 0..2: a variant holding an array; 3..5: a variant holding an
// object; 6: an object variable; 7..8 and 9..10 look like an array's
// variant but name no live array (a number past the table, one given
// back); 11: the address of a body's second word. The copy counts each
// array and object once, the look-alikes not at all. The master's release
// leaves the copy reading what it copied; the copy's assignment gives
// back only its own count; the thread's end gives back the counts of what
// the copy names then. (Before, the copy named the master's array and
// objects without a count: the master's release freed what the copy still
// read, and the copy's assignment released the master's.)
TEST(ThreadCopy, TheCopyHoldsTheArraysAndObjectsItsWordsName) {
  Executive e({{ClassPlan("Cell", 48, {kTypeInt})}});
  TScriptExec* exec = e.exec();
  uint64_t* master = GiveGlobals(e);
  auto* array = reinterpret_cast<Variant*>(master);
  NewVarray(array);
  StoreInt(array, 0, 41);
  const uint64_t num = array->value;
  const uint64_t cell = e.New(0, 1);
  auto* object = reinterpret_cast<Variant*>(master + 3);
  *object = {kTypeObject, cell, 0};
  const uint64_t plain = e.New(0, 1);
  master[6] = plain;
  Variant gone{};
  NewVarray(&gone);
  const uint64_t gone_num = gone.value;
  ClearVariant(&gone);
  master[7] = kTypeArray;
  master[8] = 999;
  master[9] = kTypeArray;
  master[10] = gone_num;
  master[11] = cell + 8;
  ObjEntry* const cell_entry = e.Entry(cell);
  ObjEntry* const plain_entry = e.Entry(plain);
  ASSERT_EQ(ArrayCount(exec, num), 1u);
  ASSERT_EQ(e.Count(cell), 1u);
  ASSERT_EQ(e.Count(plain), 1u);

  auto* copy = reinterpret_cast<uint64_t*>(exec->GetThreadModuleData(81, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ArrayCount(exec, num), 2u);
  EXPECT_EQ(e.Count(cell), 2u);
  EXPECT_EQ(e.Count(plain), 2u);
  EXPECT_EQ(std::memcmp(copy + 7, master + 7, 5 * 8), 0);

  // The master lets go of all three: the copy's counts keep them.
  ClearVariant(array);
  ClearVariant(object);
  Variant held = {kTypeObject, plain, 0};
  ClearVariant(&held);
  master[6] = 0;
  EXPECT_EQ(ArrayCount(exec, num), 1u);
  EXPECT_EQ(e.Count(cell), 1u);
  EXPECT_EQ(e.Count(plain), 1u);
  auto* copied = reinterpret_cast<Variant*>(copy);
  ASSERT_EQ(copied->value, num);

  // The copy's array variant takes another array: its own count of the
  // first goes with it, and the new one is counted by the assignment.
  Variant other{};
  NewVarray(&other);
  StoreInt(&other, 0, 7);
  ExecEqVariantWith(nullptr, copied, &other, kTypeVariant, 0);
  EXPECT_EQ(ArrayCount(exec, num), 0u);
  EXPECT_EQ(ArrayCount(exec, other.value), 2u);

  exec->DropThreadModuleData(81);
  EXPECT_EQ(ArrayCount(exec, other.value), 1u);
  EXPECT_NE(cell_entry->Body, cell) << "the copy's count was the object's last";
  EXPECT_NE(plain_entry->Body, plain);
  ClearVariant(&other);
}

}  // namespace

// A copy of a module's globals made for code of another thread, and the
// arrays, objects and texts its words name: the copy holds each one as an
// assignment would, so that neither side's later release or assignment
// reaches the other, and gives back what it holds when it goes. Two roads
// make such copies: a thread's own copy of the module (given back at the
// thread's end) and a module data block filled by copy (a protected call's,
// given back as the call ends).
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

// A road a copy of the module's globals is taken by and given back by.
struct Road {
  const char* name;
  uint64_t* (*take)(TScriptExec* exec);
  void (*give)(TScriptExec* exec, uint64_t* copy);
};
const Road kRoads[] = {
    {"the thread's copy", [](TScriptExec* exec) { return reinterpret_cast<uint64_t*>(exec->GetThreadModuleData(81, 0)); },
     [](TScriptExec* exec, uint64_t*) { exec->DropThreadModuleData(81); }},
    {"a data block filled by copy",
     [](TScriptExec* exec) {
       ModuleDataBlock* block = exec->AllocModuleDataBlock(1, 0, 1);
       return block != nullptr ? reinterpret_cast<uint64_t*>(block->Data()) : nullptr;
     },
     [](TScriptExec* exec, uint64_t* copy) {
       exec->FreeModuleDataBlock(reinterpret_cast<ModuleDataBlock*>(copy) - 1, 1);
     }},
};

// A module data block made from the image, as a protected call (a thread's
// body, a callback) takes and gives back with the semaphore's lock flag.
const Road kImageBlock = {
    "a data block made from the image",
    [](TScriptExec* exec) {
      ModuleDataBlock* block = exec->AllocModuleDataBlock(0, 0, 1);
      return block != nullptr ? reinterpret_cast<uint64_t*>(block->Data()) : nullptr;
    },
    [](TScriptExec* exec, uint64_t* copy) {
      exec->FreeModuleDataBlock(reinterpret_cast<ModuleDataBlock*>(copy) - 1, 1);
    }};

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
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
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

    auto* copy = road.take(exec);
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

    road.give(exec, copy);
    EXPECT_EQ(ArrayCount(exec, other.value), 1u);
    EXPECT_NE(cell_entry->Body, cell) << "the copy's count was the object's last";
    EXPECT_NE(plain_entry->Body, plain);
    ClearVariant(&other);
  }
}

// Words 0 and 1: integers empty when the copy is taken (or the block made),
// to which the code on the copy gives an array's type code and the number
// of an array the main thread holds. The globals carry no types at run time, so
// the pair cannot be told from a variant holding that array: the copy's end
// gives back no count for it. (A round that gave back what the code gave
// an empty word freed the master's array here, and its number went to the
// next array made.)
TEST(ThreadCopy, WordsEmptyWhenCopiedGiveBackNoCountTheCopyNeverTook) {
  for (const Road& road : {kRoads[0], kRoads[1], kImageBlock}) {
    SCOPED_TRACE(road.name);
    Executive e({{ClassPlan("Cell", 48, {kTypeInt})}});
    TScriptExec* exec = e.exec();
    (void)GiveGlobals(e);
    Variant array{};
    NewVarray(&array);
    StoreInt(&array, 0, 41);
    auto* copy = road.take(exec);
    ASSERT_NE(copy, nullptr);
    copy[0] = kTypeArray;
    copy[1] = array.value;
    road.give(exec, copy);
    EXPECT_EQ(ArrayCount(exec, array.value), 1u);
    ClearVariant(&array);
  }
}

// A data block filled by copy owns a chunk of its own for each text the
// master's words held, and gives it back as the block goes to the free
// list, a text no descriptor of the image names among them. (Before, the
// block kept such a chunk when it went to the free list, and the next
// fill of the block overwrote its word.)
// The module's master globals hold the number 4 in word 0 and, in word
// 1, the text "kept", which they own.
uint64_t* GlobalsWithText(Executive& e) {
  uint64_t* master = GiveGlobals(e);
  char* text = AllocCh(&master[1], 16);
  if (text != nullptr) std::memcpy(text, "kept", 5);
  master[0] = 4;
  return master;
}

TEST(ThreadCopy, ADataBlockFilledByCopyGivesBackItsTexts) {
  Executive e({{ClassPlan("Cell", 48, {kTypeInt})}});
  TScriptExec* exec = e.exec();
  uint64_t* master = GlobalsWithText(e);
  ASSERT_NE(master[1], 0u);
  ModuleDataBlock* block = exec->AllocModuleDataBlock(1, 0, 1);
  ASSERT_NE(block, nullptr);
  auto* words = reinterpret_cast<uint64_t*>(block->Data());
  ASSERT_NE(words[1], 0u);
  ASSERT_NE(words[1], master[1]);
  EXPECT_STREQ(reinterpret_cast<const char*>(words[1]), "kept");
  exec->FreeModuleDataBlock(block, 1);
  EXPECT_EQ(words[1], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(master[1]), "kept");
  (void)FreeCh(&master[1]);
}

// A block taken again from the free list keeps its larger capacity; its
// give-back walks only the words its present fill used, not the cells a
// larger module's fill left behind.
uint64_t g_walked = 0;

TEST(ThreadCopy, AReusedDataBlockGivesBackOnlyTheWordsItsFillUsed) {
  constexpr uint64_t kLarge = 64 * 1024;
  Executive e({{ClassPlan("Cell", 48, {kTypeInt})}});
  TScriptExec* exec = e.exec();
  ModuleRecord& m = exec->ModuleTable[0];
  ImageBuilder large;
  large.Code(Bytes().Raw({0xC3}));
  large.Set(kImageGlobDataSizeAt, kLarge);
  m.image = large.Build();
  m.globals = reinterpret_cast<uint64_t>(AllocSFill(kLarge, 0));
  ModuleDataBlock* first = exec->AllocModuleDataBlock(1, 0, 1);
  ASSERT_NE(first, nullptr);
  exec->FreeModuleDataBlock(first, 1);
  FreeS(reinterpret_cast<void*>(m.globals));

  uint64_t* master = GlobalsWithText(e);
  ASSERT_NE(master[1], 0u);
  ModuleDataBlock* block = exec->AllocModuleDataBlock(1, 0, 1);
  ASSERT_EQ(block, first) << "the free block is taken again";
  EXPECT_EQ(block->capacity, kLarge);
  auto* words = reinterpret_cast<uint64_t*>(block->Data());
  ASSERT_NE(words[1], master[1]);
  g_walked = 0;
  exec::GiveBackHookForTest([](uint64_t n) { g_walked += n; });
  exec->FreeModuleDataBlock(block, 1);
  exec::GiveBackHookForTest(nullptr);
  EXPECT_EQ(g_walked, kGlobals / 8);
  EXPECT_EQ(words[1], 0u) << "the copy's text went back";
  EXPECT_STREQ(reinterpret_cast<const char*>(master[1]), "kept");
  (void)FreeCh(&master[1]);
}

}  // namespace

// Object creation and copies: class resolution by number, pair and name
// across modules, the refusals, the bodies and headers, the members made
// by their attributes, and CloneObject and copy_parent.
#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/object_test_util.h"
#include "tests/exec/value_test_util.h"

using namespace zav;
using object_test::ClassPlan;
using object_test::Executive;
using object_test::MemberPlan;

namespace {

uint64_t* Words(uint64_t body) { return reinterpret_cast<uint64_t*>(body); }

// Stores the int value at cell `at` of the array variable v.
void StoreInt(Variant* v, uint64_t at, int64_t value) {
  const IndexDescriptor index = {0, 0, reinterpret_cast<uint64_t>(&at), 0};
  ExecEqVariantWith(nullptr, ArraySet(1, v, 0, 0, &index), &value, kTypeInt, 0);
}

// Creation by name: a value whose second word is the text.
uint64_t NewByName(const char* name, uint64_t kind = 0) {
  const uint64_t value[2] = {0, reinterpret_cast<uint64_t>(name)};
  uint64_t out = 0;
  NewObject(&out, reinterpret_cast<uint64_t>(value), kind, 1);
  return out;
}

// The module of a body's class.
uint64_t ModuleOf(const Executive& e, uint64_t body) {
  return reinterpret_cast<const ModuleClassRecord*>(e.Entry(body)->Class)->module;
}

TEST(NewObject, ANameIsLookedUpInTheCurrentModuleFirst) {
  Executive e({{{"Here", 48}}, {{"Here", 48}, {"Other", 48}}, {{"Other", 48}},
               {{"Other", 48}}, {{"Once", 48}}});
  ExecThreadGlobals()->CurModuleFI = 1;
  std::string err;
  const std::string out = exec_test::Capture(1, [&] {
    err = exec_test::Capture(2, [&] {
      EXPECT_EQ(ModuleOf(e, NewByName("Here")), 1u);
      EXPECT_EQ(ModuleOf(e, NewByName("Once")), 4u);
    });
  });
  EXPECT_EQ(err, "") << "one other module: no message";
  ExecThreadGlobals()->CurModuleFI = 0;
  err = exec_test::Capture(2, [&] { EXPECT_EQ(ModuleOf(e, NewByName("Other")), 1u); });
  EXPECT_EQ(err,
            "[class-by-name] 'Other' is defined in 3 other modules: using the one of file 1 (main "
            "script first, then load order)\n");
  EXPECT_EQ(out, "");
}

// A class a script names that no module has halts the script after its
// report (names compare case-sensitively).
TEST(NewObjectDeathTest, AnUnknownClassNamedByTheScriptHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Executive e({{{"Known", 48}}});
        std::string text = exec_test::Capture(1, [&] { (void)NewByName("known"); });
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(NewObject, UnknownClassesAreReportedAndLeaveNothing) {
  Executive e({{{"Known", 48}}});
  const int64_t halted = HaltErrorCount;
  uint64_t out = 77;
  // The number and pair forms are checked against the tables.
  std::string text = exec_test::Capture(1, [&] { NewObject(&out, 2, 1, 1); });
  EXPECT_EQ(text, "Error: Class 2 not found, Halted\n");
  Variant pair = {};
  NewVarray(&pair);
  StoreInt(&pair, 0, 5);
  StoreInt(&pair, 1, 1);
  text = exec_test::Capture(1, [&] { NewObject(&out, reinterpret_cast<uint64_t>(&pair), 3, 2); });
  EXPECT_EQ(text, "Error: Class 5:1 not found, Halted\n");
  // Three ints are no pair; a float is no class designation.
  StoreInt(&pair, 2, 1);
  text = exec_test::Capture(1, [&] { NewObject(&out, reinterpret_cast<uint64_t>(&pair), 3, 2); });
  EXPECT_EQ(text, "Error: Class  not found, Halted\n");
  Variant real = {kTypeFloat, 0, 0};
  out = 0;
  text = exec_test::Capture(1, [&] { NewObject(&out, reinterpret_cast<uint64_t>(&real), 3, 2); });
  EXPECT_EQ(text, "Error: Value is incorrect type, Halted\n");
  EXPECT_EQ(HaltErrorCount - halted, 4);
  ClearVariant(&pair);
  // The failed requests gave their entries back: no live object exists.
  for (uint64_t i = kFirstCountedObject; i < e.exec()->ObjCount; ++i)
    EXPECT_EQ(e.exec()->ObjTable[i].Body, 0u);
}

TEST(NewObject, ThePairAndIntVariantsNameClasses) {
  Executive e({{{"A", 48}}, {{"B", 48}, {"C", 48}}});
  Variant pair = {};
  NewVarray(&pair);
  StoreInt(&pair, 0, 1);
  StoreInt(&pair, 1, 2);
  uint64_t out = 0;
  NewObject(&out, reinterpret_cast<uint64_t>(&pair), 3, 2);
  EXPECT_EQ(reinterpret_cast<uint64_t>(e.Class(1, 2)), e.Entry(out)->Class);
  Variant number = {kTypeInt, 1, 0};
  uint64_t second = 0;
  NewObject(&second, reinterpret_cast<uint64_t>(&number), 3, 2);
  EXPECT_EQ(reinterpret_cast<uint64_t>(e.Class(0, 1)), e.Entry(second)->Class);
  // Creating into a variable that holds an object releases that object.
  ObjEntry* first = e.Entry(out);
  NewObject(&out, reinterpret_cast<uint64_t>(&number), 3, 2);
  EXPECT_EQ(first->Body, 0u);
  ClearVariant(&pair);
}

TEST(NewObject, HeadersOfTheObjectAndItsParentParts) {
  ClassPlan small("Small", 16);
  ClassPlan derived("Derived", 96);
  derived.bases = {1, 48, 0};
  Executive e({{small, derived}});
  const uint64_t s = e.New(0, 1);
  EXPECT_EQ(Words(s)[0], 10001u);
  const uint64_t d = e.New(0, 2);
  const uint64_t* w = Words(d);
  EXPECT_EQ(w[0], 10002u);
  EXPECT_EQ(w[3], reinterpret_cast<uint64_t>(e.exec()->ModuleTable[0].funcTable));
  const auto* info = reinterpret_cast<const uint64_t*>(w[4]);
  EXPECT_EQ(info[0], d);
  EXPECT_EQ(info[2], e.Class(0, 2)->parentTable);
  EXPECT_EQ(w[6], 10002u) << "the parent part starts with the number";
  EXPECT_EQ(w[7], 8u) << "its method table: the triple's third word + 8";
  const auto* part_info = reinterpret_cast<const uint64_t*>(w[10]);
  EXPECT_EQ(part_info[0], d) << "a part's block names the whole body";
  EXPECT_EQ(w[11], 0u) << "members start empty";
}

// The class-information blocks of the object and of its parent parts lie
// in the body's own heap block, so they go back with it.
TEST(NewObject, TheClassBlocksLieInTheBodysOwnBlock) {
  ClassPlan small("Small", 16);
  ClassPlan derived("Derived", 96);
  derived.bases = {1, 48, 0};
  Executive e({{small, derived}});
  const uint64_t d = e.New(0, 2);
  const auto* head = reinterpret_cast<const SHeader*>(d - sizeof(SHeader));
  const uint64_t end = d - sizeof(SHeader) + head->total - 8;  // the guard's start
  for (const uint64_t info : {Words(d)[4], Words(d)[10]}) {
    EXPECT_GE(info, d + 96) << "past the members";
    EXPECT_LE(info + 32, end) << "inside the body's block";
    EXPECT_EQ(Words(info)[0], d);
  }
  EXPECT_NE(Words(d)[4], Words(d)[10]);
  uint64_t ref = d;
  ReleaseVarObj(&ref);
  EXPECT_EQ(Words(d)[4], 0u) << "the released body names no block";
}

// A class number of the current module: its own record, the record it
// names as its definition (an import of another module's class), or none.
// Whatever the slot held is released first in every case.
TEST(NewObject, AClassNumberMakesAnObjectOfItsDefinition) {
  const struct {
    const char* name;
    uint64_t number;
    uint64_t module;  // of the new object's class
    bool made;
  } cases[] = {
      {"its own definition", 1, 0, true},
      {"an import", 2, 1, true},
      {"no such class", 9, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Executive e({{{"Here", 48}, {"There", 48}}, {{"There", 64}}});
    e.Class(0, 2)->defModule = 1;
    e.Class(0, 2)->defClassNo = 1;
    const uint64_t before = e.New(0, 1);
    uint64_t out = before;  // the creation's only reference
    std::string err;
    exec_test::Capture(1, [&] { err = exec_test::Capture(2, [&] { NewObject(&out, c.number, 1, 1); }); });
    EXPECT_EQ(e.Entry(before)->Body, 0u) << "the old object is released first";
    if (!c.made) {
      EXPECT_EQ(out, 0u);
      continue;
    }
    ASSERT_NE(out, before);
    EXPECT_EQ(ModuleOf(e, out), c.module);
    EXPECT_EQ(e.Entry(out)->Body, out);
    EXPECT_EQ(e.Count(out), 1u);
    EXPECT_EQ(Words(out)[4], out + (c.module == 1 ? 64 : 48)) << "the class block lies past the body";
  }
}

TEST(NewObject, BodyOnlyKindsMakeNoEntry) {
  Executive e({{{"Tiny", 16}}});
  e.New(0, 1);
  const uint64_t count = e.exec()->ObjCount;
  uint64_t out = 0;
  NewObject(&out, 1, 4, 1);
  ASSERT_NE(out, 0u);
  EXPECT_EQ(e.exec()->ObjCount, count);
  EXPECT_EQ(Words(out)[0], 0u) << "no method table";
  FreeS(reinterpret_cast<void*>(out));
}

// A class whose first creation finds no member to create is not searched
// again; one created inside a pass learns nothing.
TEST(NewObject, AClassWithoutMembersToCreateIsLearntOnce) {
  ClassPlan plain("Plain", 56, {kTypeObject, kTypeObject});
  plain.members = {{"left", 40, "Plain", 0}, {"right", 48, "Plain", 0}};
  Executive e({{plain}});
  ExecThreadGlobals()->AttrPassFlag = 1;
  (void)e.New(0, 1);
  ExecThreadGlobals()->AttrPassFlag = 0;
  EXPECT_EQ(e.Class(0, 1)->namedMembers, 0u);
  for (int i = 0; i < 2; ++i) {
    const uint64_t b = e.New(0, 1);
    EXPECT_EQ(e.Class(0, 1)->namedMembers, kClassNamedMembersNone);
    EXPECT_EQ(Words(b)[5], 0u);
    EXPECT_EQ(Words(b)[6], 0u);
  }
}

TEST(NewObject, MembersAreCreatedByTheirAttributesOnce) {
  ClassPlan owner("Owner", 64, {kTypeObject, kTypeObject, kTypeObject});
  owner.members = {{"made", 40, "Part", 1}, {"held", 48, "Part", 1}, {"plain", 56, "Part", 0}};
  ClassPlan part("Part", 48, {kTypeObject});
  part.members = {{"inner", 40, "Part", 1}};
  Executive e({{owner, part}});
  ExecThreadGlobals()->AttrPassFlag = 1;  // as inside a pass: this one gets nothing
  const uint64_t held = e.New(0, 2);
  EXPECT_EQ(Words(held)[5], 0u);
  ExecThreadGlobals()->AttrPassFlag = 0;
  uint64_t body = 0;
  const uint64_t value[2] = {0, reinterpret_cast<uint64_t>("Owner")};
  NewObject(&body, reinterpret_cast<uint64_t>(value), 8, 1);
  const uint64_t made = Words(body)[5];
  ASSERT_NE(made, 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(e.Class(0, 2)), e.Entry(made)->Class);
  EXPECT_EQ(Words(made)[5], 0u) << "a member made by the pass gets no members of its own";
  EXPECT_EQ(Words(body)[7], 0u) << "no auto-create flag, no member";
  EXPECT_EQ(e.Class(0, 1)->namedMembers, kClassNamedMembersSome);
  // A slot that already holds an object keeps it; one holding -1 gets one.
  Words(body)[6] = held;
  NewMemberObject(body, 48, "Part", 0);
  EXPECT_EQ(Words(body)[6], held);
  Words(body)[7] = ~uint64_t{0};
  ExecThreadGlobals()->CurModuleFI = 0;
  NewMemberObject(body, 56, "Part", 0);
  EXPECT_NE(Words(body)[7], ~uint64_t{0});
  EXPECT_EQ(ExecThreadGlobals()->CurModuleFI, 0u);
  Words(body)[6] = 0;
}

TEST(NewObject, ABinaryClassInsideATryBlockResumesInItsCatchPart) {
  Executive e({{{"A", 48}}});
  ExecTableBlock* g = ExecThreadGlobals();
  static TryRecord record;
  g->LastCrashSignal = 0;
  static volatile int caught = 0;
  const std::string out = exec_test::Capture(1, [&] {
    if (platform_sigsetjmp(&record.Jump, 1) == 0) {
      g->CurTryRecord = reinterpret_cast<uint64_t>(&record);
      uint64_t slot = 0;
      NewObject(&slot, 0, 2, 1);
    } else {
      caught = 1;
    }
  });
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(out,
            "Error: new of a binary class is not supported: derive a script class (class T : "
            "public V_X{}) and new T (caught)\n");
  EXPECT_EQ(g->LastCrashSignal, 11);
  EXPECT_EQ(g->CurTryRecord, 0u);
}

TEST(NewObjectDeathTest, ABinaryClassOutsideATryBlockEndsTheProcess) {
  EXPECT_EXIT(
      {
        Executive e({{{"A", 48}}});
        ExecThreadGlobals()->CurTryRecord = 0;
        uint64_t slot = 0;
        NewObject(&slot, 0, 2, 1);
      },
      ::testing::ExitedWithCode(2), "");
}

// An int, a string, a variant and an object member.
std::vector<std::vector<ClassPlan>> Copyable() {
  ClassPlan full("Full", 40 + 8 + 16 + 24 + 8, {kTypeInt, kTypeString, kTypeVariant, kTypeObject});
  ClassPlan parent("Parent", 40 + 16, {kTypeInt, kTypeInt});
  ClassPlan child("Child", 40 + 32, {kTypeInt, kTypeInt, kTypeInt, kTypeInt});
  return {{full, parent, child, {"Leaf", 48}}};
}

TEST(CloneObject, TheCloneHasItsOwnNumberHeaderAndBuffers) {
  Executive e(Copyable());
  const uint64_t src = e.New(0, 1);
  const uint64_t leaf = e.New(0, 4);
  uint64_t* w = Words(src);
  w[5] = 42;
  value_test::SetText(reinterpret_cast<StringSlot*>(w + 6), "text");
  value_test::SetTextVariant(reinterpret_cast<Variant*>(w + 8), "variant");
  ExecEqObjFast(&w[11], &leaf, 0);
  Variant from = {kTypeObject, src, 0};
  Variant to = {};
  CloneObjectWith(&to, &from, nullptr);
  ASSERT_EQ(to.type, kTypeObject);
  const uint64_t* c = Words(to.value);
  EXPECT_EQ(c[0], 10003u);
  EXPECT_EQ(c[5], 42u);
  const auto* s = reinterpret_cast<const StringSlot*>(c + 6);
  EXPECT_EQ(value_test::TextOf(*s), "text");
  EXPECT_NE(s->buffer, w[7]) << "the string has a buffer of its own";
  EXPECT_EQ(VariantTypeCode(reinterpret_cast<const Variant*>(c + 8)), kTypeString);
  EXPECT_EQ(c[11], leaf);
  EXPECT_EQ(e.Count(leaf), 3u) << "the object member is counted once more";
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(c[4])[0], to.value) << "its own class block";
  EXPECT_NE(c[4], w[4]);
  // Releasing the clone leaves the source whole.
  ReleaseVarObj(&to.value);
  EXPECT_EQ(value_test::TextOf(*reinterpret_cast<StringSlot*>(w + 6)), "text");
  EXPECT_EQ(e.Count(leaf), 2u);
}

// The service as generated code calls it: the source's address pushed,
// then the destination's, r12 the calling table (none here). The red zone
// below the stack pointer is stepped over first.
__attribute__((noinline)) void CallCloneService(Variant* dst, const Variant* src) {
  asm volatile(
      "sub $128, %%rsp\n\t"
      "xor %%r12d, %%r12d\n\t"
      "push %1\n\t"
      "push %0\n\t"
      "call CloneObject\n\t"
      "add $144, %%rsp\n\t"
      :
      : "r"(dst), "r"(src)
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "memory", "cc", "xmm0", "xmm1",
        "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",
        "xmm14", "xmm15");
}

TEST(CloneObject, TheServiceTakesItsTwoArgumentsFromTheStack) {
  Executive e(Copyable());
  const uint64_t src = e.New(0, 4);
  Variant from = {kTypeObject, src, 0};
  Variant to = {};
  CallCloneService(&to, &from);
  ASSERT_EQ(to.type, kTypeObject);
  EXPECT_NE(to.value, src);
  EXPECT_EQ(from.value, src) << "the source is left as it was";
  ReleaseVarObj(&to.value);
}

// The int at cell `at` of the array variable v, 0 for no int there.
int64_t IntAt(Variant* v, uint64_t at) {
  const IndexDescriptor index = {0, 0, reinterpret_cast<uint64_t>(&at), 0};
  const Variant* cell = ArrayGet(1, v, 0, 0, &index);
  return VariantTypeCode(cell) == kTypeInt ? static_cast<int64_t>(cell->value) : 0;
}

// A member array the object holds (its type word marked as its own) is
// copied cell by cell, a further dimension too; an array that a variant
// member was given stays shared, as the variant assignment shares it.
TEST(CloneObject, TheObjectsOwnArraysAreCopiedAndGivenArraysShared) {
  const uint64_t own = kTypeVariant | kMemberOwnArray;
  Executive e({{ClassPlan("Arrays", 40 + 24 + 24 + 24, {own, kTypeVariant, own})}});
  const uint64_t src = e.New(0, 1);
  auto* arr = reinterpret_cast<Variant*>(Words(src) + 5);
  auto* given = reinterpret_cast<Variant*>(Words(src) + 8);
  auto* rows = reinterpret_cast<Variant*>(Words(src) + 11);
  StoreInt(arr, 0, 1);
  StoreInt(arr, 2, 3);
  StoreInt(given, 0, 7);
  uint64_t row = 1;
  uint64_t col = 0;
  const IndexDescriptor two[2] = {{0, 0, reinterpret_cast<uint64_t>(&row), 0},
                                  {0, 0, reinterpret_cast<uint64_t>(&col), 0}};
  const int64_t nine = 9;
  ExecEqVariantWith(nullptr, ArraySet(2, rows, 0, 0, two), &nine, kTypeInt, 0);
  Variant from = {kTypeObject, src, 0};
  Variant to = {};
  CloneObjectWith(&to, &from, nullptr);
  ASSERT_EQ(to.type, kTypeObject);
  auto* carr = reinterpret_cast<Variant*>(Words(to.value) + 5);
  auto* cgiven = reinterpret_cast<Variant*>(Words(to.value) + 8);
  auto* crows = reinterpret_cast<Variant*>(Words(to.value) + 11);
  EXPECT_NE(carr->value, arr->value) << "an array of its own";
  EXPECT_EQ(IntAt(carr, 0), 1);
  EXPECT_EQ(IntAt(carr, 1), 0);
  EXPECT_EQ(IntAt(carr, 2), 3);
  EXPECT_EQ(cgiven->value, given->value) << "the given array is shared";
  ASSERT_NE(crows->value, rows->value);
  ExecEqVariantWith(nullptr, ArraySet(2, crows, 0, 0, two), &nine, kTypeInt, 0);
  StoreInt(carr, 0, 100);
  EXPECT_EQ(IntAt(arr, 0), 1) << "the source's cell is left as it was";
  const Variant* inner = ArrayGet(1, rows, 0, 0, two);
  const Variant* cinner = ArrayGet(1, crows, 0, 0, two);
  EXPECT_NE(inner->value, cinner->value) << "the second dimension is copied too";
  ReleaseVarObj(&to.value);
  EXPECT_EQ(IntAt(arr, 2), 3);
  EXPECT_EQ(IntAt(given, 0), 7);
}

TEST(CloneObject, CopyParentCopiesTheParentsMembersOnly) {
  Executive e(Copyable());
  const uint64_t parent = e.New(0, 2);
  const uint64_t child = e.New(0, 3);
  Words(parent)[5] = 1;
  Words(parent)[6] = 2;
  for (int i = 5; i < 9; ++i) Words(child)[i] = 10 + i;
  Variant p = {kTypeObject, parent, 0};
  Variant c = {kTypeObject, child, 0};
  Variant number = {kTypeInt, 1, 0};
  uint64_t args[2] = {reinterpret_cast<uint64_t>(&c), reinterpret_cast<uint64_t>(&number)};
  const std::string out = exec_test::Capture(1, [&] {
    EXPECT_EQ(CopyParentWith(args, nullptr), 0u);
  });
  EXPECT_EQ(out, "Error: It's not an object, Halted\n");
  EXPECT_EQ(Words(child)[5], 15u);
  args[1] = reinterpret_cast<uint64_t>(&p);
  EXPECT_EQ(CopyParentWith(args, nullptr), 1u);
  EXPECT_EQ(platform_current_tc()->Result, 1u);
  EXPECT_EQ(Words(child)[5], 1u);
  EXPECT_EQ(Words(child)[6], 2u);
  EXPECT_EQ(Words(child)[7], 17u);
  EXPECT_EQ(Words(child)[8], 18u);
}

}  // namespace

// The return sequence on both targets and forms, and the clean-up of a
// function's strings, variants and objects: which variables its lists
// take, in which order, and the code that hands the lists over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/functions/functions.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

uint64_t Sequence(FunctionFixture& s, FuncRecord* fn) {
  s.c()->currentFunction = fn;
  return CompileReturnSequence(s.c());
}

// The words ARM64 code stores into its clean-up list: a movz/movk pair
// (and two movk for a wide word) before each str x16, [sp, #8i].
std::vector<uint64_t> ArmListWords(const std::vector<uint32_t>& w) {
  std::vector<uint64_t> out;
  uint64_t v = 0;
  for (uint32_t x : w) {
    if ((x & 0xFF80001F) == 0xD2800010) v = (x >> 5) & 0xFFFF;                       // movz x16
    if ((x & 0xFF80001F) == 0xF2800010) v |= uint64_t{(x >> 5) & 0xFFFF} << (16 * ((x >> 21) & 3));  // movk
    if ((x & 0xFFC003FF) == 0xF90003F0) {                                             // str x16, [sp, #8i]
      const uint64_t i = (x >> 10) & 0xFFF;
      if (out.size() <= i) out.resize(i + 1);
      out[i] = v;
    }
  }
  return out;
}

// The offsets the clean-up of the type lists, as ARM64 code stores them:
// the count, then the last variable taken first.
std::vector<uint64_t> ListOf(FunctionFixture& s, FuncRecord* fn, int64_t type) {
  const uint64_t at = s.Size();
  s.c()->currentFunction = fn;
  (void)EmitLocalsCleanup(s.c(), type);
  if (s.Size() == at) return {};
  return ArmListWords(s.CodeWords(at));
}

TEST(ReturnSequence, TheDefaultFormWithNothingToRelease) {
  {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func();
    Sequence(s, fn);
    EXPECT_EQ(s.CodeHex(), "48 81 C4 08 00 00 00 C3");
    s.c()->MeasurePass = 1;
    const uint64_t at = s.c()->CodePos;
    EXPECT_EQ(Sequence(s, fn), at) << "measuring: nothing at all";
    EXPECT_EQ(s.Size(), 8u);
    s.c()->MeasurePass = 0;
  }
  FunctionFixture s(Target::Arm64);
  Sequence(s, s.Func());
  EXPECT_EQ(s.CodeWords(), (std::vector<uint32_t>{0xF84107FE, 0xD65F03C0}));
}

// One disarm per enclosing try block, before the clean-up; each announced
// at its call.
TEST(ReturnSequence, ReturnsInsideTryBlocksDisarmFirst) {
  {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func();
    s.Local(fn, "s", TypeCode::String)->offset = 0x30;
    s.c()->TryDepth = 2;
    Sequence(s, fn);
    const std::string disarm = "49 8B 84 24 08 07 00 00 48 8B 80 70 03 00 00 FF D0";
    EXPECT_EQ(s.CodeHex(0, 34), disarm + " " + disarm);
    EXPECT_EQ(s.CodeHex(34, 10), "48 B8 30 00 00 00 00 00 00 00") << "then the clean-up";
    ASSERT_GE(s.c()->routineCount, 3);
    EXPECT_STREQ(s.c()->routines[0], "ZAV_TryDisarm(return-in-try)");
    EXPECT_EQ(s.c()->routineOffsets[0], 15u) << "the call";
    EXPECT_EQ(s.c()->routineOffsets[1], 32u);
    EXPECT_STREQ(s.c()->routines[2], "FreeStrings");
    REQUIRE_LLVM_MC();
    CheckX64Rows({{"49 8B 84 24 08 07 00 00", "mov rax, qword ptr [r12 + 1800]"},
                  {"48 8B 80 70 03 00 00", "mov rax, qword ptr [rax + 880]"},
                  {"FF D0", "call rax"}});
  }
  FunctionFixture s(Target::Arm64);
  s.c()->TryDepth = 1;
  Sequence(s, s.Func());
  EXPECT_EQ(s.CodeWords(), (std::vector<uint32_t>{0xF9438680, 0xF941B800, 0xD63F0000, 0xF84107FE, 0xD65F03C0}));
  CheckArmRows({{{0xF9438680, 0xF941B800, 0xD63F0000}, "ldr x0, [x20, #1800]; ldr x0, [x0, #880]; blr x0"}});
}

// Native exits load the result registers: x0, x1 of a two-word struct, d0
// or s0 by the return type, the members of a floating-point aggregate; then
// the frame (its size listed as a return site) and the saved registers.
TEST(ReturnSequence, NativeArm64ResultsAndFrame) {
  struct Case {
    int64_t type;
    std::vector<uint32_t> moves;
    const char* text;
  };
  const std::vector<Case> cases = {
      {TypeCode::Float, {0x9E670000}, "fmov d0, x0"},
      {TypeCode::CDouble, {0x9E670000}, "fmov d0, x0"},
      {TypeCode::CFloat, {0xBD401AA0}, "ldr s0, [x21, #24]"},
      {TypeCode::Int, {}, ""},
  };
  for (const Case& k : cases) {
    FunctionFixture s(Target::Arm64, true);
    FuncRecord* fn = s.Func("f", k.type);
    FuncStackSize(fn) = 70000;
    Sequence(s, fn);
    std::vector<uint32_t> expected = {0xF9400EA0};
    expected.insert(expected.end(), k.moves.begin(), k.moves.end());
    // 70000 rounded up to 16: 70000 = 0x11170.
    for (uint32_t w : {0xD2822E10u, 0xF2A00030u, 0x8B3063BFu, 0xF84107F4u, 0xF84107FDu, 0xF84107F3u,
                       0xF84107FEu, 0xD65F03C0u}) {
      expected.push_back(w);
    }
    EXPECT_EQ(s.CodeWords(), expected) << k.type;
    ASSERT_EQ(s.c()->ReturnFixupCount, 1u);
    EXPECT_EQ(s.c()->ReturnFixupSites[0], 4 * (1 + k.moves.size()));
    if (!k.moves.empty()) CheckArmRows({{k.moves, k.text}});
  }
  CheckArmRows({{{0xD2822E10, 0xF2A00030, 0x8B3063BF}, "movz x16, #4464; movk x16, #1, lsl #16; add sp, x29, x16"},
                {{0xF84107F4, 0xF84107FD, 0xF84107F3}, "ldr x20, [sp], #16; ldr x29, [sp], #16; ldr x19, [sp], #16"}});

  // A struct of four floats returned in v0 to v3, and a second result word.
  FunctionFixture s(Target::Arm64, true);
  FuncRecord* fn = s.Func("f", TypeCode::Pointer);
  ClassRecord* cls = s.Struct(16, 4);
  for (int i = 0; i < 4; ++i) {
    VarRecord* m = s.Var("m", TypeCode::CFloat, 0);
    m->offset = 4 * i;
    VarRecord** at = &cls->membersFirst;
    while (*at != nullptr) at = &(*at)->next;
    *at = m;
  }
  Cx().Lowering->FunctionState.RetHfaArea = 0x40;
  Cx().Lowering->FunctionState.RetHfaClass = cls;
  Cx().Lowering->FunctionState.RetX1Slot = 0x58;
  Sequence(s, fn);
  const std::vector<uint32_t> w = s.CodeWords();
  ASSERT_GE(w.size(), 6u);
  const std::vector<uint32_t> loads(w.begin(), w.begin() + 6);
  CheckArmRows({{loads,
                 "ldr x0, [x21, #24]; ldr x1, [x29, #88]; ldr s0, [x29, #64]; ldr s1, [x29, #68]; "
                 "ldr s2, [x29, #72]; ldr s3, [x29, #76]"}});
}

// Native x86-64 loads rax alone, whatever the return type.
TEST(ReturnSequence, NativeX64LoadsOnlyRax) {
  FunctionFixture s(Target::X64, true);
  FuncRecord* fn = s.Func("f", TypeCode::Float);
  FuncStackSize(fn) = 100;
  Sequence(s, fn);
  EXPECT_EQ(s.CodeHex(), "49 8B 45 18 48 8D A5 78 00 00 00 41 5C 5D 5B 48 81 C4 08 00 00 00 C3");
  ASSERT_EQ(s.c()->ReturnFixupCount, 1u);
  EXPECT_EQ(s.c()->ReturnFixupSites[0], 7u);
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"49 8B 45 18", "mov rax, qword ptr [r13 + 24]"}, {"48 8D A5 78 00 00 00", "lea rsp, [rbp + 120]"}});
}

// ---- Clean-up --------------------------------------------------------------------

// The list counts its variables and holds their offsets from the last one
// taken to the first: an object parameter at 0x58 taken before an object
// local at 0x20 gives 2, 0x20, 0x58. Objects go first, then strings, then
// variants.
TEST(Cleanup, ListsAndTheirOrderOnX64) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "o", TypeCode::Object)->offset = 0x58;
  s.Local(fn, "l", TypeCode::Object)->offset = 0x20;
  s.Local(fn, "v", TypeCode::Variant)->offset = 0x60;
  Sequence(s, fn);
  const std::vector<X64Row> objects = {
      {"48 B8 58 00 00 00 00 00 00 00", "movabs rax, 88"}, {"50", "push rax"},
      {"48 B8 20 00 00 00 00 00 00 00", "movabs rax, 32"}, {"50", "push rax"},
      {"48 B8 02 00 00 00 00 00 00 00", "movabs rax, 2"},  {"50", "push rax"},
      {"49 8B 8C 24 08 07 00 00", "mov rcx, qword ptr [r12 + 1800]"},
      {"48 8B 81 C8 00 00 00", "mov rax, qword ptr [rcx + 200]"},
      {"48 FF D0", "call rax"},
      {"48 81 C4 18 00 00 00", "add rsp, 24"},
  };
  std::string expected;
  for (const X64Row& r : objects) expected += (expected.empty() ? "" : " ") + r.hex;
  const std::string code = s.CodeHex();
  EXPECT_EQ(code.find(expected), 0u) << code;
  EXPECT_NE(code.find("48 8B 81 C0 00 00 00"), std::string::npos) << "then the variants";
  EXPECT_STREQ(s.c()->routines[0], "FreeVariants") << "objects are announced as FreeVariants";
  EXPECT_EQ(s.c()->routineOffsets[0], 3u * 11 + 8) << "the load of the routine";
  REQUIRE_LLVM_MC();
  CheckX64Rows(objects);
  CheckX64Rows({{"49 FF 94 24 F8 07 00 00", "call qword ptr [r12 + 2040]"}});
}

TEST(Cleanup, Arm64HandsTheListOverOnTheStack) {
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  s.Local(fn, "s", TypeCode::String)->offset = 0x30;
  s.c()->currentFunction = fn;
  (void)EmitLocalsCleanup(s.c(), TypeCode::String);
  const std::vector<uint32_t> expected = {
      0xD10043FF,              // sub sp, sp, #16
      0xD2800030, 0xF2A00010,  // movz x16, #1; movk x16, #0, lsl #16
      0xF90003F0,              // str x16, [sp]
      0xD2800610, 0xF2A00010,  // movz x16, #0x30; movk
      0xF90007F0,              // str x16, [sp, #8]
      0x910003E4, 0xAA1503E5,  // mov x4, sp; mov x5, x21
      0xF943FE90, 0xD63F0200,  // ldr x16, [x20, #0x7f8]; blr x16
      0x910043FF,              // add sp, sp, #16
  };
  EXPECT_EQ(s.CodeWords(), expected);
  CheckArmRows({{expected,
                 "sub sp, sp, #16; movz x16, #1; movk x16, #0, lsl #16; str x16, [sp]; movz x16, #48; "
                 "movk x16, #0, lsl #16; str x16, [sp, #8]; mov x4, sp; mov x5, x21; ldr x16, [x20, #2040]; "
                 "blr x16; add sp, sp, #16"},
                {{0xF9438690, 0xF9406210, 0xF9406610}, "ldr x16, [x20, #1800]; ldr x16, [x16, #192]; ldr x16, [x16, #200]"}});
}

// Which variables a list takes: parameters of the type with a value slot
// (none of a dynamic function), locals by their clean-up type (a string
// array with no pointer level is a variant), temporaries of no pointer
// class.
TEST(Cleanup, WhichVariablesAListTakes) {
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "a", TypeCode::String)->offset = 0x100;
  s.Param(fn, "b", TypeCode::String, Storage::ByRef)->offset = 0x108;
  s.Param(fn, "c", TypeCode::String, 18)->offset = 0x110;
  VarRecord* arr = s.Local(fn, "arr", TypeCode::String);
  arr->offset = 0x20;
  s.Dims(arr, {4});
  VarRecord* ptrs = s.Local(fn, "ptrs", TypeCode::String);
  ptrs->offset = 0x40;
  ptrs->level = 1;
  s.Dims(ptrs, {4});
  s.Local(fn, "l", TypeCode::String)->offset = 0x50;
  s.Temp(fn, TypeCode::String, 0x60);
  s.Temp(fn, TypeCode::String, 0x70, 3);  // a pointer class
  EXPECT_EQ(ListOf(s, fn, TypeCode::String), (std::vector<uint64_t>{4, 0x60, 0x50, 0x40, 0x100}));
  EXPECT_EQ(ListOf(s, fn, TypeCode::Variant), (std::vector<uint64_t>{1, 0x20}));
  EXPECT_EQ(ListOf(s, fn, TypeCode::Object), (std::vector<uint64_t>{}));
  fn->dynamic = 1;
  EXPECT_EQ(ListOf(s, fn, TypeCode::String), (std::vector<uint64_t>{3, 0x60, 0x50, 0x40}));

  FunctionFixture n(Target::X64, true);
  FuncRecord* native = n.Func();
  n.Local(native, "l", TypeCode::String)->offset = 0x20;
  n.c()->currentFunction = native;
  (void)EmitLocalsCleanup(n.c(), TypeCode::String);
  EXPECT_EQ(n.Size(), 0u) << "native code has no clean-up";
}

// Every array of script values is held in the one variant of its slot and
// is cleared as a variant: int and float array locals (whose arrays would
// otherwise stay behind after every call) and by-value array parameters,
// a string one too (its slot holds no string). A C array and a pointer
// array keep their own types; a by-reference array parameter holds only
// an address.
TEST(Cleanup, ArraysOfScriptValuesAreVariants) {
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  VarRecord* words = s.Param(fn, "words", TypeCode::String);
  words->offset = 0x100;
  words->dims = -1;
  VarRecord* nums = s.Param(fn, "nums", TypeCode::Int);
  nums->offset = 0x118;
  nums->dims = -1;
  VarRecord* byRef = s.Param(fn, "byRef", TypeCode::Int, Storage::ByRef);
  byRef->offset = 0x130;
  byRef->dims = -1;
  VarRecord* ints = s.Local(fn, "ints", TypeCode::Int);
  ints->offset = 0x20;
  s.Dims(ints, {2});
  VarRecord* reals = s.Local(fn, "reals", TypeCode::Float);
  reals->offset = 0x38;
  s.Dims(reals, {3, 2});
  VarRecord* bytes = s.Local(fn, "bytes", TypeCode::Byte);
  bytes->offset = 0x50;
  s.Dims(bytes, {8});
  VarRecord* ptrs = s.Local(fn, "ptrs", TypeCode::Int);
  ptrs->offset = 0x58;
  ptrs->level = 1;
  s.Dims(ptrs, {2});
  s.Local(fn, "n", TypeCode::Int)->offset = 0x68;
  EXPECT_EQ(ListOf(s, fn, TypeCode::Variant), (std::vector<uint64_t>{4, 0x38, 0x20, 0x118, 0x100}));
  EXPECT_EQ(ListOf(s, fn, TypeCode::String), (std::vector<uint64_t>{}));
  EXPECT_EQ(CleanupTypeOfVar(bytes), TypeCode::Byte);
  EXPECT_EQ(CleanupTypeOfVar(ptrs), TypeCode::Int);
}

// The clean-up releases an object parameter's reference exactly when the
// entry stub took one.
TEST(Cleanup, ObjectParametersFollowTheStubsRule) {
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "o", TypeCode::Object)->offset = 0x28;
  s.Local(fn, "l", TypeCode::Object)->offset = 0x20;
  EXPECT_EQ(ListOf(s, fn, TypeCode::Object), (std::vector<uint64_t>{2, 0x20, 0x28}));
  Cx().Lowering->FunctionState.NoByValIncSetting = 1;  // ZAV_NO_BYVAL_INC: no stub
  EXPECT_EQ(ListOf(s, fn, TypeCode::Object), (std::vector<uint64_t>{1, 0x20}));
  Cx().Lowering->FunctionState.NoByValIncSetting = 0;
  for (int i = 0; i < 40; ++i) s.Param(fn, "p", TypeCode::Object)->offset = 0x100 + 8 * i;
  EXPECT_EQ(ListOf(s, fn, TypeCode::Object), (std::vector<uint64_t>{1, 0x20})) << "41: no stub";
}

// The one walk that tells whether an exit has anything to clean up, shape
// by shape, against the three lists the clean-up itself builds: it must
// answer yes exactly where one of them takes a slot, for a dynamic
// function too.
TEST(Cleanup, TheOneWalkFindsASlotExactlyWhereAListTakesOne) {
  struct Row {
    const char* name;
    void (*add)(FunctionFixture& s, FuncRecord* fn);
  };
  const Row rows[] = {
      {"nothing", [](FunctionFixture&, FuncRecord*) {}},
      {"numbers", [](FunctionFixture& s, FuncRecord* fn) {
         s.Param(fn, "a", TypeCode::Int)->offset = 0x100;
         s.Local(fn, "x", TypeCode::Float)->offset = 0x20;
         s.Local(fn, "b", TypeCode::Byte)->offset = 0x28;
         s.Temp(fn, TypeCode::Int, 0x30);
       }},
      {"string param", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "a", TypeCode::String)->offset = 0x100; }},
      {"string param by reference",
       [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "a", TypeCode::String, Storage::ByRef)->offset = 0x100; }},
      {"string param word", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "a", TypeCode::String, 18)->offset = 0x100; }},
      {"variant param", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "v", TypeCode::Variant)->offset = 0x100; }},
      {"object param", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "o", TypeCode::Object)->offset = 0x100; }},
      {"object param, no stub",
       [](FunctionFixture& s, FuncRecord* fn) {
         for (int i = 0; i < 41; ++i) s.Param(fn, "o", TypeCode::Object)->offset = 0x100 + 8 * i;
       }},
      {"object param by reference",
       [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "o", TypeCode::Object, Storage::ByRef)->offset = 0x100; }},
      {"int array param", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "n", TypeCode::Int)->dims = -1; }},
      {"int array param by reference",
       [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "n", TypeCode::Int, Storage::ByRef)->dims = -1; }},
      {"byte array param", [](FunctionFixture& s, FuncRecord* fn) { s.Param(fn, "n", TypeCode::Byte)->dims = -1; }},
      {"string local", [](FunctionFixture& s, FuncRecord* fn) { s.Local(fn, "l", TypeCode::String)->offset = 0x20; }},
      {"variant local", [](FunctionFixture& s, FuncRecord* fn) { s.Local(fn, "l", TypeCode::Variant)->offset = 0x20; }},
      {"object local", [](FunctionFixture& s, FuncRecord* fn) { s.Local(fn, "l", TypeCode::Object)->offset = 0x20; }},
      {"int array local",
       [](FunctionFixture& s, FuncRecord* fn) {
         VarRecord* v = s.Local(fn, "l", TypeCode::Int);
         v->offset = 0x20;
         s.Dims(v, {4});
       }},
      {"open int array local", [](FunctionFixture& s, FuncRecord* fn) { s.Local(fn, "l", TypeCode::Int)->dims = -1; }},
      {"byte array local",
       [](FunctionFixture& s, FuncRecord* fn) {
         VarRecord* v = s.Local(fn, "l", TypeCode::Byte);
         v->offset = 0x20;
         s.Dims(v, {8});
       }},
      {"int pointer array local",
       [](FunctionFixture& s, FuncRecord* fn) {
         VarRecord* v = s.Local(fn, "l", TypeCode::Int);
         v->offset = 0x20;
         v->level = 1;
         s.Dims(v, {2});
       }},
      {"string temporary", [](FunctionFixture& s, FuncRecord* fn) { s.Temp(fn, TypeCode::String, 0x60); }},
      {"variant temporary", [](FunctionFixture& s, FuncRecord* fn) { s.Temp(fn, TypeCode::Variant, 0x60); }},
      {"object temporary", [](FunctionFixture& s, FuncRecord* fn) { s.Temp(fn, TypeCode::Object, 0x60); }},
      {"string temporary of a pointer class",
       [](FunctionFixture& s, FuncRecord* fn) { s.Temp(fn, TypeCode::String, 0x60, 3); }},
      {"numbers before a variant temporary",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Param(fn, "a", TypeCode::Int)->offset = 0x100;
         s.Local(fn, "x", TypeCode::Int)->offset = 0x20;
         s.Temp(fn, TypeCode::Int, 0x58);
         s.Temp(fn, TypeCode::Variant, 0x60);
       }},
  };
  for (const Row& row : rows) {
    for (int64_t dynamic : {0, 1}) {
      for (int64_t noStub : {0, 1}) {
        FunctionFixture s(Target::Arm64);
        FuncRecord* fn = s.Func();
        row.add(s, fn);
        fn->dynamic = dynamic;
        s.c()->Context->Lowering->FunctionState.NoByValIncSetting = noStub;
        bool listed = false;
        for (int64_t type : {TypeCode::Object, TypeCode::String, TypeCode::Variant}) {
          listed = listed || !ListOf(s, fn, type).empty();
        }
        EXPECT_EQ(HoldsCleanupSlot(s.c(), fn), listed) << row.name << " dynamic " << dynamic << " no stub " << noStub;
        s.c()->Context->Lowering->FunctionState.NoByValIncSetting = 0;
      }
    }
  }
  // An object a statement parked is handed over at the exit of a function
  // with nothing else to clean up.
  for (uint64_t parked : {0, 1}) {
    FunctionFixture s(Target::Arm64);
    FuncRecord* fn = s.Func();
    FunctionState& state = s.c()->Context->Lowering->FunctionState;
    s.Param(fn, "a", TypeCode::Int)->offset = 0x100;
    state.ParkedSlotCount = parked;
    state.ParkedSlots[0] = 0x48;
    const uint64_t at = s.Size();
    (void)Sequence(s, fn);
    EXPECT_EQ(ArmListWords(s.CodeWords(at)), parked != 0 ? (std::vector<uint64_t>{1, 0x48}) : std::vector<uint64_t>{});
    state.ParkedSlotCount = 0;
  }
}

// A new's object temporary is empty at an exit when every statement gave
// it back (moved, or released at its end) and no fault can be caught in
// the body mid-statement: the exit leaves it out. It stays in the list of
// a body that may catch one, of the return that leaves it to its exit,
// and when it is an object temporary of another use. The frame record,
// which a fault caught in a caller reads, lists it whatever the exit does.
TEST(Cleanup, ANewsTemporaryLeavesTheExitListOnlyWhereItIsEmpty) {
  struct Row {
    const char* name;
    bool newTemp;     // made for a new's object
    bool bodySkips;   // no try, catch, asm block or breakpoint
    int kept;         // 1: the return leaves it to its exit; 2: more kept than the list holds
    bool listed;
  } rows[] = {
      {"a new's temporary no statement left full", true, true, 0, false},
      {"the body may catch a fault mid-statement", true, false, 0, true},
      {"the return leaves it to its exit", true, true, 1, true},
      {"more kept than the list holds", true, true, 2, true},
      {"an object temporary of another use", false, true, 0, true},
  };
  for (const Row& r : rows) {
    FunctionFixture s(Target::Arm64);
    FuncRecord* fn = s.Func("f", TypeCode::Object);
    s.Local(fn, "l", TypeCode::Object)->offset = 0x20;
    TempVarRecord* other = s.Temp(fn, TypeCode::Object, 0x38);
    other->statementNew = 1;  // a second new's temporary, never kept
    TempVarRecord* t = s.Temp(fn, TypeCode::Object, 0x50);
    t->statementNew = r.newTemp ? 1 : 0;
    FunctionState& st = Cx().Lowering->FunctionState;
    st.ExitSkipsNewTemps = r.bodySkips;
    st.ExitKeptCount = 0;
    if (r.kept == 1) st.ExitKeptTemps[st.ExitKeptCount++] = t;
    if (r.kept == 2) st.ExitKeptCount = FunctionState::kExitKeptMax + 1;
    const bool otherListed = !r.bodySkips || r.kept == 2;
    std::vector<uint64_t> expected{1};
    if (r.listed) expected.push_back(0x50);
    if (otherListed) expected.push_back(0x38);
    expected.push_back(0x20);
    expected[0] = expected.size() - 1;
    EXPECT_EQ(ListOf(s, fn, TypeCode::Object), expected) << r.name;
    st.ExitKeptCount = 0;
    st.ExitSkipsNewTemps = false;
  }
}

// The exits may leave a new's temporaries out only in a body whose
// statements cannot be left mid-way with the function going on: none of
// them, at any depth, a try, a catch, an assembler block or a breakpoint.
TEST(Cleanup, ABodyThatMayCatchAFaultKeepsItsNewsTemporariesListed) {
  struct Row {
    int64_t kind;  // of a statement nested in a loop of the body
    bool skips;
  } rows[] = {
      {BlockKind::Statement, true}, {BlockKind::Return, true},      {BlockKind::Try, false},
      {BlockKind::Catch, false},    {BlockKind::Asm, false},        {BlockKind::Breakpoint, false},
  };
  for (const Row& r : rows) {
    FunctionFixture s(Target::X64);
    BlockNode* first = s.Node(BlockKind::Statement);
    BlockNode* loop = s.Node(BlockKind::While);
    first->next = loop;
    loop->firstChild = s.Node(BlockKind::Statement);
    loop->firstChild->next = s.Node(r.kind);
    EXPECT_EQ(ExitsMaySkipNewTemps(s.c(), first), r.skips) << r.kind;
  }
  FunctionFixture n(Target::X64, true);
  EXPECT_FALSE(ExitsMaySkipNewTemps(n.c(), n.Node(BlockKind::Statement))) << "native code";
}

// The stack list's area: 16 bytes for one word, the immediate form up to
// 4080 bytes (510 words), x16 from 511 words on; words beyond the scaled
// store's reach go through x17; every word is loaded, 0 included, and wide
// words with all four pieces.
TEST(Cleanup, Arm64StackListAreas) {
  struct Case {
    uint64_t words;
    uint64_t area;
    uint32_t reserve;
  };
  for (const Case& k : {Case{1, 16, 0xD10043FF}, Case{510, 4080, 0xD13FC3FF}, Case{511, 4096, 0}}) {
    std::vector<uint64_t> words(k.words, 0);
    std::vector<uint8_t> out(64 + 28 * k.words);
    uint64_t area = 0;
    const uint64_t n = EmitArmStackList(out.data(), words.data(), k.words, &area);
    EXPECT_EQ(area, k.area);
    const std::vector<uint32_t> w = Words(out.data(), n);
    if (k.reserve != 0) {
      EXPECT_EQ(w[0], k.reserve) << k.words;
      EXPECT_EQ(w.size(), 1 + 3 * k.words);
    } else {
      EXPECT_EQ((std::vector<uint32_t>{w[0], w[1], w[2]}), (std::vector<uint32_t>{0xD2820010, 0xF2A00010, 0xCB3063FF}));
    }
    EXPECT_EQ((std::vector<uint32_t>{w[w.size() - 3], w[w.size() - 2]}), (std::vector<uint32_t>{0xD2800010, 0xF2A00010}));
  }
  // The clean-up of 510 strings gives the area back through x16 too.
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  for (int i = 0; i < 510; ++i) s.Local(fn, "s", TypeCode::String)->offset = 32 + 16 * i;
  s.c()->currentFunction = fn;
  (void)EmitLocalsCleanup(s.c(), TypeCode::String);
  const std::vector<uint32_t> all = s.CodeWords();
  EXPECT_EQ((std::vector<uint32_t>(all.end() - 3, all.end())), (std::vector<uint32_t>{0xD2820010, 0xF2A00010, 0x8B3063FF}));
  EXPECT_EQ(ArmListWords(all).size(), 511u);

  std::vector<uint64_t> words(4097, 0);
  words[4096] = 0x0123456789ABCDEF;
  std::vector<uint8_t> out(28 * 4097 + 64);
  uint64_t area = 0;
  const uint64_t n = EmitArmStackList(out.data(), words.data(), words.size(), &area);
  const std::vector<uint32_t> w = Words(out.data(), n);
  const std::vector<uint32_t> tail(w.end() - 7, w.end());
  CheckArmRows({{tail,
                 "movz x16, #0xcdef; movk x16, #0x89ab, lsl #16; movk x16, #0x4567, lsl #32; "
                 "movk x16, #0x123, lsl #48; movz x17, #0x8000; movk x17, #0, lsl #16; str x16, [sp, x17]"},
                {{0xD13FC3FF}, "sub sp, sp, #4080"}});
}

}  // namespace
}  // namespace zav::codegen_test

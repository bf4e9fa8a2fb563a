// Frame slots of locals and parameters in both forms, the hidden result
// slot, the native frame size and the parameter offsets of the prologues.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "frontend/front_context.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

struct Slots {
  std::vector<int64_t> offsets;
  uint64_t end;
};

Slots LocalSlots(FunctionFixture& s, FuncRecord* fn) {
  s.c()->currentFunction = fn;
  EXPECT_TRUE(LayoutLocals(s.c()));
  Slots out{{}, FuncStackSize(fn)};
  for (VarRecord* v = fn->locals; v != nullptr; v = v->next) out.offsets.push_back(v->offset);
  return out;
}

// An int, a 32-bit float and a string: exactly their sizes in the default
// form (the string, a slot of a word or more, starting on 8 bytes and the
// locals ending on 8), at least 8 bytes each and an 8-byte end in native
// code.
TEST(FrameLayout, LocalsTakeTheirTypeSizeInTheDefaultFormAndEightBytesNatively) {
  for (const bool native : {false, true}) {
    FunctionFixture s(Target::X64, native);
    FuncRecord* fn = s.Func();
    s.Local(fn, "i", TypeCode::Int);
    s.Local(fn, "f", TypeCode::CFloat);
    s.Local(fn, "str", TypeCode::String);
    const Slots slots = LocalSlots(s, fn);
    if (native) {
      EXPECT_EQ(slots.offsets, (std::vector<int64_t>{32, 40, 48}));
      EXPECT_EQ(slots.end, 64u);
    } else {
      EXPECT_EQ(slots.offsets, (std::vector<int64_t>{32, 40, 48}));
      EXPECT_EQ(slots.end, 64u);
    }
  }
}

// ARM64's default form starts each local at a multiple of 8 bytes (the
// words of a string or an object there are read with exclusive loads,
// which fault misaligned); x86-64's packs the narrow ones and starts a
// slot of a word or more (a variant, a string, an int, an array of 8 bytes
// or more) on 8 bytes, as the executive reads the value it holds there.
// Both end the locals on 8 bytes, where the parameter slots start.
TEST(FrameLayout, DefaultFormSlotsOfAWordOrMoreStartOnEightBytes) {
  struct Case {
    const char* what;
    std::function<void(FunctionFixture&, FuncRecord*)> make;
    std::vector<int64_t> x64;
    uint64_t x64End;
    std::vector<int64_t> arm64;
    uint64_t arm64End;
  };
  const std::vector<Case> cases = {
      {"int, 32-bit float, string",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "i", TypeCode::Int);
         s.Local(fn, "f", TypeCode::CFloat);
         s.Local(fn, "str", TypeCode::String);
       },
       {32, 40, 48}, 64, {32, 40, 48}, 64},
      {"char a[2], string",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Dims(s.Local(fn, "a", TypeCode::Char), {2});
         s.Local(fn, "str", TypeCode::String);
       },
       {32, 40}, 56, {32, 40}, 56},
      {"string, char a[3]",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "str", TypeCode::String);
         s.Dims(s.Local(fn, "a", TypeCode::Char), {3});
       },
       {32, 48}, 56, {32, 48}, 56},
      {"WORD, DWORD, SDWORD, variant, BYTE, int",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "w", TypeCode::Word);
         s.Local(fn, "d", TypeCode::Dword);
         s.Local(fn, "e", TypeCode::SDword);
         s.Local(fn, "v", TypeCode::Variant);
         s.Local(fn, "b", TypeCode::Byte);
         s.Local(fn, "i", TypeCode::Int);
       },
       {32, 34, 38, 48, 72, 80}, 88, {32, 40, 48, 56, 80, 88}, 96},
      {"WORD, int a[2], WORD m[3], object",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "w", TypeCode::Word);
         s.Dims(s.Local(fn, "a", TypeCode::Int), {2});
         s.Dims(s.Local(fn, "m", TypeCode::Word), {3});
         s.Local(fn, "o", TypeCode::Object);
       },
       {32, 40, 64, 72}, 80, {32, 40, 64, 72}, 80},
  };
  for (const Case& k : cases) {
    for (const Target target : {Target::X64, Target::Arm64}) {
      FunctionFixture s(target, /*native=*/false);
      FuncRecord* fn = s.Func();
      k.make(s, fn);
      const Slots slots = LocalSlots(s, fn);
      const bool arm64 = target == Target::Arm64;
      EXPECT_EQ(slots.offsets, arm64 ? k.arm64 : k.x64) << k.what << (arm64 ? ", arm64" : ", x86-64");
      EXPECT_EQ(slots.end, arm64 ? k.arm64End : k.x64End) << k.what << (arm64 ? ", arm64" : ", x86-64");
    }
  }
}

// Native structs are aligned to their class; arrays take their element
// size times every dimension without a minimum, an array without a first
// size takes a pointer, a variant array one variant; the locals end on an
// 8-byte boundary.
TEST(FrameLayout, NativeStructsAndArrays) {
  struct Case {
    const char* what;
    std::function<void(FunctionFixture&, FuncRecord*)> make;
    std::vector<int64_t> offsets;
    uint64_t end;
  };
  const std::vector<Case> cases = {
      {"int, 12-byte struct aligned to 4",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "i", TypeCode::Int);
         s.StructLocal(fn, s.Struct(12, 4));
       },
       {32, 40}, 56},
      {"8-byte local, struct aligned to 16",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Local(fn, "i", TypeCode::Int);
         s.StructLocal(fn, s.Struct(16, 16));
       },
       {32, 48}, 64},
      {"int a[3][4]",
       [](FunctionFixture& s, FuncRecord* fn) { s.Dims(s.Local(fn, "a", TypeCode::Int), {3, 4}); },
       {32}, 32 + 96},
      {"char a[3], int",
       [](FunctionFixture& s, FuncRecord* fn) {
         s.Dims(s.Local(fn, "a", TypeCode::Char), {3});
         s.Local(fn, "i", TypeCode::Int);
       },
       {32, 35}, 48},
      {"int a[][4] (no first size)",
       [](FunctionFixture& s, FuncRecord* fn) { s.Dims(s.Local(fn, "a", TypeCode::Int), {0, 4}); },
       {32}, 40},
      {"variant a[5]",
       [](FunctionFixture& s, FuncRecord* fn) { s.Dims(s.Local(fn, "v", TypeCode::Variant), {5}); },
       {32}, 56},
  };
  for (const Case& k : cases) {
    FunctionFixture s(Target::X64, /*native=*/true);
    FuncRecord* fn = s.Func();
    k.make(s, fn);
    const Slots slots = LocalSlots(s, fn);
    EXPECT_EQ(slots.offsets, k.offsets) << k.what;
    EXPECT_EQ(slots.end, k.end) << k.what;
    // The prologue's offset of the first parameter is where the locals end.
    EXPECT_EQ(ParamFrameOffset(s.c(), fn, 0), k.end) << k.what;
  }
}

TEST(FrameLayout, NativeLocalsThatCannotBeLaidOutEndTheFunction) {
  {
    FunctionFixture s(Target::X64, /*native=*/true);
    FuncRecord* fn = s.Func();
    VarRecord* a = s.Local(fn, "a", TypeCode::Int);
    a->dims = 2;  // dimensions without their list
    EXPECT_EQ(s.Compile(fn), 0);
    ASSERT_EQ(s.errors().size(), 1u);
    EXPECT_EQ(s.errors()[0], "Error: Local array without a size\r\n");
    EXPECT_EQ(s.Size(), 0u) << "nothing of the function is emitted";
  }
  FunctionFixture s(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 1;
  FuncRecord* fn = s.Func();
  ClassRecord* cls = s.Struct(24, 8, ClassKind::Class);
  cls->virtualCount = 2;
  VarRecord* o = s.Local(fn, "o", TypeCode::Object);
  o->classRecord = cls;
  EXPECT_EQ(s.Compile(fn), 0);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_EQ(s.errors()[0],
            "Error: A local instance of a class with virtual methods and no constructor is not "
            "supported yet\r\n");
  // With a constructor the instance takes its class's size.
  FunctionFixture t(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 1;
  FuncRecord* fn2 = t.Func();
  ClassRecord* withCtor = t.Struct(24, 8, ClassKind::Class);
  withCtor->virtualCount = 2;
  withCtor->constructorMark = reinterpret_cast<int64_t>(t.Func("ctor"));
  VarRecord* o2 = t.Local(fn2, "o", TypeCode::Object);
  o2->classRecord = withCtor;
  EXPECT_EQ(LocalSlots(t, fn2).end, 56u);
}

// Parameter slots follow the locals: 8 bytes for an address slot (storage
// 18 or 19), else the type's size, at least 8 in native code; in the
// default form a 4-byte value takes 8 too.
TEST(FrameLayout, ParameterSlots) {
  for (const bool native : {false, true}) {
    FunctionFixture s(Target::X64, native);
    FuncRecord* fn = s.Func();
    s.Param(fn, "str", TypeCode::String, Storage::ByRef);
    s.Param(fn, "v", TypeCode::Variant);
    s.Param(fn, "f", TypeCode::CFloat);
    s.Param(fn, "o", TypeCode::Object, 18);
    s.Param(fn, "s", TypeCode::String);
    s.c()->currentFunction = fn;
    FuncStackSize(fn) = 32;
    LayoutParamSlots(s.c());
    std::vector<int64_t> offsets;
    for (VarRecord* p = fn->params; p != nullptr; p = p->next) offsets.push_back(p->offset);
    // A 4-byte C float takes a whole 8-byte slot in both forms: the
    // default form's callers write it so.
    EXPECT_EQ(offsets, (std::vector<int64_t>{32, 40, 64, 72, 80}));
    EXPECT_EQ(FuncParamSize(fn), 64u);
    EXPECT_EQ(FuncStackSize(fn), 32 + FuncParamSize(fn));
    if (native) {
      // The prologue's offsets agree with the slots, one past the last too.
      uint64_t i = 0;
      for (VarRecord* p = fn->params; p != nullptr; p = p->next, ++i) {
        EXPECT_EQ(ParamFrameOffset(s.c(), fn, i), static_cast<uint64_t>(p->offset)) << i;
      }
      EXPECT_EQ(ParamFrameOffset(s.c(), fn, 99), 96u);
    }
  }
  FunctionFixture s(Target::X64, true);
  FuncRecord* fn = s.Func();
  s.Param(fn, "p", TypeCode::Int);
  EXPECT_EQ(ParamFrameOffset(s.c(), fn, 0), 32u) << "no locals: parameters from 32";
  s.Local(fn, "i", TypeCode::Int);
  s.Local(fn, "str", TypeCode::String);
  EXPECT_EQ(ParamFrameOffset(s.c(), fn, 0), 56u);
}

// Default form, C-typed parameters each followed by an int: the slot must
// be what the call writes for that value (one- and two-byte values in
// their own size, after which the call steps on to the next 8 bytes;
// four- and eight-byte values in one 8-byte slot), or the int is read from
// the wrong place.
TEST(FrameLayout, DefaultFormCTypedParameterSlots) {
  struct Case {
    int64_t type;
    uint64_t slot;
  };
  const Case cases[] = {
      {TypeCode::Byte, 8},  {TypeCode::Char, 8},   {TypeCode::Word, 8},    {TypeCode::SWord, 8},
      {TypeCode::Dword, 8}, {TypeCode::SDword, 8}, {TypeCode::CFloat, 8},  {TypeCode::Qword, 8},
      {TypeCode::CDouble, 8}, {TypeCode::Float, 8}, {TypeCode::Int, 8},
  };
  for (const Case& k : cases) {
    FunctionFixture s(Target::X64, /*native=*/false);
    FuncRecord* fn = s.Func();
    s.Param(fn, "a", k.type);
    s.Param(fn, "b", TypeCode::Int);
    s.c()->currentFunction = fn;
    FuncStackSize(fn) = 32;
    LayoutParamSlots(s.c());
    EXPECT_EQ(fn->params->next->offset, static_cast<int64_t>(32 + k.slot)) << k.type;
    EXPECT_EQ(FuncParamSize(fn), k.slot + 8) << k.type;
  }
}

// The larger of StackSize and BodyStackSize, plus the parameters, rounded
// up to 16; native x86-64 adds the 8 bytes of its first instruction.
TEST(FrameLayout, FrameSize) {
  struct Case {
    Target target;
    bool native;
    uint64_t size;
  };
  for (const Case& k : {Case{Target::Arm64, true, 144}, Case{Target::X64, true, 152},
                        Case{Target::X64, false, 144}, Case{Target::Arm64, false, 144}}) {
    FunctionFixture s(k.target, k.native);
    FuncRecord* fn = s.Func();
    FuncStackSize(fn) = 100;
    FuncBodyStackSize(fn) = 120;
    FuncParamSize(fn) = 24;
    EXPECT_EQ(FuncFrameSize(s.c(), fn), k.size);
    EXPECT_EQ(FuncFrameSize(s.c(), nullptr), 0u);
  }
}

// A struct returned in memory gets the slot after the parameters, and the
// prologue's store of the result address is aimed at it.
TEST(FrameLayout, TheHiddenResultSlot) {
  {
    FunctionFixture s(Target::X64, true);
    FuncRecord* fn = s.Func();
    s.ReturnsStruct(fn, s.Struct(24));
    s.Local(fn, "i", TypeCode::Int);
    s.Param(fn, "p", TypeCode::Int);
    ASSERT_EQ(s.Compile(fn), 1);
    EXPECT_EQ(Cx().Lowering->FunctionState.HiddenSlotOff, 48u);
    const uint64_t site = Cx().Lowering->FunctionState.Prologue.HiddenResult;
    ASSERT_NE(site, 0u);
    EXPECT_EQ(s.CodeHex(site - 3, 7), "48 89 BD 30 00 00 00");  // mov [rbp + 48], rdi
    REQUIRE_LLVM_MC();
    CheckX64Rows({{"48 89 BD 30 00 00 00", "mov qword ptr [rbp + 48], rdi"}});
  }
  FunctionFixture s(Target::Arm64, true);
  FuncRecord* fn = s.Func();
  s.ReturnsStruct(fn, s.Struct(24));
  s.Param(fn, "p", TypeCode::Int);
  ASSERT_EQ(s.Compile(fn), 1);
  EXPECT_EQ(Cx().Lowering->FunctionState.HiddenSlotOff, 40u);
  const uint32_t word = Word(s.Code(Cx().Lowering->FunctionState.Prologue.HiddenResult));
  EXPECT_EQ(word, 0xF90017A8u);
  CheckArmRows({{{word}, "str x8, [x29, #40]"}});
}

TEST(FrameLayout, AnArm64HiddenSlotOutOfTheStoresReachFails) {
  FunctionFixture s(Target::Arm64, true);
  FuncRecord* fn = s.Func();
  s.ReturnsStruct(fn, s.Struct(24));
  s.Dims(s.Local(fn, "big", TypeCode::Char), {32768});
  EXPECT_EQ(s.Compile(fn), 0);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_EQ(s.errors()[0], "Error: struct return: the hidden result slot is out of the str range (internal)\r\n");
  EXPECT_GT(s.Size(), 0u) << "the prologue was emitted before";
}

}  // namespace
}  // namespace zav::codegen_test

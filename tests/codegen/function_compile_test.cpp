// Function compilation: the empty function on both targets and forms, the
// patching of every frame-size placeholder, the measuring pass and the own
// frame, trace records, bodies that lie elsewhere, the native result
// store, the end of a function's temporaries and its side-file records, and
// the member initialisers a constructor stores.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/image/module_tables.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operators/operators_binary.h"
#include "frontend/inclusion/inclusion.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

using Probe = FunctionProbe;

std::string Le32Hex(uint64_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return Hex(b, 4);
}

uint32_t ArmMovz(uint32_t reg, uint64_t v) { return 0xD2800000 | static_cast<uint32_t>(v & 0xFFFF) << 5 | reg; }
uint32_t ArmMovk(uint32_t reg, uint64_t v) {
  return 0xF2A00000 | static_cast<uint32_t>((v >> 16) & 0xFFFF) << 5 | reg;
}

// ---- The empty function ---------------------------------------------------------------

TEST(FunctionCode, TheEmptyFunctionInTheDefaultForm) {
  {
    FunctionFixture s(Target::X64);
    ASSERT_EQ(s.Compile(s.Func()), 1);
    EXPECT_EQ(s.CodeHex(), "48 81 EC 08 00 00 00 48 81 C4 08 00 00 00 C3");
    EXPECT_EQ(FuncCodeOffset(s.c()->currentFunction), 0);
  }
  FunctionFixture s(Target::Arm64);
  ASSERT_EQ(s.Compile(s.Func()), 1);
  EXPECT_EQ(s.CodeWords(), (std::vector<uint32_t>{0xF81F0FFE, 0xF84107FE, 0xD65F03C0}));
}

// Bodiless functions compiled one after another, as a header class's
// methods are: where nothing watches the code, each after the first takes
// the entry and exit the one before it made. The code, every record the
// compile writes and the assembler's count are the same as where each is
// compiled whole (an object's relocation scan watches the code); a string
// parameter (a slot to clean up) or a constructor compiles whole between
// them and ends the run. The function's words after each are the same too.
TEST(FunctionCode, BodilessFunctionsInARowCompileAsEachAlone) {
  for (const Target target : {Target::X64, Target::Arm64}) {
    SCOPED_TRACE(target == Target::X64 ? "x86-64" : "arm64");
    struct Seen {
      std::vector<uint8_t> code;
      std::vector<int64_t> words;
      std::vector<uint8_t> state;  // the function's words after each, the kept code left out
      int64_t encoded = 0;
      uint64_t kept = 0;
    };
    const auto compileAll = [&](bool watched) {
      FunctionFixture s(target);
      s.c()->RelocTableUnread = watched ? 0 : 1;
      ClassRecord* cls = s.Struct(8, 8, ClassKind::Class);
      std::vector<FuncRecord*> fns;
      const auto add = [&](const char* name, int64_t type) {
        fns.push_back(s.Func(name, type));
        return fns.back();
      };
      add("a", TypeCode::Void);
      s.Param(add("b", TypeCode::Int), "x", TypeCode::Int);
      FuncRecord* m = add("m", TypeCode::Float);
      m->ownerClass = cls;
      m->virtualKind = 1;
      s.Param(m, "x", TypeCode::Int64);
      s.Param(m, "y", TypeCode::Float);
      s.Param(add("str", TypeCode::Int), "t", TypeCode::String);
      s.Local(add("loc", TypeCode::Void), "i", TypeCode::Int);
      FuncRecord* ctor = add("k", TypeCode::Void);
      ctor->ownerClass = cls;
      cls->constructorMark = reinterpret_cast<int64_t>(ctor);
      add("c", TypeCode::Int64);
      add("d", TypeCode::Void)->variadicKind = 1;
      Seen seen;
      const int64_t before = s.c()->AsmBin->locCounter;
      for (FuncRecord* fn : fns) {
        EXPECT_EQ(s.Compile(fn), 1) << fn->name;
        seen.words.insert(seen.words.end(),
                          {FuncCodeOffset(fn), static_cast<int64_t>(FuncStackSize(fn)), FuncLocVarSize(fn),
                           static_cast<int64_t>(FuncBodyStackSize(fn)), static_cast<int64_t>(FuncParamSize(fn)),
                           FuncWordRef(fn, FuncWord::LeafFrame)});
        for (const VarRecord* p = fn->params; p != nullptr; p = p->next) seen.words.push_back(p->offset);
        for (const VarRecord* v = fn->locals; v != nullptr; v = v->next) seen.words.push_back(v->offset);
        const FunctionState& fs = Cx().Lowering->FunctionState;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&fs);
        const size_t at = seen.state.size();
        seen.state.insert(seen.state.end(), bytes, bytes + sizeof fs);
        std::fill_n(seen.state.begin() + static_cast<ptrdiff_t>(at + offsetof(FunctionState, Bodiless)),
                    sizeof fs.Bodiless, uint8_t{0});
      }
      seen.code.assign(s.Code(), s.Code() + s.Size());
      seen.encoded = s.c()->AsmBin->locCounter - before;
      seen.kept = Cx().Lowering->FunctionState.Bodiless.length;
      EXPECT_TRUE(s.errors().empty());
      return seen;
    };
    const Seen whole = compileAll(true);
    const Seen kept = compileAll(false);
    EXPECT_EQ(whole.kept, 0u) << "nothing kept where the code is watched";
    EXPECT_EQ(kept.kept, target == Target::X64 ? 15u : 12u);
    EXPECT_EQ(Hex(kept.code.data(), kept.code.size()), Hex(whole.code.data(), whole.code.size()));
    EXPECT_EQ(kept.words, whole.words);
    EXPECT_TRUE(kept.state == whole.state) << "the function's words";
    EXPECT_EQ(kept.encoded, whole.encoded);
  }
}

// The native head (the fixed part of the prologue), the result store where
// the body falls through, and the exit with the patched frame size: 32
// bytes of frame header, plus 8 on x86-64.
TEST(FunctionCode, TheEmptyNativeFunctionReturningAnInt) {
  {
    FunctionFixture s(Target::X64, true);
    ASSERT_EQ(s.Compile(s.Func("f", TypeCode::Int)), 1);
    const std::vector<X64Row> rows = {
        {"48 81 EC 08 00 00 00", "sub rsp, 8"},
        {"53", "push rbx"},
        {"48 8D 1D 00 00 00 00", "lea rbx, [rip]"},
        {"55", "push rbp"},
        {"41 54", "push r12"},
        {"48 81 EC 28 00 00 00", "sub rsp, 40"},
        {"48 89 2C 24", "mov qword ptr [rsp], rbp"},
        {"48 89 E5", "mov rbp, rsp"},
        {"4C 8B 9D 48 00 00 00", "mov r11, qword ptr [rbp + 72]"},
        {"4C 89 5D 08", "mov qword ptr [rbp + 8], r11"},
        {"49 89 AD 40 02 00 00", "mov qword ptr [r13 + 576], rbp"},
        {"49 89 45 18", "mov qword ptr [r13 + 24], rax"},
        {"49 8B 45 18", "mov rax, qword ptr [r13 + 24]"},
        {"48 8D A5 28 00 00 00", "lea rsp, [rbp + 40]"},
        {"41 5C", "pop r12"},
        {"5D", "pop rbp"},
        {"5B", "pop rbx"},
        {"48 81 C4 08 00 00 00", "add rsp, 8"},
        {"C3", "ret"},
    };
    std::string all;
    for (const X64Row& r : rows) all += (all.empty() ? "" : " ") + r.hex;
    EXPECT_EQ(s.CodeHex(), all);
    EXPECT_EQ(Cx().Lowering->FunctionState.Prologue.DataBase, 11u) << "the displacement of lea rbx";
    ASSERT_EQ(s.c()->ReturnFixupCount, 1u);
    EXPECT_EQ(s.CodeHex(s.c()->ReturnFixupSites[0] - 3, 7), "48 8D A5 28 00 00 00");
    REQUIRE_LLVM_MC();
    CheckX64Rows(rows);
  }
  FunctionFixture s(Target::Arm64, true);
  ASSERT_EQ(s.Compile(s.Func("f", TypeCode::Int)), 1);
  const std::vector<ArmRow> rows = {
      {{0xF81F0FFE}, "str x30, [sp, #-16]!"}, {{0xF81F0FF3}, "str x19, [sp, #-16]!"},
      {{0x90000013}, "adrp x19, #0"},          {{0x91000273}, "add x19, x19, #0"},
      {{0xF81F0FFD}, "str x29, [sp, #-16]!"}, {{0xF81F0FF4}, "str x20, [sp, #-16]!"},
      {{0xD2800410}, "movz x16, #32"},         {{0xF2A00010}, "movk x16, #0, lsl #16"},
      {{0xCB3063FF}, "sub sp, sp, x16"},       {{0xA9007BFD}, "stp x29, x30, [sp]"},
      {{0x910003FD}, "mov x29, sp"},           {{0xF90122BD}, "str x29, [x21, #576]"},
      {{0xF9000EA0}, "str x0, [x21, #24]"},    {{0xF9400EA0}, "ldr x0, [x21, #24]"},
      {{0xD2800410}, "movz x16, #32"},         {{0xF2A00010}, "movk x16, #0, lsl #16"},
      {{0x8B3063BF}, "add sp, x29, x16"},      {{0xF84107F4}, "ldr x20, [sp], #16"},
      {{0xF84107FD}, "ldr x29, [sp], #16"},    {{0xF84107F3}, "ldr x19, [sp], #16"},
      {{0xF84107FE}, "ldr x30, [sp], #16"},    {{0xD65F03C0}, "ret"},
  };
  std::vector<uint32_t> all;
  for (const ArmRow& r : rows) all.push_back(r.words[0]);
  EXPECT_EQ(s.CodeWords(), all);
  EXPECT_EQ(Cx().Lowering->FunctionState.Prologue.DataBase, 8u) << "the adrp word";
  CheckArmRows(rows);
}

// Only integer types and pointers get the result store, and only in
// native code.
TEST(FunctionCode, TheNativeResultStoreByReturnType) {
  struct Case {
    int64_t type;
    bool store;
  };
  for (const Target target : {Target::X64, Target::Arm64}) {
    for (const Case& k : {Case{TypeCode::Int, true}, Case{TypeCode::Byte, true}, Case{TypeCode::SQword, true},
                          Case{TypeCode::Pointer, true}, Case{TypeCode::Float, false},
                          Case{TypeCode::CFloat, false}, Case{TypeCode::CDouble, false},
                          Case{TypeCode::String, false}, Case{TypeCode::Void, false}}) {
      FunctionFixture s(target, true);
      ASSERT_EQ(s.Compile(s.Func("f", k.type)), 1);
      const uint64_t exit = s.c()->ReturnFixupSites[0] - (target == Target::Arm64 ? 4 : 7);
      if (target == Target::Arm64) {
        EXPECT_EQ(Word(s.Code(exit - 4)) == 0xF9000EA0, k.store) << k.type;
      } else {
        EXPECT_EQ(s.CodeHex(exit - 4, 4) == "49 89 45 18", k.store) << k.type;
      }
    }
  }
  FunctionFixture h(Target::X64);
  ASSERT_EQ(h.Compile(h.Func("f", TypeCode::Int)), 1);
  EXPECT_EQ(h.CodeHex().find("49 89 45 18"), std::string::npos);
}

// ---- Frame-size patching --------------------------------------------------------------

// A frame of 65536 bytes and more: every placeholder gets the final size
// (both halves on ARM64): the prologue's, each return's, each use of the
// frame size in the body, the stack parameters' and the method's object
// pointer; the frame size is that of the end of the body.
TEST(FunctionCode, EveryFrameSizePlaceholderGetsTheFinalSize) {
  for (const Target target : {Target::X64, Target::Arm64}) {
    FunctionFixture s(target, true);
    const bool arm64 = target == Target::Arm64;
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    s.Dims(s.Local(fn, "big", TypeCode::Char), {70000});
    BlockNode* body = s.List({s.Mark(Probe::kFrameSizeUse), s.Mark(Probe::kStackParamLoad),
                              s.Mark(Probe::kStackParamLoad), s.ReturnValue(1),
                              s.Mark(Probe::kObjectPtrLoad), s.Mark(Probe::kFrameTemp),
                              s.Mark(Probe::kFrameSizeUse)});
    ASSERT_EQ(s.Compile(fn, body), 1);
    // 32 + 70000 for the locals and 16 for the temporary of the body.
    const uint64_t size = arm64 ? 70048 : 70056;
    EXPECT_EQ(FuncFrameSize(s.c(), fn), size);
    const PrologueSites& p = Cx().Lowering->FunctionState.Prologue;
    ASSERT_EQ(s.c()->FrameSizeSiteCount, 2u);
    ASSERT_EQ(s.c()->ReturnFixupCount, 2u);
    ASSERT_EQ(p.StackParamCount, 2u);
    if (arm64) {
      const auto pair = [&](uint64_t site) { return std::vector<uint32_t>{Word(s.Code(site)), Word(s.Code(site + 4))}; };
      EXPECT_EQ(pair(p.FrameSize), (std::vector<uint32_t>{ArmMovz(16, size), ArmMovk(16, size)}));
      EXPECT_EQ(ArmMovk(16, size), 0xF2A00030u) << "bits 16 to 31 of the size";
      for (uint64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pair(s.c()->ReturnFixupSites[i]), (std::vector<uint32_t>{ArmMovz(16, size), ArmMovk(16, size)}));
        EXPECT_EQ(pair(s.c()->FrameSizeSites[i]), (std::vector<uint32_t>{ArmMovz(0, size), ArmMovk(0, size)}));
        EXPECT_EQ(pair(p.StackParams[i]),
                  (std::vector<uint32_t>{ArmMovz(17, size + 64 + 8 * i), ArmMovk(17, size + 64 + 8 * i)}));
      }
      CheckArmRows({{pair(p.FrameSize), "movz x16, #4512; movk x16, #1, lsl #16"}});
    } else {
      EXPECT_EQ(s.CodeHex(p.FrameSize - 3, 7), "48 81 EC " + Le32Hex(size));
      EXPECT_EQ(s.CodeHex(p.ReturnAddress - 3, 7), "4C 8B 9D " + Le32Hex(size + 32));
      EXPECT_EQ(s.CodeHex(p.ObjectPointer, 4), Le32Hex(size + 24));
      for (uint64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.CodeHex(s.c()->ReturnFixupSites[i] - 3, 7), "48 8D A5 " + Le32Hex(size));
        EXPECT_EQ(s.CodeHex(s.c()->FrameSizeSites[i], 4), Le32Hex(size));
        EXPECT_EQ(s.CodeHex(p.StackParams[i], 4), Le32Hex(size + 40 + 8 * i));
      }
    }
  }
}

// ---- The measuring pass and the own frame ---------------------------------------------

// PreMeasure: the body is compiled once to measure it and once for real;
// nothing of the first pass stays in the code, its temporaries are
// forgotten, the real pass allocates the same temporaries again from the
// same offsets, and in the default form the parameter slots lie above them.
TEST(FunctionCode, AMeasuredBodyIsEmittedOnceAndItsTemporariesComeAgain) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  fn->preMeasure = 1;
  s.Local(fn, "i", TypeCode::Int);
  VarRecord* p = s.Param(fn, "p", TypeCode::Int);
  ASSERT_EQ(s.Compile(fn, s.List({s.Mark(Probe::kFrameTemp), s.Mark(7)})), 1);
  EXPECT_EQ(s.c()->tempCount, 2);
  EXPECT_EQ(s.c()->tempOffsets[0], 40u);
  EXPECT_EQ(s.c()->tempOffsets[1], 40u);
  EXPECT_EQ(FuncLocVarSize(fn), 56);
  EXPECT_EQ(p->offset, 56);
  EXPECT_EQ(FuncTemps(fn), nullptr) << "no temporary outlives its function";
  EXPECT_EQ(s.CodeHex(), "48 81 EC 08 00 00 00 B8 07 00 00 00 48 81 C4 08 00 00 00 C3");
  EXPECT_EQ(s.c()->MeasurePass, 0);
  EXPECT_EQ(s.c()->AsmBin->bSkip, 0);
}

// An own frame: measured first, its size rounded up to 8 and allocated by
// the entry; every exit gives back exactly what the entry allocated, a
// return in the middle of the body as well as the end. ARM64 starts the
// array behind the float on 8 bytes, and both end the locals on 8, so each
// measures 304 itself.
TEST(FunctionCode, AnOwnFrameIsMeasuredRoundedAndGivenBackWhole) {
  for (const Target target : {Target::X64, Target::Arm64}) {
    FunctionFixture s(target);
    FuncRecord* fn = s.Func();
    FuncOwnFrame(fn) = 1;
    s.Local(fn, "f", TypeCode::CFloat);            // 4 bytes in the default form
    s.Dims(s.Local(fn, "a", TypeCode::Char), {264});
    ASSERT_EQ(s.Compile(fn, s.List({s.Return(), s.Mark(5)})), 1);
    const uint64_t measured = 304;
    EXPECT_EQ(Cx().Lowering->FunctionState.OwnFrameAllocated, 304u) << measured << " measured";
    EXPECT_EQ(FuncOwnFrameSize(fn), measured) << "back to its size before the measuring pass";
    if (target == Target::X64) {
      const std::string entry = "41 56 48 81 EC 30 01 00 00 49 89 E6 4D 89 B5 40 02 00 00";
      const std::string exit = "48 81 C4 30 01 00 00 41 5E 4D 89 B5 40 02 00 00";
      const std::string code = s.CodeHex();
      EXPECT_EQ(code.find("48 81 EC 08 00 00 00 " + entry), 0u) << code;
      const size_t first = code.find(exit);
      ASSERT_NE(first, std::string::npos) << code;
      EXPECT_NE(code.find(exit, first + 1), std::string::npos) << "both exits";
      REQUIRE_LLVM_MC();
      CheckX64Rows({{"41 56", "push r14"},
                    {"48 81 EC 30 01 00 00", "sub rsp, 304"},
                    {"49 89 E6", "mov r14, rsp"},
                    {"4D 89 B5 40 02 00 00", "mov qword ptr [r13 + 576], r14"},
                    {"41 5E", "pop r14"}});
    } else {
      const std::vector<uint32_t> w = s.CodeWords();
      ASSERT_GE(w.size(), 5u);
      EXPECT_EQ((std::vector<uint32_t>(w.begin() + 1, w.begin() + 5)),
                (std::vector<uint32_t>{0xF81F0FF6, 0xD104C3FF, 0x910003F6, 0xF90122B6}));
      const std::vector<uint32_t> exit = {0x9104C3FF, 0xF84107F6, 0xF90122B6, 0xF84107FE, 0xD65F03C0};
      EXPECT_EQ((std::vector<uint32_t>(w.begin() + 5, w.begin() + 10)), exit) << "the return";
      EXPECT_EQ((std::vector<uint32_t>(w.end() - 5, w.end())), exit) << "the end of the body";
      CheckArmRows({{{0xF81F0FF6}, "str x22, [sp, #-16]!"},
                    {{0xD104C3FF}, "sub sp, sp, #304"},
                    {{0x910003F6}, "mov x22, sp"},
                    {{0xF90122B6}, "str x22, [x21, #576]"},
                    {{0x9104C3FF}, "add sp, sp, #304"},
                    {{0xF84107F6}, "ldr x22, [sp], #16"}});
    }
  }
}

// With the bit that keeps the entry out the body is measured, no entry is
// emitted and StackSize keeps what the measuring pass added.
TEST(FunctionCode, AnOwnFrameWithoutItsEntryKeepsTheMeasuredStackSize) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  FuncOwnFrame(fn) = 1 | kOwnFrameNoEntry;
  ASSERT_EQ(s.Compile(fn, s.List({s.Mark(Probe::kFrameTemp)})), 1);
  // 32, the temporary of each pass (16 each) and the 40 of the measuring pass.
  EXPECT_EQ(FuncStackSize(fn), 32u + 16 + 40 + 16);
  EXPECT_EQ(s.CodeHex().find("41 56"), std::string::npos) << "no push r14";
  EXPECT_EQ(Cx().Lowering->FunctionState.OwnFrameAllocated, 0u);
}

// ---- Trace records ------------------------------------------------------------------

TEST(FunctionCode, TraceRecordsNumberTheTracedFunctionsInCompileOrder) {
  FunctionFixture s(Target::X64);
  s.c()->TraceOn = 1;
  s.c()->NextTraceNumber = 7;
  FuncRecord* first = s.Func("first");
  FuncRecord* unnamed = s.Func(nullptr);
  FuncRecord* second = s.Func("second");
  ASSERT_EQ(s.Compile(first), 1);
  const uint64_t unnamedAt = s.Size();
  ASSERT_EQ(s.Compile(unnamed), 1);
  const uint64_t secondAt = s.Size();
  s.c()->ProfileOn = 1;
  ASSERT_EQ(s.Compile(second), 1);
  EXPECT_EQ(s.CodeHex(0, 42),
            "49 8B 8C 24 68 09 00 00 49 8B BC 24 70 09 00 00 C7 04 8F 07 00 00 00 48 FF C1 "
            "49 23 8C 24 60 09 00 00 49 89 8C 24 68 09 00 00");
  EXPECT_EQ(s.CodeHex(unnamedAt, 3), "48 81 EC") << "a function without a name is not traced";
  EXPECT_EQ(kX64Target.TraceRecordLength(s.Code(secondAt), s.Size() - secondAt), 53u);
  EXPECT_EQ(s.CodeHex(secondAt, 2), "0F 31");
  EXPECT_EQ(s.CodeHex(secondAt + 2 + 16 + 3, 4), "08 00 00 00") << "the next number";
  EXPECT_EQ(s.c()->NextTraceNumber, 9u);
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"0F 31", "rdtsc"},
                {"49 8B 8C 24 68 09 00 00", "mov rcx, qword ptr [r12 + 2408]"},
                {"49 8B BC 24 70 09 00 00", "mov rdi, qword ptr [r12 + 2416]"},
                {"C7 04 8F 07 00 00 00", "mov dword ptr [rdi + 4*rcx], 7"},
                {"89 44 8F 04", "mov dword ptr [rdi + 4*rcx + 4], eax"},
                {"89 54 8F 08", "mov dword ptr [rdi + 4*rcx + 8], edx"},
                {"48 83 C1 04", "add rcx, 4"},
                {"48 FF C1", "inc rcx"},
                {"49 23 8C 24 60 09 00 00", "and rcx, qword ptr [r12 + 2400]"},
                {"49 89 8C 24 68 09 00 00", "mov qword ptr [r12 + 2408], rcx"}});
}

// ARM64 writes the same record through x20's table, with the virtual
// counter for the stamps; the body's first word follows it.
TEST(FunctionCode, Arm64TraceRecordsNumberTheTracedFunctions) {
  FunctionFixture s(Target::Arm64);
  s.c()->TraceOn = 1;
  s.c()->NextTraceNumber = 0x12345;
  FuncRecord* first = s.Func("first");
  ASSERT_EQ(s.Compile(first), 1);
  const uint64_t secondAt = s.Size();
  s.c()->ProfileOn = 1;
  ASSERT_EQ(s.Compile(s.Func("second")), 1);
  const std::vector<uint32_t> plain = {0xF944B690, 0xF944BA91, 0x8B100A31, 0x528468B0, 0x72A00030, 0xB9000230,
                                       0xF944B690, 0x91000610, 0xF944B291, 0x8A110210, 0xF904B690};
  const std::vector<uint32_t> stamped = {0xF944B690, 0xF944BA91, 0x8B100A31, 0x528468D0, 0x72A00030,
                                         0xB9000230, 0xD53BE050, 0xB9000630, 0xD360FE10, 0xB9000A30,
                                         0xF944B690, 0x91001210, 0xF944B291, 0x8A110210, 0xF904B690};
  for (const auto& [at, words] : {std::pair{uint64_t{0}, plain}, std::pair{secondAt, stamped}}) {
    for (uint64_t i = 0; i < words.size(); ++i) EXPECT_EQ(Word(s.Code(at + 4 * i)), words[i]) << at << " word " << i;
    EXPECT_EQ(kArm64Target.TraceRecordLength(s.Code(at), s.Size() - at), 4 * words.size());
    EXPECT_EQ(Word(s.Code(at + 4 * words.size())), 0xF81F0FFEu) << "the body's first word";
    EXPECT_EQ(kArm64Target.TraceRecordLength(s.Code(at), 4 * words.size() - 1), 0u);
  }
  EXPECT_EQ(kArm64Target.TraceRecordLength(s.Code(4), s.Size() - 4), 0u);
  EXPECT_EQ(s.c()->NextTraceNumber, 0x12347u);
  REQUIRE_LLVM_MC();
  CheckArmRows({{{0xF944B690, 0xF944BA91, 0x8B100A31}, "ldr x16, [x20, #2408]; ldr x17, [x20, #2416]; add x17, x17, x16, lsl #2"},
                {{0x528468B0, 0x72A00030, 0xB9000230}, "movz w16, #0x2345; movk w16, #1, lsl #16; str w16, [x17]"},
                {{0xD53BE050, 0xB9000630, 0xD360FE10, 0xB9000A30},
                 "mrs x16, cntvct_el0; str w16, [x17, #4]; lsr x16, x16, #32; str w16, [x17, #8]"},
                {{0x91000610, 0x91001210}, "add x16, x16, #1; add x16, x16, #4"},
                {{0xF944B291, 0x8A110210, 0xF904B690}, "ldr x17, [x20, #2400]; and x16, x16, x17; str x16, [x20, #2408]"}});
}

// Native code is never traced.
TEST(FunctionCode, NoTraceRecordInNativeCode) {
  for (Target target : {Target::X64, Target::Arm64}) {
    FunctionFixture s(target, true);
    s.c()->TraceOn = 1;
    s.c()->NextTraceNumber = 1;
    ASSERT_EQ(s.Compile(s.Func("f")), 1);
    EXPECT_EQ(kX64Target.TraceRecordLength(s.Code(), s.Size()), 0u);
    EXPECT_EQ(kArm64Target.TraceRecordLength(s.Code(), s.Size()), 0u);
    EXPECT_EQ(s.c()->NextTraceNumber, 1u);
  }
}

// ---- Bodies that lie elsewhere ------------------------------------------------------------

// ---- The frame record --------------------------------------------------------------

// The record's lists of every length, the short ones written from the walk
// that counts them and the long ones walked again: each list holds its
// count and every offset, in the order of the clean-up.
TEST(FunctionCode, TheFrameRecordListsEverySlotAtEveryLength) {
  for (int strings : {1, 2, 30, 31, 32, 33, 70}) {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func();
    VarRecord* p = s.Param(fn, "p", TypeCode::String);
    VarRecord* o = s.Local(fn, "o", TypeCode::Object);
    std::vector<const VarRecord*> slots = {p};
    for (int k = 0; k < strings; ++k) {
      slots.push_back(s.Local(fn, "t", TypeCode::String));
      if (k % 3 == 0) s.Local(fn, "i", TypeCode::Int);
    }
    ASSERT_EQ(s.Compile(fn, s.List({s.Return()})), 1);
    std::vector<uint32_t> listed;  // the offsets the frame layout gave
    for (const VarRecord* v : slots) listed.push_back(static_cast<uint32_t>(v->offset));
    ASSERT_EQ(s.CodeHex(7, 3), "4C 8D 1D") << strings;
    int32_t disp = 0;
    std::memcpy(&disp, s.Code(10), 4);
    const uint64_t record = 14 + static_cast<uint64_t>(disp);
    std::vector<uint32_t> words = {static_cast<uint32_t>(kFrameRecordMark),
                                   static_cast<uint32_t>(kFrameRecordMark >> 32), 1,
                                   static_cast<uint32_t>(o->offset), static_cast<uint32_t>(listed.size())};
    words.insert(words.end(), listed.begin(), listed.end());
    words.push_back(0);  // no variant
    ASSERT_EQ(record + 4 * words.size(), s.Size()) << strings;
    EXPECT_EQ(s.CodeWords(record), words) << strings;
  }
}

// A function with parameters by reference and a record lists them: the
// second mark, the three lists and a fourth with the offsets of its slots
// by reference, in parameter order, so that the growth of an array whose
// cell such a slot holds finds the slot, also where the function holds
// nothing to give back and calls nothing (it would have no record). Both
// targets write the same words.
TEST(FunctionCode, AFrameWithParametersByReferenceListsTheirSlots) {
  for (Target target : {Target::X64, Target::Arm64}) {
    FunctionFixture s(target);
    FuncRecord* fn = s.Func();
    VarRecord* x = s.Param(fn, "x", TypeCode::Int, Storage::ByRef);
    s.Param(fn, "k", TypeCode::Int);
    VarRecord* y = s.Param(fn, "y", TypeCode::Variant, Storage::ByRef);
    VarRecord* t = s.Local(fn, "t", TypeCode::String);
    ASSERT_EQ(s.Compile(fn, s.List({s.Return()})), 1);
    const std::vector<uint32_t> tail = {static_cast<uint32_t>(kFrameRecordRefsMark),
                                        static_cast<uint32_t>(kFrameRecordRefsMark >> 32),
                                        0,
                                        1,
                                        static_cast<uint32_t>(t->offset),
                                        0,
                                        2,
                                        static_cast<uint32_t>(x->offset),
                                        static_cast<uint32_t>(y->offset)};
    ASSERT_GE(s.Size(), 4 * tail.size());
    EXPECT_EQ(s.CodeWords(s.Size() - 4 * tail.size()), tail) << s.CodeHex();

    FunctionFixture bare(target);
    FuncRecord* g = bare.Func();
    VarRecord* r = bare.Param(g, "r", TypeCode::Int, Storage::ByRef);
    ASSERT_EQ(bare.Compile(g, bare.List({bare.Return()})), 1);
    const std::vector<uint32_t> bareTail = {static_cast<uint32_t>(kFrameRecordRefsMark),
                                            static_cast<uint32_t>(kFrameRecordRefsMark >> 32), 0, 0, 0, 1,
                                            static_cast<uint32_t>(r->offset)};
    ASSERT_GE(bare.Size(), 4 * bareTail.size());
    EXPECT_EQ(bare.CodeWords(bare.Size() - 4 * bareTail.size()), bareTail) << bare.CodeHex();
  }
}

// A frame that holds something to give back gets a record after the last
// exit, with the offsets each clean-up call releases (parameters first, in
// the exits' order objects, strings, variants); the entry stores its
// address in frame word 1 and every exit clears that word after its
// clean-up. Frames with nothing to give back get none.
TEST(FunctionCode, AFrameThatHoldsSomethingGetsARecordOfItsSlots) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  VarRecord* p = s.Param(fn, "p", TypeCode::String);
  VarRecord* o = s.Local(fn, "o", TypeCode::Object);
  s.Local(fn, "i", TypeCode::Int);
  VarRecord* t = s.Local(fn, "t", TypeCode::String);
  VarRecord* v = s.Local(fn, "v", TypeCode::Variant);
  ASSERT_EQ(s.Compile(fn, s.List({s.Return()})), 1);
  const std::string store = "4C 8D 1D";
  const std::string code = s.CodeHex();
  ASSERT_EQ(s.CodeHex(7, 3), store) << code;
  EXPECT_EQ(s.CodeHex(14, 4), "4D 89 5E 08");
  int32_t disp = 0;
  std::memcpy(&disp, s.Code(10), 4);
  const uint64_t record = 14 + static_cast<uint64_t>(disp);
  const std::vector<uint32_t> words = {
      static_cast<uint32_t>(kFrameRecordMark), static_cast<uint32_t>(kFrameRecordMark >> 32),
      1, static_cast<uint32_t>(o->offset),
      2, static_cast<uint32_t>(p->offset), static_cast<uint32_t>(t->offset),
      1, static_cast<uint32_t>(v->offset)};
  ASSERT_EQ(record + 4 * words.size(), s.Size()) << "the record ends the function";
  EXPECT_EQ(s.CodeWords(record), words);
  // Both exits, the return statement's and the end of the body.
  const std::string clear = "49 C7 46 08 00 00 00 00";
  const size_t first = code.find(clear);
  ASSERT_NE(first, std::string::npos) << code;
  EXPECT_NE(code.find(clear, first + 1), std::string::npos) << code;

  FunctionFixture plain(Target::X64);
  FuncRecord* g = plain.Func();
  plain.Local(g, "i", TypeCode::Int);
  ASSERT_EQ(plain.Compile(g, plain.List({plain.Return()})), 1);
  EXPECT_EQ(plain.CodeHex().find(store), std::string::npos) << plain.CodeHex();

  // ARM64: adr x16, record; str x16, [x22, #8] at the entry, the adr aimed
  // at the same record; str xzr, [x22, #8] at both exits.
  FunctionFixture arm(Target::Arm64);
  FuncRecord* a = arm.Func();
  VarRecord* ap = arm.Param(a, "p", TypeCode::String);
  VarRecord* ao = arm.Local(a, "o", TypeCode::Object);
  arm.Local(a, "i", TypeCode::Int);
  VarRecord* at = arm.Local(a, "t", TypeCode::String);
  VarRecord* av = arm.Local(a, "v", TypeCode::Variant);
  ASSERT_EQ(arm.Compile(a, arm.List({arm.Return()})), 1);
  const std::vector<uint32_t> armCode = arm.CodeWords();
  constexpr uint32_t kStoreX16 = 0xF90006D0;  // str x16, [x22, #8]
  constexpr uint32_t kClearWord = 0xF90006DF;  // str xzr, [x22, #8]
  uint64_t adr = armCode.size();
  for (uint64_t i = 1; i < armCode.size(); ++i) {
    if (armCode[i] == kStoreX16 && (armCode[i - 1] & 0x9F00001F) == 0x10000010) adr = i - 1;
  }
  ASSERT_LT(adr, armCode.size()) << arm.CodeHex();
  const uint32_t adrWord = armCode[adr];
  const int64_t imm = static_cast<int32_t>((((adrWord >> 5) & 0x7FFFF) << 2 | ((adrWord >> 29) & 3)) << 11) >> 11;
  const uint64_t armRecord = 4 * adr + static_cast<uint64_t>(imm);
  const std::vector<uint32_t> armWords = {
      static_cast<uint32_t>(kFrameRecordMark), static_cast<uint32_t>(kFrameRecordMark >> 32),
      1, static_cast<uint32_t>(ao->offset),
      2, static_cast<uint32_t>(ap->offset), static_cast<uint32_t>(at->offset),
      1, static_cast<uint32_t>(av->offset)};
  ASSERT_EQ(armRecord + 4 * armWords.size(), arm.Size()) << "the record ends the function";
  EXPECT_EQ(arm.CodeWords(armRecord), armWords);
  EXPECT_EQ(std::count(armCode.begin(), armCode.end(), kClearWord), 2) << arm.CodeHex();

  FunctionFixture armPlain(Target::Arm64);
  FuncRecord* ag = armPlain.Func();
  armPlain.Local(ag, "i", TypeCode::Int);
  ASSERT_EQ(armPlain.Compile(ag, armPlain.List({armPlain.Return()})), 1);
  const std::vector<uint32_t> plainCode = armPlain.CodeWords();
  EXPECT_EQ(std::count(plainCode.begin(), plainCode.end(), kStoreX16), 0) << armPlain.CodeHex();
}

// A frame whose body calls but whose slots hold only numbers would get a
// record that lists nothing: on x86-64 its entry's store becomes a single
// no-operation of its length, every exit's clear the short form of the
// return that follows it, and no record follows the code; a string local
// keeps them. ARM64 keeps its words.
TEST(FunctionCode, ARecordThatListsNothingIsLeftOut) {
  const std::string store = "4C 8D 1D";
  const std::string clear = "49 C7 46 08 00 00 00 00";
  const std::string nop11 = "66 66 2E 0F 1F 84 00 00 00 00 00";
  // The clear before the return: the return in its short form, then the
  // return as written.
  const std::string clearNop = "48 83 C4 08 C3 CC CC CC 48 81 C4 08 00 00 00 C3";
  const std::string mark = "46 52 4D 45 43 52 44 31";  // the record's first bytes
  const auto count = [](const std::string& code, const std::string& part) {
    size_t n = 0;
    for (size_t at = code.find(part); at != std::string::npos; at = code.find(part, at + 1)) ++n;
    return n;
  };
  for (const bool stringLocal : {false, true}) {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    s.Param(fn, "a", TypeCode::Int);
    s.Local(fn, "n", TypeCode::Float);
    if (stringLocal) s.Local(fn, "t", TypeCode::String);
    BlockNode* body = s.List({s.Mark(1), s.Return(), s.Mark(2)});
    body->items->base.parsedKind = ItemOpen;  // the body makes a call
    ASSERT_EQ(s.Compile(fn, body), 1);
    const std::string code = s.CodeHex();
    if (stringLocal) {
      EXPECT_EQ(s.CodeHex(7, 3), store) << code;
      EXPECT_EQ(count(code, clear), 2u) << code;
      EXPECT_EQ(count(code, nop11), 0u) << code;
      EXPECT_EQ(count(code, mark), 1u) << code;
    } else {
      EXPECT_EQ(s.CodeHex(7, 11), nop11) << code;
      EXPECT_EQ(count(code, store), 0u) << code;
      EXPECT_EQ(count(code, clear), 0u) << code;
      EXPECT_EQ(count(code, clearNop), 2u) << code;
      EXPECT_EQ(count(code, mark), 0u) << code;
      EXPECT_EQ(code.substr(code.size() - 2), "C3") << "the code ends with the last exit: " << code;
    }
  }
  FunctionFixture arm(Target::Arm64);
  FuncRecord* a = arm.Func("f", TypeCode::Int);
  arm.Param(a, "a", TypeCode::Int);
  BlockNode* body = arm.List({arm.Mark(1), arm.Return()});
  body->items->base.parsedKind = ItemOpen;
  ASSERT_EQ(arm.Compile(a, body), 1);
  const std::vector<uint32_t> armCode = arm.CodeWords();
  EXPECT_EQ(std::count(armCode.begin(), armCode.end(), 0xF90006D0u), 1) << arm.CodeHex();  // str x16, [x22, #8]
}

// ---- The frame on the machine stack ------------------------------------------

// A function's calls may take its frame on the machine stack only where it
// is a plain script function of the default form whose parameters and
// locals are numbers, whose frame holds nothing to give back, whose body
// compiled no call and that has no try, no assembler block and no
// breakpoint, at any depth of its body. Each row breaks one of these but
// the first two (round brackets that group or hold a condition are no
// call). The compiled function keeps the answer in its LeafFrame word.
TEST(FunctionCode, AFrameOnTheMachineStackOnlyWhereItsConditionsHold) {
  enum Change {
    kNone, kByValueKind, kStringLocal, kVariantParam, kObjectLocal, kArrayLocal, kPointerLocal, kByteLocal,
    kStringTemp, kCall, kBrackets, kTry, kNestedAsm, kBreakpoint, kMethod, kVirtual, kThread, kOwnFrame, kNative,
  };
  const struct {
    const char* what;
    Change change;
    bool leaf;
  } rows[] = {
      {"numbers only", kNone, true},
      {"round brackets", kBrackets, true},
      {"the by-value kind", kByValueKind, true},
      {"a string local", kStringLocal, false},
      {"a variant parameter", kVariantParam, false},
      {"an object local", kObjectLocal, false},
      {"an array of ints", kArrayLocal, false},
      {"a pointer", kPointerLocal, false},
      {"a C byte", kByteLocal, false},
      {"a string temporary", kStringTemp, false},
      {"a call", kCall, false},
      {"a try", kTry, false},
      {"an assembler block in a nested block", kNestedAsm, false},
      {"a breakpoint", kBreakpoint, false},
      {"a method", kMethod, false},
      {"a virtual function", kVirtual, false},
      {"a thread body", kThread, false},
      {"a frame of its own", kOwnFrame, false},
      {"native code", kNative, false},
  };
  for (const auto& row : rows) {
    FunctionFixture s(Target::X64, row.change == kNative);
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    s.Param(fn, "a", TypeCode::Int);
    s.Param(fn, "x", row.change == kVariantParam ? TypeCode::Variant : TypeCode::Float);
    s.Local(fn, "n", TypeCode::Int64);
    VarRecord* v = s.Local(fn, "v", TypeCode::Int);
    BlockNode* inner = s.Mark(1);
    BlockNode* nested = s.WithChildren(s.Node(BlockKind::If, {s.Const(1)}), {s.Mark(2), inner});
    BlockNode* body = s.List({s.Mark(3), nested, s.Return()});
    ClassRecord* owner = s.Struct(16, 8, 1);
    s.c()->Context->Lowering->FunctionState.CallsCompiled = 0;
    switch (row.change) {
      case kByValueKind: fn->kind = 1; break;
      case kStringLocal: v->type = TypeCode::String; break;
      case kObjectLocal: v->type = TypeCode::Object; break;
      case kArrayLocal: s.Dims(v, {4}); break;
      case kPointerLocal: v->level = 1; break;
      case kByteLocal: v->type = TypeCode::Byte; break;
      case kStringTemp: FunctionFixture::Temp(fn, TypeCode::String, 64); break;
      case kCall: s.c()->Context->Lowering->FunctionState.CallsCompiled = 1; break;
      case kBrackets:
        body->items->base.parsedKind = ItemOpen;
        inner->items->base.parsedKind = ItemOpen;
        break;
      case kTry: body = s.List({s.WithChildren(s.Node(BlockKind::Try), {s.Mark(4)}), s.Return()}); break;
      case kNestedAsm: inner->kind = BlockKind::Asm; break;
      case kBreakpoint: body->kind = BlockKind::Breakpoint; break;
      case kMethod: fn->ownerClass = owner; break;
      case kVirtual: fn->virtualKind = 1; break;
      case kThread: fn->thread = 1; break;
      case kOwnFrame: FuncOwnFrame(fn) = 1; break;
      default: break;
    }
    EXPECT_EQ(FunctionHasLeafFrame(s.c(), fn, body), row.leaf) << row.what;
    for (TempVarRecord* t = FuncTemps(fn); t != nullptr;) {
      TempVarRecord* next = t->nextTemp;
      (void)FreeS(t);
      t = next;
    }
    *FuncTempsHead(fn) = nullptr;
  }
  for (const bool numbers : {true, false}) {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func("f", TypeCode::Int);
    s.Param(fn, "a", TypeCode::Int);
    s.Local(fn, "t", numbers ? TypeCode::Int : TypeCode::String);
    ASSERT_EQ(s.Compile(fn, s.List({s.Mark(1), s.Return()})), 1);
    EXPECT_EQ(FuncWordOf(fn, FuncWord::LeafFrame), numbers ? 1 : 0);
  }
}


TEST(FunctionCode, ABodyDeclaredElsewhere) {
  const char* message = "Not defined source code for the function: lost\nIf you use dynamic code, use virtual functions";
  {
    // The default form: the message through the error hook, then the head
    // and exit around an empty body.
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func("lost");
    fn->kind = 4;
    ASSERT_EQ(s.Compile(fn), 1);
    ASSERT_EQ(s.errors().size(), 1u);
    EXPECT_EQ(s.errors()[0], message);
    EXPECT_EQ(s.c()->errorSeen, 0) << "no compile error";
    EXPECT_EQ(s.Size(), 15u);
  }
  {
    // Native: a method emits nothing at all; a free function its head and
    // exit, silently.
    FunctionFixture s(Target::X64, true);
    FuncRecord* method = s.Func("m");
    method->kind = 4;
    method->ownerClass = s.Struct(8, 8, ClassKind::Class);
    ASSERT_EQ(s.Compile(method), 1);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(FuncCodeOffset(method), 0);
    FuncRecord* free = s.Func("lost");
    free->kind = 4;
    ASSERT_EQ(s.Compile(free), 1);
    EXPECT_GT(s.Size(), 0u);
    EXPECT_TRUE(s.errors().empty());
  }
  // Late-bound free functions, C-ABI kinds and default-form methods get no
  // message.
  for (int k = 0; k < 3; ++k) {
    FunctionFixture s(Target::X64);
    FuncRecord* fn = s.Func("x");
    fn->kind = 4;
    if (k == 0) fn->lateBound = 1;
    if (k == 1) fn->kind = TypeCode::DllFunction;
    if (k == 2) fn->ownerClass = s.Struct(8, 8, ClassKind::Class);
    ASSERT_EQ(s.Compile(fn), 1);
    EXPECT_TRUE(s.errors().empty()) << k;
    EXPECT_EQ(s.Size(), 15u) << k;
  }
}

// In the default form a script's own prototype, and a plain method
// declared in its own class, that no definition followed get the message
// too (their calls ran an empty body and read an empty result); a
// function defined with an empty body, a virtual method, a method of a
// header class and native code do not.
TEST(FunctionCode, APrototypeNeverDefined) {
  const struct {
    const char* what;
    bool native;
    int64_t kind;
    int64_t withoutBody;
    int owner;  // 0 none, 1 a script class, 2 a header class
    int64_t virtualKind;
    bool reported;
  } rows[] = {
      {"free prototype", false, 1, 1, 0, 0, true},
      {"method declared in its class", false, 4, 1, 1, 0, true},
      {"defined with an empty body", false, 1, 0, 0, 0, false},
      {"virtual method", false, 4, 1, 1, 1, false},
      {"method of a header class", false, 4, 1, 2, 0, false},
      {"native prototype", true, 1, 1, 0, 0, false},
  };
  for (const auto& row : rows) {
    FunctionFixture s(Target::X64, row.native);
    FuncRecord* fn = s.Func("lost");
    fn->kind = row.kind;
    fn->withoutBody = row.withoutBody;
    fn->virtualKind = row.virtualKind;
    if (row.owner != 0) {
      ClassRecord* cls = s.Struct(8, 8, ClassKind::Class);
      if (row.owner == 2) cls->modifier = 1;
      fn->ownerClass = cls;
    }
    ASSERT_EQ(s.Compile(fn), 1) << row.what;
    if (row.reported) {
      ASSERT_EQ(s.errors().size(), 1u) << row.what;
      EXPECT_EQ(s.errors()[0],
                "Not defined source code for the function: lost\nIf you use dynamic code, use "
                "virtual functions")
          << row.what;
    } else {
      EXPECT_TRUE(s.errors().empty()) << row.what;
    }
  }
}

// A break or continue that no loop encloses ends the body's walk; the
// function reports it at its statement.
TEST(FunctionCode, ABreakOutsideEveryLoopIsReported) {
  for (const int64_t kind : {BlockKind::Break, BlockKind::Continue}) {
    FunctionFixture s(Target::X64);
    ASSERT_EQ(s.Compile(s.Func(), s.List({s.Node(kind, {}, 4), s.Mark(5)})), 1);
    ASSERT_EQ(s.errors().size(), 1u);
    EXPECT_EQ(s.errors()[0], kind == BlockKind::Break ? "Error: Unexpected 'break', String: 4\r\n"
                                                      : "Error: Unexpected 'continue', String: 4\r\n");
    EXPECT_EQ(s.c()->errorSeen, 1);
  }
}

// ---- The side file ------------------------------------------------------------------

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  int ch;
  while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
  std::fclose(f);
  return bytes;
}

struct NamedRecord {
  uint64_t kind;
  uint64_t words[5];
  std::string name;
};

// The named records from at on (statement records, 40 bytes and more, are
// passed over by their kinds).
std::vector<NamedRecord> NamedRecords(const std::vector<uint8_t>& b, size_t at) {
  std::vector<NamedRecord> out;
  while (at + 50 <= b.size()) {
    NamedRecord r;
    std::memcpy(&r.kind, &b[at], 8);
    if (r.kind != 13 && r.kind != 14) {
      at += 40;
      continue;
    }
    std::memcpy(r.words, &b[at + 8], 40);
    uint16_t l;
    std::memcpy(&l, &b[at + 48], 2);
    r.name.assign(reinterpret_cast<const char*>(&b[at + 50]), l);
    at += 50 + l + 1;
    out.push_back(r);
  }
  return out;
}

// After its exit a native function writes its record and one per
// parameter and local, with the end offset behind the exit; the measured
// statements of a first pass write nothing.
TEST(FunctionCode, NativeFunctionsEndWithTheirSideFileRecords) {
  FunctionFixture s(Target::X64, true);
  char path[96];
  std::snprintf(path, sizeof path, "/tmp/zav_func_side_%d.dbg.tmp", static_cast<int>(getpid()));
  s.c()->DgFile = FileOpen(path, "wn");
  ASSERT_GT(s.c()->DgFile, 0);
  FuncRecord* fn = s.Func("f", TypeCode::Int);
  fn->preMeasure = 1;
  s.Param(fn, "a", TypeCode::Int);
  VarRecord* b = s.Param(fn, "b", TypeCode::Pointer);
  b->level = 1;
  b->pointee = TypeCode::Int;
  s.Local(fn, "l", TypeCode::String);
  BlockNode* body = s.List({s.Mark(3, 12)});
  body->sourceFile = "main.zav";
  ASSERT_EQ(s.Compile(fn, body), 1);
  (void)FileClose(s.c()->DgFile);
  s.c()->DgFile = 0;
  const std::vector<uint8_t> bytes = ReadFile(path);
  std::remove(path);
  uint64_t statementRecords = 0;
  for (size_t at = 0; at + 8 <= bytes.size() && bytes[at] == 2; at += 40) ++statementRecords;
  EXPECT_EQ(statementRecords, 1u) << "the real pass alone";
  const std::vector<NamedRecord> named = NamedRecords(bytes, 40);
  ASSERT_EQ(named.size(), 4u);
  const uint64_t end = s.Size();
  EXPECT_EQ(named[0].kind, 13u);
  EXPECT_EQ(named[0].name, "main.zav");
  EXPECT_EQ(named[0].words[3], 0u);  // the entry
  EXPECT_EQ(named[0].words[4], end);
  const std::vector<std::string> names = {"a", "b", "l"};
  const std::vector<uint64_t> offsets = {48, 56, 32};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(named[i + 1].kind, 14u);
    EXPECT_EQ(named[i + 1].name, names[i]);
    EXPECT_EQ(named[i + 1].words[2], offsets[i]) << names[i];
    EXPECT_EQ(named[i + 1].words[4], end);
  }
  EXPECT_EQ(named[2].words[1], 0x10006u) << "level 1 over int";
}

TEST(FunctionCode, NamedRecordsBoundTheirNames) {
  char path[96];
  std::snprintf(path, sizeof path, "/tmp/zav_named_%d.dbg.tmp", static_cast<int>(getpid()));
  const int64_t h = FileOpen(path, "wn");
  ASSERT_GT(h, 0);
  const uint64_t words[5] = {1, 2, 3, 4, 5};
  const std::string longName(5000, 'n');
  EXPECT_EQ(WriteNamedDgRecord(h, 14, words, ""), 1);
  EXPECT_EQ(WriteNamedDgRecord(h, 14, words, longName.c_str()), 4001);
  EXPECT_EQ(WriteNamedDgRecord(h, 14, words, nullptr), 0);
  EXPECT_EQ(WriteNamedDgRecord(0, 14, words, "x"), 0);
  (void)FileClose(h);
  const std::vector<uint8_t> b = ReadFile(path);
  std::remove(path);
  ASSERT_EQ(b.size(), 51u + 50 + 4001);
  uint16_t l;
  std::memcpy(&l, &b[48], 2);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(b[50], 0);
  std::memcpy(&l, &b[51 + 48], 2);
  EXPECT_EQ(l, 4000);
  EXPECT_EQ(b.back(), 'n') << "4001 bytes of the name, no terminating zero";
}

// The function record numbers the source file of the body: 0 for the
// script, else the file's place in the order of inclusion.
TEST(FunctionCode, TheFunctionRecordNumbersItsIncludedFile) {
  IncludedFileRecord first{};
  IncludedFileRecord second{};
  second.previous = &first;
  const struct {
    void* file;
    uint64_t number;
  } cases[] = {{nullptr, 0}, {&first, 1}, {&second, 2}};
  for (const auto& c : cases) {
    char path[96];
    std::snprintf(path, sizeof path, "/tmp/zav_fileno_%d.dbg.tmp", static_cast<int>(getpid()));
    const int64_t h = FileOpen(path, "wn");
    ASSERT_GT(h, 0);
    FunctionFixture s(Target::X64, true);
    FuncRecord* fn = s.Func("f");
    fn->sourceName = "inc.zav";
    fn->sourceFile = c.file;
    EXPECT_TRUE(WriteFuncDebugRecords(h, fn, 7));
    (void)FileClose(h);
    const std::vector<NamedRecord> named = NamedRecords(ReadFile(path), 0);
    std::remove(path);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].kind, 13u);
    EXPECT_EQ(named[0].words[2], c.number);
  }
}

// A function without a source file gets no function record, but its
// variables' records; a variable without a name gets none.
TEST(FunctionCode, RecordsWithoutNames) {
  char path[96];
  std::snprintf(path, sizeof path, "/tmp/zav_norec_%d.dbg.tmp", static_cast<int>(getpid()));
  const int64_t h = FileOpen(path, "wn");
  ASSERT_GT(h, 0);
  FunctionFixture s(Target::X64, true);
  FuncRecord* fn = s.Func("f");
  s.Param(fn, nullptr, TypeCode::Int);
  s.Local(fn, "l", TypeCode::Int);
  EXPECT_TRUE(WriteFuncDebugRecords(h, fn, 99));
  (void)FileClose(h);
  const std::vector<NamedRecord> named = NamedRecords(ReadFile(path), 0);
  std::remove(path);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].name, "l");
  EXPECT_EQ(named[0].words[4], 99u);
}

}  // namespace
}  // namespace zav::codegen_test

// ---- Constructor code --------------------------------------------------------------------

namespace zav::codegen_test {
namespace {

// A constructor stores its class's integer member initialisers in front of
// its body: the object from the frame's third word, then a 64-bit store
// per member (none for a member at offset 0); an ordinary method of the
// class and a constructor of a class without a base emit nothing more.
TEST(ConstructorCode, MemberInitialisersAreStoredFromTheObjectInTheFrame) {
  FunctionFixture s(Target::X64);
  ClassRecord* cls = s.Struct(48, 8, ClassKind::Class);
  VarRecord* first = s.NamedVar("a", TypeCode::Int, 0);
  first->initKind = 6;
  first->initValue = 9;  // offset 0: no store
  VarRecord* n = s.NamedVar("n", TypeCode::Int, 0);
  n->offset = 24;
  n->initKind = 6;
  n->initValue = 5;
  VarRecord* plain = s.NamedVar("m", TypeCode::Int, 0);
  plain->offset = 32;
  first->next = n;
  n->next = plain;
  cls->membersFirst = first;
  FuncRecord* ctor = s.Func("C");
  ctor->ownerClass = cls;
  cls->constructorMark = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ctor));
  ASSERT_EQ(s.Compile(ctor), 1);
  const std::string code = s.CodeHex();
  const std::string store = "49 8B 46 10 48 C7 40 18 05 00 00 00";  // mov rax, [r14+16]; mov qword [rax+24], 5
  EXPECT_NE(code.find(store), std::string::npos) << code;
  EXPECT_EQ(code.find(store), code.rfind(store)) << "once: " << code;
  EXPECT_EQ(code.find("48 C7 40 00"), std::string::npos) << "no store at offset 0: " << code;

  FunctionFixture t(Target::X64);
  FuncRecord* method = t.Func("g");
  method->ownerClass = cls;  // not the class's constructor
  ASSERT_EQ(t.Compile(method), 1);
  EXPECT_EQ(t.CodeHex(), "48 81 EC 08 00 00 00 48 81 C4 08 00 00 00 C3");
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// A native function's prologue loads the data base RIP-relative: the
// object writer learns the displacement's code offset, once per function
// (the measuring pass records none).
TEST(FunctionCode, TheDataBaseLoadOfANativePrologueIsASiteForTheObjectWriter) {
  FunctionFixture s(Target::X64, true);
  const uint64_t before = GetDataBaseSiteCount(s.c());
  FuncRecord* fn = s.Func("f", TypeCode::Int);
  fn->preMeasure = 1;
  ASSERT_EQ(s.Compile(fn, s.List({s.Mark(3, 12)})), 1);
  ASSERT_EQ(GetDataBaseSiteCount(s.c()), before + 1);
  const uint64_t site = GetDataBaseSite(s.c(), before);
  ASSERT_GE(site, 3u);
  ASSERT_LE(site + 4, s.c()->CodeSize);
  EXPECT_EQ(Hex(s.c()->CodeBuf + site - 3, 3), "48 8D 1D") << "lea rbx, [rip + disp32]";
}

// ---- Bodies kept unpacked ----------------------------------------------------------------

// The first bodies of a source keep their statements unpacked for the
// compilation, as far as the parser's budget goes, and the others wait
// packed: the image is the same byte for byte however many went which way
// (none kept, some, all; a long body and a body with texts among them).
TEST(FunctionCode, TheImageIsTheSameWhicheverBodiesWaitedPacked) {
  std::string source = "int g0;\nint g1;\nint g2;\n";
  for (int k = 0; k < 40; ++k) {
    const std::string n = std::to_string(k);
    source += "int f" + n + "(int a, int b)\n{\n   int c;\n   int d;\n   c = a + b * " + n + ";\n";
    source += k == 0 ? "   d = a;\n" : "   d = f" + std::to_string(k - 1) + "(a, b);\n";
    source += "   if (c > d) c = d; else { c = d - 1; }\n   for (c = 0; c < 3; c++) { d = d + c; }\n";
    source += "   while (d > 9) d = d / 2;\n   g" + std::to_string(k % 3) + " = c + d;\n";
    if (k % 7 == 3) source += "   print \"f" + n + "\"; print c; print \"\\n\";\n";
    if (k == 20) {
      for (int i = 0; i < 40; ++i) source += "   c = c + (d ^ " + std::to_string(i) + ") * 3;\n";
    }
    source += "   return c - d;\n}\n";
  }
  source += "void main()\n{\n   print f39(1, 2);\n}\n";
  const uint64_t budgets[] = {0, 40000, kUnpackedBodyBudget};
  std::string images[3];
  uint64_t kept[3] = {};
  for (int i = 0; i < 3; ++i) {
    CompilerFixture<> f;
    f.c->unpackedBodyBudget = budgets[i];
    f.Parse(source);
    ASSERT_EQ(f.c->scanner->scanOk, 1) << budgets[i];
    kept[i] = f.c->unpackedBodyBytes;
    const int64_t quiet = EngineQuietFlag;
    EngineQuietFlag = 1;
    uint64_t size = 0;
    uint8_t* image = f.c->Compile(&size, nullptr);
    EngineQuietFlag = quiet;
    ASSERT_NE(image, nullptr) << budgets[i];
    EXPECT_TRUE(f.log.texts.empty()) << budgets[i];
    images[i].assign(reinterpret_cast<const char*>(image), size);
    (void)PgMemoryFree(image);
    f.c->firstNode = f.c->lastNode = nullptr;
  }
  EXPECT_EQ(kept[0], 0u);
  EXPECT_GT(kept[1], 0u);
  EXPECT_LE(kept[1], budgets[1]);
  EXPECT_GT(kept[2], kept[1]);
  EXPECT_TRUE(images[1] == images[0]) << "some bodies kept unpacked";
  EXPECT_TRUE(images[2] == images[0]) << "every short body kept unpacked";
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// ---- Arguments copied from the caller's frame ---------------------------------------------

// An argument that copies an int variable of the caller's frame is written
// at once instead of through the operand loader and the word copy: the
// image is the same byte for byte as with the general roads alone, for
// every shape of argument beside it (locals and parameters near and far
// in the frame, int64, by-reference parameters on either side, globals,
// elements, texts, doubles, computed values, calls as arguments, methods,
// built-ins, callees compiled before and after the caller).
TEST(FunctionCode, AnArgumentCopiedFromTheCallersFrameIsWrittenAsTheGeneralRoadsWriteIt) {
  std::string source = "int g0;\nint arr[4];\n";
  source += "int two(int a, int b)\n{\n   return a - b;\n}\n";
  source += "int64 wide(int64 a, int b)\n{\n   return a + b;\n}\n";
  source += "void bump(int &k)\n{\n   k = k + 1;\n}\n";
  source += "string text(string s, int n)\n{\n   return s;\n}\n";
  source += "float half(float x, int n)\n{\n   return x / 2;\n}\n";
  source += "class Box\n{\n   int v;\n   int put(int a, int b) { v = two(a, b); return v; }\n};\n";
  source += "int caller(int a, int b, int &r)\n{\n   int c;\n   int d;\n   int64 w;\n   string s;\n";
  source += "   float x;\n";
  for (int i = 0; i < 20; ++i) source += "   int far" + std::to_string(i) + ";\n";
  source += "   c = a + b;\n   d = c * 2;\n   w = 7;\n   s = \"t\";\n   x = 1.5;\n   far19 = d;\n";
  source += "   c = two(a, b);\n   c = two(c, d) + two(d, c);\n   c = two(far19, far0);\n";
  source += "   c = two(g0, a);\n   c = two(arr[1], b);\n   c = two(a + 1, b);\n   c = two(r, a);\n";
  source += "   c = two(two(a, b), later(c, d));\n   w = wide(w, c);\n   bump(c);\n   bump(r);\n";
  source += "   s = text(s, c);\n   x = half(x, d);\n   print c;\n   g0 = later(d, a);\n";
  source += "   return c + d;\n}\n";
  source += "int near(int a, int b)\n{\n   int c;\n   c = two(a, b);\n   c = two(c, a) + two(b, c);\n";
  source += "   return later(c, b);\n}\n";
  source += "int later(int a, int b)\n{\n   int e;\n   e = two(b, a);\n   return e;\n}\n";
  source += "void main()\n{\n   int r;\n   Box q;\n   r = 3;\n   print caller(1, 2, r);\n   print near(r, 1);\n   print q.put(4, 5);\n}\n";
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    KeepToGeneralOperatorPath(i == 1);
    CompilerFixture<> f;
    f.Parse(source);
    ASSERT_EQ(f.c->scanner->scanOk, 1);
    const int64_t quiet = EngineQuietFlag;
    EngineQuietFlag = 1;
    uint64_t size = 0;
    uint8_t* image = f.c->Compile(&size, nullptr);
    EngineQuietFlag = quiet;
    KeepToGeneralOperatorPath(false);
    ASSERT_NE(image, nullptr) << i;
    EXPECT_TRUE(f.log.texts.empty()) << (f.log.texts.empty() ? "" : f.log.texts[0]);
    images[i].assign(reinterpret_cast<const char*>(image), size);
    (void)PgMemoryFree(image);
    f.c->firstNode = f.c->lastNode = nullptr;
  }
  EXPECT_TRUE(images[0] == images[1]) << "the arguments written at once";
}

}  // namespace
}  // namespace zav::codegen_test

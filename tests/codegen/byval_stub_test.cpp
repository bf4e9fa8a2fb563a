// The entry stub of object parameters received by value: which parameters
// it takes, its length and bytes on each target and convention, when it is
// left out, and where the function compiler puts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "function_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

uint64_t Stub(const FunctionFixture& s, const FuncRecord* fn, std::vector<uint8_t>* out, bool windows = false) {
  out->assign(kByValStubBytes, 0);
  const uint64_t n = BuildByValIncStub(s.c(), fn, out->data(), windows);
  out->resize(n);
  return n;
}

FuncRecord* WithObjects(FunctionFixture& s, int count) {
  FuncRecord* fn = s.Func();
  for (int i = 0; i < count; ++i) s.Param(fn, "o", TypeCode::Object)->offset = 32 + 8 * i;
  return fn;
}

// A thread body: a function the script call is not the only way into,
// whose stub keeps every register its arguments may be in.
FuncRecord* ThreadBody(FuncRecord* fn) {
  fn->thread = 1;
  return fn;
}

// 21 bytes of saving (25 with the Windows shadow area), 24 per parameter,
// 17 of restoring on x86-64; a plain function's stub keeps only the stack
// pointer: 7 bytes (11 on Windows), 24 per parameter, 3. 48 + 24 per
// parameter on ARM64 for either. At most 40 parameters, and more give no
// stub at all.
TEST(ByValStub, Lengths) {
  struct Case {
    Target target;
    bool windows;
    bool plain;
    int params;
    uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {Target::X64, false, false, 0, 0},    {Target::X64, false, false, 1, 62},
      {Target::X64, true, false, 1, 66},    {Target::X64, false, false, 40, 998},
      {Target::X64, true, false, 40, 1002}, {Target::X64, false, false, 41, 0},
      {Target::X64, false, true, 0, 0},     {Target::X64, false, true, 1, 34},
      {Target::X64, true, true, 1, 38},     {Target::X64, false, true, 40, 970},
      {Target::X64, true, true, 40, 974},   {Target::X64, false, true, 41, 0},
      {Target::Arm64, false, false, 1, 72}, {Target::Arm64, false, false, 40, 1008},
      {Target::Arm64, false, false, 41, 0}, {Target::Arm64, false, true, 1, 72},
      {Target::Arm64, false, true, 40, 1008},
  };
  for (const Case& k : cases) {
    FunctionFixture s(k.target);
    FuncRecord* fn = WithObjects(s, k.params);
    if (!k.plain) ThreadBody(fn);
    std::vector<uint8_t> out;
    EXPECT_EQ(Stub(s, fn, &out, k.windows), k.bytes) << k.params << (k.plain ? " plain" : " thread body");
  }
}

TEST(ByValStub, X64Bytes) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = ThreadBody(s.Func());
  s.Param(fn, "o", TypeCode::Object)->offset = 0x48;
  std::vector<uint8_t> out;
  ASSERT_EQ(Stub(s, fn, &out), 62u);
  EXPECT_EQ(Hex(out.data(), out.size()),
            "50 51 52 56 57 41 50 41 51 41 52 41 53 53 48 89 E3 48 83 E4 F0 "
            "49 8D BE 48 00 00 00 49 8B 84 24 08 07 00 00 48 8B 80 88 03 00 00 FF D0 "
            "48 89 DC 5B 41 5B 41 5A 41 59 41 58 5F 5E 5A 59 58");
  ASSERT_EQ(Stub(s, fn, &out, /*windows=*/true), 66u);
  EXPECT_EQ(Hex(out.data() + 21, 4), "48 83 EC 20") << "the shadow area";
  EXPECT_EQ(Hex(out.data() + 25, 7), "49 8D 8E 48 00 00 00") << "the argument in rcx";
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"48 89 E3", "mov rbx, rsp"},
                {"48 83 E4 F0", "and rsp, -16"},
                {"48 83 EC 20", "sub rsp, 32"},
                {"49 8D BE 48 00 00 00", "lea rdi, [r14 + 72]"},
                {"49 8D 8E 48 00 00 00", "lea rcx, [r14 + 72]"},
                {"49 8B 84 24 08 07 00 00", "mov rax, qword ptr [r12 + 1800]"},
                {"48 8B 80 88 03 00 00", "mov rax, qword ptr [rax + 904]"},
                {"48 89 DC", "mov rsp, rbx"}});
}

// A plain script function's stub: the stack pointer kept in rbx and the
// calls, no register saved; on Windows the shadow area and the argument in
// rcx as with the saves.
TEST(ByValStub, X64BytesOfAPlainFunction) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "o", TypeCode::Object)->offset = 0x48;
  s.Param(fn, "p", TypeCode::Object)->offset = 0x50;
  std::vector<uint8_t> out;
  ASSERT_EQ(Stub(s, fn, &out), 58u);
  EXPECT_EQ(Hex(out.data(), out.size()),
            "48 89 E3 48 83 E4 F0 "
            "49 8D BE 48 00 00 00 49 8B 84 24 08 07 00 00 48 8B 80 88 03 00 00 FF D0 "
            "49 8D BE 50 00 00 00 49 8B 84 24 08 07 00 00 48 8B 80 88 03 00 00 FF D0 "
            "48 89 DC");
  ASSERT_EQ(Stub(s, fn, &out, /*windows=*/true), 62u);
  EXPECT_EQ(Hex(out.data(), 11), "48 89 E3 48 83 E4 F0 48 83 EC 20");
  EXPECT_EQ(Hex(out.data() + 11, 7), "49 8D 8E 48 00 00 00");
  EXPECT_EQ(Hex(out.data() + 59, 3), "48 89 DC");
}

// Which functions keep the saves: every one the script call is not the
// only way into (a method, a thread body, a dynamic or variadic function,
// one of another kind, one with a frame of its own). The ARM64 stub is the
// same for all of them.
TEST(ByValStub, WhichFunctionsSaveTheRegisters) {
  ClassRecord owner{};
  struct Case {
    const char* what;
    void (*make)(FuncRecord* fn, ClassRecord* owner);
    bool saves;
  };
  const std::vector<Case> cases = {
      {"plain", [](FuncRecord*, ClassRecord*) {}, false},
      {"kind 1", [](FuncRecord* fn, ClassRecord*) { fn->kind = 1; }, false},
      {"method", [](FuncRecord* fn, ClassRecord* o) { fn->ownerClass = o; }, true},
      {"virtual", [](FuncRecord* fn, ClassRecord*) { fn->virtualKind = 1; }, true},
      {"thread body", [](FuncRecord* fn, ClassRecord*) { fn->thread = 1; }, true},
      {"variadic", [](FuncRecord* fn, ClassRecord*) { fn->variadicKind = 1; }, true},
      {"kind 4", [](FuncRecord* fn, ClassRecord*) { fn->kind = 4; }, true},
      {"own frame", [](FuncRecord* fn, ClassRecord*) { FuncOwnFrame(fn) = 1; }, true},
  };
  for (const Case& k : cases) {
    for (const Target target : {Target::X64, Target::Arm64}) {
      FunctionFixture s(target);
      FuncRecord* fn = WithObjects(s, 1);
      k.make(fn, &owner);
      std::vector<uint8_t> out;
      const uint64_t n = Stub(s, fn, &out);
      if (target == Target::Arm64) {
        EXPECT_EQ(n, 72u) << k.what;
        continue;
      }
      ASSERT_EQ(n, k.saves ? 62u : 34u) << k.what;
      EXPECT_EQ(Hex(out.data(), 3), k.saves ? "50 51 52" : "48 89 E3") << k.what;
    }
  }
}

// An offset of 65536 and more takes both halves of the movz/movk pair.
TEST(ByValStub, Arm64Words) {
  FunctionFixture s(Target::Arm64);
  FuncRecord* fn = s.Func();
  s.Param(fn, "o", TypeCode::Object)->offset = 0x12348;
  std::vector<uint8_t> out;
  ASSERT_EQ(Stub(s, fn, &out), 72u);
  const std::vector<uint32_t> w = Words(out.data(), out.size());
  const std::vector<uint32_t> call(w.begin() + 6, w.begin() + 12);
  EXPECT_EQ(call, (std::vector<uint32_t>{0xD2846900, 0xF2A00020, 0x8B0002C0, 0xF9438690, 0xF941C610, 0xD63F0200}));
  CheckArmRows({{std::vector<uint32_t>(w.begin(), w.begin() + 6),
                 "sub sp, sp, #0x60; stp x0, x1, [sp]; stp x2, x3, [sp, #16]; stp x4, x5, [sp, #32]; "
                 "stp x6, x7, [sp, #48]; stp x9, x30, [sp, #64]"},
                {call,
                 "movz x0, #0x2348; movk x0, #1, lsl #16; add x0, x22, x0; ldr x16, [x20, #1800]; "
                 "ldr x16, [x16, #904]; blr x16"},
                {std::vector<uint32_t>(w.begin() + 12, w.end()),
                 "ldp x9, x30, [sp, #64]; ldp x6, x7, [sp, #48]; ldp x4, x5, [sp, #32]; ldp x2, x3, [sp, #16]; "
                 "ldp x0, x1, [sp]; add sp, sp, #0x60"}});
}

// Object parameters whose slot holds an address are passed over; the
// others keep their order whatever lies between them. A dynamic function
// and a null record get no stub.
TEST(ByValStub, WhichParametersAndWhichFunctions) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = ThreadBody(s.Func());
  s.Param(fn, "a", TypeCode::Object)->offset = 0x20;
  s.Param(fn, "s", TypeCode::String)->offset = 0x28;
  s.Param(fn, "r", TypeCode::Object, Storage::ByRef)->offset = 0x38;
  s.Param(fn, "w", TypeCode::Object, 18)->offset = 0x40;
  s.Param(fn, "b", TypeCode::Object)->offset = 0x48;
  std::vector<uint8_t> out;
  ASSERT_EQ(Stub(s, fn, &out), 21u + 2 * 24 + 17);
  EXPECT_EQ(Hex(out.data() + 21, 7), "49 8D BE 20 00 00 00");
  EXPECT_EQ(Hex(out.data() + 45, 7), "49 8D BE 48 00 00 00");
  EXPECT_TRUE(ByValStubTakesReferences(s.c(), fn));
  fn->dynamic = 1;
  EXPECT_EQ(Stub(s, fn, &out), 0u);
  EXPECT_FALSE(ByValStubTakesReferences(s.c(), fn));
  EXPECT_EQ(Stub(s, nullptr, &out), 0u);
}

// ZAV_NO_BYVAL_INC, whatever its value (empty too), switches the stub off;
// it is read once.
TEST(ByValStub, TheSwitchIsReadOnce) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = ThreadBody(WithObjects(s, 1));
  std::vector<uint8_t> out;
  ASSERT_EQ(setenv("ZAV_NO_BYVAL_INC", "", 1), 0);
  s.c()->Context->Lowering->FunctionState.NoByValIncSetting = -1;
  EXPECT_EQ(Stub(s, fn, &out), 0u);
  EXPECT_EQ(s.c()->Context->Lowering->FunctionState.NoByValIncSetting, 1);
  ASSERT_EQ(unsetenv("ZAV_NO_BYVAL_INC"), 0);
  EXPECT_EQ(Stub(s, fn, &out), 0u) << "read once";
  s.c()->Context->Lowering->FunctionState.NoByValIncSetting = -1;
  EXPECT_EQ(Stub(s, fn, &out), 62u);
  EXPECT_EQ(s.c()->Context->Lowering->FunctionState.NoByValIncSetting, 0);
  ASSERT_EQ(setenv("ZAV_NO_BYVAL_INC", "1", 1), 0);
  EXPECT_EQ(Stub(s, fn, &out), 62u) << "read once";
  ASSERT_EQ(unsetenv("ZAV_NO_BYVAL_INC"), 0);
}

// The switch is the compilation's: a compiler handed while another one's
// compilation is the thread's current keeps its own reading, and the
// clean-up's rule follows the same one.
TEST(ByValStub, TheSwitchIsReadFromTheCompilerHanded) {
  FunctionFixture first(Target::X64);
  FuncRecord* fn = ThreadBody(WithObjects(first, 1));
  first.c()->Context->Lowering->FunctionState.NoByValIncSetting = 1;
  FunctionFixture second(Target::X64);
  FuncRecord* other = ThreadBody(WithObjects(second, 1));
  second.c()->Context->Lowering->FunctionState.NoByValIncSetting = 0;
  std::vector<uint8_t> out;
  EXPECT_EQ(Stub(first, fn, &out), 0u) << "the first compilation has the stub switched off";
  EXPECT_FALSE(ByValStubTakesReferences(first.c(), fn));
  EXPECT_EQ(Stub(second, other, &out), 62u);
  EXPECT_TRUE(ByValStubTakesReferences(second.c(), other));
}

// The default form puts the stub after the first instruction (once, also
// with a measuring pass); native code never gets one.
TEST(ByValStub, WhereTheFunctionCompilerPutsIt) {
  for (const bool native : {false, true}) {
    for (const bool plain : {false, true}) {
      FunctionFixture s(Target::X64, native);
      FuncRecord* fn = WithObjects(s, 1);
      if (!plain) ThreadBody(fn);
      fn->preMeasure = 1;
      ASSERT_EQ(s.Compile(fn), 1);
      const std::string code = s.CodeHex();
      const std::string lea = "49 8D BE";
      if (native) {
        EXPECT_EQ(code.find(lea), std::string::npos) << code;
      } else {
        EXPECT_EQ(code.find(plain ? "48 81 EC 08 00 00 00 48 89 E3 48 83 E4 F0 49 8D BE"
                                  : "48 81 EC 08 00 00 00 50 51 52"),
                  0u)
            << code;
        EXPECT_EQ(code.find(lea, code.find(lea) + 1), std::string::npos) << "once";
      }
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test

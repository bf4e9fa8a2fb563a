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

// 21 bytes of saving (25 with the Windows shadow area), 24 per parameter,
// 17 of restoring on x86-64; 48 + 24 per parameter on ARM64; at most 40
// parameters, and more give no stub at all.
TEST(ByValStub, Lengths) {
  struct Case {
    Target target;
    bool windows;
    int params;
    uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {Target::X64, false, 0, 0},   {Target::X64, false, 1, 62},   {Target::X64, true, 1, 66},
      {Target::X64, false, 40, 998}, {Target::X64, true, 40, 1002}, {Target::X64, false, 41, 0},
      {Target::Arm64, false, 1, 72}, {Target::Arm64, false, 40, 1008}, {Target::Arm64, false, 41, 0},
  };
  for (const Case& k : cases) {
    FunctionFixture s(k.target);
    std::vector<uint8_t> out;
    EXPECT_EQ(Stub(s, WithObjects(s, k.params), &out, k.windows), k.bytes) << k.params;
  }
}

TEST(ByValStub, X64Bytes) {
  FunctionFixture s(Target::X64);
  FuncRecord* fn = s.Func();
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
  FuncRecord* fn = s.Func();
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
  FuncRecord* fn = WithObjects(s, 1);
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
  FuncRecord* fn = WithObjects(first, 1);
  first.c()->Context->Lowering->FunctionState.NoByValIncSetting = 1;
  FunctionFixture second(Target::X64);
  FuncRecord* other = WithObjects(second, 1);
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
    FunctionFixture s(Target::X64, native);
    FuncRecord* fn = WithObjects(s, 1);
    fn->preMeasure = 1;
    ASSERT_EQ(s.Compile(fn), 1);
    const std::string code = s.CodeHex();
    const std::string lea = "49 8D BE";
    if (native) {
      EXPECT_EQ(code.find(lea), std::string::npos) << code;
    } else {
      EXPECT_EQ(code.find("48 81 EC 08 00 00 00 50 51 52"), 0u) << code;
      EXPECT_EQ(code.find(lea, code.find(lea) + 1), std::string::npos) << "once";
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test

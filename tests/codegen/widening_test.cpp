// Integer widening and narrow compares: the bytes and words per type,
// register and immediate, on both targets, each instruction checked against
// llvm-mc as well.
#include <gtest/gtest.h>

#include <cstring>

#include "codegen/target.h"
#include "llvm_mc_check.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// A buffer the emitter writes into, with the bytes and the words it wrote.
struct Out {
  uint8_t buf[64];
  uint64_t n = 0;
  Out() { std::memset(buf, 0xCC, sizeof buf); }
  std::string Bytes() const { return HexBytes(buf, n); }
  std::vector<uint32_t> W() const { return Words(buf, n); }
};

TEST(Widening, ResultRegisterByType) {
  struct Row {
    int64_t type;
    const char* x64;
    std::vector<uint32_t> arm;
  };
  const Row rows[] = {
      {TypeCode::Byte, "0F B6 C0", {0x53001C00}},   {TypeCode::Word, "0F B7 C0", {0x53003C00}},
      {TypeCode::Dword, "89 C0", {0x2A0003E0}},     {TypeCode::Char, "48 0F BE C0", {0x93401C00}},
      {TypeCode::SWord, "48 0F BF C0", {0x93403C00}}, {TypeCode::SDword, "48 63 C0", {0x93407C00}},
      {TypeCode::Qword, "", {}},  {TypeCode::SQword, "", {}}, {TypeCode::CFloat, "", {}},
      {TypeCode::CDouble, "", {}}, {TypeCode::Int64, "", {}}, {TypeCode::Int, "", {}},
      {TypeCode::Pointer, "", {}}, {TypeCode::Float, "", {}},
  };
  for (const Row& r : rows) {
    {
      TargetGuard x64(false);
      Out o;
      o.n = EmitExtendResultToInt64(o.buf, r.type);
      EXPECT_EQ(o.Bytes(), r.x64) << r.type;
    }
    TargetGuard arm(true);
    Out o;
    o.n = EmitExtendResultToInt64(o.buf, r.type);
    EXPECT_EQ(o.W(), r.arm) << r.type;
  }
}

TEST(Widening, OneOfThreeRegisters) {
  struct Row {
    int64_t type, selector;
    const char* x64;
    uint32_t arm;
  };
  const Row rows[] = {
      {TypeCode::Dword, ExtendReg::Second, "89 C9", 0x2A0103E1},          // mov ecx, ecx / mov w1, w1
      {TypeCode::SDword, ExtendReg::Second, "48 63 C9", 0x93407C21},      // sxtw x1, w1
      {TypeCode::Byte, ExtendReg::Second, "0F B6 C9", 0x53001C21},
      {TypeCode::Byte, 7, "0F B6 C9", 0x53001C21},                       // any other selector: rcx / x1
      {TypeCode::Word, ExtendReg::Result, "0F B7 C0", 0x53003C00},
      {TypeCode::Char, ExtendReg::Result, "48 0F BE C0", 0x93401C00},
      {TypeCode::Byte, ExtendReg::Scratch, "45 0F B6 DB", 0x53001D29},    // r11 / x9
      {TypeCode::Word, ExtendReg::Scratch, "45 0F B7 DB", 0x53003D29},
      {TypeCode::Dword, ExtendReg::Scratch, "45 89 DB", 0x2A0903E9},
      {TypeCode::Char, ExtendReg::Scratch, "4D 0F BE DB", 0x93401D29},
      {TypeCode::SWord, ExtendReg::Scratch, "4D 0F BF DB", 0x93403D29},
      {TypeCode::SDword, ExtendReg::Scratch, "4D 63 DB", 0x93407D29},
  };
  for (const Row& r : rows) {
    {
      TargetGuard x64(false);
      Out o;
      o.n = EmitExtendRegToInt64(o.buf, r.type, r.selector);
      EXPECT_EQ(o.Bytes(), r.x64) << r.type << " " << r.selector;
    }
    TargetGuard arm(true);
    Out o;
    o.n = EmitExtendRegToInt64(o.buf, r.type, r.selector);
    EXPECT_EQ(o.W(), std::vector<uint32_t>{r.arm}) << r.type << " " << r.selector;
  }
  for (bool arm64 : {false, true}) {
    TargetGuard target(arm64);
    for (int64_t t : {TypeCode::Qword, TypeCode::SQword, TypeCode::Int, TypeCode::CFloat}) {
      Out o;
      EXPECT_EQ(EmitExtendRegToInt64(o.buf, t, ExtendReg::Result), 0u) << t;
    }
  }
}

TEST(Widening, CReturnSlot) {
  RecordPool pool;
  auto returning = [&](int64_t type) { return pool.Func(type); };
  FuncRecord* voidFn = returning(TypeCode::Byte);
  voidFn->returnTag = 11;
  FuncRecord* method = returning(TypeCode::Dword);
  method->kind = 1284;
  struct Row {
    const char* what;
    const FuncRecord* f;
    const char* x64;
    std::vector<uint32_t> arm;
  };
  const Row rows[] = {
      {"void in native code", voidFn, "", {}},
      {"a method of a class", method, "", {}},
      {"no record", nullptr, "", {}},
      {"a small code", reinterpret_cast<const FuncRecord*>(uintptr_t{0xFFFF}), "", {}},
      {"BYTE", returning(TypeCode::Byte),
       "49 0F B6 85 18 00 00 00 49 89 85 18 00 00 00", {0x394062A0, 0xF9000EA0}},
      {"WORD", returning(TypeCode::Word),
       "49 0F B7 85 18 00 00 00 49 89 85 18 00 00 00", {0x794032A0, 0xF9000EA0}},
      {"DWORD", returning(TypeCode::Dword), "41 8B 85 18 00 00 00 49 89 85 18 00 00 00",
       {0xB9401AA0, 0xF9000EA0}},
      {"char", returning(TypeCode::Char),
       "49 0F BE 85 18 00 00 00 49 89 85 18 00 00 00", {0x398062A0, 0xF9000EA0}},
      {"short", returning(TypeCode::SWord),
       "49 0F BF 85 18 00 00 00 49 89 85 18 00 00 00", {0x798032A0, 0xF9000EA0}},
      {"int32", returning(TypeCode::SDword), "49 63 85 18 00 00 00 49 89 85 18 00 00 00",
       {0xB9801AA0, 0xF9000EA0}},
      {"double", returning(TypeCode::CDouble), "", {0xFD000EA0}},
      {"float", returning(TypeCode::Float), "", {0xFD000EA0}},
      {"m_float", returning(TypeCode::CFloat), "", {0xBD001AA0}},
      {"int", returning(TypeCode::Int), "", {}},
      {"QWORD", returning(TypeCode::Qword), "", {}},
  };
  for (const Row& r : rows) {
    Out x;
    x.n = EmitCReturnExtend(x.buf, r.f, 0);
    EXPECT_EQ(x.Bytes(), r.x64) << r.what;
    Out a;
    a.n = EmitCReturnExtend(a.buf, r.f, 1);
    EXPECT_EQ(a.W(), r.arm) << r.what;
  }
}

TEST(Widening, NarrowMemCompareArm64) {
  struct Row {
    const char* what;
    int64_t left, right, operand, k;
    std::vector<uint32_t> words;
  };
  const uint32_t ldrb = 0x39400009;
  const Row rows[] = {
      {"imm 4095", TypeCode::Byte, 0, NarrowOperand::Immediate, 4095, {ldrb, 0xF13FFD3F}},
      {"imm 0", TypeCode::Word, 0, NarrowOperand::Immediate, 0, {0x79400009, 0xF100013F}},
      {"imm 4096", TypeCode::Byte, 0, NarrowOperand::Immediate, 4096,
       {ldrb, 0xD2820007, 0xF2A00007, 0xF2C00007, 0xF2E00007, 0xEB07013F}},
      {"imm -4095", TypeCode::Char, 0, NarrowOperand::Immediate, -4095, {0x39800009, 0xB13FFD3F}},
      {"imm -4096", TypeCode::SDword, 0, NarrowOperand::Immediate, -4096,
       {0xB9800009, 0xD29E0007, 0xF2BFFFE7, 0xF2DFFFE7, 0xF2FFFFE7, 0xEB07013F}},
      {"x1 widened", TypeCode::Char, TypeCode::SDword, NarrowOperand::Second, 0,
       {0x39800009, 0x93407C21, 0xEB01013F}},
      {"x19 widened", TypeCode::Dword, TypeCode::Word, NarrowOperand::Base, 0,
       {0xB9400009, 0x53003E73, 0xEB13013F}},
      {"x23 not widened", TypeCode::SWord, TypeCode::Qword, NarrowOperand::Extra, 0,
       {0x79800009, 0xEB17013F}},
  };
  for (const Row& r : rows) {
    Out o;
    o.n = EmitNarrowMemCompare(o.buf, r.left, r.right, r.operand, r.k, zav::kArm64Target);
    EXPECT_EQ(o.W(), r.words) << r.what;
  }
}

TEST(Widening, NarrowMemCompareX64) {
  struct Row {
    const char* what;
    int64_t left, right, operand, k;
    const char* bytes;
  };
  const Row rows[] = {
      {"imm 2^31 - 1", TypeCode::Byte, 0, NarrowOperand::Immediate, INT32_MAX,
       "4C 0F B6 18 49 81 FB FF FF FF 7F"},
      {"imm -2^31", TypeCode::Dword, 0, NarrowOperand::Immediate, INT32_MIN,
       "44 8B 18 49 81 FB 00 00 00 80"},
      {"imm 2^31", TypeCode::SDword, 0, NarrowOperand::Immediate, int64_t{1} << 31,
       "4C 63 18 49 BA 00 00 00 80 00 00 00 00 4D 39 D3"},
      {"rcx", TypeCode::SWord, TypeCode::Char, NarrowOperand::Second, 0,
       "4C 0F BF 18 48 0F BE C9 49 39 CB"},
      {"rbx", TypeCode::Word, TypeCode::Byte, NarrowOperand::Base, 0,
       "4C 0F B7 18 48 0F B6 DB 49 39 DB"},
      {"r15 DWORD", TypeCode::Char, TypeCode::Dword, NarrowOperand::Extra, 0,
       "4C 0F BE 18 45 89 FF 4D 39 FB"},
      {"rcx DWORD", TypeCode::Char, TypeCode::Dword, NarrowOperand::Second, 0,
       "4C 0F BE 18 89 C9 49 39 CB"},
      {"r15 int32", TypeCode::Byte, TypeCode::SDword, NarrowOperand::Extra, 0,
       "4C 0F B6 18 4D 63 FF 4D 39 FB"},
      {"r15 not widened", TypeCode::Byte, TypeCode::Int, NarrowOperand::Extra, 0,
       "4C 0F B6 18 4D 39 FB"},
  };
  for (const Row& r : rows) {
    Out o;
    o.n = EmitNarrowMemCompare(o.buf, r.left, r.right, r.operand, r.k, zav::kX64Target);
    EXPECT_EQ(o.Bytes(), r.bytes) << r.what;
  }
}

TEST(Widening, NarrowMemCompareRefusesWithoutWriting) {
  struct Row {
    int64_t left, operand;
  };
  for (const Row& r : {Row{TypeCode::Qword, NarrowOperand::Immediate},
                       Row{TypeCode::SQword, NarrowOperand::Second},
                       Row{TypeCode::Int, NarrowOperand::Immediate},
                       Row{TypeCode::Byte, 1}, Row{TypeCode::Byte, 3}, Row{TypeCode::Byte, 27}}) {
    for (const zav::TargetOps* t : {&zav::kX64Target, &zav::kArm64Target}) {
      Out o;
      EXPECT_EQ(EmitNarrowMemCompare(o.buf, r.left, TypeCode::Byte, r.operand, 1, *t), 0u);
      EXPECT_EQ(o.buf[0], 0xCC);
    }
  }
}

TEST(Widening, X64InstructionsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckX64Rows({
      {"0F B6 C0", "movzx eax, al"},
      {"0F B7 C0", "movzx eax, ax"},
      {"89 C0", "mov eax, eax"},
      {"48 0F BE C0", "movsx rax, al"},
      {"48 0F BF C0", "movsx rax, ax"},
      {"48 63 C0", "movsxd rax, eax"},
      {"0F B6 C9", "movzx ecx, cl"},
      {"89 C9", "mov ecx, ecx"},
      {"48 63 C9", "movsxd rcx, ecx"},
      {"45 0F B6 DB", "movzx r11d, r11b"},
      {"45 0F B7 DB", "movzx r11d, r11w"},
      {"45 89 DB", "mov r11d, r11d"},
      {"4D 0F BE DB", "movsx r11, r11b"},
      {"4D 0F BF DB", "movsx r11, r11w"},
      {"4D 63 DB", "movsxd r11, r11d"},
      {"49 0F B6 85 18 00 00 00", "movzx rax, byte ptr [r13 + 0x18]"},
      {"49 0F B7 85 18 00 00 00", "movzx rax, word ptr [r13 + 0x18]"},
      {"41 8B 85 18 00 00 00", "mov eax, dword ptr [r13 + 0x18]"},
      {"49 0F BE 85 18 00 00 00", "movsx rax, byte ptr [r13 + 0x18]"},
      {"49 0F BF 85 18 00 00 00", "movsx rax, word ptr [r13 + 0x18]"},
      {"49 63 85 18 00 00 00", "movsxd rax, dword ptr [r13 + 0x18]"},
      {"49 89 85 18 00 00 00", "mov qword ptr [r13 + 0x18], rax"},
      {"4C 0F B6 18", "movzx r11, byte ptr [rax]"},
      {"4C 0F B7 18", "movzx r11, word ptr [rax]"},
      {"44 8B 18", "mov r11d, dword ptr [rax]"},
      {"4C 0F BE 18", "movsx r11, byte ptr [rax]"},
      {"4C 0F BF 18", "movsx r11, word ptr [rax]"},
      {"4C 63 18", "movsxd r11, dword ptr [rax]"},
      {"48 0F BE C9", "movsx rcx, cl"},
      {"48 0F B6 DB", "movzx rbx, bl"},
      {"45 89 FF", "mov r15d, r15d"},
      {"4D 63 FF", "movsxd r15, r15d"},
      {"49 39 CB", "cmp r11, rcx"},
      {"49 39 DB", "cmp r11, rbx"},
      {"4D 39 FB", "cmp r11, r15"},
      {"49 81 FB FF FF FF 7F", "cmp r11, 0x7fffffff"},
      {"49 81 FB 00 00 00 80", "cmp r11, -0x80000000"},
      {"49 BA 00 00 00 80 00 00 00 00", "movabs r10, 0x80000000"},
      {"4D 39 D3", "cmp r11, r10"},
  });
}

TEST(Widening, Arm64WordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckArmRows({
      {{0x53001C00}, "uxtb w0, w0"},
      {{0x53003C00}, "uxth w0, w0"},
      {{0x2A0003E0}, "mov w0, w0"},
      {{0x93401C00}, "sxtb x0, w0"},
      {{0x93403C00}, "sxth x0, w0"},
      {{0x93407C00}, "sxtw x0, w0"},
      {{0x2A0103E1}, "mov w1, w1"},
      {{0x53001D29}, "uxtb w9, w9"},
      {{0x93403D29}, "sxth x9, w9"},
      {{0x394062A0, 0xF9000EA0}, "ldrb w0, [x21, #0x18]; str x0, [x21, #0x18]"},
      {{0x794032A0}, "ldrh w0, [x21, #0x18]"},
      {{0xB9401AA0}, "ldr w0, [x21, #0x18]"},
      {{0x398062A0}, "ldrsb x0, [x21, #0x18]"},
      {{0x798032A0}, "ldrsh x0, [x21, #0x18]"},
      {{0xB9801AA0}, "ldrsw x0, [x21, #0x18]"},
      {{0xFD000EA0}, "str d0, [x21, #0x18]"},
      {{0xBD001AA0}, "str s0, [x21, #0x18]"},
      {{0x39400009, 0x79400009, 0xB9400009}, "ldrb w9, [x0]; ldrh w9, [x0]; ldr w9, [x0]"},
      {{0x39800009, 0x79800009, 0xB9800009}, "ldrsb x9, [x0]; ldrsh x9, [x0]; ldrsw x9, [x0]"},
      {{0xF13FFD3F, 0xB13FFD3F}, "cmp x9, #4095; cmn x9, #4095"},
      {{0xD29E0007, 0xF2BFFFE7, 0xF2DFFFE7, 0xF2FFFFE7, 0xEB07013F},
       "movz x7, #0xf000; movk x7, #0xffff, lsl #16; movk x7, #0xffff, lsl #32; "
       "movk x7, #0xffff, lsl #48; cmp x9, x7"},
      {{0x53003E73, 0xEB13013F, 0xEB17013F, 0xEB01013F},
       "uxth w19, w19; cmp x9, x19; cmp x9, x23; cmp x9, x1"},
  });
}

}  // namespace
}  // namespace zav::codegen_test

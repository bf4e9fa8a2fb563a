// Call argument and result register transfer: which slot goes to which
// register, the one-shot words of a call (consumed and cleared, the
// argument kinds included), and the stores of struct results.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "llvm_mc_check.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

// ldr x<r>, [sp, #8s] and the floating-point forms.
uint32_t LdrX(uint32_t r, uint32_t s) { return 0xF9400000 | s << 10 | 31 << 5 | r; }
uint32_t LdrD(uint32_t r, uint32_t s) { return 0xFD400000 | s << 10 | 31 << 5 | r; }
uint32_t LdrS(uint32_t r, uint32_t s) { return 0xBD400000 | (2 * s) << 10 | 31 << 5 | r; }
uint32_t StrX(uint32_t r, uint32_t s) { return 0xF9000000 | s << 10 | 31 << 5 | r; }

// Every test starts and ends with the call words at their start values.
class CallTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ResetCallTransfer(Cx()); }
  void TearDown() override { ResetCallTransfer(Cx()); }

  std::vector<uint32_t> Load(uint64_t count, int64_t objectPointer, const FuncRecord* callee) {
    std::vector<uint8_t> buf(1024, 0xCC);
    const uint64_t n = EmitArmLoadCallArgs(buf.data(), count, objectPointer, callee);
    EXPECT_EQ(buf[n], 0xCC);
    return Words(buf.data(), n);
  }
  // A callee whose parameters are the given records' types; the records
  // carry a data-area storage so that their types classify them.
  FuncRecord* Callee(std::initializer_list<int64_t> types) {
    FuncRecord* f = pool.Func();
    for (int64_t t : types) pool.Param(f, t, Storage::Global);
    return f;
  }

  RecordPool pool;
};

TEST_F(CallTransfer, IntegerRegistersThenSlots) {
  FuncRecord* f = pool.Func();
  for (int i = 0; i < 9; ++i) pool.Param(f, TypeCode::Int);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 8; ++i) expected.push_back(LdrX(i, i));
  EXPECT_EQ(Load(9, 0, f), expected) << "the ninth stays in its slot";

  // A method call: x0 holds the object pointer.
  std::vector<uint32_t> method;
  for (uint32_t i = 0; i < 7; ++i) method.push_back(LdrX(i + 1, i));
  EXPECT_EQ(Load(8, 1, f), method) << "the eighth stays in slot 7";
}

TEST_F(CallTransfer, DeclaredParametersTravelInIntegerRegisters) {
  // Parameter records (plain, by reference) classify as no floating-point
  // value whatever their type; records of other storage by their type.
  FuncRecord* f = pool.Func();
  pool.Param(f, TypeCode::CDouble);
  pool.Param(f, TypeCode::CDouble, Storage::ByRef);
  pool.Param(f, TypeCode::CDouble, Storage::Global);
  pool.Param(f, TypeCode::CFloat, Storage::Local);
  EXPECT_EQ(Load(4, 0, f), (std::vector<uint32_t>{LdrX(0, 0), LdrX(1, 1), LdrD(0, 2), LdrS(1, 3)}));
}

// A function of C (declared extern "C", no body in the module) takes a
// double or float parameter in the next d or s register, and the
// arguments that get no register from the stack in their order, from
// slot 8 on, where the C import veneer copies them from.
TEST_F(CallTransfer, AFunctionOfCTakesFloatingPointParametersInFloatingPointRegisters) {
  FuncRecord* f = pool.Func(TypeCode::CDouble);
  for (int64_t t : {TypeCode::Int, TypeCode::CDouble, TypeCode::CFloat, TypeCode::Float}) pool.Param(f, t);
  pool.Param(f, TypeCode::CDouble, Storage::ByRef);
  f->withoutBody = 1;
  const std::vector<uint32_t> compiled{LdrX(0, 0), LdrX(1, 1), LdrX(2, 2), LdrX(3, 3), LdrX(4, 4)};
  EXPECT_EQ(Load(5, 0, f), compiled) << "a prototype of a compiled function";
  f->cLinkage = 1;
  EXPECT_EQ(Load(5, 0, f), (std::vector<uint32_t>{LdrX(0, 0), LdrD(0, 1), LdrS(1, 2), LdrD(2, 3), LdrX(1, 4)}));
  f->withoutBody = 0;
  EXPECT_EQ(Load(5, 0, f), compiled) << "extern \"C\" with a body here is compiled";

  // Ten doubles, then ten integers: d8 and d9 are the first two stack
  // arguments and stay in slots 8 and 9; the last two integers move down
  // to slots 10 and 11 (x16 carries them).
  FuncRecord* g = pool.Func();
  for (int i = 0; i < 10; ++i) pool.Param(g, TypeCode::CDouble);
  for (int i = 0; i < 10; ++i) pool.Param(g, TypeCode::Int);
  g->withoutBody = 1;
  g->cLinkage = 1;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 8; ++i) expected.push_back(LdrD(i, i));
  for (uint32_t i = 0; i < 8; ++i) expected.push_back(LdrX(i, 10 + i));
  for (uint32_t i = 0; i < 2; ++i) {
    expected.push_back(LdrX(16, 18 + i));
    expected.push_back(StrX(16, 10 + i));
  }
  EXPECT_EQ(Load(20, 0, g), expected);

  // Beyond the declared parameters the lowered call's kinds say which are
  // doubles (a variadic function's further arguments): they move too.
  FuncRecord* v = pool.Func();
  pool.Param(v, TypeCode::Int);
  v->withoutBody = 1;
  v->cLinkage = 1;
  v->variadicKind = 1;
  Cx().Lowering->CallTransfer.CallArgKindsSet = 1;
  for (int i = 1; i < 10; ++i) Cx().Lowering->CallTransfer.CallArgKinds[i] = 1;
  expected = {LdrX(0, 0)};
  for (uint32_t i = 0; i < 8; ++i) expected.push_back(LdrD(i, i + 1));
  expected.push_back(LdrX(16, 9));
  expected.push_back(StrX(16, 8));
  expected.push_back(LdrX(1, 10));
  EXPECT_EQ(Load(11, 0, v), expected);
}

TEST_F(CallTransfer, ArgumentKindsOfTheLoweredCallAreUsedOnce) {
  Cx().Lowering->CallTransfer.CallArgKindsSet = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[0] = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[1] = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[2] = 1;
  EXPECT_EQ(Load(4, 0, nullptr), (std::vector<uint32_t>{LdrD(0, 0), LdrD(1, 1), LdrD(2, 2), LdrX(0, 3)}));
  // The table and its flag are clear now: the next call without declared
  // parameters takes integer registers for all of them.
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKindsSet, 0);
  for (int64_t k : Cx().Lowering->CallTransfer.CallArgKinds) EXPECT_EQ(k, 0);
  EXPECT_EQ(Load(3, 0, nullptr), (std::vector<uint32_t>{LdrX(0, 0), LdrX(1, 1), LdrX(2, 2)}));
  // Kinds without their flag are not read.
  Cx().Lowering->CallTransfer.CallArgKinds[0] = 1;
  EXPECT_EQ(Load(1, 0, nullptr), (std::vector<uint32_t>{LdrX(0, 0)}));
  // Kinds beyond the declared parameters only.
  Cx().Lowering->CallTransfer.CallArgKindsSet = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[0] = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[1] = 1;
  FuncRecord* one = pool.Func();
  pool.Param(one, TypeCode::Int);
  EXPECT_EQ(Load(2, 0, one), (std::vector<uint32_t>{LdrX(0, 0), LdrD(0, 1)}));
}

TEST_F(CallTransfer, AggregatesInVectorRegisters) {
  ClassRecord* twoFloats = pool.Struct({TypeCode::CFloat, TypeCode::CFloat});
  FuncRecord* f = pool.Func();
  f->params = pool.StructVar(twoFloats, Storage::Global);
  EXPECT_EQ(Load(1, 0, f), (std::vector<uint32_t>{
                               LdrX(11, 0),  // ldr x11, [sp]: the struct's address
                               0xBD400160,   // ldr s0, [x11]
                               0xBD400561,   // ldr s1, [x11, #4]
                           }));

  // Six floating-point registers taken: three doubles no longer fit; the
  // registers count as used up, so the double after them stays too.
  ClassRecord* threeDoubles = pool.Struct({TypeCode::CDouble, TypeCode::CDouble, TypeCode::CDouble});
  FuncRecord* g = Callee({TypeCode::CDouble, TypeCode::CDouble, TypeCode::CDouble, TypeCode::CDouble,
                          TypeCode::CDouble, TypeCode::CDouble});
  VarRecord* last = g->params;
  while (last->next != nullptr) last = last->next;
  last->next = pool.StructVar(threeDoubles, Storage::Global);
  last->next->next = pool.Var(TypeCode::CDouble, Storage::Global);
  last->next->next->next = pool.Var(TypeCode::Int, Storage::Global);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 6; ++i) expected.push_back(LdrD(i, i));
  expected.push_back(LdrX(0, 8));  // integers go on
  EXPECT_EQ(Load(9, 0, g), expected);
}

TEST_F(CallTransfer, BlockBaseAndResultBufferAreOneShot) {
  Cx().Lowering->CallTransfer.ArmArgBlockBase = 16;
  Cx().Lowering->CallTransfer.ArmIndirectResultOff = 40;
  FuncRecord* f = Callee({TypeCode::Int});
  EXPECT_EQ(Load(1, 0, f), (std::vector<uint32_t>{LdrX(0, 2), 0x9100A3A8}))  // add x8, x29, #40
      << "argument 0 at [sp, #16]";
  EXPECT_EQ(Cx().Lowering->CallTransfer.ArmArgBlockBase, 0u);
  EXPECT_EQ(Cx().Lowering->CallTransfer.ArmIndirectResultOff, 0u);
  EXPECT_EQ(Load(1, 0, f), (std::vector<uint32_t>{LdrX(0, 0)}));
  Cx().Lowering->CallTransfer.ArmIndirectResultOff = 0x12340;
  EXPECT_EQ(Load(0, 0, f), (std::vector<uint32_t>{0xD2846808, 0xF2A00028, 0x8B0803A8}));
}

TEST_F(CallTransfer, StructResultStores) {
  ClassRecord* twoFloats = pool.Struct({TypeCode::CFloat, TypeCode::CFloat});
  uint8_t buf[64];
  uint64_t n = EmitArmStoreHfaResult(buf, 40, twoFloats);
  EXPECT_EQ(Words(buf, n), (std::vector<uint32_t>{0xBD002BA0, 0xBD002FA1}));  // str s0/s1
  ClassRecord* doubles = pool.Struct({TypeCode::CDouble, TypeCode::CDouble, TypeCode::CDouble});
  n = EmitArmStoreHfaResult(buf, 0x8000, doubles);
  EXPECT_EQ(n, 48u) << "three stores in the x10 form";
  EXPECT_EQ(EmitArmStoreHfaResult(buf, 40, pool.Struct({TypeCode::Int})), 0u);

  n = EmitStoreRetPairArm(buf, 16, 8);
  EXPECT_EQ(Words(buf, n), (std::vector<uint32_t>{0xF9000BA0}));  // str x0, [x29, #16]
  n = EmitStoreRetPairArm(buf, 16, 9);
  EXPECT_EQ(Words(buf, n), (std::vector<uint32_t>{0xF9000BA0, 0xF9000FA1}));
  n = EmitStoreRetPairArm(buf, 16, 16);
  EXPECT_EQ(n, 8u);
  n = EmitStoreRetPairArm(buf, 12, 16);
  EXPECT_EQ(n, 32u) << "an offset no multiple of 8 takes the x10 form twice";

  n = EmitStoreRetPairX86(buf, -16, 8);
  EXPECT_EQ(HexBytes(buf, n), "48 89 85 F0 FF FF FF");
  n = EmitStoreRetPairX86(buf, -16, 9);
  EXPECT_EQ(HexBytes(buf, n), "48 89 85 F0 FF FF FF 48 89 95 F8 FF FF FF");
  n = EmitStoreRetPairX86(buf, 0x100, 16);
  EXPECT_EQ(HexBytes(buf, n), "48 89 85 00 01 00 00 48 89 95 08 01 00 00");
}

// Words a compilation left behind are gone when the next one starts.
TEST_F(CallTransfer, ANewCompilationStartsWithoutTheLastCallsWords) {
  Cx().Lowering->CallTransfer.ArmArgBlockBase = 16;
  Cx().Lowering->CallTransfer.ArmIndirectResultOff = 40;
  Cx().Lowering->CallTransfer.CallArgKindsSet = 1;
  Cx().Lowering->CallTransfer.CallArgKinds[5] = 1;
  CompilerFixture<> next;
  EXPECT_EQ(Cx().Lowering->CallTransfer.ArmArgBlockBase, 0u);
  EXPECT_EQ(Cx().Lowering->CallTransfer.ArmIndirectResultOff, 0u);
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKindsSet, 0);
  EXPECT_EQ(Cx().Lowering->CallTransfer.CallArgKinds[5], 0);
}

// A block base far above sp puts the slots beyond the scaled offsets (the
// 32-bit loads from slot 2048, the 64-bit ones from 4096): they are
// reached through x17.
TEST_F(CallTransfer, SlotsBeyondTheScaledOffsetsAreReachedThroughX17) {
  FuncRecord* f = Callee({TypeCode::CFloat, TypeCode::Int});
  Cx().Lowering->CallTransfer.ArmArgBlockBase = 8 * 4095;
  EXPECT_EQ(Load(2, 0, f), (std::vector<uint32_t>{0xD28FFF11, 0xBC716BE0, 0xD2900011, 0xF8716BE0}))
      << "ldr s0 at slot 4095, ldr x0 at slot 4096";
  Cx().Lowering->CallTransfer.ArmArgBlockBase = 8 * 4094;
  EXPECT_EQ(Load(2, 0, f), (std::vector<uint32_t>{0xD28FFE11, 0xBC716BE0, LdrX(0, 4095)}));
}

TEST(CallTransferLlvm, WordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckArmRows({
      {{LdrX(0, 0), LdrX(7, 7), LdrX(11, 2)}, "ldr x0, [sp]; ldr x7, [sp, #56]; ldr x11, [sp, #16]"},
      {{LdrD(0, 0), LdrD(2, 2)}, "ldr d0, [sp]; ldr d2, [sp, #16]"},
      {{LdrS(1, 3)}, "ldr s1, [sp, #24]"},
      {{LdrX(16, 18), StrX(16, 10)}, "ldr x16, [sp, #144]; str x16, [sp, #80]"},
      {{0xD28FFF11, 0xBC716BE0, 0xD2900011, 0xF8716BE0},
       "movz x17, #0x7ff8; ldr s0, [sp, x17]; movz x17, #0x8000; ldr x0, [sp, x17]"},
      {{0xBD400160, 0xBD400561, 0xFD400562}, "ldr s0, [x11]; ldr s1, [x11, #4]; ldr d2, [x11, #8]"},
      {{0x9100A3A8, 0xD2846808, 0xF2A00028, 0x8B0803A8},
       "add x8, x29, #40; movz x8, #0x2340; movk x8, #1, lsl #16; add x8, x29, x8"},
      {{0xBD002BA0, 0xBD002FA1, 0xF9000BA0, 0xF9000FA1},
       "str s0, [x29, #40]; str s1, [x29, #44]; str x0, [x29, #16]; str x1, [x29, #24]"},
  });
  CheckX64Rows({
      {"48 89 85 F0 FF FF FF", "mov qword ptr [rbp - 16], rax"},
      {"48 89 95 08 01 00 00", "mov qword ptr [rbp + 0x108], rdx"},
  });
}

}  // namespace
}  // namespace zav::codegen_test

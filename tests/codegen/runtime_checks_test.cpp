// The emitted forms of the variant payload step, the inline object check
// and the call-result operand: bytes, the one-shot flag, the run-time
// routine note and the result-register state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "llvm_mc_check.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

// An empty variant's value word of 0 (cmp qword [rax+8], 0; je) takes the
// inline step too.
constexpr const char* kPayloadX64 =
    "F7 00 FC FF FF FF 75 19 F7 40 04 FF FF FF BF 75 10 48 81 78 08 00 00 00 00 74 06 "
    "48 8B 40 08 EB 06 48 05 08 00 00 00";

std::string Emitted(const TYantCompiler* c, uint64_t n) { return Hex(c->InstrBuf, n); }

TEST(RuntimeChecks, ThePayloadStepAndItsOneShotFlag) {
  ModuleFixture m(Target::X64, false);
  TYantCompiler* c = m.c();
  c->bArgLoad = 1;
  uint64_t n = 5;
  EXPECT_EQ(EmitRuntimeCheck(c, nullptr, &n, RuntimeCheck::Payload), 0);
  EXPECT_EQ(n, 5u) << "the variant itself is wanted: nothing emitted";
  EXPECT_EQ(c->bArgLoad, 0u) << "and the request consumed";
  n = 0;
  (void)EmitRuntimeCheck(c, nullptr, &n, RuntimeCheck::Payload);
  EXPECT_EQ(Emitted(c, n), kPayloadX64);
  // Mode 0 without a member, or with the member-access mark, is the payload
  // step too.
  RecordPool pool;
  ExprOperand* marked = pool.Operand(OperandKind::FrameMemberTemp, pool.Temp(TypeCode::Variant));
  marked->MmbrVar = kMemberAccessTemp;
  for (const ExprOperand* op : {static_cast<const ExprOperand*>(nullptr),
                                static_cast<const ExprOperand*>(marked)}) {
    n = 0;
    (void)EmitRuntimeCheck(c, op, &n, RuntimeCheck::ObjectMember);
    EXPECT_EQ(Emitted(c, n), kPayloadX64);
  }
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

// Records the run-time routines the generators name.
class NotingCompiler : public TYantCompiler {
 public:
  int64_t OnRuntimeRoutine(const char* routine, uint64_t position, uint64_t flag) override {
    notes.push_back(std::string(routine) + "@" + std::to_string(position) + "/" + std::to_string(flag));
    return 0;
  }
  std::vector<std::string> notes;
};

TEST(RuntimeChecks, TheObjectCheckWithAndWithoutAMemberOffset) {
  CompilerFixture<NotingCompiler> f;
  NotingCompiler* c = f.c;
  RecordPool pool;
  BlockNode node{};
  node.line = 0x1234;
  c->CurrentNode = &node;
  c->CodePos = 0x100;
  VarRecord* atZero = pool.Var(TypeCode::Int, 0);
  VarRecord* at24 = pool.Var(TypeCode::Int, 0);
  at24->offset = 0x18;
  ExprOperand* op = pool.Operand(OperandKind::Local, pool.Var(TypeCode::Variant));

  // The type test, then the error routine's call with (2, line) pushed and
  // in rdi and rsi, the four argument registers kept around it (the run
  // goes on, and a store's source waits in rsi); je jumps over the call
  // and the blank path to the body load.
  const auto check = [](const char* toBody) {
    return std::string("81 38 0A 00 00 00 75 09 F7 40 04 FF FF FF BF 74 ") + toBody +
           " 57 56 52 51 68 34 12 00 00 68 02 00 00 00 48 BF 02 00 00 00 00 00 00 00 48 BE 34 12 00 00 00 00 00 00 "
           "49 8B 8C 24 08 07 00 00 48 8B 41 50 48 FF D0 48 81 C4 10 00 00 00 59 5A 5E 5F";
  };
  // A routine that hands a variant back (rax not 0) goes on to its value
  // word; else rax = the module data's blank body (test rax, rax; jne;
  // mov rax, [r13+488]; add rax, blank), its 24 bytes at the member's
  // offset cleared, and the body load is jumped over.
  const std::string bodyLoad = " 48 8B 40 08";
  op->MmbrVar = reinterpret_cast<uint64_t>(atZero);
  c->bArgLoad = 1;
  c->BssEnd = 0x40;
  uint64_t n = 0;
  (void)EmitRuntimeCheck(c, op, &n, RuntimeCheck::ObjectMember);
  EXPECT_EQ(Emitted(c, n), check("67") +
                               " 48 85 C0 75 26 49 8B 85 E8 01 00 00 48 05 40 00 00 00"
                               " 48 C7 00 00 00 00 00 48 C7 40 08 00 00 00 00 48 C7 40 10 00 00 00 00 EB 04" +
                               bodyLoad)
      << "offset 0: no add";
  EXPECT_EQ(c->BssEnd, 0x40u + 24) << "the blank body holds the member";
  EXPECT_EQ(c->bArgLoad, 1u) << "the flag keeps its value";
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_EQ(c->notes[0], "error@" + std::to_string(0x100 + 63) + "/1") << "the call's position";

  op->MmbrVar = reinterpret_cast<uint64_t>(at24);
  n = 3;
  (void)EmitRuntimeCheck(c, op, &n, RuntimeCheck::ObjectMember);
  EXPECT_EQ(Hex(c->InstrBuf + 3, n - 3), check("68") +
                                             " 48 85 C0 75 27 49 8B 85 E8 01 00 00 48 05 58 00 00 00"
                                             " 48 C7 40 18 00 00 00 00 48 C7 40 20 00 00 00 00"
                                             " 48 C7 40 28 00 00 00 00 EB 04" +
                                             bodyLoad + " 48 05 18 00 00 00");
  EXPECT_EQ(c->BssEnd, 0x58u + 0x18 + 24) << "a blank body of its own, past the member";
  EXPECT_EQ(c->bArgLoad, 0u) << "cleared with the member's add";
  EXPECT_EQ(c->notes[1], "error@" + std::to_string(0x100 + 3 + 63) + "/1");
  EXPECT_TRUE(f.log.texts.empty());
}

TEST(RuntimeChecks, Arm64TestsTheTypeWordWithoutItsLockBit) {
  ModuleFixture m(Target::Arm64, false);
  TYantCompiler* c = m.c();
  uint64_t n = 0;
  (void)EmitRuntimeCheck(c, nullptr, &n, RuntimeCheck::Payload);
  ASSERT_GE(n, 16u);
  EXPECT_EQ(Words(c->InstrBuf, 12), (std::vector<uint32_t>{0xF9400010, 0x9241FA10, 0xF1000E1F}))
      << "ldr x16, [x0]; and x16, x16, #~lock; cmp x16, #3";
  EXPECT_EQ(Words(c->InstrBuf + 12, 4)[0] & 0xFF00001F, 0x54000008u) << "b.hi to the inline value";
  ASSERT_GE(n, 32u);
  EXPECT_EQ(Words(c->InstrBuf + 16, 8), (std::vector<uint32_t>{0xF9400410, 0xF100021F}))
      << "ldr x16, [x0, #8]; cmp x16, #0: an empty variant has no block";
  EXPECT_EQ(Words(c->InstrBuf + 24, 4)[0] & 0xFF00001F, 0x54000000u) << "b.eq to the inline value";
  RecordPool pool;
  ExprOperand* op = pool.Operand(OperandKind::Local, pool.Var(TypeCode::Variant));
  op->MmbrVar = reinterpret_cast<uint64_t>(pool.Var(TypeCode::Int, 0));
  n = 0;
  (void)EmitRuntimeCheck(c, op, &n, RuntimeCheck::ObjectMember);
  ASSERT_GE(n, 16u);
  EXPECT_EQ(Words(c->InstrBuf, 12), (std::vector<uint32_t>{0xF9400010, 0x9241FA10, 0xF1002A1F}));
  EXPECT_EQ(Words(c->InstrBuf + 12, 4)[0] & 0xFF00001F, 0x54000000u) << "b.eq to the member step";
  // The run goes on past the error into a blank body: x4 to x1, which hold
  // what the statement has in hand (a store's source in x1), are kept
  // around the routine's call and its two pushed slots.
  const std::vector<uint32_t> words = Words(c->InstrBuf, n);
  const std::vector<uint32_t> kept = {0xF81F0FE4, 0xF81F0FE3, 0xF81F0FE2, 0xF81F0FE1};
  ASSERT_GE(words.size(), 8u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin() + 4, words.begin() + 8), kept)
      << "str x4 .. x1, [sp, #-16]! first on the error path";
  const auto release = std::find(words.begin(), words.end(), 0x910083FFu);  // add sp, sp, #32
  ASSERT_NE(release, words.end());
  ASSERT_GE(words.end() - release, 5);
  EXPECT_EQ(std::vector<uint32_t>(release + 1, release + 5),
            (std::vector<uint32_t>{0xF84107E1, 0xF84107E2, 0xF84107E3, 0xF84107E4}))
      << "ldr x1 .. x4, [sp], #16 after the call";
}

TEST(RuntimeChecks, CallResultOperands) {
  struct Row {
    bool native;
    int64_t last;
    std::string bytes;
    uint64_t state;
  };
  const Row rows[] = {
      {true, kCallTypePointerInResult, "", ResultReg::Value},
      {true, TypeCode::Int, "49 8B 45 18", ResultReg::Value},
      {false, TypeCode::Int, "49 8D 45 18", ResultReg::Address},
      {true, TypeCode::Pointer, "49 8B 45 18", ResultReg::Value},
      {true, -2, "49 8B 45 18", ResultReg::Value},
      {true, 0, "49 8B 45 18", ResultReg::Value},  // no value: the scalar slot
      {true, -1, "49 8B 45 18", ResultReg::Value},
      {true, TypeCode::Float, "49 8D 45 18", ResultReg::Address},
      {true, TypeCode::CDouble, "49 8D 45 18", ResultReg::Address},
      {true, TypeCode::SDword, "49 8B 45 18", ResultReg::Value},
      {true, TypeCode::String, "49 8D 45 00", ResultReg::Address},
      {true, TypeCode::Object, "49 8D 45 28", ResultReg::Address},
      // The three-component results begin in the scalar slot, which stays.
      {true, TypeCode::Int64x3, "49 8D 45 18", ResultReg::Address},
      {false, TypeCode::Color, "49 8D 45 18", ResultReg::Address},
      {false, TypeCode::Vector, "49 8D 45 18", ResultReg::Address},
      {true, 9, "49 C7 45 18 00 00 00 00 49 8D 45 18", ResultReg::Address},
      {false, 65535, "49 C7 45 18 00 00 00 00 49 8D 45 18", ResultReg::Address},
      {true, TypeCode::Variant, std::string("49 8D 45 48 ") + kPayloadX64, ResultReg::VariantElement},
      {false, kCallTypeAtRunTime,
       "49 8B 8C 24 E0 07 00 00 48 81 F9 08 00 00 00 75 06 49 8D 45 48 EB 21 48 81 F9 07 00 00 "
       "00 75 05 4C 89 E8 EB 13 48 81 F9 0A 00 00 00 75 06 49 8D 45 28 EB 04 49 8D 45 18",
       ResultReg::Address},
  };
  for (const Row& r : rows) {
    for (int64_t mode : {LoadMode::Address, LoadMode::Value, LoadMode::Push, LoadMode::PushAlso}) {
      ModuleFixture m(Target::X64, r.native);
      TYantCompiler* c = m.c();
      c->LastCallType = r.last;
      uint64_t n = 0;
      EXPECT_EQ(LoadCallResultOperand(c, &n, mode, 0), 0);
      std::string expected = r.bytes;
      const bool push = mode == LoadMode::Push || mode == LoadMode::PushAlso;
      if (push && r.last != kCallTypePointerInResult) expected += " 50";  // push rax
      EXPECT_EQ(Emitted(c, n), expected) << r.native << " " << r.last << " mode " << mode;
      EXPECT_EQ(Cx().Operands->OperandState.ResultState, r.state) << r.native << " " << r.last;
      EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
    }
  }
}

TEST(RuntimeChecks, InstructionsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  CheckX64Rows({
      {"F7 00 FC FF FF FF", "test dword ptr [rax], 0xfffffffc"},
      {"F7 40 04 FF FF FF BF", "test dword ptr [rax + 4], 0xbfffffff"},
      {"81 38 0A 00 00 00", "cmp dword ptr [rax], 10"},
      {"48 8B 40 08", "mov rax, qword ptr [rax + 8]"},
      {"68 34 12 00 00", "push 0x1234"},
      {"49 8B 8C 24 08 07 00 00", "mov rcx, qword ptr [r12 + 1800]"},
      {"48 8B 41 50", "mov rax, qword ptr [rcx + 80]"},
      {"48 FF D0", "call rax"},
      {"48 81 C4 10 00 00 00", "add rsp, 16"},
      {"49 8B 8C 24 E0 07 00 00", "mov rcx, qword ptr [r12 + 2016]"},
      {"48 81 F9 08 00 00 00", "cmp rcx, 8"},
      {"49 8D 45 48", "lea rax, [r13 + 72]"},
      {"49 8D 45 00", "lea rax, [r13]"},
      {"4C 89 E8", "mov rax, r13"},
      {"49 8B 45 18", "mov rax, qword ptr [r13 + 24]"},
      {"49 C7 45 18 00 00 00 00", "mov qword ptr [r13 + 24], 0"},
  });
  CheckArmRows({
      {{0xF9400010, 0x9241FA10, 0xF1000E1F}, "ldr x16, [x0]; and x16, x16, #0xbfffffffffffffff; cmp x16, #3"},
      {{0xF1002A1F}, "cmp x16, #10"},
  });
}

}  // namespace
}  // namespace zav::codegen_test

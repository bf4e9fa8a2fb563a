// The operator dispatcher, the logical AND of compiled operands, the zero
// tests of conditions (slots 25 and 27) and the stepwise ?:, && and ||:
// routes of every operation code, the code run on x86-64 in both forms,
// the refusals and their messages, the type rules of the native ?: and
// the temporary-address sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codegen/operators/materialize.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/arm64/arm64.h"
#include "codegen/wiring/wiring.h"
#include "codegen/x64/x64.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/operators/operators_binary.h"
#include "compiler_fixture.h"
#include "operand_test_util.h"
#include "parse/expressions/expr_parser.h"

namespace zav::codegen_test {
namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

constexpr int64_t kFalseLabel = 0x40;
constexpr int64_t kLastCondFalse = 0x210;

// A compiler of one form inside a function, module data, and a frame of
// 32 words (rbp at its middle: locals at -8 to -128). Code accumulates in
// the module code; Run loads it and runs it (the default form's frame
// register r14 follows rbp; x86-64 code only). The process-wide words
// these routines read are put back at the end.
class CondBench {
 public:
  explicit CondBench(bool native, Target target = Target::X64) : b(target, native), native_(native) {
    savedExpr_ = Ex();
    savedLevels_ = Cx().Operators->CondLevels;
    Ex().NativeCodeFlag = native ? 1 : 0;
    ResetCondLevels(Cx());
    ResetLogicalTests(b.c());
    b.Enter();
    b.ReserveData(256);
  }
  ~CondBench() {
    FreeJumpRecords(c());
    ResetLogicalTests(c());
    Ex() = savedExpr_;
    Cx().Operators->CondLevels = savedLevels_;
  }
  CondBench(const CondBench&) = delete;
  CondBench& operator=(const CondBench&) = delete;

  TYantCompiler* c() const { return b.c(); }
  ExprOperand* Local(int64_t type, int64_t offset) {
    VarRecord* v = b.p.Var(type, Storage::Local);
    v->offset = offset;
    ExprOperand* op = b.p.Operand(OperandKind::Local, v);
    op->base.kind = kOperandBound;
    return op;
  }
  ExprOperand* Const(int64_t value) {
    ExprOperand* k = b.p.Operand(OperandKind::IntConst);
    k->valueWords[0] = static_cast<uint64_t>(value);
    return k;
  }
  void Append(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    (void)EmitCodeHere(c(), v.data(), v.size());
    c()->CodePos += v.size();
  }
  // mov eax, v
  void Mark(uint32_t v) {
    Append({0xB8, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)});
  }
  // Marker 1 when the code so far falls through, 2 when it jumps to the
  // false label.
  void FalseExit() {
    Mark(1);
    Append({0xC3});  // ret
    ResolveJumpsHere(c(), kFalseLabel);
    Mark(2);
  }
  uint64_t Run() {
    TYantCompiler* k = c();
    std::vector<uint8_t> prologue;
    if (!native_) prologue = {0x49, 0x89, 0xEE};  // mov r14, rbp
    if (!runner.Load(prologue, k->CodeBuf, k->CodeSize, k->DataBuf, k->DataSize)) return 0;
    runner.Relocate(k);
    runner.KeepDataWritable();
    const uint64_t base = Addr(runner.DataBase());
    // The data-area temporaries' base and the module's constants' base.
    std::memcpy(reinterpret_cast<uint8_t*>(runner.context()) + 0x1e8, &base, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(runner.context()) + 0x1f8, &base, 8);
    return runner.Run(0, Addr(&frame[16]));
  }
  uint64_t& Slot(int64_t offset) { return frame[16 + offset / 8]; }
  uint64_t ContextWord(int64_t offset) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<uint8_t*>(runner.context()) + offset, 8);
    return v;
  }

  OperandBench b;
  X64Runner runner;
  uint64_t frame[32] = {};

 private:
  bool native_;
  ExprGlobals savedExpr_;
  CondLevelStack savedLevels_;
};

// ---- Dispatch -----------------------------------------------------------------------

// Every operation code with native code reaches the generator of its row
// with the code that generator expects, and no other code reaches any.
TEST(OperatorDispatch, EveryNativeCodeReachesItsGenerator) {
  using G = OpGenerator;
  struct Row {
    uint64_t code;
    G gen;
    int64_t handed;
  };
  const std::vector<Row> rows = {
      {4, G::FloatMulDivSub, 3},  {5, G::MulDivMod, 26},   {6, G::MulDivMod, 26},
      {12, G::FloatMulDivSub, 4}, {13, G::MulDivMod, 27},  {14, G::MulDivMod, 27},
      {20, G::FloatMulDivSub, 5}, {21, G::Binary, 23},     {22, G::Binary, 23},
      {28, G::FloatAdd, 6},       {29, G::Binary, 24},     {30, G::Binary, 24},
      {34, G::VectorAssign, 0},   {35, G::VectorAssign, 0}, {36, G::FloatAssign, 0},
      {37, G::Binary, 7},         {38, G::Binary, 7},      {45, G::Binary, 8},
      {46, G::Binary, 8},         {53, G::Logical, 9},     {54, G::Logical, 9},
      {61, G::Binary, 10},        {62, G::Binary, 10},     {69, G::Binary, 11},
      {70, G::Binary, 11},        {77, G::Binary, 12},     {78, G::Binary, 12},
      {84, G::FloatEquality, 1},  {85, G::Binary, 13},     {86, G::Binary, 13},
      {92, G::FloatEquality, 0},  {93, G::Binary, 14},     {94, G::Binary, 14},
      {100, G::FloatRelational, 15}, {101, G::Binary, 15}, {102, G::Binary, 15},
      {105, G::Unary, 38},        {106, G::Unary, 38},     {116, G::FloatRelational, 17},
      {117, G::Binary, 17},       {118, G::Binary, 17},    {124, G::FloatRelational, 18},
      {125, G::Binary, 18},       {126, G::Binary, 18},    {140, G::FloatRelational, 20},
      {141, G::Binary, 20},       {142, G::Binary, 20},    {149, G::Binary, 21},
      {150, G::Binary, 21},       {157, G::Binary, 22},    {158, G::Binary, 22},
      {165, G::MulDivMod, 25},    {166, G::MulDivMod, 25}, {173, G::BitNot, 0},
      {174, G::Unary, 39},        {180, G::FloatNeg, 0},   {181, G::IntNeg, 0},
      {182, G::Unary, 40},        {197, G::Unary, 35},     {198, G::Unary, 35},
      {204, G::Operator34, 34},   {205, G::Unary, 34},     {206, G::Unary, 34},
  };
  ASSERT_EQ(rows.size(), 63u);
  FillOperatorTables(Cx(), 1);
  std::set<uint64_t> listed;
  for (const Row& r : rows) {
    const OpRoute route = DispatchRoute(r.code);
    EXPECT_EQ(route.generator, r.gen) << r.code;
    EXPECT_EQ(route.code, r.handed) << r.code;
    EXPECT_EQ(Cx().OperatorTables->NativeOpTable[r.code], 1u) << r.code << " carries no native flag";
    listed.insert(r.code);
  }
  for (uint64_t code = 0; code < kTypedOpCells; ++code) {
    if (listed.count(code) != 0) continue;
    EXPECT_EQ(DispatchRoute(code).generator, G::None) << code;
    EXPECT_EQ(Cx().OperatorTables->NativeOpTable[code], 0u) << code;
  }
}

// The dispatcher calls the generator: an assignment, a multiplication, an
// increment (which never sees the right operand) and && of an int run; a
// code outside the table emits nothing and answers 0.
TEST(OperatorDispatch, CallsRunAndUnknownCodesDoNothing) {
  CondBench t(true);
  TYantCompiler* c = t.c();
  ExprOperand* x = t.Local(TypeCode::Int, -16);
  ExprOperand* y = t.Local(TypeCode::Int, -24);
  c->LeftType = c->RightType = TypeCode::Int;
  ASSERT_EQ(DispatchOperator(c, 38, x, t.Const(6), StorageCode::Constant), 1) << t.b.m.AllErrors();
  c->LeftType = c->RightType = TypeCode::Int;
  ASSERT_EQ(DispatchOperator(c, 6, x, t.Const(7), StorageCode::Constant), 1) << t.b.m.AllErrors();
  c->LeftType = TypeCode::Int;
  ASSERT_EQ(DispatchOperator(c, 198, x, y, StorageCode::Frame), 1) << t.b.m.AllErrors();
  t.Slot(-24) = 5;
  c->LeftType = c->RightType = TypeCode::Int;
  ASSERT_EQ(DispatchOperator(c, 54, y, x, StorageCode::Frame), 1) << t.b.m.AllErrors();
  const uint64_t size = c->CodeSize;
  for (uint64_t code : {196u, 44u, 109u, 110u, 189u, 33u, 0u, 224u}) {
    EXPECT_EQ(DispatchOperator(c, code, x, y, StorageCode::Frame), 0) << code;
  }
  EXPECT_EQ(c->CodeSize, size);
  t.Run();
  EXPECT_EQ(t.Slot(-16), 43u);  // 6 * 7 + 1
  EXPECT_EQ(t.Slot(-24), 1u);   // 5 && 43
  EXPECT_EQ(t.b.m.AllErrors(), "");
}

// Codes past the last row reach nothing, those whose low byte is a routed
// code included: the route of a code is its own, never a neighbour's.
TEST(OperatorDispatch, CodesPastTheTableReachNothing) {
  CondBench t(true);
  TYantCompiler* c = t.c();
  ExprOperand* x = t.Local(TypeCode::Int, -16);
  ExprOperand* y = t.Local(TypeCode::Int, -24);
  const uint64_t far[] = {225u, 255u, 256u, 256u + 38u, 512u + 6u, (uint64_t{1} << 32) + 38u, ~uint64_t{0}};
  for (uint64_t code : far) {
    EXPECT_EQ(DispatchRoute(code).generator, OpGenerator::None) << code;
    EXPECT_EQ(DispatchRoute(code).code, 0) << code;
  }
  const uint64_t size = c->CodeSize;
  for (uint64_t code : far) {
    c->LeftType = c->RightType = TypeCode::Int;
    EXPECT_EQ(DispatchOperator(c, code, x, y, StorageCode::Frame), 0) << code;
  }
  EXPECT_EQ(c->CodeSize, size);
  EXPECT_EQ(t.b.m.AllErrors(), "");
}

TEST(OperatorDispatch, ApplyOperatorTypesAndUnknownOperators) {
  CondBench t(true);
  TYantCompiler* c = t.c();
  ExprOperand* l = t.b.p.Operand(0);
  ExprOperand* r = t.b.p.Operand(0);
  EXPECT_EQ(ApplyOperator(c, 99, l, r), 0);
  EXPECT_EQ(c->LeftType, TypeCode::Int);
  EXPECT_EQ(c->RightType, TypeCode::Int);
  EXPECT_EQ(c->CodeSize, 0u);
  // The parser's operands carry their value type in their kind: an int
  // and a kind-0 constant (storage 2) are assigned, 3 reaches the
  // multiplication. Both emit code.
  ExprOperand* x = t.b.p.Operand(TypeCode::Int);
  r->valueWords[0] = 12;
  EXPECT_EQ(ApplyOperator(c, 7, x, r), 1);
  EXPECT_EQ(c->LeftType, TypeCode::Int);
  EXPECT_EQ(c->RightType, TypeCode::Int);
  const uint64_t afterAssign = c->CodeSize;
  EXPECT_EQ(ApplyOperator(c, 3, x, t.Const(2)), 1);
  EXPECT_GT(c->CodeSize, afterAssign);
  uint64_t n = 0;
  const DirectEntry* e = DirectEntries(&n);
  EXPECT_EQ(n, 36u);
  bool any = false;
  for (uint64_t i = 0; i < n; ++i) any = any || (e[i].generator == OpGenerator::Logical);
  EXPECT_TRUE(any);
}

// ---- GenLogicalOp -----------------------------------------------------------------

// In a value context the left operand's storage takes a && b, and
// LastCondFalse the other way; in both forms, with the right operand a
// local or a constant (storage 2: prepared like any other).
TEST(LogicalAnd, ValueContextBothForms) {
  for (bool native : {true, false}) {
    for (uint64_t a : {0u, 3u}) {
      for (int64_t b : {0, 5}) {
        for (bool constant : {false, true}) {
          CondBench t(native);
          TYantCompiler* c = t.c();
          ExprOperand* x = t.Local(TypeCode::Int, -16);
          ExprOperand* y = t.Local(TypeCode::Int, -24);
          t.Slot(-16) = a;
          t.Slot(-24) = static_cast<uint64_t>(b);
          c->RightType = TypeCode::Int;
          ASSERT_EQ(GenLogicalOp(c, x, constant ? t.Const(b) : y,
                                 constant ? StorageCode::Constant : StorageCode::Frame),
                    1);
          EXPECT_EQ(t.b.m.AllErrors(), "");
          t.Run();
          const bool v = a != 0 && b != 0;
          const std::string what = std::string(native ? "native " : "default ") + std::to_string(a) +
                                   " && " + std::to_string(b) + (constant ? " (constant)" : "");
          EXPECT_EQ(t.Slot(-16), v ? 1u : 0u) << what;
          EXPECT_EQ(t.ContextWord(kLastCondFalse), v ? 0u : 1u) << what;
        }
      }
    }
  }
}

// As a whole condition (CondMode 2) the operator tests the right operand
// with a jump to the false label; the left one the evaluator tested first
// through slot 25, with its own jump there (the operator does not test it
// again).
TEST(LogicalAnd, ConditionJumpsToFalseLabel) {
  for (bool direct : {true, false}) {
    for (uint64_t a : {0u, 2u}) {
      for (uint64_t b : {0u, 9u}) {
        CondBench t(true);
        TYantCompiler* c = t.c();
        ExprOperand* x = t.Local(TypeCode::Int, -16);
        ExprOperand* y = t.Local(TypeCode::Int, -24);
        t.Slot(-16) = a;
        t.Slot(-24) = b;
        c->CondFalseLabel = kFalseLabel;
        if (direct) {
          // The evaluator's test of the left operand of an and-chain.
          c->CondMode = 1;
          Ex().AndChainTest = 1;
        }
        EXPECT_EQ(c->TestOperand(x), 1);
        Ex().AndChainTest = 0;
        EXPECT_EQ(Cx().Operators->LogicalTests.PendingJumpPos != 0, !direct);
        c->CondMode = 2;
        c->RightType = TypeCode::Int;
        ASSERT_EQ(GenLogicalOp(c, x, y, StorageCode::Frame), 1);
        EXPECT_EQ(c->CondMode, 3);
        t.FalseExit();
        EXPECT_EQ(c->JumpList, nullptr);  // every record resolved
        EXPECT_EQ(t.Run(), a != 0 && b != 0 ? 1u : 2u) << a << " && " << b << (direct ? " direct" : " pending");
      }
    }
  }
}

// Slot 25 with nothing around it leaves the pending jump (x86-64: jne +5,
// jmp rel32) that GenLogicalOp then points past its stores. The left
// variable is tested through a copy in a frame temporary, which the left
// operand names from then on: the result lands in the copy and the
// variable keeps its value.
TEST(LogicalAnd, PendingJumpOfTheLeftTest) {
  for (uint64_t a : {0u, 1u}) {
    for (uint64_t b : {0u, 4u}) {
      CondBench t(true);
      TYantCompiler* c = t.c();
      ExprOperand* x = t.Local(TypeCode::Int, -16);
      ExprOperand* y = t.Local(TypeCode::Int, -24);
      t.Slot(-16) = a;
      t.Slot(-24) = b;
      const uint64_t before = c->CodeSize;
      EXPECT_EQ(c->TestOperand(x), 1);
      const uint64_t site = Cx().Operators->LogicalTests.PendingJumpPos;
      ASSERT_NE(site, 0u);
      ASSERT_EQ(site + 5, c->CodeSize);
      EXPECT_EQ(Hex(c->CodeBuf + site - 2, 7), "75 05 E9 00 00 00 00");
      EXPECT_GT(site, before);
      ASSERT_EQ(x->valueKind, OperandKind::FrameTemp);
      const auto* copy = reinterpret_cast<const TempVarRecord*>(x->valueWords[0]);
      ASSERT_NE(copy->offset, -16);
      ASSERT_NE(copy->offset, -24);
      c->RightType = TypeCode::Int;
      ASSERT_EQ(GenLogicalOp(c, x, y, StorageCode::Frame), 1);
      EXPECT_EQ(Cx().Operators->LogicalTests.PendingJumpPos, 0u);
      t.Run();
      EXPECT_EQ(t.Slot(copy->offset), a != 0 && b != 0 ? 1u : 0u) << a << " && " << b;
      EXPECT_EQ(t.Slot(-16), a) << "the variable is left as it was";
    }
  }
}

// An && or || of two constants folds and emits no code, so no generator
// lands the jump that the test of its left operand left (the pending jump
// of &&, the queued jump of ||): the fold settles it (the jump, which ends
// where the code ends, becomes no-ops), on both targets and in both
// forms, and leaves an enclosing operator's jump, and only that, waiting.
// A fold whose left operand was not tested leaves the waiting jump alone.
TEST(LogicalAnd, FoldedConstantsSettleTheirLeftTest) {
  struct Case {
    Target target;
    int64_t op;
    bool enclosing;   // a variable's test left its jump first
    bool leftTested;  // the folded operator's left operand was tested
  };
  std::vector<Case> cases;
  for (Target target : {Target::X64, Target::Arm64}) {
    for (int64_t op : {ExprOp::LogAnd, ExprOp::LogOr}) {
      cases.push_back({target, op, false, true});
      cases.push_back({target, op, true, true});
      cases.push_back({target, op, true, false});
    }
  }
  for (bool native : {true, false}) {
    for (const Case& k : cases) {
      const bool x64 = k.target == Target::X64;
      const bool isOr = k.op == ExprOp::LogOr;
      const std::string label = std::string(x64 ? "x64" : "arm64") + (native ? " native" : " default") +
                                (isOr ? " ||" : " &&") + (k.enclosing ? " enclosing" : "") +
                                (k.leftTested ? "" : " untested");
      const std::string nops = x64 ? "90 90 90 90 90" : "1F 20 03 D5";
      const std::string placeholder = x64 ? "E9 00 00 00 00" : "00 00 00 14";
      CondBench t(native, k.target);
      TYantCompiler* c = t.c();
      const uint64_t jumpBytes = CodeTarget(c).jumpBytes;
      const OrJumpSiteList& queue = Cx().Operators->OrJumpSites;
      // The jump the last test left waiting, 0 none.
      auto waiting = [&]() -> uint64_t {
        if (!isOr) return Cx().Operators->LogicalTests.PendingJumpPos;
        return queue.count != 0 ? queue.sites[queue.count - 1] : 0;
      };
      auto test = [&](ExprOperand* operand) {
        Ex().OrConditionTest = isOr ? 1 : 0;
        const int64_t r = c->TestOperand(operand);
        Ex().OrConditionTest = 0;
        return r;
      };
      uint64_t outer = 0;
      if (k.enclosing) {
        ASSERT_EQ(test(t.Local(TypeCode::Int, -16)), 1) << label;
        outer = waiting();
        ASSERT_NE(outer, 0u) << label;
      }
      ExprOperand* zero = t.Const(0);
      uint64_t site = 0;
      if (k.leftTested) {
        ASSERT_EQ(test(zero), 1) << label;
        site = waiting();
        ASSERT_NE(site, outer) << label;
        ASSERT_EQ(site + jumpBytes, c->CodeSize) << label;
        ASSERT_EQ(Hex(c->CodeBuf + site, jumpBytes), placeholder) << label;
      }
      const uint64_t size = c->CodeSize;
      ASSERT_EQ(c->BinaryOp(k.op, &zero->base, &t.Const(10)->base), 1) << label;
      EXPECT_EQ(c->CodeSize, size) << label << ": the fold emits nothing";
      EXPECT_EQ(waiting(), outer) << label;
      if (isOr) {
        EXPECT_EQ(queue.count, k.enclosing ? 1u : 0u) << label;
        EXPECT_EQ(c->PendingOrJump, outer) << label;
      }
      if (k.leftTested) {
        EXPECT_EQ(Hex(c->CodeBuf + site, jumpBytes), nops) << label;
      }
      if (k.enclosing) {
        EXPECT_EQ(Hex(c->CodeBuf + outer, jumpBytes), placeholder) << label;
      }
      EXPECT_EQ(t.b.m.AllErrors(), "") << label;
    }
  }
}

// The ARM64 words of the value context: the left test (ldr x16, [x1];
// cbz x16 to F), F storing 0 into [x1] and 1 into LastCondFalse, and the
// right operand kept in x23 when it arrived in the result register.
TEST(LogicalAnd, Arm64ValueContextWords) {
  OperandBench b(Target::Arm64, false);
  const CondLevelStack savedLevels = Cx().Operators->CondLevels;
  ResetLogicalTests(b.c());
  TYantCompiler* c = b.c();
  b.Enter();
  VarRecord* x = b.p.Var(TypeCode::Int, Storage::Local);
  x->offset = 16;
  ExprOperand* l = b.p.Operand(OperandKind::Local, x);
  l->base.kind = kOperandBound;
  c->RightReady = 1;
  c->LeftReady = 1;  // the left operand's address is in x1 already
  ASSERT_EQ(GenLogicalOp(c, l, b.p.Operand(OperandKind::Local, x), StorageCode::Frame), 1);
  EXPECT_EQ(c->RightReady, 0u);
  EXPECT_EQ(c->LeftReady, 0u);
  std::vector<uint32_t> w;
  for (uint64_t i = 0; i + 4 <= c->CodeSize; i += 4) w.push_back(Word(c->CodeBuf + i));
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w[0], 0xAA0003F7u);  // mov x23, x0
  EXPECT_EQ(w[1], 0xF9400030u);  // ldr x16, [x1]
  ASSERT_EQ(w[2] & 0xFF00001Fu, 0xB4000010u);  // cbz x16, F
  const uint64_t f = 2 + ((w[2] >> 5) & 0x7FFFF);
  ASSERT_LT(f + 1, w.size());
  EXPECT_EQ(w[f], 0xD2800010u);      // F: mov x16, #0
  EXPECT_EQ(w[f + 1], 0xF9000030u);  // str x16, [x1]
  EXPECT_NE(std::find(w.begin() + static_cast<int64_t>(f), w.end(), 0xF9010AB0u), w.end());  // str x16, [x21, #0x210]
  // The right test goes through x23: ldr x16, [x23] before the b.eq.
  EXPECT_NE(std::find(w.begin(), w.end(), 0xF94002F0u), w.end());
  Cx().Operators->CondLevels = savedLevels;
}

// ---- Slot 27 ----------------------------------------------------------------------

// A lone operand as a condition: its test and a je to the false label;
// CondMode 3. Variables of the accepted types, in both forms.
TEST(ConditionOperand, TestsAndJumpsToFalseLabel) {
  struct Case {
    bool native;
    int64_t type;
    uint64_t value;
  };
  const std::vector<Case> cases = {
      {true, TypeCode::Int, 0},     {true, TypeCode::Int, 7},     {false, TypeCode::Int, 0},
      {false, TypeCode::Int, 1},    {true, TypeCode::Int64, 0},   {true, TypeCode::Int64, 1ull << 40},
      {true, TypeCode::Byte, 0x100}, {true, TypeCode::Byte, 0x101}, {true, TypeCode::Pointer, 0},
      {true, TypeCode::Pointer, 0x1000}, {false, TypeCode::Int64, 0}, {false, TypeCode::Int64, 1ull << 40},
  };
  for (const Case& k : cases) {
    CondBench t(k.native);
    TYantCompiler* c = t.c();
    ExprOperand* x = t.Local(k.type, -16);
    t.Slot(-16) = k.value;
    c->CondFalseLabel = kFalseLabel;
    c->CondMode = 2;
    ASSERT_EQ(c->ReduceCondBracket(x), 1) << k.type;
    EXPECT_EQ(c->CondMode, 3);
    t.FalseExit();
    const bool truth = k.type == TypeCode::Byte ? (k.value & 0xFF) != 0 : k.value != 0;
    EXPECT_EQ(t.Run(), truth ? 1u : 2u) << (k.native ? "native " : "default ") << k.type << " " << k.value;
    EXPECT_EQ(t.b.m.AllErrors(), "");
  }
}

// Types a zero test does not apply to are refused with nothing emitted and
// CondMode left as it was.
TEST(ConditionOperand, RefusedTypes) {
  struct Case {
    bool native;
    int64_t type;
  };
  for (const Case& k : std::vector<Case>{{true, TypeCode::Float},
                                         {false, TypeCode::Float},
                                         {true, TypeCode::String},
                                         {false, TypeCode::String},
                                         {false, TypeCode::Pointer}}) {
    CondBench t(k.native);
    TYantCompiler* c = t.c();
    c->CondFalseLabel = kFalseLabel;
    c->CondMode = 2;
    EXPECT_EQ(c->ReduceCondBracket(t.Local(k.type, -16)), 0) << k.type;
    EXPECT_EQ(c->CodeSize, 0u);
    EXPECT_EQ(c->CondMode, 2);
    EXPECT_EQ(c->JumpList, nullptr);
  }
}

// ---- Slot 25 --------------------------------------------------------------------------

// The left operand of || in a condition: je +5 and a queued jmp to the
// true target; the 65th such operand of one condition is refused with an
// error and no jump is emitted for it.
TEST(LogicalTest, OrOperandsQueueTheirJumpsAndOverflowIsReported) {
  CondBench t(true);
  TYantCompiler* c = t.c();
  ExprOperand* x = t.Local(TypeCode::Int, -16);
  c->CondMode = 1;
  c->CondFalseLabel = kFalseLabel;
  Ex().OrConditionTest = 1;
  for (uint64_t i = 0; i < kOrJumpSiteLimit; ++i) {
    EXPECT_EQ(c->TestOperand(x), 1);
    ASSERT_EQ(Cx().Operators->OrJumpSites.count, i + 1);
    const uint64_t site = Cx().Operators->OrJumpSites.sites[i];
    EXPECT_EQ(site + 5, c->CodeSize);
    EXPECT_EQ(Hex(c->CodeBuf + site - 2, 3), "74 05 E9");
  }
  EXPECT_EQ(t.b.m.AllErrors(), "");
  const uint64_t before = c->CodeSize;
  EXPECT_EQ(c->TestOperand(x), 1);
  Ex().OrConditionTest = 0;
  EXPECT_NE(t.b.m.AllErrors().find(kMsgTooManyOrOperands), std::string::npos) << t.b.m.AllErrors();
  const std::string tail = Hex(c->CodeBuf + before, c->CodeSize - before);
  EXPECT_EQ(tail.find("E9"), std::string::npos) << tail;
  EXPECT_EQ(Cx().Operators->OrJumpSites.count, kOrJumpSiteLimit);
}

// For the stepwise operators the test records its jump on the level stack
// (0F 84 or 0F 85) and leaves it to them.
TEST(LogicalTest, JumpForTheCaller) {
  for (uint8_t opcode : {LongJump::Je, LongJump::Jne}) {
    CondBench t(true);
    TYantCompiler* c = t.c();
    Cx().Operators->CondLevels.CondDepth = 3;
    Cx().Operators->CondLevels.CondJumpPending = 1;
    Cx().Operators->CondLevels.CondJumpOpcode = opcode;
    EXPECT_EQ(c->TestOperand(t.Local(TypeCode::Int, -16)), 1);
    const uint64_t site = Cx().Operators->CondLevels.CondFalseSite[3];
    EXPECT_EQ(site + 4, c->CodeSize);
    EXPECT_EQ(c->CodeBuf[site - 2], 0x0F);
    EXPECT_EQ(c->CodeBuf[site - 1], opcode);
    EXPECT_EQ(c->JumpList, nullptr);
    EXPECT_EQ(Cx().Operators->LogicalTests.PendingJumpPos, 0u);
  }
}

// In native code, with the condition's jump already emitted, the test
// does nothing.
TEST(LogicalTest, NothingOnceTheConditionJumped) {
  CondBench t(true);
  TYantCompiler* c = t.c();
  c->CondMode = 3;
  EXPECT_EQ(c->TestOperand(t.Local(TypeCode::Int, -16)), 0);
  EXPECT_EQ(c->CodeSize, 0u);
}

// ---- The stepwise operators' refusals -----------------------------------------------

TEST(StepwiseOperators, FileScopeAndNestingLimits) {
  struct Case {
    bool native;
    bool inFunction;
    uint64_t depth;
    int64_t op;
    const char* message;
  };
  const std::vector<Case> cases = {
      {true, false, 0, ExprOp::CondQuest, kMsgCondOutsideFunction},
      {true, true, 64, ExprOp::CondQuest, kMsgCondNestedTooDeeply},
      {false, false, 64, ExprOp::CondQuest, kMsgCondNestedTooDeeply},
      {true, false, 0, ExprOp::LogOr, kMsgLogicalOutsideFunction},
      {true, true, 64, ExprOp::LogAnd, kMsgLogicalNestedTooDeeply},
      {false, false, 64, ExprOp::LogOr, kMsgLogicalNestedTooDeeply},
  };
  for (const Case& k : cases) {
    CondBench t(k.native);
    TYantCompiler* c = t.c();
    if (!k.inFunction) c->currentFunction = nullptr;
    Cx().Operators->CondLevels.CondDepth = k.depth;
    ExprOperand* node = t.b.p.Operand(0);
    node->base.code = k.op;
    ExprOperand* left = t.Local(TypeCode::Int, -16);
    const int64_t r = k.op == ExprOp::CondQuest ? CompileConditional(c, node, left, nullptr)
                                                : CompileLogicalAndOr(c, node, left, nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_NE(t.b.m.AllErrors().find(k.message), std::string::npos) << t.b.m.AllErrors();
    EXPECT_EQ(c->CodeSize, 0u);
    EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, k.depth);
  }
}

// The default form's opening step of ?: at file scope tests and opens a
// level; CondMode is the caller's again after a logical operator's step.
TEST(StepwiseOperators, HighFormOpensAtFileScope) {
  CondBench t(false);
  TYantCompiler* c = t.c();
  c->currentFunction = nullptr;
  ExprOperand* node = t.b.p.Operand(0);
  node->base.code = ExprOp::CondQuest;
  EXPECT_EQ(CompileConditional(c, node, t.Local(TypeCode::Int, -16), nullptr), 1);
  EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 1u);
  const uint64_t site = Cx().Operators->CondLevels.CondFalseSite[0];
  EXPECT_EQ(site + 4, c->CodeSize);
  EXPECT_EQ(c->CodeBuf[site - 1], LongJump::Je);
  c->CondMode = 1;
  node->base.code = ExprOp::LogAnd;
  Cx().Operators->CondLevels.CondDepth = 64;
  EXPECT_EQ(CompileLogicalAndOr(c, node, t.Local(TypeCode::Int, -16), nullptr), 0);
  EXPECT_EQ(c->CondMode, 1);
}

// ---- The stepwise operators run ---------------------------------------------------

// The binary-expression compiler as these steps use it, for int-like
// locals and constants: "=" through GenBinaryOp, the result rebound into
// the right operand; "a != b" evaluated into a new int local that the
// right operand is rebound to.
class StepCompiler : public TYantCompiler {
 public:
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    ExprOperand* l = AsOperand(left);
    ExprOperand* r = AsOperand(right);
    if (code == ExprOp::Eq) {
      LeftType = TypeOf(l);
      RightType = TypeOf(r);
      const int64_t ok = GenBinaryOp(this, 7, l, r, StorageOf(r));
      RebindOperand(r, OperandKindOf(l), OperandValue(l), false);
      return ok;
    }
    if (code == ExprOp::NotEq) {
      VarRecord* t = NewFrameResultVar(this, TypeCode::Int);
      ExprOperand* dest = NewLocalVarOperand(this, t);
      LeftType = TypeCode::Int;
      RightType = TypeOf(l);
      int64_t ok = GenBinaryOp(this, 7, dest, l, StorageOf(l));
      RightType = TypeOf(r);
      ok = ok != 0 ? GenBinaryOp(this, 13, dest, r, StorageOf(r)) : 0;
      FreeOperand(dest);
      RebindOperand(r, OperandKind::Local, reinterpret_cast<uint64_t>(t), false);
      return ok;
    }
    return 0;
  }

 private:
  static int64_t TypeOf(const ExprOperand* op) {
    if (OperandForm(op) == 0) return OperandKindOf(op);
    return reinterpret_cast<const VarRecord*>(OperandValue(op))->type;
  }
  static int64_t StorageOf(const ExprOperand* op) {
    return OperandForm(op) == 0 ? StorageCode::Constant : StorageCode::Frame;
  }
};

// A native compiler of that kind inside a function, its locals at -16 to
// -40 and its result variables at 0 and up (the frame words above rbp).
class StepBench {
 public:
  StepBench() {
    savedState_ = g_CompilerState;
    savedExpr_ = Ex();
    savedLevels_ = Cx().Operators->CondLevels;
    savedOperands_ = Cx().Operands->OperandState;
    g_CompilerState.TargetArm64 = 0;
    g_CompilerState.TargetArch = 2;
    Ex().NativeCodeFlag = 1;
    f.c->nativeMode = kNativeForm;
    ResetCondLevels(Cx());
    ResetLogicalTests(f.c);
    f.c->currentFunction = p.Func();
  }
  ~StepBench() {
    FreeJumpRecords(f.c);
    g_CompilerState = savedState_;
    Ex() = savedExpr_;
    Cx().Operators->CondLevels = savedLevels_;
    Cx().Operands->OperandState = savedOperands_;
  }
  StepBench(const StepBench&) = delete;
  StepBench& operator=(const StepBench&) = delete;

  StepCompiler* c() const { return f.c; }
  ExprOperand* Local(int64_t type, int64_t offset) {
    VarRecord* v = p.Var(type, Storage::Local);
    v->offset = offset;
    ExprOperand* op = p.Operand(OperandKind::Local, v);
    op->base.kind = kOperandBound;
    return op;
  }
  ExprOperand* Const(int64_t value) {
    ExprOperand* k = p.Operand(OperandKind::IntConst);
    k->valueWords[0] = static_cast<uint64_t>(value);
    return k;
  }
  ExprOperand* Node(int64_t op) {
    ExprOperand* n = p.Operand(0);
    n->base.code = op;
    return n;
  }
  // inc qword ptr [rbp + offset]: the code of an operand, counted.
  void Count(int8_t offset) {
    const uint8_t bytes[] = {0x48, 0xFF, 0x45, static_cast<uint8_t>(offset)};
    (void)EmitCodeHere(c(), bytes, sizeof bytes);
    c()->CodePos += sizeof bytes;
  }
  uint64_t Run() {
    TYantCompiler* k = c();
    if (!runner.Load({}, k->CodeBuf, k->CodeSize, k->DataBuf, k->DataSize)) return 0;
    runner.Relocate(k);
    return runner.Run(0, Addr(&frame[16]));
  }
  uint64_t& Slot(int64_t offset) { return frame[16 + offset / 8]; }
  // The value of the variable the result operand names.
  uint64_t ResultOf(const ExprOperand* result) {
    EXPECT_EQ(OperandKindOf(result), OperandKind::Local);
    EXPECT_EQ(OperandForm(result), kOperandBound);
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(result));
    return Slot(v->offset);
  }
  std::string Errors() const {
    std::string all;
    for (const std::string& t : f.log.texts) all += t;
    return all;
  }

  CompilerFixture<StepCompiler> f;
  RecordPool p;
  X64Runner runner;
  uint64_t frame[32] = {};

 private:
  CompilerProcessState savedState_;
  ExprGlobals savedExpr_;
  CondLevelStack savedLevels_;
  OperandProcessState savedOperands_;
};

// a || b and a && b: the result is 1 or 0, and the right operand's code
// runs only when the left operand does not decide; a constant left
// operand is stored into a local and tested there, a constant right
// operand folds.
TEST(ShortCircuit, RightOperandRunsOnlyWhenNeeded) {
  for (int64_t op : {ExprOp::LogOr, ExprOp::LogAnd}) {
    for (uint64_t a : {0u, 6u}) {
      for (uint64_t b : {0u, 3u}) {
        for (int form = 0; form < 3; ++form) {  // 0 locals, 1 constant left, 2 constant right
          StepBench t;
          StepCompiler* c = t.c();
          ExprOperand* node = t.Node(op);
          ExprOperand* x = form == 1 ? t.Const(static_cast<int64_t>(a)) : t.Local(TypeCode::Int, -16);
          ExprOperand* y = form == 2 ? t.Const(static_cast<int64_t>(b)) : t.Local(TypeCode::Int, -24);
          t.Slot(-16) = a;
          t.Slot(-24) = b;
          c->CondMode = 1;  // the caller's, put back
          ASSERT_EQ(CompileLogicalAndOr(c, node, x, nullptr), 1) << t.Errors();
          EXPECT_EQ(c->CondMode, 1);
          EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 1u);
          t.Count(-40);
          ASSERT_EQ(CompileLogicalAndOr(c, node, x, y), 1) << t.Errors();
          EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 0u);
          t.Run();
          const bool isOr = op == ExprOp::LogOr;
          const bool v = isOr ? (a != 0 || b != 0) : (a != 0 && b != 0);
          const bool rightRan = isOr ? a == 0 : a != 0;
          const std::string what = std::to_string(a) + (isOr ? " || " : " && ") + std::to_string(b) +
                                   " form " + std::to_string(form);
          EXPECT_EQ(t.ResultOf(y), v ? 1u : 0u) << what;
          EXPECT_EQ(t.Slot(-40), rightRan ? 1u : 0u) << what;
          EXPECT_EQ(t.Errors(), "");
        }
      }
    }
  }
}

// a || (b && c): a level opened while another is open.
TEST(ShortCircuit, NestedLevels) {
  for (uint64_t bits = 0; bits < 8; ++bits) {
    StepBench t;
    StepCompiler* c = t.c();
    ExprOperand* a = t.Local(TypeCode::Int, -16);
    ExprOperand* b = t.Local(TypeCode::Int, -24);
    ExprOperand* k = t.Local(TypeCode::Int, -32);
    t.Slot(-16) = bits & 1;
    t.Slot(-24) = (bits >> 1) & 1;
    t.Slot(-32) = (bits >> 2) & 1;
    ExprOperand* orNode = t.Node(ExprOp::LogOr);
    ExprOperand* andNode = t.Node(ExprOp::LogAnd);
    ASSERT_EQ(CompileLogicalAndOr(c, orNode, a, nullptr), 1);
    ASSERT_EQ(CompileLogicalAndOr(c, andNode, b, nullptr), 1);
    EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 2u);
    ASSERT_EQ(CompileLogicalAndOr(c, andNode, b, k), 1);
    ASSERT_EQ(CompileLogicalAndOr(c, orNode, a, k), 1);
    t.Run();
    const bool v = (bits & 1) != 0 || (((bits >> 1) & 1) != 0 && ((bits >> 2) & 1) != 0);
    EXPECT_EQ(t.ResultOf(k), v ? 1u : 0u) << bits;
  }
}

// c ? a : b of ints: one branch runs; with two DWORD branches the result
// is a second variable of that type, cleared before each store.
TEST(ConditionalOperator, OneBranchRunsAndTheResultIsItsValue) {
  for (int64_t type : {TypeCode::Int, TypeCode::Dword}) {
    for (uint64_t cond : {0u, 5u}) {
      StepBench t;
      StepCompiler* c = t.c();
      ExprOperand* q = t.Node(ExprOp::CondQuest);
      ExprOperand* colon = t.Node(ExprOp::CondColon);
      ExprOperand* k = t.Local(TypeCode::Int, -16);
      ExprOperand* a = t.Local(type, -24);
      ExprOperand* b = t.Local(type, -32);
      t.Slot(-16) = cond;
      t.Slot(-24) = 11;
      t.Slot(-32) = 0xFFFFFFFF00000022u;  // the DWORD is its low half
      ASSERT_EQ(CompileConditional(c, q, k, nullptr), 1) << t.Errors();
      t.Count(-40);
      ASSERT_EQ(CompileConditional(c, q, k, a), 1) << t.Errors();
      t.Count(-48);
      ASSERT_EQ(CompileConditional(c, colon, nullptr, b), 1) << t.Errors();
      EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 0u);
      const auto* result = reinterpret_cast<const VarRecord*>(OperandValue(b));
      EXPECT_EQ(result->type, type == TypeCode::Dword ? TypeCode::Dword : TypeCode::Int);
      t.Slot(result->offset) = 0xAAAAAAAAAAAAAAAAu;
      t.Run();
      const uint64_t expected = cond != 0 ? 11u : (type == TypeCode::Dword ? 0x22u : 0xFFFFFFFF00000022u);
      EXPECT_EQ(t.ResultOf(b), expected) << type << " " << cond;
      EXPECT_EQ(t.Slot(-40), cond != 0 ? 1u : 0u);
      EXPECT_EQ(t.Slot(-48), cond != 0 ? 0u : 1u);
      EXPECT_EQ(t.Errors(), "");
    }
  }
}

// 64 conditionals open at once compile; the 65th is refused with its
// message, and so is a logical operator then.
TEST(ConditionalOperator, SixtyFourLevels) {
  StepBench t;
  StepCompiler* c = t.c();
  ExprOperand* q = t.Node(ExprOp::CondQuest);
  ExprOperand* k = t.Local(TypeCode::Int, -16);
  for (uint64_t i = 0; i < kCondLevelLimit; ++i) ASSERT_EQ(CompileConditional(c, q, k, nullptr), 1) << i;
  EXPECT_EQ(t.Errors(), "");
  const uint64_t size = c->CodeSize;
  EXPECT_EQ(CompileConditional(c, q, k, nullptr), 0);
  EXPECT_NE(t.Errors().find(kMsgCondNestedTooDeeply), std::string::npos);
  EXPECT_EQ(CompileLogicalAndOr(c, t.Node(ExprOp::LogOr), k, nullptr), 0);
  EXPECT_NE(t.Errors().find(kMsgLogicalNestedTooDeeply), std::string::npos);
  EXPECT_EQ(c->CodeSize, size);
  EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, kCondLevelLimit);
}

// The four jumps of slot 25 after the test, on both targets: for the
// caller (jcc rel32 / b.cond), the left operand of || in a condition (a
// short je over a jmp to the true target), a direct jump to the false
// label (with its record), and the pending jump of && (jne over a jmp).
TEST(LogicalTest, TheFourJumpShapes) {
  enum Shape { ForCaller, OrInCondition, Direct, Pending };
  struct Case {
    Shape shape;
    Target target;
    std::string tail;                // x86-64 bytes after the test
    std::vector<uint32_t> words;     // ARM64 words after the test
  };
  const std::vector<Case> cases = {
      {ForCaller, Target::X64, "0F 85 00 00 00 00", {}},
      {OrInCondition, Target::X64, "74 05 E9 00 00 00 00", {}},
      {Direct, Target::X64, "0F 84 00 00 00 00", {}},
      {Pending, Target::X64, "75 05 E9 00 00 00 00", {}},
      {ForCaller, Target::Arm64, "", {0x54000001}},              // b.ne
      {OrInCondition, Target::Arm64, "", {0x54000040, 0x14000000}},  // b.eq +8; b
      {Direct, Target::Arm64, "", {0x54000000}},                 // b.eq
      {Pending, Target::Arm64, "", {0x54000041, 0x14000000}},    // b.ne +8; b
  };
  for (const Case& k : cases) {
    OperandBench b(k.target, true);
    const ExprGlobals savedExpr = Ex();
    const CondLevelStack savedLevels = Cx().Operators->CondLevels;
    ResetCondLevels(Cx());
    ResetLogicalTests(b.c());
    TYantCompiler* c = b.c();
    b.Enter();
    Ex().NativeCodeFlag = 1;
    // The operand is a parameter: tested in the result register, so the
    // test itself is one fixed instruction (cmp rax, 0 / cmp x0, #0).
    VarRecord* v = b.p.Var(TypeCode::Int, 18);
    ExprOperand* op = b.p.Operand(OperandKind::Param, v);
    op->base.kind = kOperandBound;
    c->CondFalseLabel = kFalseLabel;
    c->CondMode = 1;
    if (k.shape == ForCaller) {
      Cx().Operators->CondLevels.CondJumpPending = 1;
      Cx().Operators->CondLevels.CondJumpOpcode = LongJump::Jne;
    }
    if (k.shape == OrInCondition) Ex().OrConditionTest = 1;
    if (k.shape == Direct) Ex().AndChainTest = 1;
    if (k.shape == Pending) c->CondMode = 0;
    EXPECT_EQ(c->TestOperand(op), 1);
    const uint64_t jumpBytes = k.target == Target::X64 ? (k.tail.size() + 1) / 3 : k.words.size() * 4;
    ASSERT_GE(c->CodeSize, jumpBytes);
    const uint8_t* at = c->CodeBuf + c->CodeSize - jumpBytes;
    if (k.target == Target::X64) {
      EXPECT_EQ(Hex(at, jumpBytes), k.tail) << k.shape;
      EXPECT_EQ(Hex(at - 4, 4), "48 83 F8 00") << k.shape;  // cmp rax, 0
    } else {
      for (uint64_t i = 0; i < k.words.size(); ++i) EXPECT_EQ(Word(at + 4 * i), k.words[i]) << k.shape << " " << i;
    }
    EXPECT_EQ(c->JumpList != nullptr, k.shape == Direct) << k.shape;
    FreeJumpRecords(c);
    ResetLogicalTests(c);
    Ex() = savedExpr;
    Cx().Operators->CondLevels = savedLevels;
  }
}

// The default form's ?: over plain temporaries: no materialisation, the
// second branch's words moved into the first branch's temporary (and
// cleared there), a string's buffer re-linked to its new owner.
TEST(ConditionalOperator, HighFormMovesTheSecondBranch) {
  for (int64_t type : {TypeCode::Int, TypeCode::String}) {
    for (uint64_t cond : {0u, 1u}) {
      CondBench t(false);
      TYantCompiler* c = t.c();
      ExprOperand* q = t.b.p.Operand(0);
      q->base.code = ExprOp::CondQuest;
      ExprOperand* colon = t.b.p.Operand(0);
      colon->base.code = ExprOp::CondColon;
      auto temp = [&](int64_t offset) {
        TempVarRecord* r = t.b.p.Temp(type);
        r->offset = offset;
        r->isFrameTemp = 1;
        ExprOperand* op = t.b.p.Operand(OperandKind::FrameTemp, r);
        op->base.kind = kOperandBound;
        return op;
      };
      ExprOperand* k = t.Local(TypeCode::Int, -16);
      ExprOperand* a = temp(-64);
      ExprOperand* b = temp(-96);
      t.Slot(-16) = cond;
      uint64_t chunk[3] = {0, 0, 0};  // the second branch's string buffer: owner word, then text
      t.Slot(-64) = 0x1111;
      t.Slot(-56) = type == TypeCode::String ? 0 : 0x5555;
      t.Slot(-96) = 0x2222;
      t.Slot(-88) = type == TypeCode::String ? Addr(&chunk[1]) : 0x3333;
      ASSERT_EQ(CompileConditional(c, q, k, nullptr), 1) << t.b.m.AllErrors();
      ASSERT_EQ(CompileConditional(c, q, k, a), 1) << t.b.m.AllErrors();
      ASSERT_EQ(CompileConditional(c, colon, nullptr, b), 1) << t.b.m.AllErrors();
      EXPECT_EQ(OperandKindOf(b), OperandKind::FrameTemp);
      EXPECT_EQ(OperandValue(b), OperandValue(a));
      EXPECT_EQ(Cx().Operators->CondLevels.CondDepth, 0u);
      t.Run();
      if (cond != 0) {
        EXPECT_EQ(t.Slot(-64), 0x1111u);
        EXPECT_EQ(t.Slot(-96), 0x2222u);  // the second branch never ran
        continue;
      }
      EXPECT_EQ(t.Slot(-64), 0x2222u) << type;
      EXPECT_EQ(t.Slot(-96), 0u);  // cleared after the copy
      if (type == TypeCode::String) {
        EXPECT_EQ(t.Slot(-56), Addr(&chunk[1]));
        EXPECT_EQ(t.Slot(-88), 0u);
        EXPECT_EQ(chunk[0], Addr(&t.Slot(-56)));  // the buffer's owner is the result's word
      } else {
        EXPECT_EQ(t.Slot(-56), 0x5555u);  // one word of an int moved, the next ones left alone
        EXPECT_EQ(t.Slot(-88), 0x3333u);
      }
    }
  }
}

// ---- Type rules and the temporary addresses --------------------------------------------

TEST(ConditionalTypes, CommonNumericTypeAndSameValueType) {
  struct Row {
    int64_t a, b, common;
  };
  const std::vector<Row> rows = {
      {6, 6, 6},       {6, 4, 4},       {4, 6, 4},       {262, 6, 262},   {6, 262, 262},
      {261, 6, 261},   {259, 6, 6},     {259, 259, 259}, {257, 258, 6},   {260, 6, 260},
      {5, 259, 6},     {516, 257, 6},   {515, 259, 259}, {7, 6, 0},       {6, 769, 0},
      {0, 6, 0},       {8, 8, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(CommonNumericType(r.a, r.b), r.common) << r.a << ", " << r.b;
  EXPECT_TRUE(SameValueType(4, 262));
  EXPECT_TRUE(SameValueType(262, 4));
  EXPECT_FALSE(SameValueType(4, 6));
  EXPECT_TRUE(SameValueType(6, 5));
  EXPECT_TRUE(SameValueType(6, 516));
  EXPECT_FALSE(SameValueType(259, 6));
  EXPECT_TRUE(SameValueType(259, 259));
}

TEST(ConditionalTypes, OperandScalarType) {
  RecordPool p;
  ExprOperand* f = p.Operand(TypeCode::Float);
  ExprOperand* i64 = p.Operand(TypeCode::Int64);
  ExprOperand* s = p.Operand(TypeCode::String);
  EXPECT_EQ(OperandScalarType(f, 0), TypeCode::Float);
  EXPECT_EQ(OperandScalarType(i64, 0), TypeCode::Int);
  EXPECT_EQ(OperandScalarType(s, 0), 0);
  EXPECT_EQ(OperandScalarType(nullptr, 0), 0);
  VarRecord* dw = p.Var(TypeCode::Dword, Storage::Local);
  ExprOperand* v = p.Operand(OperandKind::Local, dw);
  v->base.kind = kOperandBound;
  EXPECT_EQ(OperandScalarType(v, 0), TypeCode::Dword);
  dw->level = 1;
  EXPECT_EQ(OperandScalarType(v, 0), 0);
  ExprOperand* call = p.Operand(30);
  call->base.kind = kOperandBound;
  EXPECT_EQ(OperandScalarType(call, TypeCode::SDword), TypeCode::SDword);
  EXPECT_EQ(OperandScalarType(call, TypeCode::Pointer), 0);
  EXPECT_EQ(OperandScalarType(call, -4), 0);
}

TEST(ConditionalTypes, TemporaryAddresses) {
  TempVarRecord frameTemp{};
  frameTemp.isFrameTemp = 1;
  frameTemp.offset = 0x12345;
  TempVarRecord dataTemp{};
  dataTemp.offset = 0x48;
  uint8_t out[32];
  EXPECT_EQ(Hex(out, EmitX86TempAddress(out, &frameTemp, 0)), "49 8D 86 45 23 01 00");
  EXPECT_EQ(Hex(out, EmitX86TempAddress(out, &frameTemp, 1)), "49 8D 8E 45 23 01 00");
  EXPECT_EQ(Hex(out, EmitX86TempAddress(out, &dataTemp, 1)),
            "49 8B 8D E8 01 00 00 48 8D 89 48 00 00 00");
  if (zav_test::LlvmMc() != nullptr) {
    EXPECT_EQ(X64Listing(out, EmitX86TempAddress(out, &frameTemp, 1)), "lea rcx, [r14 + 74565]");
    EXPECT_EQ(X64Listing(out, EmitX86TempAddress(out, &dataTemp, 0)),
              "mov rax, qword ptr [r13 + 488]; lea rax, [rax + 72]");
  }
  ASSERT_EQ(EmitArmTempAddress(out, &frameTemp, 1), 12u);
  EXPECT_EQ(Word(out), 0xD2800011u | 0x2345u << 5);      // movz x17, #0x2345
  EXPECT_EQ(Word(out + 4), 0xF2A00011u | 0x1u << 5);     // movk x17, #1, lsl #16
  EXPECT_EQ(Word(out + 8), 0x8B110000u | 22u << 5 | 1);  // add x1, x22, x17
  ASSERT_EQ(EmitArmTempAddress(out, &dataTemp, 0), 16u);
  EXPECT_EQ(Word(out), 0xF940F6A0u);                     // ldr x0, [x21, #0x1e8]
  EXPECT_EQ(Word(out + 12), 0x8B110000u);                // add x0, x0, x17
}

}  // namespace
}  // namespace zav::codegen_test

// The operand record as the code generators use it: the subscripts and the
// member applied to an operand, the reset of a parser item that a
// generator rebound, and the operands the generators make themselves.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "module_fixture.h"
#include "records_fixture.h"
#include "tests/frontend/heap_count.h"

namespace zav::codegen_test {
namespace {

using frontend_test::MeasureHeap;

// A named item of the parser: a global variable, as the word handler makes
// it (parsed copy only).
ExprOperand* NamedItem(TYantCompiler* c, VarRecord* v) {
  ExprOperand* item = AsOperand(c->NewNode());
  item->operandKind = OperandKind::Global;
  ItemRecord(item) = reinterpret_cast<uint64_t>(v);
  return item;
}

TEST(OperandRecord, SubscriptsGoToTheMemberOnceTheOperandReachesOne) {
  RecordPool pool;
  VarRecord* array = pool.Var(TypeCode::Int, Storage::Global);
  VarRecord* member = pool.Var(TypeCode::Int, 0);
  ExprOperand* op = pool.Operand(OperandKind::Global, array);
  ExprOperand* i = pool.Operand(TypeCode::Int);
  ExprOperand* j = pool.Operand(TypeCode::Int);
  i->valueWords[0] = 3;
  j->valueWords[0] = 5;

  ASSERT_TRUE(AddOperandSubscript(op, i));
  ASSERT_TRUE(AddOperandSubscript(op, j));
  EXPECT_EQ(op->IdxCnt, 2u);
  EXPECT_EQ(op->MmbrIdxCnt, 0u);
  EXPECT_EQ(op->Idx[0].valueWords[0], 3u);
  EXPECT_EQ(op->Idx[1].valueWords[0], 5u) << "the list grew by one copy, the old ones kept";

  op->MmbrVar = reinterpret_cast<uint64_t>(member);
  ASSERT_TRUE(AddOperandSubscript(op, j));
  EXPECT_EQ(op->IdxCnt, 2u) << "a subscript after a member goes to the member";
  EXPECT_EQ(op->MmbrIdxCnt, 1u);
  EXPECT_EQ(op->MmbrIdx[0].valueWords[0], 5u);
  ReleaseOperandSubscripts(op);
  EXPECT_EQ(op->Idx, nullptr);
  EXPECT_EQ(op->MmbrIdx, nullptr);
  EXPECT_EQ(op->IdxCnt + op->MmbrIdxCnt + op->MmbrVar, 0u);
}

// A generator rebinds an item to a temporary and gives it subscripts and a
// member; the next walk finds it as the parser made it, with nothing kept.
TEST(OperandRecord, AResetRestoresTheBuiltKindAndDropsSubscriptsAndMember) {
  ModuleFixture m;
  TYantCompiler* c = m.c();
  RecordPool pool;
  VarRecord* v = pool.Var(TypeCode::Int, Storage::Global);
  TempVarRecord* temp = pool.Temp(TypeCode::Int);
  ExprOperand* item = NamedItem(c, v);
  (void)c->ResetExprItems();
  EXPECT_EQ(item->valueKind, OperandKind::Global);
  EXPECT_EQ(item->base.kind, ItemNamed);

  const auto before = MeasureHeap();
  ExprOperand* sub = NewIntConstOperand(c, 1);
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(AddOperandSubscript(item, sub));
  item->MmbrVar = reinterpret_cast<uint64_t>(v);
  ASSERT_TRUE(AddOperandSubscript(item, sub));
  FreeOperand(sub);
  RebindOperand(item, OperandKind::FrameTemp, reinterpret_cast<uint64_t>(temp), false);
  EXPECT_EQ(item->valueKind, OperandKind::FrameTemp);
  EXPECT_EQ(item->base.kind, kOperandBound);
  EXPECT_EQ(item->IdxCnt, 0u);
  EXPECT_EQ(item->MmbrVar, 0u);
  EXPECT_NE(item->MmbrIdx, nullptr) << "a rebinding without dropLists leaves the lists to the reset";

  (void)c->ResetExprItems();
  EXPECT_EQ(item->valueKind, OperandKind::Global);
  EXPECT_EQ(OperandValue(item), reinterpret_cast<uint64_t>(v));
  EXPECT_EQ(item->IdxCnt, 0u);
  EXPECT_EQ(item->Idx, nullptr);
  EXPECT_EQ(item->MmbrIdxCnt, 0u);
  EXPECT_EQ(item->MmbrIdx, nullptr);
  EXPECT_EQ(item->MmbrVar, 0u);
  EXPECT_EQ(MeasureHeap(), before) << "both subscript lists are freed";
}

TEST(OperandRecord, RebindingWithDropListsFreesThem) {
  ModuleFixture m;
  RecordPool pool;
  ExprOperand* op = pool.Operand(OperandKind::Local, pool.Var(TypeCode::Int));
  ExprOperand* sub = pool.Operand(TypeCode::Int);
  const auto before = MeasureHeap();
  ASSERT_TRUE(AddOperandSubscript(op, sub));
  op->MmbrVar = kMemberAccessTemp;
  ASSERT_TRUE(AddOperandSubscript(op, sub));
  RebindOperand(op, OperandKind::Local, 0x123456, true);
  EXPECT_EQ(op->Idx, nullptr);
  EXPECT_EQ(op->MmbrIdx, nullptr);
  EXPECT_EQ(op->MmbrIdxCnt, 0u);
  EXPECT_EQ(OperandValue(op), 0x123456u);
  EXPECT_EQ(MeasureHeap(), before);
}

TEST(OperandRecord, OperandsTheCompilerMakesStandAlone) {
  ModuleFixture m;
  TYantCompiler* c = m.c();
  RecordPool pool;
  ExprOperand* k = NewIntConstOperand(c, -42);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->valueKind, TypeCode::Int);
  EXPECT_EQ(k->operandKind, TypeCode::Int);
  EXPECT_EQ(static_cast<int64_t>(k->valueWords[0]), -42);
  EXPECT_EQ(k->base.kind, 0u);
  EXPECT_EQ(k->base.parsedKind, 0u);
  EXPECT_EQ(k->IdxCnt + k->MmbrIdxCnt + k->MmbrVar, 0u);
  EXPECT_EQ(k->Idx, nullptr);
  EXPECT_EQ(k->CastClass, nullptr);
  EXPECT_EQ(k->listPrev, nullptr);
  EXPECT_EQ(k->listNext, nullptr);
  EXPECT_EQ(c->ItemFirst(), nullptr) << "in no chain of the parser";
  FreeOperand(k);

  struct Row {
    int64_t storage;
    int64_t kind;
  };
  for (const Row& r : {Row{Storage::Local, OperandKind::Local}, Row{Storage::Global, OperandKind::Global},
                       Row{0, OperandKind::Global}, Row{Storage::External, OperandKind::Global}}) {
    VarRecord* v = pool.Var(TypeCode::Int, r.storage);
    ExprOperand* local = NewLocalVarOperand(c, v);
    ExprOperand* named = NewVarOperand(c, v);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(local->valueKind, OperandKind::Local);
    EXPECT_EQ(named->valueKind, r.kind) << r.storage;
    EXPECT_EQ(named->operandKind, r.kind) << r.storage;
    for (ExprOperand* op : {local, named}) {
      EXPECT_EQ(op->base.kind, kOperandBound);
      EXPECT_EQ(op->base.parsedKind, kOperandBound);
      EXPECT_EQ(OperandValue(op), reinterpret_cast<uint64_t>(v));
      EXPECT_EQ(op->IdxCnt + op->MmbrVar, 0u);
      FreeOperand(op);
    }
  }
}

}  // namespace
}  // namespace zav::codegen_test

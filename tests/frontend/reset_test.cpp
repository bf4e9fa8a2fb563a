// ResetExprItems: every walk over a statement's items starts from the state
// in which the parser made them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"

namespace zav::frontend_test {
namespace {

// A parser whose walk folds integer + and * into the right item (the one the
// evaluation keeps) and passes a
// bracketed value through, writing the working copy as a fold does.
class FoldingPardex : public TPardex {
 public:
  static FoldingPardex* Create() {
    return new (AllocSFill(sizeof(FoldingPardex), 0)) FoldingPardex();
  }
  int64_t BinaryOp(int64_t code, ExprNode* l, ExprNode* r) override {
    ExprOperand* left = AsOperand(l);
    ExprOperand* right = AsOperand(r);
    const auto a = static_cast<int64_t>(left->valueWords[0]);
    const auto b = static_cast<int64_t>(right->valueWords[0]);
    if (code == ExprOp::Plus) {
      right->valueWords[0] = static_cast<uint64_t>(a + b);
    } else if (code == ExprOp::Mul) {
      right->valueWords[0] = static_cast<uint64_t>(a * b);
    } else {
      return 0;
    }
    right->valueKind = 6;
    left->valueWords[0] = 0xDEAD;
    left->valueKind = 0;
    return 1;
  }
  // A bracket group of one value passes it through.
  int64_t CallNode(ExprNode* b) override {
    if (b->next == nullptr) return 0;
    ExprOperand* call = AsOperand(b);
    call->valueWords[0] = AsOperand(b->next)->valueWords[0];
    call->valueKind = 6;
    b->kind = KindValue;
    return 1;
  }
  uint64_t NodeValue(ExprNode* n) override { return AsOperand(n)->valueWords[0]; }
};

std::vector<std::string> Snapshot(const TPardex* p) {
  std::vector<std::string> bytes;
  for (const ExprOperand* i = p->ItemFirst(); i != nullptr; i = i->listNext) {
    bytes.emplace_back(reinterpret_cast<const char*>(i), sizeof(ExprOperand));
  }
  return bytes;
}

TEST(ResetExprItems, ResetWalkResetLeavesIdenticalItems) {
  TestParser t(FoldingPardex::Create());
  TPardex* p = t.p;
  // 2 + 3 * (4 + 1)
  t.Int(2);
  t.Op(ExprOp::Plus);
  t.Int(3);
  t.Op(ExprOp::Mul);
  t.Open();
  t.Int(4);
  t.Op(ExprOp::Plus);
  t.Int(1);
  t.Close();
  ExprOperand* first = p->ItemFirst();
  ExprOperand* last = p->ItemLast();
  p->ResetExprItems();
  const std::vector<std::string> parsed = Snapshot(p);
  ASSERT_EQ(parsed.size(), 9u);
  for (int walk = 0; walk < 2; ++walk) {
    uint64_t result = 0;
    EXPECT_EQ(EvalExpression(p, &result), 1) << walk;
    EXPECT_EQ(result, 17u) << walk;
    // The walk rewired the working links; the statement is pointed at again.
    p->firstNode = &first->base;
    p->lastNode = &last->base;
    p->ResetExprItems();
    EXPECT_EQ(Snapshot(p), parsed) << walk;
  }
}

// What a walk left on an item goes at the reset whichever of it the item
// has: a subscript list of the operand, one of its member, an evaluation
// buffer, each alone and all three; the lists' counts and the member mark
// come back to zero.
TEST(ResetExprItems, EveryBlockAWalkLeftGoes) {
  enum : unsigned { kSubscripts = 1, kMemberSubscripts = 2, kBuffer = 4 };
  MakeTheSharedTables();
  for (const unsigned left :
       {0u, +kSubscripts, +kMemberSubscripts, +kBuffer, kSubscripts | kMemberSubscripts | kBuffer}) {
    const HeapUse before = MeasureHeap();
    {
      TestParser t;
      t.Int(1);
      ExprOperand* item = t.Op(ExprOp::Plus);
      t.Int(2);
      ASSERT_NE(item, nullptr);
      if ((left & kSubscripts) != 0) {
        item->Idx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
        item->IdxCnt = 1;
      }
      if ((left & kMemberSubscripts) != 0) {
        item->MmbrIdx = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
        item->MmbrIdxCnt = 1;
        item->MmbrVar = 1;
      }
      if ((left & kBuffer) != 0) item->evalBuffer = AllocS(40);
      t.p->ResetExprItems();
      EXPECT_EQ(item->Idx, nullptr) << left;
      EXPECT_EQ(item->MmbrIdx, nullptr) << left;
      EXPECT_EQ(item->evalBuffer, nullptr) << left;
      EXPECT_EQ(item->IdxCnt, 0u) << left;
      EXPECT_EQ(item->MmbrIdxCnt, 0u) << left;
      EXPECT_EQ(item->MmbrVar, 0u) << left;
    }
    EXPECT_EQ(MeasureHeap(), before) << "left " << left;
  }
}

TEST(ResetExprItems, WorkingCopiesComeBackFromTheParsedOnes) {
  TestParser t;
  TPardex* p = t.p;
  VarRecord* var = NewVar("v");
  var->next = p->globalVars;
  p->globalVars = var;
  ExprOperand* number = t.Operand(1, 1, 2, 3);
  ExprOperand* op = t.Op(ExprOp::Plus);
  ExprOperand* named = t.Named(16, var);
  t.Op(ExprOp::Minus);
  ExprOperand* open = nullptr;
  t.Open();
  open = p->ItemLast();
  open->operandKind = 5;
  open->origWords[0] = 77;
  t.Int(1);
  t.Close();
  ExprOperand* close = p->ItemLast();

  // Whatever a walk left.
  for (ExprOperand* i = p->ItemFirst(); i != nullptr; i = i->listNext) {
    i->base.kind = 9;
    i->valueKind = 99;
    i->valueWords[0] = i->valueWords[1] = i->valueWords[2] = 0x5A5A;
    i->subscripts = i;
    i->workRecord = var;
    i->base.prev = i->base.next = nullptr;
  }
  number->evalBuffer = AllocS(40);
  auto* temp = static_cast<EvalTempRecord*>(AllocSFill(sizeof(EvalTempRecord) + 16, 0));
  p->evalTemps = temp;
  p->levelMark = "mark";

  p->ResetExprItems();
  EXPECT_EQ(p->evalTemps, nullptr);
  EXPECT_EQ(p->levelMark, nullptr);
  EXPECT_EQ(number->evalBuffer, nullptr);
  for (ExprOperand* i = p->ItemFirst(); i != nullptr; i = i->listNext) {
    EXPECT_EQ(i->subscripts, nullptr);
    EXPECT_EQ(i->workRecord, nullptr);
    EXPECT_EQ(i->valueKind, i->operandKind);
    EXPECT_EQ(i->base.prev, i->listPrev != nullptr ? &i->listPrev->base : nullptr);
    EXPECT_EQ(i->base.next, i->listNext != nullptr ? &i->listNext->base : nullptr);
  }
  EXPECT_EQ(number->base.kind, ItemOperand);
  EXPECT_EQ(number->valueWords[0], 1u);
  EXPECT_EQ(number->valueWords[1], 2u);
  EXPECT_EQ(number->valueWords[2], 3u);
  EXPECT_EQ(op->base.kind, ItemOperator);
  EXPECT_EQ(op->valueWords[0], 0u);
  EXPECT_EQ(op->valueWords[2], 0u);
  EXPECT_EQ(named->base.kind, ItemNamed);
  EXPECT_EQ(named->valueWords[0], reinterpret_cast<uint64_t>(var));
  EXPECT_EQ(open->base.kind, ItemOpen);
  EXPECT_EQ(open->valueWords[0], 77u);
  EXPECT_EQ(open->valueWords[1], 0x5A5Au);  // a bracket keeps its other words
  EXPECT_EQ(close->base.kind, ItemClose);
  EXPECT_EQ(close->valueWords[0], 0u);
  // A bracket without an operand kind holds 0.
  open->operandKind = 0;
  p->ResetExprItems();
  EXPECT_EQ(open->valueWords[0], 0u);
}

TEST(ResetExprItems, ATextIsCopiedAfreshForEveryWalk) {
  TestParser t;
  TPardex* p = t.p;
  ExprOperand* text = t.Text("abc");
  p->ResetExprItems();
  const auto parsed = text->origWords[0];
  const auto first = text->valueWords[0];
  ASSERT_NE(first, 0u);
  EXPECT_NE(first, parsed);
  EXPECT_EQ(text->valueKind, 7);
  EXPECT_EQ(text->valueWords[1], 3u);
  EXPECT_EQ(text->valueWords[2], 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first), "abc");
  // A walk changes its own copy; the next reset frees it and copies again.
  reinterpret_cast<char*>(first)[0] = 'X';
  p->ResetExprItems();
  EXPECT_STREQ(reinterpret_cast<const char*>(text->valueWords[0]), "abc");
  EXPECT_STREQ(reinterpret_cast<const char*>(parsed), "abc");
  EXPECT_EQ(text->origWords[0], parsed);
}

TEST(ResetExprItems, AWorkingTextThatIsTheParsedOneIsNotFreed) {
  TestParser t;
  TPardex* p = t.p;
  ExprOperand* text = t.Text("keep");
  text->valueKind = 7;
  text->valueWords[0] = text->origWords[0];
  p->ResetExprItems();
  EXPECT_STREQ(reinterpret_cast<const char*>(text->origWords[0]), "keep");
  EXPECT_STREQ(reinterpret_cast<const char*>(text->valueWords[0]), "keep");
  EXPECT_NE(text->valueWords[0], text->origWords[0]);
}

// a.b.c with b at 8 and c at 16 inside a at 100.
class MemberChain : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NAT_OLDFOLD");
    a = NewVar("a");
    b = NewVar("b");
    c = NewVar("c");
    a->offset = 100;
    b->offset = 8;
    c->offset = 16;
    t.p->nativeMode = 1;
    item = t.Named(13, a);
    // The links belong to the item and go with it.
    auto* second = static_cast<MemberLink*>(AllocSFill(sizeof(MemberLink), 0));
    auto* first = static_cast<MemberLink*>(AllocSFill(sizeof(MemberLink), 0));
    *second = {c, nullptr};
    *first = {b, second};
    item->memberChain = first;
    // The records are released with the parser.
    for (VarRecord* v : {c, b, a}) {
      v->next = t.p->globalVars;
      t.p->globalVars = v;
    }
  }
  void TearDown() override { unsetenv("NAT_OLDFOLD"); }

  TestParser t;
  VarRecord *a = nullptr, *b = nullptr, *c = nullptr;
  ExprOperand* item = nullptr;
};

TEST_F(MemberChain, TheLastMemberIsTheValue) {
  t.p->ResetExprItems();
  EXPECT_EQ(item->base.kind, ItemNamed);
  EXPECT_EQ(item->valueWords[0], reinterpret_cast<uint64_t>(c));
  ASSERT_NE(item->workRecord, nullptr);
  EXPECT_NE(item->workRecord, a);
  EXPECT_EQ(item->workRecord->offset, 108);
  EXPECT_STREQ(item->workRecord->name, "a");
  EXPECT_EQ(a->offset, 100);
  // A second walk makes its own copy; the first one is gone.
  t.p->ResetExprItems();
  EXPECT_EQ(item->workRecord->offset, 108);
}

TEST_F(MemberChain, TheOlderFoldMakesTheCopyTheValue) {
  setenv("NAT_OLDFOLD", "1", 1);
  t.p->ResetExprItems();
  auto* copy = reinterpret_cast<VarRecord*>(item->valueWords[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, a);
  EXPECT_EQ(copy->offset, 124);
  EXPECT_EQ(item->workRecord, nullptr);
}

TEST_F(MemberChain, TheHighFormLeavesTheRecord) {
  t.p->nativeMode = 0;
  t.p->ResetExprItems();
  EXPECT_EQ(item->valueWords[0], reinterpret_cast<uint64_t>(a));
  EXPECT_EQ(item->workRecord, nullptr);
}

}  // namespace
}  // namespace zav::frontend_test

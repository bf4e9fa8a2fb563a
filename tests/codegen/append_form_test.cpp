// "s = s + e" of a plain string variable s and a text literal or another
// string variable e compiles as the append "s += e", and "n = n + e" or
// "n = n - e" of a plain int variable n and an int literal or int variable
// e as "n += e" or "n -= e"; every other form keeps its assignment of a sum. The probe records the binary operations the
// statement walk asks for, and the items are the parser's again afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "codegen/codegen.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

struct Asked {
  int64_t code;
  uint64_t left;
  uint64_t right;
};

class AskProbe : public TYantCompiler {
 public:
  std::vector<Asked> asked;
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override {
    asked.push_back({code, ItemRecord(AsOperand(left)), ItemRecord(AsOperand(right))});
    return 1;
  }
};

ExprOperand* Literal(StatementFixtureOf<AskProbe>& t) {
  ExprOperand* it = t.Const(0);
  it->operandKind = it->valueKind = TypeCode::String;
  ItemRecord(it) = 0x51;  // a mark the probe reads back
  return it;
}

TEST(AppendForm, SumOfTheVariableAndATextIsItsAppend) {
  enum Right { Text, OtherString, Same, Number };
  struct Row {
    int64_t storage;
    int64_t kind;
    Right right;
    bool append;
  } rows[] = {
      {Storage::Global, OperandKind::Global, Text, true},
      {Storage::Local, OperandKind::Local, Text, true},
      {Storage::Local, OperandKind::Local, OtherString, true},
      {Storage::Local, OperandKind::Local, Same, false},    // e reads s
      {Storage::Local, OperandKind::Local, Number, false},  // a number joins as its text
      {Storage::ByRef, OperandKind::RefParam, Text, false},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<AskProbe> t;
    AskProbe* c = t.c();
    VarRecord* s = t.Var("s", TypeCode::String, r.storage);
    VarRecord* other = t.Var("t", r.right == Number ? TypeCode::Int : TypeCode::String, Storage::Local);
    ExprOperand* e = r.right == Text ? Literal(t) : t.Named(r.right == Same ? s : other, OperandKind::Local);
    ExprOperand* a = t.Operator(ExprOp::Eq);
    ExprOperand* s2 = t.Named(s, r.kind);
    ExprOperand* p = t.Operator(ExprOp::Plus);
    BlockNode* n = t.Node(BlockKind::Statement, {t.Named(s, r.kind), a, s2, p, e});
    (void)t.Walk(n);
    const auto word = [](const void* v) { return reinterpret_cast<uint64_t>(v); };
    if (r.append) {
      ASSERT_EQ(c->asked.size(), 1u) << r.storage << " " << r.right;
      EXPECT_EQ(c->asked[0].code, ExprOp::PlusEq);
      EXPECT_EQ(c->asked[0].left, word(s));
      EXPECT_EQ(c->asked[0].right, ItemRecord(e));
    } else {
      ASSERT_EQ(c->asked.size(), 2u) << r.storage << " " << r.right;
      EXPECT_EQ(c->asked[0].code, ExprOp::Plus);
      EXPECT_EQ(c->asked[1].code, ExprOp::Eq);
    }
    EXPECT_EQ(a->base.code, ExprOp::Eq);
    EXPECT_EQ(a->listNext, s2);
    EXPECT_EQ(e->listPrev, p);
  }
}

TEST(AppendForm, SumOrDifferenceOfAnIntAndAnIntIsMadeInPlace) {
  enum Right { Constant, OtherInt, Same, Float, Text };
  struct Row {
    int64_t storage;
    int64_t kind;
    int64_t op;
    Right right;
    int64_t inPlace;  // 0: the sum stays an assignment
  } rows[] = {
      {Storage::Global, OperandKind::Global, ExprOp::Plus, Constant, ExprOp::PlusEq},
      {Storage::Local, OperandKind::Local, ExprOp::Plus, OtherInt, ExprOp::PlusEq},
      {Storage::Local, OperandKind::Local, ExprOp::Minus, Constant, ExprOp::MinusEq},
      {Storage::Local, OperandKind::Local, ExprOp::Minus, OtherInt, ExprOp::MinusEq},
      {Storage::Local, OperandKind::Local, ExprOp::Plus, Same, ExprOp::PlusEq},  // reading n changes nothing
      {Storage::Local, OperandKind::Local, ExprOp::Plus, Float, 0},             // the sum is a float
      {Storage::Local, OperandKind::Local, ExprOp::Plus, Text, 0},
      {Storage::Local, OperandKind::Local, ExprOp::Mul, Constant, 0},
      {Storage::ByRef, OperandKind::RefParam, ExprOp::Plus, Constant, 0},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<AskProbe> t;
    AskProbe* c = t.c();
    VarRecord* n = t.Var("n", TypeCode::Int, r.storage);
    VarRecord* other = t.Var("m", r.right == Float ? TypeCode::Float : TypeCode::Int, Storage::Local);
    ExprOperand* e = r.right == Constant ? t.Const(3)
                     : r.right == Text   ? Literal(t)
                                         : t.Named(r.right == Same ? n : other, OperandKind::Local);
    ExprOperand* a = t.Operator(ExprOp::Eq);
    ExprOperand* n2 = t.Named(n, r.kind);
    ExprOperand* p = t.Operator(r.op);
    BlockNode* node = t.Node(BlockKind::Statement, {t.Named(n, r.kind), a, n2, p, e});
    (void)t.Walk(node);
    if (r.inPlace != 0) {
      ASSERT_EQ(c->asked.size(), 1u) << r.storage << " " << r.right;
      EXPECT_EQ(c->asked[0].code, r.inPlace);
      EXPECT_EQ(c->asked[0].left, reinterpret_cast<uint64_t>(n));
      EXPECT_EQ(c->asked[0].right, ItemRecord(e));
    } else {
      ASSERT_EQ(c->asked.size(), 2u) << r.storage << " " << r.right;
      EXPECT_EQ(c->asked[0].code, r.op);
      EXPECT_EQ(c->asked[1].code, ExprOp::Eq);
    }
    EXPECT_EQ(a->base.code, ExprOp::Eq);
    EXPECT_EQ(a->listNext, n2);
    EXPECT_EQ(e->listPrev, p);
  }
}

// A longer right side is a sum of its own ("s + a + b" adds a and b to the
// text one by one, not a + b first): the statement is left as it is.
TEST(AppendForm, LongerRightSidesStaySums) {
  StatementFixtureOf<AskProbe> t;
  AskProbe* c = t.c();
  VarRecord* s = t.Var("s", TypeCode::String);
  BlockNode* n = t.Node(BlockKind::Statement, {t.Named(s), t.Operator(ExprOp::Eq), t.Named(s),
                                               t.Operator(ExprOp::Plus), Literal(t), t.Operator(ExprOp::Plus),
                                               Literal(t)});
  (void)t.Walk(n);
  ASSERT_EQ(c->asked.size(), 3u);
  EXPECT_EQ(c->asked[2].code, ExprOp::Eq);
}

// A constant keeps its assignment, whose refusal is the assignment's own.
TEST(AppendForm, AConstantStaysASum) {
  StatementFixtureOf<AskProbe> t;
  AskProbe* c = t.c();
  VarRecord* s = t.Var("s", TypeCode::String);
  s->isConst = 1;
  BlockNode* n = t.Node(BlockKind::Statement,
                        {t.Named(s), t.Operator(ExprOp::Eq), t.Named(s), t.Operator(ExprOp::Plus), Literal(t)});
  (void)t.Walk(n);
  ASSERT_EQ(c->asked.size(), 2u);
  EXPECT_EQ(c->asked[1].code, ExprOp::Eq);
}

}  // namespace
}  // namespace zav::codegen_test

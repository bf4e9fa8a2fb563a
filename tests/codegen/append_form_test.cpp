// "s = s + e" of a string variable s and a text literal, a number or
// another variable e compiles as the append "s += e" ("s = s + a + b" as
// two appends), and "n = n + e" or "n = n - e" of a plain int variable n
// and an int literal or int variable e as "n += e" or "n -= e"; every other
// form keeps its assignment of a sum. The probe records the binary
// operations the statement walk asks for, and the items are the parser's
// again afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "codegen/codegen.h"
#include "codegen/statements/append_form.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

// The storage of a global shared by the files of a script (named with the
// operand kind of a parameter).
constexpr int64_t kStorageShared = 18;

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
  enum Right { Text, OtherString, Same, Number, AVariant };
  struct Row {
    int64_t storage;
    int64_t kind;
    Right right;
    bool append;
  } rows[] = {
      {Storage::Global, OperandKind::Global, Text, true},
      {kStorageShared, OperandKind::Param, Text, true},  // a global of the script's files
      {Storage::Local, OperandKind::Local, Text, true},
      {Storage::Local, OperandKind::Local, OtherString, true},
      {Storage::Local, OperandKind::Local, Same, false},    // e reads s
      {Storage::Local, OperandKind::Local, Number, true},   // a number joins as its text either way
      {Storage::Local, OperandKind::Local, AVariant, false},
      {Storage::ByRef, OperandKind::RefParam, Text, false},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<AskProbe> t;
    AskProbe* c = t.c();
    VarRecord* s = t.Var("s", TypeCode::String, r.storage);
    VarRecord* other = t.Var("t",
                             r.right == Number     ? TypeCode::Int
                             : r.right == AVariant ? TypeCode::Variant
                                                   : TypeCode::String,
                             Storage::Local);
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
      {Storage::Local, OperandKind::Local, ExprOp::Mul, Constant, ExprOp::MulEq},  // a product of ints too
      {Storage::Local, OperandKind::Local, ExprOp::Div, Constant, 0},  // an int quotient stays as it is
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

// "s = s + a + b + ..." adds the pieces to the text one by one, not a + b
// first: it is the appends "s += a", "s += b", ..., each with s on its
// left, and the items are the parser's again afterwards. A right side
// where a piece reads s, or longer than the form takes, is left as it is.
TEST(AppendForm, PiecesAreAppendsOneByOne) {
  struct Row {
    int pieces;
    int sAt;       // the piece that names s, -1 none
    size_t asked;  // the binary operations the walk asks for
    bool appends;
  } rows[] = {{2, -1, 2, true},  {2, 1, 3, false}, {3, -1, 3, true},  {3, 2, 4, false},
              {6, -1, 6, true},  {6, 0, 7, false}, {22, -1, 22, true}, {23, -1, 24, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.pieces << " pieces, s at " << r.sAt);
    StatementFixtureOf<AskProbe> t;
    AskProbe* c = t.c();
    VarRecord* s = t.Var("s", TypeCode::String);
    std::vector<ExprOperand*> items = {t.Named(s), t.Operator(ExprOp::Eq), t.Named(s)};
    for (int k = 0; k < r.pieces; ++k) {
      items.push_back(t.Operator(ExprOp::Plus));
      items.push_back(k == r.sAt ? t.Named(s) : Literal(t));
    }
    BlockNode* n = t.Node(BlockKind::Statement, items);
    (void)t.Walk(n);
    ASSERT_EQ(c->asked.size(), r.asked);
    if (r.appends) {
      for (const Asked& a : c->asked) {
        EXPECT_EQ(a.code, ExprOp::PlusEq);
        EXPECT_EQ(a.left, reinterpret_cast<uint64_t>(s));
        EXPECT_EQ(a.right, ItemRecord(items[4]));
      }
    } else {
      EXPECT_EQ(c->asked.back().code, ExprOp::Eq);
    }
    for (size_t k = 0; k < items.size(); ++k) {
      EXPECT_EQ(items[k]->listPrev, k == 0 ? nullptr : items[k - 1]) << k;
      EXPECT_EQ(items[k]->listNext, k + 1 == items.size() ? nullptr : items[k + 1]) << k;
      const int64_t code = k == 1 ? int64_t{ExprOp::Eq} : k % 2 == 1 ? int64_t{ExprOp::Plus} : int64_t{0};
      EXPECT_EQ(items[k]->base.code, code) << k;
    }
  }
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

// A statement's last operation leaves nothing that is read after it where
// the statement assigns, adds to or takes from a plain int variable a value
// made of plain int variables and int literals by sums, differences and bit
// operations, brackets included (the compiler's ValueUnused is set for such
// a statement alone): any product, shift, unary operator, call, float or
// reference parameter in it, or a destination that is not a plain int,
// makes it a statement whose value may be read.
TEST(AppendForm, AnIntValueOfPlainTermsIsNotReadAfterItsStatement) {
  enum Term { N, M, K, F, R, Lit, Eq, PlusEq, MinusEq, Comma, Plus, Minus, And, Or, Xor, Mul, Shl, Neg, Open, Call, Close };
  struct Row {
    const char* text;
    std::vector<Term> items;
    bool unused;
  } rows[] = {
      {"n = m", {N, Eq, M}, true},
      {"n = m + (k & 7)", {N, Eq, M, Plus, Open, K, And, Lit, Close}, true},
      {"n += (m | 3) - (k ^ 1)", {N, PlusEq, Open, M, Or, Lit, Close, Minus, Open, K, Xor, Lit, Close}, true},
      {"n -= (k & 15) + (m - 2)", {N, MinusEq, Open, K, And, Lit, Close, Plus, Open, M, Minus, Lit, Close}, true},
      {"n = (m + 1) & 255", {N, Eq, Open, M, Plus, Lit, Close, And, Lit}, true},
      {"n = m * (k & 7)", {N, Eq, M, Mul, Open, K, And, Lit, Close}, false},
      {"n = m << (k & 7)", {N, Eq, M, Shl, Open, K, And, Lit, Close}, false},
      {"n = -k + 1", {N, Eq, Neg, K, Plus, Lit}, false},
      {"n = m + g(k & 7)", {N, Eq, M, Plus, Call, K, And, Lit, Close}, false},
      {"n = m + (f & 7) of a float f", {N, Eq, M, Plus, Open, F, And, Lit, Close}, false},
      {"n = m + (r & 7) of a reference r", {N, Eq, M, Plus, Open, R, And, Lit, Close}, false},
      {"f = m + (k & 7) of a float f", {F, Eq, M, Plus, Open, K, And, Lit, Close}, false},
      {"n = m & k, k & 7 (a comma)", {N, Eq, M, And, K, Comma, K, And, Lit}, false},
  };
  for (const Row& r : rows) {
    StatementFixtureOf<AskProbe> t;
    VarRecord* n = t.Var("n", TypeCode::Int, Storage::Local);
    VarRecord* m = t.Var("m", TypeCode::Int, Storage::Local);
    VarRecord* k = t.Var("k", TypeCode::Int, Storage::Global);
    VarRecord* f = t.Var("f", TypeCode::Float, Storage::Local);
    VarRecord* ref = t.Var("r", TypeCode::Int, Storage::ByRef);
    std::vector<ExprOperand*> items;
    for (const Term term : r.items) {
      switch (term) {
        case N: items.push_back(t.Named(n, OperandKind::Local)); break;
        case M: items.push_back(t.Named(m, OperandKind::Local)); break;
        case K: items.push_back(t.Named(k, OperandKind::Global)); break;
        case F: items.push_back(t.Named(f, OperandKind::Local)); break;
        case R: items.push_back(t.Named(ref, OperandKind::RefParam)); break;
        case Lit: items.push_back(t.Const(7)); break;
        case Eq: items.push_back(t.Operator(ExprOp::Eq)); break;
        case PlusEq: items.push_back(t.Operator(ExprOp::PlusEq)); break;
        case MinusEq: items.push_back(t.Operator(ExprOp::MinusEq)); break;
        case Comma: items.push_back(t.Operator(ExprOp::Comma)); break;
        case Plus: items.push_back(t.Operator(ExprOp::Plus)); break;
        case Minus: items.push_back(t.Operator(ExprOp::Minus)); break;
        case And: items.push_back(t.Operator(ExprOp::And)); break;
        case Or: items.push_back(t.Operator(ExprOp::Bior)); break;
        case Xor: items.push_back(t.Operator(ExprOp::Beor)); break;
        case Mul: items.push_back(t.Operator(ExprOp::Mul)); break;
        case Shl: items.push_back(t.Operator(ExprOp::LShift)); break;
        case Neg: {
          ExprOperand* op = t.Operator(ExprOp::UnMinus);
          op->base.unary = 1;
          items.push_back(op);
          break;
        }
        case Open:
        case Call:
        case Close: {
          ExprOperand* b = t.Operator(0);
          b->base.kind = b->base.parsedKind = term == Close ? ItemClose : ItemOpen;
          b->base.aux = term == Call ? 0x4E49 : 0;  // a call's bracket mark
          items.push_back(b);
          break;
        }
      }
    }
    BlockNode* node = t.Node(BlockKind::Statement, items);
    EXPECT_EQ(IntValueUnusedForm(node), r.unused) << r.text;
  }
}

}  // namespace
}  // namespace zav::codegen_test

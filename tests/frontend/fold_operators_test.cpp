// Constant folding of operators and calls: the conversions before a
// handler, the table a text selects, the loads of named operands and the
// bracket groups.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "tests/frontend/fold_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

uint64_t D(double v) {
  uint64_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}
double AsD(uint64_t w) {
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}

// What a handler saw: both operands as they reached it.
struct Seen {
  int64_t calls = 0;
  ExprOperand left{}, right{};
};
Seen g_seen;
int64_t Record(ExprOperand* l, ExprOperand* r) {
  ++g_seen.calls;
  g_seen.left = *l;
  if (r != nullptr) g_seen.right = *r;
  return 1;
}

// Loose items, owned here, with their working fields set the way a walk
// begins; their texts are freed with them.
struct Items {
  TestParser t;
  std::deque<ExprOperand> items;
  ~Items() {
    for (ExprOperand& e : items) {
      if (e.valueKind == TypeCode::String && e.valueWords[0] != 0) FreeCh(&e.valueWords[0]);
    }
  }
  ExprOperand* Make(uint64_t itemClass, int64_t kind, uint64_t w0, uint64_t w1 = 0,
                    uint64_t w2 = 0) {
    ExprOperand& e = items.emplace_back();
    e.base.kind = e.base.parsedKind = itemClass;
    e.valueKind = e.operandKind = kind;
    e.valueWords[0] = e.origWords[0] = w0;
    e.valueWords[1] = e.origWords[1] = w1;
    e.valueWords[2] = e.origWords[2] = w2;
    return &e;
  }
  ExprOperand* Int(int64_t v) { return Make(ItemOperand, TypeCode::Int, static_cast<uint64_t>(v)); }
  ExprOperand* Float(double v) { return Make(ItemOperand, TypeCode::Float, D(v)); }
  ExprOperand* Vector(double a, double b, double c) {
    return Make(ItemOperand, TypeCode::Vector, D(a), D(b), D(c));
  }
  ExprOperand* Triple(int64_t a, int64_t b, int64_t c) {
    return Make(ItemOperand, TypeCode::Int64x3, static_cast<uint64_t>(a), static_cast<uint64_t>(b),
                static_cast<uint64_t>(c));
  }
  ExprOperand* Text(const char* s) {
    const uint64_t n = std::strlen(s);
    ExprOperand* e = Make(ItemOperand, TypeCode::String, 0, n, n);
    char* text = AllocCh(&e->valueWords[0], static_cast<int64_t>(n + 1));
    std::memcpy(text, s, n);
    return e;
  }
  ExprOperand* Named(VarRecord* v) {
    return Make(ItemNamed, 16, reinterpret_cast<uint64_t>(v));
  }
};

class FoldOperators : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }
  FoldTableScope folds;
};

TEST_F(FoldOperators, OperandsMeetInOneKind) {
  FoldTableScope::Put(ExprOp::Plus, &Record);
  {
    // int + float: the left becomes a double.
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Int(2), i.Float(0.5)), 1);
    EXPECT_EQ(g_seen.left.valueKind, TypeCode::Float);
    EXPECT_EQ(AsD(g_seen.left.valueWords[0]), 2.0);
  }
  {
    // int + vector: the left is replicated into a double triple.
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Int(1), i.Vector(1, 2, 3)), 1);
    EXPECT_EQ(g_seen.left.valueKind, TypeCode::Vector);
    for (uint64_t w : g_seen.left.valueWords) EXPECT_EQ(AsD(w), 1.0);
  }
  {
    // float + int triple: the float is truncated into an integer triple.
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Float(-2.7), i.Triple(1, 2, 3)), 1);
    EXPECT_EQ(g_seen.left.valueKind, TypeCode::Int64x3);
    for (uint64_t w : g_seen.left.valueWords) EXPECT_EQ(static_cast<int64_t>(w), -2);
  }
  {
    // int + int64: the int becomes an int64; the value stays.
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Int(-5),
                                        i.Make(ItemOperand, TypeCode::Int64, 7)),
              1);
    EXPECT_EQ(g_seen.left.valueKind, TypeCode::Int64);
    EXPECT_EQ(static_cast<int64_t>(g_seen.left.valueWords[0]), -5);
  }
  // The integer-only rule, for an entry that sets it.
  g_FrontEnd.foldTable[ExprOp::Plus].flag = 1;
  {
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Vector(1.9, -1.9, 1e300), i.Float(-0.5)),
              1);
    EXPECT_EQ(g_seen.left.valueKind, TypeCode::Int64x3);
    EXPECT_EQ(static_cast<int64_t>(g_seen.left.valueWords[0]), 1);
    EXPECT_EQ(static_cast<int64_t>(g_seen.left.valueWords[1]), -1);
    EXPECT_EQ(static_cast<int64_t>(g_seen.left.valueWords[2]), INT64_MAX);  // bounded, not UB
    EXPECT_EQ(g_seen.right.valueKind, TypeCode::Int);
    EXPECT_EQ(g_seen.right.valueWords[0], 0u);
  }
  g_FrontEnd.foldTable[ExprOp::Plus].flag = 0;
}

TEST_F(FoldOperators, TextsChooseTheirTables) {
  FoldHandler savedLeft = g_FrontEnd.leftTextFoldTable[ExprOp::Plus].handler;
  FoldHandler savedRight = g_FrontEnd.rightTextFoldTable[ExprOp::Plus].handler;
  g_FrontEnd.leftTextFoldTable[ExprOp::Plus].handler = &Record;
  g_FrontEnd.rightTextFoldTable[ExprOp::Plus].handler = [](ExprOperand*, ExprOperand*) {
    g_seen.calls += 100;
    return int64_t{1};
  };
  {
    Items i;
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Text("ab"), i.Text("cd")), 1);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Plus, i.Int(1), i.Text("cd")), 1);
    EXPECT_EQ(g_seen.calls, 101);
    // No entry for a text times a number.
    EXPECT_EQ(i.t.p->BinaryOp(ExprOp::Mul, i.Text("ab"), i.Int(2)), 0);
    EXPECT_EQ(g_seen.calls, 101);
  }
  g_FrontEnd.leftTextFoldTable[ExprOp::Plus].handler = savedLeft;
  g_FrontEnd.rightTextFoldTable[ExprOp::Plus].handler = savedRight;
}

TEST_F(FoldOperators, AssignmentsNeedANamedLeftOperand) {
  Items i;
  TPardex* p = i.t.p;
  // Two constants: nothing to assign to.
  EXPECT_EQ(p->BinaryOp(ExprOp::Eq, i.Int(1), i.Int(2)), 0);

  VarRecord a{}, b{}, big{};
  a.type = TypeCode::Int;
  b.type = TypeCode::Int;
  big.type = TypeCode::Int64;
  // b = 5, then a = b: the right operand is loaded as a value, whatever
  // the assignment family does with its left one.
  EXPECT_EQ(p->BinaryOp(ExprOp::Eq, i.Named(&b), i.Int(5)), 1);
  ExprOperand* right = i.Named(&b);
  EXPECT_EQ(p->BinaryOp(ExprOp::Eq, i.Named(&a), right), 1);
  EXPECT_EQ(FindValueCell(p, &a)->words[0], 5u);
  EXPECT_EQ(right->base.kind, ItemOperand);
  EXPECT_EQ(right->valueKind, TypeCode::Int);
  EXPECT_EQ(right->valueWords[0], 5u);

  // The right operand takes the left's kind: an integer triple's integer
  // average for an int64 (sum -10, divided by 3, toward zero).
  FoldTableScope::Put(ExprOp::Eq, &Record);
  EXPECT_EQ(p->BinaryOp(ExprOp::Eq, i.Named(&big), i.Triple(-3, -3, -4)), 1);
  EXPECT_EQ(g_seen.right.valueKind, TypeCode::Int64);
  EXPECT_EQ(static_cast<int64_t>(g_seen.right.valueWords[0]), -3);
  // The left of a plain assignment keeps its cell: only its kind is taken.
  EXPECT_EQ(g_seen.left.base.kind, ItemNamed);
  EXPECT_EQ(g_seen.left.valueWords[0], reinterpret_cast<uint64_t>(FindValueCell(p, &big)));

  // A compound assignment loads the left's value and keeps the cell.
  EXPECT_EQ(p->BinaryOp(ExprOp::PlusEq, i.Named(&a), i.Int(3)), 1);
  EXPECT_EQ(FindValueCell(p, &a)->words[0], 8u);

  // An unresolved name has no value to fold.
  QualifiedRef ref{};
  ExprOperand* unresolved = i.Make(ItemNamed, 1282, reinterpret_cast<uint64_t>(&ref));
  EXPECT_EQ(p->BinaryOp(ExprOp::Plus, unresolved, i.Int(1)), 0);
  EXPECT_EQ(p->BinaryOp(ExprOp::Plus, i.Int(1), unresolved), 0);

  // The variable being declared cannot be read.
  ExprOperand* declared = i.Named(&a);
  declared->declMark = 1;
  EXPECT_EQ(p->BinaryOp(ExprOp::Plus, declared, i.Int(1)), 0);
}

TEST_F(FoldOperators, UnaryOperators) {
  Items i;
  TPardex* p = i.t.p;
  VarRecord a{};
  a.type = TypeCode::Int;
  EXPECT_EQ(p->UnaryOp(ExprOp::Inc, i.Named(&a)), 1);
  EXPECT_EQ(FindValueCell(p, &a)->words[0], 1u);
  // No routine for a dereference: nothing changes.
  ExprOperand* item = i.Int(4);
  EXPECT_EQ(p->UnaryOp(ExprOp::Deref, item), 0);
  EXPECT_EQ(item->valueWords[0], 4u);
  EXPECT_EQ(item->valueKind, TypeCode::Int);
  // A code beyond the table.
  EXPECT_EQ(p->UnaryOp(77, item), 0);
}

// Bracket groups, evaluated as statements of their own.
TEST_F(FoldOperators, BracketGroups) {
  struct Row {
    const char* source;
    int64_t ok;
    int64_t kind;
    uint64_t w0, w1, w2;
  };
  const Row rows[] = {
      {"(1, 2.5, 3);", 1, TypeCode::Vector, D(1.0), D(2.5), D(3.0)},
      {"(1, 2);", 1, TypeCode::Vector, D(1.0), D(2.0), D(0.0)},
      {"(7);", 1, TypeCode::Int, 7, 0, 0},
      {"(1, 2, 3, 4);", 0, 0, 0, 0, 0},
      {"(1, \"a\");", 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    ParseFixture f;
    f.Parse(r.source);
    ASSERT_EQ(f.messages, std::vector<std::string>{});
    BlockNode* node = f.parser->levelFirst;
    ASSERT_NE(node, nullptr);
    f.parser->firstNode = &node->items->base;
    f.parser->lastNode = &node->itemsLast->base;
    uint64_t result = 0;
    EXPECT_EQ(EvalExpression(f.parser, &result), r.ok);
    if (r.ok == 1) {
      ExprOperand* v = f.parser->ItemFirst();
      EXPECT_EQ(v->valueKind, r.kind);
      EXPECT_EQ(v->valueWords[0], r.w0);
      if (r.kind == TypeCode::Vector) {
        EXPECT_EQ(v->valueWords[1], r.w1);
        EXPECT_EQ(v->valueWords[2], r.w2);
      }
    }
    f.parser->firstNode = f.parser->lastNode = nullptr;
  }
  // A text in a group of one moves into the group.
  ParseFixture f;
  f.Parse("(\"abc\");");
  BlockNode* node = f.parser->levelFirst;
  f.parser->firstNode = &node->items->base;
  f.parser->lastNode = &node->itemsLast->base;
  uint64_t result = 0;
  ASSERT_EQ(EvalExpression(f.parser, &result), 1);
  ExprOperand* v = f.parser->ItemFirst();
  ASSERT_EQ(v->valueKind, TypeCode::String);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->valueWords[0]), v->valueWords[1]), "abc");
  f.parser->firstNode = f.parser->lastNode = nullptr;
  // An empty group is not folded.
  Items i;
  ExprOperand* open = i.Make(ItemOpen, 0, 0);
  open->base.next = &i.Make(ItemClose, 0, 0)->base;
  EXPECT_EQ(i.t.p->CallNode(open), 0);
}

}  // namespace
}  // namespace zav::frontend_test

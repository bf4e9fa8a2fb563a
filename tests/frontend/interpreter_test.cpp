// The statement-tree interpreter: scripts parsed in the default form and
// run with the expression walker, their variables read from the cells the
// run gave them.
#include <gtest/gtest.h>

#include "tests/frontend/fold_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct RunCase {
  const char* source;
  int64_t walk;                                        // WalkBlockTree's answer
  std::vector<std::pair<const char*, int64_t>> values;  // ints the run leaves
};

void ExpectRun(const RunCase& row) {
  SCOPED_TRACE(row.source);
  FoldTableScope folds;
  ParseFixture f;
  f.Parse(row.source);
  ASSERT_EQ(f.messages, std::vector<std::string>{});
  EXPECT_EQ(f.parser->WalkBlockTree(), row.walk);
  for (const auto& [name, value] : row.values) {
    VarRecord* var = FindNamedVar(f.parser->levelFirst, name);
    ASSERT_NE(var, nullptr) << name;
    ValueCell* cell = FindValueCell(f.parser, var);
    ASSERT_NE(cell, nullptr) << name;
    EXPECT_EQ(static_cast<int64_t>(cell->words[0]), value) << name;
  }
  // The run leaves the parser's own item list as it was.
  EXPECT_EQ(f.parser->firstNode, nullptr);
}

TEST(Interpreter, RunsStatementTrees) {
  const RunCase rows[] = {
      {"int s = 0; int i = 0; for (i = 0; i < 4; i++) { s = s + i; }", 1, {{"s", 6}, {"i", 4}}},
      // A break ends its loop only; the walk goes on after the loop.
      {"int s = 0; int i = 0; for (i = 0; i < 10; i++) { if (i == 3) break; s = s + 1; } "
       "s = s + 100;",
       1, {{"s", 103}, {"i", 3}}},
      // A continue ends the pass; a for runs its step first.
      {"int s = 0; int i = 0; for (i = 0; i < 5; i++) { if (i == 2) continue; s = s + 1; }", 1,
       {{"s", 4}, {"i", 5}}},
      {"int s = 0; int i = 0; while (i < 5) { i++; if (i == 2) continue; if (i == 4) break; "
       "s = s + i; } s = s * 10;",
       1, {{"s", 40}, {"i", 4}}},
      // Nested loops: the inner break leaves the outer loop running.
      {"int s = 0; int i = 0; int j = 0; for (i = 0; i < 3; i++) { for (j = 0; j < 5; j++) { "
       "if (j == 2) break; s = s + 1; } }",
       1, {{"s", 6}, {"i", 3}}},
      // do runs its body once before the tail, and the walk goes on after it.
      {"int i = 5; int s = 0; do { i++; } while (i < 3); s = 9;", 1, {{"i", 6}, {"s", 9}}},
      {"int i = 0; do { i++; if (i == 2) continue; if (i == 4) break; } while (i < 9);", 1,
       {{"i", 4}}},
      // if chains: one body at most.
      {"int x = 1; int s = 0; if (x == 1) { s = 1; } else if (x == 1) { s = 2; } else { s = 3; }",
       1, {{"s", 1}}},
      {"int x = 2; int s = 0; if (x == 1) s = 1; else if (x == 2) s = 2; else if (x == 2) s = 5; "
       "else s = 3;",
       1, {{"s", 2}}},
      {"int x = 7; int s = 0; if (x == 1) s = 1; else if (x == 2) s = 2; else s = 3; s = s + 10;",
       1, {{"s", 13}}},
      // switch: fall-through until a break, default only without a match.
      {"int x = 1; int s = 0; switch (x) { case 1: s = s + 1; case 2: s = s + 10; break; "
       "case 3: s = s + 100; default: s = s + 1000; }",
       1, {{"s", 11}}},
      {"int x = 5; int s = 0; switch (x) { case 1: s = 1; break; default: s = 7; break; }", 1,
       {{"s", 7}}},
      {"int x = 5; int s = 3; switch (x) { case 1: s = 1; break; }", 1, {{"s", 3}}},
      // A break in a switch inside a loop ends the switch, not the loop.
      {"int s = 0; int i = 0; for (i = 0; i < 3; i++) { switch (i) { case 1: break; "
       "default: s = s + 1; } }",
       1, {{"s", 2}, {"i", 3}}},
      // A break or continue that nothing takes.
      {"int s = 0; break; s = 1;", 0, {{"s", 0}}},
      {"int s = 0; continue;", 0, {}},
      // A continue in a matched switch body fails the run.
      {"int s = 0; int i = 0; for (i = 0; i < 3; i++) { switch (i) { case 0: continue; } s = 1; }",
       1, {{"s", 0}}},
  };
  for (const RunCase& row : rows) ExpectRun(row);
}

// What the run does not take: an expression that does not fold, and node
// kinds outside its set.
TEST(Interpreter, OtherNodesFailTheRun) {
  FoldTableScope folds;
  FoldTableScope::Put(ExprOp::Div, nullptr);  // an operator that does not fold
  {
    ParseFixture f;
    f.Parse("int s = 0; s = s / 2;");
    EXPECT_EQ(RunStatementList(f.parser, f.parser->levelFirst), kRunFailed);
  }
  {
    // A failure in a loop body ends the whole run, not only the loop.
    ParseFixture f;
    f.Parse("int s = 0; int i = 0; for (i = 0; i < 3; i++) { s = s / 2; } s = 5;");
    EXPECT_EQ(RunStatementList(f.parser, f.parser->levelFirst), kRunFailed);
    EXPECT_EQ(FindValueCell(f.parser, FindNamedVar(f.parser->levelFirst, "s"))->words[0], 0u);
  }
  for (int64_t kind : {BlockKind::Foreach, BlockKind::Return, BlockKind::Breakpoint,
                       BlockKind::FuncDecl, BlockKind::ElseIf, BlockKind::Else, BlockKind::Case}) {
    BlockNode node{};
    node.kind = kind;
    TPardex* p = TPardex::Create();
    EXPECT_EQ(RunStatementList(p, &node), kRunFailed) << kind;
    ReleaseParser(p);
  }
  // A do without its tail, a for without its four parts, a switch without
  // a value.
  for (int64_t kind : {BlockKind::Do, BlockKind::For, BlockKind::Switch}) {
    BlockNode node{};
    node.kind = kind;
    TPardex* p = TPardex::Create();
    EXPECT_EQ(RunStatementList(p, &node), kRunFailed) << kind;
    ReleaseParser(p);
  }
  TPardex* p = TPardex::Create();
  EXPECT_EQ(RunStatementList(p, nullptr), kRunEnd);
  ReleaseParser(p);
}

TEST(Interpreter, TruthOfValues) {
  auto d = [](double v) {
    uint64_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
  };
  struct Row {
    int64_t kind;
    uint64_t w0, w1, w2;
    int64_t truth;
  };
  const Row rows[] = {
      {TypeCode::Int, 0, 0, 0, 0},
      {TypeCode::Int, 2, 0, 0, 1},
      {TypeCode::Int64, ~uint64_t{0}, 0, 0, 1},
      {TypeCode::Float, d(0.0), 0, 0, 0},
      {TypeCode::Float, d(-0.0), 0, 0, 0},
      {TypeCode::Float, d(0.25), 0, 0, 1},
      {TypeCode::Int64x3, 1, 1, 0, 0},
      {TypeCode::Int64x3, 1, 2, 3, 1},
      {TypeCode::Vector, d(1.0), d(0.0), d(1.0), 0},
      {TypeCode::Vector, d(1.0), d(2.0), d(-1.0), 1},
      {TypeCode::Color, d(0.5), d(0.5), d(0.5), 1},
      {TypeCode::String, 0, 0, 0, 0},
      {TypeCode::String, 0, 3, 3, 1},
      {TypeCode::Variant, 0, 0, 0, 1},
  };
  TPardex* p = TPardex::Create();
  for (const Row& r : rows) {
    ExprOperand item{};
    item.valueKind = r.kind;
    item.valueWords[0] = r.w0;
    item.valueWords[1] = r.w1;
    item.valueWords[2] = r.w2;
    EXPECT_EQ(IsValueTrue(p, &item), r.truth) << r.kind << " " << r.w0;
  }
  EXPECT_EQ(IsValueTrue(p, nullptr), 0);
  // A named item is read through its cell, not its own words.
  VarRecord var{};
  var.type = TypeCode::Int;
  ExprOperand named{};
  named.base.kind = ItemNamed;
  named.operandKind = 16;
  named.valueKind = TypeCode::Int;
  named.valueWords[0] = reinterpret_cast<uint64_t>(&var);
  EXPECT_EQ(IsValueTrue(p, &named), 0);
  ASSERT_NE(FindValueCell(p, &var), nullptr);
  FindValueCell(p, &var)->words[0] = 4;
  EXPECT_EQ(IsValueTrue(p, &named), 1);
  ReleaseParser(p);
}

}  // namespace
}  // namespace zav::frontend_test

// The label layout of if, while, do, for and switch on both targets, read
// back from the emitted code: "line N" the line store, "mark N" a statement
// of the probe compiler, "cmp" the zero test of a condition, jumps with the
// index of the instruction they reach ("end": the end of the code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/statements/walk.h"
#include "compiler_fixture.h"
#include "frontend/declarations/declarations.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

constexpr Target kTargets[] = {Target::X64, Target::Arm64};

// ---- if ------------------------------------------------------------------------------

TEST(IfStatement, ElseIfPartsReuseTheFalseLabelAndEveryBodyJumpsToTheEnd) {
  for (Target t : kTargets) {
    StatementFixture s(t);
    BlockNode* list = s.List({s.WithChildren(s.CondNode(BlockKind::If, 1), {s.Mark(1)}),
                              s.WithChildren(s.CondNode(BlockKind::ElseIf), {s.Mark(2)}),
                              s.WithChildren(s.CondNode(BlockKind::ElseIf), {s.Mark(3)}),
                              s.WithChildren(s.Node(BlockKind::Else), {s.Mark(4)}), s.Mark(5, 9)});
    ASSERT_EQ(s.Walk(list), StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je 5", "mark 1", "jmp 14",   //
                                  "cmp", "je 9", "mark 2", "jmp 14",             //
                                  "cmp", "je 13", "mark 3", "jmp 14",            //
                                  "mark 4", "line 9", "mark 5"}));
    EXPECT_EQ(s.c()->JumpList, nullptr);
  }
}

TEST(IfStatement, WithoutElseTheJumpToTheEndIsFollowedByTheEnd) {
  StatementFixture s;
  ASSERT_EQ(s.Walk(s.WithChildren(s.CondNode(BlockKind::If, 1), {s.Mark(1)})), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je end", "mark 1", "jmp end"}));
}

TEST(IfStatement, ConstantConditionsAndConditionsThatJumpThemselves) {
  StatementFixture s;
  BlockNode* always = s.WithChildren(s.Node(BlockKind::If, {s.Const(1)}), {s.Mark(1)});
  BlockNode* never = s.WithChildren(s.Node(BlockKind::If, {s.Const(0)}), {s.Mark(2)});
  ExprOperand* a = s.Named(s.Var("a", TypeCode::Int));
  BlockNode* jumps = s.WithChildren(
      s.Node(BlockKind::If, {a, s.Operator(ExprOp::EqEq), s.Named(s.Var("b", TypeCode::Int))}),
      {s.Mark(3)});
  BlockNode* elseExpr = s.Node(BlockKind::Else, {s.Const(4), s.Operator(ExprOp::Plus), s.Const(0)});
  ASSERT_EQ(s.Walk(s.List({always, never, jumps, elseExpr})), StmtResult::Done);
  // The condition of the third if jumped by itself (jne): no cmp of its own.
  EXPECT_EQ(s.Listing(), (Lines{"mark 1", "jmp 2", "jmp 5", "mark 2", "jmp 5",  //
                                "jne 8", "mark 3", "jmp end", "mark 4"}));
  EXPECT_EQ(s.c()->CondMode, CondModeWord::None);
}

TEST(IfStatement, AFailingConditionIsASyntaxErrorAndTheStatementGoesOn) {
  StatementFixture s;
  BlockNode* bad = s.WithChildren(
      s.Node(BlockKind::If, {s.Const(1), s.Operator(ExprOp::Mul), s.Const(2)}, 3), {s.Mark(1)});
  EXPECT_EQ(s.Walk(s.List({bad, s.Mark(2, 4)})), StmtResult::Done);
  ASSERT_FALSE(s.errors().empty());
  EXPECT_NE(s.errors()[0].find("Syntax Error"), std::string::npos);
  EXPECT_EQ(s.Listing().back(), "mark 2");
}

// ---- Loops ---------------------------------------------------------------------------

TEST(Loops, WhileContinuesAtItsLineStoreAndBreaksPastItsBackwardJump) {
  for (Target t : kTargets) {
    StatementFixture s(t);
    BlockNode* loop = s.WithChildren(
        s.CondNode(BlockKind::While, 1),
        {s.Mark(1), s.Node(BlockKind::Continue), s.Mark(2), s.Node(BlockKind::Break)});
    ASSERT_EQ(s.Walk(loop), StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je end", "mark 1", "jmp 0", "mark 2",
                                  "jmp end", "jmp 0"}));
    EXPECT_EQ(s.c()->BreakLabel, kNoBreakLabel);
    EXPECT_EQ(s.c()->ContinueLabel, kNoBreakLabel);
  }
}

TEST(Loops, DoContinuesAtItsConditionAndLoopsBackToItsBody) {
  for (Target t : kTargets) {
    StatementFixture s(t);
    BlockNode* loop = s.WithChildren(s.Node(BlockKind::Do, {}, 1),
                                     {s.Mark(1), s.Node(BlockKind::Continue), s.Mark(2)});
    ASSERT_EQ(s.Walk(s.List({loop, s.CondNode(BlockKind::DoWhile), s.Mark(3)})), StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 1", "mark 1", "jmp 4", "mark 2", "cmp", "jne 1", "mark 3"}));
  }
  // Without its condition node a do loops for ever; a condition that jumps
  // by itself ends in an unconditional backward jump.
  StatementFixture s;
  BlockNode* forever = s.WithChildren(s.Node(BlockKind::Do, {}, 1), {s.Mark(1)});
  ExprOperand* a = s.Named(s.Var("a", TypeCode::Int));
  BlockNode* cond = s.Node(BlockKind::DoWhile,
                           {a, s.Operator(ExprOp::EqEq), s.Named(s.Var("b", TypeCode::Int))});
  BlockNode* jumping = s.WithChildren(s.Node(BlockKind::Do), {s.Mark(2)});
  ASSERT_EQ(s.Walk(s.List({forever, jumping, cond})), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "mark 1", "jmp 1", "mark 2", "jne end", "jmp 3"}));
}

TEST(Loops, ADoInsideAWhileTakesItsOwnContinue) {
  StatementFixture s;
  BlockNode* inner = s.WithChildren(s.Node(BlockKind::Do), {s.Node(BlockKind::Continue)});
  BlockNode* outer =
      s.WithChildren(s.CondNode(BlockKind::While, 1), {inner, s.Node(BlockKind::Continue)});
  ASSERT_EQ(s.Walk(outer), StmtResult::Done);
  // The inner continue reaches the do's condition (its label B + 1, here
  // the backward jump), the outer one the while's start.
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je end", "jmp 4", "jmp 3", "jmp 0", "jmp 0"}));
}

TEST(Loops, ForRunsInitialisationConditionBodyIncrementAndJumpsBack) {
  for (Target t : kTargets) {
    StatementFixture s(t);
    BlockNode* loop = s.WithChildren(
        s.Node(BlockKind::For, {}, 1),
        {s.Mark(1), s.CondNode(BlockKind::Statement), s.Mark(3),
         s.WithChildren(s.Node(BlockKind::Statement),
                        {s.Mark(2), s.Node(BlockKind::Continue), s.Node(BlockKind::Break)})});
    ASSERT_EQ(s.Walk(loop), StmtResult::Done);
    if (t == Target::Arm64) {
      EXPECT_EQ(s.Listing(), (Lines{"line 1", "mark 1", "cmp", "je end", "mark 2", "jmp 7", "jmp end",
                                    "mark 3", "jmp 2"}));
      continue;
    }
    // x86-64 tests the condition at the loop's foot: the initialisation
    // jumps there, the head is the body's, on a line of its own (the line
    // store, the mark and the jump take 21 bytes: 43 no-operations that
    // never run), and a condition that is no comparison keeps its false
    // jump and the jump back after it.
    Lines want = {"line 1", "mark 1", "jmp 50"};
    want.insert(want.end(), 43, "nop");
    want.insert(want.end(), {"mark 2", "jmp 49", "jmp end", "mark 3", "cmp", "je end", "jmp 46"});
    EXPECT_EQ(s.Listing(), want);
  }
  // for (;;): no test; a single-expression body.
  StatementFixture s;
  BlockNode* loop = s.WithChildren(s.Node(BlockKind::For, {}, 1),
                                   {s.Node(BlockKind::Statement), s.Node(BlockKind::Statement),
                                    s.Node(BlockKind::Statement), s.Mark(2)});
  ASSERT_EQ(s.Walk(loop), StmtResult::Done);
  // The loop's head is aligned: no-operations up to it, the jump back to it.
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "nop", "nop", "nop", "nop", "nop", "mark 2", "jmp 6"}));
}

TEST(Loops, ForsContinueIsNotTakenByAStatementThatBeginsItsBody) {
  // for (mark 1; ; mark 3) { if (x) { continue; } mark 5; } with the if on
  // no line: the if begins right where the loop's condition would, so its
  // labels count from the loop's top; continue still reaches the increment.
  StatementFixture s;
  BlockNode* cond = s.WithChildren(s.CondNode(BlockKind::If), {s.Node(BlockKind::Continue)});
  BlockNode* loop = s.WithChildren(
      s.Node(BlockKind::For, {}, 1),
      {s.Mark(1), s.Node(BlockKind::Statement), s.Mark(3),
       s.WithChildren(s.Node(BlockKind::Statement), {cond, s.Mark(5)})});
  ASSERT_EQ(s.Walk(loop), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "mark 1", "cmp", "je 6", "jmp 7", "jmp 6", "mark 5",
                                "mark 3", "jmp 2"}));
}

TEST(Loops, AMalformedForIsRefused) {
  StatementFixture s;
  BlockNode* loop = s.WithChildren(s.Node(BlockKind::For, {}, 1), {s.Mark(1), s.Mark(2)});
  EXPECT_EQ(s.Walk(loop), StmtResult::Failed);
  EXPECT_EQ(s.c()->ContinueLabel, kNoBreakLabel);
  ASSERT_EQ(s.errors().size(), 1u);
}

// ---- switch --------------------------------------------------------------------------

// The listing without the instructions the reader does not name (the
// store of the switch value into its temporary among them), jump targets
// renumbered to the entries left.
Lines Named(const Lines& all) {
  std::vector<size_t> index(all.size() + 1, 0);
  size_t kept = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    index[i] = kept;
    if (all[i].empty() || all[i][0] != '?') ++kept;
  }
  index[all.size()] = kept;
  Lines out;
  for (const std::string& line : all) {
    if (!line.empty() && line[0] == '?') continue;
    const size_t space = line.find(' ');
    const std::string op = line.substr(0, space);
    if ((op == "je" || op == "jne" || op == "jmp") && space != std::string::npos && line.substr(space + 1) != "end") {
      const size_t target = std::stoul(line.substr(space + 1));
      out.push_back(op + " " + std::to_string(index[target < all.size() ? target : all.size()]));
    } else {
      out.push_back(line);
    }
  }
  return out;
}

BlockNode* Case(StatementFixture& s, int64_t value, std::vector<BlockNode*> body) {
  return s.WithChildren(s.Node(BlockKind::Case, {s.Const(value)}), std::move(body));
}
BlockNode* Default(StatementFixture& s, std::vector<BlockNode*> body) {
  return s.WithChildren(s.Node(BlockKind::Default), std::move(body));
}

TEST(Switch, AChainOfComparisonsThenTheBodiesFallingThrough) {
  for (bool native : {true, false}) {
    for (Target t : kTargets) {
      StatementFixture s(t, native);
      BlockNode* sw = s.WithChildren(
          s.CondNode(BlockKind::Switch, 1),
          {Case(s, 1, {s.Mark(1)}), Case(s, 2, {s.Mark(2), s.Node(BlockKind::Break)}),
           Default(s, {s.Mark(9)})});
      ASSERT_EQ(s.Walk(s.List({sw, s.Mark(4)})), StmtResult::Done);
      // The switch value is compared from its temporary (unnamed bytes).
      EXPECT_EQ(Named(s.Listing()), (Lines{"line 1", "mark 900", "jne 6", "mark 900", "jne 7", "jmp 9",
                                           "mark 1", "mark 2", "jmp 10", "mark 9", "mark 4"}))
          << native;
      EXPECT_EQ(s.c()->JumpList, nullptr);
    }
  }
}

TEST(Switch, TheDefaultBodyStaysInPlaceInNativeCodeAndComesLastInTheDefaultForm) {
  for (bool native : {true, false}) {
    StatementFixture s(Target::X64, native);
    BlockNode* sw = s.WithChildren(s.CondNode(BlockKind::Switch, 1),
                                   {Default(s, {s.Mark(9)}), Case(s, 1, {s.Mark(1)})});
    ASSERT_EQ(s.Walk(sw), StmtResult::Done);
    if (native) {
      EXPECT_EQ(Named(s.Listing()), (Lines{"line 1", "mark 900", "jne 5", "jmp 4", "mark 9", "mark 1"}));
    } else {
      EXPECT_EQ(Named(s.Listing()), (Lines{"line 1", "mark 900", "jne 4", "jmp 5", "mark 1", "mark 9"}));
    }
  }
}

TEST(Switch, OnlyADefaultNoChildrenAndASecondDefault) {
  for (bool native : {true, false}) {
    StatementFixture s(Target::X64, native);
    ASSERT_EQ(s.Walk(s.WithChildren(s.CondNode(BlockKind::Switch, 1), {Default(s, {s.Mark(9)})})),
              StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 1", "jmp 2", "mark 9"}));
  }
  StatementFixture e;
  ASSERT_EQ(e.Walk(e.CondNode(BlockKind::Switch, 1)), StmtResult::Done);
  EXPECT_EQ(e.Listing(), (Lines{"line 1", "jmp end"}));
  StatementFixture d;
  BlockNode* sw = d.WithChildren(d.CondNode(BlockKind::Switch, 1),
                                 {Default(d, {d.Mark(1)}), Default(d, {d.Mark(2)})});
  EXPECT_EQ(d.Walk(sw), StmtResult::Failed);
  EXPECT_TRUE(d.errors().empty());
  StatementFixture m;
  BlockNode* missing = m.WithChildren(m.Node(BlockKind::Switch, {}, 1), {Case(m, 1, {})});
  EXPECT_EQ(m.Walk(missing), StmtResult::Failed);
}

TEST(Switch, AnUndeclaredNameWarnsOnceInTheDefaultFormAndIsLookedUpInNativeCode) {
  for (bool native : {false, true}) {
    StatementFixture s(Target::X64, native);
    auto* name = s.Block<ExprOperand>();
    name->base.kind = name->base.parsedKind = ItemNamed;
    name->operandKind = name->valueKind = OperandKind::Unresolved;
    static char text[] = "nowhere";
    static const char* record[] = {text};  // the name record: its first word is the text
    ItemRecord(name) = reinterpret_cast<uint64_t>(record);
    BlockNode* sw = s.WithChildren(s.Node(BlockKind::Switch, {name}, 7),
                                   {Case(s, 1, {}), Case(s, 2, {}), Case(s, 3, {})});
    StdoutCapture out;
    (void)s.Walk(sw);
    if (native) {
      EXPECT_EQ(out.Text(), "");
      // The parser's report comes first, then the compiler's.
      ASSERT_GE(s.errors().size(), 2u);
      EXPECT_NE(s.errors()[0].find("Value is not found: nowhere"), std::string::npos);
      EXPECT_NE(s.errors()[1].find("Uknown variable nowhere"), std::string::npos);
    } else {
      EXPECT_EQ(out.Text(),
                "Warning: switch on the unresolved name nowhere (undeclared: its value is undefined "
                "at run time), File: , String: 7\n");
    }
  }
}

TEST(Switch, LabelsOfStatementsInACaseBodyNeverMeetTheSwitchsPendingLabels) {
  // switch (11) with cases 1 to 12. Case 1's body begins with an if whose
  // labels, counted from its code position, could be the switch's pending
  // labels of cases 11 and 12.
  StatementFixture s;
  std::vector<BlockNode*> cases;
  for (int64_t i = 1; i <= 12; ++i) {
    if (i == 1) {
      cases.push_back(Case(s, 1, {s.WithChildren(s.CondNode(BlockKind::If), {s.Mark(100)})}));
    } else {
      cases.push_back(Case(s, i, {s.Mark(static_cast<uint64_t>(i))}));
    }
  }
  ASSERT_EQ(s.Walk(s.WithChildren(s.Node(BlockKind::Switch, {s.Const(11)}), cases)),
            StmtResult::Done);
  // The value lives in a temporary, so each case compares at run time:
  // twelve comparisons, the jump to the default, then the bodies.
  const Lines listing = Named(s.Listing());
  ASSERT_EQ(listing.size(), 40u);
  EXPECT_EQ(listing[21], "jne 38");
  EXPECT_EQ(listing[38], "mark 11");
  EXPECT_EQ(listing[23], "jne 39");
  EXPECT_EQ(listing[39], "mark 12");
  EXPECT_EQ(listing[24], "jmp end");
  EXPECT_EQ(listing[26], "je 29");  // the if of case 1 ends where case 2 begins
  EXPECT_EQ(listing[29], "mark 2");
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// The iterator call loop: the call and its test at the statement's start,
// the body, the jump back to the call; continue runs the call again, break
// and the call's 0 leave past the backward jump.
TEST(Loops, TheIteratorCallRunsBeforeEveryPassOfItsBody) {
  for (Target t : {Target::X64, Target::Arm64}) {
    StatementFixture s(t);
    BlockNode* loop = s.WithChildren(
        s.CondNode(kIteratorCallKind, 1),
        {s.Mark(1), s.Node(BlockKind::Continue), s.Mark(2), s.Node(BlockKind::Break)});
    ASSERT_EQ(s.Walk(loop), StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je end", "mark 1", "jmp 0", "mark 2", "jmp end", "jmp 0"}));
    EXPECT_EQ(s.c()->BreakLabel, kNoBreakLabel);
    EXPECT_EQ(s.c()->ContinueLabel, kNoBreakLabel);
  }
}

}  // namespace
}  // namespace zav::codegen_test

namespace zav::codegen_test {
namespace {

// The call's value is tested once per pass; a temporary that holds it is
// given back right after the test, before the body can take temporaries
// of its own (also when the walk keeps the temporaries of its statements).
TEST(Loops, TheIteratorCallGivesItsTemporaryBackAfterTheTest) {
  StatementFixture s;
  auto* t = s.Block<TempVarRecord>();
  t->allocType = t->type = TypeCode::Int;
  t->inUse = 1;
  auto* item = s.Block<ExprOperand>();
  item->operandKind = item->valueKind = OperandKind::StaticTemp;
  item->base.kind = item->base.parsedKind = ItemOperand;
  item->origWords[0] = item->valueWords[0] = reinterpret_cast<uint64_t>(t);
  BlockNode* loop = s.Node(kIteratorCallKind, {item}, 1);
  ASSERT_EQ(CompileStatements(s.c(), loop, 0, 0), StmtResult::Done);
  EXPECT_EQ(t->inUse, 0);
  EXPECT_EQ(*TempCacheHead(s.c(), false, TypeCode::Int), t);
}

}  // namespace
}  // namespace zav::codegen_test
namespace zav::codegen_test {
namespace {

// No built-in of the engine's tables returns "cycle" and scripts have no
// such type word: a built-in declared so by the test opens the loop. The
// parser makes the statement that calls it a loop node with the braces
// after the call as its body, and the whole function compiles.
TEST(Loops, ACallOfACycleBuiltinOpensTheIteratorLoopInTheSource) {
  CompilerFixture<> f;
  const char* cycle[] = {"cycle", "rows", nullptr};
  ASSERT_NE(DeclareBuiltin(f.c, nullptr, cycle, 60, nullptr), nullptr);
  f.Parse("void t()\n{\n int n = 0;\n rows()\n {\n  n = n + 1;\n  if (n > 2) break;\n }\n}\n");
  EXPECT_TRUE(f.log.texts.empty());
  const BlockNode* loop = nullptr;
  for (FuncRecord* r = f.c->funcList; r != nullptr; r = r->next) {
    if (r->name == nullptr || std::string(r->name) != "t") continue;
    ASSERT_EQ(UnpackFunctionBody(f.c, r), 1);  // a parsed body is kept packed
    for (const BlockNode* n = r->bodyFirst; n != nullptr; n = n->next) {
      if (n->kind == kIteratorCallKind) loop = n;
    }
  }
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->line, 4u);
  std::vector<int64_t> body;
  for (const BlockNode* k = loop->firstChild; k != nullptr; k = k->next) body.push_back(k->kind);
  EXPECT_EQ(body, (std::vector<int64_t>{BlockKind::Statement, BlockKind::If}));
  uint64_t size = 0;
  uint8_t* image = f.c->Compile(&size, nullptr);
  f.c->firstNode = f.c->lastNode = nullptr;
  EXPECT_NE(image, nullptr);
  EXPECT_EQ(f.c->errorSeen, 0);
  EXPECT_TRUE(f.log.texts.empty());
  if (image != nullptr) (void)PgMemoryFree(image);
}

}  // namespace
}  // namespace zav::codegen_test

// The statement keywords: the kind each records and the context it
// pushes, the nodes they open themselves, the levels else and catch
// return to, and the places each refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

class Statements : public ::testing::Test {
 protected:
  TPardex* p() { return t.p; }
  TSyntax* s() { return t.s(); }

  // The keyword's handler, as the scanner calls it.
  int64_t Keyword(ScanHandler handler) { return handler(s(), nullptr); }

  // What a statement keyword leaves: its kind pending and
  // ctxStatementHeader with the kind as data.
  void ExpectStarted(int64_t kind) {
    EXPECT_EQ(p()->conditionFlag, static_cast<uint64_t>(kind));
    EXPECT_EQ(s()->context, p()->nativeStartContext);
    EXPECT_EQ(s()->contextData, static_cast<uint64_t>(kind));
  }

  // The header of the pending statement closes: its node opens a level
  // (what the ")" of the header does).
  BlockNode* CloseHeader() {
    EXPECT_EQ(p()->OnHeaderClosed(), ScanDone);
    return p()->parentNode;
  }
  // A statement ends: its node, then the brace-less bodies it ends.
  BlockNode* EndStatement() {
    NewBlockNode(p(), 0);
    BlockNode* n = p()->levelLast;
    CloseImplicitBlocks(p());
    return n;
  }
  // A braced body of the opener just made, closed again, as "{" and "}"
  // leave it.
  void BracedBody(BlockNode* opener) {
    opener->bodyFlag = 0;
    p()->implicitBody = 0;
    NewBlockNode(p(), 0);
    CloseBlockLevel(p());
  }
  // A node that opens a level of the kind (a switch body, a case section).
  BlockNode* Opener(int64_t kind) {
    NewBlockNode(p(), 1);
    p()->parentNode->kind = kind;
    p()->implicitBody = 0;
    return p()->parentNode;
  }
  void BackToStatementLevel() { ClearContexts(s()); }

  TestParser t;
};

TEST_F(Statements, EachKeywordRecordsItsKind) {
  const struct {
    ScanHandler handler;
    int64_t kind;
  } rows[] = {
      {&OnIf, BlockKind::If},         {&OnWhile, BlockKind::While}, {&OnDo, BlockKind::Do},
      {&OnSwitch, BlockKind::Switch}, {&OnTry, BlockKind::Try},
  };
  for (const auto& row : rows) {
    BackToStatementLevel();
    p()->conditionFlag = 0;
    EXPECT_EQ(Keyword(row.handler), ScanDone);
    ExpectStarted(row.kind);
  }
  EXPECT_EQ(p()->levelFirst, nullptr);  // none of them makes a node
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(Statements, IfClearsTheMarksOfClosedBlocksAndElseIfStaysOneContext) {
  p()->elseMayFollow = 1;
  p()->catchMayFollow = 1;
  EXPECT_EQ(Keyword(&OnIf), ScanDone);
  EXPECT_EQ(p()->elseMayFollow, 0u);
  EXPECT_EQ(p()->catchMayFollow, 0u);

  BackToStatementLevel();
  p()->conditionFlag = BlockKind::Else;
  PushContext(s(), p()->nativeStartContext, BlockKind::Else);
  const uint64_t depth = PtrListCount(s()->contextStack);
  EXPECT_EQ(Keyword(&OnIf), ScanDone);
  EXPECT_EQ(p()->conditionFlag, static_cast<uint64_t>(BlockKind::ElseIf));
  EXPECT_EQ(s()->contextData, static_cast<uint64_t>(BlockKind::Else));
  EXPECT_EQ(PtrListCount(s()->contextStack), depth);
}

// A keyword that is the brace-less body of a loop whose header just
// closed (pendingState 6) opens a loop-body node for itself (a try, so
// that its catch goes into the loop with it); do cannot stand there.
TEST_F(Statements, TheBodyOfALoopHeader) {
  for (ScanHandler h : {&OnIf, &OnWhile, &OnSwitch, &OnTry}) {
    TestParser local;
    local.p->conditionFlag = 6;
    EXPECT_EQ(h(local.s(), nullptr), ScanDone);
    BlockNode* body = local.p->parentNode;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->kind, BlockKind::LoopBody);
    EXPECT_EQ(body->bodyFlag, 1);
    EXPECT_EQ(local.p->implicitBody, 1u);
    EXPECT_EQ(local.s()->context, local.p->nativeStartContext);
    EXPECT_NE(local.p->conditionFlag, 6u);
  }
  TestParser::current = &t;  // the local parsers took the message capture
  p()->conditionFlag = 6;
  EXPECT_EQ(Keyword(&OnDo), ScanError);
  EXPECT_EQ(t.messages, (std::vector<std::string>{"Unexpected 'do'"}));
  EXPECT_EQ(p()->levelFirst, nullptr);
  EXPECT_EQ(p()->conditionFlag, 6u);
}

TEST_F(Statements, KeywordsOutsideTheStatementLevel) {
  const struct {
    ScanHandler handler;
    const char* message;
  } rows[] = {
      {&OnIf, "Unexpected 'if'"},         {&OnWhile, "Unexpected 'while'"},
      {&OnDo, "Unexpected 'do'"},         {&OnSwitch, "Unexpected 'switch'"},
      {&OnTry, "Unexpected 'try'"},       {&OnGoto, "Unexpected 'goto'"},
      {&OnElse, "Unexpected 'else'"},     {&OnCatch, "Unexpected 'catch'"},
      {&OnCase, "Unexpected 'case'"},     {&OnDefault, "Unexpected 'default'"},
  };
  NewBlockNode(p(), 0);  // a node for else and catch to look at
  for (const auto& row : rows) {
    t.messages.clear();
    BackToStatementLevel();
    PushContext(s(), p()->operatorContext, ExprOp::Plus);  // an unfinished expression
    EXPECT_EQ(Keyword(row.handler), ScanError) << row.message;
    EXPECT_EQ(t.messages, std::vector<std::string>{row.message});
    EXPECT_EQ(s()->context, p()->operatorContext) << row.message;
    EXPECT_EQ(p()->conditionFlag, 0u) << row.message;
  }
  // A statement pending: do and switch cannot start.
  BackToStatementLevel();
  t.messages.clear();
  p()->conditionFlag = BlockKind::While;
  EXPECT_EQ(Keyword(&OnDo), ScanError);
  EXPECT_EQ(t.messages, (std::vector<std::string>{"Unexpected 'do'"}));
}

TEST_F(Statements, NativeStatementsAtFileScope) {
  p()->nativeMode = 1;
  EXPECT_EQ(Keyword(&OnIf), ScanDone);
  ExpectStarted(BlockKind::If);
  EXPECT_EQ(t.messages,
            std::vector<std::string>{"if at file scope: a statement outside any function (only "
                                     "declarations are allowed there)"});
  FuncRecord f{};
  p()->currentFunction = &f;
  BackToStatementLevel();
  p()->conditionFlag = 0;
  EXPECT_EQ(Keyword(&OnWhile), ScanDone);
  EXPECT_EQ(t.messages.size(), 1u);
  p()->currentFunction = nullptr;
}

// if (a) if (b) x; else: the else continues the inner if, reached through
// the brace-less body of the outer one.
TEST_F(Statements, ElseFindsTheIfItContinues) {
  Keyword(&OnIf);
  BlockNode* outer = CloseHeader();
  Keyword(&OnIf);
  BlockNode* inner = CloseHeader();
  EndStatement();
  EXPECT_EQ(p()->levelLast, outer);  // both bodies ended with the statement
  EXPECT_EQ(Keyword(&OnElse), ScanDone);
  ExpectStarted(BlockKind::Else);
  EXPECT_EQ(p()->levelLast, inner);
  EXPECT_EQ(p()->parentNode, outer);
  EXPECT_EQ(p()->levelFirst, inner);
  EXPECT_EQ(p()->implicitBody, 1u);  // the level of the inner if is a brace-less body
}

// A braced if: its "}" marks that an else may follow; the else stays with
// the last node of the level.
TEST_F(Statements, ElseAfterABracedIf) {
  NewBlockNode(p(), 0);
  BlockNode* first = p()->levelLast;
  Keyword(&OnIf);
  BlockNode* ifNode = CloseHeader();
  BracedBody(ifNode);
  p()->elseMayFollow = 1;
  BackToStatementLevel();
  EXPECT_EQ(Keyword(&OnElse), ScanDone);
  EXPECT_EQ(p()->levelLast, ifNode);
  EXPECT_EQ(p()->levelFirst, first);
  EXPECT_EQ(p()->parentNode, nullptr);
  EXPECT_EQ(p()->implicitBody, 0u);
}

// A second else after if ... else with braced blocks: its target is the
// else node, refused in native mode and continued otherwise.
TEST_F(Statements, ASecondElse) {
  for (uint64_t native : {0u, 1u}) {
    TestParser local;
    TPardex* q = local.p;
    q->nativeMode = native;
    FuncRecord f{};
    q->currentFunction = &f;
    NewBlockNode(q, 1);
    q->parentNode->kind = BlockKind::Else;
    q->implicitBody = 0;
    CloseBlockLevel(q);
    q->elseMayFollow = 1;
    const int64_t r = OnElse(local.s(), nullptr);
    if (native == 1) {
      EXPECT_EQ(r, ScanError);
      EXPECT_EQ(local.messages, std::vector<std::string>{"Unexpected 'else'"});
    } else {
      EXPECT_EQ(r, ScanDone);
      EXPECT_EQ(q->conditionFlag, static_cast<uint64_t>(BlockKind::Else));
    }
    q->currentFunction = nullptr;
  }
}

TEST_F(Statements, ElseWithNothingToContinue) {
  EXPECT_EQ(Keyword(&OnElse), ScanError);  // no node at all
  NewBlockNode(p(), 0);
  BackToStatementLevel();
  EXPECT_EQ(Keyword(&OnElse), ScanError);  // a plain statement
  EXPECT_EQ(t.messages, (std::vector<std::string>{"Unexpected 'else'", "Unexpected 'else'"}));
  EXPECT_EQ(p()->conditionFlag, 0u);
}

// else while: an implicit else node around the loop; else do the same in
// native mode only.
TEST_F(Statements, ElseDirectlyFollowedByALoop) {
  NewBlockNode(p(), 0);
  p()->levelLast->kind = BlockKind::If;
  p()->elseMayFollow = 1;
  Keyword(&OnElse);
  EXPECT_EQ(Keyword(&OnWhile), ScanDone);
  ExpectStarted(BlockKind::While);
  ASSERT_NE(p()->parentNode, nullptr);
  EXPECT_EQ(p()->parentNode->kind, BlockKind::Else);
  EXPECT_EQ(p()->parentNode->bodyFlag, 1);
  EXPECT_EQ(p()->implicitBody, 1u);

  for (uint64_t native : {0u, 1u}) {
    TestParser local;
    TPardex* q = local.p;
    q->nativeMode = native;
    FuncRecord f{};
    q->currentFunction = &f;
    NewBlockNode(q, 0);
    q->levelLast->kind = BlockKind::If;
    q->elseMayFollow = 1;
    OnElse(local.s(), nullptr);
    const int64_t r = OnDo(local.s(), nullptr);
    if (native == 1) {
      EXPECT_EQ(r, ScanDone);
      ASSERT_NE(q->parentNode, nullptr);
      EXPECT_EQ(q->parentNode->kind, BlockKind::Else);
      EXPECT_EQ(q->conditionFlag, static_cast<uint64_t>(BlockKind::Do));
    } else {
      EXPECT_EQ(r, ScanError);
      EXPECT_EQ(local.messages, std::vector<std::string>{"Unexpected 'do'"});
      EXPECT_EQ(q->conditionFlag, static_cast<uint64_t>(BlockKind::Else));
    }
    q->currentFunction = nullptr;
  }
}

TEST_F(Statements, WhileAfterADoBody) {
  PushContext(s(), p()->ctxDoTail, 0);
  EXPECT_EQ(Keyword(&OnWhile), ScanDone);
  ExpectStarted(BlockKind::DoWhile);
  EXPECT_EQ(PtrListCount(s()->contextStack), 4u);  // the statement level and the header
}

// A switch whose first case section is open and still empty, in the given
// form: the level a label right after that case stands in.
struct SwitchAndSection {
  BlockNode* sw;
  BlockNode* section;
};
SwitchAndSection SwitchWithAnEmptySection(TPardex* q, uint64_t native) {
  q->nativeMode = native;
  NewBlockNode(q, 1);
  BlockNode* sw = q->parentNode;
  sw->kind = BlockKind::Switch;
  NewBlockNode(q, 1);
  BlockNode* section = q->parentNode;
  section->kind = BlockKind::Case;
  return {sw, section};
}

// Case sections: a case after the statements of a section closes that
// section's level; of two labels in a row the empty section is closed
// first in both forms, so the labels are siblings.
TEST_F(Statements, CaseSections) {
  BlockNode* sw = Opener(BlockKind::Switch);
  EXPECT_EQ(Keyword(&OnCase), ScanDone);
  ExpectStarted(BlockKind::Case);
  BackToStatementLevel();
  p()->conditionFlag = 0;
  BlockNode* first = Opener(BlockKind::Case);  // the ":" after the value
  NewBlockNode(p(), 0);                        // a statement of the section
  EXPECT_EQ(Keyword(&OnCase), ScanDone);
  EXPECT_EQ(p()->parentNode, sw);
  EXPECT_EQ(p()->levelLast, first);

  for (uint64_t native : {0u, 1u}) {
    TestParser local;
    TPardex* q = local.p;
    const auto [s2, c1] = SwitchWithAnEmptySection(q, native);
    EXPECT_EQ(OnCase(local.s(), nullptr), ScanDone);
    EXPECT_EQ(q->parentNode, s2) << native;
    EXPECT_EQ(q->levelLast, c1) << native;
  }
}

TEST_F(Statements, CaseOutsideASwitch) {
  EXPECT_EQ(Keyword(&OnCase), ScanError);
  Opener(BlockKind::If);
  BackToStatementLevel();
  EXPECT_EQ(Keyword(&OnCase), ScanError);
  EXPECT_EQ(t.messages, (std::vector<std::string>{"Unexpected 'case'", "Unexpected 'case'"}));
}

// default may be the first label of a switch in both forms; after a case
// section it closes that section's level, and right after another label
// (its section still empty) it closes that empty section. Outside a switch
// body it is refused, and so is a second default.
TEST_F(Statements, DefaultLabels) {
  for (uint64_t native : {0u, 1u}) {
    TestParser local;
    TPardex* q = local.p;
    q->nativeMode = native;
    NewBlockNode(q, 1);
    q->parentNode->kind = BlockKind::Switch;
    EXPECT_EQ(OnDefault(local.s(), nullptr), ScanDone) << native;
    EXPECT_EQ(local.s()->context, q->ctxDefaultLabel) << native;
    EXPECT_TRUE(local.messages.empty()) << native;
    TestParser outside;
    outside.p->nativeMode = native;
    NewBlockNode(outside.p, 1);
    outside.p->parentNode->kind = BlockKind::If;
    EXPECT_EQ(OnDefault(outside.s(), nullptr), ScanError) << native;
    EXPECT_EQ(outside.messages, std::vector<std::string>{"Unexpected 'default'"}) << native;
  }
  BlockNode* sw = Opener(BlockKind::Switch);
  BlockNode* section = Opener(BlockKind::Case);
  NewBlockNode(p(), 0);
  EXPECT_EQ(Keyword(&OnDefault), ScanDone);
  EXPECT_EQ(s()->context, p()->ctxDefaultLabel);
  EXPECT_EQ(p()->parentNode, sw);
  EXPECT_EQ(p()->levelLast, section);
  for (uint64_t native : {0u, 1u}) {
    TestParser local;
    TPardex* q = local.p;
    const auto [s2, c1] = SwitchWithAnEmptySection(q, native);
    EXPECT_EQ(OnDefault(local.s(), nullptr), ScanDone) << native;
    EXPECT_EQ(local.s()->context, q->ctxDefaultLabel) << native;
    EXPECT_EQ(q->parentNode, s2) << native;
    EXPECT_EQ(q->levelLast, c1) << native;
    EXPECT_TRUE(local.messages.empty()) << native;
  }
  // A second default of one switch is refused, after its statements or
  // stacked on another label.
  for (bool stacked : {false, true}) {
    TestParser local;
    TPardex* q = local.p;
    NewBlockNode(q, 1);
    q->parentNode->kind = BlockKind::Switch;
    NewBlockNode(q, 1);
    q->parentNode->kind = BlockKind::Default;
    if (!stacked) NewBlockNode(q, 0);
    EXPECT_EQ(OnDefault(local.s(), nullptr), ScanError) << stacked;
    EXPECT_EQ(local.messages, std::vector<std::string>{"Unexpected 'default'"}) << stacked;
  }
  // Inside an attrib list default is a word.
  PushContext(s(), p()->ctxAttrib, 0);
  EXPECT_EQ(Keyword(&OnDefault), ScanPass);
}

TEST_F(Statements, CatchAfterTry) {
  EXPECT_EQ(Keyword(&OnCatch), ScanError);  // no node
  Keyword(&OnTry);
  // A try has no bracketed header: a ")" in its brace-less body closes a
  // bracket of that statement and opens no level.
  EXPECT_EQ(p()->OnHeaderClosed(), ScanDone);
  EXPECT_EQ(p()->parentNode, nullptr);
  ExpectStarted(BlockKind::Try);
  // The "{" after try opens the try node's level.
  BackToStatementLevel();
  p()->conditionFlag = 0;
  BlockNode* tryNode = Opener(BlockKind::Try);
  BracedBody(tryNode);
  BackToStatementLevel();
  p()->catchMayFollow = 1;
  EXPECT_EQ(Keyword(&OnCatch), ScanDone);
  ExpectStarted(BlockKind::Catch);
  EXPECT_EQ(p()->levelLast, tryNode);

  // Not right after the brace: the nearest try is searched for.
  BackToStatementLevel();
  p()->conditionFlag = 0;
  p()->catchMayFollow = 0;
  EXPECT_EQ(Keyword(&OnCatch), ScanDone);
  EXPECT_EQ(p()->levelLast, tryNode);

  TestParser local;
  NewBlockNode(local.p, 0);
  EXPECT_EQ(OnCatch(local.s(), nullptr), ScanError);
  local.p->catchMayFollow = 1;
  EXPECT_EQ(OnCatch(local.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected 'catch'"});
  EXPECT_EQ(local.messages,
            (std::vector<std::string>{"catch without matching try", "catch without matching try"}));
}

TEST_F(Statements, Goto) {
  EXPECT_EQ(Keyword(&OnGoto), ScanDone);
  EXPECT_EQ(s()->context, p()->ctxGotoLabel);
  EXPECT_EQ(p()->conditionFlag, static_cast<uint64_t>(BlockKind::Goto));
}

// Through the whole scan: statement keywords build the nodes of their
// kinds with the bracket handlers of the base, and an else in skipped
// text or in a comment is no statement.
const DumpCase kParses[] = {
    {"if (a) while (b) try",
     "tree:\n  if @1: ( 1282:a@1 )@1\n    while implicit @1: ( 1282:b@1 )@1\nopen levels: 2\n",
     {}},
    {"while (a) if (b)",
     "tree:\n  while @1: ( 1282:a@1 )@1\n    if implicit @1: ( 1282:b@1 )@1\nopen levels: 2\n",
     {}},
    {"while (a) switch (b) { case 1: c; }",
     "tree:\n  while @1: ( 1282:a@1 )@1\n    switch implicit @1: ( 1282:b@1 )@1\n      case @1: 1\n"
     "        stmt @1: 1282:c\n",
     {}},
    {"if (a) b; else switch (c) { case 1: d; }",
     "tree:\n  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:b\n  else implicit @1\n"
     "    switch implicit @1: ( 1282:c@1 )@1\n      case @1: 1\n        stmt @1: 1282:d\n",
     {}},
    // Elses far into a level continue the if just before them, at that level.
    {"a; b; if (c) d; else e; f; g; if (h) i; else j; k;",
     "tree:\n  stmt @1: 1282:a\n  stmt @1: 1282:b\n  if @1: ( 1282:c@1 )@1\n    stmt @1: 1282:d\n"
     "  else @1: 1282:e\n  stmt @1: 1282:f\n  stmt @1: 1282:g\n  if @1: ( 1282:h@1 )@1\n"
     "    stmt @1: 1282:i\n  else @1: 1282:j\n  stmt @1: 1282:k\n",
     {}},
    {"- goto", "tree:\npending: neg\n", {"error: Unexpected 'goto'"}},
    {"#if 0\nelse\n#endif\n/* else */ \"else\"", "tree:\npending: \"else\"\n", {}},
    {"switch (x) case", "tree:\npending: ( 1282:x@1 )@1\n", {"error: Unexpected 'case'"}},
};

TEST_F(Statements, ThroughTheScan) {
  for (const DumpCase& row : kParses) {
    ParseFixture f;
    f.Parse(row.source);
    const std::string dump = f.Dump();
    EXPECT_EQ(dump.substr(0, dump.find("globals:")), row.dump) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
  }
}

}  // namespace
}  // namespace zav::frontend_test

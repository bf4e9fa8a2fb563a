// Block nodes, their linking into levels, and the closing of levels: by
// CloseBlockLevel one at a time and by CloseImplicitBlocks for brace-less
// bodies.
#include <gtest/gtest.h>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

// Builds small block trees straight on a test parser, without source text, and checks the links
// after levels open and close. OpenHeader and OpenBraced each hang a new level beneath a fresh
// node, while Statement adds a node to the level in progress. They all work on the same parser
// fields: the first and last node of the current level, the pair that names the parent, and
// implicitBody, which is 1 inside a body without braces. StateOf copies those five fields, so a
// test takes a LevelState before opening and compares it after closing.
struct LevelState {
  BlockNode* levelFirst;
  BlockNode* levelLast;
  BlockNode* parentFirst;
  BlockNode* parentNode;
  uint64_t implicitBody;
  // Pointers compare by identity, so two states can be equal although nodes were added beneath or
  // after the ones they name.
  bool operator==(const LevelState&) const = default;
};

LevelState StateOf(const TPardex* p) {
  return {p->levelFirst, p->levelLast, p->parentFirst, p->parentNode, p->implicitBody};
}

// A statement keyword's header closing: a level of its kind opens beneath a
// new node, the outer implicitBody saved in it.
BlockNode* OpenHeader(TPardex* p, int64_t kind) {
  // Must be set before the call below, which takes the new node's kind from it.
  p->conditionFlag = static_cast<uint64_t>(kind);
  EXPECT_EQ(p->OnHeaderClosed(), ScanDone);
  return p->parentNode;
}

// A braced block: a plain node opens a level, its flag 0.
BlockNode* OpenBraced(TPardex* p) {
  NewBlockNode(p, 1);
  // The outer flag has to be saved before the next line clears it, since closing the level
  // restores implicitBody from the opener's bodyFlag.
  p->parentNode->bodyFlag = static_cast<uint8_t>(p->implicitBody);
  p->implicitBody = 0;
  return p->parentNode;
}

BlockNode* Statement(TPardex* p) {
  NewBlockNode(p, 0);
  // Works because a 0 argument opens no level; after NewBlockNode(p, 1) levelLast is null and the
  // new node is parentNode.
  return p->levelLast;
}

TEST(BlockNodes, ANodeTakesTheStatementItemsAndItsPlace) {
  TestParser t;
  TPardex* p = t.p;
  TSyntax* s = t.s();
  ExprOperand* a = t.Int(1);
  t.Op(ExprOp::Plus);
  ExprOperand* b = t.Int(2);
  p->stmtLine = 7;
  // The offsets 3, 5 and 2 differ so that a mix-up of textStart, textPos and levelMark would show.
  p->stmtTextStart = s->buffer + 3;
  int library = 0;
  p->currentLibrary = &library;
  s->fileName = "file.zav";
  s->offset = 5;
  s->markOffset = 2;
  EXPECT_EQ(NewBlockNode(p, 0), ScanDone);
  BlockNode* n = p->levelLast;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->items, a);
  EXPECT_EQ(n->itemsLast, b);
  // The items move into the node: the parser's own list is left empty for the next statement.
  EXPECT_EQ(p->ItemFirst(), nullptr);
  EXPECT_EQ(p->ItemLast(), nullptr);
  EXPECT_EQ(n->kind, 0);
  EXPECT_EQ(n->line, 7u);
  EXPECT_EQ(n->textStart, s->buffer + 3);
  EXPECT_EQ(n->textPos, s->buffer + 5);
  EXPECT_EQ(p->levelMark, s->buffer + 2);
  EXPECT_EQ(n->library, &library);
  EXPECT_STREQ(n->sourceFile, "file.zav");
  // Every node creation leaves only the statement level on the stack.
  EXPECT_EQ(s->context, 1u);
}

TEST(BlockNodes, ANodeWithoutItemsAndTheContextStackCleared) {
  TestParser t;
  TPardex* p = t.p;
  PushContext(t.s(), p->ctxSwitchBody, 4);
  PushContext(t.s(), p->ctxBreak, 0);
  NewBlockNode(p, 0);
  EXPECT_EQ(p->levelLast->items, nullptr);
  EXPECT_EQ(p->levelLast->itemsLast, nullptr);
  EXPECT_EQ(t.s()->context, 1u);
  EXPECT_EQ(t.s()->contextData, 0u);
  // Popping with nothing stacked leaves the statement level in place.
  PopContext(t.s(), 1);
  EXPECT_EQ(t.s()->context, 1u);
}

TEST(BlockNodes, AnOpenerAtTheOutermostLevelIsNobodysChild) {
  TestParser t;
  TPardex* p = t.p;
  NewBlockNode(p, 1);
  BlockNode* opener = p->parentNode;
  ASSERT_NE(opener, nullptr);
  // parentFirst is the first node of the opener's own level, which here is the opener itself.
  EXPECT_EQ(p->parentFirst, opener);
  EXPECT_EQ(p->levelFirst, nullptr);
  EXPECT_EQ(p->levelLast, nullptr);
  EXPECT_EQ(opener->savedParentFirst, nullptr);
  EXPECT_EQ(opener->savedParentNode, nullptr);
  EXPECT_EQ(opener->prev, nullptr);
  // The next node starts the new level under the opener.
  BlockNode* child = Statement(p);
  EXPECT_EQ(opener->firstChild, child);
  EXPECT_EQ(opener->lastChild, child);
  EXPECT_EQ(p->levelFirst, child);
  EXPECT_EQ(child->savedParentNode, opener);
  EXPECT_EQ(child->savedParentFirst, opener);
  EXPECT_EQ(child->prev, nullptr);
}

TEST(BlockNodes, NodesOfOneLevelAreChainedUnderOneParent) {
  TestParser t;
  TPardex* p = t.p;
  // A node ahead of the opener makes parentFirst and parentNode two different nodes, so the checks
  // on the saved pair can tell them apart.
  Statement(p);
  BlockNode* opener = OpenBraced(p);
  BlockNode* first = Statement(p);
  BlockNode* second = Statement(p);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  EXPECT_EQ(opener->firstChild, first);
  EXPECT_EQ(opener->lastChild, second);
  EXPECT_EQ(first->savedParentNode, second->savedParentNode);
  EXPECT_EQ(first->savedParentFirst, second->savedParentFirst);
  EXPECT_EQ(p->levelFirst, first);
  EXPECT_EQ(p->levelLast, second);
}

TEST(BlockNodes, ClosingTwoNestedLevelsRestoresTheFields) {
  TestParser t;
  TPardex* p = t.p;
  Statement(p);
  OpenHeader(p, BlockKind::While);  // an enclosing brace-less body
  Statement(p);
  const LevelState before = StateOf(p);
  BlockNode* outer = OpenBraced(p);
  Statement(p);
  BlockNode* inner = OpenHeader(p, BlockKind::If);
  EXPECT_EQ(inner->kind, BlockKind::If);
  // The braces around it had cleared the flag, so 0 is what this header saves.
  EXPECT_EQ(inner->bodyFlag, 0);
  Statement(p);
  CloseBlockLevel(p);
  EXPECT_EQ(p->levelLast, inner);
  CloseBlockLevel(p);
  const LevelState after = StateOf(p);
  EXPECT_EQ(after.levelFirst, before.levelFirst);
  EXPECT_EQ(after.levelLast, outer);  // the opener is the last node of its level
  EXPECT_EQ(after.parentFirst, before.parentFirst);
  EXPECT_EQ(after.parentNode, before.parentNode);
  EXPECT_EQ(after.implicitBody, before.implicitBody);
  EXPECT_EQ(p->implicitBody, 1u);
  // The next node follows the opener in the same chain.
  BlockNode* next = Statement(p);
  EXPECT_EQ(outer->next, next);
  EXPECT_EQ(next->prev, outer);
  // Closing only moves the parser's fields: the inner level stays reachable from its opener.
  EXPECT_EQ(outer->firstChild->next, inner);
}

// The flag goes 0, 1, 1 as the two headers open, with 0 and then 1 saved in their nodes, and comes
// back as 1 and then 0.
TEST(BlockNodes, ClosingABracelessBodyRestoresTheOuterFlag) {
  TestParser t;
  TPardex* p = t.p;
  BlockNode* outer = OpenHeader(p, BlockKind::While);
  EXPECT_EQ(outer->bodyFlag, 0);
  BlockNode* inner = OpenHeader(p, BlockKind::ElseIf);
  EXPECT_EQ(inner->bodyFlag, 1);
  Statement(p);
  CloseBlockLevel(p);
  EXPECT_EQ(p->implicitBody, 1u);  // the enclosing body still ends after one statement
  CloseBlockLevel(p);
  EXPECT_EQ(p->implicitBody, 0u);
  EXPECT_EQ(p->levelFirst, outer);
  EXPECT_EQ(p->parentFirst, nullptr);
  EXPECT_EQ(p->parentNode, nullptr);
}

TEST(BlockNodes, ClosingWithNothingOpenEmptiesOnlyTheLevel) {
  TestParser t;
  TPardex* p = t.p;
  Statement(p);
  p->implicitBody = 1;
  CloseBlockLevel(p);
  EXPECT_EQ(p->levelFirst, nullptr);
  EXPECT_EQ(p->levelLast, nullptr);
  EXPECT_EQ(p->parentFirst, nullptr);
  EXPECT_EQ(p->parentNode, nullptr);
  // With no opener there is no saved flag to restore, so the 1 set above stays.
  EXPECT_EQ(p->implicitBody, 1u);
}

TEST(BlockNodes, OneStatementEndsThreeNestedBracelessBodies) {
  TestParser t;
  TPardex* p = t.p;
  Statement(p);
  const LevelState before = StateOf(p);
  BlockNode* w = OpenHeader(p, BlockKind::While);
  OpenHeader(p, BlockKind::If);
  OpenHeader(p, BlockKind::ElseIf);
  Statement(p);
  // The three nodes saved 0, 1 and 1. Closing from the inside restores 1, 1 and then 0, and the 0
  // ends the unwinding.
  CloseImplicitBlocks(p);
  EXPECT_EQ(p->implicitBody, 0u);
  EXPECT_EQ(p->levelFirst, before.levelFirst);
  EXPECT_EQ(p->levelLast, w);
  EXPECT_EQ(p->parentFirst, nullptr);
  EXPECT_EQ(p->parentNode, nullptr);
}

TEST(BlockNodes, TheUnwindingStopsAtABracedLevel) {
  TestParser t;
  TPardex* p = t.p;
  BlockNode* braced = OpenBraced(p);
  Statement(p);
  const LevelState inBraces = StateOf(p);
  BlockNode* branch = OpenHeader(p, BlockKind::If);
  Statement(p);
  CloseImplicitBlocks(p);
  // The If saved the 0 of the braced level, so one close is enough and the braces stay open.
  EXPECT_EQ(p->implicitBody, 0u);
  EXPECT_EQ(p->levelFirst, inBraces.levelFirst);
  EXPECT_EQ(p->levelLast, branch);
  EXPECT_EQ(p->parentNode, braced);
  EXPECT_EQ(p->parentFirst, inBraces.parentFirst);
  // Nothing to close: the call changes nothing.
  const LevelState now = StateOf(p);
  CloseImplicitBlocks(p);
  EXPECT_EQ(StateOf(p), now);
}

// An empty level has no child that carries the saved parent pair, so the way out must come from
// the parser's own parentFirst and parentNode.
TEST(BlockNodes, ABodyWithoutItsStatementIsLeftThroughTheParserPair) {
  TestParser t;
  TPardex* p = t.p;
  Statement(p);
  const LevelState before = StateOf(p);
  BlockNode* branch = OpenHeader(p, BlockKind::If);
  CloseImplicitBlocks(p);
  EXPECT_EQ(p->implicitBody, 0u);
  EXPECT_EQ(p->levelFirst, before.levelFirst);
  EXPECT_EQ(p->levelLast, branch);
}

}  // namespace
}  // namespace zav::frontend_test

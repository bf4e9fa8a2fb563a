// The store-query blocks corvane{} and corvaneg{}: the keyword makes the
// prefix-operator item (code 2, argument 16 or 17) and announces the brace
// block; the block's text is collected by the comment-mode handlers of
// literals.cpp, and its end files the statement with the host variables
// of the "&" marks as the statement node's only child.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/statements/query_blocks.h"

namespace zav {

namespace {

constexpr uint64_t kArgCorvane = 16;
constexpr uint64_t kArgCorvaneg = 17;

int64_t OpenQueryBlock(TSyntax* s, uint64_t argument, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (p->nativeMode == kNativeForm) return ReportUnexpected(s, refusal);
  // The block may be the brace-less body of an else: that body's level
  // opens first, so the block's statement and its names stand inside it.
  OpenPendingElseBody(p);
  PushContext(s, p->ctxQueryBlock, 0);
  ExprOperand* item = punct::AppendItem(p, ItemOperator, punct::kPrefixKeywordCode);
  if (item == nullptr) return ScanError;
  item->base.unary = 1;
  item->base.aux = argument;
  return ScanDone;
}

}  // namespace

int64_t OnCorvaneBlock(TSyntax* record, IrpNode*) {
  return OpenQueryBlock(
      record, kArgCorvane,
      "'corvane{}' blocks not allowed in native mode (database DSL is ZAV-High only)");
}

int64_t OnCorvanegBlock(TSyntax* record, IrpNode*) {
  return OpenQueryBlock(
      record, kArgCorvaneg,
      "'corvaneg{}' blocks not allowed in native mode (database DSL is ZAV-High only)");
}

// The node the statement end made holds the statement's first item: the
// last node of the level, or, when the end closed brace-less bodies, the
// last node of a level below it.
void FinishQueryStatement(TSyntax* record) {
  TPardex* p = PardexOf(record);
  ExprOperand* first = p->ItemFirst();
  OnSemicolon(record, nullptr);
  BlockNode* params = p->queryParams;
  p->queryParams = nullptr;
  if (params == nullptr) return;
  BlockNode* node = nullptr;
  for (BlockNode* n = p->levelLast; n != nullptr && first != nullptr; n = n->lastChild) {
    if (n->items == first) {
      node = n;
      break;
    }
  }
  if (node == nullptr || node->firstChild != nullptr) {
    // No statement took the items (a refused end): the names go with them.
    FreeBlockTree(p, params);
    return;
  }
  params->prev = params->next = nullptr;
  params->savedParentNode = node;
  node->firstChild = node->lastChild = params;
}

}  // namespace zav

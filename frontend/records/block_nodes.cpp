// Block nodes and the levels of the block tree.
//
// The tree is built with four parser fields: the current level's first and
// last node, the first node of the enclosing level and the node that opened
// the current level. A node records the enclosing pair current when it was
// linked, so the first node of every level knows the level above it; that
// is all a level needs to be closed again.
#include "frontend/pardex.h"
#include "memory/memory.h"

namespace zav {

namespace {

const char* MarkPointer(TSyntax* s) { return s->buffer != nullptr ? GetMarkPtr(s) : nullptr; }
const char* CurrentPointer(TSyntax* s) { return s->buffer != nullptr ? GetCurPtr(s) : nullptr; }

}  // namespace

// Also links the compiler's larger statement records, which begin with the
// node's fields.
int64_t LinkBlockNode(TPardex* p, int64_t opening, BlockNode* node) {
  if (p->bodyPack.function != nullptr) PackDoneStatements(p);
  node->items = p->ItemFirst();
  node->itemsLast = p->ItemLast();
  p->firstNode = nullptr;
  p->lastNode = nullptr;

  if (p->levelFirst == nullptr) {
    p->levelFirst = node;
  } else {
    p->levelLast->next = node;
  }
  node->prev = p->levelLast;
  node->savedParentFirst = p->parentFirst;
  node->savedParentNode = p->parentNode;
  p->levelLast = node;

  if (p->parentNode != nullptr) {
    if (p->parentNode->firstChild == nullptr) p->parentNode->firstChild = node;
    p->parentNode->lastChild = node;
  }

  if (opening == 1) {
    p->parentFirst = p->levelFirst;
    p->parentNode = p->levelLast;
    p->levelFirst = nullptr;
    p->levelLast = nullptr;
  }

  TSyntax* s = p->scanner;
  p->levelMark = MarkPointer(s);
  node->sourceFile = s->fileName;
  // The first item of a statement records its line; a statement without
  // items (break, continue, an opening brace, return ...) starts here, not
  // on the line of the statement before it.
  node->line = node->items != nullptr || s->buffer == nullptr ? p->stmtLine : GetScanLine(s);
  node->textStart = p->stmtTextStart;
  node->textPos = CurrentPointer(s);
  node->library = p->currentLibrary;
  return ScanDone;
}

int64_t NewBlockNode(TPardex* p, int64_t opening) {
  ClearContexts(p->scanner);
  auto* node = static_cast<BlockNode*>(NewRunRecord(p->nodeRuns, sizeof(BlockNode)));
  return LinkBlockNode(p, opening, node);
}

// Nothing is unlinked: the opener's children keep the closed chain. With no
// level open both parent fields are empty and only the level fields empty.
void CloseBlockLevel(TPardex* p) {
  p->levelMark = MarkPointer(p->scanner);
  p->levelFirst = p->parentFirst;
  p->levelLast = p->parentNode;
  if (p->levelFirst != nullptr) {
    p->parentFirst = p->levelFirst->savedParentFirst;
    p->parentNode = p->levelFirst->savedParentNode;
  }
  if (p->levelLast != nullptr) p->implicitBody = p->levelLast->bodyFlag;
}

void OpenBraceLessBody(TPardex* p, int64_t kind, uint8_t bodyFlag) {
  NewBlockNode(p, 1);
  p->parentNode->bodyFlag = bodyFlag;
  p->parentNode->kind = kind;
  p->implicitBody = 1;
}

// Each round leaves one brace-less level through the pair saved in its last
// node. A braced level stops the unwinding: its opener's flag is 0. A level
// without a node (a body that has not got its statement) is left through
// the parser's own pair, which is the one such a node would have saved.
void CloseImplicitBlocks(TPardex* p) {
  while (p->implicitBody == 1) {
    BlockNode* last = p->levelLast;
    BlockNode* first = last != nullptr ? last->savedParentFirst : p->parentFirst;
    BlockNode* opener = last != nullptr ? last->savedParentNode : p->parentNode;
    p->levelFirst = first;
    p->levelLast = opener;
    if (first != nullptr) {
      p->parentFirst = first->savedParentFirst;
      p->parentNode = first->savedParentNode;
    } else {
      p->parentFirst = nullptr;
      p->parentNode = nullptr;
    }
    p->implicitBody =
        p->parentFirst != nullptr && p->levelLast != nullptr ? p->levelLast->bodyFlag : 0;
  }
}

}  // namespace zav

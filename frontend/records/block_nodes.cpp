// Block nodes and the levels of the block tree.
//
// The tree is built with four parser fields: the current level's first and
// last node, the first node of the enclosing level and the node that opened
// the current level. A node records the enclosing pair current when it was
// linked, so the first node of every level knows the level above it; that
// is all a level needs to be closed again.
#include <cstring>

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
  if (p->settled.on != 0 && p->currentFunction == nullptr) SettleFileDecl(p);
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
  // A statement begun in a define's value and ended in the script's own
  // text stands at the line that uses the define, not at the value's own
  // line (counted from 0 in another file's name).
  if (node->items != nullptr && p->relabelledScans == 0 && p->stmtUseLine != 0) node->line = p->stmtUseLine;
  node->textPos = CurrentPointer(s);
  // A statement begun inside a define's body and ended in the script's own
  // text has no one text between its ends (the two lie in different
  // buffers): it keeps no start, so that nothing reads from one to the other.
  const char* start = p->stmtTextStart;
  if (start != nullptr && s->buffer != nullptr && (start < s->buffer || start > node->textPos)) start = nullptr;
  node->textStart = start;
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


// ---- The plain declarations of file scope (SettledDecls in pardex.h) ----

struct SettledShape {
  BlockNode node;
  ExprOperand item;
};
constexpr uint64_t kSettledPerBlock = 100;
struct SettledDeclBlock {
  SettledDeclBlock* next;
  uint64_t count;
  SettledDecl records[kSettledPerBlock];
};

namespace {

// The words of a given-back statement's node and item, made from the
// shared words and its record (the links left to the caller).
void MakeSettled(const SettledDecls& s, const SettledDecl& r, BlockNode* node, ExprOperand* item) {
  std::memcpy(static_cast<void*>(node), &s.shape->node, sizeof(BlockNode));
  std::memcpy(static_cast<void*>(item), &s.shape->item, sizeof(ExprOperand));
  node->items = node->itemsLast = item;
  node->line = r.line;
  node->textStart = r.textStart;
  node->textPos = r.textPos;
  ItemRecord(item) = r.record;
}

// A statement of one declaring item of a variable that owns nothing
// through it: its node has no marks, no level and no compiler words.
bool PlainDeclaration(const BlockNode* d) {
  const ExprOperand* item = d->items;
  if (d->kind != BlockKind::Statement || d->firstChild != nullptr || item == nullptr || d->itemsLast != item ||
      d->next != nullptr || d->bodyFlag != 0) {
    return false;
  }
  for (const uint8_t b : d->pad0) {
    if (b != 0) return false;
  }
  for (const uint64_t w : d->compilerWords) {
    if (w != 0) return false;
  }
  return item->declMark == 1 && item->base.parsedKind == ItemNamed && item->base.kind == ItemNamed &&
         item->listPrev == nullptr && item->listNext == nullptr && item->base.prev == nullptr &&
         item->base.next == nullptr && item->memberChain == nullptr && item->subscripts == nullptr &&
         item->evalBuffer == nullptr && item->workRecord == nullptr && item->Idx == nullptr &&
         item->MmbrIdx == nullptr && item->operandKind != TypeCode::String &&
         item->valueKind != TypeCode::String;
}

bool KeepSettled(SettledDecls& s, const SettledDecl& r) {
  SettledDeclBlock* b = s.last;
  if (b == nullptr || b->count == kSettledPerBlock) {
    auto* fresh = static_cast<SettledDeclBlock*>(AllocS(sizeof(SettledDeclBlock)));
    if (fresh == nullptr) return false;
    fresh->next = nullptr;
    fresh->count = 0;
    if (b != nullptr) {
      b->next = fresh;
    } else {
      s.first = fresh;
    }
    s.last = b = fresh;
  }
  b->records[b->count++] = r;
  ++s.count;
  return true;
}

}  // namespace

// Only at file scope, never the level's first statement, and only after a
// statement that is plain itself: the statement compilers that read the
// node after theirs (an if's else, a do's while, a try's catch) never
// meet the one made again in its place.
void SettleFileDecl(TPardex* p) {
  BlockNode* d = p->levelLast;
  if (d == nullptr || p->parentNode != nullptr || p->parentFirst != nullptr || p->currentClass != nullptr ||
      p->bodyPack.function != nullptr || d == p->globalBlock) {
    return;
  }
  BlockNode* k = d->prev;
  if (k == nullptr || k->kind != BlockKind::Statement || k->firstChild != nullptr || !PlainDeclaration(d)) return;
  ExprOperand* item = d->items;
  if (item == p->ItemFirst() || item == p->ItemLast()) return;
  SettledDecls& s = p->settled;
  if (s.shape == nullptr) {
    s.shape = static_cast<SettledShape*>(AllocS(sizeof(SettledShape)));
    if (s.shape == nullptr) return;
    std::memcpy(static_cast<void*>(&s.shape->node), d, sizeof(BlockNode));
    std::memcpy(static_cast<void*>(&s.shape->item), item, sizeof(ExprOperand));
    BlockNode& n = s.shape->node;
    n.items = n.itemsLast = nullptr;
    n.line = 0;
    n.textStart = n.textPos = nullptr;
    n.prev = n.next = nullptr;
    ItemRecord(&s.shape->item) = 0;
  }
  const SettledDecl r{k, d->line, d->textStart, d->textPos, ItemRecord(item)};
  BlockNode node;
  ExprOperand made;
  MakeSettled(s, r, &node, &made);
  node.items = node.itemsLast = item;
  node.prev = k;
  if (std::memcmp(&node, d, sizeof node) != 0 || std::memcmp(&made, item, sizeof made) != 0) return;
  if (!KeepSettled(s, r)) return;
  k->next = nullptr;
  p->levelLast = k;
  FreeItem(p, item);
  FreeRunRecord(p->nodeRuns, d, sizeof(BlockNode));
}

void StartSettledWalk(TPardex* p) {
  SettledDecls& s = p->settled;
  s.block = s.first;
  s.at = 0;
  s.made = s.madeAfter = s.lag = nullptr;
}

BlockNode* NextSettledWalk(TPardex* p, BlockNode* n) {
  SettledDecls& s = p->settled;
  if (s.lag != nullptr && s.lag != n) {
    BlockNode* lag = s.lag;
    if (lag->prev != nullptr) lag->prev->next = lag->next;
    if (lag->next != nullptr) lag->next->prev = lag->prev;
    FreeItemList(p, lag->items);  // with what the walk left on it
    FreeRunRecord(p->nodeRuns, lag, sizeof(BlockNode));
    s.lag = nullptr;
  }
  BlockNode* after = n;
  if (n == s.made) {
    after = s.madeAfter;
    s.lag = n;
    s.made = nullptr;
  }
  if (s.block != nullptr && s.at == s.block->count) {
    s.block = s.block->next;
    s.at = 0;
  }
  if (s.block == nullptr || s.block->records[s.at].after != after) return n->next;
  auto* node = static_cast<BlockNode*>(NewRunRecord(p->nodeRuns, sizeof(BlockNode)));
  ExprOperand* item = NewItem(p);
  MakeSettled(s, s.block->records[s.at++], node, item);
  node->prev = n;
  node->next = n->next;
  if (n->next != nullptr) n->next->prev = node;
  n->next = node;
  s.made = node;
  s.madeAfter = after;
  return node;
}

void FreeSettledDecls(TPardex* p) {
  SettledDecls& s = p->settled;
  for (SettledDeclBlock* b = s.first; b != nullptr;) {
    SettledDeclBlock* next = b->next;
    FreeBlock(b);
    b = next;
  }
  FreeBlock(s.shape);
  s.shape = nullptr;
  s.first = s.last = s.block = nullptr;
  s.count = s.at = 0;
  s.made = s.madeAfter = s.lag = nullptr;
}

}  // namespace zav

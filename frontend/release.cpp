// The release of a parser: everything the front end built for the script,
// then the scanner record, then the object.
//
// The walks over chains are loops and recurse only into nested lists, so a
// long statement list or a deep block tree costs no stack.
#include "frontend/folding/fold_operators.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav {

namespace {


// How far ahead in their runs a drop asks for the items it is about to
// free (the nodes, fewer and read while their items are, gain nothing).
// Only a drop asks: it walks long chains parsed long before, while the
// items freed for reuse are those of a statement just compiled, still at
// hand.
constexpr uint64_t kItemsAhead = 6;

void FreeHeapName(char** name) {
  if (*name != nullptr) FreeBlock(*name);
  *name = nullptr;
}

void FreeChunkText(uint64_t* variable) {
  if (*variable != 0) FreeCh(variable);
  *variable = 0;
}

// True when a node of the tree holds exactly this item list; the tree then
// frees it with the node.
bool TreeHoldsItems(BlockNode* first, ExprOperand* items) {
  for (BlockNode* n = first; n != nullptr; n = n->next) {
    if (n->items == items) return true;
    if (n->firstChild != nullptr && TreeHoldsItems(n->firstChild, items)) return true;
  }
  return false;
}

// A working text that is the parsed text is released once; the member
// chain of a named operand goes with its item. Dropped items (drop) are
// never reused: their runs go back once they hold no other, and with a
// span their pages as the span gives them back.
// The member chain, the evaluation buffer and the subscript lists of an
// item (nothing reads its words again). Out of line: most items have none.
[[gnu::noinline]] void FreeItemBlocks(ExprOperand* item) {
  for (MemberLink* link = item->memberChain; link != nullptr;) {
    MemberLink* nextLink = link->next;
    FreeBlock(link);
    link = nextLink;
  }
  if (item->evalBuffer != nullptr) FreeBlock(item->evalBuffer);
  if (item->Idx != nullptr) FreeBlock(item->Idx);
  if (item->MmbrIdx != nullptr) FreeBlock(item->MmbrIdx);
}

void ReleaseItems(TPardex* parser, ExprOperand* first, bool drop, DroppedSpan* span = nullptr) {
  for (ExprOperand* item = first; item != nullptr;) {
    if (drop) PrefetchRunAhead(item, kItemsAhead);
    ExprOperand* next = item->listNext;
    const bool shared = item->valueWords[0] == item->origWords[0];
    if (item->operandKind == TypeCode::String && item->origWords[0] != 0) FreeCh(&item->origWords[0]);
    if (item->valueKind == TypeCode::String && item->valueWords[0] != 0 && !shared) {
      FreeCh(&item->valueWords[0]);
    }
    if ((reinterpret_cast<uintptr_t>(item->memberChain) | reinterpret_cast<uintptr_t>(item->evalBuffer) |
         reinterpret_cast<uintptr_t>(item->Idx) | reinterpret_cast<uintptr_t>(item->MmbrIdx)) != 0) {
      FreeItemBlocks(item);
    }
    // A native pointer cast owns its target record.
    if (item->base.parsedKind == ItemOperator && item->operandKind == OperandKind::PointerCast &&
        item->origWords[0] > kRecordFloor) {
      FreeBlock(reinterpret_cast<void*>(item->origWords[0]));
    }
    if (drop && span != nullptr) {
      DropRunRecordInSpan(parser->itemRuns, *span, item, sizeof(ExprOperand));
    } else if (drop) {
      DropRunRecord(parser->itemRuns, item, sizeof(ExprOperand));
    } else {
      FreeItem(parser, item);
    }
    item = next;
  }
}

// The statements of asm blocks are S-heap blocks with what they own.
void ReleaseOwnBlockNode(BlockNode* n) {
  if (n->kind == BlockKind::Asm) {
    auto* a = reinterpret_cast<AsmStatementNode*>(n);
    FreeS(a->dataBytes);
    FreeS(a->branchTarget);
  } else if (n->kind == BlockKind::AsmCompanion) {
    FreeS(reinterpret_cast<AsmGetNode*>(n)->name);
  }
  FreeS(n);
}

// Each node's children are spliced into the chain in front of its next
// node, so the tree is freed in one loop.
void ReleaseBlockTree(TPardex* parser, BlockNode* first, bool drop) {
  for (BlockNode* n = first; n != nullptr;) {
    if (n->firstChild != nullptr) {
      BlockNode* child = n->firstChild;
      n->firstChild = nullptr;
      BlockNode* end = child;
      while (end->next != nullptr) end = end->next;
      end->next = n->next;
      n->next = child;
    }
    BlockNode* next = n->next;
    // Items made for the compilation go back for the next body's.
    ReleaseItems(parser, n->items, drop && !ItemsWereUnpacked(n));
    // So do the nodes made for it; the compiler's own nodes are S-heap
    // blocks.
    if (n->pad0[kOwnBlockMarkAt] == kOwnBlockMark) {
      ReleaseOwnBlockNode(n);
    } else if (drop && !NodeWasMade(n)) {
      DropRunRecord(parser->nodeRuns, n, sizeof(BlockNode));
    } else {
      FreeRunRecord(parser->nodeRuns, n, sizeof(BlockNode));
    }
    n = next;
  }
}

}  // namespace

void FreeItemList(TPardex* parser, ExprOperand* first) { ReleaseItems(parser, first, false); }
void FreeBlockTree(TPardex* parser, BlockNode* first) { ReleaseBlockTree(parser, first, false); }

// The file's statements lie side by side in the runs, as the parse made
// them, their items likewise: the pages they fill go back as they are
// dropped. A node with levels, or one the compiler or an unpacking made,
// goes as in a body's tree.
void DropStatementChain(TPardex* parser, BlockNode* first) {
  DroppedSpan items{};
  DroppedSpan nodes{};
  PgFreeBatchBegin();
  for (BlockNode* n = first; n != nullptr;) {
    BlockNode* next = n->next;
    if (n->firstChild != nullptr || n->pad0[kOwnBlockMarkAt] == kOwnBlockMark || ItemsWereUnpacked(n) ||
        NodeWasMade(n)) {
      n->next = nullptr;
      ReleaseBlockTree(parser, n, true);
    } else {
      ReleaseItems(parser, n->items, true, &items);
      DropRunRecordInSpan(parser->nodeRuns, nodes, n, sizeof(BlockNode));
    }
    n = next;
  }
  EndDroppedSpan(parser->itemRuns, items);
  EndDroppedSpan(parser->nodeRuns, nodes);
  PgFreeBatchEnd();
}

// The body's first node stays without items or levels (a later look at
// the record still finds a body, and the file it began in). A node of the
// runs stays where it is: a copy would take a place of the runs while the
// first node's own place is dropped, a node's worth more for every body
// compiled. A first node of the S heap (the compiler's own) leaves a copy
// of the runs, made before the tree goes.
void DropFunctionBody(TPardex* parser, FuncRecord* record) {
  CloseBodyReader(parser, record);
  BlockNode* first = record->bodyFirst;
  if (first == nullptr) return;
  const bool own = first->pad0[kOwnBlockMarkAt] == kOwnBlockMark;
  BlockNode* kept = first;
  if (own) {
    kept = static_cast<BlockNode*>(NewRunRecord(parser->nodeRuns, sizeof(BlockNode)));
    *kept = *first;
  }
  PgFreeBatchBegin();
  if (own) {
    ReleaseBlockTree(parser, first, true);
  } else {
    ReleaseItems(parser, first->items, !ItemsWereUnpacked(first));
    if (first->firstChild != nullptr) ReleaseBlockTree(parser, first->firstChild, true);
    if (first->next != nullptr) ReleaseBlockTree(parser, first->next, true);
  }
  kept->items = kept->itemsLast = nullptr;
  kept->firstChild = kept->lastChild = nullptr;
  kept->prev = kept->next = nullptr;
  kept->pad0[0] = kept->pad0[1] = kept->pad0[4] = 0;  // the marks of the packed form and its read back
  kept->pad0[kOwnBlockMarkAt] = 0;    // the node is one of the runs
  record->bodyFirst = record->bodyLast = kept;
  PgFreeBatchEnd();
}

namespace {

// A variable record's block: a record of the runs of locals (a local's,
// or one made as a local's that went to another list) is dropped there,
// and its run goes back once none of its records is left; any other goes
// to the S heap.
void FreeVarRecordBlock(TPardex* parser, VarRecord* v) { DropRunRecord(parser->localRuns, v, sizeof(VarRecord)); }

}  // namespace

// A variable record owns its own variable list and its own function list
// (object and namespace variables); both go with it, nested or not.
// A record that lies in a built-in block stays there: the block goes back
// whole with the parser's context; what it owns of the S heap goes as any
// record's.
void FreeDeclList(TPardex* parser, VarRecord* first, int64_t) {
  for (VarRecord* r = first; r != nullptr;) {
    VarRecord* next = r->next;
    FreeDeclList(parser, r->ownVariables, 0);
    FreeFuncList(parser, r->ownFunctions);
    FreeHeapName(&r->name);
    FreeHeapName(&r->pendingClassName);
    if (r->dimList != nullptr) FreeBlock(r->dimList);
    if (!InBuiltinBlock(parser, r)) FreeVarRecordBlock(parser, r);
    r = next;
  }
}

// The records of a function's locals come from the parser's runs of
// locals (NewLocalRecord).
void ReleaseFunctionLocals(TPardex* parser, FuncRecord* record) {
  ForgetListIndex(parser, &record->locals);
  VarRecord* kept = nullptr;  // the last record that stays
  for (VarRecord* v = record->locals; v != nullptr;) {
    VarRecord* next = v->next;
    // An object or namespace variable's own functions may be named by the
    // call records that are completed after every body: it stays.
    if (v->ownVariables != nullptr || v->ownFunctions != nullptr) {
      v->prev = kept;
      if (kept != nullptr) {
        kept->next = v;
      } else {
        record->locals = v;
      }
      kept = v;
      v = next;
      continue;
    }
    // What FreeDeclList frees of a record that owns no list.
    FreeHeapName(&v->name);
    FreeHeapName(&v->pendingClassName);
    if (v->dimList != nullptr) FreeBlock(v->dimList);
    if (!InBuiltinBlock(parser, v)) FreeVarRecordBlock(parser, v);
    v = next;
  }
  if (kept != nullptr) {
    kept->next = nullptr;
  } else {
    record->locals = nullptr;
  }
}

namespace {

// A parameter of a built-in block that holds nothing of its own.
bool BareBlockParam(const TPardex* parser, const VarRecord* v) {
  return v->ownVariables == nullptr && v->ownFunctions == nullptr && v->name == nullptr &&
         v->pendingClassName == nullptr && v->dimList == nullptr && InBuiltinBlock(parser, v);
}

// A record of a built-in block without locals or a body, whose parameters
// are bare ones of the block: all of it goes with the block.
bool BareBlockFunction(const TPardex* parser, const FuncRecord* record) {
  if (record->locals != nullptr || record->bodyFirst != nullptr || parser->bodyReader.function == record ||
      !InBuiltinBlock(parser, record)) {
    return false;
  }
  for (const VarRecord* v = record->params; v != nullptr; v = v->next) {
    if (!BareBlockParam(parser, v)) return false;
  }
  return true;
}

}  // namespace

// The body's tree hangs from the record alone: the body level was made
// apart from the enclosing level and handed to the record at its "}".
void FreeFuncRecord(TPardex* parser, FuncRecord* record) {
  ForgetListIndex(parser, &record->locals);  // a record made later in this block starts afresh
  if (BareBlockFunction(parser, record)) {
    if (InBuiltinBlock(parser, record->name)) {
      record->name = nullptr;
    } else {
      FreeChunkText(reinterpret_cast<uint64_t*>(&record->name));
    }
    return;
  }
  if (InBuiltinBlock(parser, record->name)) {
    record->name = nullptr;
  } else {
    FreeChunkText(reinterpret_cast<uint64_t*>(&record->name));
  }
  FreeDeclList(parser, record->params, 0);
  FreeDeclList(parser, record->locals, 0);
  (void)UnpackFunctionBody(parser, record);  // what the items own goes with them
  FreeBlockTree(parser, record->bodyFirst);
  if (!InBuiltinBlock(parser, record)) FreeBlock(record);
}

void FreeFuncList(TPardex* parser, FuncRecord* first) {
  for (FuncRecord* f = first; f != nullptr;) {
    FuncRecord* next = f->next;
    FreeFuncRecord(parser, f);
    f = next;
  }
}

// A class owns its nested classes, members, methods and base entries; a
// class declared from a registration table borrows its name.
void FreeClassList(TPardex* parser, ClassRecord* first) {
  for (ClassRecord* c = first; c != nullptr;) {
    ClassRecord* next = c->nextClass;
    FreeClassList(parser, c->nested);
    ForgetListIndex(parser, &c->membersFirst);
    FreeDeclList(parser, c->membersFirst, 1);
    FreeFuncList(parser, c->methods);
    for (BaseEntry* b = c->basesFirst; b != nullptr;) {
      BaseEntry* nextBase = b->next;
      FreeHeapName(&b->name);
      FreeBlock(b);
      b = nextBase;
    }
    if (c->kind != 2) FreeHeapName(&c->name);
    if (!InBuiltinBlock(parser, c)) FreeBlock(c);
    c = next;
  }
}

// Besides the lists of the declarations and the tree, the release takes the
// class list, the function bodies, and what a parse that stopped early
// leaves behind: the items of an unfinished statement, the records of the
// last walk and the pending library name.
void ReleaseParser(TPardex* p) {
  // Every page the parse took goes back in one batch, so neighbouring pages
  // lose their access together.
  PgFreeBatchBegin();
  FreeChunkText(&p->shaderName);
  FreeChunkText(&p->lastWord);
  FreeChunkText(&p->pendingLibName);
  // Attributes, whichever records (or copies of records) point at them.
  for (AttributeBlock* b = p->attributeBlocks; b != nullptr;) {
    AttributeBlock* next = b->allNext;
    FreeHeapName(&b->node.name);
    FreeHeapName(&b->node.value);
    FreeBlock(b);
    b = next;
  }
  p->attributeBlocks = nullptr;
  p->pendingAttribs = nullptr;
  for (KeptText* k = p->keptTexts; k != nullptr;) {
    KeptText* next = k->next;
    FreeBlock(k);
    k = next;
  }
  p->keptTexts = nullptr;

  while (p->parentFirst != nullptr) CloseBlockLevel(p);

  for (ConstFileEntry* e = p->constList; e != nullptr;) {
    ConstFileEntry* next = e->next;
    FreeHeapName(&e->name);
    FreeBlock(e);
    e = next;
  }
  p->constList = nullptr;

  FreeDeclList(p, p->globalVars, 0);
  FreeDeclList(p, p->externVars, 0);
  p->globalVars = p->externVars = nullptr;

  FreeFuncList(p, p->funcList);
  p->funcList = nullptr;
  // A header that was never finished, and definitions whose bodies were
  // read but not kept, belong to no list.
  if (p->declFunction != nullptr) {
    FreeFuncRecord(p, p->declFunction);
    p->declFunction = nullptr;
  }
  FreeFuncList(p, p->droppedBodies);
  p->droppedBodies = nullptr;
  // The DLL blocks hold their functions' records without owning them.
  for (DllImportRecord* r = p->dllRecords; r != nullptr;) {
    DllImportRecord* next = r->next;
    FreeChunkText(&r->libraryName);
    FreeBlock(r);
    r = next;
  }
  p->dllRecords = nullptr;

  for (LateCallRecord* r = p->lateCalls; r != nullptr;) {
    LateCallRecord* next = r->next;
    FreeHeapName(&r->name);
    FreeBlock(r);
    r = next;
  }
  p->lateCalls = nullptr;

  FreeClassList(p, p->classList);
  p->classList = nullptr;

  for (QualifiedRef* r = p->qualifiedRefs; r != nullptr;) {
    QualifiedRef* next = r->next;
    FreeHeapName(&r->name);
    FreeBlock(r);
    r = next;
  }
  p->qualifiedRefs = nullptr;
  for (ImportedClassNode* n = p->importedClasses; n != nullptr;) {
    ImportedClassNode* next = n->next;  // the class itself is in the class list
    FreeHeapName(&n->name);
    FreeBlock(n);
    n = next;
  }
  p->importedClasses = nullptr;
  for (InclusionNameNode* n = p->inclusionNames; n != nullptr;) {
    InclusionNameNode* next = n->next;
    FreeHeapName(&n->name);
    FreeHeapName(&n->value);
    FreeBlock(n);
    n = next;
  }
  p->inclusionNames = nullptr;
  FreeHeapName(&p->importName);
  // The defines of the compilation; the process-wide ones it ends in stay.
  ReleaseDefineNames(p);
  for (SymbolRecord* r = SymbolList(p); r != nullptr && IsGlobalSymbol(r) == 0;) {
    SymbolRecord* next = r->next;
    FreeSymbolRecord(r);
    r = next;
  }
  SymbolList(p) = nullptr;
  // A library node's path lies in the source text.
  for (HeaderLibraryNode* n = p->headerLibraries; n != nullptr;) {
    HeaderLibraryNode* next = n->next;
    FreeBlock(n);
    n = next;
  }
  p->headerLibraries = nullptr;

  // The host variables of a query whose end the parse did not reach.
  FreeBlockTree(p, p->queryParams);
  p->queryParams = nullptr;

  ExprOperand* pending = p->ItemFirst();
  if (pending != nullptr && !TreeHoldsItems(p->levelFirst, pending)) FreeItemList(p, pending);
  p->firstNode = p->lastNode = nullptr;

  FreeBlockTree(p, p->levelFirst);
  p->levelFirst = p->levelLast = nullptr;

  while (p->compilerList != nullptr) {
    CompilerListRecord* next = p->compilerList->next;
    FreeBlock(p->compilerList);
    p->compilerList = next;
  }

  // The records of the last walk (ResetExprItems frees them before a walk)
  // and the value cells of the interpreter's runs.
  ReleaseValueCells(p);
  for (EvalTempRecord* t = p->evalTemps; t != nullptr;) {
    EvalTempRecord* next = t->link;
    FreeBlock(t);
    t = next;
  }
  p->evalTemps = nullptr;
  for (uint64_t* block = p->memberCopies; block != nullptr;) {
    auto* next = reinterpret_cast<uint64_t*>(block[0]);
    FreeBlock(block);
    block = next;
  }
  p->memberCopies = nullptr;

  // The texts read for the parse, last: everything above may point into them.
  ReleaseInclusion(p);

  DestroySyntax(p->scanner);
  p->scanner = nullptr;
  ReleaseNameIndexes(p);  // last: the releases above may still look names up
  ReleasePackScratch(p);
  FreeSettledDecls(p);
  // Every item and node is freed now, or lost with a parse that stopped
  // early: their runs go back whole.
  ReleaseRecordRuns(p->itemRuns);
  ReleaseRecordRuns(p->nodeRuns);
  ReleaseRecordRuns(p->localRuns);
  FrontEndContext* const context = p->frontContext;
  FreeBlock(p);

  // The records of the parse, the native block tables among them, which
  // name records of this compilation, end with it.
  ReleaseFrontEndContext(context);
  PgFreeBatchEnd();
}

}  // namespace zav

// Expression items, the operator check and the close of a statement header:
// the slots the base operator intake calls while a statement is read.
#include <cstring>

#include "frontend/frontend.h"
#include "memory/memory.h"

namespace zav {

namespace {

// An item's block in the S heap's layout: the header, the record, the
// parser's word (where a class block has its filler) and the guard.
constexpr uint64_t kItemBlockBytes = (sizeof(ExprOperand) + 17 + 7) & ~uint64_t{7};
constexpr uint64_t kItemOwnerAt = 8 + sizeof(ExprOperand);
constexpr uint64_t kItemGuardAt = kItemBlockBytes - 8;
static_assert(kItemOwnerAt + 8 <= kItemGuardAt);
// A run's first words: the link to the older run and its pages.
constexpr uint64_t kRunHeadBytes = 64;
constexpr uint64_t kFirstRunPages = 1;
constexpr uint64_t kMostRunPages = 64;
constexpr uint64_t kRunPageBytes = 16384;  // the page allocator's unit

inline uint32_t& MagicOf(uint64_t h) { return *reinterpret_cast<uint32_t*>(h); }
inline uint64_t& WordAt(uint64_t h, uint64_t at) { return *reinterpret_cast<uint64_t*>(h + at); }

void NewRun(ItemArena& a) {
  const uint64_t pages = a.nextPages == 0 ? kFirstRunPages : a.nextPages;
  const auto run = reinterpret_cast<uint64_t>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  WordAt(run, 0) = a.runs;
  WordAt(run, 8) = pages;
  a.runs = run;
  a.cursor = run + kRunHeadBytes;
  a.limit = run + pages * kRunPageBytes;
  a.nextPages = pages * 2 > kMostRunPages ? kMostRunPages : pages * 2;
}

}  // namespace

// A freed item is taken while its link is sound; a damaged list is
// dropped (its blocks stay in their runs until the release).
ExprOperand* NewItem(TPardex* parser) {
  ItemArena& a = parser->itemArena;
  uint64_t h = a.freeList;
  if (h != 0) {
    const uint64_t next = WordAt(h, 8);
    if (MagicOf(h) == kSMagicParked && (next == 0 || next >= 4096)) {
      a.freeList = next;
      std::memset(reinterpret_cast<void*>(h + 8), 0, sizeof(ExprOperand));
      MagicOf(h) = kSMagicKept;
      return reinterpret_cast<ExprOperand*>(h + 8);
    }
    a.freeList = 0;
  }
  if (a.cursor == 0 || a.cursor + kItemBlockBytes > a.limit) NewRun(a);
  h = a.cursor;
  a.cursor += kItemBlockBytes;
  // Fresh run pages read zero: the record needs no clear.
  WordAt(h, 0) = kSMagicKept | kItemBlockBytes << 32;
  WordAt(h, kItemOwnerAt) = reinterpret_cast<uint64_t>(&a);
  WordAt(h, kItemGuardAt) = kGuardWord;
  return reinterpret_cast<ExprOperand*>(h + 8);
}

// An item of another parser's runs is left to them; an item freed twice
// carries the parked magic, which the S heap reports as a double free.
void FreeItem(TPardex* parser, ExprOperand* item) {
  const uint64_t h = reinterpret_cast<uint64_t>(item) - 8;
  if (MagicOf(h) != kSMagicKept) {
    FreeBlock(item);
    return;
  }
  ItemArena& a = parser->itemArena;
  if (WordAt(h, kItemOwnerAt) != reinterpret_cast<uint64_t>(&a)) return;
  (void)SBlockGuardIntact(item);  // an overwrite is reported; the block is reused all the same
  MagicOf(h) = kSMagicParked;
  WordAt(h, 8) = a.freeList;
  a.freeList = h;
}

void ReleaseItemRuns(TPardex* parser) {
  ItemArena& a = parser->itemArena;
  for (uint64_t run = a.runs; run != 0;) {
    const uint64_t older = WordAt(run, 0);
    (void)PgMemoryFree(reinterpret_cast<void*>(run));  // our own run: a refusal is reported there
    run = older;
  }
  a = ItemArena{};
}

// The first item of a statement records where the statement starts: its
// line always, its text unless a calling-convention word is pending (the
// statement then started at that word).
ExprNode* TPardex::NewNode() {
  ExprOperand* item = NewItem(this);
  ExprOperand* last = ItemLast();
  if (firstNode == nullptr || last == nullptr) {
    firstNode = &item->base;
    lastNode = &item->base;
    if ((callConv & 0xFF) == 0) stmtTextStart = GetWordPtr(scanner);
    stmtLine = GetScanLine(scanner);
  } else {
    last->listNext = item;
    item->listPrev = last;
    last->base.next = &item->base;
    item->base.prev = &last->base;
    lastNode = &item->base;
  }
  return &item->base;
}

bool AddOperandSubscript(ExprOperand* op, const ExprOperand* subscript) {
  const bool member = op->MmbrVar != 0;
  uint64_t& count = member ? op->MmbrIdxCnt : op->IdxCnt;
  ExprOperand*& list = member ? op->MmbrIdx : op->Idx;
  auto* grown = static_cast<ExprOperand*>(AllocSFill((count + 1) * sizeof(ExprOperand), 0));
  if (grown == nullptr) return false;
  if (list != nullptr) {
    PrsCopyBytes(grown, list, count * sizeof(ExprOperand));
    FreeBlock(list);
  }
  PrsCopyBytes(grown + count, subscript, sizeof(ExprOperand));
  list = grown;
  ++count;
  return true;
}

void ReleaseOperandSubscripts(ExprOperand* op) {
  if (op->Idx != nullptr) FreeBlock(op->Idx);
  if (op->MmbrIdx != nullptr) FreeBlock(op->MmbrIdx);
  op->Idx = op->MmbrIdx = nullptr;
  op->IdxCnt = op->MmbrIdxCnt = 0;
  op->MmbrVar = 0;
}

// else, case, do, try and catch have no bracketed header: their first
// operand ends the header context.
int64_t TPardex::OnValue(ExprNode** place) {
  TSyntax* s = scanner;
  if (s->context == nativeStartContext &&
      (conditionFlag == BlockKind::Else || conditionFlag == BlockKind::Case ||
       conditionFlag == BlockKind::Do || conditionFlag == BlockKind::Try ||
       conditionFlag == BlockKind::Catch)) {
    PopContext(s, 1);
  }
  return TExprParser::OnValue(place);
}

int64_t TPardex::OnFuncEnd() {
  callSeen = 0;
  builtinCall = nullptr;
  return ScanDone;
}

// The ")" that brings the depth back to 0 while a statement is pending.
int64_t TPardex::OnCondExpr() {
  TSyntax* s = scanner;
  switch (conditionFlag) {
    case 6:
    case 2:
      return ScanDone;
    case 9:
      ClearContexts(s);
      PushContext(s, ctxSwitchBody, 0);
      conditionFlag = 0;
      switchBody = 1;
      return ScanDone;
    case 15:
      NewBlockNode(this, 0);
      return ScanError;
    case 4:
      return ScanPass;
    default: {
      headerState = static_cast<int64_t>(conditionFlag);
      const uint64_t outerBody = implicitBody;
      NewBlockNode(this, 1);
      parentNode->kind = headerState;
      parentNode->bodyFlag = static_cast<uint8_t>(outerBody);
      implicitBody = 1;
      conditionFlag = 0;
      return ScanDone;
    }
  }
}

int64_t TPardex::OnCheckPrevOpr(int64_t code) {
  TSyntax* s = scanner;
  if (nativeMode == kNativeForm && s->context == nativeStartContext && conditionFlag == BlockKind::Else) {
    PopContext(s, 1);
  }
  ExprOperand* last = ItemLast();
  if (s->context == operandContext && last != nullptr && last->operandKind == 13) {
    auto* var = reinterpret_cast<VarRecord*>(ItemRecord(last));
    const bool noRecord = ItemRecord(last) <= kRecordFloor;
    if (noRecord || (var->dims != 0 && pendingType != 0 && code != ExprOp::Eq)) {
      return ReportUnexpected(s, "Incorrect array operation");
    }
  }
  if (s->context == ctxUnresolvedMember) {
    ReportUnexpected(s, "Uknown identifier");
    PopContext(s, 1);
    --depth;
    return ScanError;
  }
  if (!(nativeMode == kNativeForm && pendingType == 0)) savedType = pendingType;
  if (code != ExprOp::Comma) {
    pendingType = 0;
    if (nativeMode == kNativeForm) pointerPrefixCount = 0;
  }
  if ((s->context == bracketContext || s->context == argContext) && callSeen == 1) return 9;
  return ScanDone;
}

}  // namespace zav

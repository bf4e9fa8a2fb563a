// Expression items, the operator check and the close of a statement header:
// the slots the base operator intake calls while a statement is read.
#include "frontend/pardex.h"
#include "memory/memory.h"

namespace zav {

// The first item of a statement records where the statement starts: its
// line always (and the line that uses the define it came from, when it
// came from one), its text unless a calling-convention word is pending
// (the statement then started at that word).
ExprNode* TPardex::NewNode() {
  ExprOperand* item = NewItem(this);
  ExprOperand* last = ItemLast();
  if (firstNode == nullptr || last == nullptr) {
    firstNode = &item->base;
    lastNode = &item->base;
    if ((callConv & 0xFF) == 0) stmtTextStart = GetWordPtr(scanner);
    stmtLine = GetScanLine(scanner);
    stmtUseLine = relabelledScans > 0 ? defineUseLine : 0;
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

namespace {

// The header context of else, case, do, try and catch goes with their first
// operand. Out of line: nearly every operand stands in another context and
// then goes to the base's intake without a frame.
[[gnu::noinline]] void EndHeaderlessContext(TPardex* p) {
  if (p->conditionFlag == BlockKind::Else || p->conditionFlag == BlockKind::Case ||
      p->conditionFlag == BlockKind::Do || p->conditionFlag == BlockKind::Try ||
      p->conditionFlag == BlockKind::Catch) {
    PopContext(p->scanner, 1);
  }
}

}  // namespace

// else, case, do, try and catch have no bracketed header: their first
// operand ends the header context.
int64_t TPardex::NewOperandItem(ExprNode** place) {
  if (scanner->context == nativeStartContext) EndHeaderlessContext(this);
  // The bound of a declared array is read as a number; a name or any other
  // operand there (int a[n]) is refused for what it is. The variable keeps
  // a one-cell dimension in its place: its later uses report nothing more.
  if (scanner->context == ctxSubscript && pendingType != 0) {
    *place = nullptr;
    TakeRefusedBound(this);
    return ReportUnexpected(scanner, nativeMode == kNativeForm
                                         ? "Incorrect array dimension (a declared array's bound is a constant: "
                                           "a number, a #define name or an expression of them)"
                                         : "Incorrect array dimension (a declared array's bound is a number or a "
                                           "#define name; an array sized while the script runs is a variant: "
                                           "variant a; a[n - 1] = 0;)");
  }
  return TExprParser::NewOperandItem(place);
}

int64_t TPardex::OnBracketClosed() {
  callSeen = 0;
  builtinCall = nullptr;
  return ScanDone;
}

// The ")" that brings the depth back to 0 while a statement is pending. A
// case has no bracketed header: its ")" closes a bracket of the value
// ("case (1):"), and the ":" opens the section. Nor have do, try and
// catch: a ")" in their brace-less body (do x = (x + 1); while ...,
// try f(x); catch ...) closes a bracket of that statement, which the ";"
// ends.
int64_t TPardex::OnHeaderClosed() {
  TSyntax* s = scanner;
  switch (conditionFlag) {
    case BlockKind::LoopBody:
    case BlockKind::Else:
    case BlockKind::Case:
    case BlockKind::Do:
    case BlockKind::Try:
    case BlockKind::Catch:
      return ScanDone;
    case BlockKind::Switch:
      ClearContexts(s);
      PushContext(s, ctxSwitchBody, 0);
      conditionFlag = 0;
      switchBody = 1;
      return ScanDone;
    case BlockKind::Shader:
      NewBlockNode(this, 0);
      return ScanError;
    case BlockKind::For:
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

namespace {

// The last checks of every operator: 9 where it follows the bracket or comma
// of a call, else ScanDone. The list's type stays for its next declarator
// while an initializer's operators go by (int a = x + 1, b = 2;).
inline int64_t PassOperator(TPardex* p, uint64_t context, int64_t code) {
  if (p->pendingType != 0) p->savedType = p->pendingType;
  if (code != ExprOp::Comma) {
    p->pendingType = 0;
    if (p->nativeMode == kNativeForm) p->pointerPrefixCount = 0;
  }
  if ((context == p->bracketContext || context == p->argContext) && p->callSeen == 1) return 9;
  return ScanDone;
}

// Every check of an operator: the heads of else and case, after a global,
// after an unresolved name, then the last ones.
[[gnu::noinline]] int64_t CheckOperatorInFull(TPardex* p, int64_t code) {
  TSyntax* s = p->scanner;
  if (RefuseOperatorInBound(p) == 1) return ScanError;
  if (p->nativeMode == kNativeForm && s->context == p->nativeStartContext && p->conditionFlag == BlockKind::Else) {
    PopContext(s, 1);
  }
  // An operator first in a case value ("case -1:") begins the value: the
  // header context goes as it goes for a value, and the operator is unary.
  const bool caseValueStart = s->context == p->nativeStartContext && p->conditionFlag == BlockKind::Case;
  if (caseValueStart) PopContext(s, 1);
  ExprOperand* last = p->ItemLast();
  if (s->context == p->operandContext && last != nullptr && last->operandKind == OperandKind::Global) {
    auto* var = reinterpret_cast<VarRecord*>(ItemRecord(last));
    const bool noRecord = ItemRecord(last) <= kRecordFloor;
    if (noRecord || (var->dims != 0 && p->pendingType != 0 && code != ExprOp::Eq)) {
      return ReportUnexpected(s, "Incorrect array operation");
    }
  }
  if (s->context == p->ctxUnresolvedMember) {
    ReportUnexpected(s, "Uknown identifier");
    PopContext(s, 1);
    --p->depth;
    return ScanError;
  }
  const int64_t r = PassOperator(p, s->context, code);
  return caseValueStart ? 9 : r;
}

}  // namespace

namespace {

// An operator after the number that a declared array's bound begins with
// (int a[2 * 3], BYTE cells[W * H] with W and H defined): the default form
// reads a bound as one number, so the operator would be compiled against
// the whole array. A bound of a function header's parameter is passed over.
bool OperatorInDeclaredBound(TPardex* p) {
  TSyntax* s = p->scanner;
  if (p->nativeMode == kNativeForm || p->pendingType == 0 || s->context != p->operandContext ||
      p->conditionFlag == BlockKind::FuncDecl || p->macroExpansion != nullptr) {
    return false;
  }
  const uint64_t data = s->contextData;
  PopContext(s, 1);
  const bool bound = s->context == p->ctxSubscript;
  PushContext(s, p->operandContext, data);
  return bound;
}

}  // namespace

int64_t RefuseOperatorInBound(TPardex* p) {
  if (!OperatorInDeclaredBound(p)) return 0;
  TSyntax* s = p->scanner;
  ReportUnexpected(s, "Incorrect array dimension (a declared array's bound is one number or one #define name, "
                      "not an expression: write the number it makes, int a[12] or #define CELLS 12)");
  // The rest of the bracket is passed over: the "]" closes the bound that
  // was read, and the variable keeps it.
  uint64_t at = s->offset;
  while (at < s->bufferLength && s->buffer[at] != ']' && s->buffer[at] != ';' && s->buffer[at] != '{' &&
         s->buffer[at] != '}') {
    ++at;
  }
  if (at < s->bufferLength && s->buffer[at] == ']') {
    PopContext(s, 1);
    s->offset = at - 1;
  }
  return 1;
}

// Nearly every operator stands in none of the contexts the rare checks
// read: it passes the rest without a frame.
int64_t TPardex::CheckOperator(int64_t code) {
  const uint64_t c = scanner->context;
  const ExprOperand* last = ItemLast();
  if (c == nativeStartContext || c == ctxUnresolvedMember ||
      (c == operandContext && last != nullptr && last->operandKind == OperandKind::Global) ||
      (c == operandContext && pendingType != 0 && nativeMode != kNativeForm)) {
    return CheckOperatorInFull(this, code);
  }
  return PassOperator(this, c, code);
}

}  // namespace zav

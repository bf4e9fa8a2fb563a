// The jump statements return, break and continue, the breakpoint word BP,
// and the loop keywords for and foreach.
//
// return opens a level (kind 17) whose one child is the statement of its
// value; the ";" that ends that statement closes it again. break and
// continue only mark the statement (ctxBreak, ctxContinue) until its ";",
// which gives the node its kind 7 or 8; whether they stand in a loop is
// the statement compiler's question. for and foreach record the pending
// loop; the "(" of the header opens the loop node and its parts follow.
// A pending else whose body is one of these keywords gets its else node
// first (OpenPendingElseBody), since these statements do not end through
// the ordinary statement end that makes else bodies.
//
// A keyword that stands as the variable name after "$" in a literal is
// that name, not the keyword.
#include "frontend/detail/punctuation_internal.h"

namespace zav {

namespace {

using punct::NamesAVariable;

uint8_t OuterBody(const TPardex* p) { return static_cast<uint8_t>(p->implicitBody & 0xFF); }

bool ElsePending(TSyntax* s, TPardex* p) {
  return s->context == p->nativeStartContext && p->conditionFlag == BlockKind::Else;
}

// break and continue: the statement is marked until its ";".
int64_t MarkJump(TSyntax* s, uint64_t context, const char* message) {
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  OpenPendingElseBody(p);
  if (s->context != 1) return ReportUnexpected(s, message);
  PushContext(s, context, 0);
  return ScanDone;
}

}  // namespace

void OpenPendingElseBody(TPardex* parser) {
  TPardex* p = parser;
  if (!ElsePending(p->scanner, p)) return;
  OpenBraceLessBody(p, BlockKind::Else, OuterBody(p));
  p->conditionFlag = 0;
}

int64_t OnReturn(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  CheckStatementScope(s, "return");  // reported once at file scope; the keyword is still taken
  if (s->context == p->nativeStartContext) {
    if (p->conditionFlag != BlockKind::Else) return ReportUnexpected(s, "Unexpected 'return'");
    OpenBraceLessBody(p, BlockKind::Else, OuterBody(p));
  }
  if (s->context != 1 || p->lastNode != nullptr) {
    const int64_t r = ReportUnexpected(s, "Unexpected 'return'");
    if (!DropUnfinishedStatement(s, p)) return r;
  }
  OpenBraceLessBody(p, BlockKind::Return, OuterBody(p));
  p->conditionFlag = 0;
  return ScanDone;
}

int64_t OnBreak(TSyntax* record, IrpNode*) {
  return MarkJump(record, PardexOf(record)->ctxBreak, "Unexpected 'break'");
}

int64_t OnContinue(TSyntax* record, IrpNode*) {
  return MarkJump(record, PardexOf(record)->ctxContinue, "Unexpected 'continue'");
}

// No mode, position or context test: the items gathered so far go into
// the breakpoint's node.
int64_t OnBreakpoint(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (NamesAVariable(record, p)) return ScanPass;
  NewBlockNode(p, 0);
  p->levelLast->kind = BlockKind::Breakpoint;
  return ScanDone;
}

namespace {

// The loop pending, its header context pushed.
int64_t StartLoop(TSyntax* s, TPardex* p, int64_t kind) {
  p->conditionFlag = static_cast<uint64_t>(kind);
  p->forSeparators = 0;
  PushContext(s, p->nativeStartContext, static_cast<uint64_t>(kind));
  return ScanDone;
}

}  // namespace

int64_t OnFor(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  CheckStatementScope(s, "for");  // reported once at file scope; the keyword is still taken
  if (p->conditionFlag == BlockKind::LoopBody) OpenBraceLessBody(p, BlockKind::LoopBody, 1);
  OpenPendingElseBody(p);
  if (s->context != 1) {
    const int64_t r = ReportUnexpectedStatement(s, p, "Unexpected 'for'");
    if (!DropUnfinishedStatement(s, p)) return r;
  }
  if (CheckHeaderBracket(s, "for", "header", "for (i = 0; i < n; i++) { ... }") == 1) return ScanError;
  return StartLoop(s, p, BlockKind::For);
}

int64_t OnForeach(TSyntax* record, IrpNode*) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (NamesAVariable(s, p)) return ScanPass;
  if (p->nativeMode == kNativeForm) {
    return ReportUnexpected(s,
                            "'foreach' not allowed in native mode ?????? use a typed for(int "
                            "i=...; i<count; i++) loop");
  }
  OpenPendingElseBody(p);
  if (s->context != 1) return ReportUnexpectedStatement(s, p, "Unexpected 'foreach'");
  if (CheckHeaderBracket(s, "foreach", "header", "foreach (list; pos; v) { ... }") == 1) return ScanError;
  return StartLoop(s, p, BlockKind::Foreach);
}

}  // namespace zav

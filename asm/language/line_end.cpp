// Statement ends and comments: the line ends of both instruction sets close
// what the line left open and hand a complete instruction to the compiler;
// ";" and "//" close the statement before them and turn the rest of the
// line into comment text.
#include "asm/detail/lang.h"

namespace zav {
namespace {

constexpr uint8_t kSegmentPrefix[6] = {0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65};  // CS SS DS ES FS GS

// 1 when labelRef has a name item that stands in the parser's current list.
bool LabelRefInExpression(const TAsmBinZAV* a) {
  if (a->labelRef == nullptr) return false;
  for (const AsmNameRef* ref = a->labelRef->references; ref != nullptr; ref = ref->next) {
    if (ref->item == nullptr) continue;
    for (const AsmExprItem* item = AsAsmItem(a->parser->firstNode); item != nullptr; item = item->listNext) {
      if (item == ref->item) return true;
    }
  }
  return false;
}

// The compiler's binding context is popped; a line that failed before its
// end is dropped. true: the line end has nothing more to do.
bool LineTakenBefore(TAsmBinZAV* a, TSyntax* s) {
  if (a->inlineCtx != 0 && s->context == static_cast<uint64_t>(a->inlineCtx)) {
    Pop(s);
    return true;
  }
  if (a->lineFailed != 0) {
    AbandonLine(a, s);
    return true;
  }
  return false;
}

int64_t Finish(TAsmBinZAV* a, uint64_t forms) {
  return FinishAsmInstruction(a, reinterpret_cast<AsmMnemonic*>(forms));
}

// The steps of the x86 line end after the compiler's context and a line
// that failed before its end.
int64_t CloseLine(TAsmBinZAV* a, TSyntax* s) {
  if (In(s, a, AsmCtxLineName)) return Fail(s, "Unknown identifier");
  if (s->context == CtxStart) {
    a->listStart = GetScanOffset(s);
    return ScanDone;
  }
  if (In(s, a, AsmCtxDataItemEnd)) {
    Pop(s);
    if (In(s, a, AsmCtxDataDef)) {
      PopToStart(s);
      if (a->listFile != 0) (void)ListSourceText(a);
      a->labelRef = nullptr;
      return ScanDone;
    }
  }
  if (In(s, a, AsmCtxDotDirective)) {
    Pop(s);
    a->listStart = GetScanOffset(s);
    return ScanDone;
  }
  if (a->segOverride < 6 && a->instrBuf != nullptr) {
    a->instrBuf[0] = kSegmentPrefix[a->segOverride];
    (void)AddAsmStatementNode(a, a->instrBuf, 1);
  }
  if (In(s, a, AsmCtxOrgValue)) {
    a->valA = a->valB = 0;
    Pop(s);
    if (s->context == CtxStart) return ScanDone;
    return Fail(s, "Incorrect syntax");
  }
  if (In(s, a, AsmCtxSegReg)) {
    const int64_t code = SegRegHardwareCode(static_cast<int64_t>(s->contextData));
    if (a->numOper == 0) {
      a->regA = code;
      a->opA = KindSegReg;
      a->numOper = 1;
    } else {
      a->regB = code;
      a->opB = KindSegReg;
      a->numOper = 2;
    }
    Pop(s);
    if (In(s, a, AsmCtxNextOperand)) Pop(s);
    if (!In(s, a, AsmCtxOperands)) {
      PopToStart(s);
      return Fail(s, "End of line unexpected");
    }
    const uint64_t forms = s->contextData;
    Pop(s);
    return Finish(a, forms);
  }
  if (In(s, a, AsmCtxJumpTarget)) {
    Pop(s);
    if (s->context == CtxValue) {
      Pop(s);
      if (!In(s, a, AsmCtxOperands)) return Fail(s, "Syntax error");
    } else if (In(s, a, AsmCtxFpuST)) {
      Pop(s);
    } else {
      return Fail(s, "End of line unexpected");
    }
    const uint64_t forms = s->contextData;
    Pop(s);
    return Finish(a, forms);
  }
  if (a->exprLevel != 0) return Fail(s, "Missing ')'");
  // ST without an index stands as a complete operand too.
  if (!In(s, a, AsmCtxOperandEnd) && s->context != CtxValue && !In(s, a, AsmCtxOperands) &&
      !In(s, a, AsmCtxFpuST)) {
    PopToStart(s);
    return Fail(s, "End of line unexpected");
  }
  if (a->numOper == 1 && a->bValA == 1) {
    int64_t value = a->valA;
    const bool toLabelRef = a->valueRef == 2;
    const bool empty = a->parser->firstNode == nullptr;
    if (!CloseOperandValue(a, toLabelRef, &value)) return Fail(s, "Incorrect syntax");
    a->exprLevel = 0;
    if (!empty) a->valA = value;
    if (a->opA == KindImm && a->bWP == 1) a->curSize = a->PtrSz;
  } else if (a->numOper >= 2 && a->bImm == 1) {
    int64_t value = a->valB;
    const bool toLabelRef = a->valueRef == 2 && LabelRefInExpression(a);
    if (!CloseOperandValue(a, toLabelRef, &value)) return Fail(s, "Incorrect syntax");
    a->valB = value;
    a->exprLevel = 0;
  }
  if (!In(s, a, AsmCtxOperands)) Pop(s);
  if (In(s, a, AsmCtxDataDef)) {
    const int64_t size = DataElementSize(s->contextData);
    if (a->listFile != 0) (void)ListSourceText(a);
    a->valA = a->valB = 0;
    (void)AddAsmStatementNode(a, a->instrBuf, size);
    PopToStart(s);
    a->labelRef = nullptr;
    return ScanDone;
  }
  if (In(s, a, AsmCtxRegister)) {
    const int64_t number = static_cast<int64_t>(s->contextData);
    if (a->numOper == 1) {
      a->regA = number;
    } else {
      a->regB = number;
    }
    Pop(s);
  }
  if (In(s, a, AsmCtxFpuST)) Pop(s);
  if (In(s, a, AsmCtxMemory)) Pop(s);
  // Only the mnemonic's context carries a form list.
  if (!In(s, a, AsmCtxOperands)) {
    PopToStart(s);
    return Fail(s, "End of line unexpected");
  }
  const uint64_t forms = s->contextData;
  Pop(s);
  FreeExpression(a);
  return Finish(a, forms);
}

}  // namespace

// A line that failed, or that fails here, leaves nothing behind for the
// next one.
int64_t OnAsmLineEnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (LineTakenBefore(a, s)) return ScanDone;
  const int64_t r = CloseLine(a, s);
  if (r == ScanError) AbandonLine(a, s);
  return r;
}

int64_t OnArmLineEnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (LineTakenBefore(a, s)) return ScanDone;
  if (In(s, a, AsmCtxOperandEnd)) Pop(s);
  if (!In(s, a, AsmCtxOperands)) Pop(s);
  if (In(s, a, AsmCtxMemory)) Pop(s);
  const uint64_t forms = In(s, a, AsmCtxOperands) ? s->contextData : 0;
  PopToStart(s);
  FreeExpression(a);
  if (forms == 0) return ScanDone;
  return Finish(a, forms);
}

int64_t OnAsmSemicolon(TSyntax* s, IrpNode* node) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart) (void)(a->target == 0 ? OnAsmLineEnd(s, node) : OnArmLineEnd(s, node));
  if (a->instructionSeen == 0) {
    BeginMark(s);
    // While the assembler still reads the line, its comment-mode line end
    // ends this comment as it ends a "//" one.
    if (s->currentOwner == a->owner) Push(s, a, AsmCtxLineComment);
  }
  return ScanDone;
}

int64_t OnAsmLineComment(TSyntax* s, IrpNode* node) {
  TAsmBinZAV* a = AsmOf(s);
  (void)(a->target == 0 ? OnAsmLineEnd(s, node) : OnArmLineEnd(s, node));
  if (s->currentOwner == a->owner) Push(s, a, AsmCtxLineComment);
  BeginMark(s);
  return ScanDone;
}

int64_t OnAsmCommentLineEnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxLineComment)) {
    (void)EndMark(s, nullptr);
    PopToStart(s);
    a->listStart = GetScanOffset(s);
  }
  return ScanDone;
}

}  // namespace zav

// Instruction statements and their operand lists: the mnemonic with its
// prefix rules, "[" "]" around a memory operand and "," between operands;
// numbers, operators and parentheses in operands. Nothing is encoded here:
// values and operators become items of the parser's expression list, which
// is evaluated when the operand ends.
#include <strings.h>

#include <cstring>

#include "asm/detail/lang.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

// ---- Shared steps ----------------------------------------------------------

void PopToStart(TSyntax* s) {
  // Each pop takes one pair; an emptied stack restarts at the start context.
  for (int guard = 0; s->context != CtxStart && guard < 4096; ++guard) Pop(s);
}

uint64_t ContextBelow(TSyntax* s) {
  const uint64_t context = s->context, data = s->contextData;
  Pop(s);
  const uint64_t below = s->context;
  Push(s, context, data);
  return below;
}

namespace {

// A line that begins with a name nothing defines and goes on with operands
// is most often an instruction the tables lack (crc32 eax, ecx). The
// scanner's report names the line after the one it stands on, so its first
// failure is followed by a line with the word and its own line; the
// failures of the rest of that line follow from the first and are counted
// without a message. false: the message is to be printed as it is.
// A line whose first failure was noted so is marked kLineNameFailed: its
// later failures stay silent whatever context an operand opened since (the
// "]" of crc32 eax, [rbx+4]).
constexpr int64_t kLineNameFailed = 2;

bool LineNameFailure(TSyntax* s) {
  TAsmBinZAV* a = AsmOf(s);
  const bool lineName = In(s, a, AsmCtxLineName) && a->leadingWord != nullptr;
  if (a->lineFailed == kLineNameFailed || (lineName && a->lineFailed == 1)) {
    CountSyntaxError(s);
    return true;
  }
  return false;
}

// 1, or kLineNameFailed for a line that begins with a name nothing defines.
int64_t NoteLineName(TSyntax* s) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxLineName) || a->leadingWord == nullptr) return 1;
  if (s->printMessages != 1) return kLineNameFailed;
  const uint64_t line = s->offset > s->lineStart || s->line == 0 ? s->line : s->line - 1;
  char word[64];
  const int64_t n = a->leadingWordLength < 63 ? a->leadingWordLength : 63;
  std::memcpy(word, a->leadingWord, static_cast<size_t>(n));
  word[n] = 0;
  PrintfStdout("   %s is not an instruction the assembler knows, nor a label (a label takes ':'), at %s, string %lld\r\n",
               word, s->fileName != nullptr ? s->fileName : "", static_cast<long long>(line));
  return kLineNameFailed;
}

}  // namespace

int64_t Fail(TSyntax* s, const char* message) {
  if (LineNameFailure(s)) return ScanError;
  AsmSyntaxError(s, message);
  AsmOf(s)->lineFailed = NoteLineName(s);
  return ScanError;
}

void AbandonLine(TAsmBinZAV* a, TSyntax* s) {
  PopToStart(s);
  FreeExpression(a);
  a->exprLevel = 0;
  FreeAsmFixup(a->jumpTarget);
  a->jumpTarget = nullptr;
  (void)AsmResetOperands(a);
  a->labelRef = nullptr;
  a->lineFailed = 0;
  a->listStart = GetScanOffset(s);
}

int64_t FailName(TSyntax* s, const char* format, const char* name) {
  constexpr size_t kMessageBytes = 4000;
  char* text = static_cast<char*>(PgAllocSized(kMessageBytes));
  if (text == nullptr) return Fail(s, format);
  if (LineNameFailure(s)) {
    PgFreeSized(text);
    return ScanError;
  }
  platform_snprintf(text, kMessageBytes, format, name != nullptr ? name : "");
  AsmSyntaxError(s, text);
  AsmOf(s)->lineFailed = NoteLineName(s);
  PgFreeSized(text);
  return ScanError;
}

AsmExprItem* ValueItem(TAsmBinZAV* a, int64_t value) {
  AsmExprItem* item = a->parser->NewItem();
  if (item == nullptr) return nullptr;
  item->base.kind = item->base.parsedKind = KindValue;
  item->base.depth = static_cast<uint64_t>(a->exprLevel);
  item->value = static_cast<uint64_t>(value);
  return item;
}

AsmExprItem* OperatorItem(TAsmBinZAV* a, int64_t code, bool unary) {
  AsmExprItem* item = a->parser->NewItem();
  if (item == nullptr) return nullptr;
  item->base.kind = item->base.parsedKind = KindOperator;
  item->base.code = code;
  item->base.unary = unary ? 1 : 0;
  item->base.depth = static_cast<uint64_t>(a->exprLevel);
  return item;
}

void WaitingOperatorItem(TAsmBinZAV* a, TSyntax* s) {
  const int64_t code = static_cast<int64_t>(s->contextData);
  if (In(s, a, AsmCtxUnarySign)) {
    (void)OperatorItem(a, code == AsmOpAdd ? AsmOpPlus : code == AsmOpSub ? AsmOpNeg : code, true);
  } else if (code != 0) {
    (void)OperatorItem(a, code, code == AsmOpNot);
  }
}

int64_t FirstItemValue(const TAsmBinZAV* a) {
  const AsmExprItem* head = AsAsmItem(a->parser->firstNode);
  return head != nullptr ? head->workInt : 0;
}

void FreeExpression(TAsmBinZAV* a) { a->parser->FreeItems(); }

bool CloseOperandValue(TAsmBinZAV* a, bool toLabelRef, int64_t* out) {
  TAsmParser* p = a->parser;
  if (toLabelRef && a->labelRef != nullptr) {
    AsmFixup* f = a->labelRef;
    *out = FirstItemValue(a);
    // A later list replaces the one the fixup held.
    for (AsmExprItem* item = f->items; item != nullptr;) {
      AsmExprItem* next = item->listNext;
      FreeS(item);
      item = next;
    }
    f->items = AsAsmItem(p->firstNode);
    p->firstNode = p->lastNode = p->unaryNode = nullptr;
    p->unaryAux = 0;
    return true;
  }
  if (toLabelRef) {
    *out = FirstItemValue(a);
    FreeExpression(a);
    return true;
  }
  int64_t value = 0;
  const bool ok = EvalAsmExpression(p, &value) == 1;
  if (ok) *out = value;
  FreeExpression(a);
  return ok;
}

char* CopyName(const char* text, uint64_t length) {
  char* copy = static_cast<char*>(AllocS(length + 1));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

namespace {

bool SameLetters(const char* x, const char* y, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    char p = x[i], q = y[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (q >= 'A' && q <= 'Z') q = static_cast<char>(q - 'A' + 'a');
    if (p != q) return false;
  }
  return true;
}

// The mnemonic's text is longer than a stem of the list and begins with it.
bool TakesPrefix(const char* const* list, const char* text, uint64_t length) {
  for (; list[0][0] != 0; ++list) {
    const uint64_t n = std::strlen(list[0]);
    if (length > n && SameLetters(text, list[0], n)) return true;
  }
  return false;
}

bool IsLockRecord(const TAsmBinZAV* a, const AsmMnemonic* record) {
  if (a->target != 0 || record == nullptr || record->Name == nullptr) return false;
  return std::strlen(record->Name) == 4 && SameLetters(record->Name, "lock", 4);
}

// An operator that may stand only between two values (code), or the
// unary "~".
int64_t OperatorStep(TSyntax* s, int64_t code, bool unaryAllowed) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxExprOperator)) {
    if (!unaryAllowed) return Fail(s, "The operation is unexpected");
    const int64_t waiting = static_cast<int64_t>(s->contextData);
    if (waiting != 0) {
      const bool unary = waiting == AsmOpAdd || waiting == AsmOpSub || waiting == AsmOpNot;
      (void)OperatorItem(a, waiting == AsmOpAdd ? AsmOpPlus : waiting == AsmOpSub ? AsmOpNeg : waiting, unary);
    }
    Pop(s);
    Push(s, a, AsmCtxUnarySign, static_cast<uint64_t>(code));
    return ScanDone;
  }
  if (s->context == CtxValue) {
    Push(s, a, AsmCtxExprOperator, static_cast<uint64_t>(code));
    return ScanDone;
  }
  return Fail(s, "The operation is unexpected");
}

void PushValueUnlessThere(TSyntax* s, uint64_t data) {
  if (s->context != CtxValue) Push(s, CtxValue, data);
}

// A value after a comma or the offset of a far pointer.
int64_t LaterOperandValue(TAsmBinZAV* a, TSyntax* s, int64_t value) {
  Pop(s);
  Push(s, CtxValue, static_cast<uint64_t>(value));
  (void)ValueItem(a, value);
  MarkValue(a);
  if (a->numOper == 2) a->opB = KindImm;
  return ScanDone;
}

// A value as the first operand.
int64_t FirstOperandValue(TAsmBinZAV* a, TSyntax* s, int64_t value) {
  (void)ValueItem(a, value);
  ++a->numOper;
  if (a->numOper == 1) {
    a->bValA = 1;
    a->valA = FirstItemValue(a);
  } else {
    a->bImm = 1;
    a->valB = FirstItemValue(a);
  }
  a->opA = KindImm;
  PushValueUnlessThere(s, 0);
  return ScanDone;
}

}  // namespace

// ---- Mnemonics and punctuation -------------------------------------------------

int64_t OnAsmCommand(TSyntax* s, IrpNode* node) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxMemory)) return ScanPass;
  // lsl is an ARM mnemonic and, among operands, the shift of one (movz x0,
  // #1, lsl #16): there the word is left to the shift's handler.
  if (a->target != 0 && (In(s, a, AsmCtxOperands) || In(s, a, AsmCtxNextOperand)) &&
      node->keywordLength == 3 && strncasecmp(node->keywordText, "lsl", 3) == 0) {
    return ScanPass;
  }
  (void)MarkAsmInstructionSeen(a, s, node);
  if (In(s, a, AsmCtxOperands)) {
    if (!IsLockRecord(a, reinterpret_cast<const AsmMnemonic*>(s->contextData)) || a->repLock != 0) {
      return Fail(s, "Command unexpected");
    }
    Pop(s);
    a->repLock = 4;
  } else if (In(s, a, AsmCtxRepPrefix)) {
    Pop(s);
    const char* const* list = a->repLock == 1   ? AsmRepPrefixNames
                              : a->repLock >= 2 ? AsmRepeRepnePrefixNames
                                                : nullptr;
    if (list == nullptr || !TakesPrefix(list, node->keywordText, static_cast<uint64_t>(node->keywordLength))) {
      return Fail(s, "Command isn't able to have REP/REPE/REPNE/REPNZ prefix");
    }
  }
  Push(s, a, AsmCtxOperands, node->payload);
  return ScanDone;
}

int64_t OnAsmLeftSBracket(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxOperands) && !In(s, a, AsmCtxNextOperand) && !In(s, a, AsmCtxPtr)) {
    return Fail(s, "Syntax error");
  }
  if (In(s, a, AsmCtxPtr)) Pop(s);
  if (a->memoryFlag == 1) return Fail(s, "Memory to memory?");
  if (In(s, a, AsmCtxOperands)) {
    ++a->numOper;
  } else if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
  }
  a->memoryFlag = a->bracketOpen = 1;
  if (a->numOper == 1) {
    a->opA = KindRegMem;
  } else if (a->numOper == 2) {
    a->opB = KindRegMem;
  }
  Push(s, a, AsmCtxMemory);
  return ScanDone;
}

int64_t OnAsmRightSBracket(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (a->memoryFlag == 0) return Fail(s, "Unexpected ']'");
  if (In(s, a, AsmCtxScale) || In(s, a, AsmCtxIndexReg)) Pop(s);
  if (!In(s, a, AsmCtxMemory) && s->context != CtxValue && !In(s, a, AsmCtxRegister)) {
    return Fail(s, "Unexpected ']'");
  }
  if (s->context == CtxValue) Pop(s);
  if (In(s, a, AsmCtxRegister)) Pop(s);
  if (a->numOper == 1) {
    a->opA = KindRegMem;
  } else {
    a->opB = KindRegMem;
  }
  if (a->curSize == 0) a->curSize = a->b32 == 1 ? 32 : 16;
  if (In(s, a, AsmCtxMemory)) Pop(s);
  a->bracketOpen = 0;
  Push(s, a, AsmCtxOperandEnd);
  return ScanDone;
}

int64_t OnAsmComma(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (a->target != 0 && a->memoryFlag == 1 && In(s, a, AsmCtxRegister)) {
    Push(s, a, AsmCtxNextOperand);
    return ScanDone;
  }
  if (a->exprLevel != 0) return Fail(s, "Missing ')'");
  if (In(s, a, AsmCtxSegReg)) {
    a->regA = SegRegHardwareCode(static_cast<int64_t>(s->contextData));
    a->opA = KindSegReg;
    a->numOper = 2;
    Pop(s);
    if (!In(s, a, AsmCtxOperands)) return Fail(s, "Incorrect syntax");
    Push(s, a, AsmCtxNextOperand);
    return ScanDone;
  }
  if (In(s, a, AsmCtxDataComma) || In(s, a, AsmCtxDataItemEnd) ||
      (s->context == CtxValue && ContextBelow(s) == CtxOf(a, AsmCtxDataDef))) {
    return DataComma(a, s);
  }
  bool valueOperand = false;
  if (s->context == CtxValue) {
    Pop(s);
    valueOperand = true;
  } else if (In(s, a, AsmCtxOperandEnd)) {
    Pop(s);
  } else {
    return Fail(s, "Comma unexpected");
  }
  if (a->numOper == 1 && a->bValA == 1) {
    int64_t value = a->valA;
    if (!CloseOperandValue(a, a->valueRef == 2, &value)) return Fail(s, "Incorrec syntax");
    a->valA = value;
    a->exprLevel = 0;
    if (a->opA == KindImm && a->bWP == 1) a->curSize = a->PtrSz;
  }
  if (a->memoryFlag == 1 || valueOperand) {
    if (!In(s, a, AsmCtxOperands)) return Fail(s, "Comma unexpected");
  } else {
    if (!In(s, a, AsmCtxRegister) && !In(s, a, AsmCtxFpuST)) return Fail(s, "Comma unexpected");
    Pop(s);
  }
  if (a->target == 0) {
    if (a->numOper == 2) {
      a->numOper = 3;
    } else {
      a->prevSize = a->curSize;
      a->numOper = 2;
    }
  }
  Push(s, a, AsmCtxNextOperand);
  return ScanDone;
}

// ---- Numbers -------------------------------------------------------------------

int64_t OnAsmNumber(TSyntax* s, IrpNode*, int64_t kind, uint64_t raw) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxPtr)) Pop(s);
  if (In(s, a, AsmCtxDupList)) return DupValue(a, s, kind, raw);
  if (In(s, a, AsmCtxDataDef) || In(s, a, AsmCtxDataComma)) return DataNumber(a, s, kind, raw);
  if (In(s, a, AsmCtxDotDirective)) {
    AsmSyntaxWarning(s, "The directive ignored");
    return ScanDone;
  }
  const int64_t value = static_cast<int64_t>(raw);
  if (In(s, a, AsmCtxOrg)) {
    a->orgValue = value;
    Pop(s);
    Push(s, a, AsmCtxOrgValue);
    return ScanDone;
  }
  if (In(s, a, AsmCtxFpuIndex)) {
    if (raw > 7) return Fail(s, "Incorrect number of fpu register stack.");
    if (a->numOper < 2) {
      a->regA = value;
      a->opA = KindFpuReg;
    } else {
      a->regB = value;
      a->opB = KindFpuReg;
    }
    return ScanDone;
  }
  if (raw > 0xFFFFFFFFu) return Fail(s, "Qword?");
  if (In(s, a, AsmCtxExprOperator) && s->contextData == 0) {
    Pop(s);
    PushValueUnlessThere(s, raw);
    (void)ValueItem(a, value);
    MarkValue(a);
    return ScanDone;
  }
  const int64_t waiting = static_cast<int64_t>(s->contextData);
  if ((In(s, a, AsmCtxExprOperator) && waiting != AsmOpMul && waiting != AsmOpAdd && waiting != AsmOpSub) ||
      In(s, a, AsmCtxUnarySign)) {
    WaitingOperatorItem(a, s);
    Pop(s);
    (void)ValueItem(a, value);
    MarkValue(a);
    return ScanDone;
  }
  if (In(s, a, AsmCtxIndexReg)) {
    if (a->b32 == 0) return Fail(s, "'*' is unexpected");
    // The number is not taken as the scale; a "*" waits as if written.
    Push(s, a, AsmCtxExprOperator, AsmOpMul);
    return ScanDone;
  }
  if (In(s, a, AsmCtxExprOperator) && waiting == AsmOpMul) {
    Pop(s);
    if (In(s, a, AsmCtxIndexReg) || In(s, a, AsmCtxRegister)) {
      if (a->scale != -1) return Fail(s, "Incorrect indexing mode");
      if (value != 2 && value != 4 && value != 8) return Fail(s, "Incorrect scale factor");
      Pop(s);
      Push(s, a, AsmCtxScale);
      a->scale = value;
      return ScanDone;
    }
    if (s->context == CtxValue) {
      (void)OperatorItem(a, AsmOpMul, false);
      (void)ValueItem(a, value);
      MarkValue(a);
      return ScanDone;
    }
    return Fail(s, "Unexpected '*'");
  }
  if (In(s, a, AsmCtxNextOperand) || In(s, a, AsmCtxFarPointer)) return LaterOperandValue(a, s, value);
  if (In(s, a, AsmCtxOperands)) return FirstOperandValue(a, s, value);
  if (In(s, a, AsmCtxMemory)) {
    (void)ValueItem(a, value);
    MarkValue(a);
    return ScanDone;
  }
  if (In(s, a, AsmCtxExprOperator) && waiting == AsmOpAdd) {
    Pop(s);
    if (In(s, a, AsmCtxMemory)) {
      (void)ValueItem(a, value);
    } else if (In(s, a, AsmCtxScale) || In(s, a, AsmCtxIndexReg) || s->context == CtxValue) {
      if (s->context != CtxValue) Pop(s);
      (void)OperatorItem(a, AsmOpAdd, false);
      (void)ValueItem(a, value);
    } else {
      if (In(s, a, AsmCtxOperands)) {
        ++a->numOper;
        if (a->opA == KindNone) a->opA = KindImm;
      }
      (void)OperatorItem(a, AsmOpAdd, false);
      (void)ValueItem(a, value);
    }
    MarkValue(a);
    PushValueUnlessThere(s, 0);
    return ScanDone;
  }
  if (In(s, a, AsmCtxExprOperator) && waiting == AsmOpSub) {
    Pop(s);
    if (s->context == CtxValue) {
      (void)OperatorItem(a, AsmOpSub, false);
      (void)ValueItem(a, value);
      MarkValue(a);
      return ScanDone;
    }
    if (In(s, a, AsmCtxNextOperand)) return LaterOperandValue(a, s, -value);
    if (In(s, a, AsmCtxOperands)) return FirstOperandValue(a, s, -value);
    // A displacement subtracted after a scaled index ([rax+rcx*4-8]) ends
    // the index as a "+" does.
    if (In(s, a, AsmCtxScale) || In(s, a, AsmCtxIndexReg)) Pop(s);
    if (a->memoryFlag == 0 && !In(s, a, AsmCtxRegister)) return Fail(s, "'-' Unexpected");
    PushValueUnlessThere(s, 0);
    (void)OperatorItem(a, AsmOpSub, false);
    (void)ValueItem(a, value);
    MarkValue(a);
    return ScanDone;
  }
  return Fail(s, "Value unexpected");
}

// ---- Operators and parentheses -------------------------------------------------

int64_t OnAsmPlus(TSyntax* s, IrpNode*) {
  Push(s, AsmOf(s), AsmCtxExprOperator, AsmOpAdd);
  return ScanDone;
}

int64_t OnAsmMinus(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (a->target != 0 && In(s, a, AsmCtxArmImmediate) && s->contextData == 0) {
    Pop(s);
    Push(s, a, AsmCtxArmImmediate, 1);
    return ScanDone;
  }
  Push(s, a, AsmCtxExprOperator, AsmOpSub);
  return ScanDone;
}

int64_t OnAsmMul(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxExprOperator)) return Fail(s, "'*' is unexpected");
  Push(s, a, AsmCtxExprOperator, AsmOpMul);
  return ScanDone;
}

int64_t OnAsmDiv(TSyntax* s, IrpNode*) { return OperatorStep(s, AsmOpDiv, false); }
int64_t OnAsmMod(TSyntax* s, IrpNode*) { return OperatorStep(s, AsmOpMod, false); }
int64_t OnAsmOr(TSyntax* s, IrpNode*) { return OperatorStep(s, AsmOpOr, false); }
int64_t OnAsmExOr(TSyntax* s, IrpNode*) { return OperatorStep(s, AsmOpXor, false); }
int64_t OnAsmTilda(TSyntax* s, IrpNode*) { return OperatorStep(s, AsmOpNot, true); }

int64_t OnAsmSignAnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxMemory)) {
    Push(s, a, AsmCtxAddressOf);
    return ScanDone;
  }
  return OperatorStep(s, AsmOpAnd, false);
}

int64_t OnAsmLess(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxLess)) {
    Pop(s);
    return OperatorStep(s, AsmOpShl, false);
  }
  Push(s, a, AsmCtxLess);
  return ScanDone;
}

int64_t OnAsmMore(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxMore)) {
    Pop(s);
    return OperatorStep(s, AsmOpShr, false);
  }
  Push(s, a, AsmCtxMore);
  return ScanDone;
}

int64_t OnAsmLeftRBracket(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxDup)) {
    Pop(s);
    a->valB = 0;
    Push(s, a, AsmCtxDupList);
    return ScanDone;
  }
  if (In(s, a, AsmCtxFpuST)) {
    Push(s, a, AsmCtxFpuIndex);
    return ScanDone;
  }
  const bool waiting = In(s, a, AsmCtxExprOperator) || In(s, a, AsmCtxUnarySign);
  if (!waiting && !In(s, a, AsmCtxOperands) && !In(s, a, AsmCtxNextOperand)) return Fail(s, "Unexpected '('");
  if (waiting) {
    WaitingOperatorItem(a, s);
    Pop(s);
    Push(s, a, AsmCtxExprOperator, 0);
  }
  ++a->exprLevel;
  return ScanDone;
}

int64_t OnAsmRightRBracket(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxDupList) || In(s, a, AsmCtxDupValue)) return DupEnd(a, s);
  if (In(s, a, AsmCtxFpuIndex)) {
    Pop(s);
    if (!In(s, a, AsmCtxFpuST)) return Fail(s, "Unexpected ')'");
    Push(s, a, AsmCtxOperandEnd);
    return ScanDone;
  }
  if (a->exprLevel == 0 || s->context != CtxValue) return Fail(s, "Unexpected ')'");
  --a->exprLevel;
  return ScanDone;
}

// ---- ARM immediates --------------------------------------------------------------

int64_t OnArmHash(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxOperands)) {
    Push(s, a, AsmCtxArmImmediate, 0);
    return ScanDone;
  }
  if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
    Push(s, a, AsmCtxArmImmediate, 0);
    return ScanDone;
  }
  return Fail(s, "Unexpected value");
}

int64_t OnArmNumber(TSyntax* s, IrpNode*, int64_t kind, uint64_t raw) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxArmImmediate)) return Fail(s, "Unexpected value");
  const bool negative = s->contextData == 1;
  Pop(s);
  const bool inside = In(s, a, AsmCtxRegister);
  int64_t value = static_cast<int64_t>(raw);
  if (kind == 2) {
    double d;
    std::memcpy(&d, &raw, 8);
    value = d >= -9.2e18 && d <= 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  if (negative) value = static_cast<int64_t>(0 - static_cast<uint64_t>(value));
  Push(s, CtxValue, static_cast<uint64_t>(value));
  const int64_t last = a->numOper - 1;
  if (last >= 0 && last < 6) {
    if (a->armKind[last] == ArmSlotShift && a->armValue[last] == -2) {
      a->armValue[last] = value;
      return ScanDone;
    }
    const uint64_t shifted = static_cast<uint64_t>(value) << 8;
    if (!inside && a->armKind[last] == ArmSlotMem && (a->armValue[last] >> 8) == 0) {
      a->armKind[last] = ArmSlotPostIndex;
      a->armValue[last] = static_cast<int64_t>(static_cast<uint64_t>(a->armValue[last]) | shifted);
      return ScanDone;
    }
    if (inside && a->memoryFlag == 1 && a->armKind[last] == ArmSlotMem) {
      a->armValue[last] = static_cast<int64_t>(static_cast<uint64_t>(a->armValue[last]) | shifted);
      return ScanDone;
    }
  }
  if (a->numOper >= 6) return Fail(s, "Too many operands");
  (void)ValueItem(a, value);
  ++a->numOper;
  a->armKind[a->numOper - 1] = ArmSlotImm;
  a->armValue[a->numOper - 1] = value;
  return ScanDone;
}

}  // namespace zav

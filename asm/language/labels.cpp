// The names of the assembler language: data labels and procedures with
// their lists, "$", the words the compiler hands back (forward references,
// jump targets, the leading name of a line), and the fixup passes that
// patch the byte output once the labels are known.
#include <cstring>

#include "asm/detail/lang.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

bool SameName(const char* x, const char* y) {
  for (;; ++x, ++y) {
    char p = *x, q = *y;
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (q >= 'A' && q <= 'Z') q = static_cast<char>(q - 'A' + 'a');
    if (p != q) return false;
    if (p == 0) return true;
  }
}

uint64_t LabelBits(const TAsmBinZAV* a) { return a->b32 == 1 ? 32 : 16; }

AsmFixup* NewFixup(TSyntax* s, const char* word, uint64_t length) {
  auto* f = static_cast<AsmFixup*>(AllocSFill(sizeof(AsmFixup), 0));
  if (f == nullptr) return nullptr;
  f->line = static_cast<int64_t>(GetScanLine(s));
  if (word != nullptr) {
    f->name = CopyName(word, length);
    if (f->name == nullptr) {
      FreeS(f);
      return nullptr;
    }
  }
  return f;
}

void FreeItemList(AsmExprItem* item) {
  while (item != nullptr) {
    AsmExprItem* next = item->listNext;
    FreeS(item);
    item = next;
  }
}

// A label found in a pass: its distance written into the field.
int64_t PatchLabel(TAsmBinZAV* a, const AsmFixup* f, const AsmLabel* label) {
  int64_t result = 1;
  const int64_t fieldSize = f->kind == 2 ? 1 : a->b32 == 1 ? 4 : 2;
  const int64_t distance = static_cast<int64_t>(label->offset) - (static_cast<int64_t>(f->fieldOffset) + fieldSize);
  const uint64_t magnitude = distance < 0 ? 0 - static_cast<uint64_t>(distance) : static_cast<uint64_t>(distance);
  if (fieldSize == 1 && magnitude > 0xFF) {
    PrintfStdout("Error: jump over limit 0xFF, string: %d\n", f->line);
    if (a->syntax != nullptr) CountSyntaxError(a->syntax);
    result = 0;
  } else if (fieldSize == 2 && magnitude > 0xFFFF) {
    PrintfStdout("Error: jump over limit 0xFFFF, string: %d\n", f->line);
    if (a->syntax != nullptr) CountSyntaxError(a->syntax);
    result = 0;
  }
  if (a->asmOutput != 0) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(distance) >> (8 * i));
    const int64_t at = FilePos(a->asmOutput);
    (void)FileWriteAt(a->asmOutput, static_cast<int64_t>(f->fieldOffset), bytes, static_cast<uint64_t>(fieldSize));
    (void)FileSeek(a->asmOutput, at, 0);
  }
  return result;
}

// The references of one expression fixup: found names give their items
// the label's address; the final pass reports the others.
void ResolveNameRefs(TAsmBinZAV* a, AsmFixup* f, int64_t final) {
  AsmNameRef** link = &f->references;
  while (*link != nullptr) {
    AsmNameRef* ref = *link;
    const AsmLabel* label = FindAsmLabel(a->labelList, ref->name);
    if (label == nullptr && final == 0) {
      link = &ref->next;
      continue;
    }
    if (label != nullptr) {
      if (ref->item != nullptr) ref->item->value = label->offset + static_cast<uint64_t>(a->orgValue);
    } else {
      PrintfStdout("Error: %s couldn't be found, string: %d\n", ref->name, ref->line);
      if (a->syntax != nullptr) CountSyntaxError(a->syntax);
    }
    *link = ref->next;
    FreeS(ref->name);
    FreeS(ref);
  }
}

// An expression fixup: its list evaluated and the value written into the
// field (2 bytes in 16-bit mode, else 4).
int64_t PatchExpression(TAsmBinZAV* a, AsmFixup* f) {
  TAsmParser* p = a->parser;
  ExprNode* savedFirst = p->firstNode;
  ExprNode* savedLast = p->lastNode;
  AsmExprItem* tail = f->items;
  while (tail != nullptr && tail->listNext != nullptr) tail = tail->listNext;
  p->firstNode = f->items != nullptr ? &f->items->base : nullptr;
  p->lastNode = tail != nullptr ? &tail->base : nullptr;
  int64_t value = 0;
  (void)EvalAsmExpression(p, &value);
  p->firstNode = savedFirst;
  p->lastNode = savedLast;
  int64_t result = 1;
  const uint64_t v = static_cast<uint64_t>(value);
  const uint64_t size = a->b32 == 0 ? 2 : 4;
  if (size == 2 && v > 0xFFFF) {
    PrintfStdout("Error: jump over limit 0xFFFF, string: %d\n", f->line);
    if (a->syntax != nullptr) CountSyntaxError(a->syntax);
    result = 0;
  } else if (size == 4 && v > 0xFFFFFFFFu) {
    PrintfStdout("Error: offset over limit 0xFFFFFFFF, string: %d\n", f->line);
    if (a->syntax != nullptr) CountSyntaxError(a->syntax);
    result = 0;
  }
  if (a->asmOutput != 0) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    const int64_t at = FilePos(a->asmOutput);
    (void)FileWriteAt(a->asmOutput, static_cast<int64_t>(f->fieldOffset), bytes, size);
    (void)FileSeek(a->asmOutput, at, 0);
  }
  return result;
}

// An address after offset or "&" outside brackets: an immediate value of
// the operand (an address as the first operand counts as that operand).
// The value item made for it.
AsmExprItem* AddressValue(TAsmBinZAV* a, TSyntax* s, int64_t address) {
  a->PtrSz = static_cast<uint8_t>(LabelBits(a));
  AsmExprItem* item = ValueItem(a, address);
  Pop(s);
  if (In(s, a, AsmCtxOperands)) ++a->numOper;
  if (a->numOper == 1) {
    a->opA = KindImm;
    a->bValA = 1;
  } else if (a->numOper >= 2) {
    a->bImm = 1;
    a->opB = KindImm;
  }
  Push(s, CtxValue, 0);
  return item;
}

// A label's address as the value of a memory operand: an operand without
// a kind becomes memory.
void MemoryValue(TAsmBinZAV* a) {
  int64_t& kind = a->numOper == 1 ? a->opA : a->opB;
  if (a->numOper == 1) {
    a->bValA = 1;
  } else {
    a->bImm = 1;
  }
  if (kind == KindNone) {
    kind = KindRegMem;
    a->memoryFlag = 1;
  }
}

// The contexts a label or address value closes after its operand context:
// an operator waiting with no data is popped, a waiting operator or sign
// gets its item and is popped, and a memory operand takes the value as it
// stands. True when any of them took the value.
bool TakeValueContexts(TAsmBinZAV* a, TSyntax* s) {
  bool accepted = false;
  if (In(s, a, AsmCtxExprOperator) && s->contextData == 0) {
    Pop(s);
    accepted = true;
  }
  if (In(s, a, AsmCtxExprOperator) || In(s, a, AsmCtxUnarySign)) {
    WaitingOperatorItem(a, s);
    Pop(s);
    accepted = true;
  }
  if (In(s, a, AsmCtxMemory)) accepted = true;
  return accepted;
}

}  // namespace

AsmLabel* FindAsmLabel(AsmLabel* list, const char* name) {
  if (name == nullptr) return nullptr;
  for (AsmLabel* l = list; l != nullptr; l = l->next) {
    if (l->state != -2 && l->name != nullptr && SameName(l->name, name)) return l;
  }
  return nullptr;
}

void FreeAsmFixup(AsmFixup* f) {
  if (f == nullptr) return;
  for (AsmNameRef* ref = f->references; ref != nullptr;) {
    AsmNameRef* next = ref->next;
    FreeS(ref->name);
    FreeS(ref);
    ref = next;
  }
  FreeItemList(f->items);
  FreeS(f->name);
  FreeS(f);
}

void ReleaseLabel(TAsmBinZAV* a, AsmLabel* label) {
  // The name's user word goes with the record, so that the name never
  // reaches the label handler with a released record.
  if (a->syntax != nullptr && label->state >= 1 && label->state <= 4) {
    for (HookedWordNode* w = a->syntax->hookedWords; w != nullptr; w = w->listNext) {
      if (w->node.payload == reinterpret_cast<uint64_t>(label)) {
        RemoveIrp(a->syntax, &w->node);
        break;
      }
    }
  }
  FreeS(label->name);
  FreeS(label);
}

int64_t DefineDataLabel(TSyntax* s, int64_t code) {
  TAsmBinZAV* a = AsmOf(s);
  auto* label = static_cast<AsmLabel*>(AllocSFill(sizeof(AsmLabel), 0));
  char* name = CopyName(a->leadingWord, static_cast<uint64_t>(a->leadingWordLength));
  if (label == nullptr || name == nullptr) {
    FreeS(label);
    FreeS(name);
    return Fail(s, "Incorrect syntax");
  }
  label->name = name;
  if (FindAsmLabel(a->labelList, name) != nullptr) {
    const int64_t r = FailName(s, "%s already defined", name);
    FreeS(name);
    FreeS(label);
    return r;
  }
  label->offset = static_cast<uint64_t>(a->locCounter);
  label->state = code;
  label->next = a->labelList;
  a->labelList = label;
  (void)AddHookedWord(s, label->name, reinterpret_cast<uint64_t>(label), a->owner);
  return ScanDone;
}

int64_t OnAsmLabelName(TSyntax* s, IrpNode*, IrpNode* word) {
  TAsmBinZAV* a = AsmOf(s);
  if (word == nullptr || word->owner != a->owner) return ScanPass;
  const auto* label = reinterpret_cast<const AsmLabel*>(word->payload);
  const int64_t address = static_cast<int64_t>(label->offset) + a->orgValue;
  // A defined name that begins its line is the line's leading name again
  // (a second definition, a procedure or a code label of that name).
  if (s->context == CtxStart) {
    a->leadingWord = GetWordPtr(s);
    a->leadingWordLength = static_cast<int64_t>(std::strlen(label->name));
    Push(s, a, AsmCtxLineName);
    return ScanDone;
  }
  // One label or forward reference per memory operand.
  if (a->bracketOpen == 1 && a->valueRef != 0) return Fail(s, "Operation with two variables?");
  if (In(s, a, AsmCtxAddressOf) && a->memoryFlag == 0) {
    (void)AddressValue(a, s, address);
    return ScanDone;
  }
  if (In(s, a, AsmCtxAddressOf)) {
    Pop(s);
  } else {
    a->valueRef = 1;
  }
  bool accepted = false;
  if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
    accepted = true;
  }
  if (In(s, a, AsmCtxOperands)) {
    ++a->numOper;
    accepted = true;
  }
  if (TakeValueContexts(a, s)) accepted = true;
  if (a->bWP == 0) {
    a->bWP = 1;
    a->curSize = static_cast<int64_t>(LabelBits(a));
    a->PtrSz = static_cast<uint8_t>(label->state >= 1 && label->state <= 4 ? 8 << (label->state - 1) : 0);
  }
  if (!accepted) return Fail(s, "Incorrect syntax");
  (void)ValueItem(a, address);
  MemoryValue(a);
  Push(s, CtxValue, 0);
  return ScanDone;
}

int64_t AsmBindAddressValue(TAsmBinZAV* a, TSyntax* s, int64_t value, bool memory) {
  if (a->bracketOpen == 1 && a->valueRef != 0) return Fail(s, "Operation with two variables?");
  // The comma has counted a second operand already.
  bool accepted = false;
  if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
    accepted = true;
  } else if (In(s, a, AsmCtxOperands)) {
    ++a->numOper;
    accepted = true;
  }
  if (TakeValueContexts(a, s)) accepted = true;
  if (!accepted || a->numOper < 1) return Fail(s, "Incorrect syntax");
  (void)ValueItem(a, value);
  if (memory || a->bracketOpen == 1) {
    MemoryValue(a);
  } else {
    int64_t& kind = a->numOper == 1 ? a->opA : a->opB;
    MarkValue(a);
    if (kind == KindNone) kind = KindImm;
  }
  Push(s, CtxValue, 0);
  return ScanDone;
}

int64_t OnAsmDollar(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxOperands)) return Fail(s, "Incorrect syntax");
  const auto* forms = reinterpret_cast<const AsmMnemonic*>(s->contextData);
  if (a->target == 0 && forms != nullptr) {
    for (const AsmCmd* f = forms->FirstForm.X86; f != nullptr; f = f->NextForm) {
      if (f->Op1Kind == KindRel) {
        // "$" is the operand's value (0, counted from the instruction's
        // first byte); what follows adds to it.
        a->bRel = 1;
        ++a->numOper;
        a->opA = KindImm;
        a->bValA = 1;
        (void)ValueItem(a, 0);
        Push(s, CtxValue, 0);
        return ScanDone;
      }
    }
  }
  return Fail(s, "Incorrect syntax");
}

int64_t AsmUnboundName(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length) {
  if (In(s, a, AsmCtxDotDirective)) {
    AsmSyntaxWarning(s, "The directive ignored");
    return ScanDone;
  }
  if (In(s, a, AsmCtxAddressOf)) {
    a->valueRef = 2;
    if (a->labelRef == nullptr) {
      AsmFixup* f = NewFixup(s, nullptr, 0);
      if (f == nullptr) return Fail(s, "Incorrect syntax");
      f->next = a->fixupList;
      a->fixupList = f;
      a->labelRef = f;
    }
    auto* ref = static_cast<AsmNameRef*>(AllocSFill(sizeof(AsmNameRef), 0));
    char* name = CopyName(word, length);
    if (ref == nullptr || name == nullptr) {
      FreeS(ref);
      FreeS(name);
      return Fail(s, "Incorrect syntax");
    }
    ref->name = name;
    ref->line = static_cast<int64_t>(GetScanLine(s));
    ref->next = a->labelRef->references;
    a->labelRef->references = ref;
    if (a->memoryFlag == 0) {
      ref->item = AddressValue(a, s, 0);
      return ScanDone;
    }
    Pop(s);
    if (In(s, a, AsmCtxExprOperator) && s->contextData == 0) Pop(s);
    if (In(s, a, AsmCtxExprOperator) || In(s, a, AsmCtxUnarySign)) {
      WaitingOperatorItem(a, s);
      Pop(s);
    }
    a->curSize = static_cast<int64_t>(LabelBits(a));
    if (In(s, a, AsmCtxOperands)) ++a->numOper;
    ref->item = ValueItem(a, 0);
    MemoryValue(a);
    Push(s, CtxValue, 0);
    return ScanDone;
  }
  if (a->target != 0 && (In(s, a, AsmCtxOperands) || In(s, a, AsmCtxNextOperand))) {
    int free = -1;
    for (int i = 0; i < 6 && free < 0; ++i) {
      if (a->armKind[i] == -1) free = i;
    }
    if (free < 0) return Fail(s, "Too many operands");
    // A condition name after the first operand is the instruction's
    // condition (csel x0, x1, x2, eq), not a label.
    const int64_t condition = free >= 1 ? ArmConditionCode(word, length) : -1;
    if (condition >= 0) {
      a->armKind[free] = ArmCond;
      a->armValue[free] = condition;
      a->numOper = free + 1;
      if (In(s, a, AsmCtxNextOperand)) Pop(s);
      Push(s, a, AsmCtxRegister, 0);
      Push(s, a, AsmCtxOperandEnd);
      return ScanDone;
    }
    AsmFixup* target = NewFixup(s, word, length);
    if (target == nullptr) return Fail(s, "Incorrect syntax");
    FreeAsmFixup(a->jumpTarget);
    a->jumpTarget = target;
    a->armKind[free] = ArmSlotLabel;
    a->armValue[free] = 0;
    a->numOper = free + 1;
    if (In(s, a, AsmCtxNextOperand)) Pop(s);
    Push(s, a, AsmCtxRegister, 0);
    Push(s, a, AsmCtxOperandEnd);
    return ScanDone;
  }
  if (a->target == 0 && In(s, a, AsmCtxOperands)) {
    const auto* forms = reinterpret_cast<const AsmMnemonic*>(s->contextData);
    bool relative = false;
    for (const AsmCmd* f = forms != nullptr ? forms->FirstForm.X86 : nullptr; f != nullptr && !relative;
         f = f->NextForm) {
      relative = f->Op1Kind == KindRel;
    }
    if (relative) {
      AsmFixup* f = NewFixup(s, word, length);
      // The statement's jump target is a record of its own, so that a
      // pass that patches and releases the fixup leaves it whole.
      AsmFixup* target = NewFixup(s, word, length);
      if (f == nullptr || target == nullptr) {
        FreeAsmFixup(f);
        FreeAsmFixup(target);
        return Fail(s, "Incorrect syntax");
      }
      f->kind = target->kind = a->bWP == 1 && a->PtrSz == 8 ? 2 : 1;
      f->next = a->fixupList;
      a->fixupList = f;
      a->labelRef = f;
      FreeAsmFixup(a->jumpTarget);
      a->jumpTarget = target;
      ++a->numOper;
      a->bValA = 1;
      a->opA = KindImm;
      Push(s, CtxValue, 0);
      Push(s, a, AsmCtxJumpTarget);
      return ScanDone;
    }
  }
  if (s->context == CtxStart) {
    a->leadingWord = word;
    a->leadingWordLength = static_cast<int64_t>(length);
    Push(s, a, AsmCtxLineName);
    return ScanDone;
  }
  return Fail(s, "Unknown identifier");
}

int64_t ResolveFixups(TAsmBinZAV* a, int64_t final) {
  int64_t result = 1;
  AsmFixup* pending = a->fixupList;
  a->fixupList = nullptr;
  AsmFixup** keep = &a->fixupList;
  while (pending != nullptr) {
    AsmFixup* f = pending;
    pending = f->next;
    f->next = nullptr;
    bool release = true;
    if (f->name == nullptr) {
      ResolveNameRefs(a, f, final);
      if (PatchExpression(a, f) == 0) result = 0;
      release = final != 0;
    } else {
      const AsmLabel* label = FindAsmLabel(a->labelList, f->name);
      if (label == nullptr) label = FindAsmLabel(a->procList, f->name);
      if (label != nullptr) {
        if (PatchLabel(a, f, label) == 0) result = 0;
      } else if (final != 0) {
        PrintfStdout("Error: %s couldn't be found, string: %d\n", f->name, f->line);
        if (a->syntax != nullptr) CountSyntaxError(a->syntax);
        result = 0;
      } else {
        release = false;
      }
    }
    if (release) {
      if (a->labelRef == f) a->labelRef = nullptr;
      FreeAsmFixup(f);
    } else {
      *keep = f;
      keep = &f->next;
    }
  }
  // The innermost scope's labels are released; at its marker the enclosing
  // list comes back.
  AsmLabel* l = a->labelList;
  a->labelList = nullptr;
  while (l != nullptr) {
    AsmLabel* next = l->next;
    if (l->state == -2) {
      a->labelList = l->savedList;
      FreeS(l);
      break;
    }
    ReleaseLabel(a, l);
    l = next;
  }
  return result;
}

int64_t FinishAssembly(TAsmBinZAV* a) {
  int64_t result = 1;
  if (a->fixupList != nullptr) result = ResolveFixups(a, 1);
  if (a->openProc != nullptr && a->syntax != nullptr) {
    (void)FailName(a->syntax, "%s is not closed", a->openProc->name);
    result = 0;
  }
  if (a->asmOutput != 0) {
    (void)FileClose(a->asmOutput);
    a->asmOutput = 0;
  }
  return result;
}

}  // namespace zav

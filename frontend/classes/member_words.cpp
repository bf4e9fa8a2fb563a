// The words that qualify the next declaration without declaring anything:
// the member modifiers virtual, container and sealed, process_content in
// a container function, the access words public, protected and private,
// the calling conventions m_stack, __cdecl and __stdcall, the marks naked
// and __safe, __slot and f_ptr.
//
// Each sets a pending field or opens a context and is refused, with its
// own message and no change of state, where it may not stand. The marks
// wait for the declaration that follows: the function header and the
// variable records copy them, the statement end clears them.
//
// callConv, as one word:
//   bits 0-7   0 none, 1 m_stack, 2 __cdecl, 3 __stdcall
//   bit 14     naked (0x4000)
//   bit 15     __safe (0x8000)
#include "frontend/detail/punctuation_internal.h"

namespace zav {

namespace {

constexpr int64_t kVirtualMember = 1;
constexpr int64_t kContainerMember = 2;
constexpr int64_t kPublic = 1;
constexpr int64_t kProtected = 2;
constexpr int64_t kPrivate = 3;
// The data word of ctxBaseList: 0 after ":", 1 after an access word, 2
// after a base name, 3 after ",".
constexpr uint64_t kBaseEntryOpen = 0;
constexpr uint64_t kBaseAccessRead = 1;
constexpr uint64_t kBaseAfterComma = 3;
// The declared type of a function pointer.
constexpr int64_t kFunctionPointerType = 0x500;

constexpr uint64_t kConventionMask = 0xFF;
constexpr uint64_t kMStack = 1;
constexpr uint64_t kCdecl = 2;
constexpr uint64_t kStdcall = 3;
constexpr uint64_t kNakedBit = 0x4000;
constexpr uint64_t kSafeBit = 0x8000;

// The class whose body is open has one of the kinds.
bool OpenClassIs(const TPardex* p, int64_t kind, int64_t other) {
  return p->currentClass != nullptr && (p->currentClass->kind == kind || p->currentClass->kind == other);
}

// An entry of a base list first, then a label or a one-member prefix in a
// class body.
int64_t AccessWord(TSyntax* s, int64_t access, bool labelAllowed, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (s->context == p->ctxBaseList &&
      (s->contextData == kBaseEntryOpen || s->contextData == kBaseAfterComma)) {
    PopContext(s, 1);
    PushContext(s, p->ctxBaseList, kBaseAccessRead);
    p->baseAccess = access;
    return ScanDone;
  }
  if (s->context == 1 && labelAllowed) {
    PushContext(s, p->ctxAccessLabel, static_cast<uint64_t>(access));
    return ScanDone;
  }
  return ReportUnexpected(s, refusal);
}

// A statement that begins with a convention word starts at that word: the
// first item of the statement makes the same test and then finds the low
// byte set.
void NoteStatementStart(TPardex* p) {
  if ((p->callConv & kConventionMask) == 0 && (p->firstNode == nullptr || p->lastNode == nullptr)) {
    p->stmtTextStart = GetWordPtr(p->scanner);
  }
}

int64_t ConventionWord(TSyntax* s, uint64_t convention, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (p->dllState == kDllBlockBraces) return ScanDone;  // the block's own convention stands
  if (s->context != 1) return ReportUnexpected(s, refusal);
  NoteStatementStart(p);
  p->callConv = (p->callConv & ~kConventionMask) | convention;
  return ScanDone;
}

int64_t FunctionMark(TSyntax* s, uint64_t bit, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (s->context != 1) return ReportUnexpected(s, refusal);
  NoteStatementStart(p);
  p->callConv |= bit;
  return ScanDone;
}

}  // namespace

// ---- Member modifiers -----------------------------------------------------------

int64_t OnVirtual(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1 || p->memberVirtual == kContainerMember) {
    return ReportUnexpected(record, "Unexpected 'virtual'");
  }
  constexpr uint64_t kWordLength = 7;
  p->declStart = record->offset >= kWordLength ? record->offset - kWordLength : 0;
  p->memberVirtual = kVirtualMember;
  return ScanDone;
}

// container and virtual exclude each other, with virtual's message.
int64_t OnContainer(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1 || p->memberVirtual == kVirtualMember) {
    return ReportUnexpected(record, "Unexpected 'virtual'");
  }
  p->memberVirtual = kContainerMember;
  return ScanDone;
}

// Only in the body of a class declared with class (kind 1).
int64_t OnSealed(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1 || !OpenClassIs(p, 1, 1)) {
    return ReportUnexpected(record, "Unexpected 'sealed'");
  }
  p->memberSealed = 1;
  return ScanDone;
}

// A call-like item whose argument list the bracket and comma handlers
// read, in the body of a container function only.
int64_t OnProcessContent(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  FuncRecord* f = p->currentFunction;
  if (!words::IsFunctionRecord(f) || f->virtualKind != kContainerMember || record->context != 1) {
    return ReportUnexpected(record, "Unexpected 'process_content'");
  }
  PushContext(record, p->callContext, 0);
  ExprOperand* item = punct::AppendItem(p, ItemOpen);
  if (item == nullptr) return ScanError;
  ItemRecord(item) = reinterpret_cast<uint64_t>(f);
  item->operandKind = OperandKind::ProcessContent;
  item->base.count = -1;
  return ScanDone;
}

// ---- Access words -----------------------------------------------------------------

int64_t OnPublic(TSyntax* record, IrpNode*) {
  return AccessWord(record, kPublic, OpenClassIs(PardexOf(record), 1, 4), "Unexpected 'public'");
}
int64_t OnProtected(TSyntax* record, IrpNode*) {
  return AccessWord(record, kProtected, true, "Unexpected 'protected'");
}
int64_t OnPrivate(TSyntax* record, IrpNode*) {
  return AccessWord(record, kPrivate, OpenClassIs(PardexOf(record), 1, 1), "Unexpected 'private'");
}

// ---- Calling conventions and function marks -----------------------------------------

// m_stack replaces the whole word: marks set before it are cleared.
int64_t OnMStack(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->dllState == kDllBlockBraces) return ScanDone;
  if (record->context != 1) return ReportUnexpected(record, "Unexpected 'm_stack'");
  p->callConv = kMStack;
  return ScanDone;
}
int64_t OnCdecl(TSyntax* record, IrpNode*) {
  return ConventionWord(record, kCdecl, "Unexpected '__cdecl'");
}
int64_t OnStdcall(TSyntax* record, IrpNode*) {
  return ConventionWord(record, kStdcall, "Unexpected '__stdcall'");
}
// Both spellings report the same refusal.
int64_t OnNaked(TSyntax* record, IrpNode*) {
  return FunctionMark(record, kNakedBit, "Unexpected '__naked'");
}
int64_t OnSafe(TSyntax* record, IrpNode*) {
  return FunctionMark(record, kSafeBit, "Unexpected '__safe'");
}

// The number that follows is the slot (the number intake, ctxSlotNumber).
int64_t OnSlot(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1) return ReportUnexpected(record, "Unexpected '__slot'");
  PushContext(record, p->ctxSlotNumber, 0);
  return ScanDone;
}

// The pointee of the function pointer is the keyword node's payload (the
// variant type).
int64_t OnFunctionPointer(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  if (record->context != 1) return ReportUnexpected(record, "Unexpected function pointer prefix");
  p->pendingType = kFunctionPointerType;
  p->pendingPointee = static_cast<int64_t>(node != nullptr ? node->payload : kFnPtrPayload);
  return ScanDone;
}

}  // namespace zav

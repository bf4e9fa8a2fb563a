// The machine type words (BYTE ... SQWORD, char, SBYTE, CVN_INT, CVN_UINT,
// m_float, double, m_double), ptr and const.
//
// The machine words share one body, OnMachineType, which records the
// pending declaration as the ordinary type words do, with a code of 257 or
// above; it does not end a section prefix, does not look at unsigned and
// is not accepted merely because a class-like declaration is open. ptr
// marks the declarator as a pointer (byRefMark) or, after "=", makes the
// assignment a pointer assignment; it is also an ordinary name in many
// places, and looks at its neighbours to tell. const marks the declaration
// as constant (constMark) until the type word that follows.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

namespace {

constexpr int64_t kCompileTimeBuiltin = 7;
// The mark the compiler's pointer operation asks of an assignment item
// turned into a pointer assignment (its first parsed word).
constexpr uint64_t kPointerAssignMark = 1;

// The unsigned type a machine word names in a compile-time built-in's
// argument list; null for the floating types.
const char* TypeNameOf(int64_t code) {
  const TypeFacts f = TypeFactsOf(code);
  if (!f.integer || !f.cOnly) return nullptr;
  switch (f.width) {
    case 1: return "BYTE";
    case 2: return "WORD";
    case 4: return "DWORD";
    default: return "QWORD";
  }
}

// The words after which ptr is a name, not the keyword.
constexpr const char* kTypeWordsBeforeName[] = {
    "int",   "int64", "float",    "double",  "string", "variant", "char",   "BYTE",  "WORD",
    "DWORD", "QWORD", "CVN_UINT", "CVN_INT", "void",   "struct",  "class",  "const", "bool",
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameByte(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool SameWord(const char* text, uint64_t n, const char* word) {
  for (uint64_t i = 0; i < n; ++i) {
    if (word[i] != text[i]) return false;
  }
  return word[n] == 0;
}

// With a type pending: 1 when the text after ptr shows that ptr is the name
// being declared (something other than a name or "*" follows, or a type
// word does), 0 when ptr is the keyword. The byte that ended the word is
// not looked at.
int64_t PtrIsNameAfterType(TSyntax* s) {
  const char* q = s->buffer + s->offset + 1;
  const char* end = s->buffer + s->bufferLength;
  while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
  if (q >= end || !(IsLetter(*q) || *q == '_' || *q == '*')) return 1;
  const char* word = q;
  while (q < end && IsNameByte(*q)) ++q;
  const uint64_t n = static_cast<uint64_t>(q - word);
  for (const char* w : kTypeWordsBeforeName) {
    if (n != 0 && SameWord(word, n, w)) return 1;
  }
  return 0;
}

bool LastOperatorIs(TPardex* p, int64_t code) {
  const ExprOperand* last = p->ItemLast();
  return last != nullptr && last->base.parsedKind == ItemOperator && last->base.code == code;
}

}  // namespace

// ---- The machine type words ---------------------------------------------------------

int64_t OnMachineType(TSyntax* record, IrpNode*, int64_t code) {
  TPardex* p = PardexOf(record);
  p->frontContext->Declarators.voidReturnPending = 0;

  // The type-name operand: the first argument of a compile-time built-in.
  const FuncRecord* call = p->builtinCall;
  const char* name = TypeNameOf(code);
  if (p->nativeMode == kNativeForm && IsRecord(call) && call->kind == kCompileTimeBuiltin &&
      record->context == p->bracketContext && name != nullptr) {
    ExprNode* node = nullptr;
    const int64_t r = p->NewOperandItem(&node);
    if (node == nullptr) return r;
    ExprOperand* item = AsOperand(node);
    item->base.kind = item->base.parsedKind = ItemNamed;
    const uint64_t n = PrsStrLen(name);
    char* text = AllocCh(&item->origWords[0], static_cast<int64_t>(n + 1));
    PrsCopyBytes(text, name, n + 1);
    item->origWords[1] = item->origWords[2] = n;
    item->operandKind = TypeCode::String;
    return ScanDone;
  }

  // A machine word as a define's name drops the definition: the rest of
  // the line is passed over as a comment.
  if (record->context == p->ctxDefine) {
    PopContext(record, 1);
    PushContext(record, p->ctxSkipLine, 0);
    BeginMark(record);
    return ScanDone;
  }

  CloseTypeModifiers(record, 0);
  p->castDepth = p->depth;
  if (TypeWordAccepted(record, kAtStatementStart | kAfterOpenBracket | kClassPending |
                                   kInDllBraces) == 1) {
    return RecordTypeWord(record, code);
  }
  return ReportUnexpected(record, "Unexpected the machine type word");
}

int64_t OnByteType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Byte); }
int64_t OnWordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Word); }
int64_t OnDwordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Dword); }
int64_t OnQwordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Qword); }
int64_t OnCvnUintType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Qword); }
int64_t OnCharType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::Char); }
int64_t OnSwordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::SWord); }
int64_t OnSdwordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::SDword); }
int64_t OnSqwordType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::SQword); }
int64_t OnCvnIntType(TSyntax* r, IrpNode* n) { return OnMachineType(r, n, TypeCode::SQword); }

// The floating words decline directly inside sizeof's brackets.
int64_t OnMFloatType(TSyntax* r, IrpNode* n) {
  return IsSizeofOperand(r) == 1 ? ScanPass : OnMachineType(r, n, TypeCode::CFloat);
}
int64_t OnDoubleType(TSyntax* r, IrpNode* n) {
  return IsSizeofOperand(r) == 1 ? ScanPass : OnMachineType(r, n, TypeCode::CDouble);
}
int64_t OnMDoubleType(TSyntax* r, IrpNode* n) {
  return IsSizeofOperand(r) == 1 ? ScanPass : OnMachineType(r, n, TypeCode::CDouble);
}

// ---- ptr and const -------------------------------------------------------------------

// The steps in their order; ScanPass leaves ptr to the word handler as a
// name. int ptr p and f(int ptr p) mark p as a pointer, in int ptr = 0 the
// word is the name, a = ptr b assigns a pointer, x->ptr reads a member.
int64_t OnPtr(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (p->pendingType != 0) {
    if (PtrIsNameAfterType(record) == 1) return ScanPass;
  } else {
    if (c == p->ctxPointWord) return ScanPass;
    if (c == p->operatorContext && LastOperatorIs(p, ExprOp::Member)) return ScanPass;
    if (IsUserDeclaredName(p, "ptr") == 1) return ScanPass;
  }
  if ((c == p->operandContext || c == p->argContext) && p->firstNode == p->lastNode) {
    return p->ReportValueNotFound("ptr", 0);
  }
  if (c == p->operatorContext) {
    if (!LastOperatorIs(p, ExprOp::Eq)) return ReportUnexpected(record, "Unexpected 'ptr'");
    ExprOperand* assign = p->ItemLast();
    assign->base.code = 0;
    assign->origWords[0] = kPointerAssignMark;
    return ScanDone;
  }
  if (c == p->ctxAfterName && p->pendingClassVar != nullptr) {
    PopContext(record, 1);
    p->byRefMark = 1;
    return ScanDone;
  }
  if (p->pendingType == 0 || (p->conditionFlag == BlockKind::FuncDecl && c != p->bracketContext)) {
    return ReportUnexpected(record, "Unexpected 'ptr'");
  }
  p->byRefMark = 1;
  return ScanDone;
}

// const after the type (int const x) is accepted and ignored; before it
// the mark waits in ctxConstWord for the type word, whose prologue pops it.
int64_t OnConst(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  uint64_t c = record->context;
  if (p->pendingType != 0 && (c == 1 || c == p->bracketContext || c == p->argContext)) {
    return ScanDone;
  }
  if (c == p->ctxUniformWord) {
    PopContext(record, 1);
    c = record->context;
  }
  p->castDepth = p->depth;
  if (TypeWordAccepted(record, kAtStatementStart | kAfterOpenBracket) == 1) {
    p->constMark = 1;
    PushContext(record, p->ctxConstWord, 0);
    return ScanDone;
  }
  if (p->conditionFlag == BlockKind::FuncDecl && c == p->argContext) return ScanDone;
  return ReportUnexpected(record, "Unexpected 'const'");
}

}  // namespace zav

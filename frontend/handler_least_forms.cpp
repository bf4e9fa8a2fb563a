// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form. (The directive, define, option, comment, literal, statement-keyword,
// type-word, number, word, declaration-word, statement-end, bracket, comma,
// brace, colon, jump, loop, prefix-keyword, class, member, access, this,
// attrib, dot, operator, inclusion, typedef and arena handlers and the
// folding routines are built elsewhere.)
//
// Most keyword handlers here answer ScanPass: the scanner then offers the
// text to the next registration and, for a word, to the word hook, exactly
// as if the keyword were not there. The square brackets do only what the
// declarator bounds need of them and the compile-time helpers leave the
// source and the parse as they are. Each family replaces its bodies here
// with the real ones.
#include "frontend/detail/decl_internal.h"

namespace zav {

#define ZAV_DEFINE_DECLINING_HANDLER(name) \
  int64_t name(TSyntax*, IrpNode*) { return ScanPass; }
#define D ZAV_DEFINE_DECLINING_HANDLER

// Least form: the handlers of the families below; each declines (ScanPass).
// Query blocks.
D(OnCorvaneBlock) D(OnCorvanegBlock)
// Math built-ins.
D(OnMathAbs) D(OnMathAbsI) D(OnMathAbsI64) D(OnMathAbsVec) D(OnMathAbsI64_3) D(OnMathAcos)
D(OnMathAsin) D(OnMathAtan) D(OnMathJ0) D(OnMathJ1) D(OnMathJn) D(OnMathY0) D(OnMathY1)
D(OnMathYn) D(OnMathCeil) D(OnMathCos) D(OnMathCosh) D(OnMathDegrees) D(OnMathExp)
D(OnMathFloor) D(OnMathFrac) D(OnMathHypot) D(OnMathLdexp) D(OnMathLog) D(OnMathLog10)
D(OnMathMax) D(OnMathMin) D(OnMathMaxI) D(OnMathMinI) D(OnMathMaxI64) D(OnMathMinI64)
D(OnMathRadians) D(OnMathScalb) D(OnMathSin) D(OnMathSinh) D(OnMathSqrt) D(OnMathTan)
D(OnMathTanh) D(OnMathMod) D(OnMathSmoothstep)

#undef D
#undef ZAV_DEFINE_DECLINING_HANDLER

// Least form: the square brackets of a declarator (square-bracket
// handlers): after the declared name "[" opens the bounds, where the
// number intake reads the bound; "]" closes them, and empty brackets leave
// the size open (-1; in native code an extern or import array waits for
// the statement end as an unsized array). Subscripts decline.
int64_t OnLeftSBracket(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != p->operandContext || p->pendingType == 0) return ScanPass;
  PushContext(record, p->ctxSubscript, 0);
  return ScanDone;
}
int64_t OnRightSBracket(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context == p->operandContext) {
    const uint64_t data = record->contextData;
    PopContext(record, 1);
    if (record->context != p->ctxSubscript) {
      PushContext(record, p->operandContext, data);
      return ScanPass;
    }
  } else if (record->context == p->ctxSubscript && p->pendingType != 0) {
    // Only blanks since the "[": the size stays open. (Otherwise a refused
    // bound left the context; the brackets just close.)
    uint64_t at = record->offset;
    while (at > 0 && (record->buffer[at - 1] == ' ' || record->buffer[at - 1] == '\t')) --at;
    ExprOperand* last = at > 0 && record->buffer[at - 1] == '[' ? p->ItemLast() : nullptr;
    auto* var = last != nullptr ? reinterpret_cast<VarRecord*>(ItemRecord(last)) : nullptr;
    if (last != nullptr && last->base.parsedKind == ItemNamed && IsRecord(var)) {
      if (var->dimList != nullptr) FreeBlock(var->dimList);
      var->dimList = nullptr;
      var->dims = -1;
      if (p->nativeMode == kNativeForm) {
        FinishPendingExternArray();
        if (p->importMode == 1) g_DeclWords.pendingExternArray = var;
      }
    }
  } else {
    return ScanPass;
  }
  PopContext(record, 1);
  PushContext(record, p->operandContext, 0);
  return ScanDone;
}

// Least form: the name test of the math built-ins (subsystem 30's
// IsDeclaredName): the parameters of the function being declared, the
// current function's parameters and locals, the members of the current
// class and the globals, by exact name.
int64_t IsDeclaredName(TPardex* parser, const char* word) {
  auto in = [word](const VarRecord* first) {
    for (const VarRecord* v = first; IsRecord(v); v = v->next) {
      if (v->name != nullptr && decl::NameEquals(v->name, word)) return true;
    }
    return false;
  };
  const FuncRecord* declared = parser->declFunction;
  const FuncRecord* current = parser->currentFunction;
  if (IsRecord(declared) && in(declared->params)) return 1;
  if (IsRecord(current) && current != kNoFunction && (in(current->params) || in(current->locals))) {
    return 1;
  }
  if (IsRecord(parser->currentClass) && in(parser->currentClass->membersFirst)) return 1;
  return in(parser->globalVars) ? 1 : 0;
}

// Least form: the bounds of native parameters (array declarator
// dimensions); no parameter takes a bound, so it goes to the variable.
int64_t ApplyDeclaratorBracket(TPardex*, int64_t) { return 0; }

// Least form: the operator character hooks of "~", "-" and ">" (operator
// character hooks): "~" after Name:: starts a destructor name, and "-"
// then ">" after this make "this->"; everything else is the base's.
int64_t TPardex::OnTilda() {
  TSyntax* s = scanner;
  if (s->context != ctxScopeMember || lookupClass == nullptr) return ScanPass;
  PushContext(s, ctxDestructorName, 0);
  return ScanDone;
}
int64_t TPardex::OnMinus() {
  TSyntax* s = scanner;
  if (s->context != ctxThisMember) return ScanPass;
  if (s->contextData != 0) return ReportUnexpected(s, "Unexpected 'this'");
  PopContext(s, 1);
  PushContext(s, ctxThisMember, 1);
  return ScanDone;
}
int64_t TPardex::OnRShift() {
  TSyntax* s = scanner;
  if (s->context != ctxThisMember) return ScanPass;
  if (s->contextData != 1) return ReportUnexpected(s, "Unexpected 'this'");
  PopContext(s, 1);
  PushContext(s, ctxThisMember, 2);
  return ScanDone;
}

// ---- Slots whose operations belong to the folding and the interpreter ----------

// Least form: the folding of calls and operators; nothing is folded.
int64_t TPardex::CallNode(ExprNode*) { return 0; }
int64_t TPardex::BinaryOp(int64_t, ExprNode*, ExprNode*) { return 0; }
int64_t TPardex::UnaryOp(int64_t, ExprNode*) { return 0; }

// Least form: the statement interpreter. An empty chain runs to its end;
// any node is one the interpreter does not run yet.
int64_t RunStatementList(TPardex*, BlockNode* first) { return first == nullptr ? 1 : 2; }

}  // namespace zav

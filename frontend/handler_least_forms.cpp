// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form. (The directive, define, option, comment, literal, statement-keyword,
// type-word, number, word, declaration-word, statement-end, bracket, comma,
// brace, colon, jump, loop, prefix-keyword, class, member, access, this,
#include "frontend/detail/decl_internal.h"
#include "frontend/fold_operators.h"

namespace zav {

#define ZAV_DEFINE_DECLINING_HANDLER(name) \
  int64_t name(TSyntax*, IrpNode*) { return ScanPass; }
#define D ZAV_DEFINE_DECLINING_HANDLER

// Least form: the handlers of the families below; each declines (ScanPass).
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


// Least form: the folding routines of the math built-ins (math, vector and
// random-number built-ins); no built-in has one, so no call is folded.
FoldHandler BuiltinFoldRoutine(const void*) { return nullptr; }

}  // namespace zav

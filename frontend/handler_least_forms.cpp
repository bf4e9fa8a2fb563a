// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form. (The directive, define, option, comment, literal, statement-keyword,
// type-word, number, word, declaration-word, statement-end, bracket, comma,
// brace, colon, jump, loop, prefix-keyword, class, member, access, this,
// attrib, dot, operator and square-bracket handlers are built elsewhere.)
//
// Most keyword handlers here answer ScanPass: the scanner then offers the
// text to the next registration and, for a word, to the word hook, exactly
// as if the keyword were not there. The folding routines fold nothing (0)
// and the compile-time helpers leave the source and the parse as they
// are. Each family replaces its bodies here with the real ones.
#include "frontend/detail/decl_internal.h"
#include "frontend/fold_operators.h"

namespace zav {

#define ZAV_DEFINE_DECLINING_HANDLER(name) \
  int64_t name(TSyntax*, IrpNode*) { return ScanPass; }
#define D ZAV_DEFINE_DECLINING_HANDLER

// Least form: the handlers of the families below; each declines (ScanPass).
// Inclusion.
D(OnIncludeConst) D(OnIncludeFile) D(OnMdlReinclude) D(OnIncludeBin) D(OnIncludeOnce)
D(OnInclude) D(OnReinclude) D(OnUseDll)
// Typedef and arena words.
D(OnTypedef) D(OnArPtr) D(OnArNew)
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

// Least form: ExtendSizeofMemberPath (sizeof): no member path is taken
// into a sizeof operand.
int64_t ExtendSizeofMemberPath(TPardex*, TSyntax*) { return 0; }

// Least form: the constant-folding routines; each folds nothing (0).
#define ZAV_DEFINE_DECLINING_FOLD(name) \
  int64_t name(ExprOperand*, ExprOperand*) { return 0; }
ZAV_DEFINE_DECLINING_FOLD(FoldMulEq)
ZAV_DEFINE_DECLINING_FOLD(FoldDivEq)
ZAV_DEFINE_DECLINING_FOLD(FoldMinusEq)
ZAV_DEFINE_DECLINING_FOLD(FoldPlusEq)
ZAV_DEFINE_DECLINING_FOLD(FoldEq)
ZAV_DEFINE_DECLINING_FOLD(FoldLogOr)
ZAV_DEFINE_DECLINING_FOLD(FoldLogAnd)
ZAV_DEFINE_DECLINING_FOLD(FoldBior)
ZAV_DEFINE_DECLINING_FOLD(FoldBeor)
ZAV_DEFINE_DECLINING_FOLD(FoldAnd)
ZAV_DEFINE_DECLINING_FOLD(FoldNotEq)
ZAV_DEFINE_DECLINING_FOLD(FoldEqEq)
ZAV_DEFINE_DECLINING_FOLD(FoldMoreEq)
ZAV_DEFINE_DECLINING_FOLD(FoldNotMore)
ZAV_DEFINE_DECLINING_FOLD(FoldMore)
ZAV_DEFINE_DECLINING_FOLD(FoldLessEq)
ZAV_DEFINE_DECLINING_FOLD(FoldNotLess)
ZAV_DEFINE_DECLINING_FOLD(FoldLess)
ZAV_DEFINE_DECLINING_FOLD(FoldRShift)
ZAV_DEFINE_DECLINING_FOLD(FoldLShift)
ZAV_DEFINE_DECLINING_FOLD(FoldMinus)
ZAV_DEFINE_DECLINING_FOLD(FoldPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldMod)
ZAV_DEFINE_DECLINING_FOLD(FoldMul)
ZAV_DEFINE_DECLINING_FOLD(FoldDiv)
ZAV_DEFINE_DECLINING_FOLD(FoldUnPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldDec)
ZAV_DEFINE_DECLINING_FOLD(FoldInc)
ZAV_DEFINE_DECLINING_FOLD(FoldTilde)
ZAV_DEFINE_DECLINING_FOLD(FoldUnMinus)
ZAV_DEFINE_DECLINING_FOLD(FoldStrAssign)
ZAV_DEFINE_DECLINING_FOLD(FoldStrEqEq)
ZAV_DEFINE_DECLINING_FOLD(FoldStrPlus)
ZAV_DEFINE_DECLINING_FOLD(FoldPlusStr)
#undef ZAV_DEFINE_DECLINING_FOLD

// ---- What the folding of calls asks of the built-ins ------------------------------

// Least form: the folding routines of the math built-ins (math, vector and
// random-number built-ins); no built-in has one, so no call is folded.
FoldHandler BuiltinFoldRoutine(const void*) { return nullptr; }

// ---- Compile-time helpers of the parse entry ------------------------------------

// Least form: the arena prelude of a source; the text stays as it is.
char* DeclareArenaPrelude(char* text, uint64_t*) { return text; }

}  // namespace zav

// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form. (The directive, comment, literal and statement-keyword handlers
// are built: directives.cpp, conditions.cpp, literals.cpp,
// statement_keywords.cpp.)
//
// Every keyword handler here answers ScanPass: the scanner then offers the
// text to the next registration and, for a word, to the word hook, exactly
// as if the keyword were not there. The hooks decline the same way, the
// folding routines fold nothing (0) and the compile-time helpers leave the
// source and the parse as they are. Each family replaces its bodies here
// with the real ones.
#include "frontend/frontend.h"

namespace zav {

#define ZAV_DEFINE_DECLINING_HANDLER(name) \
  int64_t name(TSyntax*, IrpNode*) { return ScanPass; }
#define D ZAV_DEFINE_DECLINING_HANDLER

// Least form: the handlers of the families below; each declines (ScanPass).
// Brackets and punctuation.
D(OnLeftSBracket) D(OnRightSBracket) D(OnSemicolon) D(OnEqualSign) D(OnLeftBrace)
D(OnRightBrace) D(OnDollar) D(OnAt) D(OnDot) D(OnColon) D(OnQuestion)
// Defines, option directives and inclusion.
D(OnDefine) D(OnUndef) D(OnPragma) D(OnDefineF) D(OnSetInclusion) D(OnIncludeConst)
D(OnIncludeFile) D(OnMdlReinclude) D(OnIncludeBin) D(OnIncludeOnce) D(OnSetLib)
D(OnShowIncluded) D(OnCppMode) D(OnUnsigned) D(OnDollarInside) D(OnInclude) D(OnReinclude)
D(OnUseDll)
// Loops and jumps.
D(OnForeach) D(OnFor) D(OnBreak) D(OnContinue) D(OnReturn)
// Shader kinds, class keywords and class-body keywords.
D(OnLight) D(OnSurface) D(OnDisplacement) D(OnVolume) D(OnImager) D(OnProperty) D(OnClass)
D(OnNative) D(OnNClass) D(OnStruct) D(OnUnion) D(OnArStruct) D(OnNamespace)
D(OnThisOnlyFlag) D(OnThis) D(OnThisObj) D(OnAttrib) D(OnInterface)
// Type words.
D(OnByteType) D(OnWordType) D(OnDwordType) D(OnQwordType) D(OnCharType) D(OnSwordType)
D(OnSdwordType) D(OnSqwordType) D(OnMFloatType) D(OnMDoubleType) D(OnDoubleType) D(OnPtr)
D(OnConst) D(OnVoidType) D(OnIntType) D(OnInt64Type) D(OnCvnIntType) D(OnCvnUintType)
D(OnPointType) D(OnVectorType) D(OnColorType) D(OnFloatType) D(OnObjectType)
D(OnStringType) D(OnVariantType) D(OnUniform) D(OnFunctionWord)
// Operator, typedef, linkage, storage and arena words, prefix operators,
// query blocks, access, member and function modifiers.
D(OnOperatorKeyword) D(OnTypedef) D(OnHeader) D(OnHdrRnt) D(OnBody) D(OnShared) D(OnExport)
D(OnExtern) D(OnAttribute) D(OnThread) D(OnDynamic) D(OnTls) D(OnArPtr) D(OnArNew)
D(OnGlobal) D(OnImport) D(OnInfile) D(OnOutfile) D(OnNew) D(OnDllLoadFunctions) D(OnClone)
D(OnPrint) D(OnCorvaneBlock) D(OnCorvanegBlock) D(OnPublic) D(OnProtected) D(OnPrivate)
D(OnSealed) D(OnVirtual) D(OnProcessContent) D(OnContainer) D(OnMStack) D(OnStdcall)
D(OnCdecl) D(OnSafe) D(OnNaked) D(OnSlot) D(OnFunctionPointer)
// Math built-ins.
D(OnMathAbs) D(OnMathAbsI) D(OnMathAbsI64) D(OnMathAbsVec) D(OnMathAbsI64_3) D(OnMathAcos)
D(OnMathAsin) D(OnMathAtan) D(OnMathJ0) D(OnMathJ1) D(OnMathJn) D(OnMathY0) D(OnMathY1)
D(OnMathYn) D(OnMathCeil) D(OnMathCos) D(OnMathCosh) D(OnMathDegrees) D(OnMathExp)
D(OnMathFloor) D(OnMathFrac) D(OnMathHypot) D(OnMathLdexp) D(OnMathLog) D(OnMathLog10)
D(OnMathMax) D(OnMathMin) D(OnMathMaxI) D(OnMathMinI) D(OnMathMaxI64) D(OnMathMinI64)
D(OnMathRadians) D(OnMathScalb) D(OnMathSin) D(OnMathSinh) D(OnMathSqrt) D(OnMathTan)
D(OnMathTanh) D(OnMathMod) D(OnMathSmoothstep)
// Breakpoint and constant words.
D(OnBreakpoint) D(OnFalse) D(OnTrue)

#undef D
#undef ZAV_DEFINE_DECLINING_HANDLER

// Least form: the number hook; declines.
int64_t OnNumber(TSyntax*, IrpNode*, int64_t, uint64_t) { return ScanPass; }
// Least form: the word hook. It takes only the words whose context the
// directive and literal handlers announce: the name after #ifdef, #ifndef
// or #undef, the variable after "$" in a literal, and the host variable
// after "&" in query text. Every other word declines.
int64_t detect_request_type(TSyntax* record, IrpNode*, const char* word, uint64_t length) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxDirectiveName) return TestDirectiveName(p, word, length);
  if (record->context == p->ctxStringVar) return TakeStringVariable(record, word, length);
  if (record->context == p->ctxQueryHostVar) return TakeQueryHostVar(record, word, length);
  return ScanPass;
}
// Least form: the operator-symbol hook; declines.
int64_t OnOperatorSymbol(TSyntax*, IrpNode*, const char*, uint64_t) { return ScanPass; }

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

// ---- Slots whose operations belong to the folding and the interpreter ----------

// Least form: the folding of calls and operators; nothing is folded.
int64_t TPardex::CallNode(ExprNode*) { return 0; }
int64_t TPardex::BinaryOp(int64_t, ExprNode*, ExprNode*) { return 0; }
int64_t TPardex::UnaryOp(int64_t, ExprNode*) { return 0; }

// Least form: the statement interpreter. An empty chain runs to its end;
// any node is one the interpreter does not run yet.
int64_t RunStatementList(TPardex*, BlockNode* first) { return first == nullptr ? 1 : 2; }

// ---- Compile-time helpers of the parse entry ------------------------------------

// Least form: the arena prelude of a source; the text stays as it is.
char* DeclareArenaPrelude(char* text, uint64_t*) { return text; }

}  // namespace zav

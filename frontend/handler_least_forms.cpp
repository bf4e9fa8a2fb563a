// The handlers of the families that do not run yet, and the routines of
// the rest of the front end that the parser core calls, in their least
// form. (The directive, comment, literal, statement-keyword, word,
// declaration-word and statement-end handlers are built elsewhere.)
//
// Most keyword handlers here answer ScanPass: the scanner then offers the
// text to the next registration and, for a word, to the word hook, exactly
// as if the keyword were not there; the common type words and "$" record
// what the declarations read. The number hook declines the same way, the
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
D(OnLeftSBracket) D(OnRightSBracket) D(OnLeftBrace) D(OnRightBrace) D(OnAt) D(OnDot)
D(OnColon) D(OnQuestion)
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
// Type words (those that record a type are below).
D(OnWordType) D(OnDwordType) D(OnQwordType) D(OnSwordType) D(OnSdwordType) D(OnSqwordType)
D(OnMFloatType) D(OnMDoubleType) D(OnPtr) D(OnConst) D(OnVoidType) D(OnCvnIntType)
D(OnCvnUintType) D(OnPointType) D(OnVectorType) D(OnColorType) D(OnUniform) D(OnFunctionWord)
// Operator, typedef, linkage, storage and arena words, prefix operators,
// query blocks, access, member and function modifiers.
D(OnOperatorKeyword) D(OnTypedef) D(OnHeader) D(OnHdrRnt) D(OnBody) D(OnShared) D(OnArPtr)
D(OnArNew) D(OnNew) D(OnDllLoadFunctions) D(OnClone)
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
// Breakpoint.
D(OnBreakpoint)

#undef D
#undef ZAV_DEFINE_DECLINING_HANDLER

// Least form: the type words variant, string, object, float, int and
// bool, int64, char and SBYTE, BYTE and double. Each records its type code
// at the start of a statement, inside brackets (after a comma too) and in
// a class-like declaration, and declines anywhere else; the prologue,
// sections, unsigned, cpp_mode and the sizeof test are the type family's.
namespace {
int64_t RecordTypeWord(TSyntax* record, int64_t code) {
  TPardex* p = PardexOf(record);
  if (record->context == p->argContext) PopContext(record, 1);
  const bool atStart = record->context == 1 && p->lastNode == nullptr;
  if (!atStart && record->context != p->bracketContext && p->classKind == 0) return ScanPass;
  p->pendingType = code;
  p->savedType = code;
  p->typeWordSeen = 1;
  return ScanDone;
}
}  // namespace
int64_t OnVariantType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Variant); }
int64_t OnStringType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::String); }
int64_t OnObjectType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Object); }
int64_t OnFloatType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Float); }
int64_t OnIntType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Int); }
int64_t OnInt64Type(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Int64); }
int64_t OnCharType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Char); }
int64_t OnByteType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::Byte); }
int64_t OnDoubleType(TSyntax* r, IrpNode*) { return RecordTypeWord(r, TypeCode::CDouble); }

// Least form: "$" before a name (type words): the word that follows is a
// variant variable; the function-header forms are the type family's.
int64_t OnDollar(TSyntax* record, IrpNode*) {
  PushContext(record, PardexOf(record)->ctxDollar, 0);
  return ScanDone;
}

// Least form: the number hook; declines.
int64_t OnNumber(TSyntax*, IrpNode*, int64_t, uint64_t) { return ScanPass; }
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

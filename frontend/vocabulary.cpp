// The parser's vocabulary: the keyword and comment-mode registrations in
// their order, the contexts in their creation order, and the three
// constant-folding tables; and the parser's construction, which walks
// them and declares the thread class.
//
// The order of each table is part of the language: a keyword registered
// later is met first in its bucket, and the context ids follow from the
// creation order. The constructor walks these tables; nothing else fixes
// the order.
#include <new>

#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

FrontEndGlobals g_FrontEnd = {nullptr, nullptr, nullptr};

// ---- Keywords ------------------------------------------------------------------

#define K(text, handler) {text, &handler, 0, {}}
#define KC(text, handler) {text, &handler, 1, {}}

const KeywordRegistration g_PardexKeywords[kPardexKeywordCount] = {
    K("[", OnLeftSBracket), K("]", OnRightSBracket), K("/*", OnBlockCommentStart),
    K("//", OnLineCommentStart), K(";", OnSemicolon), K("=", OnEqualSign), K("{", OnLeftBrace),
    K("}", OnRightBrace), KC("\"", OnDoubleQuote), KC("$", OnDollar), KC("@", OnAt),
    KC(".", OnDot), KC(":", OnColon), KC("?", OnQuestion), KC("'", OnQuote), KC("#", OnSharp),
    K("\n", OnLineFeed),
    // 18-39: directives and the word unsigned
    K("define", OnDefine), K("ifdef", OnIfdef), K("ifndef", OnIfndef), K("endif", OnEndif),
    K("elif", OnElif), K("undef", OnUndef), K("pragma", OnPragma), K("define_f", OnDefineF),
    K("set_inclusion", OnSetInclusion), K("include_const", OnIncludeConst),
    K("include_file", OnIncludeFile), K("mdl_reinclude", OnMdlReinclude),
    K("include_bin", OnIncludeBin), K("include_once", OnIncludeOnce), K("set_lib", OnSetLib),
    K("show_included", OnShowIncluded), K("cpp_mode", OnCppMode), K("unsigned", OnUnsigned),
    K("dollar_inside", OnDollarInside), K("include", OnInclude), K("reinclude", OnReinclude),
    K("use_dll", OnUseDll),
    // 40-52: statements
    K("foreach", OnForeach), K("for", OnFor), KC("break", OnBreak), KC("continue", OnContinue),
    KC("return", OnReturn), K("if", OnIf), K("else", OnElse), K("switch", OnSwitch),
    K("case", OnCase), K("default", OnDefault), K("do", OnDo), K("while", OnWhile),
    K("goto", OnGoto),
    // 53-70: shader kinds, class keywords, class-body keywords
    K("light", OnLight), K("surface", OnSurface), K("displacement", OnDisplacement),
    K("volume", OnVolume), K("imager", OnImager), K("property", OnProperty),
    K("class", OnClass), K("native", OnNative), K("nclass", OnNClass), K("struct", OnStruct),
    K("union", OnUnion), K("ar_struct", OnArStruct), K("namespace", OnNamespace),
    K("this_only_flag", OnThisOnlyFlag), K("this", OnThis), K("this_obj", OnThisObj),
    K("attrib", OnAttrib), K("interface", OnInterface),
    // 71-100: type words
    K("BYTE", OnByteType), K("WORD", OnWordType), K("DWORD", OnDwordType),
    K("QWORD", OnQwordType), K("char", OnCharType), K("SBYTE", OnCharType),
    K("SWORD", OnSwordType), K("SDWORD", OnSdwordType), K("SQWORD", OnSqwordType),
    K("m_float", OnMFloatType), K("m_double", OnMDoubleType), K("double", OnDoubleType),
    K("ptr", OnPtr), K("const", OnConst), K("void", OnVoidType), K("int", OnIntType),
    K("int64", OnInt64Type), K("CVN_INT", OnCvnIntType), K("CVN_UINT", OnCvnUintType),
    K("bool", OnBoolType), K("point", OnPointType), K("vector", OnVectorType),
    K("normal", OnVectorType), K("color", OnColorType), K("float", OnFloatType),
    K("object", OnObjectType), K("string", OnStringType), K("variant", OnVariantType),
    K("uniform", OnUniform), K("function", OnFunctionWord),
    // 101-141: operator, typedef, linkage, storage, arena, prefix operators,
    // query blocks, try, access, member and function modifiers
    K("operator", OnOperatorKeyword), K("typedef", OnTypedef), K("header", OnHeader),
    K("hdr_rnt", OnHdrRnt), K("body", OnBody), K("shared", OnShared), K("export", OnExport),
    K("extern", OnExtern), K("__attribute__", OnAttribute), K("thread", OnThread),
    K("dynamic", OnDynamic), K("tls", OnTls), K("ar_ptr", OnArPtr), K("ar_new", OnArNew),
    K("GLOBAL", OnGlobal), K("import", OnImport), K("infile", OnInfile),
    K("outfile", OnOutfile), K("new", OnNew), K("DLL_LoadFunctions", OnDllLoadFunctions),
    K("clone", OnClone), K("print", OnPrint), K("corvane", OnCorvaneBlock),
    K("corvaneg", OnCorvanegBlock), K("try", OnTry), K("catch", OnCatch),
    K("public", OnPublic), K("protected", OnProtected), K("private", OnPrivate),
    K("sealed", OnSealed), K("virtual", OnVirtual), K("process_content", OnProcessContent),
    K("container", OnContainer), K("m_stack", OnMStack), K("__stdcall", OnStdcall),
    K("__cdecl", OnCdecl), K("__safe", OnSafe), K("__naked", OnNaked), K("naked", OnNaked),
    K("__slot", OnSlot), K("f_ptr", OnFunctionPointer),
    // 142-183: math built-ins
    K("abs", OnMathAbs), K("absI", OnMathAbsI), K("absI64", OnMathAbsI64),
    K("absVec", OnMathAbsVec), K("absI64_3", OnMathAbsI64_3), K("acos", OnMathAcos),
    K("asin", OnMathAsin), K("atan", OnMathAtan), K("j0", OnMathJ0), K("j1", OnMathJ1),
    K("jn", OnMathJn), K("y0", OnMathY0), K("y1", OnMathY1), K("yn", OnMathYn),
    K("ceil", OnMathCeil), K("cos", OnMathCos), K("cosh", OnMathCosh),
    K("degrees", OnMathDegrees), K("DEG", OnMathDegrees), K("exp", OnMathExp),
    K("floor", OnMathFloor), K("frac", OnMathFrac), K("hypot", OnMathHypot),
    K("ldexp", OnMathLdexp), K("log", OnMathLog), K("log10", OnMathLog10), K("max", OnMathMax),
    K("min", OnMathMin), K("maxI", OnMathMaxI), K("minI", OnMathMinI),
    K("maxI64", OnMathMaxI64), K("minI64", OnMathMinI64), K("radians", OnMathRadians),
    K("RAD", OnMathRadians), K("scalb", OnMathScalb), K("sin", OnMathSin),
    K("sinh", OnMathSinh), K("sqrt", OnMathSqrt), K("tan", OnMathTan), K("tanh", OnMathTanh),
    K("mod", OnMathMod), K("smoothstep", OnMathSmoothstep),
    // 184-187: breakpoint and constant words
    K("BP", OnBreakpoint), K("false", OnFalse), K("NULL", OnFalse), K("true", OnTrue),
};

// Consulted only while raw text is collected; registered after the
// comment-symbol hook, each at the head of the one list.
const KeywordRegistration g_PardexCommentKeywords[kPardexCommentKeywordCount] = {
    KC("{", OnBraceInText),      KC("}", OnCloseBraceInText), KC("<", OnLessInText),
    KC("&", OnHostVarMark),      KC("$", OnDollarInText),     KC("\"", OnDoubleQuote),
    KC("'", OnQuote),            KC("\r", OnLineEnd),         KC("\n", OnLineEnd),
    KC("*/", OnCommentEnd),      KC("/*", OnBlockCommentInText),
    KC("//", OnLineCommentInText), KC(";", OnSemicolonInText), KC("ifdef", OnIfdef),
    KC("ifndef", OnIfndef),      KC("endif", OnEndif),        KC("elif", OnElif),
    KC("#", OnSharp),            KC("else", OnElse),          K("define", OnDefine),
};

#undef K
#undef KC

// ---- Contexts ------------------------------------------------------------------

#define C(name) {#name, &TPardex::name}

const PardexContext g_PardexContexts[kPardexContextCount] = {
    C(ctxSkipLine), C(ctxBlockComment), C(ctxPointWord), C(ctxUniformWord), C(ctxStringText),
    C(ctxShaderName), C(ctxInitClosed), C(ctxBreak), C(ctxContinue), C(ctxSwitchBody),
    C(ctxDefaultLabel), C(ctxDoTail), C(ctxDoWhileEnd), C(ctxUnresolvedMember), C(ctxUseDll),
    C(ctxIncludeConst), C(ctxIncludeBin), C(ctxIncludeFile), C(ctxShowIncluded),
    C(ctxDollarInside), C(ctxCppMode), C(ctxUnused34), C(ctxUnsigned), C(ctxNativeOnlyValue),
    C(ctxSetInclusion), C(ctxInclusionValue), C(ctxDefine), C(ctxMacroDefName),
    C(ctxMacroUseName), C(ctxMacroDefParams), C(ctxMacroUseArgs), C(ctxMacroDefParamRead),
    C(ctxMacroUseArgRead), C(ctxMacroBody), C(ctxMacroText), C(ctxShaderBody), C(ctxConstWord),
    C(ctxQualifier), C(ctxQualifiedMember), C(ctxUnnamed52), C(ctxUnused53), C(ctxClassName),
    C(ctxClassHeader), C(ctxBaseList), C(ctxAfterName), C(ctxFirstColon), C(ctxScopeMember),
    {"ctxPrintWord", &TPardex::pairContext}, C(ctxSubscript), C(ctxClassArray), C(ctxDollar),
    C(ctxFuncDeclName), {"ctxCallArgs", &TPardex::callContext}, C(ctxRefParam),
    C(ctxAfterQuestion), C(ctxUnused68), C(ctxQueryBlock), C(ctxQueryText),
    C(ctxQueryHostVar), C(ctxAccessLabel), C(ctxThisMember), C(ctxStringVar),
    C(ctxOperatorName), C(ctxClassDeclarator), C(ctxClassOperand), C(ctxBracketTypeName),
    C(ctxFnPtrName), C(ctxAttrib), C(ctxRefHeader), C(ctxTypedef), C(ctxLinkage),
    C(ctxDirective), C(ctxSkipBranch), C(ctxDirectiveName), C(ctxGotoLabel),
    C(ctxDestructorName), C(ctxClassArrayDone), C(ctxFunctionName), C(ctxSlotNumber),
};

#undef C

// ---- Folding tables --------------------------------------------------------------

namespace {

struct FoldRow {
  int64_t code;
  FoldHandler handler;
  int64_t assignKind;
};

const FoldRow kNumericRows[] = {
    {ExprOp::MulEq, &FoldMulEq, 1},   {ExprOp::DivEq, &FoldDivEq, 1},
    {ExprOp::MinusEq, &FoldMinusEq, 1}, {ExprOp::PlusEq, &FoldPlusEq, 1},
    {ExprOp::Eq, &FoldEq, 2},         {ExprOp::LogOr, &FoldLogOr, 0},
    {ExprOp::LogAnd, &FoldLogAnd, 0}, {ExprOp::Bior, &FoldBior, 0},
    {ExprOp::Beor, &FoldBeor, 0},     {ExprOp::And, &FoldAnd, 0},
    {ExprOp::NotEq, &FoldNotEq, 0},   {ExprOp::EqEq, &FoldEqEq, 0},
    {ExprOp::MoreEq, &FoldMoreEq, 0}, {ExprOp::NotMore, &FoldNotMore, 0},
    {ExprOp::More, &FoldMore, 0},     {ExprOp::LessEq, &FoldLessEq, 0},
    {ExprOp::NotLess, &FoldNotLess, 0}, {ExprOp::Less, &FoldLess, 0},
    {ExprOp::RShift, &FoldRShift, 0}, {ExprOp::LShift, &FoldLShift, 0},
    {ExprOp::Minus, &FoldMinus, 0},   {ExprOp::Plus, &FoldPlus, 0},
    {ExprOp::Mod, &FoldMod, 0},       {ExprOp::Mul, &FoldMul, 0},
    {ExprOp::Div, &FoldDiv, 0},       {ExprOp::UnPlus, &FoldUnPlus, 0},
    {ExprOp::Dec, &FoldDec, 2},       {ExprOp::Inc, &FoldInc, 2},
    {ExprOp::UnNot, &FoldTilde, 0},   {ExprOp::UnMinus, &FoldUnMinus, 0},
    {ExprOp::ModEq, nullptr, 1},      {ExprOp::AndEq, nullptr, 1},
    {ExprOp::BiorEq, nullptr, 1},     {ExprOp::BeorEq, nullptr, 1},
    {ExprOp::LShiftEq, nullptr, 1},   {ExprOp::RShiftEq, nullptr, 1},
};

const FoldRow kLeftTextRows[] = {
    {ExprOp::Eq, &FoldStrAssign, 0},
    {ExprOp::EqEq, &FoldStrEqEq, 0},
    {ExprOp::Plus, &FoldStrPlus, 0},
};

const FoldRow kRightTextRows[] = {
    {ExprOp::Plus, &FoldPlusStr, 0},
};

FoldOpEntry* NewFoldTable(const FoldRow* rows, size_t n) {
  auto* table = static_cast<FoldOpEntry*>(
      AllocSFill(static_cast<int64_t>(kFoldTableEntries * sizeof(FoldOpEntry)), 0));
  for (size_t i = 0; i < n; ++i) {
    table[rows[i].code].handler = rows[i].handler;
    table[rows[i].code].assignKind = rows[i].assignKind;
  }
  return table;
}

}  // namespace

// The tables are made once and never freed: every parser of the process
// reads them. They are filled under a function-local static, so that two
// first constructions on two threads cannot make two sets.
// Built once for the process, under the static's guard; read only after.
void BuildFoldTables() {
  static const bool built = [] {
    g_FrontEnd.leftTextFoldTable =
        NewFoldTable(kLeftTextRows, sizeof(kLeftTextRows) / sizeof(FoldRow));
    g_FrontEnd.rightTextFoldTable =
        NewFoldTable(kRightTextRows, sizeof(kRightTextRows) / sizeof(FoldRow));
    g_FrontEnd.foldTable = NewFoldTable(kNumericRows, sizeof(kNumericRows) / sizeof(FoldRow));
    return true;
  }();
  (void)built;
}

// ---- Construction ---------------------------------------------------------------

namespace {

// A heap copy of a name, length + 1 bytes.
char* CopyName(const char* text) {
  const uint64_t n = PrsStrLen(text);
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  PrsCopyBytes(copy, text, n + 1);
  return copy;
}

void NoMemory(const char* what, const char* text) {
  platform_eprintf("[FRONTEND] no memory for the %s \"%s\"\n", what, text);
}

}  // namespace

// Every field starts as its initialiser says (0 but classCount); the base
// has made the scanner record, the owner, contexts 4 to 12 and the operator
// tokens. The order of the steps fixes the context ids and the order of the
// nodes in each bucket. A keyword that could not be registered for want of
// memory is reported on standard error and is then missing, as the scanner
// leaves it. A new parser is a new compilation: its context, reached by
// this thread from now on, starts empty, and its symbols are the
// process-wide ones until it defines its own.
TPardex::TPardex() {
  TSyntax* s = scanner;
  frontContext = NewFrontEndContext();
  exprWords = &frontContext->Expr;
  BuildFoldTables();
  ResetDeclWords(*frontContext);
  ResetDeclarators(*frontContext);
  ResetPunctuationWords(*frontContext);
  ResetDeclHelpers(*frontContext);
  ResetClassSemantics(*frontContext);
  // No include open, no re-include mode.
  frontContext->Preprocessor = PreprocessorGlobals{nullptr, 0};
  defineList = g_Symbols.globalSymbols;

  for (const PardexContext& c : g_PardexContexts) this->*(c.field) = CreateContext(s);
  BuildWordStepIndex(this);

  AddChifrIrp(s, &OnNumber, ownerNumber2);
  AddNoIrpIrp(s, &detect_request_type, ownerNumber2);
  AddSpecialHook(s, &OnOperatorSymbol, ownerNumber2);
  for (const KeywordRegistration& k : g_PardexKeywords) {
    IrpNode* node = AddIrp(s, k.text, k.handler, k.ownerCopy != 0 ? ownerNumber : ownerNumber2);
    if (node == nullptr) {
      NoMemory("keyword", k.text);
    } else if (k.handler == &OnFunctionPointer) {
      node->payload = kFnPtrPayload;
    }
  }
  AddCommentNoIrp(s, &CommentHook, ownerNumber2);
  for (const KeywordRegistration& k : g_PardexCommentKeywords) {
    if (AddCommentIrp(s, k.text, k.handler, k.ownerCopy != 0 ? ownerNumber : ownerNumber2) ==
        nullptr) {
      NoMemory("comment keyword", k.text);
    }
  }

  // The thread class and its one instance.
  auto* thread = static_cast<ClassRecord*>(AllocSFill(sizeof(ClassRecord), 0));
  thread->name = CopyName("TThread");
  thread->kind = 1;
  thread->number = ++classCount;
  thread->forward = 1;
  thread->nextClass = classList;
  classList = thread;
  auto* thr = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  thr->name = CopyName("Thr");
  thr->type = 32;
  thr->classRecord = thread;
  thr->next = globalVars;
  if (globalVars != nullptr) globalVars->prev = thr;
  globalVars = thr;

  funcTrees = 1;
}

TPardex* TPardex::Create() {
  void* block = AllocSFill(sizeof(TPardex), 0);
  return new (block) TPardex();
}

}  // namespace zav

// The type words variant, string, object, float, color, vector, normal,
// point, int64, int, bool, unsigned, function and void, and the prefixes
// "$" and "@".
//
// A type word runs one sequence: its decline test (inside sizeof's
// brackets some decline, so that the word handler reads them as the
// operand), the prologue that closes the modifier contexts before it, the
// end of a section prefix, castDepth, and then the acceptance test of its
// row; an accepted word records its code as pendingType and savedType. A
// refused word has run the steps before its test: the contexts they popped
// stay popped, and the pending declaration keeps its earlier values.
//
// Positions a type word may stand at:
//   S  statement start: the statement level with nothing gathered yet
//   P  directly after "(" (a parameter list, a cast)
//   K  a class-like declaration is open (classKind)
//   C  a class declaration is pending (pendingState 19)
//   D  inside the braces of DLL_LoadFunctions
//   U  after unsigned
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr uint64_t kAtOperatorArg = 1000;
constexpr int64_t kAtOperatorCode = 2;

constexpr uint32_t kS = kAtStatementStart;
constexpr uint32_t kP = kAfterOpenBracket;
constexpr uint32_t kK = kInClassBody;
constexpr uint32_t kC = kClassPending;
constexpr uint32_t kD = kInDllBraces;
constexpr uint32_t kU = kAfterUnsigned;

// One row of the ordinary type words.
struct TypeWordRow {
  int64_t code;        // 0: int64, int and bool, whose code depends on cpp_mode
  bool sizeofDeclines;
  bool attribDeclines;
  bool endsSection;
  uint32_t positions;
  const char* refusal;
};

int64_t OrdinaryTypeWord(TSyntax* s, const TypeWordRow& row, bool isInt64, bool isPoint) {
  TPardex* p = PardexOf(s);
  if (row.sizeofDeclines && IsSizeofOperand(s) == 1) return ScanPass;
  if (row.attribDeclines && s->context == p->ctxAttrib) return ScanPass;
  CloseTypeModifiers(s, 0);
  if (row.endsSection && s->context == p->ctxLinkage) {
    PopContext(s, 1);
    p->numberedDecl = 1;
  }
  p->castDepth = p->depth;
  if (isPoint && s->context == p->operatorContext && p->conditionFlag == BlockKind::Shader &&
      p->depth == 1) {
    PushContext(s, p->ctxPointWord, 0);
    return ScanDone;
  }
  if (TypeWordAccepted(s, row.positions) == 0) return ReportUnexpected(s, row.refusal);
  int64_t code = row.code;
  if (code == 0) {
    if (p->cppMode == 0) {
      code = isInt64 ? TypeCode::Int64 : TypeCode::Int;
    } else if (s->context == p->ctxUnsigned) {
      PopContext(s, 1);
      code = isInt64 ? TypeCode::Qword : TypeCode::Dword;
    } else {
      code = isInt64 ? TypeCode::SQword : TypeCode::SDword;
    }
  }
  return RecordTypeWord(s, code);
}

constexpr TypeWordRow kVariantRow{TypeCode::Variant, false, false, true, kS | kP | kK,
                                  "Unexpected 'variant'"};
constexpr TypeWordRow kStringRow{TypeCode::String, false, true, true, kS | kP,
                                 "Unexpected 'string'"};
constexpr TypeWordRow kObjectRow{TypeCode::Object, false, false, false, kS | kP | kK,
                                 "Unexpected 'object'"};
constexpr TypeWordRow kFloatRow{TypeCode::Float, true, false, true, kS | kP | kK | kD,
                                "Unexpected 'float'"};
constexpr TypeWordRow kColorRow{TypeCode::Color, false, false, false, kS | kP | kK,
                                "Unexpected 'color'"};
constexpr TypeWordRow kVectorRow{TypeCode::Vector, false, false, false, kS | kP | kC,
                                 "Unexpected 'vector'"};
constexpr TypeWordRow kPointRow{TypeCode::Vector, false, false, false, kS | kP | kC,
                                "Unexpected 'point'"};
constexpr TypeWordRow kInt64Row{0, true, false, true, kS | kP | kU | kC | kD,
                                "Unexpected 'int64'"};
constexpr TypeWordRow kIntRow{0, true, false, true, kS | kP | kU | kC | kD, "Unexpected 'int'"};

// The function form of function and void: a declaration whose return type
// is variant, the function's name next.
int64_t FunctionForm(TSyntax* s) {
  TPardex* p = PardexOf(s);
  CloseTypeModifiers(s, 1);
  p->pendingType = TypeCode::Variant;
  p->savedType = TypeCode::Variant;
  PushContext(s, p->ctxFunctionName, 0);
  return ScanDone;
}

}  // namespace

int64_t RecordTypeWord(TSyntax* s, int64_t code) {
  TPardex* p = PardexOf(s);
  p->pendingType = code;
  p->frontContext->Declarators.boolWordPending = 0;
  // A cast's type word inside an initializer's bracket is not the list's:
  // the next declarator keeps the type the list began with.
  const bool castWord = p->nativeMode != kNativeForm && p->depth > 0 && p->conditionFlag != BlockKind::FuncDecl;
  if (!castWord) p->savedType = code;
  p->typeWordSeen = 1;
  return ScanDone;
}

// ---- Shared steps ------------------------------------------------------------------

int64_t TypeWordAccepted(TSyntax* record, uint32_t positions) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  const bool holds = ((positions & kS) != 0 && c == 1 && p->lastNode == nullptr) ||
                     ((positions & kP) != 0 && c == p->bracketContext) ||
                     ((positions & kK) != 0 && p->classKind != 0) ||
                     ((positions & kC) != 0 && p->conditionFlag == kClassDeclPending) ||
                     ((positions & kD) != 0 && p->dllState == kDllBlockBraces) ||
                     ((positions & kU) != 0 && c == p->ctxUnsigned);
  return holds ? 1 : 0;
}

void CloseTypeModifiers(TSyntax* record, int64_t keepModifiers) {
  TPardex* p = PardexOf(record);
  if (keepModifiers == 0) {
    if (record->context == p->argContext) {
      PopContext(record, 1);
    } else {
      if (record->context == p->ctxConstWord) PopContext(record, 1);
      if (record->context == p->ctxUniformWord) PopContext(record, 1);
    }
  }
  if (record->context == p->ctxAccessLabel) {
    p->memberAccess = static_cast<int64_t>(record->contextData);
    PopContext(record, 1);
  }
}

int64_t IsSizeofOperand(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (record->context != p->bracketContext) return 0;
  ExprOperand* last = p->ItemLast();
  const auto* f = static_cast<const FuncRecord*>(OpenItemRecord(last));
  return f != nullptr && decl::NameEquals(f->name, "sizeof") ? 1 : 0;
}

void ResetDeclarators(FrontEndContext& fx) {
  fx.Declarators = DeclaratorGlobals{};
  fx.PlaceholderArrayList.count = 0;
}

// ---- The ordinary type words -------------------------------------------------------

int64_t OnVariantType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kVariantRow, false, false); }
int64_t OnStringType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kStringRow, false, false); }
int64_t OnObjectType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kObjectRow, false, false); }
int64_t OnFloatType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kFloatRow, false, false); }
int64_t OnColorType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kColorRow, false, false); }
int64_t OnVectorType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kVectorRow, false, false); }
int64_t OnPointType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kPointRow, false, true); }
int64_t OnInt64Type(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kInt64Row, true, false); }
int64_t OnIntType(TSyntax* r, IrpNode*) { return OrdinaryTypeWord(r, kIntRow, false, false); }
// bool is an int; a function's header keeps the word for what it reports
// about its result.
int64_t OnBoolType(TSyntax* r, IrpNode*) {
  const int64_t result = OrdinaryTypeWord(r, kIntRow, false, false);
  if (result == ScanDone) PardexOf(r)->frontContext->Declarators.boolWordPending = 1;
  return result;
}

// Only with cpp_mode; the int or int64 that follows takes the unsigned
// code, any other word leaves the context where it is.
int64_t OnUnsigned(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->cppMode == 0) return ReportUnexpected(record, "Unexpected 'unsigned'");
  CloseTypeModifiers(record, 0);
  p->castDepth = p->depth;
  if (TypeWordAccepted(record, kS | kP | kU | kC | kD) == 0) {
    return ReportUnexpected(record, "Unexpected 'unsigned'");
  }
  PushContext(record, p->ctxUnsigned, 1);
  return ScanDone;
}

// Only on the compile path, and only where no context is pushed.
int64_t OnFunctionWord(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->driverCompile == 0 || record->context != 1 || decl::ReturnValuePending(p)) {
    return ReportUnexpected(record, "Unexpected 'function'. Reserved word.");
  }
  return FunctionForm(record);
}

// The machine type 257 where a type may stand (a native declaration that
// begins with it returns nothing; one right after a header's "(" is
// marked for the ")" that may drop it), the word function at the
// statement level after other items and inside DLL_LoadFunctions braces.
int64_t OnVoidType(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  const bool native = p->nativeMode == kNativeForm;
  if (p->conditionFlag == BlockKind::FuncDecl && (c == p->argContext || c == p->bracketContext)) {
    if (native && c == p->bracketContext) {
      p->frontContext->Declarators.typeWordMark = record->buffer;
      p->frontContext->Declarators.typeWordMarkOffset = record->offset;
    }
    return OnMachineType(record, node, TypeCode::Byte);
  }
  if (c == p->bracketContext) return OnMachineType(record, node, TypeCode::Byte);
  if (TypeWordAccepted(record, kS) == 1) {
    const int64_t r = OnMachineType(record, node, TypeCode::Byte);
    p->frontContext->Declarators.voidReturnPending = 1;
    return r;
  }
  if (c != 1 && p->dllState != kDllBlockBraces) {
    return ReportUnexpected(record, "Unexpected 'void'. Reserved word.");
  }
  return FunctionForm(record);
}

// ---- "$" and "@" ---------------------------------------------------------------------

// "$" before a name makes a variant variable; right after "&" in a
// function header, or after a type word and "&" inside brackets, it makes
// the parameter a variant by reference.
int64_t OnDollar(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxRefHeader) {
    PopContext(record, 1);
    p->pendingType = TypeCode::Variant;
    p->savedType = TypeCode::Variant;
    p->byRefMark = 1;
    return ScanDone;
  }
  if (record->context == p->ctxRefParam) {
    PopContext(record, 1);
    PushContext(record, p->ctxDollar, 0);
    return ScanDone;
  }
  if (p->driverCompile == 0) return ReportUnexpected(record, "Unexpected '$'");
  CloseTypeModifiers(record, 0);
  PushContext(record, p->ctxDollar, 0);
  return ScanDone;
}

// "@" marks the object a declaration of a class type declares: once per
// declaration, as a prefix operator item (code 2, argument 1000) that the
// compiler reads, and as the parser's mark that the declared record takes.
// The declaration has its class when a class name was read as its type
// (lookupClass, with the object type or the class-name context) or its
// record (pendingClassVar).
int64_t OnAt(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  const bool objectType = p->lookupClass != nullptr && p->pendingType == TypeCode::Object;
  const bool declared = p->lookupClass != nullptr || p->pendingClassVar != nullptr;
  if ((c == p->ctxAfterName || objectType) && declared && p->classAtMark == 0) {
    p->classAtMark = 1;
    ExprOperand* item = AsOperand(p->NewNode());
    if (item == nullptr) return ScanError;
    item->base.kind = item->base.parsedKind = ItemOperator;
    item->base.unary = 1;
    item->base.code = kAtOperatorCode;
    item->base.aux = kAtOperatorArg;
    item->base.depth = p->depth;
    return ScanDone;
  }
  if (c == p->operandContext && p->firstNode == p->lastNode) {
    return p->ReportValueNotFound("@", 0);
  }
  return ReportUnexpected(record, "Unexpected '@'");
}

}  // namespace zav

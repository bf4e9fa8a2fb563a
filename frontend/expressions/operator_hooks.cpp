// What the operator characters mean to the parser before the base takes
// them as operators: the star of pointer declarators, class-pointer casts,
// function-pointer declarators and sizeof(T *); the "~" of a destructor
// name; the "-" and ">" of this-> and the end of an expression embedded in
// query text; the "&" of by-reference parameters; the "^" of a cross
// product. Each answers ScanPass (1) to leave the character to the base,
// ScanDone when it took it, ScanError after a report.
#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "frontend/statements/query_blocks.h"

namespace zav {

namespace {

constexpr int64_t kClassKindNClass = 4;   // nclass
constexpr int64_t kClassKindStruct = 6;   // struct, union, ar_struct
constexpr int64_t kCrossProduct = 28;     // the operator code of "^" between vectors

bool IsMachineType(int64_t t) { return t >= 256 && t <= 767; }

// sizeof(Name *), sizeof(Name **), sizeof(Name * ): the name becomes
// CVN_UINT and the scan resumes at the ")". Native code only.
bool TakeSizeofPointer(TPardex* p, TSyntax* s) {
  ExprOperand* name = p->ItemLast();
  if (p->nativeMode != kNativeForm || name == nullptr || name->base.parsedKind != ItemNamed ||
      ItemRecord(name) == 0) {
    return false;
  }
  // The name is the item's text, or the name of the reference an
  // unresolved word made.
  const bool text = name->operandKind == TypeCode::String;
  auto* ref = reinterpret_cast<QualifiedRef*>(ItemRecord(name));
  if (!text && (name->operandKind != OperandKind::Unresolved || !IsRecord(ref) || ref->name == nullptr)) {
    return false;
  }
  const auto* sizeofRecord = static_cast<const FuncRecord*>(OpenItemRecord(name->listPrev));
  if (sizeofRecord == nullptr || !decl::NameEquals(sizeofRecord->name, "sizeof")) return false;
  uint64_t at = s->offset;
  while (at < s->bufferLength &&
         (s->buffer[at] == '*' || s->buffer[at] == ' ' || s->buffer[at] == '\t')) {
    ++at;
  }
  const bool ends = at >= s->bufferLength || s->buffer[at] == 0;
  if (!(at < s->bufferLength && s->buffer[at] == ')') && !(ends && p->macroExpansion != nullptr)) {
    return false;
  }
  static constexpr char kUint[] = "CVN_UINT";
  if (text) {
    if (ReallocCh(&ItemRecord(name), sizeof kUint) != 0) return false;
    PrsCopyBytes(reinterpret_cast<char*>(ItemRecord(name)), kUint, sizeof kUint);
  } else {
    FreeBlock(ref->name);  // the references' names are S-heap copies
    ref->name = decl::CopyHeapName(kUint);
  }
  s->offset = at - 1;  // the scanner reads the ")" (or the end) next
  return true;
}

// One more star on the variable record of a class-typed declarator; a
// native record declared with an array typedef takes the typedef again at
// its new level.
void DeepenClassVar(TPardex* p) {
  VarRecord* v = p->pendingClassVar;
  ++v->level;
  if (p->nativeMode == kNativeForm && v == p->frontContext->DeclWords.pendingArrayVar &&
      p->frontContext->DeclWords.appliedArrayTypedef >= 0) {
    ApplyArrayTypedef(p, v, p->frontContext->DeclWords.appliedArrayTypedef);
  }
}

bool IsVectorVariable(const ExprOperand* item) {
  const int64_t k = item->operandKind;
  if (k == TypeCode::Color || k == TypeCode::Vector) return true;
  if (k != 13 && k != 16 && k != 22) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(item->origWords[0]);
  return IsRecord(v) && (v->type == TypeCode::Color || v->type == TypeCode::Vector);
}

}  // namespace

// The tests in their order; the first that applies decides.
int64_t TPardex::OnMul() {
  TSyntax* s = scanner;
  const uint64_t c = s->context;
  const bool native = nativeMode == kNativeForm;
  ExprOperand* last = ItemLast();

  // 1. sizeof of a pointer type.
  if (TakeSizeofPointer(this, s)) return ScanDone;
  // A product in a declared bound (a member's int a[2 * 3] too, whose star
  // would otherwise count as a declarator's).
  if (RefuseOperatorInBound(this) == 1) return ScanError;
  // 2. A pointer to the class or structure just named.
  if ((c == ctxAfterName || c == ctxClassDeclarator) && IsRecord(lookupClass) &&
      (lookupClass->kind == kClassKindNClass || lookupClass->kind == kClassKindStruct)) {
    PopContext(s, 1);
    pendingType = TypeCode::Pointer;
    pendingPointee =
        lookupClass->kind == kClassKindNClass ? TypeCode::ClassType : TypeCode::StructType;
    ++pointerPrefixCount;
    return ScanDone;
  }
  // 3. The star of a function-pointer declarator: its bracket is the
  // declarator's, not the expression's.
  if (c == bracketContext && last != nullptr && last->declMark == 0 && pendingType != 0 &&
      fnPtrState == 0 && dllState == 0 && funcDeclSeen == 0 && castDepth < depth) {
    PopContext(s, 1);
    PushContext(s, ctxFnPtrName, 0);
    fnPtrState = 1;
    --depth;
    return ScanDone;
  }
  // 4. A cast to a class pointer.
  if (c == ctxBracketTypeName) {
    auto* cast = reinterpret_cast<CastTarget*>(last != nullptr ? ItemRecord(last) : 0);
    if (IsRecord(cast)) ++cast->level;
    return ScanDone;
  }
  // 5. Declarator stars.
  const bool inClassBody = native && c == 1 && currentClass != nullptr &&
                           currentFunction == nullptr && pendingType != 0;
  if ((c == 1 && last == nullptr) || c == bracketContext || conditionFlag == kClassDeclPending ||
      inClassBody) {
    const bool arena = IsRecord(currentClass) && currentClass->arenaStruct != 0;
    if ((native || arena) && conditionFlag == kClassDeclPending && c == ctxClassDeclarator &&
        pendingType == TypeCode::Pointer && pendingClassVar != nullptr) {
      DeepenClassVar(this);
      return ScanDone;
    }
    const int64_t t = pendingType;
    // int64 is the 8-byte integer in both forms, so its pointers step by
    // 8 bytes over the signed 8-byte words of a buffer (int64* w).
    if (IsMachineType(t) || t == TypeCode::Int || t == TypeCode::Float || t == TypeCode::Pointer ||
        t == TypeCode::Int64) {
      ++pointerPrefixCount;
      if (t != TypeCode::Pointer) {
        if (t == TypeCode::Int64) {
          pendingPointee = TypeCode::SQword;
        } else if (t == TypeCode::Int) {
          pendingPointee = native ? TypeCode::SQword : TypeCode::SDword;
        } else if (t == TypeCode::Float) {
          pendingPointee = TypeCode::CDouble;
        } else {
          pendingPointee = t;
        }
        if (native && savedType == 0) savedType = t;
        pendingType = TypeCode::Pointer;
      }
      return ScanDone;
    }
  }
  // 6. Further stars of a class-pointer declaration list.
  if (c == argContext && (pendingType == TypeCode::ClassType || pendingType == TypeCode::StructType)) {
    ++pointerPrefixCount;
    return ScanDone;
  }
  // 7. Stars after the variable record of a class-typed declaration.
  if (c == ctxClassDeclarator && pendingType == TypeCode::Pointer && pendingClassVar != nullptr) {
    DeepenClassVar(this);
    return ScanDone;
  }
  // 8. A star the base would lose: with a declaration type pending where a
  // declarator may start, it counts into the pointer level. (The base counts
  // such stars itself only in its pointer-prefix mode, which this parser
  // does not use.)
  const bool declaratorPlace = c == 1 || c == bracketContext || c == argContext ||
                               (native && c == nativeStartContext);
  if (pendingType != 0 && declaratorPlace && !(c == 1 && last != nullptr)) {
    ++pointerPrefixCount;
    return ScanDone;
  }
  return ScanPass;
}

int64_t TPardex::OnTilda() {
  TSyntax* s = scanner;
  if (s->context != ctxScopeMember || lookupClass == nullptr) return ScanPass;
  PushContext(s, ctxDestructorName, 0);
  return ScanDone;
}

// A sign before the bound of a declared array (int a[+3]) is refused as
// the minus is: the bracket takes a count, and nothing there would name
// the failure later.
int64_t TPardex::OnPlus() {
  TSyntax* s = scanner;
  if (s->context == ctxSubscript && pendingType != 0) {
    return ReportUnexpected(s, "Incorrect array dimension (a bound counts the cells: write it without a sign)");
  }
  return ScanPass;
}

int64_t TPardex::OnMinus() {
  TSyntax* s = scanner;
  // 1. A member chain inside sizeof's brackets.
  if (ExtendSizeofMemberPath(this, s) == 1) return ScanDone;
  // A sign before the bound of a declared array (int a[-1]): the bound
  // counts cells, and the bracket takes no expression to fail on later.
  if (s->context == ctxSubscript && pendingType != 0) {
    return ReportUnexpected(s, "Array dimension out of range (a bound counts the cells: it cannot be negative)");
  }
  // 2. The first half of this->.
  if (s->context != ctxThisMember) return ScanPass;
  if (s->contextData != kThisRead) return ReportUnexpected(s, "Unexpected 'this'");
  PopContext(s, 1);
  PushContext(s, ctxThisMember, kThisMinus);
  return ScanDone;
}

int64_t TPardex::OnRShift() {
  TSyntax* s = scanner;
  // 1. The second half of this->.
  if (s->context == ctxThisMember) {
    if (s->contextData != kThisMinus) return ReportUnexpected(s, "Unexpected 'this'");
    PopContext(s, 1);
    PushContext(s, ctxThisMember, kThisArrow);
    return ScanDone;
  }
  // 2. The end of an expression embedded in query text, outside brackets;
  // inside them the ">" is a comparison.
  if (queryOpen == kQueryEmbedded && s->context == operandContext) {
    PopContext(s, 1);
    if (s->context != 1) {
      PushContext(s, operandContext, 0);
      return ScanPass;
    }
    queryOpen = kQueryText;
    ExprOperand* join = AsOperand(NewNode());
    if (join == nullptr) return ScanError;
    join->base.kind = join->base.parsedKind = ItemOperator;
    join->base.code = ExprOp::Plus;
    join->base.depth = depth;
    AppendRawText(this, kSplicedClose, 1);
    PushContext(s, ctxQueryText, 0);
    BeginMark(s);
    return ScanDone;
  }
  return ScanPass;
}

// The "&" and "$" parameter syntax belongs to the compile driver's parse.
int64_t TPardex::OnSignAnd() {
  TSyntax* s = scanner;
  if (driverCompile == 0) return ScanPass;
  if (conditionFlag == BlockKind::FuncDecl) {
    // After a type word ("int &x") the parameter is that type by
    // reference, as "int ptr x"; no "$" is awaited.
    if (pendingType != 0) {
      byRefMark = 1;
      return ScanDone;
    }
    PushContext(s, ctxRefHeader, 0);
    return ScanDone;
  }
  if ((s->context == bracketContext || s->context == argContext) && pendingType != 0) {
    if (s->context == argContext) PopContext(s, 1);
    pendingType = TypeCode::Variant;
    savedType = TypeCode::Variant;
    byRefMark = 1;
    oneNameType = 1;
    PushContext(s, ctxRefParam, 0);
    return ScanDone;
  }
  return ScanPass;
}

// Parameters are not among the kinds tested: after a vector parameter "^"
// stays an exclusive or.
int64_t TPardex::OnExOr() {
  TSyntax* s = scanner;
  const ExprOperand* last = ItemLast();
  if (s->context != operandContext || last == nullptr || !IsVectorVariable(last)) return ScanPass;
  return TExprParser::OnOperator(s, nullptr, kCrossProduct);
}

}  // namespace zav

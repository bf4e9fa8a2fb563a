// The math keyword handlers and their declarations. A math name in an
// expression becomes the call of a built-in identified only by its math id:
// the handler makes the call's open-bracket item and pushes the call
// context, the expression parser reads the arguments, and the code
// generator calls the id's word of the built-in function table. Nothing is
// computed or folded here: a call with constant arguments is still a call.
#include "frontend/expressions/math_calls.h"

#include "exec/executive/math_ids.h"
#include "frontend/detail/decl_internal.h"
#include "frontend/records/name_index.h"

namespace zav {

namespace {

constexpr int64_t kKindBuiltin = 3;
constexpr int64_t kKindCompileTime = 7;
constexpr uint64_t kInitialContext = 1;

// The signature rows; the name slot is empty, so the built-in has none and
// is found again by its id alone.
constexpr const char* kRowA[] = {"int", "", "int ptr", nullptr};
constexpr const char* kRowB[] = {"int64", "", "int64 ptr", nullptr};
constexpr const char* kRowC[] = {"float", "", "float ptr", nullptr};
constexpr const char* kRowD[] = {"vector", "", "vector ptr", nullptr};
constexpr const char* kRowE[] = {"int64_3", "", "int64_3 ptr", nullptr};
constexpr const char* kRowF[] = {"int", "", "int ptr", "int ptr", nullptr};
constexpr const char* kRowG[] = {"float", "", "float ptr", "float ptr", nullptr};
constexpr const char* kRowH[] = {"int64", "", "int64 ptr", "int64 ptr", nullptr};
constexpr const char* kRowJ[] = {"float", "", "int ptr", "float ptr", nullptr};
constexpr const char* kRowK[] = {"float", "", "float ptr", "int ptr", nullptr};
constexpr const char* kRowL[] = {"float", "", "float ptr", "float ptr", "float ptr", nullptr};

bool IsReservedOrUnassigned(int64_t id) {
  return id == kMathAtan2 || id == kMathPow || id == kMathNoise1 || (id >= 27 && id <= 29);
}

// The first built-in of the list declared under the id.
FuncRecord* FindMathDeclaration(FuncRecord* head, int64_t id) {
  for (FuncRecord* f = head; IsRecord(f); f = f->next) {
    if (f->kind == kKindBuiltin && f->id == id) return f;
  }
  return nullptr;
}

template <typename Record>
int64_t FindNamed(const Record* first, const char* word) {
  for (const Record* r = first; IsRecord(r); r = r->next) {
    if (r->name != nullptr && decl::NameEquals(r->name, word)) return 1;
  }
  return 0;
}

// Whether the script declared a C function of the name: in a
// DLL_LoadFunctions block (either form), or in native code as a prototype
// with no body (an extern C function the link supplies). Its calls are
// that function's, not the math built-in's.
bool DeclaresCFunction(const TPardex* p, const FuncRecord* f) {
  if (f->kind == TypeCode::DllFunction) return true;
  return p->nativeMode == kNativeForm && f->withoutBody == 1 && f->kind != kKindBuiltin &&
         f->kind != kKindCompileTime && !IsRecord(f->ownerClass);
}

bool NamesCFunction(TPardex* p, const char* word) {
  const NamedRecords named = RecordsNamedIn(p, &p->funcList, word);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      if (DeclaresCFunction(p, NamedRecord<FuncRecord>(l))) return true;
    }
    return false;
  }
  for (const FuncRecord* f = p->funcList; IsRecord(f); f = f->next) {
    if (f->name != nullptr && decl::NameEquals(f->name, word) && DeclaresCFunction(p, f)) return true;
  }
  return false;
}

}  // namespace

const char* const* MathSignature(int64_t id) {
  if (id < kMathAbsI || id > kLastMathId || IsReservedOrUnassigned(id)) return nullptr;
  switch (id) {
    case kMathAbsI: return kRowA;
    case kMathAbsI64: return kRowB;
    case kMathAbsVec: return kRowD;
    case kMathAbsI64_3: return kRowE;
    case kMathJn:
    case kMathYn: return kRowJ;
    case kMathHypot:
    case kMathMin:
    case kMathMax:
    case kMathMod: return kRowG;
    case kMathLdexp:
    case kMathScalb: return kRowK;
    case kMathMinI:
    case kMathMaxI: return kRowF;
    case kMathMinI64:
    case kMathMaxI64: return kRowH;
    case kMathSmoothstep: return kRowL;
    default: return kRowC;
  }
}

int64_t FindNameInList(const VarRecord* first, const char* word) { return FindNamed(first, word); }
int64_t FindNameInList(const FuncRecord* first, const char* word) { return FindNamed(first, word); }

// The parameters count as the function's own names: a parameter named sin
// is that parameter inside the body, and already in the header after it.
int64_t IsUserDeclaredName(TPardex* parser, const char* word) {
  const ClassRecord* cls = parser->currentClass;
  if (IsRecord(cls) && FindNameInList(cls->membersFirst, word) == 1) return 1;
  const FuncRecord* current = parser->currentFunction;
  if (IsRecord(current) && current != kNoFunction &&
      (FindNameInList(current->locals, word) == 1 || FindNameInList(current->params, word) == 1)) {
    return 1;
  }
  const FuncRecord* declared = parser->declFunction;
  if (IsRecord(declared) && FindNameInList(declared->params, word) == 1) return 1;
  return FindNameInList(parser->globalVars, word);
}

// The steps in their order: the declining tests come before the context
// test, so a declined word is never reported here.
int64_t BeginMathCall(TSyntax* record, int64_t id, int64_t argumentCount) {
  // 1, 2. Inside a declaration the name is the declared one. A comma
  // between the arguments of a call gives the statement's declaration type
  // back once a nested call's ")" has closed (float a = min(floor(x),
  // ceil(y))); no declarator begins there, outside a function's header.
  TPardex* p = PardexOf(record);
  const bool callArguments = p->depth > 0 && record->context == p->argContext &&
                             p->conditionFlag != BlockKind::FuncDecl;
  if (p->pendingType != 0 && !callArguments) return ScanPass;
  // 3. A name of the script's own, or a C function it declared (in a
  // DLL_LoadFunctions block, or a native prototype); after a member access
  // (b.mod) or this-> the word is the member's name.
  if (IsUserDeclaredName(p, GetWordPtr(record)) == 1) return ScanPass;
  if (NamesCFunction(p, GetWordPtr(record))) return ScanPass;
  if (record->context == p->ctxThisMember && record->contextData == kThisArrow) return ScanPass;
  const ExprOperand* last = p->ItemLast();
  if (last != nullptr && last->base.parsedKind == ItemOperator && last->base.code == ExprOp::Member) {
    return ScanPass;
  }
  // 4. Only where an operand may begin: the statement's start, after an
  // operator, just after "(", after a comma, and as the value of print.
  const uint64_t c = record->context;
  if (c != kInitialContext && c != p->operatorContext && c != p->bracketContext &&
      c != p->argContext && c != p->pairContext) {
    return InvokeHook2(p->errorHook, p, nullptr);
  }
  // 5, 6. The call context; the "(" that follows makes it the bracket's.
  // As the value of print the call takes the pair context and the
  // keyword's operator context below it, as any other value there does.
  if (c == p->operatorContext) PopContext(record, 1);
  if (c == p->pairContext) PopContext(record, 2);
  PushContext(record, p->callContext, static_cast<uint64_t>(id));
  // 7.
  ExprOperand* e = AsOperand(p->NewNode());
  if (e == nullptr) return ScanError;
  e->base.depth = p->depth;
  // 8. The id's one declaration in this compile.
  FuncRecord* callee = FindMathDeclaration(p->funcList, id);
  if (callee == nullptr) {
    callee = DeclareBuiltin(p, nullptr, MathSignature(id), id, nullptr);
    if (callee == nullptr) return ScanError;
  }
  // 9.
  ItemRecord(e) = reinterpret_cast<uint64_t>(callee);
  e->operandKind = OperandKind::RecordCall;
  e->base.kind = e->base.parsedKind = ItemOpen;
  e->base.count = argumentCount;
  return ScanDone;
}

// The keyword handlers, one per name; degrees and DEG share one, as do
// radians and RAD.
#define ZAV_MATH_HANDLER(handler, id, count) \
  int64_t handler(TSyntax* record, IrpNode*) { return BeginMathCall(record, id, count); }

ZAV_MATH_HANDLER(OnMathAbsI, kMathAbsI, 1)
ZAV_MATH_HANDLER(OnMathAbsI64, kMathAbsI64, 1)
ZAV_MATH_HANDLER(OnMathAbs, kMathAbs, 1)
ZAV_MATH_HANDLER(OnMathAbsVec, kMathAbsVec, 1)
ZAV_MATH_HANDLER(OnMathAbsI64_3, kMathAbsI64_3, 1)
ZAV_MATH_HANDLER(OnMathAcos, kMathAcos, 1)
ZAV_MATH_HANDLER(OnMathAsin, kMathAsin, 1)
ZAV_MATH_HANDLER(OnMathAtan, kMathAtan, 1)
ZAV_MATH_HANDLER(OnMathJ0, kMathJ0, 1)
ZAV_MATH_HANDLER(OnMathJ1, kMathJ1, 1)
ZAV_MATH_HANDLER(OnMathJn, kMathJn, 2)
ZAV_MATH_HANDLER(OnMathY0, kMathY0, 1)
ZAV_MATH_HANDLER(OnMathY1, kMathY1, 1)
ZAV_MATH_HANDLER(OnMathYn, kMathYn, 2)
ZAV_MATH_HANDLER(OnMathCeil, kMathCeil, 1)
ZAV_MATH_HANDLER(OnMathCos, kMathCos, 1)
ZAV_MATH_HANDLER(OnMathCosh, kMathCosh, 1)
ZAV_MATH_HANDLER(OnMathDegrees, kMathDegrees, 1)
ZAV_MATH_HANDLER(OnMathExp, kMathExp, 1)
ZAV_MATH_HANDLER(OnMathFloor, kMathFloor, 1)
ZAV_MATH_HANDLER(OnMathFrac, kMathFrac, 1)
ZAV_MATH_HANDLER(OnMathHypot, kMathHypot, 2)
ZAV_MATH_HANDLER(OnMathLdexp, kMathLdexp, 2)
ZAV_MATH_HANDLER(OnMathLog, kMathLog, 1)
ZAV_MATH_HANDLER(OnMathLog10, kMathLog10, 1)
ZAV_MATH_HANDLER(OnMathMinI, kMathMinI, 2)
ZAV_MATH_HANDLER(OnMathMaxI, kMathMaxI, 2)
ZAV_MATH_HANDLER(OnMathMin, kMathMin, 2)
ZAV_MATH_HANDLER(OnMathMax, kMathMax, 2)
ZAV_MATH_HANDLER(OnMathMinI64, kMathMinI64, 2)
ZAV_MATH_HANDLER(OnMathMaxI64, kMathMaxI64, 2)
ZAV_MATH_HANDLER(OnMathRadians, kMathRadians, 1)
ZAV_MATH_HANDLER(OnMathScalb, kMathScalb, 2)
ZAV_MATH_HANDLER(OnMathSin, kMathSin, 1)
ZAV_MATH_HANDLER(OnMathSinh, kMathSinh, 1)
ZAV_MATH_HANDLER(OnMathSqrt, kMathSqrt, 1)
ZAV_MATH_HANDLER(OnMathTan, kMathTan, 1)
ZAV_MATH_HANDLER(OnMathTanh, kMathTanh, 1)
ZAV_MATH_HANDLER(OnMathMod, kMathMod, 2)
ZAV_MATH_HANDLER(OnMathSmoothstep, kMathSmoothstep, 3)

#undef ZAV_MATH_HANDLER

}  // namespace zav

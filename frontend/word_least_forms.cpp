// The steps of the word handler that belong to the class, member, context
// and label families, and the routines of the array, typedef and
// constructor families that the declaration words call, in the least
// form the declaration words need. A step that only declines lets the word
// go on to the next step, exactly as if its gate did not hold.
#include "frontend/detail/word_handler.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace words {

// Least form: step 1, the alias of a typedef struct (class declarations by
// name); declines.
int64_t TypedefAliasWord(WordCall&) { return kWordGoesOn; }
// Least form: step 2, the native class-use note (native class semantics);
// notes nothing.
void NoteNativeClassWord(WordCall&) {}
// Least form: step 3, the label of goto (context words); declines.
int64_t GotoLabelWord(WordCall&) { return kWordGoesOn; }
// Least form: step 4, the public-access default of a base list (context
// words); warns nothing.
void BaseListDefaultAccess(WordCall&) {}
// Least form: step 8, attrib names and values (context words); declines.
int64_t AttribWord(WordCall&) { return kWordGoesOn; }
// Least form: step 9, base-class names (context words); declines.
int64_t BaseClassWord(WordCall&) { return kWordGoesOn; }

// Least form: step 15, the word after "$" (context words): the mark and
// the pop, which the declaration steps read.
void DollarWord(WordCall& w) {
  if (w.record->context != w.p->ctxDollar) return;
  w.dollarMark = true;
  PopContext(w.record, 1);
}

// Least form: step 16, a member after "." (context words); declines.
int64_t MemberAfterDotWord(WordCall&) { return kWordGoesOn; }
// Least form: step 17, constants of constant files (context words); declines.
int64_t ConstFileWord(WordCall&) { return kWordGoesOn; }
// Least form: step 18, the shader name (context words); declines.
int64_t ShaderNameWord(WordCall&) { return kWordGoesOn; }
// Least form: steps 19 to 21, the class lookup and implicit class records
// (class names, qualifiers and scoped names); no class is found.
void ClassLookupWord(WordCall&) {}
void NativeClassReadingCheck(WordCall&) {}
void ImplicitClassRecord(WordCall&) {}
// Least form: steps 22 to 25, class names in call arguments, destructor
// and scoped names (class names, qualifiers and scoped names); decline.
int64_t SizeofClassOperand(WordCall&) { return kWordGoesOn; }
int64_t CastClassWord(WordCall&) { return kWordGoesOn; }
int64_t DestructorNameWord(WordCall&) { return kWordGoesOn; }
int64_t ScopedNameContextWord(WordCall&) { return kWordGoesOn; }
// Least form: steps 26 to 28, class declarations by name; decline.
int64_t BodyClassWord(WordCall&) { return kWordGoesOn; }
int64_t StructTagReentry(WordCall&) { return kWordGoesOn; }
int64_t ClassNameWord(WordCall&) { return kWordGoesOn; }
// Least form: steps 29 and 30, class names as types and qualifiers; decline.
int64_t ClassQualifierWord(WordCall&) { return kWordGoesOn; }
int64_t ClassTypeWord(WordCall&) { return kWordGoesOn; }
// Least form: steps 31 and 34, member selection; decline.
int64_t ObjectMemberWord(WordCall&) { return kWordGoesOn; }
int64_t MemberSelectionWord(WordCall&) { return kWordGoesOn; }
// Least form: step 32, the operand of new; declines.
int64_t NewOperandWord(WordCall&) { return kWordGoesOn; }

// Least form: step 35, context-driven words. The variable after "$" in a
// literal and the host variable after "&" in query text go to the literal
// routines; a word right after a single complete operand is reported as a
// value not found; any other word gets its operand element E.
int64_t ContextDrivenWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context == p->ctxStringVar) return TakeStringVariable(s, w.word, w.length);
  if (s->context == p->ctxQueryHostVar) return TakeQueryHostVar(s, w.word, w.length);
  if (s->context == p->operandContext && AtMostOneElement(p) && p->dllState == 0) {
    return p->ReportValueNotFound(w.word, 0);
  }
  ExprNode* node = nullptr;
  if (p->NewOperandItem(&node) != ScanDone || node == nullptr) {
    ReportNameError(p, "   Value:", w.word);
    return ScanPass;
  }
  w.element = AsOperand(node);
  return kWordGoesOn;
}

}  // namespace words

// ---- Routines of later families ---------------------------------------------------

namespace {

bool IsNumberType(int64_t t) {
  return t == TypeCode::Float || t == TypeCode::Int64 || t == TypeCode::Int ||
         (t >= 257 && t <= 516);
}

}  // namespace

// Least form: the declaration-start test of typedef names (typedefs);
// every position counts as a type.
int64_t IsDeclarationStart(TSyntax*, const char*) { return 1; }

// Least form: the array typedef applied as a pointer to the array
// (typedefs); nothing is applied.
void ApplyArrayTypedef(VarRecord*, int64_t) {}

// Least form: the pending unsized array at a statement end (array
// declarator dimensions): it becomes a placeholder array of one element.
void FinishPendingExternArray() {
  VarRecord* v = g_DeclWords.pendingExternArray;
  g_DeclWords.pendingExternArray = nullptr;
  if (v == nullptr || v->dims != -1) return;
  auto* list = static_cast<int64_t*>(AllocS(8));
  list[0] = 1;
  v->dimList = list;
  v->dims = 1;
  if (v->level == 0) {
    if (v->type == TypeCode::Int || v->type == TypeCode::Int64) v->type = TypeCode::SQword;
    if (v->type == TypeCode::Float) v->type = TypeCode::CDouble;
  }
  ListPlaceholderArray(v);
}

// Least form: an array parameter made from a pointer (array declarator
// dimensions).
void PointerToOpenArray(VarRecord* var, int64_t second) {
  if (var == nullptr) return;
  if (var->level == 1) {
    var->type = var->pointee;
    var->pointee = 0;
    var->level = 0;
  } else if (var->level > 1) {
    --var->level;
  }
  if (var->level == 0) {
    if (var->type == TypeCode::Int || var->type == TypeCode::Int64) var->type = TypeCode::SQword;
    if (var->type == TypeCode::Float) var->type = TypeCode::CDouble;
  }
  const int64_t n = second != 0 ? 2 : 1;
  auto* list = static_cast<int64_t*>(AllocS(8 * n));
  list[0] = 0;
  if (n == 2) list[1] = second;
  if (var->dimList != nullptr) FreeBlock(var->dimList);
  var->dimList = list;
  var->dims = n;
}

// Least form: the initialised mark of a declared variable (declaration
// and expression helpers).
void MarkBraceInitialized(ExprOperand* last) {
  for (ExprOperand* e = last; e != nullptr; e = e->listPrev) {
    if (e->base.parsedKind != ItemNamed || e->declMark != 1) continue;
    auto* v = reinterpret_cast<VarRecord*>(ItemRecord(e));
    if (e != last && IsRecord(v)) v->initialised = 1;
    return;
  }
}

// Least form: the native by-reference number parameter (declaration
// helpers of the word handler).
void ByRefScalarToPointer(VarRecord* var) {
  if (var == nullptr || var->level != 0 || !IsNumberType(var->type)) return;
  var->pointee = var->type;
  var->type = TypeCode::Pointer;
  var->level = 1;
}

// Least form: the type names of messages (declaration helpers of the word
// handler).
const char* TypeNameText(int64_t type, const ClassRecord* cls) {
  if (type == TypeCode::Object && IsRecord(cls) && cls->name != nullptr) return cls->name;
  switch (type) {
    case TypeCode::Int: return "int";
    case TypeCode::Int64: return "int64";
    case TypeCode::Float: return "float";
    case TypeCode::String: return "string";
    case TypeCode::Variant: return "variant";
    case TypeCode::Object: return "object";
    case TypeCode::Byte: return "BYTE";
    case TypeCode::Word: return "WORD";
    case TypeCode::Dword: return "DWORD";
    case TypeCode::Qword: return "QWORD";
    case TypeCode::Char: return "SBYTE";
    case TypeCode::SWord: return "SWORD";
    case TypeCode::SDword: return "SDWORD";
    case TypeCode::SQword: return "SQWORD";
    case TypeCode::CDouble: return "double";
    case TypeCode::CFloat: return "m_float";
    case TypeCode::Pointer: return "pointer";
    default: return "another type";
  }
}

// Least form: the constructor mark of a class (implicit constructors).
int64_t ClassHasConstructor(TPardex*, const ClassRecord* cls) {
  return IsRecord(cls) ? cls->constructorMark : 0;
}

// Least form: whether a class needs construction (implicit constructors);
// its members are not walked.
int64_t EnsureClassConstructor(TPardex* parser, ClassRecord* cls) {
  return IsRecord(cls) ? ClassNeedsConstruction(parser, cls, 0) : 0;
}

// Least form: the constructor calls of structure members (constructor
// calls of structure members); the text stays as it is.
void AppendMemberCtorCalls(TPardex*, ClassRecord*, const char*, char*, uint64_t, int64_t) {}

// Least form: the leading "::" of a name (global scope qualifier): a
// pending mark makes the reference global.
int64_t OnGlobalScopeQualifier(TPardex*, QualifiedRef* ref, const char*, uint64_t) {
  if (g_DeclWords.globalScopeMark == 0) return ScanDone;
  g_DeclWords.globalScopeMark = 0;
  ref->qualifier = nullptr;
  ref->currentClass = nullptr;
  ref->globalMark = 1;
  return ScanDone;
}

// Least form: the generated names of function-local types (declaration
// helpers of the word handler); no name is mapped.
char* MapLocalStructName(TPardex*, char**) { return nullptr; }

}  // namespace zav

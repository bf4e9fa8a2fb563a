// The step of the word handler that belongs to the native class semantics,
// and the routines of the array, typedef, constructor and function-local
// type families that the declaration words call, in the least form the
// declaration words need.
#include "frontend/detail/word_handler.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace words {

// Least form: step 2, the native class-use note (native class semantics);
// notes nothing.
void NoteNativeClassWord(WordCall&) {}

}  // namespace words

// ---- Routines of later families ---------------------------------------------------

namespace {

bool IsNumberType(int64_t t) {
  return t == TypeCode::Float || t == TypeCode::Int64 || t == TypeCode::Int ||
         (t >= 257 && t <= 516);
}

}  // namespace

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

// Least form: the generated names of function-local types (declaration
// helpers of the word handler); no name is mapped.
char* MapLocalStructName(TPardex*, char**) { return nullptr; }

// Least form: the entry of a function-local type (function-local types in
// native mode); the class keeps its name and is not entered anywhere.
int64_t EnterFunctionLocalType(TPardex*, ClassRecord*, const char*, uint64_t) { return ScanDone; }

// Least form: IsLocalVariableName (declaration helpers of the word
// handler): native, a local of the current function has the name.
int64_t IsLocalVariableName(TPardex* parser, const char* word, uint64_t length) {
  const FuncRecord* f = parser->currentFunction;
  if (parser->nativeMode != kNativeForm || !words::IsFunctionRecord(f)) return 0;
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (NamesEqualN(v->name, word, length)) return 1;
  }
  return 0;
}

// Least form: IsDeclaredNameAfterType (declaration helpers of the word
// handler): native, a type read at file scope with no bracket open, and no
// ':' right after the word.
int64_t IsDeclaredNameAfterType(TPardex* parser, TSyntax* record) {
  if (parser->nativeMode != kNativeForm || parser->pendingType == 0 || parser->depth != 0 ||
      parser->currentFunction != nullptr || parser->currentClass != nullptr) {
    return 0;
  }
  return record->wordEnd == ':' ? 0 : 1;  // the byte that ended the word
}

// Least form: IsGlobalFunctionName (declaration helpers of the word
// handler): native, a function of funcList has the name.
int64_t IsGlobalFunctionName(TPardex* parser, const char* word, uint64_t length) {
  if (parser->nativeMode != kNativeForm) return 0;
  for (const FuncRecord* f = parser->funcList; IsRecord(f); f = f->next) {
    if (NamesEqualN(f->name, word, length)) return 1;
  }
  return 0;
}

// Least form: MergeExternRedeclaration (declaration helpers of the word
// handler); the declarator stays a record of its own.
void MergeExternRedeclaration(TPardex*, const char*, uint64_t) {}

}  // namespace zav

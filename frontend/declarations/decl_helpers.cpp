// The helpers the punctuation and the word handler call at fixed points
// of a declaration or an expression: the next declarator of a native list,
// initializer slots of an element, brace-initialised marks, the sizeof
// pairs, the target flags, default argument values, and the word
// handler's type names, by-reference scalars, the three tests that let a
// name of a class name something else, and the merge of a structure-typed
// definition into its earlier extern declaration.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "platform/platform.h"

namespace zav {

TypeNameCounters g_TypeNameCounters = {};

namespace {

// A structure held by value inside itself cannot be declared; the bound
// only keeps a damaged class list from recursing without end.
constexpr int64_t kMaxSlotNesting = 64;
constexpr int64_t kDefaultKindInt = 6;  // the int type code: an integer default

uint64_t SlotCount(const VarRecord* var, int64_t from, int64_t nesting) {
  uint64_t n = 1;
  if (var->dims != 0 && var->dims != -1 && var->dimList != nullptr) {
    for (int64_t i = from; i < var->dims; ++i) n *= static_cast<uint64_t>(var->dimList[i]);
  }
  const ClassRecord* cls = var->classRecord;
  if (var->type == TypeCode::Pointer && var->level == 0 &&
      (var->pointee == TypeCode::StructType || var->pointee == TypeCode::ClassType) &&
      IsRecord(cls) && nesting < kMaxSlotNesting) {
    uint64_t s = 0;
    for (const VarRecord* m = cls->membersFirst; m != nullptr; m = m->next) {
      s += SlotCount(m, 0, nesting + 1);
    }
    n *= s == 0 ? 1 : s;
  }
  return n;
}

}  // namespace

void ResetDeclHelpers(FrontEndContext& fx) {
  SizeofLocalTable& t = fx.SizeofLocals;
  if (t.keys != nullptr) platform_free(t.keys);
  if (t.values != nullptr) platform_free(t.values);
  t = SizeofLocalTable{};
  ResetNativeScopes(fx);
}

// ---- Declaration lists and initializers --------------------------------------------

// The next declarator of a native list of structure, class, object or
// pointer type starts again from the bare class type, as if its name were
// written once more: Foo *a, *b; gives b its own star, Foo *a, b; makes b
// a plain Foo.
int64_t ContinueNativeDeclList(TPardex* parser) {
  const ClassRecord* cls = parser->frontContext->DeclWords.savedDeclClass;
  if (parser->nativeMode != kNativeForm || parser->bracketFlag == 1 || parser->depth != 0 ||
      !IsRecord(cls) || cls->name == nullptr) {
    return 0;
  }
  const int64_t t = parser->savedType;
  if (t != TypeCode::StructType && t != TypeCode::ClassType && t != TypeCode::Object &&
      t != TypeCode::Pointer) {
    return 0;
  }
  parser->pendingType = 0;
  parser->lookupClass = nullptr;
  parser->pointerPrefixCount = 0;
  parser->pendingPointee = 0;
  TSyntax* s = parser->scanner;
  ClearContexts(s);
  return detect_request_type(s, nullptr, cls->name, PrsStrLen(cls->name));
}

uint64_t ElementSlotCount(const VarRecord* var, int64_t from) { return SlotCount(var, from, 0); }

// The variable whose declaring item stands before the last item has an
// explicit brace initializer (the compiler keeps it out of the zero-filled
// data).
void MarkBraceInitialized(ExprOperand* last) {
  for (ExprOperand* e = last; e != nullptr; e = e->listPrev) {
    if (e->base.parsedKind != ItemNamed || e->declMark != 1) continue;
    if (e == last) return;
    const uint64_t word = e->valueWords[0] != 0 ? e->valueWords[0] : ItemRecord(e);
    auto* v = reinterpret_cast<VarRecord*>(word);
    if (IsRecord(v)) v->initialised = 1;
    return;
  }
}

// ---- The sizeof pairs ---------------------------------------------------------------

// A growth that gets no memory ends the process: a lost pair would make the
// compiler measure another variable of the same name.
void RegisterSizeofLocal(TPardex* p, const ExprOperand* item, VarRecord* var) {
  SizeofLocalTable& t = p->frontContext->SizeofLocals;
  for (uint64_t i = 0; i < t.count; ++i) {
    if (t.keys[i] == item) return;
  }
  if (t.count == t.capacity) {
    const uint64_t wanted = t.capacity == 0 ? kFirstSizeofPairs : t.capacity * 2;
    auto* keys = static_cast<const ExprOperand**>(platform_malloc(wanted * sizeof(*t.keys)));
    auto* values = static_cast<VarRecord**>(platform_malloc(wanted * sizeof(*t.values)));
    if (keys == nullptr || values == nullptr) {
      platform_fprintf(platform_stderr, "[FRONTEND] no memory to grow the sizeof table to %lu pairs\n",
                       static_cast<unsigned long>(wanted));
      platform_exit(70);
    }
    for (uint64_t i = 0; i < t.count; ++i) {
      keys[i] = t.keys[i];
      values[i] = t.values[i];
    }
    if (t.keys != nullptr) platform_free(t.keys);
    if (t.values != nullptr) platform_free(t.values);
    t.keys = keys;
    t.values = values;
    t.capacity = wanted;
  }
  t.keys[t.count] = item;
  t.values[t.count] = var;
  ++t.count;
}

VarRecord* RemovePairByKey(TPardex* p, const ExprOperand* item) {
  SizeofLocalTable& t = p->frontContext->SizeofLocals;
  for (uint64_t i = 0; i < t.count; ++i) {
    if (t.keys[i] != item) continue;
    VarRecord* v = t.values[i];
    --t.count;
    t.keys[i] = t.keys[t.count];
    t.values[i] = t.values[t.count];
    return v;
  }
  return nullptr;
}

void SetTargetFlags(uint64_t m64, uint64_t arm, uint64_t win, uint64_t lin) {
  g_TargetSettings.targetM64 = m64;
  g_TargetSettings.targetArm = arm;
  g_TargetSettings.targetWin = win;
  g_TargetSettings.targetLin = lin;
}

// ---- Default argument values ---------------------------------------------------------

// Native: "= 5" or "= -1" after a header parameter becomes the parameter's
// default, and its items leave the header. Any other default stays for the
// other handlers.
int64_t TakeDefaultArgument(TPardex* parser) {
  ExprOperand* value = parser->ItemLast();
  if (parser->nativeMode != kNativeForm || parser->conditionFlag != BlockKind::FuncDecl ||
      parser->depth == 0 || value == nullptr ||
      parser->scanner->context != parser->operandContext) {
    return 0;
  }
  if (value->base.parsedKind != ItemOperand || value->operandKind != TypeCode::Int) return 0;
  ExprOperand* assign = value->listPrev;
  bool negative = false;
  if (assign != nullptr && assign->base.parsedKind == ItemOperator &&
      assign->base.code == ExprOp::UnMinus) {
    negative = true;
    assign = assign->listPrev;
  }
  if (assign == nullptr || assign->base.parsedKind != ItemOperator ||
      assign->base.code != ExprOp::Eq || assign->listPrev == nullptr) {
    return 0;
  }
  ExprOperand* owner = assign->listPrev;
  while (owner != nullptr && owner->base.parsedKind == ItemOperator) owner = owner->listPrev;
  if (owner == nullptr) return 0;
  const FuncRecord* f = nullptr;
  if (owner->base.parsedKind == ItemOpen) {
    f = static_cast<const FuncRecord*>(OpenItemRecord(owner));
  } else if (IsRecord(reinterpret_cast<void*>(ItemRecord(owner))) &&
             (owner->operandKind == OperandKind::DeclaredFunction || owner->operandKind == OperandKind::FunctionName)) {
    f = reinterpret_cast<const FuncRecord*>(ItemRecord(owner));
  }
  if (f == nullptr) f = parser->declFunction;  // the header's bracket carries no record
  if (!IsRecord(f) || f->params == nullptr) return 0;
  VarRecord* param = f->params;
  while (param->next != nullptr) param = param->next;
  const uint64_t bits = value->origWords[0];
  param->initKind = kDefaultKindInt;
  param->initValue = static_cast<int64_t>(negative ? 0 - bits : bits);
  // The "=" and what follows it leave the statement.
  ExprOperand* before = assign->listPrev;
  before->listNext = nullptr;
  before->base.next = nullptr;
  parser->lastNode = &before->base;
  assign->listPrev = nullptr;
  assign->base.prev = nullptr;
  FreeItemList(parser, assign);
  return 1;
}

// ---- Helpers of the word handler -----------------------------------------------------

void ByRefScalarToPointer(VarRecord* var) {
  if (var == nullptr || var->level != 0) return;
  const int64_t t = var->type;
  if (t != TypeCode::Float && t != TypeCode::Int64 && t != TypeCode::Int &&
      !(t >= TypeCode::Byte && t <= TypeCode::SQword)) {
    return;
  }
  var->pointee = t;
  var->type = TypeCode::Pointer;
  var->level = 1;
}

const char* TypeNameText(int64_t type, const ClassRecord* cls) {
  if (type == TypeCode::Object && IsRecord(cls) && cls->name != nullptr) return cls->name;
  static const struct {
    int64_t code;
    const char* text;
  } kNames[] = {
      {TypeCode::Int, "int"},        {TypeCode::Int64, "int64"},    {TypeCode::Float, "float"},
      {TypeCode::String, "string"},  {TypeCode::Variant, "variant"}, {TypeCode::Object, "object"},
      {TypeCode::Byte, "BYTE"},      {TypeCode::Word, "WORD"},      {TypeCode::Dword, "DWORD"},
      {TypeCode::Qword, "QWORD"},    {TypeCode::Char, "SBYTE"},     {TypeCode::SWord, "SWORD"},
      {TypeCode::SDword, "SDWORD"},  {TypeCode::SQword, "SQWORD"},  {TypeCode::CDouble, "double"},
      {TypeCode::CFloat, "m_float"}, {TypeCode::Pointer, "pointer"},
  };
  for (const auto& n : kNames) {
    if (n.code == type) return n.text;
  }
  return "another type";
}

int64_t IsLocalVariableName(TPardex* parser, const char* word, uint64_t length) {
  const FuncRecord* f = parser->currentFunction;
  if (parser->nativeMode != kNativeForm || !words::IsFunctionRecord(f)) return 0;
  for (const VarRecord* v = f->locals; IsRecord(v); v = v->next) {
    if (NamesEqualN(v->name, word, length)) return 1;
  }
  return 0;
}

// The byte after the word is the one that ended it (the scanner has put
// the word's NUL there), so a word directly followed by "::" is a
// qualifier, not a declared name.
int64_t IsDeclaredNameAfterType(TPardex* parser, TSyntax* record) {
  if (parser->nativeMode != kNativeForm || parser->pendingType == 0 || parser->depth != 0 ||
      parser->currentFunction != nullptr || parser->currentClass != nullptr) {
    return 0;
  }
  return record->wordEnd == ':' ? 0 : 1;
}

// A long function list answers from its name index (a word the scanner
// ended with its NUL); a short one is walked.
int64_t IsGlobalFunctionName(TPardex* parser, const char* word, uint64_t length) {
  if (parser->nativeMode != kNativeForm) return 0;
  if (word[length] == 0) {
    const NamedRecords named = RecordsNamedIn(parser, &parser->funcList, word);
    if (named.indexed) return named.first != nullptr ? 1 : 0;
  }
  for (const FuncRecord* f = parser->funcList; IsRecord(f); f = f->next) {
    if (NamesEqualN(f->name, word, length)) return 1;
  }
  return 0;
}

// Native, file scope: the record just named (V, the pending class-typed
// declarator) gives way to an earlier extern declaration G of the same
// name, type, class, level and pointee. G takes V's linkage, the item and
// the pending declarator name G, and V, unlinked from the head of the
// globals, is freed when nothing else can name it (no GLOBAL block holds
// it). A definition of another type stays a variable of its own.
void MergeExternRedeclaration(TPardex* parser, const char* word, uint64_t length) {
  VarRecord* v = parser->pendingClassVar;
  if (parser->nativeMode != kNativeForm || parser->currentFunction != nullptr ||
      parser->currentClass != nullptr || parser->conditionFlag == BlockKind::FuncDecl ||
      v == nullptr || v->linkage == 1) {
    return;
  }
  VarRecord* g = parser->globalVars;
  for (; g != nullptr; g = g->next) {
    if (g != v && g->name != nullptr && g->linkage == 1 && NamesEqualN(g->name, word, length) &&
        g->type == v->type && g->classRecord == v->classRecord && g->level == v->level &&
        g->pointee == v->pointee) {
      break;
    }
  }
  if (g == nullptr) return;
  g->linkage = v->linkage;
  ExprOperand* last = parser->ItemLast();
  if (last != nullptr && ItemRecord(last) == reinterpret_cast<uint64_t>(v)) {
    ItemRecord(last) = reinterpret_cast<uint64_t>(g);
    if (last->valueWords[0] == reinterpret_cast<uint64_t>(v)) {
      last->valueWords[0] = reinterpret_cast<uint64_t>(g);
    }
  }
  parser->pendingClassVar = g;
  if (parser->globalVars != v) return;  // still listed: it stays
  RecordLeavesList(parser, &parser->globalVars, v);
  parser->globalVars = v->next;
  if (v->next != nullptr) v->next->prev = nullptr;
  v->next = v->prev = nullptr;
  DeclWords& w = parser->frontContext->DeclWords;
  if (w.boundsVar == v) w.boundsVar = nullptr;
  if (w.pendingArrayVar == v) w.pendingArrayVar = nullptr;
  if (parser->globalBlock == nullptr) FreeDeclList(parser, v, 0);
}

}  // namespace zav

// The word handler's steps for names that may be variables: the known-name
// test with the built-in calls and the parameter names of a function
// declaration (step 33), and the use or repeated declaration of a variable
// (step 36).
//
// The redeclaration rule of the default form: a global declared again at
// file scope is the first declaration, whatever the new type; when the
// types differ the [ZAV-REDECL] warning names both. Native code instead
// declares a new variable where a declaration shadows one of an outer
// block, and reopens a block-scope extern declared again at file scope.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::words {

using namespace decl;

namespace {

constexpr int64_t kMessageBuffer = 4000;
// The warning copies the word into the last bytes of its buffer and shows
// at most this much of it.
constexpr uint64_t kRedeclWordRoom = 200;
constexpr uint64_t kRedeclWordShown = 190;

// The lookup of step 33 on a bounded copy of the word.
[[gnu::noinline]] VarRecord* LookupCopy(TPardex* p, const WordCall& w, int64_t* kind) {
  char copy[kKnownNameBuffer];
  PrsCopyBytes(copy, w.word, w.length);
  copy[w.length] = 0;
  return DeclareOrFindVariable(p, copy, kind, 0);
}

// The lookup of step 33 on the word's bytes: in place where the word ends
// there (as every word the scanner hands over does), on a copy where not.
inline VarRecord* LookupWord(TPardex* p, const WordCall& w, int64_t* kind) {
  if (w.word[w.length] == 0) return DeclareOrFindVariable(p, w.word, kind, 0);
  return LookupCopy(p, w, kind);
}

// Step 36 takes the lookup of step 33 instead of looking the word up again
// when the second lookup would read what the first read: it is a lookup of
// the same word (or a declaration the lookup can answer, see below), and no
// step in between changed the parser words and lists a lookup reads. Step 33 keeps its lookup when it
// lets the word go on. What can run in between: the rest of step 33 (the
// native form's second lookup, the same one again, and the system-function
// test, which lets a word go on having at most moved contexts or warned
// of a method with a built-in's name); step 34, which settles every word of
// its context; the declarator note of 35, which sets the pending type and
// drops the kept lookup; step 35 itself, whose plain operand path only
// moves contexts, marks and the this-only flag and appends an item, and
// whose other paths drop the kept lookup; and the function-name test of
// step 36, which reads the function list (native code, which may resolve
// base classes for it, drops the kept lookup). An item is read by a lookup
// only where no function is current, and step 33 looks up only inside a
// function. A local of a method is not kept: its lookup notes the local
// against the class's members, and that note runs as often as before. The
// full walk of the tests looks up again and counts a difference.
inline void KeepLookup(WordCall& w, VarRecord* v, int64_t kind) {
  if (w.word[w.length] != 0) return;
  const TPardex* p = w.p;
  const FuncRecord* f = p->currentFunction;
  if (kind == kKindLocal && p->nativeMode != kNativeForm && IsRecord(f) && f != kNoFunction &&
      IsRecord(f->ownerClass)) {
    return;
  }
  w.keptVar = v;
  w.keptKind = kind;
  w.lookupKept = true;
}

// A declaration's lookup searches the places a lookup searches, in the same
// order, and stops earlier (it never goes on to the current class's bases
// in native code): where the lookup found nothing, so does the declaration,
// and the kept lookup serves it as well. (The kind of a variable not found
// is not read.)
inline bool TakeKeptLookup(WordCall& w, bool declaring, VarRecord** v, int64_t* kind) {
  if (!w.lookupKept || (declaring && w.keptVar != nullptr)) return false;
  if (g_WordStepCheck.fullWalk != 0) {
    int64_t again = 0;
    VarRecord* found = DeclareOrFindVariable(w.p, w.word, &again, declaring ? 1 : 0);
    ++g_WordStepCheck.lookupsChecked;
    if (found != w.keptVar || (found != nullptr && again != w.keptKind)) {
      ++g_WordStepCheck.lookupMisses;
    }
  }
  *v = w.keptVar;
  *kind = w.keptKind;
  return true;
}

bool InParameterList(const TPardex* p, uint64_t context) {
  return context == p->callContext || context == p->bracketContext ||
         context == p->ctxConstWord;
}

// A struct (or class) name as the type of the parameter that follows.
void TakeStructParameterType(TPardex* p, ClassRecord* found) {
  p->pendingType = found->kind == 4 ? TypeCode::ClassType : TypeCode::StructType;
  p->pointerPrefixCount = 0;
  p->pendingPointee = reinterpret_cast<int64_t>(found);
}

// The [ZAV-REDECL] warning of a global declared again with another type.
void WarnRedeclaration(const WordCall& w, const VarRecord* v, int64_t type) {
  TPardex* p = w.p;
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  char* name = text + kMessageBuffer - kRedeclWordRoom;
  const uint64_t shown = w.length < kRedeclWordShown ? w.length : kRedeclWordShown;
  PrsCopyBytes(name, w.word, shown);
  name[shown] = 0;
  const char* source = w.record->fileName != nullptr ? w.record->fileName : "?";
  PrintfToString(text,
                 "%m'3800'[ZAV-REDECL] %s:%d: variable %s redeclared as %s, was %s (line %d) - "
                 "the first declaration is reused\n",
                 source, static_cast<int>(w.record->line), name, TypeNameText(type, p->lookupClass),
                 TypeNameText(v->type, v->classRecord), static_cast<int>(v->sourceLine));
  CompilerPrint(text);
  PgFreeSized(text);
}

// A function's header that names a global declared before, or a global
// that names a function declared before: the format takes the word and the
// line of the first declaration.
void ReportNameTakenAt(const WordCall& w, const char* format, int64_t line) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  char* name = text + kMessageBuffer - kRedeclWordRoom;
  const uint64_t shown = w.length < kRedeclWordShown ? w.length : kRedeclWordShown;
  PrsCopyBytes(name, w.word, shown);
  name[shown] = 0;
  PrintfToString(text, format, name, static_cast<int>(line));
  InvokeHook2(w.p->errorHook, w.p, text);
  PgFreeSized(text);
}

}  // namespace

// Appends a node that refers to the variable to the open outfile or GLOBAL
// block: the block's items are the variables it declares.
void AddToGlobalBlock(TPardex* p, VarRecord* var) {
  BlockNode* block = p->globalBlock;
  if (block == nullptr || p->globalBlockFlag != 1) return;
  auto* item = decl::NewRecord<ExprOperand>();
  item->base.kind = item->base.parsedKind = ItemNamed;
  item->base.count = -1;
  item->operandKind = var->storage != 0 ? var->storage : kKindMember;
  ItemRecord(item) = reinterpret_cast<uint64_t>(var);
  if (block->itemsLast == nullptr) {
    block->items = item;
  } else {
    block->itemsLast->listNext = item;
    block->itemsLast->base.next = &item->base;
    item->listPrev = block->itemsLast;
    item->base.prev = &block->itemsLast->base;
  }
  block->itemsLast = item;
}

// The word right after the cast of a typed member read (v.(int)count) is
// the member's name, also where a built-in or a function has the name.
bool AfterTypedMemberCast(TPardex* p) {
  constexpr int64_t kCastCode = 32;  // the operator item of a cast
  const ExprOperand* last = p->ItemLast();
  if (last == nullptr || last->base.kind != ItemOperator || last->base.code != kCastCode) return false;
  const ExprOperand* before = AsOperand(last->base.prev);
  return before != nullptr && before->base.kind == ItemOperator && before->base.code == ExprOp::Member;
}

// The word just read is followed by "(" (blanks between): a function's
// name. The byte that ended the word stands in the buffer as a zero while
// the word is handled; the scanner keeps it.
bool OpensBracket(const TSyntax* s) {
  if (s->wordEnd == '(') return true;
  if (s->wordEnd != ' ' && s->wordEnd != '\t') return false;
  uint64_t at = s->offset + 1;
  while (at < s->bufferLength && (s->buffer[at] == ' ' || s->buffer[at] == '\t')) ++at;
  return at < s->bufferLength && s->buffer[at] == '(';
}

// A global and a script function of one name are refused where the later
// of them is declared; a call of the name then calls the function, and is
// not reported again as a call of the global.
bool CallsRefusedNamesake(const WordCall& w) {
  return OpensBracket(w.record) && ScriptFunctionNamed(w.p, w.word) != nullptr;
}

// Rules 1 to 5 set the known-name flag; then a built-in call, then the
// parameter names while a function declaration's list is open.
int64_t KnownNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  FuncRecord* f = p->currentFunction;
  const bool inFunction = f != nullptr;
  const bool typePending = p->pendingType != 0;
  int64_t kind = 0;
  VarRecord* looked = nullptr;
  int64_t lookedKind = 0;
  bool lookedUp = false;
  if (inFunction && p->lookupClass == nullptr && w.length < kKnownNameBuffer) {
    VarRecord* v = LookupWord(p, w, &kind);
    if (v != nullptr && (kind == kKindLocal || kind == kKindParam)) w.knownName = true;
    looked = v;
    lookedKind = kind;
    lookedUp = true;
  }
  if (inFunction && typePending && AtMostOneElement(p)) w.knownName = true;
  if (p->conditionFlag == BlockKind::FuncDecl && typePending) w.knownName = true;
  if (!inFunction && typePending && AtMostOneElement(p)) {
    w.knownName = true;
    if (p->currentClass != nullptr && OpensBracket(s)) WarnBuiltinNamedMethod(p, w.word);
  }
  if (!w.knownName && p->nativeMode == kNativeForm && p->lookupClass == nullptr &&
      w.length < kKnownNameBuffer) {
    VarRecord* v = LookupWord(p, w, &kind);
    if (v != nullptr && (kind == kKindMember || kind == kKindExternal) && !CallsRefusedNamesake(w)) {
      w.knownName = true;
    }
  }
  // The declarator after a class name (K own = ...) names a new variable.
  if (s->context == p->ctxAfterName) w.knownName = true;
  // In the default form too a declared variable (a global, a member, an
  // external) keeps its name where a built-in has it: int count; count = 2.
  if (!w.knownName && p->nativeMode != kNativeForm && p->lookupClass == nullptr &&
      w.length < kKnownNameBuffer) {
    if (!lookedUp) {
      looked = LookupWord(p, w, &kind);
      lookedKind = kind;
      lookedUp = true;
    }
    if (looked != nullptr &&
        (lookedKind == kKindMember || lookedKind == kKindExternal || lookedKind == kKindNumbered) &&
        !CallsRefusedNamesake(w)) {
      w.knownName = true;
    }
  }

  w.typedMemberName = AfterTypedMemberCast(p);
  // After this-> the word names a member, never a built-in (the context
  // of this-> is taken off by a later step).
  const bool afterThisArrow = s->context == p->ctxThisMember && s->contextData == kThisArrow;
  if (p->dllState == 0 && !w.knownName && w.elaborated == 0 && !w.typedMemberName && !afterThisArrow &&
      CheckSystemFunctionName(p, w.word, 0) == ScanDone) {
    return ScanDone;
  }

  if (p->conditionFlag != BlockKind::FuncDecl) {
    if (lookedUp) KeepLookup(w, looked, lookedKind);
    return kWordGoesOn;
  }
  if (InParameterList(p, s->context)) {
    if (!typePending && w.found == nullptr && !w.dollarMark) {
      return p->ReportValueNotFound(w.word, 1);
    }
    if (!typePending && w.found != nullptr) {
      TakeStructParameterType(p, w.found);
      // The header's bracket stays, as after a type word: the next
      // parameter's comma and the closing bracket need it.
      if (s->context == p->ctxConstWord) PopContext(s, 1);
      return ScanDone;
    }
  }
  // A struct-typed parameter after a comma of the header: like a type
  // word it takes the place of the comma's context.
  if (s->context == p->argContext && p->declFunction != nullptr && p->depth == 1 && !typePending &&
      w.found != nullptr) {
    TakeStructParameterType(p, w.found);
    PopContext(s, 1);
    return ScanDone;
  }
  const bool thisOnly = p->thisOnly != 0;
  if (thisOnly) p->currentFunction = kNoFunction;
  w.p->frontContext->DeclWords.boundsVar = nullptr;
  VarRecord* existing = DeclareOrFindVariable(p, w.word, &kind, 1);
  if (thisOnly) p->currentFunction = nullptr;
  if (existing != nullptr && w.p->frontContext->Preprocessor.reincludeMode != 1 &&
      p->pendingType == 0) {
    p->byRefMark = 0;
    p->pointerPrefixCount = 0;
    p->pendingPointee = 0;
    PushContext(s, p->operandContext, 0);
    return ScanDone;
  }
  if (w.dollarMark) p->pendingType = TypeCode::Variant;
  int64_t made = 0;
  CheckBinaryClassDecl(p, w.word, p->pendingType, static_cast<int64_t>(p->pointerPrefixCount),
                       p->pendingPointee, &made);
  if (p->nativeMode == kNativeForm) p->lookupClass = nullptr;
  p->byRefMark = 0;
  p->pointerPrefixCount = 0;
  p->pendingPointee = 0;
  PushContext(s, p->operandContext, 0);
  return ScanDone;
}

int64_t VariableWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  FuncRecord* f = p->currentFunction;
  const bool native = p->nativeMode == kNativeForm;

  // 1. A declared function.
  if ((p->pendingType == 0 || !w.topLevel) &&
      !(p->currentClass != nullptr && s->context == p->ctxFuncDeclName) && !w.knownName &&
      w.elaborated == 0 && !w.typedMemberName) {
    if (native) w.lookupKept = false;
    // After this-> only a method of the class is taken here; any other
    // name is left to the member lookup below.
    const int64_t r = w.thisMark ? MethodNameWord(p, w.word) : FunctionNameWord(p, w.word, w.length);
    if (r == ScanDone || r == ScanError) return r;
  }

  // 2, 3. Declaring or using.
  const bool declaring = p->pendingType != 0 && AtMostOneElement(p) && !w.dollarMark;
  if (declaring) w.p->frontContext->DeclWords.boundsVar = nullptr;
  int64_t kind = 0;
  VarRecord* v = nullptr;
  if (!TakeKeptLookup(w, declaring, &v, &kind)) v = DeclareOrFindVariable(p, w.word, &kind, declaring ? 1 : 0);
  const int64_t depth = w.p->frontContext->NativeScopes.nativeBlockDepth;
  const bool externPending = p->importMode == 1;

  // 4. Native shadowing of an outer block's variable.
  if (native && v != nullptr && declaring && p->conditionFlag != BlockKind::FuncDecl &&
      IsFunctionRecord(f) && depth >= 1) {
    if ((kind == kKindParam && depth > 1) ||
        (kind == kKindLocal && IsInInnermostBlock(w.p, f->locals, v) == 0)) {
      v = nullptr;
    }
  }
  // 5. extern inside a function refers to the global.
  if (native && v == nullptr && declaring && externPending && IsFunctionRecord(f)) {
    int64_t useKind = 0;
    VarRecord* g = DeclareOrFindVariable(p, w.word, &useKind, 0);
    if (g != nullptr && useKind != kKindLocal && useKind != kKindParam) {
      v = g;
      kind = useKind;
    }
  }
  // 6. A block-scope extern declared again.
  if (native && v == nullptr && declaring && p->conditionFlag != BlockKind::FuncDecl &&
      ((externPending && IsFunctionRecord(f)) || (f == nullptr && p->currentClass == nullptr))) {
    const int64_t index = FindHiddenBlockExtern(w.p, w.word);
    if (index >= 0) {
      BlockExternEntry& entry = w.p->frontContext->NativeScopes.externs[index];
      v = entry.record;
      kind = v->numbered != 0 ? kKindNumbered : kKindMember;
      entry.level = f == nullptr ? 0 : depth;
    }
  }
  // A global declared before, named again by a function's header: the
  // header would take the global's record over and drop it from under the
  // statements that use it. It stays the global's; the function is
  // reported and declared on a record of its own. Where a function of the
  // name came before the global, the global was reported.
  if (declaring && v != nullptr && f == nullptr && p->currentClass == nullptr &&
      kind == kKindMember && OpensBracket(s)) {
    if (ScriptFunctionNamed(p, w.word) == nullptr) {
      ReportNameTakenAt(w, "%m'3800'Error: Function %s has the name of a global variable declared at string %d",
                        v->sourceLine);
    }
    v = nullptr;
  }
  // A new global named like a function declared before: its calls would
  // reach the global, and a function's name read as a value is the
  // function. The global is reported and declared, so that the statement
  // goes on.
  if (declaring && v == nullptr && f == nullptr && p->currentClass == nullptr && p->dllState == 0 &&
      p->conditionFlag != BlockKind::FuncDecl && !OpensBracket(s)) {
    if (const FuncRecord* named = ScriptFunctionNamed(p, w.word)) {
      ReportNameTakenAt(w, "%m'3800'Error: Variable %s has the name of a function declared at string %d",
                        named->declLine);
    }
  }
  if (v == nullptr) return kWordGoesOn;

  // 7. The word is V.
  if (declaring) {
    const int64_t t = p->pendingType;
    if (!native && f == nullptr && p->currentClass == nullptr && kind == kKindMember && t != 0) {
      ClassRecord* q = p->lookupClass;
      const bool differ = v->type != t || (t == TypeCode::Object && q != nullptr &&
                                            v->classRecord != nullptr && v->classRecord != q);
      if (differ) WarnRedeclaration(w, v, t);
    }
    // An object local declared again (in a later block) ends its class's
    // lookup as a new one does: left open, the names of its initialiser
    // were sought among the class's members (Item it = a; "Uknown
    // variable a").
    if (!native && t == TypeCode::Object) {
      w.p->frontContext->DeclWords.savedDeclClass = p->lookupClass;
      p->lookupClass = nullptr;
    }
    if (native) {
      p->lookupClass = nullptr;
      p->ownerFlag = 0;
      if (externPending && f == nullptr && v->linkage == 1) v->linkage = 0;
      if (p->oneNameType != 0) {
        p->pendingType = 0;
        p->oneNameType = 0;
      }
    }
  }
  w.dollarMark = false;
  ExprOperand* e = w.element;
  if (e != nullptr) {
    e->base.kind = e->base.parsedKind = ItemNamed;
    ItemRecord(e) = reinterpret_cast<uint64_t>(v);
    e->operandKind = kind == kKindMember && v->storage != 0 ? v->storage : kind;
  }
  if (v->type == TypeCode::OwnerVar) PushContext(s, p->ctxQualifier, 0);
  RestoreThisOnly(w);
  if (w.contentVarMark) {
    ExprOperand* n = AsOperand(p->NewNode());
    if (n != nullptr) {
      n->base.depth = p->depth;
      n->base.kind = n->base.parsedKind = ItemOperator;
      n->base.code = ExprOp::Plus;
    }
    PopContext(s, 1);
    PushContext(s, p->ctxStringText, 0);
  }
  AddToGlobalBlock(p, v);
  // 8. A native by-reference pointer parameter used alone is p[0].
  if (native && p->pendingType == 0 && !w.contentVarMark && kind == kKindParam &&
      v->storage == kStorageByRef && v->type == TypeCode::Pointer && v->level >= 1 &&
      s->context == p->operandContext) {
    int64_t r = OnLeftSBracket(s, w.node);
    if (r != ScanDone) return r;
    r = ParseDeclaratorBounds(s, w.node, 1, 0, nullptr);
    if (r != ScanDone) return r;
    r = OnRightSBracket(s, w.node);
    if (r != ScanDone) return r;
  }
  return ScanDone;
}

}  // namespace zav::words

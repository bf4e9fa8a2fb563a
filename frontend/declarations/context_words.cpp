// The word handler's steps for words whose role a context announces: the
// label of goto, the entries of a base list, the name and value of an
// attrib list, the word after "$", a member name after "." in native code,
// a constant of a constant file, a shader's name (steps 3, 4, 8, 9, 15 to
// 18), and the context-driven words of step 35: the name after a struct
// type or a class array type, a content reference or variable, a function
// name after a type word, the word after an access word or this, the name
// after Qualifier::Nested, a second word after a single operand, and the
// arguments of a compile-time built-in.
//
// Most of these settle the word; those of step 35 mostly prepare the
// element E that the variable steps then fill.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::words {

using namespace decl;

namespace {

constexpr int64_t kMessageBuffer = 4000;
constexpr int64_t kTextKind = TypeCode::String;  // the type word of names and values
// The data word of ctxBaseList.
constexpr uint64_t kBaseEntryOpen = 0;
constexpr uint64_t kBaseAccessRead = 1;
constexpr uint64_t kBaseNameRead = 2;
constexpr uint64_t kBaseAfterComma = 3;
// The data word of ctxGotoLabel once the label is read.
constexpr uint64_t kLabelRead = 1;
// The operator of the object-creation element of a struct-typed object.
constexpr int64_t kCreationCode = 2;
constexpr uint64_t kCreateStruct = 20;
constexpr uint64_t kCreateClass = 1000;
constexpr int64_t kObjectArrayType = 31;
constexpr int64_t kCompileTimeBuiltin = 7;
// Storage codes of an operand that names a variable whose class may be
// searched for a member.
bool IsMemberHolderKind(int64_t kind) {
  return IsVariableKind(kind) || kind == TypeCode::Pointer;
}

// A name operand made by the operand intake: 2, or the intake's result
// (ScanError when it made nothing).
int64_t NewNameOperand(WordCall& w, ExprOperand** out) {
  ExprNode* node = nullptr;
  const int64_t r = w.p->NewOperandItem(&node);
  if (r != ScanDone) return r;
  if (node == nullptr) return ScanError;
  *out = AsOperand(node);
  return ScanDone;
}

// A new item just before the last one, linked both ways in both pairs.
ExprOperand* InsertBeforeLast(TPardex* p) {
  ExprOperand* last = p->ItemLast();
  if (last == nullptr) return AsOperand(p->NewNode());
  auto* n = NewRecord<ExprOperand>();
  ExprOperand* before = last->listPrev;
  n->listNext = last;
  n->base.next = &last->base;
  last->listPrev = n;
  last->base.prev = &n->base;
  n->listPrev = before;
  n->base.prev = before != nullptr ? &before->base : nullptr;
  if (before != nullptr) {
    before->listNext = n;
    before->base.next = &n->base;
  } else {
    p->firstNode = &n->base;
  }
  return n;
}

// Native code: the class and type of the declaration whose variable was
// just named, for the declarators that follow it in a list.
void NoteNativeDeclaration(TPardex* p, const VarRecord* v) {
  p->frontContext->DeclWords.savedDeclClass = v->classRecord;
  p->savedType = p->pendingType;
}

// The pending declarator record takes the word as its name; v becomes the
// earlier extern declaration the record was merged into, if any.
void NameDeclarator(WordCall& w, VarRecord*& v) {
  if (v->name != nullptr) FreeBlock(v->name);
  v->name = CopyHeapName(w.word, w.length);
  MergeExternRedeclaration(w.p, w.word, w.length);
  if (w.p->pendingClassVar != nullptr) v = w.p->pendingClassVar;
}

}  // namespace

void SetNameText(WordCall& w, ExprOperand* e) {
  TPardex* p = w.p;
  char* name = const_cast<char*>(w.word);
  char* local = MapLocalStructName(p, &name);
  const char* text = local != nullptr ? local : w.word;
  const uint64_t n = local != nullptr ? PrsStrLen(local) : w.length;
  e->base.kind = e->base.parsedKind = ItemNamed;
  char* chunk = AllocCh(&e->origWords[0], static_cast<int64_t>(n + 1));
  PrsCopyBytes(chunk, text, n);
  chunk[n] = 0;
  e->origWords[1] = e->origWords[2] = n;
  e->operandKind = kTextKind;
  if (local != nullptr) FreeBlock(local);
}

// ---- Steps 3, 4, 8, 9 ------------------------------------------------------------

int64_t GotoLabelWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxGotoLabel || s->contextData != 0) return kWordGoesOn;
  PopContext(s, 1);
  ExprOperand* e = nullptr;
  if (const int64_t r = NewNameOperand(w, &e); r != ScanDone) return r;
  PushContext(s, p->ctxGotoLabel, kLabelRead);
  SetNameText(w, e);
  e->base.count = -1;
  return ScanDone;
}

// The access stays what ":" or the entry before set.
void BaseListDefaultAccess(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxBaseList ||
      (s->contextData != kBaseEntryOpen && s->contextData != kBaseAfterComma)) {
    return;
  }
  SetContextData(s, kBaseAccessRead);
  const char* name = p->currentClass != nullptr && p->currentClass->name != nullptr
                         ? p->currentClass->name
                         : "";
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, "%m'4000'Warning: Public access is set as default for %s\n", name);
  CompilerPrint(text);
  PgFreeSized(text);
}

int64_t AttribWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxAttrib) return kWordGoesOn;
  if (s->contextData == kAttribBracket) {
    SetContextData(s, kAttribName);
    auto* block = NewRecord<AttributeBlock>();
    block->allNext = p->attributeBlocks;
    p->attributeBlocks = block;
    AttributeNode* node = &block->node;
    node->name = CopyHeapName(w.word, w.length);
    node->next = p->pendingAttribs;
    p->pendingAttribs = node;
    return ScanDone;
  }
  if (s->contextData == kAttribComma) {
    SetContextData(s, kAttribValue);
    return SetAttributeText(p, w.word, w.length) == 1 ? ScanDone : ScanError;
  }
  ReportNameError(p, "Incorrect attrib expression", w.word);
  return ScanError;
}

int64_t BaseClassWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  ClassRecord* cls = p->currentClass;
  if (s->context != p->ctxBaseList ||
      (s->contextData != kBaseAccessRead && s->contextData != kBaseAfterComma) || cls == nullptr) {
    return kWordGoesOn;
  }
  auto* entry = NewRecord<BaseEntry>();
  entry->name = CopyHeapName(w.word, w.length);
  entry->access = p->baseAccess;
  entry->imported = p->importedFlag != 0 ? 1 : 0;
  // The line that names the base, for the layout's report when no class
  // of that name turns up (the entry's spare word; 0 past 32 bits).
  // A name that ends its line is handled on its line end, which the
  // counter may have taken already.
  const uint64_t line = s->line - (s->lastLineEnd == s->offset && s->line > 1 ? 1 : 0);
  entry->pad0 = line <= UINT32_MAX ? static_cast<uint32_t>(line) : 0;
  p->importedFlag = 0;
  if (cls->basesLast == nullptr) {
    cls->basesFirst = entry;
  } else {
    cls->basesLast->next = entry;
  }
  cls->basesLast = entry;
  PopContext(s, 1);
  PushContext(s, p->ctxBaseList, kBaseNameRead);
  return ScanDone;
}

// ---- Steps 15 to 18 ----------------------------------------------------------------

// The mark stops step 16 and makes step 32 read a variable.
void DollarWord(WordCall& w) {
  if (w.record->context != w.p->ctxDollar) return;
  w.dollarMark = true;
  PopContext(w.record, 1);
}

const VarRecord* ChainMember(TPardex* p, const ExprOperand* name, int depth);

// The class of the object the item before a member dot holds, for the
// look-up of a member that a base class declares: a variable's class, or
// the class of the object member a chain's earlier name names; null for
// anything else.
ClassRecord* ChainHolderClass(TPardex* p, const ExprOperand* holder, int depth) {
  if (holder == nullptr || holder->base.kind != ItemNamed) return nullptr;
  if (IsMemberHolderKind(holder->operandKind)) {
    auto* v = reinterpret_cast<VarRecord*>(ItemRecord(const_cast<ExprOperand*>(holder)));
    return IsRecord(v) && IsRecord(v->classRecord) ? v->classRecord : nullptr;
  }
  if (holder->operandKind != kTextKind) return nullptr;
  const VarRecord* m = ChainMember(p, holder, depth + 1);
  return m != nullptr && m->type == TypeCode::Object && IsRecord(m->classRecord) ? m->classRecord : nullptr;
}

// The member a chain's name after a dot names (o.q.n: q, then n), through
// the base classes of each holder as well.
const VarRecord* ChainMember(TPardex* p, const ExprOperand* name, int depth) {
  constexpr int kChainDepth = 64;  // names of one chain followed back at most
  if (name->memberChain != nullptr) return name->memberChain->member;
  if (depth > kChainDepth || name->operandKind != kTextKind) return nullptr;
  const ExprOperand* dot = name->listPrev;
  if (dot == nullptr || dot->base.kind != ItemOperator || dot->base.code != ExprOp::Member) return nullptr;
  ClassRecord* cls = ChainHolderClass(p, dot->listPrev, depth);
  const auto* text = reinterpret_cast<const char*>(name->origWords[0]);
  if (cls == nullptr || !IsRecord(text)) return nullptr;
  int64_t kind = 0;
  VarRecord* found = nullptr;
  return FindClassMember(p, cls, text, &kind, &found) == 1 ? found : nullptr;
}

// An object member that a base class of the holder's class declares: the
// holder's own members are found as they always were (or left to the
// chain's later reads), and FindClassMember follows bases in the default
// form only.
VarRecord* BaseObjectMember(TPardex* p, const ExprOperand* holder, const char* word) {
  ClassRecord* cls = ChainHolderClass(p, holder, 0);
  if (cls == nullptr) return nullptr;
  for (VarRecord* m = cls->membersFirst; IsRecord(m); m = m->next) {
    if (NameEquals(m->name, word)) return nullptr;
  }
  int64_t kind = 0;
  VarRecord* found = nullptr;
  if (FindClassMember(p, cls, word, &kind, &found) != 1) return nullptr;
  return found->type == TypeCode::Object ? found : nullptr;
}

namespace {

// The member name of step 16, taken (out of line: the step refuses nearly
// every word it is asked, and the refusal needs no frame).
[[gnu::noinline]] int64_t TakeMemberAfterDot(WordCall& w, ExprOperand* op) {
  VarRecord* member = nullptr;
  ExprOperand* holder = op->listPrev;
  if (holder != nullptr && holder->base.kind == ItemNamed && IsMemberHolderKind(holder->operandKind)) {
    auto* v = reinterpret_cast<VarRecord*>(ItemRecord(holder));
    const ClassRecord* cls = IsRecord(v) ? v->classRecord : nullptr;
    for (VarRecord* m = IsRecord(cls) ? cls->membersFirst : nullptr; m != nullptr; m = m->next) {
      if (NameEquals(m->name, w.word)) {
        member = m;
        break;
      }
    }
  }
  // A base class's object member (o.q.n with q declared in o's base, or in
  // the base of an earlier member's class) is bound too: the next dot reads
  // the member's class from it.
  if (member == nullptr) member = BaseObjectMember(w.p, holder, w.word);
  ExprOperand* e = nullptr;
  if (const int64_t r = NewNameOperand(w, &e); r != ScanDone) return r;
  e->base.kind = e->base.parsedKind = ItemNamed;
  char* chunk = AllocCh(&e->origWords[0], static_cast<int64_t>(w.length + 1));
  PrsCopyBytes(chunk, w.word, w.length + 1);
  e->origWords[1] = e->origWords[2] = w.length;
  e->operandKind = kTextKind;
  if (member != nullptr) {
    auto* link = NewRecord<MemberLink>();
    link->member = member;
    e->memberChain = link;
  }
  return ScanDone;
}

}  // namespace

// Native code: the member name after "." and its member-access operator.
// The member is bound when the operand before the operator is a variable
// whose class has a member of the name; an unknown member stays a name.
int64_t MemberAfterDotWord(WordCall& w) {
  const TPardex* p = w.p;
  ExprOperand* op = p->ItemLast();
  if (w.record->context != p->operatorContext || w.dollarMark || op == nullptr ||
      op->base.kind != ItemOperator || op->base.code != ExprOp::Member) {
    return kWordGoesOn;
  }
  return TakeMemberAfterDot(w, op);
}

// The constant's number, as if it stood in the text.
int64_t ConstFileWord(WordCall& w) {
  for (const ConstFileEntry* e = w.p->constList; e != nullptr; e = e->next) {
    if (NamesEqualN(e->name, w.word, w.length)) {
      return ParseDeclaratorBounds(w.record, w.node, e->kind, e->value, nullptr);
    }
  }
  return kWordGoesOn;
}

int64_t ShaderNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxShaderName) return kWordGoesOn;
  if (p->shaderName != 0) FreeCh(&p->shaderName);
  char* chunk = AllocCh(&p->shaderName, static_cast<int64_t>(w.length + 1));
  PrsCopyBytes(chunk, w.word, w.length + 1);
  PopContext(s, 1);
  PushContext(s, p->nativeStartContext, 0);
  return ScanDone;
}

// ---- Step 35 ----------------------------------------------------------------------

namespace {

// 1. A struct or class name, then the name of its object (no "*"): an
// object-creation element before the variable's element.
int64_t StructObjectDeclarator(WordCall& w, VarRecord* v) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  p->pendingType = v->pointee;
  ExprOperand* n = InsertBeforeLast(p);
  if (n == nullptr) return ScanError;
  n->base.depth = p->depth;
  n->base.kind = n->base.parsedKind = ItemOperator;
  n->base.unary = 1;
  n->base.code = kCreationCode;
  const bool structKind = IsRecord(v->classRecord) && v->classRecord->kind == 6;
  n->base.aux = structKind ? kCreateStruct : kCreateClass;
  PopContext(s, 1);
  NameDeclarator(w, v);
  if (p->nativeMode == kNativeForm) NoteNativeDeclaration(p, v);
  PushContext(s, p->operandContext, 0);
  p->pendingClassVar = nullptr;
  return ScanDone;
}

// 3. A struct-typed declarator that is a pointer, or whose type changed.
int64_t OtherDeclarator(WordCall& w, VarRecord* v) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (v != nullptr) NameDeclarator(w, v);
  PopContext(s, 1);
  PushContext(s, p->conditionFlag == BlockKind::FuncDecl ? p->listContext : p->operandContext, 0);
  if (p->nativeMode == kNativeForm && v != nullptr) NoteNativeDeclaration(p, v);
  p->pendingClassVar = nullptr;
  return ScanDone;
}

// 4. A host variable of query text: an item of the query's parameter node.
// The word after a block's "&" names the variable whose cell the statement
// writes; an element or a member after it ("&a[1]", "&k.e", "&k->e") would
// leave the whole variable written, so it is refused.
int64_t ContentReference(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  // The byte that ended the word stands as a zero while its handlers run.
  auto at = [s](uint64_t i) { return i == s->offset ? static_cast<char>(s->wordEnd) : s->buffer[i]; };
  uint64_t next = s->offset;
  while (next < s->bufferLength && (at(next) == ' ' || at(next) == '\t')) ++next;
  if (next < s->bufferLength) {
    const char c = at(next);
    const bool arrow = c == '-' && next + 1 < s->bufferLength && at(next + 1) == '>';
    if (c == '[' || c == '.' || arrow) {
      ReportNameError(p, "A corvane block's '&' names a whole variable, not an element or a member", w.word);
      return ScanError;
    }
  }
  if (p->queryParams == nullptr) p->queryParams = NewRecord<BlockNode>();
  PopContext(s, 1);
  BlockNode* params = p->queryParams;
  auto* n = NewRecord<ExprOperand>();
  n->base.depth = p->depth;
  n->listPrev = params->itemsLast;
  n->base.prev = params->itemsLast != nullptr ? &params->itemsLast->base : nullptr;
  if (params->itemsLast != nullptr) {
    params->itemsLast->listNext = n;
    params->itemsLast->base.next = &n->base;
  } else {
    params->items = n;
  }
  params->itemsLast = n;
  BeginMark(s);
  w.element = n;
  return ScanDone;
}

// 7.4: Qualifier::Nested inside a method, then the name of an object of
// the nested class. The qualified reference the element carried is
// settled as a type name, and the element becomes the object's name.
int64_t NestedClassObject(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  PopContext(s, 1);
  ExprOperand* e = p->ItemLast();
  auto* ref = e != nullptr ? reinterpret_cast<QualifiedRef*>(ItemRecord(e)) : nullptr;
  if (!IsRecord(ref)) ref = nullptr;
  if (e != nullptr) {
    ItemRecord(e) = 0;
    e->operandKind = 0;
  }
  ClassRecord* nested = nullptr;
  if (ref != nullptr && IsRecord(ref->qualifier)) {
    for (ClassRecord* c = ref->qualifier->nested; c != nullptr; c = c->nextClass) {
      if (NameEquals(c->name, ref->name)) {
        nested = c;
        break;
      }
    }
  }
  // The reference was a call whose bracket the name counted; it is none.
  if (p->depth > 0) --p->depth;
  if (nested == nullptr || e == nullptr) {
    ReportNameError(p, "Class doesn't exist", w.word);
    return ScanError;
  }
  w.element = e;
  p->lookupClass = nested;
  e->base.kind = e->base.parsedKind = ItemNamed;
  ref->resolution = -1;
  p->pendingType = TypeCode::Object;
  w.found = nullptr;
  PushContext(s, p->operandContext, 0);
  return kWordGoesOn;
}

}  // namespace

// The branches in their order; those that return end the handler, the
// others leave E set and the word goes on to the variable steps.
int64_t ContextDrivenWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  const uint64_t c = s->context;
  // Only the plain operand path keeps step 33's lookup for step 36.
  const bool lookupKept = w.lookupKept;
  w.lookupKept = false;

  // The branches below test contexts that the word handler's index marks:
  // in any other context none of them is taken.
  if (ContextMayDriveWord(p, c)) {
    // 1, 3. The name after a struct type.
    if (c == p->ctxClassDeclarator) {
      VarRecord* v = p->pendingClassVar;
      if (p->pendingType == TypeCode::Pointer && v != nullptr && v->level == 0 &&
          (v->pointee == TypeCode::StructType || v->pointee == TypeCode::ClassType)) {
        return StructObjectDeclarator(w, v);
      }
      return OtherDeclarator(w, v);
    }
    // 2. The name of an array of objects.
    if (c == p->ctxClassArrayDone) {
      w.objectArrayMark = true;
      PopContext(s, 2);
      p->pendingType = kObjectArrayType;
      ExprOperand* e = nullptr;
      if (const int64_t r = NewNameOperand(w, &e); r != ScanDone) return r;
      w.element = e;
      return kWordGoesOn;
    }
    // 4. A host variable of query text.
    if (c == p->ctxQueryHostVar) {
      if (ContentReference(w) != ScanDone) return ScanError;
      return kWordGoesOn;
    }
    // 5. A function name after function or void.
    if (c == p->ctxFunctionName) {
      PopContext(s, 1);
      PushContext(s, p->ctxFuncDeclName, 0);
      ExprOperand* e = AsOperand(p->NewNode());
      if (e == nullptr) return ScanError;
      e->base.depth = p->depth;
      w.element = e;
      return kWordGoesOn;
    }

    // 7.
    if (c == p->ctxAccessLabel) {
      PopContext(s, 1);
    } else if (c == p->ctxThisMember) {
      if (s->contextData != kThisArrow) {
        ReportNameError(p, "Unexpected 'this'", w.word);
        return ScanError;
      }
      w.thisMark = true;
      w.savedThisOnly = p->thisOnly;
      p->thisOnly = 0;
      PopContext(s, 1);
    } else if (c == p->ctxStringVar) {
      w.contentVarMark = true;
      PopContext(s, 1);
      BeginMark(s);
      p->interpState = kInterpLiteral;
      PushContext(s, p->operatorContext, ExprOp::Plus);
    } else if (c == p->ctxUnresolvedMember) {
      return NestedClassObject(w);
    }
  }
  // 7.5. A second word right after a single operand, or the word's operand.
  if (s->context == p->operandContext && AtMostOneElement(p) && p->dllState == 0) {
    RestoreThisOnly(w);
    return p->ReportValueNotFound(w.word, 0);
  }
  ExprOperand* e = nullptr;
  if (NewNameOperand(w, &e) != ScanDone) {
    RestoreThisOnly(w);
    ReportNameError(p, "   Value:", w.word);
    return ScanPass;
  }
  w.element = e;
  // 7.6. The argument of a compile-time built-in is its text.
  const FuncRecord* call = p->builtinCall;
  if (IsRecord(call) && call->kind == kCompileTimeBuiltin) {
    SetNameText(w, e);
    RestoreThisOnly(w);
    return ScanDone;
  }
  w.lookupKept = lookupKept;
  return kWordGoesOn;
}

}  // namespace zav::words

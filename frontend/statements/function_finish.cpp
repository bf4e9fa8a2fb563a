// The finish of a function declaration and the duplicate rule.
//
// The header made a FuncRecord (declFunction) that no list holds yet. At
// the ";" of a prototype or the "{" of a body FinishFunctionDecl decides
// what it is: the same function as one its scope already holds (the same
// name and parameters of the same type, storage, pointee and level; names
// and return type do not count), or a new one. A repeat is merged into the
// existing record or dropped; a second definition is an error unless the
// two are the virtual and the container form of a method, and so is a
// prototype whose result differs from its definition's or another
// prototype's. For a body the
// parser's current level is kept in the record (the body starts a level of
// its own) and the record becomes the current function.
//
// A record that is dropped is never freed while anything still names it:
// the statement's items, the node a DLL import or function pointer made,
// the DLL block's list and the attribute lists are moved over to the
// record that stays, and a dropped definition keeps its record until the
// "}" of its body has been read.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMessageBuffer = 4000;
constexpr int64_t kBuiltinKind = 3;
constexpr int64_t kSystemKind = 2;
constexpr int64_t kCompileTimeKind = 7;

// Both parameter lists end together and agree, position by position, in
// type, storage, pointee and level.
bool SameParameters(const VarRecord* a, const VarRecord* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (a->type != b->type || a->storage != b->storage || a->pointee != b->pointee ||
        a->level != b->level) {
      return false;
    }
  }
  return a == nullptr && b == nullptr;
}

bool IsSameFunction(const FuncRecord* e, const FuncRecord* n, bool native) {
  if (!SameParameters(e->params, n->params)) return false;
  return !(native && (e->kind == kBuiltinKind || e->kind == kSystemKind));
}

// The first record of the new record's scope that is the same function:
// among the records of its name, in list order (the walk where the list
// has no index).
FuncRecord* FindSameFunction(TPardex* p, const FuncRecord* n) {
  FuncRecord* const* head = IsRecord(n->ownerClass) ? &n->ownerClass->methods : &p->funcList;
  const bool native = p->nativeMode == kNativeForm;
  const NamedRecords named = RecordsNamedIn(p, head, n->name);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      FuncRecord* e = NamedRecord<FuncRecord>(l);
      if (IsSameFunction(e, n, native)) return e;
    }
    return nullptr;
  }
  for (FuncRecord* e = *head; IsRecord(e); e = e->next) {
    if (e->name == nullptr || !decl::NameEquals(e->name, n->name)) continue;
    if (IsSameFunction(e, n, native)) return e;
  }
  return nullptr;
}

// The record an item names, moved from the dropped function (and its
// parameters, position by position) to the one that stays.
void RedirectItems(ExprOperand* first, const FuncRecord* from, FuncRecord* to) {
  for (ExprOperand* item = first; item != nullptr; item = item->listNext) {
    const uint64_t record = ItemRecord(item);
    if (record == reinterpret_cast<uint64_t>(from)) {
      ItemRecord(item) = reinterpret_cast<uint64_t>(to);
      continue;
    }
    const VarRecord* a = from->params;
    VarRecord* b = to != nullptr ? to->params : nullptr;
    for (; a != nullptr; a = a->next, b = b != nullptr ? b->next : nullptr) {
      if (record == reinterpret_cast<uint64_t>(a)) {
        ItemRecord(item) = reinterpret_cast<uint64_t>(b);
        break;
      }
    }
  }
}

// Everything that names the dropped record names the kept one (or nothing).
void RedirectReferences(TPardex* p, FuncRecord* n, FuncRecord* e) {
  RedirectItems(p->ItemFirst(), n, e);
  if (p->levelLast != nullptr) RedirectItems(p->levelLast->items, n, e);
  if (n->kind == TypeCode::DllFunction && n->ownerLink != nullptr) {
    auto* block = static_cast<DllImportRecord*>(n->ownerLink);
    for (FuncRecord** link = &block->firstFunction; *link != nullptr; link = &(*link)->dllNext) {
      if (*link == n) {
        *link = n->dllNext;
        break;
      }
    }
  }
  uint64_t kept = 0;
  for (uint64_t i = 0; i < p->frontContext->ForceAlignList.count; ++i) {
    FuncRecord* f = p->frontContext->ForceAlignList.records[i] == n
                        ? e
                        : p->frontContext->ForceAlignList.records[i];
    if (f != nullptr) p->frontContext->ForceAlignList.records[kept++] = f;
  }
  p->frontContext->ForceAlignList.count = kept;
  kept = 0;
  for (uint64_t i = 0; i < p->frontContext->WeakNameList.count; ++i) {
    const char* name = p->frontContext->WeakNameList.names[i] == n->name
                           ? (e != nullptr ? e->name : nullptr)
                           : p->frontContext->WeakNameList.names[i];
    if (name != nullptr) p->frontContext->WeakNameList.names[kept++] = name;
  }
  p->frontContext->WeakNameList.count = kept;
}

// The parameters, the name and the record; the record must be in no list.
void FreeDeclared(TPardex* p, FuncRecord* n) {
  n->next = nullptr;
  FreeFuncRecord(p, n);
}

// The statement's items go (freed), and the pending statement kind and
// slot number with them.
void ClearStatement(TPardex* p) {
  p->FreeExprItems();
  p->conditionFlag = 0;
  p->explicitSlot = 0;
}

// A body follows: the current level is kept in the record and the body
// starts a level of its own at the top of the function. A body read for a
// compilation packs its done statements while it is read; a body that
// starts inside another ends the other's packing (its statements are read
// back into it, and its "}" packs it whole).
void TakeBody(TPardex* p, FuncRecord* f) {
  f->bodyFirst = p->levelFirst;
  f->bodyLast = p->levelLast;
  p->levelFirst = p->levelLast = nullptr;
  p->parentFirst = nullptr;
  p->parentNode = nullptr;
  EndBodyPacking(p);
  if (p->packClosedBodies == 1) {
    p->bodyPack.function = f;
    p->bodyPack.textBuffer = p->scanner != nullptr ? p->scanner->buffer : nullptr;
    p->bodyPack.textFrom = p->scanner != nullptr ? p->scanner->offset : 0;
  }
}

// A definition that is not kept: its body is read into it all the same
// (so that the body's statements and its "}" find their function), and
// its "}" frees it. Until then it waits in the dropped chain (through its
// next link: it is in no other list).
void ReadBodyAndDrop(TPardex* p, FuncRecord* n, FuncRecord* e) {
  RedirectReferences(p, n, e);
  n->prev = nullptr;
  n->next = p->droppedBodies;
  p->droppedBodies = n;
  p->declFunction = nullptr;
  p->currentFunction = n;
  TakeBody(p, n);
  if (p->bodyPack.function == n) EndBodyPacking(p);  // its "}" frees it: nothing is packed
  ClearStatement(p);
}

thread_local const FuncRecord* t_keptDefinition = nullptr;

void ReportSecondDefinition(TPardex* p, const FuncRecord* n, const FuncRecord* e) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  const ClassRecord* owner = IsRecord(n->ownerClass) ? n->ownerClass : nullptr;
  if (owner != nullptr) {
    PrintfToString(text, "%m'4000'Error: Functions with same name was defined: %s::%s\n",
                   owner->name != nullptr ? owner->name : "", n->name);
  } else {
    PrintfToString(text, "%m'4000'Error: Functions with same name was defined: %s\n", n->name);
  }
  t_keptDefinition = e;
  InvokeHook2(p->errorHook, p, text);
  t_keptDefinition = nullptr;
  PgFreeSized(text);
}

// Two declarations of one function promise the same result: its type and,
// for an object where both name one, its class.
bool SameResult(const FuncRecord* a, const FuncRecord* b) {
  if (a->returnType != b->returnType) return false;
  const bool bothClasses = a->returnType == TypeCode::Object && IsRecord(a->returnClass) &&
                           IsRecord(b->returnClass);
  return !(bothClasses && a->returnClass != b->returnClass);
}

// A prototype and the definition (or another prototype) of the same
// function whose results differ: the function keeps one record and its
// first result, so the body's value would be read as the other type.
void ReportOtherResult(TPardex* p, const FuncRecord* n) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  const ClassRecord* owner = IsRecord(n->ownerClass) ? n->ownerClass : nullptr;
  if (owner != nullptr) {
    PrintfToString(text,
                   "%m'4000'Error: Function declared before with another result type: %s::%s\n",
                   owner->name != nullptr ? owner->name : "", n->name);
  } else {
    PrintfToString(text, "%m'4000'Error: Function declared before with another result type: %s\n",
                   n->name);
  }
  InvokeHook2(p->errorHook, p, text);
  PgFreeSized(text);
}

bool VirtualPair(const FuncRecord* a, const FuncRecord* b) {
  return (a->virtualKind == 1 && b->virtualKind == 2) || (a->virtualKind == 2 && b->virtualKind == 1);
}

}  // namespace

const FuncRecord* KeptDefinitionOfReport() { return t_keptDefinition; }

int64_t DiscardDeclaredFunction(TPardex* parser) {
  FuncRecord* n = parser->declFunction;
  if (n == nullptr) return 1;
  RedirectReferences(parser, n, nullptr);
  FreeDeclared(parser, n);
  parser->declFunction = nullptr;
  return 1;
}

int64_t FreeDroppedBody(TPardex* parser, FuncRecord* function) {
  for (FuncRecord** link = &parser->droppedBodies; *link != nullptr; link = &(*link)->next) {
    if (*link != function) continue;
    *link = function->next;
    FreeDeclared(parser, function);
    return 1;
  }
  return 0;
}

int64_t FinishFunctionDecl(TPardex* parser, int64_t prototype) {
  TPardex* p = parser;
  const bool native = p->nativeMode == kNativeForm;
  const bool body = prototype == 0;
  ClassRecord* cls = IsRecord(p->currentClass) ? p->currentClass : nullptr;
  const bool classBodyOpen = cls != nullptr && cls->bodyState == 1;

  // 1, 2. The "(" handler's marker; the declarator mark saved by a method
  // header.
  p->funcDeclSeen = 0;
  const uint64_t markAtEntry = p->methodScope;
  if (p->methodScopeSet != 0) {
    if (prototype == 1 && classBodyOpen) p->methodScope = p->methodScopeSaved;
    p->methodScopeSet = 0;
  }

  // 3.
  FuncRecord* n = p->declFunction;
  if (n == nullptr) {
    InvokeHook2(p->errorHook, p, "Unexpected function declaration finish");
    return 0;
  }

  // 4, 5. An existing record of the same function.
  if (FuncRecord* e = FindSameFunction(p, n); e != nullptr) {
    if (n->cLinkage != 0) e->cLinkage = 1;  // one of its declarations says extern "C"
    if (parser->frontContext->Preprocessor.reincludeMode == 1) {
      n->withoutBody = 1;
      if (body) {
        ReadBodyAndDrop(p, n, e);
      } else {
        RedirectReferences(p, n, e);
        FreeDeclared(p, n);
        p->declFunction = nullptr;
      }
      return 1;
    }
    const bool scriptFunction = e->kind != kBuiltinKind && e->kind != kSystemKind &&
                                e->kind != kCompileTimeKind;
    if ((e->withoutBody == 1 || n->withoutBody == 1) && scriptFunction && !SameResult(e, n)) {
      ReportOtherResult(p, n);  // the declaration is finished all the same
    }
    if (e->withoutBody == 0 && n->withoutBody == 0) {
      if (!VirtualPair(e, n)) {
        ReportSecondDefinition(p, n, e);
        ReadBodyAndDrop(p, n, e);
        return 0;
      }
      e->twin = n;
      n->twin = e;
      e->pairClass = n->pairClass = p->currentClass;
      // ... and n is finished as a new function below.
    } else if (e->withoutBody == 0 && n->withoutBody == 1) {
      if (native) ClearStatement(p);
      RedirectReferences(p, n, e);
      FreeDeclared(p, n);
      p->declFunction = nullptr;
      return 1;
    } else {
      // The existing declaration takes the new one's place.
      if (n->withoutBody == 0) {
        e->withoutBody = 0;
        ExprOperand* first = p->ItemFirst();
        if (first != nullptr && ItemRecord(first) == reinterpret_cast<uint64_t>(n)) {
          ItemRecord(first) = reinterpret_cast<uint64_t>(e);
        }
        if (native) {
          VarRecord* a = e->params;
          for (const VarRecord* b = n->params; a != nullptr && b != nullptr; a = a->next, b = b->next) {
            if (b->name == nullptr) continue;
            if (a->name != nullptr) FreeBlock(a->name);
            a->name = decl::CopyHeapName(b->name);
          }
        }
      }
      p->currentFunction = e;
      e->sourceFile = p->sourceFile;
      RedirectReferences(p, n, e);
      if (n->withoutBody == 0) TakeBody(p, e);
      ClearStatement(p);
      FreeDeclared(p, n);
      p->declFunction = nullptr;
      return 1;
    }
  }

  // 6. A new function.
  n->withoutBody = prototype;
  if (p->explicitSlot != 0) {
    n->slot = p->explicitSlot;
    p->explicitSlot = 0;
  }
  if (body) n->sourceFile = p->sourceFile;
  if (prototype == 1 && IsRecord(n->ownerClass) && p->parentFirst == nullptr && markAtEntry == 1 &&
      !classBodyOpen) {
    p->currentClass = nullptr;
    p->methodScope = 0;
  }
  if (ClassRecord* owner = IsRecord(n->ownerClass) ? n->ownerClass : nullptr; owner != nullptr) {
    if (owner->constructorMark == -1) owner->constructorMark = reinterpret_cast<int64_t>(n);
    if (owner->destructorMark == -1) owner->destructorMark = reinterpret_cast<int64_t>(n);
    decl::PushHead(owner->methods, n);
  } else {
    decl::PushHead(p->funcList, n);
  }
  p->currentFunction = n;
  p->declFunction = nullptr;
  if (p->dllState == 0) {
    if (body) TakeBody(p, n);
    p->FreeExprItems();
    p->conditionFlag = 0;
  }
  return 1;
}

}  // namespace zav

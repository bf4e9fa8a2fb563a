// The function header: the "(" after a declarator turns it into a function.
//
// The word handler read "int f" as a variable: a VarRecord in the current
// scope and an item that names it. DeclareFunctionHeader makes the
// FuncRecord from that declarator (its name, return type and pending
// declaration attributes), drops the variable record from its scope in
// most cases, and opens the parameter list, whose parameters the word
// handler then declares into the new record (declFunction). The ")" ends
// the header; FinishFunctionDecl enters the record at the ";" or "{" that
// follows.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

namespace {

// A member function of the open class is a method (kind 4) when the class
// has an id or a linkage mode.
bool MakesMethods(const ClassRecord* cls) { return cls->number != 0 || cls->modifier >= 1; }

// Nothing the declarations keep for later may name a record that is freed:
// the pending words of the declarators, the native block externs and the
// node of an open outfile or GLOBAL block.
void ForgetDeclarator(TPardex* p, const VarRecord* r) {
  DeclWords& w = p->frontContext->DeclWords;
  if (w.boundsVar == r) w.boundsVar = nullptr;
  if (w.pendingArrayVar == r) w.pendingArrayVar = nullptr;
  if (w.lastBracketPointer == r) w.lastBracketPointer = nullptr;
  if (w.pendingExternArray == r) w.pendingExternArray = nullptr;
  for (uint64_t i = 0; i < p->frontContext->PlaceholderArrayList.count; ++i) {
    if (p->frontContext->PlaceholderArrayList.entries[i] == r)
      p->frontContext->PlaceholderArrayList.entries[i] = nullptr;
  }
  ForgetBlockExtern(p, r);
  BlockNode* block = p->globalBlock;
  if (block == nullptr) return;
  for (ExprOperand* e = block->items; e != nullptr;) {
    ExprOperand* next = e->listNext;
    if (ItemRecord(e) == reinterpret_cast<uint64_t>(r)) {
      ExprOperand* before = e->listPrev;
      if (before != nullptr) {
        before->listNext = next;
        before->base.next = next != nullptr ? &next->base : nullptr;
      } else {
        block->items = next;
      }
      if (next != nullptr) {
        next->listPrev = before;
        next->base.prev = before != nullptr ? &before->base : nullptr;
      } else {
        block->itemsLast = before;
      }
      e->listNext = nullptr;
      FreeItemList(p, e);
    }
    e = next;
  }
}

// The declarator record leaves the list that holds it and is freed. The
// list is found by the record itself, not by its storage, so a head whose
// storage names no list (a numbered global) is moved on too.
void UnlinkDeclarator(TPardex* p, VarRecord* r) {
  ClassRecord* cls = p->currentClass;
  FuncRecord* f = words::IsFunctionRecord(p->currentFunction) ? p->currentFunction : nullptr;
  if (cls != nullptr) {
    // The declarator a method's header named is the member declared last:
    // the index of the members steps back over it, where a record from
    // further down makes it start again.
    if (cls->membersLast == r && r->prev != nullptr) {
      TailRecordLeavesList(p, &cls->membersFirst, r);
    } else {
      ForgetListIndex(p, &cls->membersFirst);
    }
  }
  if (r->prev == nullptr) {
    if (cls != nullptr && cls->membersFirst == r) {
      cls->membersFirst = r->next;
    } else if (p->globalVars == r) {
      RecordLeavesList(p, &p->globalVars, r);
      p->globalVars = r->next;
    } else if (f != nullptr && f->locals == r) {
      RecordLeavesList(p, &f->locals, r);
      f->locals = r->next;
    } else if (p->externVars == r) {
      p->externVars = r->next;
    }
  } else {
    const VarRecord* first = r->prev;
    while (first->prev != nullptr) first = first->prev;
    if (first == p->globalVars) RecordLeavesList(p, &p->globalVars, r);
    if (f != nullptr && first == f->locals) RecordLeavesList(p, &f->locals, r);
    r->prev->next = r->next;
  }
  if (cls != nullptr && cls->membersLast == r) cls->membersLast = r->prev;
  if (r->next != nullptr) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
  ForgetDeclarator(p, r);
  FreeDeclList(p, r, 0);
}

// The parts of the header every path sets on the record just named.
void TakeDeclaration(TPardex* p, ExprOperand* item, FuncRecord* f) {
  ItemRecord(item) = reinterpret_cast<uint64_t>(f);
  p->declFunction = f;
  f->declLine = static_cast<int64_t>(GetScanLine(p->scanner));
  ApplyPendingAttributes(p, f);
  f->withoutBody = 1;
}

}  // namespace

int64_t DeclareFunctionHeader(TPardex* parser) {
  TPardex* p = parser;
  TSyntax* s = p->scanner;
  const bool native = p->nativeMode == kNativeForm;
  ClassRecord* cls = p->currentClass;

  // 1. The declarator becomes a function operand. Its record is a
  // variable only when it named one.
  ExprOperand* item = p->ItemLast();
  if (item == nullptr) return ReportUnexpected(s, "Unexpected call");
  const bool namedVariable = IsVariableKind(item->operandKind);
  item->operandKind = OperandKind::DeclaredFunction;
  auto* r = namedVariable ? reinterpret_cast<VarRecord*>(ItemRecord(item)) : nullptr;
  if (!IsRecord(r)) r = nullptr;

  // 2. A record of another class than the open one (outside DLL braces),
  // or nothing to take the function's name from.
  if (p->dllState == 0 && r != nullptr && r->owner != nullptr && r->owner != cls) {
    return ReportUnexpected(s, "Unexpected call");
  }
  if (r == nullptr && cls == nullptr) return ReportUnexpected(s, "Unexpected call");

  // 3, 4.
  auto* f = decl::NewRecord<FuncRecord>();
  f->returnType = p->pendingType;
  if (parser->frontContext->Declarators.voidReturnPending == 1 && p->pendingType == TypeCode::Byte) {
    // A void function; the default form keeps its result type and marks
    // only that its call gives no value.
    if (native) {
      f->returnTag = 11;
    } else {
      f->voidResult = 1;
    }
  }
  parser->frontContext->Declarators.voidReturnPending = 0;
  f->boolResult = p->pendingType == TypeCode::Int && parser->frontContext->Declarators.boolWordPending == 1 ? 1 : 0;

  // 5.
  if (native && r != nullptr && static_cast<uint64_t>(r->dims) >= 1 && r->dims != -1 &&
      r->dimList != nullptr && r->dimList[0] == 0) {
    InvokeHook2(p->errorHook, p,
                "a function returning a pointer to an array is not supported natively yet (T377 "
                "step 2)");
  }

  // 6. What the return type takes from the declarator.
  if (r != nullptr) {
    if (p->pendingType == TypeCode::Object) f->returnClass = r->classRecord;
    if (p->pendingType == TypeCode::Pointer) {
      f->returnPointee = r->pointee;
      f->returnLevel = r->level;
      if (native) f->returnClass = r->classRecord;
    }
    if (native && (p->pendingType == TypeCode::StructType || p->pendingType == TypeCode::ClassType) &&
        r->level == 0) {
      f->returnClass = r->classRecord;
    }
  }

  // A method defined outside its class under an object type (Type
  // Class::name) has no declarator record: its class is the type's.
  if (r == nullptr && p->pendingType == TypeCode::Object && IsRecord(p->lookupClass) &&
      (p->lookupClass->kind == 1 || p->lookupClass->kind == 2)) {
    f->returnClass = p->lookupClass;
  }

  // 7, 8. Kind and attributes: the declarator's, or the pending ones.
  f->kind = 1;
  f->wordDecl = static_cast<uint8_t>(p->wordDeclMark);
  if (r != nullptr) {
    f->sealed = r->sealed;
    f->virtualKind = r->virtualMark;
    f->access = r->access;
    f->callConv = static_cast<uint64_t>(r->memberMode);
  } else {
    f->sealed = static_cast<uint8_t>(p->memberSealed);
    f->virtualKind = static_cast<int64_t>(p->memberVirtual);
    f->access = p->memberAccess;
    f->callConv = p->callConv;
  }
  p->funcDeclStart = p->declStart;
  p->declLine = GetScanLine(s) + 1;
  if (cls != nullptr) f->ownerClass = cls;

  if (cls != nullptr && (r == nullptr || r->owner != cls)) {
    // 9. A method of the open class whose name has no member record here:
    // the name is the last word read.
    if (MakesMethods(cls)) f->kind = 4;
    p->methodScopeSaved = p->methodScope;
    p->methodScopeSet = 1;
    p->methodScope = 1;
    const char* word = reinterpret_cast<const char*>(p->lastWord);
    decl::SetFuncName(f, word, PrsStrLen(word));
    TakeDeclaration(p, item, f);
    if (r != nullptr && p->globalVars == r) UnlinkDeclarator(p, r);
  } else {
    // 10. The declarator names the function (a copy for a function
    // pointer, whose variable stays declared) and leaves its scope.
    decl::SetFuncName(f, r->name, PrsStrLen(r->name));
    // A global function of the default form under a built-in's name: the
    // built-in keeps its calls. Told once for the name, where it is first
    // declared, whatever its return type and wherever its "(" stands.
    if (!native && cls == nullptr && p->fnPtrState != 1 && ScriptFunctionNamed(p, r->name) == nullptr) {
      WarnBuiltinNamedFunction(p, r->name, r->sourceLine);
    }
    if (cls != nullptr) {
      if (MakesMethods(cls)) f->kind = 4;
      f->ownerClass = cls;
    }
    if (p->fnPtrState != 1) UnlinkDeclarator(p, r);
    TakeDeclaration(p, item, f);
  }

  // 11, 12.
  PushContext(s, p->bracketContext, 0);
  if (p->dllState == kDllBlockBraces && p->dllRecords != nullptr) {
    DllImportRecord* block = p->dllRecords;
    f->dllNext = block->firstFunction;
    block->firstFunction = f;
    f->kind = TypeCode::DllFunction;
    f->ownerLink = block;
    f->withoutBody = 2;
  } else if (p->fnPtrState == 1) {
    p->fnPtrState = 2;
    f->ownerLink = r;
  }

  // 13.
  p->conditionFlag = BlockKind::FuncDecl;
  p->pendingType = 0;
  p->pointerPrefixCount = 0;
  p->pendingPointee = 0;
  p->oneNameType = 0;
  ++p->depth;
  return ScanDone;
}

}  // namespace zav

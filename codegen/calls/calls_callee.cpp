// The callee of a call: calls by name (vcall, the scope lists, the "::"
// qualifier, undeclared names), process_content, and callees the front end
// bound (macro functions, parenthesised lists, the native redirections of
// inherited copies and of the current method's class).
//
// The candidates of the called name are chained through their overload
// link (FuncNextOverload) for the call being compiled; the binding then
// picks along the chain. Every call rebuilds the links it uses.
//
// A call by name arrives with the front end's QualifiedRef of the name; the
// call compiler makes the call's CallRecord from it (name, the class named
// before "::", the class the call stands in, the current-object and global
// marks) and puts it at the head of ImportRefList, outside a measuring pass.
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/calls/macro_functions.h"
#include "codegen/calls/call_binding.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMaxChainLinks = 1 << 20;  // a list longer than this is cut (a cycle)
// The name index answers for the lists the walk reads whole.
static_assert(kMaxChainLinks == static_cast<int64_t>(kMaxIndexedRecords));

bool SameText(const char* a, const char* b) {
  if (!AtLeastPage(a) || !AtLeastPage(b)) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

FuncRecord* NewCalleeRecord() { return static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0)); }

int64_t ReportNoMemory(TYantCompiler* c) {
  c->ReportError("Out of memory for a call");
  return 0;
}

// The call's record, from the front end's reference of the name.
CallRecord* MakeNameRecord(CallState& s, const QualifiedRef* ref) {
  auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
  if (r == nullptr) return nullptr;
  if (AtLeastPage(ref->name)) {
    const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(ref->name));
    char* copy = AllocCh(reinterpret_cast<uint64_t*>(&r->Name), static_cast<int64_t>(n + 1));
    if (copy == nullptr) {
      (void)FreeS(r);
      return nullptr;
    }
    CopyBytes(copy, ref->name, n);
    copy[n] = 0;
  }
  r->ExplicitScope = ref->qualifier;
  r->ScopeClass = ref->globalMark == 1 ? nullptr : ref->currentClass;
  r->NoExplicitObject = ref->state == 1 ? 1 : 0;
  r->GlobalQualifier = ref->globalMark == 1 ? 1 : 0;
  s.record = r;
  if (s.c->MeasurePass == 0) {
    r->Next = s.c->ImportRefList;
    if (r->Next != nullptr) r->Next->Prev = r;
    s.c->ImportRefList = r;
    s.recordLinked = true;
  }
  return r;
}

// A. vcall(object, selector, arguments...): the method is chosen at run
// time from the object's method table.
bool TryVcall(CallState& s, CallRecord* r) {
  if (!SameText(r->Name, "vcall")) return false;
  ExprOperand* object = CallRequestArguments(s.call);
  if (object == nullptr || object->base.kind == kArgListEnd) return false;
  ExprOperand* selector = AsOperand(object->base.next);
  if (selector == nullptr || selector->base.kind == kArgListEnd) return false;
  FuncRecord* f = NewCalleeRecord();
  if (f == nullptr) return false;
  s.call->workRecord = reinterpret_cast<VarRecord*>(object);
  r->Selector = selector;
  r->VcallFlag = 1;
  s.call->base.next = selector->base.next;
  f->kind = CallKind::Method;
  f->virtualKind = 1;
  f->virtualNumber = 1;
  FuncCodeOffset(f) = 0;
  f->returnType = -1;
  s.callee = f;
  return true;
}

// One walk of a list: every entry that matches is put in front of the
// chain found so far. The default form matches the name alone, so it takes
// the entries of the name from the list's index, in list order; natively a
// generic atomic name also matches its sized forms, and the list is walked
// for it (any other name is taken from the index as in the default form).
void ChainMatches(CallState& s, FuncRecord* const* head, const CallRecord* r, bool qualifierRule) {
  const bool native = CallIsNative(s.c) && IsGenericAtomicName(r->Name);
  if (!native) {
    const NamedRecords named = RecordsNamedIn(s.c, head, r->Name);
    if (named.indexed) {
      for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
        FuncRecord* f = NamedRecord<FuncRecord>(l);
        if (qualifierRule && r->GlobalQualifier != 0 && FuncScopedDefinition(f) == 1) continue;
        SetFuncNextOverload(f, s.callee);
        s.callee = f;
      }
      return;
    }
  }
  int64_t steps = 0;
  for (FuncRecord* f = *head; IsRecord(f) && steps < kMaxChainLinks; f = f->next, ++steps) {
    if (!AtLeastPage(f->name)) continue;
    bool match = (!qualifierRule || r->GlobalQualifier == 0 || FuncScopedDefinition(f) != 1) &&
                 SameText(f->name, r->Name);
    if (!match && native) match = AtomicSizedNameMatches(r->Name, f->name);
    if (!match) continue;
    SetFuncNextOverload(f, s.callee);
    s.callee = f;
  }
}

void LookupName(CallState& s, const CallRecord* r) {
  TYantCompiler* c = s.c;
  FuncRecord* const* list = &c->funcList;
  bool classList = false;
  if (AtLeastPage(r->ExplicitScope)) {
    list = &r->ExplicitScope->methods;
    classList = true;
  } else if (AtLeastPage(r->ScopeClass) && (c->thisOnly == 0 || r->NoExplicitObject == 1)) {
    list = &r->ScopeClass->methods;
    classList = true;
  }
  ChainMatches(s, list, r, true);
  if (classList && AtLeastPage(r->ScopeClass)) ChainMatches(s, &c->funcList, r, false);
}

int64_t ResolveByName(CallState& s) {
  TYantCompiler* c = s.c;
  const auto* ref = reinterpret_cast<const QualifiedRef*>(s.call->valueWords[0]);
  if (!IsRecord(ref)) {
    c->ReportError("Function couldn't be found");
    return 0;
  }
  CallRecord* r = MakeNameRecord(s, ref);
  if (r == nullptr) return ReportNoMemory(c);
  if (CallIsNative(c)) {
    const int64_t builtin = CompileTimeBuiltin(s, r);
    if (builtin >= 0) return builtin;
  }
  if (!TryVcall(s, r) && r->FurtherLink == nullptr) LookupName(s, r);
  if (s.callee != nullptr) return -1;

  if (r->GlobalQualifier == 1) {
    c->ReportError("The global scope qualifier :: names no global function of that name");
    return 0;
  }
  if (c->LateBinding == 0) {
    c->ReportError("Function couldn't be found");
    return 0;
  }
  if (CallIsNative(c)) {
    char text[kReportBufferBytes];
    platform_snprintf(text, sizeof text,
                      "The function %s is not declared (natively an undeclared function cannot be "
                      "called: declare it), T-UNDECL",
                      AtLeastPage(r->Name) ? r->Name : "?");
    c->ReportError(text);
    return 0;
  }
  FuncRecord* f = NewCalleeRecord();
  if (f == nullptr) return ReportNoMemory(c);
  f->kind = CallKind::RunTime;
  s.callee = f;
  uint64_t position = 0;
  EmitGetFuncOff(c, s.call, f, r, &position, nullptr);
  s.len = position;
  return -1;
}

// B. process_content: the function the container forwards to.
int64_t ResolveProcessContent(CallState& s) {
  const auto* holder = reinterpret_cast<const FuncRecord*>(s.call->valueWords[0]);
  FuncRecord* target = IsRecord(holder) ? holder->twin : nullptr;
  if (!IsRecord(target)) {
    s.c->ReportError("process_content: the function that holds it forwards to no function");
    return 0;
  }
  SetFuncNextOverload(target, nullptr);
  s.callee = target;
  s.viaForwarding = true;
  return -1;
}

// The first method of the list with the name, of the class when given.
FuncRecord* FindMethod(ClassRecord* cls, const char* name, const ClassRecord* owner) {
  int64_t steps = 0;
  for (FuncRecord* m = cls->methods; IsRecord(m) && steps < kMaxChainLinks; m = m->next, ++steps) {
    if (owner != nullptr && FuncImportSource(m) != owner) continue;
    if (AtLeastPage(m->name) && SameText(m->name, name)) return m;
  }
  return nullptr;
}

// C. A callee the front end bound.
int64_t ResolveBound(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = CallRequestCallee(s.call);
  if (IsRecord(f) && f->kind == CallKind::Macro) {
    (void)EvalMacroFunction(c, f, s.call);
    return 1;
  }
  if (!IsRecord(f)) return CompileVectorLiteral(c, s.call) == 1 ? 2 : 0;
  if (f->kind == CallKind::RunTime || f->kind == CallKind::RunTimeOperand ||
      f->kind == CallKind::NoBinding || !AtLeastPage(f->name)) {
    SetFuncNextOverload(f, nullptr);  // no link of an earlier call reaches the binding
    s.callee = f;
    return -1;
  }
  const bool native = CallIsNative(c);
  ClassRecord* chainClass = AtLeastPage(FuncImportSource(f)) ? FuncImportSource(f) : nullptr;
  ClassRecord* required = nullptr;
  if (native && chainClass == nullptr && AtLeastPage(FuncOverrides(f)) && AtLeastPage(f->ownerClass)) {
    ClassRecord* d = f->ownerClass;
    if (FuncRecord* own = FindMethod(d, f->name, d)) {
      f = own;
      required = d;
    }
    chainClass = d;
  }
  if (native && chainClass == nullptr && InFunction(c) &&
      AtLeastPage(FuncImportSource(c->currentFunction))) {
    ClassRecord* e = FuncImportSource(c->currentFunction);
    if (FuncRecord* own = FindMethod(e, f->name, nullptr)) f = own;
    chainClass = e;
  }
  // In the default form a method chains through its own class's methods:
  // the global functions are no overloads of it. (Native code binds the
  // global functions that carry method bodies through the rules above.)
  if (!native && chainClass == nullptr && AtLeastPage(f->ownerClass)) chainClass = f->ownerClass;
  FuncRecord* const* list = chainClass != nullptr ? &chainClass->methods : &c->funcList;
  FuncRecord* last = f;
  const bool sizedForms = native && IsGenericAtomicName(f->name);
  const NamedRecords named =
      sizedForms ? NamedRecords{nullptr, false} : RecordsNamedIn(c, list, f->name);
  if (named.indexed) {
    // The entries of the name in list order, as the walk meets them.
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      FuncRecord* e = NamedRecord<FuncRecord>(l);
      if (required != nullptr && FuncImportSource(e) != required) continue;
      SetFuncNextOverload(last, e);
      last = e;
    }
  } else {
    int64_t steps = 0;
    for (FuncRecord* e = *list; IsRecord(e) && steps < kMaxChainLinks; e = e->next, ++steps) {
      if (!AtLeastPage(e->name)) continue;
      if (required != nullptr && FuncImportSource(e) != required) continue;
      const bool match = SameText(e->name, f->name) || (sizedForms && AtomicSizedNameMatches(f->name, e->name));
      if (!match) continue;
      SetFuncNextOverload(last, e);
      last = e;
    }
  }
  SetFuncNextOverload(last, nullptr);
  s.callee = f;
  return -1;
}

}  // namespace

int64_t ResolveCallee(CallState& s) {
  switch (s.call->valueKind) {
    case CallOperandKind::ByName: return ResolveByName(s);
    case CallOperandKind::ProcessContent: return ResolveProcessContent(s);
    default: return ResolveBound(s);
  }
}

}  // namespace zav

// The store of a named function's address into a function pointer (a
// variable or a member). Native code forms the address PC-relative and the
// function-address fixup fills it in; the default form adds the function's
// code offset to the running module's code base, and a call record tells
// the completion of the module to write the offset into the add (on ARM64
// into the movz/movk pair the add takes it from).
#include "codegen/operators/materialize.h"
#include "codegen/calls/call_args.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/calls/members.h"
#include "codegen/records.h"
#include "codegen/image/relocations.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "memory/memory.h"

namespace zav {

using namespace callseq;

namespace {

bool FourByteDestination(const TYantCompiler* c) {
  return c->LeftType == TypeCode::Dword || c->LeftType == TypeCode::SDword;
}

// The store of the address in r15 (x23) through rax (x0): the low four
// bytes into a 4-byte destination, all eight otherwise.
void StoreAddress(TYantCompiler* c, Seq& q) {
  if (!FourByteDestination(c)) {
    q.MemReg(OpMov, Rax, 0, R15);
  } else {
    q.Fixed(CompileTarget().StoreFuncAddress32);
  }
}

// The address in r15 (x23), PC-relative, with its fixup.
void NativeAddress(TYantCompiler* c, Seq& q, FuncRecord* f) {
  const TargetOps& t = CompileTarget();
  const uint64_t site = q.CodeOffset() + t.funcAddressAt;
  q.Fixed(t.FuncAddress);
  (void)EmitFunctionAddress(c, f, site);
}

bool ConstantMemberElement(const ExprOperand* left) {
  return OperandMember(left) != nullptr && left->MmbrIdxCnt == 1 && left->MmbrIdx != nullptr &&
         left->MmbrIdx[0].valueKind == OperandKind::IntConst && left->IdxCnt == 0;
}

// The variable whose declared call type the function must match: the
// member for a member destination, else the variable itself.
const VarRecord* DestinationVariable(const ExprOperand* left) {
  if (const VarRecord* m = OperandMember(left)) return m;
  const auto* v = reinterpret_cast<const VarRecord*>(left->valueWords[0]);
  return IsRecord(v) ? v : nullptr;
}

// The function the right operand names: the symbol the expression
// compiler left, else the record of the function name's operand (its value
// word, or the word the front end parsed).
FuncRecord* NamedFunction(const ExprOperand* right) {
  auto* symbol = reinterpret_cast<FuncRecord*>(right->Sym);
  if (AtLeastPage(symbol)) return symbol;
  if (right->valueKind == OperandKind::FunctionName) return reinterpret_cast<FuncRecord*>(right->valueWords[0]);
  if (right->operandKind == OperandKind::FunctionName) return reinterpret_cast<FuncRecord*>(right->origWords[0]);
  return nullptr;
}

}  // namespace

int64_t CompileFunctionPointer(TYantCompiler* c, ExprOperand* left, ExprOperand* right) {
  auto* f = NamedFunction(right);
  if (!AtLeastPage(f)) {
    c->ReportError("Function pointer to an unknown function");
    return 0;
  }
  const bool native = IsNativeCode(c);
  const bool named = AtLeastPage(f->name);
  uint64_t n = 0;
  Seq q(c, &n);

  if (native && named && ConstantMemberElement(left)) {
    (void)LoadVarOperand(c, left, &n, 0);
    const TargetOps& t = CompileTarget();
    const bool four = FourByteDestination(c);
    q.Fixed(t.PushResultAddress);
    NativeAddress(c, q, f);
    q.Fixed([&t, four](uint8_t* out) { return t.StoreFuncAddressThroughPushed(out, four); });
    FlushMemberCode(c, &n);
    return 1;
  }

  if (!native) {
    const VarRecord* dest = DestinationVariable(left);
    const uint64_t pointerType = dest != nullptr ? VarCallSignature(dest) : 0;
    if (FuncCallSignature(f) != pointerType) {
      c->ReportError("Type call of functions is not same");
      return 0;
    }
  }

  GetIOpr(c, left, &n, 0, 0);
  if (native && named) {
    NativeAddress(c, q, f);
    StoreAddress(c, q);
    FlushMemberCode(c, &n);
    return 1;
  }

  q.RegMem(OpMov, R15, R13, kCtxCodeBase);
  const int64_t known = FuncCodeOffset(f) > 0 ? FuncCodeOffset(f) : 0;
  const uint64_t site = CompileTarget().AddCodeOffset(c, &n, known);
  if (MemberStateOf(c).NoEmitBookkeeping == 0 && site != 0 && c->MeasurePass == 0) {
    auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
    if (r == nullptr) {
      c->ReportError("Out of memory");
      return 0;
    }
    r->Callee = f;
    r->Site = static_cast<int64_t>(site);
    r->SiteWidth = CompileTarget().codeOffsetSiteWidth;
    r->StackSizeSite = FuncCallSignature(f) != 0 ? -1 : 0;
    r->Next = c->ImportRefList;
    if (r->Next != nullptr) r->Next->Prev = r;
    c->ImportRefList = r;
  }
  StoreAddress(c, q);
  FlushMemberCode(c, &n);
  return 1;
}

// A call through a variable (a function pointer, or in the default form a
// string or variant that names the function): a callee made for the call.
// Native code calls through the pointer's value, copied into a temporary
// unless it is one already; the default form looks the target up at run
// time from the variable's value.
// Native code: a call right after a parenthesised operand calls through
// the value the operand holds. The operand (the first item behind the call
// request) is computed into a temporary unless it is one already, taken
// out of the argument list, and the request takes its kind and value: a
// call through a temporary, which the callee of calls through variables
// then serves.
bool IndirectOperandCall(CallState& s) {
  TYantCompiler* c = s.c;
  ExprOperand* call = s.call;
  ExprOperand* p = CallRequestArguments(call);
  if (p == nullptr || p->base.kind == kArgListEnd) {
    c->ReportError("Indirect call without a callee");
    return false;
  }
  const int64_t kind = p->valueKind;
  const bool plainTemp = (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) &&
                         p->workRecord == nullptr && p->MmbrVar == 0 && p->IdxCnt == 0;
  // A function named in brackets, (f)(x): the call of f itself, bound as
  // f(x) is (a function name has no value to load and call through).
  const bool functionName = kind == OperandKind::FunctionName && p->MmbrVar == 0 && p->IdxCnt == 0;
  if (!plainTemp && !functionName) {
    p->base.kind = kEvaluatedState;
    (void)MaterializeOperand(c, p, InFunction(c) ? 1 : 0, 0);
  }
  call->base.next = p->base.next;
  if (p->base.next != nullptr) p->base.next->prev = &call->base;
  call->valueKind = p->valueKind;
  for (int i = 0; i < 3; ++i) call->valueWords[i] = p->valueWords[i];
  call->workRecord = nullptr;  // no object
  call->base.aux = 0;
  return true;
}

bool FunctionPointerCallee(CallState& s) {
  TYantCompiler* c = s.c;
  ExprOperand* call = s.call;
  auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  auto* r = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
  if (f == nullptr || r == nullptr) {
    if (f != nullptr) (void)FreeS(f);
    if (r != nullptr) (void)FreeS(r);
    c->ReportError("Out of memory for a call");
    return false;
  }
  f->kind = zav::CallKind::RunTime;
  s.callee = f;
  s.record = r;  // the call's own record, in no list: freed at the call's end
  s.recordLinked = false;
  if (CallIsNative(c)) {
    constexpr int64_t kQwordType = 260;
    f->kind = zav::CallKind::PointerCallee;
    s.builtCallee = true;  // no parameters declared: the arguments pass as they stand
    f->returnType = kQwordType;
    FuncCodeOffset(f) = -1;
    const int64_t kind = call->valueKind;
    if (kind != OperandKind::StaticTemp && kind != OperandKind::FrameTemp) {
      const uint64_t state = call->base.kind;
      call->base.kind = kEvaluatedState;
      (void)MaterializeOperand(c, call, InFunction(c) ? 1 : 0, 0);
      call->base.kind = state;
    }
    s.c->Context->Calls->PendingIndirectCall.Target = reinterpret_cast<void*>(call->valueWords[0]);
    s.c->Context->Calls->PendingIndirectCall.Kind = call->valueKind;
    s.c->Context->Calls->PendingIndirectCall.Pending = 1;
    return true;
  }
  auto* v = reinterpret_cast<VarRecord*>(call->valueWords[0]);
  uint64_t position = 0;
  if (EmitGetFuncOff(c, call, f, r, &position, v) == 0) return false;
  s.len = position;
  return true;
}

}  // namespace zav

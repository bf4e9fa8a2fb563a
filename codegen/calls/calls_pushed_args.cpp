// The arguments of a call pushed on the machine stack in the default form:
// the last first, each evaluated into the result register and pushed as
// its address, the value its storage holds, or the words of a 32-bit
// value the callee reads in place. A by-value parameter that none of the
// push forms covers is refused.
#include "codegen/calls/call_args.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

#include "codegen/code_buffer/emitters.h"
namespace zav {

using namespace callseq;

namespace {

inline constexpr const char* kMsgIncorrectOperandType = "Incorrect function operand type";

// The argument and the parameter at index i (null beyond the list).
ExprOperand* ArgumentAt(ExprOperand* call, uint64_t i) {
  // The node after the call is argument 0, so i counts the steps past it: i = 2 takes two more
  // steps to the third argument. The walk stops early at the list's end.
  ExprOperand* a = OperandNext(call);
  for (uint64_t k = 0; k < i && !binding::IsListEnd(a); ++k) a = OperandNext(a);
  return binding::IsListEnd(a) ? nullptr : a;
}
const VarRecord* ParamAt(const FuncRecord* callee, uint64_t i) {
  // Null here marks a surplus argument, one past the declared parameters, which Classify and Push
  // treat as a case of its own.
  const VarRecord* p = callee->params;
  for (uint64_t k = 0; k < i && p != nullptr; ++k) p = p->next;
  return p;
}

bool WantsValue(const FuncRecord* callee, const VarRecord* param) {
  return (callee->kind == CallKind::ByValueKind || callee->kind == CallKind::SharedMethod) &&
         param != nullptr && !ParamTakesAddress(callee, param);
}

// An object operand that names a member counts as the member's type, since the member is what gets
// passed.
int64_t LeftTypeOf(const ExprOperand* arg, int64_t type) {
  const VarRecord* m = ArgMemberVar(arg);
  return type == TypeCode::Object && IsRecord(m) ? m->type : type;
}

// Leaves its answer in two places: the flags of k, and c->LeftType, which Push reads once the
// argument has been prepared.
void Classify(TYantCompiler* c, const FuncRecord* callee, ExprOperand* arg, const VarRecord* param,
              HighArgClass* k) {
  const int64_t kind = arg->valueKind;
  if (param == nullptr) {
    if ((callee->variadicKind == 2 || callee->variadicKind == 3) && IsRefLoadKind(kind)) {
      k->loadThrough = true;
      c->RefArgFlag = 1;
    }
  } else if (ParamStorage(callee, param) == BindStorage::ByRef && IsRefLoadKind(kind)) {
    k->loadThrough = true;
    // With variadicKind 4 loadThrough has no effect, because Push tests that kind first and pushes
    // rax as it is.
    if (callee->variadicKind != 4) c->RefArgFlag = 1;
  } else if (param->type == TypeCode::Pointer) {
    k->loadThrough = true;
  }
  const bool pointerParam = param != nullptr && param->type == TypeCode::Pointer;
  if (kind == OperandKind::FrameTemp || kind == OperandKind::StaticMemberTemp ||
      kind == OperandKind::FrameMemberTemp || kind == OperandKind::StaticTemp) {
    auto* r = ValueRecord<TempVarRecord>(arg);
    const int64_t type = r != nullptr ? r->type : 0;
    c->LeftType = LeftTypeOf(arg, type);
    if (kind != OperandKind::StaticTemp && r != nullptr &&
        (callee->kind == CallKind::PushedPairs || callee->kind == CallKind::RunTimeLookup) &&
        type == TypeCode::Object) {
      // Changes the temporary's own record, not just this call's view of it. LeftType was set from
      // the copy in type and still holds the earlier type.
      r->type = TypeCode::Variant;
    }
    if (WantsValue(callee, param)) k->byValue = true;
    // An array's address already is the pointer wanted, so the load set above for a Pointer
    // parameter is undone: with dims = 1, rax is not replaced by the first element's contents.
    if (pointerParam && r != nullptr && r->dims != 0) k->loadThrough = false;
    k->releaseAfter = true;
    return;
  }
  if (IsArgVariableKind(kind)) {
    const auto* v = ValueRecord<VarRecord>(arg);
    c->LeftType = LeftTypeOf(arg, v != nullptr ? v->type : 0);
    if (WantsValue(callee, param)) k->byValue = true;
    if (pointerParam && v != nullptr && v->dims != 0) k->loadThrough = false;
    return;
  }
  // There is no record to read a type from, so LeftType takes the operand kind itself.
  k->isValueExpr = true;
  c->LeftType = kind;
  if (callee->kind == CallKind::ByValueKind && param != nullptr && !ParamTakesAddress(callee, param)) {
    k->byValue = true;
  }
}

void SetFrameLink(TYantCompiler* c, const FuncRecord* callee) {
  if (!InFunction(c) || callee->kind == CallKind::Builtin || callee->kind == CallKind::LibraryBound) {
    return;
  }
  // Tested before the callee's kind: a late-bound PushedPairs callee gets 2, not 0.
  if (CalleeIsImportedMethod(callee) || callee->lateBound != 0) {
    c->CallFrameState = 2;
  } else if (callee->kind == CallKind::PushedPairs) {
    c->CallFrameState = 0;
  } else {
    c->CallFrameState = 2;
  }
}

// The push of one argument; false for a refused one (reported).
bool Push(Seq& q, const FuncRecord* callee, const ExprOperand* arg, const VarRecord* param,
          const HighArgClass& k) {
  // The order of the tests below matters: the parameter's type comes first, and loadThrough comes
  // before byValue, so an argument with both flags is loaded and pushed, not refused.
  const int64_t left = q.c()->LeftType;
  if (param == nullptr) {
    q.Reg(OpPush, Rax);
  } else if (param->type == TypeCode::CDouble && (left == TypeCode::Float || left == TypeCode::CDouble)) {
    // The stack grows down, so the word at offset 8 goes first and the one at offset 0 ends below
    // it, in the same order as in storage.
    q.Mem(OpPush, Rax, 8, 32);
    q.Mem(OpPush, Rax, 0, 32);
  } else if (param->type == TypeCode::Int || param->type == TypeCode::Dword ||
             param->type == TypeCode::SDword || param->type == TypeCode::CFloat) {
    q.Mem(OpPush, Rax, 0, 32);
  } else if (callee->variadicKind == 4 || HasMemberVar(arg)) {
    q.Reg(OpPush, Rax);
  } else if (k.loadThrough) {
    q.RegMem(OpMov, Rax, Rax, 0);
    q.Reg(OpPush, Rax);
  } else if (k.byValue) {
    q.c()->ReportError(kMsgIncorrectOperandType);
    return false;
  } else {
    q.Reg(OpPush, Rax);
  }
  return true;
}

}  // namespace

int64_t PushHighCallArgs(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                         uint64_t argCount, uint64_t* pending) {
  if (IsNativeCode(compiler)) return 1;
  TYantCompiler* c = compiler;
  Seq q(c, pending);
  KeptTemps kept;
  // Counting down leaves argument 0 nearest the stack top: argCount = 3 handles 2, 1, 0, and
  // argCount = 0 pushes nothing.
  for (uint64_t i = argCount; i-- > 0;) {
    ExprOperand* arg = ArgumentAt(call, i);
    if (arg == nullptr) continue;
    const VarRecord* param = ParamAt(callee, i);
    HighArgClass k;
    Classify(c, callee, arg, param, &k);
    SetFrameLink(c, callee);
    if (!k.isValueExpr) {
      c->SkipNextIndexCheck = 1;
      PrepareOperand(c, arg, pending, 0, 0, 0);
    } else {
      PrepareOperand(c, arg, pending, 0, StorageCode::Constant, 0);
    }
    // The state set by SetFrameLink covers only this operand's evaluation.
    c->CallFrameState = 0;
    if (!Push(q, callee, arg, param, k)) return 0;
    callseq::Flush(q);
    if (k.releaseAfter) {
      // The pushed word may be the temporary's address, so its storage must stay reserved while
      // the remaining arguments are evaluated. Releasing it here would let a later one overwrite
      // it.
      if (auto* t = ValueRecord<TempVarRecord>(arg)) kept.Keep(c, t);
    }
  }
  kept.ReleaseAll(c);
  return 1;
}

}  // namespace zav

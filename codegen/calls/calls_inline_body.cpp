// A call whose callee's body is one int operation of its parameters and
// constants (FuncRecord::bodyOperation, which the front end notes) is
// compiled as that operation over its arguments, in the call's place.
//
// The call is taken so only where nothing a script can see may differ:
//   - the callee is the one function of its name, a plain compiled
//     function of this module (the conditions of its form), reached by its
//     name, not the function being compiled;
//   - its arguments match its parameters in number, and every one is an
//     int: a constant, a scalar local or by-value parameter of the caller,
//     or a value computed from those by + - * & | ^ << >> (unary - and ~
//     too) and grouping brackets, so that no argument has a side effect
//     that a later one could see and no conversion is made;
//   - not both operands of the operation are constants (a fold at compile
//     time is no run-time operation);
//   - no trace or profile switch is on, the default form, on a target that
//     takes it (inlineSmallBodies).
// The operation cannot fault, the callee stores no line that a fault after
// the call would report, and the arguments are evaluated as before, in
// order; the result is the int the callee would give.
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/target.h"

namespace zav {

namespace {

constexpr uint64_t kMaxArgItems = 256;
constexpr int kMaxArgDepth = 32;

// An argument's state: the first ones are marked as the values left of a
// comma (KindListItem); a constant is one of State 0 otherwise, a value in
// storage one of State 5. Its kind tells them apart: a constant's is its
// type code, below every storage kind.
constexpr int64_t kFirstStorageKind = 10;
bool IsConstantItem(const ExprOperand* op) {
  return (op->base.kind == 0 || op->base.kind == KindListItem) && op->valueKind < kFirstStorageKind;
}
bool ArgumentState(const ExprOperand* op) {
  return op->base.kind == 0 || op->base.kind == KindListItem || op->base.kind == kOperandBound;
}

bool IsLocalOf(const FuncRecord* f, const VarRecord* v) {
  if (!IsRecord(f) || !IsRecord(v)) return false;
  int steps = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && steps < 4096; p = p->next, ++steps) {
    if (p == v) return v->storage == 0;
  }
  steps = 0;
  for (const VarRecord* l = f->locals; IsRecord(l) && steps < 65536; l = l->next, ++steps) {
    if (l == v) return v->storage == OperandKind::Local;
  }
  return false;
}

bool ScalarInt(const VarRecord* v) {
  return v->type == TypeCode::Int && v->level == 0 && v->dims == 0 && v->dimList == nullptr && v->threadLocal == 0;
}

bool PureArgOperator(const ExprOperand* it) {
  const int64_t code = it->base.code;
  if (it->base.unary != 0) return code == ExprOp::UnMinus || code == ExprOp::UnNot;
  switch (code) {
    case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::And: case ExprOp::Bior:
    case ExprOp::Beor: case ExprOp::LShift: case ExprOp::RShift: case ExprOp::Comma:
      return true;
    default:
      return false;
  }
}

// The call's arguments as parsed, from its opening bracket to the one that
// closes it: int constants, the caller's int locals and parameters, the
// operators above and grouping brackets.
bool ArgumentsArePure(const TYantCompiler* c, const ExprOperand* call) {
  int depth = 1;
  uint64_t budget = kMaxArgItems;
  const ExprOperand* prev = call;
  for (const ExprOperand* it = call->listNext; it != nullptr; prev = it, it = it->listNext) {
    if (--budget == 0) return false;
    if (it->memberChain != nullptr || it->CastClass != nullptr || it->declMark != 0) return false;
    const uint64_t kind = it->base.parsedKind;
    if (kind == ItemClose) {
      if (--depth == 0) return true;
    } else if (kind == ItemOpen) {
      const bool afterValue = prev != call && (prev->base.parsedKind == ItemOperand ||
                                               prev->base.parsedKind == ItemNamed ||
                                               prev->base.parsedKind == ItemClose);
      if (afterValue || it->operandKind != 0 || it->origWords[0] != 0 || it->base.aux != 0) return false;
      if (++depth > kMaxArgDepth) return false;
    } else if (kind == ItemOperand) {
      if (it->operandKind != OperandKind::IntConst) return false;
    } else if (kind == ItemNamed) {
      if (it->operandKind != OperandKind::Local && it->operandKind != OperandKind::Param &&
          it->operandKind != OperandKind::LookupLocal) {
        return false;
      }
      const auto* v = reinterpret_cast<const VarRecord*>(it->origWords[0]);
      if (!IsLocalOf(c->currentFunction, v) || !ScalarInt(v)) return false;
    } else if (kind == ItemOperator) {
      if (!PureArgOperator(it)) return false;
      if (it->base.code == ExprOp::Comma && depth != 1) return false;
    } else {
      return false;
    }
  }
  return false;
}

// An argument's value as the call found it: an int constant, an int local
// or parameter of the caller, or a temporary holding an int.
bool IntArgument(const TYantCompiler* c, const ExprOperand* a) {
  if (a->IdxCnt != 0 || a->MmbrVar != 0 || a->CastClass != nullptr || !ArgumentState(a)) return false;
  if (IsConstantItem(a)) return a->valueKind == TypeCode::Int;
  const int64_t kind = a->valueKind;
  if (kind == OperandKind::Local || kind == OperandKind::Param || kind == OperandKind::LookupLocal) {
    const auto* v = reinterpret_cast<const VarRecord*>(a->valueWords[0]);
    return IsLocalOf(c->currentFunction, v) && ScalarInt(v);
  }
  if (kind == OperandKind::FrameTemp || kind == OperandKind::StaticTemp) {
    const auto* t = reinterpret_cast<const TempVarRecord*>(a->valueWords[0]);
    return IsRecord(t) && t->type == TypeCode::Int && t->level == 0 && t->dims == 0;
  }
  return false;
}

}  // namespace

bool CallTakesBody(const CallState& s, ExprOperand* args[2]) {
  const TYantCompiler* c = s.c;
  const FuncRecord* f = s.callee;
  if (CallIsNative(c) || c->TraceOn != 0 || c->ProfileOn != 0 || !CodeTarget(c).inlineSmallBodies) return false;
  if (!IsRecord(f) || (f->kind != CallKind::Script && f->kind != callseq::CallKind::ByValueKind)) return false;
  if (f == c->currentFunction || !InFunction(c) || s.record != nullptr || s.viaForwarding || s.builtCallee ||
      s.len != 0) {
    return false;
  }
  if (CallRequestCallee(s.call) != f || FuncNextOverload(f) != nullptr || FuncCodeOffset(f) == -1) return false;
  // The front end's conditions of the form, and what the compiler learnt
  // of the function since.
  if (IsRecord(f->ownerClass) || f->virtualKind != 0 || f->thread != 0 || f->dynamic != 0 || f->variadicKind != 0 ||
      f->exported != 0 || f->lateBound != 0 || IsRecord(f->ownerLink) || IsRecord(FuncImportSource(f)) ||
      FuncImported(const_cast<FuncRecord*>(f)) == 1 || FrameWordOf(f, FrameWord::OwnFrame) != 0) {
    return false;
  }
  if (f->bodyOperation[0] == 0) return false;
  const uint64_t params = f->bodyOperation[3];
  if (params > 2 || !ArgumentsArePure(c, s.call)) return false;
  uint64_t count = 0;
  ExprOperand* a = CallRequestArguments(s.call);
  for (; a != nullptr && a->base.kind != kArgListEnd; a = AsOperand(a->base.next)) {
    if (count == params || !IntArgument(c, a)) return false;
    args[count++] = a;
  }
  if (count != params) return false;
  // Two constant operands would be folded here, not computed.
  bool constant[2];
  for (int side = 0; side < 2; ++side) {
    const uint64_t operand = f->bodyOperation[1 + side];
    constant[side] = operand == kBodyConstant || IsConstantItem(args[operand - 1]);
  }
  return !(constant[0] && constant[1]);
}

int64_t CompileBodyInLine(CallState& s, ExprOperand* args[2]) {
  TYantCompiler* c = s.c;
  const FuncRecord* f = s.callee;
  ExprOperand* operands[2] = {nullptr, nullptr};
  ExprOperand* made[2] = {nullptr, nullptr};
  for (int side = 0; side < 2; ++side) {
    const uint64_t operand = f->bodyOperation[1 + side];
    if (operand == kBodyConstant) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(f->bodyConstant[i]) << (8 * i);
      made[side] = NewIntConstOperand(c, static_cast<int32_t>(word));
      if (made[side] == nullptr) {
        if (made[0] != nullptr) FreeOperand(made[0]);
        c->ReportError("Out of memory for a call");
        return 0;
      }
      operands[side] = made[side];
    } else {
      // The operation reads the argument as the operand it was before
      // the comma after it was reduced.
      ExprOperand* a = args[operand - 1];
      if (a->base.kind == KindListItem) a->base.kind = IsConstantItem(a) ? 0 : kOperandBound;
      operands[side] = a;
    }
  }
  const int64_t r = c->BinaryOp(f->bodyOperation[0], &operands[0]->base, &operands[1]->base);
  if (r != 0) {
    // The operation's value is in its right operand; the call's item takes
    // it, as the operation's own item would.
    ExprOperand* value = operands[1];
    ExprOperand* call = s.call;
    call->valueKind = value->valueKind;
    call->valueWords[0] = value->valueWords[0];
    call->IdxCnt = value->IdxCnt;
    call->MmbrVar = value->MmbrVar;
    call->base.kind = kOperandBound;
  }
  for (ExprOperand* m : made) {
    if (m != nullptr) FreeOperand(m);
  }
  return r != 0 ? 1 : 0;
}

}  // namespace zav

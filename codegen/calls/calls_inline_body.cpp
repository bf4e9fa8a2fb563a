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
#include "codegen/classes/class_layout.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/operators/jumps.h"
#include "codegen/target.h"
#include "memory/memory.h"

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

// ---- Virtual calls of one-operation bodies ----
//
// A virtual call whose object is a local object variable or parameter of
// the caller and whose arguments are pure ints (as above) reads the
// object's table entry for its slot and compares it with the code of each
// method of this module that fills the slot with a one-operation int body
// (a class derived from the called method's class, or that class): the
// entry of the one it meets takes that body's operation over the
// arguments' values into the call's result, any other entry (a class of
// another module, a body of any other form) makes the call as before. The
// table entry is the code the call would enter, so the body computed is
// the one the call would run; the operation cannot fault and stores no
// line, and the arguments are only read. A null object faults at the
// table read, where the call's set-up would fault, on the statement's
// line.

namespace {

constexpr int64_t kTableWord = 8;       // the object's method table
constexpr int64_t kSlotBytes = 24;      // one entry of the table: the code first
constexpr uint64_t kMaxBodies = 4;

bool IsObjectLocalOf(const TYantCompiler* c, const ExprOperand* object) {
  if (!NamesObject(object) || object->IdxCnt != 0 || object->MmbrVar != 0 || object->CastClass != nullptr ||
      object->memberChain != nullptr) {
    return false;
  }
  const int64_t kind = object->valueKind;
  if (kind != OperandKind::Local && kind != OperandKind::Param && kind != OperandKind::LookupLocal) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(object->valueWords[0]);
  return IsLocalOf(c->currentFunction, v) && v->type == TypeCode::Object && v->level == 0 && v->dims == 0 &&
         v->dimList == nullptr && v->threadLocal == 0;
}

// A class whose code is this module's own script code.
bool ScriptClass(const ClassRecord* k) {
  return IsRecord(k) && (k->kind == 1 || k->kind == 4) && k->native == 0 && (k->modifier == 0 || k->modifier == 3);
}

bool DerivesFrom(const ClassRecord* k, const ClassRecord* base) {
  return k == base || ClassAncestor(k, base) != nullptr;
}

bool SameName(const char* a, const char* b) {
  if (!HasRealName(a) || !HasRealName(b)) return false;
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

bool VirtualBodyOperator(uint8_t code) {
  switch (code) {
    case ExprOp::Plus: case ExprOp::Minus: case ExprOp::Mul: case ExprOp::And: case ExprOp::Bior: case ExprOp::Beor:
      return true;
    default:
      return false;
  }
}

// A method of this module that fills f's slot with a one-operation body
// of params parameters.
bool FillsSlotWithBody(const FuncRecord* m, const FuncRecord* f, uint64_t params) {
  auto* w = const_cast<FuncRecord*>(m);
  return IsRecord(m) && FuncIsVirtual(m) && m->virtualNumber == f->virtualNumber && SameName(m->name, f->name) &&
         m->bodyOperation[0] != 0 && VirtualBodyOperator(m->bodyOperation[0]) && m->bodyOperation[3] == params &&
         m->returnType == TypeCode::Int && m->bodyFirst != nullptr && m->withoutBody == 0 && m->pureVirtual == 0 &&
         FuncCodeOffset(m) != -1 && FuncImported(w) != 1 &&
         !IsRecord(FuncImportSource(m)) && FuncInheritedCopy(w) != 1;
}

}  // namespace

bool VirtualCallTakesBodies(const CallState& s, VirtualBodies* v) {
  const TYantCompiler* c = s.c;
  const FuncRecord* f = s.callee;
  v->count = 0;
  if (CallIsNative(c) || c->TraceOn != 0 || c->ProfileOn != 0 || !CodeTarget(c).inlineVirtualBodies ||
      CodeTarget(c).CompareCodeOffset == nullptr ||
      c->MeasurePass != 0 || !InFunction(c) || c->ArgBlockDepth != 0 || c->CallFrameState != 0) {
    return false;
  }
  if (!IsRecord(f) || f->kind != CallKind::Method || !FuncIsVirtual(f) || f->virtualNumber < 1 ||
      callseq::CalleeLaterPart(f).numbering != nullptr || s.baseVersion != 0 || s.viaForwarding || s.builtCallee || f->returnType != TypeCode::Int) {
    return false;
  }
  if (s.record != nullptr && s.record->VcallFlag == 1) return false;
  auto* fw = const_cast<FuncRecord*>(f);
  if (FuncImported(fw) == 1 || IsRecord(FuncImportSource(f)) || !ScriptClass(f->ownerClass)) return false;
  if (!IsObjectLocalOf(c, CallRequestObject(s.call)) || !ArgumentsArePure(c, s.call)) return false;
  uint64_t count = 0;
  for (ExprOperand* a = CallRequestArguments(s.call); a != nullptr && a->base.kind != kArgListEnd;
       a = AsOperand(a->base.next)) {
    if (count == 2 || !IntArgument(c, a)) return false;
    v->args[count++] = a;
  }
  // The called method takes them as they are: as many int parameters.
  uint64_t params = 0;
  for (const VarRecord* p = f->params; IsRecord(p) && params <= count; p = p->next, ++params) {
    if (!ScalarInt(p) || p->storage != 0) return false;
  }
  if (params != count) return false;
  uint64_t classes = 0;
  for (const ClassRecord* k = c->classList; IsRecord(k) && classes < 65536; k = k->nextClass, ++classes) {
    if (!ScriptClass(k) || !DerivesFrom(k, f->ownerClass)) continue;
    uint64_t steps = 0;
    for (FuncRecord* m = k->methods; IsRecord(m) && steps < 65536; m = m->next, ++steps) {
      if (!FillsSlotWithBody(m, f, count)) continue;
      bool known = false;
      for (uint64_t i = 0; i < v->count; ++i) known = known || v->bodies[i] == m;
      if (known) continue;
      if (v->count == kMaxBodies) {
        v->count = 0;
        return false;
      }
      v->bodies[v->count++] = m;
    }
  }
  return v->count != 0;
}

namespace {

// The operand's int value into rax: the body's constant, an argument's
// constant, or the word its slot holds.
void LoadBodyOperand(CallState& s, const FuncRecord* body, ExprOperand* const args[2], uint64_t operand) {
  if (operand == kBodyConstant) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(body->bodyConstant[i]) << (8 * i);
    CallRequests r(s);
    r.q().RegImm(OpMov, AsmReg::Rax, static_cast<int32_t>(word));
    return;
  }
  ExprOperand* a = args[operand - 1];
  if (IsConstantItem(a)) {
    CallRequests r(s);
    r.q().RegImm(OpMov, AsmReg::Rax, static_cast<int64_t>(OperandValue(a)));
    return;
  }
  ExprOperand copy = *a;
  if (copy.base.kind == KindListItem) copy.base.kind = kOperandBound;
  GetIOpr(s.c, &copy, &s.len, 0, 0);
  if (OperandResultState(s.c) != 1) {
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 0);
  }
}

int64_t BodyRequest(uint8_t code) {
  switch (code) {
    case ExprOp::Plus: return OpAdd;
    case ExprOp::Minus: return OpSub;
    case ExprOp::Mul: return OpImul;
    case ExprOp::And: return OpAnd;
    case ExprOp::Bior: return OpOr;
    default: return OpXor;
  }
}

// A conditional forward jump to label taken where the last compare found
// its operands equal.
void JumpIfEqualToLabel(CallState& s, uint64_t label) {
  TYantCompiler* c = s.c;
  FlushCall(s);
  JumpRecord* r = AddJumpRecord(c, 0, label);
  if (r != nullptr) r->IsCond = 1;
  s.len += CodeTarget(c).CondJumpAimed(c->InstrBuf, 0, c->CodePos, true);
  FlushCall(s);
  if (r != nullptr) {
    r->PatchOff = c->CodePos - 4;
    r->EndOff = c->CodePos;
  }
}

}  // namespace

uint64_t EmitVirtualBodies(CallState& s, const VirtualBodies& v) {
  TYantCompiler* c = s.c;
  const FuncRecord* f = s.callee;
  FlushCall(s);
  const uint64_t labels = NewStatementLabels(c, v.count + 2);
  const uint64_t callLabel = labels + v.count;
  const uint64_t joinLabel = labels + v.count + 1;
  // The table entry of the slot into r11.
  ExprOperand object = *CallRequestObject(s.call);
  GetIOpr(c, &object, &s.len, 0, 0);
  {
    CallRequests r(s);
    if (OperandResultState(c) != 1) r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 0);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, kTableWord);
    r.q().RegMem(OpMov, AsmReg::R11, AsmReg::Rax, (f->virtualNumber - 1) * kSlotBytes);
    r.q().RegMem(OpSub, AsmReg::R11, AsmReg::R13, kCtxCodeBase);
  }
  // The entry, as an offset from the code base, against each body's code
  // offset (completed with the calls when the body comes later).
  for (uint64_t i = 0; i < v.count; ++i) {
    FuncRecord* body = v.bodies[i];
    const int64_t known = FuncCodeOffset(body) > 0 ? FuncCodeOffset(body) : 0;
    const uint64_t site = CodeTarget(c).CompareCodeOffset(c, &s.len, known);
    auto* record = static_cast<CallRecord*>(AllocSFill(sizeof(CallRecord), 0));
    if (record == nullptr) {
      c->ReportError("Out of memory for a call");
      return 0;
    }
    record->Callee = body;
    record->Site = static_cast<int64_t>(site);
    record->SiteWidth = CompileTarget().codeOffsetSiteWidth;
    record->Next = c->ImportRefList;
    if (record->Next != nullptr) record->Next->Prev = record;
    c->ImportRefList = record;
    JumpIfEqualToLabel(s, labels + i);
  }
  FlushCall(s);
  EmitJumpToLabel(c, callLabel);
  // The bodies: left operand op right operand into the result slot.
  for (uint64_t i = 0; i < v.count; ++i) {
    const FuncRecord* body = v.bodies[i];
    ResolveJumpsHere(c, labels + i);
    // One parameter as both operands is read once.
    const bool once = body->bodyOperation[1] == body->bodyOperation[2];
    LoadBodyOperand(s, body, v.args, body->bodyOperation[1]);
    if (!once) {
      {
        CallRequests r(s);
        r.q().Reg(OpPush, AsmReg::Rax);
      }
      LoadBodyOperand(s, body, v.args, body->bodyOperation[2]);
    }
    {
      CallRequests r(s);
      r.q().RegReg(OpMov, AsmReg::Rcx, AsmReg::Rax);
      if (!once) r.q().Reg(OpPop, AsmReg::Rax);
      r.q().RegReg(BodyRequest(body->bodyOperation[0]), AsmReg::Rax, AsmReg::Rcx);
      r.q().MemReg(OpMov, AsmReg::R13, kCtxResult, AsmReg::Rax);
    }
    FlushCall(s);
    EmitJumpToLabel(c, joinLabel);
  }
  ResolveJumpsHere(c, callLabel);
  if (s.record != nullptr) s.record->CodePos = static_cast<int64_t>(c->CodePos);
  return joinLabel;
}

}  // namespace zav

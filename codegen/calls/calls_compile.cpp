// The call operation of the compiler: its entry, the order of its stages
// and the common end that turns the call request into the call's value.
//
// A call is assembled in InstrBuf (CallState::len bytes); stages that must
// record an absolute code offset flush first. A stage that refuses the call
// reports and answers false: the bytes not yet appended are dropped, the
// request keeps its state, and the operation answers 0.
#include <cstring>

#include "codegen/calls/call_forms.h"
#include "codegen/classes/layout.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/calls/members.h"
#include "codegen/calls/call_binding.h"
#include "codegen/operators/jumps.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// Operand kinds of variables, and the temporaries native code also calls
// through.
bool IsPointerVariableKind(int64_t kind, bool native) {
  if (IsVariableKind(kind)) return true;
  return (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) && native;
}

constexpr int64_t kMachinePointerResult = 1285;
constexpr int64_t kRunTimeResult = -4;
constexpr int64_t kLocalStorage = 16;
constexpr int64_t kStructPointee = 771;
constexpr int64_t kClassPointee = 772;

// The statement is a call at file scope that stands outside every block.
bool IsFileScopeCallStatement(const TYantCompiler* c, const ExprOperand* call) {
  if (InFunction(c)) return false;
  const BlockNode* node = c->CurrentNode;
  return node != nullptr && node->savedParentNode == nullptr && node->items == call;
}

// Step 1 of the common end: the call sequences of built-ins and library
// functions, then the bytes into the module.
void CloseCallBlock(CallState& s) {
  if (FuncAbiWord(s.callee) == 0) {
    if (s.callee->kind == CallKind::Library) {
      EmitLibraryBindingCall(s.c, s.callee, &s.len, s.argCount, 0);
    } else if (s.callee->kind == CallKind::Builtin) {
      const uint64_t flag = s.formatClassWords != 0 ? static_cast<uint64_t>(PRINT_VALUE_CLASSES_FLAG) : 0;
      EmitBuiltinCall(s.c, s.callee, &s.len, s.argCount | flag);
    }
  }
  FlushCall(s);
}

// The struct returned by value becomes a local variable naming its area.
bool MakeStructResult(CallState& s) {
  auto* v = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
  if (v == nullptr) {
    s.c->ReportError("Out of memory for the result of a call");
    return false;
  }
  v->storage = kLocalStorage;
  v->type = TypeCode::Pointer;
  v->level = 0;
  v->pointee = s.callee->returnType == kStructPointee ? kStructPointee : kClassPointee;
  v->classRecord = s.callee->returnClass;
  v->offset = s.structResult;
  ExprOperand* call = s.call;
  call->valueKind = kLocalStorage;
  call->valueWords[0] = reinterpret_cast<uint64_t>(v);
  call->workRecord = nullptr;
  ReleaseOperandSubscripts(call);
  s.c->CallResultOperand = nullptr;
  return true;
}

int64_t CommonEnd(CallState& s) {
  CloseCallBlock(s);
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  FinishLateBoundCall(c, f);  // a method found at run time: its error path skips the call
  // A callee of script code stored the lines of its own statements: the
  // rest of this statement faults at this statement's line.
  if (FuncAbiWord(f) == 0 && f->kind != CallKind::Builtin && f->kind != CallKind::DllFunction &&
      f->kind != CallKind::Library) {
    EmitStatementLineAgain(c);
  }
  if (f->returnType == TypeCode::Pointer && FuncAbiWord(f) != 0) {
    c->LastCallType = kMachinePointerResult;
  } else if (f->kind == CallKind::RunTime || f->kind == CallKind::RunTimeOperand) {
    c->LastCallType = kRunTimeResult;
  } else {
    c->LastCallType = f->returnType;
  }
  c->LastCallee = f;
  // The statement gives back what the value's slot holds.
  // A callee found at run time may return an object too, into the object
  // slot (its type word names it, the value reads it from there).
  if (f->returnType == TypeCode::Object || c->LastCallType == kRunTimeResult)
    c->HeldResultCalls |= kHeldObjectResult;
  if (f->returnType == TypeCode::Variant) c->HeldResultCalls |= kHeldVariantResult;
  if (f->returnType == TypeCode::Vector || f->returnType == TypeCode::Color || f->returnType == TypeCode::Int64x3)
    c->HeldResultCalls |= kHeldSizedResult;
  c->LeftClass = f->returnClass;
  c->PointeeType = f->returnPointee;
  s.call->valueKind = kCallResultKind;
  c->CallResultOperand = s.call;
  if (s.structResult != 0 && !MakeStructResult(s)) return 0;
  s.call->base.kind = kEvaluatedState;
  return 1;
}

// A record made for this call that no list holds.
void DropUnlinkedRecord(CallState& s) {
  if (s.record == nullptr || s.recordLinked) return;
  if (s.record->Name != nullptr) (void)FreeCh(reinterpret_cast<uint64_t*>(&s.record->Name));
  (void)FreeS(s.record);
  s.record = nullptr;
}

int64_t CompileCallStages(CallState& s) {
  TYantCompiler* c = s.c;
  ExprOperand* call = s.call;
  const bool native = CallIsNative(c);
  if (native && IsFileScopeCallStatement(c, call)) {
    c->ReportError("A function call at file scope (a statement outside any function)");
    return 0;
  }
  if (native && call->base.aux == kCallThroughOperandMark && !IndirectOperandCall(s)) return 0;

  const int64_t kind = call->valueKind;
  if (IsPointerVariableKind(kind, native) && !NamesObject(CallRequestObject(call))) {
    if (!FunctionPointerCallee(s)) return 0;
  } else {
    const int64_t resolved = ResolveCallee(s);
    if (resolved >= 0) return resolved;
  }

  // A call of a body that is one int operation: that operation instead.
  ExprOperand* args[2] = {nullptr, nullptr};
  if (CallTakesBody(s, args)) return CompileBodyInLine(s, args);

  // A call made (a vector literal, a macro function and round brackets
  // that only group came back above).
  c->Context->Lowering->FunctionState.CallsCompiled += 1;
  if (s.callee->kind == CallKind::DllFunction && !DllFunctionCall(s)) return 0;
  if (!PrepareCallSite(s)) return 0;
  // A virtual call that may take a body of this module's methods in place.
  uint64_t bodiesEnd = 0;
  VirtualBodies bodies;
  if (VirtualCallTakesBodies(s, &bodies)) {
    bodiesEnd = EmitVirtualBodies(s, bodies);
    if (bodiesEnd == 0) return 0;
  }
  if (!EmitCallBlockHead(s)) return 0;
  if (FuncAbiWord(s.callee) != 0) {
    if (!MachineFunctionCall(s)) return 0;
  } else if (s.callee->kind == CallKind::DllFunction) {
    if (!DllCallSequence(s)) return 0;
  } else if (s.callee->kind != CallKind::Builtin && s.callee->kind != CallKind::DllFunction &&
             s.callee->kind != CallKind::Library) {
    if (!EmitEngineCall(s)) return 0;
  }
  const int64_t made = CommonEnd(s);
  if (bodiesEnd != 0) ResolveJumpsHere(c, bodiesEnd);
  return made;
}

}  // namespace

int64_t CallArgRegister(int64_t index) {
  static constexpr int64_t kWin[3] = {AsmReg::Rcx, AsmReg::Rdx, AsmReg::R8};
  static constexpr int64_t kSysV[3] = {AsmReg::Rdi, AsmReg::Rsi, AsmReg::Rdx};
  static constexpr int64_t kArm[3] = {AsmReg::Rax, AsmReg::Rcx, AsmReg::Rdx};
  switch (CallTargetCode()) {
    case 1: return kWin[index];
    case 3: return kArm[index];
    default: return kSysV[index];
  }
}

void FlushCall(CallState& s) {
  AppendInstr(s.c, s.len);
  s.len = 0;
}

void PutCallBytes(CallState& s, std::initializer_list<uint8_t> bytes) {
  std::memcpy(s.c->InstrBuf + s.len, bytes.begin(), bytes.size());
  s.len += bytes.size();
}

void PutCallLe32(CallState& s, uint32_t value) { StoreLe32(s.c->InstrBuf + s.len, value), s.len += 4; }

void PutCallWord32(CallState& s, uint32_t word) { PutCallLe32(s, word); }

int64_t LastCallLevel(const TYantCompiler* c) {
  return IsRecord(c->LastCallee) ? c->LastCallee->returnLevel : 0;
}
int64_t LastCallPointee(const TYantCompiler* c) {
  return IsRecord(c->LastCallee) ? c->LastCallee->returnPointee : 0;
}
ClassRecord* LastCallClass(const TYantCompiler* c) {
  if (!IsRecord(c->LastCallee)) return nullptr;
  ClassRecord* cls = c->LastCallee->returnClass;
  return IsRecord(cls) ? cls : nullptr;
}

bool ReportVoidCallValue(TYantCompiler* c, const ExprOperand* op) {
  if (op == nullptr || op->valueKind != kCallResultKind || !IsRecord(c->LastCallee) ||
      c->LastCallee->voidResult != 1) {
    return false;
  }
  layout::Report(c,
                 "Incorrect operand type\nHint: %.200s is declared void and gives no value: call it as a "
                 "statement of its own (%.200s(...);), or declare the value it returns",
                 c->LastCallee->name, c->LastCallee->name);
  return true;
}

int64_t TYantCompiler::CallNode(ExprNode* node) {
  CallState s;
  s.c = this;
  s.call = AsOperand(node);
  CurrentCallOperand = s.call;
  // The block head counts the call's borrow of the frame register; every
  // path out of the stages has emitted the restore of r14 or refused the
  // call, and the borrow ends with them.
  const int64_t blockDepth = ArgBlockDepth;
  const int64_t result = CompileCallStages(s);
  ArgBlockDepth = blockDepth;
  DropUnlinkedRecord(s);
  return result;
}

}  // namespace zav

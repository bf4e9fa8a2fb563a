// Engine-convention calls (a callee with ABI word 0 that no native object
// protocol takes): the set-up, the call target, the call instruction, and
// the restore after the call; and the object of a native method call.
//
// Registers of the call sequences: rax (x0) the target, r13 (x21) the
// thread context, r12 (x20) the running module's ExecFuncTable, r14 (x22)
// the default form's frame register and r15 (x23) the base of the next
// frame (the default form passes it as the callee's first argument); native
// code keeps its frame in rbp (x29).
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/calls/call_args.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "codegen/shared_layout.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr int64_t kWinTarget = 1;
constexpr int64_t kArmTarget = 3;
constexpr int64_t kHomeArea = 32;
constexpr uint64_t kPlaceholderImm = 0xFFFFFF;

bool RunTimeKind(const FuncRecord* f) {
  return f->kind == CallKind::RunTime || f->kind == CallKind::RunTimeOperand;
}
bool IsValidPointer(const void* p) { return reinterpret_cast<uintptr_t>(p) > 0xFFFF; }
VarRecord* PointerVariableOf(const FuncRecord* f) {
  if (f->kind == CallKind::DllFunction || !IsValidPointer(f->ownerLink)) return nullptr;
  return static_cast<VarRecord*>(f->ownerLink);
}
int64_t FrameRegister(const TYantCompiler* c) { return CallIsNative(c) ? AsmReg::Rbp : AsmReg::R14; }
bool IsVcallSite(const CallState& s) { return s.record != nullptr && s.record->VcallFlag == 1; }
int64_t CallOffset(const CallState& s) { return static_cast<int64_t>(s.c->CodePos + s.len); }
// The 32-byte home area of the Windows x64 convention around a call of the
// default form. A native callee binds its parameters on every target from
// the argument block at the stack pointer of the call and takes a method's
// object from the 8 bytes below its return address (the same prologue as on
// System V): a home area between them would shift both, so native code
// calls without one, as its method-table calls already do.
bool HomeAreaAroundCall(const CallState& s) { return CallTargetCode() == kWinTarget && !CallIsNative(s.c); }
void NoPatch(CallState& s) {
  if (s.record == nullptr) return;
  s.record->Site = -1;
  s.record->Settled = 0;
}

// ---- Set-up ----

// Where the call's set-up is short (shortCallSetUp), a default-form call
// whose target is the callee's code or a method's table entry gives r14 its
// next value (the method's object, or the new frame) before any
// instruction reads it.
bool FrameRegisterSetLater(const CallState& s) {
  return CodeTarget(s.c).shortCallSetUp && !RunTimeKind(s.callee) && PointerVariableOf(s.callee) == nullptr;
}

// There too, a script function's code (either kind: by-value parameters
// or not) reads no rcx at its entry: the module word need not pass through
// it (it stays in the context as it is). A method reached through its
// object's table or the code base is script code too, so its call leaves
// the module word alone as well; one the executive's thread call stack
// reaches (an imported class's) keeps the load and the store.
bool ModuleWordStays(const CallState& s) {
  const int64_t kind = s.callee->kind;
  const bool script = kind == CallKind::Script || kind == callseq::CallKind::ByValueKind ||
                      (kind == CallKind::Method && !s.execCall);
  return CodeTarget(s.c).shortCallSetUp && !CallIsNative(s.c) && script && PointerVariableOf(s.callee) == nullptr;
}

// There too, a default-form method call sets rax to its target itself
// (the code base again, or the object's table entry) before anything reads
// it: ThrCallPush on the way keeps rax without reading it.
bool TargetSetLater(const CallState& s) {
  return CodeTarget(s.c).shortCallSetUp && !CallIsNative(s.c) && s.callee->kind == CallKind::Method;
}

// A plain compiled function of this module that only the script call
// enters reads none of the three registers the call sets for it (rdi the
// frame, rsi the count, rdx the context): its entry is sub rsp, 8, the
// by-value stub (it writes rdi before its calls and saves nothing for such
// a function), the frame record's lea r11 and store, and then the body,
// whose code writes every scratch register before it reads one. Between
// the loads and the call instruction the caller reads none of them either.
// Every other callee keeps them: methods (the executive's ThrCallPush on
// the way), thread bodies, dynamic, variadic and own-frame functions,
// exported and late-bound ones, imports (another module's entry), calls
// through a variable or a run-time lookup, and a function whose entry
// holds the trace record. Only System V x86-64; the other targets keep
// their sequence.
bool EntryReadsNoArgRegisters(const CallState& s) {
  const FuncRecord* f = s.callee;
  if (CallIsNative(s.c) || CallTargetCode() == kWinTarget || CallTargetCode() == kArmTarget) return false;
  if (f->kind != CallKind::Script && f->kind != callseq::CallKind::ByValueKind) return false;
  if (IsRecord(f->ownerClass) || f->virtualKind != 0 || f->thread != 0 || f->dynamic != 0 || f->variadicKind != 0 ||
      FrameWordOf(f, FrameWord::OwnFrame) != 0 || f->exported != 0 || f->lateBound != 0) {
    return false;
  }
  if (PointerVariableOf(f) != nullptr || IsValidPointer(FuncImportSource(f)) ||
      FuncImported(const_cast<FuncRecord*>(f)) == 1) {
    return false;
  }
  return s.c->TraceOn == 0;
}

bool NeedsExecutive(const CallState& s);

// Where the target says so (methodCallsKeepContext), a default-form method
// call that the executive does not enter (no ThrCallPush on the way)
// pushes no thread context around the call: every code its target can be
// keeps r13. A table entry or the code base names script code, of this
// module or another, which never writes r13, or a binary class's native
// method, for which r13 is a callee-saved register of the C ABI. Nothing
// between the push and its pop read the pushed word or depended on the
// stack pointer it left: the call aligns the stack itself where it is
// not aligned (push rbp; and rsp, -16), and the arguments lie in the
// callee's frame. The calls
// the executive enters keep the push and the pop after ThrCallPop.
bool ContextStaysInRegister(const CallState& s) {
  return CodeTarget(s.c).methodCallsKeepContext && !CallIsNative(s.c) && s.callee->kind == CallKind::Method &&
         !NeedsExecutive(s);
}

void EmitSetUp(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  {
    CallRequests r(s);
    if (!RunTimeKind(f) && PointerVariableOf(f) == nullptr && !TargetSetLater(s)) {
      r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::CodeBase);
    }
    if (!CallIsNative(c) && !FrameRegisterSetLater(s)) r.q().RegMem(OpMov, AsmReg::R14, AsmReg::R13, CallCtx::ModuleWord);
  }
  if (CallIsNative(c)) s.len += EmitArmDataRef(c, AsmReg::R11, c->InstrBuf, s.len, 0, nullptr);
  CallRequests r(s);
  if (f->kind == CallKind::Method && !ContextStaysInRegister(s)) {
    const TargetOps& t = CodeTarget(c);
    if (t.contextPushPad != 0) r.q().RegImm(OpSub, AsmReg::Rsp, t.contextPushPad);
    r.q().Reg(OpPush, AsmReg::R13);
    if (t.argBlockAfterContext != 0) s.c->Context->Lowering->CallTransfer.ArmArgBlockBase = t.argBlockAfterContext;
  }
  if (!CallIsNative(c) && !EntryReadsNoArgRegisters(s)) {
    r.q().RegImm(OpMov, CallArgRegister(1), static_cast<int64_t>(s.argCount));
    r.q().RegReg(OpMov, CallArgRegister(0), AsmReg::R15);
  }
}

// ---- Targets ----

void EmitRunTimeTarget(CallState& s) {
  TYantCompiler* c = s.c;
  const int64_t e = FuncCodeOffset(s.callee);
  {
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::FnPointerTable);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, e + 16);
    r.q().RegMem(OpMov, AsmReg::R12, AsmReg::R13, CallCtx::FnPointerTable);
    r.q().RegMem(OpMov, AsmReg::R12, AsmReg::R12, e + 24);
    if (!CallIsNative(c)) r.q().RegMem(OpMov, AsmReg::Rcx, AsmReg::R13, CallCtx::ModuleWord);
  }
  if (CallIsNative(c)) s.len += EmitArmDataRef(c, AsmReg::Rcx, c->InstrBuf, s.len, 0, nullptr);
  CallRequests r(s);
  r.q().MemReg(OpMov, AsmReg::R13, CallCtx::ModuleWord, AsmReg::Rcx);
}

void EmitVariableTarget(CallState& s, VarRecord* v) {
  TYantCompiler* c = s.c;
  auto* tmp = static_cast<ExprOperand*>(AllocSFill(sizeof(ExprOperand), 0));
  if (tmp == nullptr) {
    c->ReportError("Out of memory for a call");
    return;
  }
  tmp->valueKind = v->storage;
  tmp->valueWords[0] = reinterpret_cast<uint64_t>(v);
  GetIOpr(c, tmp, &s.len, 0, 1);
  (void)FreeS(tmp);
  CallRequests r(s);
  r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 0);
}

bool NeedsExecutive(const CallState& s) {
  const FuncRecord* f = s.callee;
  const ClassRecord* owner = FuncImportSource(f);
  if (IsValidPointer(owner)) {
    if ((owner->modifier == 1 || owner->modifier == 2) && owner->body == 0) return true;
    if (owner->modifier == 4 && (owner->body == 0 || FuncIsVirtual(f))) return true;
  }
  return FuncImported(const_cast<FuncRecord*>(f)) == 1 || IsVcallSite(s);
}

void EmitMethodTarget(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  if (!CallIsNative(c)) {
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::R14, AsmReg::R15, 16);
  }
  s.execCall = NeedsExecutive(s);
  if (s.execCall) {
    if (FuncIsVirtual(f) && f->virtualNumber != 0 && !IsVcallSite(s)) {
      const auto slot = static_cast<uint32_t>(f->virtualNumber);
      uint8_t* out = c->InstrBuf + s.len;
      s.len += CodeTarget(c).StorePendingSlot(out, slot);
    }
    CallRequests r(s);
    r.q().Size(32, 1).Op(OpCall, 1, AsmReg::R12, 1, CallTable::ThrCallPush);
  }
  const int64_t frame = FrameRegister(c);
  if (FuncIsVirtual(f) && s.baseVersion == 0) {
    {
      CallRequests r(s);
      r.q().RegMem(OpMov, frame, frame, 8);
    }
    if (IsVcallSite(s)) {
      const int64_t savedMode = c->CallFrameState;
      const uint64_t savedMove = c->bMove;
      c->CallFrameState = 2;
      c->bMove = 1;
      GetIOpr(c, s.record->Selector, &s.len, 0, 1);
      c->CallFrameState = savedMode;
      c->bMove = savedMove;
      CallRequests r(s);
      r.q().RegReg(OpMov, AsmReg::Rcx, AsmReg::Rax);
      r.q().RegImm(OpShl, AsmReg::Rax, 4);
      r.q().RegImm(OpShl, AsmReg::Rcx, 3);
      r.q().RegReg(OpAdd, AsmReg::Rax, AsmReg::Rcx);
      r.q().RegReg(OpAdd, AsmReg::Rax, frame);
      r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 0);
    } else {
      CallRequests r(s);
      r.q().RegMem(OpMov, AsmReg::Rax, frame, (callseq::CalleeFuncIndex(f) - 1) * 24);
    }
    return;
  }
  s.direct = true;
  CallRequests r(s);
  r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::CodeBase);
}

void SelectTarget(CallState& s) {
  FuncRecord* f = s.callee;
  if (RunTimeKind(f)) {
    EmitRunTimeTarget(s);
  } else if (f->kind == CallKind::Method) {
    EmitMethodTarget(s);
  } else if (VarRecord* v = PointerVariableOf(f)) {
    EmitVariableTarget(s, v);
  } else {
    s.direct = true;
  }
}

// ---- Direct calls ----

void EmitNativeDirect(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  if (s.record != nullptr) FlushCall(s);
  (void)LoadMethodObject(c, s.call, f, &s.len);
  const TargetOps& t = CompileTarget();
  if (s.c->Context->Calls->PendingIndirectCall.Target != nullptr) {
    if (t.branchWithTarget) NoPatch(s);
    return;
  }
  const int64_t code = FuncCodeOffset(f);
  if (!t.branchWithTarget) {
    {
      CallRequests r(s);
      r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::CodeBase);
    }
    if (ShouldInlineAtomic(c, f, s.record, s.argCount, &s.atomicOp, &s.atomicWidth) == 1) {
      NoPatch(s);
      return;
    }
    const int64_t field = CallOffset(s) + static_cast<int64_t>(t.addResultImmAt);
    if (s.record != nullptr) {
      s.record->Site = field;
      s.record->Settled = 0;
    } else if (code > 0 && c->MeasurePass == 0) {
      AddRelocation(c, static_cast<uint64_t>(field), RelocKind::CodeBase, 0, 0);
    }
    s.len += t.AddResultImm32(c->InstrBuf + s.len, static_cast<uint32_t>(code));
    return;
  }
  // Where the parameters are bound by their class, a method's first
  // integer register carries its object (its prologue binds the
  // parameters from the next one on): its arguments start after it.
  const bool objectRegister = t.paramsByClass && IsRecord(f->ownerClass);
  s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount,
                          IsImportedClassChain(FuncImportSource(f)) || objectRegister ? 1 : 0, f);
  if (s.record != nullptr) {
    s.record->Site = CallOffset(s);
    s.record->Settled = 0;
  }
  const bool known = s.record == nullptr && code > 0 && c->MeasurePass == 0;
  s.len += t.CallBranch(c->InstrBuf + s.len, known ? code - CallOffset(s) : 0);
  s.callEmitted = true;
}

void EmitHighDirect(CallState& s) {
  const TargetOps& t = CompileTarget();
  uint32_t immediate = static_cast<uint32_t>(FuncCodeOffset(s.callee));
  if (s.record != nullptr) {
    FlushCall(s);
    s.record->Site = static_cast<int64_t>(s.c->CodePos + t.addResultImmAt);
    s.record->Settled = 0;
    immediate = kPlaceholderImm;
  }
  s.len += t.AddResultImm32(s.c->InstrBuf + s.len, immediate);
}

void EmitDirect(CallState& s) {
  if (!s.direct) return;
  if (!CallIsNative(s.c)) {
    if (CompileTarget().deferredDirectCall) {
      s.deferredBl = true;
      return;
    }
    EmitHighDirect(s);
    return;
  }
  EmitNativeDirect(s);
}

// The requests write makes on a Requests at the call's position, as the
// kept run of the slot (KeptRunAt).
template <class Write>
void KeptCallRun(CallState& s, uint64_t slot, std::initializer_list<int64_t> ops, Write write, bool modRm = true) {
  TYantCompiler* c = s.c;
  const uint64_t start = s.len;
  s.len = start + KeptRunAt(
                      c, &c->KeptCallRuns[slot], start, ops,
                      [&] {
                        Requests q(c, start);
                        write(q);
                        return q.size() - start;
                      },
                      modRm);
}

void EmitRegistersBeforeCall(CallState& s) {
  if (!CallIsNative(s.c) && ModuleWordStays(s) && !HomeAreaAroundCall(s)) {
    // The new frame and the data base, the same two requests at every such
    // site: a kept run.
    KeptCallRun(s, TYantCompiler::kKeptRegistersBeforeCall, {OpMov}, [](Requests& q) {
      q.RegReg(OpMov, AsmReg::R14, AsmReg::R15);
      q.RegMem(OpMov, AsmReg::R15, AsmReg::R13, CallCtx::DataBase);
    });
    return;
  }
  CallRequests r(s);
  if (!CallIsNative(s.c)) {
    r.q().RegReg(OpMov, AsmReg::R14, AsmReg::R15);
    if (!ModuleWordStays(s)) {
      r.q().RegMem(OpMov, AsmReg::Rcx, AsmReg::R13, CallCtx::ModuleWord);
      r.q().MemReg(OpMov, AsmReg::R13, CallCtx::ModuleWord, AsmReg::Rcx);
    }
  }
  r.q().RegMem(OpMov, AsmReg::R15, AsmReg::R13, CallCtx::DataBase);
  if (HomeAreaAroundCall(s)) r.q().RegImm(OpSub, AsmReg::Rsp, kHomeArea);
}

// A native call through a variable or an operand that holds the code
// address. False after the refusal.
bool EmitNativeIndirect(CallState& s) {
  TYantCompiler* c = s.c;
  PendingIndirectCall& p = s.c->Context->Calls->PendingIndirectCall;
  if (!CallIsNative(c) || p.Target == nullptr) return true;
  s.nativeIndirect = true;
  const int64_t k = p.Kind;
  const int64_t o = (k == 14 || k == 15) ? static_cast<const TempVarRecord*>(p.Target)->offset
                                          : static_cast<const VarRecord*>(p.Target)->offset;
  const bool frameSlot = k == 16 || k == 17 || k == 19 || k == 15;
  const bool dataSlot = k == 13 || k == 18 || k == 14;
  const VarRecord* var = k == 14 ? nullptr : static_cast<const VarRecord*>(p.Target);
  if (!frameSlot && !dataSlot) {
    c->ReportError("Indirect call through this kind of operand is not supported natively");
    p = PendingIndirectCall{};
    return false;
  }
  const TargetOps& t = CompileTarget();
  if (frameSlot) {
    s.len += t.LoadFrameCallTarget(c->InstrBuf + s.len, o);
  } else {
    s.len += EmitArmDataRef(c, t.routineReg, c->InstrBuf, s.len, static_cast<uint64_t>(o), var);
    s.len += t.LoadDataCallTarget(c->InstrBuf + s.len);
  }
  if (t.branchWithTarget) {
    s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount,
                            IsImportedClassChain(FuncImportSource(s.callee)) ? 1 : 0, s.callee);
    s.len += t.CallThroughTarget(c->InstrBuf + s.len);
    s.callEmitted = true;
  }
  NoPatch(s);
  p = PendingIndirectCall{};
  return true;
}

// The default form: a vector, colour or int64_3 result of an earlier call
// of the statement filled the context over the object slot, and its value
// has been taken (the arguments are in place); the callee may store an
// object into that slot, which gives back what the slot held, so the
// slot is emptied first.
void EmptyObjectSlotOfSizedResult(CallState& s) {
  TYantCompiler* c = s.c;
  if ((c->HeldResultCalls & kHeldSizedResult) == 0 || CallIsNative(c) || !CodeTarget(c).releasesHeldResults ||
      s.callEmitted || s.atomicOp != 0) {
    return;
  }
  s.len += CodeTarget(c).ClearContextWord(c->InstrBuf + s.len, kCtxResultAux);
  c->HeldResultCalls &= ~kHeldSizedResult;
}

void EmitCallInstruction(CallState& s) {
  TYantCompiler* c = s.c;
  (void)c->OnRuntimeRoutine("proc_func", c->CodePos + s.len, 1);
  const TargetOps& t = CompileTarget();
  if (s.deferredBl && !s.callEmitted && s.atomicOp == 0) {
    if (s.record != nullptr) {
      FlushCall(s);
      s.record->Site = static_cast<int64_t>(c->CodePos);
      s.record->Settled = 0;
      s.len += t.CallBranch(c->InstrBuf + s.len, 0);
    } else {
      s.len += t.CallBranch(c->InstrBuf + s.len, FuncCodeOffset(s.callee) - CallOffset(s));
    }
    s.callEmitted = true;
    return;
  }
  if (s.atomicOp != 0) {
    s.len += t.InlineAtomic(c->InstrBuf + s.len, s.atomicOp, s.atomicWidth,
                            HomeAreaAroundCall(s) ? kHomeArea : 0);
    return;
  }
  if (s.callEmitted) return;
  if (!CallIsNative(c)) {
    s.len += CodeTarget(c).ScriptCall(c->InstrBuf + s.len, static_cast<uint32_t>(s.argCount));
  } else {
    CallRequests r(s);
    r.q().Reg(OpCall, AsmReg::Rax);
  }
}

// ---- After the call ----

void StoreSmallStructResult(CallState& s);

void EmitNativeAfterCall(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const TargetOps& t = CodeTarget(c);
  if (s.nativeIndirect) {
    s.len += t.ResultStore(c->InstrBuf + s.len);
  } else {
    s.len += EmitCReturnExtend(c->InstrBuf + s.len, f);
  }
  if (f->kind == CallKind::Method) {
    CallRequests r(s);
    r.q().Reg(OpPop, AsmReg::R13);
    s.c->Context->Lowering->CallTransfer.ArmArgBlockBase = 0;
    if (t.contextPushPad != 0) r.q().RegImm(OpAdd, AsmReg::Rsp, t.contextPushPad);
  }
  ReleaseArgumentArea(s);
  StoreSmallStructResult(s);
}

// A struct returned in registers into the area of the call's struct
// result, when the call has one.
void StoreSmallStructResult(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const TargetOps& t = CodeTarget(c);
  if (s.structResult == 0) return;
  const int64_t cls = StructReturnClass(f);
  const uint64_t size = IsRecord(f->returnClass) ? static_cast<uint64_t>(f->returnClass->size) : 0;
  if (cls == StructReturn::IntRegs) {
    s.len += t.StoreRegPairResult(c->InstrBuf + s.len, static_cast<uint64_t>(s.structResult), size);
  } else if (t.hfaReturns && cls == StructReturn::Hfa) {
    s.len += t.StoreHfaResult(c->InstrBuf + s.len, static_cast<uint64_t>(s.structResult), f->returnClass);
  }
}

}  // namespace

// The stages between the arguments and the call (EmitEngineCall) touch r14
// first with a write where the callee is script code reached through the
// engine's sequence: EmitSetUp writes it from the module word or leaves
// it to the target (FrameRegisterSetLater), EmitMethodTarget's first
// instruction loads it, and EmitRegistersBeforeCall sets the new frame.
// Left out: the callees whose arguments another sequence consumes (built-ins,
// library and machine functions, foreign functions), the run-time lookups
// (their check reads the block first), the calls through a variable (its
// load may read the frame) and the native object protocol.
bool callseq::ArgumentPointerDeadAfterArgs(const TYantCompiler* c, const FuncRecord* callee) {
  const int64_t kind = callee->kind;
  if (CallIsNative(c) || !CodeTarget(c).shortCallSetUp || FuncAbiWord(callee) != 0) return false;
  if (kind == zav::CallKind::DllFunction || kind == zav::CallKind::Builtin || kind == zav::CallKind::Library ||
      RunTimeKind(callee)) {
    return false;
  }
  if (PointerVariableOf(callee) != nullptr) return false;
  const ClassRecord* owner = FuncImportSource(callee);
  return !(IsValidPointer(owner) && owner->native == 1);
}

bool callseq::FramePairInLine(TYantCompiler* c) {
  return TargetKind() == TargetConv::SystemV && CodeTarget(c).FrameGiveBackInline != nullptr &&
         !c->Context->OutsideExecutive;
}

namespace {

// Where the in-line give-back lies, for the completion that may move the
// call's frame to the machine stack (MachineStackFrame): in the call's
// record that holds the take's size site.
void NoteGiveBack(CallState& s, int64_t at) {
  CallRecord* r = s.record;
  if (r == nullptr || r->StackSizeSite <= 0 || at <= r->StackSizeSite) return;
  const int64_t after = at - r->StackSizeSite;
  if (after < (int64_t{1} << 32)) r->GiveBackAfter = static_cast<uint32_t>(after);
}

void EmitFreeStack(CallState& s) {
  TYantCompiler* c = s.c;
  {
    CallRequests r(s);
    r.q().RegMem(OpMov, CallArgRegister(0), AsmReg::R13, CallCtx::StackData);
    if (CallTargetCode() == kWinTarget) r.q().RegImm(OpSub, AsmReg::Rsp, kHomeArea);
  }
  // The common case of a block the thread owns runs in line (System V).
  uint64_t giveBackEnd = 0;
  if (callseq::FramePairInLine(c) && InstrFits(c, s.len)) {
    NoteGiveBack(s, CallOffset(s));
    s.len += CodeTarget(c).FrameGiveBackInline(c->InstrBuf + s.len);
    giveBackEnd = s.len;
  }
  {
    CallRequests r(s);
    (void)c->OnRuntimeRoutine("FreeStack", c->CodePos + r.q().size(), 1);
    r.q().Op(OpCall, 1, AsmReg::R12, 1, CallTable::FreeStackData);
  }
  if (giveBackEnd != 0) CodeTarget(c).LandFrameGiveBackInline(c->InstrBuf + giveBackEnd, s.len - giveBackEnd);
  if (CallTargetCode() == kWinTarget) {
    CallRequests r(s);
    r.q().RegImm(OpAdd, AsmReg::Rsp, kHomeArea);
  }
}

// The thread context that the set-up pushed for a method call: the
// executive path pops it after ThrCallPop, every other default-form path
// here, so that the pops of the argument block's registers meet their
// pushes.
void EmitExecutiveReturn(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const bool high = !CallIsNative(c);
  const bool pushedContext = high && f->kind == CallKind::Method && !ContextStaysInRegister(s);
  if (RunTimeKind(f) || (f->kind == CallKind::Method && s.execCall)) {
    {
      // ThrCallPop leaves the restored data base in the result slot: the
      // callee's integer result is kept across it (pushed twice, so that
      // the stack keeps its alignment).
      CallRequests r(s);
      r.q().RegMem(OpMov, AsmReg::Rcx, AsmReg::R13, CallCtx::Result);
      r.q().Reg(OpPush, AsmReg::Rcx);
      r.q().Reg(OpPush, AsmReg::Rcx);
      r.q().Size(32, 1).Op(OpCall, 1, AsmReg::R12, 1, CallTable::ThrCallPop);
      r.q().Reg(OpPop, AsmReg::Rcx);
      r.q().Reg(OpPop, AsmReg::Rcx);
      r.q().MemReg(OpMov, AsmReg::R13, CallCtx::Result, AsmReg::Rcx);
      r.q().RegMem(OpMov, FrameRegister(c), AsmReg::R13, CallCtx::FrameWord);
      if (high) r.q().RegMem(OpMov, AsmReg::R15, AsmReg::R13, CallCtx::DataBase);
    }
    if (!high) s.len += EmitArmDataRef(c, AsmReg::R15, c->InstrBuf, s.len, 0, nullptr);
  }
  if (pushedContext) {
    CallRequests r(s);
    r.q().Reg(OpPop, AsmReg::R13);
    if (CodeTarget(c).contextPushPad != 0) r.q().RegImm(OpAdd, AsmReg::Rsp, CodeTarget(c).contextPushPad);
    s.c->Context->Lowering->CallTransfer.ArmArgBlockBase = 0;
  }
}

void EmitAfterCall(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  if (CallIsNative(c)) EmitNativeAfterCall(s);
  if (HomeAreaAroundCall(s)) {
    CallRequests r(s);
    r.q().RegImm(OpAdd, AsmReg::Rsp, kHomeArea);
  }
  if (RunTimeKind(f)) PatchRunTimeSkip(s);
  if (!CallIsNative(c)) EmitFreeStack(s);
  EmitExecutiveReturn(s);
  if (!CallIsNative(c) && !RunTimeKind(f)) {
    // The block's registers back (and the frame stored), the same requests
    // at every such site: a kept run.
    const bool storesFrame = f->kind == CallKind::PointerCallee || f->kind == CallKind::Method;
    const auto pops = [storesFrame](Requests& q) {
      q.Reg(OpPop, AsmReg::R12);
      q.Reg(OpPop, AsmReg::R14);
      if (storesFrame) q.MemReg(OpMov, AsmReg::R13, CallCtx::FrameWord, AsmReg::R14);
    };
    if (storesFrame) {
      KeptCallRun(s, TYantCompiler::kKeptBlockPopsAndFrame, {OpPop, OpMov}, pops);
    } else {
      KeptCallRun(s, TYantCompiler::kKeptBlockPops, {OpPop}, pops, false);
    }
    return;
  }
  CallRequests r(s);
  if (RunTimeKind(f)) {
    r.q().Reg(OpPop, AsmReg::R12);
    r.q().Reg(OpPop, AsmReg::Rcx);
    r.q().MemReg(OpMov, AsmReg::R12, CallTable::SavedWord, AsmReg::Rcx);
  }
  if (!CallIsNative(c)) {
    r.q().Reg(OpPop, AsmReg::R12);
    r.q().Reg(OpPop, AsmReg::R14);
  }
  if (f->kind == CallKind::PointerCallee || f->kind == CallKind::Method || RunTimeKind(f)) {
    r.q().MemReg(OpMov, AsmReg::R13, CallCtx::FrameWord, FrameRegister(c));
  }
}

// The object of a native method call: whether one is named, or the
// current object or one of its members stands for it.
bool NativeObjectProtocol(const CallState& s) {
  const FuncRecord* f = s.callee;
  const ClassRecord* owner = FuncImportSource(f);
  if (IsValidPointer(owner) && owner->native == 1) return true;
  return CallIsNative(s.c) && FuncIsVirtual(f) && f->virtualNumber >= 1;
}

// The native object protocol: a virtual method reached through the
// object's native method table, a method of an imported class on the
// current object by a call fixup, any other by its patch site.
void EmitNativeMethodCall(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const TargetOps& t = CompileTarget();
  const ExprOperand* object = CallRequestObject(s.call);
  const bool noObject = !NamesObject(object) || object->valueKind == kCurrentObjectKind;
  if (noObject && s.record != nullptr) FlushCall(s);
  (void)LoadMethodObject(c, s.call, f, &s.len);
  const bool dispatch = s.c->Context->Calls->CallObject.Loaded == 1 && FuncIsVirtual(f) && f->virtualNumber >= 1 &&
                        (s.record == nullptr || s.record->ExplicitScope == nullptr);
  const int64_t objectFlag = IsImportedClassChain(FuncImportSource(f)) ? 1 : 0;
  const auto slotOffset = static_cast<uint64_t>((f->virtualNumber - 1) * 8);
  if (dispatch) {
    if (s.record != nullptr) FlushCall(s);
    s.len += t.LoadVirtualTarget(c->InstrBuf + s.len, static_cast<uint32_t>(slotOffset));
    if (t.branchWithTarget) {
      s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, 1, f);
      s.len += t.CallThroughTarget(c->InstrBuf + s.len);
      s.callEmitted = true;
    }
    NoPatch(s);
  } else if (noObject) {
    if (t.branchWithTarget) {
      s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, objectFlag, f);
      const int64_t site = CallOffset(s);
      s.len += t.CallBranch(c->InstrBuf + s.len, 0);
      AddCallFixup(c, f, static_cast<uint64_t>(site));
      s.callEmitted = true;
    } else {
      const int64_t site = CallOffset(s) + static_cast<int64_t>(t.resultFuncAddressAt);
      s.len += t.FuncAddressIntoResult(c->InstrBuf + s.len);
      AddCallFixup(c, f, static_cast<uint64_t>(site));
    }
    NoPatch(s);
  } else if (t.branchWithTarget) {
    s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, objectFlag, f);
    const int64_t code = FuncCodeOffset(f);
    if (s.record != nullptr) {
      s.record->Site = CallOffset(s);
      s.record->Settled = 0;
    }
    const bool known = s.record == nullptr && code > 0 && c->MeasurePass == 0;
    s.len += t.CallBranch(c->InstrBuf + s.len, known ? code - CallOffset(s) : 0);
    s.callEmitted = true;
  } else {
    {
      CallRequests r(s);
      r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::CodeBase);
    }
    // The immediate of the add is its patch site; a call without a record
    // takes the code offset known now, completed by the image's code-base
    // relocation.
    const int64_t field = CallOffset(s) + static_cast<int64_t>(t.addResultImmAt);
    const int64_t code = FuncCodeOffset(f);
    uint32_t immediate = static_cast<uint32_t>(kPlaceholderImm);
    if (s.record != nullptr) {
      s.record->Site = field;
      s.record->Settled = 0;
    } else if (code > 0 && c->MeasurePass == 0) {
      AddRelocation(c, static_cast<uint64_t>(field), RelocKind::CodeBase, 0, 0);
      immediate = static_cast<uint32_t>(code);
    }
    s.len += t.AddResultImm32(c->InstrBuf + s.len, immediate);
  }
  CallRequests r(s);
  if (!s.callEmitted) r.q().Reg(OpCall, AsmReg::Rax);
  r.q().MemReg(OpMov, AsmReg::R13, CallCtx::FrameWord, AsmReg::Rbp);
}

}  // namespace

bool NativeMethodCall(CallState& s) {
  if (!CallIsNative(s.c)) {
    // A method of a class with a native layout has no call of the
    // default form: its object is no object of the executive.
    char text[kReportBufferBytes];
    platform_snprintf(text, sizeof text,
                      "The method %s of a native-layout class cannot be called in the default form (use native code)",
                      AtLeastPage(s.callee->name) ? s.callee->name : "?");
    s.c->ReportError(text);
    return false;
  }
  EmitNativeMethodCall(s);
  ReleaseArgumentArea(s);
  StoreSmallStructResult(s);
  return true;
}

void ReleaseArgumentArea(CallState& s) {
  const TargetOps& t = CodeTarget(s.c);
  const int64_t slots = t.structRegPairs ? X86IntRegsForParams(s.callee, static_cast<int64_t>(s.argCount))
                                         : static_cast<int64_t>(s.argCount);
  uint64_t size = (static_cast<uint64_t>(slots) * 8 + 15) & ~uint64_t{15};
  if (size < 16) size = 16;
  s.len += t.ReleaseArgs(s.c->InstrBuf + s.len, static_cast<uint32_t>(size));
}

bool EmitEngineCall(CallState& s) {
  if (NativeObjectProtocol(s)) return NativeMethodCall(s);
  if (RunTimeKind(s.callee) && !RuntimeDeclarationCheck(s)) return false;
  EmitSetUp(s);
  SelectTarget(s);
  if (!CallIsNative(s.c) && !EntryReadsNoArgRegisters(s)) {
    CallRequests r(s);
    r.q().RegReg(OpMov, CallArgRegister(2), AsmReg::R13);
  }
  EmitDirect(s);
  EmitRegistersBeforeCall(s);
  if (!EmitNativeIndirect(s)) return false;
  EmptyObjectSlotOfSizedResult(s);
  EmitCallInstruction(s);
  EmitAfterCall(s);
  return true;
}

// ---- The object of a native method call ----

uint64_t LoadMethodObject(TYantCompiler* c, ExprOperand* call, FuncRecord* callee, uint64_t* position) {
  c->Context->Calls->CallObject.Loaded = 0;
  if (!CallIsNative(c) || !IsRecord(callee)) return 0;
  ExprOperand* object = CallRequestObject(call);
  const bool hasObject = NamesObject(object);
  const bool calleeImported = IsValidPointer(FuncImportSource(callee));
  const bool inImported = InFunction(c) && IsValidPointer(FuncImportSource(c->currentFunction));
  // A method of a class called without an object, or on the current
  // object, from another method: the callee runs on the object that the
  // caller runs on (the base constructor that a constructor calls, a
  // method called by its bare name), which lies in the caller's frame.
  const bool onOwnObject = InFunction(c) && IsValidPointer(c->currentFunction->ownerClass) &&
                           IsValidPointer(callee->ownerClass) &&
                           (!hasObject || object->valueKind == kCurrentObjectKind);
  if (!hasObject && !calleeImported && !inImported && !onOwnObject) return 0;
  const TargetOps& t = CompileTarget();
  Requests q(c, *position);
  const auto ownObject = [&](const ExprOperand* o) {
    return o->IdxCnt == 0 && !NamesObject(reinterpret_cast<const ExprOperand*>(o->workRecord));
  };
  const VarRecord* v = hasObject ? reinterpret_cast<const VarRecord*>(object->valueWords[0]) : nullptr;
  const int64_t kind = hasObject ? object->valueKind : kCurrentObjectKind;
  if (kind == kCurrentObjectKind) {
    if (!InFunction(c) || (FuncImportSource(c->currentFunction) == nullptr && !onOwnObject)) return 0;
    q.RegMem(OpMov, AsmReg::Rax, AsmReg::Rbp, 16);
  } else if ((kind == 13 || kind == 18 || kind == 19) && ownObject(object) && IsRecord(v) && v->dims == 0 &&
             IsValidPointer(v->owner) &&
             (static_cast<const ClassRecord*>(v->owner)->kind == 1 ||
              static_cast<const ClassRecord*>(v->owner)->kind == 4) &&
             InFunction(c) && FuncImportSource(c->currentFunction) != nullptr) {
    const bool inlineObject = IsNativeObjectInstance(v);
    if (t.LoadMemberObject == nullptr) {
      q.RegMem(OpMov, AsmReg::Rax, AsmReg::Rbp, 16);
      q.RegMem(inlineObject ? OpLea : OpMov, AsmReg::Rax, AsmReg::Rax, v->offset);
    } else {
      const auto d = static_cast<uint32_t>(v->offset);
      q.Fixed([&](uint8_t* out) { return t.LoadMemberObject(out, d, inlineObject); });
    }
  } else if ((kind == 16 || kind == 19 || kind == 17) && ownObject(object) && IsValidPointer(v) && v->dims == 0) {
    // An object or a struct that the frame holds itself gives its address;
    // a by-reference parameter or a struct parameter passed as a pointer
    // gives the address its slot holds.
    const bool inFrame = IsFrameObjectInstance(true, v) || (kind == OperandKind::Local && IsLocalStructVar(v)) ||
                         (kind == OperandKind::LookupLocal && X86StructParamRegs(v) != 0);
    q.RegMem(inFrame ? OpLea : OpMov, AsmReg::Rax, AsmReg::Rbp, v->offset);
  } else {
    // A global struct named as it stands is its address: the method works
    // on the struct itself.
    const bool globalStruct = ownObject(object) && IsRecord(v) && IsGlobalStructVar(v);
    uint64_t at = q.size();
    PrepareOperand(c, object, &at, globalStruct ? LoadMode::Address : LoadMode::Value, 0, 0);
    q = Requests(c, at);
  }
  if (!q.ok()) {
    *position = q.size();
    return 0;
  }
  c->Context->Calls->CallObject.Loaded = 1;
  if (t.KeepMethodObject == nullptr) {
    *position = q.size();
    return 0;
  }
  q.Fixed(t.KeepMethodObject);
  *position = q.size();
  return 1;
}

}  // namespace zav

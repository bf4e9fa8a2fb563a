// The call of a machine function: a callee whose declaration carries an
// ABI word of a foreign convention (methods of imported classes, functions
// of shared libraries, functions of DLL_LoadFunctions blocks). The target
// is reached through the code base plus the callee's code offset, through
// the object's method table, through a function-pointer variable, by a
// call fixup, or through a DLL_LoadFunctions table; the default form keeps
// the stack aligned around the call and the caller's frame register.
//
// Native code does not pass arguments to a machine function: such a call
// with arguments is refused.
#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/calls/calls_context.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/image/relocations.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kPlaceholderImm = 0xFFFFFF;
// The ABI word whose callee gives the extra argument bytes back itself.
constexpr uint64_t kCalleeCleansAbi = 3;

bool IsValidPointer(const void* p) { return reinterpret_cast<uintptr_t>(p) > 0xFFFF; }
VarRecord* PointerVariableOf(const FuncRecord* f) {
  if (f->kind == CallKind::DllFunction || !IsValidPointer(f->ownerLink)) return nullptr;
  return static_cast<VarRecord*>(f->ownerLink);
}
int64_t CallOffset(const CallState& s) { return static_cast<int64_t>(s.c->CodePos + s.len); }
void MarkSite(CallState& s, int64_t site, int32_t tableCall) {
  if (s.record == nullptr) return;
  s.record->Site = site;
  s.record->Settled = tableCall;
}

// The object pointer of a method of an imported class into rcx.
void LoadImportedObject(CallState& s) {
  TYantCompiler* c = s.c;
  c->CallFrameState = 2;
  ExprOperand* object = CallRequestObject(s.call);
  const bool none = !NamesObject(object) || object->valueKind == kCurrentObjectKind;
  if (CallIsNative(c) && none && InFunction(c) && IsValidPointer(FuncImportSource(c->currentFunction))) {
    CallRequests r(s);
    r.q().RegMem(OpLea, AsmReg::Rax, AsmReg::Rbp, 16);
  } else {
    GetIOpr(c, object, &s.len, 0, 1);
  }
  CallRequests r(s);
  r.q().RegMem(OpMov, AsmReg::Rcx, AsmReg::Rax, 0);
}

void LoadVariableTarget(CallState& s, VarRecord* v) {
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

// A direct or virtual call of a function or method (step 8); true when the
// call instruction is written.
bool DirectTarget(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const bool native = CallIsNative(c);
  const TargetOps& t = CompileTarget();
  if (native) (void)LoadMethodObject(c, s.call, f, &s.len);
  const bool dispatch = native && s.c->Context->Calls->CallObject.Loaded == 1 && AtLeastPage(f) && FuncIsVirtual(f) &&
                        f->virtualNumber >= 1 && (s.record == nullptr || s.record->ExplicitScope == nullptr);
  const bool imported = native && AtLeastPage(f) && AtLeastPage(f->name) && AtLeastPage(FuncImportSource(f));
  const int64_t objectFlag = IsImportedClassChain(FuncImportSource(f)) ? 1 : 0;
  if (dispatch) {
    const auto slotOffset = static_cast<uint64_t>((f->virtualNumber - 1) * 8);
    MarkSite(s, -1, 0);
    s.len += t.LoadVirtualTarget(c->InstrBuf + s.len, static_cast<uint32_t>(slotOffset));
    if (!t.branchWithTarget) return false;
    s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, 1, f);
    s.len += t.CallThroughTarget(c->InstrBuf + s.len);
    return true;
  }
  if (imported) {
    MarkSite(s, -1, 0);
    if (t.branchWithTarget) {
      s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, objectFlag, f);
      const int64_t site = CallOffset(s);
      s.len += t.CallBranch(c->InstrBuf + s.len, 0);
      AddCallFixup(c, f, static_cast<uint64_t>(site));
      return true;
    }
    const int64_t site = CallOffset(s) + static_cast<int64_t>(t.resultFuncAddressAt);
    s.len += t.FuncAddressIntoResult(c->InstrBuf + s.len);
    AddCallFixup(c, f, static_cast<uint64_t>(site));
    return false;
  }
  const int64_t code = FuncCodeOffset(f);
  if (t.branchWithTarget) {
    if (native) s.len += t.LoadCallArgs(c->InstrBuf + s.len, s.argCount, objectFlag, f);
    MarkSite(s, CallOffset(s), 0);
    s.len += t.CallBranch(c->InstrBuf + s.len, 0);
    return true;
  }
  // The result register holds the code base: the callee's code offset is
  // added, its 4-byte immediate addResultImmAt bytes into the add.
  const int64_t field = CallOffset(s) + static_cast<int64_t>(t.addResultImmAt);
  uint32_t immediate = static_cast<uint32_t>(code);
  if (s.record != nullptr) {
    MarkSite(s, field, 0);
    immediate = static_cast<uint32_t>(kPlaceholderImm);
  } else if (native && code > 0 && c->MeasurePass == 0) {
    AddRelocation(c, static_cast<uint64_t>(field), RelocKind::CodeBase, 0, 0);
  }
  s.len += t.AddResultImm32(c->InstrBuf + s.len, immediate);
  return false;
}

}  // namespace

bool MachineFunctionCall(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const bool native = CallIsNative(c);
  if (native && s.argCount > 0) {
    char text[kReportBufferBytes];
    platform_snprintf(text, sizeof text,
                      "%s: a machine function is called natively only without arguments",
                      AtLeastPage(f->name) ? f->name : "?");
    c->ReportError(text);
    return false;
  }
  if (f->kind == CallKind::DllFunction) {
    // Its arguments and registers are those of the DLL sequence, which
    // stands on the block head of the engine's convention.
    c->ReportError("internal: a DLL_LoadFunctions function with a machine calling convention cannot be called");
    return false;
  }
  VarRecord* variable = PointerVariableOf(f);
  if (variable == nullptr && s.record != nullptr) s.record->SecondSite = -1;
  (void)PushHighCallArgs(c, f, s.call, s.argCount, &s.len);  // its refusals are reported; the call stays
  if (f->kind == CallKind::Method) LoadImportedObject(s);
  if (variable == nullptr) {
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R13, CallCtx::CodeBase);
  }
  bool written = false;
  if (native && FuncIsVirtual(f) && f->virtualNumber >= 1) {
    // The executive's method table of the object: 24-byte entries.
    const bool vcall = s.record != nullptr && s.record->VcallFlag == 1;
    CallRequests r(s);
    r.q().RegMem(OpAdd, AsmReg::R15, AsmReg::Rcx, 8);
    if (vcall) r.q().RegMem(OpAdd, AsmReg::R15, AsmReg::R13, kCtxVirtualSlotBytes);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R15, vcall ? 0 : (f->virtualNumber - 1) * 24);
    MarkSite(s, -1, 1);
  } else if (IsValidPointer(variable) && AtLeastPage(variable)) {
    LoadVariableTarget(s, variable);
  } else {
    written = DirectTarget(s);
  }
  (void)c->OnRuntimeRoutine("proc_func", c->CodePos + s.len, 1);
  if (!written) {
    CallRequests r(s);
    if (!native) {
      // The frame register holds the stack pointer across the aligned
      // call; the caller's frame comes back after it.
      r.q().Reg(OpPush, AsmReg::R14);
      r.q().RegReg(OpMov, AsmReg::R14, AsmReg::Rsp);
      r.q().Fixed(CompileTarget().AlignStack16);
    }
    r.q().Reg(OpCall, AsmReg::Rax);
    if (!native) {
      r.q().RegReg(OpMov, AsmReg::Rsp, AsmReg::R14);
      r.q().Reg(OpPop, AsmReg::R14);
    }
  }
  if (native) s.len += EmitCReturnExtend(c->InstrBuf + s.len, f);
  if (s.extraBytes != 0 && (FuncAbiWord(f) & 0xFF) != kCalleeCleansAbi) {
    CallRequests r(s);
    r.q().RegImm(OpAdd, AsmReg::Rsp, static_cast<int64_t>(s.extraBytes));
  }
  return true;
}

}  // namespace zav

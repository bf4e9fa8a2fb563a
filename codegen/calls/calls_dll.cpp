// Calls of the functions a DLL_LoadFunctions block declares: C functions
// of a shared library, reached through the block's table of addresses that
// the library loader fills at run time (a word of the module's static data
// holds the table), and called with the platform's C convention. The
// first six arguments are passed (integers and pointers in rdi, rsi, rdx,
// rcx, r8, r9, or x0 to x5 on ARM64; doubles in xmm0 or d0 up), the
// result goes from rax / x0, or xmm0 / d0 for a floating-point return
// type, into the result slot.
//
// The sequence: the block head of the call (its r14 and r12 pushed), the
// arguments pushed last first, the target from the table, the arguments
// popped into their registers, r12, r13 and r15 saved with the stack
// aligned, the call, the registers and the stack back, the result stored,
// and the caller's r14 (the default form's frame register, which held the
// target across the alignment) and r12 popped.
#include "codegen/compile_context.h"
#include "codegen/calls/call_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/image/relocations.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/element_tests.h"
#include "codegen/target.h"
#include "text/printf.h"

namespace zav {

namespace {

constexpr uint64_t kRegisterArgs = 6;
constexpr int64_t kIntArgRegs[kRegisterArgs] = {AsmReg::Rdi, AsmReg::Rsi, AsmReg::Rdx,
                                               AsmReg::Rcx, AsmReg::R8,  AsmReg::R9};

bool IsFloatType(int64_t type) {
  return type == TypeCode::Float || type == TypeCode::CFloat || type == TypeCode::CDouble;
}

ExprOperand* ArgumentAt(ExprOperand* call, uint64_t i) {
  ExprOperand* a = CallRequestArguments(call);
  for (uint64_t k = 0; k < i && a != nullptr && a->base.kind != kArgListEnd; ++k) a = AsOperand(a->base.next);
  return a == nullptr || a->base.kind == kArgListEnd ? nullptr : a;
}

const VarRecord* ParamAt(const FuncRecord* f, uint64_t i) {
  const VarRecord* p = f->params;
  for (uint64_t k = 0; k < i && IsRecord(p); ++k) p = p->next;
  return IsRecord(p) ? p : nullptr;
}

const DllImportRecord* BlockOf(const FuncRecord* f) {
  return IsRecord(f->ownerLink) ? static_cast<const DllImportRecord*>(f->ownerLink) : nullptr;
}

bool IsConstantKind(int64_t kind) {
  return kind == OperandKind::FloatConst || kind == TypeCode::Int64 || kind == OperandKind::IntConst ||
         kind == TypeCode::String;
}

// A text argument: its value is a string value ({length, characters}),
// whose characters the C function receives.
bool IsTextArgument(const ExprOperand* arg) {
  if (arg->valueKind == TypeCode::String) return true;
  if (!IsVariableKind(arg->valueKind) || arg->IdxCnt != 0) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(arg->valueWords[0]);
  return IsRecord(v) && v->type == TypeCode::String && v->level == 0 && v->dims == 0;
}

bool IsCArray(const VarRecord* v) {
  return IsRecord(v) && v->level == 0 && v->dims > 0 && v->type != TypeCode::Variant && v->type != TypeCode::String;
}

// A C array named whole in native code (a variable without a subscript,
// or a member without one): the C function receives the array's address,
// as C passes an array, and not its first eight bytes.
bool IsWholeArrayArgument(TYantCompiler* c, const ExprOperand* arg) {
  if (!CallIsNative(c)) return false;
  if (callseq::HasMemberVar(arg)) return arg->MmbrIdxCnt == 0 && IsCArray(callseq::ArgMemberVar(arg));
  return IsVariableKind(arg->valueKind) && arg->IdxCnt == 0 &&
         IsCArray(reinterpret_cast<const VarRecord*>(arg->valueWords[0]));
}

uint64_t PassedCount(const CallState& s) { return s.argCount < kRegisterArgs ? s.argCount : kRegisterArgs; }

}  // namespace

void PushDllArguments(CallState& s) {
  TYantCompiler* c = s.c;
  const int64_t savedMode = c->CallFrameState;
  const uint64_t savedSkip = c->SkipNextIndexCheck;
  c->CallFrameState = 0;
  c->SkipNextIndexCheck = 0;
  if (!CallIsNative(c)) {
    // The block head pointed r14 at the external-call area: the caller's
    // frame, which the arguments are read from, is back in r14 from the
    // word the head pushed.
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::R14, AsmReg::Rsp, CodeTarget(c).pushBytes);
  }
  for (uint64_t i = PassedCount(s); i-- > 0;) {
    ExprOperand* arg = ArgumentAt(s.call, i);
    const VarRecord* p = ParamAt(s.callee, i);
    bool text = false;
    bool array = false;
    if (arg != nullptr) {
      text = IsTextArgument(arg);
      array = IsWholeArrayArgument(c, arg);
      PrepareOperand(c, arg, &s.len, 0, IsConstantKind(arg->valueKind) ? 2 : 0, 0);
    }
    if (p != nullptr) {
      (void)PrintfStdout("DLL arg[%d] Type=%d rType=%d\n", static_cast<int>(i), static_cast<int>(p->type),
                         static_cast<int>(p->storage));
    }
    CallRequests r(s);
    if (array) {
      r.q().Reg(OpPush, AsmReg::Rax);  // push rax (the array's address)
    } else {
      r.q().Op(OpPush, 1, AsmReg::Rax, 1, text ? 8 : 0);  // push [rax] (a text: its characters)
    }
  }
  c->CallFrameState = savedMode;
  c->SkipNextIndexCheck = savedSkip;
}

// Refusals before anything of the call is emitted: the call sequence is
// the default form's, where the executive's library loader fills the
// table.
bool DllFunctionCall(CallState& s) {
  TYantCompiler* c = s.c;
  const char* name = AtLeastPage(s.callee->name) ? s.callee->name : "?";
  char text[kReportBufferBytes];
  if (CallIsNative(c) && !CodeTarget(c).nativeLibraryLoader) {
    platform_snprintf(text, sizeof text,
                      "%s: a function of a DLL_LoadFunctions block is not callable natively (declare it extern "
                      "and link the library)",
                      name);
    c->ReportError(text);
    return false;
  }
  if (BlockOf(s.callee) == nullptr) {
    c->ReportError("internal: a DLL_LoadFunctions function without its block");
    return false;
  }
  return true;
}

namespace {

// Ends a DLL call on either target: the block head's words, the caller's
// r12 and frame register, come back off the stack.
bool PopBlockHead(CallState& s) {
  CallRequests r(s);
  r.q().Reg(OpPop, AsmReg::R12);
  r.q().Reg(OpPop, AsmReg::R14);
  if (!r.q().ok()) {
    s.c->ReportError("internal: the call of a DLL_LoadFunctions function could not be encoded");
    return false;
  }
  return true;
}

// A target whose C convention keeps the engine's registers and the stack's
// alignment (AAPCS64) writes the whole call from the pushes: nothing is
// saved around it.
bool DllCallSequenceWhole(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const DllImportRecord* block = BlockOf(f);
  bool floats[kRegisterArgs] = {};
  const uint64_t n = PassedCount(s);
  for (uint64_t i = 0; i < n; ++i) {
    const VarRecord* p = ParamAt(f, i);
    floats[i] = p != nullptr && IsFloatType(p->type);
  }
  constexpr uint64_t kDllCallRoom = 96;
  if (s.len + kDllCallRoom > kInstrBufRoom) {
    ReportInstrBufFull(c);
    return false;
  }
  (void)c->OnRuntimeRoutine("proc_func", c->CodePos + s.len, 1);
  s.len += CodeTarget(c).DllCall(c->InstrBuf + s.len, block->handleSlot, static_cast<uint64_t>(FuncDllSlot(f)),
                                 floats, n, IsFloatType(f->returnType));
  return PopBlockHead(s);
}

}  // namespace

bool DllCallSequence(CallState& s) {
  TYantCompiler* c = s.c;
  FuncRecord* f = s.callee;
  const DllImportRecord* block = BlockOf(f);
  if (s.record != nullptr) s.record->SecondSite = -1;
  const TargetOps& t = CodeTarget(c);
  if (t.DllCall != nullptr) return DllCallSequenceWhole(s);
  if (CallIsNative(c)) {
    // The table word of native code is its module's, reached RIP-relative:
    // a linked image's modules do not share one data start (and a field
    // on r15 would be taken for a module-data field and moved by the link).
    s.len += EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, s.len, block->handleSlot, nullptr);
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 0);
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::Rax, 8 * FuncDllSlot(f));
  } else {
    // The target: the block's table from its word of the static data, the
    // function's address from the table.
    CallRequests r(s);
    r.q().RegMem(OpMov, AsmReg::R15, AsmReg::R13, CallCtx::ModuleWord);
    r.q().RegMem(OpMov, AsmReg::R15, AsmReg::R15, static_cast<int64_t>(block->handleSlot));
    r.q().RegMem(OpMov, AsmReg::Rax, AsmReg::R15, 8 * FuncDllSlot(f));
  }
  (void)c->OnRuntimeRoutine("proc_func", c->CodePos + s.len, 1);
  uint64_t ints = 0;
  uint64_t floats = 0;
  for (uint64_t i = 0; i < PassedCount(s); ++i) {
    const VarRecord* p = ParamAt(f, i);
    if (p != nullptr && IsFloatType(p->type)) {
      s.len += t.LoadFloatArgFromStack(c->InstrBuf + s.len, floats++);
      CallRequests r(s);
      r.q().RegImm(OpAdd, AsmReg::Rsp, 8);
    } else {
      CallRequests r(s);
      r.q().Reg(OpPop, kIntArgRegs[ints++]);
    }
  }
  {
    // Native code has no block head that saved r14: the target waits in
    // r11, which no argument and no caller's value occupies.
    const int64_t hold = CallIsNative(c) ? AsmReg::R11 : AsmReg::R14;
    CallRequests r(s);
    r.q().RegReg(OpMov, hold, AsmReg::Rax);
    r.q().Reg(OpPush, AsmReg::R12);
    r.q().Reg(OpPush, AsmReg::R13);
    r.q().Reg(OpPush, AsmReg::R15);
    r.q().RegReg(OpMov, AsmReg::R15, AsmReg::Rsp);
    r.q().Fixed(t.AlignStack16);
    r.q().RegReg(OpMov, AsmReg::Rax, hold);
    r.q().Reg(OpCall, AsmReg::Rax);
    r.q().RegReg(OpMov, AsmReg::Rsp, AsmReg::R15);
    r.q().Reg(OpPop, AsmReg::R15);
    r.q().Reg(OpPop, AsmReg::R13);
    r.q().Reg(OpPop, AsmReg::R12);
  }
  if (IsFloatType(f->returnType)) {
    s.len += t.StoreFloatResult(c->InstrBuf + s.len);
  } else {
    CallRequests r(s);
    r.q().MemReg(OpMov, AsmReg::R13, CallCtx::Result, AsmReg::Rax);
  }
  return CallIsNative(c) || PopBlockHead(s);
}

}  // namespace zav

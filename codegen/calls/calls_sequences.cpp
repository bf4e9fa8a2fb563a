// The call sequences of registered built-ins and of library-bound
// functions in the default form, written after the arguments.
//
// A built-in is called through the executive's built-in table with the
// argument block, the argument count and the thread context, on a machine
// stack aligned to 16 bytes. A library-bound function's call is the
// executive's library-binding service: it opens the library and resolves
// the names, and the table it makes is the call's value. Both end by
// popping r12 and r14, the two words the block set-up pushed, so that a
// call leaves the machine stack as it found it. The square root of a
// frame slot pushes nothing: it reads the slot itself.
#include "codegen/calls/call_args.h"
#include "codegen/calls/binding_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/relocations.h"
#include "codegen/target.h"
#include "exec/executive/math_ids.h"

namespace zav {

using namespace callseq;

namespace {

constexpr int64_t kShadowBytes = 32;
constexpr int64_t kTableWordBytes = 8;
// Windows x64: the fifth argument's stack slot above the shadow space, in
// an area that keeps the stack's alignment.
constexpr int64_t kWinArgArea = 48;
constexpr int64_t kWinFifthArg = 32;

// The library-binding call on System V x86-64: the five arguments in rdi,
// rsi, rdx, rcx, r8.
void EmitLibraryArgsSysV(Seq& q, int64_t slot, int64_t recordOffset, uint64_t argCount) {
  q.RegMem(OpMov, Rax, R13, kCtxConstBase);
  q.RegMem(OpMov, R8, R13, kCtxModuleData);
  q.RegReg(OpMov, Rcx, Rsp);
  q.RegReg(OpMov, Rdx, Rax);
  q.RegImm(OpAdd, Rdx, slot);
  q.RegReg(OpMov, Rdi, Rax);
  q.RegImm(OpAdd, Rdi, recordOffset);
  q.RegImm(OpMov, Rsi, static_cast<int64_t>(argCount));
  q.Note("dll_func");
  q.RegMem(OpMov, Rax, R12, kEftServiceTable);
  q.Mem(OpCall, Rax, kSvcBindLibraryImports);
}

// Windows x64: rcx, rdx, r8, r9 and the fifth on the stack above the
// shadow space.
void EmitLibraryArgsWindows(Seq& q, int64_t slot, int64_t recordOffset, uint64_t argCount) {
  q.RegMem(OpMov, Rax, R13, kCtxConstBase);
  q.RegReg(OpMov, R9, Rsp);
  q.RegReg(OpMov, R8, Rax);
  q.RegImm(OpAdd, R8, slot);
  q.RegReg(OpMov, Rcx, Rax);
  q.RegImm(OpAdd, Rcx, recordOffset);
  q.RegImm(OpMov, Rdx, static_cast<int64_t>(argCount));
  q.RegMem(OpMov, R10, R13, kCtxModuleData);
  q.RegImm(OpSub, Rsp, kWinArgArea);
  q.MemReg(OpMov, Rsp, kWinFifthArg, R10);
  q.Note("dll_func");
  q.RegMem(OpMov, Rax, R12, kEftServiceTable);
  q.Mem(OpCall, Rax, kSvcBindLibraryImports);
  q.RegImm(OpAdd, Rsp, kWinArgArea);
}

// ARM64: x0 to x4, the data base in x9 while they are loaded.
void EmitLibraryArgsArm64(Seq& q, int64_t slot, int64_t recordOffset, uint64_t argCount) {
  q.RegMem(OpMov, R11, R13, kCtxConstBase);  // x9
  q.RegMem(OpMov, Rdi, R13, kCtxModuleData);      // x4: the handle record
  q.Fixed(CodeTarget(q.c()).StackTopIntoArg4);   // x3: the result slot
  q.RegReg(OpMov, Rdx, R11);                      // x2: the name list
  q.RegImm(OpAdd, Rdx, slot);
  q.RegReg(OpMov, Rax, R11);                      // x0: the library record
  q.RegImm(OpAdd, Rax, recordOffset);
  q.RegImm(OpMov, Rcx, static_cast<int64_t>(argCount));  // x1
  q.Note("dll_func");
  q.RegMem(OpMov, R11, R12, kEftServiceTable);
  q.Mem(OpCall, R11, kSvcBindLibraryImports);
}

}  // namespace

namespace {

// The root of a frame slot in place of the in-line root's set-up and the
// slot's address as its argument: on the bytes waiting in InstrBuf, or,
// where the arguments' run flushed them and nothing waits, on the code's
// last bytes, taken back (no relocation site among them, not in the
// measuring pass) and written again in InstrBuf in their new form.
bool SqrtFromFrameSlot(TYantCompiler* c, const TargetOps& t, uint64_t* pending) {
  const auto result = static_cast<int32_t>(kCtxResult);
  if (*pending != 0) {
    const uint64_t n = t.SqrtFromFrameSlot(c->InstrBuf, *pending, result);
    if (n == 0) return false;
    *pending = n;
    return true;
  }
  constexpr uint64_t kLongest = 38;  // the set-up, a lea with a 32-bit displacement and the pass
  if (c->MeasurePass == 1 || c->CodeBuf == nullptr || !InstrFits(c, kLongest)) return false;
  for (const uint64_t k : {kLongest - 3, kLongest}) {
    if (c->CodeSize < k || c->CodePos < k || NewestRelocEnd(c) > c->CodeSize - k) continue;
    std::memcpy(c->InstrBuf, c->CodeBuf + c->CodeSize - k, k);
    const uint64_t n = t.SqrtFromFrameSlot(c->InstrBuf, k, result);
    if (n == 0 || !TakeBackCode(c, k)) continue;
    *pending = n;
    return true;
  }
  return false;
}

}  // namespace

bool SqrtInLine(const TYantCompiler* compiler, const FuncRecord* callee, uint64_t argCount) {
  return !IsNativeCode(compiler) && IsRecord(callee) && callee->kind == CallKind::Builtin &&
         CalleeCallSlot(callee) == kMathSqrt && argCount == 1 && !HasRealName(callee->name) &&
         CodeTarget(compiler).SqrtFromArgArea != nullptr;
}

int64_t EmitBuiltinCall(TYantCompiler* compiler, const FuncRecord* callee, uint64_t* pending,
                        uint64_t argCount) {
  if (IsNativeCode(compiler)) {
    // A math name's built-in has no name of its own: its id names it.
    const char* name = "?";
    if (IsRecord(callee) && HasRealName(callee->name)) {
      name = callee->name;
    } else if (IsRecord(callee) && MathBuiltinName(CalleeCallSlot(callee)) != nullptr) {
      name = MathBuiltinName(CalleeCallSlot(callee));
    }
    binding::ReportNamed(compiler, kMsgBuiltinNotNative, name);
    return 0;
  }
  if (!IsRecord(callee)) {
    compiler->ReportError("internal: a built-in call without its callee record");
    return 0;
  }
  Seq q(compiler, pending);
  if (SqrtInLine(compiler, callee, argCount)) {
    const TargetOps& t = CodeTarget(compiler);
    // A slot of the frame as the argument: its root is read from the slot
    // itself, with neither the argument area nor the registers it borrows.
    if (t.SqrtFromFrameSlot != nullptr && SqrtFromFrameSlot(compiler, t, pending)) return 0;
    q.Fixed([&t](uint8_t* out) { return t.SqrtFromArgArea(out, static_cast<int32_t>(kCtxResult)); });
    q.Reg(OpPop, R12);
    q.Reg(OpPop, R14);
    return 0;
  }
  const CArgRegs a = TargetArgRegs();
  const int64_t table = CompileTarget().routineReg;
  const int64_t slotBytes = CalleeCallSlot(callee) * kTableWordBytes;
  q.RegReg(OpMov, a.a[2], R13);
  q.RegImm(OpMov, a.a[1], static_cast<int64_t>(argCount));
  q.RegReg(OpMov, a.a[0], R15);
  q.RegMem(OpMov, table, R12, kEftMathTable);
  q.Note("ext_func");
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  const TargetOps& t = CodeTarget(compiler);
  if (t.AlignedCallEnter == nullptr) {
    q.Mem(OpCall, table, slotBytes);
  } else {
    q.Fixed(t.AlignedCallEnter);
    // Windows: the callee's home area below the aligned stack, so that it
    // cannot overwrite the r14 saved just above (mov rsp, r14 drops it).
    if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
    q.Mem(OpCall, table, slotBytes);
    q.Fixed(t.AlignedCallLeave);
  }
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  q.Reg(OpPop, R12);
  q.Reg(OpPop, R14);
  return 0;
}

int64_t EmitLibraryBindingCall(TYantCompiler* compiler, const FuncRecord* callee, uint64_t* pending,
                               uint64_t argCount, uint64_t recordOffset) {
  if (IsNativeCode(compiler)) return 0;
  if (!IsRecord(callee)) {
    compiler->ReportError("internal: a library-bound call without its callee record");
    return 0;
  }
  Seq q(compiler, pending);
  const int64_t slot = CalleeCallSlot(callee);
  const auto record = static_cast<int64_t>(recordOffset);
  q.Reg(OpPush, R12);
  q.Reg(OpPush, R13);
  q.Reg(OpPush, R14);
  q.PushImm(0);  // the result slot
  if (CodeTarget(compiler).StackTopIntoArg4 != nullptr) {  // AAPCS64: the result slot's address in x3
    EmitLibraryArgsArm64(q, slot, record, argCount);
  } else if (ShadowSpace()) {
    EmitLibraryArgsWindows(q, slot, record, argCount);
  } else {
    EmitLibraryArgsSysV(q, slot, record, argCount);
  }
  q.Reg(OpPop, Rax);  // the table, or 0 when the library did not open
  q.Reg(OpPop, R14);
  q.Reg(OpPop, R13);
  q.Reg(OpPop, R12);
  // The two words of the block set-up.
  q.Reg(OpPop, R12);
  q.Reg(OpPop, R14);
  return 0;
}

}  // namespace zav

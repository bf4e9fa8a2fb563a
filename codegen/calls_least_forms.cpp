// Stand-ins for the routines of later rooms that the call binding and the
// default form's call sequences call (the native argument lowering, the
// shared call record of a function):
// the atomic built-ins' name knowledge of the call compiler, which
// answers as its owner will.
#include "codegen/call_binding.h"
#include "codegen/detail/call_args.h"
#include "codegen/classify.h"
#include "codegen/code_buffer.h"
#include "codegen/detail/calls.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/operands.h"
#include "codegen/records.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

namespace {

// The generic names of the atomic built-ins that take width forms.
constexpr const char* kAtomicGenericNames[] = {
    "__sync_fetch_and_add",     "__atomic_fetch_add",       "__sync_add_and_fetch",
    "__atomic_add_fetch",       "__sync_fetch_and_sub",     "__sync_sub_and_fetch",
    "__sync_val_compare_and_swap", "__sync_bool_compare_and_swap", "__sync_lock_test_and_set",
    "__atomic_exchange_n",      "__sync_lock_release",      "__sync_or_and_fetch",
    "__atomic_or_fetch",        "__sync_and_and_fetch",     "__atomic_and_fetch",
    "__atomic_store_n",         "__atomic_load_n",          "__atomic_compare_exchange_n",
};
constexpr uintptr_t kNameRecordFloor = 4096;

bool IsAtomicGenericName(const char* name, uint64_t length) {
  for (const char* generic : kAtomicGenericNames) {
    if (static_cast<uint64_t>(g_StrUtil.StrLen(generic)) != length) continue;
    uint64_t i = 0;
    while (i < length && name[i] == generic[i]) ++i;
    if (i == length) return true;
  }
  return false;
}


}  // namespace

// Least form: AtomicOperandWidth (the atomic built-ins of the call
// compiler); the width of a scalar type code.
int64_t AtomicOperandWidth(int64_t type) {
  switch (type) {
    case TypeCode::Byte:
    case TypeCode::Char:
      return 1;
    case TypeCode::Word:
    case TypeCode::SWord:
      return 2;
    case TypeCode::Dword:
    case TypeCode::SDword:
      return 4;
    case TypeCode::Int:
    case TypeCode::Int64:
    case TypeCode::Qword:
    case TypeCode::SQword:
    case TypeCode::Float:
      return 8;
    default:
      return 0;
  }
}

// Least form: PointeeWidthBytes (the atomic built-ins of the call
// compiler); the width of what a pointer of the level and pointee reaches.
int64_t PointeeWidthBytes(uint64_t level, int64_t pointee) {
  if (level >= 2) return 8;
  if (level != 1) return 0;
  if ((pointee >= TypeCode::Byte && pointee <= TypeCode::Qword) ||
      (pointee >= TypeCode::Char && pointee <= TypeCode::SQword)) {
    return int64_t{1} << ((pointee & 15) - 1);
  }
  if (pointee == TypeCode::Int || pointee == TypeCode::Int64) return 8;
  return 0;
}

// Least form: AtomicNameSuffixWidth (the atomic built-ins of the call
// compiler); the width digit of a generic name with "_1", "_2", "_4" or
// "_8".
int64_t AtomicNameSuffixWidth(const char* name) {
  if (reinterpret_cast<uintptr_t>(name) < kNameRecordFloor) return 0;
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(name));
  if (length < 3 || name[length - 2] != '_') return 0;
  const char digit = name[length - 1];
  if (digit != '1' && digit != '2' && digit != '4' && digit != '8') return 0;
  return IsAtomicGenericName(name, length - 2) ? digit - '0' : 0;
}

// Least form: AtomicCandidateChainHasSized (the atomic built-ins of the
// call compiler); a width form somewhere in the chain.
int64_t AtomicCandidateChainHasSized(const FuncRecord* first) {
  for (const FuncRecord* f = first; IsChainRecord(f); f = FuncNextOverload(f)) {
    if (AtomicNameSuffixWidth(f->name) != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stand-ins for the routines of later rooms that the call compiler calls
// ---------------------------------------------------------------------------

// Least form: the struct-result area of the native call lowering
// (LowerNativeCallArgs); none is reserved.
int64_t g_StructRetTemp = 0;

// Least form: PushDllArguments (the pushed arguments of a DLL_LoadFunctions
// function); pushes nothing.
void PushDllArguments(CallState&) {}

// Least form: CompileTimeBuiltin (the compile-time built-ins of native
// code); no name is one of them.
int64_t CompileTimeBuiltin(CallState&, CallRecord*) { return -1; }

// Least form: IndirectOperandCall (calls through a parenthesised operand);
// refused.
bool IndirectOperandCall(CallState& s) {
  (void)s.c->ReportError("Indirect call without a callee");
  return false;
}

// Least form: AtomicSizedNameMatches (the atomic built-ins of the call
// compiler); the generic name followed by "_" and a width digit.
bool AtomicSizedNameMatches(const char* generic, const char* candidate) {
  if (reinterpret_cast<uintptr_t>(generic) < kNameRecordFloor || AtomicNameSuffixWidth(candidate) == 0) return false;
  const auto length = static_cast<uint64_t>(g_StrUtil.StrLen(generic));
  if (static_cast<uint64_t>(g_StrUtil.StrLen(candidate)) != length + 2) return false;
  for (uint64_t i = 0; i < length; ++i) {
    if (generic[i] != candidate[i]) return false;
  }
  return true;
}

// Least form: ShouldInlineAtomic (the inline decision of the atomic
// built-ins); never inline.
bool ShouldInlineAtomic(CallState&, int64_t*, int64_t*) { return false; }

// Least form: EmitInlineAtomicX86 (the inline atomic sequences); nothing.
uint64_t EmitInlineAtomicX86(uint8_t*, int64_t, int64_t, int64_t) { return 0; }

// Least form: MachineFunctionCall (the call sequence of machine functions);
// refused.
bool MachineFunctionCall(CallState& s) {
  (void)s.c->ReportError("A call of a machine function cannot be compiled yet");
  return false;
}

// Least form: NativeMethodCall (native method calls with virtual dispatch
// and imported-class calls); refused.
bool NativeMethodCall(CallState& s) {
  (void)s.c->ReportError("A native method call through the object protocol cannot be compiled yet");
  return false;
}

// Least form: the ABI word of a machine function (the front end's foreign
// calling conventions); every function uses the engine's convention.
uint64_t FuncAbiWord(const FuncRecord*) { return 0; }

// Least form: the scoped-definition byte of a declaration (the front end);
// no declaration carries it.
int64_t FuncScopedDefinition(const FuncRecord*) { return 0; }
// Least form: LowerNativeCallArgs (the native call lowering by the
// target's C convention). A call without arguments gets only the
// register-argument area that the call compiler releases after the call
// (16 bytes); any other is refused with a message, so that no native call
// runs with its arguments missing.
int64_t LowerNativeCallArgs(TYantCompiler* compiler, FuncRecord*, ExprOperand*, uint64_t argCount,
                            uint64_t* pending) {
  if (argCount != 0) {
    (void)compiler->ReportError("internal: the arguments of a native call cannot be passed yet");
    return 0;
  }
  constexpr uint64_t kEmptyArea = 16;
  if (CallArm64Code(compiler)) {
    (void)EmitArmAdjustSp(compiler->InstrBuf, pending, kEmptyArea, 1);
    return 1;
  }
  uint8_t* out = compiler->InstrBuf + *pending;
  out[0] = 0x48;  // sub rsp, imm32
  out[1] = 0x81;
  out[2] = 0xEC;
  StoreLe32(out + 3, static_cast<uint32_t>(kEmptyArea));
  *pending += 7;
  return 1;
}

// Least form: FuncSharedCallRecord (the call-site records of the call
// compiler); no function has a record shared by all its calls, so each
// call's own record receives its patch sites.
CallRecord* callseq::FuncSharedCallRecord(const FuncRecord*) { return nullptr; }

}  // namespace zav

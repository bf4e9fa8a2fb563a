// Stand-ins for the routines of later rooms that the call binding and the
// default form's call sequences call (the native argument lowering, the
// shared call record of a function).
#include <initializer_list>

#include "codegen/calls/call_binding.h"
#include "codegen/compile_context.h"
#include "codegen/detail/call_args.h"
#include "codegen/detail/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/code_buffer.h"
#include "codegen/detail/calls.h"
#include "codegen/detail/requests.h"
#include "codegen/functions/functions.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/operands/operands.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operators/operators_float.h"
#include "codegen/records.h"
#include "codegen/target.h"
#include "codegen/expressions/unary.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

// The integer and pointer arguments that the least form of
// LowerNativeCallArgs passes.
namespace native_args {

constexpr uint64_t kRegisterArgs = 6;  // rdi, rsi, rdx, rcx, r8, r9
// The slots a callee's prologue binds (two from the seventh on are read
// from the caller's area); a call with more is refused.
constexpr uint64_t kMaxSlots = kStackParamSites;

bool IsStructValue(const VarRecord* v) {
  return X86StructParamRegs(v) != 0 || IsMemoryStructVar(v) != 0;
}

// The variable a named operand reaches without subscripts or member.
const VarRecord* PlainVariable(const ExprOperand* arg) {
  const int64_t kind = OperandKindOf(arg);
  const bool variable = kind == OperandKind::Global || kind == OperandKind::Local ||
                        kind == OperandKind::LookupLocal || kind == OperandKind::Param ||
                        kind == OperandKind::RefParam;
  if (!variable || arg->IdxCnt != 0 || (arg->MmbrVar != 0 && arg->MmbrVar != ~uint64_t{0})) return nullptr;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(arg));
  return IsRecord(v) ? v : nullptr;
}

// Kind 1 is a function that takes its parameters by value, as every
// native script function does; a function-pointer variable or a pending
// indirect target is no direct call.
bool Passable(TYantCompiler* c, const FuncRecord* callee, const ExprOperand* call, uint64_t argCount) {
  const bool directScript = callee->kind == CallKind::Script || callee->kind == CallKind::PointerCallee;
  if (!CodeTarget(c).registerArgLowering || argCount > kMaxSlots || !directScript || callee->variadicKind != 0 ||
      reinterpret_cast<uintptr_t>(callee->ownerLink) > kRecordFloor || Cx().PendingIndirectCall.Target != nullptr ||
      ReturnsStructByValue(callee) != 0) {
    return false;
  }
  for (const VarRecord* p = callee->params; IsRecord(p); p = p->next) {
    const bool word = p->level >= 1 || p->dims != 0 || IsIntegerTypeCode(p->type) == 1;
    if (!word || IsStructValue(p) || p->storage == Storage::ByRef) return false;
  }
  const ExprOperand* arg = OperandNext(call);
  for (uint64_t i = 0; i < argCount; ++i, arg = OperandNext(arg)) {
    if (binding::IsListEnd(arg)) return false;
    const int64_t kind = OperandKindOf(arg);
    if (kind == OperandKind::IntConst || kind == TypeCode::Int64) continue;
    if (kind == OperandKind::FloatConst || kind == TypeCode::String || IsFloatOperand(arg) != 0 ||
        UnsizedArrayOperandVar(arg) != nullptr) {
      return false;
    }
    if (const VarRecord* v = PlainVariable(arg); v != nullptr && v->level == 0 && v->dims == 0 &&
                                                 (IsIntegerTypeCode(v->type) == 0 || IsStructValue(v))) {
      return false;
    }
    if (kind == OperandKind::StaticTemp || kind == OperandKind::FrameTemp) {
      const auto* t = reinterpret_cast<const TempVarRecord*>(OperandValue(arg));
      if (IsRecord(t) && t->level == 0 && IsIntegerTypeCode(t->type) == 0) return false;
    }
  }
  return true;
}

// The argument's value into rax: a constant as an immediate, anything
// else through the operand loader, read through the address it leaves
// unless it left the value, and a narrow C integer widened to 64 bits.
void EvaluateIntoRax(TYantCompiler* c, ExprOperand* arg, uint64_t* pending) {
  const int64_t kind = OperandKindOf(arg);
  if (kind == OperandKind::IntConst || kind == TypeCode::Int64) {
    *pending += gen_x64::LoadResultImm64(c->InstrBuf + *pending, OperandValue(arg));
    return;
  }
  const VarRecord* plain = PlainVariable(arg);
  const bool wholeArray = plain != nullptr && plain->dims != 0;
  PrepareOperand(c, arg, pending, LoadMode::Value, 0, 0);
  const uint64_t state = Cx().OperandState.ResultState;
  const bool loaded = state == ResultReg::Value || state == ResultReg::ObjectValue;
  if (!wholeArray && !loaded) *pending += gen_x64::LoadResultWord(c->InstrBuf + *pending);
  if (const int64_t narrow = OperandNarrowIntType(c, arg); narrow != 0 && !wholeArray) {
    *pending += EmitExtendRegToInt64(c->InstrBuf + *pending, narrow, ExtendReg::Result);
  }
}

bool Lower(TYantCompiler* c, ExprOperand* call, uint64_t argCount, uint64_t* pending) {
  const uint64_t slots = argCount;
  uint64_t area = (slots * 8 + 15) & ~uint64_t{15};
  if (area < 16) area = 16;
  uint8_t* out = c->InstrBuf;
  *pending += gen_x64::ReserveArgs(out + *pending, static_cast<uint32_t>(area));
  for (uint64_t k = 0; k < slots; ++k) *pending += gen_x64::StoreArgSlot(out + *pending, 8 * k, true);
  ExprOperand* arg = OperandNext(call);
  for (uint64_t i = 0; i < argCount; ++i, arg = OperandNext(arg)) {
    // Each argument's code and its store go behind the bytes pending; a
    // call whose argument code would not fit the buffer is refused.
    if (!InstrFits(c, *pending)) return false;
    const uint8_t failedBefore = c->errorSeen;
    EvaluateIntoRax(c, arg, pending);
    if (c->errorSeen != failedBefore) return false;
    *pending += gen_x64::StoreArgSlot(c->InstrBuf + *pending, 8 * i, false);
  }
  if (!InstrFits(c, *pending)) return false;
  for (uint64_t i = 0; i < slots && i < kRegisterArgs; ++i) {
    *pending += gen_x64::LoadArgReg(c->InstrBuf + *pending, i);
  }
  return true;
}

}  // namespace native_args

// ---------------------------------------------------------------------------
// Stand-ins for the routines of later rooms that the call compiler calls
// ---------------------------------------------------------------------------

// Least form: the struct-result area of the native call lowering
// (LowerNativeCallArgs); none is reserved.

// Least form: the ABI word of a machine function (the front end's foreign
// calling conventions); every function uses the engine's convention.
uint64_t FuncAbiWord(const FuncRecord*) { return 0; }

// Least form: the scoped-definition byte of a declaration (the front end);
// no declaration carries it.
int64_t FuncScopedDefinition(const FuncRecord*) { return 0; }
// Least form: LowerNativeCallArgs (the native call lowering by the
// target's C convention). On x86-64 a direct call of a script function
// passes up to 64 integer and pointer arguments: the argument area (one
// zeroed 8-byte slot per argument, a multiple of 16 bytes and at least 16,
// which the call compiler releases after the call), each argument
// evaluated into rax and stored into its slot, then slot i loaded into the
// i-th of rdi, rsi, rdx, rcx, r8, r9 for the first six; the seventh and
// later stay in their slots, where the callee's prologue reads them. A
// call whose code would not fit the instruction buffer is refused. A call
// without arguments gets the empty area on both targets. Everything else
// is refused with a message, so that no native call runs with its
// arguments missing: more than 64 arguments, floating-point values, strings and other values that are no
// integer word, structs by value (parameters or result), by-reference
// parameters, unsized arrays, variadic and other callees, and any argument
// on ARM64. No struct-result area is reserved.
int64_t LowerNativeCallArgs(TYantCompiler* compiler, FuncRecord* callee, ExprOperand* call,
                            uint64_t argCount, uint64_t* pending) {
  constexpr uint64_t kEmptyArea = 16;
  if (argCount == 0) {
    CodeTarget(compiler).ReserveArgArea(compiler->InstrBuf, pending, kEmptyArea);
    return 1;
  }
  if (!native_args::Passable(compiler, callee, call, argCount)) {
    compiler->ReportError("internal: the arguments of a native call cannot be passed yet");
    return 0;
  }
  return native_args::Lower(compiler, call, argCount, pending) ? 1 : 0;
}

// Least form: FuncSharedCallRecord (the call-site records of the call
// compiler); no function has a record shared by all its calls, so each
// call's own record receives its patch sites.
CallRecord* callseq::FuncSharedCallRecord(const FuncRecord*) { return nullptr; }

}  // namespace zav

// The compile-time built-ins of native code: five names that, written as a
// call by name, compute their value in place with no call at all, and
// leave it in the result slot as a call does: __builtin_native_frame_size,
// __builtin_frame_address, __builtin_LINE, __builtin_FILE and
// __builtin_return_address. A name whose conditions are not met is an
// ordinary name for the lookup.
#include "codegen/operators/materialize.h"
#include "codegen/compile_context.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/image/placement.h"
#include "codegen/image/relocations.h"
#include "codegen/target.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kNotBuiltin = -1;
constexpr uint64_t kFrameSizeSites = 64;
// The most frames __builtin_return_address climbs: each one is a load of
// three bytes in the instruction buffer.
constexpr int64_t kMaxReturnLevels = 1024;

constexpr const char kFrameAddressNotConstant[] = "__builtin_frame_address: the argument must be an integer constant";
constexpr const char kFrameAddressNotZero[] = "__builtin_frame_address: natively only 0 (the current function)";
constexpr const char kReturnAddressNotConstant[] =
    "__builtin_return_address: the argument must be an integer constant";
constexpr const char kReturnAddressTooFar[] = "__builtin_return_address: the argument must be from 0 to 1024";
constexpr const char kTooManyFrameSizeUses[] =
    "__builtin_native_frame_size and __builtin_frame_address: at most 64 uses in one function";

// The declared result of __builtin_FILE: a BYTE pointer.
const FuncRecord kFileResult = [] {
  FuncRecord f{};
  f.returnType = TypeCode::Pointer;
  f.returnPointee = TypeCode::Byte;
  f.returnLevel = 1;
  return f;
}();

bool NameIs(const char* name, const char* builtin) {
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(builtin));
  if (static_cast<uint64_t>(g_StrUtil.StrLen(name)) != n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (name[i] != builtin[i]) return false;
  }
  return true;
}

bool IsListEnd(const ExprOperand* op) { return op == nullptr || op->base.kind == kArgListEnd; }

// The one argument of __builtin_frame_address and __builtin_return_address:
// an integer constant not yet evaluated, and the end of the list behind it.
const ExprOperand* SoleConstantArgument(const CallState& s) {
  const ExprOperand* arg = CallRequestArguments(s.call);
  if (IsListEnd(arg) || arg->base.kind != 0 || arg->valueKind != OperandKind::IntConst) return nullptr;
  return IsListEnd(AsOperand(arg->base.next)) ? arg : nullptr;
}

void SavePendingResult(TYantCompiler* c, bool local) {
  ExprOperand* op = TakeWaitingCallResult(c);
  if (op != nullptr) (void)MaterializeOperand(c, op, local ? 1 : 0, 0);
}

// A placeholder that takes the frame size of the function: recorded
// outside a measuring pass; false after the refusal of one too many.
bool RecordFrameSizeSite(TYantCompiler* c, uint64_t site) {
  if (c->MeasurePass != 0) return true;
  if (c->FrameSizeSiteCount >= kFrameSizeSites) {
    c->ReportError(kTooManyFrameSizeUses);
    return false;
  }
  c->FrameSizeSites[c->FrameSizeSiteCount++] = c->CodePos + site;
  return true;
}

// The assembled bytes into the module, and the call request becomes the
// value in the result slot.
int64_t Finish(CallState& s, uint64_t length, int64_t type) {
  TYantCompiler* c = s.c;
  AppendInstr(c, length);
  c->LastCallType = type;
  s.call->valueKind = kCallResultKind;
  c->CallResultOperand = s.call;
  s.call->base.kind = kEvaluatedState;
  return 1;
}

int64_t NativeFrameSize(CallState& s) {
  TYantCompiler* c = s.c;
  uint8_t probe[32];
  uint64_t site = 0;
  if (!InFunction(c) || CodeTarget(c).FrameSizeValue(probe, &site) == 0) return kNotBuiltin;
  SavePendingResult(c, true);
  const uint64_t n = CodeTarget(c).FrameSizeValue(c->InstrBuf, &site);
  if (!RecordFrameSizeSite(c, site)) return 0;
  return Finish(s, n, TypeCode::Int);
}

int64_t FrameAddress(CallState& s) {
  TYantCompiler* c = s.c;
  const ExprOperand* arg = SoleConstantArgument(s);
  if (arg == nullptr) {
    c->ReportError(kFrameAddressNotConstant);
    return 0;
  }
  SavePendingResult(c, InFunction(c));
  if (arg->valueWords[0] != 0) {
    c->ReportError(kFrameAddressNotZero);
    return 0;
  }
  uint64_t site = 0;
  const uint64_t n = CodeTarget(c).FrameAddressValue(c->InstrBuf, &site);
  if (!RecordFrameSizeSite(c, site)) return 0;
  return Finish(s, n, TypeCode::Pointer);
}

int64_t LineOrFile(CallState& s, bool file) {
  TYantCompiler* c = s.c;
  const BlockNode* node = c->CurrentNode;
  if (node == nullptr || !IsListEnd(CallRequestArguments(s.call))) return kNotBuiltin;
  SavePendingResult(c, InFunction(c));
  if (!file) return Finish(s, CodeTarget(c).LineValue(c->InstrBuf, node->line), TypeCode::Int);
  const char* name = node->sourceFile != nullptr ? node->sourceFile : "";
  const uint64_t offset = PooledDataString(c, name);
  if (offset == ~uint64_t{0}) {
    c->ReportError("Out of memory for the file name of __builtin_FILE");
    return 0;
  }
  uint64_t n = EmitArmDataRef(c, AsmReg::Rax, c->InstrBuf, 0, offset, nullptr);
  n += CodeTarget(c).ResultStore(c->InstrBuf + n);
  c->LastCallee = &kFileResult;
  c->PointeeType = kFileResult.returnPointee;
  return Finish(s, n, TypeCode::Pointer);
}

int64_t ReturnAddress(CallState& s) {
  TYantCompiler* c = s.c;
  const ExprOperand* arg = SoleConstantArgument(s);
  if (arg == nullptr) {
    c->ReportError(kReturnAddressNotConstant);
    return 0;
  }
  const auto levels = static_cast<int64_t>(arg->valueWords[0]);
  if (levels < 0 || levels > kMaxReturnLevels) {
    c->ReportError(kReturnAddressTooFar);
    return 0;
  }
  SavePendingResult(c, InFunction(c));
  const uint64_t n = CompileTarget().ReturnAddressValue(c->InstrBuf, static_cast<uint64_t>(levels));
  return Finish(s, n, TypeCode::Pointer);
}

}  // namespace

int64_t CompileTimeBuiltin(CallState& s, CallRecord* record) {
  if (!CallIsNative(s.c) || record == nullptr || !AtLeastPage(record->Name) || record->FurtherLink != nullptr) {
    return kNotBuiltin;
  }
  const char* name = record->Name;
  if (NameIs(name, "__builtin_native_frame_size")) return NativeFrameSize(s);
  if (NameIs(name, "__builtin_frame_address")) return FrameAddress(s);
  if (NameIs(name, "__builtin_LINE")) return LineOrFile(s, false);
  if (NameIs(name, "__builtin_FILE")) return LineOrFile(s, true);
  if (NameIs(name, "__builtin_return_address")) return ReturnAddress(s);
  return kNotBuiltin;
}

}  // namespace zav

// The emitters the operator groups share (the zero test, the long
// conditional jump, the widening of a narrow signed local) and the level
// stack of the conditional operator and the short-circuit operators, with
// the patch that lands their forward jumps and the builders of the
// variable operands that name their results.
//
// The target is the assembler object's (CodeTarget); the bytes and words
// are in x64/ and arm64/.
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/classes/classify.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

void ResetCondLevels(CompileContext& cx) {
  cx.Operators->CondLevels = CondLevelStack{};
  cx.Operators->CondLevels.CondJumpOpcode = LongJump::Je;
}

namespace {

constexpr uint64_t kPatchMessageBytes = 160;

// The width the zero test loads through the address: that of a 1-, 2- or
// 4-byte C scalar, else 8.
int64_t ZeroTestWidth(int64_t type) { return CRangeWidth(type); }

void ReportPatch(TYantCompiler* c, const char* what, uint64_t site) {
  char text[kPatchMessageBytes];
  platform_snprintf(text, sizeof text, "internal: the jump at code offset %llu %s",
                    static_cast<unsigned long long>(site), what);
  c->ReportError(text);
}

}  // namespace

void EmitResultZeroTest(TYantCompiler* c, uint64_t* count, int64_t type, int64_t valueHeld) {
  const bool held = valueHeld == 1 || c->Context->Operands->OperandState.ResultState == ResultReg::Value;
  const int64_t width = held ? 0 : ZeroTestWidth(type);
  uint8_t* out = c->InstrBuf + *count;
  *count += CodeTarget(c).ResultZeroTest(out, width);
}

uint64_t EmitCondJumpLong(TYantCompiler* c, uint8_t opcode, uint64_t* count) {
  *count += CodeTarget(c).CondJumpPlaceholder(c->InstrBuf + *count, opcode);  // the field is left for the patch
  return *count;
}

void EmitLoadLocalSigned(TYantCompiler* c, const ExprOperand* op) {
  if (op == nullptr) return;
  const int64_t kind = OperandKindOf(op);
  if (kind != OperandKind::Local && kind != OperandKind::LookupLocal) return;
  if (op->IdxCnt != 0 || op->MmbrIdxCnt != 0) return;
  if (op->MmbrVar != 0 && op->MmbrVar != kMemberAccessTemp) return;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
  if (!IsRecord(v) || !IsSignExtendedVar(v) || v->dims != 0) return;
  uint8_t bytes[32];
  const uint64_t n = CodeTarget(c).LoadLocalSigned(bytes, v->type, static_cast<int64_t>(v->offset));
  (void)EmitCodeHere(c, bytes, n);
  c->CodePos += n;
}

uint64_t EmitEndOfBranchJump(TYantCompiler* c) {
  uint8_t bytes[8] = {};
  const uint64_t n = CodeTarget(c).JumpPlaceholder(bytes);
  (void)EmitCodeHere(c, bytes, n);
  c->CodePos += n;
  return c->CodePos - 4;
}

int64_t PatchJumpToHere(TYantCompiler* c, uint64_t site) {
  if (c->MeasurePass == 1) return 0;
  if (c->CodeBuf == nullptr || site + 4 > c->CodeSize) {
    ReportPatch(c, "lies outside the module code", site);
    return 0;
  }
  uint8_t* at = c->CodeBuf + site;
  const int64_t distance = static_cast<int64_t>(c->CodePos - site);
  if (!CodeTarget(c).PatchJumpHere(at, distance)) ReportPatch(c, "cannot reach its target", site);
  return 0;
}

ExprOperand* NewLocalVarOperand(TYantCompiler*, VarRecord* var) {
  auto* op = static_cast<ExprOperand*>(AllocS(sizeof(ExprOperand)));
  if (op == nullptr) return nullptr;
  g_StrUtil.ZeroMem(op, sizeof(ExprOperand));
  op->base.kind = kOperandBound;
  op->base.parsedKind = kOperandBound;
  op->valueKind = OperandKind::Local;
  op->operandKind = OperandKind::Local;
  op->valueWords[0] = reinterpret_cast<uint64_t>(var);
  return op;
}

ExprOperand* NewVarOperand(TYantCompiler* c, VarRecord* var) {
  ExprOperand* op = NewLocalVarOperand(c, var);
  if (op != nullptr && var->storage != Storage::Local) {
    op->valueKind = OperandKind::Global;
    op->operandKind = OperandKind::Global;
  }
  return op;
}

}  // namespace zav

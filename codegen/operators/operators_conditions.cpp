// The emitters the operator groups share (the zero test, the long
// conditional jump, the widening of a narrow signed local) and the level
// stack of the conditional operator and the short-circuit operators, with
// the patch that lands their forward jumps and the builders of the
// variable operands that name their results.
//
// The target is the assembler object's (CodeIsArm64); the bytes and words
// are in x64/operators.cpp and arm64/operators.cpp.
#include "codegen/code_buffer.h"
#include "codegen/codegen.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/operator_groups.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

CondLevelStack g_CondLevels = {};

void ResetCondLevels() {
  g_CondLevels = CondLevelStack{};
  g_CondLevels.CondJumpOpcode = LongJump::Je;
}

namespace {

constexpr uint64_t kPatchMessageBytes = 160;
constexpr uint32_t kArmCondAlways = 0xE;            // al
constexpr int64_t kImm19Limit = int64_t{1} << 18;  // b.cond reach, in instructions
constexpr int64_t kImm26Limit = int64_t{1} << 25;  // b reach

// The width the zero test loads through the address: that of a 1-, 2- or
// 4-byte C scalar, else 8.
int64_t ZeroTestWidth(int64_t type) {
  if (type >= TypeCode::Byte && type <= 768) {
    const uint64_t s = GetTypeSize(static_cast<uint64_t>(type) - 1);
    if (s == 1 || s == 2 || s == 4) return static_cast<int64_t>(s);
  }
  return 8;
}

void ReportPatch(TYantCompiler* c, const char* what, uint64_t site) {
  char text[kPatchMessageBytes];
  platform_snprintf(text, sizeof text, "internal: the jump at code offset %llu %s",
                    static_cast<unsigned long long>(site), what);
  c->ReportError(text);
}

}  // namespace

void EmitResultZeroTest(TYantCompiler* c, uint64_t* count, int64_t type, int64_t valueHeld) {
  const bool held = valueHeld == 1 || g_OperandState.ResultState == ResultReg::Value;
  const int64_t width = held ? 0 : ZeroTestWidth(type);
  uint8_t* out = c->InstrBuf + *count;
  *count += CodeTarget(c).ResultZeroTest(out, width);
}

uint64_t EmitCondJumpLong(TYantCompiler* c, uint8_t opcode, uint64_t* count) {
  uint8_t* out = c->InstrBuf + *count;
  if (CodeIsArm64(c)) {
    uint32_t word = gen_arm64::CondBranchWord(static_cast<uint8_t>(opcode - 0x10));
    if (word == 0) word = gen_arm64::kCondBranchWord | kArmCondAlways;
    StoreLe32(out, word);
    *count += 4;
    return *count;
  }
  *count += gen_x64::JccRel32(out, opcode, 0);  // the field is left for the patch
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
  const uint64_t n = CodeIsArm64(c)
                         ? gen_arm64::LoadLocalSigned(bytes, v->type, static_cast<uint64_t>(v->offset))
                         : gen_x64::LoadLocalSigned(bytes, v->type, static_cast<int32_t>(v->offset));
  (void)EmitCodeHere(c, bytes, n);
  c->CodePos += n;
}

uint64_t EmitEndOfBranchJump(TYantCompiler* c) {
  uint8_t bytes[8] = {};
  uint64_t n = 0;
  if (CodeIsArm64(c)) {
    StoreLe32(bytes, gen_arm64::kBranchWord);  // b #0
    n = 4;
  } else {
    n = gen_x64::JmpRel32(bytes, 0);
  }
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
  if (CodeIsArm64(c)) {
    const uint32_t word = LoadLe32(at);
    const int64_t d = distance >> 2;
    const bool conditional = (word & 0xFF000010) == gen_arm64::kCondBranchWord;
    const int64_t limit = conditional ? kImm19Limit : kImm26Limit;
    if (d < -limit || d >= limit) {
      ReportPatch(c, "cannot reach its target", site);
      return 0;
    }
    StoreLe32(at, conditional
                      ? (word & 0xFF00001F) | (static_cast<uint32_t>(d) & 0x7FFFF) << 5
                      : gen_arm64::kBranchWord | (static_cast<uint32_t>(d) & 0x3FFFFFF));
    return 0;
  }
  StoreLe32(at, static_cast<uint32_t>(distance - 4));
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

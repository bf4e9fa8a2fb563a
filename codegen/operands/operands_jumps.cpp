// Short forward jumps inside one instruction sequence: the generators think
// in x86 short jumps, written with a zero displacement and pointed at their
// target once it is known, while the bytes are still in InstrBuf. On ARM64
// the jump is a b.cond (or a b) word.
//
// A jump and its target must lie within the field's reach; one that does
// not is an internal error of the generator that built the sequence, so the
// compilation fails instead of carrying a cut displacement.
#include "codegen/codegen.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kReachMessageBytes = 160;
// Reach of an x86-64 rel8, counted from the end of the two-byte jump.
constexpr int64_t kRel8Low = -128;
constexpr int64_t kRel8High = 127;
// Reach of the ARM64 fields, in instructions.
constexpr int64_t kImm19Limit = int64_t{1} << 18;
constexpr int64_t kImm26Limit = int64_t{1} << 25;

void ReportUnreachable(TYantCompiler* c, int64_t distance) {
  char text[kReachMessageBytes];
  platform_snprintf(text, sizeof text,
                    "internal: a jump inside an instruction sequence cannot reach its target "
                    "(%lld bytes)",
                    static_cast<long long>(distance));
  c->ReportError(text);
}

}  // namespace

uint64_t EmitCondJumpShort(TYantCompiler* c, uint64_t position, uint8_t opcode) {
  uint8_t* out = c->InstrBuf + position;
  if (TargetIsArm64()) {
    const uint32_t word = gen_arm64::CondBranchWord(opcode);
    StoreLe32(out, word != 0 ? word : gen_arm64::kBranchWord);
    return 4;
  }
  out[0] = opcode;  // jcc rel8 (its displacement is written by the patch)
  out[1] = 0;
  return 2;
}

void PatchJumpTarget(TYantCompiler* c, uint64_t jumpPosition, uint64_t targetPosition) {
  const int64_t distance = static_cast<int64_t>(targetPosition - jumpPosition);
  uint8_t* at = c->InstrBuf + jumpPosition;
  if (TargetIsArm64()) {
    const uint32_t word = LoadLe32(at);
    const int64_t d = distance >> 2;
    const bool plainBranch = (word & 0xFC000000) == gen_arm64::kBranchWord;
    const int64_t limit = plainBranch ? kImm26Limit : kImm19Limit;
    if ((distance & 3) != 0 || d < -limit || d >= limit) {
      ReportUnreachable(c, distance);
      return;
    }
    const uint32_t patched =
        plainBranch ? gen_arm64::kBranchWord | (static_cast<uint32_t>(d) & 0x03FFFFFF)
                    : (word & 0xFF00001F) | (static_cast<uint32_t>(d) & 0x7FFFF) << 5;
    StoreLe32(at, patched);
    return;
  }
  const int64_t rel = distance - 2;
  if (rel < kRel8Low || rel > kRel8High) {
    ReportUnreachable(c, rel);
    return;
  }
  at[1] = static_cast<uint8_t>(rel);
}

}  // namespace zav

// Short forward jumps inside one instruction sequence: the generators think
// in x86 short jumps, written with a zero displacement and pointed at their
// target once it is known, while the bytes are still in InstrBuf. On ARM64
// the jump is a b.cond (or a b) word.
//
// A jump and its target must lie within the field's reach; one that does
// not is an internal error of the generator that built the sequence, so the
// compilation fails instead of carrying a cut displacement.
#include "codegen/code_buffer/emitters.h"
#include "codegen/target.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kReachMessageBytes = 160;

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
  return CompileTarget().CondJumpShort(c->InstrBuf + position, opcode);
}

void PatchJumpTarget(TYantCompiler* c, uint64_t jumpPosition, uint64_t targetPosition) {
  const int64_t distance = static_cast<int64_t>(targetPosition - jumpPosition);
  int64_t reported = 0;
  if (!CompileTarget().PatchShortJump(c->InstrBuf + jumpPosition, distance, &reported)) {
    ReportUnreachable(c, reported);
  }
}


void PatchSequenceJump(TYantCompiler* c, uint64_t jumpPosition, uint64_t targetPosition) {
  const int64_t distance = static_cast<int64_t>(targetPosition - jumpPosition);
  int64_t reported = 0;
  if (!CompileTarget().PatchSequenceJump(c->InstrBuf + jumpPosition, distance, &reported)) {
    ReportUnreachable(c, reported);
  }
}

}  // namespace zav

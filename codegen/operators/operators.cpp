// Binary, assignment and unary operators, the conditional operator and
// short-circuit logic.
#include "codegen/codegen.h"
#include "codegen/target.h"
#include "codegen/emitters.h"

namespace zav {

// The compare of a narrow C integer in memory: only the four operand codes
// and the six narrow left types are handled here; anything else writes
// nothing and leaves the caller's general compare.
uint64_t EmitNarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                              int64_t immediate, int64_t arm64) {
  if (operand != NarrowOperand::Immediate && operand != NarrowOperand::Second &&
      operand != NarrowOperand::Base && operand != NarrowOperand::Extra) {
    return 0;
  }
  if (!IsNarrowInteger(leftType)) return 0;
  return arm64 != 0 ? gen_arm64::NarrowMemCompare(out, leftType, rightType, operand, immediate)
                    : gen_x64::NarrowMemCompare(out, leftType, rightType, operand, immediate);
}

}  // namespace zav

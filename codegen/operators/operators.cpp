// Binary, assignment and unary operators, the conditional operator and
// short-circuit logic.
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"

namespace zav {

// The compare of a narrow C integer in memory: only the four operand codes
// and the six narrow left types are handled here; anything else writes
// nothing and leaves the caller's general compare; the target's table
// writes the rest.
uint64_t EmitNarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                              int64_t immediate, const TargetOps& target) {
  if (operand != NarrowOperand::Immediate && operand != NarrowOperand::Second &&
      operand != NarrowOperand::Base && operand != NarrowOperand::Extra) {
    return 0;
  }
  if (!IsNarrowInteger(leftType)) return 0;
  return target.NarrowMemCompare(out, leftType, rightType, operand, immediate);
}

}  // namespace zav

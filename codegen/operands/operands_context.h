// The operand room's part of a compilation's context (compile_context.h):
// the operand state the loaders and the operator generators hand on, and
// the words of the operand services.
#pragma once

#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"

namespace zav {

struct OperandsContext {
  OperandProcessState OperandState{};
  OperandServiceState OperandServices{};
};

}  // namespace zav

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
  // What a return statement's value holds until its releases are emitted
  // (operands_held.cpp), and the context word its value sits in.
  ConditionHold ReturnHold{};
  int64_t ReturnHoldWord = 0;
};

}  // namespace zav

// The pointer-operation entry of the compiler: the expression evaluator
// hands it the operator items of the conditional operator and of the two
// logical operators, and it passes each to its generator.
#include "codegen/compiler/compiler.h"
#include "codegen/operators/conditional_logic.h"

namespace zav {

int64_t TYantCompiler::ShortCircuit(ExprNode* op, ExprNode* left, ExprNode* right) {
  ExprOperand* l = left != nullptr ? AsOperand(left) : nullptr;
  ExprOperand* r = right != nullptr ? AsOperand(right) : nullptr;
  switch (op->code) {
    case ExprOp::CondQuest:
    case ExprOp::CondColon:
      return CompileConditional(this, AsOperand(op), l, r);
    case ExprOp::LogOr:
    case ExprOp::LogAnd:
      return CompileLogicalAndOr(this, AsOperand(op), l, r);
    default:
      return 0;  // the evaluator hands over no other operator
  }
}

}  // namespace zav

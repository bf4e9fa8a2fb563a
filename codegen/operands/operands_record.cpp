// Operand records the code generators make and rebind themselves.
//
// The parser makes one record per element of an expression; a generator
// that needs an operand of its own (a constant, a result variable) makes a
// record outside the parser's chains and owns it. Once an operator has been
// applied, the generators rebind the record that carries the result to the
// storage that holds it, so that the next operator finds its input there.
#include "codegen/compile_context.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

ExprOperand* NewIntConstOperand(TYantCompiler*, int64_t value) {
  auto* op = static_cast<ExprOperand*>(AllocS(sizeof(ExprOperand)));
  if (op == nullptr) return nullptr;
  g_StrUtil.ZeroMem(op, sizeof(ExprOperand));
  op->valueKind = TypeCode::Int;
  op->operandKind = TypeCode::Int;
  op->valueWords[0] = static_cast<uint64_t>(value);
  return op;
}

void RebindOperand(ExprOperand* op, int64_t kind, uint64_t value, bool dropLists) {
  op->valueKind = kind;
  op->valueWords[0] = value;
  op->base.kind = kOperandBound;
  op->IdxCnt = 0;
  op->MmbrVar = 0;
  if (dropLists) ReleaseOperandSubscripts(op);
}

void FreeOperand(ExprOperand* op) {
  if (op == nullptr) return;
  ReleaseOperandSubscripts(op);
  (void)FreeS(op);  // a block of our own
}

}  // namespace zav

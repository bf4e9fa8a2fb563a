// Stand-ins for the routines of later rooms that the binary-expression
// compiler hands its operations to: the data writer of initial values and
// the declared return of the last call.
#include "codegen/expressions/binary_expr.h"
#include "codegen/calls/call_binding.h"
#include "codegen/detail/binary.h"

namespace zav {

namespace {

void PutLittle(uint8_t* at, uint64_t value, int64_t width) {
  for (int64_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Least form: WriteArrayInitializer (the data writer of initial values);
// an array of integer elements, flat, element after element from the
// list; a structure or any other element is an internal error.
int64_t WriteArrayInitializer(TYantCompiler* c, uint64_t dataOffset, VarRecord* var, int64_t,
                              BlockNode** cursor) {
  if (dataOffset >= 0x40000000) {
    c->ReportError("internal (D530): an initialised global was placed in the bss");
    return 0;
  }
  const int64_t width = TypeValueSize(var->type);
  const bool integer = IsIntegerType(var->type);
  if (!integer || var->dims <= 0 || var->dimList == nullptr) {
    c->ReportError("internal: initial values of this variable are not written yet");
    return 0;
  }
  uint64_t count = 1;
  for (int64_t i = 0; i < var->dims; ++i) count *= static_cast<uint64_t>(var->dimList[i]);
  if (dataOffset + count * static_cast<uint64_t>(width) > c->DataSize) {
    c->ReportError("internal: initial values outside the data image");
    return 0;
  }
  for (uint64_t i = 0; i < count && *cursor != nullptr; ++i, *cursor = (*cursor)->next) {
    const ExprOperand* op = (*cursor)->items;
    const int64_t kind = op == nullptr ? 0 : (op->valueKind != 0 ? op->valueKind : op->operandKind);
    if (op == nullptr || op != (*cursor)->itemsLast || kind != TypeCode::Int) {
      c->ReportError("Incorrect operand type");
      return 0;
    }
    const uint64_t value = op->valueKind != 0 ? op->valueWords[0] : op->origWords[0];
    PutLittle(c->DataBuf + dataOffset + i * static_cast<uint64_t>(width), value, width);
  }
  return 1;
}

}  // namespace zav

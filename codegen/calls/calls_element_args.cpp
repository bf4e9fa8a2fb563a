// The integer array element that a declared integer parameter of the
// default form takes by value: it is loaded by its width and extension
// instead of being copied byte for byte. The element tests it asks are
// the operand room's (operands/element_tests.h).
#include "codegen/calls/call_args.h"
#include "codegen/target.h"

namespace zav {

using namespace callseq;

namespace element_tests {

int64_t IsDirectIntElementArg(const TYantCompiler* compiler, const ExprOperand* arg,
                              const FuncRecord* callee, const VarRecord* param, int64_t byValue,
                              int64_t isVariant, int64_t isString, int64_t structParam,
                              int64_t valueSize) {
  if (byValue == 0 || isVariant != 0 || isString != 0 || structParam != 0) return 0;
  if (callee->variadicKind == 4 || param == nullptr) return 0;
  // An element of a 1- or 2-byte array is loaded at its width too: the
  // address rule would hand the callee its address as the value.
  if (valueSize != 1 && valueSize != 2 && valueSize != 4 && valueSize != 8) return 0;
  const int64_t storage = ParamStorage(callee, param);
  if (storage == BindStorage::ByValue || storage == BindStorage::ByRef ||
      storage == BindStorage::CPointer || param->level != 0) {
    return 0;
  }
  const int64_t t = param->type;
  const bool integer = t == TypeCode::Int || t == TypeCode::Int64 ||
                       (t >= TypeCode::Byte && t <= TypeCode::Pointer - 1 && t != TypeCode::CFloat &&
                        t != TypeCode::CDouble);
  if (!integer) return 0;
  return element_tests::IntElementType(compiler, arg) != 0 ? 1 : 0;
}

}  // namespace element_tests

uint64_t EmitLoadIntElement(const TYantCompiler* compiler, uint8_t* out, const ExprOperand* op) {
  const int64_t t = IntElementType(compiler, op);
  return CompileTarget().IntElementArgLoad(out, t);
}

}  // namespace zav

// Stand-ins for the operand routines that later work builds: the variable
// loader and the instruction-operand resolver. The variable loader reports
// that the operand cannot be compiled yet; the resolver loads nothing and
// leaves the operand taken as a value in the result register, which the
// statement compiler's branches need to be laid out.
#include "codegen/codegen.h"
#include "codegen/operands.h"

namespace zav {

// Least form: LoadVarOperand (variable operand loading of native code);
// emits nothing and reports the operand.
uint64_t LoadVarOperand(TYantCompiler* compiler, ExprOperand*, uint64_t*, int64_t) {
  (void)compiler->ReportError("internal: variable operands cannot be loaded yet (LoadVarOperand)");
  return ResultReg::None;
}

// Least form: GetIOpr (instruction operands of both forms, external
// variables, call results and subscripts); loads nothing, clears the
// one-shot address flag and leaves the result state a value.
void GetIOpr(TYantCompiler* compiler, ExprOperand*, uint64_t*, int64_t, int64_t) {
  compiler->LoadAddrOnce = 0;
  g_OperandState.ResultState = ResultReg::Value;
}

}  // namespace zav

// Stand-ins for the operand routines that later work builds: the variable
// loader, the instruction-operand resolver and the class layout's arena
// mask. The two loaders report that the operand cannot be compiled yet, so
// a compilation that reaches them fails instead of running code that
// leaves the result register unset.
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
// variables, call results and subscripts); emits nothing and reports the
// operand.
void GetIOpr(TYantCompiler* compiler, ExprOperand*, uint64_t*, int64_t, int64_t) {
  (void)compiler->ReportError("internal: instruction operands cannot be resolved yet (GetIOpr)");
}

// Least form: ArenaPtrLevelMask (the class layout's arena rules); every
// level of a pointer variable whose arena byte is set, without the rule of
// pointers to arena structs.
uint64_t ArenaPtrLevelMask(const VarRecord* var) {
  if (!IsRecord(var) || var->type != TypeCode::Pointer || var->level < 1) return 0;
  if (var->arenaPointer != 1 || var->level >= 64) return 0;
  return (uint64_t{1} << var->level) - 1;
}

}  // namespace zav

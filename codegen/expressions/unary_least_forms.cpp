// The routines of other rooms that the unary expression compiler calls, in
// the least form its branches need: the DLL_LoadFunctions list compiles
// nothing.
#include "codegen/codegen.h"
#include "codegen/detail/unary.h"

namespace zav {

// Least form: CompileDllFunctionList (the DLL_LoadFunctions list);
// compiles nothing.
int64_t CompileDllFunctionList(TYantCompiler*, ExprOperand*) { return 0; }

}  // namespace zav

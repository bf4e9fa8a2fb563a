// Stand-ins for the routines of later work that the binary operators call.
#include "codegen/operators_binary.h"

namespace zav {

// Least form: StoreHighResult (the default form's write-back of an external
// destination through "SetExtVar"); writes nothing back, as for every
// destination that is no external variable.
int64_t StoreHighResult(TYantCompiler*, ExprOperand*, ExprOperand*) { return 0; }

}  // namespace zav

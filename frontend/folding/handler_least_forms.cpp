// The routines of later families that the front end calls, in their least
// form.
#include "frontend/detail/decl_internal.h"
#include "frontend/folding/fold_operators.h"

namespace zav {

// Least form: the folding routines of the math built-ins (math, vector and
// random-number built-ins); no built-in has one, so no call is folded.
FoldHandler BuiltinFoldRoutine(const void*) { return nullptr; }

}  // namespace zav

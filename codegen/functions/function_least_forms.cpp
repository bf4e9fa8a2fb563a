// The routines of later rooms that the function compiler calls, in the
// least form its steps need: return is never barred.
#include "codegen/classes/classify.h"
#include "codegen/compile_context.h"
#include "codegen/detail/frames.h"
#include "codegen/detail/statements.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/functions/functions.h"

namespace zav {

// Least form: ReturnBarred (the parser's word that its brace handlers set);
// return is never barred.
int64_t ReturnBarred(const TYantCompiler*) { return 0; }

}  // namespace zav

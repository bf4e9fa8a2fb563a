// The routines of later rooms that the statement compiler calls, in the
// least form its branches need.
#include "codegen/statements/walk.h"
#include "codegen/statements/labels.h"
#include "codegen/statements/statements.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// Least form: the binding mode that the front end copies into a function
// from its parsing state. No part of the front end gives that state an
// input (GLOBAL is a declaration modifier there and sets no mode), so
// every function binds its shared globals once per module.
uint64_t FuncGlobalBindMode(const FuncRecord*) { return 0; }

// Least form: ReturnBarred (the parser's word that its brace handlers set);
// return is never barred.
int64_t ReturnBarred(const TYantCompiler*) { return 0; }

}  // namespace zav

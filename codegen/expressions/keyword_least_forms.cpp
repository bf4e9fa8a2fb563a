// The routine of later work that the keyword operators call, in its least
// form: the code generator's own branch of corvaneg{} blocks, without which
// they are refused.
#include "codegen/expressions/keyword_operators.h"

namespace zav {

// Least form: StoreQueriesAvailable for corvaneg{} blocks (the code
// generator's branch of the global query block, which has none of its own
// yet); refused, so that such a block never compiles to code that lets the
// script run on as if its statements had been done.
bool StoreQueriesAvailable(TYantCompiler* c) {
  c->ReportError("The store's global query blocks (corvaneg { }) are not available yet");
  return false;
}

}  // namespace zav

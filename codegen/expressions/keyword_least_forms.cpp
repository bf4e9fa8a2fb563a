// The routine of later work that the keyword operators call, in its least
// form: the store's query language, without which the query blocks are
// refused.
#include "codegen/expressions/keyword_operators.h"

namespace zav {

// Least form: StoreQueriesAvailable (the store's query language behind the
// query entry, service 128); refused, so that a query block never compiles
// to a call that answers nothing and lets the script run on as if it had
// been done.
bool StoreQueriesAvailable(TYantCompiler* c) {
  c->ReportError("The store's query blocks (corvane { }, corvaneg { }) are not available yet");
  return false;
}

}  // namespace zav

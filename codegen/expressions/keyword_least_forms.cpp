// The routines of later work that the keyword operators call, in the least
// form object creation needs: no class has a method table in the module's
// data yet; and the store's query language, without which the query blocks
// are refused.
#include "codegen/expressions/keyword_operators.h"

namespace zav {

// Least form: PlaceDataConstant (the method tables of the class image in the
// module's data); no table is placed, so no method-table word is written.
uint64_t PlaceDataConstant(TYantCompiler*, ClassRecord*) { return 0; }

// Least form: StoreQueriesAvailable (the store's query language behind the
// query entry, service 128); refused, so that a query block never compiles
// to a call that answers nothing and lets the script run on as if it had
// been done.
bool StoreQueriesAvailable(TYantCompiler* c) {
  c->ReportError("The store's query blocks (corvane { }, corvaneg { }) are not available yet");
  return false;
}

}  // namespace zav

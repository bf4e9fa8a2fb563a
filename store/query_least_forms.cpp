// Stand-ins for the statement layer below the query language: the
// execution of the statement objects that the end handlers build and
// their access check.
#include "exec/executive.h"
#include "store/query_parser.h"
#include "store/query_sources.h"

namespace zav {

// Least form: the Execute of the statement classes not built yet
// (TSelectStatement and its descents);
// nothing is executed: the statement is reported through the parser's
// error reporter and counted as an error of the run, so that a parsed
// statement never passes for a done one. 0.
int64_t ExecuteQueryStatement(TQueryStatement* statement) {
  (void)statement->parser->Fail("The store's query statements are not executed yet");
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  return 0;
}

// Least form: the collection source of an access entry (the connection's
// own TCollection for the first entry and inside an explicit transaction,
// else a collection of the entry's own, bound to the access string); no
// collection is a row source yet: null, and the access check fails.
TQuerySource* BindCollectionSource(TQueryStatement*, AccessEntry*, QueryNode*, uint64_t) { return nullptr; }

// Least form: the test for the connection's own TCollection, which the
// statements share and never release; no collection is a source yet.
bool IsConnectionCollection(const TQuerySource*) { return false; }

// Least form: the binding of a condition's field operand to the member of
// the current row's object (the select core's rows); there is no row, so
// nothing is bound: 0, with no report of its own.
int64_t BindFieldOperand(TQueryStatement*, QueryNode*, uint64_t*, uint64_t*) { return 0; }

// Least form: the CID_OUT output into a caller's array (the ids put in
// front of it by array_unshift); nothing is written.
void UnshiftCollectionIds(TQueryStatement*, QueryNode*, ClauseRecord*, int64_t) {}

}  // namespace zav

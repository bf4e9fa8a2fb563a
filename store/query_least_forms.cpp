// Stand-ins for the statement layer below the query language: the
// execution of the statement objects that the end handlers build and
// their access check.
#include "exec/executive.h"
#include "store/query_parser.h"
#include "store/query_sources.h"

namespace zav {

// Least form: the Execute of the statement classes (TInsertStatement, TUpdateStatement, TDeleteStatement, the transaction,
// definition, listing and binary-object statements);
// nothing is executed: the statement is reported through the parser's
// error reporter and counted as an error of the run, so that a parsed
// statement never passes for a done one. 0.
int64_t ExecuteQueryStatement(TQueryStatement* statement) {
  (void)statement->parser->Fail("The store's query statements are not executed yet");
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  return 0;
}

// Least form: the last object id of a collection source (the collection
// layer's answer for LAST_ID); the collection layer keeps none yet: 0.
uint64_t LastObjectId(TQuerySource*) { return 0; }

}  // namespace zav

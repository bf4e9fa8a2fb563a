// Stand-ins for the statement layer below the query language: the
// execution of the statement objects that the end handlers build, their
// access check, and the class loader behind LOAD.
#include "exec/executive.h"
#include "store/query_parser.h"

namespace zav {

// Least form: the Execute of the statement classes (TSelectStatement,
// TInsertStatement, TUpdateStatement, TDeleteStatement, the transaction,
// definition, listing and binary-object statements);
// nothing is executed: the statement is reported through the parser's
// error reporter and counted as an error of the run, so that a parsed
// statement never passes for a done one. 0.
int64_t ExecuteQueryStatement(TQueryStatement* statement) {
  (void)statement->parser->Fail("The store's query statements are not executed yet");
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  return 0;
}

// Least form: TQueryStatement::CheckAccess (the collection objects of the
// statement's access strings); no access string is resolved: 0.
int64_t TQueryStatement::CheckAccess(QueryNode*) { return 0; }

// Least form: LoadQueryClass, the class loader that ends a LOAD statement;
// nothing is loaded: reported and counted as the statements are. 0.
int64_t LoadQueryClass(TQueryParser* p) {
  (void)p->Fail("The store's query statements are not executed yet");
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);
  return 0;
}

}  // namespace zav

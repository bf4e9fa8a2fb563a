// Stand-ins for the routines of the neighbouring statement layers that the
// writing statements call: the collection under a source, the select core
// and its result rows, the statement transaction's commit, the read-only
// refusal.
#include "exec/values.h"
#include "store/collection.h"
#include "store/connections.h"
#include "store/query_sources.h"
#include "store/query_write.h"

namespace zav {

// Least form: SourceCollection (the collection of a collection source);
// no collection is a row source yet: null.
TCollection* SourceCollection(TQuerySource*) { return nullptr; }

// Least form: Select (the select core over the access list and the
// conditions); no rows are read yet: the result list stays empty, 1.
int64_t Select(TQueryStatement*) { return 1; }

// Least form: the release of the select's result rows with their value
// cells; the stand-in select leaves none.
void FreeSelectedRows(TQueryStatement*) {}

// Least form: the readers of a result row (next row, handle word of a
// source, first source's object id, value cell); the stand-in select
// makes no row.
ResultRow* NextResultRow(ResultRow*) { return nullptr; }
uint64_t ResultRowHandle(ResultRow*, uint64_t) { return 0; }
uint64_t ResultRowObjectId(ResultRow*) { return 0; }
Variant* ResultRowValue(ResultRow*, uint64_t) { return nullptr; }

// Least form: TQueryStatement::CommitTransaction (the statement
// transaction committed through the first source, or the explicit one
// through the connection's collection); marks the statement and commits
// through the first source.
int64_t CommitStatementTransaction(TQueryStatement* statement) {
  statement->txnFinished = 1;
  if (statement->sourceCount == 0 || statement->accessTable[0].source == nullptr) return 0;
  return statement->accessTable[0].source->Commit();
}

// Least form: TQueryStatement::RefusedReadOnly (the refusal of a write
// statement on a store opened read-only).
bool RefuseReadOnlyWrite(TQueryStatement* statement) {
  if (curConnection == nullptr || curConnection->store == nullptr || curConnection->store->ReadOnly == 0) return false;
  (void)statement->parser->Fail(kReadOnlyRefusal);
  return true;
}

}  // namespace zav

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

}  // namespace zav

// Stand-ins for the routines of the neighbouring statement layers that the
// writing statements call: the collection under a source, the select core
// and its result rows, the statement transaction's commit, the read-only
// refusal, the record-class checks and the position of a binary handle.
#include <cstring>

#include "exec/values.h"
#include "store/collection.h"
#include "store/connections.h"
#include "store/query_sources.h"
#include "store/query_write.h"
#include "text/printf.h"

namespace zav {

// Least form: SourceCollection (the collection of a collection source);
// no collection is a row source yet: null.
TCollection* SourceCollection(TQuerySource*) { return nullptr; }

// Least form: Select (the select core over the access list and the
// conditions); no rows are read yet: the result list stays empty, 1.
int64_t Select(TQueryStatement*) { return 1; }

// Least form: FreeQueryValueTree (the result rows with their value
// cells); the stand-in select leaves none.
void FreeQueryValueTree(void*, uint64_t) {}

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

// Least form: CheckDatabaseClass (the report of a record class without
// database members).
void CheckDatabaseClass(TQueryParser* parser, const char* word, const char* className) {
  char message[1024];
  // The block has room for a class name of a few hundred bytes.
  if (className == nullptr || std::strlen(className) > 256) className = "?";
  (void)PrintfToString(message,
                       "%s: the record class %s is not a database class (no member has a db attribute): declare it "
                       "in the attrib form, e.g. shared class attrib(db_col, <collection>) %s { variant attrib(db, "
                       "d_string) Name; }",
                       word, className, className);
  (void)parser->Fail(message);
}

// Least form: MapRecordClassMembers (the database members of a record
// class mapped); every object passes, anything else is refused.
int64_t MapRecordClassMembers(Variant* object, const char** className) {
  if (VariantTypeCode(object) == kTypeObject && object->value != 0) return 1;
  *className = "?";
  return 0;
}

// Least form: the position word of a binary handle; the handles keep
// none yet: null.
uint64_t* BinHandlePositionWord(ListHandle*) { return nullptr; }

}  // namespace zav

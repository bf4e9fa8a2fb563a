// The statements that write the store: INSERT (and UPSERT) of one object
// into every collection of the access list, UPDATE and DELETE of the rows
// a select finds, and the opening and closing of binary-data handles.
#pragma once

#include <cstdint>

#include "store/collections/connection_settings.h"
#include "store/collections/record_classes.h"
#include "store/query/query_parser.h"

namespace zav {

class TCollection;
class TQuerySource;
struct ListHandle;
struct ResultRow;
struct Variant;
class TUlmarHL;

// The refusal of a write statement on a read-only store.
inline constexpr const char* kReadOnlyRefusal = "Read-only store (corvane_file_ro): write statement refused";

// INSERT target INTO collections, in the VALUES form (member names after
// OBJECT, then VALUES) or the OBJECT form (an "&" argument holding the
// object): 0 refused before any insert, 1 reached its end (failed inserts
// are reported).
class TInsertStatement : public TQueryStatement {
 public:
  TInsertStatement() : TQueryStatement(ClsInsert) {}
  int64_t Execute() override;
  // The temporary object of the VALUES form made and filled: 1, 0 refused
  // (reported; nothing is left to release).
  int64_t BuildValuesObject(StatementRecord* r, Variant* object);
  // The object id of OID_IN (0: a new id).
  uint64_t InputObjectId(StatementRecord* r);
  // The object stored into every access entry; after all stored, CID_OUT,
  // SET_SD, OID_OUT and the commit of the statement's own transaction.
  // 1 when every entry took it.
  int64_t StoreIntoSources(StatementRecord* r, Variant* object, uint64_t id);
};

// UPDATE and UPDATE_AS: the rows a select finds changed by the SET list
// (or replaced by the object of the OBJECT form) and saved back into every
// access entry. 1 processed (also with no row), 0 stopped on an error.
class TUpdateStatement : public TQueryStatement {
 public:
  TUpdateStatement() : TQueryStatement(ClsUpdate) {}
  int64_t Execute() override;
  // The selected rows saved: 1, 0 stopped (reported).
  int64_t SaveRows(StatementRecord* r, Variant* object);
};

// DELETE: the object id each selected row has in the first entry deleted
// from every entry. 1 all deleted (also with no row), 0 otherwise.
class TDeleteStatement : public TQueryStatement {
 public:
  TDeleteStatement() : TQueryStatement(ClsDelete) {}
  int64_t Execute() override;
  int64_t DeleteRows();
};

// OPEN_SIMPLE_BIN and OPEN_BIN: a binary handle of the store for the
// target, given to the TO argument as an integer that stands for a handle
// record. 2 without a connection with a store, else the preparation's
// answer (1 opened).
class TOpenSimpleBinStatement : public TQueryStatement {
 public:
  TOpenSimpleBinStatement() : TQueryStatement(ClsOpenSimpleBin) {}
  int64_t Execute() override;
};

class TOpenBinStatement : public TQueryStatement {
 public:
  TOpenBinStatement() : TQueryStatement(ClsOpenBin) {}
  int64_t Execute() override;
};

// CLOSE_BIN n: the handle record n stands for closed once. 2 without a
// connection with a store, 3 without a handle, 5 otherwise.
class TCloseBinStatement : public TQueryStatement {
 public:
  TCloseBinStatement() : TQueryStatement(ClsCloseBin) {}
  int64_t Execute() override;
};

// What an open statement gives the script is the address of a
// BinaryHandle (NewBinHandleRecord, connection_settings.h).
// The 64-bit position a binary handle's position word points to; false
// when the word is -1 (or the handle has none).
bool BinHandlePosition(const ListHandle* handle, uint64_t* position);

// Whether the statement's first source started the statement transaction
// itself (no explicit transaction was open): then the statement commits.
bool OwnsStatementTransaction(const TQueryStatement* statement);
// UPDATE's commit after its rows: with at least one row saved, in the
// statement's own transaction, and never under NO_TRANS.
bool UpdateCommits(bool rowsSaved, bool ownTransaction, uint64_t txnMode);

// ---- The collection operations behind a collection source's write slots -------

enum CollectionStoreOp { StoreNewId, StoreUnderId, StoreUpsert, StoreSaveList };
enum CollectionSaveOp { SaveInPlace, SaveAsIs, SaveNoTrans };
// The object stored into the collection's list: under a new id (the
// writing template), under the given id (refused when the id is there),
// replacing the row of the id in place (refused, status 21, for a row of
// another template or revision), or under a new id with the LIST and
// BINARY fields (the save list). The id is written back; 1, else 0 with
// the store status in the thread's last collection status.
int64_t CollectionStore(TCollection* collection, CollectionStoreOp op, const char* className, Variant* object,
                        uint64_t* id);
// The object of result entry handle saved back: updated in place where the
// row's template allows (so the LIST and BINARY fields the writing
// template leaves out stay), or rewritten with the newest revision (as
// it is). 1, else 0.
int64_t CollectionSave(TCollection* collection, CollectionSaveOp op, uint64_t handle, Variant* object);

// ---- Routines of the neighbouring statement layers ------------------------------

// The collection a collection source works on; null for other sources.
TCollection* SourceCollection(TQuerySource* source);

// Commits the collection's statement transaction. A commit the store
// refuses (nothing of the transaction stays) is the statement's error as
// well as the collection's printed line, so that the script's ERR_OUT or
// error handler hears of it; a collection that holds no transaction has
// nothing to commit and nothing to report. The collection's Commit result.
int64_t CommitReported(TQueryStatement* s, TCollection* c);
// The select over the statement's access list and conditions: 1 with the
// result list in the statement (possibly empty), 0 failed.
int64_t Select(TQueryStatement* statement);
// The statement's result rows freed with their value cells.
void FreeSelectedRows(TQueryStatement* statement);
// What the writing statements read of a result row: the next row, the
// handle source i read it through, the object id the first source gave,
// and the value cell of source i.
ResultRow* NextResultRow(ResultRow* row);
uint64_t ResultRowHandle(ResultRow* row, uint64_t i);
uint64_t ResultRowObjectId(ResultRow* row);
Variant* ResultRowValue(ResultRow* row, uint64_t i);
// The caller's argument an "&n" reference names (an argument node, or the
// number the object clauses take), null when the run passed none.
Variant* ArgumentOfNode(TQueryParser* parser, const QueryNode* node);

}  // namespace zav

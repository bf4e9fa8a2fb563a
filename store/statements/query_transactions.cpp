// The explicit transaction of the query language: START TRANSACTION opens
// it on a new collection object of the connection, whose statement
// transaction every later statement of the thread shares until COMMIT or
// ROLLBACK ends it; and the ending of a statement's own transaction.
#include <cstdio>

#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {

enum class Ending { Commit, Rollback };

int64_t EndTransaction(TQueryStatement* s, Ending how) {
  s->txnFinished = 1;
  if (inScriptTxn == 0 && s->accessTable != nullptr) {
    TQuerySource* first = s->accessTable[0].source;
    if (first == nullptr) return 0;
    if (how == Ending::Rollback) return first->Rollback();
    TCollection* held = SourceCollection(first);
    return held != nullptr ? CommitReported(s, held) : first->Commit();
  }
  inScriptTxn = 0;
  TCollection* c = CurrentCollection(0);
  if (c == nullptr) return 0;
  return how == Ending::Commit ? CommitReported(s, c) : c->Rollback();
}

// The collection a START TRANSACTION replaces: a statement transaction it
// still holds is never reached again, so it is rolled back, and the object
// goes with its root handle.
void DropReplacedCollection(TCollection* old) {
  if (old == nullptr) return;
  TUlmarHL* store = curConnection->store;
  if (old->trans != nullptr) (void)old->Rollback();
  DeleteCollection(old, store);
}

}  // namespace

int64_t CommitReported(TQueryStatement* s, TCollection* c) {
  const bool held = c->trans != nullptr;
  const int64_t ended = c->Commit();
  if (ended == 0 && held && s->parser != nullptr) {
    char text[64];
    (void)std::snprintf(text, sizeof text, "Couldn't commit transaction: %d", static_cast<int>(LastStoreError));
    (void)s->parser->Fail(text);
  }
  return ended;
}

int64_t TQueryStatement::CommitTransaction() { return EndTransaction(this, Ending::Commit); }
int64_t TQueryStatement::RollbackTransaction() { return EndTransaction(this, Ending::Rollback); }

int64_t TQueryStatement::StartTransaction() {
  int64_t opened = 0;
  if (inScriptTxn != 0) {
    // The open transaction stays as it is, on the collection that holds it,
    // until its own COMMIT or ROLLBACK.
    (void)parser->Fail("START TRANSACTION refused: a transaction is already open (end it with COMMIT or ROLLBACK)");
  } else if (curConnection != nullptr) {
    TCollection* fresh = NewCollection();
    if (fresh != nullptr) {
      DropReplacedCollection(curConnection->collection);
      curConnection->collection = fresh;
      inScriptTxn = 1;
      fresh->statement = this;
      opened = fresh->Access(nullptr) == 1 ? 1 : 0;
      // A transaction that did not start is not open: the statements after
      // it commit their own, as outside one.
      if (opened == 0) inScriptTxn = 0;
      fresh->statement = nullptr;
    }
  }
  (void)Release();
  return opened;
}

int64_t TStartTransactionStatement::Execute() {
  (void)StartTransaction();
  return 0;
}

int64_t TCommitStatement::Execute() {
  (void)CommitTransaction();
  return 0;
}

int64_t TRollbackStatement::Execute() {
  (void)RollbackTransaction();
  return 0;
}

bool TQueryStatement::RefusedReadOnly() {
  if (curConnection == nullptr || curConnection->store == nullptr || curConnection->store->ReadOnly == 0) {
    return false;
  }
  (void)parser->Fail(kReadOnlyRefusal);
  return true;
}

}  // namespace zav

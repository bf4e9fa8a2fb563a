// OPEN_SIMPLE_BIN, OPEN_BIN and CLOSE_BIN: a binary handle of the store
// prepared by the connection's collection, handed to the script as an
// integer that stands for a handle record, and closed through it once.
// The records of the process are kept in the connections' table, so that
// CLOSE_BIN accepts only integers an open statement gave.
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {

bool HasStore() { return curConnection != nullptr && curConnection->store != nullptr; }

// Steps shared by the two open statements: the handle opened in the
// mode, its record's number in the TO argument. The preparation's answer.
int64_t OpenBin(TQueryStatement* statement, int64_t mode, ListHandle** handle) {
  TQueryParser* p = statement->parser;
  StatementRecord* r = p->current;
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 2;
  c->statement = statement;
  TUlmarHL* store = curConnection->store;
  const int64_t prepared = c->PrepareBinTransaction(r->mainList.first, store, handle, mode);
  if (prepared != 1) {
    // A failed open gives back the statement transaction it started: no
    // handle will ever end it.
    if (c->trans != nullptr && c->autoCommit == 1) (void)c->Rollback();
    return prepared;
  }
  if (*handle == nullptr) {
    // No handle (a target with no binary data of its own): no CLOSE_BIN
    // will come to end the statement transaction, so it ends here.
    if (c->trans != nullptr && c->autoCommit == 1) (void)c->Rollback();
    return prepared;
  }
  BinaryHandle* record = NewBinHandleRecord(store, reinterpret_cast<StoreHandle*>(*handle));
  const QueryNode* to = r->toList()->first;
  auto* out = to != nullptr && to->kind == QnVariable ? static_cast<Variant*>(p->VariableCell(to->value)) : nullptr;
  if (record != nullptr && out != nullptr) {
    out->type = kTypeInt;
    out->value = reinterpret_cast<uint64_t>(record);
  }
  return prepared;
}

}  // namespace

bool BinHandlePosition(const ListHandle* handle, uint64_t* position) {
  if (handle == nullptr || handle->Access == nullptr) return false;
  const uint64_t word = reinterpret_cast<uint64_t>(handle->Access->Page);
  if (word == ~uint64_t{0} || word == 0) return false;
  *position = *reinterpret_cast<const uint64_t*>(word);
  return true;
}

int64_t TOpenSimpleBinStatement::Execute() {
  if (!HasStore()) return 2;
  ListHandle* handle = nullptr;
  return OpenBin(this, 0, &handle);
}

int64_t TOpenBinStatement::Execute() {
  if (!HasStore()) return 2;
  ListHandle* handle = nullptr;
  const int64_t prepared = OpenBin(this, 1, &handle);
  if (prepared != 1 || handle == nullptr) return prepared;
  const QueryNode* cid = parser->current->cidOut.first;
  if (cid == nullptr) return prepared;
  // One space byte through the new handle, then its position.
  TUlmarHL* store = curConnection->store;
  const uint64_t at = 0;
  (void)store->WriteBinary(handle, " ", &at, 1);
  auto* out = cid->kind == QnVariable ? static_cast<Variant*>(parser->VariableCell(cid->value)) : nullptr;
  if (out == nullptr) return prepared;
  out->type = kTypeInt;
  // Without a position the value word stays as it was.
  uint64_t position = 0;
  if (BinHandlePosition(handle, &position)) out->value = position;
  return prepared;
}

int64_t TCloseBinStatement::Execute() {
  if (!HasStore()) return 2;
  const QueryNode* n = parser->current->mainList.first;
  if (n == nullptr) return 3;
  BinaryHandle* record = FindBinHandleRecord(n->value);
  if (record == nullptr) return 5;
  // A handle of a store this connection no longer has went with it.
  if (record->handle != nullptr && record->store != nullptr && record->store == curConnection->store) {
    CloseList(record->store, reinterpret_cast<ListHandle*>(record->handle));
  }
  record->handle = nullptr;
  record->store = nullptr;
  return 5;
}

}  // namespace zav

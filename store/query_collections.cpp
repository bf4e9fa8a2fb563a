// The statements that make or pick the structure of a store through the
// connection's collection object: CREATE DATABASE, CREATE COLLECTION,
// CREATE TEMPLATE and REVISION, GET SUBCOLLECTION and CLEAR COLLECTION.
#include <cstdio>

#include "store/collection.h"
#include "store/connections.h"
#include "store/query_parser.h"

namespace zav {

int64_t TCreateDatabaseStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  return c->CreateDatabase(0);
}

int64_t TCreateCollectionStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  const int64_t r = c->CreateCollection(parser->current->mainList.first);
  if (c->autoCommit == 1) (void)CommitTransaction();
  return r;
}

int64_t TCreateTemplateStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  const int64_t revision = parser->current->kind == StmtCreateTemplate ? 0 : 1;
  return c->CreateTemplate(parser->current->mainList.first, revision);
}

int64_t TSubcollectionStatement::Execute() {
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  c->statement = this;
  const int64_t r = c->Prepare();
  if (r == 1) {
    TUlmarHL* store = curConnection->store;
    ListHandle* list = nullptr;
    if (c->ResolveAccessString(parser->current->mainList.first, store, 2, &list) == 1 && list != nullptr &&
        list != c->listHandle) {
      // A sub-list of a row comes back as a handle of its own: its number
      // is that of its first page (-1 while it has none).
      const uint64_t page = store->ListPageAddress(list);
      c->listId = page != 0 ? static_cast<int64_t>(page) : -1;
      CloseList(store, list);
    }
    // The statement keeps the number, not the lists: handles left open on
    // a list would stand in the way of its clearing.
    c->CloseHandles();
    cidOutClause = &parser->current->cidOut;
    StoreCollectionIds(cidOutClause, -1);
  }
  c->statement = nullptr;
  return r;
}

const char* ClearCollectionErrorText(int32_t status, char* buffer, uint64_t capacity) {
  if (status == 26) return "Clear collection error: object handles are open on the list";
  if (status == 33) return "Clear collection error: another handle holds the list";
  (void)std::snprintf(buffer, capacity, "Clear collection error: %d", static_cast<int>(status));
  return buffer;
}

int64_t TClearCollectionStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  // Its access check writes no collection ids: the clause it names for
  // them is the key clause, which CLEAR has none of.
  cidOutClause = &parser->current->key;
  oidOutClause = &parser->current->key;
  if (CheckAccess(&parser->current->mainList, 0) == 0) return 0;
  // The first source is always the connection's own collection.
  TCollection* c = CurrentCollection(0);
  if (c == nullptr || accessTable == nullptr || accessTable[0].source == nullptr) return 0;
  const int64_t r = c->ClearList();
  c->CloseHandles();
  if (r != 1) {
    char buffer[64];
    (void)parser->Fail(ClearCollectionErrorText(static_cast<int32_t>(LastStoreError), buffer, sizeof buffer));
  }
  if (c->autoCommit == 1) (void)CommitTransaction();
  return r;
}

}  // namespace zav

// The statements that make or pick the structure of a store through the
// connection's collection object: CREATE DATABASE, CREATE COLLECTION,
// CREATE TEMPLATE and REVISION, GET SUBCOLLECTION and CLEAR COLLECTION.
#include <cstdio>

#include "exec/values.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"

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

namespace {

// The key context of a KEY clause: null without one; false when the
// clause names no script variable that holds a text.
bool KeyOf(TQueryParser* p, TUlmarHL* store, KeyDigest** key) {
  *key = nullptr;
  const ClauseRecord& clause = p->current->key;
  if (clause.active == 0) return true;
  const QueryNode* node = clause.first;
  if (node == nullptr || node->kind != QnVariable) return false;
  Variant text{};
  if (!p->ReadVariable(node->value, &text) || VariantTypeCode(&text) != kTypeString) return false;
  *key = store->AcquireKeyDigest(reinterpret_cast<const void*>(text.value2), text.value);
  return true;
}

// A statement transaction of the statement's own is committed at its
// end (what it made is kept; a later statement would otherwise go on in
// it and read as of its start); inside an explicit or script transaction
// it is left to the transaction's end.
// Then the statement keeps the list number, not the lists: handles left
// open on a list would stand in the way of its clearing.
void FinishOnList(TCollection* c) {
  if (inScriptTxn == 0 && c->autoCommit == 1 && c->trans != nullptr) (void)c->Commit();
  c->CloseHandles();
  c->statement = nullptr;
}

// The current list number of the connection's collection into CID_OUT.
void StoreCurrentListId(TQueryStatement* s) {
  s->cidOutClause = &s->parser->current->cidOut;
  s->StoreCollectionIds(s->cidOutClause, -1);
}

}  // namespace

int64_t TCreateSubcollectionStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  c->statement = this;
  int64_t r = c->Prepare() == 1 ? 1 : 0;
  if (r == 1) r = c->ResolveAccessString(parser->current->mainList.first, curConnection->store, 1, nullptr);
  if (r == 1) {
    r = 0;
    TUlmarHL* store = curConnection->store;
    KeyDigest* key = nullptr;
    if (KeyOf(parser, store, &key)) {
      uint64_t gate = 0;
      if (store->CreateSubListPage(c->listHandle, key, &gate) == 5) c->listId = static_cast<int64_t>(gate);
      StoreCurrentListId(this);
    }
  }
  FinishOnList(c);
  return r;
}

int64_t TSubcollectionStatement::Execute() {
  TCollection* c = CurrentCollection(1);
  if (c == nullptr) return 0;
  c->statement = this;
  const int64_t r = c->Prepare();
  if (r == 1) {
    // The resolution into the current list leaves the path's list number
    // in the collection, a sub-list of a row's field too (-1 while the
    // field holds none).
    (void)c->ResolveAccessString(parser->current->mainList.first, curConnection->store, 1, nullptr);
    StoreCurrentListId(this);
  }
  FinishOnList(c);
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
  const int64_t checked = CheckAccess(&parser->current->mainList, 0);
  // The first source is always the connection's own collection, which
  // outlives the statement: it keeps no link to it.
  TCollection* c = CurrentCollection(0);
  if (checked == 0 || c == nullptr || accessTable == nullptr || accessTable[0].source == nullptr) {
    if (c != nullptr && c->statement == this) c->statement = nullptr;
    return 0;
  }
  const int64_t r = c->ClearList();
  c->CloseHandles();
  if (r != 1) {
    char buffer[64];
    (void)parser->Fail(ClearCollectionErrorText(static_cast<int32_t>(LastStoreError), buffer, sizeof buffer));
  }
  if (c->autoCommit == 1) (void)CommitTransaction();
  c->statement = nullptr;
  return r;
}

}  // namespace zav

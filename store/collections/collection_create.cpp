// The making of a database's registry of collections, of one collection
// in it (inside a statement transaction of its own unless one is open),
// and of templates and their revisions.
#include <cstring>

#include "memory/heaps.h"
#include "memory/semaphores.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "text/files.h"
#include "text/printf.h"

namespace zav {

int64_t TCollection::CreateDatabase(uint64_t) {
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  // A root already open is used as it is: opening another would lose it.
  if (rootHandle == nullptr) rootHandle = store->OpenRoot(RootId);
  if (rootHandle == nullptr) {
    PrintfStdout("Couldn't get root error: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  const int64_t status =
      store->DefineTemplateList(rootHandle, "TCollection", "CVN_UINT", "Id", "string", "Name", "string", "Org",
                                "LIST", "List", nullptr);
  if (status != 5 && status != 4) {
    PrintfStdout("Couldn't create template: %d\n", static_cast<int>(LastStoreError));
    return status;
  }
  return 1;
}

int64_t TCollection::CreateCollection(QueryNode* nameNode) {
  const bool hadNone = trans == nullptr;
  const int64_t result = DoCreateCollection(nameNode);
  if (hadNone && trans != nullptr) {
    StoreErrorLine("[ZOVO] CreateCollection left its transaction open (early exit, ret %d): rolled back\n",
                   static_cast<int>(result));
    (void)Rollback();
  }
  return result;
}

namespace {

// Assembles the registry row of the name and organisation in buf (which
// has room for it): its size.
uint64_t BuildCollectionRow(uint8_t* buf, uint32_t id, const char* name, uint64_t nameLength, const char* org,
                            uint64_t orgLength) {
  const uint64_t size = sizeof(CollectionRow) + nameLength + 1 + orgLength + 1;
  CollectionRow head = {};
  head.id = id;
  head.nameOffset = sizeof(CollectionRow);
  head.nameLength = static_cast<uint16_t>(nameLength);
  head.orgOffset = static_cast<uint32_t>(sizeof(CollectionRow) + nameLength + 1);
  head.orgLength = static_cast<uint16_t>(orgLength);
  std::memcpy(buf, &head, sizeof head);
  std::memcpy(buf + head.nameOffset, name, nameLength);
  buf[head.nameOffset + nameLength] = 0;
  if (orgLength != 0) std::memcpy(buf + head.orgOffset, org, orgLength);
  buf[head.orgOffset + orgLength] = 0;
  return size;
}

}  // namespace

int64_t TCollection::DoCreateCollection(QueryNode* nameNode) {
  if (nameNode == nullptr || nameNode->kind != QnName) {
    PrintfStdout("Incorrect syntax in query\n");
    return 0;
  }
  if (curConnection == nullptr) return 0;
  const char* org = curConnection->org;
  const uint64_t orgLength = org != nullptr ? std::strlen(org) : 0;
  const char* name = NameText(nameNode);
  const uint64_t nameLength = std::strlen(name);
  // Each text must come back as it was given, not cut to the store's
  // longest text, else the collection would never be found and a second
  // creation would add it again: such a name is refused before anything
  // is written. (Two texts of that length fit the row buffer, and the
  // lookup's read of it, together.)
  static_assert(kRegistryReadOverhead + 2 * uint64_t{kTailMax} <= kCollectionRowBytes);
  if (nameLength > kTailMax || orgLength > kTailMax) {
    PrintfStdout("Too long name\n");
    return 0;
  }
  if (curConnection->store == nullptr) {
    curConnection->store = TUlmarHL::New();
    if (FileExists(DefaultStorePath) == 0) return 0;
  }
  TUlmarHL* store = curConnection->store;
  bool rootOpenedHere = false;
  bool transBegunHere = false;
  bool refused = false;
  uint64_t maxId = 0;
  if (rootHandle == nullptr) {
    rootHandle = store->OpenRoot(RootId);
    if (rootHandle == nullptr) {
      PrintfStdout("Couldn't get root, error: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
    rootOpenedHere = true;
  }
  if (commitSem == 0) commitSem = CeCreateCountSem();
  __atomic_store_n(&store->CommitHook, &CommitDoneCallback, __ATOMIC_RELEASE);
  if (trans == nullptr) {
    // Starts the transaction and binds the root to it; a refused binding
    // has already rolled it back.
    if (StartAndBind(store, rootHandle) != 1) return LastStoreError;
    transBegunHere = true;
  } else if (rootHandle->Binding != trans) {
    if (store->BindHandle(rootHandle, trans) != 5) {
      PrintfStdout("Couldn't set list transaction: %d\n", static_cast<int>(LastStoreError));
      return LastStoreError;
    }
  }
  FieldMap* projection = store->NewFieldMapList(rootHandle, "TCollection", "Id", "Name", "Org", "List", nullptr);
  if (projection == nullptr) return LastStoreError;
  auto* row = static_cast<uint8_t*>(PgAllocSized(static_cast<int64_t>(kCollectionRowBytes)));
  if (row == nullptr) {
    (void)store->FreeFieldMap(projection);
    return 0;
  }
  uint64_t found = 0;
  const int64_t lookup = FindCollection(name, projection, row, &maxId, &found);
  if (lookup == 5) {
    listId = static_cast<int64_t>(found);
    PrintfStdout("Collection alreay exists\n");
    refused = true;
  } else if (lookup != 14) {
    PrintfStdout("Couldn't create collection\n");
  } else {
    (void)store->FreeFieldMap(projection);
    projection = store->NewFieldMapList(rootHandle, "TCollection", "Id", "Name", "Org", nullptr);
    if (projection == nullptr) {
      PrintfStdout("Couldn't watch root list: %d\n", static_cast<int>(LastStoreError));
      (void)PgFreeSized(row);
      return LastStoreError;
    }
    (void)BuildCollectionRow(row, static_cast<uint32_t>(maxId + 1), name, nameLength, org, orgLength);
    ObjectCursor* element = nullptr;
    if (store->InsertObjects(rootHandle, projection, 1, row, 0, &element, nullptr, 0xFFFFFFFF) != 5) {
      const int64_t status = LastStoreError;
      // The registry row could not be written (no page for it, as on a
      // full disk): the collection is not made, and the script hears it.
      PrintfStdout("Couldn't create collection: %d\n", static_cast<int>(status));
      if (element != nullptr) (void)store->FreeCursor(element);
      (void)store->FreeFieldMap(projection);
      (void)PgFreeSized(row);
      return status;
    }
    store->RegistryChanged();
    ListHandle* list = store->CreateFieldSubList(element, nullptr, "List", nullptr);
    if (list == nullptr) {
      // The collection's list could not be made (no page for it, as on a
      // full disk): a registry row without it would name the collection
      // for good while no statement could open it. The row goes again in
      // the same transaction, and the script hears of the failure.
      const int64_t status = LastStoreError != 0 && LastStoreError != 5 ? LastStoreError : int64_t{kHLIoFailed};
      PrintfStdout("Couldn't create collection: %d\n", static_cast<int>(status));
      (void)store->DeleteObject(element, nullptr);
      (void)store->FreeCursor(element);
      (void)store->FreeFieldMap(projection);
      (void)PgFreeSized(row);
      if (transBegunHere) {
        (void)Rollback();
        if (rootHandle != nullptr && rootHandle->Binding == trans) rootHandle->Binding = nullptr;
        trans = nullptr;
      }
      LastStoreError = status;
      return status;
    }
    (void)store->CloseListHandle(list);
    (void)store->FreeCursor(element);
  }
  (void)PgFreeSized(row);
  (void)store->FreeFieldMap(projection);
  if (transBegunHere) {
    if (!refused) {
      SetTxnMode(TxnWaitForEnd);
      StartCommitWait();
      // Commit waits for the finisher and clears the transaction; its
      // failure is reported there.
      if (Commit() != 1) {
        SetTxnMode(TxnNormal);
        StopCommitWait();
        return LastStoreError;
      }
    } else {
      // Nothing was written: the transaction is let go without a commit.
      (void)Rollback();
    }
    if (rootHandle != nullptr && rootHandle->Binding == trans) rootHandle->Binding = nullptr;
    trans = nullptr;
  }
  if (rootOpenedHere) {
    if (store->CloseRootHandle(rootHandle) != 5) {
      PrintfStdout("Couldn't close root handle, error: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
    rootHandle = nullptr;
  }
  return 1;
}

int64_t TCollection::CreateTemplate(QueryNode* first, int64_t revisionFlag) {
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  if (rootHandle == nullptr) (void)OpenRoot();
  if (curConnection->store == nullptr || rootHandle == nullptr || first == nullptr) return 0;
  uint64_t revision = 0;
  QueryNode* nameNode = first;
  if (revisionFlag == 1) {
    if (first->kind != QnInteger) return 0;
    revision = first->value;
    nameNode = first->next;
  }
  if (nameNode == nullptr || nameNode->kind != QnName) return 0;
  uint64_t n = 0;
  for (QueryNode* f = nameNode->next; f != nullptr; f = f->next) {
    if (f->kind != QnName) return 0;
    ++n;
  }
  auto** table = static_cast<const char**>(AllocSFill(static_cast<int64_t>((n + 1) * sizeof(char*)), 0));
  if (table == nullptr) return 0;
  uint64_t i = 0;
  for (QueryNode* f = nameNode->next; f != nullptr; f = f->next) table[i++] = NameText(f);
  if (revisionFlag == 1) {
    TemplateVersion* v = static_cast<TemplateVersion*>(templateVersions);
    while (v != nullptr && std::strcmp(v->name, NameText(nameNode)) != 0) v = v->next;
    if (v == nullptr) {
      v = static_cast<TemplateVersion*>(AllocSFill(sizeof(TemplateVersion), 0));
      const uint64_t length = std::strlen(NameText(nameNode));
      char* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
      if (v == nullptr || copy == nullptr) {
        if (v != nullptr) (void)FreeS(v);
        if (copy != nullptr) (void)FreeS(copy);
        (void)FreeS(table);
        return 0;
      }
      std::memcpy(copy, NameText(nameNode), length);
      v->name = copy;
      v->next = static_cast<TemplateVersion*>(templateVersions);
      templateVersions = v;
    }
    v->revision = revision;
  }
  const int64_t status = store->DefineTemplate(rootHandle, NameText(nameNode), n, table, revisionFlag,
                                               static_cast<uint32_t>(revision));
  (void)FreeS(table);
  if (status == 5) return 1;
  PrintfStdout("Creation error: %d\n", static_cast<int>(status));
  return 0;
}

int64_t TCollection::EnsureDatabase() {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  if (store == nullptr) return 0;
  if (rootHandle == nullptr) rootHandle = store->OpenRoot(RootId);
  return rootHandle != nullptr ? 1 : 0;
}

}  // namespace zav

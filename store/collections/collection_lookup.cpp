// The way from a statement's access string to an open list: the lookup of
// a collection in its database's registry, lists opened by id or through
// an object reference, the sub-list of one row of a list, and the
// resolution of the access node that routes between them.
#include <cstring>

#include "memory/heaps.h"
#include "platform/files.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "text/printf.h"

namespace zav {

namespace {

void* StoreKey() { return reinterpret_cast<void*>(ThreadStoreKey()); }

uint32_t ReadU32(const uint8_t* at) {
  uint32_t v = 0;
  std::memcpy(&v, at, 4);
  return v;
}

uint16_t ReadU16(const uint8_t* at) {
  uint16_t v = 0;
  std::memcpy(&v, at, 2);
  return v;
}

// The text of a string field of a row read into buf (a 16-byte prefix,
// then the fixed part): its offset and length stand at the slot.
struct RowText {
  const char* text;
  uint64_t length;
};

RowText TextOfRow(const uint8_t* buf, uint64_t capacity, uint32_t slot) {
  const uint8_t* fixed = buf + 16;
  const uint32_t offset = ReadU32(fixed + slot);
  const uint16_t length = ReadU16(fixed + slot + 4);
  // A text that would lie past the buffer counts as empty.
  if (16 + uint64_t{offset} + length > capacity) return RowText{"", 0};
  return RowText{reinterpret_cast<const char*>(fixed + offset), length};
}

bool SameText(RowText a, const char* b) {
  const uint64_t n = std::strlen(b);
  return a.length == n && (n == 0 || std::memcmp(a.text, b, n) == 0);
}

// The collections this thread's connections last resolved by name: a
// statement names its collection, and the registry walk that finds it is
// made once per connection and registry generation, not at every
// statement. An entry holds for its connection record (address and
// serial), the store object and the generation it was found under.
struct ResolvedName {
  const StoreConnection* connection;
  uint64_t serial;
  const TUlmarHL* store;
  uint64_t generation;
  uint64_t list;
  char name[48];
  char org[24];
};

constexpr int kResolvedNames = 8;
thread_local ResolvedName t_Resolved[kResolvedNames] = {};
thread_local int t_ResolvedNext = 0;

bool FitsIn(const char* text, uint64_t room) { return std::strlen(text) < room; }

bool LookUpResolved(TUlmarHL* store, const char* name, const char* org, uint64_t* list) {
  const uint64_t generation = store->CurrentRegistryGeneration();
  for (const ResolvedName& r : t_Resolved) {
    if (r.connection == curConnection && r.serial == curConnection->serial && r.store == store &&
        r.generation == generation && std::strcmp(r.name, name) == 0 && std::strcmp(r.org, org) == 0) {
      *list = r.list;
      return true;
    }
  }
  return false;
}

// Remembers the list a name resolved to under the generation read before
// the walk (a change during the walk leaves an entry that never matches).
void RememberResolved(TUlmarHL* store, uint64_t generation, const char* name, const char* org, uint64_t list) {
  if (!FitsIn(name, sizeof ResolvedName{}.name) || !FitsIn(org, sizeof ResolvedName{}.org)) return;
  ResolvedName* slot = nullptr;
  for (ResolvedName& r : t_Resolved) {
    if (r.connection == curConnection && r.store == store && std::strcmp(r.name, name) == 0 &&
        std::strcmp(r.org, org) == 0) {
      slot = &r;
    }
  }
  if (slot == nullptr) {
    slot = &t_Resolved[t_ResolvedNext];
    t_ResolvedNext = (t_ResolvedNext + 1) % kResolvedNames;
  }
  slot->connection = curConnection;
  slot->serial = curConnection->serial;
  slot->store = store;
  slot->generation = generation;
  slot->list = list;
  std::memcpy(slot->name, name, std::strlen(name) + 1);
  std::memcpy(slot->org, org, std::strlen(org) + 1);
}

}  // namespace

TQueryParser* TCollection::ReportingParser() {
  if (statement != nullptr) return static_cast<TQueryStatement*>(statement)->parser;
  if (curConnection != nullptr) return static_cast<TQueryParser*>(curConnection->queryParser);
  return nullptr;
}

namespace {

// A query error of the collection layer: through the parser's reporter,
// or to standard output when no parser runs.
void Report(TCollection* c, const char* message) {
  TQueryParser* p = c->ReportingParser();
  if (p != nullptr) {
    (void)p->Fail(message);
  } else {
    PrintfStdout("%s\n", message);
  }
}

std::string& NotFoundName() {
  thread_local std::string name;
  return name;
}

}  // namespace

std::string TakeCollectionNotFound() {
  std::string name;
  name.swap(NotFoundName());
  return name;
}

void ForgetCollectionNotFound() { NotFoundName().clear(); }

int64_t TCollection::FindCollection(const char* name, FieldMap* projection, uint8_t* row, uint64_t* highestId,
                                    uint64_t* listOut) {
  TUlmarHL* store = curConnection != nullptr ? curConnection->store : nullptr;
  if (store == nullptr || rootHandle == nullptr) return kHLNotOpen;
  const uint32_t registry = store->GetTemplateId(rootHandle, "TCollection");
  if (registry == 0) {
    PrintfStdout("Couldn't get the collection template id: %d\n", static_cast<int>(LastStoreError));
    return LastStoreError;
  }
  ObjectCursor* walk = nullptr;
  int64_t status = store->OpenCursor(rootHandle, &walk, 0, nullptr, nullptr, nullptr);
  if (status != 5) {
    if (walk != nullptr) (void)store->FreeCursor(walk);
    return status;
  }
  const char* org = curConnection->org != nullptr ? curConnection->org : "";
  while (status == 5) {
    if (walk == nullptr) return 17;
    uint32_t revision = 0;
    if (store->GetObjectClass(walk, &revision) == registry) {
      // The whole buffer is the read's room: a registry row of any length
      // that fits the buffer is read and compared.
      uint32_t count = 1;
      int64_t budget = static_cast<int64_t>(kCollectionRowBytes);
      if (store->ReadObjects(walk, projection, &count, row, &budget) == 5 && count == 1) {
        const uint8_t* fixed = row + 16;
        const uint32_t id = ReadU32(fixed);
        if (id > *highestId) *highestId = id;
        if (SameText(TextOfRow(row, kCollectionRowBytes, 10), org) &&
            SameText(TextOfRow(row, kCollectionRowBytes, 4), name)) {
          std::memcpy(listOut, fixed + 16, 8);
          (void)store->FreeCursor(walk);
          return 5;
        }
      }
    }
    status = store->AdvanceCursor(&walk);
  }
  if (status == 14) NotFoundName() = name;
  if (status != 14) PrintfStdout("Couldn't find the collection: %s %d\n", name, static_cast<int>(status));
  if (walk != nullptr) (void)store->FreeCursor(walk);
  return status;
}

ListHandle* TCollection::OpenListById(TUlmarHL* store, ListHandle* root, uint64_t id, int64_t mode) {
  void* context = StoreKey();
  const uint64_t cuts = store->ListCutCount();
  if (keptList.handle != nullptr) {
    const ListOpen& k = keptList;
    if (k.root == root && k.id == id && k.context == context && k.mode == mode && k.cuts == cuts) {
      ListHandle* handle = keptList.handle;
      keptList.handle = nullptr;
      if (store->ResumeHandle(handle, root)) {
        plainOpen = ListOpen{handle, root, id, context, mode, cuts};
        return handle;
      }
      CloseList(store, handle);
    } else {
      DropKeptList(store);
    }
  }
  ListHandle* handle = store->OpenSubListHandle(root, id, context, mode);
  plainOpen = ListOpen{handle, root, id, context, mode, cuts};
  return handle;
}

void TCollection::DropKeptList(TUlmarHL* store) {
  ListHandle* handle = keptList.handle;
  keptList.handle = nullptr;
  if (handle == nullptr || store == nullptr) return;
  (void)store->CloseParkedHandle(handle);
}

ListHandle* TCollection::OpenListRef(TUlmarHL* store, ListHandle* root, uint64_t id, int64_t mode) {
  if (store == nullptr) return nullptr;
  if (mode == 2) mode = 3;
  // A plain list id: any value whose highest set bit is not bit 31.
  if ((id >> 31) != 1) return OpenListById(store, root, id, mode);
  // An object reference is the address of one of this collection's own
  // entries: a number from anywhere else (a script's, or one whose entry
  // went with its collection) names none and is not followed.
  const ObjRefEntry* entry = objRefs;
  while (entry != nullptr && (reinterpret_cast<uint64_t>(entry) | kObjRefMark) != id) entry = entry->next;
  if (entry == nullptr) return nullptr;
  ownerList = store->OpenSubListHandle(root, entry->ownerListId, StoreKey(), mode);
  if (ownerList == nullptr) return nullptr;
  ownerObject = nullptr;
  if (store->OpenCursor(ownerList, &ownerObject, static_cast<uint32_t>(entry->ownerObjectId), StoreKey(), nullptr,
                        nullptr) != 5 ||
      ownerObject == nullptr) {
    Report(this, "Couldn't get the object with obj_id");
    return nullptr;
  }
  return store->OpenFieldSubList(ownerObject, mode, StoreKey(), entry->selector, nullptr);
}

int64_t TCollection::EvalOperand(QueryNode* element, uint64_t* value) {
  *value = 0;
  TQueryParser* p = ReportingParser();
  if (p == nullptr || element == nullptr || element->kind != QnAlias) return 0;
  uint64_t v = 0;
  uint64_t type = 0;
  if (p->VariableValue(element, &v, &type) != 1 || type == 0) return 0;
  *value = v;
  return 1;
}

namespace {

// Closes the owner row and the owner list and clears both.
void DropOwner(TCollection* c, TUlmarHL* store) {
  if (c->ownerObject != nullptr) (void)store->FreeCursor(c->ownerObject);
  c->ownerObject = nullptr;
  if (c->ownerList != nullptr) CloseList(store, c->ownerList);
  if (c->plainOpen.handle == c->ownerList) c->plainOpen.handle = nullptr;
  c->ownerList = nullptr;
}

}  // namespace

int64_t TCollection::OpenSubcollection(QueryNode* path, uint64_t ownerId, TUlmarHL* store, int64_t mode,
                                       ListHandle** out) {
  ownerListId = ownerId;
  if (mode == 2) mode = 3;
  ownerList = OpenListRef(store, rootHandle, ownerId, 1);
  if (ownerList == nullptr) {
    Report(this, "Can't open subcollection");
    return 0;
  }
  QueryNode* e = path->subNext;
  if (e != nullptr && e->kind == QnAlias) e = e->subNext;
  if (e == nullptr || (e->kind == QnSelector && (e->value == SelFld || e->value == SelMm))) {
    return JoinListTransaction(ownerList) == 5 ? 2 : 0;
  }
  if (e->kind != QnSelector && e->kind != QnInteger) {
    Report(this, "Error in access string");
    return 0;
  }
  QueryNode* idNode = e->kind == QnInteger ? (e->subNext != nullptr ? e->subNext->subNext : nullptr) : e->subNext;
  uint64_t objectId = 0;
  if (idNode != nullptr && idNode->kind == QnAlias) {
    if (EvalOperand(idNode, &objectId) != 1 || objectId == 0) return 0;
  } else if (idNode != nullptr && idNode->kind == QnInteger) {
    objectId = idNode->value;
  } else {
    Report(this, "Error in access string");
    return 0;
  }
  // 0 would open the list's first row and an id past 32 bits the row of
  // its low bits: neither is the row named.
  if (objectId == 0 || objectId > kLargestObjectId) {
    Report(this, "Couldn't get the object with obj_id");
    return 0;
  }
  // The owner list's transaction keeps its start stamp: that stamp marks
  // the transaction's own records, so it is not taken anew here.
  ownerObject = nullptr;
  if (store->OpenCursor(ownerList, &ownerObject, static_cast<uint32_t>(objectId), StoreKey(), nullptr, nullptr) !=
          5 ||
      ownerObject == nullptr) {
    Report(this, "Couldn't get the object with obj_id");
    return 0;
  }
  ownerObjectId = objectId;
  QueryNode* fieldSelector = idNode->subNext;
  QueryNode* field = fieldSelector != nullptr ? fieldSelector->subNext : nullptr;
  // The path ends at the field: a sub-list further down is reached by the
  // cid of the list above it, and parts after the field would otherwise
  // be passed over, the statement running on this sub-list instead.
  if (fieldSelector == nullptr || (fieldSelector->kind != QnSelector && fieldSelector->value != SelMm) ||
      field == nullptr || field->kind != QnName || field->subNext != nullptr) {
    Report(this, "Error in access string");
    DropOwner(this, store);
    return 0;
  }
  if (subListSelector != nullptr) (void)FreeS(subListSelector);
  const char* fieldName = NameText(field);
  const uint64_t length = std::strlen(fieldName);
  subListSelector = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
  if (subListSelector != nullptr) std::memcpy(subListSelector, fieldName, length);
  ListHandle* sub = store->OpenFieldSubList(ownerObject, mode, StoreKey(), fieldName, nullptr);
  if (sub == nullptr) return 0;
  if (mode != 1) {
    if (out != nullptr) *out = sub;
    return 1;
  }
  listHandle = sub;
  const int64_t joined = JoinListTransaction(sub);
  if (joined != 5) return joined;
  const uint64_t page = store->ListPageAddress(sub);
  listId = page != 0 ? static_cast<int64_t>(page) : -1;
  return 1;
}

int64_t TCollection::ResolveAccessString(void* accessNode, TUlmarHL* store, int64_t mode, ListHandle** out) {
  auto* node = static_cast<QueryNode*>(accessNode);
  if (mode == 2 && out != nullptr) *out = nullptr;
  auto fail = [this]() {
    Report(this, "Error in access string");
    return int64_t{0};
  };
  if (node == nullptr) return fail();
  uint64_t id = 0;
  bool registered = false;  // the id is the one the registry holds for a name
  if (node->kind == QnSelector) {
    if (node->value != SelCid || node->subNext == nullptr) return fail();
    QueryNode* p = node->subNext;
    if (p->kind == QnAlias) {
      uint64_t held = 0;
      if (EvalOperand(p, &held) != 1) return 0;
      if (static_cast<int64_t>(held) == -1) return 1;
      const int64_t r = OpenSubcollection(node, held, store, mode, out);
      if (r != 2) return r;
      listId = static_cast<int64_t>(held);
      listHandle = ownerList;
      ownerList = nullptr;
      return 1;
    }
    if (p->kind != QnInteger) return fail();
    if (p->subNext == nullptr) {
      id = p->value;
    } else {
      if (p->subNext->subNext == nullptr) return fail();
      if (static_cast<int64_t>(p->value) == -1) return 0;
      return OpenSubcollection(node, p->value, store, mode, out);
    }
  } else if (node->kind == QnName) {
    listId = 0;
    if (store == nullptr || rootHandle == nullptr || curConnection == nullptr) return 0;
    const char* org = curConnection->org != nullptr ? curConnection->org : "";
    uint64_t list = 0;
    if (!LookUpResolved(store, NameText(node), org, &list)) {
      const uint64_t generation = store->CurrentRegistryGeneration();
      auto* row = static_cast<uint8_t*>(PgAllocSized(static_cast<int64_t>(kCollectionRowBytes)));
      if (row == nullptr) return 0;
      FieldMap* projection = store->NewFieldMapList(rootHandle, "TCollection", "Id", "Name", "Org", "List", nullptr);
      if (projection == nullptr) {
        (void)PgFreeSized(row);
        return 0;
      }
      uint64_t highest = 0;
      const int64_t found = FindCollection(NameText(node), projection, row, &highest, &list);
      (void)store->FreeFieldMap(projection);
      (void)PgFreeSized(row);
      if (found != 5) return 0;
      RememberResolved(store, generation, NameText(node), org, list);
    }
    if (QueryNode* part = node->subNext) {
      if (part->kind != QnSelector || part->subNext == nullptr) return fail();
      if (part->value == SelOid) return OpenSubcollection(node, list, store, mode, out);
      if (part->value != SelFld || ReportingParser() == nullptr || ReportingParser()->inProc != 1) return fail();
    }
    id = list;
    registered = true;
  } else {
    return fail();
  }
  if (mode != 0) {
    listId = static_cast<int64_t>(id);
    if (listId != 1) {
      listHandle = OpenListRef(store, rootHandle, id, mode);
      if (listHandle == nullptr && registered && mode == 1) {
        // The registry names a list a statement cannot open: that is
        // damage, never an empty collection. The statement fails with the
        // store's status, which its log keeps too. (The binary statements
        // open their lists in a mode of their own, which a new collection
        // does not yet answer.)
        const int64_t status = LastStoreError != 0 && LastStoreError != 5 ? LastStoreError : int64_t{kHLIoFailed};
        LastStoreError = status;
        (void)store->Error(__LINE__);
        char text[96];
        (void)platform_snprintf(text, sizeof text, "Couldn't open the collection's list: %d", static_cast<int>(status));
        Report(this, text);
        return 0;
      }
      if (listHandle != nullptr) {
        if (mode == 2 && out != nullptr) *out = listHandle;
        if (txnMode != TxnNone) {
          const int64_t joined = JoinListTransaction(listHandle);
          if (joined != 5) return joined;
        }
      }
    }
  }
  return 1;
}

}  // namespace zav

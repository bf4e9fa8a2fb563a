// Stored collections as the row sources of query statements: the first
// source and every source inside an explicit transaction share the
// connection's own collection object; the others have one of their own,
// which goes with the statement.
#include <new>

#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {

// The cell a read fills with the row's object.
uint64_t RowObject(Variant* cell) { return reinterpret_cast<uint64_t>(cell); }

}  // namespace

int64_t TCollectionSource::SdValue(uint64_t* value) { return collection->GetListWord(value); }

int64_t TCollectionSource::CollectionIdFallback() { return collection->GetListId(nullptr); }

int64_t TCollectionSource::CollectionId() { return collection->listHandle != nullptr ? collection->listId : -1; }

int64_t TCollectionSource::Rollback() { return collection->Rollback(); }

int64_t TCollectionSource::Commit() { return collection->Commit(); }

int64_t TCollectionSource::Release() {
  if (shared == 0) {
    // The statement transaction this collection started for its reads
    // ends with it: nothing commits through a source after the first.
    collection->CloseHandles();
    (void)collection->Rollback();
    DeleteCollection(collection, curConnection != nullptr ? curConnection->store : nullptr);
  } else if (inScriptTxn == 0 && collection->autoCommit != 0 && collection->trans != nullptr) {
    // A statement that stopped before it committed its own transaction
    // leaves nothing open on the connection's collection.
    collection->CloseHandles();
    (void)collection->Rollback();
  }
  FreeS(this);
  return 0;
}

int64_t TCollectionSource::First(Variant* out, uint64_t* position) {
  uint32_t id = 0;
  void* templ = nullptr;
  const int64_t answer = collection->FirstRow(RowObject(out), &id, &templ);
  *position = id;
  return answer;
}

int64_t TCollectionSource::Next(Variant* out, uint64_t* handle, uint64_t* position) {
  uint32_t id = 0;
  void* templ = nullptr;
  const int64_t answer = collection->NextRow(RowObject(out), handle, &id, &templ);
  *position = id;
  return answer;
}

int64_t TCollectionSource::Seek(Variant* out, const uint64_t* objectId) {
  // An id past the 32 bits names no row, as an id no row has.
  if (*objectId > kLargestObjectId) return kNoMoreRows;
  uint32_t id = static_cast<uint32_t>(*objectId);
  void* templ = nullptr;
  return collection->ReadRowAt(RowObject(out), &id, &templ);
}

int64_t TCollectionSource::Bind(QueryNode* node) {
  collection->statement = statement;
  collection->SetTxnMode(txnMode);
  return collection->Access(node);
}

int64_t TCollectionSource::SetSd(uint64_t value) { return collection->SetListWord(value); }

int64_t TCollectionSource::ReleaseHandles() {
  collection->CloseHandles();
  return 1;
}

int64_t TCollectionSource::DeleteObject(uint64_t id) {
  return collection->DeleteRow(static_cast<uint32_t>(id)) == kRowDone ? 1 : 0;
}

int64_t TCollectionSource::SaveObjectAsIs(uint64_t handle, Variant* object) {
  return CollectionSave(collection, SaveAsIs, handle, object);
}

int64_t TCollectionSource::SaveObjectNoTrans(uint64_t handle, Variant* object) {
  return CollectionSave(collection, SaveNoTrans, handle, object);
}

int64_t TCollectionSource::SaveObject(uint64_t handle, Variant* object) {
  return CollectionSave(collection, SaveInPlace, handle, object);
}

int64_t TCollectionSource::UpsertWithId(const char* name, Variant* object, uint64_t* id) {
  return CollectionStore(collection, StoreUpsert, name, object, id);
}

int64_t TCollectionSource::InsertSaveList(const char* name, Variant* object, uint64_t* id) {
  return CollectionStore(collection, StoreSaveList, name, object, id);
}

int64_t TCollectionSource::InsertWithId(const char* name, Variant* object, uint64_t* id) {
  return CollectionStore(collection, StoreUnderId, name, object, id);
}

int64_t TCollectionSource::InsertNew(const char* name, Variant* object, uint64_t* id) {
  return CollectionStore(collection, StoreNewId, name, object, id);
}

TQuerySource* MakeCollectionSource(uint64_t i) {
  void* memory = AllocSFill(sizeof(TCollectionSource), 0);
  if (memory == nullptr) return nullptr;
  auto* source = new (memory) TCollectionSource();
  if (inScriptTxn == 0 && i != 0) {
    source->collection = NewCollection();
  } else {
    source->collection = CurrentCollection(1);
    source->shared = 1;
  }
  if (source->collection == nullptr) {
    FreeS(source);
    return nullptr;
  }
  return source;
}

TCollection* SourceCollection(TQuerySource* source) {
  auto* c = dynamic_cast<TCollectionSource*>(source);
  return c != nullptr ? c->collection : nullptr;
}

bool IsConnectionCollection(const TQuerySource* source) {
  const auto* c = dynamic_cast<const TCollectionSource*>(source);
  return c != nullptr && c->shared != 0;
}

// The id of the last object the collection's list handed out: its handle
// keeps the list header's next id, refreshed at every cursor opening.
uint64_t LastObjectId(TQuerySource* source) {
  const TCollection* c = SourceCollection(source);
  if (c == nullptr || c->listHandle == nullptr) return 0;
  const uint32_t next = c->listHandle->NextObjId;
  return next > 0 ? next - 1 : 0;
}

uint64_t SubcollectionHandle(TQuerySource* source) {
  TCollection* c = SourceCollection(source);
  return c != nullptr ? c->subListValue : 0;
}

uint64_t RowRecordClass(TQuerySource* source) {
  TCollection* c = SourceCollection(source);
  return c != nullptr ? reinterpret_cast<uint64_t>(c->currentTemplate) : 0;
}

}  // namespace zav

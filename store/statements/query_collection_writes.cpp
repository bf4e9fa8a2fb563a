// The collection operations that the write slots of a collection source
// stand for: the statement's forms of an insertion and of a save mapped
// onto the row writer's modes.
#include "store/collections/collection.h"
#include "store/statements/query_write.h"

namespace zav {

int64_t CollectionStore(TCollection* collection, CollectionStoreOp op, const char* className, Variant* object,
                        uint64_t* id) {
  if (collection == nullptr || id == nullptr) return 0;
  // Row ids are 32-bit: an id past them is one no row has (its low bits
  // would name another row), and 0 gives the write no id.
  uint32_t row = *id > kLargestObjectId ? 0 : static_cast<uint32_t>(*id);
  const auto cell = reinterpret_cast<uint64_t>(object);
  int64_t written = 0;
  switch (op) {
    case StoreNewId:
      written = collection->Insert(className, cell, &row);
      break;
    case StoreUnderId:
      written = collection->InsertNew(className, cell, &row);
      break;
    case StoreUpsert:
      written = collection->Upsert(className, cell, &row);
      break;
    case StoreSaveList:
      written = collection->InsertFull(className, cell, &row);
      break;
  }
  if (written != kRowDone) return 0;
  *id = row;
  return 1;
}

int64_t CollectionSave(TCollection* collection, CollectionSaveOp op, uint64_t handle, Variant* object) {
  if (collection == nullptr) return 0;
  const auto cell = reinterpret_cast<uint64_t>(object);
  const int64_t saved =
      op == SaveAsIs ? collection->RewriteSelected(handle, cell) : collection->UpdateSelected(handle, cell);
  return saved == kRowDone ? 1 : 0;
}

}  // namespace zav

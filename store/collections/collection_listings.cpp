// The read-only questions about a database: its collections (with their
// list references), its templates, and the fields of one template, each
// answered into a script array of text and int cells.
#include <cstring>

#include "exec/arrays.h"
#include "exec/library_builtins.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "text/printf.h"

namespace zav {

namespace {

// A registry row is read into the room the creation and the lookup give
// it: one whose name is long must be listed like the others, not end the
// listing with nothing.
constexpr uint64_t kListingRowBytes = kCollectionRowBytes;

// The array cells of the variable, which has at least n cells; null when
// it holds no array.
Variant* CellsOf(Variant* v, uint64_t n) {
  ArrayGrowBy(v, n);
  if (v->type != kTypeArray || v->value == 0) return nullptr;
  VarrayHeader* h = VarrayHeaderOfNumber(v->value);
  if (h == nullptr || h->ArrNum < n) return nullptr;
  return VarrayCells(h);
}

void PutText(Variant* cell, const char* text, uint64_t length) {
  (void)ClearVariant(cell);
  cell->type = kTypeString;
  cell->value = length;
  cell->value2 = 0;
  char* chunk = AllocCh(&cell->value2, static_cast<int64_t>(length + 1));
  if (chunk == nullptr) {
    cell->value = 0;
    return;
  }
  if (length != 0) std::memcpy(chunk, text, length);
  chunk[length] = 0;
}

void PutNumber(Variant* cell, uint64_t number) {
  (void)ClearVariant(cell);
  cell->type = kTypeInt;
  cell->value = number;
  cell->value2 = 0;
}

struct ListedCollection {
  char* name;
  uint64_t length;
  uint64_t list;
  ListedCollection* next;
};

void FreeListed(ListedCollection* e) {
  while (e != nullptr) {
    ListedCollection* next = e->next;
    if (e->name != nullptr) (void)FreeS(e->name);
    (void)FreeS(e);
    e = next;
  }
}

}  // namespace

int64_t TCollection::ShowCollections(Variant* out) {
  const bool hadNone = trans == nullptr;
  const int64_t result = DoShowCollections(out);
  if (hadNone && trans != nullptr) {
    StoreErrorLine("[ZOVO] ShowCollections left its transaction open (early exit, ret %d): rolled back\n",
                   static_cast<int>(result));
    (void)Rollback();
  }
  return result;
}

int64_t TCollection::DoShowCollections(Variant* out) {
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Database is not open\n");
    return 0;
  }
  if (rootHandle == nullptr && OpenRoot() != 1) return 0;
  bool transBegunHere = false;
  if (trans == nullptr) {
    int64_t number = 0;
    if (store->StartTransaction(&trans, &number) != 5) {
      trans = nullptr;
      PrintfStdout("Couldn't start transaction: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
    transId = static_cast<uint64_t>(number);
    transBegunHere = true;
    if (store->BindHandle(rootHandle, trans) != 5) {
      PrintfStdout("Couldn't set list transaction: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
  }
  FieldMap* projection = store->NewFieldMapList(rootHandle, "TCollection", "List", "Name", nullptr);
  if (projection == nullptr) return 0;
  ListedCollection* chain = nullptr;
  uint8_t* row = nullptr;
  auto leave = [&](int64_t result) {
    FreeListed(chain);
    if (row != nullptr) (void)FreeS(row);
    (void)store->FreeFieldMap(projection);
    return result;
  };
  const uint32_t registry = store->GetTemplateId(rootHandle, "TCollection");
  if (registry == 0) {
    PrintfStdout("Couldn't get the collection template id: %d\n", static_cast<int>(LastStoreError));
    return leave(0);
  }
  ObjectCursor* walk = nullptr;
  int64_t status =
      store->OpenCursor(rootHandle, &walk, 0, reinterpret_cast<void*>(ThreadStoreKey()), nullptr, nullptr);
  if (status == 14) {
    if (walk != nullptr) (void)store->FreeCursor(walk);
    return leave(1);
  }
  if (status != 5) {
    if (walk != nullptr) (void)store->FreeCursor(walk);
    return leave(0);
  }
  // Every element of the root list is counted, registry element or not:
  // the array is grown by two cells for each.
  uint64_t visited = 1;
  row = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(kListingRowBytes), 0));
  if (row == nullptr) {
    (void)store->FreeCursor(walk);
    return leave(0);
  }
  for (;;) {
    if (walk == nullptr) return leave(0);
    uint32_t revision = 0;
    if (store->GetObjectClass(walk, &revision) == registry) {
      uint32_t count = 1;
      int64_t budget = static_cast<int64_t>(kListingRowBytes);
      if (store->ReadObjects(walk, projection, &count, row, &budget) != 5 || count != 1) {
        (void)store->FreeCursor(walk);
        return leave(0);
      }
      const uint8_t* fixed = row + 16;
      uint64_t list = 0;
      uint32_t offset = 0;
      uint16_t length = 0;
      std::memcpy(&list, fixed, 8);
      std::memcpy(&offset, fixed + 8, 4);
      std::memcpy(&length, fixed + 12, 2);
      auto* e = static_cast<ListedCollection*>(AllocSFill(sizeof(ListedCollection), 0));
      char* name = static_cast<char*>(AllocSFill(static_cast<int64_t>(length) + 1, 0));
      if (e == nullptr || name == nullptr || 16 + uint64_t{offset} + length > kListingRowBytes) {
        if (e != nullptr) (void)FreeS(e);
        if (name != nullptr) (void)FreeS(name);
        (void)store->FreeCursor(walk);
        return leave(0);
      }
      std::memcpy(name, fixed + offset, length);
      *e = ListedCollection{name, length, list, chain};
      chain = e;
    }
    status = store->AdvanceCursor(&walk);
    if (status == 14) break;
    if (status != 5) {
      if (walk != nullptr) (void)store->FreeCursor(walk);
      return leave(0);
    }
    ++visited;
  }
  // The listed pairs: newest element first.
  Variant* cells = CellsOf(out, 2 * visited);
  if (cells == nullptr) return leave(0);
  uint64_t k = 0;
  for (ListedCollection* e = chain; e != nullptr; e = e->next, ++k) {
    PutText(&cells[2 * k], e->name, e->length);
    PutNumber(&cells[2 * k + 1], e->list);
  }
  FreeListed(chain);
  chain = nullptr;
  (void)FreeS(row);
  (void)store->FreeFieldMap(projection);
  if (transBegunHere) {
    if (store->CommitTransaction(trans) != 5) {
      PrintfStdout("Couldn't commit transaction: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
    if (rootHandle->Binding == trans) rootHandle->Binding = nullptr;
    trans = nullptr;
  }
  return 1;
}

int64_t TCollection::ShowTemplates(Variant* out) {
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  if (rootHandle == nullptr && OpenRoot() != 1) return 0;
  uint64_t count = 0;
  char** names = nullptr;
  if (store->ListTemplateNames(rootHandle, &count, &names) != 5 || count == 0 || names == nullptr) return 1;
  // A class id that no name of the database holds (one a definition cut
  // short took) is no template of it: the pairs are the named ones.
  uint64_t named = 0;
  for (uint64_t i = 0; i < count; ++i) named += names[i] != nullptr ? 1 : 0;
  Variant* cells = CellsOf(out, 2 * named);
  if (cells == nullptr) return 0;
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    PutText(&cells[2 * at], names[i], std::strlen(names[i]));
    PutNumber(&cells[2 * at + 1], i + 1);
    ++at;
  }
  return 0;
}

int64_t TCollection::ShowTemplate(QueryNode* nameNode, Variant* out, int64_t mode) {
  if (nameNode == nullptr || nameNode->kind != QnName) {
    PrintfStdout("Incorrect syntax in query\n");
    return 0;
  }
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  if (rootHandle == nullptr) (void)OpenRoot();
  if (curConnection->store == nullptr || rootHandle == nullptr) return 0;
  uint32_t classId = 0;
  const uint8_t* record = store->GetTemplateByName(rootHandle, NameText(nameNode), &classId);
  if (record == nullptr) {
    PutNumber(out, 0);
    return mode == 1 ? 1 : 0;
  }
  if (mode == 1) {
    PutNumber(out, 1);
    return 1;
  }
  TemplateView v;
  if (!ViewTemplate(record, &v)) return 0;
  const uint64_t n = uint64_t{v.Counts[3]} + v.Counts[4] + v.Counts[5];
  if (n == 0) return 1;
  // The name area: embedded, LIST, BINARY, then the typed fields' names.
  const char* at = v.Names;
  for (uint32_t i = 0; i < v.Counts[2]; ++i) at += EmbeddedNameLength(v, i);
  const char* lists = at;
  for (uint32_t i = 0; i < v.Counts[3]; ++i) at += ListNameLength(v, i);
  const char* binaries = at;
  for (uint32_t i = 0; i < v.Counts[4]; ++i) at += BinaryNameLength(v, i);
  const char* typed = at;
  Variant* cells = CellsOf(out, 2 * n);
  if (cells == nullptr) return 0;
  uint64_t k = 0;
  for (uint32_t i = 0; i < v.Counts[5]; ++i, ++k) {
    const uint32_t code = FieldCode(v, i);
    const char* type = code < kFieldTypeCount ? kFieldTypeTable[code].Name : "";
    PutText(&cells[2 * k], type, std::strlen(type));
    PutText(&cells[2 * k + 1], typed, FieldNameLength(v, i));
    typed += FieldNameLength(v, i);
  }
  for (uint32_t i = 0; i < v.Counts[4]; ++i, ++k) {
    PutText(&cells[2 * k], "BINARY", 6);
    PutText(&cells[2 * k + 1], binaries, BinaryNameLength(v, i));
    binaries += BinaryNameLength(v, i);
  }
  for (uint32_t i = 0; i < v.Counts[3]; ++i, ++k) {
    PutText(&cells[2 * k], "LIST", 4);
    PutText(&cells[2 * k + 1], lists, ListNameLength(v, i));
    lists += ListNameLength(v, i);
  }
  return 1;
}

}  // namespace zav

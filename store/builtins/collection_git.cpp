// Git objects kept in a collection's list: elements of the class
// "TGitObjFlat" with their hash text in "sha" and their bytes in the
// binary field "raw". The readers list the object ids of a list and read
// one object's hash, its bytes or a window of them; the script built-ins
// reach them through the current connection's collection object.
#include <cstring>

#include "store/builtins/builtin_args.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/store_builtins.h"

namespace zav {

namespace {

constexpr uint64_t kShaRowBytes = 512;
constexpr uint64_t kMaxListedObjects = 20000000;

void* StoreKey() { return reinterpret_cast<void*>(ThreadStoreKey()); }

// What one reader holds open, closed in the reverse of its opening.
struct GitOpen {
  TCollection* c;
  TUlmarHL* store = nullptr;
  ListHandle* list = nullptr;
  ObjectCursor* element = nullptr;
  ListHandle* binary = nullptr;
  FieldMap* projection = nullptr;

  explicit GitOpen(TCollection* collection) : c(collection) {}
  // The list of the reference, opened for reading: false when there is
  // no store, no root or no such list.
  bool Open(uint64_t listRef) {
    store = curConnection != nullptr ? curConnection->store : nullptr;
    if (store == nullptr || c->EnsureDatabase() != 1) return false;
    list = c->OpenListRef(store, c->rootHandle, listRef, 1);
    if (list == nullptr) {
      c->CloseHandles();
      return false;
    }
    return true;
  }
  bool OpenElement(uint32_t objectId, uint32_t* classId) {
    uint32_t revision = 0;
    return store->OpenCursor(list, &element, objectId, StoreKey(), classId, &revision) == 5 && element != nullptr;
  }
  bool OpenRaw(uint64_t* size) {
    binary = store->OpenFieldSubList(element, 0, StoreKey(), "raw", nullptr);
    if (binary == nullptr) return false;
    *size = 0;
    return store->GetBinarySize(binary, size) == 5 && *size != 0;
  }
  ~GitOpen() {
    if (store != nullptr) {
      if (projection != nullptr) (void)store->FreeFieldMap(projection);
      if (binary != nullptr) (void)store->CloseListHandle(binary);
      if (element != nullptr) (void)store->FreeCursor(element);
      if (list != nullptr) CloseList(store, list);
    }
    c->CloseHandles();
  }
};

}  // namespace

int64_t TCollection::GitListOids(uint64_t listRef, uint32_t* out, uint64_t capacity) {
  GitOpen g(this);
  if (!g.Open(listRef)) return 0;
  ObjectCursor* walk = nullptr;
  int64_t status = g.store->OpenCursor(g.list, &walk, 0, StoreKey(), nullptr, nullptr);
  uint64_t count = 0;
  uint32_t previous = 0xFFFFFFFF;
  uint64_t repeats = 0;
  while (status == 5 && walk != nullptr) {
    const uint32_t id = walk->ObjNum;
    if (id == previous) {
      // A list that hands the same object out again is not walked on.
      if (++repeats > 2) break;
    } else {
      repeats = 0;
      previous = id;
    }
    if (out != nullptr && count < capacity) out[count] = id;
    if (++count > kMaxListedObjects) break;
    status = g.store->AdvanceCursor(&walk);
  }
  if (walk != nullptr) (void)g.store->FreeCursor(walk);
  return static_cast<int64_t>(count);
}

int64_t TCollection::GitReadObjSha(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity) {
  if (out == nullptr) capacity = 0;
  GitOpen g(this);
  if (!g.Open(listRef)) return 0;
  uint32_t classId = 0;
  if (!g.OpenElement(objectId, &classId)) return 0;
  if (classId != g.store->GetTemplateId(rootHandle, "TGitObjFlat")) return 0;
  g.projection = g.store->NewFieldMapList(rootHandle, "TGitObjFlat", "sha", nullptr);
  if (g.projection == nullptr) return 0;
  uint8_t row[kShaRowBytes];
  uint32_t count = 1;
  int64_t budget = static_cast<int64_t>(kShaRowBytes);
  if (g.store->ReadObjects(g.element, g.projection, &count, row, &budget) != 5 || count != 1) return 0;
  uint32_t offset = 0;
  uint16_t length = 0;
  std::memcpy(&offset, row + 16, 4);
  std::memcpy(&length, row + 20, 2);
  if (16 + uint64_t{offset} + length > kShaRowBytes) return 0;
  const uint8_t* text = row + 16 + offset;
  uint64_t n = length;
  while (n != 0 && text[n - 1] == 0) --n;
  if (n > capacity) return -static_cast<int64_t>(n);
  if (n != 0) std::memcpy(out, text, n);
  return static_cast<int64_t>(n);
}

int64_t TCollection::GitReadObjRaw(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity) {
  if (out == nullptr) capacity = 0;
  GitOpen g(this);
  if (!g.Open(listRef) || !g.OpenElement(objectId, nullptr)) return 0;
  uint64_t size = 0;
  if (!g.OpenRaw(&size)) return 0;
  if (size > capacity) return -static_cast<int64_t>(size);
  uint64_t at = 0;
  return g.store->ReadBinary(g.binary, out, &at, size) == 5 ? static_cast<int64_t>(size) : 0;
}

int64_t TCollection::GitReadObjRawWindow(uint64_t listRef, uint32_t objectId, uint8_t* out, uint64_t capacity,
                                         uint64_t start) {
  if (out == nullptr) capacity = 0;
  GitOpen g(this);
  if (!g.Open(listRef) || !g.OpenElement(objectId, nullptr)) return 0;
  uint64_t size = 0;
  if (!g.OpenRaw(&size) || start >= size) return 0;
  const uint64_t n = size - start < capacity ? size - start : capacity;
  uint64_t at = start;
  return g.store->ReadBinary(g.binary, out, &at, n) == 5 ? static_cast<int64_t>(n) : 0;
}

// The current connection's collection object for the git readers, made
// (and said so) when the connection has none yet; null without a store.
TCollection* GitCollection() {
  if (curConnection == nullptr || curConnection->store == nullptr) return nullptr;
  if (curConnection->collection == nullptr) {
    curConnection->collection = NewCollection();
    StoreErrorLine("git_*: lazy-constructed PHTDB for con=%p (fresh handle, no prior corvane{} op)\n",
                   static_cast<void*>(curConnection));
  }
  return curConnection->collection;
}

}  // namespace zav

using zav::store_detail::SetResult;

namespace {

uint64_t Word(uint64_t* const* args, int64_t i) {
  uint64_t v = 0;
  std::memcpy(&v, args[i], sizeof v);
  return v;
}

// Every argument present, or the built-in answers 0.
bool HasArgs(uint64_t* const* args, int64_t count, int64_t wanted) {
  if (args == nullptr || count < wanted) return false;
  for (int64_t i = 0; i < wanted; ++i)
    if (args[i] == nullptr) return false;
  return true;
}

// The buffer an m_ptr argument holds.
uint8_t* Buffer(uint64_t* const* args, int64_t i) { return reinterpret_cast<uint8_t*>(Word(args, i)); }

// A null buffer has no room, whatever the capacity says.
uint64_t Room(uint64_t* const* args, int64_t buffer, int64_t capacity) {
  return Buffer(args, buffer) != nullptr ? Word(args, capacity) : 0;
}

}  // namespace

ZAV_STORE_BUILTIN(Bi_git_list_oids) {
  SetResult(result, 0);
  zav::TCollection* c = zav::GitCollection();
  if (c == nullptr || !HasArgs(args, count, 3)) return 0;
  return SetResult(result,
                   c->GitListOids(Word(args, 0), reinterpret_cast<uint32_t*>(Buffer(args, 1)), Room(args, 1, 2)));
}

ZAV_STORE_BUILTIN(Bi_git_read_obj_sha) {
  SetResult(result, 0);
  zav::TCollection* c = zav::GitCollection();
  if (c == nullptr || !HasArgs(args, count, 4)) return 0;
  return SetResult(result, c->GitReadObjSha(Word(args, 0), static_cast<uint32_t>(Word(args, 1)), Buffer(args, 2),
                                            Room(args, 2, 3)));
}

ZAV_STORE_BUILTIN(Bi_git_read_obj_raw) {
  SetResult(result, 0);
  zav::TCollection* c = zav::GitCollection();
  if (c == nullptr || !HasArgs(args, count, 4)) return 0;
  return SetResult(result, c->GitReadObjRaw(Word(args, 0), static_cast<uint32_t>(Word(args, 1)), Buffer(args, 2),
                                            Room(args, 2, 3)));
}

ZAV_STORE_BUILTIN(Bi_git_read_obj_raw_win) {
  SetResult(result, 0);
  zav::TCollection* c = zav::GitCollection();
  if (c == nullptr || !HasArgs(args, count, 5)) return 0;
  return SetResult(result, c->GitReadObjRawWindow(Word(args, 0), static_cast<uint32_t>(Word(args, 1)),
                                                  Buffer(args, 2), Room(args, 2, 3), Word(args, 4)));
}

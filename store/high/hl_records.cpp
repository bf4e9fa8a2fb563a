// The one writer of list headers: the empty object-id tree is appended to
// the list's index atom (made first when none is named), then the header
// at the end of the list atom; or, for a reset, both written over what
// stands at the two atoms' starts.
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

// Appends the records to the atom in one open write; 5, or 30 with the
// pointer given back.
int64_t AppendRecords(TUlmarLL* file, StoreHandle* h, const void* a, uint64_t na, const void* b, uint64_t nb) {
  StorePointer* p = file->NewPointer(h);
  if (p == nullptr) return kHLIoFailed;
  int64_t status = file->BeginAtomObject(p);
  if (status == kUlmarOk) status = file->WriteRecord(p, a, na);
  if (status == kUlmarOk && b != nullptr) status = file->WriteRecord(p, b, nb);
  const int64_t ended = file->EndWrite(p);
  if (status == kUlmarOk) status = ended;
  (void)file->ReleasePointer(p);
  return status == kUlmarOk ? kHLOk : kHLIoFailed;
}

// The image of a new list's header.
ListHeader NewListHeader(const TUlmarHL* store, const TransactionRecord* tx, uint64_t indexGate) {
  ListHeader header = {};
  header.NextObjId = 1;
  header.HeaderSize = store->ListHeaderBytes();
  header.ListTime =
      tx == nullptr ? static_cast<uint64_t>(ClockNowNs(nullptr)) : static_cast<uint64_t>(tx->Log.StartTime);
  header.IndexGate = indexGate;
  return header;
}

// The image of an empty object-id tree: its preamble, then its root.
struct __attribute__((packed)) EmptyTree {
  uint8_t Preamble[kIndexPreambleBytes];
  IndexRoot Root;
};
static_assert(sizeof(EmptyTree) == kIndexPreambleBytes + kIndexRootBytes);

EmptyTree NewEmptyTree() {
  EmptyTree tree = {};
  tree.Root.One = 1;
  return tree;
}

}  // namespace

int64_t TUlmarHL::RenewListInPlace(StoreHandle* list, TransactionRecord* tx, void* context, uint64_t indexGate,
                                   int32_t* step) {
  if (context == nullptr && File->EncMode == 1) context = File->HeaderPrefix;
  const uint32_t headerBytes = ListHeaderBytes();
  // Writes the bytes over the atom's first data bytes.
  auto overwrite = [&](StoreHandle* h, const void* bytes, uint64_t n) -> int64_t {
    StorePointer* at = File->NewPointer(h);
    if (at == nullptr) return Fail(kHLNoMemory, __LINE__);
    const int64_t written = File->WriteBytes(at, bytes, n, 0);
    (void)File->ReleasePointer(at);
    return written;
  };
  *step = 2;
  int64_t status = File->ClearAndTruncate(list->FirstPage, context, headerBytes);
  if (status != kUlmarOk) return status;
  // The tree at the index atom's start is emptied by one write over it;
  // what it named is freed after. An index atom a reset of an older engine
  // left cut back without its tree is given one.
  *step = 1;
  StoreHandle* index = File->OpenObject(indexGate, context);
  if (index == nullptr) return Fail(kHLIoFailed, __LINE__);
  const EmptyTree tree = NewEmptyTree();
  StorePointer* p = File->NewPointer(index);
  EmptyTree standing = {};
  const bool stands = p != nullptr && File->ReadBytes(p, &standing, sizeof standing) == kUlmarOk;
  if (p != nullptr) (void)File->ReleasePointer(p);
  if (stands) {
    status = overwrite(index, &tree, sizeof tree);
    if (status == kUlmarOk) status = File->ClearAndTruncate(indexGate, context, sizeof tree);
  } else {
    status = File->ClearAndTruncate(indexGate, context);
    if (status == kUlmarOk) {
      status = AppendRecords(File, index, tree.Preamble, sizeof tree.Preamble, &tree.Root, sizeof tree.Root);
    }
  }
  const int64_t released = File->CloseHandle(index);
  if (status != kUlmarOk) return status;
  if (released != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  *step = 3;
  const ListHeader header = NewListHeader(this, tx, indexGate);
  status = overwrite(list, &header, headerBytes);
  if (status != kUlmarOk) return status;
  StartListVersions(list->FirstPage, header);
  return kHLOk;
}

int64_t TUlmarHL::WriteListHeader(StoreHandle* list, TransactionRecord* tx, void* context, uint64_t indexGate,
                                  bool indexFirst) {
  if (context == nullptr && File->EncMode == 1) context = File->HeaderPrefix;
  if (indexGate == 0) {
    indexGate = File->CreateAtom(1, 1, 0, context);
    if (indexGate == 0) return Fail(kHLIoFailed, __LINE__);
  }
  StoreHandle* index = File->OpenObject(indexGate, context);
  if (index == nullptr) return Fail(kHLIoFailed, __LINE__);
  const EmptyTree empty = NewEmptyTree();
  const int64_t tree =
      AppendRecords(File, index, empty.Preamble, sizeof empty.Preamble, &empty.Root, sizeof empty.Root);
  const int64_t released = File->CloseHandle(index);
  if (tree != kHLOk || released != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  if (indexFirst && File->WriteKeptPagesOf(&indexGate, 1, 0) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  const ListHeader header = NewListHeader(this, tx, indexGate);
  if (AppendRecords(File, list, &header, header.HeaderSize, nullptr, 0) != kHLOk) return Fail(kHLIoFailed, __LINE__);
  // The list has no records yet: walks learn of each from its append.
  StartListVersions(list->FirstPage, header);
  return kHLOk;
}

}  // namespace zav

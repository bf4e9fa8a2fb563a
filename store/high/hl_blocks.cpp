// The blocks of a list: byte strings the list owns, each a list atom of
// its own named by an entry of the list's block table, with a reference
// count per entry; and the list's tag word. The block reads and writes
// take no lock of the high level: the store base serialises its page
// access, and a caller that needs several block calls to agree holds the
// list lock itself.
#include "store/base/nodes.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeBlockCursor = 13;
constexpr uint64_t kNoPage = ~uint64_t{0};

bool HasNoPage(const AccessRecord* access) { return reinterpret_cast<uint64_t>(access->Page) == kNoPage; }

}  // namespace

// The gate of the entry's block atom: 44 for entry 0, a free entry or a
// list without page, the store base's status when the entry cannot be read.
int64_t TUlmarHL::BlockGate(ListHandle* handle, uint64_t entry, uint64_t* gate) {
  *gate = 0;
  if (handle == nullptr || handle->Access == nullptr) {
    LastStoreError = kHLBadArgument;
    return kHLBadArgument;
  }
  AccessRecord* access = handle->Access;
  if (HasNoPage(access) || access->Page == nullptr || entry == 0) {
    LastStoreError = kHLNoBlock;
    return kHLNoBlock;
  }
  const int64_t read = File->GetSlot(access->Page, entry, gate);
  if (read != kUlmarOk) {
    LastStoreError = read;
    return read;
  }
  if (*gate == 0) {
    LastStoreError = kHLNoBlock;
    return kHLNoBlock;
  }
  return kHLOk;
}

// The entry's block atom opened under the key context of the list's page;
// BlockGate's statuses, or 30 (logged) when it cannot be opened.
int64_t TUlmarHL::OpenBlockAtom(ListHandle* handle, uint64_t entry, StoreHandle** atom) {
  *atom = nullptr;
  uint64_t gate = 0;
  const int64_t found = BlockGate(handle, entry, &gate);
  if (found != kHLOk) return found;
  *atom = File->OpenList(gate, handle->Access->Page->Key);
  if (*atom == nullptr) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::GetBlockSize(ListHandle* handle, uint64_t entry, uint64_t* size) {
  *size = 0;
  StoreHandle* atom = nullptr;
  const int64_t opened = OpenBlockAtom(handle, entry, &atom);
  if (opened != kHLOk) return opened;
  *size = File->AtomSize(atom);
  (void)File->CloseHandle(atom);
  return kHLOk;
}

int64_t TUlmarHL::ReadBlockAt(ListHandle* handle, uint64_t entry, uint64_t offset, void* destination,
                              uint64_t length) {
  StoreHandle* atom = nullptr;
  const int64_t opened = OpenBlockAtom(handle, entry, &atom);
  if (opened != kHLOk) return opened;
  const int64_t read = File->ReadAtomAt(atom, destination, length, offset);
  (void)File->CloseHandle(atom);
  if (read != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::WriteBlockAt(ListHandle* handle, uint64_t entry, uint64_t offset, const void* source,
                               uint64_t length) {
  StoreHandle* atom = nullptr;
  const int64_t opened = OpenBlockAtom(handle, entry, &atom);
  if (opened != kHLOk) return opened;
  const int64_t written = File->WriteAtomAt(atom, source, length, offset, 0);
  (void)File->CloseHandle(atom);
  if (written != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::ReadBlock(ListHandle* handle, uint64_t entry, void* destination, uint64_t* size) {
  StoreHandle* atom = nullptr;
  const int64_t opened = OpenBlockAtom(handle, entry, &atom);
  if (opened != kHLOk) return opened;
  const uint64_t have = File->AtomSize(atom);
  if (have > *size) {
    *size = have;
    (void)File->CloseHandle(atom);
    LastStoreError = kHLBufferShort;
    return kHLBufferShort;
  }
  *size = have;
  const int64_t read = have == 0 ? int64_t{kUlmarOk} : File->ReadAtomData(atom, destination, have, 0);
  (void)File->CloseHandle(atom);
  if (read != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::ReplaceBlock(ListHandle* handle, uint64_t entry, const void* source, uint64_t* size) {
  StoreHandle* atom = nullptr;
  const int64_t opened = OpenBlockAtom(handle, entry, &atom);
  if (opened != kHLOk) return opened;
  const int64_t cut = File->TruncateAtom(atom, *size);
  int64_t status = cut == kUlmarOk || cut == kUlmarTruncateLarger ? int64_t{kUlmarOk} : cut;
  if (status == kUlmarOk && *size != 0) status = File->WriteAtomData(atom, source, *size, 0);
  (void)File->CloseHandle(atom);
  if (status != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

// A free entry is refused before its count is touched: the count of a free
// entry links the free-entry chain, and dropping it would break the chain.
int64_t TUlmarHL::ReleaseBlock(ListHandle* handle, uint64_t entry) {
  uint64_t gate = 0;
  const int64_t found = BlockGate(handle, entry, &gate);
  if (found == kHLNoBlock || found == kHLBadArgument) return found;
  if (found != kHLOk) return Fail(kHLIoFailed, __LINE__);
  if (File->ReleaseSlot(handle->Access->Page, entry, 1) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

// A sub-list made without its page gets it first, under the list lock,
// the way its first object would give it one; a list held by no object
// field is refused with 3.
int64_t TUlmarHL::NewBlock(ListHandle* handle, uint64_t* entry) {
  if (handle == nullptr || handle->Access == nullptr) {
    LastStoreError = kHLBadArgument;
    return kHLBadArgument;
  }
  AccessRecord* access = handle->Access;
  if (HasNoPage(access)) {
    uint64_t token = 0;
    if (MaterializeSubList(handle, 0, 0, &token) == kHLBadArgument) return kHLBadArgument;
    if (HasNoPage(access)) return Fail(kHLIoFailed, __LINE__);  // the lock is given back already
    (void)UnlockList(access, __LINE__, token);
  }
  const uint64_t k = File->NewSlot(access->Page);
  if (k == 0) return Fail(kHLIoFailed, __LINE__);
  *entry = k;
  const uint64_t gate = File->CreateListAtom(1, 1, 0);
  if (gate == 0) return Fail(kHLIoFailed, __LINE__);
  if (File->SetSlotRef(access->Page, k, gate) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

BlockCursor* TUlmarHL::OpenBlockCursor(ListHandle* handle, uint64_t entry, uint64_t size) {
  StoreHandle* atom = nullptr;
  if (OpenBlockAtom(handle, entry, &atom) != kHLOk) return nullptr;
  auto* cursor = static_cast<BlockCursor*>(UlmarNodeAlloc(kNodeBlockCursor));
  if (cursor == nullptr) {
    (void)File->CloseHandle(atom);
    (void)Fail(kHLNoMemory, __LINE__);
    return nullptr;
  }
  cursor->Atom = atom;
  cursor->Size = size;
  File->BuildPageTable(atom, size);
  return cursor;
}

int64_t TUlmarHL::CloseBlockCursor(BlockCursor* cursor) {
  if (cursor == nullptr) return kHLOk;
  File->FlushAtom(cursor->Atom);
  (void)File->CloseHandle(cursor->Atom);
  UlmarNodeFree(cursor, kNodeBlockCursor);
  return kHLOk;
}

int64_t TUlmarHL::ReadBlockCursorAt(BlockCursor* cursor, uint64_t offset, void* destination, uint64_t length) {
  if (File->ReadAtomAt(cursor->Atom, destination, length, offset) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

// The write refuses a block under a key context (37 from the store base).
int64_t TUlmarHL::WriteBlockCursorAt(BlockCursor* cursor, uint64_t offset, const void* source, uint64_t length) {
  if (File->WriteAtomAt(cursor->Atom, source, length, offset, 1) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::SetListTag(ListHandle* handle, uint64_t value) {
  if (File == nullptr || File->IsOpen() == 0) return Fail(kHLNotOpen, __LINE__);
  if (HasNoPage(handle->Access)) {
    LastStoreError = kHLNameNotFound;
    return kHLNameNotFound;
  }
  const int64_t status = File->SetChainValue(handle->Access->Page, value);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kHLOk;
}

int64_t TUlmarHL::GetListTag(ListHandle* handle, uint64_t* value) {
  if (File == nullptr || File->IsOpen() == 0) return Fail(kHLNotOpen, __LINE__);
  if (HasNoPage(handle->Access)) {
    LastStoreError = kHLNameNotFound;
    return kHLNameNotFound;
  }
  const int64_t status = File->GetChainValue(handle->Access->Page, value);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kHLOk;
}

}  // namespace zav

// The roots of a store: finding a root by its identifier and opening a list
// handle on its list, and the test whether a list has its page yet.
#include "memory/memory.h"
#include "memory/semaphores.h"
#include "store/base/nodes.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kNodeRoot = 9;
constexpr int64_t kHLNoRoot = 17;
constexpr int64_t kHLKeyNotWanted = 37;
constexpr int64_t kHLKeyWanted = 38;

void EnsureScratchPage() {
  if (ScratchPage == nullptr) ScratchPage = PgMemoryAlloc(1);
}

}  // namespace

// The match is made under hSem, and all four words of the identifier must agree: {1, 2, 3, 4} does
// not find {1, 2, 3, 5}. With no match LastStoreError is kHLNoRoot and the result null.
ListHandle* TUlmarHL::FindRoot(const uint32_t rootId[4], const void* key, uint64_t keyLength) {
  if ((key == nullptr) != (keyLength == 0)) LastStoreError = kHLBadArgument;
  EnsureScratchPage();
  const uint32_t code = CeWaitForSemaphore(hSem);
  RootNode* found = nullptr;
  for (RootNode* node = RootList; node != nullptr; node = node->NextRoot) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && node->Record.RootId[i] == rootId[i];
    if (same) {
      found = node;
      break;
    }
  }
  (void)CeSetSemaphore(hSem, code);
  if (found == nullptr) {
    LastStoreError = kHLNoRoot;
    return nullptr;
  }
  // OpenRootList takes hSem for itself, so the search has given it back by here.
  return OpenRootList(found, key, keyLength);
}

ListHandle* TUlmarHL::OpenRoot(const uint32_t rootId[4]) { return FindRoot(rootId, nullptr, 0); }

// Several handles can share one root: the list's page is opened once and kept in the node's
// RootAccess, and each call adds a new handle that points to it.
ListHandle* TUlmarHL::OpenRootList(RootNode* node, const void* key, uint64_t) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  // Every refusal leaves through here, so that hSem is given back on each path. A site of 0 marks
  // a key that does not fit the root, which sets the status without a call to Error.
  auto none = [&](int64_t status, int64_t site) -> ListHandle* {
    LastStoreError = status;
    if (site != 0) (void)Error(site);
    (void)CeSetSemaphore(hSem, code);
    return nullptr;
  };
  EnsureScratchPage();
  if (node->Encrypted == 0 && key != nullptr) return none(kHLKeyNotWanted, 0);
  if (node->Encrypted != 0 && key == nullptr) return none(kHLKeyWanted, 0);
  AccessRecord* access = &node->RootAccess;
  // Only the first open of a root gets here with no page; the holder count starts from 0 with it.
  if (access->Page == nullptr) {
    access->Page = File->OpenObject(node->Record.ListGate, nullptr);
    if (access->Page == nullptr) return none(kHLIoFailed, __LINE__);
    access->Counter = 0;
    access->Root = node;
  }
  auto* handle = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (handle == nullptr) return none(kHLNoMemory, __LINE__);
  // Counted only once the handle exists, so a failed allocation leaves the count as it was.
  ++access->Counter;
  // A root made by CreateRoot brings its semaphore along; for others the first open makes it.
  if (access->Semaphore == 0) {
    access->SemKey = 0;
    access->Semaphore = CeCreateSemaphore();
  }
  handle->Access = access;
  // The new handle goes to the front of the node's doubly linked chain.
  handle->NextInRoot = node->Handles;
  if (node->Handles != nullptr) node->Handles->PrevInRoot = handle;
  node->Handles = handle;
  (void)CeSetSemaphore(hSem, code);
  return handle;
}

// Appends the root's record to the root page; the node's RecordPointer then
// stands at its start. 5, or 30 with nothing kept.
int64_t TUlmarHL::AppendRootRecord(RootNode* node) {
  StorePointer* p = File->NewPointer(RootPage);
  if (p == nullptr) return kHLIoFailed;
  StorePointer* at = nullptr;
  // The order matters: the copy is taken after the object is begun and before the record is
  // written, while p still stands at the record's start.
  const bool written = File->BeginAtomObject(p) == kUlmarOk && (at = File->CopyPointer(p)) != nullptr &&
                       File->WriteRecord(p, &node->Record, sizeof(RootRecord)) == kUlmarOk &&
                       File->EndWrite(p) == kUlmarOk;
  (void)File->ReleasePointer(p);
  if (!written) {
    if (at != nullptr) (void)File->ReleasePointer(at);
    return kHLIoFailed;
  }
  // The former pointer is released only after the new record is written, so a failed append leaves
  // the node's pointer unchanged.
  if (node->RecordPointer != nullptr) (void)File->ReleasePointer(node->RecordPointer);
  node->RecordPointer = at;
  return kHLOk;
}

// The store's close takes hSem itself: a failed root change gives hSem back
// first and then closes.
ListHandle* TUlmarHL::CloseAfterRootFailure(uint32_t code, int64_t status, int64_t site) {
  (void)CeSetSemaphore(hSem, code);
  (void)Close();
  // Set after Close, so that the caller finds the cause of the failure and not what closing may
  // have left there.
  LastStoreError = status;
  (void)Error(site);
  return nullptr;
}

// Turns a store whose one root is named in the store's root record into one with a page of root
// records. Entered with hSem held, it returns with hSem given back on success and failure alike; a
// failure also closes the store.
int64_t TUlmarHL::MigrateSingleRoot(uint32_t code) {
  auto fail = [&](int64_t status, int64_t site) {
    (void)CloseAfterRootFailure(code, status, site);
    return status;
  };
  const uint64_t pageGate = File->CreateAtom(1, 1, 0, PageCtx);
  if (pageGate == 0) return fail(kHLIoFailed, __LINE__);
  RootPage = File->OpenObject(pageGate, PageCtx);
  if (RootPage == nullptr) return fail(UlmarLastStatus, __LINE__);
  if (AppendRootRecord(RootList) != kHLOk) return fail(kHLIoFailed, __LINE__);
  StoreRootRecord* r = Root();
  // An identifier of all zeros marks the store as moved to a root page: CreateRoot tests it and
  // does not migrate again.
  for (int i = 0; i < 4; ++i) r->RootId[i] = 0;
  r->RootListGate = pageGate;
  // The root page already holds its record when the store's root record that names it is written.
  if (File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex)) != kUlmarOk) return fail(kHLIoFailed, __LINE__);
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

ListHandle* TUlmarHL::CreateRoot(const uint32_t rootId[4], int64_t, int64_t flags) {
  uint32_t code = CeWaitForSemaphore(hSem);
  // Bit 0 is never stored in the root's flags: 7 becomes 6.
  flags &= ~int64_t{1};
  if (File->EncMode == 1) PageCtx = File->HeaderPrefix;
  for (RootNode* node = RootList; node != nullptr; node = node->NextRoot) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && node->Record.RootId[i] == rootId[i];
    if (same) {
      // A duplicate identifier is refused before anything is changed, so the store stays open,
      // unlike the failures further down.
      LastStoreError = kHLAlreadyBound;
      (void)CeSetSemaphore(hSem, code);
      return nullptr;
    }
  }
  const StoreRootRecord* r = Root();
  // One nonzero word is enough: {0, 0, 7, 0} gives 7, and the single root is migrated first.
  if ((r->RootId[0] | r->RootId[1] | r->RootId[2] | r->RootId[3]) != 0) {
    if (MigrateSingleRoot(code) != kHLOk) return nullptr;
    // The migration gave hSem back, so it is taken anew, and the later releases must use the new
    // code.
    code = CeWaitForSemaphore(hSem);
  }
  if (RootPage == nullptr) {
    RootPage = File->OpenObject(Root()->RootListGate, PageCtx);
    if (RootPage == nullptr) return CloseAfterRootFailure(code, kHLIoFailed, __LINE__);
  }
  const uint64_t listGate = File->CreateAtom(1, 1, 0, PageCtx);
  if (listGate == 0) return CloseAfterRootFailure(code, kHLIoFailed, __LINE__);
  auto* node = static_cast<RootNode*>(UlmarNodeAlloc(kNodeRoot));
  if (node == nullptr) return CloseAfterRootFailure(code, kHLNoMemory, __LINE__);
  // The node is linked before its record is filled; hSem is held until it is complete, which keeps
  // FindRoot from meeting it half made.
  node->NextRoot = RootList;
  if (RootList != nullptr) RootList->PrevRoot = node;
  RootList = node;
  node->Record.RootFlags = static_cast<uint32_t>(flags);
  node->Record.ListGate = listGate;
  node->Record.SpareGate = File->CreateAtom(1, 1, 0, PageCtx);
  if (node->Record.SpareGate == 0) return CloseAfterRootFailure(code, kHLIoFailed, __LINE__);
  for (int i = 0; i < 4; ++i) node->Record.RootId[i] = rootId[i];
  if (AppendRootRecord(node) != kHLOk) return CloseAfterRootFailure(code, kHLIoFailed, __LINE__);
  node->RootAccess.Root = node;
  node->RootAccess.SemKey = 0;
  node->RootAccess.Semaphore = CeCreateSemaphore();
  (void)CeSetSemaphore(hSem, code);
  return OpenRootList(node, nullptr, 0);
}

int64_t TUlmarHL::RemoveRoot(const uint32_t*) { return kHLNotProvided; }

// A Page of all one bits stands for a list without a page yet, and only that value answers 0.
int64_t TUlmarHL::HasListPage(ListHandle* handle) {
  return reinterpret_cast<uint64_t>(handle->Access->Page) == ~uint64_t{0} ? 0 : 1;
}

}  // namespace zav

// The roots of a store: finding a root by its identifier and opening a list
// handle on its list, and the test whether a list has its page yet.
#include "memory/memory.h"
#include "memory/semaphores.h"
#include "store/nodes.h"
#include "store/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kHLNoRoot = 17;
constexpr int64_t kHLKeyNotWanted = 37;
constexpr int64_t kHLKeyWanted = 38;

void EnsureScratchPage() {
  if (ScratchPage == nullptr) ScratchPage = PgMemoryAlloc(1);
}

}  // namespace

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
  return OpenRootList(found, key, keyLength);
}

ListHandle* TUlmarHL::OpenRoot(const uint32_t rootId[4]) { return FindRoot(rootId, nullptr, 0); }

ListHandle* TUlmarHL::OpenRootList(RootNode* node, const void* key, uint64_t) {
  const uint32_t code = CeWaitForSemaphore(hSem);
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
  if (access->Page == nullptr) {
    access->Page = File->OpenObject(node->Record.ListGate, nullptr);
    if (access->Page == nullptr) return none(kHLIoFailed, __LINE__);
    access->Counter = 0;
    access->Root = node;
  }
  auto* handle = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (handle == nullptr) return none(kHLNoMemory, __LINE__);
  ++access->Counter;
  if (access->Semaphore == 0) {
    access->SemKey = 0;
    access->Semaphore = CeCreateSemaphore();
  }
  handle->Access = access;
  handle->NextInRoot = node->Handles;
  if (node->Handles != nullptr) node->Handles->PrevInRoot = handle;
  node->Handles = handle;
  (void)CeSetSemaphore(hSem, code);
  return handle;
}

int64_t TUlmarHL::RemoveRoot(const uint32_t*) { return kHLNotProvided; }

int64_t TUlmarHL::HasListPage(ListHandle* handle) {
  return reinterpret_cast<uint64_t>(handle->Access->Page) == ~uint64_t{0} ? 0 : 1;
}

}  // namespace zav

// The typed open of a page: read it through the page cache, check its
// type and hand out a handle on it, at the head of the store's open list
// of that type; and the release of a whole chain to the allocator.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

// Holds hSem from the page read until the new handle is linked, so other users of the semaphore
// see one step. *out is written only on success.
int64_t TUlmar::OpenHandle(uint64_t page, uint64_t type, StoreHandle** out, void* key) {
  if (page == 0) return kUlmarBadArgument;
  void* context = key;
  if (key == nullptr) {
    // The same choice as OwnKeyFor makes, so the two have to change together.
    context = EncMode == 1 ? static_cast<void*>(HeaderPrefix) : nullptr;
  } else if (key == reinterpret_cast<void*>(~uintptr_t{0})) {
    context = nullptr;
  }
  const uint32_t code = CeWaitForSemaphore(hSem);
  // Each return after the wait goes through here; a plain return would leave hSem held.
  auto done = [&](int64_t status) {
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  const auto* p = static_cast<const uint8_t*>(ReadCPage(page, context));
  if (p == nullptr) {
    // Marked and check-failed reads go back unlogged with their own status. Another reason is
    // logged first and then replaced: a last status of 9 appears as 9 in the log, but the caller
    // gets 11.
    if (UlmarLastStatus != kUlmarMarked && UlmarLastStatus != kUlmarCheckFailed) {
      (void)Error(__LINE__);
      UlmarLastStatus = kUlmarBadArgument;
    }
    return done(UlmarLastStatus);
  }
  const auto* common = reinterpret_cast<const StorePage*>(p);
  if (common->Type != type) return done(Fail(kUlmarBadArgument, __LINE__));
  auto* h = static_cast<StoreHandle*>(UlmarNodeAlloc(kNodeHandle));
  if (h == nullptr) return done(Fail(kUlmarNoMemory, __LINE__));
  h->FirstPage = page;
  h->PageType = type;
  // Keeps the resolved context, so later reads through the handle, as in RereadFirstPage, use the
  // key that opened it. Only the pointer is stored, so the key bytes must outlive that use.
  h->Key = context;
  if (type == kPageList || type == kPageBlock) {
    uint64_t word = 0;
    StrUtil.MemCopy(&word, p + sizeof(StorePage), 8);
    h->HeadWord = word;
  }
  if (type == kPageList && (common->Flags & kPageFlagMarked) != 0) h->bMarked = 1;
  StoreHandle** head = OpenHandleList(this, type);
  if (head != nullptr) {
    h->NextHandle = *head;
    if (*head != nullptr) (*head)->PrevHandle = h;
    *head = h;
  }
  *out = h;
  return done(kUlmarOk);
}

StoreHandle* TUlmar::OpenObject(uint64_t page, void* key) {
  StoreHandle* h = nullptr;
  const int64_t status = OpenHandle(page, kPageObjectFirst, &h, key);
  // Also covers page 0, which OpenHandle refuses without setting the last status.
  UlmarLastStatus = static_cast<int32_t>(status);
  if (status == kUlmarOk) return h;
  if (status != kUlmarMarked && status != kUlmarCheckFailed) (void)Error(__LINE__);
  return nullptr;
}

bool TUlmar::RereadFirstPage(const StoreHandle* handle) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  const bool read = ReadCPage(handle->FirstPage, handle->Key) != nullptr;
  (void)CeSetSemaphore(hSem, code);
  return read;
}

StoreHandle* TUlmar::OpenList(uint64_t page, void* key) {
  StoreHandle* h = nullptr;
  const int64_t status = OpenHandle(page, kPageList, &h, key);
  UlmarLastStatus = static_cast<int32_t>(status);
  // Unlike in OpenObject, a marked or check-failed page is reported here too.
  if (status == kUlmarOk) return h;
  (void)Error(__LINE__);
  return nullptr;
}

StoreHandle* TUlmar::OpenBlock(uint64_t page) {
  StoreHandle* h = nullptr;
  return OpenHandle(page, kPageBlock, &h, NoHandle()) == kUlmarOk ? h : nullptr;
}

int64_t TUlmar::ReleaseChain(uint64_t firstPage, void* keyContext) {
  uint64_t page = firstPage;
  // A list atom's page index goes with it, after its data pages.
  uint64_t indexPage = 0;
  while (page != 0) {
    const uint32_t code = CeWaitForSemaphore(hSem);
    const auto* p = static_cast<const StorePage*>(ReadCPage(page, keyContext));
    // Taken before the page is freed, as its link cannot be relied on afterwards; p is not used
    // once hSem is released.
    const uint64_t next = p == nullptr ? 0 : p->NextPage;
    if (p != nullptr && page == firstPage && p->Type == kPageList) {
      indexPage = reinterpret_cast<const ListPage*>(p)->IndexPage;
    }
    (void)CeSetSemaphore(hSem, code);
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    const uint32_t again = CeWaitForSemaphore(hSem);
    const int64_t freed = FreePage(page, 1);
    if (freed != kUlmarOk) {
      (void)Fail(freed, __LINE__);
      (void)CeSetSemaphore(hSem, again);
      return freed;
    }
    (void)CeSetSemaphore(hSem, again);
    page = next;
    // With data pages 10, 11 and index pages 20, 21, the first end moves on to 20; clearing
    // indexPage makes the second end the last.
    if (page == 0) {
      page = indexPage;
      indexPage = 0;
    }
  }
  return kUlmarOk;
}

int64_t TUlmar::DeleteChain(StoreHandle* handle) {
  // FirstPage and Key are needed before the close. The handle is closed even when the release
  // fails, so the caller must not use it again.
  const int64_t status = ReleaseChain(handle->FirstPage, handle->Key);
  (void)CloseHandle(handle);
  return status;
}

}  // namespace zav

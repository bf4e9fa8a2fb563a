// Access records and the handles and cursors that lead to them: one record
// per opened list, counted by its handles, hanging below the record of the
// list it was reached through; records of one page share the page's
// semaphore through the shared-semaphore table. The list and object locks
// are the records' semaphores.
#include <cstdio>

#include "memory/memory.h"
#include "memory/semaphores.h"
#include "store/base/nodes.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeListHandle = 3;
constexpr int64_t kNodeAccess = 4;
constexpr int64_t kNodeCursor = 5;
constexpr uint64_t kNoPage = ~uint64_t{0};
constexpr uint64_t kGateLimit = (uint64_t{1} << 40) - 1;
constexpr uint64_t kChildWalkLimit = 4000000;
// The page types the opens of GetAccess load a list's page as.
constexpr uint64_t kObjectPageType = 6;
constexpr uint64_t kListPageType = 7;

uint64_t SemBucket(uint64_t a) { return ((a ^ (a >> 17)) ^ (a >> 33)) & 1023; }

bool RealPage(const StoreHandle* page) {
  return page != nullptr && reinterpret_cast<uint64_t>(page) != kNoPage;
}

}  // namespace

void (*g_UlmarHLBeforeParkedClose)(TUlmarHL*, ListHandle*) = nullptr;

uint64_t TUlmarHL::AcquireSharedSem(uint64_t page) {
  auto** bucket = reinterpret_cast<SharedSemEntry**>(&SharedSemTable[SemBucket(page)]);
  for (SharedSemEntry* e = *bucket; e != nullptr; e = e->Next) {
    if (e->Page == page) {
      ++e->References;
      return e->Semaphore;
    }
  }
  auto* e = static_cast<SharedSemEntry*>(AllocSFill(sizeof(SharedSemEntry), 0));
  if (e == nullptr) return CeCreateSemaphore();
  e->Page = page;
  e->Semaphore = CeCreateSemaphore();
  e->References = 1;
  e->Next = *bucket;
  *bucket = e;
  return e->Semaphore;
}

int64_t TUlmarHL::ReleaseSharedSem(uint64_t page) {
  auto** bucket = reinterpret_cast<SharedSemEntry**>(&SharedSemTable[SemBucket(page)]);
  SharedSemEntry* previous = nullptr;
  for (SharedSemEntry* e = *bucket; e != nullptr; previous = e, e = e->Next) {
    if (e->Page != page) continue;
    if (e->References > 0) --e->References;
    if (e->References < 1) {
      if (previous != nullptr) {
        previous->Next = e->Next;
      } else {
        *bucket = e->Next;
      }
      (void)CeDeleteSemaphore(e->Semaphore);
      (void)FreeS(e);
    }
    return 0;
  }
  return 0;
}

bool TUlmarHL::MadeAsFor(const AccessRecord* r, void* context, int64_t mode) const {
  if (!RealPage(r->Page)) return false;
  void* key = context;
  if (context == nullptr) {
    key = File->EncMode == 1 ? static_cast<void*>(File->HeaderPrefix) : nullptr;
  } else if (context == reinterpret_cast<void*>(~uintptr_t{0})) {
    key = nullptr;
  }
  const uint64_t type = (mode == 0 || mode == 3) ? kListPageType : kObjectPageType;
  return r->Page->Key == key && r->Page->PageType == type;
}

AccessRecord* TUlmarHL::GetAccess(AccessRecord* parent, uint64_t gateNum, ObjectCursor* cursor,
                                  uint64_t fieldSlot, void* context, int64_t mode) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto leave = [&](AccessRecord* result) {
    (void)CeSetSemaphore(hSem, code);
    return result;
  };
  if (gateNum != kNoPage && gateNum > kGateLimit) {
    LastStoreError = kHLBadArgument;
    (void)Error(__LINE__);
    return leave(nullptr);
  }
  const bool noPage = gateNum == 0 || gateNum == kNoPage;
  AccessRecord* found = nullptr;
  uint64_t steps = 0;
  for (AccessRecord* r = parent->Children; r != nullptr; r = r->Next) {
    if (++steps > kChildWalkLimit) {
      std::fprintf(stderr,
                   "TUlmarHL::GetAccess: CYCLE/overlong SubList chain (GateNum=%d) -- aborting to avoid "
                   "hSem-held livelock\n",
                   static_cast<int32_t>(gateNum));
      std::fflush(stderr);
      return leave(nullptr);
    }
    if (cursor != nullptr && noPage) {
      if (r->ObjNum == cursor->ObjNum && static_cast<uint64_t>(r->FieldSlot) == fieldSlot) found = r;
    } else if (RealPage(r->Page) && r->Page->FirstPage == gateNum &&
               (r->Parked < r->Counter || MadeAsFor(r, context, mode))) {
      // A record only parked handles hold is found as if they had been
      // closed: only by an open that would make it as it is (its page's
      // key and type); another open makes a record of its own, as it
      // would with no record there.
      found = r;
    }
    if (found != nullptr) break;
  }
  if (found == nullptr) {
    StoreHandle* page = reinterpret_cast<StoreHandle*>(kNoPage);
    if (!noPage) {
      page = (mode == 0 || mode == 3) ? File->OpenList(gateNum, context) : File->OpenObject(gateNum, context);
      if (page == nullptr) {
        LastStoreError = UlmarLastStatus;
        return leave(nullptr);
      }
    }
    found = static_cast<AccessRecord*>(UlmarNodeAlloc(kNodeAccess));
    if (found == nullptr) {
      if (RealPage(page)) (void)File->CloseHandle(page);
      LastStoreError = kHLNoMemory;
      (void)Error(__LINE__);
      return leave(nullptr);
    }
    found->Parent = parent;
    found->Next = parent->Children;
    if (parent->Children != nullptr) parent->Children->Prev = found;
    parent->Children = found;
    found->Page = page;
    found->Lazy = (mode == 3 && !RealPage(page)) ? 1 : 0;
    found->Cursor = cursor;
    found->Root = parent->Root;
    if (cursor != nullptr) {
      found->ObjNum = cursor->ObjNum;
      found->FieldSlot = static_cast<int64_t>(fieldSlot);
    }
    if (RealPage(page) && page->FirstPage != 0) {
      found->SemKey = page->FirstPage;
      found->Semaphore = AcquireSharedSem(page->FirstPage);
    } else {
      found->SemKey = 0;
      found->Semaphore = CeCreateSemaphore();
    }
  }
  ++found->Counter;
  return leave(found);
}

int64_t TUlmarHL::DuplicateHandle(ListHandle* handle, ListHandle** out) {
  auto* copy = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (copy == nullptr) {
    *out = nullptr;
    return Fail(kHLNoMemory, __LINE__);
  }
  const uint32_t code = CeWaitForSemaphore(hSem);
  StrUtil.MemCopy(copy, handle, sizeof(ListHandle));
  // The cached index page stays the first handle's: each handle gives back
  // only the page it loaded itself.
  copy->IndexPage = nullptr;
  copy->InsertIndexPage = nullptr;
  copy->PrevInRoot = nullptr;
  copy->NextInRoot = nullptr;
  ++copy->Access->Counter;
  *out = copy;
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

ListHandle* TUlmarHL::OpenSubListHandle(ListHandle* parent, uint64_t gateNum, void* context, int64_t mode) {
  if (context == nullptr && File != nullptr && File->EncMode == 1) context = File->HeaderPrefix;
  AccessRecord* access = GetAccess(parent->Access, gateNum, nullptr, 0, context, mode);
  if (access == nullptr) return nullptr;
  auto* handle = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (handle == nullptr) {
    // The count GetAccess raised goes back, with the record it may have made.
    const uint32_t code = CeWaitForSemaphore(hSem);
    DropAccessCount(access);
    (void)CeSetSemaphore(hSem, code);
    (void)Fail(kHLNoMemory, __LINE__);
    return nullptr;
  }
  handle->Access = access;
  handle->Binding = parent->Binding;
  return handle;
}

void TUlmarHL::DropAccessCount(AccessRecord* r) {
  if (r->Counter > 0) --r->Counter;
  if (r->Counter != 0) return;
  if (r->Parent != nullptr) {
    if (r->Prev != nullptr) {
      r->Prev->Next = r->Next;
    } else {
      r->Parent->Children = r->Next;
    }
    if (r->Next != nullptr) r->Next->Prev = r->Prev;
  } else if (r->Root == nullptr || &r->Root->RootAccess == r) {
    // A root's own record lives in its root node.
    return;
  }
  // Else a new field list's record, outside the tree: only its handle had it.
  if (r->SemKey != 0) {
    (void)ReleaseSharedSem(r->SemKey);
  } else {
    (void)CeDeleteSemaphore(r->Semaphore);
  }
  if (RealPage(r->Page)) (void)File->CloseHandle(r->Page);
  r->Page = nullptr;
  UlmarNodeFree(r, kNodeAccess);
}

void TUlmarHL::ChainCursor(ObjectCursor* cursor) {
  AccessRecord* r = cursor->Owner->Access;
  cursor->NextCursor = r->Cursors;
  r->Cursors = cursor;
}

void TUlmarHL::UnchainCursor(ObjectCursor* cursor) {
  AccessRecord* r = cursor->Owner->Access;
  if (r->Cursors == cursor) {
    r->Cursors = cursor->NextCursor;
    return;
  }
  for (ObjectCursor* c = r->Cursors; c != nullptr; c = c->NextCursor) {
    if (c->NextCursor == cursor) {
      c->NextCursor = cursor->NextCursor;
      return;
    }
  }
}

// A cursor made through the handle stands on its record's page and names
// the handle: the handle stays open until its cursors are freed.
bool TUlmarHL::HandleHasCursors(ListHandle* handle) {
  AccessRecord* r = handle->Access;
  const uint64_t token = LockList(r, __LINE__);
  bool open = false;
  for (ObjectCursor* c = r->Cursors; c != nullptr && !open; c = c->NextCursor) open = c->Owner == handle;
  (void)UnlockList(r, __LINE__, token);
  return open;
}

int64_t TUlmarHL::CloseHandle(ListHandle* handle) {
  if (HandleHasCursors(handle)) return kHLCursorsOpen;
  const uint32_t code = CeWaitForSemaphore(hSem);
  const int64_t status = CloseHandleHeld(handle);
  (void)CeSetSemaphore(hSem, code);
  return status;
}

int64_t TUlmarHL::CloseHandleHeld(ListHandle* handle) {
  AccessRecord* r = handle->Access;
  if (r->Children != nullptr) return kHLSubListOpen;
  DropAccessCount(r);
  if (handle->IndexPage != nullptr) {
    (void)File->CloseHandle(handle->IndexPage);
    handle->IndexPage = nullptr;
  }
  if (handle->InsertIndexPage != nullptr) {
    (void)File->CloseHandle(handle->InsertIndexPage);
    handle->InsertIndexPage = nullptr;
  }
  UlmarNodeFree(handle, kNodeListHandle);
  return kHLOk;
}

// Locks on this path, outermost first: a list lock, then hSem, then the
// store file's semaphore. The page read below takes only the file's
// semaphore and is done before hSem is taken; the close under hSem calls
// into the file as every close does, and no list lock is taken at all (a
// parked handle has no cursors: parking refuses one with cursors, and
// nothing reads through it until it is taken back).
int64_t TUlmarHL::CloseParkedHandle(ListHandle* handle) {
  // The page is read as taking the handle back reads it, so that the
  // cache is left as the drop always left it. The parked count still holds
  // the record and its page.
  (void)File->RereadFirstPage(handle->Access->Page);
  if (g_UlmarHLBeforeParkedClose != nullptr) g_UlmarHLBeforeParkedClose(this, handle);
  const uint32_t code = CeWaitForSemaphore(hSem);
  AccessRecord* r = handle->Access;
  if (r->Parked > 0) --r->Parked;
  const int64_t status = CloseHandleHeld(handle);
  // Records of sub-lists another handle opened below the same record stay
  // in the tree: the handle goes without them, as CloseListHandle lets go.
  if (status == kHLSubListOpen) ReleaseListHandleHeld(handle);
  (void)CeSetSemaphore(hSem, code);
  if (status == kHLSubListOpen) {
    UlmarNodeFree(handle, kNodeListHandle);
    return FlushAfterListClose();
  }
  return kHLOk;
}

int64_t TUlmarHL::OtherListHolders(const AccessRecord* r) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  const int64_t others = static_cast<int64_t>(r->Counter) - static_cast<int64_t>(r->Parked) - 1;
  (void)CeSetSemaphore(hSem, code);
  return others;
}

int64_t TUlmarHL::ParkHandle(ListHandle* handle, ListHandle* parent, void* context, int64_t mode) {
  if (HandleHasCursors(handle)) return kHLCursorsOpen;
  const uint32_t code = CeWaitForSemaphore(hSem);
  AccessRecord* r = handle->Access;
  if (r->Children != nullptr || handle->AnchorPage != nullptr || r->Cursor != nullptr ||
      r->Parent != parent->Access || !MadeAsFor(r, context, mode)) {
    (void)CeSetSemaphore(hSem, code);
    return kHLSubListOpen;
  }
  ++r->Parked;
  if (handle->IndexPage != nullptr) {
    (void)File->CloseHandle(handle->IndexPage);
    handle->IndexPage = nullptr;
  }
  handle->Binding = nullptr;
  handle->IndexGate = 0;
  handle->NextObjId = 0;
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

bool TUlmarHL::ResumeHandle(ListHandle* handle, ListHandle* parent) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  AccessRecord* r = handle->Access;
  if (r->Parked > 0) --r->Parked;
  handle->Binding = parent->Binding;
  (void)CeSetSemaphore(hSem, code);
  // The open it stands for reads the list's page: the page cache is left
  // as that read leaves it.
  return File->RereadFirstPage(r->Page);
}

int64_t TUlmarHL::OpenRootHandle(ListHandle* handle, ListHandle** out) {
  if (handle->Access->Cursor != nullptr) return kHLBadArgument;
  auto* opened = static_cast<ListHandle*>(UlmarNodeAlloc(kNodeListHandle));
  if (opened == nullptr) {
    *out = nullptr;
    return Fail(kHLNoMemory, __LINE__);
  }
  const uint32_t code = CeWaitForSemaphore(hSem);
  RootNode* root = handle->Access->Root;
  ++root->RootAccess.Counter;
  opened->Access = &root->RootAccess;
  root->RootAccess.Root = root;
  opened->NextInRoot = root->Handles;
  if (root->Handles != nullptr) root->Handles->PrevInRoot = opened;
  root->Handles = opened;
  (void)CeSetSemaphore(hSem, code);
  *out = opened;
  return kHLOk;
}

int64_t TUlmarHL::CloseRootHandle(ListHandle* handle) {
  AccessRecord* r = handle->Access;
  if (r->Cursor != nullptr) return kHLBadArgument;
  if (HandleHasCursors(handle)) return kHLCursorsOpen;
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (r->Counter > 0) --r->Counter;
  if (r->Counter == 0) {
    if (RealPage(r->Page) && File->CloseHandle(r->Page) != kUlmarOk) {
      LastStoreError = kHLIoFailed;
      (void)Error(__LINE__);
      (void)CeSetSemaphore(hSem, code);
      return kHLIoFailed;
    }
    r->Page = nullptr;
  }
  if (handle->InsertIndexPage != nullptr) {
    (void)File->CloseHandle(handle->InsertIndexPage);
    handle->InsertIndexPage = nullptr;
  }
  RootNode* root = r->Root;
  if (handle->PrevInRoot != nullptr) {
    handle->PrevInRoot->NextInRoot = handle->NextInRoot;
  } else if (root != nullptr && root->Handles == handle) {
    root->Handles = handle->NextInRoot;
  }
  if (handle->NextInRoot != nullptr) handle->NextInRoot->PrevInRoot = handle->PrevInRoot;
  (void)CeSetSemaphore(hSem, code);
  UlmarNodeFree(handle, kNodeListHandle);
  return kHLOk;
}

int64_t TUlmarHL::CopyCursor(ObjectCursor* cursor, ObjectCursor** out) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  *out = nullptr;
  auto* copy = static_cast<ObjectCursor*>(UlmarNodeAlloc(kNodeCursor));
  if (copy == nullptr) return Fail(kHLNoMemory, __LINE__);
  StrUtil.MemCopy(copy, cursor, sizeof(ObjectCursor));
  // The copy stands on a pointer of its own, so that freeing the cursor and
  // its copy gives back two pointers and not one twice.
  if (cursor->Pointer != nullptr) {
    copy->Pointer = File->CopyPointer(cursor->Pointer);
    if (copy->Pointer == nullptr) {
      UlmarNodeFree(copy, kNodeCursor);
      return Fail(kHLNoMemory, __LINE__);
    }
  }
  copy->NextCursor = nullptr;
  const uint64_t token = LockObject(cursor, __LINE__);
  ChainCursor(copy);
  (void)UnlockObject(cursor, __LINE__, token);
  *out = copy;
  return kHLOk;
}

int64_t TUlmarHL::FreeCursor(ObjectCursor* cursor) {
  if (reinterpret_cast<uint64_t>(cursor) == kNoPage) return kHLOk;
  const uint64_t token = LockObject(cursor, __LINE__);
  if (cursor->Pointer != nullptr && File->ReleasePointer(cursor->Pointer) != kUlmarOk) {
    LastStoreError = kHLIoFailed;
    (void)Error(__LINE__);
    (void)UnlockObject(cursor, __LINE__, token);
    return kHLIoFailed;
  }
  // A freed cursor leaves its record's chain, so that the chain never leads
  // to a node given back.
  UnchainCursor(cursor);
  (void)UnlockObject(cursor, __LINE__, token);
  ForgetCursorWalk(cursor);
  UlmarNodeFree(cursor, kNodeCursor);
  return kHLOk;
}

int64_t TUlmarHL::BindHandle(ListHandle* handle, TransactionRecord* tx) {
  if (handle == nullptr) {
    LastStoreError = kHLNotOpen;
    return kHLNotOpen;
  }
  if (handle->Binding != nullptr) {
    LastStoreError = kHLAlreadyBound;
    return kHLAlreadyBound;
  }
  RootNode* root = handle->Access->Root;
  if (tx->BoundRoot != nullptr && tx->BoundRoot != root) {
    LastStoreError = kHLOtherRoot;
    return kHLOtherRoot;
  }
  handle->Binding = tx;
  tx->BoundRoot = root;
  return kHLOk;
}

int64_t TUlmarHL::BindCursor(ObjectCursor* cursor, TransactionRecord* tx) {
  if (cursor->Binding != nullptr) return kHLAlreadyBound;
  if (tx->BoundRoot != nullptr) return kHLOtherRoot;
  cursor->Binding = tx;
  return kHLOk;
}

int64_t TUlmarHL::NotProvidedA(int64_t) { return kHLNotProvided; }

void* TUlmarHL::NotProvidedB(int64_t) {
  LastStoreError = kHLNotProvided;
  return nullptr;
}

int64_t TUlmarHL::MaterializeSubList(ListHandle* handle, int64_t a, int64_t b, uint64_t* token) {
  if ((a == 0) != (b == 0)) return kHLBadArgument;
  AccessRecord* r = handle->Access;
  *token = LockList(r, __LINE__);
  if (reinterpret_cast<uint64_t>(r->Page) != kNoPage) return 0;
  auto fail = [&](int64_t status, int64_t site, bool report) {
    LastStoreError = status;
    if (report) (void)Error(site);
    (void)UnlockList(r, __LINE__, *token);
    return status == kHLBadArgument ? int64_t{kHLBadArgument} : int64_t{0};
  };
  if (r->Cursor == nullptr) return fail(kHLBadArgument, __LINE__, true);
  StorePointer* copy = File->CopyPointer(r->Cursor->Pointer);
  if (copy == nullptr) return fail(kHLNoPointer, __LINE__, true);
  uint64_t gate = 0;
  const int64_t made = CreateFieldAtom(copy, handle->AnchorOffset, handle->AnchorField, &gate,
                                       handle->AnchorFieldCount, 1);
  (void)File->ReleasePointer(copy);
  LastStoreError = made;
  if (made != kHLOk) {
    (void)UnlockList(r, __LINE__, *token);
    return 0;
  }
  StoreHandle* page = File->OpenObject(gate, PageCtx);
  if (page == nullptr) return fail(kHLIoFailed, __LINE__, true);
  r->Page = page;
  r->Lazy = 0;
  return 0;
}

uint64_t TUlmarHL::LockList(AccessRecord* access, int64_t) { return CeWaitForSemaphore(access->Semaphore); }

uint64_t TUlmarHL::UnlockList(AccessRecord* access, int64_t, uint64_t token) {
  return CeSetSemaphore(access->Semaphore, static_cast<uint32_t>(token));
}

uint64_t TUlmarHL::LockObject(ObjectCursor* cursor, int64_t tag) { return LockList(cursor->Owner->Access, tag); }

uint64_t TUlmarHL::UnlockObject(ObjectCursor* cursor, int64_t tag, uint64_t token) {
  return UnlockList(cursor->Owner->Access, tag, token);
}

uint64_t TUlmarHL::LockHandle(ListHandle* handle) { return LockList(handle->Access, 0); }

uint64_t TUlmarHL::UnlockHandle(ListHandle* handle, uint64_t token) { return UnlockList(handle->Access, 0, token); }

}  // namespace zav

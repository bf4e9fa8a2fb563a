// Handles and pointers: the making, copying, testing and freeing of the
// store's handles and of the pointers on their chains, the store's three
// open-handle lists and each handle's pointer list.
//
// Locks: hSem guards the open-handle lists, the node semaphore every
// pointer list; hSem is always taken first.
#include <cstdio>
#include <initializer_list>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

// Refusals of a copy from a pointer already given back, for the whole process.
int64_t g_DoubleOwnershipCount = 0;
// Caps only the printing: refusals that find the count at 0 to 49 write to stderr, while later
// ones are still counted and still refused. The count changes only while CopyPointer holds the
// node semaphore.
constexpr int64_t kDoubleOwnershipReports = 50;

// Puts the pointer at the head of its handle's list; the node semaphore is held.
void LinkAtHead(StorePointer* p) {
  // The caller must have set p->Handle already, since the list is found through it.
  StoreHandle* h = p->Handle;
  p->PrevPointer = nullptr;
  p->NextPointer = h->FirstPointer;
  if (h->FirstPointer != nullptr) h->FirstPointer->PrevPointer = p;
  h->FirstPointer = p;
}

}  // namespace

namespace store_detail {

// Hands out the address of the list head, not the head itself, so that an unlink can replace the
// first entry in place. A type without an open list gives null, which callers must test.
StoreHandle** OpenHandleList(TUlmar* store, uint64_t type) {
  switch (type) {
    case kPageList: return &store->ListHandles;
    case kPageBlock: return &store->BlockHandles;
    case kPageObjectFirst: return &store->ObjectHandles;
    default: return nullptr;
  }
}

}  // namespace store_detail

// The mark works by its address alone: every call returns the same static object, which is linked
// to no handle.
StorePointer* AbandonedWriteMark() {
  static StorePointer abandoned = {};
  return &abandoned;
}

// The new pointer stands on the first payload byte of the handle's first page. Only the linking
// needs the node semaphore, as no other thread can reach the node before that.
StorePointer* TUlmar::NewPointer(StoreHandle* handle) {
  auto* p = static_cast<StorePointer*>(UlmarNodeAlloc(kNodePointer));
  if (p == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return nullptr;
  }
  p->Handle = handle;
  p->PageNo = handle->FirstPage;
  p->Offset = kChainDataStart;
  HeldSem held(UlmarNodeSemaphore());
  LinkAtHead(p);
  return p;
}

StorePointer* TUlmar::NewPointerAtStart(StoreHandle* handle) {
  StorePointer* p = NewPointer(handle);
  if (p != nullptr) p->Offset = kChainDataStart;
  return p;
}

// The copy shares the source's handle and joins the same pointer list, so it ends with
// ReleasePointer. Position and handle are read under the node semaphore, which keeps a release of
// the source from running in between.
StorePointer* TUlmar::CopyPointer(StorePointer* pointer) {
  if (pointer == nullptr) {
    (void)FailQuiet(kUlmarBadArgument);
    return nullptr;
  }
  HeldSem held(UlmarNodeSemaphore());
  auto done = [&](StorePointer* result) {
    held.Give();
    return result;
  };
  if (pointer->Handle == nullptr) {
    (void)Fail(kUlmarBadArgument, __LINE__);
    return done(nullptr);
  }
  auto* p = static_cast<StorePointer*>(UlmarNodeAlloc(kNodePointer));
  if (p == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return done(nullptr);
  }
  // The allocator can hand out the source's own node only if that node was already back in the
  // pool. Linking it again would make it its own neighbour in the list.
  if (p == pointer) {
    // The source went back to the pool while still in use: keep the node
    // allocated and unlinked so its holder's memory stays valid.
    if (g_DoubleOwnershipCount < kDoubleOwnershipReports) {
      std::fprintf(stderr, "TUlmar::CopyPointer: DOUBLE-OWNERSHIP node=%p (freed twice) - refusing copy\n",
                   static_cast<void*>(pointer));
      std::fflush(stderr);
    }
    ++g_DoubleOwnershipCount;
    (void)Fail(kUlmarNoMemory, __LINE__);
    return done(nullptr);
  }
  p->Handle = pointer->Handle;
  p->PageNo = pointer->PageNo;
  p->Offset = pointer->Offset;
  LinkAtHead(p);
  return done(p);
}

// Unlike CopyPointer, this builds a private handle with the same type, first page and key. Neither
// node is put on a list, so the pair is invisible to CloseHandle and FreeOpenHandles and its
// holder must give it back with FreePointer.
StorePointer* TUlmar::DupPointer(StorePointer* pointer) {
  if (pointer == nullptr) {
    (void)FailQuiet(kUlmarBadArgument);
    return nullptr;
  }
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto done = [&](StorePointer* result) {
    (void)CeSetSemaphore(hSem, code);
    return result;
  };
  auto* p = static_cast<StorePointer*>(UlmarNodeAlloc(kNodePointer));
  if (p == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return done(nullptr);
  }
  auto* h = static_cast<StoreHandle*>(UlmarNodeAlloc(kNodeHandle));
  if (h == nullptr) {
    // The pointer node is not linked anywhere yet, so it can go straight back when the second
    // allocation fails.
    UlmarNodeFree(p, kNodePointer);
    (void)Fail(kUlmarNoMemory, __LINE__);
    return done(nullptr);
  }
  const StoreHandle* source = pointer->Handle;
  if (source != nullptr) {
    h->PageType = source->PageType;
    h->FirstPage = source->FirstPage;
    h->Key = source->Key;
  }
  p->Handle = h;
  p->PageNo = pointer->PageNo;
  p->Offset = pointer->Offset;
  return done(p);
}

// Frees the handle along with the pointer and touches no list, which fits the pair DupPointer
// makes. A pointer from NewPointer or CopyPointer shares its handle with others and belongs to
// ReleasePointer.
int64_t TUlmar::FreePointer(StorePointer* pointer) {
  if (pointer == nullptr) return kUlmarOk;
  if (pointer->Handle != nullptr) UlmarNodeFree(pointer->Handle, kNodeHandle);
  UlmarNodeFree(pointer, kNodePointer);
  return kUlmarOk;
}

// Takes one pointer off its handle's list and leaves the handle open, even when the list becomes
// empty.
int64_t TUlmar::ReleasePointer(StorePointer* pointer) {
  if (pointer == nullptr) return kUlmarOk;
  HeldSem held(UlmarNodeSemaphore());
  StoreHandle* h = pointer->Handle;
  if (h != nullptr) {
    // A head that is no longer the head (a second release) leaves the
    // handle's list as it is.
    if (pointer->PrevPointer == nullptr) {
      if (h->FirstPointer == pointer) h->FirstPointer = pointer->NextPointer;
    } else {
      pointer->PrevPointer->NextPointer = pointer->NextPointer;
    }
    if (pointer->NextPointer != nullptr) pointer->NextPointer->PrevPointer = pointer->PrevPointer;
    (void)UlmarQuarantineFree(pointer, kNodePointer);
  }
  held.Give();
  return kUlmarOk;
}

// Frees the handle and every pointer still on its list, so none of them may be used afterwards. It
// does not touch the open-handle lists: the caller unlinks the handle first.
int64_t TUlmar::FreeHandle(StoreHandle* handle) {
  const uint64_t sem = UlmarNodeSemaphore();
  const uint32_t code = CeWaitForSemaphore(sem);
  StorePointer* slow = handle->FirstPointer;
  StorePointer* fast = handle->FirstPointer;
  // Slow moves one node and fast two, so they can meet only if the list loops. An empty or
  // one-node list skips the loop.
  while (fast != nullptr && fast->NextPointer != nullptr) {
    slow = slow->NextPointer;
    fast = fast->NextPointer->NextPointer;
    if (slow == fast) {
      std::fprintf(stderr,
                   "TUlmar::FreeHandle: CYCLIC FirstPointer list (corrupt collection) ?????? skipping "
                   "pointer-free to avoid double-free\n");
      std::fflush(stderr);
      (void)UlmarQuarantineFree(handle, kNodeHandle);
      (void)CeSetSemaphore(sem, code);
      return 0;
    }
  }
  for (StorePointer* p = handle->FirstPointer; p != nullptr;) {
    // The successor is read before the node is given up.
    StorePointer* next = p->NextPointer;
    (void)UlmarQuarantineFree(p, kNodePointer);
    p = next;
  }
  (void)UlmarQuarantineFree(handle, kNodeHandle);
  (void)CeSetSemaphore(sem, code);
  return kUlmarOk;
}

int64_t TUlmar::CloseHandle(StoreHandle* handle) {
  if (handle == NoHandle()) return kUlmarOk;
  if (handle == nullptr) return FailQuiet(kUlmarBadArgument);
  const uint32_t code = CeWaitForSemaphore(hSem);
  // Unlinking comes first, under hSem, so no list still leads to the handle when it is freed.
  // FreeHandle then takes the node semaphore inside hSem, the required order.
  UnlinkOpenHandle(this, handle);
  (void)FreeHandle(handle);
  (void)CeSetSemaphore(hSem, code);
  return kUlmarOk;
}

namespace store_detail {

// PageType must still be the type the handle was listed under, because it selects the head to
// repair. Clearing both neighbours makes a second call harmless.
void UnlinkOpenHandle(TUlmar* store, StoreHandle* handle) {
  StoreHandle** head = OpenHandleList(store, handle->PageType);
  if (handle->PrevHandle == nullptr) {
    if (head != nullptr && *head == handle) *head = handle->NextHandle;
  } else {
    handle->PrevHandle->NextHandle = handle->NextHandle;
  }
  if (handle->NextHandle != nullptr) handle->NextHandle->PrevHandle = handle->PrevHandle;
  handle->PrevHandle = nullptr;
  handle->NextHandle = nullptr;
  if (handle->PageType == kPageList && handle->PageTable != nullptr) {
    (void)PgMemoryFree(handle->PageTable);
    handle->PageTable = nullptr;
    handle->WriteMark = nullptr;  // the table's entry count
  }
}

// Each pass must move the head on, which relies on UnlinkOpenHandle finding the same list through
// PageType. hSem is not taken here, so keeping others off the lists is up to the caller.
void FreeOpenHandles(TUlmar* store) {
  for (StoreHandle** head : {&store->ListHandles, &store->BlockHandles, &store->ObjectHandles}) {
    while (*head != nullptr) {
      StoreHandle* h = *head;
      UnlinkOpenHandle(store, h);
      (void)store->FreeHandle(h);
    }
  }
}

// Makes sure a failed read never reports success: if no status was recorded, a bad-argument status
// is stored and returned.
int64_t ReadFailure() {
  if (UlmarLastStatus == kUlmarOk) UlmarLastStatus = kUlmarBadArgument;
  return UlmarLastStatus;
}

int64_t PointerPosition(const StorePointer* pointer, uint64_t* page, uint64_t* offset) {
  if (pointer == nullptr || pointer->Handle == nullptr) return 0;
  *page = pointer->PageNo;
  *offset = pointer->Offset;
  return 1;
}

}  // namespace store_detail

// The end is the LastPage and LastEnd of the chain's first page. With LastPage 9 and LastEnd 300,
// (9, 300) gives 1, while (9, 299) and (7, 4000) give 0. Failures also give 1, so a loop that
// reads until the end stops.
int64_t TUlmar::IsAtEnd(StorePointer* pointer) {
  if (pointer == nullptr || pointer->Handle == nullptr) {
    (void)Fail(kUlmarBadArgument, __LINE__);
    return 1;
  }
  StoreHandle* h = pointer->Handle;
  HeldSem held(hSem);
  const void* here = ReadCPage(pointer->PageNo, h->Key);
  const auto* first = here == nullptr ? nullptr : static_cast<const ObjectFirstPage*>(ReadCPage(h->FirstPage, h->Key));
  if (first == nullptr) {
    (void)Error(__LINE__);
    held.Give();
    return 1;
  }
  // Both values are copied out before hSem is given back, as the page lies in the shared cache.
  const uint64_t lastPage = first->LastPage;
  const uint64_t lastEnd = first->LastEnd;
  held.Give();
  if (pointer->PageNo != lastPage) return 0;
  return pointer->Offset >= lastEnd ? 1 : 0;
}

int64_t TUlmar::RewindPointer(StorePointer* pointer) {
  pointer->PageNo = pointer->Handle->FirstPage;
  pointer->Offset = kChainDataStart;
  return kUlmarOk;
}

// Returns 1 when a lies before b, 2 when they are equal and 3 when b is not found ahead of a. On a
// chain 5, 9, 12, comparing page 5 with page 12 follows 9, then 12, and gives 1; the reverse meets
// next page 0 and gives 3.
int64_t TUlmar::ComparePointers(StorePointer* a, StorePointer* b) {
  if (a->PageNo == b->PageNo) {
    if (a->Offset == b->Offset) return 2;
    return a->Offset < b->Offset ? 1 : 3;
  }
  void* key = a->Handle == nullptr ? nullptr : a->Handle->Key;
  uint64_t page = a->PageNo;
  // A damaged chain that loops would never reach next page 0, so a page that comes round again
  // ends the walk with an error.
  ChainLoopWatch watch(page);
  while (true) {
    const uint32_t code = CeWaitForSemaphore(hSem);
    const auto* p = static_cast<const StorePage*>(ReadCPage(page, key));
    const uint64_t next = p == nullptr ? 0 : p->NextPage;
    (void)CeSetSemaphore(hSem, code);
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    if (next == b->PageNo) return 1;
    if (next == 0) return 3;
    if (watch.Returns(next)) return Fail(kUlmarCheckFailed, __LINE__);
    page = next;
  }
}

}  // namespace zav

// Throwing a list's whole content away at once: a reset leaves a new
// list's state (an empty index and a fresh header, the atoms' first pages,
// tag and blocks kept); a clear cuts both atoms back or releases what the
// objects own. Both refuse while anybody else holds the list, and while
// a transaction has records in it that its commit has yet to write.
#include <algorithm>
#include <cstdio>

#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kHLListShared = 33;
// A transaction's chain that runs on past this many records loops.
constexpr uint64_t kChainWalkLimit = uint64_t{1} << 32;

// Where a transaction's newest record lies and the key its chain reads with.
struct PendingHead {
  uint64_t Gate;
  uint64_t Offset;
  void* Key;
};

bool HoldsPage(const uint64_t* pages, uint64_t n, uint64_t page) { return std::binary_search(pages, pages + n, page); }

}  // namespace

int64_t TUlmarHL::ListHasPendingWrites(StoreHandle* page) {
  uint64_t count = 0;
  if (File->ChainPageNumbers(page->FirstPage, nullptr, 0, &count) != kUlmarOk) return Fail(kHLIoFailed, __LINE__);
  auto* pages = static_cast<uint64_t*>(AllocS(static_cast<int64_t>(count * sizeof(uint64_t))));
  if (pages == nullptr) return Fail(kHLNoMemory, __LINE__);
  uint64_t listed = 0;
  if (File->ChainPageNumbers(page->FirstPage, pages, count, &listed) != kUlmarOk || listed != count) {
    (void)FreeS(pages);
    return Fail(kHLIoFailed, __LINE__);
  }
  std::sort(pages, pages + count);
  bool held = false;
  PendingHead* heads = nullptr;
  int32_t n = 0;
  StorePointer* p = nullptr;
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    // The chains the finisher is still to walk: of open transactions, and
    // of ended ones that wait in its queue. A failed walk drops its pointer
    // and leaves nothing to walk. A writer moves its head's gate and offset
    // together under the file's semaphore.
    store_detail::HeldSem fileHeld(File->hSem);
    // A slot the log left unfinished whose transaction started before any
    // of this process (its writer died with an earlier process) is never
    // written again: nobody ends it and the finisher never queues it.
    const int64_t firstStart = __atomic_load_n(&FirstTxStart, __ATOMIC_ACQUIRE);
    heads = static_cast<PendingHead*>(AllocS(static_cast<int64_t>((TxSlotCapacity + 1) * sizeof(PendingHead))));
    for (int32_t i = 0; heads != nullptr && i < TxSlotCapacity; ++i) {
      const TransactionRecord* t = TxSlots[i];
      if (t == nullptr || t->Log.HeadGate == 0) continue;
      if (firstStart == 0 || t->Log.StartTime < firstStart) continue;
      const uint32_t state = t->Log.State;
      const bool queued = (state == kTxCommitAsked || state == kTxRollbackAsked) && t->LogPointer != nullptr;
      if (state != kTxBegun && !queued) continue;
      void* key = t->WriteContext;
      if (key == nullptr && File->EncMode == 1) key = File->HeaderPrefix;
      if (key == nullptr && TxLogHandle != nullptr) key = TxLogHandle->Key;
      heads[n++] = {static_cast<uint64_t>(t->Log.HeadGate), static_cast<uint64_t>(t->Log.HeadOffset), key};
    }
    fileHeld.Give();  // before the pointer's copy, which takes it itself
    // A sub-list's gate waits to be written into its owner's field.
    for (auto* d = static_cast<DeferredSlotChange*>(DeferredSlots); d != nullptr; d = d->Next) {
      if (d->OwnerPointer != nullptr && HoldsPage(pages, count, d->OwnerPointer->PageNo)) held = true;
    }
    if (!held && n != 0 && TxLogPointer != nullptr) p = File->DupPointer(TxLogPointer);
    (void)CeSetSemaphore(hSem, code);
  }
  if (heads == nullptr || (!held && n != 0 && p == nullptr)) {
    if (heads != nullptr) (void)FreeS(heads);
    (void)FreeS(pages);
    return Fail(kHLNoMemory, __LINE__);
  }
  const uint32_t h = ObjectRecordBytes();
  for (int32_t i = 0; !held && i < n; ++i) {
    p->Handle->Key = heads[i].Key;
    p->PageNo = heads[i].Gate;
    p->Offset = heads[i].Offset;
    for (uint64_t steps = 0;; ++steps) {
      // A record that cannot be read may lie in the list as well.
      ObjectRecord r = {};
      if (steps == kChainWalkLimit || HoldsPage(pages, count, p->PageNo) || File->ReadBytes(p, &r, h) != kUlmarOk) {
        held = true;
        break;
      }
      if (r.NextGate == 0) break;
      p->PageNo = r.NextGate;
      p->Offset = r.NextOffset;
    }
  }
  if (p != nullptr) (void)File->FreePointer(p);
  (void)FreeS(heads);
  (void)FreeS(pages);
  return held ? 1 : 0;
}

int64_t TUlmarHL::ListInUse(const AccessRecord* r) {
  if (r->Cursors != nullptr) return kHLCursorsOpen;
  return OtherListHolders(r) != 0 ? kHLListShared : 0;
}

int64_t TUlmarHL::ResetList(ListHandle* handle) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  AccessRecord* a = handle->Access;
  {
    const uint64_t first = LockList(a, __LINE__);
    const int64_t busy = ListInUse(a);
    (void)UnlockList(a, __LINE__, first);
    if (busy != 0) return busy;
  }
  if (HasListPage(handle) == 0) return kHLOk;
  // The finisher rewrites the records of queued commits in place: the
  // atoms are cut back only once it has no record left to reach in them.
  const uint64_t finished = __atomic_load_n(&CommitsFinished, __ATOMIC_ACQUIRE);
  if (WaitCommitDone(finished, __atomic_load_n(&CommitsQueued, __ATOMIC_ACQUIRE)) == 0) return kHLListShared;
  const uint64_t token = LockList(a, __LINE__);
  auto leave = [&](int64_t status) {
    (void)UnlockList(a, __LINE__, token);
    return status;
  };
  // A cursor or a handle may have come while the commits were waited for.
  if (const int64_t busy = ListInUse(a); busy != 0) return leave(busy);
  ForgetListVersions(a->Page->FirstPage);
  // The finisher would rewrite, and a commit fill in, records the cut
  // throws away: the list is cut back only once they are written.
  const int64_t pending = ListHasPendingWrites(a->Page);
  if (pending != 0) return leave(pending == 1 ? kHLListShared : pending);
  __atomic_add_fetch(&ListCuts, 1, __ATOMIC_ACQ_REL);
  // A list atom with nothing in it is what a reset of an older engine left
  // when it was cut short between emptying the list and writing the new
  // header: its index gate went with the header, and the reset gives the
  // list a new index and header.
  bool headerless = false;
  if (handle->IndexGate == 0) {
    StorePointer* p = File->NewPointer(a->Page);
    ListHeader header = {};
    const bool read = p != nullptr && File->ReadBytes(p, &header, ListHeaderBytes()) == kUlmarOk;
    headerless = p != nullptr && !read && File->IsAtEnd(p) == 1;
    if (p != nullptr) (void)File->ReleasePointer(p);
    if (!read && !headerless) return leave(Fail(kHLIoFailed, __LINE__));
    handle->IndexGate = header.IndexGate;
  }
  if (handle->IndexGate == 0 && !headerless) return leave(Fail(kHLBadArgument, __LINE__));
  if (handle->IndexPage != nullptr) (void)File->CloseHandle(handle->IndexPage);
  handle->IndexPage = nullptr;
  if (handle->InsertIndexPage != nullptr) (void)File->CloseHandle(handle->InsertIndexPage);
  handle->InsertIndexPage = nullptr;
  void* key = a->Page->Key;
  if (key == nullptr && File->EncMode == 1) key = File->HeaderPrefix;
  const uint64_t listGate = a->Page->FirstPage;
  int32_t step = 3;
  int64_t status = kHLOk;
  if (headerless) {
    status = WriteListHeader(a->Page, handle->Binding, key, 0, true);
    handle->IndexGate = 0;
  } else {
    status = RenewListInPlace(a->Page, handle->Binding, key, handle->IndexGate, &step);
  }
  LastStoreError = status;
  if (status != kHLOk) {
    (void)Error(__LINE__);
    std::fprintf(stderr,
                 "[ResetList] FAILED step=%d (1=truncate index,2=truncate list,3=write header) err=%d llErr=%d "
                 "listGate=%llu indexGate=%llu crypto=%p llCrypto=%p dbListCrypto=%p glob=%p\n",
                 step, static_cast<int>(status), static_cast<int>(UlmarLastStatus),
                 static_cast<unsigned long long>(listGate), static_cast<unsigned long long>(handle->IndexGate), key,
                 a->Page->Key, PageCtx, static_cast<void*>(File->HeaderPrefix));
    std::fflush(stderr);
  }
  handle->NextObjId = 0;
  return leave(status);
}

int64_t TUlmarHL::ClearList(ListHandle* handle, int64_t mode) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  AccessRecord* a = handle->Access;
  {
    const uint64_t first = LockList(a, __LINE__);
    const int64_t busy = ListInUse(a);
    (void)UnlockList(a, __LINE__, first);
    if (busy != 0) return busy;
  }
  if (HasListPage(handle) == 0) return kHLOk;
  // A transaction that has ended but waits in the finisher's queue holds
  // no handle: its records are waited for, as a reset waits for them, so
  // that only a transaction still open makes the list busy.
  const uint64_t finished = __atomic_load_n(&CommitsFinished, __ATOMIC_ACQUIRE);
  if (WaitCommitDone(finished, __atomic_load_n(&CommitsQueued, __ATOMIC_ACQUIRE)) == 0) return kHLListShared;
  const uint64_t token = LockList(a, __LINE__);
  // A cursor or a handle may have come while the commits were waited for.
  if (const int64_t busy = ListInUse(a); busy != 0) {
    (void)UnlockList(a, __LINE__, token);
    return busy;
  }
  const int64_t pending = ListHasPendingWrites(a->Page);
  if (pending != 0) {
    (void)UnlockList(a, __LINE__, token);
    return pending == 1 ? kHLListShared : pending;
  }
  ForgetListVersions(a->Page->FirstPage);
  void* key = a->Page->Key;
  int64_t status = kHLOk;
  if (mode == 1 && handle->InsertIndexPage != nullptr) {
    (void)File->CloseHandle(handle->InsertIndexPage);
    handle->InsertIndexPage = nullptr;
  }
  if (mode == 1) {
    __atomic_add_fetch(&ListCuts, 1, __ATOMIC_ACQ_REL);
    if (key == nullptr && File->EncMode == 1) key = File->HeaderPrefix;
    status = File->ClearAndTruncate(a->Page->FirstPage, key);
    if (status != kUlmarOk) {
      LastStoreError = status;
      (void)Error(__LINE__);
    } else if (handle->IndexGate != 0) {
      status = File->ClearAndTruncate(handle->IndexGate, key);
    }
  } else {
    status = ClearListObjects(a->Page, key);
  }
  LastStoreError = status;
  (void)UnlockList(a, __LINE__, token);
  return status;
}

}  // namespace zav

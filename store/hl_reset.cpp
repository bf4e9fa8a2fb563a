// Throwing a list's whole content away at once: a reset leaves a new
// list's state (an empty index and a fresh header, the atoms' first pages,
// tag and blocks kept); a clear cuts both atoms back or releases what the
// objects own. Both refuse while anybody else holds the list.
#include <cstdio>

#include "store/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kHLListShared = 33;

}  // namespace

int64_t TUlmarHL::ResetList(ListHandle* handle) {
  if (File == nullptr || !File->IsOpen()) return Fail(kHLNotOpen, __LINE__);
  AccessRecord* a = handle->Access;
  if (a->Cursors != nullptr) return kHLCursorsOpen;
  if (a->Counter != 1) return kHLListShared;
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
  if (handle->IndexGate == 0) {
    StorePointer* p = File->NewPointer(a->Page);
    ListHeader header = {};
    const bool read = p != nullptr && File->ReadBytes(p, &header, ListHeaderBytes()) == kUlmarOk;
    if (p != nullptr) (void)File->ReleasePointer(p);
    if (!read) return leave(Fail(kHLIoFailed, __LINE__));
    handle->IndexGate = header.IndexGate;
  }
  if (handle->IndexGate == 0) return leave(Fail(kHLBadArgument, __LINE__));
  if (handle->IndexPage != nullptr) (void)File->CloseHandle(handle->IndexPage);
  handle->IndexPage = nullptr;
  void* key = a->Page->Key;
  if (key == nullptr && File->EncMode == 1) key = File->HeaderPrefix;
  const uint64_t listGate = a->Page->FirstPage;
  int32_t step = 1;
  int64_t status = File->ClearAndTruncate(handle->IndexGate, key);
  if (status == kUlmarOk) {
    step = 2;
    status = File->ClearAndTruncate(listGate, key);
  }
  if (status == kUlmarOk) {
    step = 3;
    status = WriteListHeader(a->Page, handle->Binding, key, handle->IndexGate);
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
  if (a->Cursors != nullptr) return kHLCursorsOpen;
  if (a->Counter != 1) return kHLListShared;
  if (HasListPage(handle) == 0) return kHLOk;
  const uint64_t token = LockList(a, __LINE__);
  void* key = a->Page->Key;
  int64_t status = kHLOk;
  if (mode == 1) {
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

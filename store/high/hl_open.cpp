// Store open, create and close: the store object makes and owns its file
// object, finds its root record in the file header, opens the transaction
// log and loads its roots; the close waits for open transactions, stops the
// finisher and gives everything back.
#include "memory/memory.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"

namespace zav {

namespace {

constexpr int64_t kNodeRoot = 9;
constexpr int64_t kNodeTransaction = 12;
// How long a close waits for open transactions to end: 100 rounds of 50 ms.
constexpr int64_t kCloseWaitLimitMs = 100 * 50;

// The file's page-format level of a store format version.
int32_t PageFormatOf(uint16_t version) { return version >= 11 ? 2 : version == 10 ? 1 : 0; }

}  // namespace

int64_t TUlmarHL::MakeFileObject() {
  if (OwnedFile == nullptr) {
    OwnedFile = NewStoreFile();
    if (OwnedFile == nullptr) return kHLNoMemory;
  }
  const int64_t appended =
      OwnedFile->AppendEntry(reinterpret_cast<uint64_t>(static_cast<StoreRootObject*>(this)));
  if (appended != kUlmarOk) return appended;
  OwnedFile->bLog = LogErrors;
  OwnedFile->bReadOnly = ReadOnly;
  OwnedFile->LogPath = StorePath;
  return kHLOk;
}

void TUlmarHL::DropFileObject() {
  if (OwnedFile != nullptr) DestroyStoreFile(OwnedFile);
  if (File == OwnedFile) {
    File = nullptr;
    StoreRoot = nullptr;
  }
  OwnedFile = nullptr;
  TxLogHandle = nullptr;
  TxLogPointer = nullptr;
  RootPage = nullptr;
}

RootNode* TUlmarHL::NewSingleRoot() {
  auto* node = static_cast<RootNode*>(UlmarNodeAlloc(kNodeRoot));
  if (node == nullptr) return nullptr;
  const StoreRootRecord* r = Root();
  node->Record.ListGate = r->RootListGate;
  for (int i = 0; i < 4; ++i) node->Record.RootId[i] = r->RootId[i];
  node->Record.NameListAtom = r->NameListGate;
  node->RootAccess.Root = node;
  node->RootAccess.Semaphore = CeCreateSemaphore();
  return node;
}

int64_t TUlmarHL::OpenEx(const char* path, int64_t reservedA, int64_t reservedB) {
  if ((reservedA == 0) != (reservedB == 0)) return Fail(kHLBadArgument, __LINE__);
  uint32_t code = CeWaitForSemaphore(hSem);
  if (File != nullptr && File->IsOpen() == 1) {
    (void)CeSetSemaphore(hSem, code);
    return Fail(kHLAlreadyOpen, __LINE__);
  }
  // Every failure after the file object exists closes the store again.
  // The close sets the thread's last error of its own: the open's failure
  // is what stays standing.
  auto closeWith = [&](int64_t status, int64_t storeError, int64_t site) {
    LastStoreError = storeError;
    (void)Error(site);
    (void)CeSetSemaphore(hSem, code);
    (void)Close();
    LastStoreError = storeError;
    return status;
  };
  if (const int64_t made = MakeFileObject(); made != kHLOk) return closeWith(made, made, __LINE__);
  OwnedFile->bOpening = 1;
  const int64_t opened = OwnedFile->Open(path);
  if (opened != kUlmarOk) return closeWith(opened, opened, __LINE__);
  // From here a failure refuses a store the file layer opened: its close
  // (this one's or the destroy's) leaves the file as it was read.
  auto refuse = [&](int64_t status) {
    if (OwnedFile != nullptr) OwnedFile->bOpenRefused = 1;
    return status;
  };
  const uint16_t version = Root()->FormatVersion;
  File->PageFormat = PageFormatOf(version);
  RegisterOpenStore(this, static_cast<uint64_t>(ClockNowNs(nullptr)));
  TxLogHandle = File->OpenObject(Root()->TxLogGate, PageContext(version >= 10 ? 1 : 0));
  if (TxLogHandle == nullptr) {
    const int64_t last = UlmarLastStatus;
    return closeWith(refuse(last), kHLIoFailed, __LINE__);
  }
  TxLogPointer = File->NewPointer(TxLogHandle);
  if (TxLogPointer == nullptr) {
    (void)CeSetSemaphore(hSem, code);
    return refuse(Fail(kHLNoPointer, __LINE__));
  }
  if (const int64_t scanned = ScanTxLog(); scanned != kHLOk) {
    (void)CeSetSemaphore(hSem, code);
    return refuse(scanned);
  }
  const StoreRootRecord* r = Root();
  if ((r->RootId[0] | r->RootId[1] | r->RootId[2] | r->RootId[3]) != 0) {
    RootList = NewSingleRoot();
    (void)CeSetSemaphore(hSem, code);
    if (RootList == nullptr) return refuse(Fail(kHLNoMemory, __LINE__));
    OwnedFile->bOpening = 0;
    return kHLOk;
  }
  const int64_t loaded = LoadRootPage();
  if (loaded != kHLOk) {
    const int64_t status = loaded == -1 ? UlmarLastStatus : kHLIoFailed;
    return closeWith(refuse(status), kHLIoFailed, __LINE__);
  }
  OwnedFile->bOpening = 0;
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

// Reads the root page into RootList, the last record at the front; -1 when
// the page cannot be opened, another status for the other failures.
int64_t TUlmarHL::LoadRootPage() {
  RootPage = File->OpenObject(Root()->RootListGate, PageCtx);
  if (RootPage == nullptr) return -1;
  StorePointer* p = File->NewPointer(RootPage);
  if (p == nullptr) return kHLIoFailed;
  // A damaged link that brings the walk back to a page it left fails it.
  store_detail::WalkPageWatch pages(p->PageNo);
  while (File->IsAtEnd(p) != 1) {
    if (pages.CameBack(p->PageNo)) {
      (void)File->ReleasePointer(p);
      return kHLIoFailed;
    }
    auto* node = static_cast<RootNode*>(UlmarNodeAlloc(kNodeRoot));
    if (node == nullptr) {
      (void)File->ReleasePointer(p);
      return kHLNoMemory;
    }
    node->RecordPointer = File->CopyPointer(p);
    if (node->RecordPointer == nullptr ||
        File->ReadBytes(p, &node->Record, sizeof(RootRecord)) != kUlmarOk) {
      if (node->RecordPointer != nullptr) (void)File->ReleasePointer(node->RecordPointer);
      UlmarNodeFree(node, kNodeRoot);
      (void)File->ReleasePointer(p);
      return kHLIoFailed;
    }
    node->NextRoot = RootList;
    if (RootList != nullptr) RootList->PrevRoot = node;
    RootList = node;
    node->RootAccess.Counter = 0;
    node->RootAccess.Root = node;
    node->RootAccess.Semaphore = CeCreateSemaphore();
    int64_t flag = 0;
    if (File->IsPageEncrypted(node->Record.ListGate, &flag) != kUlmarOk) {
      (void)File->ReleasePointer(p);
      return kHLIoFailed;
    }
    node->Encrypted = flag == 1 ? 1 : 0;
  }
  (void)File->ReleasePointer(p);
  return kHLOk;
}

int64_t TUlmarHL::Create(const char* path, const uint32_t rootId[4]) {
  if ((rootId[0] | rootId[1] | rootId[2] | rootId[3]) == 0) return Fail(kHLBadArgument, __LINE__);
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto leave = [&](int64_t status, int64_t site) {
    LastStoreError = status;
    (void)Error(site);
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  if (File != nullptr && File->IsOpen() == 1) return leave(kHLAlreadyOpen, __LINE__);
  if (const int64_t made = MakeFileObject(); made != kHLOk) {
    DropFileObject();
    return leave(made, __LINE__);
  }
  // The new file takes its name once the store's own records are in it.
  OwnedFile->NameWhenWhole = 1;
  const int64_t created = OwnedFile->Create(path);
  if (created != kUlmarOk) {
    DropFileObject();
    return leave(created, __LINE__);
  }
  StoreRootRecord* r = Root();
  for (int i = 0; i < 4; ++i) r->RootId[i] = rootId[i];
  if (File->EncMode == 1) PageCtx = File->HeaderPrefix;
  File->PageFormat = PageFormatOf(r->FormatVersion);
  RegisterOpenStore(this, static_cast<uint64_t>(ClockNowNs(nullptr)));
  // A failure that leaves the new file unusable closes and destroys it. A
  // file this create made goes too: it holds no store, and an open of it
  // would refuse it from then on (a full disk stops a create so).
  auto abandon = [&](int64_t site, int64_t status = kHLIoFailed) {
    OwnedFile->RemoveCreatedFile();
    const int64_t closed = OwnedFile->Close();
    DropFileObject();
    UnregisterOpenStore(this);
    LastStoreError = closed;
    return leave(status, site);
  };
  const uint64_t listGate = File->CreateAtom(1, 1, 0, PageCtx);
  if (listGate == 0) return abandon(__LINE__);
  r->RootListGate = listGate;
  StoreHandle* list = File->OpenObject(listGate, PageCtx);
  if (list == nullptr) return leave(kHLNoPointer, __LINE__);
  if (const int64_t written = WriteListHeader(list, nullptr, PageCtx, 0); written != kHLOk) {
    (void)File->CloseHandle(list);
    if (OwnedFile->CreatedFile == 1) return abandon(__LINE__);
    (void)CeSetSemaphore(hSem, code);
    return written;
  }
  if (File->CloseHandle(list) != kUlmarOk) return abandon(__LINE__);
  const uint64_t logGate = File->CreateAtom(1, 1, 0, PageContext(UlmarEnc2 == 1 ? 1 : 0));
  if (logGate == 0) return abandon(__LINE__);
  r->TxLogGate = logGate;
  if (File->WriteRoots(StoreRoot, static_cast<uint64_t>(FileIndex)) != kUlmarOk) return abandon(__LINE__);
  // The make is whole: only now does the path lead to it.
  if (const int64_t named = OwnedFile->NameCreatedFile(); named != kUlmarOk) return abandon(__LINE__, named);
  RootList = NewSingleRoot();
  if (RootList == nullptr) return leave(kHLNoMemory, __LINE__);
  TxLogHandle = File->OpenObject(logGate, PageContext(r->FormatVersion >= 10 ? 1 : 0));
  if (TxLogHandle == nullptr) return leave(kHLNoPointer, __LINE__);
  TxLogPointer = File->NewPointer(TxLogHandle);
  if (TxLogPointer == nullptr) return leave(kHLNoPointer, __LINE__);
  (void)CeSetSemaphore(hSem, code);
  return kHLOk;
}

void TUlmarHL::FreeRootList() {
  for (RootNode* node = RootList; node != nullptr;) {
    RootNode* next = node->NextRoot;
    if (node->RootAccess.Semaphore != 0) (void)CeDeleteSemaphore(node->RootAccess.Semaphore);
    if (node->RecordPointer != nullptr && File != nullptr) (void)File->ReleasePointer(node->RecordPointer);
    if (node->NameListBuffer != nullptr) (void)PgMemoryFree(node->NameListBuffer);
    if (node->NameListById != nullptr) (void)FreeS(node->NameListById);
    UlmarNodeFree(node, kNodeRoot);
    node = next;
  }
  RootList = nullptr;
}

// The slot nodes go back with the array; their log pointers belong to the
// log's handle, which the file's close gives back.
void TUlmarHL::FreeTxSlots() {
  if (TxSlots != nullptr) {
    for (int32_t i = 0; i < TxSlotCapacity; ++i) {
      if (TxSlots[i] != nullptr) UlmarNodeFree(TxSlots[i], kNodeTransaction);
    }
    (void)FreeS(TxSlots);
  }
  TxSlots = nullptr;
  TxSlotCapacity = 0;
  TxLastNumber = 0;
  TxFreeHead = 0;
}

int64_t TUlmarHL::Close() {
  UnregisterOpenStore(this);
  // A failed flush of what this thread still owed is the close's answer.
  int64_t flushed = kUlmarOk;
  if (File != nullptr && (ThreadFlushOwed != 0 || ThreadOpenTransactions > 0)) {
    flushed = File->Flush();
    ThreadFlushOwed = 0;
  }
  ThreadOpenTransactions = 0;
  // Other threads' transactions and the finisher's queue are given 5 s.
  const auto noneOpen = [](const TUlmarHL* store, uint64_t) {
    return __atomic_load_n(&store->OpenTransactions, __ATOMIC_ACQUIRE) == 0;
  };
  (void)WaitForFinisher(kCloseWaitLimitMs, noneOpen, 0);
  // A finisher still at work after its 2 s (a sync on a slow disk) is left
  // the rest: the file and the slots it works on go when it ends.
  if (!StopFinisherThread() && LeaveToFinisher(kFinisherClosesFile)) return kHLOk;
  const int64_t closed = CloseFile();
  return closed == kHLOk && flushed != kUlmarOk ? Fail(kHLIoFailed, __LINE__) : closed;
}

int64_t TUlmarHL::CloseFile() {
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (OwnedFile == nullptr || OwnedFile->IsOpen() != 1) {
    (void)CeSetSemaphore(hSem, code);
    return kHLNotOpen;
  }
  (void)FreeCaches();
  FreeListVersions();
  // Sub-lists no ended transaction has settled are dropped with the store.
  for (auto* d = static_cast<DeferredSlotChange*>(DeferredSlots); d != nullptr;) {
    DeferredSlotChange* next = d->Next;
    if (d->OwnerPointer != nullptr) (void)File->FreePointer(d->OwnerPointer);
    (void)FreeS(d);
    d = next;
  }
  DeferredSlots = nullptr;
  FreeRootList();
  // The finisher's own log pointers have handles of their own.
  for (int32_t i = 0; TxSlots != nullptr && i < TxSlotCapacity; ++i) {
    TransactionRecord* t = TxSlots[i];
    if (t == nullptr || t->LogPointer == nullptr || t->LogPointer->Handle == TxLogHandle) continue;
    (void)File->FreePointer(t->LogPointer);
    t->LogPointer = nullptr;
  }
  if (RootPage != nullptr) (void)File->CloseHandle(RootPage);
  RootPage = nullptr;
  const int64_t closed = OwnedFile->Close();
  LastStoreError = closed;
  DropFileObject();
  FreeTxSlots();
  (void)CeSetSemaphore(hSem, code);
  return closed;
}

}  // namespace zav

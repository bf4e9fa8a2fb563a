// The high-level store object: construction with its finisher thread,
// destruction, the registry of open stores, the root-entry services the
// store file calls, the page write context, the clocks and the error log.
#include "exec/threads.h"
#include "memory/memory.h"
#include "platform/processes/process_services.h"
#include "store/high/ulmar_hl.h"
#include "text/files.h"
#include "text/printf.h"
#include "platform/base/large_data.h"

namespace zav {

thread_local int64_t ThreadLastQueued = 0;
// Holds one value per thread, so stores failing on two threads at once do not overwrite each
// other's status. Fail sets it just before Error prints it.
thread_local int64_t LastStoreError = 0;
thread_local int64_t IntegrityFailed = 0;
thread_local int64_t AllocStamp = 0;
thread_local void* ScratchPage = nullptr;
thread_local void* NodeArena = nullptr;
void (*g_StoreCommitStep)(int64_t) = nullptr;
void (*g_StoreBetweenEndWords)(TUlmarHL*, TransactionRecord*) = nullptr;

// An entry whose Store is 0 is free. The functions below read and change the table under
// g_RegistryLock.
OpenStoreEntry OpenStoreRegistry[kOpenStoreEntries] ZAV_LARGE_ZEROED = {};
int64_t FirstTxStart = 0;

namespace {

uint64_t g_RegistryLock = 0;

void LockRegistry() {
  // The exchange returns the previous value, so 0 means this caller took the lock. It does not
  // nest: a thread that asks again while holding it spins forever.
  while (__sync_lock_test_and_set(&g_RegistryLock, 1) != 0) {
  }
}
void UnlockRegistry() { __sync_lock_release(&g_RegistryLock); }
// The lock with a bounded number of immediate attempts.
bool TryLockRegistry(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (__sync_lock_test_and_set(&g_RegistryLock, 1) == 0) return true;
  }
  return false;
}

int StartWithScriptAttributes(void (*fn)(void*), void* arg) { return StartScriptThread(fn, arg); }

}  // namespace

int (*g_UlmarHLStartThread)(void (*)(void*), void*) = &StartWithScriptAttributes;

int64_t ClockNowNs(int64_t* out) {
  PlatformClockReading r = {};
  platform_realtime_reading(&r);
  const int64_t ns = r.seconds * 1000000000 + r.nanoseconds;
  if (out != nullptr) *out = ns;
  return ns;
}

void DeadlineIn50Ms(PlatformTimespec* out) {
  PlatformClockReading r = {};
  platform_realtime_reading(&r);
  out->tv_sec = r.seconds;
  // The sum can pass one second and is carried below: a reading of 10 s and 970000000 ns gives
  // 1020000000 ns, which becomes 11 s and 20000000 ns.
  out->tv_nsec = r.nanoseconds + 50000000;
  if (out->tv_nsec >= 1000000000) {
    out->tv_nsec -= 1000000000;
    out->tv_sec += 1;
  }
}

void RegisterOpenStore(const void* store, uint64_t value) {
  const auto key = reinterpret_cast<uint64_t>(store);
  LockRegistry();
  OpenStoreEntry* chosen = nullptr;
  for (auto& e : OpenStoreRegistry) {
    if (e.Store == key) {
      chosen = &e;
      break;
    }
    // The first free entry is only remembered while the scan goes on, because the store may
    // already sit further along; then its value is replaced and no second entry appears. With no
    // match and no free entry, nothing is recorded.
    if (chosen == nullptr && e.Store == 0) chosen = &e;
  }
  if (chosen != nullptr) {
    chosen->Store = key;
    chosen->Value = value;
  }
  UnlockRegistry();
}

void UnregisterOpenStore(const void* store) {
  const auto key = reinterpret_cast<uint64_t>(store);
  LockRegistry();
  for (auto& e : OpenStoreRegistry) {
    if (e.Store == key) {
      e = {0, 0};
      break;
    }
  }
  UnlockRegistry();
}

// Returns 1 when the store is registered and 0 otherwise; in the second case the caller's value is
// left untouched.
int64_t LookupOpenStore(const void* store, uint64_t* value) {
  const auto key = reinterpret_cast<uint64_t>(store);
  int64_t found = 0;
  LockRegistry();
  for (const auto& e : OpenStoreRegistry) {
    if (e.Store == key) {
      *value = e.Value;
      found = 1;
      break;
    }
  }
  UnlockRegistry();
  return found;
}

// Returns 0 once no registered store has commits pending, the count still pending when the limit
// is reached, or -1 when the registry lock cannot be had in 1000 attempts.
int64_t DrainStoreCommits(int64_t limitMs) {
  int64_t waited = 0;
  for (;;) {
    if (!TryLockRegistry(1000)) return -1;
    int64_t pending = 0;
    // A store unregisters itself under the lock before it goes away.
    for (const auto& e : OpenStoreRegistry) {
      if (e.Store != 0) pending += static_cast<int64_t>(reinterpret_cast<TUlmarHL*>(e.Store)->PendingCommitCount());
    }
    // The lock is released before the sleep, so stores can register and unregister between two
    // looks.
    UnlockRegistry();
    if (pending == 0) return 0;
    if (waited >= limitMs) return pending;
    (void)platform_usleep(20000);
    // Counts nominal sleep time, not clock time. With a limit of 50 the looks come at 0, 20, 40
    // and 60, and the last one gives up; a limit of 0 looks once.
    waited += 20;
  }
}

void FinishTransThread(void* store) { (void)static_cast<TUlmarHL*>(store)->FinishTransactions(); }

TUlmarHL* TUlmarHL::New() {
  // The object is built inside a heap block, so it is ended by an explicit destructor call
  // followed by FreeS, as in Destroy and EndFinisher, and not by delete.
  void* block = AllocSFill(sizeof(TUlmarHL), 0);
  if (block == nullptr) return nullptr;
  return new (block) TUlmarHL();
}

TUlmarHL::TUlmarHL() {
  if (ScratchPage == nullptr) ScratchPage = PgMemoryAlloc(1);
  if (NodeArena == nullptr) NodeArena = StrBlokAlloc();
  hSem = CeCreateSemaphore();
  NameListSem = CeCreateSemaphore();
  TemplateCacheSem = CeCreateSemaphore();
  LogErrors = 1;
  CreatedTime = WallSeconds();
  CreatedNs = ClockNowNs(nullptr);
  (void)platform_pthread_mutex_init(&FinisherMutex, nullptr);
  (void)platform_pthread_cond_init(&FinisherWork, nullptr);
  (void)platform_pthread_cond_init(&FinisherDone, nullptr);
  // The new thread receives this object at once and may run before the constructor returns, so the
  // semaphores, mutex and conditions have to be ready by here.
  int failed = g_UlmarHLStartThread(&FinishTransThread, this);
  if (failed != 0) {
    (void)PrintfStdout("TUlmarHL: FinishTransThread pthread_create failed (%d), retrying\n",
                       static_cast<int64_t>(failed));
    failed = g_UlmarHLStartThread(&FinishTransThread, this);
    if (failed != 0) {
      (void)PrintfStdout(
          "TUlmarHL: FATAL FinishTransThread spawn failed twice (%d) ?????? WAIT_FOR_END commits will "
          "stall\n",
          static_cast<int64_t>(failed));
      // Nothing runs to set it: the stop handshake would wait in vain.
      FinisherExited = 1;
    }
  }
}

// How long a stop waits for the finisher to end: 400 looks, 5 ms apart.
constexpr int64_t kFinisherStopMs = 400 * 5;

bool TUlmarHL::StopFinisherThread() {
  if (__atomic_load_n(&FinisherExited, __ATOMIC_ACQUIRE) != 0) return true;
  // Stored before the broadcast, so that a finisher woken by it finds the request already set.
  __atomic_store_n(&StopFinisher, 1, __ATOMIC_RELEASE);
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  (void)platform_pthread_cond_broadcast(&FinisherWork);
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
  const int64_t start = g_FinisherStopClockMs();
  while (__atomic_load_n(&FinisherExited, __ATOMIC_ACQUIRE) == 0 && g_FinisherStopClockMs() - start < kFinisherStopMs) {
    (void)platform_usleep(5000);
  }
  // Read once more because the finisher may have ended during the last sleep; false means it is
  // still running and may still use the object.
  return __atomic_load_n(&FinisherExited, __ATOMIC_ACQUIRE) != 0;
}

bool TUlmarHL::LeaveToFinisher(int32_t what) {
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  // Checked under the mutex EndFinisher holds when it reads the requests and sets the flag. Either
  // the finisher sees the request, or false tells the caller to do the work itself.
  const bool left = __atomic_load_n(&FinisherExited, __ATOMIC_ACQUIRE) == 0;
  if (left) FinisherTakesOver |= what;
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
  return left;
}

void TUlmarHL::EndFinisher() {
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  // A destroy may be left while the file closes.
  while ((FinisherTakesOver & kFinisherClosesFile) != 0) {
    // The bit is cleared before the mutex is released for the close, so a request made during
    // CloseFile is found when the loop tests again.
    FinisherTakesOver &= ~kFinisherClosesFile;
    (void)platform_pthread_mutex_unlock(&FinisherMutex);
    (void)CloseFile();
    (void)platform_pthread_mutex_lock(&FinisherMutex);
  }
  // Copied to a local in the same hold that sets FinisherExited. After the unlock another thread
  // may destroy the object, so without a destroy request no member may be touched.
  const bool destroy = (FinisherTakesOver & kFinisherDestroys) != 0;
  __atomic_store_n(&FinisherExited, 1, __ATOMIC_RELEASE);
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
  // Nobody else holds the object once its destroy was left here.
  if (destroy) {
    // FinisherExited is already 1 here, so the destructor's own stop returns at once instead of
    // this thread waiting for itself.
    this->~TUlmarHL();
    (void)FreeS(this);
  }
}

TUlmarHL::~TUlmarHL() {
  // Done first because DrainStoreCommits calls into registered stores while holding the registry
  // lock; after this it can no longer reach the object.
  UnregisterOpenStore(this);
  (void)StopFinisherThread();
  (void)CeDeleteSemaphore(hSem);
  (void)CeDeleteSemaphore(NameListSem);
  (void)CeDeleteSemaphore(TemplateCacheSem);
  // A finisher that ended set its flag under this mutex and may still be
  // letting go of it: taking it once waits for that before it is destroyed.
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
  (void)platform_pthread_mutex_destroy(&FinisherMutex);
  (void)platform_pthread_cond_destroy(&FinisherWork);
  (void)platform_pthread_cond_destroy(&FinisherDone);
  // A store destroyed while open gives its file back as a close would.
  FreeRootList();
  FreeListVersions();
  if (OwnedFile != nullptr) DropFileObject();
  if (StorePath != nullptr) (void)FreeS(StorePath);
  StorePath = nullptr;
  FreeTxSlots();
  KeyDigest* const lists[2] = {static_cast<KeyDigest*>(KeyDigests), RetiredKeyDigests};
  for (KeyDigest* k : lists) {
    while (k != nullptr) {
      KeyDigest* next = k->Next;
      StrUtil.ZeroMem(k->Digest, sizeof k->Digest);
      (void)FreeS(k);
      k = next;
    }
  }
  KeyDigests = nullptr;
  RetiredKeyDigests = nullptr;
  (void)__atomic_add_fetch(&KeyDigestsFreed, 1, __ATOMIC_ACQ_REL);
}

// A finisher still inside its work when the stop's 2 s run out (a sync on
// a slow disk) is left the destruction: it runs it as it ends, so the object
// outlives it, while the caller goes on.
void TUlmarHL::Destroy(TUlmarHL* store) {
  if (store == nullptr) return;
  UnregisterOpenStore(store);
  // If the finisher ends between the timed-out stop and the hand-over, LeaveToFinisher refuses and
  // destruction goes on here. Either way the caller must not use the pointer afterwards.
  if (!store->StopFinisherThread() && store->LeaveToFinisher(kFinisherDestroys)) return;
  store->~TUlmarHL();
  (void)FreeS(store);
}

int64_t TUlmarHL::InitRootRecord(uint8_t* record, uint64_t) {
  auto* r = reinterpret_cast<StoreRootRecord*>(record);
  r->One = 1;
  r->Zero = 0;
  r->FormatVersion = UlmarEnc2 == 1 ? 11 : 9;
  // Class ids start at 1. The value 0 stays free to mean no class, as when TakeNextClassId fails.
  r->NextClassId = 1;
  return kHLOk;
}

int64_t TUlmarHL::AttachFile(TUlmar* file, uint8_t* record, uint64_t index) {
  StoreRoot = record;
  FileIndex = static_cast<int32_t>(index);
  File = static_cast<TUlmarLL*>(file);
  if (file != nullptr) file->SetListHeaderSize(Root()->FormatVersion);
  return kHLOk;
}

void* TUlmarHL::PageContext(int64_t wanted) {
  if (wanted == 0) return nullptr;
  if (PageCtx != nullptr) return PageCtx;
  if (File != nullptr && File->EncMode == 1) return File->HeaderPrefix;
  return nullptr;
}

int64_t TUlmarHL::FreeCaches() {
  if (TemplateCache != nullptr && StoreRoot != nullptr) {
    // NextClassId is the table's length, so the caches have to be freed while the root record is
    // still attached, and the file too, for releasing the record pointers.
    for (uint32_t i = 0; i < Root()->NextClassId; ++i) {
      for (TemplateCacheEntry* e = TemplateCache[i].Revisions; e != nullptr;) {
        TemplateCacheEntry* next = e->Next;
        if (File != nullptr && e->Record != nullptr) (void)File->ReleasePointer(e->Record);
        if (e->Buffer != nullptr) (void)FreeS(e->Buffer);
        (void)FreeS(e);
        e = next;
      }
    }
    (void)FreeS(TemplateCache);
    TemplateCache = nullptr;
  }
  // A retired table holds copies of slots whose revision chains the live table took over, so just
  // the table is freed; walking its chains would free the entries twice.
  for (TemplateCacheRetired* r = RetiredCaches; r != nullptr;) {
    TemplateCacheRetired* next = r->Next;
    (void)FreeS(r->Table);
    (void)FreeS(r);
    r = next;
  }
  RetiredCaches = nullptr;
  for (TemplateNameEntry*& head : TemplateNameChains) {
    for (TemplateNameEntry* e = head; e != nullptr;) {
      TemplateNameEntry* next = e->Next;
      (void)FreeS(e);
      e = next;
    }
    head = nullptr;
  }
  return kHLOk;
}

uint32_t TUlmarHL::ListHeaderBytes() const {
  return StoreRoot != nullptr && Root()->FormatVersion >= 8 ? sizeof(ListHeader) : kListHeaderOld;
}

// Hands the status back, so a caller can record, log and return a failure in one statement.
int64_t TUlmarHL::Fail(int64_t status, int64_t site) {
  LastStoreError = status;
  (void)Error(site);
  return status;
}

// The log is opened as the file layer's is (OpenErrorLog).
int64_t TUlmarHL::Error(int64_t site) {
  if (LogErrors == 0 || StorePath == nullptr || StorePath[0] == 0) return 0;
  const int64_t fd = OpenErrorLog(StorePath);
  if (fd < 0) return 0;
  (void)PrintfHandle(fd, "HL Error: %d, Line: %d, Thread: %h, ", LastStoreError, site, CurThreadId());
  WriteDateLine(fd);
  if (File != nullptr && File->FileName != nullptr) (void)PrintfHandle(fd, "    file: %s\n", File->FileName);
  return FileClose(fd);
}

}  // namespace zav

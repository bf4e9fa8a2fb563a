// The store file object: construction, create, open, close, flush and the
// process-wide encryption setting that create and open take over.
//
// Create, open and close hold the store semaphore hSem for their whole run;
// the store lock's mutex and the I/O semaphore are taken inside them, never
// the other way round. A failed create or open leaves the file closed, the
// lock released, no header area and FileHandle -1.
#include "store/base/store_file.h"

#include <new>

#include "memory/memory.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "store/base/store_internal.h"
#include "store/base/store_lock.h"
#include "text/files.h"
#include "text/printf.h"

extern "C" {
int64_t UlmarEncEnabled = 0;
uint8_t UlmarEncKey[32] = {};
int64_t UlmarEncPassphraseLen = 0;
uint8_t UlmarEncPassphrase[256] = {};
int64_t UlmarEnc2 = 0;
}

namespace zav {

using namespace store_detail;

namespace {

StoreTime NowStoreTime() {
  TimeParts t = {};
  LocalTimeParts(&t);
  return {t.year, static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
          static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
          static_cast<uint8_t>(t.second), 0};
}

}  // namespace

TUlmarLL::TUlmarLL() {
  FileName = nullptr;
  CacheLimit = CacheLimitSetting();
  bCompact = 1;
  PageFormat = 0;
  ScratchPage = TakePages(1);
  hIoSem = CeCreateSemaphore();
  bShrink = 1;
}

TUlmarLL::~TUlmarLL() {
  if (bOpen == 1) (void)Close();
  (void)TakeFileName(nullptr);
  if (hIoSem != 0) (void)CeDeleteSemaphore(hIoSem);
  hIoSem = 0;
  WipeAndReleasePages(ScratchPage, 1);
  ScratchPage = nullptr;
  ReleaseDeferredPages(this);
}

TUlmarLL* NewStoreFile() {
  void* memory = AllocSFill(sizeof(TUlmarLL), 0);
  if (memory == nullptr) return nullptr;
  return new (memory) TUlmarLL();
}

void DestroyStoreFile(TUlmarLL* store) {
  if (store == nullptr) return;
  store->~TUlmarLL();
  (void)FreeS(store);
}

void TUlmarLL::TakeEncSetting() {
  EncMode = UlmarEncEnabled == 1 ? 1 : 0;
  bKeyBlock = 0;
  PassphraseLen = 0;
  if (EncMode != 1) return;
  StrUtil.MemCopy(HeaderKey, UlmarEncKey, sizeof HeaderKey);
  int64_t n = UlmarEncPassphraseLen;
  if (n < 0) n = 0;
  if (n > static_cast<int64_t>(kUlmarPassphraseMax)) n = kUlmarPassphraseMax;
  StrUtil.MemCopy(Passphrase, UlmarEncPassphrase, static_cast<uint64_t>(n));
  PassphraseLen = static_cast<int32_t>(n);
}

namespace {

// A store is a regular file: a pipe or a device under the name would block
// the first read or give no pages, so it is refused as a file that does not
// open (the descriptor closed).
bool RefusedAsNoStoreFile(int fd) {
  PlatformStatInfo info = {};
  if (fd < 0 || (platform_fstat(fd, &info) == 0 && platform_s_isreg(static_cast<uint32_t>(info.mode)) != 0)) {
    return false;
  }
  (void)platform_close(fd);
  return true;
}

// Called between the create's making of a new file and its lock.
void (*g_CreateMadeHook)(const char* path) = nullptr;

}  // namespace

void CreateMadeHookForTest(void (*hook)(const char* path)) { __atomic_store_n(&g_CreateMadeHook, hook, __ATOMIC_RELEASE); }

void TUlmarLL::UndoOpen() {
  ReleaseGatesAndCache(this);  // what a failed repair loaded
  UlmarStoreUnlock(this);
  ReleaseHeaderBuf();
  if (FileHandle != -1) (void)platform_close(static_cast<int>(FileHandle));
  FileHandle = -1;
}

int64_t TUlmarLL::Create(const char* path) {
  TakeEncSetting();
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (TakeFileName(path) == 0) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarNoMemory;
  }
  // Whether this create makes the file: a create that fails then takes
  // it away again. A file that is there is opened as it is.
  int fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_EXCL, 0700);
  const bool made = fd >= 0;
  if (fd < 0 && LastErrno() == PLATFORM_EEXIST) fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT, 0700);
  CreatedFile = 0;
  if (!made && RefusedAsNoStoreFile(fd)) {
    SysErrno = PLATFORM_EINVAL;
    FileHandle = -1;
    (void)Fail(kUlmarSystemError, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarSystemError;
  }
  if (made) {
    if (void (*hook)(const char*) = __atomic_load_n(&g_CreateMadeHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(path);
  }
  // A refused lock says another holder has the file: whoever made the
  // name, the file is theirs now and stays.
  if (fd >= 0 && UlmarStoreLock(this, FileName, 0) != 0) {
    (void)platform_close(fd);
    FileHandle = -1;
    (void)Fail(kUlmarLockRefused, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarLockRefused;
  }
  if (fd < 0) {
    SysErrno = static_cast<int32_t>(LastErrno());
    FileHandle = -1;
    (void)Fail(kUlmarSystemError, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarSystemError;
  }
  FileHandle = fd;
  OpenTime = NowStoreTime();
  const StoreTime created = OpenTime;
  int64_t status = WriteCreationHeader();
  if (status == kUlmarOk) {
    ReleaseHeaderBuf();  // the read-back takes a buffer of its own
    if (platform_lseek(fd, 0, 0) == -1) {
      status = Fail(kUlmarSeekFailed, __LINE__);
    } else {
      status = OpenFile();
      // The read-back takes the clock again; the open began with the create,
      // so its close writes the creation's time, whichever second it is now.
      OpenTime = created;
    }
  }
  if (status != kUlmarOk) {
    // Removed while the lock is held: the name still leads to this file.
    if (made) (void)platform_unlink(path);
    UndoOpen();
  } else {
    CreatedFile = made ? 1 : 0;
  }
  (void)CeSetSemaphore(hSem, code);
  return status;
}

void TUlmarLL::RemoveCreatedFile() {
  if (CreatedFile == 1 && FileName != nullptr && FileHandle > 0) (void)platform_unlink(FileName);
  CreatedFile = 0;
}

int64_t TUlmarLL::Open(const char* path) {
  const int64_t named = TakeFileName(path);
  const uint32_t code = CeWaitForSemaphore(hSem);
  CreatedFile = 0;
  if (named == 0) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarNoMemory;
  }
  const int64_t readOnly = bReadOnly != 0 ? 1 : 0;
  const int fd = platform_open(path, readOnly == 1 ? PLATFORM_O_RDONLY : PLATFORM_O_RDWR, 0);
  if (RefusedAsNoStoreFile(fd)) {
    SysErrno = PLATFORM_EINVAL;
    FileHandle = -1;
    (void)Fail(kUlmarFileOpenFailed, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarFileOpenFailed;
  }
  if (fd >= 0 && UlmarStoreLock(this, FileName, readOnly) != 0) {
    (void)platform_close(fd);
    FileHandle = -1;
    (void)Fail(kUlmarLockRefused, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarLockRefused;
  }
  if (fd < 0) {
    SysErrno = static_cast<int32_t>(LastErrno());
    FileHandle = -1;
    (void)Fail(kUlmarFileOpenFailed, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarFileOpenFailed;
  }
  FileHandle = fd;
  const int64_t status = OpenFile();
  if (status != kUlmarOk) UndoOpen();
  (void)CeSetSemaphore(hSem, code);
  return status;
}

int64_t TUlmarLL::OpenFile() {
  TakeEncSetting();
  const int64_t status = ReadHeaderArea();
  if (status != kUlmarOk) return status;
  if (Header()->Exchange.bStart == 1) {
    if (bReadOnly != 0) {
      StoreDiag("ULMAR: read-only open refused: %s records an interrupted gate exchange (needs a "
                "read-write recovery open on a copy)\n",
                FileName != nullptr ? FileName : "");
      return FailQuiet(kUlmarExchangePending);
    }
    // A record the repair does not settle fails the open and stays set, so
    // that the next read-write open tries again.
    const int64_t repaired = RepairGateExchange();
    if (repaired != kUlmarOk) return FailQuiet(repaired);
  }
  bOpen = 1;
  return kUlmarOk;
}

int64_t TUlmarLL::Close() {
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (bOpen == 0) {
    (void)Fail(kUlmarNotOpen, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarNotOpen;
  }
  bOpen = 0;
  CreatedFile = 0;
  // What a transaction's work kept for its commit reaches the file before
  // the header's last write.
  if (FileHandle != 0 && bReadOnly == 0 && bOpenRefused == 0) (void)WriteDeferredPages(this);
  ReleaseGatesAndCache(this);
  if (FileHandle != 0) (void)CloseFile();  // its result does not change the close's
  ReleaseDeferredPages(this);
  UlmarStoreUnlock(this);
  bOpenRefused = 0;
  bOpening = 0;
  if (RootTable != nullptr) (void)FreeS(RootTable);
  RootTable = nullptr;
  RootCount = 0;
  ReleaseHeaderBuf();
  FreeOpenHandles(this);
  HeaderPages = 0;
  CurOff = 0;
  CacheBytes = 0;
  WipeKeys();
  (void)CeSetSemaphore(hSem, code);
  return kUlmarOk;
}

int64_t TUlmarLL::CloseFile() {
  int64_t status = kUlmarOk;
  if (bReadOnly == 0 && bOpenRefused == 0) {
    Header()->LastOpened = OpenTime;
    status = WriteHeaderPage(1);
  }
  ReleaseHeaderBuf();
  if (status != kUlmarOk) return Fail(status, __LINE__);  // the descriptor stays open
  if (platform_close(static_cast<int>(FileHandle)) != 0) {
    SysErrno = static_cast<int32_t>(LastErrno());
    return Fail(kUlmarFileOpenFailed, __LINE__);
  }
  FileHandle = 0;
  return kUlmarOk;
}

int64_t TUlmarLL::Flush() {
  const int64_t written = FlushWrite();
  return written != kUlmarOk ? written : FlushSync();
}

int64_t TUlmarLL::FlushWrite() {
  if (bReadOnly != 0) return kUlmarOk;
  // The pages kept for a commit are written first: a sync covers them.
  if (WriteDeferredPages(this) != kUlmarOk) {
    (void)PrintfStdout("TUlmarLL::Flush: write failed\n");
    return Fail(kUlmarSystemError, __LINE__);
  }
  // A flush ends a commit's writes (or the finisher's): the room that
  // held its pages need not stay in memory until the next large one.
  store_detail::GiveBackKeptRoom(this);
  return kUlmarOk;
}

int64_t TUlmarLL::FlushSync() {
  if (bReadOnly != 0 || store_detail::SyncWritten(this) == kUlmarOk) return kUlmarOk;
  (void)PrintfStdout("TUlmarLL::Flush: fsync failed\n");
  return Fail(kUlmarSystemError, __LINE__);
}

int64_t TUlmarLL::GetPageTail(uint64_t* out) {
  *out = 32;
  return kUlmarOk;
}

}  // namespace zav

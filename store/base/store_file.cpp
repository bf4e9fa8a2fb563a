// The store file object: construction, create, open, close, flush and the
// process-wide encryption setting that create and open take over.
//
// Create, open and close hold the store semaphore hSem for their whole run;
// the store lock's mutex and the I/O semaphore are taken inside them, never
// the other way round. A failed create or open leaves the file closed, the
// lock released, no header area and FileHandle -1.
#include "store/base/store_file.h"

#include <cstring>
#include <new>
#include <string>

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

// The folder part of a path: "." for a bare name, "/" for a name in the
// root.
std::string FolderOf(const char* path) {
  const char* slash = nullptr;
  for (const char* c = path; *c != 0; ++c) {
    if (*c == '/') slash = c;
  }
  if (slash == nullptr) return ".";
  return std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

// A new file without a name, in the folder of a path that names nothing
// (not even a dangling link); -1 for any other path, and where the
// folder's file system makes no such file.
int OpenUnnamedFor(const char* path) {
  PlatformStatTimes seen = {};
  if (platform_stat_times(path, &seen) == 0 || LastErrno() != PLATFORM_ENOENT) return -1;
  const size_t n = std::strlen(path);
  if (n == 0 || path[n - 1] == '/') return -1;  // a folder's path
  return platform_open_unnamed(FolderOf(path).c_str(), 0700);
}

// The folder's own entry for a new name, made durable; what the sync
// answers is not the make's to act on (the file itself is synced).
void SyncFolderOf(const char* path) {
  const int fd = platform_open(FolderOf(path).c_str(), PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)platform_fsync(fd);
  (void)platform_close(fd);
}

}  // namespace

void CreateMadeHookForTest(void (*hook)(const char* path)) {
  __atomic_store_n(&g_CreateMadeHook, hook, __ATOMIC_RELEASE);
}

void TUlmarLL::UndoOpen() {
  bOpen = 0;  // a create whose naming failed had read its file back
  ReleaseGatesAndCache(this);  // what a failed repair loaded
  UlmarStoreUnlock(this);
  ReleaseHeaderBuf();
  if (FileHandle != -1) (void)platform_close(static_cast<int>(FileHandle));
  FileHandle = -1;
  Unnamed = 0;
}

int64_t TUlmarLL::Create(const char* path) {
  TakeEncSetting();
  const uint32_t code = CeWaitForSemaphore(hSem);
  if (TakeFileName(path) == 0) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarNoMemory;
  }
  // A store made anew is made as a file without a name, which takes the
  // path only once the make is whole: a make that a kill or a power loss
  // cuts short leaves nothing under the path. Where the folder makes no
  // such file the name comes first; a create that fails then takes it away
  // again. A file that is there is opened as it is.
  int fd = OpenUnnamedFor(path);
  Unnamed = fd >= 0 ? 1 : 0;
  bool made = false;
  if (fd < 0) {
    fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_EXCL | PLATFORM_O_CLOEXEC, 0700);
    made = fd >= 0;
    if (fd < 0 && LastErrno() == PLATFORM_EEXIST) fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_CLOEXEC, 0700);
  }
  CreatedFile = 0;
  if (!made && Unnamed == 0 && RefusedAsNoStoreFile(fd)) {
    SysErrno = PLATFORM_EINVAL;
    FileHandle = -1;
    (void)Fail(kUlmarSystemError, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarSystemError;
  }
  if (made || Unnamed == 1) {
    if (void (*hook)(const char*) = __atomic_load_n(&g_CreateMadeHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(path);
  }
  // A refused lock says another holder has the file: whoever made the
  // name, the file is theirs now and stays. A file without a name is
  // locked through its descriptor's path.
  char unnamedPath[64] = {};
  if (Unnamed == 1 && platform_open_file_path(fd, unnamedPath, sizeof unnamedPath) != 0) unnamedPath[0] = 0;
  if (fd >= 0 && UlmarStoreLock(this, Unnamed == 1 ? unnamedPath : FileName, 0) != 0) {
    (void)platform_close(fd);
    FileHandle = -1;
    Unnamed = 0;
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
  if (status == kUlmarOk && NameWhenWhole == 0) status = NameFile();
  if (status != kUlmarOk) {
    // Removed while the lock is held: the name still leads to this file.
    if (made) (void)platform_unlink(path);
    UndoOpen();
  } else if (made || Unnamed == 1) {
    CreatedFile = 1;  // (NameFile marks a file it named itself)
  }
  (void)CeSetSemaphore(hSem, code);
  return status;
}

int64_t TUlmarLL::NameFile() {
  if (Unnamed == 0) return kUlmarOk;
  // What the make wrote is on the disk before the name leads to it.
  if (platform_fdatasync(static_cast<int>(FileHandle)) != 0) {
    SysErrno = static_cast<int32_t>(LastErrno());
    return Fail(kUlmarSystemError, __LINE__);
  }
  if (platform_name_unnamed_file(static_cast<int>(FileHandle), FileName) != 0) {
    // Another make gave the path a file meanwhile: it is theirs and stays.
    SysErrno = static_cast<int32_t>(LastErrno());
    if (SysErrno == PLATFORM_EEXIST) {
      (void)PrintfStdout(
          "Ulmar store %s was made by another process meanwhile: this make is refused, the store is theirs\n",
          FileName);
      return Fail(kUlmarLockRefused, __LINE__);
    }
    return Fail(kUlmarSystemError, __LINE__);
  }
  Unnamed = 0;
  CreatedFile = 1;
  SyncFolderOf(FileName);
  return kUlmarOk;
}

int64_t TUlmarLL::NameCreatedFile() {
  const uint32_t code = CeWaitForSemaphore(hSem);
  const int64_t status = bOpen == 1 ? NameFile() : Fail(kUlmarNotOpen, __LINE__);
  (void)CeSetSemaphore(hSem, code);
  return status;
}

void TUlmarLL::RemoveCreatedFile() {
  // A file without a name goes with its descriptor.
  if (CreatedFile == 1 && Unnamed == 0 && FileName != nullptr && FileHandle > 0) (void)platform_unlink(FileName);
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
  const int fd = platform_open(path, PLATFORM_O_CLOEXEC | (readOnly == 1 ? PLATFORM_O_RDONLY : PLATFORM_O_RDWR), 0);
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
  Unnamed = 0;  // a file never named goes with its descriptor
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

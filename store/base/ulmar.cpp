// The store base: construction, the base answers of the virtual operations,
// the root table and the error log.
//
// The error log appends one entry per report to the file LogPath names,
// opening and closing it each time. At most 20 entries are written per
// wall-clock second in all stores and threads together; the errors dropped
// in a second are summarised at the first report of a later second.
#include "store/base/ulmar.h"

#include <cstdarg>

#include "memory/memory.h"
#include "store/base/store_internal.h"
#include "text/files.h"
#include "text/printf.h"

extern "C" {
constinit thread_local int32_t UlmarLastStatus = 0;
}

namespace zav {

namespace store_detail {

void StoreDiag(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  (void)platform_vdprintf(2, format, ap);
  va_end(ap);
  (void)platform_fflush(platform_stderr);
}

}  // namespace store_detail

UlmarLogClock g_UlmarLogClock = {&WallSeconds, &LocalTimeParts};
// Second 0 differs from a present-day clock, so the first error opens a new window, and with
// nothing suppressed no summary is written.
UlmarLogLimiter g_UlmarLogLimiter = {0, 0, 0};

namespace {

uint64_t g_StoreSerials = 0;

}  // namespace

// The counter is raised before it is read, so the first store gets 1, not the 0 of an empty
// PageWindow. Relaxed order is enough for unique numbers.
TUlmar::TUlmar() : hSem(CeCreateSemaphore()), SerialNo(__atomic_add_fetch(&g_StoreSerials, 1, __ATOMIC_RELAXED)) {}

TUlmar::~TUlmar() {
  WipeKeys();
  if (hSem != 0) (void)CeDeleteSemaphore(hSem);  // a held semaphore is refused and reported
  hSem = 0;
}

void TUlmar::WipeKeys() {
  // Whole arrays are cleared, not just PassphraseLen bytes. Handles opened with the store's own
  // key point at HeaderPrefix, so this belongs after their last use.
  StrUtil.ZeroMem(HeaderPrefix, sizeof HeaderPrefix);
  StrUtil.ZeroMem(HeaderKey, sizeof HeaderKey);
  StrUtil.ZeroMem(Salt, sizeof Salt);
  StrUtil.ZeroMem(Passphrase, sizeof Passphrase);
  PassphraseLen = 0;
}

int64_t TUlmar::Fail(int64_t status, int64_t site) {
  // Set before the report, because Error prints UlmarLastStatus and picks its system-error form by
  // it; the other order would log the previous failure.
  UlmarLastStatus = static_cast<int32_t>(status);
  (void)Error(site);  // the report's result serves no caller
  return status;
}

int64_t TUlmar::FailQuiet(int64_t status) {
  UlmarLastStatus = static_cast<int32_t>(status);
  return status;
}

// ---- Base answers of the virtual operations ---------------------------------

int64_t TUlmar::ReservedOp0(int64_t, int64_t b) { return b == 0 ? kUlmarOk : kUlmarNotProvided; }
int64_t TUlmar::ReservedOp1(int64_t, int64_t b) { return b == 0 ? kUlmarOk : kUlmarNotProvided; }
int64_t TUlmar::IsPageEncrypted(uint64_t, int64_t* flag) {
  if (flag != nullptr) *flag = 0;
  return kUlmarOk;
}
// These answers return 46 and leave UlmarLastStatus alone. AllocPage, WriteCPage and ReadCPage,
// whose 0 or null carries no reason, set it instead.
int64_t TUlmar::DetachAnyValue(StorePointer*) { return kUlmarNotProvided; }
int64_t TUlmar::DetachValue(StorePointer*, uint64_t) { return kUlmarNotProvided; }
int64_t TUlmar::GetAttachedValue(StorePointer*, uint64_t, uint64_t*) { return kUlmarNotProvided; }
int64_t TUlmar::AttachValue(StorePointer*, uint64_t, uint64_t) { return kUlmarNotProvided; }
int64_t TUlmar::BeginReplace(StoreHandle*, StoreHandle**) { return kUlmarNotProvided; }
int64_t TUlmar::Close() { return kUlmarNotProvided; }
int64_t TUlmar::GetPageTail(uint64_t*) { return kUlmarNotProvided; }
int64_t TUlmar::Open(const char*) { return kUlmarNotProvided; }
int64_t TUlmar::Create(const char*) { return kUlmarNotProvided; }
int64_t TUlmar::FreePage(uint64_t, int64_t) { return kUlmarNotProvided; }
uint64_t TUlmar::AllocPage() {
  UlmarLastStatus = kUlmarNotProvided;
  return 0;
}
int64_t TUlmar::WriteRoots(uint8_t*, uint64_t) { return kUlmarOk; }
// Reports success with nothing done, so a class that buffers writes has to replace it, or callers
// would take them as durable.
int64_t TUlmar::Flush() { return kUlmarOk; }
int64_t TUlmar::ExchangePages(uint64_t, uint64_t, int64_t) { return kUlmarNotProvided; }
int64_t TUlmar::WriteCPage(uint64_t, void*, int64_t) {
  UlmarLastStatus = kUlmarNotProvided;
  return 0;
}
int64_t TUlmar::WriteCPageSpan(uint64_t page, void* keyContext, int64_t flags, uint64_t, uint64_t) {
  // Drops the byte range and writes the whole page through the virtual call, so a class that
  // replaces only WriteCPage still gets the change written.
  return WriteCPage(page, keyContext, flags);
}
void* TUlmar::ReadCPage(uint64_t, void*) {
  UlmarLastStatus = kUlmarNotProvided;
  return nullptr;
}

// ---- Services ----------------------------------------------------------------

void TUlmar::SetListHeaderSize(uint64_t version) {
  ListHeaderSize = version < 9 ? kUlmarListHeaderOld : kUlmarListHeaderNew;
}

int64_t TUlmar::AppendEntry(uint64_t value) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  // Allocated before the old table is touched, so a failure changes nothing. With RootCount 2 it
  // takes 24 bytes, 16 are copied, the value goes to index 2 and the count becomes 3.
  auto* table = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>((RootCount + 1) * 8), 0));
  if (table == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    (void)CeSetSemaphore(hSem, code);
    return kUlmarNoMemory;
  }
  if (RootTable != nullptr) {
    StrUtil.MemCopy(table, RootTable, RootCount * 8);
    (void)FreeS(RootTable);
  }
  table[RootCount] = value;
  RootTable = table;
  RootCount += 1;
  (void)CeSetSemaphore(hSem, code);
  return kUlmarOk;
}

int64_t TUlmar::TakeFileName(const char* path) {
  // The old copy goes first, so path must not point into FileName. A null path just clears the
  // name and counts as success.
  if (FileName != nullptr) (void)FreeS(FileName);
  FileName = nullptr;
  if (path == nullptr) return 1;
  uint64_t n = 0;
  while (path[n] != 0) ++n;
  // The zero fill supplies the terminator: for a three-letter path, 4 bytes are allocated and 3
  // copied.
  FileName = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
  if (FileName == nullptr) return 0;
  StrUtil.MemCopy(FileName, path, n);
  return 1;
}

// ---- The error log -------------------------------------------------------------

int64_t OpenErrorLog(const char* path) {
  // Append mode puts each write at the file's current end, so separate opens do not overwrite each
  // other. Mode 0600 matters only when the file is created.
  const int fd = platform_open(path,
                               PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_APPEND |
                                   PLATFORM_O_NOFOLLOW | PLATFORM_O_CLOEXEC,
                               0600);
  return fd < 0 ? -1 : fd;
}

void WriteDateLine(int64_t handle) {
  // Zeroed so that a field the clock leaves unset prints as 0. Years count from 1900: 124 is
  // written as 2024.
  TimeParts t = {};
  g_UlmarLogClock.LocalTime(&t);
  // The month stays counted from 0, as the platform reports it.
  (void)PrintfHandle(handle, "date: %d'<2'-%d'<2'-%d %d'<2':%d'<2':%d'<2'\n",
                     static_cast<int64_t>(t.day), static_cast<int64_t>(t.month),
                     static_cast<int64_t>(t.year) + 1900, static_cast<int64_t>(t.hour),
                     static_cast<int64_t>(t.minute), static_cast<int64_t>(t.second));
}

int64_t TUlmar::Error(int64_t site) {
  if (bLog == 0) return 0;
  if (LogPath == nullptr || LogPath[0] == 0) {
    (void)PrintfStdout("Log is not opened!, error on Line %d\n", site);
    return 0;
  }
  UlmarLogLimiter& limiter = g_UlmarLogLimiter;
  const int64_t now = g_UlmarLogClock.Seconds();
  // A different second starts a new window, also an earlier one after the clock was set back.
  if (now != __atomic_load_n(&limiter.LogSecond, __ATOMIC_RELAXED)) {
    // Reading and zeroing in one step gives the dropped count to a single thread, so it is
    // summarised once. The summary is not counted among the 20 entries.
    const int64_t dropped = __atomic_exchange_n(&limiter.LogSuppressed, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&limiter.LogSecond, now, __ATOMIC_RELAXED);
    __atomic_store_n(&limiter.LogCount, 0, __ATOMIC_RELAXED);
    if (dropped >= 1) {
      const int64_t summary = OpenErrorLog(LogPath);
      if (summary != -1) {
        (void)PrintfHandle(summary, "LL Error: suppressed %d errors in prior second (rate-limited)\n",
                           dropped);
        (void)FileClose(summary);
      }
    }
  }
  // With 25 errors from one thread in a second, 20 pass and 5 are counted here for the next
  // summary.
  if (__atomic_load_n(&limiter.LogCount, __ATOMIC_RELAXED) >= kUlmarLogPerSecond) {
    __atomic_add_fetch(&limiter.LogSuppressed, 1, __ATOMIC_RELAXED);
    return 0;
  }
  __atomic_add_fetch(&limiter.LogCount, 1, __ATOMIC_RELAXED);
  const int64_t log = OpenErrorLog(LogPath);
  if (log == -1) return 0;
  const uint64_t thread = CurThreadId();
  // For a system error the errno is logged in place of status 25. Neither form ends its line;
  // WriteDateLine does.
  if (UlmarLastStatus == kUlmarSystemError) {
    (void)PrintfHandle(log, "LL System error: %d, Line: %d, Thread: %h, ",
                       static_cast<int64_t>(SysErrno), site, thread);
  } else {
    (void)PrintfHandle(log, "LL Error: %d, Line: %d, Thread: %h, ",
                       static_cast<int64_t>(UlmarLastStatus), site, thread);
  }
  WriteDateLine(log);
  if (FileName != nullptr) (void)PrintfHandle(log, "    file: %s\n", FileName);
  (void)FileClose(log);
  return 0;
}

}  // namespace zav

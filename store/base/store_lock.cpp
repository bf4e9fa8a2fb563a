// The store lock within and across processes.
//
// One mutex guards the records, the owner table and the flock calls; it is
// never held while a refusal is printed. The flock never waits: a refused
// open fails at once.
#include "store/base/store_lock.h"

#include "platform/platform.h"
#include "store/base/ulmar.h"
#include "text/printf.h"
#include "platform/base/large_data.h"

namespace zav {

int64_t g_StoreLockTableFullReports = 0;

namespace {

constexpr int64_t kTableFullReportLimit = 5;
constexpr int kLocksLineBytes = 256;
constexpr int kLocksChunkBytes = 4096;
constexpr int kLocksPasses = 4;
constexpr uint64_t kLowDeviceBits = 0xFFFFFFFFull;

PlatformMutex g_StoreLockMutex = {};  // a plain, non-recursive mutex
StoreLockRecord g_Records[kStoreLockRecords] ZAV_LARGE_ZEROED = {};
StoreLockOwner g_Owners[kStoreLockOwners] ZAV_LARGE_ZEROED = {};

bool IsFlock(const char* kind) {
  const char* want = "FLOCK";
  int i = 0;
  for (; want[i] != 0; ++i) {
    if (kind[i] != want[i]) return false;
  }
  return kind[i] == 0;
}

bool Matches(const StoreLockRecord& r, uint64_t device, uint64_t inode) {
  return r.Holders > 0 && (r.Device & kLowDeviceBits) == (device & kLowDeviceBits) &&
         r.Inode == inode;
}

// The pid of one /proc/locks line when it is a flock on the file and
// another process's; 0 otherwise.
int64_t HolderOnLine(const char* line, uint64_t device, uint64_t inode, int64_t self) {
  char kind[16] = {};
  long pid = 0;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long node = 0;
  if (platform_sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor,
                      &node) != 5) {
    return 0;
  }
  if (!IsFlock(kind) || node != inode || platform_makedev(major, minor) != device || pid == self) {
    return 0;
  }
  return pid;
}

// A forked process has the store objects of the process it came from, with
// their page caches and allocators, and the flock too (its descriptor is
// shared): writes of both would hand out pages twice and cross-link chains.
// The stores open at the fork become read-only in the child; the mutex is
// held across the fork, so the child sees the table whole.
int64_t g_ForkedChild = 0;
int64_t g_ForkedWriteNoted = 0;

void LockTableBeforeFork() { (void)platform_pthread_mutex_lock(&g_StoreLockMutex); }
void UnlockTableAfterFork() { (void)platform_pthread_mutex_unlock(&g_StoreLockMutex); }
void ForkedStoresReadOnly() {
  for (const StoreLockOwner& o : g_Owners) {
    if (o.Store != nullptr) o.Store->bReadOnly = 1;
  }
  g_ForkedChild = 1;
  g_ForkedWriteNoted = 0;
  (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
}
const int kForkHandler = platform_pthread_atfork(LockTableBeforeFork, UnlockTableAfterFork, ForkedStoresReadOnly);

}  // namespace

void UlmarNoteRefusedWrite(const char* path) {
  if (__atomic_load_n(&g_ForkedChild, __ATOMIC_RELAXED) == 0) return;
  if (__atomic_exchange_n(&g_ForkedWriteNoted, 1, __ATOMIC_ACQ_REL) != 0) return;
  (void)PrintfStdout(
      "Ulmar store %s was opened before this process (pid %d) was forked: it is read-only here, its "
      "writes are refused\n",
      path != nullptr ? path : "", platform_getpid());
}

int64_t UlmarStoreLock(TUlmar* store, const char* path, int64_t readOnly) {
  uint64_t device = 0;
  uint64_t inode = 0;
  if (platform_stat_id(path, &device, &inode) != 0) return 0;
  (void)platform_pthread_mutex_lock(&g_StoreLockMutex);
  int64_t found = -1;
  int64_t free = -1;
  for (int64_t i = 0; i < kStoreLockRecords; ++i) {
    if (Matches(g_Records[i], device, inode)) {
      found = i;
      break;
    }
    if (free < 0 && g_Records[i].Holders == 0) free = i;
  }
  if (found < 0) {
    if (free < 0) {
      (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
      const int64_t seen = __atomic_fetch_add(&g_StoreLockTableFullReports, 1, __ATOMIC_RELAXED);
      if (seen < kTableFullReportLimit) {
        (void)PrintfStdout(
            "[T533] WARNING: Ulmar store lock table full (%d stores open): %s opened WITHOUT the "
            "store lock\n",
            kStoreLockRecords, path);
      }
      return 0;
    }
    const int fd = platform_open(path, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
    if (fd < 0) {
      (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
      return 0;
    }
    const int32_t kind = readOnly != 0 ? PLATFORM_LOCK_SH : PLATFORM_LOCK_EX;
    if (platform_flock(fd, kind | PLATFORM_LOCK_NB) != 0) {
      const int64_t holder = UlmarLockHolderPid(device, inode);
      (void)platform_close(fd);
      (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
      (void)PrintfStdout(
          "[T196] Ulmar store %s is open in another process (pid %d): refused, a second process "
          "would corrupt it\n",
          path, holder);
      return -1;
    }
    StoreLockRecord& r = g_Records[free];
    r.Device = device & kLowDeviceBits;
    r.Inode = inode;
    r.LockFd = fd;
    r.Holders = 0;
    r.bReadOnly = readOnly != 0 ? 1 : 0;
    r.FirstThread = platform_gettid();
    found = free;
  }
  StoreLockRecord& r = g_Records[found];
  if (r.Holders > 0 && !(r.bReadOnly == 1 && readOnly != 0)) {
    const int64_t first = r.FirstThread;
    (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
    (void)PrintfStdout(
        "[T533] Ulmar store %s is already open in this process (first opened by thread %d): a "
        "second %s instance (thread %d) refused: two allocators would cross-link its pages\n",
        path, first, readOnly != 0 ? "read-only" : "writable",
        static_cast<int64_t>(platform_gettid()));
    return -2;
  }
  if (r.Holders > 0) {
    (void)PrintfStdout(
        "[T196] WARNING: Ulmar store %s opened a second time in this process (separate page "
        "caches: unsafe for writes; use one connection)\n",
        path);
  }
  r.Holders += 1;
  for (int64_t i = 0; i < kStoreLockOwners; ++i) {
    if (g_Owners[i].Store == nullptr) {
      g_Owners[i] = {store, found};
      break;
    }
  }
  (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
  return 0;
}

void UlmarStoreUnlock(TUlmar* store) {
  (void)platform_pthread_mutex_lock(&g_StoreLockMutex);
  for (int64_t i = 0; i < kStoreLockOwners; ++i) {
    if (g_Owners[i].Store != store) continue;
    StoreLockRecord& r = g_Records[g_Owners[i].Record];
    g_Owners[i] = {nullptr, 0};
    r.Holders -= 1;
    if (r.Holders == 0) {
      (void)platform_close(static_cast<int>(r.LockFd));  // drops the flock
      r.LockFd = -1;
    }
    break;
  }
  (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
}

int64_t UlmarLockHolderPid(uint64_t device, uint64_t inode) {
  // The kernel rebuilds /proc/locks at each read from a position in its
  // lock list, so a line can be skipped while other processes take and drop
  // locks. Reads are made page-sized (never a byte at a time, which would
  // restart the walk at every line) and the search runs again, a bounded
  // number of times, when the holder was not seen.
  const int64_t self = platform_getpid();
  for (int pass = 0; pass < kLocksPasses; ++pass) {
    const int fd = platform_open("/proc/locks", PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
    if (fd < 0) return 0;
    char chunk[kLocksChunkBytes];
    char line[kLocksLineBytes];
    int used = 0;
    int64_t holder = 0;
    int64_t got = 0;
    while (holder == 0 && (got = platform_read(fd, chunk, sizeof(chunk))) > 0) {
      for (int64_t i = 0; i < got && holder == 0; ++i) {
        const char c = chunk[i];
        if (c != '\n') {
          if (used < kLocksLineBytes - 1) line[used++] = c;
          continue;
        }
        line[used] = 0;
        used = 0;
        holder = HolderOnLine(line, device, inode, self);
      }
    }
    (void)platform_close(fd);
    if (holder != 0) return holder;
  }
  return 0;
}

int64_t UlmarStoreLockHolders(uint64_t device, uint64_t inode) {
  (void)platform_pthread_mutex_lock(&g_StoreLockMutex);
  int64_t holders = 0;
  for (const StoreLockRecord& r : g_Records) {
    if (Matches(r, device, inode)) holders = r.Holders;
  }
  (void)platform_pthread_mutex_unlock(&g_StoreLockMutex);
  return holders;
}

}  // namespace zav

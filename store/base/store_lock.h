// The store lock: one store object of one process writes a store file.
// Across processes an advisory flock (exclusive for a writable open, shared
// for a read-only one, never waiting); within the process a table of the
// open store files by device and inode, judged before the flock is tried.
// A process forked while stores are open has them read-only.
#pragma once

#include <cstdint>

namespace zav {

class TUlmar;

constexpr int64_t kStoreLockRecords = 1024;
constexpr int64_t kStoreLockOwners = 4096;

struct StoreLockRecord {
  uint64_t Device;       // low 32 bits of the file's device
  uint64_t Inode;
  int64_t LockFd;        // carries the flock; -1 after the last holder released it
  int64_t Holders;       // store objects holding it; 0 = free
  int64_t bReadOnly;     // 1: made by a read-only open
  int64_t FirstThread;   // kernel thread id of the open that made it
};
static_assert(sizeof(StoreLockRecord) == 48);

struct StoreLockOwner {
  TUlmar* Store;         // null = free entry
  int64_t Record;        // index of the record it holds
};
static_assert(sizeof(StoreLockOwner) == 16);

// 0: go on (the lock is held for the store, or could not be set up and the
// store goes without it); -1: another process holds a conflicting lock;
// -2: the file is open in this process in a way that excludes this open.
int64_t UlmarStoreLock(TUlmar* store, const char* path, int64_t readOnly);
// Gives up the hold registered for the store object, if any.
void UlmarStoreUnlock(TUlmar* store);
// In a process forked while stores were open (they are read-only there):
// says once that a write was refused and why. Elsewhere it says nothing.
void UlmarNoteRefusedWrite(const char* path);
// The pid of another process holding a flock on the file ("/proc/locks"),
// 0 when none is found.
int64_t UlmarLockHolderPid(uint64_t device, uint64_t inode);

// What tests inspect of the table: the holders of the record of a file
// (0 when no record matches), and the "table full" count.
int64_t UlmarStoreLockHolders(uint64_t device, uint64_t inode);
extern int64_t g_StoreLockTableFullReports;

}  // namespace zav

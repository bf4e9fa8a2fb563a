// Store connections: the records behind the handles scripts hold, the
// registry of store files open in the process, the busy marks around opens
// and last closes, and the opens themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/high/ulmar_hl.h"

namespace zav {

class TCollection;

enum ConnectionKind : uint64_t {
  ConnLocal = 0,
  ConnRemote = 1,
  ConnUnbound = 2,
};

// One thread's record of a connection: fifteen words, zero-filled.
struct StoreConnection {
  TUlmarHL* store;
  uint64_t remoteFunc;
  uint64_t remoteModule;
  uint64_t remoteFunc2;
  uint64_t remoteModule2;
  char* classDir;
  uint64_t kind;
  uint64_t ownerThread;
  char* org;
  void* queryParser;
  TCollection* collection;
  StoreConnection* prevSameStore;
  StoreConnection* nextSameStore;
  StoreConnection* nextConnection;
  uint64_t serial;
};
static_assert(sizeof(StoreConnection) == 15 * 8);
static_assert(offsetof(StoreConnection, kind) == 6 * 8);
static_assert(offsetof(StoreConnection, collection) == 10 * 8);
static_assert(offsetof(StoreConnection, serial) == 14 * 8);

// The int a script holds: the serial's low 16 bits over the record's address.
using ConnectionHandle = int64_t;

struct OpenStoreSlot {
  uint64_t device;
  uint64_t inode;
  StoreConnection* connection;
  int64_t openCount;
};
constexpr uint64_t kOpenStoreSlots = 1024;

struct BusyMark {
  uint64_t device;
  uint64_t inode;
  uint64_t inUse;
  uint64_t thread;
  uint64_t markKind;  // 0 open, 1 last-close teardown
  int64_t startMs;
};
static_assert(sizeof(BusyMark) == 48);
constexpr uint64_t kBusyMarkSlots = 256;
constexpr int64_t kBusyMarkGiveUpMs = 30000;

// ---- Thread words of the store layer ------------------------------------------
extern thread_local StoreConnection* curConnection;
extern thread_local uint64_t curStoreKey;
extern thread_local void* storeScratchPage;
// curStoreKey as the store calls take it: the word while it names a key
// entry of a store still open; a word left naming an entry of a store gone
// since is cleared, and the answer is 0.
uint64_t ThreadStoreKey();
// lastStoreStatus is the high level's LastStoreError.

// A line to the standard error stream.
int StoreErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Records and handles ---------------------------------------------------------
StoreConnection* NewConnectionRecord(int64_t lock);
StoreConnection* MakeConnection(TUlmarHL* store, const char* classDir, uint64_t length, int64_t local);
ConnectionHandle HandleOf(const StoreConnection* record);
StoreConnection* ConnectionFromHandle(ConnectionHandle handle);
int64_t IsListedConnection(const StoreConnection* record);
int64_t IsListedConnectionLocked(const StoreConnection* record);
int64_t UnlinkConnection(StoreConnection* record);
void FreeConnection(StoreConnection* record);
// The connection's query parser released and its word cleared (the
// connection record's teardown).
void FreeConnectionParser(StoreConnection* record);
StoreConnection* ConnectionForThread(StoreConnection* record);
// The calling thread's record of the newest record in the list (its head);
// null before any record.
StoreConnection* ThreadRecordOfNewest();
void RegisterOpenStore(uint64_t device, uint64_t inode, StoreConnection* record);
StoreConnection* FindOpenStore(const char* path, uint64_t* device, uint64_t* inode, int64_t* found);
int64_t AdjustOpenCount(const TUlmarHL* store, int64_t delta);
int64_t FindStoreIdentity(const TUlmarHL* store, uint64_t* device, uint64_t* inode);
// The close behind corv_close (handle 0: the current connection).
void CloseConnection(ConnectionHandle handle);
// corv_close: CloseConnection inside the last-close busy mark.
void CorvClose(ConnectionHandle handle);
// corv_set_current: selects; the handle that was current before.
ConnectionHandle CorvSetCurrent(ConnectionHandle handle);
// The end of a script thread: its records dropped.
void DropThreadConnections();

// ---- Busy marks -------------------------------------------------------------------
uint32_t LockBusyMarks();
void UnlockBusyMarks(uint32_t token);
int64_t FindBusyMark(uint64_t device, uint64_t inode);
int64_t SetBusyMark(uint64_t device, uint64_t inode, uint64_t kind);
void ClearBusyMark(int64_t index);
int64_t ThreadIsGone(int64_t thread);
// Frees the calling thread's marks without a lock (the fault handler's); their number.
int64_t ReleaseFaultedThreadMarks();
// The table, for tests.
extern BusyMark BusyMarkTable[kBusyMarkSlots];
// The poll of an open that meets a mark (tests replace it to step a clock).
extern void (*g_BusyMarkSleep)();

// ---- Opens -----------------------------------------------------------------------
// The text of a script string argument with its length.
struct StoreText {
  const char* text;
  uint64_t length;
};
ConnectionHandle OpenWithBusyWait(StoreText path, StoreText classDir, StoreText logPath, int64_t readOnly);
ConnectionHandle CorvaneOpenStore(StoreText path, StoreText classDir, StoreText logPath);
ConnectionHandle CorvaneOpenStoreReadOnly(StoreText path, StoreText classDir, StoreText logPath);
// The exception log's path, set by every open or create ("" before any).
extern char ExceptLogPath[1024];
void SetExceptLogPath(StoreText logPath);
// The database root's identifier.
extern const uint32_t RootId[4];

}  // namespace zav

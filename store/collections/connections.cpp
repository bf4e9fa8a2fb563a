// Store connections: records, handles, the open-store registry, the close
// and the drop of a thread's records.
#include "store/collections/connections.h"

#include <cstdarg>
#include <cstring>

#include "memory/heaps.h"
#include "memory/pages.h"
#include "memory/semaphores.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "store/query/query_parser.h"
#include "store/collections/collection.h"
#include "store/collections/connection_settings.h"
#include "text/printf.h"
#include "platform/base/large_data.h"

namespace zav {

// Writes straight to file descriptor 2, past any stdio buffer, and hands back the result of
// platform_vdprintf.
int StoreErrorLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = platform_vdprintf(2, format, ap);
  va_end(ap);
  return n;
}

// Each thread has its own current connection, key word and scratch page, so a change here leaves
// other threads as they were. DropThreadConnections gives the scratch page back.
thread_local StoreConnection* curConnection = nullptr;
thread_local uint64_t curStoreKey = 0;
thread_local void* storeScratchPage = nullptr;

namespace {

// The word ThreadStoreKey found sound last, and how many stores had given
// their key entries back then.
thread_local uint64_t checkedStoreKey = 0;
thread_local uint64_t checkedKeysFreed = 0;

// Newest record first, linked through nextConnection. The list and g_OpenStores below are guarded
// by the g_OpenStoreSem lock.
StoreConnection* g_ConnectionHead = nullptr;
uint64_t g_ConnectionCounter = 0;
OpenStoreSlot g_OpenStores[kOpenStoreSlots] ZAV_LARGE_ZEROED;
// 0 means not made yet. MakeConnection makes it through LockStores, so the functions below that
// find 0 here answer at once that there is no connection.
volatile uint64_t g_OpenStoreSem = 0;
volatile uint64_t g_BusyMarkSem = 0;
volatile uint64_t g_SemSpin = 0;

// The spin word admits one thread at a time, and both handles are tested again inside it. Two
// threads that saw 0 together therefore end up with the same semaphore.
void MakeSemaphores() {
  while (__atomic_exchange_n(&g_SemSpin, 1, __ATOMIC_ACQUIRE) != 0) {
  }
  // Each handle is published with release: a caller that reads it set
  // without the spin word (with acquire) finds the record live.
  if (g_OpenStoreSem == 0) __atomic_store_n(&g_OpenStoreSem, CeCreateSemaphore(), __ATOMIC_RELEASE);
  if (g_BusyMarkSem == 0) __atomic_store_n(&g_BusyMarkSem, CeCreateSemaphore(), __ATOMIC_RELEASE);
  __atomic_exchange_n(&g_SemSpin, 0, __ATOMIC_RELEASE);
}

// The code returned by the wait must be handed back to UnlockStores. Functions that run under the
// lock, such as ThreadRecordLocked, must not call the ones that take it themselves.
uint32_t LockStores() {
  if (__atomic_load_n(&g_OpenStoreSem, __ATOMIC_ACQUIRE) == 0) MakeSemaphores();
  return CeWaitForSemaphore(g_OpenStoreSem);
}
void UnlockStores(uint32_t code) { (void)CeSetSemaphore(g_OpenStoreSem, code); }

// The caller holds the lock.
// The collections' root handles on the store are closed first: the store
// goes away under them.
void ClearStoreEverywhere(TUlmarHL* store) {
  // More than one record can share the store, one for each thread that used it, so the whole list
  // is walked. It must run before the store is destroyed, because DropKeptList and CloseRootHandle
  // still work on it.
  for (StoreConnection* c = g_ConnectionHead; c != nullptr; c = c->nextConnection) {
    if (c->store != store) continue;
    if (c->collection != nullptr) c->collection->DropKeptList(store);
    if (c->collection != nullptr && c->collection->rootHandle != nullptr) {
      (void)store->CloseRootHandle(c->collection->rootHandle);
      c->collection->rootHandle = nullptr;
    }
    c->store = nullptr;
  }
}

// The store's key entries go with it: the thread's word lets go of them.
void ForgetKeyOf(TUlmarHL* store) {
  // This reaches the calling thread's word alone. A stale word in another thread is found by
  // ThreadStoreKey when KeyDigestsFreed has changed.
  if (curStoreKey != 0 && store->HoldsKeyDigest(reinterpret_cast<void*>(curStoreKey)) == 1) curStoreKey = 0;
}

// The statement transaction a binary-data open started, which only the
// connection's next statement ends, is still open when the connection
// closes the store: when it wrote nothing it ends here, as nothing is left
// to end it and the store's close would wait its whole time for it. One
// that wrote, and a script's transaction, are left to the close as before.
void EndUnwrittenStatementTransaction(StoreConnection* record, TUlmarHL* store) {
  // Runs before ClearStoreEverywhere, which closes the root handle and clears the store pointers
  // this step relies on.
  TCollection* c = record->collection;
  if (c == nullptr || c->trans == nullptr || inScriptTxn != 0) return;
  TransactionRecord* tx = c->trans;
  if (tx->Log.State != kTxStarted) return;
  (void)store->RollbackTransaction(tx);
  // The root handle may still be bound to the transaction just ended, and it is used again when it
  // is closed.
  if (c->rootHandle != nullptr && c->rootHandle->Binding == tx) c->rootHandle->Binding = nullptr;
  c->trans = nullptr;
}

void ReleaseParser(StoreConnection* record) {
  if (record->queryParser == nullptr) return;
  FreeConnectionParser(record);
}

}  // namespace

void FreeConnectionParser(StoreConnection* record) {
  auto* parser = static_cast<TQueryParser*>(record->queryParser);
  // The field is cleared before the parser is destroyed, so the record does not point at a parser
  // that is going away.
  record->queryParser = nullptr;
  TQueryParser::Destroy(parser);
}

// With lock 1 the function takes the store lock itself. With 0 the caller must hold it already, as
// ThreadRecordLocked does. The record comes zeroed, so the owner thread, kind and store are left
// for the caller to set.
StoreConnection* NewConnectionRecord(int64_t lock) {
  uint32_t code = 0;
  if (lock == 1) code = LockStores();
  auto* record = static_cast<StoreConnection*>(AllocSFill(sizeof(StoreConnection), 0));
  uint64_t serial;
  // A serial whose low 16 bits are 0 is skipped, so the tag HandleOf puts in a handle is nonzero.
  // After 65535 the counter gives 65536, which is passed over, and the record gets 65537 with tag
  // 1.
  do {
    serial = __atomic_add_fetch(&g_ConnectionCounter, 1, __ATOMIC_SEQ_CST);
  } while ((serial & 0xFFFF) == 0);
  record->serial = serial;
  record->nextConnection = g_ConnectionHead;
  g_ConnectionHead = record;
  if (lock == 1) UnlockStores(code);
  return record;
}

StoreConnection* MakeConnection(TUlmarHL* store, const char* classDir, uint64_t length, int64_t local) {
  StoreConnection* record = NewConnectionRecord(1);
  // A remote record keeps a null store, whatever pointer was passed in.
  if (local == 1) record->store = store;
  if (classDir != nullptr) {
    record->classDir = static_cast<char*>(AllocSFill(static_cast<int64_t>(length + 1), 0));
    std::memcpy(record->classDir, classDir, length);
  }
  record->kind = local == 1 ? ConnLocal : ConnRemote;
  return record;
}

// The low 16 bits of the serial go above a 48-bit address: serial 0x10002 at address
// 0x7F0012345678 gives 0x00027F0012345678. A tag of 0x8000 or more makes the handle negative, so
// test a handle against 0, not by its sign.
ConnectionHandle HandleOf(const StoreConnection* record) {
  if (record == nullptr) return 0;
  const uint64_t address = reinterpret_cast<uint64_t>(record) & 0xFFFFFFFFFFFFull;
  return static_cast<int64_t>(((record->serial & 0xFFFF) << 48) | address);
}

// Compares addresses without reading the record, so a pointer to a freed record may be asked
// about. The caller holds the store lock.
int64_t IsListedConnection(const StoreConnection* record) {
  for (StoreConnection* c = g_ConnectionHead; c != nullptr; c = c->nextConnection)
    if (c == record) return 1;
  return 0;
}

int64_t IsListedConnectionLocked(const StoreConnection* record) {
  if (record == nullptr || g_OpenStoreSem == 0) return 0;
  const uint32_t code = LockStores();
  const int64_t listed = IsListedConnection(record);
  UnlockStores(code);
  return listed;
}

StoreConnection* ConnectionFromHandle(ConnectionHandle handle) {
  if (handle == 0 || g_OpenStoreSem == 0) return nullptr;
  const uint64_t h = static_cast<uint64_t>(handle);
  auto* record = reinterpret_cast<StoreConnection*>(h & 0xFFFFFFFFFFFFull);
  const uint32_t code = LockStores();
  // The list is asked first because the serial may be read from a live record only. The serial
  // then tells a new record at a reused address from the one the handle was made for.
  const bool good = IsListedConnection(record) == 1 && (record->serial & 0xFFFF) == (h >> 48);
  UnlockStores(code);
  return good ? record : nullptr;
}

int64_t UnlinkConnection(StoreConnection* record) {
  // Walking the address of each link lets the head and a later record be removed by the same
  // assignment.
  StoreConnection** link = &g_ConnectionHead;
  while (*link != nullptr) {
    if (*link == record) {
      *link = record->nextConnection;
      return 1;
    }
    link = &(*link)->nextConnection;
  }
  return 0;
}

// The caller holds the lock and has unlinked the record. The query parser is not freed here, so
// CloseConnection and DropThreadConnections call ReleaseParser first.
void FreeConnection(StoreConnection* record) {
  for (OpenStoreSlot& s : g_OpenStores) {
    if (s.connection == record) {
      s.connection = nullptr;
      s.openCount = 0;
    }
  }
  if (record->collection != nullptr) {
    DeleteCollection(record->collection, record->store);
    record->collection = nullptr;
  }
  if (record->classDir != nullptr) (void)FreeS(record->classDir);
  if (record->org != nullptr) (void)FreeS(record->org);
  if (curConnection == record) curConnection = nullptr;
  (void)FreeS(record);
}

namespace {

// Steps 2 to 5 of the thread's record lookup; the caller holds the lock.
StoreConnection* ThreadRecordLocked(StoreConnection* record) {
  const uint64_t me = CurThreadId();
  // The walk goes back to the start of the same-store chain, so the search covers the records of
  // all its threads whichever one was passed in.
  StoreConnection* first = record;
  while (first->prevSameStore != nullptr) first = first->prevSameStore;
  for (StoreConnection* c = first; c != nullptr; c = c->nextSameStore)
    if (c->ownerThread == me) return c;
  StoreConnection* made = NewConnectionRecord(0);
  // The new record goes in right after the first: A, B becomes A, made, B. The old neighbour's
  // back link must be set before first->nextSameStore is overwritten.
  made->nextSameStore = first->nextSameStore;
  made->prevSameStore = first;
  if (first->nextSameStore != nullptr) first->nextSameStore->prevSameStore = made;
  first->nextSameStore = made;
  made->kind = record->kind;
  made->ownerThread = me;
  // The thread shares the store and the remote function, but its collection and query parser start
  // null and are its own.
  made->remoteFunc = record->remoteFunc;
  made->remoteModule = record->remoteModule;
  made->store = record->store;
  return made;
}

}  // namespace

StoreConnection* ConnectionForThread(StoreConnection* record) {
  // The thread's own record is returned without taking the lock.
  if (record->ownerThread == CurThreadId()) return record;
  const uint32_t code = LockStores();
  StoreConnection* mine = ThreadRecordLocked(record);
  UnlockStores(code);
  return mine;
}

StoreConnection* ThreadRecordOfNewest() {
  if (g_OpenStoreSem == 0) return nullptr;
  const uint32_t code = LockStores();
  StoreConnection* newest = g_ConnectionHead;
  StoreConnection* mine = nullptr;
  // A record made here becomes the new head of the list. It joins the same chain, so another
  // thread that starts from it still finds its own record.
  if (newest != nullptr) mine = newest->ownerThread == CurThreadId() ? newest : ThreadRecordLocked(newest);
  UnlockStores(code);
  return mine;
}

uint64_t ThreadStoreKey() {
  const uint64_t freed = __atomic_load_n(&KeyDigestsFreed, __ATOMIC_ACQUIRE);
  // The last verdict holds while both the word and the count of freed key entries are unchanged,
  // which spares the lock and the walk over the connections.
  if (curStoreKey == 0 || (curStoreKey == checkedStoreKey && freed == checkedKeysFreed)) return curStoreKey;
  // Only the address is compared: the entry it named may be gone.
  int64_t held = 0;
  if (g_OpenStoreSem != 0) {
    const uint32_t code = LockStores();
    for (StoreConnection* c = g_ConnectionHead; c != nullptr && held == 0; c = c->nextConnection)
      if (c->store != nullptr) held = c->store->HoldsKeyDigest(reinterpret_cast<void*>(curStoreKey));
    UnlockStores(code);
  }
  if (held == 0) curStoreKey = 0;
  checkedStoreKey = curStoreKey;
  // This is the count read before the walk, not a fresh one. If a store gives its entries back
  // during the walk, the counts differ and the next call checks again.
  checkedKeysFreed = freed;
  return curStoreKey;
}

ConnectionHandle CorvSetCurrent(ConnectionHandle handle) {
  // Taken before any change, since the previous handle is returned even when the new one is
  // refused. A refused handle leaves the thread with no current connection.
  const ConnectionHandle before = HandleOf(curConnection);
  if (handle == 0) {
    curConnection = nullptr;
    return before;
  }
  if (g_OpenStoreSem == 0) {
    PrintfStdout("corv_set_current: invalid handle (already closed or not an corvane connection)\n");
    curConnection = nullptr;
    return before;
  }
  // The check and the chain walk stay under one hold of the lock, so the
  // record cannot be freed between them.
  const uint64_t h = static_cast<uint64_t>(handle);
  auto* record = reinterpret_cast<StoreConnection*>(h & 0xFFFFFFFFFFFFull);
  const uint32_t code = LockStores();
  if (IsListedConnection(record) == 0 || (record->serial & 0xFFFF) != (h >> 48)) {
    UnlockStores(code);
    PrintfStdout("corv_set_current: invalid handle (already closed or not an corvane connection)\n");
    curConnection = nullptr;
    return before;
  }
  if (storeScratchPage == nullptr) storeScratchPage = PgMemoryAlloc(1);
  // ConnectionForThread would take the lock a second time, so its two steps are done here under
  // the one already held.
  curConnection = record->ownerThread == CurThreadId() ? record : ThreadRecordLocked(record);
  UnlockStores(code);
  return before;
}

void RegisterOpenStore(uint64_t device, uint64_t inode, StoreConnection* record) {
  if (g_OpenStoreSem == 0) return;
  const uint32_t code = LockStores();
  // The first free slot gets the store with a count of 1. When all slots are taken nothing is
  // recorded, and AdjustOpenCount then answers -1 for this store.
  for (OpenStoreSlot& s : g_OpenStores) {
    if (s.connection == nullptr) {
      s = OpenStoreSlot{device, inode, record, 1};
      break;
    }
  }
  UnlockStores(code);
}

StoreConnection* FindOpenStore(const char* path, uint64_t* device, uint64_t* inode, int64_t* found) {
  uint64_t d = 0, i = 0;
  // A found of 0 means the path could not be examined. A found of 1 with a null result means the
  // file is there but no live connection is registered for it.
  if (platform_stat_id(path, &d, &i) != 0) {
    *found = 0;
    return nullptr;
  }
  *device = d & 0xFFFFFFFFu;
  *inode = i;
  *found = 1;
  if (g_OpenStoreSem == 0) return nullptr;
  StoreConnection* result = nullptr;
  const uint32_t code = LockStores();
  for (OpenStoreSlot& s : g_OpenStores) {
    // The device was cut to its low 32 bits above, so 0x100000803 is looked up as 0x803.
    // RegisterOpenStore must be given the device this function wrote, or the slot will not match.
    if (s.connection == nullptr || s.device != *device || s.inode != *inode) continue;
    if (IsListedConnection(s.connection) == 1 && s.connection->store != nullptr) {
      result = s.connection;
    } else {
      // The slot outlived its connection or that connection's store, so it is freed for another
      // store.
      s.connection = nullptr;
      s.openCount = 0;
    }
    break;
  }
  UnlockStores(code);
  return result;
}

// A delta of 0 just reads the count, and -1 means no slot holds the store. The slot is matched
// through its connection's store pointer, so this must be called before ClearStoreEverywhere sets
// that to null.
int64_t AdjustOpenCount(const TUlmarHL* store, int64_t delta) {
  if (store == nullptr || g_OpenStoreSem == 0) return -1;
  int64_t result = -1;
  const uint32_t code = LockStores();
  for (OpenStoreSlot& s : g_OpenStores) {
    if (s.connection == nullptr || s.connection->store != store) continue;
    s.openCount += delta;
    if (s.openCount < 0) s.openCount = 0;
    result = s.openCount;
    break;
  }
  UnlockStores(code);
  return result;
}

int64_t FindStoreIdentity(const TUlmarHL* store, uint64_t* device, uint64_t* inode) {
  if (store == nullptr || g_OpenStoreSem == 0) return 0;
  int64_t found = 0;
  const uint32_t code = LockStores();
  for (const OpenStoreSlot& s : g_OpenStores) {
    if (s.connection == nullptr || s.connection->store != store) continue;
    *device = s.device;
    *inode = s.inode;
    found = 1;
    break;
  }
  UnlockStores(code);
  return found;
}

void CloseConnection(ConnectionHandle handle) {
  StoreConnection* record = curConnection;
  if (handle != 0) {
    record = ConnectionFromHandle(handle);
    if (record == nullptr) {
      PrintfStdout("corv_close: invalid handle (already closed or not an corvane connection)\n");
      return;
    }
  }
  if (record == nullptr || record->store == nullptr) return;
  const int64_t n = AdjustOpenCount(record->store, -1);
  // With two opens the count drops to 1 and the store stays. With one it drops to 0 and the close
  // goes on, as it does for -1, a store without a slot.
  if (n > 0) {
    PrintfStdout("[T196] corv_close: %d other open(s) of this store remain in this process: kept open\n",
                 static_cast<int>(n));
    return;
  }
  const uint32_t code = LockStores();
  // The pointer is kept aside because ClearStoreEverywhere sets record->store to null, while the
  // steps after it still need the store.
  TUlmarHL* store = record->store;
  EndUnwrittenStatementTransaction(record, store);
  ClearStoreEverywhere(store);
  ForgetKeyOf(store);
  ForgetBinHandlesOf(store);
  (void)store->Close();
  TUlmarHL::Destroy(store);
  ReleaseParser(record);
  if (curConnection != nullptr && curConnection->store == nullptr) curConnection = nullptr;
  // A record chained to other threads' records stays listed with a null store until
  // DropThreadConnections removes it. A lone one is unlinked and freed now.
  if (record->prevSameStore == nullptr && record->nextSameStore == nullptr && UnlinkConnection(record) == 1)
    FreeConnection(record);
  UnlockStores(code);
}

void CorvClose(ConnectionHandle handle) {
  const uint32_t token = LockBusyMarks();
  StoreConnection* record = handle != 0 ? ConnectionFromHandle(handle) : curConnection;
  uint64_t device = 0, inode = 0;
  int64_t mark = -1;
  // Just the last open gets a mark, as an earlier one closes nothing. The busy lock is held from
  // this test until the mark is set, and the store lock is taken inside it, so other code must
  // keep that order.
  if (record != nullptr && record->store != nullptr && AdjustOpenCount(record->store, 0) <= 1 &&
      FindStoreIdentity(record->store, &device, &inode) == 1)
    mark = SetBusyMark(device, inode, 1);
  if (mark < 0) {
    // Without a mark, because other opens remain, the store has no slot or the mark table is full,
    // the busy lock itself is held through the close.
    CloseConnection(handle);
    UnlockBusyMarks(token);
    return;
  }
  // The mark now stands for the file, so the busy lock need not be held while the store closes.
  UnlockBusyMarks(token);
  CloseConnection(handle);
  const uint32_t again = LockBusyMarks();
  ClearBusyMark(mark);
  UnlockBusyMarks(again);
}

void DropThreadConnections() {
  if (g_OpenStoreSem == 0) {
    if (storeScratchPage != nullptr) (void)PgMemoryFree(storeScratchPage);
    storeScratchPage = nullptr;
    return;
  }
  const uint32_t code = LockStores();
  const uint64_t me = CurThreadId();
  StoreConnection* c = g_ConnectionHead;
  while (c != nullptr) {
    // Read first, because c is freed before the loop moves on.
    StoreConnection* next = c->nextConnection;
    if (c->ownerThread == me) {
      (void)UnlinkConnection(c);
      // UnlinkConnection leaves the same-store links alone, so they still tell whether another
      // thread's record uses the store. Just the last record of the chain destroys it.
      const bool alone = c->prevSameStore == nullptr && c->nextSameStore == nullptr;
      if (alone && c->store != nullptr) {
        TUlmarHL* store = c->store;
        if (c->collection != nullptr) {
          // The collection goes before its store, since its deletion is given the store.
          DeleteCollection(c->collection, store);
          c->collection = nullptr;
        }
        ForgetKeyOf(store);
        ForgetBinHandlesOf(store);
        TUlmarHL::Destroy(store);
        c->store = nullptr;
      }
      if (!alone) {
        // The neighbours are joined around c, so A, c, B becomes A, B, and later chain walks do
        // not reach the freed record.
        if (c->prevSameStore != nullptr) c->prevSameStore->nextSameStore = c->nextSameStore;
        if (c->nextSameStore != nullptr) c->nextSameStore->prevSameStore = c->prevSameStore;
      }
      ReleaseParser(c);
      FreeConnection(c);
    }
    c = next;
  }
  if (storeScratchPage != nullptr) (void)PgMemoryFree(storeScratchPage);
  storeScratchPage = nullptr;
  UnlockStores(code);
}

// ---- Busy marks ----------------------------------------------------------------------

BusyMark BusyMarkTable[kBusyMarkSlots] ZAV_LARGE_ZEROED;

namespace {
void SleepOneMsDefault() { SleepMsec(1); }
}  // namespace
void (*g_BusyMarkSleep)() = &SleepOneMsDefault;

uint32_t LockBusyMarks() {
  // This semaphore is separate from the store lock, so marks can be looked up while another thread
  // holds that one.
  if (__atomic_load_n(&g_BusyMarkSem, __ATOMIC_ACQUIRE) == 0) MakeSemaphores();
  return CeWaitForSemaphore(g_BusyMarkSem);
}

void UnlockBusyMarks(uint32_t token) { (void)CeSetSemaphore(g_BusyMarkSem, token); }

int64_t FindBusyMark(uint64_t device, uint64_t inode) {
  for (uint64_t i = 0; i < kBusyMarkSlots; ++i) {
    const BusyMark& m = BusyMarkTable[i];
    if (m.inUse == 1 && m.device == device && m.inode == inode) return static_cast<int64_t>(i);
  }
  return -1;
}

// The caller holds the busy lock, as the search for a free slot and its filling are separate
// steps. The index returned is what ClearBusyMark takes, and -1 means the table is full.
int64_t SetBusyMark(uint64_t device, uint64_t inode, uint64_t kind) {
  for (uint64_t i = 0; i < kBusyMarkSlots; ++i) {
    BusyMark& m = BusyMarkTable[i];
    if (m.inUse != 0) continue;
    m.device = device;
    m.inode = inode;
    // This is the platform's thread id, the kind ThreadIsGone and ReleaseFaultedThreadMarks work
    // with, not the CurThreadId value kept in connection records.
    m.thread = static_cast<uint64_t>(platform_gettid());
    m.markKind = kind;
    m.startMs = MonotonicMs();
    // Set last and with release, so a reader that sees 1 with acquire also sees the fields above
    // filled in.
    __atomic_store_n(&m.inUse, 1, __ATOMIC_RELEASE);
    return static_cast<int64_t>(i);
  }
  return -1;
}

void ClearBusyMark(int64_t index) {
  // A -1 from a failed SetBusyMark is accepted and does nothing. The other fields keep their old
  // values until the slot is used again.
  if (index >= 0) __atomic_store_n(&BusyMarkTable[index].inUse, 0, __ATOMIC_RELEASE);
}

int64_t ThreadIsGone(int64_t thread) {
  // The fixed part takes 16 characters, an int at most 11 and the NUL one, 28 in all.
  char path[64];
  (void)PrintfToString(path, "/proc/self/task/%d", static_cast<int>(thread));
  PlatformStatInfo info;
  // Linux lists the live threads of the process under this path, so a failed stat is taken to mean
  // that the thread has ended.
  return platform_stat(path, &info) != 0 ? 1 : 0;
}

int64_t ReleaseFaultedThreadMarks() {
  const uint64_t me = static_cast<uint64_t>(platform_gettid());
  int64_t count = 0;
  for (BusyMark& m : BusyMarkTable) {
    // No lock is taken, so this can run even if the faulting thread was holding the busy lock. The
    // thread field is read after inUse is seen as 1 with acquire.
    if (__atomic_load_n(&m.inUse, __ATOMIC_ACQUIRE) == 1 && m.thread == me) {
      __atomic_store_n(&m.inUse, 0, __ATOMIC_RELEASE);
      ++count;
    }
  }
  if (count >= 1)
    StoreErrorLine("[T196] %d busy mark(s) of the faulting thread %d released\n", static_cast<int>(count),
                     static_cast<int>(me));
  return count;
}

}  // namespace zav

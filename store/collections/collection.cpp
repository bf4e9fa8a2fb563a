// The collection object's process list, its statement transaction (started
// and bound through the root, joined through a list, or taken for the
// binary statements), the commit wait, and the script transactions over it.
#include "store/collections/collection.h"

#include <new>

#include "memory/heaps.h"
#include "memory/semaphores.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "store/collections/connections.h"
#include "text/printf.h"

namespace zav {

thread_local int64_t inScriptTxn = 0;
thread_local int64_t scriptTxnExplicit = 0;
thread_local const char* storeErrorText = nullptr;
thread_local int64_t storeErrorCode = 0;
// A development path; the creation of collections uses it only when a
// connection has no store of its own.
const char* DefaultStorePath = "/tmp/corvane_default.ulm";
thread_local CommitRing commitRing = {};
thread_local uint64_t lastCommitNumber = 0;
ScriptTxnGateWords ScriptTxnGate = {0, 0};
FaultTxnRecordWords FaultTxnRecord = {nullptr, nullptr, nullptr, 0};

namespace {

TCollection* g_CollectionList = nullptr;
volatile uint64_t g_CollectionListSem = 0;

uint32_t LockCollections() {
  // Made once, published with release by CeCreateSemaphoreOnce.
  uint64_t sem = __atomic_load_n(&g_CollectionListSem, __ATOMIC_ACQUIRE);
  if (sem == 0) {
    (void)CeCreateSemaphoreOnce(&g_CollectionListSem);
    sem = __atomic_load_n(&g_CollectionListSem, __ATOMIC_ACQUIRE);
  }
  return CeWaitForSemaphore(sem);
}
void UnlockCollections(uint32_t code) { (void)CeSetSemaphore(g_CollectionListSem, code); }

TUlmarHL* CurrentStore() { return curConnection != nullptr ? curConnection->store : nullptr; }

// The script transaction gate's active word, read with acquire (it pairs
// with the release stores that open and free the gate).
uint64_t GateActive() { return __atomic_load_n(&ScriptTxnGate.gateActive, __ATOMIC_ACQUIRE); }
// The owner word is stored by the thread that takes or frees the gate and
// read by every thread that meets it; a reader only compares it with its
// own id, so the word needs no order of its own, only whole loads and
// stores.
uint64_t GateOwner() { return __atomic_load_n(&ScriptTxnGate.gateOwner, __ATOMIC_RELAXED); }
void SetGateOwner(uint64_t owner) { __atomic_store_n(&ScriptTxnGate.gateOwner, owner, __ATOMIC_RELAXED); }

// The transaction bound through an open handle, or null.
TransactionRecord* BoundThrough(const ListHandle* handle) { return handle != nullptr ? handle->Binding : nullptr; }

}  // namespace

const char* TakeStoreErrorText() {
  const char* text = storeErrorText;
  storeErrorText = nullptr;
  return text != nullptr ? text : "?";
}

int64_t TakeStoreErrorCode() {
  const int64_t code = storeErrorCode;
  storeErrorCode = 0;
  return code;
}

TCollection* FirstCollection() {
  const uint32_t code = LockCollections();
  TCollection* head = g_CollectionList;
  UnlockCollections(code);
  return head;
}

TCollection::TCollection() {
  const uint32_t code = LockCollections();
  nextCollection = g_CollectionList;
  if (g_CollectionList != nullptr) g_CollectionList->prevCollection = this;
  g_CollectionList = this;
  UnlockCollections(code);
}

void TCollection::Unlink() {
  const uint32_t code = LockCollections();
  if (prevCollection != nullptr) prevCollection->nextCollection = nextCollection;
  else if (g_CollectionList == this) g_CollectionList = nextCollection;
  if (nextCollection != nullptr) nextCollection->prevCollection = prevCollection;
  prevCollection = nextCollection = nullptr;
  UnlockCollections(code);
}

TCollection* NewCollection() {
  void* block = AllocSFill(sizeof(TCollection), 0);
  return new (block) TCollection();
}

static void RollBackFaultTxnOf(const TCollection* collection);

void DeleteCollection(TCollection* collection, TUlmarHL* store) {
  // A transaction that a recovered fault left open here is rolled back
  // now: once the collection is gone no later step could reach it through
  // the record, which would name freed memory (the faulted thread's end
  // drops its connection, and so this collection, at any moment).
  RollBackFaultTxnOf(collection);
  // Out of the list first: the finisher's callback walks it.
  collection->Unlink();
  if (collection->commitSem != 0) (void)CeDestroyCountSem(collection->commitSem);
  collection->commitSem = 0;
  collection->FreeTemplates(store);
  if (collection->ahead != nullptr) (void)FreeS(collection->ahead);
  collection->ahead = nullptr;
  // The kept list goes before the root it was opened below.
  collection->DropKeptList(store);
  if (store != nullptr && collection->rootHandle != nullptr) (void)store->CloseRootHandle(collection->rootHandle);
  for (ObjRefEntry* e = collection->objRefs; e != nullptr;) {
    ObjRefEntry* next = e->next;
    if (e->selector != nullptr) (void)FreeS(e->selector);
    (void)FreeS(e);
    e = next;
  }
  collection->objRefs = nullptr;
  // FreeTemplates above gave back the revision chain too.
  if (collection->subListSelector != nullptr) (void)FreeS(collection->subListSelector);
  collection->subListSelector = nullptr;
  collection->~TCollection();
  (void)FreeS(collection);
}

TCollection* CurrentCollection(int64_t make) {
  if (curConnection == nullptr) return nullptr;
  if (curConnection->collection == nullptr && make == 1) curConnection->collection = NewCollection();
  return curConnection->collection;
}

int64_t TCollection::OpenRoot() {
  if (curConnection == nullptr) return 0;
  TUlmarHL* store = curConnection->store;
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  if (rootHandle == nullptr) {
    rootHandle = store->OpenRoot(RootId);
    if (rootHandle == nullptr) {
      PrintfStdout("Couldn't get root, error: %d\n", static_cast<int>(LastStoreError));
      return 0;
    }
  }
  return 1;
}

namespace {

// Binds the statement transaction through the handle: 5, or the refusal's
// status after the transaction was rolled back. The store stays open:
// every thread of the process shares it.
int64_t BindOrRollBack(TCollection* c, TUlmarHL* store, ListHandle* handle) {
  if (store->BindHandle(handle, c->trans) == 5) return 5;
  const int64_t status = LastStoreError;
  PrintfStdout("Couldn't set list transaction: %d\n", static_cast<int>(status));
  (void)store->RollbackTransaction(c->trans);
  c->trans = nullptr;
  c->StopCommitWait();
  LastStoreError = status;
  return status;
}

// The commit at a statement's end: by the statement itself outside a
// script transaction, never inside one begun to be held; else unchanged.
void SetAutoCommit(TCollection* c) {
  if (inScriptTxn == 0) c->autoCommit = 1;
  else if (scriptTxnExplicit == 1) c->autoCommit = 0;
}

}  // namespace

int64_t TCollection::StartAndBind(TUlmarHL* store, ListHandle* handle) {
  StopCommitWait();
  int64_t number = 0;
  if (store->StartTransaction(&trans, &number) != 5) {
    PrintfStdout("Couldn't start transaction: %d\n", static_cast<int>(LastStoreError));
    trans = nullptr;
    return LastStoreError;
  }
  transId = static_cast<uint64_t>(number);
  StartCommitWait();
  // The transaction writes under the thread's store key, else under the
  // file's own key when the file is encrypted.
  trans->WriteContext = nullptr;
  const uint64_t key = ThreadStoreKey();
  if (key != 0) {
    trans->WriteContext = reinterpret_cast<void*>(key);
  } else if (store->File != nullptr && store->File->EncMode == 1) {
    trans->WriteContext = store->File->HeaderPrefix;
  }
  return BindOrRollBack(this, store, handle) == 5 ? 1 : LastStoreError;
}

int64_t TCollection::Prepare() {
  (void)CvnTxnForeignGateWait();
  TUlmarHL* store = CurrentStore();
  if (store == nullptr) {
    PrintfStdout("Couldn't open db\n");
    return 0;
  }
  if (rootHandle == nullptr) {
    rootHandle = store->OpenRoot(RootId);
    if (rootHandle == nullptr) {
      PrintfStdout("Couldn't get root error: %d\n", static_cast<int>(LastStoreError));
      return LastStoreError;
    }
  }
  if (txnMode == TxnNone) return 1;
  if (inScriptTxn == 1) {
    for (int64_t pauses = 0; BoundThrough(rootHandle) != nullptr && BoundThrough(rootHandle) != trans;) {
      (void)SleepMsec(1);
      if (++pauses == 10001) {
        PrintfStdout("cvn_txn Prepare: 10s wait on a foreign statement txn, proceeding\n");
        break;
      }
    }
  }
  SetAutoCommit(this);
  if (BoundThrough(rootHandle) == nullptr) return StartAndBind(store, rootHandle);
  return 1;
}

int64_t TCollection::Access(void* accessNode) {
  const int64_t prepared = Prepare();
  // A failed preparation answers 0 whatever status it gave: the statement
  // must not run without its root or its transaction.
  if (prepared != 1) return 0;
  if (accessNode == nullptr) return 1;
  return ResolveAccessString(accessNode, CurrentStore(), 1, nullptr);
}

int64_t TCollection::PrepareBinTransaction(void* accessNode, TUlmarHL* store, ListHandle** out, int64_t flag) {
  (void)CvnTxnForeignGateWait();
  if (store == nullptr) {
    PrintfStdout("Couldn't open db: %d\n", static_cast<int>(LastStoreError));
    return 0;
  }
  if (rootHandle == nullptr) {
    rootHandle = store->OpenRoot(RootId);
    if (rootHandle == nullptr) {
      PrintfStdout("Couldn't get root error: %d\n", static_cast<int>(LastStoreError));
      return LastStoreError;
    }
  }
  if (trans == nullptr) {
    int64_t unkept = 0;  // the statement's transId stays as it was
    if (store->StartTransaction(&trans, &unkept) != 5) {
      PrintfStdout("Couldn't start transaction: %d\n", static_cast<int>(LastStoreError));
      trans = nullptr;
      return LastStoreError;
    }
    SetAutoCommit(this);
  }
  if (BoundThrough(rootHandle) == nullptr) {
    const int64_t bound = BindOrRollBack(this, store, rootHandle);
    if (bound != 5) return bound;
  }
  return ResolveAccessString(accessNode, store, flag == 1 ? 2 : 0, out);
}

int64_t TCollection::JoinListTransaction(ListHandle* list) {
  (void)CvnTxnForeignGateWait();
  StopCommitWait();
  TUlmarHL* store = CurrentStore();
  if (store == nullptr || list == nullptr) return 0;
  if (list->Binding != nullptr) {
    // Adopted as it is: its start stamp is what marks its own records, so
    // it is not stamped anew.
    trans = list->Binding;
    transId = static_cast<uint64_t>(trans->Log.Number);
  } else {
    int64_t number = 0;
    if (store->StartTransaction(&trans, &number) != 5) {
      PrintfStdout("Couldn't start transaction: %d\n", static_cast<int>(LastStoreError));
      trans = nullptr;
      return 0;
    }
    transId = static_cast<uint64_t>(number);
    const int64_t bound = BindOrRollBack(this, store, list);
    if (bound != 5) return bound;
  }
  StartCommitWait();
  return 5;
}

int64_t TCollection::OpenListForRead(int64_t id) {
  const int64_t prepared = Prepare();
  // A failed step's status goes back before anything opens on a root that
  // may be missing.
  if (prepared != 1) return prepared;
  // The list open before goes first: its handle would be lost under the
  // new one and stay open with the store.
  CloseHandles();
  listId = id;
  listHandle = curConnection->store->OpenSubListHandle(rootHandle, static_cast<uint64_t>(id),
                                                       reinterpret_cast<void*>(ThreadStoreKey()), 1);
  return listHandle == nullptr ? 0 : prepared;
}

int64_t TCollection::StartTransaction() {
  TUlmarHL* store = CurrentStore();
  if (store == nullptr) {
    PrintfStdout("Couldn't start transaction: the database is not open\n");
    return 0;
  }
  if (trans != nullptr) return 0;
  StopCommitWait();
  int64_t number = 0;
  if (store->StartTransaction(&trans, &number) == 5) {
    transId = static_cast<uint64_t>(number);
    StartCommitWait();
    return 1;
  }
  trans = nullptr;
  PrintfStdout("Couldn't start transaction: %d\n", static_cast<int>(LastStoreError));
  return 0;
}

namespace {

enum class Ending { Commit, Rollback };

int64_t EndStatementTransaction(TCollection* c, Ending how) {
  if (c->trans == nullptr) return 0;
  TUlmarHL* store = CurrentStore();
  auto clear = [c]() {
    c->StopCommitWait();
    if (c->rootHandle != nullptr && c->rootHandle->Binding == c->trans) c->rootHandle->Binding = nullptr;
    c->trans = nullptr;
  };
  if (store == nullptr) {
    PrintfStdout(how == Ending::Commit ? "Couldn't commit transaction: the database is not open"
                                       : "Couldn't roll back transaction: the database is not open");
    clear();
    return 0;
  }
  TransactionRecord* tx = c->trans;
  const int32_t id = tx->Log.Number;
  int32_t first;
  __builtin_memcpy(&first, tx, sizeof first);
  // Only a transaction that wrote something goes to the finisher; one
  // that did not ends at once and no write will be reported.
  const bool queued = tx->Log.State == kTxBegun;
  const uint64_t before = store->QueuedCommitCount();
  // Only a commit that waits for the finisher's report keeps its
  // registration until the report came; every other end lets it go before
  // the store has the transaction, so that no report of it, however late,
  // finds the registration still there (with the next statement's mode) and
  // wakes the next commit's wait before that commit's own write.
  const bool waits = how == Ending::Commit && c->txnMode == TxnWaitForEnd;
  const bool registered = waits && queued && c->waitStore == store && c->commitSem != 0;
  if (!registered) c->StopCommitWait();
  const int64_t ret = how == Ending::Commit ? store->CommitTransaction(tx) : store->RollbackTransaction(tx);
  if (ret == 5) {
    if (waits) {
      if (registered) {
        (void)CeWaitCountSem(c->commitSem);
      } else if (queued) {
        // The wait was not registered when the transaction started: the
        // store's own bounded wait for the commits queued meanwhile.
        (void)store->WaitCommitDone(before, store->QueuedCommitCount());
      }
      c->SetTxnMode(TxnNormal);
    }
    clear();
    return 1;
  }
  StoreErrorLine(how == Ending::Commit ? "COMMIT-FAIL ret=%d lastErr=%d trans=%d flag=%d tid=%ld\n"
                                         : "ROLLBACK-FAIL ret=%d lastErr=%d trans=%d flag=%d tid=%ld\n",
                   static_cast<int>(ret), static_cast<int>(LastStoreError), id, first,
                   static_cast<long>(platform_gettid()));
  if (how == Ending::Commit) PrintfStdout("Couldn't commit transaction: %d\n", static_cast<int>(LastStoreError));
  clear();
  return 0;
}

}  // namespace

int64_t TCollection::Commit() { return EndStatementTransaction(this, Ending::Commit); }
int64_t TCollection::Rollback() { return EndStatementTransaction(this, Ending::Rollback); }

// The finisher's callback reads waitStore under the lock; only the
// collection's own thread writes it, so a store of the value it already
// holds is left out, and with it the lock.
void TCollection::StartCommitWait() {
  if (txnMode != TxnWaitForEnd && waitStore == nullptr) return;
  const uint32_t code = LockCollections();
  if (txnMode == TxnWaitForEnd) {
    if (commitSem == 0) commitSem = CeCreateCountSem();
    waitStore = CurrentStore();
    if (waitStore != nullptr) __atomic_store_n(&waitStore->CommitHook, &CommitDoneCallback, __ATOMIC_RELEASE);
  } else {
    waitStore = nullptr;
  }
  UnlockCollections(code);
}

void TCollection::StopCommitWait() {
  if (waitStore == nullptr) return;
  const uint32_t code = LockCollections();
  waitStore = nullptr;
  UnlockCollections(code);
}

void CommitDoneCallback(TUlmarHL* store, int64_t transactionId, int64_t) {
  const uint32_t code = LockCollections();
  for (TCollection* c = g_CollectionList; c != nullptr; c = c->nextCollection)
    if (c->waitStore == store && c->transId == static_cast<uint64_t>(transactionId) &&
        __atomic_load_n(&c->txnMode, __ATOMIC_ACQUIRE) == TxnWaitForEnd && c->commitSem != 0)
      (void)CePostCountSem(c->commitSem);
  UnlockCollections(code);
}

namespace {

void (*g_FaultRecordHook)(int) = nullptr;

// The rollback of the recorded transaction through store, the record
// claimed (state 2) by the caller; the record is freed after it.
int64_t RollBackClaimedFaultTxn(TUlmarHL* store) {
  int64_t result = 0;
  TCollection* c = __atomic_load_n(&FaultTxnRecord.faultCollection, __ATOMIC_RELAXED);
  TransactionRecord* tx = __atomic_load_n(&FaultTxnRecord.faultTrans, __ATOMIC_RELAXED);
  if (c != nullptr && tx != nullptr && c->trans == tx) {
    (void)store->RollbackTransaction(tx);
    if (c->rootHandle != nullptr && c->rootHandle->Binding == tx) c->rootHandle->Binding = nullptr;
    c->trans = nullptr;
    StoreErrorLine("[CVNTXN] rolled back the cvn_txn left open by a recovered fault (tid %ld)\n",
                     static_cast<long>(CurThreadId()));
    result = 1;
  }
  __atomic_store_n(&FaultTxnRecord.faultTrans, nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&FaultTxnRecord.faultStore, nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&FaultTxnRecord.faultCollection, nullptr, __ATOMIC_RELAXED);
  (void)__sync_bool_compare_and_swap(&FaultTxnRecord.faultClaim, kFaultRecordClaimed, kFaultRecordFree);
  return result;
}

}  // namespace

// The record's words are read and written whole: a first look at them
// needs no claim. Between the look and the claim the record may have been
// rolled back and another thread's published in its place, so the claimed
// record's store is matched again: a record of another store is published
// again as it was, never rolled back through this one.
int64_t CvnTxnRollbackAfterFault() {
  if (__atomic_load_n(&FaultTxnRecord.faultClaim, __ATOMIC_ACQUIRE) != kFaultRecordPublished) return 0;
  TUlmarHL* store = CurrentStore();
  if (store == nullptr || store != __atomic_load_n(&FaultTxnRecord.faultStore, __ATOMIC_RELAXED)) return 0;
  if (void (*hook)(int) = __atomic_load_n(&g_FaultRecordHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(1);
  if (!__sync_bool_compare_and_swap(&FaultTxnRecord.faultClaim, kFaultRecordPublished, kFaultRecordClaimed)) return 0;
  if (store != __atomic_load_n(&FaultTxnRecord.faultStore, __ATOMIC_RELAXED)) {
    __atomic_store_n(&FaultTxnRecord.faultClaim, kFaultRecordPublished, __ATOMIC_RELEASE);
    return 0;
  }
  return RollBackClaimedFaultTxn(store);
}

// The record names the collection until its transaction is rolled back;
// a rollback another thread has claimed is waited for (it ends the record).
static void RollBackFaultTxnOf(const TCollection* collection) {
  for (;;) {
    const uint64_t claim = __atomic_load_n(&FaultTxnRecord.faultClaim, __ATOMIC_ACQUIRE);
    if (claim == kFaultRecordFree) return;
    if (claim == kFaultRecordWriting) {  // its words are being written: which collection it names is not known yet
      platform_cpu_relax(0);
      continue;
    }
    if (__atomic_load_n(&FaultTxnRecord.faultCollection, __ATOMIC_RELAXED) != collection) return;
    if (claim == kFaultRecordClaimed) {
      platform_cpu_relax(0);
      continue;
    }
    if (!__sync_bool_compare_and_swap(&FaultTxnRecord.faultClaim, kFaultRecordPublished, kFaultRecordClaimed)) continue;
    TUlmarHL* const store = __atomic_load_n(&FaultTxnRecord.faultStore, __ATOMIC_RELAXED);
    if (__atomic_load_n(&FaultTxnRecord.faultCollection, __ATOMIC_RELAXED) == collection && store != nullptr) {
      (void)RollBackClaimedFaultTxn(store);
    } else {
      (void)__sync_bool_compare_and_swap(&FaultTxnRecord.faultClaim, kFaultRecordClaimed, kFaultRecordPublished);
    }
    return;
  }
}

int64_t CvnTxnForeignGateWait() {
  (void)CvnTxnRollbackAfterFault();
  const uint64_t me = CurThreadId();
  if (GateActive() == 0 || GateOwner() == me) return 0;
  for (int64_t pauses = 0; GateActive() != 0 && GateOwner() != me;) {
    (void)SleepMsec(2);
    if (++pauses == 5001) {
      PrintfStdout("CvnTxnForeignGateWait: 10s timeout (owner tid gone?), proceeding\n");
      break;
    }
  }
  return CvnTxnRollbackAfterFault();
}

int64_t CvnTxnBegin(int64_t explicitHold) {
  (void)CvnTxnRollbackAfterFault();
  // The first script transaction of a connection makes its collection
  // object, as the first statement on it would.
  TCollection* c = CurrentCollection(1);
  if (c == nullptr || inScriptTxn == 1) return 0;
  inScriptTxn = 1;
  if (c->Access(nullptr) != 1) {
    inScriptTxn = 0;
    return 0;
  }
  if (explicitHold == 1) scriptTxnExplicit = 1;
  SetGateOwner(CurThreadId());
  __atomic_store_n(&ScriptTxnGate.gateActive, uint64_t{1}, __ATOMIC_RELEASE);
  return 1;
}

namespace {

// The gate's active word is stored with release after the transaction's
// end: a statement of another thread that reads it free (GateActive, with
// acquire) sees the commit or the rollback that came before.
void FreeGate() {
  __atomic_store_n(&ScriptTxnGate.gateActive, uint64_t{0}, __ATOMIC_RELEASE);
  SetGateOwner(0);
}

// Nothing open still frees the gate: a thread whose transaction a
// statement committed, or a fault released, frees it by either call.
int64_t EndScriptTxn(Ending how) {
  (void)CvnTxnRollbackAfterFault();
  if (how == Ending::Commit) lastCommitNumber = 0;
  scriptTxnExplicit = 0;
  TCollection* c = CurrentCollection(0);
  if (c == nullptr || inScriptTxn == 0) {
    FreeGate();
    return 0;
  }
  inScriptTxn = 0;
  if (how == Ending::Rollback) {
    const int64_t r = c->Rollback();
    FreeGate();
    return r == 1 ? 1 : 0;
  }
  TUlmarHL* store = curConnection->store;
  const uint64_t before = store != nullptr ? store->QueuedCommitCount() : 0;
  int64_t r = c->Commit();
  if (r == 1 && store != nullptr) {
    // The gate stays held through the wait, so other threads' statements
    // wait until the commit is written or the wait runs out.
    const uint64_t after = store->QueuedCommitCount();
    CvnTxnRecordCommit(before, after);
    const int64_t w = store->WaitCommitDone(before, after);
    if (w == 0) {
      StoreErrorLine("[CVN_TXN] commit still queued after the wait cap: cvn_txn_commit returns 2 (not durable yet)\n");
      r = 2;
    } else if (w < 0) {
      StoreErrorLine("[CVN_TXN] commit not written (the finisher's walk failed): cvn_txn_commit returns 0\n");
      r = 0;
    }
  }
  FreeGate();
  return r == 1 || r == 2 ? r : 0;
}

}  // namespace

void CvnTxnRecordCommit(uint64_t before, uint64_t after) {
  if (after <= before) {
    lastCommitNumber = 0;
    return;
  }
  const uint64_t i = commitRing.count % kCommitRingSize;
  commitRing.lastNumbers[i] = after;
  commitRing.beforeNumbers[i] = before;
  commitRing.count += 1;
  lastCommitNumber = after;
}

int64_t CvnTxnDurable(uint64_t number) {
  if (number == 0) return 1;
  TUlmarHL* store = CurrentStore();
  if (store == nullptr) return 0;
  uint64_t before = number - 1;
  for (uint64_t i = 0; i < kCommitRingSize; ++i) {
    if (commitRing.lastNumbers[i] == number) {
      before = commitRing.beforeNumbers[i];
      break;
    }
  }
  return store->IsCommitDurable(before, number);
}

int64_t CvnTxnCommit() { return EndScriptTxn(Ending::Commit); }
int64_t CvnTxnAbort() { return EndScriptTxn(Ending::Rollback); }

void FaultRecordHookForTest(void (*hook)(int)) { __atomic_store_n(&g_FaultRecordHook, hook, __ATOMIC_RELEASE); }

void ReleaseFaultedTxnGate() {
  const uint64_t me = CurThreadId();
  TCollection* c = curConnection != nullptr ? curConnection->collection : nullptr;
  // The record is claimed as being written (3) before its words go in, so
  // two threads that fault at once never mix their words: the second finds
  // it taken and leaves it; it is published whole (1) after the words.
  if (inScriptTxn == 1 && c != nullptr && c->trans != nullptr &&
      __sync_bool_compare_and_swap(&FaultTxnRecord.faultClaim, kFaultRecordFree, kFaultRecordWriting)) {
    __atomic_store_n(&FaultTxnRecord.faultTrans, c->trans, __ATOMIC_RELAXED);
    __atomic_store_n(&FaultTxnRecord.faultStore, curConnection->store, __ATOMIC_RELAXED);
    __atomic_store_n(&FaultTxnRecord.faultCollection, c, __ATOMIC_RELAXED);
    if (void (*hook)(int) = __atomic_load_n(&g_FaultRecordHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(0);
    __atomic_store_n(&FaultTxnRecord.faultClaim, kFaultRecordPublished, __ATOMIC_RELEASE);
  }
  inScriptTxn = 0;
  scriptTxnExplicit = 0;
  if (GateActive() != 0 && GateOwner() == me) {
    __atomic_store_n(&ScriptTxnGate.gateActive, uint64_t{0}, __ATOMIC_RELEASE);
    SetGateOwner(0);
  }
}

}  // namespace zav

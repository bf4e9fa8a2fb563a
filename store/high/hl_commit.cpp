// Ending a transaction in two halves. The ending thread writes the outcome
// into the transaction's log record, settles the sub-list fields the
// transaction deferred and queues it; the store's finisher thread walks the
// chain of object records the transaction wrote, gives each its committed
// or rolled-back state and the end time, then marks the log record finished
// and frees the slot. Commit numbers and a ring of outcomes let a thread
// wait until its commit is written.
#include "memory/memory.h"
#include "platform/host.h"
#include "store/base/store_internal.h"
#include "store/high/body_walk.h"
#include "store/high/ulmar_hl.h"
#include "platform/base/large_data.h"

namespace zav {

CommitOutcome CommitOutcomeRing[kCommitOutcomeEntries] ZAV_LARGE_ZEROED = {};

int64_t (*g_CommitWaitClockMs)() = &MonotonicMs;
int64_t (*g_FinisherStopClockMs)() = &MonotonicMs;

void RecordCommitOutcome(const void* store, uint64_t number, uint64_t outcome) {
  CommitOutcome& e = CommitOutcomeRing[number & (kCommitOutcomeEntries - 1)];
  __atomic_store_n(&e.Store, reinterpret_cast<uint64_t>(store), __ATOMIC_RELAXED);
  __atomic_store_n(&e.Number, number, __ATOMIC_RELAXED);
  __atomic_store_n(&e.Outcome, outcome, __ATOMIC_RELEASE);
}

namespace {

// How long a commit wait waits for the finisher: 200 rounds of 50 ms.
constexpr int64_t kCommitWaitLimitMs = 200 * 50;

// Object records the finisher rewrites under one hold of the file's semaphore.
constexpr uint32_t kWalkRecordsPerHold = 64;

// 1 when the ring says that one of the commits from + 1 to to of the store failed.
bool AnyCommitFailed(const void* store, uint64_t from, uint64_t to) {
  if (to - from > kCommitOutcomeEntries) return false;
  const auto key = reinterpret_cast<uint64_t>(store);
  for (uint64_t n = from + 1; n <= to; ++n) {
    const CommitOutcome& e = CommitOutcomeRing[n & (kCommitOutcomeEntries - 1)];
    if (__atomic_load_n(&e.Outcome, __ATOMIC_ACQUIRE) == 0 && __atomic_load_n(&e.Store, __ATOMIC_RELAXED) == key &&
        __atomic_load_n(&e.Number, __ATOMIC_RELAXED) == n) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TUlmarHL::SettleDeferredSlots(int64_t number, int64_t apply) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  DeferredSlotChange* mine = nullptr;
  DeferredSlotChange** mineTail = &mine;
  auto** link = reinterpret_cast<DeferredSlotChange**>(&DeferredSlots);
  while (*link != nullptr) {
    DeferredSlotChange* d = *link;
    if (d->TransactionNumber == number) {
      *link = d->Next;
      d->Next = nullptr;
      *mineTail = d;
      mineTail = &d->Next;
    } else {
      link = &d->Next;
    }
  }
  (void)CeSetSemaphore(hSem, code);
  while (mine != nullptr) {
    DeferredSlotChange* next = mine->Next;
    if (apply != 0 && mine->OwnerPointer != nullptr) {
      (void)ApplyDeferredSlot(mine->OwnerPointer, mine->AnchorOffset, mine->AnchorField, mine->AnchorFieldCount,
                              mine->Gate);
    }
    if (mine->OwnerPointer != nullptr) (void)File->FreePointer(mine->OwnerPointer);
    (void)FreeS(mine);
    mine = next;
  }
}

int64_t TUlmarHL::ApplyDeferredSlot(StorePointer* owner, uint64_t anchorOffset, uint64_t anchorField, uint64_t,
                                    uint64_t gate) {
  StorePointer* p = File->DupPointer(owner);
  if (p == nullptr) return Fail(kHLIoFailed, __LINE__);
  auto fail = [&](int64_t site) {
    (void)File->FreePointer(p);
    return Fail(kHLIoFailed, site);
  };
  const uint32_t h = ObjectRecordBytes();
  uint32_t classId = 0;
  if (File->SkipForward(p, h) != kUlmarOk || File->ReadBytes(p, &classId, 4) != kUlmarOk ||
      File->SkipBack(p, 4) != kUlmarOk) {
    return fail(__LINE__);
  }
  const uint8_t* t = GetTemplate(classId, 0);
  if (t == nullptr) return fail(__LINE__);
  auto budget = static_cast<int32_t>(anchorOffset);
  if (SkipObjectBody(t, p, &budget) != kHLOk) return fail(__LINE__);
  const uint64_t bytes = (anchorField + 1) * 8;
  if (!store_detail::EnsureWalkState() || bytes > store_detail::kScratchBytes) return fail(__LINE__);
  uint8_t* values = store_detail::Scratch();
  if (File->SkipForward(p, store_detail::kBodyPrefixBytes) != kUlmarOk || File->ReadBytes(p, values, bytes) != kUlmarOk ||
      File->SkipBack(p, bytes) != kUlmarOk) {
    return fail(__LINE__);
  }
  __builtin_memcpy(values + anchorField * 8, &gate, 8);
  if (File->WriteBytes(p, values, bytes, 0) != kUlmarOk) return fail(__LINE__);
  (void)File->FreePointer(p);
  return kHLOk;
}

namespace {
void Step(int64_t step) {
  if (g_StoreCommitStep != nullptr) g_StoreCommitStep(step);
}
}  // namespace

void TUlmarHL::QueueForFinisher(TransactionRecord* tx) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  tx->QueueLink = nullptr;
  if (CommitTail == nullptr) {
    __atomic_store_n(&CommitHead, tx, __ATOMIC_RELEASE);  // the finisher peeks at it without hSem
  } else {
    CommitTail->QueueLink = tx;
  }
  CommitTail = tx;
  ThreadLastQueued = static_cast<int64_t>(__atomic_add_fetch(&CommitsQueued, 1, __ATOMIC_ACQ_REL));
  (void)CeSetSemaphore(hSem, code);
  (void)platform_pthread_mutex_lock(&FinisherMutex);
  (void)platform_pthread_cond_broadcast(&FinisherWork);
  (void)platform_pthread_mutex_unlock(&FinisherMutex);
}

// An end whose outcome the file refused: the log holds the transaction as
// begun, so the next open takes it as one a crash cut off (nothing of it
// counts), and this process must take it so too. Readers see its records
// as a finished writer's that were never settled, which no reader takes;
// it is no longer open, so a close does not wait for it; its number stays
// taken, as its begun record in the log is never ended.
void TUlmarHL::AbandonUnwrittenEnd(TransactionRecord* tx, uint32_t outcome) {
  StorePointer* log = nullptr;
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    tx->Log.State = kTxFinished;
    log = tx->LogPointer;
    tx->LogPointer = nullptr;
    (void)CeSetSemaphore(hSem, code);
  }
  // A collection the transaction created goes with it.
  if (outcome == kTxCommitAsked) RegistryChanged();
  if (log != nullptr) {
    if (log->Handle == TxLogHandle) {
      (void)File->ReleasePointer(log);
    } else {
      (void)File->FreePointer(log);
    }
  }
  if (__atomic_sub_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL) == 0) {
    (void)platform_pthread_mutex_lock(&FinisherMutex);
    (void)platform_pthread_cond_broadcast(&FinisherDone);
    (void)platform_pthread_mutex_unlock(&FinisherMutex);
  }
}

int64_t TUlmarHL::EndTransaction(TransactionRecord* tx, uint32_t outcome) {
  if (ThreadOpenTransactions > 0) ThreadOpenTransactions -= 1;
  if (tx == nullptr) return Fail(kHLWrongTxState, __LINE__);
  if (tx->Log.State == kTxStarted) {
    SettleDeferredSlots(tx->Log.Number, 0);
    const uint32_t code = CeWaitForSemaphore(hSem);
    tx->Log.StartTime = -1;
    tx->Log.EndTime = -1;
    tx->Log.State = kTxFinished;
    tx->FreeLink = TxFreeHead;
    TxFreeHead = tx->Log.Number;
    const int32_t left = __atomic_sub_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL);
    (void)CeSetSemaphore(hSem, code);
    // A transaction that wrote no object can still have kept page writes
    // made while it was open (the size of a binary field it cut): its end
    // writes and syncs them, as any end of transaction work does, so that
    // they do not wait in memory for another transaction's sync.
    int64_t flushed = kUlmarOk;
    if (ThreadFlushOwed != 0 && File != nullptr) {
      flushed = File->Flush();
      ThreadFlushOwed = 0;
    }
    if (left == 0) {
      (void)platform_pthread_mutex_lock(&FinisherMutex);
      (void)platform_pthread_cond_broadcast(&FinisherDone);
      (void)platform_pthread_mutex_unlock(&FinisherMutex);
    }
    return flushed == kUlmarOk ? static_cast<int64_t>(kHLOk) : Fail(kHLIoFailed, __LINE__);
  }
  if (tx->Log.State != kTxBegun) return Fail(kHLWrongTxState, __LINE__);
  // A rolled-back transaction may take a collection it created with it.
  if (outcome != kTxCommitAsked) RegistryChanged();
  // Readers look at a writer's state and end time together under hSem to
  // decide whether its rows show: both words change under it, so that no
  // reader sees the outcome with the end time it had before.
  const int64_t endedAt = ClockNowNs(nullptr);
  const int64_t begunEndTime = tx->Log.EndTime;
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    tx->Log.EndTime = endedAt;
    if (g_StoreBetweenEndWords != nullptr) g_StoreBetweenEndWords(this, tx);
    tx->Log.State = outcome;
    (void)CeSetSemaphore(hSem, code);
  }
  SettleDeferredSlots(tx->Log.Number, outcome == kTxCommitAsked ? 1 : 0);
  Step(kStepSettled);
  auto flushIfOwed = [&] {
    if (ThreadFlushOwed == 0) return static_cast<int64_t>(kUlmarOk);
    ThreadFlushOwed = 0;
    return File->Flush();
  };
  // The transaction's pages are on disk before the outcome that makes them
  // count, and a commit's outcome is on disk before the commit is queued:
  // what the finisher then reports finished is durable. The pages its work
  // kept in memory are written first; when the file refuses them, or their
  // sync fails, the outcome is not written either.
  int64_t pagesWritten = store_detail::WriteDeferredPages(File);
  Step(kStepPagesWritten);
  const int64_t pagesSynced = flushIfOwed();
  if (pagesWritten == kUlmarOk) pagesWritten = pagesSynced;
  Step(kStepPagesSynced);
  const int64_t written = tx->LogPointer == nullptr || pagesWritten != kUlmarOk
                              ? static_cast<int64_t>(kHLIoFailed)
                              : File->WriteBytes(tx->LogPointer, &tx->Log, sizeof(TxLogRecord), 0);
  Step(kStepOutcomeWritten);
  if (written == kUlmarOk && outcome == kTxCommitAsked) ThreadFlushOwed = 1;
  const int64_t outcomeSynced = flushIfOwed();
  Step(kStepOutcomeSynced);
  if (written == kUlmarOk && outcomeSynced != kUlmarOk) {
    // The outcome may or may not be on the disk: the record goes back to
    // the begun one the log held, so that the file, once a later sync
    // takes it, agrees with the failure this commit reports.
    TxLogRecord begun = tx->Log;
    begun.State = kTxBegun;
    begun.EndTime = begunEndTime;
    (void)File->WriteBytes(tx->LogPointer, &begun, sizeof(TxLogRecord), 0);
  }
  if (written != kUlmarOk || outcomeSynced != kUlmarOk) {
    AbandonUnwrittenEnd(tx, outcome);
    return Fail(kHLIoFailed, __LINE__);
  }
  // The finisher walks the object records with a pointer of its own.
  StorePointer* own = File->DupPointer(tx->LogPointer);
  if (own == nullptr) return Fail(kHLNoMemory, __LINE__);
  if (tx->LogPointer->Handle == TxLogHandle) {
    (void)File->ReleasePointer(tx->LogPointer);
  } else {
    (void)File->FreePointer(tx->LogPointer);
  }
  // A reset tells a queued transaction by its log pointer, under hSem.
  {
    const uint32_t code = CeWaitForSemaphore(hSem);
    tx->LogPointer = own;
    (void)CeSetSemaphore(hSem, code);
  }
  if (tx->WriteContext != nullptr) {
    own->Handle->Key = tx->WriteContext;
  } else if (File->EncMode == 1) {
    own->Handle->Key = File->HeaderPrefix;
  }
  QueueForFinisher(tx);
  Step(kStepQueued);
  return kHLOk;
}

namespace {
uint64_t g_RegistryGenerations = 0;
}  // namespace

void TUlmarHL::RegistryChanged() {
  __atomic_store_n(&RegistryGeneration, __atomic_add_fetch(&g_RegistryGenerations, 1, __ATOMIC_ACQ_REL),
                   __ATOMIC_RELEASE);
}

uint64_t TUlmarHL::CurrentRegistryGeneration() {
  uint64_t now = __atomic_load_n(&RegistryGeneration, __ATOMIC_ACQUIRE);
  if (now == 0) {
    const uint64_t fresh = __atomic_add_fetch(&g_RegistryGenerations, 1, __ATOMIC_ACQ_REL);
    // Another thread's first use may win: its value stands.
    (void)__atomic_compare_exchange_n(&RegistryGeneration, &now, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    now = __atomic_load_n(&RegistryGeneration, __ATOMIC_ACQUIRE);
  }
  return now;
}

uint64_t TUlmarHL::PendingCommitCount() const {
  const uint64_t queued = __atomic_load_n(&CommitsQueued, __ATOMIC_ACQUIRE);
  const uint64_t finished = __atomic_load_n(&CommitsFinished, __ATOMIC_ACQUIRE);
  return queued > finished ? queued - finished : 0;
}

bool TUlmarHL::WaitForFinisher(int64_t limitMs, bool (*done)(const TUlmarHL*, uint64_t), uint64_t arg) {
  const int64_t start = g_CommitWaitClockMs();
  while (!done(this, arg) && g_CommitWaitClockMs() - start < limitMs) {
    PlatformTimespec deadline = {};
    DeadlineIn50Ms(&deadline);
    (void)platform_pthread_mutex_lock(&FinisherMutex);
    if (!done(this, arg)) (void)platform_pthread_cond_timedwait(&FinisherDone, &FinisherMutex, &deadline);
    (void)platform_pthread_mutex_unlock(&FinisherMutex);
  }
  return done(this, arg);
}

int64_t TUlmarHL::WaitCommitDone(uint64_t from, uint64_t to) {
  if (to <= from) return 1;
  const auto reached = [](const TUlmarHL* store, uint64_t target) {
    return __atomic_load_n(&store->CommitsFinished, __ATOMIC_ACQUIRE) >= target;
  };
  if (!WaitForFinisher(kCommitWaitLimitMs, reached, to)) return 0;
  return AnyCommitFailed(this, from, to) ? -1 : 1;
}

int64_t TUlmarHL::IsCommitDurable(uint64_t from, uint64_t to) {
  if (to <= from) return 1;
  if (__atomic_load_n(&CommitsFinished, __ATOMIC_ACQUIRE) < to) return 2;
  return AnyCommitFailed(this, from, to) ? 0 : 1;
}

int64_t TUlmarHL::WaitThreadCommit() {
  const auto number = static_cast<uint64_t>(ThreadLastQueued);
  if (number == 0) return 1;
  return WaitCommitDone(number - 1, number);
}

int64_t TUlmarHL::WaitNoOpenTransactions() {
  while (__atomic_load_n(&OpenTransactions, __ATOMIC_ACQUIRE) != 0) {
    PlatformTimespec deadline = {};
    DeadlineIn50Ms(&deadline);
    (void)platform_pthread_mutex_lock(&FinisherMutex);
    if (__atomic_load_n(&OpenTransactions, __ATOMIC_ACQUIRE) != 0) {
      (void)platform_pthread_cond_timedwait(&FinisherDone, &FinisherMutex, &deadline);
    }
    (void)platform_pthread_mutex_unlock(&FinisherMutex);
  }
  return 1;
}

int64_t TUlmarHL::FinishTransactions() {
  auto flushIfOwed = [&] {
    if (ThreadFlushOwed != 0 && File != nullptr) {
      (void)File->Flush();  // a failure is logged; what it covers counts for no commit
      ThreadFlushOwed = 0;
    }
  };
  auto wakeWaiters = [&] {
    (void)platform_pthread_mutex_lock(&FinisherMutex);
    (void)platform_pthread_cond_broadcast(&FinisherDone);
    (void)platform_pthread_mutex_unlock(&FinisherMutex);
  };
  for (;;) {
    if (__atomic_load_n(&StopFinisher, __ATOMIC_ACQUIRE) != 0) {
      flushIfOwed();
      EndFinisher();
      return 0;
    }
    if (__atomic_load_n(&CommitHead, __ATOMIC_ACQUIRE) == nullptr) {
      PlatformTimespec deadline = {};
      DeadlineIn50Ms(&deadline);
      (void)platform_pthread_mutex_lock(&FinisherMutex);
      if (__atomic_load_n(&CommitHead, __ATOMIC_ACQUIRE) == nullptr &&
          __atomic_load_n(&StopFinisher, __ATOMIC_ACQUIRE) == 0) {
        (void)platform_pthread_cond_timedwait(&FinisherWork, &FinisherMutex, &deadline);
      }
      (void)platform_pthread_mutex_unlock(&FinisherMutex);
      continue;
    }
    uint32_t code = CeWaitForSemaphore(hSem);
    TransactionRecord* tx = CommitHead;
    if (tx == nullptr) {
      (void)CeSetSemaphore(hSem, code);
      continue;
    }
    __atomic_store_n(&CommitHead, tx->QueueLink, __ATOMIC_RELEASE);
    tx->QueueLink = nullptr;
    if (CommitHead == nullptr) CommitTail = nullptr;
    (void)CeSetSemaphore(hSem, code);

    Step(kStepWalkStarted);
    StorePointer* p = tx->LogPointer;
    const uint64_t logGate = p->PageNo;
    const uint64_t logOffset = p->Offset;
    const uint32_t outcome = tx->Log.State;
    const int64_t endTime = tx->Log.EndTime;
    bool failed = false;
    if (tx->Log.HeadGate != 0) {
      ThreadFinisherWriting = 1;
      const uint32_t h = ObjectRecordBytes();
      p->PageNo = static_cast<uint64_t>(tx->Log.HeadGate);
      p->Offset = static_cast<uint64_t>(tx->Log.HeadOffset);
      // The records' reads, steps back and rewrites run under one hold of
      // the file's semaphore for a run of records at a time: a statement
      // waiting for it meanwhile is let in between runs, not between
      // records, so that the two threads do not hand the hold to and fro
      // at every record.
      for (bool more = true; more && !failed;) {
        store_detail::HeldSem held(File->hSem);
        for (uint32_t k = 0; k < kWalkRecordsPerHold; ++k) {
          ObjectRecord r = {};
          if (File->ReadBytes(p, &r, h) != kUlmarOk || File->SkipBack(p, h) != kUlmarOk) {
            failed = true;
            break;
          }
          if (outcome == kTxRollbackAsked) {
            // A cancelled deletion keeps its mark: it has no body to step over.
            r.Flags = kObjCanceled | (r.Flags & kObjFlagDel);
          } else {
            r.Flags = (r.Flags & kObjFlagDel) != 0 ? kObjCommittedDelete : kObjCommitted;
          }
          r.EndTime = static_cast<uint64_t>(endTime);
          if (File->WriteBytes(p, &r, h, 0) != kUlmarOk) {
            failed = true;
            break;
          }
          // The records rewritten so far may have filled the set of kept
          // pages and gone out: the pages left behind need not stay.
          if (File->GiveBackDue != 0) File->GiveBackWrittenPages();
          if (r.NextGate == 0) {
            more = false;
            break;
          }
          p->PageNo = r.NextGate;
          p->Offset = r.NextOffset;
        }
      }
    }
    if (!failed) {
      Step(kStepWalked);
      code = CeWaitForSemaphore(hSem);
      if (ThreadFlushOwed != 0 && File != nullptr) {
        // The kept pages are written under the store's semaphore, where the
        // whole flush used to run; only the sync runs outside it, so that
        // the next transaction's statements go on meanwhile. It still ends
        // before the slot below is marked finished; when the write or the
        // sync fails the commit is not reported finished.
        int64_t flushed = File->FlushWrite();
        ThreadFlushOwed = 0;
        (void)CeSetSemaphore(hSem, code);
        if (flushed == kUlmarOk) flushed = File->FlushSync();
        failed = flushed != kUlmarOk;
        code = CeWaitForSemaphore(hSem);
      }
      if (failed) (void)CeSetSemaphore(hSem, code);
    }
    if (failed) {
      LastStoreError = kHLIoFailed;
      (void)Error(__LINE__);
      (void)File->FreePointer(p);
      // Dropped under hSem, where a reset looks for chains still to walk.
      code = CeWaitForSemaphore(hSem);
      tx->LogPointer = nullptr;
      (void)CeSetSemaphore(hSem, code);
      flushIfOwed();
      ThreadFinisherWriting = 0;
      RecordCommitOutcome(this, CommitsFinished + 1, 0);
      __atomic_add_fetch(&CommitsFinished, 1, __ATOMIC_ACQ_REL);
      wakeWaiters();
      // The slot stays taken: its records read as committed through it.
      // The transaction is no longer open, so a close does not wait for it.
      if (auto* hook = __atomic_load_n(&CommitHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(this, tx->Log.Number, 0);
      (void)__atomic_sub_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL);
      wakeWaiters();
      continue;
    }
    Step(kStepWalkSynced);
    ThreadFinisherWriting = 0;
    const int32_t number = tx->Log.Number;
    tx->Log.State = kTxFinished;
    tx->Log.StartTime = -1;
    tx->Log.EndTime = -1;
    p->PageNo = logGate;
    p->Offset = logOffset;
    if (Root() != nullptr && Root()->FormatVersion >= 10) {
      void* context = PageContext(1);
      if (context != nullptr) p->Handle->Key = context;
    }
    ThreadFinisherWriting = 1;
    // The slot is freed also when this write fails: the objects are written.
    (void)File->WriteBytes(p, &tx->Log, sizeof(TxLogRecord), 0);
    ThreadFinisherWriting = 0;
    RecordCommitOutcome(this, CommitsFinished + 1, 1);
    __atomic_add_fetch(&CommitsFinished, 1, __ATOMIC_ACQ_REL);
    (void)CeSetSemaphore(hSem, code);
    Step(kStepFinished);
    wakeWaiters();
    // The hook names the transaction by its number, which the slot hands
    // on once it is free: it is told before the slot goes back.
    if (auto* hook = __atomic_load_n(&CommitHook, __ATOMIC_ACQUIRE); hook != nullptr) hook(this, number, 1);
    code = CeWaitForSemaphore(hSem);
    tx->FreeLink = TxFreeHead;
    TxFreeHead = number;
    (void)__atomic_sub_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL);
    (void)CeSetSemaphore(hSem, code);
    wakeWaiters();
  }
}

}  // namespace zav

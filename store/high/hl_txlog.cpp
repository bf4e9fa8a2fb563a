// The transaction log: one 56-byte record per slot, appended at the slot's
// first begin write and rewritten in place after that; the slots and
// numbers in memory; the scan at open that rebuilds them and cuts a torn
// tail.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"
#include "store/high/ulmar_hl.h"
#include "text/printf.h"

namespace zav {

namespace {

constexpr int64_t kNodeTransaction = 12;

}  // namespace

int64_t TUlmarHL::GrowTxSlots(int64_t n) {
  if (n <= TxSlotCapacity) return kHLOk;
  // A transaction number from the log (a damaged one) may ask for more
  // slots than the heap can give: a shortage, not the end of the process.
  if (static_cast<uint64_t>(n) > kLargestSBlock / sizeof(void*)) return kHLNoMemory;
  auto* grown = static_cast<TransactionRecord**>(AllocSFill(n * static_cast<int64_t>(sizeof(void*)), 0));
  if (grown == nullptr) return kHLNoMemory;
  for (int32_t i = 0; i < TxSlotCapacity; ++i) grown[i] = TxSlots[i];
  if (TxSlots != nullptr) (void)FreeS(TxSlots);
  TxSlots = grown;
  TxSlotCapacity = static_cast<int32_t>(n);
  return kHLOk;
}

int64_t TUlmarHL::StartTransaction(TransactionRecord** record, int64_t* number) {
  int64_t now = 0;
  uint32_t code = CeWaitForSemaphore(hSem);
  int64_t unset = 0;
  (void)__atomic_compare_exchange_n(&FirstTxStart, &unset, ClockNowNs(nullptr), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
  TransactionRecord* t = nullptr;
  if (TxFreeHead != 0) {
    t = TxSlots[TxFreeHead - 1];
    TxFreeHead = static_cast<int32_t>(t->FreeLink);
    t->FreeLink = 0;
    // The reused slot is stamped before the semaphore is given back: a
    // reset looks at every slot's state and head under it.
    t->Log.EndTime = 0;
    t->Log.Reserved40 = 0;
    t->Log.Reserved48 = 0;
    t->Log.HeadGate = 0;
    t->Log.HeadOffset = 0;
    t->Log.StartTime = ClockNowNs(&now);
    t->Log.State = kTxStarted;
    // It starts unbound, as a new slot does: the root its last transaction
    // was bound to is no longer its own.
    t->BoundRoot = nullptr;
    __atomic_add_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL);
    (void)CeSetSemaphore(hSem, code);
  } else {
    t = static_cast<TransactionRecord*>(UlmarNodeAlloc(kNodeTransaction));
    // The slot array has room for the new number and the next one.
    const int64_t wanted = TxSlots == nullptr ? 200
                           : TxLastNumber + 1 >= TxSlotCapacity ? TxSlotCapacity + 100
                                                                : TxSlotCapacity;
    if (t == nullptr || GrowTxSlots(wanted) != kHLOk) {
      if (t != nullptr) UlmarNodeFree(t, kNodeTransaction);
      (void)CeSetSemaphore(hSem, code);
      return Fail(kHLNoMemory, __LINE__);
    }
    t->Log.StartTime = ClockNowNs(&now);
    t->Log.Number = TxLastNumber + 1;
    t->Log.State = kTxStarted;
    __atomic_add_fetch(&OpenTransactions, 1, __ATOMIC_ACQ_REL);
    TxLastNumber += 1;
    TxSlots[TxLastNumber - 1] = t;
    (void)CeSetSemaphore(hSem, code);
  }
  *record = t;
  *number = t->Log.Number;
  ThreadOpenTransactions += 1;
  return kHLOk;
}

int64_t TUlmarHL::LogTransactionBegin(TransactionRecord* t, StoreHandle*) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  auto leave = [&](int64_t status) {
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  if (t->Log.State == kTxBegun) return leave(kHLOk);
  if (t->Log.State != kTxStarted) return leave(Fail(kHLWrongTxState, __LINE__));
  t->Log.State = kTxBegun;
  if (File == nullptr || TxLogPointer == nullptr) return leave(Fail(kHLIoFailed, __LINE__));
  if (t->LogPointer == nullptr) {
    StorePointer* p = File->CopyPointer(TxLogPointer);
    if (p == nullptr) return leave(Fail(kHLIoFailed, __LINE__));
    if (File->BeginAtomObject(p) != kUlmarOk) {
      (void)File->ReleasePointer(p);
      return leave(Fail(kHLIoFailed, __LINE__));
    }
    if (File->WriteRecord(p, &t->Log, sizeof(TxLogRecord)) != kUlmarOk) {
      (void)File->EndWrite(p);
      (void)File->ReleasePointer(p);
      return leave(Fail(kHLIoFailed, __LINE__));
    }
    if (File->EndWrite(p) != kUlmarOk) {
      (void)File->ReleasePointer(p);
      return leave(Fail(kHLIoFailed, __LINE__));
    }
    t->LogPointer = p;
    if (File->SkipBack(p, sizeof(TxLogRecord)) != kUlmarOk) return leave(Fail(kHLIoFailed, __LINE__));
    return leave(kHLOk);
  }
  if (File->WriteBytes(t->LogPointer, &t->Log, sizeof(TxLogRecord), 1) != kUlmarOk) {
    return leave(Fail(kHLIoFailed, __LINE__));
  }
  return leave(kHLOk);
}

// Whether a record that cannot be read at (gate, offset) would start on a
// page an append linked after the log's last page but never wrote or never
// ended a record on: the page's data end there, and the next page is not
// yet a page of the log, holds no whole record, or lies beyond what the
// file maps. A failing read or integrity check of the next page is damage,
// not a tail.
bool TUlmarHL::UnwrittenLogTail(uint64_t gate, uint64_t offset) {
  struct __attribute__((packed)) Head {
    StorePage Common;
    uint16_t UsedEnd;
  };
  constexpr uint64_t kFurtherDataStart = 114;
  const auto* page = static_cast<const Head*>(File->ReadCPage(gate, TxLogHandle->Key));
  if (page == nullptr || page->Common.NextPage == 0 || offset < page->UsedEnd) return false;
  const auto* next = static_cast<const Head*>(File->ReadCPage(page->Common.NextPage, TxLogHandle->Key));
  if (next == nullptr) {
    const int32_t why = UlmarLastStatus;
    return why == kUlmarBadGate || why == kUlmarDataShort || why == kUlmarBadArgument;
  }
  return next->Common.Type != kPageObjectNext || next->UsedEnd < kFurtherDataStart + sizeof(TxLogRecord);
}

// Step 10 of the open, under hSem: every whole record gives its slot back
// its number and log pointer; finished slots go onto the free chain. A
// record with an impossible number or state, or a record on a linked page
// that holds no log data yet, is a torn tail: the log is cut there (left
// as it is in a read-only store).
int64_t TUlmarHL::ScanTxLog() {
  StorePointer* cursor = File->CopyPointer(TxLogPointer);
  if (cursor == nullptr) return Fail(kHLIoFailed, __LINE__);
  auto* node = static_cast<TransactionRecord*>(UlmarNodeAlloc(kNodeTransaction));
  uint64_t tornGate = 0;
  uint64_t tornOffset = 0;
  auto fail = [&](int64_t status, int64_t site) {
    if (node != nullptr) UlmarNodeFree(node, kNodeTransaction);
    (void)File->ReleasePointer(cursor);
    return Fail(status, site);
  };
  for (;;) {
    if (node == nullptr) return fail(kHLNoMemory, __LINE__);
    const uint64_t gate = cursor->PageNo;
    const uint64_t offset = cursor->Offset;
    const int64_t read = File->ReadBytes(cursor, &node->Log, sizeof(TxLogRecord));
    if (read == kUlmarPastLast) break;
    if (read != kUlmarOk) {
      if (UnwrittenLogTail(gate, offset)) {
        // Nothing on that page was committed: the log ends before it.
        tornGate = gate;
        tornOffset = offset;
        break;
      }
      store_detail::StoreDiag("ULMAR-TXLOG: record at gate=%ld off=%d unreadable: status %d\n",
                              static_cast<long>(gate), static_cast<int>(offset), static_cast<int>(read));
      return fail(kHLIoFailed, __LINE__);
    }
    const int32_t n = node->Log.Number;
    if (n < 1 || n > kTxNumberMax || node->Log.State > kTxFinished) {
      tornGate = gate;
      tornOffset = offset;
      LastStoreError = kHLIoFailed;
      (void)Error(__LINE__);
      break;
    }
    if (n >= TxSlotCapacity && GrowTxSlots(static_cast<int64_t>(n) + 100) != kHLOk) {
      return fail(kHLNoMemory, __LINE__);
    }
    StorePointer* own = File->CopyPointer(TxLogPointer);
    if (own == nullptr) return fail(kHLNoMemory, __LINE__);
    own->PageNo = gate;
    own->Offset = offset;
    node->LogPointer = own;
    TxSlots[n - 1] = node;
    if (node->Log.State == kTxFinished) {
      node->FreeLink = TxFreeHead;
      TxFreeHead = n;
    }
    if (n > TxLastNumber) TxLastNumber = n;
    node = static_cast<TransactionRecord*>(UlmarNodeAlloc(kNodeTransaction));
  }
  (void)File->ReleasePointer(cursor);
  if (node != nullptr) UlmarNodeFree(node, kNodeTransaction);
  if (tornGate == 0) return kHLOk;
  if (ReadOnly != 0) {
    store_detail::StoreDiag("ULMAR-TXLOG: read-only open: torn log at gate=%ld off=%d left as is\n",
                           static_cast<long>(tornGate), static_cast<int>(tornOffset));
    return kHLOk;
  }
  if (File->TruncateTxLog(TxLogHandle, tornGate, tornOffset) != kUlmarOk) {
    store_detail::StoreDiag("ULMAR-TXLOG: truncate at gate=%ld off=%d FAILED err=%d - log left as is\n",
                           static_cast<long>(tornGate), static_cast<int>(tornOffset),
                           static_cast<int>(UlmarLastStatus));
    return kHLOk;
  }
  (void)File->ReleasePointer(TxLogPointer);
  TxLogPointer = File->NewPointer(TxLogHandle);
  if (TxLogPointer == nullptr) return Fail(kHLNoPointer, __LINE__);
  return kHLOk;
}

}  // namespace zav

// Gates: the raw page I/O of the store file, the gate table and gate pages
// loaded and judged, the page check CRC, and the question whether a page
// is stored encrypted.
#include "store/base/gates.h"

#include <cerrno>

#include "memory/memory.h"
#include "platform/files.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

uint32_t StoreCrc(const uint8_t* data, uint64_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88820u : crc >> 1;
  }
  return ~crc;
}

thread_local int64_t UlmarSyncWrites = 0;
thread_local uint64_t UlmarOwnerStamp = 0;
thread_local int64_t ThreadOpenTransactions = 0;
thread_local int64_t ThreadFinisherWriting = 0;
thread_local int64_t ThreadStatementTx = 0;
thread_local int64_t ThreadFlushOwed = 0;

void (*g_UlmarBeforeFileChange)() = nullptr;
void (*g_UlmarAfterSync)() = nullptr;

int64_t CacheLoadCount = 0;
int64_t CacheNetPages = 0;
int64_t ReleasedGatePages = 0;

namespace store_detail {

namespace {

int64_t RawWrite(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages,
                 int sync) {
  if (store->bReadOnly != 0) {
    UlmarLastStatus = kUlmarReadOnlyRefused;
    return kUlmarReadOnlyRefused;
  }
  const uint32_t code = CeWaitForSemaphore(store->hIoSem);
  int64_t status = kUlmarOk;
  uint64_t written = 0;
  const int fd = static_cast<int>(store->FileHandle);
  const bool durable = sync != 0 || UlmarSyncWrites != 0;
  BeforeFileChange();
  // One positioned write per run of pages (repeated for a partial one):
  // a page write is the store's most frequent system call.
  const uint64_t total = pages * kStorePageBytes;
  bool failed = false;
  while (written < total && !failed) {
    const int64_t n = platform_pwrite(fd, buffer + written, total - written, static_cast<int64_t>(offset + written));
    if (n > 0) {
      written += static_cast<uint64_t>(n);
    } else if (n == 0 || LastErrno() != EINTR) {
      failed = true;
    }
  }
  if (failed || written != total || (durable && platform_fdatasync(fd) != 0)) {
    store->SysErrno = static_cast<int32_t>(LastErrno());
    status = kUlmarSystemError;
  } else if (durable) {
    if (g_UlmarAfterSync != nullptr) g_UlmarAfterSync();
  } else if (ThreadStatementTx != 0 || ThreadFinisherWriting != 0 || ThreadOpenTransactions > 0) {
    // Inside a transaction, or writing as the finisher, the sync waits for
    // the end of the work: whoever ends it flushes the file once.
    ThreadFlushOwed = 1;
  }
  (void)CeSetSemaphore(store->hIoSem, code);
  UlmarLastStatus = static_cast<int32_t>(status);
  if (status != kUlmarOk) (void)store->Error(__LINE__);
  return status;
}

}  // namespace

// A plain raw write is made durable at once when the thread's SyncWrites is
// raised; inside a transaction or the finisher's work its sync is owed to
// the end of that work (the thread's ThreadFlushOwed); else it is left to
// the store's flushes.
int64_t WriteRawPages(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 0);
}

int64_t WriteRawPagesSync(TUlmarLL* store, uint64_t offset, const uint8_t* buffer,
                          uint64_t pages) {
  return RawWrite(store, offset, buffer, pages, 1);
}

int64_t ReadRawPages(TUlmarLL* store, uint64_t offset, uint8_t* buffer, uint64_t pages) {
  const uint32_t code = CeWaitForSemaphore(store->hIoSem);
  int64_t status = kUlmarOk;
  uint64_t got = 0;
  if (platform_lseek(static_cast<int>(store->FileHandle), static_cast<int64_t>(offset), 0) == -1) {
    status = kUlmarSeekFailed;
  } else if (ReadFileData(store->FileHandle, buffer, pages * kStorePageBytes, &got, 0) != 1 ||
             got != pages * kStorePageBytes) {
    store->SysErrno = static_cast<int32_t>(LastErrno());
    status = kUlmarSystemError;
  }
  (void)CeSetSemaphore(store->hIoSem, code);
  if (status != kUlmarOk) {
    UlmarLastStatus = static_cast<int32_t>(status);
    (void)store->Error(__LINE__);
  }
  return status;
}

// Pages of the page allocator that hold the bytes.
uint64_t PagesFor(uint64_t bytes) { return (bytes + kStorePageBytes - 1) / kStorePageBytes; }

void ReleaseGatePage(GateCell* cell) {
  WipeAndReleasePages(static_cast<uint8_t*>(cell->GP), PagesFor(kGatePageMemBytes));
  cell->GP = nullptr;
  ++ReleasedGatePages;
}

void ReleaseGatesAndCache(TUlmarLL* store) {
  auto* entry = static_cast<PageCacheEntry*>(store->CacheHead);
  while (entry != nullptr) {
    PageCacheEntry* next = entry->Next;
    if (entry->Buffer != nullptr) {
      WipeAndReleasePages(entry->Buffer, 1);
      --CacheNetPages;
    }
    WipeAndReleasePages(entry->RawImage, 1);
    auto* a = static_cast<PageAttachment*>(entry->Attachments);
    while (a != nullptr) {
      PageAttachment* after = a->Next;
      UlmarNodeFree(a, kNodeAttachment);
      a = after;
    }
    UlmarNodeFree(entry, kNodeCacheEntry);
    entry = next;
  }
  if (store->MmAdrGateMono != nullptr) {
    GateCell* cells = GateCells(store->MmAdrGateMono);
    for (int32_t i = 0; i < store->GMaxCells; ++i) {
      if (cells[i].GP != nullptr) ReleaseGatePage(&cells[i]);
    }
    (void)PgMemoryFree(store->MmAdrGateMono);
  }
  store->MmAdrGateMono = nullptr;
  store->GMaxCells = 0;
  store->CacheHead = nullptr;
  store->CacheTail = nullptr;
  store->CacheBytes = 0;
}

}  // namespace store_detail

int64_t TUlmarLL::ReadGateMono() {
  StoreFileHeader* header = Header();
  const uint64_t at = header != nullptr ? header->GateMono : 0;
  if (GateDiagOn() != 0) {
    StoreDiag("DIAG_RGM enter bNull=%d GateMono=%llx MmAdrGateMono=%p\n",
              MmAdrGateMono == nullptr ? 1 : 0, static_cast<unsigned long long>(at), MmAdrGateMono);
  }
  if (MmAdrGateMono != nullptr) return FailQuiet(kUlmarOk);
  uint64_t pages = 1;
  uint8_t* image = TakePages(pages);
  if (image == nullptr) return Fail(kUlmarNoMemory, __LINE__);
  int64_t status = ReadRawPages(this, at, image, pages);
  if (status != kUlmarOk) {
    WipeAndReleasePages(image, pages);
    return Fail(status, __LINE__);
  }
  GateMonoHeader head;
  StrUtil.MemCopy(&head, image, sizeof head);
  if (head.MonoSize < kGateTableHeaderBytes || head.EndOff < kGateTableHeaderBytes ||
      head.EndOff > head.MonoSize || head.MonoSize > (uint64_t{1} << 34)) {
    // A table whose header cannot describe it is refused rather than read.
    WipeAndReleasePages(image, pages);
    return Fail(kUlmarBadGate, __LINE__);
  }
  if (head.MonoSize > kStorePageBytes) {
    WipeAndReleasePages(image, pages);
    pages = PagesFor(head.MonoSize);
    image = TakePages(pages);
    if (image == nullptr) return Fail(kUlmarNoMemory, __LINE__);
    status = ReadRawPages(this, at, image, pages);
    if (status != kUlmarOk) {
      WipeAndReleasePages(image, pages);
      return Fail(status, __LINE__);
    }
  }
  const uint64_t maxCells = (head.MonoSize - kGateTableHeaderBytes) / 8;
  const uint64_t sizeN = (head.EndOff - kGateTableHeaderBytes) / 8;
  const uint64_t tableBytes = kGateTableHeaderBytes + sizeof(GateCell) * maxCells;
  auto* table = TakePages(PagesFor(tableBytes));
  if (table == nullptr) {
    WipeAndReleasePages(image, pages);
    return Fail(kUlmarNoMemory, __LINE__);
  }
  StrUtil.MemCopy(table, image, kGateTableHeaderBytes);
  GateCell* cells = GateCells(table);
  for (uint64_t i = 0; i < maxCells; ++i) {
    uint64_t adr = 0;
    if (i < sizeN) StrUtil.MemCopy(&adr, image + kGateTableHeaderBytes + 8 * i, 8);
    cells[i] = GateCell{adr, 0, 0, nullptr};
  }
  GMaxCells = static_cast<int32_t>(maxCells);
  if (GateDiagOn() != 0) {
    auto cellAdr = [&](uint64_t k) {
      return static_cast<unsigned long long>(sizeN > k ? cells[k].Adr : 0);
    };
    StoreDiag(
        "DIAG_RGM loaded SizeN=%d GMaxCells=%d MonoSize=%d EndOff=%d cell17.Adr=%llx "
        "cell18.Adr=%llx cell19.Adr=%llx cell20.Adr=%llx\n",
        static_cast<int>(sizeN), GMaxCells, static_cast<int>(head.MonoSize),
        static_cast<int>(head.EndOff), cellAdr(17), cellAdr(18), cellAdr(19), cellAdr(20));
  }
  WipeAndReleasePages(image, pages);
  MmAdrGateMono = table;
  return FailQuiet(kUlmarOk);
}

GateCell* TUlmarLL::ReadGatePage(uint64_t g) {
  if (GMaxCells <= 0 || g >= static_cast<uint64_t>(GMaxCells)) {
    (void)Fail(kUlmarOutOfRange, __LINE__);
    return nullptr;
  }
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) {
    (void)Fail(mono, __LINE__);
    return nullptr;
  }
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  if (GateDiagOn() != 0 && g >= 17) {
    const char* branch = cell->GP != nullptr ? "cached-return" : cell->Adr == 0 ? "adr-null" : "load";
    StoreDiag("DIAG_RGP page=%d GatePage=%p Adr=%llx GMaxCells=%d branch=%s\n",
              static_cast<int>(g), cell->GP, static_cast<unsigned long long>(cell->Adr), GMaxCells,
              branch);
  }
  if (cell->GP != nullptr) return cell;
  if (cell->Adr == 0) {
    (void)FailQuiet(kUlmarBadGate);
    return nullptr;
  }
  cell->GP = TakePages(PagesFor(kGatePageMemBytes));
  if (cell->GP == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return nullptr;
  }
  uint8_t* read = TakePages(1);
  auto reject = [&](int64_t status, int64_t site) -> GateCell* {
    WipeAndReleasePages(read, 1);
    ReleaseGatePage(cell);
    (void)Fail(status, site);
    return nullptr;
  };
  if (read == nullptr) return reject(kUlmarNoMemory, __LINE__);
  const int64_t status = ReadRawPages(this, cell->Adr, read, 1);
  if (status != kUlmarOk) return reject(status, __LINE__);
  GatePage page;
  StrUtil.MemCopy(&page, read, sizeof page);
  if (page.Size < kGatePageHeaderBytes || page.Size > kStorePageBytes) {
    if (GateDebugOn() != 0) {
      StoreDiag("GATEDBG REJECT[SIZE] page=%lld Size=%llu\n", static_cast<long long>(g),
                static_cast<unsigned long long>(page.Size));
    }
    return reject(kUlmarBadGate, __LINE__);
  }
  if (page.Tag == kGateCrcTag) {
    const uint32_t calc = StoreCrc(read, kGateCrcOffset);
    if (calc != page.Crc && GateDebugOn() != 0) {
      StoreDiag(
          "GATEDBG CRC-advisory-mismatch (accepted; Size+entry guards still apply) page=%lld "
          "stored=%08x calc=%08x\n",
          static_cast<long long>(g), page.Crc, calc);
    }
  }
  StrUtil.MemCopy(cell->GP, read, kGatePageHeaderBytes);
  uint64_t n = (page.Size - kGatePageHeaderBytes) / 8;
  if (n > kGatesPerPage) n = kGatesPerPage;  // a Size of 4096 reaches the CRC word
  const StoreFileHeader* header = Header();
  const uint64_t dbSize = header != nullptr ? header->DbSize : 0;
  const uint64_t limit = dbSize > CurOff ? dbSize : CurOff;
  MemGate* gates = MemGates(cell->GP);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = page.Adr[i];
    if (e != 0 && (e >= limit || e % kStorePageBytes != 0)) {
      if (GateDebugOn() != 0) {
        StoreDiag(
            "GATEDBG REJECT[ENTRY] page=%lld i2=%lld/%lld tgAdr=%llu tgDbSize=%llu CurOff=%llu "
            "align=%llu\n",
            static_cast<long long>(g), static_cast<long long>(i), static_cast<long long>(n),
            static_cast<unsigned long long>(e), static_cast<unsigned long long>(dbSize),
            static_cast<unsigned long long>(CurOff),
            static_cast<unsigned long long>(e % kStorePageBytes));
      }
      return reject(kUlmarBadGate, __LINE__);
    }
    gates[i] = MemGate{e, nullptr};
  }
  WipeAndReleasePages(read, 1);
  return cell;
}

int64_t TUlmarLL::IsPageEncrypted(uint64_t pageNo, int64_t* flag) {
  const uint32_t code = CeWaitForSemaphore(hSem);
  int64_t status = ReadGateMono();
  if (status != kUlmarOk) {
    (void)CeSetSemaphore(hSem, code);
    return Fail(status, __LINE__);
  }
  GateCell* cell = ReadGatePage(GateIndexOf(pageNo));
  if (cell == nullptr) {
    (void)CeSetSemaphore(hSem, code);
    return UlmarLastStatus;
  }
  const uint64_t adr = MemGates(cell->GP)[GateSlotOf(pageNo)].Adr;
  status = ReadRawPages(this, adr, ScratchPage, 1);
  if (status == kUlmarOk && flag != nullptr) {
    *flag = (ScratchPage[1] & kPageFlagEncrypted) != 0 ? 1 : 0;
  }
  (void)CeSetSemaphore(hSem, code);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return kUlmarOk;
}

}  // namespace zav

// Page allocation: a page number and a page for the layers above, from the
// free chain, a free gate, the last gate page or a new gate page; the new
// page always goes to the end of the file. A failed allocation takes back
// the gate it claimed, so no two page numbers ever map one file offset.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/store_internal.h"
#include "store/base/store_lock.h"
#include "text/files.h"

namespace zav {

using namespace store_detail;

thread_local int64_t UlmarAllocCount = 0;

namespace {

int64_t g_GateUnitsAllocated = 0;

long ResidentMegabytes() {
  const int64_t fd = FileOpen("/proc/self/statm", "r");
  if (fd < 0) return 0;
  char text[128] = {};
  uint64_t got = 0;
  (void)ReadFileData(fd, text, sizeof text - 1, &got, 0);
  (void)FileClose(fd);
  long values[2] = {0, 0};
  int found = 0;
  const char* p = text;
  for (int i = 0; i < 2; ++i) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') break;
    long v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    values[i] = v;
    ++found;
  }
  return found == 2 ? values[1] * 4096 / 1048576 : 0;
}

}  // namespace

int64_t TUlmarLL::WriteGateBytes(uint64_t at, const void* bytes, uint64_t n) {
  if (bReadOnly != 0) {
    UlmarNoteRefusedWrite(FileName);
    return FailQuiet(kUlmarReadOnlyRefused);
  }
  HeldSem io(hIoSem);
  int64_t status = kUlmarOk;
  uint64_t written = 0;
  // The gate table's words may name a gate page the file grew by.
  if (SyncGrowth(this) != kUlmarOk) {
    io.Give();
    return Fail(kUlmarSystemError, __LINE__);
  }
  BeforeFileChange();
  if (platform_lseek(static_cast<int>(FileHandle), static_cast<int64_t>(at), 0) == -1) {
    status = kUlmarSeekFailed;
  } else if (WriteFile(FileHandle, bytes, n, &written, 1) != 1 || written != n) {
    SysErrno = static_cast<int32_t>(LastErrno());
    status = kUlmarSystemError;
  }
  io.Give();
  if (status != kUlmarOk) return Fail(status, __LINE__);
  return FailQuiet(kUlmarOk);
}

int64_t TUlmarLL::WriteGateAddress(uint64_t g) {
  NotePageChange();
  const GateCell* cell = &GateCells(MmAdrGateMono)[g];
  return WriteGateBytes(Header()->GateMono + kGateTableHeaderBytes + 8 * g, &cell->Adr, 8);
}

int64_t TUlmarLL::WriteGateTableHeader() {
  return WriteGateBytes(Header()->GateMono, MmAdrGateMono, kGateTableHeaderBytes);
}

int64_t TUlmarLL::WriteGatePage(uint64_t g) {
  NotePageChange();
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  if (cell->GP == nullptr) return Fail(kUlmarBadArgument, __LINE__);
  // Every allocation writes its gate page: the image is built on the stack
  // rather than in pages taken from and given back to the allocator.
  uint8_t image[kStorePageBytes] = {};
  StrUtil.MemCopy(image, cell->GP, kGatePageHeaderBytes);
  auto* page = reinterpret_cast<GatePage*>(image);
  const uint64_t n = (page->Size - kGatePageHeaderBytes) / 8;
  const MemGate* gates = MemGates(cell->GP);
  const uint64_t used = n < kGatesPerPage ? n : kGatesPerPage;
  for (uint64_t i = 0; i < used; ++i) page->Adr[i] = gates[i].Adr;
  page->Tag = kGateCrcTag;
  // The entries past `used` stay zero up to the check itself.
  const uint64_t bytes = kGatePageHeaderBytes + 8 * used;
  page->Crc = StoreCrcWithZeroTail(image, bytes, kGateCrcOffset - bytes);
  const int64_t kind = KeptWriteKind;
  KeptWriteKind = 2;
  const int64_t status = WriteRawPages(this, cell->Adr, image, 1);
  KeptWriteKind = kind;
  if (status != kUlmarOk) (void)Fail(status, __LINE__);
  return status;
}

int64_t TUlmarLL::ResetReusedPage(uint64_t n) {
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) return Fail(mono, __LINE__);
  GateCell* cell = ReadGatePage(GateIndexOf(n));
  if (cell == nullptr || cell->GP == nullptr) return Fail(UlmarLastStatus, __LINE__);
  PageCacheEntry* e = MemGates(cell->GP)[GateSlotOf(n)].Cache;
  if (e == nullptr) return kUlmarOk;
  if (e->Buffer == nullptr) {
    e->Buffer = TakePages(1);
    if (e->Buffer == nullptr) return Fail(kUlmarNoMemory, __LINE__);
    ++CacheNetPages;
  }
  platform_memset(e->Buffer, 0, kStorePageBytes);
  WipeAndReleasePages(e->RawImage, 1);
  e->RawImage = nullptr;
  e->KeyCtx = nullptr;
  return kUlmarOk;
}

int64_t TUlmarLL::ChooseGate(uint64_t* g, uint64_t* slot, int64_t* fromFreeGate) {
  StoreFileHeader* header = Header();
  *fromFreeGate = 0;
  if (header->FreeGatePageHead != 0) {
    GateCell* cell = ReadGatePage(header->FreeGatePageHead - 1);
    if (cell == nullptr) return 0;
    auto* gp = reinterpret_cast<GatePage*>(cell->GP);  // the 36 header bytes only
    if (gp->FreeGates != 0) {
      const uint64_t n = (gp->Size - kGatePageHeaderBytes) / 8;
      MemGate* gates = MemGates(cell->GP);
      for (uint64_t i = 0; i < n; ++i) {
        if (gates[i].Adr != 0) continue;
        --gp->FreeGates;
        *g = header->FreeGatePageHead - 1;
        *slot = i;
        *fromFreeGate = 1;
        if (gp->FreeGates == 0) {
          header->FreeGatePageHead = gp->NextFreeGatePage;
          (void)WriteHeaderPage(1);
        }
        return 1;
      }
    }
  }
  if (header->LastGatePage != 0) {
    GateCell* cell = ReadGatePage(header->LastGatePage - 1);
    if (cell == nullptr) return 0;
    auto* gp = reinterpret_cast<GatePage*>(cell->GP);
    if (kStorePageBytes - gp->Size >= 8 && (gp->Size - kGatePageHeaderBytes) / 8 < kGatesPerPage) {
      *g = header->LastGatePage - 1;
      *slot = (gp->Size - kGatePageHeaderBytes) / 8;
      gp->Size += 8;
      return 1;
    }
  }
  // A new gate page at the end of the file.
  auto* mono = static_cast<GateMonoHeader*>(MmAdrGateMono);
  if (mono->EndOff + 8 >= mono->MonoSize) {
    // The table lists every gate page it has room for: refused.
    (void)Fail(kUlmarOutOfRange, __LINE__);
    return 0;
  }
  const uint64_t units = PagesFor(kGatePageHeaderBytes + kGatesPerPage * sizeof(MemGate));
  auto* fresh = TakePages(units);
  g_GateUnitsAllocated += static_cast<int64_t>(units);
  if (g_GateUnitsAllocated % 16384 == 0) {
    StoreDiag("N1_PG gatePgNet=%ld cachePgNet=%ld rssMB=%ld\n",
              static_cast<long>(g_GateUnitsAllocated - ReleasedGatePages),
              static_cast<long>(CacheNetPages), ResidentMegabytes());
  }
  if (fresh == nullptr) {
    (void)Fail(kUlmarNoMemory, __LINE__);
    return 0;
  }
  const uint64_t number = (mono->EndOff - kGateTableHeaderBytes) / 8 + 1;
  uint8_t* image = TakePages(1);
  if (image == nullptr) {
    WipeAndReleasePages(fresh, units);
    (void)Fail(kUlmarNoMemory, __LINE__);
    return 0;
  }
  auto* bare = reinterpret_cast<GatePage*>(image);
  bare->Type = kPageGate;
  bare->Size = kGatePageHeaderBytes;
  bare->GatePageNo = number;
  const uint64_t at = CurOff;
  // At the file's end, and named by the table's entry written next: it
  // goes through at once, as every new page does.
  int64_t status = WriteRawPagesThrough(this, at, image, 1);
  StrUtil.MemCopy(fresh, image, kGatePageHeaderBytes);
  WipeAndReleasePages(image, 1);
  if (status == kUlmarOk) {
    __atomic_store_n(&CurOff, CurOff + kStorePageBytes, __ATOMIC_RELEASE);
    header->DbSize = CurOff;
    status = WriteHeaderPage(1);
  }
  if (status != kUlmarOk) {
    WipeAndReleasePages(fresh, units);
    (void)Fail(status, __LINE__);
    return 0;
  }
  GateCell* cell = &GateCells(MmAdrGateMono)[number - 1];
  header->LastGatePage = number;
  cell->Adr = at;
  cell->GP = fresh;
  mono->EndOff += 8;
  status = WriteGateAddress(number - 1);
  if (status == kUlmarOk) status = WriteGateTableHeader();
  if (status != kUlmarOk) {
    (void)Fail(status, __LINE__);
    return 0;
  }
  if (GateDiagOn() != 0) {
    StoreDiag(
        "DIAG_CREATE newpage=%d NewPage=%p NewPageAdr=%llx monoBase=%p monoEnd=%p "
        "cell19={Adr=%llx GP=%p}\n",
        static_cast<int>(number), fresh, static_cast<unsigned long long>(at), MmAdrGateMono,
        static_cast<void*>(static_cast<uint8_t*>(MmAdrGateMono) + kGateTableHeaderBytes +
                           sizeof(GateCell) * static_cast<uint64_t>(GMaxCells)),
        static_cast<unsigned long long>(GMaxCells > 19 ? GateCells(MmAdrGateMono)[19].Adr : 0),
        GMaxCells > 19 ? GateCells(MmAdrGateMono)[19].GP : nullptr);
  }
  reinterpret_cast<GatePage*>(fresh)->Size += 8;
  *g = number - 1;
  *slot = 0;
  return 1;
}

uint64_t TUlmarLL::AllocPage() {
  StoreFileHeader* header = Header();
  if (header == nullptr) {
    (void)Fail(kUlmarNotOpen, __LINE__);
    return 0;
  }
  if (bReadOnly != 0) {
    (void)FailQuiet(kUlmarReadOnlyRefused);
    return 0;
  }
  __atomic_store_n(&CurOff, header->DbSize, __ATOMIC_RELEASE);
  void* const raw = reinterpret_cast<void*>(~uintptr_t{0});
  if (header->FreeChainHead != 0) {
    const uint64_t n = header->FreeChainHead;
    auto* page = static_cast<StorePage*>(ReadCPage(n, raw));
    if (page == nullptr) {
      (void)Fail(UlmarLastStatus == kUlmarOk ? kUlmarBadArgument : UlmarLastStatus, __LINE__);
      return 0;
    }
    ++UlmarAllocCount;
    if (page->Type != kPageFree) {
      // A live page at the head of the free chain is not handed out twice,
      // nor is the chain followed on from it: the header names a page whose
      // release the file does not hold (a power loss kept the header's
      // write and lost the page's). The chain is let go, its pages stay
      // unused, and the page comes from the file's end.
      StoreDiag("N1_ALLOC_REUSE_LIVE gate=%lu type=%d status=%d\n", static_cast<unsigned long>(n),
                page->Type, page->Flags);
      header->FreeChainHead = 0;
      if (WriteHeaderPage(1) != kUlmarOk) {
        header->FreeChainHead = n;
        (void)Fail(UlmarLastStatus, __LINE__);
        return 0;
      }
    } else {
      header->FreeChainHead = page->NextPage;
      if (WriteHeaderPage(1) != kUlmarOk) {
        header->FreeChainHead = n;
        (void)Fail(UlmarLastStatus, __LINE__);
        return 0;
      }
      (void)ResetReusedPage(n);
      return n;
    }
  }
  if (header->GateMono == 0) {
    const uint64_t pages = kGateTableBytesAtCreation / kStorePageBytes;
    uint8_t* table = TakePages(pages);
    if (table == nullptr) {
      (void)Fail(kUlmarNoMemory, __LINE__);
      return 0;
    }
    auto* head = reinterpret_cast<GateMonoHeader*>(table);
    head->Type = kPageGateMap;
    head->MonoSize = kGateTableBytesAtCreation;
    head->EndOff = kGateTableHeaderBytes;
    const int64_t status = WriteRawPages(this, CurOff, table, pages);
    // Only its first page was written: clearing the whole table would
    // touch every page of it for nothing.
    (void)PgMemoryFreeWritten(table, kStorePageBytes);
    if (status != kUlmarOk) {
      (void)Fail(status, __LINE__);
      return 0;
    }
    header->GateMono = CurOff;
    __atomic_store_n(&CurOff, CurOff + kGateTableBytesAtCreation, __ATOMIC_RELEASE);
    header->DbSize = CurOff;
    if (WriteHeaderPage(1) != kUlmarOk) {
      (void)Fail(UlmarLastStatus, __LINE__);
      return 0;
    }
  }
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) {
    (void)Fail(mono, __LINE__);
    return 0;
  }
  uint64_t g = 0;
  uint64_t slot = 0;
  int64_t fromFreeGate = 0;
  const uint64_t headBefore = header->FreeGatePageHead;
  if (ChooseGate(&g, &slot, &fromFreeGate) == 0) return 0;
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  auto* gp = reinterpret_cast<GatePage*>(cell->GP);
  MemGate* gate = &MemGates(cell->GP)[slot];
  const uint64_t n = PageOfGate(g, slot);
  // Gives the claimed gate back: it maps no offset, and a gate taken from
  // the free list is free again.
  auto undo = [&](int64_t status, int64_t site) -> uint64_t {
    gate->Adr = 0;
    if (fromFreeGate != 0) {
      ++gp->FreeGates;
      header->FreeGatePageHead = headBefore;
    } else if (gp->Size == kGatePageHeaderBytes + 8 * (slot + 1)) {
      gp->Size -= 8;
    }
    (void)Fail(status, site);
    return 0;
  };
  gate->Adr = CurOff;
  uint8_t image[kStorePageBytes] = {};
  auto* bare = reinterpret_cast<StorePage*>(image);
  bare->Flags = kPageFlagAllocated;
  bare->SelfPage = n;
  // The bare page goes to the file at once, so the file always covers the
  // header's DbSize; the header and the gate page may then be kept with a
  // transaction's pages. A crash before they reach the file leaves the
  // page an orphan past DbSize, which the open takes into the store's end.
  int64_t status = WriteRawPagesThrough(this, CurOff, image, 1);
  if (status != kUlmarOk) return undo(status, __LINE__);
  __atomic_store_n(&CurOff, CurOff + kStorePageBytes, __ATOMIC_RELEASE);
  header->DbSize = CurOff;
  status = WriteHeaderPage(1, 1);
  if (status == kUlmarOk) status = WriteGatePage(g);
  if (status != kUlmarOk) {
    // The file's gate page still maps the page as before; the appended
    // page stays an orphan behind the gates.
    return undo(status, __LINE__);
  }
  ++UlmarAllocCount;
  // The caller's next step reads the new page: the cache takes it from the
  // image just written rather than from the file. Where that load fails
  // (no memory) the read asks the file as before.
  (void)ReadCPageFull(n, raw, image);
  UlmarLastStatus = kUlmarOk;
  return n;
}

}  // namespace zav

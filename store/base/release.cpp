// Page release: a page given back either frees its number (a free gate)
// and shortens the file by one page, the file's last page moving into the
// freed page's place so the file stays dense; or stays where it is as the
// new head of the free chain. And the removal of a released page's cache
// entry.
//
// The file's length as the store sees it (DbSize) is lowered only when the
// header that says so is written: a last page still mapped by a number
// never lies at the offset the next allocation appends at.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

void* const kRawKey = reinterpret_cast<void*>(~uintptr_t{0});

// Counts a gate of the gate page free; a gate page that had none goes to
// the head of the free-gate-page list.
void CountGateFree(StoreFileHeader* header, GateCell* cell) {
  auto* gp = reinterpret_cast<GatePage*>(cell->GP);  // the 36 header bytes only
  if (gp->FreeGates == 0) {
    gp->NextFreeGatePage = header->FreeGatePageHead;
    header->FreeGatePageHead = gp->GatePageNo;
  }
  ++gp->FreeGates;
}

uint64_t FreeGatesOf(const GateCell* cell) {
  return reinterpret_cast<const GatePage*>(cell->GP)->FreeGates;
}

// The page's gate with its gate page in memory, or null.
MemGate* GateOf(TUlmarLL* store, uint64_t n, GateCell** cell) {
  *cell = store->ReadGatePage(GateIndexOf(n));
  return *cell == nullptr ? nullptr : &MemGates((*cell)->GP)[GateSlotOf(n)];
}

}  // namespace

int64_t TUlmarLL::FreePage(uint64_t n, int64_t compact) {
  for (int i = 0; i < 2; ++i) StoreDiag("N1_FREE gate=%lu\n", static_cast<unsigned long>(n));
  if (ReadCPage(n, kRawKey) == nullptr) return Fail(ReadFailure(), __LINE__);
  const StoreFileHeader* header = Header();
  const uint64_t last = header->DbSize - kStorePageBytes;
  const auto* mono = static_cast<const GateMonoHeader*>(MmAdrGateMono);
  const bool lastInTable = header->GateMono != 0 && last >= header->GateMono &&
                           last < header->GateMono + mono->MonoSize;
  if (compact == 1 && !lastInTable) {
    int toChain = 0;
    const int64_t status = FreeCompacting(n, &toChain);
    if (toChain == 0) return status;
  }
  return FreeToChain(n);
}

int64_t TUlmarLL::FreeCompacting(uint64_t n, int* toChain) {
  StoreFileHeader* header = Header();
  const uint64_t last = header->DbSize - kStorePageBytes;
  GateCell* cell = nullptr;
  MemGate* gate = GateOf(this, n, &cell);
  if (gate == nullptr) return Fail(ReadFailure(), __LINE__);
  const uint64_t g = GateIndexOf(n);

  if (gate->Adr == last) {
    // n is the last page: the file just ends one page earlier.
    header->DbSize = last;
    if (WriteHeaderPage(1) != kUlmarOk) {
      header->DbSize = last + kStorePageBytes;
      (void)Fail(kUlmarCompactFailed, __LINE__);
    } else {
      gate->Adr = 0;
      CountGateFree(header, cell);
      (void)WriteGatePage(g);
      if (FreeGatesOf(cell) == 1) (void)WriteHeaderPage(1);
    }
    (void)DropCachedPage(n);
    return kUlmarOk;
  }

  uint8_t* scratch = TakePages(1);
  if (scratch == nullptr) return Fail(kUlmarNoMemory, __LINE__);
  auto cannotMove = [&]() {
    WipeAndReleasePages(scratch, 1);
    (void)Fail(kUlmarCompactFailed, __LINE__);
    *toChain = 1;
    return kUlmarCompactFailed;
  };
  if (ReadRawPages(this, last, scratch, 1) != kUlmarOk) return cannotMove();
  const uint64_t adrN = gate->Adr;

  if (scratch[0] == kPageGate) {
    // The last page is a gate page: it moves itself, its cell and its gate
    // table entry follow it.
    const uint64_t number = reinterpret_cast<const GatePage*>(scratch)->GatePageNo;
    if (number == 0 || number > static_cast<uint64_t>(GMaxCells)) return cannotMove();
    GateCell* moved = &GateCells(MmAdrGateMono)[number - 1];
    if (moved->Adr != last) return cannotMove();
    if (gate->Cache != nullptr && gate->Cache->Attachments != nullptr) {
      WipeAndReleasePages(scratch, 1);
      return FailQuiet(kUlmarLockRefused);
    }
    // Its new copy must be in place before its cell names it.
    const int64_t copied = WriteRawPagesOrdered(this, adrN, scratch, 1);
    WipeAndReleasePages(scratch, 1);
    if (copied != kUlmarOk) return Fail(kUlmarCompactFailed, __LINE__);
    moved->Adr = adrN;
    CountGateFree(header, cell);
    header->DbSize = last;
    gate->Adr = 0;
    if (WriteGatePage(g) != kUlmarOk) return Fail(kUlmarCompactFailed, __LINE__);
    (void)WriteHeaderPage(1);
    if (WriteGateAddress(number - 1) != kUlmarOk) return Fail(kUlmarCompactFailed, __LINE__);
    (void)DropCachedPage(n);
    return kUlmarOk;
  }

  // Any other page: the page m that names it moves into n's place.
  const uint64_t m = reinterpret_cast<const StorePage*>(scratch)->SelfPage;
  if (m == 0 || GateIndexOf(m) >= static_cast<uint64_t>(GMaxCells) ||
      GateCells(MmAdrGateMono)[GateIndexOf(m)].Adr == 0) {
    return cannotMove();
  }
  GateCell* cellM = nullptr;
  MemGate* gateM = GateOf(this, m, &cellM);
  if (gateM == nullptr) {
    WipeAndReleasePages(scratch, 1);
    return Fail(ReadFailure(), __LINE__);
  }
  if (gateM->Adr != last) return cannotMove();
  // A plain page cached with deferred changes moves with them.
  if (PageFileImage(this, gateM, scratch) != kUlmarOk) return cannotMove();

  // m's contents first land at n's offset as the file is to hold them
  // (sealed pages stay sealed); n's cached copy is stale from here on.
  if (WriteRawPagesOrdered(this, adrN, scratch, 1) != kUlmarOk) {
    WipeAndReleasePages(scratch, 1);
    return Fail(kUlmarCompactFailed, __LINE__);
  }
  (void)DropCachedPage(n);
  if (ExchangePages(m, n, 1) != kUlmarOk) {
    WipeAndReleasePages(scratch, 1);
    return Fail(kUlmarCompactFailed, __LINE__);
  }
  WipeAndReleasePages(scratch, 1);
  // Now m names the moved contents at n's former offset and n the last page.
  header->DbSize = last;
  if (WriteHeaderPage(1) != kUlmarOk) {
    header->DbSize = last + kStorePageBytes;
    (void)Fail(kUlmarCompactFailed, __LINE__);
  } else {
    gate = GateOf(this, n, &cell);
    if (gate != nullptr) {
      gate->Adr = 0;
      CountGateFree(header, cell);
      (void)WriteGatePage(g);
      if (FreeGatesOf(cell) == 1) (void)WriteHeaderPage(1);
    }
  }
  (void)DropCachedPage(n);
  return kUlmarOk;
}

int64_t TUlmarLL::FreeToChain(uint64_t n) {
  auto* page = static_cast<StorePage*>(ReadCPage(n, kRawKey));
  if (page == nullptr) return Fail(ReadFailure(), __LINE__);
  StoreFileHeader* header = Header();
  const StorePage before = *page;
  page->Flags = kPageFlagAllocated;
  page->Type = kPageFree;
  page->NextPage = header->FreeChainHead;
  const int64_t status = WriteCPage(n, kRawKey, 0);
  if (status != kUlmarOk) {
    // The cached page stays as it was (a page held only sealed cannot be
    // written raw).
    page->Flags = before.Flags;
    page->Type = before.Type;
    page->NextPage = before.NextPage;
    return Fail(status, __LINE__);
  }
  header->FreeChainHead = n;
  const int64_t written = WriteHeaderPage(1);
  if (written != kUlmarOk) (void)Fail(written, __LINE__);
  (void)DropCachedPage(n);
  return kUlmarOk;
}

int64_t TUlmarLL::DropCachedPage(uint64_t n) {
  NotePageChange();
  // The status a release leaves standing is not overwritten here.
  if (MmAdrGateMono == nullptr) {
    const int64_t mono = ReadGateMono();
    if (mono != kUlmarOk) return Fail(mono, __LINE__);
  }
  const uint64_t g = GateIndexOf(n);
  if (g >= static_cast<uint64_t>(GMaxCells)) return kUlmarOk;
  GateCell* cell = &GateCells(MmAdrGateMono)[g];
  if (cell->GP == nullptr) return kUlmarOk;
  MemGate* gate = &MemGates(cell->GP)[GateSlotOf(n)];
  PageCacheEntry* e = gate->Cache;
  if (e == nullptr) return kUlmarOk;
  // An entry stripped by eviction was taken off the count then.
  if (e->Buffer != nullptr || e->RawImage != nullptr) --cell->CachedPages;
  if (e->Buffer != nullptr) {
    WipeAndReleasePages(e->Buffer, 1);
    e->Buffer = nullptr;
    --CacheNetPages;
  }
  WipeAndReleasePages(e->RawImage, 1);
  e->RawImage = nullptr;
  e->KeyCtx = nullptr;
  // An entry kept for its attachments stays in the use list, as eviction
  // leaves one, so that close still finds it.
  ForgetEmptyEntry(e, cell, gate);
  return kUlmarOk;
}

}  // namespace zav

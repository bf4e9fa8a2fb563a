// The replacement of an object's first page and the settling of the
// header's exchange record. A replacement builds the new version under a
// fresh page number B (op 2), and the close of its handle exchanges it
// into the object's number A (op 3, then 4 once exchanged), repairs A's
// LastPage, clears the record and releases the old version, now under B.
// A read-write open that finds the record set completes what it says, or
// clears a record that cannot be trusted, before the store is used.
#include <initializer_list>

#include "platform/platform.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"
#include "text/files.h"
#include "text/printf.h"

namespace zav {

using namespace store_detail;

int64_t TUlmarLL::RepairGateExchange() {
  NotePageChange();
  StoreFileHeader* header = Header();
  GateExchangeRecord& x = header->Exchange;
  // The object key a completion reads page A with: the store's own when its
  // pages are sealed (a sealed page's fields cannot be changed raw).
  void* const pageKey = EncMode == 1 ? static_cast<void*>(HeaderPrefix) : nullptr;
  auto clearRecord = [&]() -> int64_t {
    x.bStart = 0;
    const int64_t written = WriteHeaderPage(1);
    if (written != kUlmarOk) {
      x.bStart = 1;
      return Fail(written, __LINE__);
    }
    return kUlmarOk;
  };
  // Ops 2 and 4: what is left of a replacement.
  auto settleReplacement = [&]() -> int64_t {
    if (x.op == 4) {
      auto* a = static_cast<ObjectFirstPage*>(ReadCPage(x.GateA, pageKey));
      if (a != nullptr && a->LastPage == x.GateB) {
        a->LastPage = x.GateA;
        const int64_t written = WriteCPage(x.GateA, pageKey, 0);
        if (written != kUlmarOk) return Fail(written, __LINE__);
      }
    }
    const int64_t cleared = clearRecord();
    if (cleared != kUlmarOk) return cleared;
    (void)FreePageChain(x.GateB);  // what it cannot release stays allocated
    return kUlmarOk;
  };
  if (x.op == 2 || x.op == 4) return settleReplacement();

  const uint64_t dbSize = header->DbSize;
  if (x.GateA == 0 || x.GateB == 0 || x.AdrA == 0 || x.AdrB == 0 || x.AdrA % kStorePageBytes != 0 ||
      x.AdrB % kStorePageBytes != 0 || x.AdrA >= dbSize || x.AdrB >= dbSize) {
    (void)PrintfStdout(
        "WARN [T534] interrupted gate exchange record is not usable (gates %d/%d, addresses %d/%d, "
        "DbSize %d): left as is, bStart cleared\n",
        static_cast<int64_t>(x.GateA), static_cast<int64_t>(x.GateB), static_cast<int64_t>(x.AdrA),
        static_cast<int64_t>(x.AdrB), static_cast<int64_t>(dbSize));
    x.bStart = 0;
    (void)WriteHeaderPage(1);
    return kUlmarOk;
  }
  int64_t status = ReadGateMono();
  if (status != kUlmarOk) return Fail(status, __LINE__);
  const uint64_t gA = GateIndexOf(x.GateA);
  const uint64_t gB = GateIndexOf(x.GateB);
  if (ReadGatePage(gA) == nullptr || ReadGatePage(gB) == nullptr || ReadGatePage(gA) == nullptr) {
    return Fail(ReadFailure(), __LINE__);
  }
  MemGate* gateA = &MemGates(GateCells(MmAdrGateMono)[gA].GP)[GateSlotOf(x.GateA)];
  MemGate* gateB = &MemGates(GateCells(MmAdrGateMono)[gB].GP)[GateSlotOf(x.GateB)];
  for (const MemGate* g : {gateA, gateB}) {
    if (g->Cache != nullptr && g->Cache->Buffer != nullptr) return Fail(kUlmarFileOpenFailed, __LINE__);
  }
  const uint64_t wasA = gateA->Adr;
  const uint64_t wasB = gateB->Adr;
  gateA->Adr = x.AdrB;
  status = WriteGatePage(gA);
  if (status != kUlmarOk) return Fail(status, __LINE__);
  gateB->Adr = x.AdrA;
  status = WriteGatePage(gB);
  if (status != kUlmarOk) return Fail(status, __LINE__);

  uint8_t* fromB = TakePages(1);
  uint8_t* fromA = TakePages(1);
  auto done = [&](int64_t s) {
    WipeAndReleasePages(fromB, 1);
    WipeAndReleasePages(fromA, 1);
    return s;
  };
  if (fromB == nullptr || fromA == nullptr) return done(Fail(kUlmarNoMemory, __LINE__));
  status = ReadRawPages(this, x.AdrB, fromB, 1);
  if (status == kUlmarOk) status = ReadRawPages(this, x.AdrA, fromA, 1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  reinterpret_cast<StorePage*>(fromB)->SelfPage = x.GateA;
  status = WriteRawPagesOrdered(this, x.AdrB, fromB, 1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  reinterpret_cast<StorePage*>(fromA)->SelfPage = x.GateB;
  status = WriteRawPagesOrdered(this, x.AdrA, fromA, 1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  (void)done(kUlmarOk);

  (void)PrintfStdout(
      "WARN [T534] completed an interrupted gate exchange at open: gate %d -> %d (was %d), gate %d "
      "-> %d (was %d), op %d%s\n",
      static_cast<int64_t>(x.GateA), static_cast<int64_t>(x.AdrB), static_cast<int64_t>(wasA),
      static_cast<int64_t>(x.GateB), static_cast<int64_t>(x.AdrA), static_cast<int64_t>(wasB),
      static_cast<int64_t>(x.op), x.op == 1 ? " (a shrink's freed gate/page stay allocated)" : "");
  if (x.op == 3) {
    x.op = 4;
    status = WriteHeaderPage(1);
    if (status != kUlmarOk) {
      x.op = 3;
      return Fail(status, __LINE__);
    }
    return settleReplacement();
  }
  return clearRecord();
}

int64_t TUlmarLL::BeginReplace(StoreHandle* handle, StoreHandle** replacement) {
  uint64_t ownerA = 0;
  uint64_t ownerB = 0;
  uint64_t slotTable = 0;
  {
    HeldSem held(hSem);
    const auto* old = static_cast<const ObjectFirstPage*>(ReadCPage(handle->FirstPage, handle->Key));
    if (old == nullptr) {
      (void)ReadFailure();
      return 0;
    }
    ownerA = old->Common.OwnerWordA;
    ownerB = old->Common.OwnerWordB;
    slotTable = old->SlotTable;
  }
  const uint64_t b = CreateAtom(ownerA, ownerB, slotTable, handle->Key);
  if (b == 0) {
    (void)Error(__LINE__);
    return 0;
  }
  StoreHandle* fresh = nullptr;
  const int64_t opened =
      OpenHandle(b, kPageObjectFirst, &fresh, handle->Key == nullptr ? NoHandle() : handle->Key);
  if (opened != kUlmarOk) {
    (void)Fail(opened, __LINE__);
    return 0;
  }
  HeldSem held(hSem);
  GateExchangeRecord& x = Header()->Exchange;
  x.op = 2;
  x.GateA = handle->FirstPage;
  x.GateB = b;
  x.bStart = 1;
  const int64_t written = WriteHeaderPage(1);
  if (written != kUlmarOk) return Fail(written, __LINE__);
  fresh->bMarked = 1;
  *replacement = fresh;
  return kUlmarOk;
}

int64_t TUlmarLL::CloseHandle(StoreHandle* h) {
  if (h == NoHandle()) return kUlmarOk;
  if (h == nullptr) return FailQuiet(kUlmarBadArgument);
  uint32_t code = CeWaitForSemaphore(hSem);
  auto finish = [&](int64_t status) {
    // A close that fails part-way still gives the handle up: its caller
    // never uses it again, and the record stays for the next open.
    (void)FreeHandle(h);
    (void)CeSetSemaphore(hSem, code);
    return status;
  };
  UnlinkOpenHandle(this, h);
  StoreFileHeader* header = Header();
  if (h->bMarked != 1 || header == nullptr) return finish(kUlmarOk);
  GateExchangeRecord& x = header->Exchange;
  if (x.bStart != 1 || x.op != 2 || x.GateB != h->FirstPage) return finish(kUlmarOk);

  x.op = 3;
  int64_t status = ExchangePages(x.GateA, x.GateB, 3);
  if (status != kUlmarOk) return finish(Fail(status, __LINE__));
  const uint64_t a = x.GateA;
  const uint64_t b = x.GateB;
  auto* page = static_cast<ObjectFirstPage*>(ReadCPage(a, h->Key));
  const uint64_t slotTable = page == nullptr ? 0 : page->SlotTable;
  if (page != nullptr && page->LastPage == b) {
    page->LastPage = a;  // a one-page version named itself
    status = WriteCPage(a, h->Key, 0);
    if (status != kUlmarOk) return finish(Fail(status, __LINE__));
  }
  x.bStart = 0;
  status = WriteHeaderPage(1);
  if (status != kUlmarOk) {
    x.bStart = 1;
    return finish(Fail(status, __LINE__));
  }
  if (slotTable != 0) {
    // Read as the slot table's handle reads it: under the store's own key
    // when its pages are sealed (unkeyed, a sealed page cannot be read).
    void* tableKey = EncMode == 1 ? static_cast<void*>(HeaderPrefix) : nullptr;
    const auto* table = static_cast<const ListPage*>(ReadCPage(slotTable, tableKey));
    const uint64_t entries = table == nullptr ? 0 : table->ListSize / sizeof(SlotEntry);
    (void)CeSetSemaphore(hSem, code);
    if (table != nullptr) {
      if (h->Atom == nullptr) h->Atom = LoadSlotTable(h);
      StoreHandle* atom = h->Atom;
      for (uint64_t i = 0; atom != nullptr && atom != NoHandle() && i < entries; ++i) {
        SlotEntry e = {};
        if (ReadAtomAt(atom, &e, sizeof e, i * sizeof e) != kUlmarOk) {
          (void)Error(__LINE__);
          continue;
        }
        if (e.Atom == 0) continue;
        e.Count -= 1;
        if (WriteAtomAt(atom, &e, sizeof e, i * sizeof e, 0) != kUlmarOk) (void)Error(__LINE__);
      }
    }
    code = CeWaitForSemaphore(hSem);
  }
  if (b != 0) (void)FreePageChain(b);  // the old version; what stays is left allocated
  if (bShrink == 1 && bReadOnly == 0) {
    const int64_t length = FileLength(FileHandle);
    if (length > static_cast<int64_t>(header->DbSize)) {
      BeforeFileChange();
      if (platform_ftruncate(static_cast<int>(FileHandle), static_cast<int64_t>(header->DbSize)) != 0) {
        SysErrno = static_cast<int32_t>(LastErrno());
        (void)Fail(kUlmarSystemError, __LINE__);
      } else {
        // The next growth over the cut is new and is synced before a header names it.
        NoteFileCut(this, header->DbSize);
      }
    }
  }
  h->bMarked = 0;
  return finish(kUlmarOk);
}

}  // namespace zav

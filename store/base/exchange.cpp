// Page exchange: two page numbers swap their file offsets, so that each
// names what the other named, without copying a page body. The exchange is
// announced in the header's exchange record first and cleared last; an
// exchange cut short is completed at the next open.
//
// A page is moved as the file holds it: a plain page from its cached
// buffer (which may carry deferred changes), a sealed page as its sealed
// image read back from the file. The opened copy of a sealed page never
// reaches the file.
#include <initializer_list>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace store_detail {

int64_t PageFileImage(TUlmarLL* store, const MemGate* gate, uint8_t* out) {
  const PageCacheEntry* e = gate->Cache;
  if (e != nullptr && e->Buffer != nullptr && (e->Buffer[1] & kPageFlagEncrypted) == 0) {
    store->StrUtil.MemCopy(out, e->Buffer, kStorePageBytes);
    out[1] = static_cast<uint8_t>(out[1] & ~kPageFlagDirty);
    return kUlmarOk;
  }
  return ReadRawPages(store, gate->Adr, out, 1);
}

}  // namespace store_detail

namespace {

bool Loaded(const PageCacheEntry* e) {
  return e != nullptr && (e->Buffer != nullptr || e->RawImage != nullptr);
}

void SetSelfPage(uint8_t* page, uint64_t n) {
  if (page != nullptr) reinterpret_cast<StorePage*>(page)->SelfPage = n;
}

}  // namespace

int64_t TUlmarLL::ExchangePages(uint64_t a, uint64_t b, int64_t op) {
  NotePageChange();
  void* const raw = reinterpret_cast<void*>(~uintptr_t{0});
  if (ReadCPage(a, raw) == nullptr) return Fail(ReadFailure(), __LINE__);
  if (ReadCPage(b, raw) == nullptr) return Fail(ReadFailure(), __LINE__);
  // Loading one page may have released the other's gate page: both are
  // looked up only now.
  if (ReadGatePage(GateIndexOf(a)) == nullptr) return Fail(ReadFailure(), __LINE__);
  GateCell* cellB = ReadGatePage(GateIndexOf(b));
  if (cellB == nullptr) return Fail(ReadFailure(), __LINE__);
  GateCell* cellA = &GateCells(MmAdrGateMono)[GateIndexOf(a)];
  MemGate* gateA = &MemGates(cellA->GP)[GateSlotOf(a)];
  MemGate* gateB = &MemGates(cellB->GP)[GateSlotOf(b)];

  uint8_t* imageA = TakePages(1);
  uint8_t* imageB = TakePages(1);
  auto done = [&](int64_t status) {
    WipeAndReleasePages(imageA, 1);
    WipeAndReleasePages(imageB, 1);
    return status;
  };
  if (imageA == nullptr || imageB == nullptr) return done(Fail(kUlmarNoMemory, __LINE__));
  int64_t status = PageFileImage(this, gateA, imageA);
  if (status == kUlmarOk) status = PageFileImage(this, gateB, imageB);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));

  const uint64_t adrA = gateA->Adr;
  const uint64_t adrB = gateB->Adr;
  // A power loss keeps any part of the writes since the last sync: what
  // was written before (such as the copy to be exchanged in) is durable
  // before the record names it, and the record before either gate changes,
  // so that an open can always complete the exchange.
  status = FlushSync();
  if (status != kUlmarOk) return done(status);
  GateExchangeRecord& record = Header()->Exchange;
  record.GateA = a;
  record.AdrA = adrA;
  record.GateB = b;
  record.AdrB = adrB;
  record.bStart = 1;
  record.op = static_cast<uint64_t>(op);
  status = WriteHeaderPage(1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  // From here the exchange runs to its end in memory and in the file even
  // when a sync fails (the next open settles what the disk kept); the
  // caller is told, so that it takes nothing of it as durable.
  int64_t synced = FlushSync();

  gateA->Adr = adrB;
  status = WriteGatePage(GateIndexOf(a));
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  gateB->Adr = adrA;
  status = WriteGatePage(GateIndexOf(b));
  if (status != kUlmarOk) return done(Fail(status, __LINE__));

  SetSelfPage(imageB, a);
  status = WriteRawPagesOrdered(this, adrB, imageB, 1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  SetSelfPage(imageA, b);
  status = WriteRawPagesOrdered(this, adrA, imageA, 1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));

  // Each number's cache entry takes the contents that now lie at its
  // offset, with that number as its own. The plain buffers were written
  // whole, so no deferred change is left in them.
  PageCacheEntry* ea = gateA->Cache;
  PageCacheEntry* eb = gateB->Cache;
  if (Loaded(ea) && Loaded(eb)) {
    uint8_t* buffer = ea->Buffer;
    uint8_t* rawImage = ea->RawImage;
    void* key = ea->KeyCtx;
    ea->Buffer = eb->Buffer;
    ea->RawImage = eb->RawImage;
    ea->KeyCtx = eb->KeyCtx;
    eb->Buffer = buffer;
    eb->RawImage = rawImage;
    eb->KeyCtx = key;
    for (PageCacheEntry* e : {ea, eb}) {
      SetSelfPage(e->Buffer, e->PageNo);
      SetSelfPage(e->RawImage, e->PageNo);
      if (e->Buffer != nullptr && (e->Buffer[1] & kPageFlagEncrypted) == 0) {
        e->Buffer[1] = static_cast<uint8_t>(e->Buffer[1] & ~kPageFlagDirty);
      }
    }
  } else {
    // One of them is not held: the other is read again from its new offset.
    if (Loaded(ea)) (void)DropCachedPage(a);
    if (Loaded(eb)) (void)DropCachedPage(b);
  }

  // Both gates and both pages are durable before the record lets them go.
  if (synced == kUlmarOk) synced = FlushSync();
  if (op == 3) {
    record.op = 4;
  } else {
    record.bStart = 0;
  }
  status = WriteHeaderPage(1);
  if (status != kUlmarOk) return done(Fail(status, __LINE__));
  return done(synced);
}

}  // namespace zav

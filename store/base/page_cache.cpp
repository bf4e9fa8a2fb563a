// The page cache: one buffer per loaded page, found through the in-memory
// gate pages, kept in a use list from most to least recently used and held
// to a byte limit per store. A write goes to the raw page write at once,
// which inside a transaction's work keeps the image for the commit.
#include <algorithm>

#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/nodes.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

// The gate page of page n when the gate table and that gate page are in
// memory and no gate diagnostics are asked, as the table's and the gate
// page's own looks answer it first; else null (they are asked then).
[[gnu::always_inline]] inline GateCell* LoadedGateCell(const TUlmarLL* s, uint64_t n) {
  const uint64_t g = GateIndexOf(n);
  if (s->MmAdrGateMono == nullptr || s->GMaxCells <= 0 || g >= static_cast<uint64_t>(s->GMaxCells) ||
      GateDiagOn() != 0) {
    return nullptr;
  }
  GateCell* cell = &GateCells(s->MmAdrGateMono)[g];
  return cell->GP != nullptr ? cell : nullptr;
}

// The slot of the table of taken pages that page n goes to.
inline uint64_t TakenSlotOf(uint64_t n) { return (n * 0x9E3779B97F4A7C15ull) >> (64 - 13); }
static_assert(kCacheTakenSlots == 8192);

// The slot of the table of hot entries where the search for e starts.
inline uint64_t HotSlotOf(const PageCacheEntry* e) {
  return ((reinterpret_cast<uintptr_t>(e) >> 3) * 0x9E3779B97F4A7C15ull) >> (64 - 12);
}
static_assert(kCacheHotSlots == 4096 && kCacheHotMost < kCacheHotSlots);

// The slot of e in a table of hot entries that holds `count` of them.
[[gnu::always_inline]] inline CacheHotEntry* HotSlotIn(CacheHotEntry* table, uint64_t count, const PageCacheEntry* e) {
  if (count == 0) return nullptr;
  for (uint64_t i = HotSlotOf(e);; i = (i + 1) & (kCacheHotSlots - 1)) {
    CacheHotEntry* slot = &table[i];
    if (slot->Entry == e) return slot;
    if (slot->Entry == nullptr) return nullptr;
  }
}

}  // namespace

CacheHotEntry* TUlmarLL::FindHot(const PageCacheEntry* e) const { return HotSlotIn(HotEntries, HotCount, e); }

void TUlmarLL::ForgetHot(CacheHotEntry* slot) {
  // Open addressing without tombstones: the entries after the freed slot
  // that would be searched past it move back into it.
  uint64_t hole = static_cast<uint64_t>(slot - HotEntries);
  HotEntries[hole].Entry = nullptr;
  for (uint64_t i = (hole + 1) & (kCacheHotSlots - 1); HotEntries[i].Entry != nullptr;
       i = (i + 1) & (kCacheHotSlots - 1)) {
    const uint64_t home = HotSlotOf(HotEntries[i].Entry);
    // The entry stays when its home lies cyclically in (hole, i].
    const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    HotEntries[hole] = HotEntries[i];
    HotEntries[i].Entry = nullptr;
    hole = i;
  }
  --HotCount;
}

void TUlmarLL::ForgetEmptyEntry(PageCacheEntry* e, GateCell* cell, MemGate* gate) {
  if (e->Attachments == nullptr && e->Buffer == nullptr && e->RawImage == nullptr) {
    if (CacheHotEntry* hot = FindHot(e); hot != nullptr) ForgetHot(hot);
    Unlink(e);
    UlmarNodeFree(e, kNodeCacheEntry);
    gate->Cache = nullptr;
  }
  if (cell->CachedPages == 0 && cell->Attachments == 0) ReleaseGatePage(cell);
}

[[gnu::always_inline]] inline void TUlmarLL::Unlink(PageCacheEntry* e) {
  if (ColdHead == e) ColdHead = e->Next;
  if (e->Prev != nullptr) e->Prev->Next = e->Next;
  else if (CacheHead == e) CacheHead = e->Next;
  if (e->Next != nullptr) e->Next->Prev = e->Prev;
  else if (CacheTail == e) CacheTail = e->Prev;
  e->Prev = nullptr;
  e->Next = nullptr;
}

[[gnu::always_inline]] inline void TUlmarLL::MoveToFront(PageCacheEntry* e) {
  if (CacheHead == e) return;
  Unlink(e);
  auto* head = static_cast<PageCacheEntry*>(CacheHead);
  e->Next = head;
  if (head != nullptr) head->Prev = e;
  CacheHead = e;
  if (CacheTail == nullptr) CacheTail = e;
}

[[gnu::always_inline]] inline void TUlmarLL::MoveToColdFront(PageCacheEntry* e) {
  if (ColdHead == e) return;
  Unlink(e);
  // After the hot part's last entry; at the head when nothing is hot.
  PageCacheEntry* const before = ColdHead != nullptr ? ColdHead->Prev : static_cast<PageCacheEntry*>(CacheTail);
  e->Prev = before;
  e->Next = ColdHead;
  if (before != nullptr) before->Next = e;
  else CacheHead = e;
  if (ColdHead != nullptr) ColdHead->Prev = e;
  else CacheTail = e;
  ColdHead = e;
}

void TUlmarLL::Touch(PageCacheEntry* e) {
  if (CacheHotEntry* hot = HotSlotIn(HotEntries, HotCount, e); hot != nullptr) {
    hot->LastUse = CacheLoads;
    MoveToFront(e);
  } else {
    MoveToColdFront(e);
  }
}

void TUlmarLL::PlaceLoaded(PageCacheEntry* e, uint64_t since) {
  if (since <= kCacheHotTakes) {
    if (HotEntries == nullptr) {
      HotEntries = static_cast<CacheHotEntry*>(
          AllocSFill(static_cast<int64_t>(kCacheHotSlots * sizeof(CacheHotEntry)), 0));
    }
    const uint64_t room = std::min(ResidentPages * 9 / 10, kCacheHotMost);
    bool hot = HotEntries != nullptr && HotCount < room;
    if (HotEntries != nullptr && !hot && HotCount != 0) {
      // The hot part is full: its least recently used entry gives way
      // when it has not been used for long.
      PageCacheEntry* const oldest = ColdHead != nullptr ? ColdHead->Prev : static_cast<PageCacheEntry*>(CacheTail);
      CacheHotEntry* const slot = oldest != nullptr ? FindHot(oldest) : nullptr;
      if (slot != nullptr && CacheLoads - slot->LastUse > kCacheHotStaleBounds * ResidentPages) {
        ForgetHot(slot);
        Unlink(oldest);
        oldest->Prev = static_cast<PageCacheEntry*>(CacheTail);
        if (CacheTail != nullptr) static_cast<PageCacheEntry*>(CacheTail)->Next = oldest;
        else CacheHead = oldest;
        CacheTail = oldest;
        if (ColdHead == nullptr) ColdHead = oldest;
        hot = true;
      }
    }
    if (hot) {
      for (uint64_t i = HotSlotOf(e);; i = (i + 1) & (kCacheHotSlots - 1)) {
        if (HotEntries[i].Entry == nullptr) {
          HotEntries[i] = {e, CacheLoads};
          break;
        }
      }
      ++HotCount;
      MoveToFront(e);
      return;
    }
  }
  MoveToColdFront(e);
}

// Walks from the least recently used end past entries that hold no buffer
// (kept only for their attachments) and past the entry being loaded. A
// dirty page whose write-back fails is kept, with its change, and the
// cache goes over its limit by one page rather than lose it.
int64_t TUlmarLL::EvictOne(PageCacheEntry* loading) {
  auto* v = static_cast<PageCacheEntry*>(CacheTail);
  while (v != nullptr && (v == loading || (v->Buffer == nullptr && v->RawImage == nullptr))) {
    v = v->Prev;
  }
  if (v == nullptr) return kUlmarOk;
  GateCell* cell = &GateCells(MmAdrGateMono)[GateIndexOf(v->PageNo)];
  MemGate* gate = &MemGates(cell->GP)[GateSlotOf(v->PageNo)];
  if (v->Buffer != nullptr && (v->Buffer[1] & kPageFlagDirty) != 0) {
    const int64_t status = WriteRawPages(this, gate->Adr, v->Buffer, 1);
    if (status != kUlmarOk) return status;
    v->Buffer[1] = static_cast<uint8_t>(v->Buffer[1] & ~kPageFlagDirty);
  }
  --cell->CachedPages;
  WipeAndReleasePages(v->RawImage, 1);
  v->RawImage = nullptr;
  if (v->Buffer != nullptr) {
    if (loading != nullptr && loading->Buffer == nullptr) {
      // The load that made room takes the buffer, wiped, in place of a
      // free and a new allocation of the same size: a cache at its limit
      // loads without asking the page allocator or the host.
      platform_memset(v->Buffer, 0, kStorePageBytes);
      loading->Buffer = v->Buffer;
    } else {
      WipeAndReleasePages(v->Buffer, 1);
      --CacheNetPages;
    }
    v->Buffer = nullptr;
  }
  ForgetEmptyEntry(v, cell, gate);
  return kUlmarOk;
}

bool TUlmarLL::TakeCleanBuffer(PageCacheEntry* loading, uint64_t since) {
  // A few entries from the end are looked at: past dirty and sealed pages
  // and entries kept only for their attachments.
  constexpr int kLooks = 64;
  const auto takeable = [loading](const PageCacheEntry* e) {
    return e != loading && e->Buffer != nullptr && e->RawImage == nullptr &&
           (e->Buffer[1] & (kPageFlagDirty | kPageFlagEncrypted)) == 0;
  };
  auto* v = static_cast<PageCacheEntry*>(CacheTail);
  for (int looks = 0; v != nullptr && looks < kLooks && !takeable(v); v = v->Prev, ++looks) {
  }
  if (v == nullptr || !takeable(v)) return false;
  if (TakenPages == nullptr) {
    TakenPages = static_cast<CacheTakenPage*>(
        AllocSFill(static_cast<int64_t>(kCacheTakenSlots * sizeof(CacheTakenPage)), 0));
  }
  if (TakenPages != nullptr) {
    // A load of a page the bound took not long before (`since` takes
    // before this one), so lately that a bound of at most
    // kCacheResidentMost would have kept it. When three in four buffers of
    // two rounds in a row go so, the bound grows by a step.
    const auto take = static_cast<uint32_t>(++TakeCount);
    CacheTakenPage& slot = TakenPages[TakenSlotOf(loading->PageNo)];
    if (slot.Page == static_cast<uint32_t>(loading->PageNo)) {
      if (ResidentPages < kCacheResidentCap && since < kCacheResidentMost - ResidentPages) ++RetakenInRound;
      slot.Page = 0;
    }
    TakenPages[TakenSlotOf(v->PageNo)] = {static_cast<uint32_t>(v->PageNo), take};
    if (++TakenInRound == kCacheTakeRound) {
      RetakingRounds = 4 * RetakenInRound > 3 * TakenInRound ? RetakingRounds + 1 : 0;
      if (RetakingRounds == 2) {
        ResidentPages += kCacheResidentStep;
        RetakingRounds = 0;
      }
      TakenInRound = 0;
      RetakenInRound = 0;
    }
  }
  GateCell* cell = &GateCells(MmAdrGateMono)[GateIndexOf(v->PageNo)];
  MemGate* gate = &MemGates(cell->GP)[GateSlotOf(v->PageNo)];
  --cell->CachedPages;
  // The load reads the whole page over it, or gives the buffer back.
  loading->Buffer = v->Buffer;
  v->Buffer = nullptr;
  ForgetEmptyEntry(v, cell, gate);
  return true;
}

void TUlmarLL::GiveBackWrittenPages() {
  // Under the store's semaphore, which every user of a page buffer holds
  // while it uses one; the caller uses none.
  HeldSem held(hSem);
  GiveBackDue = 0;
  if (MmAdrGateMono == nullptr) return;
  if (SpareBuffers == nullptr) {
    SpareBuffers = static_cast<uint8_t**>(AllocSFill(static_cast<int64_t>(kCacheSpareBuffers * sizeof(uint8_t*)), 0));
  }
  auto* e = static_cast<PageCacheEntry*>(CacheHead);
  for (uint64_t kept = 0; e != nullptr && kept < kCacheResidentAfterWrite; e = e->Next) {
    if (e->Buffer != nullptr || e->RawImage != nullptr) ++kept;
  }
  // A plain page's buffer is kept as a spare, its memory given back; a
  // page stored encrypted (its sealed image, its opened copy) is wiped and
  // released as at eviction.
  constexpr uint64_t kBatch = 256;
  uint8_t* spare[kBatch];
  uint8_t* wiped[2 * kBatch];
  uint64_t spares = 0;
  uint64_t wipes = 0;
  auto flush = [&] {
    if (spares != 0) {
      // Sorted, so that one advice covers a run of neighbouring buffers.
      std::sort(spare, spare + spares);
      uint64_t i = 0;
      while (i < spares) {
        uint64_t j = i + 1;
        while (j < spares && spare[j] == spare[j - 1] + kPgPageSize) ++j;
        GiveBackToHost(spare[i], j - i);
        i = j;
      }
      // Those the spares cannot hold are freed as they are: their memory
      // is the host's already (or cleared where it refused).
      uint64_t k = 0;
      for (; k < spares && SpareBuffers != nullptr && SpareCount < kCacheSpareBuffers; ++k) {
        SpareBuffers[SpareCount++] = spare[k];
      }
      ReleaseGivenBackPages(spare + k, spares - k);
      spares = 0;
    }
    WipeAndReleaseSinglePages(wiped, wipes);
    wipes = 0;
  };
  while (e != nullptr) {
    PageCacheEntry* const next = e->Next;
    const bool holds = e->Buffer != nullptr || e->RawImage != nullptr;
    if (holds && (e->Buffer == nullptr || (e->Buffer[1] & kPageFlagDirty) == 0)) {
      GateCell* cell = &GateCells(MmAdrGateMono)[GateIndexOf(e->PageNo)];
      MemGate* gate = &MemGates(cell->GP)[GateSlotOf(e->PageNo)];
      --cell->CachedPages;
      const bool sealed = e->RawImage != nullptr || (e->Buffer[1] & kPageFlagEncrypted) != 0;
      if (e->RawImage != nullptr) wiped[wipes++] = e->RawImage;
      if (e->Buffer != nullptr) {
        if (sealed) {
          wiped[wipes++] = e->Buffer;
        } else {
          spare[spares++] = e->Buffer;
        }
        --CacheNetPages;
      }
      e->RawImage = nullptr;
      e->Buffer = nullptr;
      CacheBytes = CacheBytes >= kStorePageBytes ? CacheBytes - kStorePageBytes : 0;
      ForgetEmptyEntry(e, cell, gate);
      if (spares == kBatch || wipes + 2 > 2 * kBatch) flush();
    }
    e = next;
  }
  flush();
}

void* TUlmarLL::ReadCPage(uint64_t n, void* k) {
  // The common answer, asked several times by every record written or
  // read: a plain page in the cache behind a loaded gate page. It is what
  // ReadCPageFull answers for it, without its calls and without the
  // registers its frame saves.
  if (const GateCell* cell = LoadedGateCell(this, n); cell != nullptr) {
    const MemGate* gate = &MemGates(cell->GP)[GateSlotOf(n)];
    PageCacheEntry* e = gate->Cache;
    if (gate->Adr != 0 && e != nullptr && e->Buffer != nullptr && (e->Buffer[1] & kPageFlagEncrypted) == 0) {
      UlmarLastStatus = kUlmarOk;
      if (CacheHead != e && ColdHead != e) Touch(e);
      return e->Buffer;
    }
  }
  return ReadCPageFull(n, k);
}

void* TUlmarLL::ReadCPageFull(uint64_t n, void* k, const uint8_t* known) {
  const int64_t mono = ReadGateMono();
  if (mono != kUlmarOk) {
    (void)Fail(mono, __LINE__);
    return nullptr;
  }
  GateCell* cell = ReadGatePage(GateIndexOf(n));
  if (cell == nullptr || cell->GP == nullptr) return nullptr;
  MemGate* gate = &MemGates(cell->GP)[GateSlotOf(n)];
  if (gate->Adr == 0) return nullptr;
  void* const raw = reinterpret_cast<void*>(~uintptr_t{0});
  PageCacheEntry* e = gate->Cache;
  if (e != nullptr && e->Buffer != nullptr) {
    if (CacheHead != e && ColdHead != e) Touch(e);
    const uint8_t flags = e->Buffer[1];
    if ((flags & kPageFlagEncrypted) != 0 && (flags & kPageFlagOpened) == 0) {
      if (k == raw) return e->Buffer;
      if (k == nullptr) {
        (void)FailQuiet(kUlmarMarked);
        return nullptr;
      }
      if (OpenSealedPage(e, k) != kUlmarOk) return nullptr;
    } else if ((flags & kPageFlagEncrypted) != 0 && k != raw && k != e->KeyCtx) {
      (void)FailQuiet(kUlmarCheckFailed);
      return nullptr;
    }
    return e->Buffer;
  }
  if (e == nullptr) {
    e = static_cast<PageCacheEntry*>(UlmarNodeAlloc(kNodeCacheEntry));
    if (e == nullptr) {
      (void)Fail(kUlmarNoMemory, __LINE__);
      return nullptr;
    }
    e->PageNo = n;
    gate->Cache = e;
  }
  const bool wasListed = e->Prev != nullptr || e->Next != nullptr || CacheHead == e;
  // The takes since the bound took this page's buffer, when it did lately
  // enough that the table still remembers it (the count wraps at 32 bits,
  // which the difference survives); else past every reach.
  uint64_t since = ~uint64_t{0};
  if (TakenPages != nullptr) {
    const CacheTakenPage& slot = TakenPages[TakenSlotOf(n)];
    if (slot.Page == static_cast<uint32_t>(n)) since = static_cast<uint32_t>(TakeCount) - slot.Take;
  }
  ++CacheLoads;
  if (wasListed) Touch(e);
  else PlaceLoaded(e, since);
  // An entry kept without buffers for its attachments is counted again
  // only when it was taken off the count at its eviction.
  if (!wasListed || (e->Buffer == nullptr && e->RawImage == nullptr)) ++cell->CachedPages;
  ++CacheLoadCount;
  if (CacheLoadCount % 200000 == 0) {
    StoreDiag("N1_CACHE CurCacheSizeMB=%ld limitMB=%ld netCachePg=%ld(%ldMB)\n",
              static_cast<long>(CacheBytes / 1048576), static_cast<long>(CacheLimit / 1048576),
              static_cast<long>(CacheNetPages), static_cast<long>(CacheNetPages * 4096 / 1048576));
  }
  if (CacheBytes < CacheLimit) {
    if (CacheBytes < ResidentPages * kStorePageBytes || e->Buffer != nullptr || !TakeCleanBuffer(e, since)) {
      CacheBytes += kStorePageBytes;
    }
  } else {
    const int64_t evicted = EvictOne(e);
    if (evicted != kUlmarOk) (void)Fail(evicted, __LINE__);  // kept over the limit, change intact
  }
  if (e->Buffer == nullptr) {
    // A spare buffer reads zero, as a new one from the allocator does.
    e->Buffer = SpareCount != 0 ? SpareBuffers[--SpareCount] : TakePages(1);
    if (e->Buffer == nullptr) {
      (void)Fail(kUlmarNoMemory, __LINE__);
      return nullptr;
    }
    ++CacheNetPages;
  }
  int64_t read = kUlmarOk;
  if (known != nullptr) {
    __builtin_memcpy(e->Buffer, known, kStorePageBytes);
  } else {
    read = ReadRawPages(this, gate->Adr, e->Buffer, 1);
  }
  if (read != kUlmarOk) {
    WipeAndReleasePages(e->Buffer, 1);
    e->Buffer = nullptr;
    --CacheNetPages;
    (void)Fail(read, __LINE__);
    return nullptr;
  }
  auto* page = reinterpret_cast<StorePage*>(e->Buffer);
  if (page->SelfPage != n) {
    page->SelfPage = n;
    // A refused repair leaves the file's number.
    if (bOpening == 0) (void)WriteRawPages(this, gate->Adr, e->Buffer, 1);
  }
  UlmarLastStatus = kUlmarOk;
  if ((page->Flags & kPageFlagEncrypted) != 0) {
    WipeAndReleasePages(e->RawImage, 1);
    e->RawImage = e->Buffer;
    e->Buffer = nullptr;
    if (k == nullptr) {
      (void)FailQuiet(kUlmarMarked);
      return nullptr;
    }
    if (k == raw) return e->RawImage;
    if (OpenSealedPage(e, k) != kUlmarOk) return nullptr;
  }
  return e->Buffer;
}

int64_t TUlmarLL::WriteCPage(uint64_t n, void* k, int64_t flags) {
  return WritePageChange(n, k, flags, 0, kStorePageBytes);
}

int64_t TUlmarLL::WriteCPageSpan(uint64_t n, void* k, int64_t flags, uint64_t from, uint64_t length) {
  return WritePageChange(n, k, flags, from, length);
}

int64_t TUlmarLL::WritePageChange(uint64_t n, void* k, int64_t flags, uint64_t from, uint64_t length) {
  // The caller has changed the cached page: windows copied before are stale.
  NotePageChange();
  GateCell* cell = LoadedGateCell(this, n);
  if (cell != nullptr) {
    UlmarLastStatus = kUlmarOk;
  } else {
    const int64_t mono = ReadGateMono();
    if (mono != kUlmarOk) return Fail(mono, __LINE__);
    cell = ReadGatePage(GateIndexOf(n));
    if (cell == nullptr || cell->GP == nullptr) return Fail(UlmarLastStatus, __LINE__);
  }
  MemGate* gate = &MemGates(cell->GP)[GateSlotOf(n)];
  if (gate->Cache == nullptr) (void)ReadCPage(n, k);
  PageCacheEntry* e = gate->Cache;
  if (e == nullptr || e->Buffer == nullptr) return FailQuiet(kUlmarNotCached);
  // A deferred change whose write-back fails stays marked: it is written
  // again by the next flush or at eviction, never dropped.
  const uint8_t dirty = static_cast<uint8_t>(e->Buffer[1] & kPageFlagDirty);
  e->Buffer[1] = static_cast<uint8_t>(e->Buffer[1] & ~kPageFlagDirty);
  auto keepDirty = [&](int64_t status) {
    if (status != kUlmarOk && e->Buffer != nullptr) e->Buffer[1] = static_cast<uint8_t>(e->Buffer[1] | dirty);
    return status;
  };
  void* const raw = reinterpret_cast<void*>(~uintptr_t{0});
  if (k == raw) {
    // Raw access writes the page under the context it already has: plain
    // when it has none, sealed again from its current content otherwise.
    if (e->KeyCtx == nullptr && (e->Buffer[1] & kPageFlagEncrypted) != 0) {
      return keepDirty(FailQuiet(kUlmarNotCached));
    }
    k = e->KeyCtx;
  }
  if (e->KeyCtx != nullptr && e->KeyCtx != k) return keepDirty(FailQuiet(kUlmarMarked));
  const int sync = (flags & 2) != 0 ? 1 : 0;
  // The chain's own page: its chain order, if any, places it when kept.
  struct ChainPage {
    int64_t kind = KeptWriteKind;
    ChainPage() { KeptWriteKind = 1; }
    ~ChainPage() { KeptWriteKind = kind; }
  } chainPage;
  if (k == nullptr) {
    // A change deferred before (the page marked) may lie anywhere on it:
    // the write then takes the whole page.
    const bool whole = dirty != 0 || (from == 0 && length >= kStorePageBytes);
    const int64_t status = sync != 0 ? WriteRawPagesSync(this, gate->Adr, e->Buffer, 1)
                           : whole   ? WriteRawPages(this, gate->Adr, e->Buffer, 1)
                                     : WriteRawPageSpan(this, gate->Adr, e->Buffer, from, length);
    if (status != kUlmarOk) (void)Fail(status, __LINE__);
    return keepDirty(status);
  }
  return keepDirty(SealedWrite(e, gate->Adr, k, sync));
}

}  // namespace zav

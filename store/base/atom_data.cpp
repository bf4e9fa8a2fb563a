// Bulk transfer over list atoms: a read of a range within the size, a
// write that grows the chain and the size as far as it reaches, the cut
// back to a smaller size, and the on-disk page index (a chain of index
// pages, type 9) that maps each page index of the atom to its page number.
//
// A bulk write raises the thread's SyncWrites for its run, so each page it
// puts into the file is durable; a new page is written before the page
// that links to it, and the size is written last, so the stored size
// never covers bytes that were not written. A cut makes the smaller size
// durable, then the cut of the chain with the index no longer naming the
// pages past it, before it frees them as any chain let go is freed.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

namespace {

constexpr uint64_t kIndexTailBytes = 3980;
// The end of the furthest range a data object may hold: a file offset is
// signed.
constexpr uint64_t kMaxAtomEnd = static_cast<uint64_t>(INT64_MAX);

uint64_t IndexEntriesPerPage(const void* keyContext) {
  return (kIndexTailBytes - (keyContext != nullptr ? 32 : 0)) / 8;
}

uint64_t EntryAt(const uint8_t* page, uint64_t i) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | page[kIndexDataStart + 8 * i + static_cast<uint64_t>(b)];
  return v;
}

void SetEntryAt(uint8_t* page, uint64_t i, uint64_t v) {
  for (uint64_t b = 0; b < 8; ++b) page[kIndexDataStart + 8 * i + b] = static_cast<uint8_t>(v >> (8 * b));
}

// SyncWrites raised for the life of the object.
class SyncRun {
 public:
  SyncRun() { UlmarSyncWrites = 1; }
  ~SyncRun() { UlmarSyncWrites = 0; }
  SyncRun(const SyncRun&) = delete;
  SyncRun& operator=(const SyncRun&) = delete;
};

}  // namespace

int64_t TUlmar::AtomIndexEntry(uint64_t firstIndexPage, uint64_t* pos, int64_t store,
                               uint64_t payload, uint64_t* page, void* keyContext) {
  const uint64_t k = *pos / payload;
  *pos = k * payload;
  const uint64_t perPage = IndexEntriesPerPage(keyContext);
  const uint64_t wanted = k / perPage;
  const uint64_t slot = k % perPage;
  uint64_t ownerA = 0;
  uint64_t ownerB = 0;
  uint64_t current = firstIndexPage;
  HeldSem held(hSem);
  for (uint64_t i = 0;; ++i) {
    auto* p = static_cast<uint8_t*>(ReadCPage(current, keyContext));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    auto* head = reinterpret_cast<StorePage*>(p);
    if (i == 0) {
      ownerA = head->OwnerWordA;
      ownerB = head->OwnerWordB;
    }
    if (i == wanted) {
      if (store == 0) {
        *page = EntryAt(p, slot);
        return kUlmarOk;
      }
      SetEntryAt(p, slot, *page);
      const int64_t status = WriteCPage(current, keyContext, 2);
      if (status != kUlmarOk) (void)Error(__LINE__);
      return status;
    }
    if (head->NextPage != 0) {
      current = head->NextPage;
      continue;
    }
    if (store == 0) return kUlmarNoAttachment;
    // The index chain ends before the wanted page: a new index page.
    uint64_t fresh = 0;
    int64_t status = NewIndexPage(ownerA, ownerB, current, keyContext, &fresh);
    if (status != kUlmarOk) return status;
    // The new page's load may have taken the current page out of the cache.
    p = static_cast<uint8_t*>(ReadCPage(current, keyContext));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    reinterpret_cast<StorePage*>(p)->NextPage = fresh;
    status = WriteCPage(current, keyContext, 2);
    if (status != kUlmarOk) {
      (void)Error(__LINE__);
      return status;
    }
    current = fresh;
  }
}

int64_t TUlmar::NewIndexPage(uint64_t ownerA, uint64_t ownerB, uint64_t prev, void* keyContext,
                             uint64_t* fresh) {
  *fresh = AllocPage();
  if (*fresh == 0) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  auto* q = static_cast<uint8_t*>(ReadCPage(*fresh, nullptr));
  if (q == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  platform_memset(q, 0, kStorePageBytes);
  auto* qh = reinterpret_cast<StorePage*>(q);
  qh->Type = kPageIndex;
  qh->OwnerWordA = ownerA;
  qh->OwnerWordB = ownerB;
  qh->SelfPage = *fresh;
  qh->PrevPage = prev;
  const int64_t status = WriteCPage(*fresh, keyContext, 2);
  if (status != kUlmarOk) (void)Error(__LINE__);
  return status;
}

int64_t TUlmar::AttachSidePage(uint64_t gate, void* keyContext) {
  HeldSem held(hSem);
  const auto* first = static_cast<const ListPage*>(ReadCPage(gate, keyContext));
  if (first == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  if (first->IndexPage != 0) return kUlmarHasIndex;
  uint64_t fresh = 0;
  int64_t status = NewIndexPage(first->Common.OwnerWordA, first->Common.OwnerWordB, 0, keyContext, &fresh);
  if (status != kUlmarOk) return status;
  // The index page's load may have taken the first page out of the cache.
  auto* head = static_cast<ListPage*>(ReadCPage(gate, keyContext));
  if (head == nullptr) {
    (void)Error(__LINE__);
    return ReadFailure();
  }
  head->IndexPage = fresh;
  status = WriteCPage(gate, keyContext, 2);
  if (status != kUlmarOk) {
    head->IndexPage = 0;
    (void)Error(__LINE__);
  }
  return status;
}

int64_t TUlmar::ReadAtomData(StoreHandle* handle, void* destination, uint64_t n, uint64_t pos) {
  if (handle == nullptr || handle == NoHandle()) return FailQuiet(kUlmarPastLast);
  if (pos > handle->HeadWord || n > handle->HeadWord - pos) return FailQuiet(kUlmarOutOfRange);
  if (n == 0) return kUlmarOk;
  auto* out = static_cast<uint8_t*>(destination);
  const uint64_t payload = AtomPayload(this, handle);
  uint64_t page = handle->FirstPage;
  bool first = true;
  while (true) {
    uint64_t indexPage = 0;
    uint64_t next = 0;
    {
      HeldSem held(hSem);
      auto* p = static_cast<uint8_t*>(ReadCPage(page, handle->Key));
      if (p == nullptr) {
        (void)Error(__LINE__);
        return ReadFailure();
      }
      if (first) {
        first = false;
        indexPage = reinterpret_cast<const ListPage*>(p)->IndexPage;
      }
      if (indexPage == 0 || pos <= payload) {
        if (pos < payload) {
          const uint64_t left = payload - pos;
          const uint64_t count = n <= left ? n : left;
          StrUtil.MemCopy(out, p + ListHeaderSize + pos, count);
          if (n <= left) return kUlmarOk;
          out += count;
          n -= count;
          pos = 0;
        } else {
          pos -= payload;
        }
        next = reinterpret_cast<const StorePage*>(p)->NextPage;
        if (next == 0) {
          UlmarLastStatus = kUlmarDataShort;
          (void)Error(__LINE__);
          return kUlmarDataShort;
        }
      }
    }
    if (next != 0) {
      page = next;
      continue;
    }
    // The first page names a page index: jump to the page that holds pos,
    // or walk on from the first page when the index does not map it.
    uint64_t rounded = pos;
    uint64_t entry = 0;
    const int64_t status = AtomIndexEntry(indexPage, &rounded, 0, payload, &entry, handle->Key);
    if (status != kUlmarOk && status != kUlmarNoAttachment) {
      (void)Error(__LINE__);
      return status;
    }
    if (status == kUlmarOk && entry != 0) {
      page = entry;
      pos -= rounded;
    }
  }
}

int64_t TUlmar::WriteAtomData(StoreHandle* handle, const void* source, uint64_t n, uint64_t pos) {
  if (handle == nullptr || handle == NoHandle()) return FailQuiet(kUlmarPastLast);
  // A range that ends past the largest file offset can never be written:
  // its pages would be added without end (and its end wrap past zero).
  if (pos > kMaxAtomEnd || n > kMaxAtomEnd - pos) return FailQuiet(kUlmarOutOfRange);
  const auto* in = static_cast<const uint8_t*>(source);
  const uint64_t payload = AtomPayload(this, handle);
  const uint64_t oldSize = handle->HeadWord;
  const uint64_t newSize = pos + n < oldSize ? oldSize : pos + n;
  const uint64_t lookup = pos > oldSize ? oldSize : pos;
  SyncRun sync;
  uint64_t ownerA = 0;
  uint64_t ownerB = 0;
  uint64_t indexPage = 0;
  uint64_t page = handle->FirstPage;
  uint64_t index = 0;
  {
    HeldSem held(hSem);
    const auto* p = static_cast<const ListPage*>(ReadCPage(page, handle->Key));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    ownerA = p->Common.OwnerWordA;
    ownerB = p->Common.OwnerWordB;
    indexPage = p->IndexPage;
  }
  if (indexPage != 0) {
    uint64_t rounded = lookup;
    uint64_t entry = 0;
    if (AtomIndexEntry(indexPage, &rounded, 0, payload, &entry, handle->Key) == kUlmarOk &&
        entry != 0) {
      page = entry;
      pos -= rounded;
      index = rounded / payload;
    }
  }
  while (true) {
    uint64_t added = 0;
    {
      HeldSem held(hSem);
      auto* p = static_cast<uint8_t*>(ReadCPage(page, handle->Key));
      if (p == nullptr) {
        (void)Error(__LINE__);
        return ReadFailure();
      }
      if (pos < payload) {
        const uint64_t left = payload - pos;
        const uint64_t count = n <= left ? n : left;
        StrUtil.MemCopy(p + ListHeaderSize + pos, in, count);
        const int64_t status = WriteCPage(page, handle->Key, 2);
        if (status != kUlmarOk) {
          (void)Error(__LINE__);
          return status;
        }
        if (n <= left) break;
        in += count;
        n -= count;
        pos = 0;
      } else {
        pos -= payload;
      }
      uint64_t next = reinterpret_cast<const StorePage*>(p)->NextPage;
      if (next == 0) {
        next = AllocPage();
        auto* q = next == 0 ? nullptr : static_cast<uint8_t*>(ReadCPage(next, handle->Key));
        if (q == nullptr) {
          (void)Error(__LINE__);
          return ReadFailure();
        }
        auto* lp = reinterpret_cast<ListPage*>(q);
        lp->Common.Type = kPageList;
        lp->Common.Flags = 0;
        lp->Common.OwnerWordA = ownerA;
        lp->Common.OwnerWordB = ownerB;
        lp->Common.PrevPage = page;
        lp->Common.NextPage = 0;
        lp->ListSize = 0;
        lp->RefCount = page;
        lp->IndexPage = 0;
        if (ListHeaderSize == kUlmarListHeaderNew) lp->OwnerStamp = UlmarOwnerStamp;
        int64_t status = WriteCPage(next, handle->Key, 2);
        if (status != kUlmarOk) {
          (void)Error(__LINE__);
          return status;
        }
        // The new page's load may have taken this page out of the cache.
        p = static_cast<uint8_t*>(ReadCPage(page, handle->Key));
        if (p == nullptr) {
          (void)Error(__LINE__);
          return ReadFailure();
        }
        reinterpret_cast<StorePage*>(p)->NextPage = next;
        status = WriteCPage(page, handle->Key, 2);
        if (status != kUlmarOk) {
          (void)Error(__LINE__);
          return status;
        }
        added = next;
      }
      page = next;
      ++index;
    }
    if (added != 0 && indexPage != 0) {
      uint64_t at = index * payload;
      uint64_t number = added;
      (void)AtomIndexEntry(indexPage, &at, 1, payload, &number, handle->Key);
    }
  }
  if (newSize != handle->HeadWord) {
    HeldSem held(hSem);
    auto* first = static_cast<ListPage*>(ReadCPage(handle->FirstPage, handle->Key));
    if (first == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    const uint64_t before = first->ListSize;
    first->ListSize = newSize;
    const int64_t status = WriteCPage(handle->FirstPage, handle->Key, 2);
    if (status != kUlmarOk) {
      // The size in the cache stays what the file holds.
      first->ListSize = before;
      (void)Error(__LINE__);
      return status;
    }
    handle->HeadWord = newSize;
  }
  return kUlmarOk;
}

int64_t TUlmar::TruncateAtom(StoreHandle* handle, uint64_t size) {
  if (handle == nullptr || handle == NoHandle()) return FailQuiet(kUlmarPastLast);
  if (handle->HeadWord < size) return FailQuiet(kUlmarTruncateLarger);
  uint64_t indexPage = 0;
  {
    HeldSem held(hSem);
    auto* first = static_cast<ListPage*>(ReadCPage(handle->FirstPage, handle->Key));
    if (first == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    if (handle->bMarked == 1) {
      size = first->ListSize;  // a marked atom keeps its stored size
    } else {
      const uint64_t before = first->ListSize;
      first->ListSize = size;
      const int64_t status = WriteCPage(handle->FirstPage, handle->Key, 0);
      if (status != kUlmarOk) {
        first->ListSize = before;
        (void)Error(__LINE__);
        return status;
      }
      handle->HeadWord = size;
    }
    indexPage = first->IndexPage;
  }
  const uint64_t payload = AtomPayload(this, handle);
  const uint64_t last = size / payload;
  // The handle's page table no longer maps the pages beyond the new last.
  if (handle->PageTable != nullptr) {
    for (uint64_t i = last + 1; i <= PageTableCount(handle); ++i) handle->PageTable[i] = 0;
  }
  uint64_t page = handle->FirstPage;
  uint64_t index = 0;
  if (indexPage != 0 && size > payload) {
    uint64_t rounded = size;
    uint64_t entry = 0;
    const int64_t status = AtomIndexEntry(indexPage, &rounded, 0, payload, &entry, handle->Key);
    if (status != kUlmarOk && status != kUlmarNoAttachment) {
      (void)Error(__LINE__);
      return status;
    }
    if (status == kUlmarOk && entry != 0) {
      page = entry;
      index = last;
    }
  }
  uint64_t rest = 0;
  while (rest == 0) {
    HeldSem held(hSem);
    auto* p = static_cast<StorePage*>(ReadCPage(page, handle->Key));
    if (p == nullptr) {
      (void)Error(__LINE__);
      return ReadFailure();
    }
    if (p->NextPage == 0) return kUlmarOk;  // nothing lies beyond the size
    if (index < last) {
      page = p->NextPage;
      ++index;
      continue;
    }
    // A power loss keeps any part of the writes since the last sync. The
    // smaller size is durable before the chain is cut (a chain cut under the
    // old size could not be read), and the cut before any page past it is
    // freed (a page freed, and perhaps handed out again, while the file
    // still chains it under the old size would read as this data).
    if (page != handle->FirstPage) {
      const int64_t synced = Flush();
      if (synced != kUlmarOk) return synced;
      p = static_cast<StorePage*>(ReadCPage(page, handle->Key));
      if (p == nullptr) {
        (void)Error(__LINE__);
        return ReadFailure();
      }
    }
    rest = p->NextPage;
    p->NextPage = 0;
    const int64_t status = WriteCPage(page, handle->Key, 0);
    if (status != kUlmarOk) {
      p->NextPage = rest;
      (void)Error(__LINE__);
      return status;
    }
  }
  // The page index stops naming the pages past the cut along with the
  // cut itself; both are made durable, by the one sync of the chain's
  // release, before the first of those pages is freed.
  if (indexPage != 0) {
    uint64_t at = last + 1;
    for (uint64_t q = rest; q != 0; ++at) {
      uint64_t next = 0;
      {
        HeldSem held(hSem);
        const auto* p = static_cast<const StorePage*>(ReadCPage(q, handle->Key));
        if (p == nullptr) {
          (void)Error(__LINE__);
          return ReadFailure();
        }
        next = p->NextPage;
      }
      uint64_t position = at * payload;
      uint64_t none = 0;
      (void)AtomIndexEntry(indexPage, &position, 1, payload, &none, handle->Key);
      q = next;
    }
  }
  return FreeLetGoPages(rest, 1);
}

}  // namespace zav

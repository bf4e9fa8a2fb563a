// List atoms: a chain of list pages (type 7) that holds a run of bytes of
// a recorded size, addressed by byte position. Byte p lies on the page of
// index p / P at page byte ListHeaderSize + p mod P, P being the payload
// of one page. This file creates them, reads and overwrites ranges in
// place (at once or deferred until the atom is flushed) and keeps the
// handle's page table, which lets a range start on its own page.
//
// Each page-cache call is made under the store semaphore, and the copy to
// or from the page is made under it as well, so that a page cannot leave
// the cache between its read and the copy.
#include "memory/memory.h"
#include "store/base/gates.h"
#include "store/base/handles.h"
#include "store/base/store_internal.h"

namespace zav {

using namespace store_detail;

uint64_t TUlmar::CreateListAtom(uint64_t ownerA, uint64_t ownerB, int64_t mode) {
  HeldSem held(hSem);
  const uint64_t n = AllocPage();
  if (n == 0) {
    (void)Error(__LINE__);  // the allocator's status stands
    return 0;
  }
  auto* page = static_cast<ListPage*>(ReadCPage(n, nullptr));
  if (page == nullptr) {
    (void)Fail(kUlmarBadArgument, __LINE__);
    return 0;
  }
  page->Common.OwnerWordA = ownerA;
  page->Common.OwnerWordB = ownerB;
  page->Common.Type = kPageList;
  page->Common.Flags = mode == 1 ? kPageFlagStable | kPageFlagMarked : kPageFlagStable;
  page->Common.PrevPage = 0;
  page->Common.NextPage = 0;
  page->RefCount = 1;
  page->ListSize = 0;
  page->IndexPage = 0;
  if (ListHeaderSize == kUlmarListHeaderNew) page->OwnerStamp = UlmarOwnerStamp;
  if (WriteCPage(n, nullptr, 0) != kUlmarOk) {
    (void)Error(__LINE__);
    return 0;
  }
  return n;
}

uint64_t TUlmar::AtomSize(StoreHandle* handle) {
  if (handle == nullptr || handle == NoHandle()) return 0;
  return handle->HeadWord;
}

namespace {

// The checks a random access makes before it touches a page; 5 to go on.
int64_t CheckRange(const StoreHandle* h, uint64_t n, uint64_t offset) {
  if (h == nullptr || h == NoHandle()) return kUlmarPastLast;
  if (offset > h->HeadWord || n > h->HeadWord - offset) return kUlmarOutOfRange;
  if (h->bMarked == 1) return kUlmarMarked;
  return kUlmarOk;
}

}  // namespace

// The walk of a random access: the page that holds the offset is reached
// from the page table when it maps it, else along the chain; `step` copies
// between the page's payload and the caller's buffer and writes or marks
// the page (a status).
template <typename Step>
static int64_t WalkAtom(TUlmar* store, StoreHandle* h, uint64_t n, uint64_t offset, Step step) {
  const uint64_t payload = AtomPayload(store, h);
  const uint64_t k = offset / payload;
  uint64_t page = h->FirstPage;
  uint64_t index = 0;
  if (h->PageTable != nullptr && k <= PageTableCount(h) && h->PageTable[k] != 0) {
    page = h->PageTable[k];
    index = k;
    offset -= k * payload;
  }
  uint64_t done = 0;
  while (true) {
    uint64_t next = 0;
    {
      HeldSem held(store->hSem);
      auto* p = static_cast<uint8_t*>(store->ReadCPage(page, h->Key));
      if (p == nullptr) {
        (void)store->Error(__LINE__);
        return ReadFailure();
      }
      if (index < k) {
        offset -= payload;
      } else {
        const uint64_t left = payload - offset;
        const uint64_t count = n <= left ? n : left;
        const int64_t status = step(page, p, p + store->ListHeaderSize + offset, done, count);
        if (status != kUlmarOk) return status;
        if (n <= left) return kUlmarOk;
        done += count;
        n -= count;
        offset = 0;
      }
      next = reinterpret_cast<const StorePage*>(p)->NextPage;
    }
    if (next == 0) {
      UlmarLastStatus = kUlmarDataShort;
      (void)store->Error(__LINE__);
      return kUlmarDataShort;
    }
    page = next;
    ++index;
  }
}

int64_t TUlmar::ReadAtomAt(StoreHandle* handle, void* destination, uint64_t n, uint64_t offset) {
  const int64_t checked = CheckRange(handle, n, offset);
  if (checked != kUlmarOk) return FailQuiet(checked);
  if (n == 0) return kUlmarOk;
  auto* out = static_cast<uint8_t*>(destination);
  return WalkAtom(this, handle, n, offset,
                  [&](uint64_t, uint8_t*, uint8_t* at, uint64_t done, uint64_t count) {
    StrUtil.MemCopy(out + done, at, count);
    return static_cast<int64_t>(kUlmarOk);
  });
}

int64_t TUlmar::WriteAtomAt(StoreHandle* handle, const void* source, uint64_t n, uint64_t offset,
                            int64_t mode) {
  const int64_t checked = CheckRange(handle, n, offset);
  if (checked != kUlmarOk) return FailQuiet(checked);
  if (mode == 1 && handle->Key != nullptr) return FailQuiet(kUlmarMarked);
  if (n == 0) return kUlmarOk;
  const auto* in = static_cast<const uint8_t*>(source);
  return WalkAtom(this, handle, n, offset,
                  [&](uint64_t page, uint8_t* base, uint8_t* at, uint64_t done, uint64_t count) {
    StrUtil.MemCopy(at, in + done, count);
    if (mode == 1) {
      base[1] = static_cast<uint8_t>(base[1] | kPageFlagDirty);
      return static_cast<int64_t>(kUlmarOk);
    }
    const int64_t status = WriteCPage(page, handle->Key, 0);
    if (status != kUlmarOk) (void)Error(__LINE__);
    return status;
  });
}

void TUlmar::FlushAtom(StoreHandle* handle) {
  if (handle == nullptr || handle == NoHandle() || handle->Key != nullptr) return;
  // A page whose write-back fails keeps its dirty flag (the page write
  // leaves it set), so the change still reaches the file later; the
  // failure is logged and its status is the one left standing.
  int64_t failed = kUlmarOk;
  uint64_t page = handle->FirstPage;
  while (page != 0) {
    HeldSem held(hSem);
    auto* p = static_cast<uint8_t*>(ReadCPage(page, nullptr));
    if (p == nullptr) {
      (void)Error(__LINE__);
      if (failed == kUlmarOk) failed = ReadFailure();
      break;
    }
    if ((p[1] & kPageFlagDirty) != 0) {
      const int64_t status = WriteCPage(page, nullptr, 0);
      if (status != kUlmarOk) {
        UlmarLastStatus = static_cast<int32_t>(status);
        (void)Error(__LINE__);
        if (failed == kUlmarOk) failed = status;
      }
    }
    page = reinterpret_cast<const StorePage*>(p)->NextPage;
  }
  if (failed != kUlmarOk) UlmarLastStatus = static_cast<int32_t>(failed);
}

void TUlmar::BuildPageTable(StoreHandle* handle, uint64_t nbytes) {
  if (handle == nullptr || handle == NoHandle()) return;
  const uint64_t payload = kPlainPageLimit - ListHeaderSize;
  const uint64_t count = (nbytes + payload - 1) / payload;
  if (handle->PageTable != nullptr && PageTableCount(handle) < count) {
    (void)PgMemoryFree(handle->PageTable);
    handle->PageTable = nullptr;
    SetPageTableCount(handle, 0);
  }
  if (handle->PageTable == nullptr) {
    auto* table = reinterpret_cast<uint64_t*>(TakePages(PagesFor((count + 1) * 8)));
    if (table == nullptr) {
      (void)Fail(kUlmarNoMemory, __LINE__);
      return;
    }
    handle->PageTable = table;
    SetPageTableCount(handle, count);
  }
  const uint64_t entries = PageTableCount(handle);
  for (uint64_t i = 0; i <= entries; ++i) handle->PageTable[i] = 0;
  uint64_t page = handle->FirstPage;
  for (uint64_t i = 0; i <= entries && page != 0; ++i) {
    HeldSem held(hSem);
    const auto* p = static_cast<const StorePage*>(ReadCPage(page, nullptr));
    if (p == nullptr) return;
    handle->PageTable[i] = page;
    page = p->NextPage;
  }
}

}  // namespace zav

// String blocks and pointer lists: two containers that live on pages of the
// page allocator (one page per request, of which they use the first 4096
// bytes), without the heaps.
//
// A string block hands out small zeroed areas one after another from its
// header page and then from a chain of data pages, and is cleared or freed
// as a whole; an area above 4048 bytes is an oversized area of its own. A
// pointer list is a stack of 64-bit values over a chain of pages with
// indexed access.
#include <cstring>

#include "memory/pages/page_internal.h"
#include "memory/str_blocks.h"

namespace zav::mm {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kHeaderPageRoom = kPage - sizeof(StrBlok);  // 4048
constexpr uint64_t kDataPageRoom = kPage - 8;                  // 4088
constexpr uint64_t kFirstListRoom = kPage - sizeof(PtrList);   // 4040: 505 pointers
constexpr uint64_t kLaterListRoom = kPage - 16;                // 4080: 510 pointers
constexpr uint64_t kFirstListSlots = kFirstListRoom / 8;
constexpr uint64_t kLaterListSlots = kLaterListRoom / 8;

inline uint64_t NewPage() { return reinterpret_cast<uint64_t>(PgMemoryAlloc(1)); }
inline void FreePage(uint64_t p) { PgMemoryFree(reinterpret_cast<void*>(p)); }
inline uint64_t& Word(uint64_t address) { return *reinterpret_cast<uint64_t*>(address); }

// A later page of a pointer list: its previous and next page come first.
inline uint64_t& PrevOf(uint64_t page) { return Word(page); }
inline uint64_t& NextOf(uint64_t page) { return Word(page + 8); }

void FreeOversized(StrBlok* b) {
  while (b->BigList != 0) {
    uint64_t area = b->BigList;
    b->BigList = Word(area);
    FreePage(area);
  }
}

// Frees page and every page linked after it; the number freed.
uint64_t FreeListTail(uint64_t page) {
  uint64_t n = 0;
  while (page != 0) {
    uint64_t next = NextOf(page);
    FreePage(page);
    page = next;
    ++n;
  }
  return n;
}

}  // namespace
}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

StrBlok* StrBlokAlloc() {
  uint64_t page = NewPage();
  if (page == 0) return nullptr;
  auto* b = reinterpret_cast<StrBlok*>(page);
  *b = {0, page, 0, 0, kHeaderPageRoom, 0};
  return b;
}

void* StrBlokAdd(StrBlok* b, uint64_t n) {
  // An area of its own pages comes zeroed from the page allocator.
  void* area = StrBlokTake(b, n);
  if (area != nullptr && n <= kHeaderPageRoom) std::memset(area, 0, n);
  return area;
}

void* StrBlokTake(StrBlok* b, uint64_t n) {
  const uint64_t self = reinterpret_cast<uint64_t>(b);
  if (n > kHeaderPageRoom) {
    uint64_t area = reinterpret_cast<uint64_t>(
        PgMemoryAlloc(static_cast<int64_t>((n + 8 + kPage - 1) / kPage)));
    if (area == 0) return nullptr;
    Word(area) = b->BigList;
    b->BigList = area;
    if (b->First == 0) b->First = area + 8;
    return reinterpret_cast<void*>(area + 8);
  }
  if (n + 1 > b->FreeBytes) {
    uint64_t* link = b->CurPage == self ? &b->NextPage : &Word(b->CurPage);
    if (*link == 0) {
      uint64_t page = NewPage();
      if (page == 0) return nullptr;
      *link = page;
      b->PageCount += 1;
    }
    b->CurPage = *link;
    b->FreeBytes = kDataPageRoom;
  }
  const uint64_t area = b->CurPage + kPage - b->FreeBytes;
  b->FreeBytes -= n;
  if (b->First == 0) b->First = area;
  return reinterpret_cast<void*>(area);
}

uint64_t StrBlokFirst(StrBlok* b) { return b->First; }
void StrBlokSetFirst(StrBlok* b, uint64_t value) { b->First = value; }

// The header page reads zero past its header once cleared, as it did when
// made (pages come zeroed): only what was handed out from it since is
// cleared, since nothing else of it was written. While it still receives
// additions that is everything up to its free room; once a data page
// does, its last area may have ended anywhere, and all of it is cleared.
void StrBlokClear(StrBlok* b) {
  FreeOversized(b);
  const uint64_t self = reinterpret_cast<uint64_t>(b);
  const uint64_t written = b->CurPage == self ? kHeaderPageRoom - b->FreeBytes : kHeaderPageRoom;
  b->CurPage = self;
  b->FreeBytes = kHeaderPageRoom;
  b->PageCount = 0;
  b->First = 0;
  std::memset(b + 1, 0, written);
}

void StrBlokFree(StrBlok* b) {
  FreeOversized(b);
  uint64_t page = b->NextPage;
  FreePage(reinterpret_cast<uint64_t>(b));
  while (page != 0) {
    uint64_t next = Word(page);
    FreePage(page);
    page = next;
  }
}

uint64_t StrBlokNextData(uint64_t p) {
  uint64_t next = Word(p & ~(kPage - 1));
  return next != 0 ? next + 8 : 0;
}

int64_t StrBlokPageEnd(uint64_t p) {
  if (Word(p & ~(kPage - 1)) == 0) return 2;
  return (p & (kPage - 1)) == kPage - 1 ? 1 : 0;
}

PtrList* PtrListAlloc() {
  uint64_t page = NewPage();
  if (page == 0) return nullptr;
  auto* l = reinterpret_cast<PtrList*>(page);
  *l = {0, 0, page, kFirstListRoom, 0, 1, 0};
  return l;
}

int64_t PtrListPush(PtrList* l, uint64_t value) {
  if (l->FreeBytes < 8) {
    uint64_t& next = NextOf(l->CurPage);
    if (next == 0) {
      uint64_t page = NewPage();
      if (page == 0) return 0;
      PrevOf(page) = l->CurPage;
      next = page;
      l->PageCount += 1;
    }
    l->CurPage = next;
    l->FreeBytes = kLaterListRoom;
  }
  Word(l->CurPage + kPage - l->FreeBytes) = value;
  l->FreeBytes -= 8;
  l->UsedBytes += 8;
  return 1;
}

// Popping the only pointer of a later page makes the previous page current
// (full); the emptied page is given back unless KeepPages keeps it, and so
// is every page after it, so nothing stays linked behind a dropped page.
uint64_t PtrListPop(PtrList* l) {
  if (l->UsedBytes == 0) return 0;
  l->UsedBytes -= 8;
  const uint64_t offset = kPage - l->FreeBytes - 8;
  const uint64_t value = Word(l->CurPage + offset);
  const uint64_t first = reinterpret_cast<uint64_t>(l);
  if (l->CurPage != first && offset == 16) {
    const uint64_t page = l->CurPage;
    l->CurPage = PrevOf(page);
    l->FreeBytes = 0;
    if (l->PageCount > l->KeepPages) {
      NextOf(l->CurPage) = 0;
      l->PageCount -= FreeListTail(page);
    }
  } else {
    l->FreeBytes += 8;
  }
  return value;
}

uint64_t PtrListCount(PtrList* l) { return l->UsedBytes / 8; }

namespace {
// A later page's number, from 0 for the second page of the list.
uint64_t LaterPageOf(uint64_t i) { return (i - kFirstListSlots - 1) / kLaterListSlots; }

// The current page holds the last pointer pushed, so a pointer near the
// top (the scanner reads its top pair after every pop) is reached back
// from it rather than along the whole chain from the second page.
uint64_t* PtrSlot(PtrList* l, uint64_t i) {
  if (i <= kFirstListSlots) return reinterpret_cast<uint64_t*>(l + 1) + (i - 1);
  const uint64_t k = i - kFirstListSlots - 1;
  const uint64_t target = k / kLaterListSlots;
  const uint64_t count = l->UsedBytes / 8;
  uint64_t page = 0;
  if (i <= count && count > kFirstListSlots && l->CurPage != reinterpret_cast<uint64_t>(l)) {
    const uint64_t current = LaterPageOf(count);
    if (current - target < target) {
      page = l->CurPage;
      for (uint64_t hop = current - target; hop > 0; --hop) page = PrevOf(page);
    }
  }
  if (page == 0) {
    page = l->NextPage;
    for (uint64_t hop = target; hop > 0; --hop) page = NextOf(page);
  }
  return reinterpret_cast<uint64_t*>(page + 16) + k % kLaterListSlots;
}
}  // namespace

uint64_t PtrListAt(PtrList* l, uint64_t i) { return *PtrSlot(l, i); }
void PtrListSetAt(PtrList* l, uint64_t i, uint64_t value) { *PtrSlot(l, i) = value; }

// Keeps the first max(KeepPages, 1) pages linked for reuse and gives the
// rest back.
void PtrListReset(PtrList* l) {
  const uint64_t first = reinterpret_cast<uint64_t>(l);
  l->CurPage = first;
  l->FreeBytes = kFirstListRoom;
  l->UsedBytes = 0;
  uint64_t keep = l->KeepPages > 1 ? l->KeepPages : 1;
  uint64_t last = first;
  for (uint64_t kept = 1; kept < keep && NextOf(last) != 0; ++kept) last = NextOf(last);
  uint64_t rest = NextOf(last);
  NextOf(last) = 0;
  l->PageCount -= FreeListTail(rest);
}

void PtrListFree(PtrList* l) { FreeListTail(reinterpret_cast<uint64_t>(l)); }

void PtrListSetKeep(PtrList* l, uint64_t n) { l->KeepPages = n; }

}  // extern "C"

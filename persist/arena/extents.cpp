// The extent layer under the arena allocator: runs of whole arena pages.
// Free runs below top form one list sorted by page, linked through word 1
// of each run's first descriptor; a request takes the first run that fits
// under the window rule, else raises top. Every page handed out reads as
// zeros: pages whose contents may survive are cleared as they go out. The
// caller holds the arena lock.
//
// The list and the marks come from the file, so every page index read
// from it is checked against the heap before it is followed; a walk that
// finds a damaged link stops and the request fails, nothing changed.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

uint64_t Word0(ArenaRecord* record, uint64_t page) {
  const PageDescriptor* d = PageDescForWrite(record, page);
  return d != nullptr ? d->word0 : 0;
}

void SetWord0(ArenaRecord* record, uint64_t page, uint64_t value) {
  PageDescriptor* d = PageDescForWrite(record, page);
  if (d != nullptr) d->word0 = value;
}

uint64_t NextWindow(uint64_t page) { return (page / kArenaWindowPages + 1) * kArenaWindowPages; }

}  // namespace

bool ArenaHeapPage(const ArenaHeader* h, uint64_t page) {
  return page >= h->dataStart / kArenaPageBytes && page < h->top / kArenaPageBytes;
}

uint64_t ExtentPlace(uint64_t candidate, uint64_t n) {
  if (n > kArenaWindowPages) {
    if (candidate % kArenaWindowPages != 0) candidate = NextWindow(candidate);
  } else if (candidate % kArenaWindowPages + n > kArenaWindowPages) {
    candidate = NextWindow(candidate);
  }
  return candidate;
}

uint64_t FreeRunNext(ArenaRecord* record, uint64_t page) {
  const PageDescriptor* d = PageDescForWrite(record, page);
  return d != nullptr ? (d->links & 0xFFFFFFFF) : 0;
}

uint64_t FreeRunPrev(ArenaRecord* record, uint64_t page) {
  const PageDescriptor* d = PageDescForWrite(record, page);
  return d != nullptr ? (d->links >> 32) : 0;
}

void FreeRunSetLinks(ArenaRecord* record, uint64_t page, uint64_t next, uint64_t prev) {
  PageDescriptor* d = PageDescForWrite(record, page);
  if (d != nullptr) d->links = (prev << 32) | (next & 0xFFFFFFFF);
}

void FreeRunMark(ArenaRecord* record, uint64_t f, uint64_t len) {
  SetWord0(record, f, (len << 32) | kPageFreeFirst);
  for (uint64_t p = f + 1; p + 1 < f + len; ++p) SetWord0(record, p, 0);
  if (len >= 2) SetWord0(record, f + len - 1, (len << 32) | kPageFreeLast);
}

// Walks at most pageCount links, so a list that loops in a damaged file
// cannot hold the walk; an entry outside the heap ends it there.
void FreeRunInsert(ArenaRecord* record, uint64_t f) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  uint64_t prev = 0;
  uint64_t e = h->freeRunHead;
  for (uint64_t steps = 0; e != 0 && e - 1 < f && steps < h->pageCount; ++steps) {
    if (!ArenaHeapPage(h, e - 1)) {
      e = 0;
      break;
    }
    prev = e;
    e = FreeRunNext(record, e - 1);
  }
  if (e != 0 && !ArenaHeapPage(h, e - 1)) e = 0;
  FreeRunSetLinks(record, f, e, prev);
  if (prev != 0) {
    FreeRunSetLinks(record, prev - 1, f + 1, FreeRunPrev(record, prev - 1));
  } else {
    h->freeRunHead = f + 1;
  }
  if (e != 0) FreeRunSetLinks(record, e - 1, FreeRunNext(record, e - 1), f + 1);
}

void FreeRunUnlink(ArenaRecord* record, uint64_t f) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  const uint64_t next = FreeRunNext(record, f);
  const uint64_t prev = FreeRunPrev(record, f);
  if (prev != 0 && ArenaHeapPage(h, prev - 1)) {
    FreeRunSetLinks(record, prev - 1, next, FreeRunPrev(record, prev - 1));
  } else {
    h->freeRunHead = next;
  }
  if (next != 0 && ArenaHeapPage(h, next - 1)) FreeRunSetLinks(record, next - 1, FreeRunNext(record, next - 1), prev);
}

void ExtentPrepare(ArenaRecord* record, uint64_t first, uint64_t n) {
  const ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  for (uint64_t p = first; p < first + n; ++p) {
    bool clear = h->zeroOnReuse != 0;
    if (record->journalFd >= 0 && record->releaseBitmap != nullptr && BitTest(record->releaseBitmap, p) != 0) {
      clear = true;
      BitClear(record->releaseBitmap, p);
    }
    if (!clear) continue;
    NoteArenaWrite(record, PageOffset(p), kArenaPageBytes);
    const uint64_t address = ArenaOffsetAddr(record, PageOffset(p));
    if (address != 0) ArenaFillWords(reinterpret_cast<void*>(address), kArenaPageBytes, 0);
  }
}

uint64_t ExtentAlloc(ArenaRecord* record, uint64_t n) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr || n == 0) return 0;
  const uint64_t topPage = h->top / kArenaPageBytes;
  uint64_t e = h->freeRunHead;
  for (uint64_t steps = 0; e != 0; ++steps) {
    const uint64_t f = e - 1;
    if (steps >= h->pageCount || !ArenaHeapPage(h, f)) return 0;  // a damaged list: nothing is taken from it
    const uint64_t word0 = Word0(record, f);
    const uint64_t len = word0 >> 32;
    if ((word0 & 0xF) != kPageFreeFirst || len == 0 || len > topPage - f) return 0;
    const uint64_t next = FreeRunNext(record, f);
    const uint64_t s = ExtentPlace(f, n);
    if (s + n <= f + len) {
      FreeRunUnlink(record, f);
      if (s > f) {
        FreeRunMark(record, f, s - f);
        FreeRunInsert(record, f);
      }
      if (s + n < f + len) {
        FreeRunMark(record, s + n, f + len - s - n);
        FreeRunInsert(record, s + n);
      }
      ExtentPrepare(record, s, n);
      return s;
    }
    e = next;
  }
  const uint64_t t = topPage;
  const uint64_t s = ExtentPlace(t, n);
  if (s > h->pageCount || n > h->pageCount - s) return 0;
  h->top = (s + n) * kArenaPageBytes;
  if (s > t) {
    for (uint64_t p = t; p < s; ++p) {
      PageDescriptor* d = PageDescForWrite(record, p);
      if (d != nullptr) *d = PageDescriptor{0, 0};
    }
    FreeRunMark(record, t, s - t);
    FreeRunInsert(record, t);
  }
  ExtentPrepare(record, s, n);
  return s;
}

void ReleaseRange(ArenaRecord* record, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (record->journalFd >= 0 && record->releaseBitmap != nullptr) {
    for (uint64_t p = offset / kArenaPageBytes; p < (offset + length) / kArenaPageBytes; ++p)
      BitSet(record->releaseBitmap, p);
    return;
  }
  const uint64_t address = ArenaOffsetAddr(record, offset);
  if (address == 0 || ReleaseBacking(address, length) != 0) {
    ArenaHeader* h = HeaderForWrite(record);
    if (h != nullptr) h->zeroOnReuse = 1;
  }
}

void MarkStaleSpace(ArenaHeader* header) {
  if (header == nullptr || header->zeroOnReuse != 0) return;
  header->zeroOnReuse = 1;
  header->headerChecksum = HeaderChecksum(header);
}

}  // namespace zav

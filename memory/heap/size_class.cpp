// Shared size-class lists: per class, the class pages carved into equal
// blocks (PageList, the head page first) and the pages that got blocks back
// while they were not the head page (FreePageList). A dispense prefers the
// free-page list, then the head page, then makes a new page; a release
// links the block back into its page and lets an empty page go once the
// class has enough pages with room. A page let go by one of the heaps'
// sets first waits, cleared where a class uses it and still marked as a
// class page, in its set's short pool of emptied pages, from which any
// class of the set takes its next new page; only a page beyond the pool's
// bound goes back to the page allocator at once. So a heap whose pages
// empty and fill again in turn makes no change of page access for them.
//
// A new page's blocks are not threaded into its chain when it is made: they
// form its untouched run (ClassPage::Fresh), handed out from the last block
// down, in the order a chain threaded at once would give them, so a new
// page costs its header's stores and no more. The chain holds the blocks
// given back, and its last link leads to the run's top block.
//
// Every list read is checked: a first-free pointer outside its page drops
// the page from the free-page list with a report instead of handing out a
// wild address.
#include <array>
#include <cstring>

#include "memory/heap/heap_internal.h"

extern "C" {
zav::SizeClassSet SClassSet = {0, 0, nullptr, nullptr, nullptr, nullptr};
zav::SizeClassSet ChClassSet = {1024, 100, nullptr, nullptr, nullptr, nullptr};
zav::SizeClassSet AuxClassSet = {1024, 100, nullptr, nullptr, nullptr, nullptr};
}

namespace zav::mm {
namespace {

inline ClassPage* PageOf(uint64_t block) {
  return reinterpret_cast<ClassPage*>(block & ~(kClassPageBytes - 1));
}
inline ClassPage* AsPage(uint64_t p) { return reinterpret_cast<ClassPage*>(p); }

// The pools of emptied pages: the heaps' three sets have one each, and one
// more slot serves a set that a caller names (ClassSetKeepEmptied). A
// pooled page is chained through its Next word, the rest of its header
// zero, and so is the rest of its first kClassPageBytes, but for the S
// heap's set: whatever takes a block out of that set clears it before it
// hands it out (the dispense, the cache fill and the pops), and its blocks
// are given back uncleared (ClassReleaseChain), so a clear of the whole
// page would only be done twice.
struct EmptiedPool {
  SizeClassSet* set;
  uint64_t bound;
  uint64_t count;
  uint64_t first;
};
EmptiedPool Pools[4] = {{&SClassSet, kEmptiedPagesKept, 0, 0},
                        {&ChClassSet, kEmptiedPagesKept, 0, 0},
                        {&AuxClassSet, kAuxEmptiedPagesKept, 0, 0},
                        {nullptr, 0, 0, 0}};

EmptiedPool* PoolOf(const SizeClassSet* set) {
  for (EmptiedPool& pool : Pools)
    if (pool.set == set) return pool.bound != 0 ? &pool : nullptr;
  return nullptr;
}

// A page taken out of every list of its set: into the set's pool while it
// has room, else back to the page allocator (the aux set's with its memory
// given back to the host).
ZAV_MM_TEXT void LetPageGo(SizeClassSet* set, ClassPage* p) {
  EmptiedPool* pool = PoolOf(set);
  if (pool == nullptr || pool->count >= pool->bound) {
    if (set == &AuxClassSet) {
      PgMemoryFreeClassPageDiscarding(p);
    } else {
      PgMemoryFreeClassPage(p);
    }
    return;
  }
  ZeroWords(reinterpret_cast<uint64_t>(p), set == &SClassSet ? sizeof(ClassPage) : kClassPageBytes);
  p->Next = pool->first;
  pool->first = reinterpret_cast<uint64_t>(p);
  pool->count += 1;
}

// Gives the pool's pages beyond its bound back to the page allocator.
ZAV_MM_TEXT void DrainPool(EmptiedPool* pool) {
  while (pool->count > pool->bound) {
    const uint64_t page = pool->first;
    pool->first = AsPage(page)->Next;
    pool->count -= 1;
    PgMemoryFreeClassPage(AsPage(page));
  }
}

// A page of the set's pool, its header zero (its blocks too but in the S
// heap's set), or 0.
inline uint64_t TakePooledPage(SizeClassSet* set) {
  EmptiedPool* pool = PoolOf(set);
  if (pool == nullptr || pool->first == 0) return 0;
  const uint64_t page = pool->first;
  pool->first = AsPage(page)->Next;
  pool->count -= 1;
  AsPage(page)->Next = 0;
  return page;
}

// A free block's first word links the page's free chain. Blocks of a class
// whose size is not a multiple of 8 lie only 4-byte aligned, so the link is
// read and written by copy.
inline uint64_t NextFreeOf(uint64_t block) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(block), 8);
  return v;
}
inline void SetNextFree(uint64_t block, uint64_t next) {
  std::memcpy(reinterpret_cast<void*>(block), &next, 8);
}

// The free block that follows b, the page's first free block, which is
// being handed out: the next one down when b is the top of the untouched
// run (whose first word is never read), else the one b links.
inline uint64_t TakeNextFree(ClassPage* p, uint64_t b, uint64_t size) {
  if (p->Fresh == 0 || b != reinterpret_cast<uint64_t>(p) + p->Fresh) return NextFreeOf(b);
  if (p->Fresh < sizeof(ClassPage) + size) {
    p->Fresh = 0;
    return 0;
  }
  p->Fresh -= static_cast<uint32_t>(size);
  return b - size;
}

// Pages in 4096-byte units for n bytes.
inline int64_t Units(uint64_t n) { return static_cast<int64_t>((n + 4095) / 4096); }

bool DiagOn(const SizeClassSet* set) { return set == &ChClassSet && ChDiagEnabled() != 0; }

// Unlinks p from the class's free-page list, wherever it sits in it.
ZAV_MM_TEXT void FreeListUnlink(SizeClassSet* set, uint64_t type, ClassPage* p) {
  if (p->PrevFree != 0)
    AsPage(p->PrevFree)->NextFree = p->NextFree;
  else
    set->FreePageList[type] = p->NextFree;
  if (p->NextFree != 0) AsPage(p->NextFree)->PrevFree = p->PrevFree;
  p->PrevFree = 0;
  p->NextFree = 0;
  p->bIsInsFree = 0;
}

// Drops the first page of the free-page list after a damage report. The
// page stays on its PageList; its free blocks are not used again.
ZAV_MM_TEXT void DropDamagedPage(SizeClassSet* set, uint64_t type, ClassPage* p) {
  uint64_t n = zav_atomic_fetch_add_8(&HeapCount.ffCorrupt, 1, 5);
  if (n < 16) {
    platform_eprintf("FF_CORRUPT_RECOVER: Type=%d FirstFree=%p page=%p ?????? dropping page\n",
                     static_cast<int>(type), reinterpret_cast<void*>(p->FirstFree),
                     static_cast<void*>(p));
  }
  set->FreePageList[type] = p->NextFree;
  if (p->NextFree != 0) AsPage(p->NextFree)->PrevFree = 0;
  p->bIsInsFree = 0;
  p->NextFree = 0;
  p->Fresh = 0;
}

// Puts a new class page at the head of the class's page list, its blocks
// not linked yet.
inline void PushHeadPage(SizeClassSet* set, uint64_t type, uint64_t page) {
  const uint64_t head = set->PageList[type];
  ClassPage* p = AsPage(page);
  p->Serial = static_cast<uint32_t>(zav_atomic_add_fetch_8(&HeapCount.pageSerial, 1, 5));
  p->Next = head;
  if (head != 0) AsPage(head)->Prev = page;
  set->PageList[type] = page;
  set->RoomCount[type] += 1;
}

// A new class page at the head of the class's page list, its blocks not
// linked yet; 0 when the page allocator gives none.
ZAV_MM_TEXT uint64_t NewHeadPage(SizeClassSet* set, uint64_t type) {
  uint64_t page = TakePooledPage(set);
  if (page == 0) {
    page = reinterpret_cast<uint64_t>(PgMemoryAlloc(1));
    if (page == 0) return 0;
    PgMarkSlabPage(page, 1);
  }
  PushHeadPage(set, type, page);
  return page;
}

// Makes the first count blocks of a page that has no free block its
// untouched run, the last of them its first free block.
inline void StartUntouchedRun(ClassPage* p, uint64_t size, uint64_t count) {
  if (count == 0) {
    p->FirstFree = 0;
    p->Fresh = 0;
    return;
  }
  const uint64_t top = sizeof(ClassPage) + (count - 1) * size;
  p->FirstFree = reinterpret_cast<uint64_t>(p) + top;
  p->Fresh = static_cast<uint32_t>(top);
}

ZAV_MM_TEXT bool MakeLists(SizeClassSet* set) {
  auto* lists = static_cast<uint64_t*>(PgMemoryAlloc(Units(set->ClassCount * 16)));
  if (lists == nullptr) return false;
  set->PageList = lists;
  set->FreePageList = lists + set->ClassCount;
  return true;
}

// One carved block of the class, as the lists hold it: its first word may
// still hold the free chain's link, and the rest reads zero unless
// something wrote into the free block. The caller clears it.
ZAV_MM_TEXT uint64_t DispenseCarved(SizeClassSet* set, uint64_t type, uint64_t size, bool diag) {
  // A listed page must have a free block inside itself. A first-free of 0
  // on a listed page stops the process under the chunk diagnostics; without
  // them, or when the trap is continued, the page is treated as full and
  // dropped like a damaged one.
  for (;;) {
    uint64_t first = set->FreePageList[type];
    if (first == 0) break;
    ClassPage* p = AsPage(first);
    uint64_t f = p->FirstFree;
    if (f == 0) {
      if (diag) {
        platform_eprintf("CHDIAG DISPENSE_EMPTY Type=%d page=%p bIsInsFree=0x%lx Num=%lu\n",
                         static_cast<int>(type), static_cast<void*>(p), p->bIsInsFree, p->Num + 1);
        PgRingRecord(first, 3, 0);
        PgRingDump();
        PgDebugBreak();
      }
      DropDamagedPage(set, type, p);
      set->RoomCount[type] -= 1;
      continue;
    }
    if (f < first || f >= first + kClassPageBytes) {
      DropDamagedPage(set, type, p);
      continue;
    }
    break;
  }

  if (set->FreePageList[type] != 0) {
    ClassPage* p = AsPage(set->FreePageList[type]);
    p->Num += 1;
    uint64_t b = p->FirstFree;
    p->FirstFree = TakeNextFree(p, b, size);
    if (p->FirstFree == 0) {
      if (diag) PgRingRecord(reinterpret_cast<uint64_t>(p), 2, 0);
      set->RoomCount[type] -= 1;
      FreeListUnlink(set, type, p);
    }
    return b;
  }

  // The head page is checked the same way; a damaged one is left to its
  // list and a new head page is made.
  uint64_t head = set->PageList[type];
  if (head != 0) {
    uint64_t f = AsPage(head)->FirstFree;
    if (f != 0 && (f < head || f >= head + kClassPageBytes)) {
      uint64_t n = zav_atomic_fetch_add_8(&HeapCount.ffCorrupt, 1, 5);
      if (n < 16) {
        platform_eprintf("FF_CORRUPT_RECOVER: Type=%d FirstFree=%p page=%p ?????? dropping page\n",
                         static_cast<int>(type), reinterpret_cast<void*>(f),
                         reinterpret_cast<void*>(head));
      }
      AsPage(head)->FirstFree = 0;
      AsPage(head)->Fresh = 0;
    }
  }
  if (head == 0 || AsPage(head)->FirstFree == 0) {
    const uint64_t page = NewHeadPage(set, type);
    if (page == 0) return 0;
    StartUntouchedRun(AsPage(page), size, (kClassPageBytes - sizeof(ClassPage)) / size);
    head = page;
  }
  ClassPage* h = AsPage(head);
  uint64_t b = h->FirstFree;
  h->Num += 1;
  h->FirstFree = TakeNextFree(h, b, size);
  return b;
}

// Links a carved block back into its page, cleared but for the link
// unless clear is false; a page it empties is let go once the class has
// enough pages with room.
[[gnu::always_inline]] inline void ReleaseCarved(SizeClassSet* set, uint64_t block, uint64_t type,
                                                 uint64_t size, bool diag, bool clear = true) {
  ClassPage* p = PageOf(block);
  const uint64_t page = reinterpret_cast<uint64_t>(p);
  p->Num -= 1;
  // A page let go is cleared in the pool or by the page allocator before it
  // is handed out again; the blocks of a kept page are cleared here.
  if (p->Num == 0 && (set->KeepLimit == 0 || set->RoomCount[type] >= set->KeepLimit)) {
    if (p->bIsInsFree != 0) FreeListUnlink(set, type, p);
    if (p->Prev != 0)
      AsPage(p->Prev)->Next = p->Next;
    else
      set->PageList[type] = p->Next;
    if (p->Next != 0) AsPage(p->Next)->Prev = p->Prev;
    set->RoomCount[type] -= 1;
    LetPageGo(set, p);
    return;
  }
  // The first word takes the link: only the rest needs clearing.
  if (clear) {
    if ((size & 7) == 0)
      ZeroWords(block + 8, size - 8);
    else
      std::memset(reinterpret_cast<void*>(block + 8), 0, size - 8);
  }
  SetNextFree(block, p->FirstFree);
  p->FirstFree = block;
  if (set->PageList[type] == page) return;
  if (p->bIsInsFree == 0) {
    uint64_t old = set->FreePageList[type];
    p->NextFree = old;
    p->PrevFree = 0;
    if (old != 0) AsPage(old)->PrevFree = page;
    set->FreePageList[type] = page;
    set->RoomCount[type] += 1;
    p->bIsInsFree = kOnFreePageList;
  }
  if (diag) PgRingRecord(page, 1, p->FirstFree);
}

}  // namespace

ZAV_MM_TEXT void ClassReleaseChain(SizeClassSet* set, uint64_t first, uint64_t n, uint64_t type) {
  if (type >= set->ClassCount || n == 0) return;
  const uint64_t size = set->ClassSize[type];
  const bool carved = size <= kLargestCarvedBlock;
  const bool diag = DiagOn(set);
  uint64_t h = first;
  for (uint64_t k = 0; k < n && h != 0; ++k) {
    uint64_t next;
    std::memcpy(&next, reinterpret_cast<const void*>(h + 8), 8);
    if (carved)
      ReleaseCarved(set, h, type, size, diag, false);
    else
      PgMemoryFree(reinterpret_cast<void*>(h));
    h = next;
  }
}

// The block sizes of the 1024 classes, in read-only data: no start fills
// them, and the pages they lie on come from the executable's file.
constexpr std::array<uint64_t, 1024> kClassSizes = [] {
  std::array<uint64_t, 1024> sizes{};
  for (uint64_t i = 0; i < sizes.size(); ++i) sizes[i] = 4 * (i + 1);
  return sizes;
}();

ZAV_MM_TEXT void ClassTablesEnsure(SizeClassSet* set) {
  if (set->ClassSize != nullptr) return;
  set->RoomCount = static_cast<uint64_t*>(PgMemoryAlloc(2));
  set->ClassSize = kClassSizes.data();
}

ZAV_MM_TEXT uint64_t ClassDispenseBatch(SizeClassSet* set, uint64_t type, uint64_t* out,
                                        uint64_t n) {
  if (type >= set->ClassCount || n == 0) return 0;
  const uint64_t size = set->ClassSize[type];
  if (size > kLargestCarvedBlock) return 0;
  if (set->PageList == nullptr && !MakeLists(set)) return 0;
  const bool diag = DiagOn(set);
  const uint64_t blocks = (kClassPageBytes - sizeof(ClassPage)) / size;
  uint64_t k = 0;
  while (k < n) {
    const uint64_t head = set->PageList[type];
    if (set->FreePageList[type] == 0 && (head == 0 || AsPage(head)->FirstFree == 0)) {
      // New pages, all that the rest of the batch fills taken at once: the
      // blocks taken now are handed out straight from them, in the order
      // their runs would give them (the last block first), and the rest of
      // the last page is its untouched run. A fresh page reads zero; a pooled
      // one does too but in the S heap's set, whose takers clear every
      // block they hand out.
      uint64_t want = (n - k + blocks - 1) / blocks;
      if (want > kPgSinglesMax) want = kPgSinglesMax;
      uint64_t pages[kPgSinglesMax];
      uint64_t got = 0;
      while (got < want) {
        const uint64_t page = TakePooledPage(set);
        if (page == 0) break;
        pages[got++] = page;
      }
      if (got < want) {
        const uint64_t fresh = PgMemoryAllocSingles(pages + got, want - got, kClassPageBytes);
        PgMarkSlabPages(pages + got, fresh, 1);
        got += fresh;
      }
      if (got == 0) break;
      for (uint64_t g = 0; g < got; ++g) {
        const uint64_t page = pages[g];
        PushHeadPage(set, type, page);
        ClassPage* p = AsPage(page);
        const uint64_t take = n - k < blocks ? n - k : blocks;
        for (uint64_t j = 0; j < take; ++j)
          out[k++] = page + sizeof(ClassPage) + (blocks - 1 - j) * size;
        StartUntouchedRun(p, size, blocks - take);
        p->Num = take;
      }
      continue;
    }
    // The page DispenseCarved would take from next (the first listed page
    // with room, else the head page) hands out its free blocks in one
    // pass, as that many calls of it would one by one. A first-free
    // outside the page stops the pass, and the next DispenseCarved reports
    // it and drops the page.
    const uint64_t listed = set->FreePageList[type];
    const uint64_t from = listed != 0 ? listed : head;
    if (from != 0) {
      ClassPage* p = AsPage(from);
      uint64_t f = p->FirstFree;
      if (f >= from && f < from + kClassPageBytes) {
        uint64_t taken = 0;
        do {
          out[k++] = f;
          ++taken;
          f = TakeNextFree(p, f, size);
        } while (k < n && f >= from && f < from + kClassPageBytes);
        p->Num += taken;
        p->FirstFree = f;
        if (f == 0 && listed != 0) {
          if (diag) PgRingRecord(listed, 2, 0);
          set->RoomCount[type] -= 1;
          FreeListUnlink(set, type, p);
        }
        continue;
      }
    }
    const uint64_t b = DispenseCarved(set, type, size, diag);
    if (b == 0) break;
    out[k++] = b;
  }
  return k;
}

ZAV_MM_TEXT uint64_t ClassSetKeepEmptied(SizeClassSet* set, uint64_t bound) {
  EmptiedPool* pool = nullptr;
  for (EmptiedPool& p : Pools)
    if (p.set == set) pool = &p;
  if (pool == nullptr) {
    if (bound == 0) return 0;
    pool = &Pools[3];
    pool->bound = 0;
    DrainPool(pool);
    pool->set = set;
  }
  const uint64_t old = pool->bound;
  pool->bound = bound;
  DrainPool(pool);
  return old;
}

ZAV_MM_TEXT uint64_t ClassSetGiveBackEmptied(SizeClassSet* set, uint64_t kept) {
  EmptiedPool* pool = nullptr;
  for (EmptiedPool& p : Pools)
    if (p.set == set) pool = &p;
  if (pool == nullptr) return 0;
  uint64_t given = 0;
  while (pool->count > kept) {
    const uint64_t page = pool->first;
    pool->first = AsPage(page)->Next;
    pool->count -= 1;
    PgMemoryFreeClassPageDiscarding(AsPage(page));
    given += 1;
  }
  return given;
}

ZAV_MM_TEXT uint64_t ClassSetEmptiedCount(const SizeClassSet* set) {
  for (const EmptiedPool& p : Pools)
    if (p.set == set) return p.count;
  return 0;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT void SClassSetDefaults() {
  if (SClassSet.ClassCount == 0) {
    SClassSet.ClassCount = 1024;
    SClassSet.KeepLimit = 100;
  }
}

ZAV_MM_TEXT uint64_t ClassDispense(SizeClassSet* set, uint64_t type) {
  if (type >= set->ClassCount) return 0;
  const uint64_t size = set->ClassSize[type];
  if (size > kLargestCarvedBlock) return reinterpret_cast<uint64_t>(PgMemoryAlloc(Units(size)));
  if (set->PageList == nullptr && !MakeLists(set)) return 0;
  const uint64_t b = DispenseCarved(set, type, size, DiagOn(set));
  if (b != 0) std::memset(reinterpret_cast<void*>(b), 0, size);
  return b;
}

ZAV_MM_TEXT void ClassRelease(SizeClassSet* set, uint64_t block, uint64_t type) {
  if (type >= set->ClassCount || block == 0) return;
  const uint64_t size = set->ClassSize[type];
  if (size > kLargestCarvedBlock) {
    PgMemoryFree(reinterpret_cast<void*>(block));
    return;
  }
  ReleaseCarved(set, block, type, size, DiagOn(set));
}

}  // extern "C"

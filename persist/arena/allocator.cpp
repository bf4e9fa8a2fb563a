// The heap inside an arena. Requests of up to 4096 bytes (prefix included)
// come from runs: one arena page cut into blocks of one of 16 size classes,
// with a free chain threaded through the free blocks and the run's counts in
// its descriptor. Larger requests take whole pages from the extent layer.
// All bookkeeping lives in the header and the descriptors, so an arena
// opened again finds its heap as it was left. The internal steps run with
// the arena lock held.
//
// A freed small block carries a free mark in its bytes 8-15, set by an
// atomic exchange before the block goes to a cache or a chain and cleared
// when it is handed out again. A second free of the same block finds the
// mark and is refused, wherever the first free put the block, so a repeated
// free can neither hand one block out twice nor break a run's counts.
//
// Everything read from the file is checked before it is followed: a run or
// list that does not hold together makes the request fail (0) with nothing
// changed.
#include "persist/detail/arena_internal.h"

namespace zav {

const ArenaSizeClass SizeClassTable[kArenaSizeClasses] = {
    {16, 4096},  {32, 2048},  {48, 1365},  {64, 1024},  {96, 682},   {128, 512},  {192, 341},  {256, 256},
    {384, 170},  {512, 128},  {768, 85},   {1024, 64},  {1536, 42},  {2048, 32},  {3072, 21},  {4096, 16},
};

uint8_t SizeClassIndex[kArenaSizeIndexEntries] = {};

namespace {

constexpr uint64_t kQuarantineEntries = 64;
constexpr uint64_t kQuarantineFill = 0xDBDBDBDBDBDBDBDB;
constexpr uint64_t kPrefixBytes = 8;
constexpr uint64_t kSpanEntries = 16;

uint64_t g_SizeClassIndexBuilt = 0;

uint64_t PrefixOf(const ArenaRecord* record) { return (record->flags & kArenaFlagBlockPrefix) != 0 ? kPrefixBytes : 0; }

uint64_t* WordAt(ArenaRecord* record, uint64_t offset) {
  return reinterpret_cast<uint64_t*>(ArenaOffsetAddr(record, offset));
}

// The shape the allocator relies on: whole pages, the descriptor table
// before the heap, top inside the file. A header that fails it is damaged,
// and the allocator leaves such an arena alone.
bool HeapShapeHolds(const ArenaRecord* record, const ArenaHeader* h) {
  if (h == nullptr || h->pageTableOffset != kArenaPageBytes || h->pageCount * kArenaPageBytes != record->size)
    return false;
  const uint64_t tableEnd = h->pageTableOffset + h->pageCount * sizeof(PageDescriptor);
  return h->dataStart % kArenaPageBytes == 0 && h->top % kArenaPageBytes == 0 && h->dataStart >= tableEnd &&
         h->dataStart <= h->top && h->top <= record->size;
}

void ClearDescriptor(ArenaRecord* record, uint64_t page) {
  PageDescriptor* d = PageDescForWrite(record, page);
  if (d != nullptr) *d = PageDescriptor{0, 0};
}

// The run's descriptor word 0 when it is a sound run of its class: a
// class below 16, counts within the blocks per run, a chain head among the
// carved blocks, the used count no more than the carved one.
bool SoundRun(uint64_t word0, uint64_t* cls) {
  if ((word0 & 0xF) != kPageSmallRun) return false;
  const uint64_t c = RunClass(word0);
  if (c >= kArenaSizeClasses) return false;
  const uint64_t per = SizeClassTable[c].blocksPerRun;
  const uint64_t carved = RunCarved(word0);
  if (carved > per || RunUsed(word0) > carved || RunFreeHead(word0) > carved) return false;
  *cls = c;
  return true;
}

// The block's index in its run when it is the start of a carved block;
// -1 otherwise.
int64_t RunIndexOf(uint64_t word0, uint64_t cls, uint64_t block, uint64_t page) {
  const uint64_t size = SizeClassTable[cls].size;
  const uint64_t r = block - PageOffset(page);
  if (r % size != 0 || r / size >= RunCarved(word0)) return -1;
  return static_cast<int64_t>(r / size);
}

}  // namespace

uint64_t ArenaFreeMark(uint64_t block) {
  const uint64_t mark = (block * 0x9E3779B97F4A7C15) ^ 0xC3A5C85C97CB3127;
  return mark != 0 ? mark : 1;
}

// Sets the free mark of the block; false when it is already there.
bool ArenaClaimFree(ArenaRecord* record, uint64_t block) {
  uint64_t* word = WordAt(record, block + kArenaFreeMarkOffset);
  if (word == nullptr) return false;
  const uint64_t mark = ArenaFreeMark(block);
  NoteArenaWrite(record, block + kArenaFreeMarkOffset, 8);
  uint64_t old = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  for (;;) {
    if (old == mark) return false;
    if (__atomic_compare_exchange_n(word, &old, mark, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
  }
}

void ArenaClearFreeMark(ArenaRecord* record, uint64_t block) {
  uint64_t* word = WordAt(record, block + kArenaFreeMarkOffset);
  if (word == nullptr) return;
  NoteArenaWrite(record, block + kArenaFreeMarkOffset, 8);
  __atomic_store_n(word, 0, __ATOMIC_RELEASE);
}

int64_t SizeClassOf(uint64_t bytes) {
  for (uint64_t c = 0; c < kArenaSizeClasses; ++c) {
    if (SizeClassTable[c].size >= bytes) return static_cast<int64_t>(c);
  }
  return -1;
}

void BuildSizeClassIndex() {
  if (__atomic_load_n(&g_SizeClassIndexBuilt, __ATOMIC_ACQUIRE) != 0) return;
  for (uint64_t i = 0; i < kArenaSizeIndexEntries; ++i)
    SizeClassIndex[i] = static_cast<uint8_t>(SizeClassOf(i == 0 ? 1 : 16 * i));
  __atomic_store_n(&g_SizeClassIndexBuilt, 1, __ATOMIC_RELEASE);
}

uint64_t MakeRunDescriptor(uint64_t cls, uint64_t used, uint64_t freeHead, uint64_t carved) {
  return kPageSmallRun | (cls << 4) | (used << 9) | (freeHead << 25) | (carved << 41);
}
uint64_t RunClass(uint64_t word0) { return (word0 >> 4) & 0x1F; }
uint64_t RunUsed(uint64_t word0) { return (word0 >> 9) & 0xFFFF; }
uint64_t RunFreeHead(uint64_t word0) { return (word0 >> 25) & 0xFFFF; }
uint64_t RunCarved(uint64_t word0) { return (word0 >> 41) & 0xFFFF; }

void ClassListPush(ArenaRecord* record, uint64_t cls, uint64_t page) {
  ArenaHeader* h = HeaderForWrite(record);
  PageDescriptor* d = PageDescForWrite(record, page);
  if (h == nullptr || d == nullptr) return;
  const uint64_t old = h->classHead[cls];
  d->links = old;
  if (old != 0 && ArenaHeapPage(h, old - 1)) {
    PageDescriptor* o = PageDescForWrite(record, old - 1);
    if (o != nullptr) o->links = (o->links & 0xFFFFFFFF) | ((page + 1) << 32);
  }
  h->classHead[cls] = static_cast<uint32_t>(page + 1);
}

void ClassListUnlink(ArenaRecord* record, uint64_t cls, uint64_t page) {
  ArenaHeader* h = HeaderForWrite(record);
  PageDescriptor* d = PageDescForWrite(record, page);
  if (h == nullptr || d == nullptr) return;
  const uint64_t next = d->links & 0xFFFFFFFF;
  const uint64_t prev = d->links >> 32;
  if (prev != 0 && ArenaHeapPage(h, prev - 1)) {
    PageDescriptor* p = PageDescForWrite(record, prev - 1);
    if (p != nullptr) p->links = (p->links & ~uint64_t{0xFFFFFFFF}) | next;
  } else {
    h->classHead[cls] = static_cast<uint32_t>(next);
  }
  if (next != 0 && ArenaHeapPage(h, next - 1)) {
    PageDescriptor* n = PageDescForWrite(record, next - 1);
    if (n != nullptr) n->links = (n->links & 0xFFFFFFFF) | (prev << 32);
  }
  d->links = 0;
}

uint64_t RunAllocBlock(ArenaRecord* record, uint64_t cls) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr || cls >= kArenaSizeClasses) return 0;
  uint64_t head = h->classHead[cls];
  if (head == 0) {
    const uint64_t page = ExtentAlloc(record, 1);
    if (page == 0) return 0;
    PageDescriptor* d = PageDescForWrite(record, page);
    if (d == nullptr) return 0;
    d->word0 = MakeRunDescriptor(cls, 0, 0, 0);
    d->links = 0;
    ClassListPush(record, cls, page);
    head = page + 1;
  }
  const uint64_t page = head - 1;
  if (!ArenaHeapPage(h, page)) return 0;
  PageDescriptor* d = PageDescForWrite(record, page);
  uint64_t runClass = 0;
  if (d == nullptr || !SoundRun(d->word0, &runClass) || runClass != cls) return 0;
  const ArenaSizeClass& sc = SizeClassTable[cls];
  const uint64_t used = RunUsed(d->word0);
  uint64_t freeHead = RunFreeHead(d->word0);
  uint64_t carved = RunCarved(d->word0);
  uint64_t index = 0;
  uint64_t flag = 0;
  if (freeHead != 0) {
    index = freeHead - 1;
    const auto* link = reinterpret_cast<const uint32_t*>(ArenaOffsetAddr(record, PageOffset(page) + index * sc.size));
    if (link == nullptr || *link > carved) return 0;  // a chain that leaves the carved blocks
    freeHead = *link;
    flag = 1;
  } else {
    if (carved >= sc.blocksPerRun) return 0;  // full, yet on the list: the list is damaged
    index = carved;
    carved += 1;
  }
  if (used >= carved) return 0;
  d->word0 = MakeRunDescriptor(cls, used + 1, freeHead, carved);
  if (freeHead == 0 && carved >= sc.blocksPerRun) ClassListUnlink(record, cls, page);
  return PageOffset(page) + index * sc.size + flag;
}

void RunFreeBlock(ArenaRecord* record, uint64_t block, PageDescriptor* descriptor, uint64_t page) {
  const uint64_t word0 = descriptor->word0;
  const uint64_t cls = RunClass(word0);
  const ArenaSizeClass& sc = SizeClassTable[cls];
  const uint64_t index = (block - PageOffset(page)) / sc.size;
  const uint64_t used = RunUsed(word0);
  const uint64_t freeHead = RunFreeHead(word0);
  const uint64_t carved = RunCarved(word0);
  const bool wasFull = freeHead == 0 && carved >= sc.blocksPerRun;
  if (used > 1) {
    NoteArenaWrite(record, block, 4);
    auto* link = reinterpret_cast<uint32_t*>(ArenaOffsetAddr(record, block));
    if (link == nullptr) return;
    *link = static_cast<uint32_t>(freeHead);
    descriptor->word0 = MakeRunDescriptor(cls, used - 1, index + 1, carved);
    if (wasFull) ClassListPush(record, cls, page);
    return;
  }
  if (!wasFull) ClassListUnlink(record, cls, page);
  FreePages(record, page, 1);
}

uint64_t RunFreeOffset(ArenaRecord* record, uint64_t block) {
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return 0;
  const uint64_t page = block / kArenaPageBytes;
  if (!ArenaHeapPage(h, page)) return 0;
  PageDescriptor* d = PageDescForWrite(record, page);
  uint64_t cls = 0;
  if (d == nullptr || !SoundRun(d->word0, &cls) || RunIndexOf(d->word0, cls, block, page) < 0 ||
      RunUsed(d->word0) == 0)
    return 0;
  RunFreeBlock(record, block, d, page);
  return 1;
}

uint64_t FreeBlockCentral(ArenaRecord* record, uint64_t block) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr || block < h->dataStart || block >= h->top) return 0;
  const uint64_t page = block / kArenaPageBytes;
  PageDescriptor* d = PageDescForWrite(record, page);
  if (d == nullptr) return 0;
  const uint64_t kind = PageDescKind(d);
  uint64_t cls = 0;
  if (kind == kPageSmallRun) {
    if (!SoundRun(d->word0, &cls) || RunIndexOf(d->word0, cls, block, page) < 0 || RunUsed(d->word0) == 0) return 0;
    if (!ArenaClaimFree(record, block)) return 0;
    RunFreeBlock(record, block, d, page);
  } else if (kind == kPageLargeFirst) {
    const uint64_t n = PageDescCount(d);
    if (block != PageOffset(page) || n == 0 || n > h->top / kArenaPageBytes - page) return 0;
    if (n > kArenaWindowPages) SpanForget(record, page);
    FreePages(record, page, n);
  } else {
    return 0;
  }
  h->allocs -= 1;
  return 1;
}

void FreePages(ArenaRecord* record, uint64_t page, uint64_t count) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  ReleaseRange(record, PageOffset(page), count * kArenaPageBytes);
  for (uint64_t p = page; p < page + count; ++p) ClearDescriptor(record, p);
  const uint64_t firstHeap = h->dataStart / kArenaPageBytes;
  if (page > firstHeap) {
    const PageDescriptor* below = PageDescForWrite(record, page - 1);
    const uint64_t kind = below != nullptr ? PageDescKind(below) : 0;
    const uint64_t length = kind == kPageFreeLast ? PageDescCount(below) : kind == kPageFreeFirst ? 1 : 0;
    // A neighbour is merged only when its two marks agree.
    if (length != 0 && length <= page - firstHeap) {
      const PageDescriptor* start = PageDescForWrite(record, page - length);
      if (start != nullptr && PageDescKind(start) == kPageFreeFirst && PageDescCount(start) == length) {
        FreeRunUnlink(record, page - length);
        page -= length;
        count += length;
      }
    }
  }
  const uint64_t topPage = h->top / kArenaPageBytes;
  if (page + count < topPage) {
    const PageDescriptor* above = PageDescForWrite(record, page + count);
    const uint64_t length = above != nullptr && PageDescKind(above) == kPageFreeFirst ? PageDescCount(above) : 0;
    if (length != 0 && length <= topPage - (page + count)) {
      FreeRunUnlink(record, page + count);
      count += length;
    }
  }
  if (page + count == topPage) {
    for (uint64_t p = page; p < page + count; ++p) ClearDescriptor(record, p);
    h->top = PageOffset(page);
    return;
  }
  FreeRunMark(record, page, count);
  FreeRunInsert(record, page);
}

uint64_t SpanRecord(ArenaRecord* record, uint64_t page, uint64_t pages) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return 0;
  for (uint64_t i = 0; i < kSpanEntries; ++i) {
    if (h->spanStart[i] != 0) continue;
    h->spanStart[i] = page / kArenaWindowPages + 1;
    h->spanWindows[i] = (pages + kArenaWindowPages - 1) / kArenaWindowPages;
    return 1;
  }
  return 0;
}

void SpanForget(ArenaRecord* record, uint64_t page) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  for (uint64_t i = 0; i < kSpanEntries; ++i) {
    if (h->spanStart[i] == page / kArenaWindowPages + 1) {
      h->spanStart[i] = 0;
      h->spanWindows[i] = 0;
    }
  }
}

uint64_t ArenaAllocCore(ArenaRecord* record, uint64_t size, uint32_t tag, uint64_t zero) {
  if (record == nullptr || record->fd < 0 || size == 0) return 0;
  const ArenaHeader* shape = HeaderForRead(record);
  if (!HeapShapeHolds(record, shape)) return 0;
  const uint64_t prefix = PrefixOf(record);
  if (size > ~uint64_t{0} - prefix - kArenaPageBytes) return 0;  // no arena holds it, and the sums below would wrap
  const uint64_t total = size + prefix;
  uint64_t block = 0;
  uint64_t blockBytes = 0;
  if (total <= kArenaSmallLimit) {
    const uint64_t cls = SizeClassIndex[(total + 15) / 16];
    blockBytes = SizeClassTable[cls].size;
    if (record->threadCaches != 0) {
      block = CacheAllocBlock(record, cls);
    } else {
      ArenaLock(record);
      block = RunAllocBlock(record, cls);
      if (block != 0) HeaderForWrite(record)->allocs += 1;
      ArenaUnlock(record);
    }
  } else {
    const uint64_t pages = (total + kArenaPageBytes - 1) / kArenaPageBytes;
    ArenaLock(record);
    const uint64_t p = ExtentAlloc(record, pages);
    if (p != 0 && pages > kArenaWindowPages && SpanRecord(record, p, pages) == 0) {
      FreePages(record, p, pages);
    } else if (p != 0) {
      PageDescriptor* first = PageDescForWrite(record, p);
      if (first != nullptr) PageDescSet(first, kPageLargeFirst, pages);
      for (uint64_t q = p + 1; q < p + pages; ++q) {
        PageDescriptor* d = PageDescForWrite(record, q);
        if (d != nullptr) *d = PageDescriptor{kPageLargeMore, 0};
      }
      HeaderForWrite(record)->allocs += 1;
      block = PageOffset(p);
    }
    ArenaUnlock(record);
  }
  if (block == 0) return 0;
  if ((block & 1) != 0) {
    block &= ~uint64_t{1};
    if (zero != 0) {
      if (record->journalFd >= 0) NoteArenaWrite(record, block, blockBytes);
      uint64_t* words = WordAt(record, block);
      if (words != nullptr) ArenaFillWords(words, blockBytes, 0);
    } else {
      ArenaClearFreeMark(record, block);
    }
  }
  if (prefix != 0) {
    if (record->journalFd >= 0) NoteArenaWrite(record, block, kPrefixBytes);
    auto* words = reinterpret_cast<uint32_t*>(WordAt(record, block));
    if (words != nullptr) {
      words[0] = tag;
      words[1] = static_cast<uint32_t>(size);
    }
  }
  return block + prefix;
}

uint64_t ArenaAlloc(ArenaRecord* record, uint64_t size) { return ArenaAllocCore(record, size, 0, 1); }
uint64_t ArenaAllocRaw(ArenaRecord* record, uint64_t size) { return ArenaAllocCore(record, size, 0, 0); }
uint64_t ArenaAllocTagged(ArenaRecord* record, uint64_t size, uint32_t tag) {
  return ArenaAllocCore(record, size, tag, 1);
}

uint64_t ArenaFree(ArenaRecord* record, uint64_t offset) {
  if (record == nullptr || record->fd < 0 || offset == 0) return 0;
  const uint64_t prefix = PrefixOf(record);
  if (offset < prefix) return 0;
  const uint64_t block = offset - prefix;
  const uint64_t page = block / kArenaPageBytes;
  const ArenaHeader* h = HeaderForRead(record);
  if (!HeapShapeHolds(record, h)) return 0;
  if (record->threadCaches != 0) {
    if (block < h->dataStart || block >= h->top) return 0;
    const PageDescriptor* d = PageDescForRead(record, page);
    const uint64_t word0 = d != nullptr ? __atomic_load_n(&d->word0, __ATOMIC_ACQUIRE) : 0;
    if ((word0 & 0xF) == kPageSmallRun) {
      uint64_t cls = 0;
      if (!SoundRun(word0, &cls) || RunIndexOf(word0, cls, block, page) < 0) return 0;
      if (!ArenaClaimFree(record, block)) return 0;
      CacheFreeBlock(record, cls, block);
      return 1;
    }
  }
  ArenaLock(record);
  uint64_t result = 0;
  ArenaHeader* wh = HeaderForWrite(record);
  const PageDescriptor* d = block >= wh->dataStart && block < wh->top ? PageDescForRead(record, page) : nullptr;
  if ((record->flags & kArenaFlagQuarantine) != 0 && d != nullptr && PageDescKind(d) == kPageSmallRun) {
    result = QuarantineBlock(record, block, d, page);
  } else {
    result = FreeBlockCentral(record, block);
  }
  ArenaUnlock(record);
  return result;
}

// Holds the freed block back in the ring, filled with 0xDB; the oldest of
// 64 held blocks is freed for good. Lock held.
uint64_t QuarantineBlock(ArenaRecord* record, uint64_t block, const PageDescriptor* d, uint64_t page) {
  uint64_t cls = 0;
  if (!SoundRun(d->word0, &cls) || RunIndexOf(d->word0, cls, block, page) < 0 || RunUsed(d->word0) == 0) return 0;
  ArenaHeader* h = HeaderForWrite(record);
  const uint64_t held = h->quarantineCount < kQuarantineEntries ? h->quarantineCount : kQuarantineEntries;
  for (uint64_t i = 0; i < held; ++i) {
    if (h->quarantine[(h->quarantineHead + i) % kQuarantineEntries] == block) return 0;
  }
  const uint64_t* markWord = WordAt(record, block + kArenaFreeMarkOffset);
  if (markWord == nullptr || *markWord == ArenaFreeMark(block)) return 0;  // already on its run's chain
  const uint64_t bytes = SizeClassTable[cls].size;
  NoteArenaWrite(record, block, bytes);
  uint64_t* words = WordAt(record, block);
  ArenaFillWords(words, bytes, kQuarantineFill);
  h->quarantineHead %= kQuarantineEntries;
  h->quarantineCount = held;
  if (h->quarantineCount == kQuarantineEntries) {
    const uint64_t oldest = h->quarantine[h->quarantineHead];
    h->quarantineHead = (h->quarantineHead + 1) % kQuarantineEntries;
    h->quarantineCount -= 1;
    (void)FreeBlockCentral(record, oldest);
  }
  h->quarantine[(h->quarantineHead + h->quarantineCount) % kQuarantineEntries] = block;
  h->quarantineCount += 1;
  return 1;
}

}  // namespace zav

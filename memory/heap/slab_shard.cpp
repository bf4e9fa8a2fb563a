// Slab shards: per size class, eight parking lists of freed S-heap blocks in
// front of the S heap's shared lists, so that a thread that frees and
// allocates small blocks needs no heap-wide lock. A thread uses the shard
// its thread id picks (consecutive thread ids land in different shards).
//
// A parked block keeps its header with the parked magic; its first payload
// word links to the next parked block. The magic changes by
// compare-and-swap, so of two frees of one block only one parks it. A list
// head that is not a parked block is reported and the list is reset. The
// common paths are inline (heap_internal.h) so that AllocS and FreeS run
// them without a call.
//
// In front of the shards, each thread keeps a small cache of parked blocks
// per class (SlabThreadCache), which AllocS and FreeS use without a lock;
// its lists meet the shard only in batches: a full list gives half of
// itself to the shard, an empty one takes up to half a list from it, or
// from another shard when the thread's own has none (a thread allocating
// what threads of other shards free).
#include <cstring>

#include "memory/heap/heap_internal.h"
#include "platform/base/large_data.h"

namespace zav::mm {

SlabShard SlabShards[kSlabShards][kSlabClasses] ZAV_LARGE_ZEROED;
uint8_t SlabShardsHeld[kSlabClasses];
constinit thread_local SlabThreadCache SlabCache = {};

namespace {

// The first 16 reports of each kind; the count always grows.
bool FirstSixteen(uint64_t* counter) { return zav_atomic_fetch_add_8(counter, 1, 5) < 16; }

inline uint64_t NextOf(uint64_t h) { return reinterpret_cast<uint64_t*>(h)[1]; }
inline void SetNext(uint64_t h, uint64_t next) { reinterpret_cast<uint64_t*>(h)[1] = next; }
// A parked block whose link can be followed.
inline bool ParkedSound(uint64_t h) {
  if (h < 4096 || *reinterpret_cast<const uint32_t*>(h) != kSMagicParked) return false;
  const uint64_t next = NextOf(h);
  return next == 0 || next >= 4096;
}

// The thread key whose destructor hands an ending thread's cache back.
PlatformOnce CacheKeyOnce = 0;
uint32_t CacheKey = 0;
int CacheKeyMade = 0;
void SlabCacheRetire(void*);
void MakeCacheKey() { CacheKeyMade = platform_pthread_key_create(&CacheKey, SlabCacheRetire) == 0; }

// Gives the chain first .. last (n blocks, parked, linked) of the class to
// the thread's shard in one step, or to the S heap's set when the shard
// would hold more than its cap.
ZAV_MM_TEXT void GiveChain(uint64_t first, uint64_t last, uint32_t n, uint64_t type) {
  const uint32_t shard = SlabShardIndex();
  SlabShard& s = SlabShards[shard][type];
  SlabShardLock(s);
  if (s.count + n <= kSlabShardCap) {
    SetNext(last, s.head);
    s.head = first;
    __atomic_store_n(&s.count, s.count + n, __ATOMIC_RELAXED);
    SlabShardUnlock(s);
    SlabShardMarkHeld(shard, type);
    return;
  }
  SlabShardUnlock(s);
  HeapOnce();
  uint32_t code = HeapSemTake(SHeapSem);
  ClassTablesEnsure(&SClassSet);
  ClassReleaseChain(&SClassSet, first, n, type);
  HeapSemGive(SHeapSem, code);
}

// Detaches up to n blocks from the head of a cache list and gives them
// away, keeping the list's room. The walk stops before a block that is no
// longer a sound parked block (its own pop reports it); a damaged head
// drops the list (its memory stays unused).
ZAV_MM_TEXT void SpillList(SlabThreadCache& c, uint64_t idx, uint32_t n) {
  const uint64_t first = c.head[idx];
  if (first == 0) return;
  if (!ParkedSound(first)) {
    c.head[idx] = 0;
    c.room[idx] = c.state == 1 ? static_cast<uint16_t>(SlabCacheCap(idx * 8)) : 0;
    return;
  }
  uint64_t last = first;
  uint32_t k = 1;
  while (k < n && NextOf(last) != 0 && ParkedSound(NextOf(last))) {
    last = NextOf(last);
    ++k;
  }
  c.head[idx] = NextOf(last);
  if (c.state == 1) c.room[idx] += static_cast<uint16_t>(k);
  GiveChain(first, last, k, idx * 2 - 1);
}

// Hands the whole cache back: the lists to the shard, and the thread's
// later calls go to the shard directly.
ZAV_MM_TEXT void SlabCacheRetire(void*) {
  SlabThreadCache& c = SlabCache;
  c.state = 2;
  SlabPageRunsRelease();
  for (uint64_t idx = 3; idx < kCacheClasses; ++idx) {
    c.room[idx] = 0;
    while (c.head[idx] != 0) SpillList(c, idx, UINT32_MAX);
  }
}

ZAV_MM_TEXT void SlabCacheSetUp() {
  SlabThreadCache& c = SlabCache;
  (void)SlabShardIndex();
  platform_pthread_once(&CacheKeyOnce, MakeCacheKey);
  if (CacheKeyMade == 0 || platform_pthread_setspecific(CacheKey, &c) != 0) {
    c.state = 2;  // nothing would hand the cache back: no cache
    return;
  }
  for (uint64_t idx = 3; idx < kCacheClasses; ++idx) c.room[idx] = SlabCacheCap(idx * 8);
  c.state = 1;
}

// Pops the head of a cache list, reporting a damaged one as a shard's pop
// does and resetting the list (its blocks stay unused).
ZAV_MM_TEXT uint64_t CachePop(SlabThreadCache& c, uint64_t idx) {
  const uint64_t h = c.head[idx];
  if (h == 0) return 0;
  if (ParkedSound(h)) {
    c.head[idx] = NextOf(h);
    c.room[idx] += 1;
    return h;
  }
  c.head[idx] = 0;
  c.room[idx] = static_cast<uint16_t>(SlabCacheCap(idx * 8));
  const uint64_t type = idx * 2 - 1;
  const int shard = static_cast<int>(SlabShardIndex());
  if (h < 4096) {
    if (FirstSixteen(&HeapCount.slabBadPop)) {
      platform_fprintf(platform_stderr, "SLAB_BAD_POP: Type=%d shard=%d head=%p ?????? resetting\n",
                       static_cast<int>(type), shard, reinterpret_cast<void*>(h));
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  const uint32_t magic = *reinterpret_cast<uint32_t*>(h);
  if (magic != kSMagicParked) {
    if (FirstSixteen(&HeapCount.slabBadMagic)) {
      platform_fprintf(platform_stderr,
                       "SLAB_BAD_MAGIC: Type=%d shard=%d old=%p magic=0x%x ?????? page reused; "
                       "resetting shard\n",
                       static_cast<int>(type), shard, reinterpret_cast<void*>(h), magic);
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  if (FirstSixteen(&HeapCount.slabBadNext)) {
    platform_fprintf(platform_stderr,
                     "SLAB_BAD_NEXT: Type=%d shard=%d old=%p next=%p ?????? resetting head to "
                     "NULL\n",
                     static_cast<int>(type), shard, reinterpret_cast<void*>(h),
                     reinterpret_cast<void*>(NextOf(h)));
    platform_fflush(platform_stderr);
  }
  return h;
}

// Detaches up to n sound parked blocks from the head of a shard into the
// (empty) cache list; the count moved, 0 when the shard has none. A
// damaged shard head is left for the shard's own pop to report.
ZAV_MM_TEXT uint32_t TakeFromShard(SlabThreadCache& c, uint64_t idx, SlabShard& s, uint32_t n) {
  SlabShardLock(s);
  const uint64_t first = s.head;
  if (first == 0 || !ParkedSound(first)) {
    SlabShardUnlock(s);
    return 0;
  }
  uint64_t last = first;
  uint32_t k = 1;
  while (k < n && NextOf(last) != 0 && ParkedSound(NextOf(last))) {
    last = NextOf(last);
    ++k;
  }
  s.head = NextOf(last);
  __atomic_store_n(&s.count, s.count - k, __ATOMIC_RELAXED);
  SlabShardUnlock(s);
  SetNext(last, 0);
  c.head[idx] = first;
  c.room[idx] -= static_cast<uint16_t>(k);
  c.fromSet[idx] = 0;
  return k;
}

// Moves up to n parked blocks into the (empty) cache list: from the
// thread's own shard, else from the first other shard that holds blocks of
// the class. The second case is a thread that allocates what threads of
// other shards free (a producer and its consumers): their spills reach it
// in one exchange of a list, instead of each block going back to the S
// heap's set and out of it again under SHeapSem. The other shards' counts
// are read without their locks (relaxed; every change of one is a relaxed
// store under its lock): a stale count costs at most a lock taken
// in vain or a shard passed over until the next refill.
ZAV_MM_TEXT uint32_t Refill(SlabThreadCache& c, uint64_t idx, uint32_t n) {
  const uint64_t type = idx * 2 - 1;
  const uint32_t own = SlabShardIndex();
  const uint8_t held = __atomic_load_n(&SlabShardsHeld[type], __ATOMIC_RELAXED);
  if ((held & (1u << own)) != 0) {
    if (const uint32_t k = TakeFromShard(c, idx, SlabShards[own][type], n); k != 0) return k;
  }
  for (uint32_t i = 1; i < kSlabShards; ++i) {
    const uint32_t other = (own + i) & (kSlabShards - 1);
    if ((held & (1u << other)) == 0) continue;
    SlabShard& s = SlabShards[other][type];
    if (__atomic_load_n(&s.count, __ATOMIC_RELAXED) == 0) continue;
    if (const uint32_t k = TakeFromShard(c, idx, s, n); k != 0) return k;
  }
  return 0;
}

}  // namespace

ZAV_MM_TEXT uint32_t SlabShardSlow() {
  uint32_t s = static_cast<uint32_t>(platform_thread_tid() & (kSlabShards - 1));
  SlabCache.shardPlusOne = s + 1;
  return s;
}

ZAV_MM_TEXT uint64_t SlabCacheAllocSlow(uint64_t total) {
  SlabThreadCache& c = SlabCache;
  if (c.state == 0) SlabCacheSetUp();
  const uint64_t type = total / 4 - 1;
  if (c.state != 1 || total > kLargestCarvedBlock) return SlabPopForAlloc(type);
  const uint64_t idx = total / 8;
  uint64_t h = CachePop(c, idx);
  if (h == 0 && Refill(c, idx, SlabCacheCap(total) / 2) != 0) h = CachePop(c, idx);
  if (h == 0) return SlabPopForAlloc(type);  // reports a damaged shard head
  ZeroWords(h + 8, total - 16);
  return h;
}

ZAV_MM_TEXT uint64_t SlabCacheFillFromSet(uint64_t total) {
  SlabThreadCache& c = SlabCache;
  if (c.state == 0) SlabCacheSetUp();
  if (c.state != 1 || total > kLargestCarvedBlock) return 0;
  const uint64_t idx = total / 8;
  if (c.head[idx] != 0) return 0;
  if (c.fromSet[idx] < SlabFillAfter(total)) {
    c.fromSet[idx] += 1;
    return 0;
  }
  // One block is handed out; the others take room on the list.
  uint64_t want = SlabCacheCap(total) / 2;
  if (want > kSlabFillMax) want = kSlabFillMax;
  if (want > uint64_t{c.room[idx]} + 1) want = uint64_t{c.room[idx]} + 1;
  if (want < 2) return 0;
  uint64_t blocks[kSlabFillMax];
  HeapOnce();
  uint32_t code = HeapSemTake(SHeapSem);
  ClassTablesEnsure(&SClassSet);
  const uint64_t n = ClassDispenseBatch(&SClassSet, total / 4 - 1, blocks, want);
  HeapSemGive(SHeapSem, code);
  if (n == 0) return 0;
  // Parked as a free parks them: magic, total and guard, the link after
  // the header; the second block taken ends up at the head.
  const uint64_t header = kSMagicParked | total << 32;
  for (uint64_t k = n; k-- > 1;) {
    const uint64_t h = blocks[k];
    std::memcpy(reinterpret_cast<void*>(h), &header, 8);
    std::memcpy(reinterpret_cast<void*>(h + total - 8), &kGuardWord, 8);
    SetNext(h, c.head[idx]);
    c.head[idx] = h;
    c.room[idx] -= 1;
  }
  const uint64_t h = blocks[0];
  ZeroWords(h + 8, total - 16);
  return h;
}

ZAV_MM_TEXT void SlabParkHeld(uint64_t h, uint64_t total) {
  SlabThreadCache& c = SlabCache;
  if (c.state == 0) SlabCacheSetUp();
  const uint64_t type = total / 4 - 1;
  if (c.state == 1 && total <= kLargestCarvedBlock) {
    const uint64_t idx = total / 8;
    if (c.room[idx] == 0) SpillList(c, idx, SlabCacheCap(total) / 2);
    if (c.room[idx] != 0) {
      SetNext(h, c.head[idx]);
      c.head[idx] = h;
      c.room[idx] -= 1;
      return;
    }
  }
  SetNext(h, 0);
  GiveChain(h, h, 1, type);
}

ZAV_MM_TEXT uint64_t SlabPopDamaged(SlabShard& s, uint64_t type, uint32_t shard) {
  const uint64_t h = s.head;
  if (h < 4096) {
    s.head = 0;
    SlabShardUnlock(s);
    if (FirstSixteen(&HeapCount.slabBadPop)) {
      platform_fprintf(platform_stderr, "SLAB_BAD_POP: Type=%d shard=%d head=%p ?????? resetting\n",
                       static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h));
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  const uint32_t magic = *reinterpret_cast<uint32_t*>(h);
  if (magic != kSMagicParked) {
    s.head = 0;
    SlabShardUnlock(s);
    if (FirstSixteen(&HeapCount.slabBadMagic)) {
      platform_fprintf(platform_stderr,
                       "SLAB_BAD_MAGIC: Type=%d shard=%d old=%p magic=0x%x ?????? page reused; "
                       "resetting shard\n",
                       static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h),
                       magic);
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  const uint64_t next = reinterpret_cast<uint64_t*>(h)[1];
  s.head = 0;
  __atomic_store_n(&s.count, s.count - 1, __ATOMIC_RELAXED);
  SlabShardUnlock(s);
  if (FirstSixteen(&HeapCount.slabBadNext)) {
    platform_fprintf(platform_stderr,
                     "SLAB_BAD_NEXT: Type=%d shard=%d old=%p next=%p ?????? resetting head to "
                     "NULL\n",
                     static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h),
                     reinterpret_cast<void*>(next));
    platform_fflush(platform_stderr);
  }
  std::memset(reinterpret_cast<void*>(h), 0, (type + 1) * 4);
  return h;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT uint64_t SlabShardOf() { return SlabShardIndex(); }

ZAV_MM_TEXT void SlabLock(uint64_t type, uint64_t shard) {
  SlabShardLock(SlabShards[shard & (kSlabShards - 1)][type & (kSlabClasses - 1)]);
}

ZAV_MM_TEXT void SlabUnlock(uint64_t type, uint64_t shard) {
  SlabShardUnlock(SlabShards[shard & (kSlabShards - 1)][type & (kSlabClasses - 1)]);
}

ZAV_MM_TEXT int64_t SlabPush(uint64_t type, uint64_t header) {
  return SlabPushInline(type, header);
}

ZAV_MM_TEXT uint64_t SlabPop(uint64_t type) {
  if (type < 3 || type >= kSlabClasses) return 0;
  SlabThreadCache& c = SlabCache;
  const uint64_t total = (type + 1) * 4;
  if (c.state == 1 && total % 8 == 0 && total <= kLargestCarvedBlock) {
    const uint64_t h = CachePop(c, total / 8);
    if (h != 0) {
      std::memset(reinterpret_cast<void*>(h), 0, total);
      return h;
    }
  }
  uint64_t h = SlabPopForAlloc(type);
  if (h != 0) {
    // The inline path leaves the header and the guard to its caller.
    std::memset(reinterpret_cast<void*>(h), 0, 8);
    std::memset(reinterpret_cast<void*>(h + (type + 1) * 4 - 8), 0, 8);
  }
  return h;
}

}  // extern "C"

namespace zav::mm {

ZAV_MM_TEXT int64_t SlabKeepPageRun(uint64_t h, uint64_t total, uint64_t run_bytes) {
  SlabThreadCache& c = SlabCache;
  if (c.state == 0) SlabCacheSetUp();
  const uint64_t units = (total + 4095) / 4096;
  if (c.state != 1 || units == 0 || units > kPageRunUnits || run_bytes != units * kPgPageSize)
    return 0;
  const uint64_t idx = units - 1;
  if (c.pageRunCount[idx] >= kPageRunsKept) return 0;
  reinterpret_cast<uint64_t*>(h)[1] = c.pageRun[idx];
  c.pageRun[idx] = h;
  c.pageRunCount[idx] += 1;
  return 1;
}

ZAV_MM_TEXT uint64_t SlabTakePageRun(uint64_t total, uint64_t units) {
  SlabThreadCache& c = SlabCache;
  if (c.state != 1 || units == 0 || units > kPageRunUnits) return 0;
  const uint64_t idx = units - 1;
  const uint64_t h = c.pageRun[idx];
  if (h == 0) return 0;
  c.pageRun[idx] = reinterpret_cast<const uint64_t*>(h)[1];
  c.pageRunCount[idx] -= 1;
  // The freed block's total was checked against the run when it was kept.
  const uint64_t used = reinterpret_cast<const SHeader*>(h)->total;
  platform_clear_dirty(reinterpret_cast<void*>(h), used > total ? used : total);
  return h;
}

ZAV_MM_TEXT void SlabPageRunsRelease() {
  SlabThreadCache& c = SlabCache;
  for (uint64_t idx = 0; idx < kPageRunUnits; ++idx) {
    uint64_t h = c.pageRun[idx];
    c.pageRun[idx] = 0;
    c.pageRunCount[idx] = 0;
    while (h != 0) {
      const uint64_t next = reinterpret_cast<const uint64_t*>(h)[1];
      PgMemoryFree(reinterpret_cast<void*>(h));
      h = next;
    }
  }
}

}  // namespace zav::mm

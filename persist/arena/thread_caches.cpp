// Per-thread caches of small blocks: one cache per thread and arena, a
// stack of up to 32 block offsets per size class. Allocations pop and frees
// push without the arena lock and without writing the arena's bookkeeping;
// a class that runs dry refills with up to 16 blocks under the lock, and a
// full one sends its 16 oldest back. Before a checkpoint and at close every
// cache of the arena goes back to the runs.
//
// Each cache has a guard word of its own, taken by the owner around a push
// or pop and by anyone who drains it (after the arena lock), so a drain by
// another thread never interleaves with the owner's work. A cache carries
// the instance number of the mapping it serves: close drains its arena's
// caches and hands them, marked with instance 0, to a process-wide list
// that later mappings take from, instead of unmapping memory that another
// thread's table may still point at. A thread that finds its cache marked
// with another instance leaves it alone.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kRefillBlocks = 16;
constexpr uint64_t kCacheMapBytes = 8192;  // one cache, rounded up to host pages

struct ThreadCachePair {
  ThreadCache* cache;
  uint64_t instance;
};

struct ThreadCacheTable {
  ThreadCachePair pairs[kArenaRecordSlots];
};
static_assert(sizeof(ThreadCacheTable) == 1024);

thread_local ThreadCacheTable* t_CacheTable = nullptr;

ThreadCache* g_RetiredCaches = nullptr;  // caches of closed arenas, free for any later mapping
uint64_t g_RetiredLock = 0;

void GuardTake(ThreadCache* cache) { ArenaSpinAcquire(&cache->guard); }
void GuardDrop(ThreadCache* cache) { ArenaSpinRelease(&cache->guard); }

ThreadCache* TakeRetiredCache() {
  ArenaSpinAcquire(&g_RetiredLock);
  ThreadCache* cache = g_RetiredCaches;
  if (cache != nullptr) g_RetiredCaches = cache->next;
  ArenaSpinRelease(&g_RetiredLock);
  return cache;
}

// A cache for the calling thread's next use; guard free, every field zero.
ThreadCache* FreshCache() {
  ThreadCache* cache = TakeRetiredCache();
  if (cache == nullptr) return reinterpret_cast<ThreadCache*>(platform_page_map(kCacheMapBytes));
  GuardTake(cache);
  cache->inUse = 0;
  cache->next = nullptr;
  for (uint64_t& n : cache->count) n = 0;
  cache->instance = 0;
  GuardDrop(cache);
  return cache;
}

// The thread's cache of the arena when its table pair is valid for this
// mapping, else the one ThreadCacheFor finds or makes.
ThreadCache* CacheOfThread(ArenaRecord* record) {
  ThreadCacheTable* table = t_CacheTable;
  if (table != nullptr && record->slot < kArenaRecordSlots) {
    const ThreadCachePair& pair = table->pairs[record->slot];
    if (pair.cache != nullptr && pair.instance == record->instance) return pair.cache;
  }
  return ThreadCacheFor(record);
}

bool Serves(const ThreadCache* cache, const ArenaRecord* record) {
  return cache != nullptr && cache->instance != 0 && cache->instance == record->instance;
}

void SubtractAllocs(ArenaRecord* record, uint64_t n) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h != nullptr && n != 0) h->allocs -= n;
}

// Takes the arena lock, then the cache's guard: the cache with its guard
// held while it still serves this arena, else null (its guard given back).
// The slow paths of a take and a give decide under both.
ThreadCache* LockWithServingCache(ArenaRecord* record, ThreadCache* cache) {
  ArenaLock(record);
  if (cache == nullptr) return nullptr;
  GuardTake(cache);
  if (Serves(cache, record)) return cache;
  GuardDrop(cache);
  return nullptr;
}

}  // namespace

ThreadCache* ThreadCacheFor(ArenaRecord* record) {
  if (record->slot == 0 || record->slot >= kArenaRecordSlots) return nullptr;
  if (t_CacheTable == nullptr) {
    t_CacheTable = reinterpret_cast<ThreadCacheTable*>(platform_page_map(sizeof(ThreadCacheTable)));
    if (t_CacheTable == nullptr) return nullptr;
  }
  ArenaLock(record);
  ThreadCache* cache = nullptr;
  for (ThreadCache* c = reinterpret_cast<ThreadCache*>(record->cacheBlocks); c != nullptr; c = c->next) {
    if (c->inUse == 0) {
      cache = c;
      break;
    }
  }
  if (cache == nullptr) {
    cache = FreshCache();
    if (cache != nullptr) {
      GuardTake(cache);
      cache->instance = record->instance;
      cache->next = reinterpret_cast<ThreadCache*>(record->cacheBlocks);
      GuardDrop(cache);
      record->cacheBlocks = reinterpret_cast<uint64_t>(cache);
    }
  }
  if (cache != nullptr) cache->inUse = 1;
  ArenaUnlock(record);
  if (cache == nullptr) return nullptr;
  t_CacheTable->pairs[record->slot] = ThreadCachePair{cache, record->instance};
  return cache;
}

// Arena lock and the cache's guard held.
void DrainCache(ArenaRecord* record, ThreadCache* cache) {
  uint64_t returned = 0;
  for (uint64_t c = 0; c < kArenaSizeClasses; ++c) {
    for (uint64_t i = 0; i < cache->count[c]; ++i) returned += RunFreeOffset(record, cache->slot[c][i] & ~uint64_t{1});
    cache->count[c] = 0;
  }
  SubtractAllocs(record, returned);
}

uint64_t CacheRefill(ArenaRecord* record, ThreadCache* cache, uint64_t cls) {
  cache = LockWithServingCache(record, cache);
  uint64_t k = 0;
  if (cache != nullptr) {
    for (; k < kRefillBlocks; ++k) {
      const uint64_t block = RunAllocBlock(record, cls);
      if (block == 0) break;
      cache->slot[cls][k] = block;
    }
    if (k != 0) HeaderForWrite(record)->allocs += k;
    if (k == 0) DrainCache(record, cache);
  }
  if (k == 0) {
    if (cache != nullptr) GuardDrop(cache);
    const uint64_t block = RunAllocBlock(record, cls);
    if (block != 0) HeaderForWrite(record)->allocs += 1;
    ArenaUnlock(record);
    return block;
  }
  for (uint64_t i = 0; i < k / 2; ++i) {
    const uint64_t t = cache->slot[cls][i];
    cache->slot[cls][i] = cache->slot[cls][k - 1 - i];
    cache->slot[cls][k - 1 - i] = t;
  }
  cache->count[cls] = k - 1;
  const uint64_t block = cache->slot[cls][k - 1];
  GuardDrop(cache);
  ArenaUnlock(record);
  return block;
}

void CacheOverflow(ArenaRecord* record, ThreadCache* cache, uint64_t cls, uint64_t block) {
  cache = LockWithServingCache(record, cache);
  if (cache == nullptr) {
    SubtractAllocs(record, RunFreeOffset(record, block & ~uint64_t{1}));
    ArenaUnlock(record);
    return;
  }
  if (cache->count[cls] < kArenaCacheDepth) {  // drained meanwhile: there is room again
    cache->slot[cls][cache->count[cls]++] = block | 1;
    GuardDrop(cache);
    ArenaUnlock(record);
    return;
  }
  uint64_t returned = 0;
  for (uint64_t i = 0; i < kRefillBlocks; ++i) returned += RunFreeOffset(record, cache->slot[cls][i] & ~uint64_t{1});
  SubtractAllocs(record, returned);
  for (uint64_t i = 0; i < kRefillBlocks; ++i) cache->slot[cls][i] = cache->slot[cls][kRefillBlocks + i];
  cache->slot[cls][kRefillBlocks] = block | 1;
  cache->count[cls] = kRefillBlocks + 1;
  GuardDrop(cache);
  ArenaUnlock(record);
}

uint64_t CacheAllocBlock(ArenaRecord* record, uint64_t cls) {
  ThreadCache* cache = CacheOfThread(record);
  if (cache != nullptr) {
    GuardTake(cache);
    if (Serves(cache, record) && cache->count[cls] != 0) {
      const uint64_t block = cache->slot[cls][--cache->count[cls]];
      GuardDrop(cache);
      return block;
    }
    GuardDrop(cache);
  }
  return CacheRefill(record, cache, cls);
}

void CacheFreeBlock(ArenaRecord* record, uint64_t cls, uint64_t block) {
  ThreadCache* cache = CacheOfThread(record);
  if (cache != nullptr) {
    GuardTake(cache);
    if (Serves(cache, record) && cache->count[cls] < kArenaCacheDepth) {
      cache->slot[cls][cache->count[cls]++] = block | 1;
      GuardDrop(cache);
      return;
    }
    GuardDrop(cache);
  }
  CacheOverflow(record, cache, cls, block);
}

void FlushArenaCaches(ArenaRecord* record) {
  if (record == nullptr || record->threadCaches == 0) return;
  ArenaLock(record);
  for (ThreadCache* c = reinterpret_cast<ThreadCache*>(record->cacheBlocks); c != nullptr; c = c->next) {
    GuardTake(c);
    DrainCache(record, c);
    GuardDrop(c);
  }
  ArenaUnlock(record);
}

void RetireArenaCaches(ArenaRecord* record) {
  ArenaLock(record);
  ThreadCache* c = reinterpret_cast<ThreadCache*>(record->cacheBlocks);
  record->cacheBlocks = 0;
  while (c != nullptr) {
    ThreadCache* next = c->next;
    GuardTake(c);
    DrainCache(record, c);
    c->instance = 0;
    c->inUse = 0;
    GuardDrop(c);
    ArenaSpinAcquire(&g_RetiredLock);
    c->next = g_RetiredCaches;
    g_RetiredCaches = c;
    ArenaSpinRelease(&g_RetiredLock);
    c = next;
  }
  ArenaUnlock(record);
}

void DetachThreadCaches() {
  ThreadCacheTable* table = t_CacheTable;
  if (table == nullptr) return;
  for (uint64_t s = 1; s < kArenaRecordSlots; ++s) {
    const ThreadCachePair pair = table->pairs[s];
    ArenaRecord* record = &g_Arena.pool.records[s];
    if (__atomic_load_n(&g_Arena.pool.inUse[s], __ATOMIC_ACQUIRE) == 0 || pair.cache == nullptr ||
        pair.instance != record->instance)
      continue;
    ArenaLock(record);
    GuardTake(pair.cache);
    if (Serves(pair.cache, record)) {
      DrainCache(record, pair.cache);
      pair.cache->inUse = 0;
    }
    GuardDrop(pair.cache);
    ArenaUnlock(record);
  }
  for (ThreadCachePair& pair : table->pairs) pair = ThreadCachePair{nullptr, 0};
}

uint64_t CachedBlockCount(ArenaRecord* record) {
  if (record == nullptr || record->threadCaches == 0) return 0;
  uint64_t n = 0;
  for (const ThreadCache* c = reinterpret_cast<const ThreadCache*>(__atomic_load_n(&record->cacheBlocks, __ATOMIC_ACQUIRE));
       c != nullptr; c = c->next) {
    for (uint64_t k = 0; k < kArenaSizeClasses; ++k) n += __atomic_load_n(&c->count[k], __ATOMIC_RELAXED);
  }
  return n;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_FlushCaches(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (record != nullptr && record->fd >= 0) FlushArenaCaches(record);
  return ArenaReturn(tc, 1);
}

ZAV_ENTRY uint64_t Arena_ThreadDetach(uint64_t*, uint64_t, ThreadContext* tc) {
  DetachThreadCaches();
  return ArenaReturn(tc, 1);
}

}  // extern "C"

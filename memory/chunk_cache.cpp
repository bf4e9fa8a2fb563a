// The chunk heap's thread caches: the small chunks a thread freed wait in
// a batch of the thread's own until kChBatch of them enter the string
// quarantine's ring together under one ChunkSem trip, and the chunks the
// ring pushes out on that trip become the thread's ready chunks, which
// AllocCh hands out without ChunkSem. No chunk skips the quarantine: a
// freed chunk waits in the batch at least as long as it would have waited
// outside the ring, and its age counts from its entry into the ring.
#include <cstring>

#include "memory/detail/heap_internal.h"
#include "memory/detail/settings.h"

namespace zav::mm {

constinit thread_local ChThreadCache ChCache = {};

namespace {

// The thread key whose destructor hands an ending thread's cache back.
PlatformOnce ChCacheKeyOnce = 0;
uint32_t ChCacheKey = 0;
int ChCacheKeyMade = 0;

void ChCacheRetire(void*);
void MakeChCacheKey() {
  ChCacheKeyMade = platform_pthread_key_create(&ChCacheKey, ChCacheRetire) == 0;
}

inline uint64_t Link(uint64_t h) { return *reinterpret_cast<const uint64_t*>(h); }

// Takes a chunk that has left the quarantine: onto its ready list while the
// list has room, else back to the class set. The caller holds ChunkSem.
ZAV_MM_TEXT void TakeOut(ChThreadCache& c, uint64_t chunk, uint64_t type) {
  const uint64_t total = (type + 1) * 4;
  const uint64_t idx = total / 8;
  if (c.state == 1 && total % 8 == 0 && idx < kChCacheClasses && c.count[idx] < ChCacheCap(total)) {
    *reinterpret_cast<uint64_t*>(chunk) = c.head[idx];
    c.head[idx] = chunk;
    c.count[idx] += 1;
    return;
  }
  ClassRelease(&ChClassSet, chunk, type);
}

// Enters the batch into the ring; the caller holds ChunkSem.
ZAV_MM_TEXT void EnterBatch(ChThreadCache& c) {
  if (c.batchCount == 0) return;
  StrQuarEntry out[kChBatch];
  __atomic_store_n(&c.busy, 1, __ATOMIC_RELAXED);
  const uint64_t n = StrQuarPutBatch(c.batch, c.batchType, c.batchCount, out);
  c.batchCount = 0;
  __atomic_store_n(&c.busy, 0, __ATOMIC_RELAXED);
  for (uint64_t i = 0; i < n; ++i) ChPrefetchForWrite(out[i].chunk, (out[i].type + 1) * 4);
  for (uint64_t i = 0; i < n; ++i) TakeOut(c, out[i].chunk, out[i].type);
}

ZAV_MM_TEXT void ChCacheRetire(void*) {
  ChThreadCache& c = ChCache;
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  c.state = 2;
  ChCacheGiveBackLocked(c);
  HeapSemGive(ChunkSem, code);
}

}  // namespace

ZAV_MM_TEXT void ChCacheSetUp() {
  ChThreadCache& c = ChCache;
  // The chunk diagnostics watch every dispense and release of the class
  // set: with them on, the thread goes to the set each time.
  if (ChDiagEnabled() != 0) {
    c.state = 2;
    return;
  }
  platform_pthread_once(&ChCacheKeyOnce, MakeChCacheKey);
  if (ChCacheKeyMade == 0 || platform_pthread_setspecific(ChCacheKey, &c) != 0) {
    c.state = 2;  // nothing would hand the cache back: no cache
    return;
  }
  c.state = 1;
}

ZAV_MM_TEXT void ChCacheGiveBackLocked(ChThreadCache& c) {
  if (__atomic_load_n(&c.busy, __ATOMIC_RELAXED) != 0) {
    c.batchCount = 0;
    c.busy = 0;
  }
  const uint32_t state = c.state;
  c.state = 2;  // what leaves the ring now goes to the class set
  EnterBatch(c);
  c.state = state;
  for (uint64_t idx = 5; idx < kChCacheClasses; ++idx) {
    uint64_t h = c.head[idx];
    c.head[idx] = 0;
    c.count[idx] = 0;
    // A link that no chunk could have left ends the walk: what follows it
    // stays unused.
    while (h != 0 && h >= 0x10000 && (h & 7) == 0) {
      const uint64_t next = Link(h);
      ClassRelease(&ChClassSet, h, idx * 2 - 1);
      h = next;
    }
  }
}

// The ring's outs become ready chunks after ChunkSem is given back: they
// belong to this thread alone by then, and linking them touches memory
// that has long gone cold. Only those beyond the lists' room go back to the
// class set, under a second trip.
ZAV_MM_TEXT void ChCacheFlushBatch() {
  ChThreadCache& c = ChCache;
  HeapOnce();
  StrQuarEntry out[kChBatch];
  uint32_t code = HeapSemTake(ChunkSem);
  __atomic_store_n(&c.busy, 1, __ATOMIC_RELAXED);
  const uint64_t n = StrQuarPutBatch(c.batch, c.batchType, c.batchCount, out);
  c.batchCount = 0;
  __atomic_store_n(&c.busy, 0, __ATOMIC_RELAXED);
  HeapSemGive(ChunkSem, code);
  // The outs are the chunks the next allocations take: all their lines
  // are asked for at once, so that their misses overlap.
  for (uint64_t i = 0; i < n; ++i) ChPrefetchForWrite(out[i].chunk, (out[i].type + 1) * 4);
  uint64_t spill = 0;
  const bool keep = c.state == 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t total = (out[i].type + 1) * 4;
    const uint64_t idx = total / 8;
    if (keep && total % 8 == 0 && idx < kChCacheClasses && c.count[idx] < ChCacheCap(total)) {
      *reinterpret_cast<uint64_t*>(out[i].chunk) = c.head[idx];
      c.head[idx] = out[i].chunk;
      c.count[idx] += 1;
    } else {
      out[spill++] = out[i];
    }
  }
  if (spill == 0) return;
  code = HeapSemTake(ChunkSem);
  for (uint64_t i = 0; i < spill; ++i) ClassRelease(&ChClassSet, out[i].chunk, out[i].type);
  HeapSemGive(ChunkSem, code);
}

ZAV_MM_TEXT uint64_t ChCacheRefill(uint64_t total, int64_t size, uint64_t caller) {
  ChThreadCache& c = ChCache;
  const uint64_t idx = total / 8;
  const uint64_t type = total / 4 - 1;
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  EnterBatch(c);
  if (c.head[idx] == 0) {
    ClassTablesEnsure(&ChClassSet);
    ChCheckFirstListedPage(type, size);
    // Half a list at a time: the rest of the room is for the ring's outs.
    const uint16_t want = ChCacheCap(total) / 2;
    for (uint16_t k = 0; k < want; ++k) {
      const uint64_t b = ClassDispense(&ChClassSet, type);
      if (b == 0) {
        if (k == 0) PgFatal("no block of a valid size class", 1, caller);
        break;
      }
      *reinterpret_cast<uint64_t*>(b) = c.head[idx];
      c.head[idx] = b;
      c.count[idx] += 1;
    }
  }
  const uint64_t h = c.head[idx];
  c.head[idx] = Link(h);
  c.count[idx] -= 1;
  HeapSemGive(ChunkSem, code);
  return h;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT void ChThreadCacheFlush() {
  ChThreadCache& c = ChCache;
  if (c.state != 1) return;
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  ChCacheGiveBackLocked(c);
  HeapSemGive(ChunkSem, code);
}

}  // extern "C"

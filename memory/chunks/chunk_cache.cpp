// The chunk heap's thread caches: the small chunks a thread freed wait in
// a batch of the thread's own until kChBatch of them enter the thread's own
// quarantine ring together, and the chunks that leave that ring (once N
// further chunks have been freed in the process) become the thread's ready
// chunks, which AllocCh hands out without ChunkSem. Placing a chunk among
// the ready ones writes only the thread's own arrays. No chunk skips the
// quarantine: a freed chunk waits in the batch at least as long as it would
// have waited outside a ring, its count of further frees starts when its
// batch enters, and its age when the exact clock is read for that entry.
// A thread whose ring could not be made uses the shared ring under
// ChunkSem, as every thread's ring goes over to it when the thread ends.
#include <cstddef>
#include <cstring>

#include "memory/heap/heap_internal.h"
#include "memory/pages/settings.h"
#include "platform/base/large_data.h"

namespace zav::mm {

constinit thread_local ChThreadCache ChCache = {};
ChThreadRing* ChRings = nullptr;
uint64_t ChFreedCount = 0;

namespace {

// The thread key whose destructor hands an ending thread's cache back.
PlatformOnce ChCacheKeyOnce = 0;
uint32_t ChCacheKey = 0;
int ChCacheKeyMade = 0;

void ChCacheRetire(void*);
void MakeChCacheKey() {
  ChCacheKeyMade = platform_pthread_key_create(&ChCacheKey, ChCacheRetire) == 0;
}

// A ready queue's entry that no chunk could have left: the queue's walk
// ends there, and what follows stays unused.
inline bool Impossible(uint64_t h) { return h < 0x10000 || (h & 7) != 0; }

// True when the ready queue of class index idx is there, made now if not.
ZAV_MM_TEXT bool ReadyMadeSlow(ChThreadCache& c, uint64_t idx) {
  c.ready[idx] = static_cast<uint64_t*>(platform_calloc(kChCacheCaps.cap[idx], sizeof(uint64_t)));
  return c.ready[idx] != nullptr;
}
inline bool ReadyMade(ChThreadCache& c, uint64_t idx) {
  return c.ready[idx] != nullptr || ReadyMadeSlow(c, idx);
}

// Places a chunk that has left the quarantine on its ready queue, when the
// thread keeps its class and the queue has room. False: the caller frees it.
[[gnu::always_inline]] inline bool Keep(ChThreadCache& c, uint64_t chunk, uint64_t type) {
  const uint64_t total = (type + 1) * 4;
  const uint64_t idx = total / 8;
  return c.state == 1 && total % 8 == 0 && idx < kChCacheClasses && ChReadyPush(c, idx, chunk);
}

// Takes a chunk that has left the quarantine: onto its ready queue while
// the queue has room, else back to the class set. The caller holds ChunkSem.
ZAV_MM_TEXT void TakeOut(ChThreadCache& c, uint64_t chunk, uint64_t type) {
  if (!Keep(c, chunk, type)) ClassRelease(&ChClassSet, chunk, type);
}

inline void RingLock(ChThreadRing* r, uint32_t who) {
  uint32_t expected = 0;
  while (__builtin_expect(!__atomic_compare_exchange_n(&r->lock, &expected, who, false,
                                                       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED), 0)) {
    expected = 0;
    platform_cpu_relax(0);
  }
}
inline void RingUnlock(ChThreadRing* r) { __atomic_store_n(&r->lock, 0, __ATOMIC_RELEASE); }

inline uint64_t OldestSlot(const ChThreadRing* r) {
  return r->head >= r->count ? r->head - r->count : r->head + r->capacity - r->count;
}

// Takes the ring's entry at slot at out of its bytes and clears it; at moves
// to the next slot. The caller, holding the ring's lock, lowers the count.
inline uint64_t TakeRingEntry(ChThreadRing* r, uint64_t* at) {
  ChRingEntry& e = r->entries[*at];
  const uint64_t chunk = e.chunk;
  __atomic_store_n(&r->bytes, r->bytes - ChRingEntryBytes(chunk), __ATOMIC_RELAXED);  // RingTrim peeks unlocked
  e = {};
  *at = *at + 1 == r->capacity ? 0 : *at + 1;
  return chunk;
}

// Chunks passed on between threads: per class, the chunks that left a
// thread's ring and found its ready queue of the class full, held for the
// next thread whose queue of the class runs dry. A thread that frees what
// another thread makes (a consumer of a producer's strings) would
// otherwise give them back to the class set under ChunkSem, emptying the
// class pages one by one (each empty page handed back to the page
// allocator), while the making thread carves its refills out of new pages
// under ChunkSem. Every chunk here has waited out its quarantine, as a
// ready chunk has: what AllocCh hands out of it is written whole then.
// A list holds at most one ready queue's worth of its class; its entries
// array is made at the class's first pass. Lock order: ChunkSem before a
// list's lock, and nothing is taken under a list's lock.
struct alignas(64) ChPassList {
  uint32_t lock;     // 0 free, 1 held
  uint32_t count;    // chunks listed
  uint64_t* chunks;  // their headers, ChCacheCap entries, the newest last
};
ChPassList ChPassed[kChCacheClasses] ZAV_LARGE_ZEROED;

inline void PassLock(ChPassList& l) {
  while (__builtin_expect(__atomic_exchange_n(&l.lock, 1, __ATOMIC_ACQUIRE) != 0, 0)) platform_cpu_relax(0);
}
inline void PassUnlock(ChPassList& l) { __atomic_store_n(&l.lock, 0, __ATOMIC_RELEASE); }

// Lists what it can of the n outs (packed words) that found no room on the
// thread's ready queues; the others are moved to the front of out, and
// their count is returned.
ZAV_MM_TEXT uint64_t PassOn(const ChThreadCache& c, uint64_t* out, uint64_t n) {
  if (c.state != 1) return n;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n;) {
    const uint64_t type = ChPackedType(out[i]);
    uint64_t end = i + 1;
    while (end < n && ChPackedType(out[end]) == type) ++end;
    const uint64_t total = (type + 1) * 4;
    const uint64_t idx = total / 8;
    if (total % 8 == 0 && idx < kChCacheClasses) {
      ChPassList& l = ChPassed[idx];
      const uint32_t cap = kChCacheCaps.cap[idx];
      if (__atomic_load_n(&l.chunks, __ATOMIC_ACQUIRE) == nullptr) {
        auto* made = static_cast<uint64_t*>(platform_calloc(cap, sizeof(uint64_t)));
        uint64_t* expected = nullptr;
        if (made != nullptr &&
            !__atomic_compare_exchange_n(&l.chunks, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
          platform_free(made);  // another thread made it first
      }
      if (__atomic_load_n(&l.chunks, __ATOMIC_ACQUIRE) != nullptr) {
        PassLock(l);
        uint32_t count = l.count;
        for (; i < end && count < cap; ++i) l.chunks[count++] = ChPackedHeader(out[i]);
        __atomic_store_n(&l.count, count, __ATOMIC_RELAXED);  // read as a hint without the lock
        PassUnlock(l);
      }
    }
    for (; i < end; ++i) out[kept++] = out[i];
  }
  return kept;
}

// Moves up to half a queue of the listed chunks of class index idx, the
// newest first, onto the thread's (empty) ready queue; false when none
// are listed.
ZAV_MM_TEXT bool TakePassed(ChThreadCache& c, uint64_t idx) {
  ChPassList& l = ChPassed[idx];
  if (__atomic_load_n(&l.count, __ATOMIC_RELAXED) == 0 || !ReadyMade(c, idx)) return false;
  const uint32_t want = kChCacheCaps.cap[idx] / 2;
  PassLock(l);
  uint32_t count = l.count;
  const uint32_t stop = count > want ? count - want : 0;
  while (count > stop && ChReadyPush(c, idx, l.chunks[count - 1])) --count;
  const bool took = count != l.count;
  __atomic_store_n(&l.count, count, __ATOMIC_RELAXED);
  PassUnlock(l);
  return took;
}

// Gives every listed chunk back to the class set; the caller holds ChunkSem.
ZAV_MM_TEXT void PassedGiveBackLocked() {
  for (uint64_t idx = 5; idx < kChCacheClasses; ++idx) {
    ChPassList& l = ChPassed[idx];
    if (__atomic_load_n(&l.count, __ATOMIC_RELAXED) == 0) continue;
    // Out of the list first: a release that faults on a damaged chunk
    // leaves no list locked.
    uint64_t chunks[2 * kChBatch];  // a queue's worth: two batches at most
    PassLock(l);
    const uint32_t n = l.count;
    std::memcpy(chunks, l.chunks, n * sizeof(uint64_t));
    __atomic_store_n(&l.count, uint32_t{0}, __ATOMIC_RELAXED);
    PassUnlock(l);
    for (uint32_t i = 0; i < n; ++i) ClassRelease(&ChClassSet, chunks[i], idx * 2 - 1);
  }
}

// Makes the thread's ring and lists it, under ChunkSem; without the shared
// ring's capacity or the memory, the thread goes on with the shared ring.
ZAV_MM_TEXT void RingMake(ChThreadCache& c) {
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  const uint64_t n = StrQuarInit();
  auto* r = n != 0 ? static_cast<ChThreadRing*>(platform_calloc(1, sizeof(ChThreadRing))) : nullptr;
  const uint64_t first = (n < kChRingFirst ? n : kChRingFirst) + kChBatch;
  if (r != nullptr) {
    r->entries = static_cast<ChRingEntry*>(platform_calloc(first, sizeof(ChRingEntry)));
    if (r->entries == nullptr) {
      platform_free(r);
      r = nullptr;
    }
  }
  if (r == nullptr) {
    c.ringFailed = 1;
  } else {
    r->capacity = first;
    r->limit = n;
    r->next = ChRings;
    __atomic_store_n(&ChRings, r, __ATOMIC_RELEASE);
    c.ring = r;
  }
  HeapSemGive(ChunkSem, code);
}

// Places n chunks that have left a ring, packed words (ChPack) that
// word(i) reads, onto their ready queues. They come in runs of one class
// (a thread making strings of one size frees them so): each run goes onto
// its queue in one pass, as much of it as the queue has room for. Those
// that land among the first kChReadyAhead of a queue are handed out before
// AllocCh asks for them: their lines are asked for now. What a full queue
// leaves of a run, and a run of a class without a queue, go on to spill
// (from *spills on).
template <class Word>
[[gnu::always_inline]] inline void PlaceRun(ChThreadCache& c, Word word, uint64_t n, uint64_t* spill,
                                            uint64_t* spills) {
  for (uint64_t i = 0; i < n;) {
    const uint64_t type = ChPackedType(word(i));
    uint64_t end = i + 1;
    const uint64_t first = word(i);
    // Frees of one size make runs of a whole batch: the entries are
    // compared two at a time while they all match.
    while (end + 1 < n && ((word(end) ^ first) | (word(end + 1) ^ first)) >> 48 == 0) end += 2;
    while (end < n && ((word(end) ^ first) >> 48) == 0) ++end;
    const uint64_t total = (type + 1) * 4;
    const uint64_t idx = total / 8;
    if (end - i == 1) {
      // A run of one (a thread making strings of many sizes in turn).
      // Its lines are asked for when it lands among the first
      // kChReadyAhead of its queue.
      const uint64_t h = ChPackedHeader(word(i));
      if (c.state == 1 && total % 8 == 0 && idx < kChCacheClasses && ChReadyPush(c, idx, h)) {
        if (c.count[idx] <= kChReadyAhead) ChPrefetchForWrite(h, total);
      } else {
        spill[(*spills)++] = word(i);
      }
      i = end;
      continue;
    }
    if (c.state == 1 && total % 8 == 0 && idx < kChCacheClasses && ReadyMade(c, idx)) {
      const uint32_t count = c.count[idx];
      const uint32_t cap = kChCacheCaps.cap[idx];
      // The queue moves to its array's start only when the run would pass
      // the array's end.
      uint32_t most = cap - count;
      if (most > end - i) most = static_cast<uint32_t>(end - i);
      if (c.first[idx] + count + most > cap) ChReadyCompact(c, idx);
      uint64_t* const q = c.ready[idx] + c.first[idx] + count;
      const uint32_t soon = count < kChReadyAhead ? kChReadyAhead - count : 0;
      for (uint32_t j = 0; j < most && j < soon; ++j) ChPrefetchForWrite(ChPackedHeader(word(i + j)), total);
#pragma GCC unroll 4
      for (uint32_t j = 0; j < most; ++j) q[j] = ChPackedHeader(word(i + j));
      c.count[idx] = static_cast<uint16_t>(count + most);
      i += most;
    }
    for (; i < end; ++i) spill[(*spills)++] = word(i);
  }
}

// On the ring's first pass over its entries, once the head is half-way
// through a stretch of kChRingStretch bytes, the next stretch is made
// present in one host call rather than a fault at each page's first
// entry. The first stretch faults in as it is written: a thread that frees
// few chunks makes no more present than it writes.
constexpr uint64_t kChRingStretch = 64 * 1024;
ZAV_MM_TEXT void PresentAhead(ChThreadRing* r, uint64_t head) {
  const uint64_t at = head * sizeof(ChRingEntry);
  const uint64_t bytes = r->capacity * sizeof(ChRingEntry);
  const uint64_t next = (r->present + 1) * kChRingStretch;
  if (at < next - kChRingStretch / 2 || at >= next || next >= bytes) return;
  const uint64_t end = next + kChRingStretch < bytes ? next + kChRingStretch : bytes;
  platform_prefault_write(reinterpret_cast<char*>(r->entries) + next, end - next);
  r->present += 1;
}

// Grows the ring, under its lock, to hold more entries (twice as many, up
// to N + kChBatch), count of them from slot oldest moved to its start in
// order; false when it is at N already or the memory is short, and the
// caller pushes its oldest entries out.
ZAV_MM_TEXT bool RingGrow(ChThreadRing* r, uint64_t oldest, uint64_t count) {
  const uint64_t most = r->limit + kChBatch;
  if (r->capacity >= most) return false;
  const uint64_t cap = 2 * r->capacity < most ? 2 * r->capacity : most;
  auto* entries = static_cast<ChRingEntry*>(platform_calloc(cap, sizeof(ChRingEntry)));
  if (entries == nullptr) return false;
  const uint64_t tail = r->capacity - oldest < count ? r->capacity - oldest : count;
  std::memcpy(entries, r->entries + oldest, tail * sizeof(ChRingEntry));
  std::memcpy(entries + tail, r->entries, (count - tail) * sizeof(ChRingEntry));
  ChRingEntry* const old = r->entries;
  r->entries = entries;
  r->capacity = cap;
  r->head = count;
  r->present = 0;
  platform_free(old);
  return true;
}

// Enters the batch into the thread's ring under the ring's lock. The
// entries that have waited out N further frees (up to kChBatch of them)
// go straight onto the thread's ready queues (PlaceRun), those that find
// no room there to out (the same room) as packed words (ChPack), the
// oldest that a full ring pushes out before their time to early (the
// same room): they go on to wait in the shared ring. The count of the
// outs left in out; *earlies gets that of the others.
ZAV_MM_TEXT uint64_t RingEnterBatch(ChThreadCache& c, uint64_t* out, ChRingEntry* early,
                                    uint64_t* earlies) {
  ChThreadRing* const r = c.ring;
  const uint64_t n = c.batchCount;
  *earlies = 0;
  if (n == 0) return 0;
  const uint32_t freed = static_cast<uint32_t>(__atomic_add_fetch(&ChFreedCount, n, __ATOMIC_ACQ_REL));
  const uint32_t now = static_cast<uint32_t>(HeapHost.now_ms());
  RingLock(r, 1);
  __atomic_store_n(&c.busy, 1, __ATOMIC_RELAXED);
  ChRingEntry* ring = r->entries;
  uint64_t cap = r->capacity;
  uint64_t head = r->head;
  uint64_t count = r->count;
  uint64_t oldest = OldestSlot(r);
  uint64_t outs = 0;   // entries that left
  uint64_t spills = 0;  // of them, those left in out
  // On one thread alone a ring that holds more than kChAloneRingBytes
  // makes its oldest entries due as well, down to half of them (as many as
  // out holds), so that a short batch entered by a refill still fills the
  // ready lists for the next full one: with the batch in, it holds at most
  // those bytes and one batch. With a second thread, one that the batch
  // (of blocks below 4 KB) could take past kChRingMostBytes makes them due
  // down to room for the batch; what out has no room for leaves at
  // RingTrim.
  uint64_t bytes = r->bytes;
  uint64_t room = ~uint64_t{0};
  if (HeapSecondThreadSeen() == 0) {
    if (bytes > kChAloneRingBytes) room = kChAloneRingBytes / 2;
  } else if (bytes + n * 4096 > kChRingMostBytes) {
    room = kChRingMostBytes - n * 4096;
  }
  // Every entry that is due leaves (as many as out holds), not only as
  // many as come in: a short batch entered by a refill must not leave the
  // ring longer than N with the thread's ready lists dry. The entries are
  // walked in runs that do not wrap.
  const uint32_t limit = static_cast<uint32_t>(r->limit);
  while (count != 0 && outs < kChBatch) {
    uint64_t run = cap - oldest;
    if (run > count) run = count;
    if (run > kChBatch - outs) run = kChBatch - outs;
    const ChRingEntry* e = ring + oldest;
    // The counts of the entries never fall from the oldest on: when the
    // run's last entry is due, all of it is.
    uint64_t k = run;
    if (static_cast<uint32_t>(freed - e[run - 1].freed) < limit) {
      // The due entries are a prefix of the run: when there are any, the
      // first one that is not due is found by halving.
      uint64_t lo = 0;
      uint64_t hi = static_cast<uint32_t>(freed - e[0].freed) >= limit ? run - 1 : 0;  // not due
      while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (static_cast<uint32_t>(freed - e[mid].freed) >= limit)
          lo = mid + 1;
        else
          hi = mid;
      }
      k = lo;
    }
    for (uint64_t j = 0; j < k; ++j) bytes -= ChRingEntryBytes(e[j].chunk);
    while (k < run && bytes > room) bytes -= ChRingEntryBytes(e[k++].chunk);
    PlaceRun(c, [e](uint64_t j) { return e[j].chunk; }, k, out, &spills);
    outs += k;
    count -= k;
    oldest = oldest + k == cap ? 0 : oldest + k;
    if (k < run) break;
  }
  // A ring short of room grows; only one at N, filled by short batches, is
  // full here: its oldest entries make room, one for each entry that comes
  // in.
  if (count + n > cap && RingGrow(r, oldest, count)) {
    ring = r->entries;
    cap = r->capacity;
    head = r->head;
    oldest = 0;
  }
  const uint64_t k = count + n > cap ? count + n - cap : 0;
  for (uint64_t i = 0; i < k; ++i) {
    early[i] = ring[oldest];
    bytes -= ChRingEntryBytes(early[i].chunk);
    oldest = oldest + 1 == cap ? 0 : oldest + 1;
  }
  count -= k;
  static_assert(offsetof(ChRingEntry, freed) == 8 && offsetof(ChRingEntry, time) == 12);
  const uint64_t stamp = uint64_t{freed} | uint64_t{now} << 32;
  for (uint64_t i = 0; i < n;) {
    uint64_t run = cap - head;
    if (run > n - i) run = n - i;
    ChRingEntry* const e = ring + head;
#pragma GCC unroll 4
    for (uint64_t j = 0; j < run; ++j) {
      e[j].chunk = ChPack(c.batch[i + j], c.batchType[i + j]);
      bytes += (uint64_t{c.batchType[i + j]} + 1) * 4;
      std::memcpy(reinterpret_cast<char*>(&e[j]) + 8, &stamp, 8);  // freed and time in one store
    }
    i += run;
    head = head + run == cap ? 0 : head + run;
  }
  count += n;
  __atomic_store_n(&r->bytes, bytes, __ATOMIC_RELAXED);
  r->head = head;
  __atomic_store_n(&r->count, count, __ATOMIC_RELAXED);
  c.batchCount = 0;
  __atomic_store_n(&c.busy, 0, __ATOMIC_RELAXED);
  RingUnlock(r);
  *earlies = k;
  PresentAhead(r, head);
  // The entries the next batch reads (the oldest) and those it writes were
  // last touched some N frees ago: their lines are asked for now, a batch
  // ahead, so that the next entry does not wait for each in turn (four
  // entries a line).
  // Near the array's end the addresses run past it rather than wrap: a
  // prefetch never faults, and the few lines after the wrap come cold.
  const uint64_t base = reinterpret_cast<uint64_t>(ring);
  for (uint64_t i = 0; i < kChBatch; i += 4) {
    __builtin_prefetch(reinterpret_cast<const void*>(base + (oldest + i) * sizeof(ChRingEntry)), 0, 3);
    __builtin_prefetch(reinterpret_cast<const void*>(base + (head + i) * sizeof(ChRingEntry)), 1, 3);
  }
  return spills;
}

// Takes the oldest entries of a ring that holds more than kChRingMostBytes
// out, down to them, at most kChBatch of them into out (packed words) at a
// time, under the ring's lock; the count taken. Only a thread's own ring
// (once a second thread has run) passes them, when the outs of a batch
// could not all leave with it.
ZAV_MM_TEXT uint64_t RingTrim(ChThreadRing* r, uint64_t* out) {
  if (__atomic_load_n(&r->bytes, __ATOMIC_RELAXED) <= kChRingMostBytes) return 0;
  RingLock(r, 1);
  uint64_t at = OldestSlot(r);
  uint64_t count = r->count;
  uint64_t n = 0;
  for (; n < kChBatch && count != 0 && r->bytes > kChRingMostBytes; ++n) {
    out[n] = TakeRingEntry(r, &at);
    --count;
  }
  __atomic_store_n(&r->count, count, __ATOMIC_RELAXED);
  RingUnlock(r);
  return n;
}

// Hands the ring's entries, oldest first, to the shared ring, whose outs go
// back to the class set; a ring caught half updated by a fault is dropped,
// its chunks staying freed and unused. The caller holds ChunkSem.
ZAV_MM_TEXT void RingHandOver(ChThreadCache& c) {
  ChThreadRing* const r = c.ring;
  if (r == nullptr) return;
  if (__atomic_load_n(&r->lock, __ATOMIC_RELAXED) != 0) {
    for (uint64_t i = 0; i < r->capacity; ++i) r->entries[i] = {};
    r->head = 0;
    __atomic_store_n(&r->bytes, uint64_t{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&r->count, uint64_t{0}, __ATOMIC_RELAXED);
    RingUnlock(r);
    return;
  }
  uint64_t chunks[kChBatch];
  uint16_t types[kChBatch];
  StrQuarEntry out[kChBatch];
  uint64_t at = OldestSlot(r);
  while (r->count != 0) {
    uint64_t k = 0;
    for (; k < kChBatch && r->count != 0; ++k) {
      chunks[k] = ChPackedHeader(r->entries[at].chunk);
      types[k] = static_cast<uint16_t>(ChPackedType(r->entries[at].chunk));
      r->entries[at] = {};
      at = at + 1 == r->capacity ? 0 : at + 1;
      r->count -= 1;
    }
    const uint64_t outs = StrQuarPutBatch(chunks, types, k, out);
    for (uint64_t i = 0; i < outs; ++i) ClassRelease(&ChClassSet, out[i].chunk, out[i].type);
  }
  r->head = 0;
  __atomic_store_n(&r->bytes, uint64_t{0}, __ATOMIC_RELAXED);
}

// Enters the batch into the ring; the caller holds ChunkSem.
ZAV_MM_TEXT void EnterBatch(ChThreadCache& c) {
  if (c.batchCount == 0) return;
  StrQuarEntry out[kChBatch];
  __atomic_add_fetch(&ChFreedCount, c.batchCount, __ATOMIC_ACQ_REL);
  __atomic_store_n(&c.busy, 1, __ATOMIC_RELAXED);
  const uint64_t n = StrQuarPutBatch(c.batch, c.batchType, c.batchCount, out);
  c.batchCount = 0;
  __atomic_store_n(&c.busy, 0, __ATOMIC_RELAXED);
  for (uint64_t i = 0; i < n; ++i) TakeOut(c, out[i].chunk, out[i].type);
}

ZAV_MM_TEXT void ChCacheRetire(void*) {
  ChThreadCache& c = ChCache;
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  c.state = 2;
  ChCacheGiveBackLocked(c);
  if (ChThreadRing* r = c.ring; r != nullptr) {
    ChThreadRing** link = &ChRings;
    while (*link != nullptr && *link != r) link = &(*link)->next;
    if (*link == r) __atomic_store_n(link, r->next, __ATOMIC_RELEASE);
    platform_free(r->entries);
    platform_free(r);
    c.ring = nullptr;
  }
  for (uint64_t idx = 0; idx < kChCacheClasses; ++idx) {
    platform_free(c.ready[idx]);
    c.ready[idx] = nullptr;
  }
  HeapSemGive(ChunkSem, code);
}

// Places the outs that left a ring: onto the ready queues while they have
// room, the rest back to the class set under a ChunkSem trip of its own,
// together with the early leavers of a full thread ring, which go on to the
// shared ring.
ZAV_MM_TEXT void PlaceOuts(ChThreadCache& c, uint64_t* out, uint64_t n, const ChRingEntry* early,
                           uint64_t earlies) {
  // The spill goes into out itself: it never passes the word being read.
  uint64_t spill = 0;
  PlaceRun(c, [out](uint64_t j) { return out[j]; }, n, out, &spill);
  if (spill != 0) spill = PassOn(c, out, spill);
  if (spill == 0 && earlies == 0) return;
  uint32_t code = HeapSemTake(ChunkSem);
  for (uint64_t i = 0; i < spill; ++i)
    ClassRelease(&ChClassSet, ChPackedHeader(out[i]), ChPackedType(out[i]));
  if (earlies != 0) {
    uint64_t chunks[kChBatch];
    uint16_t types[kChBatch];
    for (uint64_t i = 0; i < earlies; ++i) {
      chunks[i] = ChPackedHeader(early[i].chunk);
      types[i] = static_cast<uint16_t>(ChPackedType(early[i].chunk));
    }
    StrQuarEntry pushed[kChBatch];
    const uint64_t m = StrQuarPutBatch(chunks, types, earlies, pushed);
    for (uint64_t i = 0; i < m; ++i) TakeOut(c, pushed[i].chunk, pushed[i].type);
  }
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

ZAV_MM_TEXT bool ChKeepPageChunk(ChThreadCache& c, uint64_t h, const uint64_t* var) {
  if ((h & (kPgPageSize - 1)) != 0) return false;
  auto* const head = reinterpret_cast<ChHeader*>(h);
  if (__atomic_load_n(&head->magic, __ATOMIC_ACQUIRE) != kChMagicPage) return false;
  const uint64_t run = PgRunPagesOfLive(h);
  if (run == 0 || run > kChPageRunUnits || c.pageKeptCount[run - 1] >= kChPageRunsKept) return false;
  const uint64_t size = head->size;
  if (size > run * kPgPageSize) return false;
  const uint64_t total = (size + 33 + 7) & ~uint64_t{7};
  if (total > run * kPgPageSize) return false;
  uint64_t guard;
  std::memcpy(&guard, reinterpret_cast<const void*>(h + total - 8), 8);
  if (guard != kGuardWord) return false;  // reported on the common way
  if (head->owner == reinterpret_cast<uint64_t>(var)) {
    __atomic_store_n(&head->magic, kChMagicPageFreed, __ATOMIC_RELAXED);
  } else {
    uint64_t expected = kChMagicPage;
    if (!__atomic_compare_exchange_n(&head->magic, &expected, kChMagicPageFreed, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
      return true;  // another thread is freeing it
  }
  c.pageKept[run - 1][c.pageKeptCount[run - 1]++] = h;
  return true;
}

ZAV_MM_TEXT uint64_t ChTakeKeptPageChunk(ChThreadCache& c, uint64_t pages) {
  if (pages == 0 || pages > kChPageRunUnits || c.pageKeptCount[pages - 1] == 0) return 0;
  const uint64_t h = c.pageKept[pages - 1][--c.pageKeptCount[pages - 1]];
  // The size was checked against the run when the chunk was kept.
  const uint64_t used = (reinterpret_cast<const ChHeader*>(h)->size + 33 + 7) & ~uint64_t{7};
  platform_clear_dirty(reinterpret_cast<void*>(h), used);
  return h;
}

ZAV_MM_TEXT void ChCacheGiveBackLocked(ChThreadCache& c) {
  if (__atomic_load_n(&c.busy, __ATOMIC_RELAXED) != 0) {
    c.batchCount = 0;
    c.busy = 0;
  }
  for (uint64_t run = 0; run < kChPageRunUnits; ++run) {
    while (c.pageKeptCount[run] != 0) PgMemoryFree(reinterpret_cast<void*>(c.pageKept[run][--c.pageKeptCount[run]]));
  }
  const uint32_t state = c.state;
  c.state = 2;  // what leaves the ring now goes to the class set
  RingHandOver(c);  // older than the batch: first
  EnterBatch(c);
  c.state = state;
  PassedGiveBackLocked();  // nobody's chunks: back with those of any thread
  for (uint64_t idx = 5; idx < kChCacheClasses; ++idx) {
    const uint64_t* const ready = c.ready[idx];
    const uint32_t n = c.count[idx];
    const uint32_t first = c.first[idx];
    c.count[idx] = 0;
    c.first[idx] = 0;
    if (ready == nullptr) continue;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t h = ready[first + i];
      if (Impossible(h)) break;
      ClassRelease(&ChClassSet, h, idx * 2 - 1);
    }
  }
}

ZAV_MM_TEXT bool ChReadyPushSlow(ChThreadCache& c, uint64_t idx, uint64_t h) {
  if (!ReadyMade(c, idx)) return false;
  const uint16_t n = c.count[idx];
  if (n >= kChCacheCaps.cap[idx]) return false;
  ChReadyCompact(c, idx);
  c.ready[idx][n] = h;
  c.count[idx] = static_cast<uint16_t>(n + 1);
  return true;
}

// A full batch enters the thread's own ring (made at the first one); only
// without a ring does it enter the shared ring under ChunkSem. Either way
// the outs become ready chunks outside ChunkSem: they belong to this thread
// alone by then. Only those beyond the queues' room go back to the class
// set, under a second trip.
ZAV_MM_TEXT void ChCacheFlushBatch() {
  ChThreadCache& c = ChCache;
  if (c.ring == nullptr && c.ringFailed == 0) RingMake(c);
  uint64_t out[kChBatch];
  if (c.ring != nullptr) {
    ChRingEntry early[kChBatch];
    uint64_t earlies = 0;
    const uint64_t n = RingEnterBatch(c, out, early, &earlies);
    PlaceOuts(c, out, n, early, earlies);
    for (uint64_t k = RingTrim(c.ring, out); k != 0; k = RingTrim(c.ring, out)) PlaceOuts(c, out, k, nullptr, 0);
    return;
  }
  HeapOnce();
  __atomic_add_fetch(&ChFreedCount, c.batchCount, __ATOMIC_ACQ_REL);
  uint32_t code = HeapSemTake(ChunkSem);
  __atomic_store_n(&c.busy, 1, __ATOMIC_RELAXED);
  StrQuarEntry pushed[kChBatch];
  const uint64_t n = StrQuarPutBatch(c.batch, c.batchType, c.batchCount, pushed);
  c.batchCount = 0;
  __atomic_store_n(&c.busy, 0, __ATOMIC_RELAXED);
  HeapSemGive(ChunkSem, code);
  for (uint64_t i = 0; i < n; ++i) out[i] = ChPack(pushed[i].chunk, pushed[i].type);
  PlaceOuts(c, out, n, nullptr, 0);
}

// Takes the entries of other threads' rings that have waited out N
// further frees, oldest first, onto the thread's ready queues (what finds
// no room goes back to the class set), until the queue of class index idx
// holds want chunks. Such an entry is one its own thread would hand out at
// its next batch, or the idle tick give back: a thread that starts making
// strings while another's ring holds its old ones reuses those rather than
// new class pages. A ring its thread is filling is passed over. The
// entries leave the ring before they are placed: a release that faults on
// a damaged chunk leaves no ring locked. The caller holds ChunkSem.
ZAV_MM_TEXT void TakeDueOfOthers(ChThreadCache& c, uint64_t idx, uint32_t want) {
  if (c.state != 1) return;
  const uint32_t freed = static_cast<uint32_t>(__atomic_load_n(&ChFreedCount, __ATOMIC_ACQUIRE));
  for (ChThreadRing* r = ChRings; r != nullptr && c.count[idx] < want; r = r->next) {
    if (r == c.ring) continue;
    for (uint64_t n = kChBatch; n == kChBatch && c.count[idx] < want;) {
      if (__atomic_load_n(&r->count, __ATOMIC_RELAXED) == 0) break;
      uint32_t expected = 0;
      if (!__atomic_compare_exchange_n(&r->lock, &expected, uint32_t{2}, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED))
        break;
      uint64_t out[kChBatch];
      const uint32_t limit = static_cast<uint32_t>(r->limit);
      uint64_t at = OldestSlot(r);
      uint64_t count = r->count;
      for (n = 0; n < kChBatch && count != 0; ++n) {
        if (static_cast<uint32_t>(freed - r->entries[at].freed) < limit) break;
        out[n] = TakeRingEntry(r, &at);
        --count;
      }
      __atomic_store_n(&r->count, count, __ATOMIC_RELAXED);
      RingUnlock(r);
      uint64_t spill[kChBatch];
      uint64_t spills = 0;
      PlaceRun(c, [&out](uint64_t j) { return out[j]; }, n, spill, &spills);
      for (uint64_t i = 0; i < spills; ++i)
        ClassRelease(&ChClassSet, ChPackedHeader(spill[i]), ChPackedType(spill[i]));
    }
  }
}

// total: the size of the chunk's block (ChBlockTotal).
ZAV_MM_TEXT uint64_t ChCacheRefill(uint64_t total, int64_t size, uint64_t caller) {
  ChThreadCache& c = ChCache;
  const uint64_t idx = total / 8;
  const uint64_t type = total / 4 - 1;
  HeapOnce();
  // A thread whose refills come before its first full batch makes its ring
  // here: otherwise its batches would all go the shared ring's way.
  if (c.ring == nullptr && c.ringFailed == 0 && c.batchCount != 0) RingMake(c);
  if (c.ring != nullptr && c.batchCount != 0) {
    // The batch so far enters the thread's ring, whose outs may serve.
    uint64_t out[kChBatch];
    ChRingEntry early[kChBatch];
    uint64_t earlies = 0;
    const uint64_t n = RingEnterBatch(c, out, early, &earlies);
    PlaceOuts(c, out, n, early, earlies);
    for (uint64_t k = RingTrim(c.ring, out); k != 0; k = RingTrim(c.ring, out)) PlaceOuts(c, out, k, nullptr, 0);
    // The ring's outs serve without a ChunkSem trip.
    if (c.count[idx] != 0) return ChReadyTake(c, idx, c.count[idx], total);
  }
  // So do chunks another thread passed on.
  if (c.count[idx] == 0 && TakePassed(c, idx)) {
    const uint64_t h = ChReadyTake(c, idx, c.count[idx], total);
    ChReadyPrefetchFront(c, idx);
    return h;
  }
  uint32_t code = HeapSemTake(ChunkSem);
  EnterBatch(c);
  uint64_t h = 0;
  // Half a queue at a time: the rest of the room is for the ring's outs.
  const uint16_t want = ChCacheCap(total) / 2;
  if (c.count[idx] == 0) TakeDueOfOthers(c, idx, want);
  if (c.count[idx] == 0) {
    ClassTablesEnsure(&ChClassSet);
    ChCheckFirstListedPage(type, size);
    // Carved blocks come as the class set holds them, not cleared: AllocCh
    // writes every byte of a chunk it hands out (the header, the zero fill
    // and the guard), and ReallocCh zeroes what a chunk grows into behind
    // its guard, so a clear here would only be done twice.
    uint64_t carved[kChBatch];
    const uint64_t got = ClassDispenseBatch(&ChClassSet, type, carved, want < kChBatch ? want : kChBatch);
    for (uint16_t k = 0; k < want; ++k) {
      const uint64_t b = k < got ? carved[k] : got == 0 ? ClassDispense(&ChClassSet, type) : 0;
      if (b == 0) {
        if (k == 0) PgFatal("no block of a valid size class", 1, caller);
        break;
      }
      if (!ChReadyPush(c, idx, b)) {
        h = b;  // no queue could be made: this block serves alone
        // The rest of the carved blocks go back to their class.
        for (uint64_t r = k + 1; r < got; ++r) ClassRelease(&ChClassSet, carved[r], type);
        break;
      }
    }
  }
  if (h == 0) {
    h = c.ready[idx][c.first[idx]];
    c.first[idx] += 1;
    c.count[idx] -= 1;
  }
  HeapSemGive(ChunkSem, code);
  ChReadyPrefetchFront(c, idx);
  return h;
}

ZAV_MM_TEXT uint64_t ChRingsReleaseAged(uint64_t now, uint64_t limit, uint64_t budget) {
  uint64_t done = 0;
  for (ChThreadRing* r = ChRings; r != nullptr && done < budget; r = r->next) {
    if (__atomic_load_n(&r->count, __ATOMIC_RELAXED) == 0) continue;
    // A ring its thread is filling is left for the next tick: the tick
    // never waits for a thread (nor for the lock of one that a fork left
    // behind).
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&r->lock, &expected, uint32_t{2}, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED))
      continue;
    uint64_t at = OldestSlot(r);
    while (r->count != 0 && done < budget) {
      if (ChRingAge(now, r->entries[at].time) < limit) break;
      const uint64_t chunk = TakeRingEntry(r, &at);
      ClassRelease(&ChClassSet, ChPackedHeader(chunk), ChPackedType(chunk));
      __atomic_store_n(&r->count, r->count - 1, __ATOMIC_RELAXED);
      ++done;
    }
    RingUnlock(r);
  }
  return done;
}

int64_t ChRingsBusy() { return __atomic_load_n(&ChRings, __ATOMIC_ACQUIRE) != nullptr ? 1 : 0; }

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

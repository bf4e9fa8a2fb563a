// The string quarantine: a freed chunk is not handed out again at once, so
// that a thread that read its variable just before it was emptied still
// reads a valid, stale text. Small chunks wait in a ring bounded by count
// (the oldest leaves when N newer ones have followed it), by age and by
// kChRingMostBytes (past them the oldest leave first); page-backed chunks
// wait in a growable list bounded by age and by a byte cap: past the cap
// the oldest leave first, at once while script code has run on one thread
// alone (no other thread can be reading them), else once they are older
// than a floor age, and past kLargeMostBytes at any age. Every operation
// runs under ChunkSem; the housekeeping tick releases what is due.
#include <cstdlib>
#include <cstring>

#include "memory/pages/settings.h"
#include "memory/heap/heap_internal.h"

namespace zav::mm {

StrQuarState StrQuar = {};

namespace {

constexpr uint64_t kDefaultRing = 65536;
constexpr uint64_t kDefaultDelayMs = 2000;
constexpr uint64_t kMaxDelayMs = 600000;
constexpr uint64_t kSmallReleasePerTick = 4096;
// What the large list holds at most while script code has run on one
// thread alone, whatever the cap: no other thread can be reading its
// chunks, and a list this short stays in the processor's caches, so a text
// handed out again from it is cleared there.
constexpr uint64_t kAloneCapBytes = 64 * 1024;
// What the large list holds at most, whatever the threads and the floor
// (unless the cap setting is higher): at a high rate of frees the floor
// alone would let it hold whatever 200 ms of them come to. These bytes
// are freed over milliseconds after a chunk even at gigabytes a
// second: far longer than a reader that raced its release takes.
constexpr uint64_t kLargeMostBytes = 16 * 1024 * 1024;
// The time of a small entry until the first exact reading after its put:
// later than every clock reading, so its age reads 0 (Age).
constexpr uint64_t kUnstamped = ~uint64_t{0};

void ReadLargeSettings() {
  StrQuarState& q = StrQuar;
  q.delayMs = static_cast<uint64_t>(EnvStrQuarLargeMs(kDefaultDelayMs, static_cast<int64_t>(kMaxDelayMs)));
  q.capBytes = static_cast<uint64_t>(EnvStrQuarLargeCapMb(4)) * 1048576;
  q.floorMs = static_cast<uint64_t>(EnvStrQuarLargeFloorMs(200, static_cast<int64_t>(kMaxDelayMs)));
  if (q.floorMs > q.delayMs) q.floorMs = q.delayMs;
  q.settingsRead = 1;
}

// Milliseconds from then to now; a clock that went back counts as 0.
inline uint64_t Age(uint64_t now, uint64_t then) { return now >= then ? now - then : 0; }

ZAV_MM_TEXT void ReleaseChunk(uint64_t chunk, uint64_t type, uint64_t pageBacked) {
  if (chunk == 0) return;
  if (pageBacked != 0)
    PgMemoryFree(reinterpret_cast<void*>(chunk));
  else
    ClassRelease(&ChClassSet, chunk, type);
}

// The block bytes a small ring entry counts for.
inline uint64_t EntryBytes(const StrQuarEntry& e) { return e.chunk != 0 ? (e.type + 1) * 4 : 0; }

// Takes the oldest ring entry out (the ring holds one).
ZAV_MM_TEXT StrQuarEntry TakeOldest(StrQuarState& q) {
  const uint64_t oldest = q.head >= q.count ? q.head - q.count : q.head + q.capacity - q.count;
  const StrQuarEntry e = q.ring[oldest];
  q.ring[oldest] = {};
  q.ringBytes -= EntryBytes(e);
  __atomic_store_n(&q.count, q.count - 1, __ATOMIC_RELAXED);
  if (q.pending > q.count) q.pending = q.count;
  return e;
}

}  // namespace

// Gives every unstamped entry, small or large, the time now, which the
// caller read from the exact clock after their puts.
ZAV_MM_TEXT void StrQuarStampPending(uint64_t now) {
  StrQuarState& q = StrQuar;
  // The unstamped large entries are the newest; those taken from the
  // oldest end since their puts are no longer counted.
  if (q.largePending > q.largeCount) q.largePending = q.largeCount;
  for (; q.largePending != 0; --q.largePending)
    q.large[(q.largeStart + q.largeCount - q.largePending) % q.largeCapacity].time = now;
  uint64_t at = q.head;
  for (; q.pending != 0; --q.pending) {
    at = at == 0 ? q.capacity - 1 : at - 1;
    q.ring[at].time = now;
  }
}

// The put of a thread's batch of small chunks: each entry goes in as
// StrQuarPut would put it, but the entries the ring pushes out are handed
// to the caller (out, room for n) instead of being released. The coarse
// clock is read once for the batch. The count of entries pushed out.
ZAV_MM_TEXT uint64_t StrQuarPutBatch(const uint64_t* chunks, const uint16_t* types, uint64_t n,
                                     StrQuarEntry* out) {
  StrQuarState& q = StrQuar;
  const uint64_t coarse = HeapHost.coarse_ms();
  if (q.largeCount != 0) StrQuarLargeRelease(coarse);
  if (q.ring == nullptr) StrQuarInit();
  uint64_t outs = 0;
  if (q.ring == nullptr) {
    for (uint64_t i = 0; i < n; ++i) ClassRelease(&ChClassSet, chunks[i], types[i]);
    return 0;
  }
  // The ring's words are kept in locals for the batch: the stores into the
  // ring and out would otherwise make each of them be read again.
  StrQuarEntry* const ring = q.ring;
  const uint64_t cap = q.capacity;
  uint64_t head = q.head;
  uint64_t count = q.count;
  uint64_t pending = q.pending;
  uint64_t i = 0;
  uint64_t bytes = q.ringBytes;
  for (; i < n && count < cap; ++i) {
    ring[head] = {chunks[i], types[i], 0, kUnstamped};
    bytes += (uint64_t{types[i]} + 1) * 4;
    head = head + 1 == cap ? 0 : head + 1;
    count += 1;
    if (pending < count) pending += 1;
  }
  for (; i < n; ++i) {
    // The chunks pushed out are not touched here: the ready queues hold
    // their addresses, and AllocCh asks for their lines ahead of use.
    const StrQuarEntry e = ring[head];
    if (e.chunk != 0) out[outs++] = e;
    bytes -= EntryBytes(e);
    ring[head] = {chunks[i], types[i], 0, kUnstamped};
    bytes += (uint64_t{types[i]} + 1) * 4;
    head = head + 1 == cap ? 0 : head + 1;
    if (pending < count) pending += 1;
  }
  q.head = head;
  q.pending = pending;
  q.ringBytes = bytes;
  __atomic_store_n(&q.count, count, __ATOMIC_RELAXED);
  // Past its bytes the ring lets its oldest out before their N; what out
  // has no room for goes back to its class here.
  while (q.ringBytes > kChRingMostBytes && q.count != 0) {
    const StrQuarEntry e = TakeOldest(q);
    if (e.chunk == 0) continue;
    if (outs < n)
      out[outs++] = e;
    else
      ReleaseChunk(e.chunk, e.type, e.pageBacked);
  }
  if (coarse != q.stampCoarse) {
    q.stampCoarse = coarse;
    StrQuarStampPending(HeapHost.now_ms());
  }
  return outs;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT uint64_t StrQuarNowMs() { return HeapHost.now_ms(); }

uint32_t HeapSecondThreadMark = 0;

void HeapNoteSecondThread() {
  if (__atomic_load_n(&HeapSecondThreadMark, __ATOMIC_RELAXED) == 0)
    __atomic_store_n(&HeapSecondThreadMark, 1, __ATOMIC_SEQ_CST);
}
void HeapSecondThreadSetForTest(int64_t seen) {
  __atomic_store_n(&HeapSecondThreadMark, seen != 0 ? 1u : 0u, __ATOMIC_SEQ_CST);
}

ZAV_MM_TEXT uint64_t StrQuarFootprint(uint64_t chunk) {
  const uint64_t bytes = reinterpret_cast<const ChHeader*>(chunk)->size + 24;
  return (bytes + kPgPageSize - 1) / kPgPageSize * kPgPageSize;
}

ZAV_MM_TEXT uint64_t StrQuarInit() {
  StrQuarState& q = StrQuar;
  if (q.ring != nullptr) return q.capacity;
  const uint64_t n = static_cast<uint64_t>(EnvStrQuarRing(kDefaultRing));
  q.ring = static_cast<StrQuarEntry*>(platform_calloc(n, sizeof(StrQuarEntry)));
  q.capacity = q.ring != nullptr ? n : 0;
  q.head = 0;
  __atomic_store_n(&q.count, uint64_t{0}, __ATOMIC_RELAXED);  // the idle tick looks at it unlocked
  return q.capacity;
}

// A put runs on every free of a string, so it reads only the cheap coarse
// clock. That clock trails the exact one by an amount the kernel does not
// bound (on a loaded machine many times its resolution), so a coarse reading
// cannot stamp a free: the chunk could leave before its age. A small entry
// is therefore written unstamped (kUnstamped, whose age reads 0), and the
// first exact reading after it stamps it together with every other
// unstamped entry: a later put takes one whenever the coarse clock has moved
// on since the last, and the housekeeping tick takes one under ChunkSem.
// Such a reading is never earlier than the frees it stamps; a chunk stays at
// most about one coarse tick longer while frees go on, and one housekeeping
// tick longer when they stop. A page-backed chunk is rare and costly to free
// anyway: it is stamped with the exact clock at once. The releases a put
// runs judge by the coarse reading, never later than the true time, so
// nothing leaves early there either. A page-backed chunk is stamped the
// same way: until then its age reads 0, and only a list past its cap on one
// thread alone lets it leave.
ZAV_MM_TEXT void StrQuarPut(uint64_t chunk, uint64_t type, uint64_t page_backed) {
  StrQuarState& q = StrQuar;
  const uint64_t coarse = HeapHost.coarse_ms();
  if (q.largeCount != 0) StrQuarLargeRelease(coarse);
  if (page_backed != 0) {
    if (StrQuarLargePut(chunk, kUnstamped) == 0) {
      PgMemoryFree(reinterpret_cast<void*>(chunk));
    } else if (q.largePending < q.largeCount) {
      q.largePending += 1;
    }
    if (coarse != q.stampCoarse) {
      q.stampCoarse = coarse;
      StrQuarStampPending(HeapHost.now_ms());
    }
    return;
  }
  if (q.ring == nullptr) StrQuarInit();
  if (q.ring == nullptr) {
    ClassRelease(&ChClassSet, chunk, type);
    return;
  }
  StrQuarEntry out = {};
  if (q.count == q.capacity) {
    out = q.ring[q.head];
    q.ringBytes -= EntryBytes(out);
  } else {
    __atomic_store_n(&q.count, q.count + 1, __ATOMIC_RELAXED);
  }
  q.ring[q.head] = {chunk, type, 0, kUnstamped};
  q.ringBytes += (type + 1) * 4;
  q.head = q.head + 1 == q.capacity ? 0 : q.head + 1;
  // The unstamped entries are the newest ones; an overflow that pushed the
  // oldest out may have taken one of them.
  if (q.pending < q.count) q.pending += 1;
  if (coarse != q.stampCoarse) {
    q.stampCoarse = coarse;
    StrQuarStampPending(HeapHost.now_ms());
  }
  ReleaseChunk(out.chunk, out.type, out.pageBacked);
  while (q.ringBytes > kChRingMostBytes && q.count != 0) {
    const StrQuarEntry e = TakeOldest(q);
    ReleaseChunk(e.chunk, e.type, e.pageBacked);
  }
}

ZAV_MM_TEXT int64_t StrQuarLargePut(uint64_t chunk, uint64_t now) {
  StrQuarState& q = StrQuar;
  if (q.settingsRead == 0) ReadLargeSettings();
  if (q.largeCount == q.largeCapacity) {
    const uint64_t grown = q.largeCapacity != 0 ? q.largeCapacity * 2 : 1024;
    const int64_t units = static_cast<int64_t>((grown * sizeof(LargeQuarEntry) + 4095) / 4096);
    auto* list = static_cast<LargeQuarEntry*>(PgMemoryAlloc(units));
    if (list == nullptr) return 0;
    for (uint64_t i = 0; i < q.largeCount; ++i)
      list[i] = q.large[(q.largeStart + i) % q.largeCapacity];
    if (q.large != nullptr) PgMemoryFree(q.large);
    q.large = list;
    q.largeCapacity = grown;
    q.largeStart = 0;
  }
  // start and count are each below the capacity: their sum wraps at most once.
  uint64_t at = q.largeStart + q.largeCount;
  if (at >= q.largeCapacity) at -= q.largeCapacity;
  q.large[at] = {chunk, now};
  __atomic_store_n(&q.largeCount, q.largeCount + 1, __ATOMIC_RELAXED);
  q.largeBytes += StrQuarFootprint(chunk);
  return 1;
}

namespace {

// True when the oldest large entry e is due to leave at now: older than the
// delay, or, past the cap, at once while script code has run on one thread
// alone (and then past kAloneCapBytes too), else once past the floor.
// DueAtAnyAge: past the cap on one thread alone, or past kLargeMostBytes
// (and the cap) while a newer chunk is held too, the oldest is due
// whatever its age: the newest alone may pass them.
inline bool DueAtAnyAge(const StrQuarState& q) {
  const uint64_t cap = q.capBytes > kAloneCapBytes ? kAloneCapBytes : q.capBytes;
  const uint64_t most = q.capBytes > kLargeMostBytes ? q.capBytes : kLargeMostBytes;
  return (q.largeBytes > cap && HeapSecondThreadSeen() == 0) || (q.largeBytes > most && q.largeCount > 1);
}
inline bool LargeDue(const StrQuarState& q, const LargeQuarEntry& e, uint64_t now) {
  const uint64_t age = Age(now, e.time);
  return age >= q.delayMs || (q.largeBytes > q.capBytes && age >= q.floorMs) || DueAtAnyAge(q);
}

}  // namespace

// Takes the oldest page-backed chunk out of the list for AllocCh to hand
// out again in place of a fresh run: only one that is due to leave at now
// (as StrQuarLargeRelease would release it), or any while script code has
// run on one thread alone (no other thread can be reading it: the list
// keeps it only to hand it out again), and whose run has the given pages. Its texts wrote nothing behind its guard, so behind the bytes
// from its head to its guard (*used) the run still reads zero; a chunk
// whose guard is damaged, or whose size reaches past its run, leaves the
// common way instead. 0 when the oldest is not taken. The cheap clock is
// read only when the age decides.
ZAV_MM_TEXT uint64_t StrQuarLargeTake(uint64_t pages, uint64_t* used) {
  StrQuarState& q = StrQuar;
  if (q.largeCount == 0) return 0;
  LargeQuarEntry& e = q.large[q.largeStart];
  if (PgRunPagesHeld(e.chunk) != pages) return 0;
  if (HeapSecondThreadSeen() != 0 && !DueAtAnyAge(q) && !LargeDue(q, e, HeapHost.coarse_ms())) return 0;
  const uint64_t total = (reinterpret_cast<const ChHeader*>(e.chunk)->size + 40) & ~uint64_t{7};
  if (total > pages * kPgPageSize) return 0;
  uint64_t guardWord;
  std::memcpy(&guardWord, reinterpret_cast<const void*>(e.chunk + total - 8), 8);
  if (guardWord != kGuardWord) return 0;
  const uint64_t chunk = e.chunk;
  q.largeBytes -= StrQuarFootprint(chunk);
  e = {};
  q.largeStart = q.largeStart + 1 == q.largeCapacity ? 0 : q.largeStart + 1;
  __atomic_store_n(&q.largeCount, q.largeCount - 1, __ATOMIC_RELAXED);
  *used = total;
  return chunk;
}

// Releases from the oldest entry on while it is due: older than the delay,
// or, while the list holds more than the cap, one older than the floor or
// one that may leave at any age (one thread alone).
ZAV_MM_TEXT void StrQuarLargeRelease(uint64_t now) {
  StrQuarState& q = StrQuar;
  while (q.largeCount != 0) {
    LargeQuarEntry& e = q.large[q.largeStart];
    if (!LargeDue(q, e, now)) break;
    q.largeBytes -= StrQuarFootprint(e.chunk);
    // The advice never reaches past the chunk's own run, whatever its size
    // field says.
    // The advice comes once the run has lost its access, so that its pages
    // read zero when handed out again without being cleared.
    uint64_t whole =
        (reinterpret_cast<const ChHeader*>(e.chunk)->size + 24) / kPgPageSize * kPgPageSize;
    if (whole >= kPgPageSize) {
      const uint64_t run = PgRunPages(e.chunk) * kPgPageSize;
      if (whole > run) whole = run;
    }
    if (whole >= kPgPageSize)
      PgMemoryFreeDiscarding(reinterpret_cast<void*>(e.chunk), whole, HeapHost.advise);
    else
      PgMemoryFree(reinterpret_cast<void*>(e.chunk));
    e = {};
    q.largeStart = q.largeStart + 1 == q.largeCapacity ? 0 : q.largeStart + 1;
    __atomic_store_n(&q.largeCount, q.largeCount - 1, __ATOMIC_RELAXED);
  }
}

ZAV_MM_TEXT void StrQuarSmallRelease(uint64_t now) {
  StrQuarState& q = StrQuar;
  if (q.ring == nullptr) return;
  const uint64_t limit = q.settingsRead != 0 ? q.delayMs : kDefaultDelayMs;
  for (uint64_t done = 0; done < kSmallReleasePerTick && q.count != 0; ++done) {
    const uint64_t oldest = (q.head + q.capacity - q.count) % q.capacity;
    StrQuarEntry& e = q.ring[oldest];
    if (Age(now, e.time) < limit) break;
    ReleaseChunk(e.chunk, e.type, e.pageBacked);
    q.ringBytes -= EntryBytes(e);
    e = {};
    __atomic_store_n(&q.count, q.count - 1, __ATOMIC_RELAXED);
  }
}

}  // extern "C"

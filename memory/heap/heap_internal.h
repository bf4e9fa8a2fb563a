// Private to memory/: the heaps' process-wide state, the helpers their files
// share, and the host seam through which they read clocks, sleep, read a
// thread's status file and start the housekeeping thread (tests replace
// single entries to drive time and failures).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
// The 16-byte unaligned store of zero the fills below make, in the
// compiler's own vectors where SSE2 is missing.
using MmWide16 = uint64_t __attribute__((vector_size(16), aligned(1)));
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memory/heap/heap_sets.h"
#include "memory/pages/page_internal.h"
#include "memory/semaphores.h"

namespace zav::mm {

// ---------------------------------------------------------------------------
// Host seam of the heaps
// ---------------------------------------------------------------------------

struct HeapHostOps {
  uint64_t (*now_ms)();  // the quarantine's monotonic milliseconds
  // The same clock read cheaply on every free: never ahead of now_ms, but
  // behind it by an amount nothing bounds.
  uint64_t (*coarse_ms)();
  uint64_t (*now_ns)();  // the stripe waiters' monotonic nanoseconds
  void (*yield)();
  void (*sleep_ms)(uint64_t milliseconds);
  // Reads at most size bytes of the file in one read; the count read, or -1
  // with *error set to the host's error number (of the open or the read).
  int64_t (*read_file)(const char* path, char* buffer, uint64_t size, int* error);
  // "Don't need" advice over a range (Linux advice 4).
  int64_t (*advise)(uint64_t address, uint64_t length);
  // 0 when the detached thread was started.
  int (*start_thread)(void (*fn)(void*), void* arg, uint64_t stack_size);
  // The memory manager's code range.
  void (*code_range)(uint64_t* start, uint64_t* end);
};
extern HeapHostOps HeapHost;
HeapHostOps HeapDefaultHost();

// ---------------------------------------------------------------------------
// Start-up, semaphores and counters
// ---------------------------------------------------------------------------

extern PlatformOnce HeapOnceControl;

// Runs HeapOnceInit unless it has run already (one load on the way in).
inline void HeapOnce() {
  if (__atomic_load_n(&HeapOnceControl, __ATOMIC_ACQUIRE) != 2)
    platform_pthread_once(&HeapOnceControl, HeapOnceInit);
}

// One tick of the housekeeping thread, without its 500 ms sleep: the page
// idle trim, a requested page-tracking summary, the array quarantine sweep,
// then, under ChunkSem, the string quarantine releases that are due.
void HeapTickOnce();

// The process-wide counters and cached switches of the heaps.
struct HeapCounters {
  uint64_t lifeBelt;         // pointers refused by FreeS (atomic)
  uint64_t guardOverflows;   // guard overwrites found by FreeS (atomic)
  uint64_t parkedFrees;      // frees of slab-parked blocks (atomic)
  uint64_t deleteSmall;      // DeleteS of small blocks (atomic)
  uint64_t deleteRealigned;  // DeleteS of realigned blocks (atomic)
  uint64_t deleteUnknown;    // DeleteS of unrecognised magics (atomic)
  int64_t alloc32kTrace;     // -1 unread, then 1 or 0
  uint64_t memCopyRefusals;  // MemCopy_Ch refusals (atomic)
  int64_t memCopyLock;       // -1 unread, then 1 or 0
  uint64_t slabBadPop;       // slab and class-list damage reports (atomic)
  uint64_t slabBadMagic;
  uint64_t slabBadNext;
  uint64_t ffCorrupt;
  uint64_t pageSerial;  // creation count of class pages
  uint64_t ticks;       // housekeeping ticks run
  int64_t textGuard;    // allocator-fault guard: -1 untested, 1 armed, 0 disabled
  uint64_t textBegin;
  uint64_t textEnd;
  int64_t injectStrCopy;  // fault-injection switches: -1 unread, 0 off, 1 armed, 2 fired
  int64_t injectFreeCh;
};
extern HeapCounters HeapCount;

// Wait and set of a heap semaphore, keeping the wait's code.
inline uint32_t HeapSemTake(volatile uint64_t& h) { return CeWaitForSemaphore(h); }
inline void HeapSemGive(volatile uint64_t& h, uint32_t code) { CeSetSemaphore(h, code); }

// Gives a set its ClassSize (entry i = 4 x (i + 1), one read-only table
// that every set shares) and a zeroed RoomCount table when it has none;
// the caller holds the set's lock.
void ClassTablesEnsure(SizeClassSet* set);

// Up to n carved blocks of the class into out, in the order ClassDispense
// would hand them out, all under one hold of the set's lock; the count
// taken (0 for a class out of range or one served by page blocks). The
// blocks are not cleared: the first word of each may still hold its free
// link, and the caller clears what it hands out. The caller holds the
// set's lock.
uint64_t ClassDispenseBatch(SizeClassSet* set, uint64_t type, uint64_t* out, uint64_t n);

// Gives back n blocks of the class as ClassRelease would, one after the
// other from first: a chain linked through the word after each block's
// header, as parked blocks are. The class's checks are made once for the
// chain, and the blocks are not cleared: for the S heap's set, whatever
// takes a block out of the set clears it before it is handed out (the
// dispense, the cache fill and the pops), so a clear here would only be
// done twice, and not at all for a page the chain empties. The caller
// holds the set's lock.
void ClassReleaseChain(SizeClassSet* set, uint64_t first, uint64_t n, uint64_t type);

// Emptied class pages a heap set keeps for its next new pages before it
// gives them back to the page allocator.
constexpr uint64_t kEmptiedPagesKept = 2048;
// The aux set's pool is smaller, and a page beyond it goes back to the
// host at once: its blocks are a compile's locals, which a large compile
// gives back by the thousand while its code grows, and which no other
// set's blocks take the place of.
constexpr uint64_t kAuxEmptiedPagesKept = 64;
// Sets the bound of the set's pool of emptied pages (0: none, every page
// let go goes back at once) and gives the old one; pages beyond the new
// bound go back now. Besides the heaps' three sets, one other set at a
// time can have a pool. The caller holds the set's lock.
uint64_t ClassSetKeepEmptied(SizeClassSet* set, uint64_t bound);
// The pages in the set's pool of emptied pages.
uint64_t ClassSetEmptiedCount(const SizeClassSet* set);
// Gives the pages of the set's pool past the first kept back to the page
// allocator, their memory back to the host with them; the number given
// back. The pool's bound stays. The caller holds the set's lock.
uint64_t ClassSetGiveBackEmptied(SizeClassSet* set, uint64_t kept);
// What the S heap's pool keeps when a caller that has just given back a
// large share of its blocks asks for the rest of the emptied pages to go
// (SHeapGiveBackEmptied).
constexpr uint64_t kSEmptiedPagesKeptOnGiveBack = 64;

// Where the routine that calls this one was called from, and its caller
// (the "caller" and "caller2" of the heaps' reports).
struct CallerPair {
  uint64_t caller;
  uint64_t caller2;
};
__attribute__((noinline)) CallerPair EntryCallers();

// The pages of the allocated run of the page allocator that starts at h
// (16 KB aligned), 0 when none starts there; reading such a run cannot
// fault. PgRunAllocated: 1 when there is one.
uint64_t PgRunPages(uint64_t h);
int64_t PgRunAllocated(uint64_t h);
// PgRunPages of a run the caller holds, one that stays allocated while the
// call runs (a chunk of the caller's quarantine list, under ChunkSem):
// read without the page allocator's lock, since only the run's free
// changes its cell, and the table unit of an allocated run's cell is never
// given back.
uint64_t PgRunPagesHeld(uint64_t h);
// PgRunPages for a block that its caller is about to free, so that only a
// fault of the caller (a second free racing it) changes the run's cell
// meanwhile: the cell is read without the page allocator's lock, and only
// a run that reads as not allocated is looked up again under it before
// the caller reports a second free.
[[gnu::always_inline]] inline uint64_t PgRunPagesOfLive(uint64_t h) {
  const int64_t ti = PgTableOfInline(h);
  if (ti < 0 || (h & (kPgPageSize - 1)) != 0) return 0;
  const Supertable& s = Pg.tables[ti];
  const uint64_t cell = s.pgTable + (h - s.dataStart) / kPgPageSize * sizeof(PgCell);
  if (PgCellReadableInline(s, cell) != 0) {
    const auto* c = reinterpret_cast<const PgCell*>(cell);
    const uint64_t mark = __atomic_load_n(&c->mark, __ATOMIC_RELAXED);
    const uint64_t pages = __atomic_load_n(&c->pages, __ATOMIC_RELAXED);
    if (mark == 1 && pages != 0) return pages;
  }
  return PgRunPages(h);
}

// ---------------------------------------------------------------------------
// Slab shards
// ---------------------------------------------------------------------------

constexpr uint64_t kSlabShards = 8;
constexpr uint64_t kSlabClasses = 1024;
constexpr uint32_t kSlabShardCap = 512;

// One shard of one class; each shard's classes lie together, so threads of
// different shards do not share cache lines.
struct alignas(16) SlabShard {
  uint32_t lock;   // 0 free, 1 held
  uint32_t count;  // blocks parked here
  uint64_t head;   // newest parked block's header, 0 when none
};
static_assert(sizeof(SlabShard) == 16);
extern SlabShard SlabShards[kSlabShards][kSlabClasses];
// Per class, one bit for each shard that has ever been given blocks of it:
// a refill reads only those shards' rows, so a start that parks nothing
// touches no row but its own. A bit is never cleared.
extern uint8_t SlabShardsHeld[kSlabClasses];
static_assert(kSlabShards <= 8);
[[gnu::always_inline]] inline void SlabShardMarkHeld(uint32_t shard, uint64_t type) {
  const auto bit = static_cast<uint8_t>(1u << shard);
  if ((__atomic_load_n(&SlabShardsHeld[type], __ATOMIC_RELAXED) & bit) == 0) {
    __atomic_fetch_or(&SlabShardsHeld[type], bit, __ATOMIC_RELAXED);
  }
}

// The calling thread's block cache: per small class of a carved total (up
// to kLargestCarvedBlock), a short list of parked blocks that only this
// thread touches, in front of its slab shard. A free followed by an
// allocation of the same class then takes no lock; the list spills half of
// itself to the shard when full and refills from the shard when empty (or,
// when the shard is empty too, from the first other shard that holds blocks
// of the class, as a block freed on another thread lands there), each under
// one lock. The blocks keep the parked magic and link through their
// first payload word, as in a shard. When the thread ends, the cache goes
// back to its shard and the thread's later calls use the shard directly.
//
// Beside the lists, the thread keeps a few freed page blocks of up to
// kPageRunUnits pages per page count, still allocated and accessible: the
// next AllocS of that page count takes one and clears only the bytes the
// freed block covered (the rest of its run was never handed out and still
// reads zero), instead of a page allocation that clears the whole run and
// changes its protection twice. A kept block has the freed page magic (a
// second free is reported as a double free) and links through its first
// payload word.
constexpr uint32_t kCacheClasses = 251;  // indexed by total / 8, totals 24 .. 2000
constexpr uint32_t kPageRunUnits = 4;
constexpr uint8_t kPageRunsKept = 4;
struct SlabThreadCache {
  uint64_t head[kCacheClasses];  // newest cached block's header, 0 when none
  uint16_t room[kCacheClasses];  // blocks the list may still take; 0 sends a free the slow way
  uint64_t pageRun[kPageRunUnits];      // per page count - 1: newest kept page block, 0 when none
  uint8_t pageRunCount[kPageRunUnits];  // kept page blocks of the count
  // Per class: blocks the thread took from the S heap's set one at a time
  // since its shard last had blocks of the class for it (saturating).
  uint8_t fromSet[kCacheClasses];
  uint32_t shardPlusOne;         // the thread's shard + 1, 0 while not yet known
  uint32_t state;                // 0 not set up, 1 in use, 2 retired (the thread is ending)
};
extern constinit thread_local SlabThreadCache SlabCache;

// The most blocks of a class a thread's cache holds: 64 of the classes up
// to 512 bytes, fewer of the larger ones (about 32 KB a class), 16 at least.
constexpr uint32_t SlabCacheCap(uint64_t total) {
  const uint64_t n = 32768 / total;
  return n > 64 ? 64 : n < 16 ? 16 : static_cast<uint32_t>(n);
}

// The calling thread's shard (the low bits of its thread id), kept per
// thread once known.
uint32_t SlabShardSlow();
[[gnu::always_inline]] inline uint32_t SlabShardIndex() {
  uint32_t s = SlabCache.shardPlusOne;
  if (__builtin_expect(s == 0, 0)) return SlabShardSlow();
  return s - 1;
}

[[gnu::always_inline]] inline void SlabShardLock(SlabShard& s) {
  while (__builtin_expect(__atomic_exchange_n(&s.lock, 1, __ATOMIC_ACQUIRE) != 0, 0))
    platform_cpu_relax(0);
}
[[gnu::always_inline]] inline void SlabShardUnlock(SlabShard& s) {
  __atomic_store_n(&s.lock, 0, __ATOMIC_RELEASE);
}

// Zeroes n bytes (a multiple of 8). Runs of up to 64 bytes take plain
// 16-byte stores; runs of up to 128 take eight of them, the first four
// from the start and the last four ending at the end (they overlap where
// the run is shorter), with no loop and no call: the call to the fill
// would cost more instructions than the stores. Longer ones go to the C
// library's fill, whose wide vector stores are several times faster than
// a loop of 16-byte ones (and leave fewer stores for the next locked
// instruction to wait for).
constexpr uint64_t kZeroStoresUpTo = 64;
constexpr uint64_t kZeroPairsUpTo = 128;
[[gnu::always_inline]] inline void ZeroWords(uint64_t address, uint64_t n) {
  if (n > kZeroStoresUpTo) {
    if (n > kZeroPairsUpTo) {
      platform_memset(reinterpret_cast<void*>(address), 0, n);
      return;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto* head = reinterpret_cast<__m128i*>(address);  // only 8-aligned: unaligned stores
    auto* tail = reinterpret_cast<__m128i*>(address + n - 64);
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(head + i, zero);
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(tail + i, zero);
#else
    auto* head = reinterpret_cast<MmWide16*>(address);
    auto* tail = reinterpret_cast<MmWide16*>(address + n - 64);
    for (int i = 0; i < 4; ++i) head[i] = MmWide16{0, 0};
    for (int i = 0; i < 4; ++i) tail[i] = MmWide16{0, 0};
#endif
    return;
  }
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto* p = reinterpret_cast<__m128i*>(address);  // only 8-aligned: unaligned stores
  for (uint64_t i = 0, k = n / 16; i < k; ++i) {
    _mm_storeu_si128(p + i, zero);
    __asm__("" : : "r"(p) : "memory");  // keeps this a loop of stores
  }
#else
  auto* p = reinterpret_cast<MmWide16*>(address);
  for (uint64_t i = 0, k = n / 16; i < k; ++i) {
    p[i] = MmWide16{0, 0};
    __asm__("" : : "r"(p) : "memory");  // keeps this a loop of stores
  }
#endif
  if ((n & 8) != 0) *reinterpret_cast<uint64_t*>(address + n - 8) = 0;
}

// The body of SlabPush, inlined into FreeS.
[[gnu::always_inline]] inline int64_t SlabPushInline(uint64_t type, uint64_t header) {
  if (type < 3 || type >= kSlabClasses || header == 0) return 0;
  const uint32_t shard = SlabShardIndex();
  SlabShard& s = SlabShards[shard][type];
  if (__atomic_load_n(&s.count, __ATOMIC_RELAXED) >= kSlabShardCap) return 0;
  uint32_t expected = kSMagicClass;
  if (!__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(header), &expected, kSMagicParked,
                                   false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    return 0;
  }
  SlabShardLock(s);
  reinterpret_cast<uint64_t*>(header)[1] = s.head;
  s.head = header;
  __atomic_store_n(&s.count, s.count + 1, __ATOMIC_RELAXED);  // read as a hint without the lock
  SlabShardUnlock(s);
  SlabShardMarkHeld(shard, type);
  return 1;
}

// SlabPop's path for a damaged list head (reported, the list reset); the
// caller holds the shard's lock, which this releases. 0, or the popped
// block after a damaged next link.
uint64_t SlabPopDamaged(SlabShard& s, uint64_t type, uint32_t shard);

// The body of SlabPop, inlined into AllocS. The block is zeroed over its
// payload and filler only (from 8 bytes in to 8 bytes before its end): the
// caller writes the header and the guard over the rest.
[[gnu::always_inline]] inline uint64_t SlabPopForAlloc(uint64_t type) {
  const uint32_t shard = SlabShardIndex();
  SlabShard& s = SlabShards[shard][type];
  SlabShardLock(s);
  const uint64_t h = s.head;
  if (h == 0) {
    SlabShardUnlock(s);
    return 0;
  }
  if (__builtin_expect(h < 4096, 0)) return SlabPopDamaged(s, type, shard);
  if (__builtin_expect(*reinterpret_cast<uint32_t*>(h) != kSMagicParked, 0))
    return SlabPopDamaged(s, type, shard);
  const uint64_t next = reinterpret_cast<uint64_t*>(h)[1];
  if (__builtin_expect(next != 0 && next < 4096, 0)) return SlabPopDamaged(s, type, shard);
  s.head = next;
  __atomic_store_n(&s.count, s.count - 1, __ATOMIC_RELAXED);  // read as a hint without the lock
  SlabShardUnlock(s);
  ZeroWords(h + 8, (type + 1) * 4 - 16);
  return h;
}

// Keeps a page block just marked freed (header h, its total checked
// against its run of run_bytes) in the thread's cache; 0 when it is not
// kept and goes back to the page allocator.
int64_t SlabKeepPageRun(uint64_t h, uint64_t total, uint64_t run_bytes);
// A kept page block for a total of units pages, cleared, or 0.
uint64_t SlabTakePageRun(uint64_t total, uint64_t units);
// Gives the thread's kept page blocks back to the page allocator.
void SlabPageRunsRelease();

// The slow paths of the thread's block cache (slab_shard.cpp).
//
// A zeroed block (payload and filler, as SlabPopForAlloc leaves it) of the
// total for an AllocS that the inline path could not serve: from the cache
// after its damaged head was reported or after a refill from the shard, or
// from the shard itself for a total the cache does not keep or once the
// thread is ending. 0 when none is parked.
uint64_t SlabCacheAllocSlow(uint64_t total);
// A zeroed block (as SlabCacheAllocSlow gives it) for an AllocS whose cache
// list and shard are both empty. A thread that keeps taking blocks of a
// class this way (twice a list's worth since its shard last had any: it is
// building something up) gets half a list of blocks from the S heap's set
// in one SHeapSem trip: the first is handed out and the others are parked
// on the list in the order the set would have handed them out. 0 before
// that, and when the thread's cache is not in use or keeps no blocks of
// the total: the caller then takes a single block from the set.
constexpr uint32_t kSlabFillMax = 32;
constexpr uint32_t SlabFillAfter(uint64_t total) {
  const uint32_t n = 2 * SlabCacheCap(total);
  return n > 255 ? 255 : n;
}
uint64_t SlabCacheFillFromSet(uint64_t total);
// Places a class block that the caller has just marked parked (its magic
// moved from kSMagicClass by compare-and-swap, so no other free holds it):
// into the cache, spilling half of a full list to the shard first; into the
// shard for a total the cache does not keep or once the thread is ending;
// into the S heap's set under SHeapSem when the shard is full.
void SlabParkHeld(uint64_t h, uint64_t total);

// ---------------------------------------------------------------------------
// Chunk diagnostics
// ---------------------------------------------------------------------------

struct PgRingEntry {
  uint64_t page;
  uint64_t op;   // 1 free-add, 2 dispense-remove, 3 dispense-empty-HIT
  uint64_t ra0;  // return address of the recording routine
  uint64_t ra1;  // return address of its caller
  uint64_t firstFreeAfter;
};
static_assert(sizeof(PgRingEntry) == 40);
struct PgRing {
  PgRingEntry entries[512];
  uint64_t index;
};
extern PgRing ChPageRing;
// The calling thread's depth inside AllocCh and FreeCh.
int64_t& ChReentryDepth();
extern constinit thread_local int64_t ChDepth;

// ChReentryEnter and ChReentryLeave in line, for the chunk heap's own
// entries: only the report of a re-entry is a call.
[[gnu::always_inline]] inline void ChEnter(const char** guard, const char* name) {
  *guard = name;
  if (__builtin_expect(ChDepth > 0, 0) && ChDiagEnabled() != 0) ChReentryReport(name);
  ChDepth += 1;
}
[[gnu::always_inline]] inline void ChLeave() { ChDepth -= 1; }

// ---------------------------------------------------------------------------
// String quarantine
// ---------------------------------------------------------------------------

struct StrQuarEntry {
  uint64_t chunk;       // ChHeader address, 0 for an empty slot
  uint64_t type;        // size class
  uint64_t pageBacked;  // 1: to the page allocator; 0: to ChClassSet
  uint64_t time;        // ms of freeing
};
static_assert(sizeof(StrQuarEntry) == 32);
struct LargeQuarEntry {
  uint64_t chunk;
  uint64_t time;
};
static_assert(sizeof(LargeQuarEntry) == 16);

struct StrQuarState {
  StrQuarEntry* ring;  // N entries, made on first use
  uint64_t capacity;   // N
  uint64_t head;       // slot of the next entry
  uint64_t count;      // live entries
  LargeQuarEntry* large;
  uint64_t largeCapacity;
  uint64_t largeStart;  // oldest entry
  uint64_t largeCount;
  uint64_t largeBytes;   // footprint of the chunks held
  int64_t settingsRead;  // the three large settings: 0 until read
  uint64_t delayMs;
  uint64_t capBytes;
  uint64_t floorMs;
  uint64_t pending;      // newest ring entries still unstamped
  uint64_t stampCoarse;  // the coarse reading at the last stamping
  uint64_t largePending;  // newest large entries still unstamped
  uint64_t ringBytes;     // the block bytes of the ring's live entries (ChRingEntryBytes of their class)
};
extern StrQuarState StrQuar;

// The put of a thread's batch (chunk_cache.cpp); the entries pushed out of
// the ring go to out, not back to their class.
uint64_t StrQuarPutBatch(const uint64_t* chunks, const uint16_t* types, uint64_t n,
                         StrQuarEntry* out);

// ---------------------------------------------------------------------------
// The chunk heap's thread caches
// ---------------------------------------------------------------------------
//
// Each thread keeps, in front of ChunkSem, the small chunks it freed that
// have not yet entered the quarantine (a batch that enters the ring in one
// step under ChunkSem once it is full), and per class a short queue of
// chunks that have left the quarantine, ready to be handed out again
// without ChunkSem. The queue is an array of the chunks' addresses, so
// that placing a chunk on it and taking it off touch none of the chunk's
// own memory, which has gone cold in the quarantine: AllocCh asks for the
// lines of the chunks it hands out next (ChReadyTake), and finds them in
// cache. A ready chunk keeps its freed magic and
// is zeroed when it is handed out. The thread's batch and ready chunks go
// back when the thread ends, when the fault handler drops it, and on
// ChThreadCacheFlush.
constexpr uint32_t kChCacheClasses = 512;  // indexed by total / 8, totals 40 .. 4088
// A batch is one ChunkSem trip: with threads freeing side by side, fewer
// trips cost less than the longer hold each one takes (128 beat 64; at 256
// the outs of a batch overflow the ready lists of the mid-size classes and
// need a second trip).
constexpr uint32_t kChBatch = 128;

// A thread's own quarantine ring. A full batch enters it, not the shared
// ring, with one atomic add to the process-wide count of small chunks
// freed (ChFreedCount) and the exact clock read once; an entry leaves for
// the thread's ready lists once N further chunks (N the shared ring's
// capacity) have been freed in the whole process after it, so no chunk is
// reused sooner than the shared ring would let it go, and with threads
// freeing side by side each ring holds only its share of N. Entries that
// wait longer leave by age, at the housekeeping tick, as the shared ring's
// do. The ring's lock is taken by its thread once a batch and by the tick;
// the list of rings, and a ring's hand-over to the shared ring when its
// thread ends, flushes or is dropped, are under ChunkSem.
//
// An entry is 16 bytes, a quarter of a cache line: the chunk's header
// address with its class in the upper 16 bits (user addresses stay below
// 2^48), and the low 32 bits of the free count and of the clock. Both are
// compared by their differences modulo 2^32: a difference read short only
// keeps an entry longer, and a clock difference of 2^31 or more counts as
// a clock that went back, age 0.
struct ChRingEntry {
  uint64_t chunk;  // ChHeader address | size class << 48 (ChPack)
  uint32_t freed;  // ChFreedCount after the batch that brought the chunk in, low 32 bits
  uint32_t time;   // exact ms when the batch entered, low 32 bits
};
static_assert(sizeof(ChRingEntry) == 16);
constexpr uint64_t kChAddressMask = (uint64_t{1} << 48) - 1;
[[gnu::always_inline]] inline uint64_t ChPack(uint64_t h, uint64_t type) { return h | type << 48; }
[[gnu::always_inline]] inline uint64_t ChPackedHeader(uint64_t v) { return v & kChAddressMask; }
[[gnu::always_inline]] inline uint64_t ChPackedType(uint64_t v) { return v >> 48; }
// The bytes of the block a packed ring word names (its class's total).
[[gnu::always_inline]] inline uint64_t ChRingEntryBytes(uint64_t v) { return (ChPackedType(v) + 1) * 4; }
// While script code has run on one thread alone, no other thread reads
// what a thread frees: a ring then holds about this many bytes of
// blocks, its oldest entries leaving before their N further frees once it
// would pass them, so that the blocks a thread makes again are still in
// the processor's caches. With a second thread, N holds up to
// kChRingMostBytes.
constexpr uint64_t kChAloneRingBytes = 64 * 1024;
// What a ring, a thread's or the shared one, holds at most once a second
// thread has run: past these bytes its oldest entries leave before their N
// further frees, so that N entries of the largest class (about 256 MB)
// are never held for each thread. Even at gigabytes a second these bytes
// take milliseconds to free after a chunk: far longer than a reader
// that raced its release takes to read it. A ring's blocks lie scattered
// over the class pages of their sizes, which stay in use meanwhile: each
// busy ring costs the process about three times these bytes.
constexpr uint64_t kChRingMostBytes = 8 * 1024 * 1024;
// A ring's first entries (64 KiB of them, which a ring bounded as above
// never passes); it doubles, up to N, as its entries need.
constexpr uint64_t kChRingFirst = 4096;
// The age of a ring entry stamped then (low 32 bits), at now.
[[gnu::always_inline]] inline uint64_t ChRingAge(uint64_t now, uint32_t then) {
  const uint32_t d = static_cast<uint32_t>(now) - then;
  return d < (uint32_t{1} << 31) ? d : 0;
}
struct ChThreadRing {
  uint32_t lock;      // 0 free, 1 its thread, 2 the tick
  uint32_t present;   // stretches of the entries made present ahead (its thread's own)
  uint64_t capacity;  // entries: kChRingFirst + kChBatch at first, grown up to N + kChBatch
  uint64_t limit;     // N: further frees after which an entry may leave
  uint64_t head;      // slot of the next entry
  uint64_t count;     // live entries (atomic for the idle tick's look)
  uint64_t bytes;     // the block bytes of the live entries (ChRingEntryBytes), under the ring's
                      // lock; set atomically, for RingTrim's look without it
  ChThreadRing* next;  // the list of rings, under ChunkSem
  ChRingEntry* entries;
};
extern ChThreadRing* ChRings;  // under ChunkSem
extern uint64_t ChFreedCount;  // atomic
// Releases the entries of every thread's ring that are at least limit ms
// old, at most budget of them; the caller holds ChunkSem. The count
// released.
uint64_t ChRingsReleaseAged(uint64_t now, uint64_t limit, uint64_t budget);
// 1 when some thread's ring holds an entry (read without ChunkSem).
int64_t ChRingsBusy();

struct ChThreadCache {
  // Per class, the headers of its ready chunks in the order they are
  // handed out: an array of ChCacheCap entries made at the class's first
  // use (0 until then), count of them from slot first on.
  uint64_t* ready[kChCacheClasses];
  uint16_t count[kChCacheClasses];  // ready chunks of the class
  uint16_t first[kChCacheClasses];  // the slot of the one handed out next
  uint64_t batch[kChBatch];         // freed chunks (headers) not yet in the ring
  uint16_t batchType[kChBatch];     // their classes
  uint32_t batchCount;
  uint32_t state;  // 0 not set up, 1 in use, 2 not used (diagnostics on, or the thread ending)
  uint32_t busy;   // 1 while the batch is entering the ring
  ChThreadRing* ring;  // the thread's own ring, made at its first full batch (0 until then)
  uint32_t ringFailed;  // 1: no ring could be made, batches go to the shared ring
  // Page-backed chunks this thread freed while script code ran on one
  // thread alone (ChKeepPageChunk), per run length in pages - 1.
  uint64_t pageKept[4][4];
  uint8_t pageKeptCount[4];
};
extern constinit thread_local ChThreadCache ChCache;

// The most ready chunks of a class a thread keeps: about 48 KB of a class,
// 8 at least and two batches at most, so that the outs of a full batch find
// room on a list that still holds the previous batch's (up to chunks of
// 384 bytes a whole batch fits, so a thread freeing and making strings of
// one size takes no ChunkSem trip to spill and refill).
constexpr uint16_t ChCacheCapOf(uint64_t total) {
  const uint64_t n = total != 0 ? 49152 / total : 2 * kChBatch;
  return n > 2 * kChBatch ? 2 * kChBatch : n < 8 ? 8 : static_cast<uint16_t>(n);
}
// The same by the class index total / 8, from a table: the flush asks for
// it once a chunk, and a division would cost more than the rest of the step.
struct ChCacheCapTable {
  uint16_t cap[kChCacheClasses];
  constexpr ChCacheCapTable() : cap() {
    for (uint32_t i = 0; i < kChCacheClasses; ++i) cap[i] = ChCacheCapOf(uint64_t{i} * 8);
  }
};
inline constexpr ChCacheCapTable kChCacheCaps{};
[[gnu::always_inline]] inline uint16_t ChCacheCap(uint64_t total) {
  return total / 8 < kChCacheClasses ? kChCacheCaps.cap[total / 8] : ChCacheCapOf(total);
}

// A chunk that left the quarantine was last written long ago, so its lines
// are cold: they are fetched for writing ahead of the fill that hands the
// chunk out (the first kChPrefetchBytes of it; the fill of a longer one
// streams anyway). Otherwise the first locked instruction after the fill
// waits for every line the fill wrote.
constexpr uint64_t kChPrefetchBytes = 1024;
[[gnu::always_inline]] inline void ChPrefetchForWrite(uint64_t h, uint64_t total) {
  if (__builtin_expect(total <= 128, 1)) {
    // At most three lines, each hit by one of three addresses no more than
    // 64 bytes apart: no loop.
    const uint64_t last = h + total - 1;
    __builtin_prefetch(reinterpret_cast<const void*>(h), 1, 3);
    __builtin_prefetch(reinterpret_cast<const void*>(total > 64 ? h + 64 : last), 1, 3);
    __builtin_prefetch(reinterpret_cast<const void*>(last), 1, 3);
    return;
  }
  // Two lines a turn: the second may lie one line past the end (a prefetch
  // never faults and changes no byte).
  const uint64_t end = h + (total < kChPrefetchBytes ? total : kChPrefetchBytes);
  uint64_t line = h & ~uint64_t{63};
  do {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 3);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 64), 1, 3);
    line += 128;
  } while (line < end);
}

// How far ahead of the chunk it hands out AllocCh asks for a ready
// chunk's lines: far enough for a miss to the shared cache or memory to be
// served by the time that chunk is handed out, near enough for the lines
// asked for to stay in the core's cache.
constexpr uint32_t kChReadyAhead = 16;

// Takes the next of the n (at least 1) ready chunks of class index idx, of
// the total. It asks for the lines of the one kChReadyAhead after it, for
// a thread making strings of one size in a tight loop (the next one is due
// at once, too soon for its miss), or with fewer left, of the next one,
// for a thread that makes strings of many sizes in turn (its next chunk of
// the class is due a while later). Chunks placed in between queue up
// behind: what is asked for is what the next allocations take.
[[gnu::always_inline]] inline uint64_t ChReadyTake(ChThreadCache& c, uint64_t idx, uint32_t n,
                                                  uint64_t total) {
  const uint64_t* const q = c.ready[idx] + c.first[idx];
  const uint64_t h = q[0];
  c.first[idx] = static_cast<uint16_t>(c.first[idx] + 1);
  c.count[idx] = static_cast<uint16_t>(n - 1);
  if (n > kChReadyAhead)
    ChPrefetchForWrite(q[kChReadyAhead], total);
  else if (n >= 2)
    ChPrefetchForWrite(q[1], total);
  return h;
}

// Places a chunk that has left the quarantine (header h) at the end of the
// ready queue of class index idx (total / 8); false when the queue is full
// or could not be made, and the chunk goes elsewhere. The queue's chunks
// lie from slot first on; one that reaches the array's end moves to its
// start (ChReadyPushSlow).
bool ChReadyPushSlow(ChThreadCache& c, uint64_t idx, uint64_t h);
[[gnu::always_inline]] inline bool ChReadyPush(ChThreadCache& c, uint64_t idx, uint64_t h) {
  const uint32_t n = c.count[idx];
  const uint32_t at = c.first[idx] + n;
  uint64_t* const q = c.ready[idx];
  if (__builtin_expect(q == nullptr || at >= kChCacheCaps.cap[idx], 0)) return ChReadyPushSlow(c, idx, h);
  q[at] = h;
  c.count[idx] = static_cast<uint16_t>(n + 1);
  return true;
}
// Moves the ready queue of class index idx to the start of its array.
[[gnu::always_inline]] inline void ChReadyCompact(ChThreadCache& c, uint64_t idx) {
  const uint32_t f = c.first[idx];
  if (f == 0) return;
  uint64_t* const q = c.ready[idx];
  __builtin_memmove(q, q + f, c.count[idx] * sizeof(uint64_t));
  c.first[idx] = 0;
}
// Asks for the lines of the ready chunks of class index idx that AllocCh
// hands out next, up to kChReadyAhead of them (after a refill placed them).
[[gnu::always_inline]] inline void ChReadyPrefetchFront(const ChThreadCache& c, uint64_t idx) {
  const uint16_t n = c.count[idx];
  const uint32_t k = n < kChReadyAhead ? n : kChReadyAhead;
  for (uint32_t i = 0; i < k; ++i) ChPrefetchForWrite(c.ready[idx][c.first[idx] + i], idx * 8);
}

// A page-backed chunk freed while script code has run on one thread alone
// has no reader that raced its free: no other thread could have read its
// variable. The freeing thread then keeps it (a few per run length of up
// to four pages), its magic the freed one, its size that of its last text,
// and hands it out again for a chunk of the same run length with only the
// bytes from its head to its old guard cleared, without ChunkSem and the
// quarantine's list. A chunk is kept only from the head of an allocated
// run that holds its total and with its guard whole; the rest, and every
// chunk once a second thread runs script code, go through the quarantine.
constexpr uint64_t kChPageRunUnits = 4;
constexpr uint8_t kChPageRunsKept = 4;
// True when the chunk at h, whose variable var has just been emptied by
// this thread, has been kept (or was found being freed by another thread).
// A free through the chunk's owner marks it freed with a plain store: the
// owner, emptied in one atomic step, gave its text to this free alone.
bool ChKeepPageChunk(ChThreadCache& c, uint64_t h, const uint64_t* var);
// A kept chunk of the run length, cleared from its head to its old guard
// (the rest of its run reads zero), or 0.
uint64_t ChTakeKeptPageChunk(ChThreadCache& c, uint64_t pages);

// Sets the calling thread's cache up (state 1, or 2 when it cannot be used).
void ChCacheSetUp();
// A ready chunk of the class for AllocCh after the thread's list ran dry:
// under ChunkSem, the batch enters the ring first (its outs fill the ready
// lists), then the class set gives a few more. Never 0 (the class set's
// failure ends the process as AllocCh's does).
uint64_t ChCacheRefill(uint64_t total, int64_t size, uint64_t caller);
// Reports a first-free pointer of the class's first listed page that lies
// outside its page, and stops; the caller holds ChunkSem.
void ChCheckFirstListedPage(uint64_t type, int64_t size);
// Puts the full batch into the ring under ChunkSem.
void ChCacheFlushBatch();
// Hands the batch to the quarantine and the ready chunks to the class set;
// the caller holds ChunkSem. A batch left half entered (busy) is dropped:
// its chunks stay freed and unused.
void ChCacheGiveBackLocked(ChThreadCache& c);

// Stamps the unstamped small entries with now, an exact reading taken under
// ChunkSem after their puts.
void StrQuarStampPending(uint64_t now);

// ---------------------------------------------------------------------------
// String lock stripes
// ---------------------------------------------------------------------------

// A stripe is biased to the first thread that takes it while no other
// thread wants it: that thread then takes and gives it back with plain
// stores (its fast word, then the owner word), without a locked
// instruction. The first other thread that wants the stripe, to take it or
// to wait until it is free, ends the bias for good: it marks it ending,
// makes the process pass a barrier (platform_process_barrier), after which
// the biased thread either shows its fast word set (it holds the stripe:
// wait for it) or sees the bias gone, and then marks it shared. A stripe
// pays that barrier at most once; where the barrier is not to be had, no
// stripe is biased.
constexpr uint64_t kStripes = 2048;
constexpr uint64_t kStripeBiasEnding = ~uint64_t{0} - 1;  // the bias is being ended
constexpr uint64_t kStripeShared = ~uint64_t{0};          // bias ended: the owner word decides
struct alignas(64) StripeSlot {
  volatile uint64_t owner;  // owner id << 16 | depth; 0 when free
  volatile uint64_t bias;   // 0 none yet, the biased thread's id, kStripeBiasEnding or kStripeShared
  volatile uint32_t fast;   // 1 while the biased thread holds the stripe by its plain stores
  uint8_t pad[44];
};
static_assert(sizeof(StripeSlot) == 64 && offsetof(StripeSlot, owner) == 0);
extern StripeSlot StripeTable[kStripes];

struct StrLockThreadState {
  uint64_t cachedId;
  uint64_t overflow;
  uint64_t heldCount;
  uint64_t held[64];
};
StrLockThreadState& StrLockThread();
extern constinit thread_local StrLockThreadState StrLockTls;

// The owner word of the stripe of text address a.
[[gnu::always_inline]] inline volatile uint64_t* StrStripeWordOf(uint64_t a) {
  uint64_t h = a >> 4;
  h ^= h >> 9;
  h ^= h >> 18;
  return &StripeTable[h & 0x7FF].owner;
}

// StrStripeWaitFree for a lockable text address, in line while the stripe
// is free, not biased to another thread, and the thread has its id already.
[[gnu::always_inline]] inline void StrStripeWaitFreeFast(uint64_t a) {
  const uint64_t id = StrLockTls.cachedId;
  volatile uint64_t* w = StrStripeWordOf(a);
  if (__builtin_expect(id != 0, 1) && __builtin_expect(__atomic_load_n(w, __ATOMIC_SEQ_CST) == 0, 1)) {
    const uint64_t b = __atomic_load_n(&reinterpret_cast<volatile StripeSlot*>(w)->bias, __ATOMIC_ACQUIRE);
    if (__builtin_expect(b == id || b == kStripeShared || b == 0, 1)) return;
  }
  StrStripeWaitFree(a);
}

// True when StrStripeWaitFreeFast(a) would return at once without waiting.
[[gnu::always_inline]] inline bool StrStripeFreeNow(uint64_t a) {
  const uint64_t id = StrLockTls.cachedId;
  volatile uint64_t* w = StrStripeWordOf(a);
  if (__builtin_expect(id == 0, 0) || __builtin_expect(__atomic_load_n(w, __ATOMIC_SEQ_CST) != 0, 0))
    return false;
  const uint64_t b = __atomic_load_n(&reinterpret_cast<volatile StripeSlot*>(w)->bias, __ATOMIC_ACQUIRE);
  return b == id || b == kStripeShared || b == 0;
}

struct StripeRegistry {
  uint64_t startTime[4096];
  uint64_t threadId[4096];
  uint64_t longWaits;
  uint64_t forkHandler;
};
extern StripeRegistry StripeReg;

// What reading a thread's status file found.
enum class ThreadStat { kRead, kGone, kUnknown };
// Field 22 of /proc/self/task/<tid>/stat into *start (0 when unreadable).
// kGone only when the file does not exist.
ThreadStat ThreadStatRead(uint64_t tid, uint64_t* start);

}  // namespace zav::mm

// The chunk heap: the text buffers of string variables. A chunk belongs to
// exactly one string variable, whose address its ChHeader records; every
// operation goes through the variable. Because other threads may still read
// a text when its variable is freed or resized, a freed chunk waits in the
// string quarantine before its memory is reused, a free waits until no
// other thread holds the text's lock stripe, and a resize holds that stripe
// while it reads the old text.
#include <cstdlib>
#include <cstring>

#include "memory/chunks/chunk_classes.h"
#include "memory/pages/settings.h"
#include "memory/heap/heap_internal.h"
#include "memory/words.h"
#include "memory/strings/str_stripes_fast.h"

namespace zav::mm {
namespace {

constexpr uint64_t kNoText = ~uint64_t{0};

// The spin words that guard the emptying of a variable whose address is
// not a multiple of 8 (and so cannot be exchanged atomically).
uint32_t ChSpinLocks[256];

inline ChHeader* HeaderOf(uint64_t text) { return reinterpret_cast<ChHeader*>(text - 24); }
inline uint64_t ChunkTotal(uint64_t size) { return (size + 33 + 7) & ~uint64_t{7}; }

// A variable's value that names no chunk: empty, or impossible to follow.
inline bool Empty(uint64_t t) { return t == 0 || t == kNoText; }
inline bool Impossible(uint64_t t) { return (t & 7) != 0 || t < 0x10000; }

// TakeVariable for a variable whose address is not a multiple of 8.
ZAV_MM_TEXT uint64_t TakeVariableUnaligned(uint64_t* var) {
  const uint64_t v = reinterpret_cast<uint64_t>(var);
  uint32_t* spin = &ChSpinLocks[(v >> 3) & 0xFF];
  while (__atomic_exchange_n(spin, 1, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
  uint64_t t;
  std::memcpy(&t, var, 8);
  std::memset(var, 0, 8);
  __atomic_exchange_n(spin, 0, __ATOMIC_RELEASE);
  return t;
}

// The value of the variable, leaving it 0, in one atomic step.
[[gnu::always_inline]] inline uint64_t TakeVariable(uint64_t* var) {
  if (__builtin_expect((reinterpret_cast<uint64_t>(var) & 7) == 0, 1))
    return __atomic_exchange_n(var, 0, __ATOMIC_ACQ_REL);
  return TakeVariableUnaligned(var);
}

}  // namespace

ZAV_MM_TEXT void ChCheckFirstListedPage(uint64_t type, int64_t size) {
  if (ChClassSet.FreePageList == nullptr) return;
  uint64_t first = ChClassSet.FreePageList[type];
  if (first == 0) return;
  uint64_t f = reinterpret_cast<ClassPage*>(first)->FirstFree;
  uint64_t page = first & ~(kClassPageBytes - 1);
  if (f == 0 || (f >= page && f < page + kClassPageBytes)) return;
  platform_eprintf("CH_CORRUPT_PRE: Type=%d FirstFree=%p page=%p RealSize=%d\n",
                   static_cast<int>(type), reinterpret_cast<void*>(f),
                   reinterpret_cast<void*>(page), static_cast<int32_t>(size));
  platform_fflush(platform_stdout);
  PgDebugBreak();
}

namespace {

// Reads the guard of a chunk being freed (magic m) where the chunk can end:
// a small chunk below 4096 bytes, a page-backed one inside its run. A
// damaged guard is reported; the chunk is freed anyway. The chunk's total.
// The page allocator gives access by whole pages: a page-backed chunk whose
// readable header starts a page and whose total stays within that page
// needs no look at its run.
ZAV_MM_TEXT uint64_t CheckGuardSlow(const ChHeader* h, uint64_t m) {
  const uint64_t total = ChunkTotal(h->size);
  const uint64_t at = reinterpret_cast<uint64_t>(h);
  const bool fits = m == kChMagicSmall ? total < 4096
                    : (at & (kPgPageSize - 1)) == 0 && total <= kPgPageSize
                        ? true
                        : total <= PgRunPages(at) * kPgPageSize;
  const uint8_t* g = reinterpret_cast<const uint8_t*>(h) + total - 8;
  uint64_t guardWord = kGuardWord;
  if (fits) std::memcpy(&guardWord, g, 8);
  for (int i = 0; guardWord != kGuardWord && i < 8; ++i) {
    if (g[i] == kGuardByte) continue;
    platform_eprintf("GUARD_OVERFLOW in FreeCh: block=%p size=%d byte[%d]=0x%02x (expected 0xFD)\n",
                     static_cast<const void*>(h), static_cast<int32_t>(h->size), i, g[i]);
    platform_fflush(platform_stdout);
    break;
  }
  return total;
}

// CheckGuard in line for a small chunk whose guard is whole.
[[gnu::always_inline]] inline uint64_t CheckGuard(const ChHeader* h, uint64_t m) {
  const uint64_t total = ChunkTotal(h->size);
  if (m == kChMagicSmall && total < 4096) {
    uint64_t guardWord;
    std::memcpy(&guardWord, reinterpret_cast<const uint8_t*>(h) + total - 8, 8);
    if (__builtin_expect(guardWord == kGuardWord, 1)) return total;
  }
  return CheckGuardSlow(h, m);
}

// A small chunk freed through a variable that does not own it: the owner
// message, then the breakpoint stop.
ZAV_MM_TEXT void NotTheOwner(const ChHeader* h, uint64_t t) {
  // The text is bounded by the capacity: its NUL may have been overwritten.
  const uint64_t shown = h->size < 0x7FFFFFFF ? h->size : 0x7FFFFFFF;
  platform_eprintf("%s, %.*s", "It's not being of that string variable!", static_cast<int>(shown),
                   reinterpret_cast<const char*>(t));
  PgDebugBreak();
}

// The largest size of a small chunk (total 4088).
constexpr uint64_t kLargestSmallSize = 4055;

// The longest fill of a handed-out chunk made in line; longer ones go to
// the C library's fill, whose wide stores win there.
constexpr uint64_t kChZeroInLine = 256;

// Zeroes n bytes at a, n a multiple of 8 from 8 to kChZeroInLine, with at
// most sixteen 16-byte stores from both ends, which may overlap.
#if defined(__SSE2__)
[[gnu::always_inline]] inline void ZeroShort(uint64_t a, uint64_t n) {
  const __m128i zero = _mm_setzero_si128();
  if (n < 16) {
    *reinterpret_cast<uint64_t*>(a) = 0;
    return;
  }
  auto* const from = reinterpret_cast<__m128i*>(a);
  auto* const to = reinterpret_cast<__m128i*>(a + n) - 1;
  _mm_storeu_si128(from, zero);
  _mm_storeu_si128(to, zero);
  if (n <= 32) return;
  _mm_storeu_si128(from + 1, zero);
  _mm_storeu_si128(to - 1, zero);
  if (n <= 64) return;
  _mm_storeu_si128(from + 2, zero);
  _mm_storeu_si128(from + 3, zero);
  _mm_storeu_si128(to - 2, zero);
  _mm_storeu_si128(to - 3, zero);
  if (n <= 128) return;
  _mm_storeu_si128(from + 4, zero);
  _mm_storeu_si128(from + 5, zero);
  _mm_storeu_si128(from + 6, zero);
  _mm_storeu_si128(from + 7, zero);
  _mm_storeu_si128(to - 4, zero);
  _mm_storeu_si128(to - 5, zero);
  _mm_storeu_si128(to - 6, zero);
  _mm_storeu_si128(to - 7, zero);
}
#else
[[gnu::always_inline]] inline void ZeroShort(uint64_t a, uint64_t n) {
  const MmWide16 zero = {0, 0};
  if (n < 16) {
    *reinterpret_cast<uint64_t*>(a) = 0;
    return;
  }
  auto* const from = reinterpret_cast<MmWide16*>(a);
  auto* const to = reinterpret_cast<MmWide16*>(a + n) - 1;
  *(from) = zero;
  *(to) = zero;
  if (n <= 32) return;
  *(from + 1) = zero;
  *(to - 1) = zero;
  if (n <= 64) return;
  *(from + 2) = zero;
  *(from + 3) = zero;
  *(to - 2) = zero;
  *(to - 3) = zero;
  if (n <= 128) return;
  *(from + 4) = zero;
  *(from + 5) = zero;
  *(from + 6) = zero;
  *(from + 7) = zero;
  *(to - 4) = zero;
  *(to - 5) = zero;
  *(to - 6) = zero;
  *(to - 7) = zero;
}
#endif

// True when the fill of a small chunk of the total is made in line.
[[gnu::always_inline]] inline bool ZeroInLine(uint64_t total) { return total - 40 <= kChZeroInLine; }

// Hands the small chunk at h out to var: zeroed from its text to its
// guard, its header and guard written, its text stored into the variable.
// The last 8 bytes of the fill and the guard go in one 16-byte store.
[[gnu::always_inline]] inline uint64_t Hand(uint64_t* var, uint64_t h, int64_t size, uint64_t total) {
  const uint64_t fill = total - 40;  // the zero bytes before the joined store
  if (ZeroInLine(total)) {
    if (fill != 0) ZeroShort(h + 24, fill);
  } else {
    platform_memset(reinterpret_cast<void*>(h + 24), 0, fill);
  }
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + total - 16),
                   _mm_set_epi64x(static_cast<int64_t>(kGuardWord), 0));
#else
  *reinterpret_cast<MmWide16*>(h + total - 16) = MmWide16{0, kGuardWord};
#endif
  ChHeader* c = reinterpret_cast<ChHeader*>(h);
  c->magic = kChMagicSmall;
  c->size = static_cast<uint64_t>(size);
  c->owner = reinterpret_cast<uint64_t>(var);
  StoreReleaseAt(var, h + 24);
  return h + 24;
}

[[gnu::always_inline]] inline uint64_t ChunkTotalChecked(int64_t size, uint64_t caller) {
  if (__builtin_expect(size < 0 || static_cast<uint64_t>(size) > 0xFFFFFFF8ull - 33, 0))
    PgFatalRequest("AllocCh", size, "a negative size or a chunk total beyond 32 bits", caller);
  return ChunkTotal(static_cast<uint64_t>(size));
}

// Puts a small chunk just marked freed (header h, its total checked) into
// the thread's batch; true when the batch is full and is to enter the
// thread's ring (ChCacheFlushBatch).
[[gnu::always_inline]] inline bool BatchPut(ChThreadCache& cache, ChHeader* h, uint64_t total) {
  const uint32_t n = cache.batchCount;
  cache.batch[n] = reinterpret_cast<uint64_t>(h);
  // A size damaged beyond the small chunks names no class: the release at
  // the ring's end then leaves the chunk alone.
  cache.batchType[n] = static_cast<uint16_t>(total < 4096 ? ChBlockType(total) : 0xFFFF);
  cache.batchCount = n + 1;
  return n + 1 == kChBatch;
}

// The full batch enters the ring, and FreeCh leaves the depth.
ZAV_MM_TEXT int64_t FlushAndLeave() {
  ChCacheFlushBatch();
  ChLeave();
  return 0;
}

// The guard of a small chunk that FreeCh found damaged (or a size beyond
// the small chunks) is reported; the chunk is freed all the same.
ZAV_MM_TEXT int64_t BatchPutChecked(ChHeader* h) {
  if (BatchPut(ChCache, h, CheckGuardSlow(h, kChMagicSmall))) ChCacheFlushBatch();
  ChLeave();
  return 0;
}

// The steps of FreeCh once the variable's value t has been taken out: the
// wait for the text's stripe, the marking of the chunk, its guard and
// owner, and its way into the thread's batch or the quarantine. The caller
// has entered the depth; every way out leaves it.
ZAV_MM_TEXT int64_t FreeTaken(uint64_t* var, uint64_t t) {
  StrStripeWaitFreeFast(t);
  ChHeader* h = HeaderOf(t);
  ChThreadCache& cache = ChCache;
  if (__builtin_expect(cache.state == 0, 0)) ChCacheSetUp();
  if (cache.state == 1) {
    // A small chunk goes into the thread's batch without ChunkSem. Only a
    // free through its owner takes it: that free has just emptied the
    // owner, in one atomic step or as the one thread that can reach it, so
    // no other free of the chunk can get this far, and a plain store marks
    // it freed. A free through any other variable holding the same text
    // (a stale copy, or one racing the owner's free) marks it by
    // compare-and-swap, which only one free wins, and ends in the owner
    // report; neither of them enters the chunk a second time.
    if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) == kChMagicSmall) {
      if (__builtin_expect(h->owner != reinterpret_cast<uint64_t>(var), 0)) {
        uint64_t expected = kChMagicSmall;
        if (__atomic_compare_exchange_n(&h->magic, &expected, kChMagicSmallFreed, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
          CheckGuard(h, kChMagicSmall);
          NotTheOwner(h, t);
        }
        ChLeave();
        return 0;
      }
      __atomic_store_n(&h->magic, kChMagicSmallFreed, __ATOMIC_RELAXED);
      if (BatchPut(cache, h, CheckGuard(h, kChMagicSmall))) ChCacheFlushBatch();
      ChLeave();
      return 0;
    }
    if (HeapSecondThreadSeen() == 0 && ChKeepPageChunk(cache, reinterpret_cast<uint64_t>(h), var)) {
      ChLeave();
      return 0;
    }
  }
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  const uint64_t m = __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE);
  if (m != kChMagicPage && m != kChMagicSmall) {
    HeapSemGive(ChunkSem, code);
    ChLeave();
    return 0;
  }
  uint64_t expected = m;
  const uint64_t freed = m == kChMagicPage ? kChMagicPageFreed : kChMagicSmallFreed;
  if (!__atomic_compare_exchange_n(&h->magic, &expected, freed, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    HeapSemGive(ChunkSem, code);
    ChLeave();
    return 0;
  }
  const uint64_t total = CheckGuard(h, m);
  const uint64_t chunk = reinterpret_cast<uint64_t>(h);
  if (m == kChMagicPage) {
    StrQuarPut(chunk, 0, 1);
    HeapSemGive(ChunkSem, code);
    ChLeave();
    return 0;
  }
  if (h->owner != reinterpret_cast<uint64_t>(var)) {
    HeapSemGive(ChunkSem, code);
    NotTheOwner(h, t);
    ChLeave();
    return 0;
  }
  StrQuarPut(chunk, total < 4096 ? ChBlockType(total) : 0xFFFF, 0);
  HeapSemGive(ChunkSem, code);
  ChLeave();
  return 0;
}

// FreeCh in full, from its first step; own_word: no other thread can reach
// the variable.
template <bool own_word>
ZAV_MM_TEXT int64_t FreeSlow(uint64_t* var) {
  const char* guard;
  ChEnter(&guard, "FreeCh");
  const int64_t inject = __atomic_load_n(&HeapCount.injectFreeCh, __ATOMIC_RELAXED);
  if (__builtin_expect(inject != 0 && inject != 2, 0)) FaultInjectFreeCh();
  if (Empty(LoadAcquireAt(var))) {
    ChLeave();
    return 0;
  }
  uint64_t t;
  if (own_word) {
    t = *var;
    *var = 0;
  } else {
    t = TakeVariable(var);
  }
  if (Empty(t) || Impossible(t)) {
    ChLeave();
    return 0;
  }
  return FreeTaken(var, t);
}

// The steps of FreeCh once the variable's value t, a text address, has
// been taken out, with the common case in line: a free stripe, and a small
// chunk freed through its owner into the thread's batch (the thread's
// cache is in use). Every other case goes on in FreeTaken. The depth,
// which only a re-entry reads, is entered only on the ways that call on:
// the others never re-enter.
[[gnu::always_inline]] inline int64_t FreeTakenFast(ChThreadCache& cache, uint64_t* var, uint64_t t) {
  ChHeader* const h = HeaderOf(t);
  if (__builtin_expect(!StrStripeFreeNow(t) || __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kChMagicSmall ||
                           h->owner != reinterpret_cast<uint64_t>(var),
                       0)) {
    ChDepth += 1;
    return FreeTaken(var, t);
  }
  __atomic_store_n(&h->magic, kChMagicSmallFreed, __ATOMIC_RELAXED);
  // Every call on the way is a tail call: the common case needs no frame.
  const uint64_t total = ChunkTotal(h->size);
  uint64_t guardWord = 0;
  if (__builtin_expect(total < 4096, 1))
    std::memcpy(&guardWord, reinterpret_cast<const uint8_t*>(h) + total - 8, 8);
  if (__builtin_expect(guardWord != kGuardWord, 0)) {
    ChDepth += 1;
    return BatchPutChecked(h);
  }
  if (__builtin_expect(BatchPut(cache, h, total), 0)) {
    ChDepth += 1;
    return FlushAndLeave();
  }
  return 0;
}

// FreeCh with the common case in line: a thread whose cache is in use (so
// the diagnostics are off and the depth's entry reports nothing), no fault
// to inject, an aligned variable, then FreeTakenFast. Every other case
// goes on in FreeSlow before the variable is touched.
template <bool own_word>
[[gnu::always_inline]] inline int64_t FreeFast(uint64_t* var) {
  ChThreadCache& cache = ChCache;
  const int64_t inject = __atomic_load_n(&HeapCount.injectFreeCh, __ATOMIC_RELAXED);
  if (__builtin_expect(cache.state != 1 || (inject != 0 && inject != 2) ||
                           (!own_word && (reinterpret_cast<uint64_t>(var) & 7) != 0),
                       0))
    return FreeSlow<own_word>(var);
  if (Empty(LoadAcquireAt(var))) return 0;
  uint64_t t;
  if (own_word) {
    t = *var;
    *var = 0;
  } else {
    t = __atomic_exchange_n(var, 0, __ATOMIC_ACQ_REL);
  }
  if (Empty(t) || Impossible(t)) return 0;
  return FreeTakenFast(cache, var, t);
}

}  // namespace
}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

}  // extern "C"

namespace {

// Hands out a ready chunk whose fill is longer than kChZeroInLine: the
// header and the joined last word and guard first, so that only the
// variable and the header live across the C library's fill.
ZAV_MM_TEXT char* HandLong(uint64_t* var, uint64_t h, int64_t size, uint64_t total) {
  ChHeader* c = reinterpret_cast<ChHeader*>(h);
  c->magic = kChMagicSmall;
  c->size = static_cast<uint64_t>(size);
  c->owner = reinterpret_cast<uint64_t>(var);
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + total - 16),
                   _mm_set_epi64x(static_cast<int64_t>(kGuardWord), 0));
#else
  *reinterpret_cast<MmWide16*>(h + total - 16) = MmWide16{0, kGuardWord};
#endif
  platform_memset(reinterpret_cast<void*>(h + 24), 0, total - 40);
  StoreReleaseAt(var, h + 24);
  return reinterpret_cast<char*>(h + 24);
}

// Hands out a page-backed chunk used before and cleared up to its old
// guard (the rest of its run reads zero): header, guard, variable; then
// AllocCh leaves the depth.
ZAV_MM_TEXT char* HandReusedPage(uint64_t* var, uint64_t h, int64_t size, uint64_t total) {
  ChHeader* c = reinterpret_cast<ChHeader*>(h);
  c->magic = kChMagicPage;
  c->size = static_cast<uint64_t>(size);
  c->owner = reinterpret_cast<uint64_t>(var);
  std::memcpy(reinterpret_cast<void*>(h + total - 8), &kGuardWord, 8);
  StoreReleaseAt(var, h + 24);
  ChLeave();
  return reinterpret_cast<char*>(h + 24);
}

// AllocCh in full; caller: where AllocCh was called from.
ZAV_MM_TEXT char* AllocSlow(uint64_t* var, int64_t size, uint64_t caller) {
  const uint64_t total = ChunkTotalChecked(size, caller);
  const char* guard;
  ChEnter(&guard, "AllocCh");
  ChThreadCache& cache = ChCache;
  if (__builtin_expect(cache.state == 0, 0)) ChCacheSetUp();
  if (total < 4096 && cache.state == 1) {
    // A ready chunk of the thread's own, or a refill under ChunkSem.
    const uint64_t idx = ChBlockIndex(total);
    const uint32_t n = cache.count[idx];
    uint64_t h;
    if (__builtin_expect(n != 0, 1)) {
      h = ChReadyTake(cache, idx, n, total);
    } else {
      h = ChCacheRefill(ChBlockTotal(total), size, caller);
    }
    const uint64_t text = Hand(var, h, size, total);
    ChLeave();
    return reinterpret_cast<char*>(text);
  }
  if (total >= 4096 && cache.state == 1) {
    const uint64_t h = ChTakeKeptPageChunk(cache, (total + 4095) / 4096);
    if (h != 0) return HandReusedPage(var, h, size, total);
  }
  HeapOnce();
  uint32_t code = HeapSemTake(ChunkSem);
  uint64_t h;
  if (total < 4096) {
    ClassTablesEnsure(&ChClassSet);
    const uint64_t type = ChBlockType(total);
    ChCheckFirstListedPage(type, size);
    h = ClassDispense(&ChClassSet, type);
    if (h == 0) PgFatal("no block of a valid size class", 1, caller);
    reinterpret_cast<ChHeader*>(h)->magic = kChMagicSmall;
  } else {
    const uint64_t pages = (total + 4095) / 4096;
    // The oldest page-backed chunk of the quarantine, once it is due to
    // leave, serves a request for a run of its pages without the page
    // allocator's round (the loss and return of access): it is the
    // variable's alone once out of the list, so only its own bytes are
    // cleared, after ChunkSem is given.
    uint64_t used = 0;
    h = StrQuarLargeTake(pages, &used);
    if (h != 0) {
      HeapSemGive(ChunkSem, code);
      platform_clear_dirty(reinterpret_cast<void*>(h), used);
      return HandReusedPage(var, h, size, total);
    }
    h = reinterpret_cast<uint64_t>(PgMemoryAlloc(static_cast<int64_t>(pages)));
    reinterpret_cast<ChHeader*>(h)->magic = kChMagicPage;
  }
  std::memcpy(reinterpret_cast<void*>(h + total - 8), &kGuardWord, 8);
  ChHeader* c = reinterpret_cast<ChHeader*>(h);
  c->size = static_cast<uint64_t>(size);
  c->owner = reinterpret_cast<uint64_t>(var);
  StoreReleaseAt(var, h + 24);
  HeapSemGive(ChunkSem, code);
  char* text = reinterpret_cast<char*>(LoadAcquireAt(var));
  ChLeave();
  return text;
}

}  // namespace

extern "C" {

// The common case in line: a small chunk from the thread's ready queue.
// A thread whose cache is in use has the diagnostics off, and nothing on
// this way calls back into the chunk heap, so the depth, which only a
// re-entry reads, is left alone; every other case in AllocSlow.
ZAV_MM_TEXT char* AllocCh(uint64_t* var, int64_t size) {
  if (__builtin_expect(static_cast<uint64_t>(size) <= kLargestSmallSize, 1)) {
    const uint64_t total = ChunkTotal(static_cast<uint64_t>(size));
    ChThreadCache& cache = ChCache;
    const uint64_t idx = ChBlockIndex(total);
    const uint32_t n = cache.count[idx];
    // Only a thread whose cache is in use has ready chunks: a cache not set
    // up has none yet, and one given up (diagnostics on, or the thread
    // ending) has handed them back and keeps no new ones.
    if (__builtin_expect(n != 0, 1)) {
      const uint64_t h = ChReadyTake(cache, idx, n, total);
      // The fill of a longer chunk calls the C library's: a tail call, so
      // that the common case needs no frame.
      if (!ZeroInLine(total)) return HandLong(var, h, size, total);
      return reinterpret_cast<char*>(Hand(var, h, size, total));
    }
  }
  return AllocSlow(var, size, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

ZAV_MM_TEXT int64_t FreeCh(uint64_t* var) { return FreeFast<false>(var); }
ZAV_MM_TEXT int64_t FreeChOwnWord(uint64_t* var) { return FreeFast<true>(var); }

// The header is read only inside an allocated run, so t may be any value;
// the text is copied under its lock stripe, as a resize copies it.
ZAV_MM_TEXT char* CopyOwnedCh(uint64_t* var, uint64_t t, const uint64_t* owner) {
  if (Empty(t) || Impossible(t)) return nullptr;
  ChHeader h;
  if (PgReadInRun(t - sizeof h, &h, sizeof h) == 0) return nullptr;
  if ((h.magic != kChMagicSmall && h.magic != kChMagicPage) || h.owner != reinterpret_cast<uint64_t>(owner) ||
      h.size > 0xFFFFFFF8ull - 33)
    return nullptr;
  char* text = AllocCh(var, static_cast<int64_t>(h.size));
  StrStripeLock(t);
  std::memcpy(text, reinterpret_cast<const void*>(t), h.size);
  StrStripeUnlock(t);
  return text;
}

ZAV_MM_TEXT int64_t FreeOwnedCh(uint64_t* var) {
  const uint64_t t = *var;
  if (Empty(t) || Impossible(t)) return 0;
  ChHeader h;
  if (PgReadInRun(t - sizeof h, &h, sizeof h) == 0) return 0;
  if ((h.magic != kChMagicSmall && h.magic != kChMagicPage) || h.owner != reinterpret_cast<uint64_t>(var)) return 0;
  (void)FreeCh(var);
  return 1;
}

// Grows a chunk in place while it has room: a small chunk within its
// block (the filler between its NUL and its guard, and what its block
// holds beyond its total: ChBlockTotal), a page-backed one
// within the run its pages were given (four times the room it counted),
// so that a growing text moves, and changes page protection, only when it
// has outgrown its run. Otherwise the text moves to a new chunk: the new
// chunk is made first, the old text copied under its stripe, the old chunk
// freed and the new one moved into the variable. A text keeps its last
// byte unless it shrinks.
ZAV_MM_TEXT int64_t ReallocCh(uint64_t* var, int64_t size) {
  uint64_t s = LoadAcquireAt(var);
  if (!Empty(s) && Impossible(s)) {
    StoreReleaseAt(var, 0);
    AllocCh(var, size);
    return 0;
  }
  if (Empty(s)) {
    AllocCh(var, size);
    return 0;
  }
  StrStripeHold hold;
  StrStripeLockBuffer(s, hold);
  ChHeader* h = HeaderOf(s);
  const uint64_t old = h->size;
  // A racing free changes the magic without the stripe.
  const uint64_t kind = __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE);
  if ((kind == kChMagicPage || kind == kChMagicSmall) && size >= 0 &&
      static_cast<uint64_t>(size) >= old && static_cast<uint64_t>(size) <= 0xFFFFFFF8ull - 33) {
    const uint64_t oldTotal = ChunkTotal(old);
    const uint64_t newTotal = ChunkTotal(static_cast<uint64_t>(size));
    // A small chunk has the room of its block.
    uint64_t room = kind == kChMagicSmall && oldTotal < 4096 ? ChBlockTotal(oldTotal) : oldTotal;
    if (kind == kChMagicPage) {
      room = (oldTotal + 4095) & ~uint64_t{4095};
      if (newTotal > room) {
        const uint64_t run = PgRunPages(reinterpret_cast<uint64_t>(h)) * kPgPageSize;
        if (run > room) room = run;
      }
    }
    if (newTotal <= room) {
      char* const head = reinterpret_cast<char*>(h);
      if (kind == kChMagicSmall && newTotal > oldTotal) {
        // Past its total, within its block: everything up to the new guard
        // reads zero, the filler too, since behind the old total lie the
        // old guard and whatever an earlier chunk of the block left there.
        // A free racing the growth reads the size, then the guard the size
        // places (and reads both again before it reports a damaged guard):
        // the new guard goes in first, behind the old one, then the size,
        // and only then is the old guard zeroed. The bytes before the old
        // guard (the old NUL and filler) are 1 to 8, zeroed by stores from
        // both ends, which may overlap; those from the old guard on are
        // whole words.
        std::memcpy(head + newTotal - 8, &kGuardWord, 8);
        char* const from = reinterpret_cast<char*>(s + old);
        const uint64_t k = oldTotal - 32 - old;
        if (k >= 4) {
          std::memset(from, 0, 4);
          std::memset(from + k - 4, 0, 4);
        } else {
          from[0] = 0;
          from[k - 1] = 0;
          from[k / 2] = 0;
        }
        __atomic_store_n(&h->size, static_cast<uint64_t>(size), __ATOMIC_RELEASE);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        const uint64_t words = newTotal - oldTotal;
        if (words <= kChZeroInLine)
          ZeroShort(reinterpret_cast<uint64_t>(head) + oldTotal - 8, words);
        else
          platform_memset(head + oldTotal - 8, 0, words);
      } else {
        // Within the total: the new text and its NUL.
        std::memset(reinterpret_cast<void*>(s + old), 0, static_cast<uint64_t>(size) - old + 1);
        std::memcpy(head + newTotal - 8, &kGuardWord, 8);
        h->size = static_cast<uint64_t>(size);
      }
      StrStripeUnlockHere(s, hold);
      return 0;
    }
    // A small text that grows into a larger small chunk the thread has
    // ready moves under the one hold of its stripe: the new chunk gets the
    // old text, then zero up to its guard, so no byte is written twice.
    const int64_t inject = __atomic_load_n(&HeapCount.injectStrCopy, __ATOMIC_RELAXED);
    if (kind == kChMagicSmall && newTotal < 4096 && (inject == 0 || inject == 2)) {
      ChThreadCache& cache = ChCache;
      const uint64_t idx = ChBlockIndex(newTotal);
      const uint32_t n = cache.count[idx];
      // Only a thread whose cache is in use has ready chunks.
      if (__builtin_expect(n != 0, 1)) {
        const uint64_t c = ChReadyTake(cache, idx, n, newTotal);
        const uint64_t text = c + 24;
        std::memcpy(reinterpret_cast<void*>(text), reinterpret_cast<const void*>(s), old);
        // The zero bytes run from the old text's end to the guard, at
        // least 9 of them (the new total exceeds the old one by 8 or more):
        // one unaligned word, then the whole words up to the guard.
        const uint64_t from = text + old;
        const uint64_t to = c + newTotal - 8;
        std::memset(reinterpret_cast<void*>(from), 0, 8);
        const uint64_t words = (from + 8) & ~uint64_t{7};
        if (to - words <= kChZeroInLine)
          ZeroShort(words, to - words);
        else
          platform_memset(reinterpret_cast<void*>(words), 0, to - words);
        std::memcpy(reinterpret_cast<void*>(c + newTotal - 8), &kGuardWord, 8);
        ChHeader* const fresh = reinterpret_cast<ChHeader*>(c);
        fresh->magic = kChMagicSmall;
        fresh->size = static_cast<uint64_t>(size);
        fresh->owner = reinterpret_cast<uint64_t>(var);
        StrStripeUnlockHere(s, hold);
        // The new chunk, which names the variable as its owner, goes into
        // the variable in the same atomic step that takes the old text out
        // (where FreeCh would empty the variable), and the old text is
        // freed as FreeCh frees it: whatever the variable held by then.
        const int64_t injectFree = __atomic_load_n(&HeapCount.injectFreeCh, __ATOMIC_RELAXED);
        if (__builtin_expect((reinterpret_cast<uint64_t>(var) & 7) == 0 &&
                                 (injectFree == 0 || injectFree == 2),
                             1)) {
          const uint64_t t = __atomic_exchange_n(var, text, __ATOMIC_ACQ_REL);
          if (Empty(t) || Impossible(t)) return 0;
          FreeTakenFast(cache, var, t);
          return 0;
        }
        FreeCh(var);
        StoreReleaseAt(var, text);
        return 0;
      }
    }
  }
  StrStripeUnlockHere(s, hold);

  uint64_t tmp = 0;
  AllocCh(&tmp, size);
  bool shrunk = false;
  s = LoadAcquireAt(var);
  if (!Empty(s) && !Impossible(s)) {
    StrStripeLock(s);
    FaultInjectStrCopy();
    const uint64_t magic = HeaderOf(s)->magic;
    // Only a live chunk's size says how much text there is to copy.
    const uint32_t m = magic == kChMagicSmall || magic == kChMagicPage
                           ? static_cast<uint32_t>(HeaderOf(s)->size)
                           : 0;
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t k = m < n ? m : n;
    // The new chunk reads zero from its text to its guard as AllocCh hands
    // it out, so only the kept text is written: the bytes behind it (for a
    // page-backed chunk, pages the host has never had touched) stay as
    // they are.
    std::memcpy(reinterpret_cast<void*>(tmp), reinterpret_cast<const void*>(s), k);
    shrunk = n < m;
    StrStripeUnlock(s);
  }
  FreeCh(var);
  if (shrunk && size >= 1) reinterpret_cast<char*>(tmp)[size - 1] = 0;
  MoveCh(&tmp, var);
  return 0;
}

ZAV_MM_TEXT char* RenewCh(uint64_t* var, int64_t size) {
  FreeCh(var);
  return AllocCh(var, size);
}

}  // extern "C"

namespace {

// The steps of MemCopy_Ch; fresh: dst is the text of a chunk just made for
// at least size bytes, whose capacity needs no look.
template <bool fresh>
[[gnu::always_inline]] inline int64_t MemCopyBody(char* dst, const void* src, uint64_t size,
                                                  const char* name) {
  const uint64_t d = reinterpret_cast<uint64_t>(dst);
  const uint64_t s = reinterpret_cast<uint64_t>(src);
  const uint64_t limit = uint64_t{1} << 48;
  if (d < 0x10000 || d >= limit || (size != 0 && (s < 0x10000 || s >= limit))) {
    uint64_t n = zav_atomic_add_fetch_8(&HeapCount.memCopyRefusals, 1, 5);
    if (n <= 50 || n % 1000 == 0) {
      platform_eprintf(
          "[LIFE-BELT] MemCopy_Ch refused impossible dst=%p src=%p size=%lu #%d (%s)\n", dst, src,
          size, static_cast<int>(n), name != nullptr ? name : "?");
      platform_fflush(platform_stdout);
    }
    return 0;
  }
  // Read from the environment by the first copy of any thread; a thread
  // that comes meanwhile reads it too and stores the same answer.
  int64_t lock = __atomic_load_n(&HeapCount.memCopyLock, __ATOMIC_RELAXED);
  if (lock < 0) {
    lock = EnvMemCopyLock();
    __atomic_store_n(&HeapCount.memCopyLock, lock, __ATOMIC_RELAXED);
  }
  uint32_t code = 0;
  if (lock == 1) {
    HeapOnce();
    code = HeapSemTake(ChunkSem);
  }
  // Only a small chunk's text has the chunk's head before it, and chunks
  // live in the page allocator's memory. Before any other destination
  // nothing is read: the bytes there belong to another object or may not
  // be mapped at all. A destination may lie inside a buffer, so the head's
  // words are read by copy.
  uint64_t header[2] = {0, 0};
  if (!fresh && size != 0 && PgIsDataAddress(d - 24) != 0)
    std::memcpy(header, reinterpret_cast<const void*>(d - 24), sizeof header);
  if (header[0] == kChMagicSmall && header[1] < size) {
    platform_eprintf("CH_OVERFLOW: %s copy %lu into %lu buf at %p\n", name != nullptr ? name : "?",
                     size, header[1], dst);
    platform_fflush(platform_stdout);
    PgDebugBreak();
    if (lock == 1) HeapSemGive(ChunkSem, code);
    return 0;
  }
  std::memmove(dst, src, size);  // an overlapping source is copied whole
  if (lock == 1) HeapSemGive(ChunkSem, code);
  return 0;
}

}  // namespace

extern "C" {

ZAV_MM_TEXT int64_t MemCopy_Ch(char* dst, const void* src, uint64_t size, const char* name) {
  return MemCopyBody<false>(dst, src, size, name);
}

ZAV_MM_TEXT int64_t MemCopy_ChFresh(char* dst, const void* src, uint64_t size, const char* name) {
  return MemCopyBody<true>(dst, src, size, name);
}

}  // extern "C"

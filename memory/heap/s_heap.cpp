// The S heap: the engine's general allocator. A block carries an 8-byte
// SHeader (magic, total) in front of its payload and 8 guard bytes of 0xFD
// at its end, so that a free can tell what it was given, where it ends and
// whether somebody wrote past it. Small blocks come from the calling
// thread's block cache or slab shard, else from the S heap's size classes
// under SHeapSem; blocks of a total of 4096 and more are page blocks of
// their own.
//
// The free path is defensive: impossible pointers, double frees and foreign
// magics are reported (throttled) and refused, guard overwrites are reported
// and the block freed anyway; only the 50th guard overwrite ends the process.
//
// Also here: the retiring delete DeleteS, the sized page blocks and the two
// locked list operations that let other subsystems use a set of their own.
#include <cstdlib>
#include <cstring>

#include "memory/pages/settings.h"
#include "memory/heap/heap_internal.h"

namespace zav::mm {
namespace {

constexpr uint64_t kLowestPointer = 0x10000;
constexpr uint64_t kPointerLimit = uint64_t{1} << 48;

// The process-wide list of retired page blocks, and each thread's own.
uint64_t RetiredBlocks = 0;
thread_local uint64_t ThreadRetireMode = 0;
thread_local uint64_t ThreadRetiredBlocks = 0;

// A first look at a block's magic; the compare-and-swap that parks or frees
// it decides (another thread may change it meanwhile).
inline uint32_t Magic(uint64_t h) { return __atomic_load_n(reinterpret_cast<uint32_t*>(h), __ATOMIC_RELAXED); }
inline uint32_t Total(uint64_t h) { return reinterpret_cast<SHeader*>(h)->total; }

inline void WriteGuard(uint64_t h, uint64_t total) {
  std::memcpy(reinterpret_cast<void*>(h + total - 8), &kGuardWord, 8);
}

// A request the heap cannot serve ends the process with the fatal report,
// which names the request.
[[noreturn]] ZAV_MM_TEXT void SizeRefused(const char* who, int64_t size, uint64_t caller) {
  PgFatalRequest(who, size, "a negative size or a block total beyond 32 bits", caller);
}

// The block total for a request and the header's overhead, rounded up to a
// multiple of 8. A negative request, or one whose total would not fit the
// header's 32 bits, is refused.
[[gnu::always_inline]] inline uint64_t BlockTotal(const char* who, int64_t size, uint64_t overhead,
                                                  uint64_t caller) {
  if (__builtin_expect(size < 0 || static_cast<uint64_t>(size) > 0xFFFFFFF8ull - overhead, 0))
    SizeRefused(who, size, caller);
  return (static_cast<uint64_t>(size) + overhead + 7) & ~uint64_t{7};
}

// Pages in 4096-byte units for a page block of the total.
inline int64_t PageUnits(uint64_t total) { return static_cast<int64_t>((total + 4095) / 4096); }

// The allocator's pages of the run a page block of the total is cut from:
// as many as its 4096-byte units (four times its bytes, room to grow in
// place), but never more than one supertable holds; 0 when the block
// itself needs more pages than that.
inline int64_t RunPages(uint64_t total) {
  const auto room = static_cast<uint64_t>(PageUnits(total));
  if (room <= kPgPagesPerTable) return static_cast<int64_t>(room);
  if ((total + kPgPageSize - 1) / kPgPageSize > kPgPagesPerTable) return 0;
  return static_cast<int64_t>(kPgPagesPerTable);
}

// The run of a page block: a request that no run can hold ends the process
// with the fatal report, which names it.
ZAV_MM_TEXT uint64_t PageRun(const char* who, int64_t size, uint64_t total, uint64_t caller) {
  const int64_t pages = RunPages(total);
  if (pages == 0) PgFatalRequest(who, size, "a block larger than one whole reservation", caller);
  return reinterpret_cast<uint64_t>(PgMemoryAlloc(pages));
}

// A block of a size class from a set under its semaphore; a set that gives
// no block (impossible for a valid class) ends the process.
ZAV_MM_TEXT uint64_t DispenseUnder(volatile uint64_t& sem, SizeClassSet* set, uint64_t type,
                                   uint64_t caller) {
  HeapOnce();
  uint32_t code = HeapSemTake(sem);
  ClassTablesEnsure(set);
  uint64_t h = ClassDispense(set, type);
  HeapSemGive(sem, code);
  if (h == 0) PgFatal("no block of a valid size class", 1, caller);
  return h;
}

ZAV_MM_TEXT void ReleaseUnder(volatile uint64_t& sem, SizeClassSet* set, uint64_t h,
                              uint64_t type) {
  HeapOnce();
  uint32_t code = HeapSemTake(sem);
  ClassTablesEnsure(set);
  ClassRelease(set, h, type);
  HeapSemGive(sem, code);
}

// True when a page block of the total is to be traced: the trace is on
// and the total lies near 32 KB. Its callers are read only then.
ZAV_MM_TEXT bool Trace32kWanted(uint64_t total) {
  int64_t t = __atomic_load_n(&HeapCount.alloc32kTrace, __ATOMIC_RELAXED);
  if (t < 0) {
    t = EnvAlloc32kTrace();
    __atomic_store_n(&HeapCount.alloc32kTrace, t, __ATOMIC_RELAXED);
  }
  return t == 1 && total >= 30000 && total <= 34000;
}

ZAV_MM_TEXT void Trace32k(uint64_t h, uint64_t total, int64_t size, CallerPair c) {
  platform_eprintf("ALLOC_32K: block=%p totalSize=%d origReq=%d caller=%p caller2=%p\n",
                   reinterpret_cast<void*>(h), static_cast<int>(total), static_cast<int>(size),
                   reinterpret_cast<void*>(c.caller), reinterpret_cast<void*>(c.caller2));
  platform_fflush(platform_stdout);
}

// The six magics whose block has a total worth checking.
inline bool KnownMagic(uint32_t m) {
  return m == kSMagicClass || m == kSMagicRealigned || m == kSMagicAux || m == kSMagicPage ||
         m == kSMagicParked || m == kSMagicFreedPage;
}
inline bool SmallMagic(uint32_t m) {
  return m == kSMagicClass || m == kSMagicRealigned || m == kSMagicAux || m == kSMagicParked;
}
// A total that fits its kind: small blocks lie in 24 .. 4088 and are
// multiples of 8, page blocks are 4096 and more.
inline bool TotalFits(uint32_t m, uint32_t total) {
  if (SmallMagic(m)) return total >= 24 && total < 4096 && (total & 7) == 0;
  return total >= 4096;
}

ZAV_MM_TEXT void LifeBelt(uint64_t p, uint64_t caller) {
  uint64_t n = zav_atomic_add_fetch_8(&HeapCount.lifeBelt, 1, 5);
  if (n > 50 && n % 1000 != 0) return;
  const char* source = "?";
  uint64_t offset = 0;
  uint64_t fi = 0;
  uint64_t (*site)(const char**, uint64_t*, uint64_t*) = ExecSiteInfoHook;
  if (site != nullptr) {
    site(&source, &offset, &fi);
    if (source == nullptr) source = "?";
  }
  platform_eprintf(
      "[LIFE-BELT] FreeS refused impossible pointer %p #%d caller=%p zav=%s codeoff=0x%lx "
      "fi=%lu\n",
      reinterpret_cast<void*>(p), static_cast<int>(n), reinterpret_cast<void*>(caller), source,
      offset, fi);
  platform_fflush(platform_stdout);
}

inline bool GuardIntact(uint64_t h, uint32_t total) {
  uint64_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(h + total - 8), 8);
  return word == kGuardWord;
}

// Reports the first guard byte that is not 0xFD; one report per block.
ZAV_MM_TEXT void GuardReport(uint64_t h, uint32_t total, CallerPair c) {
  const uint8_t* g = reinterpret_cast<const uint8_t*>(h + total - 8);
  int i = 0;
  while (i < 7 && g[i] == kGuardByte) ++i;
  uint64_t count = zav_atomic_add_fetch_8(&HeapCount.guardOverflows, 1, 5);  // frees report at once
  platform_eprintf("GUARD_OVERFLOW[%d] block=%p size=%d byte[%d]=0x%02x caller=%p caller2=%p\n",
                   static_cast<int>(count), reinterpret_cast<void*>(h), static_cast<int32_t>(total),
                   i, g[i], reinterpret_cast<void*>(c.caller), reinterpret_cast<void*>(c.caller2));
  platform_fflush(platform_stdout);
  if (count >= 50) {
    platform_eprintf("50 GUARD_OVERFLOWs reached ?????? exiting for auto-restart\n");
    platform_fflush(platform_stdout);
    std::_Exit(1);
  }
}

}  // namespace

ZAV_MM_TEXT uint64_t PgRunPages(uint64_t h) {
  PgLockOrDie();
  int64_t ti = PgTableOf(h);
  uint64_t pages = 0;
  if (ti >= 0 && (h & (kPgPageSize - 1)) == 0) {
    const Supertable& s = Pg.tables[ti];
    uint64_t cell = s.pgTable + (h - s.dataStart) / kPgPageSize * sizeof(PgCell);
    if (PgCellReadable(s, cell) != 0 && reinterpret_cast<PgCell*>(cell)->mark == 1)
      pages = reinterpret_cast<PgCell*>(cell)->pages;
  }
  PgUnlockOrDie();
  return pages;
}

ZAV_MM_TEXT uint64_t PgRunPagesHeld(uint64_t h) {
  const int64_t ti = PgTableOf(h);
  if (ti < 0 || (h & (kPgPageSize - 1)) != 0) return 0;
  const Supertable& s = Pg.tables[ti];
  const auto* cell = reinterpret_cast<const PgCell*>(s.pgTable + (h - s.dataStart) / kPgPageSize * sizeof(PgCell));
  return cell->mark == 1 ? cell->pages : 0;
}

ZAV_MM_TEXT int64_t PgRunAllocated(uint64_t h) { return PgRunPages(h) != 0 ? 1 : 0; }

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

// Everything but a block from the thread's cache: the first call, a class
// list to refill, page blocks and refused sizes. caller is AllocS's.
ZAV_MM_TEXT void* AllocSSlow(int64_t size, uint64_t caller) {
  if (SClassSet.ClassCount == 0) SClassSetDefaults();
  const uint64_t total = BlockTotal("AllocS", size, 17, caller);
  uint64_t h;
  if (total < 4096) {
    h = SlabCacheAllocSlow(total);
    if (h == 0) h = SlabCacheFillFromSet(total);
    if (h == 0) h = DispenseUnder(SHeapSem, &SClassSet, total / 4 - 1, caller);
    reinterpret_cast<SHeader*>(h)->magic = kSMagicClass;
  } else {
    h = SlabTakePageRun(total, static_cast<uint64_t>(PageUnits(total)));
    if (h == 0) h = PageRun("AllocS", size, total, caller);
    reinterpret_cast<SHeader*>(h)->magic = kSMagicPage;
    // Once the switch is known to be off, no call asks again.
    if (__atomic_load_n(&HeapCount.alloc32kTrace, __ATOMIC_RELAXED) != 0 && Trace32kWanted(total))
      Trace32k(h, total, size, EntryCallers());
  }
  WriteGuard(h, total);
  reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(total);
  return reinterpret_cast<void*>(h + 8);
}

// A page block's run reaches four times its request, and a block that
// grows in place writes its guard, and then its payload, in pieces of that
// run it did not cover when it was made. Advice given after the header and
// the guard are written comes too late for the pieces they touched: a piece
// that holds one plain page is faulted page by page. So the run is advised
// first, whole, and only then written.
// A run that one supertable cannot hold is cut to the supertable's length,
// so the block has less room to grow in place.
ZAV_MM_TEXT void* LargePagesBlock(int64_t size, uint64_t caller, bool mayFail) {
  const uint64_t total = BlockTotal("AllocSLargePages", size, 17, caller);
  const uint64_t units = static_cast<uint64_t>(PageUnits(total));
  if (total < 4096 || units * kPgPageSize < kLargePageRunFrom) return AllocSFill(size, 0);
  // Runs this long are never kept for reuse (SlabTakePageRun): the pages
  // come straight from the page allocator, zero.
  static_assert(kLargePageRunFrom / kPgPageSize > kPageRunUnits);
  const int64_t pages = RunPages(total);
  if (pages == 0 && mayFail) return nullptr;
  const uint64_t h = mayFail ? reinterpret_cast<uint64_t>(PgMemoryTryAlloc(pages))
                             : PageRun("AllocSLargePages", size, total, caller);
  if (h == 0) return nullptr;
  platform_advise_large_pages(reinterpret_cast<void*>(h), static_cast<uint64_t>(pages) * kPgPageSize, 1);
  reinterpret_cast<SHeader*>(h)->magic = kSMagicPage;
  if (Trace32kWanted(total)) Trace32k(h, total, size, EntryCallers());
  WriteGuard(h, total);
  reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(total);
  return reinterpret_cast<void*>(h + 8);
}

ZAV_MM_TEXT void* AllocSLargePages(int64_t size) {
  return LargePagesBlock(size, reinterpret_cast<uint64_t>(__builtin_return_address(0)), false);
}

ZAV_MM_TEXT void* TryAllocSLargePages(int64_t size) {
  return LargePagesBlock(size, reinterpret_cast<uint64_t>(__builtin_return_address(0)), true);
}

ZAV_MM_TEXT uint64_t SPageRunBytes(const void* p) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  const uint64_t h = a - 8;
  if (a < kLowestPointer || a >= kPointerLimit || (h & (kPgPageSize - 1)) != 0 || PgIsDataAddress(h) == 0)
    return 0;
  const uint64_t run = PgRunPages(h) * kPgPageSize;
  return run != 0 && Magic(h) == kSMagicPage ? run : 0;
}

}  // extern "C"

namespace {

// The head of the thread's cache list of the class for a request of n
// bytes, made a class block (magic, total, guard) but not cleared, and its
// total; 0 when the inline path cannot serve the request (too large or
// negative, an empty list, a damaged head).
[[gnu::always_inline]] inline uint64_t CacheTake(uint64_t n, uint64_t& total) {
  if (__builtin_expect(n > kLargestCarvedBlock - 17, 0)) return 0;
  total = (n + 17 + 7) & ~uint64_t{7};
  SlabThreadCache& c = SlabCache;
  const uint64_t h = c.head[total / 8];
  if (__builtin_expect(h == 0, 0)) return 0;
  const uint64_t next = reinterpret_cast<uint64_t*>(h)[1];
  if (__builtin_expect(Magic(h) != kSMagicParked || (next != 0 && next < 4096), 0)) return 0;
  c.head[total / 8] = next;
  c.room[total / 8] += 1;
  const uint64_t header = kSMagicClass | total << 32;
  std::memcpy(reinterpret_cast<void*>(h), &header, 8);
  WriteGuard(h, total);
  return h;
}

}  // namespace

extern "C" {

// The common case inline: a sound block from the head of the thread's
// cache list of the class, zeroed, with no lock and no atomic step. The
// rest goes to AllocSSlow by a tail call, so that its reports still name
// AllocS's caller.
ZAV_MM_TEXT void* AllocS(int64_t size) {
  uint64_t total;
  const uint64_t h = CacheTake(static_cast<uint64_t>(size), total);  // a negative size is huge
  if (__builtin_expect(h != 0, 1)) {
    // The C library's fill returns the payload: a tail call.
    if (total - 16 > kZeroPairsUpTo)
      return platform_memset(reinterpret_cast<void*>(h + 8), 0, total - 16);
    ZeroWords(h + 8, total - 16);
    return reinterpret_cast<void*>(h + 8);
  }
  return AllocSSlow(size, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

// A zero fill is AllocS's block as it stands; any other byte fills the
// payload in one pass, the filler between it and the guard still zero.
// Reports of the slow path name AllocSFill's caller.
ZAV_MM_TEXT void* AllocSFill(int64_t size, uint64_t fill) {
  const uint8_t byte = static_cast<uint8_t>(fill);
  uint64_t total;
  const uint64_t h = CacheTake(static_cast<uint64_t>(size), total);
  if (__builtin_expect(h != 0, 1)) {
    if (byte == 0) {
      if (total - 16 > kZeroPairsUpTo)
        return platform_memset(reinterpret_cast<void*>(h + 8), 0, total - 16);
      ZeroWords(h + 8, total - 16);
      return reinterpret_cast<void*>(h + 8);
    }
    // The filler is 1 .. 8 bytes long: the last word before the guard
    // covers it, and the fill then rewrites the payload's part of it.
    std::memset(reinterpret_cast<void*>(h + total - 16), 0, 8);
    return platform_memset(reinterpret_cast<void*>(h + 8), byte, static_cast<uint32_t>(size));
  }
  void* p = AllocSSlow(size, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
  if (byte != 0) std::memset(p, byte, static_cast<uint32_t>(size));
  return p;
}

ZAV_MM_TEXT void* AllocSFill32(int64_t size, uint32_t pattern) {
  void* p = AllocS(size);
  if (pattern != 0) {
    auto* w = static_cast<uint32_t*>(p);
    for (uint32_t i = 0, n = static_cast<uint32_t>(size) / 4; i < n; ++i) w[i] = pattern;
  }
  return p;
}

ZAV_MM_TEXT void* AllocSFill16(int64_t size, uint16_t pattern) {
  void* p = AllocS(size);
  if (pattern != 0) {
    auto* w = static_cast<uint16_t*>(p);
    for (uint32_t i = 0, n = static_cast<uint32_t>(size) / 2; i < n; ++i) w[i] = pattern;
  }
  return p;
}

ZAV_MM_TEXT void* AllocSLocked(int64_t size) {
  if (SClassSet.ClassCount == 0) SClassSetDefaults();
  const uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t total = BlockTotal("AllocSLocked", size, 21, caller);
  if (total >= 4096) {
    uint64_t h = PageRun("AllocSLocked", size, total, caller);
    reinterpret_cast<SHeader*>(h)->magic = kSMagicPage;
    WriteGuard(h, total);
    reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(total);
    return reinterpret_cast<void*>(h + 8);
  }
  uint64_t h = DispenseUnder(SHeapSem, &SClassSet, total / 4 - 1, caller);
  WriteGuard(h, total);
  reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(total);
  if (((h + 8) & 7) != 0) {
    reinterpret_cast<SHeader*>(h)->magic = kSMagicRealigned;
    return reinterpret_cast<void*>(h + 12);
  }
  reinterpret_cast<SHeader*>(h)->magic = kSMagicClass;
  return reinterpret_cast<void*>(h + 8);
}

ZAV_MM_TEXT void* AllocSAux(int64_t size) {
  const uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  const uint64_t total = BlockTotal("AllocSAux", size, 17, caller);
  HeapOnce();
  uint32_t code = HeapSemTake(AuxHeapSem);
  uint64_t h;
  if (total < 4096) {
    ClassTablesEnsure(&AuxClassSet);
    h = ClassDispense(&AuxClassSet, total / 4 - 1);
    if (h == 0) PgFatal("no block of a valid size class", 1, caller);
    reinterpret_cast<SHeader*>(h)->magic = kSMagicAux;
  } else {
    h = PageRun("AllocSAux", size, total, caller);
    reinterpret_cast<SHeader*>(h)->magic = kSMagicPage;
  }
  WriteGuard(h, total);
  reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(total);
  HeapSemGive(AuxHeapSem, code);
  return reinterpret_cast<void*>(h + 8);
}

// The page-block candidate (a header on a 16 KB boundary) is looked up in
// the page allocator first: with decommit on, a freed page block has lost
// its access, and reading its header would fault. A header there that is
// not the first page of an allocated run is reported as a double free.
//
// A class block is parked by compare-and-swap of its magic, so that of two
// frees of one block only one parks it; the other one finds the parked
// magic and reports a double free. caller is FreeS's.
ZAV_MM_TEXT int64_t FreeSSlow(void* p, uint64_t caller) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  if (a == 0) return 0;
  if (a < kLowestPointer || a >= kPointerLimit) {
    LifeBelt(a, caller);
    return 0;
  }
  uint64_t h = a - 8;
  // Bytes of the allocated run that a header on a 16 KB boundary starts.
  uint64_t runBytes = 0;
  if ((h & (kPgPageSize - 1)) == 0 && PgTableOfInline(h) >= 0) {
    runBytes = PgRunPagesOfLive(h) * kPgPageSize;
    if (runBytes == 0 && PgDecommitOn() != 0) {
      platform_eprintf("DOUBLE_FREE in FreeStruc: block=%p was already freed!\n",
                       reinterpret_cast<void*>(h));
      platform_fflush(platform_stdout);
      return 0;
    }
  }
  uint32_t m = Magic(h);
  if (m == kSMagicClass) {
    const uint32_t total = Total(h);
    if (TotalFits(m, total)) {
      if (!GuardIntact(h, total)) GuardReport(h, total, EntryCallers());
      uint32_t expected = kSMagicClass;
      if (__atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(h), &expected, kSMagicParked,
                                      false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        SlabParkHeld(h, total);
        return 0;
      }
      m = expected;  // another free got there first
    }
  }
  if (m != kSMagicPage && m != kSMagicClass && m != kSMagicAux && m != kSMagicFreedPage &&
      Magic(a - 12) == kSMagicRealigned) {
    h = a - 12;
    m = kSMagicRealigned;
  }
  // A page block's guard is read only inside its run: a page magic off a
  // run, or one already freed, is not a block whose total can be trusted.
  const uint32_t total = KnownMagic(m) ? Total(h) : 0;
  const bool guarded = SmallMagic(m) ? TotalFits(m, total)
                                     : m == kSMagicPage && total >= 4096 && total <= runBytes;
  if (guarded && !GuardIntact(h, total)) GuardReport(h, total, EntryCallers());

  switch (m) {
    case kSMagicPage:
      if ((h & (kPgPageSize - 1)) != 0) {
        platform_eprintf(
            "CORRUPT_MAGIC: block=%p has large-block magic 0xFFDDEECC but addr NOT page-aligned "
            "(off=0x%lx)! Skipping free.\n",
            reinterpret_cast<void*>(h), h & (kPgPageSize - 1));
        platform_fflush(platform_stdout);
        return 0;
      }
      reinterpret_cast<SHeader*>(h)->magic = kSMagicFreedPage;
      if (guarded && SlabKeepPageRun(h, total, runBytes) != 0) return 1;
      return PgMemoryFree(reinterpret_cast<void*>(h));
    case kSMagicFreedPage:
      platform_eprintf("DOUBLE_FREE in FreeStruc: block=%p was already freed!\n",
                       reinterpret_cast<void*>(h));
      platform_fflush(platform_stdout);
      return 0;
    case kSMagicParked:
      if (zav_atomic_fetch_add_8(&HeapCount.parkedFrees, 1, 5) < 8) {
        platform_eprintf("DOUBLE_FREE: chunk %p already slab-parked (magic=0xFFDDEECF); skipping\n",
                         reinterpret_cast<void*>(h));
        platform_fflush(platform_stdout);
      }
      return 0;
    default:
      break;
  }
  if ((m == kSMagicRealigned || m == kSMagicAux) && TotalFits(m, total)) {
    const uint64_t type = total / 4 - 1;
    if (m == kSMagicRealigned)
      ReleaseUnder(SHeapSem, &SClassSet, h, type);
    else
      ReleaseUnder(AuxHeapSem, &AuxClassSet, h, type);
    return 0;
  }
  platform_eprintf("Incorrect memory management used 2 (magic=0x%x)", m);
  return 0;
}

}  // extern "C"

namespace {

// A page block whose run the thread keeps, in line: its run read first
// (a freed run may have lost its access), then its page magic, a total
// that its run holds and an intact guard, and room among the thread's kept
// runs of its length; 1 when kept, as FreeSSlow keeps it. Anything else,
// reports included, is left to FreeSSlow.
[[gnu::always_inline]] inline bool KeepPageBlock(uint64_t h) {
  SlabThreadCache& c = SlabCache;
  if (c.state != 1 || PgTableOfInline(h) < 0) return false;
  const uint64_t runBytes = PgRunPagesOfLive(h) * kPgPageSize;
  if (runBytes == 0) return false;
  uint64_t header;
  std::memcpy(&header, reinterpret_cast<const void*>(h), 8);
  const uint64_t total = header >> 32;
  const uint64_t units = (total + 4095) / 4096;
  if (static_cast<uint32_t>(header) != kSMagicPage || total < 4096 || total > runBytes || units > kPageRunUnits ||
      runBytes != units * kPgPageSize || c.pageRunCount[units - 1] >= kPageRunsKept ||
      !GuardIntact(h, static_cast<uint32_t>(total)))
    return false;
  reinterpret_cast<SHeader*>(h)->magic = kSMagicFreedPage;
  reinterpret_cast<uint64_t*>(h)[1] = c.pageRun[units - 1];
  c.pageRun[units - 1] = h;
  c.pageRunCount[units - 1] += 1;
  return true;
}

}  // namespace

extern "C" {

// The common case inline: a carved class block with its guard intact goes
// to the head of the thread's cache list, with one compare-and-swap and no
// lock (for a block only its caller can free, a plain store of the parked
// magic: no other free can race it). The rest goes to FreeSSlow by a tail
// call, so that its reports still name the caller of FreeS or
// FreeSOwnedBlock.
namespace {
[[gnu::always_inline]] inline bool ParkInCache(uint64_t h, bool owned) {
  if (owned) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(h), kSMagicParked, __ATOMIC_RELAXED);
    return true;
  }
  uint32_t expected = kSMagicClass;
  return __atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(h), &expected, kSMagicParked, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// 0 when the block is in the thread's cache, 1 for a page block kept, -1
// for FreeSSlow.
[[gnu::always_inline]] inline int64_t FreeSFast(void* p, bool owned) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  const uint64_t h = a - 8;
  if (__builtin_expect(a - kLowestPointer < kPointerLimit - kLowestPointer &&
                           (h & (kPgPageSize - 1)) != 0,
                       1)) {
    uint64_t header;
    std::memcpy(&header, reinterpret_cast<const void*>(h), 8);
    const uint32_t total = static_cast<uint32_t>(header >> 32);
    if (__builtin_expect(static_cast<uint32_t>(header) == kSMagicClass &&
                             total - 24 <= kLargestCarvedBlock - 24 && (total & 7) == 0,
                         1)) {
      SlabThreadCache& c = SlabCache;
      if (__builtin_expect(c.room[total / 8] != 0 && GuardIntact(h, total), 1)) {
        if (__builtin_expect(ParkInCache(h, owned), 1)) {
          reinterpret_cast<uint64_t*>(h)[1] = c.head[total / 8];
          c.head[total / 8] = h;
          c.room[total / 8] -= 1;
          return 0;
        }
      }
    }
  } else if (a - kLowestPointer < kPointerLimit - kLowestPointer && KeepPageBlock(h)) {
    return 1;
  }
  return -1;
}
}  // namespace

ZAV_MM_TEXT int64_t FreeS(void* p) {
  const int64_t r = FreeSFast(p, false);
  if (__builtin_expect(r >= 0, 1)) return r;
  return FreeSSlow(p, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

ZAV_MM_TEXT int64_t FreeSOwnedBlock(void* p) {
  const int64_t r = FreeSFast(p, true);
  if (__builtin_expect(r >= 0, 1)) return r;
  return FreeSSlow(p, reinterpret_cast<uint64_t>(__builtin_return_address(0)));
}

ZAV_MM_TEXT int64_t SBlockGuardIntact(void* p) {
  const uint64_t h = reinterpret_cast<uint64_t>(p) - 8;
  const uint32_t total = Total(h);
  if (GuardIntact(h, total)) return 1;
  GuardReport(h, total, EntryCallers());
  return 0;
}

ZAV_MM_TEXT void FreeBlock(void* p) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  if (a == 0) return;
  if ((a & (kPgPageSize - 1)) != 0)
    FreeS(p);
  else
    PgMemoryFree(p);
}

// An auxiliary block that FreeSSlow would give back to the aux set as it
// stands: off any page boundary, with the aux magic, a total of its kind
// and an intact guard.
namespace {
[[gnu::always_inline]] inline bool PlainAuxBlock(const void* p) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  const uint64_t h = a - 8;
  if (a - kLowestPointer >= kPointerLimit - kLowestPointer || (h & (kPgPageSize - 1)) == 0) return false;
  if (Magic(h) != kSMagicAux) return false;
  const uint32_t total = Total(h);
  return TotalFits(kSMagicAux, total) && GuardIntact(h, total);
}
}  // namespace

ZAV_MM_TEXT void FreeSAuxBlocks(void* const* blocks, uint64_t n) {
  uint64_t k = 0;
  while (k < n) {
    if (!PlainAuxBlock(blocks[k])) {
      FreeBlock(blocks[k]);  // reports what it finds, as ever
      ++k;
      continue;
    }
    // A run of them under one hold; each is looked at under it, after the
    // ones before it went back.
    HeapOnce();
    uint32_t code = HeapSemTake(AuxHeapSem);
    ClassTablesEnsure(&AuxClassSet);
    do {
      const uint64_t h = reinterpret_cast<uint64_t>(blocks[k]) - 8;
      ClassRelease(&AuxClassSet, h, Total(h) / 4 - 1);
      ++k;
    } while (k < n && PlainAuxBlock(blocks[k]));
    HeapSemGive(AuxHeapSem, code);
  }
}

// The bytes of a page block's run past its total are never written while
// the block is live (a fresh run reads zero, a run kept for reuse is
// cleared over the last user's total), so a growth inside the run needs
// to clear only the rest of the page that held the old guard: the pages
// after it are not touched, and stay unfaulted until the caller writes
// them.
ZAV_MM_TEXT int64_t GrowSInPlace(void* p, int64_t size) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  const uint64_t h = a - 8;
  if (a < kLowestPointer || a >= kPointerLimit || (h & (kPgPageSize - 1)) != 0 || size < 0 ||
      static_cast<uint64_t>(size) > 0xFFFFFFF8ull - 17)
    return 0;
  const uint64_t run = PgRunPages(h) * kPgPageSize;
  if (run == 0 || Magic(h) != kSMagicPage) return 0;
  const uint64_t total = Total(h);
  if (total < 4096 || total > run || !GuardIntact(h, static_cast<uint32_t>(total))) return 0;
  const uint64_t grown = (static_cast<uint64_t>(size) + 17 + 7) & ~uint64_t{7};
  if (grown <= total) return 1;
  if (grown > run) return 0;
  const uint64_t old_page_end = (total + 4095) & ~uint64_t{4095};
  const uint64_t clear_to = grown - 8 < old_page_end ? grown - 8 : old_page_end;
  std::memset(reinterpret_cast<void*>(h + total - 8), 0, clear_to - (total - 8));
  WriteGuard(h, grown);
  reinterpret_cast<SHeader*>(h)->total = static_cast<uint32_t>(grown);
  return 1;
}

ZAV_MM_TEXT int64_t DeleteS(void* p) {
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  if (a == 0) return 0;
  HeapOnce();
  const uint64_t h = a - 8;
  const uint32_t m = Magic(h);
  if (m == kSMagicPage) {
    uint32_t code = HeapSemTake(SHeapSem);
    uint64_t* list = ThreadRetireMode != 0 ? &ThreadRetiredBlocks : &RetiredBlocks;
    *reinterpret_cast<uint64_t*>(h) = *list;
    *list = h;
    HeapSemGive(SHeapSem, code);
    return 0;
  }
  if (m == kSMagicClass || m == kSMagicAux || m == kSMagicParked) {
    zav_atomic_fetch_add_8(&HeapCount.deleteSmall, 1, 5);
    return 0;
  }
  if ((a & 0xFFF) >= 12 && Magic(a - 12) == kSMagicRealigned) {
    zav_atomic_fetch_add_8(&HeapCount.deleteRealigned, 1, 5);
    return 0;
  }
  uint64_t n = zav_atomic_fetch_add_8(&HeapCount.deleteUnknown, 1, 5);
  if (n >= 16) return 0;
  // Only the pages that hold the header and the payload's first byte are
  // known to be readable; bytes before them show as "--".
  const uint64_t readable = h & ~uint64_t{0xFFF};
  char hex[160];
  char asc[33];
  uint64_t at = 0;
  for (uint64_t i = 0; i < 32; ++i) {
    uint64_t q = a - 32 + i;
    if (q < readable) {
      at += static_cast<uint64_t>(platform_snprintf(hex + at, sizeof hex - at, "-- "));
      asc[i] = '.';
      continue;
    }
    uint8_t b = *reinterpret_cast<const uint8_t*>(q);
    at += static_cast<uint64_t>(platform_snprintf(hex + at, sizeof hex - at, "%02x ", b));
    asc[i] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
  }
  asc[32] = '\0';
  const uint32_t m12 = a - 12 >= readable ? Magic(a - 12) : 0;
  platform_eprintf("DeleteS: UNKNOWN MAGIC blk=%p m[-8]=0x%08x m[-12]=0x%08x tid=%ld (#%lu)\n", p,
                   m, m12, static_cast<long>(platform_syscall(PLATFORM_SYS_gettid)), n);
  platform_eprintf("DeleteS: header-32 hex: %s\n", hex);
  platform_eprintf("DeleteS: header-32 asc: [%s]\n", asc);
  platform_fflush(platform_stdout);
  return 0;
}

ZAV_MM_TEXT int64_t DeleteSThreadOn() {
  ThreadRetireMode = 1;
  return 1;
}

ZAV_MM_TEXT int64_t DeleteSThreadOff() {
  ThreadRetireMode = 0;
  return 0;
}

ZAV_MM_TEXT void DeleteSFlushThread() {
  while (ThreadRetiredBlocks != 0) {
    uint64_t h = ThreadRetiredBlocks;
    ThreadRetiredBlocks = *reinterpret_cast<uint64_t*>(h);
    PgMemoryFree(reinterpret_cast<void*>(h));
  }
}

ZAV_MM_TEXT int64_t DeleteSFlush() { return 0; }

ZAV_MM_TEXT void* PgAllocSized(int64_t size) {
  const uint64_t s = static_cast<uint64_t>(size) + 8;
  auto* h = static_cast<PgSizedHeader*>(PgMemoryAlloc(static_cast<int64_t>((s + 4095) / 4096)));
  h->magic = kPgSizedMagic;
  h->size = s;
  return h + 1;
}

namespace {
// The bytes of a sized block its owner can have written: the header and
// the payload (a resize that shrinks the block zeroes what it gives up),
// and never less than the first unit, since a resize within it keeps the
// recorded size while the owner writes up to the new one.
ZAV_MM_TEXT uint64_t SizedExtent(const void* block) {
  const auto* h = static_cast<const PgSizedHeader*>(block);
  if (h->magic != kPgSizedMagic) return ~uint64_t{0};
  return h->size + 8 > 4096 ? h->size + 8 : 4096;
}
}  // namespace

ZAV_MM_TEXT int64_t PgFreeSized(void* p) {
  return PgMemoryFreeWrittenBy(static_cast<char*>(p) - sizeof(PgSizedHeader), SizedExtent);
}

ZAV_MM_TEXT int64_t PgReallocSized(void** var, int64_t size, int64_t copy) {
  const uint64_t s = static_cast<uint64_t>(size) + 8;
  if (s < 4088) return 1;
  auto* h = reinterpret_cast<PgSizedHeader*>(static_cast<char*>(*var) - sizeof(PgSizedHeader));
  if (s < h->size) {
    std::memset(reinterpret_cast<char*>(h) + s + 8, 0, h->size - s);
    h->size = s;
    return 1;
  }
  const uint64_t oldUnits = (h->size + 4095) / 4096;
  const uint64_t newUnits = (s + 4095) / 4096;
  if (oldUnits >= newUnits) {
    h->size = s;
    return 1;
  }
  auto* n = static_cast<PgSizedHeader*>(PgMemoryAlloc(static_cast<int64_t>(newUnits)));
  n->magic = kPgSizedMagic;
  n->size = s;
  if (copy == 1) std::memcpy(n + 1, h + 1, h->size - 8);
  PgMemoryFreeWrittenBy(h, SizedExtent);
  *var = n + 1;
  return 1;
}

ZAV_MM_TEXT int64_t FreeToList(SizeClassSet* set, uint64_t block, uint64_t type) {
  HeapOnce();
  uint32_t code = HeapSemTake(SHeapSem);
  ClassRelease(set, block, type);
  HeapSemGive(SHeapSem, code);
  return 0;
}

ZAV_MM_TEXT uint64_t AllocFromList(SizeClassSet* set, uint64_t type) {
  HeapOnce();
  uint32_t code = HeapSemTake(SHeapSem);
  uint64_t b = ClassDispense(set, type);
  HeapSemGive(SHeapSem, code);
  return b;
}

ZAV_MM_TEXT int64_t SHeapReleaseAll() { return 0; }

ZAV_MM_TEXT uint64_t SHeapGiveBackEmptied() {
  HeapOnce();
  uint32_t code = HeapSemTake(SHeapSem);
  const uint64_t given = ClassSetGiveBackEmptied(&SClassSet, kSEmptiedPagesKeptOnGiveBack);
  HeapSemGive(SHeapSem, code);
  return given;
}

}  // extern "C"

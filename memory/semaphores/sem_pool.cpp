// The semaphore pool, the live-handle check, owner bookkeeping, each
// thread's list of held semaphores and the recovery that releases them.
//
// Records are carved from pool pages (the first 4096 bytes of one allocator
// page each), 28 to a page, and are never given back to the page allocator.
// The live range spans every pool page; a handle inside it is also checked
// against the set of pool pages before its tag is read, since the range
// spans the gaps between pool pages and those may be inaccessible.
#include <cstdlib>

#include "memory/pages/page_internal.h"
#include "memory/semaphores/sem_internal.h"
#include "platform/base/large_data.h"

extern "C" {
volatile int64_t SemNoGenericRelease = 0;
}

namespace zav::mm {

SemPoolState SemPool = {{}, 0, ~uint64_t{0}, 0, 0};
volatile uint64_t SemHeldOverflow = 0;
constinit thread_local uint32_t SemCachedTid = 0;
constinit thread_local SemHeldList SemHeldOfThread = {};
constinit thread_local uint64_t SemPlacedHandles[2] = {0, 0};
volatile uint64_t SemCreateGuard = 0;

namespace {

// The set of pool pages: insert-only open addressing, written under the pool
// lock (or during the page allocator's set-up) and read without a lock.
constexpr uint64_t kPageSetSlots = uint64_t{1} << 18;
uint64_t PageSet[kPageSetSlots] ZAV_LARGE_ZEROED;
// Set when the set is full: the check then trusts the range and the tag.
volatile uint64_t PageSetFull = 0;

uint64_t PageSetSlot(uint64_t page) {
  return ((page >> 12) * 0x9E3779B1ull) & (kPageSetSlots - 1);
}

void PageSetAdd(uint64_t page) {
  uint64_t h = PageSetSlot(page);
  for (uint64_t i = 0; i < kPageSetSlots; ++i) {
    uint64_t* slot = &PageSet[(h + i) & (kPageSetSlots - 1)];
    uint64_t v = zav_atomic_load_n_8(slot, 2);
    if (v == page) return;
    if (v == 0) {
      zav_atomic_store_n_8(slot, page, 3);
      return;
    }
  }
  zav_atomic_store_n_8(&PageSetFull, 1, 3);
}

// Read on every semaphore wait and set: plain acquiring loads (the
// language's atomic load built-in is a compare-and-swap, a locked
// instruction each).
bool PageSetHas(uint64_t page) {
  if (__atomic_load_n(&PageSetFull, __ATOMIC_ACQUIRE) != 0) return true;
  uint64_t h = PageSetSlot(page);
  for (uint64_t i = 0; i < kPageSetSlots; ++i) {
    uint64_t v = __atomic_load_n(&PageSet[(h + i) & (kPageSetSlots - 1)], __ATOMIC_ACQUIRE);
    if (v == page) return true;
    if (v == 0) return false;
  }
  return false;
}


inline CeSemaphore* Rec(uint64_t h) { return reinterpret_cast<CeSemaphore*>(h); }
inline SemPoolPage* PageOf(uint64_t h) {
  return reinterpret_cast<SemPoolPage*>(h & ~(kSemPoolPageBytes - 1));
}

// One held level of r released; false when the unlock failed.
bool ReleaseLevel(CeSemaphore* r) {
  r->iSignaled = 0;
  if (r->Counter >= 1) r->Counter -= 1;
  return SemReleaseOneLevel(r);
}

void ReleaseAllLevels(CeSemaphore* r) {
  for (int i = 0; i < 64 && SemOwnedByMe(r) != 0; ++i) {
    if (!ReleaseLevel(r)) break;
  }
}

}  // namespace

void SemPoolLock() { platform_pthread_mutex_lock(&SemPool.SmCriticalSection); }
void SemPoolUnlock() { platform_pthread_mutex_unlock(&SemPool.SmCriticalSection); }

// Written under the pool lock, read by the live check without it: lo
// first, then hi with release, which the check's acquire of hi pairs with.
void SemLiveRangeAdd(uint64_t page) {
  PageSetAdd(page);
  if (page < SemPool.lo) __atomic_store_n(&SemPool.lo, page, __ATOMIC_RELAXED);
  if (SemPool.hi < page + kSemPoolPageBytes)
    __atomic_store_n(&SemPool.hi, page + kSemPoolPageBytes, __ATOMIC_RELEASE);
}

ZAV_MM_TEXT uint64_t SemPoolTake() {
  uint64_t pageAddr = 0;
  for (uint64_t p = SemPool.pageList; p != 0;
       p = reinterpret_cast<SemPoolPage*>(p)->nextPage) {
    if (reinterpret_cast<SemPoolPage*>(p)->freeHead != 0) {
      pageAddr = p;
      break;
    }
  }
  if (pageAddr == 0) {
    pageAddr = reinterpret_cast<uint64_t>(PgMemoryAlloc(1));
    if (pageAddr == 0) return 0;
    SemLiveRangeAdd(pageAddr);
    SemPoolPage* page = reinterpret_cast<SemPoolPage*>(pageAddr);
    *page = {};
    if (SemPool.pageList != 0) {
      reinterpret_cast<SemPoolPage*>(SemPool.pageList)->prevPage = pageAddr;
      page->nextPage = SemPool.pageList;
    }
    SemPool.pageList = pageAddr;
    for (uint64_t k = 0; k < kSemPerPage; ++k) {
      uint64_t r = pageAddr + sizeof(SemPoolPage) + k * sizeof(CeSemaphore);
      Rec(r)->FreeNext = page->freeHead;
      if (page->freeHead != 0) Rec(page->freeHead)->FreePrev = r;
      page->freeHead = r;
      page->freeCount += 1;
    }
  }
  SemPoolPage* page = reinterpret_cast<SemPoolPage*>(pageAddr);
  uint64_t r = page->freeHead;
  CeSemaphore* rec = Rec(r);
  page->freeHead = rec->FreeNext;
  if (page->freeHead != 0) Rec(page->freeHead)->FreePrev = 0;
  rec->FreePrev = 0;
  rec->FreeNext = 0;
  rec->BiasTid = 0;
  rec->BiasHeld = 0;
  rec->BiasEnding = 0;
  page->freeCount -= 1;
  PlatformMutexAttr attr;
  platform_pthread_mutexattr_init(&attr);
  platform_pthread_mutexattr_settype(&attr, PLATFORM_MUTEX_RECURSIVE);
  platform_pthread_mutex_init(&rec->Lock, &attr);
  platform_pthread_mutexattr_destroy(&attr);
  // The tag goes last, with release: a thread whose live check reads it
  // with acquire (SemIsLive) sees the bias words and the mutex set up.
  __atomic_store_n(&rec->LiveTag, kSemLiveTag, __ATOMIC_RELEASE);
  return r;
}

void SemPoolPut(CeSemaphore* r) {
  uint64_t h = reinterpret_cast<uint64_t>(r);
  SemPoolPage* page = PageOf(h);
  r->FreePrev = 0;
  r->FreeNext = page->freeHead;
  if (page->freeHead != 0) Rec(page->freeHead)->FreePrev = h;
  page->freeHead = h;
  page->freeCount += 1;
}

ZAV_MM_TEXT void SemBadHandleReport(const char* where, uint64_t handle, uint64_t caller,
                                    uint64_t caller2) {
  uint64_t k = zav_atomic_fetch_add_8(&SemPool.badHandles, 1, 5);
  if (k >= 16) return;
  platform_eprintf(
      "SEM_BAD_HANDLE in %s: handle=%p not a live semaphore (lo=%p hi=%p) tid=%ld (#%lu) "
      "caller=%p caller2=%p - REJECTED, not aborting\n",
      where, reinterpret_cast<void*>(handle), reinterpret_cast<void*>(SemPool.lo),
      reinterpret_cast<void*>(SemPool.hi), platform_syscall(PLATFORM_SYS_gettid), k,
      reinterpret_cast<void*>(caller), reinterpret_cast<void*>(caller2));
  platform_fflush(platform_stdout);
}

uint32_t SemThreadIdSlow() {
  SemCachedTid = static_cast<uint32_t>(platform_syscall(PLATFORM_SYS_gettid));
  return SemCachedTid;
}

void SemForgetThreadId() { SemCachedTid = 0; }

void SemHeldOverflowed() { zav_atomic_fetch_add_8(&SemHeldOverflow, 1, 5); }

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

// Every test but the tag's is of where the handle lies, and once a handle
// passes them it passes them for ever: the range only grows and pool pages
// are never given back. Each thread remembers the last two handles that
// passed, so that the waits and sets of the heaps' semaphores read only the
// tag.
namespace {
constinit thread_local uint32_t SemPlacedNext = 0;
}  // namespace

ZAV_MM_TEXT int64_t SemIsLive(uint64_t h) {
  if (h == 0) return 0;
  if (__builtin_expect(h == SemPlacedHandles[0] || h == SemPlacedHandles[1], 1))
    return __atomic_load_n(&Rec(h)->LiveTag, __ATOMIC_ACQUIRE) == kSemLiveTag ? 1 : 0;
  uint64_t hi = __atomic_load_n(&SemPool.hi, __ATOMIC_ACQUIRE);
  if (hi == 0) return 0;
  if (h < __atomic_load_n(&SemPool.lo, __ATOMIC_RELAXED) || h >= hi) return 0;
  if ((h & 7) != 0) return 0;
  uint64_t o = h & (kSemPoolPageBytes - 1);
  if (o < sizeof(SemPoolPage) || (o - 32) % sizeof(CeSemaphore) != 0 ||
      (o - 32) / sizeof(CeSemaphore) >= kSemPerPage) {
    return 0;
  }
  if (!PageSetHas(h & ~(kSemPoolPageBytes - 1))) return 0;
  SemPlacedHandles[SemPlacedNext] = h;
  SemPlacedNext ^= 1;
  return __atomic_load_n(&Rec(h)->LiveTag, __ATOMIC_ACQUIRE) == kSemLiveTag ? 1 : 0;
}

ZAV_MM_TEXT void CeForceReleaseSemaphore(uint64_t h) {
  if (h == 0) return;
  ReleaseAllLevels(Rec(h));
}

ZAV_MM_TEXT uint64_t CeReleaseThreadSemaphores() {
  if (SemNoGenericRelease != 0) {
    SemHeldOfThread.count = 0;
    return 0;
  }
  for (uint64_t i = SemHeldOfThread.count; i-- > 0;) {
    uint64_t h = SemHeldOfThread.entries[i];
    SemHeldOfThread.entries[i] = 0;
    if (h == 0 || SemIsLive(h) == 0) continue;
    ReleaseAllLevels(Rec(h));
  }
  SemHeldOfThread.count = 0;
  return 0;
}

}  // extern "C"

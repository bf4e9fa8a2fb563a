// The semaphore entry points: create, wait, set, delete, the once-creation
// and the counting form.
//
// A semaphore is a lock plus bookkeeping: the wait takes the lock, records
// the owner, counts the wait and lists the handle on the caller's held list;
// the set undoes that. The lock is the record's recursive mutex, or, for the
// thread a semaphore is biased to, a word it writes with plain stores (see
// SemLock in sem_internal.h): a thread that keeps to its own semaphores
// pays no locked instruction for a wait and a set. Unbalanced use (a nested wait, a
// set with a stale code, a count that does not come back to 0) is repaired
// on the spot with a throttled "survived" message so that the process keeps
// running; a dead handle is refused with a report and touches nothing.
#include "memory/pages/page_internal.h"
#include "memory/semaphores/sem_internal.h"

// The wait's and the set's entry points keep no frame (see the routines
// their ways out of line jump to).
#define ZAV_MM_TEXT_FRAMELESS __attribute__((section("zav_mm_text"), noinline, optimize("omit-frame-pointer")))

namespace zav::mm {
namespace {

// The four occurrence counters of the repair messages.
uint32_t StaleStateCount = 0;
uint32_t StaleCodeCount = 0;
uint32_t ImbalanceCount = 0;
uint32_t DeleteHeldCount = 0;

// Occurrences 1 to 64, then 1025, 2049, ...; n is the occurrence.
bool Throttle(uint32_t* counter, uint32_t* n) {
  uint32_t p = static_cast<uint32_t>(zav_atomic_fetch_add_4(counter, 1, 5));
  *n = p + 1;
  return p < 64 || p % 1024 == 0;
}

inline CeSemaphore* Rec(uint64_t h) { return reinterpret_cast<CeSemaphore*>(h); }

// Where the entry point was called from, and where that caller was called
// from: the two return addresses of the SEM_BAD_HANDLE report.
struct Callers {
  uint64_t caller;
  uint64_t caller2;
};

// Called by an entry point: the chain's first address lies in the entry
// point itself, the next two are the ones the report names.
__attribute__((noinline)) Callers EntryCallers() {
  uint64_t chain[3] = {0, 0, 0};
  MmCallChain(chain, 3);
  return {chain[1], chain[2]};
}

}  // namespace

// The two handles this thread took last through the full live check (the
// latest first): their place stays good for ever (the live range only
// grows and pool pages are never given back), so their next waits test
// only the tag. Two, because a thread's operations often take two
// semaphores by turns (the executive's and its stack-data block's). Both
// start as the address of SemNoHandle, as does every slot of
// SemTakenEarlier, which keeps the ones taken before them for the same
// reason: a thread's first wait, even for the handle 0, takes the full
// way, which refuses a dead handle with its report.
//
// SemNoHandle lies outside the pool and its words are all 0 (no tag, no
// bias), so a script that passes its address as a handle has it read as a
// record by the short ways, which it fails, and refused by the full way's
// live check. (A word that named no record there would be read as one.)
alignas(64) const CeSemaphore SemNoHandle{};
constinit thread_local uint64_t SemMutexHoldTaken = 1;
#define ZAV_SEM_NO_HANDLE reinterpret_cast<uint64_t>(&SemNoHandle)
constinit thread_local uint64_t SemLastTaken = ZAV_SEM_NO_HANDLE;
constinit thread_local uint64_t SemLastTakenBefore = ZAV_SEM_NO_HANDLE;
constinit thread_local uint64_t SemTakenEarlier[kSemPlacedSlots] = {
    ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE,
    ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE,
    ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE,
    ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE, ZAV_SEM_NO_HANDLE};
#undef ZAV_SEM_NO_HANDLE

namespace {

enum : uint32_t { kBiasUnread = 0, kBiasOn = 1, kBiasOff = 2 };
uint32_t BiasMode = kBiasUnread;

// Whether semaphores are biased: only where the process barrier can be had.
// Two first callers may both register; the registration is idempotent.
bool BiasAllowed() {
  uint32_t mode = __atomic_load_n(&BiasMode, __ATOMIC_ACQUIRE);
  if (__builtin_expect(mode == kBiasUnread, 0)) {
    mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
    __atomic_store_n(&BiasMode, mode, __ATOMIC_RELEASE);
  }
  return mode == kBiasOn;
}

// The registration costs the kernel's wait for a grace period (tens of
// milliseconds) once the process has a second thread, and next to nothing
// before: it is made before main, while the process has one.
__attribute__((constructor)) void RegisterBiasEarly() { (void)BiasAllowed(); }

// Ends another thread's bias of r for good; the caller holds r's mutex, so
// no other thread ends it at the same time. After the barrier the biased
// thread either shows BiasHeld set (wait until its last level is given
// back: its release sees BiasEnding and wakes this thread) or sees
// BiasEnding at its next take and goes to the mutex.
__attribute__((noinline)) void EndBias(CeSemaphore* r) {
  __atomic_store_n(&r->BiasEnding, 1u, __ATOMIC_SEQ_CST);
  // The barrier fails only where the registration was lost (a child of a
  // fork on a kernel that does not carry it over, with the system-wide
  // barrier refused too): register again and retry.
  while (platform_process_barrier() != 0) {
    (void)platform_process_barrier_register();
    platform_sched_yield();
  }
  while (__atomic_load_n(&r->BiasHeld, __ATOMIC_ACQUIRE) != 0) platform_futex_wait(&r->BiasHeld, 1);
  __atomic_store_n(&r->BiasTid, kSemBiasEnded, __ATOMIC_RELEASE);
}

}  // namespace

// The first take of a fresh semaphore biases it to the taker, when biasing
// is allowed; every other take goes to the mutex, and the first of those
// ends the bias or closes the door to one (a compare-and-swap from 0, which
// a late first taker's own compare-and-swap then loses).
ZAV_MM_TEXT void SemLockSlow(CeSemaphore* r, uint32_t me) {
  uint32_t b = __atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED);
  if (b == 0 && BiasAllowed() &&
      __atomic_compare_exchange_n(&r->BiasTid, &b, me, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_RELAXED)) {
    SemLock(r, me);
    return;
  }
  SemMutexLock(r, me);
  b = __atomic_load_n(&r->BiasTid, __ATOMIC_ACQUIRE);
  if (b == kSemBiasEnded) return;
  if (b == 0 && __atomic_compare_exchange_n(&r->BiasTid, &b, kSemBiasEnded, false,
                                            __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
    return;
  }
  // b is the biased thread's id: never the caller's, whose own takes come
  // here only once the bias is ending, after the ending thread (holding the
  // mutex until it is done) has set kSemBiasEnded.
  EndBias(r);
}

// The biased thread saw the bias ending after it had marked BiasHeld: it
// takes the mark back (waking the ending thread, which may already wait for
// it) and takes the mutex instead.
ZAV_MM_TEXT void SemBiasBackOff(CeSemaphore* r, uint32_t me) {
  __atomic_store_n(&r->BiasHeld, 0u, __ATOMIC_SEQ_CST);
  platform_futex_wake(&r->BiasHeld, 1);
  SemLockSlow(r, me);
}

ZAV_MM_TEXT void SemBiasWakeEnder(CeSemaphore* r) { platform_futex_wake(&r->BiasHeld, 1); }

ZAV_MM_TEXT void SemBriefBackOff(uint64_t h) {
  CeSemaphore* r = reinterpret_cast<CeSemaphore*>(h);
  __atomic_store_n(&r->BiasHeld, 0u, __ATOMIC_SEQ_CST);
  platform_futex_wake(&r->BiasHeld, 1);
}

// A hold taken with nothing held before: this thread the owner at depth
// one, the count one more, the wait's answer 1 and the signalled state.
[[gnu::always_inline]] inline void WriteFirstHold(CeSemaphore* r, uint32_t me) {
  SemMutexHoldTaken = 1;
  __atomic_store_n(&r->OwnerTid, me, __ATOMIC_RELAXED);
  __atomic_store_n(&r->OwnerDepth, 1u, __ATOMIC_RELAXED);
  r->Counter += 1;
  r->WaitRetCode = 1;
  r->iSignaled = 1;
}

// The brief hold was taken with the count at 0, nothing held and room on
// the held list, so this writes what the wait's own short way would have.
ZAV_MM_TEXT uint32_t SemBriefToFull(uint64_t h) {
  CeSemaphore* r = reinterpret_cast<CeSemaphore*>(h);
  WriteFirstHold(r, SemThreadId());
  SemHeldAdd(h);
  return r->WaitRetCode;
}

ZAV_MM_TEXT void SemBriefSettle(uint64_t h) {
  CeSemaphore* r = reinterpret_cast<CeSemaphore*>(h);
  const uint32_t me = SemThreadId();
  if (SemIsLive(h) == 0 || __atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED) != me ||
      __atomic_load_n(&r->BiasHeld, __ATOMIC_RELAXED) == 0 || r->OwnerDepth != 0) {
    return;
  }
  WriteFirstHold(r, me);
}

}  // namespace zav::mm

namespace zav::mm {
namespace {

// The wait's bookkeeping once the lock is held: the owner, the repair of a
// stale hold, the count and the held list.
[[gnu::always_inline]] inline uint32_t WaitLocked(uint64_t h, CeSemaphore* r, uint32_t me) {
  SemOwnerAcquire(r, me);
  if (r->iSignaled == 1) {
    uint32_t n;
    if (Throttle(&StaleStateCount, &n)) {
      platform_eprintf(
          "Semaphore stale iSignaled=1 ?????? reclaimed by new owner (survived, n=%d)\n",
          static_cast<int>(n));
    }
    r->Counter = 0;
    r->iSignaled = 0;
  }
  r->Counter += 1;
  r->WaitRetCode = 1;
  r->iSignaled = 1;
  SemHeldAdd(h);
  return r->WaitRetCode;
}

// The wait's ways off its fast path, out of line so that the fast path
// saves no registers: the lock taken but the state not the plain one, the
// bias found ending, and a handle that passed the full live check.
ZAV_MM_TEXT uint32_t WaitLockedOut(uint64_t h, CeSemaphore* r, uint32_t me) {
  return WaitLocked(h, r, me);
}
ZAV_MM_TEXT uint32_t WaitBackedOff(uint64_t h, CeSemaphore* r, uint32_t me) {
  SemBiasBackOff(r, me);
  return WaitLocked(h, r, me);
}
ZAV_MM_TEXT uint32_t WaitLive(uint64_t h) {
  CeSemaphore* r = Rec(h);
  const uint32_t me = SemThreadId();
  SemLock(r, me);
  SemNoteTaken(h);
  return WaitLocked(h, r, me);
}

// The set of a live handle, every case.
ZAV_MM_TEXT uint64_t SetLive(uint64_t h, uint32_t code) {
  CeSemaphore* r = Rec(h);
  const uint32_t me = SemThreadId();
  if (__atomic_load_n(&r->OwnerDepth, __ATOMIC_RELAXED) == 0 ||
      __atomic_load_n(&r->OwnerTid, __ATOMIC_RELAXED) != me) {
    SemHeldRemove(h);
    return 0;
  }
  uint32_t n;
  if (code != r->WaitRetCode) {
    r->iSignaled = 0;
    SemHeldRemove(h);
    SemReleaseOneLevel(r, me);
    if (Throttle(&StaleCodeCount, &n)) {
      platform_eprintf(
          "SetSemaphore stale WaitRetCode ?????? lock released, continue (survived, n=%d)\n",
          static_cast<int>(n));
    }
    return 0;
  }
  r->Counter -= 1;
  if (r->Counter != 0) {
    int64_t c = r->Counter;
    r->Counter = 0;
    r->iSignaled = 0;
    SemHeldRemove(h);
    SemReleaseOneLevel(r, me);
    if (Throttle(&ImbalanceCount, &n)) {
      platform_eprintf(
          "SetSemaphore imbalance (Counter=%d) ?????? reset+continue (survived, n=%d)\n",
          static_cast<int>(c), static_cast<int>(n));
    }
    return 0;
  }
  r->iSignaled = 0;
  SemHeldRemove(h);
  SemReleaseOneLevel(r, me);
  return 0;
}

// The handle, already found at the held list's top, live, held by this
// thread at one level, given back with the code its wait answered.
[[gnu::always_inline]] inline bool TopHoldOfOneLevel(const CeSemaphore* q, uint32_t mine, uint32_t code) {
  return __atomic_load_n(&q->LiveTag, __ATOMIC_ACQUIRE) == kSemLiveTag &&
         __atomic_load_n(&q->OwnerTid, __ATOMIC_RELAXED) == mine &&
         __atomic_load_n(&q->OwnerDepth, __ATOMIC_RELAXED) == 1 && q->Counter == 1 && code == q->WaitRetCode;
}

// That hold's words cleared and the handle off the list's top.
[[gnu::always_inline]] inline void GiveBackTopHold(CeSemaphore* q, SemHeldList& held, uint64_t listed) {
  q->Counter = 0;
  q->iSignaled = 0;
  held.count = listed - 1;
  __atomic_store_n(&q->OwnerDepth, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&q->OwnerTid, 0u, __ATOMIC_RELAXED);
}

// The wait and the set keep no frame of their own, so that their short
// ways save and restore nothing: every way out of them is a jump to one of
// the routines here (or, where the compiler makes no tail calls, as in the
// sanitizer builds, a plain call). The bad-handle report names the entry
// point's caller and that caller's caller. The entry point passes the
// first, its own return address, as the routine's own return address is
// the entry point's only where it was reached by a call; the second is read
// from the frame records, whose chain passes from the routine's record
// straight to the entry caller's, as the entry point writes none.
#define ZAV_SEM_ENTRY_CALLER() reinterpret_cast<uint64_t>(__builtin_return_address(0))

// Called by a routine reached from an entry point: the chain's first
// address lies in that routine, the second is the routine's return address
// and the third the one the report names second.
__attribute__((noinline)) uint64_t EntryCallersCaller() {
  uint64_t chain[3] = {0, 0, 0};
  MmCallChain(chain, 3);
  return chain[2];
}

// The wait for a semaphore whose bias has ended, where the mutex's swap
// found it held: by this thread (one level more) or by another (queued
// for). Then as the short way: a plain hold is written as the full wait
// writes it, any other state goes through the full bookkeeping.
ZAV_MM_TEXT uint32_t WaitMutexHeld(uint64_t h, CeSemaphore* r, uint32_t me, uint32_t seen) {
  PlatformMutex& m = r->Lock;
  if (__atomic_load_n(&m.owner, __ATOMIC_RELAXED) == me && me != 0) {
    m.count += 1;
  } else {
    platform_mutex_lock_contended(&m, seen);
    __atomic_store_n(&m.owner, me, __ATOMIC_RELAXED);
    m.count = 1;
  }
  if (m.count != 1 || r->iSignaled != 0) return WaitLocked(h, r, me);
  WriteFirstHold(r, me);
  SemMutexHoldTaken = h;
  SemHeldAdd(h);
  return 1;
}

// The wait of a handle off the short ways: the live check, then every case.
ZAV_MM_TEXT uint32_t WaitFullWay(uint64_t h, uint64_t caller) {
  if (SemIsLiveQuick(h) == 0) {
    SemBadHandleReport("CeWaitForSemaphore", h, caller, EntryCallersCaller());
    return 0;
  }
  return WaitLive(h);
}

// The set's wakes: of the thread waiting for the bias to end, and of a
// sleeper queued for the mutex.
ZAV_MM_TEXT uint64_t SetWakeBiasEnder(CeSemaphore* r) {
  SemBiasWakeEnder(r);
  return 0;
}
ZAV_MM_TEXT uint64_t SetWakeMutexSleeper(CeSemaphore* r) {
  platform_futex_wake(&r->Lock.state, 1);
  return 0;
}

// The set of a handle off the short ways: the live check, then every case.
// A handle this thread took lately passed the full live check then, and
// its place stays good for ever (the live range only grows and pool pages
// are never given back): only its tag is left to read (SemNoHandle's, where
// those words name no handle, is 0).
//
// First the hold the set's second short way gives back, of a semaphore
// whose bias has ended, where the caller has taken another hold since (an
// inner one, given back already): the held list's top vouches for the
// place, and the ended bias says the hold's lock is the mutex (a bias ends
// only once its holder has let go), which is given back one level.
ZAV_MM_TEXT uint64_t SetFullWay(uint64_t h, uint32_t code, uint64_t caller) {
  CeSemaphore* const q = Rec(h);
  SemHeldList& held = SemHeldOfThread;
  const uint64_t listed = held.count;
  const uint32_t mine = SemCachedTid;
  if (listed != 0 && held.entries[listed - 1] == h && mine != 0 && TopHoldOfOneLevel(q, mine, code) &&
      __atomic_load_n(&q->BiasTid, __ATOMIC_ACQUIRE) == kSemBiasEnded) {
    GiveBackTopHold(q, held, listed);
    SemMutexUnlock(q);
    return 0;
  }
  const bool live = SemTakenLately(h) ? __atomic_load_n(&Rec(h)->LiveTag, __ATOMIC_ACQUIRE) == kSemLiveTag
                                      : SemIsLiveQuick(h) != 0;
  if (!live) {
    SemBadHandleReport("CeSetSemaphore", h, caller, EntryCallersCaller());
    return 0;
  }
  return SetLive(h, code);
}

}  // namespace
}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

// The page allocator is set up first, so that its set-up (which takes the
// creation guard from the pool) never runs inside a pool operation.
ZAV_MM_TEXT uint64_t CeCreateSemaphore() {
  if (!PgReady()) pginit(0, 0);
  SemPoolLock();
  uint64_t h = SemPoolTake();
  SemPoolUnlock();
  return h;
}

ZAV_MM_TEXT_FRAMELESS uint32_t CeWaitForSemaphore(uint64_t h) {
  CeSemaphore* r = Rec(h);
  const uint32_t me = SemCachedTid;
  SemHeldList& held = SemHeldOfThread;
  const uint64_t n = held.count;
  const bool lately = SemTakeLately(h);
  // A handle this thread took last, biased to it and not held: one test of
  // the tag stands for the live check, and the bias word is the lock.
  if (__builtin_expect(lately && me != 0 && n < 256 &&
                           __atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED) == me &&
                           __atomic_load_n(&r->LiveTag, __ATOMIC_ACQUIRE) == kSemLiveTag &&
                           __atomic_load_n(&r->BiasHeld, __ATOMIC_RELAXED) == 0,
                       1)) {
    __atomic_store_n(&r->BiasHeld, 1u, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(__atomic_load_n(&r->BiasEnding, __ATOMIC_ACQUIRE) != 0, 0))
      return WaitBackedOff(h, r, me);
    if (__builtin_expect(r->OwnerDepth != 0 || r->iSignaled != 0, 0)) return WaitLockedOut(h, r, me);
    WriteFirstHold(r, me);
    held.entries[n] = h;
    held.count = n + 1;
    return 1;
  }
  // The same handle once its bias has ended (which it never comes back
  // from): the mutex is the lock, taken in line, and a plain hold is
  // written as the full wait writes it. A mutex found free is this thread's
  // at one level, so a fresh hold writes the owner words without reading
  // them first. Under contention the previous holder has those words in
  // its cache, and a read would wait for them inside the hold; a write
  // waits in the store buffer instead. A mutex found held (by this thread
  // or another) is taken out of line.
  //
  // The ended bias word stands for the live tag here: a delete clears it
  // before the tag, and a record handed out again starts with it clear. The
  // tag shares its line with the words every holder writes (the count, the
  // code, the signalled state); takers that read it while they queue for the
  // mutex would pull that line away from the holder, whose stores (and the
  // unlock's locked exchange behind them) would then wait for it back.
  if (__builtin_expect(lately && me != 0 && n < 256 &&
                           __atomic_load_n(&r->BiasTid, __ATOMIC_ACQUIRE) == kSemBiasEnded,
                       1)) {
    PlatformMutex& m = r->Lock;
    uint32_t seen = 0;
    if (__builtin_expect(!__atomic_compare_exchange_n(&m.state, &seen, 1u, false, __ATOMIC_ACQUIRE,
                                                      __ATOMIC_RELAXED),
                         0))
      return WaitMutexHeld(h, r, me, seen);
    __atomic_store_n(&m.owner, me, __ATOMIC_RELAXED);
    m.count = 1;
    if (__builtin_expect(r->iSignaled != 0, 0)) return WaitLockedOut(h, r, me);
    WriteFirstHold(r, me);
    SemMutexHoldTaken = h;
    held.entries[n] = h;
    held.count = n + 1;
    return 1;
  }
  return WaitFullWay(h, ZAV_SEM_ENTRY_CALLER());
}

// The same for a semaphore whose bias has ended, where the caller's last
// hold was this handle's, taken through the wait's short way for an ended
// bias (SemMutexHoldTaken): that hold's lock is the mutex at one level.
// The owner words, which the caller wrote in that wait and which only the
// holder writes, showing the caller at one level say the hold is still
// that one: any level given back since lowered them (each release lowers
// OwnerDepth, and a full give-back clears both), and any hold taken since
// rewrote SemMutexHoldTaken. The mutex's words, on the line that queued
// takers' compare-and-swaps keep pulling away, are then left unread until
// the unlock.
[[gnu::always_inline]] inline bool TopMutexHoldOfOneLevel(const CeSemaphore* q, uint64_t h,
                                                          const SemHeldList& held, uint64_t listed,
                                                          uint32_t mine, uint32_t code) {
  return listed != 0 && held.entries[listed - 1] == h && SemMutexHoldTaken == h && mine != 0 &&
         TopHoldOfOneLevel(q, mine, code);
}

ZAV_MM_TEXT_FRAMELESS uint64_t CeSetSemaphore(uint64_t h, uint32_t code) {
  CeSemaphore* const q = Rec(h);
  SemHeldList& held = SemHeldOfThread;
  const uint64_t listed = held.count;
  const uint32_t mine = SemCachedTid;
  // The last hold this thread took, one level through the bias, set with its
  // code: the held list's top is the handle (listed only once it had passed
  // the live check), so the tag is all that is left to test.
  // (The held list's top is tested first: it vouches for the record's
  // place before any word of it is read.)
  if (__builtin_expect(listed != 0 && held.entries[listed - 1] == h &&
                           __atomic_load_n(&q->BiasTid, __ATOMIC_RELAXED) == mine &&
                           TopHoldOfOneLevel(q, mine, code) &&
                           __atomic_load_n(&q->BiasHeld, __ATOMIC_RELAXED) != 0,
                       1)) {
    GiveBackTopHold(q, held, listed);
    __atomic_store_n(&q->BiasHeld, 0u, __ATOMIC_RELEASE);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(__atomic_load_n(&q->BiasEnding, __ATOMIC_ACQUIRE) != 0, 0))
      return SetWakeBiasEnder(q);
    return 0;
  }
  // The same hold of a semaphore whose bias has ended: the mutex's level is
  // given back, as the full set's release of the last level does.
  if (__builtin_expect(TopMutexHoldOfOneLevel(q, h, held, listed, mine, code), 1)) {
    GiveBackTopHold(q, held, listed);
    PlatformMutex& m = q->Lock;
    m.count -= 1;
    if (m.count != 0) return 0;
    __atomic_store_n(&m.owner, 0u, __ATOMIC_RELAXED);
    if (__builtin_expect(__atomic_exchange_n(&m.state, 0u, __ATOMIC_ACQ_REL) == 2, 0))
      return SetWakeMutexSleeper(q);
    return 0;
  }
  return SetFullWay(h, code, ZAV_SEM_ENTRY_CALLER());
}

ZAV_MM_TEXT uint64_t CeDeleteSemaphore(uint64_t h) {
  if (SemIsLive(h) == 0) {
    Callers c = EntryCallers();
    SemBadHandleReport("CeDeleteSemaphore", h, c.caller, c.caller2);
    return 0;
  }
  CeSemaphore* r = Rec(h);
  SemPoolLock();
  if (r->LiveTag != kSemLiveTag) {
    SemPoolUnlock();
    Callers c = EntryCallers();
    SemBadHandleReport("CeDeleteSemaphore (under the lock: already deleted)", h, c.caller,
                       c.caller2);
    return 0;
  }
  if (r->iSignaled == 1) {
    uint32_t p = static_cast<uint32_t>(zav_atomic_fetch_add_4(&DeleteHeldCount, 1, 5));
    uint32_t n = p + 1;
    if (n <= 64 || n % 1024 == 0) {
      platform_eprintf(
          "Deleting Semaphore while it's signaled! (not deleted, SmCriticalSection released; "
          "n=%d)\n",
          static_cast<int>(n));
    }
    SemPoolUnlock();
    return 0;
  }
  // The bias word first: the wait's short way for an ended bias takes that
  // word alone for the live tag.
  __atomic_store_n(&r->BiasTid, 0u, __ATOMIC_SEQ_CST);
  zav_atomic_store_n_8(&r->LiveTag, 0, 3);
  platform_pthread_mutex_destroy(&r->Lock);
  r->iSignaled = 0;
  r->Counter = 0;
  SemPoolPut(r);
  SemPoolUnlock();
  return 0;
}

// The handle is published with release: a caller that reads *v without
// the guard (with acquire) and finds it set also finds the record live.
ZAV_MM_TEXT uint64_t CeCreateSemaphoreOnce(volatile uint64_t* v) {
  if (PgCreateGuard() == 0) pginit(0, 0);
  const uint64_t guard = PgCreateGuard();
  uint32_t code = CeWaitForSemaphore(guard);
  if (*v == 0) __atomic_store_n(v, CeCreateSemaphore(), __ATOMIC_RELEASE);
  return CeSetSemaphore(guard, code);
}

uint64_t CeCreateCountSem() {
  uint64_t h = CeCreateSemaphore();
  if (h != 0) platform_sem_init(&Rec(h)->CountSem, 0, 0);
  return h;
}

int64_t CeWaitCountSem(uint64_t h) { return platform_sem_wait(&Rec(h)->CountSem); }

int64_t CePostCountSem(uint64_t h) {
  platform_sem_post(&Rec(h)->CountSem);
  return 1;
}

int64_t CeDestroyCountSem(uint64_t h) { return platform_sem_destroy(&Rec(h)->CountSem); }

uint64_t CeCountSemHandle(uint64_t h) { return h; }

}  // extern "C"

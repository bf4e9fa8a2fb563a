// Private to memory/: the semaphore pool and the per-thread bookkeeping that
// the semaphore entry points and the page allocator's set-up share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/semaphores.h"

namespace zav::mm {

// SemPoolTake, SemPoolLock, SemPoolUnlock and SemForgetThreadId, which the
// page allocator's set-up and fork handlers call too, are declared in
// memory/pages/page_internal.h.
// Returns a deleted record to the front of its page's free list.
void SemPoolPut(CeSemaphore* r);
// Widens the live range to cover a pool page.
void SemLiveRangeAdd(uint64_t page);

// Prints the "SEM_BAD_HANDLE" report for the first 16 bad handles.
void SemBadHandleReport(const char* where, uint64_t handle, uint64_t caller, uint64_t caller2);

// The calling thread's list of semaphores taken and not yet set.
struct SemHeldList {
  uint64_t count;
  uint64_t entries[256];
};

// The per-thread words of the bookkeeping below, which every wait and set
// runs: inline, so that a wait and a set cost no calls beyond the lock's.
extern constinit thread_local uint32_t SemCachedTid;
extern constinit thread_local SemHeldList SemHeldOfThread;
uint32_t SemThreadIdSlow();

// The calling thread's 32-bit id, cached per thread.
inline uint32_t SemThreadId() {
  const uint32_t t = SemCachedTid;
  return __builtin_expect(t != 0, 1) ? t : SemThreadIdSlow();
}
// The last two handles of this thread that passed the live check's tests
// of place (SemIsLive): for them only the tag is left to read.
extern constinit thread_local uint64_t SemPlacedHandles[2];
[[gnu::always_inline]] inline int64_t SemIsLiveQuick(uint64_t h) {
  if (__builtin_expect(h != 0 && (h == SemPlacedHandles[0] || h == SemPlacedHandles[1]), 1))
    return __atomic_load_n(&reinterpret_cast<const CeSemaphore*>(h)->LiveTag, __ATOMIC_ACQUIRE) ==
                   kSemLiveTag
               ? 1
               : 0;
  return SemIsLive(h);
}
// The owner words are written only by the holder, under the lock, and read
// by any thread to ask whether it is the holder: relaxed loads and stores
// (plain moves), as a thread reads its own id there only where it wrote it
// itself; what the holder wrote under the lock is published by the lock's
// own release.
inline int64_t SemOwnedByMe(const CeSemaphore* r) {
  return __atomic_load_n(&r->OwnerDepth, __ATOMIC_RELAXED) > 0 &&
                 __atomic_load_n(&r->OwnerTid, __ATOMIC_RELAXED) == SemThreadId()
             ? 1
             : 0;
}
// The handle of the last hold this thread took, where it took it through
// the wait's short way for a semaphore whose bias has ended (the lock of
// that hold is the record's mutex, at one level); 1, which is never a
// handle, where it took its last hold any other way. Every way of taking
// a hold writes it: that short way the handle, the others 1 (here and in
// the first hold's writes). The set's short way takes it, with the owner
// words showing the caller at one level, for the mutex's own holder and
// level count, which lie on the line the queued takers fight over.
extern constinit thread_local uint64_t SemMutexHoldTaken;
inline void SemOwnerAcquire(CeSemaphore* r, uint32_t me) {
  SemMutexHoldTaken = 1;
  const uint32_t depth = __atomic_load_n(&r->OwnerDepth, __ATOMIC_RELAXED);
  if (depth > 0 && __atomic_load_n(&r->OwnerTid, __ATOMIC_RELAXED) == me) {
    __atomic_store_n(&r->OwnerDepth, depth + 1, __ATOMIC_RELAXED);
  } else {
    __atomic_store_n(&r->OwnerTid, me, __ATOMIC_RELAXED);
    __atomic_store_n(&r->OwnerDepth, 1u, __ATOMIC_RELAXED);
  }
}
inline void SemOwnerRelease(CeSemaphore* r) {
  const uint32_t depth = __atomic_load_n(&r->OwnerDepth, __ATOMIC_RELAXED);
  if (depth == 0) return;
  __atomic_store_n(&r->OwnerDepth, depth - 1, __ATOMIC_RELAXED);
  if (depth == 1) __atomic_store_n(&r->OwnerTid, 0u, __ATOMIC_RELAXED);
}

// The lock under the bookkeeping. A semaphore is biased to the first thread
// that waits on it: while no other thread has wanted it, that thread takes
// and gives back the lock with plain stores of BiasHeld, no locked
// instruction. The first other thread to want it takes the record's mutex,
// asks the bias to end (BiasEnding), makes the process pass a barrier and
// then waits for BiasHeld to clear; from then on (BiasTid = kSemBiasEnded)
// every thread takes the mutex. The barrier is what makes the plain stores
// sound: after it, the biased thread either shows BiasHeld set (it holds the
// lock) or sees BiasEnding at its next take and goes to the mutex. Where the
// process barrier is not to be had, no semaphore is biased.

// The record's mutex (Lock), once the bias has ended, is taken and given
// back here, inline, on the platform mutex's own words and by its own rules
// (state 0 free, 1 held, 2 held and a sleeper may exist; count the holder's
// levels; owner the holder's thread id, which SemThreadId is): the wait and
// the set already know the caller's id, so a level costs no call and no
// second look-up of the id. A free mutex's owner is 0, which no thread's id
// is; an id of 0 (never one SemThreadId gives) is still kept from passing
// for the holder.
//
// The compare-and-swap comes first and the holder's own nested take is
// told apart only when it fails (a held mutex, which the caller may be the
// holder of): a look at the owner word before it would fetch the line for
// reading and the swap then fetch it again for writing, two trips where
// another thread has just let the mutex go.
[[gnu::always_inline]] inline void SemMutexLock(CeSemaphore* r, uint32_t me) {
  PlatformMutex& m = r->Lock;
  uint32_t seen = 0;
  if (__builtin_expect(!__atomic_compare_exchange_n(&m.state, &seen, 1u, false, __ATOMIC_ACQUIRE,
                                                    __ATOMIC_RELAXED),
                       0)) {
    // The owner word is read by every taker and written by the holder:
    // relaxed, as a thread finds its own id there only where it wrote it.
    if (__atomic_load_n(&m.owner, __ATOMIC_RELAXED) == me && me != 0) {
      m.count += 1;
      return;
    }
    platform_mutex_lock_contended(&m, seen);
  }
  __atomic_store_n(&m.owner, me, __ATOMIC_RELAXED);
  m.count = 1;
}
[[gnu::always_inline]] inline void SemMutexUnlock(CeSemaphore* r) {
  PlatformMutex& m = r->Lock;
  m.count -= 1;
  if (m.count != 0) return;
  __atomic_store_n(&m.owner, 0u, __ATOMIC_RELAXED);
  if (__builtin_expect(__atomic_exchange_n(&m.state, 0u, __ATOMIC_ACQ_REL) == 2, 0))
    platform_futex_wake(&m.state, 1);
}

// Out of line: the first take (the bias granted), the mutex's path and the
// end of another thread's bias; the biased thread's way back after it saw
// the bias ending; its wake of the thread that waits for the bias to end.
void SemLockSlow(CeSemaphore* r, uint32_t me);
void SemBiasBackOff(CeSemaphore* r, uint32_t me);
void SemBiasWakeEnder(CeSemaphore* r);

// Takes one level of r's lock for the calling thread (me, its SemThreadId).
[[gnu::always_inline]] inline void SemLock(CeSemaphore* r, uint32_t me) {
  const uint32_t bias = __atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED);
  if (bias == me) {
    // A nested level of the biased hold: only this thread writes BiasHeld.
    if (__atomic_load_n(&r->BiasHeld, __ATOMIC_RELAXED) != 0) return;
    __atomic_store_n(&r->BiasHeld, 1u, __ATOMIC_RELAXED);
    // Only the compiler is kept from moving the load above the store: the
    // thread that ends the bias supplies the processor's barrier.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(__atomic_load_n(&r->BiasEnding, __ATOMIC_ACQUIRE) == 0, 1)) return;
    SemBiasBackOff(r, me);
    return;
  }
  // An ended bias never comes back: the mutex alone decides.
  if (bias == kSemBiasEnded) {
    SemMutexLock(r, me);
    return;
  }
  SemLockSlow(r, me);
}

// Gives back one level of r's lock; the caller held it and has already
// lowered OwnerDepth for that level (SemOwnerRelease). A hold through the
// bias (BiasTid the caller's id and BiasHeld set, which the caller alone
// writes) is let go with its last level.
[[gnu::always_inline]] inline bool SemUnlock(CeSemaphore* r, uint32_t me) {
  if (__atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED) == me &&
      __atomic_load_n(&r->BiasHeld, __ATOMIC_RELAXED) != 0) {
    if (r->OwnerDepth != 0) return true;
    __atomic_store_n(&r->BiasHeld, 0u, __ATOMIC_RELEASE);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(__atomic_load_n(&r->BiasEnding, __ATOMIC_ACQUIRE) != 0, 0))
      SemBiasWakeEnder(r);
    return true;
  }
  SemMutexUnlock(r);
  return true;
}

// One level of a semaphore the calling thread holds given back: the
// owner's bookkeeping, then the lock. False when the mutex's unlock failed.
inline bool SemReleaseOneLevel(CeSemaphore* r, uint32_t me) {
  SemOwnerRelease(r);
  return SemUnlock(r, me);
}
inline bool SemReleaseOneLevel(CeSemaphore* r) { return SemReleaseOneLevel(r, SemThreadId()); }

inline SemHeldList& SemHeld() { return SemHeldOfThread; }
void SemHeldOverflowed();
inline void SemHeldAdd(uint64_t h) {
  SemHeldList& held = SemHeldOfThread;
  if (__builtin_expect(held.count >= 256, 0)) {
    SemHeldOverflowed();
    return;
  }
  held.entries[held.count++] = h;
}
inline void SemHeldRemove(uint64_t h) {
  SemHeldList& held = SemHeldOfThread;
  // Holds are mostly given back in the reverse order of their taking.
  const uint64_t n = held.count;
  if (__builtin_expect(n != 0 && held.entries[n - 1] == h, 1)) {
    held.count = n - 1;
    return;
  }
  for (uint64_t i = held.count; i-- > 0;) {
    if (held.entries[i] == h) {
      held.count -= 1;
      held.entries[i] = held.entries[held.count];
      return;
    }
  }
}
// Handles that did not fit a full held list.
extern volatile uint64_t SemHeldOverflow;

// ---- Brief holds ----
// A service that holds a semaphore only across a few stores of its own that
// cannot fault and that no other thread reads while it holds it (the
// executive's stack-data services) may take it briefly: the lock through
// the bias word alone, without the owner, count and held-list bookkeeping,
// which nobody could see in between. It is allowed only in the state in
// which a full wait and set would leave that bookkeeping exactly as it was:
// one of the two handles this thread took last (its place checked), biased
// to this thread, not held, its count 0 and room on the held list. Before
// anything that may fault or let others look, the holder turns the brief
// hold into a full one (SemBriefToFull) and ends it with CeSetSemaphore;
// the fault path settles one it finds (SemBriefSettle). The steps are
// apart, and their rare ways left to the caller, so that a service's common
// way calls nothing.

// A zeroed record outside the pool: what the words below hold where they
// name no handle (see semaphore.cpp).
extern const CeSemaphore SemNoHandle;
// The two handles this thread took last through the full live check, the
// latest first (SemNoHandle's address until then).
extern constinit thread_local uint64_t SemLastTaken;
extern constinit thread_local uint64_t SemLastTakenBefore;
// Handles this thread took earlier through the full live check, each in
// the slot of its record's place (records lie 144 bytes apart, so sixteen
// records in a row fall in sixteen slots); SemNoHandle's address where
// none. A thread whose
// operations take more than two semaphores by turns (the store takes its
// own, its handle table's, its file's and its lists' in one insert) finds
// them here instead of taking the full way for each.
constexpr uint64_t kSemPlacedSlots = 16;
extern constinit thread_local uint64_t SemTakenEarlier[kSemPlacedSlots];
[[gnu::always_inline]] inline uint64_t SemPlacedSlot(uint64_t h) { return (h >> 4) & (kSemPlacedSlots - 1); }

// Whether h is one of them.
[[gnu::always_inline]] inline bool SemTakenLately(uint64_t h) {
  return h == SemLastTaken || h == SemLastTakenBefore || SemTakenEarlier[SemPlacedSlot(h)] == h;
}
// Notes h, which passed the full live check, as the latest; the one
// before it becomes the other, and the one before that goes to its slot
// (SemNoHandle's address too, which stands there as harmlessly as in the
// others).
[[gnu::always_inline]] inline void SemNoteTaken(uint64_t h) {
  if (h == SemLastTaken) return;
  const uint64_t before = SemLastTakenBefore;
  SemTakenEarlier[SemPlacedSlot(before)] = before;
  SemLastTakenBefore = SemLastTaken;
  SemLastTaken = h;
}
// The wait's question: whether h is one of them. One found only in its
// slot becomes the latest, as the full wait it stands for would have made
// it, so the two latest (which the brief holds and the stack-data
// services ask alone) stay the two this thread took last.
[[gnu::always_inline]] inline bool SemTakeLately(uint64_t h) {
  if (h == SemLastTaken || h == SemLastTakenBefore) return true;
  if (__builtin_expect(SemTakenEarlier[SemPlacedSlot(h)] != h, 0)) return false;
  SemNoteTaken(h);
  return true;
}

// Whether the calling thread may hold h briefly now (reads only). The
// record is read only once h is known to be a record's place; its tests
// are joined into one, as the services run this on every call.
[[gnu::always_inline]] inline bool SemBriefReady(uint64_t h) {
  const auto* r = reinterpret_cast<const CeSemaphore*>(h);
  const uint32_t me = SemCachedTid;
  if (__builtin_expect(((h ^ SemLastTaken) & (h ^ SemLastTakenBefore)) != 0, 0)) return false;
  if (__builtin_expect(((SemHeldOfThread.count >> 8) | (me == 0 ? 1u : 0u)) != 0, 0)) return false;
  // BiasTid and BiasHeld are read apart: the last service's 4-byte store of
  // BiasHeld cannot be forwarded to one 8-byte load of both, which would
  // wait for the store to leave the core.
  const uint32_t bias = __atomic_load_n(&r->BiasTid, __ATOMIC_RELAXED);
  const uint32_t held = __atomic_load_n(&r->BiasHeld, __ATOMIC_RELAXED);
  const uint64_t off = (__atomic_load_n(&r->LiveTag, __ATOMIC_ACQUIRE) ^ kSemLiveTag) | (bias ^ me) | held |
                       static_cast<uint64_t>(r->OwnerDepth) | static_cast<uint32_t>(r->iSignaled) |
                       static_cast<uint64_t>(r->Counter);
  return __builtin_expect(off == 0, 1);
}

// Takes the brief hold of a ready h through the bias word. False when the
// bias turned out to be ending: the caller then gives the mark back
// (SemBriefBackOff) and takes h with CeWaitForSemaphore.
[[gnu::always_inline]] inline bool SemBriefMark(uint64_t h) {
  auto* r = reinterpret_cast<CeSemaphore*>(h);
  __atomic_store_n(&r->BiasHeld, 1u, __ATOMIC_RELAXED);
  // As in SemLock: the thread that ends the bias supplies the barrier.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  return __builtin_expect(__atomic_load_n(&r->BiasEnding, __ATOMIC_ACQUIRE) == 0, 1);
}

// Gives the mark of a failed SemBriefMark back and wakes the ending thread.
void SemBriefBackOff(uint64_t h);

// Ends a brief hold of h. True when a thread waits for the bias to end:
// the caller then wakes it (SemBiasWakeEnder).
[[gnu::always_inline]] inline bool SemBriefGive(uint64_t h) {
  auto* r = reinterpret_cast<CeSemaphore*>(h);
  __atomic_store_n(&r->BiasHeld, 0u, __ATOMIC_RELEASE);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  return __builtin_expect(__atomic_load_n(&r->BiasEnding, __ATOMIC_ACQUIRE) != 0, 0);
}

// Turns the calling thread's brief hold of h into the hold a full wait
// gives (owner, count, code, signal, held-list entry); returns the wait's
// code, to be given to CeSetSemaphore.
uint32_t SemBriefToFull(uint64_t h);

// For the fault path: when the calling thread holds h briefly, writes the
// record's side of a full hold (not the held list, which the fault path has
// dealt with before), so that the recovery that follows finds h held as
// the full wait leaves it.
void SemBriefSettle(uint64_t h);

// The pool's state, for the diagnostics and the tests.
struct SemPoolState {
  PlatformMutex SmCriticalSection;  // the pool lock
  uint64_t pageList;                // front pool page, 0 while there is none
  volatile uint64_t lo;             // lowest pool page (all ones while none)
  volatile uint64_t hi;             // end of the highest pool page (0 while none)
  volatile uint64_t badHandles;     // SEM_BAD_HANDLE reports asked for
};
extern SemPoolState SemPool;

}  // namespace zav::mm

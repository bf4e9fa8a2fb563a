// Private to memory/: the semaphore pool and the per-thread bookkeeping that
// the semaphore entry points and the page allocator's set-up share.
#pragma once

#include <cstdint>

#include "memory/memory.h"

namespace zav::mm {

// A fresh record (live, off the free lists, its lock initialised as a
// recursive mutex). Takes no lock: the caller holds the pool lock, or runs
// the page allocator's one-time set-up. 0 only when no pool page could be
// had.
uint64_t SemPoolTake();
// The pool lock (SmCriticalSection) and the fork handlers' use of it.
void SemPoolLock();
void SemPoolUnlock();
// Returns a deleted record to the front of its page's free list.
void SemPoolPut(CeSemaphore* r);
// Widens the live range to cover a pool page.
void SemLiveRangeAdd(uint64_t page);

// Prints the "SEM_BAD_HANDLE" report for the first 16 bad handles.
void SemBadHandleReport(const char* where, uint64_t handle, uint64_t caller, uint64_t caller2);

// The calling thread's 32-bit id, cached per thread.
uint32_t SemThreadId();
// Drops the cached id (in a forked child, whose thread has a new id).
void SemForgetThreadId();
int64_t SemOwnedByMe(const CeSemaphore* r);
void SemOwnerAcquire(CeSemaphore* r);
void SemOwnerRelease(CeSemaphore* r);

// The calling thread's list of semaphores taken and not yet set.
struct SemHeldList {
  uint64_t count;
  uint64_t entries[256];
};
SemHeldList& SemHeld();
void SemHeldAdd(uint64_t h);
void SemHeldRemove(uint64_t h);
// Handles that did not fit a full held list.
extern volatile uint64_t SemHeldOverflow;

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

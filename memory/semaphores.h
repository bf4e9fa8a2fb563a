// A semaphore handle is the address of a CeSemaphore record from the
// semaphore pool: an owner-tracked, re-enterable lock (wait, then set with
// the code the wait returned). Every operation checks the handle against the
// pool first and refuses a dead one with a report instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------

namespace zav {

// The record behind a semaphore handle: one 144-byte slot of a pool page.
struct CeSemaphore {
  int32_t iSignaled;        // 0x00 1 while some thread holds it
  uint32_t WaitRetCode;     // 0x04 code of the last successful wait (always 1)
  PlatformSem CountSem;     // 0x08 the counting form's semaphore
  uint32_t CountSemPad;     // 0x14
  uint64_t Unused;          // 0x18 a word that nothing writes
  int64_t Counter;          // 0x20 waits not yet matched by a set
  uint64_t FreePrev;        // 0x28 previous free record of its pool page
  uint64_t FreeNext;        // 0x30 next free record of its pool page
  uint64_t LiveTag;         // 0x38 kSemLiveTag while handed out, 0 once deleted
  PlatformMutex Lock;       // 0x40 the lock itself, recursive
  uint32_t BiasTid;         // 0x68 0 none yet, the biased thread's id, or kSemBiasEnded
  uint32_t BiasHeld;        // 0x6c 1 while the biased thread holds it; that thread writes it
  uint32_t BiasEnding;      // 0x70 1 once another thread has asked the bias to end
  uint8_t LockPad[12];      // 0x74
  uint32_t OwnerTid;        // 0x80 holder's semaphore thread id, 0 when none
  uint32_t OwnerDepth;      // 0x84 nested acquisitions by the holder
  uint64_t Reserved;        // 0x88
};
static_assert(sizeof(PlatformSem) == 12);
static_assert(sizeof(CeSemaphore) == 144);
static_assert(offsetof(CeSemaphore, WaitRetCode) == 0x04 && offsetof(CeSemaphore, CountSem) == 0x08 &&
              offsetof(CeSemaphore, Counter) == 0x20 && offsetof(CeSemaphore, FreePrev) == 0x28 &&
              offsetof(CeSemaphore, FreeNext) == 0x30 && offsetof(CeSemaphore, LiveTag) == 0x38 &&
              offsetof(CeSemaphore, Lock) == 0x40 && offsetof(CeSemaphore, BiasTid) == 0x68 &&
              offsetof(CeSemaphore, BiasHeld) == 0x6c && offsetof(CeSemaphore, BiasEnding) == 0x70 &&
              offsetof(CeSemaphore, OwnerTid) == 0x80 &&
              offsetof(CeSemaphore, OwnerDepth) == 0x84);

constexpr uint64_t kSemLiveTag = 0x53454D4C49564521;  // "SEMLIVE!"
// BiasTid once the bias has ended: the lock alone decides from then on.
constexpr uint32_t kSemBiasEnded = 0xFFFFFFFF;

// A pool page: the first 4096 bytes of one allocator page; a 32-byte header
// and 28 records at 32 + k x 144.
struct SemPoolPage {
  uint64_t freeHead;   // first free record, 0 when none
  uint32_t freeCount;  // free records on this page
  uint32_t pad;
  uint64_t prevPage;   // towards the front of the page list, 0 at the front
  uint64_t nextPage;   // towards the end, 0 at the end
};
static_assert(sizeof(SemPoolPage) == 32);
constexpr uint64_t kSemPoolPageBytes = 4096;
constexpr uint64_t kSemPerPage = 28;
static_assert(32 + kSemPerPage * sizeof(CeSemaphore) == 4064);

namespace mm {
extern constinit thread_local uint32_t SemCachedTid;
}  // namespace mm

// Whether the calling thread holds the semaphore h now, at any level. Only
// the holder writes the owner words, and a thread finds its own id there
// only where it wrote them itself, so the answer is exact for the caller
// whatever other threads do meanwhile. h is 0 or a handle the caller made
// and has not deleted (its record is read without the live check); 0 is
// never held. A thread that has not waited yet has no id cached and holds
// nothing.
[[gnu::always_inline]] inline bool SemHeldByCaller(uint64_t h) {
  if (h == 0) return false;
  const auto* r = reinterpret_cast<const CeSemaphore*>(h);
  const uint32_t me = mm::SemCachedTid;
  return me != 0 && __atomic_load_n(&r->OwnerDepth, __ATOMIC_RELAXED) != 0 &&
         __atomic_load_n(&r->OwnerTid, __ATOMIC_RELAXED) == me;
}

}  // namespace zav

extern "C" {

// A new handle (the pool never runs dry: the page allocator ends the
// process first).
uint64_t CeCreateSemaphore();
// Creates a semaphore into *v when it holds 0, under SemCreateGuard, so that
// concurrent first users make exactly one. 0.
uint64_t CeCreateSemaphoreOnce(volatile uint64_t* v);
// Blocks until the caller holds the semaphore; 1. A dead handle (0
// included) is reported ("SEM_BAD_HANDLE") and refused with 0 at once.
uint32_t CeWaitForSemaphore(uint64_t h);
// Releases what the caller's wait took, given that wait's code. Repairs a
// stale code or an unbalanced count with a message and goes on. 0.
uint64_t CeSetSemaphore(uint64_t h, uint32_t code);
// Returns the record to the pool; refused while the semaphore is held. 0.
uint64_t CeDeleteSemaphore(uint64_t h);

// The counting form: a plain counting semaphore inside a pool record.
uint64_t CeCreateCountSem();
int64_t CeWaitCountSem(uint64_t h);
int64_t CePostCountSem(uint64_t h);
int64_t CeDestroyCountSem(uint64_t h);
uint64_t CeCountSemHandle(uint64_t h);

// 1 when h is the address of a live record of the pool.
int64_t SemIsLive(uint64_t h);
// Releases every level of h that the calling thread holds (at most 64);
// h = 0 is ignored. No liveness test: callers pass semaphores they made.
void CeForceReleaseSemaphore(uint64_t h);
// Releases every semaphore on the calling thread's held list; 0.
uint64_t CeReleaseThreadSemaphores();
// Set by the driver when ZAV_NO_GENERIC_SEM_RELEASE is set and does not
// begin with '0': recovery then forgets the held list and releases nothing.
extern volatile int64_t SemNoGenericRelease;

}  // extern "C"

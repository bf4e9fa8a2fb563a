// The semaphore entry points: create, wait, set, delete, the once-creation
// and the counting form.
//
// A semaphore is the record's recursive mutex plus bookkeeping: the wait
// locks it, records the owner, counts the wait and lists the handle on the
// caller's held list; the set undoes that. Unbalanced use (a nested wait, a
// set with a stale code, a count that does not come back to 0) is repaired
// on the spot with a throttled "survived" message so that the process keeps
// running; a dead handle is refused with a report and touches nothing.
#include "memory/detail/page_internal.h"
#include "memory/detail/sem_internal.h"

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
}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

// The page allocator is set up first, so that its set-up (which takes the
// creation guard from the pool) never runs inside a pool operation.
ZAV_MM_TEXT uint64_t CeCreateSemaphore() {
  if (Pg.ready == 0) pginit(0, 0);
  SemPoolLock();
  uint64_t h = SemPoolTake();
  SemPoolUnlock();
  return h;
}

ZAV_MM_TEXT uint32_t CeWaitForSemaphore(uint64_t h) {
  if (SemIsLive(h) == 0) {
    Callers c = EntryCallers();
    SemBadHandleReport("CeWaitForSemaphore", h, c.caller, c.caller2);
    return 0;
  }
  CeSemaphore* r = Rec(h);
  platform_pthread_mutex_lock(&r->Lock);
  SemOwnerAcquire(r);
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

ZAV_MM_TEXT uint64_t CeSetSemaphore(uint64_t h, uint32_t code) {
  if (SemIsLive(h) == 0) {
    Callers c = EntryCallers();
    SemBadHandleReport("CeSetSemaphore", h, c.caller, c.caller2);
    return 0;
  }
  CeSemaphore* r = Rec(h);
  if (SemOwnedByMe(r) == 0) {
    SemHeldRemove(h);
    return 0;
  }
  uint32_t n;
  if (code != r->WaitRetCode) {
    r->iSignaled = 0;
    SemHeldRemove(h);
    SemOwnerRelease(r);
    platform_pthread_mutex_unlock(&r->Lock);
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
    SemOwnerRelease(r);
    platform_pthread_mutex_unlock(&r->Lock);
    if (Throttle(&ImbalanceCount, &n)) {
      platform_eprintf(
          "SetSemaphore imbalance (Counter=%d) ?????? reset+continue (survived, n=%d)\n",
          static_cast<int>(c), static_cast<int>(n));
    }
    return 0;
  }
  r->iSignaled = 0;
  SemHeldRemove(h);
  SemOwnerRelease(r);
  platform_pthread_mutex_unlock(&r->Lock);
  return 0;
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
  zav_atomic_store_n_8(&r->LiveTag, 0, 3);
  platform_pthread_mutex_destroy(&r->Lock);
  r->iSignaled = 0;
  r->Counter = 0;
  SemPoolPut(r);
  SemPoolUnlock();
  return 0;
}

ZAV_MM_TEXT uint64_t CeCreateSemaphoreOnce(volatile uint64_t* v) {
  if (SemCreateGuard == 0) pginit(0, 0);
  uint32_t code = CeWaitForSemaphore(SemCreateGuard);
  if (*v == 0) *v = CeCreateSemaphore();
  return CeSetSemaphore(SemCreateGuard, code);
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

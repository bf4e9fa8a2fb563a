// The layer's own mutexes, condition variables, run-once words, semaphores,
// barriers and read-write locks, all built of futex words.
//
// Every state change is one 32-bit compare-and-swap, exchange or
// fetch-and-add; the count is written and read by the holder alone, the
// owner written by the holder and read by any thread with relaxed loads (a
// thread finds its own id there only where it wrote it itself), and what a
// holder wrote is published by the state word's release at its unlock and
// taken by the next holder's acquire. The uncontended paths cost one atomic operation and
// no system call.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include "platform/base/base.h"
#include "platform/cpu.h"
#include "platform/sync.h"

extern "C" {

const int32_t PLATFORM_CLOCK_REALTIME = CLOCK_REALTIME;
const int32_t PLATFORM_CLOCK_MONOTONIC = CLOCK_MONOTONIC;

// --- mutexes ---------------------------------------------------------------

int platform_pthread_mutex_init(PlatformMutex* m, const PlatformMutexAttr* attr) {
  memset(m, 0, sizeof *m);
  if (attr != nullptr) m->type = attr->type;
  return 0;
}

namespace {

// The state word of an aligned record is changed with the processor's own
// locked operations; a record that is not aligned (never one the engine
// makes) goes through the compare-and-swap cores, which emulate it.
inline bool MutexAligned(const PlatformMutex* m) {
  return (reinterpret_cast<uintptr_t>(m) & 3) == 0;
}

inline uint32_t StateCas(PlatformMutex* m, uint32_t expected, uint32_t desired) {
  if (!MutexAligned(m)) return platform_cas32(&m->state, expected, desired);
  __atomic_compare_exchange_n(&m->state, &expected, desired, false, __ATOMIC_ACQUIRE,
                              __ATOMIC_RELAXED);
  return expected;
}

inline uint32_t StateXchg(PlatformMutex* m, uint32_t value) {
  if (!MutexAligned(m)) return platform_xchg32(&m->state, value);
  return __atomic_exchange_n(&m->state, value, __ATOMIC_ACQ_REL);
}

}  // namespace

// The lock was taken when the caller looked (c is the state it saw). The
// caller marks the word 2 (a sleeper may exist) and sleeps on it until an
// exchange finds it free; there is no spinning: a waiter that looped on the
// word would pull its cache line away from the holder at every look and
// race the woken sleeper for it. A thread that had to wait leaves the state
// at 2, so that its own unlock wakes the next sleeper.
void platform_mutex_lock_contended(PlatformMutex* m, uint32_t c) {
  if (c != 2) c = StateXchg(m, 2);
  while (c != 0) {
    platform_futex_wait(&m->state, 2);
    c = StateXchg(m, 2);
  }
}

int platform_pthread_mutex_lock(PlatformMutex* m) {
  uint32_t tid = static_cast<uint32_t>(platform_thread_tid());
  if (m->type == PLATFORM_MUTEX_RECURSIVE && __atomic_load_n(&m->owner, __ATOMIC_RELAXED) == tid) {
    m->count++;
    return 0;
  }
  uint32_t c = StateCas(m, 0, 1);
  if (__builtin_expect(c != 0, 0)) platform_mutex_lock_contended(m, c);
  __atomic_store_n(&m->owner, tid, __ATOMIC_RELAXED);
  m->count = 1;
  return 0;
}

int platform_pthread_mutex_unlock(PlatformMutex* m) {
  if (m->type == PLATFORM_MUTEX_RECURSIVE) {
    m->count--;
    if (m->count != 0) return 0;
  }
  __atomic_store_n(&m->owner, 0u, __ATOMIC_RELAXED);
  // Only a state of 2 may have sleepers behind it.
  if (StateXchg(m, 0) == 2) platform_futex_wake(&m->state, 1);
  return 0;
}

int platform_pthread_mutex_trylock(PlatformMutex* m) {
  uint32_t tid = static_cast<uint32_t>(platform_thread_tid());
  if (m->type == PLATFORM_MUTEX_RECURSIVE && __atomic_load_n(&m->owner, __ATOMIC_RELAXED) == tid) {
    m->count++;
    return 0;
  }
  if (StateCas(m, 0, 1) != 0) return EBUSY;
  __atomic_store_n(&m->owner, tid, __ATOMIC_RELAXED);
  m->count = 1;
  return 0;
}

int platform_pthread_mutex_destroy(PlatformMutex*) { return 0; }

int platform_pthread_mutex_owned(PlatformMutex* m) {
  return __atomic_load_n(&m->state, __ATOMIC_RELAXED) != 0 &&
                 __atomic_load_n(&m->owner, __ATOMIC_RELAXED) == static_cast<uint32_t>(platform_thread_tid())
             ? 1
             : 0;
}

int platform_pthread_mutex_clocklock(PlatformMutex* m, int32_t clock,
                                     const PlatformTimespec* deadline) {
  if (clock != PLATFORM_CLOCK_REALTIME && clock != PLATFORM_CLOCK_MONOTONIC) return EINVAL;
  if (platform_pthread_mutex_trylock(m) == 0) return 0;
  if (deadline->tv_nsec < 0 || deadline->tv_nsec > 999999999) return EINVAL;
  for (;;) {
    if (platform_pthread_mutex_trylock(m) == 0) return 0;
    struct timespec now;
    clock_gettime(clock, &now);
    if (deadline->tv_sec < now.tv_sec ||
        (deadline->tv_sec == now.tv_sec && now.tv_nsec >= deadline->tv_nsec))
      return ETIMEDOUT;
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

int platform_pthread_mutexattr_init(PlatformMutexAttr* a) {
  a->type = PLATFORM_MUTEX_NORMAL;
  return 0;
}

int platform_pthread_mutexattr_settype(PlatformMutexAttr* a, int32_t type) {
  if (type != PLATFORM_MUTEX_NORMAL && type != PLATFORM_MUTEX_RECURSIVE) return EINVAL;
  a->type = type;
  return 0;
}

int platform_pthread_mutexattr_destroy(PlatformMutexAttr*) { return 0; }

// --- condition variables ---------------------------------------------------

int platform_pthread_cond_init(PlatformCond* c, const PlatformCondAttr* attr) {
  memset(c, 0, sizeof *c);
  if (attr != nullptr) c->flags = attr->flags & 3u;
  return 0;
}

int platform_pthread_cond_signal(PlatformCond* c) {
  platform_xadd32(&c->seq, 1);
  platform_futex_wake(&c->seq, 1);
  return 0;
}

int platform_pthread_cond_broadcast(PlatformCond* c) {
  platform_xadd32(&c->seq, 1);
  platform_futex_wake(&c->seq, 2147483647);
  return 0;
}

int platform_pthread_cond_wait(PlatformCond* c, PlatformMutex* m) {
  // A signal between this read and the sleep changes the word, so the sleep
  // returns at once.
  uint32_t s = __atomic_load_n(&c->seq, __ATOMIC_ACQUIRE);
  platform_pthread_mutex_unlock(m);
  platform_futex_wait(&c->seq, s);
  platform_pthread_mutex_lock(m);
  return 0;
}

int platform_pthread_cond_timedwait(PlatformCond* c, PlatformMutex* m,
                                    const PlatformTimespec* deadline) {
  if (deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000) return EINVAL;
  uint32_t flags = c->flags;
  uint32_t s = __atomic_load_n(&c->seq, __ATOMIC_ACQUIRE);
  struct timespec now;
  clock_gettime((flags & 2u) ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
  int64_t rel = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
  platform_pthread_mutex_unlock(m);
  int r = -ETIMEDOUT;
  if (rel >= 1) r = platform_futex_wait_ns(&c->seq, s, static_cast<uint64_t>(rel));
  platform_pthread_mutex_lock(m);
  return r == -ETIMEDOUT ? ETIMEDOUT : 0;
}

int platform_pthread_cond_destroy(PlatformCond*) { return 0; }

int platform_pthread_condattr_init(PlatformCondAttr* a) {
  a->flags = 0;
  return 0;
}

int platform_pthread_condattr_setclock(PlatformCondAttr* a, int32_t clock) {
  if (clock == PLATFORM_CLOCK_REALTIME) a->flags &= ~2u;
  else if (clock == PLATFORM_CLOCK_MONOTONIC) a->flags |= 2u;
  else return EINVAL;
  return 0;
}

int platform_pthread_condattr_destroy(PlatformCondAttr*) { return 0; }

// --- run once --------------------------------------------------------------

// A thread that finds the routine running marks the word 3 before it
// sleeps, so the runner wakes the word only when someone waits on it: a
// once that nobody waited for makes no host call at its end.
int platform_pthread_once(PlatformOnce* once, void (*routine)()) {
  for (;;) {
    uint32_t c = platform_cas32(once, 0, 1);
    if (c == 0) {
      // A routine of another image is plain C; compiled code of the engine
      // is entered directly. Both are C-callable on this host.
      if (dl_native_is_foreign(reinterpret_cast<const void*>(routine)))
        dl_native_call6(reinterpret_cast<const void*>(routine), 0, 0, 0, 0, 0, 0, 0);
      else
        routine();
      if (platform_xchg32(once, 2) == 3) platform_futex_wake(once, 2147483647);
      return 0;
    }
    if (c == 2) return 0;
    if (c == 1) {
      c = platform_cas32(once, 1, 3);
      if (c == 2) return 0;
      if (c != 1 && c != 3) continue;
    }
    platform_futex_wait(once, 3);
  }
}

// --- counting semaphores ---------------------------------------------------

int platform_sem_init(PlatformSem* s, int32_t shared, uint32_t value) {
  if (value > 2147483647u) {
    errno = EINVAL;
    return -1;
  }
  s->value = value;
  s->waiters = 0;
  s->flags = shared == 0 ? 128 : 0;
  return 0;
}

int platform_sem_post(PlatformSem* s) {
  if (__atomic_load_n(&s->value, __ATOMIC_ACQUIRE) == 2147483647u) {
    errno = EOVERFLOW;
    return -1;
  }
  platform_xadd32(&s->value, 1);
  if (__atomic_load_n(&s->waiters, __ATOMIC_ACQUIRE) != 0) platform_futex_wake(&s->value, 1);
  return 0;
}

int platform_sem_wait(PlatformSem* s) {
  for (;;) {
    uint32_t v = __atomic_load_n(&s->value, __ATOMIC_ACQUIRE);
    if (v != 0) {
      if (platform_cas32(&s->value, v, v - 1) == v) return 0;
      continue;
    }
    platform_xadd32(&s->waiters, 1);
    int r = platform_futex_wait(&s->value, 0);
    platform_xadd32(&s->waiters, 0xFFFFFFFFu);
    if (r == -EINTR) {
      errno = EINTR;
      return -1;
    }
  }
}

int platform_sem_destroy(PlatformSem*) { return 0; }

// --- barriers --------------------------------------------------------------

int platform_pthread_barrier_init(PlatformBarrier* b, const void*, uint32_t count) {
  if (count == 0) return EINVAL;
  b->count = count;
  b->arrived = 0;
  b->generation = 0;
  b->lock = 0;
  return 0;
}

int platform_pthread_barrier_wait(PlatformBarrier* b) {
  while (platform_xchg32(&b->lock, 1) != 0) sched_yield();
  uint32_t g = b->generation;
  b->arrived++;
  if (b->arrived == b->count) {
    b->arrived = 0;
    platform_xchg32(&b->generation, g + 1);
    platform_xchg32(&b->lock, 0);
    platform_futex_wake(&b->generation, 2147483647);
    return -1;  // the serial thread
  }
  platform_xchg32(&b->lock, 0);
  while (__atomic_load_n(&b->generation, __ATOMIC_ACQUIRE) == g)
    platform_futex_wait(&b->generation, g);
  return 0;
}

int platform_pthread_barrier_destroy(PlatformBarrier*) { return 0; }

// --- read-write locks ------------------------------------------------------

int platform_pthread_rwlock_init(PlatformRwlock* l, const void*) {
  memset(l, 0, sizeof *l);
  return 0;
}
int platform_pthread_rwlock_rdlock(PlatformRwlock* l) { return platform_pthread_mutex_lock(&l->mutex); }
int platform_pthread_rwlock_wrlock(PlatformRwlock* l) { return platform_pthread_mutex_lock(&l->mutex); }
int platform_pthread_rwlock_tryrdlock(PlatformRwlock* l) {
  return platform_pthread_mutex_trylock(&l->mutex);
}
int platform_pthread_rwlock_trywrlock(PlatformRwlock* l) {
  return platform_pthread_mutex_trylock(&l->mutex);
}
int platform_pthread_rwlock_unlock(PlatformRwlock* l) {
  return platform_pthread_mutex_unlock(&l->mutex);
}
int platform_pthread_rwlock_destroy(PlatformRwlock*) { return 0; }

// --- thread attributes and hints -------------------------------------------

uint64_t platform_pthread_self() { return static_cast<uint64_t>(pthread_self()); }

int platform_pthread_equal(uint64_t a, uint64_t b) { return a == b ? 1 : 0; }

int platform_pthread_setname_np(uint64_t thread, const char* name) {
  if (strlen(name) >= 16) return ERANGE;
  // Only the calling thread is named, as on hosts that can name no other.
  if (static_cast<pthread_t>(thread) != pthread_self()) return ENOTSUP;
  return pthread_setname_np(pthread_self(), name);
}

int platform_pthread_setschedparam(uint64_t thread, int32_t policy, const void* param) {
  int host;
  switch (policy) {
    case 0: host = SCHED_OTHER; break;
    case 1: host = SCHED_FIFO; break;
    case 2: host = SCHED_RR; break;
    default: return EINVAL;
  }
  struct sched_param sp;
  memset(&sp, 0, sizeof sp);
  int32_t priority;
  memcpy(&priority, param, 4);
  sp.sched_priority = priority;
  return pthread_setschedparam(static_cast<pthread_t>(thread), host, &sp);
}

int platform_pthread_getattr_np(void*) { return ENOSYS; }

uint64_t platform_cpu_relax(uint64_t value) {
  platform_spin_hint();
  return value;
}

}  // extern "C"

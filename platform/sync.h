// Futex words, the layer's own locks and the compare-and-swap cores.
//
// Futex operations return 0 or a negated errno; the pthread-style locks
// return the error number itself. Every lock here is the layer's own
// record over futex words, so its bytes are the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------
// Futex words and the system-call shim
// ---------------------------------------------------------------------------

int platform_futex_wait(volatile uint32_t* word, uint64_t expected);
int platform_futex_wait_ns(volatile uint32_t* word, uint64_t expected, uint64_t timeout_ns);
int platform_futex_wait_ms(volatile uint32_t* word, uint64_t expected, int64_t timeout_ms);
// 1 when the host reports that it woke someone, 0 otherwise.
int platform_futex_wake(volatile uint32_t* word, uint64_t count);
uint64_t platform_thread_tid();
int32_t platform_gettid();
// 1 alive, 0 gone, -1 no answer (an unsure answer never frees a lock).
int platform_thread_alive(uint64_t tid);
int64_t platform_syscall_ret(int64_t raw);
// Accepts 186 gettid, 202 futex and 234 tgkill (as a liveness probe) of the
// x86-64 Linux table; every other number is refused with ENOSYS.
int64_t platform_syscall(int64_t number, ...);

// System-call numbers and futex operations that callers pass to platform_syscall.
enum : int64_t {
  PLATFORM_SYS_gettid = 186,
  PLATFORM_SYS_futex = 202,
  PLATFORM_SYS_tgkill = 234,
  PLATFORM_FUTEX_WAIT = 0,
  PLATFORM_FUTEX_WAKE = 1,
  PLATFORM_FUTEX_PRIVATE_FLAG = 128,
};

// ---------------------------------------------------------------------------
// Mutexes, condition variables, once, semaphores, barriers, read-write locks
// ---------------------------------------------------------------------------

enum : int32_t {
  PLATFORM_MUTEX_NORMAL = 0,
  PLATFORM_MUTEX_RECURSIVE = 2,
};

struct PlatformMutex {
  uint32_t state;      // futex word: 0 free, 1 locked, 2 locked and waiters may sleep
  uint32_t count;      // recursion count
  uint32_t owner;      // platform_thread_tid of the holder, 0 when free
  uint32_t reserved0;
  int32_t type;        // PLATFORM_MUTEX_NORMAL or PLATFORM_MUTEX_RECURSIVE
  uint32_t reserved[5];
};
static_assert(sizeof(PlatformMutex) == 40);

struct PlatformMutexAttr {
  int32_t type;
};

struct PlatformCond {
  uint32_t flags;      // bit 0 process-shared, bit 1 monotonic clock
  uint32_t seq;        // futex word, bumped by every signal and broadcast
  uint32_t reserved[10];
};
static_assert(sizeof(PlatformCond) == 48);

struct PlatformCondAttr {
  uint32_t flags;      // bit 0 process-shared, bit 1 monotonic clock
};

typedef uint32_t PlatformOnce;  // 0 not run, 1 running, 2 done, 3 running and waited for

struct PlatformSem {
  uint32_t value;      // futex word, at most 2147483647
  uint32_t waiters;    // threads inside a sleeping wait
  int32_t flags;       // 128 private to the process, 0 shared (recorded only)
};

struct PlatformBarrier {
  uint32_t count;
  uint32_t arrived;
  uint32_t generation; // futex word
  uint32_t lock;       // inner spin lock
};
static_assert(sizeof(PlatformBarrier) == 16);

struct PlatformRwlock {
  PlatformMutex mutex; // readers and writers exclude one another alike
  uint32_t reserved[4];
};
static_assert(sizeof(PlatformRwlock) == 56);

// A deadline for the timed waits: two signed 64-bit fields.
struct PlatformTimespec {
  int64_t tv_sec;
  int64_t tv_nsec;
};

// Clock ids of the condition attribute (the host's numbers).
extern const int32_t PLATFORM_CLOCK_REALTIME;
extern const int32_t PLATFORM_CLOCK_MONOTONIC;

int platform_pthread_mutex_init(PlatformMutex* m, const PlatformMutexAttr* attr);
int platform_pthread_mutex_lock(PlatformMutex* m);
// The wait of a lock taker that found the state word at seen (not 0): for
// callers with a fast path of their own over an aligned record.
void platform_mutex_lock_contended(PlatformMutex* m, uint32_t seen);
int platform_pthread_mutex_unlock(PlatformMutex* m);
int platform_pthread_mutex_trylock(PlatformMutex* m);
int platform_pthread_mutex_destroy(PlatformMutex* m);
int platform_pthread_mutex_owned(PlatformMutex* m);
int platform_pthread_mutex_clocklock(PlatformMutex* m, int32_t clock, const PlatformTimespec* deadline);
int platform_pthread_mutexattr_init(PlatformMutexAttr* a);
int platform_pthread_mutexattr_settype(PlatformMutexAttr* a, int32_t type);
int platform_pthread_mutexattr_destroy(PlatformMutexAttr* a);

int platform_pthread_cond_init(PlatformCond* c, const PlatformCondAttr* attr);
int platform_pthread_cond_signal(PlatformCond* c);
int platform_pthread_cond_broadcast(PlatformCond* c);
int platform_pthread_cond_wait(PlatformCond* c, PlatformMutex* m);
int platform_pthread_cond_timedwait(PlatformCond* c, PlatformMutex* m, const PlatformTimespec* deadline);
int platform_pthread_cond_destroy(PlatformCond* c);
int platform_pthread_condattr_init(PlatformCondAttr* a);
int platform_pthread_condattr_setclock(PlatformCondAttr* a, int32_t clock);
int platform_pthread_condattr_destroy(PlatformCondAttr* a);

int platform_pthread_once(PlatformOnce* once, void (*routine)());

int platform_sem_init(PlatformSem* s, int32_t shared, uint32_t value);
int platform_sem_post(PlatformSem* s);
int platform_sem_wait(PlatformSem* s);
int platform_sem_destroy(PlatformSem* s);

int platform_pthread_barrier_init(PlatformBarrier* b, const void* attr, uint32_t count);
int platform_pthread_barrier_wait(PlatformBarrier* b);
int platform_pthread_barrier_destroy(PlatformBarrier* b);

int platform_pthread_rwlock_init(PlatformRwlock* l, const void* attr);
int platform_pthread_rwlock_rdlock(PlatformRwlock* l);
int platform_pthread_rwlock_wrlock(PlatformRwlock* l);
int platform_pthread_rwlock_tryrdlock(PlatformRwlock* l);
int platform_pthread_rwlock_trywrlock(PlatformRwlock* l);
int platform_pthread_rwlock_unlock(PlatformRwlock* l);
int platform_pthread_rwlock_destroy(PlatformRwlock* l);

// Thread handles are the host's thread handles, carried as 64-bit words.
uint64_t platform_pthread_self();
int platform_pthread_equal(uint64_t a, uint64_t b);
int platform_pthread_setname_np(uint64_t thread, const char* name);
// policy: 0 SCHED_OTHER, 1 SCHED_FIFO, 2 SCHED_RR (Linux numbers);
// param points at a record whose first 32-bit word is the priority.
int platform_pthread_setschedparam(uint64_t thread, int32_t policy, const void* param);
int platform_pthread_getattr_np(void* attr);
uint64_t platform_cpu_relax(uint64_t value);

// ---------------------------------------------------------------------------
// Compare-and-swap cores
// ---------------------------------------------------------------------------

// Strong compare-and-swap: returns the previous value; the new value is
// stored when it equals the expected one. Misaligned fields are emulated
// under one process-wide spin lock, or stopped with a fatal report when
// ZAV_ARM_CAS_STRICT starts with '1'.
uint32_t platform_cas32_core(volatile void* address, uint32_t expected, uint32_t desired);
uint64_t platform_cas64_core(volatile void* address, uint64_t expected, uint64_t desired);
// 1- and 2-byte fields inside their enclosing aligned 32-bit word; a 2-byte
// field that crosses into the next word takes the misaligned path.
uint32_t platform_cas_subword(volatile void* address, uint32_t expected, uint32_t desired,
                              uint32_t mask);
uint32_t platform_cas32(volatile void* address, uint32_t expected, uint32_t desired);
uint32_t platform_xchg32(volatile void* address, uint32_t value);
uint32_t platform_xadd32(volatile void* address, uint32_t addend);
void platform_cas_misaligned_enter(volatile void* address, uint64_t width, const void* caller);
void platform_cas_misaligned_leave();
[[noreturn]] void platform_cas_misaligned_fatal(volatile void* address, uint64_t width,
                                                const void* caller);

}  // extern "C"

// The two hook slots, the thread-exit key, thread keys, the big-stack runner,
// the stack the calling thread runs on and the microsecond sleep.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

#include "platform/threads/big_stack.h"
#include "platform/threads/sleep_span.h"
#include "platform/threads.h"

extern "C" {

uint64_t (*volatile BeforeBlockHook)() = nullptr;
uint64_t (*volatile ThreadExitHook)() = nullptr;

// Switches to the stack top, calls fn(a, b) there and switches back
// (big_stack.S).
uint64_t platform_run_on_stack(uint64_t (*fn)(uint64_t, uint64_t), uint64_t a, uint64_t b,
                               uint64_t stack_top);

}  // extern "C"

namespace {

uint32_t g_exit_key_state = 0;  // 0 no key, 1 being created, 2 created
pthread_key_t g_exit_key;

// The accessible part of the big stack the thread runs on; {0, 0} when none.
struct BigStackRegion {
  uint64_t low;
  uint64_t high;
};
thread_local BigStackRegion g_big_stack = {0, 0};

}  // namespace

namespace zav::platform_detail {

bool BigStackHolding(uint64_t address, uint64_t* low, uint64_t* high) {
  const BigStackRegion r = g_big_stack;
  if (address < r.low || address >= r.high) return false;
  *low = r.low;
  *high = r.high;
  return true;
}

}  // namespace zav::platform_detail

extern "C" {

uint64_t platform_run_block_hook() {
  uint64_t (*hook)() = __atomic_load_n(&BeforeBlockHook, __ATOMIC_RELAXED);
  if (hook == nullptr) return 0;
  return dl_native_call6(reinterpret_cast<const void*>(hook), 0, 0, 0, 0, 0, 0, 0);
}

void platform_thread_exit_dtor(void*) {
  uint64_t (*hook)() = __atomic_load_n(&ThreadExitHook, __ATOMIC_RELAXED);
  if (hook != nullptr) dl_native_call6(reinterpret_cast<const void*>(hook), 0, 0, 0, 0, 0, 0, 0);
}

int platform_thread_exit_arm() {
  if (__atomic_load_n(&g_exit_key_state, __ATOMIC_ACQUIRE) != 2) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&g_exit_key_state, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      pthread_key_create(&g_exit_key, platform_thread_exit_dtor);
      __atomic_exchange_n(&g_exit_key_state, 2u, __ATOMIC_ACQ_REL);
    } else {
      while (__atomic_load_n(&g_exit_key_state, __ATOMIC_ACQUIRE) != 2) sched_yield();
    }
  }
  return pthread_setspecific(g_exit_key, reinterpret_cast<void*>(1));
}

int platform_pthread_key_create(uint32_t* key, void (*destructor)(void*)) {
  pthread_key_t k;
  int r = pthread_key_create(&k, destructor);
  if (r == 0) *key = static_cast<uint32_t>(k);
  return r;
}

int platform_pthread_setspecific(uint32_t key, const void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(key), value);
}

void* platform_pthread_getspecific(uint32_t key) {
  return pthread_getspecific(static_cast<pthread_key_t>(key));
}

uint64_t platform_big_stack_map(uint64_t size) {
  void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == nullptr || base == MAP_FAILED) return 0;
  // The lowest 4096 bytes stay without access: an overflow faults there.
  if (mprotect(static_cast<char*>(base) + 4096, size - 4096, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, size);
    return 0;
  }
  return reinterpret_cast<uint64_t>(base);
}

uint64_t platform_big_stack_run(uint64_t (*fn)(uint64_t, uint64_t), uint64_t a, uint64_t b) {
  const uint64_t size = 268435456;  // 256 MB
  uint64_t base = platform_big_stack_map(size);
  if (base == 0) return fn(a, b);
  uint64_t top = (base + size - 256) & ~uint64_t{15};
  // The region is never unmapped: the driver lives until the process ends.
  // Its bounds are the thread's stack bounds while fn runs there (a run
  // inside a run keeps the outer one's to restore).
  const BigStackRegion outer = g_big_stack;
  g_big_stack = {base + 4096, base + size};
  const uint64_t result = platform_run_on_stack(fn, a, b, top);
  g_big_stack = outer;
  return result;
}

int platform_usleep(int64_t microseconds) {
  platform_run_block_hook();
  const timespec ts = zav::platform_detail::SleepSpan(microseconds);
  return nanosleep(&ts, nullptr);
}

int platform_thread_stack_bounds(uint64_t* low, uint64_t* high) {
  int here = 0;
  const uint64_t sp = reinterpret_cast<uint64_t>(&here);
  if (zav::platform_detail::BigStackHolding(sp, low, high)) return 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  size_t size = 0;
  int r = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (r != 0) return 0;
  uint64_t top = reinterpret_cast<uint64_t>(base) + size;
  if (top == 0 || size == 0 || size > top) return 0;
  *low = top - size;
  *high = top;
  return 1;
}

}  // extern "C"

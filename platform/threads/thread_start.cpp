// Detached thread starts, with or without the started thread's identity,
// or queued on the caller's processor, and the end of the calling thread.
#include <errno.h>
#include <execinfo.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>

#include "platform/threads.h"
#include "platform/base/large_data.h"

namespace {

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
  // The processors the thread may run on once it has first run (a start
  // queued on its caller's processor); unused when widen is 0.
  int widen;
  cpu_set_t allowed;
};

// The records of the threads being started: the new thread copies its
// record and gives the slot back, so that neither thread calls the C
// library's allocator for it (a thread's first call there makes it an
// arena of its own, four host calls and a few pages at every start). A
// start that finds every slot taken takes its record from the allocator.
constexpr int kStartSlots = 32;
struct alignas(64) StartSlot {
  ThreadStart start;
  uint32_t taken;  // 0 free, 1 a start's
};
StartSlot g_StartSlots[kStartSlots] ZAV_LARGE_ZEROED;

ThreadStart* TakeStart() {
  for (StartSlot& slot : g_StartSlots) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&slot.taken, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return &slot.start;
  }
  return static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
}

void GiveStart(ThreadStart* start) {
  const auto at = reinterpret_cast<uintptr_t>(start);
  const auto first = reinterpret_cast<uintptr_t>(&g_StartSlots[0]);
  if (at >= first && at < first + sizeof g_StartSlots) {
    __atomic_store_n(&reinterpret_cast<StartSlot*>(start)->taken, 0u, __ATOMIC_RELEASE);
    return;
  }
  free(start);
}
static_assert(offsetof(StartSlot, start) == 0);

void* RunThread(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  GiveStart(static_cast<ThreadStart*>(p));
  // A refusal leaves the thread on its first processor, where it runs all
  // the same.
  if (start.widen != 0) (void)sched_setaffinity(0, sizeof start.allowed, &start.allowed);
  start.fn(start.arg);
  return nullptr;
}

int StartDetached(void (*fn)(void*), void* arg, uint64_t stack_size, uint64_t* id, const cpu_set_t* widen) {
  pthread_attr_t attr;
  int r = pthread_attr_init(&attr);
  if (r != 0) return r;
  const uint64_t least = static_cast<uint64_t>(PTHREAD_STACK_MIN);
  (void)pthread_attr_setstacksize(&attr, stack_size < least ? least : stack_size);  // the host's default otherwise
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ThreadStart* start = TakeStart();
  if (start == nullptr) {
    pthread_attr_destroy(&attr);
    return ENOMEM;
  }
  start->fn = fn;
  start->arg = arg;
  start->widen = widen != nullptr ? 1 : 0;
  if (widen != nullptr) start->allowed = *widen;
  pthread_t thread{};
  r = pthread_create(&thread, &attr, RunThread, start);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    GiveStart(start);
    return r;
  }
  if (id != nullptr) *id = static_cast<uint64_t>(thread);
  return 0;
}

}  // namespace

extern "C" {

int platform_thread_start_detached_id(void (*fn)(void*), void* arg, uint64_t stack_size, uint64_t* id) {
  return StartDetached(fn, arg, stack_size, id, nullptr);
}

// The new thread inherits the caller's processors, which are narrowed to
// the one it runs on for the start: the thread is queued there, and the
// caller gets its own set back at once; the thread widens its set to the
// caller's before it calls fn. Where the processor or the set cannot be
// told, or the caller cannot be narrowed, the start is a plain one.
int platform_thread_start_detached_here(void (*fn)(void*), void* arg, uint64_t stack_size) {
  cpu_set_t allowed;
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      CPU_ISSET(cpu, &allowed) == 0) {
    return StartDetached(fn, arg, stack_size, nullptr, nullptr);
  }
  cpu_set_t here;
  CPU_ZERO(&here);
  CPU_SET(cpu, &here);
  if (sched_setaffinity(0, sizeof here, &here) != 0) return StartDetached(fn, arg, stack_size, nullptr, nullptr);
  const int r = StartDetached(fn, arg, stack_size, nullptr, &allowed);
  (void)sched_setaffinity(0, sizeof allowed, &allowed);  // the set it ran on a moment ago
  return r;
}

int platform_thread_start_detached(void (*fn)(void*), void* arg, uint64_t stack_size) {
  return platform_thread_start_detached_id(fn, arg, stack_size, nullptr);
}

void platform_thread_exit(uint64_t value) { pthread_exit(reinterpret_cast<void*>(value)); }

// backtrace takes the unwinder that pthread_exit takes, and the C library
// keeps it loaded for the process from then on.
void platform_thread_exit_prepare() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  (void)pthread_once(&once, [] {
    void* frame = nullptr;
    (void)backtrace(&frame, 1);
  });
}

}  // extern "C"

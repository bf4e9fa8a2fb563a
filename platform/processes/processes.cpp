// Child processes, the trace interface and identified threads over the
// host's POSIX calls (platform/processes.h).
#include "platform/processes.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
static_assert(sizeof(user_regs_struct) == 27 * 8, "the trace interface's register block is 27 words");
#endif
static_assert(PLATFORM_WNOHANG == WNOHANG && PLATFORM_WUNTRACED == WUNTRACED);

namespace {

// The range-closing call of the Linux x86-64 table.
constexpr long kSysCloseRange = 436;

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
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
StartSlot g_StartSlots[kStartSlots];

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
  start.fn(start.arg);
  return nullptr;
}

}  // namespace

extern "C" {

int64_t platform_fork() { return static_cast<int64_t>(fork()); }

int platform_execvp(const char* file, char* const* argv) { return execvp(file, argv); }

int platform_execv(const char* path, char* const* argv) { return execv(path, argv); }

int32_t platform_waitpid(int32_t pid, int32_t* status, int32_t options) {
  int s = 0;
  const pid_t r = waitpid(pid, &s, options);
  if (status != nullptr) *status = s;
  return r;
}

int platform_kill(int32_t pid, int32_t signal_number) { return kill(pid, signal_number); }

int platform_pipe(int32_t fds[2]) { return pipe(fds); }

int platform_set_nonblocking(int32_t fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

int platform_close_raw(int32_t fd) { return close(fd); }

int platform_close_from(int32_t first) {
  return syscall(kSysCloseRange, static_cast<unsigned>(first), ~0u, 0u) == 0 ? 0 : -1;
}

int64_t platform_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(limit.rlim_cur);
}

const char* platform_strerror(int64_t error_number) { return strerror(static_cast<int>(error_number)); }

int64_t platform_ptrace(int64_t request, int32_t pid, uint64_t address, uint64_t data) {
  errno = 0;
  return ptrace(static_cast<__ptrace_request>(request), pid, reinterpret_cast<void*>(address),
                reinterpret_cast<void*>(data));
}

int platform_ptrace_getregs(int32_t pid, uint64_t regs[27]) {
#if defined(__x86_64__)
  user_regs_struct r{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &r) == -1) return -1;
  memcpy(regs, &r, sizeof r);
  return 0;
#else
  // The block is x86-64's; another host has no such block to give.
  (void)pid;
  memset(regs, 0, 27 * 8);
  errno = ENOSYS;
  return -1;
#endif
}

int platform_ptrace_traceme() { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1 ? -1 : 0; }

int platform_thread_start_detached_id(void (*fn)(void*), void* arg, uint64_t stack_size, uint64_t* id) {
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
  *start = ThreadStart{fn, arg};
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

void platform_monotonic_now(PlatformTimespec* out) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  out->tv_sec = t.tv_sec;
  out->tv_nsec = t.tv_nsec;
}

void platform_thread_exit(uint64_t value) { pthread_exit(reinterpret_cast<void*>(value)); }

}  // extern "C"

// Futex words, thread ids and the system-call shim.
//
// Waits and wakes are the host's private futex operations: the kernel
// compares the word and sleeps in one step, so a wake that follows the
// caller's last look at the word is never lost.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "platform/sync.h"

namespace {

long FutexCall(volatile uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, const_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout,
                 nullptr, 0);
}

// A wait that returns without error: woken, the word held another value
// (EAGAIN), or a spurious return. Everything else comes back negated.
int WaitResult(long r) {
  if (r >= 0) return 0;
  int e = static_cast<int>(*platform_errno_location());
  if (e == EAGAIN) return 0;
  return -e;
}

thread_local uint32_t tls_tid = 0;

// A forked child's only thread has a new id: forget the cached one.
void ForgetTidInChild() { tls_tid = 0; }
const int kTidForkHandler = pthread_atfork(nullptr, nullptr, ForgetTidInChild);

}  // namespace

extern "C" {

int platform_futex_wait(volatile uint32_t* word, uint64_t expected) {
  return WaitResult(FutexCall(word, FUTEX_WAIT, static_cast<uint32_t>(expected), nullptr));
}

int platform_futex_wait_ns(volatile uint32_t* word, uint64_t expected, uint64_t timeout_ns) {
  struct timespec ts;
  // A timeout too large for the host's seconds field is a very long wait.
  uint64_t sec = timeout_ns / 1000000000ull;
  if (sec > static_cast<uint64_t>(INT64_MAX)) sec = static_cast<uint64_t>(INT64_MAX);
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(timeout_ns % 1000000000ull);
  return WaitResult(FutexCall(word, FUTEX_WAIT, static_cast<uint32_t>(expected), &ts));
}

int platform_futex_wait_ms(volatile uint32_t* word, uint64_t expected, int64_t timeout_ms) {
  if (timeout_ms < 0) return platform_futex_wait(word, expected);
  return platform_futex_wait_ns(word, expected,
                                static_cast<uint64_t>(timeout_ms) * 1000000ull);
}

int platform_futex_wake(volatile uint32_t* word, uint64_t count) {
  uint32_t n = static_cast<uint32_t>(count) == 1 ? 1u : static_cast<uint32_t>(INT32_MAX);
  long r = FutexCall(word, FUTEX_WAKE, n, nullptr);
  // The host counts the threads it woke; nobody waiting counts as an error,
  // as the address-wait services report it.
  return r > 0 ? 1 : 0;
}

uint64_t platform_thread_tid() {
  uint32_t t = tls_tid;
  if (t == 0) {
    t = static_cast<uint32_t>(syscall(SYS_gettid));
    tls_tid = t;
  }
  return t;
}

int32_t platform_gettid() { return static_cast<int32_t>(platform_thread_tid()); }

int platform_thread_alive(uint64_t tid) {
  uint32_t t = static_cast<uint32_t>(tid);
  if (t == 0) return -1;
  long r = syscall(SYS_tgkill, getpid(), static_cast<pid_t>(t), 0);
  if (r == 0) return 1;
  return errno == ESRCH ? 0 : -1;
}

int64_t platform_syscall_ret(int64_t raw) {
  if (raw < 0 && raw > -4096) {
    errno = static_cast<int>(-raw);
    return -1;
  }
  return raw;
}

int64_t platform_syscall(int64_t number, ...) {
  va_list ap;
  va_start(ap, number);
  int64_t result;
  if (number == PLATFORM_SYS_gettid) {
    result = static_cast<int64_t>(platform_thread_tid());
  } else if (number == PLATFORM_SYS_tgkill) {
    uint64_t tgid = va_arg(ap, uint64_t);
    uint64_t tid = va_arg(ap, uint64_t);
    uint64_t sig = va_arg(ap, uint64_t);
    if (static_cast<uint32_t>(sig) != 0 ||
        static_cast<uint32_t>(tgid) != static_cast<uint32_t>(getpid())) {
      result = platform_syscall_ret(-ENOSYS);
    } else {
      int alive = platform_thread_alive(tid);
      result = alive == 1 ? 0 : platform_syscall_ret(alive == 0 ? -ESRCH : -EINVAL);
    }
  } else if (number == PLATFORM_SYS_futex) {
    volatile uint32_t* word = va_arg(ap, volatile uint32_t*);
    uint64_t op = va_arg(ap, uint64_t) & 0x7f;
    uint64_t value = va_arg(ap, uint64_t);
    if (op == PLATFORM_FUTEX_WAIT) {
      const PlatformTimespec* timeout = va_arg(ap, const PlatformTimespec*);
      int r;
      if (timeout == nullptr) {
        r = platform_futex_wait(word, value);
      } else {
        // Taken as a relative time; negative fields make a huge unsigned
        // count, which is a very long wait rather than an error.
        uint64_t ns = static_cast<uint64_t>(timeout->tv_sec) * 1000000000ull +
                      static_cast<uint64_t>(timeout->tv_nsec);
        r = platform_futex_wait_ns(word, value, ns);
      }
      result = platform_syscall_ret(r);
    } else if (op == PLATFORM_FUTEX_WAKE) {
      result = platform_futex_wake(word, value);
    } else {
      result = platform_syscall_ret(-ENOSYS);
    }
  } else {
    result = platform_syscall_ret(-ENOSYS);
  }
  va_end(ap);
  return result;
}

}  // extern "C"

// The epoll interface: instances, registrations, the wait, eventfd, accept4.
//
// The host's own epoll carries the readiness events; the layer keeps its own
// registry of (instance, descriptor) registrations beside it, which gives the
// interface its own checks and results independent of how the kernel keys
// its interest lists: EEXIST and ENOENT by the registry, masks that drop what
// was not asked for, one-shot arming, and the clean-up when platform_close
// closes a descriptor or an instance. The kernel's user data of every
// registration is the descriptor; a wait looks the registration up again, so
// a result whose registration was deleted meanwhile is dropped.
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/files/event_registry.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/base/large_data.h"

namespace {

constexpr uint32_t kReadInterest = PLATFORM_EPOLLIN | PLATFORM_EPOLLPRI | PLATFORM_EPOLLRDHUP;
constexpr uint32_t kAlwaysReported = PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP;
constexpr uint32_t kReportable =
    PLATFORM_EPOLLIN | PLATFORM_EPOLLOUT | PLATFORM_EPOLLRDHUP | kAlwaysReported;
constexpr int kBuckets = 1024;
constexpr int kMarked = 65536;
constexpr int kFixedWait = 64;

struct EpollRegistration {
  int32_t instance;
  int32_t fd;
  uint32_t mask;      // the epoll bits of the last add or modify
  uint32_t armed;     // 1 after add and modify; 0 once a one-shot one reported
  uint64_t data;      // user data given back with each event
  EpollRegistration* next;
};

EpollRegistration* g_buckets[kBuckets] ZAV_LARGE_ZEROED;
uint8_t g_instance_marks[kMarked] ZAV_LARGE_ZEROED;
PlatformMutex g_lock;  // zero is an unlocked normal mutex
// 1 once the process has made an epoll instance or registered a
// descriptor. Before that the registry is empty, so a close reads neither
// the buckets nor the marks, whose pages a run that never waits for
// events then never touches.
uint32_t g_registry_used = 0;

struct RegistryLock {
  RegistryLock() { platform_pthread_mutex_lock(&g_lock); }
  ~RegistryLock() { platform_pthread_mutex_unlock(&g_lock); }
};

EpollRegistration* Lookup(int instance, int fd) {
  for (EpollRegistration* r = g_buckets[fd & (kBuckets - 1)]; r != nullptr; r = r->next)
    if (r->instance == instance && r->fd == fd) return r;
  return nullptr;
}

void Unlink(EpollRegistration* reg) {
  EpollRegistration** link = &g_buckets[reg->fd & (kBuckets - 1)];
  while (*link != nullptr && *link != reg) link = &(*link)->next;
  if (*link == reg) *link = reg->next;
}

// The interest that the kernel is asked for. EPOLLPRI is left out: it only
// ever counted as read interest, and urgent data is never reported.
uint32_t KernelMask(uint32_t mask) {
  return mask & (PLATFORM_EPOLLIN | PLATFORM_EPOLLOUT | PLATFORM_EPOLLRDHUP |
                 PLATFORM_EPOLLONESHOT | PLATFORM_EPOLLET);
}

// Adds or changes the kernel's interest; 0 or an error number.
int KernelApply(int instance, int fd, uint32_t mask, bool existing) {
  struct epoll_event ev = {};
  ev.events = KernelMask(mask);
  ev.data.u64 = static_cast<uint64_t>(static_cast<uint32_t>(fd));
  if (epoll_ctl(instance, existing ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) return 0;
  // The kernel forgets a registration once the descriptor's file is gone;
  // the registry still has it, so a modify puts it back.
  if (existing && errno == ENOENT && epoll_ctl(instance, EPOLL_CTL_ADD, fd, &ev) == 0) return 0;
  return errno;
}

int Fail(int error) {
  errno = error;
  return -1;
}

int64_t MonotonicNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

namespace zav::platform_detail {

void EpollForgetDescriptor(int fd) {
  if (__atomic_load_n(&g_registry_used, __ATOMIC_ACQUIRE) == 0) return;
  RegistryLock hold;
  EpollRegistration** link = &g_buckets[fd & (kBuckets - 1)];
  while (*link != nullptr) {
    EpollRegistration* r = *link;
    if (r->fd == fd) {
      epoll_ctl(r->instance, EPOLL_CTL_DEL, fd, nullptr);
      *link = r->next;
      platform_free(r);
    } else {
      link = &r->next;
    }
  }
  if (fd < kMarked && g_instance_marks[fd] != 0) {
    g_instance_marks[fd] = 0;
    for (int b = 0; b < kBuckets; ++b) {
      link = &g_buckets[b];
      while (*link != nullptr) {
        EpollRegistration* r = *link;
        if (r->instance == fd) {
          *link = r->next;
          platform_free(r);
        } else {
          link = &r->next;
        }
      }
    }
  }
}

const void* EpollRegistryTable(int which) {
  return which == 0 ? static_cast<const void*>(g_buckets) : static_cast<const void*>(g_instance_marks);
}

}  // namespace zav::platform_detail

extern "C" {

int platform_epoll_create1(uint32_t flags) {
  if ((flags & ~uint32_t{PLATFORM_EPOLL_CLOEXEC}) != 0) return Fail(EINVAL);
  int fd = epoll_create1((flags & PLATFORM_EPOLL_CLOEXEC) ? EPOLL_CLOEXEC : 0);
  if (fd < 0) return -1;
  __atomic_store_n(&g_registry_used, 1, __ATOMIC_RELEASE);
  if (fd < kMarked) g_instance_marks[fd] = 1;
  return fd;
}

int platform_epoll_create(int32_t size) {
  if (size < 1) return Fail(EINVAL);
  return platform_epoll_create1(0);
}

int platform_epoll_ctl(int instance, int operation, int fd, const EpollEventRecord* event) {
  if (operation < PLATFORM_EPOLL_CTL_ADD || operation > PLATFORM_EPOLL_CTL_MOD)
    return Fail(EINVAL);
  if (event == nullptr && operation != PLATFORM_EPOLL_CTL_DEL) return Fail(EFAULT);
  if (fd == instance) return Fail(EINVAL);
  int error = 0;
  {
    RegistryLock hold;
    EpollRegistration* reg = Lookup(instance, fd);
    if (operation == PLATFORM_EPOLL_CTL_ADD) {
      if (reg != nullptr) {
        error = EEXIST;
      } else {
        reg = static_cast<EpollRegistration*>(platform_calloc(1, sizeof(EpollRegistration)));
        if (reg == nullptr) {
          error = ENOMEM;
        } else if ((error = KernelApply(instance, fd, event->events, false)) != 0) {
          platform_free(reg);
        } else {
          *reg = EpollRegistration{instance, fd, event->events, 1, event->data,
                                   g_buckets[fd & (kBuckets - 1)]};
          g_buckets[fd & (kBuckets - 1)] = reg;
          __atomic_store_n(&g_registry_used, 1, __ATOMIC_RELEASE);
        }
      }
    } else if (reg == nullptr) {
      error = ENOENT;
    } else if (operation == PLATFORM_EPOLL_CTL_MOD) {
      error = KernelApply(instance, fd, event->events, true);
      if (error == 0) {
        reg->mask = event->events;
        reg->armed = 1;
        reg->data = event->data;
      }
    } else {
      epoll_ctl(instance, EPOLL_CTL_DEL, fd, nullptr);  // already gone is fine
      Unlink(reg);
      platform_free(reg);
    }
  }
  return error != 0 ? Fail(error) : 0;
}

int platform_epoll_wait(int instance, EpollEventRecord* events, int capacity, int timeout_ms) {
  if (capacity < 1) return Fail(EINVAL);
  struct epoll_event fixed_results[kFixedWait];
  EpollRegistration* fixed_owners[kFixedWait];
  struct epoll_event* results = fixed_results;
  EpollRegistration** owners = fixed_owners;
  if (capacity > kFixedWait) {
    results = static_cast<struct epoll_event*>(
        platform_malloc(static_cast<uint64_t>(capacity) * sizeof(struct epoll_event)));
    owners = static_cast<EpollRegistration**>(
        platform_malloc(static_cast<uint64_t>(capacity) * sizeof(EpollRegistration*)));
    if (results == nullptr || owners == nullptr) {
      platform_free(results);
      platform_free(owners);
      return Fail(ENOMEM);
    }
  }
  const int64_t start = MonotonicNs();
  int wait_ms = timeout_ms < 0 ? -1 : timeout_ms;
  int count;
  for (;;) {
    int n = epoll_wait(instance, results, capacity, wait_ms);
    if (n < 0) {
      count = -1;
      break;
    }
    count = 0;
    {
      RegistryLock hold;
      for (int i = 0; i < n; ++i) {
        EpollRegistration* reg = Lookup(instance, static_cast<int>(results[i].data.u64));
        if (reg == nullptr) continue;
        uint32_t bits = results[i].events & kReportable & (reg->mask | kAlwaysReported);
        if (bits == 0) continue;
        if (reg->mask & PLATFORM_EPOLLONESHOT) {
          if (reg->armed == 0) continue;
          reg->armed = 0;  // the kernel disarmed it too
        }
        int j = 0;
        while (j < count && owners[j] != reg) ++j;
        if (j < count) {
          events[j].events |= bits;
        } else {
          events[count].events = bits;
          events[count].data = reg->data;
          owners[count] = reg;
          ++count;
        }
      }
    }
    if (count > 0 || n == 0) break;
    // Everything that came was dropped: wait again for what is left.
    if (timeout_ms >= 0) {
      int64_t left = static_cast<int64_t>(timeout_ms) * 1000000 - (MonotonicNs() - start);
      if (left < 1) break;
      wait_ms = static_cast<int>((left + 999999) / 1000000);
    }
  }
  if (results != fixed_results) {
    platform_free(results);
    platform_free(owners);
  }
  return count;
}

int platform_eventfd(uint64_t initial, uint32_t flags) {
  if ((flags & PLATFORM_EFD_SEMAPHORE) ||
      (flags & ~uint32_t{PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC}) != 0)
    return Fail(EINVAL);
  int host = ((flags & PLATFORM_EFD_NONBLOCK) ? EFD_NONBLOCK : 0) |
             ((flags & PLATFORM_EPOLL_CLOEXEC) ? EFD_CLOEXEC : 0);
  int fd = eventfd(0, host);
  if (fd < 0) return -1;
  if (static_cast<uint32_t>(initial) != 0 && write(fd, &initial, 8) != 8) {
    int e = errno;
    platform_close(fd);
    return Fail(e);
  }
  return fd;
}

int platform_eventfd_write(int fd, uint64_t value) {
  ssize_t r = write(fd, &value, 8);
  if (r == 8) return 0;
  // A full counter wakes its reader anyway.
  return (r < 0 && errno == EAGAIN) ? 0 : -1;
}

// Sums every complete 8-byte value that is pending; on a non-blocking
// descriptor it keeps reading while reads come back full.
int platform_eventfd_read(int fd, uint64_t* value) {
  uint64_t buf[64];
  ssize_t r = read(fd, buf, sizeof buf);
  if (r < 8) return -1;
  int fl = fcntl(fd, F_GETFL);
  bool nonblocking = fl >= 0 && (fl & O_NONBLOCK);
  uint64_t sum = 0;
  for (;;) {
    for (ssize_t i = 0; i < r / 8; ++i) sum += buf[i];
    if (r < static_cast<ssize_t>(sizeof buf) || !nonblocking) break;
    r = read(fd, buf, sizeof buf);
    if (r < 8) break;
  }
  *value = sum;
  return 0;
}

int platform_accept4(int listener, void* address, uint32_t* address_length, uint32_t flags) {
  if ((flags & ~uint32_t{PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC}) != 0)
    return Fail(EINVAL);
  int host = ((flags & PLATFORM_EFD_NONBLOCK) ? SOCK_NONBLOCK : 0) |
             ((flags & PLATFORM_EPOLL_CLOEXEC) ? SOCK_CLOEXEC : 0);
  static_assert(sizeof(socklen_t) == sizeof(uint32_t));
  return accept4(listener, static_cast<struct sockaddr*>(address),
                 reinterpret_cast<socklen_t*>(address_length), host);
}

}  // extern "C"

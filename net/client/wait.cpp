// Arming and waiting on the client registry's slots: the deferred first
// arm with the stored script value, the fallback arm of slots nobody armed,
// the one-event wait, the re-arms for reading or for reading and writing,
// and the pass that finds TLS connections whose decrypted bytes wait in
// the library (no readiness event comes for them).
#include <cstring>

#include "crypto/crypto.h"
#include "net/client.h"
#include "net/detail/net_internal.h"
#include "net/net.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace zav::net {

int64_t vn_epoll_warned = 0;

namespace {

constexpr int kFallbackNotes = 32;
constexpr int64_t kMissingWaitCapMs = 1000;

int Errno() { return static_cast<int>(*platform_errno_location()); }
void FlushOut() { (void)platform_fflush(platform_stdout); }

int Ctl(const EpollSocket* registry, int op, int32_t fd, uint32_t mask, const ClientSlot* c) {
  EpollEventRecord ev{};
  ev.events = mask;
  ev.data = reinterpret_cast<uint64_t>(c);
  return platform_epoll_ctl(static_cast<int>(registry->efd), op, fd, &ev);
}

// A script value assigned through the host (which keeps references), or its
// two words copied.
void AssignValue(uint64_t* to, const uint64_t* from) {
  if (g_VnHost.ExecEq_Variant != 0) {
    (void)reinterpret_cast<uint64_t (*)(void*, const void*)>(g_VnHost.ExecEq_Variant)(to, from);
  } else {
    to[0] = from[0];
    to[1] = from[1];
  }
}

void FallbackArm(EpollSocket* registry) {
  struct Note {
    int32_t fd;
    int32_t error;
  } notes[kFallbackNotes];
  int noted = 0;
  const auto now = static_cast<uint64_t>(GetMonotonicMs());
  (void)platform_pthread_mutex_lock(&registry->clients_lock);
  for (auto* c = static_cast<ClientSlot*>(registry->client_head); c != nullptr; c = c->next) {
    if (c->active == 0 || c->armed != 0 || now - c->registered_ms <= kClientFallbackArmMs) continue;
    int error = 0;
    if (Ctl(registry, PLATFORM_EPOLL_CTL_ADD, c->fd, kClientArmMask, c) == 0) {
      c->armed = 1;
    } else {
      error = Errno();
      if (error == 17) {  // EEXIST: already in the set
        c->armed = 1;
        error = 0;
      }
    }
    if (noted < kFallbackNotes) notes[noted++] = {c->fd, error};
  }
  (void)platform_pthread_mutex_unlock(&registry->clients_lock);
  for (int i = 0; i < noted; ++i) {
    if (notes[i].error == 0) {
      (void)VnTrace("[FBARM] fd=%d armed by fallback (no SetClientExtInfo arm within 20ms)\n", notes[i].fd);
    } else {
      (void)VnTrace("[FBARM] fd=%d epoll_ctl ADD failed errno=%d\n", notes[i].fd, notes[i].error);
    }
  }
  if (noted > 0) FlushOut();
}

int64_t EventType(uint32_t mask) {
  if ((mask & (PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP)) != 0) return 2;
  if ((mask & PLATFORM_EPOLLIN) != 0) return 1;
  if ((mask & PLATFORM_EPOLLRDHUP) != 0) return 2;
  if ((mask & PLATFORM_EPOLLOUT) != 0) return 3;
  return 1;
}

}  // namespace

int64_t EpollWaitOnce(EpollSocket* registry, int64_t timeout_ms, int64_t* type, void* value) {
  auto* out = static_cast<uint64_t*>(value);
  if (type != nullptr) *type = 0;
  if (out != nullptr) {
    if (g_VnHost.ExecEq_Variant != 0) {
      const uint64_t empty[3] = {0, 0, 0};
      AssignValue(out, empty);
    } else {
      out[0] = out[1] = 0;
    }
  }
  if (registry->efd == 0) {
    int64_t expected = 0;
    if (__atomic_compare_exchange_n(&vn_epoll_warned, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      (void)platform_fprintf(platform_stderr,
                             "[VN-EPOLL] EpollWaitOnce on a client epoll that does not exist (efd=%d): the caller "
                             "waits %d ms per call\n",
                             static_cast<int>(registry->efd), static_cast<int>(timeout_ms));
    if (timeout_ms > 0) (void)platform_usleep((timeout_ms < kMissingWaitCapMs ? timeout_ms : kMissingWaitCapMs) * 1000);
    return -1;
  }
  if (registry->total_clients > 0) FallbackArm(registry);
  EpollEventRecord ev{};
  const int timeout = timeout_ms < 0 ? -1 : (timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout_ms));
  if (platform_epoll_wait(static_cast<int>(registry->efd), &ev, 1, timeout) <= 0) return -1;
  auto* c = reinterpret_cast<ClientSlot*>(ev.data);
  if (c == nullptr || c->magic != kClientSlotMagic || c->active == 0) return -1;
  const int64_t et = EventType(ev.events);
  if (et == 2) {
    (void)platform_epoll_ctl(static_cast<int>(registry->efd), PLATFORM_EPOLL_CTL_DEL, c->fd, nullptr);
    c->active = 0;
  }
  if (type != nullptr) *type = et;
  if (out != nullptr) AssignValue(out, c->ext_info);
  if (vn_trace_level >= 2) {
    (void)VnTrace("[EWO] events=0x%x fd=%d et=%d connType=%lu\n", ev.events, c->fd, static_cast<int>(et),
                  c->ext_info[1]);
    FlushOut();
  }
  return c->fd;
}

int64_t SetClientExtInfo(EpollSocket* registry, int64_t fd, const void* value) {
  if (fd <= 0 || value == nullptr) return 0;
  ClientSlot* c = FindClientSlot(registry, fd);
  if (c == nullptr || c->active == 0) {
    (void)VnTrace("[SETEXT] fd=%d FAIL find cs=%p\n", static_cast<int>(fd), static_cast<void*>(c));
    FlushOut();
    return 0;
  }
  AssignValue(c->ext_info, static_cast<const uint64_t*>(value));
  const auto d = static_cast<int32_t>(fd);
  if (c->armed == 0) {
    if (Ctl(registry, PLATFORM_EPOLL_CTL_ADD, d, kClientArmMask, c) == -1) {
      const int e = Errno();
      (void)VnTrace("[SETEXT] fd=%d ARM epoll_ctl ADD failed errno=%d (%s)\n", d, e, platform_strerror(e));
      FlushOut();
    } else {
      c->armed = 1;
      (void)VnTrace("[SETEXT] fd=%d ARMED (deferred)\n", d);
      FlushOut();
    }
  } else if (Ctl(registry, PLATFORM_EPOLL_CTL_MOD, d, kClientArmMask, c) == -1) {
    const int e = Errno();
    (void)VnTrace("[SETEXT] fd=%d RE-ARM epoll_ctl MOD failed errno=%d (%s)\n", d, e, platform_strerror(e));
    FlushOut();
  } else {
    (void)VnTrace("[SETEXT] fd=%d RE-ARMED (was armed)\n", d);
    FlushOut();
  }
  if (vn_trace_level >= 2) {
    (void)VnTrace("[SETEXT] fd=%d stored conn body=0x%lx type=%lu\n", d, c->ext_info[0], c->ext_info[1]);
    FlushOut();
  }
  return 1;
}

int64_t RearmClientFd(EpollSocket* registry, int64_t fd) {
  if (fd <= 0) {
    (void)VnTrace("[REARM] fd=%d REJECT (<=0)\n", static_cast<int>(fd));
    FlushOut();
    return 0;
  }
  ClientSlot* c = FindClientSlot(registry, fd);
  if (c == nullptr || c->active == 0) {
    (void)VnTrace("[REARM] fd=%d FAIL find cs=%p active=%d\n", static_cast<int>(fd), static_cast<void*>(c),
                  c != nullptr ? c->active : -999);
    FlushOut();
    return 0;
  }
  const auto d = static_cast<int32_t>(fd);
  if (c->armed == 0) {
    if (vn_trace_level >= 2) {
      (void)VnTrace("[REARM] fd=%d not armed yet: the deferred arm will ADD it\n", d);
      FlushOut();
    }
    return 1;
  }
  const int r = Ctl(registry, PLATFORM_EPOLL_CTL_MOD, d, kClientReadMask, c);
  const int e = r != 0 ? Errno() : 0;
  if (r != 0 && (e == 2 || e == PLATFORM_EBADF)) {  // ENOENT or EBADF: the set no longer knows it
    c->active = 0;
    (void)platform_epoll_ctl(static_cast<int>(registry->efd), PLATFORM_EPOLL_CTL_DEL, d, nullptr);
  }
  if (vn_trace_level >= 2 || r != 0) {
    (void)VnTrace("[REARM] fd=%d MOD ret=%d errno=%d\n", d, r, e);
    FlushOut();
  }
  return r == 0 ? 1 : 0;
}

int64_t EnableClientWrite(EpollSocket* registry, int64_t fd) {
  if (fd <= 0) return 0;
  ClientSlot* c = FindClientSlot(registry, fd);
  if (c == nullptr || c->active == 0) return 0;
  return Ctl(registry, PLATFORM_EPOLL_CTL_MOD, static_cast<int32_t>(fd), kClientArmMask, c) == 0 ? 1 : 0;
}

void CheckClientSSLPending(EpollSocket* loop) {
  struct Entry {
    ClientSlot* slot;
    int32_t fd;
    void* ssl;
    ClientCallback callback;
    void* user_data;
  };
  // The snapshot is the thread's own, made at its first check: every
  // thread's start would otherwise clear its bytes.
  struct Snapshot {
    Entry* at = nullptr;
    ~Snapshot() { platform_free(at); }
  };
  static thread_local Snapshot held;
  if (held.at == nullptr) held.at = static_cast<Entry*>(platform_calloc(kClientSlotCount, sizeof(Entry)));
  Entry* const snapshot = held.at;
  if (snapshot == nullptr) return;
  int n = 0;
  (void)platform_pthread_mutex_lock(&loop->clients_lock);
  for (auto* c = static_cast<ClientSlot*>(loop->client_head); c != nullptr && n < kClientSlotCount; c = c->next)
    if (c->active != 0 && c->ssl != nullptr && c->callback != nullptr)
      snapshot[n++] = {c, c->fd, c->ssl, c->callback, c->user_data};
  (void)platform_pthread_mutex_unlock(&loop->clients_lock);
  for (int i = 0; i < n; ++i) {
    const Entry& e = snapshot[i];
    int64_t pending = 0;
    (void)platform_pthread_mutex_lock(&loop->clients_lock);
    if (e.slot->active != 0 && e.slot->fd == e.fd && e.slot->ssl == e.ssl && e.ssl != nullptr)
      pending = Ssl_SSL_pending(e.ssl);
    (void)platform_pthread_mutex_unlock(&loop->clients_lock);
    if (pending > 0) {
      (void)VnTrace("CheckClientSSLPending: fd=%d has %d bytes pending in SSL buffer\n", e.fd,
                    static_cast<int>(pending));
      (void)e.callback(e.user_data, e.fd, 0);
    }
  }
}

void RearmClientFdIfRegistered(int64_t fd) {
  EpollSocket* registry = GetClientEpoll();
  if (registry != nullptr) (void)RearmClientFd(registry, fd);
}

}  // namespace zav::net

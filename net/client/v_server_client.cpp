// V_Server's client-socket methods: descriptors handed to the server's own
// event loop as client-descriptor records (their events reach a script
// object's OnEpollEvent on the loop thread), and the waits and removals on
// the process-wide client registry.
#include <cstring>

#include "net/client.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/thread_context.h"

namespace zav::net {

namespace {

uint64_t* Arg(const uint64_t* call, int n) { return reinterpret_cast<uint64_t*>(call[3 + n]); }

}  // namespace

TN_SOCKET* AddClientFd(EpollSocket* loop, int64_t fd, IpProto* owner) {
  auto* s = static_cast<TN_SOCKET*>(VnAlloc(sizeof(TN_SOCKET)));
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->tag = kSocketTag;
  s->fd = fd;
  s->proto = owner;
  s->recordMode = 1;
  s->state = 3;
  s->permanent = 1;
  s->closed = 0;
  s->released = 0;
  s->gen = 1;
  s->lastActivityMs = GetTickMs();
  LinkClientFdRecord(loop, s);
  EpollEventRecord ev{};
  ev.events = kClientReadMask;
  ev.data = reinterpret_cast<uint64_t>(s);
  const int efd = static_cast<int>(loop->efd);
  const auto d = static_cast<int>(fd);
  if (platform_epoll_ctl(efd, PLATFORM_EPOLL_CTL_ADD, d, &ev) == -1) {
    int e = static_cast<int>(*platform_errno_location());
    bool taken_over = false;
    if (e == 17) {  // EEXIST: the descriptor is in the set already; take it over
      if (platform_epoll_ctl(efd, PLATFORM_EPOLL_CTL_MOD, d, &ev) == -1) {
        e = static_cast<int>(*platform_errno_location());
        (void)VnTrace("AddClientFd: epoll_ctl MOD (after EEXIST) failed fd=%d errno=%d (%s)\n", d, e,
                      platform_strerror(e));
      } else {
        taken_over = true;
      }
    } else {
      (void)VnTrace("AddClientFd: epoll_ctl ADD failed fd=%d errno=%d (%s)\n", d, e, platform_strerror(e));
    }
    if (!taken_over) {
      UnlinkClientFdRecord(loop, s);
      VnFree(s);
      return nullptr;
    }
  }
  (void)VnTrace("AddClientFd: SUCCESS fd=%d sock=%p efd=%d total_clients=%d\n", d, static_cast<void*>(s), efd,
                loop->fd_sockets_count);
  (void)platform_fflush(platform_stdout);
  return s;
}

void V_Server_AddClientSocket(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = RecordOf(call)->ip_proto;
  auto* loop = p != nullptr ? static_cast<EpollSocket*>(p->epollSocket) : nullptr;
  if (loop == nullptr) {
    (void)platform_fprintf(platform_stderr, "V_Server_AddClientSocket: no epoll on server\n");
    (void)platform_fflush(platform_stdout);
    SetResult(tc, -1);
    return;
  }
  const auto fd = static_cast<int32_t>(*Arg(call, 1));
  TN_SOCKET* s = AddClientFd(loop, fd, p);
  if (s == nullptr) {
    SetResult(tc, -1);
    return;
  }
  const uint64_t* value = Arg(call, 2);
  if (value != nullptr && value[1] != 0) {
    __atomic_store_n(&s->callbackData[1], value[1], __ATOMIC_RELEASE);
    if (g_VnHost.ExecEq_Variant != 0)
      (void)reinterpret_cast<uint64_t (*)(void*, const void*)>(g_VnHost.ExecEq_Variant)(s->context, value);
  }
  (void)platform_fprintf(platform_stderr, "V_Server_AddClientSocket: fd=%d sock=%p Object=0x%lx\n", fd,
                         static_cast<void*>(s), s->callbackData[1]);
  (void)platform_fflush(platform_stdout);
  SetResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(s)));
}

// A handle that is no live socket record is refused (-2) like the other
// per-socket methods do, so a stale or made-up value never gets written to.
void V_Server_AttachClientSocket(uint64_t* call, uint64_t, void* tc) {
  const uint64_t handle = *Arg(call, 1);
  if (handle == 0) {
    SetResult(tc, -1);
    return;
  }
  if (CheckSocketHandle(handle, "V_Network_V_Server_AttachClientSocket", tc) != 0) {
    SetResult(tc, -2);
    return;
  }
  const uint64_t* value = Arg(call, 2);
  if (value != nullptr && value[1] != 0)
    __atomic_store_n(&reinterpret_cast<TN_SOCKET*>(handle)->callbackData[1], value[1], __ATOMIC_RELEASE);
  SetResult(tc, static_cast<int64_t>(handle));
}

void V_Server_RemoveClientSocket(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) {
    (void)platform_fprintf(platform_stderr, "V_Server_RemoveClientSocket: GetClientEpoll() returned NULL\n");
    SetResult(tc, -1);
    return;
  }
  const auto fd = static_cast<int32_t>(*Arg(call, 1));
  (void)platform_fprintf(platform_stderr, "V_Server_RemoveClientSocket: fd=%d\n", fd);
  SetResult(tc, RemoveClientSocket(registry, fd));
}

void V_Server_EpollWaitOnce(uint64_t* call, uint64_t, void* tc) {
  auto* type = reinterpret_cast<int64_t*>(Arg(call, 2));
  EpollSocket* registry = GetClientEpoll();
  if (registry == nullptr) {
    if (type != nullptr) *type = 0;
    SetResult(tc, -1);
    return;
  }
  int64_t local = 0;
  const int64_t r = EpollWaitOnce(registry, static_cast<int32_t>(*Arg(call, 1)), &local, Arg(call, 3));
  if (type != nullptr) *type = local;
  SetResult(tc, r);
}

}  // namespace zav::net

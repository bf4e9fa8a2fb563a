// Serving driven by the script: Accept takes one waiting connection into a
// pooled record registered one-shot with the loop, and the small methods
// around it read or set the server's connection object, its listening
// descriptor, a socket's descriptor, the pending-accept word and the two
// no-wait switches that the connection object's reads consult.
#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

// One-shot, peer half-close, writable, readable.
constexpr uint32_t kAcceptedEvents = 0x40002005;

// A descriptor below 3 moves to the lowest free one from 3 on; the
// descriptor to use.
int32_t AboveStandardDescriptors(int32_t c) {
  if (c >= 3) return c;
  int32_t d = platform_dup_cloexec_from(c, 3);
  if (d < 0) d = platform_dup_from(c, 3);
  if (d >= 3) {
    (void)platform_close(c);
    return d;
  }
  return c;
}

void RegisterAccepted(EpollSocket* loop, int32_t c, TN_SOCKET* s) {
  const int efd = static_cast<int>(loop->efd);
  if (efd < 1) return;
  EpollEventRecord ev{kAcceptedEvents, 0, reinterpret_cast<uint64_t>(s)};
  if (platform_epoll_ctl(efd, PLATFORM_EPOLL_CTL_ADD, c, &ev) == 0) return;
  const auto error = static_cast<int>(*platform_errno_location());
  if (error == PLATFORM_EEXIST) {
    if (platform_epoll_ctl(efd, PLATFORM_EPOLL_CTL_MOD, c, &ev) != 0)
      (void)VnTrace("V_Server_Accept: epoll_ctl MOD (after EEXIST) fd=%d errno=%d\n", c,
                    static_cast<int>(*platform_errno_location()));
    return;
  }
  (void)VnTrace("V_Server_Accept: epoll_ctl ADD fd=%d errno=%d\n", c, error);
}

}  // namespace

TN_SOCKET* ScriptAccept(VServerRecord* r) {
  EmfileReserveInit();
  IpProto* p = r->ip_proto;
  if (p == nullptr) return nullptr;
  const auto listen_fd = static_cast<int32_t>(p->wsocket);
  // The accept must not wait: a listener whose loop has not made it
  // non-blocking yet is made so here, so that no waiting connection gives 0.
  const int flags = platform_get_status_flags(listen_fd);
  if (flags >= 0 && (flags & PLATFORM_O_NONBLOCK) == 0)
    (void)platform_set_status_flags(listen_fd, flags | PLATFORM_O_NONBLOCK);
  EpollSocket* loop = nullptr;
  TN_SOCKET* s = nullptr;
  int32_t c = -1;
  for (;;) {
    uint8_t peer[16] = {};
    uint32_t length = sizeof peer;
    c = platform_accept4(listen_fd, peer, &length, PLATFORM_O_NONBLOCK | PLATFORM_O_CLOEXEC);
    if (c < 0) {
      const auto error = static_cast<int>(*platform_errno_location());
      if (error == PLATFORM_EMFILE || error == PLATFORM_ENFILE) (void)EmfileShed(listen_fd, error);
      return nullptr;
    }
    c = AboveStandardDescriptors(c);
    (void)platform_fprintf(platform_stderr, "V_Server_Accept: listen=%d conn=%d\n", listen_fd, c);
    loop = static_cast<EpollSocket*>(p->epollSocket);
    if (loop == nullptr) {
      (void)CloseSocketFd(c);
      return nullptr;
    }
    s = GetPooledSocket(loop);
    if (s == nullptr) {
      (void)CloseSocketFd(c);
      continue;
    }
    s->fd = c;
    s->proto = p;
    s->state = 0;
    s->lastActivityMs = GetTickMs();
    s->released = 0;
    s->closed = 0;
    s->extType = 0;
    s->callbackData[0] = 0;
    if (p->useSsl == 1) {
      (void)PoolLock(loop);  // a later StartEpoll may swap the context
      void* ssl = Ssl_SSL_new(p->sslCtx);
      (void)PoolUnlock(loop);
      if (ssl == nullptr) {
        (void)platform_fprintf(platform_stderr,
                               "V_Server_Accept: SSL_new failed fd=%d ?????? skipping, continue drain\n", c);
        (void)ReleasePooledSocket(loop, s);
        continue;
      }
      (void)SslSetSocket(ssl, c);
      Ssl_SSL_set_accept_state(ssl);
      s->ssl = ssl;
    }
    break;
  }
  RegisterAccepted(loop, c, s);
  return s;
}

void V_Server_Accept(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(ScriptAccept(RecordOf(call)))));
}

void V_Server_GetPendingAccept(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, __atomic_exchange_n(&RecordOf(call)->pending_accept, 0, __ATOMIC_ACQ_REL));
}

void V_Server_GetListenFd(uint64_t* call, uint64_t, void* tc) {
  const IpProto* p = RecordOf(call)->ip_proto;
  SetResult(tc, p != nullptr ? p->wsocket : 0);
}

void V_Server_GetSocketFd(uint64_t* call, uint64_t, void* tc) {
  const TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_GetSocketFd", tc, 0);
  if (s != nullptr) SetResult(tc, s->fd);
}

void V_Server_GetSocket(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(RecordOf(call)->ip_proto)));
}

void V_Server_SetSocket(uint64_t* call, uint64_t, void* tc) {
  const auto v = static_cast<uint64_t>(*IntArg(call, 1));
  if (!HandleShaped(v)) {
    (void)CheckSocketHandle(v, "V_Network_V_Server_SetSocket (IpProto)", tc);
    SetResult(tc, -2);
    return;
  }
  RecordOf(call)->ip_proto = reinterpret_cast<IpProto*>(v);
}

void V_Server_AllocSocket(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  auto* p = static_cast<IpProto*>(VnAlloc(sizeof(IpProto)));
  // No room: the result is 0 and the server keeps its connection object.
  if (p == nullptr) {
    SetResult(tc, 0);
    return;
  }
  IpProtoConstruct(p, &kIpProtoServerMethods);
  r->ip_proto = p;
  p->owner = r;
  SetResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(p)));
}

void V_Server_SetNoWaitMode(uint64_t* call, uint64_t, void*) {
  IpProto* p = RecordOf(call)->ip_proto;
  if (p != nullptr) p->noWaitMode = static_cast<int32_t>(*IntArg(call, 1));
}

void V_Server_SetNoWaitModeForSocket(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SetNoWaitModeForSocket", tc);
  if (s != nullptr) s->noWait = static_cast<uint64_t>(*IntArg(call, 2));
}

}  // namespace zav::net

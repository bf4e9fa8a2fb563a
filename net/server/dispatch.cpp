// The V_Server side of the event loop: the host calls that reach script
// handlers, the hooks the loop's built-in task calls (a new connection,
// data, a hang-up), the again hook, the server kind's lost-connection
// method, the loop's error hook, and the connection object's run and
// close entries into the loop.
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"

namespace zav::net {

void HostSetCurExec(uint64_t exec) {
  if (g_VnHost.SetCurExec != 0) (void)reinterpret_cast<uint64_t (*)(uint64_t)>(g_VnHost.SetCurExec)(exec);
}

uint64_t HostCallZAV(uint64_t tc, uint64_t object, uint64_t fi, int64_t func, const uint64_t* args, uint64_t n) {
  return reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, const uint64_t*, uint64_t)>(
      g_VnHost.CallZAV)(tc, object, fi, static_cast<uint64_t>(func), args, n);
}

uint64_t HostExecThrCallFunc(uint64_t exec, uint64_t object, uint64_t fi, int64_t func, const uint64_t* args,
                             uint64_t n) {
  return g_VnHost.ExecThrCallFunc(reinterpret_cast<void*>(exec), object, fi, static_cast<uint64_t>(func), args, n);
}

int64_t HostGetFuncOff(uint64_t object, const char* name) {
  return static_cast<int64_t>(reinterpret_cast<uint64_t (*)(uint64_t, const char*)>(g_VnHost.GetFuncOff)(object, name));
}

int64_t HostGetVirtualSlot(uint64_t object, const char* name) {
  return reinterpret_cast<int64_t (*)(uint64_t, const char*)>(g_VnHost.GetVirtualSlot)(object, name);
}

void CallHandler(VServerRecord* r, uint64_t tc, uint64_t object, int64_t func, const uint64_t* args, uint64_t n) {
  HostSetCurExec(r->exec);
  if (g_VnHost.CallZAV != 0 && tc != 0) {
    (void)HostCallZAV(tc, object, r->file_ind, func, args, n);
  } else {
    (void)HostExecThrCallFunc(r->exec, object, r->file_ind, func, args, n);
  }
}

namespace {

VServerRecord* ServerOf(const TN_SOCKET* s) {
  return s->proto != nullptr ? static_cast<VServerRecord*>(s->proto->owner) : nullptr;
}

// While a handler serves a socket, that socket is the send connection of
// the thread that runs the handler: CorvSendFile and CorvCloseSentFile talk
// to the peer the handler serves. What the thread served before comes back
// when the handler returns, so a connection never outlives the request it
// serves.
class SendConnectionScope {
 public:
  SendConnectionScope(const VServerRecord* r, TN_SOCKET* s) : before_(SetServedConnection({r->ip_proto, s})) {}
  ~SendConnectionScope() { (void)SetServedConnection(before_); }
  SendConnectionScope(const SendConnectionScope&) = delete;
  SendConnectionScope& operator=(const SendConnectionScope&) = delete;

 private:
  ServedConnection before_;
};

// The script's OnAccept for one socket. On the event loop's road (whichever
// call started the loop) the record keeps its TLS session: the connection
// lives on, its next request comes through the same session, and the
// record's release frees it. Only a connection served on a thread of its
// own gives its session up when the handler returns, and then the record
// forgets it, so that a later close or reuse cannot free it a second time.
int64_t ServeAccepted(TN_SOCKET* s, bool own_thread) {
  VServerRecord* r = ServerOf(s);
  if (r == nullptr) return 0;
  if (IsHandler(r->on_accept_off)) {
    if (r->exec == 0 || r->exec == ~uint64_t{0}) return 0;
    int64_t h = r->on_accept_off;
    if (static_cast<uint64_t>(h) < (uint64_t{1} << 32)) {
      h = HostGetFuncOff(r->script_obj, "OnAccept");
      if (static_cast<uint64_t>(h) < (uint64_t{1} << 32) || h == -1) return 0;
    }
    const uint64_t args[1] = {reinterpret_cast<uint64_t>(s)};
    const SendConnectionScope serving(r, s);
    // The connections served on threads of their own run their handlers
    // at the same time, and one context's stack data cannot carry two
    // calls at once: such a call runs on a frame block of its own (the
    // call without a context) instead of on the shared listen_tc.
    CallHandler(r, own_thread ? 0 : r->listen_tc, r->script_obj, h, args, 1);
  }
  if (!own_thread || r->use_epoll != 0) return 0;
  if (s->ssl != nullptr) FreeSocketTls(s);
  // No pool takes such a record back: once the handler closed it, nothing
  // of the server serves it again, and it ends here. One left open stays,
  // with its descriptor, for whoever the handler gave it to.
  if (__atomic_load_n(&s->closed, __ATOMIC_ACQUIRE) == 1 && __atomic_load_n(&s->fd, __ATOMIC_ACQUIRE) == 0)
    RetireThreadRoadRecord(s);
  return 0;
}

}  // namespace

int64_t DispatchOnAccept(TN_SOCKET* s) { return ServeAccepted(s, false); }

int64_t DispatchOnAcceptOwnThread(TN_SOCKET* s) { return ServeAccepted(s, true); }

int64_t DispatchOnConnection(TN_SOCKET* s) {
  VServerRecord* r = ServerOf(s);
  if (s->state != 3) s->state = 1;
  if (r == nullptr || !IsHandler(r->on_connection_off)) return 0;
  const uint64_t args[1] = {reinterpret_cast<uint64_t>(s)};
  const SendConnectionScope serving(r, s);
  CallHandler(r, r->epoll_tc, r->script_obj, r->on_connection_off, args, 1);
  return 0;
}

int64_t DispatchOnData(TN_SOCKET* s, uint64_t) {
  VServerRecord* r = ServerOf(s);
  if (s->state != 3) s->state = 1;
  if (r == nullptr) return 0;
  if (s->callbackData[0] == 1) {
    HostSetCurExec(r->exec);
    const uint64_t object = __atomic_load_n(&s->callbackData[1], __ATOMIC_ACQUIRE);
    if (object == 0) return 0;
    if (IsHandler(r->on_epoll_event_off)) {
      const uint64_t args[1] = {0};
      CallHandler(r, r->epoll_tc, object, r->on_epoll_event_off, args, 1);
    } else if (IsHandler(static_cast<int64_t>(s->callbackData[2]))) {
      const uint64_t args[2] = {reinterpret_cast<uint64_t>(s), s->callbackData[3]};
      const SendConnectionScope serving(r, s);
      CallHandler(r, r->epoll_tc, object, static_cast<int64_t>(s->callbackData[2]), args, 2);
    }
    return 0;
  }
  return DispatchOnAccept(s);
}

int64_t V_OnSocketClose(TN_SOCKET* s, uint64_t) {
  if (CheckSocketHandle(reinterpret_cast<uint64_t>(s), "V_OnSocketClose", nullptr) != 0) return 0;
  VServerRecord* r = ServerOf(s);
  if (r == nullptr) return 0;
  if (IsHandler(r->on_epoll_event_off)) {
    const uint64_t args[1] = {1};
    CallHandler(r, r->epoll_tc, r->script_obj, r->on_epoll_event_off, args, 1);
    return 0;
  }
  if (g_VnHost.CallZAV != 0 && r->epoll_tc != 0) return 0;
  if (IsHandler(r->on_socket_close_off)) {
    HostSetCurExec(r->exec);
    uint64_t handle = reinterpret_cast<uint64_t>(s);
    uint64_t type = s->extType;
    uint64_t context[3] = {s->context[0], s->context[1], s->context[2]};
    s->extType = 0;
    std::memset(s->context, 0, sizeof s->context);
    const uint64_t args[3] = {handle, reinterpret_cast<uint64_t>(context), type};
    (void)HostExecThrCallFunc(r->exec, r->script_obj, r->file_ind, r->on_socket_close_off, args, 3);
    return 0;
  }
  s->extType = 0;
  std::memset(s->context, 0, sizeof s->context);
  return 0;
}

void DispatchOnAgain(IpProto* p) {
  auto* r = static_cast<VServerRecord*>(p->owner);
  if (r == nullptr || !IsHandler(r->on_again_off)) return;
  if (g_VnHost.CallZAV != 0 && r->epoll_tc != 0) {
    (void)HostCallZAV(r->epoll_tc, r->script_obj, r->file_ind, r->on_again_off, nullptr, 0);
  } else {
    (void)HostExecThrCallFunc(r->exec, r->script_obj, r->file_ind, r->on_again_off, nullptr, 0);
  }
}

// The server kind's lost-connection method.
int64_t ServerLostConnection(IpProto* p, TN_SOCKET* s) {
  auto* r = static_cast<VServerRecord*>(p->owner);
  if (s == nullptr) {
    p->bSocketClosed = 1;
    return 0;
  }
  s->closed = 1;
  s->callbackData[0] = 0;
  __atomic_store_n(&s->callbackData[1], 0, __ATOMIC_RELEASE);
  s->callbackData[2] = 0;
  s->callbackData[3] = 0;
  if (r == nullptr) return 0;
  if (IsHandler(r->on_lost_connection_off)) {
    HostSetCurExec(r->exec);
    const uint64_t args[1] = {s->userValue};
    if (g_VnHost.CallZAV != 0 && r->epoll_tc != 0) {
      (void)HostCallZAV(r->epoll_tc, r->script_obj, r->file_ind, r->on_lost_connection_off, args, 1);
    } else {
      (void)HostExecThrCallFunc(r->exec, r->script_obj, r->file_ind, r->on_lost_connection_off, args, 1);
    }
  }
  if (r->use_epoll == 0) {
    const int64_t fd = __atomic_exchange_n(&s->fd, 0, __ATOMIC_ACQ_REL);
    NotifyTlsPeerBeforeClose(s, fd);
    CloseRecordFd(s, fd);
  }
  return 0;
}

int64_t OnSocketError(EventTask* note, int64_t) {
  auto* p = reinterpret_cast<IpProto*>(note->owner);
  if (p != nullptr) (void)p->methods->OnLostConnection(p, note->target);
  return 0;
}

int64_t EpollLoop(void* raw, IpProto* p, TN_SOCKET* listen_record, int64_t efd) {
  auto* loop = static_cast<EpollSocket*>(raw);
  loop->ip_proto = p;
  loop->on_accept = reinterpret_cast<int64_t (*)(TN_SOCKET*)>(p->acceptCallback);
  loop->on_close = reinterpret_cast<int64_t (*)(TN_SOCKET*, uint64_t)>(p->closeCallback);
  loop->on_hangup = OnSocketError;
  if (p->eventCallback != 0) loop->on_data = reinterpret_cast<int64_t (*)(TN_SOCKET*, uint64_t)>(p->eventCallback);
  return epoll_loop(loop, listen_record, efd);
}

void CloseSocketRecord(void* loop, TN_SOCKET* s) {
  s->closed = 1;
  (void)ReleasePooledSocket(static_cast<EpollSocket*>(loop), s);
}

}  // namespace zav::net

// Listening and the start of serving: ListenEx, StartEpoll, RunEpoll,
// PermListen and SSL_Listen, the common listener set-up, the epoll thread
// and the listener thread with its thread-per-connection path.
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "net/v_server.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/thread_context.h"
#include "platform/threads.h"

namespace zav::net {

void DispatchOnAgain(IpProto* p);

namespace {

// The stack of the library's threads: the size of the C library's default
// thread attributes.
constexpr uint64_t kThreadStack = uint64_t{8} << 20;


// Script object, its module and the current executive. The module is the
// one of the calling code, which declared the script's class.
void Preamble(VServerRecord* r, const uint64_t* call, void* tc) {
  r->script_obj = call[2];
  r->file_ind = tc != nullptr ? static_cast<const ThreadContext*>(tc)->CurFI : 0;
  void* exec = nullptr;
  if (g_VnHost.GetCurExec != nullptr) (void)g_VnHost.GetCurExec(&exec);
  r->exec = reinterpret_cast<uint64_t>(exec);
}

// A server that has no connection object (it never listened) has nothing
// to serve: said, and the method does nothing.
bool HasConnectionObject(const VServerRecord* r, const char* method) {
  if (r->ip_proto != nullptr) return true;
  (void)platform_fprintf(platform_stderr,
                         "V_Server.%s: the server has not listened (no IpProto): call ListenEx first; nothing is "
                         "served\n",
                         method);
  return false;
}

int64_t Lookup(uint64_t object, const char* name) {
  return g_VnHost.GetFuncOff != 0 && object != 0 ? HostGetFuncOff(object, name) : 0;
}
int64_t Slot(uint64_t object, const char* name) {
  return g_VnHost.GetVirtualSlot != 0 && object != 0 ? HostGetVirtualSlot(object, name) : -1;
}
uint64_t NewContext(uint64_t fi) {
  return reinterpret_cast<uint64_t (*)(uint64_t)>(g_VnHost.AllocTC)(fi);
}

// Copies the address text into the object's own buffer.
void CopyAddress(IpProto* p, const uint64_t* var) {
  const uint64_t n = var[0];
  auto* text = static_cast<char*>(VnAlloc(n + 1));
  if (text == nullptr) return;
  if (n != 0) std::memcpy(text, reinterpret_cast<const char*>(var[1]), n);
  text[n] = '\0';
  p->address = text;
}

void InstallHooks(VServerRecord* r, IpProto* p) {
  p->eventCallback = reinterpret_cast<uint64_t>(&DispatchOnData);
  p->closeCallback = reinterpret_cast<uint64_t>(&V_OnSocketClose);
  if (IsHandler(r->on_connection_off)) p->acceptCallback = reinterpret_cast<uint64_t>(&DispatchOnConnection);
  ProtoHoldServerCtx(p, r);
  p->useSsl = r->ssl_mode;
}

void StartLoopOf(VServerRecord* r, IpProto* p) {
  (void)p->methods->StartEpoll(p);
  auto* loop = static_cast<EpollSocket*>(p->epollSocket);
  if (loop != nullptr) loop->v_server = r;
}

void EpollThreadMain(void* cell) {
  auto* r = *static_cast<VServerRecord**>(cell);
  (void)r->ip_proto->methods->RunEpoll(r->ip_proto);
}

void ListenThreadMain(void* arg) { (void)V_Server_ListenThread(static_cast<VServerRecord*>(arg)); }

void AcceptThreadMain(void* arg) { (void)DispatchOnAcceptOwnThread(static_cast<TN_SOCKET*>(arg)); }

void GiveUpConnection(TN_SOCKET* s) {
  if (s->ssl != nullptr) Ssl_SSL_free(s->ssl);
  if (s->fd > 0) (void)CloseSocketFd(s->fd);
  VnFree(s->peerText);
  VnFree(s);
}

// The pause of the listener while the descriptor table is full: the
// connections that wait keep the listening descriptor readable, so without
// it the listener would try again at once, thousands of times a second.
constexpr int64_t kFullTablePauseMs = 10;

[[noreturn]] void CouldNotBind() {
  (void)VnTrace("couldn't bind connection\n");
  (void)platform_fflush(platform_stdout);
  platform_exit(69);
}

}  // namespace

void V_Server_ListenEx(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  Preamble(r, call, tc);
  const auto* receiver = reinterpret_cast<const uint64_t*>(call[5]);
  if (receiver != nullptr && receiver[1] != 0) r->event_obj = receiver[1];
  r->on_accept_off = 0;
  r->on_socket_close_off = Lookup(r->script_obj, "OnSocketClose");
  r->on_epoll_event_off = 0;
  if (r->event_obj != 0) {
    r->on_epoll_event_off = Lookup(r->event_obj, "OnEpollEvent");
    (void)platform_fprintf(platform_stderr, "V_Server_ListenEx: OnEpollEvent from TListen=%ld\n", r->on_epoll_event_off);
  }
  r->on_error_off = Lookup(r->script_obj, "OnError");
  if (g_VnHost.GetVirtualSlot != 0) {
    r->on_accept_slot = -1;
    r->on_socket_close_slot = Slot(r->script_obj, "OnSocketClose");
    r->on_error_slot = Slot(r->script_obj, "OnError");
    r->on_epoll_event_slot = -1;
    if (r->event_obj != 0) {
      r->on_epoll_event_slot = Slot(r->event_obj, "OnEpollEvent");
      (void)platform_fprintf(platform_stderr, "V_Server_ListenEx: OnEpollEventSlot=%ld\n", r->on_epoll_event_slot);
    }
  }
  (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
  auto* p = static_cast<IpProto*>(VnAlloc(sizeof(IpProto)));
  if (p == nullptr) {
    static_cast<ThreadContext*>(tc)->Result = 0;
    return;
  }
  IpProtoConstruct(p, &kIpProtoServerMethods);
  p->owner = r;
  p->useSsl = r->ssl_mode;
  ProtoHoldServerCtx(p, r);
  IpProto* const old = r->ip_proto;
  r->ip_proto = p;
  CopyAddress(p, StringArg(call, 1));
  if (p->methods->Listen(p) != 0) {
    (void)platform_fprintf(platform_stderr, "V_Server_ListenEx: bind/listen failed\n");
    r->ip_proto = old;
    ProtoDropServerCtx(p);
    VnFree(p->address);
    VnFree(p);
    static_cast<ThreadContext*>(tc)->Result = 0;
    return;
  }
  (void)platform_fprintf(platform_stderr, "V_Server_ListenEx: listening on %s, fd=%d, ListenObject=%p\n",
                         p->address != nullptr ? p->address : "", static_cast<int>(p->wsocket),
                         reinterpret_cast<void*>(r->event_obj));
  static_cast<ThreadContext*>(tc)->Result = 1;
}

namespace {

// The script's handlers of a served connection, looked up on its object.
void LookUpHandlers(VServerRecord* r) {
  r->on_accept_off = Lookup(r->script_obj, "OnAccept");
  r->on_socket_close_off = Lookup(r->script_obj, "OnSocketClose");
  r->on_lost_connection_off = Lookup(r->script_obj, "OnLostConnection");
  r->on_error_off = Lookup(r->script_obj, "OnError");
  r->on_connection_off = Lookup(r->script_obj, "OnConnection");
  r->on_again_off = Lookup(r->script_obj, "OnAgain");
  if (r->event_obj == 0) r->on_epoll_event_off = Lookup(r->script_obj, "OnEpollEvent");
  if (g_VnHost.GetVirtualSlot != 0) {
    r->on_accept_slot = Slot(r->script_obj, "OnAccept");
    r->on_socket_close_slot = Slot(r->script_obj, "OnSocketClose");
    r->on_connection_slot = Slot(r->script_obj, "OnConnection");
    r->on_error_slot = Slot(r->script_obj, "OnError");
    if (r->event_obj == 0) r->on_epoll_event_slot = Slot(r->script_obj, "OnEpollEvent");
  }
}

}  // namespace

void V_Server_StartEpoll(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  if (!HasConnectionObject(r, "StartEpoll")) return;
  Preamble(r, call, tc);
  LookUpHandlers(r);
  if (r->listen_tc == 0 && g_VnHost.AllocTC != 0) {
    r->listen_tc = NewContext(r->file_ind);
    r->epoll_tc = NewContext(r->file_ind);
    (void)platform_fprintf(platform_stderr, "V_Server_StartEpoll: allocated ListenTC=%p EpollTC=%p\n",
                           reinterpret_cast<void*>(r->listen_tc), reinterpret_cast<void*>(r->epoll_tc));
  }
  (void)platform_fprintf(platform_stderr, "V_Server_StartEpoll: Body=0x%lx PExec=%p FileInd=%lu\n", r->script_obj,
                         reinterpret_cast<void*>(r->exec), r->file_ind);
  (void)platform_fprintf(platform_stderr, "V_Server_StartEpoll: OnAccept=%ld OnSocketClose=%ld OnConnection=%ld\n",
                         r->on_accept_off, r->on_socket_close_off, r->on_connection_off);
  IpProto* p = r->ip_proto;
  InstallHooks(r, p);
  if (p->epollSocket == nullptr) {
    StartLoopOf(r, p);
    (void)VnTrace("V_Server_StartEpoll: IpProto->StartEpoll done, epool_socket=%p, listen_fd=%d, m_v_server=%p\n",
                  p->epollSocket, static_cast<int>(p->wsocket), static_cast<void*>(r));
  }
  auto* cell = static_cast<VServerRecord**>(VnAlloc(sizeof(VServerRecord*)));
  if (cell == nullptr) return;
  *cell = r;
  int rc = platform_thread_start_detached(EpollThreadMain, cell, kThreadStack);
  if (rc != 0) {
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN] V_Server_StartEpoll: pthread_create of the epoll thread failed rc=%d: "
                           "retrying\n",
                           rc);
    (void)platform_usleep(10000);
    rc = platform_thread_start_detached(EpollThreadMain, cell, kThreadStack);
    if (rc != 0)
      (void)platform_fprintf(platform_stderr,
                             "[VN-LISTEN] V_Server_StartEpoll: pthread_create failed again rc=%d: this listener is "
                             "DEAF\n",
                             rc);
  }
}

// Serves on the calling thread until the loop stops: the same handlers and
// hooks as StartEpoll, with the loop StartEpoll would make, but no thread
// of its own; the handlers run in the caller's context.
void V_Server_RunEpoll(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  IpProto* p = r->ip_proto;
  if (p == nullptr) {
    (void)platform_fprintf(platform_stderr, "V_Server_RunEpoll: no IpProto\n");
    return;
  }
  Preamble(r, call, tc);
  LookUpHandlers(r);
  r->epoll_tc = r->listen_tc = reinterpret_cast<uint64_t>(tc);
  InstallHooks(r, p);
  if (p->epollSocket == nullptr) StartLoopOf(r, p);
  (void)platform_fprintf(platform_stderr, "V_Server_RunEpoll: listen_fd=%d epfd=%d TC=%p\n",
                         static_cast<int>(p->wsocket), static_cast<int>(p->efd), tc);
  (void)platform_fflush(platform_stdout);
  (void)p->methods->RunEpoll(p);
}

// The common listener set-up; mode 1 prepares the event loop here, mode 0
// starts the listener thread. 0, or the thread start's error number.
int64_t VServerListen(VServerRecord* r, const uint64_t* address, int64_t mode) {
  (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
  (void)platform_fprintf(platform_stderr, "V_Server::Listen: this=%p Body=0x%lx PExec=%p FileInd=%d m_use_epoll=%d\n",
                         static_cast<void*>(r), r->script_obj, reinterpret_cast<void*>(r->exec),
                         static_cast<int>(r->file_ind), static_cast<int>(r->use_epoll));
  r->on_accept_off = Lookup(r->script_obj, "OnAccept");
  (void)platform_fprintf(platform_stderr, "V_Server::Listen: VObj_GetFuncOff(OnAccept)=%ld (0x%lx)\n",
                         r->on_accept_off, static_cast<uint64_t>(r->on_accept_off));
  r->on_socket_close_off = Lookup(r->script_obj, "OnSocketClose");
  (void)platform_fprintf(platform_stderr, "V_Server::Listen: VObj_GetFuncOff(OnSocketClose)=%ld (0x%lx)\n",
                         r->on_socket_close_off, static_cast<uint64_t>(r->on_socket_close_off));
  r->on_lost_connection_off = Lookup(r->script_obj, "OnLostConnection");
  r->on_error_off = Lookup(r->script_obj, "OnError");
  r->on_connection_off = Lookup(r->script_obj, "OnConnection");
  r->on_again_off = Lookup(r->script_obj, "OnAgain");
  r->on_epoll_event_off = Lookup(r->script_obj, "OnEpollEvent");
  (void)platform_fprintf(platform_stderr, "V_Server::Listen: VObj_GetFuncOff(OnEpollEvent)=%ld (0x%lx)\n",
                         r->on_epoll_event_off, static_cast<uint64_t>(r->on_epoll_event_off));
  if (g_VnHost.GetVirtualSlot != 0) {
    r->on_accept_slot = Slot(r->script_obj, "OnAccept");
    r->on_socket_close_slot = Slot(r->script_obj, "OnSocketClose");
    r->on_connection_slot = Slot(r->script_obj, "OnConnection");
    r->on_error_slot = Slot(r->script_obj, "OnError");
    r->on_epoll_event_slot = Slot(r->script_obj, "OnEpollEvent");
    (void)platform_fprintf(platform_stderr,
                           "V_Server::Listen: slots OnAccept=%ld OnSocketClose=%ld OnConnection=%ld OnError=%ld "
                           "OnEpollEvent=%ld\n",
                           r->on_accept_slot, r->on_socket_close_slot, r->on_connection_slot, r->on_error_slot,
                           r->on_epoll_event_slot);
  }
  r->listen_tc = r->epoll_tc = 0;
  if (g_VnHost.AllocTC != 0) {
    r->listen_tc = NewContext(r->file_ind);
    r->epoll_tc = NewContext(r->file_ind);
    (void)platform_fprintf(platform_stderr, "V_Server::Listen: ListenTC=%p EpollTC=%p\n",
                           reinterpret_cast<void*>(r->listen_tc), reinterpret_cast<void*>(r->epoll_tc));
  }
  IpProto* p = r->ip_proto;
  if (IsHandler(r->on_again_off)) p->againCallback = DispatchOnAgain;
  CopyAddress(p, address);
  if (mode == 1) {
    if (p->methods->Listen(p) != 0) {
      void* msg = p->methods->AllocBuffer(p, 0);
      if (msg != nullptr) CouldNotBind();
    }
    p->edgeTriggered = static_cast<int32_t>(r->edge_triggered);
    StartLoopOf(r, p);
    return 0;
  }
  return platform_thread_start_detached(ListenThreadMain, r, kThreadStack);
}

void V_Server_PermListen(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  if (!HasConnectionObject(r, "PermListen")) return;
  Preamble(r, call, tc);
  (void)VServerListen(r, StringArg(call, 1), 1);
}

void V_Server_SSL_Listen(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  if (!HasConnectionObject(r, "SSL_Listen")) {
    static_cast<ThreadContext*>(tc)->Result = 0;
    return;
  }
  Preamble(r, call, tc);
  r->ssl_mode = 1;
  r->ip_proto->useSsl = 1;
  (void)VServerListen(r, StringArg(call, 1), 0);
  static_cast<ThreadContext*>(tc)->Result = 1;
}

void ListenerAcceptFailed(int64_t listen_fd, int64_t error) {
  if (error != PLATFORM_EMFILE && error != PLATFORM_ENFILE) return;
  (void)EmfileShed(listen_fd, error);
  SleepMs(kFullTablePauseMs);
}

bool ListenerServeNext(VServerRecord* r, IpProto* p) {
  TN_SOCKET* s = nullptr;
  const int64_t error = p->methods->Accept(p, &s);
  if (error != 0 || s == nullptr) {
    // The accept's own error: the object's last-error word is written by
    // every connection the listener serves, at any time.
    ListenerAcceptFailed(p->wsocket, error != 0 ? error : p->lastError);
    return false;
  }
  if (r->ssl_mode == 1) {
    // The TLS object takes a reference of its own: the one held for
    // the call is given back at once.
    void* ctx = ServerCtxHold(r);
    s->ssl = ctx != nullptr ? Ssl_SSL_new(ctx) : nullptr;
    if (ctx != nullptr) Ssl_SSL_CTX_free(ctx);
    // No TLS object (no context) or a failed handshake: the
    // connection is given up, its descriptor closed and its record
    // (never handed to the script) freed.
    s->proto = p;
    if (s->ssl == nullptr || SslAcceptOnListener(s) != 0) {
      GiveUpConnection(s);
      return true;
    }
    PrintPeerCertificates(s->ssl);
  }
  s->proto = p;
  const int rc = platform_thread_start_detached(AcceptThreadMain, s, kThreadStack);
  if (rc != 0) {
    // No thread to serve it: the client is told at once by the close,
    // instead of waiting on a connection nobody will ever read.
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN] V_Server_ListenThread: no thread for a connection (rc=%d): closed\n", rc);
    GiveUpConnection(s);
  }
  return true;
}

int64_t V_Server_ListenThread(VServerRecord* r) {
  IpProto* p = r->ip_proto;
  for (;;) {
    if (p->methods->Listen(p) != 0) {
      if (p->methods->AllocBuffer(p, 0) != nullptr) CouldNotBind();
      (void)platform_usleep(5000000);
      continue;
    }
    if (r->use_epoll == 0) {
      while (ListenerServeNext(r, p)) {
      }
      continue;
    }
    (void)platform_fprintf(platform_stderr,
                           "V_Server_ListenThread: EPOLL PATH - Server=%p Body=0x%lx OnAccept=%lu OnSocketClose=%lu\n",
                           static_cast<void*>(r), r->script_obj, static_cast<uint64_t>(r->on_accept_off),
                           static_cast<uint64_t>(r->on_socket_close_off));
    InstallHooks(r, p);
    p->edgeTriggered = static_cast<int32_t>(r->edge_triggered);
    StartLoopOf(r, p);
    (void)p->methods->RunEpoll(p);
  }
}

}  // namespace zav::net

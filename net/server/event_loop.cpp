// The event-loop object EpollSocket and the server event loop: its
// construction, the epoll instance with the listener and the two event
// descriptors, the loop that classifies each event and hands it to the
// script or to the built-in task, the listener pause under back-pressure
// and accept bursts, and the listener watch registration.
#include <cstring>

#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/server.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/processes/process_services.h"
#include "platform/threads.h"
#include "platform/base/large_data.h"

namespace zav::net {

EpollSocket* epoll_sockets = nullptr;
ListenWatchSlot listen_watch[8] ZAV_LARGE_ZEROED = {};
uint64_t listen_watch_count = 0;

namespace {

int Errno() { return static_cast<int>(*platform_errno_location()); }

int AddEvent(int efd, int fd, uint32_t events, uint64_t data) {
  EpollEventRecord ev{events, 0, data};
  return platform_epoll_ctl(efd, PLATFORM_EPOLL_CTL_ADD, fd, &ev);
}

uint32_t ListenEvents(const EpollSocket* loop) {
  return loop->edge_triggered != 0 ? (PLATFORM_EPOLLET | PLATFORM_EPOLLIN) : PLATFORM_EPOLLIN;
}

// The receiving object of a socket event: the context's object, else the
// record's script object; 0 when neither.
uint64_t SocketReceiver(TN_SOCKET* s) {
  const uint64_t type = __atomic_load_n(&s->context[0], __ATOMIC_ACQUIRE);
  const uint64_t value = __atomic_load_n(&s->context[1], __ATOMIC_ACQUIRE);
  if (type == 10 && value != 0) return value;
  return __atomic_load_n(&s->callbackData[1], __ATOMIC_ACQUIRE);
}

// One more on a watch counter: only the loop thread counts, while the
// sweep thread's watchdog reads the counters, so each word is read and set
// atomically (no locked add is needed for one writer).
void CountOnLoop(uint64_t* counter) {
  __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// A dispatch into the script seen by the listener watchdog: while it runs
// the loop is known to be inside it, and it is counted when it ends, so a
// backlog that waits behind a slow handler is not taken for a deaf
// listener. Every handler the loop calls counts, whichever road calls it.
class WatchedDispatch {
 public:
  explicit WatchedDispatch(int64_t slot) : slot_(slot) {
    if (slot_ >= 0) __atomic_store_n(&listen_watch[slot_].dispatch_started_ms, GetMonotonicMs(), __ATOMIC_RELAXED);
  }
  WatchedDispatch(const WatchedDispatch&) = delete;
  WatchedDispatch& operator=(const WatchedDispatch&) = delete;
  ~WatchedDispatch() {
    if (slot_ < 0) return;
    __atomic_store_n(&listen_watch[slot_].dispatch_started_ms, int64_t{0}, __ATOMIC_RELAXED);
    CountOnLoop(&listen_watch[slot_].dispatches);
  }

 private:
  int64_t slot_;
};

void CallEpollEvent(EpollSocket* loop, uint64_t object, int64_t code, int64_t slot) {
  VServerRecord* r = loop->v_server;
  if (g_VnHost.SetCurExec != 0 && r->exec != 0) HostSetCurExec(r->exec);
  const WatchedDispatch watched(slot);
  const uint64_t args[1] = {static_cast<uint64_t>(code)};
  if (g_VnHost.CallZAVBySlot != 0 && r->epoll_tc != 0 && r->on_epoll_event_slot != -1) {
    (void)reinterpret_cast<uint64_t (*)(uint64_t, uint64_t, uint64_t, const uint64_t*, uint64_t)>(
        g_VnHost.CallZAVBySlot)(r->epoll_tc, object, static_cast<uint64_t>(r->on_epoll_event_slot), args, 1);
  } else if (g_VnHost.CallZAV != 0 && r->epoll_tc != 0 && IsHandler(r->on_epoll_event_off)) {
    (void)HostCallZAV(r->epoll_tc, object, r->file_ind, r->on_epoll_event_off, args, 1);
  }
}

// Whether an event's data word names a connection's socket record: none
// of the loop's own descriptors, its listener or a client slot.
bool NamesSocketRecord(const EpollSocket* loop, const TN_SOCKET* listen_record, uint64_t data) {
  const auto word = static_cast<int64_t>(data);
  if (data == 0 || word == loop->close_efd || word == loop->wake_efd) return false;
  if (listen_record != nullptr && word == listen_record->fd) return false;
  if (loop->total_clients > 0)
    for (void* entry : loop->client_slots)
      if (entry != nullptr && reinterpret_cast<uint64_t>(entry) == data) return false;
  return true;
}

void RunBuiltinTask(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd, TN_SOCKET* s, bool accept,
                    bool hangup) {
  auto* task = static_cast<EventTask*>(VnAlloc(sizeof(EventTask)));
  if (task == nullptr) return;
  std::memset(task, 0, sizeof *task);
  task->owner = loop;
  task->fn = EventTaskEntry;
  if (accept) {
    task->kind = 2;
    task->target = listen_record;
    task->wait_fd = wait_fd;
    __atomic_add_fetch(&loop->pending_accepts, 1, __ATOMIC_ACQ_REL);
  } else {
    s->closed = hangup ? 1 : 0;
    task->target = s;
    task->kind = hangup ? 1 : 0;
  }
  (void)task->fn(task);
  VnFree(task);
}

// hangup_follows: the call hands over the data before a half-close whose
// hang-up the caller handles itself.
void HandleEvent(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd, const EpollEventRecord& ev,
                 int64_t slot, bool hangup_follows = false) {
  const uint64_t data = ev.data;
  const uint32_t mask = ev.events;
  if (static_cast<int64_t>(data) == loop->close_efd) return;
  if (static_cast<int64_t>(data) == loop->wake_efd) {
    uint64_t drained = 0;
    (void)platform_eventfd_read(static_cast<int>(loop->wake_efd), &drained);
    return;
  }
  if (data != 0 && loop->total_clients > 0) {
    for (void* entry : loop->client_slots) {
      if (entry != nullptr && reinterpret_cast<uint64_t>(entry) == data) {
        ClientSlotEvent(entry, (mask & PLATFORM_EPOLLIN) != 0 ? 0 : 1);
        return;
      }
    }
  }
  bool accept = false;
  bool hangup = false;
  TN_SOCKET* s = nullptr;
  if (listen_record != nullptr && static_cast<int64_t>(data) == listen_record->fd) {
    accept = true;
    const int64_t now = GetTickMs();
    if (loop->last_accept_ms != 0 && static_cast<uint64_t>(now - loop->last_accept_ms) <= 2) {
      if (++loop->accept_burst > 3) loop->accept_pause_until = now + 5;
    } else {
      loop->accept_burst = 0;
    }
    loop->last_accept_ms = now;
  } else {
    s = reinterpret_cast<TN_SOCKET*>(data);
    if (s == nullptr || s->released != 0) return;
    // A peer that shut its side down after sending (a half-close) leaves
    // bytes to read, plain or through its TLS session: they are handed over
    // as data first, and the hang-up follows unless the handler closed the
    // connection itself. A read that failed only marks the record closed
    // and leaves its descriptor here: a TLS session that failed reads no
    // more, so its bytes stay unread and without the hang-up every wait
    // would hand them over again, for ever.
    if ((mask & PLATFORM_EPOLLRDHUP) != 0 && (mask & PLATFORM_EPOLLIN) != 0 &&
        (mask & (PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP)) == 0 && s->recordMode != 1 && s->fd > 0) {
      int32_t unread = 0;
      if (platform_unread_bytes(static_cast<int32_t>(s->fd), &unread) == 0 && unread > 0) {
        HandleEvent(loop, listen_record, wait_fd, EpollEventRecord{mask & ~PLATFORM_EPOLLRDHUP, 0, data}, slot, true);
        if (s->released != 0 || s->fd <= 0) return;
      }
    }
    const bool hung = (mask & (PLATFORM_EPOLLRDHUP | PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP)) != 0;
    if (s->recordMode == 1) {
      if (loop->v_server == nullptr || s->callbackData[1] == 0) {
        s->state = 3;
        s->lastActivityMs = GetTickMs();
        return;
      }
      hangup = hung;
    }
    if (hung) {
      hangup = true;
      const int64_t fd = s->fd;
      if (fd > 0) (void)platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_DEL, static_cast<int>(fd), nullptr);
      s->state = 0;
      if (loop->on_hangup != nullptr && (mask & PLATFORM_EPOLLRDHUP) == 0) {
        auto* note = static_cast<EventTask*>(VnAlloc(sizeof(EventTask)));
        if (note != nullptr) {
          std::memset(note, 0, sizeof *note);
          note->owner = reinterpret_cast<EpollSocket*>(loop->ip_proto);
          note->target = s;
          (void)loop->on_hangup(note, -1);
          VnFree(note);
        }
      }
    } else if ((mask & (PLATFORM_EPOLLIN | PLATFORM_EPOLLPRI | PLATFORM_EPOLLOUT)) == 0 && s->recordMode != 1) {
      return;
    }
    if (!hangup && s->state == 1) {
      ++s->busyHits;
      return;
    }
  }
  if (loop->v_server != nullptr) {
    VServerRecord* r = loop->v_server;
    const uint64_t object = accept ? __atomic_load_n(&r->event_obj, __ATOMIC_ACQUIRE) : SocketReceiver(s);
    if (object == 0 && hangup && !accept) {
      const int64_t fd = __atomic_exchange_n(&s->fd, 0, __ATOMIC_ACQ_REL);
      __atomic_store_n(&s->closed, 1, __ATOMIC_RELAXED);
      if (s->recordMode != 1) {
        uint64_t expected = 0;
        (void)__atomic_compare_exchange_n(&s->released, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      }
      NotifyTlsPeerBeforeClose(s, fd);
      // The session goes with the connection, as at a Close: a released
      // record waits in the pool until it is handed out again, and would
      // hold the session's buffers all that time (for good when no later
      // burst of connections reaches it).
      if (s->recordMode != 1) FreeSocketTls(s);
      CloseRecordFd(s, fd);
      return;
    }
    if (object != 0) {
      const int64_t code = accept ? kEventAccept : (hangup ? kEventHangup : kEventData);
      CallEpollEvent(loop, object, code, slot);
      if (hangup && s != nullptr) __atomic_store_n(&s->callbackData[1], 0, __ATOMIC_RELEASE);
      return;
    }
  }
  // A server's built-in task calls its script's handlers (OnConnection,
  // OnAccept, OnLostConnection).
  const WatchedDispatch watched(loop->v_server != nullptr ? slot : -1);
  RunBuiltinTask(loop, listen_record, wait_fd, s, accept, hangup);
  // A read whose TLS session failed (a record it could not open) marks
  // the record closed and leaves its descriptor here. The session reads no
  // more, so the bytes behind that record stay unread and would bring the
  // same event back at every wait for as long as the peer stays: the
  // connection is hung up now instead. So is one whose read met the peer's
  // close_notify: the peer sends nothing more and may wait, its own side
  // still open, for the end of the session, which the hang-up's close
  // sends after whatever the handler answered.
  constexpr int64_t kTlsErrorSsl = 1;
  constexpr int64_t kTlsErrorZeroReturn = 6;
  if (!accept && !hangup && !hangup_follows && s->recordMode != 1 && s->ssl != nullptr &&
      (s->sslError == kTlsErrorSsl || s->sslError == kTlsErrorZeroReturn) && s->closed != 0 && s->released == 0 &&
      s->fd > 0) {
    HandleEvent(loop, listen_record, wait_fd, EpollEventRecord{PLATFORM_EPOLLRDHUP, 0, data}, slot);
  }
}

// A TLS session takes a whole record off the socket at a read, so when a
// peer sent several requests in one record, the ones after the first wait
// in the session once the handler has read that one: the descriptor has
// nothing more to report, and no event would come for them until the peer
// sent again. They are handed over as data, as a plain socket's unread
// bytes are, for as long as each round takes some of them.
void ServeBufferedTls(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd, const EpollEventRecord& ev,
                      int64_t slot) {
  constexpr uint32_t kEnds = PLATFORM_EPOLLRDHUP | PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP;
  if ((ev.events & PLATFORM_EPOLLIN) == 0 || (ev.events & kEnds) != 0) return;
  if (!NamesSocketRecord(loop, listen_record, ev.data)) return;
  auto* s = reinterpret_cast<TN_SOCKET*>(ev.data);
  for (int64_t left = BufferedTlsBytes(s); left > 0;) {
    HandleEvent(loop, listen_record, wait_fd, EpollEventRecord{PLATFORM_EPOLLIN, 0, ev.data}, slot);
    const int64_t now = BufferedTlsBytes(s);
    if (now >= left) return;  // the handler took none of them
    left = now;
  }
}

}  // namespace

void ConstructEpollSocket(EpollSocket* loop) {
  loop->on_accept = nullptr;
  loop->on_data = nullptr;
  loop->on_close = nullptr;
  loop->on_hangup = nullptr;
  loop->ip_proto = nullptr;
  loop->always_permanent = 0;
  loop->edge_triggered = 0;
  for (void*& slot : loop->client_slots) slot = nullptr;
  loop->total_clients = 0;
  (void)platform_pthread_mutex_init(&loop->clients_lock, nullptr);
  loop->client_head = loop->client_tail = nullptr;
  loop->fd_sockets_head = loop->fd_sockets_tail = nullptr;
  loop->fd_sockets_count = 0;
  loop->fd_sockets_spin = 0;
  loop->retired_sockets = nullptr;
  loop->threads_started = 0;
  loop->idle_thread = loop->sweep_thread = 0;
  loop->pending_accepts = 0;
  loop->v_server = nullptr;
  loop->listen_fd = 0;
  loop->listen_paused = 0;
  loop->accept_pause_until = 0;
  loop->last_accept_ms = 0;
  loop->accept_burst = 0;
  loop->wake_efd = 0;
  (void)platform_pthread_mutex_init(&loop->pool_lock, nullptr);
  loop->pool_head = loop->pool_tail = nullptr;
  loop->perm_head = loop->perm_tail = nullptr;
  loop->stat_a = loop->stat_b = 0;
  EpollSocket* head = __atomic_load_n(&epoll_sockets, __ATOMIC_ACQUIRE);
  do {
    loop->next_loop = head;
  } while (!__atomic_compare_exchange_n(&epoll_sockets, &head, loop, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

EpollSocket* NewEpollSocketRecord() {
  auto* loop = static_cast<EpollSocket*>(VnAlloc(sizeof(EpollSocket)));
  if (loop != nullptr) ConstructEpollSocket(loop);
  return loop;
}

int32_t AvoidDescriptorZero(int32_t fd) {
  if (fd != 0) return fd;
  const int copy = platform_dup_cloexec_from(0, 3);
  if (copy < 0) return 0;
  (void)platform_close(0);
  return copy;
}

int64_t EpollInitEpoll(EpollSocket* loop, int32_t fd, int32_t edge) {
  (void)VnTrace("EpollSocket::init_epoll fd=%d edge_triggered=%d\n", fd, edge);
  (void)platform_fflush(platform_stdout);
  loop->close_efd = platform_eventfd(0, PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC);
  loop->running = 1;
  loop->on_hangup = nullptr;
  loop->edge_triggered = edge;
  loop->listen_fd = fd;
  loop->efd = AvoidDescriptorZero(platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC));
  if (loop->efd == -1) {
    platform_perror("epoll_create");
    return -1;
  }
  const int efd = static_cast<int>(loop->efd);
  const int flags = platform_get_status_flags(fd);
  if (flags >= 0) (void)platform_set_status_flags(fd, flags | PLATFORM_O_NONBLOCK);
  if (AddEvent(efd, fd, edge != 0 ? (PLATFORM_EPOLLET | PLATFORM_EPOLLIN) : PLATFORM_EPOLLIN,
               static_cast<uint64_t>(fd)) != 0) {
    platform_perror("epoll_ctl: listen_sock");
    return -1;
  }
  if (AddEvent(efd, static_cast<int>(loop->close_efd), PLATFORM_EPOLLET | PLATFORM_EPOLLIN,
               static_cast<uint64_t>(loop->close_efd)) != 0) {
    platform_perror("epoll_ctl: event_close");
    return -1;
  }
  loop->wake_efd = platform_eventfd(0, PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC);
  if (AddEvent(efd, static_cast<int>(loop->wake_efd), PLATFORM_EPOLLET | PLATFORM_EPOLLIN,
               static_cast<uint64_t>(loop->wake_efd)) != 0) {
    platform_perror("epoll_ctl: event_wakeup");
    return -1;
  }
  return loop->efd;
}

int64_t ApplyBackpressureToListen(EpollSocket* loop) {
  if (loop->listen_fd == 0) return 0;
  int32_t want = 0;
  if (backpressure_ptr != nullptr && *backpressure_ptr != 0) want = 1;
  if (loop->accept_pause_until != 0 &&
      static_cast<uint64_t>(GetTickMs()) < static_cast<uint64_t>(loop->accept_pause_until))
    want = 1;
  if (want == loop->listen_paused) return 0;
  EpollEventRecord ev{want == 1 ? 0u : ListenEvents(loop), 0, static_cast<uint64_t>(loop->listen_fd)};
  if (platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_MOD, static_cast<int>(loop->listen_fd),
                         &ev) != 0) {
    platform_perror("ApplyBackpressureToListen: epoll_ctl MOD");
    return 0;
  }
  loop->listen_paused = want;
  return want;
}

int64_t ListenWatchRegister(EpollSocket* key, int64_t fd) {
  const uint64_t count = __atomic_load_n(&listen_watch_count, __ATOMIC_ACQUIRE);
  for (uint64_t i = 0; i < count && i < 8; ++i) {
    if (__atomic_load_n(&listen_watch[i].owner, __ATOMIC_ACQUIRE) == key) return static_cast<int64_t>(i);
  }
  const uint64_t index = __atomic_fetch_add(&listen_watch_count, 1, __ATOMIC_ACQ_REL);
  if (index >= 8) return -1;
  ListenWatchSlot& slot = listen_watch[index];
  slot.listen_fd = fd;
  slot.epoll_returns = 0;
  slot.dispatches = 0;
  slot.dispatch_started_ms = 0;
  slot.backlog_since_ms = 0;
  slot.last_report_ms = 0;
  slot.heals = 0;
  __atomic_store_n(&slot.owner, key, __ATOMIC_RELEASE);
  return static_cast<int64_t>(index);
}

int64_t RequestLoopStop(EpollSocket* loop) {
  __atomic_store_n(&loop->running, uint8_t{0}, __ATOMIC_RELEASE);  // the loop thread reads it between waits
  return platform_eventfd_write(static_cast<int>(loop->close_efd), 1);
}

int64_t epoll_loop(EpollSocket* loop, TN_SOCKET* listen_record, int64_t wait_fd) {
  (void)VnTrace("epoll_loop: STARTING - this=%p efd=%d a_epollfd=%lu m_client_socket_count=%d\n",
                static_cast<void*>(loop), static_cast<int>(loop->efd), static_cast<uint64_t>(wait_fd),
                loop->total_clients);
  const int64_t slot = loop->listen_fd != 0 ? ListenWatchRegister(loop, loop->listen_fd) : -1;
  if (slot >= 0) {
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN] epoll loop up: listen fd=%d efd=%d (waits on %d) edge=%d v_server=%p\n",
                           static_cast<int>(loop->listen_fd), static_cast<int>(loop->efd),
                           static_cast<int>(wait_fd), loop->edge_triggered, static_cast<void*>(loop->v_server));
  }
  (void)platform_fflush(platform_stdout);
  if (loop->threads_started == 0) {
    loop->threads_started = 1;
    StartLoopCompanions(loop);
  }
  EpollEventRecord events[256];
  while (__atomic_load_n(&loop->running, __ATOMIC_ACQUIRE) != 0) {
    (void)ApplyBackpressureToListen(loop);
    int timeout = -1;
    if (loop->listen_paused != 0 && loop->accept_pause_until != 0) {
      const int64_t left = loop->accept_pause_until - GetTickMs();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = platform_epoll_wait(static_cast<int>(wait_fd), events, 256, timeout);
    if (slot >= 0) CountOnLoop(&listen_watch[slot].epoll_returns);
    if (n == -1) {
      const int e = Errno();
      if (e != PLATFORM_EINTR) {
        (void)VnTrace("epol_wait returns error %d\n", e);
        if (e == PLATFORM_EINVAL) platform_exit(70);
      }
      continue;
    }
    if (loop->total_clients > 0) CheckClientSSLPending(loop);
    for (int i = 0; i < n; ++i) {
      HandleEvent(loop, listen_record, wait_fd, events[i], slot);
      ServeBufferedTls(loop, listen_record, wait_fd, events[i], slot);
    }
  }
  return 0;
}

}  // namespace zav::net

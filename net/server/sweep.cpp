// The sweep thread of an event loop, every 50 ms: it releases finished
// permanent records, shuts down permanent connections idle for more than
// 15000 ms with unread data waiting ("[DRAIN-REAP]"), frees retired
// client-descriptor records after 2000 ms, and runs the listener watchdog,
// which reports a loop stuck in one accept dispatch ("[VN-LISTEN-STUCK]")
// and re-arms a listener whose backlog waits with no dispatch
// ("[VN-LISTEN-DEAF]"). An idle companion thread runs beside it.
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/base/large_data.h"

namespace zav::net {

ReapMemorySlot reap_memory[1024] ZAV_LARGE_ZEROED = {};
int64_t rereap_count = 0;
uint64_t rereap_report_ms = 0;

namespace {

constexpr uint64_t kThreadStack = uint64_t{8} << 20;
constexpr int32_t kReapIdleMs = 15000;
constexpr int32_t kRetiredFreeMs = 2000;

// The reap line of one record: its peer as IPv4 (a mapped IPv6 peer
// included, 0.0.0.0:0 when there is none) or as an IPv6 port.
void PrintReap(const TN_SOCKET* s, int32_t idle, int32_t unread) {
  uint8_t peer[128] = {};
  uint32_t length = sizeof peer;
  const bool known = platform_getpeername(static_cast<int32_t>(s->fd), peer, &length) == 0;
  const int family = known ? peer[0] | (peer[1] << 8) : 0;
  const unsigned port = (static_cast<unsigned>(peer[2]) << 8) | peer[3];
  const uint8_t* a = nullptr;
  if (family == PLATFORM_AF_INET) {
    a = peer + 4;
  } else if (family == PLATFORM_AF_INET6) {
    bool mapped = peer[18] == 0xFF && peer[19] == 0xFF;
    for (int i = 8; i < 18; ++i) mapped = mapped && peer[i] == 0;
    if (!mapped) {
      (void)platform_fprintf(platform_stdout,
                             "[DRAIN-REAP] fd=%lu peer=v6:%u idle=%dms unread=%d -> shutdown(SHUT_RDWR)\n",
                             static_cast<uint64_t>(s->fd), port, idle, unread);
      return;
    }
    a = peer + 20;
  }
  static const uint8_t kNone[4] = {0, 0, 0, 0};
  if (a == nullptr) a = kNone;
  (void)platform_fprintf(platform_stdout,
                         "[DRAIN-REAP] fd=%lu peer=%u.%u.%u.%u:%u idle=%dms unread=%d -> shutdown(SHUT_RDWR)\n",
                         static_cast<uint64_t>(s->fd), a[0], a[1], a[2], a[3], a == kNone ? 0u : port, idle, unread);
}

void ReapIdle(EpollSocket* loop, TN_SOCKET* s, int64_t now) {
  const auto idle = static_cast<int32_t>(now - s->lastActivityMs);
  if (s->fd == 0 || s->fd == loop->listen_fd || idle <= kReapIdleMs) return;
  int32_t unread = 0;
  if (platform_unread_bytes(static_cast<int32_t>(s->fd), &unread) != 0 || unread <= 0) return;
  ReapMemorySlot& memory = reap_memory[(reinterpret_cast<uint64_t>(s) / 64) % 1024];
  if (memory.record == s && memory.generation == s->gen) {
    (void)__atomic_add_fetch(&rereap_count, 1, __ATOMIC_RELAXED);
  } else {
    memory.record = s;
    memory.generation = s->gen;
    PrintReap(s, idle, unread);
    (void)platform_fflush(platform_stdout);
  }
  (void)platform_shutdown(static_cast<int32_t>(s->fd), PLATFORM_SHUT_RDWR);
  s->lastActivityMs = now;
}

void FreeRetired(EpollSocket* loop) {
  const int64_t now = GetTickMs();
  while (__atomic_exchange_n(&loop->fd_sockets_spin, 1, __ATOMIC_ACQUIRE) != 0) {
  }
  TN_SOCKET* kept = nullptr;
  TN_SOCKET* freed = nullptr;
  for (TN_SOCKET* s = loop->retired_sockets; s != nullptr;) {
    TN_SOCKET* next = s->fdNext;
    // A send that still holds the record's old descriptor still uses the
    // record: it stays until that send ends.
    const bool done = static_cast<int32_t>(now - s->lastActivityMs) > kRetiredFreeMs && !RecordFdHeld(s);
    TN_SOCKET** list = done ? &freed : &kept;
    s->fdNext = *list;
    *list = s;
    s = next;
  }
  loop->retired_sockets = kept;
  __atomic_store_n(&loop->fd_sockets_spin, 0, __ATOMIC_RELEASE);
  while (freed != nullptr) {
    TN_SOCKET* next = freed->fdNext;
    VnFree(freed);
    freed = next;
  }
}

void SweepMain(void* loop) {
  for (;;) {
    SweepOnce(static_cast<EpollSocket*>(loop));
    SleepMs(50);
  }
}

void IdleCompanionMain(void*) {
  for (;;) SleepMs(5000);
}

}  // namespace

void SweepOnce(EpollSocket* loop) {
  const int64_t now = GetTickMs();
  for (TN_SOCKET* s = loop->perm_head; s != nullptr;) {
    TN_SOCKET* next = s->next;
    if (s->released == 0) {
      if (s->state == 2 || s->releasePending == 1 || s->closed == 1) {
        (void)ReleasePooledSocket(loop, s);
      } else {
        ReapIdle(loop, s, now);
      }
    }
    s = next;
  }
  // The count and the time of its last report are the process's, shared
  // by the sweep threads of every loop: one thread takes the minute's
  // report by moving its time on, and takes the count whole, so a re-reap
  // another loop counts meanwhile goes to the next report.
  uint64_t last = __atomic_load_n(&rereap_report_ms, __ATOMIC_RELAXED);
  const auto nowMs = static_cast<uint64_t>(GetMonotonicMs());
  if (__atomic_load_n(&rereap_count, __ATOMIC_RELAXED) > 0 && nowMs - last > 60000 &&
      __atomic_compare_exchange_n(&rereap_report_ms, &last, nowMs, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    (void)VnTrace(
        "[VN-REAP-WAIT] %d re-reap(s) in the last minute: socket(s) shut down by DRAIN-REAP that their ZAV owner "
        "has not closed (an ZAV close leak; the fds stay open)\n",
        static_cast<int>(__atomic_exchange_n(&rereap_count, 0, __ATOMIC_RELAXED)));
    (void)platform_fflush(platform_stdout);
  }
  FreeRetired(loop);
  (void)ListenWatchdog(loop);
}

int64_t ListenWatchFind(const EpollSocket* loop) {
  uint64_t n = __atomic_load_n(&listen_watch_count, __ATOMIC_ACQUIRE);
  if (n > 8) n = 8;
  for (uint64_t i = 0; i < n; ++i)
    if (__atomic_load_n(&listen_watch[i].owner, __ATOMIC_ACQUIRE) == loop) return static_cast<int64_t>(i);
  return -1;
}

int64_t ListenWatchdog(EpollSocket* loop) {
  const int64_t index = ListenWatchFind(loop);
  if (index < 0) return 0;
  ListenWatchSlot& w = listen_watch[index];
  const auto fd = static_cast<int32_t>(w.listen_fd);
  if (fd < 1) return 0;
  const auto now = static_cast<uint64_t>(GetMonotonicMs());
  // The loop thread sets these while it serves: each is read once, atomically.
  const auto d = static_cast<uint64_t>(__atomic_load_n(&w.dispatch_started_ms, __ATOMIC_RELAXED));
  const uint64_t returns = __atomic_load_n(&w.epoll_returns, __ATOMIC_RELAXED);
  const auto last = static_cast<uint64_t>(w.last_report_ms);
  if (d != 0 && d < now && now - d > 2000 && now - last > 10000) {
    w.last_report_ms = static_cast<int64_t>(now);
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN-STUCK] fd=%d: the epoll thread has been inside one ZAV accept dispatch for "
                           "%lu ms (dispatches %lu, epoll returns %lu)\n",
                           fd, now - d, __atomic_load_n(&w.dispatches, __ATOMIC_RELAXED), returns);
  }
  if (platform_poll_input(fd, 0) <= 0) {
    w.backlog_since_ms = 0;
    return 0;
  }
  const uint64_t cur = __atomic_load_n(&w.dispatches, __ATOMIC_RELAXED);
  if (w.backlog_since_ms == 0 || cur != w.seen_dispatches) {
    w.backlog_since_ms = static_cast<int64_t>(now);
    w.seen_dispatches = cur;
    return 0;
  }
  // A loop inside a handler has not stopped hearing its listener: it is
  // busy, which the stuck report above tells. The wait starts again.
  if (d != 0) {
    w.backlog_since_ms = static_cast<int64_t>(now);
    return 0;
  }
  const auto since = static_cast<uint64_t>(w.backlog_since_ms);
  if (now - since < 2000 || loop->listen_paused != 0) return 0;
  ++w.heals;
  if (now - static_cast<uint64_t>(w.last_report_ms) > 10000) {
    w.last_report_ms = static_cast<int64_t>(now);
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN-DEAF] fd=%d: a connection has waited %lu ms in the backlog with no accept "
                           "dispatch into ZAV (dispatches %lu, epoll returns %lu, v_server=%p, edge=%d, "
                           "in-dispatch=%d): re-armed (heal #%lu)\n",
                           fd, now - since, cur, returns, static_cast<void*>(loop->v_server),
                           loop->edge_triggered, d != 0 ? 1 : 0, w.heals);
  }
  EpollEventRecord ev{loop->edge_triggered != 0 ? 0x80000001u : 1u, 0, static_cast<uint32_t>(fd)};
  if (platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_MOD, fd, &ev) != 0)
    (void)platform_fprintf(platform_stderr, "[VN-LISTEN-DEAF] fd=%d: re-arm EPOLL_CTL_MOD failed errno=%d\n", fd,
                           static_cast<int>(*platform_errno_location()));
  w.backlog_since_ms = static_cast<int64_t>(now);
  return 1;
}

void StartLoopCompanions(EpollSocket* loop) {
  (void)platform_thread_start_detached(IdleCompanionMain, loop, kThreadStack);
  const int rc = platform_thread_start_detached(SweepMain, loop, kThreadStack);
  if (rc != 0)
    (void)platform_fprintf(platform_stderr,
                           "[VN-LISTEN] epoll_loop: pthread_create of the sweep thread failed rc=%d (no DRAIN-REAP / "
                           "listener watchdog)\n",
                           rc);
}

}  // namespace zav::net

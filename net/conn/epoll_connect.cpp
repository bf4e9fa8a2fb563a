// The event-driven connect: a non-blocking connect watched by an event
// instance of the connection's own (epollFD), the check of its outcome and
// the undoing of a failed attempt; and three waits for readability on a
// connected socket through such an instance, which the client registry
// has replaced (nothing calls them).
#include "crypto/crypto.h"
#include "net/client.h"
#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace zav::net {

namespace {

// A hang-up need not be asked for: epoll reports EPOLLHUP whether or not it is in the mask, and
// EpollCheckConnection tests for it.
constexpr uint32_t kConnectMask = PLATFORM_EPOLLIN | PLATFORM_EPOLLOUT | PLATFORM_EPOLLERR;
// EPOLLRDHUP, unlike EPOLLHUP, is reported only when requested. There is no edge-triggered or
// one-shot flag here, so unread data is reported again by each later wait.
constexpr uint32_t kReadMask = PLATFORM_EPOLLIN | PLATFORM_EPOLLERR | PLATFORM_EPOLLHUP | PLATFORM_EPOLLRDHUP;
constexpr int kCheckWaitMs = 100;

int Errno() { return static_cast<int>(*platform_errno_location()); }

// The descriptor travels in the event's data field, which EpollWaitRead compares with wsocket.
// Returns 0 on success, and on failure leaves the reason in errno.
int Register(int instance, int op, int64_t fd, uint32_t mask) {
  EpollEventRecord ev{};
  ev.events = mask;
  ev.data = static_cast<uint64_t>(fd);
  return platform_epoll_ctl(instance, op, static_cast<int>(fd), &ev);
}

// The connect is complete: the instance goes, the socket stays.
void ConnectDone(IpProto* p) {
  (void)platform_epoll_ctl(p->epollFD, PLATFORM_EPOLL_CTL_DEL, static_cast<int>(p->wsocket), nullptr);
  (void)platform_close(p->epollFD);
  // A negative epollFD tells EpollCheckConnection that there is nothing left to wait for, so a
  // later check returns 0 at once.
  p->epollFD = -1;
  p->bSocketClosed = 0;
  NoteLastError(p, 0);
}

}  // namespace

// Undoes an attempt from any stage. Each descriptor is tested first and its field reset
// afterwards, so a half-built attempt is handled and a second call does nothing.
void IpProtoAbortConnect(IpProto* p) {
  if (p->epollFD > 0) {
    if (p->wsocket != 0)
      (void)platform_epoll_ctl(p->epollFD, PLATFORM_EPOLL_CTL_DEL, static_cast<int>(p->wsocket), nullptr);
    (void)platform_close(p->epollFD);
    p->epollFD = -1;
  }
  if (p->wsocket != 0) {
    // The registry entry has to go before the close: once closed, the kernel may give the same
    // descriptor number to a new socket, and the old entry would then point at a stranger.
    EpollSocket* registry = GetClientEpoll();
    if (registry != nullptr) (void)RemoveClientSocket(registry, p->wsocket);
    (void)CloseSocketFd(p->wsocket);
    p->wsocket = 0;
  }
}

// An instance that an earlier connect left open (never checked to its end)
// is closed first, so that repeated attempts do not leak descriptors.
int64_t IpProtoEpollConnect(IpProto* p) {
  // Returns 0 when connected at once, -2 when the connect is under way and EpollCheckConnection
  // must be called for its outcome, and -1 on failure.
  if (PrepareSocket(p) != 0) return -1;
  // SetNonBlocking returns 1 for success and 0 for failure, the reverse of the epoll calls below.
  // It has to come before the connect, which would otherwise block until the peer answers.
  if (SetNonBlocking(p, p->wsocket, 1) == 0) {
    IpProtoAbortConnect(p);
    return -1;
  }
  if (p->epollFD > 0) (void)platform_close(p->epollFD);
  p->epollFD = -1;
  p->epollFD = platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC);
  if (p->epollFD == -1) {
    (void)VnTrace("Could not create the epoll FD list. Aborting!");
    IpProtoAbortConnect(p);
    return -1;
  }
  if (Register(p->epollFD, PLATFORM_EPOLL_CTL_ADD, p->wsocket, kConnectMask) != 0) {
    (void)VnTrace("Could not add the socket FD to the epoll FD list. Aborting!");
    IpProtoAbortConnect(p);
    return -1;
  }
  const auto fd = static_cast<int32_t>(p->wsocket);
  const int r = p->isUnixSocket == 1 ? platform_connect(fd, &p->unixAddr, sizeof p->unixAddr)
                                     : platform_connect(fd, &p->destAddr, sizeof p->destAddr);
  // A local peer can complete the connect immediately. The instance is then closed again here and
  // no check is needed.
  if (r == 0) {
    ConnectDone(p);
    return 0;
  }
  // The socket and the instance both stay open for EpollCheckConnection. Any other errno ends the
  // attempt and closes them.
  if (Errno() == PLATFORM_EINPROGRESS) return -2;
  IpProtoAbortConnect(p);
  return -1;
}

// Makes one wait of at most kCheckWaitMs, so a caller sets its total timeout by the number of
// calls: 50 calls that return -2 take about 5 seconds. 0 means connected, -2 not decided yet, and
// -1 failed with the socket already closed.
int64_t EpollCheckConnection(IpProto* p) {
  (void)platform_fprintf(platform_stderr, "EpollCheckConnection: epollFD=%d wsocket=%d\n", p->epollFD,
                         static_cast<int>(p->wsocket));
  if (p->epollFD < 0) {
    (void)platform_fprintf(platform_stderr, "EpollCheckConnection: epollFD=-1, connect already succeeded\n");
    return 0;
  }
  EpollEventRecord ev{};
  const int n = platform_epoll_wait(p->epollFD, &ev, 1, kCheckWaitMs);
  (void)platform_fprintf(platform_stderr, "EpollCheckConnection: epoll_wait returned %d errno=%d\n", n, Errno());
  if (n < 0) {
    (void)VnTrace("Serious error in epoll setup: epoll_wait () returned < 0 status!");
    IpProtoAbortConnect(p);
    return -1;
  }
  if (n == 0) return -2;
  const uint32_t m = ev.events;
  (void)platform_fprintf(platform_stderr, "EpollCheckConnection: events=0x%x (OUT=%d ERR=%d HUP=%d RDHUP=%d IN=%d)\n",
                         m, (m & PLATFORM_EPOLLOUT) != 0, (m & PLATFORM_EPOLLERR) != 0, (m & PLATFORM_EPOLLHUP) != 0,
                         (m & PLATFORM_EPOLLRDHUP) != 0, (m & PLATFORM_EPOLLIN) != 0);
  // The error test must precede the EPOLLOUT test, since a failed connect makes the socket
  // writable too. A refused TCP connect, for instance, reports IN, OUT, ERR and HUP together;
  // SO_ERROR is then nonzero and the attempt is undone. If SO_ERROR is 0, the tests below decide.
  if ((m & PLATFORM_EPOLLERR) != 0) {
    int64_t error = 0;
    uint32_t length = 8;
    (void)platform_getsockopt(static_cast<int32_t>(p->wsocket), PLATFORM_SOL_SOCKET, PLATFORM_SO_ERROR, &error,
                              &length);
    (void)platform_fprintf(platform_stderr, "EpollCheckConnection: SO_ERROR=%d\n", static_cast<int>(error));
    if (error != 0) {
      IpProtoAbortConnect(p);
      return -1;
    }
  }
  // Only a hang-up without writability is a failure here. HUP together with OUT goes on to the
  // next test and counts as connected.
  if ((m & PLATFORM_EPOLLHUP) != 0 && (m & PLATFORM_EPOLLOUT) == 0) {
    IpProtoAbortConnect(p);
    return -1;
  }
  if ((m & PLATFORM_EPOLLOUT) != 0) {
    ConnectDone(p);
    return 0;
  }
  // Reached when neither failure nor writability was reported, for example with EPOLLIN alone. The
  // instance stays open for the next call.
  return -2;
}

// Gives a connected socket a fresh instance that watches for reading, replacing one left from
// before. A failure returns -1 but leaves the socket open with the caller, unlike a failed
// connect; the socket may by then be non-blocking.
int64_t SetupEpoll(IpProto* p) {
  const auto fd = static_cast<int>(p->wsocket);
  if (p->wsocket == 0) {
    (void)platform_fprintf(platform_stderr, "SetupEpoll: invalid wsocket=%d\n", fd);
    return -1;
  }
  if (SetNonBlocking(p, p->wsocket, 1) == 0) {
    (void)platform_fprintf(platform_stderr, "SetupEpoll: Could not set non-blocking mode for wsocket=%d\n", fd);
    return -1;
  }
  (void)platform_fprintf(platform_stderr, "SetupEpoll: Set non-blocking mode for wsocket=%d\n", fd);
  if (p->epollFD > 0) {
    (void)platform_close(p->epollFD);
    p->epollFD = -1;
  }
  p->epollFD = platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC);
  if (p->epollFD == -1) {
    (void)platform_fprintf(platform_stderr, "SetupEpoll: Could not create epoll FD, errno=%d\n", Errno());
    return -1;
  }
  (void)platform_fprintf(platform_stderr, "SetupEpoll: Created epollFD=%d for wsocket=%d\n", p->epollFD, fd);
  if (Register(p->epollFD, PLATFORM_EPOLL_CTL_ADD, p->wsocket, kReadMask) != 0) {
    (void)platform_fprintf(platform_stderr, "SetupEpoll: epoll_ctl ADD failed, errno=%d\n", Errno());
    (void)platform_close(p->epollFD);
    // Resetting the field keeps RearmEpoll and EpollWaitRead from using the closed descriptor:
    // both reject a value below 1.
    p->epollFD = -1;
    return -1;
  }
  (void)platform_fprintf(platform_stderr, "SetupEpoll: Registered wsocket=%d with epollFD=%d, events=0x%x\n", fd,
                         p->epollFD, kReadMask);
  return 0;
}

// Needs the instance made by SetupEpoll and a socket; without either it returns -1. On failure
// both descriptors stay open.
int64_t RearmEpoll(IpProto* p) {
  if (p->epollFD <= 0 || p->wsocket == 0) {
    (void)VnTrace("RearmEpoll: invalid epollFD=%d or wsocket=%d\n", p->epollFD, static_cast<int>(p->wsocket));
    return -1;
  }
  if (SetNonBlocking(p, p->wsocket, 1) == 0) {
    (void)VnTrace("RearmEpoll: Could not set non-blocking mode\n");
    return -1;
  }
  // EPOLL_CTL_MOD fails if the instance does not know the socket, so the fallback registers it
  // anew. The DEL in between may fail for the same reason, and its result is ignored; only the ADD
  // decides.
  if (Register(p->epollFD, PLATFORM_EPOLL_CTL_MOD, p->wsocket, kReadMask) != 0) {
    (void)VnTrace("RearmEpoll: epoll_ctl MOD failed errno=%d, trying DEL+ADD\n", Errno());
    (void)platform_epoll_ctl(p->epollFD, PLATFORM_EPOLL_CTL_DEL, static_cast<int>(p->wsocket), nullptr);
    if (Register(p->epollFD, PLATFORM_EPOLL_CTL_ADD, p->wsocket, kReadMask) != 0) {
      (void)VnTrace("RearmEpoll: epoll_ctl ADD also failed errno=%d\n", Errno());
      return -1;
    }
  }
  if (vn_trace_level >= 3)
    (void)VnTrace("RearmEpoll: Re-registered wsocket=%d with epollFD=%d\n", static_cast<int>(p->wsocket), p->epollFD);
  return 0;
}

// Returns 0 when there is something to read, -2 when the caller may simply wait again, and -1 on
// an error or a closed peer. It closes nothing itself. A timeout of 0 only polls, and -1 waits
// without limit.
int64_t EpollWaitRead(IpProto* p, int64_t timeout_ms) {
  if (p->epollFD < 1) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: epollFD=%d invalid\n", p->epollFD);
    return -1;
  }
  // Bytes that the TLS library has already taken off the socket and decrypted are invisible to
  // epoll. Without this test the wait could run to its timeout while the rest of a record lies
  // ready in memory.
  if (p->useSsl != 0 && p->ssl != nullptr) {
    const int64_t pending = Ssl_SSL_pending(p->ssl);
    if (pending > 0) {
      (void)platform_fprintf(platform_stderr, "EpollWaitRead: SSL_pending=%d bytes, data ready in SSL buffer!\n",
                             static_cast<int>(pending));
      return 0;
    }
  }
  EpollEventRecord ev{};
  const int n = platform_epoll_wait(p->epollFD, &ev, 1, static_cast<int>(timeout_ms));
  if (n == -1) {
    const int e = Errno();
    // An interrupting signal is reported like a timeout. The time already spent is not deducted,
    // so a retry with the same value waits the full period again.
    if (e == PLATFORM_EINTR) return -2;
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: epoll_wait error errno=%d (%s)\n", e, platform_strerror(e));
    return -1;
  }
  if (n == 0) return -2;
  const auto fd = static_cast<int>(p->wsocket);
  // A mismatch means that wsocket was changed after the registration, so the event says nothing
  // about the current socket.
  if (static_cast<int32_t>(ev.data) != fd) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: event fd=%d doesn't match wsocket=%d!\n",
                           static_cast<int32_t>(ev.data), fd);
    return -1;
  }
  const uint32_t m = ev.events;
  if ((m & PLATFORM_EPOLLERR) != 0) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: EPOLLERR on wsocket=%d\n", fd);
    return -1;
  }
  if ((m & PLATFORM_EPOLLHUP) != 0) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: EPOLLHUP (peer closed) on wsocket=%d\n", fd);
    return -1;
  }
  if ((m & PLATFORM_EPOLLRDHUP) != 0) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: EPOLLRDHUP (peer shutdown) on wsocket=%d\n", fd);
    return -1;
  }
  if ((m & PLATFORM_EPOLLIN) != 0) {
    (void)platform_fprintf(platform_stderr, "EpollWaitRead: DATA READY! wsocket=%d, epollFD=%d, events=0x%x\n", fd,
                           p->epollFD, m);
    return 0;
  }
  (void)platform_fprintf(platform_stderr, "EpollWaitRead: unexpected events=0x%x on wsocket=%d\n", m, fd);
  return -2;
}

}  // namespace zav::net

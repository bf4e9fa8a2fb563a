// Socket options, the datagram socket (bind, destination, send, receive),
// the peer address of a socket record, the list of bound sockets and two
// timing helpers.
#include <cstring>

#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace zav::net {

namespace {

int64_t g_reuseport = -1;

// Servers bind and listen from any thread, so the list is read and changed
// under a lock of its own. The plug-in's cleanup takes it on the way out
// of the process, maybe from a fault handler that interrupted its holder:
// there the wait is bounded and the list is taken regardless.
uint32_t g_listener_lock = 0;
constexpr uint64_t kCleanupLockTries = uint64_t{1} << 22;

bool TakeListenerLock(uint64_t tries) {
  for (uint64_t i = 0; __atomic_exchange_n(&g_listener_lock, 1u, __ATOMIC_ACQUIRE) != 0; ++i) {
    if (i == tries) return false;
    (void)platform_cpu_relax(0);
  }
  return true;
}
void GiveListenerLock() { __atomic_store_n(&g_listener_lock, 0u, __ATOMIC_RELEASE); }

struct ListenerHold {
  ListenerHold() { (void)TakeListenerLock(~uint64_t{0}); }
  ~ListenerHold() { GiveListenerLock(); }
};

void Unlist(int64_t fd) {
  ListenerHold hold;
  for (ListenerNode** at = &listener_fds; *at != nullptr; at = &(*at)->next) {
    if ((*at)->fd != fd) continue;
    ListenerNode* gone = *at;
    *at = gone->next;
    VnFree(gone);
    return;
  }
}

}  // namespace

bool BoundSocketListed(int64_t fd) {
  ListenerHold hold;
  for (const ListenerNode* n = listener_fds; n != nullptr; n = n->next)
    if (n->fd == fd) return true;
  return false;
}

void ListBoundSocket(int64_t fd) {
  auto* n = static_cast<ListenerNode*>(VnAlloc(sizeof(ListenerNode)));
  if (n == nullptr) return;
  n->fd = fd;
  ListenerHold hold;
  n->next = listener_fds;
  listener_fds = n;
}

ListenerNode* TakeListedSockets() {
  const bool held = TakeListenerLock(kCleanupLockTries);
  ListenerNode* list = listener_fds;
  listener_fds = nullptr;
  if (held) GiveListenerLock();
  return list;
}

uint64_t ReuseportEnabled() {
  int64_t v = __atomic_load_n(&g_reuseport, __ATOMIC_ACQUIRE);
  if (v < 0) {
    const char* text = platform_getenv("ZAV_VN_REUSEPORT");
    v = text != nullptr && text[0] == '1' ? 1 : 0;
    __atomic_store_n(&g_reuseport, v, __ATOMIC_RELEASE);
  }
  return static_cast<uint64_t>(v);
}

void ResetReuseportCache() { __atomic_store_n(&g_reuseport, int64_t{-1}, __ATOMIC_RELEASE); }

int64_t SetRecvTimeout(int64_t fd, int64_t milliseconds) {
  if (static_cast<int32_t>(fd) < 1) return 0;
  const PlatformTimeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return platform_setsockopt(static_cast<int32_t>(fd), PLATFORM_SOL_SOCKET, PLATFORM_SO_RCVTIMEO, &tv, sizeof tv) ==
                 0
             ? 1
             : 0;
}

// A request and its answer are small writes, and a framed string is two
// (its length, then its bytes): held back until the peer acknowledges what
// went before, each would wait out the peer's delayed acknowledgement, some
// 40 ms a time. A listening socket hands the setting to every connection
// it accepts.
int64_t SetNoDelay(int64_t fd) {
  if (static_cast<int32_t>(fd) < 1) return 0;
  const int32_t on = 1;
  return platform_setsockopt(static_cast<int32_t>(fd), PLATFORM_IPPROTO_TCP, PLATFORM_TCP_NODELAY, &on, sizeof on) == 0
             ? 1
             : 0;
}

int64_t SetNonBlocking(IpProto*, int64_t fd, int64_t on) {
  const int flags = platform_get_status_flags(static_cast<int32_t>(fd));
  if (flags < 0) return 0;
  const int wanted = on != 0 ? (flags | PLATFORM_O_NONBLOCK) : (flags & ~PLATFORM_O_NONBLOCK);
  return platform_set_status_flags(static_cast<int32_t>(fd), wanted) == 0 ? 1 : 0;
}

int64_t BindUdp(IpProto* p) {
  if (p->wsocket != 0) {
    (void)CloseSocketFd(p->wsocket);
    Unlist(p->wsocket);
  }
  p->wsocket = platform_socket(PLATFORM_AF_INET, PLATFORM_SOCK_DGRAM | PLATFORM_SOCK_CLOEXEC, PLATFORM_IPPROTO_UDP);
  if (p->wsocket < 0) {
    p->wsocket = 0;
    return 0;
  }
  const auto fd = static_cast<int32_t>(p->wsocket);
  auto fail = [p] {
    (void)CloseSocketFd(p->wsocket);
    p->wsocket = 0;
    return int64_t{0};
  };
  if (platform_setsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_SNDBUF, &p->sendBufferSize, 8) != 0) return fail();
  if (p->asyncMode == 1 && SetNonBlocking(p, fd, 1) == 0) return 0;
  if (p->address == nullptr && p->port != 0) {
    std::memset(&p->destAddr, 0, sizeof p->destAddr);
    p->destAddr.family = PLATFORM_AF_INET;
    p->destAddr.address = 0;
    p->destAddr.port = __builtin_bswap16(static_cast<uint16_t>(p->port));
  }
  const int64_t one = 1;
  (void)platform_setsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_REUSEADDR, &one, 8);
  if (platform_bind(fd, &p->destAddr, sizeof p->destAddr) != 0) return fail();
  ListBoundSocket(p->wsocket);
  return 1;
}

int64_t SetDestAddr(IpProto* p, const char* host, int64_t, int64_t port) {
  uint32_t a = platform_inet_addr(host);
  if (a == PLATFORM_INADDR_NONE) {
    uint32_t found = 0;
    if (platform_resolve_ipv4(host, &found, 1) == 1) a = found;
  }
  p->port = static_cast<uint64_t>(port);
  if (a == PLATFORM_INADDR_NONE) return 0;
  std::memset(&p->destAddr, 0, sizeof p->destAddr);
  p->destAddr.family = PLATFORM_AF_INET;
  p->destAddr.address = a;
  p->destAddr.port = __builtin_bswap16(static_cast<uint16_t>(port));
  return 1;
}

int64_t ReceiveFrom(IpProto* p, void* buffer, int64_t length, PlatformInetAddr* source) {
  PlatformInetAddr local{};
  uint32_t len = sizeof(PlatformInetAddr);
  return platform_recvfrom(static_cast<int32_t>(p->wsocket), buffer, static_cast<uint64_t>(length), 0,
                           source != nullptr ? source : &local, &len);
}

// A failed sendto ends the loop with -1, so that a caller never reads a
// failure as bytes sent.
int64_t SendTo(IpProto* p, const PlatformInetAddr* destination, const void* buffer, int64_t length) {
  const auto total = static_cast<uint32_t>(length);
  uint32_t sent = 0;
  while (sent < total) {
    const int64_t n = platform_sendto(static_cast<int32_t>(p->wsocket), static_cast<const char*>(buffer) + sent,
                                      total - sent, 0, destination != nullptr ? destination : &p->destAddr,
                                      sizeof(PlatformInetAddr));
    if (n == 0) return 0;
    if (n < 0) return -1;
    sent += static_cast<uint32_t>(n);
  }
  return sent;
}

void GetPeerAddress(IpProto*, const TN_SOCKET* s, char out[16]) {
  PlatformInetAddr a{};
  uint32_t len = sizeof a;
  // The loop thread takes the descriptor from the record when the peer
  // hangs up: it is loaded whole, as the read and write paths load it.
  (void)platform_getpeername(static_cast<int32_t>(__atomic_load_n(&s->fd, __ATOMIC_ACQUIRE)), &a, &len);
  platform_inet_text(a.address, out);
}

double TimespecDiffSeconds(const VnTimespec* stop, const VnTimespec* start) {
  if (stop == nullptr || start == nullptr) {
    (void)platform_fprintf(platform_stderr, "memory is garbaged?\n");
    return -1 / 1e9;
  }
  int64_t ns, s;
  if (stop->nanoseconds < start->nanoseconds) {
    ns = stop->nanoseconds + 1000000000 - start->nanoseconds;
    s = stop->seconds - 1 - start->seconds;
  } else {
    ns = stop->nanoseconds - start->nanoseconds;
    s = stop->seconds - start->seconds;
  }
  int64_t total;
  if (s >= 0 && ns >= 0) {
    total = s * 1000000000 + ns;
  } else {
    (void)platform_fprintf(platform_stderr, "start time %ld.%ld is after stop time %ld.%ld\n", start->seconds,
                           start->nanoseconds, stop->seconds, stop->nanoseconds);
    total = -1;
  }
  return static_cast<double>(total) / 1e9;
}

void SleepPrecise(IpProto*, int64_t milliseconds) {
  const double target = static_cast<double>(milliseconds) / 1000.0;
  PlatformTimespec t{};
  platform_monotonic_now(&t);
  const VnTimespec start{t.tv_sec, t.tv_nsec};
  for (;;) {
    (void)platform_usleep(999);
    platform_monotonic_now(&t);
    const VnTimespec now{t.tv_sec, t.tv_nsec};
    if (TimespecDiffSeconds(&now, &start) > target) return;
  }
}

}  // namespace zav::net

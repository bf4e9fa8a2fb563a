// Socket preparation (a TCP or local stream socket for the object's
// address text), listen, accept and the blocking connect.
#include <cstdio>
#include <cstring>

#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/host/identity_services.h"
#include "platform/processes.h"

namespace zav::net {

namespace {

// Turns the address text of a connection object into a descriptor in p->wsocket and an address in
// p->unixAddr or p->destAddr, then binds and listens or connects with it. ListenSlot and
// ConnectSlot both start from PrepareSocket and let p->isUnixSocket choose which of the two
// addresses to pass on. AcceptSlot takes connections from the descriptor that ListenSlot left
// behind. The object keeps its descriptor between calls, and a new PrepareSocket closes the old
// one first.
uint64_t g_sigpipeIgnored;

int Errno() { return static_cast<int>(*platform_errno_location()); }

const char* AddressOrQ(const IpProto* p) { return p->address != nullptr ? p->address : "?"; }

// The local-socket path of an address text, or null for a TCP address.
const char* UnixPathOf(const char* address) {
  if (address[0] == '/') return address;
  if (std::strncmp(address, "unix://", 7) == 0) return address + 7;
  return nullptr;
}

// Fills p->unixAddr for bind or connect and keeps a separate copy of the path in p->unixPath,
// which ListenSlot uses to remove the old socket file and to set its mode.
int64_t PrepareUnix(IpProto* p, const char* path) {
  const uint64_t n = std::strlen(path);
  if (n > kUnixPathMax) {
    (void)VnTrace("PrepareSocket: AF_UNIX path too long (>%zu): %s\n", static_cast<size_t>(kUnixPathMax), path);
    return -1;
  }
  p->wsocket = platform_socket(PLATFORM_AF_UNIX, PLATFORM_SOCK_STREAM | PLATFORM_SOCK_CLOEXEC, 0);
  // Clearing the whole structure first matters because only n bytes are copied below, without the
  // terminating zero.
  std::memset(&p->unixAddr, 0, sizeof p->unixAddr);
  p->unixAddr.family = PLATFORM_AF_UNIX;
  std::memcpy(p->unixAddr.path, path, n);
  if (p->unixPath != nullptr) platform_free(p->unixPath);
  p->unixPath = static_cast<char*>(platform_malloc(n + 1));
  if (p->unixPath != nullptr) std::memcpy(p->unixPath, path, n + 1);
  p->isUnixSocket = 1;
  NoteLastError(p, 0);
  return 0;
}

// Closes the socket after a failed listen step.
int64_t ListenFailed(IpProto* p, int64_t error) {
  if (p->wsocket != 0) (void)CloseSocketFd(p->wsocket);
  p->wsocket = 0;
  if (error >= 0) NoteLastError(p, error);
  p->bound = 0;
  return -1;
}

}  // namespace

void RemoveSocketFile(const char* path) {
  uint32_t mode = 0;
  uint32_t owner = 0;
  if (path == nullptr || platform_lstat_owner(path, &mode, &owner) != 0) return;
  // Only a socket inode is removed. The lstat does not follow links, so a regular file, a
  // directory or a symbolic link at this path stays.
  if ((mode & 0xF000u) == 0xC000u) (void)platform_unlink(path);
}

// Returns 0 with descriptor and address ready, or -1. When the host part fails, the new descriptor
// stays in p->wsocket; ListenFailed or the next PrepareSocket closes it.
int64_t PrepareSocket(IpProto* p) {
  // Done once per process: with the default action, writing to a connection the peer has closed
  // would end the whole process instead of returning an error.
  if (g_sigpipeIgnored == 0) {
    (void)platform_signal_ignore_if_default(PLATFORM_SIGPIPE);
    g_sigpipeIgnored = 1;
  }
  if (p->wsocket != 0) {
    (void)CloseSocketFd(p->wsocket);
    p->wsocket = 0;
  }
  // Reset on each call, because the same object may have held a local socket before and its
  // callers choose the address by this flag.
  p->isUnixSocket = 0;
  const char* address = p->address != nullptr ? p->address : "";
  if (const char* path = UnixPathOf(address)) return PrepareUnix(p, path);
  p->wsocket = platform_socket(PLATFORM_AF_INET, PLATFORM_SOCK_STREAM | PLATFORM_SOCK_CLOEXEC, PLATFORM_IPPROTO_TCP);
  if (p->recvTimeoutMs > 0) (void)SetRecvTimeout(p->wsocket, p->recvTimeoutMs);
  (void)SetNoDelay(p->wsocket);
  std::memset(&p->destAddr, 0, sizeof p->destAddr);
  p->hostEntry = nullptr;
  const uint64_t length = std::strlen(address);
  (void)platform_fprintf(platform_stderr, "PrepareSocket: Adr='%s' len=%lu\n", address, length);
  // The parsing below writes a zero over the colon, so it works on a copy and leaves p->address
  // whole.
  char* copy = static_cast<char*>(VnAlloc(length + 1));
  if (copy == nullptr) {
    NoteLastError(p, 0);
    return -1;
  }
  std::memcpy(copy, address, length + 1);
  char* host = copy;
  char* colon = std::strchr(copy, ':');
  if (colon != nullptr && colon[1] == '/' && colon[2] == '/') {
    host = colon + 3;
    colon = std::strchr(host, ':');
  }
  if (colon != nullptr) {
    *colon = 0;
    int port = 0;
    // Only the low 32 bits of p->port are replaced. Without a colon, or without a number after it,
    // the port already in the object is used.
    if (std::sscanf(colon + 1, "%d", &port) == 1)
      p->port = (p->port & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(port);
  }
  uint32_t a = platform_inet_addr(host);
  // Not a numeric address, so the text is resolved as a host name, with room for 16 results.
  if (a == PLATFORM_INADDR_NONE) {
    uint32_t found[16];
    const int n = platform_resolve_ipv4(host, found, 16);
    if (n == 0) {
      VnFree(copy);
      NoteLastError(p, 0);
      return -1;
    }
    a = found[n - 1];  // the last entry decides
  }
  p->ipv4Addr = a;
  if (a == 0 && std::strcmp(host, "0.0.0.0") != 0) {
    VnFree(copy);
    NoteLastError(p, 0);
    return -1;
  }
  VnFree(copy);
  p->destAddr.family = PLATFORM_AF_INET;
  // The port goes out in network order: 8080 is 0x1F90 and is stored as 0x901F. The address needs
  // no swap, as it is already in that order.
  p->destAddr.port = __builtin_bswap16(static_cast<uint16_t>(p->port));
  p->destAddr.address = a;
  (void)platform_fprintf(platform_stderr, "PrepareSocket: ip=%u port=%d\n", p->destAddr.address,
                         static_cast<int>(static_cast<uint16_t>(p->port)));
  NoteLastError(p, 0);
  return 0;
}

// With bound at 1 the preparation and bind are skipped and only listen is repeated on the same
// descriptor.
int64_t ListenSlot(IpProto* p) {
  if (p->bound != 1) {
    const int64_t prepared = PrepareSocket(p);
    p->bound = 1;
    if (prepared != 0) return ListenFailed(p, -1);
    // SetNonBlocking reports failure as 0, unlike the calls around it.
    if (SetNonBlocking(p, p->wsocket, p->mode != 0 ? 1 : 0) == 0) return ListenFailed(p, -1);
    const auto fd = static_cast<int32_t>(p->wsocket);
    if (p->isUnixSocket == 1) {
      // bind fails on a path that already exists, so a socket file left from an earlier run must
      // go first.
      RemoveSocketFile(p->unixPath);
      if (platform_bind(fd, &p->unixAddr, sizeof p->unixAddr) != 0) {
        const int e = Errno();
        (void)VnTrace("Listen: AF_UNIX bind failed for %s (errno=%d)\n",
                      p->unixPath != nullptr ? p->unixPath : "?", e);
        return ListenFailed(p, e);
      }
      // The mode is narrowed between bind and listen, before a client can connect.
      if (p->unixPath != nullptr) (void)platform_chmod(p->unixPath, 0600);
    } else {
      const int64_t one = 1;
      // Both reuse options must be set before bind to have an effect on it.
      if (ReuseportEnabled() == 1) (void)platform_setsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_REUSEPORT, &one, 8);
      (void)platform_setsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_REUSEADDR, &one, 8);
      if (platform_bind(fd, &p->destAddr, sizeof p->destAddr) != 0) {
        const int e = Errno();
        if (e == PLATFORM_EADDRINUSE)
          (void)platform_fprintf(platform_stderr,
                                 "[VN-BIND] %s: address in use (another listener holds it; SO_REUSEPORT is "
                                 "opt-in: ZAV_VN_REUSEPORT=1)\n",
                                 AddressOrQ(p));
        (void)platform_fprintf(platform_stderr, "[VN-BIND] %s: bind failed, errno %d (%s); socket closed\n",
                               AddressOrQ(p), e, platform_strerror(e));
        return ListenFailed(p, e);
      }
    }
  }
  if (platform_listen(static_cast<int32_t>(p->wsocket), kListenBacklog) != 0) {
    const int e = Errno();
    (void)platform_fprintf(platform_stderr, "[VN-BIND] %s: listen failed, errno %d (%s); socket closed\n",
                           AddressOrQ(p), e, platform_strerror(e));
    return ListenFailed(p, e);
  }
  // A repeated listen on a bound socket must not list the descriptor twice.
  if (!BoundSocketListed(p->wsocket)) ListBoundSocket(p->wsocket);
  NoteLastError(p, 0);
  return 0;
}

// Returns 0 or a positive errno value, and sets *record only on success.
int64_t AcceptSlot(IpProto* p, TN_SOCKET** record) {
  TN_SOCKET* s = NewSocketRecord();
  if (s == nullptr) {
    NoteLastError(p, 12);  // ENOMEM
    return 12;
  }
  for (;;) {
    PlatformInetAddr a{};
    uint32_t len = sizeof a;
    const int fd = platform_accept(static_cast<int32_t>(p->wsocket), &a, &len);
    if (fd >= 0) {
      s->fd = fd;
      char text[16];
      platform_inet_text(a.address, text);
      const uint64_t n = std::strlen(text);
      s->peerText = static_cast<char*>(VnAlloc(n + 1));
      // A failed allocation leaves peerText null, and the connection is still accepted.
      if (s->peerText != nullptr) std::memcpy(s->peerText, text, n + 1);
      *record = s;
      NoteLastError(p, 0);
      return 0;
    }
    const int e = Errno();
    // On a non-blocking listener this loop tries again every 10 ms, so the call still waits until
    // a connection or another error comes.
    if (e == PLATFORM_EAGAIN) {
      SleepMs(10);
      continue;
    }
    VnFree(s);
    NoteLastError(p, e);
    return e;
  }
}

// Returns 0, the errno of a failed connect, or -1 when preparation or the mode change fails.
int64_t ConnectSlot(IpProto* p) {
  if (PrepareSocket(p) != 0) return -1;
  const auto fd = static_cast<int32_t>(p->wsocket);
  const int r = p->isUnixSocket == 1 ? platform_connect(fd, &p->unixAddr, sizeof p->unixAddr)
                                     : platform_connect(fd, &p->destAddr, sizeof p->destAddr);
  if (r != 0) return Errno();
  // Set only after connect, which on a non-blocking socket could return before the connection is
  // made.
  if (SetNonBlocking(p, fd, p->mode != 0 ? 1 : 0) == 0) return -1;
  // While this flag is 1, Recv on the object's own socket returns -5 without reading.
  p->bSocketClosed = 0;
  NoteLastError(p, 0);
  return 0;
}

}  // namespace zav::net

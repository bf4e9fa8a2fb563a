// Sockets: thin calls of the host's socket interface (see net.h).
#include "platform/net.h"

#include <arpa/inet.h>
#include <cstring>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// Forwards socket, descriptor, name-lookup and interface requests to the host and keeps no state
// between calls, so results travel in return values, out-parameters and errno. The compile-time
// checks come first because callers' numbers and address records go to the host unconverted, the
// records by a plain pointer cast. An interrupted connect or accept is repeated here, while send,
// receive and poll hand EINTR to the caller. The lookups and the interface walk read lists the
// system allocates, and free them before returning.
static_assert(PLATFORM_AF_UNIX == AF_UNIX && PLATFORM_AF_INET == AF_INET && PLATFORM_AF_INET6 == AF_INET6);
// The int{} makes a plain number of constants that glibc declares as enumerators, so the
// comparison is not between two different enumeration types.
static_assert(PLATFORM_SOCK_STREAM == int{SOCK_STREAM} && PLATFORM_SOCK_DGRAM == int{SOCK_DGRAM});
static_assert(PLATFORM_IPPROTO_TCP == int{IPPROTO_TCP} && PLATFORM_IPPROTO_UDP == int{IPPROTO_UDP});
static_assert(PLATFORM_TCP_NODELAY == TCP_NODELAY);
static_assert(PLATFORM_EEXIST == EEXIST && PLATFORM_EMFILE == EMFILE && PLATFORM_ENFILE == ENFILE);
static_assert(PLATFORM_SOL_SOCKET == SOL_SOCKET && PLATFORM_SO_REUSEADDR == SO_REUSEADDR);
static_assert(PLATFORM_SO_SNDBUF == SO_SNDBUF && PLATFORM_SO_REUSEPORT == SO_REUSEPORT);
static_assert(PLATFORM_SO_RCVTIMEO == SO_RCVTIMEO && PLATFORM_MSG_NOSIGNAL == int{MSG_NOSIGNAL});
static_assert(PLATFORM_SHUT_RDWR == int{SHUT_RDWR} && PLATFORM_SIGPIPE == SIGPIPE);
static_assert(PLATFORM_EAGAIN == EAGAIN && PLATFORM_EINTR == EINTR && PLATFORM_EBADF == EBADF);
static_assert(PLATFORM_ENOENT == ENOENT && PLATFORM_EINPROGRESS == EINPROGRESS);
static_assert(PLATFORM_SO_ERROR == SO_ERROR && PLATFORM_POLLIN == POLLIN && PLATFORM_POLLOUT == POLLOUT);
static_assert(PLATFORM_EADDRINUSE == EADDRINUSE && PLATFORM_ECONNREFUSED == ECONNREFUSED);
static_assert(PLATFORM_O_NONBLOCK == O_NONBLOCK);
static_assert(PLATFORM_INADDR_NONE == INADDR_NONE);
// Size and field offsets must agree because platform_bind, platform_connect and the other address
// calls reinterpret the caller's bytes as a sockaddr; a shifted field would send a wrong port or
// address without any error.
static_assert(sizeof(PlatformInetAddr) == sizeof(sockaddr_in));
static_assert(offsetof(PlatformInetAddr, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(PlatformInetAddr, address) == offsetof(sockaddr_in, sin_addr));
static_assert(sizeof(PlatformUnixAddr) == sizeof(sockaddr_un));
static_assert(offsetof(PlatformUnixAddr, path) == offsetof(sockaddr_un, sun_path));
static_assert(sizeof(PlatformTimeval) == sizeof(timeval));

extern "C" {

int platform_socket(int32_t domain, int32_t type, int32_t protocol) { return socket(domain, type, protocol); }

// Neither end is close-on-exec, unlike a descriptor from platform_accept, so a child that execs
// inherits both unless the caller sets the flag.
int platform_socketpair_stream(int32_t fds[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }

int platform_bind(int32_t fd, const void* address, uint32_t length) {
  return bind(fd, static_cast<const sockaddr*>(address), length);
}

int platform_connect(int32_t fd, const void* address, uint32_t length) {
  int r;
  do r = connect(fd, static_cast<const sockaddr*>(address), length);
  while (r != 0 && errno == EINTR);
  return r;
}

int platform_listen(int32_t fd, int32_t backlog) { return listen(fd, backlog); }

int platform_accept(int32_t fd, void* address, uint32_t* length) {
  // The length goes through a local socklen_t, and a null length is passed on as null for callers
  // that do not want the peer's address.
  socklen_t len = length != nullptr ? *length : 0;
  int r;
  // accept4 sets close-on-exec in the same step as it creates the descriptor, so a fork and exec
  // in another thread cannot slip in between.
  do r = accept4(fd, static_cast<sockaddr*>(address), length != nullptr ? &len : nullptr, SOCK_CLOEXEC);
  while (r < 0 && errno == EINTR);
  // On success this is the address's full size, which can exceed the buffer's size when the host
  // had to cut the address short.
  if (length != nullptr) *length = len;
  return r;
}

int64_t platform_send(int32_t fd, const void* buffer, uint64_t length, int32_t flags) {
  // May send fewer bytes than asked, so stream callers must loop over the rest. The flags are not
  // added to: without PLATFORM_MSG_NOSIGNAL, a send on a stream whose peer has closed raises
  // SIGPIPE.
  return send(fd, buffer, length, flags);
}

int64_t platform_recv(int32_t fd, void* buffer, uint64_t length, int32_t flags) {
  // For a non-zero length on a stream, 0 means the peer has finished sending; a socket with
  // nothing to read yet gives -1 with EAGAIN when non-blocking.
  return recv(fd, buffer, length, flags);
}

int64_t platform_sendto(int32_t fd, const void* buffer, uint64_t length, int32_t flags, const void* address,
                        uint32_t address_length) {
  return sendto(fd, buffer, length, flags, static_cast<const sockaddr*>(address), address_length);
}

int64_t platform_recvfrom(int32_t fd, void* buffer, uint64_t length, int32_t flags, void* address,
                          uint32_t* address_length) {
  socklen_t len = address_length != nullptr ? *address_length : 0;
  const ssize_t r = recvfrom(fd, buffer, length, flags, static_cast<sockaddr*>(address),
                             address_length != nullptr ? &len : nullptr);
  if (address_length != nullptr) *address_length = len;
  return r;
}

int platform_setsockopt(int32_t fd, int32_t level, int32_t name, const void* value, uint32_t length) {
  return setsockopt(fd, level, name, value, length);
}

int platform_getsockopt(int32_t fd, int32_t level, int32_t name, void* value, uint32_t* length) {
  // Unlike platform_accept, length must not be null here: it is read before the call and written
  // after it, even when the call fails.
  socklen_t len = *length;
  const int r = getsockopt(fd, level, name, value, &len);
  *length = len;
  return r;
}

int platform_shutdown(int32_t fd, int32_t how) { return shutdown(fd, how); }

int platform_getpeername(int32_t fd, void* address, uint32_t* length) {
  socklen_t len = *length;
  const int r = getpeername(fd, static_cast<sockaddr*>(address), &len);
  *length = len;
  return r;
}

int platform_getsockname(int32_t fd, void* address, uint32_t* length) {
  socklen_t len = *length;
  const int r = getsockname(fd, static_cast<sockaddr*>(address), &len);
  *length = len;
  return r;
}

int platform_poll_input(int32_t fd, int32_t timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A result above 0 can also mean an error or hang-up, which poll reports without being asked, so
  // the following read may fail or find the end of the stream. A negative time-out waits without
  // limit.
  return poll(&p, 1, timeout_ms);
}

int platform_poll_events(int32_t fd, int16_t events, int32_t timeout_ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, timeout_ms);
}

int platform_resolve_stream(const char* host, const char* port, PlatformStreamAddr* out, int capacity,
                            int* count) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  *count = 0;
  const int r = getaddrinfo(host, port, &hints, &list);
  if (r != 0) return r;
  for (const addrinfo* a = list; a != nullptr && *count < capacity; a = a->ai_next) {
    // An address too large for the record's 112 bytes is passed over without using a slot, so the
    // copy below cannot overrun; IPv4 needs 16 bytes and IPv6 28.
    if (a->ai_addrlen > sizeof out->address) continue;
    PlatformStreamAddr& o = out[(*count)++];
    o.family = a->ai_family;
    o.protocol = a->ai_protocol;
    o.length = a->ai_addrlen;
    o.pad = 0;
    std::memcpy(o.address, a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(list);
  return 0;
}

const char* platform_resolver_text(int code) { return gai_strerror(code); }

int platform_get_status_flags(int32_t fd) { return fcntl(fd, F_GETFL); }
// Replaces the whole set of changeable flags, so a caller adding PLATFORM_O_NONBLOCK must first
// read the current ones and or it in.
int platform_set_status_flags(int32_t fd, int32_t flags) { return fcntl(fd, F_SETFL, flags); }
int platform_get_fd_flags(int32_t fd) { return fcntl(fd, F_GETFD); }

// The copy shares file offset and status flags with fd, so making one non-blocking affects the
// other; only the close-on-exec flag is separate.
int platform_dup_cloexec_from(int32_t fd, int32_t lowest) { return fcntl(fd, F_DUPFD_CLOEXEC, lowest); }
int platform_dup_from(int32_t fd, int32_t lowest) { return fcntl(fd, F_DUPFD, lowest); }

int platform_unread_bytes(int32_t fd, int32_t* count) {
  // Starting from zero makes *count 0 when the ioctl fails.
  int n = 0;
  const int r = ioctl(fd, FIONREAD, &n);
  *count = n;
  return r;
}

void platform_inet_text(uint32_t network_address, char out[16]) {
  in_addr a{};
  a.s_addr = network_address;
  if (inet_ntop(AF_INET, &a, out, 16) == nullptr) out[0] = 0;
}

uint32_t platform_inet_addr(const char* text) { return inet_addr(text); }

int platform_resolve_ipv4(const char* host, uint32_t* out, int capacity) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Every resolver failure becomes a count of 0; callers that need the reason use
  // platform_resolve_stream, which returns the code.
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  int n = 0;
  for (const addrinfo* a = list; a != nullptr && n < capacity; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    out[n++] = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
  }
  freeaddrinfo(list);
  return n;
}

int platform_unlink(const char* path) { return unlink(path); }
char* platform_getenv(const char* name) { return getenv(name); }

int platform_sigaction_swap(int32_t signal_number, void (*handler)(int32_t, void*, void*), int32_t flags,
                            uint64_t* old_handler, int32_t* old_flags) {
  struct sigaction action {};
  struct sigaction previous {};
  // The handler is always installed in the three-argument form, which is why SA_SIGINFO is forced
  // on below whatever flags the caller gives.
  action.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | flags;
  // On failure neither out-parameter is written. On success the old flags must be kept with the
  // old handler: SA_SIGINFO in them tells whether it takes three arguments or one, and a
  // one-argument value may be SIG_DFL or SIG_IGN rather than a function.
  if (sigaction(signal_number, &action, &previous) != 0) return -1;
  *old_flags = previous.sa_flags;
  *old_handler = (previous.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<uint64_t>(previous.sa_sigaction)
                                                        : reinterpret_cast<uint64_t>(previous.sa_handler);
  return 0;
}

// inet_pton's 0 and -1 both become 0. It wants all four decimal parts, so "127.1" is refused here
// although platform_inet_addr accepts it.
int platform_inet_pton4(const char* text, uint8_t out[4]) { return inet_pton(AF_INET, text, out) == 1 ? 1 : 0; }
int platform_inet_pton6(const char* text, uint8_t out[16]) { return inet_pton(AF_INET6, text, out) == 1 ? 1 : 0; }

void platform_inet6_text(const uint8_t address[16], char out[46]) {
  if (inet_ntop(AF_INET6, address, out, 46) == nullptr) out[0] = 0;
}

int platform_gethostname(char* buffer, uint32_t size) {
  // Without this check, size - 1 would wrap round and the terminator would land far outside the
  // buffer.
  if (size == 0) return -1;
  const int r = gethostname(buffer, size);
  // A name cut to fit may come back without its NUL, so the last byte is set in any case.
  buffer[size - 1] = 0;
  return r;
}

int platform_each_ipv4_interface(void (*fn)(void* user, const PlatformIfAddr* entry), void* user) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    // An interface can be listed without an address, and one with several IPv4 addresses appears
    // once for each.
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET) continue;
    PlatformIfAddr entry{};
    entry.name = e->ifa_name != nullptr ? e->ifa_name : "";
    memcpy(entry.address, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, 4);
    if (e->ifa_netmask != nullptr) {
      memcpy(entry.netmask, &reinterpret_cast<const sockaddr_in*>(e->ifa_netmask)->sin_addr, 4);
      entry.has_netmask = 1;
    }
    entry.up = (e->ifa_flags & IFF_UP) != 0 ? 1 : 0;
    entry.loopback = (e->ifa_flags & IFF_LOOPBACK) != 0 ? 1 : 0;
    // The entry lives on this stack frame and its name points into the list freed below, so fn
    // must copy whatever it keeps. It has no way to stop the walk early.
    fn(user, &entry);
  }
  freeifaddrs(list);
  return 0;
}

int platform_hardware_address(const char* name, uint8_t out[6]) {
  // The socket only gives the ioctl a descriptor to work on; nothing is sent through it.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq request{};
  // strncpy adds no NUL when the name fills the 15 bytes, hence the explicit one after it; longer
  // names are cut.
  strncpy(request.ifr_name, name, 15);
  request.ifr_name[15] = 0;
  const int r = ioctl(fd, SIOCGIFHWADDR, &request);
  if (r == 0) memcpy(out, request.ifr_hwaddr.sa_data, 6);
  (void)close(fd);
  return r == 0 ? 0 : -1;
}

}  // extern "C"

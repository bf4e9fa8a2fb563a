// Sockets: the calls of the network library, one host call each, in the
// system-call style of files.h (-1 and errno on failure). Constants are the
// host's, checked against its headers in net_sockets.cpp; socket addresses
// are the host's own layouts (PlatformInetAddr, PlatformUnixAddr).
#pragma once

#include "platform/files.h"             // PLATFORM_O_NONBLOCK
#include "platform/processes/process_services.h"  // platform_chmod

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int32_t {
  PLATFORM_AF_UNIX = 1,
  PLATFORM_AF_INET = 2,
  PLATFORM_AF_INET6 = 10,
  PLATFORM_SOCK_STREAM = 1,
  PLATFORM_SOCK_DGRAM = 2,
  PLATFORM_SOCK_CLOEXEC = 0x80000,  // or-ed into a socket's type
  PLATFORM_IPPROTO_TCP = 6,
  PLATFORM_IPPROTO_UDP = 17,
  PLATFORM_TCP_NODELAY = 1,
  PLATFORM_SOL_SOCKET = 1,
  PLATFORM_SO_REUSEADDR = 2,
  PLATFORM_SO_SNDBUF = 7,
  PLATFORM_SO_REUSEPORT = 15,
  PLATFORM_SO_RCVTIMEO = 20,
  PLATFORM_MSG_NOSIGNAL = 0x4000,
  PLATFORM_MSG_DONTWAIT = 0x40,
  PLATFORM_SHUT_RDWR = 2,
  PLATFORM_SIGPIPE = 13,
  PLATFORM_EAGAIN = 11,
  PLATFORM_EINTR = 4,
  PLATFORM_EBADF = 9,
  PLATFORM_EINVAL = 22,
  PLATFORM_EEXIST = 17,
  PLATFORM_ENFILE = 23,
  PLATFORM_EMFILE = 24,
  PLATFORM_EADDRINUSE = 98,
  PLATFORM_ECONNREFUSED = 111,
  PLATFORM_ENOENT = 2,
  PLATFORM_EINPROGRESS = 115,
  PLATFORM_SO_ERROR = 4,
  PLATFORM_POLLIN = 0x1,
  PLATFORM_POLLOUT = 0x4,
  PLATFORM_UNIX_PATH_BYTES = 108,
};
// 0xFFFFFFFF: what platform_inet_addr gives for a text that is no address.
constexpr uint32_t PLATFORM_INADDR_NONE = 0xFFFFFFFFu;

// The IPv4 socket address: family, port and address in network order.
struct PlatformInetAddr {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};
static_assert(sizeof(PlatformInetAddr) == 16);
// The local socket address: family and a NUL-terminated path.
struct PlatformUnixAddr {
  uint16_t family;
  char path[PLATFORM_UNIX_PATH_BYTES];
};
static_assert(sizeof(PlatformUnixAddr) == 110);

// A receive time-out as the socket option holds it.
struct PlatformTimeval {
  int64_t seconds;
  int64_t microseconds;
};
static_assert(sizeof(PlatformTimeval) == 16);

int platform_socket(int32_t domain, int32_t type, int32_t protocol);
int platform_socketpair_stream(int32_t fds[2]);
int platform_bind(int32_t fd, const void* address, uint32_t length);
int platform_connect(int32_t fd, const void* address, uint32_t length);
int platform_listen(int32_t fd, int32_t backlog);
// The new descriptor, close-on-exec; *length is in and out.
int platform_accept(int32_t fd, void* address, uint32_t* length);
int64_t platform_send(int32_t fd, const void* buffer, uint64_t length, int32_t flags);
int64_t platform_recv(int32_t fd, void* buffer, uint64_t length, int32_t flags);
int64_t platform_sendto(int32_t fd, const void* buffer, uint64_t length, int32_t flags, const void* address,
                        uint32_t address_length);
int64_t platform_recvfrom(int32_t fd, void* buffer, uint64_t length, int32_t flags, void* address,
                          uint32_t* address_length);
int platform_setsockopt(int32_t fd, int32_t level, int32_t name, const void* value, uint32_t length);
int platform_getsockopt(int32_t fd, int32_t level, int32_t name, void* value, uint32_t* length);
int platform_shutdown(int32_t fd, int32_t how);
int platform_getpeername(int32_t fd, void* address, uint32_t* length);
int platform_getsockname(int32_t fd, void* address, uint32_t* length);
// poll for input: >0 ready, 0 timed out, -1 with errno.
int platform_poll_input(int32_t fd, int32_t timeout_ms);
// The descriptor's status flags (F_GETFL) and their change (F_SETFL).
int platform_get_status_flags(int32_t fd);
int platform_set_status_flags(int32_t fd, int32_t flags);
// The descriptor flags (F_GETFD): -1 with errno EBADF for no descriptor.
int platform_get_fd_flags(int32_t fd);
// A close-on-exec copy of fd on the lowest free descriptor >= lowest, or -1.
int platform_dup_cloexec_from(int32_t fd, int32_t lowest);
// The same without close-on-exec (F_DUPFD).
int platform_dup_from(int32_t fd, int32_t lowest);
// The bytes waiting to be read on a socket (FIONREAD) into *count; 0 or -1.
int platform_unread_bytes(int32_t fd, int32_t* count);
// The dotted-decimal text of a network-order address into out (16 bytes).
void platform_inet_text(uint32_t network_address, char out[16]);
// inet_addr: the network-order address of a dotted text, or INADDR_NONE.
uint32_t platform_inet_addr(const char* text);
// The IPv4 addresses of a host name, in the resolver's order, into out (at
// most capacity); the count, 0 when the name does not resolve.
int platform_resolve_ipv4(const char* host, uint32_t* out, int capacity);
int platform_unlink(const char* path);
// inet_pton for IPv4 (4 bytes) and IPv6 (16 bytes): 1 when the text is an
// address of that family, else 0.
int platform_inet_pton4(const char* text, uint8_t out[4]);
int platform_inet_pton6(const char* text, uint8_t out[16]);
// The inet_ntop text of 16 IPv6 address bytes into out (46 bytes).
void platform_inet6_text(const uint8_t address[16], char out[46]);
// gethostname into buffer (NUL-terminated within size); 0 or -1.
int platform_gethostname(char* buffer, uint32_t size);
// One IPv4 address of an interface, as getifaddrs gives them.
struct PlatformIfAddr {
  const char* name;
  uint8_t address[4];        // network order
  uint8_t netmask[4];
  int32_t has_netmask;
  int32_t up;                // IFF_UP
  int32_t loopback;          // IFF_LOOPBACK
};
// Calls fn for every IPv4 address of the host's interfaces, in getifaddrs
// order; 0, or -1 when the system gave no list.
int platform_each_ipv4_interface(void (*fn)(void* user, const PlatformIfAddr* entry), void* user);
// The hardware address of the named interface (SIOCGIFHWADDR); 0 or -1.
int platform_hardware_address(const char* name, uint8_t out[6]);
char* platform_getenv(const char* name);

// One address of a stream-socket lookup: what socket() and connect() take.
struct PlatformStreamAddr {
  int32_t family;
  int32_t protocol;
  uint32_t length;
  uint32_t pad;
  uint8_t address[112];
};
static_assert(sizeof(PlatformStreamAddr) == 128);
// The stream addresses of host and port (any family, only families the
// host has configured), in the resolver's order, into out (at most
// capacity); 0 with *count set, or the resolver's error code.
int platform_resolve_stream(const char* host, const char* port, PlatformStreamAddr* out, int capacity,
                            int* count);
// The resolver's text for its error code.
const char* platform_resolver_text(int code);
// poll on one descriptor for the events: >0 ready, 0 timed out, -1 with errno.
int platform_poll_events(int32_t fd, int16_t events, int32_t timeout_ms);

}  // extern "C"

extern "C" {
// Installs handler (flags SA_SIGINFO and the given ones, empty mask) for the
// signal and gives the previous action's handler and flags; 0 or -1.
int platform_sigaction_swap(int32_t signal_number, void (*handler)(int32_t, void*, void*), int32_t flags,
                            uint64_t* old_handler, int32_t* old_flags);
}  // extern "C"

// V_NetConn: connect with a share of the time-out per resolved address,
// writes and reads that wait with poll on one deadline per call, the
// closed flag and the last error text, and the class's registration.
#include "net/netconn.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/net.h"
#include "platform/processes.h"
#include "text/print_builtins.h"

namespace zav::net {

namespace {

constexpr int64_t kMaxHostChars = 253;
constexpr int64_t kMinSlotMs = 2000;
constexpr int64_t kRecvMostBytes = 1048576;
constexpr int kMaxAddresses = 64;
// What NcConnectOne gives for a time-out: no system error number is this.
constexpr int kTimedOut = -1000;

int Errno() { return static_cast<int>(*platform_errno_location()); }

// One non-blocking connect: the descriptor, or -1 with *error set.
int32_t NcConnectOne(const PlatformStreamAddr& a, uint64_t deadline, int* error) {
  const int fd = platform_socket(a.family, static_cast<int32_t>(static_cast<uint32_t>(PLATFORM_SOCK_STREAM) | PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC),
                                 a.protocol);
  if (fd < 0) {
    *error = Errno();
    return -1;
  }
  (void)SetNoDelay(fd);
  if (platform_connect(fd, a.address, a.length) == 0) return fd;
  if (Errno() != PLATFORM_EINPROGRESS) {
    *error = Errno();
    (void)platform_close(fd);
    return -1;
  }
  const int w = NcWaitReady(fd, PLATFORM_POLLOUT, deadline);
  if (w <= 0) {
    *error = w == 0 ? kTimedOut : Errno();
    (void)platform_close(fd);
    return -1;
  }
  int32_t pending = 0;
  uint32_t length = sizeof pending;
  if (platform_getsockopt(fd, PLATFORM_SOL_SOCKET, PLATFORM_SO_ERROR, &pending, &length) != 0 || pending != 0) {
    *error = pending;
    (void)platform_close(fd);
    return -1;
  }
  return fd;
}

const char* NcLinkError(const NetConnLink* link) { return link != nullptr ? link->error : "no connection"; }

void LinkError(NetConnLink* link, const char* what, int error) {
  NcJoinError(link->error, link->host, what, error == kTimedOut ? "timed out" : platform_strerror(error));
}

NetConnState* StateOf(uint64_t* const* args) {
  const uint64_t* object = args != nullptr ? args[2] : nullptr;
  return object != nullptr ? reinterpret_cast<NetConnState*>(object[2]) : nullptr;
}
const uint64_t* ArgOf(uint64_t* const* args, int64_t count, int64_t i) {
  return i < count ? args[4 + i] : nullptr;
}
int64_t IntOf(uint64_t* const* args, int64_t count, int64_t i) {
  const uint64_t* p = ArgOf(args, count, i);
  return p != nullptr ? static_cast<int64_t>(LoadWordAt(p)) : 0;
}
void SetInt(uint64_t* cell, int64_t v) {
  if (cell != nullptr) cell[3] = static_cast<uint64_t>(v);
}
void SetText(uint64_t* cell, const char* bytes, uint64_t n) {
  if (cell != nullptr) BuiltinStoreString(reinterpret_cast<StringSlot*>(cell), n != 0 ? bytes : "", n);
}
void SetError(NetConnState* st, const char* text) { NcJoinError(st->lastError, text, nullptr, nullptr); }

}  // namespace

// n bytes of a text into a fixed buffer: 1 copied, 0 refused (missing or
// too long).
int NcCopyArgText(const uint64_t* value, char* buffer, uint64_t capacity) {
  buffer[0] = 0;
  if (value == nullptr || NoBuffer(value[1])) return 0;
  const char* text = reinterpret_cast<const char*>(value[1]);
  const uint64_t n = strnlen(text, value[0]);
  if (value[0] >= capacity) return 0;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return 1;
}

// 1 ready (an error or hang-up counts too), 0 deadline reached, -1 failed.
int NcWaitReady(int32_t fd, int16_t events, uint64_t deadline) {
  for (;;) {
    const uint64_t ms = NcRemainingMs(deadline);
    if (ms == 0) return 0;
    const int r = platform_poll_events(fd, events, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms));
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (Errno() != PLATFORM_EINTR) return -1;
  }
}

void NcJoinError(char* buffer, const char* a, const char* b, const char* c) {
  uint64_t n = 0;
  for (const char* part : {a, b, c}) {
    for (const char* q = part; q != nullptr && *q != 0 && n < kNetConnTextBytes - 1; ++q) buffer[n++] = *q;
  }
  buffer[n] = 0;
}

uint64_t NcMonotonicMs() { return static_cast<uint64_t>(GetMonotonicMs()); }

uint64_t NcRemainingMs(uint64_t deadline) {
  const uint64_t now = NcMonotonicMs();
  return now >= deadline ? 0 : deadline - now;
}

NetConnLink* NcOpen(const char* host, int64_t port, int64_t timeout_ms, char* error_text) {
  char name[kNetConnTextBytes + 16];
  (void)std::snprintf(name, sizeof name, "%s:%d", host, static_cast<int>(port));
  const int64_t host_chars = static_cast<int64_t>(std::strlen(host));
  if (host_chars == 0 || host_chars > kMaxHostChars || port < 1 || port > 65535) {
    NcJoinError(error_text, name, ": bad host or port", nullptr);
    return nullptr;
  }
  const uint64_t deadline = NcMonotonicMs() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
  char port_text[8];
  (void)std::snprintf(port_text, sizeof port_text, "%d", static_cast<int>(port));
  // Made for the call: a thread-wide array would be cleared at every
  // thread's start.
  struct Addresses {
    PlatformStreamAddr* at = static_cast<PlatformStreamAddr*>(platform_calloc(kMaxAddresses, sizeof(PlatformStreamAddr)));
    ~Addresses() { platform_free(at); }
  } held;
  PlatformStreamAddr* const list = held.at;
  if (list == nullptr) {
    NcJoinError(error_text, name, ": out of memory", nullptr);
    return nullptr;
  }
  int count = 0;
  const int r = platform_resolve_stream(host, port_text, list, kMaxAddresses, &count);
  if (r != 0) {
    NcJoinError(error_text, name, ": ", platform_resolver_text(r));
    return nullptr;
  }
  int tried = 0;
  int error = 0;
  int32_t fd = -1;
  for (int i = 0; i < count && fd < 0; ++i) {
    const uint64_t left = NcRemainingMs(deadline);
    if (left == 0) {
      error = kTimedOut;
      break;
    }
    uint64_t slot = left / static_cast<uint64_t>(count - tried);
    if (slot < static_cast<uint64_t>(kMinSlotMs)) slot = kMinSlotMs;
    if (slot > left) slot = left;
    ++tried;
    fd = NcConnectOne(list[i], NcMonotonicMs() + slot, &error);
  }
  if (fd < 0) {
    NcJoinError(error_text, name, ": connect: ", error == kTimedOut ? "timed out" : platform_strerror(error));
    const uint64_t n = std::strlen(error_text);
    if (n < kNetConnTextBytes - 1)
      (void)std::snprintf(error_text + n, kNetConnTextBytes - n, " (%d of %d addresses tried)", tried, count);
    return nullptr;
  }
  auto* link = static_cast<NetConnLink*>(platform_calloc(1, sizeof(NetConnLink)));
  if (link == nullptr) {
    (void)platform_close(fd);
    NcJoinError(error_text, name, ": out of memory", nullptr);
    return nullptr;
  }
  link->fd = fd;
  NcJoinError(link->host, host, nullptr, nullptr);
  error_text[0] = 0;
  return link;
}

int64_t NcSend(NetConnLink* link, const void* bytes, int64_t length, int64_t timeout_ms) {
  if (link == nullptr || link->fd < 0) return -1;
  const uint64_t deadline = NcMonotonicMs() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
  if (link->tlsOn == 1) return NcTlsSend(link, bytes, length, deadline);
  int64_t sent = 0;
  while (sent < length) {
    const int64_t n = platform_send(link->fd, static_cast<const char*>(bytes) + sent,
                                    static_cast<uint64_t>(length - sent), PLATFORM_MSG_NOSIGNAL);
    if (n >= 1) {
      sent += n;
      continue;
    }
    const int e = n < 0 ? Errno() : 0;
    if (n < 0 && (e == PLATFORM_EAGAIN || e == PLATFORM_EINTR)) {
      const int w = NcWaitReady(link->fd, PLATFORM_POLLOUT, deadline);
      if (w == 1) continue;
      LinkError(link, ": send: ", w == 0 ? kTimedOut : Errno());
      return -1;
    }
    LinkError(link, ": send: ", e);
    return -1;
  }
  return length;
}

int64_t NcRecv(NetConnLink* link, void* buffer, int64_t size, int64_t timeout_ms) {
  if (link == nullptr || link->fd < 0) return -1;
  const uint64_t deadline = NcMonotonicMs() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
  if (link->tlsOn == 1) return NcTlsRecv(link, buffer, size, deadline);
  for (;;) {
    const int64_t n = platform_recv(link->fd, buffer, static_cast<uint64_t>(size), 0);
    if (n >= 0) return n;
    const int e = Errno();
    if (e != PLATFORM_EAGAIN && e != PLATFORM_EINTR) {
      LinkError(link, ": recv: ", e);
      return -1;
    }
    const int w = NcWaitReady(link->fd, PLATFORM_POLLIN, deadline);
    if (w == 0) {
      LinkError(link, ": recv: ", kTimedOut);
      return -2;
    }
    if (w < 0) {
      LinkError(link, ": recv: ", Errno());
      return -1;
    }
  }
}

void NcCloseLink(NetConnLink* link) {
  if (link == nullptr) return;
  NcCloseTls(link);
  if (link->fd >= 0) (void)platform_close(link->fd);
  link->fd = -1;
  platform_free(link);
}

namespace {

ZAV_ENTRY uint64_t NcNew() { return reinterpret_cast<uint64_t>(platform_calloc(1, sizeof(NetConnState))); }

ZAV_ENTRY uint64_t NcDelete(uint64_t raw) {
  auto* st = reinterpret_cast<NetConnState*>(raw);
  if (st == nullptr) return 0;
  NcCloseLink(st->link);
  platform_free(st);
  return 0;
}

ZAV_ENTRY int64_t NcConnect(uint64_t* const* args, int64_t count, uint64_t* cell) {
  SetInt(cell, 0);
  NetConnState* st = StateOf(args);
  if (st == nullptr) return 0;
  if (st->link != nullptr) {
    NcCloseLink(st->link);
    st->link = nullptr;
  }
  st->closed = 0;
  char host[kNetConnTextBytes];
  if (NcCopyArgText(ArgOf(args, count, 0), host, sizeof host) == 0) {
    SetError(st, "Connect: empty or too long host name");
    st->closed = 1;
    return 0;
  }
  st->link = NcOpen(host, IntOf(args, count, 1), IntOf(args, count, 2), st->lastError);
  if (st->link == nullptr) {
    st->closed = 1;
    return 0;
  }
  SetInt(cell, 1);
  return 0;
}

ZAV_ENTRY int64_t NcSendMethod(uint64_t* const* args, int64_t count, uint64_t* cell) {
  NetConnState* st = StateOf(args);
  if (st == nullptr) return 0;
  if (st->link == nullptr) {
    SetError(st, "Send: not connected");
    SetInt(cell, -1);
    return 0;
  }
  const uint64_t* data = ArgOf(args, count, 0);
  if (data == nullptr || NoBuffer(data[1]) || data[0] == 0) {
    SetInt(cell, 0);
    return 0;
  }
  const int64_t r = NcSend(st->link, reinterpret_cast<const void*>(data[1]), static_cast<int64_t>(data[0]),
                           IntOf(args, count, 1));
  if (r < 0) {
    SetError(st, NcLinkError(st->link));
    if (std::strstr(st->lastError, "timed out") != nullptr) {
      SetInt(cell, -2);
      return 0;
    }
    st->closed = 1;
  }
  SetInt(cell, r);
  return 0;
}

ZAV_ENTRY int64_t NcRecvMethod(uint64_t* const* args, int64_t count, uint64_t* cell) {
  NetConnState* st = StateOf(args);
  if (st == nullptr) return 0;
  if (st->link == nullptr) {
    SetError(st, "Recv: not connected");
    SetText(cell, "", 0);
    return 0;
  }
  auto n = static_cast<uint64_t>(IntOf(args, count, 0));
  if (n == 0) n = 1;
  if (n > static_cast<uint64_t>(kRecvMostBytes)) n = kRecvMostBytes;
  auto* buffer = static_cast<char*>(platform_malloc(n));
  if (buffer == nullptr) {
    SetError(st, "Recv: out of memory");
    SetText(cell, "", 0);
    return 0;
  }
  const int64_t r = NcRecv(st->link, buffer, static_cast<int64_t>(n), IntOf(args, count, 1));
  if (r > 0) {
    SetText(cell, buffer, static_cast<uint64_t>(r));
  } else {
    if (r == 0) {
      st->closed = 1;
      NcJoinError(st->lastError, st->link->host, ": closed by the peer", nullptr);
    } else {
      if (r == -1) st->closed = 1;
      SetError(st, NcLinkError(st->link));
    }
    SetText(cell, "", 0);
  }
  platform_free(buffer);
  return 0;
}

ZAV_ENTRY int64_t NcClosed(uint64_t* const* args, int64_t, uint64_t* cell) {
  const NetConnState* st = StateOf(args);
  SetInt(cell, st == nullptr || st->link == nullptr || st->closed != 0 ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t NcLastError(uint64_t* const* args, int64_t, uint64_t* cell) {
  const NetConnState* st = StateOf(args);
  const char* text = st != nullptr ? st->lastError : "";
  SetText(cell, text, std::strlen(text));
  return 0;
}

ZAV_ENTRY int64_t NcClose(uint64_t* const* args, int64_t, uint64_t* cell) {
  NetConnState* st = StateOf(args);
  if (st != nullptr) {
    NcCloseLink(st->link);
    st->link = nullptr;
    st->closed = 1;
  }
  SetInt(cell, 0);
  return 0;
}

struct NetConnRow {
  const char* signature;
  ScriptBuiltin entry;
};
const NetConnRow kNetConnRows[] = {
    {"int Connect string ptr int ptr int ptr", NcConnect},
    {"int StartTls string ptr int ptr", NcStartTls},
    {"int StartTlsCa string ptr string ptr int ptr", NcStartTlsCa},
    {"int Send string ptr int ptr", NcSendMethod},
    {"string Recv int ptr int ptr", NcRecvMethod},
    {"int Closed", NcClosed},
    {"string LastError", NcLastError},
    {"int Close", NcClose},
    {nullptr, nullptr},
};

}  // namespace

const BinaryClassDesc* NetConnClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_NetConn";
    d.Constructor = reinterpret_cast<uint64_t>(&NcNew);
    d.Destructor = reinterpret_cast<uint64_t>(&NcDelete);
    d.Methods = reinterpret_cast<const uint64_t*>(kNetConnRows);
    return d;
  }();
  return &desc;
}

}  // namespace zav::net

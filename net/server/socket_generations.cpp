// Socket handles checked by generation, and the peer's IP address as
// numbers. A pooled record is handed out again with a new generation, so a
// (handle, generation) pair kept by a script names one connection only.
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/v_server.h"

namespace zav::net {

namespace {

uint64_t BigEndian(const uint8_t* bytes, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}

// Whether the 16 address bytes are an IPv4 address mapped into IPv6.
bool Mapped(const uint8_t* a) {
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xFF && a[11] == 0xFF;
}

// The peer of the record's descriptor: its family (0 when there is none)
// and, in *address, its address bytes (4 or 16).
int PeerOf(const TN_SOCKET* s, const uint8_t** address, uint8_t (&buffer)[128]) {
  const auto fd = static_cast<int32_t>(s->fd);
  if (fd <= 0) return 0;
  uint32_t length = sizeof buffer;
  if (platform_getpeername(fd, buffer, &length) != 0) return 0;
  const int family = buffer[0] | (buffer[1] << 8);
  *address = family == PLATFORM_AF_INET ? buffer + 4 : buffer + 8;
  return family;
}

// The handle argument when it is given and not 0, else null (result 0).
const TN_SOCKET* GivenSocket(uint64_t* call, const char* name, void* tc) {
  SetResult(tc, 0);
  const int64_t* handle = IntArg(call, 1);
  if (handle == nullptr || *handle == 0) return nullptr;
  return SocketArg(call, name, tc);
}

}  // namespace

uint64_t V_Network_V_Server_GenOk(const uint64_t* call, int n) {
  const int64_t* handle = IntArg(call, 1);
  const int64_t* generation = IntArg(call, 1 + n);
  if (handle == nullptr || *handle == 0 || generation == nullptr) return 1;
  const auto h = static_cast<uint64_t>(*handle);
  if (CheckSocketHandle(h, "V_Network_V_Server_GenOk", nullptr) != 0) return 0;
  return SocketGenMatches(reinterpret_cast<const TN_SOCKET*>(h), static_cast<uint64_t>(*generation));
}

void V_Server_GetSockGen(uint64_t* call, uint64_t, void* tc) {
  const TN_SOCKET* s = GivenSocket(call, "V_Network_V_Server_GetSockGen", tc);
  if (s != nullptr) SetResult(tc, static_cast<int64_t>(__atomic_load_n(&s->gen, __ATOMIC_ACQUIRE)));
}

// The checked forms: the plain method with the same call when the
// generation passes, else failed (nothing else is touched).
#define GEN_CHECKED(name, plain, position, failed)  \
  void V_Server_##name(uint64_t* call, uint64_t unused, void* tc) { \
    if (V_Network_V_Server_GenOk(call, position) == 0) {          \
      SetResult(tc, failed);                                       \
      return;                                                      \
    }                                                              \
    plain(call, unused, tc);                                       \
  }
GEN_CHECKED(CloseGen, V_Server_Close, 1, -2)
GEN_CHECKED(SendBufGen, V_Server_SendBuf, 3, -2)
GEN_CHECKED(ASendBufGen, V_Server_ASendBuf, 3, -2)
GEN_CHECKED(RecvGen, V_Server_Recv, 3, -5)
GEN_CHECKED(AReceiveBufGen, V_Server_AReceiveBuf, 3, -5)
#undef GEN_CHECKED

void V_Server_GetPeerIpV4(uint64_t* call, uint64_t, void* tc) {
  const TN_SOCKET* s = GivenSocket(call, "V_Network_V_Server_GetPeerIpV4", tc);
  if (s == nullptr) return;
  uint8_t buffer[128] = {};
  const uint8_t* a = nullptr;
  const int family = PeerOf(s, &a, buffer);
  if (family == PLATFORM_AF_INET) SetResult(tc, static_cast<int64_t>(BigEndian(a, 4)));
  if (family == PLATFORM_AF_INET6 && Mapped(a)) SetResult(tc, static_cast<int64_t>(BigEndian(a + 12, 4)));
}

void V_Server_GetPeerIpV6(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, 0);
  int64_t* high = IntArg(call, 2);
  int64_t* low = IntArg(call, 3);
  if (high != nullptr) *high = 0;
  if (low != nullptr) *low = 0;
  const TN_SOCKET* s = GivenSocket(call, "V_Network_V_Server_GetPeerIpV6", tc);
  if (s == nullptr) return;
  uint8_t buffer[128] = {};
  const uint8_t* a = nullptr;
  const int family = PeerOf(s, &a, buffer);
  if (family == PLATFORM_AF_INET || (family == PLATFORM_AF_INET6 && Mapped(a))) {
    if (low != nullptr) *low = static_cast<int64_t>(BigEndian(family == PLATFORM_AF_INET ? a : a + 12, 4));
    SetResult(tc, 4);
  } else if (family == PLATFORM_AF_INET6) {
    if (high != nullptr) *high = static_cast<int64_t>(BigEndian(a, 8));
    if (low != nullptr) *low = static_cast<int64_t>(BigEndian(a + 8, 8));
    SetResult(tc, 6);
  }
}

}  // namespace zav::net

// The per-socket control of a script that drives its connections: the
// object that receives a socket's events (its extension info or its
// continuous state), the number kept with it, the re-arming of its
// one-shot registration, permanence, the closed test and the close; and
// three settings of the whole library (back-pressure word, trace level,
// read counter).
#include <cstring>

#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

constexpr uint32_t kRearmEvents = 0x40002019;        // one-shot, RDHUP, HUP, ERR, IN
constexpr uint32_t kRearmWriteEvents = 0x4000201D;   // the same and OUT

// The server's event loop, or null without a connection object or loop.
EpollSocket* LoopOf(const uint64_t* call) {
  const IpProto* p = RecordOf(call)->ip_proto;
  return p != nullptr ? static_cast<EpollSocket*>(p->epollSocket) : nullptr;
}

// A script assignment of one value to another, through the host; without
// the host's entry the words are copied.
void AssignVariant(uint64_t* destination, const uint64_t* source) {
  if (g_VnHost.ExecEq_Variant != 0) {
    (void)reinterpret_cast<uint64_t (*)(uint64_t*, const uint64_t*)>(g_VnHost.ExecEq_Variant)(destination, source);
  } else {
    std::memcpy(destination, source, 3 * sizeof(uint64_t));
  }
}

void Rearm(uint64_t* call, void* tc, const char* name, uint32_t events) {
  TN_SOCKET* s = SocketArg(call, name, tc, 0);
  if (s == nullptr) return;
  SetResult(tc, 0);
  EpollSocket* loop = LoopOf(call);
  const auto fd = static_cast<int32_t>(s->fd);
  if (loop == nullptr || fd <= 0 || s->released != 0 || s->closed != 0) return;
  EpollEventRecord ev{events, 0, reinterpret_cast<uint64_t>(s)};
  if (platform_epoll_ctl(static_cast<int>(loop->efd), PLATFORM_EPOLL_CTL_MOD, fd, &ev) == 0) SetResult(tc, 1);
}

}  // namespace

void V_Server_IncReadCount(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_IncReadCount", tc);
  if (s != nullptr) s->readCount = s->readCount + 1;
}

void V_Server_GetExtInfo(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_GetExtInfo", tc);
  if (s != nullptr) AssignVariant(reinterpret_cast<uint64_t*>(call[5]), s->context);
}

void V_Server_SetExtInfo(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SetExtInfo", tc);
  if (s != nullptr) AssignVariant(s->context, reinterpret_cast<const uint64_t*>(call[5]));
}

void V_Server_GetExtType(uint64_t* call, uint64_t, void* tc) {
  const TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_GetExtType", tc, 0);
  if (s != nullptr) SetResult(tc, static_cast<int64_t>(s->extType));
}

void V_Server_SetExtType(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SetExtType", tc, 0);
  if (s == nullptr) return;
  const auto type = static_cast<uint64_t>(*IntArg(call, 2));
  s->extType = type;
  if (s->released == 0 && s->closed == 0) s->lastActivityMs = GetTickMs();
  if (type != 0) s->state = 3;
}

void V_Server_MakePermanent(uint64_t* call, uint64_t, void* tc) {
  EpollSocket* loop = LoopOf(call);
  if (loop == nullptr) return;
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_MakePermanent", tc, 0);
  if (s != nullptr) (void)MakeSocketPermanent(loop, s);
}

void V_Server_AlwaysPermanent(uint64_t* call, uint64_t, void*) {
  EpollSocket* loop = LoopOf(call);
  if (loop != nullptr) loop->always_permanent = 1;
}

void V_Server_SetBackpressurePtr(uint64_t* call, uint64_t, void* tc) {
  (void)V_Network_SetBackpressurePtr(reinterpret_cast<int64_t*>(*IntArg(call, 1)));
  SetResult(tc, 1);
}

void V_Server_SetTraceLevel(uint64_t* call, uint64_t, void* tc) {
  vn_trace_level = static_cast<int32_t>(static_cast<uint32_t>(*IntArg(call, 1)));
  SetResult(tc, vn_trace_level);
}

// The handle is not checked with a report; a value that names no socket
// record counts as closed instead of being read.
void V_Server_IsSocketClosed(uint64_t* call, uint64_t, void* tc) {
  const auto handle = static_cast<uint64_t>(*IntArg(call, 1));
  SetResult(tc, !IsSocketRecord(handle) || reinterpret_cast<const TN_SOCKET*>(handle)->closed != 0 ? 1 : 0);
}

void V_Server_RearmEpoll(uint64_t* call, uint64_t, void* tc) {
  Rearm(call, tc, "V_Network_V_Server_RearmEpoll", kRearmEvents);
}

void V_Server_EnableWriteEpoll(uint64_t* call, uint64_t, void* tc) {
  Rearm(call, tc, "V_Network_V_Server_EnableWriteEpoll", kRearmWriteEvents);
}

void V_Server_SetContiniousState(uint64_t* call, uint64_t, void* tc) {
  static const char kName[] = "V_Network_V_Server_SetContiniousState";
  const auto object = *reinterpret_cast<const uint64_t*>(call[5]);
  const auto func = static_cast<uint64_t>(*IntArg(call, 3));
  const auto value = static_cast<uint64_t>(*IntArg(call, 4));
  const uint64_t words[4] = {func != 0 ? uint64_t{1} : 0, func != 0 ? object : 0, func, func != 0 ? value : 0};
  // The handle is checked before each store; a refusal keeps the stores made.
  for (int i = 0; i < 4; ++i) {
    TN_SOCKET* s = SocketArg(call, kName, tc);
    if (s == nullptr) return;
    if (i == 1) {
      __atomic_store_n(&s->callbackData[1], words[1], __ATOMIC_RELAXED);
    } else {
      s->callbackData[i] = words[i];
    }
  }
}

void V_Server_Close(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_Close", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  SetResult(tc, p != nullptr ? p->methods->CloseSocket(p, s) : 0);
}

}  // namespace zav::net

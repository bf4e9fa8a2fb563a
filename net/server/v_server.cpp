// The V_Server record and the methods built on it so far: the constructor,
// the option setters and the socket I/O methods. Every method gets the
// call block (word 2 the script object, from word 4 on one argument
// address per parameter), a word it does not use and the calling thread
// context, whose result slot is what the script sees.
#include <cstring>

#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/v_server.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "platform/thread_context.h"

namespace zav::net {

uint64_t set_context_warnings = 0;

TN_SOCKET* SocketArg(const uint64_t* call, const char* name, void* tc, int64_t refused) {
  const auto handle = LoadWordAt(IntArg(call, 1));
  if (CheckSocketHandle(handle, name, tc) != 0) {
    SetResult(tc, refused);
    return nullptr;
  }
  return reinterpret_cast<TN_SOCKET*>(handle);
}

// Gives the string variable {length, text} room for bytes bytes.
void SizeStringVar(uint64_t* var, uint64_t bytes) {
  if (NoBuffer(var[1])) {
    if (g_VnHost.alloc_ch != 0) {
      (void)reinterpret_cast<char* (*)(uint64_t*, uint64_t)>(g_VnHost.alloc_ch)(&var[1], bytes);
    } else {
      var[1] = reinterpret_cast<uint64_t>(VnAlloc(bytes));
    }
  } else if (g_VnHost.realloc_ch != 0) {
    (void)reinterpret_cast<int64_t (*)(uint64_t*, uint64_t)>(g_VnHost.realloc_ch)(&var[1], bytes);
  } else {
    var[1] = reinterpret_cast<uint64_t>(platform_realloc(reinterpret_cast<void*>(var[1]), bytes));
  }
}

uint64_t VServerConstruct() {
  auto* r = static_cast<VServerRecord*>(VnAlloc(sizeof(VServerRecord)));
  if (r == nullptr) return 0;
  std::memset(r, 0, sizeof *r);
  r->on_accept_slot = r->on_socket_close_slot = r->on_connection_slot = r->on_error_slot = r->on_epoll_event_slot = -1;
  return reinterpret_cast<uint64_t>(r);
}

void V_Server_UseEpoll(uint64_t* call, uint64_t, void* tc) {
  RecordOf(call)->use_epoll = 1;
  SetResult(tc, 1);
}

void V_Server_SetKeepAlive(uint64_t* call, uint64_t, void*) { RecordOf(call)->keep_alive = 1; }

void V_Server_SetEdgeTriggered(uint64_t* call, uint64_t, void*) {
  RecordOf(call)->edge_triggered = *IntArg(call, 1);
}

namespace {

// A read of a socket argument into the buffer of argument 2 for the count
// of argument 3, which gets the count read: by the high-level receive or by
// the connection's Read method; the read's result.
void ReadIntoBuffer(uint64_t* call, void* tc, const char* method, bool high_level) {
  TN_SOCKET* s = SocketArg(call, method, tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  int64_t* count = IntArg(call, 3);
  int64_t n = *count;
  void* buffer = reinterpret_cast<void*>(*IntArg(call, 2));
  const int64_t r = high_level ? RecvHL(p, s, buffer, &n) : p->methods->Read(p, s, buffer, &n);
  *count = n;
  SetResult(tc, r);
}

}  // namespace

void V_Server_Recv(uint64_t* call, uint64_t, void* tc) { ReadIntoBuffer(call, tc, "V_Network_V_Server_Recv", true); }

void V_Server_ReceiveBuf(uint64_t* call, uint64_t, void* tc) {
  ReadIntoBuffer(call, tc, "V_Network_V_Server_ReceiveBuf", false);
}

void V_Server_Receive(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_Receive", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  const auto* terminator = reinterpret_cast<const uint64_t*>(call[5]);
  const char* text = NoBuffer(terminator[1]) ? "" : reinterpret_cast<const char*>(terminator[1]);
  SetResult(tc, p->methods->ReadUntil(p, s, reinterpret_cast<char*>(*IntArg(call, 3)), IntArg(call, 4), text));
}

void V_Server_ReceiveInt(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_ReceiveInt", tc);
  if (s == nullptr) return;
  SetResult(tc, ReceiveInt(RecordOf(call)->ip_proto, s, IntArg(call, 2), "V_Server"));
}

void V_Server_ReceiveStr(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_ReceiveStr", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  auto* var = reinterpret_cast<uint64_t*>(call[5]);
  uint32_t length = 0;
  int64_t got = 4;
  const int64_t r = p->methods->Read(p, s, &length, &got);
  if ((r == 0 && got != 4) || (r == 0 && length > kWireStringLimit)) {
    (void)platform_fprintf(platform_stderr,
                           "V_Server_ReceiveStr: protocol error, length %lu (%lu prefix bytes, limit %lu): "
                           "connection closed\n",
                           static_cast<uint64_t>(length), static_cast<uint64_t>(got), kWireStringLimit);
    (void)DropConnection(p, s);
    SetResult(tc, -1);
    return;
  }
  if (r != 0) {
    SetResult(tc, -1);
    return;
  }
  SizeStringVar(var, uint64_t{length} + 1);
  if (NoBuffer(var[1])) {
    SetResult(tc, -1);
    return;
  }
  var[0] = length;
  if (CheckSocketHandle(reinterpret_cast<uint64_t>(s), "V_Network_V_Server_ReceiveStr", tc) != 0) {
    SetResult(tc, -2);
    return;
  }
  int64_t want = length;
  const int64_t rr = length == 0 ? 0 : p->methods->Read(p, s, reinterpret_cast<void*>(var[1]), &want);
  KeepReceivedBytes(var, want, length);
  SetResult(tc, rr != 0 ? -1 : 0);
}

void V_Server_ReceivePacket(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_ReceivePacket", tc);
  if (s == nullptr) return;
  SetResult(tc, ReadPacket(RecordOf(call)->ip_proto, s));
}

// Peer data reaches standard error only at trace level 3 or more, like the
// other detail lines.
void V_Server_AReceiveBuf(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_AReceiveBuf", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  auto* buffer = reinterpret_cast<uint8_t*>(*IntArg(call, 2));
  int64_t* count = IntArg(call, 3);
  int64_t n = *count;
  const int64_t r = AReceive(p, s, buffer, &n);
  *count = n;
  if (r == 0 && n >= 1 && n <= 8 && vn_trace_level >= 3) {
    (void)platform_fprintf(platform_stderr, "SRV_RECV8: got=%lu bytes: ", static_cast<uint64_t>(n));
    for (uint32_t i = 0; i < static_cast<uint64_t>(n); ++i) (void)platform_fprintf(platform_stderr, "%02x ", buffer[i]);
    (void)platform_fprintf(platform_stderr, "\n");
  }
  SetResult(tc, r);
}

void V_Server_SendBuf(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SendBuf", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  int64_t n = *IntArg(call, 3);
  SetResult(tc, p->methods->Write(p, s, reinterpret_cast<const void*>(*IntArg(call, 2)), &n));
}

void V_Server_ASendBuf(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_ASendBuf", tc);
  if (s == nullptr) return;
  int64_t n = *IntArg(call, 3);
  SetResult(tc, AWrite(RecordOf(call)->ip_proto, s, reinterpret_cast<const void*>(*IntArg(call, 2)), &n));
}

void V_Server_SendInt(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SendInt", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  const auto value = static_cast<uint32_t>(*IntArg(call, 2));
  int64_t n = 4;
  SetResult(tc, p->methods->Write(p, s, &value, &n));
}

void V_Server_SendStr(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SendStr", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  const auto* var = reinterpret_cast<const uint64_t*>(call[5]);
  int64_t n = 4;
  int64_t r = p->methods->Write(p, s, var, &n);
  if (r == 0 && var[0] != 0) {
    if (CheckSocketHandle(reinterpret_cast<uint64_t>(s), "V_Network_V_Server_SendStr", tc) != 0) {
      SetResult(tc, -2);
      return;
    }
    int64_t length = static_cast<int64_t>(var[0]);
    r = p->methods->Write(p, s, reinterpret_cast<const void*>(var[1]), &length);
  }
  SetResult(tc, r);
}

void V_Server_GetPeerAdr(uint64_t* call, uint64_t, void* tc) {
  // The string result words of the context: {length, text}. A refused
  // handle leaves the empty string, not the text of an earlier call.
  auto* result = reinterpret_cast<uint64_t*>(&static_cast<ThreadContext*>(tc)->StrResultLen);
  result[0] = 0;
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_GetPeerAdr", tc);
  if (s == nullptr) return;
  // A buffer per thread, so that serving threads do not share one text.
  thread_local char text[16];
  GetPeerAddress(RecordOf(call)->ip_proto, s, text);
  const uint64_t n = std::strlen(text);
  SizeStringVar(result, n + 1);
  if (!NoBuffer(result[1])) {
    std::memcpy(reinterpret_cast<char*>(result[1]), text, n + 1);
    result[0] = n;
  }
  SetResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(text)));
}

void (*volatile g_VnWriteLockBusyHook)() = nullptr;

void V_Server_WriteLock(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_WriteLock", tc);
  if (s == nullptr) return;
  IpProto* p = RecordOf(call)->ip_proto;
  for (;;) {
    (void)BSpinLock(p, &s->bSpin, 1);
    if (s->writeOwner == 0) {
      s->writeOwner = VnThreadId();
      BSpinUnlock(&s->bSpin);
      return;
    }
    BSpinUnlock(&s->bSpin);
    if (void (*hook)() = g_VnWriteLockBusyHook; hook != nullptr) hook();
    SleepMs(1);
  }
}

void V_Server_WriteUnlock(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_WriteUnlock", tc);
  if (s == nullptr) return;
  // Under the lock the owner is tested and taken with, so a waiter sees the
  // release and what the owner wrote before it.
  (void)BSpinLock(RecordOf(call)->ip_proto, &s->bSpin, 1);
  s->writeOwner = 0;
  BSpinUnlock(&s->bSpin);
}

void V_Server_Flush(uint64_t* call, uint64_t, void* tc) {
  if (SocketArg(call, "V_Network_V_Server_Flush", tc) != nullptr) SetResult(tc, 0);
}

// Before the server has a connection object (ListenEx) there is no mode to
// set, as for SetNoWaitMode.
void V_Server_SetMode(uint64_t* call, uint64_t, void*) {
  IpProto* p = RecordOf(call)->ip_proto;
  if (p != nullptr) p->mode = *IntArg(call, 1);
}

void V_Server_SetContext(uint64_t*, uint64_t, void* tc) {
  if (__atomic_add_fetch(&set_context_warnings, 1, __ATOMIC_SEQ_CST) == 1) {
    const auto* c = static_cast<const ThreadContext*>(tc);
    (void)platform_fprintf(platform_stdout,
                           "[VN-SOCK] V_Server_SetContext: no socket argument, nothing written (ZAV line marker "
                           "%lu file index %lu, tid %d)\n",
                           c != nullptr ? c->SourceLine : 0, c != nullptr ? c->CurFI : 0,
                           static_cast<int>(platform_thread_tid()));
    (void)platform_fflush(platform_stdout);
  }
  SetResult(tc, 0);
}

}  // namespace zav::net

// V_Socket: construction, the connection generation, the mode and address
// handle methods, connect, close, the typed and raw sends and receives, the
// datagram methods and the two script handlers that the connection calls
// back (OnLostConnection, OnEagain). Every method works on the record's
// own connection object and passes it no socket record.
#include <cstring>

#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"
#include "platform/thread_context.h"

namespace zav::net {

namespace {

// Script calls arrive as an array of argument words; the methods find the socket record and its
// arguments there, work on the record's IpProto through its method table or shared helpers, and
// store the outcome with SetSocketResult. Connecting looks up the two script handlers, saves the
// context they must run in and advances conn_gen. Events later travel the other way, from the
// IpProto through its owner back to the record, and call the handlers in that saved context. The
// Gen forms compare a generation given by the script with conn_gen first, so a call meant for an
// earlier connection does not touch the present one.
constexpr int64_t kLineBufferBytes = 1048576;
constexpr uint64_t kAddressHandleBytes = 16;
constexpr uint64_t kSendTraceBytes = 8;

// Shared by the blocking and the event-driven connect. The handlers are looked up before the
// address is checked, so a call without an address answers -1 and still replaces them, but leaves
// the saved context and the generation alone.
void DoConnect(uint64_t* call, void* tc, bool event_driven) {
  VSocketNative* r = SocketRecordOf(call);
  const uint64_t object = call[2];
  r->lost_handler = LookupHandler(object, "OnLostConnection");
  r->again_handler = LookupHandler(object, "OnEagain");
  const uint64_t* address = SocketArg(call, 1);
  if (address == nullptr || NoBuffer(address[1])) {
    SetSocketResult(tc, -1);
    return;
  }
  // Must come before the connect, because the handlers run with this saved context and can be
  // called as soon as the connection is active.
  RecordHandlerContext(r, call, tc);
  IpProto* p = r->connection;
  // This points at the text in the script's variable and makes no copy, so that text must outlive
  // the use of p->address.
  p->address = reinterpret_cast<char*>(address[1]);
  // The generation advances before the attempt, so a failed connect uses one up too. Zero is
  // passed over because CheckConnGen reads it as "no check": a counter that wraps to 0 is moved on
  // to 1.
  if (__atomic_add_fetch(&r->conn_gen, 1, __ATOMIC_ACQ_REL) == 0) (void)__atomic_add_fetch(&r->conn_gen, 1, __ATOMIC_ACQ_REL);
  SetSocketResult(tc, event_driven ? IpProtoEpollConnect(p) : p->methods->Connect(p));
}

// Does nothing when there is no client registry. The outcome of rearming is dropped, so it never
// alters the result of the send before it.
void RearmAfterSend(const IpProto* p) {
  EpollSocket* registry = GetClientEpoll();
  if (registry != nullptr) (void)RearmClientFd(registry, p->wsocket);
}

// A missing argument reads as 0, which the callers then use as a null address, a zero length or a
// switched-off mode.
int64_t ArgInt(const uint64_t* call, int n) {
  const uint64_t* a = SocketArg(call, n);
  return a != nullptr ? static_cast<int64_t>(LoadWordAt(a)) : 0;
}

}  // namespace

// ---- Construction and handlers ---------------------------------------------------------

void RecordHandlerContext(VSocketNative* r, const uint64_t* call, const void* tc) {
  r->handler_object = call[2];
  // The frame is read from the thread context only when the call has both an object and a context;
  // otherwise 0 is stored.
  r->handler_fi = call[2] != 0 && tc != nullptr ? static_cast<const ThreadContext*>(tc)->CurFI : 0;
  r->handler_exec = reinterpret_cast<uint64_t>(g_VnHost.GetCurExec != nullptr ? VnGetCurExec() : nullptr);
}

// Returns the record's address as the script's handle, or 0 when memory or the connection object
// cannot be had. The record is zeroed before NewClientProto sees it, so the generation starts at 0
// and no handler is set until a connect looks them up.
uint64_t VSocketConstruct() {
  auto* r = static_cast<VSocketNative*>(VnAlloc(sizeof(VSocketNative)));
  if (r == nullptr) return 0;
  std::memset(r, 0, sizeof *r);
  r->connection = NewClientProto(r);
  if (r->connection == nullptr) {
    VnFree(r);
    return 0;
  }
  r->connection->againCallback = VSocketOnEagainCallback;
  TlsForgetSocket(r);
  return reinterpret_cast<uint64_t>(r);
}

// Runs the script's OnLostConnection with user_value as its one argument and returns what the
// script returned. It gives 0 when the connection has no record, no handler was found or the host
// offers no way to call one.
uint64_t CallClientLostHandler(IpProto* p, uint64_t user_value) {
  auto* r = static_cast<VSocketNative*>(p->owner);
  if (r == nullptr || !IsSocketHandler(r->lost_handler) || g_VnHost.ExecThrCallFunc == nullptr) return 0;
  const uint64_t args[1] = {user_value};
  return g_VnHost.ExecThrCallFunc(reinterpret_cast<void*>(r->handler_exec), r->handler_object, r->handler_fi,
                                  static_cast<uint64_t>(r->lost_handler), args, 1);
}

// Like the lost-connection call, but OnEagain gets no arguments and its return value is dropped.
void VSocketOnEagainCallback(IpProto* p) {
  auto* r = static_cast<VSocketNative*>(p->owner);
  if (r == nullptr || !IsSocketHandler(r->again_handler) || g_VnHost.ExecThrCallFunc == nullptr) return;
  (void)g_VnHost.ExecThrCallFunc(reinterpret_cast<void*>(r->handler_exec), r->handler_object, r->handler_fi,
                                 static_cast<uint64_t>(r->again_handler), nullptr, 0);
}

int64_t VSocketOnSocketClose(void* note, int64_t code) {
  const auto* task = static_cast<const EventTask*>(note);
  const auto handle = reinterpret_cast<uint64_t>(task->target);
  // The event may arrive after its socket has gone, so the handle is checked before the owner or
  // its callback is touched; a handle that fails the check ends the event with 0.
  if (CheckSocketHandle(handle, "OnSocketClose (epoll CallerData)", nullptr) != 0) return 0;
  auto* p = reinterpret_cast<IpProto*>(task->owner);
  if (p == nullptr || p->closeCallback == 0) return 0;
  // The callback is stored as a plain number, so it must have been set from a function of exactly
  // this signature.
  return reinterpret_cast<int64_t (*)(TN_SOCKET*, int64_t)>(p->closeCallback)(task->target, code);
}

// position is the number of ordinary arguments, and the generation follows them: CloseGen passes 0
// and reads argument 1, SendBufGen passes 2 and reads argument 3. A missing or zero generation is
// accepted, which lets scripts leave the check out.
bool CheckConnGen(VSocketNative* r, const uint64_t* call, int position) {
  const uint64_t* g = SocketArg(call, position + 1);
  if (g == nullptr || *g == 0) return true;
  return *g == __atomic_load_n(&r->conn_gen, __ATOMIC_ACQUIRE);
}

// ---- Connecting and closing ------------------------------------------------------------

void V_Socket_Connect(uint64_t* call, uint64_t, void* tc) { DoConnect(call, tc, false); }
void V_Socket_EpollConnect(uint64_t* call, uint64_t, void* tc) { DoConnect(call, tc, true); }

void V_Socket_CheckEpollConnection(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, EpollCheckConnection(SocketRecordOf(call)->connection));
}

// OpenSession and Flush answer success without touching the connection.
void V_Socket_OpenSession(uint64_t*, uint64_t, void* tc) { SetSocketResult(tc, 0); }
void V_Socket_Flush(uint64_t*, uint64_t, void* tc) { SetSocketResult(tc, 0); }

// The result is 0 whatever CloseSocket returned. Closing does not advance conn_gen, so the old
// generation still matches until the next connect.
void V_Socket_Close(uint64_t* call, uint64_t, void* tc) {
  VSocketNative* r = SocketRecordOf(call);
  IpProto* p = r->connection;
  (void)p->methods->CloseSocket(p, nullptr);
  // The session was bound to the descriptor just closed; a new connection
  // gets its own from its SSL_Init.
  TlsReleaseClientSession(r);
  SetSocketResult(tc, 0);
}

// ---- Generation-guarded forms ----------------------------------------------------------

void V_Socket_GetConnGen(uint64_t* call, uint64_t, void* tc) {
  // Before the first connect this gives 0, which the guarded forms take as no check at all.
  SetSocketResult(tc, static_cast<int64_t>(__atomic_load_n(&SocketRecordOf(call)->conn_gen, __ATOMIC_ACQUIRE)));
}

void V_Socket_CloseGen(uint64_t* call, uint64_t unused, void* tc) {
  // A stale generation answers -2 here and in the guarded sends, and the connection is left as it
  // is.
  if (!CheckConnGen(SocketRecordOf(call), call, 0)) return SetSocketResult(tc, -2);
  V_Socket_Close(call, unused, tc);
}

void V_Socket_SendBufGen(uint64_t* call, uint64_t unused, void* tc) {
  if (!CheckConnGen(SocketRecordOf(call), call, 2)) return SetSocketResult(tc, -2);
  V_Socket_SendBuf(call, unused, tc);
}

void V_Socket_ASendBufGen(uint64_t* call, uint64_t unused, void* tc) {
  if (!CheckConnGen(SocketRecordOf(call), call, 2)) return SetSocketResult(tc, -2);
  V_Socket_ASendBuf(call, unused, tc);
}

void V_Socket_ReceiveBufGen(uint64_t* call, uint64_t unused, void* tc) {
  // Stale receives answer -5, not -2, and leave the script's buffer and count unchanged.
  if (!CheckConnGen(SocketRecordOf(call), call, 2)) return SetSocketResult(tc, -5);
  V_Socket_ReceiveBuf(call, unused, tc);
}

void V_Socket_AReceiveBufGen(uint64_t* call, uint64_t unused, void* tc) {
  if (!CheckConnGen(SocketRecordOf(call), call, 2)) return SetSocketResult(tc, -5);
  V_Socket_AReceiveBuf(call, unused, tc);
}

// ---- Modes and address handles ---------------------------------------------------------

void V_Socket_SetMode(uint64_t* call, uint64_t, void*) { SocketRecordOf(call)->connection->mode = ArgInt(call, 1); }

void V_Socket_SetNoWaitMode(uint64_t* call, uint64_t, void*) {
  SocketRecordOf(call)->connection->noWaitMode = static_cast<int32_t>(ArgInt(call, 1));
}

void V_Socket_SetBufferFlag(uint64_t*, uint64_t, void* tc) { SetSocketResult(tc, 0); }

// Takes no argument and can only switch the mode on; no method here sets it back to 0.
void V_Socket_SetAsyncMode(uint64_t* call, uint64_t, void*) { SocketRecordOf(call)->connection->asyncMode = 1; }

void V_Socket_SetUdpMode(uint64_t* call, uint64_t, void*) {
  IpProto* p = SocketRecordOf(call)->connection;
  p->udpMode = 1;
  p->sendBufferSize = ArgInt(call, 1);
}

void V_Socket_SetRecvTimeout(uint64_t* call, uint64_t, void* tc) {
  int64_t ms = ArgInt(call, 1);
  // A negative timeout is treated as 0.
  if (ms < 0) ms = 0;
  VSocketNative* r = SocketRecordOf(call);
  if (r == nullptr || r->connection == nullptr) return SetSocketResult(tc, -1);
  IpProto* p = r->connection;
  p->recvTimeoutMs = static_cast<int32_t>(ms);
  // The value is kept in the connection either way; only an open descriptor has it applied at
  // once.
  if (p->wsocket > 0) (void)SetRecvTimeout(p->wsocket, p->recvTimeoutMs);
  SetSocketResult(tc, 0);
}

// The result is the address of a zeroed 16-byte block as a number, or 0 without memory. Scripts
// pass that number back to CopyHandle, SendBufTo and ReceiveBufFrom.
void V_Socket_AllocHandle(uint64_t*, uint64_t, void* tc) {
  void* block = VnAlloc(kAddressHandleBytes);
  if (block != nullptr) std::memset(block, 0, kAddressHandleBytes);
  SetSocketResult(tc, static_cast<int64_t>(reinterpret_cast<uint64_t>(block)));
}

// A zero address on either side copies nothing.
void V_Socket_CopyHandle(uint64_t* call, uint64_t, void*) {
  // Both numbers must be addresses of full 16-byte blocks, since the copy length is fixed.
  const auto to = static_cast<uint64_t>(ArgInt(call, 1));
  const auto from = static_cast<uint64_t>(ArgInt(call, 2));
  if (to != 0 && from != 0)
    std::memcpy(reinterpret_cast<void*>(to), reinterpret_cast<const void*>(from), kAddressHandleBytes);
}

void V_Socket_Reserved(uint64_t*, uint64_t, void* tc) { SetSocketResult(tc, -1); }

// ---- Stream sending --------------------------------------------------------------------

void V_Socket_SendInt(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, SendInt(SocketRecordOf(call)->connection, nullptr, ArgInt(call, 1)));
}

void V_Socket_SendFloat(uint64_t* call, uint64_t, void* tc) {
  const uint64_t* v = SocketArg(call, 1);
  double d = 0;
  // The argument slot holds the bits of the double, so they are copied as they are; an integer
  // conversion would change the value. A missing argument sends 0.0.
  if (v != nullptr) std::memcpy(&d, v, sizeof d);
  SetSocketResult(tc, SendFloat(SocketRecordOf(call)->connection, nullptr, d));
}

void V_Socket_SendPoint(uint64_t* call, uint64_t, void* tc) {
  double xyz[3] = {0, 0, 0};
  const uint64_t* v = SocketArg(call, 1);
  // Takes 24 bytes in one piece, so the argument must be three doubles in a row. Without it the
  // point 0, 0, 0 is sent.
  if (v != nullptr) std::memcpy(xyz, v, sizeof xyz);
  SetSocketResult(tc, SendPoint(SocketRecordOf(call)->connection, nullptr, xyz));
}

void V_Socket_SendStr(uint64_t* call, uint64_t, void* tc) {
  const uint64_t* s = SocketArg(call, 1);
  // A string variable is two words, the length and then the text's address. Without a buffer the
  // length word is ignored and an empty text is sent.
  const bool none = s == nullptr || NoBuffer(s[1]);
  SetSocketResult(tc, SendStr(SocketRecordOf(call)->connection, nullptr,
                              none ? nullptr : reinterpret_cast<const char*>(s[1]), none ? 0 : s[0]));
}

void V_Socket_SendRawStr(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  const uint64_t* s = SocketArg(call, 1);
  const bool none = s == nullptr || NoBuffer(s[1]);
  int64_t n = none ? 0 : static_cast<int64_t>(s[0]);
  // The bytes go straight to Write with no length prefix added here. The script gets Write's
  // result code, not the count left in n.
  SetSocketResult(tc, p->methods->Write(p, nullptr, none ? nullptr : reinterpret_cast<const void*>(s[1]), &n));
}

void V_Socket_SendBuf(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  int64_t n = ArgInt(call, 2);
  SetSocketResult(tc, p->methods->Write(p, nullptr, reinterpret_cast<const void*>(ArgInt(call, 1)), &n));
  RearmAfterSend(p);
}

void V_Socket_ASendBuf(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  const int64_t length = ArgInt(call, 2);
  const auto* buffer = reinterpret_cast<const uint8_t*>(ArgInt(call, 1));
  // AWrite gets n by address and may change it, so the requested length is kept apart for the
  // trace below.
  int64_t n = length;
  const int64_t r = AWrite(p, nullptr, buffer, &n);
  if (length > 0 && vn_trace_level >= 3) {
    (void)platform_fprintf(platform_stderr, "CLI_SEND: sent=%lu first8: ", static_cast<uint64_t>(length));
    // At most 8 bytes are shown: a length of 3 prints 3, a length of 100 prints 8. The loop also
    // stops at once for a null buffer.
    const uint64_t shown = static_cast<uint64_t>(length) < kSendTraceBytes ? static_cast<uint64_t>(length) : kSendTraceBytes;
    for (uint64_t i = 0; i < shown && buffer != nullptr; ++i) (void)platform_fprintf(platform_stderr, "%02x ", buffer[i]);
    (void)platform_fprintf(platform_stderr, "\n");
  }
  RearmAfterSend(p);
  SetSocketResult(tc, r);
}

// ---- Stream receiving ------------------------------------------------------------------

void V_Socket_ReceiveInt(uint64_t* call, uint64_t, void* tc) {
  int64_t value = 0;
  const int64_t r = ReceiveInt(SocketRecordOf(call)->connection, nullptr, &value, "V_Socket");
  uint64_t* out = SocketArg(call, 1);
  // The script's variable is written only on success, so a failed read leaves its old value.
  if (r == 0 && out != nullptr) *out = static_cast<uint64_t>(value);
  SetSocketResult(tc, r);
}

void V_Socket_ReceiveFloat(uint64_t* call, uint64_t, void* tc) {
  double value = 0;
  IpProto* p = SocketRecordOf(call)->connection;
  int64_t n = 8;
  const int64_t r = p->methods->Read(p, nullptr, &value, &n);
  uint64_t* out = SocketArg(call, 1);
  if (r == 0 && out != nullptr) std::memcpy(out, &value, sizeof value);
  SetSocketResult(tc, r);
}

// Reads a four-byte length in the machine's own byte order, then that many bytes of text. Every
// failure is reported as -1, whatever code the read gave.
void V_Socket_ReceiveStr(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  uint64_t* var = SocketArg(call, 1);
  uint32_t length = 0;
  int64_t got = 4;
  const int64_t r = p->methods->Read(p, nullptr, &length, &got);
  if (r != 0) return SetSocketResult(tc, -1);
  // The length comes from the peer, so it is checked before any memory is sized by it. After a
  // short or oversized prefix the start of the next message is unknown, hence the connection is
  // dropped.
  if (got != 4 || length > kWireStringLimit) {
    (void)platform_fprintf(platform_stderr,
                           "V_Socket_ReceiveStr: protocol error, length %lu (%lu prefix bytes, limit %lu): "
                           "connection closed\n",
                           static_cast<uint64_t>(length), static_cast<uint64_t>(got), kWireStringLimit);
    (void)DropConnection(p, nullptr);
    return SetSocketResult(tc, -1);
  }
  if (var == nullptr) return SetSocketResult(tc, -1);
  // One byte more than the text, for the closing zero: a length of 5 asks for 6. Widening first
  // keeps the sum from wrapping at 32 bits.
  SizeStringVar(var, uint64_t{length} + 1);
  if (NoBuffer(var[1])) return SetSocketResult(tc, -1);
  int64_t want = length;
  // An empty text is complete after its prefix, so no second read is made and the result is 0.
  const int64_t rr = length == 0 ? 0 : p->methods->Read(p, nullptr, reinterpret_cast<char*>(var[1]), &want);
  KeepReceivedBytes(var, want, length);
  SetSocketResult(tc, rr == 0 ? 0 : -1);
}

void V_Socket_ReceivePacket(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, ReadPacket(SocketRecordOf(call)->connection, nullptr));
}

void V_Socket_ReceiveBuf(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  uint64_t* count = SocketArg(call, 2);
  // The count argument works both ways: it brings the buffer size in and takes Read's count out,
  // on failure as well.
  int64_t n = count != nullptr ? static_cast<int64_t>(*count) : 0;
  const int64_t r = p->methods->Read(p, nullptr, reinterpret_cast<void*>(ArgInt(call, 1)), &n);
  if (count != nullptr) *count = static_cast<uint64_t>(n);
  SetSocketResult(tc, r);
}

void V_Socket_AReceiveBuf(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  uint64_t* count = SocketArg(call, 2);
  int64_t n = count != nullptr ? static_cast<int64_t>(*count) : 0;
  const int64_t r = AReceive(p, nullptr, reinterpret_cast<void*>(ArgInt(call, 1)), &n);
  // Unlike ReceiveBuf, the count is written back only for results 0 and -5; after other results
  // the script still sees the size it passed.
  if (count != nullptr && (r == 0 || r == -5)) *count = static_cast<uint64_t>(n);
  SetSocketResult(tc, r);
}

void V_Socket_Receive(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, 0);
  IpProto* p = SocketRecordOf(call)->connection;
  const uint64_t* delimiter = SocketArg(call, 1);
  const char* text = delimiter == nullptr || NoBuffer(delimiter[1]) ? "" : reinterpret_cast<const char*>(delimiter[1]);
  auto* count = reinterpret_cast<int64_t*>(SocketArg(call, 3));
  // ReadUntil works directly on the script's count, so that argument is required; a missing
  // delimiter merely becomes the empty text.
  if (count == nullptr) return SetSocketResult(tc, -1);
  SetSocketResult(tc, p->methods->ReadUntil(p, nullptr, reinterpret_cast<char*>(ArgInt(call, 2)), count, text));
}

// A text the variable already holds is resized, not dropped, so nothing
// leaks when a script reads line after line into one variable.
void V_Socket_ReceiveLBuf(uint64_t* call, uint64_t, void* tc) {
  IpProto* p = SocketRecordOf(call)->connection;
  uint64_t* var = SocketArg(call, 1);
  if (var == nullptr) return SetSocketResult(tc, 0);
  SizeStringVar(var, kLineBufferBytes);
  if (NoBuffer(var[1])) {
    var[0] = 0;
    return SetSocketResult(tc, 0);
  }
  int64_t n = kLineBufferBytes;
  (void)p->methods->ReadUntil(p, nullptr, reinterpret_cast<char*>(var[1]), &n, "\n");
  // The closing zero needs a place inside the buffer, so the longest line kept is 1048575 bytes; a
  // count outside the range becomes an empty line.
  if (n < 0 || n >= kLineBufferBytes) n = 0;
  reinterpret_cast<char*>(var[1])[n] = 0;
  var[0] = static_cast<uint64_t>(n);
  // The script receives the line's byte count, not ReadUntil's code, so 0 stands for a failed read
  // as well as for nothing kept.
  SetSocketResult(tc, n);
}

// ---- Datagrams -------------------------------------------------------------------------

void V_Socket_SetDestAdr(uint64_t* call, uint64_t, void* tc) {
  const uint64_t* host = SocketArg(call, 1);
  const bool none = host == nullptr || NoBuffer(host[1]);
  SetSocketResult(tc, SetDestAddr(SocketRecordOf(call)->connection, none ? "" : reinterpret_cast<const char*>(host[1]),
                                  none ? 0 : static_cast<int64_t>(host[0]), ArgInt(call, 2)));
}

void V_Socket_Bind(uint64_t* call, uint64_t, void* tc) { SetSocketResult(tc, BindUdp(SocketRecordOf(call)->connection)); }

void V_Socket_SendBufTo(uint64_t* call, uint64_t, void* tc) {
  // The address handle is the first argument here, before buffer and length, whereas
  // ReceiveBufFrom takes it third.
  const auto handle = static_cast<uint64_t>(ArgInt(call, 1));
  SetSocketResult(tc, SendTo(SocketRecordOf(call)->connection, reinterpret_cast<const PlatformInetAddr*>(handle),
                             reinterpret_cast<const void*>(ArgInt(call, 2)), static_cast<uint32_t>(ArgInt(call, 3))));
}

void V_Socket_ReceiveBufFrom(uint64_t* call, uint64_t, void* tc) {
  const auto handle = static_cast<uint64_t>(ArgInt(call, 3));
  SetSocketResult(tc, ReceiveFrom(SocketRecordOf(call)->connection, reinterpret_cast<void*>(ArgInt(call, 1)),
                                  static_cast<uint32_t>(ArgInt(call, 2)), reinterpret_cast<PlatformInetAddr*>(handle)));
}

}  // namespace zav::net

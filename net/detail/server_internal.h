// Private to net/: the V_Server record, the host calls that reach script
// handlers, and the routines of the server side that other server files
// call.
#pragma once

#include "net/net.h"
#include "net/client.h"
#include "net/server.h"

namespace zav::net {

// The native record behind every V_Server script object.
struct VServerRecord {
  IpProto* ip_proto;
  int64_t on_accept_off;
  int64_t on_socket_close_off;
  int64_t on_lost_connection_off;
  int64_t on_connection_off;
  int64_t on_error_off;
  int64_t on_again_off;
  int64_t on_epoll_event_off;
  int64_t on_accept_slot;
  int64_t on_socket_close_slot;
  int64_t on_connection_slot;
  int64_t on_error_slot;
  int64_t on_epoll_event_slot;
  uint64_t file_ind;
  uint64_t script_obj;
  uint64_t exec;
  uint64_t listen_tc;
  uint64_t epoll_tc;
  uint64_t event_obj;
  int64_t pending_accept;
  uint64_t ssl_method;
  uint64_t ssl_ctx;
  uint64_t sni_domains;
  int64_t ssl_mode;
  int64_t use_epoll;
  int64_t keep_alive;
  int64_t edge_triggered;
};
static_assert(sizeof(VServerRecord) == 27 * 8);

// A method's call block: word 2 the script object, whose word 2 is the
// record; from word 4 on the address of argument n (from 1) at word 3 + n.
inline VServerRecord* RecordOf(const uint64_t* call) {
  return reinterpret_cast<VServerRecord*>(reinterpret_cast<const uint64_t*>(call[2])[2]);
}
inline int64_t* IntArg(const uint64_t* call, int n) { return reinterpret_cast<int64_t*>(call[3 + n]); }
inline const uint64_t* StringArg(const uint64_t* call, int n) {
  return reinterpret_cast<const uint64_t*>(call[3 + n]);
}
// The result slot of the calling thread context (its word 3).
inline void SetResult(void* tc, int64_t value) { static_cast<uint64_t*>(tc)[3] = static_cast<uint64_t>(value); }

// The socket argument (1) of a method, checked under the method's name; null
// after a refusal, which leaves refused as the call's result.
TN_SOCKET* SocketArg(const uint64_t* call, const char* name, void* tc, int64_t refused = -2);

// A handler offset names a handler unless it is 0 or -1.
inline bool IsHandler(int64_t off) { return off != 0 && off != -1; }

// Host calls through the cells VnInit filled (each caller tests the cell
// where it has a fallback).
void HostSetCurExec(uint64_t exec);
uint64_t HostCallZAV(uint64_t tc, uint64_t object, uint64_t fi, int64_t func, const uint64_t* args, uint64_t n);
uint64_t HostExecThrCallFunc(uint64_t exec, uint64_t object, uint64_t fi, int64_t func, const uint64_t* args,
                             uint64_t n);
int64_t HostGetFuncOff(uint64_t object, const char* name);
int64_t HostGetVirtualSlot(uint64_t object, const char* name);
// The handler call of the dispatch hooks: through CallZAV on tc when both
// exist, else through ExecThrCallFunc on the server's executive. args holds
// the handler's n argument words themselves (a socket handle, an event
// code), which the host copies into the handler's frame.
void CallHandler(VServerRecord* r, uint64_t tc, uint64_t object, int64_t func, const uint64_t* args, uint64_t n);

// Dispatch hooks that the event loop's built-in task calls.
// The accept hook of the event loop: the record keeps its TLS session.
int64_t DispatchOnAccept(TN_SOCKET* s);
// The same on a connection's own thread: the session is freed (and the
// record's word cleared) when the handler returns.
int64_t DispatchOnAcceptOwnThread(TN_SOCKET* s);
int64_t DispatchOnConnection(TN_SOCKET* s);
int64_t DispatchOnData(TN_SOCKET* s, uint64_t ignored);
int64_t V_OnSocketClose(TN_SOCKET* s, uint64_t ignored);
// The error hook: slot 12 of the owning connection object for the record.
int64_t OnSocketError(EventTask* note, int64_t ignored);

// The common listener set-up (mode 1 the event loop, 0 the listener
// thread) and the listener thread's body, which never returns.
int64_t VServerListen(VServerRecord* r, const uint64_t* address, int64_t mode);
int64_t V_Server_ListenThread(VServerRecord* r);

// The sweep thread and the idle companion of a loop, started by its first
// run; one sweep pass (tests call it with stamps of their own); the
// listener watchdog (1 when it re-armed the listener) and the loop's slot
// in the watch table (-1 for none).
void StartLoopCompanions(EpollSocket* loop);
void SweepOnce(EpollSocket* loop);
int64_t ListenWatchdog(EpollSocket* loop);
int64_t ListenWatchFind(const EpollSocket* loop);
// The last record the reaper shut down through each slot, by address / 64.
struct ReapMemorySlot {
  TN_SOCKET* record;
  uint64_t generation;
};
extern ReapMemorySlot reap_memory[1024];
extern int64_t rereap_count;
extern uint64_t rereap_report_ms;

// Descriptor-limit shedding of both accept paths: the reserve on /dev/null
// (-2 never opened, -1 taken or missing), the shortage's start and the
// counters; EmfileShed gives the connections it shed.
extern int64_t emfile_shed_s;
extern int64_t emfile_reserve_fd;
extern uint64_t emfile_since_ms;
extern uint64_t emfile_failed_accepts;
extern uint64_t emfile_shed_total;
extern uint64_t emfile_report_sec;
void EmfileReserveInit();
void EmfileAcceptOk();
int64_t EmfileShed(int64_t listen_fd, int64_t error);
// The thread-per-connection listener's turn after a failed accept (the
// error number): a full descriptor table is reported as on the other
// accept paths and the listener pauses before it tries again.
void ListenerAcceptFailed(int64_t listen_fd, int64_t error);
// One turn of the thread-per-connection listener: a connection accepted,
// its TLS session set up when the server speaks TLS, and handed to a thread
// of its own, or closed when none can be started. False after a failed
// accept, which the listener answers by listening again.
bool ListenerServeNext(VServerRecord* r, IpProto* p);

// Script-driven accept: one waiting connection in a pooled record
// registered one-shot with the loop, or null.
TN_SOCKET* ScriptAccept(VServerRecord* r);
// The generation check of the checked socket methods: 1 pass, 0 fail.
uint64_t V_Network_V_Server_GenOk(const uint64_t* call, int n);

// The server side of the TLS handshake on an accepted record: 0 done, 2
// failed (no TLS object, the record closed meanwhile, an error, the time
// limit).
int64_t SslAcceptWithTimeout(EpollSocket* loop, TN_SOCKET* s);
// The handshake of the thread-per-connection listener on an accepted
// (blocking) connection whose TLS object is made: bounded as the event
// loop's, on the socket made non-blocking for the retries and given its
// flags back after, so that a client that never finishes it holds the
// accepting of later connections no longer than the limit. 0 or 2.
int64_t SslAcceptOnListener(TN_SOCKET* s);
// The retries of SSL_accept every 10 ms until the handshake completes (0),
// fails or the limit passes (2), on a socket with its TLS object.
int64_t RetryAcceptUntilLimit(TN_SOCKET* s);

// V_Server methods that other files' tables and tests name.
void V_Server_SSLPending(uint64_t*, uint64_t, void*);
void V_Server_SetTraceLevel(uint64_t*, uint64_t, void*);
void V_Server_AllocSocket(uint64_t*, uint64_t, void*);
void V_Server_SetSocket(uint64_t*, uint64_t, void*);
void V_Server_GetSocket(uint64_t*, uint64_t, void*);
void V_Server_Accept(uint64_t*, uint64_t, void*);
void V_Server_GetPendingAccept(uint64_t*, uint64_t, void*);
void V_Server_GetSocketFd(uint64_t*, uint64_t, void*);
void V_Server_RearmEpoll(uint64_t*, uint64_t, void*);
void V_Server_EnableWriteEpoll(uint64_t*, uint64_t, void*);
void V_Server_GetListenFd(uint64_t*, uint64_t, void*);
void V_Server_SSL_Accept(uint64_t*, uint64_t, void*);
void V_Server_IncReadCount(uint64_t*, uint64_t, void*);
void V_Server_MakePermanent(uint64_t*, uint64_t, void*);
void V_Server_AlwaysPermanent(uint64_t*, uint64_t, void*);
void V_Server_SetBackpressurePtr(uint64_t*, uint64_t, void*);
void V_Server_SetExtType(uint64_t*, uint64_t, void*);
void V_Server_GetExtType(uint64_t*, uint64_t, void*);
void V_Server_SetExtInfo(uint64_t*, uint64_t, void*);
void V_Server_GetExtInfo(uint64_t*, uint64_t, void*);
void V_Server_Close(uint64_t*, uint64_t, void*);
void V_Server_SSL_Init(uint64_t*, uint64_t, void*);
void V_Server_PossibleSSL_Init(uint64_t*, uint64_t, void*);
void V_Server_SSL_LoadCert(uint64_t*, uint64_t, void*);
void V_Server_SSL_LoadCertCA(uint64_t*, uint64_t, void*);
void V_Server_SSL_LoadCertChain(uint64_t*, uint64_t, void*);
void V_Server_SSL_AddCertForDomain(uint64_t*, uint64_t, void*);
void V_Server_SetContiniousState(uint64_t*, uint64_t, void*);
void V_Server_SetNoWaitMode(uint64_t*, uint64_t, void*);
void V_Server_SetNoWaitModeForSocket(uint64_t*, uint64_t, void*);
void V_Server_IsSocketClosed(uint64_t*, uint64_t, void*);
void V_Server_GetPeerIpV4(uint64_t*, uint64_t, void*);
void V_Server_GetSockGen(uint64_t*, uint64_t, void*);
void V_Server_CloseGen(uint64_t*, uint64_t, void*);
void V_Server_SendBufGen(uint64_t*, uint64_t, void*);
void V_Server_ASendBufGen(uint64_t*, uint64_t, void*);
void V_Server_RecvGen(uint64_t*, uint64_t, void*);
void V_Server_AReceiveBufGen(uint64_t*, uint64_t, void*);
void V_Server_GetPeerIpV6(uint64_t*, uint64_t, void*);

}  // namespace zav::net

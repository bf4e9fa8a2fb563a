// Stand-ins for the routines of later work that the event loop, its accept
// path and V_Server's method table call.
#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/thread_context.h"

namespace zav::net {

// Least form: the idle companion and the sweep thread of the idle-socket
// reaper and listener watchdog; neither is started, so records that a
// hang-up asked to release wait for the connection object's close path.
void StartLoopCompanions(EpollSocket*) {}

// Least form: EmfileReserveInit, EmfileAcceptOk and EmfileShed of the
// descriptor-limit shedding; nothing is reserved, so a full descriptor table
// only makes the accept give up for this event.
void EmfileReserveInit() {}
void EmfileAcceptOk() {}
void EmfileShed(int64_t, int64_t) {}

// Least form: SslAcceptWithTimeout of the TLS session set-up on accept; no
// server TLS context exists yet, so the handshake is refused.
int64_t SslAcceptWithTimeout(EpollSocket*, TN_SOCKET*) { return 2; }

// Least form: the V_Server methods of script-driven accept, per-socket
// state and control, generation-checked handles, server TLS contexts and
// per-domain certificates and TLS set-up on accept. Each keeps its place in the method table, tells standard error
// that it is not built and answers -1.
#define LATER_METHOD(name)                                                                            \
  void V_Server_##name(uint64_t*, uint64_t, void* tc) {                                              \
    (void)platform_fprintf(platform_stderr, "V_Server_" #name ": not available in this build\n");     \
    if (tc != nullptr) static_cast<ThreadContext*>(tc)->Result = static_cast<uint64_t>(int64_t{-1}); \
  }
LATER_METHOD(SSLPending)
LATER_METHOD(SetTraceLevel)
LATER_METHOD(AllocSocket)
LATER_METHOD(SetSocket)
LATER_METHOD(GetSocket)
LATER_METHOD(Accept)
LATER_METHOD(GetPendingAccept)
LATER_METHOD(GetSocketFd)
LATER_METHOD(RearmEpoll)
LATER_METHOD(EnableWriteEpoll)
LATER_METHOD(GetListenFd)
LATER_METHOD(SSL_Accept)
LATER_METHOD(IncReadCount)
LATER_METHOD(MakePermanent)
LATER_METHOD(AlwaysPermanent)
LATER_METHOD(SetBackpressurePtr)
LATER_METHOD(SetExtType)
LATER_METHOD(GetExtType)
LATER_METHOD(SetExtInfo)
LATER_METHOD(GetExtInfo)
LATER_METHOD(Close)
LATER_METHOD(SSL_Init)
LATER_METHOD(PossibleSSL_Init)
LATER_METHOD(SSL_LoadCert)
LATER_METHOD(SSL_LoadCertCA)
LATER_METHOD(SSL_LoadCertChain)
LATER_METHOD(SSL_AddCertForDomain)
LATER_METHOD(SetContiniousState)
LATER_METHOD(SetNoWaitMode)
LATER_METHOD(SetNoWaitModeForSocket)
LATER_METHOD(IsSocketClosed)
LATER_METHOD(GetPeerIpV4)
LATER_METHOD(GetSockGen)
LATER_METHOD(CloseGen)
LATER_METHOD(SendBufGen)
LATER_METHOD(ASendBufGen)
LATER_METHOD(RecvGen)
LATER_METHOD(AReceiveBufGen)
LATER_METHOD(GetPeerIpV6)
#undef LATER_METHOD

}  // namespace zav::net

// Stand-ins for the routines of later work that the event loop, its accept
// path and V_Server's method table call.
#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/thread_context.h"

namespace zav::net {

// Least form: SslAcceptWithTimeout of the TLS session set-up on accept; no
// server TLS context exists yet, so the handshake is refused.
int64_t SslAcceptWithTimeout(EpollSocket*, TN_SOCKET*) { return 2; }

// Least form: the V_Server methods of server TLS contexts and per-domain
// certificates and TLS set-up on accept. Each keeps its place in the method table, tells standard error
// that it is not built and answers -1.
#define LATER_METHOD(name)                                                                            \
  void V_Server_##name(uint64_t*, uint64_t, void* tc) {                                              \
    (void)platform_fprintf(platform_stderr, "V_Server_" #name ": not available in this build\n");     \
    if (tc != nullptr) static_cast<ThreadContext*>(tc)->Result = static_cast<uint64_t>(int64_t{-1}); \
  }
LATER_METHOD(SSLPending)
LATER_METHOD(SSL_Accept)
LATER_METHOD(SSL_Init)
LATER_METHOD(PossibleSSL_Init)
LATER_METHOD(SSL_LoadCert)
LATER_METHOD(SSL_LoadCertCA)
LATER_METHOD(SSL_LoadCertChain)
LATER_METHOD(SSL_AddCertForDomain)
#undef LATER_METHOD

}  // namespace zav::net

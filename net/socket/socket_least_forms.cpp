// Stand-ins for the V_Socket routines of later work: client TLS and the
// signature and digest helpers.
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"

namespace zav::net {

// Least form: TlsForgetSocket of the client TLS of V_Socket; no client TLS
// state is kept yet, so there is nothing to drop.
void TlsForgetSocket(const void*) {}

// Least form: the client TLS methods of V_Socket (SSL_Init, SSL_Connect,
// SSL_SetVerify, SSL_SetVerifyMode, SSL_SetCaFile, SSL_GetError) and its
// signature and digest helpers (Sha256B64, RsaSha256SignB64,
// RsaSha256VerifyB64). Each keeps its place in the method table, tells
// standard error that it is not built and answers -1.
#define LATER_SOCKET_METHOD(name)                                                                 \
  void V_Socket_##name(uint64_t*, uint64_t, void* tc) {                                          \
    (void)platform_fprintf(platform_stderr, "V_Socket_" #name ": not available in this build\n"); \
    if (tc != nullptr) SetSocketResult(tc, -1);                                                   \
  }
LATER_SOCKET_METHOD(SSL_Init)
LATER_SOCKET_METHOD(SSL_Connect)
LATER_SOCKET_METHOD(SSL_SetVerify)
LATER_SOCKET_METHOD(SSL_SetVerifyMode)
LATER_SOCKET_METHOD(SSL_SetCaFile)
LATER_SOCKET_METHOD(SSL_GetError)
LATER_SOCKET_METHOD(Sha256B64)
LATER_SOCKET_METHOD(RsaSha256SignB64)
LATER_SOCKET_METHOD(RsaSha256VerifyB64)
#undef LATER_SOCKET_METHOD

}  // namespace zav::net

// Stand-ins for the V_Socket routines of later work: the signature and
// digest helpers.
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"

namespace zav::net {

// Least form: the signature and digest helpers of V_Socket (Sha256B64,
// RsaSha256SignB64, RsaSha256VerifyB64). Each keeps its place in the
// method table, tells standard error that it is not built and answers -1.
#define LATER_SOCKET_METHOD(name)                                                                 \
  void V_Socket_##name(uint64_t*, uint64_t, void* tc) {                                          \
    (void)platform_fprintf(platform_stderr, "V_Socket_" #name ": not available in this build\n"); \
    if (tc != nullptr) SetSocketResult(tc, -1);                                                   \
  }
LATER_SOCKET_METHOD(Sha256B64)
LATER_SOCKET_METHOD(RsaSha256SignB64)
LATER_SOCKET_METHOD(RsaSha256VerifyB64)
#undef LATER_SOCKET_METHOD

}  // namespace zav::net

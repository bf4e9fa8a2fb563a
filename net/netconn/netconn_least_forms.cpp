// Stand-ins for V_NetConn's TLS, a later piece of work.
#include "exec/values.h"
#include "net/detail/net_internal.h"
#include "net/netconn.h"
#include "platform/files.h"

namespace zav::net {

// Least form: the TLS shutdown and release of a link; no link ever starts
// TLS yet, so there is nothing to end.
void NcCloseTls(NetConnLink* link) { link->tlsOn = 0; }

namespace {

// A failed start leaves the link in plain mode and its closed flag alone.
int64_t TlsUnavailable(uint64_t* const* args, uint64_t* cell, const char* method) {
  const uint64_t* object = args != nullptr ? args[2] : nullptr;
  auto* st = object != nullptr ? reinterpret_cast<NetConnState*>(object[2]) : nullptr;
  if (st != nullptr) NcJoinError(st->lastError, method, ": TLS is not available in this build", nullptr);
  if (cell != nullptr) cell[3] = 0;
  return 0;
}

}  // namespace

// Least form: StartTls and StartTlsCa of V_NetConn's TLS; each answers 0
// and says in LastError that TLS is not built.
ZAV_ENTRY int64_t NcStartTls(uint64_t* const* args, int64_t, uint64_t* cell) {
  return TlsUnavailable(args, cell, "StartTls");
}
ZAV_ENTRY int64_t NcStartTlsCa(uint64_t* const* args, int64_t, uint64_t* cell) {
  return TlsUnavailable(args, cell, "StartTlsCa");
}

}  // namespace zav::net

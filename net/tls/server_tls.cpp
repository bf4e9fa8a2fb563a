// Server TLS: the set-up of a V_Server's default context, the three
// certificate loaders and SSLPending.
//
// The set-up keeps the library's own protocol floor: it does not clear the
// options that forbid SSL 3.0 and TLS 1.0.
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace zav::net {

namespace {

constexpr uint64_t kOpAll = 0x80000850;       // SSL_OP_ALL of OpenSSL 3
constexpr uint64_t kOpIgnoreUnexpectedEof = 0x80;  // SSL_OP_IGNORE_UNEXPECTED_EOF
constexpr int64_t kSessCacheOff = 0;          // SSL_SESS_CACHE_OFF
constexpr int64_t kFiletypePem = 1;           // SSL_FILETYPE_PEM
constexpr char kServerCiphers[] = "ALL:!CHACHA20";
constexpr int64_t kTls12 = 0x0303;            // TLS1_2_VERSION

// A NUL-terminated copy of a script string {length, bytes}, from VnAlloc;
// null when the block cannot be had.
char* CopyPath(const uint64_t* var) {
  const uint64_t n = var != nullptr && !NoBuffer(var[1]) ? var[0] : 0;
  auto* text = static_cast<char*>(VnAlloc(n + 1));
  if (text == nullptr) return nullptr;
  if (n != 0) std::memcpy(text, reinterpret_cast<const char*>(var[1]), n);
  text[n] = '\0';
  return text;
}

}  // namespace

void SetServerTlsFloor(void* ctx) { (void)Ssl_SSL_CTX_set_min_proto_version(ctx, kTls12); }

void SetServerTlsOptions(void* ctx) { (void)Ssl_SSL_CTX_set_options(ctx, kOpAll | kOpIgnoreUnexpectedEof); }

namespace {

// Guards the swap of a record's default context against a thread that
// takes a reference to it at the same time (the thread-per-connection
// listener reads the record's context at every accept).
PlatformMutex g_ServerCtxLock = {};

}  // namespace

void ServerCtxLock() { (void)platform_pthread_mutex_lock(&g_ServerCtxLock); }
void ServerCtxUnlock() { (void)platform_pthread_mutex_unlock(&g_ServerCtxLock); }

void* ServerCtxHold(VServerRecord* r) {
  (void)platform_pthread_mutex_lock(&g_ServerCtxLock);
  void* ctx = reinterpret_cast<void*>(r->ssl_ctx);
  if (ctx != nullptr) (void)Ssl_SSL_CTX_up_ref(ctx);
  (void)platform_pthread_mutex_unlock(&g_ServerCtxLock);
  return ctx;
}

// An event loop that already serves the object reads its context under
// the loop's pool lock (SslAcceptWithTimeout): the swap takes it too.
void ProtoHoldServerCtx(IpProto* p, VServerRecord* r) {
  void* const ctx = ServerCtxHold(r);
  auto* loop = static_cast<EpollSocket*>(p->epollSocket);
  if (loop != nullptr) (void)PoolLock(loop);
  void* const old = p->sslCtx;
  p->sslCtx = ctx;
  if (loop != nullptr) (void)PoolUnlock(loop);
  if (old != nullptr) Ssl_SSL_CTX_free(old);
}

void ProtoDropServerCtx(IpProto* p) {
  if (p->sslCtx != nullptr) Ssl_SSL_CTX_free(p->sslCtx);
  p->sslCtx = nullptr;
}

namespace {

// A second set-up replaces the record's context and gives the record's
// reference to the first back: a listener or a connection that still
// holds one of its own keeps that context alive and serving.
void* SslServerSetup(VServerRecord* r, int64_t mode) {
  SslLibraryInitOnce();
  r->ssl_method = reinterpret_cast<uint64_t>(Ssl_TLS_server_method());
  void* ctx = Ssl_SSL_CTX_new(r->ssl_method);
  if (ctx == nullptr) return nullptr;
  (void)platform_pthread_mutex_lock(&g_ServerCtxLock);
  void* const old = reinterpret_cast<void*>(r->ssl_ctx);
  r->ssl_ctx = reinterpret_cast<uint64_t>(ctx);
  (void)platform_pthread_mutex_unlock(&g_ServerCtxLock);
  if (old != nullptr) Ssl_SSL_CTX_free(old);
  SetServerTlsOptions(ctx);
  (void)Ssl_SSL_CTX_set_cipher_list(ctx, kServerCiphers);
  SetServerTlsFloor(ctx);
  SetTlsKeyExchangeGroups(ctx);
  if (r->ip_proto != nullptr) r->ip_proto->useSsl = mode;
  r->ssl_mode = mode;
  (void)Ssl_SSL_CTX_set_session_cache_mode(ctx, kSessCacheOff);
  (void)Ssl_SSL_CTX_set_tlsext_servername_callback(ctx, &SniServerNameCallback);
  (void)Ssl_SSL_CTX_set_tlsext_servername_arg(ctx, r);
  return ctx;
}

// Stores copies of both paths in the connection object; false when there
// is no object or a copy cannot be had.
bool StorePaths(VServerRecord* r, const uint64_t* cert, const uint64_t* key) {
  IpProto* p = r->ip_proto;
  if (p == nullptr) return false;
  char* cert_copy = CopyPath(cert);
  char* key_copy = CopyPath(key);
  if (cert_copy == nullptr || key_copy == nullptr) {
    VnFree(cert_copy);
    VnFree(key_copy);
    return false;
  }
  VnFree(p->certFile);
  VnFree(p->keyFile);
  p->certFile = cert_copy;
  p->keyFile = key_copy;
  return true;
}

// The body of SSL_LoadCert and SSL_LoadCertCA: ca is the CA file's path,
// or null for the certificate file itself.
int64_t LoadCertificate(VServerRecord* r, const uint64_t* ca, const uint64_t* cert, const uint64_t* key) {
  void* ctx = reinterpret_cast<void*>(r->ssl_ctx);
  if (ctx == nullptr || !StorePaths(r, cert, key)) return 0;
  IpProto* p = r->ip_proto;
  int64_t result = 1;
  char* ca_copy = ca != nullptr ? CopyPath(ca) : nullptr;
  const char* ca_file = ca != nullptr ? ca_copy : p->certFile;
  if (ca_file == nullptr) return 0;
  if (Ssl_SSL_CTX_load_verify_locations(ctx, ca_file, nullptr) != 1) PrintTlsErrors();
  VnFree(ca_copy);
  if (Ssl_SSL_CTX_set_default_verify_paths(ctx) != 1) PrintTlsErrors();
  if (Ssl_SSL_CTX_use_certificate_file(ctx, p->certFile, kFiletypePem) < 1) result = 0;
  if (result == 1 && Ssl_SSL_CTX_use_PrivateKey_file(ctx, p->keyFile, kFiletypePem) <= 0) result = 0;
  if (Ssl_SSL_CTX_check_private_key(ctx) == 0) result = 0;
  return result;
}

}  // namespace

void V_Server_SSL_Init(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, reinterpret_cast<int64_t>(SslServerSetup(RecordOf(call), 1)));
}

void V_Server_PossibleSSL_Init(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, reinterpret_cast<int64_t>(SslServerSetup(RecordOf(call), 0)));
}

void V_Server_SSL_LoadCert(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, LoadCertificate(RecordOf(call), nullptr, StringArg(call, 1), StringArg(call, 2)));
}

void V_Server_SSL_LoadCertCA(uint64_t* call, uint64_t, void* tc) {
  SetResult(tc, LoadCertificate(RecordOf(call), StringArg(call, 1), StringArg(call, 2), StringArg(call, 3)));
}

void V_Server_SSL_LoadCertChain(uint64_t* call, uint64_t, void* tc) {
  VServerRecord* r = RecordOf(call);
  void* ctx = reinterpret_cast<void*>(r->ssl_ctx);
  if (ctx == nullptr || !StorePaths(r, StringArg(call, 1), StringArg(call, 2))) {
    SetResult(tc, 0);
    return;
  }
  IpProto* p = r->ip_proto;
  int64_t result = 1;
  if (Ssl_SSL_CTX_use_certificate_chain_file(ctx, p->certFile) < 1) result = 0;
  if (result == 1 && Ssl_SSL_CTX_use_PrivateKey_file(ctx, p->keyFile, kFiletypePem) <= 0) result = 0;
  if (Ssl_SSL_CTX_check_private_key(ctx) == 0) result = 0;
  SetResult(tc, result);
}

void V_Server_SSLPending(uint64_t* call, uint64_t, void* tc) {
  TN_SOCKET* s = SocketArg(call, "V_Network_V_Server_SSLPending", tc);
  if (s == nullptr) return;
  int64_t pending = 0;
  uint64_t* word = BSpinLock(s->proto, &s->bSpin, 0);
  if (s->ssl != nullptr) pending = Ssl_SSL_pending(s->ssl);
  BSpinUnlock(word);
  SetResult(tc, pending);
}

}  // namespace zav::net

// Per-domain certificates: SSL_AddCertForDomain builds one context per
// host name, kept in a list on the V_Server record, and the servername
// callback moves each handshake to the context of the name the client
// asked for. Names compare by length and bytes: case-sensitive, no
// wildcards, no normalisation.
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

constexpr int64_t kFiletypePem = 1;   // SSL_FILETYPE_PEM
constexpr int kNameTypeHostName = 0;  // TLSEXT_NAMETYPE_host_name
constexpr int kTlsextErrOk = 0;       // SSL_TLSEXT_ERR_OK

// A NUL-terminated malloc copy of a script string {length, bytes}.
char* DupScriptString(const uint64_t* var) {
  const uint64_t n = var != nullptr && !NoBuffer(var[1]) ? var[0] : 0;
  auto* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) return nullptr;
  if (n != 0) std::memcpy(text, reinterpret_cast<const char*>(var[1]), n);
  text[n] = '\0';
  return text;
}

SniDomain** DomainHead(VServerRecord* r) { return reinterpret_cast<SniDomain**>(&r->sni_domains); }

SniDomain* FindDomain(VServerRecord* r, const char* name, uint64_t length) {
  for (SniDomain* d = __atomic_load_n(DomainHead(r), __ATOMIC_ACQUIRE); d != nullptr; d = d->next)
    if (d->domain_len == length && std::memcmp(d->domain, name, length) == 0) return d;
  return nullptr;
}

// Prints the failure line and the error queue, frees the context; 0.
int64_t Refuse(void* ctx, const char* format, const char* detail) {
  (void)platform_fprintf(platform_stderr, format, detail);
  PrintTlsErrors();
  Ssl_SSL_CTX_free(ctx);
  return 0;
}

int64_t SniAddDomainContext(VServerRecord* r, const char* domain, uint64_t length, const char* chain,
                            const char* key) {
  (void)platform_fprintf(platform_stderr, "SNI: Adding cert for '%s'\n", domain);
  (void)platform_fprintf(platform_stderr, "SNI:   Chain: '%s'\n", chain);
  (void)platform_fprintf(platform_stderr, "SNI:   Key: '%s'\n", key);
  if (r->ssl_method == 0) {
    (void)platform_fprintf(platform_stderr, "SNI: ERROR - SSL method is NULL (SSL_Init not called?)\n");
    return 0;
  }
  void* ctx = Ssl_SSL_CTX_new(r->ssl_method);
  if (ctx == nullptr) {
    (void)platform_fprintf(platform_stderr, "SNI: ERROR - SSL_CTX_new failed\n");
    PrintTlsErrors();
    return 0;
  }
  SetServerTlsOptions(ctx);
  (void)Ssl_SSL_CTX_set_cipher_list(ctx, "ALL:!CHACHA20");
  SetServerTlsFloor(ctx);
  SetTlsKeyExchangeGroups(ctx);
  (void)Ssl_SSL_CTX_set_session_cache_mode(ctx, 0);
  if (Ssl_SSL_CTX_use_certificate_chain_file(ctx, chain) < 1)
    return Refuse(ctx, "SNI: ERROR - Failed to load certificate chain '%s'\n", chain);
  if (Ssl_SSL_CTX_use_PrivateKey_file(ctx, key, kFiletypePem) < 1)
    return Refuse(ctx, "SNI: ERROR - Failed to load private key '%s'\n", key);
  if (Ssl_SSL_CTX_check_private_key(ctx) == 0)
    return Refuse(ctx, "SNI: ERROR - Private key does not match certificate\n%s", "");
  if (SniDomain* d = FindDomain(r, domain, length)) {
    // The domain's context before gives its reference back: a connection
    // it was handed to holds one of its own.
    ServerCtxLock();
    void* const old = d->ssl_ctx;
    __atomic_store_n(&d->ssl_ctx, ctx, __ATOMIC_RELEASE);
    ServerCtxUnlock();
    if (old != nullptr) Ssl_SSL_CTX_free(old);
  } else {
    auto* fresh = static_cast<SniDomain*>(std::malloc(sizeof(SniDomain)));
    char* name = fresh != nullptr ? static_cast<char*>(std::malloc(length + 1)) : nullptr;
    if (name == nullptr) {
      std::free(fresh);
      Ssl_SSL_CTX_free(ctx);
      return 0;
    }
    std::memcpy(name, domain, length + 1);
    fresh->domain = name;
    fresh->domain_len = length;
    fresh->ssl_ctx = ctx;
    fresh->next = __atomic_load_n(DomainHead(r), __ATOMIC_ACQUIRE);
    __atomic_store_n(DomainHead(r), fresh, __ATOMIC_RELEASE);
  }
  (void)platform_fprintf(platform_stderr, "SNI: SUCCESS - Added certificate for domain '%s'\n", domain);
  return 1;
}

}  // namespace

int SniServerNameCallback(void* ssl, int*, void* record) {
  const auto* name = static_cast<const char*>(Ssl_SSL_get_servername(ssl, kNameTypeHostName));
  if (name == nullptr || record == nullptr) return kTlsextErrOk;
  auto* r = static_cast<VServerRecord*>(record);
  if (const SniDomain* d = FindDomain(r, name, std::strlen(name))) {
    ServerCtxLock();  // the connection takes its reference before a new addition can drop the context
    (void)Ssl_SSL_set_SSL_CTX(ssl, __atomic_load_n(&d->ssl_ctx, __ATOMIC_ACQUIRE));
    ServerCtxUnlock();
  }
  return kTlsextErrOk;
}

void V_Server_SSL_AddCertForDomain(uint64_t* call, uint64_t, void* tc) {
  const uint64_t* domain_var = StringArg(call, 1);
  char* domain = DupScriptString(domain_var);
  char* chain = DupScriptString(StringArg(call, 2));
  char* key = DupScriptString(StringArg(call, 3));
  int64_t result = 0;
  if (domain != nullptr && chain != nullptr && key != nullptr)
    result = SniAddDomainContext(RecordOf(call), domain, NoBuffer(domain_var[1]) ? 0 : domain_var[0], chain, key);
  std::free(key);
  std::free(chain);
  std::free(domain);
  SetResult(tc, result);
}

}  // namespace zav::net

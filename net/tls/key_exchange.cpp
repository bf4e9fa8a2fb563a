// The TLS set-up every context of the library shares: the once-only
// initialisation of the TLS library and the key-exchange groups with the
// TLS 1.3 suites, which also print the library banner once per process.
#include "crypto/crypto.h"
#include "net/detail/tls_internal.h"
#include "platform/files.h"

namespace zav::net {

uint64_t ssl_library_ready = 0;
uint64_t tls_banner_printed = 0;

namespace {

constexpr uint64_t kInitAllCiphersAndDigests = 12;  // OPENSSL_INIT_ADD_ALL_CIPHERS | _DIGESTS
constexpr uint64_t kInitErrorStrings = 0x00200002;  // OPENSSL_INIT_LOAD_SSL_STRINGS | _CRYPTO_STRINGS

constexpr char kHybridGroups[] = "X25519MLKEM768:X25519:secp256r1:secp384r1";
constexpr char kClassicGroups[] = "X25519:secp256r1:secp384r1";
constexpr char kTls13Suites[] = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";

}  // namespace

void SslLibraryInitOnce() {
  if (__atomic_load_n(&ssl_library_ready, __ATOMIC_ACQUIRE) != 0) return;
  __atomic_store_n(&ssl_library_ready, 1, __ATOMIC_RELEASE);
  // The library's own initialisation is safe to repeat and to run at once
  // on several threads.
  (void)Ssl_OPENSSL_init_ssl(0, nullptr);
  (void)Ssl_OPENSSL_init_crypto(kInitAllCiphersAndDigests, nullptr);
  (void)Ssl_OPENSSL_init_ssl(kInitErrorStrings, nullptr);
}

void SetTlsKeyExchangeGroups(void* ctx) {
  if (ctx == nullptr) return;
  const char* groups = kHybridGroups;
  bool hybrid = true;
  if (Ssl_SSL_CTX_set1_groups_list(ctx, kHybridGroups) != 1) {
    Ssl_ERR_clear_error();
    hybrid = false;
    groups = kClassicGroups;
    if (Ssl_SSL_CTX_set1_groups_list(ctx, kClassicGroups) != 1) {
      Ssl_ERR_clear_error();
      groups = "(library default)";
    }
  }
  if (Ssl_SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) Ssl_ERR_clear_error();
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&tls_banner_printed, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return;
  const auto* version = static_cast<const char*>(Ssl_OpenSSL_version(0));
  (void)platform_fprintf(platform_stderr, "[TLS] %s; key exchange groups: %s%s\n",
                         version != nullptr ? version : "OpenSSL (version unknown)", groups,
                         hybrid ? " (post-quantum hybrid first)" : " (no X25519MLKEM768: OpenSSL < 3.5)");
}

}  // namespace zav::net

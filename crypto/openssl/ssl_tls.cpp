// The TLS block of the OpenSSL binding: the libssl functions of the
// engine's TLS code, the libcrypto functions that TLS set-up and
// certificate checks need, and the wrappers that stand for header macros.
//
// A macro wrapper owns no cell and never asks the library for its own
// name, which the library does not have: it calls the wrapper of the real
// function with the macro's fixed values (the OpenSSL 3 headers' numbers)
// and gives back that wrapper's result unchanged.
#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/platform.h"

using namespace zav::crypto_detail;

ZAV_SSL_TLS_FUNCTIONS(ZAV_SSL_WRAPPER)

namespace {

constexpr uint64_t kInitLoadSslStrings = 0x00200000;     // OPENSSL_INIT_LOAD_SSL_STRINGS
constexpr uint64_t kInitLoadCryptoStrings = 0x00000002;  // OPENSSL_INIT_LOAD_CRYPTO_STRINGS

constexpr uint64_t kCtrlMode = 33;                // SSL_CTRL_MODE
constexpr uint64_t kCtrlSessionCacheMode = 44;    // SSL_CTRL_SET_SESS_CACHE_MODE
constexpr uint64_t kCtrlServerNameCallback = 53;  // SSL_CTRL_SET_TLSEXT_SERVERNAME_CB
constexpr uint64_t kCtrlServerNameArg = 54;       // SSL_CTRL_SET_TLSEXT_SERVERNAME_ARG
constexpr uint64_t kCtrlHostName = 55;            // SSL_CTRL_SET_TLSEXT_HOSTNAME
constexpr uint64_t kCtrlGroupsList = 92;          // SSL_CTRL_SET_GROUPS_LIST
constexpr uint64_t kCtrlMinProtoVersion = 123;    // SSL_CTRL_SET_MIN_PROTO_VERSION
constexpr uint64_t kCtrlMaxProtoVersion = 124;    // SSL_CTRL_SET_MAX_PROTO_VERSION
constexpr uint64_t kNameTypeHostName = 0;         // TLSEXT_NAMETYPE_host_name

}  // namespace

extern "C" {

int64_t Ssl_SSL_library_init() { return Ssl_OPENSSL_init_ssl(0, nullptr); }

int64_t Ssl_SSL_load_error_strings() {
  return Ssl_OPENSSL_init_ssl(kInitLoadSslStrings | kInitLoadCryptoStrings, nullptr);
}

void* Ssl_SSLv23_client_method() { return Ssl_TLS_client_method(); }

void* Ssl_SSLv23_server_method() { return Ssl_TLS_server_method(); }

int64_t Ssl_SSL_set_tlsext_host_name(BindingWord ssl, BindingWord name) {
  return Ssl_SSL_ctrl(ssl, kCtrlHostName, kNameTypeHostName, name);
}

int64_t Ssl_SSL_CTX_set_min_proto_version(BindingWord ctx, BindingWord version) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlMinProtoVersion, version, nullptr);
}

int64_t Ssl_SSL_CTX_set_max_proto_version(BindingWord ctx, BindingWord version) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlMaxProtoVersion, version, nullptr);
}

int64_t Ssl_SSL_CTX_set_mode(BindingWord ctx, BindingWord mode) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlMode, mode, nullptr);
}

int64_t Ssl_SSL_CTX_set_session_cache_mode(BindingWord ctx, BindingWord mode) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlSessionCacheMode, mode, nullptr);
}

int64_t Ssl_SSL_CTX_set1_groups_list(BindingWord ctx, BindingWord list) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlGroupsList, 0, list);
}

int64_t Ssl_SSL_CTX_set_tlsext_servername_arg(BindingWord ctx, BindingWord argument) {
  return Ssl_SSL_CTX_ctrl(ctx, kCtrlServerNameArg, 0, argument);
}

int64_t Ssl_SSL_CTX_set_tlsext_servername_callback(BindingWord ctx, BindingWord callback) {
  const void* entry = dl_native_callback(reinterpret_cast<const void*>(callback.word));
  return Ssl_SSL_CTX_callback_ctrl(ctx, kCtrlServerNameCallback, entry);
}

}  // extern "C"

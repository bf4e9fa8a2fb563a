// The wrappers of the core libcrypto functions: digests and HMAC, key
// derivation with its parameter records, symmetric ciphers, random bytes,
// low-level RSA and big numbers, key verification and digest signing,
// PEM and DER reading, Base64 blocks, constant-time comparison, the error
// queue, initialisation and the version text.
//
// All but three follow the plain scheme (binding_internal.h). RAND_add takes
// a double, handed over as the first floating-point argument; the OSSL_PARAM
// constructors return their 40-byte record by value, which the C
// convention passes back through a hidden argument that names the caller's
// record (the first on x86-64, x8 on AArch64).
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/platform.h"

using namespace zav::crypto_detail;

ZAV_SSL_CORE_FUNCTIONS(ZAV_SSL_WRAPPER)

namespace {

constexpr uint64_t kRandAddDoubleMask = 4;  // the third argument is a double
constexpr uint64_t kInitAddAllCiphers = 4;  // OPENSSL_INIT_ADD_ALL_CIPHERS
constexpr uint64_t kInitAddAllDigests = 8;  // OPENSSL_INIT_ADD_ALL_DIGESTS

// A record result. On x86-64 the callee fills the record whose address
// comes first; AArch64 hands that address over in x8, outside the argument
// registers, so there the call is a plain C call of the record-returning
// type (words past the callee's own arguments are never read).
OsslParam CallParamConstructor(BindingCell& cell, const char* name, uint64_t count, uint64_t a1,
                               uint64_t a2, uint64_t a3) {
  OsslParam record;
  std::memset(&record, 0, sizeof record);
#if defined(__aarch64__)
  (void)count;
  using Constructor = OsslParam (*)(uint64_t, uint64_t, uint64_t);
  record = reinterpret_cast<Constructor>(const_cast<void*>(CellAddress<SslResolveSymbol>(cell, name)))(a1, a2, a3);
#else
  (void)dl_native_call6(CellAddress<SslResolveSymbol>(cell, name), count + 1,
                        reinterpret_cast<uint64_t>(&record), a1, a2, a3, 0, 0);
#endif
  return record;
}

}  // namespace

extern "C" {

void Ssl_RAND_add(BindingWord buffer, BindingWord length, double randomness) {
  uint64_t bits;
  std::memcpy(&bits, &randomness, sizeof bits);
  (void)dl_native_call_fmask(CellAddress<SslResolveSymbol>(g_SslCells.RAND_add, "RAND_add"),
                             kRandAddDoubleMask, buffer.word, length.word, bits, 0, 0, 0);
}

OsslParam Ssl_OSSL_PARAM_construct_octet_string(BindingWord key, BindingWord buffer,
                                                BindingWord size) {
  return CallParamConstructor(g_SslCells.OSSL_PARAM_construct_octet_string,
                              "OSSL_PARAM_construct_octet_string", 3, key.word, buffer.word,
                              size.word);
}

OsslParam Ssl_OSSL_PARAM_construct_uint32(BindingWord key, BindingWord value) {
  return CallParamConstructor(g_SslCells.OSSL_PARAM_construct_uint32, "OSSL_PARAM_construct_uint32",
                              2, key.word, value.word, 0);
}

OsslParam Ssl_OSSL_PARAM_construct_end() {
  return CallParamConstructor(g_SslCells.OSSL_PARAM_construct_end, "OSSL_PARAM_construct_end", 0, 0,
                              0, 0);
}

OsslParam Ssl_OSSL_PARAM_construct_int(BindingWord key, BindingWord value) {
  return CallParamConstructor(g_SslCells.OSSL_PARAM_construct_int, "OSSL_PARAM_construct_int", 2,
                              key.word, value.word, 0);
}

OsslParam Ssl_OSSL_PARAM_construct_utf8_string(BindingWord key, BindingWord buffer,
                                               BindingWord size) {
  return CallParamConstructor(g_SslCells.OSSL_PARAM_construct_utf8_string,
                              "OSSL_PARAM_construct_utf8_string", 3, key.word, buffer.word,
                              size.word);
}

int64_t Ssl_OpenSSL_add_all_algorithms() {
  return Ssl_OPENSSL_init_crypto(kInitAddAllCiphers | kInitAddAllDigests, nullptr);
}

}  // extern "C"

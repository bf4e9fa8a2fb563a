// The public-key block of the OpenSSL binding: raw keys, key contexts, key
// agreement and encapsulation, key generation, the HKDF controls, one-call
// signing and verification, PBKDF2, one-shot HMAC, the SHA-512 and SHA-1
// digests, AES-256-GCM's control call, the version number and the zeroing
// of secrets; and SslEd25519Verify, the library's Ed25519 check.
#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"

using namespace zav::crypto_detail;

ZAV_SSL_PKEY_FUNCTIONS(ZAV_SSL_WRAPPER)

namespace {

constexpr int64_t kKeyTypeEd25519 = 1087;  // EVP_PKEY_ED25519
constexpr uint64_t kEd25519KeyBytes = 32;
constexpr uint64_t kEd25519SignatureBytes = 64;

}  // namespace

extern "C" int64_t SslEd25519Verify(BindingWord publicKey, BindingWord message, BindingWord length,
                                    BindingWord signature) {
  // 1. Refused arguments never reach the library or its error queue.
  if (publicKey.word == 0 || signature.word == 0) return -1;
  if (message.word == 0 && length.word != 0) return -1;
  // 2, 3. The key object and the digest context.
  void* key =
      Ssl_EVP_PKEY_new_raw_public_key(kKeyTypeEd25519, nullptr, publicKey, kEd25519KeyBytes);
  if (key == nullptr) {
    Ssl_ERR_clear_error();
    return -1;
  }
  void* ctx = Ssl_EVP_MD_CTX_new();
  if (ctx == nullptr) {
    Ssl_EVP_PKEY_free(key);
    Ssl_ERR_clear_error();
    return -1;
  }
  // 4. No digest: Ed25519 hashes the message itself. An empty message is
  // handed over as the address of a zero byte.
  int64_t result = -1;
  if (Ssl_EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1) {
    static const uint8_t kEmpty = 0;
    const BindingWord data = message.word != 0 ? message : BindingWord(&kEmpty);
    result =
        Ssl_EVP_DigestVerify(ctx, signature, kEd25519SignatureBytes, data, length) == 1 ? 1 : 0;
  }
  // 5. Everything made here is freed and the queue left empty.
  Ssl_EVP_MD_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  Ssl_ERR_clear_error();
  return result;
}

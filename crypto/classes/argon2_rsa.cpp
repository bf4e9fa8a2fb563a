// The V_Argon2 methods over raw buffers: RSA with SHA-256 (PKCS #1 v1.5)
// signing from a PEM or DER private key and verification of a digest under
// a PEM or DER public key, RSA key pairs as DER strings, and AES-256-CBC
// without padding.
//
// A key buffer is PEM when it holds at least 10 bytes that begin with five
// hyphens and a "B" (a BEGIN line); anything else goes to the DER readers.
// Results: the raw-buffer methods give -1 for refused arguments or keys,
// 0 for a library failure (for verification: a signature that does not
// verify) and 1 (or the signature's length) on success. Every library
// object is freed within the call.
#include <cstring>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

constexpr int64_t kKeyTypeRsa = 6;     // EVP_PKEY_RSA
constexpr int64_t kRsaPkcs1Padding = 1;  // RSA_PKCS1_PADDING
constexpr uint64_t kPemLeastBytes = 10;
constexpr uint64_t kSha256Bytes = 32;
constexpr int64_t kMaxSignatureBytes = 2048;  // a 16384-bit modulus
constexpr int64_t kAesBlockBytes = 16;
constexpr int64_t kAesMaxBytes = 0x40000000;  // 1 GiB in one call

constexpr int64_t kCodeBadArgument = 2;
constexpr int64_t kCodeBadKey = 3;
constexpr int64_t kCodeBadBits = 6;

const uint8_t kNoBytes[1] = {0};

bool LooksLikePem(const uint8_t* key, int64_t length) {
  if (static_cast<uint64_t>(length) < kPemLeastBytes) return false;
  for (int i = 0; i < 5; ++i)
    if (key[i] != '-') return false;
  return key[5] == 'B';
}

// The key a buffer holds; null when it holds none that the library reads.
// PEM private keys are read with the empty pass phrase and no callback, so
// an encrypted key is refused and nothing ever prompts.
void* ReadKey(const uint8_t* key, int64_t length, bool isPrivate) {
  if (LooksLikePem(key, length)) {
    void* bio = Ssl_BIO_new_mem_buf(key, length);
    if (bio == nullptr) return nullptr;
    void* pkey = isPrivate ? Ssl_PEM_read_bio_PrivateKey(bio, nullptr, nullptr, "")
                           : Ssl_PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    (void)Ssl_BIO_free(bio);  // a memory stream over our buffer: nothing to flush
    return pkey;
  }
  const uint8_t* cursor = key;
  return isPrivate ? Ssl_d2i_AutoPrivateKey(nullptr, &cursor, length)
                   : Ssl_d2i_PUBKEY(nullptr, &cursor, length);
}

}  // namespace

// ---- RSA signatures ------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_RsaSha256SignBuf) {
  // 1, 2.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* keyBuffer = ArgBuffer(args, 0);
  const int64_t keyLength = ArgInt(ArgAddress(args, 1));
  const uint8_t* message = ArgBuffer(args, 2);
  const int64_t messageLength = ArgInt(ArgAddress(args, 3));
  uint8_t* signature = ArgBuffer(args, 4);
  const int64_t signatureCap = ArgInt(ArgAddress(args, 5));
  if (keyBuffer == nullptr || keyLength <= 0 || signature == nullptr || signatureCap <= 0 ||
      messageLength < 0 || (message == nullptr && messageLength > 0)) {
    SetLastError(state, kCodeBadArgument, "RsaSha256SignBuf: bad buffer / length");
    return -1;
  }
  // 3 to 6. The key: readable, RSA, its signatures fitting the buffer.
  void* key = ReadKey(keyBuffer, keyLength, true);
  if (key == nullptr) {
    SetLastErrorSsl(state, "RsaSha256SignBuf: no (unencrypted) private key in the buffer");
    if (state != nullptr) state->lastError = kCodeBadKey;
    return -1;
  }
  if (Ssl_EVP_PKEY_get_base_id(key) != kKeyTypeRsa) {
    Ssl_EVP_PKEY_free(key);
    SetLastError(state, kCodeBadKey, "RsaSha256SignBuf: not an RSA key");
    return -1;
  }
  const int64_t modulusBytes = Ssl_EVP_PKEY_get_size(key);
  if (modulusBytes <= 0 || signatureCap < modulusBytes) {
    Ssl_EVP_PKEY_free(key);
    SetLastError(state, kCodeBadArgument, "RsaSha256SignBuf: SigCap below the key's modulus size");
    return -1;
  }
  // 7 to 9. One call hashes and signs.
  const uint8_t* bytes = messageLength > 0 ? message : kNoBytes;
  uint64_t length = static_cast<uint64_t>(signatureCap);
  void* ctx = Ssl_EVP_MD_CTX_new();
  const bool ok = ctx != nullptr &&
                  Ssl_EVP_DigestSignInit(ctx, nullptr, Ssl_EVP_sha256(), nullptr, key) == 1 &&
                  Ssl_EVP_DigestSign(ctx, signature, &length, bytes, messageLength) == 1;
  int64_t answer = static_cast<int64_t>(length);
  if (!ok) {
    SetLastErrorSsl(state, "RsaSha256SignBuf");
    Ssl_OPENSSL_cleanse(signature, signatureCap);
    answer = 0;
  }
  // 10.
  if (ctx != nullptr) Ssl_EVP_MD_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  return answer;
}

// A signature that does not verify is 0 with the last error clear.
ZAV_ARGON2_BODY(Argon2_RsaVerifySha256Buf) {
  // 1, 2.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* keyBuffer = ArgBuffer(args, 0);
  const int64_t keyLength = ArgInt(ArgAddress(args, 1));
  const uint8_t* digest = ArgBuffer(args, 2);
  const uint8_t* signature = ArgBuffer(args, 3);
  const int64_t signatureLength = ArgInt(ArgAddress(args, 4));
  if (keyBuffer == nullptr || keyLength <= 0 || digest == nullptr || signature == nullptr ||
      signatureLength <= 0 || signatureLength > kMaxSignatureBytes) {
    SetLastError(state, kCodeBadArgument, "RsaVerifySha256Buf: bad buffer / length");
    return -1;
  }
  // 3, 4.
  void* key = ReadKey(keyBuffer, keyLength, false);
  if (key == nullptr) {
    SetLastErrorSsl(state, "RsaVerifySha256Buf: no public key in the buffer");
    return -1;
  }
  // 5, 6.
  void* ctx = Ssl_EVP_PKEY_CTX_new(key, nullptr);
  int64_t outcome = -1;
  if (ctx != nullptr && Ssl_EVP_PKEY_verify_init(ctx) == 1 &&
      Ssl_EVP_PKEY_CTX_set_rsa_padding(ctx, kRsaPkcs1Padding) == 1 &&
      Ssl_EVP_PKEY_CTX_set_signature_md(ctx, Ssl_EVP_sha256()) == 1) {
    outcome = Ssl_EVP_PKEY_verify(ctx, signature, signatureLength, digest, kSha256Bytes) == 1 ? 1 : 0;
    if (outcome == 0) Ssl_ERR_clear_error();
  } else {
    SetLastErrorSsl(state, "RsaVerifySha256Buf: not an RSA key");
  }
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  return outcome;
}

// ---- RSA key pairs ------------------------------------------------------------------

// The private key as the library's DER (PKCS #1 for RSA), the public key as
// DER SubjectPublicKeyInfo; the exponent is the library's default, 65537.
ZAV_ARGON2_BODY(Argon2_RsaKeygen) {
  // 1, 2.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const int64_t bits = ArgInt(ArgAddress(args, 0));
  if (bits != 2048 && bits != 3072 && bits != 4096 && bits != 8192) {
    SetLastError(state, kCodeBadBits, "RsaKeygen: bits must be 2048 / 3072 / 4096 / 8192");
    return 0;
  }
  // 3.
  uint32_t bitCount = static_cast<uint32_t>(bits);
  OsslParam params[2];
  platform_memset(params, 0, sizeof params);
  SetOsslParam(&params[0], "bits", kParamUnsigned, &bitCount, sizeof bitCount);
  // 4.
  void* ctx = Ssl_EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  void* key = nullptr;
  bool ok = ctx != nullptr && Ssl_EVP_PKEY_keygen_init(ctx) == 1 &&
            Ssl_EVP_PKEY_CTX_set_params(ctx, params) == 1 && Ssl_EVP_PKEY_keygen(ctx, &key) == 1 &&
            key != nullptr;
  // 5 to 7. Each encoding sized first, then written into a block of
  // exactly that size.
  const int64_t privateLength = ok ? Ssl_i2d_PrivateKey(key, nullptr) : 0;
  const int64_t publicLength = ok ? Ssl_i2d_PUBKEY(key, nullptr) : 0;
  ok = ok && privateLength > 0 && publicLength > 0;
  auto* privateDer = ok ? static_cast<uint8_t*>(platform_malloc(privateLength)) : nullptr;
  auto* publicDer = ok ? static_cast<uint8_t*>(platform_malloc(publicLength)) : nullptr;
  ok = ok && privateDer != nullptr && publicDer != nullptr;
  if (ok) {
    uint8_t* cursor = privateDer;
    ok = Ssl_i2d_PrivateKey(key, &cursor) == privateLength;
    cursor = publicDer;
    ok = ok && Ssl_i2d_PUBKEY(key, &cursor) == publicLength;
  }
  if (ok) {
    PutStrVar(StrArg(args, 1), privateDer, static_cast<uint64_t>(privateLength));
    PutStrVar(StrArg(args, 2), publicDer, static_cast<uint64_t>(publicLength));
  }
  if (privateDer != nullptr) {
    Ssl_OPENSSL_cleanse(privateDer, privateLength);
    platform_free(privateDer);
  }
  if (publicDer != nullptr) platform_free(publicDer);
  // 8, 9.
  if (!ok) SetLastErrorSsl(state, "RsaKeygen");
  if (key != nullptr) Ssl_EVP_PKEY_free(key);
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  return ok ? 1 : 0;
}

// ---- AES-256-CBC ------------------------------------------------------------------------

// Whole blocks only, in one update and one final call; the output is as
// long as the input. A missing direction decrypts.
ZAV_ARGON2_BODY(Argon2_AesCbc256) {
  // 1, 2.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* key = ArgBuffer(args, 0);
  const uint8_t* iv = ArgBuffer(args, 1);
  const uint8_t* in = ArgBuffer(args, 2);
  const int64_t length = ArgInt(ArgAddress(args, 3));
  uint8_t* out = ArgBuffer(args, 4);
  const bool encrypt = ArgInt(ArgAddress(args, 5)) != 0;
  if (key == nullptr || iv == nullptr || in == nullptr || out == nullptr || length <= 0 ||
      length % kAesBlockBytes != 0 || length > kAesMaxBytes) {
    SetLastError(state, kCodeBadArgument, "AesCbc256: length must be a positive multiple of 16");
    return -1;
  }
  // 3.
  void* ctx = Ssl_EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    SetLastErrorSsl(state, "AesCbc256");
    return 0;
  }
  // 4, 5.
  int written = 0;
  int last = -1;
  bool ok;
  if (encrypt) {
    ok = Ssl_EVP_EncryptInit_ex(ctx, Ssl_EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
         Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         Ssl_EVP_EncryptUpdate(ctx, out, &written, in, length) == 1 && written == length &&
         Ssl_EVP_EncryptFinal_ex(ctx, out + written, &last) == 1 && last == 0;
  } else {
    ok = Ssl_EVP_DecryptInit_ex(ctx, Ssl_EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
         Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         Ssl_EVP_DecryptUpdate(ctx, out, &written, in, length) == 1 && written == length &&
         Ssl_EVP_DecryptFinal_ex(ctx, out + written, &last) == 1 && last == 0;
  }
  Ssl_EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    SetLastErrorSsl(state, "AesCbc256");
    return 0;
  }
  return 1;
}

}  // namespace zav::crypto_detail

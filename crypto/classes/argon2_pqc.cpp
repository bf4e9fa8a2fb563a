// The V_Argon2 methods of ML-KEM-768 (key encapsulation) and ML-DSA-65
// (signatures). The algorithms are the library's, which has them from
// OpenSSL 3.5 on: every method that passes its argument checks first asks
// PqcLibraryCheck, whose answer is taken once per process. On an older
// library each method refuses with code 4 and says so.
//
// Keys, ciphertexts and signatures are the raw byte strings of the
// standards, in caller buffers of the fixed sizes below (private keys in
// their expanded forms). Results: 1 success (a valid signature), 0 a
// library failure (a signature that does not verify), -1 refused before any
// cryptography.
#include <atomic>
#include <initializer_list>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

constexpr uint64_t kPqcLeastVersion = 0x30500000;  // OpenSSL 3.5.0

constexpr char kMlKem[] = "ML-KEM-768";
constexpr uint64_t kMlKemSeedBytes = 64;  // d then z
constexpr uint64_t kMlKemPublicBytes = 1184;
constexpr uint64_t kMlKemPrivateBytes = 2400;
constexpr uint64_t kMlKemCiphertextBytes = 1088;
constexpr uint64_t kMlKemSecretBytes = 32;

constexpr char kMlDsa[] = "ML-DSA-65";
constexpr uint64_t kMlDsaSeedBytes = 32;
constexpr uint64_t kMlDsaPublicBytes = 1952;
constexpr uint64_t kMlDsaPrivateBytes = 4032;
constexpr uint64_t kMlDsaSignatureBytes = 3309;
constexpr int64_t kMlDsaMaxSignatureBytes = 8192;  // what verification hands the library
constexpr int64_t kMlDsaMaxContextBytes = 255;

constexpr int64_t kCodeBadArgument = 2;
constexpr int64_t kCodeBadKey = 3;
constexpr int64_t kCodeOldLibrary = 4;

const uint8_t kNoBytes[1] = {0};

// The library support word: 0 not asked yet, 1 both algorithms, -1 none.
// Racing first askers store the same answer.
std::atomic<int64_t> g_PqcSupport{0};

// 1 when the library has the algorithms; otherwise records code 4 with
// the method's name and gives 0.
int64_t PqcLibraryCheck(Argon2State* state, const char* method) {
  if (g_PqcSupport.load(std::memory_order_relaxed) == 0) {
    const uint64_t version = Ssl_OpenSSL_version_num();
    g_PqcSupport.store(version >= kPqcLeastVersion ? 1 : -1, std::memory_order_relaxed);
  }
  if (g_PqcSupport.load(std::memory_order_relaxed) == 1) return 1;
  SetLastError(state, kCodeOldLibrary, method);
  SetLastErrorText(state, method,
                   ": needs OpenSSL >= 3.5 (ML-KEM / ML-DSA): load the bundled libcrypto, not the host one");
  return 0;
}

// A fresh key pair (from the seed when one is given) into the two buffers;
// on failure both are wiped whole.
int64_t PqcKeygen(Argon2State* state, const char* algorithm, const uint8_t* seed,
                  uint64_t seedLength, uint8_t* publicKey, uint64_t publicBytes,
                  uint8_t* privateKey, uint64_t privateBytes) {
  // 1, 2.
  OsslParam params[2];
  platform_memset(params, 0, sizeof params);
  void* ctx = Ssl_EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
  void* key = nullptr;
  bool ok = ctx != nullptr && Ssl_EVP_PKEY_keygen_init(ctx) == 1;
  // 3. The same seed always gives the same pair.
  if (ok && seed != nullptr) {
    SetOsslParam(&params[0], "seed", kParamOctets, const_cast<uint8_t*>(seed), seedLength);
    ok = Ssl_EVP_PKEY_CTX_set_params(ctx, params) == 1;
  }
  // 4, 5.
  ok = ok && Ssl_EVP_PKEY_keygen(ctx, &key) == 1 && key != nullptr;
  uint64_t length = publicBytes;
  ok = ok && Ssl_EVP_PKEY_get_raw_public_key(key, publicKey, &length) == 1 && length == publicBytes;
  length = privateBytes;
  ok = ok && Ssl_EVP_PKEY_get_raw_private_key(key, privateKey, &length) == 1 &&
       length == privateBytes;
  // 6, 7.
  if (!ok) {
    SetLastErrorSsl(state, algorithm);
    Ssl_OPENSSL_cleanse(publicKey, publicBytes);
    Ssl_OPENSSL_cleanse(privateKey, privateBytes);
  }
  if (key != nullptr) Ssl_EVP_PKEY_free(key);
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  return ok ? 1 : 0;
}

// Signs message into signature when signature is given (deterministically
// when the flag is set), else verifies the given signature. Pure ML-DSA
// over the message itself, always with an explicit context string.
int64_t MlDsa65SignVerify(Argon2State* state, const uint8_t* keyBytes, const uint8_t* message,
                          int64_t messageLength, const uint8_t* context, int64_t contextLength,
                          uint8_t* signature, int64_t deterministic, const uint8_t* given,
                          int64_t givenLength) {
  // 1.
  const bool signing = signature != nullptr;
  void* key = signing ? Ssl_EVP_PKEY_new_raw_private_key_ex(nullptr, kMlDsa, nullptr, keyBytes,
                                                            kMlDsaPrivateBytes)
                      : Ssl_EVP_PKEY_new_raw_public_key_ex(nullptr, kMlDsa, nullptr, keyBytes,
                                                           kMlDsaPublicBytes);
  if (key == nullptr) {
    SetLastErrorSsl(state, "ML-DSA-65 key");
    if (state != nullptr) state->lastError = kCodeBadKey;
    return -1;
  }
  // 2 to 4.
  OsslParam params[3];
  platform_memset(params, 0, sizeof params);
  SetOsslParam(&params[0], "context-string", kParamOctets,
               const_cast<uint8_t*>(contextLength > 0 ? context : kNoBytes),
               static_cast<uint64_t>(contextLength));
  int32_t one = 1;
  if (signing && deterministic != 0)
    SetOsslParam(&params[1], "deterministic", kParamInteger, &one, sizeof one);
  const uint8_t* bytes = messageLength > 0 ? message : kNoBytes;
  // 5.
  void* ctx = Ssl_EVP_MD_CTX_new();
  if (ctx == nullptr) {
    SetLastErrorSsl(state, kMlDsa);
    Ssl_EVP_PKEY_free(key);
    return 0;
  }
  int64_t answer = 0;
  if (signing) {
    // 6.
    uint64_t length = kMlDsaSignatureBytes;
    const bool ok =
        Ssl_EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key, params) == 1 &&
        Ssl_EVP_DigestSign(ctx, signature, &length, bytes, messageLength) == 1 &&
        length == kMlDsaSignatureBytes;
    if (ok) {
      answer = 1;
    } else {
      SetLastErrorSsl(state, "MlDsa65Sign");
      Ssl_OPENSSL_cleanse(signature, kMlDsaSignatureBytes);
    }
  } else {
    // 7. A signature that does not verify leaves no error behind.
    if (Ssl_EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key, params) != 1) {
      SetLastErrorSsl(state, "MlDsa65Verify");
    } else {
      answer = Ssl_EVP_DigestVerify(ctx, given, givenLength, bytes, messageLength) == 1 ? 1 : 0;
    }
    Ssl_ERR_clear_error();
  }
  // 8.
  Ssl_EVP_MD_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  return answer;
}

// Steps 2 and 3 of the methods whose arguments are buffers alone: each must
// be there, then the library must have the algorithms. false once either
// refused (and recorded).
bool BuffersAndLibrary(Argon2State* state, const char* method,
                       std::initializer_list<const void*> buffers) {
  for (const void* buffer : buffers) {
    if (buffer != nullptr) continue;
    SetLastError(state, kCodeBadArgument, method);
    SetLastErrorText(state, method, ": a missing buffer");
    return false;
  }
  return PqcLibraryCheck(state, method) == 1;
}

// The key sizes of one algorithm, for its two key-generation methods.
struct PqcKeyForm {
  const char* algorithm;
  uint64_t seedBytes, publicBytes, privateBytes;
};
constexpr PqcKeyForm kMlKemForm = {kMlKem, kMlKemSeedBytes, kMlKemPublicBytes, kMlKemPrivateBytes};
constexpr PqcKeyForm kMlDsaForm = {kMlDsa, kMlDsaSeedBytes, kMlDsaPublicBytes, kMlDsaPrivateBytes};

// A key-generation method: (public out, private out), or with a seed
// (seed, public out, private out).
int64_t KeygenMethod(uint64_t* const* args, const char* method, const PqcKeyForm& form,
                     bool seeded) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const int64_t first = seeded ? 1 : 0;
  const uint8_t* seed = seeded ? ArgBuffer(args, 0) : nullptr;
  uint8_t* publicKey = ArgBuffer(args, first);
  uint8_t* privateKey = ArgBuffer(args, first + 1);
  const bool present = BuffersAndLibrary(
      state, method, seeded ? std::initializer_list<const void*>{seed, publicKey, privateKey}
                            : std::initializer_list<const void*>{publicKey, privateKey});
  if (!present) return -1;
  return PqcKeygen(state, form.algorithm, seed, seeded ? form.seedBytes : 0, publicKey,
                   form.publicBytes, privateKey, form.privateBytes);
}

}  // namespace

void PqcSupportResetForTest() { g_PqcSupport.store(0, std::memory_order_relaxed); }

// ---- ML-KEM-768 -------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_MlKem768Keygen) {
  return KeygenMethod(args, "MlKem768Keygen", kMlKemForm, false);
}

ZAV_ARGON2_BODY(Argon2_MlKem768KeygenSeed) {
  return KeygenMethod(args, "MlKem768KeygenSeed", kMlKemForm, true);
}

ZAV_ARGON2_BODY(Argon2_MlKem768Encaps) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* publicKey = ArgBuffer(args, 0);
  uint8_t* ciphertext = ArgBuffer(args, 1);
  uint8_t* secret = ArgBuffer(args, 2);
  if (!BuffersAndLibrary(state, "MlKem768Encaps", {publicKey, ciphertext, secret})) return -1;
  // 1.
  void* key =
      Ssl_EVP_PKEY_new_raw_public_key_ex(nullptr, kMlKem, nullptr, publicKey, kMlKemPublicBytes);
  if (key == nullptr) {
    SetLastErrorSsl(state, "MlKem768Encaps");
    if (state != nullptr) state->lastError = kCodeBadKey;
    return -1;
  }
  // 2, 3.
  void* ctx = Ssl_EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  uint64_t ciphertextLength = kMlKemCiphertextBytes;
  uint64_t secretLength = kMlKemSecretBytes;
  const bool ok = ctx != nullptr && Ssl_EVP_PKEY_encapsulate_init(ctx, nullptr) == 1 &&
                  Ssl_EVP_PKEY_encapsulate(ctx, ciphertext, &ciphertextLength, secret,
                                           &secretLength) == 1 &&
                  ciphertextLength == kMlKemCiphertextBytes && secretLength == kMlKemSecretBytes;
  // 4, 5.
  if (!ok) {
    SetLastErrorSsl(state, "MlKem768Encaps");
    Ssl_OPENSSL_cleanse(secret, kMlKemSecretBytes);
  }
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  return ok ? 1 : 0;
}

// A damaged ciphertext still decapsulates, to another secret (the implicit
// rejection of the standard).
ZAV_ARGON2_BODY(Argon2_MlKem768Decaps) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* privateKey = ArgBuffer(args, 0);
  const uint8_t* ciphertext = ArgBuffer(args, 1);
  uint8_t* secret = ArgBuffer(args, 2);
  if (!BuffersAndLibrary(state, "MlKem768Decaps", {privateKey, ciphertext, secret})) return -1;
  // 1.
  void* key = Ssl_EVP_PKEY_new_raw_private_key_ex(nullptr, kMlKem, nullptr, privateKey,
                                                  kMlKemPrivateBytes);
  if (key == nullptr) {
    SetLastErrorSsl(state, "MlKem768Decaps");
    if (state != nullptr) state->lastError = kCodeBadKey;
    Ssl_OPENSSL_cleanse(secret, kMlKemSecretBytes);
    return -1;
  }
  // 2, 3.
  void* ctx = Ssl_EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  uint64_t secretLength = kMlKemSecretBytes;
  const bool ok = ctx != nullptr && Ssl_EVP_PKEY_decapsulate_init(ctx, nullptr) == 1 &&
                  Ssl_EVP_PKEY_decapsulate(ctx, secret, &secretLength, ciphertext,
                                           kMlKemCiphertextBytes) == 1 &&
                  secretLength == kMlKemSecretBytes;
  // 4, 5.
  if (!ok) {
    SetLastErrorSsl(state, "MlKem768Decaps");
    Ssl_OPENSSL_cleanse(secret, kMlKemSecretBytes);
  }
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  Ssl_EVP_PKEY_free(key);
  return ok ? 1 : 0;
}

// ---- ML-DSA-65 -------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_MlDsa65Keygen) {
  return KeygenMethod(args, "MlDsa65Keygen", kMlDsaForm, false);
}

ZAV_ARGON2_BODY(Argon2_MlDsa65KeygenSeed) {
  return KeygenMethod(args, "MlDsa65KeygenSeed", kMlDsaForm, true);
}

namespace {

// The message and context checks that signing and verification share.
bool MessageAndContextFit(const uint8_t* message, int64_t messageLength, const uint8_t* context,
                          int64_t contextLength) {
  return messageLength >= 0 && (message != nullptr || messageLength == 0) && contextLength >= 0 &&
         contextLength <= kMlDsaMaxContextBytes && (context != nullptr || contextLength == 0);
}

}  // namespace

ZAV_ARGON2_BODY(Argon2_MlDsa65Sign) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* key = ArgBuffer(args, 0);
  const uint8_t* message = ArgBuffer(args, 1);
  const int64_t messageLength = ArgInt(ArgAddress(args, 2));
  const uint8_t* context = ArgBuffer(args, 3);
  const int64_t contextLength = ArgInt(ArgAddress(args, 4));
  uint8_t* signature = ArgBuffer(args, 5);
  const int64_t deterministic = ArgInt(ArgAddress(args, 6)) != 0 ? 1 : 0;
  if (key == nullptr || signature == nullptr ||
      !MessageAndContextFit(message, messageLength, context, contextLength)) {
    SetLastError(state, kCodeBadArgument,
                 "MlDsa65Sign: a missing buffer / bad length (context 0..255)");
    return -1;
  }
  if (PqcLibraryCheck(state, "MlDsa65Sign") == 0) return -1;
  return MlDsa65SignVerify(state, key, message, messageLength, context, contextLength, signature,
                           deterministic, nullptr, 0);
}

ZAV_ARGON2_BODY(Argon2_MlDsa65Verify) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* key = ArgBuffer(args, 0);
  const uint8_t* message = ArgBuffer(args, 1);
  const int64_t messageLength = ArgInt(ArgAddress(args, 2));
  const uint8_t* context = ArgBuffer(args, 3);
  const int64_t contextLength = ArgInt(ArgAddress(args, 4));
  const uint8_t* signature = ArgBuffer(args, 5);
  const int64_t signatureLength = ArgInt(ArgAddress(args, 6));
  if (key == nullptr || signature == nullptr || signatureLength <= 0 ||
      signatureLength > kMlDsaMaxSignatureBytes ||
      !MessageAndContextFit(message, messageLength, context, contextLength)) {
    SetLastError(state, kCodeBadArgument,
                 "MlDsa65Verify: a missing buffer / bad length (context 0..255)");
    return -1;
  }
  if (PqcLibraryCheck(state, "MlDsa65Verify") == 0) return -1;
  return MlDsa65SignVerify(state, key, message, messageLength, context, contextLength, nullptr, 0,
                           signature, signatureLength);
}

}  // namespace zav::crypto_detail

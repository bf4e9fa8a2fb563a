// The V_Argon2 methods that compute MACs, derive keys and wrap keys: HMAC
// with SHA-1, SHA-256 and SHA-512 over strings and HMAC-SHA256 over raw
// buffers, PBKDF2-HMAC-SHA1, HKDF-SHA256, Argon2id and AES-256-GCM key
// wrapping, with the HKDF and GCM operations that other method families
// share. Every derived or decrypted byte held here is wiped before its
// buffer is freed or left.
#include <climits>
#include <cstring>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

// Runs OpenSSL's HMAC, key-derivation and AES-GCM operations on script arguments and reports 1 or
// 0. Apart from the three string HMACs, the script methods clear the error record, check their
// lengths, compute, and record a failure before returning. HkdfSha256Derive and the two GCM
// functions take no state and leave recording to their callers. HKDF and encryption leave
// OpenSSL's error queue for SetLastErrorSsl to read, while decryption empties it, so Unwrap
// records a fixed code instead. Unwrap reverses Wrap and needs the same key plus all three of its
// outputs.
constexpr int64_t kHkdfAlgorithm = 1036;  // EVP_PKEY_HKDF
constexpr int64_t kGcmSetIvLength = 9;    // EVP_CTRL_GCM_SET_IVLEN
constexpr int64_t kGcmGetTag = 16;        // EVP_CTRL_GCM_GET_TAG
constexpr int64_t kGcmSetTag = 17;        // EVP_CTRL_GCM_SET_TAG

// Holds the largest digest used here, the 64 bytes of SHA-512; SHA-1 needs 20 and SHA-256 needs
// 32.
constexpr uint64_t kMacRoom = 64;
constexpr uint64_t kSha256MacBytes = 32;
constexpr uint64_t kKekBytes = 32;
constexpr int64_t kPbkdf2MaxBytes = 1024;
constexpr int64_t kHkdfMaxBytes = 8160;  // 255 blocks of SHA-256

// Also recorded when memory runs out, so only the message tells the two cases apart.
constexpr int64_t kCodeBadLength = 2;
constexpr int64_t kCodeBadIv = 3;
constexpr int64_t kCodeBadTag = 4;
constexpr int64_t kCodeAuthFailed = 5;
constexpr int64_t kCodeBadPbkdf2 = 10;

// A valid address to pass to HMAC when a caller gives a null buffer with length 0.
const uint8_t kNoBytes[1] = {0};

// The HMAC of the first argument (key) and the second (data) into the
// third. Records no error; a library failure gives 0.
int64_t HmacMethod(uint64_t* const* args, void* md) {
  const uint64_t* key = StrArg(args, 0);
  const uint64_t* data = StrArg(args, 1);
  uint8_t mac[kMacRoom];
  unsigned int macLength = 0;
  // Missing strings read as empty, so an empty key or empty data still yields a MAC. The digest
  // passed as md decides how many of the 64 bytes are filled, and macLength reports it.
  if (Ssl_HMAC(md, StrVarData(key), StrVarLen(key), StrVarData(data), StrVarLen(data), mac,
               &macLength) == nullptr) {
    Ssl_OPENSSL_cleanse(mac, sizeof mac);
    return 0;
  }
  PutStrVar(StrArg(args, 2), mac, macLength <= kMacRoom ? macLength : kMacRoom);
  Ssl_OPENSSL_cleanse(mac, sizeof mac);
  return 1;
}

}  // namespace

// ---- Shared operations --------------------------------------------------------

int64_t HkdfSha256Derive(const uint8_t* ikm, uint64_t ikmLength, const uint8_t* salt,
                         uint64_t saltLength, const uint8_t* info, uint64_t infoLength,
                         uint8_t* out, uint64_t outLength) {
  void* ctx = Ssl_EVP_PKEY_CTX_new_id(kHkdfAlgorithm, nullptr);
  if (ctx == nullptr) return 0;
  // In and out: the derive call reads the room available from it and writes back the number of
  // bytes produced, which must equal the request.
  uint64_t length = outLength;
  // The order is fixed: the context must be initialised for derivation before it accepts
  // parameters, and all of them must be set before the derive call. The chain stops at the first
  // failure, and the context is freed on either outcome.
  const bool ok = Ssl_EVP_PKEY_derive_init(ctx) == 1 &&
                  Ssl_EVP_PKEY_CTX_set_hkdf_md(ctx, Ssl_EVP_sha256()) == 1 &&
                  Ssl_EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt, saltLength) == 1 &&
                  Ssl_EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm, ikmLength) == 1 &&
                  Ssl_EVP_PKEY_CTX_add1_hkdf_info(ctx, info, infoLength) == 1 &&
                  Ssl_EVP_PKEY_derive(ctx, out, &length) == 1 && length == outLength;
  Ssl_EVP_PKEY_CTX_free(ctx);
  return ok ? 1 : 0;
}

int64_t Aes256GcmEncrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* aad,
                         uint64_t aadLength, const uint8_t* plaintext, uint64_t length,
                         uint8_t* out, uint8_t* tag) {
  // OpenSSL takes these lengths as int, so larger ones are refused before any library call. That
  // leaves the error queue as it was.
  if (aadLength > INT_MAX || length > INT_MAX) return 0;
  void* ctx = Ssl_EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  int written = 0;
  int ignored = 0;
  int last = 0;
  // Initialised in two steps: the cipher is chosen first, then the IV length is set, and only then
  // are key and IV loaded, because the IV is read using the length in force at that moment.
  bool ok = Ssl_EVP_EncryptInit_ex(ctx, Ssl_EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            Ssl_EVP_CIPHER_CTX_ctrl(ctx, kGcmSetIvLength, kGcmIvBytes, nullptr) == 1 &&
            Ssl_EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1;
  // A null output makes this additional data: it is covered by the tag but not encrypted. It has
  // to go in before the plaintext. With length 0 the call is skipped, so aad may be null.
  if (ok && aadLength > 0) ok = Ssl_EVP_EncryptUpdate(ctx, nullptr, &ignored, aad, aadLength) == 1;
  if (ok && length > 0) ok = Ssl_EVP_EncryptUpdate(ctx, out, &written, plaintext, length) == 1;
  // The tag exists only once the final step has run. GCM adds no padding, so out needs exactly
  // length bytes, and an empty plaintext still produces a tag.
  ok = ok && Ssl_EVP_EncryptFinal_ex(ctx, out + written, &last) == 1 &&
       Ssl_EVP_CIPHER_CTX_ctrl(ctx, kGcmGetTag, kGcmTagBytes, tag) == 1;
  Ssl_EVP_CIPHER_CTX_free(ctx);
  return ok ? 1 : 0;
}

int64_t Aes256GcmDecrypt(const uint8_t* key, const uint8_t* iv, const uint8_t* aad,
                         uint64_t aadLength, const uint8_t* ciphertext, uint64_t length,
                         const uint8_t* tag, uint8_t* out, uint64_t* outLength) {
  if (aadLength > INT_MAX || length > INT_MAX) return 0;
  void* ctx = Ssl_EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  uint8_t tagCopy[kGcmTagBytes];
  // The control call takes a writable pointer and the caller's tag is const, so a local copy is
  // passed.
  std::memcpy(tagCopy, tag, sizeof tagCopy);
  int written = 0;
  int ignored = 0;
  int last = 0;
  bool ok = Ssl_EVP_DecryptInit_ex(ctx, Ssl_EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            Ssl_EVP_CIPHER_CTX_ctrl(ctx, kGcmSetIvLength, kGcmIvBytes, nullptr) == 1 &&
            Ssl_EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1;
  if (ok && aadLength > 0) ok = Ssl_EVP_DecryptUpdate(ctx, nullptr, &ignored, aad, aadLength) == 1;
  // Writes plaintext to out before the tag has been checked. A caller must discard the buffer when
  // this function returns 0.
  if (ok && length > 0) ok = Ssl_EVP_DecryptUpdate(ctx, out, &written, ciphertext, length) == 1;
  // The expected tag has to be set before the final step, since that is where it is compared. A
  // wrong key, IV, tag, additional data or ciphertext all fail there.
  ok = ok && Ssl_EVP_CIPHER_CTX_ctrl(ctx, kGcmSetTag, kGcmTagBytes, tagCopy) == 1 &&
       Ssl_EVP_DecryptFinal_ex(ctx, out + written, &last) > 0;
  Ssl_EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    // Empties the queue so that a failed decryption does not show up as the cause in a later
    // SetLastErrorSsl.
    Ssl_ERR_clear_error();
    return 0;
  }
  *outLength = static_cast<uint64_t>(written) + static_cast<uint64_t>(last);
  // The output length is written only on success; after a failure the caller's variable is
  // unchanged.
  return 1;
}

// ---- HMAC ---------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_HmacSha1) { return HmacMethod(args, Ssl_EVP_sha1()); }
// Like its SHA-1 and SHA-512 siblings, it neither clears nor fills the error record, so a 0 here
// is not explained by GetLastError.
ZAV_ARGON2_BODY(Argon2_HmacSha256) { return HmacMethod(args, Ssl_EVP_sha256()); }
ZAV_ARGON2_BODY(Argon2_HmacSha512) { return HmacMethod(args, Ssl_EVP_sha512()); }

// Works on raw buffers and writes the MAC straight into the caller's memory, which must have room
// for 32 bytes.
ZAV_ARGON2_BODY(Argon2_HmacSha256Buf) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* key = ArgBuffer(args, 0);
  const int64_t keyLength = ArgInt(ArgAddress(args, 1));
  const uint8_t* data = ArgBuffer(args, 2);
  const int64_t dataLength = ArgInt(ArgAddress(args, 3));
  uint8_t* mac = ArgBuffer(args, 4);
  // A null key or data buffer is accepted only with length 0. The output buffer is required in
  // every case.
  if (mac == nullptr || keyLength < 0 || dataLength < 0 || (key == nullptr && keyLength > 0) ||
      (data == nullptr && dataLength > 0)) {
    SetLastError(state, kCodeBadLength, "HmacSha256Buf: bad buffer / length");
    return 0;
  }
  unsigned int macLength = 0;
  if (Ssl_HMAC(Ssl_EVP_sha256(), key != nullptr ? key : kNoBytes, keyLength,
               data != nullptr ? data : kNoBytes, dataLength, mac, &macLength) == nullptr ||
      macLength != kSha256MacBytes) {
    SetLastErrorSsl(state, "HmacSha256Buf");
    return 0;
  }
  return 1;
}

// ---- Key derivation ---------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_Pbkdf2Sha1) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* password = StrArg(args, 0);
  const uint64_t* salt = StrArg(args, 1);
  const int64_t iterations = ArgInt(ArgAddress(args, 2));
  const int64_t length = ArgInt(ArgAddress(args, 3));
  // A length of 1024 passes and 1025 is refused with code 10, as are zero or negative iterations.
  // The check comes before the cast to unsigned, which would turn a negative length into a huge
  // one.
  if (length < 1 || length > kPbkdf2MaxBytes || iterations < 1) {
    SetLastError(state, kCodeBadPbkdf2, "Pbkdf2Sha1: bad iter/dklen");
    return 0;
  }
  const auto n = static_cast<uint64_t>(length);
  uint8_t* key = Scratch(n);
  if (key == nullptr) {
    SetLastError(state, kCodeBadLength, "Pbkdf2Sha1: no memory");
    return 0;
  }
  if (Ssl_PKCS5_PBKDF2_HMAC(StrVarData(password), StrVarLen(password), StrVarData(salt),
                            StrVarLen(salt), iterations, Ssl_EVP_sha1(), length, key) != 1) {
    WipeAndFree(key, n);
    SetLastErrorSsl(state, "Pbkdf2Sha1");
    return 0;
  }
  // Stores the key, wipes and frees the block, and returns 1.
  return PutStrVarAndFree(StrArg(args, 4), key, n);
}

ZAV_ARGON2_BODY(Argon2_HkdfSha256) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* ikm = StrArg(args, 0);
  const uint64_t* salt = StrArg(args, 1);
  const uint64_t* info = StrArg(args, 2);
  const int64_t length = ArgInt(ArgAddress(args, 3));
  // HKDF can expand to at most 255 blocks of 32 bytes, so 8160 is the last length that can
  // succeed.
  if (length < 1 || length > kHkdfMaxBytes) {
    SetLastError(state, kCodeBadLength, "HkdfSha256: bad length");
    return 0;
  }
  const auto n = static_cast<uint64_t>(length);
  uint8_t* key = Scratch(n);
  if (key == nullptr) {
    SetLastError(state, kCodeBadLength, "HkdfSha256: no memory");
    return 0;
  }
  // Salt and info may be empty; they are then passed with length 0 and a valid address.
  if (HkdfSha256Derive(StrVarData(ikm), static_cast<uint64_t>(StrVarLen(ikm)), StrVarData(salt),
                       static_cast<uint64_t>(StrVarLen(salt)), StrVarData(info),
                       static_cast<uint64_t>(StrVarLen(info)), key, n) != 1) {
    WipeAndFree(key, n);
    SetLastErrorSsl(state, "HkdfSha256");
    return 0;
  }
  return PutStrVarAndFree(StrArg(args, 4), key, n);
}

// The three prefixes name the failed library call, not the method.
ZAV_ARGON2_BODY(Argon2_DeriveKEK) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* password = StrArg(args, 0);
  const uint64_t* salt = StrArg(args, 1);
  // These locals must live until the derive call, because the parameter array holds their
  // addresses and not their values.
  auto iterations = static_cast<uint32_t>(ArgInt(ArgAddress(args, 2)));
  auto memoryCost = static_cast<uint32_t>(ArgInt(ArgAddress(args, 3)));
  auto threads = static_cast<uint32_t>(ArgInt(ArgAddress(args, 4)));
  uint32_t size = kKekBytes;
  // Fails when the loaded OpenSSL offers no Argon2id, so this prefix in the message points to the
  // library and not to the arguments.
  void* kdf = Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
  if (kdf == nullptr) {
    SetLastErrorSsl(state, "EVP_KDF_fetch(ARGON2ID)");
    return 0;
  }
  void* ctx = Ssl_EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so this one can be released at once,
  // whether or not the context was created.
  Ssl_EVP_KDF_free(kdf);
  if (ctx == nullptr) {
    SetLastErrorSsl(state, "EVP_KDF_CTX_new");
    return 0;
  }
  OsslParam params[7];
  // The cast is needed only because OsslParam holds a writable pointer; the derivation reads these
  // bytes as input.
  SetOsslParam(&params[0], "pass", kParamOctets, const_cast<uint8_t*>(StrVarData(password)),
               static_cast<uint64_t>(StrVarLen(password)));
  SetOsslParam(&params[1], "salt", kParamOctets, const_cast<uint8_t*>(StrVarData(salt)),
               static_cast<uint64_t>(StrVarLen(salt)));
  SetOsslParam(&params[2], "iter", kParamUnsigned, &iterations, sizeof iterations);
  // OpenSSL counts this cost in kibibytes, so 65536 asks for 64 MiB.
  SetOsslParam(&params[3], "memcost", kParamUnsigned, &memoryCost, sizeof memoryCost);
  SetOsslParam(&params[4], "threads", kParamUnsigned, &threads, sizeof threads);
  SetOsslParam(&params[5], "size", kParamUnsigned, &size, sizeof size);
  // The entry with a null key ends the array; without it the library would read past the last
  // parameter.
  SetOsslParam(&params[6], nullptr, 0, nullptr, 0);
  uint8_t key[kKekBytes];
  const int64_t derived = Ssl_EVP_KDF_derive(ctx, key, kKekBytes, params);
  Ssl_EVP_KDF_CTX_free(ctx);
  // A result below 1 is a failure. The key buffer may be partly written by then, so it is wiped
  // before the error is recorded.
  if (derived < 1) {
    Ssl_OPENSSL_cleanse(key, sizeof key);
    SetLastErrorSsl(state, "EVP_KDF_derive");
    return 0;
  }
  PutStrVar(StrArg(args, 5), key, kKekBytes);
  Ssl_OPENSSL_cleanse(key, sizeof key);
  return 1;
}

// ---- Key wrapping -------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_Wrap) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* kek = StrArg(args, 0);
  const uint64_t* plaintext = StrArg(args, 1);
  // AES-256 reads exactly 32 bytes through the key pointer and is given no length, so a shorter
  // string has to be stopped here.
  if (static_cast<uint64_t>(StrVarLen(kek)) != kKekBytes) {
    SetLastError(state, kCodeBadLength, "Wrap: KEK must be 32 bytes");
    return 0;
  }
  uint8_t iv[kGcmIvBytes];
  // Each call draws a new IV, because using one twice with the same key breaks GCM's secrecy and
  // its authentication. Wrapping the same input again therefore gives different output.
  if (Ssl_RAND_bytes(iv, kGcmIvBytes) != 1) {
    SetLastErrorSsl(state, "Wrap: RAND_bytes(iv)");
    return 0;
  }
  const auto n = static_cast<uint64_t>(StrVarLen(plaintext));
  uint8_t* ciphertext = Scratch(n);
  if (ciphertext == nullptr) {
    SetLastError(state, kCodeBadLength, "Wrap: no memory");
    return 0;
  }
  uint8_t tag[kGcmTagBytes];
  // No additional data is bound in, and Unwrap must match that or the tag check fails.
  if (Aes256GcmEncrypt(StrVarData(kek), iv, nullptr, 0, StrVarData(plaintext), n, ciphertext,
                       tag) != 1) {
    WipeAndFree(ciphertext, n);
    Ssl_OPENSSL_cleanse(tag, sizeof tag);
    SetLastErrorSsl(state, "Wrap: EVP_Encrypt*");
    return 0;
  }
  // Outputs are stored only after encryption succeeds. A 32-byte plaintext gives 32 bytes of
  // ciphertext, a 12-byte IV and a 16-byte tag, each in its own variable.
  PutStrVar(StrArg(args, 2), ciphertext, n);
  PutStrVar(StrArg(args, 3), iv, kGcmIvBytes);
  PutStrVar(StrArg(args, 4), tag, kGcmTagBytes);
  WipeAndFree(ciphertext, n);
  Ssl_OPENSSL_cleanse(tag, sizeof tag);
  return 1;
}

ZAV_ARGON2_BODY(Argon2_Unwrap) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* kek = StrArg(args, 0);
  const uint64_t* ciphertext = StrArg(args, 1);
  const uint64_t* iv = StrArg(args, 2);
  const uint64_t* tag = StrArg(args, 3);
  // The three length checks have separate codes: 2 for the key, 3 for the IV and 4 for the tag.
  // They also protect the reads below, since Aes256GcmDecrypt is given no lengths for these
  // inputs.
  if (static_cast<uint64_t>(StrVarLen(kek)) != kKekBytes) {
    SetLastError(state, kCodeBadLength, "Unwrap: KEK must be 32 bytes");
    return 0;
  }
  if (static_cast<uint64_t>(StrVarLen(iv)) != kGcmIvBytes) {
    SetLastError(state, kCodeBadIv, "Unwrap: IV must be 12 bytes");
    return 0;
  }
  if (static_cast<uint64_t>(StrVarLen(tag)) != kGcmTagBytes) {
    SetLastError(state, kCodeBadTag, "Unwrap: tag must be 16 bytes");
    return 0;
  }
  const auto n = static_cast<uint64_t>(StrVarLen(ciphertext));
  uint8_t* plaintext = Scratch(n);
  if (plaintext == nullptr) {
    SetLastError(state, kCodeBadLength, "Unwrap: no memory");
    return 0;
  }
  uint64_t produced = 0;
  if (Aes256GcmDecrypt(StrVarData(kek), StrVarData(iv), nullptr, 0, StrVarData(ciphertext), n,
                       StrVarData(tag), plaintext, &produced) != 1) {
    WipeAndFree(plaintext, n);
    // A fixed code and text, because the decryption has already emptied OpenSSL's queue. The
    // plaintext was wiped first and the output variable is untouched.
    SetLastError(state, kCodeAuthFailed, "Unwrap: GCM auth failed (wrong key or corrupted data)");
    return 0;
  }
  // GCM plaintext is as long as its ciphertext, so n serves both as the stored length and as the
  // size to wipe.
  return PutStrVarAndFree(StrArg(args, 4), plaintext, n);
}

}  // namespace zav::crypto_detail

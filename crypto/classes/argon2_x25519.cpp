// The V_Argon2 methods of X25519 (key pairs, the public key of a private
// one, the raw shared secret into a string or a buffer) and the sealed box:
// anonymous encryption to a recipient's X25519 public key.
//
// A sealed box of an n-byte plaintext is 60 + n bytes:
//
//   0   32  ephemeral public key (made for this box alone)
//   32  12  nonce, random: the AES-GCM IV
//   44  16  AES-GCM tag
//   60  n   ciphertext
//
// The box key is HKDF-SHA256 over the X25519 secret of the ephemeral and
// the recipient key, salted with both public keys (ephemeral first) and
// labelled with kSealLabel; the ephemeral public key is the cipher's
// associated data. Private keys, secrets, box keys and opened plaintext
// are wiped on every path before their buffers are left.
#include <cstring>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

constexpr int64_t kKeyTypeX25519 = 1034;  // EVP_PKEY_X25519
constexpr uint64_t kX25519Bytes = 32;
constexpr uint64_t kSaltBytes = 2 * kX25519Bytes;
constexpr uint64_t kBoxKeyBytes = 32;
constexpr uint64_t kNonceAt = kX25519Bytes;
constexpr uint64_t kTagAt = kNonceAt + kGcmIvBytes;
constexpr uint64_t kBoxHeaderBytes = kTagAt + kGcmTagBytes;
static_assert(kBoxHeaderBytes == 60, "the sealed box's fixed fields");

// The HKDF info of every box; boxes open only under the same label.
constexpr char kSealLabel[] = "zav-sealed-box-1";
constexpr uint64_t kSealLabelBytes = sizeof kSealLabel - 1;
static_assert(kSealLabelBytes == 16);

constexpr int64_t kCodeBadArgument = 2;
constexpr int64_t kCodeRefused = 3;

// ---- The raw routines: 1 or 0, no error recorded --------------------------

// Reads a raw key of the key object into out, which must come back with
// exactly 32 bytes.
bool ReadRawKey(int64_t (*read)(BindingWord, BindingWord, BindingWord), void* key,
                uint8_t* out) {
  uint64_t length = kX25519Bytes;
  return read(key, out, &length) == 1 && length == kX25519Bytes;
}

int64_t X25519RawKeygen(uint8_t* privateKey, uint8_t* publicKey) {
  void* ctx = Ssl_EVP_PKEY_CTX_new_id(kKeyTypeX25519, nullptr);
  if (ctx == nullptr) return 0;
  void* key = nullptr;
  const bool ok = Ssl_EVP_PKEY_keygen_init(ctx) == 1 && Ssl_EVP_PKEY_keygen(ctx, &key) == 1 &&
                  key != nullptr &&
                  ReadRawKey(&Ssl_EVP_PKEY_get_raw_private_key, key, privateKey) &&
                  ReadRawKey(&Ssl_EVP_PKEY_get_raw_public_key, key, publicKey);
  if (key != nullptr) Ssl_EVP_PKEY_free(key);
  Ssl_EVP_PKEY_CTX_free(ctx);
  return ok ? 1 : 0;
}

int64_t X25519RawPublic(const uint8_t* privateKey, uint8_t* publicKey) {
  void* key = Ssl_EVP_PKEY_new_raw_private_key(kKeyTypeX25519, nullptr, privateKey, kX25519Bytes);
  if (key == nullptr) return 0;
  const bool ok = ReadRawKey(&Ssl_EVP_PKEY_get_raw_public_key, key, publicKey);
  Ssl_EVP_PKEY_free(key);
  return ok ? 1 : 0;
}

// The library refuses an all-zero secret (a low-order or invalid peer
// key); that is a 0 here.
int64_t X25519RawDerive(const uint8_t* privateKey, const uint8_t* peerKey, uint8_t* secret) {
  void* own = Ssl_EVP_PKEY_new_raw_private_key(kKeyTypeX25519, nullptr, privateKey, kX25519Bytes);
  void* peer = Ssl_EVP_PKEY_new_raw_public_key(kKeyTypeX25519, nullptr, peerKey, kX25519Bytes);
  void* ctx = own != nullptr ? Ssl_EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  uint64_t length = kX25519Bytes;
  const bool ok = ctx != nullptr && peer != nullptr && Ssl_EVP_PKEY_derive_init(ctx) == 1 &&
                  Ssl_EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  Ssl_EVP_PKEY_derive(ctx, secret, &length) == 1 && length == kX25519Bytes;
  if (ctx != nullptr) Ssl_EVP_PKEY_CTX_free(ctx);
  if (peer != nullptr) Ssl_EVP_PKEY_free(peer);
  if (own != nullptr) Ssl_EVP_PKEY_free(own);
  return ok ? 1 : 0;
}

bool AllZero(const uint8_t* bytes, uint64_t n) {
  uint8_t any = 0;
  for (uint64_t i = 0; i < n; ++i) any |= bytes[i];
  return any == 0;
}

bool Is32(const uint64_t* variable) { return static_cast<uint64_t>(StrVarLen(variable)) == kX25519Bytes; }

// The box key from the shared secret and the two public keys.
int64_t DeriveBoxKey(const uint8_t* secret, const uint8_t* ephemeralPublic,
                     const uint8_t* recipientPublic, uint8_t* boxKey) {
  uint8_t salt[kSaltBytes];
  std::memcpy(salt, ephemeralPublic, kX25519Bytes);
  std::memcpy(salt + kX25519Bytes, recipientPublic, kX25519Bytes);
  return HkdfSha256Derive(secret, kX25519Bytes, salt, kSaltBytes,
                          reinterpret_cast<const uint8_t*>(kSealLabel), kSealLabelBytes, boxKey,
                          kBoxKeyBytes);
}

}  // namespace

// ---- Keys -----------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_X25519Keygen) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  uint8_t privateKey[kX25519Bytes];
  uint8_t publicKey[kX25519Bytes];
  if (X25519RawKeygen(privateKey, publicKey) != 1) {
    Ssl_OPENSSL_cleanse(privateKey, sizeof privateKey);
    SetLastErrorSsl(state, "X25519Keygen");
    return 0;
  }
  PutStrVar(StrArg(args, 0), privateKey, kX25519Bytes);
  PutStrVar(StrArg(args, 1), publicKey, kX25519Bytes);
  Ssl_OPENSSL_cleanse(privateKey, sizeof privateKey);
  return 1;
}

ZAV_ARGON2_BODY(Argon2_X25519Public) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* privateKey = StrArg(args, 0);
  if (!Is32(privateKey)) {
    SetLastError(state, kCodeBadArgument, "X25519Public: private key must be 32 bytes");
    return 0;
  }
  uint8_t publicKey[kX25519Bytes];
  if (X25519RawPublic(StrVarData(privateKey), publicKey) != 1) {
    SetLastErrorSsl(state, "X25519Public");
    return 0;
  }
  PutStrVar(StrArg(args, 1), publicKey, kX25519Bytes);
  return 1;
}

ZAV_ARGON2_BODY(Argon2_X25519Shared) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* privateKey = StrArg(args, 0);
  const uint64_t* peerKey = StrArg(args, 1);
  if (!Is32(privateKey) || !Is32(peerKey)) {
    SetLastError(state, kCodeBadArgument, "X25519Shared: keys must be 32 bytes");
    return 0;
  }
  uint8_t secret[kX25519Bytes];
  if (X25519RawDerive(StrVarData(privateKey), StrVarData(peerKey), secret) != 1) {
    Ssl_OPENSSL_cleanse(secret, sizeof secret);
    SetLastError(state, kCodeRefused,
                 "X25519Shared: derivation refused (all-zero result: a low-order / invalid peer key)");
    return 0;
  }
  if (AllZero(secret, kX25519Bytes)) {
    Ssl_OPENSSL_cleanse(secret, sizeof secret);
    SetLastError(state, kCodeRefused, "X25519Shared: all-zero shared secret (low-order peer key)");
    return 0;
  }
  PutStrVar(StrArg(args, 2), secret, kX25519Bytes);
  Ssl_OPENSSL_cleanse(secret, sizeof secret);
  return 1;
}

// Each buffer is taken to hold 32 bytes; after a refusal the output buffer
// holds 32 zero bytes.
ZAV_ARGON2_BODY(Argon2_X25519SharedBuf) {
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint8_t* privateKey = ArgBuffer(args, 0);
  const uint8_t* peerKey = ArgBuffer(args, 1);
  uint8_t* out = ArgBuffer(args, 2);
  if (privateKey == nullptr || peerKey == nullptr || out == nullptr) {
    SetLastError(state, kCodeBadArgument, "X25519SharedBuf: a missing buffer");
    return 0;
  }
  uint8_t secret[kX25519Bytes];
  const char* refusal = nullptr;
  if (X25519RawDerive(privateKey, peerKey, secret) != 1) {
    refusal = "X25519SharedBuf: derivation refused (all-zero result: a low-order / invalid peer key)";
  } else if (AllZero(secret, kX25519Bytes)) {
    refusal = "X25519SharedBuf: all-zero shared secret (low-order peer key)";
  }
  if (refusal != nullptr) {
    Ssl_OPENSSL_cleanse(secret, sizeof secret);
    Ssl_OPENSSL_cleanse(out, kX25519Bytes);
    SetLastError(state, kCodeRefused, refusal);
    return 0;
  }
  std::memcpy(out, secret, kX25519Bytes);
  Ssl_OPENSSL_cleanse(secret, sizeof secret);
  return 1;
}

// ---- Sealed boxes ------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_Seal) {
  // 1, 2. The recipient key.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* recipient = StrArg(args, 0);
  const uint64_t* plaintext = StrArg(args, 1);
  if (!Is32(recipient)) {
    SetLastError(state, kCodeBadArgument, "Seal: recipient public key must be 32 bytes");
    return 0;
  }
  const uint8_t* recipientKey = StrVarData(recipient);
  // 3, 4. The ephemeral pair and the secret; its private half goes at once.
  uint8_t ephemeralPrivate[kX25519Bytes];
  uint8_t ephemeralPublic[kX25519Bytes];
  uint8_t secret[kX25519Bytes];
  const bool agreed = X25519RawKeygen(ephemeralPrivate, ephemeralPublic) == 1 &&
                      X25519RawDerive(ephemeralPrivate, recipientKey, secret) == 1;
  Ssl_OPENSSL_cleanse(ephemeralPrivate, sizeof ephemeralPrivate);
  if (!agreed) {
    Ssl_OPENSSL_cleanse(secret, sizeof secret);
    SetLastErrorSsl(state, "Seal: X25519");
    return 0;
  }
  // 5 to 8. The box key and the nonce; the secret is then done with.
  uint8_t boxKey[kBoxKeyBytes];
  uint8_t nonce[kGcmIvBytes];
  bool ok = DeriveBoxKey(secret, ephemeralPublic, recipientKey, boxKey) == 1 &&
            Ssl_RAND_bytes(nonce, kGcmIvBytes) == 1;
  Ssl_OPENSSL_cleanse(secret, sizeof secret);
  // 9 to 11. The ciphertext behind the fixed fields.
  const auto n = static_cast<uint64_t>(StrVarLen(plaintext));
  uint8_t* box = Scratch(kBoxHeaderBytes + n);
  if (box == nullptr) {
    Ssl_OPENSSL_cleanse(boxKey, sizeof boxKey);
    SetLastError(state, kCodeBadArgument, "Seal: no memory");
    return 0;
  }
  uint8_t tag[kGcmTagBytes];
  ok = ok && Aes256GcmEncrypt(boxKey, nonce, ephemeralPublic, kX25519Bytes, StrVarData(plaintext),
                              n, box + kBoxHeaderBytes, tag) == 1;
  Ssl_OPENSSL_cleanse(boxKey, sizeof boxKey);
  if (!ok) {
    WipeAndFree(box, kBoxHeaderBytes + n);
    SetLastErrorSsl(state, "Seal: AES-GCM");
    return 0;
  }
  // 12. The fixed fields, then the whole box out.
  std::memcpy(box, ephemeralPublic, kX25519Bytes);
  std::memcpy(box + kNonceAt, nonce, kGcmIvBytes);
  std::memcpy(box + kTagAt, tag, kGcmTagBytes);
  return PutStrVarAndFree(StrArg(args, 2), box, kBoxHeaderBytes + n);
}

// Every failure after the length checks gives one message, whichever step
// refused: a caller learns nothing of where a forged box broke.
ZAV_ARGON2_BODY(Argon2_Open) {
  // 1, 2. The key and the box length.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* privateVar = StrArg(args, 0);
  const uint64_t* boxVar = StrArg(args, 1);
  const auto boxLength = static_cast<uint64_t>(StrVarLen(boxVar));
  if (!Is32(privateVar) || boxLength < kBoxHeaderBytes) {
    SetLastError(state, kCodeBadArgument, "Open: bad key or sealed length");
    return 0;
  }
  const uint8_t* privateKey = StrVarData(privateVar);
  const uint8_t* box = StrVarData(boxVar);
  // 3 to 6. Own public key, the secret with the box's ephemeral key, the
  // box key.
  uint8_t ownPublic[kX25519Bytes];
  uint8_t secret[kX25519Bytes];
  uint8_t boxKey[kBoxKeyBytes];
  bool ok = X25519RawPublic(privateKey, ownPublic) == 1 &&
            X25519RawDerive(privateKey, box, secret) == 1 &&
            DeriveBoxKey(secret, box, ownPublic, boxKey) == 1;
  Ssl_OPENSSL_cleanse(secret, sizeof secret);
  // 7 to 9. Decrypt and check the tag.
  const uint64_t n = boxLength - kBoxHeaderBytes;
  uint8_t* plain = Scratch(n);
  if (plain == nullptr) {
    Ssl_OPENSSL_cleanse(boxKey, sizeof boxKey);
    SetLastError(state, kCodeBadArgument, "Open: no memory");
    return 0;
  }
  uint64_t produced = 0;
  ok = ok && Aes256GcmDecrypt(boxKey, box + kNonceAt, box, kX25519Bytes, box + kBoxHeaderBytes, n,
                              box + kTagAt, plain, &produced) == 1;
  Ssl_OPENSSL_cleanse(boxKey, sizeof boxKey);
  // 10, 11.
  if (!ok) {
    WipeAndFree(plain, n);
    Ssl_ERR_clear_error();
    SetLastError(state, kCodeRefused, "Open: wrong key or tampered data");
    return 0;
  }
  return PutStrVarAndFree(StrArg(args, 2), plain, n);
}

}  // namespace zav::crypto_detail

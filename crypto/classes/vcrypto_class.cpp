// The script class V_Crypto: AES-256-CBC without padding under a key and IV
// the object keeps, the library's random generator, and raw RSA over key
// parts given as little-endian byte strings (public exponent 65537):
// generation, encryption and decryption without padding, and PKCS #1 v1.5
// signatures with SHA-256 over a digest the caller computed. Buffers come
// as addresses whose sizes the caller guarantees; a null buffer where bytes
// would be read or written is refused. Private key material that passes
// through the class's own blocks is wiped before they are freed.
#include <climits>
#include <cstring>
#include <initializer_list>

#include "crypto/detail/classes_internal.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/strings/hex_text.h"

namespace zav::crypto_detail {
namespace {

constexpr uint64_t kKeyBlockBytes = 32;
constexpr uint64_t kIvBytes = 16;
constexpr int64_t kRsaNoPadding = 3;       // RSA_NO_PADDING
constexpr int64_t kSha256Nid = 672;        // NID_sha256
constexpr uint64_t kPublicExponent = 65537;
constexpr uint64_t kDigestBytes = 32;
constexpr int64_t kRsaMaxBits = 16384;     // the library's largest modulus
constexpr int64_t kErrorTextBytes = 130;

const uint8_t kNoBytes[1] = {0};

VCryptoState* StateOf(uint64_t* const* args) { return static_cast<VCryptoState*>(NativeStateOf(args)); }

uint64_t CryptoConstruct() {
  void* state = AllocS(sizeof(VCryptoState));
  if (state == nullptr) return 0;
  (void)platform_memset(state, 0, sizeof(VCryptoState));
  return reinterpret_cast<uint64_t>(state);
}

void WipeBlock(uint8_t** block) {
  if (*block == nullptr) return;
  Ssl_OPENSSL_cleanse(*block, kKeyBlockBytes);
  (void)FreeS(*block);
  *block = nullptr;
}

uint64_t VCryptoDestroy(uint64_t native) {
  auto* state = reinterpret_cast<VCryptoState*>(native);
  if (state == nullptr) return 0;
  WipeBlock(&state->key);
  WipeBlock(&state->iv);
  (void)FreeS(state);
  return 0;
}

// ---- Raw RSA keys ----------------------------------------------------------------

// A key object built from the parts, with the copies of the parts it was
// read from.
struct RsaKey {
  void* rsa = nullptr;
  uint8_t* modulus = nullptr;
  uint8_t* exponent = nullptr;
  uint64_t size = 0;
};

// bits as the methods take it: a key of 8 to 16384 bits; others are
// refused before any buffer is read.
bool UsableBits(int64_t bits) { return bits >= 8 && bits <= kRsaMaxBits; }

uint8_t* CopyPart(const uint8_t* part, uint64_t size) {
  auto* copy = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(size)));
  if (copy != nullptr) (void)CopyBytes(copy, part, size);
  return copy;
}

void ReleaseKey(RsaKey* key) {
  if (key->rsa != nullptr) Ssl_RSA_free(key->rsa);
  if (key->modulus != nullptr) (void)FreeS(key->modulus);
  if (key->exponent != nullptr) {
    Ssl_OPENSSL_cleanse(key->exponent, key->size);
    (void)FreeS(key->exponent);
  }
  *key = RsaKey{};
}

// The public key (n, 65537), or the private key (n, d) when d is given.
bool AssembleKey(int64_t bits, const uint8_t* n, const uint8_t* d, RsaKey* key) {
  key->size = static_cast<uint64_t>(bits) / 8;
  key->modulus = CopyPart(n, key->size);
  if (key->modulus == nullptr) return false;
  if (d != nullptr) {
    key->exponent = CopyPart(d, key->size);
    if (key->exponent == nullptr) return false;
  }
  key->rsa = Ssl_RSA_new();
  if (key->rsa == nullptr) return false;
  void* bn = Ssl_BN_new();
  void* be = Ssl_BN_new();
  void* bd = d != nullptr ? Ssl_BN_new() : nullptr;
  if (bn == nullptr || be == nullptr || (d != nullptr && bd == nullptr) ||
      Ssl_RSA_set0_key(key->rsa, bn, be, bd) != 1) {
    // The numbers are not the key's yet: each goes on its own.
    for (void* number : {bn, be, bd}) {
      if (number != nullptr) Ssl_BN_free(number);
    }
    return false;
  }
  return Ssl_BN_lebin2bn(key->modulus, key->size, bn) != nullptr &&
         (d == nullptr || Ssl_BN_lebin2bn(key->exponent, key->size, bd) != nullptr) &&
         Ssl_BN_set_word(be, kPublicExponent) == 1;
}

using RsaCall = int64_t (*)(BindingWord, BindingWord, BindingWord, BindingWord, BindingWord);

int64_t PublicOperation(RsaCall call, int64_t bits, const uint8_t* n, const uint8_t* in,
                        uint8_t* out) {
  if (!UsableBits(bits) || n == nullptr || in == nullptr || out == nullptr) return 0;
  RsaKey key;
  int64_t r = -1;
  if (AssembleKey(bits, n, nullptr, &key)) r = call(key.size, in, out, key.rsa, kRsaNoPadding);
  ReleaseKey(&key);
  return r == -1 ? 0 : 1;
}

int64_t PrivateOperation(RsaCall call, int64_t bits, const uint8_t* n, const uint8_t* d,
                         const uint8_t* in, uint8_t* out) {
  if (!UsableBits(bits) || n == nullptr || d == nullptr || in == nullptr || out == nullptr) return 0;
  RsaKey key;
  int64_t r = -1;
  if (AssembleKey(bits, n, d, &key)) {
    r = call(key.size, in, out, key.rsa, kRsaNoPadding);
    if (r != static_cast<int64_t>(key.size)) {
      auto* text = static_cast<char*>(AllocS(kErrorTextBytes));
      if (text != nullptr) {
        text[0] = 0;
        Ssl_ERR_error_string_n(Ssl_ERR_get_error(), text, kErrorTextBytes);
        text[kErrorTextBytes - 1] = 0;
        platform_fprintf(platform_stderr, "Error encrypting message: %s\n", text);
        (void)FreeS(text);
      }
    }
  }
  ReleaseKey(&key);
  return r == -1 ? 0 : 1;
}

// ---- The AES operations -------------------------------------------------------------

bool AesArgumentsUsable(const VCryptoState* state, int64_t n, const uint8_t* in, const uint8_t* out) {
  if (state == nullptr || state->key == nullptr || state->iv == nullptr) return false;
  if (n < 0 || n > INT_MAX) return false;
  return n == 0 || (in != nullptr && out != nullptr);
}

// The checks and the fresh cipher context of both directions: the context,
// or null with *length set to 0 when the arguments are unusable or no
// context could be had (a null length is left alone).
void* AesContextFor(const VCryptoState* state, int64_t* length, const uint8_t* in, const uint8_t* out) {
  if (length == nullptr) return nullptr;
  void* ctx = AesArgumentsUsable(state, *length, in, out) ? Ssl_EVP_CIPHER_CTX_new() : nullptr;
  if (ctx == nullptr) {
    *length = 0;
    return nullptr;
  }
  (void)Ssl_EVP_CIPHER_CTX_reset(ctx);
  return ctx;
}

}  // namespace

// ---- The methods ----------------------------------------------------------------------

#define ZAV_CRYPTO_METHOD(name) ZAV_ENTRY int64_t name(uint64_t* const* args, int64_t, uint64_t* result)

namespace {

ZAV_CRYPTO_METHOD(Crypto_RSA_GenerateKeys) {
  const int64_t bits = ArgWord(args, 0);
  uint8_t* exponentOut = ArgBuffer(args, 1);
  uint8_t* modulusOut = ArgBuffer(args, 2);
  SetIntResult(result, 0);
  void* e = Ssl_BN_new();
  if (e == nullptr) return 0;
  void* rsa = nullptr;
  int64_t made = 0;
  if (Ssl_BN_set_word(e, kPublicExponent) == 1 && bits % 8 == 0 && UsableBits(bits) &&
      exponentOut != nullptr && modulusOut != nullptr) {
    rsa = Ssl_RSA_new();
    if (rsa != nullptr && Ssl_RSA_generate_key_ex(rsa, bits, e, nullptr) == 1) {
      void* n = nullptr;
      void* d = nullptr;
      Ssl_RSA_get0_key(rsa, &n, nullptr, &d);
      made = n != nullptr && d != nullptr &&
                     Ssl_BN_bn2lebinpad(n, modulusOut, bits / 8) == bits / 8 &&
                     Ssl_BN_bn2lebinpad(d, exponentOut, bits / 8) == bits / 8
                 ? 1
                 : 0;
    }
  }
  if (rsa != nullptr) Ssl_RSA_free(rsa);
  Ssl_BN_free(e);
  SetIntResult(result, made);
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RSA_PublicEncrypt) {
  SetIntResult(result, PublicOperation(&Ssl_RSA_public_encrypt, ArgWord(args, 0), ArgBuffer(args, 1),
                                       ArgBuffer(args, 2), ArgBuffer(args, 3)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RSA_PublicDecrypt) {
  SetIntResult(result, PublicOperation(&Ssl_RSA_public_decrypt, ArgWord(args, 0), ArgBuffer(args, 1),
                                       ArgBuffer(args, 2), ArgBuffer(args, 3)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RSA_PrivateEncrypt) {
  SetIntResult(result, PrivateOperation(&Ssl_RSA_private_encrypt, ArgWord(args, 0), ArgBuffer(args, 1),
                                        ArgBuffer(args, 2), ArgBuffer(args, 3), ArgBuffer(args, 4)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RSA_PrivateDecrypt) {
  SetIntResult(result, PrivateOperation(&Ssl_RSA_private_decrypt, ArgWord(args, 0), ArgBuffer(args, 1),
                                        ArgBuffer(args, 2), ArgBuffer(args, 3), ArgBuffer(args, 4)));
  return 0;
}

// The signature variable receives a new S-heap block of bits/8 bytes,
// which the script frees, whether or not signing succeeds; refused
// arguments leave the variable as it was.
ZAV_CRYPTO_METHOD(Crypto_RSA_signSHA256) {
  const int64_t bits = ArgWord(args, 0);
  const uint8_t* digest = ArgBuffer(args, 1);
  uint64_t* signatureSlot = ArgAddress(args, 2);
  const uint8_t* n = ArgBuffer(args, 3);
  const uint8_t* d = ArgBuffer(args, 4);
  SetIntResult(result, 0);
  if (!UsableBits(bits) || digest == nullptr || signatureSlot == nullptr || n == nullptr ||
      d == nullptr)
    return 0;
  RsaKey key;
  int64_t length = 0;
  if (AssembleKey(bits, n, d, &key)) {
    auto* signature = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(key.size)));
    *signatureSlot = reinterpret_cast<uint64_t>(signature);
    unsigned int written = 0;
    if (signature != nullptr &&
        Ssl_RSA_sign(kSha256Nid, digest, kDigestBytes, signature, &written, key.rsa) != 0)
      length = written;
  }
  ReleaseKey(&key);
  SetIntResult(result, length);
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RSA_verifySHA256) {
  const int64_t bits = ArgWord(args, 0);
  const uint8_t* digest = ArgBuffer(args, 1);
  const uint8_t* signature = ArgBuffer(args, 2);
  const uint8_t* n = ArgBuffer(args, 3);
  SetIntResult(result, 0);
  if (!UsableBits(bits) || digest == nullptr || signature == nullptr || n == nullptr) return 0;
  RsaKey key;
  int64_t r = 0;
  if (AssembleKey(bits, n, nullptr, &key))
    r = Ssl_RSA_verify(kSha256Nid, digest, kDigestBytes, signature, key.size, key.rsa);
  ReleaseKey(&key);
  SetIntResult(result, r == 1 ? 1 : 0);
  return 0;
}

// Bytes of the system's entropy source seed the library, which then
// overwrites them with its own; the library's result.
int64_t RandomBytes(int64_t count, uint8_t* buffer) {
  if (count < 0 || count > INT_MAX || (count > 0 && buffer == nullptr)) return 0;
  (void)platform_getrandom(buffer, static_cast<uint64_t>(count), 1);
  Ssl_RAND_seed(buffer, count);
  uint64_t zero = 0;
  Ssl_RAND_add(&zero, 4, 1152921504606846976.0);
  zero = 0;
  Ssl_RAND_add(&zero, 4, 1152921504606846976.0);
  return Ssl_RAND_bytes(buffer, count);
}

ZAV_CRYPTO_METHOD(Crypto_Random) {
  SetIntResult(result, RandomBytes(ArgWord(args, 0), ArgBuffer(args, 1)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_Seed) {
  const uint8_t* buffer = ArgBuffer(args, 0);
  const int64_t count = ArgWord(args, 1);
  if (buffer != nullptr || count <= 0) Ssl_RAND_seed(buffer != nullptr ? buffer : kNoBytes, count);
  SetIntResult(result, 1);
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_RandomAdd) {
  const uint8_t* buffer = ArgBuffer(args, 0);
  const int64_t count = ArgWord(args, 1);
  const uint64_t* entropy = ArgAddress(args, 2);
  double estimate = 0;
  if (entropy != nullptr) std::memcpy(&estimate, entropy, sizeof estimate);
  if (buffer != nullptr || count <= 0)
    Ssl_RAND_add(buffer != nullptr ? buffer : kNoBytes, count, estimate);
  SetIntResult(result, 1);
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_AES256_Init) {
  SetIntResult(result, VCryptoSetKey(StateOf(args), ArgBuffer(args, 0), ArgBuffer(args, 1)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_AES256_Encrypt) {
  SetIntResult(result, VCryptoAesEncrypt(StateOf(args), reinterpret_cast<int64_t*>(ArgAddress(args, 0)),
                                         ArgBuffer(args, 1), ArgBuffer(args, 2)));
  return 0;
}

ZAV_CRYPTO_METHOD(Crypto_AES256_Decrypt) {
  SetIntResult(result, VCryptoAesDecrypt(StateOf(args), reinterpret_cast<int64_t*>(ArgAddress(args, 0)),
                                         ArgBuffer(args, 1), ArgBuffer(args, 2)));
  return 0;
}

// count random bytes, or with mode 1 their 2 x count hexadecimal digits
// (the last byte first); the empty string for a count below 0 or too long
// a string, and when the library gives no random bytes.
ZAV_CRYPTO_METHOD(Crypto_GetStrRandom) {
  const int64_t count = ArgWord(args, 0);
  const int64_t mode = ArgWord(args, 1);
  auto* out = reinterpret_cast<StringSlot*>(result);
  if (count < 0 || count > INT_MAX || static_cast<uint64_t>(count) * 2 >= kStrLengthLimit) {
    BuiltinStoreString(out, "", 0);
    return 0;
  }
  const auto n = static_cast<uint64_t>(count);
  auto* scratch = static_cast<uint8_t*>(AllocS(static_cast<int64_t>(n != 0 ? n : 1)));
  if (scratch == nullptr) {
    BuiltinStoreString(out, "", 0);
    return 0;
  }
  if (n > 0 && RandomBytes(count, scratch) != 1) {
    BuiltinStoreString(out, "", 0);
  } else if (mode == 1) {
    auto* hex = static_cast<char*>(AllocS(static_cast<int64_t>(2 * n + 1)));
    if (hex != nullptr) {
      ::BytesToHexReversed(scratch, n, hex);
      BuiltinStoreString(out, hex, 2 * n);
      Ssl_OPENSSL_cleanse(hex, 2 * n + 1);
      (void)FreeS(hex);
    } else {
      BuiltinStoreString(out, "", 0);
    }
  } else {
    BuiltinStoreString(out, reinterpret_cast<const char*>(scratch), n);
  }
  Ssl_OPENSSL_cleanse(scratch, n != 0 ? n : 1);
  (void)FreeS(scratch);
  return 0;
}

}  // namespace

#define ROW(line, entry) {line, &entry}
const MethodRow kCryptoMethods[] = {
    ROW("int RSA_GenerateKeys int ptr BYTE* BYTE*", Crypto_RSA_GenerateKeys),
    ROW("int RSA_PublicEncrypt int ptr BYTE* BYTE* BYTE*", Crypto_RSA_PublicEncrypt),
    ROW("int RSA_PublicDecrypt int ptr BYTE* BYTE* BYTE*", Crypto_RSA_PublicDecrypt),
    ROW("int RSA_PrivateEncrypt int ptr BYTE* BYTE* BYTE* BYTE*", Crypto_RSA_PrivateEncrypt),
    ROW("int RSA_PrivateDecrypt int ptr BYTE* BYTE* BYTE* BYTE*", Crypto_RSA_PrivateDecrypt),
    ROW("int RSA_signSHA256 int ptr m_ptr ptr m_ptr ptr m_ptr ptr m_ptr ptr", Crypto_RSA_signSHA256),
    ROW("int RSA_verifySHA256 int ptr m_ptr ptr m_ptr ptr m_ptr ptr", Crypto_RSA_verifySHA256),
    ROW("int Random int ptr BYTE*", Crypto_Random),
    ROW("int Seed BYTE* int ptr", Crypto_Seed),
    ROW("int RandomAdd BYTE* int ptr float ptr", Crypto_RandomAdd),
    ROW("int AES256_Init BYTE* BYTE*", Crypto_AES256_Init),
    ROW("int AES256_Encrypt int ptr BYTE* BYTE*", Crypto_AES256_Encrypt),
    ROW("int AES256_Decrypt int ptr BYTE* BYTE*", Crypto_AES256_Decrypt),
    ROW("string GetStrRandom int ptr int ptr", Crypto_GetStrRandom),
    {nullptr, nullptr},
};
#undef ROW

}  // namespace zav::crypto_detail

using namespace zav::crypto_detail;

extern "C" int64_t VCryptoSetKey(zav::VCryptoState* state, const uint8_t* key, const uint8_t* iv) {
  if (state == nullptr || key == nullptr || iv == nullptr) return 0;
  WipeBlock(&state->key);
  WipeBlock(&state->iv);
  state->key = static_cast<uint8_t*>(AllocS(kKeyBlockBytes));
  state->iv = static_cast<uint8_t*>(AllocSFill(kKeyBlockBytes, 0));
  if (state->key == nullptr || state->iv == nullptr) {
    WipeBlock(&state->key);
    WipeBlock(&state->iv);
    return 0;
  }
  (void)CopyBytes(state->key, key, kKeyBlockBytes);
  (void)CopyBytes(state->iv, iv, kIvBytes);
  return 1;
}

extern "C" int64_t VCryptoAesEncrypt(zav::VCryptoState* state, int64_t* length, const uint8_t* in,
                                     uint8_t* out) {
  void* ctx = AesContextFor(state, length, in, out);
  if (ctx == nullptr) return 0;
  const int64_t n = *length;
  int first = 0;
  int second = 0;
  bool ok = Ssl_EVP_EncryptInit_ex(ctx, Ssl_EVP_aes_256_cbc(), nullptr, state->key, state->iv) == 1 &&
            Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            Ssl_EVP_EncryptUpdate(ctx, out, &first, in, n) == 1;
  ok = ok && Ssl_EVP_EncryptFinal_ex(ctx, out + first, &second) == 1;
  Ssl_EVP_CIPHER_CTX_free(ctx);
  *length = static_cast<int64_t>(first) + second;
  return ok ? 1 : 0;
}

// The padding goes off before the context is initialised; the library
// keeps that mark through the set-up, so its answer then is not looked at.
extern "C" int64_t VCryptoAesDecrypt(zav::VCryptoState* state, int64_t* length, const uint8_t* in,
                                     uint8_t* out) {
  void* ctx = AesContextFor(state, length, in, out);
  if (ctx == nullptr) return 0;
  const int64_t n = *length;
  (void)Ssl_EVP_CIPHER_CTX_set_padding(ctx, 0);
  int first = 0;
  int second = 0;
  bool ok = Ssl_EVP_DecryptInit_ex(ctx, Ssl_EVP_aes_256_cbc(), nullptr, state->key, state->iv) == 1 &&
            Ssl_EVP_DecryptUpdate(ctx, out, &first, in, n) == 1;
  ok = ok && Ssl_EVP_DecryptFinal_ex(ctx, out + first, &second) == 1;
  Ssl_EVP_CIPHER_CTX_free(ctx);
  *length = static_cast<int64_t>(first) + second;
  return ok ? 1 : 0;
}

namespace zav {

const BinaryClassDesc* CryptoClassDescriptor() {
  static const BinaryClassDesc desc =
      MakeClassDesc("V_Crypto", &CryptoConstruct, &VCryptoDestroy, kCryptoMethods);
  return &desc;
}

}  // namespace zav

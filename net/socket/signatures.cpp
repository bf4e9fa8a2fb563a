// V_Socket's signature and digest helpers, which need no connection:
// Sha256B64, RsaSha256SignB64 and RsaSha256VerifyB64 over texts and PEM key
// files, with the class's own Base64 decoder (standard and URL-safe
// alphabets, padding optional, blanks skipped).
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "exec/library_builtins.h"
#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/files.h"

namespace zav::net {

namespace {

constexpr uint64_t kSignatureMost = 1024;
constexpr uint64_t kPublicKeyMost = 16383;
constexpr uint64_t kPrivateKeyMost = 1 << 20;

// The text of a string variable up to its first zero byte; the empty text
// when it holds none.
const char* TextOf(const uint64_t* var) {
  if (var == nullptr || NoBuffer(var[1])) return "";
  return reinterpret_cast<const char*>(var[1]);
}
bool HasText(const uint64_t* var) { return var != nullptr && !NoBuffer(var[1]); }

int B64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

int64_t B64Decode(const char* text, uint8_t* out, uint64_t capacity) {
  uint32_t accumulator = 0;
  int bits = 0;
  uint64_t n = 0;
  for (const char* c = text; *c != '\0' && *c != '='; ++c) {
    if (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t') continue;
    const int value = B64DigitValue(*c);
    if (value < 0) return -1;
    accumulator = ((accumulator << 6) | static_cast<uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (n >= capacity) return -1;
      out[n++] = static_cast<uint8_t>(accumulator >> bits);
    }
  }
  return static_cast<int64_t>(n);
}

// A new zero-terminated Base64 text of the bytes (the system allocator);
// null when it cannot be had.
char* B64Encode(const uint8_t* bytes, uint64_t count, uint64_t* length) {
  auto* text = static_cast<char*>(std::malloc((count + 2) / 3 * 4 + 1));
  if (text == nullptr) return nullptr;
  const int64_t n = Ssl_EVP_EncodeBlock(text, bytes, count);
  text[n > 0 ? n : 0] = '\0';
  *length = n > 0 ? static_cast<uint64_t>(n) : 0;
  return text;
}

void SetStrArrayResult(Variant* v, const char* text, uint64_t length) {
  auto* copy = static_cast<char*>(VnAlloc(length + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  char* words[1] = {copy};
  MakeStrArrayVariant(v, words, 1);
  VnFree(copy);
}

// Stores the Base64 form of the bytes in the variant; false without memory.
bool StoreBase64(Variant* v, const uint8_t* bytes, uint64_t count) {
  uint64_t length = 0;
  char* text = B64Encode(bytes, count, &length);
  if (text == nullptr) return false;
  SetStrArrayResult(v, text, length);
  std::free(text);
  return true;
}

// Up to most bytes of a file, zero-terminated, in a new block; null when
// it cannot be opened or nothing was read.
char* ReadKeyFile(const char* path, uint64_t most, uint64_t* length) {
  PlatformFile* f = path[0] != '\0' ? platform_fopen(path, "re") : nullptr;
  if (f == nullptr) return nullptr;
  auto* data = static_cast<char*>(std::malloc(most + 1));
  uint64_t have = 0;
  if (data != nullptr) {
    while (have < most) {
      const uint64_t n = platform_fread(data + have, 1, most - have, f);
      if (n == 0) break;
      have += n;
    }
  }
  (void)platform_fclose(f);
  if (data == nullptr || have == 0) {
    std::free(data);
    return nullptr;
  }
  data[have] = '\0';
  *length = have;
  return data;
}

// The key a PEM text holds (private or public); null when none.
void* ReadPemKey(const char* data, uint64_t length, bool private_key) {
  void* bio = Ssl_BIO_new_mem_buf(data, static_cast<int64_t>(length));
  if (bio == nullptr) return nullptr;
  void* key = private_key ? Ssl_PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                          : Ssl_PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  (void)Ssl_BIO_free(bio);
  return key;
}

}  // namespace

void V_Socket_Sha256B64(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, 0);
  const char* text = TextOf(SocketArg(call, 1));
  uint8_t digest[32];
  (void)Ssl_SHA256(text, std::strlen(text), digest);
  auto* out = reinterpret_cast<Variant*>(SocketArg(call, 2));
  if (out != nullptr) (void)StoreBase64(out, digest, sizeof digest);
  SetSocketResult(tc, 1);
}

void V_Socket_RsaSha256SignB64(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, 0);
  const char* text = TextOf(SocketArg(call, 1));
  auto* out = reinterpret_cast<Variant*>(SocketArg(call, 3));
  uint64_t pem_length = 0;
  char* pem = ReadKeyFile(TextOf(SocketArg(call, 2)), kPrivateKeyMost, &pem_length);
  if (pem == nullptr) return;
  void* key = ReadPemKey(pem, pem_length, true);
  Ssl_OPENSSL_cleanse(pem, pem_length);  // the private key leaves no copy behind
  std::free(pem);
  if (key == nullptr) return;
  void* md = Ssl_EVP_MD_CTX_new();
  if (md == nullptr) {
    Ssl_EVP_PKEY_free(key);
    return;
  }
  uint8_t* signature = nullptr;
  uint64_t size = 0;
  bool done = Ssl_EVP_DigestSignInit(md, nullptr, Ssl_EVP_sha256(), nullptr, key) == 1 &&
              Ssl_EVP_DigestSignUpdate(md, text, std::strlen(text)) == 1 &&
              Ssl_EVP_DigestSignFinal(md, nullptr, &size) == 1;
  if (done) {
    signature = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    done = signature != nullptr && Ssl_EVP_DigestSignFinal(md, signature, &size) == 1;
  }
  if (done && out != nullptr && StoreBase64(out, signature, size)) SetSocketResult(tc, 1);
  if (!done) Ssl_ERR_clear_error();
  std::free(signature);
  Ssl_EVP_MD_CTX_free(md);
  Ssl_EVP_PKEY_free(key);
}

void V_Socket_RsaSha256VerifyB64(uint64_t* call, uint64_t, void* tc) {
  SetSocketResult(tc, -1);
  const uint64_t* text_var = SocketArg(call, 1);
  const uint64_t* key_var = SocketArg(call, 2);
  const uint64_t* signature_var = SocketArg(call, 3);
  if (text_var == nullptr || !HasText(key_var) || !HasText(signature_var)) return;
  const char* text = TextOf(text_var);
  uint8_t signature[kSignatureMost];
  const int64_t count = B64Decode(TextOf(signature_var), signature, sizeof signature);
  if (count < 1) return;
  uint64_t pem_length = 0;
  char* pem = ReadKeyFile(TextOf(key_var), kPublicKeyMost, &pem_length);
  if (pem == nullptr) return;
  void* key = ReadPemKey(pem, pem_length, false);
  std::free(pem);
  if (key == nullptr) return;
  void* md = Ssl_EVP_MD_CTX_new();
  if (md == nullptr) {
    Ssl_EVP_PKEY_free(key);
    return;
  }
  int64_t result = 0;
  if (Ssl_EVP_DigestVerifyInit(md, nullptr, Ssl_EVP_sha256(), nullptr, key) != 1)
    result = -1;
  else
    result = Ssl_EVP_DigestVerify(md, signature, count, text, std::strlen(text)) == 1 ? 1 : 0;
  Ssl_ERR_clear_error();
  Ssl_EVP_MD_CTX_free(md);
  Ssl_EVP_PKEY_free(key);
  SetSocketResult(tc, result);
}

}  // namespace zav::net

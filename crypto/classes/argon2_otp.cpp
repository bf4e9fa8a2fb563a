// The V_Argon2 methods of one-time passwords: HOTP/TOTP codes, Base32 text
// of their secrets, and andOTP backup files.
//
// The current andOTP backup of an n-byte plaintext is 44 + n bytes:
//
//   0       4   PBKDF2 iteration count, big-endian (1 .. 2^31 - 1)
//   4       12  salt
//   16      12  AES-GCM IV
//   28      n   ciphertext
//   28 + n  16  AES-GCM tag
//
// under the key PBKDF2-HMAC-SHA1(password, salt, count, 32 bytes). The old
// form is IV (12), ciphertext (n), tag (16) under SHA-256(password). Keys
// are wiped once the cipher has run and decrypted bytes before their buffer
// is freed.
#include <cstring>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {
namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// TotpCode's algorithm codes; every other value selects SHA-1.
constexpr int64_t kTotpSha256 = 1;
constexpr int64_t kTotpSha512 = 2;
constexpr int64_t kTotpMaxDigits = 9;    // 10^9 still fits the 31-bit value
constexpr uint64_t kHmacRoom = 64;       // the longest MAC, SHA-512's
constexpr unsigned kHmacLeastBytes = 20;  // SHA-1's; truncation reads up to byte 19

constexpr uint64_t kAndotpKeyBytes = 32;
constexpr uint64_t kAndotpSaltBytes = 12;
constexpr uint64_t kAndotpSaltAt = 4;
constexpr uint64_t kAndotpIvAt = kAndotpSaltAt + kAndotpSaltBytes;
constexpr uint64_t kAndotpDataAt = kAndotpIvAt + kGcmIvBytes;
constexpr uint64_t kAndotpOverhead = kAndotpDataAt + kGcmTagBytes;
static_assert(kAndotpDataAt == 28 && kAndotpOverhead == 44, "the andOTP backup's fixed fields");
constexpr uint64_t kOldOverhead = kGcmIvBytes + kGcmTagBytes;
constexpr int64_t kAndotpDefaultIterations = 150000;
constexpr uint32_t kAndotpIterationLimit = 0x80000000u;  // counts stay below 2^31
// The most PBKDF2 rounds a backup may ask for unless ZAV_ANDOTP_MAX_ITERATIONS
// says otherwise: andOTP writes about 150000, and a count near 2^31 would
// keep one file's key derivation busy for many minutes.
constexpr int64_t kAndotpDefaultMaxIterations = 1000000;

constexpr int64_t kCodeNoMemory = 2;
constexpr int64_t kCodeTooShort = 11;
constexpr int64_t kCodeBadHeader = 12;
constexpr int64_t kCodeAuthFailed = 13;
constexpr int64_t kCodeOldTooShort = 14;
constexpr int64_t kCodeOldAuthFailed = 15;

void* TotpDigest(int64_t algorithm) {
  if (algorithm == kTotpSha256) return Ssl_EVP_sha256();
  if (algorithm == kTotpSha512) return Ssl_EVP_sha512();
  return Ssl_EVP_sha1();
}

// The value of a Base32 character (either case); -1 for a byte to skip,
// -2 for one that ends the decoding.
int Base32Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '-') return -1;
  return -2;
}

// The largest iteration count a backup is written or read with.
int64_t AndotpMaxIterations() { return AndotpIterationSetting(kAndotpDefaultMaxIterations); }

int64_t AndotpKey(const uint64_t* password, const uint8_t* salt, int64_t iterations, uint8_t* key) {
  return Ssl_PKCS5_PBKDF2_HMAC(StrVarData(password), StrVarLen(password), salt, kAndotpSaltBytes,
                               iterations, Ssl_EVP_sha1(), kAndotpKeyBytes, key);
}

// Decrypts n bytes at data under key with the IV and the tag behind the
// data through a working buffer (wiped either way) into out; 1, or 0 with
// the failure recorded: code 2 and "<method>: no memory" without a buffer,
// else the authentication's code and message.
int64_t OpenBackup(Argon2State* state, const char* method, int64_t authCode,
                   const char* authMessage, const uint8_t* key, const uint8_t* iv,
                   const uint8_t* data, uint64_t n, uint64_t* out) {
  uint8_t* plain = Scratch(n);
  if (plain == nullptr) {
    SetLastError(state, kCodeNoMemory, method);
    SetLastErrorText(state, method, ": no memory");
    return 0;
  }
  uint64_t produced = 0;
  if (key == nullptr ||
      Aes256GcmDecrypt(key, iv, nullptr, 0, data, n, data + n, plain, &produced) != 1) {
    WipeAndFree(plain, n);
    SetLastError(state, authCode, authMessage);
    return 0;
  }
  return PutStrVarAndFree(out, plain, n);
}

}  // namespace

// ---- One-time codes ------------------------------------------------------------

// RFC 4226 truncation of the HMAC of the 8-byte big-endian counter. The
// caller passes the time step as the counter for TOTP: no clock is read.
ZAV_ARGON2_BODY(Argon2_TotpCode) {
  const uint64_t* secret = StrArg(args, 0);
  const auto counter = static_cast<uint32_t>(ArgInt(ArgAddress(args, 1)));
  const int64_t digits = ArgInt(ArgAddress(args, 2));
  void* md = TotpDigest(ArgInt(ArgAddress(args, 3)));
  if (digits < 1 || digits > kTotpMaxDigits) return -1;
  const uint8_t message[8] = {0, 0, 0, 0, static_cast<uint8_t>(counter >> 24),
                              static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 8),
                              static_cast<uint8_t>(counter)};
  uint8_t mac[kHmacRoom];
  unsigned int macLength = 0;
  int64_t code = -1;
  if (Ssl_HMAC(md, StrVarData(secret), StrVarLen(secret), message, sizeof message, mac,
               &macLength) != nullptr &&
      macLength >= kHmacLeastBytes && macLength <= kHmacRoom) {
    const unsigned offset = mac[macLength - 1] & 0x0F;
    const uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                           (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    uint32_t modulus = 1;
    for (int64_t i = 0; i < digits; ++i) modulus *= 10;
    code = value % modulus;
  }
  Ssl_OPENSSL_cleanse(mac, sizeof mac);
  return code;
}

// ---- Base32 -----------------------------------------------------------------------

// RFC 4648 Base32 without "=" padding: ceil(8n / 5) characters.
ZAV_ARGON2_BODY(Argon2_Base32Encode) {
  const uint64_t* in = StrArg(args, 0);
  const auto n = static_cast<uint64_t>(StrVarLen(in));
  const uint8_t* data = StrVarData(in);
  auto* text = static_cast<char*>(platform_malloc((n + 4) / 5 * 8 + 1));
  if (text == nullptr) return 0;
  uint32_t bits = 0;
  int count = 0;
  uint64_t written = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 5) {
      count -= 5;
      text[written++] = kBase32Alphabet[(bits >> count) & 31];
    }
  }
  if (count > 0) text[written++] = kBase32Alphabet[(bits << (5 - count)) & 31];
  PutStrVar(StrArg(args, 1), text, written);
  Ssl_OPENSSL_cleanse(text, written + 1);  // the text of a secret
  platform_free(text);
  return 1;
}

// Either case; "=", blanks, line breaks, tabs and "-" are skipped wherever
// they stand; bits left over at the end (fewer than 8) are dropped.
ZAV_ARGON2_BODY(Argon2_Base32Decode) {
  const uint64_t* in = StrArg(args, 0);
  const auto n = static_cast<uint64_t>(StrVarLen(in));
  const uint8_t* text = StrVarData(in);
  uint8_t* bytes = Scratch(n + 1);
  if (bytes == nullptr) return 0;
  uint32_t bits = 0;
  int count = 0;
  uint64_t written = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int value = Base32Value(text[i]);
    if (value == -1) continue;
    if (value < 0) {
      WipeAndFree(bytes, n + 1);
      return 0;
    }
    bits = (bits << 5) | static_cast<uint32_t>(value);
    count += 5;
    if (count >= 8) {
      count -= 8;
      bytes[written++] = static_cast<uint8_t>(bits >> count);
    }
  }
  PutStrVar(StrArg(args, 1), bytes, written);
  WipeAndFree(bytes, n + 1);  // the decoded bytes are a secret
  return 1;
}

// ---- andOTP backups ------------------------------------------------------------------

ZAV_ARGON2_BODY(Argon2_AndotpEncrypt) {
  // 1. The count: 0 or below takes the default.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* plaintext = StrArg(args, 0);
  const uint64_t* password = StrArg(args, 1);
  int64_t iterations = ArgInt(ArgAddress(args, 2));
  if (iterations <= 0) iterations = kAndotpDefaultIterations;
  if (iterations > AndotpMaxIterations()) {
    SetLastError(state, kCodeBadHeader, "AndotpEncrypt: iteration count above the limit (ZAV_ANDOTP_MAX_ITERATIONS)");
    return 0;
  }
  // 2. Salt, then IV.
  uint8_t salt[kAndotpSaltBytes];
  uint8_t iv[kGcmIvBytes];
  if (Ssl_RAND_bytes(salt, kAndotpSaltBytes) != 1 || Ssl_RAND_bytes(iv, kGcmIvBytes) != 1) {
    SetLastErrorSsl(state, "AndotpEncrypt: RAND");
    return 0;
  }
  // 3. The key.
  uint8_t key[kAndotpKeyBytes];
  if (AndotpKey(password, salt, iterations, key) != 1) {
    Ssl_OPENSSL_cleanse(key, sizeof key);
    SetLastErrorSsl(state, "AndotpEncrypt: PBKDF2");
    return 0;
  }
  // 4. The ciphertext in place; the key goes once the cipher has run.
  const auto n = static_cast<uint64_t>(StrVarLen(plaintext));
  uint8_t* backup = Scratch(kAndotpOverhead + n);
  if (backup == nullptr) {
    Ssl_OPENSSL_cleanse(key, sizeof key);
    SetLastError(state, kCodeNoMemory, "AndotpEncrypt: no memory");
    return 0;
  }
  uint8_t tag[kGcmTagBytes];
  const int64_t sealed = Aes256GcmEncrypt(key, iv, nullptr, 0, StrVarData(plaintext), n,
                                          backup + kAndotpDataAt, tag);
  Ssl_OPENSSL_cleanse(key, sizeof key);
  if (sealed != 1) {
    // 6.
    WipeAndFree(backup, kAndotpOverhead + n);
    SetLastErrorSsl(state, "AndotpEncrypt: EVP");
    return 0;
  }
  // 5. The header and the tag, then the whole file.
  const auto count = static_cast<uint32_t>(iterations);
  backup[0] = static_cast<uint8_t>(count >> 24);
  backup[1] = static_cast<uint8_t>(count >> 16);
  backup[2] = static_cast<uint8_t>(count >> 8);
  backup[3] = static_cast<uint8_t>(count);
  std::memcpy(backup + kAndotpSaltAt, salt, kAndotpSaltBytes);
  std::memcpy(backup + kAndotpIvAt, iv, kGcmIvBytes);
  std::memcpy(backup + kAndotpDataAt + n, tag, kGcmTagBytes);
  return PutStrVarAndFree(StrArg(args, 3), backup, kAndotpOverhead + n);
}

ZAV_ARGON2_BODY(Argon2_AndotpDecrypt) {
  // 1, 2. The length.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* backupVar = StrArg(args, 0);
  const uint64_t* password = StrArg(args, 1);
  const auto length = static_cast<uint64_t>(StrVarLen(backupVar));
  if (length < kAndotpOverhead) {
    SetLastError(state, kCodeTooShort, "AndotpDecrypt: file too short");
    return 0;
  }
  // 3. The header's count.
  const uint8_t* backup = StrVarData(backupVar);
  const uint32_t count = (static_cast<uint32_t>(backup[0]) << 24) |
                         (static_cast<uint32_t>(backup[1]) << 16) |
                         (static_cast<uint32_t>(backup[2]) << 8) | backup[3];
  if (count == 0 || count >= kAndotpIterationLimit) {
    SetLastError(state, kCodeBadHeader, "AndotpDecrypt: bad header");
    return 0;
  }
  if (static_cast<int64_t>(count) > AndotpMaxIterations()) {
    SetLastError(state, kCodeBadHeader, "AndotpDecrypt: iteration count above the limit (ZAV_ANDOTP_MAX_ITERATIONS)");
    return 0;
  }
  // 4. The key.
  uint8_t key[kAndotpKeyBytes];
  if (AndotpKey(password, backup + kAndotpSaltAt, count, key) != 1) {
    Ssl_OPENSSL_cleanse(key, sizeof key);
    SetLastErrorSsl(state, "AndotpDecrypt: PBKDF2");
    return 0;
  }
  // 5 to 7.
  const int64_t opened = OpenBackup(
      state, "AndotpDecrypt", kCodeAuthFailed,
      "AndotpDecrypt: GCM auth failed (wrong password or corrupt file)", key, backup + kAndotpIvAt,
      backup + kAndotpDataAt, length - kAndotpOverhead, StrArg(args, 2));
  Ssl_OPENSSL_cleanse(key, sizeof key);
  return opened;
}

ZAV_ARGON2_BODY(Argon2_AndotpDecryptOld) {
  // 1, 2.
  Argon2State* state = Argon2StateOf(args);
  ClearLastError(state);
  const uint64_t* backupVar = StrArg(args, 0);
  const uint64_t* password = StrArg(args, 1);
  const auto length = static_cast<uint64_t>(StrVarLen(backupVar));
  if (length < kOldOverhead) {
    SetLastError(state, kCodeOldTooShort, "AndotpDecryptOld: file too short");
    return 0;
  }
  // 3. The key is the password's digest.
  uint8_t key[32];
  const bool keyed = Ssl_SHA256(StrVarData(password), StrVarLen(password), key) != nullptr;
  // 4 to 6.
  const uint8_t* backup = StrVarData(backupVar);
  const int64_t opened =
      OpenBackup(state, "AndotpDecryptOld", kCodeOldAuthFailed, "AndotpDecryptOld: GCM auth failed",
                 keyed ? key : nullptr, backup, backup + kGcmIvBytes, length - kOldOverhead,
                 StrArg(args, 2));
  Ssl_OPENSSL_cleanse(key, sizeof key);
  return opened;
}

}  // namespace zav::crypto_detail

// V_Argon2's raw-buffer RSA and AES-CBC methods: signatures from PEM and
// DER keys against the ones the openssl tool made, verification of a
// digest, the PEM sniffing rule, refused keys and sizes, generated key
// pairs, and AES-256-CBC against the SP 800-38A vectors with its refused
// lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/crypto/argon2_calls.h"
#include "tests/crypto/rsa_test_keys.h"

namespace {

using crypto_test::Argon2;
using crypto_test::Bytes;
using crypto_test::ErrorOf;
using crypto_test::Hex;
using crypto_test::LastError;
using crypto_test::Raw;
using crypto_test::Var;

void ExpectError(crypto_test::ClassObject& o, int64_t code, const std::string& message) {
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
}

// The message's text ends with the library's own words after the prefix.
void ExpectLibraryError(crypto_test::ClassObject& o, const std::string& prefix) {
  // rfind with start 0 can match only at the beginning, so this is a starts-with test. The size
  // check then asks for at least one character after the ": ", whose wording is left open because
  // it belongs to the library.
  const LastError e = ErrorOf(o);
  EXPECT_NE(e.code, 0);
  EXPECT_EQ(e.message.rfind(prefix + ": ", 0), 0u) << e.message;
  EXPECT_GT(e.message.size(), prefix.size() + 2) << e.message;
}

// The arguments of one signing call, held for the pointers the call takes.
struct Signing {
  std::string key;
  std::string message;
  std::vector<uint8_t> signature;
  // The call takes the addresses of these pointers. They point into the members above, so a
  // Signing is used where it was built; a copy would still point into the first one's buffers.
  const uint8_t* keyPointer;
  const uint8_t* messagePointer;
  uint8_t* signaturePointer;
  int64_t keyLength, messageLength, cap;

  // A capacity of 0 or less still allocates one byte, so the signature pointer is valid and only
  // cap carries the bad value. The 0xA5 fill shows later what was written.
  Signing(std::string k, std::string m, int64_t capacity)
      : key(std::move(k)), message(std::move(m)), signature(capacity > 0 ? capacity : 1, 0xA5) {
    // Read from the members and not from the parameters, whose contents have been moved away by
    // now.
    keyPointer = reinterpret_cast<const uint8_t*>(key.data());
    messagePointer = reinterpret_cast<const uint8_t*>(message.data());
    signaturePointer = signature.data();
    keyLength = static_cast<int64_t>(key.size());
    messageLength = static_cast<int64_t>(message.size());
    cap = capacity;
  }
  // Passes the members' addresses at the time of the call, so a test can change one first, as the
  // empty-message case does with messagePointer.
  int64_t Sign(crypto_test::ClassObject& o) {
    return o.Call("RsaSha256SignBuf",
                  {&keyPointer, &keyLength, &messagePointer, &messageLength, &signaturePointer, &cap});
  }
  // n must not exceed the signature buffer's size; a failed call's -1 must not be passed on.
  std::string SignatureHex(int64_t n) const { return Hex(signature.data(), n); }
};

// The method takes a SHA-256 digest and not a message, so the hash is made here. The locals whose
// addresses are passed live until the call returns.
int64_t Verify(crypto_test::ClassObject& o, const std::string& key, const std::string& message,
               const std::vector<uint8_t>& signature, int64_t signatureLength) {
  uint8_t digest[32];
  Sha256Digest(message.data(), message.size(), digest);
  const uint8_t* pk = reinterpret_cast<const uint8_t*>(key.data());
  const uint8_t* pd = digest;
  const uint8_t* ps = signature.data();
  const int64_t keyLength = static_cast<int64_t>(key.size());
  return o.Call("RsaVerifySha256Buf", {&pk, &keyLength, &pd, &ps, &signatureLength});
}

TEST_F(Argon2, RsaSignaturesAreThoseOfTheToolAndVerify) {
  // The capacity of 200 is larger than needed: the result must be the real length, 128 bytes for
  // this key, and the bytes after it must stay as they were.
  Signing s(crypto_test::kRsaPrivatePem, "hello", 200);
  EXPECT_EQ(s.Sign(o), 128);
  // Comparing with a stored signature works because this scheme is deterministic: the same key and
  // message give the same bytes each time.
  EXPECT_EQ(s.SignatureHex(128), crypto_test::kRsaSignatureOfHello);
  EXPECT_EQ(s.signature[128], 0xA5) << "nothing written past the signature";
  EXPECT_EQ(ErrorOf(o).code, 0);
  EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPem, "hello", s.signature, 128), 1);
  EXPECT_EQ(ErrorOf(o).code, 0);
  // Another digest does not verify and leaves the last error clear.
  EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPem, "hellO", s.signature, 128), 0);
  ExpectError(o, 0, "");
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
  // A signature length the library checks, and one that is refused.
  EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPem, "hello", std::vector<uint8_t>(2048, 1), 2048), 0);
  EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPem, "hello", std::vector<uint8_t>(2049, 1), 2049), -1);
  ExpectError(o, 2, "RsaVerifySha256Buf: bad buffer / length");

  // The empty message, with no message buffer.
  Signing empty(crypto_test::kRsaPrivatePem, "", 128);
  // Allowed because the message length is 0; the same null pointer with length 5 is refused in
  // RsaSignRefusesBadArguments.
  empty.messagePointer = nullptr;
  EXPECT_EQ(empty.Sign(o), 128);
  EXPECT_EQ(empty.SignatureHex(128), crypto_test::kRsaSignatureOfNothing);
  EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPem, "", empty.signature, 128), 1);
}

TEST_F(Argon2, RsaKeysTheReadersRefuse) {
  // Each key goes through the signing call with a good message and capacity, so the key alone
  // decides the outcome. The EC key is the one that can be read, and it is refused for its type
  // with a fixed text.
  struct Row {
    std::string key;
    int64_t code;
    const char* message;  // null: a library text after the prefix
  } rows[] = {
      // An encrypted key is not decrypted and nothing prompts.
      {crypto_test::kRsaEncryptedPem, 3, nullptr},
      // PEM only where the BEGIN line starts the buffer.
      {std::string(" ") + crypto_test::kRsaPrivatePem, 3, nullptr},
      {std::string("\xef\xbb\xbf") + crypto_test::kRsaPrivatePem, 3, nullptr},
      // Fewer than 10 bytes are DER.
      {"-----BEGI", 3, nullptr},
      {"garbage bytes that are no key", 3, nullptr},
      {crypto_test::kEcPrivatePem, 3, "RsaSha256SignBuf: not an RSA key"},
  };
  for (const Row& r : rows) {
    Signing s(r.key, "hello", 128);
    EXPECT_EQ(s.Sign(o), -1) << r.key.substr(0, 20);
    if (r.message != nullptr) {
      ExpectError(o, r.code, r.message);
    } else {
      const LastError e = ErrorOf(o);
      EXPECT_EQ(e.code, 3);
      // Only the prefix is compared, since the words after it come from the library and can change
      // between its versions.
      EXPECT_EQ(e.message.rfind("RsaSha256SignBuf: no (unencrypted) private key in the buffer: ", 0), 0u)
          << e.message;
    }
    EXPECT_EQ(s.signature[0], 0xA5) << "the signature buffer is untouched";
  }
  // Public keys: garbage is not read; an EC key is read but takes no RSA
  // padding. Whether the bare PKCS #1 form is read is the library's choice
  // (OpenSSL 3's decoders take it): either it is refused under the prefix,
  // or it verifies like the key it is.
  const std::vector<uint8_t> signature(128, 7);
  Signing good(crypto_test::kRsaPrivatePem, "hello", 128);
  // Stops here on failure: the checks of the PKCS #1 key below mean something only with a real
  // signature.
  ASSERT_EQ(good.Sign(o), 128);
  const int64_t pkcs1 = Verify(o, crypto_test::kRsaPublicPkcs1Pem, "hello", good.signature, 128);
  if (pkcs1 == -1) {
    ExpectLibraryError(o, "RsaVerifySha256Buf: no public key in the buffer");
  } else {
    EXPECT_EQ(pkcs1, 1);
    // If the key form is accepted, it must also reject: 128 bytes of 7 have the right length but
    // are no signature of "hello".
    EXPECT_EQ(Verify(o, crypto_test::kRsaPublicPkcs1Pem, "hello", signature, 128), 0);
  }
  EXPECT_EQ(Verify(o, "not a key at all", "hello", signature, 128), -1);
  ExpectLibraryError(o, "RsaVerifySha256Buf: no public key in the buffer");
  EXPECT_EQ(Verify(o, crypto_test::kEcPublicPem, "hello", signature, 64), -1);
  ExpectLibraryError(o, "RsaVerifySha256Buf: not an RSA key");
}

TEST_F(Argon2, RsaSignRefusesBadArguments) {
  // SigCap below the modulus size leaves the buffer untouched.
  Signing small(crypto_test::kRsaPrivatePem, "hello", 127);
  EXPECT_EQ(small.Sign(o), -1);
  ExpectError(o, 2, "RsaSha256SignBuf: SigCap below the key's modulus size");
  EXPECT_EQ(small.signature[0], 0xA5);

  const uint8_t* none = nullptr;
  uint8_t* noSignature = nullptr;
  Signing s(crypto_test::kRsaPrivatePem, "hello", 128);
  const int64_t zero = 0, minus = -1, five = 5;
  // Each row spoils one argument and takes the rest from a call that would succeed. The last one,
  // capacity 0, is reported as a bad length and not as "SigCap below", unlike 127 above.
  struct Row {
    const void *key, *keyLength, *message, *messageLength, *signature, *cap;
  } rows[] = {
      {&none, &s.keyLength, &s.messagePointer, &s.messageLength, &s.signaturePointer, &s.cap},
      {&s.keyPointer, &zero, &s.messagePointer, &s.messageLength, &s.signaturePointer, &s.cap},
      {&s.keyPointer, &s.keyLength, &s.messagePointer, &minus, &s.signaturePointer, &s.cap},
      {&s.keyPointer, &s.keyLength, &none, &five, &s.signaturePointer, &s.cap},
      {&s.keyPointer, &s.keyLength, &s.messagePointer, &s.messageLength, &noSignature, &s.cap},
      {&s.keyPointer, &s.keyLength, &s.messagePointer, &s.messageLength, &s.signaturePointer, &zero},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(o.Call("RsaSha256SignBuf", {r.key, r.keyLength, r.message, r.messageLength, r.signature, r.cap}), -1);
    ExpectError(o, 2, "RsaSha256SignBuf: bad buffer / length");
  }
  uint8_t digest[32] = {};
  const uint8_t* pd = digest;
  const int64_t length = 128;
  // The key is the private PEM, which does not matter here: a missing digest or a zero signature
  // length is refused with code 2 before the key could give code 3.
  EXPECT_EQ(o.Call("RsaVerifySha256Buf", {&s.keyPointer, &s.keyLength, &none, &s.signaturePointer, &length}), -1);
  ExpectError(o, 2, "RsaVerifySha256Buf: bad buffer / length");
  EXPECT_EQ(o.Call("RsaVerifySha256Buf", {&s.keyPointer, &s.keyLength, &pd, &s.signaturePointer, &zero}), -1);
  ExpectError(o, 2, "RsaVerifySha256Buf: bad buffer / length");
}

TEST_F(Argon2, RsaKeygenGivesDerKeysThatSignAndVerify) {
  Var privateDer, publicDer;
  const int64_t bits = 2048;
  // Asserted, because the checks below read the first byte of the output and use both keys.
  ASSERT_EQ(o.Call("RsaKeygen", {&bits, privateDer.slot, publicDer.slot}), 1);
  EXPECT_EQ(ErrorOf(o).code, 0);
  EXPECT_EQ(static_cast<uint8_t>(privateDer.Bytes()[0]), 0x30) << "a DER sequence";
  // The DER bytes go through the same signing call as the PEM keys above. A 2048-bit key gives a
  // signature of 2048 / 8 = 256 bytes, so 256 is the smallest capacity that works and 255 is
  // refused below.
  Signing s(privateDer.Bytes(), "a message", 256);
  ASSERT_EQ(s.Sign(o), 256);
  EXPECT_EQ(Verify(o, publicDer.Bytes(), "a message", s.signature, 256), 1);
  EXPECT_EQ(Verify(o, publicDer.Bytes(), "another message", s.signature, 256), 0);
  ExpectError(o, 0, "");
  Signing tooSmall(privateDer.Bytes(), "a message", 255);
  EXPECT_EQ(tooSmall.Sign(o), -1);
  EXPECT_EQ(ErrorOf(o).code, 2);
  // The public key is no private key.
  Signing wrong(publicDer.Bytes(), "a message", 256);
  EXPECT_EQ(wrong.Sign(o), -1);
  EXPECT_EQ(ErrorOf(o).code, 3);

  // Sizes below, beside and above the accepted four, with 2047 just under the smallest. Here a bad
  // argument gives 0 with code 6, where the signing method gives -1 with code 2.
  for (int64_t refused : {1024, 0, -2048, 2047, 16384}) {
    Var a("kept"), b("kept");
    EXPECT_EQ(o.Call("RsaKeygen", {&refused, a.slot, b.slot}), 0) << refused;
    ExpectError(o, 6, "RsaKeygen: bits must be 2048 / 3072 / 4096 / 8192");
    // A refused call must leave the caller's variables as they were, not empty them.
    EXPECT_EQ(a.Bytes() + b.Bytes(), "keptkept");
  }
}

// ---- AES-256-CBC -----------------------------------------------------------------

struct Cbc {
  // Owns the buffers and the pointer variables whose addresses the call takes, so it is used in
  // place and not copied.
  std::vector<uint8_t> key, iv, in, out;
  const uint8_t *pk, *piv, *pin;
  uint8_t* pout;
  int64_t length;
  // The output size is given apart from the input, which lets a test add a spare byte behind the
  // expected output. 0xEE marks the bytes that were not written.
  Cbc(const std::string& keyHex, const char* ivHex, const std::string& inHex, size_t outBytes)
      : key(Bytes(keyHex)), iv(Bytes(ivHex)), in(Bytes(inHex)), out(outBytes, 0xEE) {
    pk = key.data();
    piv = iv.data();
    pin = in.data();
    pout = out.data();
    // Taken from the input but kept as a field, so a test can overwrite it with a bad length while
    // the buffers stay valid.
    length = static_cast<int64_t>(in.size());
  }
  // The direction is passed on as a pointer, so that nullptr can stand for a missing argument.
  int64_t Run(crypto_test::ClassObject& o, const int64_t* direction) {
    return o.Call("AesCbc256", {&pk, &piv, &pin, &length, &pout, direction});
  }
};

const char* kCbcKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kCbcIv = "000102030405060708090a0b0c0d0e0f";
const char* kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCbcCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// SP 800-38A, F.2.5 and F.2.6.
TEST_F(Argon2, AesCbc256AgreesWithSp800_38a) {
  const int64_t encrypt = 1, decrypt = 0, other = -5;
  // 64 bytes in and 65 out: a padded encryption would add a whole block, and the spare byte at
  // index 64 would show it.
  Cbc e(kCbcKey, kCbcIv, kCbcPlain, 65);
  EXPECT_EQ(e.Run(o, &encrypt), 1);
  EXPECT_EQ(Hex(e.out.data(), 64), kCbcCipher);
  EXPECT_EQ(e.out[64], 0xEE) << "no padding block";
  Cbc d(kCbcKey, kCbcIv, kCbcCipher, 64);
  EXPECT_EQ(d.Run(o, &decrypt), 1);
  EXPECT_EQ(Hex(d.out.data(), 64), kCbcPlain);
  // A missing direction decrypts; any nonzero one encrypts.
  Cbc d2(kCbcKey, kCbcIv, kCbcCipher, 64);
  EXPECT_EQ(d2.Run(o, nullptr), 1);
  EXPECT_EQ(Hex(d2.out.data(), 64), kCbcPlain);
  // 32 hex digits are one 16-byte block. In CBC the first cipher block depends only on the key,
  // the IV and the first plain block, so it equals the start of the full vector.
  Cbc e2(kCbcKey, kCbcIv, std::string(kCbcPlain).substr(0, 32), 16);
  EXPECT_EQ(e2.Run(o, &other), 1);
  EXPECT_EQ(Hex(e2.out.data(), 16), std::string(kCbcCipher).substr(0, 32));
  // A wrong key still decrypts: there is no padding to check.
  Cbc wrong("00" + std::string(kCbcKey).substr(2), kCbcIv, kCbcCipher, 64);
  EXPECT_EQ(wrong.Run(o, &decrypt), 1);
  EXPECT_NE(Hex(wrong.out.data(), 64), kCbcPlain);
  EXPECT_EQ(ErrorOf(o).code, 0);
}

TEST_F(Argon2, AesCbc256RefusesItsArguments) {
  const int64_t encrypt = 1;
  // 15 and 17 are not multiples of 16; 0 and -16 are, but are not positive. 0x40000010 is both
  // positive and a multiple (2^30 + 16), so its refusal shows that there is also an upper limit,
  // reported with the same text.
  for (int64_t length : {15, 0, -16, 17, 0x40000010}) {
    Cbc c(kCbcKey, kCbcIv, kCbcPlain, 64);
    c.length = length;
    EXPECT_EQ(c.Run(o, &encrypt), -1) << length;
    ExpectError(o, 2, "AesCbc256: length must be a positive multiple of 16");
    // The buffers hold only 64 bytes, so a wrong length has to be refused before anything is read
    // or written.
    EXPECT_EQ(c.out[0], 0xEE);
  }
  Cbc c(kCbcKey, kCbcIv, kCbcPlain, 64);
  const uint8_t* none = nullptr;
  uint8_t* noOut = nullptr;
  // The columns are key, IV, input and output, each missing in one row. The length is a valid 64,
  // so the null pointer is what gets refused, although the text speaks only of the length.
  const void* rows[][4] = {{&none, &c.piv, &c.pin, &c.pout},
                           {&c.pk, &none, &c.pin, &c.pout},
                           {&c.pk, &c.piv, &none, &c.pout},
                           {&c.pk, &c.piv, &c.pin, &noOut}};
  for (const auto& r : rows) {
    EXPECT_EQ(o.Call("AesCbc256", {r[0], r[1], r[2], &c.length, r[3], &encrypt}), -1);
    ExpectError(o, 2, "AesCbc256: length must be a positive multiple of 16");
  }
}

}  // namespace

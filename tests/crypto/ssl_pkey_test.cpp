// The public-key block: the library's Ed25519 check through the binding,
// with its argument checks and its clean error queue, and the key objects
// and derivation calls the classes build on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

const char* kKey = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";
const char* kSignature =
    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
    "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a";
const char* kEmptyKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* kEmptySignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(SslEd25519, VerifiesAndRefuses) {
  const std::vector<uint8_t> key = Bytes(kKey), signature = Bytes(kSignature);
  const std::vector<uint8_t> message = Bytes("af82");
  Ssl_ERR_clear_error();
  EXPECT_EQ(SslEd25519Verify(key.data(), message.data(), 2, signature.data()), 1);
  // The engine's verifier agrees.
  EXPECT_EQ(Ed25519Verify(signature.data(), message.data(), 2, key.data()), 1);

  std::vector<uint8_t> changed = signature;
  changed[40] ^= 0x01;
  EXPECT_EQ(SslEd25519Verify(key.data(), message.data(), 2, changed.data()), 0);
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
  std::vector<uint8_t> otherMessage = message;
  otherMessage[0] ^= 0x80;
  EXPECT_EQ(SslEd25519Verify(key.data(), otherMessage.data(), 2, signature.data()), 0);
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);

  // The empty message by a null pointer.
  const std::vector<uint8_t> emptyKey = Bytes(kEmptyKey), emptySignature = Bytes(kEmptySignature);
  EXPECT_EQ(SslEd25519Verify(emptyKey.data(), nullptr, 0, emptySignature.data()), 1);
  EXPECT_EQ(SslEd25519Verify(emptyKey.data(), nullptr, 1, emptySignature.data()), -1);
}

// Refused arguments leave the thread's error queue as it was: an error
// queued before is still there.
TEST(SslEd25519, ArgumentChecksLeaveTheQueueAlone) {
  const std::vector<uint8_t> key = Bytes(kKey), signature = Bytes(kSignature);
  Ssl_ERR_clear_error();
  // A raw key of the wrong length is refused and queues an error.
  EXPECT_EQ(Ssl_EVP_PKEY_new_raw_public_key(1087, nullptr, key.data(), 31), nullptr);
  const uint64_t queued = Ssl_ERR_peek_error();
  ASSERT_NE(queued, 0u);
  EXPECT_EQ(SslEd25519Verify(nullptr, "x", 1, signature.data()), -1);
  EXPECT_EQ(SslEd25519Verify(key.data(), "x", 1, nullptr), -1);
  EXPECT_EQ(SslEd25519Verify(key.data(), nullptr, 5, signature.data()), -1);
  EXPECT_EQ(Ssl_ERR_peek_error(), queued);
  Ssl_ERR_clear_error();
}

// X25519 agreement of two fresh key pairs and HKDF-SHA256 through the
// derivation controls: both sides derive the same secret.
TEST(SslPublicKey, AgreementAndDerivation) {
  auto keygen = [] {
    void* ctx = Ssl_EVP_PKEY_CTX_new_id(1034, nullptr);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(Ssl_EVP_PKEY_keygen_init(ctx), 1);
    void* key = nullptr;
    EXPECT_EQ(Ssl_EVP_PKEY_keygen(ctx, &key), 1);
    Ssl_EVP_PKEY_CTX_free(ctx);
    return key;
  };
  void* alice = keygen();
  void* bob = keygen();
  uint8_t bobPublic[32];
  uint64_t length = sizeof bobPublic;
  ASSERT_EQ(Ssl_EVP_PKEY_get_raw_public_key(bob, bobPublic, &length), 1);
  EXPECT_EQ(length, 32u);
  void* bobAsPeer = Ssl_EVP_PKEY_new_raw_public_key(1034, nullptr, bobPublic, 32);
  ASSERT_NE(bobAsPeer, nullptr);

  auto derive = [](void* own, void* peer) {
    void* ctx = Ssl_EVP_PKEY_CTX_new(own, nullptr);
    EXPECT_EQ(Ssl_EVP_PKEY_derive_init(ctx), 1);
    EXPECT_EQ(Ssl_EVP_PKEY_derive_set_peer(ctx, peer), 1);
    uint8_t secret[32];
    uint64_t size = sizeof secret;
    EXPECT_EQ(Ssl_EVP_PKEY_derive(ctx, secret, &size), 1);
    Ssl_EVP_PKEY_CTX_free(ctx);
    return Hex(secret, 32);
  };
  const std::string shared = derive(alice, bobAsPeer);
  void* aliceWhole = alice;
  EXPECT_EQ(derive(bob, aliceWhole), shared);

  // HKDF-SHA256, RFC 5869 test case 1.
  const std::vector<uint8_t> ikm(22, 0x0b), salt = Bytes("000102030405060708090a0b0c"),
                                            info = Bytes("f0f1f2f3f4f5f6f7f8f9");
  void* hkdf = Ssl_EVP_PKEY_CTX_new_id(1036, nullptr);
  ASSERT_NE(hkdf, nullptr);
  EXPECT_EQ(Ssl_EVP_PKEY_derive_init(hkdf), 1);
  EXPECT_EQ(Ssl_EVP_PKEY_CTX_set_hkdf_md(hkdf, Ssl_EVP_sha256()), 1);
  EXPECT_EQ(Ssl_EVP_PKEY_CTX_set1_hkdf_salt(hkdf, salt.data(), salt.size()), 1);
  EXPECT_EQ(Ssl_EVP_PKEY_CTX_set1_hkdf_key(hkdf, ikm.data(), ikm.size()), 1);
  EXPECT_EQ(Ssl_EVP_PKEY_CTX_add1_hkdf_info(hkdf, info.data(), info.size()), 1);
  uint8_t okm[42];
  uint64_t okmLength = sizeof okm;
  EXPECT_EQ(Ssl_EVP_PKEY_derive(hkdf, okm, &okmLength), 1);
  EXPECT_EQ(Hex(okm, 42),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
            "34007208d5b887185865");
  Ssl_EVP_PKEY_CTX_free(hkdf);

  uint8_t secret[16] = {1, 2, 3};
  Ssl_OPENSSL_cleanse(secret, sizeof secret);
  EXPECT_EQ(Hex(secret, 16), std::string(32, '0'));
  Ssl_EVP_PKEY_free(bobAsPeer);
  Ssl_EVP_PKEY_free(alice);
  Ssl_EVP_PKEY_free(bob);
}

// AES-256-GCM with its control calls: the 16-byte tag read after
// encryption, set before the end of decryption, and refused when changed.
TEST(SslPublicKey, GcmControlCalls) {
  const std::vector<uint8_t> key(32, 0x11), iv(12, 0x22);
  const std::string plain = "sealed box body";
  auto run = [&](bool encrypt, const std::vector<uint8_t>& in, uint8_t* tag) {
    void* ctx = Ssl_EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(in.size() + 16);
    int outLength = 0, finalLength = 0;
    int64_t ok;
    if (encrypt) {
      EXPECT_EQ(Ssl_EVP_EncryptInit_ex(ctx, Ssl_EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
      EXPECT_EQ(Ssl_EVP_CIPHER_CTX_ctrl(ctx, 9, 12, nullptr), 1);
      EXPECT_EQ(Ssl_EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()), 1);
      EXPECT_EQ(Ssl_EVP_EncryptUpdate(ctx, out.data(), &outLength, in.data(), in.size()), 1);
      ok = Ssl_EVP_EncryptFinal_ex(ctx, out.data() + outLength, &finalLength);
      EXPECT_EQ(Ssl_EVP_CIPHER_CTX_ctrl(ctx, 16, 16, tag), 1);
    } else {
      EXPECT_EQ(Ssl_EVP_DecryptInit_ex(ctx, Ssl_EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
      EXPECT_EQ(Ssl_EVP_CIPHER_CTX_ctrl(ctx, 9, 12, nullptr), 1);
      EXPECT_EQ(Ssl_EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()), 1);
      EXPECT_EQ(Ssl_EVP_DecryptUpdate(ctx, out.data(), &outLength, in.data(), in.size()), 1);
      EXPECT_EQ(Ssl_EVP_CIPHER_CTX_ctrl(ctx, 17, 16, tag), 1);
      ok = Ssl_EVP_DecryptFinal_ex(ctx, out.data() + outLength, &finalLength);
    }
    Ssl_EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(outLength + finalLength));
    return std::make_pair(ok, out);
  };
  uint8_t tag[16];
  const auto sealed = run(true, std::vector<uint8_t>(plain.begin(), plain.end()), tag);
  ASSERT_EQ(sealed.first, 1);
  const auto opened = run(false, sealed.second, tag);
  EXPECT_EQ(opened.first, 1);
  EXPECT_EQ(std::string(opened.second.begin(), opened.second.end()), plain);
  tag[0] ^= 1;
  EXPECT_EQ(run(false, sealed.second, tag).first, 0);
  Ssl_ERR_clear_error();
}

}  // namespace

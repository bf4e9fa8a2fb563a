// V_Crypto through its descriptor: AES-256-CBC under the object's key
// against the SP 800-38A vectors, its lengths and its refusals; the random
// methods; and raw RSA on little-endian key parts made by its own key
// generation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/detail/classes_internal.h"
#include "platform/platform.h"
#include "text/strings/hex_text.h"
#include "tests/crypto/class_call.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/fake_library.h"
#include "tests/fd_capture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::ClassObject;
using crypto_test::Hex;

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256).
const char* kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kIv = "000102030405060708090a0b0c0d0e0f";
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

class Crypto : public ::testing::Test {
 protected:
  void SetUp() override {
    key = Bytes(kKey);
    iv = Bytes(kIv);
    pk = key.data();
    piv = iv.data();
  }
  // AES256_Encrypt or AES256_Decrypt of n bytes of in into out.
  int64_t Aes(const char* method, int64_t* n, const uint8_t* in, uint8_t* out) {
    return o.Call(method, {n, &in, &out});
  }
  ClassObject o{zav::CryptoClassDescriptor()};
  std::vector<uint8_t> key, iv;
  const uint8_t* pk = nullptr;
  const uint8_t* piv = nullptr;
};

TEST(CryptoClass, TheTableNamesEveryMethodInOrder) {
  const zav::BinaryClassDesc* d = zav::CryptoClassDescriptor();
  EXPECT_STREQ(d->Name, "V_Crypto");
  EXPECT_NE(d->Constructor, 0u);
  EXPECT_NE(d->Destructor, 0u);
  const char* lines[] = {
      "int RSA_GenerateKeys int ptr BYTE* BYTE*",
      "int RSA_PublicEncrypt int ptr BYTE* BYTE* BYTE*",
      "int RSA_PublicDecrypt int ptr BYTE* BYTE* BYTE*",
      "int RSA_PrivateEncrypt int ptr BYTE* BYTE* BYTE* BYTE*",
      "int RSA_PrivateDecrypt int ptr BYTE* BYTE* BYTE* BYTE*",
      "int RSA_signSHA256 int ptr m_ptr ptr m_ptr ptr m_ptr ptr m_ptr ptr",
      "int RSA_verifySHA256 int ptr m_ptr ptr m_ptr ptr m_ptr ptr",
      "int Random int ptr BYTE*",
      "int Seed BYTE* int ptr",
      "int RandomAdd BYTE* int ptr float ptr",
      "int AES256_Init BYTE* BYTE*",
      "int AES256_Encrypt int ptr BYTE* BYTE*",
      "int AES256_Decrypt int ptr BYTE* BYTE*",
      "string GetStrRandom int ptr int ptr",
  };
  size_t i = 0;
  for (const uint64_t* m = d->Methods; m[0] != 0; m += 2, ++i) {
    ASSERT_LT(i, std::size(lines));
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), lines[i]);
    EXPECT_NE(m[1], 0u);
  }
  EXPECT_EQ(i, std::size(lines));
}

// ---- AES-256-CBC --------------------------------------------------------------------

TEST_F(Crypto, AesAgreesWithTheNistVectors) {
  ASSERT_EQ(o.Call("AES256_Init", {&pk, &piv}), 1);
  const std::vector<uint8_t> plain = Bytes(kPlain);
  uint8_t out[64], again[64], back[64];
  int64_t n = 64;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 1);
  EXPECT_EQ(n, 64) << "encryption keeps the length";
  EXPECT_EQ(Hex(out, 64), kCipher);
  // Every call starts from the stored IV.
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), again), 1);
  EXPECT_EQ(Hex(again, 64), kCipher);
  EXPECT_EQ(Aes("AES256_Decrypt", &n, out, back), 1);
  EXPECT_EQ(n, 64);
  EXPECT_EQ(Hex(back, 64), kPlain);
  // The native operations the packer calls give the same.
  auto* state = static_cast<zav::VCryptoState*>(o.State());
  n = 32;
  std::memset(back, 0, sizeof back);
  EXPECT_EQ(VCryptoAesDecrypt(state, &n, out, back), 1);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(Hex(back, 32), std::string(kPlain).substr(0, 64));
}

// Whole blocks are processed; a trailing part is neither processed nor
// written, the length tells what was, and the result says the input was no
// whole number of blocks.
TEST_F(Crypto, AesLengthsThatAreNoWholeBlocks) {
  ASSERT_EQ(o.Call("AES256_Init", {&pk, &piv}), 1);
  const std::vector<uint8_t> plain = Bytes(kPlain);
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  int64_t n = 40;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 0);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(Hex(out, 32), std::string(kCipher).substr(0, 64));
  EXPECT_EQ(Hex(out + 32, 32), std::string(64, 'e'));

  const std::vector<uint8_t> cipher = Bytes(kCipher);
  uint8_t back[64];
  std::memset(back, 0xEE, sizeof back);
  n = 47;
  EXPECT_EQ(Aes("AES256_Decrypt", &n, cipher.data(), back), 0);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(Hex(back, 32), std::string(kPlain).substr(0, 64));
  EXPECT_EQ(back[32], 0xEE);

  // Nothing to do: success, nothing written.
  uint8_t untouched[16];
  std::memset(untouched, 0xEE, sizeof untouched);
  n = 0;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), untouched), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Aes("AES256_Decrypt", &n, cipher.data(), untouched), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Hex(untouched, 16), std::string(32, 'e'));
}

// Without a key, with a null buffer or a length the library cannot take
// there is nothing to do: 0, the length 0, the output untouched.
TEST_F(Crypto, AesRefusesWhatItCannotDo) {
  const std::vector<uint8_t> plain = Bytes(kPlain);
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  int64_t n = 32;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 0);
  EXPECT_EQ(n, 0);
  n = 32;
  EXPECT_EQ(Aes("AES256_Decrypt", &n, plain.data(), out), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Hex(out, 64), std::string(128, 'e'));

  const uint8_t* none = nullptr;
  EXPECT_EQ(o.Call("AES256_Init", {&none, &piv}), 0);
  EXPECT_EQ(o.Call("AES256_Init", {&pk, &none}), 0);
  n = 16;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 0) << "still no key";

  ASSERT_EQ(o.Call("AES256_Init", {&pk, &piv}), 1);
  for (int64_t bad : {int64_t{-16}, int64_t{1} << 31, int64_t{1} << 32}) {
    n = bad;
    EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 0) << bad;
    EXPECT_EQ(n, 0);
  }
  n = 16;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, nullptr, out), 0);
  n = 16;
  EXPECT_EQ(Aes("AES256_Decrypt", &n, plain.data(), nullptr), 0);
  EXPECT_EQ(n, 0) << "a refused decryption tells no length either";
  EXPECT_EQ(Hex(out, 64), std::string(128, 'e'));
  EXPECT_EQ(VCryptoAesEncrypt(nullptr, &n, plain.data(), out), 0);
  EXPECT_EQ(VCryptoAesEncrypt(static_cast<zav::VCryptoState*>(o.State()), nullptr, plain.data(), out), 0);
  // A refused key keeps the one set before.
  EXPECT_EQ(o.Call("AES256_Init", {&none, &none}), 0);
  n = 64;
  EXPECT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 1);
  EXPECT_EQ(Hex(out, 64), kCipher);
}

TEST_F(Crypto, ANewKeyReplacesTheOld) {
  ASSERT_EQ(o.Call("AES256_Init", {&pk, &piv}), 1);
  const std::vector<uint8_t> plain = Bytes(kPlain);
  uint8_t out[64], back[64];
  int64_t n = 64;
  ASSERT_EQ(Aes("AES256_Encrypt", &n, plain.data(), out), 1);
  std::vector<uint8_t> other = key;
  other[0] ^= 0x80;
  const uint8_t* po = other.data();
  auto* state = static_cast<zav::VCryptoState*>(o.State());
  ASSERT_EQ(o.Call("AES256_Init", {&po, &piv}), 1);
  EXPECT_EQ(Hex(state->key, 32), Hex(other.data(), 32));
  EXPECT_EQ(Hex(state->iv, 16), kIv);
  EXPECT_EQ(Aes("AES256_Decrypt", &n, out, back), 1);
  EXPECT_NE(Hex(back, 64), kPlain);
}

// ---- Random numbers ---------------------------------------------------------------------

TEST_F(Crypto, RandomFillsTheBuffer) {
  uint8_t a[32] = {}, b[32] = {};
  uint8_t* pa = a;
  uint8_t* pb = b;
  const int64_t n = 32;
  EXPECT_EQ(o.Call("Random", {&n, &pa}), 1);
  EXPECT_EQ(o.Call("Random", {&n, &pb}), 1);
  EXPECT_NE(Hex(a, 32), Hex(b, 32));
  uint8_t* none = nullptr;
  const int64_t four = 4, minus = -1, zero = 0;
  EXPECT_EQ(o.Call("Random", {&four, &none}), 0);
  EXPECT_EQ(o.Call("Random", {&minus, &pa}), 0);
  EXPECT_EQ(o.Call("Random", {&zero, &none}), 1);

  const double entropy = 8;
  EXPECT_EQ(o.Call("Seed", {&pa, &n}), 1);
  EXPECT_EQ(o.Call("RandomAdd", {&pa, &n, &entropy}), 1);
  EXPECT_EQ(o.Call("Seed", {&none, &four}), 1) << "a null buffer is not read";
  EXPECT_EQ(o.Call("RandomAdd", {&none, &four, &entropy}), 1);
}

// The string result of GetStrRandom.
std::string StrRandom(ClassObject& o, int64_t count, int64_t mode) {
  o.result[0] = 0;
  o.result[1] = 0;
  o.Call("GetStrRandom", {&count, &mode});
  std::string s;
  if (o.result[1] != 0) s.assign(reinterpret_cast<const char*>(o.result[1]), o.result[0]);
  if (o.result[1] != 0) FreeCh(&o.result[1]);
  return s;
}

TEST_F(Crypto, GetStrRandomGivesBytesOrHexDigits) {
  const std::string hex = StrRandom(o, 16, 1);
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  EXPECT_EQ(StrRandom(o, 16, 0).size(), 16u);
  EXPECT_EQ(StrRandom(o, 16, 2).size(), 16u) << "every mode but 1 gives bytes";
  EXPECT_NE(StrRandom(o, 16, 0), StrRandom(o, 16, 0));
  for (int64_t mode : {0, 1}) {
    EXPECT_EQ(StrRandom(o, 0, mode), "");
    EXPECT_EQ(StrRandom(o, -5, mode), "");
    EXPECT_EQ(StrRandom(o, int64_t{1} << 40, mode), "") << "past the string limit";
  }
}

TEST(CryptoHex, BytesToHexReversedWritesTheLastByteFirst) {
  const uint8_t data[] = {0x01, 0x02, 0xab};
  char out[7] = "xxxxxx";
  ::BytesToHexReversed(data, 3, out);
  EXPECT_STREQ(out, "ab0201");
}

int64_t NoRandomBytes(uint64_t, uint64_t) { return 0; }

using CryptoNoRandom = crypto_test::FakeLoaderTest;

TEST_F(CryptoNoRandom, GetStrRandomIsEmptyWhenTheLibraryFails) {
  crypto_test::Loader().names["RAND_bytes"] = reinterpret_cast<const void*>(&NoRandomBytes);
  ClassObject o(zav::CryptoClassDescriptor());
  EXPECT_EQ(StrRandom(o, 16, 1), "");
  EXPECT_EQ(StrRandom(o, 16, 0), "");
  uint8_t buffer[8];
  uint8_t* pb = buffer;
  const int64_t n = 8;
  EXPECT_EQ(o.Call("Random", {&n, &pb}), 0);
}

// ---- Raw RSA -------------------------------------------------------------------------------

constexpr int64_t kBits = 2048;
constexpr size_t kSize = kBits / 8;

// One key for the suite: generation is the slow step.
class CryptoRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClassObject o(zav::CryptoClassDescriptor());
    d = new std::vector<uint8_t>(kSize);
    n = new std::vector<uint8_t>(kSize);
    uint8_t* pd = d->data();
    uint8_t* pn = n->data();
    generated = o.Call("RSA_GenerateKeys", {&kBits, &pd, &pn});
  }
  static void TearDownTestSuite() {
    delete d;
    delete n;
  }
  void SetUp() override {
    ASSERT_EQ(generated, 1);
    pn = n->data();
    pd = d->data();
  }
  // A block below the modulus: its big-endian value starts with a zero byte.
  static std::vector<uint8_t> Block(uint8_t fill) {
    std::vector<uint8_t> b(kSize, fill);
    b[0] = 0;
    return b;
  }
  static inline std::vector<uint8_t>* d = nullptr;
  static inline std::vector<uint8_t>* n = nullptr;
  static inline int64_t generated = 0;
  ClassObject o{zav::CryptoClassDescriptor()};
  const uint8_t* pn = nullptr;
  const uint8_t* pd = nullptr;
};

TEST_F(CryptoRsa, GeneratedPartsAreLittleEndian) {
  // A 2048-bit modulus has its top bit set: the last byte is the highest.
  EXPECT_GE((*n)[kSize - 1], 0x80);
  EXPECT_EQ((*n)[0] & 1, 1) << "the modulus is odd";
  // A size that is no whole number of bytes leaves the outputs alone.
  std::vector<uint8_t> dd(kSize, 0xCC), nn(kSize, 0xCC);
  uint8_t* pdd = dd.data();
  uint8_t* pnn = nn.data();
  for (int64_t bits : {int64_t{2047}, int64_t{-2048}, int64_t{0}, int64_t{1} << 35}) {
    EXPECT_EQ(o.Call("RSA_GenerateKeys", {&bits, &pdd, &pnn}), 0) << bits;
  }
  EXPECT_EQ(dd, std::vector<uint8_t>(kSize, 0xCC));
  EXPECT_EQ(nn, std::vector<uint8_t>(kSize, 0xCC));
  uint8_t* none = nullptr;
  EXPECT_EQ(o.Call("RSA_GenerateKeys", {&kBits, &none, &pnn}), 0);
}

TEST_F(CryptoRsa, EncryptionRoundTrips) {
  const std::vector<uint8_t> plain = Block(0x42);
  std::vector<uint8_t> cipher(kSize), back(kSize);
  const uint8_t* pp = plain.data();
  uint8_t* pc = cipher.data();
  uint8_t* pb = back.data();
  EXPECT_EQ(o.Call("RSA_PublicEncrypt", {&kBits, &pn, &pp, &pc}), 1);
  EXPECT_NE(cipher, plain);
  const uint8_t* pcc = cipher.data();
  EXPECT_EQ(o.Call("RSA_PrivateDecrypt", {&kBits, &pn, &pd, &pcc, &pb}), 1);
  EXPECT_EQ(back, plain);

  std::fill(back.begin(), back.end(), 0);
  EXPECT_EQ(o.Call("RSA_PrivateEncrypt", {&kBits, &pn, &pd, &pp, &pc}), 1);
  EXPECT_EQ(o.Call("RSA_PublicDecrypt", {&kBits, &pn, &pcc, &pb}), 1);
  EXPECT_EQ(back, plain);
}

// A block not below the modulus: the public operation fails silently, the
// private one says why on standard error.
TEST_F(CryptoRsa, ABlockAboveTheModulusFails) {
  const std::vector<uint8_t> high(kSize, 0xFF);
  std::vector<uint8_t> out(kSize);
  const uint8_t* ph = high.data();
  uint8_t* po = out.data();
  std::string err = zav_test::Capture(2, [&] {
    EXPECT_EQ(o.Call("RSA_PublicEncrypt", {&kBits, &pn, &ph, &po}), 0);
    platform_fflush(platform_stderr);
  });
  EXPECT_EQ(err, "");
  err = zav_test::Capture(2, [&] {
    EXPECT_EQ(o.Call("RSA_PrivateEncrypt", {&kBits, &pn, &pd, &ph, &po}), 0);
    platform_fflush(platform_stderr);
  });
  EXPECT_EQ(err.rfind("Error encrypting message: error:", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  Ssl_ERR_clear_error();
}

TEST_F(CryptoRsa, SignaturesVerify) {
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i);
  const uint8_t* pg = digest;
  uint8_t* signature = nullptr;
  EXPECT_EQ(o.Call("RSA_signSHA256", {&kBits, &pg, &signature, &pn, &pd}), static_cast<int64_t>(kSize));
  ASSERT_NE(signature, nullptr);
  const uint8_t* ps = signature;
  EXPECT_EQ(o.Call("RSA_verifySHA256", {&kBits, &pg, &ps, &pn}), 1);
  digest[7] ^= 1;
  EXPECT_EQ(o.Call("RSA_verifySHA256", {&kBits, &pg, &ps, &pn}), 0);
  digest[7] ^= 1;
  signature[100] ^= 1;
  EXPECT_EQ(o.Call("RSA_verifySHA256", {&kBits, &pg, &ps, &pn}), 0);
  (void)FreeS(signature);  // the script's block
  Ssl_ERR_clear_error();
}

// Sizes the key parts cannot have are refused before any buffer is read;
// null buffers likewise.
TEST_F(CryptoRsa, ImpossibleSizesAndNullBuffersAreRefused) {
  const std::vector<uint8_t> plain = Block(1);
  std::vector<uint8_t> out(kSize, 0xCC);
  const uint8_t* pp = plain.data();
  uint8_t* po = out.data();
  const uint8_t* none = nullptr;
  uint8_t* sig = reinterpret_cast<uint8_t*>(0x1234);
  for (int64_t bits : {int64_t{-2048}, int64_t{0}, int64_t{1} << 40}) {
    EXPECT_EQ(o.Call("RSA_PublicEncrypt", {&bits, &pn, &pp, &po}), 0);
    EXPECT_EQ(o.Call("RSA_PrivateDecrypt", {&bits, &pn, &pd, &pp, &po}), 0);
    EXPECT_EQ(o.Call("RSA_signSHA256", {&bits, &pp, &sig, &pn, &pd}), 0);
    EXPECT_EQ(o.Call("RSA_verifySHA256", {&bits, &pp, &pp, &pn}), 0);
  }
  EXPECT_EQ(sig, reinterpret_cast<uint8_t*>(0x1234)) << "the signature variable is left alone";
  EXPECT_EQ(o.Call("RSA_PublicEncrypt", {&kBits, &none, &pp, &po}), 0);
  EXPECT_EQ(o.Call("RSA_PrivateEncrypt", {&kBits, &pn, &none, &pp, &po}), 0);
  EXPECT_EQ(o.Call("RSA_verifySHA256", {&kBits, &none, &pp, &pn}), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(kSize, 0xCC));
}

}  // namespace

// ---- Wiping of key blocks ----------------------------------------------------------------

namespace wipe {

struct Wiped {
  uint64_t address;
  std::string bytes;  // what the block held when it was wiped
};
std::vector<Wiped>* g_Wiped = nullptr;

void RecordCleanse(uint64_t address, uint64_t length) {
  if (g_Wiped != nullptr)
    g_Wiped->push_back({address, std::string(reinterpret_cast<const char*>(address), length)});
  std::memset(reinterpret_cast<void*>(address), 0, length);
}

}  // namespace wipe

using CryptoWipe = crypto_test::FakeLoaderTest;

// The key and IV blocks are wiped whole before they are freed: when a new
// key replaces them and when the object goes.
TEST_F(CryptoWipe, KeyBlocksAreWipedBeforeTheyAreFreed) {
  std::vector<wipe::Wiped> wiped;
  wipe::g_Wiped = &wiped;
  crypto_test::Loader().names["OPENSSL_cleanse"] = reinterpret_cast<const void*>(&wipe::RecordCleanse);
  std::vector<uint8_t> first(32, 0x11), second(32, 0x22), iv(16, 0x33);
  const uint8_t* p1 = first.data();
  const uint8_t* p2 = second.data();
  const uint8_t* piv = iv.data();
  {
    ClassObject o(zav::CryptoClassDescriptor());
    auto* state = static_cast<zav::VCryptoState*>(o.State());
    ASSERT_EQ(o.Call("AES256_Init", {&p1, &piv}), 1);
    const uint64_t oldKey = reinterpret_cast<uint64_t>(state->key);
    const uint64_t oldIv = reinterpret_cast<uint64_t>(state->iv);
    ASSERT_EQ(o.Call("AES256_Init", {&p2, &piv}), 1);
    ASSERT_EQ(wiped.size(), 2u);
    EXPECT_EQ(wiped[0].address, oldKey);
    EXPECT_EQ(wiped[0].bytes, std::string(32, '\x11'));
    EXPECT_EQ(wiped[1].address, oldIv);
    EXPECT_EQ(wiped[1].bytes, std::string(16, '\x33') + std::string(16, '\0'));
    wiped.clear();
  }
  ASSERT_EQ(wiped.size(), 2u);
  EXPECT_EQ(wiped[0].bytes, std::string(32, '\x22'));
  wipe::g_Wiped = nullptr;
}

// V_Argon2's ML-KEM-768 and ML-DSA-65 methods: their argument checks, the
// refusal on a library older than 3.5 (the host's here, whatever it is:
// the test asks it), and, on a stand-in library that reports 3.5, what the
// methods hand the library and how they treat its answers: names, sizes,
// parameter lists, wiped buffers and the codes of every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/detail/classes_internal.h"
#include "tests/crypto/argon2_calls.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::ClassObject;
using crypto_test::ErrorOf;
using crypto_test::LastError;

// Compares the whole text, not a prefix, so a reworded message fails the test. Code 0 with an
// empty text asserts that the last call left no error behind.
void ExpectError(ClassObject& o, int64_t code, const std::string& message) {
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
}

// Buffers of the standards' sizes, each filled with one byte value.
struct PqcBuffers {
  // Each buffer has its own fill byte, and none is 0xC3 or 0, so a test can tell a buffer left
  // alone from one the fake library wrote (0xC3) or one that was wiped (0).
  std::vector<uint8_t> kemSeed = std::vector<uint8_t>(64, 0x01);
  std::vector<uint8_t> kemPublic = std::vector<uint8_t>(1184, 0x02);
  std::vector<uint8_t> kemPrivate = std::vector<uint8_t>(2400, 0x03);
  std::vector<uint8_t> kemCiphertext = std::vector<uint8_t>(1088, 0x04);
  std::vector<uint8_t> kemSecret = std::vector<uint8_t>(32, 0x05);
  std::vector<uint8_t> dsaSeed = std::vector<uint8_t>(32, 0x06);
  std::vector<uint8_t> dsaPublic = std::vector<uint8_t>(1952, 0x07);
  std::vector<uint8_t> dsaPrivate = std::vector<uint8_t>(4032, 0x08);
  std::vector<uint8_t> signature = std::vector<uint8_t>(3309, 0x09);
  std::vector<uint8_t> message = std::vector<uint8_t>(5, 'm');
  std::vector<uint8_t> context = std::vector<uint8_t>(256, 'c');
  // The methods take the address of a pointer variable, hence these named pointers. They are set
  // from the vectors above, so they must stay declared after them, and a vector that is resized or
  // a struct that is copied would leave them pointing at the wrong memory.
  uint8_t *ks = kemSeed.data(), *kp = kemPublic.data(), *kk = kemPrivate.data(),
          *kc = kemCiphertext.data(), *kx = kemSecret.data(), *ds = dsaSeed.data(),
          *dp = dsaPublic.data(), *dk = dsaPrivate.data(), *sig = signature.data(),
          *msg = message.data(), *ctx = context.data();
  // A variable that holds null: &b.none is itself a valid address, which is how a test passes a
  // missing buffer.
  uint8_t* none = nullptr;
  // The context length is 3 although the buffer holds 256 bytes, so the default context is "ccc".
  // The full 256 are there for the tests that pass lengths of 255 and 256.
  int64_t messageLength = 5, contextLength = 3, signatureLength = 3309, flag = 0;
};

// Every method with buffers that pass the checks.
struct Call {
  const char* name;
  // Addresses of pointer and length variables owned by someone else, which must outlive the Call.
  std::vector<const void*> args;
};

// Takes the buffers by reference because the returned rows point into them; the order in each row
// is the method's own argument order.
std::vector<Call> PassingCalls(PqcBuffers& b) {
  return {
      {"MlKem768Keygen", {&b.kp, &b.kk}},
      {"MlKem768KeygenSeed", {&b.ks, &b.kp, &b.kk}},
      {"MlKem768Encaps", {&b.kp, &b.kc, &b.kx}},
      {"MlKem768Decaps", {&b.kk, &b.kc, &b.kx}},
      {"MlDsa65Keygen", {&b.dp, &b.dk}},
      {"MlDsa65KeygenSeed", {&b.ds, &b.dp, &b.dk}},
      {"MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &b.flag}},
      {"MlDsa65Verify",
       {&b.dp, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &b.signatureLength}},
  };
}

// Call is given a braced list, so the vector has to be spelled out by size. A row must hold 2, 3
// or 7 addresses: anything but 2 or 3 lands in the default case, which reads up to a[6].
int64_t Invoke(ClassObject& o, const Call& c) {
  const std::vector<const void*>& a = c.args;
  switch (a.size()) {
    case 2: return o.Call(c.name, {a[0], a[1]});
    case 3: return o.Call(c.name, {a[0], a[1], a[2]});
    default: return o.Call(c.name, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
  }
}

class Argon2Pqc : public ::testing::Test {
 protected:
  // The answer about the library's version is kept for the process, so it is dropped before each
  // test, lest another fixture's answer be used, and again afterwards, so that this one's does not
  // stay.
  void SetUp() override { zav::crypto_detail::PqcSupportResetForTest(); }
  void TearDown() override { zav::crypto_detail::PqcSupportResetForTest(); }
  ClassObject o{zav::Argon2ClassDescriptor()};
  PqcBuffers b;
};

// Each buffer missing in turn, and the lengths out of range.
TEST_F(Argon2Pqc, ArgumentChecksComeFirst) {
  // 256 is one above the longest context, and 8193 is a refused signature length. 255 is still
  // legal: in the row that uses it, the missing signature is what causes the refusal.
  const int64_t minus = -1, big = 256, most = 255, zero = 0, over = 8193;
  struct Row {
    const char* name;
    std::vector<const void*> args;
    const char* message;
  } rows[] = {
      {"MlKem768Keygen", {&b.none, &b.kk}, "MlKem768Keygen: a missing buffer"},
      {"MlKem768Keygen", {&b.kp, &b.none}, "MlKem768Keygen: a missing buffer"},
      {"MlKem768KeygenSeed", {&b.none, &b.kp, &b.kk}, "MlKem768KeygenSeed: a missing buffer"},
      {"MlKem768KeygenSeed", {&b.ks, &b.kp, &b.none}, "MlKem768KeygenSeed: a missing buffer"},
      {"MlKem768Encaps", {&b.kp, &b.none, &b.kx}, "MlKem768Encaps: a missing buffer"},
      {"MlKem768Decaps", {&b.kk, &b.kc, &b.none}, "MlKem768Decaps: a missing buffer"},
      {"MlDsa65Keygen", {&b.none, &b.dk}, "MlDsa65Keygen: a missing buffer"},
      {"MlDsa65KeygenSeed", {&b.ds, &b.none, &b.dk}, "MlDsa65KeygenSeed: a missing buffer"},
      {"MlDsa65Sign", {&b.none, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Sign", {&b.dk, &b.msg, &minus, &b.ctx, &b.contextLength, &b.sig, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Sign", {&b.dk, &b.none, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &big, &b.sig, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.none, &b.contextLength, &b.sig, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.none, &b.flag},
       "MlDsa65Sign: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &big, &b.sig, &b.signatureLength},
       "MlDsa65Verify: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &zero},
       "MlDsa65Verify: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &over},
       "MlDsa65Verify: a missing buffer / bad length (context 0..255)"},
      {"MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &most, &b.none, &b.signatureLength},
       "MlDsa65Verify: a missing buffer / bad length (context 0..255)"},
  };
  for (const Row& r : rows) {
    // Every row must give code 2 whatever library the host has. On one older than 3.5, a method
    // that asked for the version first would answer with code 4 instead, so this also fixes the
    // order of the checks.
    EXPECT_EQ(Invoke(o, {r.name, r.args}), -1) << r.message;
    ExpectError(o, 2, r.message);
  }
}

// The host's library decides: older than 3.5, every method that passes its
// checks refuses with code 4 and leaves its buffers alone.
TEST_F(Argon2Pqc, AnOlderLibraryIsRefusedByName) {
  // The number holds the major version in the top digit and the minor in the next two: 0x3 05
  // 00000 is 3.5.0, so a plain comparison orders the versions.
  if (Ssl_OpenSSL_version_num() >= 0x30500000u) GTEST_SKIP() << "the host's library has ML-KEM";
  // The calls share one kept answer about the version, yet each must put its own method name in
  // front of the refusal.
  for (const Call& c : PassingCalls(b)) {
    EXPECT_EQ(Invoke(o, c), -1) << c.name;
    ExpectError(o, 4,
                std::string(c.name) +
                    ": needs OpenSSL >= 3.5 (ML-KEM / ML-DSA): load the bundled libcrypto, not the host one");
  }
  // One output each of encapsulation, signing and key generation still has its fill byte, so a
  // refusal neither writes nor wipes. This differs from a failure inside the library, after which
  // the outputs are zeroed.
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0x05));
  EXPECT_EQ(b.signature, std::vector<uint8_t>(3309, 0x09));
  EXPECT_EQ(b.kemPublic, std::vector<uint8_t>(1184, 0x02));
}

// ---- A stand-in library of version 3.5 -----------------------------------------

namespace fake {

// Both script and record: a test sets the answers it wants, and the functions below note what they
// were handed. The record grows over the calls of one test, so expected lists cover all calls
// since the start or the last clear().
struct Library {
  uint64_t version = 0x30500000;
  int versionCalls = 0;
  std::vector<std::string> names;  // algorithm names handed over
  std::vector<std::string> paramKeys;
  std::vector<uint32_t> paramTypes;
  std::vector<std::string> paramData;
  // Starts true and is and-ed with each parameter, so one bad entry makes it false for good. With
  // no parameters recorded it stays true and proves nothing by itself.
  bool returnSizesUnset = true;
  uint64_t importedLength = 0;
  bool importFails = false;
  bool operationFails = false;
  // Returned as it is by Verify, which looks at neither key, message nor signature.
  int64_t verifyAnswer = 1;
  uint64_t reportedLength = 0;  // 0: the size asked for
  int freed = 0;
};
// The fake functions have the library's plain signatures and no room for a context argument, so
// they reach the current test's record through this pointer. It is null outside Argon2PqcLibrary,
// and they must not run then.
Library* g = nullptr;
// Only its address matters: it serves as the non-null handle for every key and context, so nothing
// may be read through it or released.
int g_Token = 0;

// Takes the list as an address in an integer. A zero address records nothing, and otherwise the
// walk ends at the entry with a null key, so an unterminated list would be read past its end.
void Record(uint64_t params) {
  for (const auto* p = reinterpret_cast<const OsslParam*>(params); p != nullptr && p->key != nullptr; ++p) {
    g->paramKeys.push_back(p->key);
    g->paramTypes.push_back(p->dataType);
    // Copied by size, not as a C string, because the data may hold zero bytes, as the 4-byte
    // integer 1 does. The copy also keeps the bytes after the caller's own buffers are gone.
    g->paramData.push_back(std::string(static_cast<const char*>(p->data), p->dataSize));
    // All ones is OSSL_PARAM_UNMODIFIED, the value a freshly built parameter carries in its return
    // size.
    g->returnSizesUnset = g->returnSizesUnset && p->returnSize == ~uint64_t{0};
  }
}
// Writes a buffer of the asked size (or the reported one) with 0xC3.
int64_t Fill(uint64_t buffer, uint64_t lengthAddress) {
  auto* length = reinterpret_cast<uint64_t*>(lengthAddress);
  // Returns before touching the buffer, so zeros found there later can only come from the method's
  // own wiping.
  if (g->operationFails) return 0;
  std::memset(reinterpret_cast<void*>(buffer), 0xC3, *length);
  // Changes the reported count alone: asked for 1184 bytes with 1183 set, it still writes 1184 and
  // then reports 1183. The buffer thus holds real output that the method has to wipe.
  if (g->reportedLength != 0) *length = g->reportedLength;
  return 1;
}

uint64_t Version() {
  ++g->versionCalls;
  return g->version;
}
void* CtxFromName(uint64_t, uint64_t name, uint64_t) {
  g->names.push_back(reinterpret_cast<const char*>(name));
  return &g_Token;
}
// One and OneOf2 differ only in their number of arguments, which has to match the entry each is
// registered for: keygen_init takes one, the encapsulate and decapsulate inits take two.
int64_t One(uint64_t) { return 1; }
int64_t OneOf2(uint64_t, uint64_t) { return 1; }
int64_t SetParams(uint64_t, uint64_t params) {
  Record(params);
  return 1;
}
int64_t Keygen(uint64_t, uint64_t key) {
  // On failure the caller's key variable is not written, so the method cannot count on a handle
  // there.
  if (g->operationFails) return 0;
  *reinterpret_cast<void**>(key) = &g_Token;
  return 1;
}
int64_t RawKey(uint64_t, uint64_t buffer, uint64_t length) { return Fill(buffer, length); }
// Serves public and private keys alike; the recorded length tells them apart, for example 1184
// against 2400 for ML-KEM-768. It is overwritten by each import, so a test has to check it before
// the next call.
void* Import(uint64_t, uint64_t name, uint64_t, uint64_t, uint64_t length) {
  g->names.push_back(reinterpret_cast<const char*>(name));
  g->importedLength = length;
  return g->importFails ? nullptr : &g_Token;
}
void* CtxFromKey(uint64_t, uint64_t, uint64_t) { return &g_Token; }
int64_t Encapsulate(uint64_t, uint64_t out, uint64_t outLength, uint64_t secret, uint64_t secretLength) {
  // The first failure stops the chain: with operationFails set, neither buffer is written. A set
  // reportedLength applies to the ciphertext and the secret alike.
  return Fill(out, outLength) == 1 && Fill(secret, secretLength) == 1 ? 1 : 0;
}
int64_t Decapsulate(uint64_t, uint64_t secret, uint64_t secretLength, uint64_t, uint64_t) {
  return Fill(secret, secretLength);
}
void* MdCtxNew() { return &g_Token; }
// Shared by signing and verifying, which is why their parameters end up in the same lists. The
// expectation is checked inside the call and fails the running test without stopping it.
int64_t InitEx(uint64_t, uint64_t, uint64_t mdName, uint64_t, uint64_t, uint64_t, uint64_t params) {
  EXPECT_EQ(mdName, 0u) << "pure ML-DSA names no digest";
  Record(params);
  return 1;
}
int64_t Sign(uint64_t, uint64_t signature, uint64_t length, uint64_t, uint64_t) {
  return Fill(signature, length);
}
// Ignores its inputs, so the tests can pass any signature length that gets through the argument
// check.
int64_t Verify(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { return g->verifyAnswer; }
void Free(uint64_t) { ++g->freed; }

}  // namespace fake

class Argon2PqcLibrary : public crypto_test::FakeLoaderTest {
 protected:
  // The kept version is dropped after the base fixture is set up, so the first call in a test asks
  // fake::Version and not an answer left from the host's library. The record must be in place
  // before any fake function runs.
  void SetUp() override {
    crypto_test::FakeLoaderTest::SetUp();
    zav::crypto_detail::PqcSupportResetForTest();
    fake::g = &lib;
    auto& n = crypto_test::Loader().names;
    // Registers a function under the name the loader looks up. The parameter is auto because the
    // signatures differ, and the cast drops the type, so nothing checks that a signature fits its
    // name.
    auto put = [&n](const char* name, auto fn) { n[name] = reinterpret_cast<const void*>(fn); };
    put("OpenSSL_version_num", &fake::Version);
    put("EVP_PKEY_CTX_new_from_name", &fake::CtxFromName);
    put("EVP_PKEY_keygen_init", &fake::One);
    put("EVP_PKEY_CTX_set_params", &fake::SetParams);
    put("EVP_PKEY_keygen", &fake::Keygen);
    put("EVP_PKEY_get_raw_public_key", &fake::RawKey);
    put("EVP_PKEY_get_raw_private_key", &fake::RawKey);
    put("EVP_PKEY_new_raw_public_key_ex", &fake::Import);
    put("EVP_PKEY_new_raw_private_key_ex", &fake::Import);
    put("EVP_PKEY_CTX_new_from_pkey", &fake::CtxFromKey);
    put("EVP_PKEY_encapsulate_init", &fake::OneOf2);
    put("EVP_PKEY_encapsulate", &fake::Encapsulate);
    put("EVP_PKEY_decapsulate_init", &fake::OneOf2);
    put("EVP_PKEY_decapsulate", &fake::Decapsulate);
    put("EVP_MD_CTX_new", &fake::MdCtxNew);
    put("EVP_DigestSignInit_ex", &fake::InitEx);
    put("EVP_DigestSign", &fake::Sign);
    put("EVP_DigestVerifyInit_ex", &fake::InitEx);
    put("EVP_DigestVerify", &fake::Verify);
    put("EVP_MD_CTX_free", &fake::Free);
    put("EVP_PKEY_CTX_free", &fake::Free);
    put("EVP_PKEY_free", &fake::Free);
    // Starts with an empty error queue: the tests expect texts that end in "no openssl error" and,
    // after a failed verification, a zero Ssl_ERR_peek_error().
    Ssl_ERR_clear_error();
  }
  // Undoes SetUp in reverse. Without the reset, a version answered by the fake library would
  // remain for later tests that use the host's.
  void TearDown() override {
    fake::g = nullptr;
    zav::crypto_detail::PqcSupportResetForTest();
    crypto_test::FakeLoaderTest::TearDown();
  }
  fake::Library lib;
  PqcBuffers b;
};

TEST_F(Argon2PqcLibrary, KeyPairsFromFreshRandomnessOrASeed) {
  ClassObject o(zav::Argon2ClassDescriptor());
  EXPECT_EQ(o.Call("MlKem768Keygen", {&b.kp, &b.kk}), 1);
  EXPECT_EQ(b.kemPublic, std::vector<uint8_t>(1184, 0xC3));
  EXPECT_EQ(b.kemPrivate, std::vector<uint8_t>(2400, 0xC3));
  EXPECT_TRUE(lib.paramKeys.empty()) << "no seed, no parameters";
  EXPECT_EQ(o.Call("MlKem768KeygenSeed", {&b.ks, &b.kp, &b.kk}), 1);
  EXPECT_EQ(o.Call("MlDsa65KeygenSeed", {&b.ds, &b.dp, &b.dk}), 1);
  EXPECT_EQ(b.dsaPrivate, std::vector<uint8_t>(4032, 0xC3));
  // Three calls give three names but only two "seed" parameters below, since the first key pair
  // was made without a seed.
  EXPECT_EQ(lib.names, (std::vector<std::string>{"ML-KEM-768", "ML-KEM-768", "ML-DSA-65"}));
  EXPECT_EQ(lib.paramKeys, (std::vector<std::string>{"seed", "seed"}));
  // Type 5 is OSSL_PARAM_OCTET_STRING: the seed goes over as raw bytes, 64 of them for ML-KEM-768
  // and 32 for ML-DSA-65.
  EXPECT_EQ(lib.paramTypes, (std::vector<uint32_t>{5, 5}));
  EXPECT_EQ(lib.paramData[0], std::string(64, '\x01'));
  EXPECT_EQ(lib.paramData[1], std::string(32, '\x06'));
  EXPECT_TRUE(lib.returnSizesUnset);
  EXPECT_EQ(ErrorOf(o).code, 0);

  // A key of another size than the standard's fails and wipes both buffers.
  lib.reportedLength = 1183;
  std::fill(b.kemPrivate.begin(), b.kemPrivate.end(), 0x03);
  // 0 with code 1 is a failed operation, while -1 marks a call refused earlier: code 2 for
  // arguments, 3 for a key, 4 for the library's version.
  EXPECT_EQ(o.Call("MlKem768Keygen", {&b.kp, &b.kk}), 0);
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, 1);
  // Key generation prefixes the algorithm's name, not the method's as encapsulation does.
  EXPECT_EQ(e.message, "ML-KEM-768: no openssl error");
  EXPECT_EQ(b.kemPublic, std::vector<uint8_t>(1184, 0));
  EXPECT_EQ(b.kemPrivate, std::vector<uint8_t>(2400, 0));
  // Back to honest lengths, so that the next failure comes from the key generation call alone.
  lib.reportedLength = 0;
  lib.operationFails = true;
  EXPECT_EQ(o.Call("MlDsa65Keygen", {&b.dp, &b.dk}), 0);
  ExpectError(o, 1, "ML-DSA-65: no openssl error");
}

TEST_F(Argon2PqcLibrary, EncapsulationAndDecapsulation) {
  ClassObject o(zav::Argon2ClassDescriptor());
  EXPECT_EQ(o.Call("MlKem768Encaps", {&b.kp, &b.kc, &b.kx}), 1);
  // Encapsulation imports the 1184-byte public key; the 2400 below shows that decapsulation
  // imports the private one.
  EXPECT_EQ(lib.importedLength, 1184u);
  EXPECT_EQ(b.kemCiphertext, std::vector<uint8_t>(1088, 0xC3));
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0xC3));
  // The secret already holds 0xC3 from the encapsulation. Without the refill, a decapsulation that
  // wrote nothing would pass.
  std::fill(b.kemSecret.begin(), b.kemSecret.end(), 0x05);
  EXPECT_EQ(o.Call("MlKem768Decaps", {&b.kk, &b.kc, &b.kx}), 1);
  EXPECT_EQ(lib.importedLength, 2400u);
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0xC3));
  EXPECT_EQ(lib.names, (std::vector<std::string>{"ML-KEM-768", "ML-KEM-768"}));

  // A secret of another length fails and is wiped.
  lib.reportedLength = 31;
  EXPECT_EQ(o.Call("MlKem768Decaps", {&b.kk, &b.kc, &b.kx}), 0);
  ExpectError(o, 1, "MlKem768Decaps: no openssl error");
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0));
  lib.reportedLength = 0;
  lib.operationFails = true;
  // The last failure left zeros here, so the buffer is refilled; otherwise the check for wiping
  // would pass without any wiping.
  std::fill(b.kemSecret.begin(), b.kemSecret.end(), 0x05);
  EXPECT_EQ(o.Call("MlKem768Encaps", {&b.kp, &b.kc, &b.kx}), 0);
  ExpectError(o, 1, "MlKem768Encaps: no openssl error");
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0));

  // A key the library will not import: -1 and code 3; decapsulation wipes
  // its secret buffer.
  lib.importFails = true;
  // The key import comes before the operation, so its failure shows as -1 and code 3 even though
  // operationFails is still set from above.
  EXPECT_EQ(o.Call("MlKem768Encaps", {&b.kp, &b.kc, &b.kx}), -1);
  ExpectError(o, 3, "MlKem768Encaps: no openssl error");
  std::fill(b.kemSecret.begin(), b.kemSecret.end(), 0x05);
  EXPECT_EQ(o.Call("MlKem768Decaps", {&b.kk, &b.kc, &b.kx}), -1);
  ExpectError(o, 3, "MlKem768Decaps: no openssl error");
  EXPECT_EQ(b.kemSecret, std::vector<uint8_t>(32, 0));
}

TEST_F(Argon2PqcLibrary, SigningPassesTheContextAndTheDeterministicFlag) {
  ClassObject o(zav::Argon2ClassDescriptor());
  // A flag that is neither 0 nor 1, to show that any nonzero value is handed on as 1 and not as 7.
  const int64_t seven = 7;
  EXPECT_EQ(o.Call("MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &seven}), 1);
  EXPECT_EQ(lib.importedLength, 4032u);
  EXPECT_EQ(b.signature, std::vector<uint8_t>(3309, 0xC3));
  EXPECT_EQ(lib.paramKeys, (std::vector<std::string>{"context-string", "deterministic"}));
  // Type 5 is an octet string and type 1 a signed integer (OSSL_PARAM_INTEGER).
  EXPECT_EQ(lib.paramTypes, (std::vector<uint32_t>{5, 1}));
  EXPECT_EQ(lib.paramData[0], "ccc");
  const int32_t one = 1;
  // Compares the four bytes of an int32_t in the host's byte order, which checks the parameter's
  // width as well as its value.
  EXPECT_EQ(lib.paramData[1], std::string(reinterpret_cast<const char*>(&one), 4));
  // Hedged signing (flag 0) with an empty context passed as empty.
  lib.paramKeys.clear();
  // Only keys and data are cleared. The names are kept, so the list checked below counts both
  // signing calls.
  lib.paramData.clear();
  const int64_t zero = 0;
  // Null message and context pointers are accepted because their lengths are 0; with a nonzero
  // length the same pointers are refused.
  EXPECT_EQ(o.Call("MlDsa65Sign", {&b.dk, &b.none, &zero, &b.none, &zero, &b.sig, &zero}), 1);
  EXPECT_EQ(lib.paramKeys, (std::vector<std::string>{"context-string"}));
  // An empty context is still sent as a parameter of length 0, while flag 0 sends no
  // "deterministic" entry at all.
  EXPECT_EQ(lib.paramData[0], "");
  EXPECT_TRUE(lib.returnSizesUnset);
  EXPECT_EQ(lib.names, (std::vector<std::string>{"ML-DSA-65", "ML-DSA-65"}));

  // A signature of another length fails and is wiped.
  lib.reportedLength = 3308;
  EXPECT_EQ(o.Call("MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &zero}), 0);
  ExpectError(o, 1, "MlDsa65Sign: no openssl error");
  // The buffer held 0xC3 from the successful calls, so these zeros come from wiping all 3309
  // bytes, not just the 3308 reported.
  EXPECT_EQ(b.signature, std::vector<uint8_t>(3309, 0));
  lib.importFails = true;
  EXPECT_EQ(o.Call("MlDsa65Sign", {&b.dk, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &zero}), -1);
  ExpectError(o, 3, "ML-DSA-65 key: no openssl error");
}

TEST_F(Argon2PqcLibrary, VerificationAnswersWithoutLeavingErrors) {
  ClassObject o(zav::Argon2ClassDescriptor());
  // 3310 is one more than an ML-DSA-65 signature has, yet it passes the argument check, which
  // leaves judging the exact size to the library. 255 is the longest context allowed.
  const int64_t length = 3310, most = 255;
  EXPECT_EQ(o.Call("MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &most, &b.sig, &length}), 1);
  EXPECT_EQ(lib.importedLength, 1952u);
  EXPECT_EQ(lib.paramKeys, (std::vector<std::string>{"context-string"})) << "no flag when verifying";
  EXPECT_EQ(lib.paramData[0].size(), 255u);
  lib.verifyAnswer = 0;
  // A signature that does not match is an answer, not a failure: 0 with code 0, an empty text and
  // nothing left in the library's error queue. Callers tell it from -1, where no verdict was
  // reached.
  EXPECT_EQ(o.Call("MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &length}), 0);
  ExpectError(o, 0, "");
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
  lib.importFails = true;
  EXPECT_EQ(o.Call("MlDsa65Verify", {&b.dp, &b.msg, &b.messageLength, &b.ctx, &b.contextLength, &b.sig, &length}), -1);
  ExpectError(o, 3, "ML-DSA-65 key: no openssl error");
}

// The version is asked once per process (here: once after the reset),
// and never for a call its argument checks refuse.
TEST_F(Argon2PqcLibrary, TheVersionIsAskedOnce) {
  ClassObject o(zav::Argon2ClassDescriptor());
  // The missing buffer is refused before the library is asked, hence the count of 0 below.
  EXPECT_EQ(o.Call("MlKem768Keygen", {&b.none, &b.kk}), -1);
  EXPECT_EQ(lib.versionCalls, 0);
  // 3.4, one minor version too old. This is the answer that will be kept.
  lib.version = 0x30400000;
  EXPECT_EQ(o.Call("MlKem768Keygen", {&b.kp, &b.kk}), -1);
  EXPECT_EQ(ErrorOf(o).code, 4);
  lib.version = 0x30500000;  // a later answer changes nothing
  // Another method than the first, so the refusal shows that the kept answer is shared by the
  // ML-KEM and ML-DSA methods.
  EXPECT_EQ(o.Call("MlDsa65Keygen", {&b.dp, &b.dk}), -1);
  ExpectError(o, 4,
              "MlDsa65Keygen: needs OpenSSL >= 3.5 (ML-KEM / ML-DSA): load the bundled libcrypto, not the host one");
  EXPECT_EQ(lib.versionCalls, 1);
}

}  // namespace

// The OpenSSL binding against the host's libraries and against stand-in
// functions: loading on first use, one lookup per name, the shaping of
// results, the hand-written wrappers (a double argument, record results,
// seven and eight arguments), and the fatal line with exit status 69.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/detail/ssl_internal.h"
#include "platform/platform.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Hex;
using crypto_test::Loader;

using SslBinding = crypto_test::FakeLoaderTest;

TEST(SslResults, IntShapingAndWideResults) {
  const struct {
    uint64_t word;
    int64_t value;
  } cases[] = {
      {0xFFFFFFFF, -1},  {0x7FFFFFFF, 2147483647}, {0x80000000, -2147483648LL},
      {0x1FFFFFFFF, -1}, {0xFFFFFFFE, -2},         {0xABCD00000001, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SslIntResult(c.word), c.value) << std::hex << c.word;
    EXPECT_EQ(ZlibIntResult(c.word), c.value) << std::hex << c.word;
  }
}

// The first wrapper call loads libcrypto, then libssl, tells the library
// not to clean up at exit, and looks its one name up; a second call looks
// nothing up, and a wrapper never called never asks for its name.
TEST_F(SslBinding, LoadsOnFirstCallAndLooksEachNameUpOnce) {
  EXPECT_TRUE(Loader().opened.empty());
  const uint64_t version = Ssl_OpenSSL_version_num();
  ASSERT_GE(Loader().opened.size(), 2u);
  EXPECT_NE(Loader().opened.front().find("libcrypto.so.3"), std::string::npos);
  EXPECT_NE(Loader().opened.back().find("libssl.so.3"), std::string::npos);
  // The lib folder beside the executable is tried before the system path.
  EXPECT_EQ(Loader().opened.front(), "[dir]lib/libcrypto.so.3");
  EXPECT_EQ(Loader().looked, (std::vector<std::string>{"OPENSSL_init_crypto", "OpenSSL_version_num"}));
  const size_t opens = Loader().opened.size();

  EXPECT_EQ(Ssl_OpenSSL_version_num(), version);
  EXPECT_EQ(Loader().opened.size(), opens);
  EXPECT_EQ(Loader().looked.size(), 2u);
  // OpenSSL 3.x: major version in the top nibble, no sign extension.
  EXPECT_EQ(version >> 28, 3u);

  // The macro equivalent resolves the real function, not its own name.
  EXPECT_EQ(Ssl_OpenSSL_add_all_algorithms(), 1);
  EXPECT_EQ(Loader().looked.back(), "OPENSSL_init_crypto");
  for (const std::string& name : Loader().looked) {
    EXPECT_NE(name, "OpenSSL_add_all_algorithms");
    EXPECT_NE(name, "SSL_do_handshake");
  }
}

// Run by exit after every handler registered after it, so after the
// library's own handler if the library registered one.
void CheckLibraryAfterExit() { platform_exit_now(Ssl_OPENSSL_init_crypto(0, nullptr) == 1 ? 3 : 4); }

// The library is not torn down by the process's exit: a detached thread
// (a connection served on a thread of its own) that is still finishing
// its TLS session while the script's end runs the exit handlers would
// otherwise free the library's records with it, twice. A fresh process
// registers its handler before the first load; the library is still
// usable when that handler runs.
TEST(SslBindingExit, ExitLeavesTheLibraryUsable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)platform_atexit(CheckLibraryAfterExit);
        ASSERT_EQ(Ssl_OpenSSL_add_all_algorithms(), 1);
        platform_exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(SslBinding, ResultsOfTheRealLibrary) {
  // A C int of -1 arrives as -1: the big number 2^16 does not fit 1 byte.
  void* bn = Ssl_BN_new();
  ASSERT_NE(bn, nullptr);
  ASSERT_EQ(Ssl_BN_set_word(bn, 65536), 1);
  uint8_t small[1];
  EXPECT_EQ(Ssl_BN_bn2lebinpad(bn, small, 1), -1);
  uint8_t wide[4];
  EXPECT_EQ(Ssl_BN_bn2lebinpad(bn, wide, 4), 4);
  EXPECT_EQ(Hex(wide, 4), "00000100");

  // The library's own digests agree with the engine's.
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  for (size_t length : {0, 1, 55, 56, 64, 119, 300}) {
    uint8_t theirs[32], ours[32];
    ASSERT_EQ(Ssl_SHA256(data.data(), length, theirs), theirs);
    EXPECT_EQ(Hex(Sha256Digest(data.data(), length, ours), 32), Hex(theirs, 32)) << length;
    ASSERT_EQ(Ssl_SHA1(data.data(), length, theirs), theirs);
    EXPECT_EQ(Hex(Sha1Digest(data.data(), length, ours), 20), Hex(theirs, 20)) << length;
  }

  // An empty error queue reads 0; the constant-time comparison's int.
  Ssl_ERR_clear_error();
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
  EXPECT_EQ(Ssl_ERR_get_error(), 0u);
  EXPECT_EQ(Ssl_CRYPTO_memcmp("abc", "abd", 3) != 0, true);
  EXPECT_EQ(Ssl_CRYPTO_memcmp("abc", "abc", 3), 0);
}

// HMAC takes seven arguments and PBKDF2 eight, through the eight-word call.
TEST_F(SslBinding, SevenAndEightArgumentFunctions) {
  const char key[] = "Jefe";
  const char data[] = "what do ya want for nothing?";
  uint8_t mac[64];
  uint32_t macLength = 0;
  ASSERT_EQ(Ssl_HMAC(Ssl_EVP_sha256(), key, 4, data, std::strlen(data), mac, &macLength), mac);
  EXPECT_EQ(macLength, 32u);
  EXPECT_EQ(Hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  uint8_t derived[20];
  ASSERT_EQ(Ssl_PKCS5_PBKDF2_HMAC("password", 8, "salt", 4, 2, Ssl_EVP_sha1(), 20, derived), 1);
  EXPECT_EQ(Hex(derived, 20), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
}

uint64_t g_args[8];
extern "C" uint64_t FakeEightWords(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                   uint64_t a6, uint64_t a7, uint64_t a8) {
  const uint64_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  std::memcpy(g_args, args, sizeof args);
  return 0xFFFFFFFF;
}

// A seven-argument function gets its arguments in order and 0 as the
// eighth word; an eight-argument one all eight.
TEST_F(SslBinding, ArgumentWordsInOrder) {
  Loader().names["HMAC"] = reinterpret_cast<const void*>(FakeEightWords);
  Loader().names["EVP_DigestSignInit_ex"] = reinterpret_cast<const void*>(FakeEightWords);
  Loader().names["PKCS5_PBKDF2_HMAC"] = reinterpret_cast<const void*>(FakeEightWords);
  std::memset(g_args, 0xAA, sizeof g_args);
  // A pointer result is unchanged, an int result sign-extended.
  EXPECT_EQ(Ssl_HMAC(1, 2, 3, 4, 5, 6, 7), reinterpret_cast<void*>(uint64_t{0xFFFFFFFF}));
  EXPECT_EQ(std::vector<uint64_t>(g_args, g_args + 8),
            (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 0}));
  std::memset(g_args, 0xAA, sizeof g_args);
  EXPECT_EQ(Ssl_EVP_DigestSignInit_ex(11, 12, 13, 14, 15, 16, 17), -1);
  EXPECT_EQ(std::vector<uint64_t>(g_args, g_args + 8),
            (std::vector<uint64_t>{11, 12, 13, 14, 15, 16, 17, 0}));
  EXPECT_EQ(Ssl_PKCS5_PBKDF2_HMAC(21, 22, 23, -1, 25, 26, 27, 28), -1);
  EXPECT_EQ(std::vector<uint64_t>(g_args, g_args + 8),
            (std::vector<uint64_t>{21, 22, 23, UINT64_MAX, 25, 26, 27, 28}));
}

extern "C" uint64_t FakeHighPointer() { return 0x8000000080000000ULL; }

// Pointer and unsigned long results with bit 31 or 63 set come back whole.
TEST_F(SslBinding, WideResultsUnchanged) {
  Loader().names["EVP_sha512"] = reinterpret_cast<const void*>(FakeHighPointer);
  Loader().names["ERR_get_error"] = reinterpret_cast<const void*>(FakeHighPointer);
  Loader().names["OpenSSL_version_num"] = reinterpret_cast<const void*>(FakeHighPointer);
  EXPECT_EQ(reinterpret_cast<uint64_t>(Ssl_EVP_sha512()), 0x8000000080000000ULL);
  EXPECT_EQ(Ssl_ERR_get_error(), 0x8000000080000000ULL);
  EXPECT_EQ(Ssl_OpenSSL_version_num(), 0x8000000080000000ULL);
}

const void* g_randBuffer;
int g_randLength;
double g_randRandomness;
extern "C" void FakeRandAdd(const void* buffer, int length, double randomness) {
  g_randBuffer = buffer;
  g_randLength = length;
  g_randRandomness = randomness;
}

// The double goes to the function as a double (0.5), not as its bits or 0.
TEST_F(SslBinding, RandAddPassesItsDouble) {
  Loader().names["RAND_add"] = reinterpret_cast<const void*>(FakeRandAdd);
  const char seed[16] = {};
  Ssl_RAND_add(seed, 16, 0.5);
  EXPECT_EQ(g_randBuffer, seed);
  EXPECT_EQ(g_randLength, 16);
  EXPECT_EQ(g_randRandomness, 0.5);
  // And the real one takes it.
  Loader().names.clear();
  zav::crypto_detail::g_SslCells.RAND_add.store(nullptr);
  Ssl_RAND_add(seed, 16, 0.5);
  uint8_t bytes[8];
  EXPECT_EQ(Ssl_RAND_bytes(bytes, 8), 1);
}

// The record constructors give the library's 40-byte records by value.
TEST_F(SslBinding, ParameterRecords) {
  static const char kIter[] = "iter";
  uint32_t iterations = 1000;
  const OsslParam param = Ssl_OSSL_PARAM_construct_uint32(kIter, &iterations);
  EXPECT_EQ(param.key, kIter);
  EXPECT_EQ(param.data, &iterations);
  EXPECT_EQ(param.dataSize, 4u);

  int level = -3;
  const OsslParam integer = Ssl_OSSL_PARAM_construct_int("level", &level);
  EXPECT_EQ(integer.data, &level);
  EXPECT_EQ(integer.dataSize, sizeof(int));
  uint8_t salt[5] = {1, 2, 3, 4, 5};
  const OsslParam octets = Ssl_OSSL_PARAM_construct_octet_string("salt", salt, 5);
  EXPECT_EQ(octets.data, salt);
  EXPECT_EQ(octets.dataSize, 5u);
  EXPECT_NE(octets.dataType, param.dataType);

  OsslParam end;
  std::memset(&end, 0x5A, sizeof end);
  end = Ssl_OSSL_PARAM_construct_end();
  const uint8_t zeros[40] = {};
  EXPECT_EQ(std::memcmp(&end, zeros, sizeof end), 0);

  // Records in use: PBKDF2 through the key-derivation interface.
  void* kdf = Ssl_EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  ASSERT_NE(kdf, nullptr);
  void* ctx = Ssl_EVP_KDF_CTX_new(kdf);
  ASSERT_NE(ctx, nullptr);
  uint32_t two = 2;
  OsslParam params[5] = {
      Ssl_OSSL_PARAM_construct_octet_string("pass", "password", 8),
      Ssl_OSSL_PARAM_construct_octet_string("salt", "salt", 4),
      Ssl_OSSL_PARAM_construct_uint32(kIter, &two),
      Ssl_OSSL_PARAM_construct_utf8_string("digest", "SHA1", 0),
      Ssl_OSSL_PARAM_construct_end(),
  };
  uint8_t derived[20];
  EXPECT_EQ(Ssl_EVP_KDF_derive(ctx, derived, 20, params), 1);
  EXPECT_EQ(Hex(derived, 20), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  Ssl_EVP_KDF_CTX_free(ctx);
  Ssl_EVP_KDF_free(kdf);
}

// Threads that make the first calls at once all load, look up and get the
// library's answer; the cell ends with the one address.
TEST(SslBindingThreads, RacingFirstCallsAllSucceed) {
  crypto_test::RestoreRealLoader();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::string digests[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      uint8_t out[32];
      Ssl_SHA256("abc", 3, out);
      digests[t] = Hex(out, 32);
    });
  }
  while (ready.load() != kThreads) {
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  for (const std::string& digest : digests)
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(zav::crypto_detail::g_SslCells.SHA256.load(), nullptr);
  crypto_test::RestoreRealLoader();
}

// Every bound name is exported by the host's libraries (a misspelt name
// would only show at its first call), and each list binds the functions
// its block names: 79 core, 67 TLS, 44 public-key and 18 socket-stream
// functions.
TEST(SslBindingNames, EveryBoundNameIsInTheHostLibraries) {
  void* handle = SslLoadLibraries();
  std::vector<std::string> missing;
  int core = 0, tls = 0, pkey = 0, bio = 0;
#define ZAV_CHECK_NAME(counter)                                   \
  [&](const char* name) {                                         \
    ++counter;                                                    \
    if (dl_sym(handle, name) == nullptr) missing.push_back(name); \
  }
  auto checkCore = ZAV_CHECK_NAME(core);
  auto checkTls = ZAV_CHECK_NAME(tls);
  auto checkPkey = ZAV_CHECK_NAME(pkey);
  auto checkBio = ZAV_CHECK_NAME(bio);
#undef ZAV_CHECK_NAME
#define ZAV_CORE(kind, name, count) checkCore(#name);
#define ZAV_TLS(kind, name, count) checkTls(#name);
#define ZAV_PKEY(kind, name, count) checkPkey(#name);
#define ZAV_BIO(kind, name, count) checkBio(#name);
  ZAV_SSL_CORE_FUNCTIONS(ZAV_CORE)
  ZAV_SSL_KDF_FUNCTIONS(ZAV_CORE)  // the key derivation's five belong to the core block
  ZAV_SSL_TLS_FUNCTIONS(ZAV_TLS)
  ZAV_SSL_PKEY_FUNCTIONS(ZAV_PKEY)
  ZAV_SSL_BIO_FUNCTIONS(ZAV_BIO)
#undef ZAV_CORE
#undef ZAV_TLS
#undef ZAV_PKEY
#undef ZAV_BIO
  EXPECT_TRUE(missing.empty()) << missing.front();
  EXPECT_EQ(core, 79);
  EXPECT_EQ(tls, 67);
  EXPECT_EQ(pkey, 44);
  EXPECT_EQ(bio, 18);
}

// ---- The binding's fatal exits ------------------------------------------------

using SslBindingDeathTest = SslBinding;

TEST_F(SslBindingDeathTest, NoLibcrypto) {
  EXPECT_EXIT(
      {
        Loader().logToStderr = true;
        Loader().refusedFiles.insert("libcrypto.so.3");
        Loader().refusedFiles.insert("libssl.so.3");
        uint8_t bytes[4];
        (void)Ssl_RAND_bytes(bytes, 4);
      },
      ::testing::ExitedWithCode(69),
      "^open \\[dir\\]lib/libcrypto\\.so\\.3\nopen libcrypto\\.so\\.3\n"
      "openssl: libcrypto not found: <executable dir>/lib/libcrypto\\.so\\.3: no such library\n$");
}

TEST_F(SslBindingDeathTest, NoLibssl) {
  EXPECT_EXIT(
      {
        Loader().refusedFiles.insert("libssl.so.3");
        (void)Ssl_SSL_library_init();
      },
      ::testing::ExitedWithCode(69),
      "^openssl: cannot load <executable dir>/lib/libssl\\.so\\.3: no such library\n$");
}

TEST_F(SslBindingDeathTest, NoLoaderTextEndsTheLineAfterTheMessage) {
  EXPECT_EXIT(
      {
        Loader().refusedFiles.insert("libcrypto.so.3");
        Loader().errorText = nullptr;
        (void)Ssl_EVP_sha256();
      },
      ::testing::ExitedWithCode(69),
      "^openssl: libcrypto not found: <executable dir>/lib/libcrypto\\.so\\.3: \n$");
}

// A library without the deprecated functions: the others keep working
// until the first call of a missing one.
TEST_F(SslBindingDeathTest, MissingSymbolAtItsFirstUse) {
  EXPECT_EXIT(
      {
        Loader().missingNames.insert("SHA256_Init");
        if (Ssl_OpenSSL_version_num() >> 28 == 3) {
          uint8_t state[128];
          (void)Ssl_SHA256_Init(state);
        }
      },
      ::testing::ExitedWithCode(69), "^openssl: missing symbol SHA256_Init\n$");
}

}  // namespace

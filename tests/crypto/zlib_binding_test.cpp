// The zlib binding: a raw deflate and inflate round trip through the Init2
// macros, the shaping of results, one lookup per name, and the abort lines
// of a missing library or function.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Loader;

// zlib's z_stream on a 64-bit host.
struct ZStream {
  const uint8_t* nextIn;
  uint32_t availIn;
  uint64_t totalIn;
  uint8_t* nextOut;
  uint32_t availOut;
  uint64_t totalOut;
  const char* msg;
  void* state;
  void* zalloc;
  void* zfree;
  void* opaque;
  int32_t dataType;
  uint64_t adler;
  uint64_t reserved;
};
static_assert(sizeof(ZStream) == 112);

constexpr int kFinish = 4;     // Z_FINISH
constexpr int kStreamEnd = 1;  // Z_STREAM_END
constexpr int kBufError = -5;  // Z_BUF_ERROR
constexpr int kDeflated = 8;   // Z_DEFLATED

using ZlibBinding = crypto_test::FakeLoaderTest;

TEST_F(ZlibBinding, RawStreamRoundTrip) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "the quick brown fox " + std::to_string(i % 7) + "\n";

  ZStream deflater = {};
  ASSERT_EQ(Zlib_deflateInit2(&deflater, 9, kDeflated, -15, 8, 0), 0);
  std::vector<uint8_t> packed(text.size() + 64);
  deflater.nextIn = reinterpret_cast<const uint8_t*>(text.data());
  deflater.availIn = static_cast<uint32_t>(text.size());
  deflater.nextOut = packed.data();
  deflater.availOut = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(Zlib_deflate(&deflater, kFinish), kStreamEnd);
  packed.resize(deflater.totalOut);
  EXPECT_EQ(Zlib_deflateEnd(&deflater), 0);
  EXPECT_LT(packed.size(), text.size() / 4);
  // A raw stream: no zlib header (78 xx).
  EXPECT_NE(packed[0], 0x78);

  ZStream inflater = {};
  ASSERT_EQ(Zlib_inflateInit2(&inflater, -15), 0);
  std::vector<uint8_t> unpacked(text.size());
  inflater.nextIn = packed.data();
  inflater.availIn = static_cast<uint32_t>(packed.size());
  inflater.nextOut = unpacked.data();
  inflater.availOut = static_cast<uint32_t>(unpacked.size());
  EXPECT_EQ(Zlib_inflate(&inflater, 0), kStreamEnd);
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);
  EXPECT_EQ(Zlib_inflateEnd(&inflater), 0);

  // Nothing to read and no room: zlib's negative code arrives negative.
  ZStream empty = {};
  ASSERT_EQ(Zlib_inflateInit2(&empty, -15), 0);
  uint8_t byte = 0;
  empty.nextIn = &byte;
  empty.nextOut = &byte;
  EXPECT_EQ(Zlib_inflate(&empty, 0), kBufError);
  EXPECT_EQ(Zlib_inflateEnd(&empty), 0);

  // Each name was looked up once, the library opened once, by its bare name.
  EXPECT_EQ(Loader().opened, std::vector<std::string>{"libz.so.1"});
  EXPECT_EQ(Loader().looked,
            (std::vector<std::string>{"zlibVersion", "deflateInit2_", "deflate", "deflateEnd",
                                      "inflateInit2_", "inflate", "inflateEnd"}));
}

TEST_F(ZlibBinding, Crc32IsNotSignExtended) {
  EXPECT_EQ(Zlib_crc32(0, "a", 1), 0xe8b7be43u);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Zlib_crc32(0, fox, std::strlen(fox)), 0x414fa339u);
  // A running CRC continues over the pieces.
  const uint64_t first = Zlib_crc32(0, fox, 10);
  EXPECT_EQ(Zlib_crc32(first, fox + 10, std::strlen(fox) - 10), 0x414fa339u);
}

uint64_t g_init[4];
extern "C" int FakeInflateInit2(void* stream, int windowBits, const char* version, int size) {
  g_init[0] = reinterpret_cast<uint64_t>(stream);
  g_init[1] = static_cast<uint64_t>(static_cast<int64_t>(windowBits));
  g_init[2] = reinterpret_cast<uint64_t>(version);
  g_init[3] = static_cast<uint64_t>(size);
  return -2;  // Z_STREAM_ERROR
}
const char kFakeVersion[] = "1.2.13-loaded";
extern "C" const char* FakeZlibVersion() { return kFakeVersion; }

// The macro hands zlib the loaded library's own version text and 112.
TEST_F(ZlibBinding, InitMacroPassesTheLoadedVersion) {
  Loader().names["inflateInit2_"] = reinterpret_cast<const void*>(FakeInflateInit2);
  Loader().names["zlibVersion"] = reinterpret_cast<const void*>(FakeZlibVersion);
  ZStream stream = {};
  EXPECT_EQ(Zlib_inflateInit2(&stream, -15), -2);
  EXPECT_EQ(g_init[0], reinterpret_cast<uint64_t>(&stream));
  EXPECT_EQ(static_cast<int32_t>(g_init[1]), -15);
  EXPECT_EQ(g_init[2], reinterpret_cast<uint64_t>(kFakeVersion));
  EXPECT_EQ(g_init[3], 112u);
}

using ZlibBindingDeathTest = ZlibBinding;

TEST_F(ZlibBindingDeathTest, MissingLibraryAborts) {
  EXPECT_EXIT(
      {
        Loader().refusedFiles.insert("libz.so.1");
        Loader().errorText = "libz.so.1: cannot open shared object file";
        (void)Zlib_crc32(0, nullptr, 0);
      },
      ::testing::KilledBySignal(SIGABRT),
      "^zlib: cannot load libz\\.so\\.1: libz\\.so\\.1: cannot open shared object file\n$");
  EXPECT_EXIT(
      {
        Loader().refusedFiles.insert("libz.so.1");
        Loader().errorText = nullptr;
        (void)Zlib_zlibVersion();
      },
      ::testing::KilledBySignal(SIGABRT), "^zlib: cannot load libz\\.so\\.1: \n$");
}

TEST_F(ZlibBindingDeathTest, MissingSymbolAborts) {
  EXPECT_EXIT(
      {
        Loader().missingNames.insert("crc32");
        if (Zlib_zlibVersion() != nullptr) (void)Zlib_crc32(0, nullptr, 0);
      },
      ::testing::KilledBySignal(SIGABRT), "^zlib: missing symbol crc32\n$");
}

}  // namespace

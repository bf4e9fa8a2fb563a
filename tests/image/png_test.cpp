// The PNG binding: reading through libpng into pixel words, writing pixel
// words as PNG files, the size bound of the reader, and a missing or
// incomplete library. Written files are checked with libpng directly.
#include <dlfcn.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/png_binding.h"
#include "image/image.h"
#include "tests/image/image_fixtures.h"
#include "tests/image/image_test_util.h"
#include "tests/text/text_test_util.h"

namespace {

using image_test::PageBlock;

template <size_t N>
std::string Bytes(const uint8_t (&a)[N]) {
  return std::string(reinterpret_cast<const char*>(a), N);
}

struct Decoded {
  std::vector<uint32_t> words;
  int64_t width = -5;
  int64_t height = -5;
  bool ok = false;
};

Decoded FromMemory(const std::string& bytes) {
  Decoded d;
  PageBlock b(zav::PngDecode(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                             &d.width, &d.height));
  if (b.p == nullptr) return d;
  d.ok = true;
  d.words.assign(b.Words(), b.Words() + d.width * d.height);
  return d;
}

Decoded FromFile(const std::string& path) {
  Decoded d;
  PageBlock b(zav::PngDecode(path.c_str(), nullptr, 0, &d.width, &d.height));
  if (b.p == nullptr) return d;
  d.ok = true;
  d.words.assign(b.Words(), b.Words() + d.width * d.height);
  return d;
}

// A PNG file read by libpng itself as red, green, blue, alpha bytes.
std::vector<uint8_t> ReadRgbaWithLibpng(const std::string& path, uint32_t* w, uint32_t* h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) return {};
  *w = image.width;
  *h = image.height;
  return out;
}

// ---- PNG chunks for headers that claim large images ----------------------------------

uint32_t Crc(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

// A PNG whose header says width x height RGBA and whose image data is empty.
std::string ClaimedPng(uint32_t width, uint32_t height) {
  const std::string ihdr = Be32(width) + Be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", "") +
         Chunk("IEND", "");
}

// ---- Reading --------------------------------------------------------------------------

TEST(PngRead, OneOpaqueRedPixel) {
  const Decoded d = FromMemory(Bytes(image_fixtures::kRed1x1Png));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1);
  EXPECT_EQ(d.height, 1);
  ASSERT_EQ(d.words.size(), 1u);
  EXPECT_EQ(d.words[0], 0x00FF0000u);
  uint8_t bytes[4];
  std::memcpy(bytes, d.words.data(), 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0x00}))
      << "blue, green, red, transparency";
}

TEST(PngRead, AlphaBecomesTransparency) {
  const Decoded d = FromMemory(Bytes(image_fixtures::kAlpha3x1Png));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.words, (std::vector<uint32_t>{0xFF0A141Eu, 0x7F28323Cu, 0x0046505Au}))
      << "alpha 0, 128 and 255 read as 255, 127 and 0";
}

TEST(PngRead, GreyPaletteAndColourAllComeAsFourBytes) {
  const struct {
    const char* name;
    std::string png;
    int64_t w, h;
    std::vector<uint32_t> words;
  } rows[] = {
      {"grey", Bytes(image_fixtures::kGrey2x1Png), 2, 1, {0x00000000u, 0x00C8C8C8u}},
      {"palette", Bytes(image_fixtures::kPalette2x2Png), 2, 2,
       {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00112233u}},
      {"colour", Bytes(image_fixtures::kRgb3x2Png), 3, 2,
       {0x00010203u, 0x00040506u, 0x00070809u, 0x000A0B0Cu, 0x000D0E0Fu, 0x00101112u}},
  };
  for (const auto& r : rows) {
    const Decoded d = FromMemory(r.png);
    ASSERT_TRUE(d.ok) << r.name;
    EXPECT_EQ(d.width, r.w) << r.name;
    EXPECT_EQ(d.height, r.h) << r.name;
    EXPECT_EQ(d.words, r.words) << r.name;
  }
}

TEST(PngRead, AFileReadsLikeItsBytesInMemory) {
  zav_test::TempDir dir;
  const std::string png = Bytes(image_fixtures::kRgb3x2Png);
  zav_test::WriteWhole(dir / "p.png", png);
  const Decoded file = FromFile(dir / "p.png");
  const Decoded memory = FromMemory(png);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.words, memory.words);
  EXPECT_EQ(file.width, 3);
  EXPECT_EQ(file.height, 2);
}

TEST(PngRead, APathWinsOverData) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "r.png", Bytes(image_fixtures::kRed1x1Png));
  const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int64_t w = 0, h = 0;
  PageBlock b(zav::PngDecode((dir / "r.png").c_str(), garbage, sizeof garbage, &w, &h));
  ASSERT_NE(b.p, nullptr);
  EXPECT_EQ(b.Words()[0], 0x00FF0000u);
}

// Failures give null and leave the sizes as they were.
TEST(PngRead, FailuresLeaveTheSizesAlone) {
  zav_test::TempDir dir;
  const std::string png = Bytes(image_fixtures::kRgb3x2Png);
  zav_test::WriteWhole(dir / "cut.png", png.substr(0, png.size() - 20));
  zav_test::WriteWhole(dir / "text.png", "not a png at all");
  const char* paths[] = {"/nonexistent/x.png", "cut.png", "text.png"};
  for (const char* p : paths) {
    const std::string path = p[0] == '/' ? p : dir / p;
    const Decoded d = FromFile(path);
    EXPECT_FALSE(d.ok) << p;
    EXPECT_EQ(d.width, -5) << p;
    EXPECT_EQ(d.height, -5) << p;
  }
  int64_t w = -5, h = -5;
  EXPECT_EQ(zav::PngDecode(nullptr, nullptr, 100, &w, &h), nullptr) << "no data";
  EXPECT_EQ(FromMemory(png.substr(0, 30)).ok, false) << "cut in memory";
  EXPECT_EQ(w, -5);
  EXPECT_EQ(h, -5);
}

// A header may claim far more pixels than an image may have: nothing is
// allocated for them and the reader says no.
TEST(PngRead, ClaimedSizesAreBoundedBeforeAllocation) {
  image_test::WarmPageAllocator();
  const struct {
    uint32_t w, h;
  } over[] = {{100000, 100000}, {8193, 8192}, {67108865, 1}};
  for (const auto& r : over) {
    const uint64_t ops = PgOpCount;
    EXPECT_FALSE(FromMemory(ClaimedPng(r.w, r.h)).ok) << r.w << " x " << r.h;
    EXPECT_EQ(PgOpCount, ops) << "no page block for " << r.w << " x " << r.h;
  }
  // At the bound the block is made; the missing image data fails the read.
  const uint64_t ops = PgOpCount;
  EXPECT_FALSE(FromMemory(ClaimedPng(8192, 8192)).ok);
  EXPECT_EQ(PgOpCount, ops + 2) << "allocated and released";
}

// The 3 x 2 colour fixture with bytes put in after its header chunk, or after
// its image data (before IEND).
std::string WithChunk(bool beforeImageData, const std::string& bytes) {
  const std::string png = Bytes(image_fixtures::kRgb3x2Png);
  const size_t at = beforeImageData ? 8 + 25 : png.size() - 12;
  return png.substr(0, at) + bytes + png.substr(at);
}

// A chunk header that claims 2 GiB with three bytes of it there.
const std::string kHugeText = Be32(0x7FFFFFF0u) + "tEXtabc";

// libpng holds a chunk before the image data in a buffer of the length it
// claims: a file of a few bytes could make it take 2 GiB. Such a chunk that
// runs past the end is refused before the library sees it; chunks that fit,
// and whatever follows the image data (which libpng never reads), are not.
TEST(PngRead, AChunkBeforeTheImageDataMustFitInTheFile) {
  zav_test::TempDir dir;
  const struct {
    const char* name;
    std::string png;
    bool ok;
  } rows[] = {
      {"2 GiB text before the image data, cut", WithChunk(true, kHugeText), false},
      {"the whole file that claim", Bytes(image_fixtures::kRgb3x2Png).substr(0, 33) + kHugeText, false},
      {"a text that fits", WithChunk(true, Chunk("tEXt", std::string("k\0v", 3))), true},
      {"2 GiB text after the image data, cut", WithChunk(false, kHugeText), true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(FromMemory(r.png).ok, r.ok) << r.name << ", from memory";
    zav_test::WriteWhole(dir / "c.png", r.png);
    const Decoded d = FromFile(dir / "c.png");
    EXPECT_EQ(d.ok, r.ok) << r.name << ", from a file";
    if (r.ok) {
      EXPECT_EQ(d.width, 3) << r.name;
    }
  }
}

// ---- Writing --------------------------------------------------------------------------

TEST(PngWrite, OpaqueStaysOpaqueAndAlphaRoundTrips) {
  zav_test::TempDir dir;
  const std::string path = dir / "w.png";
  // Transparency 0 (opaque, as every decoded JPEG or GIF pixel), 127, 255.
  const uint32_t pixels[4] = {0x00FF0000u, 0x7F00FF00u, 0xFF0000FFu, 0x00123456u};
  const std::vector<uint32_t> before(pixels, pixels + 4);
  ASSERT_EQ(zav::PngWrite(path.c_str(), pixels, 2, 2), 1);
  EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 4), before) << "the caller's block is unchanged";

  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> rgba = ReadRgbaWithLibpng(path, &w, &h);
  ASSERT_EQ(rgba.size(), 16u);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 0x12, 0x34, 0x56,
                                        255}))
      << "alpha in the file is 255 - transparency";

  const Decoded back = FromFile(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.words, before);
}

TEST(PngWrite, RefusalsWriteNoFile) {
  zav_test::TempDir dir;
  const uint32_t pixels[4] = {};
  const struct {
    const char* why;
    const uint32_t* pixels;
    int64_t w, h;
  } rows[] = {
      {"width 0", pixels, 0, 2},
      {"height 0", pixels, 2, 0},
      {"no block", nullptr, 2, 2},
      {"negative width", pixels, -1, 2},
      {"negative height", pixels, 2, -3},
      {"more pixels than an image may have", pixels, 8193, 8192},
      {"a width past 32 bits", pixels, (int64_t{1} << 32) + 1, 1},
  };
  for (const auto& r : rows) {
    const std::string path = dir / "refused.png";
    EXPECT_EQ(zav::PngWrite(path.c_str(), r.pixels, r.w, r.h), 0) << r.why;
    EXPECT_EQ(zav_test::ReadWhole(path), "<missing>") << r.why;
  }
  EXPECT_EQ(zav::PngWrite((dir / "no/such/folder.png").c_str(), pixels, 2, 2), 0)
      << "libpng cannot create the file";
}

// ---- The library ------------------------------------------------------------------------

// Binds the named library for one test and the real one again afterwards.
struct BindLibrary {
  explicit BindLibrary(const char* name) { zav::image_detail::PngBindResetForTests(name); }
  ~BindLibrary() { zav::image_detail::PngBindResetForTests(zav::image_detail::kPngLibraryName); }
};

TEST(PngLibrary, TheRealLibraryBinds) {
  BindLibrary bind(zav::image_detail::kPngLibraryName);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zav::PngBind(), 0);
  EXPECT_EQ(zav::PngBind(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PngLibrary, AMissingLibraryIsReportedOnceAndNeverRetried) {
  BindLibrary bind("libpng-not-here.so.16");
  zav_test::TempDir dir;
  const std::string png = Bytes(image_fixtures::kRed1x1Png);
  const uint32_t pixel = 0;
  testing::internal::CaptureStderr();
  const bool first = FromMemory(png).ok;
  const bool second = FromMemory(png).ok;
  const int64_t wrote = zav::PngWrite((dir / "x.png").c_str(), &pixel, 1, 1);
  const int64_t bound = zav::PngBind();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "V_ImgOp.LoadImage: cannot load libpng16.so.16\n");
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(wrote, 0);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(zav_test::ReadWhole(dir / "x.png"), "<missing>");
}

int FakeCalls(const char* library) {
  void* h = dlopen(library, RTLD_NOW);
  if (h == nullptr) return -1;
  const int calls = *static_cast<int*>(dlsym(h, "fake_png_calls"));
  dlclose(h);
  return calls;
}

// Without the memory read and the writer: files read, memory and writes
// fail, and nothing is printed.
TEST(PngLibrary, MissingFunctionsFailTheirOperationsQuietly) {
  BindLibrary bind(ZAV_TEST_FAKE_PNG_READS);
  testing::internal::CaptureStderr();
  const uint8_t data[4] = {0x89, 'P', 'N', 'G'};
  int64_t w = 0, h = 0;
  EXPECT_EQ(zav::PngDecode(nullptr, data, sizeof data, &w, &h), nullptr);
  PageBlock file(zav::PngDecode("any.png", nullptr, 0, &w, &h));
  ASSERT_NE(file.p, nullptr);
  EXPECT_EQ(file.Words()[0], 0xFB030201u) << "bytes 1, 2, 3 and alpha 4";
  EXPECT_EQ(w, 1);
  const uint32_t pixel = 0;
  EXPECT_EQ(zav::PngWrite("/tmp/unused.png", &pixel, 1, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The refusal comes before the library is called at all.
TEST(PngLibrary, AFileWhoseChunkRunsPastItsEndNeverReachesTheLibrary) {
  BindLibrary bind(ZAV_TEST_FAKE_PNG_READS);
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "huge.png", WithChunk(true, kHugeText));
  zav_test::WriteWhole(dir / "fits.png", Bytes(image_fixtures::kRgb3x2Png));
  int64_t w = 0, h = 0;
  const int before = FakeCalls(ZAV_TEST_FAKE_PNG_READS);
  EXPECT_EQ(zav::PngDecode((dir / "huge.png").c_str(), nullptr, 0, &w, &h), nullptr);
  EXPECT_EQ(FakeCalls(ZAV_TEST_FAKE_PNG_READS), before);
  PageBlock fits(zav::PngDecode((dir / "fits.png").c_str(), nullptr, 0, &w, &h));
  EXPECT_NE(fits.p, nullptr);
  EXPECT_EQ(FakeCalls(ZAV_TEST_FAKE_PNG_READS), before + 2) << "begun and finished";
}

TEST(PngLibrary, WithoutTheReadFunctionsNothingIsCalled) {
  BindLibrary bind(ZAV_TEST_FAKE_PNG_WRITE);
  testing::internal::CaptureStderr();
  const uint32_t pixel = 0;
  int64_t w = 0, h = 0;
  EXPECT_EQ(zav::PngBind(), -1);
  EXPECT_EQ(zav::PngDecode("any.png", nullptr, 0, &w, &h), nullptr);
  EXPECT_EQ(zav::PngWrite("/tmp/unused.png", &pixel, 1, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(FakeCalls(ZAV_TEST_FAKE_PNG_WRITE), 0);
}

}  // namespace

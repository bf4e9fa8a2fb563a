// Loading into V_ImgOp: the decoder chosen by a file name's extension or
// by a stream's first bytes, the record after success and failure, the
// once-only warning for other formats, and the JPEG forms that decode
// from memory.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/img_op/img_op_methods.h"
#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/image_fixtures.h"
#include "tests/image/image_test_util.h"
#include "tests/text/text_test_util.h"

namespace {

using image_test::Cell;
using image_test::ScriptObject;

// The numbers ScriptObject::Call uses to pick a method, so they have to agree with the class
// descriptor; a wrong one would run some other method with these arguments.
enum Method {
  kExtractJpgToBuf = 2,
  kExtractJpgToBufA = 3,
  kLoadImage = 6,
  kDecodeImageFromBuf = 68,
};

// Compared with the whole captured output, so each character counts, the closing newline included.
constexpr const char* kWarning =
    "V_ImgOp.LoadImage of this format (PNG / JPEG / GIF only on the native path): not in the "
    "native UI engine yet\n";

// Passes the length along, because image data contains zero bytes at which a plain C string would
// end.
template <size_t N>
std::string Bytes(const uint8_t (&a)[N]) {
  return std::string(reinterpret_cast<const char*>(a), N);
}

std::string JpegBytes() {
  return zav_test::ReadWhole(std::string(ZAV_TEST_JPEG_DATA) + "/small420.jpg");
}

// Capturing starts with the object and ends with Take, so the object is made just before the calls
// under test and Take is called once, after them. GoogleTest allows one stderr capture at a time.
struct Stderr {
  Stderr() { testing::internal::CaptureStderr(); }
  std::string Take() { return testing::internal::GetCapturedStderr(); }
};

class Loading : public testing::Test {
 protected:
  // The warning is given once and then remembered outside the object, so without the reset the
  // result would depend on which test ran first.
  void SetUp() override { zav::image_detail::ResetImgOpWarningsForTests(); }
  void TearDown() override { o.Call(image_test::kClear); }

  uint64_t Load(const std::string& name) {
    // The Variant holds a tag, a length and the address of the name's own bytes, so name has to
    // outlive the call. LoadImage accepts tag 7 as a name; the test with tag 2 expects a refusal.
    zav::Variant v{7, name.size(), reinterpret_cast<uint64_t>(name.data())};
    return o.Call(kLoadImage, {reinterpret_cast<uint64_t*>(&v)}).Value();
  }
  uint64_t Decode(const std::string& bytes) {
    // Arguments travel as addresses of 64-bit slots, so the address and the length need variables
    // of their own.
    uint64_t a = reinterpret_cast<uint64_t>(bytes.data()), n = bytes.size();
    return o.Call(kDecodeImageFromBuf, {&a, &n}).Value();
  }
  // Copies the Width * Height pixels in use, not the whole capacity, and needs a loaded image: Buf
  // must not be null.
  std::vector<uint32_t> Words() const {
    const zav::ImgBuf* r = o.Record();
    return std::vector<uint32_t>(r->Buf, r->Buf + r->Width * r->Height);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    zav_test::WriteWhole(path, bytes);
    return path;
  }

  ScriptObject o{zav::ImgOpClassDescriptor()};
  zav_test::TempDir dir;
};

TEST_F(Loading, TheExtensionChoosesTheDecoderInEitherCase) {
  // A width of 0 means that the size isn't compared, as for the JPEG, whose size isn't written
  // down here.
  const struct {
    std::string name, bytes;
    int64_t w, h;
  } cases[] = {
      {"photo.PNG", Bytes(image_fixtures::kRgb3x2Png), 3, 2},
      {"a.png", Bytes(image_fixtures::kRed1x1Png), 1, 1},
      {"photo.JpEg", JpegBytes(), 0, 0},
      {"x.jpg", JpegBytes(), 0, 0},
      {"anim.gif", Bytes(image_fixtures::kTransparent8x4Gif), 8, 4},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    ASSERT_EQ(Load(path), 1u) << c.name;
    const zav::ImgBuf* r = o.Record();
    if (c.w != 0) {
      EXPECT_EQ(r->Width, c.w) << c.name;
      EXPECT_EQ(r->Height, c.h) << c.name;
    }
    // The capacity is counted in whole 4096-byte pages, not as the 24 bytes that 3 x 2 pixels
    // take.
    EXPECT_EQ(r->Capacity, zav::ImgPageCount(r->Width * r->Height * 4) * 4096) << c.name;
    EXPECT_STREQ(r->FileName, path.c_str());
    // The same bytes from memory give the same image.
    const std::vector<uint32_t> from_file = Words();
    // Saved as a number because r points at the live record, which the decode below overwrites.
    const int64_t w = r->Width;
    ASSERT_EQ(Decode(c.bytes), 1u) << c.name;
    EXPECT_EQ(Words(), from_file) << c.name;
    EXPECT_EQ(o.Record()->Width, w);
    EXPECT_STREQ(o.Record()->FileName, path.c_str()) << "the name stays";
  }
}

TEST_F(Loading, OtherFormatsAreReportedOnceAndShortNamesNotAtAll) {
  Stderr err;
  EXPECT_EQ(Load(dir / ".png"), 0u);  // tried: the folder's name makes it long
  EXPECT_EQ(Load(".png"), 0u);
  EXPECT_EQ(Load("photo.bmp"), 0u);
  EXPECT_EQ(Load("other.tif"), 0u);
  // Two different unknown extensions give one warning between them. The missing .png in the folder
  // and the bare ".png" add nothing.
  EXPECT_EQ(err.Take(), kWarning);
}

TEST_F(Loading, WrongArgumentsAndFailuresKeepTheRecord) {
  const std::string png = Write("keep.png", Bytes(image_fixtures::kRgb3x2Png));
  ASSERT_EQ(Load(png), 1u);
  // Keeping the address shows that a failed load leaves the old block in place, rather than
  // freeing it and making an equal one.
  const uint32_t* block = o.Record()->Buf;
  Stderr err;
  uint64_t number[3] = {2, 5, 0};
  EXPECT_EQ(o.Call(kLoadImage, {number}).Value(), 0u);
  EXPECT_EQ(o.Call(kLoadImage, {}).Value(), 0u);
  EXPECT_EQ(Load(dir / "missing.png"), 0u);
  // GIF data under a .png name is refused: LoadImage goes by the extension and doesn't fall back
  // to the first bytes.
  EXPECT_EQ(Load(Write("gif.png", Bytes(image_fixtures::kTransparent8x4Gif))), 0u);
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(o.Record()->Buf, block);
  EXPECT_EQ(o.Record()->Width, 3);
  EXPECT_STREQ(o.Record()->FileName, png.c_str());
}

TEST_F(Loading, TheFileNameKeepsAtMost259Bytes) {
  // Linux limits one path component to 255 bytes, so a 300-byte path needs a long folder as well
  // as a long file name.
  std::string folder = dir.path + "/" + std::string(150, 'd');
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/" + std::string(300 - folder.size() - 1 - 4, 'f') + ".png";
  ASSERT_EQ(path.size(), 300u);
  zav_test::WriteWhole(path, Bytes(image_fixtures::kRed1x1Png));
  ASSERT_EQ(Load(path), 1u);
  // The load itself used all 300 bytes, or the file wouldn't have been found; just the recorded
  // name loses its last 41, the extension among them.
  EXPECT_EQ(std::string(o.Record()->FileName), path.substr(0, 259));
}

TEST_F(Loading, StreamsAreRecognisedByTheirFirstBytes) {
  // The three streams begin like PNG, JPEG and GIF and then break off or differ, so a match on the
  // opening bytes alone isn't enough.
  EXPECT_EQ(Decode(std::string("\x89PN", 3)), 0u);
  EXPECT_EQ(Decode(std::string("\xFF\xD8\xFE\x00\x01", 5)), 0u);
  EXPECT_EQ(Decode(std::string("GIF7xxxxxxxx")), 0u);
  EXPECT_EQ(o.Record()->Buf, nullptr);
  // A null address is refused even though the length claims 100 bytes.
  uint64_t none = 0, n = 100;
  EXPECT_EQ(o.Call(kDecodeImageFromBuf, {&none, &n}).Value(), 0u);
}

TEST_F(Loading, ExtractJpgToBufADecodesIntoTheObject) {
  const std::string jpeg = JpegBytes();
  uint64_t a = reinterpret_cast<uint64_t>(jpeg.data()), n = jpeg.size();
  o.Call(kExtractJpgToBufA, {&a, &n});
  ASSERT_NE(o.Record()->Buf, nullptr);
  EXPECT_GT(o.Record()->Width, 0);
  EXPECT_EQ(o.Record()->Capacity, zav::ImgPageCount(o.Record()->Width * o.Record()->Height * 4) * 4096);
  // A null address empties the object and keeps the size.
  const int64_t w = o.Record()->Width;
  // Unlike the failed decode further down, which resets the size to 0 x 0, a null address drops
  // the block and leaves Width as it was.
  uint64_t none = 0;
  o.Call(kExtractJpgToBufA, {&none, &n});
  EXPECT_EQ(o.Record()->Buf, nullptr);
  EXPECT_EQ(o.Record()->Width, w);
  // FF D8 and garbage: empty at 0 x 0.
  const std::string bad("\xFF\xD8garbage garbage", 17);
  uint64_t b = reinterpret_cast<uint64_t>(bad.data()), bn = bad.size();
  o.Call(kExtractJpgToBufA, {&b, &bn});
  EXPECT_EQ(o.Record()->Buf, nullptr);
  EXPECT_EQ(o.Record()->Width, 0);
  EXPECT_EQ(o.Record()->Height, 0);
  EXPECT_EQ(o.Record()->Capacity, 0u);
}

TEST_F(Loading, ExtractJpgToBufDecodesThePreparedBytesIntoTheScriptsBlock) {
  const std::string jpeg = JpegBytes();
  int64_t w = 0, h = 0;
  image_test::PageBlock want(zav::JpgDecode(nullptr, reinterpret_cast<const uint8_t*>(jpeg.data()),
                                            jpeg.size(), &w, &h));
  ASSERT_NE(want.p, nullptr);
  // Nothing prepared: nothing happens.
  std::vector<uint32_t> dst(w * h + 1, 0xEEEEEEEEu);
  uint64_t d = reinterpret_cast<uint64_t>(dst.data()), size = w * h * 4;
  o.Call(kExtractJpgToBuf, {&d, &size});
  EXPECT_EQ(o.Record()->Width, 0);

  uint64_t n = jpeg.size();
  // The script's order of calls: prepare a block of the JPEG's length, fill it, then extract.
  // Before this the object has no bytes to decode.
  auto* block = reinterpret_cast<char*>(o.Call(image_test::kPrepareBuf, {&n}).Value());
  std::memcpy(block, jpeg.data(), n);
  // One byte too small: nothing copied, the size recorded.
  uint64_t small = size - 1;
  o.Call(kExtractJpgToBuf, {&d, &small});
  EXPECT_EQ(dst[0], 0xEEEEEEEEu);
  // The refused call still reports the size, from which a script can work out the Width * Height *
  // 4 bytes it has to provide.
  EXPECT_EQ(o.Record()->Width, w);
  EXPECT_EQ(o.Record()->Height, h);
  // Works without preparing again, because the refused call left the JPEG bytes in the block.
  o.Call(kExtractJpgToBuf, {&d, &size});
  EXPECT_EQ(std::vector<uint32_t>(dst.begin(), dst.begin() + w * h),
            std::vector<uint32_t>(want.Words(), want.Words() + w * h));
  EXPECT_EQ(dst[w * h], 0xEEEEEEEEu);
  EXPECT_EQ(o.Record()->Buf, reinterpret_cast<uint32_t*>(block)) << "the block keeps the JPEG bytes";
  EXPECT_EQ(o.Record()->DataSize, n);
  EXPECT_EQ(std::memcmp(block, jpeg.data(), n), 0);
}

}  // namespace

// The V_ImgOp methods that edit the image: FillRect, Brightness, Crop,
// Scale, Rotate and ResizeImage, and their refusal of a block that does
// not hold the recorded size.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "memory/memory.h"
#include "tests/image/image_test_util.h"
#include "tests/image/kernel_test_util.h"

namespace {

using image_test::Cell;
using image_test::ScriptObject;
using kernel_test::Rgb;

// The tests call the editing methods by their place in the class's table, counted from 1, and
// compare the record's block, size and pixels before and after. A wrong number here would run
// another method with these arguments.
enum Method {
  kResizeImage = 4,
  kBrightness = 15,
  kRotate = 17,
  kCrop = 36,
  kScale = 37,
  kFillRect = 56,
};

// An object holding a w x h image of the words given (or of word i = i).
struct Image {
  ScriptObject o{zav::ImgOpClassDescriptor()};
  // With word i = i each pixel holds its own index, so a result tells where every pixel came from.
  // SetImgBuf copies the words, so the vector may go when the constructor ends.
  Image(int64_t w, int64_t h, std::vector<uint32_t> words = {}) {
    if (words.empty())
      for (int64_t i = 0; i < w * h; ++i) words.push_back(static_cast<uint32_t>(i));
    uint64_t src = reinterpret_cast<uint64_t>(words.data());
    uint64_t ww = static_cast<uint64_t>(w), hh = static_cast<uint64_t>(h);
    o.Call(image_test::kSetImgBuf, {&src, &ww, &hh});
  }
  ~Image() { o.Call(image_test::kClear); }
  zav::ImgBuf* R() const { return o.Record(); }
  // Reads Width * Height words, so the block must really hold the recorded size. The EditGuard
  // tests break that on purpose and read the block directly.
  std::vector<uint32_t> Words() const {
    return std::vector<uint32_t>(R()->Buf, R()->Buf + R()->Width * R()->Height);
  }
  void Call(int method, std::vector<int64_t> ints) {
    // All values are in place before their addresses are taken, since a vector that grows may move
    // its elements. Negative numbers keep their 64-bit pattern.
    std::vector<uint64_t> values(ints.begin(), ints.end());
    std::vector<uint64_t*> args;
    for (auto& v : values) args.push_back(&v);
    o.Call(method, args);
  }
  // The method expects a pointer to a double, so the bits are copied as they are. A cast would
  // pass the integer 90 for 90.0.
  void Rotate(double degrees) {
    uint64_t bits = 0;
    std::memcpy(&bits, &degrees, sizeof bits);
    o.Call(kRotate, {&bits});
  }
};

// Gives the indices of the pixels in this colour, row by row: in a 4 x 4 image, column 3 of row 2
// is 2 * 4 + 3 = 11. The colour must not occur in the image beforehand.
std::vector<uint32_t> Painted(const Image& im, uint32_t colour) {
  std::vector<uint32_t> at;
  const std::vector<uint32_t> w = im.Words();
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i] == colour) at.push_back(static_cast<uint32_t>(i));
  return at;
}

// A rectangle is two corners, x before y, in either order. The far column and row are left out, so
// equal x values paint nothing.
TEST(FillRect, TheHalfOpenRectangleBetweenEitherCorners) {
  const uint32_t c = 0xAB00FF00u;
  const struct {
    std::vector<int64_t> rect;
    std::vector<uint32_t> painted;
  } cases[] = {
      {{0, 0, 2, 2}, {0, 1, 4, 5}},
      {{2, 2, 0, 0}, {0, 1, 4, 5}},
      {{1, 1, 1, 4}, {}},
      // clipped to the image, never past it
      {{3, 2, 9, 100}, {11, 15}},
      {{-1, 3, 2, 4}, {14, 15}},  // -1 counts as a huge column: columns 2 and 3
  };
  for (const auto& k : cases) {
    Image im(4, 4);
    std::vector<int64_t> args = k.rect;
    args.push_back(c);
    im.Call(kFillRect, args);
    EXPECT_EQ(Painted(im, c), k.painted) << k.rect[0] << "," << k.rect[1] << "," << k.rect[2] << "," << k.rect[3];
  }
}

TEST(FillRect, OnlyTheLow32BitsOfTheColour) {
  Image im(2, 1);
  // The colour is 2^32 + 255. Its low 32 bits are 255, while the pixel held 0 before.
  im.Call(kFillRect, {0, 0, 1, 1, (int64_t{1} << 32) + 255});
  EXPECT_EQ(im.Words()[0], 255u);
}

TEST(Brightness, ChannelsMoveAndClampBothWays) {
  Image im(4, 1, {Rgb(240, 240, 240, 128), Rgb(5, 100, 250, 9), Rgb(0, 0, 0, 255), Rgb(1, 2, 3, 4)});
  im.Call(kBrightness, {10});
  // 250 + 10 = 260 is held at 255, and the fourth value of each pixel is dropped.
  EXPECT_EQ(im.Words(), (std::vector<uint32_t>{Rgb(250, 250, 250), Rgb(15, 110, 255), Rgb(10, 10, 10),
                                               Rgb(11, 12, 13)}));
  // A sum below 0 becomes 0, not 255.
  im.Call(kBrightness, {-20});
  // The second call starts from the clamped values: the blue that went from 250 to 255 is now 235,
  // not 230, and 15 - 20 gives 0.
  EXPECT_EQ(im.Words(), (std::vector<uint32_t>{Rgb(230, 230, 230), Rgb(0, 90, 235), Rgb(0, 0, 0), Rgb(0, 0, 0)}));
  // The amount counts with all its 64 bits. The low 32 bits of INT64_MIN are 0 and would change no
  // channel; those of INT64_MAX are -1 and would leave black black.
  im.Call(kBrightness, {INT64_MIN});
  EXPECT_EQ(im.Words(), std::vector<uint32_t>(4, 0u));
  im.Call(kBrightness, {INT64_MAX});
  EXPECT_EQ(im.Words(), std::vector<uint32_t>(4, 0xFFFFFFu));
}

TEST(Brightness, ZeroOnlyMakesEveryPixelOpaque) {
  Image im(2, 1, {Rgb(1, 2, 3, 200), Rgb(4, 5, 6, 7)});
  im.Call(kBrightness, {0});
  EXPECT_EQ(im.Words(), (std::vector<uint32_t>{Rgb(1, 2, 3), Rgb(4, 5, 6)}));
}

TEST(Crop, KeepsTheRectangleUpToItsFarCorner) {
  Image im(4, 4);
  // The far corner is not included: 3 - 1 = 2 columns and rows, beginning at word 1 * 4 + 1 = 5.
  im.Call(kCrop, {1, 1, 3, 3});
  EXPECT_EQ(im.R()->Width, 2);
  EXPECT_EQ(im.R()->Height, 2);
  EXPECT_EQ(im.Words(), (std::vector<uint32_t>{5, 6, 9, 10}));
  EXPECT_EQ(im.R()->Capacity, 4096u);
}

TEST(Crop, SizesAreLimitedByTheWholeImage) {
  Image whole(4, 4);
  whole.Call(kCrop, {0, 0, 100, 100});
  EXPECT_EQ(whole.Words(), Image(4, 4).Words());
  Image shifted(4, 4);
  // The width is 6 - 2 = 4, which the image's full width allows, although only columns 2 and 3 lie
  // right of the left edge. Just those two are checked in each row: 6 and 7 in row 1.
  shifted.Call(kCrop, {2, 0, 6, 4});
  ASSERT_EQ(shifted.R()->Width, 4);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(shifted.R()->Buf[y * 4], static_cast<uint32_t>(y * 4 + 2));
    EXPECT_EQ(shifted.R()->Buf[y * 4 + 1], static_cast<uint32_t>(y * 4 + 3));
  }
}

TEST(Crop, EmptyOrReversedRectangles) {
  // A width of 3 - 2 less than zero or of exactly 0 leaves the image and its block as they were.
  for (const std::vector<int64_t>& rect : {std::vector<int64_t>{3, 3, 1, 1}, {2, 0, 2, 4}}) {
    Image im(4, 4);
    const uint32_t* before = im.R()->Buf;
    im.Call(kCrop, rect);
    EXPECT_EQ(im.R()->Buf, before);
    EXPECT_EQ(im.R()->Width, 4);
  }
  Image flat(4, 4);
  // A height of 0 is not refused as a width of 0 is: the image becomes 4 x 0.
  flat.Call(kCrop, {0, 2, 4, 2});
  EXPECT_EQ(flat.R()->Width, 4);
  EXPECT_EQ(flat.R()->Height, 0);
}

TEST(Scale, ANewSizeGivesANewBlockAndTheSameSizeNothing) {
  // One colour throughout, so the scaled pixels are known however the resampler mixes neighbours.
  Image im(4, 4, std::vector<uint32_t>(16, 0x00406080u));
  const uint32_t* before = im.R()->Buf;
  im.Call(kScale, {4, 4});
  EXPECT_EQ(im.R()->Buf, before);
  im.Call(kScale, {8, 8});
  EXPECT_EQ(im.R()->Width, 8);
  EXPECT_EQ(im.R()->Height, 8);
  EXPECT_EQ(im.R()->Capacity, 4096u);
  EXPECT_EQ(im.Words(), std::vector<uint32_t>(64, 0x00406080u));
  im.Call(kScale, {0, 3});  // refused by the resampler: unchanged
  EXPECT_EQ(im.R()->Width, 8);
}

TEST(RotateMethod, DegreesTurnTheImageIntoTheKernelsLargerBlock) {
  Image im(10, 6);
  im.Rotate(0.0);
  // Even a turn by 0 degrees runs the kernel, which adds 2 to each side: 10 x 6 becomes 12 x 8.
  // The corner pixel is none of the source words, which run from 0 to 59. At 90 degrees the sides
  // swap first, giving 8 x 12.
  EXPECT_EQ(im.R()->Width, 12);
  EXPECT_EQ(im.R()->Height, 8);
  EXPECT_EQ(im.R()->Buf[0], 0xFF000000u);
  Image quarter(10, 6);
  quarter.Rotate(90.0);
  EXPECT_EQ(quarter.R()->Width, 8);
  EXPECT_EQ(quarter.R()->Height, 12);
}

TEST(ResizeImage, BlocksOfTheScriptsOwn) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  std::vector<uint32_t> src(4, 0x10203040u);
  // Preset to 7, so a refused call can be told from one that wrote. An empty source and an equal
  // size both answer 0 and write nothing, not even a plain copy.
  std::vector<uint32_t> dst(16, 7);
  auto call = [&](int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
    uint64_t a[6] = {reinterpret_cast<uint64_t>(src.data()), static_cast<uint64_t>(sw),
                     static_cast<uint64_t>(sh), reinterpret_cast<uint64_t>(dst.data()),
                     static_cast<uint64_t>(dw), static_cast<uint64_t>(dh)};
    return o.Call(kResizeImage, {&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]}).Value();
  };
  EXPECT_EQ(call(0, 2, 4, 4), 0u);
  EXPECT_EQ(call(2, 2, 2, 2), 0u);
  EXPECT_EQ(dst, std::vector<uint32_t>(16, 7u));
  EXPECT_EQ(call(2, 2, 4, 4), 1u);
  EXPECT_EQ(dst, std::vector<uint32_t>(16, 0x10203040u));
  EXPECT_EQ(o.Record()->Buf, nullptr) << "the object is not touched";
}

// After SetImgBuf without a source the recorded size says more than the
// block holds: every editing method leaves the record as it is.
TEST(EditGuard, ABlockThatDoesNotHoldTheSizeIsLeftAlone) {
  Image im(2, 2);
  uint64_t none = 0, w = 1000, h = 1000;
  im.o.Call(image_test::kSetImgBuf, {&none, &w, &h});
  const uint32_t* block = im.R()->Buf;
  // Only the four words of the 2 x 2 image are read, since Words() would now run over 1000 * 1000.
  const std::vector<uint32_t> words(block, block + 4);
  // The recorded size needs 4,000,000 bytes and the block has 4096, so each call here must stop
  // before it touches a pixel or replaces the block.
  im.Call(kFillRect, {0, 0, 1000, 1000, 5});
  im.Call(kBrightness, {50});
  im.Call(kCrop, {0, 0, 500, 500});
  im.Call(kScale, {10, 10});
  im.Rotate(30.0);
  EXPECT_EQ(im.R()->Buf, block);
  EXPECT_EQ(im.R()->Width, 1000);
  EXPECT_EQ(std::vector<uint32_t>(block, block + 4), words);
  // Negative sizes whose product looks small are refused as well.
  uint64_t mw = static_cast<uint64_t>(-2), mh = static_cast<uint64_t>(-2);
  im.o.Call(image_test::kSetImgBuf, {&none, &mw, &mh});
  im.Call(kBrightness, {50});
  im.Call(kCrop, {0, 0, 1, 1});
  EXPECT_EQ(im.R()->Buf, block);
  EXPECT_EQ(std::vector<uint32_t>(block, block + 4), words);
}

TEST(EditGuard, WithoutABlockNothingHappens) {
  ScriptObject o(zav::ImgOpClassDescriptor());
  // The rectangle 0, 0, 2, 2 and the value 9 serve all four calls. The arguments are valid in
  // themselves, so it is the null block that stops the work.
  uint64_t a[5] = {0, 0, 2, 2, 9};
  o.Call(kFillRect, {&a[0], &a[1], &a[2], &a[3], &a[4]});
  o.Call(kBrightness, {&a[4]});
  o.Call(kCrop, {&a[0], &a[1], &a[2], &a[3]});
  o.Call(kScale, {&a[2], &a[3]});
  EXPECT_EQ(o.Record()->Buf, nullptr);
  EXPECT_EQ(o.Record()->Width, 0);
}

}  // namespace

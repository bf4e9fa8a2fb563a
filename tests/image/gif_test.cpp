// The GIF decoder: streams built part by part (codes given one by one
// where a case needs exact codes), streams of an independent encoder, and
// the failure each broken stream records.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/gif_decoder.h"
#include "image/image.h"
#include "tests/image/image_fixtures.h"
#include "tests/image/image_test_util.h"
#include "tests/text/text_test_util.h"

namespace {

using image_test::GifStream;
using image_test::PageBlock;
using zav::image_detail::kGifUnpainted;

// Holds a copy of what one decode left behind, so a test can look at the result after the
// decoder's output has been freed. On failure only the failure text is filled in: the sizes stay 0
// and pixels stays empty. At does no bounds check, so a test asserts ok before it reads a pixel.
// The pixels lie row by row: with width 4, At(2, 1) reads pixels[6].
struct Outcome {
  bool ok = false;
  std::string failure;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// One decode on a record of the test's own, to see the recorded failure.
Outcome Decode(const std::vector<uint8_t>& bytes) {
  zav::image_detail::GifDecoder d;
  // Decode tells failure states apart by null pointers in this record, so it has to start as
  // zeros; leftover stack bytes would look like a text or a buffer.
  std::memset(&d, 0, sizeof d);
  Outcome o;
  o.ok = zav::image_detail::GifDecodeStream(&d, bytes.data(), static_cast<int64_t>(bytes.size())) == 1;
  // Building a std::string from a null pointer is undefined, so a missing text becomes a visible
  // marker. A success is expected to leave an empty text, which this keeps distinct from null.
  o.failure = d.failureText != nullptr ? d.failureText : "<null>";
  if (o.ok) {
    o.width = d.screenWidth;
    o.height = d.screenHeight;
    // The copy has to come before the free below, since output belongs to the caller once the
    // decode succeeds.
    o.pixels.assign(d.output, d.output + o.width * o.height);
    (void)PgMemoryFree(d.output);
  } else {
    // These checks run for each failing stream that passes through Decode, so the tests of broken
    // input also cover clean-up. They don't stop the test, and the outcome is still returned.
    EXPECT_EQ(d.output, nullptr) << "no output after a failure";
    EXPECT_EQ(d.globalTable, nullptr) << "no work buffer after a failure";
    EXPECT_EQ(d.prefix, nullptr);
  }
  return o;
}

// An opaque pixel of entry i of the test tables.
uint32_t Opaque(int i) { return GifStream::Entry(i); }

// Counts up and wraps: Indices(12, 4) gives 0, 1, 2, 3 three times over, which keeps the indices
// inside a 4-entry table.
std::vector<uint8_t> Indices(int count, int modulo) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(i % modulo));
  return v;
}

// A 4 x 3 screen with a 4-entry global table and one full-screen image.
GifStream Simple(const char* signature = "GIF89a") {
  GifStream g;
  // In the flags 0x81 the top bit announces a global table and the low three bits, here 1, give
  // its size as 2 << 1 = 4 entries. That must agree with Table(4), or the bytes after the table
  // would be read from the wrong place.
  g.Screen(4, 3, 0x81, signature).Table(4).Descriptor(0, 0, 4, 3, 0).Pixels(Indices(12, 4)).Trailer();
  return g;
}

TEST(Gif, AFullScreenImage) {
  const Outcome o = Decode(Simple().bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  // Empty, not "<null>": a successful decode sets the text rather than leaving the pointer at
  // zero.
  EXPECT_EQ(o.failure, "");
  EXPECT_EQ(o.width, 4);
  EXPECT_EQ(o.height, 3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(o.pixels[static_cast<size_t>(i)], Opaque(i % 4)) << i;
}

TEST(Gif, EightySevenAndEightyNineAlike) {
  const Outcome a = Decode(Simple("GIF87a").bytes);
  const Outcome b = Decode(Simple("GIF89a").bytes);
  ASSERT_TRUE(a.ok);
  // b needs no check of its own: had it failed, its pixels would be empty and differ from the
  // twelve of a.
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Gif, SignatureChecks) {
  // The cases spoil a different part of the signature each: the digit, the closing letter, the
  // third letter, the letter case and the length.
  for (const char* s : {"GIF88a", "GIF89b", "GIX89a", "gif89a", "GIF8"}) {
    GifStream g;
    g.Header(s).Raw({4, 0, 3, 0, 0x81, 0, 0});
    const Outcome o = Decode(g.bytes);
    EXPECT_FALSE(o.ok) << s;
    EXPECT_EQ(o.failure, "not GIF") << s;
  }
  EXPECT_EQ(Decode({}).failure, "not GIF");
}

// Both limits are inclusive. A side of 16384 passes and 16385 doesn't; 16384 x 4096 is 67108864
// pixels and passes, while one more row is refused although both sides are within their own limit.
TEST(Gif, ScreenSizeChecks) {
  const struct {
    int w, h;
    const char* failure;
  } rows[] = {
      {0, 5, "zero pixels"},       {5, 0, "zero pixels"},         {16385, 1, "too large"},
      {1, 16385, "too large"},     {16384, 4097, "too many pixels"},
      {16384, 4096, "no image"},  // passes the checks and ends at the trailer
  };
  for (const auto& r : rows) {
    GifStream g;
    g.Screen(r.w, r.h, 0).Trailer();
    EXPECT_EQ(Decode(g.bytes).failure, r.failure) << r.w << " x " << r.h;
  }
}

TEST(Gif, BrokenStreamsRecordTheirFailure) {
  // Returns a new stream by value, so the parts a row appends never reach the other rows.
  const auto screen = [] {
    GifStream g;
    g.Screen(2, 2, 0x81).Table(4);
    return g;
  };
  // For code size 2 the roots are 0 to 3, clear is 4, end is 5 and the first free code is 6. So 6
  // straight after a clear names nothing yet, and 7 after one root lies beyond the next free code.
  // The image past the right edge starts at column 1 and is 2 wide, which ends at 3 on a screen of
  // 2. Running out of bytes after the screen counts as an unknown block, whereas a proper trailer
  // gives "no image".
  const struct {
    const char* what;
    GifStream stream;
    const char* failure;
  } rows[] = {
      {"trailer before any image", screen().Trailer(), "no image"},
      {"end after the screen", GifStream().Screen(2, 2, 0), "unknown code"},
      {"unknown block", screen().Raw({0x99}), "unknown code"},
      {"image past the right edge", screen().Descriptor(1, 0, 2, 1, 0).Pixels({0, 1}), "bad Image Descriptor"},
      {"image past the bottom", screen().Descriptor(0, 1, 1, 2, 0).Pixels({0, 1}), "bad Image Descriptor"},
      {"no colour table", GifStream().Screen(2, 2, 0).Descriptor(0, 0, 2, 2, 0).Pixels({0, 1, 2, 3}),
       "missing color table"},
      {"code size 1", screen().Descriptor(0, 0, 2, 2, 0).Codes(1, {{2, 2}, {0, 2}, {3, 2}}), "bad code size"},
      {"code size 9", screen().Descriptor(0, 0, 2, 2, 0).Codes(9, {{512, 10}, {0, 10}, {513, 10}}),
       "bad code size"},
      {"a root before the clear code", screen().Descriptor(0, 0, 2, 2, 0).Codes(2, {{1, 3}, {4, 3}, {5, 3}}),
       "no clear code"},
      {"clear + 2 right after the clear code",
       screen().Descriptor(0, 0, 2, 2, 0).Codes(2, {{4, 3}, {6, 3}, {5, 3}}), "illegal code in raster"},
      {"a code above the next free one",
       screen().Descriptor(0, 0, 2, 2, 0).Codes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}), "illegal code in raster"},
  };
  for (const auto& r : rows) {
    const Outcome o = Decode(r.stream.bytes);
    EXPECT_FALSE(o.ok) << r.what;
    EXPECT_EQ(o.failure, r.failure) << r.what;
  }
}

TEST(Gif, ASmallerImageLeavesTheRestUnpainted) {
  GifStream g;
  // Exactly at the right and bottom edges.
  g.Screen(4, 3, 0x81).Table(4).Descriptor(2, 1, 2, 2, 0).Pixels({0, 1, 2, 3}).Trailer();
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 2 && y >= 1;
      // The stream's indices count from the image's own corner: screen pixel (3, 2) is image pixel
      // (1, 1), thus entry 1 * 2 + 1 = 3.
      EXPECT_EQ(o.At(x, y), inside ? Opaque((y - 1) * 2 + (x - 2)) : kGifUnpainted) << x << "," << y;
    }
  }
}

TEST(Gif, RastersThatPaintNothing) {
  GifStream starts_with_end;
  // Code 5 is the end code for code size 2. Coming first, without a clear code, it ends the raster
  // as a success, unlike a root in that place, which fails with "no clear code".
  starts_with_end.Screen(2, 2, 0x81).Table(4).Descriptor(0, 0, 2, 2, 0).Codes(2, {{5, 3}}).Trailer();
  GifStream zero_width;
  // Four indices are supplied for an image with no columns; they must not land anywhere on the
  // screen.
  zero_width.Screen(2, 2, 0x81).Table(4).Descriptor(0, 0, 0, 2, 0).Pixels({0, 1, 2, 3}).Trailer();
  for (const GifStream* g : {&starts_with_end, &zero_width}) {
    const Outcome o = Decode(g->bytes);
    ASSERT_TRUE(o.ok) << o.failure;
    EXPECT_EQ(o.pixels, std::vector<uint32_t>(4, kGifUnpainted));
  }
}

TEST(Gif, ALocalTableServesItsImage) {
  GifStream g;
  // The screen flags are 0, so there is no global table to fall back on; the 0x81 in the
  // descriptor announces the local one that follows it.
  g.Screen(2, 1, 0).Descriptor(0, 0, 2, 1, 0x81).Table(4).Pixels({3, 2}).Trailer();
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.pixels, (std::vector<uint32_t>{Opaque(3), Opaque(2)}));
}

TEST(Gif, TheLastGraphicControlDecidesTransparency) {
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> controls;  // (flags, index)
    // -1 equals no pixel number, so such rows expect all four pixels opaque.
    int transparent;                            // -1: none
  } rows[] = {
      {"index 2 transparent", {{1, 2}}, 2},
      {"bit 0 clear: none, whatever the index", {{0, 2}}, -1},
      {"the second replaces the first", {{1, 1}, {1, 2}}, 2},
      {"a second one without the bit", {{1, 1}, {0, 1}}, -1},
  };
  for (const auto& r : rows) {
    GifStream g;
    g.Screen(4, 1, 0x81).Table(4);
    // The controls go in ahead of the descriptor, in the order listed, because the order is what
    // the test is about.
    for (const auto& [flags, index] : r.controls) g.Control(flags, index);
    g.Descriptor(0, 0, 4, 1, 0).Pixels({0, 1, 2, 3}).Trailer();
    const Outcome o = Decode(g.bytes);
    ASSERT_TRUE(o.ok) << r.what << ": " << o.failure;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(o.pixels[static_cast<size_t>(i)], i == r.transparent ? kGifUnpainted : Opaque(i)) << r.what;
  }
}

TEST(Gif, ExtensionsAreSkipped) {
  GifStream g;
  g.Screen(2, 1, 0x81).Table(4);
  // Two sub-blocks of 3 and 2 bytes, closed by a zero length. Skipping just the first would leave
  // the decoder in the middle of the comment.
  g.Raw({0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});        // comment
  g.Raw({0x21, 0xFF, 11}).Raw(std::vector<uint8_t>(11, 'N')).Raw({3, 1, 0, 0, 0});  // application
  // 0x2C is the byte that starts an image, so a decoder that skipped too few bytes would begin an
  // image here. No zero length follows either, so one that looked for sub-blocks would eat into
  // the real descriptor.
  g.Raw({0x21, 0xF9, 3, 0x2C, 0x2C, 0x2C});  // odd size: three bytes skipped, no sub-blocks
  g.Descriptor(0, 0, 2, 1, 0).Pixels({1, 2}).Trailer();
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.pixels, (std::vector<uint32_t>{Opaque(1), Opaque(2)}));
}

TEST(Gif, OnlyTheFirstImageIsRead) {
  GifStream g;
  g.Screen(2, 1, 0x81).Table(4).Descriptor(0, 0, 2, 1, 0).Pixels({1, 2});
  // A 9 x 9 image can't fit a 2 x 1 screen and would fail with "bad Image Descriptor" if it were
  // looked at. No trailer follows, so success also shows that the decoder stops after the first
  // raster.
  g.Descriptor(0, 0, 9, 9, 0).Raw({1, 2, 3});  // damaged, never read
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.pixels, (std::vector<uint32_t>{Opaque(1), Opaque(2)}));
}

TEST(Gif, InterlacedRowsLandInTheirPlaces) {
  // Rows in the order they come: every 8th from 0, every 8th from 4, every
  // 4th from 2, every 2nd from 1. Row r is painted with entry r.
  const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  // The raster carries rows in arrival order, so its second row holds 8s and must end up as screen
  // row 8.
  std::vector<uint8_t> indices;
  for (int r : order)
    for (int x = 0; x < 3; ++x) indices.push_back(static_cast<uint8_t>(r));
  GifStream g;
  // 0x83 announces 2 << 3 = 16 entries, and code size 4 is needed because the indices go up to 9.
  // The 0x40 in the descriptor marks the image as interlaced.
  g.Screen(3, 10, 0x83).Table(16).Descriptor(0, 0, 3, 10, 0x40).Pixels(indices, 4).Trailer();
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(o.At(x, y), Opaque(y)) << x << "," << y;

  GifStream one_row;
  // With a height of 1 the later passes start at rows 4, 2 and 1, all outside the image. The three
  // surplus 3s must be dropped, not painted on the rows around it.
  one_row.Screen(2, 3, 0x81).Table(4).Descriptor(0, 1, 2, 1, 0x40).Pixels({1, 2, 3, 3, 3}).Trailer();
  const Outcome p = Decode(one_row.bytes);
  ASSERT_TRUE(p.ok) << p.failure;
  EXPECT_EQ(p.pixels, (std::vector<uint32_t>{kGifUnpainted, kGifUnpainted, Opaque(1), Opaque(2),
                                             kGifUnpainted, kGifUnpainted}));
}

// A fixed hash in place of a random generator: the same i gives the same byte on each run, so a
// failure can be repeated. Unsigned overflow wraps by definition, and the result is the top byte
// of the last product.
uint8_t Noise(int i) {
  uint32_t s = static_cast<uint32_t>(i) * 2654435761u;
  s ^= s >> 13;
  return static_cast<uint8_t>(s * 40503u >> 24);
}

// A stream cut inside its raster reads zeros: the image comes back with
// the pixels never reached still unpainted.
TEST(Gif, ACutRasterStillGivesTheImage) {
  std::vector<uint8_t> indices;
  for (int i = 0; i < 64; ++i) indices.push_back(Noise(i) % 4);
  GifStream g;
  g.Screen(8, 8, 0x81).Table(4).Descriptor(0, 0, 8, 8, 0);
  const size_t raster = g.bytes.size();  // the code size byte, then the first sub-block
  g.Pixels(indices);
  ASSERT_GT(g.bytes[raster + 1], 12) << "a first sub-block long enough to cut";
  // Copied before the trailer is added, so g still ends with its raster and can be cut below.
  GifStream whole = g;
  const Outcome full = Decode(whole.Trailer().bytes);
  ASSERT_TRUE(full.ok) << full.failure;
  // Kept are the code size byte, the length byte and four bytes of codes. The length byte still
  // promises more than 12, so the data ends inside a sub-block.
  g.bytes.resize(raster + 2 + 4);  // four bytes of codes are left
  const Outcome o = Decode(g.bytes);
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.At(0, 0), full.At(0, 0));
  EXPECT_EQ(o.At(7, 7), kGifUnpainted);
}

// Enough codes to fill the 4096-entry table: with a clear code when full,
// and with the full table kept at 12 bits; long runs bring codes that are
// not in the table yet.
TEST(Gif, LongRastersWithAFullTable) {
  const int w = 160, h = 120;
  std::vector<uint8_t> noise;
  // Of every 997 pixels the first 300 are the same index and the other 697 are noise: the noise
  // fills the table quickly, the run brings the codes that refer to the entry being made.
  for (int i = 0; i < w * h; ++i) noise.push_back(i % 997 < 300 ? 7 : Noise(i));
  for (const bool clear_when_full : {true, false}) {
    GifStream g;
    g.Screen(w, h, 0x87).Table(256).Descriptor(0, 0, w, h, 0).Pixels(noise, 8, clear_when_full).Trailer();
    const Outcome o = Decode(g.bytes);
    ASSERT_TRUE(o.ok) << o.failure;
    int wrong = 0;
    // Mismatches are counted, so a decoder fault prints one line instead of up to 19200.
    for (int i = 0; i < w * h; ++i) wrong += o.pixels[static_cast<size_t>(i)] != Opaque(noise[static_cast<size_t>(i)]);
    EXPECT_EQ(wrong, 0) << (clear_when_full ? "clear when full" : "full table kept");
  }
  GifStream solid;
  // In LZW the codes for a solid run grow by one pixel at a time, so 4096 pixels take about 91
  // codes (1 + 2 + ... + 90 = 4095), nearly all of them naming an entry the decoder hasn't
  // finished.
  solid.Screen(64, 64, 0x81).Table(4).Descriptor(0, 0, 64, 64, 0).Pixels(std::vector<uint8_t>(4096, 1)).Trailer();
  const Outcome s = Decode(solid.bytes);
  ASSERT_TRUE(s.ok) << s.failure;
  EXPECT_EQ(s.pixels, std::vector<uint32_t>(4096, Opaque(1)));
}

// Takes the length from the array's type, so a fixture needs no separate size that could fall out
// of step.
template <size_t N>
std::vector<uint8_t> Vec(const uint8_t (&a)[N]) {
  return std::vector<uint8_t>(a, a + N);
}

// Streams of an independent encoder.
TEST(Gif, InterlacedNoiseOfAnotherEncoder) {
  const Outcome o = Decode(Vec(image_fixtures::kNoise40x30Gif));
  ASSERT_TRUE(o.ok) << o.failure;
  ASSERT_EQ(o.width, 40);
  ASSERT_EQ(o.height, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The picture and its colour table both follow a formula, so no expected image has to be
      // stored. At (3, 2) the index is 21 + 26 + 1 = 48, which gives red 48, green 144 and blue
      // 207.
      const uint32_t i = static_cast<uint32_t>(x * 7 + y * 13 + (x * y) % 5) & 255;
      EXPECT_EQ(o.At(x, y), (i << 16) | (((i * 3) & 255) << 8) | (255 - i)) << x << "," << y;
    }
  }
}

TEST(Gif, TransparentIndexOfAnotherEncoder) {
  const Outcome o = Decode(Vec(image_fixtures::kTransparent8x4Gif));
  ASSERT_TRUE(o.ok) << o.failure;
  // The indices run along diagonals, so (3, 0) and (2, 1) both hold index 3, the transparent one,
  // and come out unpainted.
  const uint32_t colours[4] = {0x00000000u, 0x00C80A0Au, 0x000AC80Au, kGifUnpainted};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(o.At(x, y), colours[(x + y) % 4]) << x << "," << y;
}

// ---- The entry ----------------------------------------------------------------------------

TEST(GifDecode, MemoryAndFileGiveTheSameImage) {
  zav_test::TempDir dir;
  const std::vector<uint8_t> bytes = Simple().bytes;
  zav_test::WriteWhole(dir / "s.gif", std::string(bytes.begin(), bytes.end()));
  // Separate slots for the two sources, so a size that one call failed to write can't be hidden by
  // the other.
  int64_t mw = 0, mh = 0, fw = 0, fh = 0;
  PageBlock mem(zav::GifDecode(nullptr, bytes.data(), bytes.size(), &mw, &mh));
  PageBlock file(zav::GifDecode((dir / "s.gif").c_str(), nullptr, 0, &fw, &fh));
  ASSERT_NE(mem.p, nullptr);
  ASSERT_NE(file.p, nullptr);
  EXPECT_EQ(mw, 4);
  EXPECT_EQ(mh, 3);
  EXPECT_EQ(fw, 4);
  EXPECT_EQ(fh, 3);
  // 4 x 3 pixels of 4 bytes make the 48.
  EXPECT_EQ(std::memcmp(mem.p, file.p, 48), 0);
}

TEST(GifDecode, FailuresLeaveTheSizesAlone) {
  const std::vector<uint8_t> broken = GifStream().Screen(2, 2, 0).Trailer().bytes;
  const std::vector<uint8_t> good = Simple().bytes;
  // Values that neither stream has as its size, so any write to the slots would show.
  int64_t w = 11, h = 12;
  // Compared before the broken stream is decoded, since only the two empty sources are expected to
  // leave the counter alone.
  const uint64_t ops = PgOpCount;
  EXPECT_EQ(zav::GifDecode(nullptr, nullptr, 0, &w, &h), nullptr);
  EXPECT_EQ(zav::GifDecode(nullptr, good.data(), 0, &w, &h), nullptr);
  EXPECT_EQ(PgOpCount, ops) << "an empty source allocates nothing";
  EXPECT_EQ(zav::GifDecode(nullptr, broken.data(), broken.size(), &w, &h), nullptr);
  EXPECT_EQ(zav::GifDecode("/nonexistent/a.gif", nullptr, 0, &w, &h), nullptr);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 12);
}

}  // namespace

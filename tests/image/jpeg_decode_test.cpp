// The JPEG decoder as its callers see it: files of an independent encoder
// against an independent decoder, the entry's contract, the marker loop's
// failures, and damaged streams.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/detail/jpeg_decoder.h"
#include "image/image.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::Decode;
using jpeg_test::Fixture;
using jpeg_test::Outcome;

struct FixtureCase {
  const char* jpeg;
  const char* reference;
  bool converted;  // YCbCr samples
};

// Made by cjpeg in each coding mode, with what djpeg decodes from them
// (data/make_jpeg_fixtures.sh).
TEST(JpegFiles, DecodeWithinTwoOfAnIndependentDecoder) {
  const FixtureCase cases[] = {
      {"b420.jpg", "b420.ppm", true},   {"b444.jpg", "b444.ppm", true},
      {"b422.jpg", "b422.ppm", true},   {"b440.jpg", "b440.ppm", true},
      {"grey.jpg", "grey.pgm", false},  {"q100.jpg", "q100.ppm", true},
      {"rgb.jpg", "rgb.ppm", false},    {"rst.jpg", "rst.ppm", true},
      {"p420.jpg", "p420.ppm", true},   {"p444.jpg", "p444.ppm", true},
      {"pgrey.jpg", "pgrey.pgm", false}, {"prst.jpg", "prst.ppm", true},
      {"small420.jpg", "small420.ppm", true},
  };
  for (const FixtureCase& c : cases) {
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(Fixture(c.jpeg));
    ASSERT_FALSE(bytes.empty()) << c.jpeg;
    const Outcome o = Decode(bytes);
    ASSERT_TRUE(o.ok) << c.jpeg << ": " << o.failure;
    const jpeg_test::Pnm ref = jpeg_test::ReadPnm(Fixture(c.reference));
    jpeg_test::ExpectCloseToReference(o, ref, c.converted, c.jpeg);
  }
}

}  // namespace

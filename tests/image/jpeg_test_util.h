// Helpers of the JPEG decoder tests: decoding on a record of the test's
// own (to read the recorded failure and see that nothing stays
// allocated), reading the fixtures and the PNM files djpeg wrote for them,
// and building streams segment by segment, with an entropy coder for the
// scans whose exact bits a case needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/detail/jpeg_decoder.h"
#include "image/image.h"
#include "memory/memory.h"

namespace jpeg_test {

using zav::image_detail::JpgDecoder;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Fixture(const std::string& name) { return std::string(ZAV_TEST_JPEG_DATA) + "/" + name; }

// A PNM image as djpeg writes it: P6 (RGB) or P5 (grey), maximum 255.
struct Pnm {
  int64_t width = 0;
  int64_t height = 0;
  int channels = 0;
  std::vector<uint8_t> samples;
};

inline Pnm ReadPnm(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  Pnm p;
  size_t i = 0;
  auto word = [&]() {
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t')) ++i;
    std::string w;
    while (i < bytes.size() && bytes[i] > ' ') w += static_cast<char>(bytes[i++]);
    return w;
  };
  const std::string magic = word();
  p.channels = magic == "P6" ? 3 : (magic == "P5" ? 1 : 0);
  p.width = std::stoll(word());
  p.height = std::stoll(word());
  (void)word();  // maximum
  ++i;           // the one blank before the samples
  p.samples.assign(bytes.begin() + static_cast<long>(i), bytes.end());
  return p;
}

// What one decode gave.
struct Outcome {
  bool ok = false;
  std::string failure;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// One decode on a record of the test's own; a failed decode must leave no
// block behind.
inline Outcome Decode(const uint8_t* data, int64_t length) {
  JpgDecoder d;
  std::memset(&d, 0, sizeof d);
  Outcome o;
  o.ok = zav::image_detail::JpgDecodeStream(&d, data, length) == 1;
  o.failure = d.error_text != nullptr ? d.error_text : "<null>";
  EXPECT_EQ(d.huff, nullptr) << "table blocks are freed";
  EXPECT_EQ(d.planes, nullptr);
  EXPECT_EQ(d.coeffs, nullptr);
  EXPECT_EQ(d.lines, nullptr);
  if (o.ok) {
    o.width = d.width;
    o.height = d.height;
    o.pixels.assign(d.pixels, d.pixels + d.width * d.height);
    (void)PgMemoryFree(d.pixels);
  } else {
    EXPECT_EQ(d.pixels, nullptr) << "no pixel block after a failure";
  }
  return o;
}

inline Outcome Decode(const std::vector<uint8_t>& bytes) {
  return Decode(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// How far a decode's samples lie from a PNM image of the same size (grey:
// each of R, G and B against its one sample): counts[d] samples differ by
// d (the last entry: by 4 or more, or any sample when the sizes differ or
// a pixel is not opaque).
struct Differences {
  int64_t counts[5] = {};
  int64_t total = 0;
  int Max() const {
    for (int d = 4; d > 0; --d) {
      if (counts[d] != 0) return d;
    }
    return 0;
  }
};

inline Differences CompareSamples(const Outcome& o, const Pnm& p) {
  Differences r;
  r.total = o.width * o.height * 3;
  if (o.width != p.width || o.height != p.height || p.channels == 0 ||
      p.samples.size() < static_cast<size_t>(o.width * o.height * p.channels)) {
    r.counts[4] = r.total > 0 ? r.total : 1;
    return r;
  }
  for (int64_t i = 0; i < o.width * o.height; ++i) {
    const uint32_t px = o.pixels[static_cast<size_t>(i)];
    const int rgb[3] = {static_cast<int>((px >> 16) & 255), static_cast<int>((px >> 8) & 255),
                        static_cast<int>(px & 255)};
    for (int c = 0; c < 3; ++c) {
      const int expected = p.samples[static_cast<size_t>(i * p.channels + (p.channels == 3 ? c : 0))];
      int diff = rgb[c] > expected ? rgb[c] - expected : expected - rgb[c];
      if ((px >> 24) != 0 || diff > 4) diff = 4;
      r.counts[diff] += 1;
    }
  }
  return r;
}

// The decoder's inverse DCT rounds differently from djpeg's, so the
// planes of the two differ by at most 1 in a sample. Grey and RGB samples
// are the planes' own. A YCbCr sample adds a luma and a chroma difference,
// the chroma's scaled by up to 1.772, so it may differ by 3 where both lean
// the same way, which is rare.
inline void ExpectCloseToReference(const Outcome& o, const Pnm& p, bool converted, const std::string& what) {
  const Differences d = CompareSamples(o, p);
  if (!converted) {
    EXPECT_LE(d.Max(), 1) << what;
    return;
  }
  EXPECT_LE(d.Max(), 3) << what;
  EXPECT_LE(d.counts[3] * 1000, d.total) << what << ": differences of 3 are rare";
  EXPECT_LE((d.counts[2] + d.counts[3]) * 50, d.total) << what << ": differences above 1 are few";
}

}  // namespace jpeg_test

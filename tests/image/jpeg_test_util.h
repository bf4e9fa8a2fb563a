// Helpers of the JPEG decoder tests: decoding on a record of the test's
// own (to read the recorded failure and see that nothing stays
// allocated), reading the fixtures and the PNM files djpeg wrote for them,
// and building streams segment by segment, with an entropy coder for the
// scans whose exact bits a case needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "image/image.h"
#include "memory/memory.h"
#include "platform/platform.h"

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
  EXPECT_LE(d.counts[3], 1 + d.total / 1000) << what << ": differences of 3 are rare";
  EXPECT_LE(d.counts[2] + d.counts[3], 5 + d.total / 50) << what << ": differences above 1 are few";
}

// ---- Streams built segment by segment ---------------------------------------------------

// The tables of the built streams. DC table: the 16 categories 0 to 15,
// codes of 4 bits (category c has code c). AC table: the symbols listed,
// codes of 8 bits (the i-th symbol has code i).
inline const std::vector<int>& AcSymbols() {
  static const std::vector<int> symbols = [] {
    std::vector<int> v = {0x00, 0xF0};
    for (int run = 0; run < 16; ++run) {
      for (int size = 1; size <= 10; ++size) v.push_back(run * 16 + size);
    }
    for (int run = 1; run < 15; ++run) v.push_back(run * 16);  // end-of-band runs
    return v;
  }();
  return symbols;
}
constexpr int kDcCodeBits = 4;
constexpr int kAcCodeBits = 8;

// Entropy-coded bits, most significant first, padded with 1 bits and
// with a 0 stuffed after every FF.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int count = 0;

  BitWriter& Put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++count == 8) Byte();
    }
    return *this;
  }
  void Byte() {
    bytes.push_back(static_cast<uint8_t>(acc));
    if (acc == 0xFF) bytes.push_back(0);
    acc = 0;
    count = 0;
  }
  // The magnitude category of v and its bits.
  static int Category(int v) {
    int a = v < 0 ? -v : v;
    int c = 0;
    while (a != 0) {
      ++c;
      a >>= 1;
    }
    return c;
  }
  BitWriter& Magnitude(int v) {
    const int c = Category(v);
    if (c > 0) Put(static_cast<uint32_t>(v < 0 ? v + (1 << c) - 1 : v), c);
    return *this;
  }
  // A DC difference: its category's code, then its bits.
  BitWriter& Dc(int diff) {
    Put(static_cast<uint32_t>(Category(diff)), kDcCodeBits);
    return Magnitude(diff);
  }
  // An AC symbol's code.
  BitWriter& AcSymbol(int symbol) {
    const std::vector<int>& s = AcSymbols();
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == symbol) return Put(static_cast<uint32_t>(i), kAcCodeBits);
    }
    ADD_FAILURE() << "no such AC symbol " << symbol;
    return *this;
  }
  // A coefficient after run zeros.
  BitWriter& Ac(int run, int value) {
    AcSymbol(run * 16 + Category(value));
    return Magnitude(value);
  }
  BitWriter& Eob() { return AcSymbol(0x00); }
  std::vector<uint8_t> Flush() {
    while (count != 0) Put(1, 1);
    return bytes;
  }
};

struct FrameComponent {
  int id;
  int h;
  int v;
  int tq;
};
struct ScanComponent {
  int id;
  int td;
  int ta;
};

// A stream built part by part.
struct JpegStream {
  std::vector<uint8_t> bytes;

  JpegStream& Raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  JpegStream& Raw(const std::vector<uint8_t>& values) {
    bytes.insert(bytes.end(), values.begin(), values.end());
    return *this;
  }
  JpegStream& U16(int v) { return Raw({(v >> 8) & 0xFF, v & 0xFF}); }
  JpegStream& Marker(int code) { return Raw({0xFF, code}); }
  JpegStream& Soi() { return Marker(0xD8); }
  JpegStream& Eoi() { return Marker(0xD9); }
  // One 8-bit table of 64 equal quantisers.
  JpegStream& Dqt(int tq, int value = 1) {
    Marker(0xDB).U16(67).Raw({tq});
    for (int i = 0; i < 64; ++i) Raw({value});
    return *this;
  }
  // A table of 16-bit quantisers.
  JpegStream& Dqt16(int tq, int value) {
    Marker(0xDB).U16(2 + 129).Raw({0x10 + tq});
    for (int i = 0; i < 64; ++i) U16(value);
    return *this;
  }
  // One table from its 16 counts and its symbols.
  JpegStream& Dht(int tc, int th, const std::vector<int>& counts, const std::vector<int>& symbols) {
    Marker(0xC4).U16(2 + 17 + static_cast<int>(symbols.size())).Raw({tc * 16 + th});
    for (int c : counts) Raw({c});
    for (int sym : symbols) Raw({sym});
    return *this;
  }
  // The test tables: DC (class 0) and AC (class 1), destination th.
  JpegStream& DcTable(int th = 0) {
    std::vector<int> counts(16, 0);
    counts[kDcCodeBits - 1] = 16;
    std::vector<int> symbols;
    for (int i = 0; i < 16; ++i) symbols.push_back(i);
    return Dht(0, th, counts, symbols);
  }
  JpegStream& AcTable(int th = 0) {
    std::vector<int> counts(16, 0);
    counts[kAcCodeBits - 1] = static_cast<int>(AcSymbols().size());
    return Dht(1, th, counts, AcSymbols());
  }
  JpegStream& Tables() { return Dqt(0).DcTable().AcTable(); }
  JpegStream& Sof(int marker, int width, int height, const std::vector<FrameComponent>& comps, int precision = 8) {
    Marker(marker).U16(8 + 3 * static_cast<int>(comps.size())).Raw({precision}).U16(height).U16(width);
    Raw({static_cast<int>(comps.size())});
    for (const FrameComponent& c : comps) Raw({c.id, c.h * 16 + c.v, c.tq});
    return *this;
  }
  JpegStream& Grey(int width, int height, int marker = 0xC0) { return Sof(marker, width, height, {{1, 1, 1, 0}}); }
  JpegStream& Sos(const std::vector<ScanComponent>& comps, int ss = 0, int se = 63, int ah = 0, int al = 0) {
    Marker(0xDA).U16(6 + 2 * static_cast<int>(comps.size())).Raw({static_cast<int>(comps.size())});
    for (const ScanComponent& c : comps) Raw({c.id, c.td * 16 + c.ta});
    return Raw({ss, se, ah * 16 + al});
  }
  JpegStream& Dri(int interval) { return Marker(0xDD).U16(4).U16(interval); }
};

// A grey image of one block per 8 x 8 pixels, every block only its DC
// (the differences given), with the test tables: decodes to samples
// 128 + floor((dc + 4) / 8).
inline JpegStream GreyDcImage(int width, int height, const std::vector<int>& dc_diffs) {
  BitWriter w;
  for (int diff : dc_diffs) w.Dc(diff).Eob();
  JpegStream s;
  s.Soi().Tables().Grey(width, height).Sos({{1, 0, 0}}).Raw(w.Flush()).Eoi();
  return s;
}

// The stages of a decode driven one by one on a record set up as the
// decoder's start-up does; the blocks are freed at the end.
struct Stages {
  JpgDecoder d;
  std::vector<uint8_t> bytes;

  explicit Stages(std::vector<uint8_t> data = {}) : bytes(std::move(data)) {
    std::memset(&d, 0, sizeof d);
    d.data = bytes.data();
    d.data_len = static_cast<int64_t>(bytes.size());
    d.error_text = "";
    d.huff = Alloc<int64_t>(8 * zav::image_detail::kJpgHuffEntries);
    d.ac_lookup = Alloc<int64_t>(4 * 512);
    d.qtables = Alloc<int64_t>(256);
    d.comps = Alloc<zav::image_detail::JpgComponent>(4);
    d.work = Alloc<int64_t>(zav::image_detail::kJpgWorkEntries);
    d.block = Alloc<int64_t>(64);
    d.idct_tmp = Alloc<int64_t>(64);
    zav::image_detail::JpgBuildZigzag(&d);
    d.adobe_transform = -1;
    d.pending_marker = zav::image_detail::kJpgNoMarker;
  }
  ~Stages() {
    zav::image_detail::JpgFreeBlocks(&d);
    if (d.pixels != nullptr) (void)PgMemoryFree(d.pixels);
  }
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  template <typename T>
  static T* Alloc(int64_t count) {
    auto* p = static_cast<T*>(platform_malloc(static_cast<uint64_t>(count) * sizeof(T)));
    std::memset(p, 0, static_cast<size_t>(count) * sizeof(T));
    return p;
    return p;
  }
  std::string Failure() const { return d.error_text; }

  // Segments up to and including the frame header, after SOI.
  bool ThroughFrame() {
    if (zav::image_detail::JpgGetMarker(&d) != zav::image_detail::kJpgSoi) return false;
    for (;;) {
      const int64_t m = zav::image_detail::JpgGetMarker(&d);
      if (m >= 0xC0 && m <= 0xC2) {
        d.progressive = m == 0xC2 ? 1 : 0;
        return zav::image_detail::JpgReadFrameHeader(&d) == 1;
      }
      if (zav::image_detail::JpgProcessMarker(&d, m) != 1) return false;
    }
  }
  // The segments before the next scan, its header and its data.
  bool NextScan() {
    for (;;) {
      const int64_t m = zav::image_detail::JpgGetMarker(&d);
      if (m == zav::image_detail::kJpgSos) {
        if (zav::image_detail::JpgReadScanHeader(&d) != 1) return false;
        const bool ok = zav::image_detail::JpgDecodeScan(&d) == 1;
        if (d.pending_marker == zav::image_detail::kJpgNoMarker) {
          d.pending_marker = zav::image_detail::JpgSkipToMarker(&d);
        }
        return ok;
      }
      if (zav::image_detail::JpgProcessMarker(&d, m) != 1) return false;
    }
  }
  // Sample (x, y) of component c's plane.
  int Sample(int c, int64_t x, int64_t y) const {
    const zav::image_detail::JpgComponent& comp = d.comps[c];
    return d.planes[comp.plane_off + y * comp.plane_w + x];
  }
  // Coefficient k (natural order) of block (bx, by) of component c.
  int64_t Coefficient(int c, int64_t bx, int64_t by, int k) const {
    const zav::image_detail::JpgComponent& comp = d.comps[c];
    return d.coeffs[comp.coeff_off + 64 * (bx + by * comp.blocks_w) + k];
  }
};

// ---- cjpeg and djpeg as peers, where they are installed ----------------------------

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline bool PeersInstalled() { return Shell("command -v cjpeg") && Shell("command -v djpeg"); }

// A cjpeg mode, and whether its pixels go through the colour conversion.
struct CjpegMode {
  const char* options;
  bool converted;
};

// The modes every comparison with the peers encodes in.
inline const std::vector<CjpegMode>& CjpegModes() {
  static const std::vector<CjpegMode> modes = {
      {"-sample 2x2", true},         {"-sample 1x1 -quality 95", true}, {"-sample 2x1 -quality 50", true},
      {"-sample 1x2", true},         {"-grayscale", false},             {"-rgb", false},
      {"-progressive", true},        {"-progressive -grayscale", false}, {"-restart 1", true},
      {"-progressive -restart 3B -sample 1x1", true},
  };
  return modes;
}

// A w x h PPM picture: gradients across and down, a check pattern of
// cells cw x ch, and noise from rng.
inline void WriteTestPicture(const std::string& path, int w, int h, int cw, int ch, std::mt19937& rng) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 31) - 15;
      out.put(static_cast<char>(std::clamp(x * 255 / std::max(1, w - 1) + n, 0, 255)));
      out.put(static_cast<char>(std::clamp(((x / cw + y / ch) % 2) * 200 + 20 + n, 0, 255)));
      out.put(static_cast<char>(std::clamp(y * 255 / std::max(1, h - 1) - n, 0, 255)));
    }
  }
}

// cjpeg encodes ppm into jpg with the options; djpeg decodes it into pnm.
inline bool EncodeAndDecodeByPeers(const std::string& options, const std::string& ppm, const std::string& jpg,
                                   const std::string& pnm) {
  return Shell("cjpeg " + options + " -outfile " + jpg + " " + ppm) && Shell("djpeg -pnm -outfile " + pnm + " " + jpg);
}

}  // namespace jpeg_test

// The JPEG decoder stage by stage against djpeg's own library
// (libjpeg-turbo), on files cjpeg made: where the two decoders' samples
// differ, which stage makes the difference.
//
// The output stage (upsampling and colour conversion) is djpeg's to the
// bit: fed with the planes djpeg's library reconstructs, it gives djpeg's
// pixels exactly. The planes themselves differ: the decoder's inverse DCT
// keeps 12 fractional bits and rounds once per pass, djpeg's keeps 13 and
// 2 extra bits between the passes, so a reconstructed sample may lie 1
// from djpeg's. Grey and RGB pixels are plane samples and differ by at
// most 1; a YCbCr pixel adds a luma and a scaled chroma difference (by up
// to 1.772 for blue, 1.402 for red) and may differ by 3 where both lean
// the same way. The tables these cases print show how often.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "image/decoders/jpeg_decoder.h"
#include "platform/platform.h"
#include "tests/image/jpeg_test_util.h"

namespace {

using jpeg_test::Fixture;
using jpeg_test::Outcome;
using jpeg_test::Stages;
using namespace zav::image_detail;

// Every scan of the stream into the record's planes (and, progressive,
// the finish), as the marker loop does it: false on a failure.
bool DecodePlanes(Stages& s) {
  if (!s.ThroughFrame()) return false;
  for (;;) {
    const int64_t m = JpgGetMarker(&s.d);
    if (s.d.failed != 0) return false;
    if (m == kJpgEoi) break;
    if (JpgIsRestartMarker(m)) continue;
    if (m == kJpgSos) {
      if (JpgReadScanHeader(&s.d) != 1 || JpgDecodeScan(&s.d) != 1) return false;
      if (s.d.pending_marker == kJpgNoMarker) s.d.pending_marker = JpgSkipToMarker(&s.d);
      continue;
    }
    if (JpgProcessMarker(&s.d, m) != 1) return false;
  }
  JpgFinishProgressive(&s.d);
  return s.d.failed == 0;
}

// djpeg's reconstructed planes (its accurate integer inverse DCT, before
// any upsampling), laid out as the record lays out its own.
std::vector<uint8_t> PeerPlanes(const std::vector<uint8_t>& bytes, const JpgDecoder& layout) {
  std::vector<uint8_t> planes(static_cast<size_t>(layout.planes_size), 0);
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  (void)jpeg_read_header(&c, TRUE);
  c.raw_data_out = TRUE;
  c.dct_method = JDCT_ISLOW;
  (void)jpeg_start_decompress(&c);
  const int rows_per_call = c.max_v_samp_factor * DCTSIZE;
  std::vector<std::vector<JSAMPROW>> rows(static_cast<size_t>(c.num_components));
  std::vector<JSAMPARRAY> arrays(static_cast<size_t>(c.num_components));
  for (int64_t y0 = 0; c.output_scanline < c.output_height; y0 += rows_per_call) {
    for (int k = 0; k < c.num_components; ++k) {
      const JpgComponent& comp = layout.comps[k];
      const int64_t n = comp.v * DCTSIZE;
      std::vector<JSAMPROW>& own = rows[static_cast<size_t>(k)];
      own.assign(static_cast<size_t>(n), nullptr);
      for (int64_t r = 0; r < n; ++r) {
        const int64_t row = y0 / layout.v_max * comp.v + r;
        own[static_cast<size_t>(r)] = &planes[static_cast<size_t>(comp.plane_off + row * comp.plane_w)];
      }
      arrays[static_cast<size_t>(k)] = own.data();
    }
    (void)jpeg_read_raw_data(&c, arrays.data(), static_cast<JDIMENSION>(rows_per_call));
  }
  (void)jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return planes;
}

// Counts of plane samples (inside each component's image area) that
// differ by 0, 1, 2 and more.
struct PlaneDifferences {
  int64_t counts[3] = {};
};

PlaneDifferences ComparePlanes(const JpgDecoder& d, const std::vector<uint8_t>& peer) {
  PlaneDifferences r;
  for (int64_t k = 0; k < d.comp_count; ++k) {
    const JpgComponent& c = d.comps[k];
    for (int64_t y = 0; y < c.comp_h; ++y) {
      for (int64_t x = 0; x < c.comp_w; ++x) {
        const int64_t at = c.plane_off + y * c.plane_w + x;
        const int diff = std::abs(static_cast<int>(d.planes[at]) - static_cast<int>(peer[static_cast<size_t>(at)]));
        r.counts[std::min(diff, 2)] += 1;
      }
    }
  }
  return r;
}

// The output stage run on the record's planes.
Outcome Assemble(Stages& s) {
  Outcome o;
  o.ok = JpgAssembleImage(&s.d) == 1;
  o.width = s.d.width;
  o.height = s.d.height;
  if (o.ok) o.pixels.assign(s.d.pixels, s.d.pixels + s.d.width * s.d.height);
  return o;
}

struct Finding {
  PlaneDifferences planes;                // the decoder's planes against djpeg's
  jpeg_test::Differences on_peer_planes;  // the output stage on djpeg's planes, against djpeg
  jpeg_test::Differences decoded;         // the whole decode against djpeg
};

// One file, stage by stage, against djpeg's pixels in reference.
Finding Examine(const std::vector<uint8_t>& bytes, const jpeg_test::Pnm& reference, const std::string& what) {
  Finding f;
  Stages s(bytes);
  EXPECT_TRUE(DecodePlanes(s)) << what << ": " << s.Failure();
  const std::vector<uint8_t> peer = PeerPlanes(bytes, s.d);
  f.planes = ComparePlanes(s.d, peer);
  f.decoded = jpeg_test::CompareSamples(Assemble(s), reference);

  Stages t(bytes);
  EXPECT_TRUE(t.ThroughFrame()) << what;
  std::copy(peer.begin(), peer.end(), t.d.planes);
  f.on_peer_planes = jpeg_test::CompareSamples(Assemble(t), reference);
  return f;
}

void Print(const std::string& what, const Finding& f) {
  std::printf("  %-44s planes %7lld/%5lld/%lld  on djpeg's planes max %d  decoded %7lld/%6lld/%5lld/%4lld\n",
              what.c_str(), static_cast<long long>(f.planes.counts[0]), static_cast<long long>(f.planes.counts[1]),
              static_cast<long long>(f.planes.counts[2]), f.on_peer_planes.Max(),
              static_cast<long long>(f.decoded.counts[0]), static_cast<long long>(f.decoded.counts[1]),
              static_cast<long long>(f.decoded.counts[2]), static_cast<long long>(f.decoded.counts[3]));
}

// What a file must show: the output stage exact on djpeg's planes, the
// planes within 1, the pixels within 1 (grey, RGB) or 3 (YCbCr).
void Check(const Finding& f, bool converted, const std::string& what) {
  EXPECT_EQ(f.on_peer_planes.Max(), 0) << what << ": the output stage is djpeg's";
  EXPECT_EQ(f.planes.counts[2], 0) << what << ": planes within 1 of djpeg's";
  EXPECT_LE(f.decoded.Max(), converted ? 3 : 1) << what;
}

TEST(JpegStages, FixturesAgainstDjpegsLibrary) {
  const struct {
    const char* jpeg;
    const char* reference;
    bool converted;
  } cases[] = {
      {"b420.jpg", "b420.ppm", true},    {"b444.jpg", "b444.ppm", true},   {"b422.jpg", "b422.ppm", true},
      {"b440.jpg", "b440.ppm", true},    {"grey.jpg", "grey.pgm", false},  {"q100.jpg", "q100.ppm", true},
      {"rgb.jpg", "rgb.ppm", false},     {"rst.jpg", "rst.ppm", true},     {"p420.jpg", "p420.ppm", true},
      {"p444.jpg", "p444.ppm", true},    {"pgrey.jpg", "pgrey.pgm", false}, {"prst.jpg", "prst.ppm", true},
      {"small420.jpg", "small420.ppm", true},
  };
  std::printf("  file: planes differing by 0/1/2+, pixels' samples differing by 0/1/2/3\n");
  for (const auto& c : cases) {
    const Finding f =
        Examine(jpeg_test::ReadBytes(Fixture(c.jpeg)), jpeg_test::ReadPnm(Fixture(c.reference)), c.jpeg);
    Print(c.jpeg, f);
    Check(f, c.converted, c.jpeg);
  }
}

// Larger pictures encoded by cjpeg in each mode; djpeg's default
// decoding (accurate integer inverse DCT, fancy upsampling) is the one
// whose upsampling and colour conversion the output stage shares.
TEST(JpegStages, CjpegFilesAgainstDjpegsLibrary) {
  if (!jpeg_test::PeersInstalled()) GTEST_SKIP() << "cjpeg and djpeg are not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zav_jpeg_peer_" + std::to_string(platform_getpid()));
  std::filesystem::create_directories(dir);
  const int w = 331;
  const int h = 249;
  const std::string ppm = (dir / "in.ppm").string();
  {
    std::mt19937 rng(75);
    jpeg_test::WriteTestPicture(ppm, w, h, 5, 4, rng);
  }
  for (const jpeg_test::CjpegMode& mode : jpeg_test::CjpegModes()) {
    const std::string jpg = (dir / "t.jpg").string();
    const std::string pnm = (dir / "t.pnm").string();
    ASSERT_TRUE(jpeg_test::EncodeAndDecodeByPeers(mode.options, ppm, jpg, pnm)) << mode.options;
    const std::vector<uint8_t> bytes = jpeg_test::ReadBytes(jpg);
    const Finding f = Examine(bytes, jpeg_test::ReadPnm(pnm), mode.options);
    Print(mode.options, f);
    Check(f, mode.converted, mode.options);
    // The 256-bit paths give the portable paths' pixels.
    JpgUseWideVectors(false);
    const Outcome portable = jpeg_test::Decode(bytes);
    JpgUseWideVectors(true);
    EXPECT_TRUE(portable.pixels == jpeg_test::Decode(bytes).pixels) << mode.options;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

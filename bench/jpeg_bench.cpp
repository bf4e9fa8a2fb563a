// The JPEG decoder against djpeg's decoder (libjpeg-turbo, with djpeg's
// defaults: the accurate integer inverse DCT, fancy upsampling, RGB out)
// on the same files, decoded from memory. Each round decodes a file with
// both in turn; the best of 5 rounds of each is reported, with the ratio
// zav / djpeg of the two best times (on a shared machine other loads only
// ever add time). The engine's decoder returns a new page block per image,
// as its callers own the pixels; djpeg's library writes into one buffer
// that every round reuses.
//
// The files are encoded here by the same library that cjpeg uses, from a
// synthetic 1600 x 1200 picture of soft gradients, edges and noise:
//   baseline-420, baseline-444, grey, progressive-420, restart-420
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include <benchmark/benchmark.h>

#include "image/image.h"
#include "memory/memory.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

struct Mode {
  const char* name;
  bool grey;
  bool subsample;
  bool progressive;
  int restart_rows;
};
const Mode kModes[] = {
    {"baseline-420", false, true, false, 0}, {"baseline-444", false, false, false, 0},
    {"grey", true, false, false, 0},         {"progressive-420", false, true, true, 0},
    {"restart-420", false, true, false, 1},
};

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int noise = static_cast<int>(rng() % 25) - 12;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      const double wave = std::sin(x / 37.0) * std::cos(y / 23.0);
      p[0] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(100 * wave) + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp((x + y) / 12 + noise, 0, 255));
      p[2] = ((x / 40 + y / 30) % 2) != 0 ? 230 : 30;
    }
  }
  return rgb;
}

std::vector<uint8_t> Encode(const Mode& mode) {
  static const std::vector<uint8_t> picture = Picture();
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  if (mode.grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  if (!mode.grey && !mode.subsample) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (mode.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = mode.restart_rows;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&picture[static_cast<size_t>(c.next_scanline) * kWidth * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  std::free(out);
  return file;
}

// djpeg's decode of a file into an RGB (or grey) buffer.
void LibjpegDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
  out.resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[stride * d.output_scanline];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void BM_JpegAgainstDjpeg(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  const std::vector<uint8_t> file = Encode(mode);
  std::vector<uint8_t> reference;
  using Clock = std::chrono::steady_clock;
  double zav_best = 1e9;
  double djpeg_best = 1e9;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int64_t w = 0;
    int64_t h = 0;
    uint32_t* pixels = zav::JpgDecode(nullptr, file.data(), file.size(), &w, &h);
    const auto t1 = Clock::now();
    LibjpegDecode(file, reference);
    const auto t2 = Clock::now();
    if (pixels == nullptr || w != kWidth || h != kHeight) {
      state.SkipWithError("the decode failed");
      break;
    }
    benchmark::DoNotOptimize(pixels[w * h - 1]);
    (void)PgMemoryFree(pixels);
    zav_best = std::min(zav_best, std::chrono::duration<double>(t1 - t0).count());
    djpeg_best = std::min(djpeg_best, std::chrono::duration<double>(t2 - t1).count());
    ++runs;
  }
  state.SetLabel(mode.name);
  if (runs > 0) {
    state.counters["zav_ms"] = 1000 * zav_best;
    state.counters["djpeg_ms"] = 1000 * djpeg_best;
    state.counters["ratio"] = zav_best / djpeg_best;
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
  }
}
constexpr int64_t kRounds = 5;
BENCHMARK(BM_JpegAgainstDjpeg)->DenseRange(0, 4)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The engine's own digests against OpenSSL's one-shot digests on the same
// buffers of 1 KB and 1 MB. After the runs it prints, per digest and size,
// the engine's time over OpenSSL's (below 1.0: the engine is faster).
//
//   build/bench/digest_bench [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "platform/platform.h"

namespace {

using Digest = uint8_t* (*)(const void*, uint64_t, uint8_t*);
using LibraryDigest = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);

struct Algorithm {
  const char* name;
  Digest engine;
  const char* librarySymbol;
};
const Algorithm kAlgorithms[] = {
    {"MD5", Md5Digest, "MD5"},
    {"SHA-1", Sha1Digest, "SHA1"},
    {"SHA-256", Sha256Digest, "SHA256"},
    {"SHA-512", Sha512Digest, "SHA512"},
};
const int64_t kSizes[] = {1024, 1024 * 1024};

const std::vector<uint8_t>& Buffer(int64_t size) {
  static std::map<int64_t, std::vector<uint8_t>> buffers;
  std::vector<uint8_t>& b = buffers[size];
  if (b.empty()) {
    b.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  return b;
}

LibraryDigest LibraryFunction(const char* symbol) {
  static void* library = dl_open("libcrypto.so.3", kDlOpenNow);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<LibraryDigest>(dl_sym(library, symbol));
}

void RunEngine(benchmark::State& state, Digest fn, int64_t size) {
  const std::vector<uint8_t>& data = Buffer(size);
  uint8_t out[64];
  for (auto _ : state) {
    fn(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void RunLibrary(benchmark::State& state, LibraryDigest fn, int64_t size) {
  const std::vector<uint8_t>& data = Buffer(size);
  unsigned char out[64];
  for (auto _ : state) {
    fn(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Keeps each run's time per iteration by name, to print the ratios after.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it != times_.end() ? it->second : 0;
  }

 private:
  std::map<std::string, double> times_;
};

std::string RunName(const char* impl, const Algorithm& a, int64_t size) {
  return std::string(impl) + "/" + a.name + "/" + std::to_string(size);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Algorithm& a : kAlgorithms) {
    for (int64_t size : kSizes) {
      benchmark::RegisterBenchmark(RunName("engine", a, size).c_str(), RunEngine, a.engine, size);
      if (LibraryDigest fn = LibraryFunction(a.librarySymbol))
        benchmark::RegisterBenchmark(RunName("openssl", a, size).c_str(), RunLibrary, fn, size);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nengine time / OpenSSL time (same buffers):\n");
  for (const Algorithm& a : kAlgorithms) {
    for (int64_t size : kSizes) {
      const double ours = reporter.Time(RunName("engine", a, size));
      const double theirs = reporter.Time(RunName("openssl", a, size));
      if (ours > 0 && theirs > 0)
        std::printf("  %-8s %7s  %.2f\n", a.name, size == 1024 ? "1 KB" : "1 MB", ours / theirs);
    }
  }
  benchmark::Shutdown();
  return 0;
}

// Side-by-side benchmarks of the engine and the libraries a user would pick
// instead, with the ratios printed after the usual table.
//
// A benchmark is registered as "case/implementation" (ZavPeerBenchmark); the
// runs of one case that differ only in the implementation are compared, and
// every peer's line shows engine time / peer time. With repetitions the
// fastest repetitions are compared (on a shared machine the other loads
// only ever add time), otherwise the single runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zav_bench {

// The implementation name of the engine's own runs.
inline const char* const kEngine = "zav";

template <typename Fn>
benchmark::internal::Benchmark* ZavPeerBenchmark(const std::string& kase, const std::string& impl,
                                                 Fn fn) {
  return benchmark::RegisterBenchmark((kase + "/" + impl).c_str(), fn)
      ->ComputeStatistics("min", [](const std::vector<double>& v) -> double {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
      });
}

class PeerRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the table can go to a file or a pipe.
  PeerRatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (r.run_type == Run::RT_Aggregate && !best) continue;
      // "case/impl/rest...": the case and the rest name the comparison.
      const std::string name = r.run_name.str();
      const size_t first = name.find('/');
      if (first == std::string::npos) continue;
      size_t second = name.find('/', first + 1);
      if (second == std::string::npos) second = name.size();
      const std::string key = name.substr(0, first) + name.substr(second);
      const std::string impl = name.substr(first + 1, second - first - 1);
      Entry& e = times_[key][impl];
      if (best || !e.best) e = {r.real_accumulated_time / static_cast<double>(r.iterations), best};
      if (std::find(order_.begin(), order_.end(), key) == order_.end()) order_.push_back(key);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios engine / peer (lower is better for the engine)\n");
    for (const std::string& key : order_) {
      const auto& impls = times_[key];
      auto ours = impls.find(kEngine);
      if (ours == impls.end()) continue;
      for (const auto& [impl, e] : impls) {
        if (impl == kEngine || e.seconds <= 0) continue;
        std::printf("  %-48s %-14s %7.2f  (%.1f ns vs %.1f ns)\n", key.c_str(), impl.c_str(),
                    ours->second.seconds / e.seconds, ours->second.seconds * 1e9, e.seconds * 1e9);
      }
    }
    std::fflush(stdout);
  }

 private:
  struct Entry {
    double seconds = 0;
    bool best = false;
  };
  std::map<std::string, std::map<std::string, Entry>> times_;
  std::vector<std::string> order_;
};

// The main of a peer benchmark program.
inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zav_bench

// The correctly rounded functions against the C library's binary64 ones and
// against MPFR alone, over arguments spread across the common range.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "exec/executive/correct_math.h"

namespace {

std::vector<double> Arguments() {
  std::mt19937_64 g(75);
  std::uniform_real_distribution<double> d(-10.0, 10.0);
  std::vector<double> v(4096);
  for (double& x : v) x = d(g);
  return v;
}

template <typename F>
void Run(benchmark::State& state, F f) {
  const std::vector<double> args = Arguments();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(args[i]));
    i = (i + 1) & (args.size() - 1);
  }
}

void BM_LibmSin(benchmark::State& s) { Run(s, [](double x) { return std::sin(x); }); }
void BM_CrSin(benchmark::State& s) { Run(s, [](double x) { return zav::CrSin(x); }); }
void BM_MpfrSin(benchmark::State& s) {
  Run(s, [](double x) { return zav::CrEvaluateExact(zav::CrFunction::Sin, x, 0); });
}
void BM_LibmAtan2(benchmark::State& s) { Run(s, [](double x) { return std::atan2(x, 0.75); }); }
void BM_CrAtan2(benchmark::State& s) { Run(s, [](double x) { return zav::CrAtan2(x, 0.75); }); }
void BM_CrHypot(benchmark::State& s) { Run(s, [](double x) { return zav::CrHypot(x, 0.75); }); }

BENCHMARK(BM_LibmSin);
BENCHMARK(BM_CrSin);
BENCHMARK(BM_MpfrSin);
BENCHMARK(BM_LibmAtan2);
BENCHMARK(BM_CrAtan2);
BENCHMARK(BM_CrHypot);

}  // namespace

BENCHMARK_MAIN();

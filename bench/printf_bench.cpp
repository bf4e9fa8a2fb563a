// PrintfToString against snprintf for integers, doubles and strings. Both
// sides format the same values into a stack buffer; the formats ask each
// side for its natural equivalent ("%i" and "%ld", "%f" cut at 7 digits and
// "%.7f" rounded, "%s" and "%s").
#include <cstdio>

#include <benchmark/benchmark.h>

#include "text/text.h"

namespace {

// Eight entries in each table let `i & 7` wrap the index without a division; changing a table's
// size means changing the masks too.
constexpr int64_t kInts[8] = {0, 7, -42, 123456789, -987654321012, 1ll << 40, 99, -1};
constexpr double kDoubles[8] = {0.5, 3.14159, -2.0 / 3.0, 1234.5678, 1e-5, 9.75e13, -0.0, 42.0};
const char* const kWords[8] = {"alpha", "b", "gamma delta", "", "epsilon-zeta-eta", "x", "yy", "zzz"};

void BM_PrintfToStringInts(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    // The offset of 3 pairs different values: i = 0 formats 0 and 123456789, i = 5 formats -1ll's
    // neighbour 1ll << 40 and 0. No buffer size is passed, so the text has to fit in 128 bytes.
    int64_t n = PrintfToString(buf, "v=%i h=%h\n", kInts[i & 7], kInts[(i + 3) & 7]);
    benchmark::DoNotOptimize(n);
    // Makes the compiler assume that buf is read, so the formatted bytes count as used and not
    // only the returned length.
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_SnprintfInts(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    // The casts match the variadic arguments to %ld and %lx; a negative value prints as its two's
    // complement, -1 as sixteen f's.
    int n = std::snprintf(buf, sizeof buf, "v=%ld h=%lx\n", static_cast<long>(kInts[i & 7]),
                          static_cast<unsigned long>(kInts[(i + 3) & 7]));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_PrintfToStringDoubles(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    int64_t n = PrintfToString(buf, "%f %e", kDoubles[i & 7], kDoubles[(i + 5) & 7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_SnprintfDoubles(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    // At i = 0 this formats 0.5 and 9.75e13, so small and large magnitudes meet in one call.
    int n = std::snprintf(buf, sizeof buf, "%.7f %.7e", kDoubles[i & 7], kDoubles[(i + 5) & 7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_PrintfToStringStrings(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    // The empty word comes up as the kind at i = 2 and as the name at i = 3.
    int64_t n = PrintfToString(buf, "name: %s, kind: %s;", kWords[i & 7], kWords[(i + 1) & 7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_SnprintfStrings(benchmark::State& state) {
  char buf[128];
  size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "name: %s, kind: %s;", kWords[i & 7],
                          kWords[(i + 1) & 7]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}

}  // namespace

// Benchmarks run in the order registered, which puts each pair side by side in the output.
BENCHMARK(BM_PrintfToStringInts);
BENCHMARK(BM_SnprintfInts);
BENCHMARK(BM_PrintfToStringDoubles);
BENCHMARK(BM_SnprintfDoubles);
BENCHMARK(BM_PrintfToStringStrings);
BENCHMARK(BM_SnprintfStrings);

BENCHMARK_MAIN();

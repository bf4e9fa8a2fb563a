// Store and read of integer elements of a dynamic array, as compiled code
// makes them (ArraySet or ArrayGet for the cell, then the variant
// assignment with its post-store check), against a std::vector of
// variants written and read in place. The array is owned by the thread
// (the lock-free path) or by none (the element-lock path). Counters are
// per element.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_exec.h"
#include "exec/exec.h"
#include "text/text.h"

namespace {

using namespace zav;

constexpr uint64_t kCells = 1024;

void UseExec() {
  static bool done = [] {
    (void)bench::QuietExec();
    return true;
  }();
  (void)done;
}

struct BenchArray {
  Variant array{};
  uint64_t index = 0;
  IndexDescriptor d{0, 0, 0, 0};
  explicit BenchArray(bool owned) {
    UseExec();
    d.Value = reinterpret_cast<uint64_t>(&index);
    index = kCells - 1;
    Variant* cell = ArraySet(1, &array, 0, 0, &d);
    int64_t zero = 0;
    ExecEqVariantWith(nullptr, cell, &zero, kTypeInt, 0);
    auto* h = reinterpret_cast<VarrayHeader*>(
        reinterpret_cast<uint64_t*>(GetCurExec()->VarrayTbl)[array.value - 1]);
    h->Owner = owned ? CurThreadId() : 0;
  }
  ~BenchArray() { ArrElemRelease(&array, 0); }
};

void StoreRead(benchmark::State& state, bool owned) {
  BenchArray a(owned);
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kCells; ++i) {
      a.index = i;
      int64_t value = static_cast<int64_t>(i);
      Variant* cell = ArraySet(1, &a.array, 0, 0, &a.d);
      ExecEqVariantWith(nullptr, cell, &value, kTypeInt, 0);
    }
    for (uint64_t i = 0; i < kCells; ++i) {
      a.index = i;
      Variant* cell = ArrayGet(1, &a.array, 0, 0, &a.d);
      Variant out{};
      ExecEqVariantWith(nullptr, &out, cell, kTypeVariant, 0);
      sum += static_cast<int64_t>(out.value);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells * 2));
}

void BM_ArrayOwned(benchmark::State& state) { StoreRead(state, true); }
void BM_ArrayShared(benchmark::State& state) { StoreRead(state, false); }

// The same work on a std::vector of variants: the element assignment is
// the same variant assignment, the index is a plain bounds-checked access.
void BM_VectorOfVariant(benchmark::State& state) {
  UseExec();
  std::vector<Variant> v(kCells, Variant{});
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kCells; ++i) {
      int64_t value = static_cast<int64_t>(i);
      ExecEqVariantWith(nullptr, &v.at(i), &value, kTypeInt, 0);
    }
    for (uint64_t i = 0; i < kCells; ++i) {
      Variant out{};
      ExecEqVariantWith(nullptr, &out, &v.at(i), kTypeVariant, 0);
      sum += static_cast<int64_t>(out.value);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCells * 2));
}

BENCHMARK(BM_ArrayOwned);
BENCHMARK(BM_ArrayShared);
BENCHMARK(BM_VectorOfVariant);

}  // namespace

BENCHMARK_MAIN();

// The S heap (AllocS/FreeS) and the chunk heap (AllocCh/FreeCh) against
// glibc malloc/free for small sizes, on one thread and on eight.
//
// Two shapes per size: a pair (allocate, touch one byte, free) that stays on
// the fast path of each allocator, and a batch of 64 live blocks allocated
// and then freed, which reaches further into the lists. Every block is
// touched so that no side can skip its work. AllocS hands out zeroed
// blocks, so calloc/free is measured beside malloc/free: at 1000 bytes the
// zero fill alone costs about as much as a malloc/free pair.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "memory/memory.h"

namespace {

constexpr int kBatch = 64;

inline void Touch(void* p) {
  static_cast<volatile char*>(p)[0] = 1;
  benchmark::DoNotOptimize(p);
}

void BM_AllocS_FreeS(benchmark::State& state) {
  const int64_t size = state.range(0);
  for (auto _ : state) {
    void* p = AllocS(size);
    Touch(p);
    FreeS(p);
  }
}

void BM_Malloc_Free(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    Touch(p);
    std::free(p);
  }
}

void BM_Calloc_Free(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::calloc(1, size);
    Touch(p);
    std::free(p);
  }
}

void BM_AllocCh_FreeCh(benchmark::State& state) {
  const int64_t size = state.range(0);
  uint64_t var = 0;
  for (auto _ : state) {
    Touch(AllocCh(&var, size));
    FreeCh(&var);
  }
}

void BM_AllocS_Batch(benchmark::State& state) {
  const int64_t size = state.range(0);
  void* live[kBatch];
  for (auto _ : state) {
    for (auto& p : live) Touch(p = AllocS(size));
    for (auto* p : live) FreeS(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc_Batch(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  void* live[kBatch];
  for (auto _ : state) {
    for (auto& p : live) Touch(p = std::malloc(size));
    for (auto* p : live) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AllocCh_Batch(benchmark::State& state) {
  const int64_t size = state.range(0);
  uint64_t vars[kBatch] = {};
  for (auto _ : state) {
    for (auto& v : vars) Touch(AllocCh(&v, size));
    for (auto& v : vars) FreeCh(&v);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

#define ZAV_SIZES Arg(16)->Arg(64)->Arg(256)->Arg(1000)

BENCHMARK(BM_AllocS_FreeS)->ZAV_SIZES;
BENCHMARK(BM_Malloc_Free)->ZAV_SIZES;
BENCHMARK(BM_Calloc_Free)->ZAV_SIZES;
BENCHMARK(BM_AllocCh_FreeCh)->ZAV_SIZES;
BENCHMARK(BM_AllocS_Batch)->ZAV_SIZES;
BENCHMARK(BM_Malloc_Batch)->ZAV_SIZES;
BENCHMARK(BM_AllocCh_Batch)->ZAV_SIZES;

BENCHMARK(BM_AllocS_FreeS)->ZAV_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc_Free)->ZAV_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_AllocCh_FreeCh)->ZAV_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_AllocS_Batch)->ZAV_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc_Batch)->ZAV_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_AllocCh_Batch)->ZAV_SIZES->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

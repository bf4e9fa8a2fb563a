// Page allocation and release against mmap and munmap of the same sizes.
// Each iteration takes a block, writes one byte in each 16 KB page and gives
// the block back, so both sides pay for the pages they touch.
#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include "memory/memory.h"

namespace {

void TouchPages(char* p, int64_t pages) {
  for (int64_t i = 0; i < pages; ++i) p[i * 16384] = 1;
  benchmark::ClobberMemory();
}

void BM_PgMemoryAllocFree(benchmark::State& state) {
  const int64_t pages = state.range(0);
  for (auto _ : state) {
    char* p = static_cast<char*>(PgMemoryAlloc(pages));
    TouchPages(p, pages);
    PgMemoryFree(p);
  }
  state.SetBytesProcessed(state.iterations() * pages * 16384);
}

void BM_MmapMunmap(benchmark::State& state) {
  const int64_t pages = state.range(0);
  const size_t bytes = static_cast<size_t>(pages) * 16384;
  for (auto _ : state) {
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    TouchPages(static_cast<char*>(m), pages);
    munmap(m, bytes);
  }
  state.SetBytesProcessed(state.iterations() * pages * 16384);
}

// Many live blocks at once: the free lists are longer and frees merge.
void BM_PgMemoryInterleaved(benchmark::State& state) {
  const int64_t pages = state.range(0);
  constexpr int kLive = 64;
  void* live[kLive] = {};
  for (auto _ : state) {
    for (int i = 0; i < kLive; ++i) live[i] = PgMemoryAlloc(pages + (i & 3));
    for (int i = 0; i < kLive; i += 2) PgMemoryFree(live[i]);
    for (int i = 1; i < kLive; i += 2) PgMemoryFree(live[i]);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
}

void BM_MmapInterleaved(benchmark::State& state) {
  const int64_t pages = state.range(0);
  constexpr int kLive = 64;
  void* live[kLive] = {};
  size_t sizes[kLive] = {};
  for (auto _ : state) {
    for (int i = 0; i < kLive; ++i) {
      sizes[i] = static_cast<size_t>(pages + (i & 3)) * 16384;
      live[i] = mmap(nullptr, sizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    for (int i = 0; i < kLive; i += 2) munmap(live[i], sizes[i]);
    for (int i = 1; i < kLive; i += 2) munmap(live[i], sizes[i]);
  }
  state.SetItemsProcessed(state.iterations() * kLive);
}

BENCHMARK(BM_PgMemoryAllocFree)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_MmapMunmap)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_PgMemoryInterleaved)->Arg(1)->Arg(16);
BENCHMARK(BM_MmapInterleaved)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();

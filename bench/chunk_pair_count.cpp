// AllocCh + FreeCh pairs of one size on one thread, a fixed number of them
// after a warm-up long enough for the quarantine to be full, so that an
// instruction counter sees the steady state only:
//
//   valgrind --tool=callgrind --toggle-collect='*MeasuredPairs*'
//            build/bench/chunk_pair_count 64 1000000
//
// gives the instructions of MeasuredPairs; divided by the count, those of
// one pair. Without the counter it prints the time of a pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "memory/memory.h"

namespace {

[[gnu::noinline]] void Pairs(int64_t size, uint64_t n) {
  uint64_t var = 0;
  for (uint64_t i = 0; i < n; ++i) {
    static_cast<volatile char*>(static_cast<void*>(AllocCh(&var, size)))[0] = 1;
    FreeCh(&var);
  }
}

[[gnu::noinline]] void MeasuredPairs(int64_t size, uint64_t n) { Pairs(size, n); }

}  // namespace

int main(int argc, char** argv) {
  const int64_t size = argc > 1 ? std::atoll(argv[1]) : 64;
  const uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  Pairs(size, 4 * 65536);  // the quarantine fills, its outs begin
  const auto start = std::chrono::steady_clock::now();
  MeasuredPairs(size, n);
  const auto end = std::chrono::steady_clock::now();
  std::printf("%lld bytes: %.2f ns a pair\n", static_cast<long long>(size),
              std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n));
  return 0;
}

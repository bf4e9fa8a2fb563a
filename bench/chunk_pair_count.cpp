// AllocCh + FreeCh pairs of one size on one thread, a fixed number of them
// after a warm-up long enough for the quarantine to be full, so that an
// instruction counter sees the steady state only:
//
//   valgrind --tool=callgrind --toggle-collect='*MeasuredPairs*'
//            build/bench/chunk_pair_count 64 1000000
//
// gives the instructions of MeasuredPairs; divided by the count, those of
// one pair. Without the counter it prints the time of a pair.
//
// With "realloc" as the size, each round is a text of 16 bytes grown by
// ReallocCh to 1024 in 63 steps of 16, then freed (the peers benchmark's
// chunk_realloc row); the count is that of rounds, the time that of a step:
//
//   valgrind --tool=callgrind --toggle-collect='*MeasuredPairs*'
//            build/bench/chunk_pair_count realloc 20000
//
// With "thread" as the size, the pairs (of 64 bytes) are the first ones of
// a new thread, after no warm-up of its own: the time of a pair is that of
// a thread whose cache starts empty, beside that of malloc and free on a
// thread of their own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "memory/memory.h"

namespace {

constexpr uint64_t kGrowSteps = 63;

[[gnu::noinline]] void Pairs(int64_t size, uint64_t n) {
  uint64_t var = 0;
  for (uint64_t i = 0; i < n; ++i) {
    static_cast<volatile char*>(static_cast<void*>(AllocCh(&var, size)))[0] = 1;
    FreeCh(&var);
  }
}

[[gnu::noinline]] void Grows(uint64_t n) {
  uint64_t var = 0;
  for (uint64_t i = 0; i < n; ++i) {
    static_cast<volatile char*>(static_cast<void*>(AllocCh(&var, 16)))[0] = 1;
    for (int64_t size = 32; size <= 1024; size += 16) ReallocCh(&var, size);
    static_cast<volatile char*>(reinterpret_cast<void*>(var))[0] = 1;
    FreeCh(&var);
  }
}

[[gnu::noinline]] void MeasuredPairs(int64_t size, uint64_t n) {
  if (size < 0)
    Grows(n);
  else
    Pairs(size, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "thread") == 0) {
    const uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
    Pairs(64, 4 * 65536);  // the heaps are set up and the quarantine full
    double ns = 0;
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      MeasuredPairs(64, n);
      const auto end = std::chrono::steady_clock::now();
      ns = std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n);
    }).join();
    // The C library's malloc and free on a thread of their own, as a peer.
    double peer = 0;
    std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      for (uint64_t i = 0; i < n; ++i) {
        void* volatile q = std::malloc(64);
        static_cast<volatile char*>(q)[0] = 1;
        std::free(q);
      }
      const auto end = std::chrono::steady_clock::now();
      peer = std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n);
    }).join();
    std::printf("a new thread's first %llu pairs of 64 bytes: %.2f ns a pair (malloc and free %.2f, ratio %.1f)\n",
                static_cast<unsigned long long>(n), ns, peer, peer > 0 ? ns / peer : 0.0);
    return 0;
  }
  const bool grow = argc > 1 && std::strcmp(argv[1], "realloc") == 0;
  const int64_t size = grow ? -1 : argc > 1 ? std::atoll(argv[1]) : 64;
  const uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  // The quarantine fills, its outs begin.
  if (grow)
    Grows(4 * 65536 / kGrowSteps);
  else
    Pairs(size, 4 * 65536);
  const auto start = std::chrono::steady_clock::now();
  MeasuredPairs(size, n);
  const auto end = std::chrono::steady_clock::now();
  const double ns = std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(n);
  if (grow)
    std::printf("realloc 16 to 1024: %.2f ns a step, %.0f ns a round\n", ns / kGrowSteps, ns);
  else
    std::printf("%lld bytes: %.2f ns a pair\n", static_cast<long long>(size), ns);
  return 0;
}

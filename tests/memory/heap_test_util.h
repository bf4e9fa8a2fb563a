// Helpers of the heap tests: a host seam with clocks the test moves, no-op
// sleeps and a housekeeping thread that is only counted, plus small readers
// of the heaps' block headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "memory/heap/heap_internal.h"
#include "tests/memory/mm_test_util.h"

// Runs body in a fresh process, as ZAV_FRESH means to: the death-test
// style is set to re-executing right here, since a style set during static
// initialisation does not reach the test framework and a forked child would
// inherit the heaps' cached settings and counters.
#define ZAV_HEAP_FRESH(...)                         \
  do {                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    ZAV_FRESH(__VA_ARGS__);                         \
  } while (0)

namespace zav::mm::test {

struct FakeHeapHost {
  static inline std::atomic<uint64_t> nowMs{1000};
  // The nanosecond clock advances by nsStep on every read.
  static inline std::atomic<uint64_t> nowNs{1000000000};
  static inline std::atomic<uint64_t> nsStep{0};
  static inline std::atomic<int> startCalls{0};
  static inline std::atomic<int> advises{0};
  static inline std::atomic<uint64_t> advisedBytes{0};
  static inline std::atomic<uint64_t> sleeps{0};
  // Replaces the clocks, the sleeps, the advice and the thread start; the
  // file reader and the code range stay the host's.
  static void Install();
};

// Counts the lines of text that contain what.
size_t CountOf(const std::string& text, const std::string& what);

inline SHeader* SHead(void* payload) {
  return reinterpret_cast<SHeader*>(static_cast<char*>(payload) - 8);
}
inline ChHeader* ChHead(uint64_t text) { return reinterpret_cast<ChHeader*>(text - 24); }
inline bool AllZero(const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (uint64_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

}  // namespace zav::mm::test

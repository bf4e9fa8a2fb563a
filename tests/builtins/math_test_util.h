// Helpers of the numeric built-in tests: a call through the built-in entry
// form with the addresses of the test's variables, and the result record
// read back as a double, an integer or three doubles.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "builtins/math/math_builtins.h"

namespace zav_test {

using MathEntry = int64_t (*)(uint64_t* const*, int64_t, uint64_t*);

// A result record prefilled with a marker, so a built-in that stores no
// result shows it.
struct MathCall {
  uint64_t record[12];
  explicit MathCall(MathEntry f, std::initializer_list<void*> args, uint64_t marker = 0xDEADBEEF) {
    for (uint64_t& w : record) w = marker;
    std::vector<uint64_t*> a;
    for (void* p : args) a.push_back(static_cast<uint64_t*>(p));
    f(a.data(), static_cast<int64_t>(a.size()), record);
  }
  double D(int k = 0) const {
    double v;
    std::memcpy(&v, &record[3 + k], sizeof v);
    return v;
  }
  int64_t I() const { return static_cast<int64_t>(record[3]); }
};

inline uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace zav_test

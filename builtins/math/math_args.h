// Private to builtins/: how the numeric built-ins read their argument
// pointers and fill the result record (a value in word 3, a vector in
// words 3 to 5). A null record (a native caller's) takes no result.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "builtins/math/math_builtins.h"
#include "exec/values.h"

namespace zav::math_detail {

constexpr uint64_t kValueWord = 3;
constexpr double kPi = 3.141592653589793;

// Truncation toward zero to int64 that saturates at the ends of the range
// and gives 0 for NaN.
inline int64_t SaturatingTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

inline double ArgD(uint64_t* const* args, int64_t i, int64_t k = 0) {
  double value;
  std::memcpy(&value, args[i] + k, sizeof value);
  return value;
}
inline int64_t ArgI(uint64_t* const* args, int64_t i) { return static_cast<int64_t>(LoadWordAt(args[i])); }
inline double* ArgV(uint64_t* const* args, int64_t i) { return reinterpret_cast<double*>(args[i]); }

inline int64_t PutI(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kValueWord] = static_cast<uint64_t>(value);
  return value;
}
inline int64_t PutD(uint64_t* result, double value, uint64_t k = 0) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (result != nullptr) result[kValueWord + k] = bits;
  return static_cast<int64_t>(bits);
}
inline int64_t PutV(uint64_t* result, double x, double y, double z) {
  PutD(result, x, 0);
  PutD(result, y, 1);
  return PutD(result, z, 2);
}

// The shared generator, made on first use (zero-filled, MtRandInit, then
// seeded with 3455 unless the caller seeds it itself), and the lock that
// serialises its creation, its draws and its table building.
std::mutex& BuiltinRandLock();
RandGen* SharedRandGen(bool seedDefault);

}  // namespace zav::math_detail

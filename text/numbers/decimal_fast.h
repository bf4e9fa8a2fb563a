// The fast exact step of the decimal-to-double conversion: a 64-bit digit
// value times a power of ten through a 128-bit approximation of the power
// (Eisel and Lemire's method), for the cases it can settle; the
// multi-precision path takes every other one.
#pragma once

#include <cstdint>

namespace zav {

// The powers of ten that the approximation table covers.
constexpr int64_t kPow10ApproxMin = -342;
constexpr int64_t kPow10ApproxMax = 308;

// 10^q lies in [T, T + 1) * 2^exp2, T = hi * 2^64 + lo with its top bit set
// (the power truncated to 128 significant bits).
struct Pow10Approx {
  uint64_t hi;
  uint64_t lo;
  int64_t exp2;
};

// The table entry of 10^q, q within [kPow10ApproxMin, kPow10ApproxMax].
const Pow10Approx& Pow10ApproxOf(int64_t q);

// The correctly rounded double of w * 10^q (w nonzero) into *out, when it is
// a normal double and the approximation decides it; false otherwise (also
// for q outside the table), with *out untouched.
bool FastDecimalToDouble(uint64_t w, int64_t q, double* out);

// DecimalToDouble without the fast steps: the digits always go through the
// multi-precision path. The reference for the fast ones.
double DecimalToDoubleBig(const char* int_digits, uint64_t int_count, const char* frac_digits,
                          uint64_t frac_count, int64_t exp10);

}  // namespace zav

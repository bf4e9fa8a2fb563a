// Helpers of the number-conversion tests: the bits of a double and a
// big number with its own limbs.
#pragma once

#include <cstdint>
#include <cstring>

#include "text/numbers/bignat.h"

namespace zav_test {

inline uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

inline double FromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// Little-endian 32-bit limbs and their count, as the big-number layer
// takes them.
struct Num {
  uint32_t limb[zav::kBigLimbs] = {};
  uint64_t n = 0;
};

}  // namespace zav_test

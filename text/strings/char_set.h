// Character-set texts (the sets of CharInSet) as 256-bit membership tables,
// for scans that test many characters against one set.
#pragma once

#include <cstdint>

namespace zav {

// bits[c >> 6] bit (c & 63) is set exactly when CharInSet(c, set) is 1.
void CharSetBits(const char* set, uint64_t bits[4]);

inline bool InSetBits(const uint64_t bits[4], uint8_t c) {
  return ((bits[c >> 6] >> (c & 63)) & 1) != 0;
}

}  // namespace zav

// A64 words that the shared-object writer's generated code forms and the
// link layer's encoders do not: adr, movz/movk of a 16-bit half, and bl.
// Like those encoders they mask their fields and check nothing.
#pragma once

#include <cstdint>

namespace zav::elfpe {

inline uint32_t SoWord(uint64_t w) { return static_cast<uint32_t>(w); }

// adr Xd, target for a word at site.
inline uint32_t SoAdr(uint64_t reg, uint64_t site, uint64_t target) {
  const uint64_t d = target - site;
  return SoWord(0x10000000 | (d & 3) << 29 | ((d >> 2) & 0x7FFFF) << 5 | reg);
}

// movz Xd, #(bits 0-15 of value) and movk Xd, #(bits 16-31), lsl #16.
inline uint32_t SoMovz(uint64_t reg, uint64_t value) { return SoWord(0xD2800000 | (value & 0xFFFF) << 5 | reg); }
inline uint32_t SoMovkHi(uint64_t reg, uint64_t value) {
  return SoWord(0xF2A00000 | ((value >> 16) & 0xFFFF) << 5 | reg);
}

// bl target for a word at site.
inline uint32_t SoBl(uint64_t site, uint64_t target) {
  return SoWord(0x94000000 | (static_cast<uint64_t>(static_cast<int64_t>(target - site) >> 2) & 0x3FFFFFF));
}

}  // namespace zav::elfpe

// The ARM64 encoders of the image writers' glue code and the little-endian
// byte writers. Each encoder ORs its fields into its base word and checks
// nothing: callers check range and alignment before they encode.
//
//   B            0001 01ii iiii iiii iiii iiii iiii iiii   imm26
//   B.cond       0101 0100 iiii iiii iiii iiii iii0 cccc   imm19, cond
//   CBZ/CBNZ Xt  1011 010n iiii iiii iiii iiii iiit tttt   imm19
//   LDP/STP      oo10 1vpp pLii iiii iuuu uunn nnnt tttt   imm7 = offset / 8
#include "link/arm64/arm64_code.h"

namespace zav::link {
namespace {

constexpr uint64_t kB = 0x14000000;        // b
constexpr uint64_t kBCond = 0x54000000;    // b.cond
constexpr uint64_t kCbz = 0xB4000000;      // cbz xt
constexpr uint64_t kCbnz = 0xB5000000;     // cbnz xt
constexpr uint64_t kAddImm = 0x91000000;   // add xd, xn, #imm
constexpr uint64_t kStrX = 0xF9000000;     // str xt, [xn, #off]
constexpr uint64_t kLdrX = 0xF9400000;     // ldr xt, [xn, #off]
constexpr uint64_t kStp = 0xA9000000;      // stp xt1, xt2, [xn, #off]
constexpr uint64_t kLdp = 0xA9400000;      // ldp xt1, xt2, [xn, #off]
constexpr uint64_t kStpPre = 0xA9800000;   // stp xt1, xt2, [xn, #off]!
constexpr uint64_t kLdpPost = 0xA8C00000;  // ldp xt1, xt2, [xn], #off
constexpr uint64_t kStpD = 0x6D000000;     // stp dt1, dt2, [xn, #off]
constexpr uint64_t kLdpD = 0x6D400000;     // ldp dt1, dt2, [xn, #off]

// (target - site) / 4, arithmetic, masked to bits.
uint64_t WordDistance(uint64_t site, uint64_t target, uint64_t mask) {
  return static_cast<uint64_t>(static_cast<int64_t>(target - site) >> 2) & mask;
}

uint64_t Imm19(uint64_t site, uint64_t target) { return WordDistance(site, target, 0x7FFFF) << 5; }

uint64_t SingleX(uint64_t base_word, uint64_t reg, uint64_t base, int64_t offset) {
  const uint64_t scaled = (static_cast<uint64_t>(static_cast<uint32_t>(offset)) >> 3) & 0xFFF;
  return base_word | (scaled << 10) | (base << 5) | reg;
}

// The quotient truncates toward zero: -16 becomes 0x7E, 16 becomes 0x02.
uint64_t Pair(uint64_t base_word, uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  const uint64_t imm7 = static_cast<uint64_t>(offset / 8) & 0x7F;
  return base_word | (imm7 << 15) | (second << 10) | (base << 5) | first;
}

}  // namespace

uint64_t LinkA64B(uint64_t site, uint64_t target) { return kB | WordDistance(site, target, 0x3FFFFFF); }

uint64_t LinkA64BCond(uint64_t site, uint64_t target, uint64_t condition) {
  return kBCond | Imm19(site, target) | condition;
}

uint64_t LinkA64Cbz(uint64_t site, uint64_t target, uint64_t reg, uint64_t nonZero) {
  return (nonZero != 0 ? kCbnz : kCbz) | Imm19(site, target) | reg;
}

uint64_t LinkA64AddImm(uint64_t destination, uint64_t source, uint64_t immediate) {
  return kAddImm | ((immediate & 0xFFF) << 10) | (source << 5) | destination;
}

uint64_t LinkA64StrX(uint64_t reg, uint64_t base, int64_t offset) { return SingleX(kStrX, reg, base, offset); }
uint64_t LinkA64LdrX(uint64_t reg, uint64_t base, int64_t offset) { return SingleX(kLdrX, reg, base, offset); }

uint64_t LinkA64Stp(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kStp, first, second, base, offset);
}
uint64_t LinkA64Ldp(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kLdp, first, second, base, offset);
}
uint64_t LinkA64StpPre(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kStpPre, first, second, base, offset);
}
uint64_t LinkA64LdpPost(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kLdpPost, first, second, base, offset);
}
uint64_t LinkA64StpD(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kStpD, first, second, base, offset);
}
uint64_t LinkA64LdpD(uint64_t first, uint64_t second, uint64_t base, int64_t offset) {
  return Pair(kLdpD, first, second, base, offset);
}

int64_t LinkPut16(uint8_t* buffer, uint64_t offset, uint64_t value) {
  buffer[offset] = static_cast<uint8_t>(value);
  buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
  return 0;
}

int64_t LinkPut32(uint8_t* buffer, uint64_t offset, uint64_t value) {
  for (uint64_t i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return 0;
}

int64_t LinkPut64(uint8_t* buffer, uint64_t offset, uint64_t value) {
  (void)LinkPut32(buffer, offset, value & 0xFFFFFFFF);
  (void)LinkPut32(buffer, offset + 4, value >> 32);
  return 0;
}

}  // namespace zav::link

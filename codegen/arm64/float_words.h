// Private to codegen/arm64/ (and its unit tests): the fixed ARM64 words of
// the floating-point groups and the in-place unary operators, which these
// generators write themselves (the moves between general registers and
// memory go through the assembler's requests instead). Each is one
// instruction, stored little-endian.
#pragma once

#include <cstdint>

namespace zav::float_words {

// Moves between general and floating-point registers.
constexpr uint32_t kFmovD0X0 = 0x9E670000;    // fmov d0, x0
constexpr uint32_t kFmovD1X0 = 0x9E670001;    // fmov d1, x0
constexpr uint32_t kFmovD1X23 = 0x9E6702E1;   // fmov d1, x23
constexpr uint32_t kFmovD0X23 = 0x9E6702E0;   // fmov d0, x23
constexpr uint32_t kMovX23X0 = 0xAA0003F7;    // mov x23, x0
constexpr uint32_t kFmovS0W0 = 0x1E270000;    // fmov s0, w0
constexpr uint32_t kFmovS1W0 = 0x1E270001;    // fmov s1, w0
// Conversions.
constexpr uint32_t kScvtfS0X0 = 0x9E220000;   // scvtf s0, x0
constexpr uint32_t kScvtfD0X0 = 0x9E620000;   // scvtf d0, x0
constexpr uint32_t kFcvtS0D0 = 0x1E624000;    // fcvt s0, d0
constexpr uint32_t kFcvtD0S0 = 0x1E22C000;    // fcvt d0, s0
constexpr uint32_t kFcvtD1S1 = 0x1E22C021;    // fcvt d1, s1
// Loads and stores.
constexpr uint32_t kLdrS0X0 = 0xBD400000;     // ldr s0, [x0]
constexpr uint32_t kLdrD0X0 = 0xFD400000;     // ldr d0, [x0]
constexpr uint32_t kLdrS1X0 = 0xBD400001;     // ldr s1, [x0]
constexpr uint32_t kLdrD1X0 = 0xFD400001;     // ldr d1, [x0]
constexpr uint32_t kLdrD1X23 = 0xFD4002E1;    // ldr d1, [x23]
constexpr uint32_t kLdrX23X0 = 0xF9400017;    // ldr x23, [x0]
constexpr uint32_t kLdrS1X1 = 0xBD400021;     // ldr s1, [x1]
constexpr uint32_t kLdrD1X1 = 0xFD400021;     // ldr d1, [x1]
constexpr uint32_t kStrS0X0 = 0xBD000000;     // str s0, [x0]
constexpr uint32_t kStrD0X0 = 0xFD000000;     // str d0, [x0]
constexpr uint32_t kStrX0X1 = 0xF9000020;     // str x0, [x1]
// Arithmetic: d0 = d0 op d1.
constexpr uint32_t kFaddD0 = 0x1E612800;      // fadd d0, d0, d1
constexpr uint32_t kFmulD0 = 0x1E610800;      // fmul d0, d0, d1
constexpr uint32_t kFdivD0 = 0x1E611800;      // fdiv d0, d0, d1
constexpr uint32_t kFsubD0 = 0x1E613800;      // fsub d0, d0, d1
// Comparisons and the truth value of a relation.
constexpr uint32_t kFcmpD0D1 = 0x1E612000;    // fcmp d0, d1
constexpr uint32_t kFcmpD1D0 = 0x1E602020;    // fcmp d1, d0
constexpr uint32_t kCsetMi = 0x1A9F57E0;      // cset w0, mi
constexpr uint32_t kCsetLs = 0x1A9F87E0;      // cset w0, ls
constexpr uint32_t kCsetGt = 0x1A9FD7E0;      // cset w0, gt
constexpr uint32_t kCsetGe = 0x1A9FB7E0;      // cset w0, ge
// The in-place operators on the 8 bytes at [x0].
constexpr uint32_t kLdrX16X0 = 0xF9400010;    // ldr x16, [x0]
constexpr uint32_t kMvnX16 = 0xAA3003F0;      // mvn x16, x16
constexpr uint32_t kNegX16 = 0xCB1003F0;      // neg x16, x16
constexpr uint32_t kStrX16X0 = 0xF9000010;    // str x16, [x0]
constexpr uint32_t kLdrX9X0 = 0xF9400009;     // ldr x9, [x0]
constexpr uint32_t kEorX9Sign = 0xD2410129;   // eor x9, x9, #0x8000000000000000
constexpr uint32_t kStrX9X0 = 0xF9000009;     // str x9, [x0]

}  // namespace zav::float_words

// Private to codegen/arm64/ (and its unit tests): the fixed ARM64 words of
// the integer operator groups, the numeric conversion and the frame set-up,
// which the request lowering does not produce: the multiplication, the checked divisions, the
// extensions of a C integer, the in-place double decrement and the zero
// fill of a default-form frame. Each writes at out and answers the bytes
// written.
#pragma once

#include <cstdint>

namespace zav::gen_arm64 {

// mul x0, x0, x9.
constexpr uint32_t kMulX0X9 = 0x9B097C00;
// x0 / x9 with the remainder in x2, through x16; udf #0xfe08 when x9 is 0
// and, signed, for the smallest value divided by -1. 20 or 40 bytes.
uint64_t DivideWords(uint8_t* out, bool sign);
// The extension of x0 from a C integer type (257, 258, 259, 513, 514,
// 515): one word; 0 for any other type.
uint64_t ExtendResultWord(uint8_t* out, int64_t type);
// xR (wR when narrow) = the double in dF (the single in sF when single)
// converted toward zero, as x86-64's cvttsd2si gives it: a value out of
// range, or not a number, gives the lowest integer of the width, where
// fcvtzs alone saturates and gives 0 for not a number. x16 as scratch.
// 20 or 24 bytes.
uint64_t FloatToSignedWords(uint8_t* out, unsigned reg, unsigned fp, bool narrow, bool single);
// [x0] = [x0] - [x1], both doubles (d16 and d17 as scratch). 16 bytes.
uint64_t DoubleSubInPlace(uint8_t* out);
// The argument registers x0 to x7, x9 and the link register saved in 96
// bytes of the machine stack around a call, and taken back. 24 bytes each.
uint64_t SaveCallRegisters(uint8_t* out);
uint64_t RestoreCallRegisters(uint8_t* out);
// adr x16, #0: the frame record's address, aimed once the record is placed.
constexpr uint32_t kAdrX16 = 0x10000010;
// Clears x1 8-byte words from the address in x22 up (x16 the cursor, x1
// counts down to 0). 20 bytes.
uint64_t ZeroFillWords(uint8_t* out);

}  // namespace zav::gen_arm64

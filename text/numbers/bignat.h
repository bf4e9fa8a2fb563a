// Exact arithmetic on big natural numbers for the decimal-to-double
// conversion: 32-bit limbs, least significant first, with the limb count
// kept by the caller beside an array of kBigLimbs limbs. Zero is the count
// 0; a number is trimmed when its top counted limb is nonzero. Nothing here
// allocates.
#pragma once

#include <cstdint>

namespace zav {

constexpr uint64_t kBigLimbs = 160;  // 5120 bits

// value = value * factor + addend (factor below 2^32); a final carry becomes
// a new top limb while fewer than kBigLimbs are in use.
void BigMulAdd(uint32_t* limbs, uint64_t* count, uint64_t factor, uint64_t addend);
// Significant bits (0 for zero); leading zero limbs are skipped.
uint64_t BigBitLen(const uint32_t* limbs, uint64_t count);
// Bit i; 0 for a negative i or one beyond the counted limbs.
uint64_t BigBit(const uint32_t* limbs, uint64_t count, int64_t i);
// Lowers the count while the top counted limb is 0.
void BigTrim(const uint32_t* limbs, uint64_t* count);
// value <<= shift, in place; the count grows by the whole limbs of the shift
// plus one (at most kBigLimbs), then the value is trimmed.
void BigShl(uint32_t* limbs, uint64_t* count, uint64_t shift);
// 1, 0 or -1 as A is above, equal to or below B (trimmed operands).
int64_t BigCmp(const uint32_t* a, uint64_t na, const uint32_t* b, uint64_t nb);
// A -= B (A >= B); trimmed.
void BigSub(uint32_t* a, uint64_t* na, const uint32_t* b, uint64_t nb);
// m * 2^e as a double, without rounding: at most 53 bits of m are kept
// (lower ones are shifted out), too large gives +infinity.
double MakeDouble(uint64_t m, int64_t e);
// The double nearest to value * 2^x, ties to even; sticky 1 says the true
// value lies strictly above that product.
double BigToDouble(const uint32_t* limbs, uint64_t count, int64_t x, uint64_t sticky);

}  // namespace zav

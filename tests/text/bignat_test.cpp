// The big-number layer and its two conversions to double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "text/numbers/bignat.h"
#include "tests/text/number_test_util.h"

namespace zav {
namespace {

using zav_test::Bits;
using zav_test::Num;

// Checks arithmetic on numbers held as 32-bit limbs, lowest first, with a limb count n, and then
// the two ways to a double, against worked values. FromU64 makes operands and sets n to the limbs
// in use, so 0 gets n = 0 and 2^32 gets n = 2. Multiplying, shifting, subtracting and trimming
// change number and count in place, so a test copies or rebuilds an operand before using it
// afresh.
Num FromU64(uint64_t v) {
  Num x;
  x.limb[0] = static_cast<uint32_t>(v);
  x.limb[1] = static_cast<uint32_t>(v >> 32);
  x.n = x.limb[1] != 0 ? 2 : x.limb[0] != 0 ? 1 : 0;
  return x;
}

TEST(BigNat, MulAdd) {
  Num x = FromU64(0xFFFFFFFFu);
  // 0xFFFFFFFF * 10 + 9 is 10 * 2^32 - 1: the low limb stays all ones and a carry of 9 becomes a
  // second limb.
  BigMulAdd(x.limb, &x.n, 10, 9);
  ASSERT_EQ(x.n, 2u);
  EXPECT_EQ(x.limb[0], 0xFFFFFFFFu);
  EXPECT_EQ(x.limb[1], 9u);
  Num z;
  BigMulAdd(z.limb, &z.n, 10, 7);  // a zero value becomes the addend
  EXPECT_EQ(z.n, 1u);
  EXPECT_EQ(z.limb[0], 7u);
  Num zz;
  BigMulAdd(zz.limb, &zz.n, 10, 0);
  EXPECT_EQ(zz.n, 0u);
  // At the capacity a final carry is dropped.
  Num full;
  for (uint64_t i = 0; i < kBigLimbs; ++i) full.limb[i] = 0xFFFFFFFFu;
  full.n = kBigLimbs;
  BigMulAdd(full.limb, &full.n, 2, 0);
  EXPECT_EQ(full.n, kBigLimbs);
}

TEST(BigNat, BitsAndTrim) {
  Num x = FromU64(0x100000000ull);
  EXPECT_EQ(BigBitLen(x.limb, x.n), 33u);
  EXPECT_EQ(BigBit(x.limb, x.n, 32), 1u);
  EXPECT_EQ(BigBit(x.limb, x.n, 31), 0u);
  EXPECT_EQ(BigBit(x.limb, x.n, -1), 0u);
  EXPECT_EQ(BigBit(x.limb, x.n, 64), 0u);
  Num z;
  EXPECT_EQ(BigBitLen(z.limb, 0), 0u);
  Num padded = FromU64(5);
  padded.n = 4;  // leading zero limbs
  EXPECT_EQ(BigBitLen(padded.limb, padded.n), 3u);
  BigTrim(padded.limb, &padded.n);
  EXPECT_EQ(padded.n, 1u);
}

TEST(BigNat, Shifts) {
  Num x = FromU64(0x8000000180000003ull);
  Num y = x;
  // A shift by 0 is its own edge case: taking the carry with a right shift by 32 - 0 would be
  // undefined on a 32-bit limb.
  BigShl(y.limb, &y.n, 0);
  EXPECT_EQ(y.n, 2u);
  EXPECT_EQ(y.limb[0], x.limb[0]);
  y = x;
  BigShl(y.limb, &y.n, 32);
  ASSERT_EQ(y.n, 3u);
  EXPECT_EQ(y.limb[0], 0u);
  EXPECT_EQ(y.limb[1], 0x80000003u);
  EXPECT_EQ(y.limb[2], 0x80000001u);
  y = x;
  // One limb plus one bit: 0x80000003 becomes 6 and carries 1, 0x80000001 becomes 2 + 1 = 3 and
  // carries 1 into a fourth limb.
  BigShl(y.limb, &y.n, 33);
  ASSERT_EQ(y.n, 4u);
  EXPECT_EQ(y.limb[0], 0u);
  EXPECT_EQ(y.limb[1], 0x00000006u);
  EXPECT_EQ(y.limb[2], 0x00000003u);
  EXPECT_EQ(y.limb[3], 0x00000001u);
  Num z;
  BigShl(z.limb, &z.n, 40);
  EXPECT_EQ(z.n, 0u);
}

TEST(BigNat, CompareAndSubtract) {
  Num a = FromU64(0x100000000ull), b = FromU64(1);
  EXPECT_EQ(BigCmp(a.limb, a.n, a.limb, a.n), 0);
  EXPECT_EQ(BigCmp(a.limb, a.n, b.limb, b.n), 1);
  EXPECT_EQ(BigCmp(b.limb, b.n, a.limb, a.n), -1);
  // The top limbs decide, although c has the smaller low limb.
  Num c = FromU64(0xFFFFFFFF00000000ull), d = FromU64(0xFFFFFFFE00000001ull);
  EXPECT_EQ(BigCmp(c.limb, c.n, d.limb, d.n), 1);
  // The borrow empties the top limb, so the count must drop to 1.
  BigSub(a.limb, &a.n, b.limb, b.n);
  EXPECT_EQ(a.n, 1u);
  EXPECT_EQ(a.limb[0], 0xFFFFFFFFu);
  Num e = FromU64(12345);
  BigSub(e.limb, &e.n, e.limb, e.n);
  EXPECT_EQ(e.n, 0u);
}

TEST(BigNat, ToDouble) {
  Num x = FromU64((1ull << 53) + 1);
  // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53. A last argument of 1
  // says that something nonzero lies below the limbs, which breaks the tie upwards.
  EXPECT_EQ(BigToDouble(x.limb, x.n, 0, 0), 9007199254740992.0);
  EXPECT_EQ(BigToDouble(x.limb, x.n, 0, 1), 9007199254740994.0);
  Num three = FromU64((1ull << 53) + 3);
  EXPECT_EQ(BigToDouble(three.limb, three.n, 0, 0), 9007199254740996.0);  // tie to even, up
  Num one = FromU64(1);
  // 2^-1075 is half the smallest subnormal: a tie to 0, or 1 with the sticky flag. A quarter stays
  // 0 even with the flag.
  EXPECT_EQ(Bits(BigToDouble(one.limb, one.n, -1075, 0)), 0u);
  EXPECT_EQ(Bits(BigToDouble(one.limb, one.n, -1075, 1)), 1u);
  EXPECT_EQ(Bits(BigToDouble(one.limb, one.n, -1076, 1)), 0u);
  Num t = FromU64(3);
  EXPECT_EQ(Bits(BigToDouble(t.limb, t.n, -1076, 0)), 1u);
  Num max = FromU64((1ull << 53) - 1);
  EXPECT_EQ(BigToDouble(max.limb, max.n, 971, 0), DBL_MAX);
  // This is halfway between DBL_MAX and 2^1024; the tie goes to the even side and overflows.
  Num over = FromU64((1ull << 54) - 1);
  EXPECT_TRUE(std::isinf(BigToDouble(over.limb, over.n, 970, 0)));
  Num zero;
  EXPECT_EQ(Bits(BigToDouble(zero.limb, 0, 5, 1)), 0u);
  // The largest subnormal rounds up into the smallest normal.
  Num sub = FromU64((1ull << 53) - 1);
  EXPECT_EQ(Bits(BigToDouble(sub.limb, sub.n, -1075, 0)), 0x0010000000000000ull);
  // A wide value: 2^200 + 1 keeps its sticky low bit.
  Num w = FromU64(1);
  BigShl(w.limb, &w.n, 200);
  w.limb[0] |= 1;
  EXPECT_EQ(BigToDouble(w.limb, w.n, 0, 0), std::ldexp(1.0, 200));
  Num h = FromU64((1ull << 53) + 1);  // a tie at bit 147, broken by bit 0
  BigShl(h.limb, &h.n, 147);
  EXPECT_EQ(BigToDouble(h.limb, h.n, 0, 0), std::ldexp(1.0, 200));
  h.limb[0] |= 1;
  EXPECT_EQ(BigToDouble(h.limb, h.n, 0, 0), std::ldexp(9007199254740994.0, 147));
}

TEST(BigNat, MakeDouble) {
  EXPECT_TRUE(std::isinf(MakeDouble(1, 1024)));
  EXPECT_EQ(Bits(MakeDouble(1, -1074)), 1u);
  EXPECT_EQ(MakeDouble(1, -1022), DBL_MIN);
  EXPECT_EQ(Bits(MakeDouble(0, 100)), 0u);
  EXPECT_EQ(MakeDouble(3, 2), 12.0);
  // More than 53 bits: the low ones are shifted out, not rounded.
  EXPECT_EQ(MakeDouble((1ull << 54) - 1, 0), 18014398509481982.0);
  // 2^52 * 2^-1074 = 2^-1022, the first value with the implicit bit set.
  EXPECT_EQ(MakeDouble(1ull << 52, -1074), DBL_MIN);
}

}  // namespace
}  // namespace zav

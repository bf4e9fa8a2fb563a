// Big natural numbers: multiply-add, shifts, comparison and subtraction,
// and the two routines that turn m * 2^e and a big value * 2^x into doubles.
#include <cstring>

#include "text/numbers/bignat.h"

namespace zav {

void BigMulAdd(uint32_t* limbs, uint64_t* count, uint64_t factor, uint64_t addend) {
  uint64_t carry = addend;
  uint64_t n = *count;
  for (uint64_t i = 0; i < n; ++i) {
    // With factor and addend below 2^32, the sum is at most 2^64 - 2^32, so 64 bits hold it and
    // the carry fits one limb.
    uint64_t t = static_cast<uint64_t>(limbs[i]) * factor + carry;
    limbs[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0 && n < kBigLimbs) {
    limbs[n] = static_cast<uint32_t>(carry);
    *count = n + 1;
  }
}

uint64_t BigBitLen(const uint32_t* limbs, uint64_t count) {
  uint64_t n = count;
  while (n > 0 && limbs[n - 1] == 0) --n;
  // Zero has to leave here: __builtin_clz is undefined for 0.
  if (n == 0) return 0;
  return (n - 1) * 32 + (32 - static_cast<uint64_t>(__builtin_clz(limbs[n - 1])));
}

uint64_t BigBit(const uint32_t* limbs, uint64_t count, int64_t i) {
  if (i < 0) return 0;
  uint64_t limb = static_cast<uint64_t>(i) >> 5;
  if (limb >= count) return 0;
  return (limbs[limb] >> (i & 31)) & 1;
}

void BigTrim(const uint32_t* limbs, uint64_t* count) {
  while (*count > 0 && limbs[*count - 1] == 0) --*count;
}

// Target limbs are written from the top down, so the shift works in place.
void BigShl(uint32_t* limbs, uint64_t* count, uint64_t shift) {
  uint64_t old = *count;
  if (shift == 0 || BigBitLen(limbs, old) == 0) return;
  uint64_t w = shift / 32;
  uint32_t b = static_cast<uint32_t>(shift % 32);
  uint64_t n = old + w + 1;
  if (n > kBigLimbs) n = kBigLimbs;
  for (uint64_t i = n; i-- > 0;) {
    uint64_t v = 0;
    if (i >= w) {
      // A shift of 40 gives w = 1 and b = 8: limb i takes limb i - 1 shifted up by 8, plus the top
      // 8 bits of limb i - 2.
      uint64_t j = i - w;
      if (j < old) v = static_cast<uint64_t>(limbs[j]) << b;
      if (b != 0 && j >= 1 && j - 1 < old) v |= static_cast<uint64_t>(limbs[j - 1]) >> (32 - b);
    }
    limbs[i] = static_cast<uint32_t>(v);
  }
  *count = n;
  BigTrim(limbs, count);
}

int64_t BigCmp(const uint32_t* a, uint64_t na, const uint32_t* b, uint64_t nb) {
  // Counts can decide only because both operands are trimmed; a leading zero limb would make the
  // smaller number look larger.
  if (na != nb) return na > nb ? 1 : -1;
  for (uint64_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

void BigSub(uint32_t* a, uint64_t* na, const uint32_t* b, uint64_t nb) {
  uint64_t borrow = 0;
  for (uint64_t i = 0; i < *na; ++i) {
    // This can reach 2^32 (borrow 1 plus a limb of all ones), hence the 64-bit type.
    uint64_t s = borrow + (i < nb ? b[i] : 0);
    if (a[i] >= s) {
      a[i] = static_cast<uint32_t>(a[i] - s);
      borrow = 0;
    } else {
      a[i] = static_cast<uint32_t>((uint64_t{1} << 32) + a[i] - s);
      borrow = 1;
    }
  }
  BigTrim(a, na);
}

namespace {

inline double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline uint64_t BitLen64(uint64_t m) { return m == 0 ? 0 : 64 - __builtin_clzll(m); }

}  // namespace

double MakeDouble(uint64_t m, int64_t e) {
  if (m == 0) return 0.0;
  int64_t k = static_cast<int64_t>(BitLen64(m));
  while (k > 53) {
    m >>= 1;
    ++e;
    --k;
  }
  // The top bit of m is worth 2^(k-1+e). For m = 3, e = 0: k = 2, be = 1024, and the mask drops
  // the implicit leading 1, leaving 1.5 * 2.
  int64_t be = k - 1 + e + 1023;
  if (be >= 0x7FF) return FromBits(0x7FF0000000000000ull);
  if (be >= 1) {
    uint64_t frac = (m << (53 - k)) & ((uint64_t{1} << 52) - 1);
    return FromBits((static_cast<uint64_t>(be) << 52) | frac);
  }
  // Subnormal: callers come with e + 1074 >= 0; anything below is cut.
  int64_t sh = e + 1074;
  if (sh >= 0) return FromBits(m << sh);
  // Shifting a 64-bit word by 64 or more is undefined, so that range yields 0 explicitly.
  return FromBits(sh <= -64 ? 0 : m >> -sh);
}

double BigToDouble(const uint32_t* limbs, uint64_t count, int64_t x, uint64_t sticky) {
  int64_t B = static_cast<int64_t>(BigBitLen(limbs, count));
  if (B == 0) return 0.0;
  int64_t t = B - 1 + x;
  int64_t p = 53;
  // Subnormals have fewer bits: p is 1 at t = -1074 and 0 at t = -1075, where m stays 0 and the
  // top bit becomes the rounding bit.
  if (t < -1022) p = 53 - (-1022 - t);
  int64_t d = B - p;
  if (d <= 0) {
    uint64_t m = 0;
    for (int64_t i = B - 1; i >= 0; --i) m = (m << 1) | BigBit(limbs, count, i);
    return MakeDouble(m, x);
  }
  uint64_t m = 0;
  for (int64_t i = B - 1; i >= d; --i) m = (m << 1) | BigBit(limbs, count, i);
  uint64_t round = BigBit(limbs, count, d - 1);
  uint64_t st = sticky != 0 ? 1 : 0;
  if (st == 0) {
    // Any bit below the rounding bit: whole zero limbs first, then the rest.
    int64_t below = d - 1;  // bits 0 .. below-1
    // With d = 70, below is 69: limbs 0 and 1 are tested whole, then bits 64 to 68 singly.
    uint64_t whole = below > 0 ? static_cast<uint64_t>(below) / 32 : 0;
    for (uint64_t l = 0; l < whole && l < count && st == 0; ++l) st = limbs[l] != 0;
    for (int64_t i = static_cast<int64_t>(whole) * 32; i < below && st == 0; ++i) {
      st = BigBit(limbs, count, i);
    }
  }
  // On an exact tie only an odd m goes up: 5 becomes 6, 4 stays. A carry to 2^53 is harmless, as
  // MakeDouble recounts the bits and shifts out a zero.
  if (round == 1 && (st == 1 || (m & 1) == 1)) ++m;
  return MakeDouble(m, d + x);
}

}  // namespace zav

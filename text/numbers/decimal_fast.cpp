// The 128-bit powers of ten and the fast exact step over them.
//
// The table is computed by the compiler from exact integer arithmetic: 5^q
// truncated to its top 128 bits for q >= 0, and 2^N / 5^k rounded down to
// its top 128 bits for 10^-k, so that every entry is a lower bound of the
// power with an error below one unit of its last bit.
//
// With w shifted up until its top bit is set and T the entry, the exact
// product lies in [w*T, w*T + w) in units of the product's lowest bit, so
// the top 64 bits of w * (top half of T) are exact unless the error can carry
// into them; then the low half of T is brought in, and where even the full
// 192-bit product cannot tell the carry, or where the bits below the
// rounding bit may be exactly zero with the rounding bit set (a possible
// tie), the step gives up and the caller takes the multi-precision path.
// Results outside the normal range give up too.
#include <cstring>

#include "text/numbers/decimal_fast.h"

namespace zav {
namespace {

constexpr int64_t kPow10Count = kPow10ApproxMax - kPow10ApproxMin + 1;

// A natural number for building the table: 32-bit limbs, least significant
// first. 5^308 has 716 bits; the quotients below start at 2^928.
struct TableNat {
  uint32_t limb[30] = {};
  int n = 0;

  constexpr void MulSmall(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t t = static_cast<uint64_t>(limb[i]) * f + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limb[n++] = static_cast<uint32_t>(carry);
  }
  constexpr int BitLen() const {
    if (n == 0) return 0;
    uint32_t top = limb[n - 1];
    int b = 0;
    while (top != 0) {
      top >>= 1;
      ++b;
    }
    return (n - 1) * 32 + b;
  }
  constexpr uint64_t Bit(int i) const {
    if (i < 0 || i / 32 >= n) return 0;
    return (limb[i / 32] >> (i % 32)) & 1;
  }
  // floor(value / f), in place.
  constexpr void DivSmall(uint32_t f) {
    uint64_t rem = 0;
    for (int i = n; i-- > 0;) {
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / f);
      rem = cur % f;
    }
    while (n > 0 && limb[n - 1] == 0) --n;
  }
  // The top 128 bits, filled up with zeros below a shorter value.
  constexpr void Top128(uint64_t* hi, uint64_t* lo) const {
    int len = BitLen();
    *hi = 0;
    *lo = 0;
    for (int i = len - 1; i >= len - 128; --i) {
      *hi = (*hi << 1) | (*lo >> 63);
      *lo = (*lo << 1) | Bit(i);
    }
  }
};

struct Pow10Table {
  Pow10Approx entry[kPow10Count];
};

constexpr Pow10Table BuildPow10Table() {
  Pow10Table t{};
  // 10^q = 5^q * 2^q: the top 128 bits of 5^q (shifted up while it has
  // fewer).
  TableNat p;
  p.limb[0] = 1;
  p.n = 1;
  for (int64_t q = 0; q <= kPow10ApproxMax; ++q) {
    if (q > 0) p.MulSmall(5);
    uint64_t hi = 0, lo = 0;
    p.Top128(&hi, &lo);
    t.entry[q - kPow10ApproxMin] = {hi, lo, q + p.BitLen() - 128};
  }
  // 10^-k = 2^-k * 2^-kTop * (2^kTop / 5^k). Dividing by 5 k times, each
  // time rounding down, gives floor(2^kTop / 5^k) exactly (nested floors of
  // divisions by integers compose), and its top 128 bits are its floor
  // divided by a power of two. 2^kTop / 5^342 keeps more than 128 bits.
  constexpr int kTop = 928;
  TableNat y;
  y.limb[kTop / 32] = 1;
  y.n = kTop / 32 + 1;
  for (int64_t k = 1; k <= -kPow10ApproxMin; ++k) {
    y.DivSmall(5);
    uint64_t hi = 0, lo = 0;
    y.Top128(&hi, &lo);
    t.entry[-k - kPow10ApproxMin] = {hi, lo, y.BitLen() - 128 - kTop - k};
  }
  return t;
}

constexpr Pow10Table kPow10Table = BuildPow10Table();

static_assert(kPow10Table.entry[0 - kPow10ApproxMin].hi == 1ull << 63 &&
              kPow10Table.entry[0 - kPow10ApproxMin].lo == 0 &&
              kPow10Table.entry[0 - kPow10ApproxMin].exp2 == -127);
static_assert(kPow10Table.entry[1 - kPow10ApproxMin].hi == 0xA000000000000000ull &&
              kPow10Table.entry[1 - kPow10ApproxMin].exp2 == -124);
// 1/10 = 0.000110011..._2: the top 128 bits are 0xCCCC...C, exponent -131.
static_assert(kPow10Table.entry[-1 - kPow10ApproxMin].hi == 0xCCCCCCCCCCCCCCCCull &&
              kPow10Table.entry[-1 - kPow10ApproxMin].lo == 0xCCCCCCCCCCCCCCCCull &&
              kPow10Table.entry[-1 - kPow10ApproxMin].exp2 == -131);

}  // namespace

const Pow10Approx& Pow10ApproxOf(int64_t q) { return kPow10Table.entry[q - kPow10ApproxMin]; }

bool FastDecimalToDouble(uint64_t w, int64_t q, double* out) {
  if (w == 0 || q < kPow10ApproxMin || q > kPow10ApproxMax) return false;
  const Pow10Approx& p = kPow10Table.entry[q - kPow10ApproxMin];
  int clz = __builtin_clzll(w);
  w <<= clz;
  unsigned __int128 x = static_cast<unsigned __int128>(w) * p.hi;
  uint64_t xhi = static_cast<uint64_t>(x >> 64);
  uint64_t xlo = static_cast<uint64_t>(x);
  if ((xhi & 0x1FF) == 0x1FF && xlo + w < w) {
    // The error may carry into the top 64 bits: take the full product.
    unsigned __int128 y = static_cast<unsigned __int128>(w) * p.lo;
    uint64_t yhi = static_cast<uint64_t>(y >> 64);
    uint64_t ylo = static_cast<uint64_t>(y);
    uint64_t mlo = xlo + yhi;
    uint64_t mhi = xhi + (mlo < xlo ? 1 : 0);
    if ((mhi & 0x1FF) == 0x1FF && mlo + 1 == 0 && ylo + w < w) return false;
    xhi = mhi;
    xlo = mlo;
  }
  // The top bit of the product is bit 127 or 126: keep 54 bits, the last
  // one the rounding bit.
  uint64_t msb = xhi >> 63;
  uint64_t m = xhi >> (msb + 9);
  int64_t biased = p.exp2 - clz + 1213 + static_cast<int64_t>(msb);
  // Rounding bit set, even below it and nothing visible under it: it may be
  // an exact tie, which the approximation cannot tell.
  if (xlo == 0 && (xhi & 0x1FF) == 0 && (m & 3) == 1) return false;
  if (biased < 1) return false;  // subnormal: the precision is less than 53 bits
  m += m & 1;
  m >>= 1;
  if ((m >> 53) != 0) {
    m >>= 1;
    biased += 1;
  }
  if (biased >= 0x7FF) return false;
  uint64_t bits = (static_cast<uint64_t>(biased) << 52) | (m & ((1ull << 52) - 1));
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

}  // namespace zav

// The last stage of the number readers: checking a number token, choosing
// its base and form, converting it, and the exact decimal-to-double
// conversion under it.
//
// DecimalToDouble keeps up to 780 significant digits; a nonzero digit beyond
// them becomes a sticky digit 1 one place further down. No midpoint between
// two doubles needs more than about 770 significant digits, so the kept
// digits and the sticky digit round exactly like the full input.
#include <cstring>

#include "text/numbers/bignat.h"
#include "text/numbers/decimal_fast.h"
#include "text/numbers/number_core.h"
#include "text/text.h"

namespace zav {
namespace {

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline uint8_t At(const char* p) { return static_cast<uint8_t>(*p); }

const char kHexDigits[] = "0123456789aAbBcCdDeEfF";
const char kOctDigits[] = "01234567";
const char kBinDigits[] = "01";
const char kDecDigits[] = "0123456789";

// The first character of [p, end) that is not a decimal digit, or end.
const char* FirstNonDigit(const char* p, const char* end) {
  while (p < end && IsDigit(At(p))) ++p;
  return p;
}

void StoreValue(void* slot, const void* bits) {
  if (slot != nullptr) std::memcpy(slot, bits, 8);
}

// Truncation toward zero that saturates at the 64-bit limits.
int64_t TruncSaturate(double d) {
  if (d != d) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Steps 8 and 9: the integer in base from the digits [p, end), wrapping
// modulo 2^64, stored as the mode asks.
void StoreInteger(int64_t mode, const char* p, const char* end, int64_t base, int64_t negative,
                  int64_t* ival, void* value) {
  uint64_t v = 0;
  for (; p < end; ++p) v = v * static_cast<uint64_t>(base) + HexDigitValue(At(p));
  if (negative == 1) v = 0 - v;
  if (TypedMode(mode)) {
    if (ival != nullptr) *ival = 1;
    StoreValue(value, &v);
  } else if (ival != nullptr) {
    *ival = static_cast<int64_t>(v);
  }
}

}  // namespace

uint8_t HexDigitValue(uint8_t c) {
  if (c <= 0x40) return static_cast<uint8_t>(c - 0x30);
  if (c <= 0x60) return static_cast<uint8_t>(c - 0x37);
  return static_cast<uint8_t>(c - 0x57);
}

// The token runs from *cursor; end is its last character (detect 1) or one
// past its digits (detect 0, or when the mode forces the base). Every
// character is checked before anything is stored, so an error leaves the
// cursor and the slots as they were.
int64_t ConvertNumberMode(int64_t mode, const char** cursor, const char* end, int64_t base,
                          int64_t negative, int64_t detect, int64_t* ival, void* value) {
  const char* start = *cursor;
  auto report = [&](const char* q) { return (q - start) + negative + 1; };

  if (detect == 0) {
    StoreInteger(mode, start, end, base, negative, ival, value);
    *cursor = end;
    return 0;
  }

  uint8_t last = At(end);
  if (!IsDigit(last)) {
    // Suffix letters and the bases that the mode forces.
    const char* set;
    if (last == 'h' || last == 'H' || mode == 1) {
      set = kHexDigits, base = 16;
    } else if (last == 'b' || last == 'B') {
      set = kBinDigits, base = 2;
    } else if (last == 'o' || last == 'O' || mode == 4) {
      set = kOctDigits, base = 8;
    } else if (mode == 2) {
      set = kDecDigits, base = 10;
    } else {
      return report(end);
    }
    if (end <= start) return report(start);
    for (const char* q = start; q < end; ++q) {
      if (std::strchr(set, At(q)) == nullptr) return report(q);
    }
    StoreInteger(mode, start, end, base, negative, ival, value);
    *cursor = end;
    return 0;
  }

  end = end + 1;  // one past the token
  if (value == nullptr) {
    const char* q = FirstNonDigit(start, end);
    if (q < end) return report(q);
    StoreInteger(mode, start, end, 10, negative, ival, value);
    *cursor = end;
    return 0;
  }

  // The point or the "e" that starts the fraction or the exponent.
  const char* mark;
  if (At(start) == '.') {
    uint8_t next = At(start + 1);
    if (!IsDigit(next) && next != 'e') return report(start + 1);
    mark = start;
  } else {
    mark = start;
    while (mark < end && At(mark) != '.' && At(mark) != 'e') ++mark;
    if (mark == end) {
      const char* q = FirstNonDigit(start, end);
      if (q < end) return report(q);
      StoreInteger(mode, start, end, 10, negative, ival, value);
      *cursor = end;
      return 0;
    }
    if (mark == start) {
      // An exponent with no digit before it.
      const char* q = start;
      while (*q != 0 && (IsDigit(At(q)) || At(q) == 'e')) ++q;
      return report(q);
    }
    const char* q = FirstNonDigit(start, mark);
    if (q < mark) return report(q);
  }

  const char* epos = mark;
  while (epos < end - 1 && At(epos) != 'e') ++epos;
  const char* frac = mark + 1;
  const char* frac_end = end;
  int64_t exp10 = 0;
  if (epos < end - 1) {
    const char* after = epos + 1;
    const char* digits;
    bool minus = false;
    if (IsDigit(At(after))) {
      digits = after;
    } else if ((At(after) == '+' || At(after) == '-') && IsDigit(At(after + 1))) {
      minus = At(after) == '-';
      digits = after + 1;
    } else {
      return report(after);
    }
    const char* q = FirstNonDigit(digits, end);
    if (q < end) return report(q);
    // An exponent far past any double's reach stops growing: its further
    // digits change nothing, and the count may not wrap round to a small
    // one (1e18446744073709551616 is no 1).
    constexpr uint64_t kExponentCap = 100000000000000000ull;  // 1e17
    uint64_t ev = 0;
    for (q = digits; q < end; ++q) {
      if (ev < kExponentCap) ev = ev * 10 + static_cast<uint64_t>(At(q) - '0');
    }
    exp10 = minus ? -static_cast<int64_t>(ev) : static_cast<int64_t>(ev);
    if (At(mark) == '.') {
      frac_end = epos;
    } else {
      frac = frac_end = epos;  // no fraction
    }
  }
  const char* q = FirstNonDigit(frac, frac_end);
  if (q < frac_end) return report(q);

  double d = DecimalToDouble(start, static_cast<uint64_t>(mark - start), frac,
                             static_cast<uint64_t>(frac_end - frac), exp10);
  if (negative == 1) d *= -1.0;
  StoreValue(value, &d);
  if (ival != nullptr) *ival = TypedMode(mode) ? 2 : TruncSaturate(d);
  *cursor = end;
  return 0;
}

int64_t TStrUtil::ConvertNumber(const char** cursor, const char* end, int64_t base,
                                int64_t negative, int64_t detect, int64_t* ival,
                                void* value) const {
  return ConvertNumberMode(NumMode, cursor, end, base, negative, detect, ival, value);
}

namespace {

constexpr uint64_t kMaxDigits = 780;
// 10^0 .. 10^22, each exactly a double.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};

struct Big {
  uint32_t limb[kBigLimbs];
  uint64_t n = 0;
};

// value = value * 10^k, nine decimal places at a time.
void MulPow10(Big* b, uint64_t k) {
  while (k >= 9) {
    BigMulAdd(b->limb, &b->n, kPow10[9], 0);
    k -= 9;
  }
  if (k > 0) BigMulAdd(b->limb, &b->n, kPow10[k], 0);
}

// A big number from decimal digit values, nine at a time.
void FromDigits(Big* b, const uint8_t* dig, uint64_t n) {
  b->n = 0;
  for (uint64_t i = 0; i < n;) {
    uint64_t k = n - i < 9 ? n - i : 9;
    uint64_t chunk = 0;
    for (uint64_t j = 0; j < k; ++j) chunk = chunk * 10 + dig[i + j];
    BigMulAdd(b->limb, &b->n, kPow10[k], chunk);
    i += k;
  }
}

// In-place shift left by one bit with bit as the new lowest bit.
void Shl1(Big* b, uint32_t bit) {
  uint32_t carry = bit;
  for (uint64_t i = 0; i < b->n; ++i) {
    uint32_t v = b->limb[i];
    b->limb[i] = (v << 1) | carry;
    carry = v >> 31;
  }
  if (carry != 0 && b->n < kBigLimbs) b->limb[b->n++] = carry;
}

// N / M by one quotient bit per bit of N. While the remainder has fewer bits
// than M it only collects the top bits of N and no quotient bit can be 1, so
// the first bitlen(M) - 1 steps are taken at once. Returns the sticky flag
// (remainder nonzero).
uint64_t DivideBits(const Big& N, const Big& M, Big* Q) {
  uint64_t nbits = BigBitLen(N.limb, N.n);
  uint64_t mbits = BigBitLen(M.limb, M.n);
  Big R;
  Q->n = 0;
  uint64_t pre = mbits - 1 < nbits ? mbits - 1 : nbits;
  uint64_t rest = nbits - pre;  // bits still to bring down: rest-1 .. 0
  // R = N >> rest
  uint64_t w = rest / 32;
  uint32_t b = static_cast<uint32_t>(rest % 32);
  R.n = 0;
  for (uint64_t i = 0; i + w < N.n; ++i) {
    uint64_t v = N.limb[i + w] >> b;
    if (b != 0 && i + w + 1 < N.n) v |= static_cast<uint64_t>(N.limb[i + w + 1]) << (32 - b);
    R.limb[i] = static_cast<uint32_t>(v);
    R.n = i + 1;
  }
  BigTrim(R.limb, &R.n);
  for (uint64_t i = rest; i-- > 0;) {
    Shl1(&R, static_cast<uint32_t>(BigBit(N.limb, N.n, static_cast<int64_t>(i))));
    Shl1(Q, 0);
    if (BigCmp(R.limb, R.n, M.limb, M.n) >= 0) {
      BigSub(R.limb, &R.n, M.limb, M.n);
      if (Q->n == 0) {
        Q->limb[0] = 1;
        Q->n = 1;
      } else {
        Q->limb[0] |= 1;
      }
    }
  }
  return R.n != 0 ? 1 : 0;
}


// The exact decimal value of the digits, multiplied by 10^exp10, as the
// correctly rounded double. With fast set, short inputs with small
// exponents take Clinger's path (both operands exact doubles, so one
// rounding), and most others the 128-bit step; whatever those cannot settle
// goes through the multi-precision path, as every input does without fast.
//
// The exponent bookkeeping runs in 128 bits: the digit counts and the given
// exponent are each within 64 bits, so no adjustment can wrap.
double DecimalToDoubleWith(const char* int_digits, uint64_t int_count, const char* frac_digits,
                           uint64_t frac_count, int64_t exp10, bool fast) {
  uint8_t dig[kMaxDigits + 1];
  uint64_t n = 0;
  __int128 e = exp10;
  bool dropped = false;
  // Integer digits: leading zeros are skipped, the next ones kept while
  // there is room, and each one beyond raises the exponent.
  uint64_t pos = 0;
  while (pos < int_count && int_digits[pos] == '0') ++pos;
  uint64_t take = int_count - pos < kMaxDigits ? int_count - pos : kMaxDigits;
  for (uint64_t j = 0; j < take; ++j) dig[j] = static_cast<uint8_t>(At(int_digits + pos + j) - '0');
  n = take;
  for (pos += take; pos < int_count; ++pos) {
    e += 1;
    if (int_digits[pos] != '0') dropped = true;
  }
  // Fraction digits: each one lowers the exponent up to the last one kept;
  // leading zeros of the whole number only lower it.
  pos = 0;
  if (n == 0) {
    while (pos < frac_count && frac_digits[pos] == '0') ++pos;
    e -= pos;
  }
  take = frac_count - pos < kMaxDigits - n ? frac_count - pos : kMaxDigits - n;
  for (uint64_t j = 0; j < take; ++j) {
    dig[n + j] = static_cast<uint8_t>(At(frac_digits + pos + j) - '0');
  }
  n += take;
  e -= take;
  for (pos += take; pos < frac_count; ++pos) {
    if (frac_digits[pos] != '0') dropped = true;
  }
  if (n == 0) return 0.0;
  if (dropped) {
    dig[n++] = 1;
    e -= 1;
  }
  while (n > 1 && dig[n - 1] == 0) {
    --n;
    e += 1;
  }
  __int128 scale = static_cast<__int128>(n) + e;
  if (scale > 310) return __builtin_inf();
  if (scale < -324) return 0.0;
  int64_t ex = static_cast<int64_t>(e);  // now within [-1105, 310]

  if (fast) {
    if (n <= 15 && ex >= -22 && ex <= 22) {
      double v = 0.0;
      for (uint64_t i = 0; i < n; ++i) v = v * 10.0 + dig[i];
      double p = kExactPow10[ex < 0 ? -ex : ex];
      return ex >= 0 ? v * p : v / p;
    }
    // The first 19 digits as w; a longer value lies strictly between
    // w * 10^q and (w + 1) * 10^q (its last digit is nonzero), so where
    // both round to the same double, so does the value.
    uint64_t k = n < 19 ? n : 19;
    uint64_t w = 0;
    for (uint64_t i = 0; i < k; ++i) w = w * 10 + dig[i];
    int64_t q = ex + static_cast<int64_t>(n - k);
    double r;
    if (FastDecimalToDouble(w, q, &r)) {
      if (k == n) return r;
      double r1;
      if (FastDecimalToDouble(w + 1, q, &r1) && r1 == r) return r;
    }
  }

  Big N;
  FromDigits(&N, dig, n);
  if (ex >= 0) {
    MulPow10(&N, static_cast<uint64_t>(ex));
    return BigToDouble(N.limb, N.n, 0, 0);
  }
  Big M;
  M.limb[0] = 1;
  M.n = 1;
  MulPow10(&M, static_cast<uint64_t>(-ex));
  int64_t s = static_cast<int64_t>(BigBitLen(M.limb, M.n)) + 55 -
              static_cast<int64_t>(BigBitLen(N.limb, N.n));
  if (s < 0) s = 0;
  BigShl(N.limb, &N.n, static_cast<uint64_t>(s));
  Big Q;
  uint64_t sticky = DivideBits(N, M, &Q);
  return BigToDouble(Q.limb, Q.n, -s, sticky);
}

}  // namespace

double DecimalToDouble(const char* int_digits, uint64_t int_count, const char* frac_digits,
                       uint64_t frac_count, int64_t exp10) {
  return DecimalToDoubleWith(int_digits, int_count, frac_digits, frac_count, exp10, true);
}

double DecimalToDoubleBig(const char* int_digits, uint64_t int_count, const char* frac_digits,
                          uint64_t frac_count, int64_t exp10) {
  return DecimalToDoubleWith(int_digits, int_count, frac_digits, frac_count, exp10, false);
}

}  // namespace zav

// Ed25519 signature verification (pure Ed25519: no context, no pre-hash) in
// the engine's own code, on field elements of sixteen 16-bit limbs.
//
// The check is the cofactorless one: the encoding of [S]B - [h]A must equal
// R byte for byte, where h = SHA-512(R || A || message) mod L. R is never
// decoded, so an R that is not a canonical point encoding never verifies.
// All field and point work runs fixed loop counts with branch-free swaps;
// only the comparisons of public bytes stop at their first difference.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/detail/ed25519_internal.h"
#include "platform/platform.h"

namespace zav::crypto_detail {

const FieldElem EdD = {{0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070, 0xe898,
                        0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203}};
const FieldElem EdD2 = {{0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0, 0xd130,
                         0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406}};
const FieldElem EdSqrtM1 = {{0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43, 0xd7a7,
                             0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83}};
const FieldElem EdBaseX = {{0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c, 0xdc5c,
                            0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169}};
const FieldElem EdBaseY = {{0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                            0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666}};
const FieldElem FieldOne = {{1}};
const FieldElem FieldZero = {{0}};
const int64_t EdOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

namespace {

constexpr uint64_t kEdSignatureBytes = 64;
constexpr uint64_t kEdKeyBytes = 32;

}  // namespace

void FieldCopy(FieldElem* out, const FieldElem& a) {
  for (int i = 0; i < 16; ++i) out->limb[i] = a.limb[i];
}

// One pass that brings limbs 1 to 15 into [0, 2^16): each limb's carry goes
// to the next, the top limb's to limb 0 times 38 (2^256 = 38 mod p). The
// bias of 2^16 keeps the shifted value's sign handling uniform.
void FieldCarry(FieldElem* o) {
  int64_t* l = o->limb;
  for (int i = 0; i < 16; ++i) {
    l[i] += 1 << 16;
    const int64_t c = l[i] >> 16;
    if (i < 15)
      l[i + 1] += c - 1;
    else
      l[0] += 38 * (c - 1);
    l[i] -= c * 65536;
  }
}

void FieldSelect(FieldElem* p, FieldElem* q, int64_t bit) {
  const int64_t mask = ~(bit - 1);
  for (int i = 0; i < 16; ++i) {
    const int64_t t = mask & (p->limb[i] ^ q->limb[i]);
    p->limb[i] ^= t;
    q->limb[i] ^= t;
  }
}

// Three carry passes, then subtracts p twice where that does not borrow,
// which leaves the value in [0, p).
void FieldPack(uint8_t out[32], const FieldElem& a) {
  FieldElem t, m;
  FieldCopy(&t, a);
  FieldCarry(&t);
  FieldCarry(&t);
  FieldCarry(&t);
  for (int pass = 0; pass < 2; ++pass) {
    m.limb[0] = t.limb[0] - 0xffed;
    for (int i = 1; i < 15; ++i) {
      m.limb[i] = t.limb[i] - 0xffff - ((m.limb[i - 1] >> 16) & 1);
      m.limb[i - 1] &= 0xffff;
    }
    m.limb[15] = t.limb[15] - 0x7fff - ((m.limb[14] >> 16) & 1);
    const int64_t borrow = (m.limb[15] >> 16) & 1;
    m.limb[14] &= 0xffff;
    FieldSelect(&t, &m, 1 - borrow);
  }
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(t.limb[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((t.limb[i] >> 8) & 0xff);
  }
}

void FieldUnpack(FieldElem* out, const uint8_t in[32]) {
  for (int i = 0; i < 16; ++i)
    out->limb[i] = static_cast<int64_t>(in[2 * i]) + (static_cast<int64_t>(in[2 * i + 1]) << 8);
  out->limb[15] &= 0x7fff;
}

int FieldNotEqual(const FieldElem& a, const FieldElem& b) {
  uint8_t pa[32], pb[32];
  FieldPack(pa, a);
  FieldPack(pb, b);
  for (int i = 0; i < 32; ++i)
    if (pa[i] != pb[i]) return 1;
  return 0;
}

int FieldParity(const FieldElem& a) {
  uint8_t packed[32];
  FieldPack(packed, a);
  return packed[0] & 1;
}

void FieldAdd(FieldElem* out, const FieldElem& a, const FieldElem& b) {
  for (int i = 0; i < 16; ++i) out->limb[i] = a.limb[i] + b.limb[i];
}

void FieldSub(FieldElem* out, const FieldElem& a, const FieldElem& b) {
  for (int i = 0; i < 16; ++i) out->limb[i] = a.limb[i] - b.limb[i];
}

// The plain 16 by 16 product into 31 words, the upper 15 folded down times
// 38, then two carry passes.
void FieldMul(FieldElem* out, const FieldElem& a, const FieldElem& b) {
  int64_t t[31] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) t[i + j] += a.limb[i] * b.limb[j];
  for (int k = 0; k < 15; ++k) t[k] += 38 * t[k + 16];
  for (int i = 0; i < 16; ++i) out->limb[i] = t[i];
  FieldCarry(out);
  FieldCarry(out);
}

void FieldSquare(FieldElem* out, const FieldElem& a) { FieldMul(out, a, a); }

// a^(p - 2): the exponent's bits are all ones but bits 2 and 4.
void FieldInvert(FieldElem* out, const FieldElem& a) {
  FieldElem c;
  FieldCopy(&c, a);
  for (int e = 253; e >= 0; --e) {
    FieldSquare(&c, c);
    if (e != 2 && e != 4) FieldMul(&c, c, a);
  }
  FieldCopy(out, c);
}

// a^(2^252 - 3): the exponent's bits are all ones but bit 1.
void FieldPowP58(FieldElem* out, const FieldElem& a) {
  FieldElem c;
  FieldCopy(&c, a);
  for (int e = 250; e >= 0; --e) {
    FieldSquare(&c, c);
    if (e != 1) FieldMul(&c, c, a);
  }
  FieldCopy(out, c);
}

// The unified addition of extended coordinates (k = 2d); it also doubles.
void EdPointAdd(EdPoint* p, const EdPoint& q) {
  FieldElem a, b, c, dd, e, f, g, h, t;
  FieldSub(&a, p->Y, p->X);
  FieldSub(&t, q.Y, q.X);
  FieldMul(&a, a, t);
  FieldAdd(&b, p->X, p->Y);
  FieldAdd(&t, q.X, q.Y);
  FieldMul(&b, b, t);
  FieldMul(&c, p->T, q.T);
  FieldMul(&c, c, EdD2);
  FieldMul(&dd, p->Z, q.Z);
  FieldAdd(&dd, dd, dd);
  FieldSub(&e, b, a);
  FieldSub(&f, dd, c);
  FieldAdd(&g, dd, c);
  FieldAdd(&h, b, a);
  FieldMul(&p->X, e, f);
  FieldMul(&p->Y, h, g);
  FieldMul(&p->Z, g, f);
  FieldMul(&p->T, e, h);
}

void EdPointSwap(EdPoint* p, EdPoint* q, int64_t bit) {
  FieldSelect(&p->X, &q->X, bit);
  FieldSelect(&p->Y, &q->Y, bit);
  FieldSelect(&p->Z, &q->Z, bit);
  FieldSelect(&p->T, &q->T, bit);
}

void EdPointEncode(uint8_t out[32], const EdPoint& p) {
  FieldElem zi, x, y;
  FieldInvert(&zi, p.Z);
  FieldMul(&x, p.X, zi);
  FieldMul(&y, p.Y, zi);
  FieldPack(out, y);
  out[31] ^= static_cast<uint8_t>(FieldParity(x) << 7);
}

// The ladder over the scalar's 256 bits from the top: both additions run at
// every step whatever the bit.
void EdScalarMul(EdPoint* p, EdPoint* q, const uint8_t s[32]) {
  FieldCopy(&p->X, FieldZero);
  FieldCopy(&p->Y, FieldOne);
  FieldCopy(&p->Z, FieldOne);
  FieldCopy(&p->T, FieldZero);
  for (int i = 255; i >= 0; --i) {
    const int64_t bit = (s[i / 8] >> (i & 7)) & 1;
    EdPointSwap(p, q, bit);
    EdPointAdd(q, *p);
    EdPointAdd(p, *p);
    EdPointSwap(p, q, bit);
  }
}

void EdScalarMulBase(EdPoint* p, const uint8_t s[32]) {
  EdPoint q;
  FieldCopy(&q.X, EdBaseX);
  FieldCopy(&q.Y, EdBaseY);
  FieldCopy(&q.Z, FieldOne);
  FieldMul(&q.T, EdBaseX, EdBaseY);
  EdScalarMul(p, &q, s);
}

int EdDecodeNegated(EdPoint* out, const uint8_t s[32]) {
  // 1. y must be below p: refuse 2^255 - 19 .. 2^255 - 1 in bits 0 to 254.
  bool yAtLeastP = (s[31] & 0x7f) == 0x7f && s[0] >= 0xed;
  for (int i = 1; i < 31 && yAtLeastP; ++i) yAtLeastP = s[i] == 0xff;
  if (yAtLeastP) return -1;

  // 2, 3. y, num = y^2 - 1, den = d y^2 + 1.
  FieldElem num, den, den2, den4, den6, t, x, check;
  FieldCopy(&out->Z, FieldOne);
  FieldUnpack(&out->Y, s);
  FieldSquare(&num, out->Y);
  FieldMul(&den, num, EdD);
  FieldSub(&num, num, out->Z);
  FieldAdd(&den, out->Z, den);

  // 4. x = num den^3 (num den^7)^((p - 5) / 8).
  FieldSquare(&den2, den);
  FieldSquare(&den4, den2);
  FieldMul(&den6, den4, den2);
  FieldMul(&t, den6, num);
  FieldMul(&t, t, den);
  FieldPowP58(&t, t);
  FieldMul(&t, t, num);
  FieldMul(&t, t, den);
  FieldMul(&t, t, den);
  FieldMul(&x, t, den);

  // 5, 6. x^2 den must be num, after at most one factor of sqrt(-1).
  FieldSquare(&check, x);
  FieldMul(&check, check, den);
  if (FieldNotEqual(check, num)) FieldMul(&x, x, EdSqrtM1);
  FieldSquare(&check, x);
  FieldMul(&check, check, den);
  if (FieldNotEqual(check, num)) return -1;

  // 7. x = 0 has no negative: the sign bit must be clear.
  const int sign = s[31] >> 7;
  if (!FieldNotEqual(x, FieldZero) && sign == 1) return -1;

  // 8, 9. Keep the x of the opposite parity to the sign: that is -A.
  if (FieldParity(x) == sign) FieldSub(&x, FieldZero, x);
  FieldCopy(&out->X, x);
  FieldMul(&out->T, out->X, out->Y);
  return 0;
}

// Folds the upper bytes down (2^256 = -16 (L - 2^252) mod L), then takes
// off the multiple of L left in the top nibble and propagates the carries.
void ScalarModOrder(uint8_t out[32], int64_t x[64]) {
  for (int i = 63; i >= 32; --i) {
    int64_t carry = 0;
    int j = i - 32;
    for (; j < i - 12; ++j) {
      x[j] += carry - 16 * x[i] * EdOrder[j - (i - 32)];
      carry = (x[j] + 128) >> 8;
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  int64_t carry = 0;
  for (int j = 0; j < 32; ++j) {
    x[j] += carry - (x[31] >> 4) * EdOrder[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (int j = 0; j < 32; ++j) x[j] -= carry * EdOrder[j];
  for (int i = 0; i < 32; ++i) {
    x[i + 1] += x[i] >> 8;
    out[i] = static_cast<uint8_t>(x[i] & 255);
  }
}

void ScalarReduce(uint8_t buf[64]) {
  int64_t x[64];
  for (int i = 0; i < 64; ++i) x[i] = buf[i];
  for (int i = 0; i < 64; ++i) buf[i] = 0;
  ScalarModOrder(buf, x);
}

}  // namespace zav::crypto_detail

using namespace zav::crypto_detail;

namespace {

// S < L as little-endian numbers, compared from the top byte down.
bool ScalarBelowOrder(const uint8_t s[32]) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != EdOrder[i]) return s[i] < EdOrder[i];
  }
  return false;  // S equal to L
}

}  // namespace

extern "C" int Ed25519Verify(const uint8_t* signature, const uint8_t* message, uint64_t length,
                             const uint8_t* publicKey) {
  // 1. The arguments.
  if (signature == nullptr || publicKey == nullptr) return 0;
  if (message == nullptr && length != 0) return 0;
  // 2. S must be below L (S = L is refused too).
  const uint8_t* r = signature;
  const uint8_t* s = signature + 32;
  if (!ScalarBelowOrder(s)) return 0;
  // 3. -A from the public key.
  EdPoint negA;
  if (EdDecodeNegated(&negA, publicKey) != 0) return 0;
  // 4. R || A || message in one block: a length whose block size would
  // wrap is refused rather than copied into too small a block.
  if (length > UINT64_MAX - kEdSignatureBytes) return 0;
  uint8_t* input = static_cast<uint8_t*>(platform_malloc(length + kEdSignatureBytes));
  if (input == nullptr) return 0;
  std::memcpy(input, r, 32);
  std::memcpy(input + 32, publicKey, kEdKeyBytes);
  if (length != 0) std::memcpy(input + 64, message, length);
  // 5, 6. h = SHA-512 of it, mod L.
  uint8_t h[64];
  Sha512Digest(input, length + 64, h);
  platform_free(input);
  ScalarReduce(h);
  // 7. P = h (-A) + S B.
  EdPoint p, q;
  EdScalarMul(&p, &negA, h);
  EdScalarMulBase(&q, s);
  EdPointAdd(&p, q);
  // 8. Its encoding must be R.
  uint8_t encoded[32];
  EdPointEncode(encoded, p);
  for (int i = 0; i < 32; ++i)
    if (encoded[i] != r[i]) return 0;
  return 1;
}

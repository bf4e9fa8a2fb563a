// Private: the field and point arithmetic behind Ed25519Verify, open to its
// tests.
//
// A field element mod p = 2^255 - 19 is sixteen signed 64-bit limbs, limb i
// weighing 2^(16 i). Limbs are not kept reduced: after a carry pass limbs 1
// to 15 lie in [0, 2^16) and limb 0 also holds the folded carry of the top
// limb; sums and differences may leave them negative or above 2^16 until
// the next product. Only FieldPack gives the canonical value.
#pragma once

#include <cstdint>

namespace zav::crypto_detail {

struct FieldElem {
  int64_t limb[16];
};

// A point of -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates:
// x = X/Z, y = Y/Z, x y = T/Z.
struct EdPoint {
  FieldElem X, Y, Z, T;
};

extern const FieldElem EdD;       // d = -121665/121666
extern const FieldElem EdD2;      // 2 d
extern const FieldElem EdSqrtM1;  // 2^((p-1)/4), a square root of -1
extern const FieldElem EdBaseX;   // x of the base point B (the even root)
extern const FieldElem EdBaseY;   // y of the base point B, 4/5
extern const FieldElem FieldOne;
extern const FieldElem FieldZero;
// The order L of B (2^252 + 27742317777372353535851937790883648493), its 32
// little-endian bytes each widened to a word.
extern const int64_t EdOrder[32];

// Each writes its first argument, which may be one of the inputs.
void FieldCopy(FieldElem* out, const FieldElem& a);
void FieldCarry(FieldElem* o);
// Swaps p and q when bit is 1, through a mask and no branch.
void FieldSelect(FieldElem* p, FieldElem* q, int64_t bit);
void FieldPack(uint8_t out[32], const FieldElem& a);
void FieldUnpack(FieldElem* out, const uint8_t in[32]);  // bit 255 is dropped
// 1 when the canonical encodings differ, else 0.
int FieldNotEqual(const FieldElem& a, const FieldElem& b);
int FieldParity(const FieldElem& a);
void FieldAdd(FieldElem* out, const FieldElem& a, const FieldElem& b);
void FieldSub(FieldElem* out, const FieldElem& a, const FieldElem& b);
void FieldMul(FieldElem* out, const FieldElem& a, const FieldElem& b);
void FieldSquare(FieldElem* out, const FieldElem& a);
void FieldInvert(FieldElem* out, const FieldElem& a);
void FieldPowP58(FieldElem* out, const FieldElem& a);  // a^(2^252 - 3)

void EdPointAdd(EdPoint* p, const EdPoint& q);  // p = p + q
void EdPointSwap(EdPoint* p, EdPoint* q, int64_t bit);
void EdPointEncode(uint8_t out[32], const EdPoint& p);
// p = s q; q is working space and changes.
void EdScalarMul(EdPoint* p, EdPoint* q, const uint8_t s[32]);
void EdScalarMulBase(EdPoint* p, const uint8_t s[32]);
// Decodes a public key into -A; 0, or -1 when the encoding is refused.
int EdDecodeNegated(EdPoint* out, const uint8_t encoding[32]);

// The 512-bit little-endian number in buf mod L: bytes 0..31 take the
// result, bytes 32..63 become zero.
void ScalarReduce(uint8_t buf[64]);
void ScalarModOrder(uint8_t out[32], int64_t x[64]);

}  // namespace zav::crypto_detail

// Ed25519 verification in the engine's own code: the published vectors, any
// changed bit, the range of S, keys that are refused or that decode to the
// neutral point, non-canonical R, and the argument checks; the field and
// scalar arithmetic underneath on values whose results are known.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/detail/ed25519_internal.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using namespace zav::crypto_detail;

struct Vector {
  const char* publicKey;
  std::vector<uint8_t> message;
  const char* signature;
};

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> v(length);
  for (size_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Tests 1, 2, 3 and SHA(abc) of RFC 8032, and a 1000-byte message under the
// key of the secret 00 01 .. 1f (a hash input of several blocks).
std::vector<Vector> Vectors() {
  return {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
       {},
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", Bytes("72"),
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", Bytes("af82"),
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       Bytes("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"),
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
       "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
      {"03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8", Pattern(1000),
       "57f3ec07f8bbd550466b91c7aac979a19ac84a090cc067df8a713a7504a8925c"
       "33aab66751857c528b2ec9db03cb2e558325ad1c329cf30876fb895399baac07"},
  };
}

int Verify(const std::vector<uint8_t>& signature, const std::vector<uint8_t>& message,
           const std::vector<uint8_t>& key) {
  return Ed25519Verify(signature.data(), message.data(), message.size(), key.data());
}

// The order L, little-endian.
std::vector<uint8_t> Order() {
  std::vector<uint8_t> l(32);
  for (int i = 0; i < 32; ++i) l[i] = static_cast<uint8_t>(EdOrder[i]);
  return l;
}

// A + B for 32-byte little-endian numbers (the carry out is dropped).
std::vector<uint8_t> Add256(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> sum(32);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += a[i] + b[i];
    sum[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return sum;
}

// The neutral point's encoding (y = 1, sign 0) as a public key: [h]A is the
// neutral point for every h, so (R, S) verifies for any message exactly
// when R encodes [S]B.
const char* kNeutralKey = "0100000000000000000000000000000000000000000000000000000000000000";
// -B: the base point's y with the sign bit set (B's x is even).
const char* kMinusBase = "58666666666666666666666666666666666666666666666666666666666666e6";

TEST(Ed25519, PublishedVectorsVerify) {
  for (const Vector& v : Vectors())
    EXPECT_EQ(Verify(Bytes(v.signature), v.message, Bytes(v.publicKey)), 1) << v.publicKey;
}

TEST(Ed25519, AnyChangedBitFails) {
  const Vector v = Vectors()[2];
  const std::vector<uint8_t> signature = Bytes(v.signature), key = Bytes(v.publicKey);
  for (size_t bit = 0; bit < 8 * signature.size(); ++bit) {
    std::vector<uint8_t> changed = signature;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_EQ(Verify(changed, v.message, key), 0) << "signature bit " << bit;
  }
  for (size_t bit = 0; bit < 8 * key.size(); ++bit) {
    std::vector<uint8_t> changed = key;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_EQ(Verify(signature, v.message, changed), 0) << "key bit " << bit;
  }
  for (size_t bit = 0; bit < 8 * v.message.size(); ++bit) {
    std::vector<uint8_t> changed = v.message;
    changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_EQ(Verify(signature, changed, key), 0) << "message bit " << bit;
  }
  std::vector<uint8_t> longer = v.message;
  longer.push_back(0);
  EXPECT_EQ(Verify(signature, longer, key), 0) << "one byte more";
}

// S must lie below L: S + L (the same point) is refused, as are L itself
// and an S with the top bit set; L - 1 passes the range check.
TEST(Ed25519, RangeOfS) {
  const Vector v = Vectors()[1];
  const std::vector<uint8_t> key = Bytes(v.publicKey);
  const std::vector<uint8_t> signature = Bytes(v.signature);
  const std::vector<uint8_t> r(signature.begin(), signature.begin() + 32);
  const std::vector<uint8_t> s(signature.begin() + 32, signature.end());
  auto withS = [&](const std::vector<uint8_t>& rBytes, const std::vector<uint8_t>& sBytes) {
    std::vector<uint8_t> out = rBytes;
    out.insert(out.end(), sBytes.begin(), sBytes.end());
    return out;
  };
  EXPECT_EQ(Verify(withS(r, Add256(s, Order())), v.message, key), 0) << "S + L";
  EXPECT_EQ(Verify(withS(r, Order()), v.message, key), 0) << "S = L";
  std::vector<uint8_t> top = s;
  top[31] |= 0x80;
  EXPECT_EQ(Verify(withS(r, top), v.message, key), 0) << "top bit of S";

  // Under the neutral key, (-B, L - 1) verifies: [L - 1]B = -B.
  std::vector<uint8_t> orderMinusOne = Order();
  orderMinusOne[0] -= 1;
  EXPECT_EQ(Verify(withS(Bytes(kMinusBase), orderMinusOne), Bytes("0102"), Bytes(kNeutralKey)), 1);
  EXPECT_EQ(Verify(withS(Bytes(kMinusBase), Order()), Bytes("0102"), Bytes(kNeutralKey)), 0);
}

// y at or above p, a y whose x would be no square root, and x = 0 with the
// sign bit set are refused; y = 1 with the sign clear is the neutral point.
TEST(Ed25519, KeyDecoding) {
  const char* refused[] = {
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^255 - 1, sign 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = p, sign 1
      "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: not a point
      "0700000000000000000000000000000000000000000000000000000000000000",  // y = 7: not a point
      "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0, sign 1
  };
  EdPoint point;
  for (const char* key : refused) {
    EXPECT_EQ(EdDecodeNegated(&point, Bytes(key).data()), -1) << key;
    EXPECT_EQ(Verify(Bytes(Vectors()[0].signature), {}, Bytes(key)), 0) << key;
  }
  // y = p - 1 = -1: x = 0, the point of order 2; it decodes.
  EXPECT_EQ(
      EdDecodeNegated(
          &point, Bytes("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data()),
      0);
  ASSERT_EQ(EdDecodeNegated(&point, Bytes(kNeutralKey).data()), 0);
  EXPECT_EQ(FieldNotEqual(point.X, FieldZero), 0);
  EXPECT_EQ(FieldNotEqual(point.Y, FieldOne), 0);
  // The decoded point is -A: its encoding has the other sign bit.
  const std::vector<uint8_t> key = Bytes(Vectors()[1].publicKey);
  ASSERT_EQ(EdDecodeNegated(&point, key.data()), 0);
  uint8_t encoded[32];
  EdPointEncode(encoded, point);
  std::vector<uint8_t> negated = key;
  negated[31] ^= 0x80;
  EXPECT_EQ(Hex(encoded, 32), Hex(negated.data(), 32));
}

// R is compared as bytes, never decoded: the neutral point spelt with
// y = p + 1 does not match the canonical encoding the check computes.
TEST(Ed25519, NonCanonicalRFails) {
  const std::vector<uint8_t> zeroS(32, 0);
  auto signature = [&](const char* r) {
    std::vector<uint8_t> out = Bytes(r);
    out.insert(out.end(), zeroS.begin(), zeroS.end());
    return out;
  };
  EXPECT_EQ(Verify(signature(kNeutralKey), Bytes("ff"), Bytes(kNeutralKey)), 1);
  EXPECT_EQ(Verify(signature("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                   Bytes("ff"), Bytes(kNeutralKey)),
            0);
}

TEST(Ed25519, Arguments) {
  const Vector v = Vectors()[0];
  const std::vector<uint8_t> signature = Bytes(v.signature), key = Bytes(v.publicKey);
  // The empty message by a null pointer is hashed as R and the key alone.
  EXPECT_EQ(Ed25519Verify(signature.data(), nullptr, 0, key.data()), 1);
  EXPECT_EQ(Ed25519Verify(signature.data(), nullptr, 1, key.data()), 0);
  EXPECT_EQ(Ed25519Verify(nullptr, nullptr, 0, key.data()), 0);
  EXPECT_EQ(Ed25519Verify(signature.data(), nullptr, 0, nullptr), 0);
  // A length whose hash input would wrap past 2^64 is refused before any
  // copy (the message pointer is not readable that far).
  const uint8_t byte = 0;
  EXPECT_EQ(Ed25519Verify(signature.data(), &byte, UINT64_MAX - 10, key.data()), 0);
  EXPECT_EQ(Ed25519Verify(signature.data(), &byte, UINT64_MAX - 63, key.data()), 0);
}

// The constants are what their names say: sqrt(-1)^2 = -1, EdD2 = 2 d, and
// B lies on the curve -x^2 + y^2 = 1 + d x^2 y^2.
TEST(Ed25519Field, Constants) {
  FieldElem t, minusOne, x2, y2, lhs, rhs;
  FieldSquare(&t, EdSqrtM1);
  FieldSub(&minusOne, FieldZero, FieldOne);
  EXPECT_EQ(FieldNotEqual(t, minusOne), 0);
  FieldAdd(&t, EdD, EdD);
  EXPECT_EQ(FieldNotEqual(t, EdD2), 0);
  FieldSquare(&x2, EdBaseX);
  FieldSquare(&y2, EdBaseY);
  FieldSub(&lhs, y2, x2);
  FieldMul(&rhs, x2, y2);
  FieldMul(&rhs, rhs, EdD);
  FieldAdd(&rhs, rhs, FieldOne);
  EXPECT_EQ(FieldNotEqual(lhs, rhs), 0);
  EXPECT_EQ(FieldParity(EdBaseX), 0);
}

// Packing is canonical: p packs to 0, p + 1 to 1; an inverse times its
// value is 1.
TEST(Ed25519Field, PackAndInvert) {
  FieldElem p, t;
  FieldUnpack(&p, Bytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data());
  uint8_t packed[32];
  FieldPack(packed, p);
  EXPECT_EQ(Hex(packed, 32), std::string(64, '0'));
  FieldAdd(&t, p, FieldOne);
  FieldPack(packed, t);
  EXPECT_EQ(Hex(packed, 32), "01" + std::string(62, '0'));
  FieldElem inverse;
  FieldInvert(&inverse, EdBaseY);
  FieldMul(&t, inverse, EdBaseY);
  EXPECT_EQ(FieldNotEqual(t, FieldOne), 0);
}

TEST(Ed25519Scalar, ReduceModOrder) {
  const struct {
    std::string in;  // 64 bytes, little-endian
    std::string out;
  } cases[] = {
      {std::string(128, 'f'), "000f9c44e31106a447938568a71b0ed065bef517d273ecce3d9a307c1b419903"},
      {Hex(Order().data(), 32) + std::string(64, '0'), std::string(64, '0')},
      {"05" + std::string(126, '0'), "05" + std::string(62, '0')},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer = Bytes(c.in);
    ScalarReduce(buffer.data());
    EXPECT_EQ(Hex(buffer.data(), 32), c.out) << c.in;
    EXPECT_EQ(Hex(buffer.data() + 32, 32), std::string(64, '0'));
  }
  // L + 5 reduces to 5.
  std::vector<uint8_t> five(32, 0);
  five[0] = 5;
  std::vector<uint8_t> buffer = Add256(Order(), five);
  buffer.resize(64, 0);
  ScalarReduce(buffer.data());
  EXPECT_EQ(Hex(buffer.data(), 32), "05" + std::string(62, '0'));
}

}  // namespace

// V_Argon2's X25519 methods against the RFC 7748 vectors, and sealed
// boxes: their layout (a box made outside the engine opens), round trips,
// refused lengths, low-order keys, and every kind of damage failing with
// the one message while the output keeps its contents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/crypto/argon2_calls.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Argon2;
using crypto_test::ErrorOf;
using crypto_test::Hex;
using crypto_test::HexOf;
using crypto_test::LastError;
using crypto_test::Raw;
using crypto_test::Var;

// RFC 7748, section 6.1.
const char* kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// The hex text here stays lower case because Hex writes lower-case digits and the tests compare
// text, not bytes. This key is also the first field of the hand-made box that Open is given
// further down.
const char* kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const char* kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// The error is fetched once and both fields are checked on that copy. The checks are non-fatal, so
// a loop over bad inputs goes on to its next case after a mismatch.
void ExpectError(crypto_test::ClassObject& o, int64_t code, const std::string& message) {
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
}

TEST_F(Argon2, X25519AgreesWithRfc7748) {
  for (auto [priv, pub] : {std::pair{kAlicePrivate, kAlicePublic}, std::pair{kBobPrivate, kBobPublic}}) {
    // Var keeps its own copy of the bytes in held, so the temporary from Raw may die at once. The
    // chunk written to out is freed when the pass ends.
    Var p(Raw(priv)), out;
    EXPECT_EQ(o.Call("X25519Public", {p.slot, out.slot}), 1);
    EXPECT_EQ(HexOf(out.Bytes()), pub);
  }
  Var a(Raw(kAlicePrivate)), bPub(Raw(kBobPublic)), b(Raw(kBobPrivate)), aPub(Raw(kAlicePublic));
  Var s1, s2;
  // Each side combines its own private key with the other's public key. Both orders have to land
  // on the same 32 bytes, which is the property Seal and Open rely on.
  EXPECT_EQ(o.Call("X25519Shared", {a.slot, bPub.slot, s1.slot}), 1);
  EXPECT_EQ(o.Call("X25519Shared", {b.slot, aPub.slot, s2.slot}), 1);
  EXPECT_EQ(HexOf(s1.Bytes()), kShared);
  EXPECT_EQ(HexOf(s2.Bytes()), kShared);
  // Section 5.2: a scalar and a u-coordinate that are not a key pair's.
  Var scalar(Raw("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  Var u(Raw("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")), k;
  EXPECT_EQ(o.Call("X25519Shared", {scalar.slot, u.slot, k.slot}), 1);
  EXPECT_EQ(HexOf(k.Bytes()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // The buffer form gives the same bytes and writes exactly 32.
  const std::string ap = Raw(kAlicePrivate), bp = Raw(kBobPublic);
  // A buffer argument is the address of a pointer variable, one level deeper than a string's slot,
  // which is why &pa and not pa goes into the call.
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(ap.data());
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(bp.data());
  // The 33rd byte is a guard: a method that writes more than 32 bytes would replace its 0x5a.
  uint8_t secret[33];
  std::memset(secret, 0x5a, sizeof secret);
  uint8_t* ps = secret;
  EXPECT_EQ(o.Call("X25519SharedBuf", {&pa, &pb, &ps}), 1);
  EXPECT_EQ(Hex(secret, 32), kShared);
  EXPECT_EQ(secret[32], 0x5a);
  EXPECT_EQ(ErrorOf(o).code, 0);
}

TEST_F(Argon2, X25519KeygenGivesAPairThatAgrees) {
  Var aPriv, aPub, bPriv, bPub;
  ASSERT_EQ(o.Call("X25519Keygen", {aPriv.slot, aPub.slot}), 1);
  ASSERT_EQ(o.Call("X25519Keygen", {bPriv.slot, bPub.slot}), 1);
  EXPECT_EQ(aPriv.slot[0], 32u);
  EXPECT_EQ(aPub.slot[0], 32u);
  EXPECT_NE(aPriv.Bytes(), bPriv.Bytes());
  Var derived;
  // Deriving the public key again from the generated private key shows that the two outputs belong
  // together, which their lengths alone would not.
  EXPECT_EQ(o.Call("X25519Public", {aPriv.slot, derived.slot}), 1);
  EXPECT_EQ(derived.Bytes(), aPub.Bytes());
  Var s1, s2;
  EXPECT_EQ(o.Call("X25519Shared", {aPriv.slot, bPub.slot, s1.slot}), 1);
  EXPECT_EQ(o.Call("X25519Shared", {bPriv.slot, aPub.slot, s2.slot}), 1);
  EXPECT_EQ(s1.Bytes(), s2.Bytes());
  EXPECT_EQ(s1.slot[0], 32u);
}

TEST_F(Argon2, X25519RefusesKeysOfOtherSizes) {
  Var good(Raw(kAlicePrivate)), peer(Raw(kBobPublic));
  for (size_t size : {0u, 31u, 33u}) {
    // One output serves all three calls and is checked after them, so a write by any of them
    // shows. With size 0 the slot still holds a real address, so this is an empty string and not a
    // missing argument.
    Var bad(std::string(size, '\x01')), out("kept");
    EXPECT_EQ(o.Call("X25519Public", {bad.slot, out.slot}), 0) << size;
    ExpectError(o, 2, "X25519Public: private key must be 32 bytes");
    EXPECT_EQ(o.Call("X25519Shared", {bad.slot, peer.slot, out.slot}), 0);
    ExpectError(o, 2, "X25519Shared: keys must be 32 bytes");
    EXPECT_EQ(o.Call("X25519Shared", {good.slot, bad.slot, out.slot}), 0);
    ExpectError(o, 2, "X25519Shared: keys must be 32 bytes");
    EXPECT_EQ(out.Bytes(), "kept");
  }
  Var out("kept");
  // Here the argument's address itself is null, so there is no slot to read a length from. It is
  // refused with the same code and text as a wrong length.
  EXPECT_EQ(o.Call("X25519Public", {nullptr, out.slot}), 0);
  ExpectError(o, 2, "X25519Public: private key must be 32 bytes");
}

// A low-order peer point gives the all-zero secret, which the library
// refuses: code 3, the string output untouched and the buffer zeroed.
TEST_F(Argon2, LowOrderPeerKeysAreRefused) {
  // The coordinates are little-endian, so 01 followed by 31 zero bytes is u = 1, beside u = 0.
  // Both have an order that divides the cofactor, and a clamped scalar is a multiple of the
  // cofactor, so the product encodes as zero.
  Var priv(Raw(kAlicePrivate)), zero(std::string(32, '\0')), one(Raw("01" + std::string(62, '0')));
  for (Var* peer : {&zero, &one}) {
    Var out("kept");
    EXPECT_EQ(o.Call("X25519Shared", {priv.slot, peer->slot, out.slot}), 0);
    ExpectError(o, 3,
                "X25519Shared: derivation refused (all-zero result: a low-order / invalid peer key)");
    EXPECT_EQ(out.Bytes(), "kept");
  }
  const std::string ap = Raw(kAlicePrivate);
  const uint8_t zeroKey[32] = {};
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(ap.data());
  const uint8_t* pz = zeroKey;
  uint8_t secret[32];
  // The fill differs from zero so that the zeros expected after the call can only come from the
  // method clearing the buffer.
  std::memset(secret, 0x77, sizeof secret);
  uint8_t* ps = secret;
  EXPECT_EQ(o.Call("X25519SharedBuf", {&pa, &pz, &ps}), 0);
  ExpectError(o, 3,
              "X25519SharedBuf: derivation refused (all-zero result: a low-order / invalid peer key)");
  EXPECT_EQ(Hex(secret, 32), std::string(64, '0'));

  Var box("kept"), plain("x");
  EXPECT_EQ(o.Call("Seal", {zero.slot, plain.slot, box.slot}), 0);
  const LastError e = ErrorOf(o);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message and the exact code are left open.
  EXPECT_EQ(e.message.rfind("Seal: X25519: ", 0), 0u) << e.message;
  EXPECT_NE(e.code, 0);
  EXPECT_EQ(box.Bytes(), "kept");
}

TEST_F(Argon2, X25519SharedBufRefusesMissingBuffers) {
  uint8_t key[32] = {9}, out[32];
  std::memset(out, 0x33, sizeof out);
  uint8_t* p = key;
  uint8_t* q = out;
  uint8_t* none = nullptr;
  // Each row has one pointer variable that holds null while the other two are good, so each of the
  // three checks is exercised alone.
  struct Row {
    uint8_t** a;
    uint8_t** b;
    uint8_t** c;
  } rows[] = {{&none, &p, &q}, {&p, &none, &q}, {&p, &p, &none}};
  for (const Row& r : rows) {
    EXPECT_EQ(o.Call("X25519SharedBuf", {r.a, r.b, r.c}), 0);
    ExpectError(o, 2, "X25519SharedBuf: a missing buffer");
  }
  // Now the addresses of the pointer variables are null as well, one level above the rows, and the
  // method must not read through them.
  EXPECT_EQ(o.Call("X25519SharedBuf", {nullptr, nullptr, nullptr}), 0);
  EXPECT_EQ(ErrorOf(o).code, 2);
  EXPECT_EQ(out[0], 0x33) << "nothing written on a code-2 refusal";
}

// ---- Sealed boxes ------------------------------------------------------------------

// A box built outside the engine from the layout alone: Alice's key as the
// ephemeral one, a counting nonce, sealed to Bob.
TEST_F(Argon2, ABoxOfTheDocumentedLayoutOpens) {
  // The box is 73 bytes: the ephemeral public key at 0 to 31, the nonce at 32 to 43, the tag at 44
  // to 59 and 13 bytes of ciphertext from 60 on, one for each byte of the plaintext.
  const std::string box = Raw(
      "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
      "000102030405060708090a0b"
      "4a238bdaa46257a859feef73f15ba8bc"
      "a491e06f7994604b399573c54a");
  Var key(Raw(kBobPrivate)), sealed(box), out;
  EXPECT_EQ(o.Call("Open", {key.slot, sealed.slot, out.slot}), 1);
  EXPECT_EQ(out.Bytes(), "sealed to Bob");
  EXPECT_EQ(ErrorOf(o).code, 0);
  // Alice's private key matches the ephemeral key in the box, but the box is sealed to Bob, so her
  // key must fail like any other wrong one.
  Var alice(Raw(kAlicePrivate)), kept("kept");
  EXPECT_EQ(o.Call("Open", {alice.slot, sealed.slot, kept.slot}), 0);
  ExpectError(o, 3, "Open: wrong key or tampered data");
  EXPECT_EQ(kept.Bytes(), "kept");
}

TEST_F(Argon2, SealedBoxesGoRoundTrip) {
  Var priv, pub;
  ASSERT_EQ(o.Call("X25519Keygen", {priv.slot, pub.slot}), 1);
  // The explicit 12 keeps the zero byte inside the text, where a plain literal would end at
  // "secret". A length taken by scanning for a terminator would fail this case.
  for (const std::string& text : {std::string(), std::string("a"), std::string("secret\0bytes", 12),
                                  std::string(5000, '\xee')}) {
    Var plain(text), box, back;
    ASSERT_EQ(o.Call("Seal", {pub.slot, plain.slot, box.slot}), 1);
    // The 60 bytes are key 32, nonce 12 and tag 16. The cipher adds no padding, so an empty text
    // gives 60 and the 5000-byte one gives 5060.
    EXPECT_EQ(box.slot[0], 60 + text.size());
    EXPECT_EQ(ErrorOf(o).code, 0);
    ASSERT_EQ(o.Call("Open", {priv.slot, box.slot, back.slot}), 1);
    // Bytes returns an empty string for an unwritten slot too, so only Owned can tell a written
    // empty result from an untouched output.
    EXPECT_TRUE(back.Owned()) << "an empty plaintext is still written";
    EXPECT_EQ(back.Bytes(), text);
    EXPECT_EQ(ErrorOf(o).code, 0);
  }
  // A fresh ephemeral key and nonce every time; both boxes open.
  Var plain("same"), b1, b2, o1, o2;
  ASSERT_EQ(o.Call("Seal", {pub.slot, plain.slot, b1.slot}), 1);
  ASSERT_EQ(o.Call("Seal", {pub.slot, plain.slot, b2.slot}), 1);
  // Key and nonce are compared apart, because comparing whole boxes would still pass if only one
  // of them changed between calls.
  EXPECT_NE(b1.Bytes().substr(0, 32), b2.Bytes().substr(0, 32));
  EXPECT_NE(b1.Bytes().substr(32, 12), b2.Bytes().substr(32, 12));
  EXPECT_EQ(o.Call("Open", {priv.slot, b1.slot, o1.slot}), 1);
  EXPECT_EQ(o.Call("Open", {priv.slot, b2.slot, o2.slot}), 1);
  EXPECT_EQ(o1.Bytes(), "same");
  EXPECT_EQ(o2.Bytes(), "same");
}

TEST_F(Argon2, SealAndOpenRefuseBadLengths) {
  Var plain("x");
  for (size_t size : {0u, 31u, 33u}) {
    Var key(std::string(size, '\x09')), box("kept");
    EXPECT_EQ(o.Call("Seal", {key.slot, plain.slot, box.slot}), 0);
    ExpectError(o, 2, "Seal: recipient public key must be 32 bytes");
    EXPECT_EQ(box.Bytes(), "kept");
  }
  Var priv, pub;
  ASSERT_EQ(o.Call("X25519Keygen", {priv.slot, pub.slot}), 1);
  Var box;
  ASSERT_EQ(o.Call("Seal", {pub.slot, plain.slot, box.slot}), 1);
  // 59 is one byte less than the box of an empty plaintext, so it is the longest input that must
  // be refused on length alone.
  Var shortBox(box.Bytes().substr(0, 59));
  Var key31(priv.Bytes().substr(0, 31)), key33(priv.Bytes() + "x");
  // Var cannot be copied, so the rows hold addresses. Each row has one bad part, and both kinds of
  // fault share a message.
  struct Row {
    Var* key;
    Var* box;
  } rows[] = {{&priv, &shortBox}, {&key31, &box}, {&key33, &box}};
  for (const Row& r : rows) {
    Var out("kept");
    EXPECT_EQ(o.Call("Open", {r.key->slot, r.box->slot, out.slot}), 0);
    ExpectError(o, 2, "Open: bad key or sealed length");
    EXPECT_EQ(out.Bytes(), "kept");
  }
}

// One changed byte in each field, a cut box and another key all fail alike,
// with no library error left behind.
TEST_F(Argon2, DamagedBoxesAndWrongKeysFailAlike) {
  Var priv, pub, otherPriv, otherPub;
  ASSERT_EQ(o.Call("X25519Keygen", {priv.slot, pub.slot}), 1);
  ASSERT_EQ(o.Call("X25519Keygen", {otherPriv.slot, otherPub.slot}), 1);
  Var plain("attack at dawn"), box;
  ASSERT_EQ(o.Call("Seal", {pub.slot, plain.slot, box.slot}), 1);
  const std::string good = box.Bytes();
  std::vector<std::string> damaged;
  // These are the first and last bytes of each field: key 0 and 31, nonce 32 and 43, tag 44 and
  // 59, ciphertext 60 and 73, the box being 60 + 14 bytes long.
  for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{43}, size_t{44}, size_t{59}, size_t{60}, good.size() - 1}) {
    std::string d = good;
    // At byte 31 this flips the top bit of the u-coordinate, which X25519 masks off, so the shared
    // secret stays the same. The box must fail even so, which means that Open cannot depend on the
    // shared secret alone to notice a changed key field.
    d[at] = static_cast<char>(d[at] ^ 0x80);
    damaged.push_back(d);
  }
  // The cut box still has 73 bytes, above the minimum of 60, so it gets past the length check and
  // must fail with code 3, not 2.
  damaged.push_back(good.substr(0, good.size() - 1));
  damaged.push_back(good + "z");
  for (const std::string& d : damaged) {
    Var b(d), out("kept");
    EXPECT_EQ(o.Call("Open", {priv.slot, b.slot, out.slot}), 0);
    ExpectError(o, 3, "Open: wrong key or tampered data");
    EXPECT_EQ(out.Bytes(), "kept");
    // Peeking leaves the library's error queue as it is. A zero means that the failed open left
    // nothing there for a later call to report as its own.
    EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
  }
  Var out("kept");
  EXPECT_EQ(o.Call("Open", {otherPriv.slot, box.slot, out.slot}), 0);
  ExpectError(o, 3, "Open: wrong key or tampered data");
  EXPECT_EQ(out.Bytes(), "kept");
  // A box whose ephemeral key is a low-order point fails the same way.
  Var lowOrder(std::string(32, '\0') + good.substr(32));
  EXPECT_EQ(o.Call("Open", {priv.slot, lowOrder.slot, out.slot}), 0);
  ExpectError(o, 3, "Open: wrong key or tampered data");
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
}

}  // namespace

namespace {

using Argon2SealWipe = crypto_test::FakeLoaderTest;

// A match needs equal length as well as equal bytes, so a secret recorded as part of a larger
// buffer is not found.
bool WasWiped(const std::vector<std::string>& wiped, const std::string& bytes) {
  for (const std::string& w : wiped)
    if (w == bytes) return true;
  return false;
}

// Opening the documented box with Bob's key wipes the shared secret and
// the opened plaintext from the working buffers; a failed open wipes its
// plaintext buffer too.
TEST_F(Argon2SealWipe, OpenWipesTheSecretAndThePlaintext) {
  std::vector<std::string> wiped;
  crypto_test::g_Wiped = &wiped;
  crypto_test::Loader().names["OPENSSL_cleanse"] =
      reinterpret_cast<const void*>(&crypto_test::RecordCleanse);
  crypto_test::ClassObject o(zav::Argon2ClassDescriptor());
  const std::string box = Raw(
      "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
      "000102030405060708090a0b4a238bdaa46257a859feef73f15ba8bc"
      "a491e06f7994604b399573c54a");
  Var key(Raw(kBobPrivate)), sealed(box), out;
  ASSERT_EQ(o.Call("Open", {key.slot, sealed.slot, out.slot}), 1);
  EXPECT_TRUE(WasWiped(wiped, Raw(kShared)));
  EXPECT_TRUE(WasWiped(wiped, "sealed to Bob"));
  wiped.clear();
  std::string bad = box;
  // Byte 70 is ciphertext byte 70 - 60 = 10, the B of "sealed to Bob". Counter-mode encryption
  // passes a flipped bit straight to the plaintext, so 0x42 becomes 0x43 and the buffer reads
  // "sealed to Cob".
  bad[70] ^= 1;
  Var damaged(bad);
  ASSERT_EQ(o.Call("Open", {key.slot, damaged.slot, out.slot}), 0);
  EXPECT_TRUE(WasWiped(wiped, Raw(kShared)));
  EXPECT_TRUE(WasWiped(wiped, "sealed to Cob")) << "the bytes decrypted before the tag check";
  // Sealing wipes the ephemeral private key, the secret it shares with Bob
  // and the assembled box.
  wiped.clear();
  Var bobPublic(Raw(kBobPublic)), plain("to Bob"), made;
  ASSERT_EQ(o.Call("Seal", {bobPublic.slot, plain.slot, made.slot}), 1);
  // The X25519 calls in the loop below can record wipes too. Working on a copy keeps the iteration
  // valid and stops those later wipes from passing as Seal's.
  const std::vector<std::string> sealWipes = wiped;
  EXPECT_TRUE(WasWiped(sealWipes, made.Bytes()));
  bool ephemeralWiped = false;
  for (const std::string& w : sealWipes) {
    // Seal does not reveal its ephemeral private key, so every 32-byte wipe is tried as one: the
    // right candidate derives the public key that opens the box. Other sizes cannot be keys.
    if (w.size() != 32) continue;
    Var candidate(w), pub, secret;
    if (o.Call("X25519Public", {candidate.slot, pub.slot}) != 1 ||
        pub.Bytes() != made.Bytes().substr(0, 32))
      continue;
    ephemeralWiped = true;
    ASSERT_EQ(o.Call("X25519Shared", {candidate.slot, bobPublic.slot, secret.slot}), 1);
    EXPECT_TRUE(WasWiped(sealWipes, secret.Bytes()));
  }
  EXPECT_TRUE(ephemeralWiped);
  crypto_test::g_Wiped = nullptr;
}

}  // namespace

namespace {

// OpenSSL reports success as 1, so 0 makes the step fail. The stubs queue no error, which is why
// the expected messages end in "no openssl error".
int64_t NoKeygen(uint64_t, uint64_t) { return 0; }
int64_t NoRandom(uint64_t, uint64_t) { return 0; }

using Argon2X25519Library = crypto_test::FakeLoaderTest;

// Library failures come back under their prefixes, outputs untouched.
TEST_F(Argon2X25519Library, LibraryFailuresKeepTheirPrefixes) {
  crypto_test::Loader().names["EVP_PKEY_keygen"] = reinterpret_cast<const void*>(&NoKeygen);
  crypto_test::ClassObject o(zav::Argon2ClassDescriptor());
  // An error left in the queue by earlier work could otherwise appear in the message in place of
  // "no openssl error".
  Ssl_ERR_clear_error();
  Var priv("kept"), pub("kept");
  EXPECT_EQ(o.Call("X25519Keygen", {priv.slot, pub.slot}), 0);
  ExpectError(o, 1, "X25519Keygen: no openssl error");
  EXPECT_EQ(priv.Bytes() + pub.Bytes(), "keptkept");
  Var bob(Raw(kBobPublic)), plain("x"), box("kept");
  EXPECT_EQ(o.Call("Seal", {bob.slot, plain.slot, box.slot}), 0);
  ExpectError(o, 1, "Seal: X25519: no openssl error");

  // Installing the loader afresh drops the keygen stub, so Seal now gets past its X25519 step and
  // fails at the random bytes, under the AES-GCM prefix.
  crypto_test::RestoreRealLoader();
  crypto_test::InstallFakeLoader();
  crypto_test::Loader().names["RAND_bytes"] = reinterpret_cast<const void*>(&NoRandom);
  EXPECT_EQ(o.Call("Seal", {bob.slot, plain.slot, box.slot}), 0);
  ExpectError(o, 1, "Seal: AES-GCM: no openssl error");
  // The same box went through both failed Seal calls, so this one check covers the two of them.
  EXPECT_EQ(box.Bytes(), "kept");
}

}  // namespace

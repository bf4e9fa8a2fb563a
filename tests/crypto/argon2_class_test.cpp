// V_Argon2 through its descriptor: the method table, the last error, the
// hexadecimal, random, wiping and comparison methods, and the MACs, key
// derivations and key wrapping against the published test vectors, with
// refused arguments, wrong keys and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/detail/classes_internal.h"
#include "crypto/detail/ssl_internal.h"
#include "tests/crypto/argon2_calls.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Argon2;
using crypto_test::Bytes;
using crypto_test::ClassObject;
using crypto_test::ErrorOf;
using crypto_test::Hex;
using crypto_test::HexOf;
using crypto_test::LastError;
using crypto_test::Raw;
using crypto_test::Var;

// Methods is a flat array of word pairs, the address of a signature text and then the address of
// its code, and a zero word ends it. Comparing the whole text in order pins the name, the
// parameter types and the position of a method at once, so an inserted, reordered or retyped
// method fails here. A new method needs its line in the list at the same place.
TEST(Argon2Class, TheTableNamesEveryMethodInOrder) {
  const zav::BinaryClassDesc* d = zav::Argon2ClassDescriptor();
  EXPECT_STREQ(d->Name, "V_Argon2");
  EXPECT_NE(d->Constructor, 0u);
  EXPECT_NE(d->Destructor, 0u);
  const char* lines[] = {
      "int DeriveKEK string ptr string ptr int ptr int ptr int ptr string ptr",
      "int Wrap string ptr string ptr string ptr string ptr string ptr",
      "int Unwrap string ptr string ptr string ptr string ptr string ptr",
      "int RandomBytes int ptr string ptr",
      "int HexEnc string ptr string ptr",
      "int HexDec string ptr string ptr",
      "int GetLastError",
      "int GetLastErrorMsg string ptr",
      "int Pbkdf2Sha1 string ptr string ptr int ptr int ptr string ptr",
      "int HmacSha1 string ptr string ptr string ptr",
      "int HmacSha256 string ptr string ptr string ptr",
      "int HmacSha512 string ptr string ptr string ptr",
      "int Base32Decode string ptr string ptr",
      "int Base32Encode string ptr string ptr",
      "int AndotpDecrypt string ptr string ptr string ptr",
      "int AndotpDecryptOld string ptr string ptr string ptr",
      "int AndotpEncrypt string ptr string ptr int ptr string ptr",
      "int TotpCode string ptr int ptr int ptr int ptr",
      "int X25519Keygen string ptr string ptr",
      "int X25519Public string ptr string ptr",
      "int HkdfSha256 string ptr string ptr string ptr int ptr string ptr",
      "int Seal string ptr string ptr string ptr",
      "int Open string ptr string ptr string ptr",
      "int X25519Shared string ptr string ptr string ptr",
      "int HmacSha256Buf BYTE* int ptr BYTE* int ptr BYTE*",
      "int CtEq BYTE* BYTE* int ptr",
      "int RsaVerifySha256Buf BYTE* int ptr BYTE* BYTE* int ptr",
      "int AesCbc256 BYTE* BYTE* BYTE* int ptr BYTE* int ptr",
      "int X25519SharedBuf BYTE* BYTE* BYTE*",
      "int MlKem768Keygen BYTE* BYTE*",
      "int MlKem768KeygenSeed BYTE* BYTE* BYTE*",
      "int MlKem768Encaps BYTE* BYTE* BYTE*",
      "int MlKem768Decaps BYTE* BYTE* BYTE*",
      "int MlDsa65Keygen BYTE* BYTE*",
      "int MlDsa65KeygenSeed BYTE* BYTE* BYTE*",
      "int MlDsa65Sign BYTE* BYTE* int ptr BYTE* int ptr BYTE* int ptr",
      "int MlDsa65Verify BYTE* BYTE* int ptr BYTE* int ptr BYTE* int ptr",
      "int RsaSha256SignBuf BYTE* int ptr BYTE* int ptr BYTE* int ptr",
      "int Cleanse string ptr",
      "int RsaKeygen int ptr string ptr string ptr",
  };
  size_t i = 0;
  for (const uint64_t* m = d->Methods; m[0] != 0; m += 2, ++i) {
    // Must stay fatal and come before lines[i] is read: a table longer than the list would
    // otherwise index past its end. A table shorter than the list ends the loop early and is
    // caught by the count check after it.
    ASSERT_LT(i, std::size(lines));
    EXPECT_STREQ(reinterpret_cast<const char*>(m[0]), lines[i]);
    EXPECT_NE(m[1], 0u) << lines[i];
  }
  EXPECT_EQ(i, std::size(lines));
}

// ---- The frame ------------------------------------------------------------------

TEST_F(Argon2, AFreshObjectHasNoError) {
  // ErrorOf reads the code and the message through the object's own methods and also expects
  // GetLastErrorMsg to answer 1, so this covers reading an error that was never set.
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.message, "");
}

TEST_F(Argon2, HexEncodesAndDecodes) {
  // The length 3 is given explicitly because the first byte is zero; built from the bare literal,
  // the string would be empty. The same holds for the expected bytes of the decoding below.
  Var in(std::string("\x00\xab\xff", 3)), hex;
  EXPECT_EQ(o.Call("HexEnc", {in.slot, hex.slot}), 1);
  EXPECT_EQ(hex.Bytes(), "00abff");

  // Digits of both cases are mixed within one byte, so the decoder has to accept either case digit
  // by digit. Encoding, in contrast, gives lower case, as "00abff" shows.
  Var mixed("00AbfF"), data;
  EXPECT_EQ(o.Call("HexDec", {mixed.slot, data.slot}), 1);
  EXPECT_EQ(data.Bytes(), std::string("\x00\xab\xff", 3));

  // slot[0] of a variable is its length and slot[1] the address of its bytes. Empty input is a
  // success in both directions and gives length 0, not a refusal.
  Var empty, emptyOut;
  EXPECT_EQ(o.Call("HexEnc", {empty.slot, emptyOut.slot}), 1);
  EXPECT_EQ(emptyOut.slot[0], 0u);
  EXPECT_TRUE(emptyOut.Owned()) << "an empty text is still written";
  emptyOut.Release();
  EXPECT_EQ(o.Call("HexDec", {empty.slot, emptyOut.slot}), 1);
  EXPECT_EQ(emptyOut.slot[0], 0u);
}

// A refused hex text leaves the output and the last error as they were.
TEST_F(Argon2, HexDecRefusesOddLengthsAndNonDigits) {
  // 5000 is above the limit of 4096, so this call fails and plants code 6. Finding 6 again after
  // the refusals shows that HexDec neither clears the last error nor sets one of its own.
  const int64_t tooMany = 5000;
  Var unused;
  EXPECT_EQ(o.Call("RandomBytes", {&tooMany, unused.slot}), 0);  // sets code 6
  Var out("kept");
  // One text for each way to be refused: an odd length, a bad low digit, a bad high digit, and
  // ':', the character right after '9' in ASCII, which a digit test with its upper bound off by
  // one would let through.
  for (const char* text : {"abc", "0g", "g0", "0:"}) {
    Var in(text);
    EXPECT_EQ(o.Call("HexDec", {in.slot, out.slot}), 0) << text;
    EXPECT_EQ(out.Bytes(), "kept") << text;
  }
  EXPECT_EQ(ErrorOf(o).code, 6);
}

TEST_F(Argon2, RandomBytesKeepsToItsRange) {
  // The values next to the accepted range 1..4096, and a negative one that must not be taken as a
  // huge unsigned count. The output starts as "kept", so a write made before the range check would
  // show.
  for (int64_t count : {0, -1, 4097}) {
    Var out("kept");
    EXPECT_EQ(o.Call("RandomBytes", {&count, out.slot}), 0) << count;
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(e.message, "RandomBytes: len out of range (1..4096)");
    EXPECT_EQ(out.Bytes(), "kept");
  }
  // Only the low 32 bits of an int argument count.
  const int64_t wide = (int64_t{1} << 32) | 16;
  // The argument is 2^32 + 16. Cut to 32 bits it is 16, which is in range, so the call succeeds
  // with 16 bytes; read at full width it would be refused.
  Var out;
  EXPECT_EQ(o.Call("RandomBytes", {&wide, out.slot}), 1);
  EXPECT_EQ(out.slot[0], 16u);

  // A method that never clears leaves the code; one that does resets it.
  int64_t bad = 0;
  // The failure plants code 6, and the HexEnc after it succeeds without touching that code. The
  // successful RandomBytes calls in the loop then bring it back to 0, so a caller can read the
  // last error as the outcome of the latest call only for methods that reset it.
  EXPECT_EQ(o.Call("RandomBytes", {&bad, out.slot}), 0);
  Var in("x"), hex;
  EXPECT_EQ(o.Call("HexEnc", {in.slot, hex.slot}), 1);
  EXPECT_EQ(ErrorOf(o).code, 6);
  for (int64_t count : {1, 4096}) {
    Var r;
    EXPECT_EQ(o.Call("RandomBytes", {&count, r.slot}), 1);
    EXPECT_EQ(r.slot[0], static_cast<uint64_t>(count));
    EXPECT_EQ(ErrorOf(o).code, 0);
  }
  // Two draws of 32 bytes agree by chance with probability 2^-256, so equality means a constant or
  // repeating source. The results of the two calls are not looked at: if neither wrote anything,
  // both variables would still be alike and the comparison would fail.
  Var a, b;
  const int64_t n = 32;
  o.Call("RandomBytes", {&n, a.slot});
  o.Call("RandomBytes", {&n, b.slot});
  EXPECT_NE(a.Bytes(), b.Bytes());
}

TEST_F(Argon2, CleanseZeroesInPlace) {
  Var out, hex("68656c6c6f");
  EXPECT_EQ(o.Call("HexDec", {hex.slot, out.slot}), 1);  // an owned chunk
  // The address is kept to show that the wipe happens in the variable's own chunk. A version that
  // put a new zeroed chunk in its place would leave the old bytes in memory and change slot[1].
  const uint64_t chunk = out.slot[1];
  // The answer is the number of bytes wiped, here the 5 of "hello". The length in the slot stays 5
  // as well, so the variable afterwards holds five zero bytes and is not empty.
  EXPECT_EQ(o.Call("Cleanse", {out.slot}), 5);
  EXPECT_EQ(out.slot[0], 5u);
  EXPECT_EQ(out.slot[1], chunk);
  EXPECT_EQ(out.Bytes(), std::string(5, '\0'));
  Var none;
  EXPECT_EQ(o.Call("Cleanse", {none.slot}), 0);
  // An address word of all ones with a length of 3 must be treated as holding no data. The answer
  // 0 means nothing was wiped; using the address would fault. A null variable gets the same
  // answer.
  uint64_t allOnes[2] = {3, ~uint64_t{0}};
  EXPECT_EQ(o.Call("Cleanse", {allOnes}), 0);
  EXPECT_EQ(o.Call("Cleanse", {nullptr}), 0);
}

TEST_F(Argon2, CtEqComparesRanges) {
  uint8_t a[32], b[32];
  for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
  // A BYTE* parameter is passed as the address of a variable that holds the pointer, hence &pa and
  // not a. A null buffer is therefore a valid address of a variable whose value is null.
  uint8_t* pa = a;
  uint8_t* pb = b;
  uint8_t* none = nullptr;
  // A count of 0 makes two null buffers equal, while a negative count or a null buffer with a
  // positive count answers 0, the same as unequal bytes. A caller cannot tell a refused argument
  // from a mismatch.
  struct Row {
    uint8_t** first;
    uint8_t** second;
    int64_t count;
    int64_t want;
  } rows[] = {
      {&none, &none, 0, 1}, {&pa, &pb, -1, 0}, {&none, &pb, 4, 0}, {&pa, &none, 4, 0},
      {&pa, &pb, 32, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(o.Call("CtEq", {r.first, r.second, &r.count}), r.want) << r.count;
  // Only the lowest bit of the last byte changes. Over 32 bytes the ranges now differ, over 31
  // they are still equal, which shows that the last byte is compared and that nothing beyond the
  // count is.
  b[31] ^= 1;
  const int64_t n = 32;
  EXPECT_EQ(o.Call("CtEq", {&pa, &pb, &n}), 0);
  const int64_t first31 = 31;
  EXPECT_EQ(o.Call("CtEq", {&pa, &pb, &first31}), 1);
}

TEST(Argon2Errors, MessagesAreCutAfter255Characters) {
  // The helpers work on a plain state record, so they can be checked without an object or a method
  // call. 300 characters are cut to 255, which the terminating zero still follows, as the
  // comparison as a C string needs.
  zav::crypto_detail::Argon2State state{};
  const std::string longPrefix(300, 'p');
  zav::crypto_detail::SetLastError(&state, 9, longPrefix.c_str());
  EXPECT_EQ(state.lastError, 9);
  EXPECT_EQ(std::string(state.lastErrorMsg), std::string(255, 'p'));
  // The limit holds for the two parts together: 250 characters of the first leave room for 5, so
  // "bcdefghij" contributes "bcdef".
  zav::crypto_detail::SetLastErrorText(&state, std::string(250, 'a').c_str(), "bcdefghij");
  EXPECT_EQ(std::string(state.lastErrorMsg), std::string(250, 'a') + "bcdef");
  // An empty queue records code 1.
  Ssl_ERR_clear_error();
  // The queue has to be empty at this point, or the reason of an earlier failure would take the
  // place of the fixed text. The step name, a colon and a space come before the reason.
  zav::crypto_detail::SetLastErrorSsl(&state, "Step");
  EXPECT_EQ(state.lastError, 1);
  EXPECT_STREQ(state.lastErrorMsg, "Step: no openssl error");
  // The null state is tolerated everywhere.
  zav::crypto_detail::SetLastErrorSsl(nullptr, "x");
  zav::crypto_detail::SetLastError(nullptr, 2, "x");
  zav::crypto_detail::ClearLastError(nullptr);
}

// ---- HMAC --------------------------------------------------------------------------

struct MacCase {
  // The key is hexadecimal text and goes through Raw before the call, while data is passed as it
  // stands. The expected MACs are in lower case, because HexOf's output is compared as text.
  const char* keyHex;
  const char* data;
  const char* sha1;
  const char* sha256;
  const char* sha512;
};

// HMAC-SHA1 from RFC 2202, HMAC-SHA256 and HMAC-SHA512 from RFC 4231.
const MacCase kMacCases[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
     "b617318655057264e28bc0b6fb378c8ef146be00",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"4a656665", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
};

TEST_F(Argon2, HmacAgreesWithThePublishedVectors) {
  for (const MacCase& c : kMacCases) {
    // Fresh output variables for each case keep a call that writes nothing from passing on the
    // result of the case before.
    Var key(Raw(c.keyHex)), data(c.data), m1, m256, m512;
    EXPECT_EQ(o.Call("HmacSha1", {key.slot, data.slot, m1.slot}), 1);
    EXPECT_EQ(o.Call("HmacSha256", {key.slot, data.slot, m256.slot}), 1);
    EXPECT_EQ(o.Call("HmacSha512", {key.slot, data.slot, m512.slot}), 1);
    EXPECT_EQ(HexOf(m1.Bytes()), c.sha1);
    EXPECT_EQ(HexOf(m256.Bytes()), c.sha256);
    EXPECT_EQ(HexOf(m512.Bytes()), c.sha512);
  }
  // RFC 4231 case 6: a key longer than the block is hashed first.
  Var key(std::string(131, '\xaa')), data("Test Using Larger Than Block-Size Key - Hash Key First");
  // 131 bytes exceed both block sizes, 64 for SHA-256 and 128 for SHA-512, so both MACs have to
  // shorten the key first. A key of 100 bytes would take that path for SHA-256 alone.
  Var m256, m512;
  EXPECT_EQ(o.Call("HmacSha256", {key.slot, data.slot, m256.slot}), 1);
  EXPECT_EQ(o.Call("HmacSha512", {key.slot, data.slot, m512.slot}), 1);
  EXPECT_EQ(HexOf(m256.Bytes()), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(HexOf(m512.Bytes()),
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
            "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
}

// Missing strings are empty ones: the MAC of the empty message under the
// empty key. The HMAC methods neither clear nor set the last error.
TEST_F(Argon2, HmacOfMissingStringsIsTheEmptyMac) {
  int64_t bad = 0;
  Var unused;
  // A count of 0 is refused and leaves code 6 behind. It must still be there after the MACs, which
  // is how the test sees that they leave the last error alone.
  o.Call("RandomBytes", {&bad, unused.slot});
  Var m1, m256, m512;
  // The arguments are null in place of variables, which is different from a variable with an empty
  // string; both have to count as zero bytes. The next test covers the empty variable and compares
  // it with a null key buffer.
  EXPECT_EQ(o.Call("HmacSha1", {nullptr, nullptr, m1.slot}), 1);
  EXPECT_EQ(o.Call("HmacSha256", {nullptr, nullptr, m256.slot}), 1);
  EXPECT_EQ(o.Call("HmacSha512", {nullptr, nullptr, m512.slot}), 1);
  EXPECT_EQ(HexOf(m1.Bytes()), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
  EXPECT_EQ(HexOf(m256.Bytes()), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(HexOf(m512.Bytes()),
            "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
            "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47");
  EXPECT_EQ(ErrorOf(o).code, 6);
  // No output variable: nothing written, still success.
  EXPECT_EQ(o.Call("HmacSha256", {nullptr, nullptr, nullptr}), 1);
}

TEST_F(Argon2, HmacSha256BufWritesIntoTheBuffer) {
  const std::string data = "what do ya want for nothing?";
  const std::string key = "Jefe";
  const uint8_t* pk = reinterpret_cast<const uint8_t*>(key.data());
  const uint8_t* pd = reinterpret_cast<const uint8_t*>(data.data());
  uint8_t mac[33];
  // The 33rd byte is a marker behind the 32 that a SHA-256 MAC takes. The method is given no size
  // for the output, so the caller must provide 32 bytes, and the marker shows that it writes no
  // more.
  std::memset(mac, 0x5a, sizeof mac);
  uint8_t* pm = mac;
  const int64_t keyLength = 4, dataLength = static_cast<int64_t>(data.size());
  EXPECT_EQ(o.Call("HmacSha256Buf", {&pk, &keyLength, &pd, &dataLength, &pm}), 1);
  EXPECT_EQ(Hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(mac[32], 0x5a) << "exactly 32 bytes";

  // A null key of length 0 is the empty key.
  const uint8_t* none = nullptr;
  const int64_t zero = 0;
  Var empty, ref;
  // The reference comes from the string method with an empty key variable over the same data, so
  // the two ways into the MAC are checked against each other without a published value. The buffer
  // still holds the MAC under "Jefe", so a call that wrote nothing would fail the comparison.
  EXPECT_EQ(o.Call("HmacSha256Buf", {&none, &zero, &pd, &dataLength, &pm}), 1);
  Var d(data);
  EXPECT_EQ(o.Call("HmacSha256", {empty.slot, d.slot, ref.slot}), 1);
  EXPECT_EQ(Hex(mac, 32), HexOf(ref.Bytes()));

  const int64_t minus = -1, four = 4;
  uint8_t* noMac = nullptr;
  // The fields stand in the order of the call's arguments. Each row spoils a single argument: a
  // negative key or data length, a null key or data with a length of 4, or a null output. A null
  // input is refused only when its length is not 0, as the accepted empty key above shows.
  struct Row {
    const void* key;
    const int64_t* keyLength;
    const void* data;
    const int64_t* dataLength;
    const void* mac;
  } rows[] = {
      {&pk, &minus, &pd, &dataLength, &pm}, {&pk, &keyLength, &pd, &minus, &pm},
      {&none, &four, &pd, &dataLength, &pm}, {&pk, &keyLength, &none, &four, &pm},
      {&pk, &keyLength, &pd, &dataLength, &noMac},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(o.Call("HmacSha256Buf", {r.key, r.keyLength, r.data, r.dataLength, r.mac}), 0);
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "HmacSha256Buf: bad buffer / length");
  }
}

// ---- PBKDF2 and HKDF -----------------------------------------------------------------

TEST_F(Argon2, Pbkdf2AgreesWithRfc6070) {
  // SHA-1 gives 20 bytes a block, so the 25-byte key needs a second block cut to 5 bytes and the
  // 16-byte key a first block cut short. The last row has zero bytes inside password and salt; its
  // lengths 9 and 5 are explicit so that nothing is cut at the zero.
  struct Row {
    std::string password, salt;
    int64_t iterations, length;
    const char* key;
  } rows[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Row& r : rows) {
    Var password(r.password), salt(r.salt), key;
    EXPECT_EQ(o.Call("Pbkdf2Sha1", {password.slot, salt.slot, &r.iterations, &r.length, key.slot}), 1);
    EXPECT_EQ(HexOf(key.Bytes()), r.key);
    EXPECT_EQ(ErrorOf(o).code, 0);
  }
}

TEST_F(Argon2, Pbkdf2RefusesItsBounds) {
  Var password("password"), salt("salt");
  // Lengths 0 and 1025 lie just outside 1..1024, and iteration counts 0 and -5 lie below the least
  // allowed, 1. One code and one message serve both arguments.
  struct Row {
    int64_t iterations, length;
  } refused[] = {{1, 0}, {1, 1025}, {0, 20}, {-5, 20}};
  for (const Row& r : refused) {
    Var key("kept");
    EXPECT_EQ(o.Call("Pbkdf2Sha1", {password.slot, salt.slot, &r.iterations, &r.length, key.slot}), 0);
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.message, "Pbkdf2Sha1: bad iter/dklen");
    EXPECT_EQ(key.Bytes(), "kept");
  }
  const int64_t one = 1, most = 1024;
  Var key;
  EXPECT_EQ(o.Call("Pbkdf2Sha1", {password.slot, salt.slot, &one, &most, key.slot}), 1);
  // PBKDF2 computes its blocks independently of the requested length, so a longer key begins with
  // the shorter one. 1024 bytes take 52 SHA-1 blocks, the last cut to 4 bytes, and the first is
  // the published one-iteration key.
  EXPECT_EQ(key.slot[0], 1024u);
  // Its first 20 bytes are the one-block key.
  EXPECT_EQ(HexOf(key.Bytes().substr(0, 20)), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
}

TEST_F(Argon2, HkdfAgreesWithRfc5869) {
  // Both rows ask for 42 bytes: one full SHA-256 block of 32 and 10 bytes of a second. The second
  // row has empty salt and info, and its result is used again at the end for missing variables.
  struct Row {
    const char *ikm, *salt, *info;
    int64_t length;
    const char* okm;
  } rows[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Row& r : rows) {
    Var ikm(Raw(r.ikm)), salt(Raw(r.salt)), info(Raw(r.info)), okm;
    EXPECT_EQ(o.Call("HkdfSha256", {ikm.slot, salt.slot, info.slot, &r.length, okm.slot}), 1);
    EXPECT_EQ(HexOf(okm.Bytes()), r.okm);
  }
  // RFC 5869 case 2: 80-byte inputs, 82 bytes out.
  std::string ikm, salt, info;
  // The three inputs are runs of consecutive bytes: 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff.
  // The 82 bytes of output need three blocks, 32 + 32 + 18, so the chaining from block to block is
  // covered beyond the first step.
  for (int i = 0; i < 80; ++i) {
    ikm += static_cast<char>(i);
    salt += static_cast<char>(0x60 + i);
    info += static_cast<char>(0xb0 + i);
  }
  Var vi(ikm), vs(salt), vn(info), okm;
  const int64_t n = 82;
  EXPECT_EQ(o.Call("HkdfSha256", {vi.slot, vs.slot, vn.slot, &n, okm.slot}), 1);
  EXPECT_EQ(HexOf(okm.Bytes()),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
            "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
            "cc30c58179ec3e87c14c01d5c1f3434f1d87");
  // Missing salt and info variables are empty ones.
  Var ikm3(Raw("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b")), okm3;
  const int64_t l42 = 42;
  EXPECT_EQ(o.Call("HkdfSha256", {ikm3.slot, nullptr, nullptr, &l42, okm3.slot}), 1);
  EXPECT_EQ(HexOf(okm3.Bytes()), rows[1].okm);
}

TEST_F(Argon2, HkdfRefusesItsBounds) {
  Var ikm("secret");
  // HKDF numbers its blocks with a single byte, so SHA-256 can give at most 255 * 32 = 8160 bytes.
  // 8161 is the first length beyond that, and 8160 is accepted below.
  for (int64_t length : {0, -1, 8161}) {
    Var okm("kept");
    EXPECT_EQ(o.Call("HkdfSha256", {ikm.slot, nullptr, nullptr, &length, okm.slot}), 0);
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "HkdfSha256: bad length");
    EXPECT_EQ(okm.Bytes(), "kept");
  }
  const int64_t most = 8160;
  Var okm;
  EXPECT_EQ(o.Call("HkdfSha256", {ikm.slot, nullptr, nullptr, &most, okm.slot}), 1);
  EXPECT_EQ(okm.slot[0], 8160u);
}

// ---- Argon2id --------------------------------------------------------------------------

// The library decides: where it has no Argon2id (OpenSSL before 3.2) the
// fetch fails with its own text; where it has one, the key is 32 bytes and
// a refused parameter fails at the derivation.
TEST_F(Argon2, DeriveKekReportsWhatTheLibraryCannotDo) {
  Var password("password"), salt("somesaltsomesalt");
  const int64_t iterations = 1, memory = 64, threads = 1;
  Var kek("kept");
  // The result and the object's error are taken before the probe that follows, so they belong to
  // this call alone. The probe then asks the same binding whether Argon2id can be had, and its
  // answer selects which set of expectations applies.
  const int64_t r = o.Call("DeriveKEK", {password.slot, salt.slot, &iterations, &memory, &threads, kek.slot});
  const LastError e = ErrorOf(o);
  void* kdf = Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
  Ssl_ERR_clear_error();
  if (kdf == nullptr) {
    EXPECT_EQ(r, 0);
    // rfind with position 0 matches only at the start, so this tests for a prefix. What follows
    // the prefix is the library's own wording, which can differ between versions; the test
    // therefore only asks that some text is there and that the code is not 0.
    EXPECT_EQ(e.message.rfind("EVP_KDF_fetch(ARGON2ID): ", 0), 0u) << e.message;
    EXPECT_GT(e.message.size(), std::strlen("EVP_KDF_fetch(ARGON2ID): "));
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(kek.Bytes(), "kept");
    return;
  }
  Ssl_EVP_KDF_free(kdf);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(kek.slot[0], 32u);
  // Zero passes are not refused by the method itself: the value reaches the derivation, and the
  // message names that step instead of the fetch. The output must stay as it was on this path too.
  const int64_t none = 0;
  Var refused("kept");
  EXPECT_EQ(o.Call("DeriveKEK", {password.slot, salt.slot, &none, &memory, &threads, refused.slot}), 0);
  EXPECT_EQ(ErrorOf(o).message.rfind("EVP_KDF_derive: ", 0), 0u);
  EXPECT_EQ(refused.Bytes(), "kept");
}

// Argon2id through the binding, whichever implementation is behind it (the
// library's own from OpenSSL 3.2, else the reference library): the test
// vector of RFC 9106 section 5.3, which uses every input (secret and
// associated data too) and four lanes; the one thread it is given does not
// change the tag.
namespace {

// One derivation through the binding: the constructor gets a context, Bytes and Number collect
// parameter records, and Derive closes the list and runs it. Use a new object for each derivation,
// since records added after Derive would lie behind the end record and not be read.
struct KdfRun {
  void* ctx = nullptr;
  std::vector<OsslParam> params;
  std::vector<uint32_t> words;  // stable storage for the numbers
  KdfRun() {
    // Number stores the address of an element of words in its record. Without the reserved room a
    // push_back could move the elements and leave earlier records pointing at freed memory, so a
    // run must not take more than 16 numbers unless this grows.
    words.reserve(16);
    void* kdf = Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
    EXPECT_NE(kdf, nullptr);
    // ctx stays null after a failed fetch, and Derive then answers "" without calling the library.
    if (kdf == nullptr) return;
    ctx = Ssl_EVP_KDF_CTX_new(kdf);
    // The fetched handle is needed only to create the context and is released at once; from here
    // on the context is the one thing the object has to free.
    Ssl_EVP_KDF_free(kdf);
  }
  ~KdfRun() { Ssl_EVP_KDF_CTX_free(ctx); }
  // value must outlive the derivation: the record points into it.
  void Bytes(const char* key, const std::string& value) {
    OsslParam p{};
    zav::crypto_detail::SetOsslParam(&p, key, zav::crypto_detail::kParamOctets,
                                     const_cast<char*>(value.data()), value.size());
    params.push_back(p);
  }
  void Number(const char* key, uint32_t value) {
    words.push_back(value);
    OsslParam p{};
    zav::crypto_detail::SetOsslParam(&p, key, zav::crypto_detail::kParamUnsigned, &words.back(), 4);
    params.push_back(p);
  }
  // The derived bytes as hex, or "" when the derivation failed.
  std::string Derive(uint64_t length) {
    // A record with a null key ends the list. The library is given no count, so without this
    // record it would read past the vector.
    OsslParam end{};
    zav::crypto_detail::SetOsslParam(&end, nullptr, 0, nullptr, 0);
    params.push_back(end);
    std::string out(length, '\0');
    // Anything below 1 is a failure, zero and negative results alike. The library's queue is
    // emptied before the return, so an expected refusal here does not show up in a later test that
    // reads the queue.
    if (ctx == nullptr || Ssl_EVP_KDF_derive(ctx, out.data(), length, params.data()) < 1) {
      Ssl_ERR_clear_error();
      return "";
    }
    return HexOf(out);
  }
};

}  // namespace

TEST(Argon2idBinding, TheRfc9106VectorAndTheLibrarysRules) {
  const std::string pass(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04');
  // Each call builds its own run, so no record carries over from one case to the next. The four
  // byte strings are captured by reference and outlive the run, as its records need.
  auto vector = [&](uint32_t lanes, uint32_t threads, uint32_t size, bool withSize) {
    KdfRun run;
    run.Bytes("pass", pass);
    run.Bytes("salt", salt);
    run.Bytes("secret", secret);
    run.Bytes("ad", ad);
    run.Number("iter", 3);
    run.Number("memcost", 32);
    run.Number("lanes", lanes);
    run.Number("threads", threads);
    if (withSize) run.Number("size", size);
    return run.Derive(32);
  };
  const std::string tag = "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659";
  EXPECT_EQ(vector(4, 1, 32, true), tag);
  EXPECT_EQ(vector(4, 4, 32, true), tag);   // more threads share the work, the tag stays
  EXPECT_EQ(vector(4, 1, 0, false), tag);   // no size record: the key's length
  EXPECT_NE(vector(1, 1, 32, true), tag);   // the lanes are part of the result
  EXPECT_EQ(vector(4, 1, 64, true), "");    // a size the key does not have
  EXPECT_EQ(vector(4, 5, 32, true), "");    // more threads than lanes
  // Only the password, the salt and the pass count are given here, and the count of 0 is what has
  // to be refused.
  KdfRun none;
  none.Bytes("pass", pass);
  none.Bytes("salt", salt);
  none.Number("iter", 0);
  EXPECT_EQ(none.Derive(32), "");  // no passes
}

// DeriveKEK's key is Argon2id with one lane: the same as the binding
// derives from the same records, and another salt gives another key.
TEST_F(Argon2, DeriveKekIsArgon2idWithOneLane) {
  Var password("password"), salt("somesaltsomesalt"), kek;
  const int64_t iterations = 2, memory = 64, threads = 1;
  ASSERT_EQ(o.Call("DeriveKEK", {password.slot, salt.slot, &iterations, &memory, &threads, kek.slot}), 1);
  // The texts are named variables because the records keep pointers into them; a temporary passed
  // to Bytes would be gone before Derive runs.
  const std::string passText = "password", saltText = "somesaltsomesalt";
  KdfRun run;
  run.Bytes("pass", passText);
  run.Bytes("salt", saltText);
  run.Number("iter", 2);
  run.Number("memcost", 64);
  // The lane count is written out here, while DeriveKEK sends no such record and relies on the
  // default. Equal keys show that this default is one lane. A changed default would change the
  // derived key and leave keys wrapped under the old one unreadable.
  run.Number("lanes", 1);
  EXPECT_EQ(HexOf(kek.Bytes()), run.Derive(32));
  Var other("othersaltothersa"), kek2;
  ASSERT_EQ(o.Call("DeriveKEK", {password.slot, other.slot, &iterations, &memory, &threads, kek2.slot}), 1);
  EXPECT_NE(kek2.Bytes(), kek.Bytes());
}

// Without the library's Argon2id and without the reference library, the
// fetch fails with the library's own error, as it always did.
TEST(Argon2idBinding, WithoutEitherImplementationTheFetchFails) {
  void* kdf = Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
  Ssl_EVP_KDF_free(kdf);
  zav::crypto_detail::Argon2ReferenceResetForTest();
  // With an open function that gives null, no reference library can be loaded, so the binding has
  // only the crypto library left to ask.
  zav::crypto_detail::g_Argon2Host.open = [](const char*, int64_t) -> void* { return nullptr; };
  // This asks the crypto library directly, past the fallback. If it has Argon2id itself, the case
  // under test cannot arise and the handle is just freed. The queue is emptied afterwards, so the
  // error expected below can come only from the binding's own fetch.
  void* lib = SslLib_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr);
  Ssl_ERR_clear_error();
  if (lib != nullptr) {
    SslLib_EVP_KDF_free(lib);
  } else {
    EXPECT_EQ(Ssl_EVP_KDF_fetch(nullptr, "ARGON2ID", nullptr), nullptr);
    EXPECT_NE(Ssl_ERR_get_error(), 0u);  // the library's refusal stays for the caller
    Ssl_ERR_clear_error();
  }
  zav::crypto_detail::Argon2ReferenceResetForTest();
}

// ---- Key wrapping ------------------------------------------------------------------------

TEST_F(Argon2, WrapAndUnwrapGoRoundTrip) {
  const std::string keyBytes = Raw("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Var kek(keyBytes);
  // An empty text, a single byte and a text of many cipher blocks. GCM does not pad, so the
  // ciphertext has the length of the plaintext, and the 12-byte IV and 16-byte tag come out in
  // variables of their own, which the caller has to keep for Unwrap.
  for (const std::string& text : {std::string(), std::string("a"), std::string(1000, '\x07')}) {
    Var plaintext(text), ciphertext, iv, tag, back;
    EXPECT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, ciphertext.slot, iv.slot, tag.slot}), 1);
    EXPECT_EQ(ciphertext.slot[0], text.size());
    EXPECT_EQ(iv.slot[0], 12u);
    EXPECT_EQ(tag.slot[0], 16u);
    // A long text cannot come out unchanged (a short one may, by chance).
    if (text.size() > 16) {
      EXPECT_NE(ciphertext.Bytes(), text);
    }
    EXPECT_EQ(o.Call("Unwrap", {kek.slot, ciphertext.slot, iv.slot, tag.slot, back.slot}), 1);
    EXPECT_TRUE(back.Owned());
    EXPECT_EQ(back.Bytes(), text);
    EXPECT_EQ(ErrorOf(o).code, 0);
  }
  // A fresh IV every time.
  Var plaintext("the same key"), c1, iv1, t1, c2, iv2, t2;
  // Key and plaintext are the same in both calls, so only the IV can make the ciphertexts differ.
  // This matters for GCM: two messages under the same key and IV reveal the XOR of their
  // plaintexts and make forged tags possible.
  EXPECT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c1.slot, iv1.slot, t1.slot}), 1);
  EXPECT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c2.slot, iv2.slot, t2.slot}), 1);
  EXPECT_NE(iv1.Bytes(), iv2.Bytes());
  EXPECT_NE(c1.Bytes(), c2.Bytes());
}

TEST_F(Argon2, WrapRefusesAKekOfAnotherSize) {
  // An empty key, and one byte less and more than the 32 of AES-256. A longer key is refused, not
  // cut. Joining the three outputs checks in one comparison that none was written.
  for (size_t size : {0u, 31u, 33u}) {
    Var kek(std::string(size, 'k')), plaintext("x"), c("kept"), iv("kept"), tag("kept");
    EXPECT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c.slot, iv.slot, tag.slot}), 0);
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "Wrap: KEK must be 32 bytes");
    EXPECT_EQ(c.Bytes() + iv.Bytes() + tag.Bytes(), "keptkeptkept");
  }
}

// Wrong sizes in the order key, IV, tag; a changed byte anywhere or another
// key fails the authentication with exactly its own message, and the
// output stays as it was.
TEST_F(Argon2, UnwrapRefusesWrongKeysAndDamage) {
  Var kek(std::string(32, '\x11')), plaintext("secret key material"), c, iv, tag;
  ASSERT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c.slot, iv.slot, tag.slot}), 1);
  const std::string cb = c.Bytes(), ivb = iv.Bytes(), tb = tag.Bytes();

  // The last row has all three sizes wrong and must still report the key, code 2, which fixes that
  // the key is checked first. The other rows spoil one size each and get a code of their own.
  struct SizeRow {
    std::string key, iv, tag;
    int64_t code;
    const char* message;
  } sizes[] = {
      {std::string(31, '\x11'), ivb, tb, 2, "Unwrap: KEK must be 32 bytes"},
      {std::string(32, '\x11'), ivb.substr(0, 11), tb, 3, "Unwrap: IV must be 12 bytes"},
      {std::string(32, '\x11'), ivb, tb.substr(0, 15), 4, "Unwrap: tag must be 16 bytes"},
      {std::string(31, '\x11'), ivb.substr(0, 11), tb.substr(0, 15), 2, "Unwrap: KEK must be 32 bytes"},
  };
  for (const SizeRow& r : sizes) {
    Var k(r.key), ct(cb), v(r.iv), t(r.tag), out("kept");
    EXPECT_EQ(o.Call("Unwrap", {k.slot, ct.slot, v.slot, t.slot, out.slot}), 0);
    const LastError e = ErrorOf(o);
    EXPECT_EQ(e.code, r.code);
    EXPECT_EQ(e.message, r.message);
    EXPECT_EQ(out.Bytes(), "kept");
  }

  // The text is taken by value, so the good bytes in cb, ivb and tb stay intact for the other
  // rows.
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // All sizes are valid here, so the rows pass the size checks and reach the authentication:
  // another key, the first and the last ciphertext byte, one IV byte, the last tag byte, and a
  // ciphertext one byte short. The last needs no size error, since a ciphertext may have any
  // length.
  struct DamageRow {
    std::string key, ct, iv, tag;
  } damaged[] = {
      {std::string(32, '\x12'), cb, ivb, tb},
      {std::string(32, '\x11'), flip(cb, 0), ivb, tb},
      {std::string(32, '\x11'), flip(cb, cb.size() - 1), ivb, tb},
      {std::string(32, '\x11'), cb, flip(ivb, 5), tb},
      {std::string(32, '\x11'), cb, ivb, flip(tb, 15)},
      {std::string(32, '\x11'), cb.substr(1), ivb, tb},
  };
  for (const DamageRow& r : damaged) {
    Var k(r.key), ct(r.ct), v(r.iv), t(r.tag), out("kept");
    EXPECT_EQ(o.Call("Unwrap", {k.slot, ct.slot, v.slot, t.slot, out.slot}), 0);
    const LastError e = ErrorOf(o);
    // Code and message are the same whatever was changed, so a caller cannot learn from them
    // whether the key or the data was at fault.
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "Unwrap: GCM auth failed (wrong key or corrupted data)");
    EXPECT_EQ(out.Bytes(), "kept");
    EXPECT_EQ(Ssl_ERR_peek_error(), 0u) << "no library error is left behind";
  }
}

// ---- The shared GCM and HKDF operations ------------------------------------------------

// AES-256 vectors of the GCM specification (test cases 13, 14 and 16).
TEST(Argon2Gcm, AgreesWithThePublishedVectors) {
  using zav::crypto_detail::Aes256GcmDecrypt;
  using zav::crypto_detail::Aes256GcmEncrypt;
  // The one zero array serves as the 32-byte key, as the IV, of which 12 bytes are read, and as
  // the 16-byte plaintext of the second case. The first case has no plaintext, so its tag alone is
  // checked.
  const uint8_t zero[32] = {};
  uint8_t tag[16], out[64], back[64];
  EXPECT_EQ(Aes256GcmEncrypt(zero, zero, nullptr, 0, nullptr, 0, out, tag), 1);
  EXPECT_EQ(Hex(tag, 16), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(Aes256GcmEncrypt(zero, zero, nullptr, 0, zero, 16, out, tag), 1);
  EXPECT_EQ(Hex(out, 16), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(Hex(tag, 16), "d0d1c8a799996bf0265b98b5d48ab919");

  const std::vector<uint8_t> key =
      Bytes("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::vector<uint8_t> iv = Bytes("cafebabefacedbaddecaf888");
  const std::vector<uint8_t> plain = Bytes(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const std::vector<uint8_t> aad = Bytes("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // 60 bytes of plaintext, so the last block is partial, and 20 bytes of associated data, which
  // are authenticated but not part of the output. The buffers of 64 bytes hold the result, and the
  // decryption below reads the ciphertext straight from out.
  EXPECT_EQ(Aes256GcmEncrypt(key.data(), iv.data(), aad.data(), aad.size(), plain.data(),
                             plain.size(), out, tag),
            1);
  EXPECT_EQ(Hex(out, plain.size()),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662");
  EXPECT_EQ(Hex(tag, 16), "76fc6ece0f4e1768cddf8853bb2d551b");
  uint64_t produced = 0;
  EXPECT_EQ(Aes256GcmDecrypt(key.data(), iv.data(), aad.data(), aad.size(), out, plain.size(), tag,
                             back, &produced),
            1);
  EXPECT_EQ(produced, plain.size());
  EXPECT_EQ(Hex(back, plain.size()), Hex(plain.data(), plain.size()));
  // Other associated data does not authenticate; the length stays unset.
  produced = 77;
  // The associated data is one byte short and everything else is right, so the refusal comes from
  // that alone. The 77 set before would be overwritten if the length were stored before the tag is
  // checked.
  EXPECT_EQ(Aes256GcmDecrypt(key.data(), iv.data(), aad.data(), aad.size() - 1, out, plain.size(),
                             tag, back, &produced),
            0);
  EXPECT_EQ(produced, 77u);
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);
}

// ---- A library that gives no random bytes --------------------------------------------

int64_t NoRandomBytes(uint64_t, uint64_t) { return 0; }

using Argon2NoRandom = crypto_test::FakeLoaderTest;

TEST_F(Argon2NoRandom, RandomFailuresAreReported) {
  // The library's RAND_bytes answers 1 on success, so the replacement's 0 is a failure. It puts
  // nothing in the error queue, which is why the messages below end in the fixed text for an empty
  // queue.
  crypto_test::Loader().names["RAND_bytes"] = reinterpret_cast<const void*>(&NoRandomBytes);
  ClassObject o(zav::Argon2ClassDescriptor());
  // Reasons left in the queue by earlier work would otherwise appear in the messages, which are
  // compared in full.
  Ssl_ERR_clear_error();
  const int64_t count = 16;
  Var out("kept");
  EXPECT_EQ(o.Call("RandomBytes", {&count, out.slot}), 0);
  LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "RandomBytes: RAND_bytes: no openssl error");
  EXPECT_EQ(out.Bytes(), "kept");

  Var kek(std::string(32, 'k')), plaintext("x"), c("kept"), iv("kept"), tag("kept");
  // Wrap needs random bytes for its IV and must stop when it gets none: going on would encrypt
  // under a predictable IV. The message names the IV step, and none of the three outputs is
  // written.
  EXPECT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c.slot, iv.slot, tag.slot}), 0);
  e = ErrorOf(o);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "Wrap: RAND_bytes(iv): no openssl error");
  EXPECT_EQ(c.Bytes() + iv.Bytes() + tag.Bytes(), "keptkeptkept");
}

// ---- Wiping of derived and decrypted bytes ---------------------------------------------

using crypto_test::g_Wiped;
using crypto_test::RecordCleanse;
using Argon2Wipe = crypto_test::FakeLoaderTest;

// The derived key is wiped from the working buffer once it is written; an
// unwrapped plaintext is wiped after success and after a failed
// authentication alike.
TEST_F(Argon2Wipe, SecretsAreWipedFromWorkingBuffers) {
  std::vector<std::string> wiped;
  // The recorder writes through this pointer into a local vector, so it is set back to null at the
  // end; later wipes must not reach a vector that no longer exists.
  g_Wiped = &wiped;
  crypto_test::Loader().names["OPENSSL_cleanse"] = reinterpret_cast<const void*>(&RecordCleanse);
  ClassObject o(zav::Argon2ClassDescriptor());
  Var password("password"), salt("salt"), key;
  const int64_t iterations = 2, length = 20;
  ASSERT_EQ(o.Call("Pbkdf2Sha1", {password.slot, salt.slot, &iterations, &length, key.slot}), 1);
  bool seen = false;
  // Other buffers may be wiped in the same call, so the search is for a record that equals the key
  // in full. The recorder copies the bytes before it zeroes them, which makes the comparison
  // possible.
  for (const std::string& w : wiped) seen = seen || w == key.Bytes();
  EXPECT_TRUE(seen) << "the PBKDF2 key was wiped from its buffer";

  Var kek(std::string(32, 'k')), plaintext("wrapped secret"), c, iv, tag, back;
  ASSERT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c.slot, iv.slot, tag.slot}), 1);
  // Forgets what Wrap wiped. Its record could hold the same plaintext and make the check on Unwrap
  // pass without a wipe of its own.
  wiped.clear();
  ASSERT_EQ(o.Call("Unwrap", {kek.slot, c.slot, iv.slot, tag.slot, back.slot}), 1);
  seen = false;
  for (const std::string& w : wiped) seen = seen || w == "wrapped secret";
  EXPECT_TRUE(seen);
  wiped.clear();
  Var otherKek(std::string(32, 'x'));
  ASSERT_EQ(o.Call("Unwrap", {otherKek.slot, c.slot, iv.slot, tag.slot, back.slot}), 0);
  ASSERT_FALSE(wiped.empty());
  // Under the wrong key the decrypted bytes are not the plaintext, so only their number can be
  // checked: 14, the length of "wrapped secret". The last record is the one looked at, so a
  // further wipe of another size added after it would fail this line.
  EXPECT_EQ(wiped.back().size(), std::string("wrapped secret").size());
  g_Wiped = nullptr;
}

// ---- Argon2id's parameters, on a stand-in for a library that has it ---------------------

namespace argon {

// What the fake derivation saw, with keys and types in the order of the records. words holds only
// the numbers, so its indexes do not line up with those of keys.
struct Seen {
  std::string name, pass, salt;
  std::vector<std::string> keys;
  std::vector<uint32_t> types;
  std::vector<uint64_t> words;  // the unsigned values
  // Starts true and is combined with each record, so a single record with another return size
  // turns it false for good. All ones is the mark OpenSSL uses for a parameter not yet modified.
  bool returnSizesUnset = true;
  uint64_t keyLength = 0;
};
Seen* g_Seen = nullptr;
// Its address serves as the handle for both the algorithm and the context. The handle only has to
// be non-null, as the fakes never look at the one they are given.
int g_Token = 0;
int64_t g_DeriveResult = 1;

void* FakeFetch(uint64_t, uint64_t name, uint64_t) {
  // The fakes write through g_Seen without a check, so a test must set it before the first call
  // that reaches them.
  g_Seen->name = reinterpret_cast<const char*>(name);
  return &g_Token;
}
void* FakeCtxNew(uint64_t) { return &g_Token; }
void FakeFree(uint64_t) {}
int64_t FakeDerive(uint64_t, uint64_t key, uint64_t keyLength, uint64_t params) {
  g_Seen->keyLength = keyLength;
  // The walk ends at the record with a null key, so it also relies on the method to close its
  // list; no count is passed.
  for (const auto* p = reinterpret_cast<const OsslParam*>(params); p->key != nullptr; ++p) {
    g_Seen->keys.push_back(p->key);
    g_Seen->types.push_back(p->dataType);
    g_Seen->returnSizesUnset = g_Seen->returnSizesUnset && p->returnSize == ~uint64_t{0};
    const std::string bytes(static_cast<const char*>(p->data), p->dataSize);
    if (g_Seen->keys.back() == "pass") g_Seen->pass = bytes;
    if (g_Seen->keys.back() == "salt") g_Seen->salt = bytes;
    if (p->dataType == 2) {
      // The size is checked before four bytes are read as a number: a record of another width
      // would give a wrong value in words.
      EXPECT_EQ(p->dataSize, 4u);
      g_Seen->words.push_back(*static_cast<const uint32_t*>(p->data));
    }
  }
  // The key is filled even when the result says failure. That lets the refused case show that
  // bytes already in the working buffer do not reach the caller's output.
  std::memset(reinterpret_cast<void*>(key), 0xAB, keyLength);
  return g_DeriveResult;
}

}  // namespace argon

using Argon2Kdf = crypto_test::FakeLoaderTest;

TEST_F(Argon2Kdf, DeriveKekHandsTheLibraryItsParameters) {
  argon::Seen seen;
  argon::g_Seen = &seen;
  argon::g_DeriveResult = 1;
  auto& names = crypto_test::Loader().names;
  names["EVP_KDF_fetch"] = reinterpret_cast<const void*>(&argon::FakeFetch);
  names["EVP_KDF_CTX_new"] = reinterpret_cast<const void*>(&argon::FakeCtxNew);
  names["EVP_KDF_free"] = reinterpret_cast<const void*>(&argon::FakeFree);
  names["EVP_KDF_CTX_free"] = reinterpret_cast<const void*>(&argon::FakeFree);
  names["EVP_KDF_derive"] = reinterpret_cast<const void*>(&argon::FakeDerive);
  ClassObject o(zav::Argon2ClassDescriptor());
  Var password(std::string("pass\0word", 9)), salt("0123456789abcdef"), kek;
  // The thread count of -1 reaches the library as 0xFFFFFFFF: the method passes the low 32 bits on
  // and leaves the judgement to the library. The memory figure goes through unchanged.
  const int64_t iterations = 3, memory = 65536, threads = -1;
  ASSERT_EQ(o.Call("DeriveKEK", {password.slot, salt.slot, &iterations, &memory, &threads, kek.slot}), 1);
  EXPECT_EQ(seen.name, "ARGON2ID");
  // Order and names are fixed here. There is no "lanes" record, so the library's default applies,
  // and "size" repeats the 32 bytes of the key that are also passed as the length.
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"pass", "salt", "iter", "memcost", "threads", "size"}));
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{5, 5, 2, 2, 2, 2}));
  EXPECT_EQ(seen.words, (std::vector<uint64_t>{3, 65536, 0xFFFFFFFFu, 32}));
  EXPECT_TRUE(seen.returnSizesUnset);
  // All nine bytes arrive, the zero in the middle included, so the password is passed with its
  // length and not as a C string.
  EXPECT_EQ(seen.pass, std::string("pass\0word", 9));
  EXPECT_EQ(seen.salt, "0123456789abcdef");
  EXPECT_EQ(seen.keyLength, 32u);
  EXPECT_EQ(kek.Bytes(), std::string(32, '\xab'));
  EXPECT_EQ(ErrorOf(o).code, 0);

  // A refusal of the derivation leaves the output alone.
  argon::g_DeriveResult = 0;
  Ssl_ERR_clear_error();
  Var refused("kept");
  EXPECT_EQ(o.Call("DeriveKEK", {password.slot, salt.slot, &iterations, &memory, &threads, refused.slot}), 0);
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.message, "EVP_KDF_derive: no openssl error");
  EXPECT_EQ(refused.Bytes(), "kept");
  argon::g_Seen = nullptr;
}

}  // namespace

namespace {

// ---- The result word after the last library call -------------------------------

// A cleanse that leaves a word of its own in the result register, which
// the binding copies into the thread context: the result record of every
// method call.
uint64_t CleanseLeavingAWord(uint64_t address, uint64_t length) {
  std::memset(reinterpret_cast<void*>(address), 0, length);
  // The word differs from each result expected below, which are 0, 1 and 287082, so a method that
  // let it through as its answer would be noticed.
  return 0x7777;
}

using Argon2Results = crypto_test::FakeLoaderTest;

TEST_F(Argon2Results, AMethodsAnswerOutlastsItsLibraryCalls) {
  crypto_test::Loader().names["OPENSSL_cleanse"] = reinterpret_cast<const void*>(&CleanseLeavingAWord);
  ClassObject o(zav::Argon2ClassDescriptor());
  Var kek(std::string(32, 'k')), plaintext("wrapped"), c, iv, tag, back("kept");
  // A method has to set its answer after its last library call. If a wipe ran between the two,
  // 0x7777 would replace the answer, and a caller testing for non-zero would take a failed Unwrap
  // for a success.
  ASSERT_EQ(o.Call("Wrap", {kek.slot, plaintext.slot, c.slot, iv.slot, tag.slot}), 1);
  Var other(std::string(32, 'o'));
  EXPECT_EQ(o.Call("Unwrap", {other.slot, c.slot, iv.slot, tag.slot, back.slot}), 0);
  // The box is sealed to one key pair and opened with the private key of another, so Open has to
  // fail. That makes a second failing method whose 0 must survive.
  Var priv, pub, box, wrongPriv, wrongPub;
  ASSERT_EQ(o.Call("X25519Keygen", {priv.slot, pub.slot}), 1);
  ASSERT_EQ(o.Call("X25519Keygen", {wrongPriv.slot, wrongPub.slot}), 1);
  ASSERT_EQ(o.Call("Seal", {pub.slot, plaintext.slot, box.slot}), 1);
  EXPECT_EQ(o.Call("Open", {wrongPriv.slot, box.slot, back.slot}), 0);
  Var hex("00ff"), bytes;
  EXPECT_EQ(o.Call("HexDec", {hex.slot, bytes.slot}), 1);
  Var secret("12345678901234567890");
  const int64_t counter = 1, digits = 6, sha1 = 0;
  // Here the answer is the code itself and not a flag, so a word left by a library call would pass
  // for a wrong code. 287082 is the published six-digit value for this secret at counter 1 with
  // SHA-1.
  EXPECT_EQ(o.Call("TotpCode", {secret.slot, &counter, &digits, &sha1}), 287082);
  // One variable was the output of both refused calls, Unwrap and Open, so this single check
  // covers the two.
  EXPECT_EQ(back.Bytes(), "kept");
}

}  // namespace

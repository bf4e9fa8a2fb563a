// V_Argon2's one-time-password methods: codes against the RFC 4226 and RFC
// 6238 vectors (fixed counters, no clock), Base32 against RFC 4648 with
// the forms a decoder meets in the wild, and andOTP backups: files made
// outside the engine from the format alone are read, written ones read
// back, and short, damaged or wrongly keyed files give their codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/crypto/argon2_calls.h"
#include "tests/crypto/fake_library.h"

namespace {

using crypto_test::Argon2;
using crypto_test::ErrorOf;
using crypto_test::HexOf;
using crypto_test::LastError;
using crypto_test::Raw;
using crypto_test::Var;

int64_t Code(crypto_test::ClassObject& o, const std::string& secret, int64_t counter, int64_t digits,
             int64_t algorithm) {
  Var s(secret);
  return o.Call("TotpCode", {s.slot, &counter, &digits, &algorithm});
}

const std::string kSeed20 = "12345678901234567890";

TEST_F(Argon2, TotpCodeGivesTheRfc4226Values) {
  const int64_t want[] = {755224, 287082, 359152, 969429, 338314,
                          254676, 287922, 162583, 399871, 520489};
  for (int64_t counter = 0; counter < 10; ++counter)
    EXPECT_EQ(Code(o, kSeed20, counter, 6, 0), want[counter]) << counter;
}

// RFC 6238 appendix B: the counter is the 30-second step of the time.
TEST_F(Argon2, TotpCodeGivesTheRfc6238Values) {
  const std::string seed32 = "12345678901234567890123456789012";
  const std::string seed64 = "1234567890123456789012345678901234567890123456789012345678901234";
  struct Row {
    int64_t time, sha1, sha256, sha512;
  } rows[] = {
      {59, 94287082, 46119246, 90693936},
      {1111111109, 7081804, 68084774, 25091201},  // 07081804: the number has no zeros
      {1111111111, 14050471, 67062674, 99943326},
      {1234567890, 89005924, 91819424, 93441116},
      {2000000000, 69279037, 90698825, 38618901},
      {20000000000, 65353130, 77737706, 47863826},
  };
  for (const Row& r : rows) {
    const int64_t step = r.time / 30;
    EXPECT_EQ(Code(o, kSeed20, step, 8, 0), r.sha1) << r.time;
    EXPECT_EQ(Code(o, seed32, step, 8, 1), r.sha256) << r.time;
    EXPECT_EQ(Code(o, seed64, step, 8, 2), r.sha512) << r.time;
  }
}

TEST_F(Argon2, TotpCodeEdges) {
  // Digits outside 1 to 9.
  for (int64_t digits : {0, 10, -1}) EXPECT_EQ(Code(o, kSeed20, 1, digits, 0), -1) << digits;
  // Every other algorithm code is SHA-1.
  for (int64_t algorithm : {3, -1, 99}) EXPECT_EQ(Code(o, kSeed20, 1, 6, algorithm), 287082);
  // Nine digits and one.
  EXPECT_EQ(Code(o, kSeed20, 1, 9, 0) % 1000000, 287082);
  EXPECT_EQ(Code(o, kSeed20, 1, 1, 0), 2);
  // A stored -1 counts as 4294967295, and only the low 32 bits count.
  EXPECT_EQ(Code(o, kSeed20, -1, 8, 0), Code(o, kSeed20, 0xFFFFFFFFll, 8, 0));
  EXPECT_EQ(Code(o, kSeed20, (int64_t{5} << 32) | 3, 6, 0), 969429);
  // The method neither clears nor records errors.
  Var unused;
  int64_t bad = 0;
  o.Call("RandomBytes", {&bad, unused.slot});
  EXPECT_EQ(Code(o, kSeed20, 1, 0, 0), -1);
  EXPECT_EQ(Code(o, kSeed20, 1, 6, 0), 287082);
  EXPECT_EQ(ErrorOf(o).code, 6);
}

// ---- Base32 -----------------------------------------------------------------

TEST_F(Argon2, Base32AgreesWithRfc4648) {
  struct Row {
    const char *bytes, *text;
  } rows[] = {{"", ""},          {"f", "MY"},         {"fo", "MZXQ"},        {"foo", "MZXW6"},
              {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  for (const Row& r : rows) {
    Var in(r.bytes), text, back;
    EXPECT_EQ(o.Call("Base32Encode", {in.slot, text.slot}), 1);
    EXPECT_TRUE(text.Owned());
    EXPECT_EQ(text.Bytes(), r.text);
    EXPECT_EQ(o.Call("Base32Decode", {text.slot, back.slot}), 1);
    EXPECT_EQ(back.Bytes(), r.bytes);
  }
  // Every value of the alphabet, and binary bytes.
  std::string all;
  for (int i = 0; i < 26; ++i) all += static_cast<char>(i);
  Var in(all), text, back;
  EXPECT_EQ(o.Call("Base32Encode", {in.slot, text.slot}), 1);
  EXPECT_EQ(text.Bytes(), "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFYYDE");
  EXPECT_EQ(o.Call("Base32Decode", {text.slot, back.slot}), 1);
  EXPECT_EQ(back.Bytes(), all);
  Var ff(std::string(5, '\xff')), t2;
  EXPECT_EQ(o.Call("Base32Encode", {ff.slot, t2.slot}), 1);
  EXPECT_EQ(t2.Bytes(), "77777777");
}

TEST_F(Argon2, Base32DecodeTakesTheFormsOfTheWild) {
  for (const char* text : {"MZXW6YTBOI", "mzxw6ytboi", "MZXW6YTBOI======", "MZXW 6YTB OI",
                           "MZXW-6YTB-OI", "MZ\r\nXW\t6YTBOI\n", "=M=Z=X=W=6=Y=T=B=O=I"}) {
    Var in(text), out;
    EXPECT_EQ(o.Call("Base32Decode", {in.slot, out.slot}), 1) << text;
    EXPECT_EQ(out.Bytes(), "foobar") << text;
  }
  for (const char* text : {"MZXW0", "1MZX", "MZ8W", "MZX9", "MZ.W", "MZ\xc3\xa9W"}) {
    Var in(text), out("kept");
    EXPECT_EQ(o.Call("Base32Decode", {in.slot, out.slot}), 0) << text;
    EXPECT_EQ(out.Bytes(), "kept");
  }
  // One character holds no whole byte; a missing text is the empty one.
  Var single("M"), out;
  EXPECT_EQ(o.Call("Base32Decode", {single.slot, out.slot}), 1);
  EXPECT_EQ(out.slot[0], 0u);
  EXPECT_TRUE(out.Owned());
  Var none;
  EXPECT_EQ(o.Call("Base32Decode", {nullptr, none.slot}), 1);
  EXPECT_EQ(o.Call("Base32Encode", {nullptr, none.slot}), 1);
  EXPECT_EQ(none.slot[0], 0u);
}

// The usual road: a Base32 secret decoded, then its code.
TEST_F(Argon2, ABase32SecretGivesItsCode) {
  Var text("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), secret;
  ASSERT_EQ(o.Call("Base32Decode", {text.slot, secret.slot}), 1);
  EXPECT_EQ(secret.Bytes(), kSeed20);
  const int64_t step = 59 / 30, digits = 8, sha1 = 0;
  EXPECT_EQ(o.Call("TotpCode", {secret.slot, &step, &digits, &sha1}), 94287082);
}

// ---- andOTP backups -----------------------------------------------------------------

const std::string kPlain = "[{\"secret\":\"JBSWY3DPEHPK3PXP\",\"label\":\"a\"}]";

// Made from the format alone: count 1000, salt 10..1b, IV 20..2b, password
// "correct horse".
const std::string kBackup = Raw(
    "000003e8101112131415161718191a1b202122232425262728292a2b2fe8ebd62c70703fa0f1611f52352f73e89"
    "38e20f1ea551e1aac8eeee27e2281001b65717c3c17e164a9ab95a70fdc3c017cb1df99dab6df99c165");
// The old form: IV 30..3b, password "old password".
const std::string kOldBackup = Raw(
    "303132333435363738393a3b1cf7ee34e6d5d95a0c566b7e03224a72bfd6205998a99dad388a7f76f6d28b1972"
    "b8d502c0708195436ffeff02303584883258398adab7dee12f74");

void ExpectError(crypto_test::ClassObject& o, int64_t code, const std::string& message) {
  const LastError e = ErrorOf(o);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.message, message);
}

TEST_F(Argon2, AndotpReadsBackupsMadeElsewhere) {
  Var backup(kBackup), password("correct horse"), out;
  EXPECT_EQ(o.Call("AndotpDecrypt", {backup.slot, password.slot, out.slot}), 1);
  EXPECT_EQ(out.Bytes(), kPlain);
  EXPECT_EQ(ErrorOf(o).code, 0);
  Var old(kOldBackup), oldPassword("old password"), oldOut;
  EXPECT_EQ(o.Call("AndotpDecryptOld", {old.slot, oldPassword.slot, oldOut.slot}), 1);
  EXPECT_EQ(oldOut.Bytes(), kPlain);
  // An empty plaintext: 44 bytes with a valid tag.
  Var empty(Raw("00000001101112131415161718191a1b202122232425262728292a2bb225a7f52b0869401eb83ad9a30c3dbc"));
  Var pw("pw"), emptyOut("kept");
  EXPECT_EQ(o.Call("AndotpDecrypt", {empty.slot, pw.slot, emptyOut.slot}), 1);
  EXPECT_EQ(emptyOut.slot[0], 0u);
}

TEST_F(Argon2, AndotpWritesBackupsThatReadBack) {
  struct Row {
    int64_t iterations;
    const char* header;
  } rows[] = {{0, "000249f0"}, {-7, "000249f0"}, {1, "00000001"}, {1000, "000003e8"}};
  for (const Row& r : rows) {
    Var plain(kPlain), password("pass phrase"), backup, back;
    ASSERT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &r.iterations, backup.slot}), 1);
    EXPECT_EQ(backup.slot[0], 44 + kPlain.size());
    EXPECT_EQ(HexOf(backup.Bytes().substr(0, 4)), r.header);
    EXPECT_EQ(ErrorOf(o).code, 0);
    ASSERT_EQ(o.Call("AndotpDecrypt", {backup.slot, password.slot, back.slot}), 1);
    EXPECT_EQ(back.Bytes(), kPlain);
    Var wrong("pass phrasE"), kept("kept");
    EXPECT_EQ(o.Call("AndotpDecrypt", {backup.slot, wrong.slot, kept.slot}), 0);
    ExpectError(o, 13, "AndotpDecrypt: GCM auth failed (wrong password or corrupt file)");
    EXPECT_EQ(kept.Bytes(), "kept");
  }
  // Fresh salt and IV every time.
  const int64_t one = 1;
  Var plain(""), password("p"), b1, b2;
  ASSERT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &one, b1.slot}), 1);
  ASSERT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &one, b2.slot}), 1);
  EXPECT_EQ(b1.slot[0], 44u);
  EXPECT_NE(b1.Bytes().substr(4, 24), b2.Bytes().substr(4, 24));
}

TEST_F(Argon2, AndotpRefusesShortBadAndDamagedFiles) {
  Var password("correct horse");
  struct Row {
    std::string file;
    int64_t code;
    const char* message;
  } rows[] = {
      {kBackup.substr(0, 43), 11, "AndotpDecrypt: file too short"},
      {std::string(), 11, "AndotpDecrypt: file too short"},
      {std::string(4, '\0') + kBackup.substr(4), 12, "AndotpDecrypt: bad header"},
      {std::string("\x80\0\0\0", 4) + kBackup.substr(4), 12, "AndotpDecrypt: bad header"},
      {std::string("\xff\xff\xff\xff", 4) + kBackup.substr(4), 12, "AndotpDecrypt: bad header"},
      {kBackup.substr(0, kBackup.size() - 1), 13,
       "AndotpDecrypt: GCM auth failed (wrong password or corrupt file)"},
  };
  for (const Row& r : rows) {
    Var file(r.file), out("kept");
    EXPECT_EQ(o.Call("AndotpDecrypt", {file.slot, password.slot, out.slot}), 0) << r.message;
    ExpectError(o, r.code, r.message);
    EXPECT_EQ(out.Bytes(), "kept");
  }
  // One changed byte anywhere past the count: salt, IV, ciphertext, tag.
  for (size_t at : {size_t{4}, size_t{15}, size_t{16}, size_t{27}, size_t{28}, kBackup.size() - 17,
                    kBackup.size() - 16, kBackup.size() - 1}) {
    std::string d = kBackup;
    d[at] = static_cast<char>(d[at] ^ 0x04);
    Var file(d), out("kept");
    EXPECT_EQ(o.Call("AndotpDecrypt", {file.slot, password.slot, out.slot}), 0) << at;
    ExpectError(o, 13, "AndotpDecrypt: GCM auth failed (wrong password or corrupt file)");
    EXPECT_EQ(out.Bytes(), "kept");
  }

  Var oldPassword("old password");
  Var shortOld(kOldBackup.substr(0, 27)), out("kept");
  EXPECT_EQ(o.Call("AndotpDecryptOld", {shortOld.slot, oldPassword.slot, out.slot}), 0);
  ExpectError(o, 14, "AndotpDecryptOld: file too short");
  for (size_t at = 0; at < kOldBackup.size(); at += 7) {
    std::string d = kOldBackup;
    d[at] = static_cast<char>(d[at] ^ 0x10);
    Var file(d);
    EXPECT_EQ(o.Call("AndotpDecryptOld", {file.slot, oldPassword.slot, out.slot}), 0) << at;
    ExpectError(o, 15, "AndotpDecryptOld: GCM auth failed");
  }
  Var old(kOldBackup), wrong("new password");
  EXPECT_EQ(o.Call("AndotpDecryptOld", {old.slot, wrong.slot, out.slot}), 0);
  ExpectError(o, 15, "AndotpDecryptOld: GCM auth failed");
  EXPECT_EQ(out.Bytes(), "kept");
}

// A backup may ask for at most a limited number of key-derivation rounds
// (a count near 2^31 would take many minutes of processor time to refuse
// by its tag): above the limit the file is refused before any derivation,
// and a backup is not written with a count it could not be read with. The
// limit is a setting.
TEST_F(Argon2, AndotpIterationCountsHaveALimit) {
  unsetenv("ZAV_ANDOTP_MAX_ITERATIONS");
  const std::string above_read = "AndotpDecrypt: iteration count above the limit (ZAV_ANDOTP_MAX_ITERATIONS)";
  const std::string above_write = "AndotpEncrypt: iteration count above the limit (ZAV_ANDOTP_MAX_ITERATIONS)";
  Var password("correct horse");
  for (const char* count : {"\x7f\xff\xff\xff", "\x00\x0f\x42\x41"}) {  // 2^31 - 1, 1000001
    Var file(std::string(count, 4) + kBackup.substr(4)), out("kept");
    EXPECT_EQ(o.Call("AndotpDecrypt", {file.slot, password.slot, out.slot}), 0);
    ExpectError(o, 12, above_read);
    EXPECT_EQ(out.Bytes(), "kept");
  }
  Var plain("x"), backup("kept");
  for (int64_t iterations : {int64_t{1000001}, int64_t{0x7fffffff}}) {
    EXPECT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &iterations, backup.slot}), 0) << iterations;
    ExpectError(o, 12, above_write);
    EXPECT_EQ(backup.Bytes(), "kept");
  }
  // The setting lowers (or raises) the limit; a value that is no count
  // leaves the default.
  setenv("ZAV_ANDOTP_MAX_ITERATIONS", "1000", 1);
  int64_t thousand = 1000, more = 1001;
  EXPECT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &more, backup.slot}), 0);
  ExpectError(o, 12, above_write);
  ASSERT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &thousand, backup.slot}), 1);
  Var back;
  EXPECT_EQ(o.Call("AndotpDecrypt", {backup.slot, password.slot, back.slot}), 1);
  EXPECT_EQ(back.Bytes(), "x");
  setenv("ZAV_ANDOTP_MAX_ITERATIONS", "many", 1);
  EXPECT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &more, backup.slot}), 1);
  unsetenv("ZAV_ANDOTP_MAX_ITERATIONS");
}

// ---- The library failing --------------------------------------------------------------

int64_t NoRandomBytes(uint64_t, uint64_t) { return 0; }
int64_t NoPbkdf2(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  return 0;
}

using Argon2OtpLibrary = crypto_test::FakeLoaderTest;

TEST_F(Argon2OtpLibrary, LibraryFailuresAreReportedUnderTheirPrefixes) {
  auto& names = crypto_test::Loader().names;
  names["RAND_bytes"] = reinterpret_cast<const void*>(&NoRandomBytes);
  crypto_test::ClassObject o(zav::Argon2ClassDescriptor());
  Ssl_ERR_clear_error();
  Var plain("x"), password("p"), backup("kept");
  const int64_t one = 1;
  EXPECT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &one, backup.slot}), 0);
  ExpectError(o, 1, "AndotpEncrypt: RAND: no openssl error");
  EXPECT_EQ(backup.Bytes(), "kept");

  crypto_test::RestoreRealLoader();
  crypto_test::InstallFakeLoader();
  crypto_test::Loader().names["PKCS5_PBKDF2_HMAC"] = reinterpret_cast<const void*>(&NoPbkdf2);
  EXPECT_EQ(o.Call("AndotpEncrypt", {plain.slot, password.slot, &one, backup.slot}), 0);
  ExpectError(o, 1, "AndotpEncrypt: PBKDF2: no openssl error");
  EXPECT_EQ(backup.Bytes(), "kept");
  Var file(kBackup), out("kept");
  EXPECT_EQ(o.Call("AndotpDecrypt", {file.slot, password.slot, out.slot}), 0);
  ExpectError(o, 1, "AndotpDecrypt: PBKDF2: no openssl error");
  EXPECT_EQ(out.Bytes(), "kept");
}

// The derived key and the decrypted plaintext are wiped.
TEST_F(Argon2OtpLibrary, KeysAndPlaintextAreWiped) {
  std::vector<std::string> wiped;
  crypto_test::g_Wiped = &wiped;
  crypto_test::Loader().names["OPENSSL_cleanse"] =
      reinterpret_cast<const void*>(&crypto_test::RecordCleanse);
  crypto_test::ClassObject o(zav::Argon2ClassDescriptor());
  Var old(kOldBackup), password("old password"), out;
  ASSERT_EQ(o.Call("AndotpDecryptOld", {old.slot, password.slot, out.slot}), 1);
  uint8_t key[32];
  Ssl_SHA256("old password", 12, key);
  bool keyWiped = false, plainWiped = false;
  for (const std::string& w : wiped) {
    keyWiped = keyWiped || w == std::string(reinterpret_cast<char*>(key), 32);
    plainWiped = plainWiped || w == kPlain;
  }
  EXPECT_TRUE(keyWiped);
  EXPECT_TRUE(plainWiped);
  crypto_test::g_Wiped = nullptr;
}

}  // namespace

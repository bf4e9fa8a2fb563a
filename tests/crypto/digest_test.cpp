// The engine's own digests: the published vectors, every length around the
// block and tail boundaries, both forms of the SHA-256 compression, and the
// output contract (exactly the digest's bytes, null for a null output).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/detail/digest_internal.h"
#include "tests/crypto/crypto_test_util.h"

namespace {

using crypto_test::Hex;
using zav::crypto_detail::Sha256HwAvailable;
using zav::crypto_detail::Sha256UseHw;

using DigestFn = uint8_t* (*)(const void*, uint64_t, uint8_t*);

// The bytes field is the digest's length. It decides how much of the output is turned into hex and
// where the guard bytes after the digest begin.
struct Algorithm {
  const char* name;
  DigestFn fn;
  size_t bytes;
};
// The order is fixed: the expected values in the tests are arrays of four, indexed like this table
// with MD5 first and SHA-512 last. A row put in the middle would compare digests with another
// algorithm's values, and the loops that count to 4 would need to change too.
const Algorithm kAlgorithms[] = {
    {"MD5", Md5Digest, 16},
    {"SHA-1", Sha1Digest, 20},
    {"SHA-256", Sha256Digest, 32},
    {"SHA-512", Sha512Digest, 64},
};

// The buffer has room for the longest digest, 64 bytes, and only the first a.bytes of it are
// turned into text, so a SHA-256 result gives 64 digits. Each use also checks that the function
// returns the output pointer it was given.
std::string DigestHex(const Algorithm& a, const void* data, size_t length) {
  uint8_t out[64];
  EXPECT_EQ(a.fn(data, length, out), out);
  return Hex(out, a.bytes);
}

// Bytes (7 i + 3) mod 256: no two neighbouring blocks alike.
std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> v(length);
  // The factor 7 is odd, so the values repeat only after 256 bytes. A byte 64 places on differs by
  // 448 mod 256 = 192, and one 128 places on by 896 mod 256 = 128, so a compression that reads the
  // wrong neighbouring block changes the digest.
  for (size_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Runs the body once with each form of the SHA-256 compression this
// processor has, the instruction form last undone.
template <typename Body>
void ForEachSha256Form(Body body) {
  // Sha256UseHw returns the setting it replaces. It is kept here and put back after the last pass,
  // so the choice of form does not leak into other tests.
  const bool before = Sha256UseHw(false);
  body("portable");
  // Without the processor's instructions the body runs just once, in the portable form, and the
  // test still counts as passed.
  if (Sha256HwAvailable()) {
    Sha256UseHw(true);
    body("instructions");
  }
  Sha256UseHw(before);
}

TEST(Digests, PublishedVectors) {
  // The hex columns follow the order of kAlgorithms. Two of the texts sit on a padding edge: the
  // 56-byte one needs a second 64-byte block, as 56 + 1 + 8 = 65, and the 112-byte one a second
  // 128-byte block for SHA-512, as 112 + 1 + 16 = 129.
  const struct {
    const char* text;
    const char* hex[4];
  } cases[] = {
      {"abc",
       {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {"8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
        "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
        "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"}},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       {"03dd8807a93175fb062dfb55dc7d359c", "a49b2446a02c645bf419f995b67091253a04a259",
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
        "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
        "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"}},
      {"message digest",
       {"f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
        "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
        "107dbf389d9e9f71a3a95f6c055b9251bc5268c2be16d6c13492ea45b0199f33"
        "09e16455ab1e96118e8a905d5597b72038ddb372a89826046de66687bb420e7c"}},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       {"57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
        "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
        "72ec1ef1124a45b047e8b7c75a932195135bb61de24ec0d1914042246e0aec3a"
        "2354e093d76f3048b456764346900cb130d2a4fd5dd16abb5e30bcb850dee843"}},
  };
  // The switch affects SHA-256 alone. The other three digests are simply computed again in the
  // second pass, which keeps the loop plain at little cost.
  ForEachSha256Form([&](const char* form) {
    for (const auto& c : cases)
      for (int a = 0; a < 4; ++a)
        EXPECT_EQ(DigestHex(kAlgorithms[a], c.text, std::strlen(c.text)), c.hex[a])
            << kAlgorithms[a].name << " of \"" << c.text << "\" (" << form << ")";
  });
}

// Every length where the tail changes shape: a rest of 55 still fits the
// mark and the 8-byte length in one 64-byte block, 56 needs two; for
// SHA-512 111 fits one 128-byte block and 112 needs two; whole multiples
// end in a tail of the mark, zeros and the length alone.
TEST(Digests, LengthsAroundBlockBoundaries) {
  // Lengths 119 and 120 repeat the 55 and 56 edge after one full block, since 119 - 64 = 55. The
  // rows at 63 to 65 and 127 to 129 step across a whole block of each size, and those at 4095 to
  // 4097 do so after many blocks. The hex values belong to the bytes Pattern makes, so a change
  // there makes all of them stale.
  const struct {
    size_t length;
    const char* hex[4];
  } cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a81a538327af927da3e"},
      {1, "8666683506aacd900bbd5a74ac4edf68", "9842926af7ca0a8cca12604f945414f07b01e13d",
       "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5",
       "e45bf5817ddf94aa2f7a407071f0eedc6beb98f768b4cd33d1176d44d1563a45a5d7212290eb7670c6786b13591"
       "aedac86478993895e8b24e612014abaa6ba04"},
      {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc",
       "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b",
       "14fd424b1fcadee624da946ab03f7e1def7c0d6e00f689594319881a26ff30b875ba4c622ac13100c8cc784c9c2"
       "eb23159aecbb4a02e3999062f551193e2b256"},
      {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369",
       "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27",
       "480fa85be41ef55a41208ca28ffc8743c91cf7d24758defe6f95bfb16de614fc86b701034896b047dd571de4318"
       "853d80e0809df162f1752cb26da6ddb94a0dd"},
      {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132",
       "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055",
       "ecd42a703a4e93e163d60d55e3785b1a763838b0351bc2e6f7c94b4bfb24f9aa15da5d744ebcebe11f0fc4315d4"
       "5ba3a047b6e60e07448357f2795bf34b73502"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e",
       "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241",
       "8f3cc30b3fb5bf963688a46488249248ac2c67f0f85a145233c6c1e3c16dcd1df634c07d1d31da02576f65b9cf6"
       "4e1c3fdb318b689b8a14e2e9552bcf30fb133"},
      {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f",
       "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e",
       "22050d1b2c5bd016c4b04c3e84f513ffbbbc057f83dc9ab196fee6684e5ee19d98b84c6538b3c5e1fc67dbc484e"
       "9d0a198254e41d0fa0cf5106991e106632419"},
      {111, "13f00cb15f0c3fe588d1c17cde14b38f", "4a01b1272627e5be00f57bc3c3029c23a452e629",
       "67d9492e628fd376e0b2efec8ca2b99b123e202cf620deb270728df979b2f73e",
       "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4ddba599541ff2b1c19d34ea49aea"
       "fb9659adb7ac3c0b078bb30a22d57fc6687ef"},
      {112, "5fe6a9f76b541ec645559589da9a088a", "54c08c2a0ed21de25e3d8606c3929454eb1d3f8b",
       "96b928cff8528dbb99602c709a65b846cb6467acb8b722f0d758e4dc27bfc508",
       "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25a8bcf94ddea6dc525691673097c"
       "a40e0101e897fc97218cfdb0704084e2bef4b"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23",
       "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e",
       "236bdd7f38a611b5014b239245c381ae5d20a96f1e5b3178227c00056b7fa8c44ef54880085d82b7e20cd65f2bf"
       "da1326696c3f94a6a5bad0cb5ce289aa46167"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2",
       "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5",
       "4bd16fefaa35cc2df9fbb8ff379ec04a4070ffd5d4992574af239fa175534df87cbedceeb96be08e15090a78b83"
       "a328a2900c5411683ab47bab914591048548f"},
      {127, "acce2474d6cc8302120d09c818d17ef7", "34d5e582029e9b9b85b2febe31da3db7cdabaaea",
       "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07",
       "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540133b812706e5dbec322c8c9523"
       "b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee",
       "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6",
       "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de50a1cd185a2568dba75070a2403"
       "d17d4741d163578515dfd2ff756ddfe4d47b1"},
      {129, "03fefbbcebe2959cf2270241aafe0250", "808aea332ce367541d37adae7f94e59c5c1a934e",
       "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4",
       "a1556e29185778aa5991e34b8884c840d589f0fbb4b8ed590e51e9ac4eb03a008125000db2671f8fe7f485b59a7"
       "7b518670078ecb41a54b4cd02a7f1d2ca4c6d"},
      {4095, "53de317667ca40d9642e2d859bfbfd16", "42ffc5bcbf726e50581e9efaead4022e015795e7",
       "086aea384b94719efc51b46a834e5c951a498223f63e701b95d9f32e4b4c994c",
       "96f5fc239a656f1bff418f04c8433ff54dd06d6fecd9edc82742f248ab81e594ceac12534546c7d2212385ae2f9"
       "fa26eed53aaf2c3d813ad1f9d77e713e01b59"},
      {4096, "d105289f5617c241f52a191c6b2fc809", "6272f6754cd52a09ecc9c22764b6cc138a7c907b",
       "7486da8f1e13943fae21a0b043f1e99640d7d8ebafb25266478b5cddae1272b5",
       "ed3ea71e2627334fc7fe8443d74b5851007086fefe73543a4423718cd9e0eb24e5fc80675e02cef94055944f65e"
       "1df45a8f69f776f59a4c3e32031ca7ef07387"},
      {4097, "c7cfb8a6d3d4929f9035e0918250b62d", "fdb2e012e62d840b9ea0bb5d7bcfd4e4378a41e9",
       "225270fa091dc75bf959a0e3bbcb897fc3ae8e7fa128ae1394cf5614e15505f5",
       "6ab0d4006246eac1d01876ab7337fa52cbe0b0f31708c15827feab8aaed85ec56f6839b9f155372bcdf0da5c052"
       "9bfe50deb836d4567a554af7d735513848518"},
  };
  ForEachSha256Form([&](const char* form) {
    for (const auto& c : cases) {
      // For length 0 the vector is empty and its data pointer may be null or not. The digest has
      // to be that of the empty message either way.
      const std::vector<uint8_t> data = Pattern(c.length);
      for (int a = 0; a < 4; ++a)
        EXPECT_EQ(DigestHex(kAlgorithms[a], data.data(), data.size()), c.hex[a])
            << kAlgorithms[a].name << " of " << c.length << " bytes (" << form << ")";
    }
  });
}

// A million bytes are exactly 15625 blocks of 64, so the tail of the three shorter digests is
// padding alone, while SHA-512 has 64 bytes left after 7812 blocks of 128. The length in bits is
// 8000000, or 0x7a1200, which fills three bytes of the length field and so tests their order.
TEST(Digests, MillionTimesA) {
  const std::string data(1000000, 'a');
  const char* expected[4] = {"7707d6ae4e027c70eea2a935c2296f21",
                             "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
                             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                             "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff"
                             "244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"};
  ForEachSha256Form([&](const char* form) {
    for (int a = 0; a < 4; ++a)
      EXPECT_EQ(DigestHex(kAlgorithms[a], data.data(), data.size()), expected[a])
          << kAlgorithms[a].name << " (" << form << ")";
  });
}

// The empty message with a null data pointer; a null output pointer gives
// null and reads nothing (the data pointer is not even valid).
TEST(Digests, NullPointers) {
  const char* empty[4] = {"d41d8cd98f00b204e9800998ecf8427e",
                          "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                          "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                          "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"};
  // Address 16 lies in the lowest page, which is normally not mapped, so a function that touched
  // the data before looking at the output pointer would crash the test.
  const void* unreadable = reinterpret_cast<const void*>(uintptr_t{16});
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(DigestHex(kAlgorithms[a], nullptr, 0), empty[a]) << kAlgorithms[a].name;
    // The length is 1000 and not 0, so there would be data to read if the null output did not end
    // the call first.
    EXPECT_EQ(kAlgorithms[a].fn(unreadable, 1000, nullptr), nullptr) << kAlgorithms[a].name;
  }
}

// The output gets exactly the digest's bytes, and the data needs no
// alignment: a message at every offset within a word hashes alike.
TEST(Digests, ExactOutputAndAnyAlignment) {
  // 300 bytes make four 64-byte blocks and a rest of 44, or two 128-byte blocks and the same rest,
  // so both the block loop and the tail see each alignment.
  const std::vector<uint8_t> message = Pattern(300);
  for (const Algorithm& a : kAlgorithms) {
    // The digest goes to offset 8, with 0xEE on both sides. For SHA-512 it ends at 72 and leaves
    // 24 guard bytes behind it; for MD5 it ends at 24 and leaves 72.
    std::vector<uint8_t> out(96, 0xEE);
    // This stops the test on a wrong return value, before the guard bytes are examined.
    ASSERT_EQ(a.fn(message.data(), message.size(), out.data() + 8), out.data() + 8);
    for (size_t i = 0; i < out.size(); ++i)
      if (i < 8 || i >= 8 + a.bytes) {
        EXPECT_EQ(out[i], 0xEE) << a.name << " byte " << i;
      }
    const std::string aligned = Hex(out.data() + 8, a.bytes);
    // The 8 extra bytes leave room for the largest shift, 7.
    std::vector<uint8_t> shifted(message.size() + 8);
    for (size_t offset = 1; offset < 8; ++offset) {
      // The vector's own storage is aligned for 8-byte words, so offsets 1 to 7 give each
      // misaligned start within a word. The message is copied anew for each offset, so the digest
      // must equal the aligned one.
      std::memcpy(shifted.data() + offset, message.data(), message.size());
      EXPECT_EQ(DigestHex(a, shifted.data() + offset, message.size()), aligned)
          << a.name << " at offset " << offset;
    }
  }
}

// The 4096-byte pages of an image and its short last page, as the image
// writers hash them: both forms of the compression agree on every page.
TEST(Digests, Sha256FormsAgreeOnImagePages) {
  // With no instruction form there is nothing to compare, and a skip shows that in the results
  // where a pass would hide it.
  if (!Sha256HwAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
  // The size is 13522 bytes: three full pages and a last one of 1234, which is 19 blocks of 64 and
  // a rest of 18. Full pages end on a block boundary, so only the last page has data in its tail.
  const std::vector<uint8_t> image = Pattern(3 * 4096 + 1234);
  for (size_t page = 0; page < image.size(); page += 4096) {
    const size_t length = std::min<size_t>(4096, image.size() - page);
    uint8_t portable[32], instructions[32];
    // The setting is saved and put back within each page, with no check in between that could
    // leave the loop early, so the instruction form is not left switched on by accident.
    const bool before = Sha256UseHw(false);
    Sha256Digest(image.data() + page, length, portable);
    Sha256UseHw(true);
    Sha256Digest(image.data() + page, length, instructions);
    Sha256UseHw(before);
    EXPECT_EQ(Hex(portable, 32), Hex(instructions, 32)) << "page at " << page;
  }
}

// The two builds of the SHA-512 compression give the same state.
TEST(Digests, Sha512BuildsAgree) {
  const std::vector<uint8_t> blocks = Pattern(16 * 128);
  // The starting values are arbitrary, as a compression has to work from any state. What matters
  // is that both arrays begin alike.
  uint64_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8}, chosen[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t offset = 0; offset < blocks.size(); offset += 128) {
    zav::crypto_detail::Sha512BlockPortable(plain, blocks.data() + offset);
    // Each call updates its state in place and the next block starts from the result, so a
    // difference in one of the 16 blocks carries on into the final state.
    zav::crypto_detail::Sha512Block(chosen, blocks.data() + offset);
  }
  // The arrays are copied into vectors because EXPECT_EQ on two plain arrays would compare their
  // addresses, not their contents.
  EXPECT_EQ(std::vector<uint64_t>(plain, plain + 8), std::vector<uint64_t>(chosen, chosen + 8));
}

}  // namespace

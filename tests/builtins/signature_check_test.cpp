// b_ed25519_verify through the built-in call frame: the first two
// signatures of RFC 8032's test vectors verify and set the verdict, a
// changed message bit or a null address gives 0 and leaves the verdict 0.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtins/builtins.h"

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

struct Verify {
  uint64_t key = 0, message = 0, length = 0, signature = 0, verdict = 77;
  uint64_t result[4] = {0, 0, 0, 55};
  int64_t Run() {
    uint64_t* args[5] = {&key, &message, &length, &signature, &verdict};
    Bi_b_ed25519_verify(args, 5, result);
    return static_cast<int64_t>(result[3]);
  }
};

uint64_t Address(const std::vector<uint8_t>& bytes) { return reinterpret_cast<uint64_t>(bytes.data()); }

TEST(SignatureCheck, VectorsVerifyAndChangesDoNot) {
  struct Row {
    const char* key;
    const char* message;
    const char* signature;
  };
  const Row rows[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Row& r : rows) {
    const std::vector<uint8_t> key = Hex(r.key);
    std::vector<uint8_t> message = Hex(r.message);
    message.push_back(0);  // a readable byte even for the empty message
    const std::vector<uint8_t> signature = Hex(r.signature);
    Verify v;
    v.key = Address(key);
    v.message = Address(message);
    v.length = message.size() - 1;
    v.signature = Address(signature);
    EXPECT_EQ(v.Run(), 1) << r.message;
    EXPECT_EQ(v.verdict, 1u);
    if (v.length != 0) {
      message[0] ^= 1;
      Verify changed = v;
      changed.verdict = 77;
      EXPECT_EQ(changed.Run(), 0);
      EXPECT_EQ(changed.verdict, 0u);
    }
    Verify none = v;
    none.signature = 0;
    EXPECT_EQ(none.Run(), 0);
    EXPECT_EQ(none.verdict, 0u);
  }
}

}  // namespace

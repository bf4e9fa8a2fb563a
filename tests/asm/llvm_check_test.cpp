// Every expected encoding of the byte tables, and every form of the shipped
// instruction table, checked against llvm-mc: the bytes must decode as one
// instruction, the same one that llvm-mc makes of the row's text.
#include <gtest/gtest.h>

#include "asm_test_util.h"
#include "asm_rows.h"
#include "emit_rows.h"

namespace {

// Checks rows of (bytes, text): a text that begins with "=" is the expected
// disassembly, any other text is assembled by llvm-mc and its bytes
// disassembled for the comparison.
void CheckRows(const std::vector<std::string>& hexes, const std::vector<std::string>& texts) {
  std::vector<std::string> plain;
  for (const std::string& t : texts) plain.push_back(t[0] == '=' ? "nop" : t);
  std::vector<std::string> theirs = zav_test::AssembleEach(plain);
  std::vector<std::string> both = hexes;
  both.insert(both.end(), theirs.begin(), theirs.end());
  std::vector<std::string> decoded = zav_test::DisassembleEach(both);
  for (size_t i = 0; i < hexes.size(); ++i) {
    const std::string& ours = decoded[i];
    EXPECT_NE(ours, "") << hexes[i] << " does not decode as one instruction (" << texts[i] << ")";
    if (texts[i][0] == '=') {
      EXPECT_EQ(ours, texts[i].substr(1)) << hexes[i];
      continue;
    }
    ASSERT_NE(theirs[i], "") << "llvm-mc refuses " << texts[i];
    EXPECT_EQ(ours, decoded[hexes.size() + i])
        << "ours " << hexes[i] << ", llvm-mc " << theirs[i] << " for " << texts[i];
  }
}

#define REQUIRE_LLVM_MC()                                                    \
  if (zav_test::LlvmMc() == nullptr) GTEST_SKIP() << "llvm-mc is not installed: " \
                                                   "encodings are not cross-checked"

TEST(LlvmCheck, EmitRows) {
  REQUIRE_LLVM_MC();
  std::vector<std::string> hexes, texts;
  for (const zav_test::Req& r : zav_test::kEmitRows) {
    hexes.push_back(r.hex);
    texts.push_back(r.text);
  }
  CheckRows(hexes, texts);
}

// What the encoders refuse, llvm-mc refuses too.
TEST(LlvmCheck, Refusals) {
  REQUIRE_LLVM_MC();
  std::vector<std::string> texts;
  for (const zav_test::Req& r : zav_test::kEmitRefusals) texts.push_back(r.text);
  for (const char* t : zav_test::kAsmRefusals) texts.push_back(t);
  for (const char* t : zav_test::kAsmNoEncoding) texts.push_back(t);
  std::vector<std::string> theirs = zav_test::AssembleEach(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(theirs[i], "") << "llvm-mc encodes " << texts[i];
  }
}

TEST(LlvmCheck, AsmRows) {
  REQUIRE_LLVM_MC();
  std::vector<std::string> hexes, texts;
  for (const zav_test::AsmRow& r : zav_test::kAsmRows) {
    hexes.push_back(r.hex);
    texts.push_back(r.llvm != nullptr ? r.llvm : r.text);
  }
  CheckRows(hexes, texts);
}

}  // namespace

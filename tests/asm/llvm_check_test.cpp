// Every expected encoding of the byte tables, and every form of the shipped
// instruction table, checked against llvm-mc: the bytes must decode as one
// instruction, the same one that llvm-mc makes of the row's text.
#include <gtest/gtest.h>

#include "asm_rows.h"
#include "emit_rows.h"
#include "llvm_rows.h"

namespace {

TEST(LlvmCheck, EmitRows) {
  REQUIRE_LLVM_MC();
  std::vector<std::string> hexes, texts;
  for (const zav_test::Req& r : zav_test::kEmitRows) {
    hexes.push_back(r.hex);
    texts.push_back(r.text);
  }
  zav_test::CheckRows(hexes, texts);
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
  zav_test::CheckRows(hexes, texts);
}

}  // namespace

// The check of encodings against llvm-mc that the assembler tests share:
// rows of (bytes, instruction text), and the skip of a test where llvm-mc
// is not installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_test_util.h"

namespace zav_test {

// Checks rows of (bytes, text): a text that begins with "=" is the expected
// disassembly, any other text is assembled by llvm-mc and its bytes
// disassembled for the comparison.
inline void CheckRows(const std::vector<std::string>& hexes, const std::vector<std::string>& texts) {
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

}  // namespace zav_test

#define REQUIRE_LLVM_MC()                                                    \
  if (zav_test::LlvmMc() == nullptr) GTEST_SKIP() << "llvm-mc is not installed: " \
                                                   "encodings are not cross-checked"

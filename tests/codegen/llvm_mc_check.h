// Cross-checks of emitted code against llvm-mc: ARM64 words against the
// encodings llvm-mc gives the same assembly text, x86-64 bytes against the
// instructions llvm-mc decodes from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../asm/asm_test_util.h"

namespace zav::codegen_test {

#define REQUIRE_LLVM_MC()                                                                    \
  if (zav_test::LlvmMc() == nullptr)                                                         \
  GTEST_SKIP() << "llvm-mc is not installed: encodings are not cross-checked"

// brk #0x5a5a separates the rows: no row holds it.
constexpr uint32_t kArmRowMark = 0xD42B4B40;

// The words llvm-mc encodes for each text (instructions separated by ";").
// A text llvm-mc refuses loses its words, so its row comes back short.
inline std::vector<std::vector<uint32_t>> AssembleArm64Each(const std::vector<std::string>& texts) {
  std::string input;
  for (const std::string& t : texts) {
    std::string lines = t;
    for (char& ch : lines) {
      if (ch == ';') ch = '\n';
    }
    input += lines + "\nbrk #0x5a5a\n";
  }
  const std::string out = zav_test::RunLlvmMc("-triple=aarch64 -show-encoding", input);
  std::vector<std::vector<uint32_t>> rows(1);
  size_t at = 0;
  while ((at = out.find("encoding: [", at)) != std::string::npos) {
    at += 11;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      word |= static_cast<uint32_t>(std::stoul(out.substr(at, 4), nullptr, 16)) << (8 * i);
      at += 5;
    }
    if (word == kArmRowMark) {
      rows.emplace_back();
    } else {
      rows.back().push_back(word);
    }
  }
  rows.resize(texts.size());
  return rows;
}

// One row of ARM64 words and the assembly they must be.
struct ArmRow {
  std::vector<uint32_t> words;
  std::string text;
};

inline void CheckArmRows(const std::vector<ArmRow>& rows) {
  std::vector<std::string> texts;
  for (const ArmRow& r : rows) texts.push_back(r.text);
  const std::vector<std::vector<uint32_t>> theirs = AssembleArm64Each(texts);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].words, theirs[i]) << "llvm-mc encodes \"" << rows[i].text << "\" otherwise";
  }
}

// One x86-64 instruction ("48 89 C8") and its Intel-syntax text.
struct X64Row {
  std::string hex;
  std::string text;
};

// Our bytes must decode as exactly one instruction, the same one llvm-mc
// decodes from its own encoding of the text (the encodings themselves may
// differ where x86-64 has several, such as a 32-bit displacement that
// would fit 8 bits).
inline void CheckX64Rows(const std::vector<X64Row>& rows) {
  std::vector<std::string> texts;
  for (const X64Row& r : rows) texts.push_back(r.text);
  const std::vector<std::string> theirs = zav_test::AssembleEach(texts);
  std::vector<std::string> both;
  for (const X64Row& r : rows) both.push_back(r.hex);
  both.insert(both.end(), theirs.begin(), theirs.end());
  const std::vector<std::string> decoded = zav_test::DisassembleEach(both);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(decoded[i], "") << rows[i].hex << " does not decode as one instruction";
    ASSERT_NE(theirs[i], "") << "llvm-mc refuses " << rows[i].text;
    EXPECT_EQ(decoded[i], decoded[rows.size() + i])
        << "ours " << rows[i].hex << ", llvm-mc " << theirs[i] << " for " << rows[i].text;
  }
}

}  // namespace zav::codegen_test

namespace zav::codegen_test {

// The instructions llvm-mc decodes from the bytes with its disassembly
// arguments, joined by "; " ("" when llvm-mc is missing).
inline std::string McListing(const uint8_t* bytes, uint64_t n, const char* args) {
  if (zav_test::LlvmMc() == nullptr) return "";
  std::string input;
  char b[8];
  for (uint64_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "0x%02X ", bytes[i]);
    input += b;
  }
  input += "\n";
  const std::vector<std::string> instr = zav_test::Instructions(zav_test::RunLlvmMc(args, input));
  std::string out;
  for (const std::string& t : instr) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

// x86-64 bytes in Intel syntax.
inline std::string X64Listing(const uint8_t* bytes, uint64_t n) {
  return McListing(bytes, n, "--disassemble -triple=x86_64 -output-asm-variant=1");
}

// Little-endian ARM64 words.
inline std::string Arm64Listing(const uint8_t* bytes, uint64_t n) {
  return McListing(bytes, n, "--disassemble -triple=aarch64");
}

}  // namespace zav::codegen_test

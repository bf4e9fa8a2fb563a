// The x86-64 test that lets an assignment keep its right operand's address
// in rcx: the spill into the context's scratch word followed only by loads
// of an address into rax, and the rewrite of the spill to mov rcx, rax.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codegen/target.h"

namespace zav::codegen_test {
namespace {

const std::vector<uint8_t> kSpill = {0x49, 0x89, 0x85, 0x18, 0x02, 0x00, 0x00};  // mov [r13 + 0x218], rax

struct SpillRow {
  std::vector<uint8_t> after;  // the bytes after the spill
  bool kept;
  const char* text;
};

TEST(RightAddressKept, OnlyAddressLoadsIntoRaxFollowTheSpill) {
  const SpillRow rows[] = {
      {{0x49, 0x8D, 0x46, 0x28}, true, "lea rax, [r14 + 0x28]"},
      {{0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00}, true, "lea rax, [r14 + 0x100]"},
      {{0x49, 0x8D, 0x45, 0x18}, true, "lea rax, [r13 + 0x18]"},
      {{0x49, 0x8B, 0x85, 0xE8, 0x01, 0x00, 0x00, 0x48, 0x8D, 0x40, 0x58}, true,
       "mov rax, [r13 + 0x1e8]; lea rax, [rax + 0x58]"},
      {{0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00, 0x48, 0x8B, 0x40, 0x18, 0x48, 0x8D, 0x40, 0x28}, true,
       "the caller's frame: mov rax, [r13 + 0x240]; mov rax, [rax + 0x18]; lea rax, [rax + 0x28]"},
      {{0x48, 0x8B, 0x00}, true, "mov rax, [rax]"},
      {{}, false, "nothing after the spill"},
      {{0x49, 0x8B, 0x85, 0x18, 0x02, 0x00, 0x00}, false, "mov rax, [r13 + 0x218] reads the scratch word"},
      {{0x49, 0x8D, 0x4E, 0x28}, false, "lea rcx, [r14 + 0x28] writes rcx"},
      {{0x49, 0x8D, 0x44, 0x24, 0x08}, false, "lea rax, [r12 + 8] (a SIB byte)"},
      {{0x48, 0x8D, 0x05, 0x00, 0x00, 0x00, 0x00}, false, "lea rax, [rip + 0]"},
      {{0x49, 0x8B, 0x45}, false, "a cut instruction"},
      {{0x49, 0x8D, 0x46, 0x28, 0x48, 0x89, 0xC1}, false, "then mov rcx, rax"},
      {{0x49, 0x8D, 0x46, 0x28, 0x49, 0x89, 0x46, 0x08}, false, "then a store mov [r14 + 8], rax"},
      {{0x49, 0x8D, 0x46, 0x28, 0xFF, 0xD0}, false, "then call rax"},
  };
  for (const SpillRow& r : rows) {
    std::vector<uint8_t> code = kSpill;
    code.insert(code.end(), r.after.begin(), r.after.end());
    EXPECT_EQ(gen_x64::SpillThenAddressLoad(code.data(), code.size()), r.kept) << r.text;
  }
}

TEST(RightAddressKept, AnotherFirstInstructionIsNoSpill) {
  const std::vector<uint8_t> code = {0x49, 0x89, 0x85, 0x10, 0x02, 0x00, 0x00, 0x49, 0x8D, 0x46, 0x28};
  EXPECT_FALSE(gen_x64::SpillThenAddressLoad(code.data(), code.size())) << "mov [r13 + 0x210], rax";
}

TEST(RightAddressKept, TheSpillBecomesAMoveIntoRcx) {
  uint8_t out[8] = {};
  ASSERT_EQ(gen_x64::KeepInRcx(out), 3u);
  EXPECT_EQ(out[0], 0x48);
  EXPECT_EQ(out[1], 0x89);
  EXPECT_EQ(out[2], 0xC1);
  EXPECT_LT(3u, gen_x64::kScratchSpillBytes);
}

}  // namespace
}  // namespace zav::codegen_test

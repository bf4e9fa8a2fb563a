// The ARM64 encoders and byte writers: the golden words of each encoder,
// backward branches and negative pair offsets in two's complement, the
// fields that callers must keep in range, and every word cross-checked
// against llvm-mc.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "tests/codegen/llvm_mc_check.h"

namespace zav::link {
namespace {

using codegen_test::ArmRow;

struct EncodeRow {
  uint64_t word;
  uint64_t expected;
  const char* text;  // what llvm-mc must encode the same
};

std::vector<EncodeRow> Rows() {
  return {
      {LinkA64B(0x40, 0x40), 0x14000000, "b #0"},
      {LinkA64B(0x1000, 0x0FFC), 0x17FFFFFF, "b #-4"},
      {LinkA64B(0, 0x7FFFFFC), 0x15FFFFFF, "b #0x7fffffc"},
      {LinkA64B(0x8000000, 0), 0x16000000, "b #-0x8000000"},
      {LinkA64BCond(0, 8, 1), 0x54000041, "b.ne #8"},
      {LinkA64BCond(0x100, 0xF0, 0xB), 0x54FFFF8B, "b.lt #-16"},
      {LinkA64Cbz(0, 8, 0, 1), 0xB5000040, "cbnz x0, #8"},
      {LinkA64Cbz(0x20, 0, 19, 0), 0xB4FFFF13, "cbz x19, #-32"},
      {LinkA64AddImm(0, 1, 0x1234), 0x9108D020, "add x0, x1, #0x234"},
      {LinkA64AddImm(31, 31, 16), 0x910043FF, "add sp, sp, #16"},
      {LinkA64Stp(29, 30, 31, -16), 0xA93F7BFD, "stp x29, x30, [sp, #-16]"},
      {LinkA64Ldp(29, 30, 31, 16), 0xA9417BFD, "ldp x29, x30, [sp, #16]"},
      {LinkA64StpPre(29, 30, 31, -16), 0xA9BF7BFD, "stp x29, x30, [sp, #-16]!"},
      {LinkA64LdpPost(29, 30, 31, 16), 0xA8C17BFD, "ldp x29, x30, [sp], #16"},
      {LinkA64StpD(8, 9, 31, -512), 0x6D2027E8, "stp d8, d9, [sp, #-512]"},
      {LinkA64LdpD(14, 15, 31, 504), 0x6D5FBFEE, "ldp d14, d15, [sp, #504]"},
      {LinkA64StrX(0, 1, 8), 0xF9000420, "str x0, [x1, #8]"},
      {LinkA64LdrX(16, 16, 0x20), 0xF9401210, "ldr x16, [x16, #0x20]"},
      {LinkA64LdrX(1, 1, 32760), 0xF97FFC21, "ldr x1, [x1, #32760]"},
      {LinkA64StrX(30, 31, 0), 0xF90003FE, "str x30, [sp]"},
  };
}

TEST(Arm64Encoders, GoldenWords) {
  for (const EncodeRow& r : Rows()) EXPECT_EQ(r.word, r.expected) << r.text;
}

TEST(Arm64Encoders, TheWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  for (const EncodeRow& r : Rows()) rows.push_back({{static_cast<uint32_t>(r.word)}, r.text});
  codegen_test::CheckArmRows(rows);
}

// The encoders check nothing: what does not fit its field loses bits.
TEST(Arm64Encoders, FieldsOutOfRangeAreTheCallersToCheck) {
  EXPECT_EQ(LinkA64B(0, 0x8000000), 0x16000000u) << "one past the reach wraps to the farthest back";
  EXPECT_EQ(LinkA64B(0, 6), 0x14000001u) << "a distance off 4 loses its low bits";
  EXPECT_EQ(LinkA64BCond(0, 0x100000, 0), 0x54800000u);
  EXPECT_EQ(LinkA64StrX(0, 1, 12), LinkA64StrX(0, 1, 8));
  EXPECT_EQ(LinkA64LdrX(0, 1, 32768), 0xF9400020u);
  EXPECT_EQ(LinkA64Stp(0, 1, 2, -8), 0xA93F8440u) << "-8 / 8 = -1";
}

TEST(Arm64Encoders, ByteWriters) {
  uint8_t b[12] = {};
  EXPECT_EQ(LinkPut32(b, 0, 0xD65F03C0), 0);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xC0, 0x03, 0x5F, 0xD6}));
  EXPECT_EQ(LinkPut64(b, 3, 0x1122334455667788), 0);
  EXPECT_EQ(std::vector<uint8_t>(b + 3, b + 11),
            (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(b[11], 0);
  EXPECT_EQ(LinkPut16(b, 10, 0xABCD), 0);
  EXPECT_EQ(b[10], 0xCD);
  EXPECT_EQ(b[11], 0xAB);
  EXPECT_EQ(b[9], 0x22) << "nothing before the offset";
}

}  // namespace
}  // namespace zav::link

// The division trap of the AArch64 images: which words are a division's
// trap, the call each becomes (forward and back, at the edges of a call's
// reach), the refusal that writes nothing, and the routine's words for
// each system, cross-checked against llvm-mc.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "tests/codegen/llvm_mc_check.h"

namespace zav::link {
namespace {

using codegen_test::ArmRow;

constexpr uint32_t kUdf = 0x0000FE08;   // udf #0xfe08
constexpr uint32_t kUdiv = 0x9AC90810;  // udiv x16, x0, x9
constexpr uint32_t kSdiv = 0x9AC90C10;  // sdiv x16, x0, x9
constexpr uint32_t kCbnz = 0xB5000049;  // cbnz x9, #8
constexpr uint32_t kCmp = 0xEB11001F;   // cmp x0, x17
constexpr uint32_t kBne = 0x54000041;   // b.ne #8
constexpr uint32_t kNop = 0xD503201F;

std::vector<uint8_t> Code(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) LinkStoreU32(b.data() + 4 * i, words[i]);
  return b;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> w(b.size() / 4);
  for (size_t i = 0; i < w.size(); ++i) w[i] = LinkGet32(b.data() + 4 * i);
  return w;
}

// Only the trap word the code generator writes before its division is a
// trap: the same value elsewhere (a table word, a trap at the code's end
// with no division after it, an udf before another instruction) stays.
TEST(DivisionTrap, OnlyTheWordBeforeADivisionIsATrap) {
  const struct {
    const char* name;
    std::vector<uint32_t> code;
    uint64_t traps;
  } kCases[] = {
      {"unsigned", {kCbnz, kUdf, kUdiv, kNop}, 1},
      {"signed", {kCmp, kBne, kUdf, kSdiv}, 1},
      {"both", {kCbnz, kUdf, kUdiv, kBne, kUdf, kSdiv}, 2},
      {"a data word", {kUdf, 0x00000001, kNop}, 0},
      {"at the end", {kNop, kUdf}, 0},
      {"an asm block's divisor", {kCbnz, kUdf, 0x9AC30C10 /* sdiv x16, x0, x3 */}, 1},
      {"32 bits wide", {kCbnz, kUdf, 0x1AC20810 /* udiv w16, w0, w2 */}, 1},
      {"another register", {kUdf, 0x9AC90811 /* udiv x17, x0, x9 */}, 0},
      {"another dividend", {kUdf, 0x9AC90830 /* udiv x16, x1, x9 */}, 0},
      {"no division", {kUdf, 0x9AC92010 /* lsl x16, x0, x9 */}, 0},
      {"no code", {}, 0},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> b = Code(c.code);
    EXPECT_EQ(A64CountDivisionTraps(b.data(), b.size()), c.traps) << c.name;
    ASSERT_EQ(A64RouteDivisionTraps(b.data(), b.size(), 0x1000, 0x1000 + b.size()), 0) << c.name;
    const std::vector<uint32_t> after = Words(b);
    uint64_t calls = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == c.code[i]) continue;
      ++calls;
      EXPECT_EQ(c.code[i], kUdf) << c.name << ": only a trap changes (word " << i << ")";
      EXPECT_EQ(after[i] & 0xFC000000u, 0x94000000u) << c.name << ": it becomes a bl";
    }
    EXPECT_EQ(calls, c.traps) << c.name;
  }
}

// Each call reaches the routine wherever it lies within a bl's reach,
// before or after the code; one trap out of reach, or a routine off the
// word grid, is refused before any word is written.
TEST(DivisionTrap, EachTrapCallsTheRoutineWithinABlsReach) {
  constexpr uint64_t kCode = 0x10000000;
  const struct {
    uint64_t routine;
    int64_t result;
    uint32_t call;  // the word at code + 4, when written
    const char* text;
  } kCases[] = {
      {kCode + 12, 0, 0x94000002, "bl #8"},
      {kCode + 4, 0, 0x94000000, "bl #0"},
      {kCode - 0x100, 0, 0x97FFFFBF, "bl #-0x104"},
      {kCode + 4 + 0x7FFFFFC, 0, 0x95FFFFFF, "bl #0x7fffffc"},
      {kCode + 4 - 0x8000000, 0, 0x96000000, "bl #-0x8000000"},
      {kCode + 4 + 0x8000000, 2, kUdf, nullptr},
      {kCode + 4 - 0x8000004, 2, kUdf, nullptr},
      {kCode + 14, 2, kUdf, nullptr},
  };
  std::vector<ArmRow> rows;
  for (const auto& c : kCases) {
    std::vector<uint8_t> b = Code({kCbnz, kUdf, kUdiv});
    EXPECT_EQ(A64RouteDivisionTraps(b.data(), b.size(), kCode, c.routine), c.result) << std::hex << c.routine;
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{kCbnz, c.call, kUdiv})) << std::hex << c.routine;
    if (c.text != nullptr) rows.push_back({{c.call}, c.text});
  }
  if (zav_test::LlvmMc() != nullptr) codegen_test::CheckArmRows(rows);
}

// The routine needs no stack: a thread's signal (Linux: tgkill of getpid
// and gettid; Darwin: kill of getpid with its POSIX flag), then the
// process's end with 128 + SIGFPE should a handler return.
TEST(DivisionTrap, TheRoutineIsWhatLlvmMcEncodes) {
  const struct {
    A64System system;
    const char* text;
  } kCases[] = {
      {A64System::kLinux,
       "mov x8, #172; svc #0; mov x9, x0; mov x8, #178; svc #0; mov x1, x0; mov x0, x9; mov x2, #8; "
       "mov x8, #131; svc #0; mov x0, #136; mov x8, #94; svc #0"},
      {A64System::kDarwin,
       "mov x16, #20; svc #0x80; mov x1, #8; mov x2, #1; mov x16, #37; svc #0x80; mov x0, #136; mov x16, #1; "
       "svc #0x80"},
  };
  std::vector<ArmRow> rows;
  for (const auto& c : kCases) {
    const uint64_t bytes = A64DivisionTrapRoutineBytes(c.system);
    ASSERT_EQ(bytes % 4, 0u);
    std::vector<uint8_t> b(bytes + 4, 0xAA);
    A64WriteDivisionTrapRoutine(b.data(), c.system);
    EXPECT_EQ(LinkGet32(b.data() + bytes), 0xAAAAAAAAu) << "nothing is written past the routine";
    b.resize(bytes);
    rows.push_back({Words(b), c.text});
  }
  REQUIRE_LLVM_MC();
  codegen_test::CheckArmRows(rows);
}

}  // namespace
}  // namespace zav::link

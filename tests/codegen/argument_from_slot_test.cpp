// The x86-64 routines that let a call's argument compute a sum or a
// difference of a frame slot and a constant itself: the two units that made
// it in a temporary found in the code, the copies that may stand between
// them and the call, the argument's short copy of the temporary rewritten
// to read the slot and change rsi, the routines after it that must still
// take such an argument (the join of two arguments' steps, the fold of the
// callee's locals into the stores), and the nops the units become.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "codegen/target.h"
#include "codegen/x64/x64.h"

namespace zav::codegen_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kCopy20To28 = {0x4D, 0x8B, 0x7E, 0x20, 0x4D, 0x89, 0x7E, 0x28};  // mov r15, [r14 + 0x20]; mov [r14 + 0x28], r15
const Bytes kSub28One = {0x49, 0x81, 0x6E, 0x28, 0x01, 0x00, 0x00, 0x00};    // sub qword [r14 + 0x28], 1
const Bytes kStep8 = {0x49, 0x83, 0xC6, 0x08};                               // add r14, 8
const Bytes kStore = {0x49, 0x89, 0x36};                                     // mov [r14], rsi

TEST(ArgumentFromSlot, TheTwoUnitsOfASumOrDifferenceInATemporaryAreFound) {
  struct Row {
    Bytes copy, op;
    bool found;
    TempSlotOperation want;
    const char* text;
  };
  const Row rows[] = {
      {kCopy20To28, kSub28One, true, {0x28, 0x20, 1, 5}, "temp = [r14 + 0x20]; temp -= 1"},
      {{0x4D, 0x8B, 0xBE, 0xA8, 0x00, 0x00, 0x00, 0x4D, 0x89, 0xBE, 0xD0, 0x00, 0x00, 0x00},
       {0x49, 0x81, 0x86, 0xD0, 0x00, 0x00, 0x00, 0x40, 0x42, 0x0F, 0x00},
       true,
       {0xD0, 0xA8, 1000000, 0},
       "32-bit displacements: temp = [r14 + 0xa8]; temp += 1000000"},
      {kCopy20To28, {0x49, 0x81, 0x6E, 0x28, 0xFB, 0xFF, 0xFF, 0xFF}, true, {0x28, 0x20, -5, 5}, "temp -= -5"},
      {kCopy20To28, {0x49, 0x81, 0x6E, 0x30, 0x01, 0x00, 0x00, 0x00}, false, {}, "the operation on another slot"},
      {kCopy20To28, {0x49, 0x81, 0x66, 0x28, 0x06, 0x00, 0x00, 0x00}, false, {}, "an and"},
      {kCopy20To28, Join({kSub28One, {0x90}}), false, {}, "a byte after the operation"},
      {kCopy20To28, {0x48, 0x81, 0x28, 0x01, 0x00, 0x00, 0x00}, false, {}, "sub qword [rax], 1"},
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7E, 0x28}, kSub28One, false, {}, "a copy of a context slot"},
      {{0x4D, 0x8B, 0x7E, 0x28, 0x4D, 0x89, 0x7E, 0x28}, kSub28One, false, {}, "the temporary copied onto itself"},
      {{0x4D, 0x8B, 0x7E, 0x20, 0x4D, 0x89, 0x7D, 0x28}, kSub28One, false, {}, "a copy into a context slot"},
      {Join({kCopy20To28, {0x90}}), kSub28One, false, {}, "a byte after the copy"},
  };
  for (const Row& r : rows) {
    TempSlotOperation op{};
    const bool found = gen_x64::FindTempSlotOperation(r.copy.data(), r.copy.size(), r.op.data(), r.op.size(), &op);
    EXPECT_EQ(found, r.found) << r.text;
    if (!found || !r.found) continue;
    EXPECT_EQ(op.temp, r.want.temp) << r.text;
    EXPECT_EQ(op.slot, r.want.slot) << r.text;
    EXPECT_EQ(op.value, r.want.value) << r.text;
    EXPECT_EQ(op.operation, r.want.operation) << r.text;
  }
}

TEST(ArgumentFromSlot, OnlyACopyClearOfTheSlotAndTheTemporaryStandsBetween) {
  const TempSlotOperation op{0x28, 0x20, 1, 5};
  struct Row {
    Bytes code;
    bool beside;
    const char* text;
  };
  const Row rows[] = {
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7E, 0x40}, true, "a call's result kept: [r14 + 0x40] = [r13 + 0x18]"},
      {{0x4D, 0x8B, 0x7D, 0x28, 0x4D, 0x89, 0x7E, 0x40}, true, "the context slot of the temporary's displacement"},
      {{0x4D, 0x8B, 0x7E, 0x20, 0x4D, 0x89, 0x7E, 0x40}, true, "the slot read"},
      {{0x4D, 0x8B, 0x7E, 0x28, 0x4D, 0x89, 0x7E, 0x40}, false, "the temporary read"},
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7E, 0x28}, false, "the temporary written"},
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7E, 0x20}, false, "the slot written"},
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7D, 0x40}, false, "a context slot written"},
      {{0x4D, 0x8B, 0x7D, 0x18, 0x4D, 0x89, 0x7E, 0x40, 0x90}, false, "a byte after the copy"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gen_x64::CopyBesideTempOperation(r.code.data(), r.code.size(), op), r.beside) << r.text;
  }
}

TEST(ArgumentFromSlot, TheArgumentReadsTheSlotAndChangesRsi) {
  const Bytes loadFrame = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00, 0x48, 0x8B, 0x49, 0x18};
  const Bytes fromNewFrame = {0x49, 0x8B, 0x4F, 0x18};
  const Bytes step32 = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};
  struct Row {
    Bytes code;
    TempSlotOperation op;
    Bytes want;  // empty: left as it was
    const char* text;
  };
  const Row rows[] = {
      {Join({{0x48, 0x8B, 0x70, 0x28}, kStore, kStep8}),
       {0x28, 0x20, 1, 5},
       Join({{0x48, 0x8B, 0x70, 0x20}, {0x48, 0x83, 0xEE, 0x01}, kStore, kStep8}),
       "through rax: mov rsi, [rax + 0x20]; sub rsi, 1"},
      {Join({loadFrame, {0x48, 0x8B, 0xB1, 0xD0, 0x00, 0x00, 0x00}, kStore, step32}),
       {0xD0, 0xA8, 1000000, 0},
       Join({loadFrame, {0x48, 0x8B, 0xB1, 0xA8, 0x00, 0x00, 0x00}, {0x48, 0x81, 0xC6, 0x40, 0x42, 0x0F, 0x00}, kStore,
             step32}),
       "the caller's frame loaded into rcx, 32-bit displacements and constant"},
      {Join({fromNewFrame, {0x48, 0x8B, 0x71, 0x28}, kStore, kStep8}),
       {0x28, 0x20, -5, 5},
       Join({fromNewFrame, {0x48, 0x8B, 0x71, 0x20}, {0x48, 0x83, 0xEE, 0xFB}, kStore, kStep8}),
       "the caller's frame from the new frame's link, sub rsi, -5"},
      {Join({{0x48, 0x8B, 0x70, 0x28}, kStore, kStep8}),
       {0x28, 0x100, 200, 5},
       Join({{0x48, 0x8B, 0xB0, 0x00, 0x01, 0x00, 0x00}, {0x48, 0x81, 0xEE, 0xC8, 0x00, 0x00, 0x00}, kStore, kStep8}),
       "a slot past a byte's reach and a constant past a signed byte"},
      {Join({{0x48, 0x8B, 0x70, 0x30}, kStore, kStep8}), {0x28, 0x20, 1, 5}, {}, "another temporary copied"},
      {Join({{0x48, 0x8B, 0x78, 0x28}, kStore, kStep8}), {0x28, 0x20, 1, 5}, {}, "a load into rdi"},
      {Join({{0x48, 0x8B, 0x70, 0x28}, {0x49, 0x89, 0x3E}, kStep8}), {0x28, 0x20, 1, 5}, {}, "another store"},
      {Join({{0x48, 0x8B, 0x70, 0x28}, kStore, kStep8}), {0x28, 0x20, 6, 4}, {}, "an and"},
  };
  for (const Row& r : rows) {
    Bytes code = r.code;
    code.resize(code.size() + kTempOperationGrowth + 8, 0xCC);
    const uint64_t n = gen_x64::ArgumentFromSlotOperation(code.data(), r.code.size(), r.op);
    const Bytes want = r.want.empty() ? r.code : r.want;
    ASSERT_EQ(n, want.size()) << r.text;
    EXPECT_LE(n, r.code.size() + kTempOperationGrowth) << r.text;
    EXPECT_EQ(Bytes(code.begin(), code.begin() + static_cast<int64_t>(n)), want) << r.text;
    for (uint64_t i = r.code.size() + kTempOperationGrowth; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC) << r.text;
  }
}

TEST(ArgumentFromSlot, TheJoinAndTheFoldOfTheLocalsTakeAComputedArgument) {
  // Two arguments, the second computed: one step of r14 for both.
  const Bytes plain = Join({{0x48, 0x8B, 0x70, 0x40}, kStore, kStep8});
  const Bytes computed = Join({{0x48, 0x8B, 0x70, 0x20}, {0x48, 0x83, 0xEE, 0x01}, kStore, kStep8});
  Bytes code = Join({plain, computed});
  const uint64_t n = gen_x64::JoinFrameArgumentSteps(code.data(), plain.size(), code.size());
  code.resize(n);
  EXPECT_EQ(code, Join({{0x48, 0x8B, 0x70, 0x40}, kStore, {0x48, 0x8B, 0x70, 0x20}, {0x48, 0x83, 0xEE, 0x01},
                        {0x49, 0x89, 0x76, 0x08}, {0x49, 0x83, 0xC6, 0x10}}));
  // The run without its step behind the placeholder of the callee's
  // locals, then the call's set-up: the locals' 0x20 bytes go into the
  // store, the operation stays as it is.
  const Bytes codeBase = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00};
  Bytes run = Join({{0x49, 0x81, 0xC6, 0x00, 0x00, 0x00, 0x00}, {0x48, 0x8B, 0x70, 0x20}, {0x48, 0x83, 0xEE, 0x01},
                    kStore, codeBase});
  ASSERT_TRUE(gen_x64::FoldArgumentOffset(run.data(), run.size(), 0x20));
  EXPECT_EQ(run, Join({{0x48, 0x8B, 0xB0, 0x20, 0x00, 0x00, 0x00}, {0x48, 0x83, 0xEE, 0x01},
                       {0x49, 0x89, 0xB6, 0x20, 0x00, 0x00, 0x00}, codeBase}));
}

// A blanked unit runs as one instruction: a long nop of its length up to
// 8 bytes, past that a jump to its end over int3.
TEST(ArgumentFromSlot, TheUnitsBecomeOneInstructionOfTheirLength) {
  const Bytes nop8 = {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto overInt3 = [](Bytes jump, uint64_t length) {
    jump.resize(length, 0xCC);
    return jump;
  };
  struct Row {
    uint64_t length;
    Bytes want;
  };
  const Row rows[] = {
      {16, overInt3({0xEB, 0x0E}, 16)},
      {22, overInt3({0xEB, 0x14}, 22)},
      {19, overInt3({0xEB, 0x11}, 19)},
      {9, overInt3({0xEB, 0x07}, 9)},
      {129, overInt3({0xEB, 0x7F}, 129)},
      {130, overInt3({0xE9, 0x7D, 0x00, 0x00, 0x00}, 130)},
      {8, nop8},
      {3, {0x0F, 0x1F, 0x00}},
      {1, {0x90}},
  };
  for (const Row& r : rows) {
    Bytes code(r.length + 4, 0xCC);
    gen_x64::BlankCode(code.data(), r.length);
    EXPECT_EQ(Bytes(code.begin(), code.begin() + static_cast<int64_t>(r.length)), r.want) << r.length;
    for (uint64_t i = r.length; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC) << r.length;
  }
}

}  // namespace
}  // namespace zav::codegen_test

// The x86-64 test that lets an assignment keep its right operand's address
// in rcx: the spill into the context's scratch word followed only by loads
// of an address into rax, and the rewrite of the spill to mov rcx, rax; the
// short forms of an operation on two slots, of one with an immediate, of
// a float operation's right slot, of a double copied from a slot and of
// a float operation that reads its left slot first.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "codegen/target.h"
#include "codegen/x64/x64.h"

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


using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Shortened(Bytes code, uint64_t (*shorten)(uint8_t*, uint64_t)) {
  code.resize(code.size() + 8, 0xCC);  // room a rewrite must not touch
  const uint64_t n = shorten(code.data(), code.size() - 8);
  for (uint64_t i = code.size() - 8; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC);
  code.resize(n);
  return code;
}

const Bytes kMovRcxRax = {0x48, 0x89, 0xC1};
const Bytes kLoadR15 = {0x4C, 0x8B, 0x39};  // mov r15, [rcx]

TEST(RightAddressKept, AnOperationOnTwoSlotsReadsTheRightOneStraight) {
  struct Row {
    Bytes right, left, op, shortened;
    const char* text;
  };
  const Row rows[] = {
      {{0x49, 0x8D, 0x46, 0x20}, {0x49, 0x8D, 0x45, 0x18}, {0x4C, 0x89, 0x38},
       {0x4D, 0x8B, 0x7E, 0x20, 0x49, 0x8D, 0x45, 0x18, 0x4C, 0x89, 0x38},
       "[r13 + 0x18] = [r14 + 0x20]: mov r15, [r14 + 0x20]; lea rax, [r13 + 0x18]; mov [rax], r15"},
      {{0x49, 0x8D, 0x45, 0x18}, {0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00}, {0x4C, 0x01, 0x38},
       {0x4D, 0x8B, 0x7D, 0x18, 0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00, 0x4C, 0x01, 0x38},
       "[r14 + 0x100] += [r13 + 0x18]"},
      {{0x49, 0x8D, 0x86, 0x10, 0x02, 0x00, 0x00}, {0x49, 0x8D, 0x46, 0x28}, {0x4C, 0x39, 0x38},
       {0x4D, 0x8B, 0xBE, 0x10, 0x02, 0x00, 0x00, 0x49, 0x8D, 0x46, 0x28, 0x4C, 0x39, 0x38},
       "cmp [r14 + 0x28], [r14 + 0x210]"},
  };
  for (const Row& r : rows) {
    const Bytes code = Join({r.right, kMovRcxRax, r.left, kLoadR15, r.op});
    EXPECT_EQ(Shortened(code, gen_x64::ShortenSlotCopy), r.shortened) << r.text;
  }
}

TEST(RightAddressKept, OtherOperationsOnSlotsStayAsTheyAre) {
  const Bytes lea20 = {0x49, 0x8D, 0x46, 0x20};
  const Bytes lea28 = {0x49, 0x8D, 0x46, 0x28};
  const std::vector<std::pair<Bytes, const char*>> rows = {
      {Join({{0x48, 0x8B, 0x40, 0x20}, kMovRcxRax, lea28, kLoadR15, {0x4C, 0x89, 0x38}}),
       "the right address read through rax"},
      {Join({{0x49, 0x8D, 0x4E, 0x20}, kMovRcxRax, lea28, kLoadR15, {0x4C, 0x89, 0x38}}), "lea rcx"},
      {Join({lea20, kMovRcxRax, lea28, {0x48, 0x0F, 0xB6, 0x19}, {0x48, 0x89, 0x18}}), "a narrow load into rbx"},
      {Join({lea20, kMovRcxRax, lea28, kLoadR15, {0x4C, 0x0F, 0xAF, 0x38}}), "an imul"},
      {Join({lea20, kMovRcxRax, lea28, kLoadR15, {0x4C, 0x89, 0x38}, {0x90}}), "a byte after the operation"},
      {Join({lea20, kMovRcxRax, lea28, kLoadR15, {0x44, 0x89, 0x38}}), "a 32-bit store"},
      {Join({lea20, lea28, kLoadR15, {0x4C, 0x89, 0x38}}), "no mov rcx, rax"},
      {Join({lea20, kMovRcxRax, lea28, kLoadR15}), "cut before the operation"},
  };
  for (const auto& [code, text] : rows) {
    EXPECT_EQ(Shortened(code, gen_x64::ShortenSlotCopy), code) << text;
  }
}

// A float operation's right slot goes into r15 at once (its address, or
// its value for the add), where the next instruction writes rax without
// reading it: lea rax or mov rax, [r14 | r13 + disp]. Anything else stays.
TEST(RightAddressKept, AFloatOperationTakesItsRightSlotIntoR15AtOnce) {
  const Bytes movR15Rax = {0x49, 0x89, 0xC7};    // mov r15, rax
  const Bytes loadR15 = {0x4C, 0x8B, 0x38};      // mov r15, [rax]
  const Bytes lea20 = {0x49, 0x8D, 0x46, 0x20};  // lea rax, [r14 + 0x20]
  const Bytes lea28 = {0x49, 0x8D, 0x46, 0x28};  // lea rax, [r14 + 0x28]
  const Bytes subsd = {0xF2, 0x41, 0x0F, 0x5C, 0x07, 0xF2, 0x0F, 0x11, 0x00};
  struct Row {
    Bytes code, shortened;
    const char* text;
  };
  const Row rows[] = {
      {Join({lea20, movR15Rax, lea28, subsd}), Join({{0x4D, 0x8D, 0x7E, 0x20}, lea28, subsd}),
       "lea r15, [r14 + 0x20]; lea rax, [r14 + 0x28]"},
      {Join({{0x49, 0x8D, 0x86, 0x10, 0x02, 0x00, 0x00}, movR15Rax, {0x49, 0x8D, 0x45, 0x18}, subsd}),
       Join({{0x4D, 0x8D, 0xBE, 0x10, 0x02, 0x00, 0x00}, {0x49, 0x8D, 0x45, 0x18}, subsd}),
       "lea r15, [r14 + 0x210]; lea rax, [r13 + 0x18]"},
      {Join({{0x49, 0x8D, 0x45, 0x18}, loadR15, lea28, {0x66, 0x49, 0x0F, 0x6E, 0xC7}}),
       Join({{0x4D, 0x8B, 0x7D, 0x18}, lea28, {0x66, 0x49, 0x0F, 0x6E, 0xC7}}),
       "the add's value: mov r15, [r13 + 0x18]; lea rax, [r14 + 0x28]; movq xmm0, r15"},
      {Join({lea20, movR15Rax, {0x49, 0x8B, 0x46, 0x28}, {0x80, 0x38, 0x00}, subsd}),
       Join({{0x4D, 0x8D, 0x7E, 0x20}, {0x49, 0x8B, 0x46, 0x28}, {0x80, 0x38, 0x00}, subsd}),
       "a member on the left: lea r15, [r14 + 0x20]; mov rax, [r14 + 0x28]"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Shortened(r.code, gen_x64::ShortenFloatRight), r.shortened) << r.text;
  }
  const std::vector<std::pair<Bytes, const char*>> stays = {
      {Join({lea20, movR15Rax, {0x48, 0x8B, 0x40, 0x08}, subsd}), "the next instruction reads rax: mov rax, [rax + 8]"},
      {Join({lea20, movR15Rax, {0x49, 0x8B, 0x5E, 0x28}, subsd}), "the next instruction writes rbx, not rax"},
      {Join({lea20, movR15Rax, {0x49, 0x8D, 0x44, 0x24, 0x08}}), "lea rax, [r12 + 8] (a SIB byte)"},
      {Join({{0x48, 0x8B, 0x40, 0x20}, movR15Rax, lea28, subsd}), "the right address read through rax"},
      {Join({lea20, {0x4C, 0x8B, 0x78, 0x08}, lea28, subsd}), "mov r15, [rax + 8]"},
      {Join({lea20, movR15Rax}), "nothing after the copy into r15"},
  };
  for (const auto& [code, text] : stays) {
    EXPECT_EQ(Shortened(code, gen_x64::ShortenFloatRight), code) << text;
  }
}

// A double copied from a slot into a temporary, or applied from a slot to
// the value held in xmm0, is read from the slot at once, where the next
// instruction writes rax without reading it.
TEST(RightAddressKept, ADoubleCopiedFromASlotIsReadFromItAtOnce) {
  const Bytes load = {0xF2, 0x0F, 0x10, 0x00};   // movsd xmm0, [rax]
  const Bytes store = {0xF2, 0x0F, 0x11, 0x00};  // movsd [rax], xmm0
  const Bytes lea28 = {0x49, 0x8D, 0x46, 0x28};  // lea rax, [r14 + 0x28]
  struct Row {
    Bytes code, shortened;
    const char* text;
  };
  const Row rows[] = {
      {Join({{0x49, 0x8D, 0x46, 0x60}, load, lea28, store}), Join({{0xF2, 0x41, 0x0F, 0x10, 0x46, 0x60}, lea28, store}),
       "movsd xmm0, [r14 + 0x60]; lea rax, [r14 + 0x28]"},
      {Join({{0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00}, load, {0x49, 0x8D, 0x45, 0x18}, store}),
       Join({{0xF2, 0x41, 0x0F, 0x10, 0x86, 0xB8, 0x00, 0x00, 0x00}, {0x49, 0x8D, 0x45, 0x18}, store}),
       "movsd xmm0, [r14 + 0xb8]; lea rax, [r13 + 0x18]"},
      {Join({{0x49, 0x8D, 0x45, 0x18}, load, {0x49, 0x8B, 0x86, 0xB8, 0x00, 0x00, 0x00}}),
       Join({{0xF2, 0x41, 0x0F, 0x10, 0x45, 0x18}, {0x49, 0x8B, 0x86, 0xB8, 0x00, 0x00, 0x00}}),
       "movsd xmm0, [r13 + 0x18]; mov rax, [r14 + 0xb8]"},
      {Join({{0x49, 0x8D, 0x46, 0x40}, {0xF2, 0x0F, 0x59, 0x00}, lea28, store}),
       Join({{0xF2, 0x41, 0x0F, 0x59, 0x46, 0x40}, lea28, store}), "mulsd xmm0, [r14 + 0x40]; lea rax, [r14 + 0x28]"},
      {Join({{0x49, 0x8D, 0x46, 0x40}, {0xF2, 0x0F, 0x5E, 0x00}, lea28, store}),
       Join({{0xF2, 0x41, 0x0F, 0x5E, 0x46, 0x40}, lea28, store}), "divsd xmm0, [r14 + 0x40]; lea rax, [r14 + 0x28]"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Shortened(r.code, gen_x64::ShortenFloatCopy), r.shortened) << r.text;
  }
  const std::vector<std::pair<Bytes, const char*>> stays = {
      {Join({{0x49, 0x8D, 0x46, 0x60}, load, {0x48, 0x8D, 0x40, 0x08}, store}), "lea rax, [rax + 8] reads rax"},
      {Join({{0x49, 0x8D, 0x46, 0x60}, load, {0x49, 0x8D, 0x5E, 0x28}, store}), "lea rbx writes rbx, not rax"},
      {Join({{0x48, 0x8D, 0x40, 0x60}, load, lea28, store}), "the double's address made from rax"},
      {Join({{0x49, 0x8D, 0x46, 0x60}, {0xF2, 0x0F, 0x10, 0x08}, lea28, store}), "movsd xmm1, [rax]"},
      {Join({{0x49, 0x8D, 0x46, 0x60}, {0xF2, 0x0F, 0x51, 0x00}, lea28, store}), "sqrtsd xmm0, [rax]"},
      {Join({{0x49, 0x8D, 0x46, 0x60}, {0xF2, 0x0F, 0x11, 0x00}, lea28}), "movsd [rax], xmm0 (a store)"},
      {Join({{0x49, 0x8D, 0x46, 0x60}, load}), "nothing after the load"},
  };
  for (const auto& [code, text] : stays) {
    EXPECT_EQ(Shortened(code, gen_x64::ShortenFloatCopy), code) << text;
  }
}

// The bytes rewrite made of code, which may grow them by one byte: past
// that nothing is touched.
Bytes Rewritten(Bytes code, uint64_t (*rewrite)(uint8_t*, uint64_t)) {
  const uint64_t n = code.size();
  code.resize(n + 8, 0xCC);
  const uint64_t m = rewrite(code.data(), n);
  EXPECT_LE(m, n + 1);
  for (uint64_t i = m > n ? m : n; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC);
  code.resize(m);
  return code;
}

// A multiplication, division or subtraction whose right operand's address
// is in rax and whose left one is a frame slot reads the left double from
// the slot at once and the right one through rax, then keeps the slot's
// lea and the store; r15 is not written. Anything else stays.
TEST(RightAddressKept, AFloatOperationReadsItsLeftSlotFirst) {
  const Bytes movR15Rax = {0x49, 0x89, 0xC7};                    // mov r15, rax
  const Bytes lea78 = {0x49, 0x8D, 0x46, 0x78};                  // lea rax, [r14 + 0x78]
  const Bytes lea100 = {0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00};  // lea rax, [r14 + 0x100]
  const Bytes load = {0xF2, 0x0F, 0x10, 0x00};                   // movsd xmm0, [rax]
  const Bytes store = {0xF2, 0x0F, 0x11, 0x00};                  // movsd [rax], xmm0
  const auto fromR15 = [](uint8_t op) { return Bytes{0xF2, 0x41, 0x0F, op, 0x07}; };  // op xmm0, [r15]
  const auto fromRax = [](uint8_t op) { return Bytes{0xF2, 0x0F, op, 0x00}; };        // op xmm0, [rax]
  struct Row {
    Bytes code, rewritten;
    const char* text;
  };
  const Row rows[] = {
      {Join({movR15Rax, lea78, load, fromR15(0x59), store}),
       Join({{0xF2, 0x41, 0x0F, 0x10, 0x46, 0x78}, fromRax(0x59), lea78, store}),
       "mulsd: movsd xmm0, [r14 + 0x78]; mulsd xmm0, [rax]; lea rax, [r14 + 0x78]; movsd [rax], xmm0"},
      {Join({movR15Rax, lea78, load, fromR15(0x5C), store}),
       Join({{0xF2, 0x41, 0x0F, 0x10, 0x46, 0x78}, fromRax(0x5C), lea78, store}), "subsd"},
      {Join({movR15Rax, lea100, load, fromR15(0x5E), store}),
       Join({{0xF2, 0x41, 0x0F, 0x10, 0x86, 0x00, 0x01, 0x00, 0x00}, fromRax(0x5E), lea100, store}),
       "divsd, a 32-bit displacement: one byte longer"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Rewritten(r.code, gen_x64::LeftSlotFirst), r.rewritten) << r.text;
  }
  const std::vector<std::pair<Bytes, const char*>> stays = {
      {Join({movR15Rax, lea78, load, fromR15(0x58), store}), "addsd (the add reads its right value first)"},
      {Join({movR15Rax, {0x49, 0x8D, 0x45, 0x18}, load, fromR15(0x59), store}), "a context slot: [r13 + 0x18]"},
      {Join({movR15Rax, {0x49, 0x8B, 0x46, 0x78}, load, fromR15(0x59), store}), "mov rax, [r14 + 0x78] (a pointer)"},
      {Join({{0x48, 0x89, 0xC1}, lea78, load, fromR15(0x59), store}), "mov rcx, rax"},
      {Join({movR15Rax, lea78, load, {0x66, 0x49, 0x0F, 0x6E, 0xCF}, {0xF2, 0x0F, 0x59, 0xC1}, store}),
       "the right value in r15 (movq xmm1, r15)"},
      {Join({movR15Rax, lea78, load, fromR15(0x59), store, {0x90}}), "a byte after the store"},
      {Join({movR15Rax, lea78, load, fromR15(0x59)}), "no store"},
      {Join({movR15Rax, lea78, {0xF2, 0x0F, 0x10, 0x08}, fromR15(0x59), store}), "movsd xmm1, [rax]"},
  };
  for (const auto& [code, text] : stays) {
    EXPECT_EQ(Rewritten(code, gen_x64::LeftSlotFirst), code) << text;
  }
}

TEST(RightAddressKept, AnImmediateOfThirtyTwoBitsGoesIntoTheInstruction) {
  const auto movRbx = [](int64_t v) {
    Bytes b = {0x48, 0xBB};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return b;
  };
  struct Row {
    int64_t value;
    uint8_t op;
    Bytes shortened;  // empty: unchanged
  };
  const Row rows[] = {
      {2, 0x39, {0x48, 0x81, 0x38, 0x02, 0x00, 0x00, 0x00}},               // cmp qword [rax], 2
      {1, 0x29, {0x48, 0x81, 0x28, 0x01, 0x00, 0x00, 0x00}},               // sub qword [rax], 1
      {-1, 0x01, {0x48, 0x81, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},              // add qword [rax], -1
      {7, 0x21, {0x48, 0x81, 0x20, 0x07, 0x00, 0x00, 0x00}},               // and
      {7, 0x09, {0x48, 0x81, 0x08, 0x07, 0x00, 0x00, 0x00}},               // or
      {7, 0x31, {0x48, 0x81, 0x30, 0x07, 0x00, 0x00, 0x00}},               // xor
      {INT32_MIN, 0x89, {0x48, 0xC7, 0x00, 0x00, 0x00, 0x00, 0x80}},       // mov qword [rax], simm32
      {INT32_MAX, 0x89, {0x48, 0xC7, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}},
      {int64_t{INT32_MAX} + 1, 0x89, {}},                                  // needs 64 bits
      {int64_t{INT32_MIN} - 1, 0x01, {}},
      {2, 0x0F, {}},                                                        // not an operation of the set
  };
  for (const Row& r : rows) {
    const Bytes code = Join({movRbx(r.value), {0x48, r.op, 0x18}});
    EXPECT_EQ(Shortened(code, gen_x64::ShortenImmediateOperation), r.shortened.empty() ? code : r.shortened)
        << r.value << " " << int{r.op};
  }
  // Another register, or more bytes, stay.
  const Bytes r15 = Join({{0x49, 0xBF, 2, 0, 0, 0, 0, 0, 0, 0}, {0x4C, 0x39, 0x38}});
  EXPECT_EQ(Shortened(r15, gen_x64::ShortenImmediateOperation), r15);
  const Bytes longer = Join({movRbx(2), {0x48, 0x39, 0x18, 0x90}});
  EXPECT_EQ(Shortened(longer, gen_x64::ShortenImmediateOperation), longer);
}


// A comparison of a slot whose address went into rax for it alone compares
// the slot itself; any other sequence stays as it is.
TEST(RightAddressKept, AComparedSlotIsReadInTheCompare) {
  struct Row {
    Bytes code;
    Bytes folded;  // empty: unchanged
    const char* text;
  };
  const Bytes imm2 = {0x48, 0x81, 0x38, 0x02, 0x00, 0x00, 0x00};  // cmp qword [rax], 2
  const Bytes withR15 = {0x4C, 0x39, 0x38};                       // cmp [rax], r15
  const Bytes leaR14 = {0x49, 0x8D, 0x46, 0x28};                  // lea rax, [r14 + 0x28]
  const Bytes loadR15 = {0x4D, 0x8B, 0x7E, 0x50};                 // mov r15, [r14 + 0x50]
  const Row rows[] = {
      {Join({leaR14, imm2}), {0x49, 0x81, 0x7E, 0x28, 0x02, 0x00, 0x00, 0x00}, "cmp qword [r14 + 0x28], 2"},
      {Join({{0x49, 0x8D, 0x46, 0xF8}, {0x48, 0x81, 0x38, 0xFF, 0xFF, 0xFF, 0xFF}}),
       {0x49, 0x81, 0x7E, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}, "cmp qword [r14 - 8], -1"},
      {Join({{0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00}, imm2}),
       {0x49, 0x81, 0xBE, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, "cmp qword [r14 + 0x100], 2"},
      {Join({{0x49, 0x8D, 0x45, 0x18}, imm2}), {0x49, 0x81, 0x7D, 0x18, 0x02, 0x00, 0x00, 0x00},
       "cmp qword [r13 + 0x18], 2"},
      {Join({loadR15, {0x49, 0x8D, 0x46, 0x30}, withR15}), {0x4D, 0x8B, 0x7E, 0x50, 0x4D, 0x39, 0x7E, 0x30},
       "mov r15, [r14 + 0x50]; cmp [r14 + 0x30], r15"},
      {Join({{0x4D, 0x8B, 0xBE, 0x00, 0x02, 0x00, 0x00}, {0x49, 0x8D, 0x85, 0x10, 0x02, 0x00, 0x00}, withR15}),
       {0x4D, 0x8B, 0xBE, 0x00, 0x02, 0x00, 0x00, 0x4D, 0x39, 0xBD, 0x10, 0x02, 0x00, 0x00},
       "mov r15, [r14 + 0x200]; cmp [r13 + 0x210], r15"},
      {Join({leaR14, {0x48, 0x81, 0x28, 0x01, 0x00, 0x00, 0x00}}), {}, "sub qword [rax], 1: not a compare"},
      {Join({loadR15, leaR14, {0x4C, 0x01, 0x38}}), {}, "add [rax], r15: not a compare"},
      {Join({leaR14, withR15}), {}, "r15 not read from its slot here"},
      {Join({loadR15, leaR14, imm2}), {}, "an immediate after a load of r15"},
      {Join({leaR14, {0x81, 0x38, 0x02, 0x00, 0x00, 0x00}}), {}, "cmp dword [rax], 2"},
      {Join({leaR14, {0x48, 0xBB, 0, 0, 0, 0, 1, 0, 0, 0}, {0x48, 0x39, 0x18}}), {},
       "mov rbx, imm64; cmp [rax], rbx"},
      {Join({{0x49, 0x8D, 0x44, 0x24, 0x08}, imm2}), {}, "lea rax, [r12 + 8] (a SIB byte)"},
      {Join({{0x49, 0x8D, 0x4E, 0x28}, {0x48, 0x81, 0x39, 0x02, 0x00, 0x00, 0x00}}), {}, "through rcx"},
      {Join({{0x49, 0x8D, 0x47, 0x28}, imm2}), {}, "lea rax, [r15 + 0x28]"},
      {Join({leaR14, imm2, {0x90}}), {}, "a byte more"},
      {Join({leaR14, {0x48, 0x81, 0x38, 0x02}}), {}, "a cut immediate"},
      {leaR14, {}, "the address alone"},
      {{}, {}, "nothing"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Shortened(r.code, gen_x64::FoldSlotCompare), r.folded.empty() ? r.code : r.folded) << r.text;
  }
  EXPECT_TRUE(kX64Target.slotComparesFold);
  EXPECT_FALSE(kArm64Target.slotComparesFold);
}

TEST(RightAddressKept, AnOperationWhoseResultIsUnusedWorksOnTheSlot) {
  struct Row {
    Bytes code;
    Bytes folded;  // empty: unchanged
    const char* text;
  };
  const Bytes leaR14 = {0x49, 0x8D, 0x46, 0x28};   // lea rax, [r14 + 0x28]
  const Bytes loadR15 = {0x4D, 0x8B, 0x7E, 0x50};  // mov r15, [r14 + 0x50]
  const Bytes imm5 = {0x05, 0x00, 0x00, 0x00};
  const Row rows[] = {
      {Join({loadR15, leaR14, {0x4C, 0x89, 0x38}}), {0x4D, 0x8B, 0x7E, 0x50, 0x4D, 0x89, 0x7E, 0x28},
       "mov [r14 + 0x28], r15"},
      {Join({loadR15, leaR14, {0x4C, 0x01, 0x38}}), {0x4D, 0x8B, 0x7E, 0x50, 0x4D, 0x01, 0x7E, 0x28},
       "add [r14 + 0x28], r15"},
      {Join({loadR15, leaR14, {0x4C, 0x29, 0x38}}), {0x4D, 0x8B, 0x7E, 0x50, 0x4D, 0x29, 0x7E, 0x28},
       "sub [r14 + 0x28], r15"},
      {Join({{0x4D, 0x8B, 0xBE, 0x00, 0x02, 0x00, 0x00}, {0x49, 0x8D, 0x85, 0x10, 0x02, 0x00, 0x00}, {0x4C, 0x31, 0x38}}),
       {0x4D, 0x8B, 0xBE, 0x00, 0x02, 0x00, 0x00, 0x4D, 0x31, 0xBD, 0x10, 0x02, 0x00, 0x00},
       "xor [r13 + 0x210], r15 (disp32)"},
      {Join({leaR14, {0x48, 0xC7, 0x00}, imm5}), Join({{0x49, 0xC7, 0x46, 0x28}, imm5}), "mov qword [r14 + 0x28], 5"},
      {Join({leaR14, {0x48, 0x81, 0x00}, imm5}), Join({{0x49, 0x81, 0x46, 0x28}, imm5}), "add qword [r14 + 0x28], 5"},
      {Join({{0x49, 0x8D, 0x46, 0xF8}, {0x48, 0x81, 0x28}, imm5}), Join({{0x49, 0x81, 0x6E, 0xF8}, imm5}),
       "sub qword [r14 - 8], 5"},
      {Join({{0x49, 0x8D, 0x86, 0x00, 0x01, 0x00, 0x00}, {0x48, 0x81, 0x20}, imm5}),
       Join({{0x49, 0x81, 0xA6, 0x00, 0x01, 0x00, 0x00}, imm5}), "and qword [r14 + 0x100], 5"},
      {Join({leaR14, {0x48, 0xFF, 0x00}}), {0x49, 0xFF, 0x46, 0x28}, "inc qword [r14 + 0x28]"},
      {Join({{0x49, 0x8D, 0x45, 0x18}, {0x48, 0xFF, 0x08}}), {0x49, 0xFF, 0x4D, 0x18}, "dec qword [r13 + 0x18]"},
      {Join({loadR15, leaR14, {0x4C, 0x39, 0x38}}), {}, "cmp [rax], r15: a compare, not an operation"},
      {Join({leaR14, {0x48, 0x81, 0x38}, imm5}), {}, "cmp qword [rax], 5"},
      {Join({leaR14, {0x48, 0xC7, 0x08}, imm5}), {}, "C7 /1 is no mov"},
      {Join({leaR14, {0x48, 0x81, 0x10}, imm5}), {}, "adc qword [rax], 5"},
      {Join({leaR14, {0x48, 0xFF, 0x10}}), {}, "call [rax]"},
      {Join({leaR14, {0x48, 0xFF, 0x30}}), {}, "push [rax]"},
      {Join({leaR14, {0x4C, 0x89, 0x38}}), {}, "r15 not read from its slot here"},
      {Join({loadR15, leaR14, {0x48, 0xFF, 0x00}}), {}, "a step after a load of r15"},
      {Join({loadR15, leaR14, {0x4C, 0x8B, 0x38}}), {}, "mov r15, [rax]: a read"},
      {Join({loadR15, leaR14, {0x48, 0x89, 0x18}}), {}, "mov [rax], rbx"},
      {Join({leaR14, {0x48, 0xFF, 0x40, 0x08}}), {}, "inc qword [rax + 8]"},
      {Join({leaR14, {0xFF, 0x00}}), {}, "inc dword [rax]"},
      {Join({leaR14, {0x48, 0xBB, 0, 0, 0, 0, 1, 0, 0, 0}, {0x48, 0x89, 0x18}}), {}, "mov rbx, imm64; mov [rax], rbx"},
      {Join({{0x49, 0x8D, 0x44, 0x24, 0x08}, {0x48, 0xFF, 0x00}}), {}, "lea rax, [r12 + 8] (a SIB byte)"},
      {Join({{0x49, 0x8D, 0x4E, 0x28}, {0x48, 0xFF, 0x01}}), {}, "through rcx"},
      {Join({{0x49, 0x8D, 0x47, 0x28}, {0x48, 0xFF, 0x00}}), {}, "lea rax, [r15 + 0x28]"},
      {Join({leaR14, {0x48, 0xFF, 0x00, 0x90}}), {}, "a byte more"},
      {Join({leaR14, {0x48, 0xC7, 0x00, 0x05}}), {}, "a cut immediate"},
      {leaR14, {}, "the address alone"},
      {{}, {}, "nothing"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Shortened(r.code, gen_x64::FoldSlotOperation), r.folded.empty() ? r.code : r.folded) << r.text;
  }
  EXPECT_TRUE(kX64Target.unusedResultsFold);
  EXPECT_FALSE(kArm64Target.unusedResultsFold);
}

TEST(RightAddressKept, ArgumentsFromTheCallersFrameAreReadStraight) {
  const Bytes callerFrame = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                             0x48, 0x8B, 0x49, 0x18};                  // mov rcx, [rcx + 0x18]
  const Bytes loadAndStore = {0x48, 0x8B, 0x30, 0x49, 0x89, 0x36};      // mov rsi, [rax]; mov [r14], rsi
  const Bytes step32 = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};      // add r14, 8
  const Bytes step8 = {0x49, 0x83, 0xC6, 0x08};
  const Bytes store = {0x49, 0x89, 0x36};
  struct Row {
    Bytes lea, step;
    bool frameInRcx, frameInRax, inNewFrame;
    Bytes shortened;
  };
  const Row rows[] = {
      {{0x48, 0x8D, 0x41, 0x28}, step32, false, false, false,
       Join({callerFrame, {0x48, 0x8B, 0x71, 0x28}, store, step32})},
      {{0x48, 0x8D, 0x41, 0x28}, step32, true, false, false, Join({{0x48, 0x8B, 0x71, 0x28}, store, step32})},
      {{0x48, 0x8D, 0x41, 0x28}, step32, true, true, true, Join({{0x48, 0x8B, 0x71, 0x28}, store, step32})},
      {{0x48, 0x8D, 0x41, 0x28}, step32, false, true, true,
       Join({{0x48, 0x8B, 0x70, 0x28}, store, step32})},  // mov rsi, [rax + 0x28]: rcx is not written
      {{0x48, 0x8D, 0x41, 0x28}, step32, false, true, false, Join({{0x48, 0x8B, 0x70, 0x28}, store, step32})},
      {{0x48, 0x8D, 0x81, 0x00, 0x02, 0x00, 0x00}, step8, false, true, false,
       Join({{0x48, 0x8B, 0xB0, 0x00, 0x02, 0x00, 0x00}, store, step8})},  // mov rsi, [rax + 0x200]
      {{0x48, 0x8D, 0x41, 0x28}, step32, false, false, true,
       Join({{0x49, 0x8B, 0x4F, 0x18}, {0x48, 0x8B, 0x71, 0x28}, store, step32})},  // mov rcx, [r15 + 0x18]
      {{0x48, 0x8D, 0x81, 0x00, 0x02, 0x00, 0x00}, step8, true, false, false,
       Join({{0x48, 0x8B, 0xB1, 0x00, 0x02, 0x00, 0x00}, store, step8})},
  };
  for (const Row& r : rows) {
    Bytes code = Join({callerFrame, r.lea, loadAndStore, r.step});
    bool left = false;
    const uint64_t n = gen_x64::ShortenFrameArgument(code.data(), code.size(), r.frameInRcx, r.frameInRax, r.inNewFrame, &left);
    code.resize(n);
    EXPECT_EQ(code, r.shortened) << r.frameInRcx;
    EXPECT_TRUE(left);
  }
  // Anything else stays, and says rcx holds no frame it knows of.
  const std::vector<std::pair<Bytes, const char*>> others = {
      {Join({callerFrame, {0x48, 0x8D, 0x41, 0x28}, loadAndStore}), "no step of r14"},
      {Join({callerFrame, {0x48, 0x8D, 0x41, 0x28}, loadAndStore, step32, {0x90}}), "a byte after the step"},
      {Join({callerFrame, {0x48, 0x8D, 0x41, 0x28}, {0x48, 0x8B, 0x30, 0x49, 0x89, 0x06}, step32}),
       "a store through another register"},
      {Join({callerFrame, {0x48, 0x8D, 0x41, 0x28}, {0x8B, 0x30, 0x49, 0x89, 0x36}, step32}), "a 4-byte load"},
      {Join({callerFrame, {0x48, 0x8D, 0x40, 0x28}, loadAndStore, step32}), "lea rax, [rax + 0x28]"},
      {Join({{0x49, 0x8D, 0x46, 0x28}, loadAndStore, step32}), "an own-frame slot"},
      {Join({callerFrame, {0x48, 0x8D, 0x41, 0x28}, loadAndStore, {0x49, 0x81, 0xC6, 0x18, 0, 0, 0}}),
       "a step of 24"},
  };
  for (const auto& [code, text] : others) {
    Bytes copy = code;
    bool left = true;
    EXPECT_EQ(gen_x64::ShortenFrameArgument(copy.data(), copy.size(), true, true, true, &left), code.size()) << text;
    EXPECT_EQ(copy, code) << text;
    EXPECT_FALSE(left) << text;
  }
}


TEST(RightAddressKept, ArgumentCopiesThatFollowEachOtherStepTheArgumentPointerOnce) {
  const Bytes callerFrame = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                             0x48, 0x8B, 0x49, 0x18};                  // mov rcx, [rcx + 0x18]
  const Bytes load28 = {0x48, 0x8B, 0x71, 0x28};                       // mov rsi, [rcx + 0x28]
  const Bytes load200 = {0x48, 0x8B, 0xB1, 0x00, 0x02, 0x00, 0x00};    // mov rsi, [rcx + 0x200]
  const Bytes raxLoad28 = {0x48, 0x8B, 0x70, 0x28};                    // mov rsi, [rax + 0x28]
  const Bytes raxLoad200 = {0x48, 0x8B, 0xB0, 0x00, 0x02, 0x00, 0x00}; // mov rsi, [rax + 0x200]
  const Bytes store = {0x49, 0x89, 0x36};                              // mov [r14], rsi
  const Bytes step8 = {0x49, 0x83, 0xC6, 0x08};                        // add r14, 8
  const Bytes step32 = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};     // add r14, 8 (imm32)
  const auto storeAt = [](uint8_t d) { return Bytes{0x49, 0x89, 0x76, d}; };  // mov [r14 + d], rsi
  const auto stepBy = [](uint8_t s) { return Bytes{0x49, 0x83, 0xC6, s}; };   // add r14, s
  struct Row {
    Bytes before, after, joined;
    const char* text;
  };
  const Row rows[] = {
      {Join({callerFrame, load28, store, step32}), Join({load200, store, step8}),
       Join({callerFrame, load28, store, load200, storeAt(8), stepBy(16)}), "two copies"},
      {Join({load28, store, step8}), Join({callerFrame, load28, store, step32}),
       Join({load28, store, callerFrame, load28, storeAt(8), stepBy(16)}), "the caller's frame loaded again"},
      {Join({load28, store, load28, storeAt(8), stepBy(16)}), Join({{0x48, 0x89, 0xC1}, load28, store, step8}),
       Join({load28, store, load28, storeAt(8), {0x48, 0x89, 0xC1}, load28, storeAt(16), stepBy(24)}),
       "a third after a joined pair (mov rcx, rax)"},
      {Join({load28, storeAt(104), stepBy(112)}), Join({{0x49, 0x8B, 0x4F, 0x18}, load28, store, step8}),
       Join({load28, storeAt(104), {0x49, 0x8B, 0x4F, 0x18}, load28, storeAt(112), stepBy(120)}),
       "the last step that fits a byte (mov rcx, [r15 + 0x18])"},
      {Join({raxLoad28, store, step32}), Join({raxLoad200, store, step8}),
       Join({raxLoad28, store, raxLoad200, storeAt(8), stepBy(16)}), "two copies read through rax"},
      {Join({raxLoad28, store, raxLoad28, storeAt(8), stepBy(16)}), Join({raxLoad28, store, step8}),
       Join({raxLoad28, store, raxLoad28, storeAt(8), raxLoad28, storeAt(16), stepBy(24)}),
       "a third through rax after a joined pair"},
  };
  for (const Row& r : rows) {
    Bytes code = Join({r.before, r.after});
    code.resize(code.size() + 16);
    const uint64_t n = gen_x64::JoinFrameArgumentSteps(code.data(), r.before.size(), r.before.size() + r.after.size());
    code.resize(n);
    EXPECT_EQ(code, r.joined) << r.text;
  }
  // Anything else stays as it is.
  const std::vector<std::tuple<Bytes, Bytes, const char*>> others = {
      {Join({load28, storeAt(112), stepBy(120)}), Join({load28, store, step8}), "a step past 112"},
      {Join({load28, store}), Join({load28, store, step8}), "no step before"},
      {Join({load28, {0x49, 0x89, 0x06}, step8}), Join({load28, store, step8}), "a store of rax before"},
      {Join({load28, store, {0x49, 0x83, 0xC6, 0x10}}), Join({{0x48, 0x8B, 0x30}, store, step8}),
       "a load through rax"},
      {Join({load28, store, step8}), Join({load28, store, step8, {0x90}}), "a byte after the step"},
      {Join({load28, store, step8}), Join({load28, store, {0x49, 0x83, 0xC6, 0x10}}), "a step of 16"},
      {Join({load28, store, step8}), Join({{0x49, 0x8D, 0x46, 0x28}, load28, store, step8}), "lea rax first"},
      {Join({load28, store, step8}), Join({callerFrame, raxLoad28, store, step8}),
       "a load through rax after rcx is loaded"},
  };
  for (const auto& [before, after, text] : others) {
    const Bytes code = Join({before, after});
    Bytes copy = code;
    EXPECT_EQ(gen_x64::JoinFrameArgumentSteps(copy.data(), before.size(), code.size()), code.size()) << text;
    EXPECT_EQ(copy, code) << text;
  }
}

// The last argument's step of the argument pointer is dropped from a run
// that ends with it behind a store; nothing else is touched.
TEST(RightAddressKept, TheRunsLastStepIsDroppedBehindItsStore) {
  const Bytes load28 = {0x48, 0x8B, 0x71, 0x28};                    // mov rsi, [rcx + 0x28]
  const Bytes store = {0x49, 0x89, 0x36};                           // mov [r14], rsi
  const Bytes store8 = {0x49, 0x89, 0x76, 0x08};                    // mov [r14 + 8], rsi
  const Bytes step8 = {0x49, 0x83, 0xC6, 0x08};                     // add r14, 8
  const Bytes step16 = {0x49, 0x83, 0xC6, 0x10};                    // add r14, 16
  const Bytes step32 = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};  // add r14, 8 (imm32)
  const std::vector<std::tuple<Bytes, uint64_t, const char*>> rows = {
      {Join({load28, store, step32}), 7, "one copy, imm32 step"},
      {Join({load28, store, step8}), 7, "one copy, imm8 step"},
      {Join({load28, store, load28, store8, step16}), 15, "a joined pair"},
      {Join({load28, store}), 7, "no step"},
      {Join({load28, {0x49, 0x89, 0x06}, step8}), 11, "a store of rax before the step"},
      {Join({load28, store, step8, {0x90}}), 12, "a byte after the step"},
      {step8, 4, "the step alone"},
  };
  for (const auto& [code, length, text] : rows) {
    Bytes copy = code;
    EXPECT_EQ(gen_x64::DropArgumentStep(copy.data(), code.size()), length) << text;
    EXPECT_EQ(copy, code) << text;
  }
}

// At completion the move of r14 past the callee's locals goes into the run's
// stores: the same bytes long, the stores L further, the add's bytes spent
// on disp32 forms from the first narrow load or store on.
TEST(RightAddressKept, TheMovePastTheLocalsGoesIntoTheArgumentStores) {
  const auto add = [](uint32_t l) {  // add r14, l (imm32: the placeholder's form)
    return Bytes{0x49, 0x81, 0xC6, static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8),
                 static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 24)};
  };
  const Bytes rcxRax = {0x48, 0x89, 0xC1};                                  // mov rcx, rax
  const Bytes rcxLink = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00, 0x48, 0x8B, 0x49, 0x18};
  const auto load8 = [](uint8_t d) { return Bytes{0x48, 0x8B, 0x71, d}; };  // mov rsi, [rcx + d8]
  const auto load32 = [](uint8_t d) { return Bytes{0x48, 0x8B, 0xB1, d, 0, 0, 0}; };
  const auto raxLoad8 = [](uint8_t d) { return Bytes{0x48, 0x8B, 0x70, d}; };  // mov rsi, [rax + d8]
  const auto raxLoad32 = [](uint8_t d) { return Bytes{0x48, 0x8B, 0xB0, d, 0, 0, 0}; };
  const Bytes store = {0x49, 0x89, 0x36};                                   // mov [r14], rsi
  const auto store8 = [](uint8_t d) { return Bytes{0x49, 0x89, 0x76, d}; };
  const auto store32 = [](uint8_t d) { return Bytes{0x49, 0x89, 0xB6, d, 0, 0, 0}; };
  const Bytes codeBase = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00};       // mov rax, [r13 + 0x288]
  const Bytes step8 = {0x49, 0x83, 0xC6, 0x08};
  struct Row {
    Bytes run;
    uint32_t locals;
    Bytes folded;  // empty: left as it is
    const char* text;
  };
  const Row rows[] = {
      {Join({rcxRax, load8(0x28), store}), 0x20, Join({rcxRax, load32(0x28), store32(0x20)}), "fib's one copy"},
      {Join({raxLoad8(0x28), store}), 0x20, Join({raxLoad32(0x28), store32(0x20)}), "one copy read through rax"},
      {Join({raxLoad8(0x20), store, raxLoad8(0x30), store8(8)}), 0x20,
       Join({raxLoad32(0x20), store32(0x20), raxLoad8(0x30), store8(0x28)}), "two copies read through rax"},
      {Join({raxLoad32(0x40), store, raxLoad8(0x48), store8(8)}), 0x20,
       Join({raxLoad32(0x40), store32(0x20), raxLoad32(0x48), store8(0x28)}), "a disp32 load through rax"},
      {Join({rcxRax, load8(0x20), store, load8(0x30), store8(8)}), 0x20,
       Join({rcxRax, load32(0x20), store32(0x20), load8(0x30), store8(0x28)}), "two copies"},
      {Join({rcxLink, load8(0x10), store, load8(0x18), store8(8), load8(0x20), store8(16)}), 0x78,
       Join({rcxLink, load8(0x10), store8(0x78), load8(0x18), store32(0x80), load8(0x20), store32(0x88)}),
       "stores beyond a byte's reach take the add's bytes"},
      {Join({rcxRax, load32(0x40), store, load8(0x48), store8(8)}), 0x20,
       Join({rcxRax, load32(0x40), store32(0x20), load32(0x48), store8(0x28)}), "a disp32 load stays one"},
      {Join({rcxRax, load8(0x28), store}), 0, Join({rcxRax, load32(0x28), store32(0)}), "no locals"},
      {Join({rcxRax, load8(0x28), store}), 128, {}, "locals past a byte's reach"},
      {Join({rcxRax, load32(0x28), store}), 0x20, {}, "no room for the add's bytes"},
      {Join({rcxRax, load8(0x28), store, step8}), 0x20, {}, "the run still steps r14"},
      {Join({rcxRax, load8(0x28), {0x49, 0x89, 0x06}}), 0x20, {}, "a store of rax"},
      {rcxRax, 0x20, {}, "no store"},
      {Join({rcxRax, load8(0x28), store, store8(120)}), 0x20, {}, "a store past the joined steps' reach"},
  };
  for (const Row& r : rows) {
    const Bytes tail = {0x48, 0xBE, 0x01, 0, 0, 0, 0, 0, 0, 0};  // mov rsi, 1 (the set-up goes on)
    const Bytes code = Join({add(0xFFFFFFFF), r.run, codeBase, tail});
    Bytes copy = code;
    const bool folded = gen_x64::FoldArgumentOffset(copy.data(), copy.size(), r.locals);
    EXPECT_EQ(folded, !r.folded.empty()) << r.text;
    EXPECT_EQ(copy, r.folded.empty() ? code : Join({r.folded, codeBase, tail})) << r.text;
  }
  // Bytes that are not the placeholder, or a run that is not followed by
  // the set-up, stay as they are.
  const std::vector<std::pair<Bytes, const char*>> others = {
      {Join({step8, rcxRax, load8(0x28), store, codeBase}), "an imm8 add"},
      {Join({add(0xFFFFFFFF), rcxRax, load8(0x28), store}), "the code's end"},
      {Join({add(0xFFFFFFFF), rcxRax, load8(0x28), store, {0x90}, codeBase}), "another instruction"},
  };
  for (const auto& [code, text] : others) {
    Bytes copy = code;
    EXPECT_FALSE(gen_x64::FoldArgumentOffset(copy.data(), copy.size(), 0x20)) << text;
    EXPECT_EQ(copy, code) << text;
  }
}

TEST(RightAddressKept, AMethodsObjectIsReadStraightFromItsSlot) {
  const Bytes raxLink = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00};  // mov rax, [r13 + 0x240]
  const Bytes rcxLink = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00};  // mov rcx, [r13 + 0x240]
  const Bytes caller = {0x48, 0x8B, 0x49, 0x18};                     // mov rcx, [rcx + 0x18]
  // Before the allocation: the object into rcx, rax not written.
  EXPECT_EQ(Shortened(Join({raxLink, rcxLink, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x08}}),
                      gen_x64::ShortenLateObjectLoad),
            Join({rcxLink, {0x48, 0x8B, 0x49, 0x30}}));
  EXPECT_EQ(Shortened(Join({raxLink, rcxLink, {0x48, 0x8D, 0x81, 0x00, 0x01, 0x00, 0x00}, {0x48, 0x8B, 0x08}}),
                      gen_x64::ShortenLateObjectLoad),
            Join({rcxLink, {0x48, 0x8B, 0x89, 0x00, 0x01, 0x00, 0x00}}));
  // Through the new frame's link: the object into rax.
  const auto linkedLoad = [](uint8_t* code, uint64_t n) { return gen_x64::ShortenLinkedObjectLoad(code, n, false); };
  const auto afterSetUp = [](uint8_t* code, uint64_t n) { return gen_x64::ShortenLinkedObjectLoad(code, n, true); };
  EXPECT_EQ(Shortened(Join({rcxLink, caller, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x00}}), linkedLoad),
            Join({rcxLink, caller, {0x48, 0x8B, 0x41, 0x30}}));
  // Right after the frame was made current: rax holds the caller's frame.
  EXPECT_EQ(Shortened(Join({rcxLink, caller, {0x48, 0x8D, 0x81, 0x00, 0x01, 0x00, 0x00}, {0x48, 0x8B, 0x00}}),
                      afterSetUp),
            Join({{0x48, 0x89, 0xC1}, {0x48, 0x8B, 0x81, 0x00, 0x01, 0x00, 0x00}}));
  // There, and rcx written right after: the object straight from rax.
  const auto rcxWrittenNext = [](uint8_t* code, uint64_t n) {
    return gen_x64::ShortenLinkedObjectLoad(code, n, true, true);
  };
  EXPECT_EQ(Shortened(Join({rcxLink, caller, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x00}}), rcxWrittenNext),
            Bytes({0x48, 0x8B, 0x40, 0x30}));
  EXPECT_EQ(Shortened(Join({rcxLink, caller, {0x48, 0x8D, 0x81, 0x00, 0x01, 0x00, 0x00}, {0x48, 0x8B, 0x00}}),
                      rcxWrittenNext),
            Bytes({0x48, 0x8B, 0x80, 0x00, 0x01, 0x00, 0x00}));
  // Where rax does not hold the caller's frame, rcx is still loaded.
  EXPECT_EQ(Shortened(Join({rcxLink, caller, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x00}}),
                      [](uint8_t* code, uint64_t n) { return gen_x64::ShortenLinkedObjectLoad(code, n, false, true); }),
            Join({rcxLink, caller, {0x48, 0x8B, 0x41, 0x30}}));
  // Any other operand's bytes stay.
  const std::vector<Bytes> late = {
      Join({raxLink, {0x49, 0x8D, 0x46, 0x30}, {0x48, 0x8B, 0x08}}),             // a slot of the own frame
      Join({raxLink, rcxLink, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x00}}),    // mov rax, [rax]
      Join({raxLink, rcxLink, {0x48, 0x8D, 0x41, 0x30}}),                        // no load
      Join({raxLink, rcxLink, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x08}, {0x90}}),
  };
  for (const Bytes& code : late) EXPECT_EQ(Shortened(code, gen_x64::ShortenLateObjectLoad), code);
  const std::vector<Bytes> linked = {
      Join({rcxLink, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x00}}),             // no link step
      Join({rcxLink, caller, {0x48, 0x8D, 0x40, 0x30}, {0x48, 0x8B, 0x00}}),     // lea rax, [rax + 0x30]
      Join({rcxLink, caller, {0x48, 0x8D, 0x41, 0x30}, {0x48, 0x8B, 0x08}}),     // mov rcx, [rax]
  };
  for (const Bytes& code : linked) {
    EXPECT_EQ(Shortened(code, linkedLoad), code);
    EXPECT_EQ(Shortened(code, afterSetUp), code);
    EXPECT_EQ(Shortened(code, rcxWrittenNext), code);
  }
}


TEST(RightAddressKept, TheCallersFrameIsInRaxRightAfterTheNewFrameIsMadeCurrent) {
  const Bytes madeCurrent = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00,   // mov rax, [r13 + 0x240]
                             0x49, 0x89, 0x47, 0x18,                     // mov [r15 + 0x18], rax
                             0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00};  // mov [r13 + 0x240], r15
  const std::vector<std::pair<Bytes, bool>> rows = {
      {madeCurrent, true},
      {Join({{0x90}, madeCurrent}), true},
      {Join({madeCurrent, {0x49, 0x81, 0xC6, 0x20, 0x00, 0x00, 0x00}}), true},  // add r14, 0x20
      {Join({madeCurrent, {0x49, 0x83, 0xC6, 0x20}}), true},
      {Join({madeCurrent, {0x49, 0x89, 0x47, 0x10}}), false},  // a method's object stored after it
      {Join({madeCurrent, {0x49, 0x81, 0xC6, 0x20, 0x00, 0x00, 0x00}, {0x90}}), false},
      {Bytes(madeCurrent.begin() + 1, madeCurrent.end()), false},
      {{0x49, 0x81, 0xC6, 0x20, 0x00, 0x00, 0x00}, false},  // the set-up went out before the add
      {{}, false},
  };
  for (const auto& [code, inRax] : rows) EXPECT_EQ(gen_x64::CallerFrameInRax(code.data(), code.size()), inRax);
}


TEST(RightAddressKept, TheCallersFrameIsInTheNewFramesLinkAfterAMethodsObject) {
  const Bytes madeCurrent = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00, 0x49, 0x89,
                             0x47, 0x18, 0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00};
  const Bytes object = {0x48, 0x89, 0xC1, 0x48, 0x8B, 0x41, 0x30,  // mov rcx, rax; mov rax, [rcx + 0x30]
                        0x49, 0x89, 0x47, 0x10};                   // mov [r15 + 0x10], rax
  const Bytes pointer = {0x48, 0x8B, 0x48, 0x08, 0x48, 0x8B, 0x49, 0x10,  // rcx = the table entry's size
                         0x49, 0x01, 0xCE};                              // add r14, rcx
  const Bytes objectFromRax = {0x48, 0x8B, 0x40, 0x30,  // mov rax, [rax + 0x30]
                               0x49, 0x89, 0x47, 0x10};  // mov [r15 + 0x10], rax
  const std::vector<std::pair<Bytes, bool>> rows = {
      {madeCurrent, true},
      {Join({madeCurrent, object, pointer}), true},
      {Join({madeCurrent, objectFromRax, pointer}), true},
      // The entry's offset added straight from the table.
      {Join({madeCurrent, objectFromRax, {0x48, 0x8B, 0x48, 0x08, 0x4C, 0x03, 0x71, 0x28}}), true},
      {Join({madeCurrent, objectFromRax, {0x48, 0x8B, 0x48, 0x08, 0x4C, 0x03, 0xB1, 0x00, 0x01, 0x00, 0x00}}), true},
      {Join({madeCurrent, {0x48, 0x8B, 0x80, 0x00, 0x01, 0x00, 0x00}, {0x49, 0x89, 0x47, 0x10}, pointer}), true},
      {Join({{0x90}, madeCurrent, object, {0x49, 0x81, 0xC6, 0x20, 0x00, 0x00, 0x00}}), true},
      {Join({madeCurrent, object, {0x4D, 0x8B, 0x7E, 0x08}}), false},  // mov r15, [r14 + 8]
      {Join({madeCurrent, object, {0x49, 0x89, 0x47, 0x18}}), false},  // the link word written again
      {Join({madeCurrent, {0x48, 0x8B}}), false},                      // a cut instruction
      {object, false},
      {{}, false},
  };
  for (const auto& [code, inFrame] : rows) {
    EXPECT_EQ(gen_x64::CallerFrameInNewFrame(code.data(), code.size()), inFrame) << code.size();
  }
}

// The store that ends a float operation into a frame temporary, as the
// next operation may take it back: the movsd [rax], xmm0 with the
// temporary's own lea rax right before it, or alone where the lea is
// another's or missing; nothing where the code ends otherwise.
TEST(RightAddressKept, TheHeldStoreTailIsTheTemporarysLeaAndStore) {
  const Bytes store = {0xF2, 0x0F, 0x11, 0x00};
  struct Row {
    Bytes code;
    int64_t offset;  // the temporary's frame offset
    uint64_t tail;
    const char* text;
  };
  const Row rows[] = {
      {Join({{0x90}, {0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00}, store}), 0xB8, 11, "lea rax, [r14 + 0xb8]; store"},
      {Join({{0x90}, {0x49, 0x8D, 0x46, 0x50}, store}), 0x50, 8, "lea rax, [r14 + 0x50]; store"},
      {Join({{0x49, 0x8D, 0x46, 0x50}, store}), 0x50, 8, "nothing before the lea"},
      {Join({{0x90}, {0x49, 0x8D, 0x46, 0x58}, store}), 0x50, 4, "another slot's lea stays"},
      {Join({{0x90}, {0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00}, store}), 0xD0, 4, "another slot's lea (disp32) stays"},
      {Join({{0x90}, {0x49, 0x8D, 0x45, 0x50}, store}), 0x50, 4, "lea rax, [r13 + 0x50] stays"},
      {Join({{0xF2, 0x0F, 0x58, 0x00}, store}), 0x50, 4, "addsd xmm0, [rax]; store: the store alone"},
      {store, 0x50, 4, "the store alone"},
      {Join({{0x49, 0x8D, 0x46, 0x50}, store, {0x90}}), 0x50, 0, "code after the store"},
      {{0xF2, 0x0F, 0x10, 0x00}, 0x50, 0, "movsd xmm0, [rax] is a load"},
      {{0xF2, 0x0F, 0x11, 0x08}, 0x50, 0, "movsd [rax], xmm1"},
      {{0x0F, 0x11, 0x00}, 0x50, 0, "three bytes"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gen_x64::HeldStoreTail(r.code.data(), r.code.size(), r.offset), r.tail) << r.text;
  }
  EXPECT_NE(kX64Target.HeldStoreTail, nullptr);
  EXPECT_EQ(kArm64Target.HeldStoreTail, nullptr) << "ARM64 keeps its words";
}

// The add into a held left value: the right double's preparation (its
// address in rax) followed by movsd xmm1, [rax]; addsd xmm1, xmm0; movapd
// xmm0, xmm1 (the right value the first operand), a lone frame or context
// slot lea read as the slot itself; nothing past the new length is touched
// but the bytes added.
TEST(RightAddressKept, TheAddIntoAHeldLeftValueTakesTheRightDoubleFirst) {
  const Bytes add = {0xF2, 0x0F, 0x58, 0xC8, 0x66, 0x0F, 0x28, 0xC1};  // addsd xmm1, xmm0; movapd xmm0, xmm1
  const Bytes load = {0xF2, 0x0F, 0x10, 0x08};                          // movsd xmm1, [rax]
  struct Row {
    Bytes prep, code;
    const char* text;
  };
  const Row rows[] = {
      {{0x49, 0x8D, 0x46, 0x58}, Join({{0xF2, 0x41, 0x0F, 0x10, 0x4E, 0x58}, add}), "lea rax, [r14 + 0x58]"},
      {{0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00}, Join({{0xF2, 0x41, 0x0F, 0x10, 0x8E, 0xB8, 0x00, 0x00, 0x00}, add}),
       "lea rax, [r14 + 0xb8]"},
      {{0x49, 0x8D, 0x45, 0x18}, Join({{0xF2, 0x41, 0x0F, 0x10, 0x4D, 0x18}, add}), "lea rax, [r13 + 0x18]"},
      {{0x49, 0x8B, 0x46, 0x28, 0x80, 0x38, 0x00, 0x48, 0x05, 0x40, 0x00, 0x00, 0x00},
       Join({{0x49, 0x8B, 0x46, 0x28, 0x80, 0x38, 0x00, 0x48, 0x05, 0x40, 0x00, 0x00, 0x00}, load, add}),
       "a member: its address, then the load through rax"},
      {Join({{0x49, 0x8D, 0x46, 0x58}, {0x90}}), Join({{0x49, 0x8D, 0x46, 0x58, 0x90}, load, add}),
       "a lea with code after it stays"},
      {{0x49, 0x8D, 0x44, 0x24, 0x08}, Join({{0x49, 0x8D, 0x44, 0x24, 0x08}, load, add}), "lea rax, [r12 + 8] stays"},
      {{0x49, 0x8D, 0x4E, 0x58}, Join({{0x49, 0x8D, 0x4E, 0x58}, load, add}), "lea rcx stays"},
      {{}, Join({load, add}), "nothing prepared: the address already in rax"},
  };
  for (const Row& r : rows) {
    Bytes code = r.prep;
    code.resize(code.size() + 24, 0xCC);
    const uint64_t n = gen_x64::FloatAddHeldLeft(code.data(), r.prep.size());
    ASSERT_LE(n, code.size()) << r.text;
    for (uint64_t i = n; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC) << r.text << " at " << i;
    code.resize(n);
    EXPECT_EQ(code, r.code) << r.text;
  }
  EXPECT_NE(kX64Target.FloatAddHeldLeft, nullptr);
  EXPECT_EQ(kArm64Target.FloatAddHeldLeft, nullptr) << "ARM64 keeps its words";
}

// The store of the value held in xmm0 at a destination's address: after
// the resolution, movsd [rax], xmm0; a lone frame or context slot lea is
// the store into the slot itself. Nothing past the new length is touched
// but the bytes added.
TEST(RightAddressKept, AHeldValueIsStoredFromTheFloatRegister) {
  const Bytes store = {0xF2, 0x0F, 0x11, 0x00};  // movsd [rax], xmm0
  struct Row {
    Bytes resolve, code;
    const char* text;
  };
  const Row rows[] = {
      {{0x49, 0x8D, 0x46, 0x40}, {0xF2, 0x41, 0x0F, 0x11, 0x46, 0x40}, "lea rax, [r14 + 0x40]"},
      {{0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00}, {0xF2, 0x41, 0x0F, 0x11, 0x86, 0xB8, 0x00, 0x00, 0x00},
       "lea rax, [r14 + 0xb8]"},
      {{0x49, 0x8D, 0x45, 0x18}, {0xF2, 0x41, 0x0F, 0x11, 0x45, 0x18}, "lea rax, [r13 + 0x18]"},
      {{0x49, 0x8B, 0x46, 0x28, 0x80, 0x38, 0x00, 0x48, 0x05, 0x40, 0x00, 0x00, 0x00},
       Join({{0x49, 0x8B, 0x46, 0x28, 0x80, 0x38, 0x00, 0x48, 0x05, 0x40, 0x00, 0x00, 0x00}, store}),
       "a member: its address, then the store through rax"},
      {{0x49, 0x8B, 0x85, 0xE8, 0x01, 0x00, 0x00, 0x48, 0x8D, 0x40, 0x40},
       Join({{0x49, 0x8B, 0x85, 0xE8, 0x01, 0x00, 0x00, 0x48, 0x8D, 0x40, 0x40}, store}), "a global: two steps"},
      {{0x49, 0x8D, 0x44, 0x24, 0x08}, Join({{0x49, 0x8D, 0x44, 0x24, 0x08}, store}), "lea rax, [r12 + 8] stays"},
      {{0x49, 0x8D, 0x5E, 0x40}, Join({{0x49, 0x8D, 0x5E, 0x40}, store}), "lea rbx stays"},
      {{}, store, "the address already in rax"},
  };
  for (const Row& r : rows) {
    Bytes code = r.resolve;
    code.resize(code.size() + 16, 0xCC);
    const uint64_t n = gen_x64::StoreHeldAtAddress(code.data(), r.resolve.size());
    ASSERT_LE(n, code.size()) << r.text;
    for (uint64_t i = n; i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC) << r.text << " at " << i;
    code.resize(n);
    EXPECT_EQ(code, r.code) << r.text;
  }
  EXPECT_NE(kX64Target.StoreHeldAtAddress, nullptr);
  EXPECT_EQ(kArm64Target.StoreHeldAtAddress, nullptr) << "ARM64 keeps its words";
}

// A member's resolution (the probe of its object's first byte, then add
// rax, offset) whose address only the next instruction uses: the offset
// goes into that instruction's displacement where rax is written anew
// after it (past float-register instructions) or, endFree, code ends
// there. Any other shape stays byte for byte.
TEST(RightAddressKept, AMembersOffsetGoesIntoTheInstructionThatUsesIt) {
  const Bytes object = {0x49, 0x8B, 0x46, 0x28, 0x80, 0x38, 0x00};   // mov rax, [r14 + 0x28]; cmp byte [rax], 0
  const Bytes add58 = {0x48, 0x05, 0x58, 0x00, 0x00, 0x00};          // add rax, 0x58
  const Bytes add200 = {0x48, 0x05, 0x00, 0x02, 0x00, 0x00};         // add rax, 0x200
  const Bytes leaT = {0x49, 0x8D, 0x86, 0xB8, 0x00, 0x00, 0x00};     // lea rax, [r14 + 0xb8]
  const Bytes storeT = {0xF2, 0x0F, 0x11, 0x00};                     // movsd [rax], xmm0
  const Bytes addHeld = {0xF2, 0x0F, 0x58, 0xC8, 0x66, 0x0F, 0x28, 0xC1};
  struct Row {
    Bytes code;
    bool endFree;
    Bytes folded;  // empty: stays
    int64_t disp;
    const char* text;
  };
  const Row rows[] = {
      {Join({object, add58, {0xF2, 0x0F, 0x59, 0x00}, leaT, storeT}), false,
       Join({object, {0xF2, 0x0F, 0x59, 0x40, 0x58}, leaT, storeT}), 0x58, "mulsd xmm0, [rax + 0x58]; lea rax"},
      {Join({object, add58, {0xF2, 0x0F, 0x10, 0x00}, {0x49, 0x8D, 0x46, 0x50}, storeT}), false,
       Join({object, {0xF2, 0x0F, 0x10, 0x40, 0x58}, {0x49, 0x8D, 0x46, 0x50}, storeT}), 0x58, "movsd xmm0, [rax + 0x58]"},
      {Join({object, add200, {0xF2, 0x0F, 0x5C, 0x00}, leaT, storeT}), false,
       Join({object, {0xF2, 0x0F, 0x5C, 0x80, 0x00, 0x02, 0x00, 0x00}, leaT, storeT}), 0x200, "an offset of 32 bits"},
      {Join({object, add58, {0xF2, 0x0F, 0x10, 0x08}, addHeld, leaT, storeT}), false,
       Join({object, {0xF2, 0x0F, 0x10, 0x48, 0x58}, addHeld, leaT, storeT}), 0x58, "movsd xmm1, then the add"},
      {Join({object, add58, storeT}), true, Join({object, {0xF2, 0x0F, 0x11, 0x40, 0x58}}), 0x58,
       "the statement's last store"},
      {Join({object, add58, storeT}), false, {}, 0, "a last store where rax may be read after"},
      {Join({object, add58, {0xF2, 0x0F, 0x59, 0x00}}), false, {}, 0, "nothing after the use"},
      {Join({object, add58, {0xF2, 0x0F, 0x59, 0x00}, storeT}), true, {}, 0, "the address used again by a store"},
      {Join({object, add58, {0xF2, 0x0F, 0x59, 0x00}, {0x48, 0x8D, 0x40, 0x08}, storeT}), false, {}, 0,
       "lea rax, [rax + 8] reads rax"},
      {Join({object, add58, {0xF2, 0x0F, 0x51, 0x00}, leaT, storeT}), false, {}, 0, "sqrtsd xmm0, [rax]"},
      {Join({{0x49, 0x8B, 0x46, 0x28, 0x90, 0x90, 0x90}, add58, {0xF2, 0x0F, 0x59, 0x00}, leaT, storeT}), false, {}, 0,
       "no probe before the add"},
      {Join({object, {0x48, 0x05, 0x00, 0x00, 0x00, 0x00}, {0xF2, 0x0F, 0x59, 0x00}, leaT, storeT}), false, {}, 0,
       "an offset of 0"},
  };
  for (const Row& r : rows) {
    Bytes code = r.code;
    code.resize(code.size() + 8, 0xCC);
    int64_t disp = -1;
    const uint64_t n = gen_x64::FoldMemberOffset(code.data(), r.code.size(), object.size() + 6, r.endFree, &disp);
    for (uint64_t i = r.code.size(); i < code.size(); ++i) EXPECT_EQ(code[i], 0xCC) << r.text;
    code.resize(n);
    EXPECT_EQ(code, r.folded.empty() ? r.code : r.folded) << r.text;
    EXPECT_EQ(disp, r.disp) << r.text;
  }
  const std::vector<std::pair<int64_t, Bytes>> stores = {
      {0, {0xF2, 0x0F, 0x11, 0x00}},
      {0x40, {0xF2, 0x0F, 0x11, 0x40, 0x40}},
      {0x7F, {0xF2, 0x0F, 0x11, 0x40, 0x7F}},
      {0x80, {0xF2, 0x0F, 0x11, 0x80, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const auto& [disp, bytes] : stores) {
    Bytes out(16, 0xCC);
    out.resize(gen_x64::StoreHeldAtDisp(out.data(), disp));
    EXPECT_EQ(out, bytes) << disp;
  }
  EXPECT_NE(kX64Target.FoldMemberOffset, nullptr);
  EXPECT_EQ(kArm64Target.FoldMemberOffset, nullptr) << "ARM64 keeps its words";
}

// The code between a member's load and the last copy into it keeps rax
// (the member's address) only where it is made of float operations on
// xmm0 and xmm1 with frame or context slots and each other; anything else
// (a store, an address into rax, another register's memory, a cut
// instruction) does not.
TEST(RightAddressKept, OnlyFloatRegisterOperationsKeepTheResultAddress) {
  const std::vector<std::pair<Bytes, bool>> rows = {
      {{}, true},
      {{0xF2, 0x41, 0x0F, 0x5C, 0x86, 0xD0, 0x00, 0x00, 0x00}, true},  // subsd xmm0, [r14 + 0xd0]
      {{0xF2, 0x41, 0x0F, 0x59, 0x46, 0x40}, true},                    // mulsd xmm0, [r14 + 0x40]
      {{0xF2, 0x41, 0x0F, 0x5E, 0x45, 0x18}, true},                    // divsd xmm0, [r13 + 0x18]
      {{0xF2, 0x41, 0x0F, 0x58, 0x46, 0x08}, true},                    // addsd xmm0, [r14 + 8]
      {Join({{0xF2, 0x41, 0x0F, 0x10, 0x8E, 0xB8, 0x00, 0x00, 0x00}, {0xF2, 0x0F, 0x58, 0xC8}, {0x66, 0x0F, 0x28, 0xC1}}),
       true},                                                          // movsd xmm1, [slot]; addsd xmm1, xmm0; movapd
      {{0x66, 0x0F, 0x28, 0xC8}, true},                                // movapd xmm1, xmm0
      {{0xF2, 0x0F, 0x5C, 0xC1}, true},                                // subsd xmm0, xmm1
      {{0x49, 0x8D, 0x46, 0x58}, false},                               // lea rax, [r14 + 0x58]
      {{0xF2, 0x0F, 0x11, 0x00}, false},                               // movsd [rax], xmm0
      {{0xF2, 0x41, 0x0F, 0x11, 0x46, 0x58}, false},                   // movsd [r14 + 0x58], xmm0
      {{0xF2, 0x0F, 0x5C, 0x00}, false},                               // subsd xmm0, [rax]
      {{0xF2, 0x41, 0x0F, 0x5C, 0x44, 0x24, 0x08}, false},             // subsd xmm0, [r12 + 8] (a SIB byte)
      {{0xF2, 0x41, 0x0F, 0x5C, 0x06}, false},                         // subsd xmm0, [r14] (no displacement)
      {{0xF2, 0x41, 0x0F, 0x5C, 0x56, 0x08}, false},                   // subsd xmm2, [r14 + 8]
      {{0xF2, 0x41, 0x0F, 0x51, 0x46, 0x08}, false},                   // sqrtsd xmm0, [r14 + 8]
      {{0xF2, 0x41, 0x0F, 0x5C, 0x86, 0xD0, 0x00}, false},             // cut
      {{0x66, 0x48, 0x0F, 0x7E, 0xC0}, false},                         // movq rax, xmm0
      {Join({{0xF2, 0x41, 0x0F, 0x59, 0x46, 0x40}, {0x90}}), false},   // then a nop
      {{0xF2, 0x0F, 0x58, 0xC2}, false},                               // addsd xmm0, xmm2
  };
  for (const auto& [code, kept] : rows) {
    EXPECT_EQ(gen_x64::KeepsResultAddress(code.data(), code.size()), kept) << testing::PrintToString(code);
  }
}

}  // namespace
}  // namespace zav::codegen_test

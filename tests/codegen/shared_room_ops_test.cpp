// The operations the statements, expressions and comparisons call through
// the target table instead of writing bytes themselves: each table's
// routine writes its own machine's form of the same effect and answers the
// bytes it wrote, and the patches land where the forms keep their fields.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "codegen/x64/x64.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"

namespace {

using zav::JumpPatch;
using zav::kArm64Target;
using zav::kX64Target;
using zav::Relation;
using zav::TargetOps;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// The little-endian bytes of ARM64 instruction words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> out;
  for (uint32_t v : w)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// What the operation wrote, cut at the bytes it answered; the rest of the
// buffer stays as it was.
template <class F>
std::vector<uint8_t> Written(F write) {
  uint8_t out[64];
  std::memset(out, 0xCC, sizeof out);
  const uint64_t n = write(out);
  EXPECT_LE(n, sizeof out);
  for (uint64_t k = n; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xCC) << "written past the answer at " << k;
  return std::vector<uint8_t>(out, out + n);
}

uint32_t WordAt(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Every relation, signed and unsigned, far and short: x86-64 0F 8x rel32 or
// 7x rel8, ARM64 one b.cond whatever the reach.
TEST(SharedRoomOps, RelationBranchTakesTheConditionOfEachRelation) {
  struct Row {
    Relation r;
    bool unsign;
    uint8_t x86;  // the condition nibble
    uint32_t arm;  // the condition number
  };
  const Row rows[] = {
      {Relation::Eq, false, 0x4, 0},      {Relation::Eq, true, 0x4, 0},
      {Relation::Ne, false, 0x5, 1},      {Relation::Ne, true, 0x5, 1},
      {Relation::Less, false, 0xC, 11},   {Relation::Less, true, 0x2, 3},
      {Relation::More, false, 0xF, 12},   {Relation::More, true, 0x7, 8},
      {Relation::LessEq, false, 0xE, 13}, {Relation::LessEq, true, 0x6, 9},
      {Relation::MoreEq, false, 0xD, 10}, {Relation::MoreEq, true, 0x3, 2},
  };
  for (const Row& r : rows) {
    const auto far = [&](const TargetOps& t) {
      return Written([&](uint8_t* out) { return t.RelationBranch(out, r.r, r.unsign, true); });
    };
    const auto near = [&](const TargetOps& t) {
      return Written([&](uint8_t* out) { return t.RelationBranch(out, r.r, r.unsign, false); });
    };
    const int row = static_cast<int>(r.r);
    EXPECT_EQ(far(kX64Target), Bytes({0x0F, static_cast<uint8_t>(0x80 | r.x86), 0, 0, 0, 0})) << row << r.unsign;
    EXPECT_EQ(near(kX64Target), Bytes({static_cast<uint8_t>(0x70 | r.x86), 0})) << row << r.unsign;
    EXPECT_EQ(far(kArm64Target), Words({0x54000000 | r.arm})) << row << r.unsign;
    EXPECT_EQ(near(kArm64Target), Words({0x54000000 | r.arm})) << row << r.unsign;
  }
}

// The short branch re-aimed: the rel8 after the opcode counts from the
// branch's end; the b.cond's imm19 counts words from the branch and keeps
// its condition.
TEST(SharedRoomOps, AimShortBranchKeepsTheConditionAndCountsFromItsOrigin) {
  uint8_t x86[2] = {0x7C, 0};
  kX64Target.AimShortBranch(x86, 0x22);
  EXPECT_EQ(x86[0], 0x7C);
  EXPECT_EQ(x86[1], 0x20);
  uint8_t arm[4];
  const uint32_t blt = 0x5400000B;
  std::memcpy(arm, &blt, 4);
  kArm64Target.AimShortBranch(arm, 0x40);
  EXPECT_EQ(WordAt(arm), blt | (0x10u << 5));
}

// A float widened or narrowed for a store, from the result register or
// from the float it addresses, and the held value stored.
TEST(SharedRoomOps, FloatConversionForAStoreOnBothTargets) {
  struct Row {
    bool fromSingle, inRegister;
    std::vector<uint8_t> x86, arm;
  };
  const Row rows[] = {
      // push rax; fld dword [rsp]; pop rax | fmov s0, w0; fcvt d0, s0
      {true, true, Bytes({0x50, 0xD9, 0x04, 0x24, 0x58}), Words({0x1E270000, 0x1E22C000})},
      // fld dword [rax] | ldr s0, [x0]; fcvt d0, s0
      {true, false, Bytes({0xD9, 0x00}), Words({0xBD400000, 0x1E22C000})},
      // push rax; fld qword [rsp]; pop rax | fmov d0, x0; fcvt s0, d0
      {false, true, Bytes({0x50, 0xDD, 0x04, 0x24, 0x58}), Words({0x9E670000, 0x1E624000})},
      // fld qword [rax] | ldr d0, [x0]; fcvt s0, d0
      {false, false, Bytes({0xDD, 0x00}), Words({0xFD400000, 0x1E624000})},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Written([&](uint8_t* out) { return kX64Target.HoldFloatConverted(out, r.fromSingle, r.inRegister); }),
              r.x86);
    EXPECT_EQ(Written([&](uint8_t* out) { return kArm64Target.HoldFloatConverted(out, r.fromSingle, r.inRegister); }),
              r.arm);
  }
  // fstp dword|qword [rax] | str s0|d0, [x0]
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.StoreHeldFloat(out, true); }), Bytes({0xD9, 0x18}));
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.StoreHeldFloat(out, false); }), Bytes({0xDD, 0x18}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.StoreHeldFloat(out, true); }), Words({0xBD000000}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.StoreHeldFloat(out, false); }), Words({0xFD000000}));
}

TEST(SharedRoomOps, BreakpointAndContextWordClear) {
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.Breakpoint(out); }), Bytes({0xCC}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.Breakpoint(out); }), Words({0xD4200000}));
  // mov qword [r13 + 0x20], 0 | str xzr, [x21, #0x20]
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.ClearContextWord(out, 0x20); }),
            Bytes({0x49, 0xC7, 0x45, 0x20, 0, 0, 0, 0}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.ClearContextWord(out, 0x20); }),
            Words({0xF90002BF | (0x20u / 8) << 10}));
}

// Only the x86-64 table tells a call by its opcode; ARM64 answers that it
// cannot tell, so a line is never kept across its code.
TEST(SharedRoomOps, CallsNothingInSeesTheCallOpcodes) {
  const uint8_t plain[] = {0x48, 0x89, 0xC1, 0x90};
  const uint8_t call[] = {0x48, 0x89, 0xC1, 0xE8, 0, 0, 0, 0};
  const uint8_t indirect[] = {0xFF, 0xD0};
  EXPECT_TRUE(kX64Target.CallsNothingIn(plain, sizeof plain));
  EXPECT_TRUE(kX64Target.CallsNothingIn(plain, 0));
  EXPECT_FALSE(kX64Target.CallsNothingIn(call, sizeof call));
  EXPECT_FALSE(kX64Target.CallsNothingIn(indirect, sizeof indirect));
  EXPECT_FALSE(kArm64Target.CallsNothingIn(plain, sizeof plain));
}

// The goto forms: the bytes each patch rewrites, the displacement written
// where the form keeps it, a short jump out of reach refused untouched, a
// branch out of its field's reach refused, a near call told apart.
TEST(SharedRoomOps, GotoPatchesOnBothTargets) {
  using zav::GotoForm::Near;
  using zav::GotoForm::NearCond;
  using zav::GotoForm::Short;
  EXPECT_EQ(kX64Target.GotoPatchBytes(Near), 5u);
  EXPECT_EQ(kX64Target.GotoPatchBytes(Short), 2u);
  EXPECT_EQ(kX64Target.GotoPatchBytes(NearCond), 6u);
  EXPECT_EQ(kArm64Target.GotoPatchBytes(Near), 4u);

  uint8_t jmp[5] = {0xE9, 0, 0, 0, 0};
  EXPECT_EQ(kX64Target.PatchGoto(jmp, Near, 0x105), JumpPatch::Done);
  EXPECT_EQ(WordAt(jmp + 1), 0x100u);
  uint8_t jcc[6] = {0x0F, 0x84, 0, 0, 0, 0};
  EXPECT_EQ(kX64Target.PatchGoto(jcc, NearCond, -6), JumpPatch::Done);
  EXPECT_EQ(WordAt(jcc + 2), static_cast<uint32_t>(-12));
  uint8_t jshort[2] = {0xEB, 0};
  EXPECT_EQ(kX64Target.PatchGoto(jshort, Short, 129), JumpPatch::Done);
  EXPECT_EQ(jshort[1], 127);
  EXPECT_EQ(kX64Target.PatchGoto(jshort, Short, 130), JumpPatch::ShortTooFar);
  EXPECT_EQ(jshort[1], 127);
  EXPECT_EQ(kX64Target.PatchGoto(jshort, Short, -126), JumpPatch::Done);
  EXPECT_EQ(jshort[1], 0x80);

  // b, b.cond and bl keep their kind; a b.cond beyond 1 MiB is refused.
  struct Row {
    uint32_t word;
    int64_t d;
    JumpPatch done;
    uint32_t after;
  };
  const Row rows[] = {
      {0x14000000, 0x40, JumpPatch::Done, 0x14000010},
      {0x14000000, -4, JumpPatch::Done, 0x17FFFFFF},
      {0x5400000B, 0x40, JumpPatch::Done, 0x5400000B | 0x10 << 5},
      {0x94000000, 0x80, JumpPatch::Done, 0x94000020},
      {0x5400000B, int64_t{1} << 20, JumpPatch::OutOfReach, 0x5400000B},
      {0x14000000, int64_t{1} << 27, JumpPatch::OutOfReach, 0x14000000},
  };
  for (const Row& r : rows) {
    uint8_t at[4];
    std::memcpy(at, &r.word, 4);
    EXPECT_EQ(kArm64Target.PatchGoto(at, Near, r.d), r.done) << std::hex << r.word << " " << r.d;
    EXPECT_EQ(WordAt(at), r.after) << std::hex << r.word << " " << r.d;
  }

  const uint8_t nearCall[5] = {0xE8, 0, 0, 0, 0};
  EXPECT_EQ(kX64Target.GotoCallField(nearCall, Near), 1);
  EXPECT_EQ(kX64Target.GotoCallField(jmp, Near), -1);
  EXPECT_EQ(kX64Target.GotoCallField(nearCall, Short), -1);
  EXPECT_EQ(kArm64Target.GotoCallField(nearCall, Near), -1);
}

// The first disarm call of a chain becomes a jump over the shared ones.
TEST(SharedRoomOps, SkipDisarmCallsJumpsOverTheChain) {
  uint8_t x86[8];
  std::memset(x86, 0x90, sizeof x86);
  kX64Target.SkipDisarmCalls(x86, 2 * kX64Target.disarmCallBytes);
  EXPECT_EQ(x86[0], 0xE9);
  EXPECT_EQ(WordAt(x86 + 1), 2 * kX64Target.disarmCallBytes - 5);
  uint8_t arm[4] = {};
  kArm64Target.SkipDisarmCalls(arm, 2 * kArm64Target.disarmCallBytes);
  EXPECT_EQ(WordAt(arm), 0x14000000 | (2 * kArm64Target.disarmCallBytes / 4));
}

// A 64-bit load through the pointer register becomes a sign-extending
// 32-bit one where the bytes are exactly that load; other bytes stay.
TEST(SharedRoomOps, SignExtendDwordLoadRewritesOnlyThePlainLoad) {
  uint8_t movRax[3] = {0x48, 0x8B, 0x01};  // mov rax, [rcx]
  kX64Target.SignExtendDwordLoad(movRax, 3);
  EXPECT_EQ(Bytes({movRax[0], movRax[1], movRax[2]}), Bytes({0x48, 0x63, 0x01}));
  uint8_t movR15[3] = {0x4C, 0x8B, 0x39};  // mov r15, [rcx]
  kX64Target.SignExtendDwordLoad(movR15, 3);
  EXPECT_EQ(movR15[1], 0x63);
  uint8_t longer[4] = {0x48, 0x8B, 0x41, 0x08};  // mov rax, [rcx + 8]: not the plain load
  kX64Target.SignExtendDwordLoad(longer, 4);
  EXPECT_EQ(longer[1], 0x8B);
  uint8_t ldr[4];
  const uint32_t ldrX9 = 0xF9400029;  // ldr x9, [x1]
  std::memcpy(ldr, &ldrX9, 4);
  kArm64Target.SignExtendDwordLoad(ldr, 4);
  EXPECT_EQ(WordAt(ldr), 0xB9800029u);  // ldrsw x9, [x1]
  const uint32_t ldrOffset = 0xF9400429;  // ldr x9, [x1, #8]: left alone
  std::memcpy(ldr, &ldrOffset, 4);
  kArm64Target.SignExtendDwordLoad(ldr, 4);
  EXPECT_EQ(WordAt(ldr), ldrOffset);
}

// The moves into the registers x86-64 instructions need (rbx for a narrow
// store of r8..r15, rcx for a shift count); ARM64 needs none.
TEST(SharedRoomOps, MovRequestRegOnlyWhereTheTargetNeedsIt) {
  EXPECT_TRUE(kX64Target.narrowStoreLowRegs);
  EXPECT_TRUE(kX64Target.shiftCountInCl);
  EXPECT_FALSE(kArm64Target.narrowStoreLowRegs);
  EXPECT_FALSE(kArm64Target.shiftCountInCl);
  EXPECT_EQ(kArm64Target.MovRequestReg, nullptr);
  // mov rbx, r9; mov rcx, rdx
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.MovRequestReg(out, zav::AsmReg::Rbx, zav::AsmReg::R9); }),
            Bytes({0x4C, 0x89, 0xCB}));
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.MovRequestReg(out, zav::AsmReg::Rcx, zav::AsmReg::Rdx); }),
            Bytes({0x48, 0x89, 0xD1}));
}

// The struct copy after the pushed destination: x86-64 rep movsb, ARM64
// words then bytes through x9; both refuse nothing below their limit.
TEST(SharedRoomOps, StructCopyToThePushedAddress) {
  uint8_t buf[256];
  uint64_t n = 0;
  kArm64Target.CopyStructToPushed(buf, &n, 10);
  std::vector<uint8_t> got(buf, buf + n);
  EXPECT_EQ(got, Words({0xF84107F1,                // ldr x17, [sp], #16
                        0xF9400009, 0xF9000229,    // ldr x9, [x0]; str x9, [x17]
                        0x39402009, 0x39002229,    // ldrb w9, [x0, #8]; strb w9, [x17, #8]
                        0x39402409, 0x39002629}));  // ldrb w9, [x0, #9]; strb w9, [x17, #9]
  n = 0;
  kX64Target.CopyStructToPushed(buf, &n, 10);
  uint8_t direct[64];
  const uint64_t m = zav::gen_x64::CopyToPushedAddress(direct, 10);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), std::vector<uint8_t>(direct, direct + m));
  EXPECT_EQ(kArm64Target.structCopyLimit, 32768u);
  EXPECT_EQ(kX64Target.structCopyLimit, UINT64_MAX);
}

// The float assignment's conversions: an integer, a double or a float of
// the result register held for a float or a double store, and stored.
TEST(SharedRoomOps, FloatAssignmentConversionsOnBothTargets) {
  struct Row {
    bool integer, sourceDouble, single;
    std::vector<uint8_t> x86;
    bool viaSse;
    std::vector<uint8_t> x86Store, arm, armStore;
  };
  const Row rows[] = {
      // push rax; fild qword [rsp]; pop rax; fstp qword [rax] | scvtf d0, x0; str d0, [x0]
      {true, false, false, Bytes({0x50, 0xDF, 0x2C, 0x24, 0x58}), false, Bytes({0xDD, 0x18}), Words({0x9E620000}),
       Words({0xFD000000})},
      // ... fstp dword [rax] | scvtf s0, x0; str s0, [x0]
      {true, false, true, Bytes({0x50, 0xDF, 0x2C, 0x24, 0x58}), false, Bytes({0xD9, 0x18}), Words({0x9E220000}),
       Words({0xBD000000})},
      // movq xmm0, rax; movq [rax], xmm0 | fmov d0, x0; str d0, [x0]
      {false, true, false, Bytes({0x66, 0x48, 0x0F, 0x6E, 0xC0}), true, Bytes({0x66, 0x0F, 0xD6, 0x00}),
       Words({0x9E670000}), Words({0xFD000000})},
      // push rax; fld qword [rsp]; pop rax; fstp dword [rax] | fmov d0, x0; fcvt s0, d0; str s0, [x0]
      {false, true, true, Bytes({0x50, 0xDD, 0x04, 0x24, 0x58}), false, Bytes({0xD9, 0x18}),
       Words({0x9E670000, 0x1E624000}), Words({0xBD000000})},
      // push rax; fld dword [rsp]; pop rax; fstp qword [rax] | fmov s0, w0; fcvt d0, s0; str d0, [x0]
      {false, false, false, Bytes({0x50, 0xD9, 0x04, 0x24, 0x58}), false, Bytes({0xDD, 0x18}),
       Words({0x1E270000, 0x1E22C000}), Words({0xFD000000})},
  };
  for (const Row& r : rows) {
    bool sse = !r.viaSse;
    EXPECT_EQ(Written([&](uint8_t* out) {
                return kX64Target.IntToFloatHeld(out, r.integer, r.sourceDouble, r.single, &sse);
              }),
              r.x86);
    EXPECT_EQ(sse, r.viaSse);
    EXPECT_EQ(Written([&](uint8_t* out) { return kX64Target.StoreFloatHeld(out, r.single, sse); }), r.x86Store);
    bool armSse = true;
    EXPECT_EQ(Written([&](uint8_t* out) {
                return kArm64Target.IntToFloatHeld(out, r.integer, r.sourceDouble, r.single, &armSse);
              }),
              r.arm);
    EXPECT_FALSE(armSse);
    EXPECT_EQ(Written([&](uint8_t* out) { return kArm64Target.StoreFloatHeld(out, r.single, false); }), r.armStore);
  }
  // A 4-byte float copied: push rax | mov eax, [rax]; push rax, then pop
  // rcx; mov [rax], ecx; fmov s0, w0 | ldr s0, [x0], then str s0, [x0].
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.HoldSingle(out, true); }), Bytes({0x50}));
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.HoldSingle(out, false); }), Bytes({0x8B, 0x00, 0x50}));
  EXPECT_EQ(Written([](uint8_t* out) { return kX64Target.StoreHeldSingle(out); }), Bytes({0x59, 0x89, 0x08}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.HoldSingle(out, true); }), Words({0x1E270000}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.HoldSingle(out, false); }), Words({0xBD400000}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.StoreHeldSingle(out); }), Words({0xBD000000}));
}

// The arithmetic fast path is ARM64's alone: d1 the right value, then the
// operation on the double at the left address, stored back.
TEST(SharedRoomOps, FloatFastPathOnlyOnArm64) {
  EXPECT_EQ(kX64Target.FloatOperateAtResult, nullptr);
  EXPECT_EQ(kX64Target.FloatRightIntoSecond, nullptr);
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.FloatRightIntoSecond(out, true); }), Words({0x9E670001}));
  EXPECT_EQ(Written([](uint8_t* out) { return kArm64Target.FloatRightIntoSecond(out, false); }), Words({0xFD400001}));
  struct Row {
    zav::FloatArith op;
    uint32_t word;
  };
  for (const Row& r : {Row{zav::FloatArith::Add, 0x1E612800}, Row{zav::FloatArith::Sub, 0x1E613800},
                       Row{zav::FloatArith::Mul, 0x1E610800}, Row{zav::FloatArith::Div, 0x1E611800}}) {
    // ldr d0, [x0]; the operation; str d0, [x0]
    EXPECT_EQ(Written([&](uint8_t* out) { return kArm64Target.FloatOperateAtResult(out, r.op); }),
              Words({0xFD400000, r.word, 0xFD000000}));
  }
}

}  // namespace

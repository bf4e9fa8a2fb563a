// Jump records and labels: constant and run-time tests, placement of labels
// with pending records of several labels, the patched displacements on both
// targets, the measuring pass, padding and the reach of ARM64 branches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/operators/operators_context.h"
#include "codegen/x64/x64.h"
#include "llvm_mc_check.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

uint64_t Pending(const TYantCompiler* c) {
  uint64_t n = 0;
  for (const JumpRecord* r = c->JumpList; r != nullptr; r = r->NextJump) ++n;
  return n;
}

TEST(JumpRecords, ConstantOperandsJumpAlwaysOrNever) {
  for (Target t : {Target::X64, Target::Arm64}) {
    StatementFixture s(t);
    TYantCompiler* c = s.c();
    EXPECT_EQ(JumpIfFalseToLabel(c, s.Const(0), 7), 1);
    EXPECT_EQ(Pending(c), 1u);
    EXPECT_EQ(JumpIfFalseToLabel(c, s.Const(5), 7), 1);
    EXPECT_EQ(JumpIfTrueToLabel(c, s.Const(0), 7), 1);
    EXPECT_EQ(Pending(c), 1u);  // neither made a jump
    EXPECT_EQ(JumpIfTrueToLabel(c, s.Const(5), 7), 1);
    EXPECT_EQ(Pending(c), 2u);
    const uint64_t top = c->CodePos;
    EXPECT_EQ(JumpIfTrue(c, s.Const(1), 0), 1);
    EXPECT_EQ(JumpIfTrue(c, s.Const(0), 0), 1);
    EXPECT_EQ(JumpIfFalse(c, s.Const(0), 0), 1);
    ResolveJumpsHere(c, 7);
    EXPECT_EQ(Pending(c), 0u);
    EXPECT_EQ(s.Listing(), (Lines{"jmp end", "jmp end", "jmp 0", "jmp 0"})) << (t == Target::Arm64);
    EXPECT_EQ(top, t == Target::Arm64 ? 8u : 10u);
  }
}

TEST(JumpRecords, PlacingALabelPatchesItsRecordsAndKeepsTheOthersInOrder) {
  StatementFixture s;
  TYantCompiler* c = s.c();
  const std::vector<uint64_t> labels = {1, 2, 1, 3, 1};
  for (uint64_t l : labels) EmitJumpToLabel(c, l);
  ResolveJumpsHere(c, 9);  // no record: nothing changes
  EXPECT_EQ(Pending(c), 5u);
  ResolveJumpsHere(c, 1);
  std::vector<uint64_t> left;
  for (const JumpRecord* r = c->JumpList; r != nullptr; r = r->NextJump) left.push_back(r->Label);
  EXPECT_EQ(left, (std::vector<uint64_t>{3, 2}));  // newest first, as they were
  EXPECT_EQ(c->JumpList->PrevJump, nullptr);
  EXPECT_EQ(c->JumpList->NextJump->PrevJump, c->JumpList);
  EXPECT_EQ(s.Listing(), (Lines{"jmp end", "jmp 0", "jmp end", "jmp 0", "jmp end"}));  // 0: pending
}

// A long list of pending records (an else-if chain's jumps to its end, a
// switch's jumps to its bodies, labels with no record, a branch turned
// back, a list freed whole): each placed label aims exactly its own jumps
// at its position, the records left keep their order and links, and a
// list made after the release starts clean.
TEST(JumpRecords, ALongListOfPendingJumpsIsPatchedLabelByLabelAsAShortOne) {
  StatementFixture s;
  TYantCompiler* c = s.c();
  struct Jump {
    uint64_t label, patchOff, endOff;
    int64_t aim;  // -1: pending
  };
  std::vector<Jump> made;
  ExprOperand* x = s.InRegister();
  x->base.kind = ItemNamed;
  const auto nops = [c](int n) {
    const uint8_t nop = 0x90;
    for (int i = 0; i < n; ++i) {
      (void)EmitCodeHere(c, &nop, 1);
      c->CodePos += 1;
    }
  };
  const auto jump = [&](uint64_t label, bool cond) {
    if (cond) {
      ASSERT_EQ(JumpIfFalseToLabel(c, x, label), 1);
    } else {
      EmitJumpToLabel(c, label);
    }
    made.push_back({label, c->JumpList->PatchOff, c->JumpList->EndOff, -1});
  };
  const auto check = [&](const char* where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(s.errors().empty());
    std::vector<uint64_t> expected;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (it->aim == -1) expected.push_back(it->label);
    }
    std::vector<uint64_t> left;
    const JumpRecord* before = nullptr;
    for (const JumpRecord* r = c->JumpList; r != nullptr; r = r->NextJump) {
      EXPECT_EQ(r->PrevJump, before);
      before = r;
      left.push_back(r->Label);
    }
    EXPECT_EQ(left, expected);
    for (const Jump& j : made) {
      if (j.aim < 0) continue;
      int32_t d = 0;
      std::memcpy(&d, c->CodeBuf + j.patchOff, 4);
      EXPECT_EQ(static_cast<int64_t>(j.endOff) + d, j.aim) << "the jump at " << j.patchOff;
    }
  };
  // Placing a label writes the displacements of its own jumps and no
  // other byte.
  const auto place = [&](uint64_t label) {
    const auto here = static_cast<int64_t>(c->CodePos);
    const std::vector<uint8_t> before(c->CodeBuf, c->CodeBuf + c->CodeSize);
    ResolveJumpsHere(c, label);
    std::vector<bool> field(before.size(), false);
    for (Jump& j : made) {
      if (j.aim != -1 || j.label != label) continue;
      j.aim = here;
      for (uint64_t k = 0; k < 4; ++k) field[j.patchOff + k] = true;
    }
    ASSERT_EQ(c->CodeSize, before.size());
    for (uint64_t k = 0; k < before.size(); ++k) {
      if (!field[k]) {
        EXPECT_EQ(c->CodeBuf[k], before[k]) << "byte " << k << " placing " << label;
      }
    }
  };

  for (uint64_t i = 0; i < 60; ++i) {  // if (x) ... else if (x) ...: each branch jumps to the end
    jump(2000 + i, true);
    nops(static_cast<int>(i % 3) + 1);
    jump(1000, false);
    place(2000 + i);
    if (i % 7 == 0) place(9000 + i);  // a label no jump goes to
  }
  check("the chain");
  // A branch to the end that turns back to an earlier position leaves the
  // list; the others still go to the end.
  const uint64_t body = c->CodePos;
  nops(2);
  jump(1000, true);
  c->Context->Operators->WholeCompareEnd = c->CodePos;
  EXPECT_NE(c->Context->Operators->JumpLabels.slots, nullptr);  // the list is indexed
  ASSERT_TRUE(TurnBranchBack(c, 1000, body));
  made.back().aim = static_cast<int64_t>(body);  // no longer the label's
  check("the branch turned back");
  place(1000);
  check("the end");
  EXPECT_EQ(Pending(c), 0u);

  for (uint64_t i = 0; i < 50; ++i) jump(3000 + i, true);  // switch (x): the comparisons, then the bodies
  jump(3999, false);
  for (uint64_t i = 0; i < 50; ++i) {
    place(3000 + i);
    nops(1);
    if (i % 2 == 0) jump(4000, false);  // break
    if (i == 25) check("half the bodies");
  }
  place(3999);
  place(4000);
  check("the switch");
  EXPECT_EQ(Pending(c), 0u);

  for (uint64_t i = 0; i < 40; ++i) jump(5000 + i % 4, false);
  place(5000);
  check("an indexed list");
  FreeJumpRecords(c);
  for (Jump& j : made) {
    if (j.aim == -1) j.aim = -2;  // freed, never patched
  }
  for (uint64_t i = 0; i < 40; ++i) jump(6000 + i % 5, i % 2 == 0);
  for (uint64_t i = 0; i < 5; ++i) {
    nops(1);
    place(6000 + (i * 3) % 5);
    check("a list made after the release");
  }
  EXPECT_EQ(Pending(c), 0u);
}

TEST(JumpRecords, X64DisplacementsCountFromTheEndOfTheJump) {
  StatementFixture s;
  TYantCompiler* c = s.c();
  EmitJumpToLabel(c, 4);
  ExprOperand* x = s.InRegister();
  x->base.kind = ItemNamed;
  EXPECT_EQ(JumpIfFalseToLabel(c, x, 4), 1);
  const JumpRecord* cond = c->JumpList;
  EXPECT_EQ(cond->IsCond, 1);
  EXPECT_EQ(cond->EndOff, c->CodePos);
  EXPECT_EQ(cond->PatchOff, c->CodePos - 4);
  for (int i = 0; i < 10; ++i) {
    const uint8_t nop = 0x90;
    (void)EmitCodeHere(c, &nop, 1);
    c->CodePos += 1;
  }
  ResolveJumpsHere(c, 4);
  // jmp: the 12 bytes of the test (cmp, je) and 10 nops after its end.
  EXPECT_EQ(Hex(c->CodeBuf, 5), "E9 16 00 00 00");
  EXPECT_EQ(Hex(c->CodeBuf + 5, 12), "48 3D 00 00 00 00 0F 84 0A 00 00 00");
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"48 3D 00 00 00 00", "cmp rax, 0"}});
}

// A loop that tests its condition at its foot goes back to its body on
// the condition's own branch, taken the other way, where that branch is
// the whole of a comparison (as the comparison notes it) and nothing came
// after it; the record goes, the label's other jumps stay.
TEST(JumpRecords, TheBranchOfAWholeComparisonTurnsBackToAnEarlierPosition) {
  StatementFixture s;
  TYantCompiler* c = s.c();
  EmitJumpToLabel(c, 4);  // another jump to the loop's exit
  const uint64_t body = c->CodePos;
  ExprOperand* x = s.InRegister();
  x->base.kind = ItemNamed;
  ASSERT_EQ(JumpIfFalseToLabel(c, x, 4), 1);  // cmp; je exit
  c->Context->Operators->WholeCompareEnd = c->CodePos;
  EXPECT_TRUE(TurnBranchBack(c, 4, body));
  EXPECT_EQ(c->Context->Operators->WholeCompareEnd, 0u);
  EXPECT_EQ(Pending(c), 1u);
  ResolveJumpsHere(c, 4);
  EXPECT_EQ(s.Listing(), (Lines{"jmp end", "cmp", "jne 1"}));
  EXPECT_EQ(Hex(c->CodeBuf + 11, 6), "0F 85 F4 FF FF FF");  // from its end back 12 bytes to the cmp
}

// Any other code keeps the branch as it is, its record and the jump after
// it: a branch not noted as a whole comparison's, code after it, another
// label, a logical operator's jump still to land, measuring, listing,
// native code, and the ARM64 target.
TEST(JumpRecords, OnlyTheBranchOfAWholeComparisonAtTheEndTurnsBack) {
  enum Case { Unnoted, CodeAfter, OtherLabel, OrSite, PendingAnd, Measuring, Listing, Native, Arm64 };
  for (Case k : {Unnoted, CodeAfter, OtherLabel, OrSite, PendingAnd, Measuring, Listing, Native, Arm64}) {
    SCOPED_TRACE(static_cast<int>(k));
    StatementFixture s(k == Arm64 ? Target::Arm64 : Target::X64);
    TYantCompiler* c = s.c();
    const uint8_t nop = 0x90;
    (void)EmitCodeHere(c, &nop, 1);
    c->CodePos += 1;
    ExprOperand* x = s.InRegister();
    x->base.kind = ItemNamed;
    ASSERT_EQ(JumpIfFalseToLabel(c, x, 4), 1);
    OperatorsContext& o = *c->Context->Operators;
    if (k != Unnoted) o.WholeCompareEnd = c->CodePos;
    if (k == CodeAfter) {
      (void)EmitCodeHere(c, &nop, 1);
      c->CodePos += 1;
    }
    if (k == OrSite) o.OrJumpSites.count = 1;
    if (k == PendingAnd) o.LogicalTests.PendingJumpPos = 1;
    if (k == Measuring) c->MeasurePass = 1;
    if (k == Listing) c->ListingFile = 1;
    const auto mode = c->nativeMode;
    if (k == Native) c->nativeMode = kNativeForm;
    const std::vector<uint8_t> before(c->CodeBuf, c->CodeBuf + c->CodeSize);
    EXPECT_FALSE(TurnBranchBack(c, k == OtherLabel ? 5 : 4, 0));
    o.OrJumpSites.count = 0;
    o.LogicalTests.PendingJumpPos = 0;
    c->MeasurePass = 0;
    c->ListingFile = 0;
    c->nativeMode = mode;
    EXPECT_EQ(std::vector<uint8_t>(c->CodeBuf, c->CodeBuf + c->CodeSize), before);
    EXPECT_EQ(Pending(c), 1u);
    EXPECT_EQ(o.WholeCompareEnd, 0u);  // taken by the first look either way
  }
}

// The x86-64 turn: every jcc rel32 becomes its opposite (the low bit of
// its condition) aimed anew; a jmp or a short jcc is no such branch.
TEST(JumpRecords, X64BranchesTurnToTheirOppositeCondition) {
  for (uint8_t cc = 0; cc < 16; ++cc) {
    uint8_t jcc[6] = {0x0F, static_cast<uint8_t>(0x80 | cc), 1, 2, 3, 4};
    ASSERT_TRUE(gen_x64::TurnBranchBack(jcc + 6, -0x20));
    EXPECT_EQ(jcc[1], 0x80 | (cc ^ 1));
    EXPECT_EQ(Hex(jcc + 2, 4), "E0 FF FF FF");
  }
  uint8_t jmp[6] = {0x90, 0xE9, 1, 2, 3, 4};
  EXPECT_FALSE(gen_x64::TurnBranchBack(jmp + 6, -0x20));
  uint8_t shortJcc[6] = {0x90, 0x90, 0x90, 0x90, 0x74, 0x10};
  EXPECT_FALSE(gen_x64::TurnBranchBack(shortJcc + 6, -0x20));
  EXPECT_EQ(Hex(jmp, 6), "90 E9 01 02 03 04");
  EXPECT_EQ(Hex(shortJcc, 6), "90 90 90 90 74 10");
}

TEST(JumpRecords, Arm64PatchesKeepTheConditionOfABranchAndMakeEveryOtherWordAB) {
  StatementFixture s(Target::Arm64);
  TYantCompiler* c = s.c();
  ExprOperand* x = s.InRegister();
  EXPECT_EQ(JumpIfTrueToLabel(c, x, 2), 1);   // cmp; b.ne
  EXPECT_EQ(JumpIfFalseToLabel(c, x, 2), 1);  // cmp; b.eq
  EmitJumpToLabel(c, 2);
  // A record whose placeholder holds some other word still becomes a B.
  const uint32_t brk = 0xD4200000;
  (void)EmitCodeHere(c, &brk, 4);
  c->CodePos += 4;
  JumpRecord* r = AddJumpRecord(c, 0, 2);
  r->PatchOff = c->CodePos - 4;
  r->EndOff = c->CodePos;
  ResolveJumpsHere(c, 2);
  const std::vector<uint32_t> w = Words(c->CodeBuf, c->CodeSize);
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], 0xF100001Fu);
  EXPECT_EQ(w[1], 0x540000A1u);  // b.ne +5 words
  EXPECT_EQ(w[3], 0x54000060u);  // b.eq +3 words
  EXPECT_EQ(w[4], 0x14000002u);  // b +2 words
  EXPECT_EQ(w[5], 0x14000001u);
  CheckArmRows({{{w[0]}, "cmp x0, #0"}, {{w[1]}, "b.ne #20"}, {{w[3]}, "b.eq #12"}, {{w[4]}, "b #8"}});
}

TEST(JumpRecords, TheTestOfARunTimeOperandWithTargetZero) {
  StatementFixture x;
  ExprOperand* a = x.InRegister();
  EXPECT_EQ(EmitJumpOnOperand(x.c(), a, 0, 1), 1);
  EXPECT_EQ(EmitJumpOnOperand(x.c(), a, 0, 0), 1);
  EXPECT_EQ(Hex(x.c()->CodeBuf, x.c()->CodeSize),
            "48 3D 00 00 00 00 0F 84 00 00 00 00 48 3D 00 00 00 00 0F 85 00 00 00 00");
  StatementFixture m(Target::Arm64);
  ExprOperand* b = m.InRegister();
  EXPECT_EQ(EmitJumpOnOperand(m.c(), b, 0, 1), 1);
  EXPECT_EQ(EmitJumpOnOperand(m.c(), b, 0, 0), 1);
  EXPECT_EQ(Words(m.c()->CodeBuf, m.c()->CodeSize),
            (std::vector<uint32_t>{0xF100001F, 0x54000000, 0xF100001F, 0x54000001}));
}

TEST(JumpRecords, AnOperandThatCannotBeTestedIsRefusedAndLeavesNoRecord) {
  StatementFixture s;
  auto* odd = s.Block<ExprOperand>();
  odd->base.kind = ItemNamed;
  odd->valueKind = kCurrentObjectKind;
  EXPECT_EQ(JumpIfFalseToLabel(s.c(), odd, 3), 0);
  EXPECT_EQ(Pending(s.c()), 0u);
  EXPECT_EQ(s.c()->CodeSize, 0u);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_NE(s.errors()[0].find("Incorrect operand type"), std::string::npos);
  EXPECT_EQ(s.c()->errorSeen, 1);
}

TEST(JumpRecords, TheMeasuringPassEmitsAndRecordsNothingButTheGotoPlaceholder) {
  StatementFixture s;
  TYantCompiler* c = s.c();
  c->MeasurePass = 1;
  ExprOperand* x = s.InRegister();
  EXPECT_EQ(JumpIfFalseToLabel(c, x, 1), 1);
  EmitJumpToLabel(c, 1);
  EmitJumpTo(c, 0);
  PadCode(c, 0);
  EXPECT_EQ(c->JumpList, nullptr);
  EXPECT_EQ(c->CodePos, 0u);
  EmitGotoPlaceholder(c);
  EXPECT_EQ(c->CodePos, 5u);
  EXPECT_EQ(c->CodeSize, 0u);
}

TEST(JumpRecords, PaddingToTheSideFilesMinimumStretch) {
  StatementFixture a(Target::Arm64);
  PadCode(a.c(), 8);
  EXPECT_EQ(a.Listing(), (Lines{"nop"}));
  PadCode(a.c(), 12);
  EXPECT_EQ(a.c()->CodeSize, 4u);
  StatementFixture x;
  PadCode(x.c(), 7);
  EXPECT_EQ(Hex(x.c()->CodeBuf, x.c()->CodeSize), "90 90 90");
  PadCode(x.c(), 10);
  EXPECT_EQ(x.c()->CodeSize, 3u);
}

TEST(JumpRecords, Arm64BranchesBeyondTheirReachAreReportedNotCut) {
  StatementFixture s(Target::Arm64);
  TYantCompiler* c = s.c();
  ExprOperand* x = s.InRegister();
  EXPECT_EQ(JumpIfFalseToLabel(c, x, 5), 1);
  const std::vector<uint32_t> nops((1u << 20) / 4, 0xD503201F);  // 1 MiB
  (void)EmitCodeHere(c, nops.data(), nops.size() * 4);
  c->CodePos += nops.size() * 4;
  ResolveJumpsHere(c, 5);
  EXPECT_EQ(Word(c->CodeBuf + 4), 0x54000000u);  // the placeholder stays
  EXPECT_EQ(Pending(c), 0u);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_NE(s.errors()[0].find("does not reach"), std::string::npos);
  // A backward B of the same distance reaches (128 MiB).
  EmitJumpTo(c, 0);
  EXPECT_EQ(Word(c->CodeBuf + c->CodeSize - 4), 0x14000000u | (0x4000000u - (c->CodeSize - 4) / 4));
}

}  // namespace
}  // namespace zav::codegen_test

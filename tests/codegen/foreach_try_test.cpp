// The fixed sequences of foreach and try on both targets (each instruction
// cross-checked with llvm-mc), their label layout, the refusals of foreach,
// and the disarms of jumps that leave try bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llvm_mc_check.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

// foreach (a, i, v) { mark 7 } with the three variables in the frame (or
// at file scope), i at 40 and v at 64.
BlockNode* Foreach(StatementFixture& s, int64_t outType = TypeCode::Variant,
                   std::vector<BlockNode*> body = {}) {
  VarRecord* coll = s.Var("a", TypeCode::Variant, Storage::Local);
  VarRecord* pos = s.Var("i", TypeCode::Int, Storage::Local);
  pos->offset = 40;
  VarRecord* out = s.Var("v", outType, Storage::Local);
  out->offset = 64;
  if (body.empty()) body = {s.Mark(7)};
  return s.WithChildren(s.Node(BlockKind::Foreach, {}, 1),
                        {s.Node(BlockKind::Statement, {s.Named(coll, OperandKind::Local)}),
                         s.Node(BlockKind::Statement, {s.Named(pos, OperandKind::Local)}),
                         s.Node(BlockKind::Statement, {s.Named(out, OperandKind::Local)}),
                         s.WithChildren(s.Node(BlockKind::Statement), std::move(body))});
}

TEST(Foreach, TheLoopHeadOnX64) {
  StatementFixture s;
  s.c()->currentFunction = s.Block<FuncRecord>();
  ASSERT_EQ(s.Walk(Foreach(s)), StmtResult::Done);
  // The head: the collection's address (lea rax, [r14]), then the call.
  const std::string head =
      "49 8D 06 48 89 C7 49 8D 76 28 48 BA 01 00 00 00 00 00 00 00 49 8D 4E 40 "
      "49 8B 84 24 08 07 00 00 48 8B 80 E0 00 00 00 48 FF D0 49 8B 45 18 48 3D 00 00 00 00 "
      "0F 84 0A 00 00 00";
  // line store, head, body, the backward jump to the head (the exit lands
  // just past it).
  EXPECT_EQ(Hex(s.c()->CodeBuf, s.c()->CodeSize),
            "49 C7 85 A8 01 00 00 01 00 00 00 " + head + " B8 07 00 00 00 E9 BC FF FF FF");
  // At file scope the globals' base comes from the thread context first.
  StatementFixture g;
  ASSERT_EQ(g.Walk(Foreach(g)), StmtResult::Done);
  EXPECT_EQ(Hex(g.c()->CodeBuf + 11, 27),
            "49 8D 06 48 89 C7 49 8B B5 E8 01 00 00 48 8D 76 28 48 BA 01 00 00 00 00 00 00 00");
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"49 8D 06", "lea rax, [r14]"},
                {"48 89 C7", "mov rdi, rax"},
                {"49 8D 76 28", "lea rsi, [r14 + 0x28]"},
                {"48 BA 01 00 00 00 00 00 00 00", "movabs rdx, 1"},
                {"49 8D 4E 40", "lea rcx, [r14 + 0x40]"},
                {"49 8B B5 E8 01 00 00", "mov rsi, qword ptr [r13 + 0x1e8]"},
                {"49 8B 84 24 08 07 00 00", "mov rax, qword ptr [r12 + 0x708]"},
                {"48 8B 80 E0 00 00 00", "mov rax, qword ptr [rax + 0xe0]"},
                {"48 FF D0", "call rax"},
                {"49 8B 45 18", "mov rax, qword ptr [r13 + 0x18]"},
                {"48 3D 00 00 00 00", "cmp rax, 0"}});
}

TEST(Foreach, TheLoopHeadOnArm64) {
  StatementFixture s(Target::Arm64);
  s.c()->currentFunction = s.Block<FuncRecord>();
  ASSERT_EQ(s.Walk(Foreach(s, TypeCode::Object)), StmtResult::Done);
  const std::vector<uint32_t> w = Words(s.c()->CodeBuf, s.c()->CodeSize);
  // The head: the collection's address (lea rax, [r14]), then the call.
  const std::vector<uint32_t> head = {0x910002C0, 0xD2800510, 0x8B1002C1, 0xD2800002, 0xD2800810,
                                      0x8B1002C3, 0xF9438689, 0xF9407129, 0xD63F0120, 0xF9400EA0,
                                      0xF100001F, 0x54000060};
  ASSERT_EQ(w.size(), 2 + head.size() + 2);
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 2, w.begin() + 2 + head.size()), head);
  EXPECT_EQ(w.back(), 0x17FFFFF3u);  // b to the head
  REQUIRE_LLVM_MC();
  CheckArmRows({{{head[0]}, "add x0, x22, #0"},
                {{head[1], head[2]}, "movz x16, #40; add x1, x22, x16"},
                {{head[3]}, "movz x2, #0"},
                {{head[6], head[7], head[8]}, "ldr x9, [x20, #0x708]; ldr x9, [x9, #0xe0]; blr x9"},
                {{head[9], head[10]}, "ldr x0, [x21, #0x18]; cmp x0, #0"},
                {{head[11]}, "b.eq #12"}});
}

TEST(Foreach, BreakLeavesAndContinueGoesToTheBackwardJump) {
  StatementFixture s;
  s.c()->currentFunction = s.Block<FuncRecord>();
  ASSERT_EQ(s.Walk(Foreach(s, TypeCode::Variant,
                           {s.Mark(7), s.Node(BlockKind::Continue), s.Node(BlockKind::Break)})),
            StmtResult::Done);
  const Lines l = s.Listing(11 + 58);  // after the line store and the 58 bytes of the head
  EXPECT_EQ(l, (Lines{"mark 7", "jmp 3", "jmp end", "jmp @11"}));
  // The head's exit lands where break does: at the end.
  EXPECT_EQ(Word(s.c()->CodeBuf + 11 + 54), 5u + 5 + 5 + 5);
}

TEST(Foreach, OperandsOfTheWrongKindOrType) {
  struct Case {
    int64_t posType, outType;
    bool posNamed, outNamed;
    const char* message;
    bool emitsHead;
  };
  const std::vector<Case> cases = {
      {TypeCode::Float, TypeCode::Variant, true, true, "Incorrect iterator type", true},
      {TypeCode::Int, TypeCode::String, true, true, "Incorrect output variable type", true},
      {TypeCode::Int, TypeCode::Variant, false, true, "Incorrect iterator type", false},
      {TypeCode::Int, TypeCode::Variant, true, false, "Incorrect output variable type", false},
  };
  for (const Case& k : cases) {
    StatementFixture s;
    VarRecord* pos = s.Var("i", k.posType, Storage::Local);
    VarRecord* out = s.Var("v", k.outType, Storage::Local);
    BlockNode* fe = s.WithChildren(
        s.Node(BlockKind::Foreach, {}, 1),
        {s.Node(BlockKind::Statement, {s.Named(s.Var("a", TypeCode::Variant), OperandKind::Local)}),
         s.Node(BlockKind::Statement, {k.posNamed ? s.Named(pos, OperandKind::Local) : s.Const(1)}),
         s.Node(BlockKind::Statement, {k.outNamed ? s.Named(out, OperandKind::Local) : s.Const(1)}),
         s.WithChildren(s.Node(BlockKind::Statement), {s.Mark(7)})});
    const int64_t r = s.Walk(fe);
    ASSERT_FALSE(s.errors().empty()) << k.message;
    EXPECT_NE(s.errors()[0].find(k.message), std::string::npos) << s.errors()[0];
    EXPECT_EQ(s.c()->errorSeen, 1);
    // A wrong type marks the list failed and the loop is still laid out; an
    // operand that is no variable stops the statement.
    EXPECT_EQ(r, k.emitsHead ? StmtResult::Failed : StmtResult::Done) << k.message;
    EXPECT_EQ(s.c()->CodeSize > 11, k.emitsHead) << k.message;
  }
}

// ---- try ----------------------------------------------------------------------------

BlockNode* Try(StatementFixture& s, std::vector<BlockNode*> body) {
  return s.WithChildren(s.Node(BlockKind::Try, {}, 1), std::move(body));
}

TEST(Try, TheFixedSequenceOnX64) {
  for (bool native : {false, true}) {
    StatementFixture s(Target::X64, native);
    BlockNode* catchNode = s.WithChildren(s.Node(BlockKind::Catch), {s.Mark(8)});
    ASSERT_EQ(s.Walk(s.List({Try(s, {s.Mark(7)}), catchNode, s.Mark(9)})), StmtResult::Done);
    const std::string load = "49 8B 84 24 08 07 00 00 48 8B 80 ";
    const std::string frame = native ? "49 89 AD 40 02 00 00 " : "4D 89 B5 40 02 00 00 ";
    const std::string expected =
        "49 C7 85 A8 01 00 00 01 00 00 00 " + load + "68 03 00 00 FF D0 48 85 C0 " +
        "0F 84 54 00 00 00 " +                                  // no frame: to the catch block
        "48 89 C7 BE 01 00 00 00 " + load + "78 03 00 00 FF D0 85 C0 " +
        "0F 85 1B 00 00 00 " +                                  // resumed: to the catch entry
        "B8 07 00 00 00 " + load + "70 03 00 00 FF D0 " +        // body, disarm
        "E9 1D 00 00 00 " +                                     // past the catch block
        frame + load + "70 03 00 00 FF D0 " +                   // catch entry
        "B8 08 00 00 00 B8 09 00 00 00";                        // catch block, then on
    EXPECT_EQ(Hex(s.c()->CodeBuf, s.c()->CodeSize), expected) << native;
    EXPECT_EQ(s.c()->TryDepth, 0);
  }
  REQUIRE_LLVM_MC();
  CheckX64Rows({{"49 8B 84 24 08 07 00 00", "mov rax, qword ptr [r12 + 0x708]"},
                {"48 8B 80 68 03 00 00", "mov rax, qword ptr [rax + 0x368]"},
                {"FF D0", "call rax"},
                {"48 85 C0", "test rax, rax"},
                {"48 89 C7", "mov rdi, rax"},
                {"BE 01 00 00 00", "mov esi, 1"},
                {"85 C0", "test eax, eax"},
                {"4D 89 B5 40 02 00 00", "mov qword ptr [r13 + 0x240], r14"},
                {"49 89 AD 40 02 00 00", "mov qword ptr [r13 + 0x240], rbp"}});
}

TEST(Try, TheFixedSequenceOnArm64) {
  StatementFixture s(Target::Arm64);
  ASSERT_EQ(s.Walk(s.List({Try(s, {s.Mark(7)}), s.WithChildren(s.Node(BlockKind::Catch), {s.Mark(8)})})),
            StmtResult::Done);
  const std::vector<uint32_t> w = Words(s.c()->CodeBuf, s.c()->CodeSize);
  const std::vector<uint32_t> expected = {
      0xD2800030, 0xF900D6B0,                          // line 1
      0xF9438680, 0xF941B400, 0xD63F0000, 0xF100001F,  // arm
      0x54000260,                                      // b.eq to the catch block
      0xAA0003E9, 0xF9438680, 0xF941BC00, 0xAA0003F0, 0xAA0903E0, 0xD2800021, 0xD63F0200,
      0x7100001F,                                      // set-jump
      0x540000C1,                                      // b.ne to the catch entry
      0xD28000E0,                                      // body
      0xF9438680, 0xF941B800, 0xD63F0000,              // disarm
      0x14000006,                                      // past the catch block
      0xF90122B6,                                      // str x22, [x21, #0x240]
      0xF9438680, 0xF941B800, 0xD63F0000,              // disarm (catch)
      0xD2800100};                                     // catch block
  EXPECT_EQ(w, expected);
  CheckArmRows({{{w[2], w[3], w[4], w[5]}, "ldr x0, [x20, #0x708]; ldr x0, [x0, #0x368]; blr x0; cmp x0, #0"},
                {{w[6]}, "b.eq #76"},
                {{w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14]},
                 "mov x9, x0; ldr x0, [x20, #0x708]; ldr x0, [x0, #0x378]; mov x16, x0; mov x0, x9; "
                 "mov x1, #1; blr x16; cmp w0, #0"},
                {{w[15]}, "b.ne #24"},
                {{w[21]}, "str x22, [x21, #0x240]"}});
}

TEST(Try, WithoutACatchNodeTheCatchEntryFallsThroughToTheEnd) {
  StatementFixture s;
  // A catch node that does not follow the try is met by the walk on its
  // own, and refused.
  EXPECT_EQ(s.Walk(s.List({Try(s, {}), s.Mark(9), s.WithChildren(s.Node(BlockKind::Catch), {s.Mark(8)})})),
            StmtResult::Failed);
  const Lines l = s.Listing();
  EXPECT_EQ(l.back(), "mark 9");
}

TEST(Try, JumpsOutOfTryBodiesDisarmTheFramesTheyLeave) {
  // while (x) { try { try { break; } } continue-free } : the break leaves
  // two try bodies and disarms twice; a break in a loop inside the try
  // body leaves none.
  StatementFixture s;
  BlockNode* inner = Try(s, {s.Node(BlockKind::Break)});
  BlockNode* outer = Try(s, {inner});
  BlockNode* loop = s.WithChildren(s.CondNode(BlockKind::While), {outer});
  ASSERT_EQ(s.Walk(loop), StmtResult::Done);
  // Each try disarms at the end of its body and at its catch entry; the
  // break adds two disarms right before its jump.
  const std::string code = Hex(s.c()->CodeBuf, s.c()->CodeSize);
  const std::string disarm = "49 8B 84 24 08 07 00 00 48 8B 80 70 03 00 00 FF D0";
  size_t n = 0;
  for (size_t at = 0; (at = code.find(disarm, at)) != std::string::npos; at += disarm.size()) ++n;
  EXPECT_EQ(n, 6u);
  EXPECT_NE(code.find(disarm + " " + disarm + " E9"), std::string::npos);

  StatementFixture t;
  BlockNode* innerLoop = t.WithChildren(t.CondNode(BlockKind::While), {t.Node(BlockKind::Break)});
  ASSERT_EQ(t.Walk(Try(t, {innerLoop})), StmtResult::Done);
  const std::string code2 = Hex(t.c()->CodeBuf, t.c()->CodeSize);
  size_t m = 0;
  for (size_t at = 0; (at = code2.find(disarm, at)) != std::string::npos; at += disarm.size()) ++m;
  EXPECT_EQ(m, 2u);  // the try's own two: the body's end and the catch entry
}

TEST(Try, AContinueOutOfATryBodyDisarmsToo) {
  StatementFixture s(Target::Arm64);
  BlockNode* loop = s.WithChildren(s.CondNode(BlockKind::While), {Try(s, {s.Node(BlockKind::Continue)})});
  ASSERT_EQ(s.Walk(loop), StmtResult::Done);
  const std::vector<uint32_t> w = Words(s.c()->CodeBuf, s.c()->CodeSize);
  // cmp, b.eq, the try's line store and 14 words up to its body, then the
  // continue: one disarm and the backward jump to the loop's start.
  ASSERT_GT(w.size(), 2 + 16 + 4u);
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 18, w.begin() + 22),
            (std::vector<uint32_t>{0xF9438680, 0xF941B800, 0xD63F0000, 0x17FFFFEB}));
}

TEST(Try, AGotoToALabelInTheEnclosingTryBodySkipsThatBodysDisarm) {
  StatementFixture s(Target::Arm64);
  static const char* const kInside = "inside";
  auto* labelItem = s.Block<ExprOperand>();
  ItemRecord(labelItem) = reinterpret_cast<uint64_t>(&kInside);
  auto* gotoItem = s.Block<ExprOperand>();
  ItemRecord(gotoItem) = reinterpret_cast<uint64_t>(kInside);
  BlockNode* jump = s.Node(BlockKind::Goto, {gotoItem});
  BlockNode* inner = Try(s, {jump});
  BlockNode* outer = Try(s, {inner, s.Node(BlockKind::Label, {labelItem})});
  ASSERT_EQ(s.Walk(outer), StmtResult::Done);
  const uint64_t site = s.c()->GotoList->Site;
  EXPECT_EQ(GotoTryDepthOf(s.c()->GotoList->Form), 2);
  ASSERT_EQ(ResolveLabels(s.c(), s.c()->GotoList, s.c()->LabelList), 1);
  // The chain: the first call became a jump over it, the second stays.
  EXPECT_EQ(Word(s.c()->CodeBuf + site - 24), 0x14000003u);
  EXPECT_EQ(Words(s.c()->CodeBuf + site - 12, 12),
            (std::vector<uint32_t>{0xF9438680, 0xF941B800, 0xD63F0000}));
  EXPECT_EQ(s.c()->LabelList->TryDepth, 1u);
}

TEST(Try, ContinueInASwitchOutsideEveryLoopIsRefused) {
  StatementFixture s;
  BlockNode* sw = s.WithChildren(s.CondNode(BlockKind::Switch, 1),
                                 {s.WithChildren(s.Node(BlockKind::Case, {s.Const(1)}),
                                                 {s.Node(BlockKind::Continue)})});
  EXPECT_EQ(s.Walk(sw), StmtResult::Failed);
  ASSERT_EQ(s.errors().size(), 1u);
  EXPECT_NE(s.errors()[0].find("Unexpected 'continue'"), std::string::npos);
}

}  // namespace
}  // namespace zav::codegen_test

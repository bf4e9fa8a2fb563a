// The statement walk: the line store before each statement, the kinds that
// get none, expression statements and nested blocks, the file-scope rules,
// the kinds the walk does not compile, and the side-file records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/statements/walk.h"
#include "llvm_mc_check.h"
#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

TEST(StatementWalk, TheLineStoreOnBothTargets) {
  {
    StatementFixture s(Target::X64);
    ASSERT_EQ(s.Walk(s.Mark(5, 7)), StmtResult::Done);
    EXPECT_EQ(s.Listing(), (Lines{"line 7", "mark 5"}));
    EXPECT_EQ(Hex(s.c()->CodeBuf, 11), "49 C7 85 A8 01 00 00 07 00 00 00");
    REQUIRE_LLVM_MC();
    CheckX64Rows({{"49 C7 85 A8 01 00 00 07 00 00 00", "mov qword ptr [r13 + 0x1a8], 7"}});
  }
  StatementFixture s(Target::Arm64);
  ASSERT_EQ(s.Walk(s.List({s.Mark(5, 7), s.Mark(6, 70000)})), StmtResult::Done);
  const std::vector<uint32_t> words = Words(s.c()->CodeBuf, s.c()->CodeSize);
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[1], 0xF900D6B0u);  // str x16, [x21, #0x1a8], whatever the line
  CheckArmRows({{{words[0], words[1]}, "movz x16, #7; str x16, [x21, #0x1a8]"},
                {{words[3], words[4], words[5]},
                 "movz x16, #4464; movk x16, #1, lsl #16; str x16, [x21, #0x1a8]"}});
}

TEST(StatementWalk, StatementsThatGetNoLineStore) {
  StatementFixture s;
  // Line 0, a function node, a label, a breakpoint (only its trap), an
  // assembler statement: no store; a node without code and an empty
  // statement get one.
  BlockNode* list = s.List({s.Mark(1, 0), s.Node(BlockKind::FuncDecl, {}, 3),
                            s.Node(BlockKind::Label, {}, 4), s.Node(BlockKind::Breakpoint, {}, 5),
                            s.Node(BlockKind::Asm, {}, 6), s.Node(BlockKind::DllBlock, {}, 8),
                            s.Node(BlockKind::Marked, {}, 9)});
  ASSERT_EQ(s.Walk(list), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"mark 1", "?CC", "line 8", "line 9"}));

  StatementFixture m;
  m.c()->MeasurePass = 1;  // the measuring pass emits no statement's store
  ASSERT_EQ(m.Walk(m.List({m.Mark(1, 3), m.Mark(2, 4)})), StmtResult::Done);
  EXPECT_EQ(m.c()->CodeSize, 0u);
}

TEST(StatementWalk, EmptyListsAndKindsTheWalkDoesNotCompile) {
  StatementFixture s;
  EXPECT_EQ(s.Walk(nullptr), StmtResult::Done);
  EXPECT_EQ(s.c()->CodeSize, 0u);
  for (int64_t kind : {2, 3, 6, 10, 11, 14, 19, 29, 30}) {
    StatementFixture k;
    EXPECT_EQ(k.Walk(k.List({k.Node(kind, {}, 2), k.Mark(3, 3)})), StmtResult::Failed) << kind;
    EXPECT_EQ(k.Listing(), (Lines{"line 2"})) << kind;  // the walk ends there
    // and says where: a compile that fails names its line
    ASSERT_EQ(k.errors().size(), 1u) << kind;
    EXPECT_NE(k.errors()[0].find("Syntax Error, String: 2"), std::string::npos) << k.errors()[0];
  }
}

TEST(StatementWalk, ABreakWithoutTargetEndsOnlyItsNestedBlock) {
  StatementFixture s;
  BlockNode* block = s.WithChildren(s.Node(BlockKind::Statement),
                                    {s.Mark(1, 1), s.Node(BlockKind::Break, {}, 2), s.Mark(3, 3)});
  ASSERT_EQ(s.Walk(s.List({block, s.Mark(4, 4)})), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "mark 1", "line 2", "line 4", "mark 4"}));
  EXPECT_TRUE(s.errors().empty());
  // At the top of a list the walk answers 3; after a failure the break is
  // reported instead.
  StatementFixture t;
  EXPECT_EQ(t.Walk(t.List({t.Node(BlockKind::Break, {}, 1), t.Mark(2, 2)})), StmtResult::NoTarget);
  StatementFixture u;
  BlockNode* bad = u.Node(BlockKind::Statement, {u.Const(1), u.Operator(ExprOp::Mul), u.Const(2)}, 1);
  BlockNode* list = u.List({bad, u.Node(BlockKind::Statement,
                                        {u.Const(1), u.Operator(ExprOp::Mod), u.Const(2)}, 2)});
  EXPECT_EQ(u.Walk(list), StmtResult::Done);  // a failing expression does not fail the walk
  EXPECT_EQ(u.errors().size(), 2u);
  EXPECT_NE(u.errors()[0].find("Syntax Error"), std::string::npos);
  EXPECT_EQ(u.c()->errorSeen, 1);
}

TEST(StatementWalk, AFailedNestedBlockEndsTheEnclosingWalk) {
  StatementFixture s;
  BlockNode* block = s.WithChildren(s.Node(BlockKind::Statement), {s.Node(19, {}, 1)});
  EXPECT_EQ(s.Walk(s.List({block, s.Mark(2, 2)})), StmtResult::Failed);
  EXPECT_EQ(s.Listing(), (Lines{"line 1"}));  // the statement after the block is not compiled
}

TEST(StatementWalk, FileScopeRules) {
  StatementFixture s;
  s.c()->FunctionPass = 0;
  auto* f = s.Block<FuncRecord>();
  auto* fnItem = s.Block<ExprOperand>();
  ItemRecord(fnItem) = reinterpret_cast<uint64_t>(f);
  s.c()->currentFunction = f;
  BlockNode* def = s.Node(BlockKind::FuncDecl, {fnItem}, 12);
  ASSERT_EQ(CompileStatements(s.c(), s.List({def, s.Mark(1, 13)}), kFileScopeBase, 1),
            StmtResult::Done);
  EXPECT_EQ(FuncDefLine(f), 12);
  EXPECT_EQ(s.c()->currentFunction, nullptr);
  EXPECT_EQ(s.Listing(), (Lines{"line 13", "mark 1"}));  // the definition gives no code

  // A return at file scope: reported by the rule and again by the branch
  // (one report per line is printed), and the walk fails.
  StatementFixture r;
  r.c()->FunctionPass = 0;
  BlockNode* ret = r.Node(BlockKind::Return, {}, 5);
  EXPECT_EQ(CompileStatements(r.c(), r.List({ret, r.Mark(1, 6)}), kFileScopeBase, 1),
            StmtResult::Failed);
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_NE(r.errors()[0].find("Unexpected 'return'"), std::string::npos);
  EXPECT_EQ(r.c()->errorSeen, 1);
}

// A call's value left pending by one statement is not carried into the
// next: the next call would spill an operand of a statement whose items
// are gone.
TEST(StatementWalk, NoCallValueIsPendingAcrossStatements) {
  StatementFixture s;
  auto* stale = s.Block<ExprOperand>();
  s.c()->CallResultOperand = stale;
  ASSERT_EQ(s.Walk(s.List({s.Mark(1, 1), s.Mark(2, 2)})), StmtResult::Done);
  EXPECT_EQ(s.c()->CallResultOperand, nullptr);
}

// ---- The side file ---------------------------------------------------------------------

class SideFile {
 public:
  explicit SideFile(TYantCompiler* c) : c_(c) {
    std::snprintf(path_, sizeof path_, "/tmp/zav_stmt_side_%d.dbg.tmp", static_cast<int>(getpid()));
    c->DgFile = FileOpen(path_, "wn");
    EXPECT_GT(c->DgFile, 0);
    const uint64_t header = 1;  // the module compilation's first word
    EXPECT_EQ(FileWrite(c->DgFile, &header, 8), 8);
  }
  ~SideFile() {
    if (c_->DgFile != 0) (void)FileClose(c_->DgFile);
    c_->DgFile = 0;
    std::remove(path_);
  }
  // The records after the header word, as 64-bit words.
  std::vector<uint64_t> Words() const {
    std::vector<uint64_t> out;
    const int64_t end = FileTell(c_->DgFile);
    std::FILE* f = std::fopen(path_, "rb");
    if (f == nullptr) return out;
    uint64_t w;
    (void)std::fseek(f, 8, SEEK_SET);
    for (int64_t at = 8; at + 8 <= end && std::fread(&w, 8, 1, f) == 1; at += 8) out.push_back(w);
    std::fclose(f);
    return out;
  }

 private:
  TYantCompiler* c_;
  char path_[96];
};

TEST(StatementWalk, ExpressionStatementRecordsAreEitherPaddedOrTakenBack) {
  StatementFixture s(Target::Arm64, true);
  SideFile side(s.c());
  // Line 0 keeps the stretch to the statement's own code: an expression
  // without code leaves no record, the marker's 4 bytes are padded to 12.
  BlockNode* none = s.Node(BlockKind::Statement, {s.Const(3)}, 0);
  ASSERT_EQ(s.Walk(s.List({none, s.Mark(9, 0)})), StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"mark 9", "nop", "nop"}));
  const std::vector<uint64_t> w = side.Words();
  ASSERT_EQ(w.size(), 5u);  // one 40-byte record: the first one was written over
  EXPECT_EQ(w[0], 2u);       // kind
  EXPECT_EQ(w[1], 12u);      // the padded length
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[4], 0u);       // code offset of the stretch

  // With the side file closed nothing is padded.
  StatementFixture t(Target::Arm64, true);
  ASSERT_EQ(t.Walk(t.Mark(9, 0)), StmtResult::Done);
  EXPECT_EQ(t.Listing(), (Lines{"mark 9"}));
  // x86-64 pads to 10 bytes.
  StatementFixture x(Target::X64, true);
  SideFile xs(x.c());
  ASSERT_EQ(x.Walk(x.Mark(9, 0)), StmtResult::Done);
  EXPECT_EQ(x.Listing(), (Lines{"mark 9", "nop", "nop", "nop", "nop", "nop"}));
}

// The records of the side file, each as its words (the kind first).
std::vector<std::vector<uint64_t>> Records(const std::vector<uint64_t>& w) {
  std::vector<std::vector<uint64_t>> out;
  for (size_t i = 0; i < w.size();) {
    const uint64_t words = w[i] == 4 ? 8 : (w[i] == 5 ? 6 : 5);
    if (i + words > w.size()) break;
    out.emplace_back(w.begin() + static_cast<int64_t>(i), w.begin() + static_cast<int64_t>(i + words));
    i += words;
  }
  return out;
}

TEST(StatementWalk, AnIfChainRecordsItsHeadEveryArmAndEveryJump) {
  StatementFixture s(Target::X64, true);
  SideFile side(s.c());
  BlockNode* list = s.List({s.WithChildren(s.CondNode(BlockKind::If, 1), {s.Mark(1, 2)}),
                            s.WithChildren(s.CondNode(BlockKind::ElseIf, 3), {s.Mark(2, 4)}),
                            s.WithChildren(s.CondNode(BlockKind::ElseIf, 5), {s.Mark(3, 6)}),
                            s.WithChildren(s.Node(BlockKind::Else, {}, 7), {s.Mark(4, 8)}), s.Mark(5, 9)});
  ASSERT_EQ(s.Walk(list), StmtResult::Done);
  const auto records = Records(side.Words());
  int kinds[16] = {};
  const std::vector<uint64_t>* head = nullptr;
  std::vector<const std::vector<uint64_t>*> arms;
  for (const auto& r : records) {
    ASSERT_LT(r[0], 16u);
    ++kinds[r[0]];
    EXPECT_EQ(r[3], 0u) << "the word at 24 is 0 in native code";
    if (r[0] == 4) head = &r;
    if (r[0] == 5) arms.push_back(&r);
  }
  EXPECT_EQ(kinds[4], 1);
  EXPECT_EQ(kinds[5], 4);
  EXPECT_EQ(kinds[7], 5);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ((*head)[2], 1u) << "the statement's line";
  EXPECT_EQ((*head)[5], 4u) << "the arm count";
  ASSERT_EQ(arms.size(), 4u);
  EXPECT_EQ((*arms[0])[2], 3u) << "the first arm takes the line of the node after the if";
  EXPECT_EQ((*arms[1])[2], 3u);
  EXPECT_EQ((*arms[3])[2], 7u);
  EXPECT_NE((*arms[0])[5], 0u) << "the span of an arm that another follows";
  EXPECT_EQ((*arms[3])[5], 0u) << "the else arm's span stays 0";
}

TEST(StatementWalk, AnIfWithoutElseTakesTheLineOfTheStatementAfterIt) {
  StatementFixture s(Target::X64, true);
  SideFile side(s.c());
  ASSERT_EQ(s.Walk(s.List({s.WithChildren(s.CondNode(BlockKind::If, 1), {s.Mark(1, 2)}), s.Mark(2, 6)})),
            StmtResult::Done);
  int arms = 0;
  for (const auto& r : Records(side.Words())) {
    if (r[0] != 5) continue;
    ++arms;
    EXPECT_EQ(r[2], 6u);
    EXPECT_EQ(r[5], 0u);
  }
  EXPECT_EQ(arms, 1);
}

// The first statement of an if's then-part on the if's own line finds the
// line stored before the condition (which only compares and jumps): it
// stores none. One on another line, and the statement after the if (where
// the false jump lands), store theirs.
TEST(StatementWalk, AThenPartOnTheIfsLineStoresNoLineAgain) {
  StatementFixture s;
  ASSERT_EQ(s.Walk(s.List({s.WithChildren(s.CondNode(BlockKind::If, 1), {s.Mark(1, 1), s.Mark(2, 1)}),
                           s.Mark(3, 1)})),
            StmtResult::Done);
  EXPECT_EQ(s.Listing(), (Lines{"line 1", "cmp", "je 7", "mark 1", "line 1", "mark 2", "jmp 7", "line 1",
                                "mark 3"}));
  StatementFixture t;
  ASSERT_EQ(t.Walk(t.WithChildren(t.CondNode(BlockKind::If, 1), {t.Mark(1, 2)})), StmtResult::Done);
  EXPECT_EQ(t.Listing(), (Lines{"line 1", "cmp", "je end", "line 2", "mark 1", "jmp end"}));
}

// Code that calls (a byte of a call's opcode) between the store and the
// statement leaves the statement its own store; code without one does not.
TEST(StatementWalk, ALineIsKeptOnlyAcrossCodeThatCallsNothing) {
  for (const uint8_t byte : {uint8_t{0x90}, uint8_t{0xE8}, uint8_t{0xFF}}) {
    StatementFixture s;
    EmitLineStore(s.c(), s.Mark(0, 5));  // the store of a statement on line 5
    const uint64_t start = s.c()->CodePos;
    s.c()->InstrBuf[0] = byte;
    AppendInstr(s.c(), 1);
    KeepLineAcrossCode(s.c(), start, 5);
    ASSERT_EQ(s.Walk(s.Mark(1, 5)), StmtResult::Done);
    const std::string kept = byte == 0x90 ? "nop" : byte == 0xE8 ? "?E8" : "?FF";
    const Lines own = {"line 5", kept, "line 5", "mark 1"};
    const Lines none = {"line 5", kept, "mark 1"};
    EXPECT_EQ(s.Listing(), byte == 0x90 ? none : own) << int{byte};
  }
  // A statement on another line, or one that does not start right there,
  // stores its own.
  StatementFixture other;
  EmitLineStore(other.c(), other.Mark(0, 5));
  KeepLineAcrossCode(other.c(), other.c()->CodePos, 5);
  ASSERT_EQ(other.Walk(other.Mark(1, 6)), StmtResult::Done);
  EXPECT_EQ(other.Listing(), (Lines{"line 5", "line 6", "mark 1"}));
  StatementFixture later;
  EmitLineStore(later.c(), later.Mark(0, 5));
  KeepLineAcrossCode(later.c(), later.c()->CodePos, 5);
  later.c()->InstrBuf[0] = 0x90;
  AppendInstr(later.c(), 1);
  ASSERT_EQ(later.Walk(later.Mark(1, 5)), StmtResult::Done);
  EXPECT_EQ(later.Listing(), (Lines{"line 5", "nop", "line 5", "mark 1"}));
}

// A while loop: its head before the condition, the test after its jump,
// and its end (the closing jump filled out to 10 bytes on x86-64).
TEST(StatementWalk, AWhileLoopRecordsItsHeadTestAndFilledEnd) {
  StatementFixture s(Target::X64, true);
  SideFile side(s.c());
  ASSERT_EQ(s.Walk(s.WithChildren(s.CondNode(BlockKind::While, 4), {s.Mark(1, 5)})), StmtResult::Done);
  std::vector<uint64_t> kinds;
  for (const auto& r : Records(side.Words())) {
    kinds.push_back(r[0]);
    if (r[0] == 11 || r[0] == 12 || r[0] == 7) {
      EXPECT_EQ(r[2], 4u) << "the loop's line";
    }
    if (r[0] == 12) {
      EXPECT_EQ(r[1], 10u) << "the closing jump and its fill";
      EXPECT_EQ(r[4], s.c()->CodePos) << "where the loop's code ends";
    }
  }
  EXPECT_EQ(kinds, (std::vector<uint64_t>{11, 7, 2, 12}));
}

TEST(StatementWalk, ATemporaryResultIsReleasedUnlessTheWalkKeepsIt) {
  for (int64_t release : {1, 0}) {
    StatementFixture s;
    auto* t = s.Block<TempVarRecord>();
    t->allocType = t->type = TypeCode::Int;
    t->inUse = 1;
    auto* item = s.Block<ExprOperand>();
    item->operandKind = item->valueKind = OperandKind::StaticTemp;
    item->base.kind = item->base.parsedKind = ItemOperand;
    item->origWords[0] = item->valueWords[0] = reinterpret_cast<uint64_t>(t);
    ASSERT_EQ(CompileStatements(s.c(), s.Node(BlockKind::Statement, {item}, 1), 0, release),
              StmtResult::Done);
    EXPECT_EQ(t->inUse, release == 1 ? 0 : 1) << release;
    EXPECT_EQ(*TempCacheHead(s.c(), false, TypeCode::Int), release == 1 ? t : nullptr);
  }
}

TEST(StatementWalk, ConditionsAskedOfTheExpressionCompilers) {
  StatementFixture s(Target::X64, true);
  // An || in a condition, and a bare && in native code, suspend the
  // request for this expression; an || with no && marks an or-only chain.
  struct Case {
    std::vector<int64_t> ops;
    bool suspended;
    uint64_t orOnly;
  };
  const std::vector<Case> cases = {
      {{ExprOp::LogOr}, true, 1},
      {{ExprOp::LogAnd}, true, 0},
      {{ExprOp::LogOr, ExprOp::LogAnd}, true, 0},
      {{ExprOp::EqEq}, false, 0},
  };
  for (const Case& k : cases) {
    std::vector<ExprOperand*> items = {s.Named(s.Var("a", TypeCode::Int))};
    for (int64_t op : k.ops) {
      items.push_back(s.Operator(op));
      items.push_back(s.Named(s.Var("b", TypeCode::Int)));
    }
    BlockNode* node = s.Node(BlockKind::If, items, 1);
    s.c()->CondMode = CondModeWord::Asked;
    SetCurExpr(s.c(), node);
    s.c()->CurrentNode = node;
    // The probe reads CondMode inside the expression: == with the request
    // still in force compiles into a jump (CondMode 3).
    uint64_t scratch = 0;
    (void)CompileNodeExpr(s.c(), &scratch);
    EXPECT_EQ(Ex().OrOnlyCondition, k.orOnly);
    if (k.suspended) {
      EXPECT_EQ(s.c()->CondMode, CondModeWord::Asked);  // put back, not 3
    } else {
      EXPECT_EQ(s.c()->CondMode, CondModeWord::Jumped);
    }
    FreeJumpRecords(s.c());
  }
}

}  // namespace
}  // namespace zav::codegen_test

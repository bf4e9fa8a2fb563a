// Statement code run on this machine (x86-64): try blocks armed, resumed
// and disarmed through the executive's own services, and a foreach loop
// stepping through an array variant with ForeachStep. The compiled
// statements sit in a small function of their own on an executable page,
// entered with the module's table in r12 and the thread context in r13.
// Statements record what ran through a recorder the code calls; the
// "error" a try body meets long-jumps to the innermost try record as the
// services do when they meet a run-time error.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "statement_fixture.h"
#include "tests/exec/exec_test_util.h"

namespace zav::codegen_test {
namespace {

std::vector<uint64_t> g_trace;

PLATFORM_REALIGN_STACK void Record(uint64_t id) { g_trace.push_back(id); }
PLATFORM_REALIGN_STACK void RecordVariant(uint64_t variant) {
  g_trace.push_back(reinterpret_cast<const Variant*>(variant)->value);
}
// What a service does when it meets a run-time error inside a try block.
PLATFORM_REALIGN_STACK void RaiseError(uint64_t) {
  ExecTableBlock* g = ExecThreadGlobals();
  auto* record = reinterpret_cast<TryRecord*>(g->CurTryRecord);
  ASSERT_NE(record, nullptr);
  g->CurTryRecord = 0;
  platform_siglongjmp(&record->Jump, 1);
}

// A table whose service table holds the try services and ForeachStep.
class RunFixture {
 public:
  RunFixture() {
    (void)ExecEnsureThreadContext();
    table_ = static_cast<uint64_t*>(AllocSFill(sizeof(ExecFuncTable), 0));
    services_.TryArm = reinterpret_cast<uint64_t>(&ZAV_TryArm);
    services_.TryDisarm = reinterpret_cast<uint64_t>(&ZAV_TryDisarm);
    services_.SetJmp = reinterpret_cast<uint64_t>(&platform_sigsetjmp);
    services_.ForeachStep = reinterpret_cast<uint64_t>(&ForeachStep);
    table_[kEftServiceTable / 8] = reinterpret_cast<uint64_t>(&services_);
    ThreadContext* tc = platform_current_tc();
    savedFrameWord_ = reinterpret_cast<uint64_t*>(tc)[0x240 / 8];
    savedGlobalsWord_ = reinterpret_cast<uint64_t*>(tc)[0x1e8 / 8];
    g_trace.clear();
    CleanTry();
  }
  ~RunFixture() {
    CleanTry();
    ThreadContext* tc = platform_current_tc();
    reinterpret_cast<uint64_t*>(tc)[0x240 / 8] = savedFrameWord_;
    reinterpret_cast<uint64_t*>(tc)[0x1e8 / 8] = savedGlobalsWord_;
    (void)FreeS(table_);
  }
  RunFixture(const RunFixture&) = delete;
  RunFixture& operator=(const RunFixture&) = delete;

  static void CleanTry() {
    ExecTableBlock* g = ExecThreadGlobals();
    g->TryDepth = 0;
    g->CurTryRecord = 0;
  }

  // Compiles the list between a native frame's entry and exit and runs it.
  void Run(StatementFixture& s, BlockNode* list) {
    TYantCompiler* c = s.c();
    const uint8_t entry[] = {0x55, 0x48, 0x89, 0xE5, 0x53, 0x41, 0x56};  // push rbp; mov rbp, rsp; push rbx; push r14
    (void)EmitCodeHere(c, entry, sizeof entry);
    c->CodePos += sizeof entry;
    ASSERT_EQ(CompileStatements(c, list, static_cast<int64_t>(c->CodePos), 1), StmtResult::Done);
    ASSERT_EQ(ResolveLabels(c, c->GotoList, c->LabelList), 1);
    const uint8_t exit[] = {0x48, 0x8D, 0x65, 0xF0, 0x41, 0x5E, 0x5B, 0x5D, 0xC3};  // lea rsp, [rbp-16]; pop r14; pop rbx; pop rbp; ret
    (void)EmitCodeHere(c, exit, sizeof exit);
    c->CodePos += sizeof exit;
    ASSERT_TRUE(s.errors().empty());
    const uint64_t n = c->CodeSize;
    void* page = platform_jit_alloc(n);
    ASSERT_NE(page, nullptr);
    platform_jit_write_begin();
    std::memcpy(page, c->CodeBuf, n);
    ASSERT_EQ(platform_jit_write_end(page, n), 0);
    (void)CallWithFuncTable(reinterpret_cast<uint64_t>(page), reinterpret_cast<ExecFuncTable*>(table_),
                            0, 0, 0, 0, 0, 0);
    (void)platform_jit_free(page, n);
  }

 private:
  uint64_t* table_ = nullptr;
  ExecServiceTable services_{};
  uint64_t savedFrameWord_ = 0;
  uint64_t savedGlobalsWord_ = 0;
};

// Statements that call the recorder, raise the error, load rax.
BlockNode* Rec(StatementFixture& s, uint64_t id) {
  return s.Node(BlockKind::Statement,
                {s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&Record))),
                 s.Operator(ExprOp::Minus), s.Const(static_cast<int64_t>(id))});
}
BlockNode* Raise(StatementFixture& s) {
  return s.Node(BlockKind::Statement,
                {s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&RaiseError))),
                 s.Operator(ExprOp::Minus), s.Const(0)});
}
BlockNode* TryNode(StatementFixture& s, std::vector<BlockNode*> body) {
  return s.WithChildren(s.Node(BlockKind::Try, {}, 1), std::move(body));
}
BlockNode* CatchNode(StatementFixture& s, std::vector<BlockNode*> body) {
  return s.WithChildren(s.Node(BlockKind::Catch), std::move(body));
}

uint64_t Depth() { return ExecThreadGlobals()->TryDepth; }

TEST(StatementRun, ABodyThatEndsNormallySkipsItsCatchBlock) {
  RunFixture run;
  StatementFixture s(Target::X64, true);
  run.Run(s, s.List({TryNode(s, {Rec(s, 1)}), CatchNode(s, {Rec(s, 2)}), Rec(s, 3)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(Depth(), 0u);
}

TEST(StatementRun, AnErrorInTheBodyResumesInTheCatchBlock) {
  RunFixture run;
  StatementFixture s(Target::X64, true);
  run.Run(s, s.List({TryNode(s, {Rec(s, 1), Raise(s), Rec(s, 4)}), CatchNode(s, {Rec(s, 2)}),
                     Rec(s, 3)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(Depth(), 0u);
}

TEST(StatementRun, WithoutACatchBlockTheErrorResumesAfterTheTry) {
  RunFixture run;
  StatementFixture s(Target::X64, true);
  run.Run(s, s.List({TryNode(s, {Raise(s), Rec(s, 4)}), Rec(s, 3)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{3}));
  EXPECT_EQ(Depth(), 0u);
}

TEST(StatementRun, NestedTryBlocksResumeInTheInnermostCatch) {
  RunFixture run;
  StatementFixture s(Target::X64, true);
  BlockNode* inner = TryNode(s, {Raise(s)});
  BlockNode* outerBody = s.List({inner, CatchNode(s, {Rec(s, 5)}), Rec(s, 6), Raise(s)});
  BlockNode* outer = s.WithChildren(s.Node(BlockKind::Try, {}, 1), {});
  outer->firstChild = outerBody;
  run.Run(s, s.List({outer, CatchNode(s, {Rec(s, 7)})}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{5, 6, 7}));
  EXPECT_EQ(Depth(), 0u);
}

// Sixteen records left by frames that returned (their stack position lies
// below the running code's) fill the stack; a new try drops them and runs
// its body. A stack full of live records raises an error in the innermost
// one's catch instead (script case try_nesting_limit_dynamic).
TEST(StatementRun, RecordsOfReturnedFramesMakeRoomForANewTry) {
  RunFixture run;
  for (uint64_t i = 0; i < kMaxTryRecords; ++i) ASSERT_NE(TryArmFrom(0, 0x1000, nullptr), nullptr);
  StatementFixture s(Target::X64, true);
  run.Run(s, s.List({TryNode(s, {Rec(s, 1)}), CatchNode(s, {Rec(s, 2)}), Rec(s, 3)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(Depth(), 0u);
}

TEST(StatementRun, BreakingOutOfATryBodyDisarmsItsFrame) {
  RunFixture run;
  StatementFixture s(Target::X64, true);
  // do { try { rec 1; break; } catch { rec 2 } } (no condition: only the
  // break ends it); rec 3.
  BlockNode* loop = s.WithChildren(s.Node(BlockKind::Do, {}, 1),
                                   {TryNode(s, {Rec(s, 1), s.Node(BlockKind::Break)}),
                                    CatchNode(s, {Rec(s, 2)})});
  run.Run(s, s.List({loop, Rec(s, 3)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(Depth(), 0u);
}

// A label definition and a goto, as the parser makes them.
BlockNode* LabelNode(StatementFixture& s, const char* const* name) {
  auto* item = s.Block<ExprOperand>();
  ItemRecord(item) = reinterpret_cast<uint64_t>(name);  // a record whose first word is the name
  return s.Node(BlockKind::Label, {item});
}
BlockNode* GotoNode(StatementFixture& s, const char* name) {
  auto* item = s.Block<ExprOperand>();
  ItemRecord(item) = reinterpret_cast<uint64_t>(name);
  return s.Node(BlockKind::Goto, {item});
}

TEST(StatementRun, AGotoOutOfTryBodiesDisarmsOnlyTheFramesItLeaves) {
  static const char* const kOut = "out";
  static const char* const kInside = "inside";
  {
    // try { try { rec 1; goto out; rec 4 } } ; out: rec 3 — with one frame
    // armed before, which stays the only one.
    RunFixture run;
    ASSERT_NE(TryArmFrom(0, 0x1000, nullptr), nullptr);
    StatementFixture s(Target::X64, true);
    BlockNode* inner = TryNode(s, {Rec(s, 1), GotoNode(s, kOut), Rec(s, 4)});
    run.Run(s, s.List({TryNode(s, {inner}), LabelNode(s, &kOut), Rec(s, 3)}));
    EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(Depth(), 1u);
  }
  {
    // try { try { rec 1; goto inside; } inside: rec 2 } ; rec 3: the goto
    // leaves the inner body only; the outer frame is disarmed by its own end.
    RunFixture run;
    ASSERT_NE(TryArmFrom(0, 0x1000, nullptr), nullptr);
    StatementFixture s(Target::X64, true);
    BlockNode* inner = TryNode(s, {Rec(s, 1), GotoNode(s, kInside), Rec(s, 4)});
    BlockNode* outer = TryNode(s, {inner, LabelNode(s, &kInside), Rec(s, 2)});
    run.Run(s, s.List({outer, Rec(s, 3)}));
    EXPECT_EQ(g_trace, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(Depth(), 1u);
  }
}

TEST(StatementRun, ForeachStepsFromThePositionThroughTheArray) {
  RunFixture run;
  TScriptExec* saved = GetCurExec();
  SetCurExec(exec_test::NewQuietExec());
  Variant array{};
  for (int64_t i = 0; i < 4; ++i) {
    IndexDescriptor index{};
    index.Value = reinterpret_cast<uint64_t>(&i);  // the address of the integer index
    Variant* cell = ArraySet(1, &array, 0, 0, &index);
    cell->type = kTypeInt;
    cell->value = static_cast<uint64_t>(100 + i);
  }
  ArrDrainPendingElem();
  // The globals: the position at 0 (starting at 1), the output variant at 8.
  uint64_t globals[4] = {1, 0, 0, 0};
  reinterpret_cast<uint64_t*>(platform_current_tc())[0x1e8 / 8] = reinterpret_cast<uint64_t>(globals);

  StatementFixture s(Target::X64, true);
  VarRecord* pos = s.Var("i", TypeCode::Int);
  VarRecord* out = s.Var("v", TypeCode::Variant);
  out->offset = 8;
  BlockNode* load = s.Node(BlockKind::Statement,
                           {s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&array))),
                            s.Operator(ExprOp::Div), s.Const(0)});
  // The collection is the value in the result register: the statement
  // before the loop, and the body's last, leave its address in rax.
  BlockNode* reload = s.Node(BlockKind::Statement,
                             {s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&array))),
                              s.Operator(ExprOp::Div), s.Const(0)});
  BlockNode* recordOut = s.Node(
      BlockKind::Statement, {s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&RecordVariant))),
                             s.Operator(ExprOp::Minus),
                             s.Const(static_cast<int64_t>(reinterpret_cast<uint64_t>(&globals[1])))});
  BlockNode* fe = s.WithChildren(
      s.Node(BlockKind::Foreach),
      {s.Node(BlockKind::Statement, {s.InRegister()}), s.Node(BlockKind::Statement, {s.Named(pos)}),
       s.Node(BlockKind::Statement, {s.Named(out)}),
       s.WithChildren(s.Node(BlockKind::Statement), {recordOut, reload})});
  run.Run(s, s.List({load, fe, Rec(s, 9)}));
  EXPECT_EQ(g_trace, (std::vector<uint64_t>{101, 102, 103, 9}));
  EXPECT_EQ(globals[0], 4u);
  ClearVariant(reinterpret_cast<Variant*>(&globals[1]));
  ArrElemRelease(&array, 0);
  ArrDrainPendingElem();
  SetCurExec(saved);
}

}  // namespace
}  // namespace zav::codegen_test

// The contexts of a compilation: each compiler object reaches its own
// records (the code generator's, the front end's and the expression words),
// a compiler made while another lives hides the other's until it is
// released, and compilers may be released in any order, each giving back
// only what it holds.
#include <gtest/gtest.h>

#include <array>

#include "codegen/calls/calls_context.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/image/image_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/statements/statements_context.h"
#include "compiler_fixture.h"
#include "frontend/front_context.h"

namespace zav::codegen_test {
namespace {

TYantCompiler* QuietCompiler() {
  UseShippedTables();
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  TYantCompiler* c = TYantCompiler::Create();
  EngineQuietFlag = quiet;
  return c;
}

TEST(CompileContexts, EachCompilerReachesItsOwnRecordsAndHidesTheOnesBefore) {
  CompileContext* const before = &Cx();
  FrontEndContext* const frontBefore = &Fx();
  ExprGlobals* const exprBefore = &Ex();

  TYantCompiler* a = QuietCompiler();
  ASSERT_NE(a->Context, nullptr);
  ASSERT_NE(a->frontContext, nullptr);
  EXPECT_EQ(&Cx(), a->Context);
  EXPECT_EQ(&Fx(), a->frontContext);
  EXPECT_EQ(&Ex(), &a->frontContext->Expr);
  Cx().LastErrorLine = 5;
  Fx().Decl.cppClassSemantics = 1;
  Ex().BinaryAux = 7;

  // A second compiler starts from nothing of the first's.
  TYantCompiler* b = QuietCompiler();
  EXPECT_EQ(&Cx(), b->Context);
  EXPECT_EQ(&Fx(), b->frontContext);
  EXPECT_EQ(&Ex(), &b->frontContext->Expr);
  EXPECT_EQ(Cx().LastErrorLine, -1);
  EXPECT_EQ(Fx().Decl.cppClassSemantics, 0u);
  EXPECT_EQ(Ex().BinaryAux, 0u);
  EXPECT_EQ(a->Context->LastErrorLine, 5);

  // The first released first: the second's records stay the ones reached,
  // its function-record words among them.
  FuncRecord f{};
  uint64_t* const words = FuncExtraWords(&f);
  words[0] = 42;
  ReleaseCompiler(a);
  EXPECT_NE(b->Context->ExtraBlocks, nullptr) << "the second's blocks are kept";
  EXPECT_EQ(FuncExtraWords(&f), words);
  EXPECT_EQ(words[0], 42u);
  EXPECT_EQ(&Cx(), b->Context);
  EXPECT_EQ(&Fx(), b->frontContext);
  EXPECT_EQ(&Ex(), &b->frontContext->Expr);

  ReleaseCompiler(b);
  EXPECT_EQ(&Cx(), before);
  EXPECT_EQ(&Fx(), frontBefore);
  EXPECT_EQ(&Ex(), exprBefore);
}

// Every part a context points to, the compiler object's operator tables
// among them.
std::array<const void*, 10> PartsOf(const CompileContext& cx) {
  return {cx.OperatorTables, cx.Lowering,   cx.CodeBuffer, cx.Image, cx.Statements,
          cx.Module,         cx.Operands,   cx.Operators,  cx.Calls, cx.Expressions};
}

// A context is made with every room's part, each its own and each started
// with the words its room defines, so a room reading its part through a
// compiler never reaches another compilation's (or a null part).
TEST(CompileContexts, EachContextHasEveryRoomsPartOfItsOwnStartedAsTheRoomDefines) {
  TYantCompiler* a = QuietCompiler();
  TYantCompiler* b = QuietCompiler();
  const CompileContext* const contexts[] = {&ThreadOwnCompileContext(), a->Context, b->Context};
  for (const CompileContext* cx : contexts) {
    for (const void* part : PartsOf(*cx)) EXPECT_NE(part, nullptr);
  }
  const auto partsA = PartsOf(*a->Context);
  const auto partsB = PartsOf(*b->Context);
  for (size_t i = 0; i < partsA.size(); ++i) EXPECT_NE(partsA[i], partsB[i]) << "part " << i << " is shared";

  a->Context->Calls->InlineAtomicSetting = 0;
  a->Context->Operands->ReturnHoldWord = 9;
  a->Context->Lowering->CArgRegs[0] = 7;
  a->Context->Operands->OperandState.ResultState = 1;
  const CompileContext& fresh = *b->Context;
  EXPECT_EQ(fresh.Calls->InlineAtomicSetting, -1);
  EXPECT_EQ(fresh.Operands->ReturnHoldWord, 0);
  EXPECT_EQ(fresh.Lowering->CArgRegs[0], 0);
  EXPECT_EQ(fresh.Operands->OperandState.ResultState, 0u);
  EXPECT_EQ(fresh.Lowering->FunctionState.NoByValIncSetting, -1);
  EXPECT_EQ(fresh.Image->ModuleState.NoBssSetting, -1);
  EXPECT_EQ(fresh.Operators->LogicalTests.VarandCensus, -1);
  EXPECT_EQ(fresh.Image->Pool.head, nullptr);
  EXPECT_EQ(fresh.OperatorTables->OpClassTable[ExprOp::Eq].opClass, 2) << "the construction fills its tables";
  ReleaseCompiler(b);
  ReleaseCompiler(a);
}

TEST(CompileContexts, TheLastReleasedGivesBackTheOneItHid) {
  CompileContext* const before = &Cx();
  TYantCompiler* a = QuietCompiler();
  TYantCompiler* b = QuietCompiler();
  ReleaseCompiler(b);
  EXPECT_EQ(&Cx(), a->Context);
  EXPECT_EQ(&Fx(), a->frontContext);
  ReleaseCompiler(a);
  EXPECT_EQ(&Cx(), before);
}

}  // namespace
}  // namespace zav::codegen_test

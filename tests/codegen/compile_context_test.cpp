// The contexts of a compilation: each compiler object reaches its own
// records (the code generator's, the front end's and the expression words),
// a compiler made while another lives hides the other's until it is
// released, and compilers may be released in any order, each giving back
// only what it holds.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "codegen/calls/call_forms.h"
#include "codegen/calls/calls_context.h"
#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/image/image_context.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/statements/statements_context.h"
#include "compiler_fixture.h"
#include "codegen/lowering/shared_names.h"
#include "frontend/front_context.h"
#include "memory/heap/heap_sets.h"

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

// The further words of many records share blocks: each record's words are
// its own (no two overlap, across the blocks' bounds as well), start zero,
// and stay where they were first handed out.
TEST(CompileContexts, FurtherWordsOfManyRecordsAreEachTheirOwn) {
  TYantCompiler* c = QuietCompiler();
  std::vector<FuncRecord> records(300);
  std::vector<uint64_t*> words;
  for (FuncRecord& f : records) {
    uint64_t* w = FuncExtraWords(&f);
    for (size_t k = 0; k < kFuncExtraWordCount; ++k) EXPECT_EQ(w[k], 0u);
    words.push_back(w);
    for (size_t k = 0; k < kFuncExtraWordCount; ++k) w[k] = words.size() * 16 + k;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(FuncExtraWords(&records[i]), words[i]);
    for (size_t k = 0; k < kFuncExtraWordCount; ++k) ASSERT_EQ(words[i][k], (i + 1) * 16 + k) << i;
  }
  ReleaseCompiler(c);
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
  a->Context->Operators->NoDivNegSetting = 1;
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
  EXPECT_EQ(fresh.Operators->NoDivNegSetting, -1);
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

// Pages of the S heap's class-page lists.
uint64_t SClassPages() {
  uint64_t pages = 0;
  if (SClassSet.PageList == nullptr) return 0;
  for (uint64_t type = 0; type < SClassSet.ClassCount; ++type) {
    for (uint64_t page = SClassSet.PageList[type]; page != 0;
         page = reinterpret_cast<const ClassPage*>(page)->Next) {
      ++pages;
    }
  }
  return pages;
}

// Every function a compile compiles keeps its block of further words until
// the compiler is released: the block holds the words the code generators
// use, each its own and each read back as written, and takes a few words a
// function, not the room of words nothing writes.
TEST(CompileContexts, AFunctionsFurtherWordsAreTheUsedOnesInASmallBlock) {
  TYantCompiler* c = QuietCompiler();
  constexpr uint64_t kFunctions = 20000;
  std::vector<FuncRecord> functions(kFunctions);
  const uint64_t pagesBefore = SClassPages();
  for (uint64_t k = 0; k < kFunctions; ++k) {
    FuncRecord* f = &functions[k];
    EXPECT_EQ(FrameWordOf(f, FrameWord::OwnFrame), 0u) << "no block before the first write";
    FuncOwnFrameSize(f) = k + 1;
    FuncParamSize(f) = k + 2;
    FuncOwnFrame(f) = k + 3;
    FuncHomeAreaAdded(f) = k + 4;
  }
  const uint64_t bytes = (SClassPages() - pagesBefore) * kClassPageBytes;
  for (uint64_t k = 0; k < kFunctions; k += 997) {
    FuncRecord* f = &functions[k];
    EXPECT_EQ(FrameWordOf(f, FrameWord::OwnFrameSize), k + 1) << k;
    EXPECT_EQ(FrameWordOf(f, FrameWord::ParamSize), k + 2) << k;
    EXPECT_EQ(FrameWordOf(f, FrameWord::OwnFrame), k + 3) << k;
    EXPECT_EQ(FuncHomeAreaAdded(f), k + 4) << k;
  }
  // A block of four words and its link takes 64 bytes with its header.
  EXPECT_LE(bytes, kFunctions * 80) << bytes / kClassPageBytes << " class pages";
  ReleaseCompiler(c);
}

}  // namespace
}  // namespace zav::codegen_test

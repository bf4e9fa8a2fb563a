// Release of temporaries: the cache places of the type codes, the default
// form's immediate reuse, the native form's statement boundary, and the
// records the release leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "statement_fixture.h"

namespace zav::codegen_test {
namespace {

// A record as GetLocalTemp or GetStaticTemp hands it out.
TempVarRecord* HandOut(StatementFixture& s, int64_t type, bool frame) {
  auto* t = s.Block<TempVarRecord>();
  t->allocType = t->type = type;
  t->isFrameTemp = frame ? 1 : 0;
  t->inUse = 1;
  return t;
}

// The head of the record's cache list after taking it (as GetLocalTemp).
TempVarRecord* Take(TYantCompiler* c, bool frame, int64_t type) {
  TempVarRecord** head = TempCacheHead(c, frame, type);
  TempVarRecord* t = head != nullptr ? *head : nullptr;
  if (t != nullptr) {
    *head = t->nextFree;
    t->inUse = 1;
  }
  return t;
}

TEST(Temporaries, CachePlacesOfTypeCodes) {
  struct Row {
    int64_t code;
    bool cached;
    uint64_t row, index;
  };
  const std::vector<Row> rows = {
      {6, true, 0, 6},     {0, true, 0, 0},     {33, true, 0, 33},  {257, true, 1, 1},
      {289, true, 1, 33},  {513, true, 2, 1},   {769, true, 3, 1},  {34, false, 0, 0},
      {100, false, 0, 0},  {290, false, 0, 0},  {802, false, 0, 0}, {2000, false, 0, 0},
      {-1, false, 0, 0},
  };
  for (const Row& r : rows) {
    uint64_t row = 9, index = 99;
    EXPECT_EQ(TempCachePlace(r.code, &row, &index), r.cached) << r.code;
    if (r.cached) {
      EXPECT_EQ(row, r.row) << r.code;
      EXPECT_EQ(index, r.index) << r.code;
    }
  }
}

TEST(Temporaries, TheDefaultFormReusesTheLastReleasedFirst) {
  StatementFixture s;
  TempVarRecord* a = HandOut(s, TypeCode::Int, true);
  TempVarRecord* b = HandOut(s, TypeCode::Int, true);
  ReleaseTemporary(s.c(), a);
  ReleaseTemporary(s.c(), b);
  EXPECT_EQ(a->inUse, 0);
  EXPECT_EQ(Take(s.c(), true, TypeCode::Int), b);
  EXPECT_EQ(Take(s.c(), true, TypeCode::Int), a);
  EXPECT_EQ(Take(s.c(), true, TypeCode::Int), nullptr);
}

TEST(Temporaries, RecordsTheReleaseLeavesAlone) {
  StatementFixture s;
  ReleaseTemporary(s.c(), nullptr);
  ReleaseTemporary(s.c(), reinterpret_cast<TempVarRecord*>(uintptr_t{4095}));
  TempVarRecord* pinned = HandOut(s, TypeCode::Int, false);
  pinned->pinned = 1;
  ReleaseTemporary(s.c(), pinned);
  EXPECT_EQ(pinned->inUse, 1);
  TempVarRecord* odd = HandOut(s, 100, false);  // a code that is never cached
  ReleaseTemporary(s.c(), odd);
  EXPECT_EQ(odd->inUse, 1);
  TempVarRecord* idle = HandOut(s, TypeCode::Int, false);
  idle->inUse = 0;
  ReleaseTemporary(s.c(), idle);
  EXPECT_EQ(*TempCacheHead(s.c(), false, TypeCode::Int), nullptr);  // nothing was cached
}

TEST(Temporaries, NativeFrameTemporariesWaitForTheStatementBoundary) {
  StatementFixture s(Target::X64, true);
  TYantCompiler* c = s.c();
  auto* f = s.Block<FuncRecord>();
  c->currentFunction = f;
  TempVarRecord* released = HandOut(s, TypeCode::Int, true);
  TempVarRecord* kept = HandOut(s, TypeCode::Int64, true);
  TempVarRecord* stat = HandOut(s, TypeCode::Int, false);
  released->nextTemp = kept;
  *FuncTempsHead(f) = released;
  ASSERT_TRUE(NoteStatementTemp(c, released));
  ASSERT_TRUE(NoteStatementTemp(c, kept));
  ASSERT_TRUE(NoteStatementTemp(c, kept));  // once
  EXPECT_EQ(c->StmtTempCount, 2u);

  ReleaseTemporary(c, released);
  ReleaseTemporary(c, released);  // twice: on the released list once
  ReleaseTemporary(c, stat);      // static: cached at once
  EXPECT_EQ(Take(c, true, TypeCode::Int), nullptr);
  EXPECT_EQ(c->ReleasedTemps, released);
  EXPECT_EQ(released->nextFree, nullptr);
  EXPECT_EQ(Take(c, false, TypeCode::Int), stat);

  RecycleStatementTemps(c);
  EXPECT_EQ(c->ReleasedTemps, nullptr);
  EXPECT_EQ(c->StmtTempCount, 0u);
  EXPECT_EQ(kept->inUse, 0);  // never released, reclaimed at the boundary
  EXPECT_EQ(Take(c, true, TypeCode::Int), released);
  EXPECT_EQ(Take(c, true, TypeCode::Int64), kept);

  // Another function's record is not released in native code.
  TempVarRecord* foreign = HandOut(s, TypeCode::Int, true);
  ReleaseTemporary(c, foreign);
  EXPECT_EQ(foreign->inUse, 1);
  EXPECT_EQ(c->ReleasedTemps, nullptr);
}

TEST(Temporaries, TheWalkDrawsTheBoundaryBeforeEachNativeStatement) {
  StatementFixture s(Target::X64, true);
  TYantCompiler* c = s.c();
  TempVarRecord* t = HandOut(s, TypeCode::Int, true);
  ASSERT_TRUE(NoteStatementTemp(c, t));
  ASSERT_EQ(s.Walk(s.Mark(1, 1)), StmtResult::Done);
  EXPECT_EQ(t->inUse, 0);
  EXPECT_EQ(Take(c, true, TypeCode::Int), t);
  // The 2048 places are a bound: the next hand-out is not registered.
  for (uint64_t i = 0; i < 2048; ++i) ASSERT_TRUE(NoteStatementTemp(c, HandOut(s, 6, true)));
  EXPECT_FALSE(NoteStatementTemp(c, HandOut(s, 6, true)));
  ResetStatementTemps(c);
  EXPECT_EQ(c->StmtTempCount, 0u);
}

}  // namespace
}  // namespace zav::codegen_test

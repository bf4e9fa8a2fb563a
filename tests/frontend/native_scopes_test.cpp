// The native block scope tables: block externs hidden when their block
// closes and found again by name, however many there are; function-local
// structures by owner and depth; retired locals; the innermost-block test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

// Variables that live as long as the test.
struct Vars {
  std::vector<VarRecord*> all;
  VarRecord* Make(const std::string& name) {
    all.push_back(NewNamedVar(name.c_str(), 6));
    return all.back();
  }
  ~Vars() {
    for (VarRecord* v : all) {
      FreeBlock(v->name);
      FreeBlock(v);
    }
  }
};

TEST(NativeScopes, ABlockExternIsHiddenAtItsBlocksEndAndFoundAgain) {
  TestParser parser;
  TPardex* p = parser.p;
  Vars vars;
  NativeScopeTables& t = p->frontContext->NativeScopes;
  VarRecord* g = vars.Make("g");
  VarRecord* other = vars.Make("other");
  t.nativeBlockDepth = 2;  // { { extern int g; } ...
  RegisterBlockExtern(p, g, t.nativeBlockDepth);
  RegisterBlockExtern(p, other, 1);
  RegisterBlockExtern(p, nullptr, 2);
  EXPECT_EQ(t.externCount, 2);
  EXPECT_EQ(IsHiddenBlockExtern(p, g), 0);
  EXPECT_EQ(FindHiddenBlockExtern(p, "g"), -1);
  t.nativeBlockDepth = 1;  // its "}"
  ForgetDeeperScopes(p);
  EXPECT_EQ(IsHiddenBlockExtern(p, g), 1);
  EXPECT_EQ(IsHiddenBlockExtern(p, other), 0);
  EXPECT_EQ(FindHiddenBlockExtern(p, "g"), 0);
  EXPECT_EQ(FindHiddenBlockExtern(p, "G"), -1);
  // A second "{ extern int g; }" reopens the same entry.
  t.externs[FindHiddenBlockExtern(p, "g")].level = 2;
  EXPECT_EQ(IsHiddenBlockExtern(p, g), 0);
  VarRecord* stranger = vars.Make("g");
  EXPECT_EQ(IsHiddenBlockExtern(p, stranger), 0);  // not registered
}

// The table grows: the externs of every block are hidden when it closes,
// the 300th as well as the first.
TEST(NativeScopes, BlockExternsGrowPastTheirFirstCapacity) {
  TestParser parser;
  TPardex* p = parser.p;
  Vars vars;
  NativeScopeTables& t = p->frontContext->NativeScopes;
  t.nativeBlockDepth = 1;
  for (int i = 0; i < 1000; ++i) RegisterBlockExtern(p, vars.Make("e" + std::to_string(i)), 1);
  EXPECT_EQ(t.externCount, 1000);
  EXPECT_GE(t.externCapacity, 1000);
  t.nativeBlockDepth = 0;
  ForgetDeeperScopes(p);
  for (int i : {0, 255, 256, 299, 999}) {
    EXPECT_EQ(IsHiddenBlockExtern(p, vars.all[static_cast<size_t>(i)]), 1) << i;
    EXPECT_EQ(FindHiddenBlockExtern(p, ("e" + std::to_string(i)).c_str()), i);
  }
}

TEST(NativeScopes, TwoFunctionsEachWithTheirOwnLocalStruct) {
  TestParser parser;
  TPardex* p = parser.p;
  NativeScopeTables& t = p->frontContext->NativeScopes;
  ClassRecord* inF = LooseClass("__loc_f_1_P", 6);
  ClassRecord* inG = LooseClass("__loc_g_2_P", 6);
  ClassRecord* deeper = LooseClass("__loc_g_3_P", 6);
  FuncRecord* f = NewFunc("f");
  FuncRecord* g = NewFunc("g");
  t.nativeBlockDepth = 1;
  ASSERT_EQ(RegisterLocalStruct(p, 1, f, "P", inF), 1);
  ASSERT_EQ(RegisterLocalStruct(p, 1, g, "P", inG), 1);
  EXPECT_EQ(FindInScopeStack(p, f, "P"), inF);
  EXPECT_EQ(FindInScopeStack(p, g, "P"), inG);
  t.nativeBlockDepth = 2;
  ASSERT_EQ(RegisterLocalStruct(p, 2, g, "P", deeper), 1);
  EXPECT_EQ(FindInScopeStack(p, g, "P"), deeper);  // the newest first
  EXPECT_STREQ(LocalStructSourceName(p, deeper), "P");
  t.nativeBlockDepth = 1;  // the inner block closes
  ForgetDeeperLocalStructs(p);
  EXPECT_EQ(FindInScopeStack(p, g, "P"), inG);
  EXPECT_EQ(t.localStructs[2].owner, nullptr);
  EXPECT_EQ(FindInScopeStack(p, f, "PP"), nullptr);
  EXPECT_EQ(FindInScopeStack(p, nullptr, "P"), nullptr);
  EXPECT_EQ(FindInScopeStack(p, f, nullptr), nullptr);
  ClassRecord* plain = LooseClass("Plain", 6);
  EXPECT_STREQ(LocalStructSourceName(p, plain), "Plain");
  for (ClassRecord* c : {inF, inG, deeper, plain}) FreeClassList(p, c);
  FreeFuncRecord(p, f);
  FreeFuncRecord(p, g);
}

TEST(NativeScopes, TheLocalStructTableHoldsTwoHundredFiftySix) {
  TestParser parser;
  TPardex* p = parser.p;
  ClassRecord* rec = LooseClass("S", 6);
  for (int i = 0; i < kMaxLocalStructs; ++i)
    ASSERT_EQ(RegisterLocalStruct(p, 0, nullptr, "S", rec), 1);
  EXPECT_EQ(RegisterLocalStruct(p, 0, nullptr, "S", rec), 0);
  EXPECT_EQ(p->frontContext->NativeScopes.localStructCount, kMaxLocalStructs);
  FreeClassList(p, rec);
}

TEST(NativeScopes, RetiredLocalsGrowAndAreSkipped) {
  TestParser parser;
  TPardex* p = parser.p;
  Vars vars;
  for (int i = 0; i < 200; ++i) RetireVariable(p, vars.Make("v" + std::to_string(i)));
  VarRecord* live = vars.Make("live");
  EXPECT_EQ(p->frontContext->NativeScopes.retiredCount, 200);
  EXPECT_EQ(p->frontContext->NativeScopes.retiredCapacity, 256);  // 64, 128, 256
  EXPECT_EQ(IsPointerListed(p, vars.all[0]), 1);
  EXPECT_EQ(IsPointerListed(p, vars.all[199]), 1);
  EXPECT_EQ(IsPointerListed(p, live), 0);
  p->frontContext->NativeScopes.retiredCount = 0;  // the function's body closed
  EXPECT_EQ(IsPointerListed(p, vars.all[0]), 0);
}

TEST(NativeScopes, InnermostBlockStopsAtTheMarkOfTheDepth) {
  TestParser parser;
  TPardex* p = parser.p;
  Vars vars;
  // Locals newest first: c b a; the block of depth 1 opened when a was the head.
  VarRecord* a = vars.Make("a");
  VarRecord* b = vars.Make("b");
  VarRecord* c = vars.Make("c");
  c->next = b;
  b->next = a;
  NativeScopeTables& t = p->frontContext->NativeScopes;
  EXPECT_EQ(IsInInnermostBlock(p, c, a), 1);  // depth 0: the whole list
  t.nativeBlockDepth = 1;
  t.blockVarMarks[0] = a;
  EXPECT_EQ(IsInInnermostBlock(p, c, c), 1);
  EXPECT_EQ(IsInInnermostBlock(p, c, b), 1);
  EXPECT_EQ(IsInInnermostBlock(p, c, a), 0);
  t.blockVarMarks[0] = nullptr;
  EXPECT_EQ(IsInInnermostBlock(p, c, a), 1);
  EXPECT_EQ(IsInInnermostBlock(p, nullptr, a), 0);
  c->next = nullptr;
  b->next = nullptr;
}

// The tables name records of one compilation: they end with its parser.
TEST(NativeScopes, TheReleaseOfAParserEmptiesThem) {
  TPardex* p = TPardex::Create();
  VarRecord* g = NewNamedVar("g", 6);
  g->next = p->globalVars;
  p->globalVars = g;
  RegisterBlockExtern(p, g, 1);
  RetireVariable(p, g);
  ClassRecord* s = LooseClass("S", 6);
  s->nextClass = p->classList;
  p->classList = s;
  RegisterLocalStruct(p, 1, nullptr, "S", s);
  p->frontContext->NativeScopes.nativeBlockDepth = 1;
  ReleaseParser(p);
  TestParser next;
  const NativeScopeTables& t = next.p->frontContext->NativeScopes;
  EXPECT_EQ(t.externCount, 0);
  EXPECT_EQ(t.externs, nullptr);
  EXPECT_EQ(t.retiredCount, 0);
  EXPECT_EQ(t.localStructCount, 0);
  EXPECT_EQ(t.nativeBlockDepth, 0);
  EXPECT_EQ(FindHiddenBlockExtern(next.p, "g"), -1);
}

}  // namespace
}  // namespace zav::frontend_test

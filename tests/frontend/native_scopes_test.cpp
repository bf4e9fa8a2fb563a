// The native block scope tables: block externs hidden when their block
// closes and found again by name, however many there are; function-local
// structures by owner and depth; retired locals; the innermost-block test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"

namespace zav::frontend_test {
namespace {

struct CleanScopes {
  CleanScopes() { ResetNativeScopes(); }
  ~CleanScopes() { ResetNativeScopes(); }
};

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
  CleanScopes clean;
  Vars vars;
  NativeScopeTables& t = Fx().NativeScopes;
  VarRecord* g = vars.Make("g");
  VarRecord* other = vars.Make("other");
  t.nativeBlockDepth = 2;  // { { extern int g; } ...
  RegisterBlockExtern(g, t.nativeBlockDepth);
  RegisterBlockExtern(other, 1);
  RegisterBlockExtern(nullptr, 2);
  EXPECT_EQ(t.externCount, 2);
  EXPECT_EQ(IsHiddenBlockExtern(g), 0);
  EXPECT_EQ(FindHiddenBlockExtern("g"), -1);
  t.nativeBlockDepth = 1;  // its "}"
  ForgetDeeperScopes();
  EXPECT_EQ(IsHiddenBlockExtern(g), 1);
  EXPECT_EQ(IsHiddenBlockExtern(other), 0);
  EXPECT_EQ(FindHiddenBlockExtern("g"), 0);
  EXPECT_EQ(FindHiddenBlockExtern("G"), -1);
  // A second "{ extern int g; }" reopens the same entry.
  t.externs[FindHiddenBlockExtern("g")].level = 2;
  EXPECT_EQ(IsHiddenBlockExtern(g), 0);
  VarRecord* stranger = vars.Make("g");
  EXPECT_EQ(IsHiddenBlockExtern(stranger), 0);  // not registered
}

// The table grows: the externs of every block are hidden when it closes,
// the 300th as well as the first.
TEST(NativeScopes, BlockExternsGrowPastTheirFirstCapacity) {
  CleanScopes clean;
  Vars vars;
  NativeScopeTables& t = Fx().NativeScopes;
  t.nativeBlockDepth = 1;
  for (int i = 0; i < 1000; ++i) RegisterBlockExtern(vars.Make("e" + std::to_string(i)), 1);
  EXPECT_EQ(t.externCount, 1000);
  EXPECT_GE(t.externCapacity, 1000);
  t.nativeBlockDepth = 0;
  ForgetDeeperScopes();
  for (int i : {0, 255, 256, 299, 999}) {
    EXPECT_EQ(IsHiddenBlockExtern(vars.all[static_cast<size_t>(i)]), 1) << i;
    EXPECT_EQ(FindHiddenBlockExtern(("e" + std::to_string(i)).c_str()), i);
  }
}

TEST(NativeScopes, TwoFunctionsEachWithTheirOwnLocalStruct) {
  CleanScopes clean;
  NativeScopeTables& t = Fx().NativeScopes;
  ClassRecord* inF = LooseClass("__loc_f_1_P", 6);
  ClassRecord* inG = LooseClass("__loc_g_2_P", 6);
  ClassRecord* deeper = LooseClass("__loc_g_3_P", 6);
  FuncRecord* f = NewFunc("f");
  FuncRecord* g = NewFunc("g");
  t.nativeBlockDepth = 1;
  ASSERT_EQ(RegisterLocalStruct(1, f, "P", inF), 1);
  ASSERT_EQ(RegisterLocalStruct(1, g, "P", inG), 1);
  EXPECT_EQ(FindInScopeStack(f, "P"), inF);
  EXPECT_EQ(FindInScopeStack(g, "P"), inG);
  t.nativeBlockDepth = 2;
  ASSERT_EQ(RegisterLocalStruct(2, g, "P", deeper), 1);
  EXPECT_EQ(FindInScopeStack(g, "P"), deeper);  // the newest first
  EXPECT_STREQ(LocalStructSourceName(deeper), "P");
  t.nativeBlockDepth = 1;  // the inner block closes
  ForgetDeeperLocalStructs();
  EXPECT_EQ(FindInScopeStack(g, "P"), inG);
  EXPECT_EQ(t.localStructs[2].owner, nullptr);
  EXPECT_EQ(FindInScopeStack(f, "PP"), nullptr);
  EXPECT_EQ(FindInScopeStack(nullptr, "P"), nullptr);
  EXPECT_EQ(FindInScopeStack(f, nullptr), nullptr);
  ClassRecord* plain = LooseClass("Plain", 6);
  EXPECT_STREQ(LocalStructSourceName(plain), "Plain");
  TPardex* p = TPardex::Create();
  for (ClassRecord* c : {inF, inG, deeper, plain}) FreeClassList(p, c);
  FreeFuncRecord(p, f);
  FreeFuncRecord(p, g);
  ReleaseParser(p);
}

TEST(NativeScopes, TheLocalStructTableHoldsTwoHundredFiftySix) {
  CleanScopes clean;
  ClassRecord* rec = LooseClass("S", 6);
  for (int i = 0; i < kMaxLocalStructs; ++i) ASSERT_EQ(RegisterLocalStruct(0, nullptr, "S", rec), 1);
  EXPECT_EQ(RegisterLocalStruct(0, nullptr, "S", rec), 0);
  EXPECT_EQ(Fx().NativeScopes.localStructCount, kMaxLocalStructs);
  TPardex* p = TPardex::Create();
  FreeClassList(p, rec);
  ReleaseParser(p);
}

TEST(NativeScopes, RetiredLocalsGrowAndAreSkipped) {
  CleanScopes clean;
  Vars vars;
  for (int i = 0; i < 200; ++i) RetireVariable(vars.Make("v" + std::to_string(i)));
  VarRecord* live = vars.Make("live");
  EXPECT_EQ(Fx().NativeScopes.retiredCount, 200);
  EXPECT_EQ(Fx().NativeScopes.retiredCapacity, 256);  // 64, 128, 256
  EXPECT_EQ(IsPointerListed(vars.all[0]), 1);
  EXPECT_EQ(IsPointerListed(vars.all[199]), 1);
  EXPECT_EQ(IsPointerListed(live), 0);
  Fx().NativeScopes.retiredCount = 0;  // the function's body closed
  EXPECT_EQ(IsPointerListed(vars.all[0]), 0);
}

TEST(NativeScopes, InnermostBlockStopsAtTheMarkOfTheDepth) {
  CleanScopes clean;
  Vars vars;
  // Locals newest first: c b a; the block of depth 1 opened when a was the head.
  VarRecord* a = vars.Make("a");
  VarRecord* b = vars.Make("b");
  VarRecord* c = vars.Make("c");
  c->next = b;
  b->next = a;
  NativeScopeTables& t = Fx().NativeScopes;
  EXPECT_EQ(IsInInnermostBlock(c, a), 1);  // depth 0: the whole list
  t.nativeBlockDepth = 1;
  t.blockVarMarks[0] = a;
  EXPECT_EQ(IsInInnermostBlock(c, c), 1);
  EXPECT_EQ(IsInInnermostBlock(c, b), 1);
  EXPECT_EQ(IsInInnermostBlock(c, a), 0);
  t.blockVarMarks[0] = nullptr;
  EXPECT_EQ(IsInInnermostBlock(c, a), 1);
  EXPECT_EQ(IsInInnermostBlock(nullptr, a), 0);
  c->next = nullptr;
  b->next = nullptr;
}

// The tables name records of one compilation: they end with its parser.
TEST(NativeScopes, TheReleaseOfAParserEmptiesThem) {
  CleanScopes clean;
  TPardex* p = TPardex::Create();
  VarRecord* g = NewNamedVar("g", 6);
  g->next = p->globalVars;
  p->globalVars = g;
  RegisterBlockExtern(g, 1);
  RetireVariable(g);
  ClassRecord* s = LooseClass("S", 6);
  s->nextClass = p->classList;
  p->classList = s;
  RegisterLocalStruct(1, nullptr, "S", s);
  Fx().NativeScopes.nativeBlockDepth = 1;
  ReleaseParser(p);
  EXPECT_EQ(Fx().NativeScopes.externCount, 0);
  EXPECT_EQ(Fx().NativeScopes.externs, nullptr);
  EXPECT_EQ(Fx().NativeScopes.retiredCount, 0);
  EXPECT_EQ(Fx().NativeScopes.localStructCount, 0);
  EXPECT_EQ(Fx().NativeScopes.nativeBlockDepth, 0);
  EXPECT_EQ(FindHiddenBlockExtern("g"), -1);
}

}  // namespace
}  // namespace zav::frontend_test

// ReleaseParser frees everything: the heap's own counters are back where
// they were before the parser was made, also after a parse that stopped
// with levels open and a statement unfinished.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/frontend.h"
#include "text/text.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

char* HeapName(const char* text) {
  const uint64_t n = std::strlen(text);
  auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  std::memcpy(copy, text, n + 1);
  return copy;
}

FuncRecord* NewFunc(const char* name) {
  auto* f = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
  const uint64_t n = std::strlen(name);
  char* text = AllocCh(reinterpret_cast<uint64_t*>(&f->name), static_cast<int64_t>(n + 1));
  std::memcpy(text, name, n);
  return f;
}

template <typename T>
T* NewRecord() {
  return static_cast<T*>(AllocSFill(sizeof(T), 0));
}

// Everything the front end can hang from a parser, with levels left open:
// a braced block and a brace-less if body inside it, and an unfinished
// statement.
void FillParser(TestParser& t) {
  TPardex* p = t.p;
  t.Int(1);
  t.Op(ExprOp::Plus);
  t.Text("text");
  NewBlockNode(p, 0);
  NewBlockNode(p, 1);  // {
  t.Int(2);
  NewBlockNode(p, 0);
  t.Int(3);
  p->conditionFlag = 1;
  p->OnHeaderClosed();  // if (3) without its statement
  t.Op(ExprOp::UnMinus);
  t.Text("pending");

  VarRecord* object = NewVar("object", 27);
  object->ownVariables = NewVar("inner");
  object->ownVariables->ownVariables = NewVar("innermost");
  object->ownFunctions = NewFunc("method");
  object->ownFunctions->params = NewVar("param");
  object->next = p->globalVars;
  p->globalVars = object;
  p->externVars = NewVar("ext");
  p->externVars->next = NewVar("ext2");

  FuncRecord* f = NewFunc("builtin");
  f->params = NewVar("a");
  f->params->next = NewVar("b");
  f->locals = NewVar("l");
  f->next = NewFunc("second");
  p->funcList = f;

  auto* c1 = NewRecord<ConstFileEntry>();
  c1->name = HeapName("ONE");
  c1->next = NewRecord<ConstFileEntry>();
  c1->next->name = HeapName("TWO");
  p->constList = c1;
  p->lateCalls = NewRecord<LateCallRecord>();
  p->lateCalls->name = HeapName("later");
  p->lateCalls->next = NewRecord<LateCallRecord>();
  p->compilerList = NewRecord<CompilerListRecord>();
  p->compilerList->next = NewRecord<CompilerListRecord>();

  auto* cls = NewRecord<ClassRecord>();
  cls->name = HeapName("Shape");
  cls->kind = 1;
  cls->membersFirst = NewVar("width");
  cls->methods = NewFunc("Area");
  cls->methods->locals = NewVar("x");
  cls->basesFirst = NewRecord<BaseEntry>();
  cls->basesFirst->name = HeapName("Base");
  cls->nested = NewRecord<ClassRecord>();
  cls->nested->name = HeapName("Inner");
  cls->nextClass = p->classList;
  p->classList = cls;
  static const char kTableName[] = "Borrowed";
  auto* binary = NewRecord<ClassRecord>();
  binary->name = const_cast<char*>(kTableName);
  binary->kind = 2;
  binary->nextClass = p->classList;
  p->classList = binary;

  p->evalTemps = NewRecord<EvalTempRecord>();
  p->evalTemps->link = NewRecord<EvalTempRecord>();
  AllocCh(&p->shaderName, 8);
  AllocCh(&p->lastWord, 8);
  AllocCh(&p->pendingLibName, 8);
}

TEST(Release, UnclosedLevelsAndEveryListAreFreed) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    FillParser(t);
    EXPECT_NE(t.p->parentFirst, nullptr);
    EXPECT_NE(t.p->ItemFirst(), nullptr);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// An item's own blocks go with it whichever of them it has: a member
// chain, an evaluation buffer, subscript lists of the operand and of its
// member, each alone, all of them, and none, on the second item of three.
TEST(Release, WhatAnItemOwnsGoesWithIt) {
  MakeTheSharedTables();
  enum : unsigned { kChain = 1, kBuffer = 2, kSubscripts = 4, kMemberSubscripts = 8 };
  for (const unsigned owned : {0u, +kChain, +kBuffer, +kSubscripts, +kMemberSubscripts,
                               kChain | kBuffer | kSubscripts | kMemberSubscripts}) {
    const HeapUse before = MeasureHeap();
    {
      TestParser t;
      t.Int(1);
      ExprOperand* item = t.Op(ExprOp::Plus);
      t.Int(2);
      ASSERT_NE(item, nullptr);
      if ((owned & kChain) != 0) item->memberChain = NewRecord<MemberLink>();
      if ((owned & kBuffer) != 0) item->evalBuffer = AllocSFill(24, 0);
      if ((owned & kSubscripts) != 0) {
        item->Idx = NewRecord<ExprOperand>();
        item->IdxCnt = 1;
      }
      if ((owned & kMemberSubscripts) != 0) {
        item->MmbrIdx = NewRecord<ExprOperand>();
        item->MmbrIdxCnt = 1;
      }
      t.p->FreeExprItems();
    }
    EXPECT_EQ(MeasureHeap(), before) << "owned " << owned;
  }
}

TEST(Release, TheCopiesOfANativeWalkAreFreed) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    VarRecord* a = NewVar("a");
    VarRecord* b = NewVar("b");
    a->next = b;
    b->next = t.p->globalVars;
    t.p->globalVars = a;
    auto* link = static_cast<MemberLink*>(AllocSFill(sizeof(MemberLink), 0));
    link->member = b;
    t.p->nativeMode = 1;
    ExprOperand* item = t.Named(13, a);
    item->memberChain = link;
    t.p->ResetExprItems();
    t.p->ResetExprItems();
    EXPECT_NE(item->workRecord, nullptr);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

TEST(Release, AFreshParserAndAParsedOneAreFreed) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  ReleaseParser(TPardex::Create());
  EXPECT_EQ(MeasureHeap(), before);
  {
    ParseFixture f;
    f.Parse("a + (b - ) c 12 `");
    f.Parse("- x");
  }
  EXPECT_EQ(MeasureHeap(), before);
}

// The items of the statement being read when the parse stopped are freed
// with the parser, once: a list that a node holds goes with the node.
TEST(Release, PendingItemsThatANodeHoldsAreFreedOnce) {
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    TestParser t;
    t.Int(4);
    t.Op(ExprOp::Plus);
    ASSERT_NE(t.Text("shared"), nullptr);
    ExprOperand* first = t.p->ItemFirst();
    ExprOperand* last = t.p->ItemLast();
    NewBlockNode(t.p, 0);
    // The compiler points the item list at a node's items to walk them.
    t.p->firstNode = &first->base;
    t.p->lastNode = &last->base;
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test

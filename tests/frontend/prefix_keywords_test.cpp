// The operators written as words: the items of new, clone, print and
// DLL_LoadFunctions, the contexts they leave and the DLL import record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// Each makes one prefix-operator item of code 2, told apart by its
// argument, and leaves an operand expected.
TEST(PrefixKeywords, TheirItems) {
  const struct {
    ScanHandler handler;
    uint64_t argument;
    const char* dumped;
  } rows[] = {
      {&OnNew, 1, "new"},
      {&OnClone, 2, "clone"},
      {&OnPrint, 3, "print"},
      {&OnDllLoadFunctions, 0, "dll"},
  };
  for (const auto& row : rows) {
    TestParser t;
    EXPECT_EQ(row.handler(t.s(), nullptr), ScanDone) << row.dumped;
    ExprOperand* item = t.p->ItemLast();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(DumpItem(item), row.dumped);
    EXPECT_EQ(item->base.kind, ItemOperator);
    EXPECT_EQ(item->base.parsedKind, ItemOperator);
    EXPECT_EQ(item->base.unary, 1);
    EXPECT_EQ(item->base.code, 2);
    EXPECT_EQ(item->base.aux, row.argument);
    if (row.handler == &OnPrint) {
      EXPECT_EQ(t.s()->context, t.p->pairContext);
      PopContext(t.s(), 1);
    }
    EXPECT_EQ(t.s()->context, t.p->operatorContext);
    EXPECT_EQ(t.s()->contextData, 2u);
    EXPECT_TRUE(t.messages.empty());
  }
}

TEST(PrefixKeywords, OperandsOfNewAndClone) {
  ParseFixture f;
  f.Parse("a = clone b; c = new d;");
  // clone's operand is a variable; new's a class name, kept as text.
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @1: 1282:a = clone 1282:b\n  stmt @1: 1282:c = new \"d\"\n");
  EXPECT_TRUE(f.messages.empty());
}

// print as the brace-less body of else, do, case, try and catch drops the
// statement-header context and is that body's statement.
TEST(PrefixKeywords, PrintAsABodyWithoutBraces) {
  for (int64_t kind : {BlockKind::Else, BlockKind::Do, BlockKind::Case, BlockKind::Try,
                       BlockKind::Catch}) {
    TestParser t;
    t.p->conditionFlag = static_cast<uint64_t>(kind);
    PushContext(t.s(), t.p->nativeStartContext, static_cast<uint64_t>(kind));
    EXPECT_EQ(OnPrint(t.s(), nullptr), ScanDone) << kind;
    PopContext(t.s(), 2);
    EXPECT_EQ(t.s()->context, 1u) << kind;
  }
  ParseFixture f;
  AddFunction(f.parser, "print")->kind = 3;
  f.Parse("if (a) x; else print(1); y;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:x\n  else @1: print( 1@1 )@1\n"
            "  stmt @1: 1282:y\n");
  EXPECT_TRUE(f.messages.empty());
}

// print is refused in native code before any item is made.
TEST(PrefixKeywords, NativePrint) {
  TestParser t;
  t.p->nativeMode = 1;
  EXPECT_EQ(OnPrint(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.messages, std::vector<std::string>{
                            "'print' keyword not allowed in native mode ?????? use Vprint(...) or "
                            "a write syscall"});
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  EXPECT_EQ(t.s()->context, 1u);
}

// DLL_LoadFunctions makes a zero-filled import record at the head of the
// list, takes the pending library name, and gives the functions of its
// block the m_stack convention.
TEST(PrefixKeywords, DllImportRecords) {
  TestParser t;
  TPardex* p = t.p;
  EXPECT_EQ(OnDllLoadFunctions(t.s(), nullptr), ScanDone);
  DllImportRecord* first = p->dllRecords;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->libraryName, 0u);
  EXPECT_EQ(first->firstFunction, nullptr);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(ItemRecord(p->ItemLast()), reinterpret_cast<uint64_t>(first));
  EXPECT_EQ(p->dllState, 1u);
  EXPECT_EQ(p->callConv, 1u);

  ChunkText(reinterpret_cast<char**>(&p->pendingLibName), "libz.so.1");
  p->callConv = 0x100;
  EXPECT_EQ(OnDllLoadFunctions(t.s(), nullptr), ScanDone);
  DllImportRecord* second = p->dllRecords;
  EXPECT_EQ(second->next, first);
  EXPECT_STREQ(reinterpret_cast<const char*>(second->libraryName), "libz.so.1");
  EXPECT_EQ(p->pendingLibName, 0u);
  EXPECT_EQ(p->callConv, 0x101u);
}

}  // namespace
}  // namespace zav::frontend_test

// The store-query blocks: the operator item, the block text with its
// placeholders, and the host variables as the statement's child.
#include <gtest/gtest.h>

#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

TEST(QueryBlocks, TextParametersAndStatement) {
  const DumpCase rows[] = {
      // Two marks: placeholders 1 and 2 in the text, the names as the
      // child's items in mark order; a ";" stays in the text.
      {"int x; int y; corvane { select a from b where c = &y and d = &x; order }",
       "tree:\n"
       "  stmt @1: decl:18:x\n"
       "  stmt @1: decl:18:y\n"
       "  stmt @1: query16 \" select a from b where c = &1  and d = &2 ; order \"\n"
       "    stmt @0: 18:y 18:x\n",
       {}},
      // No mark and no ";": one text operand, no child.
      {"corvaneg {select * from t}", "tree:\n  stmt @1: query17 \"select * from t\"\n", {}},
      // The block as a brace-less body: the body ends with it.
      {"int x; if (x) corvane { a &x } x = 1;",
       "tree:\n"
       "  stmt @1: decl:18:x\n"
       "  if @1: ( 18:x@1 )@1\n"
       "    stmt @1: query16 \" a &1  \"\n"
       "      stmt @0: 18:x\n"
       "  stmt @1: 18:x = 1\n",
       {}},
  };
  for (const DumpCase& row : rows) {
    SCOPED_TRACE(row.source);
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(f.Tree(), row.dump);
    EXPECT_EQ(f.messages, row.messages);
  }
}

// Native code refuses either keyword before any item is made.
TEST(QueryBlocks, RefusedInNativeCode) {
  {
    TestParser t;
    t.p->nativeMode = kNativeForm;
    EXPECT_EQ(OnCorvaneBlock(t.s(), nullptr), ScanError);
    EXPECT_EQ(OnCorvanegBlock(t.s(), nullptr), ScanError);
    EXPECT_EQ(t.p->firstNode, nullptr);
    EXPECT_EQ(t.s()->context, 1u);
    EXPECT_EQ(t.messages,
              (std::vector<std::string>{
                  "'corvane{}' blocks not allowed in native mode (database DSL is ZAV-High only)",
                  "'corvaneg{}' blocks not allowed in native mode (database DSL is ZAV-High only)"}));
  }
  // The default form: the item and the context of the block to come.
  TestParser t;
  EXPECT_EQ(OnCorvanegBlock(t.s(), nullptr), ScanDone);
  ExprOperand* item = t.p->ItemLast();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->base.parsedKind, ItemOperator);
  EXPECT_EQ(item->base.unary, 1);
  EXPECT_EQ(item->base.code, 2);
  EXPECT_EQ(item->base.aux, 17u);
  EXPECT_EQ(t.s()->context, t.p->ctxQueryBlock);
}

}  // namespace
}  // namespace zav::frontend_test

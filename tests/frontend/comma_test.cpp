// The comma beyond argument lists: declaration lists, statement-level
// chains, for headers, class members, base lists and attrib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

TEST(Commas, AtStatementLevel) {
  const BodyCase rows[] = {
      // Every declarator of a list gets the list's type again.
      {0, "int m, n; string s, t;",
       "  stmt @1: decl:16:m\n  stmt @1: decl:16:n\n  stmt @1: decl:16:s\n  stmt @1: decl:16:t\n",
       {}},
      // Expressions chained by commas are statements of their own; inside
      // a brace-less body they stay in it, and its ";" closes it.
      {0, "x = 1, y = 2;", "  stmt @1: 1282:x = 1\n  stmt @1: 1282:y = 2\n", {}},
      {0, "if (c) a, b; d;",
       "  if @1: ( 1282:c@1 )@1\n    stmt @1: 1282:a\n    stmt @1: 1282:b\n  stmt @1: 1282:d\n", {}},
      // The body of a loop opens a level under its first expression, whose
      // node keeps the loop's implicitBody: the loop closes with the ";".
      {0, "for (;;) a, b; e;",
       "  for @1\n    stmt @1\n    stmt @1\n    stmt @1\n    stmt implicit @1: 1282:a\n"
       "      stmt @1: 1282:b\n  stmt @1: 1282:e\n",
       {}},
      // Arguments are the base's.
      {0, "f(a, b);", "  stmt @1: f( 1282:a@1 ,@1 1282:b@1 )@1\n", {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row);
}

// A comma in the condition of a for header, or anywhere in a foreach
// header, is refused.
TEST(Commas, WhereLoopHeadersRefuseThem) {
  for (const char* source : {"void g() { for (i = 0; i < j, k; i++) x; }",
                             "void g() { foreach (a, b; c; d) x; }"}) {
    EXPECT_EQ(FirstMessage(source), "error: Unexpected ','") << source;
  }
}

// A name after a comma of a brace initializer is a value in both forms,
// not the next declarator.
TEST(Commas, TheElementsOfABraceInitializerAreValues) {
  for (uint64_t native : {0, 1}) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.parser->nativeMode = native;
    AddGlobal(f.parser, "limit", 6)->storage = 18;
    AddFunction(f.parser, "h")->kind = 1;
    f.Parse("int v[] = { 1, limit, h(1, 2) };");
    EXPECT_EQ(f.Tree(),
              "tree:\n  stmt @1: decl:18:v = _\n    stmt @1: 1\n    stmt @1: 18:limit\n"
              "    stmt @1: h( 1@1 ,@1 2@1 )@1\n")
        << native;
    EXPECT_EQ(f.parser->funcList->next, nullptr) << native;
    EXPECT_TRUE(f.messages.empty()) << native;
    EXPECT_STREQ(f.parser->globalVars->name, "v") << native;
    EXPECT_STREQ(f.parser->globalVars->next->name, "limit") << native;
  }
}

// Class members: a list declares each; a comma that follows no declarator
// is refused.
TEST(Commas, MemberLists) {
  ParseFixture f;
  f.parser->driverCompile = 1;
  ClassRecord* c = AddClass(f.parser, "C");
  c->bodyState = 1;
  f.parser->currentClass = c;
  f.parser->classKind = 1;
  f.Parse("int a, b; , }");
  ASSERT_NE(c->membersFirst, nullptr);
  EXPECT_STREQ(c->membersFirst->name, "a");
  ASSERT_NE(c->membersFirst->next, nullptr);
  EXPECT_STREQ(c->membersFirst->next->name, "b");
  EXPECT_EQ(c->membersLast, c->membersFirst->next);
  EXPECT_EQ(f.messages, std::vector<std::string>{"error: Unexpected ','"});
  EXPECT_EQ(c->bodyState, 2);
}

TEST(Commas, BaseListsAndAttrib) {
  TestParser t;
  TSyntax* s = t.s();
  PushContext(s, t.p->ctxBaseList, 2);
  EXPECT_EQ(t.p->OnComma(), ScanDone);
  EXPECT_EQ(s->context, t.p->ctxBaseList);
  EXPECT_EQ(s->contextData, 3u);
  ClearContexts(s);
  PushContext(s, t.p->ctxAttrib, kAttribName);
  EXPECT_EQ(t.p->OnComma(), ScanDone);
  EXPECT_EQ(s->context, t.p->ctxAttrib);
  EXPECT_EQ(s->contextData, static_cast<uint64_t>(kAttribComma));
  EXPECT_TRUE(t.messages.empty());
}

}  // namespace
}  // namespace zav::frontend_test

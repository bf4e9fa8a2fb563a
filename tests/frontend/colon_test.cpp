// The colon in its seven roles and the "?" of the conditional operator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// The conditional: the items c, 43, a, 44, b at the depth of their place.
TEST(Conditionals, ItemsOfTheConditional) {
  const BodyCase rows[] = {
      {0, "x = c ? a : b;", "  stmt @1: 1282:x = 1282:c ? 1282:a : 1282:b\n", {}},
      {0, "x = c1 ? a : c2 ? b : d;",
       "  stmt @1: 1282:x = 1282:c1 ? 1282:a : 1282:c2 ? 1282:b : 1282:d\n", {}},
      {0, "x = (c ? a : b) + 1;",
       "  stmt @1: 1282:x = ( 1282:c@1 ?@1 1282:a@1 :@1 1282:b@1 )@1 + 1\n", {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row);
}

TEST(Conditionals, TheContextsBetweenTheHalves) {
  TestParser t;
  TSyntax* s = t.s();
  t.Operand(1282, 0);  // c, in ctxOperandDone
  ASSERT_EQ(s->context, t.p->operandContext);
  EXPECT_EQ(OnQuestion(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, t.p->operatorContext);
  EXPECT_EQ(s->contextData, 43u);
  PopContext(s, 1);
  EXPECT_EQ(s->context, t.p->ctxAfterQuestion);
  PushContext(s, t.p->operatorContext, 43);
  t.Operand(1282, 0);  // a
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, t.p->operatorContext);
  EXPECT_EQ(s->contextData, 44u);
  PopContext(s, 1);
  EXPECT_EQ(s->context, 1u);
  EXPECT_EQ(DumpItems(t.p->ItemFirst()), "1282:? ? 1282:? :");
  EXPECT_EQ(t.p->ItemFirst()->listNext->base.unary, 0);
}

// "?" where no condition was read: refused, nothing changed; at the
// statement level it only opens its context.
TEST(Conditionals, WhereAQuestionMarkMayNotStand) {
  for (const char* source : {"void g() { x = a + ?; }", "void g() { f(?); }"}) {
    EXPECT_EQ(FirstMessage(source), "error: Unexpected '?'") << source;
  }
  TestParser t;
  EXPECT_EQ(OnQuestion(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->context, t.p->ctxAfterQuestion);
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  // a ? : b: after "?" an operand is expected, and ":" is none.
  EXPECT_EQ(FirstMessage("void g() { x = a ? : b; }"), "error: Unexpected ':'");
}

// Labels, case and default.
TEST(Colons, LabelsAndCaseSections) {
  const BodyCase rows[] = {
      {0, "start: x;", "  label @1: 1282:start\n  stmt @1: 1282:x\n", {}},
      {0, "switch (v) { case 3: a; case 4: c; default: b; }",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: 3\n      stmt @1: 1282:a\n    case @1: 4\n"
       "      stmt @1: 1282:c\n    default @1\n      stmt @1: 1282:b\n",
       {}},
      // Labels stacked on one statement are sibling sections, the empty
      // ones first, in both forms.
      {0, "switch (v) { case 1: case 2: a; default: case 3: b; case 4: }",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: 1\n    case @1: 2\n      stmt @1: 1282:a\n"
       "    default @1\n    case @1: 3\n      stmt @1: 1282:b\n    case @1: 4\n",
       {}},
      {1, "switch (v) { case 1: case 2: a; default: case 3: b; case 4: }",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: 1\n    case @1: 2\n      stmt @1: 1282:a\n"
       "    default @1\n    case @1: 3\n      stmt @1: 1282:b\n    case @1: 4\n",
       {}},
      // A statement before the first label stays in the switch's level.
      {0, "switch (v) { x; case 1: a; }",
       "  switch @1: ( 1282:v@1 )@1\n    stmt @1: 1282:x\n    case @1: 1\n      stmt @1: 1282:a\n", {}},
      // default may come first in both forms.
      {0, "switch (v) { default: a; case 1: b; }",
       "  switch @1: ( 1282:v@1 )@1\n    default @1\n      stmt @1: 1282:a\n    case @1: 1\n"
       "      stmt @1: 1282:b\n",
       {}},
      // A case value may begin with an operator or a bracket.
      {0, "switch (v) { case -1: a; case (2): b; case -(3) + 4: c; }",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: neg 1\n      stmt @1: 1282:a\n"
       "    case @1: ( 2@1 )@1\n      stmt @1: 1282:b\n    case @1: neg ( 3@1 )@1 + 4\n"
       "      stmt @1: 1282:c\n",
       {}},
      {1, "switch (v) { case -1: a; case (2): b; case -(3) + 4: c; }",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: neg 1\n      stmt @1: 1282:a\n"
       "    case @1: ( 2@1 )@1\n      stmt @1: 1282:b\n    case @1: neg ( 3@1 )@1 + 4\n"
       "      stmt @1: 1282:c\n",
       {}},
      // The default form: once a switch header closed in the function, a
      // name and ":" open a case section; native code keeps it a label.
      {0, "switch (v) { case 1: a; } later: b;",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: 1\n      stmt @1: 1282:a\n  case @1: 1282:later\n"
       "    stmt @1: 1282:b\n",
       {}},
      {1, "switch (v) { case 1: a; } later: b;",
       "  switch @1: ( 1282:v@1 )@1\n    case @1: 1\n      stmt @1: 1282:a\n"
       "  label @1: 1282:later\n  stmt @1: 1282:b\n",
       {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row);
}

TEST(Colons, WhereAColonMayNotStand) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"void g() { x = a + : b; }", "error: Unexpected ':'"},
      {"void g() { f(a : b); }", "error: Unexpected ':'"},
      {"int :", "error: Unexpected ':', undefined class/namespace?"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.parser->driverCompile = 1;
    f.parser->switchBody = row.source[0] == 'i' ? 1 : 0;
    f.Parse(row.source);
    ASSERT_FALSE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.messages.front(), row.message) << row.source;
    EXPECT_EQ(f.parser->scanner->context, 1u) << row.source;
  }
}

// The colons of class declarations, from the contexts their words leave.
TEST(Colons, ClassRoles) {
  TestParser t;
  TPardex* p = t.p;
  TSyntax* s = t.s();
  // An access label: the members that follow get its access.
  PushContext(s, p->ctxAccessLabel, 1);
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(p->sectionAccess, 1);
  EXPECT_EQ(s->context, 1u);
  // A qualifier: Outer::Inner.
  PushContext(s, p->ctxAfterName, 0);
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, p->ctxFirstColon);
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, p->ctxScopeMember);
  ClearContexts(s);
  // A base list after a class header.
  p->classKind = 1;
  PushContext(s, p->ctxClassHeader, 0);
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, p->ctxBaseList);
  EXPECT_EQ(s->contextData, 0u);
  EXPECT_EQ(p->baseAccess, 1);
  ClearContexts(s);
  // A class-typed word followed by "::" inside brackets.
  PushContext(s, p->bracketContext, 0);
  p->pendingType = TypeCode::Object;
  EXPECT_EQ(OnColon(s, nullptr), ScanDone);
  EXPECT_EQ(s->context, p->ctxFirstColon);
  PopContext(s, 1);
  EXPECT_EQ(s->context, p->bracketContext);
  EXPECT_TRUE(t.messages.empty());
}

// A class-typed word at the statement level followed by "::": in the
// default form only when the second colon follows at once.
TEST(Colons, ClassQualifiersAtTheStatementLevel) {
  for (uint64_t native : {0, 1}) {
    for (const char* text : {"::", ": "}) {
      TestParser t;
      std::string buffer = text;
      SetScanBuf(t.s(), buffer.data(), buffer.size());
      t.s()->offset = 0;
      t.p->nativeMode = native;
      t.p->pendingType = TypeCode::Object;
      t.p->lookupClass = AddClass(t.p, "C");
      const bool qualifier = native == 1 || text[1] == ':';
      const int64_t r = OnColon(t.s(), nullptr);
      EXPECT_EQ(t.s()->context == t.p->ctxFirstColon, qualifier) << native << " " << text;
      if (qualifier) {
        EXPECT_EQ(r, ScanDone);
        EXPECT_EQ(t.p->pendingType, 0);
      }
    }
  }
}

// Native code: "::" before a name goes to the global-scope qualifier, and
// the scan resumes after the second colon.
TEST(Colons, TheNativeGlobalQualifier) {
  TestParser t;
  std::string buffer = "::f(";
  SetScanBuf(t.s(), buffer.data(), buffer.size());
  t.s()->offset = 0;
  t.p->nativeMode = 1;
  EXPECT_EQ(OnColon(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.s()->offset, 1u);
  EXPECT_EQ(t.p->frontContext->DeclWords.globalScopeMark, 1u);
  EXPECT_EQ(t.p->frontContext->GlobalScope.start, 2u);
  EXPECT_EQ(t.p->frontContext->GlobalScope.length, 1u);
  t.p->frontContext->DeclWords.globalScopeMark = 0;
}

}  // namespace
}  // namespace zav::frontend_test

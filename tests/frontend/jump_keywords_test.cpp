// return, break, continue, the breakpoint word and the loop keywords: the
// nodes they make, the else bodies they open, and where each is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

TEST(Jumps, TheirNodes) {
  const BodyCase rows[] = {
      {0, "return a + 1; b;", "  return @1\n    stmt @1: 1282:a + 1\n  stmt @1: 1282:b\n", {}},
      {0, "return; b;", "  return @1\n  stmt @1: 1282:b\n", {}},
      {0, "while (c) { break; continue; }",
       "  while @1: ( 1282:c@1 )@1\n    break @1\n    continue @1\n", {}},
      // After else the keyword's node is the child of the else node.
      {0, "if (a) x; else return y;",
       "  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:x\n  else @1\n    return implicit @1\n"
       "      stmt @1: 1282:y\n",
       {}},
      {0, "while (c) if (a) x; else break;",
       "  while @1: ( 1282:c@1 )@1\n    if implicit @1: ( 1282:a@1 )@1\n      stmt @1: 1282:x\n"
       "    else implicit @1\n      break @1\n",
       {}},
      // A brace-less loop body that is a return: the return node is the
      // loop's fourth child and closes with its statement.
      {0, "for (;;) return x; y;",
       "  for @1\n    stmt @1\n    stmt @1\n    stmt @1\n    return implicit @1\n"
       "      stmt @1: 1282:x\n  stmt @1: 1282:y\n",
       {}},
      // The breakpoint takes the items gathered so far into its node.
      {0, "a = 1 BP; b;", "  bp @1: 1282:a = 1\n  stmt @1: 1282:b\n", {}},
      {1, "BP;", "  bp @1\n", {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row);
}

TEST(Jumps, WhereTheyAreRefused) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"do return x;", "error: Unexpected 'return'"},
      // The if is refused first: its condition stands in brackets.
      {"if return;",
       "error: Unexpected 'if' without a bracket: its condition stands in brackets, as in if (a > 0) { ... }"},
      {"x return;", "error: Unexpected 'return'"},
      {"x = break;", "error: Unexpected 'break'"},
      {"x = continue;", "error: Unexpected 'continue'"},
      // In a for header the keyword stands at a part's start; its ";" is
      // refused there.
      {"for (i = 0; break; i++) x;", "error: Unexpected ';'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FirstMessage(std::string("void g() { ") + row.source + " }"), row.message)
        << row.source;
  }
}

// Native code: return outside a function is reported once and still taken.
TEST(Jumps, NativeReturnAtFileScope) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("return 1;");
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"error: return at file scope: a statement outside any "
                                     "function (only declarations are allowed there)"});
  EXPECT_EQ(f.Tree(), "tree:\n  return @1\n    stmt @1: 1\n");  // no statement began before it
}

TEST(Loops, TheirNodes) {
  const BodyCase rows[] = {
      // Two loops nested without braces: the inner for is the only child
      // of a loop-body node, the outer loop's fourth child.
      {0, "for (;;) for (;;) x; y;",
       "  for @1\n    stmt @1\n    stmt @1\n    stmt @1\n    loopbody implicit @1\n"
       "      for implicit @1\n        stmt @1\n        stmt @1\n        stmt @1\n"
       "        stmt @1: 1282:x\n  stmt @1: 1282:y\n",
       {}},
      // A foreach there is the fourth child itself.
      {0, "for (;;) foreach (a; b; c) x;",
       "  for @1\n    stmt @1\n    stmt @1\n    stmt @1\n    foreach implicit @1\n"
       "      stmt @1: 1282:a\n      stmt @1: 1282:b\n      stmt @1: 1282:c\n      stmt @1: 1282:x\n",
       {}},
      // else and a loop: the loop is the only child of the else node.
      {0, "if (a) x; else for (;;) y;",
       "  if @1: ( 1282:a@1 )@1\n    stmt @1: 1282:x\n  else @1\n    for implicit @1\n"
       "      stmt @1\n      stmt @1\n      stmt @1\n      stmt @1: 1282:y\n",
       {}},
  };
  for (const BodyCase& row : rows) ExpectBody(row);
}

TEST(Loops, WhereTheyAreRefused) {
  const struct {
    uint64_t native;
    const char* source;
    const char* message;
  } rows[] = {
      {0, "x = for;", "error: Unexpected 'for'"},
      {0, "x = foreach;", "error: Unexpected 'foreach'"},
      {1, "foreach (a; b; c) x;",
       "error: 'foreach' not allowed in native mode ?????? use a typed for(int i=...; "
       "i<count; i++) loop"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FirstMessage(std::string("void g() { ") + row.source + " }", row.native),
              row.message)
        << row.source;
  }
  // A refused foreach changes no state.
  TestParser t;
  t.p->nativeMode = 1;
  t.p->conditionFlag = BlockKind::LoopBody;
  EXPECT_EQ(OnForeach(t.s(), nullptr), ScanError);
  EXPECT_EQ(t.p->conditionFlag, static_cast<uint64_t>(BlockKind::LoopBody));
  EXPECT_EQ(t.p->levelFirst, nullptr);
  EXPECT_EQ(t.s()->context, 1u);
}

// The keywords record the pending loop and its header context; for clears
// the separator count.
TEST(Loops, ThePendingLoop) {
  TestParser t;
  t.p->forSeparators = 5;
  EXPECT_EQ(OnFor(t.s(), nullptr), ScanDone);
  EXPECT_EQ(t.p->conditionFlag, static_cast<uint64_t>(BlockKind::For));
  EXPECT_EQ(t.p->forSeparators, 0u);
  EXPECT_EQ(t.s()->context, t.p->nativeStartContext);
  EXPECT_EQ(t.s()->contextData, static_cast<uint64_t>(BlockKind::For));
}

// A keyword named by "$" in a literal is the variable's name.
TEST(Jumps, KeywordsAfterADollarAreNames) {
  TestParser t;
  PushContext(t.s(), t.p->ctxStringVar, 0);
  for (ScanHandler h : {&OnReturn, &OnBreak, &OnContinue, &OnBreakpoint, &OnFor, &OnForeach,
                        &OnNew, &OnClone, &OnPrint, &OnDllLoadFunctions}) {
    EXPECT_EQ(h(t.s(), nullptr), ScanPass);
  }
  EXPECT_EQ(t.p->ItemFirst(), nullptr);
  EXPECT_EQ(t.s()->context, t.p->ctxStringVar);
}

}  // namespace
}  // namespace zav::frontend_test

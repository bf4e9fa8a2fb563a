// Scoped names, rescans of generated text, and the assignment sign's
// pure-virtual tail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

// Q::name: a member of Q is a variable operand of kind 13; otherwise an
// unresolved qualified reference waits for its call arguments.
TEST(ScopedNames, UsesAfterAQualifier) {
  TestParser t;
  ClassRecord* q = AddClass(t.p, "Q");
  AddMember(q, "count");
  t.p->lookupClass = q;
  EXPECT_EQ(ScopedNameWord(t.p, "count", 5, 0), ScanDone);
  EXPECT_EQ(DumpItem(t.p->ItemLast()), "13:count");
  EXPECT_EQ(t.p->lookupClass, nullptr);

  t.p->FreeExprItems();
  ClearContexts(t.s());
  const uint64_t depth = t.p->depth;
  t.p->lookupClass = q;
  t.p->currentClass = q;
  EXPECT_EQ(ScopedNameWord(t.p, "Make", 4, 0), ScanDone);
  ExprOperand* e = t.p->ItemLast();
  EXPECT_EQ(e->operandKind, 23);
  EXPECT_EQ(e->base.parsedKind, ItemOpen);
  auto* ref = reinterpret_cast<QualifiedRef*>(ItemRecord(e));
  ASSERT_EQ(ref, t.p->qualifiedRefs);
  EXPECT_STREQ(ref->name, "Make");
  EXPECT_EQ(ref->qualifier, q);
  EXPECT_EQ(ref->currentClass, q);
  EXPECT_EQ(t.s()->context, t.p->ctxUnresolvedMember);
  EXPECT_EQ(t.p->depth, depth + 1);
  EXPECT_EQ(t.p->lookupClass, nullptr);
  t.p->currentClass = nullptr;
}

// The name of a function being declared after Q:: is kept as the pending
// function name; with the flag 1 the word is left to the caller.
TEST(ScopedNames, DeclarationsAfterAQualifier) {
  TestParser t;
  EXPECT_EQ(ScopedNameWord(t.p, "Run", 3, 1), ScanPass);
  EXPECT_EQ(ScopedNameWord(t.p, "Run", 3, 0), ScanDone);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.p->lastWord), "Run");
  EXPECT_EQ(t.p->funcNameState, ~uint64_t{0});
  EXPECT_EQ(t.p->ItemLast()->operandKind, 13);
  EXPECT_EQ(ScopedNameWord(t.p, "Stop", 4, 0), ScanDone);  // the buffer is reused
  EXPECT_STREQ(reinterpret_cast<const char*>(t.p->lastWord), "Stop");
}

// After "::" a word is left to the global-scope rule: no function operand.
TEST(ScopedNames, ALeadingGlobalScope) {
  TestParser t;
  AddFunction(t.p, "Print")->kind = 1;
  t.Int(0);
  static const char kQualified[] = "::Print(";
  t.p->frontContext->DeclWords.globalScopeMark = 1;
  t.p->frontContext->GlobalScope = GlobalScopeState{kQualified, 2, 5};
  EXPECT_EQ(FunctionNameWord(t.p, "Print", 5), ScanPass);
  ClearContexts(t.s());
  t.p->FreeExprItems();
  EXPECT_EQ(detect_request_type(t.s(), nullptr, "Print", 5), ScanDone);
  ASSERT_NE(t.p->qualifiedRefs, nullptr);
  EXPECT_EQ(t.p->qualifiedRefs->globalMark, 1);
  EXPECT_EQ(t.p->frontContext->DeclWords.globalScopeMark, 0u);
}

// A rescan scans the text under the current source name and line and
// gives the outer scan back exactly: its buffer, position, line and the
// record of its line ends. Here the generated "unset(v);" ends with a NUL
// at offset 9, which counts as a line end inside the text, and the outer
// text has its own line end at offset 9: that one still counts.
TEST(Rescans, TheOuterScanResumesWhereItStopped) {
  ParseFixture f;
  f.parser->driverCompile = 1;  // "$" names a variant on the compile path
  NewBlockNode(f.parser, 1);
  f.parser->parentNode->kind = BlockKind::While;
  f.Parse("$v;      \nx;\ny;");
  const std::string tree = DumpTree(f.parser->levelFirst);
  EXPECT_EQ(tree.substr(0, tree.find('\n')), "  stmt @1: decl:18:v");
  EXPECT_NE(tree.find("  stmt @1: unset( 18:v@1 )@1"), std::string::npos) << tree;
  EXPECT_NE(tree.find("  stmt @2: 1282:x"), std::string::npos) << tree;
  EXPECT_NE(tree.find("  stmt @3: 1282:y"), std::string::npos) << tree;
}

// An error inside the rescanned text stays recorded after it, and an
// error before it is not forgotten by a rescan that succeeds.
TEST(Rescans, FailuresStayRecorded) {
  TestParser t;
  std::string outer = "outer";
  SetScanBuf(t.s(), outer.data(), outer.size());
  t.s()->scanOk = 0;
  std::string good = "a;";
  RescanText(t.s(), good.data());
  EXPECT_EQ(t.s()->scanOk, 0);
  t.s()->scanOk = 1;
  std::string bad = "a = ;";
  RescanText(t.s(), bad.data());
  EXPECT_EQ(t.s()->scanOk, 0);
  EXPECT_EQ(t.s()->buffer, outer.data());
  EXPECT_EQ(t.s()->bufferLength, outer.size());
}

// ---- The assignment sign --------------------------------------------------------------

// "= 0;" after the ")" of a virtual method declared in its class body
// marks it pure virtual and is consumed; the scan goes on after the "0".
struct TailRow {
  const char* text;
  bool pure;
};

TEST(AssignmentSign, ThePureVirtualTail) {
  const TailRow rows[] = {
      {"f() = 0;", true},
      {"f()\t=\t0 \t;", true},
      {"f()\n  = 0;", true},
      {"f() =\n0;", false},
      {"f() = 0\n;", false},
      {"f() = 01;", false},
      {"f() = 0x;", false},
      {"f = 0;", false},
  };
  for (const TailRow& row : rows) {
    TestParser t;
    ClassRecord* c = AddClass(t.p, "C");
    FuncRecord* f = AddMethod(c, "f", 1);
    f->withoutBody = 1;
    t.p->currentClass = c;
    t.p->declFunction = f;
    std::string text = row.text;
    SetScanBuf(t.s(), text.data(), text.size());
    t.s()->offset = text.find('=');
    const int64_t r = OnEqualSign(t.s(), nullptr);
    EXPECT_EQ(f->pureVirtual, row.pure ? 1 : 0) << row.text;
    if (row.pure) {
      EXPECT_EQ(r, ScanDone) << row.text;
      EXPECT_EQ(t.s()->offset, text.find('0')) << row.text;
      EXPECT_EQ(t.p->ItemFirst(), nullptr) << row.text;
    }
    t.p->currentClass = nullptr;
    t.p->declFunction = nullptr;
  }
}

// A method that is not virtual, or "=" outside a class body, is the
// assignment operator.
TEST(AssignmentSign, OtherwiseTheAssignmentOperator) {
  for (int64_t virtualKind : {0, 2}) {
    TestParser t;
    ClassRecord* c = AddClass(t.p, "C");
    FuncRecord* f = AddMethod(c, "f", virtualKind);
    f->withoutBody = 1;
    t.p->currentClass = c;
    t.p->declFunction = f;
    std::string text = "f() = 0;";
    SetScanBuf(t.s(), text.data(), text.size());
    t.s()->offset = 4;
    t.Int(1);
    EXPECT_EQ(OnEqualSign(t.s(), nullptr), ScanDone);
    EXPECT_EQ(f->pureVirtual, 0);
    EXPECT_EQ(DumpItems(t.p->ItemFirst()), "1 =");
    t.p->currentClass = nullptr;
    t.p->declFunction = nullptr;
  }
}

}  // namespace
}  // namespace zav::frontend_test

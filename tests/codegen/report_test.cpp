// The error report of the code generators (both forms, one error per line,
// every report failing the compilation, the driver's flag word around the
// callback) and the implicit calls the compiler makes on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/compile_context.h"
#include "compiler_fixture.h"

namespace zav::codegen_test {
namespace {

using Texts = std::vector<std::string>;

// A statement node as the parser leaves it.
BlockNode Node(const char* file, uint64_t line) {
  BlockNode n{};
  n.sourceFile = file;
  n.line = line;
  return n;
}

TEST(ErrorReport, WithoutAStatementNodeOneLineAndTheLastLineStays) {
  CompilerFixture<> f;
  f.c->ReportError("Syntax error");
  EXPECT_EQ(f.log.texts, (Texts{"Error: Syntax error\r\n"}));
  EXPECT_EQ(Cx().LastErrorLine, -1);
  EXPECT_EQ(f.c->errorSeen, 1);
  // Without a node nothing limits the reports.
  f.c->ReportError("Syntax error");
  EXPECT_EQ(f.log.texts.size(), 2u);
}

TEST(ErrorReport, FileLineThenErrorLineAndOneErrorPerSourceLine) {
  CompilerFixture<> f;
  BlockNode a = Node("main.zav", 12), b = Node("main.zav", 12), c = Node("main.zav", 13);
  f.c->CurrentNode = &a;
  f.c->ReportError("Incorrect operand type");
  f.c->ReportError("Second error of the statement");
  f.c->CurrentNode = &b;  // another statement on the same line
  f.c->ReportError("Third");
  f.c->CurrentNode = &c;
  f.c->ReportError("Next line");
  EXPECT_EQ(f.log.texts, (Texts{"File: main.zav\r\nError: Incorrect operand type, String: 12\r\n",
                                "File: main.zav\r\nError: Next line, String: 13\r\n"}));
  EXPECT_EQ(NodeReportedMark(&a), 1u);
  EXPECT_EQ(NodeReportedMark(&b), 0u);
  EXPECT_EQ(NodeReportedMark(&c), 1u);
  EXPECT_EQ(Cx().LastErrorLine, 13);
  // A node already reported stays silent on a line reported later.
  f.c->CurrentNode = &a;
  Cx().LastErrorLine = 99;
  f.c->ReportError("Again");
  EXPECT_EQ(f.log.texts.size(), 2u);
}

// A refusal with the form to write instead: the place follows the refusal's
// line and the hint comes after it, with or without a node.
TEST(ErrorReport, AHintLineFollowsThePlace) {
  CompilerFixture<> f;
  BlockNode a = Node("main.zav", 7);
  f.c->CurrentNode = &a;
  f.c->ReportError("Syntax Error\nHint: write !n");
  f.c->CurrentNode = nullptr;
  f.c->ReportError("Bad operation\nHint: write !!n");
  EXPECT_EQ(f.log.texts, (Texts{"File: main.zav\r\nError: Syntax Error, String: 7\r\nHint: write !n\r\n",
                                "Error: Bad operation\r\nHint: write !!n\r\n"}));
}

TEST(ErrorReport, EveryReportFailsTheCompilationAlsoOneThatPrintsNothing) {
  CompilerFixture<> f;
  BlockNode a = Node("m.zav", 5);
  f.c->CurrentNode = &a;
  f.c->ReportError("first");
  f.c->errorSeen = 0;
  f.c->ReportError("dropped by the one-per-line rule");
  EXPECT_EQ(f.log.texts.size(), 1u);
  EXPECT_EQ(f.c->errorSeen, 1);
}

TEST(ErrorReport, AnEmptyOrMissingFileNameGivesOnlyTheErrorLine) {
  CompilerFixture<> f;
  BlockNode empty = Node("", 3), none = Node(nullptr, 4);
  f.c->CurrentNode = &empty;
  f.c->ReportError("m1");
  f.c->CurrentNode = &none;
  f.c->ReportError("m2");
  EXPECT_EQ(f.log.texts, (Texts{"Error: m1, String: 3\r\n", "Error: m2, String: 4\r\n"}));
}

TEST(ErrorReport, WithoutACallbackNothingIsPrintedAndTheNodeIsStillMarked) {
  CompilerFixture<> f;
  f.c->errorHook = nullptr;
  BlockNode a = Node("m.zav", 8);
  f.c->CurrentNode = &a;
  StdoutCapture out;
  f.c->ReportError("silent");
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(NodeReportedMark(&a), 1u);
  EXPECT_EQ(f.c->errorSeen, 1);
}

TEST(ErrorReport, TheCompilersFlagWordSaysAFinishedTextOnlyDuringTheCall) {
  CompilerFixture<> f;
  f.c->ReportError("m");
  BlockNode a = Node("m.zav", 2);
  f.c->CurrentNode = &a;
  f.c->ReportError("m");
  f.c->ReportError("dropped");
  EXPECT_EQ(f.log.readyWords, (std::vector<int64_t>{-1, -1}));
  EXPECT_EQ(CompilerErrorTextReady(f.c), 0);
  // An object that is no compiler, or none, has no finished text.
  EXPECT_EQ(CompilerErrorTextReady(nullptr), 0);
}

TEST(ErrorReport, LongMessagesAreBoundedByTheWorkBuffer) {
  CompilerFixture<> f;
  const std::string message(5000, 'x');
  f.c->ReportError(message.c_str());
  ASSERT_EQ(f.log.texts.size(), 1u);
  EXPECT_LT(f.log.texts[0].size(), static_cast<size_t>(kReportBufferBytes));
  EXPECT_EQ(f.log.texts[0], "Error: " + std::string(1000, 'x') + "...\r\n");
}

// A message that carries a name of thousands of characters is cut at 1000
// bytes, so that the place after it is still reported (it was the part the
// 4000-byte report left out); a message up to 1000 bytes is kept whole.
TEST(ErrorReport, ALongMessageIsCutBeforeItsPlace) {
  const struct {
    size_t length;
    std::string shown;
    const char* hint;
  } rows[] = {
      {1000, std::string(1000, 'n'), ""},
      {1001, std::string(1000, 'n') + "...", ""},
      {5000, std::string(1000, 'n') + "...", ""},
      {200000, std::string(1000, 'n') + "...", ""},
      {900, std::string(900, 'n'), "\nHint: a shorter name"},
  };
  for (const auto& row : rows) {
    CompilerFixture<> f;
    BlockNode a = Node("main.zav", 41);
    f.c->CurrentNode = &a;
    const std::string message = std::string(row.length, 'n') + row.hint;
    f.c->ReportError(message.c_str());
    ASSERT_EQ(f.log.texts.size(), 1u) << row.length;
    std::string want = "File: main.zav\r\nError: " + row.shown + ", String: 41\r\n";
    if (row.hint[0] != 0) want += "Hint: a shorter name\r\n";
    EXPECT_EQ(f.log.texts[0], want) << row.length;
  }
}

// The last error line belongs to one compilation: the same line fails again
// in the next one.
TEST(ErrorReport, ANewCompilationReportsTheLineOfThePreviousOneAgain) {
  Texts first, second;
  for (Texts* texts : {&first, &second}) {
    CompilerFixture<> f;
    BlockNode a = Node("m.zav", 12);
    f.c->CurrentNode = &a;
    f.c->ReportError("Function couldn't be found");
    *texts = f.log.texts;
  }
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second, first);
}

TEST(ErrorFlag, TheDriversPrinterHookSetsTheFlagOfAnyParserOfTheLanguage) {
  CompilerFixture<> f;
  SetCompilerErrorFlag(f.c);
  EXPECT_EQ(f.c->errorSeen, 1);
  TPardex* plain = TPardex::Create();
  SetCompilerErrorFlag(plain);
  EXPECT_EQ(plain->errorSeen, 1);
  ReleaseParser(plain);
  SetCompilerErrorFlag(nullptr);  // nothing to set
}

// ---- Implicit calls --------------------------------------------------------------

// A compiler whose call compiler records the requests it gets.
class ProbeCompiler : public TYantCompiler {
 public:
  struct Seen {
    FuncRecord* callee;
    ExprOperand* arguments;
    ExprOperand* object;
    int64_t objectKind;
    ExprOperand* request;
  };
  int64_t CallNode(ExprNode* call) override {
    ExprOperand* request = AsOperand(call);
    ExprOperand* object = CallRequestObject(request);
    seen.push_back({CallRequestCallee(request), CallRequestArguments(request), object,
                    object != nullptr ? object->valueKind : -1, request});
    if (takeRequest) CurrentCallOperand = request;
    return 1;
  }
  std::vector<Seen> seen;
  bool takeRequest = true;
};

TEST(ImplicitCall, TheConstructorOnTheObjectWithItsArguments) {
  CompilerFixture<ProbeCompiler> f;
  FuncRecord ctor{};
  ClassRecord cls{};
  cls.constructorMark = reinterpret_cast<int64_t>(&ctor);
  ExprOperand object{}, argument{};
  EmitImplicitCall(f.c, &cls, &object, &argument);
  ASSERT_EQ(f.c->seen.size(), 1u);
  EXPECT_EQ(f.c->seen[0].callee, &ctor);
  EXPECT_EQ(f.c->seen[0].arguments, &argument);
  EXPECT_EQ(f.c->seen[0].object, &object);
  // The request did not outlive the call.
  EXPECT_EQ(f.c->CurrentCallOperand, nullptr);
}

TEST(ImplicitCall, WithoutAnObjectTheCurrentObjectStandsIn) {
  CompilerFixture<ProbeCompiler> f;
  FuncRecord ctor{};
  ClassRecord cls{};
  cls.constructorMark = reinterpret_cast<int64_t>(&ctor);
  EmitImplicitCall(f.c, &cls, nullptr, nullptr);
  ASSERT_EQ(f.c->seen.size(), 1u);
  EXPECT_EQ(f.c->seen[0].objectKind, kCurrentObjectKind);
  EXPECT_EQ(f.c->seen[0].arguments, nullptr);
}

TEST(ImplicitCall, ACallOperandOtherThanTheRequestIsLeftAlone) {
  CompilerFixture<ProbeCompiler> f;
  ClassRecord cls{};
  ExprOperand other{};
  f.c->takeRequest = false;
  f.c->CurrentCallOperand = &other;
  EmitImplicitCall(f.c, &cls, nullptr, nullptr);
  EXPECT_EQ(f.c->CurrentCallOperand, &other);
}

TEST(ImplicitCall, AClassOnlyMarkedForConstructionHasNoCalleeYet) {
  ClassRecord cls{};
  cls.constructorMark = -1;
  EXPECT_EQ(ClassConstructor(&cls), nullptr);
  cls.constructorMark = 0;
  EXPECT_EQ(ClassConstructor(&cls), nullptr);
  EXPECT_EQ(ClassConstructor(nullptr), nullptr);
  FuncRecord ctor{};
  cls.constructorMark = reinterpret_cast<int64_t>(&ctor);
  EXPECT_EQ(ClassConstructor(&cls), &ctor);
}

}  // namespace
}  // namespace zav::codegen_test

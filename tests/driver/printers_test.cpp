// The message printers: the error count, the quiet stream, the halted
// errors, the parse messages (one per file and line, the end of the text,
// the compiler's own formatted texts), the phase-time summary and the
// hooks without effect.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "tests/driver/driver_test_util.h"

using namespace zav;
using driver_test::Capture;

namespace {

class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    HaltErrorCount = 0;
    EngineQuietFlag = 0;
    lastErrorLine = 0;
    lastErrorFile = nullptr;
  }
  void TearDown() override {
    HaltErrorCount = 0;
    EngineQuietFlag = 0;
    lastErrorLine = 0;
    lastErrorFile = nullptr;
    g_SetParserErrorFlag = nullptr;
    g_ParserTextFinished = nullptr;
    g_ParserStatementPlace = nullptr;
  }
};

TEST_F(Printers, CompilerErrorsAreCountedAndGoToTheErrorStreamWhenQuiet) {
  std::string err;
  std::string out = Capture(1, [&] { err = Capture(2, [] { CompilerReportError("Compilation unsuccesful"); }); });
  EXPECT_EQ(out, "Compilation unsuccesful");
  EXPECT_EQ(err, "");
  EXPECT_EQ(HaltErrorCount, 1);
  EngineQuietFlag = 1;
  out = Capture(1, [&] { err = Capture(2, [] { CompilerReportError("Compilation unsuccesful"); }); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Compilation unsuccesful\n");
  EXPECT_EQ(HaltErrorCount, 2);
  // Notes and warnings are printed unchanged and not counted.
  EXPECT_EQ(Capture(1, [] { DriverPrint("Compiling OK"); }), "Compiling OK");
  EXPECT_EQ(Capture(1, [] { CompilerPrint("Warning: w\n"); }), "Warning: w\n");
  EXPECT_EQ(HaltErrorCount, 2);
}

TEST_F(Printers, HaltedErrors) {
  EXPECT_EQ(Capture(1, [] { PrintfStdout("\n"); }), "\n");
  EXPECT_EQ(Capture(1, [] { ReportHaltError("Class X is not found", 0); }), "Error: Class X is not found, Halted");
  // The last report left its line open: the next one begins a line of its
  // own, and so does one after what a script printed without a line end.
  EXPECT_EQ(Capture(1, [] { ReportHaltError("It's not an object", 12); }),
            "\nError: It's not an object, string 12, Halted");
  EXPECT_EQ(Capture(1, [] {
              PrintfStdout("x is ");
              ReportHaltErrorLine("Variable is not an object", 3);
              ReportHaltErrorLine("Variable is not an object", 4);
            }),
            "x is \nError: Variable is not an object, string 3, Halted\n"
            "Error: Variable is not an object, string 4, Halted\n");
  EXPECT_EQ(HaltErrorCount, 4);
}

// A parser whose scanner names a file and stands at a line.
class TestParser : public TExprParser {
 public:
  int64_t FreeExprItems() override { return 1; }
  uint64_t NodeValue(ExprNode*) override { return 0; }
  ExprNode* NewNode() override { return nullptr; }
  int64_t CallNode(ExprNode*) override { return 0; }
  int64_t BinaryOp(int64_t, ExprNode*, ExprNode*) override { return 0; }
  int64_t UnaryOp(int64_t, ExprNode*) override { return 0; }
};

int g_FlagCalls = 0;
void CountFlag(TExprParser*) { ++g_FlagCalls; }
int64_t TextFinished(TExprParser*) { return -1; }

TEST_F(Printers, ParseMessages) {
  TestParser parser;
  TSyntax* s = parser.scanner;
  ASSERT_NE(s, nullptr);
  static const char kFile[] = "/app/main.zav";
  s->fileName = kFile;
  s->line = 7;
  s->bufferLength = 100;
  s->offset = 10;
  g_FlagCalls = 0;
  g_SetParserErrorFlag = CountFlag;
  int64_t r = 0;
  EXPECT_EQ(Capture(1, [&] { r = SyntaxErrorPrinter(&parser, "Incorrect syntax"); }),
            "/app/main.zav: Incorrect syntax, string: 7\n");
  EXPECT_EQ(r, 3);
  // The same file and line: nothing printed, nothing counted, the flag set all the same.
  EXPECT_EQ(Capture(1, [&] { r = SyntaxErrorPrinter(&parser, "Another"); }), "");
  EXPECT_EQ(r, 3);
  EXPECT_EQ(HaltErrorCount, 1);
  EXPECT_EQ(g_FlagCalls, 2);
  // An empty message on another line.
  s->line = 8;
  EXPECT_EQ(Capture(1, [&] { SyntaxErrorPrinter(&parser, ""); }),
            "/app/main.zav: Syntax error (no message for this case), string: 8\n");
  // At the end of the text only the message.
  s->line = 9;
  s->offset = 100;
  EXPECT_EQ(Capture(1, [&] { SyntaxErrorPrinter(&parser, nullptr); }), "Syntax error (no message for this case)\n");
  EXPECT_EQ(HaltErrorCount, 3);
  EXPECT_EQ(lastErrorLine, 9);
  EXPECT_EQ(lastErrorFile, kFile);
  // A text the compiler formatted: printed with a line end and always
  // counted, and the last parse message's line is forgotten.
  g_ParserTextFinished = TextFinished;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Capture(1, [&] { r = SyntaxErrorPrinter(&parser, "File: f\r\nError: e, String: 9\r\n"); }),
              "File: f\r\nError: e, String: 9\r\n\n");
    EXPECT_EQ(r, 3);
  }
  EXPECT_EQ(HaltErrorCount, 5);
  EXPECT_EQ(lastErrorLine, 0);
  EXPECT_EQ(g_FlagCalls, 6);
  g_ParserTextFinished = nullptr;
  EXPECT_EQ(Capture(1, [&] { SyntaxErrorPrinter(&parser, "Again"); }), "Again\n");
  EXPECT_EQ(HaltErrorCount, 6);
}

int64_t g_PlaceLine = 0;
int64_t StatementPlace(TExprParser*, const char** file) {
  *file = "/app/lib.zav";
  return g_PlaceLine;
}

// Past the parse (the scanner at the end of the text) a message of the code
// generators names the statement they compile; one of a statement whose
// error is reported already is an echo and prints nothing; one that names
// its file itself, or one with no statement, prints as it stands.
TEST_F(Printers, MessagesOfTheCompilePhaseNameTheirStatement) {
  TestParser parser;
  TSyntax* s = parser.scanner;
  ASSERT_NE(s, nullptr);
  static const char kFile[] = "/app/main.zav";
  s->fileName = kFile;
  s->line = 40;
  s->bufferLength = 100;
  s->offset = 100;
  g_ParserStatementPlace = StatementPlace;
  struct Case {
    int64_t place;
    uint64_t scanLine;
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {12, 40, "Value is not found: k", "/app/lib.zav: Value is not found: k, string: 12\n"},
      {12, 40, "Value is not found: j", ""},  // the same statement's line
      {-1, 40, "Value is not found: k", ""},
      {13, 41, "/app/lib.zav: Not defined source code for the function: f, string: 2",
       "/app/lib.zav: Not defined source code for the function: f, string: 2\n"},
      {0, 42, "Incorrect sizeof operand (NULL)", "Incorrect sizeof operand (NULL)\n"},
  };
  for (const Case& c : cases) {
    g_PlaceLine = c.place;
    s->line = c.scanLine;
    EXPECT_EQ(Capture(1, [&] { EXPECT_EQ(SyntaxErrorPrinter(&parser, c.text), 3); }), c.printed) << c.text;
  }
  EXPECT_EQ(HaltErrorCount, 3);
  // Before the end of the text the scanner's place holds.
  s->offset = 10;
  s->line = 43;
  g_PlaceLine = 14;
  EXPECT_EQ(Capture(1, [&] { SyntaxErrorPrinter(&parser, "Unexpected '}'"); }),
            "/app/main.zav: Unexpected '}', string: 43\n");
}

// The driver's start-up ties the compiler's error route to this printer:
// a report of the compiler is printed as the compiler finished it, and
// every parse message marks the compilation failed.
TEST_F(Printers, TheCompilersReportsGoThroughThePrinter) {
  DriverModuleInit();
  EXPECT_EQ(g_SetParserErrorFlag, &zav::SetCompilerErrorFlag);
  EXPECT_EQ(g_ParserTextFinished, &zav::CompilerErrorTextReady);
  SetExeDir(ZAV_DATA_DIR "/");
  EngineQuietFlag = 1;
  TYantCompiler* c = TYantCompiler::Create();
  EngineQuietFlag = 0;
  c->errorHook = &SyntaxErrorPrinter;
  BlockNode node{};
  node.sourceFile = "main.zav";
  node.line = 12;
  c->CurrentNode = &node;
  EXPECT_EQ(Capture(1, [&] { c->ReportError("Incorrect operand type"); }),
            "File: main.zav\r\nError: Incorrect operand type, String: 12\r\n\n");
  EXPECT_EQ(HaltErrorCount, 1);
  EXPECT_EQ(lastErrorLine, 0);
  c->errorSeen = 0;
  (void)Capture(1, [&] { SyntaxErrorPrinter(c, "Incorrect syntax"); });
  EXPECT_EQ(c->errorSeen, 1);
  ReleaseCompiler(c);
}

TEST_F(Printers, PhaseTimeSummary) {
  const struct {
    uint64_t elapsed;
    const char* parts;
  } cases[] = {
      {12, "0 sec,12 ms\n"},
      {65000, "1 min, 5 sec,0 ms\n"},
      {3723004, "1 hr, 2 min, 3 sec,4 ms\n"},
      {3600000, "1 hr, 0 min, 0 sec,0 ms\n"},
      {59999, "59 sec,999 ms\n"},
  };
  const std::regex first("Compilation finished, [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  for (const auto& c : cases) {
    const std::string out = Capture(1, [&] { PhaseTimeSummaryAt("Parse: ", 1000, 1000 + c.elapsed); });
    const size_t lineEnd = out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_TRUE(std::regex_match(out.substr(0, lineEnd + 1), first)) << out;
    EXPECT_EQ(out.substr(lineEnd + 1), std::string("Parse: ") + c.parts);
  }
  EXPECT_EQ(HaltErrorCount, 0);
}

TEST_F(Printers, SinksAndHooks) {
  EXPECT_EQ(Capture(1, [] { PrintCallback(nullptr, "abc", 1); }), "abc");
  EXPECT_EQ(Capture(1, [] { PrintNewline(5); }), "\n");
  EXPECT_EQ(Capture(1, [] { (void)RunTimeErrorNote("Value has incorret type for operation", 3); }), "");
  EXPECT_EQ(HaltErrorCount, 0);
  EXPECT_EQ(StartupHook(), 0);
  EXPECT_EQ(PrintfHook(42), 42u);
  EXPECT_EQ(StoreFileHook(7), 0);
  EXPECT_EQ(StoreFileDoneHook(9), 9);
}

}  // namespace

// Preprocessor symbols through the parser: the value texts of define and
// define_f, their expansion (with parameters, the recursion guard and the
// file name of messages), #undef, the process-wide symbols of -D and -DS,
// and where define is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

const SymbolRecord* Find(TPardex* p, const char* name) {
  for (const SymbolRecord* r = SymbolList(p); r != nullptr; r = r->next) {
    if (std::string(r->name) == name) return r;
  }
  return nullptr;
}

std::string Value(TPardex* p, const char* name) {
  const SymbolRecord* r = Find(p, name);
  if (r == nullptr) return "(none)";
  return r->value != nullptr ? r->value : "(null)";
}

// Every test leaves no process-wide symbol behind.
class Symbols : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseGlobalSymbols(); }
  void TearDown() override { ReleaseGlobalSymbols(); }
};

struct ValueRow {
  const char* source;
  const char* name;
  const char* value;
};

// Where a value text ends and what it keeps.
TEST_F(Symbols, ValueTexts) {
  const ValueRow rows[] = {
      {"#define E\nint x;", "E", ""},
      {"#define N 5\n", "N", "5"},
      {"#define C a b   // comment\n", "C", "a b"},
      {"#define B a /* c */ b\n", "B", "a   b"},
      {"#define U a /* open\n", "U", "a"},
      {"#define Q x \"/* kept */\" y\n", "Q", "x \"/* kept */\" y"},  // native below
      {"#define S 1; int y;", "S", "1"},
      {"define M 1\n2 // 3\n;", "M", "1\n2 // 3\n"},
      {"define T x;", "T", "x"},
  };
  for (const ValueRow& row : rows) {
    ParseFixture f;
    if (std::string(row.name) == "Q") f.parser->nativeMode = 1;
    f.Parse(row.source);
    EXPECT_EQ(Value(f.parser, row.name), row.value) << row.source;
    EXPECT_TRUE(f.messages.empty()) << row.source;
    EXPECT_EQ(f.parser->scanner->marking, 0) << row.source;
  }
}

TEST_F(Symbols, CleanDefineBody) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"a/**/b", "a b"},        {"a /* x */ b \t ", "a   b"}, {"a /* never closed", "a"},
      {"'x/*y'", "'x/*y'"},     {"\"a\\\"/*\" z", "\"a\\\"/*\" z"},
      {"\"open /* c */", "\"open /* c */"},                  {"", ""},
  };
  for (const auto& row : rows) {
    std::string text = row.in;
    CleanDefineBody(text.data());
    EXPECT_STREQ(text.c_str(), row.out) << row.in;
  }
}

// A use scans the value as source in place of the word; the newest
// definition wins, and an #undef (of any case) uncovers the one before.
TEST_F(Symbols, ExpansionRedefinitionAndUndef) {
  ParseFixture f;
  f.Parse(
      "int x;\n#define N 5\nx = N;\n#define N 6\nx = N;\n#undef n\nx = N;\n#undef N\nx = N;\n"
      "#define L 7\nx = l;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: decl:18:x\n  stmt @3: 18:x = 5\n  stmt @5: 18:x = 6\n"
            "  stmt @7: 18:x = 5\n  stmt @9: 18:x = 1282:N\n  stmt @11: 18:x = 1282:l\n");
  EXPECT_TRUE(f.messages.empty());
}

// Behind many defines a name is found as it is near the head of the list:
// the newest define of it, what an #undef leaves (of the compilation's own
// records and of the process-wide ones), and the process-wide records
// after the compilation's own.
TEST_F(Symbols, ManyDefinesAreLookedUpAsAFewAre) {
  AddCommandLineDefine("G=1", 0);
  AddCommandLineDefine("H=2", 0);
  auto fill = [](char letter) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::string("#define ") + letter + std::to_string(i) + " " + std::to_string(i) + "\n";
    return text;
  };
  ParseFixture f;
  f.Parse("int x;\n#define N 5\n" + fill('E') + "x = N;\n#define N 6\n" + fill('F') +
          "x = N;\n#undef N\nx = N;\n#undef N\nx = N;\n#undef G\nx = G;\nx = H + E7 + F39 + E0;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: decl:18:x\n  stmt @43: 18:x = 5\n  stmt @85: 18:x = 6\n"
            "  stmt @87: 18:x = 5\n  stmt @89: 18:x = 1282:N\n  stmt @91: 18:x = 1282:G\n"
            "  stmt @92: 18:x = 2 + 7 + 39 + 0\n");
  EXPECT_TRUE(f.messages.empty());

  // Two defines of one name far down the list, both met at the first use.
  ParseFixture twice;
  twice.Parse("int x;\n#define M 1\n#define M 2\n" + fill('E') + "x = M;");
  EXPECT_EQ(twice.Tree(), "tree:\n  stmt @1: decl:18:x\n  stmt @44: 18:x = 2\n");

  // Each expansion's messages name its own define, in the order used.
  std::string source, uses;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "W" + std::to_string(i * 7 % 40);
    source += "define " + name + "\n#pragma once\n;\n";
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string name = "W" + std::to_string(i);
      uses += name + ";\n";
      expected.push_back("out: Warning: #pragma ignored, File: Def: " + name + ", String: 0, At the end of string");
    }
  }
  ParseFixture g;
  g.Parse(source + uses);
  EXPECT_EQ(g.messages, expected);
}

// A is expanded to B, whose text leaves A alone: A is being expanded.
TEST_F(Symbols, ASymbolIsNeverExpandedInsideItsOwnExpansion) {
  ParseFixture f;
  f.Parse("#define A B\n#define B A\nA;");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @3: 1282:A\n");
  EXPECT_TRUE(f.messages.empty());
}

TEST_F(Symbols, ParametersAndArguments) {
  ParseFixture f;
  f.Parse(
      "int x; int y;\n"
      "define_f MAX(a, b) { a > b }\n"
      "x = MAX(y, 3);\n"
      "define_f F(a) { a }\n"
      "y = F(1.25);\n");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: decl:18:x\n  stmt @1: decl:18:y\n  stmt @3: 18:x = 18:y > 3\n"
            "  stmt @5: 18:y = 1.25\n");
  EXPECT_TRUE(f.messages.empty());
  const SymbolRecord* max = Find(f.parser, "MAX");
  ASSERT_NE(max, nullptr);
  EXPECT_STREQ(max->value, " a > b ");
  ASSERT_NE(max->firstParam, nullptr);
  EXPECT_STREQ(max->firstParam->name, "a");
  EXPECT_STREQ(max->firstParam->argText, "y");
  ASSERT_EQ(max->lastParam, max->firstParam->next);
  EXPECT_STREQ(max->lastParam->name, "b");
  EXPECT_STREQ(max->lastParam->argText, "3");
  EXPECT_EQ(f.parser->scanner->marking, 0);
}

// A define_f body keeps what it holds as it stands: nested braces, quotes,
// comments, line ends and "#" are plain text.
TEST_F(Symbols, ADefineFBodyIsKeptAsWritten) {
  ParseFixture f;
  f.Parse("define_f G(a) { {a;} \"x\" // c\n #if 1 }\nint z;");
  EXPECT_EQ(Value(f.parser, "G"), " {a;} \"x\" // c\n #if 1 ");
  EXPECT_EQ(f.Tree(), "tree:\n  stmt @3: decl:18:z\n");
  EXPECT_TRUE(f.messages.empty());
}

// More arguments than parameters: the surplus one is dropped with the
// message (word or number); fewer: the missing ones scan as nothing, not
// as the argument of an earlier use.
TEST_F(Symbols, ArgumentCountsThatDoNotMatch) {
  ParseFixture f;
  f.Parse(
      "int x;\ndefine_f ADD(a, b) { a + b }\nx = ADD(x, 1, q);\nx = ADD(x, 2, 9);\n"
      "define_f SET(a, b) { a = b }\nSET(x, 4);\nSET(x);");
  EXPECT_EQ(f.messages, (std::vector<std::string>{
                            "error: Incorrect definition parameters number (q)",
                            "error: Incorrect definition parameters number",
                            "error: Incorrect definition parameters number (b)",
                            "error: Unexpected ';'",
                        }));
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @1: decl:18:x\n  stmt @3: 18:x = 18:x + 1\n  stmt @4: 18:x = 18:x + 2\n"
            "  stmt @6: 18:x = 4\n");  // the line that uses the define; the refused
                                         // statement leaves no items behind
}

// The messages of a nested scan name the symbol's text and count its lines
// from 0; with keepSourcePos the source's own name and line stay.
TEST_F(Symbols, MessagesInsideAValueNameItsSymbol) {
  ParseFixture f;
  f.Parse("define W\n#pragma once\n;\nW;\ndefine_f P(x) { #pragma once\n }\nP(1);");
  EXPECT_EQ(f.messages,
            (std::vector<std::string>{
                "out: Warning: #pragma ignored, File: Def: W, String: 0, At the end of string",
                "out: Warning: #pragma ignored, File: Def: P, String: 0, At the end of string",
            }));

  ParseFixture g;
  g.parser->frontContext->Symbols.keepSourcePos = 1;
  g.Parse("define W\n#pragma once\n;\n\nW;");
  EXPECT_EQ(g.messages,
            (std::vector<std::string>{
                "out: Warning: #pragma ignored, File: , String: 5, At the end of string"}));
}

// define is a directive at file or statement level (with or without "#");
// define_f only without "#"; undef only after "#". Inside strings and
// comments the words are text. The refusal is the first message.
TEST_F(Symbols, WhereTheDirectiveWordsStand) {
  const struct {
    const char* source;
    const char* message;  // null: none at all
  } rows[] = {
      {"x = define;", "error: Unexpected Directive: 'define'"},
      {"#define_f F(a) { a }", "error: Unexpected Directive: 'define_f'"},
      {"undef X;", "error: Unexpected reserved word: 'undef'"},
      {"#define V define Y 1\n", "error: Unexpected Directive: 'define'"},
      {"define_f F(a) { define }", "error: Unexpected Directive: 'define'"},
      {"define V 1\n#define Y 2\n;", "error: Unexpected Directive: 'define'"},
      {"s = \"define\"; // define\n/* define */", nullptr},
      {"#undef\nint r;", "error: #undef without a name"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    if (row.message == nullptr) {
      EXPECT_TRUE(f.messages.empty()) << row.source;
    } else {
      ASSERT_FALSE(f.messages.empty()) << row.source;
      EXPECT_EQ(f.messages.front(), row.message) << row.source;
    }
    EXPECT_EQ(OpenIfs(f.parser), nullptr) << row.source;
  }
}

// A #define or #include whose line ends before its name (a comment after
// the word ends it too, and so does the end of the text) is refused
// alone: the next line is read as it stands, not taken for the name.
TEST_F(Symbols, ADirectiveWithoutItsNameLeavesTheNextLine) {
  const struct {
    const char* source;
    const char* message;
  } rows[] = {
      {"#define\nint q;", "error: #define without a name: the name follows, then its value (#define LIMIT 10)"},
      {"#define // none\nint q;", "error: #define without a name: the name follows, then its value (#define LIMIT 10)"},
      {"#include\nint q;", "error: #include without a name: the file's name follows in double quotes (#include \"lib.zav\")"},
      {"#include\r\nint q;", "error: #include without a name: the file's name follows in double quotes (#include \"lib.zav\")"},
      {"#include // none\nint q;", "error: #include without a name: the file's name follows in double quotes (#include \"lib.zav\")"},
  };
  for (const auto& row : rows) {
    ParseFixture f;
    f.Parse(row.source);
    EXPECT_EQ(SymbolList(f.parser), nullptr) << row.source;
    EXPECT_EQ(f.Tree(), "tree:\n  stmt @2: decl:18:q\n") << row.source;
    ASSERT_EQ(f.messages.size(), 1u) << row.source;
    EXPECT_EQ(f.messages.front(), row.message) << row.source;
  }
  for (const char* source : {"int q;\n#define", "int q;\n#include"}) {
    ParseFixture f;
    f.Parse(source);
    ASSERT_EQ(f.messages.size(), 1u) << source;
    EXPECT_NE(f.messages.front().find("without a name"), std::string::npos) << source;
  }
  // Without '#' a define reads its name on the next line.
  ParseFixture f;
  f.Parse("define\nN 4;\nint q;");
  EXPECT_TRUE(f.messages.empty());
  ASSERT_NE(SymbolList(f.parser), nullptr);
}

// A machine type word as the name defines nothing; the rest of the line is
// passed over.
TEST_F(Symbols, AMachineWordAsTheNameDropsTheDefine) {
  for (const char* source : {"#define DWORD unsigned long\nint q;", "define_f BYTE x\nint q;"}) {
    ParseFixture f;
    f.Parse(source);
    EXPECT_EQ(SymbolList(f.parser), nullptr) << source;
    EXPECT_EQ(f.Tree(), "tree:\n  stmt @2: decl:18:q\n") << source;
    EXPECT_TRUE(f.messages.empty()) << source;
  }
}

// -D and -DS define in every compilation that starts afterwards, -DS as a
// string literal; refused texts define nothing.
TEST_F(Symbols, CommandLineDefines) {
  EXPECT_EQ(AddCommandLineDefine("N=42", 0), 1);
  EXPECT_EQ(AddCommandLineDefine("S=a b", 1), 1);
  EXPECT_EQ(AddCommandLineDefine("V==x", 0), 1);
  for (const char* bad : {"N", "=1", ""}) EXPECT_EQ(AddCommandLineDefine(bad, 0), 0) << bad;
  EXPECT_EQ(AddCommandLineDefine(nullptr, 1), 0);
  const SymbolRecord* v = g_Symbols.globalSymbols;
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "V");
  EXPECT_STREQ(v->value, "=x");
  EXPECT_STREQ(v->fileName, "<command line>");
  EXPECT_STREQ(v->next->value, "\"a b\"");
  for (int run = 0; run < 2; ++run) {
    ParseFixture f;
    f.Parse("int x; string t;\nx = N;\nt = S;\n#ifdef N\nx = 1;\n#endif");
    EXPECT_EQ(f.Tree(),
              "tree:\n  stmt @1: decl:18:x\n  stmt @1: decl:18:t\n  stmt @2: 18:x = 42\n"
              "  stmt @3: 18:t = \"a b\"\n  stmt @5: 18:x = 1\n");
    EXPECT_TRUE(f.messages.empty());
  }
}

// An #undef of a process-wide symbol only leaves the compilation's view:
// the process list keeps every record (none is freed or relinked), and the
// next compilation sees them all again.
TEST_F(Symbols, UndefOfAProcessWideSymbolKeepsItForTheProcess) {
  AddCommandLineDefine("G=1", 0);
  AddCommandLineDefine("H=2", 0);
  AddCommandLineDefine("K=3", 0);
  const SymbolRecord* k = g_Symbols.globalSymbols;
  const SymbolRecord* h = k->next;
  const SymbolRecord* g = h->next;
  {
    ParseFixture f;
    f.Parse("#define L 4\n#undef G\n#undef k\nint x;\nx = G;\nx = K;\nx = H;\nx = L;");
    EXPECT_EQ(f.Tree(),
              "tree:\n  stmt @4: decl:18:x\n  stmt @5: 18:x = 1282:G\n  stmt @6: 18:x = 1282:K\n"
              "  stmt @7: 18:x = 2\n  stmt @8: 18:x = 4\n");
    EXPECT_NE(Find(f.parser, "H"), h);  // a copy of its own
  }
  ASSERT_EQ(g_Symbols.globalSymbols, k);
  EXPECT_EQ(k->next, h);
  EXPECT_EQ(h->next, g);
  EXPECT_EQ(g->next, nullptr);
  EXPECT_STREQ(g->value, "1");
  ParseFixture again;
  again.Parse("int y;\ny = G + H + K;");
  EXPECT_EQ(again.Tree(), "tree:\n  stmt @1: decl:18:y\n  stmt @2: 18:y = 1 + 2 + 3\n");
}

// An expansion's result counts the errors of its own scan only.
TEST_F(Symbols, AnEarlierErrorDoesNotFailAnExpansion) {
  ParseFixture f;
  f.Parse("int x;\n#define N 5\n");
  g_ScannerCounters.syntaxErrorCount += 3;
  SymbolRecord* n = SymbolList(f.parser);
  ASSERT_STREQ(n->name, "N");
  EXPECT_EQ(ExpandSymbol(f.parser, n), ScanDone);
}

// Nesting deeper than the expansion stack is refused with a message; so a
// chain of 64 symbols into one that names itself, and a cycle through 65
// symbols, end.
TEST_F(Symbols, ExpansionsNestedDeeperThanTheStackAreRefused) {
  std::string chain = "int x;\n";
  for (int i = 0; i < 64; ++i) {
    chain += "#define D" + std::to_string(i) + " D" + std::to_string(i + 1) + "\n";
  }
  std::string selfish = chain + "#define D64 D64\nx = D0;";
  std::string cycle = chain + "#define D64 D0\nx = D0;";
  for (const std::string& source : {selfish, cycle}) {
    ParseFixture f;
    f.Parse(source);
    EXPECT_EQ(f.messages,
              (std::vector<std::string>{
                  "error: Defines nested more than 64 deep: D64 is not expanded",
                  "error: Unexpected ';'",  // the refused word leaves x = open
              }));
    EXPECT_EQ(f.parser->scanner->buffer, f.parser->sourceStart);
  }
}

// Symbols whose values name the one before twice: k of them expand to 2^k
// texts. The texts that one use scans inside its own are bounded: a chain
// of 40 is refused with one message once they pass 4 MB, and a chain that
// stays inside the bound expands whole at each of three uses.
TEST_F(Symbols, ExpansionsThatGrowPastTheBoundAreRefused) {
  const auto chain = [](int k) {
    const std::string pad(4000, ' ');
    std::string t = "int x;\n#define A0 1\n";
    for (int i = 1; i <= k; ++i) {
      const std::string before = "A" + std::to_string(i - 1);
      t += "#define A" + std::to_string(i) + " " + before + pad + "+ " + before + "\n";
    }
    return t;
  };
  {
    ParseFixture f;
    f.Parse(chain(40) + "x = A40;");
    ASSERT_FALSE(f.messages.empty());
    EXPECT_EQ(f.messages[0], "error: Defines expand to more than 4 MB of text: A2 is not expanded");
    for (size_t i = 1; i < f.messages.size(); ++i) {
      EXPECT_EQ(f.messages[i].find("Defines expand"), std::string::npos) << f.messages[i];
    }
    EXPECT_EQ(f.parser->scanner->buffer, f.parser->sourceStart);
  }
  {
    ParseFixture f;
    f.Parse(chain(9) + "x = A9;\nx = A9;\nx = A9;");
    EXPECT_EQ(f.messages, std::vector<std::string>{});
  }
}

// Native code keeps quotes in a value: a literal the value opens and does
// not close goes on in the source after the word.
TEST_F(Symbols, ALiteralLeftOpenByAValueGoesOnInTheSource) {
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("#define Q \"abc\nstring k;\nk = Q; rest\";\nint m;");
  EXPECT_EQ(f.Tree(),
            "tree:\n  stmt @2: decl:18:k\n  stmt @3: 18:k = \"; rest\"\n  stmt @4: decl:18:m\n");
  EXPECT_EQ(f.parser->scanner->marking, 0);
}

}  // namespace
}  // namespace zav::frontend_test

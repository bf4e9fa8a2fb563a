// The balance scan behind the messages of a source the parse left
// unbalanced: the line of a literal left open and of the last '{' that no
// '}' closed.
#include "driver/compile/source_balance.h"

#include <gtest/gtest.h>

#include <string>

namespace zav {
namespace {

TEST(SourceBalance, PlacesTheLiteralLeftOpenAndTheBraceLeftOpen) {
  struct Row {
    const char* what;
    const char* text;
    int64_t literal;
    int64_t brace;
  };
  const Row rows[] = {
      {"balanced", "void f()\n{\n   print \"a\";\n}\n", 0, 0},
      {"a brace left open", "void f()\n{\n   if (1)\n   {\n      print \"}\";\n}\n", 0, 2},
      {"braces in comments and literals", "int a; // {\n/* { */ string s = '{';\n{\n", 0, 3},
      {"a literal at the end", "int a = 1;\nprint \"abc;\nprint a;\n", 2, 0},
      // The quote missing on line 3 pairs every later quote the other way:
      // the literal from line 3 closes before the word on line 5.
      {"a quote missing", "void f()\n{\n   print \"open;\n   int a = 2;\n   print \"x\";\n}\n", 3, 2},
      {"inside a brace level", "void f()\n{\n   if (1)\n   {\n      print \"open;\n      a = 2;\n   }\n"
                               "   print \"x\";\n}\nf();\n", 5, 4},
      {"a literal over lines before it",
       "string t = \"one\ntwo\";\nvoid f()\n{\n   print \"open;\n   print \"x\";\n}\n", 5, 4},
      {"an escaped quote", "print \"a\\\"b\";\nprint 'c\\'';\n", 0, 0},
      {"CR LF line ends", "int a;\r\nprint \"abc;\r\nint b;\r\n", 2, 0},
      {"a block comment over lines", "/* {\n\n */\nprint \"abc;\n", 4, 0},
  };
  for (const Row& row : rows) {
    const std::string text = row.text;
    const SourceBalance b = ScanSourceBalance(text.data(), text.size());
    EXPECT_EQ(b.openLiteralLine, row.literal) << row.what;
    EXPECT_EQ(b.openBraceLine, row.brace) << row.what;
  }
  EXPECT_EQ(ScanSourceBalance(nullptr, 0).openLiteralLine, 0);
}

TEST(SourceBalance, PlacesTheBlockCommentLeftOpen) {
  struct Row {
    const char* what;
    const char* text;
    int64_t comment;
  };
  const Row rows[] = {
      {"every comment closed", "int a; /* one */\n/* two\n*/ print a;\n", 0},
      {"the last comment open", "int a;\n/* closed */ /* open\nprint a;\n", 2},
      {"an opener in a literal or a line comment", "print \"/*\"; // /*\nint a;\n", 0},
      {"a star and a slash apart at the end", "int a;\n/* open *\n/", 2},
      {"CR LF line ends", "int a;\r\n\r\n/* open\r\n", 3},
  };
  for (const Row& row : rows) {
    const std::string text = row.text;
    EXPECT_EQ(ScanSourceBalance(text.data(), text.size()).openCommentLine, row.comment) << row.what;
  }
}

TEST(SourceBalance, LinesOfOffsets) {
  const std::string text = "a\nb\r\nc\rd";
  EXPECT_EQ(LineOfOffset(text.data(), text.size(), 0), 1);
  EXPECT_EQ(LineOfOffset(text.data(), text.size(), 2), 2);
  EXPECT_EQ(LineOfOffset(text.data(), text.size(), 5), 3);
  EXPECT_EQ(LineOfOffset(text.data(), text.size(), 7), 4);
  EXPECT_EQ(LineOfOffset(text.data(), text.size(), 100), 4);
}

// A front moved on to any place, in one step or two, answers as the scan
// of the whole text, even with the text before the front's line gone (read
// as zeros), and stands before the first literal that runs over a line end.
TEST(SourceBalance, AFrontAnswersAsTheWholeScanWithTheTextBeforeItGone) {
  const char* const texts[] = {
      "void f()\n{\n   print \"a\";\n}\n",
      "void f()\n{\n   if (1)\n   {\n      print \"}\";\n}\n",
      "int a; // {\n/* { */ string s = '{';\n{\n",
      "int a = 1;\nprint \"abc;\nprint a;\n",
      "void f()\n{\n   print \"open;\n   int a = 2;\n   print \"x\";\n}\n",
      "void f()\n{\n   if (1)\n   {\n      print \"open;\n      a = 2;\n   }\n   print \"x\";\n}\nf();\n",
      "int b;\nstring t = \"one\ntwo\";\nvoid f()\n{\n   print \"open;\n   print \"x\";\n}\n",
      "int b;\nstring t = \"one\\\ntwo\";\nvoid f()\n{\n}\n",
      "print \"a\\\"b\";\nprint 'c\\'';\n",
      "int a;\r\nprint \"abc;\r\nint b;\r\n",
      "/* {\n\n */\nprint \"abc;\n",
      "int a; /* one */\n/* two\n*/ print a;\n",
      "int a;\n/* closed */ /* open\nprint a;\n",
      "print \"/*\"; // /*\nint a;\n",
      "int a;\n/* open *\n/",
      "int a;\r\n\r\n/* open\r\n",
      "{\n{\n}\r{\n\r\n",
      // Runs of plain text longer than the advance's step of sixteen bytes.
      "int abcdefghijklmnopqrstuvwxyz = 1;\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nint b;      // {{{{ \"\n"
      "/* long comment\n\n\n over lines */ void f()\n{\n   int x;    x = 1 + 2 + 3 + 4 + 5;\n   {\n}\n",
      "void g()\n{\n   print \"closed on its line, and a long one too\";\n   print \"not closed ...\n"
      "   int y;\n   print \"x\";\n}\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n",
  };
  for (const char* source : texts) {
    const std::string text = source;
    const uint64_t n = text.size();
    const SourceBalance whole = ScanSourceBalance(text.data(), n);
    for (uint64_t to = 0; to <= n + 1; ++to) {
      for (int steps = 1; steps <= 2; ++steps) {
        BalanceFront front;
        if (steps == 2) (void)AdvanceBalanceFront(front, text.data(), n, to / 2);
        const uint64_t at = AdvanceBalanceFront(front, text.data(), n, to);
        SCOPED_TRACE(text + " to " + std::to_string(to) + " in " + std::to_string(steps));
        EXPECT_EQ(at, front.at);
        EXPECT_LE(front.lineStart, front.at);
        EXPECT_LE(front.at, n);
        EXPECT_EQ(front.line, LineOfOffset(text.data(), n, front.at));
        std::string gone = text;
        for (uint64_t i = 0; i < front.lineStart; ++i) gone[i] = 0;
        const SourceBalance b = ScanSourceBalance(gone.data(), n, &front);
        EXPECT_EQ(b.openLiteralLine, whole.openLiteralLine);
        EXPECT_EQ(b.openBraceLine, whole.openBraceLine);
        EXPECT_EQ(b.openCommentLine, whole.openCommentLine);
        for (uint64_t o = front.lineStart; o <= n + 1; ++o) {
          EXPECT_EQ(LineOfOffset(gone.data(), n, o, &front), LineOfOffset(text.data(), n, o)) << o;
        }
      }
    }
  }
  // Plain code is passed to where it was asked; a literal that runs over a
  // line end holds the front before it for good.
  const std::string plain = "int a;\nvoid f()\n{\n}\n";
  BalanceFront front;
  EXPECT_EQ(AdvanceBalanceFront(front, plain.data(), plain.size(), plain.size()), plain.size());
  EXPECT_EQ(front.line, 5);
  EXPECT_EQ(front.lineStart, plain.size());
  const std::string over = "int a;\nstring t = \"one\ntwo\";\nint b;\n";
  BalanceFront held;
  EXPECT_EQ(AdvanceBalanceFront(held, over.data(), over.size(), over.size()), over.find('"'));
  EXPECT_TRUE(held.stays);
  EXPECT_EQ(held.lineStart, over.find("string"));
  EXPECT_EQ(AdvanceBalanceFront(held, over.data(), over.size(), over.size()), over.find('"'));
}

}  // namespace
}  // namespace zav

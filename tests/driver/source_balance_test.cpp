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

}  // namespace
}  // namespace zav

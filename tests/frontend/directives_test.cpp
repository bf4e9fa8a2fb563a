// Directive lines and conditional compilation, through the parse-dump
// fixture: each branch that is compiled leaves a literal, and literals in a
// row are one text, so the pending text names the branches taken.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

#define DECLS                                                                  \
  "globals:\n  Thr type=32 class=TThread\nexterns:\nfunctions:\n"              \
  "classes:\n  TThread kind=1 id=2 forward\n"
#define TEXT(t) "tree:\npending: \"" t "\"\n" DECLS
#define NOTHING "tree:\n" DECLS

const DumpCase kBranches[] = {
    {"#if 0\n\"A\"\n#else\n\"B\"\n#endif\n\"C\"", TEXT("BC"), {}},
    {"#if 1\n\"A\"\n#else\n\"B\"\n#endif\n\"C\"", TEXT("AC"), {}},
    {"#if 0\n\"A\"\n#elif 1\n\"B\"\n#elif 1\n\"C\"\n#else\n\"D\"\n#endif", TEXT("B"), {}},
    {"#if 0\n\"A\"\n#elif 0\n\"B\"\n#else\n\"D\"\n#endif", TEXT("D"), {}},
    {"#if 1\n\"A\"\n#elif 1\n\"B\"\n#endif\n\"E\"", TEXT("AE"), {}},
    {"#if\n\"A\"\n#endif\n\"B\"", TEXT("B"), {}},
    // Nested conditionals inside a skipped branch end nothing, not even
    // with their own #else; a taken branch nests normally.
    {"#if 0\n\"A\"\n#if 1\n\"B\"\n#else\n\"C\"\n#endif\n\"D\"\n#endif\n\"E\"", TEXT("E"), {}},
    {"#if 0\n#ifdef _M64\n#elif 1\n\"B\"\n#endif\n#else\n\"F\"\n#endif", TEXT("F"), {}},
    {"#if 1\n\"A\"\n#if 0\n\"B\"\n#else\n\"C\"\n#endif\n\"D\"\n#endif", TEXT("ACD"), {}},
    {"#ifdef _M64\n\"A\"\n#endif\n#ifndef _M64\n\"B\"\n#else\n\"C\"\n#endif", TEXT("AC"), {}},
    {"#ifdef NOTHING_DEFINES_IT\n\"A\"\n#else\n\"B\"\n#endif", TEXT("B"), {}},
    // Blanks around "#" do not matter, in compiled and in skipped text.
    {"  #  if 0\n\"A\"\n  #  endif  \n\"B\"", TEXT("B"), {}},
    {"\t#\tif 1\n\"A\"\n #  endif\n\"B\"", TEXT("AB"), {}},
    // In skipped text the word endif ends the skip even where it is a name.
    // (The #endif that follows finds nothing to close.)
    {"#if 0\n\"A\"\nint endif;\n\"B\"\n#endif",
     TEXT("B"),
     {"error: Unexpected reserved word: 'endif'"}},
    // A bare else in skipped text is no directive.
    {"#if 0\nelse\n\"A\"\n#endif\n\"B\"", TEXT("B"), {}},
    // A "(" directly behind if or elif belongs to the condition.
    {"#if(0)||1\n\"A\"\n#endif", TEXT("A"), {}},
    {"#if(1)-1\n\"A\"\n#endif\n\"B\"", TEXT("B"), {}},
    {"#if!0\n\"A\"\n#endif", TEXT("A"), {}},
    {"#if 0\n#elif(0)||(1)\n\"B\"\n#endif", TEXT("B"), {}},
    // Comments on the directive line; an unclosed block comment runs on.
    {"#if 1 // a comment \"\n\"A\"\n#endif", TEXT("A"), {}},
    {"#if /* 0 */ 1 /* \" */\n\"A\"\n#endif", TEXT("A"), {}},
    {"#if 0 /* open\n\"A\"\n#endif */\n\"B\"\n#endif\n\"C\"", TEXT("C"), {}},
    // Directive words inside literals and comments of skipped text do not
    // count, nor does a "#" inside literals and comments of compiled text.
    {"#if 0\n\"#endif\"\n// #endif\n/* #endif */\n#endif\n\"B\"", TEXT("B"), {}},
    {"\"a#b\" // #if 0\n/* #if 0 */ \"c\"", TEXT("a#bc"), {}},
};

TEST(Directives, BranchesTakenAndSkipped) {
  for (const DumpCase& row : kBranches) ExpectDump(row);
}

// A "#" in the middle of a line is refused inside an unfinished
// expression; at the start of a line, or at the statement level, it is a
// directive.
const DumpCase kSharp[] = {
    {"- #", "tree:\npending: neg\n" DECLS, {"error: Unexpected 'sharp'. Reserved word."}},
    {"-\n#if 1\n\"A\"\n#endif", "tree:\npending: neg \"A\"\n" DECLS, {}},
    {"-\n   #if 0\n\"A\"\n#endif\n\"B\"", "tree:\npending: neg \"B\"\n" DECLS, {}},
};

TEST(Directives, SharpInTheMiddleOfALine) {
  for (const DumpCase& row : kSharp) ExpectDump(row);
}

// Directives that find no conditional to act on, and ifdef without "#".
// (A refused #elif or #endif leaves its directive context behind, where
// the word after it can be no operand; after a refused ifdef the word is
// an ordinary name.)
const DumpCase kRefused[] = {
    {"\"A\"\n#elif X",
     TEXT("A"),
     {"error: Unexpected reserved word: 'elif'", "error: Value unexpected", "error:    Value: (X)"}},
    {"\"A\"\n#endif", TEXT("A"), {"error: Unexpected reserved word: 'endif'"}},
    {"#else\n\"A\"", TEXT("A"), {"error: Unexpected 'else'"}},
    {"ifdef X", "tree:\npending: 1282:X\n" DECLS, {"error: Unexpected reserved word: 'ifdef'"}},
    {"ifndef X", "tree:\npending: 1282:X\n" DECLS, {"error: Unexpected reserved word: 'ifndef'"}},
    // A second #else, in compiled and in skipped text.
    {"#if 0\n#else\n\"A\"\n#else\n\"B\"\n#endif", TEXT("AB"), {"error: Unexpected 'else'"}},
    {"#if 1\n\"A\"\n#else\n\"B\"\n#else\n\"C\"\n#endif\n\"D\"",
     TEXT("AD"),
     {"error: Unexpected 'else'"}},
};

TEST(Directives, RefusedDirectives) {
  for (const DumpCase& row : kRefused) ExpectDump(row);
}

// Conditionals left open at the end: listed innermost first, closed with
// the innermost line; a printed warning, or an error in native mode.
TEST(Directives, UnterminatedConditionals) {
  const char* source = "\"x\"\n#if 1\n\n\n#ifdef _M64\n\n#ifndef FOO\n";
  const char* text =
      "main.zav: Unterminated #if/#ifdef/#ifndef opened at line 7, 5, 2: missing #endif, "
      "string: 7";
  {
    ParseFixture f;
    f.parser->scanner->fileName = "main.zav";
    f.Parse(source);
    EXPECT_EQ(f.messages, std::vector<std::string>{std::string("out: Warning: ") + text});
    EXPECT_EQ(OpenIfs(f.parser), nullptr);
  }
  {
    ParseFixture f;
    f.parser->scanner->fileName = "main.zav";
    f.parser->nativeMode = 1;
    f.Parse(source);
    EXPECT_EQ(f.messages, std::vector<std::string>{std::string("error: ") + text});
  }
  {
    ParseFixture f;
    f.parser->scanner->fileName = nullptr;
    f.Parse("#if 0\n");
    EXPECT_EQ(f.messages,
              std::vector<std::string>{"out: Warning: ?: Unterminated #if/#ifdef/#ifndef opened "
                                       "at line 1: missing #endif, string: 1"});
    EXPECT_EQ(f.parser->skipMode, 0u);
    EXPECT_EQ(f.parser->scanner->marking, 0);
  }
}

// An included file is scanned by a nested run of the same scanner; these
// tests run the steps of an include by hand: the including text up to the
// include, the included text with includeCondBase at the including file's
// top record, the end-of-file check down to that record, then the rest of
// the including text.
class IncludeSteps {
 public:
  IncludeSteps() {
    t.p->scanner->fileName = "outer.zav";
  }
  void Scan(std::string text) {
    texts_.push_back(std::move(text));
    std::string& s = texts_.back();
    SetScanBuf(t.s(), s.data(), s.size() + 1);
    ScanBuffer(t.s());
  }
  void Include(std::string text) {
    CondRecord* base = OpenIfs(t.p);
    t.p->frontContext->Preprocessor.includeCondBase = base;
    t.p->scanner->fileName = "inner.zav";
    const uint64_t line = t.s()->line;
    t.s()->line = 1;
    Scan(std::move(text));
    t.s()->line = line;
    CheckUnterminatedIf(t.p, base);
    t.p->frontContext->Preprocessor.includeCondBase = nullptr;
    t.p->scanner->fileName = "outer.zav";
  }
  TestParser t;

 private:
  std::deque<std::string> texts_;
};

TEST(Directives, AnIncludedFileCannotCloseTheConditionalOfItsIncluder) {
  for (const char* directive : {"endif", "else", "elif X"}) {
    IncludeSteps steps;
    std::vector<std::string> out;
    steps.Scan("#if 1\n\"A\"\n");
    {
      CapturedStdout capture(&out);
      steps.Include(std::string("#") + directive + "\n\"B\"\n");
    }
    const bool elif = std::string(directive).substr(0, 4) == "elif";
    const std::string word = elif ? "elif" : directive;
    std::vector<std::string> expected{"#" + word + " without an #if of this file (it would close "
                                      "the #if of the file that includes it)"};
    // The refused #elif leaves its condition's word after the operand "A".
    if (elif) expected.push_back("Value is not found: X");
    EXPECT_EQ(steps.t.messages, expected);
    EXPECT_TRUE(out.empty());
    ASSERT_NE(OpenIfs(steps.t.p), nullptr) << directive;  // the including file's #if stays open
    EXPECT_EQ(OpenIfs(steps.t.p)->line, 1u);
    steps.Scan("\"C\"\n#endif\n\"D\"");
    EXPECT_EQ(OpenIfs(steps.t.p), nullptr);
    EXPECT_EQ(DumpItems(steps.t.p->ItemFirst()), "\"ABCD\"") << directive;
  }
}

// An included file that ends while its own branch is skipped ends the skip
// with its records: the including file's text goes on being compiled.
TEST(Directives, AnIncludedFileThatEndsInASkippedBranch) {
  IncludeSteps steps;
  std::vector<std::string> out;
  steps.Scan("#if 1\n\"A\"\n");
  {
    CapturedStdout capture(&out);
    steps.Include("#if 0\n\"X\"\n#ifdef _M64\n\"Y\"");
  }
  EXPECT_EQ(out, std::vector<std::string>{
                     "Warning: inner.zav: Unterminated #if/#ifdef/#ifndef opened at line 3, 1: "
                     "missing #endif, string: 3"});
  EXPECT_EQ(steps.t.p->skipMode, 0u);
  EXPECT_EQ(steps.t.s()->marking, 0);
  steps.Scan("\"B\"\n#else\n\"C\"\n#endif\n\"D\"");
  EXPECT_EQ(DumpItems(steps.t.p->ItemFirst()), "\"ABD\"");
  EXPECT_EQ(OpenIfs(steps.t.p), nullptr);
  EXPECT_TRUE(steps.t.messages.empty());
}

// Records pushed and popped, those a nested skipped conditional makes and
// those the end of the text discards all go back to the heap.
TEST(Directives, ConditionalRecordsAreFreed) {
  ReleaseParser(TPardex::Create());
  {
    ParseFixture warm;
    warm.Parse("#if 1\n#endif\n#if 0\n");
  }
  const HeapUse before = MeasureHeap();
  {
    ParseFixture f;
    f.Parse("#if 0\n#if 1\n#else\n#endif\n#elif 1\n#ifdef X\n#endif\n#else\n#endif\n#if 1\n");
    EXPECT_EQ(OpenIfs(f.parser), nullptr);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test

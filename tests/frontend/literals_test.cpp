// Comments, character and string literals: escapes, concatenation, "$"
// interpolation, what skipped text keeps track of, and the text of query
// blocks with its placeholders.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/frontend_test_util.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct ItemsRow {
  const char* source;
  const char* items;  // the pending items, as the dump prints them
  std::vector<std::string> messages;
};

// Parses the source (native code generation when native is set) and
// compares the items the statement gathered.
void ExpectItems(const ItemsRow& row, bool native = false) {
  ParseFixture f;
  f.parser->nativeMode = native ? 1 : 0;
  f.Parse(row.source);
  EXPECT_EQ(DumpItems(f.parser->ItemFirst()), row.items) << row.source;
  EXPECT_EQ(f.messages, row.messages) << row.source;
  EXPECT_EQ(f.parser->scanner->marking, 0) << row.source;
}

const ItemsRow kLiterals[] = {
    {"\"plain\"", "\"plain\"", {}},
    {"\"\"", "\"\"", {}},
    {"\"a\\\"b\"", "\"a\\\"b\"", {}},          // \" does not end the literal
    {"\"a\\\\\" \"z\"", "\"a\\\\z\"", {}},       // \\ before the quote ends it, one backslash
    {"\"\\n\\r\\t\\q\\'\"", "\"\\n\\r\\tq'\"", {}},
    {"\"\\0\"", "\"0\"", {}},                    // the character 0 in the default form
    {"'A'", "\"A\"", {}},
    {"'it''s'", "\"its\"", {}},
    {"\"it's\" 'say \"hi\"'", "\"it'ssay \\\"hi\\\"\"", {}},
    {"\"ab\" \"cd\"", "\"abcd\"", {}},           // two literals in a row are one text
    {"\"ab\"\n\n  \"cd\" \"\\t\"", "\"abcd\\t\"", {}},
    {"\"two\nlines\"", "\"two\\nlines\"", {}},   // a literal keeps its line ends
    {"\"a\" - \"b\"", "\"a\" - \"b\"", {}},
    {"( \"a\" )", "( \"a\"@1 )@1", {}},
    // The refused quote leaves a as a word where no operand may follow.
    {"( ) \"a\"",
     "( )@1",
     {"error: Unexpected Mark", "error: Value unexpected", "error:    Value: (a)",
      "error: Unexpected Mark"}},
    {"\"a // b /* c */\"", "\"a // b /* c */\"", {}},
    {"// \"x\"\n/* \"y\" */ \"z\" // 'w\n", "\"z\"", {}},
    {"/* /* */ \"x\"", "\"x\"", {}},              // block comments do not nest
    {"/* a\n*/ \"x\"", "\"x\"", {}},
    {"\"open", "", {}},                          // an unterminated literal runs to the end
};

TEST(Literals, EscapesConcatenationAndComments) {
  for (const ItemsRow& row : kLiterals) {
    if (std::string(row.source) == "\"open") {
      ParseFixture f;
      f.Parse(row.source);
      EXPECT_EQ(f.parser->ItemFirst(), nullptr);
      EXPECT_EQ(f.parser->scanner->context, f.parser->ctxStringText);
      continue;
    }
    ExpectItems(row);
  }
}

// With native code generation \0 is a zero byte and a single-quoted
// literal of one byte is an integer.
TEST(Literals, NativeCodeGeneration) {
  const ItemsRow rows[] = {
      {"\"a\\0b\"", "\"a\\x00b\"", {}},
      {"'A'", "65", {}},
      {"'\\n'", "10", {}},
      {"'\\x'", "120", {}},  // \x is x: one byte
      {"'ab'", "\"ab\"", {}},
      {"\"A\"", "\"A\"", {}},
      {"\"a\" \"\\0\"", "\"a\\x00\"", {}},  // appended text decodes alike
  };
  for (const ItemsRow& row : rows) ExpectItems(row, true);
  ParseFixture f;
  f.parser->nativeMode = 1;
  f.Parse("'\xE9'");
  ASSERT_NE(f.parser->ItemFirst(), nullptr);
  EXPECT_EQ(f.parser->ItemFirst()->operandKind, 6);
  EXPECT_EQ(f.parser->ItemFirst()->origWords[0], 0xE9u);
}

TEST(Literals, TheTextOperand) {
  ParseFixture f;
  f.Parse("\"a\\tb\"");
  ExprOperand* item = f.parser->ItemFirst();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->operandKind, 7);
  EXPECT_EQ(item->base.parsedKind, ItemOperand);
  EXPECT_EQ(item->origWords[1], 3u);  // decoded length
  EXPECT_EQ(item->origWords[2], 3u);  // reserved length
  EXPECT_EQ(item->base.aux, 4u);      // source length between the quotes
  EXPECT_STREQ(reinterpret_cast<const char*>(item->origWords[0]), "a\tb");
  EXPECT_EQ(f.parser->interpState, 1u);
  EXPECT_EQ(f.parser->openQuoteKind, 0u);
}

class Interpolation : public ::testing::Test {
 protected:
  // Parses with a global b and a function whose parameter is p and whose
  // local is l.
  void Check(const ItemsRow& row) {
    ParseFixture f;
    VarRecord* b = NewVar("b");
    b->next = f.parser->globalVars;
    f.parser->globalVars = b;
    FuncRecord function{};
    function.params = NewVar("p");
    function.locals = NewVar("l");
    if (withFunction) f.parser->currentFunction = &function;
    f.parser->dollarPlain = dollarPlain;
    f.Parse(row.source);
    EXPECT_EQ(DumpItems(f.parser->ItemFirst()), row.items) << row.source;
    EXPECT_EQ(f.messages, row.messages) << row.source;
    EXPECT_EQ(f.parser->scanner->marking, 0) << row.source;
    f.parser->currentFunction = nullptr;
    FreeDeclList(f.parser, function.params, 0);
    FreeDeclList(f.parser, function.locals, 0);
  }
  bool withFunction = false;
  uint64_t dollarPlain = 0;
};

TEST_F(Interpolation, VariablesInDoubleQuotedLiterals) {
  const ItemsRow rows[] = {
      {"\"a$b c\"", "\"a\" + 13:b + \" c\"", {}},
      {"\"$b\"", "\"\" + 13:b + \"\"", {}},
      {"\"x$b$b\"", "\"x\" + 13:b + \"\" + 13:b + \"\"", {}},
      {"\"pre\" \"a$b.\"", "\"prea\" + 13:b + \".\"", {}},
      // Text: a digit, a blank or the end after "$", and a "$" after a
      // backslash.
      {"\"$1 $ x$\"", "\"$1 $ x$\"", {}},
      {"\"\\$b\"", "\"$b\"", {}},
      {"\"a$zz!\"", "\"a\" + \"!\"", {"error: Variable doesn't exist (zz)"}},
      // A keyword after "$" is a name too: no variable has it.
      {"\"a$while b$ifdef c$if\"",
       "\"a\" + \" b\" + \" c\" + \"\"",
       {"error: Variable doesn't exist (while)", "error: Variable doesn't exist (ifdef)",
        "error: Variable doesn't exist (if)"}},
      // Never in a single-quoted literal, even when a double-quoted one
      // earlier in the statement has interpolation on.
      {"'a$b'", "\"a$b\"", {}},
      {"\"x\" - 'a$b'", "\"x\" - \"a$b\"", {}},
      // Nor in a comment.
      {"\"x\" /* $b */ - \"y\"", "\"x\" - \"y\"", {}},
  };
  for (const ItemsRow& row : rows) Check(row);
}

TEST_F(Interpolation, ParametersAndLocals) {
  withFunction = true;
  Check({"\"$p/$l/$b\"", "\"\" + 17:p + \"/\" + 16:l + \"/\" + 13:b + \"\"", {}});
}

TEST_F(Interpolation, DollarInsideOff) {
  dollarPlain = 1;
  Check({"\"a$b\"", "\"a$b\"", {}});
}

// "{" is text while the state is 1; a literal whose text holds one sets
// the state to 2, and then a "{" in a literal that follows in the same
// statement starts an embedded expression, but never in a single-quoted
// one.
TEST_F(Interpolation, Braces) {
  const ItemsRow rows[] = {
      {"\"a{b}\"", "\"a{b}\"", {}},
      {"\"a{\" \"x{\"z\"", "\"a{x\" + \"z\"", {}},
      {"\"a{\" 'x{'", "\"a{x{\"", {}},
  };
  for (const ItemsRow& row : rows) Check(row);
}

// In skipped text literals and comments are tracked, so that the directive
// words inside them do not count.
const ItemsRow kSkipped[] = {
    {"#if 0\n\"#endif\"\n#endif\n\"B\"", "\"B\"", {}},
    {"#if 0\n\"a\\\"#endif\"\n#endif\n\"B\"", "\"B\"", {}},
    {"#if 0\n\"unclosed #endif\n#endif\n\"B\"", "\"B\"", {}},  // a literal ends at its line end
    {"#if 0\n'\"' #endif\n\"B\"", "\"B\"", {}},                 // the character literal '"'
    {"#if 0\nx // #endif\n#endif\n\"B\"", "\"B\"", {}},
    {"#if 0\n/* #endif\n#endif */\n#endif\n\"B\"", "\"B\"", {}},
    {"#if 0\n/* a */ #endif\n\"B\"", "\"B\"", {}},
    {"#if 0\n\"/* x\" #endif\n\"B\"", "\"B\"", {}},
    // Single quotes are not tracked there: the #endif counts, and the quote
    // after it opens a literal.
    {"#if 0\n'#endif'\"B\"'", "\"\\\"B\\\"\"", {}},
};

TEST(Literals, SkippedTextKeepsTrackOfLiteralsAndComments) {
  for (const ItemsRow& row : kSkipped) ExpectItems(row);
}

// Quotes in the contexts of the directives that take a quoted text (the
// include names, the set_inclusion value, the word point): the literal
// opens there, and its closing quote hands the text to the directive and
// takes the directive's context away. No operand is made.
class QuotedTexts : public ::testing::Test {
 protected:
  void Scan(uint64_t context, uint64_t data, const char* text) {
    texts_.emplace_back(text);
    std::string& s = texts_.back();
    SetScanBuf(t.s(), s.data(), s.size() + 1);
    ClearContexts(t.s());
    PushContext(t.s(), context, data);
    ScanBuffer(t.s());
  }
  TestParser t;
  std::deque<std::string> texts_probe_;

 private:
  std::deque<std::string> texts_;
};

TEST_F(QuotedTexts, DirectiveContextsTakeTheText) {
  for (uint64_t TPardex::*context : {&TPardex::ctxIncludeFile, &TPardex::ctxUseDll,
                                     &TPardex::ctxIncludeConst, &TPardex::ctxIncludeBin,
                                     &TPardex::ctxInclusionValue, &TPardex::ctxPointWord}) {
    Scan(t.p->*context, 0, "\"name.zav\" ");
    EXPECT_EQ(t.s()->context, 1u);
    EXPECT_EQ(t.s()->marking, 0);
    EXPECT_EQ(t.p->ItemFirst(), nullptr);
  }
  EXPECT_TRUE(t.messages.empty());
}

// An attrib entry's text: with no attribute record open the closing quote
// is an error without a message, and the mark is ended all the same; after
// the value a quote and a word are refused.
TEST_F(QuotedTexts, AnAttributeTextWithoutARecord) {
  Scan(t.p->ctxAttrib, 4, "\"text\" ");
  EXPECT_EQ(t.s()->context, t.p->ctxAttrib);
  EXPECT_EQ(t.s()->contextData, 5u);
  EXPECT_EQ(t.s()->marking, 0);
  EXPECT_EQ(t.s()->scanOk, 0);
  EXPECT_TRUE(t.messages.empty());
  Scan(t.p->ctxAttrib, 5, "\"text\"");
  EXPECT_EQ(t.messages, (std::vector<std::string>{"Unexpected Mark",
                                                  "Incorrect attrib expression (text)",
                                                  "Unexpected Mark"}));
}

// A define value collected on a directive line ends at a line comment or
// at the line end: the mark ends, the define's two contexts go.
TEST_F(QuotedTexts, ADefineValueOnADirectiveLine) {
  for (const char* text : {"value // comment\n", "value\n", "value;"}) {
    texts_probe_.emplace_back(text);
    std::string& s = texts_probe_.back();
    SetScanBuf(t.s(), s.data(), s.size() + 1);
    ClearContexts(t.s());
    PushContext(t.s(), t.p->ctxDirective, 0);
    PushContext(t.s(), t.p->ctxMacroDefName, 0);
    t.p->onDirectiveLine = 1;
    t.s()->offset = 0;
    BeginMark(t.s());
    ScanBuffer(t.s());
    EXPECT_EQ(t.s()->context, 1u) << text;
    EXPECT_EQ(t.s()->marking, 0) << text;
    EXPECT_EQ(t.p->onDirectiveLine, 0u) << text;
  }
}

// The end of a line comment ends its directive line, whether the line
// ends in LF or in CR LF.
TEST(Literals, ALineCommentEndsItsDirectiveLine) {
  for (const char* source : {"#ifdef _M64 // c\n", "#ifdef _M64 // c\r\n", "#ifdef _M64\n"}) {
    ParseFixture f;
    f.Parse(source);
    EXPECT_EQ(f.parser->onDirectiveLine, 0u) << source;
    EXPECT_EQ(f.parser->scanner->context, 1u) << source;
  }
}

// Query text is collected by the comment-mode handlers once the "{" of a
// corvane block has begun its mark: each "&" becomes the next placeholder
// "&%d " in place of the mark and its name, ";" stays in the text, and
// the "}" ends it.
class QueryText : public ::testing::Test {
 protected:
  void Scan(const char* text) {
    texts_.emplace_back(text);
    std::string& s = texts_.back();
    SetScanBuf(t.s(), s.data(), s.size() + 1);
    PushContext(t.s(), t.p->ctxQueryText, 0);
    t.p->queryOpen = 1;
    t.p->queryCount = 0;
    t.s()->offset = 0;
    BeginMark(t.s());
    ScanBuffer(t.s());
  }
  TestParser t;

 private:
  std::deque<std::string> texts_;
};

TEST_F(QueryText, HostVariablesBecomePlaceholders) {
  AddGlobal(t.p, "x");
  AddGlobal(t.p, "y");
  Scan("{ where a = &x; b = &y }");
  // The "}" ended the statement: its node took the text operand; the host
  // variables are the items of the query's parameter node, the node's
  // only child.
  ASSERT_NE(t.p->levelLast, nullptr);
  EXPECT_EQ(DumpItems(t.p->levelLast->items), "\" where a = &1 ; b = &2  \"");
  EXPECT_EQ(t.p->queryParams, nullptr);
  ASSERT_NE(t.p->levelLast->firstChild, nullptr);
  EXPECT_EQ(t.p->levelLast->firstChild, t.p->levelLast->lastChild);
  EXPECT_EQ(DumpItems(t.p->levelLast->firstChild->items), "13:x 13:y");
  EXPECT_EQ(t.p->queryCount, 2u);
  EXPECT_EQ(t.p->queryOpen, 0u);
  EXPECT_EQ(t.s()->context, 1u);
  EXPECT_EQ(t.s()->marking, 0);
  EXPECT_TRUE(t.messages.empty());
}

// A host variable that names no variable is refused, and the text goes on.
TEST_F(QueryText, AnUnknownHostVariable) {
  AddGlobal(t.p, "y");
  Scan("{ where a = &x; b = &y }");
  ASSERT_NE(t.p->levelLast, nullptr);
  EXPECT_EQ(DumpItems(t.p->levelLast->items), "\" where a = &1 ; b = &2  \"");
  ASSERT_NE(t.p->levelLast->firstChild, nullptr);
  EXPECT_EQ(DumpItems(t.p->levelLast->firstChild->items), "_ 13:y");
  EXPECT_EQ(t.messages, std::vector<std::string>{"Variable doesn't exist (x)"});
}

TEST_F(QueryText, PlainText) {
  Scan("{ select \"x\" 'y' // z\n}");
  ASSERT_NE(t.p->levelLast, nullptr);
  EXPECT_EQ(DumpItems(t.p->levelLast->items), "\" select \\\"x\\\" 'y' // z\\n\"");
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(QueryText, AnEmbeddedExpression) {
  Scan("{ a < ");
  // The text before the expression ends in the mark that opens its value.
  EXPECT_EQ(DumpItems(t.p->ItemFirst()), "\" a \\x1e\" +");
  EXPECT_EQ(t.p->queryEmbeds, 1u);
  EXPECT_EQ(t.p->queryOpen, 2u);
  EXPECT_EQ(t.s()->context, t.p->operatorContext);
  EXPECT_EQ(t.s()->contextData, static_cast<uint64_t>(ExprOp::Plus));
}

TEST_F(QueryText, AnEndOfCommentInQueryText) {
  Scan("{ a */ b }");
  EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected end of comment (no comment open)"});
  ASSERT_NE(t.p->levelLast, nullptr);
  EXPECT_EQ(DumpItems(t.p->levelLast->items), "\" a */ b \"");
}

}  // namespace
}  // namespace zav::frontend_test

// Syntax-error reporting, the hook callers, the text helpers, the word error
// report and the statement position check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "tests/frontend/frontend_test_util.h"

namespace zav::frontend_test {
namespace {

TEST(Report, ReportUnexpectedAnswersErrorWhateverTheHookAnswers) {
  for (int64_t hookAnswer : {0, 1, 2, 3, 7}) {
    TestParser t;
    t.hookAnswer = hookAnswer;
    EXPECT_EQ(ReportUnexpected(t.s(), "Unexpected '}', ';' missed?"), ScanError);
    EXPECT_EQ(t.messages, std::vector<std::string>{"Unexpected '}', ';' missed?"});
  }
  TestParser t;
  t.p->errorHook = nullptr;
  EXPECT_EQ(ReportUnexpected(t.s(), "Unexpected 'return'"), ScanError);
  EXPECT_TRUE(t.messages.empty());
}

int64_t CountingFold(ExprOperand* left, ExprOperand* right) {
  left->valueWords[0] += right != nullptr ? right->valueWords[0] : 100;
  return 1;
}

TEST(Report, TheHookCallers) {
  TestParser t;
  EXPECT_EQ(InvokeHook2(static_cast<ErrorHookFn>(nullptr), t.p, "x"), 0);
  EXPECT_EQ(InvokeHook2(&TestParser::Record, t.p, "x"), 3);
  EXPECT_EQ(CallHook2(&TestParser::Record, t.p, "y"), 3);
  EXPECT_EQ(t.messages, (std::vector<std::string>{"x", "y"}));
  ExprOperand a{}, b{};
  a.valueWords[0] = 1;
  b.valueWords[0] = 2;
  EXPECT_EQ(InvokeHook2(static_cast<FoldHandler>(nullptr), &a, &b), 0);
  EXPECT_EQ(CallHook2(&CountingFold, &a, &b), 1);
  EXPECT_EQ(InvokeHook2(&CountingFold, &a, nullptr), 1);
  EXPECT_EQ(a.valueWords[0], 103u);
}

TEST(Report, TextHelpers) {
  EXPECT_EQ(PrsStrLen(nullptr), 0u);
  EXPECT_EQ(PrsStrLen(""), 0u);
  EXPECT_EQ(PrsStrLen("abc"), 3u);
  char buffer[16];
  std::memset(buffer, 'z', sizeof buffer);
  PrsCopyString(buffer, nullptr);
  EXPECT_STREQ(buffer, "");
  std::memset(buffer, 'z', sizeof buffer);
  PrsCopyString(buffer, "");
  EXPECT_STREQ(buffer, "");
  PrsCopyString(buffer, "word");
  EXPECT_STREQ(buffer, "word");
  EXPECT_EQ(buffer[5], 'z');
  std::memset(buffer, 'z', sizeof buffer);
  PrsCopyBytes(buffer, "abcdef", 4);
  EXPECT_EQ(std::string(buffer, 5), "abcdz");
  const uint32_t words[4] = {1, 2, 3, 4};
  uint32_t out[4] = {9, 9, 9, 9};
  PrsCopyWords(out, words, 3);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[2], 3u);
  EXPECT_EQ(out[3], 9u);  // 3 words are 12 bytes
}

TEST(Report, NameErrorAppendsTheWord) {
  TestParser t;
  ReportNameError(t.p, "Variable not found", "count");
  EXPECT_EQ(t.messages, std::vector<std::string>{"Variable not found (count)"});
  t.p->errorHook = nullptr;
  ReportNameError(t.p, "Variable not found", "count");
  EXPECT_EQ(t.messages.size(), 1u);
}

// A text that does not fit the 4000-byte work buffer is cut to 3999 bytes.
TEST(Report, ALongNameErrorIsCut) {
  TestParser t;
  const std::string word(5000, 'w');
  ReportNameError(t.p, "Bad word", word.c_str());
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0].size(), 3999u);
  EXPECT_EQ(t.messages[0].substr(0, 10), "Bad word (");
}

TEST(Report, StatementPositionCheck) {
  struct Row {
    uint64_t native;
    bool inFunction;
    bool inClass;
    bool inMacro;
    int64_t answer;
  };
  const std::vector<Row> rows = {
      {1, false, false, false, 1}, {0, false, false, false, 0}, {1, true, false, false, 0},
      {1, false, true, false, 0},  {1, false, false, true, 0},
  };
  for (const Row& r : rows) {
    TestParser t;
    TPardex* p = t.p;
    FuncRecord f{};
    ClassRecord c{};
    int define = 0;
    p->nativeMode = r.native;
    p->currentFunction = r.inFunction ? &f : nullptr;
    p->currentClass = r.inClass ? &c : nullptr;
    p->macroExpansion = r.inMacro ? &define : nullptr;
    PushContext(t.s(), p->operandContext, 3);
    EXPECT_EQ(CheckStatementScope(t.s(), "for"), r.answer);
    if (r.answer == 1) {
      EXPECT_EQ(t.messages, std::vector<std::string>{
                                "for at file scope: a statement outside any function (only "
                                "declarations are allowed there)"});
    } else {
      EXPECT_TRUE(t.messages.empty());
    }
    // The check changes no state.
    EXPECT_EQ(t.s()->context, p->operandContext);
    EXPECT_EQ(t.s()->contextData, 3u);
    p->currentFunction = nullptr;
    p->currentClass = nullptr;
    p->macroExpansion = nullptr;
  }
}

}  // namespace
}  // namespace zav::frontend_test

// The assembler's expression parser: values, operators and the integer end
// of every expression, on the parser's own scanner record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "asm_test_util.h"

namespace {

using zav::AsmExprItem;
using zav::TAsmParser;

// Feeds expression text to the assembler's expression parser and compares the resulting integers,
// item lists and messages. The fixture builds a parser for each case, and its Scan turns text into
// a list of items that EvalAsmExpression reduces to one 64-bit integer, with a return of 1 meaning
// success. Some cases bypass the text and call the operator functions on items directly. Errors
// met while scanning arrive through a hook that stores them in a global list, which SetUp clears.
int64_t IgnoreWords(zav::TSyntax*, zav::IrpNode*, const char*, uint64_t) { return zav::ScanDone; }

std::vector<std::string> g_Messages;
// The hook is a plain function without access to the fixture, hence the global list. A null
// message is replaced because building a std::string from null is undefined.
int64_t RecordMessage(zav::TExprParser*, const char* message) {
  g_Messages.push_back(message != nullptr ? message : "(null)");
  return 3;
}

class AsmParser : public testing::Test {
 protected:
  void SetUp() override {
    // Placement new runs the constructor on the allocated page, and it is the constructor that
    // provides the scanner and owner number used just below.
    p = new (PgMemoryAlloc(1)) TAsmParser();
    p->errorHook = &RecordMessage;
    g_Messages.clear();
    zav::AddNoIrpIrp(p->scanner, &IgnoreWords, p->ownerNumber);
    zav::SelectOwner(p->scanner, p->ownerNumber);
  }
  void TearDown() override { p->FreeItems(); }

  void Scan(const std::string& text) {
    // Drops the items of the previous scan, so that one case can evaluate several texts in turn
    // without their lists running together.
    p->FreeItems();
    buffer = text;
    // The extra byte is the terminating zero that std::string keeps after its text, so the scanner
    // sees the end even of an empty string.
    zav::SetScanBuf(p->scanner, buffer.data(), buffer.size() + 1);
    zav::ExecuteScan(p->scanner);
  }
  // The expression's integer, or the text "failed".
  std::string Value(const std::string& text) {
    Scan(text);
    int64_t out = -12345;
    if (zav::EvalAsmExpression(p, &out) != 1) return "failed";
    return std::to_string(out);
  }

  TAsmParser* p = nullptr;
  std::string buffer;
};

TEST_F(AsmParser, ArithmeticEndsAsATruncatedInteger) {
  struct Case {
    const char* text;
    const char* value;
  };
  // Floating results are cut toward zero only at the end: 1.5*3 is 4.5 and gives 4, and 9/4.0*4
  // stays 9 while 9/4*4 is 2*4. Shift counts wrap at 64, so 1<<64 is 1, and >> fills with zeros,
  // so -1>>60 is 15. 9007199254740993 is 2^53+1, which a double cannot hold, so it proves that
  // integer products never pass through one.
  const Case cases[] = {
      {"3*4", "12"},           {"7/2", "3"},          {"-7/2", "-3"},      {"7%3", "1"},
      {"-7%3", "0"},  // the remainder of the unsigned 64-bit values
      {"1<<64", "1"},          {"1<<3", "8"},         {"-1>>60", "15"},    {"~1.5", "-2"},
      {"-(1.5)", "-1"},        {"0x10+1.5", "17"},    {"2+3*4", "14"},     {"(2+3)*4", "20"},
      {"12&10", "8"},          {"12|3", "15"},        {"12^10", "6"},      {"-5-3", "-8"},
      {"0x7fffffffffffffff+1", "-9223372036854775808"},
      {"1.5*3", "4"},          {"9/4.0*4", "9"},       {"+7", "7"},
      // two integers: 64-bit integer products and quotients that wrap
      {"9/4*4", "8"},          {"-7/-2", "3"},        {"7.0/2", "3"},      {"1/2*4", "0"},
      {"9007199254740993*1", "9007199254740993"},
      {"3037000499*3037000499", "9223372030926249001"},
      {"0x7fffffffffffffff*2", "-2"},
      {"(0x7fffffffffffffff+1)/-1", "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.text), c.value) << c.text;
}

TEST_F(AsmParser, AnEmptyExpressionIsZero) {
  Scan("");
  // Starts at 99, so a result of 0 shows that the evaluation really wrote it.
  int64_t out = 99;
  ASSERT_EQ(zav::EvalAsmExpression(p, &out), 1);
  EXPECT_EQ(out, 0);
}

TEST_F(AsmParser, AnIntegerDivisionOrRemainderByZeroFailsTheEvaluation) {
  EXPECT_EQ(Value("5%0"), "failed");
  EXPECT_EQ(Value("5/0"), "failed");
  EXPECT_EQ(Value("0/0"), "failed");
  // The divisor becomes zero only during evaluation, and the failure has to travel out through the
  // enclosing addition.
  EXPECT_EQ(Value("1+8/(2-2)"), "failed");
  // a floating quotient is the infinity, which ends as the integer indefinite
  EXPECT_EQ(Value("5.0/0"), "-9223372036854775808");
  // the floating remainder is fmod's NaN, which ends as the integer indefinite
  EXPECT_EQ(Value("5.0%0"), "-9223372036854775808");
}

TEST_F(AsmParser, NumbersBecomeValueItems) {
  Scan("12+1.25");
  AsmExprItem* a = zav::AsAsmItem(p->firstNode);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->base.kind, zav::KindValue);
  EXPECT_EQ(a->valueType, 0);
  EXPECT_EQ(static_cast<int64_t>(a->value), 12);
  ASSERT_NE(a->listNext, nullptr);
  EXPECT_EQ(a->listNext->base.kind, zav::KindOperator);
  EXPECT_EQ(a->listNext->base.code, zav::ExprOp::Plus);
  AsmExprItem* b = a->listNext->listNext;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->valueType, 1);
  // value holds the raw bits of the double when valueType is 1, so they are copied; a numeric cast
  // would give a huge integer instead of 1.25.
  double d;
  std::memcpy(&d, &b->value, 8);
  EXPECT_EQ(d, 1.25);
  EXPECT_EQ(b->listPrev, a->listNext);
  EXPECT_EQ(zav::AsAsmItem(p->lastNode), b);
}

TEST_F(AsmParser, TheSameListEvaluatesAgainAfterBeginEval) {
  Scan("(1+2)*5");
  int64_t first = 0, second = 0;
  ASSERT_EQ(zav::EvalAsmExpression(p, &first), 1);
  // Evaluation must leave the scanned list intact: a second call has to start from 1, 2 and 5
  // again, not from the first call's results.
  ASSERT_EQ(zav::EvalAsmExpression(p, &second), 1);
  EXPECT_EQ(first, 15);
  EXPECT_EQ(second, 15);
}

TEST_F(AsmParser, OperatorsOnTheWorkingValues) {
  AsmExprItem* x = p->NewItem();
  AsmExprItem* y = p->NewItem();
  x->workInt = 6;
  y->workInt = 7;
  // The result replaces the right operand and the left one is kept: y becomes 6+7 = 13 while x
  // stays 6 for the steps that follow.
  ASSERT_EQ(p->CalcBinary(zav::ExprOp::Plus, x, y), 1);
  EXPECT_EQ(y->workType, 0);
  EXPECT_EQ(y->workInt, 13);
  // a missing left operand counts as the integer 0
  ASSERT_EQ(p->CalcBinary(zav::ExprOp::Minus, nullptr, y), 1);
  EXPECT_EQ(y->workInt, -13);
  // two integers give the integer quotient, a floating operand a floating one
  ASSERT_EQ(p->CalcBinary(zav::ExprOp::Div, x, y), 1);
  EXPECT_EQ(y->workType, 0);
  EXPECT_EQ(y->workInt, 0);
  // The integer quotient 6/-13 left 0 in y, so the divisor is put back before the floating
  // division.
  y->workInt = -13;
  x->workType = 1;
  x->workDouble = 6.0;
  ASSERT_EQ(p->CalcBinary(zav::ExprOp::Div, x, y), 1);
  EXPECT_EQ(y->workType, 1);
  EXPECT_DOUBLE_EQ(y->workDouble, 6.0 / -13.0);
  EXPECT_DOUBLE_EQ(p->GetItemDouble(y), 6.0 / -13.0);
  EXPECT_DOUBLE_EQ(p->GetItemDouble(x), 6.0);
  // Back to an integer: workInt still holds 6, since setting workDouble did not disturb it.
  x->workType = 0;
  // an unknown operator leaves right alone
  ASSERT_EQ(p->CalcBinary(zav::ExprOp::EqEq, x, x), 1);
  EXPECT_EQ(x->workInt, 6);
  ASSERT_EQ(p->CalcUnary(zav::ExprOp::Inc, x), 1);
  EXPECT_EQ(x->workInt, 7);
  // y is still floating here, so Dec and UnMinus work on workDouble: about -0.46 becomes -1.46 and
  // then 1.46.
  ASSERT_EQ(p->CalcUnary(zav::ExprOp::Dec, y), 1);
  EXPECT_DOUBLE_EQ(y->workDouble, 6.0 / -13.0 - 1.0);
  ASSERT_EQ(p->CalcUnary(zav::ExprOp::UnPlus, x), 1);
  EXPECT_EQ(x->workInt, 7);
  ASSERT_EQ(p->CalcUnary(zav::ExprOp::UnMinus, y), 1);
  EXPECT_DOUBLE_EQ(y->workDouble, 1.0 - 6.0 / -13.0);
}

TEST_F(AsmParser, FreeItemsEmptiesTheList) {
  Scan("1+2+3");
  ASSERT_NE(p->firstNode, nullptr);
  // Freeing must also be harmless on an empty list, because TearDown calls it once more after
  // this.
  EXPECT_EQ(p->FreeItems(), 0);
  EXPECT_EQ(p->firstNode, nullptr);
  EXPECT_EQ(p->lastNode, nullptr);
  EXPECT_EQ(p->unaryNode, nullptr);
  EXPECT_EQ(p->unaryAux, 0u);
}

TEST_F(AsmParser, AValueWhereNoneMayStandIsReportedAndNotTaken) {
  Scan("1 2");
  EXPECT_EQ(g_Messages, (std::vector<std::string>{"Value unexpected"}));
  EXPECT_EQ(p->scanner->scanOk, 0);
  int64_t out = 0;
  // The evaluation still succeeds with the 1 that was taken, so its return value does not reveal
  // the bad text; only scanOk and the message do.
  ASSERT_EQ(zav::EvalAsmExpression(p, &out), 1);
  EXPECT_EQ(out, 1);
}

}  // namespace

// The typed operations of the INT, INT64, FLOAT, I64_3 and three-double
// columns, called through the cells of a module function table with r12
// set, as compiled code calls them; the integer division fault of the
// INT64 and I64_3 columns.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/exec/value_test_util.h"

using namespace zav;
using namespace value_test;

namespace {

// The lowest value has no positive counterpart: negating it wraps back to itself, and dividing it
// by -1 gives 2^63, which does not fit. That is why it turns up in the wrap, negation and division
// cases.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// NaN compares unequal to everything, itself included, so results expected to be NaN go through
// std::isnan instead of an equality check.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives the two's complement word of a signed value, so I(-2) is 0xFFFFFFFFFFFFFFFE. The case
// tables need it because a negative constant in a braced initializer for a uint64_t field is a
// narrowing error.
uint64_t I(int64_t v) { return static_cast<uint64_t>(v); }

// One operation on one-word operands: row and column type, left and right
// words, the expected left word afterwards.
struct WordCase {
  uint64_t row;
  uint64_t type;
  uint64_t left;
  // Unary rows write 0 here; RunWordCases does not pass it to the cell for them.
  uint64_t right;
  // The whole word, compared bit for bit unless a FLOAT case expects NaN. For a comparison or
  // logical row of the FLOAT column this is the plain integer 1 or 0, not the bits of 1.0 or 0.0.
  uint64_t expect;
  const char* what;
};

// Decides whether a cell is called with one pointer or two, for both the one-word and the
// three-component tables. A row that is not listed here gets a right operand, so a new unary row
// used in a table has to be added. Logical not is absent because its routines are called directly
// by their own tests.
bool IsUnaryRow(uint64_t row) {
  return row == RowUnNot || row == RowUnMinus || row == RowUnPlus || row == RowInc || row == RowDec;
}

// Runs each case through its cell on local copies, since the operation overwrites its left operand
// in place and the table is const. The checks are non-fatal, so one failing case does not hide
// those after it.
void RunWordCases(const WordCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const WordCase& c = cases[i];
    // Adds the case's text to a failure message; without it, a failure inside the loop would not
    // say which case it belongs to.
    SCOPED_TRACE(c.what);
    uint64_t left = c.left;
    const uint64_t right = c.right;
    if (IsUnaryRow(c.row)) {
      CallCell(c.row, c.type, &left);
    } else {
      CallCell(c.row, c.type, &left, &right);
    }
    // Any NaN is accepted, whatever its sign and payload. The type test must come first: the
    // integer word of -1 is all ones, which reads as a NaN when taken as a double, so an INT case
    // expecting -1 would otherwise pass with -2 as well.
    if (c.type == kTypeFloat && std::isnan(D(c.expect))) {
      EXPECT_TRUE(std::isnan(D(left))) << D(left);
    } else {
      // Comparing words rather than doubles keeps 0.0 and -0.0 apart, which the FLOAT cases for
      // assignment and unary minus depend on.
      EXPECT_EQ(left, c.expect) << "as int " << static_cast<int64_t>(left) << ", as double "
                                << D(left);
    }
    EXPECT_EQ(right, c.right) << "the right operand is never written";
  }
}

// Gives each test the exec setup and reset site logs, and resets the logs again afterwards so that
// nothing is carried into the next test. SetUp and TearDown handle the same variable and the same
// logs, so a change to one usually needs its match in the other.
class TypedOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseExec();
    exec::SiteLogsResetForTest();
    SetEnv("ZAV_NO_DIVNEG", "");  // the census lines have their own tests
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the value set for this test must not stay
    // behind for others.
    SetEnv("ZAV_NO_DIVNEG", nullptr);
    exec::SiteLogsResetForTest();
  }
};

// ---- INT and INT64 -------------------------------------------------------------

TEST_F(TypedOpsTest, IntegerColumns) {
  // The two columns share their results except for the divisors 0 and -1. INT has a defined answer
  // there, while INT64 faults on a zero divisor and on min / -1; those INT64 cases are kept out of
  // this table, because a fault here would end the test run. Shift counts use their low six bits:
  // 65 becomes 1, so 3 << 65 is 6, and -1 becomes 63.
  const WordCase cases[] = {
      // Arithmetic wraps and never faults.
      {RowPlusEq, kTypeInt, I(kMax), 1, I(kMin), "INT max + 1 wraps"},
      {RowPlusEq, kTypeInt64, I(kMax), 1, I(kMin), "INT64 max + 1 wraps"},
      {RowMinusEq, kTypeInt, I(kMin), 1, I(kMax), "INT min - 1 wraps"},
      {RowMinusEq, kTypeInt64, 5, 7, I(-2), "INT64 5 - 7"},
      {RowMulEq, kTypeInt, I(kMax), 2, I(-2), "INT max * 2 wraps"},
      {RowMulEq, kTypeInt64, I(-3), 7, I(-21), "INT64 -3 * 7"},
      // Division truncates toward zero; the remainder has the dividend's sign.
      {RowDivEq, kTypeInt, 7, 2, 3, "INT 7 / 2"},
      {RowDivEq, kTypeInt, I(-7), 2, I(-3), "INT -7 / 2"},
      {RowDivEq, kTypeInt, 7, I(-2), I(-3), "INT 7 / -2"},
      {RowDivEq, kTypeInt64, 7, 2, 3, "INT64 7 / 2"},
      {RowDivEq, kTypeInt64, I(-7), 2, I(-3), "INT64 -7 / 2"},
      {RowMod, kTypeInt, I(-7), 2, I(-1), "INT -7 % 2"},
      {RowMod, kTypeInt, 7, I(-2), 1, "INT 7 % -2"},
      {RowMod, kTypeInt64, I(-7), 2, I(-1), "INT64 -7 % 2"},
      {RowMod, kTypeInt64, 7, I(-2), 1, "INT64 7 % -2"},
      // The INT column's zero and -1 divisors.
      {RowDivEq, kTypeInt, 5, 0, 5, "INT 5 / 0 leaves 5"},
      {RowMod, kTypeInt, 5, 0, 5, "INT 5 % 0 leaves 5"},
      {RowDivEq, kTypeInt, I(kMin), I(-1), I(kMin), "INT min / -1 stays min"},
      {RowDivEq, kTypeInt, 9, I(-1), I(-9), "INT 9 / -1"},
      {RowMod, kTypeInt, 9, I(-1), 0, "INT 9 % -1"},
      {RowMod, kTypeInt, I(kMin), I(-1), 0, "INT min % -1"},
      {RowDivEq, kTypeInt, I(-6), 3, I(-2), "INT -6 / 3"},
      // Assignment copies the word.
      {RowEq, kTypeInt, 1, I(-5), I(-5), "INT ="},
      {RowEq, kTypeInt64, 1, I(kMin), I(kMin), "INT64 ="},
      // Logical rows: every non-zero value is true.
      {RowLogOr, kTypeInt, 2, 0, 1, "INT 2 || 0"},
      {RowLogOr, kTypeInt, 1, 0, 1, "INT 1 || 0"},
      {RowLogOr, kTypeInt, 0, 0, 0, "INT 0 || 0"},
      {RowLogOr, kTypeInt64, 0, I(-1), 1, "INT64 0 || -1"},
      {RowLogAnd, kTypeInt, 1, 2, 1, "INT 1 && 2"},
      {RowLogAnd, kTypeInt, 0, 5, 0, "INT 0 && 5"},
      {RowLogAnd, kTypeInt64, I(-1), I(-1), 1, "INT64 -1 && -1"},
      {RowLogAnd, kTypeInt64, 3, 0, 0, "INT64 3 && 0"},
      // Bits.
      {RowBior, kTypeInt, 0xC, 0xA, 0xE, "INT |"},
      {RowBeor, kTypeInt, 0xC, 0xA, 0x6, "INT ^"},
      {RowAnd, kTypeInt, 0xC, 0xA, 0x8, "INT &"},
      {RowBior, kTypeInt64, I(kMin), 1, I(kMin) | 1, "INT64 |"},
      {RowBeor, kTypeInt64, ~0ull, 0xFF, ~0xFFull, "INT64 ^"},
      {RowAnd, kTypeInt64, ~0ull, 0xF0, 0xF0, "INT64 &"},
      // Equality compares the words.
      {RowEqEq, kTypeInt, 3, 3, 1, "INT 3 == 3"},
      {RowEqEq, kTypeInt64, 3, 4, 0, "INT64 3 == 4"},
      {RowNotEq, kTypeInt, 3, 4, 1, "INT 3 != 4"},
      {RowNotEq, kTypeInt64, I(-1), I(-1), 0, "INT64 -1 != -1"},
      // Orderings compare signed.
      {RowMore, kTypeInt, I(-1), 0, 0, "INT -1 > 0"},
      {RowLess, kTypeInt, I(-1), 0, 1, "INT -1 < 0"},
      {RowLessEq, kTypeInt, 3, 3, 1, "INT 3 <= 3"},
      {RowMoreEq, kTypeInt, I(-2), I(-1), 0, "INT -2 >= -1"},
      {RowLess, kTypeInt64, 0, I(-5), 0, "INT64 0 < -5"},
      {RowMore, kTypeInt64, 0, I(-5), 1, "INT64 0 > -5"},
      {RowMoreEq, kTypeInt64, I(kMin), I(kMin), 1, "INT64 min >= min"},
      {RowLessEq, kTypeInt64, I(kMax), I(kMin), 0, "INT64 max <= min"},
      // Keep the larger (NotMore) or the smaller (NotLess), signed.
      {RowNotMore, kTypeInt, 4, 9, 9, "INT 4 NotMore 9"},
      {RowNotMore, kTypeInt, 9, 4, 9, "INT 9 NotMore 4"},
      {RowNotMore, kTypeInt, 5, I(-1), 5, "INT 5 NotMore -1"},
      {RowNotLess, kTypeInt, 4, 9, 4, "INT 4 NotLess 9"},
      {RowNotLess, kTypeInt, 5, I(-1), I(-1), "INT 5 NotLess -1"},
      {RowNotMore, kTypeInt64, I(-7), I(-3), I(-3), "INT64 -7 NotMore -3"},
      {RowNotLess, kTypeInt64, I(-7), I(-3), I(-7), "INT64 -7 NotLess -3"},
      // Shifts: logical right shift, count modulo 64.
      {RowRShift, kTypeInt64, I(-1), 63, 1, "INT64 -1 >> 63"},
      {RowRShift, kTypeInt64, I(-1), 64, I(-1), "INT64 -1 >> 64"},
      {RowRShift, kTypeInt, I(-1), I(-1), 1, "INT -1 >> -1 (63)"},
      {RowRShift, kTypeInt, I(-8), 1, 0x7FFFFFFFFFFFFFFCull, "INT -8 >> 1 (zeros enter)"},
      {RowLShift, kTypeInt, 1, 63, I(kMin), "INT 1 << 63"},
      {RowLShift, kTypeInt64, 1, 64, 1, "INT64 1 << 64"},
      {RowLShift, kTypeInt64, 3, 65, 6, "INT64 3 << 65"},
      // The unary rows.
      {RowUnNot, kTypeInt, 0, 0, I(-1), "INT ~0"},
      {RowUnNot, kTypeInt64, 0x0F, 0, ~0x0Full, "INT64 ~0x0F"},
      {RowUnMinus, kTypeInt, 5, 0, I(-5), "INT -5"},
      {RowUnMinus, kTypeInt64, I(kMin), 0, I(kMin), "INT64 -min"},
      {RowUnMinus, kTypeInt64, I(-4), 0, 4, "INT64 -(-4)"},
      {RowUnPlus, kTypeInt, I(-9), 0, I(-9), "INT +"},
      {RowUnPlus, kTypeInt64, 77, 0, 77, "INT64 +"},
      {RowInc, kTypeInt, I(kMax), 0, I(kMin), "INT max ++"},
      {RowInc, kTypeInt64, I(-1), 0, 0, "INT64 -1 ++"},
      {RowDec, kTypeInt, I(kMin), 0, I(kMax), "INT min --"},
      {RowDec, kTypeInt64, 0, 0, I(-1), "INT64 0 --"},
  };
  // The count is taken from the array, so a case can be added or removed without touching anything
  // else.
  RunWordCases(cases, sizeof(cases) / sizeof(cases[0]));
}

// Only zero gives 1. The kMin case matters because its low 63 bits are all clear: a routine that
// looked at just the low half of the word would take it for zero.
TEST_F(TypedOpsTest, IntegerLogicalNot) {
  struct {
    void (*routine)(void*);
    int64_t value, expect;
  } const cases[] = {
      {ExecLogNot_INT, 0, 1},   {ExecLogNot_INT, -3, 0},     {ExecLogNot_INT, 1, 0},
      {ExecLogNot_INT64, 0, 1}, {ExecLogNot_INT64, kMin, 0}, {ExecLogNot_INT64, 2, 0},
  };
  for (const auto& c : cases) {
    int64_t v = c.value;
    // The routine takes a single pointer and replaces the operand with the result, hence the copy
    // in v.
    Call(W(c.routine), W(&v));
    EXPECT_EQ(v, c.expect) << c.value;
  }
}

// Passes one address as both operands, as an expression like a *= a would. The steps build on each
// other: 6 * 6 leaves 36, then 36 - 36 leaves 0.
TEST_F(TypedOpsTest, BothOperandsMayBeOneVariable) {
  int64_t a = 6;
  CallCell(RowMulEq, kTypeInt, &a, &a);
  EXPECT_EQ(a, 36);
  CallCell(RowMinusEq, kTypeInt64, &a, &a);
  EXPECT_EQ(a, 0);
  int64_t t[3] = {1, 2, 3};
  // Each component is doubled, which shows that a sum is not computed from a component that was
  // already overwritten.
  CallCell(RowPlusEq, kTypeI64_3, t, t);
  EXPECT_EQ(t[0], 2);
  EXPECT_EQ(t[2], 6);
  double c[3] = {1.0, 2.0, 3.0};
  // Each component of a vector crossed with itself is the difference of two equal products, such
  // as 2*3 - 3*2 for the first, so the zeros are exact and need no tolerance.
  CallCell(RowCross, kTypeVector, c, c);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 0.0);
}

// ---- FLOAT ---------------------------------------------------------------------

TEST_F(TypedOpsTest, FloatColumn) {
  // Computed with the same division the cell is expected to perform, because the table compares
  // bits and a rounded literal could differ in the last place. The check after the table ties it
  // to 300000000.0 within a few units of rounding.
  const double by_guard = 3.0 / 1e-8;
  // Arithmetic rows expect the bits of a double, while comparison and logical rows expect the
  // integer 1 or 0. The complement goes through an integer: 2.7 truncates to 2, ~2 is -3, and the
  // result is stored as -3.0; -0.5 truncates to 0 and gives -1.0. For NaN and 1e300 the integer is
  // the lowest one, whose complement becomes 2^63 as a double.
  const WordCase cases[] = {
      {RowPlusEq, kTypeFloat, U(1.5), U(2.25), U(3.75), "1.5 + 2.25"},
      {RowMinusEq, kTypeFloat, U(1.0), U(0.25), U(0.75), "1.0 - 0.25"},
      {RowMulEq, kTypeFloat, U(1.5), U(-2.0), U(-3.0), "1.5 * -2.0"},
      {RowDivEq, kTypeFloat, U(3.0), U(2.0), U(1.5), "3.0 / 2.0"},
      // A zero divisor of either sign divides by 1e-8.
      {RowDivEq, kTypeFloat, U(3.0), U(0.0), U(by_guard), "3.0 / 0.0"},
      {RowDivEq, kTypeFloat, U(3.0), U(-0.0), U(by_guard), "3.0 / -0.0"},
      {RowDivEq, kTypeFloat, U(3.0), U(kNaN), U(kNaN), "3.0 / NaN"},
      {RowDivEq, kTypeFloat, U(1.0), U(kInf), U(0.0), "1.0 / inf"},
      {RowMod, kTypeFloat, U(5.5), U(2.0), U(1.5), "5.5 % 2.0"},
      {RowMod, kTypeFloat, U(-5.5), U(2.0), U(-1.5), "-5.5 % 2.0"},
      {RowMod, kTypeFloat, U(5.5), U(0.0), U(kNaN), "5.5 % 0.0"},
      {RowEq, kTypeFloat, U(1.0), U(-0.0), U(-0.0), "= copies the bits"},
      // Tests leave the integer word 1 or 0.
      {RowMore, kTypeFloat, U(2.5), U(1.0), 1, "2.5 > 1.0"},
      {RowLess, kTypeFloat, U(2.5), U(1.0), 0, "2.5 < 1.0"},
      {RowMoreEq, kTypeFloat, U(kNaN), U(0.0), 0, "NaN >= 0.0"},
      {RowLessEq, kTypeFloat, U(0.0), U(kNaN), 0, "0.0 <= NaN"},
      {RowLessEq, kTypeFloat, U(2.0), U(2.0), 1, "2.0 <= 2.0"},
      {RowEqEq, kTypeFloat, U(kNaN), U(kNaN), 0, "NaN == NaN"},
      {RowNotEq, kTypeFloat, U(kNaN), U(kNaN), 1, "NaN != NaN"},
      {RowEqEq, kTypeFloat, U(0.0), U(-0.0), 1, "0.0 == -0.0"},
      {RowNotEq, kTypeFloat, U(0.0), U(-0.0), 0, "0.0 != -0.0"},
      // Logical or: every value but +-0.0 is true.
      {RowLogOr, kTypeFloat, U(0.5), U(0.0), 1, "0.5 || 0.0"},
      {RowLogOr, kTypeFloat, U(1.0), U(0.0), 1, "1.0 || 0.0"},
      {RowLogOr, kTypeFloat, U(-0.0), U(0.0), 0, "-0.0 || 0.0"},
      {RowLogOr, kTypeFloat, U(0.0), U(kNaN), 1, "0.0 || NaN"},
      // Keep the larger or the smaller; a NaN changes nothing.
      {RowNotMore, kTypeFloat, U(1.0), U(2.0), U(2.0), "1.0 NotMore 2.0"},
      {RowNotMore, kTypeFloat, U(1.0), U(kNaN), U(1.0), "1.0 NotMore NaN"},
      {RowNotLess, kTypeFloat, U(1.0), U(kNaN), U(1.0), "1.0 NotLess NaN"},
      {RowNotLess, kTypeFloat, U(1.0), U(-2.0), U(-2.0), "1.0 NotLess -2.0"},
      // Unary rows.
      {RowUnNot, kTypeFloat, U(2.7), 0, U(-3.0), "~2.7"},
      {RowUnNot, kTypeFloat, U(-0.5), 0, U(-1.0), "~-0.5"},
      // Out of range or not a number, the operand is the lowest int.
      {RowUnNot, kTypeFloat, U(kNaN), 0, U(static_cast<double>(~kMin)), "~NaN"},
      {RowUnNot, kTypeFloat, U(1e300), 0, U(static_cast<double>(~kMin)), "~1e300"},
      {RowUnMinus, kTypeFloat, U(1.0), 0, U(-1.0), "-1.0"},
      {RowUnMinus, kTypeFloat, U(0.0), 0, U(-0.0), "-0.0"},
      {RowUnPlus, kTypeFloat, U(-2.5), 0, U(-2.5), "+"},
      {RowInc, kTypeFloat, U(1.5), 0, U(2.5), "1.5 ++"},
      {RowDec, kTypeFloat, U(0.25), 0, U(-0.75), "0.25 --"},
  };
  RunWordCases(cases, sizeof(cases) / sizeof(cases[0]));
  EXPECT_DOUBLE_EQ(by_guard, 300000000.0);
}

TEST_F(TypedOpsTest, ATestResultIsAnIntegerWordNotADouble) {
  // After 2.5 > 1.0 the slot holds the integer word 1. Read as a double, that word is a tiny
  // subnormal number, about 4.9e-324, so whoever uses the result has to read it as an integer.
  double left = 2.5;
  const double right = 1.0;
  CallCell(RowMore, kTypeFloat, &left, &right);
  EXPECT_EQ(U(left), 1u);
  EXPECT_NE(left, 1.0);
}

TEST_F(TypedOpsTest, FloatLogicalAndAndNot) {
  // Here any value other than a zero of either sign counts as true, so 0.1 and NaN do. The result
  // is the integer word 1 or 0.
  struct {
    double l, r;
    uint64_t expect;
  } const ands[] = {{2.0, 0.1, 1}, {1.0, 0.0, 0}, {-1.0, kNaN, 1}, {0.0, -0.0, 0}, {1.0, 1.0, 1}};
  for (const auto& c : ands) {
    double l = c.l;
    ExecLogAnd_FLOAT(&l, &c.r);
    EXPECT_EQ(U(l), c.expect) << c.l << " && " << c.r;
  }
  // Logical not differs from the other logical rows in two ways. It answers with the double 1.0 or
  // 0.0, and it treats a value strictly between -1 and 1 as zero: 0.5 gives 1.0 although 0.5 ||
  // 0.0 is also true. NaN counts as non-zero and gives 0.0.
  struct {
    double v, expect;
  } const nots[] = {{0.5, 1.0}, {-0.9, 1.0}, {kNaN, 0.0}, {1.5, 0.0}, {0.0, 1.0}, {-7.0, 0.0}};
  for (const auto& c : nots) {
    double v = c.v;
    Call(W(&ExecLogNot_FLOAT), W(&v));
    EXPECT_EQ(v, c.expect) << "!" << c.v;
  }
}

// ---- I64_3 and the three-double columns -------------------------------------------

struct TripleCase {
  uint64_t row;
  uint64_t type;  // kTypeI64_3, kTypeColor or kTypeVector
  // Doubles serve all three column types so that one table can hold every case; Lay turns them
  // into the words the column uses.
  double left[3];
  // Left as {} in unary cases, which makes it three zeros that are laid out but not passed.
  double right[3];
  // For the == and != rows the first component stands for the outcome, 1 or 0, and the other two
  // must repeat the left operand, since the operation leaves them alone.
  double expect[3];
  const char* what;
};

// Three-component operands as the column lays them out: int64s for I64_3
// (the doubles of the case are integral), doubles otherwise.
void Lay(uint64_t type, const double in[3], uint64_t out[3]) {
  // A negative double is first converted to int64_t, because converting it straight to an unsigned
  // type is undefined. So -2.0 becomes -2 and then the word 0xFFFFFFFFFFFFFFFE.
  for (int i = 0; i < 3; ++i)
    out[i] = type == kTypeI64_3 ? static_cast<uint64_t>(static_cast<int64_t>(in[i])) : U(in[i]);
}

TEST_F(TypedOpsTest, ThreeComponentColumns) {
  // Division by zero here follows IEEE rules and gives an infinity or NaN, unlike the FLOAT column
  // with its 1e-8 divisor. Dot is normalized by both lengths: (2,0,0) . (5,0,0) is 10 / (2 * 5) =
  // 1, and opposite directions give -1. A left operand of length zero yields 1e-7 instead of the
  // NaN that 0 / 0 would give.
  const TripleCase cases[] = {
      {RowPlusEq, kTypeI64_3, {1, 2, 3}, {10, 20, 30}, {11, 22, 33}, "I64_3 +"},
      {RowMinusEq, kTypeI64_3, {1, 2, 3}, {3, 2, 1}, {-2, 0, 2}, "I64_3 -"},
      {RowMulEq, kTypeI64_3, {1, -2, 3}, {4, 5, -6}, {4, -10, -18}, "I64_3 *"},
      {RowDivEq, kTypeI64_3, {7, -7, 8}, {2, 2, 8}, {3, -3, 1}, "I64_3 /"},
      {RowMod, kTypeI64_3, {-7, 7, 9}, {2, -2, 4}, {-1, 1, 1}, "I64_3 %"},
      {RowBior, kTypeI64_3, {12, 0, 1}, {10, 0, 2}, {14, 0, 3}, "I64_3 |"},
      {RowBeor, kTypeI64_3, {12, 5, 1}, {10, 5, 3}, {6, 0, 2}, "I64_3 ^"},
      {RowAnd, kTypeI64_3, {12, 5, 1}, {10, 4, 3}, {8, 4, 1}, "I64_3 &"},
      {RowLShift, kTypeI64_3, {1, 1, 3}, {1, 64, 65}, {2, 1, 6}, "I64_3 <<"},
      {RowRShift, kTypeI64_3, {8, -1, 8}, {1, 63, 64}, {4, 1, 8}, "I64_3 >>"},
      {RowEqEq, kTypeI64_3, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, "I64_3 == leaves 1 first"},
      {RowEqEq, kTypeI64_3, {1, 2, 3}, {1, 2, 4}, {0, 2, 3}, "I64_3 == differing"},
      {RowNotEq, kTypeI64_3, {1, 2, 3}, {1, 2, 4}, {1, 2, 3}, "I64_3 != differing"},
      {RowNotEq, kTypeI64_3, {5, 2, 3}, {5, 2, 3}, {0, 2, 3}, "I64_3 != equal"},
      {RowEq, kTypeI64_3, {1, 2, 3}, {-4, 5, -6}, {-4, 5, -6}, "I64_3 ="},
      {RowUnNot, kTypeI64_3, {0, -1, 5}, {}, {-1, 0, -6}, "I64_3 ~"},
      {RowUnMinus, kTypeI64_3, {1, -2, 0}, {}, {-1, 2, 0}, "I64_3 -x"},
      {RowInc, kTypeI64_3, {1, -1, 0}, {}, {2, 0, 1}, "I64_3 ++"},
      {RowDec, kTypeI64_3, {1, -1, 0}, {}, {0, -2, -1}, "I64_3 --"},
      {RowUnPlus, kTypeI64_3, {1, -1, 0}, {}, {1, -1, 0}, "I64_3 +x"},

      {RowPlusEq, kTypeColor, {0.5, 1, 2}, {0.25, -1, 2}, {0.75, 0, 4}, "color +"},
      {RowMinusEq, kTypeVector, {0.5, 1, 2}, {0.25, -1, 2}, {0.25, 2, 0}, "vector -"},
      {RowMulEq, kTypeColor, {0.5, 1, 2}, {2, -1, 0.5}, {1, -1, 1}, "color *"},
      {RowDivEq, kTypeColor, {1, 1, 1}, {0, 1, 2}, {kInf, 1, 0.5}, "color / with a zero"},
      {RowDivEq, kTypeVector, {0, -1, 1}, {0, 0, -0.0}, {kNaN, -kInf, -kInf}, "vector / zeros"},
      {RowMod, kTypeVector, {5.5, -5.5, 1}, {2, 2, 0}, {1.5, -1.5, kNaN}, "vector %"},
      {RowEqEq, kTypeVector, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, "vector =="},
      {RowEqEq, kTypeColor, {kNaN, 2, 3}, {kNaN, 2, 3}, {0, 2, 3}, "color == NaN"},
      {RowNotEq, kTypeColor, {0.0, 2, 3}, {-0.0, 2, 3}, {0, 2, 3}, "color != zeros"},
      {RowEq, kTypeVector, {1, 2, 3}, {-0.0, kInf, 7}, {-0.0, kInf, 7}, "vector ="},
      {RowUnNot, kTypeColor, {2.7, -0.5, 0}, {}, {-3, -1, -1}, "color ~"},
      {RowUnMinus, kTypeVector, {1, 0, -2}, {}, {-1, -0.0, 2}, "vector -x"},
      {RowInc, kTypeVector, {1.5, 0, -1}, {}, {2.5, 1, 0}, "vector ++"},
      {RowInc, kTypeColor, {1.5, 0, -1}, {}, {2.5, 1, 0}, "color ++"},
      {RowDec, kTypeColor, {1.5, 0, -1}, {}, {0.5, -1, -2}, "color --"},
      {RowCross, kTypeVector, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, "(1,0,0) x (0,1,0)"},
      {RowCross, kTypeColor, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, "(0,1,0) x (1,0,0)"},
      {RowCross, kTypeVector, {2, 3, 4}, {2, 3, 4}, {0, 0, 0}, "a x a"},
      {RowDot, kTypeVector, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, "(1,0,0) . (0,1,0)"},
      {RowDot, kTypeVector, {2, 0, 0}, {5, 0, 0}, {1, 0, 0}, "(2,0,0) . (5,0,0)"},
      {RowDot, kTypeColor, {0, 0, 0}, {3, 4, 5}, {1e-7, 0, 0}, "(0,0,0) . anything"},
      {RowDot, kTypeVector, {1, 0, 0}, {-3, 0, 0}, {-1, 0, 0}, "opposite"},
  };
  for (const TripleCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t left[3], right[3], expect[3];
    Lay(c.type, c.left, left);
    Lay(c.type, c.right, right);
    Lay(c.type, c.expect, expect);
    // A test's outcome is the integer word 1 or 0 in the first component.
    const bool test_row = c.row == RowEqEq || c.row == RowNotEq;
    // Lay has turned the table's 1 into the bits of 1.0 for a color or vector, so the word is
    // replaced with the integer 1. For I64_3 the value is already right and does not change.
    if (test_row) expect[0] = c.expect[0] != 0 ? 1 : 0;
    if (IsUnaryRow(c.row)) {
      CallCell(c.row, c.type, left);
    } else {
      CallCell(c.row, c.type, left, right);
    }
    for (int i = 0; i < 3; ++i) {
      // Component 0 of a comparison is an integer word and I64_3 components are integers too, so
      // neither may be examined as a double: an expected -1 would look like NaN. The two branches
      // below make the same bitwise comparison and differ only in how they print the value.
      if (c.type != kTypeI64_3 && !(test_row && i == 0) && std::isnan(D(expect[i]))) {
        EXPECT_TRUE(std::isnan(D(left[i]))) << "component " << i;
      } else if (c.type != kTypeI64_3 && !(test_row && i == 0)) {
        EXPECT_EQ(left[i], expect[i]) << "component " << i << ": " << D(left[i]);
      } else {
        EXPECT_EQ(left[i], expect[i]) << "component " << i << ": " << static_cast<int64_t>(left[i]);
      }
    }
  }
}

TEST_F(TypedOpsTest, DotLeavesTheOtherComponents) {
  // Both vectors are (3,4,0), with length 5, so the result is 25 / (5 * 5) = 1. Only the first
  // component receives it; the old 4 and 0 stay in the others.
  double l[3] = {3, 4, 0};
  const double r[3] = {3, 4, 0};
  CallCell(RowDot, kTypeVector, l, r);
  EXPECT_DOUBLE_EQ(l[0], 1.0);
  EXPECT_EQ(l[1], 4.0);
  EXPECT_EQ(l[2], 0.0);
}

TEST_F(TypedOpsTest, LogicalNotOfThreeComponents) {
  // The answer is 1 only if all three components are zero, and it goes into the first component
  // alone.
  int64_t zero[3] = {0, 0, 0};
  Call(W(&ExecLogNot_I64_3), W(zero));
  EXPECT_EQ(zero[0], 1);
  EXPECT_EQ(zero[1], 0);
  // The first component is zero but the others are not, so a routine that tested only the first
  // would wrongly answer 1.
  int64_t some[3] = {0, 5, 7};
  Call(W(&ExecLogNot_I64_3), W(some));
  EXPECT_EQ(some[0], 0);
  EXPECT_EQ(some[1], 5);
  EXPECT_EQ(some[2], 7);

  // The three-double routine stores its answer as the double 1.0 or 0.0, unlike ==, which leaves
  // an integer word. A negative zero counts as zero, and its sign survives because that component
  // is not written.
  double c[3] = {0.0, -0.0, 0.0};
  Call(W(&ExecLogNot_COLOR), W(c));
  EXPECT_EQ(c[0], 1.0);
  EXPECT_TRUE(std::signbit(c[1]));
  double v[3] = {0, 2, 0};
  Call(W(&ExecLogNot_COLOR), W(v));
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 2.0);
  // NaN is not equal to zero, so the operand counts as true and its negation is 0.0.
  double n[3] = {0, kNaN, 0};
  Call(W(&ExecLogNot_COLOR), W(n));
  EXPECT_EQ(n[0], 0.0);
}

TEST_F(TypedOpsTest, I64_3AssignmentFromNoValue) {
  int64_t l[3] = {1, 2, 3};
  // With a null source the destination is cleared rather than left as it was.
  ExecEq_I64_3(l, nullptr);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[2], 0);
  int64_t m[3] = {4, 5, 6};
  // A small non-null address is treated as no value as well: it must not be read, and the
  // destination becomes zeros.
  ExecEq_I64_3(m, reinterpret_cast<const void*>(0x8000));
  EXPECT_EQ(m[1], 0);
  const int64_t r[3] = {7, 8, 9};
  // There is nothing to compare afterwards; the check is that the call returns, since a write
  // through the null destination would crash the test.
  ExecEq_I64_3(nullptr, r);  // nothing happens
  ExecEq_I64_3(nullptr, nullptr);
}

TEST_F(TypedOpsTest, IntegerDotAndCrossStandInNoCell) {
  // A zero word in the table means the row has no routine for this type, so going through CallCell
  // is not possible and the routines are called by name.
  EXPECT_EQ(Cell(RowDot, kTypeI64_3), 0u);
  EXPECT_EQ(Cell(RowCross, kTypeI64_3), 0u);
  int64_t a[3] = {1, 2, 3};
  const int64_t b[3] = {4, 5, 6};
  // The integer dot is the plain sum of products, 1*4 + 2*5 + 3*6 = 32, without the division by
  // the lengths that the vector column makes.
  Exec_Dot_I64_3(a, b);
  EXPECT_EQ(a[0], 32);
  EXPECT_EQ(a[1], 2);
  int64_t x[3] = {1, 0, 0};
  const int64_t y[3] = {0, 1, 0};
  ExecCross_I64_3(x, y);
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
  EXPECT_EQ(x[2], 1);
}

// ---- The integer division fault ------------------------------------------------------

// Ends the process with 3 when a SIGFPE of code FPE_INTDIV arrives, 4 for
// any other code.
void ExitOnDivisionFault(int, siginfo_t* info, void*) {
  // The handler must not return, because the faulting division would then run again and raise the
  // same signal. _exit may be called from a signal handler, whereas exit would run cleanup that is
  // not allowed there.
  _exit(info->si_code == FPE_INTDIV ? 3 : 4);
}

// Replaces the SIGFPE action of the whole process, which is why it is used only in the child of a
// death test.
void ArmDivisionExit() {
  struct sigaction action = {};
  action.sa_sigaction = ExitOnDivisionFault;
  // Without this flag the handler would be called with the signal number alone and could not read
  // si_code.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

// In a death test's child: the division with the exit handler armed; 0 when
// it did not fault.
void DivideInChild(uint64_t row, uint64_t type, int64_t left, int64_t right) {
  // Must precede the division; otherwise the signal would end the child instead of producing the
  // exit code the test looks for.
  ArmDivisionExit();
  // All three components get the same value, so one helper serves both columns: INT64 uses the
  // first word, I64_3 all three.
  int64_t l[3] = {left, left, left};
  const int64_t r[3] = {right, right, right};
  CallCell(row, type, l, r);
  // Ends the child here so that it cannot run on into the test program, with a code distinct from
  // the handler's 3 and 4.
  _exit(0);
}

TEST(TypedOpsDeathTest, Int64DivisionByZeroRaisesSigfpe) {
  // The statement runs in a child process with no handler armed by this test, so the signal itself
  // ends the child and the parent only inspects how it ended. The suite name ends in DeathTest,
  // which makes googletest run it before the ordinary suites.
  EXPECT_EXIT(
      {
        int64_t l = 5;
        const int64_t r = 0;
        COP_ExecDivEq_INT64(&l, &r);
      },
      ::testing::KilledBySignal(SIGFPE), "");
}

TEST(TypedOpsDeathTest, TheFaultsAreIntegerDivisionFaults) {
  // Besides zero divisors, kMin with -1 is included: the quotient 2^63 does not fit, and the
  // processor raises the same fault for that as for a zero divisor. This holds for the remainder
  // too, although its mathematical value is 0, the answer the INT column gives.
  struct {
    uint64_t row;
    uint64_t type;
    int64_t left;
    int64_t right;
  } const cases[] = {
      {RowDivEq, kTypeInt64, 5, 0},   {RowDivEq, kTypeInt64, kMin, -1},
      {RowMod, kTypeInt64, kMin, -1}, {RowMod, kTypeInt64, 5, 0},
      {RowDivEq, kTypeI64_3, 5, 0},   {RowMod, kTypeI64_3, kMin, -1},
  };
  for (const auto& c : cases) {
    // Exit code 3 proves both that the signal arrived and that its code was FPE_INTDIV; 0 would
    // mean no fault and 4 a SIGFPE of another kind.
    EXPECT_EXIT(DivideInChild(c.row, c.type, c.left, c.right), ::testing::ExitedWithCode(3), "")
        << "row " << c.row << " type " << c.type;
  }
}

TEST_F(TypedOpsTest, TheDivisionFaultResumesInTheCatchBlock) {
  // InTryBlock reports whether the call was cut short by a fault and, if asked, which signal and
  // code caused it. Execution then continues here in the same process, so the operands can be
  // examined after the fault, which the death tests cannot do.
  int64_t l = 5;
  const int64_t zero = 0;
  int signal_number = 0;
  int code = 0;
  EXPECT_TRUE(
      InTryBlock([&] { CallCell(RowDivEq, kTypeInt64, &l, &zero); }, &signal_number, &code));
  EXPECT_EQ(signal_number, SIGFPE);
  EXPECT_EQ(code, FPE_INTDIV);
  EXPECT_EQ(l, 5) << "nothing is written by the faulting step";

  // The overflow case resumes the same way as the zero divisor, and the dividend keeps its value.
  int64_t m = kMin;
  const int64_t minus_one = -1;
  EXPECT_TRUE(InTryBlock([&] { CallCell(RowMod, kTypeInt64, &m, &minus_one); }));
  EXPECT_EQ(m, kMin);

  // Components before the faulting one hold their quotients.
  int64_t t[3] = {8, 8, 8};
  // The components are divided in order and stored one at a time: 8 / 2 writes 4, then 8 / 0
  // faults and leaves the second at 8. An I64_3 operand can therefore be half updated when the
  // catch block runs.
  const int64_t d[3] = {2, 0, 1};
  EXPECT_TRUE(InTryBlock([&] { CallCell(RowDivEq, kTypeI64_3, t, d); }, &signal_number, &code));
  EXPECT_EQ(signal_number, SIGFPE);
  EXPECT_EQ(code, FPE_INTDIV);
  EXPECT_EQ(t[0], 4);
  EXPECT_EQ(t[1], 8);
  EXPECT_EQ(t[2], 8);

  // The INT column does not fault.
  int64_t i = 5;
  // The same operands as the first case, but in the INT column: the call finishes normally, so
  // InTryBlock returns false and the dividend is left as the result.
  EXPECT_FALSE(InTryBlock([&] { CallCell(RowDivEq, kTypeInt, &i, &zero); }));
  EXPECT_EQ(i, 5);
}

}  // namespace

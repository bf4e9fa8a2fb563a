// The folding routines of the three operator tables, called the way the
// binary and unary entries call them: with operands already brought to one
// kind, the result read back from the right operand (a unary routine's
// from its operand, the assignment family's from the cell).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {
namespace {

// Copies the raw bits. A cast would convert the value instead, turning 1.5 into 1.
uint64_t Bits(double d) {
  uint64_t w;
  std::memcpy(&w, &d, sizeof w);
  return w;
}
double Dbl(uint64_t w) {
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}

// Words not given are zero, and no cell is attached, so an operand made here cannot be assigned
// to.
ExprOperand Num(int64_t kind, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  ExprOperand op{};
  op.valueKind = kind;
  op.valueWords[0] = a;
  op.valueWords[1] = b;
  op.valueWords[2] = c;
  return op;
}
// A negative value is stored as its two's complement word: I(-1) holds all ones. Expected results
// are therefore cast to uint64_t as well.
ExprOperand I(int64_t v) { return Num(TypeCode::Int, static_cast<uint64_t>(v)); }
ExprOperand L(int64_t v) { return Num(TypeCode::Int64, static_cast<uint64_t>(v)); }
ExprOperand F(double d) { return Num(TypeCode::Float, Bits(d)); }
ExprOperand Vec(double a, double b, double c) {
  return Num(TypeCode::Vector, Bits(a), Bits(b), Bits(c));
}

// A text operand owning its chunk (made in place: a chunk knows the word
// that holds it); Drop frees it.
struct Text : ExprOperand {
  // Word 0 holds the chunk's address and word 1 the length without the terminator. An empty text
  // still gets a chunk of one byte, so its word 0 is not the null that TextOf and Drop test for.
  explicit Text(const char* text) : ExprOperand{} {
    valueKind = TypeCode::String;
    const uint64_t n = std::strlen(text);
    AllocCh(&valueWords[0], static_cast<int64_t>(n + 1));
    std::memcpy(reinterpret_cast<char*>(valueWords[0]), text, n);
    valueWords[1] = valueWords[2] = n;
  }
  // A copy would hold the same address in a word the chunk does not know, and dropping both would
  // free it twice.
  Text(const Text&) = delete;
};
// The length comes from word 1, not from a terminator. A text that was moved away has a null word
// 0 and reads as empty.
std::string TextOf(const ExprOperand& op) {
  if (op.valueWords[0] == 0) return "";
  return std::string(reinterpret_cast<const char*>(op.valueWords[0]), op.valueWords[1]);
}
// The kind is tested first because word 0 of a number is its value, not an address. Text has no
// destructor of its own, so a test has to call this itself.
void Drop(ExprOperand& op) {
  if (op.valueKind == TypeCode::String && op.valueWords[0] != 0) FreeCh(&op.valueWords[0]);
}

// A named operand referring to the cell, its value loaded as the load step
// leaves it.
ExprOperand Named(ValueCell* cell) {
  // The words are a snapshot: a later write to the cell does not reach them, so tests make the
  // operand again after changing the cell. The cell's address travels in workRecord, which is what
  // lets an assignment find it.
  ExprOperand op{};
  op.base.kind = op.base.parsedKind = ItemNamed;
  op.workRecord = reinterpret_cast<VarRecord*>(cell);
  op.valueKind = cell->type;
  std::memcpy(op.valueWords, cell->words, sizeof op.valueWords);
  return op;
}

// Here folded is the expected return value, 1 for done, and result is the raw word 0 expected in
// the right operand.
struct IntCase {
  const char* name;
  FoldHandler fold;
  ExprOperand left, right;
  int64_t folded;
  uint64_t result;
};

TEST(Folding, BinaryOperatorsLeaveTheirResultInTheRightOperand) {
  // The rows pin the edge cases. Int division truncates toward zero (-7 / 2 is -3), while int64
  // division works on unsigned words (-1 / 2 is 0x7FFF...). Shift counts wrap at 64, so 1 << 65 is
  // 1 << 1, or 2, and a right shift fills with zeros even for -8. The row 2 && 1 tells the logical
  // operator from the bitwise one, which would give 0.
  const IntCase cases[] = {
      {"int 7 + 5", &FoldPlus, I(7), I(5), 1, 12},
      {"int 7 - 9", &FoldMinus, I(7), I(9), 1, static_cast<uint64_t>(-2)},
      {"int 6 * 7", &FoldMul, I(6), I(7), 1, 42},
      {"int / 0", &FoldDiv, I(5), I(0), 1, 0},
      {"int % 0", &FoldMod, I(5), I(0), 1, 0},
      {"int -8 / -1", &FoldDiv, I(-8), I(-1), 1, 8},
      {"int min / -1", &FoldDiv, I(INT64_MIN), I(-1), 1, static_cast<uint64_t>(INT64_MIN)},
      {"int -7 % 2", &FoldMod, I(-7), I(2), 1, static_cast<uint64_t>(-1)},
      {"int % -1", &FoldMod, I(-7), I(-1), 1, 0},
      {"int -7 / 2", &FoldDiv, I(-7), I(2), 1, static_cast<uint64_t>(-3)},
      {"int64 -1 / 2", &FoldDiv, L(-1), L(2), 1, 0x7FFFFFFFFFFFFFFFull},
      {"int64 / 0", &FoldDiv, L(-1), L(0), 1, 0},
      {"int -1 < 0", &FoldLess, I(-1), I(0), 1, 1},
      {"int -1 > 0", &FoldMore, I(-1), I(0), 1, 0},
      {"int min <= max", &FoldLessEq, I(INT64_MIN), I(INT64_MAX), 1, 1},
      {"int 3 <= 3", &FoldLessEq, I(3), I(3), 1, 1},
      {"int 2 >= 3", &FoldMoreEq, I(2), I(3), 1, 0},
      {"int 4 == 4", &FoldEqEq, I(4), I(4), 1, 1},
      {"int 4 != 4", &FoldNotEq, I(4), I(4), 1, 0},
      {"1 || 0", &FoldLogOr, I(1), I(0), 1, 1},
      {"0 || 0", &FoldLogOr, I(0), I(0), 1, 0},
      {"2 && 1", &FoldLogAnd, I(2), I(1), 1, 1},
      {"1 && 1", &FoldLogAnd, I(1), I(1), 1, 1},
      {"1 >> 65", &FoldRShift, I(1), I(65), 1, 0},
      {"-8 >> 1", &FoldRShift, I(-8), I(1), 1, 0x7FFFFFFFFFFFFFFCull},
      {"1 << 65", &FoldLShift, I(1), I(65), 1, 2},
      {"6 | 1", &FoldBior, I(6), I(1), 1, 7},
      {"6 ^ 3", &FoldBeor, I(6), I(3), 1, 5},
      {"6 & 3", &FoldAnd, I(6), I(3), 1, 2},
      {"smaller of 3 and 9", &FoldNotMore, I(3), I(9), 1, 3},
      {"larger of 3 and 9", &FoldNotLess, I(3), I(9), 1, 9},
      {"smaller of -1 and 2 (signed)", &FoldNotMore, I(-1), I(2), 1, static_cast<uint64_t>(-1)},
  };
  for (const IntCase& c : cases) {
    // A fold writes into its operands, so it gets copies and the row keeps the originals to
    // compare with.
    ExprOperand left = c.left;
    ExprOperand right = c.right;
    EXPECT_EQ(c.fold(&left, &right), c.folded) << c.name;
    EXPECT_EQ(right.valueWords[0], c.result) << c.name;
    EXPECT_EQ(right.valueKind, c.right.valueKind) << c.name;
    EXPECT_EQ(left.valueWords[0], c.left.valueWords[0]) << c.name << ": left changed";
  }
}

TEST(Folding, DoublesAndVectors) {
  ExprOperand a = F(3.5), b = F(2.0);
  // ASSERT rather than EXPECT: after a refusal the right operand would still hold its old value,
  // and the checks below would mean nothing.
  ASSERT_EQ(FoldMod(&a, &b), 1);
  EXPECT_EQ(Dbl(b.valueWords[0]), 1.5);

  // Unlike the int kinds, where division by zero gives 0, doubles follow IEEE and give infinity.
  a = F(1.0), b = F(0.0);
  ASSERT_EQ(FoldDiv(&a, &b), 1);
  EXPECT_TRUE(std::isinf(Dbl(b.valueWords[0])));

  // Comparisons and logical operators of doubles give the int 1 or 0.
  a = F(1.0), b = F(0.5);
  // The truth of 0.5 must be tested as a double; converting it to int first would give 0 and a
  // false result.
  ASSERT_EQ(FoldLogAnd(&a, &b), 1);
  EXPECT_EQ(b.valueKind, TypeCode::Int);
  EXPECT_EQ(b.valueWords[0], 1u);
  a = F(1.5), b = F(2.5);
  ASSERT_EQ(FoldLess(&a, &b), 1);
  EXPECT_EQ(b.valueKind, TypeCode::Int);
  EXPECT_EQ(b.valueWords[0], 1u);

  // A comparison with NaN is false, yet the fold still succeeds and leaves the int 0.
  a = F(NAN), b = F(1.0);
  ASSERT_EQ(FoldLess(&a, &b), 1);
  EXPECT_EQ(b.valueKind, TypeCode::Int);
  EXPECT_EQ(b.valueWords[0], 0u);
  a = F(NAN), b = F(1.0);
  ASSERT_EQ(FoldNotMore(&a, &b), 1);
  EXPECT_EQ(Dbl(b.valueWords[0]), 1.0) << "a NaN leaves the right operand";

  ExprOperand v = Vec(1, 2, 3), w = Vec(1, 2, 3);
  ASSERT_EQ(FoldEqEq(&v, &w), 1);
  EXPECT_EQ(w.valueKind, TypeCode::Int);
  EXPECT_EQ(w.valueWords[0], 1u);
  // Both operands are made again because the previous fold turned w into an int.
  v = Vec(1, 2, 3), w = Vec(1, 2, 3);
  ASSERT_EQ(FoldNotEq(&v, &w), 1);
  EXPECT_EQ(w.valueWords[0], 0u);
  v = Vec(1, 2, 3), w = Vec(1, 2, 4);
  // A return of 0 means refused, and the right operand must then keep its value, as the next line
  // checks.
  EXPECT_EQ(FoldLess(&v, &w), 0) << "vectors are not ordered";
  EXPECT_EQ(Dbl(w.valueWords[2]), 4.0);

  v = Vec(1, 2, 3), w = Vec(0.5, 0.5, 0.5);
  ASSERT_EQ(FoldMul(&v, &w), 1);
  EXPECT_EQ(Dbl(w.valueWords[0]), 0.5);
  EXPECT_EQ(Dbl(w.valueWords[2]), 1.5);

  // Each component is divided on its own: 6 / 0 gives 0 without spoiling 7 / 2 = 3 and 8 / 3 = 2.
  ExprOperand t = Num(TypeCode::Int64x3, 6, 7, 8), u = Num(TypeCode::Int64x3, 0, 2, 3);
  ASSERT_EQ(FoldDiv(&t, &u), 1);
  EXPECT_EQ(u.valueWords[0], 0u);
  EXPECT_EQ(u.valueWords[1], 3u);
  EXPECT_EQ(u.valueWords[2], 2u);
}

// The double kinds have no bits: the bitwise operators and shifts refuse
// them, so 6.0 | 1.0 never takes the right operand's value.
TEST(Folding, BitwiseOperatorsRefuseDoubles) {
  const FoldHandler folds[] = {&FoldBior, &FoldBeor, &FoldAnd, &FoldRShift, &FoldLShift};
  for (FoldHandler fold : folds) {
    ExprOperand a = F(6.0), b = F(1.0);
    EXPECT_EQ(fold(&a, &b), 0);
    ExprOperand v = Vec(6, 6, 6), w = Vec(1, 1, 1);
    EXPECT_EQ(fold(&v, &w), 0);
  }
}

TEST(Folding, UnaryOperators) {
  ExprOperand d = F(2.7);
  // The double is truncated to an integer first: 2.7 becomes 2, and ~2 is -3. Rounding to 3 would
  // give -4.
  ASSERT_EQ(FoldTilde(&d, nullptr), 1);
  EXPECT_EQ(Dbl(d.valueWords[0]), -3.0);
  ExprOperand i = I(5);
  ASSERT_EQ(FoldTilde(&i, nullptr), 1);
  EXPECT_EQ(static_cast<int64_t>(i.valueWords[0]), -6);
  // The smallest int64 has no positive counterpart, so negation wraps back to the same value.
  ExprOperand m = I(INT64_MIN);
  ASSERT_EQ(FoldUnMinus(&m, nullptr), 1);
  EXPECT_EQ(static_cast<int64_t>(m.valueWords[0]), INT64_MIN);
  ExprOperand v = Vec(1, -2, 0);
  ASSERT_EQ(FoldUnMinus(&v, nullptr), 1);
  EXPECT_EQ(Dbl(v.valueWords[0]), -1.0);
  EXPECT_EQ(Dbl(v.valueWords[1]), 2.0);
  // Since -0.0 == 0.0, only the sign bit shows that the zero was really negated; 0 - x would leave
  // it positive.
  EXPECT_TRUE(std::signbit(Dbl(v.valueWords[2])));
  ExprOperand big = F(1e300);
  EXPECT_EQ(FoldTilde(&big, nullptr), 1) << "a double beyond int64 saturates, no undefined cast";
  ExprOperand p = I(4);
  EXPECT_EQ(FoldUnPlus(&p, nullptr), 1);
  EXPECT_EQ(p.valueWords[0], 4u);

  struct {
    FoldHandler fold;
    const char* text;
    const char* expected;
  } const texts[] = {
      {&FoldUnMinus, "x", "-x"}, {&FoldTilde, "x", "~x"}, {&FoldUnPlus, "x", "+x"},
      {&FoldUnMinus, "", "-"},
  };
  // On a text, a unary operator puts its own character in front, so the empty text becomes "-".
  for (const auto& c : texts) {
    Text t(c.text);
    ASSERT_EQ(c.fold(&t, nullptr), 1) << c.expected;
    EXPECT_EQ(TextOf(t), c.expected);
    // The byte just past the length must be zero, because the text is also read as a C string.
    EXPECT_EQ(reinterpret_cast<const char*>(t.valueWords[0])[t.valueWords[1]], 0);
    // Word 2 must exceed the length to leave room for that terminator: at least 3 for "-x".
    EXPECT_GT(t.valueWords[2], t.valueWords[1]);
    Drop(t);
  }
}

TEST(Folding, AssignmentsWriteTheCell) {
  ValueCell cell{TypeCode::Int, {5, 0, 0}};
  ExprOperand left = Named(&cell);
  ExprOperand two = I(2);
  ASSERT_EQ(FoldPlusEq(&left, &two), 1);
  EXPECT_EQ(cell.words[0], 7u);
  EXPECT_EQ(two.valueWords[0], 2u) << "the right operand is not changed";

  ASSERT_EQ(FoldInc(&left, nullptr), 1);
  // The operand was loaded when the cell held 5, yet the result is 8, so the step must start from
  // the cell's current 7.
  EXPECT_EQ(cell.words[0], 8u);
  ASSERT_EQ(FoldDec(&left, nullptr), 1);
  EXPECT_EQ(cell.words[0], 7u);

  ExprOperand nine = I(9);
  ASSERT_EQ(FoldEq(&left, &nine), 1);
  EXPECT_EQ(cell.words[0], 9u);

  // The compound division of the int kind is unsigned; by zero it gives 0.
  left = Named(&cell);
  ExprOperand zero = I(0);
  ASSERT_EQ(FoldDivEq(&left, &zero), 1);
  EXPECT_EQ(cell.words[0], 0u);

  ValueCell v{TypeCode::Vector, {Bits(1), Bits(2), Bits(3)}};
  ExprOperand named = Named(&v);
  // An increment adds 1.0 to the vector; the check looks at the last component, 3 to 4.
  ASSERT_EQ(FoldInc(&named, nullptr), 1);
  EXPECT_EQ(Dbl(v.words[2]), 4.0);

  // Without a cell nothing is assigned.
  ExprOperand plain = I(1), other = I(2);
  EXPECT_EQ(FoldEq(&plain, &other), 0);
  EXPECT_EQ(FoldPlusEq(&plain, &other), 0);
  EXPECT_EQ(FoldInc(&plain, nullptr), 0);
}

TEST(Folding, TextJoins) {
  Text ab("ab"), cd("cd");
  ASSERT_EQ(FoldStrPlus(&ab, &cd), 1);
  EXPECT_EQ(TextOf(cd), "abcd");
  EXPECT_EQ(cd.valueWords[1], 4u);
  // With word 0 null the left operand owns nothing any more, so only cd is dropped.
  EXPECT_EQ(ab.valueWords[0], 0u) << "the left text moved into the right operand";
  Drop(cd);

  Text left("ab");
  ExprOperand five = I(5);
  ASSERT_EQ(FoldStrPlus(&left, &five), 1);
  // The number's operand has become a text owning a chunk, so it now needs a Drop too.
  EXPECT_EQ(five.valueKind, TypeCode::String);
  EXPECT_EQ(TextOf(five), "ab5");
  Drop(five);

  Text lead("ab");
  ExprOperand half = F(0.5);
  ASSERT_EQ(FoldStrPlus(&lead, &half), 1);
  // The expected text is built with the same formatter, so the test does not depend on how many
  // decimals it prints.
  char expected[64];
  PrintfToString(expected, "ab%f", 0.5);  // the engine's own "%f"
  EXPECT_EQ(TextOf(half), expected);
  Drop(half);

  ExprOperand n = I(5);
  Text t("ab");
  ASSERT_EQ(FoldPlusStr(&n, &t), 1);
  EXPECT_EQ(TextOf(t), "5ab");
  Drop(t);

  ExprOperand notNumber = Num(TypeCode::Variant, 0);
  Text t2("ab");
  // The refusal must leave the right text whole and still owned by t2, which is why it is dropped
  // afterwards.
  EXPECT_EQ(FoldPlusStr(&notNumber, &t2), 0);
  EXPECT_EQ(TextOf(t2), "ab");
  Drop(t2);
}

TEST(Folding, TextCells) {
  ValueCell cell{TypeCode::String, {0, 0, 0}};
  ExprOperand left = Named(&cell);
  Text value("hello");
  ASSERT_EQ(FoldStrAssign(&left, &value), 1);
  // Stops the test here if no chunk was made, before the address is read as a string.
  ASSERT_NE(cell.words[0], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(cell.words[0]), "hello");
  EXPECT_EQ(cell.words[1], 5u);
  Drop(value);

  // The assignment changed the cell's words, so the operand is loaded again to match them.
  left = Named(&cell);
  ExprOperand number = I(42);
  ASSERT_EQ(FoldStrAssign(&left, &number), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(cell.words[0]), "42");

  left = Named(&cell);
  Text same("42");
  ASSERT_EQ(FoldStrEqEq(&left, &same), 1);
  EXPECT_EQ(same.valueKind, TypeCode::Int);
  EXPECT_EQ(same.valueWords[0], 1u);
  Text differs("43");
  ASSERT_EQ(FoldStrEqEq(&left, &differs), 1);
  EXPECT_EQ(differs.valueWords[0], 0u);
  // "42" is a prefix of "421", so a comparison that ignored the lengths would wrongly find them
  // equal.
  Text longer("421");
  ASSERT_EQ(FoldStrEqEq(&left, &longer), 1);
  EXPECT_EQ(longer.valueWords[0], 0u);
  ExprOperand number2 = I(1);
  EXPECT_EQ(FoldStrEqEq(&left, &number2), 0);
  EXPECT_EQ(number2.valueWords[0], 1u) << "a refused right operand is left unchanged";

  // ++ takes the byte after the text into it; -- at length 0 stops.
  ASSERT_EQ(FoldInc(&left, nullptr), 1);
  EXPECT_EQ(cell.words[1], 3u);
  EXPECT_GT(cell.words[2], cell.words[1]);
  // The length goes from 3 to 0 in three steps; the fourth call below returns 0 and leaves it at
  // 0.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(FoldDec(&left, nullptr), 1);
  EXPECT_EQ(cell.words[1], 0u);
  EXPECT_EQ(FoldDec(&left, nullptr), 0);
  EXPECT_EQ(cell.words[1], 0u);
  // The cell is a plain local that owns its last text, so its chunk is freed by hand.
  FreeCh(&cell.words[0]);
}

}  // namespace
}  // namespace zav

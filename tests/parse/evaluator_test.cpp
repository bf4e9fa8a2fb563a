// The evaluator class: operand cells, literals, the binary, unary and call
// steps, the named math functions, and whole expressions scanned and reduced
// by the evaluation driver.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/exec.h"
#include "memory/memory.h"
#include "parse/parse.h"
#include "tests/parse/parse_test_util.h"

namespace zav::parse_test {
namespace {

namespace Op = ExprOp;

// The cells of the evaluator under test, for the conversion hook.
uint64_t g_IntCell = 0;
uint64_t g_FloatCell = 0;

double DoubleAt(const void* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}
int64_t IntAt(const void* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Integers convert to floats (a new block), floats are accepted as they
// are for a call argument; everything else is refused.
int64_t IntToFloat(int64_t code, uint64_t* cell, void** data, uint64_t fromCell, void* fromData) {
  if (*cell == g_FloatCell && fromCell == g_FloatCell) return 1;
  if (*cell == g_FloatCell && fromCell == g_IntCell) {
    void* block = AllocS(16);
    double d = static_cast<double>(IntAt(fromData));
    std::memcpy(block, &d, 8);
    *data = block;
    return 1;
  }
  return code == 31 ? 0 : 2;  // 2: ask for the other direction
}

int64_t IgnoreWords(TSyntax*, IrpNode*, const char*, uint64_t) { return 0; }

std::vector<std::string> g_Messages;
int64_t RecordMessage(TExprParser*, const char* message) {
  g_Messages.push_back(message != nullptr ? message : "(null)");
  return 3;
}

// An evaluator made in engine memory as its owners make it.
class Calc {
 public:
  Calc(bool intCell, bool floatCell, bool hook) {
    e = new (AllocS(sizeof(TEvaluator))) TEvaluator();
    if (intCell) g_IntCell = static_cast<uint64_t>(e->AddEvalCell(5, &IntOpTable));
    if (floatCell) g_FloatCell = static_cast<uint64_t>(e->AddEvalCell(4, &FloatOpTable));
    if (!intCell) g_IntCell = 0;
    if (!floatCell) g_FloatCell = 0;
    if (hook) e->convertHook = &IntToFloat;
    AddNoIrpIrp(e->scanner, &IgnoreWords, e->ownerNumber);
    SelectOwner(e->scanner, e->ownerNumber);
  }
  ~Calc() {
    e->FreeExprItems();
    DestroySyntax(e->scanner);
    e->FreeEvaluator();
  }

  // Scans the text into a chain (kept until the next call).
  void Scan(const std::string& text) {
    e->FreeExprItems();
    src = std::make_unique<ScanText>(text, true);
    SetScanBuf(e->scanner, src->data(), src->length());
    ExecuteScan(e->scanner);
  }
  // Scans and reduces; false when the evaluation failed.
  bool Eval(const std::string& text, uint64_t* bits) {
    Scan(text);
    *bits = 0;
    return EvalExpression(e, bits) == 1;
  }
  // The value as a double; NaN stands for a refused expression.
  double Float(const std::string& text) {
    uint64_t bits;
    if (!Eval(text, &bits)) return -12345.678;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  int64_t Int(const std::string& text) {
    uint64_t bits;
    if (!Eval(text, &bits)) return -12345;
    return static_cast<int64_t>(bits);
  }
  bool Refused(const std::string& text) {
    uint64_t bits;
    return !Eval(text, &bits);
  }
  EvalNode* Node(int i) {
    ExprNode* n = e->firstNode;
    while (i-- > 0 && n != nullptr) n = n->next;
    return AsEvalNode(n);
  }

  TEvaluator* e;
  std::unique_ptr<ScanText> src;
};

constexpr double kRefused = -12345.678;

TEST(EvaluatorTest, CellsAreAddedOneByOne) {
  Calc c(false, false, false);
  EvalOpTable own = {};
  FillIntOpTable(&own);
  EXPECT_EQ(c.e->AddEvalCell(2, &own), 1);
  EXPECT_EQ(c.e->AddEvalCell(9, &FloatOpTable), 2);
  EXPECT_EQ(c.e->floatCell, 2u);
  EvalCell first = c.e->cells[0];
  BinaryEvalOp keep = FloatOpTable.op[Op::Plus];
  FloatOpTable.op[Op::Plus] = nullptr;  // a filled table is not filled again
  EXPECT_EQ(c.e->AddEvalCell(15, &FloatOpTable), 3);
  EXPECT_EQ(FloatOpTable.op[Op::Plus], nullptr);
  FloatOpTable.op[Op::Plus] = keep;
  EXPECT_EQ(c.e->floatCell, 3u);
  EXPECT_EQ(c.e->cellCount, 3u);
  EXPECT_EQ(c.e->cells[0].index, first.index);
  EXPECT_EQ(c.e->cells[0].typeCode, 2u);
  EXPECT_EQ(c.e->cells[0].table, &own);
  EXPECT_EQ(c.e->cells[2].index, 3u);
  EXPECT_EQ(c.e->cells[2].typeCode, 15u);
  EXPECT_EQ(c.e->intCell, 0u);  // a table of its own sets no index
  EXPECT_NE(own.op[Op::Minus], nullptr);
  EXPECT_EQ(own.op[Op::Cross], nullptr);
}

TEST(EvaluatorTest, LiteralsByCellAndNumberMode) {
  {
    Calc c(false, true, false);
    c.Scan("7");
    EvalNode* n = c.Node(0);
    EXPECT_EQ(n->cell, c.e->floatCell);
    EXPECT_EQ(DoubleAt(c.e->DataOf(n)), 7.0);
  }
  {
    Calc c(true, true, false);
    c.e->numberMode = 1;
    c.Scan("2.9");
    EXPECT_EQ(c.Node(0)->cell, c.e->intCell);
    EXPECT_EQ(IntAt(c.e->DataOf(c.Node(0))), 2);
    EXPECT_EQ(c.Int("-2.9"), -2);
    c.e->numberMode = 2;
    c.Scan("7");
    EXPECT_EQ(c.Node(0)->cell, c.e->floatCell);
    EXPECT_EQ(DoubleAt(c.e->DataOf(c.Node(0))), 7.0);
  }
  {
    Calc c(false, false, false);  // no cell at all
    c.Scan("7");
    EXPECT_EQ(c.Node(0)->cell, 0u);
    EXPECT_EQ(DoubleAt(c.e->DataOf(c.Node(0))), 7.0);
    c.Scan("7.5");
    EXPECT_EQ(c.e->firstNode, nullptr);  // a float literal without a float cell
    EXPECT_EQ(c.e->scanner->scanOk, 0);
  }
}

// A literal lives in its node's data block; the value word is that block's
// address, so DataOf reads the literal back.
TEST(EvaluatorTest, ALiteralIsStoredInTheDataBlock) {
  Calc c(true, true, false);
  c.Scan("2.5");
  EvalNode* n = c.Node(0);
  double d = 2.5;
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  EXPECT_NE(n->valueWord, bits);
  EXPECT_EQ(reinterpret_cast<void*>(n->valueWord), c.e->DataOf(n));
  EXPECT_EQ(DoubleAt(c.e->DataOf(n)), 2.5);
  EXPECT_EQ(c.Float("2.5"), 2.5);
  EXPECT_EQ(c.Int("41"), 41);
}

int64_t g_HookResult = 1;
int64_t NumberHook(TSyntax*, int64_t, uint64_t) { return g_HookResult; }

TEST(EvaluatorTest, NumberHookComesFirst) {
  Calc c(true, true, false);
  c.e->numberHook = &NumberHook;
  g_HookResult = 1;
  c.Scan("3");
  EXPECT_NE(c.e->firstNode, nullptr);
  for (int64_t r : {2, 3}) {
    g_HookResult = r;
    c.Scan("3");
    EXPECT_EQ(c.e->firstNode, nullptr) << r;
  }
}

TEST(EvaluatorTest, BinaryOpSwapsTheResultIntoTheRightNode) {
  Calc c(true, true, false);
  c.Scan("7 - 2");
  EvalNode* l = c.Node(0);
  EvalNode* r = c.Node(2);
  EXPECT_EQ(c.e->BinaryOp(Op::Minus, &l->base, &r->base), 1);
  EXPECT_EQ(IntAt(c.e->DataOf(r)), 5);
  EXPECT_EQ(r->cell, c.e->intCell);
  EXPECT_EQ(IntAt(c.e->DataOf(l)), 2);
  EXPECT_EQ(c.e->BinaryOp(Op::Minus, nullptr, &r->base), 0);
}

TEST(EvaluatorTest, BinaryOpRefusesWhatItsTablesDoNotHold) {
  Calc c(true, true, false);
  c.Scan("1.5 | 2.5");
  EvalNode* l = c.Node(0);
  EvalNode* r = c.Node(2);
  EXPECT_EQ(c.e->BinaryOp(Op::Bior, &l->base, &r->base), 0);
  EXPECT_EQ(DoubleAt(c.e->DataOf(l)), 1.5);
  EXPECT_EQ(DoubleAt(c.e->DataOf(r)), 2.5);
  // Different cells and no conversion hook.
  c.Scan("1 + 2.5");
  EXPECT_EQ(c.e->BinaryOp(Op::Plus, &c.Node(0)->base, &c.Node(2)->base), 0);
  EXPECT_TRUE(c.Refused("1 + 2.5"));
}

TEST(EvaluatorTest, ConversionOfMixedOperands) {
  Calc c(true, true, true);
  EXPECT_EQ(c.Float("1 + 2.5"), 3.5);  // the right operand is converted
  EXPECT_EQ(c.Float("2.5 * 2"), 5.0);  // the left one after a refusal
}

TEST(EvaluatorTest, UnaryOpInPlace) {
  Calc c(true, true, false);
  c.Scan("5");
  EvalNode* n = c.Node(0);
  EXPECT_EQ(c.e->UnaryOp(Op::UnMinus, &n->base), 1);
  EXPECT_EQ(IntAt(c.e->DataOf(n)), -5);
  n->cell = 0;
  EXPECT_EQ(c.e->UnaryOp(Op::UnMinus, &n->base), 0);
}

TEST(EvaluatorTest, CallNodeOnABracketTakesTheNextValue) {
  Calc c(true, true, false);
  c.Scan("(4)");
  EvalNode* b = c.Node(0);
  EvalNode* v = c.Node(1);
  void* data = c.e->DataOf(v);
  EXPECT_EQ(c.e->CallNode(&b->base), 1);
  EXPECT_EQ(b->base.kind, KindValue);
  EXPECT_EQ(b->base.parsedKind, KindValue);
  EXPECT_EQ(c.e->DataOf(b), data);
  EXPECT_EQ(b->cell, c.e->intCell);
  EXPECT_EQ(v->cell, 0u);
  EXPECT_EQ(v->valueWord, 0u);
}

TEST(EvaluatorTest, FreeNodesClearsTheChainWords) {
  Calc c(true, true, false);
  c.e->FreeExprItems();
  EXPECT_EQ(c.e->firstNode, nullptr);
  EXPECT_EQ(c.e->lastNode, nullptr);
  EXPECT_EQ(c.Int("1 + 2"), 3);
  EXPECT_EQ(c.e->firstNode, c.e->lastNode);  // the driver left the last node
  EXPECT_EQ(c.e->FreeExprItems(), 0);
  EXPECT_EQ(c.e->lastNode, nullptr);
  EXPECT_EQ(c.e->unaryNode, nullptr);
  EXPECT_EQ(c.e->unaryAux, 0u);
  c.Scan("sin(1)");  // a call node: its routine address is no block
  c.e->FreeExprItems();
}

TEST(EvaluatorTest, FreeEvaluatorWithoutCells) {
  auto* e = new (AllocS(sizeof(TEvaluator))) TEvaluator();
  DestroySyntax(e->scanner);
  e->FreeEvaluator();
}

struct IntCase {
  const char* text;
  int64_t value;
};

TEST(EvaluatorTest, IntegerExpressions) {
  Calc c(true, false, false);
  const IntCase cases[] = {
      {"1 + 2 * 3", 7},   {"10 - 4 - 3", 3}, {"2 * -3", -6},     {"-2 * 3", -6},
      {"7 / 2", 3},       {"-7 / 2", -3},    {"-7 % 2", -1},     {"7 % 3", 1},
      {"1 << 4", 16},     {"256 >> 4", 16},  {"6 & 3 | 8", 10},  {"6 ^ 3", 5},
      {"1 < 2", 1},       {"2 < 1", 0},      {"4 > 3", 1},       {"~0", -1},
      {"!0", 1},          {"!5", 0},         {"5 / 0", 5},       {"0x10 + 1", 17},
      {"+4", 4},          {"1 + 2 < 4", 1},  {"1 << 2 + 1", 8},  {"a + 2", 2},
      {"-1 > 0", 0},      {"-1 < 0", 1},     {"-8 / 0", -8},     {"7 % 0", 7},
      // The evaluator registers no "=": "==" and ">=" lose their "=" (with a
      // warning) and what remains is reduced.
      {"3 == 3", 3},      {"4 >= 4", 0},
  };
  for (const IntCase& k : cases) EXPECT_EQ(c.Int(k.text), k.value) << k.text;
  // Brackets are calls of no routine, which need a float cell.
  EXPECT_EQ(c.Int("(1 + 2) * 3"), -12345);
}

TEST(EvaluatorTest, IntegerExpressionsWithBrackets) {
  Calc c(true, true, false);
  const IntCase cases[] = {
      {"(1 + 2) * 3", 9},
      {"((2))", 2},
      {"2 + 3 * (4 - 1) / 3", 5},
      {"-(1 + 2)", -3},
      {"(8 - (2 - 1)) - (1 << 1)", 5},
  };
  for (const IntCase& k : cases) EXPECT_EQ(c.Int(k.text), k.value) << k.text;
}

// The table words run the executive's typed operations: signed orderings,
// any non-zero value true, a zero divisor leaving the left operand, and
// division that cannot fault.
TEST(EvaluatorTest, IntegerTableOperations) {
  Calc c(true, true, false);
  struct Case {
    int64_t code;
    int64_t left;
    int64_t right;
    int64_t result;
  };
  const Case cases[] = {
      {Op::More, -1, 0, 0},          {Op::Less, -1, 0, 1},
      {Op::MoreEq, -1, -1, 1},       {Op::LessEq, 0, -1, 0},
      {Op::NotMore, -5, 3, 3},       {Op::NotMore, 3, -5, 3},  // keeps the larger
      {Op::NotLess, -5, 3, -5},      {Op::NotLess, 3, -5, -5},  // keeps the smaller
      {Op::LogAnd, 2, 3, 1},         {Op::LogAnd, 2, 0, 0},
      {Op::LogOr, 0, -4, 1},         {Op::LogOr, 0, 0, 0},
      {Op::NotEq, 4, 4, 0},          {Op::EqEq, -4, -4, 1},
      {Op::Div, 9, 0, 9},            {Op::Mod, 9, 0, 9},
      {Op::Div, INT64_MIN, -1, INT64_MIN},  {Op::Mod, INT64_MIN, -1, 0},
      {Op::Div, -9, 2, -4},          {Op::Mod, -9, 2, -1},
      {Op::Plus, INT64_MAX, 1, INT64_MIN},  {Op::Mul, INT64_MIN, -1, INT64_MIN},
      {Op::RShift, -1, 60, 15},      {Op::LShift, 1, 65, 2},  // logical, count modulo 64
      {Op::Eq, 1, -7, -7},
  };
  ::testing::internal::CaptureStderr();  // a negative division may log its site
  for (const Case& k : cases) {
    int64_t l = k.left;
    int64_t r = k.right;
    IntOpTable.op[k.code](&l, &r, c.e);
    EXPECT_EQ(l, k.result) << k.code << " " << k.left << " " << k.right;
    EXPECT_EQ(r, k.right);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.empty() || log.rfind("[ZAV-DIVNEG] ", 0) == 0) << log;
  int64_t v = 0;
  reinterpret_cast<UnaryEvalOp>(reinterpret_cast<AnyHandler>(IntOpTable.op[Op::LogNot]))(&v, 0);
  EXPECT_EQ(v, 1);
  reinterpret_cast<UnaryEvalOp>(reinterpret_cast<AnyHandler>(IntOpTable.op[Op::Dec]))(&v, 0);
  EXPECT_EQ(v, 0);
}

TEST(EvaluatorTest, FloatTableOperations) {
  Calc c(true, true, false);
  struct Case {
    int64_t code;
    double left;
    double right;
    double result;  // NaN: the integer result is in resultInt
    int64_t resultInt;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {Op::Div, 3, 0, 3e8, 0},        {Op::Div, 3, -0.0, 3e8, 0},
      {Op::Mod, -5.5, 2, -1.5, 0},    {Op::NotMore, -2, 1.5, 1.5, 0},
      {Op::NotLess, -2, 1.5, -2, 0},  {Op::NotMore, 1, nan, 1, 0},
      {Op::Less, -2, 1.5, nan, 1},    {Op::MoreEq, 1, nan, nan, 0},
      {Op::LogAnd, 0.5, 0.25, nan, 1},  {Op::LogOr, 0, -0.0, nan, 0},
      {Op::NotEq, nan, nan, nan, 1},  {Op::EqEq, 0.0, -0.0, nan, 1},
  };
  for (const Case& k : cases) {
    double l = k.left;
    double r = k.right;
    FloatOpTable.op[k.code](&l, &r, c.e);
    if (std::isnan(k.result)) {
      EXPECT_EQ(IntAt(&l), k.resultInt) << k.code << " " << k.left << " " << k.right;
    } else {
      EXPECT_DOUBLE_EQ(l, k.result) << k.code << " " << k.left << " " << k.right;
    }
  }
  double d = 0.4;
  reinterpret_cast<UnaryEvalOp>(reinterpret_cast<AnyHandler>(FloatOpTable.op[Op::LogNot]))(&d, 0);
  EXPECT_EQ(d, 1.0);  // 0.4 truncates to 0
}

// Gives a slot a chunk holding the text (a chunk belongs to the word that
// names it, so the slot is filled where it stays).
void SetString(StringSlot* s, const char* text) {
  s->length = std::strlen(text);
  char* chunk = AllocCh(&s->buffer, static_cast<int64_t>(s->length + 1));
  std::memcpy(chunk, text, s->length + 1);
}
std::string TextOf(const StringSlot& s) {
  if (StrNoBuffer(s.buffer)) return "";
  return std::string(reinterpret_cast<const char*>(s.buffer), s.length);
}
void Release(StringSlot* s) {
  if (!StrNoBuffer(s->buffer)) FreeCh(&s->buffer);
  s->buffer = 0;
}

// The string table works on 16-byte string slots; a comparison leaves its
// 1 or 0 in the first word and no text behind.
TEST(EvaluatorTest, StringTableOperations) {
  Calc c(false, false, false);
  int64_t cell = c.e->AddEvalCell(15, &StringOpTable);
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(c.e->intCell, 0u);
  EXPECT_EQ(c.e->floatCell, 0u);
  EXPECT_EQ(StringOpTable.op[Op::Plus], nullptr);
  EXPECT_EQ(StringOpTable.op[Op::Less], nullptr);

  StringSlot a{0, 0};
  StringSlot b{0, 0};
  SetString(&a, "ab");
  SetString(&b, "cde");
  StringOpTable.op[Op::PlusEq](&a, &b, c.e);
  EXPECT_EQ(TextOf(a), "abcde");
  EXPECT_EQ(TextOf(b), "cde");
  StringSlot empty{0, 0};
  StringOpTable.op[Op::PlusEq](&empty, &b, c.e);
  EXPECT_EQ(TextOf(empty), "cde");

  StringSlot copy{0, 0};
  StringOpTable.op[Op::Eq](&copy, &a, c.e);
  EXPECT_EQ(TextOf(copy), "abcde");
  EXPECT_NE(copy.buffer, a.buffer);

  struct Case {
    int64_t code;
    const char* left;
    const char* right;
    uint64_t result;
  };
  const Case cases[] = {
      {Op::EqEq, "abc", "abc", 1}, {Op::EqEq, "abc", "abd", 0}, {Op::EqEq, "", "", 1},
      {Op::NotEq, "abc", "ab", 1}, {Op::NotEq, "x", "x", 0},
  };
  for (const Case& k : cases) {
    StringSlot l{0, 0};
    StringSlot r{0, 0};
    SetString(&l, k.left);
    SetString(&r, k.right);
    StringOpTable.op[k.code](&l, &r, c.e);
    EXPECT_EQ(l.length, k.result) << k.code << " " << k.left << " " << k.right;
    EXPECT_TRUE(StrNoBuffer(l.buffer));  // the left text was released
    EXPECT_EQ(TextOf(r), k.right);
    Release(&r);
  }
  for (StringSlot* s : {&a, &b, &empty, &copy}) Release(s);
}

struct FloatCase {
  const char* text;
  double value;
};

TEST(EvaluatorTest, FloatExpressions) {
  Calc c(false, true, true);
  const FloatCase cases[] = {
      {"1 + 2 * 3", 7},    {"7 / 2", 3.5},      {"1.5e1 - .5", 14.5}, {"2 * -3.5", -7},
      {"-(2.5)", -2.5},    {"3 / 0", 3e8},      {"5.5 % 2", 1.5},     {"-5.5 % 2", -1.5},
      {"~2.7", -3},        {"(1 + 2) * (3 + 4)", 21}, {"2.", 2},      {"1e-1 * 10", 1},
  };
  for (const FloatCase& k : cases) EXPECT_DOUBLE_EQ(c.Float(k.text), k.value) << k.text;
}

TEST(EvaluatorTest, ShortCircuitOperatorsAreRefused) {
  Calc c(true, true, true);
  for (const char* t : {"1 && 1", "0 || 1"}) EXPECT_TRUE(c.Refused(t)) << t;
}

TEST(EvaluatorTest, MathFunctions) {
  Calc c(false, true, true);
  const double pi = 3.141592653589793;
  const FloatCase cases[] = {
      {"abs(-3)", 3},          {"acos(1)", 0},           {"asin(0)", 0},
      {"atan(0)", 0},          {"atan2(1, 0)", pi / 2},  {"ceil(2.1)", 3},
      {"cos(0)", 1},           {"cosh(0)", 1},           {"deg(3.141592653589793)", 180},
      {"exp(0)", 1},           {"floor(2.7)", 2},        {"frac(-1.25)", 0.75},
      {"frac(2.0)", 0},        {"hypot(3, 4)", 5},       {"ldexp(1.5, 2.9)", 6},
      {"ldexp(1.5, -1.9)", 0.75}, {"log(1)", 0},         {"log10(1000)", 3},
      {"max(1, 2)", 2},        {"max(2, 1)", 2},         {"min(1, 2)", 1},
      {"min(2, 1)", 1},        {"pow(2, 10)", 1024},     {"rad(180)", pi},
      {"sin(0)", 0},           {"sinh(0)", 0},           {"sqrt(16)", 4},
      {"tan(0)", 0},           {"tanh(0)", 0},           {"noise(5)", 0},
      {"max(1, min(5, 3))", 3}, {"2 * sin(0) + 1", 1},   {"sqrt(9) * sqrt(4)", 6},
      {"1 + max(2, 3) * 2", 7}, {"(max(1, 2))", 2},
  };
  for (const FloatCase& k : cases) EXPECT_DOUBLE_EQ(c.Float(k.text), k.value) << k.text;
  EXPECT_EQ(c.Float("max(2, 2)"), 2);
  EXPECT_EQ(c.Float("max(sqrt(-1), 1)"), 1);
  EXPECT_EQ(c.Float("min(sqrt(-1), 1)"), 1);
  EXPECT_TRUE(std::isnan(c.Float("max(1, sqrt(-1))")));
  EXPECT_TRUE(std::isnan(c.Float("min(1, sqrt(-1))")));
}

// The eight functions that must be correctly rounded give the nearest
// binary64 values where the C library's binary64 functions give a
// neighbour.
TEST(EvaluatorTest, CorrectlyRoundedFunctions) {
  Calc c(false, true, true);
  EXPECT_EQ(c.Float("sin(0.259)"), 0.25611403353482037);
  EXPECT_EQ(c.Float("cos(0.473)"), 0.89020561932289122);
  EXPECT_EQ(c.Float("tan(0.08)"), 0.080171104708072552);
  EXPECT_EQ(c.Float("asin(0.005356)"), 0.0053560256080235789);
  EXPECT_EQ(c.Float("acos(0.014576)"), 1.5562198106099283);
  EXPECT_EQ(c.Float("atan(0.128)"), 0.12730774187085411);
  EXPECT_EQ(c.Float("atan2(0.06, 0.56)"), 0.10673567264913564);
  EXPECT_EQ(c.Float("hypot(0.187, 0.687)"), 0.71199578650438666);
}

// The Bessel functions and scalb compute their values.
TEST(EvaluatorTest, BesselFunctionsAndScalb) {
  Calc c(false, true, true);
  EXPECT_DOUBLE_EQ(c.Float("j0(1)"), ::j0(1.0));
  EXPECT_DOUBLE_EQ(c.Float("j1(1)"), ::j1(1.0));
  EXPECT_DOUBLE_EQ(c.Float("jn(2, 1.5)"), ::jn(2, 1.5));
  EXPECT_DOUBLE_EQ(c.Float("jn(2.9, 1.5)"), ::jn(2, 1.5));  // the order truncated
  EXPECT_DOUBLE_EQ(c.Float("y0(1)"), ::y0(1.0));
  EXPECT_DOUBLE_EQ(c.Float("y1(1)"), ::y1(1.0));
  EXPECT_DOUBLE_EQ(c.Float("yn(3, 2.5)"), ::yn(3, 2.5));
  EXPECT_NEAR(c.Float("j0(1)"), 0.7651976865579666, 1e-15);
  EXPECT_DOUBLE_EQ(c.Float("scalb(1.5, 2.9)"), 6);
  EXPECT_DOUBLE_EQ(c.Float("scalb(3, -1)"), 1.5);
  EXPECT_TRUE(std::isnan(c.Float("scalb(1, sqrt(-1))")));
}

// A converted argument is installed in the argument, so an integer literal
// reaches the routine as a double.
TEST(EvaluatorTest, ConvertedCallArgumentsAreInstalled) {
  Calc c(true, true, true);
  EXPECT_DOUBLE_EQ(c.Float("sqrt(16)"), 4);
  EXPECT_DOUBLE_EQ(c.Float("max(3, 2.5)"), 3);
  EXPECT_DOUBLE_EQ(c.Float("hypot(3, 4) + 0.5"), 5.5);
}

TEST(EvaluatorTest, CallsFailWithoutAConversionHook) {
  Calc c(false, true, false);
  EXPECT_TRUE(c.Refused("sin(0)"));
  c.Scan("sin(2)");
  EvalNode* call = c.Node(0);
  EvalNode* arg = c.Node(1);
  EXPECT_EQ(c.e->ConvertCallArgs(call), 0);
  EXPECT_EQ(call->base.kind, KindValue);
  EXPECT_EQ(call->valueWord, 0u);
  EXPECT_EQ(arg->cell, 0u);
  EXPECT_EQ(arg->valueWord, 0u);
}

TEST(EvaluatorTest, CallsFailWithoutAFloatCell) {
  Calc c(true, false, true);
  EXPECT_TRUE(c.Refused("(4)"));
  EXPECT_TRUE(c.Refused("sin(0)"));
}

TEST(EvaluatorTest, WrongArgumentCountsAreRefused) {
  Calc c(false, true, true);
  EXPECT_TRUE(c.Refused("atan2(1)"));
  EXPECT_TRUE(c.Refused("sin(1, 2)"));
}

TEST(EvaluatorTest, FunctionNameWhereNoOperandMayStand) {
  Calc c(false, true, true);
  g_Messages.clear();
  c.e->errorHook = &RecordMessage;
  c.Scan("sin(0)");  // the first word: accepted
  EXPECT_EQ(g_Messages.size(), 0u);
  c.Scan("2 sin(0) + 1");
  EXPECT_EQ(g_Messages, std::vector<std::string>{"(null)"});
  EXPECT_EQ(c.e->scanner->offset, 5u);  // the scan ended on the name's separator
  EXPECT_EQ(c.e->firstNode, c.e->lastNode);
}

// A function name that no "(" follows is no value: the symbol after it is
// refused as a misplaced operand is (the error hook with no message, the
// symbol not taken), and the evaluation never hands the name's routine to a
// typed operation as if it were data: what is left of the chain is refused
// or worth 0.
TEST(EvaluatorTest, AFunctionNameWithoutItsArgumentListIsRefused) {
  const char* const refused[] = {"sin*2",  "abs+1", "abs/1",  "1-cos-1", "sqrt%2",
                                 "abs++",  "(abs)", "-abs+1", "abs<1",   "abs|1",
                                 "floor&1", "abs>>1", "max(abs, 1)"};
  for (const char* text : refused) {
    Calc c(true, true, true);
    c.e->errorHook = &RecordMessage;
    g_Messages.clear();
    uint64_t bits = 0;
    EXPECT_TRUE(!c.Eval(text, &bits) || bits == 0) << text;
    EXPECT_EQ(c.e->scanner->scanOk, 0) << text;
    EXPECT_NE(std::find(g_Messages.begin(), g_Messages.end(), "(null)"), g_Messages.end()) << text;
  }
  // At the end of the text nothing follows to refuse: the evaluation refuses
  // the name where it is an operand, and a lone name is worth 0.
  Calc c(true, true, true);
  EXPECT_TRUE(c.Refused("2*sin"));
  EXPECT_TRUE(c.Refused("-sin"));
  EXPECT_DOUBLE_EQ(c.Float("sin"), 0);
  // The operations refuse a call node whose bracket was never reduced.
  c.Scan("sin(2)");
  EvalNode* call = c.Node(0);
  ExprNode* two = &c.Node(1)->base;
  ASSERT_EQ(call->base.kind, KindOpen);
  EXPECT_EQ(c.e->BinaryOp(Op::Mul, &call->base, two), 0);
  EXPECT_EQ(c.e->BinaryOp(Op::Plus, two, &call->base), 0);
  EXPECT_EQ(c.e->UnaryOp(Op::Inc, &call->base), 0);
  EXPECT_EQ(c.e->NodeValue(&call->base), 0u);
  EXPECT_EQ(call->cell, 0u);
  // with their argument lists the same names are values
  EXPECT_DOUBLE_EQ(c.Float("abs(-2)*2"), 4);
  EXPECT_DOUBLE_EQ(c.Float("1+abs (-1)"), 2);
  EXPECT_DOUBLE_EQ(c.Float("(abs(-1))"), 1);
}

}  // namespace
}  // namespace zav::parse_test

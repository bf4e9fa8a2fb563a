// The evaluation driver and the operator ranking, through the symbolic test
// parser: the result text shows the order of the reductions, the log every
// slot call.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/parse.h"
#include "tests/parse/sym_parser.h"

namespace zav::parse_test {
namespace {

using Log = std::vector<std::string>;
namespace Op = ExprOp;

// In result, "fail" stands for a refused evaluation; otherwise the brackets in the text show which
// reduction ran first.
struct EvalCase {
  const char* text;
  const char* result;
};

TEST(EvalExpressionTest, ReducesByPrecedenceAndBrackets) {
  SymParser p;
  const EvalCase cases[] = {
      {"a", "a"},
      {"a - b + c", "((a - b) + c)"},
      {"a + b * c", "(a + (b * c))"},
      {"a * b + c", "((a * b) + c)"},
      {"a / b * c", "((a / b) * c)"},
      {"a % b / c", "((a % b) / c)"},
      {"a < b == c", "((a < b) == c)"},
      {"a == b < c", "(a == (b < c))"},
      {"a << b + c", "(a << (b + c))"},
      {"a >> b << c", "((a >> b) << c)"},
      {"a & b | c ^ d", "((a & b) | (c ^ d))"},
      {"a = b = c", "(a = (b = c))"},
      {"a += b = c", "(a += (b = c))"},
      {"a = b + c", "(a = (b + c))"},
      {"-a * b", "(neg(a) * b)"},
      {"a * -b", "(a * neg(b))"},
      {"~a + !b", "(~(a) + !(b))"},
      // Stacked prefix operators: the inner one goes first.
      {"-~a", "neg(~(a))"},
      {"!-a * b", "(!(neg(a)) * b)"},
      {"(a + b) * c", "((a + b) * c)"},
      {"a * (b + c)", "(a * (b + c))"},
      {"a * ((b - c) - d)", "(a * ((b - c) - d))"},
      {"a++", "++(a)"},
      {"a-- + b", "(--(a) + b)"},
      {"a->b + c", "((a -> b) + c)"},
  };
  // One parser serves all cases, so each Parse must replace the chain that the previous evaluation
  // left. Operators of equal rank reduce from the left, as in "a - b + c", but assignments from
  // the right, as in "a = b = c".
  for (const EvalCase& c : cases) {
    p.Parse(c.text);
    EXPECT_EQ(p.Eval(), c.result) << c.text;
  }
}

// Deep nesting and long chains reduce in the order short ones do, with the
// same slot calls: the walk that resumes after a reduction stands where a
// walk from the chain's head would.
TEST(EvalExpressionTest, DeepAndLongChainsReduceAsShortOnes) {
  // Each shape builds its input, its result and its expected log from n alone. calls(n) gives the
  // length of the log, and log(i, n) its line i, counted from 0.
  struct Shape {
    const char* name;
    std::string (*text)(int n);
    std::string (*result)(int n);
    std::string (*log)(int i, int n);  // the i-th slot call
    int (*calls)(int n);
  };
  // The expected logs follow the reduction order. With n = 2, "(a + (a + b))" gives bin +, call,
  // bin +, call, since each sum is finished before its bracket. With n = 3, "a * b + a * b + a *
  // b" gives *, *, +, *, +: the first sum needs two products, each later one needs one more, which
  // makes 2n - 1 calls.
  const Shape shapes[] = {
      {"brackets", [](int n) { return std::string(n, '(') + "a" + std::string(n, ')'); },
       [](int) { return std::string("a"); }, [](int, int) { return std::string("call(a)"); }, [](int n) { return n; }},
      {"sums in brackets",
       [](int n) {
         std::string t;
         for (int i = 0; i < n; ++i) t += "(a + ";
         return t + "b" + std::string(n, ')');
       },
       [](int n) {
         std::string r = "b";
         for (int i = 0; i < n; ++i) r = "(a + " + r + ")";
         return r;
       },
       [](int i, int) { return std::string(i % 2 == 0 ? "bin +" : "call"); },
       [](int n) { return 2 * n; }},
      {"assignments",
       [](int n) {
         std::string t;
         for (int i = 0; i < n; ++i) t += "a = ";
         return t + "b";
       },
       [](int n) {
         std::string r = "b";
         for (int i = 0; i < n; ++i) r = "(a = " + r + ")";
         // The innermost assignment goes first and still has another one to its left, so it is
         // logged as chained; the last call, i = n - 1, has none.
         return r;
       },
       [](int i, int n) { return std::string(i + 1 < n ? "bin = chained" : "bin ="); },
       [](int n) { return n; }},
      {"prefix operators",
       [](int n) {
         std::string t;
         // The blank after each "-" matters: without it two of them would be read as "--".
         for (int i = 0; i < n; ++i) t += "- ";
         return t + "a";
       },
       [](int n) {
         std::string r = "a";
         for (int i = 0; i < n; ++i) r = "neg(" + r + ")";
         return r;
       },
       [](int, int) { return std::string("un neg node aux0"); }, [](int n) { return n; }},
      {"products summed",
       [](int n) {
         std::string t = "a * b";
         for (int i = 1; i < n; ++i) t += " + a * b";
         return t;
       },
       [](int n) {
         std::string r = "(a * b)";
         for (int i = 1; i < n; ++i) r = "(" + r + " + (a * b))";
         return r;
       },
       [](int i, int) { return std::string(i == 0 || i % 2 == 1 ? "bin *" : "bin +"); },
       [](int n) { return 2 * n - 1; }},
  };
  SymParser p;
  for (const Shape& shape : shapes) {
    // The small sizes cover a single step and the first repeats; 3000 makes the chain long enough
    // to show a walk that resumes at the wrong node.
    for (int n : {1, 2, 7, 3000}) {
      p.Parse(shape.text(n));
      ASSERT_EQ(p.Eval(), shape.result(n)) << shape.name << " " << n;
      Log expected;
      for (int i = 0; i < shape.calls(n); ++i) expected.push_back(shape.log(i, n));
      for (std::string& line : p.log) {
        // A call line holds the whole operand text, which grows with n, so it is cut to "call".
        // "call(a)" stays whole because the plain bracket shape expects exactly that.
        if (line.rfind("call(", 0) == 0 && line != "call(a)") line = "call";
      }
      EXPECT_EQ(p.log, expected) << shape.name << " " << n;
    }
  }
}

TEST(EvalExpressionTest, EmptyChainSucceedsAndLeavesTheResult) {
  SymParser p;
  p.Parse("");
  // 77 is a marker: an empty chain returns success without writing to the result, so a caller has
  // to set the value beforehand.
  uint64_t result = 77;
  EXPECT_EQ(EvalExpression(&p, &result), 1);
  EXPECT_EQ(result, 77u);
}

TEST(EvalExpressionTest, MalformedChainsAreRefused) {
  SymParser p;
  const EvalCase cases[] = {
      {"(a", "fail"},    // a bracket that runs to the end of the chain
      {"a, b", "fail"},  // the parser refused the comma: two values
      {"a +", "a"},      // a trailing operator is removed like a comma
  };
  for (const EvalCase& c : cases) {
    p.Parse(c.text);
    EXPECT_EQ(p.Eval(), c.result) << c.text;
  }
  // Two values with no operator between them.
  p.FreeExprItems();
  // Put appends nodes directly, which builds a chain that the scanner would not produce. The old
  // chain has to be freed first, or the new nodes would follow its remains.
  Put(p, KindValue, 0, "a");
  Put(p, KindValue, 0, "b");
  EXPECT_EQ(p.Eval(), "fail");
}

TEST(EvalExpressionTest, AssignmentChainsReduceFromTheRight) {
  SymParser p;
  p.Parse("a = b = c");
  EXPECT_EQ(p.Eval(), "(a = (b = c))");
  // "b = c" is reduced while the first "=" still waits on its left, so it is marked as chained.
  // The outer assignment has nothing waiting, and the ChainedAssign word is 0 again afterwards.
  EXPECT_EQ(p.log, (Log{"bin = chained", "bin ="}));
  EXPECT_EQ(p.exprWords->ChainedAssign, 0u);
}

TEST(EvalExpressionTest, BinaryAuxFramesTheCall) {
  SymParser p;
  p.Parse("a + b");
  // The second node is the "+". Its aux shows up in BinaryAux during the slot call and is cleared
  // after it, so the value cannot leak into the next reduction.
  p.firstNode->next->aux = 7;
  EXPECT_EQ(p.Eval(), "(a + b)");
  EXPECT_EQ(p.log, (Log{"bin + aux7"}));
  EXPECT_EQ(p.exprWords->BinaryAux, 0u);
}

TEST(EvalExpressionTest, PostfixAndPrefixUnary) {
  SymParser p;
  p.Parse("a++");
  // After "a++" the last node is the operator itself, so this sets the aux that the unary slot
  // should see.
  p.lastNode->aux = 3;
  EXPECT_EQ(p.Eval(), "++(a)");
  // unaryAux carries the operator's aux; unaryNode is set for prefix only.
  EXPECT_EQ(p.log, (Log{"un ++ aux3"}));
  p.Parse("-a");
  EXPECT_EQ(p.Eval(), "neg(a)");
  EXPECT_EQ(p.log, (Log{"un neg node aux0"}));
}

TEST(EvalExpressionTest, AStepThatFailsFailsTheEvaluation) {
  SymParser p;
  // Makes the binary slot report failure, which the driver must hand on to its caller instead of
  // returning a partial result.
  p.binaryFails = true;
  p.Parse("a + b");
  EXPECT_EQ(p.Eval(), "fail");
}

TEST(EvalExpressionTest, CommaOutsideBracketsGoesToShortCircuit) {
  SymParser p;
  // The chain is built by hand because the parser refuses a comma outside brackets. The slot then
  // gets code 0, no left operand and b on the right, so a does not appear in the result.
  Put(p, KindValue, 0, "a");
  Put(p, KindOperator, Op::Comma);
  Put(p, KindValue, 0, "b");
  EXPECT_EQ(p.Eval(), "[- op0 b]");
  EXPECT_EQ(p.log, (Log{"sc op0 - b"}));
}

// Asks for two items in a bracket, where the plain test parser accepts a bracket with one.
struct TwoItemParser : SymParser {
  int64_t BracketPrecedence() override { return 2; }
};

TEST(EvalExpressionTest, BracketItemCountMustMatch) {
  TwoItemParser p;
  p.Parse("(x, y)");
  EXPECT_EQ(p.Eval(), "x,y");
  EXPECT_EQ(p.log, (Log{"call(x,y)"}));
  p.Parse("(x)");
  EXPECT_EQ(p.Eval(), "fail");
  // The count is checked before the call: "(x)" holds one item instead of two, so the slot is
  // never reached and the log stays empty.
  EXPECT_EQ(p.log, Log{});
}

TEST(EvalExpressionTest, ShortCircuitOperatorsOutsideTheConditionMode) {
  SymParser p;
  // The slot is first asked with the left operand alone, shown by "-" on the right. An answer of 0
  // ends the evaluation there, before b is handed over; with 1, as below, a second call passes
  // both operands.
  p.shortCircuitResult = 0;  // as the base slot does
  p.Parse("a && b");
  EXPECT_EQ(p.Eval(), "fail");
  EXPECT_EQ(p.log, (Log{"sc && a -"}));
  p.shortCircuitResult = 1;
  p.Parse("a || b");
  EXPECT_EQ(p.Eval(), "[a || b]");
  EXPECT_EQ(p.log, (Log{"sc || a -", "sc || a b"}));
}

TEST(EvalExpressionTest, ConditionModeTakesABracketedComparisonWhole) {
  SymParser p;
  p.Parse("(a < b)");
  // evalMode 1 selects the condition mode. The bracketed comparison is reduced and left in the
  // first node, the caller's result is not written, and the mode moves to 2 to tell that the
  // condition was taken whole.
  p.evalMode = 1;
  EXPECT_EQ(p.Eval(), "(untouched)");
  EXPECT_EQ(p.log, (Log{"bin <"}));
  EXPECT_EQ(p.evalMode, 2u);
  EXPECT_EQ(p.Describe(p.firstNode), "(a < b)");
  p.Parse("(a)");
  // The mode has to be set again, as the run above ended with 2. A bracket without a comparison
  // goes to the condition slot instead, with its plain value.
  p.evalMode = 1;
  EXPECT_EQ(p.Eval(), "(untouched)");
  EXPECT_EQ(p.log, (Log{"cond a"}));
}

TEST(EvalExpressionTest, ConditionModeAndChains) {
  SymParser p;
  p.Parse("a && b");
  p.evalMode = 1;
  EXPECT_EQ(p.Eval(), "(a && b)");
  // In this mode the left side is tested before the operator is reduced by the ordinary binary
  // step, so no short-circuit call is logged.
  EXPECT_EQ(p.log, (Log{"test a", "bin &&"}));

  p.Parse("a && (b || c)");
  p.evalMode = 1;
  EXPECT_EQ(p.Eval(), "(a && (b || c))");
  // The left side is tested before anything in the bracket runs. The andchain mark belongs to that
  // one test, and AndChainTest is back at 0 at the end.
  EXPECT_EQ(p.log, (Log{"test a andchain", "bin ||", "call((b || c))", "bin &&"}));
  EXPECT_EQ(p.exprWords->AndChainTest, 0u);

  // Here the "&&" sits inside a bracket and must produce a value, so it takes the two
  // short-circuit calls instead of the condition test. The outer "||" is reduced last by the
  // binary step.
  p.Parse("(a && (b)) || c");
  p.evalMode = 1;
  p.Eval();
  // front() and back() are undefined on an empty vector, so the test must stop here if nothing was
  // logged.
  ASSERT_FALSE(p.log.empty());
  EXPECT_EQ(p.log.front(), "sc && a -");
  EXPECT_NE(std::find(p.log.begin(), p.log.end(), "sc && a b"), p.log.end());
  EXPECT_EQ(p.log.back(), "bin ||");
}

TEST(EvalExpressionTest, NativeLogicalOperatorsShortCircuit) {
  SymParser p;
  // In native mode "&&" goes through the two short-circuit calls although evalMode is not set:
  // first a alone, then a with b.
  NativeMode on(p);
  p.Parse("a && b");
  EXPECT_EQ(p.Eval(), "[a && b]");
  EXPECT_EQ(p.log, (Log{"sc && a -", "sc && a b"}));
}

TEST(EvalExpressionTest, ConditionalOperator) {
  SymParser p;
  Put(p, KindValue, 0, "a");
  Put(p, KindOperator, Op::CondQuest);
  Put(p, KindValue, 0, "b");
  Put(p, KindOperator, Op::Plus);
  Put(p, KindValue, 0, "c");
  Put(p, KindOperator, Op::CondColon);
  Put(p, KindValue, 0, "d");
  p.Eval();
  // The chain is "a ? b + c : d". The condition is handed over alone, then the middle part is
  // reduced and passed with the "?" but without a left operand, as a was already used. The ":"
  // comes last and joins that result with d.
  EXPECT_EQ(p.log, (Log{"sc ? a -", "bin +", "sc ? - (b + c)", "sc : [- ? (b + c)] d"}));
}

// The rules that assume a node before the comma, the "?" or a unary
// operator refuse the expression when there is none.
TEST(EvalExpressionTest, RulesThatFindNoNodeBeforeRefuse) {
  SymParser p;
  Put(p, KindOperator, Op::Comma);
  Put(p, KindValue, 0, "b");
  EXPECT_EQ(p.Eval(), "fail");
  // The empty log shows that the refusal comes before any slot is called, so no step has seen a
  // missing operand.
  EXPECT_EQ(p.log, Log{});

  p.FreeExprItems();
  Put(p, KindOperator, Op::CondQuest);
  Put(p, KindValue, 0, "b");
  Put(p, KindOperator, Op::CondColon);
  Put(p, KindValue, 0, "c");
  EXPECT_EQ(p.Eval(), "fail");
  EXPECT_EQ(p.log, Log{});

  // A prefix operator that a binary operator follows reaches the postfix
  // rule with nothing before it.
  p.FreeExprItems();
  Put(p, KindOperator, Op::UnMinus, "", 1);
  Put(p, KindOperator, Op::Plus);
  Put(p, KindValue, 0, "a");
  EXPECT_EQ(p.Eval(), "fail");
  EXPECT_EQ(p.log, Log{});

  // A prefix node with fewer than two nodes after it.
  p.FreeExprItems();
  Put(p, KindPrefix, Op::Deref, "", 1);
  Put(p, KindValue, 0, "a");
  EXPECT_EQ(p.Eval(), "fail");
}

TEST(EvalExpressionTest, PrefixOperatorWithAnArgumentGroup) {
  SymParser p;
  Put(p, KindValue, 0, "x");
  Put(p, KindOperator, Op::Plus);
  Put(p, KindPrefix, Op::Deref, "", 1);
  Put(p, KindValue, 0, "v");
  ExprNode* group = Put(p, KindOpen);
  // The group is set up by hand, with its contents one level deeper. The prefix operator takes v
  // as its operand and the group goes with it: g is missing from the result, and no call is logged
  // for the bracket. The "+" then finds a finished right operand.
  group->aux = 1;
  group->count = -1;
  Put(p, KindValue, 0, "g", 0, 1);
  Put(p, KindClose, 0, "", 0, 1);
  EXPECT_EQ(p.Eval(), "(x + deref(v))");
  EXPECT_EQ(p.log, (Log{"un deref node aux0", "bin +"}));
}

// ---- The ranking ----

ExprNode MakeOp(int64_t code, uint64_t depth = 0, uint8_t unary = 0, uint64_t kind = KindOperator) {
  // Value-initialising sets the links and the count to zero, so a comparison depends just on the
  // fields given here and on what a test sets later.
  ExprNode n{};
  n.kind = kind;
  n.code = code;
  n.depth = depth;
  n.unary = unary;
  return n;
}

// Expected is 1 when the second operator has to be reduced first. With 0 or 2 the first one goes
// first: 0 for equal rank, 2 when it binds tighter. "+" before "*" gives 1, "*" before "+" gives
// 2, and "-" before "+" gives 0. Two assignments give 1, which is what makes them group from the
// right.
struct RankCase {
  int64_t first;
  int64_t second;
  int64_t expected;
};

TEST(CompareOperatorsTest, RankingTable) {
  const RankCase cases[] = {
      {Op::Plus, Op::Mul, 1},       {Op::Mul, Op::Plus, 2},        {Op::Minus, Op::Plus, 0},
      {Op::Plus, Op::Minus, 0},     {Op::Div, Op::Mul, 0},         {Op::Mod, Op::Div, 0},
      {Op::Eq, Op::Eq, 1},          {Op::PlusEq, Op::Eq, 1},       {Op::Less, Op::EqEq, 2},
      {Op::EqEq, Op::NotEq, 0},     {Op::Less, Op::MoreEq, 0},     {Op::RShift, Op::LShift, 0},
      {Op::LogOr, Op::LogAnd, 1},   {Op::LogAnd, Op::LogOr, 2},    {Op::Subscript, Op::Member, 0},
      {Op::Member, Op::Subscript, 2}, {Op::CondQuest, Op::Plus, 1}, {Op::CondQuest, Op::Comma, 2},
      {Op::Eq, Op::CondQuest, 1},   {Op::Plus, Op::CondQuest, 2},  {Op::CondColon, Op::CondQuest, 1},
      {Op::ModEq, Op::Plus, 2},     {Op::Bior, Op::Beor, 1},       {Op::Comma, Op::Plus, 1},
  };
  const ExprGlobals words{};
  for (const RankCase& c : cases) {
    ExprNode a = MakeOp(c.first), b = MakeOp(c.second);
    EXPECT_EQ(CompareOperators(words, &a, &b), c.expected) << c.first << " vs " << c.second;
  }
}

TEST(CompareOperatorsTest, DepthNullSecondAndBrackets) {
  const ExprGlobals words{};
  ExprNode plus = MakeOp(Op::Plus), mul1 = MakeOp(Op::Mul, 1), plus1 = MakeOp(Op::Plus, 1);
  // With no operator behind it the first one can be reduced at once, so the end of the chain needs
  // no special case in the caller.
  EXPECT_EQ(CompareOperators(words, &plus, nullptr), 2);
  EXPECT_EQ(CompareOperators(words, &plus, &mul1), 1);  // deeper second goes first
  EXPECT_EQ(CompareOperators(words, &mul1, &plus), 0);  // deeper first goes first
  // A closing bracket on the same level does not hold back the operator before it, so the contents
  // are finished before the bracket is.
  ExprNode close = MakeOp(0, 1, 0, KindClose);
  EXPECT_EQ(CompareOperators(words, &plus1, &close), 2);
  // As an unsigned number this is the largest possible depth, so the second operator counts as
  // deeper than depth 0 and goes first.
  ExprNode below = MakeOp(Op::Plus, ~uint64_t{0});  // depth -1 compares as unsigned
  EXPECT_EQ(CompareOperators(words, &plus, &below), 1);
  ExprNode colon = MakeOp(Op::CondColon);
  EXPECT_EQ(CompareOperators(words, &plus, &colon), 2);  // count 0
  colon.count = -1;
  EXPECT_EQ(CompareOperators(words, &plus, &colon), 2);  // rank 24 above 7
}

TEST(CompareOperatorsTest, NativeRanks) {
  ExprNode mulEq = MakeOp(Op::MulEq), modEq = MakeOp(Op::ModEq), shl = MakeOp(Op::LShiftEq),
           plus = MakeOp(Op::Plus);
  {
    ExprGlobals native{};
    native.NativeCodeFlag = 1;
    // Native mode gives 1 for these assignments whichever of them stands first, so a chain of them
    // reduces from the right.
    EXPECT_EQ(CompareOperators(native, &modEq, &shl), 1);
    EXPECT_EQ(CompareOperators(native, &mulEq, &modEq), 1);
    EXPECT_EQ(CompareOperators(native, &modEq, &mulEq), 1);
    EXPECT_EQ(CompareOperators(native, &modEq, &plus), 1);  // ranks as an assignment
    // This node is recognised by its aux matching NativePrefixMark, so the word must be set before
    // the comparisons below. It yields to a member access but goes before "+" and "?".
    ExprNode mark = MakeOp(2, 0, 1);
    mark.aux = 18;
    native.NativePrefixMark = 18;
    ExprNode member = MakeOp(Op::Member), quest = MakeOp(Op::CondQuest);
    EXPECT_EQ(CompareOperators(native, &mark, &member), 1);
    EXPECT_EQ(CompareOperators(native, &mark, &plus), 2);
    EXPECT_EQ(CompareOperators(native, &mark, &quest), 2);
  }
  const ExprGlobals plain{};
  // The same pair gives 1 in native mode and 2 here, so the result depends on the flag in the
  // words passed in, not on the nodes.
  EXPECT_EQ(CompareOperators(plain, &modEq, &plus), 2);  // its own number outside native mode
}

TEST(InAndChainTest, EveryOuterOperatorMustBeABinaryAnd) {
  SymParser p;
  p.Parse("a && (b || c)");
  ExprNode* andOp = p.firstNode->next;
  EXPECT_EQ(InAndChain(p.firstNode, andOp), 1);
  p.Parse("(a && b) || c");
  // The chain starts with the bracket and a, which makes the third node the "&&"; the next check
  // confirms this before the node is used.
  ExprNode* inner = p.firstNode->next->next;
  EXPECT_EQ(inner->code, Op::LogAnd);
  EXPECT_EQ(InAndChain(p.firstNode, inner), 0);
  // Inside a bracket (a group, a call's argument) the operator gives a
  // value: its false exit is not the condition's.
  p.Parse("(a && b) && c");
  EXPECT_EQ(InAndChain(p.firstNode, p.firstNode->next->next), 0);
}

TEST(IsLogicalOpTest, ComparisonsAndTheTwoLogicalOperators) {
  SymParser p;
  // The range runs past both ends of the accepted codes, so the neighbours 7, 10, 12 and 21 are
  // checked to give 0 as well.
  for (int64_t c = 0; c <= 50; ++c) {
    ExprNode n = MakeOp(c);
    bool logical = (c >= 13 && c <= 20) || c == 8 || c == 9;
    EXPECT_EQ(p.IsLogicalOp(&n), logical ? 1 : 0) << c;
  }
}

}  // namespace
}  // namespace zav::parse_test

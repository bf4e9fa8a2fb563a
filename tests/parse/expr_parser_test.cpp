// The expression-parser base: construction, the operator keyword handlers,
// the merge rules of the operator intake, the bracket and comma handlers and
// the operand intake, through the symbolic test parser.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse/parse.h"
#include "tests/parse/sym_parser.h"

namespace zav::parse_test {
namespace {

using Messages = std::vector<std::string>;

// Feeds short expression texts to a SymParser and compares the chain of nodes it builds, printed
// as text, and the messages it collects with the expected ones. Most tests pass tables of cases
// through ExpectChains or call Parse several times on one parser, so a parse must not carry over
// the chain, messages or depth of the one before. In the printed chains a trailing "u" marks an
// operator in unary form, as in "negu" or "++u". The other tests read the parser's fields, call
// handlers directly, or override hooks that see a symbol before the base acts on it.
TEST(ExprParserTest, ConstructionMakesNineContextsAnOwnerAndFifteenSymbols) {
  SymParser p;
  EXPECT_EQ(p.ownerNumber, 2u);
  EXPECT_EQ(p.ownerNumber2, 2u);
  // A fresh scanner record hands out context 4 first, so these numbers also fix the order in which
  // the constructor creates its contexts: swapping two creations breaks the test.
  EXPECT_EQ(p.listContext, 4u);
  EXPECT_EQ(p.argContext, 5u);
  EXPECT_EQ(p.operatorContext, 6u);
  EXPECT_EQ(p.spareContext, 7u);
  EXPECT_EQ(p.bracketContext, 8u);
  EXPECT_EQ(p.callContext, 9u);
  EXPECT_EQ(p.operandContext, 10u);
  EXPECT_EQ(p.memberContext, 11u);
  EXPECT_EQ(p.nativeStartContext, 12u);
  EXPECT_EQ(p.pairContext, 0u);
  // This call takes a number itself: 13 follows 4 to 12, so the constructor created exactly nine
  // contexts, and pairContext at 0 is none of them.
  EXPECT_EQ(CreateContext(p.scanner), 13u);
  EXPECT_EQ(p.constructed, 1);
  EXPECT_EQ(p.scanner->caseInsensitive, 0);
  // The cast compares with the address of the TExprParser part, which need not be that of the
  // whole SymParser object.
  EXPECT_EQ(GetOwnerObject(p.scanner, p.ownerNumber), static_cast<TExprParser*>(&p));
  for (const char* sym : {"(", ")", ",", "~", "*", "/", "%", "+", "-", "<", ">", "&", "^", "|", "!"}) {
    // A bucket chains every symbol that shares a first byte, so the walk compares whole texts
    // instead of taking the head.
    IrpNode* n = p.scanner->buckets[static_cast<uint8_t>(sym[0])].head;
    while (n != nullptr && std::string(n->keywordText) != sym) n = n->nextNode;
    ASSERT_NE(n, nullptr) << sym;
    EXPECT_EQ(n->owner, p.ownerNumber2);
  }
  // The base registers no "=": the test parser's own is the only one.
  int equals = 0;
  for (IrpNode* n = p.scanner->buckets['='].head; n != nullptr; n = n->nextNode) ++equals;
  EXPECT_EQ(equals, 1);
  EXPECT_EQ(DefaultErrorHook(&p, "x"), 3);
}

// An empty messages list is a check too: the parse must then report nothing.
struct ChainCase {
  const char* text;
  const char* chain;
  Messages messages;
};

void ExpectChains(SymParser& p, std::initializer_list<ChainCase> cases, bool withDepth = false) {
  for (const ChainCase& c : cases) {
    p.Parse(c.text);
    EXPECT_EQ(p.Chain(withDepth), c.chain) << c.text;
    EXPECT_EQ(p.messages, c.messages) << c.text;
  }
}

// A bracket carries the depth in force before it changes it. In "((a))" the opening ones stand at
// 0 and 1, the operand at 2, and the closing ones at 2 and 1.
TEST(ExprParserTest, ChainsInSourceOrderWithTheirDepths) {
  SymParser p;
  ExpectChains(p,
               {
                   {"a * (b + c)", "a@0 *@0 (@0 b@1 +@1 c@1 )@1", {}},
                   {"((a))", "(@0 (@1 a@2 )@2 )@1", {}},
               },
               true);
  p.Parse("(a, b)");
  EXPECT_EQ(p.Chain(), "( a , b )");
  EXPECT_EQ(p.messages, Messages{});
}

// Touching equal signs pair up from the left: in "a---b" the first two become "--" on a, and the
// third is the binary minus. A blank between them leaves the second sign to open an operand, hence
// "negu". The "->" pair differs, since it forms across a blank as well.
TEST(ExprParserTest, SignsMergeByAdjacency) {
  SymParser p;
  ExpectChains(p, {
                      {"a---b", "a --u - b", {}},
                      {"a - -b", "a - negu b", {}},
                      {"a * - -b", "a * negu negu b", {}},
                      {"a * --b", "a * --u b", {}},
                      {"a - --b", "a - --u b", {}},
                      {"a->b", "a -> b", {}},
                      {"a - > b", "a -> b", {}},
                      {"-a", "negu a", {}},
                      {"a--", "a --u", {}},
                      {"a++", "a ++u", {}},
                      {"++a", "++u a", {}},
                      // Only touching signs merge: apart, each is an operator.
                      {"a + +b", "a + u+u b", {}},
                      {"a + ++b", "a + ++u b", {}},
                      {"a+++b", "a ++u + b", {}},
                  });
}

// The base registers one-character symbols, so "<=" arrives as "<" and then "=", and the pair ends
// up as one node. In "a === b" the third "=" adds nothing. Once an operator is complete, a
// following "-", "!" or "*" opens the next operand and is unary.
TEST(ExprParserTest, TwoCharacterOperatorsFormedByMerging) {
  SymParser p;
  ExpectChains(p, {
                      {"a <= b", "a <= b", {}},
                      {"a >= b", "a >= b", {}},
                      {"a << b", "a << b", {}},
                      {"a >> b", "a >> b", {}},
                      {"a && b", "a && b", {}},
                      {"a || b", "a || b", {}},
                      {"a == b", "a == b", {}},
                      {"a === b", "a == b", {}},
                      {"a != b", "a != b", {}},
                      {"a *= b", "a *= b", {}},
                      {"a /= b", "a /= b", {}},
                      {"a += b", "a += b", {}},
                      {"a -= b", "a -= b", {}},
                      {"a = b", "a = b", {}},
                      {"a < -b", "a < negu b", {}},
                      {"a && !b", "a && !u b", {}},
                      {"a == *b", "a == derefu b", {}},
                  });
}

TEST(ExprParserTest, NativeOnlyCompoundAssignments) {
  SymParser p;
  const char* texts[] = {"a %= b", "a &= b", "a |= b", "a ^= b", "a <<= b", "a >>= b"};
  const char* native[] = {"a %= b", "a &= b", "a |= b", "a ^= b", "a <<= b", "a >>= b"};
  for (const char* t : texts) {
    p.Parse(t);
    EXPECT_EQ(p.messages, Messages{"Unexpected operator after an operator"}) << t;
  }
  // Native mode goes on only after the refusals are checked, because both loops use the same
  // parser.
  NativeMode on(p);
  // The bound is the length of both arrays, so a text added above needs its chain and a new bound
  // here.
  for (size_t i = 0; i < 6; ++i) {
    p.Parse(texts[i]);
    EXPECT_EQ(p.Chain(), native[i]) << texts[i];
    EXPECT_EQ(p.messages, Messages{}) << texts[i];
  }
}

// Two parsers on one thread: each reads the native switch of its own words.
TEST(ExprParserTest, EachParserReadsItsOwnNativeSwitch) {
  SymParser native;
  SymParser plain;
  // Only the first parser is switched, and the second parses while this object is still alive, so
  // a switch shared by the thread would make "%=" pass there too.
  NativeMode on(native);
  native.Parse("a %= b");
  EXPECT_EQ(native.messages, Messages{});
  plain.Parse("a %= b");
  EXPECT_EQ(plain.messages, Messages{"Unexpected operator after an operator"});
}

// A refusal leaves the parser where it stood. In "a ~ b" the "~" is reported and makes no node, so
// b still follows the operand a and brings the second message. In "a + / b" the "/" vanishes
// without a message, but the plus turns unary.
TEST(ExprParserTest, MergeRefusalsAndDroppedSymbols) {
  SymParser p;
  ExpectChains(p, {
                      // After a single bar a second bar, or a unary operator.
                      {"a | !b", "a | !u b", {}},
                      {"a | ~b", "a | ~u b", {}},
                      {"a | -b", "a | negu b", {}},
                      {"a ^ ~b", "a ^ ~u b", {}},
                      {"a % !b", "a % !u b", {}},
                      {"a << ~b", "a << ~u b", {}},
                      {"a >> !b", "a >> !u b", {}},
                      {"a++ >= b", "a ++u >= b", {}},
                      {"a-- <= b", "a --u <= b", {}},
                      // A refused symbol makes no node.
                      {"a | / b", "a | b", {"Unexpected operator after an operator"}},
                      // After "+" a symbol that is none of those is dropped.
                      {"a + / b", "a u+u b", {}},
                      {"a - < b", "a negu b", {}},
                      // "!" after an operand is binary and becomes "!=" with "=".
                      {"a ! = b", "a != b", {}},
                      {"a ~ b", "a", {"Unexpected operator at the start of an operand", "Value unexpected"}},
                      {"/ b", "b", {"Unexpected operator at the start of an operand"}},
                      // A merged assignment needs an operand or ")" before it.
                      {"-= b", "-=u b", {"Unexpected operator after an operator"}},
                      {"(a) += b", "( a ) += b", {}},
                  });
}

TEST(ExprParserTest, BracketsAndCommas) {
  SymParser p;
  ExpectChains(p, {
                      // The refused "(" leaves the parser after an operand, where a ")" at
                      // depth 0 is accepted.
                      {"a (b)", "a )", {"Unexpected '('", "Value unexpected"}},
                      {"a, b", "a b", {"Value expected"}},
                      {"(a,)", "( a , )", {}},
                      {"a b", "a", {"Value unexpected"}},
                      {"a++ b", "a ++u", {"Value unexpected"}},
                  });
  // A ")" at depth 0 after an operand is accepted: depth goes below zero.
  p.Parse("a)");
  EXPECT_EQ(p.Chain(), "a )");
  EXPECT_EQ(p.messages, Messages{});
  // The depth is unsigned, so one step below zero wraps to the largest 64-bit value.
  EXPECT_EQ(p.depth, ~uint64_t{0});
  // After the closing bracket the parser stands in operandContext.
  p.Parse("(a)");
  EXPECT_EQ(p.endContext, p.operandContext);
  EXPECT_EQ(p.bracketFlag, 0u);
}

// A comma leaves the parser waiting for an operand, so an operator right after it takes its unary
// form, with native mode on or off.
TEST(ExprParserTest, ItemsAfterACommaThatStartWithAnOperator) {
  SymParser p;
  p.Parse("(a, !b)");
  EXPECT_EQ(p.Chain(), "( a , !u b )");
  EXPECT_EQ(p.messages, Messages{});
  p.Parse("(a, ~b)");
  EXPECT_EQ(p.messages, Messages{});
  p.Parse("(a, ++b)");
  EXPECT_EQ(p.Chain(), "( a , ++u b )");
  EXPECT_EQ(p.messages, Messages{});
  p.Parse("(a, -b)");
  EXPECT_EQ(p.messages, Messages{});
  NativeMode on(p);
  p.Parse("(a, !b)");
  EXPECT_EQ(p.Chain(), "( a , !u b )");
  EXPECT_EQ(p.messages, Messages{});
}

TEST(ExprParserTest, ListContextConsumesAComma) {
  SymParser p;
  p.Parse("a");
  // The scan is set up by hand here: BeginScan lays down the base pair with context 1, so it has
  // to come before the push.
  BeginScan(p.scanner);
  PushContext(p.scanner, p.listContext, 0);
  // The scanner works on these bytes in place, so the text must outlive the ScanBuffer call.
  ScanText t(", ", false);
  SetScanBuf(p.scanner, t.data(), t.length());
  ScanBuffer(p.scanner);
  // Context 1 is the base pair again: the comma took listContext off the stack and added no node
  // to the chain.
  EXPECT_EQ(p.scanner->context, 1u);
  EXPECT_EQ(p.Chain(), "a");
  EndScan(p.scanner);
}

// In this mode a leading "*" is counted instead of becoming a dereference node, so "**p" leaves p
// alone in the chain and a count of 2.
TEST(ExprParserTest, PointerPrefixModeCountsAndSwallows) {
  SymParser p;
  p.pointerPrefixMode = 1;
  p.Parse("**p");
  EXPECT_EQ(p.Chain(), "p");
  EXPECT_EQ(p.pointerPrefixCount, 2u);
}

struct PreHookParser : SymParser {
  int64_t OnMul() override { return 2; }    // takes "*" itself
  int64_t OnPlus() override { return 1; }   // leaves "+" to the base
  int64_t OnLeftRBracket() override { return leftBracket; }
  // Starts at 1, which leaves "(" to the base; the test sets 2 later, so one parser shows both
  // answers.
  int64_t leftBracket = 1;
};

TEST(ExprParserTest, PreHooksConsumeOrLeaveTheirSymbol) {
  PreHookParser p;
  p.Parse("a * b");
  // The hook swallowed "*" without a node, so the parser still stands after a and refuses b.
  EXPECT_EQ(p.Chain(), "a");
  EXPECT_EQ(p.messages, Messages{"Value unexpected"});
  p.Parse("a + b");
  EXPECT_EQ(p.Chain(), "a + b");
  p.leftBracket = 2;
  p.Parse("a (b)");
  EXPECT_EQ(p.Chain(), "a )");  // the derived parser took "(": no message for it
  EXPECT_EQ(p.messages, Messages{"Value unexpected"});
}

struct CheckPrevParser : SymParser {
  // The answer decides the operator's fate: 2 accepts it, 3 refuses it so that no node is made,
  // and 9 forces the unary form.
  int64_t CheckOperator(int64_t code) override {
    if (code == ExprOp::Mod) return 3;
    if (code == ExprOp::Less) return 9;
    return 2;
  }
};

TEST(ExprParserTest, OnCheckPrevOprAcceptsRefusesOrForcesUnary) {
  CheckPrevParser p;
  p.Parse("a % b");
  EXPECT_EQ(p.Chain(), "a");
  p.Parse("a < b");
  // "<" has no unary form: the node stays, without a code, and the parser
  // still stands after the operand.
  EXPECT_EQ(p.Chain(), "a op0u");
  EXPECT_EQ(p.messages, (Messages{"Value expected", "Value unexpected"}));
}

TEST(ExprParserTest, NoNodeMeansStatusThree) {
  SymParser p;
  p.refuseNodes = true;
  p.Parse("a");
  EXPECT_EQ(p.firstNode, nullptr);
  p.refuseNodes = false;
  // Parsing with nodes allowed puts an operand in place at depth 0, the state in which the direct
  // comma call below is made.
  p.Parse("a");
  p.refuseNodes = true;
  EXPECT_EQ(TExprParser::HandleComma(p.scanner, nullptr), 3 /* not in a bracket */);
}

// CompoundOf gives 0 for plus, minus, times and divide, whose assignments form without native
// mode, while BinaryOf still splits "+=" into plus. The two maps are therefore not inverses of
// each other. A plain "=" contains no binary operator and gives 0.
TEST(ExprParserTest, CodeMaps) {
  for (int64_t c : {ExprOp::Plus, ExprOp::Minus, ExprOp::Mul, ExprOp::Div, ExprOp::Eq}) {
    EXPECT_EQ(CompoundOf(c), 0) << c;
  }
  EXPECT_EQ(CompoundOf(ExprOp::Mod), ExprOp::ModEq);
  EXPECT_EQ(CompoundOf(ExprOp::RShift), ExprOp::RShiftEq);
  EXPECT_EQ(BinaryOf(ExprOp::PlusEq), ExprOp::Plus);
  EXPECT_EQ(BinaryOf(ExprOp::LShiftEq), ExprOp::LShift);
  EXPECT_EQ(BinaryOf(ExprOp::Eq), 0);
}

}  // namespace
}  // namespace zav::parse_test

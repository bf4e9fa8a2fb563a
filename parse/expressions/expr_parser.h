// The expression parser: TExprParser owns one scanner record, registers the
// fifteen one-character operator symbols and turns what the scan delivers
// into a flat chain of ExprNodes in source order, stamped with their bracket
// depth. EvalExpression reduces such a chain through the parser's virtual
// slots, ranked by CompareOperators. TEvaluator is the parser that computes
// numbers through operand cells and tables of typed operations, with 33
// named math functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/scanner/syntax.h"

namespace zav {

// Expression nodes and operator codes
// ---------------------------------------------------------------------------

// The operator codes. 3 to 22 follow the operator rows of the typed-operation
// table; 45 to 50 are formed only while NativeCodeFlag is set.
namespace ExprOp {
enum : int64_t {
  Comma = 1,
  MulEq = 3, DivEq = 4, MinusEq = 5, PlusEq = 6, Eq = 7,
  LogOr = 8, LogAnd = 9, Bior = 10, Beor = 11, And = 12,
  NotEq = 13, EqEq = 14, MoreEq = 15, NotMore = 16, More = 17,
  LessEq = 18, NotLess = 19, Less = 20, RShift = 21, LShift = 22,
  Minus = 23, Plus = 24, Mod = 25, Mul = 26, Div = 27, Cross = 28, Dot = 29,
  UnPlus = 33, Dec = 34, Inc = 35, Deref = 36, AddrOf = 37, LogNot = 38, UnNot = 39,
  UnMinus = 40, Subscript = 41, Member = 42, CondQuest = 43, CondColon = 44,
  ModEq = 45, AndEq = 46, BiorEq = 47, BeorEq = 48, LShiftEq = 49, RShiftEq = 50,
  TableSize = 51,  // entries of an evaluator's operation table
};
}  // namespace ExprOp

// Node kinds.
enum : uint64_t {
  KindValue = 0,       // operand (NewOperandItem)
  KindOperator = 1,    // operator and comma nodes
  KindOpen = 2,        // opening bracket (and a function call node)
  KindClose = 3,       // closing bracket
  KindListItem = 4,    // the value left of a reduced comma (EvalExpression)
  KindValue2 = 5,      // an operand form of derived parsers, treated like 0
  KindPrefix = 6,      // prefix operator followed by an argument group
  KindArgGroup = 7,    // an argument group once its content is ready (EvalExpression)
};

// The leading fields of every expression node. NewNode of the derived class
// allocates the node larger and keeps its own fields after these.
struct ExprNode {
  uint64_t kind;
  uint64_t parsedKind;  // kind as made; a parser that re-evaluates restores from it
  uint8_t unary;        // 1 for a unary operator and for "++" / "--"
  uint8_t pad0[7];
  int64_t code;         // ExprOp of an operator node; 1 in a comma node
  uint64_t aux;         // the derived parser's word; the base never writes it
  uint64_t depth;       // the parser's bracket depth when the node was made
  int64_t count;        // opening bracket: items it must hold (-1 any); logical
                        // and conditional operators: short-circuit state
  ExprNode* prev;
  ExprNode* next;
};
static_assert(sizeof(ExprNode) == 72);
static_assert(offsetof(ExprNode, unary) == 16 && offsetof(ExprNode, code) == 24 &&
              offsetof(ExprNode, aux) == 32 && offsetof(ExprNode, depth) == 40 &&
              offsetof(ExprNode, count) == 48 && offsetof(ExprNode, prev) == 56 &&
              offsetof(ExprNode, next) == 64);

// Words of the expression parsing (the parse's: each parser reads the ones
// its exprWords names, below). The first three are written
// by the compiler (its parser and its expression entry) and only read here;
// the last four are written by EvalExpression just around the slot calls
// they frame (0 outside them) and read by the code generator's slots.
struct ExprGlobals {
  uint64_t NativeCodeFlag;    // 1 while the compiler produces native code
  uint64_t NativePrefixMark;  // 18 once the native-code directive was read
  uint64_t OrOnlyCondition;   // set by the code generator's expression entry
  uint64_t AndChainTest;      // TestOperand of an && in an and-chain
  uint64_t OrConditionTest;   // TestOperand of an || under the native rules
  uint64_t BinaryAux;         // aux of the operator while BinaryOp runs
  uint64_t ChainedAssign;     // BinaryOp of an assignment right of another one
};
// The expression words of the language parser made last on this thread
// (its FrontEndContext, frontend/front_context.h) while one lives, else the
// thread's own: for code that is handed no parser (tests that set them
// around a compiler); a parser reads its own through exprWords.
extern constinit thread_local ExprGlobals* t_ExprGlobals;
ExprGlobals& ThreadOwnExprGlobals();
inline ExprGlobals& Ex() {
  ExprGlobals* e = t_ExprGlobals;
  return e != nullptr ? *e : ThreadOwnExprGlobals();
}

// ---------------------------------------------------------------------------
// The expression-parser base class
// ---------------------------------------------------------------------------

// Routine taking (parser, message text) and returning a status word; every
// message of the parser goes through it.
using ErrorHookFn = int64_t (*)(TExprParser* parser, const char* message);

// The base of every parser that reads expressions. Its virtual methods are
// the 29 slots of the method table, declared in slot order; derived parsers
// declare theirs after them. The six slots the base leaves empty are pure:
// a concrete parser fills them (a parser whose NewNode cannot make nodes
// returns 0 there, which every handler turns into status 3).
//
// Objects are made in memory of the engine's allocator and released by
// their owners through the scanner's teardown; there is no destructor.
class TExprParser {
 public:
  TExprParser();
  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  // ---- The method table, slots 0 to 28 ----
  virtual int64_t BracketPrecedence();                    // 0: returns 1
  virtual int64_t NewOperandItem(ExprNode** place);       // 1: the operand intake
  virtual int64_t OnDiv();                                // 2: pre-hook of "/"
  virtual int64_t OnTilda();                              // 3: pre-hook of "~"
  virtual int64_t OnMul();                                // 4: pre-hook of "*"
  virtual int64_t OnPlus();                               // 5: pre-hook of "+"
  virtual int64_t OnMinus();                              // 6: pre-hook of "-"
  virtual int64_t OnRShift();                             // 7: pre-hook of ">"
  virtual int64_t OnSignAnd();                            // 8: pre-hook of "&"
  virtual int64_t OnPoint();                              // 9: no registered handler calls it
  virtual int64_t OnExOr();                               // 10: pre-hook of "^"
  virtual int64_t OnComma();                              // 11: pre-hook of ","
  virtual int64_t OnRightRBracket();                      // 12: pre-hook of ")"
  virtual int64_t OnLeftRBracket();                       // 13: pre-hook of "("
  virtual int64_t OnBracketClosed();                      // 14: after a closing node
  virtual int64_t OnHeaderClosed();                       // 15: depth back to 0 under conditionFlag
  virtual int64_t ResetExprItems();                       // 16: before a chain is read
  virtual int64_t FreeExprItems() = 0;                    // 17: releases the chain
  virtual int64_t CheckOperator(int64_t code);            // 18: 2 accept, 9 unary, else refuse
  virtual uint64_t NodeValue(ExprNode* node) = 0;         // 19: value of the last node
  virtual ExprNode* NewNode() = 0;                        // 20: a node appended to the chain
  virtual int64_t CallNode(ExprNode* bracket) = 0;        // 21: reduces a ready bracket
  virtual int64_t ShortCircuit(ExprNode* op, ExprNode* left, ExprNode* right);  // 22: 0
  virtual int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) = 0;  // 23
  virtual int64_t UnaryOp(int64_t code, ExprNode* node) = 0;                    // 24
  virtual int64_t TestOperand(ExprNode* node);            // 25: does nothing
  virtual int64_t IsLogicalOp(ExprNode* op);              // 26
  virtual int64_t ReduceCondBracket(ExprNode* value);     // 27: 0
  virtual int64_t AfterCall();                            // 28: does nothing
  // Whether an opening bracket is a call's (the name made into the call's
  // bracket): the short form of a condition is no bracket around a value
  // then. The base knows no calls: 0.
  virtual int64_t IsCallBracket(ExprNode* bracket);

  // The operator routine: checks the symbol against the context stack,
  // merges it into the operator before it or makes an operator node. 2
  // taken, 3 failure, or the error hook's result after a message.
  static int64_t OnOperator(TSyntax* record, IrpNode* node, int64_t code);
  // After a "++" or "--" was formed: a postfix one moves the state to
  // operandContext.
  static void SettlePostfix(TSyntax* record);
  // The keyword handlers of "(", ")" and "," and of the twelve operators.
  static int64_t HandleOpenBracket(TSyntax* record, IrpNode* node);
  static int64_t HandleCloseBracket(TSyntax* record, IrpNode* node);
  static int64_t HandleComma(TSyntax* record, IrpNode* node);
  static int64_t HandleTilda(TSyntax* record, IrpNode* node);
  static int64_t HandleMul(TSyntax* record, IrpNode* node);
  static int64_t HandleDiv(TSyntax* record, IrpNode* node);
  static int64_t HandleMod(TSyntax* record, IrpNode* node);
  static int64_t HandlePlus(TSyntax* record, IrpNode* node);
  static int64_t HandleMinus(TSyntax* record, IrpNode* node);
  static int64_t HandleLess(TSyntax* record, IrpNode* node);
  static int64_t HandleMore(TSyntax* record, IrpNode* node);
  static int64_t HandleAnd(TSyntax* record, IrpNode* node);
  static int64_t HandleExOr(TSyntax* record, IrpNode* node);
  static int64_t HandleBar(TSyntax* record, IrpNode* node);
  static int64_t HandleNot(TSyntax* record, IrpNode* node);

  // True when the current context is a start of an operand: the base
  // context 1, argContext, bracketContext, or nativeStartContext while
  // NativeCodeFlag is set.
  bool AtOperandStart(uint64_t context) const;
  // Sends a message through errorHook and returns its result (3 without a
  // hook).
  int64_t Report(const char* message);

  // ---- Fields, in their order ----
  uint64_t ownerNumber;         // AddOwner's number (first copy)
  uint64_t listContext;         // made 1st: a "," in it pops it and is consumed
  uint64_t argContext;          // 2nd: start of the next item inside brackets
  uint64_t operatorContext;     // 3rd: an operator was taken (data: its code)
  uint64_t spareContext;        // 4th: not used by the base
  uint64_t callContext;         // 6th: a "(" in it opens an argument list
  uint64_t bracketContext;      // 5th: inside brackets
  uint64_t operandContext;      // 7th: an operand or ")" was taken
  uint64_t memberContext;       // 8th: member access (derived parsers)
  uint64_t nativeStartContext;  // 9th: start of an operand while NativeCodeFlag is set
  uint64_t pairContext;         // not made: NewOperandItem pops two levels in it (0: none)
  uint64_t bracketFlag;         // 1 after "(", 0 once ")" leaves a bracket context
  uint64_t derivedWord;         // never touched by the base (V_Calc keeps its result here)
  uint64_t evalMode;            // 0 ordinary; 1 statement condition; 2 condition taken
  ExprNode* firstNode;          // the expression chain
  ExprNode* lastNode;
  ExprNode* unaryNode;          // operator of the last prefix reduction
  uint64_t unaryAux;            // aux of the operator of the last unary reduction
  uint64_t pointerPrefixMode;   // nonzero: "*" and "&" at an operand start are counted
  uint64_t pointerPrefixCount;
  uint64_t conditionFlag;       // nonzero: the ")" that brings depth to 0 calls OnHeaderClosed
  uint8_t constructed;          // 1 once constructed; the base never reads it
  uint8_t pad0[7];
  uint64_t depth;               // open brackets not yet closed (wraps below 0)
  ErrorHookFn errorHook;
  TSyntax* scanner;
  uint64_t ownerNumber2;        // second copy, the one the keywords are registered with
  // The expression words of this parse: the parser's own (ownExprWords),
  // or the ones a deriving parser keeps elsewhere and points here at its
  // construction (the language parser's context, frontend/front_context.h).
  ExprGlobals* exprWords;
  ExprGlobals ownExprWords;
};

// Calls the hook with (parser, message); its result unchanged.
int64_t CallErrorHook(ErrorHookFn hook, TExprParser* parser, const char* message);
// Reports nothing; 3.
int64_t DefaultErrorHook(TExprParser* parser, const char* message);
// 25 -> 45, 12 -> 46, 10 -> 47, 11 -> 48, 22 -> 49, 21 -> 50; else 0.
int64_t CompoundOf(int64_t code);
// 6 -> 24, 5 -> 23, 3 -> 26, 4 -> 27, 45 -> 25, 46 -> 12, 47 -> 10,
// 48 -> 11, 49 -> 22, 50 -> 21; else 0.
int64_t BinaryOf(int64_t code);

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// Reduces the parser's chain in place through its slots until one node is
// left, whose NodeValue goes into *result. 1 on success (an empty chain and
// a condition taken by EvalSimpleCondition leave *result untouched), 0 on
// failure (nothing printed, *result untouched).
int64_t EvalExpression(TExprParser* parser, uint64_t* result);
// The condition shortcut of evalMode 1: 0 does not apply, 1 taken, 2 taken
// but the step failed.
int64_t EvalSimpleCondition(TExprParser* parser, ExprNode* first);
// 1 when every operator outside the brackets of op is a binary "&&".
int64_t InAndChain(ExprNode* first, ExprNode* op);
// Which of two neighbouring operators goes first, under the expression
// words of the parse: 1 the second, 0 or 2 the first.
int64_t CompareOperators(const ExprGlobals& words, ExprNode* first, ExprNode* second);

}  // namespace zav

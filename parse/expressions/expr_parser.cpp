// The expression-parser base: construction, the default slots, the twelve
// operator keyword handlers and the code maps.
//
// The base allocates no node, evaluates nothing and frees nothing: all of
// that goes through the virtual slots of the derived class.
#include <cstring>

#include "memory/memory.h"
#include "parse/expressions/expr_parser.h"
#include "platform/platform.h"

namespace zav {

// While this is null, Ex() falls back to the thread's own words, so a caller of Ex() needs no null
// check. Whoever sets it must reset it before the words it points to go away.
constinit thread_local ExprGlobals* t_ExprGlobals = nullptr;

namespace {
constinit thread_local ExprGlobals t_OwnExprGlobals = {0, 0, 0, 0, 0, 0, 0};
}  // namespace

ExprGlobals& ThreadOwnExprGlobals() { return t_OwnExprGlobals; }

namespace {

constexpr uint64_t kPageBytes = 16384;

// The constructor stores its own TExprParser pointer in receiver. The static handlers get only the
// record and find their parser again through this cast.
inline TExprParser* ParserOf(TSyntax* record) {
  return static_cast<TExprParser*>(record->receiver);
}

struct OperatorKeyword {
  const char* text;
  ScanHandler handler;
};

// The fifteen symbols in their registration order.
const OperatorKeyword kOperatorKeywords[] = {
    {"(", &TExprParser::HandleOpenBracket}, {")", &TExprParser::HandleCloseBracket},
    {",", &TExprParser::HandleComma},       {"~", &TExprParser::HandleTilda},
    {"*", &TExprParser::HandleMul},         {"/", &TExprParser::HandleDiv},
    {"%", &TExprParser::HandleMod},         {"+", &TExprParser::HandlePlus},
    {"-", &TExprParser::HandleMinus},       {"<", &TExprParser::HandleLess},
    {">", &TExprParser::HandleMore},        {"&", &TExprParser::HandleAnd},
    {"^", &TExprParser::HandleExOr},        {"|", &TExprParser::HandleBar},
    {"!", &TExprParser::HandleNot},
};

}  // namespace

// The scanner record takes whole pages of the page allocator (which ends the
// process when it has none); the record is zeroed before InitSyntax, as the
// scanner expects. A registration that fails for want of memory is reported
// on standard error: the parser then lacks that owner or keyword.
TExprParser::TExprParser()
    : ownerNumber(0), listContext(0), argContext(0), operatorContext(0), spareContext(0),
      callContext(0), bracketContext(0), operandContext(0), memberContext(0),
      nativeStartContext(0), pairContext(0), bracketFlag(0), derivedWord(0), evalMode(0),
      firstNode(nullptr), lastNode(nullptr), unaryNode(nullptr), unaryAux(0),
      pointerPrefixMode(0), pointerPrefixCount(0), conditionFlag(0), constructed(0), pad0{},
      depth(0), errorHook(nullptr), scanner(nullptr), ownerNumber2(0),
      exprWords(&ownExprWords), ownExprWords{0, 0, 0, 0, 0, 0, 0} {
  // Rounds up to whole pages: 16384 bytes give (16384 + 16383) / 16384 = 1 page, one byte more
  // gives 2.
  const uint64_t pages = (sizeof(TSyntax) + kPageBytes - 1) / kPageBytes;
  auto* s = static_cast<TSyntax*>(PgMemoryAlloc(static_cast<int64_t>(pages)));
  std::memset(static_cast<void*>(s), 0, sizeof(TSyntax));
  InitSyntax(s);
  scanner = s;
  s->caseInsensitive = 0;
  s->receiver = this;
  // Contexts are told apart by the numbers handed out here. bracketContext is made before
  // callContext although the fields stand the other way round. pairContext gets no number and
  // stays 0, which is why its users test it for nonzero before comparing.
  listContext = CreateContext(s);
  argContext = CreateContext(s);
  operatorContext = CreateContext(s);
  spareContext = CreateContext(s);
  bracketContext = CreateContext(s);
  callContext = CreateContext(s);
  operandContext = CreateContext(s);
  memberContext = CreateContext(s);
  nativeStartContext = CreateContext(s);
  ownerNumber = ownerNumber2 = AddOwner(s, this);
  if (ownerNumber == 0) platform_eprintf("[PARSE] no memory for the parser's scanner owner\n");
  constructed = 1;
  // Set before the keywords are registered, so a handler finds a hook from the start. Assigning
  // another routine to errorHook later redirects the messages sent through Report.
  errorHook = &DefaultErrorHook;
  // Each entry is a single character. Longer operators arise in Merge, which rewrites the code of
  // the last node: a second "<" turns Less into LShift. "=" is not in the table, so the Eq rules
  // there apply once a parser passes Eq to OnOperator itself.
  for (const OperatorKeyword& k : kOperatorKeywords) {
    if (AddIrp(s, k.text, k.handler, ownerNumber2) == nullptr) {
      platform_eprintf("[PARSE] no memory for the operator keyword \"%s\"\n", k.text);
    }
  }
}

// ---- Default slots ------------------------------------------------------------

int64_t TExprParser::BracketPrecedence() { return 1; }
// For a pre-hook, 1 means carry on with the normal handling. Any other value ends the handler and
// becomes its status, so an override can consume or refuse a symbol before a node is made.
int64_t TExprParser::OnDiv() { return 1; }
int64_t TExprParser::OnTilda() { return 1; }
int64_t TExprParser::OnMul() { return 1; }
int64_t TExprParser::OnPlus() { return 1; }
int64_t TExprParser::OnMinus() { return 1; }
int64_t TExprParser::OnRShift() { return 1; }
int64_t TExprParser::OnSignAnd() { return 1; }
int64_t TExprParser::OnPoint() { return 1; }
int64_t TExprParser::OnExOr() { return 1; }
int64_t TExprParser::OnComma() { return 1; }
int64_t TExprParser::OnRightRBracket() { return 1; }
int64_t TExprParser::OnLeftRBracket() { return 1; }
// HandleCloseBracket ignores this result, so an override cannot stop the closing from here.
int64_t TExprParser::OnBracketClosed() { return 1; }
// Unlike OnBracketClosed, this result is returned as the status of the ")" handler.
int64_t TExprParser::OnHeaderClosed() { return 1; }
int64_t TExprParser::ResetExprItems() { return 0; }
// 2 lets OnOperator go on. An override returning 9 forces the operator to be unary, and other
// values end OnOperator with status 3.
int64_t TExprParser::CheckOperator(int64_t) { return 2; }
int64_t TExprParser::ShortCircuit(ExprNode*, ExprNode*, ExprNode*) { return 0; }
int64_t TExprParser::TestOperand(ExprNode*) { return 0; }
int64_t TExprParser::ReduceCondBracket(ExprNode*) { return 0; }
int64_t TExprParser::AfterCall() { return 0; }
int64_t TExprParser::IsCallBracket(ExprNode*) { return 0; }

// Relies on the numbering of ExprOp: 13 to 20 are the comparisons, and RShift at 21 is already
// outside. LogOr (8) and LogAnd (9) are named separately because the bitwise codes 10 to 12 lie
// between. LogNot (38) gives 0.
int64_t TExprParser::IsLogicalOp(ExprNode* op) {
  int64_t code = op->code;
  return (code >= ExprOp::NotEq && code <= ExprOp::Less) || code == ExprOp::LogAnd ||
                 code == ExprOp::LogOr
             ? 1
             : 0;
}

// ---- Helpers --------------------------------------------------------------------

bool TExprParser::AtOperandStart(uint64_t context) const {
  // OnOperator makes an accepted symbol unary in these contexts: the "-" in "(-a" becomes UnMinus,
  // while after an operand it stays Minus.
  return context == 1 || context == argContext || context == bracketContext ||
         (context == nativeStartContext && exprWords->NativeCodeFlag != 0);
}

// Handlers pass this result on as their own status, so the hook's return value decides what the
// scan is told.
int64_t TExprParser::Report(const char* message) {
  if (errorHook == nullptr) return 3;
  return CallErrorHook(errorHook, this, message);
}

int64_t CallErrorHook(ErrorHookFn hook, TExprParser* parser, const char* message) {
  return hook(parser, message);
}

int64_t DefaultErrorHook(TExprParser*, const char*) { return 3; }

// Merge uses this for "=" after one of these operators under NativeCodeFlag: "%" then "=" turns 25
// into 45. Mul, Div, Plus and Minus are left out because Merge has rules of its own for them,
// which do not depend on the flag. No operator code is 0, so 0 can mean none.
int64_t CompoundOf(int64_t code) {
  switch (code) {
    case ExprOp::Mod: return ExprOp::ModEq;
    case ExprOp::And: return ExprOp::AndEq;
    case ExprOp::Bior: return ExprOp::BiorEq;
    case ExprOp::Beor: return ExprOp::BeorEq;
    case ExprOp::LShift: return ExprOp::LShiftEq;
    case ExprOp::RShift: return ExprOp::RShiftEq;
    default: return 0;
  }
}

// Merge also uses a nonzero result as the test for a compound assignment, after which a symbol
// such as "*" may start the right operand as a unary operator.
int64_t BinaryOf(int64_t code) {
  switch (code) {
    case ExprOp::PlusEq: return ExprOp::Plus;
    case ExprOp::MinusEq: return ExprOp::Minus;
    case ExprOp::MulEq: return ExprOp::Mul;
    case ExprOp::DivEq: return ExprOp::Div;
    case ExprOp::ModEq: return ExprOp::Mod;
    case ExprOp::AndEq: return ExprOp::And;
    case ExprOp::BiorEq: return ExprOp::Bior;
    case ExprOp::BeorEq: return ExprOp::Beor;
    case ExprOp::LShiftEq: return ExprOp::LShift;
    case ExprOp::RShiftEq: return ExprOp::RShift;
    default: return 0;
  }
}

// ---- The twelve operator handlers: pre-hook (where the symbol has one),
// then OnOperator with the symbol's code ------------------------------------------

namespace {

// The call through the member pointer is virtual, so a derived parser's override runs.
int64_t WithPreHook(TSyntax* s, IrpNode* node, int64_t (TExprParser::*pre)(), int64_t code) {
  int64_t r = (ParserOf(s)->*pre)();
  if (r != 1) return r;
  return TExprParser::OnOperator(s, node, code);
}

}  // namespace

// After an operand OnOperator refuses this code, since "~" has no binary form.
int64_t TExprParser::HandleTilda(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnTilda, ExprOp::UnNot);
}
int64_t TExprParser::HandleMul(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnMul, ExprOp::Mul);
}
int64_t TExprParser::HandleDiv(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnDiv, ExprOp::Div);
}
// Without a pre-hook, CheckOperator is the slot where a derived parser can still refuse this
// symbol.
int64_t TExprParser::HandleMod(TSyntax* s, IrpNode* n) { return OnOperator(s, n, ExprOp::Mod); }
int64_t TExprParser::HandlePlus(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnPlus, ExprOp::Plus);
}
int64_t TExprParser::HandleMinus(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnMinus, ExprOp::Minus);
}
int64_t TExprParser::HandleLess(TSyntax* s, IrpNode* n) { return OnOperator(s, n, ExprOp::Less); }
// The pre-hook runs for every ">", so ">>" calls it twice. The second one merges into RShift, and
// a ">" right after a "-" operator forms Member.
int64_t TExprParser::HandleMore(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnRShift, ExprOp::More);
}
int64_t TExprParser::HandleAnd(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnSignAnd, ExprOp::And);
}
// Merge has no rule for a doubled "^", so the second one is reported as an error.
int64_t TExprParser::HandleExOr(TSyntax* s, IrpNode* n) {
  return WithPreHook(s, n, &TExprParser::OnExOr, ExprOp::Beor);
}
int64_t TExprParser::HandleBar(TSyntax* s, IrpNode* n) { return OnOperator(s, n, ExprOp::Bior); }
// After an operand "!" is accepted as a node with unary 0, so that a following "=" can turn it
// into NotEq, as in "a != b".
int64_t TExprParser::HandleNot(TSyntax* s, IrpNode* n) { return OnOperator(s, n, ExprOp::LogNot); }

}  // namespace zav

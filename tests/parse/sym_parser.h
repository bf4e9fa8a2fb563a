// A symbolic parser for the tests of the operator intake and of the
// evaluation driver: every operand is a word or number whose node carries
// its text; the reduction slots combine texts, so the result shows the order
// in which the driver reduced the chain, and every slot call is logged.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "parse/parse.h"
#include "tests/parse/parse_test_util.h"

namespace zav::parse_test {

// Scans an expression and evaluates it on texts instead of numbers. The handlers append one node
// per operand through NewNode and give it a text; Eval then runs EvalExpression, whose calls into
// the overridden slots combine those texts and leave lines in the log. Texts are kept in a map
// keyed by node address, so nodes must stay in place and both are cleared together. A chain comes
// either from Parse or from nodes added by hand with Put. The public result fields let a test make
// a slot refuse or answer differently.
inline std::string OpName(int64_t code) {
  static const std::map<int64_t, std::string> names = {
      {1, ","},    {2, "@"},    {3, "*="},  {4, "/="},  {5, "-="},  {6, "+="},  {7, "="},
      {8, "||"},   {9, "&&"},   {10, "|"},  {11, "^"},  {12, "&"},  {13, "!="}, {14, "=="},
      {15, ">="},  {17, ">"},   {18, "<="}, {20, "<"},  {21, ">>"}, {22, "<<"}, {23, "-"},
      {24, "+"},   {25, "%"},   {26, "*"},  {27, "/"},  {33, "u+"}, {34, "--"}, {35, "++"},
      {36, "deref"}, {37, "addr"}, {38, "!"}, {39, "~"}, {40, "neg"}, {42, "->"},
      {43, "?"},   {44, ":"},   {45, "%="}, {46, "&="}, {47, "|="}, {48, "^="}, {49, "<<="},
      {50, ">>="}, {0, "op0"}};
  auto it = names.find(code);
  // Codes without an entry stay readable: 16 gives "op16".
  return it != names.end() ? it->second : "op" + std::to_string(code);
}

class SymParser : public TExprParser {
 public:
  SymParser() {
    AddNoIrpIrp(scanner, &Operand, ownerNumber);
    AddChifrIrp(scanner, &Number, ownerNumber);
    AddIrp(scanner, "=", &Assign, ownerNumber);
    errorHook = &Record;
  }
  ~SymParser() { DestroySyntax(scanner); }

  // ---- Scanning ----
  void Parse(const std::string& source) {
    // FreeExprItems drops nodes, texts and values but not messages and log, so these are cleared
    // here. Switches such as refuseNodes keep what the test set.
    FreeExprItems();
    messages.clear();
    log.clear();
    depth = 0;
    src = std::make_unique<ScanText>(source, true);
    SelectOwner(scanner, ownerNumber);
    SetScanBuf(scanner, src->data(), src->length());
    BeginScan(scanner);
    ScanBuffer(scanner);
    // Read before EndScan, so the test sees the context in which the scan itself stopped.
    endContext = scanner->context;
    EndScan(scanner);
  }

  // The chain in source order: operands by their text, operators by name
  // ("u" after a unary one), brackets, with the depth after "@" when asked.
  std::string Chain(bool withDepth = false) const {
    std::string out;
    for (ExprNode* n = firstNode; n != nullptr; n = n->next) {
      if (!out.empty()) out += ' ';
      out += Describe(n);
      if (withDepth) out += "@" + std::to_string(static_cast<int64_t>(n->depth));
    }
    return out;
  }

  std::string Describe(ExprNode* n) const {
    switch (n->kind) {
      case KindOpen: return "(";
      case KindClose: return ")";
      case KindOperator: return OpName(n->code) + (n->unary ? "u" : "");
      default: {
        auto it = text.find(n);
        return it != text.end() ? it->second : "?";
      }
    }
  }

  // Evaluates the chain; the result's text, or "fail".
  std::string Eval() {
    // All ones marks a result that was not written. Otherwise the result is an index handed out by
    // NodeValue, so 0 means the first stored text.
    uint64_t result = ~uint64_t{0};
    if (EvalExpression(this, &result) == 0) return "fail";
    if (result == ~uint64_t{0}) return "(untouched)";
    return values.at(result);
  }

  // ---- The slots ----
  ExprNode* NewNode() override {
    if (refuseNodes) return nullptr;
    // A deque leaves its elements in place when it grows at the end, which the next and prev links
    // and the keys of text depend on.
    storage.emplace_back();
    ExprNode* n = &storage.back();
    *n = ExprNode{};
    if (firstNode == nullptr) {
      firstNode = n;
    } else {
      lastNode->next = n;
      n->prev = lastNode;
    }
    lastNode = n;
    return n;
  }
  int64_t FreeExprItems() override {
    storage.clear();
    // Must go with storage: a later node can get the same address and would inherit an old text.
    text.clear();
    values.clear();
    firstNode = lastNode = nullptr;
    return 0;
  }
  uint64_t NodeValue(ExprNode* n) override {
    values.push_back(Describe(n));
    return values.size() - 1;
  }
  int64_t CallNode(ExprNode* b) override {
    std::string inner;
    // Stops at the first closing bracket and leaves the nodes in between linked. With operands x
    // and y and callName "f", the log gets "call(x,y)" and the bracket node becomes a value with
    // the text "f(x,y)".
    for (ExprNode* x = b->next; x != nullptr && x->kind != KindClose; x = x->next) {
      if (!inner.empty()) inner += ",";
      inner += Describe(x);
    }
    log.push_back("call(" + inner + ")");
    b->kind = KindValue;
    text[b] = callName.empty() ? inner : callName + "(" + inner + ")";
    return callResult;
  }
  int64_t ShortCircuit(ExprNode* op, ExprNode* left, ExprNode* right) override {
    log.push_back("sc " + OpName(op->code) + " " + (left ? Describe(left) : "-") + " " +
                  (right ? Describe(right) : "-"));
    // The right node carries the result, so without one only the log changes. Its square brackets,
    // as in "[a && b]", set it apart from the round ones of BinaryOp.
    if (right != nullptr) {
      text[right] = "[" + (left ? Describe(left) : std::string("-")) + " " + OpName(op->code) +
                    " " + Describe(right) + "]";
    }
    return shortCircuitResult;
  }
  int64_t BinaryOp(int64_t code, ExprNode* l, ExprNode* r) override {
    // Logged before binaryFails is looked at, so a refused reduction still shows. The right node
    // takes the result: reducing b * c and then a + gives "(a + (b * c))".
    log.push_back("bin " + OpName(code) + (exprWords->ChainedAssign ? " chained" : "") +
                  (exprWords->BinaryAux ? " aux" + std::to_string(exprWords->BinaryAux) : ""));
    if (binaryFails) return 0;
    text[r] = "(" + (l ? Describe(l) : "-") + " " + OpName(code) + " " + Describe(r) + ")";
    return 1;
  }
  int64_t UnaryOp(int64_t code, ExprNode* n) override {
    log.push_back("un " + OpName(code) + (unaryNode != nullptr ? " node" : "") +
                  " aux" + std::to_string(unaryAux));
    // Cleared even when the operand is refused below, so a node set for one call is not logged
    // again for the next.
    unaryNode = nullptr;
    if (!IsValueKind(n)) return unaryOnNonValue;
    text[n] = OpName(code) + "(" + Describe(n) + ")";
    return 1;
  }
  int64_t TestOperand(ExprNode* n) override {
    log.push_back("test " + Describe(n) + (exprWords->AndChainTest ? " andchain" : "") +
                  (exprWords->OrConditionTest ? " orcond" : ""));
    return 0;
  }
  int64_t ReduceCondBracket(ExprNode* n) override {
    log.push_back("cond " + Describe(n));
    return 1;
  }

  static bool IsValueKind(ExprNode* n) {
    return n->kind == KindValue || n->kind == KindValue2 || n->kind == KindListItem;
  }

  // ---- Handlers ----
  static SymParser* Of(TSyntax* s) { return static_cast<SymParser*>(static_cast<TExprParser*>(s->receiver)); }
  static int64_t Operand(TSyntax* s, IrpNode*, const char* t, uint64_t n) {
    SymParser* p = Of(s);
    ExprNode* node = nullptr;
    int64_t r = p->NewOperandItem(&node);
    // The node stays null when none was made; the answer is still passed on to the scanner.
    if (node != nullptr) p->text[node] = std::string(t, n);
    return r;
  }
  static int64_t Number(TSyntax* s, IrpNode*, int64_t kind, uint64_t v) {
    SymParser* p = Of(s);
    ExprNode* node = nullptr;
    int64_t r = p->NewOperandItem(&node);
    // Printed as signed, so a value of all ones reads "-1".
    if (node != nullptr) p->text[node] = std::to_string(static_cast<int64_t>(v));
    return r;
  }
  static int64_t Assign(TSyntax* s, IrpNode* n) { return OnOperator(s, n, ExprOp::Eq); }
  static int64_t Record(TExprParser* p, const char* message) {
    static_cast<SymParser*>(p)->messages.push_back(message != nullptr ? message : "(null)");
    return 3;
  }

  std::deque<ExprNode> storage;
  std::map<ExprNode*, std::string> text;
  std::vector<std::string> values;
  std::vector<std::string> messages;
  std::vector<std::string> log;
  std::unique_ptr<ScanText> src;
  uint64_t endContext = 0;
  bool refuseNodes = false;
  bool binaryFails = false;
  int64_t callResult = 1;
  int64_t shortCircuitResult = 1;
  int64_t unaryOnNonValue = 0;
  std::string callName;
};

// Appends a node made by hand to the parser's chain.
inline ExprNode* Put(SymParser& p, uint64_t kind, int64_t code = 0, const std::string& text = "",
                     uint8_t unary = 0, uint64_t depth = 0) {
  // Needs refuseNodes off, since the node is written to at once. An operand put without text is
  // described as "?".
  ExprNode* n = p.NewNode();
  n->kind = n->parsedKind = kind;
  n->code = code;
  n->unary = unary;
  n->depth = depth;
  if (!text.empty()) p.text[n] = text;
  return n;
}

// Sets the parser's NativeCodeFlag for the life of the object.
struct NativeMode {
  explicit NativeMode(TExprParser& parser, bool on = true)
      : words(*parser.exprWords), old(words.NativeCodeFlag) {
    words.NativeCodeFlag = on ? 1 : 0;
  }
  ~NativeMode() { words.NativeCodeFlag = old; }
  // Declared before old, because members are initialised in this order and old is read through
  // words. The parser's words must outlive this object.
  ExprGlobals& words;
  uint64_t old;
};

}  // namespace zav::parse_test

// The evaluator class: value-carrying nodes, operand cells that tie each
// value to a table of typed operations, the binary, unary and call steps,
// and the handler of number literals.
//
// Everything the evaluator does with a node's value goes through the
// node-value slots (29 to 39), so a derived class that keeps values inside
// its nodes reuses these algorithms. Nodes, data blocks and the cell array
// come zero-filled from the S heap; a failed allocation fails the step.
#include <cstring>
#include <new>

#include "exec/values.h"
#include "memory/memory.h"
#include "parse/evaluator/evaluator.h"
#include "platform/platform.h"

namespace zav {

namespace {

inline TEvaluator* EvaluatorOf(TSyntax* record) {
  return static_cast<TEvaluator*>(static_cast<TExprParser*>(record->receiver));
}

void* ZeroBlock(uint64_t size) {
  void* p = AllocS(static_cast<int64_t>(size));
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

// Releases a node's data block. In an opening bracket or call node (kind 2)
// the value word holds a routine address or nothing, never a block.
void ReleaseData(EvalNode* n) {
  if (n->valueWord != 0 && n->base.kind != KindOpen) FreeS(reinterpret_cast<void*>(n->valueWord));
  n->valueWord = 0;
}


}  // namespace

// The constructor registers the number handler first, then the 33 function
// names; each name's node carries the function's index in g_MathFunctions.
TEvaluator::TEvaluator()
    : TExprParser(), cellCount(0), cells(nullptr), intCell(0), floatCell(0), numberMode(0),
      unaryContext(0), convertHook(nullptr), numberHook(nullptr) {
  TSyntax* s = scanner;
  if (AddChifrIrp(s, &OnEvalNumber, ownerNumber) == nullptr) {
    platform_eprintf("[PARSE] no memory for the evaluator's number handler\n");
  }
  for (uint64_t i = 0; i < sizeof(g_MathFunctions) / sizeof(g_MathFunctions[0]); ++i) {
    IrpNode* node = AddIrp(
        s, g_MathFunctions[i].name,
        [](TSyntax* record, IrpNode* n) -> int64_t {
          const MathFunction& f = g_MathFunctions[n->payload];
          return OnMathFunction(record, f.routine, f.arity);
        },
        ownerNumber);
    if (node == nullptr) {
      platform_eprintf("[PARSE] no memory for the function name \"%s\"\n", g_MathFunctions[i].name);
      continue;
    }
    node->payload = i;
  }
}

int64_t TEvaluator::AddEvalCell(uint64_t typeCode, EvalOpTable* table) {
  uint64_t n = cellCount + 1;
  auto* grown = static_cast<EvalCell*>(ZeroBlock(n * sizeof(EvalCell)));
  if (grown == nullptr) return 0;
  if (cells != nullptr) {
    std::memcpy(grown, cells, cellCount * sizeof(EvalCell));
    FreeS(cells);
  }
  cells = grown;
  cellCount = n;
  cells[n - 1] = EvalCell{n, typeCode, table};
  // Each built-in table is filled once, by the first cell anywhere in the
  // process that names it (a function-local static: two threads adding the
  // first such cell at once fill it once).
  if (table == &IntOpTable) {
    intCell = n;
    static const bool intFilled = (FillIntOpTable(&IntOpTable), true);
    (void)intFilled;
  } else if (table == &FloatOpTable) {
    floatCell = n;
    static const bool floatFilled = (FillFloatOpTable(), true);
    (void)floatFilled;
  } else if (table == &StringOpTable) {
    static const bool stringFilled = (FillStringOpTable(), true);
    (void)stringFilled;
  }
  return static_cast<int64_t>(n);
}

void TEvaluator::FreeEvaluator() {
  if (cells != nullptr) FreeS(cells);
  cells = nullptr;
  FreeBlock(this);
}

// ---- Slots of TExprParser ---------------------------------------------------------

namespace {

// A call node whose argument list never opened: a function name that stands
// as a value. Its value word holds the routine, so no typed operation may
// take it for data (nor may a plain bracket that was never reduced).
inline bool IsUnreducedBracket(const ExprNode* node) { return node->kind == KindOpen; }

// Only "(" may follow a function name (the scanner still stands in
// callContext then). Another symbol there is refused as a name in the wrong
// place is: the error hook without a message, and the symbol is not taken.
int64_t RefuseAfterBareName(TEvaluator* e) {
  if (e->errorHook != nullptr) e->errorHook(e, nullptr);
  return ScanError;
}

}  // namespace

int64_t TEvaluator::CheckOperator(int64_t code) {
  if (scanner->context == callContext) return RefuseAfterBareName(this);
  return TExprParser::CheckOperator(code);
}

int64_t TEvaluator::OnRightRBracket() {
  if (scanner->context == callContext) return RefuseAfterBareName(this);
  return TExprParser::OnRightRBracket();
}

int64_t TEvaluator::ResetExprItems() { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(this)); }

int64_t TEvaluator::FreeExprItems() {
  for (EvalNode* n = AsEvalNode(lastNode); n != nullptr;) {
    EvalNode* prev = n->allocPrev;
    ReleaseData(n);
    FreeS(n);
    n = prev;
  }
  firstNode = lastNode = unaryNode = nullptr;
  unaryAux = 0;
  return 0;
}

uint64_t TEvaluator::NodeValue(ExprNode* node) {
  if (node->kind == KindOperator || IsUnreducedBracket(node)) return 0;
  void* data = DataOf(AsEvalNode(node));
  if (data == nullptr) return 0;
  uint64_t bits;
  std::memcpy(&bits, data, 8);
  return bits;
}

// The allocation chain is linked to the old lastNode even when the working
// chain has been emptied, so FreeExprItems still reaches every node.
ExprNode* TEvaluator::NewNode() {
  auto* n = static_cast<EvalNode*>(ZeroBlock(sizeof(EvalNode)));
  if (n == nullptr) return nullptr;
  EvalNode* last = AsEvalNode(lastNode);
  if (last != nullptr) {
    last->allocNext = n;
    n->allocPrev = last;
  }
  if (firstNode == nullptr) {
    firstNode = &n->base;
  } else {
    lastNode->next = &n->base;
    n->base.prev = lastNode;
  }
  lastNode = &n->base;
  return &n->base;
}

// A call's result is a double: the call node takes the float cell, so the
// result combines with other floats like any value.
int64_t TEvaluator::CallNode(ExprNode* node) {
  EvalNode* n = AsEvalNode(node);
  if (floatCell == 0) return 0;
  void* routine = DataOf(n);
  if (routine == nullptr) {
    if (n->base.next == nullptr) return 0;
    MoveNodeValue(n, AsEvalNode(n->base.next));
    n->base.kind = n->base.parsedKind = KindValue;
    return 1;
  }
  if (ConvertCallArgs(n) == 0) return 0;
  if (NewResultData(n) == 0) return 0;
  reinterpret_cast<MathRoutine>(routine)(n, this);
  n->base.kind = n->base.parsedKind = KindValue;
  SetNodeCell(n, floatCell);
  return 1;
}

namespace {

// Gives a node a converted value: the new data (the node's old block is
// released), or only the cell when the conversion left no new data.
void InstallConverted(TEvaluator* e, EvalNode* node, uint64_t cell, void* data) {
  if (data == nullptr || data == e->DataOf(node)) {
    e->SetNodeCell(node, cell);
  } else {
    e->SetNodeValue(node, cell, data);
  }
}

BinaryEvalOp OperationOf(TEvaluator* e, uint64_t cell, int64_t code) {
  if (cell == 0 || cell > e->cellCount || code < 0 || code >= ExprOp::TableSize) return nullptr;
  EvalOpTable* table = e->cells[cell - 1].table;
  return table != nullptr ? table->op[code] : nullptr;
}

}  // namespace

int64_t TEvaluator::BinaryOp(int64_t code, ExprNode* leftNode, ExprNode* rightNode) {
  if (leftNode == nullptr || rightNode == nullptr) return 0;
  if (IsUnreducedBracket(leftNode) || IsUnreducedBracket(rightNode)) return 0;
  EvalNode* l = AsEvalNode(leftNode);
  EvalNode* r = AsEvalNode(rightNode);
  uint64_t leftCell = NodeCellOf(l);
  uint64_t rightCell = NodeCellOf(r);
  uint64_t cell = leftCell;
  if (leftCell != rightCell) {
    if (convertHook == nullptr) return 0;
    void* newData = nullptr;
    if (convertHook(code, &leftCell, &newData, rightCell, DataOf(r)) == 1) {
      InstallConverted(this, r, leftCell, newData);
      cell = leftCell;
    } else {
      uint64_t from = leftCell;
      if (convertHook(code, &rightCell, &newData, from, DataOf(l)) == 0) return 0;
      InstallConverted(this, l, rightCell, newData);
      cell = rightCell;
    }
  }
  BinaryEvalOp op = OperationOf(this, cell, code);
  if (op == nullptr) return 0;
  void* leftData = DataOf(l);
  void* rightData = DataOf(r);
  if (leftData == nullptr || rightData == nullptr) return 0;
  op(leftData, rightData, this);
  AfterBinaryOp(code, l, r);
  SwapNodeValues(l, r);
  return 1;
}

// A binary operator's code reaches the unary step when the chain puts the
// operator before a value with no value of its own before it ("(1,)-1"):
// its table word takes two operands, so it is refused rather than run with
// the unary context as its right operand.
namespace {
bool IsBinaryCode(int64_t code) {
  return (code >= ExprOp::MulEq && code <= ExprOp::Dot) || code >= ExprOp::Subscript;
}
}  // namespace

int64_t TEvaluator::UnaryOp(int64_t code, ExprNode* node) {
  if (node == nullptr || IsUnreducedBracket(node) || IsBinaryCode(code)) return 0;
  EvalNode* n = AsEvalNode(node);
  BinaryEvalOp op = OperationOf(this, NodeCellOf(n), code);
  if (op == nullptr) return 0;
  void* data = DataOf(n);
  if (data == nullptr) return 0;
  reinterpret_cast<UnaryEvalOp>(reinterpret_cast<AnyHandler>(op))(data, unaryContext);
  return 1;
}

// ---- The node-value slots -----------------------------------------------------------

EvalNode* TEvaluator::NewValueNode(uint64_t size) {
  ExprNode* node = nullptr;
  if (NewOperandItem(&node) != 2 || node == nullptr) return nullptr;
  EvalNode* n = AsEvalNode(node);
  void* block = ZeroBlock(size);
  if (block == nullptr) return nullptr;
  uint64_t* word = ValueWordOf(n);
  *word = reinterpret_cast<uint64_t>(block);
  return n;
}

void TEvaluator::SetNodeValue(EvalNode* node, uint64_t cell, void* data) {
  node->cell = cell;
  if (reinterpret_cast<void*>(node->valueWord) != data) ReleaseData(node);
  node->valueWord = reinterpret_cast<uint64_t>(data);
}

uint64_t* TEvaluator::ValueWordOf(EvalNode* node) {
  return node != nullptr ? &node->valueWord : nullptr;
}

void* TEvaluator::DataOf(EvalNode* node) {
  return node != nullptr ? reinterpret_cast<void*>(node->valueWord) : nullptr;
}

int64_t TEvaluator::AfterBinaryOp(int64_t, EvalNode*, EvalNode*) { return 0; }

int64_t TEvaluator::NewResultData(EvalNode* node) {
  void* block = ZeroBlock(8);
  if (block == nullptr) return 0;
  ReleaseData(node);
  node->valueWord = reinterpret_cast<uint64_t>(block);
  return 1;
}

int64_t TEvaluator::SetNodeCell(EvalNode* node, uint64_t cell) {
  if (node == nullptr) return 0;
  node->cell = cell;
  return 1;
}

void TEvaluator::MoveNodeValue(EvalNode* node, EvalNode* source) {
  ReleaseData(node);
  node->cell = source->cell;
  node->valueWord = source->valueWord;
  source->cell = 0;
  source->valueWord = 0;
}

void TEvaluator::SwapNodeValues(EvalNode* a, EvalNode* b) {
  uint64_t cell = a->cell;
  uint64_t word = a->valueWord;
  a->cell = b->cell;
  a->valueWord = b->valueWord;
  b->cell = cell;
  b->valueWord = word;
}

uint64_t TEvaluator::NodeCellOf(EvalNode* node) { return node != nullptr ? node->cell : 0; }

// Each argument up to the closing bracket is handed to the conversion hook
// as (31, float cell, its data); an accepted conversion is installed in the
// argument, so the math routines read doubles. A refused argument turns the
// call node into an operand and empties the argument (its block released).
int64_t TEvaluator::ConvertCallArgs(EvalNode* call) {
  for (ExprNode* a = call->base.next; a != nullptr && a->kind != KindClose; a = a->next) {
    EvalNode* arg = AsEvalNode(a);
    uint64_t cell = floatCell;
    void* data = DataOf(arg);
    bool ok = floatCell != 0 && convertHook != nullptr &&
              convertHook(31, &cell, &data, NodeCellOf(arg), DataOf(arg)) != 0;
    if (!ok) {
      call->base.kind = call->base.parsedKind = KindValue;
      call->valueWord = 0;
      ReleaseData(arg);
      arg->cell = 0;
      return 0;
    }
    InstallConverted(this, arg, cell, data);
  }
  return 1;
}

// ---- Number literals and function names ----------------------------------------------

int64_t TEvaluator::OnEvalNumber(TSyntax* record, IrpNode*, int64_t kind, uint64_t value) {
  TEvaluator* e = EvaluatorOf(record);
  if (e->numberHook != nullptr) {
    int64_t r = e->numberHook(record, kind, value);
    if (r != 1) return r;
  }
  bool isFloat = kind == 2;
  double d = 0;
  int64_t i = 0;
  if (isFloat) {
    std::memcpy(&d, &value, 8);
  } else {
    i = static_cast<int64_t>(value);
  }
  if (e->numberMode == 1 && isFloat) {
    i = TruncateToInt(d);
    isFloat = false;
  } else if (e->numberMode == 2 && !isFloat) {
    d = static_cast<double>(i);
    isFloat = true;
  }
  // The literal goes into the node's data block, through DataOf.
  EvalNode* n;
  if (isFloat || e->intCell == 0) {
    if (isFloat && e->floatCell == 0) return 3;
    if (!isFloat) d = static_cast<double>(i);
    n = e->NewValueNode(16);
    if (n == nullptr) return 3;
    e->SetNodeCell(n, e->floatCell);
    void* data = e->DataOf(n);
    if (data == nullptr) return 3;
    std::memcpy(data, &d, 8);
    return 2;
  }
  n = e->NewValueNode(8);
  if (n == nullptr) return 3;
  e->SetNodeCell(n, e->intCell);
  void* data = e->DataOf(n);
  if (data == nullptr) return 3;
  std::memcpy(data, &i, 8);
  return 2;
}

int64_t TEvaluator::OnMathFunction(TSyntax* record, MathRoutine routine, int64_t arity) {
  TEvaluator* e = EvaluatorOf(record);
  const uint64_t ctx = record->context;
  if (ctx != e->operatorContext && ctx != e->bracketContext && ctx != e->argContext && ctx != 1) {
    if (e->errorHook != nullptr) e->errorHook(e, nullptr);
    return 4;
  }
  if (ctx == e->operatorContext) PopContext(record, 1);
  PushContext(record, e->callContext, reinterpret_cast<uint64_t>(routine));
  ExprNode* node = e->NewNode();
  if (node == nullptr) return 3;
  EvalNode* n = AsEvalNode(node);
  *e->ValueWordOf(n) = reinterpret_cast<uint64_t>(routine);
  node->depth = e->depth;
  node->kind = node->parsedKind = KindOpen;
  node->count = arity;
  return 2;
}

}  // namespace zav

// The evaluator TEvaluator: the expression parser that computes numbers
// through operand cells and tables of typed operations, with 33 named math
// functions. Its slots answer 1 for success and 0 for failure and write no
// messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parse/expressions/expr_parser.h"

namespace zav {

// ---------------------------------------------------------------------------
// The evaluator class
// ---------------------------------------------------------------------------

// A typed operation of an operation table. Binary: (left data, right data,
// the evaluator), the result left in the left data. Unary: (data,
// unaryContext). Stored in the table as a BinaryEvalOp; unary codes are
// called through the unary form.
using BinaryEvalOp = void (*)(void* left, void* right, TEvaluator* evaluator);
using UnaryEvalOp = void (*)(void* data, uint64_t context);

// 51 words indexed by ExprOp, each a typed operation or null.
struct EvalOpTable {
  BinaryEvalOp op[ExprOp::TableSize];
};
static_assert(sizeof(EvalOpTable) == 51 * 8);

// One operand cell.
struct EvalCell {
  uint64_t index;        // 1-based position in cells
  uint64_t typeCode;     // the caller's; never read by the evaluator
  EvalOpTable* table;
};
static_assert(sizeof(EvalCell) == 24);

// An evaluator node: the ExprNode fields, then four words.
struct EvalNode {
  ExprNode base;
  EvalNode* allocPrev;  // allocation order
  EvalNode* allocNext;
  uint64_t cell;        // operand-cell index of the value; 0 none
  uint64_t valueWord;   // value node: address of its data block; call node: its routine
};
static_assert(sizeof(EvalNode) == 104 && offsetof(EvalNode, allocPrev) == 72 &&
              offsetof(EvalNode, cell) == 88 && offsetof(EvalNode, valueWord) == 96);

inline EvalNode* AsEvalNode(ExprNode* node) { return reinterpret_cast<EvalNode*>(node); }

// Converts a value between cells: (code, address of the target-cell
// variable, address of the new-data variable, the source cell, the source
// data). Nonzero accepts; for BinaryOp exactly 1 accepts the first
// direction asked.
using ConvertHookFn = int64_t (*)(int64_t code, uint64_t* cell, void** data, uint64_t fromCell,
                                  void* fromData);
// Offered every number literal first: (record, kind, value); 1 leaves the
// literal to the evaluator, anything else is the handler's result.
using NumberHookFn = int64_t (*)(TSyntax* record, int64_t kind, uint64_t value);
// A math routine: reads its arguments and writes its result (a double)
// through the evaluator's DataOf.
using MathRoutine = void (*)(EvalNode* call, TEvaluator* evaluator);

// The built-in operation tables, filled once by the first cell naming each.
extern EvalOpTable IntOpTable;
extern EvalOpTable FloatOpTable;
extern EvalOpTable StringOpTable;
// Writes the integer operations into any table (the other words stay).
void FillIntOpTable(EvalOpTable* table);
void FillFloatOpTable();
void FillStringOpTable();

class TEvaluator : public TExprParser {
 public:
  TEvaluator();

  // ---- Slots of TExprParser it fills ----
  int64_t OnRightRBracket() override;                                    // 12
  int64_t ResetExprItems() override;                                     // 16
  int64_t FreeExprItems() override;                                      // 17
  int64_t CheckOperator(int64_t code) override;                          // 18
  uint64_t NodeValue(ExprNode* node) override;                           // 19: bits of a double
  ExprNode* NewNode() override;                                          // 20
  int64_t CallNode(ExprNode* node) override;                             // 21
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;  // 23
  int64_t UnaryOp(int64_t code, ExprNode* node) override;                // 24

  // ---- Slots 29 to 39: the node-value operations ----
  virtual EvalNode* NewValueNode(uint64_t size);                         // 29
  virtual void SetNodeValue(EvalNode* node, uint64_t cell, void* data);  // 30
  virtual uint64_t* ValueWordOf(EvalNode* node);                         // 31
  virtual void* DataOf(EvalNode* node);                                  // 32
  virtual int64_t AfterBinaryOp(int64_t code, EvalNode* left, EvalNode* right);  // 33
  virtual int64_t NewResultData(EvalNode* node);                         // 34
  virtual int64_t SetNodeCell(EvalNode* node, uint64_t cell);            // 35
  virtual void MoveNodeValue(EvalNode* node, EvalNode* source);          // 36
  virtual void SwapNodeValues(EvalNode* a, EvalNode* b);                 // 37
  virtual uint64_t NodeCellOf(EvalNode* node);                           // 38
  virtual int64_t ConvertCallArgs(EvalNode* call);                       // 39

  // Appends a cell; its index.
  int64_t AddEvalCell(uint64_t typeCode, EvalOpTable* table);
  // Releases cells and the object's own storage block (made by the caller
  // from the engine's allocator); neither the nodes nor the scanner record.
  void FreeEvaluator();

  // The number handler and the function-name handler.
  static int64_t OnEvalNumber(TSyntax* record, IrpNode* hook, int64_t kind, uint64_t value);
  static int64_t OnMathFunction(TSyntax* record, MathRoutine routine, int64_t arity);

  // ---- Fields, in their order ----
  uint64_t cellCount;
  EvalCell* cells;            // S heap; null while there are none
  uint64_t intCell;           // cell with IntOpTable; 0 none
  uint64_t floatCell;         // cell with FloatOpTable; 0 none
  uint64_t numberMode;        // 0 literal's own kind; 1 all integers; 2 all floats
  uint64_t unaryContext;      // second argument of every unary operation
  ConvertHookFn convertHook;  // null: operands of different cells are refused
  NumberHookFn numberHook;
};

// The 33 named functions, in registration order.
struct MathFunction {
  const char* name;
  MathRoutine routine;
  int64_t arity;
};
extern const MathFunction g_MathFunctions[33];

}  // namespace zav

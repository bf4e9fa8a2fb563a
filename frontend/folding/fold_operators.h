// Constant folding of operators and calls over expression items, the value
// cells of named operands when the parser evaluates on its own, and the
// statement-tree interpreter that runs a parsed tree with them.
//
// The folds are the parser's slots BinaryOp, UnaryOp
// and CallNode (pardex.h); the compiler replaces them with its code
// generators and calls the parser's binary fold only for two constants.
// A binary fold leaves its result in the right item, which is the node the
// expression walker keeps in place of the operator.
//
// Named operands (item class 5) refer to a ValueCell through their first
// value word. The parser's items name variable records there; a parser that
// evaluates without a compiler takes a cell per (parser, variable) from the
// table kept here, made on first use with the variable's type as its kind
// and a zero value. A named operand that is loaded as a value becomes a
// constant; one that stays named for an assignment keeps its cell in the
// first value word, or in workRecord once its current value was loaded
// into the value words (a compound assignment's left operand).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/folding/folding.h"
#include "frontend/pardex.h"

namespace zav {

// A named operand's value lives in a ValueCell (folding.h): its type and
// three value words laid out like ExprOperand::valueWords.

// ---------------------------------------------------------------------------
// Value cells
// ---------------------------------------------------------------------------

// The cell of a named item: the one its first value word names, or the
// parser's cell of the variable record it names (made on first use, and
// then stored into the first value word). Null for an item that is not
// named, whose record word holds no record, or that names no variable (an
// unresolved name).
ValueCell* NamedOperandCell(TPardex* parser, ExprOperand* item);
// The cell an assignment handler writes: the named left operand's, kept in
// workRecord once its value was loaded (a compound assignment), else in
// its first value word. Only for an item that stayed named.
inline ValueCell* AssignedCell(const ExprOperand* item) {
  if (item->workRecord != nullptr) return reinterpret_cast<ValueCell*>(item->workRecord);
  return reinterpret_cast<ValueCell*>(item->valueWords[0]);
}
// The parser's cell of the variable, or null when none was made.
ValueCell* FindValueCell(const TPardex* parser, const VarRecord* var);
// Drops the parser's cells (and their texts); the next use makes new ones.
void ReleaseValueCells(const TPardex* parser);

// ---------------------------------------------------------------------------
// Folds
// ---------------------------------------------------------------------------

// The named item takes the constant of its cell before a fold of the
// operator; leftSide is 1 for the left operand (and for the operand of a
// unary operator). 0 when the item may not take part (the variable being
// declared, as the left operand of anything but an assignment, or an item
// without a cell).
int64_t ResolveNamedOperand(TPardex* parser, int64_t code, ExprOperand* item, int64_t leftSide);

// The code generator's operator over a named operand in native code: the
// compiler installs it; null answers 0 (nothing folded).
extern int64_t (*CompileNativeOperatorHook)(TPardex* parser, int64_t code, ExprOperand* left,
                                            ExprOperand* right);

// The folding routine of a built-in whose call item carries the record, or
// null when the built-in has none.
FoldHandler BuiltinFoldRoutine(const void* record);

// ---------------------------------------------------------------------------
// The statement-tree interpreter
// ---------------------------------------------------------------------------

// The results of RunStatementList (pardex.h).
enum RunResult : int64_t {
  kRunEnd = 1,       // the chain ran to its end
  kRunFailed = 2,    // an expression failed, or a node the interpreter does not run
  kRunBreak = 3,     // a break no construct of the chain took
  kRunContinue = 4,  // a continue no loop of the chain took
};

// 1 when the evaluated item counts as true: a named item through its cell;
// numbers not zero, triples with no zero component, texts not empty; any
// other kind is true. A null item is not true.
int64_t IsValueTrue(TPardex* parser, ExprOperand* item);

}  // namespace zav

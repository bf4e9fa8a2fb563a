// Constant folding: the three process-wide operator tables and the
// folding routines they name.
//
// A table has one FoldOpEntry per ExprOp code. The first parser
// construction builds all three (BuildFoldTables, once per process); after
// that they are only read, by any number of parsers at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/parse_tree.h"

namespace zav {

// ---------------------------------------------------------------------------
// Constant-folding tables
// ---------------------------------------------------------------------------

// The folding routines are FoldHandlers (records/parse_tree.h).

struct FoldOpEntry {
  FoldHandler handler;   // null: the operator is not folded by this table
  int64_t assignKind;    // 0 value only; 1 reads and assigns its left operand; 2 plain store
  uint8_t flag;          // 1 an integer-only operator (no entry sets it)
  uint8_t pad0[7];
};
static_assert(sizeof(FoldOpEntry) == 24 && offsetof(FoldOpEntry, assignKind) == 8 &&
              offsetof(FoldOpEntry, flag) == 16);

// The compile-time value a named item refers to (its first parsed word):
// the kind (TypeCode) and three value words laid out as an item's
// (a text: chunk variable, length, room).
struct ValueCell {
  int64_t type;
  uint64_t words[3];
};
static_assert(sizeof(ValueCell) == 32);

constexpr uint64_t kFoldTableEntries = 51;  // one per ExprOp code, 0 to 50

// Process-wide words of the front end, shared by every parser object of the
// process. The folding tables are built by the first construction and then
// only read.
struct FrontEndGlobals {
  FoldOpEntry* foldTable;           // numeric operands
  FoldOpEntry* leftTextFoldTable;   // the left operand is text
  FoldOpEntry* rightTextFoldTable;  // only the right operand is text
};
extern FrontEndGlobals g_FrontEnd;

// Builds the three tables when the first does not exist yet (once per
// process, whichever thread comes first).
void BuildFoldTables();

// The folding routines the tables name.
int64_t FoldMulEq(ExprOperand* left, ExprOperand* right);
int64_t FoldDivEq(ExprOperand* left, ExprOperand* right);
int64_t FoldMinusEq(ExprOperand* left, ExprOperand* right);
int64_t FoldPlusEq(ExprOperand* left, ExprOperand* right);
int64_t FoldEq(ExprOperand* left, ExprOperand* right);
int64_t FoldLogOr(ExprOperand* left, ExprOperand* right);
int64_t FoldLogAnd(ExprOperand* left, ExprOperand* right);
int64_t FoldBior(ExprOperand* left, ExprOperand* right);
int64_t FoldBeor(ExprOperand* left, ExprOperand* right);
int64_t FoldAnd(ExprOperand* left, ExprOperand* right);
int64_t FoldNotEq(ExprOperand* left, ExprOperand* right);
int64_t FoldEqEq(ExprOperand* left, ExprOperand* right);
int64_t FoldMoreEq(ExprOperand* left, ExprOperand* right);
int64_t FoldNotMore(ExprOperand* left, ExprOperand* right);
int64_t FoldMore(ExprOperand* left, ExprOperand* right);
int64_t FoldLessEq(ExprOperand* left, ExprOperand* right);
int64_t FoldNotLess(ExprOperand* left, ExprOperand* right);
int64_t FoldLess(ExprOperand* left, ExprOperand* right);
int64_t FoldRShift(ExprOperand* left, ExprOperand* right);
int64_t FoldLShift(ExprOperand* left, ExprOperand* right);
int64_t FoldMinus(ExprOperand* left, ExprOperand* right);
int64_t FoldPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldMod(ExprOperand* left, ExprOperand* right);
int64_t FoldMul(ExprOperand* left, ExprOperand* right);
int64_t FoldDiv(ExprOperand* left, ExprOperand* right);
int64_t FoldUnPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldDec(ExprOperand* left, ExprOperand* right);
int64_t FoldInc(ExprOperand* left, ExprOperand* right);
int64_t FoldTilde(ExprOperand* left, ExprOperand* right);
int64_t FoldUnMinus(ExprOperand* left, ExprOperand* right);
int64_t FoldStrAssign(ExprOperand* left, ExprOperand* right);
int64_t FoldStrEqEq(ExprOperand* left, ExprOperand* right);
int64_t FoldStrPlus(ExprOperand* left, ExprOperand* right);
int64_t FoldPlusStr(ExprOperand* left, ExprOperand* right);

}  // namespace zav

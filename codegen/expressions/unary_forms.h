// Private to codegen/: what the files of the unary expression compiler
// share (expressions_unary.cpp, expressions_address.cpp,
// expressions_cast.cpp), and the routines of other rooms that its branches
// call.
#pragma once

#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compiler/compiler.h"
#include "codegen/expressions/unary.h"
#include "frontend/statements/punctuation.h"

namespace zav {

// What the entry works out about the operand before any branch runs.
struct OperandSummary {
  VarRecord* var = nullptr;       // variable operands only
  TempVarRecord* temp = nullptr;  // temporaries and member results only
  int64_t valueType = 0;          // also in the compiler's RightType
  ClassRecord* classRecord = nullptr;
  int64_t level = 0;              // pointer level of the value
  int64_t category = 0;           // 0 variables and members, 2 everything else (PrepareOperand)
};
constexpr int64_t kCategoryVariable = 0;
constexpr int64_t kCategoryOther = 2;

// Keyword ids of the keyword operator (ExprOp 2), as the front end's
// keyword handlers leave them in the parser's unaryAux.
namespace KeywordOperatorId {
enum : int64_t {
  New = 1,
  Clone = 2,
  Print = 3,
  Include = 4,
  Corvane = 16,
  Corvaneg = 17,
  ClassNameCast = 18,
  StructVariable = 20,
  Reinclude = 23,
  ClassVariable = 1000,
};
}  // namespace KeywordOperatorId
// ExprOp of the keyword operator and of a cast.
constexpr int64_t kOpKeyword = 2;
constexpr int64_t kOpCast = 32;
// Operand kinds of the entry.
constexpr int64_t kKindRefused = 11;
constexpr int64_t kKindUnresolvedCast = 1283;

// The typed-operation slots of the logical not with native handlers.
constexpr int64_t kSlotLogNotInt64 = 105;
constexpr int64_t kSlotLogNotInt = 106;

inline constexpr const char* kMsgReadOnlyVariable = "Variable is read-only";
// A block the unary compiler needed was not to be had.
inline constexpr const char* kMsgUnaryNoMemory = "internal: no memory to compile a unary expression";

// The operator item that follows the operand in the working list when it
// carries code with the postfix mark (a postfix ++ or --), else null.
ExprNode* PostfixOperatorOf(const ExprOperand* operand, int64_t code);
// That item exists and the expression holds more than the operand and it.
bool PostfixValueUsed(const ExprOperand* operand, int64_t code);
// A copy of the operand whose subscript lists are copies of their own (so
// that the operand may be rewritten meanwhile); FreeOperandCopy frees them.
// *complete becomes false when a list could not be copied.
ExprOperand CopyOperandDeep(const ExprOperand* operand, bool* complete);
void FreeOperandCopy(ExprOperand* copy);
// A new double constant operand (kind 4) of value; null without a block.
ExprOperand* NewDoubleConstOperand(double value);

// A cast item of a native pointer cast carries operand kind 29 and, as its
// record, the front end's CastTarget (no class name, the pointee type and
// the pointer level of the cast's type words).
constexpr int64_t kCastNodePointerType = 29;
constexpr int64_t kCastPointerLevelLimit = 7;

// The branches of the unary compiler.
int64_t CompileAddressOf(TYantCompiler* c, ExprOperand* op, const OperandSummary& s);
int64_t CompileDereference(TYantCompiler* c, ExprOperand* op);
int64_t CompileGenericUnary(TYantCompiler* c, int64_t code, ExprOperand* op);
int64_t CompileCast(TYantCompiler* c, ExprOperand* op, const OperandSummary& s);

// ---------------------------------------------------------------------------
// Routines of other rooms
// ---------------------------------------------------------------------------
// The slots, the operand helpers and the materialisation are the operand
// services' (operand_services.h), the native dispatch DispatchOperator
// (conditional_logic.h), the floating type OperandFloatType
// (operators_float.h), the keyword operators CompileKeywordOperator
// (keyword_operators.h).

// The DLL_LoadFunctions operator (expressions_dll_list.cpp): the block of
// the prefix operator just reduced, or null when it is none; and the call
// of the library loader for it, with the operand (its category as the
// unary entry classed it) the library's path. 1, or 0 after a report.
const DllImportRecord* DllListOfOperator(TYantCompiler* c);
int64_t CompileDllFunctionList(TYantCompiler* c, ExprOperand* op, int64_t category);

}  // namespace zav

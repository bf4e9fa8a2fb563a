// The operator room's front door, and what is built on it: an operand
// evaluated into a temporary (the value stored through the assignment
// generators), the release of a temporary's text, and the resolution of
// an undeclared name (operators_materialize.cpp).
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// Calls the one generator of the operation code with its fixed ExprOp;
// the unary codes never hand on right. The generator's result; 0 with
// nothing emitted, nothing reported, for a code outside the table. The
// operator room's front door (operators_dispatch.cpp, its routes in
// operators/conditional_logic.h).
int64_t DispatchOperator(TYantCompiler* compiler, uint64_t scrCop, ExprOperand* left,
                         ExprOperand* right, int64_t storage);

// Resolves an operand naming an undeclared identifier in place; 0 after
// "Uknown variable %s".
int64_t LookupVariable(TYantCompiler* compiler, ExprOperand* op);
// Whether LookupVariable would find the undeclared name of an item as the
// parser left it (its parsed words), with nothing changed and nothing
// reported.
bool ParsedNameFound(const TYantCompiler* compiler, const ExprOperand* item);
// Evaluates the operand into a temporary (a frame temporary with local 1)
// and rewrites it to refer to the temporary.
int64_t MaterializeOperand(TYantCompiler* compiler, ExprOperand* op, int64_t local, int64_t unused);
// The result of an earlier call of the expression that still waits in the
// result slot (CallResultOperand) moved to its temporary, as the next call
// would move it. A short-circuit or ?: test calls it before its jump (the
// next call may lie on the side the jump passes by), and so does the
// run-time lookup of a callee (EmitGetFuncOff) before it writes its code,
// which stays pending in the instruction buffer where the move's code
// would otherwise be written over it.
void SpillWaitingCallResult(TYantCompiler* compiler);
// The operand of the value waiting in the result slot, taken off the
// compiler (null when there is none, or when the operand's record has
// since come to stand for something else: an operation's result, a
// temporary).
ExprOperand* TakeWaitingCallResult(TYantCompiler* compiler);
// The variant a call left in the result slot (the operand of its value)
// moved into a temporary of the statement (into, of the variant type, when
// given; a new one otherwise): the temporary takes the slot's count (the
// fill counts nothing), the slot is emptied, and the statement's end gives
// the temporary back (default form).
void MoveCallVariant(TYantCompiler* compiler, ExprOperand* op, TempVarRecord* into = nullptr);
// The variant a variable (an element, a member) holds copied into a
// temporary of the statement (into, of the variant type, when given; a new
// one otherwise) that counts what it holds, as the variable does: the
// temporary's type word is emptied first (its last use may have left a
// value there that it never counted), and the statement's end gives the
// copy back (default form).
void CopyCountedVariant(TYantCompiler* compiler, ExprOperand* op, TempVarRecord* into = nullptr);
// The temporary's first word emptied in place (its type word, or the
// value of a number temporary): the move of that word onto itself, which
// clears the word it reads, appended to the module code. With two words
// the value word goes too: an empty variant's value word names no block.
void EmptyTempFirstWord(TYantCompiler* compiler, const TempVarRecord* temp, uint32_t words = 1);
// MaterializeOperand's fill as it stands, unpinned: a variable's variant
// copied without its count, for a slot that nothing gives back.
int64_t MaterializeUncounted(TYantCompiler* compiler, ExprOperand* op, int64_t local);
// Whether the operand's value is a variant read from where a variable, an
// element or a member keeps it (default form), not a temporary's own.
bool IsStoredVariant(TYantCompiler* compiler, const ExprOperand* op);
// The type of the temporary MaterializeOperand would make of a variable or
// temporary operand, found without emitting anything; a constant's kind.
int64_t MaterializedType(TYantCompiler* compiler, const ExprOperand* op);
// Default form: whether the operand is the element of a pointer cast's
// temporary (*(int*)p), which keeps no pointee: the word it points at,
// read as an int.
bool IsPointerCastElement(const TYantCompiler* compiler, const ExprOperand* op);

// MaterializeOperand answers 0 whatever happened; a caller that must stop
// when the store was refused (or no temporary could be had) asks
// MaterializeOrReport instead: 1 when the operand was evaluated (or, as a call without a value, left as it was),
// 0 when the materialisation reported an error.
[[nodiscard]] int64_t MaterializeOrReport(TYantCompiler* compiler, ExprOperand* op, int64_t local,
                                          int64_t pinned);

// Default form: the text of a string temporary, or of a variant temporary
// that holds a string at run time, is freed (FreeCh, ExecFuncTable word
// 253) and its pointer word cleared. Nothing for other types, in native
// code or while measuring. 0.
int64_t EmitFreeTempString(TYantCompiler* compiler, const ExprOperand* temp);

}  // namespace zav

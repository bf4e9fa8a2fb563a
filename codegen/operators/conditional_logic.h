// The operator dispatcher and the operators that compile into jumps: the
// conditional operator ?:, the short-circuit && and ||, the logical AND of
// two compiled operands, and the zero tests of statement conditions.
//
// The dispatcher (operators_dispatch.cpp) is the layer's front door: an
// operation code (ScrCop = 1 + 8 x row + column of the typed-operation
// table) or an ExprOp names one generator and the code it is handed.
//
// ?:, && and || arrive in steps from the parser (open, middle, close for
// ?:; first and second for && and ||), with the code of their operands
// compiled in between; they keep their jumps on the level stack of
// operator_groups.h (at most 64 open levels, all three together).
//
// The zero tests (operators_tests.cpp) are the compiler's slots 25
// (TestOperand) and 27 (ReduceCondBracket). Which jump slot 25 emits is chosen by the
// words around its call: the level stack's CondJumpPending (a ?:, && or
// || step records its jump for itself), the evaluator's AndChainTest and
// OrConditionTest (the left operand of && or || of a statement
// condition), CondMode 2 (the condition's false label is the target), or
// else a pending jump that GenLogicalOp completes.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/operands/operand_services.h"

namespace zav {

struct TempVarRecord;

// ---------------------------------------------------------------------------
// Operator dispatch
// ---------------------------------------------------------------------------

// The generators an operation code can reach.
enum class OpGenerator : uint8_t {
  None = 0,
  Binary,          // GenBinaryOp (ExprOp)
  Logical,         // GenLogicalOp
  MulDivMod,       // GenMulDivMod (ExprOp)
  Unary,           // GenUnaryGroup (ExprOp), the operand only
  Operator34,      // GenOperator34 (ExprOp), the operand only
  FloatAssign,     // GenFloatAssign
  FloatRelational, // GenFloatRelational (ExprOp)
  FloatEquality,   // GenFloatEquality (the code is the inequality flag)
  FloatAdd,        // GenFloatAdd (ExprOp)
  FloatMulDivSub,  // GenFloatMulDivSub (ExprOp)
  BitNot,          // GenBitNot, the operand only
  IntNeg,          // GenIntNeg, the operand only
  FloatNeg,        // GenFloatNeg, the operand only
  VectorAssign,    // GenVectorAssign
};
struct OpRoute {
  OpGenerator generator;
  int64_t code;  // the ExprOp handed on, or GenFloatEquality's flag
};
// Where DispatchOperator sends the code ({None, 0} for a code it has no
// generator for).
OpRoute DispatchRoute(uint64_t scrCop);
// The generators of the conditional operator and of && and ||.
int64_t CompileConditional(TYantCompiler* compiler, ExprOperand* op, ExprOperand* left,
                           ExprOperand* right);
int64_t CompileLogicalAndOr(TYantCompiler* compiler, ExprOperand* op, ExprOperand* left,
                            ExprOperand* right);
// DispatchOperator, which calls the generator of a route, is declared with
// the operand services (operands/operand_services.h): a temporary is
// assigned through it.
// The parser's operator application in native code: LeftType and
// RightType from the operands' kinds (0 becomes int), storage code 2 for a
// right operand of kind 0, then GenBinaryOp, GenLogicalOp or GenMulDivMod
// with the ExprOp unchanged. 1 when a generator was called, whatever it
// answered; 0 for an ExprOp none handles.
int64_t ApplyOperator(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right);

// The direct operation entries: one per row of the dispatch table but the
// unary minus of floats and int64, the complement of int64 and the
// inequality of floats; each calls its generator with its fixed code.
using DirectEntryFn = int64_t (*)(TYantCompiler*, ExprOperand*, ExprOperand*, int64_t);
struct DirectEntry {
  OpGenerator generator;
  int64_t code;
  DirectEntryFn entry;
};
// The entries (count in *count).
const DirectEntry* DirectEntries(uint64_t* count);

// The floating-point, complement, negation and vector generators
// (their own files).
int64_t GenFloatAssign(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right, int64_t storage);
int64_t GenFloatAdd(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right,
                    int64_t storage);
int64_t GenFloatMulDivSub(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right,
                          int64_t storage);
int64_t GenFloatRelational(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right,
                           int64_t storage);
int64_t GenFloatEquality(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right, int64_t storage,
                         int64_t inequality);
int64_t GenBitNot(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);
int64_t GenIntNeg(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);
int64_t GenFloatNeg(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);
int64_t GenVectorAssign(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right, int64_t storage);

// ---------------------------------------------------------------------------
// The logical AND of two compiled operands, and the words of the tests
// ---------------------------------------------------------------------------

// The words of the condition tests (the compilation's context;
// BeginCompilation resets PendingJumpPos, the statement compiler
// before each condition).
struct LogicalTestState {
  // Module code position of the unconditional jump that a test of the
  // left operand of && left for GenLogicalOp (taken when it is zero); 0
  // none. PendingOwner is the operand whose test left it.
  uint64_t PendingJumpPos;
  const ExprOperand* PendingOwner;
  // -1 until ZAV_VARAND_CENSUS was looked up, then 1 set, 0 not set
  // (once per process).
  int64_t VarandCensus;
  // The pending jumps of enclosing && operators, innermost last: the test
  // of a bracketed && inside the right operand of another sets its own
  // pending jump while the outer one still waits for its operator.
  static constexpr uint64_t kOuterLimit = 64;
  uint64_t OuterPending[kOuterLimit];
  const ExprOperand* OuterOwner[kOuterLimit];
  uint64_t OuterCount;
};
// PendingJumpPos and the queued logical-or jumps of an earlier condition
// dropped (the census word is kept); handed the compiler, its
// PendingOrJump too.
void ResetLogicalTests(CompileContext& cx);
void ResetLogicalTests(TYantCompiler* compiler);
// A new pending jump of the test of owner; the one still pending (an
// enclosing operator's) is set aside until the new one is completed.
// False when the nesting is too deep to keep it (the caller reports).
bool PushPendingJump(TYantCompiler* compiler, uint64_t site, const ExprOperand* owner);
// The pending jump of the operator just completed is done: the enclosing
// operator's, if any, is pending again.
void PopPendingJump(TYantCompiler* compiler);
// An && that folds to a constant emits no code, so no GenLogicalOp lands
// the jump the test of its left operand left: it is settled here instead.
// The jump that ends where the code ends is overwritten with no-ops (both
// ways of the test go on there), one with code after it is aimed at the
// code's end. False, and nothing done, when the pending jump is not the
// test of left (none, or an enclosing operator's).
bool SettlePendingJumpOf(TYantCompiler* compiler, const ExprOperand* left);
// The same for a folded ||: the last queued logical-or jump, when the test
// of left queued it, is settled so and leaves the queue.
bool SettleOrJumpOf(TYantCompiler* compiler, const ExprOperand* left);

// && of two integer operands: in a value context the 1 or 0 into the left
// operand's storage (and LastCondFalse, thread-context word 0x210, the
// other way); under CondMode 2 a jump to the condition's false label
// (CondMode becomes 3). A pending jump of the left operand's test is
// completed. rightMode is the right operand's storage code (2: it is
// prepared as a constant). 1.
int64_t GenLogicalOp(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right, int64_t rightMode);

// The message of a condition with more logical-or operands than the
// queue of their jumps holds.
inline constexpr const char* kMsgTooManyOrOperands = "Too many '||' operands in one condition";

// ---------------------------------------------------------------------------
// The stepwise operators
// ---------------------------------------------------------------------------

inline constexpr const char* kMsgCondOutsideFunction = "'?:' outside of a function";
inline constexpr const char* kMsgCondNestedTooDeeply = "'?:' nested too deeply";
inline constexpr const char* kMsgLogicalOutsideFunction = "Logical operator outside of a function";
inline constexpr const char* kMsgLogicalNestedTooDeeply = "Logical operators nested too deeply";

// One step of c ? a : b: Op 43 without right opens (left = c), 43 with
// right is the middle step (right = a), any other Op closes (right = b,
// rewritten into the result). The default form goes to
// CompileConditionalHigh. 1, or 0 after a reported error.
[[nodiscard]] int64_t CompileConditional(TYantCompiler* compiler, ExprOperand* node, ExprOperand* left,
                                         ExprOperand* right);
int64_t CompileConditionalHigh(TYantCompiler* compiler, ExprOperand* node, ExprOperand* left,
                               ExprOperand* right);
// One step of || (Op 8) or && (any other Op): without right the first
// (left tested, the result preset), with right the second (right rewritten
// into the 1 or 0). The default form goes to CompileLogicalAndOrHigh.
int64_t CompileLogicalAndOr(TYantCompiler* compiler, ExprOperand* node, ExprOperand* left,
                            ExprOperand* right);
int64_t CompileLogicalAndOrHigh(TYantCompiler* compiler, ExprOperand* node, ExprOperand* left,
                                ExprOperand* right);

// The type rules of the native conditional: the plain scalar type of a
// value (0 for pointers, arrays, strings, structures and unknowns); the
// type both branches convert to (0: none); whether a variable of type t
// holds a result of type m.
int64_t OperandScalarType(const ExprOperand* operand, int64_t lastCallType);
int64_t CommonNumericType(int64_t first, int64_t second);
bool SameValueType(int64_t m, int64_t t);

// A new unnamed variable of the type in the next 24 bytes of the current
// function's frame (storage 16); null without a function or a heap block.
VarRecord* NewFrameResultVar(TYantCompiler* compiler, int64_t type);

// Where a native operand that is not a constant goes first: a kind-1281
// operand becomes an int local (native code inside a function). 1; 0
// when the assignment failed.
[[nodiscard]] int64_t SpillOperandToTemp(TYantCompiler* compiler, ExprOperand* operand);

}  // namespace zav

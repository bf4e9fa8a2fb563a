// Operations on script values and the integer operator groups: the frame
// set-up sequence, the in-place unary operators and integer
// multiplication, division and remainder. The call of an executive typed
// operation in the default form, the write-back of an external
// destination and the inline numeric conversion of native code lie below,
// in the operand room (operands/high_operations.h, included here).
//
// Every routine builds its sequence in the compiler's InstrBuf from
// position 0 (the conversion from DeferLen under bDeferEmit), appends it
// with EmitCode and advances CodePos; while a body is only measured
// (MeasurePass) nothing is appended where the routine says so.
//
// The one-shot requests they honour are compiler fields: RightReady (the
// right operand is in the result register), LeftReady (the left operand's
// address is in the pointer register), bDeferEmit with DeferLen, and
// LoadAddrOnce (the next variable load leaves the address). Each is
// cleared by the routine that acts on it.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/operands/high_operations.h"
#include "codegen/shared_layout.h"

namespace zav {

// ---------------------------------------------------------------------------
// Frame set-up sequence
// ---------------------------------------------------------------------------

// The frame set-up of the function being compiled. Native: push rbp; mov
// rbp, rsp; sub rsp, size. Default form: push r14; sub rsp, size; mov r14,
// rsp; the frame cleared in 8-byte units from its start (kind 4 keeps the
// incoming rcx in the first word and clears from the second); r14 at the
// frame start, published at [r13 + 576]. 0.
int64_t EmitFrameSetup(TYantCompiler* compiler);

// ---------------------------------------------------------------------------
// Unary operator group, multiplication, division and remainder
// ---------------------------------------------------------------------------

// ++ (35), -- (34), ! (38), ~ (39) and unary minus (40) in place on the
// operand's storage. 1; 0 with nothing appended for any other operator.
int64_t GenUnaryGroup(TYantCompiler* compiler, int64_t op, ExprOperand* operand, int64_t mode);
// -- of a double in place. 1.
int64_t GenOperator34(TYantCompiler* compiler, int64_t op, ExprOperand* operand, int64_t mode);
// Integer * (26, 3), / (27, 4) and % (25) into the left operand; rightMode
// is the right operand's storage code (2: a constant, its Value). 1.
int64_t GenMulDivMod(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right,
                     int64_t rightMode);

// The operand is the value of a postfix ++ or -- (op) that an enclosing
// expression uses: the operator follows it in its chain and something
// else is linked to either of them.
bool IsUsedPostfixOperand(const ExprOperand* operand, int64_t op);
// The C integer type (257, 513, 258, 514, 259, 515) of the value the
// operand reaches, or 0: the unary group's name of OperandNarrowIntType
// (codegen/operators/operators_float.h).
int64_t OperandNarrowIntType(const TYantCompiler* compiler, const ExprOperand* operand);
inline int64_t NarrowCIntType(const TYantCompiler* compiler, const ExprOperand* operand) {
  return OperandNarrowIntType(compiler, operand);
}

}  // namespace zav

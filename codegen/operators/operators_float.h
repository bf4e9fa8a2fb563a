// The floating-point operator groups, the in-place unary operators of 64-bit
// integers and doubles, the assignment of vector and colour values, and the
// value-type predicates that choose between them.
//
// Every group emits one operator on a left operand that is a place in
// memory and a right operand (the right operand's storage code, rightClass,
// is handed on to PrepareOperand): it builds its bytes in InstrBuf from
// offset 0, hands them to EmitCode once, advances CodePos and, in the
// default form, writes an external destination back (StoreHighResult).
// The arithmetic and comparison groups leave their result in the left
// operand's storage; a comparison stores the word 0 or 1 there.
//
// Floating-point type codes: 4 (float, an IEEE double) and 262 (C double)
// are alike; 261 (C float) is the only 4-byte one. On x86-64 both forms
// compute with SSE2 and compare with ucomisd (the x87 unit only carries a
// value where a store widens or narrows it); ARM64 uses d and s registers.
//
// The one-shot requests RightReady (the right operand is in the result
// register) and LeftReady (the left operand's address is in rcx / x1) are
// consumed and cleared. An instruction the assembler refuses is reported
// and the operator appends nothing (result 0); otherwise the result is 1.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

// ---------------------------------------------------------------------------
// Operand value-type classification (pure)
// ---------------------------------------------------------------------------

// The floating-point type (4, 261, 262) of the value of a variable or
// temporary operand (through its member when it names one; a pointer or
// m_ptr gives its pointee type, subscripts or not), else 0. Constants,
// call results and names give 0.
int64_t OperandFloatType(const ExprOperand* operand);
// 1 when OperandFloatType is not 0.
int64_t IsFloatOperand(const ExprOperand* operand);
// The 1-, 2- or 4-byte C integer type (257, 258, 259, 513, 514, 515) of the
// value the operand reaches once every level is used up (through its
// member, or through its subscripts), else 0.
int64_t OperandNarrowIntType(const TYantCompiler* compiler, const ExprOperand* operand);

// ---------------------------------------------------------------------------
// Floating-point groups
// ---------------------------------------------------------------------------

// left = right, converting integers, singles and doubles on the way (a
// 64-bit integer converts signed); other pairs copy the value (4 bytes
// into a C float).
int64_t GenFloatAssign(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                       int64_t rightClass);
// left += right (code 6) on doubles.
int64_t GenFloatAdd(TYantCompiler* compiler, int64_t code, ExprOperand* left, ExprOperand* right,
                    int64_t rightClass);
// left *= right (3), left /= right (4), left -= right (5) on doubles.
int64_t GenFloatMulDivSub(TYantCompiler* compiler, int64_t code, ExprOperand* left,
                          ExprOperand* right, int64_t rightClass);
// left = (left == right), or with inequality set (left != right); a NaN is
// unequal to everything.
int64_t GenFloatEquality(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                         int64_t rightClass, int64_t inequality);
// left = (left op right) for >= (15), > (17), <= (18), < (20); 0 when
// either side is a NaN.
[[nodiscard]] int64_t GenFloatRelational(TYantCompiler* compiler, int64_t code, ExprOperand* left,
                                         ExprOperand* right, int64_t rightClass);

// ---------------------------------------------------------------------------
// In-place unary operators and vector assignment
// ---------------------------------------------------------------------------

// ~ and unary minus of the int64 in the operand's storage, and unary minus
// of the double there (its sign bit flipped, so 0.0 becomes -0.0 and a
// NaN stays one). The operand still names the storage afterwards. The
// storage code is not used. 1.
int64_t GenBitNot(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);
int64_t GenIntNeg(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);
int64_t GenFloatNeg(TYantCompiler* compiler, ExprOperand* operand, int64_t storage);

// left = right for the three-double values (colour, vector): exactly 24
// bytes copied, every register but the result and pointer registers kept
// (the thread context's scratch word is overwritten).
int64_t GenVectorAssign(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                        int64_t rightClass);

}  // namespace zav

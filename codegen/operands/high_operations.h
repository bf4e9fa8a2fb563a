// The operand room's typed operations: the call of an executive typed
// operation in the default form with the write-back of an external
// destination, the argument registers of the calling convention, and the
// inline numeric conversion of native code. The operator generators
// (operators/operations.h) and the operand loaders both build on them, so
// they are declared here, below both.
//
// Every routine builds its sequence in the compiler's InstrBuf from
// position 0 (the conversion from DeferLen under bDeferEmit), appends it
// with EmitCode and advances CodePos. The one-shot requests they honour
// are compiler fields: RightReady, LeftReady, bDeferEmit with DeferLen;
// each is cleared by the routine that acts on it.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

// ---------------------------------------------------------------------------
// Default-form operations and the result store
// ---------------------------------------------------------------------------

// ExecFuncTable words the emitted code calls.
// Typed-operation slots that are emitted inline instead of called.
constexpr uint64_t kSlotEqInt64 = 37;          // ExecEq_INT64
constexpr uint64_t kSlotPlusEqInt64 = 29;      // COP_ExecPlusEq_INT64
constexpr uint64_t kSlotMinusEqInt64 = 21;     // COP_ExecMinusEq_INT64
constexpr uint64_t kSlotEqString = 39;         // ExecEq_STRING
constexpr uint64_t kSlotEqVariant = 40;        // ExecEq_VARIANT
constexpr uint64_t kSlotNotMoreFloat = 108;    // ExecNotMore_FLOAT: takes the right type too
// The rows of one operand: UnNot, UnMinus, UnPlus, Inc and Dec.
constexpr uint64_t kFirstUnarySlot = 169;
constexpr uint64_t kLastUnarySlot = 208;

// The encoder register number of argument register i (0 to 3) of the
// target's calling convention: rcx, rdx, r8, r9 (x86-64 Windows); rdi, rsi,
// rdx, rcx (System V); x0 to x3 (ARM64).
int64_t ArgReg(int index);

// The typed-operation call of the default form for slot (a word of the
// ExecFuncTable, or of the ExecServiceTable when the current operator's
// table entry says so): the second operand (when given and the slot is no
// unary one) prepared and moved to the second argument register, the
// first operand's address to the first, the call through r12 / x20 (slots
// 37, 29 and 21 inline), then the write-back of an external destination.
// The caller sets CurOperator, and for variants LeftType and RightType.
// Nothing in native code.
void EmitHighOperation(TYantCompiler* compiler, uint64_t slot, ExprOperand* first,
                       ExprOperand* second, int64_t storage);
// The write-back of an external destination (kind 22) after an operation
// of the default form: the slot's address in the result register and on
// the stack, SetExtVar through ExecFuncTable word 238, r12 to r15 kept.
// Nothing in native code, while measuring, or for any other destination.
void StoreHighResult(TYantCompiler* compiler, ExprOperand* destination, ExprOperand* other);

// ---------------------------------------------------------------------------
// Numeric conversion (native code)
// ---------------------------------------------------------------------------

// Converts the source's value to targetType (integers of every C width,
// objects and pointers among themselves; integers to and from doubles)
// and stores it into the destination operand, or without one as 8 bytes
// at destOffset from the frame register (frameFlag 1) or the thread
// context (0). 1 when the whole conversion was emitted; 0 with nothing
// emitted when the pair is not handled here.
[[nodiscard]] int64_t ConvertNumeric(TYantCompiler* compiler, int64_t destOffset, int64_t targetType,
                                     ExprOperand* destination, ExprOperand* source, int64_t frameFlag);

}  // namespace zav

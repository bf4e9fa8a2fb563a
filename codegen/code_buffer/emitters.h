// The small instruction emitters every generator shares: the ARM64
// primitives (one word, stack adjustments, frame addresses, frame loads and
// stores, virtual-slot loads, inline block copies), integer widening and
// narrow compares on both targets, and the register transfer of native
// call arguments and struct results.
//
// The output rule of all of them: they only build instructions. Each
// writes into the caller's buffer (the compiler's InstrBuf, filled from
// offset 0 for one group and then handed to EmitCode) and never appends to
// the module code, reports, allocates or checks room; the largest single
// output is an inline copy of 32,767 bytes (under 33 KB, well inside the
// instruction buffer). Two conventions stand side by side:
//   - offset cell (Emit32, EmitArmAdjustSp): the buffer's start and the
//     address of the caller's byte offset, which grows by 4 per word;
//   - write position (every other one): the address to write at; the
//     result is the number of bytes written, which the caller adds.
// ARM64 words are stored little-endian. Offsets, amounts and sizes are
// unsigned; the long forms (movz/movk) encode their low 32 bits.
#pragma once

#include <cstdint>

#include "codegen/code_buffer/code_buffer.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"

namespace zav {

struct TargetOps;

// ---------------------------------------------------------------------------
// ARM64 emission primitives (register numbers 0-30 are x0-x30; 31 is sp
// where the form names sp)
// ---------------------------------------------------------------------------

// Stores word at buffer + *offset; *offset += 4.
void Emit32(uint8_t* buffer, uint64_t* offset, uint32_t word);
// sub sp, sp, #n (subtract nonzero: reserving) or add sp, sp, #n; for n of
// 4096 and more movz/movk x16 and the extended-register sub/add of x16. 0.
int64_t EmitArmAdjustSp(uint8_t* buffer, uint64_t* offset, uint64_t n, int64_t subtract);
// xd = value: movz, then a movk for every further nonzero 16-bit piece.
void EmitArmMovImm(uint8_t* buffer, uint64_t* offset, uint32_t d, uint64_t value);
// ldr / str xt, [xn, #imm] (imm a multiple of 8 below 32768).
uint32_t ArmLdrWord(uint32_t t, uint32_t n, uint64_t imm);
uint32_t ArmStrWord(uint32_t t, uint32_t n, uint64_t imm);
// add xd, xn, xm.
uint32_t ArmAddRegWord(uint32_t d, uint32_t n, uint32_t m);
// xd = xn + imm through x16 (a mov for imm 0, nothing when xd is xn).
void EmitArmAddOffset(uint8_t* buffer, uint64_t* offset, uint32_t d, uint32_t n, uint64_t imm);
// A load or store of register t at sp + offset: the scaled form (its
// base word, the offset in units of scale in bits 10-21) while the offset
// fits it, else x17 = offset (movz/movk) and the register-offset form
// (its base word, x17 as the index).
void EmitArmSpSlot(uint8_t* buffer, uint64_t* offset, uint32_t scaled, uint32_t viaReg, uint32_t t,
                   uint64_t slotOffset, uint64_t scale);
// xd = x29 + offset: 4 or 12 bytes (the long form uses xd as its scratch).
uint64_t EmitArmFrameAddr(uint8_t* out, uint32_t d, uint64_t offset);
// 64-bit ldr or str of xt at x29 + offset: 4 bytes, or 16 through x10.
uint64_t EmitArmFrameLoadStore(uint8_t* out, uint32_t t, uint64_t offset, int64_t store);
// x16 = the method at offset in the method table of the object in x0: 8
// bytes, or 16 through x17.
uint64_t EmitArmLoadVirtualSlot(uint8_t* out, uint64_t slotOffset);
// Copies size bytes from [x0] to [x17] through x9, leaving x0 and x17 as
// they were. size must be below 32,768 (callers refuse larger blocks).
uint64_t EmitArmInlineCopy(uint8_t* out, uint64_t size);
// ldr or str of the floating-point register (s with single set, else d) at
// x29 + offset: 4 bytes, or 16 through x10.
uint64_t EmitArmFpFrameLoadStore(uint8_t* out, uint32_t reg, uint64_t offset, int64_t store,
                                 int64_t single);

// ---------------------------------------------------------------------------
// Integer widening and narrow compares (both targets)
// ---------------------------------------------------------------------------
//
// A result of 0 means that nothing was needed or the case is not handled
// here; the caller then goes its general way.

// Widens the result register (x0 / rax) from a C integer type narrower
// than 64 bits: sign for 513-515, zero for 257-259. Target from
// CompileTarget.
uint64_t EmitExtendResultToInt64(uint8_t* out, int64_t type);
// Register selectors of EmitExtendRegToInt64.
namespace ExtendReg {
enum : int64_t {
  Result = 0,    // x0 / rax
  Second = 1,    // x1 / rcx (any selector other than 0 and 11)
  Scratch = 11,  // x9 / r11
};
}  // namespace ExtendReg
// Widens one register by type (257-259, 513-515 only). Target from
// CompileTarget.
uint64_t EmitExtendRegToInt64(uint8_t* out, int64_t type, int64_t selector);
// After a native call: narrows and re-widens the value the call left in the
// thread context's result slot (0x18) by the callee's return type; on
// ARM64 a double or float result moves from d0 or s0 into the slot.
uint64_t EmitCReturnExtend(uint8_t* out, const FuncRecord* callee);
// Second-operand codes of EmitNarrowMemCompare (the assembler's register
// numbering).
namespace NarrowOperand {
enum : int64_t {
  Immediate = 0,
  Second = 2,   // rcx / x1
  Base = 4,     // rbx / x19
  Extra = 28,   // r15 / x23
};
}  // namespace NarrowOperand
// Flags from the 64-bit difference of the 1-, 2- or 4-byte C integer at
// [x0] / [rax] (left type) and a register (right type, widened first) or
// the immediate. 0 when the codes are not handled.
uint64_t EmitNarrowMemCompare(uint8_t* out, int64_t leftType, int64_t rightType, int64_t operand,
                              int64_t immediate, const TargetOps& target);

// ---------------------------------------------------------------------------
// Call argument and result register transfer
// ---------------------------------------------------------------------------

// Back to the start values (the start of a compilation).
void ResetCallTransfer(CompileContext& cx);

// ARM64, just before the branch: loads the register arguments of the
// outgoing block (argument i at sp + ArmArgBlockBase + 8i) into d/s, v
// (homogeneous aggregates through x11) and x registers, by the callee's
// declared parameters, and x8 with the struct result buffer. A slot beyond
// the scaled offsets is reached through x17.
uint64_t EmitArmLoadCallArgs(uint8_t* out, uint64_t argCount, int64_t objectPointer,
                             const FuncRecord* callee);
// ARM64, after the call: stores v0.. of a homogeneous aggregate result at
// x29 + offset (0 bytes when the class is none).
uint64_t EmitArmStoreHfaResult(uint8_t* out, uint64_t offset, const ClassRecord* cls);
// ARM64: stores x0 (and x1 for more than 8 bytes) at x29 + offset.
uint64_t EmitStoreRetPairArm(uint8_t* out, uint64_t offset, uint64_t size);
// x86-64: stores rax (and rdx for more than 8 bytes) at rbp + displacement:
// 7 or 14 bytes.
uint64_t EmitStoreRetPairX86(uint8_t* out, int32_t displacement, uint64_t size);
// The inline x86-64 sequence of an atomic operation (AtomicOp) of width
// 1, 2, 4 or 8 on the call's argument slots [rsp + base + 8 * i]; the
// result, when the operation has one, into the result slot [r13 + 0x18],
// zero-extended. The bytes written.
uint64_t EmitInlineAtomicX86(uint8_t* out, int64_t op, int64_t width, int64_t base);

// x86-64: rax = the address the arena pointer in rax denotes, through the
// resolver of ExecFuncTable word 243 (67 bytes; every register but rax,
// rbx and r13 kept). 1; 0 on ARM64, where nothing is written.
inline int64_t EmitArenaResolveCall(uint8_t* buffer, uint64_t* count) {
  return CompileTarget().ArenaResolve(buffer, count);
}

// ---------------------------------------------------------------------------
// Short forward jumps inside one sequence in InstrBuf (short_jumps.cpp)
// ---------------------------------------------------------------------------

// Writes the jump with a zero displacement at InstrBuf + position (ARM64:
// b.cond, or b for jmp and any other opcode); its length, 4 or 2. The
// caller adds it to its count.
uint64_t EmitCondJumpShort(TYantCompiler* compiler, uint64_t position, uint8_t opcode);
// Points the jump at InstrBuf + jumpPosition to InstrBuf + targetPosition.
// A target out of the jump's reach (x86-64 rel8, ARM64 19- or 26-bit field)
// is a compile error; the jump is then left as it was.
void PatchJumpTarget(TYantCompiler* compiler, uint64_t jumpPosition, uint64_t targetPosition);


// The unconditional jump of a sequence whose target may lie beyond a short
// jump's reach: written with SequenceJump of the target interface at
// InstrBuf + jumpPosition, pointed at targetPosition here (a target out of
// reach is a compile error, as above).
void PatchSequenceJump(TYantCompiler* compiler, uint64_t jumpPosition, uint64_t targetPosition);

// Appends a call sequence's pending bytes to the module code, with the
// caller's line as the emit site, and empties the sequence.
namespace callseq {
inline void Flush(Seq& s, std::source_location site = std::source_location::current()) {
  TYantCompiler* c = s.c();
  (void)EmitCode(c, c->InstrBuf, *s.pending(), static_cast<int64_t>(site.line()), kEmitSiteFile);
  c->CodePos += *s.pending();
  *s.pending() = 0;
}
}  // namespace callseq

}  // namespace zav

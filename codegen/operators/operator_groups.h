// What the operator groups share: the zero test of a prepared operand with
// its long conditional jump, the widening of a narrow signed local in its
// frame slot, and the level stack on which the conditional operator and
// the short-circuit operators keep their jumps between the steps in which
// the parser hands them over.
//
// A step that opens such an expression emits a test with a forward jump
// whose target is not known yet; a later step ends the first branch with an
// unconditional forward jump; the closing step points the jumps at the code
// that follows (PatchJumpToHere). One level per open expression, at most
// 64 at once, ?:, && and || counting together; a level's index is the
// depth just before it was opened. A jump is remembered by its site: its
// module code offset (CodePos after it, minus 4): on ARM64 the branch word,
// on x86-64 the rel32 field.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/operands/operand_services.h"

namespace zav {

struct TempVarRecord;

// ---------------------------------------------------------------------------
// Test, jump and widening emitters
// ---------------------------------------------------------------------------

// Writes the test of the prepared value against zero at InstrBuf + *count
// (the value itself when valueHeld is 1 or ResultState is Value, else
// loaded through the address in the result register by the width of the
// type) and advances *count.
void EmitResultZeroTest(TYantCompiler* compiler, uint64_t* count, int64_t type, int64_t valueHeld);
// The width (1, 2 or 4) at which an element of a BYTE, WORD or DWORD array
// or pointer (or of a narrow C integer or float type) is tested through its
// address: the element's own bytes, not the word its neighbours share; 0
// for every other operand, tested as before.
int64_t NarrowElementTestWidth(const ExprOperand* operand);
// x86 long-jcc opcodes (the second byte of 0F 8x rel32).
namespace LongJump {
enum : uint8_t {
  Je = 0x84,   // taken when the tested value is zero
  Jne = 0x85,
  Jl = 0x8C,
  Jge = 0x8D,
  Jle = 0x8E,
  Jg = 0x8F,
};
}  // namespace LongJump
// Writes a long conditional jump with an unset displacement at InstrBuf +
// *count (x86-64 0F op and four bytes, ARM64 b.cond #0); the new count.
uint64_t EmitCondJumpLong(TYantCompiler* compiler, uint8_t opcode, uint64_t* count);
// Rewrites a signed 1-, 2- or 4-byte local (kind 16 or 17, no subscripts,
// no member, no array) in its frame slot as its 64-bit sign extension;
// appends the code itself. Nothing for any other operand.
void EmitLoadLocalSigned(TYantCompiler* compiler, const ExprOperand* op);

// ---------------------------------------------------------------------------
// The conditional level stack
// ---------------------------------------------------------------------------

constexpr uint64_t kCondLevelLimit = 64;

// The compilation's (its context; BeginCompilation resets it).
struct CondLevelStack {
  uint64_t CondDepth;        // open levels
  uint64_t CondJumpPending;  // 1 while an opening step has its condition compiled
  uint8_t CondJumpOpcode;    // long-jcc opcode of the recorded jump (LongJump::Je)
  uint8_t pad0[7];
  uint64_t CondFalseSite[kCondLevelLimit];        // the jump that skips the first branch
  uint64_t CondEndSite[kCondLevelLimit];          // the jump that ends the first branch
  VarRecord* CondResultVar[kCondLevelLimit];      // the variable that holds the level's result
  uint64_t CondValueType[kCondLevelLimit];        // native: the first branch's value type, or 0
  TempVarRecord* CondHighTemp[kCondLevelLimit];   // default form: the first branch's temporary
  uint64_t CondHighTempKind[kCondLevelLimit];     // its operand kind (14 or 15)
  uint64_t CondHighIsObject[kCondLevelLimit];     // 1: the first branch is an object
};
void ResetCondLevels(CompileContext& cx);

// Emits the unconditional jump that ends a first branch (x86-64 jmp rel32,
// ARM64 b #0), patched later; its site.
uint64_t EmitEndOfBranchJump(TYantCompiler* compiler);
// Makes the jump at site land at CodePos, where the next instruction goes.
// Nothing while a body is only measured. A site outside the module code,
// or an ARM64 branch that cannot reach CodePos, is a compile error. 0.
int64_t PatchJumpToHere(TYantCompiler* compiler, uint64_t site);

// NewLocalVarOperand and NewVarOperand, the operands the levels' result
// variables are read through, are declared with the operand services
// (operands/operand_services.h), which the temporaries use as well.

}  // namespace zav

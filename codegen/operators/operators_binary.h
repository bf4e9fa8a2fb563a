// The binary and assignment operator generator GenBinaryOp: one operator
// applied to two expression operands, the result left in the left
// operand's storage.
//
// It is a chain of cases tried in a fixed order; the first whose guard
// holds emits the whole operator:
//   1. native struct assignment (a byte copy)      operators_stores.cpp
//   2. a string constant given to a pointer (a mark, nothing emitted)
//   3. the element analysis of a subscripted destination
//   4. native element stores and loads (paths A to D) operators_stores.cpp
//   5. native store into a plain variable           operators_stores.cpp
//   6. native in-place + and -                      operators_native.cpp
//   7. native in-place comparisons into a temporary operators_native.cpp
//   8. the default form's operation on an int frame slot from another or
//      from a 32-bit constant, written at once in the short form the
//      generic path's rewrites leave                operators_binary.cpp
//   9-12. the generic path of both forms: set-up, placement, one
//      instruction and the common epilogue          operators_binary.cpp,
//      comparisons and the logical or               operators_compare.cpp
// Each case builds its bytes in the compiler's InstrBuf from offset 0 and
// hands them to EmitCode once; a case that does not complete appends
// nothing. A request the assembler refuses is reported (the compilation
// fails) and the operation appends nothing.
//
// Storage codes of the right operand (the rightClass argument): 1 module
// data, 2 a constant (its value is the operand's first value word), 3
// frame, 4 external, 6 parameter, 7 by-reference parameter.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/target.h"

namespace zav {

// Emits operator op (an ExprOp code) on left and right. 1 when emitted; 0
// after a reported error or for an operator the generic path has no
// instruction for (nothing appended, nothing reported).
[[nodiscard]] int64_t GenBinaryOp(TYantCompiler* compiler, int64_t op, ExprOperand* left, ExprOperand* right,
                                  int64_t rightClass);

// The byte size of the whole struct value the operand denotes (a struct
// variable, an element of an array of structs, a struct member held by
// value), or 0 when it denotes none.
uint64_t StructValueSize(const ExprOperand* op);

// While set, every operation the direct slot case (8) would take goes the
// generic path instead: the tests compare the two.
void KeepToGeneralOperatorPath(bool on);
// Whether that switch is set: the other operators' direct roads (the
// multiplication's, operators_muldiv.cpp) and the call's arguments copied
// from a slot of the caller's frame (calls_high_args.cpp) keep to it as
// well.
bool GeneralOperatorPathOnly();
// The int frame slot (a local or a temporary) an operand names that the
// operand loaders reach with lea rax, [r14 + offset] alone: no subscript,
// member, by-reference slot, class member or object word, an offset the
// encoder gives a displacement (not 0). Its offset in *offset, the
// local's record (null for a temporary) in *local for its trace line.
bool DirectFrameSlot(const TYantCompiler* c, const ExprOperand* op, int32_t* offset, const VarRecord** local);

// An int operation of a frame slot and a constant that the binary
// generators' last two units made in a temporary of the frame
// (TempSlotOperation, codegen/target.h): where its bytes begin in the
// module code (at, in the code buffer; pos, the code position), how many
// there are and how many of them are the copy into the temporary.
struct TempOperationSite {
  TempSlotOperation op{};
  uint64_t at = 0;
  uint64_t pos = 0;
  uint64_t bytes = 0;  // 0: none
  uint64_t copyBytes = 0;
  // The units after it that only copied a slot into another frame slot,
  // neither the operation's slot nor its temporary (the target's
  // CopyBesideTempOperation): their bytes.
  uint64_t copiesAfter = 0;
};
// That operation where its bytes, and the copies after it, still end the
// module code and no jump of the statement code was pointed inside them or
// at their end: true and *site filled. The record is taken (a second ask
// answers false).
bool TakeTempOperationAtEnd(TYantCompiler* compiler, TempOperationSite* site);

// The unconditional jumps that the short-circuit logical or queues (code
// positions in the module code, ARM64 B or x86-64 E9 rel32) for the
// logical or of the generic path, which points them at the end of its
// sequence and empties the list, so that every condition has its own.
// Each site keeps the operand whose test queued it (null: none named).
constexpr uint64_t kOrJumpSiteLimit = 64;
struct OrJumpSiteList {
  uint64_t count;
  uint64_t sites[kOrJumpSiteLimit];
  const ExprOperand* owners[kOrJumpSiteLimit];
};
// Queues a jump site (nothing once the list is full); false when full.
bool QueueOrJumpSite(TYantCompiler* compiler, uint64_t site, const ExprOperand* owner = nullptr);
// Empties the list and clears PendingOrJump (a new compilation, a new
// function); handed only the context (a compilation's start), the list.
void ResetOrJumpSites(TYantCompiler* compiler);
void ResetOrJumpSites(CompileContext& cx);

// The default form's write-back of a result into an external variable is
// StoreHighResult of codegen/operators/operations.h.

}  // namespace zav

// Jumps to labels and on operands: the pending forward jumps of the
// statement code (JumpRecord on the compiler's JumpList, patched when the
// label is placed), the jumps to known code positions, and the test of an
// operand with its conditional branch (operators_jumps.cpp). The statement
// branches lay out their control flow with them, and a comparison that
// compiles itself into a jump records its branch here.
//
// Labels are 64-bit numbers compared for equality. While MeasurePass is 1
// the jump routines emit nothing, keep no record and leave CodePos.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"

namespace zav {

// One pending forward jump. The producers fill PatchOff, EndOff and, for a
// conditional branch, IsCond through the list head right after emitting
// their branch.
struct JumpRecord {
  uint64_t PatchOff;      // ARM64: the branch word; x86-64: the rel32 (last 4 bytes of the jump)
  uint64_t Tag;           // the first argument of AddJumpRecord; read by nobody
  uint64_t EndOff;        // just past the jump: the x86-64 displacement counts from here
  uint64_t IsShort;       // 1: the x86-64 displacement is one byte (no producer makes one)
  uint8_t IsCond;         // 1: a conditional branch (the resolution reads the word instead)
  uint8_t Pad0[7];
  uint64_t Label;         // the label the jump goes to
  JumpRecord* PrevJump;   // the record added after this one (towards the head); null at the head
  JumpRecord* NextJump;   // the record added before this one; null for the oldest
};
static_assert(sizeof(JumpRecord) == 64);
static_assert(offsetof(JumpRecord, IsCond) == 32 && offsetof(JumpRecord, Label) == 40 &&
              offsetof(JumpRecord, PrevJump) == 48 && offsetof(JumpRecord, NextJump) == 56);

// The pending records of each label, kept beside JumpList once it grows
// long (a chain of else-ifs or a switch of many cases leaves hundreds of
// jumps waiting for their end while each later label is placed): placing
// a label then reaches its own records instead of walking the whole list.
// Each label's records stand in the order they were added. The index
// lives in the compile context's operator part and follows JumpList
// through AddJumpRecord, the placing of a label and the records taken
// back; a list that holds few records goes without it.
struct JumpLabelIndex {
  struct Entry {
    uint64_t label;
    JumpRecord** records;  // null: a free slot
    uint32_t count;
    uint32_t capacity;
  };
  uint64_t pending = 0;   // the records on JumpList
  Entry* slots = nullptr; // null: no index (the list is walked)
  uint64_t mask = 0;      // slots - 1, a power of two less one
  uint64_t used = 0;      // labels with records
};

// A new record at the head of JumpList with the tag and the label, every
// other field 0; null (nothing made) while measuring.
JumpRecord* AddJumpRecord(TYantCompiler* compiler, uint64_t tag, uint64_t label);
// Patches every pending record of the label to jump to CodePos and drops it.
void ResolveJumpsHere(TYantCompiler* compiler, uint64_t label);
// The same over the list at *head: records of other labels keep their order.
void ResolveJumpRecords(TYantCompiler* compiler, JumpRecord** head, uint64_t label);
// A jump of the code pointed at the code position pos: the operations that
// take back or blank their last bytes keep out of what a jump reaches.
void NoteJumpLanding(TYantCompiler* compiler, uint64_t pos);
// Frees every record still on JumpList (the compiler's release).
void FreeJumpRecords(TYantCompiler* compiler);

// Unconditional jump to a known code position (ARM64 B, x86-64 E9 rel32).
void EmitJumpTo(TYantCompiler* compiler, uint64_t target);
// Unconditional forward jump to a label placed later.
void EmitJumpToLabel(TYantCompiler* compiler, uint64_t label);
// Test of the operand against zero and a conditional branch: with sense
// nonzero taken when the operand is zero, with 0 when it is nonzero; target
// a code position, or 0 for a displacement a jump record patches. 1 on
// success (also while measuring), 0 after "Incorrect operand type".
int64_t EmitJumpOnOperand(TYantCompiler* compiler, ExprOperand* operand, uint64_t target,
                          int64_t sense);
// Jumps to a known code position when the operand is true (false). A
// constant operand (Form 0) jumps unconditionally or not at all.
int64_t JumpIfTrue(TYantCompiler* compiler, ExprOperand* operand, uint64_t target);
int64_t JumpIfFalse(TYantCompiler* compiler, ExprOperand* operand, uint64_t target);
// The conditional branch to label that ends at CodePos, where it is the
// whole of a condition that compiled into one comparison and nothing came
// after it, taken the other way and aimed at target (an earlier code
// position): the for loop that tests its condition at its foot goes back
// to its body on it instead of through a jump after it. False, with
// nothing changed, for any other code, while measuring or listing, and on
// a target without TurnBranchBack.
bool TurnBranchBack(TYantCompiler* compiler, uint64_t label, uint64_t target);
// Forward jumps to a label when the operand is false (true).
int64_t JumpIfFalseToLabel(TYantCompiler* compiler, ExprOperand* operand, uint64_t label);
int64_t JumpIfTrueToLabel(TYantCompiler* compiler, ExprOperand* operand, uint64_t label);
// A jump with a zero displacement for a goto (resolved by ResolveLabels);
// advances CodePos also while measuring.
void EmitGotoPlaceholder(TYantCompiler* compiler);
// count consecutive label numbers that no label made from a code position
// can meet (they carry a tag bit above every code position): for the labels
// a statement keeps pending while the statements nested in it take their
// own labels from their code positions. The first of them.
uint64_t NewStatementLabels(TYantCompiler* compiler, uint64_t count);

// No-operation bytes after a statement stretch of n bytes, up to 12 bytes
// on ARM64 and 10 on x86-64 (the debug side file's minimum stretch).
void PadCode(TYantCompiler* compiler, uint64_t n);

inline constexpr const char* kMsgShortJumpFar = "Jump above 255 bytes";
inline constexpr const char* kMsgBranchOutOfReach =
    "A branch of the statement code does not reach its target";

}  // namespace zav

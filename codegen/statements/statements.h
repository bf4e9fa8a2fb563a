// The statement compiler: the walk over a list of statement nodes, the
// statement branches (if, loops, switch, foreach, try), the jump records
// with which statements lay out their control flow, and the release of
// temporaries at statement boundaries.
//
// Labels are 64-bit numbers compared for equality. A statement's label
// base B is CodePos when the walk begins the statement; its own labels are
// B, B + 1, ... A forward jump to a label is a JumpRecord on the compiler's
// JumpList, patched when the label is placed (ResolveJumpsHere); a
// backward jump goes straight to a known code position. While MeasurePass
// is 1 the jump routines emit nothing, keep no record and leave CodePos.
//
// A walk answers a StmtResult; a branch that fails or refuses its statement
// ends the walk with 2, and a failing expression only marks the walk
// failed (the walk goes on and answers 2 at its end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compiler/compiler.h"
#include "codegen/image/debug_records.h"
#include "codegen/lowering/shared_names.h"
#include "codegen/operands/operand_services.h"
#include "codegen/records.h"

namespace zav {

// ---------------------------------------------------------------------------
// Results and node kinds
// ---------------------------------------------------------------------------

namespace StmtResult {
enum : int64_t {
  Done = 1,      // the list compiled to its end, the walk marked no failure
  Failed = 2,    // a branch failed or refused, or the walk marked a failure
  NoTarget = 3,  // a break or continue without enclosing target ended the list
};
}  // namespace StmtResult

// The enclosing label base of the walk over the file-scope statements.
constexpr int64_t kFileScopeBase = -1;
// BreakLabel outside every loop and switch.
constexpr int64_t kNoBreakLabel = -1;

// CondMode: 0 outside a condition; 1 a statement asks for a condition; 3
// the condition compiled itself into jumps to CondFalseLabel (taken when it
// is false), so the statement emits no test of its own.
namespace CondModeWord {
enum : int64_t { None = 0, Asked = 1, Jumped = 3 };
}  // namespace CondModeWord

// ---------------------------------------------------------------------------
// Jump records
// ---------------------------------------------------------------------------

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

// A new record at the head of JumpList with the tag and the label, every
// other field 0; null (nothing made) while measuring.
JumpRecord* AddJumpRecord(TYantCompiler* compiler, uint64_t tag, uint64_t label);
// Patches every pending record of the label to jump to CodePos and drops it.
void ResolveJumpsHere(TYantCompiler* compiler, uint64_t label);
// The same over the list at *head: records of other labels keep their order.
void ResolveJumpRecords(TYantCompiler* compiler, JumpRecord** head, uint64_t label);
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

// The message of an operand a jump cannot test.
inline constexpr const char* kMsgIncorrectOperandType = "Incorrect operand type";
inline constexpr const char* kMsgShortJumpFar = "Jump above 255 bytes";
inline constexpr const char* kMsgBranchOutOfReach =
    "A branch of the statement code does not reach its target";

// The release of temporaries (ReleaseTemporary and the statement's
// temporaries) is the operand services' (operands/operand_services.h,
// operands_release.cpp), which hand the temporaries out.

// ---------------------------------------------------------------------------
// The statement walk
// ---------------------------------------------------------------------------

// Compiles the list from first through next: label base -1 at file scope,
// else the base of the statement or function that owns the list; release 0
// only for the value of a return (its temporary survives the walk).
int64_t CompileStatements(TYantCompiler* compiler, BlockNode* first, int64_t label, int64_t release);
int64_t CompileStatementsThunk(TYantCompiler* compiler, BlockNode* first, int64_t label,
                               int64_t release);
// Compiles the expression between the parser's firstNode and lastNode
// (set from a node's items); the result operand is left in firstNode.
// Nonzero on success.
int64_t CompileNodeExpr(TYantCompiler* compiler, uint64_t* result);
// The neighbours of an operand record in its expression.
inline ExprOperand* PrevRecord(const ExprOperand* r) { return AsOperand(r->base.prev); }
inline ExprOperand* NextRecord(const ExprOperand* r) { return AsOperand(r->base.next); }
// Frees a chain through the word at byte 32 and, first, each record's
// chain through its word at byte 16.
void FreeRecordTree(void* record);

// The expression to compile next, and its result operand afterwards.
inline ExprOperand* CurExprOf(const TYantCompiler* c) { return AsOperand(c->firstNode); }
void SetCurExpr(TYantCompiler* compiler, const BlockNode* node);


// The words the statement compiler clears before every
// expression (the binary-operator generator's chain state) and the
// breakpoint switch of the BP statement.
struct StatementWords {
  uint64_t OpChainState;
  uint64_t BreakpointsOff;
};

// ---------------------------------------------------------------------------
// Try blocks
// ---------------------------------------------------------------------------

// The disarm calls a jump out of try bodies needs before it leaves: one
// ZAV_TryDisarm per try block between TryDepth and the target's depth.
// Nothing when the target lies in the same try body.
void EmitTryExitDisarms(TYantCompiler* compiler, int64_t targetDepth);
// A goto to the named label: a disarm call for every try body around it,
// the jump placeholder, and the jump's entry in the scope's list (its form
// carries the try depth, so that the resolution skips the calls of the try
// bodies the label lies in too).
void EmitGotoWithTryExits(TYantCompiler* compiler, const char* name);


// The counted values a condition holds in the default form, until the
// code that gives them back is emitted (codegen/detail/statements.h).
struct ConditionHold {
  uint64_t calls = 0;
  uint64_t count = 0;
  TempVarRecord* temps[TYantCompiler::kHeldNewTempMax]{};
  uint8_t isVariant[TYantCompiler::kHeldNewTempMax]{};
  // True when the condition left anything to give back.
  bool Any() const { return calls != 0 || count != 0; }
};

}  // namespace zav

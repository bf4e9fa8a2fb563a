// The statement compiler: the walk over a list of statement nodes, the
// statement branches (if, loops, switch, foreach, try), and the release of
// temporaries at statement boundaries. The statements lay out their
// control flow with the jump records of operators/jumps.h.
//
// Labels are 64-bit numbers compared for equality. A statement's label
// base B is CodePos when the walk begins the statement; its own labels are
// B, B + 1, ... A forward jump to a label is a JumpRecord on the compiler's
// JumpList, patched when the label is placed (ResolveJumpsHere); a
// backward jump goes straight to a known code position.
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
#include "codegen/operators/jumps.h"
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

// No-operations up to the target's loop-head alignment (statements_loops.cpp);
// jumpedOver: the code before jumps past them (a for loop that tests its
// condition at its foot), which may take the target's wider alignment.
void AlignLoopHead(TYantCompiler* compiler, bool jumpedOver = false);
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


// The nodes of an asm block, turned into code in statement order
// (inline_asm_emit.cpp). Encodes and appends one instruction or data
// statement: 1, or 0 after a reported refusal (nothing appended).
int64_t EmitAsmStatement(TAsmBinZAV* a, AsmStatementNode* node);
// The code of a get statement: the variable's operand code. 1, or 0 after
// "Couldn't find variable".
int64_t EmitAsmGetStatement(TAsmBinZAV* a, AsmGetNode* node);

}  // namespace zav

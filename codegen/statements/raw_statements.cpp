// The breakpoint statement BP, the iterator call loop and the function
// definition nodes of a body.
#include "codegen/compile_context.h"
#include "codegen/detail/statements.h"
#include "codegen/emitters.h"
#include "codegen/statements/statements.h"

namespace zav {

// The breakpoint statement: int3 (brk #0 on ARM64) while breakpoints are
// on, in both forms; nothing once they are switched off.
int64_t CompileBreakpoint(TYantCompiler* c) {
  if (Cx().StatementWords.BreakpointsOff != 0) return 0;
  uint8_t* out = c->InstrBuf;
  uint64_t n = 0;
  if (CodeIsArm64(c)) {
    Emit32(out, &n, 0xD4200000);  // brk #0
  } else {
    out[n++] = 0xCC;  // int3
  }
  AppendInstr(c, n);
  return 0;
}

// The iterator call loop: the call before every pass of the body, which
// ends when it gives 0; break leaves the loop, continue runs the call again
// (both reach label b, the statement's start).
int64_t CompileIteratorLoop(TYantCompiler* c, StmtWalk* w, BlockNode* node, int64_t b) {
  if (CompileExprOf(c, node) == 0) w->failed = true;
  if (JumpIfFalseToLabel(c, CurExprOf(c), static_cast<uint64_t>(b)) == 0) return StmtResult::Failed;
  ReleaseResultTemp(c, CurExprOf(c));
  LoopTargets targets(c);
  targets.SetBreak(b);
  targets.SetContinue(b, 1);
  (void)CompileStatements(c, node->firstChild, b, 1);
  targets.RestoreBreak();
  targets.RestoreContinue();
  EmitJumpTo(c, static_cast<uint64_t>(b));
  ResolveJumpsHere(c, static_cast<uint64_t>(b));
  return 0;
}

// A function definition among the statements gets no code: the module
// compile driver compiles every function's body from the function list.
int64_t CompileFunctionNode(TYantCompiler*, StmtWalk*, BlockNode*) { return 0; }

}  // namespace zav

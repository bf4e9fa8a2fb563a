// The routines of later rooms that the statement compiler calls, in the
// least form its branches need: the name
// lookup knows no name, the materialisation keeps the operand where it is,
// break and continue jump to their targets, return compiles its value and
// no return sequence, labels and gotos take their places in the scope's
// lists, and the function, iterator, directive, assembler and breakpoint
// nodes compile to nothing.
#include "codegen/detail/statements.h"
#include "codegen/module.h"
#include "codegen/statements.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// Least form: LookupVariable (the name lookup of binary expression
// compilation); no name is known.
int64_t LookupVariable(TYantCompiler* c, ExprOperand* op) {
  const char* name = reinterpret_cast<const char*>(OperandIdentifier(op));
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return 0;
  PrintfToString(text, "%m'4000'Uknown variable %s", HasRealName(name) ? name : "");
  (void)c->ReportError(text);
  (void)PgFreeSized(text);  // our own block
  return 0;
}

// Least form: MaterializeOperand (evaluation into a temporary); the operand
// stays where it is.
int64_t MaterializeOperand(TYantCompiler*, ExprOperand*, int64_t, int64_t) { return 1; }

// Least form: the break branch of the return, break and continue
// statements; the jump to BreakLabel after the disarms of the try bodies it
// leaves.
int64_t CompileBreakStatement(TYantCompiler* c, StmtWalk* w) {
  if (c->BreakLabel == kNoBreakLabel) {
    if (!w->failed) return StmtResult::NoTarget;
    (void)c->ReportError("Unexpected 'break'");
    return StmtResult::Failed;
  }
  EmitTryExitDisarms(c, c->BreakTryDepth);
  EmitJumpToLabel(c, static_cast<uint64_t>(c->BreakLabel));
  return 0;
}

// Least form: the continue branch of the return, break and continue
// statements; the jump to the continue target after the disarms of the try
// bodies it leaves. A switch outside every loop gives continue no target.
int64_t CompileContinueStatement(TYantCompiler* c, StmtWalk* w) {
  if (c->BreakLabel == kNoBreakLabel) {
    if (!w->failed) return StmtResult::NoTarget;
    (void)c->ReportError("Unexpected 'continue'");
    return StmtResult::Failed;
  }
  if (c->ContinueLabel == kNoBreakLabel) {
    (void)c->ReportError("Unexpected 'continue'");
    return StmtResult::Failed;
  }
  EmitTryExitDisarms(c, c->ContinueTryDepth);
  if (c->ContinueIsAddr == 1) {
    EmitJumpTo(c, static_cast<uint64_t>(c->ContinueLabel));
  } else {
    EmitJumpToLabel(c, static_cast<uint64_t>(c->ContinueLabel));
  }
  return 0;
}

// Least form: the return branch of the return, break and continue
// statements; the refusals, and the value compiled as a statement list,
// without storing it or emitting the return sequence.
int64_t CompileReturnStatement(TYantCompiler* c, StmtWalk*, BlockNode* node, int64_t b) {
  if (!InFunction(c)) {
    (void)c->ReportError("Unexpected 'return'");
    return StmtResult::Failed;
  }
  if (node->firstChild != nullptr) (void)CompileStatements(c, node->firstChild, b, 0);
  return 0;
}

// Least form: the function definition nodes of the labels, goto, iterator
// and raw-code statements; no code.
int64_t CompileFunctionNode(TYantCompiler*, StmtWalk*, BlockNode*) { return 0; }

// Least form: the iterator call loop; compiles nothing.
int64_t CompileIteratorLoop(TYantCompiler*, StmtWalk*, BlockNode*, int64_t) { return 0; }

// Least form: the GLOBAL and outfile directives; compile nothing.
int64_t CompileDirective(TYantCompiler*, StmtWalk*, BlockNode*) { return 0; }

// Least form: the assembler, label, goto and BP statements; a label takes
// its place in the scope's list, a goto jumps to it after the disarms of
// the try bodies it leaves, the others compile nothing.
int64_t CompileRawStatement(TYantCompiler* c, StmtWalk*, BlockNode* node) {
  if (node->items == nullptr) return 0;
  const uint64_t word = ItemRecord(node->items);
  if (node->kind == BlockKind::Label && IsRecord(reinterpret_cast<void*>(word))) {
    LabelEntry** list = InFunction(c) ? FuncLabelsHead(c->currentFunction) : &c->LabelList;
    AddLabelEntry(c, list, *reinterpret_cast<const char* const*>(word));
  } else if (node->kind == BlockKind::Goto) {
    EmitGotoWithTryExits(c, reinterpret_cast<const char*>(word));
  }
  return 0;
}

}  // namespace zav

// The routines of later rooms that the statement compiler calls, in the
// least form its branches need: labels and gotos take their places in the
// scope's lists, and the function, iterator, directive, assembler and
// breakpoint nodes compile to nothing.
#include "codegen/detail/statements.h"
#include "codegen/module.h"
#include "codegen/statements/statements.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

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

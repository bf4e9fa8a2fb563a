// The routines of later rooms that the statement compiler calls, in the
// least form its branches need: labels and gotos take their places in the
// scope's lists, breakpoints are compiled, and the assembler nodes compile
// to nothing.
#include "codegen/detail/statements.h"
#include "codegen/module.h"
#include "codegen/statements/statements.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// Least form: the binding mode that the front end copies into a function
// from its parsing state; every function binds its shared globals once
// per module.
uint64_t FuncGlobalBindMode(const FuncRecord*) { return 0; }

// Least form: the assembler, label, goto and BP statements; a label takes
// its place in the scope's list, a goto jumps to it after the disarms of
// the try bodies it leaves, a breakpoint is compiled, the assembler
// statements compile nothing (they wait for the inline assembler).
int64_t CompileRawStatement(TYantCompiler* c, StmtWalk*, BlockNode* node) {
  if (node->kind == BlockKind::Breakpoint) return CompileBreakpoint(c);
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

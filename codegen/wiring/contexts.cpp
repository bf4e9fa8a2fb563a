// The compile contexts, each made with every room's part in one block, and
// their binding to the threads that compile.
#include <new>
#include <type_traits>

#include "codegen/calls/calls_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compile_context.h"
#include "codegen/expressions/expressions_context.h"
#include "codegen/image/image_context.h"
#include "codegen/module/module_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operators/operators_context.h"
#include "codegen/statements/statements_context.h"
#include "codegen/wiring/wiring.h"
#include "memory/memory.h"

namespace zav {

constinit thread_local CompileContext* t_CompileContext = nullptr;

namespace {

// The context of a thread with no compiler, made when first reached; it
// lasts as long as the process.
constinit thread_local CompileContext* t_OwnContext = nullptr;

// A context and the parts of the rooms, in one block; the context comes
// first, so its address is the block's.
struct ContextBlock {
  CompileContext Context;
  zav::OperatorTables OperatorTables;
  LoweringContext Lowering;
  CodeBufferContext CodeBuffer;
  ImageContext Image;
  StatementsContext Statements;
  ModuleContext Module;
  OperandsContext Operands;
  OperatorsContext Operators;
  CallsContext Calls;
  ExpressionsContext Expressions;
};
static_assert(std::is_standard_layout_v<ContextBlock>);

CompileContext* MakeContext() {
  void* memory = AllocS(sizeof(ContextBlock));  // a refusal ends the process
  auto* block = new (memory) ContextBlock();
  CompileContext& cx = block->Context;
  cx.OperatorTables = &block->OperatorTables;
  cx.Lowering = &block->Lowering;
  cx.CodeBuffer = &block->CodeBuffer;
  cx.Image = &block->Image;
  cx.Statements = &block->Statements;
  cx.Module = &block->Module;
  cx.Operands = &block->Operands;
  cx.Operators = &block->Operators;
  cx.Calls = &block->Calls;
  cx.Expressions = &block->Expressions;
  return &cx;
}

// Gives back what the records hold (as the start of a compilation does).
void EmptyRecords(CompileContext* cx) {
  BeginCompilation(*cx);
  ReleaseFuncExtraWords(*cx);
}

}  // namespace

CompileContext& ThreadOwnCompileContext() {
  if (t_OwnContext == nullptr) t_OwnContext = MakeContext();
  return *t_OwnContext;
}

CompileContext* NewCompileContext() {
  CompileContext* cx = MakeContext();
  cx->outer = t_CompileContext;
  t_CompileContext = cx;
  return cx;
}

void ReleaseCompileContext(CompileContext* cx) {
  if (cx == nullptr) return;
  for (CompileContext** link = &t_CompileContext; *link != nullptr; link = &(*link)->outer) {
    if (*link == cx) {
      *link = cx->outer;
      break;
    }
  }
  EmptyRecords(cx);
  auto* block = reinterpret_cast<ContextBlock*>(cx);
  block->~ContextBlock();
  (void)FreeS(block);  // our own block
}

}  // namespace zav

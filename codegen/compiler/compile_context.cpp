// The compile contexts and their binding to the threads that compile.
#include <new>

#include "codegen/compile_context.h"
#include "memory/memory.h"

namespace zav {

constinit thread_local CompileContext* t_CompileContext = nullptr;

namespace {

// The context of a thread with no compiler, made when first reached; it
// lasts as long as the process.
constinit thread_local CompileContext* t_OwnContext = nullptr;

CompileContext* MakeContext() {
  void* block = AllocS(sizeof(CompileContext));  // a refusal ends the process
  return new (block) CompileContext();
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
  cx->~CompileContext();
  (void)FreeS(cx);  // our own block
}

FunctionState& CompiledFunctionState(const TYantCompiler* c) { return c->Context->FunctionState; }
FunctionState& CompiledFunctionState() { return Cx().FunctionState; }
CallTransferState& CompiledCallTransfer() { return Cx().CallTransfer; }
const int64_t* CompiledCArgRegs(const TYantCompiler* c) { return c->Context->ModuleState.CArgRegs; }

}  // namespace zav

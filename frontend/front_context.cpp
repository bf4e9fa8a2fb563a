// The front-end contexts and their binding to the threads that parse.
#include <new>

#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

constinit thread_local FrontEndContext* t_FrontEndContext = nullptr;

namespace {

// The context of a thread with no parser, made when first reached; it lasts
// as long as the process.
constinit thread_local FrontEndContext* t_OwnContext = nullptr;

FrontEndContext* MakeContext() {
  void* block = AllocS(sizeof(FrontEndContext));  // a refusal ends the process
  return new (block) FrontEndContext();
}

// The context this thread's code reaches, with its expression words.
void Reach(FrontEndContext* fx) {
  t_FrontEndContext = fx;
  t_ExprGlobals = fx != nullptr ? &fx->Expr : nullptr;
}

// Gives back what the records hold (as the start of a parse does).
void EmptyRecords(FrontEndContext* fx) {
  ResetDeclWords(*fx);
  ResetDeclarators(*fx);
  ResetPunctuationWords(*fx);
  ResetDeclHelpers(*fx);
  ResetClassSemantics(*fx);
  fx->Out.Release();
  // The parser's release gave its cells back; the table goes with them.
  if (fx->Cells.entries != nullptr) FreeBlock(fx->Cells.entries);
  if (fx->Decl.thisObjectVar != nullptr) FreeBlock(fx->Decl.thisObjectVar);
  ArenaRewriteState& arena = fx->ArenaRewrite;
  if (arena.tables != nullptr) FreeBlock(arena.tables);
  arena.tables = nullptr;
  arena.varCount = arena.fieldCount = 0;
  // Last: the parser's release walked the records that lie there.
  ReleaseBuiltinBlocks(fx->BuiltinBlocks);
}

}  // namespace

FrontEndContext& ThreadOwnFrontEndContext() {
  if (t_OwnContext == nullptr) t_OwnContext = MakeContext();
  return *t_OwnContext;
}

FrontEndContext* NewFrontEndContext() {
  FrontEndContext* fx = MakeContext();
  fx->outer = t_FrontEndContext;
  Reach(fx);
  return fx;
}

void ReleaseFrontEndContext(FrontEndContext* fx) {
  if (fx == nullptr) return;
  for (FrontEndContext** link = &t_FrontEndContext; *link != nullptr; link = &(*link)->outer) {
    if (*link == fx) {
      *link = fx->outer;
      break;
    }
  }
  Reach(t_FrontEndContext);
  EmptyRecords(fx);
  fx->~FrontEndContext();
  FreeBlock(fx);
}

}  // namespace zav

// The further words of function records: words that the code generators
// hang from a record's last compiler word, all freed when the compiler is
// released. The compilation's context holds the chain of their blocks.
#include "codegen/records.h"
#include "codegen/compile_context.h"
#include "memory/memory.h"

namespace zav {

// The further words of many records lie in one S-heap block: a compile
// declares hundreds of functions (the built-in classes' methods among
// them), and one block a record cost an allocation each. The compilation's
// context chains the blocks, the newest first.
constexpr uint64_t kExtraWordsPerBlock = 64;

struct ExtraBlock {
  ExtraBlock* next;
  uint64_t used;  // records' words handed out from the block
  uint64_t words[kExtraWordsPerBlock][kFuncExtraWordCount];
};

uint64_t* FuncExtraWords(FuncRecord* f) {
  auto* words = reinterpret_cast<uint64_t*>(f->compilerWords[kFuncWordsInRecord]);
  if (words != nullptr) return words;
  ExtraBlock* block = Cx().ExtraBlocks;
  if (block == nullptr || block->used == kExtraWordsPerBlock) {
    auto* fresh = static_cast<ExtraBlock*>(AllocSFill(sizeof(ExtraBlock), 0));  // a refusal ends the process
    fresh->next = block;
    Cx().ExtraBlocks = fresh;
    block = fresh;
  }
  words = block->words[block->used++];
  f->compilerWords[kFuncWordsInRecord] = reinterpret_cast<uint64_t>(words);
  return words;
}

void ReleaseFuncExtraWords(CompileContext& cx) {
  for (ExtraBlock* b = cx.ExtraBlocks; b != nullptr;) {
    ExtraBlock* next = b->next;
    (void)FreeS(b);  // our own block
    b = next;
  }
  cx.ExtraBlocks = nullptr;
}

}  // namespace zav

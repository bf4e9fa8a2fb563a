// The further words of function records: blocks that the code generators
// hang from a record's last compiler word, all freed when the compiler is
// released. The compilation's context holds the chain of its blocks.
#include "codegen/records.h"
#include "codegen/compile_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

// A block of further function-record words: the chain link, then the words.
struct ExtraBlock {
  ExtraBlock* next;
  uint64_t words[kFuncExtraWordCount];
};

uint64_t* FuncExtraWords(FuncRecord* f) {
  auto* words = reinterpret_cast<uint64_t*>(f->compilerWords[kFuncWordsInRecord]);
  if (words != nullptr) return words;
  auto* block = static_cast<ExtraBlock*>(AllocS(sizeof(ExtraBlock)));  // a refusal ends the process
  g_StrUtil.ZeroMem(block, sizeof(ExtraBlock));
  block->next = Cx().ExtraBlocks;
  Cx().ExtraBlocks = block;
  f->compilerWords[kFuncWordsInRecord] = reinterpret_cast<uint64_t>(block->words);
  return block->words;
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

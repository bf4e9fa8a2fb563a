// The further words of function records: blocks that the code generators
// hang from a record's last compiler word, all freed when the compiler is
// released. Compilations are serialised, so one process-wide chain holds
// every block of the current one.
#include "codegen/records.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

// A block: the chain link, then the words.
struct ExtraBlock {
  ExtraBlock* next;
  uint64_t words[kFuncExtraWordCount];
};

ExtraBlock* g_ExtraBlocks = nullptr;

}  // namespace

uint64_t* FuncExtraWords(FuncRecord* f) {
  auto* words = reinterpret_cast<uint64_t*>(f->compilerWords[kFuncWordsInRecord]);
  if (words != nullptr) return words;
  auto* block = static_cast<ExtraBlock*>(AllocS(sizeof(ExtraBlock)));  // a refusal ends the process
  g_StrUtil.ZeroMem(block, sizeof(ExtraBlock));
  block->next = g_ExtraBlocks;
  g_ExtraBlocks = block;
  f->compilerWords[kFuncWordsInRecord] = reinterpret_cast<uint64_t>(block->words);
  return block->words;
}

void ReleaseFuncExtraWords() {
  for (ExtraBlock* b = g_ExtraBlocks; b != nullptr;) {
    ExtraBlock* next = b->next;
    (void)FreeS(b);  // our own block
    b = next;
  }
  g_ExtraBlocks = nullptr;
}

}  // namespace zav

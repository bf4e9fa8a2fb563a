// The assembler language's calls into the compiler that owns its blocks:
// through the compiler's table when it set one, else through the least
// forms.
#include "asm/detail/lang.h"
#include "asm/detail/services.h"

namespace zav {
namespace {

const AsmCompilerServices& Services(const TAsmBinZAV* a) {
  return a->services != nullptr ? *a->services : kAsmLeastServices;
}

}  // namespace

int64_t FinishAsmInstruction(TAsmBinZAV* a, AsmMnemonic* forms) {
  const int64_t r = Services(a).finishInstruction(a, forms);
  // A forward reference belongs to the statement that made it.
  if (r != ScanError) a->labelRef = nullptr;
  return r;
}

int64_t AddAsmStatementNode(TAsmBinZAV* a, const uint8_t* bytes, int64_t count) {
  return Services(a).addStatementNode(a, bytes, count);
}

int64_t MarkAsmInstructionSeen(TAsmBinZAV* a, TSyntax* s, IrpNode* node) {
  return Services(a).markInstructionSeen(a, s, node);
}

int64_t BindAsmLabel(TAsmBinZAV* a) { return Services(a).bindLabel(a); }

int64_t InlineAsmConstantHook(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length) {
  return Services(a).bindWord(a, s, word, length);
}

}  // namespace zav

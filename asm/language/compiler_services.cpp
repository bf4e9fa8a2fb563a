// The assembler language's calls into the compiler that owns its blocks:
// through the compiler's table when it set one. An object that no compiler
// owns keeps no statements: its lines are checked and dropped, its code
// labels and words go on as the assembler's own.
#include "asm/detail/lang.h"

namespace zav {
namespace {

int64_t DropInstruction(TAsmBinZAV* a, AsmMnemonic* forms) {
  if (forms == nullptr) {
    if (a->syntax != nullptr) AsmSyntaxError(a->syntax, "Incomplete assembler instruction");
    return ScanError;
  }
  FreeAsmFixup(a->jumpTarget);
  a->jumpTarget = nullptr;
  (void)AsmResetOperands(a);
  a->instructionSeen = 0;
  return ScanPass;
}

int64_t DropData(TAsmBinZAV* a, const uint8_t*, int64_t count) {
  a->locCounter += count;
  return a->locCounter;
}

int64_t NoMark(TAsmBinZAV*, TSyntax*, IrpNode*) { return ScanDone; }

int64_t NoLabel(TAsmBinZAV* a) {
  if (a->syntax != nullptr) Pop(a->syntax);
  return ScanDone;
}

const AsmCompilerServices kNoCompiler = {&DropInstruction, &DropData, &NoMark, &NoLabel, &AsmUnboundName};

const AsmCompilerServices& Services(const TAsmBinZAV* a) {
  return a->services != nullptr ? *a->services : kNoCompiler;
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

int64_t AsmNumberWord(TAsmBinZAV* a, TSyntax* s, uint64_t value) {
  return a->target == 0 ? OnAsmNumber(s, nullptr, 1, value) : OnArmNumber(s, nullptr, 1, value);
}

}  // namespace zav

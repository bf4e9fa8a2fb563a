// The compiler's side of asm blocks as far as it exists: an assembler
// object whose compiler set no services of its own reads its lines through
// these, and no statement reaches a block.
#include "asm/detail/lang.h"
#include "asm/detail/services.h"

namespace zav {
namespace {

// Least form: FinishAsmInstruction (the statement node of an assembled
// line); no node is made: the instruction's record is checked, the line's
// jump target released and the operand state reset.
int64_t LeastFinishInstruction(TAsmBinZAV* a, AsmMnemonic* forms) {
  if (forms == nullptr) {
    if (a->syntax != nullptr) SyntaxError(a->syntax, "Incomplete assembler instruction");
    return ScanError;
  }
  FreeAsmFixup(a->jumpTarget);
  a->jumpTarget = nullptr;
  (void)AsmResetOperands(a);
  a->instructionSeen = 0;
  return ScanPass;
}

// Least form: AddAsmStatementNode (the data statement of a block); only
// the location advances.
int64_t LeastAddStatementNode(TAsmBinZAV* a, const uint8_t*, int64_t count) {
  a->locCounter += count;
  return a->locCounter;
}

// Least form: MarkAsmInstructionSeen (the single-line form of an asm
// block); nothing is marked.
int64_t LeastMarkInstructionSeen(TAsmBinZAV*, TSyntax*, IrpNode*) { return ScanDone; }

// Least form: BindAsmLabel (a code label of the block); no label is made,
// the line-name context is popped.
int64_t LeastBindLabel(TAsmBinZAV* a) {
  if (a->syntax != nullptr) Pop(a->syntax);
  return ScanDone;
}

// Least form: InlineAsmConstantHook (the compiler's constants and script
// variables as operands); every word goes on to the assembler's names.
int64_t LeastBindWord(TAsmBinZAV* a, TSyntax* s, const char* word, uint64_t length) {
  return AsmUnboundName(a, s, word, length);
}

}  // namespace

const AsmCompilerServices kAsmLeastServices = {
    &LeastFinishInstruction, &LeastAddStatementNode, &LeastMarkInstructionSeen, &LeastBindLabel, &LeastBindWord,
};

// Least form: AsmDisassemble (the disassembler of the assembler object);
// it takes no byte, so a listing line carries the offset and the bytes
// only.
int64_t AsmDisassemble(TAsmBinZAV*, const uint8_t*, char* text, int64_t, int64_t) {
  if (text != nullptr) *text = 0;
  return 0;
}

}  // namespace zav

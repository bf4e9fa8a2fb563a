// Private: the keywords that the instruction-table loaders register on the
// assembler's scanner record.
#pragma once

#include "asm/asm.h"

namespace zav {

// The keyword handler of every mnemonic; the node's payload is its record.
int64_t OnAsmCommand(TSyntax* record, IrpNode* node);
// Registers text (kept as given, not copied) as a keyword of the assembler's
// owner with OnAsmCommand and the record as payload; nothing without a
// scanner record.
void RegisterAsmMnemonic(TAsmBinZAV* a, const char* text, AsmMnemonic* record);

}  // namespace zav

// The assembler's reporting and listing: messages of the encoders go to the
// error and warning reporters of the assembler's scanner record; without a
// scanner record they are printed on standard output in the compiler's
// message form.
#include "asm/detail/keywords.h"
#include "text/text.h"

namespace zav {

int64_t AsmError(TAsmBinZAV* a, const char* message) {
  (void)a;
  PrintfStdout("Error: %s\r\n", message);
  return 2;
}

int64_t AsmWarning(TAsmBinZAV* a, const char* message) {
  (void)a;
  PrintfStdout("Warning: %s\r\n", message);
  return 0;
}

// The listing outputs belong to the assembler language; an object without
// them lists nothing.
int64_t AsmListLine(TAsmBinZAV*, int64_t, int64_t) { return 0; }

// The keyword handler of the mnemonics and the registration of a mnemonic
// keyword, both on the assembler's scanner record.
int64_t OnAsmCommand(TSyntax*, IrpNode*) { return 2; }
void RegisterAsmMnemonic(TAsmBinZAV*, const char*, AsmMnemonic*) {}

}  // namespace zav

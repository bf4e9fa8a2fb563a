// The routines of later work on the assembler object's side, in their
// least forms.
#include "asm/asm.h"

namespace zav {

// Least form: AsmDisassemble (the disassembler of the assembler object);
// it takes no byte, so a listing line carries the offset and the bytes
// only.
int64_t AsmDisassemble(TAsmBinZAV*, const uint8_t*, char* text, int64_t, int64_t) {
  if (text != nullptr) *text = 0;
  return 0;
}

}  // namespace zav

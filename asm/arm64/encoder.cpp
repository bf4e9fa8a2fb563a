// The ARM side of the instruction encoders: the ARM table loader, the form
// encoder of ARM assembler instructions and the ARM64 lowering of the code
// generator's requests. Until they are built, the loader loads nothing (the
// assembler then knows no ARM mnemonic) and both encoders refuse every
// instruction, so an ARM request fails cleanly with result 2.
#include "asm/asm.h"

namespace zav {

// Least form: the ARM instruction table loader (Asm/instruc7.txt and
// instruc8.txt); loads nothing.
int64_t LoadArmTable(TAsmBinZAV*) { return 0; }

// Least form: the form encoder of ARM assembler instructions; refuses all.
int64_t EncodeArm64(TAsmBinZAV* a, AsmMnemonic*) {
  a->byteCount = 0;
  return 2;
}

// Least form: the ARM64 lowering of the code generator's requests; refuses all.
int64_t LowerArm64Op(TAsmBinZAV* a, int64_t) {
  a->byteCount = 0;
  return 2;
}

}  // namespace zav

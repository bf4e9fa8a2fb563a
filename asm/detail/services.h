// Private: the least forms of the compiler's side of asm blocks, used by an
// assembler object whose compiler set no services.
#pragma once

#include "asm/asm.h"

namespace zav {

extern const AsmCompilerServices kAsmLeastServices;

}  // namespace zav

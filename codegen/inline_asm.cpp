// The asm and asma blocks: script names in assembler operands and the
// emission of asm statements.
#include "codegen/codegen.h"

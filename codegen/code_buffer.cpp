// The code buffer and emit map, data references, relocations, call fixups,
// labels and debug records.
#include "codegen/codegen.h"

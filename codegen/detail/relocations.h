// Private to codegen/: the growth steps the relocation table and the data
// reference queues share with the relocation step of EmitCode.
#pragma once

#include <cstdint>

#include "codegen/compiler.h"

namespace zav {

// Room for `more` entries after the count: from 64 entries, doubling until
// they fit.
void RelocReserve(TYantCompiler* compiler, uint64_t more);
// Appends a code entry {site, kind, 0, 0}; the room must be reserved.
void RelocAppend(TYantCompiler* compiler, uint64_t site, uint64_t kind);

}  // namespace zav

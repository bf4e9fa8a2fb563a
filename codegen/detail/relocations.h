// Private to codegen/: the growth steps the relocation table and the data
// reference queues share with the relocation step of EmitCode.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

// Room for `more` entries after the count: from 64 entries, doubling until
// they fit.
void RelocReserve(TYantCompiler* compiler, uint64_t more);
// Appends a code entry {site, kind, 0, 0}; the room must be reserved.
void RelocAppend(TYantCompiler* compiler, uint64_t site, uint64_t kind);
// The end of the newest relocation entry's 4-byte field (its site + 4); 0
// while the table is empty or not kept.
uint64_t NewestRelocEnd(const TYantCompiler* compiler);
// Appends value to a list of 64-bit words in an S-heap block that grows
// into a new block (firstCapacity entries, then doubling), the old one
// copied and freed.
void AppendWord(uint64_t** list, uint64_t* count, uint64_t* capacity, uint64_t firstCapacity,
                uint64_t value);

}  // namespace zav

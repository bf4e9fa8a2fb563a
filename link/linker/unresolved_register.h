// The register of unresolved function imports of one link: one
// UnresolvedName per distinct import name (its reference count and the
// inputs that refer to it) and one UnresolvedSite per place in the merged
// code or data that must later receive the function's address.
//
// Contract: names are told apart by their text, not by their offsets; an
// offset at or beyond the string table's size reads as the empty name. The
// register holds at most kUnresolvedNameRoom names and kUnresolvedSiteRoom
// sites: a new name beyond that is not recorded at all, a site beyond that
// is dropped while its name still counts. Entries keep the order in which
// names were first recorded. Nothing is printed.
#pragma once

#include <cstdint>

#include "link/linker/link_state.h"

namespace zav::link {

// What an unresolved site is.
constexpr uint32_t kUnresolvedCodeField = 1;   // 4-byte field that holds a code offset
constexpr uint32_t kUnresolvedPcrelField = 2;  // 4-byte displacement of a call or lea
constexpr uint32_t kUnresolvedDataSlot = 3;    // 8-byte function pointer in the data
constexpr uint32_t kUnresolvedForeignSlot = 4; // 8-byte slot foreign code calls through

void RecordUnresolvedImport(UnresolvedName* names, uint64_t* nameCount, UnresolvedSite* sites,
                            uint64_t* siteCount, const SbinStrTab* strtab, uint32_t nameOffset,
                            int64_t inputIndex, uint32_t kind, uint64_t site);

// The input whose block of merged import records holds record k, or -1.
int64_t ModuleOfImport(const uint32_t* moduleImportBase, const SbinHeader* moduleHeaders, int64_t inputCount,
                       uint64_t k);

}  // namespace zav::link

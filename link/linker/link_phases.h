// The phases of LinkSbinModules, each over the one LinkState of the link,
// in the order the linker runs them (module_linker.cpp). A phase answers
// false when it ends the link (it has said why, where there is anything to
// say); the linker then releases the state and answers 0.
#pragma once

#include <cstdint>

#include "link/arm64/arm64_code.h"
#include "link/linker/link_state.h"

namespace zav::link {

// Messages of the linker, all on the standard error stream.
void LinkSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The line of a link that ran out of memory.
void LinkNoMemory();

// ---- Initialiser chain (init_chain.cpp) --------------------------------------
// True when an input's code (n bytes) begins with a module initialiser.
bool BeginsWithModuleInit(uint32_t arch, const uint8_t* code, uint64_t n);
// Counts the inputs with an initialiser and reserves the chain after the
// inputs' code (its length added to codeSize, its symbol to symbolTotal).
void ReserveInitChain(LinkState* s);
// Writes the chain at initChainOffset and appends its symbol.
bool GenerateInitChain(LinkState* s);

// ---- Pointer rebasing (pointer_rebase.cpp) --------------------------------------
void RebasePointers(LinkState* s);

// ---- Multiple definitions and deduplication (definitions.cpp) ------------------
bool CheckMultipleDefinitions(LinkState* s);
// Some data symbol of the name is common; some data import names it.
bool LinkNameHasCommon(const LinkState& s, const char* name);
bool LinkNameHasDataImport(const LinkState& s, const char* name);
void DemoteDuplicateDefinitions(LinkState* s);

// ---- Common data and data and thread-local imports (data_imports.cpp) ----------
void PromoteCommonData(LinkState* s);
bool BindDataSlotImports(LinkState* s);
bool BindCodeDataImports(LinkState* s);
bool BindTlsImports(LinkState* s);

// ---- Duplicate globals (duplicate_globals.cpp) ----------------------------------
bool MergeDuplicateGlobals(LinkState* s);

// ---- The linked SBIN (linked_writer.cpp) ---------------------------------------
// Writes the file and prints the summary line; false when the file could
// not be created or written whole (the partial file is then removed).
bool WriteLinkedSbin(LinkState* s);

// ---- Shared by the phases --------------------------------------------------------
// Appends a relocation at index relocTotal; the table has room (grown first).
void AppendLinkReloc(LinkState* s, uint32_t site, uint32_t kind, uint32_t symbol, uint32_t section);
// Grows the relocation table by room records (zeroed past relocTotal).
bool GrowLinkRelocs(LinkState* s, uint64_t room);
// The input whose range in the merged code (code true) or data (its offset
// there up to that plus its size) holds the offset, or -1.
int64_t InputOfOffset(const LinkState& s, uint64_t offset, bool code);

// ---- Function imports (function_imports.cpp) and stub redirects (stub_redirects.cpp)
// The extern function imports: each site gets its function's code offset
// (x86-64) or a bl to it (ARM64); false when an ARM64 site cannot take it.
bool LinkExternFunctionImports(LinkState* s);
// Code-base references to a listed local copy reach its larger definition.
bool LinkCodeBaseRedirects(LinkState* s);
// The PCREL and weak function imports; false on a weak import that is no
// lea and on any unresolved ARM64 import.
bool LinkPcrelFunctionImports(LinkState* s);

// ---- Native vtable entries and thunk relocations (vtable_entries.cpp) -----------
bool LinkNativeVtableEntries(LinkState* s);

// ---- Function-table sub-tables and native imports (function_tables.cpp) -------
bool LinkFunctionTables(LinkState* s);

// ---- Unresolved imports, allow-list and trap stubs (unresolved_imports.cpp) ---
bool LinkUnresolvedImports(LinkState* s);

}  // namespace zav::link

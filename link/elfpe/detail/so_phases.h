// The phases of the AArch64 shared-object and PIE writer that its own files
// bring (private to link/elfpe/): reading the SBIN, import binding, exports
// and the entry table, the TLS layout, the layout record and the ELF
// tables. Each phase that can fail prints its one message and answers 0.
#pragma once

#include <cstdint>

#include "link/elfpe/so_state.h"

namespace zav::elfpe {

// Reads the whole SBIN into w.sbin and fills the view: 1, or 0 (after the
// message, except for a short read).
[[nodiscard]] int64_t ReadSoInput(SoWriter& w);

// Counts the method-table words, allocates the import tables and the entry
// table and reads the -libsyms list once per process: 1, or 0.
[[nodiscard]] int64_t AllocateSoTables(SoWriter& w, const char* libsymsPath);
// Sorts every import record into the entry table, the C-import list or the
// trap list.
void ClassifyImports(SoWriter& w);
// In shared-object mode with trap stubs, the two C imports the trap routine
// calls; in both modes the report of the trap-bound functions.
void AddTrapImports(SoWriter& w);
// Appends an entry-table entry unless the offset is there: its index, or -1
// when the table has no room.
int64_t InsertEntry(SoWriter& w, uint64_t codeOffset);
// The first entry stub whose target is the code offset, or -1.
int64_t FindEntry(const SoWriter& w, uint64_t codeOffset);

// The functions named by data-section method-table words into the entry
// table.
int64_t AddMethodTableEntries(SoWriter& w);
// The -entry and -needed texts: 1, or 0 after a message.
[[nodiscard]] int64_t ParseExportsAndNeeded(SoWriter& w);
// The RELATIVE count of the data relocations and the exec tables, then the
// g_So words: 1, or 0 when a data relocation lies outside the data.
[[nodiscard]] int64_t CountRelatives(SoWriter& w);

// The argument adapters of the entries whose functions take floating-point
// values (entryPlans, nAdapters).
void PlanEntryAdapters(SoWriter& w);
// The text segment up to the TLS image.
void LayOutText(SoWriter& w);
// Slots of the thread-local variables and the TLS image size: 1, or 0
// after a message.
[[nodiscard]] int64_t LayOutTls(SoWriter& w);
// textEnd, the data segment and the file tail.
void LayOutData(SoWriter& w);

// The trap stubs, their messages and the trap routine.
void WriteTrapArea(SoWriter& w);
// ELF header, program headers, note, .dynstr, .dynsym, .hash and .rela.dyn
// (with the exec table): 1, or 0 after a message.
[[nodiscard]] int64_t WriteElfTables(SoWriter& w);
// .dynamic, the generated code, the module code, .shstrtab, the section
// headers, the module data and the TLS image: 1, or 0 after a message.
[[nodiscard]] int64_t WriteSoBody(SoWriter& w);
// The file, the PIE's debug section, the build-id, the .emap and the
// summary line: 1, or 0 after a message.
[[nodiscard]] int64_t WriteSoFile(SoWriter& w);

// Releases every buffer of the run.
void ReleaseSoWriter(SoWriter& w);

}  // namespace zav::elfpe

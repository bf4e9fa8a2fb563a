// The module linker: several SBIN objects joined into one linked SBIN with a
// single code section, data section, bss, symbol, import, relocation and
// string table (the driver's link modes).
//
// LinkSbinModules reads every input whole and checks it (its length against
// what its header describes, a terminated string table, the magic, one
// architecture for all), lays out the merged code, data and bss, merges the
// records, chains the module initialisers under __zav_module_inits, adds
// the module text table and its symbols, rebases pointers, refuses data
// names defined twice and demotes duplicate definitions, promotes commons
// and binds data-slot, code data and thread-local imports, points the code
// at a common's definition, fills native method-table slots and each
// input's function-table sub-table, reports what stayed unresolved (a link
// fails on it only when ZAV_LINK_STRICT names an allow-list that lacks a
// name; in x86-64 links every unresolved site gets a trap stub that ends
// the program with status 127), and writes the linked SBIN with the merged
// debug section of its inputs. Every message goes to the standard error
// stream.
//
// Contract: 1 when the linked SBIN was written whole and its summary line
// printed; 0 when the link failed, most failures with a line first. The
// output file is created only once every earlier step has succeeded, so a
// failed link leaves a file of that name untouched; a failed write removes
// the partial file. Not reentrant (link_state.h).
#pragma once

#include <cstdint>

#include "link/linker/link_state.h"

namespace zav::link {

int64_t LinkSbinModules(const char* const* inputPaths, int64_t inputCount, const char* outputPath);

}  // namespace zav::link

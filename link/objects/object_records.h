// The relocation and import records of an object, made from the tables the
// compiler leaves beside its code and data.
//
// In this compiler the tables are: the prologue sites that load the data
// base (the code's references to the start of the module's function-table
// sub-table), the module's fn_table slots (native slots), the call fixups,
// the data slots that must receive a function's address (method-table
// slots and initialiser function pointers), the data slots that must
// receive an extern variable's address, the code's references to extern
// variables and the call records of calls to imported classes. Method
// tables carry no code offsets of their own here: every slot is a data
// slot of a function, which the object imports by name.
//
// Contract: the writer calls BuildSbinImports first and BuildSbinRelocs
// second, once per object, after the symbols and the string table were
// built. BuildSbinRelocs changes the compiler's relocation table and data
// for good. The import records live in one process-wide array that the
// next object replaces; only one object is built at a time.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/records.h"
#include "link/sbin_bytes.h"

namespace zav::link {

// Completes the relocation table in place: the data-base references, the
// function-pointer words of the data, and no repeated code-base record.
// The number of records now in the table.
uint64_t BuildSbinRelocs(TYantCompiler* compiler, uint64_t codeSize, uint64_t dataSize);
// Stores the code offset of every global function with a data slot index
// into its slot (when the slot lies inside the data and is still 0) and
// adds one code-base record per word written.
void AddTableCodeBaseRelocs(TYantCompiler* compiler, uint64_t codeSize, uint64_t dataSize);
// The import records into a new array (SbinImportRecords) and their names
// into the table: the number of records; 0 leaves the array as it was.
// UINT64_MAX when the array or a name buffer cannot be had.
uint64_t BuildSbinImports(TYantCompiler* compiler, SbinStrTab* strtab);
// 1 when the call reaches a named function that is not compiled here (or
// is marked external) at a site other than 0 and -1.
int64_t IsImportedCall(const CallRecord* call);
// The function's native symbol name into out (1152 bytes), its text
// ("Class::name" for a function of a class) composed in name (1024 bytes).
void MakeImportName(TYantCompiler* compiler, const FuncRecord* f, char* name, char* out);
// Record index of the array as {name, 0, flags, site}, little-endian.
void PutSbinImport(uint8_t* array, uint64_t index, uint32_t name, uint32_t flags, uint64_t site);
// The import records of the last object built (null before the first).
const uint8_t* SbinImportRecords();

inline constexpr uint64_t kImportBuildFailed = ~uint64_t{0};

}  // namespace zav::link

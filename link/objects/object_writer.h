// The object writer: one parsed module compiled and written as an SBIN
// object (the compile driver's -off sbin).
//
// CompileToSbin runs the code generation itself with a side file open for
// the compiler's debug records (the output path with ".dbg.tmp" appended,
// made fresh for the call and removed on every way out), then builds the
// symbols (the data anchor, the bss anchor when a native module has bss,
// the functions sorted by code offset and sized, the data globals, the
// methods), the import and relocation records and the string table, and
// writes header, code, data, relocations, symbols, imports, strings and,
// when the compiler left debug records, the DBGE section; then it prints
// "SBIN written: ...". A progress trace goes unbuffered to descriptor 2.
//
// Contract: 1 when the object was written. 0 when the compile failed (the
// compiler reported it; a compile that reported errors adds "Compilation
// unsuccesful"), when a table cannot be had, or when the output cannot be
// opened or a write to it fails: the partial file is then removed, the
// summary line is not printed, and an earlier file at the path is left
// alone unless the output had been opened. The compiler's side-file handle
// is 0 again on return; the relocation table keeps the object's records.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "link/sbin_format.h"

namespace zav::link {

int64_t CompileToSbin(TYantCompiler* compiler, const char* outputPath);

// Where the writer's error lines go (the driver's compile-error report;
// by default the standard error stream).
using SbinErrorReport = void (*)(const char* text);
void SetSbinErrorReport(SbinErrorReport report);

// The function symbols of the module: those at or beyond the code size
// dropped, the rest sorted by code offset (stable), each sized to the next
// one (the last to the code size) and made global unless it is a stub of
// at most 16 bytes holding add rsp, 8; ret. The number kept.
uint64_t SizeFunctionSymbols(SbinSymbol* symbols, uint64_t count, const uint8_t* code, uint64_t codeSize);

// Moves the records of symbol 0 whose field lies in the bss (a 32-bit code
// field of kind 4 or 6, in ARM64 code the adrp+add pair of a kind 6, a
// 64-bit data word of kind 1 holding 0x40000000 + an offset below
// 0x40000000) onto the bss anchor (symbol 1): the field keeps the offset.
// The number moved.
uint32_t MoveBssReferences(TYantCompiler* compiler, uint64_t relocCount, uint64_t codeSize, uint64_t dataSize);

}  // namespace zav::link

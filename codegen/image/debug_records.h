// The debug side file: the records a compilation writes beside its image
// while the file is open (the code stretch of each expression statement,
// the directives, the functions and their variables), and the patches of
// words written earlier.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"

namespace zav {

// One record of the debug side file: Kind, Value, Line, a zero word, the
// code position, and one or three further words in the 48- and 64-byte
// records.
struct DgRecord {
  uint64_t Kind;
  uint64_t Value;
  uint64_t Line;
  uint64_t Zero;
  uint64_t CodeOff;
  uint64_t More[3];
};
static_assert(sizeof(DgRecord) == 64);
// Appends the first size bytes of the record to DgFile: in native code the
// fourth word 0 and, with the flag, the fifth CodePos, then the first 40
// bytes and zero words up to size; in the default form the bytes as given.
// False after a short write.
bool WriteDgRecord(TYantCompiler* compiler, DgRecord* record, uint64_t size, bool codeOffset);
// The 32-bit patch of a word of a record written earlier; the file
// position stays.
void PatchDgWord(TYantCompiler* compiler, int64_t recordPos, uint64_t wordOffset, uint64_t value);

// Side-file helpers: the position a record will take, and a 40-, 48- or
// 64-byte record {kind, value, line} written with the code position.
int64_t DgPosition(TYantCompiler* c);
// With codeWord the record's code word holds CodePos also in the default
// form (which writes records as given).
int64_t DgWrite(TYantCompiler* c, uint64_t kind, uint64_t value, uint64_t line, uint64_t size = 40,
                bool codeWord = false);
// The record's Value (byte 8) patched to the 32-bit value.
inline void DgPatchValue(TYantCompiler* c, int64_t pos, uint64_t value) {
  PatchDgWord(c, pos, 8, value);
}


}  // namespace zav

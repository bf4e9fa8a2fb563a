// The DBGE section of a linked SBIN, merged from the sections that end its
// inputs. The linker calls the merge once, after it has written the linked
// string table, with the output positioned right after it.
//
// Contract: the first input that carries a well-formed section (header
// flag set, version 2 with every table inside the section, or version 1
// with its name inside it) decides the form. Version 2: the inputs' line
// rows rebased by their code offsets and sorted; function rows rebuilt
// from the linked symbol table (every code function, named as the linked
// string table names it), each taking its source name from the input row
// that starts exactly where it does; the inputs' variable rows rebased and
// hung on the linked function rows; a fresh pool that starts with the
// output path. Version 1: the record streams of the version-1 inputs
// concatenated with their code offsets rebased. Inputs whose section is of
// the other form, malformed or missing are passed over; nothing is read
// outside an input's image. All work tables are had before anything is
// written, so a merge that cannot be made leaves the file as it was.
#pragma once

#include <cstdint>

#include "link/sbin_format.h"

namespace zav::link {

// What the merge reads of the link: inputCount entries in each array, in
// link order. A pointer below 4096 is absent (no table, an empty path).
struct DbgeMergeInputs {
  uint64_t inputCount;
  const uint8_t* const* moduleImages;  // each input's whole file as read
  const uint64_t* moduleImageSizes;    // and its length in bytes
  const uint64_t* moduleCodeOffset;    // where its code starts in the merged code
  const char* outputPath;              // the linked file: the pool's first string
  const SbinSymbol* symbols;           // the linked symbols, symbolTotal records
  uint64_t symbolTotal;
  const uint8_t* strtab;               // the linked string table
  uint64_t strtabSize;
};

// The bytes appended (the section then ends the file, the debug flag is
// set in *linkedHeader and the header is written again at offset 0, the
// position left at the end). 0 when no input carries a section: nothing
// written, the header untouched.
constexpr int64_t kDbgeMergeWriteFailed = -1;  // a write or seek failed: the file is incomplete
constexpr int64_t kDbgeMergeNotMade = -2;      // no memory for a work table, or the section would
                                               // not fit its 32-bit offsets: nothing written
[[nodiscard]] int64_t MergeDbgeSections(const DbgeMergeInputs& link, int64_t out,
                                        SbinHeader* linkedHeader);

}  // namespace zav::link

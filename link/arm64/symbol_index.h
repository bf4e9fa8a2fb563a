// Lookup of the functions of an SBIN image by name, with the name helpers
// it rests on, and the tests that tell whether an import record's site
// holds an ADRP or a BL.
//
// Contract: only function symbols (kind 1) of the code section are seen.
// An exact name always wins; otherwise, among the symbols whose base name
// (the part before the first "$$") equals the query's, the largest wins, of
// equal sizes the lowest index. The index is one process-wide hash over
// base names, built on the first lookup in an image and rebuilt when the
// image base, the symbol count or a table offset changes; a writer that
// releases an image drops the index (LinkDropSymbolIndex), since a later
// image at the same address with the same tables would otherwise be
// searched with it. When its arrays cannot be had, lookups search linearly
// with the same answers. Names are read inside the image's string table (its
// size from the header at the image base): a name offset at or beyond it
// reads as the empty string. Unsynchronised: one thread at a time.
#pragma once

#include <cstdint>

namespace zav::link {

// The value (code offset) of the symbol found, or -1. Only the first
// nameLength bytes of name take part.
int64_t LinkFindSymbol(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset, uint64_t symbolCount,
                       const char* name, uint64_t nameLength);
// 1 when the index was built for the image, 0 when its arrays could not be
// had (there is then no index).
int64_t LinkBuildSymbolIndex(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset,
                             uint64_t symbolCount);
// The name at an offset of an image's string table (its size from the
// header at the image base): "" at or past the table's end, or when no zero
// byte ends it inside the table.
const char* LinkImageName(const uint8_t* image, uint64_t stringOffset, uint32_t offset);
// Releases the index's arrays: the next lookup builds anew.
void LinkDropSymbolIndex();
uint32_t LinkFnv1a32(const void* bytes, uint64_t length);
// The offset of the first "$$", or the whole length.
uint64_t SymbolBaseLength(const char* name);
// 1 when the lengths are equal and the bytes agree.
int64_t LinkNameEquals(const char* a, uint64_t lengthA, const char* b, uint64_t lengthB);
// Import-record tests over a 16-byte record: the address-taking flag or an
// ADRP at its site; the BL flag, or a function import whose site holds a BL.
int64_t IsAdrpImportSite(const uint8_t* record, const uint8_t* code, uint64_t codeSize);
int64_t IsBlImportSite(const uint8_t* record, const uint8_t* code, uint64_t codeSize);

// The index's key (tests look at it): the image base it was built for (0
// = none), its symbol count and its bucket count.
struct LinkSymbolIndexView {
  const uint8_t* imageBase;
  uint32_t symbolCount;
  uint32_t bucketCount;
};
LinkSymbolIndexView LinkSymbolIndexState();

}  // namespace zav::link

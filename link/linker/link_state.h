// The state of one module link (LinkState), the records of its register of
// unresolved imports, the process-wide state of the foreign-entry thunks
// and the Mach-O link flag.
//
// Contract: a LinkState lives for one call of LinkSbinModules; its phases
// read and extend it in a fixed order. After the merge every value, site
// and symbol index refers to the merged tables; later phases that add
// records replace a table by a larger copy and raise its total, and the
// records already there keep their indices. Every buffer is a link block
// (LinkAlloc), the string table excepted (its own heap, StrTabFree). The
// thunk state and the flag are process-wide and unsynchronised: one link
// at a time in a process.
#pragma once

#include <cstdint>

#include "link/sbin_bytes.h"
#include "link/sbin_format.h"

namespace zav::link {

struct UnresolvedName {
  uint32_t nameOffset;
  uint32_t refCount;
  uint64_t moduleMask;
  uint64_t stubOffset;
};
static_assert(sizeof(UnresolvedName) == 24);

struct UnresolvedSite {
  uint32_t kind;
  uint32_t nameIndex;
  uint64_t site;
};
static_assert(sizeof(UnresolvedSite) == 16);

constexpr uint64_t kUnresolvedNameRoom = 4096;
constexpr uint64_t kUnresolvedSiteRoom = 32768;

// The thunks of an x86-64 link: thunk i lies at thunkAreaOffset + 128 × i.
struct ForeignThunkState {
  int64_t natTcSymbol;  // index of "g_NatTC" in the merged symbols, or -1
  uint32_t* thunkStoreFields;
  uint32_t* thunkLoadFields;
  uint64_t* thunkTargets;
  uint32_t thunkCount;
  uint32_t thunkCapacity;
  uint64_t thunkAreaOffset;
};
extern ForeignThunkState g_ForeignThunkState;

constexpr uint64_t kForeignThunkBytes = 128;

struct LinkState {
  const char* const* inputPaths;
  int64_t inputCount;
  const char* outputPath;
  uint64_t codeSize;
  uint64_t dataSize;
  uint64_t bssSize;
  uint32_t symbolTotal;
  uint32_t importTotal;
  uint32_t relocTotal;
  uint32_t entryOffset;
  uint32_t entryFound;
  uint64_t initChainOffset;
  uint64_t moduleTextTableOffset;
  uint32_t initCount;
  uint8_t* code;
  uint8_t* data;
  SbinSymbol* symbols;
  SbinImport* imports;
  SbinReloc* relocs;
  SbinStrTab strtab;
  uint32_t arch;
  uint32_t headerWord12;
  // kSbinFlagLibraryLoader and kSbinFlagDefaultForm when an input carries
  // them, kSbinFlagNativeForm when every input does
  uint32_t carriedFlags;
  uint64_t* moduleCodeOffset;
  uint64_t* moduleDataOffset;
  uint64_t* moduleBssOffset;
  uint32_t* moduleImportBase;
  UnresolvedName* unresolvedNames;
  UnresolvedSite* unresolvedSites;
  uint64_t unresolvedNameCount;
  uint64_t unresolvedSiteCount;
  uint64_t* moduleFnTableOffset;
  uint64_t* moduleFnTableSize;
  uint8_t** moduleImages;  // each input's whole file
  uint64_t* moduleImageSizes;  // and its length, which bounds every read of it
  SbinHeader* moduleHeaders;
  uint64_t codePos;
  uint64_t dataPos;
  uint32_t symbolsFilled;
  uint32_t importsFilled;
  uint32_t relocsFilled;
};

// The name at an offset of the merged string table: "" for offset 0 and
// for an offset not below the table's size.
const char* LinkStateName(const LinkState& s, uint32_t offset);

}  // namespace zav::link

extern "C" {

// The Mach-O link flag: 1 while the driver links the inputs of -off macho,
// so that code data imports of names no input defines are kept for the
// Mach-O writer; 0 otherwise.
extern volatile int32_t allowUnresolvedDataImports;

}  // extern "C"

// The SBIN relocatable object: the layout of its 64-byte header and of its
// relocation, symbol and import records, and the byte codecs through which
// the object writer and the module linker read and write them.
//
// Contract: every integer of the file is little-endian and every part lies
// back to back with no padding, so records are encoded and decoded byte by
// byte (the structs are the host view, never a cast over file bytes). A
// reader takes a file as SBIN only when it holds at least 64 bytes and the
// magic matches; the position of each part is computed from the header's
// sizes and counts, never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codegen/image/sbin_reloc.h"

namespace zav::link {

constexpr uint32_t kSbinMagic = 0x4E494253;  // "SBIN"
constexpr uint32_t kSbinVersion = 1;
constexpr uint32_t kSbinArchX64 = 1;
constexpr uint32_t kSbinArchArm64 = 3;
// Writers of objects put 1 in header word 12; it is carried through links.
constexpr uint32_t kSbinObjectWord12 = 1;
// Header flag: a DBGE section follows the string table.
constexpr uint32_t kSbinFlagDebug = 2;
// Header flag: native code that loads libraries (DLL_LoadFunctions); the
// executable written from it carries a library loader. A link keeps it
// when any input has it.
constexpr uint32_t kSbinFlagLibraryLoader = 4;
// Header flag: code of the default form, which reaches its globals through
// the thread context's module data word and the engine's services; an
// image without the engine's run-time cannot carry all of it. A link keeps
// it when any input has it.
constexpr uint32_t kSbinFlagDefaultForm = 8;
// Header flag: code of the native form only (a link keeps it when every
// input has it). An object with neither form flag was written before
// objects said their form; where the form matters it is taken for
// default-form code, as it was then.
constexpr uint32_t kSbinFlagNativeForm = 16;

constexpr size_t kSbinHeaderBytes = 64;
constexpr size_t kSbinRelocBytes = 16;
constexpr size_t kSbinSymbolBytes = 32;
constexpr size_t kSbinImportBytes = 16;

// Relocation kinds (the compiler's names in RelocKind).
constexpr uint32_t kRelocAbs64 = RelocKind::Abs64;        // u64 data pointer at a data site
constexpr uint32_t kRelocWpF = RelocKind::DataDisp;       // u32 data-offset field ("WP-F")
constexpr uint32_t kRelocCodeBase = RelocKind::CodeBase;  // code offset: u64 in data, u32 in code
constexpr uint32_t kRelocRipData = RelocKind::RipData;    // PC-relative reference to data
constexpr uint32_t kRelocTlsLe = RelocKind::TlsLe;        // local-exec thread-local offset
// The symbol of a kind-6 record that the linker points at the module's
// function-table sub-table; an unlinked reader takes it as symbol 0.
constexpr uint32_t kSbinNoSymbol = 0xFFFFFFFF;

// Sections: the site section of a relocation uses code and data only.
constexpr uint32_t kSbinSectionCode = 0;
constexpr uint32_t kSbinSectionData = 1;
constexpr uint32_t kSbinSectionBss = 2;

// Symbol kinds (also the low 8 bits of an import's flags).
constexpr uint32_t kSbinKindFunction = 1;
constexpr uint32_t kSbinKindData = 2;
constexpr uint32_t kSbinKindTls = 5;

// Symbol visibility.
constexpr uint32_t kSbinLocal = 0;
constexpr uint32_t kSbinGlobal = 1;
constexpr uint32_t kSbinCommon = 2;

// Import flag bits above the kind byte.
constexpr uint32_t kImportKindMask = 0xFF;
constexpr uint32_t kImportNativeSlot = 0x80000000;  // site = 8 * slot index
constexpr uint32_t kImportPcrel = 0x40000000;       // site = code offset
constexpr uint32_t kImportDataSlot = 0x20000000;    // site = 8-byte data slot
constexpr uint32_t kImportAddress = 0x10000000;     // takes the address
constexpr uint32_t kImportWeak = 0x08000000;        // may stay undefined

// The names of the two anchors that start an object's symbols.
inline constexpr char kSbinDataAnchor[] = "_data_anchor";
inline constexpr char kSbinBssAnchor[] = "_bss_anchor";

struct SbinHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t arch;
  uint32_t headerWord12;
  uint64_t codeSize;
  uint64_t dataSize;
  uint64_t bssSize;
  uint32_t relocCount;
  uint32_t symbolCount;
  uint32_t importCount;
  uint32_t stringsSize;
  uint32_t entryOffset;
  uint32_t flags;
};
static_assert(sizeof(SbinHeader) == kSbinHeaderBytes);
static_assert(offsetof(SbinHeader, headerWord12) == 12);
static_assert(offsetof(SbinHeader, codeSize) == 16);
static_assert(offsetof(SbinHeader, dataSize) == 24);
static_assert(offsetof(SbinHeader, bssSize) == 32);
static_assert(offsetof(SbinHeader, relocCount) == 40);
static_assert(offsetof(SbinHeader, symbolCount) == 44);
static_assert(offsetof(SbinHeader, importCount) == 48);
static_assert(offsetof(SbinHeader, stringsSize) == 52);
static_assert(offsetof(SbinHeader, entryOffset) == 56);
static_assert(offsetof(SbinHeader, flags) == 60);

// The relocation record is the compiler's own table entry (the writer puts
// the table out unchanged), so the one definition lies in the code
// generator below this library.
using ::zav::SbinReloc;
static_assert(sizeof(SbinReloc) == kSbinRelocBytes);

struct SbinSymbol {
  uint32_t name;
  uint32_t kind;
  uint32_t visibility;
  uint32_t section;
  uint64_t value;
  uint64_t size;
};
static_assert(sizeof(SbinSymbol) == kSbinSymbolBytes);
static_assert(offsetof(SbinSymbol, kind) == 4);
static_assert(offsetof(SbinSymbol, visibility) == 8);
static_assert(offsetof(SbinSymbol, section) == 12);
static_assert(offsetof(SbinSymbol, value) == 16);
static_assert(offsetof(SbinSymbol, size) == 24);

struct SbinImport {
  uint32_t name;
  uint32_t name2;
  uint32_t flags;
  uint32_t site;
};
static_assert(sizeof(SbinImport) == kSbinImportBytes);
static_assert(offsetof(SbinImport, name2) == 4);
static_assert(offsetof(SbinImport, flags) == 8);
static_assert(offsetof(SbinImport, site) == 12);

// The header an object writer starts from: magic, version 1, the given
// arch and word 12 set to 1; every size, count and flag 0.
SbinHeader MakeSbinObjectHeader(uint32_t arch);

void EncodeSbinHeader(const SbinHeader& h, uint8_t* out);
void EncodeSbinReloc(const SbinReloc& r, uint8_t* out);
void EncodeSbinSymbol(const SbinSymbol& s, uint8_t* out);
void EncodeSbinImport(const SbinImport& i, uint8_t* out);

// False when the bytes are fewer than 64 or the magic differs.
bool DecodeSbinHeader(const uint8_t* bytes, size_t length, SbinHeader* h);
SbinReloc DecodeSbinReloc(const uint8_t* in);
SbinSymbol DecodeSbinSymbol(const uint8_t* in);
SbinImport DecodeSbinImport(const uint8_t* in);

// File offsets of the parts of an SBIN, each the one before plus its size.
struct SbinLayout {
  uint64_t code;
  uint64_t data;
  uint64_t relocs;
  uint64_t symbols;
  uint64_t imports;
  uint64_t strings;
  uint64_t debug;  // the end of the string table: the DBGE section or EOF
};
SbinLayout SbinPartOffsets(const SbinHeader& h);
// The end of the last part the header describes, in *end; false when the
// sum does not fit in 64 bits. A reader checks it against the file's size
// before it indexes any part.
bool SbinDescribedLength(const SbinHeader& h, uint64_t* end);

// The name at an offset of a string table: empty for offset 0 or for one
// not below the table's size; a string left unterminated ends at the table.
std::string_view SbinName(const uint8_t* strings, uint32_t stringsSize, uint32_t offset);

}  // namespace zav::link

// The working state of one run of the x86-64 writer, shared by its phases.
#pragma once

#include <cstdint>

#include "link/sbin_format.h"

namespace zav::elfpe {

// The C library's functions a library loader imports, and the entries of
// the dynamic table that names them.
constexpr uint64_t kLoaderImports = 6;
constexpr uint64_t kDynamicEntries = 13;

struct ElfRun {
  const char* sbinPath = nullptr;
  const char* outPath = nullptr;
  int64_t stub = 0;
  int64_t mode = 0;
  link::SbinHeader h{};
  uint8_t* code = nullptr;
  uint8_t* data = nullptr;
  link::SbinReloc* relocs = nullptr;
  link::SbinSymbol* symbols = nullptr;
  uint64_t entry = 0;
  uint64_t initChain = 0, runtimeInit = 0;
  bool initChainFound = false, runtimeInitFound = false;
  uint8_t* dbge = nullptr;
  uint64_t dbgeLength = 0;
  uint8_t* tls = nullptr;
  uint64_t tlsSize = 0;
  uint32_t* peFixups = nullptr;
  uint32_t peFixupCount = 0;
  // Stub-init slots (offsets in the module's global block, each once) from
  // the symbol scan, and the bytes of that block they and the thread word
  // reach.
  uint32_t* slots = nullptr;
  uint32_t slotCount = 0;
  uint64_t globalBytes = 0;
  // The start-up code, its length G and its StartFrame size F.
  uint8_t* generated = nullptr;
  uint64_t g = 0, frame = 0;
  // PE: where the import directory and its address table lie.
  uint32_t importRva = 0, importSize = 0, iatRva = 0, iatSize = 0;
  // Counters of the relocation summary.
  uint32_t wpfCode = 0, wpfData = 0, ripData = 0, synthInit = 0;
  // Layout.
  uint64_t gap = 0, payload = 0, tlsOffset = 0, fixupOffset = 0, end = 0, bssOffset = 0;
  // The library loader (stub mode, an input that loads libraries): its
  // offset in the start-up code, the movabs immediates there that take an
  // import slot's address, and the dynamic segment with its parts' file
  // offsets.
  bool loader = false;
  uint64_t loaderAt = 0;
  uint64_t slotSites[kLoaderImports + 1] = {};
  uint32_t slotSiteSlot[kLoaderImports + 1] = {};
  uint32_t slotSiteCount = 0;
  uint8_t* dynamic = nullptr;
  uint64_t dynOffset = 0, dynSize = 0, interpOffset = 0, interpSize = 0, dynTableOffset = 0, dynTableSize = 0;
  // The dynamic part sits in the file right after the image's bytes, and
  // in memory after the bss: its address is its file offset plus this.
  uint64_t dynShift = 0;
  // The line that names the object has been printed (RunSay).
  mutable bool objectNamed = false;
};

// A failure of the run on the standard error stream, after a line that
// names the object the run writes from ("SbinToElf: in 'x.sbin':"), which
// is printed once a run (a run that names no object prints none): the
// texts of the writer's failures name no file.
void RunSay(const ElfRun& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the input's file holds its relocation and symbol tables whole
// (they follow the data; a header can name any counts).
bool RelocationTablesHeld(int64_t file, const link::SbinHeader& h);
// Code relocations of the SBIN itself (WP-F and RIP-relative data).
void ApplyCodeRelocations(ElfRun& run);
// The PE stack-frame limit: 1 when every function passes.
int64_t CheckPeStackFrames(ElfRun& run);
// Thread-local slots, TLS image and references: 1, or 0 after messages.
int64_t PlaceThreadLocals(ElfRun& run, int64_t file);
// The layout values E, B and the rest, then the bss references.
void ComputeLayout(ElfRun& run);
// Where the TLS image lies from the text start, for g bytes of start-up code.
uint64_t TlsImageOffset(const ElfRun& run, uint64_t g);
void PlaceBss(ElfRun& run);
// Data pointers and function-table entries of the data get the image's
// data or code base (stub mode): 1, or 0 after a message when the
// relocation table cannot be read again.
int64_t ApplyDataPointerRelocations(ElfRun& run);

// The input's symbol records and string table as far as its file holds
// them: count whole records, and namesLength bytes of names with a NUL
// behind them (a name offset at or past it names no name).
struct SymbolTables {
  link::SbinSymbol* syms = nullptr;
  uint64_t count = 0;
  char* names = nullptr;
  uint64_t namesLength = 0;
};

// The stub-init slots among the scanned symbols: 1, or 0 after a message
// when their list cannot be had.
int64_t CollectStubInitSlots(ElfRun& run, const SymbolTables& t);
// The library loader: wanted when the SBIN's code loads libraries; the
// bytes the start-up code needs for it; the routine at p (aligned) and the
// process's end through the C library's exit, each giving the offset after
// it; the dynamic segment once the layout is known, with the start-up
// code's slot addresses filled: 1, or 0 after a message.
bool WantsLibraryLoader(const ElfRun& run);
uint64_t LibraryLoaderBytes();
uint64_t EmitLibraryLoader(ElfRun& run, uint8_t* b, uint64_t p);
uint64_t EmitLibraryExit(ElfRun& run, uint8_t* b, uint64_t p);
int64_t BuildDynamicPart(ElfRun& run);
uint64_t RoundUpPage(uint64_t v);

// The start-up code into run.generated with G and F, in PE mode with the
// import directory: 1, or 0 after a message.
int64_t StubStart(ElfRun& run);

}  // namespace zav::elfpe

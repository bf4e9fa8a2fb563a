// The arm64 Mach-O executable writer: its settings, the working state of
// one run (MachORun) with the layout record that every phase reads, and the
// phases and helpers that the writer's files share.
//
// Contract: one run of SbinToMachO fills a MachORun top to bottom, phase by
// phase: intake, C imports, entry table, binding, thread-local storage,
// layout, process entry, header and load commands, leaf link and glue, entry
// stubs and enter routine, final assembly, output. Each phase reads what the
// earlier ones left and answers 1, or 0 after printing its message on the
// error stream. Every buffer of a run comes from LinkAlloc or LinkCalloc and
// is released with the run; only the symbol lists of -macho-libsyms live on
// for the process. Offsets and sizes of the image are unsigned 32-bit
// values, addresses 64-bit. Unsynchronised: one writer at a time.
#pragma once

#include <cstdint>

#include "link/sbin_format.h"

namespace zav::macho {

// The switches the writer reads; the driver fills them before each call.
struct MachOSettings {
  const char* dylibs = nullptr;   // -macho-dylibs, comma-separated
  const char* libSyms = nullptr;  // -macho-libsyms, comma-separated
  int32_t traps = 0;              // -macho-traps
  int32_t jit = 0;                // -macho-jit
  int32_t debug = 0;              // -macho-debug
  int32_t platform = 0;           // -macho-platform (0: not given)
  uint32_t minOs = 0;             // -macho-minos, packed (0: not given)
  uint32_t sdk = 0;               // -macho-sdk, packed (0: not given)
};
extern MachOSettings g_MachOSettings;

// Geometry of every image.
constexpr uint64_t kMachOBase = 0x100000000;
constexpr uint32_t kSegmentPage = 16384;
constexpr uint32_t kSignaturePage = 4096;
constexpr uint32_t kProcessEntryWords = 96;
constexpr uint32_t kProcessEntryBytes = 4 * kProcessEntryWords;
constexpr uint32_t kCImportSlotBytes = 128;
constexpr uint32_t kEntryStubBytes = 16;
constexpr uint32_t kEnterAreaBytes = 960;
constexpr uint32_t kAdapterBytes = 48;  // an argument adapter: 12 words
constexpr uint32_t kTcDestructorOffset = 896;
constexpr uint32_t kEnterWords = kEnterAreaBytes / 4;
constexpr uint32_t kThreadContextBytes = 16384;
constexpr uint32_t kContextSlots = 256;
constexpr uint32_t kGotLimit = 2048;
constexpr uint32_t kMaxDylibs = 16;
constexpr uint32_t kPathBytes = 512;
inline constexpr char kDefaultDylib[] = "/usr/lib/libSystem.B.dylib";

// Every size, offset and address of one image. Offsets named "from the
// text start" count from the start of __text; all others are file offsets
// (which equal the offsets from the base in memory).
struct MachOLayout {
  uint32_t gotCount;           // C imports bound through the __got
  uint32_t loadCommandCount;
  uint32_t dylibCommandBytes;  // the sum of the library commands
  uint32_t loadCommandBytes;
  uint32_t headerSize;         // 32 + load-command bytes
  uint32_t textStart;          // file offset of __text
  uint32_t entryArea;          // 384
  uint32_t cImportArea;        // 128 per C import
  uint32_t stubArea;           // 16 per entry stub + 960, or 0
  uint32_t textLength;         // size of the __text section
  uint32_t codeOffset;         // from the text start
  uint32_t divTrapOffset;      // from the text start: the division trap routine after the code
  uint32_t divTrapBytes;       // 0 when the code does not divide
  uint32_t rebaseOffset;       // from the text start
  uint32_t rebaseEnd;          // from the text start
  uint32_t tlsImageOffset;     // from the text start
  uint32_t textEnd;            // from the text start
  uint32_t textSegmentSize;    // also the file offset of the __got
  uint32_t dataConstSize;      // 16384 with a __got, else 0
  uint32_t dataOffset;
  uint32_t mainContextOffset;  // from the data address
  uint32_t ownerTableOffset;   // from the data address
  uint32_t generatedEnd;       // from the data address
  uint32_t tlsBlocksOffset;    // from the data address
  uint32_t dataFileSize;
  uint32_t dataMemorySize;
  uint32_t linkEditOffset;
  uint32_t chainedFixupsSize;  // 0 without a __got
  uint32_t segmentStartsOffset;  // in the chained-fixups table
  uint32_t importsOffset;        // in the chained-fixups table
  uint32_t symbolsOffset;        // in the chained-fixups table
  uint32_t symbolPool;
  uint32_t afterFixupsOffset;
  const char* outputName;      // the output path after its last '/'
  uint32_t outputNameLength;
  int32_t entitlementsWanted;  // -macho-debug or -macho-jit
  uint32_t specialSlots;       // 7 with entitlements, else 0
  uint32_t entitlementsTextLength;
  uint32_t entitlementsDerLength;
  uint32_t signatureOffset;
  uint32_t codePages;
  uint32_t codeDirectorySize;
  uint32_t superBlobHeader;    // 52 with entitlements, else 20
  uint32_t signatureSize;
  uint32_t linkEditFileSize;
  uint32_t linkEditMemorySize;
  uint32_t fileSize;
  uint64_t textAddress;        // the process entry and the entry point
  uint64_t dataConstAddress;   // the __got
  uint64_t dataAddress;
  uint64_t cImportAddress;     // slot 0 of the veneers and trap stubs
  uint64_t entryStubAddress;
  uint64_t enterRoutineAddress;
  uint64_t adapterAddress;     // the first argument adapter, after the enter routine
  uint64_t tcDestructorAddress;
  uint64_t codeAddress;        // the first byte of the SBIN code
  uint64_t divTrapAddress;
  uint64_t linkEditAddress;
  uint64_t mainContextAddress;
  uint64_t ownerTableAddress;
  uint64_t initFlagAddress;
  uint64_t keyAddress;
  uint64_t contextSlotsAddress;
  uint64_t tlsImageAddress;
  uint64_t tlsBlocksAddress;
  uint64_t rebaseListAddress;
  uint64_t initDoneAddress;    // set once the module initialisers have run
};

// The working state of one run of SbinToMachO.
struct MachORun {
  const char* sbinPath = nullptr;
  const char* outPath = nullptr;
  const char* entryName = nullptr;

  // The SBIN image, read whole, and its views.
  uint8_t* image = nullptr;
  uint64_t imageSize = 0;
  uint32_t codeSize = 0;  // low 32 bits of the header's sizes
  uint32_t dataSize = 0;
  uint32_t bssSize = 0;
  uint32_t relocCount = 0;
  uint32_t symbolCount = 0;
  uint32_t importCount = 0;
  uint32_t stringsSize = 0;
  uint32_t codeOff = 0;  // file offsets of the parts inside the image
  uint32_t dataOff = 0;
  uint32_t relocOff = 0;
  uint32_t symbolOff = 0;
  uint32_t importOff = 0;
  uint32_t stringOff = 0;
  uint8_t* code = nullptr;
  uint8_t* data = nullptr;

  // Results of the intake.
  uint64_t entryOffset = 0;
  uint32_t dataRelocCount = 0;  // the rebase count

  // CImportList: bound entries first after the binding.
  const char** cNames = nullptr;
  uint64_t* baseLength = nullptr;
  uint64_t* cNameLength = nullptr;
  uint32_t* ordinal = nullptr;
  uint32_t cImportCount = 0;
  uint32_t cImportCapacity = 0;
  uint32_t resolvedCount = 0;

  // DylibList and the catch-all flags.
  const char* dylibPath[kMaxDylibs] = {};
  uint64_t dylibLength[kMaxDylibs] = {};
  uint32_t dylibCount = 0;
  uint8_t catchAll[kMaxDylibs] = {};

  // Positions in CImportList of the thread-key imports, and the code offset
  // of platform_unresolved_import; -1 when absent.
  int64_t keyCreateIndex = -1;
  int64_t setSpecificIndex = -1;
  int64_t trapTarget = -1;

  // EntryTable: code offsets of the functions that C can call.
  uint64_t* entries = nullptr;
  uint32_t entryCount = 0;
  // Per entry, the plan of its argument adapter (a function that takes
  // floating-point values; 0: none), and the number of adapter slots (a
  // function of more than 8 parameters takes two), which follow the enter
  // routine in entry order. The plans live in the block
  // of the entries.
  uint64_t* entryPlans = nullptr;
  uint32_t adapterCount = 0;

  // Thread-local storage.
  uint64_t tlsSize = 0;
  uint64_t* tlsSlot = nullptr;   // per symbol
  int64_t* tlsTwin = nullptr;    // per symbol
  int64_t imageBaseOffset = -1;  // data offset of g_zav_image_base

  // The process entry, generated before the output buffer exists.
  uint32_t entryWords[kProcessEntryWords] = {};
  int64_t initChainOffset = -1;

  // The enter routine and the thread-context destructor, generated before
  // they are written into the image.
  uint32_t enterWords[kEnterWords] = {};

  MachOLayout layout{};

  // The output image, one zero-filled buffer of the file size.
  uint8_t* out = nullptr;
  uint64_t cursor = 0;       // the load-command write cursor
  uint32_t uuidOffset = 0;   // file offset of the 16 UUID bytes
  // The line that names the object has been printed (MachOSay).
  mutable bool objectNamed = false;
};

// A failure of the run on the standard error stream, after a line that
// names the object the run writes from ("SbinToMachO: in 'x.sbin':"),
// which is printed once a run: the texts of the writer's failures name no
// file.
void MachOSay(const MachORun& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The writer: 1 when the image and its side files were written, else 0.
int64_t SbinToMachO(const char* sbinPath, const char* outPath, const char* entryName);

// Releases every buffer of the run and forgets the symbol index of its
// image; the run may be released again.
void ReleaseMachORun(MachORun& run);

// Intake, entry symbol and relocation check: 1, or 0 (after a message
// except for a short read).
int64_t ReadMachOSbin(MachORun& run);

// C imports and dylibs.
int64_t CollectCImports(MachORun& run);
int64_t BindCImports(MachORun& run);
// Adds a base name to the C imports unless an entry with that base name is
// there (the list has room for it); the entry's position either way.
int64_t AddCImport(MachORun& run, const char* name, uint64_t baseLength);
int64_t VariadicFixedCount(const char* name, uint64_t length);
uint64_t CNameLength(const char* name, uint64_t length);
int64_t IntegerClassParamCount(const char* name);
int64_t SymbolListContains(const uint8_t* buffer, uint64_t size, const char* name, uint64_t length);
// Forgets the process-wide symbol lists, releasing their buffers.
void ResetSymbolLists();

// The layout pass: 1, or 0 after the got-limit or iOS-JIT message.
int64_t ComputeMachOLayout(MachORun& run);

// Header and load commands into run.out from offset 0.
void MachOPut32(MachORun& run, uint64_t value);
void MachOPut64(MachORun& run, uint64_t value);
void MachOPutName16(MachORun& run, const char* name);
void WriteMachOLoadCommands(MachORun& run);

// The generated process entry: its 96 words into run.entryWords; 1, or 0
// when it is too long.
int64_t BuildProcessEntry(MachORun& run);
// Stores the link-time address into every data word that the rebase list
// names and writes the rebase list.
void RebaseDataWords(MachORun& run);

// The leaf link of the code (thread-local imports left alone), then the
// process entry words at the text start, the trap stubs and the veneers.
int64_t LinkMachOCode(MachORun& run);
void WriteProcessEntry(MachORun& run);
void WriteTrapStubs(MachORun& run);
void WriteCImportVeneers(MachORun& run);

// Entitlements: text and DER form into out (or only measured when out is
// null); each returns the length.
uint64_t EntitlementsText(uint8_t* out);
uint64_t EntitlementsDer(uint8_t* out);
int64_t EntitlementGranted(int64_t index);
const char* EntitlementKey(int64_t index);
uint64_t AppendEntitlementText(uint8_t* out, uint64_t position, const char* text);

// The final assembly: code, __got, chained fixups, data, TLS image, rebased
// data words, the UUID and the code signature.
void AssembleMachOImage(MachORun& run);
int64_t LinkPutBE32(uint8_t* buffer, uint64_t offset, uint64_t value);
int64_t LinkPutBE64(uint8_t* buffer, uint64_t offset, uint64_t value);

// C-callable functions, thread-local storage and the glue that enters
// compiled code from C.
int64_t BuildEntryTable(MachORun& run);
int64_t PlaceThreadLocals(MachORun& run);
void WriteTlsImage(MachORun& run);
void WriteEntryStubs(MachORun& run);
void WriteEnterRoutine(MachORun& run);
// The enter routine's and the destructor's words into run.enterWords: 1, or
// 0 after the message when the form outgrows its block.
int64_t BuildEnterRoutine(MachORun& run);

// The .dbge and .emap files beside the image: 1, or 0 after a message.
int64_t WriteMachOSideFiles(MachORun& run);

}  // namespace zav::macho

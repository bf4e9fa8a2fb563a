// The working state of the AArch64 shared-object and PIE writer and the
// phases that share it (private to link/elfpe/).
//
// SbinToSoArm64 runs its phases in a fixed order on one SoWriter: import
// binding, exports and the entry table, the TLS layout, the layout record,
// the trap area, code patching, the ELF tables with the exec table, the PIE
// start code, the generated code, then the write. Every phase writes into
// the one zero-filled image buffer at offsets from SoLayout (a file offset
// equals the virtual address: the image is linked at 0). A phase that can
// fail prints its one message on the error stream and answers 0; the writer
// then returns 0 before any output file is opened.
#pragma once

#include <cstdint>

namespace zav::elfpe {

// ---- Fixed sizes of the image ------------------------------------------------

constexpr uint64_t kSoHeadersBytes = 344;        // ELF header + 5 program headers of 56
constexpr uint64_t kSoProgramHeaders = 5;
// Sections 10 and 11 (.bss over the zero-filled part of the data segment,
// the build-id note) come after .shstrtab, so that every other index stays.
constexpr uint64_t kSoSectionHeaders = 12;
constexpr uint64_t kSoShstrtabIndex = 9;
constexpr uint64_t kSoShstrtabBytes = 96;
constexpr uint64_t kSoEnterBytes = 768;          // 192 words reserved for the enter routine
constexpr uint64_t kSoEnterWords = 192;
constexpr uint64_t kSoRetStubBytes = 4;
constexpr uint64_t kSoClearCacheBytes = 92;      // 23 words
constexpr uint64_t kSoStartBytes = 256;          // PIE only
constexpr uint64_t kSoPieMinCode = 4096;         // the PIE's module code starts no lower
constexpr uint64_t kSoEntryStubBytes = 16;
constexpr uint64_t kSoAdapterBytes = 48;        // 12 words: an export's argument adapter
constexpr uint64_t kSoVeneerBytes = 128;
constexpr uint64_t kSoTrapStubBytes = 12;
constexpr uint64_t kSoTrapRoutineSo = 16;
constexpr uint64_t kSoTrapRoutinePie = 32;
constexpr uint64_t kSoTrapPrefixBytes = 18;      // "unresolved import "
constexpr uint64_t kSoSegmentAlign = 16384;
constexpr uint64_t kSoTcTableBytes = 4096;       // 256 slot entries of 16 bytes
constexpr uint64_t kSoStateBytes = 16;
constexpr uint64_t kSoExecWords = 303;
constexpr uint64_t kSoAdvWords = 256;
constexpr uint64_t kSoExecUnrelocatedWord = 235; // gets no RELATIVE entry, holds 0
constexpr uint64_t kSoThreadSlots = 256;
constexpr uint64_t kSoContextBytes = 16384;
constexpr uint64_t kSoMainTpBytes = 16448;       // 0x4040, PIE only
constexpr uint64_t kSoMaxExports = 64;
constexpr uint64_t kSoMaxNeeded = 16;
constexpr uint64_t kSoDynamicFixed = 13;         // .dynamic entries besides DT_NEEDED
constexpr uint64_t kSoExecRelatives = 558;       // 302 exec-table words + 256 AdvTable words
constexpr uint32_t kSoMethodTableWord = 0xFFFFFFF0;  // RELOC_CODE_BASE symbol: entered from outside

// Indexes of the four g_So data words in SoWriter::soWord.
enum SoWordIndex : int { kSoEnterRoutineWord = 0, kSoTcTableWord = 1, kSoMainTpWord = 2, kSoClearCacheWord = 3 };
constexpr int kSoWordCount = 4;

// ---- The layout record ---------------------------------------------------------

// Every offset and size of the image; all values are byte offsets from the
// start of the file, equal to link-time virtual addresses.
struct SoLayout {
  // Counts the layout is made from.
  uint64_t symCount;     // 1 + C imports + exports
  // Text segment.
  uint64_t noteOff;      // build-id note (344, 36 bytes)
  uint64_t dynsymOff;
  uint64_t dynstrOff;
  uint64_t dynstrSize;
  uint64_t hashOff;
  uint64_t relaOff;
  uint64_t relaCount;    // relativeCount + C imports
  uint64_t enterOff;
  uint64_t retStubOff;
  uint64_t clearCacheOff;
  uint64_t startOff;
  uint64_t entryStubsOff;
  uint64_t veneersOff;
  uint64_t trapStubsOff;
  uint64_t trapRoutineOff;
  uint64_t trapMsgsOff;
  uint64_t adaptersOff;   // the exports' argument adapters (none: codeOff's start)
  uint64_t codeOff;
  uint64_t divTrapOff;    // the division trap routine after the code (divTrapBytes 0: none)
  uint64_t divTrapBytes;
  uint64_t tlsImageOff;
  uint64_t tlsImageSize;
  uint64_t textEnd;
  // Data segment and file tail.
  uint64_t dataSegStart;
  uint64_t dynamicOff;
  uint64_t dynamicCount; // needed libraries + 13
  uint64_t gotOff;
  uint64_t dataOff;
  uint64_t tcTableOff;
  uint64_t stateOff;
  uint64_t execTableOff;
  uint64_t advTableOff;
  uint64_t tcSlotsOff;
  uint64_t tlsBlocksOff;
  uint64_t mainTpOff;
  uint64_t memEnd;
  uint64_t dataFileEnd;
  uint64_t shstrtabOff;
  uint64_t shOff;
  uint64_t fileSize;
};

// ---- The working state ---------------------------------------------------------

struct SoWriter {
  // Arguments and settings.
  const char* sbinPath = nullptr;
  const char* outPath = nullptr;
  const char* exportList = nullptr;   // -entry text, or null
  const char* neededList = nullptr;   // -needed text, or null
  int64_t pie = 0;                    // 1: -off pie, 0: -off so

  // The SBIN view: the whole file, the code after its 64-byte header, the
  // data after the code, and the four table offsets into the file.
  uint8_t* sbin = nullptr;
  uint64_t sbinSize = 0;
  uint8_t* code = nullptr;
  uint32_t codeSize = 0;
  uint32_t dataSize = 0;
  uint64_t bssSize = 0;
  uint32_t relocCount = 0;
  uint32_t symbolCount = 0;
  uint32_t importCount = 0;
  uint32_t relocOff = 0;
  uint32_t symOff = 0;
  uint32_t impOff = 0;
  uint32_t strOff = 0;
  uint64_t divisionTraps = 0;         // the division traps of the code

  // C-import list (base names and base lengths), capacity imports + 3.
  const char** cNames = nullptr;
  uint64_t* cLengths = nullptr;
  int64_t nC = 0;
  int64_t writeIndex = -1;            // "write" in the C-import list, or -1
  int64_t exitIndex = -1;             // "_exit" in the C-import list, or -1
  int64_t keyCreateIndex = -1;        // "pthread_key_create" in the C-import list, or -1
  int64_t setSpecificIndex = -1;      // "pthread_setspecific" in the C-import list, or -1

  // Trap list (base names and base lengths), capacity imports + 1, and the
  // image offset of each trap message.
  const char** trapNames = nullptr;
  uint64_t* trapLengths = nullptr;
  uint64_t* trapMsgOffs = nullptr;
  int64_t nTrap = 0;

  // Entry table: code offsets reached through entry stubs, in insertion order.
  uint64_t* entries = nullptr;
  int64_t nEntry = 0;
  uint64_t entryCap = 0;
  uint64_t methodWords = 0;           // K: the data-section method-table words
  // An entry whose function takes floating-point values, all in registers,
  // or more than 8 integer-class parameters, has an argument adapter:
  // entryPlans[k] = its parameter count | the mask of its floating-point
  // ones << 8 (0: none), at entryAdapterOffs[k]; nAdapters counts their
  // slots of kSoAdapterBytes.
  uint64_t* entryPlans = nullptr;
  uint64_t* entryAdapterOffs = nullptr;
  int64_t nAdapters = 0;

  // Export list (pointers into exportList) and needed list (into neededList).
  const char* expNames[kSoMaxExports] = {};
  uint64_t expLengths[kSoMaxExports] = {};
  uint64_t expOffsets[kSoMaxExports] = {};
  int64_t nExp = 0;
  const char* neededNames[kSoMaxNeeded] = {};
  uint64_t neededLengths[kSoMaxNeeded] = {};
  int64_t nNeeded = 0;

  uint32_t relativeCount = 0;
  int64_t soWord[kSoWordCount] = {-1, -1, -1, -1};  // symbol indexes of the g_So words

  // TLS layout: per-symbol offsets and aliases, the TLS symbol list.
  uint64_t* tlsOffsets = nullptr;
  int64_t* tlsAlias = nullptr;
  uint32_t* tlsSymbols = nullptr;
  uint32_t tlsSymbolCount = 0;
  uint64_t tlsImageSize = 0;

  // One bit per code word that carries a thread-local reference, or null.
  uint8_t* tlsMarks = nullptr;

  // Link-time targets of the exec-table and AdvTable words and the number of
  // names bound.
  uint64_t execTargets[kSoExecWords] = {};
  uint64_t advTargets[kSoAdvWords] = {};
  int64_t execResolved = 0;

  // .dynstr offsets of the names, remembered for .dynsym and .dynamic.
  uint64_t* cNameStr = nullptr;
  uint64_t expNameStr[kSoMaxExports] = {};
  uint64_t neededStr[kSoMaxNeeded] = {};
  uint64_t sonameStr = 0;

  // The next free byte of .rela.dyn in the image (entries written so far are
  // (relaCursor - relaOff) / 24).
  uint64_t relaCursor = 0;

  // The debug section appended to a PIE, or 0 and 0.
  uint64_t dbgeOff = 0;
  uint64_t dbgeSize = 0;

  SoLayout L{};
  uint8_t* image = nullptr;           // L.fileSize bytes, zero-filled

  // The enter routine as written: its instruction words (the message
  // follows them) and the link address of the slot release routine (0 when
  // the image has none).
  int64_t enterWords = 0;
  uint64_t releaseOff = 0;
};

// ---- Phases of the code patching: 1, or 0 after their message ----------------

[[nodiscard]] int64_t ApplyRipDataRelocs(SoWriter& w);
[[nodiscard]] int64_t BuildTlsMarks(SoWriter& w);
[[nodiscard]] int64_t PatchImportSites(SoWriter& w);
[[nodiscard]] int64_t RewriteTlsRefs(SoWriter& w);

// ---- The exec table: fills execTargets, advTargets, execResolved and prints
// its report; the RELATIVE entries are written by the ELF tables ------------

void FillExecTable(SoWriter& w);

// ---- PIE start code at L.startOff, after every .rela.dyn entry is written:
// 1, or 0 after its message ------------------------------------------------------

[[nodiscard]] int64_t WritePieStart(SoWriter& w);

// ---- Generated code forms, each written into w.image at its layout place ----

// Trap stub k at trapStubsOff + 12 k: message trapMsgOffs[k], length 19 + base.
void WriteTrapStub(SoWriter& w, int64_t k);
// The trap routine at trapRoutineOff in the form of the image kind.
void WriteTrapRoutine(SoWriter& w);
void WriteRetStub(SoWriter& w);
void WriteClearCache(SoWriter& w);
// Entry stub k at entryStubsOff + 16 k for entry-table entry k, and its
// argument adapter when it has one.
void WriteEntryStub(SoWriter& w, int64_t k);
// C import veneer k at veneersOff + 128 k through GOT slot gotOff + 8 k.
void WriteCImportVeneer(SoWriter& w, int64_t k);
// After the module code is in the image: the division trap routine at
// divTrapOff, and each division's trap made a call of it (nothing without
// divTrapBytes). 1, or 0 after its message.
[[nodiscard]] int64_t WriteDivisionTrap(SoWriter& w);

// ---- The enter routine at L.enterOff: 1, or 0 after its message ---------------

[[nodiscard]] int64_t WriteEnterRoutine(SoWriter& w);

// What the enter routine prints before it ends the process when a thread
// can have no context (every entry of the table taken, or no thread key).
constexpr char kSoNoContextMessage[] = "ZAV: no thread context\n";

// Shared-object mode: the C functions with which the enter routine gives a
// thread's entry back when the thread ends join the C-import list
// (keyCreateIndex, setSpecificIndex). 1, or 0 after its message.
[[nodiscard]] int64_t AddThreadKeyImports(SoWriter& w);

}  // namespace zav::elfpe

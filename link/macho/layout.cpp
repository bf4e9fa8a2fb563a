// The layout of a Mach-O image: every size, file offset and address, from
// the header to the code signature, fixed in one pass before a byte is
// written.
#include "link/arm64/division_trap.h"
#include "link/macho/macho_state.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

// Rounds up by division, so m need not be a power of two; a multiple of m stays as it is, and 33
// with m = 8 gives 40. The sum is formed in 64 bits and the result cut to 32.
uint32_t Up(uint64_t value, uint64_t m) { return static_cast<uint32_t>((value + m - 1) / m * m); }

}  // namespace

int64_t ComputeMachOLayout(MachORun& run) {
  MachOLayout& l = run.layout;
  const MachOSettings& s = g_MachOSettings;
  const uint32_t P = kSegmentPage;
  l.gotCount = run.resolvedCount;
  // A __got entry takes 8 bytes, so the 16384-byte page holds 2048; exactly 2048 still passes.
  if (static_cast<uint64_t>(l.gotCount) * 8 > P) {
    MachOSay(run, "SbinToMachO: %d C imports exceed one __got page (%u)\n",
             static_cast<int>(l.gotCount), kGotLimit);
    return 0;
  }
  const bool got = l.gotCount != 0, stubs = run.entryCount != 0, tls = run.tlsSize != 0;
  // Must match what WriteMachOLoadCommands emits: four segments and seven other commands make 11,
  // and a __got adds its segment and the chained-fixups command.
  l.loadCommandCount = run.dylibCount + 11 + (got ? 2 : 0);
  l.dylibCommandBytes = 0;
  // 24 fixed bytes, the path and its NUL, padded to 8: the 26 characters of the default library
  // give 51, so 56.
  for (uint32_t d = 0; d < run.dylibCount; ++d) l.dylibCommandBytes += Up(24 + run.dylibLength[d] + 1, 8);
  // 504 is 72 + 152 + 152 for the first three segments, 24 for the entry point, 32 for the dynamic
  // linker and 72 for __LINKEDIT; 168 is the __got segment with its section (152) and the fixups
  // command (16).
  l.loadCommandBytes = 504 + l.dylibCommandBytes + 24 + 24 + 80 + 24 + (got ? 168 : 0) + 16;
  l.headerSize = 32 + l.loadCommandBytes;
  l.textStart = Up(l.headerSize, P);

  l.entryArea = kProcessEntryBytes;
  l.cImportArea = run.cImportCount * kCImportSlotBytes;
  l.stubArea = stubs ? run.entryCount * kEntryStubBytes + kEnterAreaBytes + run.adapterCount * kAdapterBytes : 0;
  l.codeOffset = l.entryArea + l.cImportArea + l.stubArea;
  // A code that divides is followed by the routine its division traps call.
  l.divTrapOffset = Up(static_cast<uint64_t>(l.codeOffset) + run.codeSize, 4);
  l.divTrapBytes = A64CountDivisionTraps(run.code, run.codeSize) != 0
                       ? static_cast<uint32_t>(A64DivisionTrapRoutineBytes(A64System::kDarwin))
                       : 0;
  l.textLength = l.divTrapBytes != 0 ? l.divTrapOffset + l.divTrapBytes : l.codeOffset + run.codeSize;
  // The rebase list and the TLS image follow __text inside the same segment but are not counted in
  // the section's length.
  l.rebaseOffset = Up(l.textLength, 4);
  l.rebaseEnd = l.rebaseOffset + 4 * run.dataRelocCount;
  l.tlsImageOffset = Up(l.rebaseEnd, 16);
  l.textEnd = tls ? l.tlsImageOffset + static_cast<uint32_t>(run.tlsSize) : l.rebaseEnd;
  l.textSegmentSize = l.textStart + Up(l.textEnd, P);

  l.dataConstSize = got ? P : 0;
  l.dataOffset = l.textSegmentSize + l.dataConstSize;
  l.mainContextOffset = Up(static_cast<uint64_t>(run.dataSize) + run.bssSize, 4096);
  l.ownerTableOffset = l.mainContextOffset + kThreadContextBytes;
  // 0x402000 is two 4096-byte pages, the owner table and the flags, then 256 context slots of
  // 16384 bytes.
  l.generatedEnd = l.mainContextOffset + kThreadContextBytes + (stubs ? 0x402000 : 0);
  l.tlsBlocksOffset = Up(l.generatedEnd, 16);
  if (tls) {
    // A block for the main thread and, with entry stubs, one per entry
    // slot: near the thread-local limit that passes what the segment's
    // 32-bit sizes can hold.
    const uint64_t blocks = static_cast<uint64_t>(run.tlsSize) * (stubs ? 257 : 1);
    // Adding P leaves room for the page rounding of dataMemorySize below, which could otherwise
    // wrap in 32 bits.
    if (l.tlsBlocksOffset + blocks + P > 0xFFFFFFFFull) {
      MachOSay(run,
               "SbinToMachO: thread-local blocks of %llu bytes do not fit the data segment\n",
               static_cast<unsigned long long>(blocks));
      return 0;
    }
    l.generatedEnd = l.tlsBlocksOffset + static_cast<uint32_t>(blocks);
  }
  // Just the initialised data is in the file; bss, contexts and thread-local blocks lie beyond it
  // and are zero-filled at load.
  l.dataFileSize = Up(run.dataSize, P);
  l.dataMemorySize = Up(l.generatedEnd, P);
  l.linkEditOffset = l.dataOffset + l.dataFileSize;

  l.chainedFixupsSize = l.segmentStartsOffset = l.importsOffset = l.symbolsOffset = l.symbolPool = 0;
  if (got) {
    // The 32-byte header area, a segment count and one offset for each of the five segments come
    // to 56; the 24 bytes after them describe the single __got page.
    l.segmentStartsOffset = Up(32 + 4 + 4 * 5, 8);
    l.importsOffset = l.segmentStartsOffset + 24;
    l.symbolsOffset = l.importsOffset + 4 * l.gotCount;
    // The pool begins with one byte of its own, so no name has offset 0. Each name needs two more
    // bytes, for Mach-O's leading underscore and the NUL.
    l.symbolPool = 1;
    for (uint32_t i = 0; i < l.gotCount; ++i) l.symbolPool += static_cast<uint32_t>(run.cNameLength[i]) + 2;
    l.chainedFixupsSize = Up(l.symbolsOffset + l.symbolPool, 8);
  }
  l.afterFixupsOffset = l.linkEditOffset + l.chainedFixupsSize;

  const char* name = run.outPath;
  for (const char* p = run.outPath; *p != 0; ++p) {
    if (*p == '/') name = p + 1;
  }
  l.outputName = name;
  l.outputNameLength = 0;
  while (name[l.outputNameLength] != 0) ++l.outputNameLength;

  l.entitlementsWanted = s.debug != 0 || s.jit != 0 ? 1 : 0;
  if (s.jit != 0 && (s.platform == 2 || s.platform == 7)) {
    platform_fprintf(platform_stderr,
                     "SbinToMachO: -macho-jit: iOS allows no runtime code generation (no MAP_JIT for apps; the AOT "
                     "path)\n");
    return 0;
  }
  // Special slots are numbered backwards from the first code hash, and the DER entitlements have
  // number 7, so the lower ones must exist too.
  l.specialSlots = l.entitlementsWanted != 0 ? 7 : 0;
  l.entitlementsTextLength = static_cast<uint32_t>(EntitlementsText(nullptr));
  l.entitlementsDerLength = static_cast<uint32_t>(EntitlementsDer(nullptr));
  l.signatureOffset = Up(static_cast<uint64_t>(l.afterFixupsOffset) + 8, 16);
  // A partial last page is hashed as well: a signature at 49200 gives 13 pages.
  l.codePages = Up(l.signatureOffset, kSignaturePage) / kSignaturePage;
  l.codeDirectorySize = 88 + l.outputNameLength + 1 + 32 * l.specialSlots + 32 * l.codePages;
  // 12 bytes plus 8 per index entry: one blob makes 20, five make 52.
  l.superBlobHeader = l.entitlementsWanted != 0 ? 52 : 20;
  const uint32_t extra =
      l.entitlementsWanted != 0 ? 12 + 8 + l.entitlementsTextLength + 8 + l.entitlementsDerLength + 8 : 0;
  l.signatureSize = Up(l.superBlobHeader + l.codeDirectorySize + extra, 16);
  l.linkEditFileSize = l.signatureOffset + l.signatureSize - l.linkEditOffset;
  l.linkEditMemorySize = Up(l.linkEditFileSize, P);
  l.fileSize = l.linkEditOffset + l.linkEditFileSize;

  // Up to the end of the data's file bytes, an address is the base plus the file offset.
  // __LINKEDIT departs from this, since the data segment is larger in memory than in the file.
  l.textAddress = kMachOBase + l.textStart;
  l.dataConstAddress = kMachOBase + l.textSegmentSize;
  l.dataAddress = kMachOBase + l.dataOffset;
  l.cImportAddress = l.textAddress + l.entryArea;
  l.entryStubAddress = l.cImportAddress + l.cImportArea;
  // Without entries this equals codeAddress, and no enter routine is there.
  l.enterRoutineAddress = l.entryStubAddress + kEntryStubBytes * run.entryCount;
  l.adapterAddress = l.enterRoutineAddress + kEnterAreaBytes;
  l.tcDestructorAddress = l.enterRoutineAddress + kTcDestructorOffset;
  l.codeAddress = l.cImportAddress + l.cImportArea + l.stubArea;
  l.divTrapAddress = l.textAddress + l.divTrapOffset;
  l.linkEditAddress = l.dataAddress + l.dataMemorySize;
  l.mainContextAddress = l.dataAddress + l.mainContextOffset;
  l.ownerTableAddress = l.dataAddress + l.ownerTableOffset;
  l.initFlagAddress = l.ownerTableAddress + 4096;
  l.keyAddress = l.initFlagAddress + 16;
  l.initDoneAddress = l.initFlagAddress + 8;
  l.contextSlotsAddress = l.ownerTableAddress + 8192;
  l.tlsImageAddress = l.textAddress + l.tlsImageOffset;
  l.tlsBlocksAddress = l.dataAddress + l.tlsBlocksOffset;
  l.rebaseListAddress = l.textAddress + l.rebaseOffset;
  return 1;
}

}  // namespace zav::macho

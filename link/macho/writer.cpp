// SbinToMachO: the writer's settings, the intake of the SBIN (views, entry
// symbol, relocation check), the order of the phases and the output of the
// image, its side files and its summary.
#include <cstdarg>

#include "link/arm64/arm64_code.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/sbin_bytes.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

MachOSettings g_MachOSettings;

void MachOSay(const MachORun& run, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SayForObject("SbinToMachO", run.sbinPath, &run.objectNamed, format, ap);
  va_end(ap);
}

namespace {

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  LinkMemCpy(&v, p, 8);
  return v;
}

// The entry symbol: the first function whose name begins with the entry
// name (any function without one). -1 when none qualifies.
int64_t FindEntry(const MachORun& run) {
  const uint64_t n = run.entryName != nullptr ? LinkStrLen(run.entryName) : 0;
  for (uint32_t i = 0; i < run.symbolCount; ++i) {
    const uint8_t* sym = run.image + run.symbolOff + 32 * i;
    if (LinkGet32(sym + 4) != kSbinKindFunction) continue;
    const char* name = LinkImageName(run.image, run.stringOff, LinkGet32(sym));
    if (run.entryName == nullptr || LinkStrNCmp(name, run.entryName, n) == 0)
      return static_cast<int64_t>(Get64(sym + 16));
  }
  return -1;
}

// Counts the data relocations the image takes and the ones it cannot.
int64_t CheckRelocations(MachORun& run) {
  uint32_t unsupported = 0;
  for (uint32_t i = 0; i < run.relocCount; ++i) {
    const uint8_t* rec = run.image + run.relocOff + 16 * i;
    const uint32_t site = LinkGet32(rec), kind = LinkGet32(rec + 4), section = LinkGet32(rec + 12);
    if (section == kSbinSectionCode && (kind == kRelocRipData || kind == kRelocTlsLe)) continue;
    if (section == kSbinSectionData && (kind == kRelocAbs64 || kind == kRelocCodeBase) &&
        static_cast<uint64_t>(site) + 8 <= run.dataSize) {
      ++run.dataRelocCount;
      continue;
    }
    ++unsupported;
  }
  if (unsupported == 0) return 1;
  MachOSay(run,
           "SbinToMachO: %u relocations other than code RELOC_RIP_DATA / RELOC_TLS_LE / data RELOC_ABS64 / "
           "data RELOC_CODE_BASE\n",
           unsupported);
  return 0;
}

// Writes the whole of bytes to path: 1, or 0 when the file cannot be
// created or takes fewer bytes.
int64_t WriteFileWhole(const char* path, const void* bytes, uint64_t size) {
  const int64_t h = LinkFOpen(path, 1);
  if (h == 0) return 0;
  const uint64_t written = LinkFWrite(bytes, 1, size, h);
  if (written != size) {
    (void)LinkFDiscard(h);
    return 0;
  }
  return LinkFClose(h) == 0 ? 1 : 0;
}

// The entitlements text beside the image, at outPath + ".entitlements".
int64_t WriteEntitlementsFile(const MachORun& run) {
  static constexpr char kSuffix[] = ".entitlements";
  const uint64_t pathLength = LinkStrLen(run.outPath);
  auto* path = static_cast<char*>(LinkAlloc(pathLength + sizeof kSuffix));
  const uint64_t length = EntitlementsText(nullptr);
  auto* text = static_cast<uint8_t*>(LinkAlloc(length + 1));
  int64_t ok = 0;
  if (path != nullptr && text != nullptr) {
    LinkMemCpy(path, run.outPath, pathLength);
    LinkMemCpy(path + pathLength, kSuffix, sizeof kSuffix);
    EntitlementsText(text);
    ok = WriteFileWhole(path, text, length);
    if (ok == 0) platform_fprintf(platform_stderr, "SbinToMachO: cannot write '%s'\n", path);
  } else {
    MachOSay(run, "SbinToMachO: out of memory for the entitlements file\n");
  }
  if (path != nullptr) LinkFree(path);
  if (text != nullptr) LinkFree(text);
  return ok;
}

// The phases from the C imports to the finished image in run.out.
int64_t BuildImage(MachORun& run) {
  if (CollectCImports(run) == 0 || BuildEntryTable(run) == 0 || BindCImports(run) == 0) return 0;
  if (PlaceThreadLocals(run) == 0 || ComputeMachOLayout(run) == 0 || BuildProcessEntry(run) == 0) return 0;
  run.out = static_cast<uint8_t*>(LinkCalloc(run.layout.fileSize, 1));
  if (run.out == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the output image (%u bytes)\n",
             run.layout.fileSize);
    return 0;
  }
  WriteMachOLoadCommands(run);
  if (LinkMachOCode(run) == 0) return 0;
  WriteProcessEntry(run);
  WriteTrapStubs(run);
  WriteCImportVeneers(run);
  if (run.entryCount != 0) {
    WriteEntryStubs(run);
    if (BuildEnterRoutine(run) == 0) return 0;
    WriteEnterRoutine(run);
  }
  AssembleMachOImage(run);
  return 1;
}

// The image file, the side files, the entitlements file and the summary.
int64_t Output(MachORun& run) {
  if (WriteFileWhole(run.outPath, run.out, run.layout.fileSize) == 0) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot write '%s'\n", run.outPath);
    return 0;
  }
  if (WriteMachOSideFiles(run) == 0) return 0;
  if (g_MachOSettings.jit != 0 && WriteEntitlementsFile(run) == 0) return 0;
  if (run.cImportCount != 0) {
    platform_fprintf(platform_stderr, "Mach-O C imports (%d):", static_cast<int>(run.cImportCount));
    for (uint32_t i = 0; i < run.cImportCount; ++i)
      platform_fprintf(platform_stderr, " %.*s", static_cast<int>(run.baseLength[i]), run.cNames[i]);
    platform_fprintf(platform_stderr, "\n");
  }
  platform_fprintf(platform_stderr, "Mach-O written: %s (entry %s @ code+0x%lx, %u code bytes)\n", run.outPath,
                   run.entryName != nullptr ? run.entryName : "(first)",
                   static_cast<unsigned long>(run.entryOffset), run.codeSize);
  return 1;
}

}  // namespace

void ReleaseMachORun(MachORun& run) {
  void* blocks[] = {run.image,   run.cNames, run.baseLength, run.cNameLength, run.ordinal,
                    run.entries, run.tlsSlot, run.tlsTwin,   run.out};
  for (void* b : blocks) {
    if (b != nullptr) LinkFree(b);
  }
  LinkDropSymbolIndex();
  run.image = run.out = nullptr;
  run.cNames = nullptr;
  run.baseLength = run.cNameLength = run.entries = run.entryPlans = run.tlsSlot = nullptr;
  run.ordinal = nullptr;
  run.tlsTwin = nullptr;
}

int64_t ReadMachOSbin(MachORun& run) {
  g_LeafDeferTlsImports = 0;
  run.imageSize = 0;
  const LinkWholeRead read = LinkReadWholeFile(run.sbinPath, 0, 0, &run.image, &run.imageSize);
  if (read == LinkWholeRead::kNotOpened) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot open '%s'\n", run.sbinPath);
    return 0;
  }
  if (read != LinkWholeRead::kRead) return 0;
  const uint8_t* b = run.image;
  if (run.imageSize >= 4 && LinkGet32(b) != kSbinMagic) {
    MachOSay(run, "SbinToMachO: bad magic\n");
    return 0;
  }
  if (run.imageSize < kSbinHeaderBytes) {
    platform_fprintf(platform_stderr, "SbinToMachO: '%s' is shorter than an SBIN header\n", run.sbinPath);
    return 0;
  }
  if (LinkGet32(b + 8) != kSbinArchArm64) {
    MachOSay(run, "SbinToMachO: arch %u not ARM64\n", LinkGet32(b + 8));
    return 0;
  }
  // The code and data sizes are 64-bit words: the leaf linker finds the
  // tables from the whole words, so the check below takes them whole too.
  const uint64_t codeBytes = LinkGet32(b + 16) | uint64_t{LinkGet32(b + 20)} << 32;
  const uint64_t dataBytes = LinkGet32(b + 24) | uint64_t{LinkGet32(b + 28)} << 32;
  run.codeSize = LinkGet32(b + 16);
  run.dataSize = LinkGet32(b + 24);
  run.bssSize = LinkGet32(b + 32);
  run.relocCount = LinkGet32(b + 40);
  run.symbolCount = LinkGet32(b + 44);
  run.importCount = LinkGet32(b + 48);
  run.stringsSize = LinkGet32(b + 52);
  // The parts follow one another; their ends are checked in 64 bits.
  const uint64_t code = kSbinHeaderBytes, data = code + codeBytes, relocs = data + dataBytes;
  const uint64_t symbols = relocs + 16ull * run.relocCount, imports = symbols + 32ull * run.symbolCount;
  const uint64_t strings = imports + 16ull * run.importCount, end = strings + run.stringsSize;
  if (codeBytes > 0xFFFFFFFFull || dataBytes > 0xFFFFFFFFull || end > run.imageSize || end > 0xFFFFFFFFull) {
    platform_fprintf(platform_stderr, "SbinToMachO: the tables of '%s' run past its %llu bytes\n", run.sbinPath,
                     static_cast<unsigned long long>(run.imageSize));
    return 0;
  }
  run.codeOff = static_cast<uint32_t>(code);
  run.dataOff = static_cast<uint32_t>(data);
  run.relocOff = static_cast<uint32_t>(relocs);
  run.symbolOff = static_cast<uint32_t>(symbols);
  run.importOff = static_cast<uint32_t>(imports);
  run.stringOff = static_cast<uint32_t>(strings);
  run.code = run.image + run.codeOff;
  run.data = run.image + run.dataOff;
  const int64_t entry = FindEntry(run);
  if (entry < 0) {
    MachOSay(run, "SbinToMachO: entry symbol '%s' not found\n",
             run.entryName != nullptr ? run.entryName : "(first)");
    return 0;
  }
  // The entry symbol's value is read from the object: one past the code,
  // or off the 4-byte grid of ARM64 instructions, would start the image
  // in its data or mid-instruction.
  if (static_cast<uint64_t>(entry) >= run.codeSize || entry % 4 != 0) {
    MachOSay(run, "SbinToMachO: entry symbol '%s' at code+0x%llx is not in the code\n",
             run.entryName != nullptr ? run.entryName : "(first)", static_cast<unsigned long long>(entry));
    return 0;
  }
  run.entryOffset = static_cast<uint64_t>(entry);
  return CheckRelocations(run);
}

int64_t SbinToMachO(const char* sbinPath, const char* outPath, const char* entryName) {
  MachORun run;
  run.sbinPath = sbinPath;
  run.outPath = outPath;
  run.entryName = entryName;
  const int64_t ok = ReadMachOSbin(run) != 0 && BuildImage(run) != 0 && Output(run) != 0 ? 1 : 0;
  ReleaseMachORun(run);
  return ok;
}

}  // namespace zav::macho

// The AArch64 executable writer: one self-contained ARM64 SBIN module as a
// static ELF executable at a fixed address, with a text segment (start
// code, the module code, then the routine that ends a division by zero
// when the code divides), a data segment whose zero tail holds the
// main thread's context, and a build-id note; no dynamic section and no
// section headers. The start code builds that context, runs the module's
// initialiser chain and the entry, and ends the process with the entry's
// result.
//
// The SBIN is read whole and its tables are checked against its size
// before anything reads them; every write of the image is checked, so a
// truncated file is never reported as written.
#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "link/elfpe/a64_helpers.h"
#include "link/elfpe/elfpe.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

#include <string_view>

namespace zav::elfpe {

using namespace zav::link;

namespace {

using ull = unsigned long long;

constexpr uint64_t kSegAlign = 0x10000;
constexpr uint64_t kLoadBase = 0x400000;
constexpr uint64_t kStubBytes = 0x40;
constexpr uint64_t kNoteOff = 0x400;
constexpr uint64_t kContextBytes = 0x4000;
constexpr uint64_t kStubAddress = kLoadBase + kSegAlign;
constexpr uint64_t kCodeAddress = kStubAddress + kStubBytes;
constexpr uint64_t kHeaderBytes = 64;
constexpr uint64_t kProgramHeaderBytes = 56;
constexpr uint32_t kNop = 0xD503201F;
constexpr int64_t kBranchReach = 0x8000000;  // a BL reaches +-128 MiB
constexpr uint64_t kAdrpReach = 0x100000000;

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

void PutProgramHeader(uint8_t* p, uint32_t type, uint32_t flags, uint64_t offset, uint64_t address,
                      uint64_t fileSize, uint64_t memorySize, uint64_t align) {
  SbinPut32(p, 0, type);
  SbinPut32(p, 4, flags);
  SbinPut64(p, 8, offset);
  SbinPut64(p, 16, address);
  SbinPut64(p, 24, address);
  SbinPut64(p, 32, fileSize);
  SbinPut64(p, 40, memorySize);
  SbinPut64(p, 48, align);
}

uint32_t Bl(uint64_t site, uint64_t target) {
  return 0x94000000u | static_cast<uint32_t>(((target - site) >> 2) & 0x3FFFFFF);
}

// The whole file in a LinkAlloc block and its size; null after a message.
uint8_t* ReadWhole(const char* path, uint64_t* size) {
  uint8_t* bytes = nullptr;
  const LinkWholeRead read = LinkReadWholeFile(path, kSbinHeaderBytes, 0, &bytes, size);
  if (read == LinkWholeRead::kNotOpened) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: cannot open '%s'\n", path);
  } else if (read == LinkWholeRead::kNoBuffer) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: out of memory for '%s' (%llu bytes)\n", path,
                     static_cast<ull>(*size));
  } else if (read != LinkWholeRead::kRead) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: short read on '%s'\n", path);
  }
  return bytes;
}

// The code offset of the first function whose name begins with the entry
// name (any function for a null name), or -1.
int64_t FindEntry(const uint8_t* sbin, const SbinHeader& h, const SbinLayout& l, const char* entryName) {
  const uint64_t wanted = entryName != nullptr ? LinkStrLen(entryName) : 0;
  for (uint32_t i = 0; i < h.symbolCount; ++i) {
    const SbinSymbol s = DecodeSbinSymbol(sbin + l.symbols + kSbinSymbolBytes * i);
    if (s.kind != kSbinKindFunction) continue;
    if (entryName != nullptr) {
      const auto name = SbinName(sbin + l.strings, h.stringsSize, s.name);
      if (name.size() < wanted || LinkMemCmp(name.data(), entryName, wanted) != 0) continue;
    }
    return static_cast<int64_t>(s.value);
  }
  return -1;
}

// Every call of a function that no module of the image defines is named,
// as the x86-64 writer names it, and refused: a static image has no C
// library to bind it to, and its BL, left branching to itself, would never
// return. True when there is none.
bool CallsBound(const uint8_t* sbin, const SbinHeader& h, const SbinLayout& l, const uint8_t* code,
                const char* sbinPath) {
  constexpr uint32_t kUnboundBl = 0x94000000;  // bl to its own address
  bool bound = true;
  for (uint32_t k = 0; k < h.importCount; ++k) {
    const uint8_t* record = sbin + l.imports + kSbinImportBytes * uint64_t{k};
    const SbinImport imp = DecodeSbinImport(record);
    if ((imp.flags & kImportPcrel) != 0 || IsBlImportSite(record, code, h.codeSize) == 0 ||
        LinkGet32(code + imp.site) != kUnboundBl)
      continue;
    // The name as the x86-64 writer shows it: without its signature part.
    std::string_view name = SbinName(sbin + l.strings, h.stringsSize, imp.name);
    name = name.substr(0, name.find("$$"));
    if (name.empty()) name = "?";
    ReportUndefinedCall("SbinToElfArm64", sbinPath, name.data(), static_cast<int>(name.size()), imp.site);
    bound = false;
  }
  return bound;
}

}  // namespace

int64_t SbinToElfArm64(const char* sbinPath, const char* outPath, const char* entryName) {
  uint64_t fileSize = 0;
  uint8_t* sbin = ReadWhole(sbinPath, &fileSize);
  if (sbin == nullptr) return 0;
  // The symbol index is keyed on the buffer's address; a later SBIN read
  // into the same place must not be searched with it.
  auto release = [&]() {
    LinkDropSymbolIndex();
    LinkFree(sbin);
  };
  auto fail = [&](uint8_t* image) {
    LinkFree(image);
    release();
    return int64_t{0};
  };
  SbinHeader h{};
  if (!DecodeSbinHeader(sbin, fileSize, &h)) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: bad magic\n");
    return fail(nullptr);
  }
  if (h.arch != kSbinArchArm64) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: arch %u not ARM64\n", h.arch);
    return fail(nullptr);
  }
  // Sizes beyond 32 bits or tables past the end would send every later
  // step outside the buffer.
  const SbinLayout l = SbinPartOffsets(h);
  uint64_t described = 0;
  if (h.codeSize > 0xFFFFFFFFu || h.dataSize > 0xFFFFFFFFu || h.bssSize > 0xFFFFFFFFu ||
      !SbinDescribedLength(h, &described) || described > fileSize) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: '%s' is shorter than its header says\n", sbinPath);
    return fail(nullptr);
  }
  // Default-form code calls the engine's services through the exec table
  // and keeps its globals behind the thread context's module data word;
  // the static image carries neither, so its first use of one would crash.
  if ((h.flags & kSbinFlagDefaultForm) != 0) {
    platform_fprintf(platform_stderr,
                     "SbinToElfArm64: ERROR '%s' holds default-form code, which needs the engine's run-time that a "
                     "static image does not carry (compile it with native_only_flag 1)\n",
                     sbinPath);
    return fail(nullptr);
  }
  const char* shown = entryName != nullptr ? entryName : "(first)";
  const int64_t entry = FindEntry(sbin, h, l, entryName);
  if (entry < 0) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: entry symbol '%s' not found\n", shown);
    return fail(nullptr);
  }
  if (static_cast<uint64_t>(entry) >= h.codeSize || entry % 4 != 0 ||
      static_cast<int64_t>(kStubBytes) + entry >= kBranchReach) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: entry symbol '%s' at code+0x%llx is not in the code\n", shown,
                     static_cast<ull>(entry));
    return fail(nullptr);
  }
  if (CountAbsoluteRelocs(sbin, "SbinToElfArm64") == 0) return fail(nullptr);

  const uint32_t codeSize = static_cast<uint32_t>(h.codeSize);
  const uint32_t dataSize = static_cast<uint32_t>(h.dataSize);
  uint8_t* code = sbin + l.code;
  // The division trap routine, when the code divides, follows the code.
  const bool trap = A64CountDivisionTraps(code, codeSize) != 0;
  const uint64_t trapAddress = kCodeAddress + AlignUp(codeSize, 4);
  const uint64_t trapBytes = A64DivisionTrapRoutineBytes(A64System::kLinux);
  const uint64_t textSize = trap ? trapAddress + trapBytes - kStubAddress : kStubBytes + codeSize;
  const uint64_t dataFileOff = kSegAlign + AlignUp(textSize, kSegAlign);
  const uint64_t dataAddress = kLoadBase + dataFileOff;
  const uint64_t dataMemSize = AlignUp(h.dataSize + h.bssSize, 4096);
  const uint64_t contextAddress = dataAddress + dataMemSize;
  const uint64_t imageSize = dataFileOff + dataSize;
  const auto symbols = static_cast<uint32_t>(l.symbols), strings = static_cast<uint32_t>(l.strings);

  const int64_t chain = FindModuleInitChain(sbin, code, codeSize, symbols, strings, entry != 0 ? 1 : 0);
  if (chain >= 0 && (static_cast<uint64_t>(chain) >= codeSize || chain % 4 != 0 ||
                     static_cast<int64_t>(kStubBytes) + chain >= kBranchReach)) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: initialiser chain at code+0x%llx is not in the code\n",
                     static_cast<ull>(chain));
    return fail(nullptr);
  }
  // The start code reaches the context with one ADRP (+-4 GiB).
  if (contextAddress + kContextBytes - kStubAddress > kAdrpReach) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: the image of '%s' would span more than 4 GiB\n", sbinPath);
    return fail(nullptr);
  }
  uint32_t stub[16] = {
      static_cast<uint32_t>(LinkA64Adrp(21, kStubAddress, contextAddress)),
      static_cast<uint32_t>(0x91000000u | (contextAddress & 0xFFF) << 10 | 21u << 5 | 21u),
      0xF94003E9,  // ldr x9, [sp]: argc
      0xF90162A9,  // str x9, [x21, #0x2c0]
      0x910023E9,  // add x9, sp, #8: argv
      0xF90166A9,  // str x9, [x21, #0x2c8]
      static_cast<uint32_t>(LinkA64Adrp(9, kStubAddress + 24, kCodeAddress)),
      static_cast<uint32_t>(0x91000000u | (kCodeAddress & 0xFFF) << 10 | 9u << 5 | 9u),
      0xF90146A9,  // str x9, [x21, #0x288]: the code start
      chain >= 0 ? Bl(kStubAddress + 36, kCodeAddress + static_cast<uint64_t>(chain)) : kNop,
      Bl(kStubAddress + 40, kCodeAddress + static_cast<uint64_t>(entry)),
      0xF9400EA0,  // ldr x0, [x21, #0x18]: the entry's result
      0xD2800BC8,  // mov x8, #94: exit_group
      0xD4000001,  // svc #0
      kNop,
      kNop,
  };

  // Before the leaf linker, which leaves such calls alone (there are no C
  // imports here), so that the refusal is all that is said of them.
  if (!CallsBound(sbin, h, l, code, sbinPath)) return fail(nullptr);
  if (LeafLinkImports(sbin, code, codeSize, symbols, strings, kCodeAddress, dataAddress, "SbinToElfArm64", nullptr,
                      nullptr, 0, 0, nullptr, 0, 0, 0) == 0)
    return fail(nullptr);
  if (trap && A64RouteDivisionTraps(code, codeSize, kCodeAddress, trapAddress) != 0) {
    platform_fprintf(platform_stderr,
                     "SbinToElfArm64: the code of '%s' is too large for its divisions to reach the routine after it\n",
                     sbinPath);
    return fail(nullptr);
  }

  auto* image = static_cast<uint8_t*>(LinkAlloc(imageSize));
  if (image == nullptr) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: out of memory for the image (%llu bytes)\n",
                     static_cast<ull>(imageSize));
    return fail(nullptr);
  }
  static const uint8_t kIdent[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  LinkMemCpy(image, kIdent, sizeof kIdent);
  SbinPut16(image, 16, 2);    // ET_EXEC
  SbinPut16(image, 18, 183);  // EM_AARCH64
  SbinPut32(image, 20, 1);
  SbinPut64(image, 24, kStubAddress);
  SbinPut64(image, 32, kHeaderBytes);
  SbinPut16(image, 52, kHeaderBytes);
  SbinPut16(image, 54, kProgramHeaderBytes);
  SbinPut16(image, 56, 3);
  uint8_t* ph = image + kHeaderBytes;
  PutProgramHeader(ph, 1, 5, 0, kLoadBase, kSegAlign + textSize, kSegAlign + textSize, kSegAlign);
  PutProgramHeader(ph + kProgramHeaderBytes, 1, 6, dataFileOff, dataAddress, dataSize, dataMemSize + kContextBytes,
                   kSegAlign);
  PutProgramHeader(ph + 2 * kProgramHeaderBytes, 4, 4, kNoteOff, kLoadBase + kNoteOff, maps::kBuildIdNoteBytes,
                   maps::kBuildIdNoteBytes, 4);
  maps::InitBuildIdNote(image + kNoteOff);
  uint64_t cursor = kSegAlign;
  for (uint32_t word : stub) ElfPut32(image, &cursor, word);
  LinkMemCpy(image + cursor, code, codeSize);
  if (trap) A64WriteDivisionTrapRoutine(image + (trapAddress - kLoadBase), A64System::kLinux);
  if (dataSize != 0) LinkMemCpy(image + dataFileOff, sbin + l.data, dataSize);

  const int64_t out = LinkFOpenExecutable(outPath);
  if (out == 0) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: cannot write '%s'\n", outPath);
    return fail(image);
  }
  bool whole = LinkFWrite(image, imageSize, 1, out) == 1;
  if (!whole) {
    (void)LinkFDiscard(out);
  } else if (LinkFClose(out) != 0) {
    whole = false;
  }
  LinkFree(image);
  if (!whole) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: short write on '%s'\n", outPath);
    return fail(nullptr);
  }
  LinkMakeExecutable(outPath);

  char id[2 * maps::kBuildIdBytes + 1];
  if (maps::StampElfBuildId(outPath, kNoteOff + 16, 0, id) == 0) {
    platform_fprintf(platform_stderr, "SbinToElfArm64: WARNING build-id not written (%s)\n", outPath);
    id[0] = '0';
    id[1] = 0;
  } else {
    platform_eprintf("ELF build-id %s\n", id);
  }
  char segments[300], gap[200];
  platform_snprintf(segments, sizeof segments,
                    "seg name=text vaddr=0x%llx size=0x%llx fileoff=0x0 prot=rx\n"
                    "seg name=data vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n",
                    static_cast<ull>(kLoadBase), static_cast<ull>(kSegAlign + textSize), static_cast<ull>(dataAddress),
                    static_cast<ull>(dataMemSize + kContextBytes), static_cast<ull>(dataFileOff));
  platform_snprintf(gap, sizeof gap, "gap kind=entry vaddr=0x%llx size=0x40\n", static_cast<ull>(kStubAddress));
  if (trap) {
    const uint64_t used = LinkStrLen(gap);
    platform_snprintf(gap + used, sizeof gap - used, "gap kind=thunk vaddr=0x%llx size=0x%llx\n",
                      static_cast<ull>(trapAddress), static_cast<ull>(trapBytes));
  }
  if (maps::WriteElfEmap(outPath, sbinPath, id, "arm64", kLoadBase, kStubAddress, segments, gap, kCodeAddress,
                         codeSize, dataAddress, dataSize, 0, 0) == 0)
    platform_fprintf(platform_stderr, "SbinToElfArm64: WARNING %s.emap not written\n", outPath);
  release();
  platform_eprintf("ELF (AArch64) written: %s (entry %s @ code+0x%lx, %u code bytes, %u data bytes)\n", outPath,
                   shown, static_cast<unsigned long>(entry), codeSize, dataSize);
  return 1;
}

}  // namespace zav::elfpe

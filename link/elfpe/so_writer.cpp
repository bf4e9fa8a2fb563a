// The AArch64 shared-object and PIE writer: one linked ARM64 SBIN in, one
// ET_DYN image out, through fixed phases on one working state.
//
// Nothing is opened for writing before every table is built and every code
// form is in the image buffer, so a failure before the write leaves no file
// behind. The image is linked at 0 with file offsets equal to addresses, so
// the layout record alone tells each phase where its bytes go.
#include "link/elfpe/detail/so_phases.h"
#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "link/arm64/entry_adapter.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

SoWriterSettings g_SoWriterSettings;

namespace {

constexpr uint64_t kSbinArchWordAt = 8;
constexpr uint64_t kSbinMagicBytes = 12;  // magic, version, architecture

uint64_t Align(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

}  // namespace

int64_t ReadSoInput(SoWriter& w) {
  uint64_t size = 0;
  const LinkWholeRead read = LinkReadWholeFile(w.sbinPath, 0, 0, &w.sbin, &size);
  if (read == LinkWholeRead::kNotOpened) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: cannot open '%s'\n", w.sbinPath);
    return 0;
  }
  if (read != LinkWholeRead::kRead) return 0;
  w.sbinSize = size;
  if (size < kSbinMagicBytes || LinkGet32(w.sbin) != kSbinMagic ||
      LinkGet32(w.sbin + kSbinArchWordAt) != kSbinArchArm64) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: not an ARM64 sbin\n");
    return 0;
  }
  SbinHeader h{};
  if (size >= kSbinHeaderBytes) DecodeSbinHeader(w.sbin, size, &h);
  // Every part the header names must lie inside the file and the 32-bit
  // sizes must hold the header's: the phases index the buffer with them.
  uint64_t need = 0;
  if (size < kSbinHeaderBytes || h.codeSize > 0xFFFFFFFFull || h.dataSize > 0xFFFFFFFFull ||
      h.bssSize > 0xFFFFFFFFull - h.dataSize || !SbinDescribedLength(h, &need) || need > size) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: the sbin's sizes and counts do not fit in its %llu bytes\n",
                     static_cast<unsigned long long>(size));
    return 0;
  }
  // Default-form code calls the engine's services through the exec table,
  // which here holds return stubs, and keeps its globals behind the thread
  // context's module data word: its first use of either would crash.
  if ((h.flags & kSbinFlagDefaultForm) != 0) {
    platform_fprintf(platform_stderr,
                     "SbinToSoArm64: ERROR '%s' holds default-form code, which needs the engine's run-time that a "
                     "shared object or PIE does not carry (compile it with native_only_flag 1)\n",
                     w.sbinPath);
    return 0;
  }
  w.code = w.sbin + kSbinHeaderBytes;
  w.codeSize = static_cast<uint32_t>(h.codeSize);
  w.dataSize = static_cast<uint32_t>(h.dataSize);
  w.bssSize = h.bssSize;
  w.relocCount = h.relocCount;
  w.symbolCount = h.symbolCount;
  w.importCount = h.importCount;
  w.relocOff = static_cast<uint32_t>(kSbinHeaderBytes) + w.codeSize + w.dataSize;
  w.symOff = w.relocOff + static_cast<uint32_t>(kSbinRelocBytes) * w.relocCount;
  w.impOff = w.symOff + static_cast<uint32_t>(kSbinSymbolBytes) * w.symbolCount;
  w.strOff = w.impOff + static_cast<uint32_t>(kSbinImportBytes) * w.importCount;
  w.divisionTraps = A64CountDivisionTraps(w.code, w.codeSize);
  return 1;
}

void LayOutText(SoWriter& w) {
  SoLayout& L = w.L;
  L.symCount = 1 + static_cast<uint64_t>(w.nC) + static_cast<uint64_t>(w.nExp);
  L.noteOff = kSoHeadersBytes;
  L.dynsymOff = Align(L.noteOff + 36, 8);
  L.dynstrOff = L.dynsymOff + 24 * L.symCount;
  uint64_t strings = 1 + 12;  // the leading zero; "libmain.so", its zero and a spare byte
  for (int64_t i = 0; i < w.nC; ++i) strings += w.cLengths[i] + 1;
  for (int64_t i = 0; i < w.nExp; ++i) strings += w.expLengths[i] + 1;
  for (int64_t i = 0; i < w.nNeeded; ++i) strings += w.neededLengths[i] + 1;
  L.dynstrSize = strings;
  L.hashOff = Align(L.dynstrOff + L.dynstrSize, 8);
  L.relaOff = Align(L.hashOff + 4 * (3 + L.symCount), 8);
  L.relaCount = w.relativeCount + static_cast<uint64_t>(w.nC);
  L.enterOff = Align(L.relaOff + 24 * L.relaCount, 16);
  L.retStubOff = L.enterOff + kSoEnterBytes;
  L.clearCacheOff = Align(L.retStubOff + kSoRetStubBytes, 16);
  L.startOff = Align(L.clearCacheOff + kSoClearCacheBytes, 16);
  L.entryStubsOff = L.startOff + (w.pie != 0 ? kSoStartBytes : 0);
  L.veneersOff = L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(w.nEntry);
  L.trapStubsOff = L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(w.nC);
  L.trapRoutineOff = L.trapStubsOff + kSoTrapStubBytes * static_cast<uint64_t>(w.nTrap);
  L.trapMsgsOff = L.trapRoutineOff + (w.pie != 0 ? kSoTrapRoutinePie : kSoTrapRoutineSo);
  uint64_t trapEnd = L.trapStubsOff;
  if (w.nTrap > 0) {
    uint64_t at = L.trapMsgsOff;
    for (int64_t k = 0; k < w.nTrap; ++k) {
      w.trapMsgOffs[k] = at;
      at += kSoTrapPrefixBytes + w.trapLengths[k] + 1;
    }
    trapEnd = Align(at, 4);
  }
  L.adaptersOff = Align(trapEnd, 16);
  for (int64_t k = 0, n = 0; k < w.nEntry && w.entryPlans != nullptr; ++k) {
    if (w.entryPlans[k] == 0) continue;
    w.entryAdapterOffs[k] = L.adaptersOff + kSoAdapterBytes * static_cast<uint64_t>(n);
    n += LinkA64AdapterSlots(w.entryPlans[k]);
  }
  L.codeOff = Align(L.adaptersOff + kSoAdapterBytes * static_cast<uint64_t>(w.nAdapters), 16);
  if (w.pie != 0 && L.codeOff < kSoPieMinCode) L.codeOff = kSoPieMinCode;
  // A code that divides is followed by the routine its division traps call.
  L.divTrapOff = Align(L.codeOff + w.codeSize, 4);
  L.divTrapBytes = w.divisionTraps != 0 ? A64DivisionTrapRoutineBytes(A64System::kLinux) : 0;
  L.tlsImageOff = Align(L.divTrapOff + L.divTrapBytes, 16);
}

void LayOutData(SoWriter& w) {
  SoLayout& L = w.L;
  L.tlsImageSize = w.tlsImageSize;
  L.textEnd = L.tlsImageSize > 0 ? L.tlsImageOff + L.tlsImageSize
                                  : L.divTrapBytes > 0 ? L.divTrapOff + L.divTrapBytes : L.codeOff + w.codeSize;
  L.dataSegStart = Align(L.textEnd, kSoSegmentAlign);
  L.dynamicOff = L.dataSegStart;
  L.dynamicCount = static_cast<uint64_t>(w.nNeeded) + kSoDynamicFixed;
  L.gotOff = L.dynamicOff + 16 * L.dynamicCount;
  L.dataOff = Align(L.gotOff + 8 * static_cast<uint64_t>(w.nC), 16);
  const uint32_t inMemory = static_cast<uint32_t>(w.dataSize + w.bssSize);
  L.tcTableOff = Align(L.dataOff + inMemory, 16);
  L.stateOff = L.tcTableOff + kSoTcTableBytes;
  L.execTableOff = Align(L.stateOff + kSoStateBytes, 16);
  L.advTableOff = L.execTableOff + 8 * kSoExecWords;
  L.tcSlotsOff = Align(L.advTableOff + 8 * kSoAdvWords, 4096);
  L.tlsBlocksOff = Align(L.tcSlotsOff + kSoThreadSlots * kSoContextBytes, 16);
  const uint64_t blocksEnd = L.tlsBlocksOff + kSoThreadSlots * L.tlsImageSize;
  L.mainTpOff = Align(blocksEnd, 64);
  L.memEnd = w.pie != 0 ? L.mainTpOff + kSoMainTpBytes : blocksEnd;
  L.dataFileEnd = L.dataOff + w.dataSize;
  L.shstrtabOff = L.dataFileEnd;
  L.shOff = Align(L.shstrtabOff + kSoShstrtabBytes, 8);
  L.fileSize = L.shOff + 64 * kSoSectionHeaders;
}

void ReleaseSoWriter(SoWriter& w) {
  LinkFree(w.sbin);
  LinkFree(w.cNames);
  LinkFree(w.cLengths);
  LinkFree(w.cNameStr);
  LinkFree(w.trapNames);
  LinkFree(w.trapLengths);
  LinkFree(w.trapMsgOffs);
  LinkFree(w.entries);
  LinkFree(w.entryPlans);
  LinkFree(w.entryAdapterOffs);
  LinkFree(w.tlsOffsets);
  LinkFree(w.tlsAlias);
  LinkFree(w.tlsSymbols);
  LinkFree(w.tlsMarks);
  LinkFree(w.image);
  // The symbol index is keyed by the buffer's address, which a later run may
  // get again for another module.
  LinkDropSymbolIndex();
}

namespace {

// Steps 1 to 17 in their fixed order; the first failure ends the run.
int64_t RunPhases(SoWriter& w) {
  if (ReadSoInput(w) == 0 || AllocateSoTables(w, g_SoWriterSettings.libsymsPath) == 0) return 0;
  ClassifyImports(w);
  AddTrapImports(w);
  if (AddThreadKeyImports(w) == 0) return 0;
  if (AddMethodTableEntries(w) == 0 || ParseExportsAndNeeded(w) == 0 || CountRelatives(w) == 0) return 0;
  PlanEntryAdapters(w);
  LayOutText(w);
  if (LayOutTls(w) == 0) return 0;
  LayOutData(w);
  w.image = static_cast<uint8_t*>(LinkAlloc(w.L.fileSize));
  if (w.image == nullptr) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: out of memory for the image (%llu bytes)\n",
                     static_cast<unsigned long long>(w.L.fileSize));
    return 0;
  }
  WriteTrapArea(w);
  if (ApplyRipDataRelocs(w) == 0 || BuildTlsMarks(w) == 0 || PatchImportSites(w) == 0 || RewriteTlsRefs(w) == 0)
    return 0;
  if (WriteElfTables(w) == 0) return 0;
  if (w.pie != 0 && WritePieStart(w) == 0) return 0;
  if (WriteSoBody(w) == 0) return 0;
  return WriteSoFile(w);
}

}  // namespace

int64_t SbinToSoArm64(const char* sbinPath, const char* outPath, const char* exportList, const char* neededList) {
  SoWriter w;
  w.sbinPath = sbinPath;
  w.outPath = outPath;
  w.exportList = exportList;
  w.neededList = neededList;
  w.pie = g_SoWriterSettings.pie != 0 ? 1 : 0;
  LinkDropSymbolIndex();
  const int64_t result = RunPhases(w);
  ReleaseSoWriter(w);
  return result;
}

}  // namespace zav::elfpe

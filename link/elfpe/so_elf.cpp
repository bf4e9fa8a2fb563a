// The ELF structures of the AArch64 shared object and PIE: header,
// program headers, build-id note, .dynstr, .dynsym, .hash, .rela.dyn,
// .dynamic, .shstrtab and the section headers; the copies of the module
// code, data and TLS image; the write, the PIE's debug section, the
// build-id, the .emap map and the summary line.
//
// Every C import is bound at load through its GOT slot (GLOB_DAT, bind
// now): there is no PLT. Every other word that holds an address gets a
// RELATIVE entry, which the dynamic linker applies in a shared object and
// the start code in a PIE; the RELATIVE entries come first so that
// DT_RELACOUNT covers exactly them.
#include "link/elfpe/detail/so_phases.h"
#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"
#include "platform/files.h"
#include "platform/net.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

using ull = unsigned long long;

constexpr uint64_t kRelaBytes = 24;
constexpr uint64_t kSymBytes = 24;
constexpr uint64_t kDynBytes = 16;
constexpr uint64_t kShdrBytes = 64;
constexpr uint64_t kPhdrBytes = 56;
constexpr uint64_t kRelative = 0x403;  // R_AARCH64_RELATIVE
constexpr uint64_t kGlobDat = 0x401;   // R_AARCH64_GLOB_DAT
constexpr uint8_t kFuncGlobal = 0x12;  // STB_GLOBAL, STT_FUNC
constexpr uint16_t kTextSection = 5;
constexpr uint32_t kDbgeMagic = 0x45474244;  // "DBGE"
constexpr uint32_t kDbgeVersion = 2;
constexpr uint64_t kDbgeHeaderBytes = 40;
constexpr char kSoname[] = "libmain.so";

// Program header types and section types.
constexpr uint32_t kPtLoad = 1, kPtDynamic = 2, kPtNote = 4, kPtGnuStack = 0x6474E551;
constexpr uint32_t kShtProgbits = 1, kShtStrtab = 3, kShtRela = 4, kShtHash = 5, kShtDynamic = 6, kShtNote = 7,
                   kShtNobits = 8, kShtDynsym = 11;
constexpr uint64_t kShfWrite = 1, kShfAlloc = 2, kShfExec = 4;

// Dynamic tags.
constexpr uint64_t kDtNull = 0, kDtNeeded = 1, kDtHash = 4, kDtStrtab = 5, kDtSymtab = 6, kDtRela = 7,
                   kDtRelasz = 8, kDtRelaent = 9, kDtStrsz = 10, kDtSyment = 11, kDtSoname = 14, kDtFlags = 30,
                   kDtRelacount = 0x6FFFFFF9, kDtFlags1 = 0x6FFFFFFB;
constexpr uint64_t kDfBindNow = 8, kDf1Now = 1;

// The names of .shstrtab with their offsets in it.
struct SectionName {
  const char* name;
  uint32_t at;
};
constexpr SectionName kSectionNames[] = {{".dynsym", 1}, {".dynstr", 9},   {".hash", 17},
                                         {".rela.dyn", 23}, {".text", 33}, {".dynamic", 39},
                                         {".got", 48},   {".data", 53},    {".shstrtab", 59},
                                         {".bss", 69},   {".note.gnu.build-id", 74}};
static_assert(sizeof kSectionNames / sizeof kSectionNames[0] == kSoSectionHeaders - 1);
static_assert(74 + sizeof ".note.gnu.build-id" <= kSoShstrtabBytes);

void PutPhdr(uint8_t* image, uint64_t index, uint32_t type, uint32_t flags, uint64_t at, uint64_t filesz,
             uint64_t memsz, uint64_t align) {
  const uint64_t p = 64 + kPhdrBytes * index;
  LinkPut32(image, p, type);
  LinkPut32(image, p + 4, flags);
  LinkPut64(image, p + 8, at);
  LinkPut64(image, p + 16, at);
  LinkPut64(image, p + 24, at);
  LinkPut64(image, p + 32, filesz);
  LinkPut64(image, p + 40, memsz);
  LinkPut64(image, p + 48, align);
}

struct Shdr {
  uint32_t type;
  uint64_t flags, offset, size;
  uint32_t link, info;
  uint64_t align, entsize;
};

void PutShdr(uint8_t* image, uint64_t shOff, uint64_t index, const Shdr& s, bool loaded) {
  const uint64_t p = shOff + kShdrBytes * index;
  LinkPut32(image, p, kSectionNames[index - 1].at);
  LinkPut32(image, p + 4, s.type);
  LinkPut64(image, p + 8, s.flags);
  LinkPut64(image, p + 16, loaded ? s.offset : 0);
  LinkPut64(image, p + 24, s.offset);
  LinkPut64(image, p + 32, s.size);
  LinkPut32(image, p + 40, s.link);
  LinkPut32(image, p + 44, s.info);
  LinkPut64(image, p + 48, s.align);
  LinkPut64(image, p + 56, s.entsize);
}

void PutRela(SoWriter& w, uint64_t offset, uint64_t info, uint64_t addend) {
  LinkPut64(w.image, w.relaCursor, offset);
  LinkPut64(w.image, w.relaCursor + 8, info);
  LinkPut64(w.image, w.relaCursor + 16, addend);
  w.relaCursor += kRelaBytes;
}

void WriteHeaders(SoWriter& w) {
  const SoLayout& L = w.L;
  uint8_t* b = w.image;
  static constexpr uint8_t kIdent[8] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  LinkMemCpy(b, kIdent, sizeof kIdent);
  LinkPut16(b, 16, 3);    // ET_DYN
  LinkPut16(b, 18, 183);  // EM_AARCH64
  LinkPut32(b, 20, 1);
  LinkPut64(b, 24, w.pie != 0 ? L.startOff : 0);
  LinkPut64(b, 32, 64);
  LinkPut64(b, 40, L.shOff);
  LinkPut16(b, 52, 64);
  LinkPut16(b, 54, kPhdrBytes);
  LinkPut16(b, 56, kSoProgramHeaders);
  LinkPut16(b, 58, kShdrBytes);
  LinkPut16(b, 60, kSoSectionHeaders);
  LinkPut16(b, 62, kSoShstrtabIndex);
  PutPhdr(b, 0, kPtLoad, 5, 0, L.textEnd, L.textEnd, kSoSegmentAlign);
  PutPhdr(b, 1, kPtLoad, 6, L.dataSegStart, L.dataFileEnd - L.dataSegStart, L.memEnd - L.dataSegStart,
          kSoSegmentAlign);
  PutPhdr(b, 2, kPtDynamic, 6, L.dynamicOff, kDynBytes * L.dynamicCount, kDynBytes * L.dynamicCount, 8);
  PutPhdr(b, 3, kPtGnuStack, 6, 0, 0, 0, 0);
  PutPhdr(b, 4, kPtNote, 4, L.noteOff, maps::kBuildIdNoteBytes, maps::kBuildIdNoteBytes, 4);
  maps::InitBuildIdNote(b + L.noteOff);
}

// .dynstr in its order (C imports, exports, needed libraries, the soname),
// remembering each name's offset.
void WriteDynstr(SoWriter& w) {
  uint8_t* base = w.image + w.L.dynstrOff;
  uint64_t at = 1;
  auto put = [&](const char* name, uint64_t length) {
    const uint64_t start = at;
    LinkMemCpy(base + at, name, length);
    at += length + 1;
    return start;
  };
  for (int64_t i = 0; i < w.nC; ++i) w.cNameStr[i] = put(w.cNames[i], w.cLengths[i]);
  for (int64_t i = 0; i < w.nExp; ++i) w.expNameStr[i] = put(w.expNames[i], w.expLengths[i]);
  for (int64_t i = 0; i < w.nNeeded; ++i) w.neededStr[i] = put(w.neededNames[i], w.neededLengths[i]);
  w.sonameStr = put(kSoname, sizeof kSoname - 1);
}

// .dynsym: the null symbol, the C imports (undefined) and the exports at
// their entry stubs. 1, or 0 after a message.
int64_t WriteDynsym(SoWriter& w) {
  const SoLayout& L = w.L;
  for (int64_t i = 0; i < w.nC; ++i) {
    const uint64_t p = L.dynsymOff + kSymBytes * static_cast<uint64_t>(1 + i);
    LinkPut32(w.image, p, w.cNameStr[i]);
    w.image[p + 4] = kFuncGlobal;
  }
  for (int64_t j = 0; j < w.nExp; ++j) {
    const int64_t k = FindEntry(w, w.expOffsets[j]);
    if (k < 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: ERROR export %d has no entry stub\n", static_cast<int>(j));
      return 0;
    }
    const uint64_t p = L.dynsymOff + kSymBytes * static_cast<uint64_t>(1 + w.nC + j);
    LinkPut32(w.image, p, w.expNameStr[j]);
    w.image[p + 4] = kFuncGlobal;
    LinkPut16(w.image, p + 6, kTextSection);
    LinkPut64(w.image, p + 8, L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(k));
    LinkPut64(w.image, p + 16, kSoEntryStubBytes);
  }
  return 1;
}

// .hash with one bucket: every lookup walks the symbols from the last down.
void WriteHash(SoWriter& w) {
  const SoLayout& L = w.L;
  LinkPut32(w.image, L.hashOff, 1);
  LinkPut32(w.image, L.hashOff + 4, L.symCount);
  LinkPut32(w.image, L.hashOff + 8, L.symCount - 1);
  for (uint64_t i = 1; i < L.symCount; ++i) LinkPut32(w.image, L.hashOff + 12 + 4 * i, i - 1);
}

// Group 1 of .rela.dyn: the module's data pointers, each also written back
// into the data as its link-time address.
void WriteDataRelatives(SoWriter& w) {
  const SoLayout& L = w.L;
  uint8_t* data = w.code + w.codeSize;
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = DecodeSbinReloc(w.sbin + w.relocOff + kSbinRelocBytes * i);
    if (r.siteSection != kSbinSectionData || (r.kind != kRelocAbs64 && r.kind != kRelocCodeBase)) continue;
    const uint64_t v = SbinGet64(data, r.site);
    uint64_t target = (r.kind == kRelocAbs64 ? L.dataOff : L.codeOff) + v;
    if (r.kind == kRelocCodeBase && r.symbol == kSoMethodTableWord) {
      const int64_t k = FindEntry(w, v);
      if (k >= 0) target = L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(k);
    }
    SbinPut64(data, r.site, target);
    PutRela(w, L.dataOff + r.site, kRelative, target);
  }
}

// Groups 4 and 5: the g_So words present, then one GLOB_DAT per C import.
void WriteWordAndImportRelocs(SoWriter& w) {
  const SoLayout& L = w.L;
  const uint64_t targets[kSoWordCount] = {L.enterOff, L.tcTableOff, L.mainTpOff, L.clearCacheOff};
  for (int k = 0; k < kSoWordCount; ++k) {
    if (w.soWord[k] < 0) continue;
    const SbinSymbol s =
        DecodeSbinSymbol(w.sbin + w.symOff + kSbinSymbolBytes * static_cast<uint64_t>(w.soWord[k]));
    PutRela(w, L.dataOff + s.value, kRelative, targets[k]);
  }
  for (int64_t i = 0; i < w.nC; ++i)
    PutRela(w, L.gotOff + 8 * static_cast<uint64_t>(i), (static_cast<uint64_t>(1 + i) << 32) | kGlobDat, 0);
}

void WriteDynamic(SoWriter& w) {
  const SoLayout& L = w.L;
  uint64_t p = L.dynamicOff;
  auto put = [&](uint64_t tag, uint64_t value) {
    LinkPut64(w.image, p, tag);
    LinkPut64(w.image, p + 8, value);
    p += kDynBytes;
  };
  for (int64_t i = 0; i < w.nNeeded; ++i) put(kDtNeeded, w.neededStr[i]);
  put(kDtSoname, w.sonameStr);
  put(kDtHash, L.hashOff);
  put(kDtStrtab, L.dynstrOff);
  put(kDtSymtab, L.dynsymOff);
  put(kDtStrsz, L.dynstrSize);
  put(kDtSyment, kSymBytes);
  put(kDtRela, L.relaOff);
  put(kDtRelasz, kRelaBytes * L.relaCount);
  put(kDtRelaent, kRelaBytes);
  put(kDtFlags, kDfBindNow);
  put(kDtFlags1, kDf1Now);
  put(kDtRelacount, w.relativeCount);
  put(kDtNull, 0);
}

// Tools that rewrite an image (strip, objcopy) size each loaded segment
// from the sections inside it: the zero-filled part of the data segment,
// from the end of .data to the end of its memory, is section .bss, and the
// build-id note is a section too, so that both outlive such a rewrite.
void WriteSections(SoWriter& w) {
  const SoLayout& L = w.L;
  for (const SectionName& s : kSectionNames) LinkMemCpy(w.image + L.shstrtabOff + s.at, s.name, LinkStrLen(s.name));
  const Shdr headers[] = {
      {kShtDynsym, kShfAlloc, L.dynsymOff, kSymBytes * L.symCount, 2, 1, 8, kSymBytes},
      {kShtStrtab, kShfAlloc, L.dynstrOff, L.dynstrSize, 0, 0, 1, 0},
      {kShtHash, kShfAlloc, L.hashOff, 4 * (3 + L.symCount), 1, 0, 8, 4},
      {kShtRela, kShfAlloc, L.relaOff, kRelaBytes * L.relaCount, 1, 0, 8, kRelaBytes},
      {kShtProgbits, kShfAlloc | kShfExec, L.enterOff, L.textEnd - L.enterOff, 0, 0, 16, 0},
      {kShtDynamic, kShfWrite | kShfAlloc, L.dynamicOff, kDynBytes * L.dynamicCount, 2, 0, 8, kDynBytes},
      {kShtProgbits, kShfWrite | kShfAlloc, L.gotOff, 8 * static_cast<uint64_t>(w.nC), 0, 0, 8, 8},
      {kShtProgbits, kShfWrite | kShfAlloc, L.dataOff, w.dataSize, 0, 0, 16, 0},
      {kShtStrtab, 0, L.shstrtabOff, kSoShstrtabBytes, 0, 0, 1, 0},
      {kShtNobits, kShfWrite | kShfAlloc, L.dataFileEnd, L.memEnd - L.dataFileEnd, 0, 0, 16, 0},
      {kShtNote, kShfAlloc, L.noteOff, maps::kBuildIdNoteBytes, 0, 0, 4, 0},
  };
  static_assert(sizeof headers / sizeof headers[0] == kSoSectionHeaders - 1);
  for (uint64_t i = 0; i < sizeof headers / sizeof headers[0]; ++i)
    PutShdr(w.image, L.shOff, i + 1, headers[i], i + 1 != kSoShstrtabIndex);
}

// The initial values of the thread-local variables that own their slot.
void WriteTlsImage(SoWriter& w) {
  if (w.L.tlsImageSize == 0) return;
  const uint8_t* data = w.code + w.codeSize;
  for (uint32_t t = 0; t < w.tlsSymbolCount; ++t) {
    const uint32_t i = w.tlsSymbols[t];
    if (w.tlsAlias[i] != -1) continue;
    const SbinSymbol s = DecodeSbinSymbol(w.sbin + w.symOff + kSbinSymbolBytes * i);
    if (s.value + s.size > w.dataSize || s.value + s.size < s.value) continue;
    LinkMemCpy(w.image + w.L.tlsImageOff + w.tlsOffsets[i], data + s.value, s.size);
  }
}

// The debug section a PIE carries, with every code address moved to where
// the code now lies: its start in the SBIN and its size, or 0 and 0.
void RebaseDebugSection(SoWriter& w, uint64_t* start, uint64_t* size) {
  *start = 0;
  *size = 0;
  if (w.pie == 0 || (SbinGet32(w.sbin, 60) & kSbinFlagDebug) == 0) return;
  const uint64_t at = static_cast<uint64_t>(w.strOff) + SbinGet32(w.sbin, 52);
  if (w.sbinSize <= at + kDbgeHeaderBytes) return;
  uint8_t* d = w.sbin + at;
  const uint64_t length = w.sbinSize - at;
  if (SbinGet32(d, 0) != kDbgeMagic || SbinGet32(d, 4) != kDbgeVersion) return;
  const uint32_t delta = static_cast<uint32_t>(w.L.codeOff - kSoPieMinCode);
  // Each table: its header slot, record size and the record offsets that
  // hold a code address (the second one only when not 0).
  struct Table {
    uint64_t slot, record, first, second;
  };
  static constexpr Table kTables[] = {{8, 8, 0, 0}, {16, 20, 4, 0}, {24, 20, 12, 16}};
  for (const Table& t : kTables) {
    const uint64_t off = SbinGet32(d, t.slot), count = SbinGet32(d, t.slot + 4);
    for (uint64_t r = 0; r < count; ++r) {
      const uint64_t p = off + t.record * r;
      if (p + t.record > length) break;  // a table that runs past the section is rebased as far as it goes
      SbinPut32(d, p + t.first, SbinGet32(d, p + t.first) + delta);
      if (t.second != 0 && SbinGet32(d, p + t.second) != 0)
        SbinPut32(d, p + t.second, SbinGet32(d, p + t.second) + delta);
    }
  }
  *start = at;
  *size = length;
}

// Removes what a failed write left at the output path.
int64_t WriteFailed(const SoWriter& w, int64_t file) {
  if (file != 0) (void)LinkFDiscard(file);
  (void)LinkRemoveFailedOutput(w.outPath);
  platform_fprintf(platform_stderr, "SbinToSoArm64: cannot write '%s'\n", w.outPath);
  return 0;
}

}  // namespace

int64_t WriteElfTables(SoWriter& w) {
  WriteHeaders(w);
  WriteDynstr(w);
  if (WriteDynsym(w) == 0) return 0;
  WriteHash(w);
  w.relaCursor = w.L.relaOff;
  WriteDataRelatives(w);
  FillExecTable(w);
  for (uint64_t i = 0; i < kSoExecWords; ++i) {
    if (i != kSoExecUnrelocatedWord) PutRela(w, w.L.execTableOff + 8 * i, kRelative, w.execTargets[i]);
  }
  for (uint64_t i = 0; i < kSoAdvWords; ++i) PutRela(w, w.L.advTableOff + 8 * i, kRelative, w.advTargets[i]);
  WriteWordAndImportRelocs(w);
  return 1;
}

int64_t WriteSoBody(SoWriter& w) {
  const SoLayout& L = w.L;
  WriteDynamic(w);
  if (WriteEnterRoutine(w) == 0) return 0;
  WriteRetStub(w);
  WriteClearCache(w);
  for (int64_t k = 0; k < w.nEntry; ++k) WriteEntryStub(w, k);
  for (int64_t k = 0; k < w.nC; ++k) WriteCImportVeneer(w, k);
  LinkMemCpy(w.image + L.codeOff, w.code, w.codeSize);
  if (WriteDivisionTrap(w) == 0) return 0;
  WriteSections(w);
  if (w.dataSize != 0) LinkMemCpy(w.image + L.dataOff, w.code + w.codeSize, w.dataSize);
  WriteTlsImage(w);
  return 1;
}

int64_t WriteSoFile(SoWriter& w) {
  const SoLayout& L = w.L;
  const int64_t file = w.pie != 0 ? LinkFOpenExecutable(w.outPath) : LinkFOpen(w.outPath, 1);
  if (file == 0) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: cannot write '%s'\n", w.outPath);
    return 0;
  }
  if (LinkFWrite(w.image, L.fileSize, 1, file) != 1) return WriteFailed(w, file);
  uint64_t debugStart = 0, debugSize = 0;
  RebaseDebugSection(w, &debugStart, &debugSize);
  if (debugSize != 0 && LinkFWrite(w.sbin + debugStart, debugSize, 1, file) != 1) return WriteFailed(w, file);
  if (LinkFClose(file) != 0) return WriteFailed(w, 0);
  // A PIE is a program: it is made executable, as a linker's output is.
  if (w.pie != 0 && LinkMakeExecutable(w.outPath) != 0)
    platform_fprintf(platform_stderr, "SbinToSoArm64: WARNING '%s' could not be made executable\n", w.outPath);
  const uint64_t debugOff = debugSize != 0 ? L.fileSize : 0;
  char id[2 * maps::kBuildIdBytes + 1];
  if (maps::StampElfBuildId(w.outPath, L.noteOff + 16, debugSize != 0 ? L.fileSize : 0, id) == 0) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: WARNING build-id not written (%s)\n", w.outPath);
  } else {
    platform_fprintf(platform_stderr, "ELF build-id %s\n", id);
  }
  if (id[0] == 0) {
    id[0] = '0';
    id[1] = 0;
  }
  char segments[400], gaps[400];
  platform_snprintf(segments, sizeof segments,
                    "seg name=text vaddr=0x0 size=0x%llx fileoff=0x0 prot=rx\n"
                    "seg name=data vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n",
                    static_cast<ull>(L.textEnd), static_cast<ull>(L.dataSegStart),
                    static_cast<ull>(L.memEnd - L.dataSegStart), static_cast<ull>(L.dataSegStart));
  platform_snprintf(gaps, sizeof gaps,
                    "gap kind=thunk vaddr=0x%llx size=0x%llx\ngap kind=entry vaddr=0x%llx size=0x%llx\n",
                    static_cast<ull>(L.entryStubsOff), static_cast<ull>(kSoEntryStubBytes * w.nEntry),
                    static_cast<ull>(L.enterOff), static_cast<ull>(L.retStubOff + kSoRetStubBytes - L.enterOff));
  if (w.pie != 0) {
    const uint64_t used = LinkStrLen(gaps);
    platform_snprintf(gaps + used, sizeof gaps - used, "gap kind=entry vaddr=0x%llx size=0x100\n",
                      static_cast<ull>(L.startOff));
  }
  if (w.nAdapters > 0) {
    const uint64_t used = LinkStrLen(gaps);
    platform_snprintf(gaps + used, sizeof gaps - used, "gap kind=thunk vaddr=0x%llx size=0x%llx\n",
                      static_cast<ull>(L.adaptersOff), static_cast<ull>(kSoAdapterBytes * w.nAdapters));
  }
  if (L.divTrapBytes > 0) {
    const uint64_t used = LinkStrLen(gaps);
    platform_snprintf(gaps + used, sizeof gaps - used, "gap kind=thunk vaddr=0x%llx size=0x%llx\n",
                      static_cast<ull>(L.divTrapOff), static_cast<ull>(L.divTrapBytes));
  }
  if (maps::WriteElfEmap(w.outPath, w.sbinPath, id, "arm64", 0, kSoPieMinCode, segments, gaps, L.codeOff, w.codeSize,
                         L.dataOff, w.dataSize, debugOff, debugSize) == 0)
    platform_fprintf(platform_stderr, "SbinToSoArm64: WARNING %s.emap not written\n", w.outPath);
  platform_fprintf(
      platform_stderr,
      "ELF .so (AArch64) written: %s (%d exports, %d C imports, %d entry stubs, %u RELATIVE, %u code bytes, %u data "
      "bytes)\n",
      w.outPath, static_cast<int>(w.nExp), static_cast<int>(w.nC), static_cast<int>(w.nEntry), w.relativeCount,
      w.codeSize, w.dataSize);
  return 1;
}

}  // namespace zav::elfpe

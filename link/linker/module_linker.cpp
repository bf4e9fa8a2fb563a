// LinkSbinModules (module_linker.h): the reading and checking of the
// inputs, the merged layout, the merge, the module text table and the run
// of the phases in their order.
#include "link/linker/module_linker.h"

#include <cstdarg>
#include <string_view>

#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "platform/files.h"

extern "C" {

volatile int32_t allowUnresolvedDataImports = 0;

}  // extern "C"

namespace zav::link {

ForeignThunkState g_ForeignThunkState = {-1, nullptr, nullptr, nullptr, 0, 0, 0};

namespace {

constexpr uint64_t kModuleTextSlotBytes = 16;
constexpr uint64_t kBaseNameLimit = 199;
constexpr uint64_t kSymbolNameBytes = 256;
constexpr uint8_t kBreakpoint = 0xCC;

uint64_t Align16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

template <typename T>
T* Table(uint64_t count) {
  return static_cast<T*>(LinkCalloc(count, sizeof(T)));
}

void FreeBlock(void* block) {
  if (block != nullptr) LinkFree(block);
}

// Opens, reads and checks input i and lays it out; false after its message.
bool ReadInput(LinkState* s, int64_t i) {
  const char* path = s->inputPaths[i];
  const int64_t file = LinkFOpen(path, 0);
  if (file == 0) {
    LinkSay("LinkSbinModules: cannot open '%s'\n", path);
    return false;
  }
  (void)LinkFSeek(file, 0, 2);
  const int64_t size = LinkFTell(file);
  (void)LinkFSeek(file, 0, 0);
  if (size < static_cast<int64_t>(kSbinHeaderBytes)) {
    LinkSay("LinkSbinModules: '%s' too small to be a SBIN\n", path);
    (void)LinkFClose(file);
    return false;
  }
  const auto length = static_cast<uint64_t>(size);
  auto* image = static_cast<uint8_t*>(LinkAlloc(length));
  s->moduleImages[i] = image;
  const uint64_t got = image != nullptr ? LinkFRead(image, 1, length, file) : 0;
  (void)LinkFClose(file);
  if (got < length) {
    LinkSay("LinkSbinModules: cannot read '%s'\n", path);
    return false;
  }
  s->moduleImageSizes[i] = length;
  SbinHeader& h = s->moduleHeaders[i];
  if (!DecodeSbinHeader(image, length, &h)) {
    LinkSay("LinkSbinModules: '%s' bad magic\n", path);
    return false;
  }
  uint64_t described = 0;
  if (!SbinDescribedLength(h, &described) || described > length) {
    LinkSay("LinkSbinModules: '%s' is shorter than its header says\n", path);
    return false;
  }
  // An entry (0 names none) is an offset into the module's own code: one
  // past it would land in the next module's code once the inputs are laid
  // out back to back.
  if (h.entryOffset != 0 && h.entryOffset >= h.codeSize) {
    LinkSay("LinkSbinModules: '%s' has its entry outside its code\n", path);
    return false;
  }
  const SbinLayout parts = SbinPartOffsets(h);
  if (h.stringsSize > 0 && image[parts.strings + h.stringsSize - 1] != 0) {
    LinkSay("LinkSbinModules: '%s' has an unterminated string table\n", path);
    return false;
  }
  s->moduleCodeOffset[i] = s->codeSize;
  s->moduleDataOffset[i] = Align16(s->dataSize);
  s->moduleImportBase[i] = s->importTotal;
  s->codeSize += h.codeSize;
  s->dataSize = s->moduleDataOffset[i] + h.dataSize;
  s->moduleBssOffset[i] = Align16(s->bssSize);
  s->bssSize = s->moduleBssOffset[i] + h.bssSize;
  s->symbolTotal += h.symbolCount;
  s->importTotal += h.importCount;
  s->relocTotal += h.relocCount;
  s->carriedFlags |= h.flags & (kSbinFlagLibraryLoader | kSbinFlagDefaultForm);
  if (i == 0) s->carriedFlags |= h.flags & kSbinFlagNativeForm;
  if ((h.flags & kSbinFlagNativeForm) == 0) s->carriedFlags &= ~kSbinFlagNativeForm;
  if (s->entryFound == 0 && h.entryOffset != 0) {
    s->entryOffset = static_cast<uint32_t>(s->moduleCodeOffset[i] + h.entryOffset);
    s->entryFound = 1;
  }
  if (i == 0) {
    s->arch = h.arch;
    s->headerWord12 = h.headerWord12;
  }
  return true;
}

bool ReadInputs(LinkState* s) {
  const uint64_t n = static_cast<uint64_t>(s->inputCount);
  s->moduleCodeOffset = Table<uint64_t>(n);
  s->moduleDataOffset = Table<uint64_t>(n);
  s->moduleBssOffset = Table<uint64_t>(n);
  s->moduleFnTableOffset = Table<uint64_t>(n);
  s->moduleFnTableSize = Table<uint64_t>(n);
  s->moduleImages = Table<uint8_t*>(n);
  s->moduleImageSizes = Table<uint64_t>(n);
  s->moduleImportBase = Table<uint32_t>(n);
  s->moduleHeaders = Table<SbinHeader>(n);
  s->unresolvedNames = Table<UnresolvedName>(kUnresolvedNameRoom);
  s->unresolvedSites = Table<UnresolvedSite>(kUnresolvedSiteRoom);
  if (s->moduleCodeOffset == nullptr || s->moduleDataOffset == nullptr || s->moduleBssOffset == nullptr ||
      s->moduleFnTableOffset == nullptr || s->moduleFnTableSize == nullptr || s->moduleImages == nullptr ||
      s->moduleImageSizes == nullptr || s->moduleImportBase == nullptr || s->moduleHeaders == nullptr ||
      s->unresolvedNames == nullptr || s->unresolvedSites == nullptr) {
    LinkNoMemory();
    return false;
  }
  for (int64_t i = 0; i < s->inputCount; ++i) {
    if (!ReadInput(s, i)) return false;
  }
  return true;
}

bool CheckArchitecture(const LinkState& s) {
  for (int64_t i = 0; i < s.inputCount; ++i) {
    if (s.moduleHeaders[i].arch != s.arch) {
      LinkSay("LinkSbinModules: ERROR %s: arch %u, the link is arch %u\n", s.inputPaths[i],
              s.moduleHeaders[i].arch, s.arch);
      return false;
    }
  }
  return true;
}

// The part of a name before its first "$$" (a native function's name
// carries its parameter signature after it).
std::string_view BaseOf(std::string_view name) { return name.substr(0, name.find("$$")); }

// Whether an input exports a global function or data symbol of the name
// (exact), or of its base name.
bool Exports(const LinkState& s, int64_t input, std::string_view wanted, bool exact) {
  const SbinHeader& h = s.moduleHeaders[input];
  const uint8_t* image = s.moduleImages[input];
  const SbinLayout parts = SbinPartOffsets(h);
  for (uint32_t k = 0; k < h.symbolCount; ++k) {
    const SbinSymbol sym = DecodeSbinSymbol(image + parts.symbols + kSbinSymbolBytes * k);
    if (sym.visibility != kSbinGlobal || (sym.kind != kSbinKindFunction && sym.kind != kSbinKindData)) continue;
    const std::string_view name = SbinName(image + parts.strings, h.stringsSize, sym.name);
    if (!name.empty() && (exact ? name == wanted : BaseOf(name) == BaseOf(wanted))) return true;
  }
  return false;
}

// Whether the default-form input would answer an import of the name: it
// exports the name itself, or only it has the base name and no input has
// the name (an exact definition wins, and the base name is what is left).
bool DefaultFormAnswers(const LinkState& s, int64_t form, std::string_view wanted) {
  if (Exports(s, form, wanted, true)) return true;
  if (!Exports(s, form, wanted, false)) return false;
  for (int64_t i = 0; i < s.inputCount; ++i) {
    if (i != form && (Exports(s, i, wanted, true) || Exports(s, i, wanted, false))) return false;
  }
  return true;
}

// A native import that the default-form input answers: its functions
// take their arguments in the engine's frames and its globals live in the
// engine's variable space, neither of which native code reaches. The
// first such import is named; false then.
bool NativeReachesNoDefaultForm(const LinkState& s, int64_t form) {
  for (int64_t i = 0; i < s.inputCount; ++i) {
    if (i == form) continue;
    const SbinHeader& h = s.moduleHeaders[i];
    const uint8_t* image = s.moduleImages[i];
    const SbinLayout parts = SbinPartOffsets(h);
    for (uint32_t k = 0; k < h.importCount; ++k) {
      const SbinImport imp = DecodeSbinImport(image + parts.imports + kSbinImportBytes * k);
      const std::string_view wanted = SbinName(image + parts.strings, h.stringsSize, imp.name);
      if (wanted.empty() || !DefaultFormAnswers(s, form, wanted)) continue;
      const std::string_view shown = BaseOf(wanted);
      LinkSay("LinkSbinModules: ERROR %s reaches %.*s of %s, which is of the default form: native code can "
              "neither call its functions nor reach its globals (compile both with the same form)\n",
              s.inputPaths[i], static_cast<int>(shown.size()), shown.data(), s.inputPaths[form]);
      return false;
    }
  }
  return true;
}

// Default-form code reaches its globals, temporaries and call-site cells
// at fixed offsets from the thread context's module data word, offsets
// that no relocation records, and a linked program has one such word: two
// default-form inputs would share one variable space, each module's
// globals landing on the other's. Such a link is refused, naming both. One
// default-form input among native ones keeps its offsets only as the
// first input, whose data and variable space start at offset 0 of the
// link's, and only while no native input reaches into it.
bool CheckDefaultFormInputs(const LinkState& s) {
  int64_t first = -1;
  for (int64_t i = 0; i < s.inputCount; ++i) {
    if ((s.moduleHeaders[i].flags & kSbinFlagDefaultForm) == 0) continue;
    if (first < 0) {
      first = i;
      continue;
    }
    LinkSay("LinkSbinModules: ERROR %s and %s are both of the default form: their globals would share one "
            "variable space in the linked program (put them in one module, or compile them with "
            "native_only_flag 1)\n",
            s.inputPaths[first], s.inputPaths[i]);
    return false;
  }
  if (first > 0) {
    LinkSay("LinkSbinModules: ERROR %s is of the default form and comes after %s: its code reaches its globals "
            "at offsets from the start of the linked program's variable space, which only the first input "
            "keeps (give it first)\n",
            s.inputPaths[first], s.inputPaths[0]);
    return false;
  }
  return first < 0 || NativeReachesNoDefaultForm(s, first);
}

void ReserveModuleTextTable(LinkState* s) {
  s->moduleTextTableOffset = Align16(s->dataSize);
  s->dataSize = s->moduleTextTableOffset + kModuleTextSlotBytes * static_cast<uint64_t>(s->inputCount);
  s->symbolTotal += static_cast<uint32_t>(2 * s->inputCount);
  s->relocTotal += static_cast<uint32_t>(2 * s->inputCount);
}

void ResetForeignThunks() {
  ForeignThunkState& t = g_ForeignThunkState;
  FreeBlock(t.thunkTargets);
  FreeBlock(t.thunkLoadFields);
  FreeBlock(t.thunkStoreFields);
  t = ForeignThunkState{-1, nullptr, nullptr, nullptr, 0, 0, 0};
}

// The thunk area of an x86-64 link: one thunk's room for every import that
// takes a function's address.
bool ReserveForeignThunks(LinkState* s) {
  ResetForeignThunks();
  if (s->arch == 2 || s->arch == kSbinArchArm64 || s->headerWord12 == 2 || s->headerWord12 == 3) return true;
  uint64_t n = 0;
  for (int64_t i = 0; i < s->inputCount; ++i) {
    const SbinHeader& h = s->moduleHeaders[i];
    const uint8_t* records = s->moduleImages[i] + SbinPartOffsets(h).imports;
    for (uint32_t k = 0; k < h.importCount; ++k) {
      const uint32_t flags = DecodeSbinImport(records + kSbinImportBytes * k).flags;
      if ((flags & kImportKindMask) == kSbinKindFunction && (flags & kImportAddress) != 0) ++n;
    }
  }
  if (n == 0) return true;
  ForeignThunkState& t = g_ForeignThunkState;
  s->codeSize = Align16(s->codeSize);
  t.thunkAreaOffset = s->codeSize;
  t.thunkCapacity = static_cast<uint32_t>(n);
  t.thunkTargets = Table<uint64_t>(n);
  t.thunkLoadFields = Table<uint32_t>(n);
  t.thunkStoreFields = Table<uint32_t>(n);
  if (t.thunkTargets == nullptr || t.thunkLoadFields == nullptr || t.thunkStoreFields == nullptr) {
    LinkNoMemory();
    return false;
  }
  s->codeSize += kForeignThunkBytes * n;
  return true;
}

// The merged name of an input's name offset; false when the table cannot
// grow (a non-empty name would otherwise become the empty one).
bool Intern(LinkState* s, const uint8_t* strings, uint32_t stringsSize, uint32_t offset, uint32_t* out) {
  *out = 0;
  if (offset == 0 || offset >= stringsSize || strings[offset] == 0) return true;
  *out = StrTabAdd(&s->strtab, reinterpret_cast<const char*>(strings + offset));
  return *out != 0;
}

bool MergeInput(LinkState* s, int64_t i) {
  const SbinHeader& h = s->moduleHeaders[i];
  const uint8_t* image = s->moduleImages[i];
  const SbinLayout parts = SbinPartOffsets(h);
  const uint8_t* strings = image + parts.strings;
  s->dataPos = s->moduleDataOffset[i];
  if (h.codeSize > 0 && s->code != nullptr) LinkMemCpy(s->code + s->codePos, image + parts.code, h.codeSize);
  if (h.dataSize > 0 && s->data != nullptr) LinkMemCpy(s->data + s->dataPos, image + parts.data, h.dataSize);
  const uint32_t symbolBase = s->symbolsFilled;
  const auto codePos32 = static_cast<uint32_t>(s->codePos);
  const auto dataPos32 = static_cast<uint32_t>(s->dataPos);
  for (uint32_t k = 0; k < h.symbolCount; ++k) {
    SbinSymbol sym = DecodeSbinSymbol(image + parts.symbols + kSbinSymbolBytes * k);
    if (!Intern(s, strings, h.stringsSize, sym.name, &sym.name)) return false;
    if (sym.section == kSbinSectionCode) {
      sym.value += s->codePos;
    } else if (sym.section == kSbinSectionBss) {
      sym.value += s->moduleBssOffset[i];
    } else {
      sym.value += s->dataPos;
    }
    s->symbols[s->symbolsFilled++] = sym;
  }
  for (uint32_t k = 0; k < h.importCount; ++k) {
    SbinImport imp = DecodeSbinImport(image + parts.imports + kSbinImportBytes * k);
    if (!Intern(s, strings, h.stringsSize, imp.name, &imp.name) ||
        !Intern(s, strings, h.stringsSize, imp.name2, &imp.name2)) {
      return false;
    }
    if ((imp.flags & kImportNativeSlot) != 0) {
      // a slot index, not an offset
    } else if ((imp.flags & kImportDataSlot) != 0) {
      imp.site += dataPos32;
    } else if (imp.site != 0) {
      imp.site += codePos32;
    }
    s->imports[s->importsFilled++] = imp;
  }
  for (uint32_t k = 0; k < h.relocCount; ++k) {
    SbinReloc r = DecodeSbinReloc(image + parts.relocs + kSbinRelocBytes * k);
    r.site += r.siteSection == kSbinSectionCode ? codePos32 : dataPos32;
    if (r.symbol != kSbinNoSymbol) r.symbol += symbolBase;
    s->relocs[s->relocsFilled++] = r;
  }
  s->codePos += h.codeSize;
  return true;
}

bool AllocateAndMerge(LinkState* s) {
  if (s->codeSize > 0) {
    s->code = static_cast<uint8_t*>(LinkAlloc(s->codeSize));
    if (s->code == nullptr) {
      LinkNoMemory();
      return false;
    }
    if (g_ForeignThunkState.thunkCapacity > 0) {
      LinkMemSet(s->code + s->initChainOffset, kBreakpoint, s->codeSize - s->initChainOffset);
    }
  }
  if (s->dataSize > 0) s->data = static_cast<uint8_t*>(LinkAlloc(s->dataSize));
  if (s->symbolTotal > 0) s->symbols = Table<SbinSymbol>(s->symbolTotal);
  if (s->importTotal > 0) s->imports = Table<SbinImport>(s->importTotal);
  if (s->relocTotal > 0) s->relocs = Table<SbinReloc>(s->relocTotal);
  if ((s->dataSize > 0 && s->data == nullptr) || (s->symbolTotal > 0 && s->symbols == nullptr) ||
      (s->importTotal > 0 && s->imports == nullptr) || (s->relocTotal > 0 && s->relocs == nullptr)) {
    LinkNoMemory();
    return false;
  }
  s->codePos = 0;
  for (int64_t i = 0; i < s->inputCount; ++i) {
    if (!MergeInput(s, i)) {
      LinkNoMemory();
      return false;
    }
  }
  return true;
}

// The input's path after its last '/', cut to 199 bytes, without a final
// ".sbin".
void ModuleBaseName(const char* path, char* out) {
  const char* start = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/') start = p + 1;
  }
  uint64_t n = 0;
  while (n < kBaseNameLimit && start[n] != 0) {
    out[n] = start[n];
    ++n;
  }
  out[n] = 0;
  int64_t dot = -1;
  for (uint64_t k = 0; k < n; ++k) {
    if (out[k] == '.') dot = static_cast<int64_t>(k);
  }
  if (dot >= 0 && LinkStrCmp(out + dot, ".sbin") == 0) out[dot] = 0;
}

bool AddModuleTextSymbols(LinkState* s) {
  for (int64_t i = 0; i < s->inputCount; ++i) {
    char base[kBaseNameLimit + 1];
    ModuleBaseName(s->inputPaths[i], base);
    for (uint64_t k = 0; k < 2; ++k) {
      const uint64_t slot = s->moduleTextTableOffset + kModuleTextSlotBytes * static_cast<uint64_t>(i) + 8 * k;
      const uint64_t begin = s->moduleCodeOffset[i];
      SbinPut64(s->data, slot, k == 0 ? begin : begin + s->moduleHeaders[i].codeSize);
      char name[kSymbolNameBytes];
      (void)platform_snprintf(name, sizeof name, "__zav_mod_text_%s_%s", k == 0 ? "begin" : "end", base);
      const uint32_t nameOffset = StrTabAdd(&s->strtab, name);
      if (nameOffset == 0) {
        LinkNoMemory();
        return false;
      }
      s->symbols[s->symbolsFilled++] = SbinSymbol{nameOffset, kSbinKindData, kSbinGlobal, kSbinSectionData, slot, 8};
      s->relocs[s->relocsFilled++] =
          SbinReloc{static_cast<uint32_t>(slot), kRelocCodeBase, 0, kSbinSectionData};
    }
  }
  return true;
}

void ReleaseLinkState(LinkState* s) {
  void* blocks[] = {s->moduleCodeOffset, s->moduleDataOffset, s->moduleBssOffset, s->moduleFnTableOffset,
                    s->moduleFnTableSize, s->moduleImageSizes, s->moduleImportBase, s->code, s->data,
                    s->symbols, s->imports, s->relocs, s->unresolvedNames, s->unresolvedSites};
  for (void* block : blocks) FreeBlock(block);
  if (s->moduleImages != nullptr) {
    for (int64_t i = 0; i < s->inputCount; ++i) FreeBlock(s->moduleImages[i]);
    LinkFree(static_cast<void*>(s->moduleImages));
  }
  FreeBlock(s->moduleHeaders);
  StrTabFree(&s->strtab);
}

bool RunPhases(LinkState* s) {
  if (!ReadInputs(s) || !CheckArchitecture(*s) || !CheckDefaultFormInputs(*s)) return false;
  ReserveInitChain(s);
  ReserveModuleTextTable(s);
  if (!ReserveForeignThunks(s) || !AllocateAndMerge(s) || !GenerateInitChain(s) || !AddModuleTextSymbols(s)) {
    return false;
  }
  RebasePointers(s);
  if (!LinkExternFunctionImports(s) || !CheckMultipleDefinitions(s)) return false;
  DemoteDuplicateDefinitions(s);
  PromoteCommonData(s);
  return BindDataSlotImports(s) && BindCodeDataImports(s) && BindTlsImports(s) && MergeDuplicateGlobals(s) &&
         LinkCodeBaseRedirects(s) && LinkPcrelFunctionImports(s) && LinkNativeVtableEntries(s) &&
         LinkFunctionTables(s) && LinkUnresolvedImports(s) && WriteLinkedSbin(s);
}

}  // namespace

void LinkNoMemory() { LinkSay("LinkSbinModules: ERROR out of memory\n"); }

void LinkSay(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  (void)platform_vfprintf(platform_stderr, format, ap);
  va_end(ap);
}

const char* LinkStateName(const LinkState& s, uint32_t offset) {
  if (offset == 0 || offset >= s.strtab.size || s.strtab.data == 0) return "";
  return reinterpret_cast<const char*>(s.strtab.data) + offset;
}

// The inputs lie back to back in input order (ReadInput lays them out
// so), each range beginning at or after the end of the one before: only
// the last input that begins at or before the offset can hold it.
int64_t InputOfOffset(const LinkState& s, uint64_t offset, bool code) {
  const uint64_t* starts = code ? s.moduleCodeOffset : s.moduleDataOffset;
  int64_t low = 0;
  int64_t high = s.inputCount;  // the inputs from high on begin past the offset
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (starts[mid] <= offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return -1;
  const int64_t i = low - 1;
  const uint64_t size = code ? s.moduleHeaders[i].codeSize : s.moduleHeaders[i].dataSize;
  return offset - starts[i] < size ? i : -1;
}

bool GrowLinkRelocs(LinkState* s, uint64_t room) {
  auto* grown = Table<SbinReloc>(uint64_t{s->relocTotal} + room);
  if (grown == nullptr) {
    LinkNoMemory();
    return false;
  }
  if (s->relocs != nullptr) {
    LinkMemCpy(grown, s->relocs, uint64_t{s->relocTotal} * sizeof(SbinReloc));
    LinkFree(s->relocs);
  }
  s->relocs = grown;
  return true;
}

void AppendLinkReloc(LinkState* s, uint32_t site, uint32_t kind, uint32_t symbol, uint32_t section) {
  s->relocs[s->relocTotal++] = SbinReloc{site, kind, symbol, section};
}

int64_t LinkSbinModules(const char* const* inputPaths, int64_t inputCount, const char* outputPath) {
  bool pathsGiven = inputCount >= 1 && inputPaths != nullptr && outputPath != nullptr;
  for (int64_t i = 0; pathsGiven && i < inputCount; ++i) pathsGiven = inputPaths[i] != nullptr;
  if (!pathsGiven) {
    LinkSay("LinkSbinModules: invalid arguments\n");
    return 0;
  }
  LinkState s{};
  s.inputPaths = inputPaths;
  s.inputCount = inputCount;
  s.outputPath = outputPath;
  s.arch = 1;
  s.headerWord12 = 1;
  StrTabInit(&s.strtab);
  const bool linked = RunPhases(&s);
  ReleaseLinkState(&s);
  return linked ? 1 : 0;
}

}  // namespace zav::link

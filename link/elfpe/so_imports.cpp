// Import binding of the AArch64 shared-object and PIE writer: the -libsyms
// list, the sorting of the import records into the entry table, the
// C-import list and the trap list, the two C imports of the trap routine,
// the report of the trap-bound functions and the trap area.
//
// Names are kept by their base (the part before "$$"), so two imports that
// differ only after it share one C import or one trap stub. Both lists hold
// pointers into the SBIN's string table, which lives as long as the run.
#include "link/elfpe/a64_helpers.h"
#include "link/elfpe/detail/so_phases.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr int64_t kTrapReportNames = 40;  // names the report lists before " ..."
constexpr uint64_t kTrapSyscallNameLength = 5;  // "write" and "_exit"

// Reads the -libsyms list into the process-wide buffer: 1, or 0 after a
// message.
int64_t ReadLibsymsList(const char* path) {
  uint8_t* text = nullptr;
  uint64_t n = 0;
  const LinkWholeRead read = LinkReadWholeFile(path, 0, 1, &text, &n);
  if (read == LinkWholeRead::kNotOpened) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: cannot open the -libsyms list '%s'\n", path);
    return 0;
  }
  if (read != LinkWholeRead::kRead) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: cannot read the -libsyms list\n");
    return 0;
  }
  g_LibsymsList = reinterpret_cast<char*>(text);
  g_LibsymsLength = n;
  return 1;
}

// The position of the base name in a list, or -1.
int64_t FindName(const char* const* names, const uint64_t* lengths, int64_t count, const char* name,
                 uint64_t length) {
  for (int64_t i = 0; i < count; ++i) {
    if (LinkNameEquals(names[i], lengths[i], name, length) != 0) return i;
  }
  return -1;
}

// Appends the base name unless it is there: its position.
int64_t AddName(const char** names, uint64_t* lengths, int64_t* count, const char* name, uint64_t length) {
  const int64_t at = FindName(names, lengths, *count, name, length);
  if (at >= 0) return at;
  names[*count] = name;
  lengths[*count] = length;
  return (*count)++;
}

}  // namespace

int64_t AllocateSoTables(SoWriter& w, const char* libsymsPath) {
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = DecodeSbinReloc(w.sbin + w.relocOff + kSbinRelocBytes * i);
    if (r.siteSection == kSbinSectionData && r.kind == kRelocCodeBase && r.symbol == kSoMethodTableWord)
      ++w.methodWords;
  }
  const uint64_t cCap = static_cast<uint64_t>(w.importCount) + 3;
  const uint64_t trapCap = static_cast<uint64_t>(w.importCount) + 1;
  w.cNames = static_cast<const char**>(LinkCalloc(cCap, sizeof(char*)));
  w.cLengths = static_cast<uint64_t*>(LinkCalloc(cCap, sizeof(uint64_t)));
  w.cNameStr = static_cast<uint64_t*>(LinkCalloc(cCap, sizeof(uint64_t)));
  w.trapNames = static_cast<const char**>(LinkCalloc(trapCap, sizeof(char*)));
  w.trapLengths = static_cast<uint64_t*>(LinkCalloc(trapCap, sizeof(uint64_t)));
  w.trapMsgOffs = static_cast<uint64_t*>(LinkCalloc(trapCap, sizeof(uint64_t)));
  const bool lists = w.cNames != nullptr && w.cLengths != nullptr && w.cNameStr != nullptr &&
                     w.trapNames != nullptr && w.trapLengths != nullptr && w.trapMsgOffs != nullptr;
  if (lists && libsymsPath != nullptr && g_LibsymsList == nullptr && ReadLibsymsList(libsymsPath) == 0)
    return 0;
  if (lists) {
    w.entryCap = static_cast<uint64_t>(w.importCount) + kSoMaxExports + 1 + w.methodWords;
    w.entries = static_cast<uint64_t*>(LinkCalloc(w.entryCap, sizeof(uint64_t)));
    w.entryPlans = static_cast<uint64_t*>(LinkCalloc(w.entryCap, sizeof(uint64_t)));
    w.entryAdapterOffs = static_cast<uint64_t*>(LinkCalloc(w.entryCap, sizeof(uint64_t)));
  }
  if (!lists || w.entries == nullptr || w.entryPlans == nullptr || w.entryAdapterOffs == nullptr) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: out of memory for the import tables\n");
    return 0;
  }
  return 1;
}

void ClassifyImports(SoWriter& w) {
  for (uint32_t i = 0; i < w.importCount; ++i) {
    const uint8_t* record = w.sbin + w.impOff + kSbinImportBytes * i;
    const SbinImport imp = DecodeSbinImport(record);
    // 1. Only call sites and the sites the image writer binds.
    if (IsBlImportSite(record, w.code, w.codeSize) == 0 && (imp.flags & kImportPcrel) == 0) continue;
    // 2. The name and its base.
    const char* name = LinkImageName(w.sbin, w.strOff, imp.name);
    const uint64_t base = SymbolBaseLength(name);
    const uint32_t kind = imp.flags & kImportKindMask;
    // 3. Does the module define the function?
    const int64_t off = kind == kSbinKindFunction
                            ? LinkFindSymbol(w.sbin, w.symOff, w.strOff, w.symbolCount, name, LinkStrLen(name))
                            : -1;
    // 4. A defined function: an address taken needs its entry stub; a
    // call is bound directly by the code patching.
    if (off >= 0) {
      if (IsAdrpImportSite(record, w.code, w.codeSize) != 0) InsertEntry(w, static_cast<uint64_t>(off));
      continue;
    }
    // 5. Data imports are bound by the code patching.
    if (kind != kSbinKindFunction) continue;
    // 6. An undefined function: a C import when the host provides it.
    if (w.pie == 0 && IsInLibsymsList(name, base) != 0)
      AddName(w.cNames, w.cLengths, &w.nC, name, base);
    else
      AddName(w.trapNames, w.trapLengths, &w.nTrap, name, base);
  }
}

void AddTrapImports(SoWriter& w) {
  if (w.nTrap == 0) return;
  if (w.pie == 0) {
    w.writeIndex = AddName(w.cNames, w.cLengths, &w.nC, "write", kTrapSyscallNameLength);
    w.exitIndex = AddName(w.cNames, w.cLengths, &w.nC, "_exit", kTrapSyscallNameLength);
  }
  platform_fprintf(platform_stderr,
                   "SbinToSoArm64: %d undefined functions not in the -libsyms list, each bound to a trap stub "
                   "(\"unresolved import <name>\", exit 127):",
                   static_cast<int>(w.nTrap));
  for (int64_t k = 0; k < w.nTrap && k < kTrapReportNames; ++k)
    platform_fprintf(platform_stderr, " %.*s", static_cast<int>(w.trapLengths[k]), w.trapNames[k]);
  platform_fprintf(platform_stderr, "%s\n", w.nTrap > kTrapReportNames ? " ..." : "");
}

void WriteTrapArea(SoWriter& w) {
  if (w.nTrap == 0) return;
  static constexpr char kPrefix[] = "unresolved import ";
  static_assert(sizeof kPrefix - 1 == kSoTrapPrefixBytes);
  for (int64_t k = 0; k < w.nTrap; ++k) {
    WriteTrapStub(w, k);
    uint8_t* m = w.image + w.trapMsgOffs[k];
    LinkMemCpy(m, kPrefix, kSoTrapPrefixBytes);
    LinkMemCpy(m + kSoTrapPrefixBytes, w.trapNames[k], w.trapLengths[k]);
    m[kSoTrapPrefixBytes + w.trapLengths[k]] = '\n';
  }
  WriteTrapRoutine(w);
}

}  // namespace zav::elfpe

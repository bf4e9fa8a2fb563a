// The C imports of a Mach-O image: their collection from the SBIN's import
// records, the dylib list, the process-wide symbol lists of -macho-libsyms,
// the C names, the Darwin parameter limit, the dylib ordinals and the
// binding of names no dylib has to trap stubs.
#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

// Slot d holds the names of dylib d; a slot without a buffer stands for a
// dylib that takes every name.
struct SymbolLists {
  uint8_t* buffer[kMaxDylibs];
  uint64_t size[kMaxDylibs];
  // Also set when no lists were asked for and all slots stayed empty. Later runs then reuse the
  // slots and do not look at the setting again until ResetSymbolLists.
  bool loaded;
};
SymbolLists g_SymbolLists{};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* ImportName(const MachORun& run, uint32_t nameOff) {
  return LinkImageName(run.image, run.stringOff, nameOff);
}

// True when a data or bss symbol of the image has exactly this name.
bool DefinesData(const MachORun& run, const char* name) {
  // Walks the 32-byte symbol records, reading the name offset at 0, the kind at 4 and the section
  // at 12. The whole name is compared, not just its base.
  for (uint32_t i = 0; i < run.symbolCount; ++i) {
    const uint8_t* sym = run.image + run.symbolOff + 32 * i;
    const uint32_t section = LinkGet32(sym + 12);
    if (LinkGet32(sym + 4) != kSbinKindData || (section != kSbinSectionData && section != kSbinSectionBss)) continue;
    if (LinkStrCmp(ImportName(run, LinkGet32(sym)), name) == 0) return true;
  }
  return false;
}

// Calls f(piece, length) for each comma-separated piece of text: a
// trailing comma adds nothing, two commas in a row an empty piece. Stops
// when f answers false.
template <typename F>
void ForEachPiece(const char* text, F f) {
  const char* p = text;
  while (*p != 0) {
    const char* q = p;
    while (*q != 0 && *q != ',') ++q;
    if (!f(p, static_cast<uint64_t>(q - p))) return;
    // Stepping over the comma only when there is one lets the loop end on the 0 byte: "a,,b,"
    // gives "a", "" and "b".
    p = *q == ',' ? q + 1 : q;
  }
}

// Fills the run's dylib table and answers 1, or 0 when the setting names more than kMaxDylibs. The
// paths point into the setting's text and end at a comma or at its 0 byte, so they must be read
// with dylibLength, and the setting must outlive the run's use of them.
int64_t BuildDylibList(MachORun& run) {
  const char* setting = g_MachOSettings.dylibs;
  run.dylibCount = 0;
  if (setting == nullptr || *setting == 0) {
    run.dylibPath[0] = kDefaultDylib;
    run.dylibLength[0] = sizeof kDefaultDylib - 1;
    run.dylibCount = 1;
    return 1;
  }
  bool full = false;
  ForEachPiece(setting, [&](const char* piece, uint64_t length) {
    if (run.dylibCount == kMaxDylibs) {
      full = true;
      return false;
    }
    run.dylibPath[run.dylibCount] = piece;
    run.dylibLength[run.dylibCount] = length;
    ++run.dylibCount;
    return true;
  });
  if (!full) return 1;
  MachOSay(run, "SbinToMachO: more than 16 dylibs\n");
  return 0;
}

// Reads one symbol list into slot k: 1, or 0 after its message.
int64_t LoadSymbolList(uint32_t k, const char* piece, uint64_t length) {
  // A length equal to kPathBytes is refused too, because the terminating 0 needs the last byte.
  if (length >= kPathBytes) {
    platform_fprintf(platform_stderr, "SbinToMachO: a symbol-list path is too long\n");
    return 0;
  }
  char path[kPathBytes];
  LinkMemCpy(path, piece, length);
  path[length] = 0;
  uint8_t* buffer = nullptr;
  uint64_t n = 0;
  const LinkWholeRead read = LinkReadWholeFile(path, 0, 1, &buffer, &n);
  if (read == LinkWholeRead::kNotOpened) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot open the symbol list '%s'\n", path);
    return 0;
  }
  if (read != LinkWholeRead::kRead) {
    platform_fprintf(platform_stderr, "SbinToMachO: cannot read the symbol list '%s'\n", path);
    return 0;
  }
  // The slot now owns the buffer; ResetSymbolLists frees it.
  g_SymbolLists.buffer[k] = buffer;
  g_SymbolLists.size[k] = n;
  return 1;
}

// Loads the lists of -macho-libsyms once per process; a failed load leaves
// them to be loaded again by the next run.
int64_t LoadSymbolLists() {
  if (g_SymbolLists.loaded) return 1;
  // An earlier load that failed may have left buffers in the first slots; they are freed here
  // before the slots are filled again.
  ResetSymbolLists();
  int64_t ok = 1;
  uint32_t k = 0;
  if (g_MachOSettings.libSyms != nullptr) {
    ForEachPiece(g_MachOSettings.libSyms, [&](const char* piece, uint64_t length) {
      if (k == kMaxDylibs) return false;
      // The slot is taken before the "-" test, so that list d stays paired with dylib d: "a,-,b"
      // fills slots 0 and 2 and leaves slot 1 without a buffer, a catch-all.
      const uint32_t slot = k++;
      if (length == 1 && piece[0] == '-') return true;
      ok = LoadSymbolList(slot, piece, length);
      return ok != 0;
    });
  }
  if (ok == 0) return 0;
  g_SymbolLists.loaded = true;
  return 1;
}

// True when dylib d has a list of its own (it is no catch-all).
bool HasList(const MachORun& run, uint32_t d) { return run.catchAll[d] == 0; }

bool ListHas(uint32_t d, const char* name, uint64_t length) {
  return SymbolListContains(g_SymbolLists.buffer[d], g_SymbolLists.size[d], name, length) != 0;
}

// The 1-based ordinal of the first dylib that has the name, or 0.
uint32_t OrdinalOf(const MachORun& run, const char* name, uint64_t length) {
  // Lists are asked before any catch-all, whatever the order of the dylibs. If dylib 0 is a
  // catch-all and dylib 1 lists the name, the answer is 2; a name in no list gets 1.
  for (uint32_t d = 0; d < run.dylibCount; ++d) {
    if (HasList(run, d) && ListHas(d, name, length)) return d + 1;
  }
  for (uint32_t d = 0; d < run.dylibCount; ++d) {
    if (!HasList(run, d)) return d + 1;
  }
  return 0;
}

// True when some data import record has this base name.
bool IsDataImport(const MachORun& run, const char* name, uint64_t baseLength) {
  for (uint32_t i = 0; i < run.importCount; ++i) {
    const uint8_t* rec = run.image + run.importOff + 16 * i;
    const uint32_t nameOff = LinkGet32(rec);
    if ((LinkGet32(rec + 8) & kImportKindMask) != kSbinKindData || nameOff >= run.stringsSize) continue;
    const char* other = ImportName(run, nameOff);
    // Base names are compared, so a data import counts even when the text after its base differs.
    if (LinkNameEquals(other, SymbolBaseLength(other), name, baseLength) != 0) return true;
  }
  return false;
}

// Sets the length of each C name, then checks the parameter limit. It reads catchAll and the
// symbol lists, so both must be ready. A base name that a list holds is kept whole; otherwise
// CNameLength cuts it, so "open__x" becomes "open" unless some list has "open__x" itself.
int64_t SetCNames(MachORun& run) {
  for (uint32_t i = 0; i < run.cImportCount; ++i) {
    const char* name = run.cNames[i];
    const uint64_t base = run.baseLength[i];
    bool listed = false;
    for (uint32_t d = 0; d < run.dylibCount && !listed; ++d) listed = HasList(run, d) && ListHas(d, name, base);
    run.cNameLength[i] = listed ? base : CNameLength(name, base);
  }
  for (uint32_t i = 0; i < run.cImportCount; ++i) {
    // Functions of the variadic table are exempt from the limit, whatever count their name
    // carries.
    if (VariadicFixedCount(run.cNames[i], run.cNameLength[i]) >= 0) continue;
    const int64_t n = IntegerClassParamCount(run.cNames[i]);
    // The arm64 calling convention passes the first eight integer arguments in x0 to x7, so the
    // ninth would go on the stack. The -1 of a name without a parameter list passes here as well.
    if (n < 9) continue;
    MachOSay(run,
             "SbinToMachO: C import '%.*s' has %d integer-class parameters: more than 8 is not supported "
             "on Darwin yet (arm64 cause 10: stack arguments packed at natural size)\n",
             static_cast<int>(run.cNameLength[i]), run.cNames[i], static_cast<int>(n));
    return 0;
  }
  return 1;
}

// Gives each import its dylib ordinal, looking it up by the length SetCNames chose. An ordinal of
// 0 survives only with traps enabled and for a name that no data import shares; PartitionBound
// later reads that 0 as bound to a trap stub.
int64_t SetOrdinals(MachORun& run) {
  for (uint32_t i = 0; i < run.cImportCount; ++i) {
    const char* name = run.cNames[i];
    const int base = static_cast<int>(run.baseLength[i]);
    run.ordinal[i] = OrdinalOf(run, name, run.cNameLength[i]);
    if (run.ordinal[i] != 0) continue;
    if (g_MachOSettings.traps == 0) {
      MachOSay(run,
               "SbinToMachO: the C import '%.*s' is in no dylib's symbol list (and no catch-all \"-\")\n",
               base, name);
      return 0;
    }
    if (IsDataImport(run, name, run.baseLength[i])) {
      MachOSay(run,
               "SbinToMachO: the C DATA import '%.*s' is in no dylib's symbol list (a trap stub cannot "
               "stand in for data)\n",
               base, name);
      return 0;
    }
  }
  return 1;
}

// Moves the bound entries in front of the trap-bound ones, each group in
// its order.
void PartitionBound(MachORun& run) {
  uint32_t bound = 0;
  for (uint32_t i = 0; i < run.cImportCount; ++i) {
    if (run.ordinal[i] == 0) continue;
    // The entry is saved first because the shift below overwrites position i. Ordinals 0, 2, 0, 1
    // end as 2, 1, 0, 0 with resolvedCount 2. The four arrays must move together, since one index
    // serves them all.
    const char* name = run.cNames[i];
    const uint64_t base = run.baseLength[i], cName = run.cNameLength[i];
    const uint32_t ordinal = run.ordinal[i];
    for (uint32_t j = i; j > bound; --j) {
      run.cNames[j] = run.cNames[j - 1];
      run.baseLength[j] = run.baseLength[j - 1];
      run.cNameLength[j] = run.cNameLength[j - 1];
      run.ordinal[j] = run.ordinal[j - 1];
    }
    run.cNames[bound] = name;
    run.baseLength[bound] = base;
    run.cNameLength[bound] = cName;
    run.ordinal[bound] = ordinal;
    ++bound;
  }
  run.resolvedCount = bound;
}

// The position among the bound entries of a thread-key name that the
// entry table added; 0 when it was bound to a trap stub instead, which the
// process entry and the enter routine cannot use.
int64_t FindThreadKey(MachORun& run, int64_t& position, const char* name, uint64_t length) {
  // A negative position means the name was not asked for. Any other value dates from before
  // PartitionBound moved the entries, so it is looked up afresh and replaced.
  if (position < 0) return 1;
  for (uint32_t i = 0; i < run.resolvedCount; ++i) {
    if (LinkNameEquals(run.cNames[i], run.baseLength[i], name, length) != 0) {
      position = i;
      return 1;
    }
  }
  MachOSay(run,
           "SbinToMachO: %s is in no dylib's symbol list: the C-callable entry stubs need it\n", name);
  return 0;
}

}  // namespace

// Answers the position of the base name, adding it when it is new, so repeated references share
// one entry. The text is not copied and must outlive the run's use of it. Capacity is not checked
// here: callers must stay within cImportCapacity.
int64_t AddCImport(MachORun& run, const char* name, uint64_t baseLength) {
  for (uint32_t i = 0; i < run.cImportCount; ++i) {
    if (LinkNameEquals(run.cNames[i], run.baseLength[i], name, baseLength) != 0) return i;
  }
  run.cNames[run.cImportCount] = name;
  run.baseLength[run.cImportCount] = baseLength;
  return run.cImportCount++;
}

// Frees the lists and clears each slot, so that a second call frees nothing twice and the next
// LoadSymbolLists reads the files again.
void ResetSymbolLists() {
  for (uint32_t k = 0; k < kMaxDylibs; ++k) {
    if (g_SymbolLists.buffer[k] != nullptr) LinkFree(g_SymbolLists.buffer[k]);
    g_SymbolLists.buffer[k] = nullptr;
    g_SymbolLists.size[k] = 0;
  }
  g_SymbolLists.loaded = false;
}

// Answers how many fixed parameters come before the variable ones, or -1 for a name not in the
// table. The whole length must match, so "vprintf" does not pass for "printf".
int64_t VariadicFixedCount(const char* name, uint64_t length) {
  static const struct {
    const char* name;
    int64_t fixed;
  } kTable[] = {
      {"printf", 1},   {"scanf", 1},    {"warn", 1},    {"warnx", 1},    {"fprintf", 2},  {"sprintf", 2},
      {"dprintf", 2},  {"asprintf", 2}, {"sscanf", 2},  {"fscanf", 2},   {"syslog", 2},   {"open", 2},
      {"fcntl", 2},    {"ioctl", 2},    {"sem_open", 2}, {"execl", 2},   {"execlp", 2},   {"execle", 2},
      {"err", 2},      {"errx", 2},     {"mq_open", 2}, {"snprintf", 3}, {"openat", 3},   {"semctl", 3},
  };
  for (const auto& row : kTable) {
    if (LinkNameEquals(name, length, row.name, LinkStrLen(row.name)) != 0) return row.fixed;
  }
  return -1;
}

uint64_t CNameLength(const char* name, uint64_t length) {
  // Starting at 1 keeps a leading pair of underscores: "__error" stays whole, while "open__2"
  // gives 4. The bound keeps both reads inside length.
  for (uint64_t i = 1; i + 1 < length; ++i) {
    if (name[i] == '_' && name[i + 1] == '_') return i;
  }
  return length;
}

// Reads the parameter list that follows "$$", digits and a colon, as pairs of a number and a
// letter. Every pair counts except a zero with 'f': "g$$3:0i0f8s" gives 2. The digits before the
// colon are skipped, not checked against the pairs. The name must end in a 0 byte, as the parse
// runs beyond its base; -1 means no such list.
int64_t IntegerClassParamCount(const char* name) {
  const char* p = LinkStrStr(name, "$$");
  if (p == nullptr) return -1;
  p += 2;
  while (IsDigit(*p)) ++p;
  if (*p != ':') return -1;
  ++p;
  int64_t count = 0;
  while (*p != 0) {
    const char* digits = p;
    uint64_t number = 0;
    while (IsDigit(*p)) number = number * 10 + static_cast<uint64_t>(*p++ - '0');
    // A character without a number before it, or a number without a letter after it, ends the
    // list; the pairs counted so far stand.
    if (p == digits || *p == 0) break;
    if (number > 0 || *p != 'f') ++count;
    ++p;
  }
  return count;
}

int64_t SymbolListContains(const uint8_t* buffer, uint64_t size, const char* name, uint64_t length) {
  if (buffer == nullptr) return 0;
  uint64_t at = 0;
  while (at < size) {
    // Either line-end byte closes an entry, so a CR LF pair merely yields an empty one between two
    // names. The last entry may end at size without a line end, and blanks are part of the name.
    uint64_t end = at;
    while (end < size && buffer[end] != 0x0A && buffer[end] != 0x0D) ++end;
    if (end - at == length && LinkMemCmp(buffer + at, name, length) == 0) return 1;
    at = end + 1;
  }
  return 0;
}

int64_t CollectCImports(MachORun& run) {
  // Each record adds at most one name; the two spare places leave room for the two thread-key
  // names that BindCImports looks up.
  run.cImportCapacity = run.importCount + 2;
  run.cNames = static_cast<const char**>(LinkCalloc(run.cImportCapacity, sizeof(const char*)));
  run.baseLength = static_cast<uint64_t*>(LinkCalloc(run.cImportCapacity, sizeof(uint64_t)));
  if (run.cNames == nullptr || run.baseLength == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the import table\n");
    return 0;
  }
  for (uint32_t i = 0; i < run.importCount; ++i) {
    const uint8_t* rec = run.image + run.importOff + 16 * i;
    const uint32_t nameOff = LinkGet32(rec), flags = LinkGet32(rec + 8), kind = flags & kImportKindMask;
    const bool dataRef = kind == kSbinKindData && (flags & kImportPcrel) != 0;
    // Keeps pc-relative data references and function records whose site IsBlImportSite accepts;
    // every other record adds no C import.
    if (!dataRef && (kind != kSbinKindFunction || IsBlImportSite(rec, run.code, run.codeSize) == 0)) continue;
    if (nameOff >= run.stringsSize) continue;
    const char* name = ImportName(run, nameOff);
    const uint64_t base = SymbolBaseLength(name);
    if (base == 0) continue;
    if (dataRef) {
      // The definition is sought by the whole name, but the import is stored under its base name.
      if (!DefinesData(run, name)) AddCImport(run, name, base);
      continue;
    }
    // A function the image defines itself is no C import.
    if (LinkFindSymbol(run.image, run.symbolOff, run.stringOff, run.symbolCount, name, LinkStrLen(name)) >= 0)
      continue;
    if (IsAdrpImportSite(rec, run.code, run.codeSize) != 0) {
      MachOSay(run,
               "SbinToMachO: the address of the C function '%.*s' is not supported yet (needs the "
               "C-callable entry stubs)\n",
               static_cast<int>(base), name);
      return 0;
    }
    AddCImport(run, name, base);
  }
  return 1;
}

// Binds the collected names to dylibs or trap stubs; CollectCImports must have run. The steps
// depend on each other: catchAll needs the lists, SetCNames needs catchAll, SetOrdinals needs the
// C names, and the thread keys are looked up only once PartitionBound has fixed the final
// positions.
int64_t BindCImports(MachORun& run) {
  if (BuildDylibList(run) == 0 || LoadSymbolLists() == 0) return 0;
  // A dylib beyond the end of a shorter list setting has no buffer and so becomes a catch-all.
  for (uint32_t d = 0; d < run.dylibCount; ++d)
    run.catchAll[d] = g_MachOSettings.libSyms == nullptr || g_SymbolLists.buffer[d] == nullptr ? 1 : 0;
  // The extra element keeps the request above zero bytes when there are no imports, so an empty
  // table is not taken for a failed allocation.
  run.ordinal = static_cast<uint32_t*>(LinkCalloc(run.cImportCount + 1, sizeof(uint32_t)));
  run.cNameLength = static_cast<uint64_t*>(LinkCalloc(run.cImportCount + 1, sizeof(uint64_t)));
  if (run.cNameLength == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the C names\n");
    return 0;
  }
  if (SetCNames(run) == 0) return 0;
  if (run.ordinal == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the ordinals\n");
    return 0;
  }
  if (SetOrdinals(run) == 0) return 0;
  PartitionBound(run);
  if (run.resolvedCount < run.cImportCount) {
    platform_fprintf(platform_stderr, "SbinToMachO: %d unresolved names bound to trap stubs (-macho-traps):",
                     static_cast<int>(run.cImportCount - run.resolvedCount));
    for (uint32_t i = run.resolvedCount; i < run.cImportCount; ++i)
      platform_fprintf(platform_stderr, " %.*s", static_cast<int>(run.baseLength[i]), run.cNames[i]);
    platform_fprintf(platform_stderr, "\n");
  }
  if (FindThreadKey(run, run.keyCreateIndex, "pthread_key_create", 18) == 0 ||
      FindThreadKey(run, run.setSpecificIndex, "pthread_setspecific", 19) == 0)
    return 0;
  // The trap routine is required only when some name stayed unbound, which SetOrdinals lets
  // through only with traps enabled.
  if (run.resolvedCount == run.cImportCount) return 1;
  static constexpr char kTrapTarget[] = "platform_unresolved_import";
  run.trapTarget = LinkFindSymbol(run.image, run.symbolOff, run.stringOff, run.symbolCount, kTrapTarget,
                                  sizeof kTrapTarget - 1);
  if (run.trapTarget >= 0) return 1;
  MachOSay(run,
           "SbinToMachO: -macho-traps needs platform_unresolved_import (platform.zav) in the image\n");
  return 0;
}

}  // namespace zav::macho

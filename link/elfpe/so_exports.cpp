// Exports, needed libraries and the entry table of the AArch64
// shared-object and PIE writer, with the RELATIVE count and the four g_So
// data words through which the module finds the generated routines.
//
// The entry table keeps each code offset once, in insertion order:
// address-taken functions, then method-table functions, then exports; so an
// offset keeps the stub of its first insertion.
#include "link/elfpe/detail/so_phases.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"
#include "link/sbin_format.h"
#include "link/arm64/entry_adapter.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

// The names of the g_So words in the order of SoWordIndex.
constexpr const char* kSoWordNames[kSoWordCount] = {"g_SoEnterRoutine", "g_SoTcTable", "g_SoMainTP",
                                                    "g_SoClearCache"};

// Splits a comma-separated text into at most limit names (pointers into
// the text): the count taken.
int64_t SplitNames(const char* text, int64_t limit, const char** names, uint64_t* lengths) {
  int64_t n = 0;
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != 0 && n < limit) {
    const char* start = p;
    while (*p != 0 && *p != ',') ++p;
    names[n] = start;
    lengths[n] = static_cast<uint64_t>(p - start);
    ++n;
    if (*p == ',') ++p;
  }
  return n;
}

}  // namespace

int64_t FindEntry(const SoWriter& w, uint64_t codeOffset) {
  for (int64_t k = 0; k < w.nEntry; ++k) {
    if (w.entries[k] == codeOffset) return k;
  }
  return -1;
}

int64_t InsertEntry(SoWriter& w, uint64_t codeOffset) {
  const int64_t at = FindEntry(w, codeOffset);
  if (at >= 0) return at;
  if (static_cast<uint64_t>(w.nEntry) + 1 >= w.entryCap) return -1;
  w.entries[w.nEntry] = codeOffset;
  return w.nEntry++;
}

int64_t AddMethodTableEntries(SoWriter& w) {
  const uint8_t* data = w.code + w.codeSize;
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = DecodeSbinReloc(w.sbin + w.relocOff + kSbinRelocBytes * i);
    if (r.siteSection != kSbinSectionData || r.kind != kRelocCodeBase || r.symbol != kSoMethodTableWord) continue;
    // A word outside the data is refused when the RELATIVE entries are counted.
    if (static_cast<uint64_t>(r.site) + 8 > w.dataSize) continue;
    // The word is read from the object: an entry past the code, or off the
    // 4-byte instruction grid, would send the callers of its stub into the
    // data or mid-instruction.
    const uint64_t off = SbinGet64(data, r.site);
    if (off >= w.codeSize || off % 4 != 0) {
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: method-table word at data+0x%x names code+0x%llx, which is not in the code\n",
                       r.site, static_cast<unsigned long long>(off));
      return 0;
    }
    InsertEntry(w, off);
  }
  return 1;
}

void PlanEntryAdapters(SoWriter& w) {
  for (int64_t k = 0; k < w.nEntry && w.entryPlans != nullptr; ++k) {
    const LinkA64Plan p = LinkA64AdapterPlan(w.sbin, w.symOff, w.strOff, w.symbolCount, w.entries[k]);
    w.entryPlans[k] = p.plan;
    if (p.tooMany != nullptr) {
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: WARNING '%.*s' takes %u parameters: a C caller's floating-point "
                       "arguments reach it only when it takes at most %u\n",
                       static_cast<int>(SymbolBaseLength(p.tooMany)), p.tooMany, p.count, kA64MixedMostParameters);
    }
    if (w.entryPlans[k] != 0) w.nAdapters += LinkA64AdapterSlots(w.entryPlans[k]);
  }
}

int64_t ParseExportsAndNeeded(SoWriter& w) {
  w.nExp = SplitNames(w.exportList, kSoMaxExports, w.expNames, w.expLengths);
  for (int64_t i = 0; i < w.nExp; ++i) {
    const int64_t off =
        LinkFindSymbol(w.sbin, w.symOff, w.strOff, w.symbolCount, w.expNames[i], w.expLengths[i]);
    if (off < 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: export '%.*s' is not a function of this module\n",
                       static_cast<int>(w.expLengths[i]), w.expNames[i]);
      return 0;
    }
    // The symbol's value is read from the object: an export past the code,
    // or off the 4-byte instruction grid, would send its callers into the
    // data or mid-instruction.
    if (static_cast<uint64_t>(off) >= w.codeSize || off % 4 != 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: export '%.*s' at code+0x%llx is not in the code\n",
                       static_cast<int>(w.expLengths[i]), w.expNames[i], static_cast<unsigned long long>(off));
      return 0;
    }
    w.expOffsets[i] = static_cast<uint64_t>(off);
    if (InsertEntry(w, w.expOffsets[i]) < 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: the entry table is full\n");
      return 0;
    }
  }
  w.nNeeded = SplitNames(w.neededList, kSoMaxNeeded, w.neededNames, w.neededLengths);
  return 1;
}

int64_t CountRelatives(SoWriter& w) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = DecodeSbinReloc(w.sbin + w.relocOff + kSbinRelocBytes * i);
    if (r.siteSection != kSbinSectionData || (r.kind != kRelocAbs64 && r.kind != kRelocCodeBase)) continue;
    // The entry rewrites the 8-byte word at the site: it must lie in the data.
    if (static_cast<uint64_t>(r.site) + 8 > w.dataSize) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: data relocation #%u at data+0x%x lies outside the data\n", i,
                       r.site);
      return 0;
    }
    ++count;
  }
  w.relativeCount = count + static_cast<uint32_t>(kSoExecRelatives);
  for (uint32_t i = 0; i < w.symbolCount; ++i) {
    const SbinSymbol s = DecodeSbinSymbol(w.sbin + w.symOff + kSbinSymbolBytes * i);
    if (s.section != kSbinSectionData || s.size != 8) continue;
    const char* name = LinkImageName(w.sbin, w.strOff, s.name);
    for (int k = 0; k < kSoWordCount; ++k) {
      if (w.soWord[k] == -1 && LinkStrCmp(name, kSoWordNames[k]) == 0) {
        w.soWord[k] = i;
        break;
      }
    }
  }
  if (w.pie == 0) w.soWord[kSoMainTpWord] = -1;
  for (int64_t index : w.soWord) {
    if (index != -1) ++w.relativeCount;
  }
  return 1;
}

}  // namespace zav::elfpe

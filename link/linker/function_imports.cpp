// The phases that bind function imports: the extern function imports,
// whose site is a field that receives the target's code offset (x86-64) or
// a bl (ARM64), and the PCREL imports, whose site is the displacement of a
// call or lea (x86-64) or a bl or adrp (ARM64), weak ones included.
// Imports no function answers go into the register of unresolved imports.
#include <cstdlib>

#include "link/linker/foreign_thunks.h"
#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/link_io.h"
#include "link/linker/link_pool.h"

namespace zav::link {
namespace {

constexpr uint32_t kBlMask = 0xFC000000;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kAdrpMask = 0x9F000000;
constexpr uint32_t kAdrp = 0x90000000;
constexpr uint32_t kSiteForms = kImportNativeSlot | kImportPcrel | kImportDataSlot;
constexpr char kNatTcName[] = "g_NatTC";

// The names whose exact matches choose the largest definition.
constexpr const char* kLegacyImportPrefixes[] = {
    "TPardex::AddChifrIrp$$",   "TPardex::AddNoIrpIrp$$",  "TPardex::AddSpIrpIrp$$",
    "TPardex::AddNoSpIrpIrp$$", "TPardex::AddStringEndIrp$$", "TPardex::AddCommentIrp$$",
    "TPardex::AddCommentNoIrp$$",
};

bool IsCandidate(const SbinSymbol& sym) {
  return sym.kind == kSbinKindFunction && sym.visibility == kSbinGlobal && sym.section == kSbinSectionCode;
}

// The bytes before the name's first "$$"; 0 without one.
uint64_t BaseLength(const char* name) {
  const char* at = LinkStrStr(name, "$$");
  return at == nullptr ? 0 : static_cast<uint64_t>(at - name);
}

bool FitsInCode(const LinkState& s, uint64_t site, uint64_t bytes) { return site + bytes <= s.codeSize; }

constexpr int64_t kNone = -1;

// The candidate of exactly the name: the first, or the largest when
// largest is set (equal sizes keep the earlier).
int64_t ExactMatch(const LinkState& s, const char* name, bool largest) {
  int64_t chosen = kNone;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (!IsCandidate(sym) || LinkStrCmp(LinkStateName(s, sym.name), name) != 0) continue;
    if (!largest) return i;
    if (chosen == kNone || sym.size > s.symbols[chosen].size) chosen = i;
  }
  return chosen;
}

// The largest candidate with the name's base name (equal sizes keep the
// earlier); none for a name without a base name.
int64_t BaseNameMatch(const LinkState& s, const char* name) {
  const uint64_t b = BaseLength(name);
  if (b == 0) return kNone;
  int64_t chosen = kNone;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (!IsCandidate(sym)) continue;
    const char* other = LinkStateName(s, sym.name);
    if (BaseLength(other) != b || LinkStrNCmp(other, name, b) != 0) continue;
    if (chosen == kNone || sym.size > s.symbols[chosen].size) chosen = i;
  }
  return chosen;
}

bool HasPrefix(const char* name, const char* prefix) {
  return LinkStrNCmp(name, prefix, LinkStrLen(prefix)) == 0;
}

bool IsLegacy(const char* name) {
  for (const char* prefix : kLegacyImportPrefixes) {
    if (HasPrefix(name, prefix)) return true;
  }
  return false;
}

bool IsBl(uint32_t w) { return (w & kBlMask) == kBl; }
bool IsAdrp(uint32_t w) { return (w & kAdrpMask) == kAdrp; }

unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

void RecordUnresolved(LinkState* s, uint32_t k, uint32_t kind, uint64_t site) {
  const int64_t input = ModuleOfImport(s->moduleImportBase, s->moduleHeaders, s->inputCount, k);
  RecordUnresolvedImport(s->unresolvedNames, &s->unresolvedNameCount, s->unresolvedSites, &s->unresolvedSiteCount,
                         &s->strtab, s->imports[k].name, input, kind, site);
}

// The LNKDBGIMP lines of a chosen extern function import.
void TraceChosenImport(const LinkState& s, const char* name, const SbinImport& imp, int64_t chosen, bool legacy) {
  int candidate = 0;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (sym.kind != kSbinKindFunction || LinkStrCmp(LinkStateName(s, sym.name), name) != 0) continue;
    LinkSay("LNKDBGIMP   cand#%d sym=%u off=0x%llx size=%llu vis=%u sec=%u\n", candidate++, i, U64(sym.value),
            U64(sym.size), sym.visibility, sym.section);
  }
  const SbinSymbol& pick = s.symbols[chosen];
  LinkSay("LNKDBGIMP LEGACY imp='%s' slot=0x%x -> picked sym=%d off=0x%llx size=%llu (%s)\n", name, imp.site,
          static_cast<int>(chosen), U64(pick.value), U64(pick.size), legacy ? "largest" : "first-match");
}

// Writes the target into an extern import's site: true when it counts as
// resolved; *error set for an ARM64 site that cannot take it.
bool PatchExternSite(LinkState* s, const char* name, uint32_t site, uint64_t target, bool* error) {
  if (s->arch != kSbinArchArm64) {
    if (!FitsInCode(*s, site, 4)) return false;
    SbinPut32(s->code, site, static_cast<uint32_t>(target));
    return true;
  }
  if (FitsInCode(*s, site, 4) && site % 4 == 0 && IsBl(LinkGet32(s->code + site)) &&
      PatchA64CodeReloc(s->code, s->codeSize, site, 0, target) == 0) {
    return true;
  }
  LinkSay("LinkSbinModules: ERROR ARM legacy import '%s' at code+0x%x: not a bl / out of range\n", name, site);
  *error = true;
  return false;
}

// ---- PCREL function imports ------------------------------------------------------

enum class PcrelForm { kOther, kLea, kCall };

PcrelForm X64PcrelForm(const uint8_t* code, uint64_t site) {
  const uint8_t b0 = code[site - 3];
  const uint8_t b1 = code[site - 2];
  const uint8_t b2 = code[site - 1];
  if ((b0 & 0xF8) == 0x48 && b1 == 0x8D && (b2 & 0xC7) == 0x05) return PcrelForm::kLea;
  if (b2 == 0xE8) return PcrelForm::kCall;
  return PcrelForm::kOther;
}

// The largest candidate of exactly the name, else of its base name.
int64_t LargestMatch(const LinkState& s, const char* name) {
  const int64_t exact = name[0] != 0 ? ExactMatch(s, name, true) : kNone;
  return exact != kNone ? exact : BaseNameMatch(s, name);
}

// A weak lea r64,[rip+d32] that nothing defines becomes mov r64, 0 of the
// same seven bytes; false when the instruction is no such lea.
bool ZeroWeakLea(uint8_t* code, uint64_t site) {
  uint8_t* p = code + site - 3;
  if ((p[0] != 0x48 && p[0] != 0x4C) || p[1] != 0x8D || (p[2] & 0xC7) != 0x05) return false;
  const uint8_t reg = (p[2] >> 3) & 7;
  p[0] = (p[0] & 0x04) != 0 ? 0x49 : 0x48;
  p[1] = 0xC7;
  p[2] = static_cast<uint8_t>(0xC0 | reg);
  SbinPut32(code, site, 0);
  return true;
}

void FindNatTcSymbol(const LinkState& s) {
  ForeignThunkState& t = g_ForeignThunkState;
  if (t.thunkCapacity == 0) return;
  for (uint32_t i = 0; i < s.symbolTotal && t.natTcSymbol < 0; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (sym.kind == kSbinKindTls && sym.section == kSbinSectionData && sym.size != 0 &&
        (sym.visibility == kSbinGlobal || sym.visibility == kSbinCommon) &&
        LinkStrCmp(LinkStateName(s, sym.name), kNatTcName) == 0) {
      t.natTcSymbol = i;
    }
  }
}

bool IsPcrelImport(const SbinImport& imp) {
  return (imp.flags & kImportKindMask) == kSbinKindFunction && (imp.flags & kImportPcrel) != 0 && imp.site != 0;
}

struct PcrelCounts {
  uint32_t resolved = 0;
  uint32_t unresolved = 0;
};

// One x86-64 PCREL import; false when the link must end.
bool BindX64Pcrel(LinkState* s, uint32_t k, PcrelCounts* counts) {
  const SbinImport& imp = s->imports[k];
  const uint64_t site = imp.site;
  if (site < 3 || !FitsInCode(*s, site, 4)) return true;
  const PcrelForm form = X64PcrelForm(s->code, site);
  const char* name = LinkStateName(*s, imp.name);
  if (form == PcrelForm::kOther || name[0] == 0 || LinkSiteSetHas(site) == 1) return true;
  const int64_t chosen = LargestMatch(*s, name);
  if (chosen != kNone) {
    uint64_t target = s->symbols[chosen].value;
    if ((imp.flags & kImportAddress) != 0) target = MakeForeignEntryThunk(s->code, target);
    SbinPut32(s->code, site, static_cast<uint32_t>(target - (site + 4)));
    counts->resolved += 1;
    return true;
  }
  if ((imp.flags & kImportWeak) != 0) {
    if (ZeroWeakLea(s->code, site)) return true;
    LinkSay("LinkSbinModules: ERROR weak import '%s': the reference at code 0x%lx is not a `lea r64,[rip+d32]`\n",
            name, static_cast<unsigned long>(site));
    return false;
  }
  counts->unresolved += 1;
  RecordUnresolved(s, k, kUnresolvedPcrelField, site);
  LinkSay("LinkSbinModules: WARNING unresolved PCREL import '%s' (code slot 0x%lx) — bound to its trap stub "
          "(unresolved import, exit 127)\n",
          name, static_cast<unsigned long>(site));
  return true;
}

// The largest ARM64 candidate of exactly the name, else of its base name
// with its "$$" at the same place.
void BindArmPcrel(LinkState* s, uint32_t k, PcrelCounts* counts) {
  const SbinImport& imp = s->imports[k];
  const uint32_t site = imp.site;
  const char* name = LinkStateName(*s, imp.name);
  const int64_t chosen = LargestMatch(*s, name);
  const bool readable = FitsInCode(*s, site, 4);
  const uint32_t w = readable ? LinkGet32(s->code + site) : 0;
  int64_t rc = 1;
  if (chosen != kNone && readable && IsBl(w)) {
    rc = PatchA64CodeReloc(s->code, s->codeSize, site, 0, s->symbols[chosen].value);
  }
  if (chosen != kNone && FitsInCode(*s, site, 8) && IsAdrp(w)) rc = 0;
  if (chosen != kNone && rc != 0 && readable && !IsBl(w) && !IsAdrp(w)) {
    LinkSay("LinkSbinModules: ERROR ARM PCREL import '%s' at code+0x%x is neither bl nor adrp: a stale import "
            "record (a compiler bug: report it)\n",
            name, site);
    counts->unresolved += 1;
  } else if (chosen == kNone || rc != 0) {
    const char* reason = chosen == kNone ? "undefined"
                         : rc == 1       ? "not a bl (an adrp function address needs the final code VA)"
                                         : "displacement out of range / misaligned";
    LinkSay("LinkSbinModules: ERROR ARM PCREL import '%s' at code+0x%x: %s\n", name, site, reason);
    counts->unresolved += 1;
  } else {
    counts->resolved += 1;
  }
}

}  // namespace

bool LinkExternFunctionImports(LinkState* s) {
  if (s->code == nullptr || s->imports == nullptr || s->symbols == nullptr || s->importTotal == 0) return true;
  const bool lnkdbg = getenv("LNKDBG") != nullptr;
  const char* traced = getenv("LNKDBGIMP");
  uint32_t resolved = 0;
  bool error = false;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if ((imp.flags & kImportKindMask) != kSbinKindFunction || (imp.flags & kSiteForms) != 0 || imp.site == 0) {
      continue;
    }
    const char* name = LinkStateName(*s, imp.name);
    if (name[0] == 0) continue;
    const bool traceCts = lnkdbg && LinkStrStr(name, "CompileToSbin") != nullptr;
    const bool legacy = IsLegacy(name);
    int64_t chosen = ExactMatch(*s, name, legacy);
    if (chosen == kNone) chosen = BaseNameMatch(*s, name);
    if (chosen != kNone) {
      const uint64_t target = s->symbols[chosen].value;
      if (traceCts) LinkSay("LNKDBG CTS MATCH imp='%s' expOff=0x%llx\n", name, U64(target));
      if (traced != nullptr && LinkStrStr(name, traced) != nullptr) TraceChosenImport(*s, name, imp, chosen, legacy);
      if (PatchExternSite(s, name, imp.site, target, &error)) ++resolved;
      continue;
    }
    if (FitsInCode(*s, imp.site, 4)) RecordUnresolved(s, k, kUnresolvedCodeField, imp.site);
    if (traceCts) {
      LinkSay("LNKDBG CTS NO-MATCH imp='%s' type=0x%x data_slot=0x%x totalImps=%u totalSyms=%u\n", name, imp.flags,
              imp.site, s->importTotal, s->symbolTotal);
    }
  }
  if (resolved > 0) LinkSay("LinkSbinModules: resolved %u extern function imports\n", resolved);
  return !error;
}

bool LinkPcrelFunctionImports(LinkState* s) {
  if (s->code == nullptr || s->imports == nullptr || s->symbols == nullptr || s->importTotal == 0) return true;
  LinkSiteSetEmpty();
  FindNatTcSymbol(*s);
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if (IsPcrelImport(imp) && LinkStateName(*s, imp.name)[0] == 0 && FitsInCode(*s, imp.site, 4) &&
        LinkSiteSetAdd(imp.site) == 0) {
      LinkNoMemory();  // a named import of the same site would be bound
      return false;
    }
  }
  const bool arm = s->arch == kSbinArchArm64;
  PcrelCounts counts;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    if (!IsPcrelImport(s->imports[k])) continue;
    if (arm) {
      BindArmPcrel(s, k, &counts);
    } else if (!BindX64Pcrel(s, k, &counts)) {
      return false;
    }
  }
  if (counts.resolved > 0) {
    LinkSay("LinkSbinModules: resolved %u PCREL function imports (post-dedup)\n", counts.resolved);
  }
  if (counts.unresolved > 0 && !arm) {
    LinkSay("LinkSbinModules: %u PCREL imports UNRESOLVED — each bound to a trap stub (add the defining module, or "
            "check the export name)\n",
            counts.unresolved);
  }
  return !(arm && counts.unresolved > 0);
}

}  // namespace zav::link

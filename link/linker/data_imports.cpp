// Common data and the data references across inputs: a data name without a
// definition gets one of its commons (the first holding initial bytes)
// promoted; data-slot, code data and thread-local imports are bound to
// their symbols through relocation records of the linked object.
#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "link/linker/symbol_order.h"

namespace zav::link {
namespace {

constexpr uint64_t kCommonWindowLimit = 4096;
constexpr uint64_t kCommonWindowLeast = 8;

const char* SymbolName(const LinkState& s, uint32_t k) { return LinkStateName(s, s.symbols[k].name); }

bool IsDataSymbol(const SbinSymbol& sym) { return sym.kind == kSbinKindData && sym.section == kSbinSectionData; }

bool HasDataDefinition(const LinkState& s, const char* name) {
  // This walks the records as they stand now, so a common promoted earlier already counts as a
  // definition here.
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    if (IsDataSymbol(sym) && sym.visibility == kSbinGlobal && LinkStrCmp(SymbolName(s, k), name) == 0) return true;
  }
  return false;
}

// The bytes a common at start may own: up to the next data symbol, at
// least 8 and at most 4096 bytes, never past the merged data.
uint64_t CommonWindowEnd(const LinkState& s, uint64_t start) {
  uint64_t next = s.dataSize;
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    // The strict comparison passes over symbols that share the start address; otherwise an alias
    // at the same place would leave the common an empty window.
    if (IsDataSymbol(sym) && sym.value > start && sym.value < next) next = sym.value;
  }
  uint64_t end = start + kCommonWindowLeast;
  // With start 100, a next symbol at 104 still gives end 108, so the window may reach into that
  // neighbour. A next symbol at 9000 gives 4196, because the 8900 bytes between exceed the limit.
  if (next > end) end = next - start > kCommonWindowLimit ? start + kCommonWindowLimit : next;
  // The clamp keeps the byte scan inside the merged data: for start 100 and 104 bytes of data the
  // end is 104. A start at or past the end of the data gives an empty scan, not a read outside it.
  return end > s.dataSize ? s.dataSize : end;
}

// A common whose window is all zero counts as holding nothing. The caller must have checked that
// the merged data exists, since it is read here without a test.
bool HoldsInitialBytes(const LinkState& s, uint64_t start) {
  const uint64_t end = CommonWindowEnd(s, start);
  for (uint64_t at = start; at < end; ++at) {
    if (s.data[at] != 0) return true;
  }
  return false;
}

// The record of the name to promote, from candidate i on.
uint32_t RecordToPromote(const LinkState& s, uint32_t i, const char* name) {
  if (s.data == nullptr) return i;
  // Starting at i misses no data-section common of the name: the promotion loop would have met an
  // earlier one first and given the name its definition, and i would not be asked about.
  for (uint32_t k = i; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    if (IsDataSymbol(sym) && sym.visibility == kSbinCommon && LinkStrCmp(SymbolName(s, k), name) == 0 &&
        HoldsInitialBytes(s, sym.value)) {
      return k;
    }
  }
  // No common of the name holds a non-zero byte, so the candidate itself is promoted, which may be
  // a local record.
  return i;
}

// The questions the promotion asks of a name, answered from orders made
// before the first promotion. A promotion changes records of the promoted
// name only, and from then on that name has a definition, so no later
// question about it reaches the orders: the answers are those of a walk of
// the symbols as they stand. Without the blocks every question walks.
struct PromotionOrders {
  SymbolOrder commons;      // data commons of any section
  SymbolOrder definitions;  // data-section globals
  SymbolOrder named;        // data-section symbols, for the promoted flags
  ImportOrder imports;
  // Only the first position of a name's run in named is used, so all records of one name share one
  // flag.
  uint8_t* promoted;  // by position in named: the name has had a record promoted
  bool fast;
};

bool IsAnyDataCommon(const LinkState&, const SbinSymbol& sym) {
  return sym.kind == kSbinKindData && sym.visibility == kSbinCommon;
}
bool IsDataDefinitionRecord(const LinkState&, const SbinSymbol& sym) {
  return IsDataSymbol(sym) && sym.visibility == kSbinGlobal;
}
bool IsDataRecord(const LinkState&, const SbinSymbol& sym) { return IsDataSymbol(sym); }

PromotionOrders MakePromotionOrders(const LinkState& s) {
  PromotionOrders o{OrderSymbolsByName(s, IsAnyDataCommon), OrderSymbolsByName(s, IsDataDefinitionRecord),
                    OrderSymbolsByName(s, IsDataRecord), OrderDataImportsByName(s), nullptr, false};
  // One missing order turns the fast path off for the whole promotion, so answers from orders and
  // from walks are not mixed. The flags start at zero, meaning that no name has been promoted yet,
  // and the extra byte keeps the request above zero when there are no data symbols.
  if (o.commons.held && o.definitions.held && o.named.held && o.imports.held)
    o.promoted = static_cast<uint8_t*>(LinkCalloc(uint64_t{o.named.count} + 1, 1));
  o.fast = o.promoted != nullptr;
  return o;
}

// Runs on the slow path too, where some orders may be held and the flag block is null.
void ReleasePromotionOrders(PromotionOrders* o) {
  ReleaseSymbolOrder(&o->commons);
  ReleaseSymbolOrder(&o->definitions);
  ReleaseSymbolOrder(&o->named);
  ReleaseImportOrder(&o->imports);
  if (o->promoted != nullptr) LinkFree(o->promoted);
  o->promoted = nullptr;
}

bool NameHasCommon(const LinkState& s, const PromotionOrders& o, const char* name) {
  // A lookup result equal to the order's count means that the name is not in it.
  return o.fast ? FirstOfName(s, o.commons, name) != o.commons.count : LinkNameHasCommon(s, name);
}

bool NameHasDataImport(const LinkState& s, const PromotionOrders& o, const char* name) {
  return o.fast ? HasDataImportIn(s, o.imports, name) : LinkNameHasDataImport(s, name);
}

bool NameHasDefinition(const LinkState& s, const PromotionOrders& o, const char* name) {
  if (!o.fast) return HasDataDefinition(s, name);
  const uint32_t run = FirstOfName(s, o.named, name);
  // The definitions order predates the promotions and does not list records made global since; the
  // flag supplies those. Testing run against the count first keeps the flag read in bounds for a
  // name without data symbols.
  return FirstOfName(s, o.definitions, name) != o.definitions.count || (run != o.named.count && o.promoted[run] != 0);
}

// RecordToPromote through the name's commons, which the order holds in
// index order.
uint32_t PromotedRecord(const LinkState& s, const PromotionOrders& o, uint32_t i, const char* name) {
  if (!o.fast) return RecordToPromote(s, i, name);
  if (s.data == nullptr) return i;
  for (uint32_t p = FirstOfName(s, o.commons, name); p < o.commons.count; ++p) {
    const uint32_t k = o.commons.index[p];
    // Equal names stand next to each other in the order, so the first different name ends the run.
    if (LinkStrCmp(SymbolName(s, k), name) != 0) break;
    const SbinSymbol& sym = s.symbols[k];
    // The order also lists commons outside the data section, whose values must not be used as
    // offsets into the merged data. The test against i matches the starting point of the plain
    // walk.
    if (k >= i && IsDataSymbol(sym) && HoldsInitialBytes(s, sym.value)) return k;
  }
  return i;
}

// The first symbol of the kind, one of the sections, the visibility and the name.
int64_t FindSymbol(const LinkState& s, uint32_t kind, bool bssToo, uint32_t visibility, const char* name,
                   bool sized) {
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    const bool section = sym.section == kSbinSectionData || (bssToo && sym.section == kSbinSectionBss);
    if (sym.kind == kind && section && sym.visibility == visibility && (!sized || sym.size != 0) &&
        LinkStrCmp(SymbolName(s, k), name) == 0) {
      return k;
    }
  }
  return -1;
}

bool IsDataSlotImport(const SbinImport& imp) {
  return (imp.flags & kImportKindMask) == kSbinKindData && (imp.flags & kImportDataSlot) != 0;
}
bool IsCodeDataImport(const SbinImport& imp) {
  return (imp.flags & kImportKindMask) == kSbinKindData && (imp.flags & kImportPcrel) != 0;
}
bool IsTlsImport(const SbinImport& imp) {
  return (imp.flags & kImportKindMask) == kSbinKindTls && (imp.flags & kImportPcrel) != 0;
}

// The imports a step binds; the relocation table grown by as many records.
bool CountAndGrow(LinkState* s, bool (*isKind)(const SbinImport&), uint64_t* count) {
  *count = 0;
  // The count is an upper bound, because imports that turn out undefined or are kept add no
  // record. Growing once beforehand matters because the binders append without checking a result.
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    if (isKind(s->imports[k])) ++*count;
  }
  return *count == 0 || GrowLinkRelocs(s, *count);
}

bool ImportsAndSymbols(const LinkState& s) {
  return s.imports != nullptr && s.importTotal > 0 && s.symbols != nullptr;
}

}  // namespace

// The data binders below look only for global symbols, so this has to run before them; a name that
// is still only common is not found there. One record per undefined name becomes global, and its
// other commons stay common.
void PromoteCommonData(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr) return;
  PromotionOrders orders = MakePromotionOrders(*s);
  uint32_t promoted = 0;
  for (uint32_t i = 0; i < s->symbolTotal; ++i) {
    const SbinSymbol& sym = s->symbols[i];
    if (!IsDataSymbol(sym)) continue;
    const char* name = SymbolName(*s, i);
    // A local record takes part only when a common or a data import uses its name; any other local
    // keeps its visibility, so equal names private to different inputs are not joined.
    const bool candidate = sym.visibility == kSbinCommon ||
                           (sym.visibility == kSbinLocal && name[0] != 0 &&
                            (NameHasCommon(*s, orders, name) || NameHasDataImport(*s, orders, name)));
    if (!candidate || name[0] == 0 || NameHasDefinition(*s, orders, name)) continue;
    // The record promoted need not be i. With commons at 3 and 7 and initial bytes only at 7, the
    // visit to 3 makes 7 global; the visit to 7 then finds a global record and passes on.
    s->symbols[PromotedRecord(*s, orders, i, name)].visibility = kSbinGlobal;
    // Record i is itself a data symbol of this name, so the lookup finds a run and the index is in
    // range. The flag must be set before the next record is visited, or a second common of the
    // name would be promoted as well.
    if (orders.fast) orders.promoted[FirstOfName(*s, orders.named, name)] = 1;
    ++promoted;
  }
  ReleasePromotionOrders(&orders);
  LinkSay("LinkSbinModules: %u common data symbols promoted to their definition\n", promoted);
}

// Each slot is 8 bytes of merged data that get the symbol's value added in place, so this must run
// only once on a linked object; a second run would add the values again.
bool BindDataSlotImports(LinkState* s) {
  if (!ImportsAndSymbols(*s) || s->data == nullptr) return true;
  uint64_t count = 0;
  if (!CountAndGrow(s, IsDataSlotImport, &count)) return false;
  if (count == 0) return true;
  uint32_t resolved = 0;
  uint32_t undefined = 0;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if (!IsDataSlotImport(imp)) continue;
    const char* name = LinkStateName(*s, imp.name);
    const int64_t target = name[0] != 0 ? FindSymbol(*s, kSbinKindData, true, kSbinGlobal, name, false) : -1;
    // The whole slot must fit: with 64 bytes of data, site 56 is accepted and 57 is refused.
    // Widening the site first keeps the sum from wrapping.
    if (target < 0 || uint64_t{imp.site} + 8 > s->dataSize) {
      LinkSay("LinkSbinModules: ERROR undefined data symbol '%s' (data slot 0x%llx)\n", name,
              static_cast<unsigned long long>(imp.site));
      // The loop goes on after an error, so one run reports every undefined slot; the count makes
      // the step fail at the end.
      ++undefined;
      continue;
    }
    const SbinSymbol& sym = s->symbols[target];
    // What the slot already holds is the addend: 0x10 in the slot and a symbol value of 0x200 give
    // 0x210.
    SbinPut64(s->data, imp.site, SbinGet64(s->data, imp.site) + sym.value);
    // Only a bss target is named by its symbol index in the record; a data target passes 0, its
    // offset being in the slot already.
    const uint32_t symbol = sym.section == kSbinSectionBss ? static_cast<uint32_t>(target) : 0;
    AppendLinkReloc(s, imp.site, kRelocAbs64, symbol, kSbinSectionData);
    ++resolved;
  }
  LinkSay("LinkSbinModules: %u data-slot data imports resolved, %u undefined\n", resolved, undefined);
  return undefined == 0;
}

bool BindCodeDataImports(LinkState* s) {
  if (!ImportsAndSymbols(*s) || s->code == nullptr) return true;
  uint64_t count = 0;
  if (!CountAndGrow(s, IsCodeDataImport, &count)) return false;
  if (count == 0) return true;
  uint32_t resolved = 0;
  uint32_t undefined = 0;
  uint32_t kept = 0;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if (!IsCodeDataImport(imp)) continue;
    const char* name = LinkStateName(*s, imp.name);
    const int64_t target = name[0] != 0 ? FindSymbol(*s, kSbinKindData, true, kSbinGlobal, name, false) : -1;
    const bool inCode = uint64_t{imp.site} + 4 <= s->codeSize;
    // A named import without a symbol may stay unbound when the setting allows it: no record is
    // added and the step does not fail for it. A site outside the code is still an error.
    if (name[0] != 0 && target < 0 && allowUnresolvedDataImports != 0 && inCode) {
      ++kept;
      continue;
    }
    if (target < 0 || !inCode) {
      LinkSay("LinkSbinModules: ERROR undefined data symbol '%s' (import slot 0x%x)\n", name, imp.site);
      ++undefined;
      continue;
    }
    uint64_t addend = 0;
    // The pair spans 8 bytes, so the 4-byte check above is not enough here. The order of the tests
    // matters: the reader loads both words and may run only once the range is known to fit. It is
    // called for its verdict on the two instructions, and the addend is not passed on.
    if (s->arch == kSbinArchArm64 && (uint64_t{imp.site} + 8 > s->codeSize || imp.site % 4 != 0 ||
                                      ReadAdrpAddPair(s->code + imp.site, &addend) != 0)) {
      LinkSay("LinkSbinModules: ERROR data import '%s' at code+0x%x is not an adrp+add pair\n", name, imp.site);
      ++undefined;
      continue;
    }
    // Unlike the data slots, the code bytes stay unchanged and the record names the symbol's index
    // for data and bss targets alike.
    AppendLinkReloc(s, imp.site, kRelocRipData, static_cast<uint32_t>(target), kSbinSectionCode);
    ++resolved;
  }
  LinkSay("LinkSbinModules: %u data imports resolved, %u undefined, %u kept as C data imports (-off macho)\n",
          resolved, undefined, kept);
  return undefined == 0;
}

bool BindTlsImports(LinkState* s) {
  if (!ImportsAndSymbols(*s) || s->code == nullptr) return true;
  uint64_t count = 0;
  if (!CountAndGrow(s, IsTlsImport, &count)) return false;
  if (count == 0) return true;
  uint32_t resolved = 0;
  uint32_t undefined = 0;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if (!IsTlsImport(imp)) continue;
    const char* name = LinkStateName(*s, imp.name);
    int64_t target = -1;
    if (name[0] != 0) {
      target = FindSymbol(*s, kSbinKindTls, false, kSbinGlobal, name, false);
      // Promotion handles data symbols only, so a thread-local name may still have nothing but
      // commons. The first one with a non-zero size then serves as the definition, and a global
      // always comes before it.
      if (target < 0) target = FindSymbol(*s, kSbinKindTls, false, kSbinCommon, name, true);
    }
    if (target < 0 || uint64_t{imp.site} + 4 > s->codeSize) {
      LinkSay("LinkSbinModules: ERROR undefined tls symbol '%s' (import slot 0x%x)\n", name, imp.site);
      ++undefined;
      continue;
    }
    // The record carries the symbol index and the code is not touched; the 4 bytes checked above
    // are the field at the site.
    AppendLinkReloc(s, imp.site, kRelocTlsLe, static_cast<uint32_t>(target), kSbinSectionCode);
    ++resolved;
  }
  LinkSay("LinkSbinModules: %u tls imports resolved, %u undefined\n", resolved, undefined);
  return undefined == 0;
}

}  // namespace zav::link

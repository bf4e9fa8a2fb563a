// The function-table sub-tables: one table of 8-byte function pointers per
// input after the merged data, sized by the input's native imports, named
// by a local data symbol "_fn_table_base_mod<i>"; every slot filled with the
// code offset of its function and a code-base record, every slot whose
// function no input defines entered in the register of unresolved imports;
// and the input's symbol-less PC-relative data references in its code bound
// to its table.
#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/link_io.h"
#include "platform/files.h"
#include "platform/net.h"

namespace zav::link {
namespace {

constexpr uint64_t kSlotBytes = 8;
constexpr uint64_t kTableNameBytes = 64;

bool IsNativeImport(const SbinImport& imp) { return (imp.flags & kImportNativeSlot) != 0; }

bool IsDefinition(const SbinSymbol& sym) {
  return sym.kind == kSbinKindFunction && sym.visibility == kSbinGlobal && sym.section == kSbinSectionCode;
}

// The bytes before the first "$$"; the whole name without one.
uint64_t BaseNameLength(const char* name) {
  uint64_t n = 0;
  while (name[n] != 0 && !(name[n] == '$' && name[n + 1] == '$')) ++n;
  return n;
}

// The first definition of the name, else the first of its base name; the
// exact search lists what it examines under DUPDUMP.
bool FindDefinition(const LinkState& s, const char* name, const char* dump, uint64_t* value) {
  const bool dumping = dump != nullptr && LinkStrStr(name, dump) != nullptr;
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    if (!IsDefinition(sym)) continue;
    const char* other = LinkStateName(s, sym.name);
    if (dumping && LinkStrStr(other, dump) != nullptr) {
      LinkSay("DUPDUMP cand off=0x%llx vis=%d name='%s'\n", static_cast<unsigned long long>(sym.value),
              static_cast<int>(sym.visibility), other);
    }
    if (LinkStrCmp(other, name) == 0) {
      *value = sym.value;
      return true;
    }
  }
  const uint64_t b = BaseNameLength(name);
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    const char* other = LinkStateName(s, sym.name);
    if (IsDefinition(sym) && BaseNameLength(other) == b && LinkStrNCmp(other, name, b) == 0) {
      *value = sym.value;
      return true;
    }
  }
  return false;
}

// Sizes and places every input's table; the number of native imports.
uint64_t LayOutTables(LinkState* s) {
  uint64_t cursor = s->dataSize;
  uint64_t total = 0;
  for (int64_t i = 0; i < s->inputCount; ++i) {
    uint64_t n = 0;
    const uint32_t base = s->moduleImportBase[i];
    for (uint32_t k = 0; k < s->moduleHeaders[i].importCount && base + k < s->importTotal; ++k) {
      if (IsNativeImport(s->imports[base + k])) ++n;
    }
    s->moduleFnTableSize[i] = kSlotBytes * n;
    s->moduleFnTableOffset[i] = cursor;
    cursor += kSlotBytes * n;
    total += n;
  }
  return total;
}

bool GrowData(LinkState* s, uint64_t size) {
  auto* grown = static_cast<uint8_t*>(LinkCalloc(size, 1));
  if (grown == nullptr) return false;
  if (s->data != nullptr) {
    LinkMemCpy(grown, s->data, s->dataSize);
    LinkFree(s->data);
  }
  s->data = grown;
  s->dataSize = size;
  return true;
}

// Appends every input's table symbol; their indexes in tableSymbols.
bool AddTableSymbols(LinkState* s, uint32_t* tableSymbols) {
  const uint64_t n = static_cast<uint64_t>(s->inputCount);
  auto* grown = static_cast<SbinSymbol*>(LinkCalloc(uint64_t{s->symbolTotal} + n, sizeof(SbinSymbol)));
  if (grown == nullptr) return false;
  if (s->symbols != nullptr) LinkMemCpy(grown, s->symbols, uint64_t{s->symbolTotal} * sizeof(SbinSymbol));
  for (int64_t i = 0; i < s->inputCount; ++i) {
    char name[kTableNameBytes];
    (void)platform_snprintf(name, sizeof name, "_fn_table_base_mod%lld", static_cast<long long>(i));
    const uint32_t nameOffset = StrTabAdd(&s->strtab, name);
    if (nameOffset == 0) {
      LinkFree(grown);
      return false;
    }
    tableSymbols[i] = s->symbolTotal + static_cast<uint32_t>(i);
    grown[tableSymbols[i]] = SbinSymbol{nameOffset, kSbinKindData, kSbinLocal, kSbinSectionData,
                                        s->moduleFnTableOffset[i], s->moduleFnTableSize[i]};
  }
  if (s->symbols != nullptr) LinkFree(s->symbols);
  s->symbols = grown;
  s->symbolTotal += static_cast<uint32_t>(n);
  return true;
}

uint32_t FillSlots(LinkState* s) {
  const char* dump = platform_getenv("DUPDUMP");
  uint32_t resolved = 0;
  for (int64_t i = 0; i < s->inputCount; ++i) {
    const uint32_t base = s->moduleImportBase[i];
    for (uint32_t k = 0; k < s->moduleHeaders[i].importCount && base + k < s->importTotal; ++k) {
      const SbinImport& imp = s->imports[base + k];
      const char* name = LinkStateName(*s, imp.name);
      if (!IsNativeImport(imp) || name[0] == 0) continue;
      const uint64_t slot = s->moduleFnTableOffset[i] + imp.site;
      const bool inside = slot + kSlotBytes <= s->dataSize;
      uint64_t value = 0;
      if (FindDefinition(*s, name, dump, &value)) {
        if (!inside) continue;
        SbinPut64(s->data, slot, value);
        AppendLinkReloc(s, static_cast<uint32_t>(slot), kRelocCodeBase, 0, kSbinSectionData);
        ++resolved;
      } else if (inside) {
        RecordUnresolvedImport(s->unresolvedNames, &s->unresolvedNameCount, s->unresolvedSites,
                               &s->unresolvedSiteCount, &s->strtab, imp.name, i, kUnresolvedDataSlot, slot);
        LinkSay("LINK: unresolved native import '%s' — slot stays NULL\n", name);
      }
    }
  }
  return resolved;
}

// Points each symbol-less PC-relative data reference in an input's code at
// that input's table; the number bound.
uint32_t BindTableReferences(LinkState* s, const uint32_t* tableSymbols) {
  uint32_t bound = 0;
  for (uint32_t k = 0; k < s->relocTotal; ++k) {
    SbinReloc& r = s->relocs[k];
    if (r.kind != kRelocRipData || r.symbol != kSbinNoSymbol || r.siteSection != kSbinSectionCode) continue;
    const int64_t i = InputOfOffset(*s, r.site, true);
    if (i >= 0) {
      r.symbol = tableSymbols[i];
      ++bound;
    }
  }
  return bound;
}

}  // namespace

bool LinkFunctionTables(LinkState* s) {
  if (s->imports == nullptr || s->importTotal == 0) return true;
  const uint64_t total = LayOutTables(s);
  if (total == 0) return true;
  const uint64_t before = s->dataSize;
  auto* tableSymbols = static_cast<uint32_t*>(LinkCalloc(static_cast<uint64_t>(s->inputCount), sizeof(uint32_t)));
  const bool grown =
      tableSymbols != nullptr && GrowData(s, before + kSlotBytes * total) && AddTableSymbols(s, tableSymbols);
  if (!grown) LinkNoMemory();
  if (!grown || !GrowLinkRelocs(s, total)) {
    if (tableSymbols != nullptr) LinkFree(tableSymbols);
    return false;
  }
  const uint32_t resolved = FillSlots(s);
  const uint32_t bound = BindTableReferences(s, tableSymbols);
  LinkSay("LinkSbinModules: resolved %u native imports, allocated %llu bytes of fn_table sub-tables, patched %u "
          "RIP_DATA relocs\n",
          resolved, static_cast<unsigned long long>(s->dataSize - before), bound);
  LinkFree(tableSymbols);
  return true;
}

}  // namespace zav::link

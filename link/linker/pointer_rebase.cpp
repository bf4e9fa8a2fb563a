// Pointer rebasing: the words that the inputs' relocations mark still hold
// offsets into their own module's sections; each gets the offset at which
// that section landed in the merged layout. A code dispatch offset that
// lands on a module's local function moves to the global definition of the
// same name when another input has one.
#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "link/linker/symbol_order.h"

namespace zav::link {
namespace {

constexpr uint8_t kLeaRax[3] = {0x48, 0x8D, 0x05};  // lea rax, [rip + disp32]
constexpr uint8_t kLeaRcx[3] = {0x48, 0x8D, 0x0D};  // lea rcx, [rip + disp32]

// The site's word lies wholly in the section (the sum taken on 64 bits, so
// a site near the top of the 32-bit range cannot wrap back inside).
bool Fits(uint32_t site, uint32_t width, uint64_t sectionSize) { return uint64_t{site} + width <= sectionSize; }

void RebaseDataFunctionPointers(LinkState* s) {
  uint32_t count = 0;
  for (uint32_t k = 0; k < s->relocTotal; ++k) {
    const SbinReloc& r = s->relocs[k];
    if (r.kind != kRelocCodeBase || r.siteSection != kSbinSectionData || !Fits(r.site, 8, s->dataSize)) continue;
    const int64_t owner = InputOfOffset(*s, r.site, false);
    const uint64_t base = owner >= 0 ? s->moduleCodeOffset[owner] : 0;
    SbinPut64(s->data, r.site, SbinGet64(s->data, r.site) + base);
    ++count;
  }
  if (count > 0) LinkSay("LinkSbinModules: rebased %u function pointers in data sections\n", count);
}

void RebaseDataPointers(LinkState* s) {
  uint32_t count = 0;
  for (uint32_t k = 0; k < s->relocTotal; ++k) {
    const SbinReloc& r = s->relocs[k];
    if (r.kind != kRelocAbs64 || r.siteSection != kSbinSectionData || !Fits(r.site, 8, s->dataSize)) continue;
    const int64_t owner = InputOfOffset(*s, r.site, false);
    uint64_t base = 0;
    if (owner >= 0) {
      const bool bss = r.symbol < s->symbolTotal && s->symbols[r.symbol].section == kSbinSectionBss;
      base = bss ? s->moduleBssOffset[owner] : s->moduleDataOffset[owner];
    }
    SbinPut64(s->data, r.site, SbinGet64(s->data, r.site) + base);
    ++count;
  }
  if (count > 0) LinkSay("LinkSbinModules: rebased %u data pointers in data sections\n", count);
}

bool IsLeaSite(const uint8_t* code, uint32_t site) {
  if (site < 3) return false;
  const uint8_t* before = code + site - 3;
  return LinkMemCmp(before, kLeaRax, 3) == 0 || LinkMemCmp(before, kLeaRcx, 3) == 0;
}

// The global function that a dispatch to target should reach instead: the
// first global of the name of the first local function at target, when
// that global lies elsewhere; -1 when there is none. Found through the
// orders when both are held, else by walking the symbols.
int64_t GlobalForLocalAt(const LinkState& s, const SymbolOrder& locals, const SymbolOrder& globals, uint32_t target) {
  if (locals.held && globals.held) {
    const uint32_t at = FirstAtValue(s, locals, target);
    if (at == locals.count) return -1;
    const SbinSymbol& local = s.symbols[locals.index[at]];
    const char* name = LinkStateName(s, local.name);
    if (name[0] == 0) return -1;
    for (uint32_t p = FirstOfName(s, globals, name);
         p < globals.count && LinkStrCmp(LinkStateName(s, s.symbols[globals.index[p]].name), name) == 0; ++p) {
      if (s.symbols[globals.index[p]].value != local.value) return globals.index[p];
    }
    return -1;
  }
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& local = s.symbols[k];
    if (!IsLocalCodeFunction(s, local) || static_cast<uint32_t>(local.value) != target) continue;
    const char* name = LinkStateName(s, local.name);
    if (name[0] == 0) return -1;
    for (uint32_t g = 0; g < s.symbolTotal; ++g) {
      const SbinSymbol& global = s.symbols[g];
      if (IsGlobalCodeFunction(s, global) && global.value != local.value &&
          LinkStrCmp(LinkStateName(s, global.name), name) == 0) {
        return g;
      }
    }
    return -1;
  }
  return -1;
}

void RebaseCodeDispatchOffsets(LinkState* s) {
  uint32_t count = 0;
  SymbolOrder locals = OrderSymbolsByValue(*s, IsLocalCodeFunction);
  SymbolOrder globals = OrderSymbolsByName(*s, IsGlobalCodeFunction);
  for (uint32_t k = 0; k < s->relocTotal; ++k) {
    const SbinReloc& r = s->relocs[k];
    if (r.kind != kRelocCodeBase || r.siteSection != kSbinSectionCode || !Fits(r.site, 4, s->codeSize)) continue;
    const int64_t owner = InputOfOffset(*s, r.site, true);
    const auto base = static_cast<uint32_t>(owner >= 0 ? s->moduleCodeOffset[owner] : 0);
    const bool lea = IsLeaSite(s->code, r.site);
    const uint32_t word = SbinGet32(s->code, r.site);
    const uint32_t rebased = lea ? word + base - r.site - 4 : word + base;
    SbinPut32(s->code, r.site, rebased);
    const uint32_t target = lea ? rebased + r.site + 4 : rebased;
    const int64_t global = GlobalForLocalAt(*s, locals, globals, target);
    if (global >= 0) {
      const auto value = static_cast<uint32_t>(s->symbols[global].value);
      SbinPut32(s->code, r.site, lea ? value - r.site - 4 : value);
    }
    ++count;
  }
  ReleaseSymbolOrder(&globals);
  ReleaseSymbolOrder(&locals);
  if (count > 0) LinkSay("LinkSbinModules: rebased %u function dispatch offsets in code section\n", count);
}

}  // namespace

void RebasePointers(LinkState* s) {
  if (s->relocs == nullptr) return;
  if (s->data != nullptr) {
    RebaseDataFunctionPointers(s);
    RebaseDataPointers(s);
  }
  if (s->code != nullptr) RebaseCodeDispatchOffsets(s);
}

}  // namespace zav::link

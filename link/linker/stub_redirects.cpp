// The code-base references of a link that reach a module's local copy of
// a listed function are pointed at the larger global definition of the
// same name (the stub redirect), after duplicate definitions have been
// demoted.
#include <cstdlib>

#include "link/linker/link_phases.h"
#include "link/link_io.h"
#include "link/linker/symbol_order.h"

namespace zav::link {
namespace {

constexpr uint64_t kRedirectNameLimit = 127;
constexpr char kConstructorTrace[] = "TYantCompiler$$0:";

// The functions whose local copies may be redirected, by redirect name.
constexpr const char* kStubRedirectNames[] = {
    "YantConstruct", "alloc_s", "PgMemAlloc", "AddIrp", "Execute", "SetBuf", "SetSyntax", "ReInit",
    "CreateSyntax", "AddNoIrpIrp", "AddSpIrpIrp", "AddNoSpIrpIrp", "PopContext", "PushContext", "CreateContext",
    "ClearContexts", "CheckForFunc", "AddValueMm", "AddCalcMm", "PrsYantExec_ByteLen", "Init", "AssembleCommand",
    "PgReadFileToBuf", "CompileLL", "OnLeftRBracket", "OnRightRBracket", "OnComma", "OnPlus", "OnMinus", "OnMul",
    "OnDiv", "OnRShift", "OnExOr", "OnSignAnd", "OnTilda", "OnPoint", "OnFuncEnd", "OnCondExpr", "OnCheckPrevOpr",
    "GetNumOfOprForEmpty", "TYantCompiler", "TPardex", "TAsmBinZAV", "Pdx_H_AllocZ", "Pdx_H_Alloc", "Pdx_H_ByteLen",
    nullptr,
};

bool IsCodeFunction(const SbinSymbol& sym) { return sym.kind == kSbinKindFunction && sym.section == kSbinSectionCode; }

// The part after the first "::" (else the whole name), cut before its
// first '$' and after kRedirectNameLimit bytes.
void RedirectName(const char* name, char* out) {
  const char* scope = LinkStrStr(name, "::");
  const char* p = scope != nullptr ? scope + 2 : name;
  uint64_t n = 0;
  while (n < kRedirectNameLimit && p[n] != 0 && p[n] != '$') {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
}

bool IsRedirectable(const char* name) {
  char redirect[kRedirectNameLimit + 1];
  RedirectName(name, redirect);
  for (const char* const* listed = kStubRedirectNames; *listed != nullptr; ++listed) {
    if (LinkStrCmp(redirect, *listed) == 0) return true;
  }
  return false;
}

bool IsLeaRaxOrRcx(const uint8_t* code, uint64_t site) {
  if (site < 3) return false;
  const uint8_t* p = code + site - 3;
  return p[0] == 0x48 && p[1] == 0x8D && (p[2] == 0x05 || p[2] == 0x0D);
}

void TraceConstructorReference(const LinkState& s, uint32_t r, uint32_t site, uint32_t target) {
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (!IsCodeFunction(sym) || static_cast<uint32_t>(sym.value) != target) continue;
    const char* name = LinkStateName(s, sym.name);
    if (LinkStrStr(name, kConstructorTrace) != nullptr) {
      LinkSay("LNKDBG RELOC_CODE_BASE r=%u off=0x%x tgtOff=0x%x sym='%s' vis=%d sz=%d\n", r, site, target, name,
              static_cast<int>(sym.visibility), static_cast<int>(static_cast<uint32_t>(sym.size)));
    }
    return;
  }
}

// The first local code function at target, found through the order when
// it is held, or null.
const SbinSymbol* LocalCopyAt(const LinkState& s, const SymbolOrder& locals, uint32_t target) {
  if (locals.held) {
    const uint32_t at = FirstAtValue(s, locals, target);
    return at < locals.count ? &s.symbols[locals.index[at]] : nullptr;
  }
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (IsLocalCodeFunction(s, sym) && static_cast<uint32_t>(sym.value) == target) return &sym;
  }
  return nullptr;
}

bool IsLargerDefinition(const SbinSymbol& sym, const SbinSymbol& copy) {
  return sym.value != copy.value && sym.size > copy.size;
}

// The global definition a local copy's references move to, or null: the
// first larger global code function of the copy's name that lies elsewhere.
const SbinSymbol* RedirectTarget(const LinkState& s, const SymbolOrder& locals, const SymbolOrder& globals,
                                 uint32_t target) {
  const SbinSymbol* copy = LocalCopyAt(s, locals, target);
  if (copy == nullptr) return nullptr;
  const char* name = LinkStateName(s, copy->name);
  if (name[0] == 0 || !IsRedirectable(name)) return nullptr;
  if (globals.held) {
    for (uint32_t p = FirstOfName(s, globals, name);
         p < globals.count && LinkStrCmp(LinkStateName(s, s.symbols[globals.index[p]].name), name) == 0; ++p) {
      if (IsLargerDefinition(s.symbols[globals.index[p]], *copy)) return &s.symbols[globals.index[p]];
    }
    return nullptr;
  }
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& sym = s.symbols[i];
    if (IsGlobalCodeFunction(s, sym) && IsLargerDefinition(sym, *copy) &&
        LinkStrCmp(LinkStateName(s, sym.name), name) == 0) {
      return &sym;
    }
  }
  return nullptr;
}

}  // namespace

bool LinkCodeBaseRedirects(LinkState* s) {
  if (s->code == nullptr || s->relocs == nullptr || s->symbols == nullptr) return true;
  const bool trace = getenv("LNKDBG") != nullptr;
  uint32_t redirected = 0;
  SymbolOrder locals = OrderSymbolsByValue(*s, IsLocalCodeFunction);
  SymbolOrder globals = OrderSymbolsByName(*s, IsGlobalCodeFunction);
  for (uint32_t r = 0; r < s->relocTotal; ++r) {
    const SbinReloc& rel = s->relocs[r];
    const uint64_t site = rel.site;
    if (rel.kind != kRelocCodeBase || rel.siteSection != kSbinSectionCode || site + 4 > s->codeSize) continue;
    const bool lea = IsLeaRaxOrRcx(s->code, site);
    const uint32_t field = SbinGet32(s->code, site);
    const auto target = lea ? static_cast<uint32_t>(site + 4 + field) : field;
    if (trace && target > 0 && target < s->codeSize) TraceConstructorReference(*s, r, rel.site, target);
    const SbinSymbol* definition = RedirectTarget(*s, locals, globals, target);
    if (definition == nullptr) continue;
    SbinPut32(s->code, site,
              lea ? static_cast<uint32_t>(definition->value - (site + 4)) : static_cast<uint32_t>(definition->value));
    ++redirected;
  }
  ReleaseSymbolOrder(&globals);
  ReleaseSymbolOrder(&locals);
  if (redirected > 0) LinkSay("LinkSbinModules: post-dedup stub redirects: %u\n", redirected);
  return true;
}

}  // namespace zav::link

// Multiple definitions: a data name that two inputs define outright refuses
// the link; then every name and kind keeps one global definition, the
// largest (the earliest among equals), and the others become local.
#include "link/linker/link_phases.h"

#include <algorithm>

#include "link/link_io.h"
#include "link/linker/symbol_order.h"

namespace zav::link {
namespace {

const char* NameOf(const LinkState& s, const SbinSymbol& sym) { return LinkStateName(s, sym.name); }

bool IsDataDefinition(const SbinSymbol& sym) { return sym.kind == kSbinKindData && sym.visibility == kSbinGlobal; }

const char* InputLabel(const LinkState& s, uint64_t value) {
  const int64_t input = InputOfOffset(s, value, false);
  return input >= 0 ? s.inputPaths[input] : "?";
}

// A global with a name: what takes part in the deduplication.
bool IsNamedGlobal(const LinkState& s, const SbinSymbol& sym) {
  return sym.visibility == kSbinGlobal && NameOf(s, sym)[0] != 0;
}

constexpr uint32_t kNoSymbol = ~0u;

// Keeps the larger of two global definitions i < j of one name and kind
// (i among equal sizes) and says so; true when i was demoted.
bool WeighDuplicate(LinkState* s, uint32_t i, uint32_t j) {
  SbinSymbol& a = s->symbols[i];
  SbinSymbol& b = s->symbols[j];
  const bool laterLarger = b.size > a.size;
  LinkSay("DEDUP '%s': i[%u] off=0x%llx sz=%llu vs j[%u] off=0x%llx sz=%llu \xE2\x86\x92 %s\n", NameOf(*s, a), i,
          static_cast<unsigned long long>(a.value), static_cast<unsigned long long>(a.size), j,
          static_cast<unsigned long long>(b.value), static_cast<unsigned long long>(b.size),
          laterLarger ? "i demoted" : "j demoted");
  if (laterLarger) {
    a.visibility = kSbinLocal;
  } else {
    b.visibility = kSbinLocal;
  }
  return laterLarger;
}

}  // namespace

bool LinkNameHasCommon(const LinkState& s, const char* name) {
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const SbinSymbol& sym = s.symbols[k];
    if (sym.kind == kSbinKindData && sym.visibility == kSbinCommon && LinkStrCmp(NameOf(s, sym), name) == 0) {
      return true;
    }
  }
  return false;
}

bool LinkNameHasDataImport(const LinkState& s, const char* name) {
  for (uint32_t k = 0; s.imports != nullptr && k < s.importTotal; ++k) {
    const SbinImport& imp = s.imports[k];
    if ((imp.flags & kImportKindMask) == kSbinKindData && LinkStrCmp(LinkStateName(s, imp.name), name) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

bool IsNamedDataDefinition(const LinkState& s, const SbinSymbol& sym) {
  return IsDataDefinition(sym) && NameOf(s, sym)[0] != 0;
}

bool IsDataCommon(const LinkState&, const SbinSymbol& sym) {
  return sym.kind == kSbinKindData && sym.visibility == kSbinCommon;
}

int32_t SayMultipleDefinition(const LinkState& s, const SbinSymbol& a, const SbinSymbol& b) {
  LinkSay("Error: multiple definition of '%s' (%s and %s)\n", NameOf(s, a), InputLabel(s, a.value),
          InputLabel(s, b.value));
  return 1;
}

// The check as a walk of every later symbol, when the orders cannot be had.
int32_t WalkMultipleDefinitions(const LinkState& s) {
  int32_t errors = 0;
  for (uint32_t i = 0; i < s.symbolTotal; ++i) {
    const SbinSymbol& a = s.symbols[i];
    const char* name = NameOf(s, a);
    if (!IsNamedDataDefinition(s, a)) continue;
    for (uint32_t j = i + 1; j < s.symbolTotal; ++j) {
      const SbinSymbol& b = s.symbols[j];
      if (!IsDataDefinition(b) || LinkStrCmp(NameOf(s, b), name) != 0 || LinkNameHasCommon(s, name) ||
          LinkNameHasDataImport(s, name)) {
        continue;
      }
      errors += SayMultipleDefinition(s, a, b);
      break;
    }
  }
  return errors;
}

}  // namespace

// Each named data definition, in index order, meets the next one of its
// name (its successor in the by-name order); a name that also has a common
// or a data import is no error. The lines come in the order of a walk.
bool CheckMultipleDefinitions(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr) return true;
  int32_t errors = 0;
  SymbolOrder definitions = OrderSymbolsByName(*s, IsNamedDataDefinition);
  SymbolOrder commons = OrderSymbolsByName(*s, IsDataCommon);
  ImportOrder imports = OrderDataImportsByName(*s);
  uint32_t* next = definitions.held ? static_cast<uint32_t*>(LinkCalloc(s->symbolTotal, sizeof(uint32_t))) : nullptr;
  if (next != nullptr && commons.held && imports.held) {
    for (uint32_t k = 0; k < s->symbolTotal; ++k) next[k] = kNoSymbol;
    for (uint32_t p = 1; p < definitions.count; ++p) {
      const uint32_t before = definitions.index[p - 1];
      const uint32_t at = definitions.index[p];
      if (LinkStrCmp(NameOf(*s, s->symbols[before]), NameOf(*s, s->symbols[at])) == 0) next[before] = at;
    }
    for (uint32_t i = 0; i < s->symbolTotal; ++i) {
      if (next[i] == kNoSymbol) continue;
      const char* name = NameOf(*s, s->symbols[i]);
      if (FirstOfName(*s, commons, name) != commons.count || HasDataImportIn(*s, imports, name)) continue;
      errors += SayMultipleDefinition(*s, s->symbols[i], s->symbols[next[i]]);
    }
  } else {
    errors = WalkMultipleDefinitions(*s);
  }
  if (next != nullptr) LinkFree(next);
  ReleaseImportOrder(&imports);
  ReleaseSymbolOrder(&commons);
  ReleaseSymbolOrder(&definitions);
  if (errors == 0) return true;
  LinkSay("Error: %d multiple definition(s): the link is not written\n", errors);
  return false;
}

// Each global, in index order, is weighed against the later globals of its
// name and kind until it is demoted. Those later globals are chained in
// index order through next (from the by-name order), so the weighing and its
// lines come in the order of a walk of all the later symbols; without the
// chain's blocks the symbols are walked.
void DemoteDuplicateDefinitions(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr) return;
  SymbolOrder order = OrderSymbolsByName(*s, IsNamedGlobal);
  uint32_t* next = order.held ? static_cast<uint32_t*>(LinkCalloc(s->symbolTotal, sizeof(uint32_t))) : nullptr;
  if (next != nullptr) {
    for (uint32_t k = 0; k < s->symbolTotal; ++k) next[k] = kNoSymbol;
    for (uint32_t p = 1; p < order.count; ++p) {
      const uint32_t before = order.index[p - 1];
      const uint32_t at = order.index[p];
      if (s->symbols[before].kind == s->symbols[at].kind &&
          LinkStrCmp(NameOf(*s, s->symbols[before]), NameOf(*s, s->symbols[at])) == 0) {
        next[before] = at;
      }
    }
  }
  for (uint32_t i = 0; i < s->symbolTotal; ++i) {
    const SbinSymbol& a = s->symbols[i];
    if (!IsNamedGlobal(*s, a)) continue;
    if (next != nullptr) {
      for (uint32_t j = next[i]; j != kNoSymbol; j = next[j]) {
        if (s->symbols[j].visibility == kSbinGlobal && WeighDuplicate(s, i, j)) break;
      }
      continue;
    }
    const char* name = NameOf(*s, a);
    for (uint32_t j = i + 1; j < s->symbolTotal; ++j) {
      const SbinSymbol& b = s->symbols[j];
      if (b.visibility != kSbinGlobal || b.kind != a.kind || LinkStrCmp(NameOf(*s, b), name) != 0) continue;
      if (WeighDuplicate(s, i, j)) break;
    }
  }
  if (next != nullptr) LinkFree(next);
  ReleaseSymbolOrder(&order);
}

}  // namespace zav::link

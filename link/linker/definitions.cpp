// Multiple definitions: a data name that two inputs define outright refuses
// the link; then every name and kind keeps one global definition, the
// largest (the earliest among equals), and the others become local.
#include "link/linker/link_phases.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

const char* NameOf(const LinkState& s, const SbinSymbol& sym) { return LinkStateName(s, sym.name); }

bool IsDataDefinition(const SbinSymbol& sym) { return sym.kind == kSbinKindData && sym.visibility == kSbinGlobal; }

const char* InputLabel(const LinkState& s, uint64_t value) {
  const int64_t input = InputOfDataOffset(s, value);
  return input >= 0 ? s.inputPaths[input] : "?";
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

bool CheckMultipleDefinitions(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr) return true;
  int32_t errors = 0;
  for (uint32_t i = 0; i < s->symbolTotal; ++i) {
    const SbinSymbol& a = s->symbols[i];
    const char* name = NameOf(*s, a);
    if (!IsDataDefinition(a) || name[0] == 0) continue;
    for (uint32_t j = i + 1; j < s->symbolTotal; ++j) {
      const SbinSymbol& b = s->symbols[j];
      if (!IsDataDefinition(b) || LinkStrCmp(NameOf(*s, b), name) != 0 || LinkNameHasCommon(*s, name) ||
          LinkNameHasDataImport(*s, name)) {
        continue;
      }
      LinkSay("Error: multiple definition of '%s' (%s and %s)\n", name, InputLabel(*s, a.value),
              InputLabel(*s, b.value));
      ++errors;
      break;
    }
  }
  if (errors == 0) return true;
  LinkSay("Error: %d multiple definition(s): the link is not written\n", errors);
  return false;
}

void DemoteDuplicateDefinitions(LinkState* s) {
  if (s->symbolTotal == 0 || s->symbols == nullptr) return;
  for (uint32_t i = 0; i < s->symbolTotal; ++i) {
    SbinSymbol& a = s->symbols[i];
    const char* name = NameOf(*s, a);
    if (a.visibility != kSbinGlobal || name[0] == 0) continue;
    for (uint32_t j = i + 1; j < s->symbolTotal; ++j) {
      SbinSymbol& b = s->symbols[j];
      if (b.visibility != kSbinGlobal || b.kind != a.kind || LinkStrCmp(NameOf(*s, b), name) != 0) continue;
      const bool laterLarger = b.size > a.size;
      LinkSay("DEDUP '%s': i[%u] off=0x%llx sz=%llu vs j[%u] off=0x%llx sz=%llu \xE2\x86\x92 %s\n", name, i,
              static_cast<unsigned long long>(a.value), static_cast<unsigned long long>(a.size), j,
              static_cast<unsigned long long>(b.value), static_cast<unsigned long long>(b.size),
              laterLarger ? "i demoted" : "j demoted");
      if (laterLarger) {
        a.visibility = kSbinLocal;
        break;
      }
      b.visibility = kSbinLocal;
    }
  }
}

}  // namespace zav::link

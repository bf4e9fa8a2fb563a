// Native vtable entries and the thread-local records of the foreign-entry
// thunks: every empty 8-byte slot of a native method table that the
// compiler left with an import gets the code offset of the function it
// names (or of the thunk that enters it) and a code-base record; a slot
// whose function no input defines goes to the register of unresolved
// imports. Then each thunk made so far gets the two records through which
// the image writer completes its accesses of the thread's context.
#include "link/linker/foreign_thunks.h"
#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

// The mark of an ARM64 slot through which native code calls: its image
// writers act on it, the linker makes no thunks there.
constexpr uint32_t kNativeCallMark = 0xFFFFFFF0;

bool IsVtableImport(const SbinImport& imp) {
  return (imp.flags & kImportKindMask) == kSbinKindFunction && (imp.flags & kImportDataSlot) != 0;
}

bool IsDefinition(const SbinSymbol& sym) {
  return sym.kind == kSbinKindFunction && sym.visibility == kSbinGlobal && sym.section == kSbinSectionCode;
}

// The bytes before the first "$$"; 0 without one.
uint64_t BaseLength(const char* name) {
  for (uint64_t n = 0; name[n] != 0; ++n) {
    if (name[n] == '$' && name[n + 1] == '$') return n;
  }
  return 0;
}

// The definition of the name (the largest of equal names, the first of
// equal sizes), else of its base name by the same rule; -1 for none.
int64_t ChooseDefinition(const LinkState& s, const char* name) {
  int64_t chosen = -1;
  auto consider = [&s, &chosen](uint32_t k) {
    if (chosen < 0 || s.symbols[k].size > s.symbols[chosen].size) chosen = k;
  };
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    if (IsDefinition(s.symbols[k]) && LinkStrCmp(LinkStateName(s, s.symbols[k].name), name) == 0) consider(k);
  }
  const uint64_t b = BaseLength(name);
  if (chosen >= 0 || b == 0) return chosen;
  for (uint32_t k = 0; k < s.symbolTotal; ++k) {
    const char* other = LinkStateName(s, s.symbols[k].name);
    if (IsDefinition(s.symbols[k]) && BaseLength(other) == b && LinkStrNCmp(other, name, b) == 0) consider(k);
  }
  return chosen;
}

bool BindVtableEntries(LinkState* s) {
  if (s->imports == nullptr || s->data == nullptr || s->importTotal == 0) return true;
  uint64_t count = 0;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    if (IsVtableImport(s->imports[k])) ++count;
  }
  if (count == 0) return true;
  if (!GrowLinkRelocs(s, count)) return false;
  const bool arm64 = s->arch == kSbinArchArm64;
  uint32_t resolved = 0;
  uint32_t unresolved = 0;
  for (uint32_t k = 0; k < s->importTotal; ++k) {
    const SbinImport& imp = s->imports[k];
    if (!IsVtableImport(imp)) continue;
    const char* name = LinkStateName(*s, imp.name);
    const uint64_t slot = imp.site;
    const bool foreign = (imp.flags & kImportAddress) != 0;
    if (name[0] == 0 || slot + 8 > s->dataSize) {
      ++unresolved;
      continue;
    }
    const int64_t chosen = s->symbols != nullptr ? ChooseDefinition(*s, name) : -1;
    if (chosen < 0) {
      ++unresolved;
      const int64_t input = ModuleOfImport(s->moduleImportBase, s->moduleHeaders, s->inputCount, k);
      RecordUnresolvedImport(s->unresolvedNames, &s->unresolvedNameCount, s->unresolvedSites,
                             &s->unresolvedSiteCount, &s->strtab, imp.name, input,
                             foreign ? kUnresolvedForeignSlot : kUnresolvedDataSlot, slot);
      LinkSay("LinkSbinModules: WARNING unresolved vtable entry '%s' (data slot 0x%llx) — %s\n", name,
              static_cast<unsigned long long>(slot),
              arm64 ? "left NULL (arm64: no trap stub yet)"
                    : "bound to its trap stub (\"unresolved import\", exit 127)");
      continue;
    }
    uint64_t target = s->symbols[chosen].value;
    if (foreign && s->code != nullptr) target = MakeForeignEntryThunk(s->code, target);
    SbinPut64(s->data, slot, target);
    AppendLinkReloc(s, static_cast<uint32_t>(slot), kRelocCodeBase, arm64 && foreign ? kNativeCallMark : 0,
                    kSbinSectionData);
    ++resolved;
  }
  if (resolved > 0) LinkSay("LinkSbinModules: resolved %u native vtable entries (post-dedup)\n", resolved);
  if (unresolved > 0) {
    LinkSay("LinkSbinModules: %u native vtable entries UNRESOLVED (a virtual call to one would jump to 0)\n",
            unresolved);
  }
  return true;
}

}  // namespace

bool LinkNativeVtableEntries(LinkState* s) {
  if (!BindVtableEntries(s)) return false;
  const uint32_t thunks = g_ForeignThunkState.thunkCount;
  if (!AppendForeignThunkRelocs(s, 0)) return false;
  if (thunks > 0 && g_ForeignThunkState.natTcSymbol >= 0) {
    LinkSay("LinkSbinModules: %u foreign-entry thunks (function addresses)\n", thunks);
  }
  return true;
}

}  // namespace zav::link

// Least forms of the routines of later work that the module linker calls:
// the ARM64 word patchers it needs, the linker phases that bind function
// imports, tables and thunks, and the merge of the inputs' debug sections.
// Each does what a link without that work must: the patchers patch as
// their owners will, the phases leave the link as it stands, the merge
// appends nothing.
#include "link/detail/link_phases.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

constexpr uint32_t kBlMask = 0xFC000000;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kAdrpMask = 0x9F000000;
constexpr uint32_t kAdrp = 0x90000000;
constexpr uint32_t kAddMask = 0xFFC00000;
constexpr uint32_t kAdd = 0x91000000;

bool IsAdrpAddPair(uint32_t w1, uint32_t w2) { return (w1 & kAdrpMask) == kAdrp && (w2 & kAddMask) == kAdd; }

}  // namespace

// Least form: the ARM64 word access of the relocation patchers.
uint32_t LinkGet32(const uint8_t* p) { return SbinGet32(p, 0); }
void LinkStoreU32(uint8_t* p, uint32_t value) { SbinPut32(p, 0, value); }

// Least form: the BL patcher of the ARM64 relocation patchers.
int64_t PatchA64Branch26(uint8_t* p, uint64_t site, uint64_t target) {
  if ((LinkGet32(p) & kBlMask) != kBl) return 1;
  const int64_t d = static_cast<int64_t>(target - site);
  if (d % 4 != 0) return 3;
  if (d < -0x8000000 || d > 0x7FFFFFC) return 2;
  LinkStoreU32(p, kBl | (static_cast<uint32_t>(d >> 2) & 0x3FFFFFF));
  return 0;
}

// Least form: the reader of the addend an ADRP+ADD pair of an object holds.
int64_t ReadAdrpAddPair(const uint8_t* p, uint64_t* out) {
  const uint32_t w1 = LinkGet32(p);
  const uint32_t w2 = LinkGet32(p + 4);
  if (!IsAdrpAddPair(w1, w2)) return 1;
  const uint64_t page = ((w1 >> 29) & 3) | (((w1 >> 5) & 0x7FFFF) << 2);
  *out = (page << 12) | ((w2 >> 10) & 0xFFF);
  return 0;
}

// Least form: the writer of the addend an ADRP+ADD pair of an object holds.
int64_t PatchAdrpAddPair(uint8_t* p, uint64_t value) {
  const uint32_t w1 = LinkGet32(p);
  const uint32_t w2 = LinkGet32(p + 4);
  if (!IsAdrpAddPair(w1, w2)) return 1;
  if ((value >> 33) != 0) return 2;
  const auto page = static_cast<uint32_t>((value >> 12) & 0x1FFFFF);
  LinkStoreU32(p, (w1 & 0x9F00001F) | ((page & 3) << 29) | (((page >> 2) & 0x7FFFF) << 5));
  LinkStoreU32(p + 4, (w2 & 0xFFC003FF) | (static_cast<uint32_t>(value & 0xFFF) << 10));
  return 0;
}

// Least form: the ARM64 test for code that begins with a module initialiser.
int64_t IsInitChainPrologue(const uint8_t* p, uint64_t n) {
  if (n < 8 || LinkGet32(p) != 0xF81F0FFE) return 0;
  return LinkGet32(p + 4) != 0xF81F0FF3 ? 1 : 0;
}

// Least form: the extern function imports; calls between modules stay unbound.
bool LinkExternFunctionImports(LinkState*) { return true; }
// Least form: the code-base relocations and stub redirects.
bool LinkCodeBaseRedirects(LinkState*) { return true; }
// Least form: the PCREL and weak function imports.
bool LinkPcrelFunctionImports(LinkState*) { return true; }

// Least form: the unresolved-import register's entry of one reference.
void RecordUnresolvedImport(UnresolvedName* names, uint64_t* nameCount, UnresolvedSite* sites, uint64_t* siteCount,
                            const SbinStrTab* strtab, uint32_t nameOffset, int64_t input, uint32_t kind,
                            uint64_t site) {
  auto nameAt = [strtab](uint32_t at) {
    return at == 0 || at >= strtab->size || strtab->data == 0 ? ""
                                                               : reinterpret_cast<const char*>(strtab->data) + at;
  };
  const char* name = nameAt(nameOffset);
  uint64_t i = 0;
  while (i < *nameCount && LinkStrCmp(nameAt(names[i].nameOffset), name) != 0) ++i;
  if (i == *nameCount) {
    if (*nameCount >= kUnresolvedNameRoom) return;
    names[i] = UnresolvedName{nameOffset, 0, 0, 0};
    ++*nameCount;
  }
  ++names[i].refCount;
  if (input >= 0 && input < 64) names[i].moduleMask |= uint64_t{1} << input;
  if (*siteCount < kUnresolvedSiteRoom) sites[(*siteCount)++] = UnresolvedSite{kind, static_cast<uint32_t>(i), site};
}

// Least form: the input whose import records hold record k.
int64_t ModuleOfImport(const uint32_t* moduleImportBase, const SbinHeader* moduleHeaders, int64_t inputCount,
                       uint64_t k) {
  for (int64_t i = 0; i < inputCount; ++i) {
    if (moduleImportBase[i] <= k && k < uint64_t{moduleImportBase[i]} + moduleHeaders[i].importCount) return i;
  }
  return -1;
}

// Least form: the foreign-entry thunk maker; every function address stays its own.
uint64_t MakeForeignEntryThunk(uint8_t*, uint64_t target) { return target; }

}  // namespace zav::link

// The register of unresolved function imports (unresolved_register.h).
#include "link/linker/unresolved_register.h"

#include "link/link_io.h"

namespace zav::link {
namespace {

// Only the first 64 inputs get a bit in moduleMask. A reference from a later input still raises
// refCount, and the range test keeps the shift below 64.
constexpr int64_t kMaskedInputs = 64;

const char* TableName(const SbinStrTab* strtab, uint32_t offset) {
  if (strtab == nullptr || strtab->data == 0 || offset >= strtab->size) return "";
  return reinterpret_cast<const char*>(strtab->data) + offset;
}

}  // namespace

void RecordUnresolvedImport(UnresolvedName* names, uint64_t* nameCount, UnresolvedSite* sites,
                            uint64_t* siteCount, const SbinStrTab* strtab, uint32_t nameOffset,
                            int64_t inputIndex, uint32_t kind, uint64_t site) {
  const char* name = TableName(strtab, nameOffset);
  uint64_t i = 0;
  while (i < *nameCount && LinkStrCmp(TableName(strtab, names[i].nameOffset), name) != 0) ++i;
  if (i == *nameCount) {
    // Leaves before the counts and the site are touched, so a site's nameIndex refers to a stored
    // name.
    if (*nameCount >= kUnresolvedNameRoom) return;
    names[i] = UnresolvedName{nameOffset, 0, 0, 0};
    *nameCount += 1;
  }
  names[i].refCount += 1;
  if (inputIndex >= 0 && inputIndex < kMaskedInputs) names[i].moduleMask |= uint64_t{1} << inputIndex;
  if (*siteCount < kUnresolvedSiteRoom) {
    // The site refers to its name by position, so the names must not be reordered while sites are
    // held.
    sites[*siteCount] = UnresolvedSite{kind, static_cast<uint32_t>(i), site};
    *siteCount += 1;
  }
}

int64_t ModuleOfImport(const uint32_t* moduleImportBase, const SbinHeader* moduleHeaders, int64_t inputCount,
                       uint64_t k) {
  for (int64_t i = 0; i < inputCount; ++i) {
    // Each input owns the half-open range from its base: with bases 0 and 5 and counts 5 and 3,
    // record 5 belongs to input 1 and record 8 to none. An input without imports matches nothing.
    const uint64_t base = moduleImportBase[i];
    if (base <= k && k < base + moduleHeaders[i].importCount) return i;
  }
  return -1;
}

}  // namespace zav::link

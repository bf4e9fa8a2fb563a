// One entry of the compiler's relocation table, which is written unchanged
// as the relocation records of an SBIN object: the same 16 bytes, the same
// fields (the object format in link/ takes this record as its own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

struct SbinReloc {
  uint32_t site;         // code offset (siteSection 0) or data offset (siteSection 1) of the field
  uint32_t kind;         // RelocKind
  uint32_t symbol;       // 0 from the compiler; the object writer sets its own values
  uint32_t siteSection;  // 0 the field is in the code, 1 in the initialised data
};
static_assert(sizeof(SbinReloc) == 16 && offsetof(SbinReloc, kind) == 4 &&
              offsetof(SbinReloc, symbol) == 8 && offsetof(SbinReloc, siteSection) == 12);

}  // namespace zav

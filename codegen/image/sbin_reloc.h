// One entry of the compiler's relocation table, which is written unchanged
// as the relocation records of an SBIN object: the same 16 bytes, the same
// fields (the object format in link/ takes this record as its own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// What the field at a relocation's site holds.
namespace RelocKind {
enum : uint32_t {
  Abs64 = 1,     // data: an 8-byte slot holding a data offset ("RELOC_ABS64")
  DataDisp = 4,  // code, x86-64: a 32-bit instruction displacement holding a data offset
  CodeBase = 5,  // data: an 8-byte slot holding a code offset; code: a 32-bit code offset
                 // ("RELOC_CODE_BASE")
  RipData = 6,   // code: the adrp word of an adrp/add pair, or the disp32 of lea reg, [rip +
                 // disp32], encoding a data offset ("RELOC_RIP_DATA")
  TlsLe = 7,     // code: the movz word of movz/movk x16, or the disp32 of the lea after
                 // mov reg, fs:[0], holding a thread-local data offset ("RELOC_TLS_LE")
};
}  // namespace RelocKind

struct SbinReloc {
  uint32_t site;         // code offset (siteSection 0) or data offset (siteSection 1) of the field
  uint32_t kind;         // RelocKind
  uint32_t symbol;       // 0 from the compiler; the object writer sets its own values
  uint32_t siteSection;  // 0 the field is in the code, 1 in the initialised data
};
static_assert(sizeof(SbinReloc) == 16 && offsetof(SbinReloc, kind) == 4 &&
              offsetof(SbinReloc, symbol) == 8 && offsetof(SbinReloc, siteSection) == 12);

}  // namespace zav

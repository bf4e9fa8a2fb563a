// Least forms of the routines of later work that the module linker calls:
// the ARM64 word patchers it needs. Each patches as its owner will.
#include "link/detail/link_phases.h"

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

// Least form: the dispatcher of the ARM64 code patchers, over its BL form;
// an ADRP pair is not patched (1).
int64_t PatchA64CodeReloc(uint8_t* code, uint64_t size, uint32_t site, uint64_t codeAddress, uint64_t target) {
  if (site % 4 != 0 || codeAddress % 4 != 0) return 3;
  if (uint64_t{site} + 4 > size) return 2;
  uint8_t* p = code + site;
  if ((LinkGet32(p) & kBlMask) == kBl) return PatchA64Branch26(p, codeAddress + site, target);
  return 1;
}

// Least form: the ARM64 test for code that begins with a module initialiser.
int64_t IsInitChainPrologue(const uint8_t* p, uint64_t n) {
  if (n < 8 || LinkGet32(p) != 0xF81F0FFE) return 0;
  return LinkGet32(p + 4) != 0xF81F0FF3 ? 1 : 0;
}

}  // namespace zav::link

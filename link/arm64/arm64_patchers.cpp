// The ARM64 relocation patchers: one routine per immediate field, the
// dispatcher over the forms a code site can hold, the stored addend of an
// object's ADRP+ADD pair and the test for a module initialiser's prologue.
//
//   BL                  1001 01ii iiii iiii iiii iiii iiii iiii   imm26 = distance / 4
//   ADRP Xd             1ll1 0000 hhhh hhhh hhhh hhhh hhhd dddd   page delta = hi:lo
//   ADD Xd, Xn, #imm    1001 0001 00ii iiii iiii iinn nnnd dddd   imm12
//   LDR/STR [Xn, #imm]  ss11 1v01 ooii iiii iiii iinn nnnt tttt   imm12 = offset >> scale
#include "link/arm64/arm64_code.h"

namespace zav::link {
namespace {

constexpr uint32_t kBlMask = 0xFC000000;
constexpr uint32_t kBl = 0x94000000;          // bl
constexpr uint32_t kAdrpMask = 0x9F000000;
constexpr uint32_t kAdrp = 0x90000000;        // adrp
constexpr uint32_t kAddMask = 0xFFC00000;
constexpr uint32_t kAdd = 0x91000000;         // add xd, xn, #imm (no shift)
constexpr uint32_t kLdStMask = 0x3B000000;
constexpr uint32_t kLdStUimm = 0x39000000;    // ldr/str with unsigned immediate offset
constexpr uint32_t kAdrpKeep = 0x9F00001F;    // bit 31, bits 24-28 and the register
constexpr uint32_t kImm12Clear = 0xFFC003FF;

constexpr int64_t kBranchMin = -0x8000000;    // ±128 MiB
constexpr int64_t kBranchMax = 0x7FFFFFC;
constexpr int64_t kPageDeltaMin = -0x100000;  // ±4 GiB in pages
constexpr int64_t kPageDeltaMax = 0xFFFFF;
constexpr uint64_t kAddendLimit = uint64_t{1} << 33;

bool IsBl(uint32_t w) { return (w & kBlMask) == kBl; }
bool IsAdrp(uint32_t w) { return (w & kAdrpMask) == kAdrp; }
bool IsAdd(uint32_t w) { return (w & kAddMask) == kAdd; }
bool IsLdStUimm(uint32_t w) { return (w & kLdStMask) == kLdStUimm; }

uint64_t Page(uint64_t x) { return x & ~uint64_t{0xFFF}; }

int64_t PageDelta(uint64_t site, uint64_t target) { return static_cast<int64_t>(Page(target) - Page(site)) / 4096; }

// The 21-bit page field laid into an ADRP word whose other bits are kept.
uint32_t WithPageField(uint32_t w, uint64_t field) {
  const auto f = static_cast<uint32_t>(field & 0x1FFFFF);
  return (w & kAdrpKeep) | ((f & 3) << 29) | (((f >> 2) & 0x7FFFF) << 5);
}

// log2 of the access size: the size field, or 4 for a Q register (SIMD&FP,
// opc high bit set, size 0).
uint32_t AccessScale(uint32_t w) {
  const uint32_t size = w >> 30;
  if ((w & (1u << 26)) != 0 && (w & (1u << 23)) != 0 && size == 0) return 4;
  return size;
}

}  // namespace

uint32_t LinkGet32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void LinkStoreU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

uint64_t LinkA64Adrp(uint64_t reg, uint64_t site, uint64_t target) {
  const int64_t delta = static_cast<int64_t>(Page(target) - Page(site)) >> 12;
  const auto d = static_cast<uint64_t>(delta);
  return uint64_t{kAdrp} | ((d & 3) << 29) | (((d >> 2) & 0x7FFFF) << 5) | reg;
}

int64_t PatchA64Branch26(uint8_t* p, uint64_t site, uint64_t target) {
  if (!IsBl(LinkGet32(p))) return 1;
  const auto d = static_cast<int64_t>(target - site);
  if (d % 4 != 0) return 3;
  if (d < kBranchMin || d > kBranchMax) return 2;
  LinkStoreU32(p, kBl | (static_cast<uint32_t>(d >> 2) & 0x3FFFFFF));
  return 0;
}

int64_t PatchA64AdrpPage(uint8_t* p, uint64_t site, uint64_t target) {
  const uint32_t w = LinkGet32(p);
  if (!IsAdrp(w)) return 1;
  const int64_t delta = PageDelta(site, target);
  if (delta < kPageDeltaMin || delta > kPageDeltaMax) return 2;
  LinkStoreU32(p, WithPageField(w, static_cast<uint64_t>(delta)));
  return 0;
}

int64_t PatchA64AddLo12(uint8_t* p, uint64_t target) {
  const uint32_t w = LinkGet32(p);
  if (!IsAdd(w)) return 1;
  LinkStoreU32(p, (w & kImm12Clear) | (static_cast<uint32_t>(target & 0xFFF) << 10));
  return 0;
}

int64_t PatchA64LdStLo12(uint8_t* p, uint64_t target) {
  const uint32_t w = LinkGet32(p);
  if (!IsLdStUimm(w)) return 1;
  const uint32_t scale = AccessScale(w);
  const auto lo = static_cast<uint32_t>(target & 0xFFF);
  if ((lo & ((1u << scale) - 1)) != 0) return 3;
  LinkStoreU32(p, (w & kImm12Clear) | ((lo >> scale) << 10));
  return 0;
}

// Checks in a fixed order (alignment, then the site's room, then the form),
// so a site both misaligned and out of range answers 3. The ADRP+load/store
// form is the one two-step patch: its ADRP is put back when the offset
// cannot be scaled.
int64_t PatchA64CodeReloc(uint8_t* code, uint64_t size, uint32_t site, uint64_t codeAddress, uint64_t target) {
  if (site % 4 != 0 || codeAddress % 4 != 0) return 3;
  if (uint64_t{site} + 4 > size) return 2;
  uint8_t* p = code + site;
  const uint64_t pc = codeAddress + site;
  const uint32_t w = LinkGet32(p);
  if (IsBl(w)) return PatchA64Branch26(p, pc, target);
  if (!IsAdrp(w)) return 1;
  if (uint64_t{site} + 8 > size) return 2;
  const uint32_t w2 = LinkGet32(p + 4);
  if (IsAdd(w2)) {
    const int64_t r = PatchA64AdrpPage(p, pc, target);
    if (r != 0) return r;
    return PatchA64AddLo12(p + 4, target);
  }
  if (!IsLdStUimm(w2)) return 1;
  const int64_t r = PatchA64AdrpPage(p, pc, target);
  if (r != 0) return r;
  const int64_t r2 = PatchA64LdStLo12(p + 4, target);
  if (r2 != 0) LinkStoreU32(p, w);
  return r2;
}

int64_t ReadAdrpAddPair(const uint8_t* p, uint64_t* out) {
  const uint32_t w1 = LinkGet32(p);
  const uint32_t w2 = LinkGet32(p + 4);
  if (!IsAdrp(w1) || !IsAdd(w2)) return 1;
  const uint64_t page = ((w1 >> 29) & 3) | (((w1 >> 5) & 0x7FFFF) << 2);
  *out = (page << 12) | ((w2 >> 10) & 0xFFF);
  return 0;
}

int64_t PatchAdrpAddPair(uint8_t* p, uint64_t value) {
  const uint32_t w1 = LinkGet32(p);
  const uint32_t w2 = LinkGet32(p + 4);
  if (!IsAdrp(w1) || !IsAdd(w2)) return 1;
  if (value >= kAddendLimit) return 2;
  LinkStoreU32(p, WithPageField(w1, value >> 12));
  LinkStoreU32(p + 4, (w2 & kImm12Clear) | (static_cast<uint32_t>(value & 0xFFF) << 10));
  return 0;
}

// A compiled function saves x30 and then x19; a module initialiser and the
// generated chain save only x30.
int64_t IsInitChainPrologue(const uint8_t* p, uint64_t n) {
  constexpr uint32_t kSaveLr = 0xF81F0FFE;   // str x30, [sp, #-16]!
  constexpr uint32_t kSaveX19 = 0xF81F0FF3;  // str x19, [sp, #-16]!
  if (n < 8 || LinkGet32(p) != kSaveLr) return 0;
  return LinkGet32(p + 4) != kSaveX19 ? 1 : 0;
}

}  // namespace zav::link

// The small routines an AArch64 shared object or PIE carries besides its
// module code: the ret stub, the cache-clear routine, the entry stubs with
// the argument adapters of functions that take floating-point values, the
// C import veneers, the trap stubs with their routine and messages, and
// the routine that ends a division by zero.
//
// The image is linked at 0 and loaded anywhere, so every address these
// routines use is formed PC-relative (adr, adrp with add or ldr, b, bl):
// the words need no relocation. Displacements are masked to their fields
// without a range check; the layout keeps every routine close to what it
// reaches.
#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "link/arm64/entry_adapter.h"
#include "link/elfpe/detail/so_a64.h"
#include "link/elfpe/so_state.h"
#include "link/link_io.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint32_t kNop = 0xD503201F;
constexpr uint32_t kRet = 0xD65F03C0;
constexpr uint32_t kBlrX16 = 0xD63F0200;
constexpr uint32_t kSubSp64 = 0xD10103FF;  // sub sp, sp, #0x40
constexpr uint32_t kSvc0 = 0xD4000001;
constexpr uint64_t kSp = 31;
constexpr uint64_t kVeneerWords = kSoVeneerBytes / 4;
constexpr char kTrapPrefix[] = "unresolved import ";
static_assert(sizeof kTrapPrefix - 1 == kSoTrapPrefixBytes);

// The cache-clear routine: x0 start, x1 length; cleans the data lines to
// the point of unification, invalidates the instruction lines, then
// synchronises. Uses x3-x9 and no stack.
constexpr uint32_t kClearCache[] = {
    0xD53B0023,  // mrs x3, ctr_el0
    0xD3504C64,  // ubfx x4, x3, #16, #4      DminLine
    0xD2800085,  // mov x5, #4
    0x9AC420A4,  // lsl x4, x5, x4            data line bytes
    0x92400C66,  // and x6, x3, #0xf          IminLine
    0x9AC620A6,  // lsl x6, x5, x6            instruction line bytes
    0x8B010007,  // add x7, x0, x1            end of the range
    0xD1000488,  // sub x8, x4, #1
    0x8A280009,  // bic x9, x0, x8
    0xD50B7B29,  // dc cvau, x9
    0x8B040129,  // add x9, x9, x4
    0xEB07013F,  // cmp x9, x7
    0x54FFFFA3,  // b.lo dc cvau
    0xD5033B9F,  // dsb ish
    0xD10004C8,  // sub x8, x6, #1
    0x8A280009,  // bic x9, x0, x8
    0xD50B7529,  // ic ivau, x9
    0x8B060129,  // add x9, x9, x6
    0xEB07013F,  // cmp x9, x7
    0x54FFFFA3,  // b.lo ic ivau
    0xD5033B9F,  // dsb ish
    0xD5033FDF,  // isb
    kRet,
};
static_assert(sizeof kClearCache == kSoClearCacheBytes);

// The PIE's trap routine: write(2, x1, x2), then exit_group(127).
constexpr uint32_t kPieTrapRoutine[] = {
    0xD2800040,  // mov x0, #2
    0xD2800808,  // mov x8, #64
    kSvc0,
    0xD2800FE0,  // mov x0, #127
    0xD2800BC8,  // mov x8, #94
    kSvc0,
};

void PutWords(uint8_t* image, uint64_t at, const uint32_t* words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) LinkPut32(image, at + 4 * i, words[i]);
}

// Where trap message k starts: its remembered place, or the sum of the
// messages before it.
uint64_t TrapMessageAt(const SoWriter& w, int64_t k) {
  if (w.trapMsgOffs != nullptr) return w.trapMsgOffs[k];
  uint64_t at = w.L.trapMsgsOff;
  for (int64_t i = 0; i < k; ++i) at += kSoTrapPrefixBytes + w.trapLengths[i] + 1;
  return at;
}

}  // namespace

void WriteRetStub(SoWriter& w) { LinkPut32(w.image, w.L.retStubOff, kRet); }

void WriteClearCache(SoWriter& w) {
  PutWords(w.image, w.L.clearCacheOff, kClearCache, sizeof kClearCache / 4);
}

static_assert(kSoAdapterBytes == 4 * kA64AdapterWords);

void WriteEntryStub(SoWriter& w, int64_t k) {
  const uint64_t s = w.L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(k);
  const uint64_t target = w.L.codeOff + w.entries[k];
  if (w.entryPlans != nullptr && w.entryPlans[k] != 0) {
    // A function that takes floating-point values, or more than 8
    // parameters, is entered through its argument adapter.
    uint32_t words[4];
    LinkA64BuildAdaptedStub(words, s, w.entryAdapterOffs[k]);
    PutWords(w.image, s, words, 4);
    uint32_t adapter[kA64AdapterMaxWords];
    LinkA64BuildEntryAdapter(adapter, w.entryPlans[k], w.entryAdapterOffs[k], target, w.L.enterOff);
    PutWords(w.image, w.entryAdapterOffs[k], adapter, kA64AdapterWords * LinkA64AdapterSlots(w.entryPlans[k]));
    return;
  }
  const uint32_t words[] = {
      SoWord(LinkA64Adrp(17, s, target)),
      SoWord(LinkA64AddImm(17, 17, target)),
      SoWord(LinkA64B(s + 8, w.L.enterOff)),
      kNop,
  };
  PutWords(w.image, s, words, 4);
}

void WriteCImportVeneer(SoWriter& w, int64_t k) {
  const uint64_t v = w.L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(k);
  const uint64_t got = w.L.gotOff + 8 * static_cast<uint64_t>(k);
  uint32_t words[kVeneerWords];
  uint64_t n = 0;
  words[n++] = SoWord(LinkA64StpPre(29, 30, kSp, -16));
  words[n++] = SoWord(LinkA64AddImm(29, kSp, 0));  // mov x29, sp
  words[n++] = kSubSp64;
  // The caller's first eight stack arguments, at 64 to 127 bytes above its
  // stack pointer, become the C function's.
  for (int64_t i = 0; i < 4; ++i) {
    words[n++] = SoWord(LinkA64Ldp(9, 10, 29, 0x50 + 16 * i));
    words[n++] = SoWord(LinkA64Stp(9, 10, kSp, 16 * i));
  }
  words[n] = SoWord(LinkA64Adrp(16, v + 4 * n, got));
  ++n;
  words[n++] = SoWord(LinkA64LdrX(16, 16, static_cast<int64_t>(got & 0xFFF)));
  words[n++] = kBlrX16;
  words[n++] = SoWord(LinkA64StrX(0, 21, 0x18));  // the context's result slot
  words[n++] = SoWord(LinkA64AddImm(kSp, 29, 0));  // mov sp, x29
  words[n++] = SoWord(LinkA64LdpPost(29, 30, kSp, 16));
  words[n++] = kRet;
  while (n < kVeneerWords) words[n++] = kNop;
  PutWords(w.image, v, words, kVeneerWords);
}

void WriteTrapStub(SoWriter& w, int64_t k) {
  const uint64_t s = w.L.trapStubsOff + kSoTrapStubBytes * static_cast<uint64_t>(k);
  const uint64_t m = TrapMessageAt(w, k);
  const uint64_t length = w.trapLengths[k];
  const uint32_t words[] = {
      SoAdr(1, s, m),
      SoMovz(2, kSoTrapPrefixBytes + length + 1),
      SoWord(LinkA64B(s + 8, w.L.trapRoutineOff)),
  };
  PutWords(w.image, s, words, 3);
  LinkMemCpy(w.image + m, kTrapPrefix, kSoTrapPrefixBytes);
  LinkMemCpy(w.image + m + kSoTrapPrefixBytes, w.trapNames[k], length);
  w.image[m + kSoTrapPrefixBytes + length] = '\n';
}

int64_t WriteDivisionTrap(SoWriter& w) {
  const SoLayout& L = w.L;
  if (L.divTrapBytes == 0) return 1;
  if (A64RouteDivisionTraps(w.image + L.codeOff, w.codeSize, L.codeOff, L.divTrapOff) != 0) {
    platform_fprintf(platform_stderr,
                     "SbinToSoArm64: the code of '%s' is too large for its divisions to reach the routine after it\n",
                     w.sbinPath);
    return 0;
  }
  A64WriteDivisionTrapRoutine(w.image + L.divTrapOff, A64System::kLinux);
  return 1;
}

void WriteTrapRoutine(SoWriter& w) {
  const uint64_t r = w.L.trapRoutineOff;
  if (w.pie != 0) {
    PutWords(w.image, r, kPieTrapRoutine, sizeof kPieTrapRoutine / 4);
    return;
  }
  const uint32_t words[] = {
      0xD2800040,  // mov x0, #2
      SoBl(r + 4, w.L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(w.writeIndex)),
      0xD2800FE0,  // mov x0, #127
      SoBl(r + 12, w.L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(w.exitIndex)),
  };
  PutWords(w.image, r, words, 4);
}

}  // namespace zav::elfpe

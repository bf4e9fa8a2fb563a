// The start code of an AArch64 position-independent executable: the image
// entry point, which the kernel starts without a dynamic linker or a C
// library. It applies the image's own RELATIVE entries, gives the main
// thread its thread pointer (the main thread block), calls the first export
// with argc and argv, puts the exec table into x20, calls the second export
// and ends the process with that call's result. Both calls go through the
// exports' entry stubs, so the enter routine makes the main thread's context
// on the first one.
#include "link/arm64/arm64_code.h"
#include "link/elfpe/detail/so_a64.h"
#include "link/elfpe/so_state.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint64_t kStartWords = 30;
constexpr uint64_t kRelaBytes = 24;
constexpr uint64_t kNe = 1;  // condition code of b.ne

int64_t EntryOf(const SoWriter& w, uint64_t offset) {
  for (int64_t i = 0; i < w.nEntry; ++i)
    if (w.entries[i] == offset) return i;
  return -1;
}

}  // namespace

int64_t WritePieStart(SoWriter& w) {
  if (w.nExp < 2) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: -off pie needs -entry <set_args>,<main>\n");
    return 0;
  }
  uint64_t stub[2] = {};
  for (int e = 0; e < 2; ++e) {
    const int64_t k = EntryOf(w, w.expOffsets[e]);
    if (k < 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: -off pie: export %d has no entry stub\n", e);
      return 0;
    }
    stub[e] = w.L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(k);
  }
  const uint64_t s = w.L.startOff, rela = w.L.relaOff;
  const uint64_t n = (w.relaCursor - rela) / kRelaBytes;
  const uint64_t p = w.L.mainTpOff, x = w.L.execTableOff;
  const uint32_t words[kStartWords] = {
      0x910003F3,                                 // mov x19, sp: argc, then the argv pointers
      0x10000009,                                 // adr x9, #0
      SoMovz(10, s + 4),                          // x10 = link address of the adr
      SoMovkHi(10, s + 4),
      0xCB0A0129,                                 // sub x9, x9, x10: the load bias
      SoMovz(11, rela),
      SoMovkHi(11, rela),
      0x8B09016B,                                 // add x11, x11, x9: the first entry
      SoMovz(12, n),
      SoMovkHi(12, n),
      SoWord(LinkA64Cbz(s + 40, s + 76, 12, 0)),    // no entries: skip the loop
      0xF940016D,                                 // ldr x13, [x11]: r_offset
      0xF940096E,                                 // ldr x14, [x11, #16]: r_addend
      0x8B0901AD,                                 // add x13, x13, x9
      0x8B0901CE,                                 // add x14, x14, x9
      0xF90001AE,                                 // str x14, [x13]
      0x9100616B,                                 // add x11, x11, #24
      0xF100058C,                                 // subs x12, x12, #1
      SoWord(LinkA64BCond(s + 72, s + 44, kNe)),    // b.ne the ldr of r_offset
      SoWord(LinkA64Adrp(9, s + 76, p)),            // x9 = the main thread block
      SoWord(LinkA64AddImm(9, 9, p)),
      0xD51BD049,                                 // msr tpidr_el0, x9
      0xF9400260,                                 // ldr x0, [x19]: argc
      0x91002261,                                 // add x1, x19, #8: argv
      SoBl(s + 96, stub[0]),                        // the first export (argc, argv)
      SoWord(LinkA64Adrp(20, s + 100, x)),          // x20 = the exec table
      SoWord(LinkA64AddImm(20, 20, x)),
      SoBl(s + 108, stub[1]),                       // the second export
      0xD2800BC8,                                 // mov x8, #94: exit_group
      0xD4000001,                                 // svc #0, status x0
  };
  if (s > 0xFFFFFFFF || rela > 0xFFFFFFFF) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: -off pie: image over 4 GB\n");
    return 0;
  }
  for (uint64_t i = 0; i < kStartWords; ++i) LinkPut32(w.image, s + 4 * i, words[i]);
  platform_fprintf(platform_stderr, "SbinToSoArm64: -off pie: _start at 0x%llx, %u RELATIVE entries self-applied\n",
                   static_cast<unsigned long long>(s), static_cast<unsigned>(n));
  return 1;
}

}  // namespace zav::elfpe

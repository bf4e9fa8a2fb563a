// The 128-byte C import slots of a Mach-O image: a veneer for every import
// that a library binds, a trap stub for every import bound to a trap.
//
// A veneer moves the caller's stack argument words to the bottom of a
// fresh outgoing area, calls through its __got slot and keeps x0 in the
// thread context's result word (x21 survives the C call). The fixed form
// moves argument words 8 to 15; the variadic form the 16 words from the
// first variadic one, since Darwin passes every variadic argument on the
// stack. After "mov x29, sp" argument word j lies at x29 + 16 + 8 j.
#include "link/arm64/arm64_code.h"
#include "link/arm64/division_trap.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint32_t kX0 = 0, kX9 = 9, kX10 = 10, kX16 = 16, kX21 = 21, kX29 = 29, kSp = 31;
constexpr int64_t kFirstStackArgument = 8;
constexpr int64_t kFixedPairs = 4;     // words 8 to 15 into a 64-byte area
constexpr int64_t kVariadicPairs = 8;  // 16 words into a 128-byte area

}  // namespace

int64_t BuildCImportVeneer(uint32_t* words, uint64_t slotAddress, uint64_t gotAddress, int64_t fixedCount) {
  const bool variadic = fixedCount >= 0;
  const int64_t pairs = variadic ? kVariadicPairs : kFixedPairs;
  const int64_t first = variadic ? fixedCount : kFirstStackArgument;
  int64_t n = 0;
  words[n++] = 0xA9BF7BFD;                      // stp x29, x30, [sp, #-16]!
  words[n++] = 0x910003FD;                      // mov x29, sp
  words[n++] = variadic ? 0xD10203FF : 0xD10103FF;  // sub sp, sp, #128 / #64
  for (int64_t k = 0; k < 2 * pairs; k += 2) {
    words[n++] = static_cast<uint32_t>(LinkA64Ldp(kX9, kX10, kX29, 16 + 8 * (first + k)));
    words[n++] = static_cast<uint32_t>(LinkA64Stp(kX9, kX10, kSp, 8 * k));
  }
  words[n] = static_cast<uint32_t>(LinkA64Adrp(kX16, slotAddress + 4 * static_cast<uint64_t>(n), gotAddress));
  ++n;
  words[n++] = static_cast<uint32_t>(LinkA64LdrX(kX16, kX16, static_cast<int64_t>(gotAddress & 0xFFF)));
  words[n++] = 0xD63F0200;  // blr x16
  words[n++] = static_cast<uint32_t>(LinkA64StrX(kX0, kX21, kTcResult));  // str x0, [x21, #24]
  words[n++] = 0x910003BF;  // mov sp, x29
  words[n++] = 0xA8C17BFD;  // ldp x29, x30, [sp], #16
  words[n++] = 0xD65F03C0;  // ret
  const int64_t count = n;
  while (n < static_cast<int64_t>(kCImportSlotWords)) words[n++] = kA64Nop;
  return count;
}

// adr x0, #8 points x0 at the name that follows the branch; nothing else
// changes before the branch to the reporting routine.
void BuildTrapStub(uint8_t* slot, uint64_t slotAddress, uint64_t trapAddress, const char* name,
                   uint64_t baseLength) {
  const uint64_t n = baseLength < kTrapNameLimit ? baseLength : kTrapNameLimit;
  (void)LinkPut32(slot, 0, 0x10000040);  // adr x0, #8
  (void)LinkPut32(slot, 4, LinkA64B(slotAddress + 4, trapAddress));
  LinkMemCpy(slot + 8, name, n);
  slot[8 + n] = 0;
}

// Thread-local imports are the writer's own (the TLS step patched them),
// so the leaf linker leaves them alone for the length of the call. Each
// division's trap then becomes a call of the routine after the code.
int64_t LinkMachOCode(MachORun& run) {
  const MachOLayout& l = run.layout;
  g_LeafDeferTlsImports = 1;
  const int64_t linked = LeafLinkImports(run.image, run.code, run.codeSize, run.symbolOff, run.stringOff,
                                         l.codeAddress, l.dataAddress, "SbinToMachO", run.cNames,
                                         run.baseLength, run.cImportCount, l.cImportAddress, run.entries,
                                         run.entryCount, l.entryStubAddress, l.dataConstAddress);
  g_LeafDeferTlsImports = 0;
  if (linked == 0) return 0;
  if (l.divTrapBytes != 0 && A64RouteDivisionTraps(run.code, run.codeSize, l.codeAddress, l.divTrapAddress) != 0) {
    MachOSay(run, "SbinToMachO: the code is too large for its divisions to reach the routine after it\n");
    return 0;
  }
  return 1;
}

void WriteTrapStubs(MachORun& run) {
  const MachOLayout& l = run.layout;
  const uint64_t trapAddress = l.codeAddress + static_cast<uint64_t>(run.trapTarget);
  for (uint32_t i = run.resolvedCount; i < run.cImportCount; ++i) {
    const uint64_t slot = static_cast<uint64_t>(kCImportSlotBytes) * i;
    BuildTrapStub(run.out + l.textStart + kProcessEntryBytes + slot, l.cImportAddress + slot, trapAddress,
                  run.cNames[i], run.baseLength[i]);
  }
}

void WriteCImportVeneers(MachORun& run) {
  const MachOLayout& l = run.layout;
  for (uint32_t i = 0; i < run.resolvedCount; ++i) {
    const uint64_t slot = static_cast<uint64_t>(kCImportSlotBytes) * i;
    uint32_t words[kCImportSlotWords];
    (void)BuildCImportVeneer(words, l.cImportAddress + slot, l.dataConstAddress + 8 * static_cast<uint64_t>(i),
                             VariadicFixedCount(run.cNames[i], run.cNameLength[i]));
    for (uint32_t w = 0; w < kCImportSlotWords; ++w)
      (void)LinkPut32(run.out, l.textStart + kProcessEntryBytes + slot + 4 * w, words[w]);
  }
}

}  // namespace zav::macho

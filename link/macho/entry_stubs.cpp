// The entry stubs of a Mach-O image: one per entry-table function, through
// which every call from C or through a taken address enters compiled code.
//
// A stub changes x17 alone (the intra-procedure-call register, which the
// calling convention lets a veneer overwrite): it loads the function's
// address into it and branches to the enter routine, which finds or builds
// the thread's context and calls x17. The caller's argument registers,
// stack and return address reach the enter routine untouched.
#include "link/arm64/arm64_code.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"

namespace zav::macho {

using namespace zav::link;

namespace {
constexpr uint32_t kX17 = 17;
}  // namespace

void BuildEntryStub(uint32_t* words, uint64_t stubAddress, uint64_t target, uint64_t enterAddress) {
  words[0] = static_cast<uint32_t>(LinkA64Adrp(kX17, stubAddress, target));    // adrp x17, target
  words[1] = static_cast<uint32_t>(LinkA64AddImm(kX17, kX17, target & 0xFFF));  // add x17, x17, #lo12
  words[2] = static_cast<uint32_t>(LinkA64B(stubAddress + 8, enterAddress));   // b enter routine
  words[3] = kA64Nop;
}

void WriteEntryStubs(MachORun& run) {
  const MachOLayout& l = run.layout;
  for (uint32_t i = 0; i < run.entryCount; ++i) {
    const uint64_t stub = l.entryStubAddress + kEntryStubBytes * static_cast<uint64_t>(i);
    uint32_t words[kEntryStubWords];
    BuildEntryStub(words, stub, l.codeAddress + run.entries[i], l.enterRoutineAddress);
    for (uint32_t w = 0; w < kEntryStubWords; ++w)
      (void)LinkPut32(run.out, l.textStart + (stub - l.textAddress) + 4 * w, words[w]);
  }
}

}  // namespace zav::macho

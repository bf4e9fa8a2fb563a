// The entry stubs of a Mach-O image: one per entry-table function, through
// which every call from C or through a taken address enters compiled code.
//
// A stub changes x17 alone (the intra-procedure-call register, which the
// calling convention lets a veneer overwrite): it loads the function's
// address into it and branches to the enter routine, which finds or builds
// the thread's context and calls x17. The caller's argument registers,
// stack and return address reach the enter routine untouched. A function
// that takes floating-point values has an argument adapter after the enter
// routine, to which its stub branches; the adapter moves the C caller's d
// registers to the x registers compiled code takes them in first.
#include "link/arm64/arm64_code.h"
#include "link/arm64/entry_adapter.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"

namespace zav::macho {

using namespace zav::link;

namespace {
constexpr uint32_t kX17 = 17;
static_assert(kAdapterBytes == 4 * kA64AdapterWords);
}  // namespace

void BuildEntryStub(uint32_t* words, uint64_t stubAddress, uint64_t target, uint64_t enterAddress) {
  words[0] = static_cast<uint32_t>(LinkA64Adrp(kX17, stubAddress, target));    // adrp x17, target
  words[1] = static_cast<uint32_t>(LinkA64AddImm(kX17, kX17, target & 0xFFF));  // add x17, x17, #lo12
  words[2] = static_cast<uint32_t>(LinkA64B(stubAddress + 8, enterAddress));   // b enter routine
  words[3] = kA64Nop;
}

void WriteEntryStubs(MachORun& run) {
  const MachOLayout& l = run.layout;
  auto put = [&](uint64_t address, const uint32_t* words, uint32_t count) {
    for (uint32_t w = 0; w < count; ++w)
      (void)LinkPut32(run.out, l.textStart + (address - l.textAddress) + 4 * w, words[w]);
  };
  uint64_t adapter = l.adapterAddress;
  for (uint32_t i = 0; i < run.entryCount; ++i) {
    const uint64_t stub = l.entryStubAddress + kEntryStubBytes * static_cast<uint64_t>(i);
    const uint64_t target = l.codeAddress + run.entries[i];
    uint32_t words[kA64AdapterMaxWords];
    if (run.entryPlans != nullptr && run.entryPlans[i] != 0) {
      // A function that takes floating-point values, or more than 8
      // parameters, is entered through its argument adapter.
      const uint32_t slots = LinkA64AdapterSlots(run.entryPlans[i]);
      LinkA64BuildAdaptedStub(words, stub, adapter);
      put(stub, words, kEntryStubWords);
      LinkA64BuildEntryAdapter(words, run.entryPlans[i], adapter, target, l.enterRoutineAddress);
      put(adapter, words, kA64AdapterWords * slots);
      adapter += kAdapterBytes * slots;
      continue;
    }
    BuildEntryStub(words, stub, target, l.enterRoutineAddress);
    put(stub, words, kEntryStubWords);
  }
}

}  // namespace zav::macho

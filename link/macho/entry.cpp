// The process entry of a Mach-O image: the code the loader calls as the
// program's main function, built word by word for this image's addresses.
//
// It turns the loader's thread into the main thread: the main context in
// x21 gets the arguments, the data and code bases and its TLS block; with
// entry stubs the thread-context key is made and bound to it; every listed
// absolute data word gets the load slide; g_zav_image_base gets the
// header's run-time address; then the module initialisers run and the
// entry function, and its result word goes back to the loader. A group
// whose condition does not hold is left out whole; nops fill up to 96.
// The binding has put both thread-key imports among the __got imports
// whenever there are entry stubs.
#include "link/arm64/arm64_code.h"
#include "link/arm64/leaf_linker.h"
#include "link/link_io.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"
#include "link/sbin_format.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint32_t kX0 = 0, kX1 = 1, kX9 = 9, kX10 = 10, kX11 = 11, kX12 = 12, kX15 = 15, kX16 = 16,
                   kX17 = 17, kX21 = 21;

// Words at consecutive addresses from the text address; the budget leaves
// room past the limit, so only the count decides.
struct Emitter {
  uint32_t* words;
  uint64_t base;
  int64_t n = 0;

  uint64_t Site() const { return base + 4 * static_cast<uint64_t>(n); }
  void Put(uint64_t word) {
    if (n < static_cast<int64_t>(kProcessEntryBudget)) words[n] = static_cast<uint32_t>(word);
    ++n;
  }
  void Adrp(uint32_t d, uint64_t target) { Put(LinkA64Adrp(d, Site(), target)); }
  // adrp Xd, target; add Xd, Xd, #lo12
  void Address(uint32_t d, uint64_t target) {
    Adrp(d, target);
    Put(LinkA64AddImm(d, d, target & 0xFFF));
  }
  // adrp Xd, target; ldr Xd', [Xd, #lo12]
  void Load(uint32_t page, uint32_t t, uint64_t target) {
    Adrp(page, target);
    Put(LinkA64LdrX(t, page, static_cast<int64_t>(target & 0xFFF)));
  }
  void Bl(uint64_t target) { Put(0x94000000u | (((target - Site()) >> 2) & 0x3FFFFFF)); }
  // b.ne back to the word at head
  void BneTo(int64_t head) { Put(0x54000001u | (static_cast<uint64_t>(head - n) & 0x7FFFF) << 5); }
  // movz Xd, #low16; movk Xd, #high16, lsl #16
  void Move32(uint32_t d, uint64_t v) {
    Put(0xD2800000u | (v & 0xFFFF) << 5 | d);
    Put(0xF2A00000u | ((v >> 16) & 0xFFFF) << 5 | d);
  }
};

}  // namespace

int64_t BuildProcessEntry(MachORun& run) {
  const MachOLayout& l = run.layout;
  const bool stubs = run.entryCount != 0;
  run.initChainOffset = FindModuleInitChain(run.image, run.code, run.codeSize, run.symbolOff, run.stringOff,
                                            run.entryOffset != 0 ? 1 : 0);
  uint32_t words[kProcessEntryBudget];
  Emitter e{words, l.textAddress};

  // 1. Prologue: a 160-byte frame with every callee-saved register.
  e.Put(0xA9B67BFD);  // stp x29, x30, [sp, #-160]!
  e.Put(0xA90153F3);  // stp x19, x20, [sp, #16]
  e.Put(0xA9025BF5);  // stp x21, x22, [sp, #32]
  e.Put(0xA90363F7);  // stp x23, x24, [sp, #48]
  e.Put(0xA9046BF9);  // stp x25, x26, [sp, #64]
  e.Put(0xA90573FB);  // stp x27, x28, [sp, #80]
  e.Put(0x6D0627E8);  // stp d8, d9, [sp, #96]
  e.Put(0x6D072FEA);  // stp d10, d11, [sp, #112]
  e.Put(0x6D0837EC);  // stp d12, d13, [sp, #128]
  e.Put(0x6D093FEE);  // stp d14, d15, [sp, #144]
  e.Put(0x910003FD);  // mov x29, sp

  // 2. The main context in x21, with the loader's arguments.
  e.Address(kX21, l.mainContextAddress);
  e.Put(LinkA64StrX(kX0, kX21, kTcArgCount));   // str x0, [x21, #704]
  e.Put(LinkA64StrX(kX1, kX21, kTcArgVector));  // str x1, [x21, #712]

  // 3. With entry stubs: the data base, the initialiser flag, the key with
  // its destructor and the key's binding to the main context.
  if (stubs) {
    e.Address(kX9, l.dataAddress);
    e.Put(LinkA64StrX(kX9, kX21, kTcDataBase));  // str x9, [x21, #504]
    e.Address(kX9, l.initFlagAddress);
    e.Put(0xD280002A);  // mov x10, #1
    e.Put(0xF900012A);  // str x10, [x9]
    e.Address(kX0, l.keyAddress);
    e.Address(kX1, l.tcDestructorAddress);
    e.Load(kX16, kX16, l.dataConstAddress + 8 * static_cast<uint64_t>(run.keyCreateIndex));
    e.Put(0xD63F0200);  // blr x16
    e.Load(kX9, kX0, l.keyAddress);
    e.Put(0xAA1503E1);  // mov x1, x21
    e.Load(kX16, kX16, l.dataConstAddress + 8 * static_cast<uint64_t>(run.setSpecificIndex));
    e.Put(0xD63F0200);  // blr x16
  }

  // 4. The code base.
  e.Address(kX9, l.codeAddress);
  e.Put(LinkA64StrX(kX9, kX21, kTcCodeBase));  // str x9, [x21, #648]

  // 5. The main thread's TLS block (the first of the blocks), filled from
  // the TLS image 8 bytes at a time; the size is a multiple of 16.
  if (run.tlsSize != 0) {
    e.Address(kX15, l.tlsBlocksAddress);
    e.Put(LinkA64StrX(kX15, kX21, kTcTlsBlock));  // str x15, [x21, #752]
    e.Address(kX12, l.tlsImageAddress);
    e.Move32(14, run.tlsSize);
    const int64_t head = e.n;
    e.Put(0xF8408590);  // ldr x16, [x12], #8
    e.Put(0xF80085F0);  // str x16, [x15], #8
    e.Put(0xF10021CE);  // subs x14, x14, #8
    e.BneTo(head);
  }

  // 6. The slide (run-time header page minus the link base) added to every
  // data word of the rebase list.
  if (run.dataRelocCount != 0) {
    e.Adrp(kX9, kMachOBase);
    e.Put(0xD2C0002A);  // mov x10, #0x100000000
    e.Put(0xCB0A0129);  // sub x9, x9, x10
    e.Address(kX11, l.rebaseListAddress);
    e.Address(kX12, l.dataAddress);
    e.Move32(13, run.dataRelocCount);
    const int64_t head = e.n;
    e.Put(0xB840456E);  // ldr w14, [x11], #4
    e.Put(0x8B0E018E);  // add x14, x12, x14
    e.Put(0xF94001CF);  // ldr x15, [x14]
    e.Put(0x8B0901EF);  // add x15, x15, x9
    e.Put(0xF90001CF);  // str x15, [x14]
    e.Put(0xF10005AD);  // subs x13, x13, #1
    e.BneTo(head);
  }

  // 7. g_zav_image_base receives the header's run-time address.
  if (run.imageBaseOffset >= 0) {
    e.Adrp(kX9, kMachOBase);
    e.Address(kX10, l.dataAddress + static_cast<uint64_t>(run.imageBaseOffset));
    e.Put(0xF9000149);  // str x9, [x10]
  }

  // 8. The module initialisers, or a nop in their place; with entry stubs
  // the done word then lets threads that entered meanwhile go on.
  if (run.initChainOffset >= 0) {
    e.Bl(l.codeAddress + static_cast<uint64_t>(run.initChainOffset));
  } else {
    e.Put(kA64Nop);
  }
  if (stubs) {
    e.Address(kX9, l.initDoneAddress);
    e.Put(0xD280002A);  // mov x10, #1
    e.Put(0xC89FFD2A);  // stlr x10, [x9]
  }

  // 9. The entry function: through the enter routine (target in x17) with
  // entry stubs, else directly with x21 still the main context.
  if (stubs) {
    e.Address(kX17, l.codeAddress + run.entryOffset);
    e.Bl(l.enterRoutineAddress);
  } else {
    e.Bl(l.codeAddress + run.entryOffset);
  }

  // 10. The result word of the main context, and the epilogue.
  e.Put(LinkA64LdrX(kX0, kX21, kTcResult));  // ldr x0, [x21, #24]
  e.Put(0x6D4627E8);  // ldp d8, d9, [sp, #96]
  e.Put(0x6D472FEA);  // ldp d10, d11, [sp, #112]
  e.Put(0x6D4837EC);  // ldp d12, d13, [sp, #128]
  e.Put(0x6D493FEE);  // ldp d14, d15, [sp, #144]
  e.Put(0xA94153F3);  // ldp x19, x20, [sp, #16]
  e.Put(0xA9425BF5);  // ldp x21, x22, [sp, #32]
  e.Put(0xA94363F7);  // ldp x23, x24, [sp, #48]
  e.Put(0xA9446BF9);  // ldp x25, x26, [sp, #64]
  e.Put(0xA94573FB);  // ldp x27, x28, [sp, #80]
  e.Put(0xA8CA7BFD);  // ldp x29, x30, [sp], #160
  e.Put(0xD65F03C0);  // ret

  // 11. The word limit.
  if (e.n > kProcessEntryWords) {
    MachOSay(run, "SbinToMachO: the entry stub is too long (%d words)\n",
             static_cast<int>(e.n));
    return 0;
  }
  for (uint32_t i = 0; i < kProcessEntryWords; ++i) run.entryWords[i] = i < e.n ? words[i] : kA64Nop;
  return 1;
}

void WriteProcessEntry(MachORun& run) {
  run.cursor = run.layout.textStart;
  for (const uint32_t word : run.entryWords) MachOPut32(run, word);
}

// Each data word of kind RELOC_ABS64 holds a data offset and gets the data
// address added; of kind RELOC_CODE_BASE a code offset, which gets the code
// address, or becomes the entry stub of the first entry-table function at
// that offset. The sites go into the rebase list in record order.
void RebaseDataWords(MachORun& run) {
  const MachOLayout& l = run.layout;
  uint64_t listed = 0;
  for (uint32_t r = 0; r < run.relocCount; ++r) {
    const uint8_t* rec = run.image + run.relocOff + kSbinRelocBytes * r;
    const uint32_t site = LinkGet32(rec), kind = LinkGet32(rec + 4);
    if (LinkGet32(rec + 12) != kSbinSectionData || (kind != kRelocAbs64 && kind != kRelocCodeBase)) continue;
    if (static_cast<uint64_t>(site) + 8 > run.dataSize) continue;
    const uint64_t at = l.dataOffset + static_cast<uint64_t>(site);
    const uint64_t value = static_cast<uint64_t>(LinkGet32(run.out + at)) |
                           static_cast<uint64_t>(LinkGet32(run.out + at + 4)) << 32;
    uint64_t address = kind == kRelocAbs64 ? l.dataAddress + value : l.codeAddress + value;
    if (kind == kRelocCodeBase) {
      for (uint32_t i = 0; i < run.entryCount; ++i) {
        if (run.entries[i] != value) continue;
        address = l.entryStubAddress + kEntryStubBytes * static_cast<uint64_t>(i);
        break;
      }
    }
    (void)LinkPut64(run.out, at, address);
    (void)LinkPut32(run.out, l.textStart + l.rebaseOffset + 4 * listed, site);
    ++listed;
  }
}

}  // namespace zav::macho

// The module-initialiser chain: one generated routine after the inputs'
// code that calls, in link order, every input whose code begins with a
// module initialiser, published as __zav_module_inits.
#include "link/linker/link_phases.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

constexpr char kChainSymbol[] = "__zav_module_inits";

// x86-64: sub rsp, 8 in its 32-bit-immediate form, then a REX.WB prefix.
constexpr uint8_t kX64InitPrologue[8] = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00, 0x49};
// On entry rsp is 8 short of a 16-byte boundary because of the pushed return address; the extra 8
// bytes realign it for every call in the chain.
constexpr uint8_t kX64ChainEnter[4] = {0x48, 0x83, 0xEC, 0x08};  // sub rsp, 8
constexpr uint8_t kX64ChainLeave[5] = {0x48, 0x83, 0xC4, 0x08, 0xC3};  // add rsp, 8; ret
constexpr uint8_t kX64Call = 0xE8;

// Each bl overwrites x30, so the chain's own return address goes on the stack first; the 16-byte
// step keeps sp aligned.
constexpr uint32_t kA64SaveLr = 0xF81F0FFE;     // str x30, [sp, #-16]!
constexpr uint32_t kA64Bl = 0x94000000;
constexpr uint32_t kA64RestoreLr = 0xF84107FE;  // ldr x30, [sp], #16
constexpr uint32_t kA64Ret = 0xD65F03C0;

// Must equal what the writers emit, since the space is reserved before they run. Two initialisers
// take 4 + 2 × 5 + 5 = 19 bytes on x86-64 and 4 × (1 + 2 + 2) = 20 on ARM64.
uint64_t ChainLength(uint32_t arch, uint64_t count) {
  return arch == kSbinArchArm64 ? 4 * count + 12 : 5 * count + 9;
}

const uint8_t* InputCode(const LinkState& s, int64_t i) { return s.moduleImages[i] + kSbinHeaderBytes; }

// Reads the input's own image, not the merged code, so reserving and writing pick the same inputs.
bool HasInit(const LinkState& s, int64_t i) {
  return BeginsWithModuleInit(s.arch, InputCode(s, i), s.moduleHeaders[i].codeSize);
}

bool WriteArmChain(LinkState* s) {
  // ARM64 instructions must start on a 4-byte boundary, and the chain starts wherever the inputs'
  // code ends.
  if (s->initChainOffset % 4 != 0) {
    LinkSay("LinkSbinModules: ERROR ARM module-init chain at unaligned code offset 0x%llx\n",
            static_cast<unsigned long long>(s->initChainOffset));
    return false;
  }
  uint8_t* chain = s->code + s->initChainOffset;
  uint64_t pos = 0;
  LinkStoreU32(chain, kA64SaveLr);
  pos += 4;
  for (int64_t m = 0; m < s->inputCount; ++m) {
    if (!HasInit(*s, m)) continue;
    LinkStoreU32(chain + pos, kA64Bl);
    // Both positions are offsets in the merged code; a bl reaches about 128 MB either way.
    if (PatchA64Branch26(chain + pos, s->initChainOffset + pos, s->moduleCodeOffset[m]) != 0) {
      LinkSay("LinkSbinModules: ERROR %s: module initialiser out of bl range\n", s->inputPaths[m]);
      return false;
    }
    pos += 4;
  }
  LinkStoreU32(chain + pos, kA64RestoreLr);
  LinkStoreU32(chain + pos + 4, kA64Ret);
  return true;
}

void WriteX64Chain(LinkState* s) {
  uint8_t* chain = s->code + s->initChainOffset;
  LinkMemCpy(chain, kX64ChainEnter, sizeof kX64ChainEnter);
  uint64_t pos = sizeof kX64ChainEnter;
  for (int64_t m = 0; m < s->inputCount; ++m) {
    if (!HasInit(*s, m)) continue;
    chain[pos] = kX64Call;
    // The displacement counts from the end of the 5-byte call. With the chain at 0x100, the first
    // call (pos 4) to an initialiser at 0 stores 0 - 0x109, kept as its low 32 bits.
    SbinPut32(chain, pos + 1, s->moduleCodeOffset[m] - (s->initChainOffset + pos + 5));
    pos += 5;
  }
  LinkMemCpy(chain + pos, kX64ChainLeave, sizeof kX64ChainLeave);
}

}  // namespace

bool BeginsWithModuleInit(uint32_t arch, const uint8_t* code, uint64_t n) {
  if (arch == kSbinArchArm64) return IsInitChainPrologue(code, n) != 0;
  // The length test comes first, so shorter code is never compared past its end.
  return n >= sizeof kX64InitPrologue && LinkMemCmp(code, kX64InitPrologue, sizeof kX64InitPrologue) == 0;
}

void ReserveInitChain(LinkState* s) {
  // Set even when no chain follows: AllocateAndMerge starts its breakpoint fill here when the link
  // has thunks.
  s->initChainOffset = s->codeSize;
  s->initCount = 0;
  for (int64_t i = 0; i < s->inputCount; ++i) {
    if (HasInit(*s, i)) ++s->initCount;
  }
  if (s->initCount == 0) return;
  s->codeSize += ChainLength(s->arch, s->initCount);
  // The symbol table is allocated from this total, so the entry GenerateInitChain appends must be
  // counted now.
  s->symbolTotal += 1;
}

bool GenerateInitChain(LinkState* s) {
  if (s->initCount == 0) return true;
  if (s->arch == kSbinArchArm64) {
    if (!WriteArmChain(s)) return false;
  } else {
    WriteX64Chain(s);
  }
  const uint32_t name = StrTabAdd(&s->strtab, kChainSymbol);
  // Offset 0 is the empty name, so it can signal failure here.
  if (name == 0) {
    LinkNoMemory();
    return false;
  }
  s->symbols[s->symbolsFilled++] = SbinSymbol{name,          kSbinKindFunction, kSbinGlobal, kSbinSectionCode,
                                              s->initChainOffset, ChainLength(s->arch, s->initCount)};
  LinkSay("LinkSbinModules: chained %u module initialisers\n", s->initCount);
  return true;
}

}  // namespace zav::link

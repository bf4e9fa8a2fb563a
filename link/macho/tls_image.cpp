// Thread-local storage of a Mach-O image: a slot in the thread's TLS block
// for every thread-local variable, the TLS image that seeds each block, and
// the slot offsets written into the code's references.
//
// A thread-local variable is a kind-5 symbol in the data with a size; its
// initial bytes are its data bytes. Variables of one name and one size (the
// same variable defined by several modules) share the slot of the first.
// Compiled code adds an immediate pair to the block address that its
// context holds, so each reference's pair (the offset from its symbol in
// the data) becomes the slot offset. The image is copied into every block
// as it stands and never rebased: an absolute pointer inside a variable is
// refused. The same step finds g_zav_image_base, into which the process
// entry stores the image's run-time base. The checks run in order and the
// first failure ends the run.
#include <algorithm>

#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/macho/macho_state.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::macho {

using namespace zav::link;

namespace {

constexpr uint64_t kTlsLimit = 16777216;  // a TLS size must stay below 16 MB

// The two forms of a reference's instruction pair.
constexpr uint32_t kMovzX16Mask = 0xFFE0001F, kMovzX16 = 0xD2800010;  // movz x16, #lo
constexpr uint32_t kMovkX16 = 0xF2A00010;                            // movk x16, #hi, lsl #16
constexpr uint32_t kAddImmMask = 0xFFC00000, kAddImmHi = 0x91400000;  // add Xd, Xn, #hi, lsl #12
constexpr uint32_t kAddImmLo = 0x91000000;                           // add Xd, Xn, #lo
constexpr uint32_t kImm16Field = 0x1FFFE0;                           // bits 5-20
constexpr uint32_t kImm12Field = 0x3FFC00;                           // bits 10-21

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  LinkMemCpy(&v, p, 8);
  return v;
}

const uint8_t* Symbol(const MachORun& run, uint32_t i) { return run.image + run.symbolOff + kSbinSymbolBytes * i; }
const char* SymbolName(const MachORun& run, uint32_t i) {
  return LinkImageName(run.image, run.stringOff, LinkGet32(Symbol(run, i)));
}
uint64_t Value(const MachORun& run, uint32_t i) { return Get64(Symbol(run, i) + 16); }
uint64_t Size(const MachORun& run, uint32_t i) { return Get64(Symbol(run, i) + 24); }

bool IsThreadLocal(const MachORun& run, uint32_t i) {
  const uint8_t* sym = Symbol(run, i);
  return LinkGet32(sym + 4) == kSbinKindTls && LinkGet32(sym + 12) == kSbinSectionData && Get64(sym + 24) != 0;
}

uint64_t Up(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

uint64_t SlotAlignment(uint64_t size) {
  if (size >= 16) return 16;
  if (size >= 8) return 8;
  if (size >= 4) return 4;
  return size >= 2 ? 2 : 1;
}

// The data offset of g_zav_image_base (in bss: after the data), or -1; 0
// after the message when it is not 8-aligned.
int64_t FindImageBase(MachORun& run) {
  run.imageBaseOffset = -1;
  for (uint32_t i = 0; i < run.symbolCount; ++i) {
    const uint32_t section = LinkGet32(Symbol(run, i) + 12);
    if (section != kSbinSectionData && section != kSbinSectionBss) continue;
    if (LinkStrCmp(SymbolName(run, i), "g_zav_image_base") != 0) continue;
    const uint64_t offset = Value(run, i) + (section == kSbinSectionBss ? run.dataSize : 0);
    if (offset % 8 != 0) {
      MachOSay(run, "SbinToMachO: g_zav_image_base at data+0x%llx is not 8-aligned\n",
               static_cast<unsigned long long>(offset));
      return 0;
    }
    run.imageBaseOffset = static_cast<int64_t>(offset);
    return 1;
  }
  return 1;
}

// The thread-local variables, in symbol order.
struct Locals {
  uint32_t* index;
  uint64_t count;
};

// Slots in symbol order, a twin taking its first namesake's slot; the TLS
// size, or 0 after the message when it reaches 16 MB. A total that would
// not fit 64 bits stops at the largest multiple of 16.
int64_t AssignSlots(MachORun& run, const Locals& locals) {
  for (uint32_t i = 0; i < run.symbolCount; ++i) run.tlsTwin[i] = -1;
  uint64_t running = 0;
  for (uint64_t k = 0; k < locals.count; ++k) {
    const uint32_t i = locals.index[k];
    const char* name = SymbolName(run, i);
    const uint64_t size = Size(run, i);
    for (uint64_t e = 0; e < k && name[0] != 0; ++e) {
      const uint32_t j = locals.index[e];
      if (run.tlsTwin[j] != -1 || Size(run, j) != size) continue;
      if (LinkStrCmp(SymbolName(run, j), name) != 0) continue;
      run.tlsTwin[i] = j;
      break;
    }
    if (run.tlsTwin[i] != -1) {
      run.tlsSlot[i] = run.tlsSlot[run.tlsTwin[i]];
      continue;
    }
    const uint64_t start = Up(running, SlotAlignment(size));
    if (start < running || size > ~uint64_t{15} - start) {
      running = ~uint64_t{15};
      break;
    }
    run.tlsSlot[i] = start;
    running = start + size;
  }
  run.tlsSize = running > ~uint64_t{15} ? ~uint64_t{15} : Up(running, 16);
  if (run.tlsSize < kTlsLimit) return 1;
  MachOSay(run, "SbinToMachO: the TLS image (%llu bytes) exceeds 16 MB\n",
           static_cast<unsigned long long>(run.tlsSize));
  return 0;
}

// No absolute data pointer may lie in a variable's bytes: the TLS image is
// never rebased.
int64_t CheckAbsolutePointers(const MachORun& run, const Locals& locals) {
  for (uint32_t r = 0; r < run.relocCount; ++r) {
    const uint8_t* rec = run.image + run.relocOff + kSbinRelocBytes * r;
    const uint32_t site = LinkGet32(rec), kind = LinkGet32(rec + 4);
    if (LinkGet32(rec + 12) != kSbinSectionData || (kind != kRelocAbs64 && kind != kRelocCodeBase)) continue;
    for (uint64_t k = 0; k < locals.count; ++k) {
      const uint32_t i = locals.index[k];
      const uint64_t value = Value(run, i), at = site;
      if (value >= at + 8 || (at >= value && at - value >= Size(run, i))) continue;
      MachOSay(run,
               "SbinToMachO: ERROR an absolute pointer initialises the tls variable '%s' (data+0x%x): not "
               "supported in the TLS image (initialise it at run time)\n",
               SymbolName(run, i), site);
      return 0;
    }
  }
  return 1;
}

// Every thread-local import must be met by a reference at its site (the
// sites are sorted once); 0 after the message of the first that is not.
int64_t CheckThreadLocalImports(const MachORun& run, uint32_t* sites, uint64_t n) {
  std::sort(sites, sites + n);
  for (uint32_t i = 0; i < run.importCount; ++i) {
    const uint8_t* rec = run.image + run.importOff + kSbinImportBytes * i;
    if ((LinkGet32(rec + 8) & kImportKindMask) != kSbinKindTls) continue;
    const uint32_t site = LinkGet32(rec + 12), nameOff = LinkGet32(rec);
    if (std::binary_search(sites, sites + n, site)) continue;
    MachOSay(run,
             "SbinToMachO: ERROR unresolved tls import '%s' at code+0x%x (no RELOC_TLS_LE: link the "
             "defining module)\n",
             nameOff < run.stringsSize ? LinkImageName(run.image, run.stringOff, nameOff) : "?", site);
    return 0;
  }
  return 1;
}

// The offset a reference's pair encodes, or -1 when the pair has neither
// form; movz/movk is tried first.
int64_t EncodedOffset(uint32_t w0, uint32_t w1, bool& movz) {
  movz = (w0 & kMovzX16Mask) == kMovzX16 && (w1 & kMovzX16Mask) == kMovkX16;
  if (movz) return static_cast<int64_t>(((w0 & kImm16Field) >> 5) + (((w1 & kImm16Field) >> 5) << 16));
  if ((w0 & kAddImmMask) == kAddImmHi && (w1 & kAddImmMask) == kAddImmLo)
    return static_cast<int64_t>((((w0 & kImm12Field) >> 10) << 12) + ((w1 & kImm12Field) >> 10));
  return -1;
}

// Points one reference at its slot: the first variable, in symbol order,
// whose bytes hold the target. 0 after the message of a bad reference.
int64_t PatchReference(MachORun& run, const uint8_t* rec, const Locals& locals) {
  const uint32_t site = LinkGet32(rec), index = LinkGet32(rec + 8);
  if (static_cast<uint64_t>(site) + 8 > run.codeSize || site % 4 != 0) {
    MachOSay(run, "SbinToMachO: ERROR tls reference at code+0x%x outside the code\n", site);
    return 0;
  }
  const uint32_t w0 = LinkGet32(run.code + site), w1 = LinkGet32(run.code + site + 4);
  bool movz = false;
  const int64_t encoded = EncodedOffset(w0, w1, movz);
  if (encoded < 0) {
    MachOSay(run,
             "SbinToMachO: ERROR tls reference at code+0x%x is neither movz/movk x16 nor add #hi,lsl 12 ; "
             "add #lo\n",
             site);
    return 0;
  }
  const uint32_t symbol = index == kSbinNoSymbol ? 0 : index;
  if (symbol >= run.symbolCount) {
    MachOSay(run, "SbinToMachO: ERROR tls reference at code+0x%x: bad symbol %u\n", site,
             symbol);
    return 0;
  }
  const uint64_t target = Value(run, symbol) + static_cast<uint64_t>(encoded);
  for (uint64_t k = 0; k < locals.count; ++k) {
    const uint32_t i = locals.index[k];
    const uint64_t value = Value(run, i);
    if (target < value || target - value >= Size(run, i)) continue;
    const uint64_t offset = run.tlsSlot[i] + (target - value);
    if (movz) {
      (void)LinkPut32(run.code, site, (w0 & ~kImm16Field) | (offset & 0xFFFF) << 5);
      (void)LinkPut32(run.code, site + 4, (w1 & ~kImm16Field) | ((offset >> 16) & 0xFFFF) << 5);
    } else {
      (void)LinkPut32(run.code, site, (w0 & ~kImm12Field) | ((offset >> 12) & 0xFFF) << 10);
      (void)LinkPut32(run.code, site + 4, (w1 & ~kImm12Field) | (offset & 0xFFF) << 10);
    }
    return 1;
  }
  MachOSay(run,
           "SbinToMachO: ERROR tls reference at code+0x%x targets data+0x%llx, outside every tls slot\n",
           site, static_cast<unsigned long long>(target));
  return 0;
}

// The sites of the code's references, for the imports' check; 0 after
// the message when their list cannot be had.
int64_t CheckAndPatch(MachORun& run, const Locals& locals) {
  auto* sites = static_cast<uint32_t*>(LinkCalloc(static_cast<uint64_t>(run.relocCount) + 1, sizeof(uint32_t)));
  if (sites == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the tls table\n");
    return 0;
  }
  uint64_t n = 0;
  for (uint32_t r = 0; r < run.relocCount; ++r) {
    const uint8_t* rec = run.image + run.relocOff + kSbinRelocBytes * r;
    if (LinkGet32(rec + 4) == kRelocTlsLe && LinkGet32(rec + 12) == kSbinSectionCode) sites[n++] = LinkGet32(rec);
  }
  int64_t ok = CheckThreadLocalImports(run, sites, n);
  LinkFree(sites);
  for (uint32_t r = 0; r < run.relocCount && ok != 0; ++r) {
    const uint8_t* rec = run.image + run.relocOff + kSbinRelocBytes * r;
    if (LinkGet32(rec + 4) == kRelocTlsLe && LinkGet32(rec + 12) == kSbinSectionCode)
      ok = PatchReference(run, rec, locals);
  }
  return ok;
}

}  // namespace

int64_t PlaceThreadLocals(MachORun& run) {
  if (FindImageBase(run) == 0) return 0;
  const uint64_t entries = static_cast<uint64_t>(run.symbolCount) + 1;
  run.tlsSlot = static_cast<uint64_t*>(LinkCalloc(entries, sizeof(uint64_t)));
  run.tlsTwin = run.tlsSlot != nullptr ? static_cast<int64_t*>(LinkCalloc(entries, sizeof(int64_t))) : nullptr;
  Locals locals{run.tlsTwin != nullptr ? static_cast<uint32_t*>(LinkCalloc(entries, sizeof(uint32_t))) : nullptr, 0};
  if (locals.index == nullptr) {
    MachOSay(run, "SbinToMachO: out of memory for the tls table\n");
    return 0;
  }
  for (uint32_t i = 0; i < run.symbolCount; ++i) {
    if (IsThreadLocal(run, i)) locals.index[locals.count++] = i;
  }
  const int64_t ok = AssignSlots(run, locals) != 0 && CheckAbsolutePointers(run, locals) != 0 &&
                             CheckAndPatch(run, locals) != 0
                         ? 1
                         : 0;
  LinkFree(locals.index);
  return ok;
}

void WriteTlsImage(MachORun& run) {
  uint8_t* image = run.out + run.layout.textStart + run.layout.tlsImageOffset;
  for (uint32_t i = 0; i < run.symbolCount; ++i) {
    if (!IsThreadLocal(run, i) || run.tlsTwin[i] != -1) continue;
    const uint64_t value = Value(run, i), size = Size(run, i);
    if (value > run.dataSize || size > run.dataSize - value) continue;
    LinkMemCpy(image + run.tlsSlot[i], run.data + value, size);
  }
}

}  // namespace zav::macho

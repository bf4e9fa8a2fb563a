// The writer's passes over the SBIN code and data: the WP-F fields and the
// RIP-relative data displacements, the thread-local block and its
// references, the PE stack-frame limit and the bss references.
#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/sbin_bytes.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint32_t kRelocAbs64 = 1;
constexpr uint32_t kRelocWpf = 4;
constexpr uint32_t kRelocRipData = 6;
constexpr uint32_t kRelocTlsLe = 7;
constexpr uint64_t kPeFrameLimit = 0x18000;

uint32_t U32(const uint8_t* p) { return SbinGet32(p, 0); }
void PutU32(uint8_t* p, uint32_t v) { SbinPut32(p, 0, v); }
uint64_t U64(const uint8_t* p) { return SbinGet64(p, 0); }
void PutU64(uint8_t* p, uint64_t v) { SbinPut64(p, 0, v); }
bool FitsDisp32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool Matches(const uint8_t* code, uint64_t codeSize, uint64_t at, const uint8_t* bytes, uint64_t n) {
  return at + n <= codeSize && LinkMemCmp(code + at, bytes, n) == 0;
}

// A lea rcx, [rip+disp32] whose result the next instructions store rax
// through is retargeted to rax.
bool RetargetSynthInit(uint8_t* code, uint64_t c, uint64_t s) {
  if (s < 1 || code[s - 1] != 0x0D) return false;
  static const uint8_t kLoadTc[] = {0x49, 0x8B, 0x8D, 0xE8, 0x01, 0x00, 0x00};
  static const uint8_t kLea8[] = {0x48, 0x8D, 0x49};
  static const uint8_t kLea32[] = {0x48, 0x8D, 0x89};
  static const uint8_t kStore[] = {0x48, 0x89, 0x01};
  static const uint8_t kRbp8[] = {0x48, 0x8D, 0x4D};
  static const uint8_t kRbp32[] = {0x48, 0x8D, 0x8D};
  static const uint8_t kRip32[] = {0x48, 0x8D, 0x0D};
  bool hit = false;
  if (s + 21 <= c && Matches(code, c, s + 4, kLoadTc, 7)) {
    if (Matches(code, c, s + 11, kLea8, 3)) hit = Matches(code, c, s + 15, kStore, 3);
    else if (Matches(code, c, s + 11, kLea32, 3)) hit = Matches(code, c, s + 18, kStore, 3);
  } else if (s + 11 <= c && Matches(code, c, s + 4, kRbp8, 3)) {
    hit = Matches(code, c, s + 8, kStore, 3);
  } else if (s + 14 <= c && Matches(code, c, s + 4, kRbp32, 3)) {
    hit = Matches(code, c, s + 11, kStore, 3);
  } else if (s + 14 <= c && Matches(code, c, s + 4, kRip32, 3)) {
    hit = Matches(code, c, s + 11, kStore, 3);
  }
  if (hit) code[s - 1] = 0x05;
  return hit;
}

uint64_t StringTableOffset(const SbinHeader& h) {
  return kSbinHeaderBytes + h.codeSize + h.dataSize + uint64_t{h.relocCount} * kSbinRelocBytes +
         uint64_t{h.symbolCount} * kSbinSymbolBytes + uint64_t{h.importCount} * kSbinImportBytes;
}

bool IsTlsVariable(const SbinSymbol& s) {
  return s.kind == kSbinKindTls && s.section == kSbinSectionData && s.size != 0;
}

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// The PE rewrite of the thread-pointer load in front of the reference at s:
// the load's offset + 5 (its displacement), or 0 when there is no such form.
uint64_t PeTlsLoad(uint8_t* code, uint64_t s) {
  uint64_t i = 0, baseLow = 0;
  if (s >= 13 && code[s - 1] == 0x24 && (code[s - 2] & 0xC7) == 0x84) {
    i = s - 4;
    baseLow = 4;
  } else if (s >= 12 && (code[s - 1] & 0xC0) == 0x80 && (code[s - 1] & 7) != 4) {
    i = s - 3;
    baseLow = code[s - 1] & 7;
  } else {
    return 0;
  }
  const uint64_t l = i - 9;
  const uint8_t op = code[i + 1];
  if ((code[i] & 0xFA) != 0x48 || (op != 0x8D && op != 0x8B && op != 0x89)) return 0;
  if (code[l] != 0x64 || (code[l + 1] != 0x48 && code[l + 1] != 0x4C) || code[l + 2] != 0x8B ||
      (code[l + 3] & 0xC7) != 0x04 || code[l + 4] != 0x25 || U32(code + l + 5) != 0)
    return 0;
  const uint64_t loaded = ((code[l + 1] >> 2) & 1) * 8 + ((code[l + 3] >> 3) & 7);
  if (loaded != (code[i] & 1) * 8u + baseLow) return 0;
  code[l] = 0x65;
  return l + 5;
}

}  // namespace

void ApplyCodeRelocations(ElfRun& run) {
  const SbinHeader& h = run.h;
  const uint32_t n = h.relocCount, syms = h.symbolCount;
  for (uint32_t k = 0; k < n; ++k) {
    const SbinReloc& r = run.relocs[k];
    if (r.kind != kRelocWpf || r.siteSection != kSbinSectionCode || r.symbol >= syms) continue;
    if (run.symbols[r.symbol].section != kSbinSectionData || uint64_t{r.site} + 4 > h.codeSize) continue;
    uint8_t* at = run.code + r.site;
    PutU32(at, U32(at) + static_cast<uint32_t>(run.symbols[r.symbol].value));
    ++run.wpfCode;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const SbinReloc& r = run.relocs[k];
    if (r.kind != kRelocWpf || r.siteSection != kSbinSectionData || r.symbol >= syms) continue;
    if (run.data == nullptr || uint64_t{r.site} + 4 > h.dataSize) continue;
    uint8_t* at = run.data + r.site;
    PutU32(at, U32(at) + static_cast<uint32_t>(run.symbols[r.symbol].value));
    ++run.wpfData;
  }
  const uint64_t gap = CodeToDataGap(h.codeSize);
  for (uint32_t k = 0; k < n; ++k) {
    const SbinReloc& r = run.relocs[k];
    if (r.kind != kRelocRipData || r.siteSection != kSbinSectionCode || uint64_t{r.site} + 4 > h.codeSize)
      continue;
    const uint32_t index = r.symbol == kSbinNoSymbol ? 0 : r.symbol;
    if (index >= syms || run.symbols[index].section != kSbinSectionData) continue;
    const uint64_t s = r.site;
    const auto addend = static_cast<int32_t>(U32(run.code + s));
    const int64_t target =
        static_cast<int64_t>(h.codeSize + gap + run.symbols[index].value) + int64_t{addend};
    const int64_t displacement = target - static_cast<int64_t>(s + 4);
    if (!FitsDisp32(displacement)) continue;
    PutU32(run.code + s, static_cast<uint32_t>(displacement));
    ++run.ripData;
    if (RetargetSynthInit(run.code, h.codeSize, s)) ++run.synthInit;
  }
}

int64_t CheckPeStackFrames(ElfRun& run) {
  const uint64_t c = run.h.codeSize;
  uint32_t errors = 0;
  for (uint32_t k = 0; k < run.h.symbolCount; ++k) {
    const SbinSymbol& f = run.symbols[k];
    if ((f.kind & 0xFF) != kSbinKindFunction || f.section != kSbinSectionCode || f.value >= c) continue;
    const uint64_t start = static_cast<uint32_t>(f.value);
    const uint64_t end = start + 96 > c ? c : start + 96;
    uint64_t frame = 0;
    for (uint64_t i = start; i + 7 <= end; ++i) {
      if (run.code[i] != 0x48 || run.code[i + 1] != 0x81 || run.code[i + 2] != 0xEC) continue;
      const uint32_t v = U32(run.code + i + 3);
      if (v > frame && v < 0x80000000u) frame = v;
    }
    if (frame > kPeFrameLimit) {
      RunSay(run,
             "SbinToElf: ERROR a %u-byte stack frame at code+0x%x in a PE: larger than %u (the "
             "Windows stack guard zone minus the handler path, T-WIN-EXC)\n",
             static_cast<unsigned>(frame), static_cast<unsigned>(start),
             static_cast<unsigned>(kPeFrameLimit));
      ++errors;
    }
  }
  return errors == 0 ? 1 : 0;
}

bool RelocationTablesHeld(int64_t file, const SbinHeader& h) {
  const uint64_t tables = uint64_t{h.relocCount} * kSbinRelocBytes + uint64_t{h.symbolCount} * kSbinSymbolBytes;
  return LinkFBytesHeld(file, kSbinHeaderBytes + h.codeSize + h.dataSize, tables) == tables;
}

int64_t PlaceThreadLocals(ElfRun& run, int64_t file) {
  const SbinHeader& h = run.h;
  const uint32_t syms = h.symbolCount;
  uint32_t variables = 0, references = 0;
  for (uint32_t k = 0; k < syms; ++k) variables += IsTlsVariable(run.symbols[k]) ? 1 : 0;
  for (uint32_t k = 0; k < h.relocCount; ++k) references += run.relocs[k].kind == kRelocTlsLe ? 1 : 0;
  if (references > 0 && variables == 0) {
    RunSay(run, "SbinToElf: ERROR %u tls references but no tls symbol\n", references);
    return 0;
  }
  if (variables == 0) return 1;
  auto* slot = static_cast<uint64_t*>(LinkCalloc(syms, 8));
  auto* twin = static_cast<int64_t*>(LinkCalloc(syms, 8));
  if (slot == nullptr || twin == nullptr) {
    RunSay(run, "SbinToElf: out of memory for the tls slots\n");
    LinkFree(slot);
    LinkFree(twin);
    return 0;
  }
  for (uint32_t k = 0; k < syms; ++k) twin[k] = -1;
  char* names = nullptr;
  // A string table the file cannot hold whole gives no names, as one that
  // reads short does.
  if (h.stringsSize != 0 && LinkFBytesHeld(file, StringTableOffset(h), h.stringsSize) == h.stringsSize) {
    const int64_t back = LinkFTell(file);
    LinkFSeek(file, static_cast<int64_t>(StringTableOffset(h)), 0);
    names = static_cast<char*>(LinkAlloc(uint64_t{h.stringsSize} + 1));
    if (names != nullptr && LinkFRead(names, 1, h.stringsSize, file) < h.stringsSize) {
      LinkFree(names);
      names = nullptr;
    }
    if (names != nullptr) names[h.stringsSize] = 0;
    LinkFSeek(file, back, 0);
  }
  auto nameOf = [&](const SbinSymbol& s) -> const char* {
    return names != nullptr && s.name < h.stringsSize ? names + s.name : "";
  };
  uint64_t running = 0;
  for (uint32_t i = 0; i < syms; ++i) {
    const SbinSymbol& v = run.symbols[i];
    if (!IsTlsVariable(v)) continue;
    const char* name = nameOf(v);
    for (uint32_t j = 0; names != nullptr && name[0] != 0 && j < i; ++j) {
      const SbinSymbol& w = run.symbols[j];
      if (IsTlsVariable(w) && w.size == v.size && twin[j] == -1 && LinkStrCmp(nameOf(w), name) == 0) {
        twin[i] = j;
        break;
      }
    }
    if (twin[i] >= 0) {
      slot[i] = slot[twin[i]];
      continue;
    }
    const uint64_t align = v.size >= 16 ? 16 : v.size >= 8 ? 8 : v.size >= 4 ? 4 : v.size >= 2 ? 2 : 1;
    running = RoundUp(running, align);
    slot[i] = running;
    running += v.size;
  }
  run.tlsSize = RoundUp(running, 16);
  run.tls = static_cast<uint8_t*>(LinkCalloc(run.tlsSize, 1));
  uint32_t errors = 0, patched = 0;
  if (run.tls == nullptr) {
    RunSay(run, "SbinToElf: out of memory for the tls image\n");
    ++errors;
  }
  for (uint32_t i = 0; run.tls != nullptr && i < syms; ++i) {
    const SbinSymbol& v = run.symbols[i];
    if (IsTlsVariable(v) && twin[i] < 0 && run.data != nullptr && v.value + v.size <= h.dataSize)
      LinkMemCpy(run.tls + slot[i], run.data + v.value, v.size);
  }
  for (uint32_t k = 0; run.tls != nullptr && k < h.relocCount; ++k) {
    const SbinReloc& r = run.relocs[k];
    if (r.kind != kRelocTlsLe || r.siteSection != kSbinSectionCode || uint64_t{r.site} + 4 > h.codeSize) continue;
    const uint32_t index = r.symbol == kSbinNoSymbol ? 0 : r.symbol;
    if (index >= syms) {
      ++errors;
      continue;
    }
    const uint64_t s = r.site;
    const uint64_t target = run.symbols[index].value + static_cast<uint64_t>(int64_t{static_cast<int32_t>(U32(run.code + s))});
    int64_t owner = -1;
    for (uint32_t j = 0; j < syms && owner < 0; ++j) {
      const SbinSymbol& v = run.symbols[j];
      if (v.kind == kSbinKindTls && v.section == kSbinSectionData && v.value <= target && target < v.value + v.size)
        owner = j;
    }
    if (owner < 0) {
      RunSay(run,
             "SbinToElf: ERROR tls reference at code+0x%x targets data+0x%llx, outside every tls slot\n",
             static_cast<unsigned>(s), static_cast<unsigned long long>(target));
      ++errors;
      continue;
    }
    const SbinSymbol& v = run.symbols[owner];
    PutU32(run.code + s, static_cast<uint32_t>(slot[owner] + (target - v.value) - run.tlsSize));
    ++patched;
    if (run.mode != 1) continue;
    const uint64_t fixup = PeTlsLoad(run.code, s);
    if (fixup == 0) {
      RunSay(run,
             "SbinToElf: ERROR tls reference at code+0x%x is not `mov reg, fs:[0]` + an instruction "
             "based on that reg: no PE form (an inline assembler operand on a tls variable?)\n",
             static_cast<unsigned>(s));
      ++errors;
      continue;
    }
    if (run.peFixups == nullptr) run.peFixups = static_cast<uint32_t*>(LinkCalloc(references, 4));
    if (run.peFixups == nullptr) {
      RunSay(run, "SbinToElf: out of memory for the tls fix-up list\n");
      ++errors;
      continue;
    }
    run.peFixups[run.peFixupCount++] = static_cast<uint32_t>(fixup);
  }
  LinkFree(slot);
  LinkFree(twin);
  LinkFree(names);
  platform_eprintf("SbinToElf: PT_TLS image %llu bytes (%u tls slots), %u tls references\n",
                   static_cast<unsigned long long>(run.tlsSize), variables, patched);
  return errors == 0 ? 1 : 0;
}

uint64_t TlsImageOffset(const ElfRun& run, uint64_t g) {
  const SbinHeader& h = run.h;
  return RoundUp(g + h.codeSize + CodeToDataGap(h.codeSize) + h.dataSize + kZeroBlockBytes + kImageTablesBytes, 16);
}

void ComputeLayout(ElfRun& run) {
  const SbinHeader& h = run.h;
  run.gap = CodeToDataGap(h.codeSize);
  run.payload = run.g + h.codeSize + run.gap + h.dataSize + kZeroBlockBytes + kImageTablesBytes;
  run.end = kTextOffset + run.payload;
  if (run.tls != nullptr) {
    run.tlsOffset = TlsImageOffset(run, run.g);
    run.end = kTextOffset + run.tlsOffset + run.tlsSize;
    if (run.mode == 1) {
      run.fixupOffset = RoundUp(run.tlsOffset + run.tlsSize, 8);
      run.end = kTextOffset + run.fixupOffset + 4 * uint64_t{run.peFixupCount};
    }
  }
  run.bssOffset = RoundUp(run.end, 4096);
}

void PlaceBss(ElfRun& run) {
  const SbinHeader& h = run.h;
  if (h.bssSize == 0 || h.relocCount == 0 || h.symbolCount == 0) return;
  const uint64_t bssAddress = kImageBase + run.bssOffset;
  const uint64_t dataAddress = kTextAddress + run.g + h.codeSize + run.gap;
  uint32_t count = 0;
  const int64_t file = LinkFOpen(run.sbinPath, 0);
  const bool held = file != 0 && RelocationTablesHeld(file, h);
  auto* relocs = static_cast<SbinReloc*>(held ? LinkCalloc(h.relocCount, kSbinRelocBytes) : nullptr);
  auto* syms = static_cast<SbinSymbol*>(held ? LinkCalloc(h.symbolCount, kSbinSymbolBytes) : nullptr);
  if (relocs != nullptr && syms != nullptr) {
    LinkFSeek(file, static_cast<int64_t>(kSbinHeaderBytes + h.codeSize + h.dataSize), 0);
    const bool read = LinkFRead(relocs, kSbinRelocBytes, h.relocCount, file) == h.relocCount &&
                      LinkFRead(syms, kSbinSymbolBytes, h.symbolCount, file) == h.symbolCount;
    for (uint32_t k = 0; read && k < h.relocCount; ++k) {
      const SbinReloc& r = relocs[k];
      if (r.symbol >= h.symbolCount || syms[r.symbol].section != kSbinSectionBss) continue;
      const uint64_t s = r.site;
      if (r.siteSection == kSbinSectionCode) {
        if (s + 4 > h.codeSize || run.code == nullptr || (r.kind != kRelocRipData && r.kind != kRelocWpf))
          continue;
        const int64_t target = static_cast<int64_t>(bssAddress + syms[r.symbol].value) +
                               int64_t{static_cast<int32_t>(U32(run.code + s))};
        const int64_t value = r.kind == kRelocRipData
                                  ? target - static_cast<int64_t>(kTextAddress + run.g + s + 4)
                                  : target - static_cast<int64_t>(dataAddress);
        if (!FitsDisp32(value)) {
          RunSay(run, "SbinToElf: ERROR bss reference out of disp32 range (code 0x%x)\n",
                 static_cast<unsigned>(s));
          continue;
        }
        PutU32(run.code + s, static_cast<uint32_t>(value));
        ++count;
      } else if (r.siteSection == kSbinSectionData && r.kind == kRelocAbs64) {
        if (s + 8 > h.dataSize || run.data == nullptr) continue;
        uint64_t v = U64(run.data + s) + bssAddress;
        if (run.stub != 0) v -= dataAddress;
        PutU64(run.data + s, v);
        ++count;
      }
    }
  }
  if (file != 0) LinkFClose(file);
  LinkFree(relocs);
  LinkFree(syms);
  platform_eprintf("SbinToElf: bss %llu bytes at 0x%llx (NOBITS PT_LOAD), %u references\n",
                   static_cast<unsigned long long>(h.bssSize), static_cast<unsigned long long>(bssAddress), count);
}

// The relocation table is read from the SBIN again. A table that cannot be
// read fails the run: an image whose data pointers stayed offsets would
// only crash where it runs.
int64_t ApplyDataPointerRelocations(ElfRun& run) {
  const SbinHeader& h = run.h;
  if (run.stub == 0 || h.dataSize == 0 || run.data == nullptr || h.relocCount == 0) return 1;
  const int64_t file = LinkFOpen(run.sbinPath, 0);
  const uint64_t relocsAt = kSbinHeaderBytes + h.codeSize + h.dataSize;
  const uint64_t relocBytes = uint64_t{h.relocCount} * kSbinRelocBytes;
  const bool held = file != 0 && LinkFBytesHeld(file, relocsAt, relocBytes) == relocBytes;
  auto* relocs = static_cast<SbinReloc*>(held ? LinkCalloc(h.relocCount, kSbinRelocBytes) : nullptr);
  bool read = false;
  if (relocs != nullptr) {
    LinkFSeek(file, static_cast<int64_t>(relocsAt), 0);
    read = LinkFRead(relocs, kSbinRelocBytes, h.relocCount, file) == h.relocCount;
  }
  if (read) {
    const uint64_t codeBase = kTextAddress + run.g;
    const uint64_t dataBase = codeBase + h.codeSize + CodeToDataGap(h.codeSize);
    const struct {
      uint32_t kind;
      uint64_t base;
      const char* line;
    } kPasses[] = {{kRelocAbs64, dataBase, "SbinToElf: applied %u data-section ABS64 relocs (data pointers)\n"},
                   {kRelocCodeBase, codeBase,
                    "SbinToElf: applied %u data-section CODE_BASE relocs (fn_table function vaddrs)\n"}};
    for (const auto& pass : kPasses) {
      unsigned count = 0;
      for (uint32_t k = 0; k < h.relocCount; ++k) {
        const SbinReloc& r = relocs[k];
        if (r.kind != pass.kind || r.siteSection != kSbinSectionData ||
            uint64_t{r.site} + 8 > static_cast<uint32_t>(h.dataSize))
          continue;
        PutU64(run.data + r.site, U64(run.data + r.site) + pass.base);
        ++count;
      }
      if (count != 0) platform_eprintf(pass.line, count);
    }
  } else {
    platform_fprintf(platform_stderr, "SbinToElf: cannot read the relocation table of '%s' again\n", run.sbinPath);
  }
  LinkFree(relocs);
  if (file != 0) LinkFClose(file);
  return read ? 1 : 0;
}

}  // namespace zav::elfpe

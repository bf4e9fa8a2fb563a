// The passes that rewrite the module code of an AArch64 shared object or
// PIE in place, inside the SBIN buffer, before the code is copied into the
// image: data references, the marks of thread-local sites, the sites bound
// by name, and the thread-local offsets.
//
// The image is linked at 0: SBIN code offset x lies at codeOff + x, data
// offset y at dataOff + y, and the bss follows the data. Each pass runs over
// its table in record order; the first failure prints its one message and
// the pass answers 0.
#include "link/arm64/arm64_code.h"
#include "link/elfpe/so_state.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

// Each mask keeps the bits that fix the instruction and drops the ones that vary from site to
// site. The bl mask drops the 26-bit displacement, and the add mask drops both registers and the
// immediate but keeps the shift bit that tells kAddHi (lsl 12) from kAdd. The mov mask keeps the
// destination register, so only x16 matches.
constexpr uint32_t kBlMask = 0xFC000000, kBl = 0x94000000;
constexpr uint32_t kAdrpMask = 0x9F000000, kAdrp = 0x90000000;
constexpr uint32_t kAddMask = 0xFFC00000, kAdd = 0x91000000, kAddHi = 0x91400000;
constexpr uint32_t kMovX16Mask = 0xFFE0001F, kMovzX16 = 0xD2800010, kMovkX16Hi = 0xF2A00010;
constexpr uint32_t kImm12Field = 0xFFFu << 10;
constexpr uint32_t kImm16Field = 0xFFFFu << 5;
// Two 12-bit immediates reach 24 bits, so 0xFFFFFF is the last offset the add pair can hold.
constexpr uint64_t kOldFormLimit = 0x1000000;

// Does no range check: the caller keeps i below relocCount.
SbinReloc RelocAt(const SoWriter& w, uint32_t i) {
  return DecodeSbinReloc(w.sbin + w.relocOff + kSbinRelocBytes * i);
}

SbinSymbol SymbolAt(const SoWriter& w, uint32_t i) {
  return DecodeSbinSymbol(w.sbin + w.symOff + kSbinSymbolBytes * i);
}

const char* NameAt(const SoWriter& w, uint32_t offset) { return LinkImageName(w.sbin, w.strOff, offset); }

// A variable of size 0 covers no byte, so no reference can point into it.
bool IsTlsVariable(const SbinSymbol& s) {
  return s.kind == kSbinKindTls && s.section == kSbinSectionData && s.size != 0;
}

uint32_t Imm12(uint32_t word) { return (word >> 10) & 0xFFF; }
uint32_t Imm16(uint32_t word) { return (word >> 5) & 0xFFFF; }

// Answers false when no bitmap was made or the site lies past the code, so callers need no check
// of their own. Site 0x48 is word 18, which is bit 2 of byte 2.
bool Marked(const SoWriter& w, uint32_t site) {
  if (w.tlsMarks == nullptr || site >= w.codeSize) return false;
  const uint32_t word = site / 4;
  return (w.tlsMarks[word >> 3] >> (word & 7) & 1) != 0;
}

// The first entry of a name list whose base name equals the given one.
int64_t FindBase(const char* const* names, const uint64_t* lengths, int64_t count, const char* name,
                 uint64_t length) {
  for (int64_t i = 0; i < count; ++i)
    if (LinkNameEquals(names[i], lengths[i], name, length) != 0) return i;
  return -1;
}

// The index found is also the number of the entry stub, since stub k serves entries[k]; -1 means
// the offset has no stub.
int64_t FindEntry(const SoWriter& w, uint64_t offset) {
  for (int64_t i = 0; i < w.nEntry; ++i)
    if (w.entries[i] == offset) return i;
  return -1;
}

// The image address a function import's site is bound to, or false after
// the message.
bool FunctionTarget(const SoWriter& w, const uint8_t* record, const char* name, uint32_t flags,
                    uint64_t* target) {
  // The symbol table is searched by the whole name, while the trap and C-import lists hold base
  // names and are searched by base length.
  const uint64_t length = LinkStrLen(name);
  const uint64_t base = SymbolBaseLength(name);
  const int64_t off = LinkFindSymbol(w.sbin, w.symOff, w.strOff, w.symbolCount, name, length);
  if (off < 0) {
    // The trap list comes before the C list, so a name in both is bound to its trap stub. It also
    // comes before the address check below, so taking the address of a trapped import is accepted.
    const int64_t trap = FindBase(w.trapNames, w.trapLengths, w.nTrap, name, base);
    if (trap >= 0) {
      *target = w.L.trapStubsOff + kSoTrapStubBytes * static_cast<uint64_t>(trap);
      return true;
    }
    const int64_t c = FindBase(w.cNames, w.cLengths, w.nC, name, base);
    if (c < 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: ERROR no veneer for the C import '%s'\n", name);
      return false;
    }
    if ((flags & kImportAddress) != 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: the address of the C function '%.*s' is not supported\n",
                       static_cast<int>(base), name);
      return false;
    }
    *target = w.L.veneersOff + kSoVeneerBytes * static_cast<uint64_t>(c);
    return true;
  }
  // A call site branches straight to the function's code. An adrp site takes the function's
  // address, and that must be the address of its entry stub: entry 3 gives entryStubsOff + 48.
  if (IsAdrpImportSite(record, w.code, w.codeSize) == 0) {
    *target = w.L.codeOff + static_cast<uint64_t>(off);
    return true;
  }
  const int64_t k = FindEntry(w, static_cast<uint64_t>(off));
  if (k < 0) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: ERROR no entry stub for the function address '%s'\n", name);
    return false;
  }
  *target = w.L.entryStubsOff + kSoEntryStubBytes * static_cast<uint64_t>(k);
  return true;
}

// The image address of a data import: the first symbol of its kind and
// whole name that lies in the data or the bss.
bool DataTarget(const SoWriter& w, const char* name, uint32_t kind, uint64_t* target) {
  // A symbol of the right kind and name in another section does not end the search; a later one in
  // the data or bss can still match.
  for (uint32_t i = 0; i < w.symbolCount; ++i) {
    const SbinSymbol s = SymbolAt(w, i);
    if (s.kind != kind || LinkStrCmp(NameAt(w, s.name), name) != 0) continue;
    if (s.section == kSbinSectionData) {
      *target = w.L.dataOff + s.value;
      return true;
    }
    // Bss values count from the end of the data: with dataSize 0x200, value 0x10 lies at dataOff +
    // 0x210.
    if (s.section == kSbinSectionBss) {
      *target = w.L.dataOff + w.dataSize + s.value;
      return true;
    }
  }
  platform_fprintf(platform_stderr, "SbinToSoArm64: unresolved data import '%s'\n", name);
  return false;
}

}  // namespace

// The addend is read from the adrp/add pair that the pass then overwrites, so it can run only once
// over the code. In e, 0 lets the next step run; any other value skips the remaining steps and
// ends in the message.
int64_t ApplyRipDataRelocs(SoWriter& w) {
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = RelocAt(w, i);
    if (r.kind != kRelocRipData || r.siteSection != kSbinSectionCode) continue;
    int64_t e = 2;
    uint64_t addend = 0;
    // The sum is made in 64 bits because a site near 4 GB would wrap in 32: 0xFFFFFFFC + 8 would
    // become 4 and pass the test.
    if (uint64_t{r.site} + 8 <= w.codeSize && r.site % 4 == 0) e = ReadAdrpAddPair(w.code + r.site, &addend);
    uint64_t base = 0;
    // Without a symbol the base stays 0 and the addend alone is the data offset.
    if (e == 0 && r.symbol != kSbinNoSymbol) {
      // A symbol index past the table names no data: the pair cannot be bound.
      const uint32_t section = r.symbol < w.symbolCount ? SymbolAt(w, r.symbol).section : kSbinSectionCode;
      if (section == kSbinSectionData) {
        base = SymbolAt(w, r.symbol).value;
      } else if (section == kSbinSectionBss) {
        base = w.dataSize + SymbolAt(w, r.symbol).value;
      } else {
        e = 1;
      }
    }
    const uint64_t target = w.L.dataOff + base + addend;
    // The adrp counts pages from its own address, so it needs the site's link address as well; the
    // add takes just the low 12 bits of the target.
    if (e == 0) e = PatchA64AdrpPage(w.code + r.site, w.L.codeOff + r.site, target);
    if (e == 0) e = PatchA64AddLo12(w.code + r.site + 4, target);
    if (e != 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: RELOC_RIP_DATA at code+0x%x failed (%d)\n", r.site,
                       static_cast<int>(e));
      return 0;
    }
    // The data's first byte is the module's data base, which every function
    // and every native call loads: no variable is meant there, even where
    // the first variable of the data is thread-local.
    const uint64_t d = base + addend;
    if (w.tlsImageSize == 0 || d == 0) continue;
    // A plain reference gives one fixed image address, the same for every thread, so it must not
    // reach a thread-local variable. The range is half open: a variable at 0x40 of size 8 covers
    // 0x40 to 0x47.
    for (uint32_t j = 0; j < w.symbolCount; ++j) {
      const SbinSymbol s = SymbolAt(w, j);
      if (!IsTlsVariable(s) || d < s.value || d >= s.value + s.size) continue;
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: ERROR a plain data reference at code+0x%x points into the tls variable "
                       "'%s' (an emit site without the tls form)\n",
                       r.site, NameAt(w, s.name));
      return 0;
    }
  }
  return 1;
}

// Must run before PatchImportSites, which asks the marks whether a tls import has a relocation.
// With no relocations the bitmap stays null, which Marked reads as no marks.
int64_t BuildTlsMarks(SoWriter& w) {
  if (w.relocCount == 0) return 1;
  // One byte covers 8 words, or 32 code bytes; the extra 2 cover the rounding and keep the size
  // above 0. For 100 code bytes, 25 words need 4 bytes and get 5.
  w.tlsMarks = static_cast<uint8_t*>(LinkCalloc(w.codeSize / 32 + 2, 1));
  if (w.tlsMarks == nullptr) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: out of memory for the tls marks\n");
    return 0;
  }
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = RelocAt(w, i);
    // A site past the code is passed over without a message here; RewriteTlsRefs refuses it.
    if (r.kind != kRelocTlsLe || r.siteSection != kSbinSectionCode || r.site >= w.codeSize) continue;
    const uint32_t word = r.site / 4;
    w.tlsMarks[word >> 3] = static_cast<uint8_t>(w.tlsMarks[word >> 3] | 1u << (word & 7));
  }
  return 1;
}

// Binds function and data imports to image addresses. Thread-local ones are only checked here, and
// their code words stay as they are for RewriteTlsRefs.
int64_t PatchImportSites(SoWriter& w) {
  for (uint32_t i = 0; i < w.importCount; ++i) {
    const uint8_t* record = w.sbin + w.impOff + kSbinImportBytes * i;
    if (IsBlImportSite(record, w.code, w.codeSize) == 0) continue;
    const SbinImport imp = DecodeSbinImport(record);
    const uint32_t kind = imp.flags & kImportKindMask;
    const char* name = NameAt(w, imp.name);
    // Guards the 4-byte read below. A site outside the code skips the instruction test and goes on
    // to the patch call, which is given codeSize.
    const bool inCode = uint64_t{imp.site} + 4 <= w.codeSize;
    if (kind == kSbinKindTls) {
      if (Marked(w, imp.site)) continue;
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: ERROR unresolved tls import '%s' at code+0x%x (no RELOC_TLS_LE: link the "
                       "defining module)\n",
                       name, imp.site);
      return 0;
    }
    if (kind == kSbinKindFunction && inCode) {
      const uint32_t word = LinkGet32(w.code + imp.site);
      if ((word & kBlMask) != kBl && (word & kAdrpMask) != kAdrp) {
        platform_fprintf(platform_stderr,
                         "SbinToSoArm64: ERROR import '%s' at code+0x%x is neither bl nor adrp: a stale import "
                         "record (a compiler bug: report it)\n",
                         name, imp.site);
        return 0;
      }
    }
    uint64_t target = 0;
    const bool bound = kind == kSbinKindFunction ? FunctionTarget(w, record, name, imp.flags, &target)
                                                 : DataTarget(w, name, kind, &target);
    if (!bound) return 0;
    const int64_t e = PatchA64CodeReloc(w.code, w.codeSize, imp.site, w.L.codeOff, target);
    if (e != 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: import '%s' at code+0x%x: patch failed (%d)\n", name,
                       imp.site, static_cast<int>(e));
      return 0;
    }
  }
  return 1;
}

// Turns the data offset held in each instruction pair into an offset in the thread-local layout.
// The old immediates are the input, so a second run would take finished offsets for addends.
int64_t RewriteTlsRefs(SoWriter& w) {
  for (uint32_t i = 0; i < w.relocCount; ++i) {
    const SbinReloc r = RelocAt(w, i);
    if (r.kind != kRelocTlsLe || r.siteSection != kSbinSectionCode) continue;
    if (uint64_t{r.site} + 8 > w.codeSize || r.site % 4 != 0) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: ERROR tls reference at code+0x%x outside the code\n",
                       r.site);
      return 0;
    }
    uint8_t* p = w.code + r.site;
    const uint32_t w0 = LinkGet32(p), w1 = LinkGet32(p + 4);
    const bool movForm = (w0 & kMovX16Mask) == kMovzX16 && (w1 & kMovX16Mask) == kMovkX16Hi;
    const bool addForm = (w0 & kAddMask) == kAddHi && (w1 & kAddMask) == kAdd;
    if (!movForm && !addForm) {
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: ERROR tls reference at code+0x%x is neither movz/movk x16 nor add #hi,lsl 12 "
                       "; add #lo\n",
                       r.site);
      return 0;
    }
    // A relocation without a symbol counts from symbol 0, not from data offset 0 as in
    // ApplyRipDataRelocs. With an empty symbol table the check below refuses even that.
    const uint32_t s = r.symbol == kSbinNoSymbol ? 0 : r.symbol;
    if (s >= w.symbolCount) {
      platform_fprintf(platform_stderr, "SbinToSoArm64: ERROR tls reference at code+0x%x: bad symbol %u\n", r.site,
                       s);
      return 0;
    }
    // Examples: mov immediates 0x1234 and 1 give 0x11234; add immediates 2 and 0x345 give 0x2345.
    const uint64_t addend = movForm ? Imm16(w0) + 65536ull * Imm16(w1) : 4096ull * Imm12(w0) + Imm12(w1);
    const uint64_t d = SymbolAt(w, s).value + addend;
    int64_t slot = -1;
    SbinSymbol v{};
    // The variable is found by the address reached, so it need not be the relocation's own symbol.
    // The loop stops before decoding another symbol, which leaves v holding the match for the
    // offset below.
    for (uint32_t j = 0; j < w.symbolCount && slot < 0; ++j) {
      v = SymbolAt(w, j);
      if (v.kind == kSbinKindTls && v.section == kSbinSectionData && v.value <= d && d < v.value + v.size) slot = j;
    }
    if (slot < 0) {
      platform_fprintf(platform_stderr,
                       "SbinToSoArm64: ERROR tls reference at code+0x%x targets data+0x%llx, outside every tls "
                       "slot\n",
                       r.site, static_cast<unsigned long long>(d));
      return 0;
    }
    // Keeps the distance into the variable: with v at 0x40, d at 0x48 and a slot offset of 0x110,
    // the result is 0x118.
    const uint64_t o = (w.tlsOffsets != nullptr ? w.tlsOffsets[slot] : 0) + (d - v.value);
    uint32_t n0 = 0, n1 = 0;
    if (movForm) {
      n0 = (w0 & ~kImm16Field) | static_cast<uint32_t>(o & 0xFFFF) << 5;
      n1 = (w1 & ~kImm16Field) | static_cast<uint32_t>((o >> 16) & 0xFFFF) << 5;
    } else {
      if (o >= kOldFormLimit) {
        platform_fprintf(platform_stderr,
                         "SbinToSoArm64: ERROR tls reference at code+0x%x (old add #hi ; add #lo form) needs TLS "
                         "offset 0x%llx > 24 bits: rebuild the module\n",
                         r.site, static_cast<unsigned long long>(o));
        return 0;
      }
      // Offset 0x12345 splits into 0x12 and 0x345. The add immediate is unsigned, so the high part
      // needs no carry correction. Only the immediate fields change; the registers stay.
      n0 = (w0 & ~kImm12Field) | static_cast<uint32_t>((o >> 12) & 0xFFF) << 10;
      n1 = (w1 & ~kImm12Field) | static_cast<uint32_t>(o & 0xFFF) << 10;
    }
    // Both words are stored only after the range check, so a refused pair keeps its old form.
    LinkPut32(p, 0, n0);
    LinkPut32(p, 4, n1);
  }
  return 1;
}

}  // namespace zav::elfpe

// The leaf linker. Pass 1 makes every code RELOC_RIP_DATA pair a real
// PC-relative ADRP + ADD to its data; pass 2 binds the imports it
// undertakes (BL-flagged ones, and with C imports any whose site holds a
// BL) to, in order: a definition of the same kind and name, the largest
// function of the same base name, a C import veneer, or (data) a C import
// slot loaded through the site. Symbols are searched linearly, in table
// order.
#include "link/arm64/leaf_linker.h"

#include "link/arm64/arm64_code.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::link {

// Patches instruction words in the caller's code buffer, while records, symbols and names are read
// from the image, which stays unwritten. Open gathers the sizes and table places into an Image,
// and the helpers take that view together with the run-time section addresses. LeafLinkImports
// finishes every data reference before the first import and stops at the first failure. The chain
// search and the relocation check only read, so neither depends on a link having run. The flag
// here is read at each thread-local import, so it must be set before LeafLinkImports is called.
uint64_t g_LeafDeferTlsImports = 0;

namespace {

// Header fields read here.
constexpr uint64_t kCodeSizeField = 16;
constexpr uint64_t kDataSizeField = 24;
// The two sizes are 64-bit fields read with Get64; the three counts from here on are 32-bit and
// packed 4 bytes apart.
constexpr uint64_t kRelocCountField = 40;
constexpr uint64_t kSymbolCountField = 44;
constexpr uint64_t kImportCountField = 48;

// The mask keeps the top ten bits, the shift bit among them, so an add whose immediate is shifted
// by 12 (0x91400000) does not match kAdd.
constexpr uint32_t kAddMask = 0xFFC00000;
constexpr uint32_t kAdd = 0x91000000;  // add xd, xn, #imm (no shift)
// These strides must equal the spacing the writer lays its veneers, stubs and slots out with:
// targets are computed from them and nothing here checks what lies there.
constexpr uint64_t kVeneerBytes = 128;
constexpr uint64_t kEntryStubBytes = 16;
constexpr uint64_t kSlotBytes = 8;
constexpr char kChainSymbol[] = "__zav_module_inits";

uint64_t Get64(const uint8_t* p) { return uint64_t{LinkGet32(p)} | (uint64_t{LinkGet32(p + 4)} << 32); }

// A borrowed view: it copies no table, so the image must outlive it. The accessors do not check an
// index; callers keep it below the count.
struct Image {
  const uint8_t* base;
  uint64_t codeSize;  // the header's
  uint64_t dataSize;
  uint32_t symbolOffset;
  uint32_t stringOffset;
  uint32_t symbolCount;

  const uint8_t* Symbol(uint32_t i) const { return base + symbolOffset + kSbinSymbolBytes * uint64_t{i}; }
  // The import table begins right after the last symbol record, so it has no offset of its own:
  // with 3 symbols, import 2 lies 3 symbol records and 2 import records past symbolOffset.
  const uint8_t* Import(uint32_t i) const {
    return base + symbolOffset + kSbinSymbolBytes * uint64_t{symbolCount} + kSbinImportBytes * uint64_t{i};
  }
  // Serves symbols and imports alike, since both records begin with the name's string offset.
  const char* Name(const uint8_t* record) const { return LinkImageName(base, stringOffset, LinkGet32(record)); }
};

Image Open(const uint8_t* image, uint32_t symbolOffset, uint32_t stringOffset) {
  return Image{image, Get64(image + kCodeSizeField), Get64(image + kDataSizeField), symbolOffset, stringOffset,
               LinkGet32(image + kSymbolCountField)};
}

// Relocations follow the header, code and data. The sizes used are the header's, not the codeSize
// a caller passes for its buffer.
const uint8_t* Reloc(const uint8_t* image, uint32_t i) {
  return image + kSbinHeaderBytes + Get64(image + kCodeSizeField) + Get64(image + kDataSizeField) +
         kSbinRelocBytes * uint64_t{i};
}

// Both tests count: a RIP_DATA record whose last word is not 0 is skipped by pass 1 and reported
// by CountAbsoluteRelocs.
bool IsCodeRipData(const uint8_t* r) { return LinkGet32(r + 4) == kRelocRipData && LinkGet32(r + 12) == 0; }

struct Addresses {
  uint64_t code;
  uint64_t data;
  uint64_t bss;
};

// Pass 1: the data reference at a relocation record; 0 or its error code.
int64_t BindDataReference(const Image& img, const uint8_t* r, uint8_t* code, uint32_t codeSize,
                          const Addresses& at) {
  const uint32_t s = LinkGet32(r);
  const uint32_t symbol = LinkGet32(r + 8);
  // Starting from 2 reports a site that fails the next test as out of range without touching the
  // code. With codeSize 16, site 8 passes and site 12 does not; the 64-bit sum keeps a huge offset
  // from wrapping.
  int64_t err = 2;
  uint64_t addend = 0;
  if (uint64_t{s} + 8 <= codeSize && s % 4 == 0) err = ReadAdrpAddPair(code + s, &addend);
  uint64_t base = 0;
  // Without a symbol the base stays 0, and the addend alone counts from the start of the data.
  if (err == 0 && symbol != kSbinNoSymbol) {
    if (symbol >= img.symbolCount) {
      err = 2;
    } else {
      const uint8_t* sym = img.Symbol(symbol);
      const uint32_t section = LinkGet32(sym + 12);
      const uint64_t value = Get64(sym + 16);
      if (section == kSbinSectionData) {
        base = value;
      } else if (section == kSbinSectionBss) {
        // Bss lies directly after the data, so with 0x100 data bytes a bss value of 0x20 becomes
        // base 0x120.
        base = img.dataSize + value;
      } else {
        err = 1;
      }
    }
  }
  if (err != 0) return err;
  // The addend was held in the pair's own immediates, which the patches below overwrite. A second
  // run over the same buffer would take patched bits for an addend, so each buffer is linked once.
  const uint64_t target = at.data + base + addend;
  err = PatchA64AdrpPage(code + s, at.code + s, target);
  if (err == 0) err = PatchA64AddLo12(code + s + 4, target);
  return err;
}

// The target of the first symbol of the kind and exact name, or false.
bool ExactDefinition(const Image& img, uint32_t kind, const char* name, const Addresses& at, uint64_t* target) {
  for (uint32_t i = 0; i < img.symbolCount; ++i) {
    const uint8_t* sym = img.Symbol(i);
    const uint32_t section = LinkGet32(sym + 12);
    // Sections above bss are refused here, which lets the choice below treat whatever is neither
    // code nor data as bss.
    if (LinkGet32(sym + 4) != kind || section > kSbinSectionBss || LinkStrCmp(img.Name(sym), name) != 0) continue;
    const uint64_t value = Get64(sym + 16);
    *target = (section == kSbinSectionCode ? at.code : section == kSbinSectionData ? at.data : at.bss) + value;
    return true;
  }
  return false;
}

// The largest function of the name's base name, with its "$$" at the same
// place (of equal sizes the first); a name without "$$" or beginning with
// it has none.
bool VersionedDefinition(const Image& img, const char* name, const Addresses& at, uint64_t* target) {
  const char* mark = LinkStrStr(name, "$$");
  if (mark == nullptr || mark == name) return false;
  // For "draw$$2:0i0i" b is 4: "draw$$1:0i" matches, "drawer$$1:0i" fails at s[4]. The parameter
  // descriptors are not compared. The prefix test comes first so that s[b] is read only in a name
  // at least b characters long.
  const auto b = static_cast<uint64_t>(mark - name);
  bool found = false;
  uint64_t bestSize = 0;
  for (uint32_t i = 0; i < img.symbolCount; ++i) {
    const uint8_t* sym = img.Symbol(i);
    if (LinkGet32(sym + 4) != kSbinKindFunction || LinkGet32(sym + 12) != kSbinSectionCode) continue;
    const char* s = img.Name(sym);
    if (LinkStrNCmp(s, name, b) != 0 || s[b] != '$' || s[b + 1] != '$') continue;
    const uint64_t size = Get64(sym + 24);
    // The found test admits a first candidate of size 0; the strict comparison keeps the earlier
    // of equals.
    if (!found || size > bestSize) {
      found = true;
      bestSize = size;
      *target = at.code + Get64(sym + 16);
    }
  }
  return found;
}

// The index of the C import of the name's base name, or -1.
int64_t CImportIndex(const char* name, const char* const* names, const uint64_t* lengths, int64_t count) {
  if (names == nullptr || lengths == nullptr) return -1;
  const uint64_t l = SymbolBaseLength(name);
  for (int64_t i = 0; i < count; ++i) {
    // A null entry is passed over but keeps its index, because the result selects the veneer or
    // slot of the same number.
    if (names[i] != nullptr && LinkNameEquals(names[i], lengths[i], name, l) != 0) return i;
  }
  return -1;
}

const char* CodeRelocReason(int64_t r) {
  if (r == 1) return "not a bl / adrp+add / adrp+ldr|str word";
  if (r == 2) return "displacement out of range";
  return "misaligned target or slot";
}

}  // namespace

// Sites are checked against the codeSize parameter. A result of 1 can still leave imports unbound:
// those not undertaken only raise the closing warning, and deferred thread-local ones are skipped
// silently.
int64_t LeafLinkImports(const uint8_t* image, uint8_t* code, uint32_t codeSize, uint32_t symbolOffset,
                        uint32_t stringOffset, uint64_t codeAddress, uint64_t dataAddress,
                        const char* messagePrefix, const char* const* cImportNames,
                        const uint64_t* cImportNameLengths, int64_t cImportCount, uint64_t veneerAddress,
                        const uint64_t* stubbedOffsets, int64_t stubbedCount, uint64_t entryStubAddress,
                        uint64_t gotAddress) {
  const Image img = Open(image, symbolOffset, stringOffset);
  const Addresses at{codeAddress, dataAddress, dataAddress + img.dataSize};

  const uint32_t relocCount = LinkGet32(image + kRelocCountField);
  for (uint32_t i = 0; i < relocCount; ++i) {
    const uint8_t* r = Reloc(image, i);
    if (!IsCodeRipData(r)) continue;
    const int64_t err = BindDataReference(img, r, code, codeSize, at);
    if (err != 0) {
      (void)platform_fprintf(platform_stderr, "%s: RELOC_RIP_DATA at code+0x%x (symbol %u): %s\n", messagePrefix,
                             LinkGet32(r), LinkGet32(r + 8),
                             err == 1 ? "not an adrp+add pair / not a data symbol" : "slot or target out of range");
      return 0;
    }
  }

  const uint32_t importCount = LinkGet32(image + kImportCountField);
  uint32_t unhandled = 0;
  for (uint32_t i = 0; i < importCount; ++i) {
    const uint8_t* rec = img.Import(i);
    const uint32_t flags = LinkGet32(rec + 8);
    const uint32_t site = LinkGet32(rec + 12);
    if ((flags & kImportPcrel) == 0 && !(cImportCount > 0 && IsBlImportSite(rec, code, codeSize) != 0)) {
      unhandled += 1;
      continue;
    }
    const char* name = img.Name(rec);
    if (name[0] == 0) {
      (void)platform_fprintf(platform_stderr, "%s: PCREL import #%u at code+0x%x has an empty name\n",
                             messagePrefix, i, site);
      return 0;
    }
    const uint32_t kind = flags & kImportKindMask;
    if (kind == kSbinKindTls && g_LeafDeferTlsImports != 0) continue;

    uint64_t target = 0;
    // The module's own definitions are tried before C imports, so a local function hides a C
    // import of the same base name.
    bool found = ExactDefinition(img, kind, name, at, &target);
    if (!found && kind == kSbinKindFunction) found = VersionedDefinition(img, name, at, &target);
    if (!found && kind == kSbinKindFunction && cImportCount > 0) {
      const int64_t c = CImportIndex(name, cImportNames, cImportNameLengths, cImportCount);
      if (c >= 0) {
        found = true;
        // C import 3 is reached at veneerAddress + 384.
        target = veneerAddress + kVeneerBytes * static_cast<uint64_t>(c);
      }
    }
    if (!found && kind == kSbinKindData && cImportCount > 0 && gotAddress != 0) {
      const int64_t c = CImportIndex(name, cImportNames, cImportNameLengths, cImportCount);
      if (c >= 0) {
        // ADRP Xd, page(slot) / ADD Xd, Xn, #lo becomes ADRP Xd, page(slot) /
        // LDR Xd, [Xn, #lo]: the register receives what the slot holds.
        const uint64_t g = gotAddress + kSlotBytes * static_cast<uint64_t>(c);
        const bool pair = uint64_t{site} + 8 <= codeSize && site % 4 == 0;
        // A site off a word or past the code yields 0, which fails the add test, so the code is
        // not read there.
        const uint32_t w2 = pair ? LinkGet32(code + site + 4) : 0;
        int64_t r = (w2 & kAddMask) == kAdd ? 0 : 1;
        if (r == 0 && g % kSlotBytes != 0) {
          // The load's offset is scaled by 8: a slot off 8 cannot be reached.
          (void)platform_fprintf(platform_stderr, "%s: C data import '%s' at code+0x%x: misaligned target or slot\n",
                                 messagePrefix, name, site);
          return 0;
        }
        if (r == 0) r = PatchA64AdrpPage(code + site, codeAddress + site, g);
        if (r != 0) {
          (void)platform_fprintf(platform_stderr, "%s: C data import '%s' at code+0x%x: not an adrp+add pair\n",
                                 messagePrefix, name, site);
          return 0;
        }
        // Both registers come from the add word saved in w2, while its immediate is dropped, so an
        // addend there has no effect. A slot at 0x12345678 gives offset 0x678, encoded as 0x678 /
        // 8 = 0xCF.
        LinkStoreU32(code + site + 4, static_cast<uint32_t>(LinkA64LdrX(w2 & 0x1F, (w2 >> 5) & 0x1F,
                                                                        static_cast<int64_t>(g & 0xFFF))));
        // The site is complete; going on would patch the new load again as an ordinary reference.
        continue;
      }
    }
    if (!found) {
      (void)platform_fprintf(platform_stderr,
                             "%s: unresolved PCREL import '%s' at code+0x%x (not defined in this module)\n",
                             messagePrefix, name, site);
      return 0;
    }
    // A function address that escapes as a pointer points at the function's
    // entry stub, through which C callers enter with a thread context.
    if (stubbedCount > 0 && stubbedOffsets != nullptr && kind == kSbinKindFunction &&
        IsAdrpImportSite(rec, code, codeSize) != 0 && target >= codeAddress) {
      // Only address-taking sites get here, so direct calls keep the function itself as target.
      // The test above that target is not below codeAddress keeps the subtraction from wrapping. A
      // match at k = 2 gives entryStubAddress + 32.
      for (int64_t k = 0; k < stubbedCount; ++k) {
        if (target - codeAddress == stubbedOffsets[k]) {
          target = entryStubAddress + kEntryStubBytes * static_cast<uint64_t>(k);
          break;
        }
      }
    }
    const int64_t r = PatchA64CodeReloc(code, codeSize, site, codeAddress, target);
    if (r != 0) {
      (void)platform_fprintf(platform_stderr, "%s: PCREL import '%s' at code+0x%x: %s\n", messagePrefix, name, site,
                             CodeRelocReason(r));
      return 0;
    }
  }
  if (unhandled > 0) {
    (void)platform_fprintf(platform_stderr,
                           "%s: WARNING %u non-PCREL imports present, not resolved by the leaf linker\n",
                           messagePrefix, unhandled);
  }
  return 1;
}

// Offset 0 is a valid answer, so callers must test for a negative result, not for zero. A chain
// symbol anywhere in the table wins over the prologue test, which alone reads code.
int64_t FindModuleInitChain(const uint8_t* image, const uint8_t* code, uint64_t codeSize, uint32_t symbolOffset,
                            uint32_t stringOffset, int64_t allowPrologue) {
  const Image img = Open(image, symbolOffset, stringOffset);
  for (uint32_t i = 0; i < img.symbolCount; ++i) {
    const uint8_t* sym = img.Symbol(i);
    if (LinkGet32(sym + 4) == kSbinKindFunction && LinkGet32(sym + 12) == kSbinSectionCode &&
        LinkStrCmp(img.Name(sym), kChainSymbol) == 0) {
      return static_cast<int64_t>(Get64(sym + 16));
    }
  }
  if (allowPrologue != 0 && IsInitChainPrologue(code, codeSize) != 0) return 0;
  return -1;
}

// Answers yes or no despite the name; the count appears only in the message. An image without
// relocations gives 1.
int64_t CountAbsoluteRelocs(const uint8_t* image, const char* messagePrefix) {
  const uint32_t relocCount = LinkGet32(image + kRelocCountField);
  uint32_t other = 0;
  for (uint32_t i = 0; i < relocCount; ++i) other += IsCodeRipData(Reloc(image, i)) ? 0 : 1;
  if (other == 0) return 1;
  (void)platform_fprintf(platform_stderr,
                         "%s: %u relocations other than code RELOC_RIP_DATA (absolute pointers need load-time "
                         "rebasing: not supported yet)\n",
                         messagePrefix, other);
  return 0;
}

}  // namespace zav::link

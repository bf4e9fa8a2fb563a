// The leaf linker over hand-made ARM64 images: data references by symbol
// section, imports bound to exact, versioned and C definitions, C data
// slots, entry stubs, deferred thread-local imports, every message, the
// initialiser chain and the relocation count; patched words are
// cross-checked against llvm-mc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/arm64/leaf_linker.h"
#include "tests/codegen/llvm_mc_check.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link {
namespace {

using test::SbinBuilder;

// All five bases are 4 KiB aligned, so the low 12 bits of a target are those of its offset alone,
// and each region lies on a different page from the code, so the adrp words must change when they
// are patched.
constexpr uint64_t kCodeAt = 0x100004000;
constexpr uint64_t kDataAt = 0x100010000;
constexpr uint64_t kVeneerAt = 0x100020000;
constexpr uint64_t kStubAt = 0x100030000;
constexpr uint64_t kGotAt = 0x100040000;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kNop = 0xD503201F;
// This kind also goes on adrp sites further down: the word at the site, not the import's flags,
// decides whether a branch or an address pair is patched.
constexpr uint32_t kBlImport = kImportPcrel | kSbinKindFunction;
constexpr uint32_t kAddressImport = kBlImport | kImportAddress;

// Both encoders leave the immediate zero for the linker to fill in. A test that needs a stored
// addend ors it in at bit 10, where the 12-bit immediate of the add starts.
uint32_t Adrp(uint32_t reg) { return 0x90000000 | reg; }
uint32_t Add(uint32_t d, uint32_t n) { return 0x91000000 | (n << 5) | d; }

// The writer's side of one call: C imports, entry stubs and slots.
struct Writer {
  // The position in this list picks both the veneer, 128 bytes apart from kVeneerAt, and the data
  // slot, 8 bytes apart from kGotAt. Reordering the names in a test therefore moves its expected
  // targets.
  std::vector<std::string> cNames;
  // Code offsets of functions that have an entry stub. The position picks a 16-byte stub: entry 3
  // is at kStubAt + 48.
  std::vector<uint64_t> stubbed;
  // Zero means that there are no slots, and then a C data import cannot be bound.
  uint64_t got = 0;
};

// Holds one module in two forms: the builder keeps the words as written, while code is the
// separate copy that the linker patches. Comparing code with b.code after a run therefore shows
// whether anything was written.
struct Leaf {
  SbinBuilder b;
  std::vector<uint8_t> image;
  std::vector<uint8_t> code;
  std::string err;

  // The 0x200 data bytes also fix where the bss starts: a bss symbol at 0x10 is expected at
  // kDataAt + 0x210.
  Leaf() {
    b.h = MakeSbinObjectHeader(kSbinArchArm64);
    b.data.assign(0x200, 0);
  }
  // Replaces the whole code, so sites and symbol values in a test are byte offsets into this list:
  // word 3 is at 0xC.
  void Code(const std::vector<uint32_t>& words) {
    b.code.assign(words.size() * 4, 0);
    for (size_t i = 0; i < words.size(); ++i) LinkStoreU32(b.code.data() + 4 * i, words[i]);
  }
  // Takes a byte offset and reads the patched copy, which is empty until Layout or Run has filled
  // it.
  uint32_t Word(uint64_t at) const { return LinkGet32(code.data() + at); }
  // Serialises the builder afresh and resets code to the unpatched words. The returned offsets
  // belong to this image, so call it again after each change to the builder.
  SbinLayout Layout() {
    image = b.Bytes();
    SbinHeader h{};
    EXPECT_TRUE(DecodeSbinHeader(image.data(), image.size(), &h));
    code.assign(image.begin() + kSbinHeaderBytes, image.begin() + kSbinHeaderBytes + h.codeSize);
    return SbinPartOffsets(h);
  }
  // Links a fresh image and returns the linker's result, with its standard error left in err. The
  // name pointers borrow from w, which must outlive the call. Empty lists are passed as null with
  // a count of zero.
  int64_t Run(const char* prefix = "SbinToMachO", const Writer& w = Writer{}) {
    const SbinLayout l = Layout();
    std::vector<const char*> names;
    std::vector<uint64_t> lengths;
    for (const std::string& n : w.cNames) {
      names.push_back(n.c_str());
      lengths.push_back(n.size());
    }
    // Neither result the tests expect, 1 or 0, so a call that never stored its result cannot pass
    // for one.
    int64_t result = -1;
    err = zav_test::Capture(2, [&] {
      result = LeafLinkImports(image.data(), code.data(), static_cast<uint32_t>(code.size()),
                               static_cast<uint32_t>(l.symbols), static_cast<uint32_t>(l.strings), kCodeAt, kDataAt,
                               prefix, names.empty() ? nullptr : names.data(),
                               lengths.empty() ? nullptr : lengths.data(), static_cast<int64_t>(names.size()),
                               kVeneerAt, w.stubbed.empty() ? nullptr : w.stubbed.data(),
                               static_cast<int64_t>(w.stubbed.size()), kStubAt, w.got);
    });
    return result;
  }
};

// The ADRP + ADD pair at a site of the code, as llvm-mc must read it.
std::string PairText(uint32_t reg, uint64_t site, uint64_t target) {
  // An adrp counts in pages from the page of its own site. For site 8 and target kDataAt + 0x48
  // the delta is 0x100010000 - 0x100004000 = 0xC000, printed as 49152, and the add carries 0x48.
  const int64_t delta = static_cast<int64_t>((target & ~0xFFFull) - ((kCodeAt + site) & ~0xFFFull));
  char text[96];
  std::snprintf(text, sizeof text, "adrp x%u, #%lld; add x%u, x%u, #0x%llx", reg, static_cast<long long>(delta),
                reg, reg, static_cast<unsigned long long>(target & 0xFFF));
  return text;
}

TEST(LeafLinker, DataReferencesReachTheirData) {
  Leaf f;
  // stored addends: 0x18 (no symbol), 8 (data symbol at 0x40), 0 (bss at 0x10)
  f.Code({Adrp(0), Add(0, 0) | (0x18 << 10), Adrp(1), Add(1, 1) | (8 << 10), Adrp(2), Add(2, 2), kNop});
  // Symbols are numbered in the order they are added, and the records below refer to them by that
  // number: table is 0, zeros is 1.
  f.b.Symbol("table", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x40, 16);
  f.b.Symbol("zeros", kSbinKindData, kSbinGlobal, kSbinSectionBss, 0x10, 16);
  f.b.Reloc(0, kRelocRipData, kSbinNoSymbol, 0).Reloc(8, kRelocRipData, 0, 0).Reloc(16, kRelocRipData, 1, 0);
  f.b.Reloc(24, kRelocAbs64, kSbinNoSymbol, 1);  // not a code data reference: skipped
  ASSERT_EQ(f.Run(), 1) << f.err;
  EXPECT_EQ(f.err, "");
  // Each target is section base + symbol value + stored addend: 0 + 0x18, then 0x40 + 8 = 0x48,
  // then 0x200 + 0x10 + 0 = 0x210 because the bss follows the data.
  const uint64_t targets[] = {kDataAt + 0x18, kDataAt + 0x48, kDataAt + 0x210};
  std::vector<codegen_test::ArmRow> rows;
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(f.Word(8 * k), LinkA64Adrp(k, kCodeAt + 8 * k, targets[k])) << k;
    // The final low 12 bits replace the stored addend instead of being added to it: the second add
    // ends with 0x48, not 0x50.
    EXPECT_EQ(f.Word(8 * k + 4), Add(k, k) | static_cast<uint32_t>((targets[k] & 0xFFF) << 10)) << k;
    rows.push_back({{f.Word(8 * k), f.Word(8 * k + 4)}, PairText(k, 8 * k, targets[k])});
  }
  EXPECT_EQ(f.Word(24), kNop);
  // The comparison with llvm-mc is an extra check, skipped where the tool is not found; the word
  // checks above still run.
  if (zav_test::LlvmMc() != nullptr) codegen_test::CheckArmRows(rows);
}

// Each row breaks one condition: a symbol in the code section, a pair whose add would lie past the
// end, a symbol number with no symbol, a site off 4, a second word that is no add, and a target
// out of reach. 4294967295 is kSbinNoSymbol printed as an unsigned number.
TEST(LeafLinker, DataReferenceFailures) {
  struct Row {
    std::vector<uint32_t> words;
    uint32_t site, symbol;
    uint32_t symbolSection;
    std::string message;
  };
  const std::string head = "SbinToElfArm64: RELOC_RIP_DATA at code+0x";
  const Row rows[] = {
      {{Adrp(0), Add(0, 0)}, 0, 0, kSbinSectionCode, head + "0 (symbol 0): not an adrp+add pair / not a data symbol\n"},
      {{kNop, Adrp(0)}, 4, kSbinNoSymbol, kSbinSectionData, head + "4 (symbol 4294967295): slot or target out of range\n"},
      {{Adrp(0), Add(0, 0)}, 0, 1, kSbinSectionData, head + "0 (symbol 1): slot or target out of range\n"},
      {{kNop, Adrp(0), Add(0, 0)}, 2, kSbinNoSymbol, kSbinSectionData,
       head + "2 (symbol 4294967295): slot or target out of range\n"},
      {{Adrp(0), kNop}, 0, kSbinNoSymbol, kSbinSectionData,
       head + "0 (symbol 4294967295): not an adrp+add pair / not a data symbol\n"},
      // a data symbol 4 GiB past the code: beyond the adrp's reach
      {{Adrp(0), Add(0, 0)}, 0, 0, 0x100, head + "0 (symbol 0): slot or target out of range\n"},
  };
  for (const Row& r : rows) {
    Leaf f;
    f.Code(r.words);
    // 0x100 is a marker of this table, not a section: it asks for a data symbol with the value
    // 0x100000000. With the 0xC000 between code and data, that is just beyond the 4 GiB an adrp
    // spans.
    const bool far = r.symbolSection == 0x100;
    f.b.Symbol("x", kSbinKindData, kSbinGlobal, far ? kSbinSectionData : r.symbolSection, far ? 0x100000000 : 0, 8);
    f.b.Reloc(r.site, kRelocRipData, r.symbol, 0);
    const std::vector<uint8_t> before = f.b.code;
    EXPECT_EQ(f.Run("SbinToElfArm64"), 0) << r.message;
    EXPECT_EQ(f.err, r.message);
    // A refused reference must leave both words alone, so no half-patched pair remains.
    EXPECT_EQ(f.code, before) << r.message;
  }
}

TEST(LeafLinker, ImportsBindToExactThenVersionedDefinitions) {
  Leaf f;
  f.Code({kBl, kBl, kBl, kBl, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop});
  // The three versions of f have sizes 8, 32 and 32. An import of a version that is not defined
  // takes the largest, so f$$2 at 0x28 wins, and f$$3 of equal size does not displace it.
  f.b.Symbol("f$$1", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 8);
  f.b.Symbol("f$$2", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x28, 32);
  f.b.Symbol("f$$3", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x30, 32);  // equal: the earlier stays
  f.b.Symbol("fx$$9", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x38, 64);  // another base name
  f.b.Symbol("g", kSbinKindFunction, kSbinGlobal, 7, 0x00, 64);  // no section of the image: passed over
  f.b.Symbol("g", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x3C, 4);
  // f$$7 has no exact match and falls back to its base name. f$$1 does have one and must keep it
  // although f$$2 is larger. g must pass over its first definition, despite the larger size, and
  // reach 0x3C.
  f.b.Import("f$$7", kBlImport, 0).Import("f$$1", kBlImport, 4).Import("g", kBlImport, 8);
  f.b.Import("f$$2", kSbinKindFunction, 12);  // no flag, no C imports: not handled
  ASSERT_EQ(f.Run(), 1) << f.err;
  EXPECT_EQ(f.err, "SbinToMachO: WARNING 1 non-PCREL imports present, not resolved by the leaf linker\n");
  EXPECT_EQ(f.Word(0), kBl | (0x28 / 4)) << "the largest, of equal sizes the earlier";
  EXPECT_EQ(f.Word(4), kBl | ((0x20 - 4) / 4)) << "exact";
  // A bl holds the distance in words from its own site: (0x3C - 8) / 4 = 13.
  EXPECT_EQ(f.Word(8), kBl | ((0x3C - 8) / 4)) << "the symbol of a section";
  EXPECT_EQ(f.Word(12), kBl) << "left as it was";
  if (zav_test::LlvmMc() != nullptr) {
    codegen_test::CheckArmRows({{{f.Word(0)}, "bl #0x28"}, {{f.Word(4)}, "bl #0x1c"}, {{f.Word(8)}, "bl #0x34"}});
  }
}

// Near misses that must not bind: an empty base name must not match $$g, h must not match hx, and
// a data import must not take the function f.
TEST(LeafLinker, UnresolvedImports) {
  struct Row {
    std::string name;
    uint32_t kind;
    std::string message;
  };
  const Row rows[] = {
      {"$$f", kSbinKindFunction, "SbinToMachO: unresolved PCREL import '$$f' at code+0x0 (not defined in this module)\n"},
      {"h$$1", kSbinKindFunction, "SbinToMachO: unresolved PCREL import 'h$$1' at code+0x0 (not defined in this module)\n"},
      {"f", kSbinKindData, "SbinToMachO: unresolved PCREL import 'f' at code+0x0 (not defined in this module)\n"},
      {"", kSbinKindFunction, "SbinToMachO: PCREL import #1 at code+0x0 has an empty name\n"},
  };
  for (const Row& r : rows) {
    Leaf f;
    f.Code({kBl, kNop});
    f.b.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 4, 4);
    f.b.Symbol("$$g", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 4, 4);
    f.b.Symbol("hx$$1", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 4, 4);
    // This import binds, so the failing one is number 1, counted from zero, as the empty-name
    // message shows.
    f.b.Import("f", kBlImport, 0);
    f.b.Import(r.name, kImportPcrel | r.kind, 0);
    EXPECT_EQ(f.Run(), 0) << r.name;
    EXPECT_EQ(f.err, r.message);
  }
}

// Covers the order of choice for C names: a function defined in the module comes first, then the
// veneer for a call or the slot for data.
TEST(LeafLinker, CImportsVeneersAndSlots) {
  Leaf f;
  f.Code({kBl, kBl, Adrp(1), Add(1, 1), kBl, kNop, kNop, kNop});
  f.b.Symbol("write", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x1C, 4);
  f.b.Import("malloc$$2:0i", kBlImport, 0);   // base name malloc: veneer 1
  f.b.Import("write", kBlImport, 4);           // an exact function wins over the veneer
  f.b.Import("errno_slot", kImportPcrel | kSbinKindData, 8);  // C data: slot 3
  f.b.Import("free", kSbinKindFunction, 16);   // no flag, but a bl: handled with C imports
  Writer w;
  w.cNames = {"write", "malloc", "free", "errno_slot"};
  w.got = kGotAt;
  ASSERT_EQ(f.Run("SbinToMachO", w), 1) << f.err;
  EXPECT_EQ(f.err, "");
  const uint64_t slot = kGotAt + 0x18;
  // LinkA64B encodes a plain b. Exchanging its opcode bits for those of bl keeps the same 26-bit
  // displacement, so the expected word is a call.
  EXPECT_EQ(f.Word(0), LinkA64B(kCodeAt, kVeneerAt + 128) - 0x14000000 + kBl);
  EXPECT_EQ(f.Word(4), kBl | ((0x1C - 4) / 4));
  EXPECT_EQ(f.Word(8), LinkA64Adrp(1, kCodeAt + 8, slot));
  // The add turns into a load: the slot holds the address of the C variable, so the code must read
  // the slot, not compute its address. Name 3 gives offset 3 * 8 = 0x18.
  EXPECT_EQ(f.Word(12), LinkA64LdrX(1, 1, slot & 0xFFF));
  EXPECT_EQ(f.Word(16), LinkA64B(kCodeAt + 16, kVeneerAt + 256) - 0x14000000 + kBl);
  if (zav_test::LlvmMc() != nullptr) {
    const int64_t page = static_cast<int64_t>((slot & ~0xFFFull) - ((kCodeAt + 8) & ~0xFFFull));
    codegen_test::CheckArmRows({
        {{f.Word(0)}, "bl #" + std::to_string(kVeneerAt + 128 - kCodeAt)},
        {{f.Word(8), f.Word(12)}, "adrp x1, #" + std::to_string(page) + "; ldr x1, [x1, #0x18]"},
        {{f.Word(16)}, "bl #" + std::to_string(kVeneerAt + 256 - kCodeAt - 16)},
    });
  }
}

// An adrp that cannot reach the slot, here 8 GiB away, is reported with the same message as a
// wrong pair. The misaligned row matters because a 64-bit ldr stores its offset divided by 8,
// which cannot express 4.
TEST(LeafLinker, CDataImportFailures) {
  struct Row {
    std::vector<uint32_t> words;
    uint64_t got;
    std::string message;
  };
  const Row rows[] = {
      {{Adrp(1), kNop}, kGotAt, "SbinToMachO: C data import 'slot' at code+0x0: not an adrp+add pair\n"},
      {{kNop, Add(1, 1)}, kGotAt, "SbinToMachO: C data import 'slot' at code+0x0: not an adrp+add pair\n"},
      {{Adrp(1), Add(1, 1)}, kCodeAt + 0x200000000, "SbinToMachO: C data import 'slot' at code+0x0: not an adrp+add pair\n"},
      // slots lie 8 bytes apart: one off 8 is never loaded with a cut offset
      {{Adrp(1), Add(1, 1)}, kGotAt + 4, "SbinToMachO: C data import 'slot' at code+0x0: misaligned target or slot\n"},
  };
  for (const Row& r : rows) {
    Leaf f;
    f.Code(r.words);
    f.b.Import("slot", kImportPcrel | kSbinKindData, 0);
    Writer w;
    w.cNames = {"slot"};
    w.got = r.got;
    const std::vector<uint8_t> before = f.b.code;
    EXPECT_EQ(f.Run("SbinToMachO", w), 0) << r.message;
    EXPECT_EQ(f.err, r.message);
    EXPECT_EQ(f.code, before) << r.message;
  }
  // No slots: a C data import is not bound.
  Leaf f;
  f.Code({Adrp(1), Add(1, 1)});
  f.b.Import("slot", kImportPcrel | kSbinKindData, 0);
  // got stays 0 here, so the name is listed among the C imports but has no slot to load from.
  Writer w;
  w.cNames = {"slot"};
  EXPECT_EQ(f.Run("SbinToMachO", w), 0);
  EXPECT_EQ(f.err, "SbinToMachO: unresolved PCREL import 'slot' at code+0x0 (not defined in this module)\n");
}

TEST(LeafLinker, AnAddressTakenReachesTheEntryStub) {
  Leaf f;
  f.Code({Adrp(0), Add(0, 0), kBl, Adrp(2), Add(2, 2), kNop, kNop, kNop});
  f.b.Symbol("cb", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x1C, 4);
  // The same function is imported in three ways: an adrp pair flagged as an address, a bl, and an
  // adrp pair without that flag.
  f.b.Import("cb", kAddressImport, 0).Import("cb", kBlImport, 8).Import("cb", kBlImport, 12);
  Writer w;
  w.cNames = {"puts"};
  w.stubbed = {0x4, 0x8, 0xC, 0x1C};
  ASSERT_EQ(f.Run("SbinToMachO", w), 1) << f.err;
  // cb is at 0x1C, entry 3 of the stubbed list, so its stub is at 3 * 16 = 48.
  const uint64_t stub = kStubAt + 48;
  EXPECT_EQ(f.Word(0), LinkA64Adrp(0, kCodeAt, stub));
  EXPECT_EQ(f.Word(4), Add(0, 0) | ((stub & 0xFFF) << 10));
  EXPECT_EQ(f.Word(8), kBl | ((0x1C - 8) / 4)) << "a call reaches the function itself";
  EXPECT_EQ(f.Word(12), LinkA64Adrp(2, kCodeAt + 12, stub)) << "an adrp at the site, flagged or not";
  if (zav_test::LlvmMc() != nullptr) {
    codegen_test::CheckArmRows({{{f.Word(0), f.Word(4)}, PairText(0, 0, stub)}, {{f.Word(8)}, "bl #0x14"}});
  }
}

TEST(LeafLinker, ThreadLocalImportsAreDeferredOrBoundLikeOthers) {
  // Two definitions share one name, and the ordinary data one comes first, so the import has to be
  // matched by kind as well as by name.
  auto make = [](Leaf* f) {
    f->Code({Adrp(0), Add(0, 0), kNop, kNop});
    f->b.Symbol("tls_v", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x30, 8);
    f->b.Symbol("tls_v", kSbinKindTls, kSbinGlobal, kSbinSectionBss, 0x8, 8);
    f->b.Import("tls_v", kImportPcrel | kSbinKindTls, 0);
  };
  Leaf deferred;
  make(&deferred);
  // The switch is global to the process. It is cleared right after the run, before any check, so
  // that later tests link with deferral off.
  g_LeafDeferTlsImports = 1;
  const int64_t r = deferred.Run();
  g_LeafDeferTlsImports = 0;
  EXPECT_EQ(r, 1);
  EXPECT_EQ(deferred.err, "") << "neither patched nor counted";
  // A deferred import still gives success, with the words at its site exactly as they were
  // written.
  EXPECT_EQ(deferred.code, deferred.b.code);

  Leaf bound;
  make(&bound);
  ASSERT_EQ(bound.Run(), 1) << bound.err;
  EXPECT_EQ(bound.Word(0), LinkA64Adrp(0, kCodeAt, kDataAt + 0x208)) << "the kind-5 symbol in the bss";
}

// The symbol values may lie beyond the two words of code, which lets a tiny image produce distant
// targets. A bl reaches forward to 128 MiB - 4, so 0x8000000 is the first offset out of range. In
// the last row the low bits of the target are 4, which a 64-bit ldr cannot encode.
TEST(LeafLinker, SiteFormFailures) {
  struct Row {
    std::vector<uint32_t> words;
    uint64_t targetOffset;  // of the symbol, from the code start
    std::string reason;
  };
  const Row rows[] = {
      {{0xD2800000, kNop}, 4, "not a bl / adrp+add / adrp+ldr|str word"},  // movz
      {{kBl, kNop}, 0x8000000, "displacement out of range"},
      {{Adrp(0), 0xF9400000}, 0x1004, "misaligned target or slot"},  // ldr x0 of a lo off 8
  };
  for (const Row& r : rows) {
    Leaf f;
    f.Code(r.words);
    f.b.Symbol("far", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, r.targetOffset, 4);
    f.b.Import("far", kBlImport, 0);
    EXPECT_EQ(f.Run("SbinToElfArm64"), 0);
    EXPECT_EQ(f.err, "SbinToElfArm64: PCREL import 'far' at code+0x0: " + r.reason + "\n");
    // In the ldr row the adrp could be encoded, yet it stays unpatched: the second word is refused
    // before the first is written.
    EXPECT_EQ(f.code, f.b.code) << r.reason;
  }
}

TEST(LeafLinker, TheInitialiserChain) {
  Leaf f;
  // The first word is str x30, [sp, #-16]!, which pushes the link register; here it is followed by
  // a nop.
  f.Code({0xF81F0FFE, kNop, kNop, kNop});
  f.b.Symbol("__zav_module_inits", kSbinKindData, kSbinGlobal, kSbinSectionCode, 4, 4);  // not a function
  const SbinLayout l0 = f.Layout();
  // The last argument permits the fallback to the prologue at offset 0. Offset 0 is a valid
  // answer, so nothing found is -1, and callers must not test the result for zero.
  auto find = [&](const SbinLayout& l, int64_t allow) {
    return FindModuleInitChain(f.image.data(), f.code.data(), f.code.size(), static_cast<uint32_t>(l.symbols),
                               static_cast<uint32_t>(l.strings), allow);
  };
  EXPECT_EQ(find(l0, 1), 0) << "the prologue at offset 0";
  EXPECT_EQ(find(l0, 0), -1);
  // The data symbol of the same name is still first in the table and must be skipped; taking it
  // would give 4 instead of 8.
  f.b.Symbol("__zav_module_inits", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 8, 4);
  const SbinLayout l1 = f.Layout();
  EXPECT_EQ(find(l1, 1), 8) << "the symbol before the prologue";
  // The same push of x30 followed by a push of x19 must not be taken for the chain. The symbols
  // are cleared so that the code alone decides.
  f.Code({0xF81F0FFE, 0xF81F0FF3, kNop, kNop});
  f.b.symbols.clear();
  const SbinLayout l2 = f.Layout();
  EXPECT_EQ(find(l2, 1), -1) << "an ordinary function";
}

// The result is a verdict, not the count: 1 when each record is a data reference in the code, 0
// otherwise, with the number given in the message.
TEST(LeafLinker, CountAbsoluteRelocs) {
  Leaf f;
  f.Code({Adrp(0), Add(0, 0)});
  f.b.Reloc(0, kRelocRipData, kSbinNoSymbol, 0);
  f.Layout();
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(CountAbsoluteRelocs(f.image.data(), "SbinToElfArm64"), 1); });
  EXPECT_EQ(err, "");
  // Both new records count: one for its kind, the other because its site is in the data although
  // its kind is the accepted one. The earlier code record does not, hence 2.
  f.b.Reloc(8, kRelocAbs64, kSbinNoSymbol, 1).Reloc(0, kRelocRipData, kSbinNoSymbol, 1);
  // The image is a snapshot, so it must be rebuilt for the new records to be seen.
  f.Layout();
  err = zav_test::Capture(2, [&] { EXPECT_EQ(CountAbsoluteRelocs(f.image.data(), "SbinToElfArm64"), 0); });
  EXPECT_EQ(err,
            "SbinToElfArm64: 2 relocations other than code RELOC_RIP_DATA (absolute pointers need load-time "
            "rebasing: not supported yet)\n");
}

}  // namespace
}  // namespace zav::link

// The passes that bind the module code of a shared object in place: data
// references, the thread-local marks, the sites bound by name and the
// thread-local offsets, each with its failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/elfpe/so_state.h"
#include "tests/link/so_fixture.h"

namespace zav::elfpe::test {
namespace {

using link::kSbinKindData;
using link::kSbinKindFunction;
using link::kSbinKindTls;
using link::kSbinSectionBss;
using link::kSbinSectionCode;
using link::kSbinSectionData;

// Relocation kinds, as SbinBuilder's Reloc takes them. The data-reference pass acts on the first,
// while the thread-local marks and offset passes act on the second.
constexpr uint32_t kRipData = 6, kTlsLe = 7;
constexpr uint32_t kNone = 0xFFFFFFFF;
// Flag bits that are or-ed with a symbol kind to make an import's flags, so one word holds both.
constexpr uint32_t kPcrel = 0x40000000, kAddress = 0x10000000;
constexpr uint32_t kNop = 0xD503201F;

// The page distance is split as adrp encodes it: the two low bits go to bits 29 and 30, the other
// nineteen to bits 5 to 23. Page 7 thus becomes low part 3 and high part 1, the word 0xF0000020
// for x0. The masks also let a wrapped negative distance through.
uint32_t Adrp(uint32_t reg, uint64_t page) {
  return 0x90000000u | static_cast<uint32_t>(page & 3) << 29 | static_cast<uint32_t>((page >> 2) & 0x7FFFF) << 5 |
         reg;
}
// The immediate is not masked, so it must be below 0x1000; a larger one would run into the shift
// bit at bit 22.
uint32_t AddImm(uint32_t d, uint32_t n, uint32_t imm) { return 0x91000000u | imm << 10 | n << 5 | d; }
// The same add with the shift bit set, so the immediate counts in units of 0x1000: imm 1 adds
// 4096.
uint32_t AddHi(uint32_t d, uint32_t n, uint32_t imm) { return 0x91400000u | imm << 10 | n << 5 | d; }
// The immediate must fit in 16 bits, since it is shifted into place without a mask. MovkX16 fills
// bits 16 to 31 of the same register, so the two words together hold a 32-bit value.
uint32_t MovzX16(uint32_t imm) { return 0xD2800010u | imm << 5; }
uint32_t MovkX16(uint32_t imm) { return 0xF2A00010u | imm << 5; }
// The distance counts words from the bl itself and may be negative; the mask keeps its low 26
// bits, so -1 gives 0x97FFFFFF.
uint32_t Bl(int32_t words) { return 0x94000000u | (static_cast<uint32_t>(words) & 0x3FFFFFF); }
constexpr uint32_t kLdrX1X0 = 0xF9400001;  // ldr x1, [x0]
constexpr uint32_t kSubX0 = 0xD1000000;    // sub x0, x0, #0

// A module of the given code words, 0x100 bytes of data, and the image
// plan the passes read.
struct Module {
  SbinBuilder b;
  // The data size matters beyond the data itself: bss begins where the data ends, so with the
  // default a bss symbol at 8 lies at dataOff + 0x108.
  explicit Module(std::vector<uint32_t> words, size_t data = 0x100) {
    for (uint32_t w : words) PutWord(b.code, w);
    b.data.assign(data, 0);
  }
};

// Every expected address in these tests comes from these offsets. Code offset 8 lies at 0x1008, so
// adrp distances count from page 1, and data at 0x8000 is seven pages away. The stub areas lie
// below the code, which makes the distances to them negative.
void Plan(SoWriter& w) {
  w.L.entryStubsOff = 0x600;
  w.L.veneersOff = 0x700;
  w.L.trapStubsOff = 0x900;
  w.L.codeOff = 0x1000;
  w.L.dataOff = 0x8000;
}

// The result starts at -1, which is neither the 1 of a pass that succeeded nor the 0 of one that
// failed, so a pass that never ran matches no expectation.
struct Pass {
  int64_t result = -1;
  std::string err;
};

// Runs a pass with the error stream captured. The inner lambda stores the result by reference,
// because Printed hands back only the text.
template <typename F>
Pass RunPass(F fn) {
  Pass p;
  p.err = Printed([&] { p.result = fn(); });
  return p;
}

// ---- Data references -----------------------------------------------------------

TEST(SoRipData, PairReachesItsSymbolPlusTheStoredOffset) {
  ZAV_NEED_LLVM_MC();
  // The pair's own immediates carry the addend: one page and 0x234 make 0x1234. The two nops put
  // the pair at code offset 8, where the record points.
  Module m({kNop, kNop, Adrp(0, 1), AddImm(0, 0, 0x234)});
  m.b.Symbol("tab", kSbinKindData, 1, kSbinSectionData, 0x20, 8).Reloc(8, kRipData, 0, 0);
  SoCase c(m.b);
  Plan(c.w);
  const Pass p = RunPass([&] { return ApplyRipDataRelocs(c.w); });
  ASSERT_EQ(p.result, 1) << p.err;
  EXPECT_EQ(p.err, "");
  // 0x8000 + 0x20 + 0x1234 = 0x9254, from the page of 0x1008.
  EXPECT_EQ(Disassemble({c.Code(8), c.Code(12)}),
            (std::vector<std::string>{"adrp x0, #32768", "add x0, x0, #596"}));
}

TEST(SoRipData, BssSymbolFollowsTheData) {
  Module m({Adrp(3, 0), AddImm(3, 3, 4)});
  m.b.Symbol("counter", kSbinKindData, 1, kSbinSectionBss, 8, 8).Reloc(0, kRipData, 0, 0);
  SoCase c(m.b);
  Plan(c.w);
  ASSERT_EQ(RunPass([&] { return ApplyRipDataRelocs(c.w); }).result, 1);
  // dataOff + 0x100 + 8 + 4 = 0x810C.
  EXPECT_EQ(c.Code(0), Adrp(3, 7));
  // Page 8 less the site's page 1 gives the 7 above, and 0x10C is the low twelve bits of 0x810C.
  // The 4 comes from the add as it stood before the pass.
  EXPECT_EQ(c.Code(4), AddImm(3, 3, 0x10C));
}

TEST(SoRipData, RecordWithoutSymbolTakesTheStoredOffsetAlone) {
  // Two pages and 0x10 store 0x2010, which counts from the start of the data: 0x8000 + 0x2010 =
  // 0xA010, nine pages past the code's page.
  Module m({Adrp(1, 2), AddImm(1, 1, 0x10)});
  m.b.Reloc(0, kRipData, kNone, 0);
  SoCase c(m.b);
  Plan(c.w);
  ASSERT_EQ(RunPass([&] { return ApplyRipDataRelocs(c.w); }).result, 1);
  EXPECT_EQ(c.Code(0), Adrp(1, 9));  // 0xA010
  EXPECT_EQ(c.Code(4), AddImm(1, 1, 0x10));
}

TEST(SoRipData, DataRecordsAndOtherKindsAreLeftAlone) {
  Module m({Adrp(0, 0), AddImm(0, 0, 0)});
  // The first record has the right kind but its last argument places it in the data; the second is
  // in the code but has another kind. Neither may touch the pair at offset 0, and skipping them
  // still counts as success.
  m.b.Reloc(0, kRipData, kNone, 1).Reloc(0, 1, kNone, 0);
  SoCase c(m.b);
  Plan(c.w);
  ASSERT_EQ(RunPass([&] { return ApplyRipDataRelocs(c.w); }).result, 1);
  EXPECT_EQ(c.Code(0), Adrp(0, 0));
}

TEST(SoRipData, Failures) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    uint32_t site;
    uint32_t symbol;
    uint32_t section;  // of symbol 0
    uint64_t dataOff;
    const char* message;
  };
  // Only symbol 0 exists, so 7 is past the table and kNone names no symbol. The number in the
  // message is 2 for a site or distance that cannot be used, and 1 for a wrong second word or a
  // bad symbol. In the last row the target page 0x100001 is 0x100000 pages from page 1, one more
  // than the 0xFFFFF that adrp can reach forward.
  const Case cases[] = {
      {"the pair's last word outside the code", {kNop, Adrp(0, 0)}, 4, kNone, kSbinSectionData, 0x8000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x4 failed (2)\n"},
      {"a sub after the adrp", {Adrp(0, 0), kSubX0}, 0, kNone, kSbinSectionData, 0x8000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x0 failed (1)\n"},
      {"a misaligned site", {Adrp(0, 0), AddImm(0, 0, 0), kNop}, 2, kNone, kSbinSectionData, 0x8000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x2 failed (2)\n"},
      {"a symbol in the code", {Adrp(0, 0), AddImm(0, 0, 0)}, 0, 0, kSbinSectionCode, 0x8000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x0 failed (1)\n"},
      {"a symbol past the table", {Adrp(0, 0), AddImm(0, 0, 0)}, 0, 7, kSbinSectionData, 0x8000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x0 failed (1)\n"},
      {"data beyond 4 GB", {Adrp(0, 0), AddImm(0, 0, 0)}, 0, kNone, kSbinSectionData, 0x100001000,
       "SbinToSoArm64: RELOC_RIP_DATA at code+0x0 failed (2)\n"},
  };
  for (const Case& k : cases) {
    Module m(k.code);
    m.b.Symbol("s", kSbinKindData, 1, k.section, 0, 8).Reloc(k.site, kRipData, k.symbol, 0);
    SoCase c(m.b);
    Plan(c.w);
    // This must follow Plan, which would otherwise set the data offset back to 0x8000.
    c.w.L.dataOff = k.dataOff;
    // A failed pass must leave the code as it was, so the bytes are kept here and compared after
    // it.
    const std::vector<uint8_t> before(c.w.code, c.w.code + c.w.codeSize);
    const Pass p = RunPass([&] { return ApplyRipDataRelocs(c.w); });
    EXPECT_EQ(p.result, 0) << k.what;
    EXPECT_EQ(p.err, k.message) << k.what;
    EXPECT_EQ(std::vector<uint8_t>(c.w.code, c.w.code + c.w.codeSize), before) << k.what;
  }
}

TEST(SoRipData, PlainReferenceIntoAThreadLocalVariableIsRefused) {
  // The pair's 0x14 lies inside 'tv', which covers 0x10 to 0x17. The record names no symbol, so
  // the variable can be found only from the address the pair reaches.
  Module m({Adrp(0, 0), AddImm(0, 0, 0x14)});
  m.b.Symbol("plain", kSbinKindData, 1, kSbinSectionData, 0, 0x10)
      .Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 0x10, 8)
      .Reloc(0, kRipData, kNone, 0);
  {
    SoCase c(m.b);
    Plan(c.w);
    // A nonzero TLS image size turns the check on; the second block leaves it unset and the same
    // pair is bound.
    c.w.tlsImageSize = 16;
    const Pass p = RunPass([&] { return ApplyRipDataRelocs(c.w); });
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err,
              "SbinToSoArm64: ERROR a plain data reference at code+0x0 points into the tls variable 'tv' (an emit "
              "site without the tls form)\n");
  }
  {
    // Without a TLS image the same pair is bound like any other.
    SoCase c(m.b);
    Plan(c.w);
    const Pass p = RunPass([&] { return ApplyRipDataRelocs(c.w); });
    EXPECT_EQ(p.result, 1) << p.err;
    EXPECT_EQ(c.Code(4), AddImm(0, 0, 0x14));
    EXPECT_EQ(c.Code(0), Adrp(0, 7));
  }
}

TEST(SoRipData, ReferenceBesideAThreadLocalVariableIsBound) {
  // 0x18 is the first byte after 'tv' (0x10 + 8), so the end of a variable's range is exclusive.
  Module m({Adrp(0, 0), AddImm(0, 0, 0x18)});
  m.b.Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 0x10, 8).Reloc(0, kRipData, kNone, 0);
  SoCase c(m.b);
  Plan(c.w);
  c.w.tlsImageSize = 16;
  EXPECT_EQ(RunPass([&] { return ApplyRipDataRelocs(c.w); }).result, 1);
}

// The data base (the data's first byte, which every function and native
// call loads, through the data anchor or no symbol) is no reference into
// a thread-local variable that begins the data; a pair into the same
// variable past its first byte is still refused.
TEST(SoRipData, DataBaseBesideAThreadLocalVariableAtTheDataStartIsBound) {
  struct Row {
    const char* what;
    uint32_t symbol, offset;
    int64_t result;
  };
  const Row rows[] = {
      {"data anchor", 0, 0, 1},
      {"no symbol", kNone, 0, 1},
      {"into the variable", kNone, 4, 0},
  };
  for (const Row& row : rows) {
    Module m({Adrp(9, 0), AddImm(9, 9, row.offset)});
    // The rows name symbols by index, so the anchor has to be added first to be symbol 0. It
    // shares address 0 with 'tv' and has size 0.
    m.b.Symbol("_data_anchor", kSbinKindData, 0, kSbinSectionData, 0, 0)
        .Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 0, 8)
        .Reloc(0, kRipData, row.symbol, 0);
    SoCase c(m.b);
    Plan(c.w);
    c.w.tlsImageSize = 8;
    const Pass p = RunPass([&] { return ApplyRipDataRelocs(c.w); });
    EXPECT_EQ(p.result, row.result) << row.what << ": " << p.err;
  }
}

// ---- Thread-local marks and thread-local imports --------------------------------

TEST(SoTlsMarks, ModuleWithoutRelocationsHasNoMarks) {
  // A null mark table is a normal outcome that comes with success, not a failure; PatchImportSites
  // then treats no site as marked.
  Module m({kNop});
  SoCase c(m.b);
  EXPECT_EQ(BuildTlsMarks(c.w), 1);
  EXPECT_EQ(c.w.tlsMarks, nullptr);
}

TEST(SoTlsMarks, MarkedSiteBindsItsImportAndASiteOutsideTheCodeDoesNot) {
  std::vector<uint32_t> words(70, kNop);
  Module m(words);
  // Of the three records only the first earns a mark. The second sits at 280, the first byte after
  // the 70 words, and the last argument of the third places it in the data.
  m.b.Reloc(0x108, kTlsLe, 0, 0).Reloc(280, kTlsLe, 0, 0).Reloc(0x10, kTlsLe, 0, 1);
  m.b.Import("tv", kPcrel | kSbinKindTls, 0x108);
  {
    SoCase c(m.b);
    Plan(c.w);
    // The marks must be built before the imports are patched, since PatchImportSites looks a
    // thread-local import's site up in them. The table belongs to the writer state, and SoCase
    // frees it when it goes out of scope.
    ASSERT_EQ(BuildTlsMarks(c.w), 1);
    ASSERT_NE(c.w.tlsMarks, nullptr);
    // Word 0x42 of 70: bit 2 of byte 8; nothing else, the data record included.
    for (int i = 0; i < 280 / 32 + 2; ++i) EXPECT_EQ(c.w.tlsMarks[i], i == 8 ? 4 : 0) << "byte " << i;
    // The word at the site is a plain nop, so it is the mark that lets the import through.
    const Pass p = RunPass([&] { return PatchImportSites(c.w); });
    EXPECT_EQ(p.result, 1) << p.err;
  }
  // The same import at the site past the code.
  m.b.imports[0].site = 280;
  SoCase c(m.b);
  Plan(c.w);
  ASSERT_EQ(BuildTlsMarks(c.w), 1);
  const Pass p = RunPass([&] { return PatchImportSites(c.w); });
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.err,
            "SbinToSoArm64: ERROR unresolved tls import 'tv' at code+0x118 (no RELOC_TLS_LE: link the defining "
            "module)\n");
}

TEST(SoTlsMarks, ThreadLocalImportWithoutMarksIsUnresolved) {
  Module m({kNop, kNop});
  // No relocation record exists, so the table stays null and the import cannot be resolved. The
  // message gives the whole name, with the part after the $$ kept.
  m.b.Import("tv$$m", kPcrel | kSbinKindTls, 4);
  SoCase c(m.b);
  Plan(c.w);
  ASSERT_EQ(BuildTlsMarks(c.w), 1);
  const Pass p = RunPass([&] { return PatchImportSites(c.w); });
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.err,
            "SbinToSoArm64: ERROR unresolved tls import 'tv$$m' at code+0x4 (no RELOC_TLS_LE: link the defining "
            "module)\n");
}

// ---- Sites bound by name ------------------------------------------------------------

// The lists the import binding made: entries, trap-bound and C-bound names.
struct Lists {
  std::vector<uint64_t> entries;
  std::vector<const char*> traps;
  std::vector<uint64_t> trapLengths;
  std::vector<const char*> cs;
  std::vector<uint64_t> cLengths;
  // The writer gets bare pointers into these vectors, so the Lists object must outlive the pass
  // and its vectors must not grow after this call.
  void Into(SoWriter& w) {
    w.entries = entries.data();
    w.nEntry = static_cast<int64_t>(entries.size());
    w.trapNames = traps.data();
    w.trapLengths = trapLengths.data();
    w.nTrap = static_cast<int64_t>(traps.size());
    w.cNames = cs.data();
    w.cLengths = cLengths.data();
    w.nC = static_cast<int64_t>(cs.size());
  }
};

// The lists come by reference because the writer still points into them after the return; a copy
// would leave those pointers dangling.
Pass Bind(SoCase& c, Lists& lists) {
  Plan(c.w);
  lists.Into(c.w);
  return RunPass([&] { return PatchImportSites(c.w); });
}

TEST(SoImports, CallOfAModuleFunctionReachesTheFunction) {
  // The function is at 0x10 and the call at 0, four words apart. Both lie in the code, so the
  // distance does not depend on where the plan puts it.
  Module m({Bl(0), kNop, kNop, kNop, kNop});
  m.b.Symbol("f", kSbinKindFunction, 1, kSbinSectionCode, 0x10, 4).Import("f", kSbinKindFunction, 0);
  SoCase c(m.b);
  Lists none;
  ASSERT_EQ(Bind(c, none).result, 1);
  EXPECT_EQ(c.Code(0), Bl(4));
}

TEST(SoImports, AddressOfAModuleFunctionReachesItsEntryStub) {
  ZAV_NEED_LLVM_MC();
  Module m({kNop, kNop, Adrp(2, 0), AddImm(2, 2, 0)});
  m.b.Symbol("f", kSbinKindFunction, 1, kSbinSectionCode, 0x4, 4)
      .Symbol("g", kSbinKindFunction, 1, kSbinSectionCode, 0x8, 4)
      .Import("g", kPcrel | kAddress | kSbinKindFunction, 8);
  SoCase c(m.b);
  // The entry's position in this list, not the symbol's index, chooses the stub. 'g' has the value
  // 0x8, which is entry 1, and stubs are 16 bytes apart: 0x600 + 16 = 0x610.
  Lists lists{{0x4, 0x8}, {}, {}, {}, {}};
  const Pass p = Bind(c, lists);
  ASSERT_EQ(p.result, 1) << p.err;
  // Entry 1: the stub at 0x610, from the page of 0x1008.
  EXPECT_EQ(Disassemble({c.Code(8), c.Code(12)}),
            (std::vector<std::string>{"adrp x2, #-4096", "add x2, x2, #1552"}));
}

TEST(SoImports, AddressOfAFunctionWithoutAnEntryIsRefused) {
  Module m({Adrp(2, 0), AddImm(2, 2, 0)});
  // The import lacks the kAddress flag, yet the adrp at the site makes it an address and not a
  // call. The list holds only 0x0, so 'g' at 0x4 has no stub to point at.
  m.b.Symbol("g", kSbinKindFunction, 1, kSbinSectionCode, 0x4, 4).Import("g", kPcrel | kSbinKindFunction, 0);
  SoCase c(m.b);
  Lists lists{{0x0}, {}, {}, {}, {}};
  const Pass p = Bind(c, lists);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.err, "SbinToSoArm64: ERROR no entry stub for the function address 'g'\n");
}

TEST(SoImports, UndefinedFunctionOnBothListsTakesItsTrapStub) {
  Module m({Bl(0), Bl(0)});
  m.b.Import("puts$$1", kSbinKindFunction, 0).Import("other", kSbinKindFunction, 4);
  SoCase c(m.b);
  // "puts$$1" matches the listed "puts$$2" because only the part before the $$ counts. That name
  // is also on the C list, and the trap list wins. Trap stubs are 12 bytes apart, so index 1 lies
  // at 0x90C.
  Lists lists{{}, {"other", "puts$$2"}, {5, 4}, {"puts", "write"}, {4, 5}};
  const Pass p = Bind(c, lists);
  ASSERT_EQ(p.result, 1) << p.err;
  // Trap stub 1 at 0x90C from 0x1000; trap stub 0 at 0x900 from 0x1004.
  EXPECT_EQ(c.Code(0), Bl((0x90C - 0x1000) / 4));
  // The distance is negative: 0x900 - 0x1004 is -1796 bytes, or -449 words.
  EXPECT_EQ(c.Code(4), Bl((0x900 - 0x1004) / 4));
}

TEST(SoImports, UndefinedFunctionOnTheCListTakesItsVeneer) {
  Module m({kNop, Bl(0)});
  m.b.Import("strlen$$x", kPcrel | kSbinKindFunction, 4);
  SoCase c(m.b);
  // 'strlen' is at index 1 and veneers are 0x80 bytes apart, so its veneer lies at 0x780. The
  // import's $$x suffix plays no part in the match.
  Lists lists{{}, {}, {}, {"write", "strlen"}, {5, 6}};
  ASSERT_EQ(Bind(c, lists).result, 1);
  EXPECT_EQ(c.Code(4), Bl((0x780 - 0x1004) / 4));
}

TEST(SoImports, DataImportReachesItsSymbolInDataOrBss) {
  ZAV_NEED_LLVM_MC();
  Module m({Adrp(0, 0), kLdrX1X0, Adrp(0, 0), AddImm(0, 0, 0)});
  // Three symbols share the name 'd', and the first two must be passed over: one is data by kind
  // but lies in the code, the other lies in the data but is a function. A match needs both the
  // data kind and a data or bss section. The first site also shows that a load can take the low
  // twelve bits in place of an add.
  m.b.Symbol("d", kSbinKindData, 1, kSbinSectionCode, 0x40, 8)
      .Symbol("d", kSbinKindFunction, 1, kSbinSectionData, 0x48, 8)
      .Symbol("d", kSbinKindData, 1, kSbinSectionData, 0x18, 8)
      .Symbol("z", kSbinKindData, 1, kSbinSectionBss, 0x30, 8)
      .Import("d", kPcrel | kSbinKindData, 0)
      .Import("z", kPcrel | kSbinKindData, 8);
  SoCase c(m.b);
  Lists none;
  const Pass p = Bind(c, none);
  ASSERT_EQ(p.result, 1) << p.err;
  // d at 0x8018, z at 0x8000 + 0x100 + 0x30 = 0x8130.
  EXPECT_EQ(Disassemble({c.Code(0), c.Code(4), c.Code(8), c.Code(12)}),
            (std::vector<std::string>{"adrp x0, #28672", "ldr x1, [x0, #24]", "adrp x0, #28672",
                                      "add x0, x0, #304"}));
}

TEST(SoImports, RecordsThatTakeNoPartAreLeftAlone) {
  Module m({kNop, Bl(0)});
  // A data import without the PC-relative flag, and a function import whose
  // high byte carries another flag.
  m.b.Import("nothing", kSbinKindData, 0).Import("slot", 0x20000000 | kSbinKindFunction, 4);
  // Nothing defines either name, so the pass would fail if it tried to bind one; its success shows
  // that both were skipped.
  SoCase c(m.b);
  Lists none;
  ASSERT_EQ(Bind(c, none).result, 1);
  EXPECT_EQ(c.Code(4), Bl(0));
}

TEST(SoImports, Failures) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    const char* name;
    uint32_t flags;
    uint32_t site;
    const char* message;
  };
  // 'cfun' is the only name on the C list and the trap list is empty. Function names are cut at
  // the $$, as in "cfun$$tail", while data names must match whole, so "data$$x" does not find
  // 'data'. The number after "patch failed" is 1 for a wrong second word, 2 for a site outside the
  // code and 3 for a load offset that does not fit: 'odd' is at 0x801C, and its low part 28 is no
  // multiple of the 8 bytes that ldr x1 loads.
  const Case cases[] = {
      {"the address of a C function", {Adrp(0, 0), AddImm(0, 0, 0)}, "cfun$$tail",
       kPcrel | kAddress | kSbinKindFunction, 0,
       "SbinToSoArm64: the address of the C function 'cfun' is not supported\n"},
      {"a function on no list", {Bl(0)}, "nowhere", kPcrel | kSbinKindFunction, 0,
       "SbinToSoArm64: ERROR no veneer for the C import 'nowhere'\n"},
      {"a stale record", {kNop}, "cfun", kPcrel | kSbinKindFunction, 0,
       "SbinToSoArm64: ERROR import 'cfun' at code+0x0 is neither bl nor adrp: a stale import record (a compiler "
       "bug: report it)\n"},
      {"an unresolved data import", {Adrp(0, 0), AddImm(0, 0, 0)}, "missing", kPcrel | kSbinKindData, 0,
       "SbinToSoArm64: unresolved data import 'missing'\n"},
      {"a data name matched only in part", {Adrp(0, 0), AddImm(0, 0, 0)}, "data$$x", kPcrel | kSbinKindData, 0,
       "SbinToSoArm64: unresolved data import 'data$$x'\n"},
      {"an adrp before a nop", {Adrp(0, 0), kNop}, "cfun", kPcrel | kSbinKindFunction, 0,
       "SbinToSoArm64: import 'cfun' at code+0x0: patch failed (1)\n"},
      {"a load whose offset its size cannot hold", {Adrp(0, 0), kLdrX1X0}, "odd", kPcrel | kSbinKindData, 0,
       "SbinToSoArm64: import 'odd' at code+0x0: patch failed (3)\n"},
      {"a site past the code", {kNop}, "cfun", kPcrel | kSbinKindFunction, 4,
       "SbinToSoArm64: import 'cfun' at code+0x4: patch failed (2)\n"},
  };
  for (const Case& k : cases) {
    Module m(k.code);
    m.b.Symbol("data", kSbinKindData, 1, kSbinSectionData, 0x10, 8)
        .Symbol("odd", kSbinKindData, 1, kSbinSectionData, 0x1C, 4)
        .Import(k.name, k.flags, k.site);
    SoCase c(m.b);
    Lists lists{{}, {}, {}, {"cfun"}, {4}};
    // The comparison also covers half-done work: where a valid adrp comes before a bad second
    // word, the adrp must keep its old value too.
    const std::vector<uint8_t> before(c.w.code, c.w.code + c.w.codeSize);
    const Pass p = Bind(c, lists);
    EXPECT_EQ(p.result, 0) << k.what;
    EXPECT_EQ(p.err, k.message) << k.what;
    EXPECT_EQ(std::vector<uint8_t>(c.w.code, c.w.code + c.w.codeSize), before) << k.what;
  }
}

// ---- Thread-local offsets -------------------------------------------------------------

// Symbol 0 the data anchor at 0; symbol 1 a thread-local variable at data
// 0x100 of 0x10 bytes whose slot starts at the given offset.
struct TlsModule {
  Module m;
  // The record's site is fixed at 4, so the words need one filler before the pair. The data is
  // 0x200 bytes, which leaves room for the variable at 0x100 to 0x10F.
  TlsModule(std::vector<uint32_t> words, uint32_t symbol) : m(std::move(words), 0x200) {
    m.b.Symbol("_data_anchor", kSbinKindData, 0, kSbinSectionData, 0, 0)
        .Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 0x100, 0x10)
        .Reloc(4, kTlsLe, symbol, 0);
  }
};

Pass Rewrite(SoCase& c, uint64_t slotOffset) {
  // The writer keeps a pointer to this array, so it is static to outlive the call. It is indexed
  // by symbol, with room for two, and is shared: a second call changes the offsets that an earlier
  // SoCase still points to.
  static uint64_t offsets[2];
  offsets[0] = 0;
  offsets[1] = slotOffset;
  c.w.tlsOffsets = offsets;
  Plan(c.w);
  return RunPass([&] { return RewriteTlsRefs(c.w); });
}

TEST(SoTlsRefs, MovPairTakesTheOffsetInItsHalves) {
  ZAV_NEED_LLVM_MC();
  // The movz holds the data offset 0x105, which is byte 5 of 'tv'. With the slot at 0x12340 the
  // result is 0x12345, whose halves are 0x2345 and 1.
  TlsModule t({kNop, MovzX16(0x105), MovkX16(0)}, kNone);
  SoCase c(t.m.b);
  const Pass p = Rewrite(c, 0x12340);
  ASSERT_EQ(p.result, 1) << p.err;
  EXPECT_EQ(c.Code(4), MovzX16(0x2345));
  EXPECT_EQ(c.Code(8), MovkX16(0x0001));
  EXPECT_EQ(Disassemble({c.Code(4), c.Code(8)}),
            (std::vector<std::string>{"mov x16, #9029", "movk x16, #1, lsl #16"}));
}

TEST(SoTlsRefs, AddendCountsFromTheRecordsSymbol) {
  // Symbol 1 is the base: its value 0x100 plus 4.
  TlsModule t({kNop, MovzX16(4), MovkX16(0)}, 1);
  SoCase c(t.m.b);
  // The target is data 0x104, four bytes into 'tv', so the slot offset 0x20 becomes 0x24.
  ASSERT_EQ(Rewrite(c, 0x20).result, 1);
  EXPECT_EQ(c.Code(4), MovzX16(0x24));
  EXPECT_EQ(c.Code(8), MovkX16(0));
}

TEST(SoTlsRefs, OldAddFormKeepsItsRegistersAndTakesTwentyFourBits) {
  // The two adds store 0 and 0x100, the first byte of 'tv', so the slot offset is written
  // unchanged. Their registers differ (x28 in, x0 out) and have to survive the rewrite.
  TlsModule t({kNop, AddHi(0, 28, 0), AddImm(0, 0, 0x100)}, kNone);
  {
    SoCase c(t.m.b);
    // The largest offset the form can hold, with twelve ones in each add. The second case asks for
    // one more and is refused.
    const Pass p = Rewrite(c, 0xFFFFFF);
    ASSERT_EQ(p.result, 1) << p.err;
    EXPECT_EQ(c.Code(4), AddHi(0, 28, 0xFFF));
    EXPECT_EQ(c.Code(8), AddImm(0, 0, 0xFFF));
  }
  SoCase c(t.m.b);
  const Pass p = Rewrite(c, 0x1000000);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.err,
            "SbinToSoArm64: ERROR tls reference at code+0x4 (old add #hi ; add #lo form) needs TLS offset 0x1000000 > "
            "24 bits: rebuild the module\n");
}

TEST(SoTlsRefs, Failures) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    uint32_t site;
    uint32_t symbol;
    bool symbols;
    const char* message;
  };
  // A record without a symbol counts from symbol 0, so it fails when the table is empty and the
  // message names symbol 0. 0xD2802001 is a movz of the right value into x1, refused because the
  // form requires x16. In the last row 0x110 is the first byte after 'tv' (0x100 + 0x10), so no
  // slot holds it.
  const Case cases[] = {
      {"the pair past the code", {kNop, MovzX16(0x100)}, 4, kNone, true,
       "SbinToSoArm64: ERROR tls reference at code+0x4 outside the code\n"},
      {"a misaligned site", {kNop, MovzX16(0x100), MovkX16(0)}, 6, kNone, true,
       "SbinToSoArm64: ERROR tls reference at code+0x6 outside the code\n"},
      {"another form", {kNop, MovzX16(0x100), kNop}, 4, kNone, true,
       "SbinToSoArm64: ERROR tls reference at code+0x4 is neither movz/movk x16 nor add #hi,lsl 12 ; add #lo\n"},
      {"a movz of another register", {kNop, 0xD2802001, MovkX16(0)}, 4, kNone, true,
       "SbinToSoArm64: ERROR tls reference at code+0x4 is neither movz/movk x16 nor add #hi,lsl 12 ; add #lo\n"},
      {"no symbols", {kNop, MovzX16(0x100), MovkX16(0)}, 4, kNone, false,
       "SbinToSoArm64: ERROR tls reference at code+0x4: bad symbol 0\n"},
      {"a symbol past the table", {kNop, MovzX16(0x100), MovkX16(0)}, 4, 9, true,
       "SbinToSoArm64: ERROR tls reference at code+0x4: bad symbol 9\n"},
      {"past every slot", {kNop, MovzX16(0x110), MovkX16(0)}, 4, kNone, true,
       "SbinToSoArm64: ERROR tls reference at code+0x4 targets data+0x110, outside every tls slot\n"},
  };
  for (const Case& k : cases) {
    Module m(k.code, 0x200);
    if (k.symbols) {
      m.b.Symbol("_data_anchor", kSbinKindData, 0, kSbinSectionData, 0, 0)
          .Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 0x100, 0x10);
    }
    m.b.Reloc(k.site, kTlsLe, k.symbol, 0);
    SoCase c(m.b);
    const std::vector<uint8_t> before(c.w.code, c.w.code + c.w.codeSize);
    // The slot offset 0x40 would fit either form, so each failure comes from the row itself and
    // not from the offset.
    const Pass p = Rewrite(c, 0x40);
    EXPECT_EQ(p.result, 0) << k.what;
    EXPECT_EQ(p.err, k.message) << k.what;
    EXPECT_EQ(std::vector<uint8_t>(c.w.code, c.w.code + c.w.codeSize), before) << k.what;
  }
}

}  // namespace
}  // namespace zav::elfpe::test

// Thread-local storage of Mach-O images: the slot of every thread-local
// variable, the TLS size and its limit, the references patched to their
// slots in both instruction forms, every refusal with its message, the
// image base variable, and the TLS image as a written image carries it.
#include "link/arm64/arm64_code.h"
#include "tests/link/macho_callable_fixture.h"
#include "tests/link/macho_fixture.h"

namespace zav::macho {
namespace {

using test::Arm64Object;
using test::MachOCallable;

constexpr uint32_t kMovzX16 = 0xD2800010, kMovkX16 = 0xF2A00010;

// An object whose main returns; thread-local variables and references are
// added to it.
struct TlsObject : Arm64Object {
  TlsObject() { Function("main"); }
  // A thread-local variable; its index in the symbol table.
  uint32_t Var(const std::string& name, uint64_t value, uint64_t size, uint32_t section = link::kSbinSectionData,
               uint32_t kind = link::kSbinKindTls) {
    Symbol(name, kind, link::kSbinGlobal, section, value, size);
    if (section == link::kSbinSectionData && data.size() < value + size) data.resize(value + size);
    return static_cast<uint32_t>(symbols.size() - 1);
  }
  // movz x16, #lo; movk x16, #hi, lsl #16 with the offset from symbol.
  uint32_t RefMovz(uint64_t encoded, uint32_t symbol) {
    const uint32_t site = Here();
    Reloc(site, link::kRelocTlsLe, symbol, link::kSbinSectionCode);
    Word(kMovzX16 | static_cast<uint32_t>(encoded & 0xFFFF) << 5);
    Word(kMovkX16 | static_cast<uint32_t>((encoded >> 16) & 0xFFFF) << 5);
    return site;
  }
  // add xd, xn, #hi, lsl #12; add xd, xd, #lo.
  uint32_t RefAdd(uint64_t encoded, uint32_t symbol, uint32_t d = 0, uint32_t n = 1) {
    const uint32_t site = Here();
    Reloc(site, link::kRelocTlsLe, symbol, link::kSbinSectionCode);
    Word(0x91400000 | static_cast<uint32_t>((encoded >> 12) & 0xFFF) << 10 | n << 5 | d);
    Word(0x91000000 | static_cast<uint32_t>(encoded & 0xFFF) << 10 | d << 5 | d);
    return site;
  }
};

uint32_t CodeWord(const MachORun& run, uint32_t at) { return link::LinkGet32(run.code + at); }

TEST_F(MachOCallable, SlotsAlignToTheirSizeAndTheTotalToSixteen) {
  const struct {
    std::vector<uint64_t> sizes, slots;
    uint64_t tlsSize;
  } rows[] = {
      {{1, 8, 3, 32}, {0, 8, 16, 32}, 64},
      {{1, 12}, {0, 8}, 32},
      {{1, 17}, {0, 16}, 48},
      {{4, 2, 1, 1}, {0, 4, 6, 7}, 16},
  };
  for (const auto& r : rows) {
    TlsObject b;
    std::vector<uint32_t> index;
    uint64_t at = 0;
    for (size_t k = 0; k < r.sizes.size(); ++k) {
      index.push_back(b.Var("v" + std::to_string(k), at, r.sizes[k]));
      at += r.sizes[k];
    }
    ASSERT_EQ(Phases(b, 4), 1) << err;
    for (size_t k = 0; k < index.size(); ++k) EXPECT_EQ(run.tlsSlot[index[k]], r.slots[k]) << k;
    EXPECT_EQ(run.tlsSize, r.tlsSize);
  }
}

// Kind-5 symbols in bss or of size 0, and other kinds in the data, get no
// slot, and no reference reaches them.
TEST_F(MachOCallable, OnlySizedThreadLocalsInTheDataGetSlots) {
  TlsObject b;
  const uint32_t inBss = b.Var("b", 0, 8, link::kSbinSectionBss);
  const uint32_t empty = b.Var("e", 0, 0);
  const uint32_t plain = b.Var("d", 0, 8, link::kSbinSectionData, link::kSbinKindData);
  const uint32_t v = b.Var("v", 8, 4);
  ASSERT_EQ(Phases(b, 4), 1) << err;
  EXPECT_EQ(run.tlsSlot[inBss] + run.tlsSlot[empty] + run.tlsSlot[plain], 0u);
  EXPECT_EQ(run.tlsSlot[v], 0u);
  EXPECT_EQ(run.tlsSize, 16u);
  const uint32_t targets[] = {inBss, empty, plain};
  for (const uint32_t t : targets) {
    TlsObject c = b;
    const uint32_t site = c.RefMovz(0, t);
    EXPECT_EQ(Phases(c, 4), 0);
    EXPECT_EQ(err, Named("SbinToMachO: ERROR tls reference at code+0x" + std::to_string(site) +
                         " targets data+0x0, outside every tls slot\n"));
  }
}

TEST_F(MachOCallable, TheTlsSizeStaysBelowSixteenMegabytes) {
  const struct {
    uint64_t size;
    const char* message;
  } rows[] = {
      {16777200, nullptr},
      {16777201, "SbinToMachO: the TLS image (16777216 bytes) exceeds 16 MB\n"},
      {16777216, "SbinToMachO: the TLS image (16777216 bytes) exceeds 16 MB\n"},
      {~uint64_t{0}, "SbinToMachO: the TLS image (18446744073709551600 bytes) exceeds 16 MB\n"},
  };
  for (const auto& r : rows) {
    TlsObject b;
    b.Symbol("big", link::kSbinKindTls, link::kSbinGlobal, link::kSbinSectionData, 0, r.size);
    b.data.resize(8);
    const int64_t ok = Phases(b, 4);
    EXPECT_EQ(ok, r.message == nullptr ? 1 : 0) << r.size;
    EXPECT_EQ(err, r.message == nullptr ? "" : Named(r.message)) << r.size;
    if (ok != 0) {
      EXPECT_EQ(run.tlsSize, r.size);
    }
  }
}

// The encoded value is the offset from the reference's symbol; the slot of
// the variable whose bytes hold that target takes its place.
TEST_F(MachOCallable, ReferencesReachTheSlotOfTheVariableTheyPointInto) {
  TlsObject b;
  b.Var("pad", 0, 1);
  const uint32_t a = b.Var("a", 8, 8), c = b.Var("c", 16, 8);
  const uint32_t inner = b.RefMovz(4, a);                 // a + 4
  const uint32_t other = b.RefAdd(12, a, 3, 5);           // past a: c + 4
  const uint32_t anchor = b.RefAdd(16, link::kSbinNoSymbol);  // symbol 0 (main, at 0): c
  const uint32_t first = b.RefMovz(0, 0);
  ASSERT_EQ(Phases(b, 4), 1) << err;
  ASSERT_EQ(run.tlsSlot[a], 8u);
  ASSERT_EQ(run.tlsSlot[c], 16u);
  auto movz = [&](uint32_t site) {
    return (CodeWord(run, site) >> 5 & 0xFFFF) | (CodeWord(run, site + 4) >> 5 & 0xFFFF) << 16;
  };
  auto add = [&](uint32_t site) {
    return (CodeWord(run, site) >> 10 & 0xFFF) << 12 | (CodeWord(run, site + 4) >> 10 & 0xFFF);
  };
  EXPECT_EQ(movz(inner), 12u);
  EXPECT_EQ(add(other), 20u);
  EXPECT_EQ(add(anchor), 16u);
  EXPECT_EQ(movz(first), 0u);
}

// The pair keeps its registers and every other bit; llvm-mc reads what the
// offsets became. A large slot needs both halves.
TEST_F(MachOCallable, PatchedPairsAreTheAssemblyOfTheirSlot) {
  TlsObject b;
  b.Var("big", 0, 0x12340);
  const uint32_t small = b.Var("small", 0x12340, 8);
  const uint32_t m = b.RefMovz(6, small);
  const uint32_t d = b.RefAdd(2, small, 3, 5);
  ASSERT_EQ(Phases(b, 4), 1) << err;
  ASSERT_EQ(run.tlsSlot[small], 0x12340u);
  test::Listing e{0, {"movz x16, #0x2346", "movk x16, #0x1, lsl #16", "add x3, x5, #0x12, lsl #12",
                      "add x3, x3, #0x342"}};
  const uint32_t words[] = {CodeWord(run, m), CodeWord(run, m + 4), CodeWord(run, d), CodeWord(run, d + 4)};
  test::ExpectListing(words, e);
}

// Each row: what breaks the object, and the message. A pointer word that
// ends exactly where a variable starts is no overlap.
TEST_F(MachOCallable, EveryRefusalNamesItsCause) {
  struct Row {
    const char* what;
    void (*make)(TlsObject&);
    std::string message;
  };
  const Row rows[] = {
      {"pointer over the first bytes",
       [](TlsObject& b) {
         b.Var("v", 8, 8);
         b.Reloc(4, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);
       },
       "SbinToMachO: ERROR an absolute pointer initialises the tls variable 'v' (data+0x4): not supported in the "
       "TLS image (initialise it at run time)\n"},
      {"code pointer inside",
       [](TlsObject& b) {
         b.Var("w", 8, 16);
         b.Reloc(16, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData);
       },
       "SbinToMachO: ERROR an absolute pointer initialises the tls variable 'w' (data+0x10): not supported in "
       "the TLS image (initialise it at run time)\n"},
      {"pointer before",
       [](TlsObject& b) {
         b.Var("v", 8, 8);
         b.Reloc(0, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);
       },
       ""},
      {"unresolved import",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Import("v", link::kSbinKindTls | link::kImportPcrel, b.RefMovz(0, 1) + 8);
       },
       "SbinToMachO: ERROR unresolved tls import 'v' at code+0xc (no RELOC_TLS_LE: link the defining module)\n"},
      {"unresolved import without a name",
       [](TlsObject& b) {
         b.imports.push_back(link::SbinImport{0xFFFF, 0, link::kSbinKindTls, 4});
       },
       "SbinToMachO: ERROR unresolved tls import '?' at code+0x4 (no RELOC_TLS_LE: link the defining module)\n"},
      {"resolved import",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Import("v", link::kSbinKindTls | link::kImportPcrel, b.RefMovz(0, 1));
       },
       ""},
      {"past the code",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Reloc(b.Here() - 4, link::kRelocTlsLe, 1, link::kSbinSectionCode);
       },
       "SbinToMachO: ERROR tls reference at code+0x0 outside the code\n"},
      {"misaligned",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Word(kMovzX16).Word(kMovkX16).Word(test::kRet);
         b.Reloc(2, link::kRelocTlsLe, 1, link::kSbinSectionCode);
       },
       "SbinToMachO: ERROR tls reference at code+0x2 outside the code\n"},
      {"neither form",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Word(kMovzX16 | 1).Word(kMovkX16);  // movz x17
         b.Reloc(4, link::kRelocTlsLe, 1, link::kSbinSectionCode);
       },
       "SbinToMachO: ERROR tls reference at code+0x4 is neither movz/movk x16 nor add #hi,lsl 12 ; add #lo\n"},
      {"a movz and an add",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.Word(kMovzX16).Word(0x91000000);
         b.Reloc(4, link::kRelocTlsLe, 1, link::kSbinSectionCode);
       },
       "SbinToMachO: ERROR tls reference at code+0x4 is neither movz/movk x16 nor add #hi,lsl 12 ; add #lo\n"},
      {"bad symbol",
       [](TlsObject& b) {
         b.Var("v", 0, 8);
         b.RefMovz(0, 99);
       },
       "SbinToMachO: ERROR tls reference at code+0x4: bad symbol 99\n"},
      {"no variables at all",
       [](TlsObject& b) { b.RefAdd(0x1008, link::kSbinNoSymbol); },
       "SbinToMachO: ERROR tls reference at code+0x4 targets data+0x1008, outside every tls slot\n"},
      {"image base misaligned",
       [](TlsObject& b) {
         b.Symbol("g_zav_image_base", link::kSbinKindData, link::kSbinGlobal, link::kSbinSectionData, 0x1004, 8);
       },
       "SbinToMachO: g_zav_image_base at data+0x1004 is not 8-aligned\n"},
  };
  for (const Row& r : rows) {
    TlsObject b;
    r.make(b);
    EXPECT_EQ(Phases(b, 4), r.message.empty() ? 1 : 0) << r.what;
    EXPECT_EQ(err, r.message.empty() ? "" : Named(r.message)) << r.what;
  }
}

TEST_F(MachOCallable, TheImageBaseIsADataOffsetAfterTheDataForBss) {
  const struct {
    uint32_t section;
    uint64_t value;
    int64_t offset;
  } rows[] = {{link::kSbinSectionData, 0x1008, 0x1008},
              {link::kSbinSectionBss, 8, 0x108},
              {link::kSbinSectionCode, 8, -1}};
  for (const auto& r : rows) {
    TlsObject b;
    b.data.resize(0x100);
    b.Symbol("g_zav_image_base", link::kSbinKindData, link::kSbinGlobal, r.section, r.value, 8);
    b.Symbol("g_zav_image_base", link::kSbinKindData, link::kSbinGlobal, link::kSbinSectionData, 0x1004, 8);
    ASSERT_EQ(Phases(b, 4), r.offset >= 0 ? 1 : 0) << err;
    if (r.offset >= 0) {
      EXPECT_EQ(run.imageBaseOffset, r.offset);
    }
  }
  TlsObject none;
  ASSERT_EQ(Phases(none, 4), 1) << err;
  EXPECT_EQ(run.imageBaseOffset, -1);
  EXPECT_EQ(run.tlsSize, 0u);
}

TEST_F(MachOCallable, ATlsTableThatCannotBeHadIsNamed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TlsObject b;
  b.Var("v", 0, 8);
  ASSERT_EQ(Phases(b, 3), 1) << err;
  EXPECT_EXIT(test::RunWithoutPages(run, PlaceThreadLocals), testing::ExitedWithCode(0), "SbinToMachO: out of memory for the tls table");
}

// Two modules' t (8 bytes each: one slot, the first one's bytes), a t of
// another size with its own slot, and u, which a reference reaches in its
// middle. A data word past the variables keeps its rebase.
TlsObject TwoModulesOfThreadLocals() {
  TlsObject b;
  b.Var("t", 0, 8);
  const uint32_t second = b.Var("t", 8, 8);
  const uint32_t u = b.Var("u", 16, 4);
  b.Var("t", 20, 4);
  for (size_t i = 0; i < 24; ++i) b.data[i] = static_cast<uint8_t>(0x10 + i);
  b.RefMovz(0, second);
  b.RefAdd(2, u);
  b.data.resize(40);
  b.Reloc(32, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);
  return b;
}

TEST_F(MachOCallable, NamesakesOfOneSizeShareTheirFirstSlot) {
  ASSERT_EQ(Phases(TwoModulesOfThreadLocals(), 4), 1) << err;
  const uint64_t slots[] = {run.tlsSlot[1], run.tlsSlot[2], run.tlsSlot[3], run.tlsSlot[4]};
  EXPECT_EQ(std::vector<uint64_t>(slots, slots + 4), (std::vector<uint64_t>{0, 0, 8, 12}));
  EXPECT_EQ(run.tlsTwin[2], 1);
  EXPECT_EQ(run.tlsTwin[4], -1);
  EXPECT_EQ(run.tlsSize, 16u);
}

TEST_F(MachOCallable, AWrittenImageCarriesTheTlsImageAndItsPatchedReferences) {
  ASSERT_EQ(Write(TwoModulesOfThreadLocals()), 1) << err;
  const test::WrittenImage im(Out());
  const uint64_t code = im.textAddress + kProcessEntryBytes;
  EXPECT_EQ(im.textSize, kProcessEntryBytes + 20);
  // One rebase entry after the code, then the image at the next 16.
  const uint64_t rebase = im.textOffset + ((im.textSize + 3) & ~3ull);
  EXPECT_EQ(test::Le32(im.f, rebase), 32u);
  const uint64_t tls = (rebase - im.textOffset + 4 + 15) / 16 * 16 + im.textOffset;
  const std::vector<uint8_t> expected = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                         0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
  EXPECT_EQ(std::vector<uint8_t>(im.f.begin() + static_cast<long>(tls), im.f.begin() + static_cast<long>(tls) + 16),
            expected);
  EXPECT_EQ(im.Word(code + 4), kMovzX16);  // the second t: slot 0
  EXPECT_EQ(im.Word(code + 8), kMovkX16);
  EXPECT_EQ(im.Word(code + 12), 0x91400020u);              // add x0, x1, #0, lsl #12
  EXPECT_EQ(im.Word(code + 16), 0x91000000u | 10u << 10);  // add x0, x0, #10: u + 2
}

TEST_F(MachOCallable, ObjdumpReadsAnImageWithThreadLocals) {
  if (link::test::ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  ASSERT_EQ(Write(TwoModulesOfThreadLocals()), 1) << err;
  const std::string text = link::test::ShellOutput("llvm-objdump --macho --private-headers '" + Out() + "' 2>&1");
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_NE(text.find("sectname __text"), std::string::npos) << text;
}

}  // namespace
}  // namespace zav::macho

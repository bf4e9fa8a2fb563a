// The ARM64 relocation patchers: the golden words of each field patcher,
// their refusals (form, range, alignment) that leave the bytes untouched,
// the dispatcher's forms, the stored addend of a pair and the prologue
// test; patched words are cross-checked against llvm-mc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "tests/codegen/llvm_mc_check.h"

namespace zav::link {
namespace {

using codegen_test::ArmRow;
using codegen_test::CheckArmRows;

std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) LinkStoreU32(out.data() + 4 * i, words[i]);
  return out;
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at) { return LinkGet32(b.data() + at); }

struct PatchRow {
  uint32_t word;
  uint64_t site, target;
  int64_t rc;
  uint32_t after;  // the word after the call (the old word when refused)
};

TEST(Arm64Patchers, WordAccessIsLittleEndianAndUnaligned) {
  uint8_t b[6] = {0, 0xC0, 0x03, 0x5F, 0xD6, 0};
  EXPECT_EQ(LinkGet32(b + 1), 0xD65F03C0u);
  LinkStoreU32(b + 1, 0x11223344);
  EXPECT_EQ(b[1], 0x44);
  EXPECT_EQ(b[4], 0x11);
  EXPECT_EQ(b[5], 0);
}

TEST(Arm64Patchers, Branch26) {
  const PatchRow rows[] = {
      {0x94000000, 0x1000, 0x2000, 0, 0x94000400},
      {0x94000000, 0x1000, 0x0FFC, 0, 0x97FFFFFF},
      {0x94000000, 0, 0x7FFFFFC, 0, 0x95FFFFFF},
      {0x94000000, 0x8000000, 0, 0, 0x96000000},
      {0x94000000, 0, 0x8000000, 2, 0x94000000},
      {0x94000000, 0x8000004, 0, 2, 0x94000000},
      {0x94000000, 0, 2, 3, 0x94000000},
      {0x94000000, 0, 0x8000002, 3, 0x94000000},  // both: misaligned first
      {0x14000000, 0, 8, 1, 0x14000000},          // b is not bl
      {0x97FFFFFF, 0, 8, 0, 0x94000002},          // only the class is kept
  };
  for (const PatchRow& r : rows) {
    std::vector<uint8_t> b = Words({r.word});
    EXPECT_EQ(PatchA64Branch26(b.data(), r.site, r.target), r.rc) << std::hex << r.site << " " << r.target;
    EXPECT_EQ(Word(b, 0), r.after) << std::hex << r.site << " " << r.target;
  }
}

TEST(Arm64Patchers, AdrpPage) {
  const PatchRow rows[] = {
      {0x90000010, 0x100000FFC, 0x100001000, 0, 0xB0000010},
      {0x90000010, 0x100001000, 0x100000FFC, 0, 0xF0FFFFF0},
      {0x90000010, 0, 0xFFFFFull << 12, 0, 0xF07FFFF0},
      {0x90000010, 0, 0x100000ull << 12, 2, 0x90000010},
      {0x90000010, 0x100000ull << 12, 0, 0, 0x90800010},
      {0x90000010, 0x100001ull << 12, 0, 2, 0x90000010},
      {0x91000210, 0, 0x1000, 1, 0x91000210},  // an add
  };
  for (const PatchRow& r : rows) {
    std::vector<uint8_t> b = Words({r.word});
    EXPECT_EQ(PatchA64AdrpPage(b.data(), r.site, r.target), r.rc) << std::hex << r.site << " " << r.target;
    EXPECT_EQ(Word(b, 0), r.after) << std::hex << r.site << " " << r.target;
  }
}

TEST(Arm64Patchers, AddAndLoadStoreLow12) {
  std::vector<uint8_t> b = Words({0x91000210});
  EXPECT_EQ(PatchA64AddLo12(b.data(), 0x100001234), 0);
  EXPECT_EQ(Word(b, 0), 0x9108D210u);
  b = Words({0xD1000210});  // sub
  EXPECT_EQ(PatchA64AddLo12(b.data(), 0x234), 1);
  b = Words({0x91400210});  // add ..., lsl #12
  EXPECT_EQ(PatchA64AddLo12(b.data(), 0x234), 1);
  EXPECT_EQ(Word(b, 0), 0x91400210u);

  const PatchRow rows[] = {
      {0xF9400200, 0, 0x5238, 0, 0xF9411E00},  // ldr x0, [x16]
      {0xF9400200, 0, 0x5234, 3, 0xF9400200},
      {0x3DC00200, 0, 0x230, 0, 0x3DC08E00},  // ldr q0, [x16]
      {0x3DC00200, 0, 0x238, 3, 0x3DC00200},
      {0x39400200, 0, 0xFFF, 0, 0x397FFE00},  // ldrb w0, [x16]
      {0xB9000200, 0, 0x6, 3, 0xB9000200},    // str w0, [x16]
      {0xFD400200, 0, 0x18, 0, 0xFD400E00},   // ldr d0, [x16]
      {0x91000210, 0, 0x18, 1, 0x91000210},   // an add
  };
  for (const PatchRow& r : rows) {
    b = Words({r.word});
    EXPECT_EQ(PatchA64LdStLo12(b.data(), r.target), r.rc) << std::hex << r.word << " " << r.target;
    EXPECT_EQ(Word(b, 0), r.after) << std::hex << r.word << " " << r.target;
  }
}

TEST(Arm64Patchers, CodeRelocForms) {
  std::vector<uint8_t> code = Words({0x94000000, 0x90000010, 0x91000210, 0x90000001, 0xF9400021, 0x90000002,
                                     0xD2800000, 0x90000003});
  const uint64_t size = code.size();
  const std::vector<uint8_t> before = code;
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 0x1002, 0, 0), 3) << "before looking at the code";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 0, 2, 0), 3) << "a misaligned code address";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 32, 0, 0), 2);
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 28, 0, 0), 2) << "an adrp in the last word";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 20, 0, 0), 1) << "adrp + movz";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 24, 0, 0), 1) << "movz";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 12, 0x100000, 0x5234), 3) << "ldr x1 of a lo not a multiple of 8";
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 0, 0, 0x8000000), 2);
  EXPECT_EQ(code, before) << "refusals write nothing, the adrp of the ldr form included";

  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 0, 0x10000, 0x10040), 0);
  EXPECT_EQ(Word(code, 0), 0x94000010u);
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 4, 0x10000, 0x12345678), 0);
  EXPECT_EQ(Word(code, 4), LinkA64Adrp(16, 0x10004, 0x12345678));
  EXPECT_EQ(Word(code, 8), 0x91000210u | (0x678u << 10));
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 12, 0x10000, 0x20238), 0);
  EXPECT_EQ(Word(code, 12), LinkA64Adrp(1, 0x1000C, 0x20238));
  EXPECT_EQ(Word(code, 16), 0xF9411C21u);
  EXPECT_EQ(PatchA64CodeReloc(code.data(), size, 4, 0, 0x100000000ull << 1), 2) << "beyond ±4 GiB";
}

TEST(Arm64Patchers, TheStoredAddendOfAPair) {
  std::vector<uint8_t> b = Words({0x90000000, 0x91000000});
  EXPECT_EQ(PatchAdrpAddPair(b.data(), 0x12345), 0);
  EXPECT_EQ(Word(b, 0), 0xD0000080u);
  EXPECT_EQ(Word(b, 4), 0x910D1400u);
  uint64_t v = 0;
  EXPECT_EQ(ReadAdrpAddPair(b.data(), &v), 0);
  EXPECT_EQ(v, 0x12345u);

  EXPECT_EQ(PatchAdrpAddPair(b.data(), 0x1FFFFFFFF), 0);
  EXPECT_EQ(ReadAdrpAddPair(b.data(), &v), 0);
  EXPECT_EQ(v, 0x1FFFFFFFFu) << "the page field all ones";
  const std::vector<uint8_t> full = b;
  EXPECT_EQ(PatchAdrpAddPair(b.data(), 0x200000000), 2);
  EXPECT_EQ(b, full);

  // A read followed by a write of what was read gives the same words.
  std::vector<uint8_t> odd = Words({0xF0ABCDE5, 0x913FF8A5});
  const std::vector<uint8_t> oddBefore = odd;
  ASSERT_EQ(ReadAdrpAddPair(odd.data(), &v), 0);
  EXPECT_EQ(PatchAdrpAddPair(odd.data(), v), 0);
  EXPECT_EQ(odd, oddBefore);

  std::vector<uint8_t> notPair = Words({0x90000000, 0xF9400000});
  v = 77;
  EXPECT_EQ(ReadAdrpAddPair(notPair.data(), &v), 1);
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(PatchAdrpAddPair(notPair.data(), 1), 1);
}

TEST(Arm64Patchers, InitChainPrologue) {
  const uint8_t init[] = {0xFE, 0x0F, 0x1F, 0xF8, 0xFD, 0x7B, 0xBF, 0xA9};
  const uint8_t function[] = {0xFE, 0x0F, 0x1F, 0xF8, 0xF3, 0x0F, 0x1F, 0xF8};
  const uint8_t other[] = {0xFD, 0x7B, 0xBF, 0xA9, 0xFE, 0x0F, 0x1F, 0xF8};
  EXPECT_EQ(IsInitChainPrologue(init, 8), 1);
  EXPECT_EQ(IsInitChainPrologue(function, 8), 0);
  EXPECT_EQ(IsInitChainPrologue(other, 8), 0);
  EXPECT_EQ(IsInitChainPrologue(init, 7), 0);
}

TEST(Arm64Patchers, Adrp) {
  EXPECT_EQ(LinkA64Adrp(16, 0x200000, 0x400000), 0x90001010u);
  EXPECT_EQ(LinkA64Adrp(0, 0x2000, 0x1000), 0xF0FFFFE0u);
  EXPECT_EQ(LinkA64Adrp(3, 0x1FFF, 0x2000), 0xB0000003u);
}

// What the patchers write is what llvm-mc encodes for the same instruction.
TEST(Arm64Patchers, PatchedWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  auto patched = [](uint32_t word, auto patch) {
    std::vector<uint8_t> b = Words({word});
    EXPECT_EQ(patch(b.data()), 0);
    return Word(b, 0);
  };
  const std::vector<ArmRow> rows = {
      {{patched(0x94000000, [](uint8_t* p) { return PatchA64Branch26(p, 0x1000, 0x2000); })}, "bl #0x1000"},
      {{patched(0x94000000, [](uint8_t* p) { return PatchA64Branch26(p, 0x1000, 0x0FFC); })}, "bl #-4"},
      {{patched(0x94000000, [](uint8_t* p) { return PatchA64Branch26(p, 0, 0x7FFFFFC); })}, "bl #0x7fffffc"},
      {{patched(0x94000000, [](uint8_t* p) { return PatchA64Branch26(p, 0x8000000, 0); })}, "bl #-0x8000000"},
      {{patched(0x90000010, [](uint8_t* p) { return PatchA64AdrpPage(p, 0x100000FFC, 0x100001000); })},
       "adrp x16, #0x1000"},
      {{patched(0x90000010, [](uint8_t* p) { return PatchA64AdrpPage(p, 0x100001000, 0x100000FFC); })},
       "adrp x16, #-0x1000"},
      {{patched(0x90000010, [](uint8_t* p) { return PatchA64AdrpPage(p, 0, 0xFFFFFull << 12); })},
       "adrp x16, #0xfffff000"},
      {{patched(0x90000010, [](uint8_t* p) { return PatchA64AdrpPage(p, 0x100000ull << 12, 0); })},
       "adrp x16, #-0x100000000"},
      {{patched(0x91000210, [](uint8_t* p) { return PatchA64AddLo12(p, 0x100001234); })}, "add x16, x16, #0x234"},
      {{patched(0xF9400200, [](uint8_t* p) { return PatchA64LdStLo12(p, 0x5238); })}, "ldr x0, [x16, #0x238]"},
      {{patched(0x3DC00200, [](uint8_t* p) { return PatchA64LdStLo12(p, 0x230); })}, "ldr q0, [x16, #0x230]"},
      {{patched(0x39400200, [](uint8_t* p) { return PatchA64LdStLo12(p, 0xFFF); })}, "ldrb w0, [x16, #0xfff]"},
      {{patched(0xFD000200, [](uint8_t* p) { return PatchA64LdStLo12(p, 0x18); })}, "str d0, [x16, #0x18]"},
      {{static_cast<uint32_t>(LinkA64Adrp(16, 0x200000, 0x400000))}, "adrp x16, #0x200000"},
      {{static_cast<uint32_t>(LinkA64Adrp(0, 0x2000, 0x1000))}, "adrp x0, #-0x1000"},
      {{0xD0000080, 0x910D1400}, "adrp x0, #0x12000; add x0, x0, #0x345"},
  };
  CheckArmRows(rows);
}

}  // namespace
}  // namespace zav::link

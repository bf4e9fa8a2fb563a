// The start code of the position-independent image: its words, its checks
// and its report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/elfpe/so_state.h"
#include "tests/link/so_fixture.h"

namespace zav::elfpe::test {
namespace {

// Checks the words that WritePieStart puts in the image for a position-independent start block,
// the line it reports and the inputs it refuses. The fixture fills a writer by hand with a layout,
// three entry points and two exports, so that the expected words can be worked out from those
// offsets. Run calls WritePieStart with its output captured, and the tests then read the image
// back. A test that changes the layout, the relocation cursor or the exports does so before Run,
// because the words are made from them at that moment.
class SoStart : public ::testing::Test {
 protected:
  SoStart() : c_(SbinBuilder{}) {
    SoLayout& l = c_.w.L;
    l.relaOff = 0x3F8;
    l.startOff = 0x1230;
    l.entryStubsOff = 0x1330;
    l.execTableOff = 0x14010;
    l.mainTpOff = 0x418A40;
    // Entry i has its 16-byte stub at entryStubsOff + 16 * i. In this order the export at 0x40 is
    // entry 1 with its stub at 0x1340, and the export at 0x80 is entry 2 with its stub at 0x1350.
    entries_[0] = 0x100;
    entries_[1] = 0x40;
    entries_[2] = 0x80;
    c_.w.entries = entries_;
    c_.w.nEntry = 3;
    Export(0, "set", 0x40);
    Export(1, "run", 0x80);
    // The number of relocations is taken from the cursor: (relaCursor - relaOff) / 24 gives the
    // 560 that the start code loads and the report prints.
    c_.w.relaCursor = c_.w.L.relaOff + 24 * 560;
    c_.MakeImage(0x2000);
  }
  // The count becomes i + 1, so exports are added in rising order of i. The writer keeps the
  // pointer and not the text, so the name must outlive c_; the callers pass literals.
  void Export(int i, const char* name, uint64_t offset) {
    c_.w.expNames[i] = name;
    c_.w.expLengths[i] = std::string(name).size();
    c_.w.expOffsets[i] = offset;
    c_.w.nExp = i + 1;
  }
  int64_t Run(std::string* err) {
    int64_t r = -1;
    *err = Printed([&] { r = WritePieStart(c_.w); });
    return r;
  }
  uint64_t entries_[3];
  SoCase c_;
};

TEST_F(SoStart, WordsOfTheStartCode) {
  ZAV_NEED_LLVM_MC();
  std::string err;
  ASSERT_EQ(Run(&err), 1);
  EXPECT_EQ(err, "SbinToSoArm64: -off pie: _start at 0x1230, 560 RELATIVE entries self-applied\n");
  const std::vector<uint32_t> words = c_.ImageWords(0x1230, 30);
  // The words that carry no address.
  const struct {
    int i;
    uint32_t word;
  } fixed[] = {{0, 0x910003F3}, {1, 0x10000009},  {4, 0xCB0A0129},  {7, 0x8B09016B},  {10, 0xB400012C},
               {11, 0xF940016D}, {12, 0xF940096E}, {13, 0x8B0901AD}, {14, 0x8B0901CE}, {15, 0xF90001AE},
               {16, 0x9100616B}, {17, 0xF100058C}, {18, 0x54FFFF21}, {21, 0xD51BD049}, {22, 0xF9400260},
               {23, 0x91002261}, {28, 0xD2800BC8}, {29, 0xD4000001}};
  for (const auto& f : fixed) EXPECT_EQ(words[f.i], f.word) << "word " << f.i;
  // Words 2 and 3 carry startOff + 4.
  EXPECT_EQ(words[2], 0xD280000Au | 0x1234u << 5);
  EXPECT_EQ(words[3], 0xF2A0000Au);
  const std::vector<std::string> text = {
      "mov x19, sp",
      "adr x9, #0",
      "mov x10, #4660",
      "movk x10, #0, lsl #16",
      "sub x9, x9, x10",
      "mov x11, #1016",
      "movk x11, #0, lsl #16",
      "add x11, x11, x9",
      "mov x12, #560",
      "movk x12, #0, lsl #16",
      "cbz x12, #36",
      "ldr x13, [x11]",
      "ldr x14, [x11, #16]",
      "add x13, x13, x9",
      "add x14, x14, x9",
      "str x14, [x13]",
      "add x11, x11, #24",
      "subs x12, x12, #1",
      "b.ne #-28",
      // adrp at 0x127C (page 1) to 0x418A40 (page 0x418): 0x417 pages.
      "adrp x9, #4288512",
      "add x9, x9, #2624",
      "msr TPIDR_EL0, x9",
      "ldr x0, [x19]",
      "add x1, x19, #8",
      // Export 0 has offset 0x40: entry 1, stub 0x1340, from 0x1290.
      "bl #176",
      // adrp at 0x1294 (page 1) to 0x14010 (page 0x14).
      "adrp x20, #77824",
      "add x20, x20, #16",
      // Export 1: entry 2, stub 0x1350, from 0x129C.
      "bl #180",
      "mov x8, #94",
      "svc #0",
  };
  EXPECT_EQ(Disassemble(words), text);
  // The block is 30 words, 120 bytes. The next word is still zero, so nothing was written past the
  // exit call.
  EXPECT_EQ(c_.Image(0x1230 + 120), 0u);
}

TEST_F(SoStart, HighHalvesOfTheCarriedValues) {
  c_.w.L.relaOff = 0x12345678;
  // A count of 0x10001 has 1 in both halves, so a lost movk would show. The offset lies far
  // outside the 0x2000-byte image, which is fine because the start code carries it as an
  // immediate.
  c_.w.relaCursor = c_.w.L.relaOff + 24 * 0x10001;
  std::string err;
  ASSERT_EQ(Run(&err), 1);
  EXPECT_EQ(c_.Image(0x1230 + 20), 0xD280000Bu | 0x5678u << 5);
  EXPECT_EQ(c_.Image(0x1230 + 24), 0xF2A0000Bu | 0x1234u << 5);
  EXPECT_EQ(c_.Image(0x1230 + 32), 0xD280000Cu | 1u << 5);
  EXPECT_EQ(c_.Image(0x1230 + 36), 0xF2A0000Cu | 1u << 5);
}

TEST_F(SoStart, ThirdExportIsNotCalled) {
  entries_[0] = 0x100;
  // This export matches entry 0 and so has a valid stub at 0x1330, yet the two bl words must stay
  // as they were.
  Export(2, "other", 0x100);
  std::string err;
  ASSERT_EQ(Run(&err), 1);
  // The two calls reach the stubs of the first two exports only.
  EXPECT_EQ(c_.Image(0x1230 + 96), 0x94000000u | (0x1340 - 0x1290) / 4);
  EXPECT_EQ(c_.Image(0x1230 + 108), 0x94000000u | (0x1350 - 0x129C) / 4);
}

TEST_F(SoStart, CallBackwardsWrapsInItsField) {
  c_.w.L.entryStubsOff = 0x200;
  std::string err;
  ASSERT_EQ(Run(&err), 1);
  // The distance is 0x210 - 0x1290 = -0x1080 bytes, or -0x420 words. The mask cuts it to the
  // 26-bit field of bl, 0x3FFFBE0; without it the sign bits would overwrite the opcode.
  const uint32_t back = static_cast<uint32_t>((static_cast<int64_t>(0x210) - 0x1290) / 4) & 0x3FFFFFF;
  EXPECT_EQ(c_.Image(0x1230 + 96), 0x94000000u | back);
}

TEST_F(SoStart, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    void (*setup)(SoWriter&);
    const char* message;
  };
  const Case cases[] = {
      {"one export", [](SoWriter& w) { w.nExp = 1; },
       "SbinToSoArm64: -off pie needs -entry <set_args>,<main>\n"},
      {"no export", [](SoWriter& w) { w.nExp = 0; },
       "SbinToSoArm64: -off pie needs -entry <set_args>,<main>\n"},
      {"first export without a stub", [](SoWriter& w) { w.expOffsets[0] = 0x44; },
       "SbinToSoArm64: -off pie: export 0 has no entry stub\n"},
      {"second export without a stub", [](SoWriter& w) { w.expOffsets[1] = 0x44; },
       "SbinToSoArm64: -off pie: export 1 has no entry stub\n"},
      {"start past 4 GB", [](SoWriter& w) { w.L.startOff = 0x100000000; },
       "SbinToSoArm64: -off pie: image over 4 GB\n"},
      {"relocations past 4 GB",
       [](SoWriter& w) {
         w.L.relaOff = 0x100000000;
         // The cursor moves with the table, so the count stays a plausible 558 and the offset
         // alone is out of range.
         w.relaCursor = w.L.relaOff + 24 * 558;
       },
       "SbinToSoArm64: -off pie: image over 4 GB\n"},
  };
  for (const Case& k : cases) {
    SoCase c{SbinBuilder{}};
    c.w.L = c_.w.L;
    c.w.entries = entries_;
    c.w.nEntry = 3;
    c.w.nExp = 2;
    c.w.expOffsets[0] = 0x40;
    c.w.expOffsets[1] = 0x80;
    c.w.relaCursor = c_.w.relaCursor;
    // The image gets its size before setup changes the writer, so an offset of 4 GB in a case does
    // not affect the allocation.
    c.MakeImage(0x2000);
    k.setup(c.w);
    int64_t r = -1;
    const std::string err = Printed([&] { r = WritePieStart(c.w); });
    EXPECT_EQ(r, 0) << k.what;
    EXPECT_EQ(err, k.message) << k.what;
    EXPECT_EQ(c.image, std::vector<uint8_t>(0x2000, 0)) << k.what;
  }
}

}  // namespace
}  // namespace zav::elfpe::test

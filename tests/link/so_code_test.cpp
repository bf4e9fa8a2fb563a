// The generated code forms of the shared object and the PIE: every word
// against its fixed encoding and against llvm-mc's reading of it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/elfpe/so_state.h"
#include "tests/link/so_fixture.h"

namespace zav::elfpe::test {
namespace {

// A small image plan: the enter routine, the stubs and the code close
// together, as the layout places them.
class SoCode : public ::testing::Test {
 protected:
  SoCode() : c_(SbinBuilder{}) {
    // The parts are packed in the sizes the tests expect: 92 bytes of cache clearing fit before
    // 0x570, two 16-byte entry stubs end at 0x590, two 128-byte veneers at 0x690, two 12-byte trap
    // stubs at 0x6A8, and the four-word trap routine at 0x6B8. Moving one offset changes the
    // branch distances below.
    SoLayout& l = c_.w.L;
    l.enterOff = 0x200;
    l.retStubOff = 0x500;
    l.clearCacheOff = 0x510;
    l.startOff = 0x570;
    l.entryStubsOff = 0x570;
    l.veneersOff = 0x590;
    l.trapStubsOff = 0x690;
    l.trapRoutineOff = 0x6A8;
    l.trapMsgsOff = 0x6B8;
    l.codeOff = 0x1000;
    l.gotOff = 0x4D0;  // in a data segment at 0x4000, as .dynamic's end
    l.gotOff += 0x4000;
    c_.MakeImage(0x2000);
  }
  // GoogleTest builds a new fixture for each test, so writer fields set in one test don't reach
  // the next.
  SoCase c_;
};

TEST_F(SoCode, RetStubIsOneRet) {
  ZAV_NEED_LLVM_MC();
  WriteRetStub(c_.w);
  EXPECT_EQ(c_.Image(0x500), 0xD65F03C0u);
  EXPECT_EQ(Disassemble({c_.Image(0x500)}), std::vector<std::string>{"ret"});
  // The following word is still 0, so the writer stops after its 4 bytes.
  EXPECT_EQ(c_.Image(0x504), 0u);
}

// The routine takes the start in x0 and the length in x1. Line sizes come from CTR_EL0 as 4
// shifted left by a field, so a field of 4 means 64 bytes. Data lines are cleaned first, and the
// dsb must complete that before instruction lines are invalidated, or a fetch could bring old
// bytes back. The last dsb and the isb make the new code visible to this thread.
TEST_F(SoCode, CacheClearRoutineWords) {
  ZAV_NEED_LLVM_MC();
  WriteClearCache(c_.w);
  const std::vector<uint32_t> golden = {
      0xd53b0023, 0xd3504c64, 0xd2800085, 0x9ac420a4, 0x92400c66, 0x9ac620a6, 0x8b010007, 0xd1000488,
      0x8a280009, 0xd50b7b29, 0x8b040129, 0xeb07013f, 0x54ffffa3, 0xd5033b9f, 0xd10004c8, 0x8a280009,
      0xd50b7529, 0x8b060129, 0xeb07013f, 0x54ffffa3, 0xd5033b9f, 0xd5033fdf, 0xd65f03c0};
  const std::vector<uint32_t> words = c_.ImageWords(0x510, 23);
  EXPECT_EQ(words, golden);
  const std::vector<std::string> text = {
      "mrs x3, CTR_EL0", "ubfx x4, x3, #16, #4", "mov x5, #4",       "lsl x4, x5, x4",  "and x6, x3, #0xf",
      "lsl x6, x5, x6",  "add x7, x0, x1",       "sub x8, x4, #1",   "bic x9, x0, x8",  "dc cvau, x9",
      "add x9, x9, x4",  "cmp x9, x7",           "b.lo #-12",        "dsb ish",         "sub x8, x6, #1",
      "bic x9, x0, x8",  "ic ivau, x9",          "add x9, x9, x6",   "cmp x9, x7",      "b.lo #-12",
      "dsb ish",         "isb",                  "ret"};
  EXPECT_EQ(Disassemble(words), text);
  EXPECT_EQ(c_.Image(0x510 + 92), 0u);
}

// A stub leaves its target's address in x17 and branches to the one enter routine shared by all
// stubs.
TEST_F(SoCode, EntryStubReachesItsTargetAndTheEnterRoutine) {
  ZAV_NEED_LLVM_MC();
  uint64_t entries[] = {0x124, 0x2345};
  c_.w.entries = entries;
  c_.w.nEntry = 2;
  WriteEntryStub(c_.w, 0);
  WriteEntryStub(c_.w, 1);
  // Stub 1 at 0x580, its target 0x1000 + 0x2345 = 0x3345: page 3, low 12 bits 0x345.
  EXPECT_EQ(Disassemble(c_.ImageWords(0x580, 4)),
            (std::vector<std::string>{"adrp x17, #12288", "add x17, x17, #837", "b #-904", "nop"}));
  // Stub 0 aims at 0x1000 + 0x124 = 0x1124: page 1, low 12 bits 0x124. Its branch at 0x578 goes
  // back 0x378 bytes to 0x200, or -222 words, which is 0x3FFFF22 in the 26-bit field. The nop
  // fills the stub up to 16 bytes.
  EXPECT_EQ(c_.ImageWords(0x570, 4), (std::vector<uint32_t>{0xB0000011, 0x91049231, 0x17FFFF22, 0xD503201F}));
}

TEST_F(SoCode, CImportVeneerWords) {
  ZAV_NEED_LLVM_MC();
  WriteCImportVeneer(c_.w, 0);
  WriteCImportVeneer(c_.w, 1);
  const std::vector<uint32_t> fixed = {0xa9bf7bfd, 0x910003fd, 0xd10103ff, 0xa9452ba9, 0xa9002be9, 0xa9462ba9,
                                       0xa9012be9, 0xa9472ba9, 0xa9022be9, 0xa9482ba9, 0xa9032be9};
  const std::vector<uint32_t> tail = {0xd63f0200, 0xf9000ea0, 0x910003bf, 0xa8c17bfd, 0xd65f03c0};
  for (uint64_t k = 0; k < 2; ++k) {
    const uint64_t v = 0x590 + 128 * k;
    const std::vector<uint32_t> words = c_.ImageWords(v, 32);
    // Words 11 and 12 load the GOT slot and differ between veneers, so both raw comparisons leave
    // them out and the text below covers them.
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 11), fixed);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 13, words.begin() + 18), tail);
    for (uint64_t i = 18; i < 32; ++i) EXPECT_EQ(words[i], 0xD503201Fu) << "word " << i;
    // GOT slot k at 0x44D0 + 8k, from the adrp at v + 44 (page 0).
    const uint64_t got = 0x44D0 + 8 * k;
    const std::vector<std::string> text = Disassemble(words);
    // Stops here on a short disassembly, since the checks below index into it.
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text[0], "stp x29, x30, [sp, #-16]!");
    EXPECT_EQ(text[1], "mov x29, sp");
    EXPECT_EQ(text[2], "sub sp, sp, #64");
    // After the push, x29 + 16 is the caller's sp, so offset 80 is the caller's sp + 64. Four
    // pairs, up to offset 143, are copied to the new sp, where the C function looks for its stack
    // arguments.
    EXPECT_EQ(text[3], "ldp x9, x10, [x29, #80]");
    EXPECT_EQ(text[4], "stp x9, x10, [sp]");
    EXPECT_EQ(text[9], "ldp x9, x10, [x29, #128]");
    EXPECT_EQ(text[10], "stp x9, x10, [sp, #48]");
    EXPECT_EQ(text[11], "adrp x16, #16384");
    // The slots at 0x44D0 and 0x44D8 share page 4, hence one adrp text for both; the low bits are
    // 1232 and 1240.
    EXPECT_EQ(text[12], "ldr x16, [x16, #" + std::to_string(got & 0xFFF) + "]");
    EXPECT_EQ(text[13], "blr x16");
    // The result is also stored through x21, so x21 must still hold its pointer after the call;
    // the C calling convention preserves it.
    EXPECT_EQ(text[14], "str x0, [x21, #24]");
    EXPECT_EQ(text[15], "mov sp, x29");
    EXPECT_EQ(text[16], "ldp x29, x30, [sp], #16");
    EXPECT_EQ(text[17], "ret");
  }
}

TEST_F(SoCode, TrapStubAndItsMessage) {
  ZAV_NEED_LLVM_MC();
  const char* names[] = {"abcde$$tail", "xy"};
  // The length, not the terminator, ends a name: 5 cuts "abcde$$tail" to "abcde". Each message is
  // 18 characters of prefix, the name and a newline, so 24 and 21 bytes.
  uint64_t lengths[] = {5, 2};
  c_.w.trapNames = names;
  c_.w.trapLengths = lengths;
  c_.w.nTrap = 2;
  WriteTrapStub(c_.w, 0);
  WriteTrapStub(c_.w, 1);
  // Message 0 is 24 bytes from 0x6B8; message 1 follows at 0x6D0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c_.image[0x6B8]), 24 + 21),
            std::string("unresolved import abcde\nunresolved import xy\n"));
  EXPECT_EQ(c_.image[0x6B8 + 45], 0);
  EXPECT_EQ(Disassemble(c_.ImageWords(0x690, 3)),
            (std::vector<std::string>{"adr x1, #40", "mov x2, #24", "b #16"}));
  // From 0x69C the message at 0x6D0 is 52 bytes ahead, and the branch at 0x6A4 is 4 bytes before
  // the shared routine. x1 and x2 are already write's buffer and length, so the routine adds just
  // the descriptor.
  EXPECT_EQ(Disassemble(c_.ImageWords(0x69C, 3)),
            (std::vector<std::string>{"adr x1, #52", "mov x2, #21", "b #4"}));
  EXPECT_EQ(c_.Image(0x694), 0xD2800302u);
}

TEST_F(SoCode, TrapStubUsesTheRememberedMessagePlace) {
  const char* names[] = {"a", "b"};
  uint64_t lengths[] = {1, 1};
  // Message 1 would start at 0x6B8 + 20 = 0x6CC if packed; 0x700 shows that the given place is
  // used.
  uint64_t places[] = {0x6B8, 0x700};
  c_.w.trapNames = names;
  c_.w.trapLengths = lengths;
  c_.w.trapMsgOffs = places;
  c_.w.nTrap = 2;
  WriteTrapStub(c_.w, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c_.image[0x700]), 20), "unresolved import b\n");
  // An adr splits its distance: the low two bits go to bit 29, the rest to bit 5. Here 0x64 gives
  // 0 and 25, so the word is 0x10000321.
  EXPECT_EQ(c_.Image(0x69C), 0x10000000u | ((0x700 - 0x69C) & 3) << 29 | ((0x700 - 0x69C) >> 2) << 5 | 1);
}

TEST_F(SoCode, SharedObjectTrapRoutineCallsWriteAndExit) {
  ZAV_NEED_LLVM_MC();
  // The indexes run against the order of the calls, so a routine that ignored them would branch to
  // the wrong veneers.
  c_.w.writeIndex = 1;
  c_.w.exitIndex = 0;
  WriteTrapRoutine(c_.w);
  // write's veneer at 0x610, _exit's at 0x590.
  EXPECT_EQ(Disassemble(c_.ImageWords(0x6A8, 4)),
            (std::vector<std::string>{"mov x0, #2", "bl #-156", "mov x0, #127", "bl #-292"}));
  EXPECT_EQ(c_.Image(0x6A8), 0xD2800040u);
  EXPECT_EQ(c_.Image(0x6B0), 0xD2800FE0u);
  // The messages begin right after the fourth word, so a longer routine would overwrite them.
  EXPECT_EQ(c_.Image(0x6B8), 0u);
}

// Without veneers, the routine puts the Linux call number in x8: 64 is write and 94 is exit_group,
// which ends every thread. These six words run past 0x6B8, where this layout puts the messages, so
// no trap stub is written here.
TEST_F(SoCode, PieTrapRoutineUsesSystemCalls) {
  ZAV_NEED_LLVM_MC();
  c_.w.pie = 1;
  WriteTrapRoutine(c_.w);
  const std::vector<uint32_t> words = c_.ImageWords(0x6A8, 8);
  EXPECT_EQ(words,
            (std::vector<uint32_t>{0xd2800040, 0xd2800808, 0xd4000001, 0xd2800fe0, 0xd2800bc8, 0xd4000001, 0, 0}));
  EXPECT_EQ(Disassemble(std::vector<uint32_t>(words.begin(), words.begin() + 6)),
            (std::vector<std::string>{"mov x0, #2", "mov x8, #64", "svc #0", "mov x0, #127", "mov x8, #94",
                                      "svc #0"}));
}

}  // namespace
}  // namespace zav::elfpe::test

// The enter routine and the thread-context destructor of Mach-O images:
// every word of the block against the assembly it must be (encoded by
// llvm-mc) and against its fixed words, its length and layout with and
// without a TLS image, the waits and the end of the process that keep a
// thread from running too early or falling into a claim, the block's place
// in the image, and the messages of an overlong form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/macho/detail/enter.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"
#include "tests/fd_capture.h"
#include "tests/link/macho_fixture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

using link::test::SbinBuilder;
using test::Listing;

constexpr uint64_t kText = 0x100004000;
constexpr uint64_t kChain = 0x100;

// A layout whose addresses put something in every low 12 bits the words
// carry, two entry stubs before the routine.
struct EnterCase {
  std::vector<uint8_t> bytes;
  MachORun run;

  EnterCase(uint64_t tlsSize, bool chain, bool barePrologue = false) {
    SbinBuilder b;
    b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
    b.code.assign(0x400, 0);
    if (barePrologue) {
      const uint32_t words[2] = {0xF81F0FFE, 0xD65F03C0};  // str x30, [sp, #-16]!; ret
      std::memcpy(b.code.data(), words, sizeof words);
    }
    b.Symbol("main", link::kSbinKindFunction, 1, link::kSbinSectionCode, 0, 8);
    if (chain) b.Symbol("__zav_module_inits", link::kSbinKindFunction, 0, link::kSbinSectionCode, kChain, 8);
    bytes = b.Bytes();
    test::UseImage(run, bytes);
    MachOLayout& l = run.layout;
    l.textStart = 16384;
    l.textAddress = kText;
    l.cImportAddress = kText + 384;
    l.entryStubAddress = l.cImportAddress + 5 * 128;
    l.enterRoutineAddress = l.entryStubAddress + 2 * 16;
    l.tcDestructorAddress = l.enterRoutineAddress + 896;
    l.codeAddress = l.enterRoutineAddress + 960;
    l.dataConstAddress = 0x10000C000;
    l.dataAddress = 0x100010010;
    l.ownerTableAddress = 0x100017A30;
    l.initFlagAddress = l.ownerTableAddress + 4096;
    l.initDoneAddress = l.initFlagAddress + 8;
    l.keyAddress = l.initFlagAddress + 16;
    l.contextSlotsAddress = l.ownerTableAddress + 8192;
    l.tlsBlocksAddress = 0x100418560;
    l.tlsImageAddress = 0x100008A50;
    static uint64_t entries[2] = {0x40, 0x80};
    run.entries = entries;
    run.entryCount = 2;
    run.cImportCount = 5;
    run.resolvedCount = 5;
    run.keyCreateIndex = 3;
    run.setSpecificIndex = 4;
    run.tlsSize = tlsSize;
  }
};

// Word positions of the form with a TLS image; without one every word from
// 69 on stands 15 places lower.
struct Places {
  bool tls;
  uint32_t At(uint32_t k) const { return tls || k < 54 ? k : k - 15; }
  uint32_t Late() const { return At(168); }  // first word past the ret
  uint32_t Run() const { return Late() + 6; }
  uint32_t Full() const { return Run() + 6; }
  uint32_t Message() const { return Full() + 9; }
  uint32_t MessageWords() const { return static_cast<uint32_t>((sizeof kEnterFullMessage - 1 + 3) / 4); }
  uint32_t End() const { return Message() + MessageWords(); }
};

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "#0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// The routine as its assembly, word by word; the words of the message are
// left out (checked as bytes), so the listing holds the words before it
// and the destructor's are listed on their own.
Listing ExpectedRoutine(const MachORun& run, const Places& p, int64_t chain) {
  const MachOLayout& l = run.layout;
  Listing e{l.enterRoutineAddress, {}};
  auto to = [&](uint32_t word) { return l.enterRoutineAddress + 4 * static_cast<uint64_t>(word); };
  for (const char* t : {"stp x29, x30, [sp, #-496]!", "mov x29, sp", "stp x19, x20, [sp, #16]",
                        "stp x21, x22, [sp, #32]", "stp x23, x24, [sp, #48]", "stp x25, x26, [sp, #64]",
                        "stp x27, x28, [sp, #80]", "stp d8, d9, [sp, #96]", "stp d10, d11, [sp, #112]",
                        "stp d12, d13, [sp, #128]", "stp d14, d15, [sp, #144]"})
    e.Add(t);
  e.AdrpLdr(10, 10, l.keyAddress);
  e.Add("mrs x9, tpidrro_el0");
  e.Add("and x9, x9, #0xfffffffffffffff8");
  e.Add("ldr x21, [x9, x10, lsl #3]");
  e.Branch("cbnz x21,", to(p.At(109)));
  e.AdrpAdd(10, l.ownerTableAddress);
  e.Add("mov x11, #0");
  for (const char* t : {"add x13, x10, x11, lsl #4", "ldar x12, [x13]", "cmp x12, x9"}) e.Add(t);
  e.Branch("b.eq", to(p.At(106)));
  e.Add("add x11, x11, #1");
  e.Add("cmp x11, #256");
  e.Branch("b.lt", to(20));
  e.Add("mov x11, #0");
  for (const char* t : {"add x13, x10, x11, lsl #4", "ldaxr x12, [x13]", "cmp x12, x9"}) e.Add(t);
  e.Branch("b.eq", to(p.At(106)));
  e.Branch("cbz x12,", to(38));
  e.Add("clrex");
  e.Add("add x11, x11, #1");
  e.Add("cmp x11, #256");
  e.Branch("b.lt", to(28));
  e.Branch("b", to(p.Full()));  // word 37: a full table never falls into the claim
  e.Add("stlxr w14, x9, [x13]");
  e.Branch("cbnz w14,", to(28));
  e.AdrpAdd(15, l.contextSlotsAddress);
  e.Add("add x21, x15, x11, lsl #14");
  e.Add("mov x15, x21");
  e.Add("mov x16, #48");
  e.Add("stp xzr, xzr, [x15], #16");
  e.Add("subs x16, x16, #1");
  e.Branch("b.ne", to(45));
  e.AdrpAdd(15, l.codeAddress);
  e.Add("str x15, [x21, #0x288]");
  e.AdrpAdd(15, l.dataAddress);
  e.Add("str x15, [x21, #0x1f8]");
  if (p.tls) {
    e.AdrpAdd(15, l.tlsBlocksAddress);
    e.Add("movz x16, " + Hex(run.tlsSize & 0xFFFF));
    e.Add("movk x16, " + Hex(run.tlsSize >> 16 & 0xFFFF) + ", lsl #16");
    e.Add("add x15, x15, x16");
    e.Add("madd x15, x11, x16, x15");
    e.Add("str x15, [x21, #0x2f0]");
    e.AdrpAdd(12, l.tlsImageAddress);
    e.Add("movz x14, " + Hex(run.tlsSize & 0xFFFF));
    e.Add("movk x14, " + Hex(run.tlsSize >> 16 & 0xFFFF) + ", lsl #16");
    e.Add("ldr x16, [x12], #8");
    e.Add("str x16, [x15], #8");
    e.Add("subs x14, x14, #8");
    e.Branch("b.ne", to(65));
  }
  e.Add("str x21, [x13, #8]");
  for (const char* t : {"stp x0, x1, [sp, #0xa0]", "stp x2, x3, [sp, #0xb0]", "stp x4, x5, [sp, #0xc0]",
                        "stp x6, x7, [sp, #0xd0]", "stp d0, d1, [sp, #0xe0]", "stp d2, d3, [sp, #0xf0]",
                        "stp d4, d5, [sp, #0x100]", "stp d6, d7, [sp, #0x110]", "str x8, [sp, #0x120]",
                        "str x17, [sp, #0x128]"})
    e.Add(t);
  e.AdrpLdr(9, 0, l.keyAddress);
  e.Add("mov x1, x21");
  e.AdrpLdr(16, 16, l.dataConstAddress + 8 * 4);
  e.Add("blr x16");
  e.AdrpAdd(15, l.initFlagAddress);
  e.Add("ldaxr x12, [x15]");
  e.Branch("cbnz x12,", to(p.Late()));  // word 89: a set flag waits for the done word
  e.Add("mov x12, #1");
  e.Add("stlxr w14, x12, [x15]");
  e.Branch("cbnz w14,", to(p.At(88)));
  e.Branch("b", to(p.Run()));  // word 93: the chain, then the done word
  e.Add("clrex");
  e.Add("ldr x17, [sp, #0x128]");
  for (const char* t : {"ldp x0, x1, [sp, #0xa0]", "ldp x2, x3, [sp, #0xb0]", "ldp x4, x5, [sp, #0xc0]",
                        "ldp x6, x7, [sp, #0xd0]", "ldp d0, d1, [sp, #0xe0]", "ldp d2, d3, [sp, #0xf0]",
                        "ldp d4, d5, [sp, #0x100]", "ldp d6, d7, [sp, #0x110]", "ldr x8, [sp, #0x120]"})
    e.Add(t);
  e.Branch("b", to(p.At(109)));
  e.Add("clrex");
  e.Add("ldr x21, [x13, #8]");
  e.Branch("cbz x21,", to(p.At(107)));
  for (const char* t : {"stp x0, x1, [sp, #0x140]", "stp x2, x3, [sp, #0x150]", "stp x4, x5, [sp, #0x160]",
                        "stp x6, x7, [sp, #0x170]", "add x9, sp, #0x1f0"})
    e.Add(t);
  for (int k = 0; k < 7; ++k) {
    e.Add("ldp x10, x11, [x9, #" + std::to_string(16 * k) + "]");
    e.Add("stp x10, x11, [sp, #" + std::to_string(0x180 + 16 * k) + "]");
  }
  for (const char* t :
       {"ldr x9, [x21, #0x2a8]", "str x9, [sp, #0x130]", "ldr x9, [x21, #0x240]", "str x9, [sp, #0x138]",
        "add x9, sp, #0x140", "str x9, [x21, #0x2a8]", "stp d0, d1, [sp, #0xe0]", "stp d2, d3, [sp, #0xf0]",
        "stp d4, d5, [sp, #0x100]", "stp d6, d7, [sp, #0x110]", "ldr x10, [x21, #0x328]", "str x10, [sp, #0x128]",
        "str x9, [x21, #0x328]", "add x10, sp, #0xe0", "str x10, [x21, #0x320]", "ldr x10, [x21, #0x2b0]",
        "str x10, [sp, #0x120]", "mov x10, sp", "str x10, [x21, #0x2b0]", "blr x17", "fmov d0, x0",
        "ldr x9, [sp, #0x130]", "str x9, [x21, #0x2a8]", "ldr x9, [sp, #0x138]", "str x9, [x21, #0x240]",
        "ldr x9, [sp, #0x128]", "str x9, [x21, #0x328]", "ldr x9, [sp, #0x120]", "str x9, [x21, #0x2b0]",
        "ldp d8, d9, [sp, #96]", "ldp d10, d11, [sp, #112]", "ldp d12, d13, [sp, #128]",
        "ldp d14, d15, [sp, #144]", "ldp x19, x20, [sp, #16]", "ldp x21, x22, [sp, #32]",
        "ldp x23, x24, [sp, #48]", "ldp x25, x26, [sp, #64]", "ldp x27, x28, [sp, #80]",
        "ldp x29, x30, [sp], #496", "ret"})
    e.Add(t);
  // The late thread's wait for the done word.
  e.Add("clrex");
  e.AdrpAdd(15, l.initDoneAddress);
  e.Add("ldar x12, [x15]");
  e.Branch("cbz x12,", to(p.Late() + 3));
  e.Branch("b", to(p.At(94)));
  // The chain and the done word.
  if (chain >= 0) {
    e.Branch("bl", l.codeAddress + static_cast<uint64_t>(chain));
  } else {
    e.Add("nop");
  }
  e.AdrpAdd(15, l.initDoneAddress);
  e.Add("mov x12, #1");
  e.Add("stlr x12, [x15]");
  e.Branch("b", to(p.At(94)));
  // A full table: the message on standard error, then the end.
  e.Add("mov x0, #2");
  e.Branch("adr x1,", to(p.Message()));
  e.Add("mov x2, #" + std::to_string(sizeof kEnterFullMessage - 1));
  for (const char* t : {"mov x16, #4", "svc #0x80", "mov x0, #1", "mov x16, #1", "svc #0x80", "brk #0"}) e.Add(t);
  return e;
}

Listing ExpectedDestructor(const MachORun& run) {
  const MachOLayout& l = run.layout;
  Listing e{l.tcDestructorAddress, {}};
  e.AdrpAdd(10, l.ownerTableAddress);
  e.Add("mov x11, #0");
  for (const char* t : {"add x13, x10, x11, lsl #4", "ldr x12, [x13, #8]", "cmp x12, x0"}) e.Add(t);
  e.Branch("b.eq", l.tcDestructorAddress + 4 * 11);
  e.Add("add x11, x11, #1");
  e.Add("cmp x11, #256");
  e.Branch("b.lt", l.tcDestructorAddress + 4 * 3);
  e.Add("ret");
  e.Add("stlr xzr, [x13]");
  e.Add("ret");
  return e;
}

struct FormRow {
  uint64_t tlsSize;
  bool chain;
};

TEST(MachOEnterRoutine, EveryWordIsTheAssemblyItStandsFor) {
  const FormRow rows[] = {{0x12340, true}, {0, true}, {0x12340, false}, {0, false}};
  for (const FormRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.tlsSize) + (r.chain ? " with a chain" : " without a chain"));
    EnterCase c(r.tlsSize, r.chain);
    ASSERT_EQ(BuildEnterRoutine(c.run), 1);
    const Places p{r.tlsSize != 0};
    const Listing e = ExpectedRoutine(c.run, p, r.chain ? static_cast<int64_t>(kChain) : -1);
    ASSERT_EQ(e.texts.size(), p.Message());
    test::ExpectListing(c.run.enterWords, e);
    const Listing d = ExpectedDestructor(c.run);
    ASSERT_EQ(d.texts.size(), 13u);
    test::ExpectListing(c.run.enterWords + kEnterDestructorWord, d);
  }
}

// Length and layout: 168 words with a TLS image, 153 without, then the
// out-of-line pieces and the message, nops up to word 224, the destructor's
// 13 words and nops to the end of the 240.
TEST(MachOEnterRoutine, TheBlockHasItsLengthAndLayout) {
  for (const uint64_t tls : {0x12340ull, 0ull}) {
    EnterCase c(tls, true);
    ASSERT_EQ(BuildEnterRoutine(c.run), 1);
    const Places p{tls != 0};
    const uint32_t* w = c.run.enterWords;
    EXPECT_EQ(p.Late(), tls != 0 ? 168u : 153u);
    EXPECT_EQ(w[p.Late() - 1], 0xD65F03C0u);  // ret
    EXPECT_EQ(w[p.Late() - 2], 0xA8DF7BFDu);  // ldp x29, x30, [sp], #496
    EXPECT_EQ(std::memcmp(w + p.Message(), kEnterFullMessage, sizeof kEnterFullMessage - 1), 0);
    EXPECT_LE(p.End(), kEnterDestructorWord);
    for (uint32_t i = p.End(); i < kEnterDestructorWord; ++i) EXPECT_EQ(w[i], kA64Nop) << i;
    EXPECT_EQ(w[kEnterDestructorWord + 12], 0xD65F03C0u);
    for (uint32_t i = kEnterDestructorWord + 13; i < kEnterWords; ++i) EXPECT_EQ(w[i], kA64Nop) << i;
    EXPECT_EQ(c.run.layout.tcDestructorAddress, c.run.layout.enterRoutineAddress + 4 * kEnterDestructorWord);
  }
}

// The fixed words of the form, by their place.
TEST(MachOEnterRoutine, TheFixedWordsAreTheGoldenOnes) {
  EnterCase c(0x12340, true);
  ASSERT_EQ(BuildEnterRoutine(c.run), 1);
  const uint32_t* w = c.run.enterWords;
  const std::vector<std::pair<uint32_t, uint32_t>> golden = {
      {0, 0xA9A17BFD},   {1, 0x910003FD},   {2, 0xA90153F3},   {3, 0xA9025BF5},   {4, 0xA90363F7},
      {5, 0xA9046BF9},   {6, 0xA90573FB},   {7, 0x6D0627E8},   {8, 0x6D072FEA},   {9, 0x6D0837EC},
      {10, 0x6D093FEE},  {13, 0xD53BD069},  {14, 0x927DF129},  {15, 0xF86A7935},  {19, 0xD280000B},
      {20, 0x8B0B114D},  {21, 0xC8DFFDAC},  {22, 0xEB09019F},  {24, 0x9100056B},  {25, 0xF104017F},
      {27, 0xD280000B},  {28, 0x8B0B114D},  {29, 0xC85FFDAC},  {30, 0xEB09019F},  {33, 0xD5033F5F},
      {34, 0x9100056B},  {35, 0xF104017F},  {38, 0xC80EFDA9},  {42, 0x8B0B39F5},  {43, 0xAA1503EF},
      {44, 0xD2800610},  {45, 0xA8817DFF},  {46, 0xF1000610},  {47, 0x54FFFFC1},  {50, 0xF90146AF},
      {53, 0xF900FEAF},  {58, 0x8B1001EF},  {59, 0x9B103D6F},  {60, 0xF9017AAF},  {65, 0xF8408590},
      {66, 0xF80085F0},  {67, 0xF10021CE},  {68, 0x54FFFFA1},  {69, 0xF90005B5},  {70, 0xA90A07E0},
      {71, 0xA90B0FE2},  {72, 0xA90C17E4},  {73, 0xA90D1FE6},  {74, 0x6D0E07E0},  {75, 0x6D0F0FE2},
      {76, 0x6D1017E4},  {77, 0x6D111FE6},  {78, 0xF90093E8},  {79, 0xF90097F1},  {82, 0xAA1503E1},
      {85, 0xD63F0200},  {88, 0xC85FFDEC},  {90, 0xD280002C},  {91, 0xC80EFDEC},  {94, 0xD5033F5F},
      {95, 0xF94097F1},  {96, 0xA94A07E0},  {97, 0xA94B0FE2},  {98, 0xA94C17E4},  {99, 0xA94D1FE6},
      {100, 0x6D4E07E0}, {101, 0x6D4F0FE2}, {102, 0x6D5017E4}, {103, 0x6D511FE6}, {104, 0xF94093E8},
      {106, 0xD5033F5F}, {107, 0xF94005B5}, {108, 0xB4FFFFF5}, {109, 0xA91407E0}, {110, 0xA9150FE2},
      {111, 0xA91617E4}, {112, 0xA9171FE6}, {113, 0x9107C3E9}, {128, 0xF94156A9}, {129, 0xF9009BE9},
      {130, 0xF94122A9}, {131, 0xF9009FE9}, {132, 0x910503E9}, {133, 0xF90156A9}, {134, 0x6D0E07E0},
      {135, 0x6D0F0FE2}, {136, 0x6D1017E4}, {137, 0x6D111FE6}, {138, 0xF94196AA}, {139, 0xF90097EA},
      {140, 0xF90196A9}, {141, 0x910383EA}, {142, 0xF90192AA}, {143, 0xF9415AAA}, {144, 0xF90093EA},
      {145, 0x910003EA}, {146, 0xF9015AAA}, {147, 0xD63F0220}, {148, 0x9E670000}, {149, 0xF9409BE9},
      {150, 0xF90156A9}, {151, 0xF9409FE9}, {152, 0xF90122A9}, {153, 0xF94097E9}, {154, 0xF90196A9},
      {155, 0xF94093E9}, {156, 0xF9015AA9}, {157, 0x6D4627E8}, {158, 0x6D472FEA}, {159, 0x6D4837EC},
      {160, 0x6D493FEE}, {161, 0xA94153F3}, {162, 0xA9425BF5}, {163, 0xA94363F7}, {164, 0xA9446BF9},
      {165, 0xA94573FB}, {166, 0xA8DF7BFD}, {167, 0xD65F03C0}, {226, 0xD280000B}, {227, 0x8B0B114D},
      {228, 0xF94005AC}, {229, 0xEB00019F}, {231, 0x9100056B}, {232, 0xF104017F}, {234, 0xD65F03C0},
      {235, 0xC89FFDBF}, {236, 0xD65F03C0}};
  for (const auto& [i, word] : golden) EXPECT_EQ(w[i], word) << "word " << i;
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(w[114 + 2 * k], 0xA9402D2Au + 0x10000u * k) << k;
    EXPECT_EQ(w[115 + 2 * k], 0xA9182FEAu + 0x10000u * k) << k;
  }
  EXPECT_EQ(w[56], 0xD2800010u | (0x2340u << 5));  // movz x16, #(S & 0xFFFF)
  EXPECT_EQ(w[57], 0xF2A00010u | (0x1u << 5));     // movk x16, #(S >> 16), lsl #16
  EXPECT_EQ(w[63], 0xD280000Eu | (0x2340u << 5));
  EXPECT_EQ(w[64], 0xF2A0000Eu | (0x1u << 5));
}

// The three words that differ from a plain reading of the form, and the
// pieces they reach: word 37 ends the process with a message instead of
// falling into the claim; word 89 sends a thread that finds the flag set to
// wait for the done word; word 93 runs the chain and then sets the done
// word. Nothing else moves.
TEST(MachOEnterRoutine, AFullTableAndALateThreadGoOutOfLine) {
  EnterCase c(0x12340, true);
  ASSERT_EQ(BuildEnterRoutine(c.run), 1);
  const MachOLayout& l = c.run.layout;
  const Places p{true};
  const uint32_t* w = c.run.enterWords;
  auto site = [&](uint32_t i) { return l.enterRoutineAddress + 4 * static_cast<uint64_t>(i); };
  EXPECT_EQ(w[37], link::LinkA64B(site(37), site(p.Full())));
  EXPECT_EQ(w[89], link::LinkA64Cbz(site(89), site(p.Late()), 12, 1));
  EXPECT_EQ(w[93], link::LinkA64B(site(93), site(p.Run())));
  // The wait: ldar, then cbz back to it, then on to DONE.
  EXPECT_EQ(w[p.Late() + 3], 0xC8DFFDECu);
  EXPECT_EQ(w[p.Late() + 4], link::LinkA64Cbz(site(p.Late() + 4), site(p.Late() + 3), 12, 0));
  EXPECT_EQ(w[p.Late() + 5], link::LinkA64B(site(p.Late() + 5), site(94)));
  // The chain, the done word with a store-release, on to DONE.
  EXPECT_EQ(w[p.Run()], 0x94000000u | (((l.codeAddress + kChain - site(p.Run())) >> 2) & 0x3FFFFFF));
  EXPECT_EQ(w[p.Run() + 3], 0xD280002Cu);
  EXPECT_EQ(w[p.Run() + 4], 0xC89FFDECu);
  EXPECT_EQ(w[p.Run() + 5], link::LinkA64B(site(p.Run() + 5), site(94)));
  // write(2, message, length) and exit(1) by Darwin system calls.
  EXPECT_EQ(w[p.Full() + 3], 0xD2800090u);
  EXPECT_EQ(w[p.Full() + 4], 0xD4001001u);
  EXPECT_EQ(w[p.Full() + 6], 0xD2800030u);
  EXPECT_EQ(w[p.Full() + 7], 0xD4001001u);
  EXPECT_EQ(w[p.Full() + 8], 0xD4200000u);
}

// With no chain symbol the chain is a nop and the done word is still set;
// a bare initialiser prologue at the start of the code stands for the
// chain even when the entry function is at offset 0.
TEST(MachOEnterRoutine, TheChainIsFoundOrANop) {
  {
    EnterCase c(0, false);
    ASSERT_EQ(BuildEnterRoutine(c.run), 1);
    const Places p{false};
    EXPECT_EQ(c.run.enterWords[p.Run()], kA64Nop);
    EXPECT_EQ(c.run.enterWords[p.Run() + 4], 0xC89FFDECu);
  }
  {
    EnterCase c(0, false, true);
    ASSERT_EQ(BuildEnterRoutine(c.run), 1);
    const Places p{false};
    const uint64_t site = c.run.layout.enterRoutineAddress + 4 * static_cast<uint64_t>(p.Run());
    EXPECT_EQ(c.run.enterWords[p.Run()], 0x94000000u | (((c.run.layout.codeAddress - site) >> 2) & 0x3FFFFFF));
  }
}

// The 240 words land at the routine's file position, after the stubs.
TEST(MachOEnterRoutine, TheBlockIsWrittenAtItsPlace) {
  EnterCase c(0x40, true);
  ASSERT_EQ(BuildEnterRoutine(c.run), 1);
  std::vector<uint8_t> out(0x10000, 0xEE);
  c.run.out = out.data();
  WriteEnterRoutine(c.run);
  c.run.out = nullptr;
  const uint64_t at = c.run.layout.textStart + (c.run.layout.enterRoutineAddress - kText);
  for (uint32_t i = 0; i < kEnterWords; ++i)
    EXPECT_EQ(link::LinkGet32(out.data() + at + 4 * i), c.run.enterWords[i]) << i;
  EXPECT_EQ(out[at - 1], 0xEE);
  EXPECT_EQ(out[at + 4 * kEnterWords], 0xEE);
}

// The two guards of the form's length.
TEST(MachOEnterRoutine, AnOverlongFormIsRefusedWithItsCount) {
  int64_t result = -1;
  std::string err = zav_test::Capture(2, [&] { result = EnterLengthFits(225, kEnterDestructorWord, "enter routine"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "SbinToMachO: enter routine too long (225)\n");
  err = zav_test::Capture(2, [&] { result = EnterLengthFits(241, kEnterWords, "enter routine + destructor"); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "SbinToMachO: enter routine + destructor too long (241)\n");
  err = zav_test::Capture(2, [&] { result = EnterLengthFits(224, kEnterDestructorWord, "enter routine"); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace zav::macho

// The generated glue of Mach-O images: the process entry, the rebased data
// words, the C import veneers and the trap stubs, word by word against the
// assembly they must be (encoded by llvm-mc) and against their fixed words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/arm64/arm64_code.h"
#include "link/macho/detail/glue.h"
#include "link/macho/macho_state.h"
#include "tests/link/macho_fixture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

using link::test::SbinBuilder;
using test::Listing;

// Each test builds a small run by hand, calls one generator and compares its words with a Listing
// that llvm-mc encodes, with literal words, or with both. The literal words pin register choices
// and fixed immediates, while address-dependent fields are masked out or rebuilt with the link
// helpers. EntryCase supplies the run and ExpectedEntry the matching listing for the process
// entry, both steered by the same EntryShape. The veneer, trap and rebase tests set just the
// layout fields their generator needs. Output buffers are indexed by file offset and expected
// values are link-time addresses, so the two must not be mixed.
constexpr uint64_t kText = 0x100004000;

// Which groups of the process entry an image has.
struct EntryShape {
  // Adds 26 words in three places: the thread-key setup, the done word after the chain, and a main
  // call that goes through the enter routine instead of straight to the code.
  bool stubs = false;
  bool tls = false;
  bool rebase = false;
  bool imageBase = false;
  // True by default. Without it the entry keeps a nop in the place of the call, so this flag does
  // not change the word count.
  bool chain = true;
};

// A layout whose addresses put something in every low 12 bits the words
// carry; the run's image defines the chain symbol when the shape has it.
struct EntryCase {
  // Must live as long as run, whose image, code and data pointers lead into this buffer. A copied
  // EntryCase would still point into the original's bytes.
  std::vector<uint8_t> bytes;
  MachORun run;

  explicit EntryCase(const EntryShape& s) {
    SbinBuilder b;
    b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
    // All zeros, so offset 0 does not look like a function prologue. A shape without the chain
    // symbol therefore yields no chain offset at all.
    b.code.assign(0x400, 0);
    b.Symbol("main", link::kSbinKindFunction, 1, link::kSbinSectionCode, 0x40, 8);
    if (s.chain) b.Symbol("__zav_module_inits", link::kSbinKindFunction, 0, link::kSbinSectionCode, 0x100, 8);
    bytes = b.Bytes();
    test::UseImage(run, bytes);
    MachOLayout& l = run.layout;
    l.textStart = 16384;
    l.textAddress = kText;
    l.cImportAddress = kText + 384;
    l.entryStubAddress = l.cImportAddress + 5 * 128;
    l.enterRoutineAddress = l.entryStubAddress + 2 * 16;
    l.tcDestructorAddress = l.enterRoutineAddress + 896;
    // With stubs the code follows 960 bytes of enter area, which also holds the destructor routine
    // at 896: 0x100004420 + 960 = 0x1000047E0. Without them it starts where the stubs would be, at
    // 0x100004400.
    l.codeAddress = s.stubs ? l.enterRoutineAddress + 960 : l.entryStubAddress;
    l.dataConstAddress = 0x10000C000;
    l.dataAddress = 0x100010000;
    l.mainContextAddress = 0x100012230;
    l.initFlagAddress = 0x100017008;
    l.keyAddress = l.initFlagAddress + 16;
    l.initDoneAddress = l.initFlagAddress + 8;
    l.tlsBlocksAddress = 0x100418560;
    l.tlsImageAddress = 0x100008A50;
    l.rebaseListAddress = 0x100008924;
    run.entryOffset = 0x40;
    if (s.stubs) {
      // Static because the run keeps only the pointer, which has to stay valid after the
      // constructor returns.
      static uint64_t entries[2] = {0x40, 0x80};
      run.entries = entries;
      run.entryCount = 2;
      run.cImportCount = 5;
      run.resolvedCount = 5;
      // Positions in the import list double as __got slots: 3 gives 0x10000C018 and 4 gives
      // 0x10000C020. Two different slots make a mix-up of the two functions visible.
      run.keyCreateIndex = 3;
      run.setSpecificIndex = 4;
    }
    // More than 16 bits, so both the movz (0x2340) and the movk (1) carry something. It is also a
    // multiple of 8, which the copy loop needs to end exactly at zero.
    if (s.tls) run.tlsSize = 0x12340;
    // Splits into 3 for the movz and 1 for the movk, so swapped halves would show.
    if (s.rebase) run.dataRelocCount = 0x10003;
    if (s.imageBase) run.imageBaseOffset = 0x128;
  }
};

// The process entry as its assembly, group by group.
Listing ExpectedEntry(const EntryShape& s, const MachORun& run) {
  // The order of the groups below is part of what is checked, because later groups rely on
  // registers and memory set by earlier ones.
  const MachOLayout& l = run.layout;
  Listing e{l.textAddress, {}};
  for (const char* t : {"stp x29, x30, [sp, #-160]!", "stp x19, x20, [sp, #16]", "stp x21, x22, [sp, #32]",
                        "stp x23, x24, [sp, #48]", "stp x25, x26, [sp, #64]", "stp x27, x28, [sp, #80]",
                        "stp d8, d9, [sp, #96]", "stp d10, d11, [sp, #112]", "stp d12, d13, [sp, #128]",
                        "stp d14, d15, [sp, #144]", "mov x29, sp"})
    e.Add(t);
  // x21 keeps the context address for the rest of the entry. It is callee-saved, so it survives
  // the C calls and the compiled code. The incoming x0 and x1 are stored right away, since the key
  // setup below overwrites both.
  e.AdrpAdd(21, l.mainContextAddress);
  e.Add("str x0, [x21, #704]");
  e.Add("str x1, [x21, #712]");
  if (s.stubs) {
    e.AdrpAdd(9, l.dataAddress);
    e.Add("str x9, [x21, #504]");
    e.AdrpAdd(9, l.initFlagAddress);
    e.Add("mov x10, #1");
    e.Add("str x10, [x9]");
    // Arguments of pthread_key_create: where to put the key and the destructor. The key is then
    // loaded back from memory and passed with x21 to pthread_setspecific, so the second call
    // depends on the first having run.
    e.AdrpAdd(0, l.keyAddress);
    e.AdrpAdd(1, l.tcDestructorAddress);
    e.AdrpLdr(16, 16, l.dataConstAddress + 8 * 3);
    e.Add("blr x16");
    e.AdrpLdr(9, 0, l.keyAddress);
    e.Add("mov x1, x21");
    e.AdrpLdr(16, 16, l.dataConstAddress + 8 * 4);
    e.Add("blr x16");
  }
  e.AdrpAdd(9, l.codeAddress);
  e.Add("str x9, [x21, #648]");
  if (s.tls) {
    e.AdrpAdd(15, l.tlsBlocksAddress);
    e.Add("str x15, [x21, #752]");
    e.AdrpAdd(12, l.tlsImageAddress);
    e.Add("movz x14, #" + std::to_string(run.tlsSize & 0xFFFF));
    e.Add("movk x14, #" + std::to_string(run.tlsSize >> 16) + ", lsl #16");
    // The loop copies before it tests and counts down by 8, so it is right only for a nonzero
    // multiple of 8. The branch at -12 goes back three words, to the load.
    for (const char* t : {"ldr x16, [x12], #8", "str x16, [x15], #8", "subs x14, x14, #8", "b.ne #-12"}) e.Add(t);
  }
  if (s.rebase) {
    // adrp is relative to the PC and so gives the base where the image really lies. Taking away
    // the link-time base 0x100000000 leaves the slide in x9, which the loop adds to each listed
    // word.
    e.Adrp(9, kMachOBase);
    e.Add("mov x10, #0x100000000");
    e.Add("sub x9, x9, x10");
    e.AdrpAdd(11, l.rebaseListAddress);
    e.AdrpAdd(12, l.dataAddress);
    e.Add("movz x13, #" + std::to_string(run.dataRelocCount & 0xFFFF));
    e.Add("movk x13, #" + std::to_string(run.dataRelocCount >> 16) + ", lsl #16");
    // The list holds 32-bit offsets into the data section, and loading w14 clears the upper half
    // of x14 before the data address is added. The count is tested after the first word, so it
    // must not be zero here.
    for (const char* t : {"ldr w14, [x11], #4", "add x14, x12, x14", "ldr x15, [x14]", "add x15, x15, x9",
                          "str x15, [x14]", "subs x13, x13, #1", "b.ne #-24"})
      e.Add(t);
  }
  if (s.imageBase) {
    e.Adrp(9, kMachOBase);
    e.AdrpAdd(10, l.dataAddress + 0x128);
    e.Add("str x9, [x10]");
  }
  if (s.chain) {
    // The chain comes after the TLS copy and the rebasing, so module initializers already see
    // finished thread storage and slid pointers.
    e.Branch("bl", l.codeAddress + 0x100);
  } else {
    e.Add("nop");
  }
  if (s.stubs) {
    // A store with release order: a thread that reads the done word with acquire order and finds 1
    // also sees what the chain wrote. Placed before the chain it would promise too much.
    e.AdrpAdd(9, l.initDoneAddress);
    e.Add("mov x10, #1");
    e.Add("stlr x10, [x9]");
  }
  if (s.stubs) {
    // Main is entered under the same contract as an entry stub: target in x17, then the enter
    // routine.
    e.AdrpAdd(17, l.codeAddress + 0x40);
    e.Branch("bl", l.enterRoutineAddress);
  } else {
    e.Branch("bl", l.codeAddress + 0x40);
  }
  // The result is read from the context while x21 still holds its address; restoring x21 first
  // would lose it. x29 and x30 come last because their load also frees the 160-byte frame (six
  // pairs of x registers and four of d registers).
  for (const char* t : {"ldr x0, [x21, #24]", "ldp d8, d9, [sp, #96]", "ldp d10, d11, [sp, #112]",
                        "ldp d12, d13, [sp, #128]", "ldp d14, d15, [sp, #144]", "ldp x19, x20, [sp, #16]",
                        "ldp x21, x22, [sp, #32]", "ldp x23, x24, [sp, #48]", "ldp x25, x26, [sp, #64]",
                        "ldp x27, x28, [sp, #80]", "ldp x29, x30, [sp], #160", "ret"})
    e.Add(t);
  return e;
}

struct ShapeRow {
  EntryShape shape;
  size_t words;
};

TEST(MachOProcessEntry, EveryGroupOfEveryShapeIsTheAssemblyItStandsFor) {
  // The bare entry has 32 words. Stubs add 26, the TLS copy 11, rebasing 16 and the image base 4,
  // which makes 89 for the full shape. The counts are written out so that a group dropped from
  // both generator and listing is still noticed.
  const ShapeRow rows[] = {
      {{true, true, true, true, true}, 89},     {{false, false, false, false, true}, 32},
      {{true, false, false, false, true}, 58},  {{false, true, false, false, true}, 43},
      {{false, false, true, false, true}, 48},  {{false, false, false, true, true}, 36},
      {{false, false, false, false, false}, 32}, {{true, true, true, true, false}, 89},
  };
  for (const ShapeRow& r : rows) {
    EntryCase c(r.shape);
    ASSERT_EQ(BuildProcessEntry(c.run), 1);
    const Listing e = ExpectedEntry(r.shape, c.run);
    ASSERT_EQ(e.texts.size(), r.words);
    for (size_t i = r.words; i < kProcessEntryWords; ++i) EXPECT_EQ(c.run.entryWords[i], kA64Nop) << i;
    EXPECT_EQ(c.run.initChainOffset, r.shape.chain ? 0x100 : -1);
    test::ExpectListing(c.run.entryWords, e);
  }
}

TEST(MachOProcessEntry, TheFixedWordsAreTheGoldenOnes) {
  EntryCase c({true, true, true, true, true});
  ASSERT_EQ(BuildProcessEntry(c.run), 1);
  const uint32_t* w = c.run.entryWords;
  const uint32_t prologue[11] = {0xA9B67BFD, 0xA90153F3, 0xA9025BF5, 0xA90363F7, 0xA9046BF9, 0xA90573FB,
                                 0x6D0627E8, 0x6D072FEA, 0x6D0837EC, 0x6D093FEE, 0x910003FD};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(w[i], prologue[i]) << i;
  // The mask clears the 12-bit immediate at bits 10 to 21, which depends on the layout, and leaves
  // opcode and registers to compare.
  EXPECT_EQ(w[12] & ~(0xFFFu << 10), 0x910002B5u);  // add x21, x21, #lo12
  EXPECT_EQ(w[13], 0xF90162A0u);
  EXPECT_EQ(w[14], 0xF90166A1u);
  EXPECT_EQ(w[17], 0xF900FEA9u);  // str x9, [x21, #504]
  EXPECT_EQ(w[20], 0xD280002Au);
  EXPECT_EQ(w[21], 0xF900012Au);
  EXPECT_EQ(w[27], 0xF9400E10u);  // ldr x16, [x16, #0x18]: pthread_key_create in __got slot 3
  EXPECT_EQ(w[28], 0xD63F0200u);
  EXPECT_EQ(w[31], 0xAA1503E1u);
  EXPECT_EQ(w[33], 0xF9401210u);  // ldr x16, [x16, #0x20]: slot 4
  EXPECT_EQ(w[37], 0xF90146A9u);
  const uint32_t tlsLoop[5] = {0xF8408590, 0xF80085F0, 0xF10021CE, 0x54FFFFA1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[45 + i], tlsLoop[i]) << i;
  EXPECT_EQ(w[43], 0xD280000Eu | (0x2340u << 5));
  EXPECT_EQ(w[44], 0xF2A0000Eu | (0x1u << 5));
  EXPECT_EQ(w[50], 0xD2C0002Au);
  EXPECT_EQ(w[51], 0xCB0A0129u);
  EXPECT_EQ(w[56], 0xD280000Du | (3u << 5));
  EXPECT_EQ(w[57], 0xF2A0000Du | (1u << 5));
  const uint32_t rebaseLoop[7] = {0xB840456E, 0x8B0E018E, 0xF94001CF, 0x8B0901EF,
                                  0xF90001CF, 0xF10005AD, 0x54FFFF41};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w[58 + i], rebaseLoop[i]) << i;
  EXPECT_EQ(w[68], 0xF9000149u);
  EXPECT_EQ(w[72], 0xD280002Au);  // mov x10, #1
  EXPECT_EQ(w[73], 0xC89FFD2Au);  // stlr x10, [x9]: the done word, after the chain
  EXPECT_EQ(w[77], 0xF9400EA0u);
  EXPECT_EQ(w[88], 0xD65F03C0u);
  EXPECT_EQ(w[89], kA64Nop);
}

TEST(MachOProcessEntry, ASmallRebaseCountStillGetsItsMovk) {
  EntryCase c({false, false, true, false, true});
  c.run.dataRelocCount = 1;
  ASSERT_EQ(BuildProcessEntry(c.run), 1);
  // With neither stubs nor TLS the rebase group starts at word 18, and its count is loaded by
  // words 25 and 26. Keeping the movk for a zero upper half makes the entry's length independent
  // of the count.
  EXPECT_EQ(c.run.entryWords[25], 0xD280000Du | (1u << 5));  // movz x13, #1
  EXPECT_EQ(c.run.entryWords[26], 0xF2A0000Du);              // movk x13, #0, lsl #16
}

TEST(MachOProcessEntry, TheBarePrologueStandsForTheChainOnlyWhenTheEntryIsNotAtZero) {
  for (const uint64_t entry : {0x40ull, 0ull}) {
    SbinBuilder b;
    b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
    const uint32_t words[2] = {0xF81F0FFE, 0xD65F03C0};  // str x30, [sp, #-16]!; ret
    b.code.resize(0x100);
    std::memcpy(b.code.data(), words, sizeof words);
    b.Symbol("main", link::kSbinKindFunction, 1, link::kSbinSectionCode, entry, 8);
    std::vector<uint8_t> bytes = b.Bytes();
    MachORun run;
    test::UseImage(run, bytes);
    run.layout.textAddress = kText;
    run.layout.codeAddress = kText + 384;
    run.entryOffset = entry;
    ASSERT_EQ(BuildProcessEntry(run), 1);
    // This image has no chain symbol, only a prologue at offset 0. With main at 0x40 that code is
    // taken as the chain; with main at 0 it is main itself, and calling it as the chain would run
    // main twice.
    EXPECT_EQ(run.initChainOffset, entry != 0 ? 0 : -1);
    const uint32_t atChain = run.entryWords[18];
    if (entry != 0) {
      // Word 18 follows the 15 words up to the argument stores and the 3 for the code address. The
      // distance is 0x100004180 - 0x100004048 = 0x138 bytes, or 0x4E words, giving 0x9400004E.
      EXPECT_EQ(atChain, 0x94000000u | ((run.layout.codeAddress - (kText + 4 * 18)) >> 2));
    } else {
      EXPECT_EQ(atChain, kA64Nop);
    }
  }
}

TEST(MachOProcessEntry, TheWordsGoToTheTextStart) {
  EntryCase c({false, false, false, false, true});
  ASSERT_EQ(BuildProcessEntry(c.run), 1);
  // The 0xEE filler exposes a write one byte before the text start or just past the last entry
  // word.
  std::vector<uint8_t> out(c.run.layout.textStart + 4 * kProcessEntryWords + 16, 0xEE);
  c.run.out = out.data();
  WriteProcessEntry(c.run);
  for (uint32_t i = 0; i < kProcessEntryWords; ++i)
    EXPECT_EQ(link::LinkGet32(out.data() + c.run.layout.textStart + 4 * i), c.run.entryWords[i]) << i;
  EXPECT_EQ(out[c.run.layout.textStart - 1], 0xEE);
  EXPECT_EQ(out[c.run.layout.textStart + 4 * kProcessEntryWords], 0xEE);
}

// ---- Rebased data words --------------------------------------------------------

TEST(MachORebase, ListedWordsHoldTheirLinkTimeAddressesAndTheListNamesThemInRecordOrder) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.code.assign(0x100, 0);
  b.data.assign(48, 0);
  // The third word, 0x44, matches no entry and must become a plain code address. The last word has
  // no relocation record.
  const uint64_t values[6] = {0x20, 0x80, 0x44, 0x10, 0x80, 0};
  std::memcpy(b.data.data(), values, sizeof values);
  b.Reloc(8, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData);   // an entry function
  b.Reloc(0, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);      // a data offset
  b.Reloc(16, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData);  // plain code
  b.Reloc(24, link::kRelocRipData, link::kSbinNoSymbol, link::kSbinSectionCode);   // not a data word
  b.Reloc(32, link::kRelocCodeBase, link::kSbinNoSymbol, link::kSbinSectionData);  // the second entry
  std::vector<uint8_t> bytes = b.Bytes();
  MachORun run;
  test::UseImage(run, bytes);
  // 0x80 is listed twice to pin the lookup to the first match: entry 1, whose stub lies 16 bytes
  // into the stub area.
  uint64_t entries[3] = {0x30, 0x80, 0x80};
  run.entries = entries;
  run.entryCount = 3;
  MachOLayout& l = run.layout;
  l.textStart = 64;
  // Counted from textStart, so the list lies at 0x240 in the output, while dataOffset counts from
  // the start of the output.
  l.rebaseOffset = 0x200;
  l.dataOffset = 0x400;
  l.dataAddress = 0x100000400;
  l.codeAddress = 0x100000100;
  l.entryStubAddress = 0x1000000C0;
  std::vector<uint8_t> out(0x500, 0);
  std::memcpy(out.data() + l.dataOffset, b.data.data(), b.data.size());
  run.out = out.data();
  RebaseDataWords(run);
  auto word = [&](uint64_t at) {
    uint64_t v;
    std::memcpy(&v, out.data() + at, 8);
    return v;
  };
  EXPECT_EQ(word(l.dataOffset + 0), l.dataAddress + 0x20);
  EXPECT_EQ(word(l.dataOffset + 8), l.entryStubAddress + 16);  // entry 1, the first match
  EXPECT_EQ(word(l.dataOffset + 16), l.codeAddress + 0x44);
  EXPECT_EQ(word(l.dataOffset + 24), 0x10u);
  EXPECT_EQ(word(l.dataOffset + 32), l.entryStubAddress + 16);
  // Offsets in record order, not sorted, with the record for the code section left out. The
  // closing 0 is untouched buffer and shows that no fifth offset was written.
  const uint32_t list[5] = {8, 0, 16, 32, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(link::LinkGet32(out.data() + l.textStart + l.rebaseOffset + 4 * i), list[i]);
}

// ---- C import veneers and trap stubs -------------------------------------------

Listing ExpectedVeneer(uint64_t slot, uint64_t got, int64_t fixed) {
  Listing e{slot, {}};
  // A negative count means a function without variable arguments. Then words 8 to 15 of the
  // caller's argument area go to C's stack, while x0 to x7 pass through untouched.
  const bool variadic = fixed >= 0;
  e.Add("stp x29, x30, [sp, #-16]!");
  e.Add("mov x29, sp");
  e.Add(variadic ? "sub sp, sp, #128" : "sub sp, sp, #64");
  // Darwin passes all variable arguments on the stack, so copying starts at the first of them.
  // With two fixed parameters the first pair comes from x29 + 16 + 8 * 2 = 32 and the eighth from
  // x29 + 144.
  const int64_t first = variadic ? fixed : 8;
  for (int64_t k = 0; k < (variadic ? 16 : 8); k += 2) {
    e.Add("ldp x9, x10, [x29, #" + std::to_string(16 + 8 * (first + k)) + "]");
    e.Add(k == 0 ? "stp x9, x10, [sp]" : "stp x9, x10, [sp, #" + std::to_string(8 * k) + "]");
  }
  e.AdrpLdr(16, 16, got);
  // C's result goes to the context word at 24, the one the process entry reads its return value
  // from. Resetting sp from x29 drops the copied area whatever its size, so both forms share this
  // ending.
  for (const char* t : {"blr x16", "str x0, [x21, #24]", "mov sp, x29", "ldp x29, x30, [sp], #16", "ret"}) e.Add(t);
  return e;
}

TEST(MachOVeneers, BothFormsAreTheAssemblyTheyStandForAndNopsFillTheSlot) {
  struct Row {
    int64_t fixed;
    uint64_t slot, got;
    int64_t count;
  };
  const Row rows[] = {
      {-1, kText + 384, 0x10000C018, 18},              // got slot at offset 0x18 of its page
      {2, kText + 384 + 128 * 7, 0x10000CFF8, 26},    // open
      {1, kText + 384 + 128 * 40, 0x10000D000, 26},   // printf
      {3, kText + 384 + 128 * 2, 0x10000C010, 26},    // snprintf
      {-1, 0x100007F80, 0x10000FFF8, 18},              // the adrp crosses pages from the slot
  };
  for (const Row& r : rows) {
    uint32_t w[kCImportSlotWords];
    // Zeros first, so a tail word the builder leaves alone differs from the nop expected there.
    std::memset(w, 0, sizeof w);
    ASSERT_EQ(BuildCImportVeneer(w, r.slot, r.got, r.fixed), r.count);
    test::ExpectListing(w, ExpectedVeneer(r.slot, r.got, r.fixed));
    for (uint32_t i = static_cast<uint32_t>(r.count); i < kCImportSlotWords; ++i) EXPECT_EQ(w[i], kA64Nop);
  }
}

TEST(MachOVeneers, TheFixedFormsGoldenWords) {
  uint32_t w[kCImportSlotWords];
  ASSERT_EQ(BuildCImportVeneer(w, kText + 384, 0x10000C018, -1), 18);
  const uint32_t golden[18] = {0xA9BF7BFD, 0x910003FD, 0xD10103FF, 0xA9452BA9, 0xA9002BE9, 0xA9462BA9,
                               0xA9012BE9, 0xA9472BA9, 0xA9022BE9, 0xA9482BA9, 0xA9032BE9, 0,
                               0xF9400E10, 0xD63F0200, 0xF9000EA0, 0x910003BF, 0xA8C17BFD, 0xD65F03C0};
  for (int i = 0; i < 18; ++i) {
    // Word 11 is the adrp, which depends on the slot and __got addresses. It is compared below at
    // its own address, 44 bytes into the slot; in the longer form it is word 19, at 76.
    if (i != 11) {
      EXPECT_EQ(w[i], golden[i]) << i;
    }
  }
  EXPECT_EQ(w[11], link::LinkA64Adrp(16, kText + 384 + 44, 0x10000C018));
  ASSERT_EQ(BuildCImportVeneer(w, kText + 384, 0x10000C018, 2), 26);
  EXPECT_EQ(w[2], 0xD10203FFu);
  EXPECT_EQ(w[3], static_cast<uint32_t>(link::LinkA64Ldp(9, 10, 29, 32)));
  EXPECT_EQ(w[17], static_cast<uint32_t>(link::LinkA64Ldp(9, 10, 29, 144)));
  EXPECT_EQ(w[18], static_cast<uint32_t>(link::LinkA64Stp(9, 10, 31, 112)));
  EXPECT_EQ(w[19], link::LinkA64Adrp(16, kText + 384 + 76, 0x10000C018));
}

TEST(MachOTrapStubs, TheStubPointsX0AtTheBaseNameAndBranchesToTheReporter) {
  struct Row {
    std::string name;
    uint64_t baseLength;
    uint64_t shown;
  };
  // A slot has 128 bytes: 8 of code, then at most 119 characters and a terminating zero. The
  // lengths 119 and 120 lie on either side of that limit, and the first row shows that the part
  // from $$ on is left out.
  const Row rows[] = {
      {"missing_fn$$2:0i0i", 10, 10},
      {std::string(119, 'a'), 119, 119},
      {std::string(120, 'b'), 120, 119},
      {std::string(150, 'c'), 150, 119},
  };
  const uint64_t slotAddress = kText + 384 + 128 * 3;
  const uint64_t trap = kText + 0x9000;
  for (const Row& r : rows) {
    uint8_t slot[128];
    std::memset(slot, 0, sizeof slot);
    BuildTrapStub(slot, slotAddress, trap, r.name.c_str(), r.baseLength);
    EXPECT_EQ(link::LinkGet32(slot), 0x10000040u);
    Listing e{slotAddress, {"adr x0, #8"}};
    e.Branch("b", trap);
    const uint32_t words[2] = {link::LinkGet32(slot), link::LinkGet32(slot + 4)};
    test::ExpectListing(words, e);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot + 8)), r.name.substr(0, r.shown));
    for (uint64_t i = 8 + r.shown; i < 128; ++i) EXPECT_EQ(slot[i], 0) << i;
  }
}

}  // namespace
}  // namespace zav::macho

namespace zav::macho {
namespace {

// Veneers for the bound imports in slot order, each through its own __got
// slot and in the form its C name asks for; trap stubs after them.
TEST(MachOVeneers, EverySlotOfTheListGetsItsFormAndItsGotSlot) {
  // The bare getpid and the one with a descriptor share a base name but keep separate slots, so
  // slots follow list positions and not distinct names.
  const char* names[] = {"printf$$1:1i", "getpid", "open$$2:1i0i", "getpid$$0:", "absent_fn$$1:0i"};
  uint64_t base[] = {6, 6, 4, 6, 9};
  uint64_t cName[] = {6, 6, 4, 6, 9};
  MachORun run;
  run.cNames = names;
  run.baseLength = base;
  run.cNameLength = cName;
  run.cImportCount = 5;
  // The first four imports are bound and get veneers; the one after them gets the trap stub.
  run.resolvedCount = 4;
  // An offset into the code, to which the layout's code address is added for the branch.
  run.trapTarget = 0x260;
  MachOLayout& l = run.layout;
  l.textStart = 16384;
  l.textAddress = kText;
  l.cImportAddress = kText + 384;
  l.codeAddress = l.cImportAddress + 5 * 128;
  l.dataConstAddress = 0x10000C000;
  std::vector<uint8_t> out(16384 + 384 + 5 * 128, 0);
  run.out = out.data();
  WriteCImportVeneers(run);
  WriteTrapStubs(run);
  // Fixed parameters before the variable ones: printf has its format, open its path and flags.
  // getpid takes no variable arguments, hence -1.
  const int64_t fixed[4] = {1, -1, 2, -1};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* slot = out.data() + l.textStart + 384 + 128 * i;
    uint32_t words[kCImportSlotWords], expected[kCImportSlotWords];
    for (uint32_t w = 0; w < kCImportSlotWords; ++w) words[w] = link::LinkGet32(slot + 4 * w);
    (void)BuildCImportVeneer(expected, l.cImportAddress + 128 * i, l.dataConstAddress + 8 * i, fixed[i]);
    for (uint32_t w = 0; w < kCImportSlotWords; ++w) EXPECT_EQ(words[w], expected[w]) << i << " " << w;
  }
  const uint8_t* trap = out.data() + l.textStart + 384 + 128 * 4;
  EXPECT_EQ(link::LinkGet32(trap), 0x10000040u);
  // The branch is the stub's second word, so its distance counts from 4 bytes into the slot.
  EXPECT_EQ(link::LinkGet32(trap + 4), link::LinkA64B(l.cImportAddress + 128 * 4 + 4, l.codeAddress + 0x260));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(trap + 8)), "absent_fn");
}

}  // namespace
}  // namespace zav::macho

// The functions that C can call in a Mach-O image: which of them the entry
// table lists and in what order, the parameter limit, the thread-key
// imports it brings, the entry stubs as the assembly they stand for, and a
// written image whose address-forming code and function tables reach the
// stub while direct calls keep the function.
#include <cstdio>

#include "link/arm64/entry_adapter.h"
#include "link/macho/detail/glue.h"
#include "tests/link/macho_callable_fixture.h"
#include "tests/link/macho_fixture.h"

namespace zav::macho {
namespace {

using test::Arm64Object;
using test::MachOCallable;

std::vector<uint64_t> Entries(const MachORun& run) { return {run.entries, run.entries + run.entryCount}; }
std::string CName(const MachORun& run, int64_t i) {
  return i < 0 ? "-" : std::string(run.cNames[i], run.baseLength[i]);
}

TEST_F(MachOCallable, AnImageThatHandsOutNoAddressHasNoEntriesNoKeysAndNoStubArea) {
  Arm64Object b;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 8);
  b.Call("helper").Word(test::kRet);  // a direct call of a function the image defines
  b.Function("helper");
  b.CodePointer(4);  // into the middle of main: no function starts there
  ASSERT_EQ(Phases(b, 5), 1) << err;
  EXPECT_EQ(run.entryCount, 0u);
  EXPECT_EQ(run.cImportCount, 0u);
  EXPECT_EQ(run.keyCreateIndex, -1);
  EXPECT_EQ(run.setSpecificIndex, -1);
  EXPECT_EQ(run.layout.stubArea, 0u);
  EXPECT_EQ(run.layout.codeOffset, kProcessEntryBytes);
}

// Sites that form an address are all looked at before the data words; an
// offset is listed once, where it was first found.
TEST_F(MachOCallable, EntriesKeepTheOrderOfTheirFirstDiscovery) {
  Arm64Object b;
  b.Function("main", 1);
  const uint32_t a = b.Here();
  b.Function("a");
  const uint32_t f = b.Here();
  b.Function("f");
  b.TakeAddress("f").TakeAddress("a").TakeAddress("f").Call("a");
  b.CodePointer(0).CodePointer(f).CodePointer(a).CodePointer(0);
  ASSERT_EQ(Phases(b, 2), 1) << err;
  EXPECT_EQ(Entries(run), (std::vector<uint64_t>{f, a, 0}));
  EXPECT_EQ(CName(run, run.keyCreateIndex), "pthread_key_create");
  EXPECT_EQ(CName(run, run.setSpecificIndex), "pthread_setspecific");
  EXPECT_EQ(run.cImportCount, 2u);
}

// A thread-key function the program calls itself is not added twice; the
// positions name the entries either way, and the binding moves them to
// the bound positions.
TEST_F(MachOCallable, ThreadKeysThatTheProgramCallsAreNotAddedAgain) {
  Arm64Object b;
  b.Function("main", 1);
  b.Call("puts$$1:1i").Call("pthread_setspecific$$2:1i1i");
  b.CodePointer(0);
  ASSERT_EQ(Phases(b, 2), 1) << err;
  EXPECT_EQ(run.cImportCount, 3u);
  EXPECT_EQ(run.setSpecificIndex, 1);
  EXPECT_EQ(run.keyCreateIndex, 2);
  ASSERT_EQ(Phases(b, 3), 1) << err;
  EXPECT_EQ(CName(run, run.keyCreateIndex), "pthread_key_create");
  EXPECT_EQ(CName(run, run.setSpecificIndex), "pthread_setspecific");
}

// Eight integer-class parameters reach C's registers; a method's object
// pointer is one more. Data words get no such check. Eight floating-point
// ones reach C's d registers.
TEST_F(MachOCallable, AFunctionWhoseAddressIsTakenTakesAtMostEightIntegerParameters) {
  std::string many = "many$$57:";  // more than an adapter plan's mask holds
  for (int p = 0; p < 57; ++p) many += "0f";
  const struct {
    const char* name;
    int n;  // 0: accepted; -1: refused for its floating-point parameters
  } rows[] = {
      {"plain$$8:1i1i1i1i1i1i1i1i", 0},
      {"Cls::m$$7:1i1i1i1i1i1i1i", 0},
      {"Cls::m$$8:1i1i1i1i1i1i1i1i", 9},
      {"wide$$9:1i1i1i1i1i1i1i1i1i", 9},
      {"floats$$9:0i0i0i0i0i0i0i0i0f", 0},
      {"nine$$9:0f0f0f0f0f0f0f0f0f", -1},
      {many.c_str(), -1},
      {"bare", 0},
      {"Cls::bare", 0},
  };
  for (const auto& r : rows) {
    Arm64Object b;
    b.Function("main", 1);
    b.Function(r.name);
    b.TakeAddress(r.name);
    const int64_t ok = Phases(b, 2);
    if (r.n == 0) {
      EXPECT_EQ(ok, 1) << r.name << ": " << err;
      EXPECT_EQ(run.entryCount, 1u) << r.name;
      // More than 8 parameters with a double among them, none on the C
      // caller's stack: the adapter of their plan.
      if (std::string(r.name).rfind("floats", 0) == 0) {
        EXPECT_EQ(run.adapterCount, link::LinkA64AdapterSlots(9 | uint64_t{1} << 16));
        EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
      }
    } else if (r.n < 0) {
      // Darwin packs stack arguments at their natural size: a ninth
      // floating-point value comes in 4 bytes or 8, which no descriptor says.
      const std::string base(r.name, std::string(r.name).find("$$"));
      const int n = std::stoi(std::string(r.name).substr(base.size() + 2));
      EXPECT_EQ(ok, 0) << r.name;
      EXPECT_EQ(err, Named("SbinToMachO: '" + base + "' is called from C with " + std::to_string(n) +
                           " floating-point parameters: more than 8 is not supported on Darwin (the caller passes "
                           "the last " + std::to_string(n - 8) +
                           " on its stack in 4 or 8 bytes each, which the function's descriptor does not tell)\n"));
    } else {
      EXPECT_EQ(ok, 0) << r.name;
      EXPECT_EQ(err, Named("SbinToMachO: '" + std::string(r.name) + "' is called from C (its address is taken) with " +
                           std::to_string(r.n) +
                           " integer-class parameters: more than 8 is not supported on Darwin yet (arm64 cause 10)\n"));
    }
  }
  Arm64Object table;
  table.Function("main", 1);
  table.Function("wide$$9:1i1i1i1i1i1i1i1i1i");
  table.CodePointer(4);
  ASSERT_EQ(Phases(table, 2), 1) << err;
  EXPECT_EQ(Entries(run), std::vector<uint64_t>{4});
}

TEST_F(MachOCallable, AnEntryTableThatCannotBeHadIsNamed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Arm64Object b;
  b.Function("main", 1);
  ASSERT_EQ(Phases(b, 1), 1) << err;
  EXPECT_EXIT(test::RunWithoutPages(run, BuildEntryTable), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the entry table");
}

// ---- entry stubs -------------------------------------------------------------

TEST(MachOEntryStub, TheGoldenWords) {
  uint32_t w[kEntryStubWords];
  BuildEntryStub(w, 0x8000, 0x20010, 0xC000);
  EXPECT_EQ(w[0], 0x900000D1u);
  EXPECT_EQ(w[1], 0x91004231u);
  EXPECT_EQ(w[2], 0x14000FFEu);
  EXPECT_EQ(w[3], 0xD503201Fu);
}

// A target in the stub's page, in a later page and below the stub (a
// negative page delta); the branch counts from the stub's third word.
TEST(MachOEntryStub, StubsAreTheAssemblyTheyStandFor) {
  const struct {
    uint64_t stub, target, enter;
  } rows[] = {
      {0x100004180, 0x100004FF0, 0x100004190},
      {0x100004180, 0x100123458, 0x1000041A0},
      {0x100009000, 0x100001234, 0x100009020},
      {0x100009FF0, 0x10000A000, 0x10000A000},
  };
  for (const auto& r : rows) {
    uint32_t w[kEntryStubWords];
    BuildEntryStub(w, r.stub, r.target, r.enter);
    test::Listing e{r.stub, {}};
    e.AdrpAdd(17, r.target);
    e.Branch("b", r.enter);
    e.Add("nop");
    test::ExpectListing(w, e);
  }
}

// main: adrp x0, f; add x0, x0, #lo; bl f; ret. f (at 16): ret. Two data
// words hold f's offset.
Arm64Object HandsOutF() {
  Arm64Object b;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 16);
  b.TakeAddress("f").Call("f").Word(test::kRet);
  b.Function("f");
  b.CodePointer(16).CodePointer(16);
  return b;
}

TEST_F(MachOCallable, AWrittenImageReachesTheStubFromCodeAndDataAndCallsDirectly) {
  ASSERT_EQ(Write(HandsOutF()), 1) << err;
  EXPECT_NE(err.find("Mach-O C imports (2): pthread_key_create pthread_setspecific\n"), std::string::npos) << err;
  const test::WrittenImage im(Out());
  const uint64_t stubs = im.textAddress + kProcessEntryBytes + 2 * kCImportSlotBytes;
  const uint64_t enter = stubs + kEntryStubBytes, code = enter + kEnterAreaBytes, f = code + 16;
  EXPECT_EQ(im.textSize, kProcessEntryBytes + 2 * kCImportSlotBytes + kEntryStubBytes + kEnterAreaBytes + 20);
  // The one stub: x17 = f, then the enter routine right after the stub.
  EXPECT_EQ(test::AdrpTarget(im.Word(stubs), im.Word(stubs + 4), stubs), f);
  EXPECT_EQ(im.Word(stubs + 4) & ~(0xFFFu << 10), 0x91000231u);
  EXPECT_EQ(test::BranchTarget(im.Word(stubs + 8), stubs + 8), enter);
  EXPECT_EQ(im.Word(stubs + 12), test::kStubNop);
  // Address-forming code reaches the stub, the call keeps f.
  EXPECT_EQ(test::AdrpTarget(im.Word(code), im.Word(code + 4), code), stubs);
  EXPECT_EQ(test::BranchTarget(im.Word(code + 8), code + 8), f);
  // Both data words hold the stub's address.
  EXPECT_EQ(im.DataWord(0), stubs);
  EXPECT_EQ(im.DataWord(8), stubs);
}

TEST_F(MachOCallable, ObjdumpReadsAnImageWithEntryStubs) {
  if (link::test::ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  ASSERT_EQ(Write(HandsOutF()), 1) << err;
  const std::string text = link::test::ShellOutput("llvm-objdump --macho --private-headers '" + Out() + "' 2>&1");
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_EQ(text.find("truncated"), std::string::npos) << text;
  char size[32];
  std::snprintf(size, sizeof size, "0x%016x",
                kProcessEntryBytes + 2 * kCImportSlotBytes + kEntryStubBytes + kEnterAreaBytes + 20);
  EXPECT_NE(text.find(std::string("size ") + size), std::string::npos) << text;
}

// ---- argument adapters ---------------------------------------------------------

// A function that takes floating-point values gets from a C caller its
// integer-class parameters in x0 onwards and the others in d0 onwards; the
// adapter moves each to the x register compiled code takes it in, from the
// last down, then enters as a stub does. Nops fill the twelve words (the
// twenty-four of a function of more than 8 integer-class parameters, the
// slots a function of more than 8 with doubles among them takes).
TEST(MachOEntryAdapter, AdaptersAreTheAssemblyTheyStandFor) {
  const struct {
    uint32_t plan;
    std::vector<std::string> moves;
  } rows[] = {
      {1 | 0x1 << 8, {"fmov x0, d0"}},
      {3 | 0x5 << 8, {"fmov x2, d1", "mov x1, x0", "fmov x0, d0"}},  // (double, int, double)
      {3 | 0x2 << 8, {"mov x2, x1", "fmov x1, d0"}},                 // (int, double, int)
      {8 | 0xA5 << 8,
       {"fmov x7, d3", "mov x6, x3", "fmov x5, d2", "mov x4, x2", "mov x3, x1", "fmov x2, d1", "mov x1, x0",
        "fmov x0, d0"}},
  };
  for (const auto& r : rows) {
    uint32_t w[link::kA64AdapterWords];
    link::LinkA64BuildEntryAdapter(w, r.plan, 0x100004C00, 0x100123458, 0x100004180);
    test::Listing e{0x100004C00, {}};
    for (const std::string& m : r.moves) e.Add(m);
    e.AdrpAdd(17, 0x100123458);
    e.Branch("b", 0x100004180);
    while (e.texts.size() < link::kA64AdapterWords) e.Add("nop");
    test::ExpectListing(w, e);
  }
  // A function of more than 8 parameters (here 11): x17 = the adapter's
  // second part, which lays out the argument area (x0-x7, the three words
  // from the C caller's stack 0x1f0 bytes above, the return address) and
  // calls the function. It takes two slots.
  EXPECT_EQ(link::LinkA64AdapterSlots(11), 2u);
  EXPECT_EQ(link::LinkA64AdapterSlots(8 | 0xA5 << 8), 1u);
  uint32_t w[link::kA64AdapterMaxWords];
  link::LinkA64BuildEntryAdapter(w, 11, 0x100004C00, 0x100123458, 0x100004180);
  test::Listing e{0x100004C00, {}};
  e.Add("adr x17, #8");
  e.Branch("b", 0x100004180);
  for (const char* text : {"sub sp, sp, #96", "str x30, [sp, #88]", "stp x0, x1, [sp]", "stp x2, x3, [sp, #16]",
                           "stp x4, x5, [sp, #32]", "stp x6, x7, [sp, #48]", "add x9, sp, #592", "add x10, sp, #64",
                           "mov x11, #3", "ldr x12, [x9], #8", "str x12, [x10], #8", "subs x11, x11, #1", "b.ne #-12"}) {
    e.Add(text);
  }
  e.AdrpAdd(17, 0x100123458);
  for (const char* text : {"blr x17", "ldr x30, [sp, #88]", "add sp, sp, #96", "ret"}) e.Add(text);
  while (e.texts.size() < link::kA64AdapterMaxWords) e.Add("nop");
  test::ExpectListing(w, e);
  // More than 8 parameters with doubles among them, here (int, nine
  // doubles, int): each after the eighth is written to its word from its
  // register (d7, x1) or the C caller's stack (the ninth double), then x0
  // to x7 are loaded with the first eight. It takes three slots.
  const uint32_t mixed = 11 | 0x3FE << 8;
  EXPECT_EQ(link::LinkA64AdapterSlots(mixed), 3u);
  link::LinkA64BuildEntryAdapter(w, mixed, 0x100004C00, 0x100123458, 0x100004180);
  test::Listing m{0x100004C00, {}};
  m.Add("adr x17, #8");
  m.Branch("b", 0x100004180);
  for (const char* text :
       {"sub sp, sp, #96", "str x30, [sp, #88]", "stp x0, x1, [sp]", "stp x2, x3, [sp, #16]", "stp x4, x5, [sp, #32]",
        "stp x6, x7, [sp, #48]", "add x9, sp, #592", "str d7, [sp, #64]", "ldr x12, [x9]", "str x12, [sp, #72]",
        "str x1, [sp, #80]", "ldr x0, [sp]", "fmov x1, d0", "fmov x2, d1", "fmov x3, d2", "fmov x4, d3",
        "fmov x5, d4", "fmov x6, d5", "fmov x7, d6", "stp x0, x1, [sp]", "stp x2, x3, [sp, #16]",
        "stp x4, x5, [sp, #32]", "stp x6, x7, [sp, #48]"}) {
    m.Add(text);
  }
  m.AdrpAdd(17, 0x100123458);
  for (const char* text : {"blr x17", "ldr x30, [sp, #88]", "add sp, sp, #96", "ret"}) m.Add(text);
  while (m.texts.size() < 3 * link::kA64AdapterWords) m.Add("nop");
  test::ExpectListing(w, m);
  uint32_t stub[kEntryStubWords];
  link::LinkA64BuildAdaptedStub(stub, 0x100004190, 0x100004C00);
  test::Listing s{0x100004190, {}};
  s.Branch("b", 0x100004C00);
  for (int i = 0; i < 3; ++i) s.Add("nop");
  test::ExpectListing(stub, s);
}

// main hands out g(int) and h(double, int, double); h's stub branches to
// its adapter after the enter routine, g's is the plain one, and the code
// starts after the adapter area.
Arm64Object HandsOutGAndH() {
  Arm64Object b;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 20);
  b.TakeAddress("g$$1:0i").TakeAddress("h$$3:0f0i0f").Word(test::kRet);
  b.Function("g$$1:0i");
  b.Function("h$$3:0f0i0f");
  return b;
}

TEST_F(MachOCallable, AFunctionThatTakesDoublesIsEnteredThroughItsAdapter) {
  ASSERT_EQ(Write(HandsOutGAndH()), 1) << err;
  const test::WrittenImage im(Out());
  const uint64_t stubs = im.textAddress + kProcessEntryBytes + 2 * kCImportSlotBytes;
  const uint64_t enter = stubs + 2 * kEntryStubBytes, adapter = enter + kEnterAreaBytes;
  const uint64_t code = adapter + kAdapterBytes, g = code + 20, h = g + 4;
  EXPECT_EQ(im.textSize, kProcessEntryBytes + 2 * kCImportSlotBytes + 2 * kEntryStubBytes + kEnterAreaBytes +
                             kAdapterBytes + 28);
  // g: x17 = g, on to the enter routine.
  EXPECT_EQ(test::AdrpTarget(im.Word(stubs), im.Word(stubs + 4), stubs), g);
  EXPECT_EQ(test::BranchTarget(im.Word(stubs + 8), stubs + 8), enter);
  // h: its stub branches to the adapter, which moves three registers and
  // then sets x17 = h and goes on to the enter routine.
  const uint64_t hs = stubs + kEntryStubBytes;
  EXPECT_EQ(test::BranchTarget(im.Word(hs), hs), adapter);
  EXPECT_EQ(im.Word(adapter), 0x9E660022u);  // fmov x2, d1
  EXPECT_EQ(test::AdrpTarget(im.Word(adapter + 12), im.Word(adapter + 16), adapter + 12), h);
  EXPECT_EQ(test::BranchTarget(im.Word(adapter + 20), adapter + 20), enter);
  // The code's address-forming sites reach the stubs.
  EXPECT_EQ(test::AdrpTarget(im.Word(code), im.Word(code + 4), code), stubs);
  EXPECT_EQ(test::AdrpTarget(im.Word(code + 8), im.Word(code + 12), code + 8), hs);

  if (link::test::ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  char range[96];
  std::snprintf(range, sizeof range, "--start-address=0x%llx --stop-address=0x%llx",
                static_cast<unsigned long long>(adapter), static_cast<unsigned long long>(adapter + 24));
  const std::string text = link::test::ShellOutput("llvm-objdump --macho -d --no-show-raw-insn " +
                                                    std::string(range) + " '" + Out() + "' 2>&1");
  for (const char* line : {"fmov\tx2, d1", "mov\tx1, x0", "fmov\tx0, d0", "adrp\tx17", "add\tx17, x17"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  const std::string headers = link::test::ShellOutput("llvm-objdump --macho --private-headers '" + Out() + "' 2>&1");
  EXPECT_EQ(headers.find("error"), std::string::npos) << headers;
}

// A function of 12 parameters, integers and doubles in turn, handed to C:
// each kind fits its eight registers, so nothing comes on the C caller's
// stack, and its adapter (three slots) writes parameters 8 to 11 from x4,
// d4, x5 and d5 to their words of the argument area and loads x0 to x7
// with the first eight, before it calls the function.
TEST_F(MachOCallable, AFunctionOfTwelveMixedParametersIsEnteredThroughItsAdapter) {
  const char* kMix = "mix$$12:0i0f0i0f0i0f0i0f0i0f0i0f";
  Arm64Object b;
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 12);
  b.TakeAddress(kMix).Word(test::kRet);
  b.Function(kMix);
  ASSERT_EQ(Write(b), 1) << err;
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
  const test::WrittenImage im(Out());
  const uint64_t stubs = im.textAddress + kProcessEntryBytes + 2 * kCImportSlotBytes;
  const uint64_t enter = stubs + kEntryStubBytes, adapter = enter + kEnterAreaBytes;
  const uint64_t code = adapter + 3 * kAdapterBytes, mix = code + 12;
  EXPECT_EQ(test::BranchTarget(im.Word(stubs), stubs), adapter);
  EXPECT_EQ(test::AdrpTarget(im.Word(code), im.Word(code + 4), code), stubs);
  uint32_t words[link::kA64AdapterMaxWords];
  link::LinkA64BuildEntryAdapter(words, 12 | uint64_t{0xAAA} << 8, adapter, mix, enter);
  for (uint32_t w = 0; w < 3 * link::kA64AdapterWords; ++w) EXPECT_EQ(im.Word(adapter + 4 * w), words[w]) << w;

  if (link::test::ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  char range[96];
  std::snprintf(range, sizeof range, "--start-address=0x%llx --stop-address=0x%llx",
                static_cast<unsigned long long>(adapter), static_cast<unsigned long long>(adapter + 3 * kAdapterBytes));
  const std::string text = link::test::ShellOutput("llvm-objdump --macho -d --no-show-raw-insn " +
                                                    std::string(range) + " '" + Out() + "' 2>&1");
  std::string listing;
  for (size_t at = 0; (at = text.find(":\t", at)) != std::string::npos;) {
    const size_t end = text.find('\n', at);
    listing += text.substr(at + 2, end - at - 2) + "\n";
    at = end;
  }
  char branch[48];
  std::snprintf(branch, sizeof branch, "b\t0x%llx\n", static_cast<unsigned long long>(enter));
  const std::string want =
      "adr\tx17, #8\n" + std::string(branch) +
      "sub\tsp, sp, #112\nstr\tx30, [sp, #96]\nstp\tx0, x1, [sp]\nstp\tx2, x3, [sp, #16]\n"
      "stp\tx4, x5, [sp, #32]\nstp\tx6, x7, [sp, #48]\nadd\tx9, sp, #608\n"
      "str\tx4, [sp, #64]\nstr\td4, [sp, #72]\nstr\tx5, [sp, #80]\nstr\td5, [sp, #88]\n"
      "ldr\tx0, [sp]\nfmov\tx1, d0\nldr\tx2, [sp, #8]\nfmov\tx3, d1\n"
      "ldr\tx4, [sp, #16]\nfmov\tx5, d2\nldr\tx6, [sp, #24]\nfmov\tx7, d3\n"
      "stp\tx0, x1, [sp]\nstp\tx2, x3, [sp, #16]\nstp\tx4, x5, [sp, #32]\nstp\tx6, x7, [sp, #48]\n";
  const size_t first = listing.find("adr\tx17, #8\n");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(listing.substr(first, want.size()), want) << text;
  EXPECT_NE(listing.find("blr\tx17\nldr\tx30, [sp, #96]\nadd\tsp, sp, #112\nret\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zav::macho

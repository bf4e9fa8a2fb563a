// Function-table sub-tables over hand-made SBIN files: their layout and
// symbols, filled slots by exact and base name, the definitions that never
// fill one, DUPDUMP, the binding of symbol-less PC-relative data references
// and a link that cannot grow its tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "tests/link/sbin_fixture.h"
#include "tests/link/phase_state.h"

namespace zav::link {
namespace {

using test::Link;
using test::Linker;
using test::LinkRun;
using test::Object;
using test::BlockState;
using test::SbinBuilder;

constexpr uint32_t kNative = kImportNativeSlot | kSbinKindFunction;

uint64_t DataU64(const Object& o, uint64_t offset) { return SbinGet64(o.bytes.data(), 64 + o.h.codeSize + offset); }

uint64_t CountRelocs(const Object& o, const SbinReloc& want) {
  uint64_t n = 0;
  for (const SbinReloc& r : o.relocs) {
    n += r.site == want.site && r.kind == want.kind && r.symbol == want.symbol && r.siteSection == want.siteSection;
  }
  return n;
}

// Input 0: 0x40 bytes of code with f and draw$$f, 0x180 bytes of data and
// three native imports; input 1: no native import. The merged data ends at
// 0x1A0 (the module text table of two inputs after 0x180).
struct TwoInputs {
  SbinBuilder a, b;
  TwoInputs() {
    a.code.assign(0x40, 0);
    a.data.assign(0x180, 0);
    a.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, 4)
        .Symbol("draw$$f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 4);
    a.Import("f", kNative, 0).Import("draw$$i", kNative, 8).Import("f", kNative, 16);
    b.code.assign(0x10, 0);
    b.Symbol("g", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 4);
  }
};

TEST_F(Linker, EachInputGetsItsFunctionTable) {
  TwoInputs in;
  in.a.Reloc(4, kRelocRipData, kSbinNoSymbol, kSbinSectionCode)
      .Reloc(8, kRelocRipData, 0, kSbinSectionCode)
      .Reloc(0x100, kRelocRipData, kSbinNoSymbol, kSbinSectionData);
  in.b.Reloc(2, kRelocRipData, kSbinNoSymbol, kSbinSectionCode);
  const LinkRun run = Link({Put("a.sbin", in.a), Put("b.sbin", in.b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(o.h.dataSize, 0x1B8u);
  const SbinSymbol* t0 = o.Find("_fn_table_base_mod0");
  const SbinSymbol* t1 = o.Find("_fn_table_base_mod1");
  ASSERT_NE(t0, nullptr);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1 - t0, 1) << "appended in input order";
  EXPECT_EQ(t0->kind, kSbinKindData);
  EXPECT_EQ(t0->visibility, kSbinLocal);
  EXPECT_EQ(t0->section, kSbinSectionData);
  EXPECT_EQ(t0->value, 0x1A0u);
  EXPECT_EQ(t0->size, 24u);
  EXPECT_EQ(t1->value, 0x1B8u);
  EXPECT_EQ(t1->size, 0u);
  EXPECT_EQ(DataU64(o, 0x1A0), 0x10u);
  EXPECT_EQ(DataU64(o, 0x1A8), 0x20u) << "draw$$i by its base name";
  EXPECT_EQ(DataU64(o, 0x1B0), 0x10u);
  for (uint32_t slot : {0x1A0u, 0x1A8u, 0x1B0u}) {
    EXPECT_EQ(CountRelocs(o, SbinReloc{slot, kRelocCodeBase, 0, kSbinSectionData}), 1u) << slot;
  }
  const auto sym0 = static_cast<uint32_t>(t0 - o.symbols.data());
  ASSERT_GE(o.relocs.size(), 4u);
  EXPECT_EQ(o.relocs[0].symbol, sym0) << "a's code reaches a's table";
  EXPECT_EQ(o.relocs[1].symbol, 0u) << "a record with its symbol is not touched";
  EXPECT_EQ(o.relocs[2].symbol, kSbinNoSymbol) << "nor one in the data";
  EXPECT_EQ(o.relocs[3].symbol, sym0 + 1) << "b's code reaches b's table";
  EXPECT_NE(run.err.find("LinkSbinModules: resolved 3 native imports, allocated 24 bytes of fn_table sub-tables, "
                         "patched 2 RIP_DATA relocs\n"),
            std::string::npos)
      << run.err;
}

TEST_F(Linker, NoNativeImportMeansNoFunctionTables) {
  TwoInputs in;
  in.a.imports.clear();
  const LinkRun run = Link({Put("a.sbin", in.a), Put("b.sbin", in.b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(o.h.dataSize, 0x1A0u);
  EXPECT_EQ(o.Find("_fn_table_base_mod0"), nullptr);
  EXPECT_EQ(run.err.find("fn_table"), std::string::npos);
}

// Only a global function in the code fills a slot; the others leave it
// to the register (and, on x86-64, to a trap stub).
TEST_F(Linker, OnlyAGlobalFunctionInTheCodeFillsASlot) {
  SbinBuilder a;
  a.h = MakeSbinObjectHeader(kSbinArchArm64);
  a.code.assign(0x40, 0);
  a.data.assign(0x10, 0);
  a.Symbol("loc", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x10, 4)
      .Symbol("com", kSbinKindFunction, kSbinCommon, kSbinSectionCode, 0x10, 4)
      .Symbol("dat", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 4)
      .Symbol("out", kSbinKindFunction, kSbinGlobal, kSbinSectionData, 0, 4);
  a.Import("loc", kNative, 0).Import("com", kNative, 8).Import("dat", kNative, 16).Import("out", kNative, 24);
  const LinkRun run = Link({Put("a.sbin", a)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  for (uint64_t k = 0; k < 4; ++k) EXPECT_EQ(DataU64(o, 0x20 + 8 * k), 0u) << k;
  EXPECT_NE(run.err.find("LINK: unresolved native import 'loc' — slot stays NULL\n"
                         "LINK: unresolved native import 'com' — slot stays NULL\n"
                         "LINK: unresolved native import 'dat' — slot stays NULL\n"
                         "LINK: unresolved native import 'out' — slot stays NULL\n"
                         "LinkSbinModules: resolved 0 native imports, allocated 32 bytes of fn_table sub-tables, "
                         "patched 0 RIP_DATA relocs\n"),
            std::string::npos)
      << run.err;
}

TEST_F(Linker, DupdumpListsTheDefinitionsTheExactSearchExamines) {
  TwoInputs in;
  in.a.Symbol("redraw", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x30, 4);
  const std::string a = Put("a.sbin", in.a);
  const std::string b = Put("b.sbin", in.b);
  ASSERT_EQ(setenv("DUPDUMP", "draw", 1), 0);
  const LinkRun run = Link({a, b}, Out());
  ASSERT_EQ(setenv("DUPDUMP", "", 1), 0);
  const LinkRun all = Link({a, b}, Out());
  ASSERT_EQ(unsetenv("DUPDUMP"), 0);
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("DUPDUMP cand off=0x20 vis=1 name='draw$$f'\n"
                         "DUPDUMP cand off=0x30 vis=1 name='redraw'\n"
                         "LinkSbinModules: resolved"),
            std::string::npos)
      << run.err;
  // Every examined definition of every import: f (found at once) twice,
  // draw$$i all four.
  uint64_t lines = 0;
  for (size_t at = all.err.find("DUPDUMP cand"); at != std::string::npos; at = all.err.find("DUPDUMP cand", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u + 4 + 1) << all.err;
}

// Without room for the grown data, symbols or records the link fails with
// its line instead of going on half built.
TEST(FunctionTablesPhase, NoRoomForTheTablesFailsTheLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BlockState p(0x40, 0x20);
        p.Symbol("f", kSbinKindFunction, kSbinGlobal, 0x10, 4);
        p.Import("f", kNative, 0);
        if (!test::LimitAddressSpaceToHalf()) exit(4);
        const bool linked = LinkFunctionTables(&p.s);
        exit(!linked && p.s.dataSize == 0x20 && p.s.symbolTotal == 1 && p.s.relocTotal == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

}  // namespace
}  // namespace zav::link

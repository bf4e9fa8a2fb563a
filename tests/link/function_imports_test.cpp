// The phases that bind function imports, each over a LinkState made by
// hand: extern imports (exact name, the largest of the legacy names, else
// the largest of the base name), PCREL calls and address leas with their
// thunks, weak imports, the ARM64 forms, the traces and the register of
// what stayed unresolved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/linker/foreign_thunks.h"
#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "link/linker/link_pool.h"
#include "tests/link/phase_fixture.h"

namespace zav::link {
namespace {

using test::PhaseState;
using test::ScopedEnv;

constexpr uint32_t kCall = kSbinKindFunction;
constexpr uint32_t kPcrel = kImportPcrel | kSbinKindFunction;
constexpr uint32_t kAddress = kPcrel | kImportAddress;
constexpr uint32_t kWeak = kAddress | kImportWeak;

// ---- Extern function imports ----------------------------------------------------

TEST(ExternImports, TheExactNameElseTheLargestOfTheBaseName) {
  struct Case {
    const char* import;
    uint64_t target;  // 0: unresolved
  };
  const Case cases[] = {
      {"Foo$$int", 0x140},     // no exact Foo$$int: the larger of Foo$$double and Foo$$char
      {"Foo$$double", 0x100},  // exact
      {"Foo", 0x180},          // exact, though smaller than Foo$$char
      {"Bar", 0},              // no "$$": no base name to fall back to
      {"Foob$$x", 0},          // Foobar$$x has another base name
  };
  for (const Case& c : cases) {
    ScopedEnv quiet("LNKDBGIMP", nullptr);
    PhaseState p;
    p.Put(0, std::vector<uint8_t>(0x200, 0x90));
    p.Function("Foo$$double", 0x100, 40).Function("Foo$$char", 0x140, 64).Function("Foo", 0x180, 8);
    p.Function("Foobar$$x", 0x1C0, 200).Function("Bar$$q", 0x1E0, 4);
    p.Import(c.import, kCall, 0x10);
    p.Finish();
    bool ok = false;
    const std::string err = p.Run(LinkExternFunctionImports, &ok);
    EXPECT_TRUE(ok) << c.import;
    if (c.target != 0) {
      EXPECT_EQ(p.Word(0x10), c.target) << c.import;
      EXPECT_EQ(err, "LinkSbinModules: resolved 1 extern function imports\n") << c.import;
      EXPECT_EQ(p.s.unresolvedNameCount, 0u) << c.import;
    } else {
      EXPECT_EQ(p.Word(0x10), 0x90909090u) << c.import;
      EXPECT_EQ(err, "") << c.import;
      ASSERT_EQ(p.s.unresolvedSiteCount, 1u) << c.import;
      EXPECT_EQ(p.s.unresolvedSites[0].kind, kUnresolvedCodeField);
      EXPECT_EQ(p.s.unresolvedSites[0].site, 0x10u);
      EXPECT_EQ(p.NameOf(p.s.unresolvedNames[0].nameOffset), c.import);
    }
  }
}

TEST(ExternImports, LegacyNamesTakeTheLargestOthersTheFirst) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x400, 0x90));
  const std::string legacy = "TPardex::AddChifrIrp$$3:0p0p0i";
  p.Function(legacy, 0x100, 100).Function(legacy, 0x200, 300).Function(legacy, 0x300, 300);
  p.Function("Twice$$1:0i", 0x40, 10).Function("Twice$$1:0i", 0x80, 90);
  p.Import(legacy, kCall, 0x10).Import("Twice$$1:0i", kCall, 0x20);
  p.Finish();
  bool ok = false;
  const std::string err = p.Run(LinkExternFunctionImports, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x10), 0x200u) << "the largest; of equal sizes the earlier";
  EXPECT_EQ(p.Word(0x20), 0x40u) << "the first of exactly the name";
  EXPECT_EQ(err, "LinkSbinModules: resolved 2 extern function imports\n");
}

TEST(ExternImports, OnlyGlobalFunctionsInCodeAreChosen) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Symbol("f", kSbinKindData, kSbinGlobal, kSbinSectionCode, 0x40, 8);
  p.Symbol("f", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x48, 8);
  p.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionData, 0x50, 8);
  p.Symbol("f", kSbinKindFunction, kSbinCommon, kSbinSectionCode, 0x58, 8);
  p.Import("f", kCall, 0x10);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x10), 0x90909090u);
  EXPECT_EQ(p.s.unresolvedNameCount, 1u);
}

TEST(ExternImports, OnlyThePlainFormIsBound) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Function("f", 0x40, 8);
  p.Import("f", kPcrel, 0x10).Import("f", kImportDataSlot | kSbinKindFunction, 0x14);
  p.Import("f", kImportNativeSlot | kSbinKindFunction, 0x18).Import("f", kSbinKindData, 0x1C);
  p.Import("f", kCall, 0).Import("", kCall, 0x20).Import("nothing", kPcrel, 0x24);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.code, std::vector<uint8_t>(0x100, 0x90));
  EXPECT_EQ(p.s.unresolvedNameCount, 0u);
}

TEST(ExternImports, UnresolvedSitesAreRegisteredWithTheirInput) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Import("gone", kCall, 0x10).Import("other", kCall, 0x20);  // input 0
  p.Import("gone", kCall, 0x30);                                // input 2
  p.Import("gone", kCall, 0xFD);                                // input 2: the field is not in the code
  p.Finish({2, 0, 2});
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  ASSERT_EQ(p.s.unresolvedNameCount, 2u);
  EXPECT_EQ(p.NameOf(p.s.unresolvedNames[0].nameOffset), "gone");
  EXPECT_EQ(p.s.unresolvedNames[0].refCount, 2u);
  EXPECT_EQ(p.s.unresolvedNames[0].moduleMask, 0x5u);
  EXPECT_EQ(p.NameOf(p.s.unresolvedNames[1].nameOffset), "other");
  ASSERT_EQ(p.s.unresolvedSiteCount, 3u);
  EXPECT_EQ(p.s.unresolvedSites[2].site, 0x30u);
  EXPECT_EQ(p.s.unresolvedSites[2].nameIndex, 0u);
}

TEST(ExternImports, AFieldPastTheCodeIsLeftAlone) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x20, 0x90));
  p.Function("f", 0x4, 8);
  p.Import("f", kCall, 0x1D);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.code, std::vector<uint8_t>(0x20, 0x90));
}

TEST(ExternImports, TheCompileTraceGivesOneLinePerImport) {
  ScopedEnv trace("LNKDBG", "1");
  ScopedEnv quiet("LNKDBGIMP", nullptr);
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Function("CompileToSbin$$2:0p0p", 0x40, 8);
  p.Import("CompileToSbin$$2:0p0p", kCall, 0x10).Import("CompileToSbinLater", kCall, 0x20).Import("g", kCall, 0x30);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok),
            "LNKDBG CTS MATCH imp='CompileToSbin$$2:0p0p' expOff=0x40\n"
            "LNKDBG CTS NO-MATCH imp='CompileToSbinLater' type=0x1 data_slot=0x20 totalImps=3 totalSyms=1\n"
            "LinkSbinModules: resolved 1 extern function imports\n");
}

TEST(ExternImports, TheImportTraceListsTheCandidatesOfEveryChosenImport) {
  ScopedEnv trace("LNKDBGIMP", "");
  ScopedEnv quiet("LNKDBG", nullptr);
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x100, 0x90));
  p.Symbol("f", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x20, 4).Function("f", 0x40, 8);
  p.Function("TPardex::AddCommentIrp$$1:0p", 0x60, 16);
  p.Import("f", kCall, 0x10).Import("TPardex::AddCommentIrp$$1:0p", kCall, 0x14).Import("none", kCall, 0x18);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok),
            "LNKDBGIMP   cand#0 sym=0 off=0x20 size=4 vis=0 sec=0\n"
            "LNKDBGIMP   cand#1 sym=1 off=0x40 size=8 vis=1 sec=0\n"
            "LNKDBGIMP LEGACY imp='f' slot=0x10 -> picked sym=1 off=0x40 size=8 (first-match)\n"
            "LNKDBGIMP   cand#0 sym=2 off=0x60 size=16 vis=1 sec=0\n"
            "LNKDBGIMP LEGACY imp='TPardex::AddCommentIrp$$1:0p' slot=0x14 -> picked sym=2 off=0x60 size=16 "
            "(largest)\n"
            "LinkSbinModules: resolved 2 extern function imports\n");
}

TEST(ExternImports, ArmSitesMustBeBranches) {
  ScopedEnv quiet("LNKDBGIMP", nullptr);
  PhaseState p;
  p.s.arch = kSbinArchArm64;
  p.Put(0, std::vector<uint8_t>(0x100, 0));
  p.PutWord(0x10, 0x94000000);  // bl
  p.PutWord(0x20, 0x90000010);  // adrp x16
  p.Function("f", 0x80, 8);
  p.Import("f", kCall, 0x10).Import("f", kCall, 0x20).Import("f", kCall, 0x12);
  p.Finish();
  bool ok = true;
  EXPECT_EQ(p.Run(LinkExternFunctionImports, &ok),
            "LinkSbinModules: ERROR ARM legacy import 'f' at code+0x20: not a bl / out of range\n"
            "LinkSbinModules: ERROR ARM legacy import 'f' at code+0x12: not a bl / out of range\n"
            "LinkSbinModules: resolved 1 extern function imports\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.Word(0x10), 0x94000000u | (0x70 >> 2));
  EXPECT_EQ(p.Word(0x20), 0x90000010u);
}

// ---- PCREL function imports -------------------------------------------------------

TEST(PcrelImports, ACallReachesTheLargestDefinition) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x200, 0x90));
  p.Put(0xFF, {0xE8, 0, 0, 0, 0});
  p.Function("f", 0x40, 8).Function("f", 0x80, 4);
  p.Import("f", kPcrel, 0x100);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: resolved 1 PCREL function imports (post-dedup)\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Bytes(0x100, 4), (std::vector<uint8_t>{0x3C, 0xFF, 0xFF, 0xFF}));
}

TEST(PcrelImports, TheBaseNameRuleTakesTheLargest) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x200, 0x90));
  p.Put(0x1D, {0x48, 0x8D, 0x05, 0, 0, 0, 0});
  p.Function("Foo$$double", 0x100, 40).Function("Foo$$char", 0x140, 64).Function("Foo", 0x180, 100);
  p.Function("Foobar$$x", 0x1C0, 100);
  p.Import("Foo$$int", kPcrel, 0x20);
  p.Finish();
  bool ok = false;
  (void)p.Run(LinkPcrelFunctionImports, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x20), 0x140u - 0x24);
}

TEST(PcrelImports, AddressLeasShareTheThunkOfTheirFunction) {
  for (const bool natTc : {true, false}) {
    PhaseState p;
    p.Put(0, std::vector<uint8_t>(0x200, 0x90));
    p.Put(0x10, {0x48, 0x8D, 0x05, 0, 0, 0, 0});
    p.Put(0x30, {0x4C, 0x8D, 0x3D, 0, 0, 0, 0});
    p.Function("cb", 0x80, 16);
    p.Symbol("g_NatTC", kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, natTc ? 8 : 0);
    p.Import("cb", kAddress, 0x13).Import("cb", kAddress, 0x33);
    p.Thunks(0x200, 2, -1);
    p.Finish();
    bool ok = false;
    (void)p.Run(LinkPcrelFunctionImports, &ok);
    EXPECT_TRUE(ok);
    const uint64_t target = natTc ? 0x200 : 0x80;
    EXPECT_EQ(p.Word(0x13), static_cast<uint32_t>(target - 0x17)) << natTc;
    EXPECT_EQ(p.Word(0x33), static_cast<uint32_t>(target - 0x37)) << natTc;
    EXPECT_EQ(g_ForeignThunkState.natTcSymbol, natTc ? 1 : -1);
    EXPECT_EQ(g_ForeignThunkState.thunkCount, natTc ? 1u : 0u);
    if (natTc) {
      EXPECT_EQ(p.Word(0x200 + kThunkCallField), static_cast<uint32_t>(0x80 - (0x200 + 79)));
    }
  }
}

TEST(PcrelImports, TheThreadContextSymbolMustBeThreadLocalData) {
  struct Case {
    uint32_t kind, visibility, section;
    uint64_t size;
    bool taken;
  };
  const Case cases[] = {
      {kSbinKindTls, kSbinGlobal, kSbinSectionData, 8, true},  {kSbinKindTls, kSbinCommon, kSbinSectionData, 8, true},
      {kSbinKindTls, kSbinLocal, kSbinSectionData, 8, false},  {kSbinKindData, kSbinGlobal, kSbinSectionData, 8, false},
      {kSbinKindTls, kSbinGlobal, kSbinSectionBss, 8, false},  {kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, false},
  };
  for (const Case& c : cases) {
    PhaseState p;
    p.Put(0, std::vector<uint8_t>(0x40, 0x90));
    p.Symbol("g_NatTC", c.kind, c.visibility, c.section, 0, c.size);
    p.Import("x", kAddress, 0x10);
    p.Thunks(0x40, 1, -1);
    p.Finish();
    bool ok = false;
    (void)p.Run(LinkPcrelFunctionImports, &ok);
    EXPECT_EQ(g_ForeignThunkState.natTcSymbol, c.taken ? 0 : -1) << c.kind << c.visibility << c.section << c.size;
  }
}

TEST(PcrelImports, AWeakLeaWithoutDefinitionLoadsZero) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x40, 0x90));
  p.Put(0x10, {0x48, 0x8D, 0x05, 1, 2, 3, 4});
  p.Put(0x20, {0x4C, 0x8D, 0x0D, 1, 2, 3, 4});
  p.Put(0x30, {0x4C, 0x8D, 0x3D, 1, 2, 3, 4});
  p.Import("maybe", kWeak, 0x13).Import("maybe", kWeak, 0x23).Import("maybe", kWeak, 0x33);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Bytes(0x10, 7), (std::vector<uint8_t>{0x48, 0xC7, 0xC0, 0, 0, 0, 0}));  // mov rax, 0
  EXPECT_EQ(p.Bytes(0x20, 7), (std::vector<uint8_t>{0x49, 0xC7, 0xC1, 0, 0, 0, 0}));  // mov r9, 0
  EXPECT_EQ(p.Bytes(0x30, 7), (std::vector<uint8_t>{0x49, 0xC7, 0xC7, 0, 0, 0, 0}));  // mov r15, 0
  EXPECT_EQ(p.s.unresolvedNameCount, 0u);
}

TEST(PcrelImports, AWeakImportThatIsNoPlainLeaEndsTheLink) {
  const std::vector<uint8_t> forms[] = {{0x90, 0x90, 0xE8}, {0x49, 0x8D, 0x05}};
  for (const std::vector<uint8_t>& form : forms) {
    PhaseState p;
    p.Put(0, std::vector<uint8_t>(0x40, 0x90));
    p.Put(0x10, form);
    p.Import("maybe", kWeak, 0x13).Import("later", kPcrel, 0x23);
    p.Put(0x22, {0xE8});
    p.Finish();
    bool ok = true;
    EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
              "LinkSbinModules: ERROR weak import 'maybe': the reference at code 0x13 is not a "
              "`lea r64,[rip+d32]`\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.s.unresolvedNameCount, 0u) << "the link ends at once";
  }
}

TEST(PcrelImports, ANamedAndANamelessImportOfOneSiteLeaveItAlone) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x40, 0x90));
  p.Put(0x0F, {0xE8, 1, 2, 3, 4});
  p.Function("f", 0x30, 4);
  p.Import("f", kPcrel, 0x10).Import("", kPcrel, 0x10);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Bytes(0x10, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A set of nameless sites that cannot grow ends the link: the named import
// of the same site must not be bound.
TEST(PcrelImports, NoMemoryForTheNamelessSitesEndsTheLink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PhaseState p;
        p.Put(0, std::vector<uint8_t>(0x40, 0x90));
        p.Put(0x0F, {0xE8, 1, 2, 3, 4});
        p.Function("f", 0x30, 4);
        p.Import("", kPcrel, 0x10).Import("f", kPcrel, 0x10);
        p.Finish();
        LinkSiteSetEmpty();
        if (g_LinkSiteSet.capacity != 0) exit(3);
        if (!test::LimitAddressSpaceBelowMapped()) exit(4);
        const bool ok = LinkPcrelFunctionImports(&p.s);
        exit(!ok && p.Word(0x10) == 0x04030201u ? 0 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

TEST(PcrelImports, SitesOfNoCallOrLeaOrOutsideTheCodeAreSkipped) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x40, 0x90));
  p.Put(0x10, {0x48, 0x8D, 0x15});  // lea rdx, [rip+d32] (mod 00, r/m 101)
  p.Put(0x20, {0x48, 0x8B, 0x05});  // mov rax, [rip+d32]
  p.Put(0x30, {0x48, 0x8D, 0x45});  // lea rax, [rbp+d8]
  p.Function("f", 0x8, 4);
  p.Import("f", kPcrel, 0x13).Import("f", kPcrel, 0x23).Import("f", kPcrel, 0x33).Import("f", kPcrel, 2);
  p.Import("f", kPcrel, 0x3D).Import("gone", kPcrel, 0x23);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: resolved 1 PCREL function imports (post-dedup)\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x13), static_cast<uint32_t>(0x8 - 0x17));
  EXPECT_EQ(p.Word(0x23), 0x90909090u);
  EXPECT_EQ(p.s.unresolvedNameCount, 0u);
}

TEST(PcrelImports, AnUnresolvedImportIsWarnedRegisteredAndCounted) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x40, 0x90));
  p.Put(0x0F, {0xE8, 0, 0, 0, 0});
  p.Put(0x20, {0x48, 0x8D, 0x05, 0, 0, 0, 0});
  p.Put(0x3, {0xE8});
  p.Import("other", kPcrel, 0x4);          // input 0
  p.Import("gone$$1:0i", kPcrel, 0x10);    // input 1
  p.Import("gone$$1:0i", kAddress, 0x23);  // input 1
  p.Finish({1, 2});
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: WARNING unresolved PCREL import 'other' (code slot 0x4) — bound to its trap stub "
            "(unresolved import, exit 127)\n"
            "LinkSbinModules: WARNING unresolved PCREL import 'gone$$1:0i' (code slot 0x10) — bound to its trap "
            "stub (unresolved import, exit 127)\n"
            "LinkSbinModules: WARNING unresolved PCREL import 'gone$$1:0i' (code slot 0x23) — bound to its trap "
            "stub (unresolved import, exit 127)\n"
            "LinkSbinModules: 3 PCREL imports UNRESOLVED — each bound to a trap stub (add the defining module, or "
            "check the export name)\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Bytes(0x10, 4), std::vector<uint8_t>(4, 0)) << "the site waits for its trap stub";
  ASSERT_EQ(p.s.unresolvedNameCount, 2u);
  EXPECT_EQ(p.s.unresolvedNames[0].moduleMask, 0x1u);
  EXPECT_EQ(p.s.unresolvedNames[1].refCount, 2u);
  EXPECT_EQ(p.s.unresolvedNames[1].moduleMask, 0x2u);
  ASSERT_EQ(p.s.unresolvedSiteCount, 3u);
  for (uint64_t k = 0; k < 3; ++k) EXPECT_EQ(p.s.unresolvedSites[k].kind, kUnresolvedPcrelField) << k;
  EXPECT_EQ(p.s.unresolvedSites[2].site, 0x23u);
}

TEST(PcrelImports, ALinkWithoutImportsDoesNothing) {
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x40, 0x90));
  p.Symbol("g_NatTC", kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, 8);
  p.Thunks(0x40, 1, -1);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(g_ForeignThunkState.natTcSymbol, -1);
}

TEST(PcrelImports, ArmBranchesArePatchedAndAdrpsLeftForTheImageWriter) {
  PhaseState p;
  p.s.arch = kSbinArchArm64;
  p.Put(0, std::vector<uint8_t>(0x100, 0));
  p.PutWord(0x10, 0x94000000);
  p.PutWord(0x20, 0x90000000);
  p.PutWord(0x24, 0x91000000);
  p.Function("f", 0x80, 8).Function("g$$1:0i", 0xC0, 8);
  p.Import("f", kPcrel, 0x10).Import("g$$2:0i0i", kAddress, 0x20);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: resolved 2 PCREL function imports (post-dedup)\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x10), 0x94000000u | (0x70 >> 2));
  EXPECT_EQ(p.Word(0x20), 0x90000000u);
  EXPECT_EQ(p.s.unresolvedNameCount, 0u);
}

TEST(PcrelImports, ArmFailuresNameTheirReasonAndEndTheLink) {
  PhaseState p;
  p.s.arch = kSbinArchArm64;
  p.Put(0, std::vector<uint8_t>(0x100, 0));
  p.PutWord(0x10, 0x94000000);
  p.PutWord(0x20, 0xD503201F);  // nop
  p.PutWord(0xFC, 0x90000000);  // an adrp in the last word
  p.PutWord(0x30, 0x94000000);
  p.Function("f", 0x80, 8).Function("far", 0x10000002, 8);
  p.Import("gone", kPcrel, 0x10).Import("f", kPcrel, 0x20).Import("f", kAddress, 0xFC);
  p.Import("far", kPcrel, 0x30).Import("", kPcrel, 0x40).Import("f", kPcrel, 0x200);
  p.Finish();
  bool ok = true;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: ERROR ARM PCREL import 'gone' at code+0x10: undefined\n"
            "LinkSbinModules: ERROR ARM PCREL import 'f' at code+0x20 is neither bl nor adrp: a stale import "
            "record (a compiler bug: report it)\n"
            "LinkSbinModules: ERROR ARM PCREL import 'f' at code+0xfc: not a bl (an adrp function address needs "
            "the final code VA)\n"
            "LinkSbinModules: ERROR ARM PCREL import 'far' at code+0x30: displacement out of range / misaligned\n"
            "LinkSbinModules: ERROR ARM PCREL import '' at code+0x40: undefined\n"
            "LinkSbinModules: ERROR ARM PCREL import 'f' at code+0x200: not a bl (an adrp function address needs "
            "the final code VA)\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.Word(0x10), 0x94000000u);
  EXPECT_EQ(p.Word(0x30), 0x94000000u);
  EXPECT_EQ(p.s.unresolvedNameCount, 0u) << "ARM64 links do not register";
}

TEST(PcrelImports, OneArmImportResolvedAndOneNotGivesTheSummaryThenTheFailure) {
  PhaseState p;
  p.s.arch = kSbinArchArm64;
  p.Put(0, std::vector<uint8_t>(0x40, 0));
  p.PutWord(0x10, 0x94000000);
  p.PutWord(0x20, 0x94000000);
  p.Function("f", 0x30, 8);
  p.Import("f", kPcrel, 0x10).Import("gone", kPcrel, 0x20);
  p.Finish();
  bool ok = true;
  EXPECT_EQ(p.Run(LinkPcrelFunctionImports, &ok),
            "LinkSbinModules: ERROR ARM PCREL import 'gone' at code+0x20: undefined\n"
            "LinkSbinModules: resolved 1 PCREL function imports (post-dedup)\n");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace zav::link

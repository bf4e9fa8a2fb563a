// Stub redirects: code-base fields and lea displacements that reach a
// listed local copy of a function are pointed at its larger global
// definition of the same name; everything else keeps its value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "tests/link/phase_fixture.h"

namespace zav::link {
namespace {

using test::PhaseState;
using test::ScopedEnv;

// A link of 0x6000 code bytes with the local copy at 0x200 (size 16) and
// a global definition at 0x5000.
struct Redirect {
  std::string copy = "Execute";
  std::string definition = "Execute";
  uint64_t definitionSize = 300;
  std::vector<uint8_t> before;  // the bytes before the field at 0x1000
  uint32_t field = 0x200;
  uint32_t section = kSbinSectionCode;
};

struct Outcome {
  uint32_t field;
  std::string err;
};

Outcome Redirected(const Redirect& r) {
  ScopedEnv quiet("LNKDBG", nullptr);
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x6000, 0x90));
  p.Put(0x1000 - r.before.size(), r.before);
  p.PutWord(0x1000, r.field);
  p.Symbol(r.copy, kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x200, 16);
  p.Function(r.definition, 0x5000, r.definitionSize);
  p.Reloc(0x1000, kRelocCodeBase, r.section);
  p.Finish();
  bool ok = false;
  Outcome o;
  o.err = p.Run(LinkCodeBaseRedirects, &ok);
  EXPECT_TRUE(ok);
  o.field = p.Word(0x1000);
  return o;
}

const char kOne[] = "LinkSbinModules: post-dedup stub redirects: 1\n";

TEST(StubRedirects, AListedLocalCopyReachesItsLargerDefinition) {
  const Outcome plain = Redirected(Redirect{});
  EXPECT_EQ(plain.field, 0x5000u);
  EXPECT_EQ(plain.err, kOne);

  Redirect lea;
  lea.before = {0x48, 0x8D, 0x0D};  // lea rcx, [rip+d32] reaching 0x200
  lea.field = static_cast<uint32_t>(0x200 - 0x1004);
  const Outcome viaLea = Redirected(lea);
  EXPECT_EQ(viaLea.field, 0x3FFCu);
  EXPECT_EQ(viaLea.err, kOne);

  Redirect scoped;
  scoped.copy = scoped.definition = "TYantCompiler::Execute$$int";
  EXPECT_EQ(Redirected(scoped).field, 0x5000u);
  Redirect constructor;
  constructor.copy = constructor.definition = "TYantCompiler::TYantCompiler$$0:";
  EXPECT_EQ(Redirected(constructor).field, 0x5000u);
  Redirect cut;
  cut.copy = cut.definition = "alloc_s$$1";
  EXPECT_EQ(Redirected(cut).field, 0x5000u);
}

TEST(StubRedirects, EverythingElseKeepsItsValueSilently) {
  struct Case {
    const char* what;
    Redirect r;
  };
  Redirect unlisted;
  unlisted.copy = unlisted.definition = "Foo";
  Redirect otherName;
  otherName.copy = "TYantCompiler::Execute$$int";
  otherName.definition = "Execute$$int";
  Redirect sameSize;
  sameSize.definitionSize = 16;
  Redirect dataSite;
  dataSite.section = kSbinSectionData;
  Redirect elsewhere;
  elsewhere.field = 0x204;
  Redirect lea;
  lea.before = {0x48, 0x8D, 0x05};
  lea.field = 0x200;  // reaches 0x1204
  const Case cases[] = {{"not listed", unlisted},   {"another name", otherName}, {"not larger", sameSize},
                        {"a data site", dataSite},  {"no local copy", elsewhere}, {"a lea elsewhere", lea}};
  for (const Case& c : cases) {
    const Outcome o = Redirected(c.r);
    EXPECT_EQ(o.field, c.r.field) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
  }
}

TEST(StubRedirects, OnlyLeaRaxAndLeaRcxAreReadAsDisplacements) {
  Redirect rdx;
  rdx.before = {0x48, 0x8D, 0x15};  // lea rdx, [rip+d32]: the field is a code offset
  const Outcome o = Redirected(rdx);
  EXPECT_EQ(o.field, 0x5000u);
  EXPECT_EQ(o.err, kOne);
}

TEST(StubRedirects, TheConstructorTraceNamesEveryReferenceToIt) {
  ScopedEnv trace("LNKDBG", "1");
  PhaseState p;
  p.Put(0, std::vector<uint8_t>(0x6000, 0x90));
  p.PutWord(0x1000, 0x200);
  p.PutWord(0x1010, 0x300);
  p.PutWord(0x1020, 0);
  const std::string ctor = "TYantCompiler::TYantCompiler$$0:";
  p.Symbol(ctor, kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x200, 16);
  p.Function(ctor, 0x5000, 300);
  p.Symbol("other", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x300, 16);
  p.Symbol(ctor, kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x300, 16);
  p.Symbol(ctor, kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0, 16);
  p.Reloc(0x1000, kRelocCodeBase, kSbinSectionCode).Reloc(0x1010, kRelocCodeBase, kSbinSectionCode);
  p.Reloc(0x1020, kRelocCodeBase, kSbinSectionCode);
  p.Finish();
  bool ok = false;
  EXPECT_EQ(p.Run(LinkCodeBaseRedirects, &ok),
            "LNKDBG RELOC_CODE_BASE r=0 off=0x1000 tgtOff=0x200 sym='TYantCompiler::TYantCompiler$$0:' vis=0 "
            "sz=16\n"
            "LinkSbinModules: post-dedup stub redirects: 2\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(p.Word(0x1000), 0x5000u);
  EXPECT_EQ(p.Word(0x1020), 0x5000u) << "a target of 0 is redirected without a trace";
  EXPECT_EQ(p.Word(0x1010), 0x300u) << "the first symbol at 0x300 is not listed";
}

}  // namespace
}  // namespace zav::link

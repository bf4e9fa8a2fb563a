// Function imports through whole links of hand-made inputs: calls and
// fields between modules, address leas through their foreign-entry thunk,
// weak and unresolved imports, and the ARM64 link that fails on one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link {
namespace {

using test::Link;
using test::Linker;
using test::LinkRun;
using test::Object;
using test::SbinBuilder;

constexpr uint32_t kPcrel = kImportPcrel | kSbinKindFunction;
constexpr uint32_t kAddress = kPcrel | kImportAddress;

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

uint32_t CodeWord(const Object& o, uint64_t at) { return SbinGet32(o.bytes.data(), kSbinHeaderBytes + at); }

std::vector<uint8_t> CodeBytes(const Object& o, uint64_t at, size_t n) {
  const auto* p = o.bytes.data() + kSbinHeaderBytes + at;
  return std::vector<uint8_t>(p, p + n);
}

// Input a calls twice (call rel32 at 4) and keeps its offset in a field
// (at 12); input b defines it at its offset 4.
TEST_F(Linker, CallsAndFieldsReachTheOtherModule) {
  SbinBuilder a;
  a.code = {0x90, 0x90, 0x90, 0xE8, 0, 0, 0, 0, 0xC3, 0x90, 0x90, 0x90, 0, 0, 0, 0};
  a.Symbol("caller", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 9);
  a.Import("twice$$1:0i", kPcrel, 4).Import("twice$$1:0i", kSbinKindFunction, 12);
  SbinBuilder b;
  b.code = {0x90, 0x90, 0x90, 0x90, 0x8D, 0x04, 0x3F, 0xC3};
  b.Symbol("twice$$1:0i", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 4, 4);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "LinkSbinModules: resolved 1 extern function imports\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "LinkSbinModules: resolved 1 PCREL function imports (post-dedup)\n")) << run.err;
  const Object o = Linked();
  EXPECT_EQ(CodeWord(o, 4), static_cast<uint32_t>(16 + 4 - 8)) << "call rel32 to b's twice";
  EXPECT_EQ(CodeWord(o, 12), 16u + 4) << "its code offset";
  ASSERT_EQ(o.imports.size(), 2u) << "the records stay in the linked file";
  EXPECT_EQ(o.imports[0].site, 4u);
}

// An address lea reaches the thunk of its function when the link has
// g_NatTC; the thunk calls the function. The area has room for both
// flagged imports, and the one no input defines leaves its room as it was.
TEST_F(Linker, AnAddressLeaGoesThroughTheThunkOfItsFunction) {
  SbinBuilder a;
  a.code = {0x4C, 0x8D, 0x3D, 0, 0, 0, 0, 0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3};
  a.Symbol("start", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 15);
  a.Import("cb", kAddress, 3).Import("elsewhere", kAddress, 10);
  SbinBuilder b;
  b.code = {0x31, 0xC0, 0xC3};
  b.data.assign(8, 0);
  b.Symbol("cb", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 3);
  b.Symbol("g_NatTC", kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, 8);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "LinkSbinModules: WARNING unresolved PCREL import 'elsewhere' (code slot 0xa) — bound "
                           "to its trap stub (unresolved import, exit 127)\n"))
      << run.err;
  const Object o = Linked();
  const uint64_t area = 32;  // 18 code bytes rounded up to 16
  ASSERT_EQ(o.h.codeSize, area + 2 * 128 + 32) << "then the trap stub of elsewhere";
  EXPECT_EQ(CodeWord(o, 3), static_cast<uint32_t>(area - 7));
  EXPECT_EQ(CodeWord(o, 10), static_cast<uint32_t>(area + 2 * 128 - 14)) << "elsewhere reaches its stub";
  EXPECT_EQ(CodeBytes(o, area, 6), (std::vector<uint8_t>{0x41, 0x55, 0x41, 0x56, 0x41, 0x57}));
  EXPECT_EQ(CodeWord(o, area + 75), static_cast<uint32_t>(15 - (area + 79))) << "the call of cb";
  EXPECT_EQ(CodeBytes(o, area + 100, 28), std::vector<uint8_t>(28, 0xCC));
  EXPECT_EQ(CodeBytes(o, area + 128, 128), std::vector<uint8_t>(128, 0xCC));
  EXPECT_EQ(CodeBytes(o, 15, 3), (std::vector<uint8_t>{0x31, 0xC0, 0xC3}));
}

TEST_F(Linker, WithoutTheThreadContextSymbolTheLeaReachesTheFunction) {
  SbinBuilder a;
  a.code = {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3};
  a.Import("cb", kAddress, 3);
  a.Symbol("cb", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 7, 1);
  const LinkRun run = Link({Put("a.sbin", a)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  EXPECT_EQ(CodeWord(o, 3), 0u) << "7 - (3 + 4)";
  EXPECT_EQ(CodeBytes(o, 16, 128), std::vector<uint8_t>(128, 0xCC)) << "the reserved area stays as it was";
}

TEST_F(Linker, WeakImportsLoadZeroOrEndTheLink) {
  SbinBuilder a;
  a.code = {0x4C, 0x8D, 0x3D, 9, 9, 9, 9, 0xC3};
  a.Import("maybe", kAddress | kImportWeak, 3);
  const LinkRun run = Link({Put("a.sbin", a)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_FALSE(Has(run.err, "maybe")) << run.err;
  EXPECT_EQ(CodeBytes(Linked(), 0, 8), (std::vector<uint8_t>{0x49, 0xC7, 0xC7, 0, 0, 0, 0, 0xC3}));

  SbinBuilder call;
  call.code = {0x90, 0x90, 0x90, 0xE8, 0, 0, 0, 0, 0xC3};
  call.Import("maybe", kPcrel | kImportWeak, 4);
  const std::string out = dir_ / "call.sbin";
  const LinkRun refused = Link({Put("c.sbin", call)}, out);
  EXPECT_EQ(refused.result, 0);
  EXPECT_TRUE(Has(refused.err, "LinkSbinModules: ERROR weak import 'maybe': the reference at code 0x4 is not a "
                               "`lea r64,[rip+d32]`\n"))
      << refused.err;
  EXPECT_FALSE(Has(refused.err, "SBIN linked")) << refused.err;
  EXPECT_TRUE(test::ReadAll(out).empty()) << "nothing is written";
}

TEST_F(Linker, AnUnresolvedArmImportEndsTheLink) {
  SbinBuilder a;
  a.h.arch = kSbinArchArm64;
  a.code = {0x00, 0x00, 0x00, 0x94, 0xC0, 0x03, 0x5F, 0xD6};  // bl; ret
  a.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 4, 4);
  a.Import("gone", kPcrel, 0);  // a site of 0: no PCREL import
  a.Import("f", kPcrel, 4);     // not a bl: a stale record
  const LinkRun run = Link({Put("a.sbin", a)}, Out());
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(Has(run.err, "LinkSbinModules: ERROR ARM PCREL import 'f' at code+0x4 is neither bl nor adrp: a "
                           "stale import record (a compiler bug: report it)\n"))
      << run.err;
  EXPECT_FALSE(Has(run.err, "'gone'")) << run.err;
  EXPECT_TRUE(test::ReadAll(Out()).empty());
}

}  // namespace
}  // namespace zav::link

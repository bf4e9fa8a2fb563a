// Unresolved imports: the report lines, the allow-list of ZAV_LINK_STRICT,
// the x86-64 trap stubs (their bytes, checked against llvm-mc, and a stub
// run in this process's memory), the sites pointed at them, ARM64 links,
// and code that cannot grow for the stubs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/linker/link_phases.h"
#include "link/linker/unresolved_register.h"
#include "platform/files.h"
#include "tests/link/sbin_fixture.h"
#include "tests/link/phase_fixture.h"
#include "tests/link/phase_state.h"

namespace zav::link {
namespace {

using test::Exists;
using test::Link;
using test::Linker;
using test::LinkRun;
using test::Object;
using test::BlockState;
using test::SbinBuilder;
using test::ScopedEnv;
using test::WriteAll;

constexpr uint32_t kNative = kImportNativeSlot | kSbinKindFunction;
// Follows the two counts in the report of an x86-64 link. An ARM64 report has a plain colon there,
// since no stubs are made.
const char kX64Header[] =
    " (each bound to a trap stub: \"unresolved import <name>\", exit 127):\n";

// Copies n bytes starting at offset at, so that a failed comparison prints them. The caller keeps
// the range inside the buffer.
std::vector<uint8_t> CodeBytes(const uint8_t* code, uint64_t at, uint64_t n) { return {code + at, code + at + n}; }

// Input 0 (a.sbin) has nothing missing; input 1 (lib/math.sbin) refers
// twice to ext_sum$$d through its function table.
class Unresolved : public Linker {
 protected:
  // The code sizes 0x20 and 0x10 put the end of the merged code at 0x30, already a multiple of 16,
  // so the first stub starts there without a gap. The imports take slots 0 and 8 of the function
  // table; a test that adds more goes on at 16.
  Unresolved() {
    a.code.assign(0x20, 0);
    a.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 4);
    math.code.assign(0x10, 0);
    math.Import("ext_sum$$d", kNative, 0).Import("ext_sum$$d", kNative, 8);
    std::filesystem::create_directories(dir_ / "lib");
  }
  // Writes both builders anew on each call, so a test can change them first. The order matters:
  // math is input 1, which is where the name _fn_table_base_mod1 comes from.
  LinkRun Run() { return Link({Put("a.sbin", a), Put("lib/math.sbin", math)}, Out()); }
  // The text is written byte for byte, so carriage returns and a missing last line feed reach the
  // parser. Each call replaces the list of the call before.
  std::string AllowList(const std::string& text) {
    const std::string path = dir_ / "allow.txt";
    WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  SbinBuilder a, math;
};

TEST_F(Unresolved, EachNameIsReportedWithItsReferencesAndInputs) {
  const LinkRun run = Run();
  ASSERT_EQ(run.result, 1) << run.err;
  // Names are padded to 60 columns: 10 bytes of "ext_sum$$d" and 50 spaces. The input is shown
  // without its directory and extension.
  const std::string report = std::string("LinkSbinModules: 1 unresolved symbols, 2 references") + kX64Header +
                             "  ext_sum$$d" + std::string(50, ' ') + " refs=2    from: math\n" +
                             "LinkSbinModules: 1 trap stubs at code+0x30 (no platform_unresolved_import in the "
                             "link: ud2)\n";
  EXPECT_NE(run.err.find(report), std::string::npos) << run.err;
  const Object o = Linked();
  // The stub has 18 bytes of instructions, 10 of name and a zero, 29 in all, rounded up to 32.
  EXPECT_EQ(o.h.codeSize, 0x30u + 32) << "one stub of 32 bytes after the code rounded up to 16";
  const uint8_t* code = o.bytes.data() + 64;
  // The call would stand at byte 11, after a 4-byte sub and a 7-byte lea. With no trap target its
  // 5 bytes are nops, and control runs on into the ud2.
  EXPECT_EQ(CodeBytes(code, 0x30 + 11, 7), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0x90, 0x90, 0x0F, 0x0B}));
  const SbinSymbol* table = o.Find("_fn_table_base_mod1");
  ASSERT_NE(table, nullptr);
  for (uint64_t k = 0; k < 2; ++k) {
    const uint64_t slot = table->value + 8 * k;
    // In the file the data follows the 64-byte header and the code, so a slot's offset counts from
    // there.
    EXPECT_EQ(SbinGet64(o.bytes.data(), 64 + o.h.codeSize + slot), 0x30u) << "the slot holds its stub";
    bool relocated = false;
    for (const SbinReloc& r : o.relocs) {
      relocated |= r.site == slot && r.kind == kRelocCodeBase && r.symbol == 0 && r.siteSection == kSbinSectionData;
    }
    EXPECT_TRUE(relocated) << k;
  }
}

TEST_F(Unresolved, TheTrapTargetIsCalledWhenTheLinkHoldsIt) {
  // Two candidates at different offsets show which one is chosen. They belong to input 0, whose
  // code starts the merged code, so 0x04 and 0x08 are also their final offsets.
  a.Symbol("platform_unresolved_import", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x04, 4)
      .Symbol("platform_unresolved_import$$s", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x08, 4);
  const LinkRun run = Run();
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 1 trap stubs at code+0x30 (platform_unresolved_import)\n"),
            std::string::npos)
      << run.err;
  const Object o = Linked();
  const uint8_t* code = o.bytes.data() + 64;
  EXPECT_EQ(code[0x30 + 11], 0xE8);
  // A call's displacement counts from the end of the instruction. The call starts at 0x3B and ends
  // at 0x40, so reaching 0x08 takes -0x38.
  EXPECT_EQ(static_cast<int32_t>(SbinGet32(code, 0x30 + 12)), 0x08 - (0x30 + 16)) << "the exact name does not count";
}

// An undefined slot that foreign code calls through gets the thunk that
// enters its stub, and the thunk its thread-local records.
TEST_F(Linker, AForeignCalledSlotEntersItsStubThroughAThunk) {
  SbinBuilder m;
  m.code.assign(0x500, 0);
  m.data.assign(0x100, 0);
  m.Symbol("g_NatTC", kSbinKindTls, kSbinGlobal, kSbinSectionData, 0, 8);
  m.Import("missing", kSbinKindFunction | kImportDataSlot | kImportAddress, 0x80);
  const LinkRun run = Link({Put("m.sbin", m)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  const Object o = Linked();
  // The thunk gets 0x80 bytes from 0x500, and the stub follows at 0x580. With the 7-byte name
  // "missing" the stub needs 18 + 7 + 1 = 26 bytes, rounded up to 32.
  EXPECT_EQ(o.h.codeSize, 0x580u + 32) << "the code, one thunk's room, the stub";
  // The slot holds the thunk's offset and not the stub's, so a foreign caller passes through the
  // thunk first.
  EXPECT_EQ(SbinGet64(o.bytes.data(), 64 + o.h.codeSize + 0x80), 0x500u);
  // The thunk's jump to the stub has its 4-byte displacement at byte 75 and counts from byte 79:
  // 0x580 - 0x54F = 0x31.
  EXPECT_EQ(static_cast<int32_t>(SbinGet32(o.bytes.data(), 64 + 0x500 + 75)), 0x580 - (0x500 + 79));
  // The records made for the stub come last and in this order: the slot's own, then two inside the
  // thunk, at its bytes 0x12 and 0x2C.
  std::vector<SbinReloc> tail(o.relocs.end() - 3, o.relocs.end());
  const SbinReloc want[] = {{0x80, kRelocCodeBase, 0, kSbinSectionData},
                            {0x512, kRelocTlsLe, 0, kSbinSectionCode},
                            {0x52C, kRelocTlsLe, 0, kSbinSectionCode}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(tail[k].site, want[k].site) << k;
    EXPECT_EQ(tail[k].kind, want[k].kind) << k;
    EXPECT_EQ(tail[k].symbol, want[k].symbol) << k;
    EXPECT_EQ(tail[k].siteSection, want[k].siteSection) << k;
  }
  EXPECT_NE(run.err.find("LinkSbinModules: 1 trap stubs of function-address slots entered through foreign-entry "
                         "thunks\nLinkSbinModules: 1 trap stubs at code+0x580 (no platform_unresolved_import in "
                         "the link: ud2)\n"),
            std::string::npos)
      << run.err;
}

// ---- The allow-list -----------------------------------------------------------------

TEST_F(Unresolved, TheAllowListNamesBaseNames) {
  struct Case {
    const char* text;
    bool allowed;
  };
  // The import ext_sum$$d is looked up as "ext_sum". An entry runs from the start of its line to
  // the first blank, tab or line end, so trailing text is ignored while a leading space hides the
  // name. The whole entry must match: neither "ext_su" nor "ext_summ" will do.
  const Case cases[] = {
      {"ext_sum\n", true},
      {"other\next_sum", true},          // the last line needs no line feed
      {"ext_sum  # the summing helper\n", true},
      {"ext_sum\r\n", true},
      {"ext_sum\textra\n", true},
      {"ext_sum$$d\n", false},           // an entry with "$$" never matches
      {"#ext_sum\n", false},
      {" ext_sum\n", false},
      {"ext_su\next_summ\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const ScopedEnv strict("ZAV_LINK_STRICT", AllowList(c.text).c_str());
    // Without this, the output of an allowed row would still be there when a refused row checks
    // that none was written.
    std::filesystem::remove(Out());
    const LinkRun run = Run();
    EXPECT_EQ(run.result, c.allowed ? 1 : 0) << c.text;
    EXPECT_EQ(Exists(Out()), c.allowed) << c.text;
    if (c.allowed) {
      EXPECT_NE(run.err.find("LinkSbinModules: ZAV_LINK_STRICT: all 1 unresolved imports are in the allow-list\n"),
                std::string::npos)
          << c.text;
    } else {
      const std::string tail = "LinkSbinModules: ERROR unresolved import NOT in the allow-list: ext_sum\n"
                               "LinkSbinModules: FATAL 1 unresolved import(s) outside the allow-list " +
                               (dir_ / "allow.txt") + ": link failed\n";
      // If the output were shorter than the tail, the unsigned subtraction below would wrap and
      // substr would throw.
      ASSERT_GE(run.err.size(), tail.size()) << c.text;
      // Comparing the end of the output also shows that nothing follows the fatal line, so no
      // stubs are reported after a refusal.
      EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << c.text;
    }
  }
}

// Every name is checked before the link fails.
TEST_F(Unresolved, EveryRefusedNameIsListed) {
  // The list allows only zeta, which stands between the two refused names. The errors keep the
  // order in which the names were first referred to and show base names, so "abc$$q" appears as
  // "abc".
  math.Import("zeta", kNative, 16).Import("abc$$q", kNative, 24);
  const ScopedEnv strict("ZAV_LINK_STRICT", AllowList("zeta\n").c_str());
  const LinkRun run = Run();
  EXPECT_EQ(run.result, 0);
  const std::string tail = "LinkSbinModules: ERROR unresolved import NOT in the allow-list: ext_sum\n"
                           "LinkSbinModules: ERROR unresolved import NOT in the allow-list: abc\n"
                           "LinkSbinModules: FATAL 2 unresolved import(s) outside the allow-list " +
                           (dir_ / "allow.txt") + ": link failed\n";
  ASSERT_GE(run.err.size(), tail.size());
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(Unresolved, AnUnreadableAllowListFailsTheLink) {
  const std::string missing = dir_ / "no-such-list";
  const ScopedEnv strict("ZAV_LINK_STRICT", missing.c_str());
  const LinkRun run = Run();
  EXPECT_EQ(run.result, 0);
  // A list that cannot be read is an error of its own. It is not taken as an empty list, which
  // would refuse names one by one, nor as no list at all.
  const std::string tail = "LinkSbinModules: ERROR ZAV_LINK_STRICT: cannot read the allow-list " + missing + "\n";
  ASSERT_GE(run.err.size(), tail.size());
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(Unresolved, AnEmptyStrictSettingChecksNothing) {
  // An empty setting turns the check off, whereas a setting that names an empty file allows
  // nothing.
  const ScopedEnv strict("ZAV_LINK_STRICT", "");
  const LinkRun run = Run();
  EXPECT_EQ(run.result, 1) << run.err;
  EXPECT_EQ(run.err.find("ZAV_LINK_STRICT"), std::string::npos);
}

// ---- The phase on a link state of its own --------------------------------------------

struct PhaseRun {
  bool result = false;
  std::string err;
};

// Runs the phase alone and keeps what it writes to descriptor 2 with its result. The phase
// releases the register of unresolved names, so a second run needs a new state.
PhaseRun RunPhase(BlockState* p) {
  PhaseRun run;
  run.err = zav_test::Capture(2, [&] { run.result = LinkUnresolvedImports(&p->s); });
  return run;
}

TEST(UnresolvedImportsPhase, AnEmptyRegisterChangesNothing) {
  BlockState p(0x1234, 0x10);
  // The list does not exist, so success shows that an empty register returns before the setting is
  // acted on.
  const ScopedEnv strict("ZAV_LINK_STRICT", "/no/such/allow-list");
  const PhaseRun run = RunPhase(&p);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(p.s.codeSize, 0x1234u);
  EXPECT_EQ(p.s.unresolvedNames, nullptr) << "the register is released";
  EXPECT_EQ(p.s.unresolvedSites, nullptr);
}

// The stub of abc after 0x1234 bytes of code, with the trap target at 0x100.
TEST(UnresolvedImportsPhase, AStubCallsTheTrapTargetWithItsName) {
  BlockState p(0x1234, 0x10);
  p.Symbol("platform_unresolved_import$$pc", kSbinKindFunction, kSbinGlobal, 0x100);
  p.Unresolved("abc", 1, 0x10);
  const PhaseRun run = RunPhase(&p);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(p.s.codeSize, 0x1260u);
  // The code is padded from 0x1234 up to the next multiple of 16, 0x1240, with int3 bytes. A stray
  // jump into the gap traps.
  EXPECT_EQ(CodeBytes(p.s.code, 0x1234, 12), std::vector<uint8_t>(12, 0xCC));
  // The sub brings the stack back to a multiple of 16, since the call into the stub left it 8 off.
  // The lea ends at byte 11 and adds 7, giving byte 18, where the name starts. The call ends at
  // 0x1250, so reaching 0x100 takes -0x1150, stored as B0 EE FF FF.
  const std::vector<uint8_t> stub = {0x48, 0x83, 0xEC, 0x08, 0x48, 0x8D, 0x3D, 0x07, 0x00, 0x00, 0x00,
                                     0xE8, 0xB0, 0xEE, 0xFF, 0xFF, 0x0F, 0x0B, 'a',  'b',  'c',  0x00,
                                     0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(CodeBytes(p.s.code, 0x1240, 32), stub);
  EXPECT_EQ(SbinGet32(p.s.code, 0x10), 0x1240u) << "a code-offset field holds the stub";
  EXPECT_EQ(run.err, std::string("LinkSbinModules: 1 unresolved symbols, 1 references") + kX64Header + "  abc" +
                         std::string(57, ' ') + " refs=1    from: in\n" +
                         "LinkSbinModules: 1 trap stubs at code+0x1240 (platform_unresolved_import)\n");
}

// Gives one instruction per line without comments or indentation, or an empty string when the
// temporary file cannot be made or written. The bytes go in as hexadecimal text, the form llvm-mc
// reads.
std::string Disassemble(const std::vector<uint8_t>& bytes) {
  std::string hex;
  for (uint8_t b : bytes) {
    char one[8];
    snprintf(one, sizeof one, "0x%02x ", b);
    hex += one;
  }
  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/zav_stub_mc_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool written = write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
  close(fd);
  std::string out;
  if (written) {
    // Error messages are joined to the output, so a byte sequence that does not decode shows up in
    // the comparison.
    FILE* mc = popen(("llvm-mc --disassemble -triple=x86_64 < " + std::string(path) + " 2>&1").c_str(), "r");
    if (mc != nullptr) {
      char buf[512];
      while (fgets(buf, sizeof buf, mc) != nullptr) {
        std::string line = buf;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line.find('.') != std::string::npos) continue;  // directives
        // The line is not empty and its trailing blanks are gone, so a character that is not a
        // blank is sure to be found.
        out += line.substr(line.find_first_not_of("\t ")) + "\n";
      }
      pclose(mc);
    }
  }
  unlink(path);
  return out;
}

TEST(UnresolvedImportsPhase, StubInstructionsAreTheX64Forms) {
  if (access("/usr/bin/llvm-mc", X_OK) != 0) GTEST_SKIP() << "no llvm-mc";
  BlockState p(0x40, 0x10);
  p.Symbol("platform_unresolved_import$$pc", kSbinKindFunction, kSbinGlobal, 0x10);
  p.Unresolved("f", 1, 0);
  ASSERT_TRUE(RunPhase(&p).result);
  // Only the first 18 bytes are instructions; the name after them would decode as nonsense. The
  // call ends at 0x50 and its target is 0x10, hence -64.
  EXPECT_EQ(Disassemble(CodeBytes(p.s.code, 0x40, 18)),
            "subq\t$8, %rsp\nleaq\t7(%rip), %rdi\ncallq\t-64\nud2\n");
}

TEST(UnresolvedImportsPhase, StubsAreSizedByTheirNames) {
  BlockState p(0x20, 0x10);
  // 18 bytes of instructions, 13 of name and the zero make exactly 32. One more byte of name makes
  // 33, and the next stub grows to 48.
  p.Unresolved("thirteen_byte", 1, 0);  // 13 bytes: 32 without padding
  p.Unresolved("fourteen_bytes", 1, 4);
  ASSERT_TRUE(RunPhase(&p).result);
  EXPECT_EQ(SbinGet32(p.s.code, 0), 0x20u);
  EXPECT_EQ(p.s.code[0x20 + 31], 0) << "the name's end fills the stub";
  EXPECT_EQ(SbinGet32(p.s.code, 4), 0x40u);
  EXPECT_EQ(CodeBytes(p.s.code, 0x40 + 11, 5), std::vector<uint8_t>(5, 0x90)) << "no trap target";
  EXPECT_EQ(p.s.code[0x40 + 18 + 14], 0);
  // The name's zero is at byte 32, so the filler covers bytes 33 to 47.
  EXPECT_EQ(CodeBytes(p.s.code, 0x40 + 33, 15), std::vector<uint8_t>(15, 0xCC));
  EXPECT_EQ(p.s.codeSize, 0x40u + 48);
}

TEST(UnresolvedImportsPhase, EverySiteKindIsPointedAtItsStub) {
  // All five references share one name and so one stub, at 0x2000. Kind 2 is a displacement from
  // the end of its 4-byte field: 0x2000 - 0x104 = 0x1EFC. Kind 1 takes the stub's offset itself,
  // and kind 3 is an 8-byte slot in the data.
  BlockState p(0x2000, 0x40);
  p.Unresolved("ext", 2, 0x100);
  p.Unresolved("ext", 1, 0x200);
  p.Unresolved("ext", 2, 0x1FFE);  // not wholly in the code
  p.Unresolved("ext", 3, 0x10);
  p.Unresolved("ext", 3, 0x3C);  // not wholly in the data
  ASSERT_TRUE(RunPhase(&p).result);
  EXPECT_EQ(SbinGet32(p.s.code, 0x100), 0x1EFCu);
  EXPECT_EQ(SbinGet32(p.s.code, 0x200), 0x2000u);
  // The site at 0x1FFE would need bytes up to 0x2002. Those exist once the stub is appended, so
  // the limit has to be the code size from before the growth.
  EXPECT_EQ(SbinGet32(p.s.code, 0x1FFC), 0u);
  EXPECT_EQ(SbinGet64(p.s.data, 0x10), 0x2000u);
  EXPECT_EQ(SbinGet32(p.s.data, 0x3C), 0u);
  const std::vector<SbinReloc> relocs = p.Relocs();
  // Only the slot at 0x10 gets a record. The slot at 0x3C would end at 0x44, past the 0x40 bytes
  // of data, and is skipped whole; the sites in the code need none.
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs[0].site, 0x10u);
  EXPECT_EQ(relocs[0].kind, kRelocCodeBase);
  EXPECT_EQ(relocs[0].symbol, 0u);
  EXPECT_EQ(relocs[0].siteSection, kSbinSectionData);
}

// Only inputs 0 to 63 can be named after "from:".
TEST(UnresolvedImportsPhase, OnlyTheFirst64InputsAreListed) {
  BlockState p(0x10, 0x10);
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("m" + std::to_string(i) + ".sbin");
  std::vector<const char*> paths;
  // Pointers are taken only after names is complete. Adding to it could move the strings, and
  // short ones keep their characters inside the object, so earlier pointers would dangle.
  for (const std::string& n : names) paths.push_back(n.c_str());
  p.s.inputPaths = paths.data();
  p.s.inputCount = 70;
  // These sit on both sides of the limit. All four references are counted, but inputs 64 and 69
  // are missing from the list of names.
  for (int64_t i : {0, 63, 64, 69}) {
    RecordUnresolvedImport(p.s.unresolvedNames, &p.s.unresolvedNameCount, p.s.unresolvedSites,
                           &p.s.unresolvedSiteCount, &p.s.strtab, p.Name("x"), i, 1, 0);
  }
  const PhaseRun run = RunPhase(&p);
  EXPECT_NE(run.err.find(" refs=4    from: m0 m63\n"), std::string::npos) << run.err;
}

TEST(UnresolvedImportsPhase, AnArmLinkIsReportedAndCheckedButGetsNoStubs) {
  BlockState p(0x24, 0x10, kSbinArchArm64);
  p.Unresolved("gone", 3, 0);
  const PhaseRun run = RunPhase(&p);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.err, "LinkSbinModules: 1 unresolved symbols, 1 references:\n  gone" + std::string(56, ' ') +
                         " refs=1    from: in\n");
  // The size is not even rounded up to 16, and the slot gets no record: the phase leaves code and
  // data as they were and still succeeds.
  EXPECT_EQ(p.s.codeSize, 0x24u);
  EXPECT_EQ(p.s.relocTotal, 0u);

  // Needs a state of its own, since the first run has used up the register. The allow-list is read
  // for ARM64 links as well, so a missing file fails this one.
  BlockState q(0x24, 0x10, kSbinArchArm64);
  q.Unresolved("gone", 3, 0);
  const ScopedEnv strict("ZAV_LINK_STRICT", "/no/such/allow-list");
  EXPECT_FALSE(RunPhase(&q).result);
}

// A stub run in a child of this process: it hands its whole name to
// platform_unresolved_import, which prints the line (on standard output,
// as platform_eprintf does) and ends the process with status 127.
TEST(UnresolvedImportsPhase, CallingAStubEndsTheProcessWith127) {
  // The 16 bytes of code hold the 12-byte jump written below at offset 0, the trap target, and
  // then the 4-byte site at 12. The stub follows at 0x10.
  BlockState p(0x10, 0x10);
  p.Symbol("platform_unresolved_import$$pc", kSbinKindFunction, kSbinGlobal, 0);
  p.Unresolved("ext_sum$$d", 1, 12);
  ASSERT_TRUE(RunPhase(&p).result);
  ASSERT_EQ(SbinGet32(p.s.code, 12), 0x10u);
  // movabs rax, platform_unresolved_import; jmp rax at the trap target.
  const uint8_t jump[] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  LinkMemCpy(p.s.code, jump, sizeof jump);
  // The address fills the 8 bytes after the two opcode bytes. A stub's call reaches only 2 GB
  // either way, and the real function may lie farther from the mapped page, so the call goes
  // through this absolute jump.
  SbinPut64(p.s.code, 2, reinterpret_cast<uint64_t>(&platform_unresolved_import));
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // The stub's own references are relative to itself, so they still hold after the code is copied
  // to another address. The 0x30 bytes fit in the page.
  LinkMemCpy(page, p.s.code, p.s.codeSize);
  // The page is written first and made executable afterwards, so it is never both, which some
  // systems refuse.
  ASSERT_EQ(mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
  auto* stub = reinterpret_cast<void (*)()>(static_cast<uint8_t*>(page) + SbinGet32(p.s.code, 12));
  pid_t pid = -1;
  const std::string out = zav_test::Capture(1, [&] {
    // The fork happens inside the capture so that the child inherits the redirected standard
    // output.
    pid = fork();
    if (pid == 0) {
      stub();
      // Reached only if the stub returns. It ends the child at once, before it can run on through
      // the rest of the test, and status 1 fails the check below.
      _exit(1);
    }
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  munmap(page, 4096);
  // Tells a regular exit from death by a signal, which is how the ud2 would end the child if the
  // trap target returned.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  // The stub passes the full name with its suffix, unlike the allow-list messages, which show the
  // base name.
  EXPECT_EQ(out, "unresolved import ext_sum$$d\n");
}

// Code that cannot grow for the stubs fails the link with its line; no
// site is pointed anywhere.
TEST(UnresolvedImportsPhase, NoRoomForTheStubsFailsTheLink) {
  // In this style the death test starts the test program afresh for its child, so the limit on
  // address space binds that process and not the tests that follow.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the phase fails and leaves the code pointer, code size, data
  // slot and record count unchanged. Status 4 means the limit could not be set, and 1 that one of
  // those checks failed. The message is matched against the child's standard error.
  EXPECT_EXIT(
      {
        BlockState p(0x1000, 0x10);
        p.Unresolved("abc", 3, 0);
        if (!test::LimitAddressSpaceToHalf()) exit(4);
        const uint8_t* code = p.s.code;
        const bool linked = LinkUnresolvedImports(&p.s);
        exit(!linked && p.s.code == code && p.s.codeSize == 0x1000 && SbinGet64(p.s.data, 0) == 0 &&
                     p.s.relocTotal == 0
                 ? 0
                 : 1);
      },
      testing::ExitedWithCode(0), "LinkSbinModules: ERROR out of memory\n");
}

}  // namespace
}  // namespace zav::link

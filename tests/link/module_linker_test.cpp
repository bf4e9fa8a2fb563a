// The module linker over hand-made SBIN files: the refused inputs, the
// merged layout, the initialiser chain, the rebased pointers, multiple and
// duplicate definitions, commons, data and thread-local imports, and the
// linked file with its summary line.
#include "link/linker/module_linker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "link/link.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link {
namespace {

using test::Exists;
using test::Link;
using test::Linker;
using test::LinkRun;
using test::Object;
using test::ReadAll;
using test::SbinBuilder;
using test::Scratch;
using test::WriteAll;

// A module whose code begins with the x86-64 module initialiser prologue.
std::vector<uint8_t> X64InitCode(size_t size) {
  // These eight bytes are what the linker recognises: sub rsp, 8 in its long form with a 32-bit
  // immediate, then 0x49, the prefix byte of the next instruction. Seven of them are not enough,
  // as NoInitialiserMeansNoChain shows.
  std::vector<uint8_t> code = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00, 0x49};
  // The rest is nop filler. A size below 8 would cut the prologue short, and the module would no
  // longer count as having an initialiser.
  code.resize(size, 0x90);
  return code;
}

// Builds a section of size bytes that starts with the given 32-bit words and is zero after them.
// The size must be at least four times the number of words, because the writes go straight into
// the buffer: Words({save, nop}, 0x400) fills bytes 0 to 7 of 1024.
std::vector<uint8_t> Words(const std::vector<uint32_t>& words, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t k = 0; k < words.size(); ++k) SbinPut32(bytes.data(), 4 * k, words[k]);
  return bytes;
}

// Reads count words of the linked code back from the file image. The code starts right after the
// 64-byte header, so code offset 0x1000 is file byte 0x1040. The range asked for must lie inside
// the file.
std::vector<uint32_t> WordsAt(const Object& o, uint64_t codeOffset, size_t count) {
  std::vector<uint32_t> words;
  for (size_t k = 0; k < count; ++k) words.push_back(SbinGet32(o.bytes.data(), 64 + codeOffset + 4 * k));
  return words;
}

// Four calls, one per refused argument: a count of zero, a null list, a null output path and a
// null entry inside an otherwise good list. None of the input paths needs to exist, since the
// refusal comes before a file is opened.
TEST_F(Linker, InvalidArgumentsAreRefused) {
  const char* one[] = {"a.sbin"};
  const char* withNull[] = {"a.sbin", nullptr};
  // Starting from -1 makes a result of 0 prove that the call returned it.
  int64_t results[4] = {-1, -1, -1, -1};
  const std::string err = zav_test::Capture(2, [&] {
    results[0] = LinkSbinModules(one, 0, "out.sbin");
    results[1] = LinkSbinModules(nullptr, 1, "out.sbin");
    results[2] = LinkSbinModules(one, 1, nullptr);
    results[3] = LinkSbinModules(withNull, 2, "out.sbin");
  });
  for (int64_t r : results) EXPECT_EQ(r, 0);
  std::string expected;
  // Comparing the whole of stderr with exactly four lines also proves that no other message, such
  // as one about opening a.sbin, was printed.
  for (int k = 0; k < 4; ++k) expected += "LinkSbinModules: invalid arguments\n";
  EXPECT_EQ(err, expected);
}

// Every bad input is refused before anything is written: the output that
// was there before keeps its bytes.
TEST_F(Linker, BadInputsAreRefusedWithTheirLine) {
  // The smallest module that still has code, a symbol and a string table. Every damaged variant
  // except small.sbin is a copy of it with one change, so a refusal can be traced to that change
  // alone.
  SbinBuilder good;
  good.code = {0xC3};
  good.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 1);
  const std::vector<uint8_t> whole = good.Bytes();

  std::vector<uint8_t> noMagic = whole;
  noMagic[0] = 'X';
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);  // the string table's last byte is gone
  std::vector<uint8_t> longCode = whole;
  SbinPut64(longCode.data(), 16, 0xFFFFFFFFFFFFFFF0ull);  // the sizes sum past 64 bits
  std::vector<uint8_t> unterminated = whole;
  unterminated.back() = 'f';
  std::vector<uint8_t> manySymbols = whole;
  // The symbol count at header offset 44 now claims 1000 records in a file that holds one, so the
  // size computed from the header passes the end of the file.
  SbinPut32(manySymbols.data(), 44, 1000);
  std::vector<uint8_t> entryPast = whole;
  SbinPut32(entryPast.data(), 56, 1);  // the code is one byte long
  std::vector<uint8_t> entryFar = whole;
  // The largest 32-bit entry is refused just like an entry one past the end; it is not taken as a
  // marker for a module without an entry.
  SbinPut32(entryFar.data(), 56, 0xFFFFFFFFu);

  // One refused file: its name, its contents and the message expected for it. The %s in the
  // message stands for the full path, which is known only once the file has been written into the
  // scratch directory.
  struct Bad {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string line;
  };
  // The 63-byte file is one byte short of a header, the largest size that must still be called too
  // small. The cut, wrap and symbols cases share one message because all three fail the same
  // comparison of header sizes against file length.
  const std::vector<Bad> cases = {
      {"small.sbin", std::vector<uint8_t>(63, 0), "'%s' too small to be a SBIN"},
      {"magic.sbin", noMagic, "'%s' bad magic"},
      {"cut.sbin", cut, "'%s' is shorter than its header says"},
      {"wrap.sbin", longCode, "'%s' is shorter than its header says"},
      {"symbols.sbin", manySymbols, "'%s' is shorter than its header says"},
      {"strings.sbin", unterminated, "'%s' has an unterminated string table"},
      {"entry.sbin", entryPast, "'%s' has its entry outside its code"},
      {"entryfar.sbin", entryFar, "'%s' has its entry outside its code"},
  };
  // The good module goes first in each link, so the linker has already accepted one input when it
  // meets the bad one. The four bytes put at the output path reveal any write made before the
  // refusal.
  const std::string first = PutBytes("good.sbin", whole);
  PutBytes("linked.sbin", {'k', 'e', 'e', 'p'});
  for (const Bad& bad : cases) {
    const std::string path = PutBytes(bad.name, bad.bytes);
    const LinkRun run = Link({first, path}, Out());
    std::string line = bad.line;
    // Each message in the table needs its %s: without one, find returns npos and replace throws
    // std::out_of_range.
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(run.result, 0) << bad.name;
    EXPECT_EQ(run.err, "LinkSbinModules: " + line + "\n") << bad.name;
    EXPECT_EQ(ReadAll(Out()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << bad.name;
  }
  const LinkRun missing = Link({dir_ / "none.sbin"}, Out());
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.err, "LinkSbinModules: cannot open '" + (dir_ / "none.sbin") + "'\n");
  // Whether a directory fails at opening or at reading depends on the platform, so the test
  // accepts any message with the linker's prefix and checks that no summary line follows.
  const LinkRun folder = Link({first, dir_ / "."}, Out());
  EXPECT_EQ(folder.result, 0);
  EXPECT_NE(folder.err.find("LinkSbinModules: "), std::string::npos);
  EXPECT_EQ(folder.err.find("SBIN linked"), std::string::npos);
}

// A link says its code is native only when every module said so: one
// default-form module, or one written before objects said their form,
// makes the whole link one that is served as default-form code.
TEST_F(Linker, TheNativeFormFlagStaysOnlyWhereEveryModuleHasIt) {
  // Writes a module that is nothing but a header: all section sizes and record counts are zero,
  // and only the magic, the architecture and the flags word at offset 60 are set. Such a file
  // links without complaint, so the flags are the one thing that differs between the inputs.
  const auto module = [&](const char* name, uint32_t flags) {
    std::vector<uint8_t> header(64, 0);
    SbinPut32(header.data(), 0, kSbinMagic);
    SbinPut32(header.data(), 8, kSbinArchX64);
    SbinPut32(header.data(), 60, flags);
    return PutBytes(name, header);
  };
  const std::string native = module("native.sbin", kSbinFlagNativeForm);
  const std::string native2 = module("native2.sbin", kSbinFlagNativeForm);
  const std::string unsaid = module("unsaid.sbin", 0);
  const std::string deflt = module("default.sbin", kSbinFlagDefaultForm);
  // The unsaid module is tried in both positions to show that order does not matter: a zero beside
  // native clears the flag. A default-form module beside a native one leaves the default-form flag
  // set rather than zero.
  const struct {
    std::vector<std::string> in;
    uint32_t flags;
  } kCases[] = {{{native, native2}, kSbinFlagNativeForm},
                {{native, unsaid}, 0},
                {{unsaid, native}, 0},
                {{deflt, native}, kSbinFlagDefaultForm}};
  for (const auto& c : kCases) {
    const LinkRun run = Link(c.in, Out());
    ASSERT_EQ(run.result, 1) << run.err;
    EXPECT_EQ(Linked().h.flags, c.flags) << c.in[0] << " " << c.in[1];
  }
}

// Even a module without code or data gets an entry in the module text table: two 8-byte words for
// the start and the end of its code. That explains the 16 data bytes, the two symbols and the two
// rebased function pointers in the messages.
TEST_F(Linker, AnEmptyModuleGivesOnlyItsModuleTextTable) {
  std::vector<uint8_t> header(64, 0);
  SbinPut32(header.data(), 0, kSbinMagic);
  SbinPut32(header.data(), 8, kSbinArchX64);
  const std::string in = PutBytes("empty.sbin", header);
  const LinkRun run = Link({in}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_EQ(run.err,
            "LinkSbinModules: rebased 2 function pointers in data sections\n"
            "LinkSbinModules: 0 common data symbols promoted to their definition\n"
            "SBIN linked: " + Out() + " (1 modules, 0 code, 16 data, 2 syms, 2 exported, entry 0x0)\n");
  const Object o = Linked();
  EXPECT_EQ(o.h.magic, kSbinMagic);
  EXPECT_EQ(o.h.version, 1u);
  EXPECT_EQ(o.h.arch, kSbinArchX64);
  EXPECT_EQ(o.h.codeSize, 0u);
  EXPECT_EQ(o.h.dataSize, 16u);
  EXPECT_EQ(o.h.flags, 0u);
  // The file ends exactly where the debug part would begin, so nothing is written after the other
  // parts.
  EXPECT_EQ(o.bytes.size(), SbinPartOffsets(o.h).debug);
  ASSERT_EQ(o.symbols.size(), 2u);
  EXPECT_EQ(o.Name(o.symbols[0].name), "__zav_mod_text_begin_empty");
  EXPECT_EQ(o.Name(o.symbols[1].name), "__zav_mod_text_end_empty");
  // Symbol k and relocation k both describe word k of the table, at data offset 8 * k. The words
  // are code offsets, so they carry kRelocCodeBase relocations to be turned into addresses later.
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(o.symbols[k].kind, kSbinKindData);
    EXPECT_EQ(o.symbols[k].visibility, kSbinGlobal);
    EXPECT_EQ(o.symbols[k].section, kSbinSectionData);
    EXPECT_EQ(o.symbols[k].value, 8u * k);
    EXPECT_EQ(o.symbols[k].size, 8u);
    EXPECT_EQ(o.relocs[k].site, 8u * k);
    EXPECT_EQ(o.relocs[k].kind, kRelocCodeBase);
    EXPECT_EQ(o.relocs[k].symbol, 0u);
    EXPECT_EQ(o.relocs[k].siteSection, kSbinSectionData);
  }
}

// The function f, defined twice, is not what stops this link: duplicate functions are reduced to
// one survivor. The text table symbols take their names from the file's base name and are global
// data, so two inputs with the same base name clash.
TEST_F(Linker, TheSameModuleTwiceIsRefusedByItsModuleTextSymbols) {
  SbinBuilder b;
  b.code = {0xC3};
  b.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 1);
  const std::string in = Put("mod.sbin", b);
  const LinkRun run = Link({in, in}, Out());
  EXPECT_EQ(run.result, 0);
  // The question marks stand where an input's path would be, since the linker makes these symbols
  // itself. Only the end of stderr is compared, because other lines come before the errors.
  const std::string tail =
      "Error: multiple definition of '__zav_mod_text_begin_mod' (? and ?)\n"
      "Error: multiple definition of '__zav_mod_text_end_mod' (? and ?)\n"
      "Error: 2 multiple definition(s): the link is not written\n";
  ASSERT_GE(run.err.size(), tail.size());
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
  EXPECT_FALSE(Exists(Out()));
}

// Links two modules with sizes chosen so that alignment shows. Code is packed without padding, 12
// + 8 = 20 bytes. Data of 20 bytes rounds up to 32 before b's data, and bss of 4 rounds up to 16
// before b's bss.
TEST_F(Linker, InputsAreLaidOutBackToBackWithDataAndBssAlignedTo16) {
  SbinBuilder a;
  a.code.assign(12, 0x90);
  a.data.assign(20, 0x11);
  a.h.bssSize = 4;
  a.h.entryOffset = 0;
  // Ten local symbols in the first module push b's symbols to indices 10 to 13, so a symbol index
  // in b's relocations that was not moved by 10 would be noticed.
  for (int k = 0; k < 10; ++k) a.Symbol("a" + std::to_string(k), kSbinKindData, kSbinLocal, kSbinSectionData, k, 1);
  a.Import("", kSbinKindFunction, 0);
  SbinBuilder b;
  b.code.assign(8, 0x90);
  b.data.assign(8, 0x22);
  b.h.bssSize = 8;
  b.h.entryOffset = 4;
  b.Symbol("fb", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 2, 2)
      .Symbol("db", kSbinKindData, kSbinGlobal, kSbinSectionData, 4, 4)
      .Symbol("bb", kSbinKindData, kSbinGlobal, kSbinSectionBss, 0, 8)
      .Symbol("", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 0);
  b.symbols.back().name = 9999;  // beyond the string table: the empty name
  // The first relocation names b's symbol 3, which must become 13. The second names no symbol at
  // all and gets bound by the linker to a symbol it adds itself.
  b.Reloc(2, kRelocRipData, 3, kSbinSectionCode).Reloc(4, kRelocRipData, kSbinNoSymbol, kSbinSectionCode);
  // Three kinds of import whose sites mean different things: an offset into the code for g, an
  // offset into the data for slot, and a slot number for n. Each is moved, or left alone,
  // accordingly.
  b.Import("g", kSbinKindFunction, 5).Import("slot", kImportDataSlot | 2, 0).Import("n", kImportNativeSlot | 1, 24);
  const std::string pa = Put("a.sbin", a);
  const std::string pb = Put("b.sbin", b);
  const LinkRun run = Link({pa, pb}, Out());
  ASSERT_EQ(run.result, 0) << "the data-slot import of 'slot' has no definition";
  // The slot is reported at its merged position: b's site 0 plus b's data offset 32, or 0x20.
  EXPECT_NE(run.err.find("LinkSbinModules: ERROR undefined data symbol 'slot' (data slot 0x20)\n"), std::string::npos);

  // Removing the import of slot, the second in the list, leaves nothing undefined, so the same
  // pair of modules now links.
  b.imports.erase(b.imports.begin() + 1);
  Put("b.sbin", b);
  const LinkRun linked = Link({pa, pb}, Out());
  ASSERT_EQ(linked.result, 1) << linked.err;
  const Object o = Linked();
  EXPECT_EQ(o.h.codeSize, 20u);
  // The data of both modules takes 32 + 8 = 40 bytes, rounded up to 48. The text table for two
  // modules adds 4 words of 8 bytes, and b's function table adds the last 8.
  EXPECT_EQ(o.h.dataSize, 48u + 32 + 8) << "then b's function table of one slot";
  EXPECT_EQ(o.h.bssSize, 16u + 8);
  EXPECT_EQ(o.h.entryOffset, 12u + 4);
  EXPECT_EQ(std::vector<uint8_t>(o.bytes.begin() + 64 + 20 + 32, o.bytes.begin() + 64 + 20 + 40),
            std::vector<uint8_t>(8, 0x22)) << "input 1's data at 32";
  // The order is a's 10 symbols and b's 4, then a begin and an end symbol per module at 14 to 17,
  // then two more, of which 19 is b's function table.
  ASSERT_EQ(o.symbols.size(), 14u + 4 + 2);
  EXPECT_EQ(o.symbols[10].value, 12u + 2);  // code symbols move by the code offset
  EXPECT_EQ(o.symbols[11].value, 32u + 4);  // data by the data offset
  EXPECT_EQ(o.symbols[12].value, 16u);      // bss by the bss offset
  EXPECT_EQ(o.symbols[13].name, 0u);
  EXPECT_EQ(o.relocs[0].site, 12u + 2);
  EXPECT_EQ(o.relocs[0].symbol, 13u);
  EXPECT_EQ(o.relocs[1].symbol, 19u) << "bound to b's function table";
  ASSERT_EQ(o.imports.size(), 3u);
  EXPECT_EQ(o.imports[0].site, 0u) << "a site of 0 stays 0";
  EXPECT_EQ(o.imports[1].site, 12u + 5);
  EXPECT_EQ(o.Name(o.imports[1].name), "g");
  EXPECT_EQ(o.imports[2].site, 24u) << "a native slot is an index";
  // The module text table after the data, rounded up to 16.
  const uint64_t table = 64 + o.h.codeSize + 48;
  // The table holds a's start and end, 0 and 12, then b's, 12 and 20. One module's end equals the
  // next one's start because code is laid out without gaps.
  EXPECT_EQ(SbinGet64(o.bytes.data(), table), 0u);
  EXPECT_EQ(SbinGet64(o.bytes.data(), table + 8), 12u);
  EXPECT_EQ(SbinGet64(o.bytes.data(), table + 16), 12u);
  EXPECT_EQ(SbinGet64(o.bytes.data(), table + 24), 20u);
  EXPECT_EQ(o.Name(o.symbols[16].name), "__zav_mod_text_begin_b");
  // The symbol's value is its data offset: the table starts at 48 and a's pair takes 16 bytes, so
  // b's begin word is at 64.
  EXPECT_EQ(o.symbols[16].value, 48u + 16);
}

// The name is the last path component with a trailing ".sbin" removed. The match is case-sensitive
// and applies only at the very end, so "mod.sbin.bak" and "x.SBIN" keep their whole names. This
// also keeps the first two inputs from clashing.
TEST_F(Linker, ModuleTextNamesComeFromTheBaseNameOfThePath) {
  std::vector<uint8_t> header(64, 0);
  SbinPut32(header.data(), 0, kSbinMagic);
  SbinPut32(header.data(), 8, kSbinArchX64);
  std::filesystem::create_directories(dir_ / "a/b");
  const std::vector<std::string> names = {"a/b/mod.sbin", "mod.sbin.bak", "x.SBIN"};
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(PutBytes(n, header));
  ASSERT_EQ(Link(paths, Out()).result, 1);
  const Object o = Linked();
  // Two symbols per input in link order, so input k has its begin symbol at 2 * k and its end
  // symbol at 2 * k + 1.
  ASSERT_EQ(o.symbols.size(), 6u);
  EXPECT_EQ(o.Name(o.symbols[0].name), "__zav_mod_text_begin_mod");
  EXPECT_EQ(o.Name(o.symbols[3].name), "__zav_mod_text_end_mod.sbin.bak");
  EXPECT_EQ(o.Name(o.symbols[4].name), "__zav_mod_text_begin_x.SBIN");
}

TEST_F(Linker, TheFirstInputDecidesTheArchitecture) {
  SbinBuilder x64;
  SbinBuilder arm;
  arm.h.arch = kSbinArchArm64;
  const std::string pa = Put("a.sbin", x64);
  const std::string pb = Put("b.sbin", arm);
  // The ARM64 file is given twice but reported once: the link stops at the first input whose
  // architecture differs, before it looks at duplicate names.
  const LinkRun run = Link({pa, pb, pb}, Out());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.err, "LinkSbinModules: ERROR " + pb + ": arch 3, the link is arch 1\n");
}

TEST_F(Linker, TheX64ChainCallsTheInitialisersInLinkOrder) {
  SbinBuilder a;
  a.code = X64InitCode(16);
  SbinBuilder plain;
  // An ordinary function that begins with push rbp. It does not match the initialiser prologue, so
  // the chain must skip it while its 8 bytes still move the third module to offset 24.
  plain.code = {0x55, 0x48, 0x89, 0xE5, 0x5D, 0xC3, 0x90, 0x90};
  SbinBuilder c;
  c.code = X64InitCode(8);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", plain), Put("c.sbin", c)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: chained 2 module initialisers\n"), std::string::npos);
  const Object o = Linked();
  // The chain follows the merged code of 16 + 8 + 8 bytes. Its size is 4 for the stack adjustment,
  // 5 per call and 5 for the ending: 4 + 2 * 5 + 5 = 19.
  EXPECT_EQ(o.h.codeSize, 32u + 19);
  const std::vector<uint8_t> chain(o.bytes.begin() + 64 + 32, o.bytes.begin() + 64 + 51);
  // A call's displacement counts from the end of the call. The first one occupies 36 to 40, so
  // reaching offset 0 takes 0 - 41 = -41, whose low byte is 0xD7. The sub rsp, 8 restores the
  // 16-byte stack alignment that the call into the chain disturbed.
  const std::vector<uint8_t> expected = {0x48, 0x83, 0xEC, 0x08,                          // sub rsp, 8
                                         0xE8, 0xD7, 0xFF, 0xFF, 0xFF,                    // call 0: 0 - 41
                                         0xE8, 0xEA, 0xFF, 0xFF, 0xFF,                    // call 24: 24 - 46
                                         0x48, 0x83, 0xC4, 0x08, 0xC3};                   // add rsp, 8; ret
  EXPECT_EQ(chain, expected);
  const SbinSymbol* inits = o.Find("__zav_module_inits");
  ASSERT_NE(inits, nullptr);
  EXPECT_EQ(inits->kind, kSbinKindFunction);
  EXPECT_EQ(inits->visibility, kSbinGlobal);
  EXPECT_EQ(inits->section, kSbinSectionCode);
  EXPECT_EQ(inits->value, 32u);
  EXPECT_EQ(inits->size, 19u);
  EXPECT_EQ(&o.symbols[0], inits) << "after the inputs' symbols, before the module text symbols";
}

TEST_F(Linker, NoInitialiserMeansNoChain) {
  SbinBuilder a;
  // These are the first seven bytes of the prologue. The module is too short to match, so neither
  // chain code nor its symbol is added and the code size stays 7.
  a.code = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00};  // fewer than 8 bytes
  const LinkRun run = Link({Put("a.sbin", a)}, Out());
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.err.find("chained"), std::string::npos);
  const Object o = Linked();
  EXPECT_EQ(o.h.codeSize, 7u);
  EXPECT_EQ(o.Find("__zav_module_inits"), nullptr);
}

TEST_F(Linker, TheArmChainBranchesToEachInitialiser) {
  // str x30, [sp, #-16]!, which saves the return address. An initialiser and an ordinary routine
  // can both begin with it, so the linker has to look at the second word as well: a nop marks an
  // initialiser here.
  const uint32_t save = 0xF81F0FFE;
  SbinBuilder m[3];
  m[0].code = Words({save, 0xD503201F}, 0x400);
  m[1].code = Words({save, 0xF81F0FF3}, 0x800);  // an ordinary routine: x19 saved next
  m[2].code = Words({save, 0xD503201F}, 0x400);
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    m[k].h.arch = kSbinArchArm64;
    paths.push_back(Put("m" + std::to_string(k) + ".sbin", m[k]));
  }
  ASSERT_EQ(Link(paths, Out()).result, 1);
  const Object two = Linked();
  // A bl holds its distance in words, counted from the bl itself. The one at 0x1004 reaches 0 with
  // -0x1004 / 4 = -0x401, and the one at 0x1008 reaches the third module at 0xC00 with -0x408 / 4
  // = -0x102. The last word restores x30 and pops the stack.
  EXPECT_EQ(WordsAt(two, 0x1000, 4), (std::vector<uint32_t>{save, 0x97FFFBFF, 0x97FFFEFE, 0xF84107FE}));
  EXPECT_EQ(WordsAt(two, 0x1010, 1), std::vector<uint32_t>{0xD65F03C0});
  EXPECT_EQ(two.Find("__zav_module_inits")->size, 20u);

  // With a nop as its second word the middle module becomes an initialiser too. The chain grows by
  // one bl, and the call to the third module moves to 0x100C, which changes its distance to -0x103
  // words.
  m[1].code = Words({save, 0xD503201F}, 0x800);
  Put("m1.sbin", m[1]);
  ASSERT_EQ(Link(paths, Out()).result, 1);
  EXPECT_EQ(WordsAt(Linked(), 0x1000, 6),
            (std::vector<uint32_t>{save, 0x97FFFBFF, 0x97FFFCFE, 0x97FFFEFD, 0xF84107FE, 0xD65F03C0}));

  // The merged code is now 0x1002 bytes long. ARM64 instructions must sit at multiples of 4 and
  // the chain is placed straight after the code, so the link is refused.
  m[2].code.resize(0x402);
  Put("m2.sbin", m[2]);
  const LinkRun odd = Link(paths, Out());
  EXPECT_EQ(odd.result, 0);
  EXPECT_EQ(odd.err, "LinkSbinModules: ERROR ARM module-init chain at unaligned code offset 0x1002\n");
}

// The first module exists mainly to give the second non-zero offsets that differ per section:
// 0x100 for code, 0x40 for data and 0x20 for bss. A pointer moved by the wrong section's offset
// then gives a wrong number.
TEST_F(Linker, PointersAreRebasedToTheirModulesSections) {
  SbinBuilder a;
  a.code.assign(0x100, 0x90);
  a.data.assign(0x40, 0);
  a.h.bssSize = 0x20;
  a.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x30, 4);
  SbinBuilder b;
  b.code.assign(0x40, 0x90);
  b.code[0x0D] = 0x48;  // lea rax, [rip + disp32] with its field at 0x10
  b.code[0x0E] = 0x8D;
  b.code[0x0F] = 0x05;
  SbinPut32(b.code.data(), 0x10, 0x20);
  SbinPut32(b.code.data(), 0x18, 0x08);  // a plain dispatch offset to b's local f
  b.data.assign(0x20, 0);
  b.h.bssSize = 8;
  SbinPut64(b.data.data(), 0, 0x4);    // a data pointer into b's bss
  SbinPut64(b.data.data(), 8, 0x10);   // a data pointer into b's data
  SbinPut64(b.data.data(), 16, 0x20);  // a function pointer
  // The symbol of a kRelocAbs64 relocation tells which section the stored offset counts from.
  // Symbol 0 is in bss, so the word at 0 moves by 0x20; the word at 8 names no symbol and moves by
  // the data offset, 0x40. The skipped word would cover 0x7C to 0x83, past the end of the data at
  // 0x80.
  b.Symbol("bssv", kSbinKindData, kSbinGlobal, kSbinSectionBss, 0, 8)
      .Symbol("f", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x08, 4)
      .Reloc(0, kRelocAbs64, 0, kSbinSectionData)
      .Reloc(8, kRelocAbs64, kSbinNoSymbol, kSbinSectionData)
      .Reloc(16, kRelocCodeBase, 0, kSbinSectionData)
      .Reloc(0x3C, kRelocAbs64, 0, kSbinSectionData)  // its word passes the merged data: skipped
      .Reloc(0x10, kRelocCodeBase, 0, kSbinSectionCode)
      .Reloc(0x18, kRelocCodeBase, 0, kSbinSectionCode);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  // One of the five is b's own word at offset 16; the other four are the words of the text table
  // for two modules.
  EXPECT_NE(run.err.find("LinkSbinModules: rebased 5 function pointers in data sections\n"), std::string::npos);
  EXPECT_NE(run.err.find("LinkSbinModules: rebased 2 data pointers in data sections\n"), std::string::npos);
  EXPECT_NE(run.err.find("LinkSbinModules: rebased 2 function dispatch offsets in code section\n"),
            std::string::npos);
  const Object o = Linked();
  const uint64_t data = 64 + o.h.codeSize;
  EXPECT_EQ(SbinGet64(o.bytes.data(), data + 0x40), 0x20u + 0x4) << "bss offset of b";
  EXPECT_EQ(SbinGet64(o.bytes.data(), data + 0x48), 0x40u + 0x10) << "data offset of b";
  EXPECT_EQ(SbinGet64(o.bytes.data(), data + 0x50), 0x100u + 0x20) << "code offset of b";
  // The field held b's code offset 0x20, now 0x120. Because the bytes before it form a
  // rip-relative lea, the result is a distance from the end of the field: 0x120 - 0x114 = 0xC.
  EXPECT_EQ(SbinGet32(o.bytes.data(), 64 + 0x110), 0x120u - 0x110 - 4) << "the lea's displacement";
  // No lea precedes this field, so it stays a plain code offset. The local f is matched by name to
  // the surviving global f, which gives 0x30 instead of 0x108 for b's own copy.
  EXPECT_EQ(SbinGet32(o.bytes.data(), 64 + 0x118), 0x30u) << "b's local f moves to a's global f";
}

TEST_F(Linker, ADataNameDefinedTwiceIsRefusedUnlessACommonExcusesIt) {
  SbinBuilder a;
  a.data.assign(16, 0);
  a.Symbol("x", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  // An exact copy, so both modules define a global x with the same size. Neither is a better
  // definition than the other, and the link is refused without leaving a file.
  SbinBuilder b = a;
  const std::string pa = Put("a.sbin", a);
  const std::string pb = Put("b.sbin", b);
  const LinkRun refused = Link({pa, pb}, Out());
  EXPECT_EQ(refused.result, 0);
  EXPECT_NE(refused.err.find("Error: multiple definition of 'x' (" + pa + " and " + pb + ")\n"
                             "Error: 1 multiple definition(s): the link is not written\n"),
            std::string::npos);
  EXPECT_FALSE(Exists(Out()));

  SbinBuilder c;
  c.data.assign(8, 0);
  // A common record of the same name in any input changes the rule for x: the two globals are now
  // reduced to one. With equal sizes the earlier one stays and the later one becomes local.
  c.Symbol("x", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8);
  const LinkRun excused = Link({pa, pb, Put("c.sbin", c)}, Out());
  ASSERT_EQ(excused.result, 1) << excused.err;
  EXPECT_NE(excused.err.find("DEDUP 'x': i[0] off=0x0 sz=8 vs j[1] off=0x10 sz=8 \xE2\x86\x92 j demoted\n"),
            std::string::npos);
  const Object o = Linked();
  EXPECT_EQ(o.symbols[0].visibility, kSbinGlobal);
  EXPECT_EQ(o.symbols[1].visibility, kSbinLocal);
}

// Errors are reported between neighbouring definitions, 0 with 1 and 1 with 2, so n definitions
// give n - 1 lines and the total counts those lines.
TEST_F(Linker, ThreeDefinitionsGiveTwoErrorLines) {
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    SbinBuilder m;
    m.data.assign(8, 0);
    m.Symbol("x", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
    paths.push_back(Put("m" + std::to_string(k) + ".sbin", m));
  }
  const LinkRun run = Link(paths, Out());
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.err.find("Error: multiple definition of 'x' (" + paths[0] + " and " + paths[1] + ")\n"
                         "Error: multiple definition of 'x' (" + paths[1] + " and " + paths[2] + ")\n"
                         "Error: 2 multiple definition(s): the link is not written\n"),
            std::string::npos)
      << run.err;
}

// A local that a data import names, and no common holding bytes: the local
// itself becomes the definition, and the import binds to it.
TEST_F(Linker, ALocalThatAnImportNamesIsPromoted) {
  SbinBuilder owner;
  owner.data.assign(8, 0);
  // v and w share the same eight zero bytes but are promoted for different reasons: v because the
  // other module imports it, w because it is a common without any definition.
  owner.Symbol("v", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 8)
      .Symbol("w", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8);
  SbinBuilder user;
  user.data.assign(16, 0);
  user.Symbol("w", kSbinKindData, kSbinCommon, kSbinSectionData, 8, 8).Import("v", kImportDataSlot | 2, 0);
  const LinkRun run = Link({Put("owner.sbin", owner), Put("user.sbin", user)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 2 common data symbols promoted to their definition\n"
                         "LinkSbinModules: 1 data-slot data imports resolved, 0 undefined\n"),
            std::string::npos)
      << run.err;
  const Object o = Linked();
  EXPECT_EQ(o.symbols[0].visibility, kSbinGlobal);
  EXPECT_EQ(o.symbols[1].visibility, kSbinGlobal) << "all zeros: the first common";
  EXPECT_EQ(o.symbols[2].visibility, kSbinCommon);
}

TEST_F(Linker, TheLargestDefinitionSurvivesTheEarliestAmongEquals) {
  std::vector<std::string> paths;
  // Each later definition is compared with the survivor so far. 16 beats 8, so the first is
  // demoted; then 16 meets 16 and the earlier one stays. Unlike data, duplicate global functions
  // need no common to be accepted.
  const uint64_t sizes[] = {8, 16, 16};
  for (int k = 0; k < 3; ++k) {
    SbinBuilder m;
    m.code.assign(32, 0x90);
    m.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, sizes[k]);
    paths.push_back(Put("m" + std::to_string(k) + ".sbin", m));
  }
  const LinkRun run = Link(paths, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("DEDUP 'f': i[0] off=0x0 sz=8 vs j[1] off=0x20 sz=16 \xE2\x86\x92 i demoted\n"
                         "DEDUP 'f': i[1] off=0x20 sz=16 vs j[2] off=0x40 sz=16 \xE2\x86\x92 j demoted\n"),
            std::string::npos);
  const Object o = Linked();
  EXPECT_EQ(o.symbols[0].visibility, kSbinLocal);
  EXPECT_EQ(o.symbols[1].visibility, kSbinGlobal);
  EXPECT_EQ(o.symbols[2].visibility, kSbinLocal);
  // The nine symbols are the three records of f and six text table symbols. Demoted records stay
  // in the table as locals, so they count as symbols but not as exported.
  EXPECT_NE(run.err.find(", 9 syms, 7 exported,"), std::string::npos) << "the survivor and six text symbols";
}

TEST_F(Linker, ACommonHoldingInitialBytesIsPromoted) {
  // This common comes first but its bytes are all zero, so it must lose to the later one that
  // holds a value. Position decides only when no candidate has initial bytes.
  SbinBuilder a;
  a.data.assign(16, 0);
  a.Symbol("c", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8);
  SbinBuilder b;
  b.data.assign(16, 0);
  b.data[4] = 7;  // inside the 8-byte window though the next symbol starts at 4
  b.Symbol("c", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 4)
      .Symbol("n", kSbinKindData, kSbinLocal, kSbinSectionData, 4, 4)
      .Symbol("lonely", kSbinKindData, kSbinLocal, kSbinSectionData, 8, 4);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", b)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 1 common data symbols promoted to their definition\n"), std::string::npos);
  const Object o = Linked();
  EXPECT_EQ(o.symbols[0].visibility, kSbinCommon);
  EXPECT_EQ(o.symbols[1].visibility, kSbinGlobal);
  EXPECT_EQ(o.symbols[3].visibility, kSbinLocal) << "a local that nothing names is never promoted";
}

TEST_F(Linker, DataSlotImportsAddTheTargetAndARelocation) {
  SbinBuilder def;
  // 0x48 bytes round up to 0x50, which is where the second module's data, and with it the first
  // import slot, ends up.
  def.data.assign(0x48, 0);
  def.h.bssSize = 16;
  def.Symbol("d", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x40, 8)
      .Symbol("z", kSbinKindData, kSbinGlobal, kSbinSectionBss, 8, 8);
  SbinBuilder user;
  user.data.assign(16, 0);
  // The slot already holds 16 as an addend. The linker adds the target's offset to it rather than
  // overwriting it.
  SbinPut64(user.data.data(), 0, 16);
  user.Import("d", kImportDataSlot | 2, 0).Import("z", kImportDataSlot | 2, 8);
  const LinkRun run = Link({Put("def.sbin", def), Put("user.sbin", user)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 2 data-slot data imports resolved, 0 undefined\n"), std::string::npos);
  const Object o = Linked();
  const uint64_t data = 64 + o.h.codeSize;
  EXPECT_EQ(SbinGet64(o.bytes.data(), data + 0x50), 0x50u) << "16 + the target's 0x40";
  // The target z is in bss, so the value 8 counts from the start of bss and not of the data. The
  // relocation's symbol is what tells the two apart later.
  EXPECT_EQ(SbinGet64(o.bytes.data(), data + 0x58), 8u);
  // Relocations for data slots are appended in import order after all the others, so they are the
  // last two.
  const SbinReloc& toData = o.relocs[o.relocs.size() - 2];
  const SbinReloc& toBss = o.relocs.back();
  EXPECT_EQ(toData.site, 0x50u);
  EXPECT_EQ(toData.kind, kRelocAbs64);
  EXPECT_EQ(toData.symbol, 0u);
  EXPECT_EQ(toData.siteSection, kSbinSectionData);
  EXPECT_EQ(toBss.site, 0x58u);
  EXPECT_EQ(toBss.symbol, 1u);
}

TEST_F(Linker, CodeDataImportsOfAMissingNameAreKeptOnlyForMachO) {
  SbinBuilder user;
  user.code.assign(16, 0x90);
  // The import's field is four bytes wide. At site 4 it ends at 8 and fits in the 16 bytes of
  // code; at site 14 it would end at 18.
  user.Import("ext", kImportPcrel | 2, 4).Import("far", kImportPcrel | 2, 14);
  const std::string in = Put("user.sbin", user);
  const LinkRun refused = Link({in}, Out());
  EXPECT_EQ(refused.result, 0);
  EXPECT_NE(refused.err.find("LinkSbinModules: ERROR undefined data symbol 'ext' (import slot 0x4)\n"
                             "LinkSbinModules: ERROR undefined data symbol 'far' (import slot 0xe)\n"
                             "LinkSbinModules: 0 data imports resolved, 2 undefined, 0 kept as C data imports "
                             "(-off macho)\n"),
            std::string::npos);
  // This is a global that outlives the test, so it is set just before a link and cleared right
  // after it. Left at 1, it would let later tests in the same process keep undefined imports.
  allowUnresolvedDataImports = 1;
  const LinkRun macho = Link({in}, Out());
  allowUnresolvedDataImports = 0;
  EXPECT_EQ(macho.result, 0) << "a site whose field passes the code is not kept";
  EXPECT_NE(macho.err.find("0 data imports resolved, 1 undefined, 1 kept"), std::string::npos);

  // Dropping far leaves the import that can be kept, and the link succeeds with its record still
  // in the output.
  user.imports.pop_back();
  Put("user.sbin", user);
  allowUnresolvedDataImports = 1;
  const LinkRun kept = Link({in}, Out());
  allowUnresolvedDataImports = 0;
  ASSERT_EQ(kept.result, 1) << kept.err;
  EXPECT_EQ(Linked().imports.size(), 1u) << "the import stays for the Mach-O writer";
}

TEST_F(Linker, ArmCodeDataImportsMustBeAdrpAddPairs) {
  SbinBuilder m;
  m.h.arch = kSbinArchArm64;
  // The words are adrp x0, add x0, x0, #0 and two nops. An address is built by the first two
  // together, so an import must point at the adrp of such a pair.
  m.code = Words({0x90000000, 0x91000000, 0xD503201F, 0xD503201F}, 16);
  m.data.assign(8, 0);
  m.Symbol("v", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  // All three imports name a defined symbol and differ in their site: 0 is the pair, 8 points at
  // the nops and 2 is not on an instruction boundary. The last two count as undefined although v
  // exists.
  m.Import("v", kImportPcrel | 2, 0).Import("v", kImportPcrel | 2, 8).Import("v", kImportPcrel | 2, 2);
  const LinkRun run = Link({Put("m.sbin", m)}, Out());
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.err.find("LinkSbinModules: ERROR data import 'v' at code+0x8 is not an adrp+add pair\n"
                         "LinkSbinModules: ERROR data import 'v' at code+0x2 is not an adrp+add pair\n"
                         "LinkSbinModules: 1 data imports resolved, 2 undefined, 0 kept as C data imports "
                         "(-off macho)\n"),
            std::string::npos);
}

TEST_F(Linker, TlsImportsBindToADefinitionOrASizedCommon) {
  SbinBuilder m;
  m.code.assign(16, 0x90);
  m.data.assign(16, 0);
  // Two thread-local commons that differ in size. The 8-byte t can serve as a definition; u has
  // size 0 and cannot.
  m.Symbol("t", kSbinKindTls, kSbinCommon, kSbinSectionData, 0, 8)
      .Symbol("u", kSbinKindTls, kSbinCommon, kSbinSectionData, 8, 0)
      .Import("t", kImportPcrel | 5, 4);
  const LinkRun bound = Link({Put("m.sbin", m)}, Out());
  ASSERT_EQ(bound.result, 1) << bound.err;
  EXPECT_NE(bound.err.find("LinkSbinModules: 1 tls imports resolved, 0 undefined\n"), std::string::npos);
  const Object linked = Linked();
  // Binding the import adds a relocation at the end of the list: the import's code site, now
  // pointing at the symbol's own record.
  const SbinReloc& r = linked.relocs.back();
  EXPECT_EQ(r.site, 4u);
  EXPECT_EQ(r.kind, kRelocTlsLe);
  EXPECT_EQ(r.symbol, 0u);
  EXPECT_EQ(r.siteSection, kSbinSectionCode);

  // The same import is pointed at u, and nothing else changes, so the refusal comes from the
  // common's zero size.
  m.imports[0].name = m.Name("u");
  const LinkRun unsized = Link({Put("m.sbin", m)}, Out());
  EXPECT_EQ(unsized.result, 0);
  EXPECT_NE(unsized.err.find("LinkSbinModules: ERROR undefined tls symbol 'u' (import slot 0x4)\n"
                             "LinkSbinModules: 0 tls imports resolved, 1 undefined\n"),
            std::string::npos);
}

TEST_F(Linker, CodeReferencesToACommonMoveToItsDefinition) {
  SbinBuilder def;
  def.data.assign(16, 0);
  def.data[0] = 1;
  def.Symbol("g", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8);  // promoted: it holds a byte
  SbinBuilder user;
  user.code.assign(16, 0x90);
  user.data.assign(16, 0);
  // Two references to the user's common: one to its start and one to 4 bytes into it. A reference
  // moves only when it hits the first byte, which is why the message counts a single retargeted
  // one.
  SbinPut32(user.code.data(), 4, 0);  // the common's first byte
  SbinPut32(user.code.data(), 8, 4);  // inside it: left alone
  user.Symbol("g", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8)
      .Reloc(4, kRelocRipData, 0, kSbinSectionCode)
      .Reloc(8, kRelocRipData, 0, kSbinSectionCode);
  const LinkRun run = Link({Put("def.sbin", def), Put("user.sbin", user)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: merged 1 duplicate globals, retargeted 1 references\n"),
            std::string::npos);
  const Object o = Linked();
  // The user's data is placed at 16 and the definition is at 0, so the field changes by 0 - 16. It
  // is read as signed because the target lies before the old place.
  EXPECT_EQ(static_cast<int32_t>(SbinGet32(o.bytes.data(), 64 + 4)), -16) << "from 16 to 0";
  EXPECT_EQ(SbinGet32(o.bytes.data(), 64 + 8), 4u);
  EXPECT_EQ(o.symbols[1].visibility, kSbinCommon) << "the common's record stays";
}

// Names of several records across inputs: the promotion and the merge find
// the records a walk of every symbol finds, and a name promoted once has a
// definition for every later record of it (C's local p stays local).
TEST_F(Linker, PromotionAndMergeAmongNamesOfManyRecords) {
  SbinBuilder a;
  a.code.assign(16, 0x90);
  a.data.assign(16, 0);
  // The reference that must follow p once another module's copy is chosen as its definition.
  SbinPut32(a.code.data(), 4, 0);  // p's first byte
  a.Symbol("p", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8)
      .Symbol("q", kSbinKindData, kSbinLocal, kSbinSectionData, 8, 8)
      .Reloc(4, kRelocRipData, 0, kSbinSectionCode);
  SbinBuilder b;
  b.data.assign(16, 0);
  b.data[0] = 3;  // this p holds bytes: it becomes p's definition
  b.Symbol("p", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8)
      .Symbol("r", kSbinKindData, kSbinCommon, kSbinSectionData, 8, 8)
      .Import("q", kImportDataSlot | 2, 0);
  SbinBuilder c;
  c.data.assign(16, 0);
  // A real global definition of r. It keeps b's common r from being promoted and becomes what that
  // common is merged into.
  c.Symbol("r", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8)
      .Symbol("p", kSbinKindData, kSbinLocal, kSbinSectionData, 8, 8);
  const LinkRun run = Link({Put("a.sbin", a), Put("b.sbin", b), Put("c.sbin", c)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: 2 common data symbols promoted to their definition\n"), std::string::npos)
      << run.err;
  // The two merged commons are a's p, into b's, and b's r, into c's. Only p is referenced from
  // code, so one reference moves.
  EXPECT_NE(run.err.find("LinkSbinModules: merged 2 duplicate globals, retargeted 1 references\n"), std::string::npos)
      << run.err;
  const Object o = Linked();
  // In link order: a's p and q, b's p and r, c's r and p.
  const uint32_t visibilities[] = {kSbinCommon, kSbinGlobal, kSbinGlobal, kSbinCommon, kSbinGlobal, kSbinLocal};
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(o.symbols[k].visibility, visibilities[k]) << k;
  EXPECT_EQ(SbinGet32(o.bytes.data(), 64 + 4), 16u) << "A's p moved to B's";
}

// An x86-64 link keeps 128 bytes for each import that takes a function's
// address, at the next multiple of 16 after the chain, all breakpoints
// until thunks are written there; an ARM64 link keeps none.
TEST_F(Linker, AddressTakingImportsReserveTheThunkArea) {
  SbinBuilder m;
  m.code = X64InitCode(10);
  // f and g take a function's address and get room for a thunk each. The import of h lacks that
  // flag, so it adds to the stubs but not to the thunk area.
  m.Import("f", kImportAddress | 1, 2).Import("g", kImportAddress | 1, 4).Import("h", 1, 6);
  ASSERT_EQ(Link({Put("m.sbin", m)}, Out()).result, 1);
  const Object o = Linked();
  // The chain for one initialiser is 4 + 5 + 5 = 14 bytes and ends at 24, so the area starts at
  // 32. Two thunks of 128 bytes and three stubs of 32 bring the code to 384.
  EXPECT_EQ(o.h.codeSize, 32u + 2 * 128 + 3 * 32) << "code 10, chain 14, the area at 32, the stubs of f, g, h";
  // The link leaves the place and size of the area in this global, and the values stay there until
  // the next link sets them again.
  EXPECT_EQ(g_ForeignThunkState.thunkAreaOffset, 32u);
  EXPECT_EQ(g_ForeignThunkState.thunkCapacity, 2u);
  EXPECT_EQ(g_ForeignThunkState.natTcSymbol, -1);
  const std::vector<uint8_t> tail(o.bytes.begin() + 64 + 24, o.bytes.begin() + 64 + 32 + 2 * 128);
  EXPECT_EQ(tail, std::vector<uint8_t>(tail.size(), 0xCC)) << "the padding after the chain and the area";
  EXPECT_EQ(o.bytes[64 + 23], 0xC3) << "the chain's ret";

  m.h.arch = kSbinArchArm64;
  m.code = Words({0xD65F03C0}, 4);
  ASSERT_EQ(Link({Put("m.sbin", m)}, Out()).result, 1);
  EXPECT_EQ(Linked().h.codeSize, 4u);
  // The earlier link had left a capacity of 2, so this also shows that the state is reset for each
  // link.
  EXPECT_EQ(g_ForeignThunkState.thunkCapacity, 0u);
}

TEST_F(Linker, ArmReferencesToACommonMoveThroughTheirAdrpAddPairs) {
  SbinBuilder user;
  user.h.arch = kSbinArchArm64;
  // Two adrp and add pairs. The add holds its immediate from bit 10 up, so 0x91001000 adds 4 and
  // refers to the inside of the common.
  user.code = Words({0x90000000, 0x91000000, 0x90000000, 0x91001000}, 16);  // addends 0 and 4
  user.data.assign(16, 0);
  user.Symbol("g", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8)
      .Reloc(0, kRelocRipData, 0, kSbinSectionCode)
      .Reloc(8, kRelocRipData, 0, kSbinSectionCode);
  SbinBuilder def;
  def.h.arch = kSbinArchArm64;
  def.data.assign(16, 0);
  def.data[0] = 1;
  def.Symbol("g", kSbinKindData, kSbinCommon, kSbinSectionData, 0, 8);
  const LinkRun run = Link({Put("user.sbin", user), Put("def.sbin", def)}, Out());
  ASSERT_EQ(run.result, 1) << run.err;
  EXPECT_NE(run.err.find("LinkSbinModules: merged 1 duplicate globals, retargeted 1 references\n"),
            std::string::npos);
  // The definition is at data offset 16, so the first add gets the immediate 16, which is 16 << 10
  // = 0x4000. The adrp words do not change, and the pair with addend 4 is left as it was.
  EXPECT_EQ(WordsAt(Linked(), 0, 4), (std::vector<uint32_t>{0x90000000, 0x91004000, 0x90000000, 0x91001000}));
}

// A write that fails part way removes the file and prints no summary.
TEST_F(Linker, AFailedWriteRemovesThePartialFile) {
  SbinBuilder m;
  m.code.assign(4096, 0x90);
  const std::string in = Put("m.sbin", m);
  LinkRun run;
  // The failure therefore comes after the output file has been created and partly filled, the case
  // in which a broken file could be left behind.
  test::WithFileSizeLimit(100, [&] { run = Link({in}, Out()); });  // the header fits, the code does not
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.err.find("LinkSbinModules: ERROR cannot write '" + Out() + "'\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("SBIN linked"), std::string::npos);
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(Linker, AnOutputThatCannotBeCreatedFailsWithoutTheSummary) {
  SbinBuilder m;
  const std::string in = Put("m.sbin", m);
  // The directory in the output path is never created, so the file cannot be opened for writing
  // even though the link itself has nothing to refuse.
  const LinkRun run = Link({in}, dir_ / "missing/out.sbin");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.err.find("SBIN linked"), std::string::npos);
}

}  // namespace
}  // namespace zav::link

// The completion of call records after every function is compiled: the
// ARM64 bl words and frame placeholders, the x86-64 address fields with
// their code-base relocations, calls left to the linker, the body-start
// test (also behind a trace record), and calls that cannot be resolved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/target.h"
#include "module_fixture.h"

namespace zav::codegen_test {
namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 2 <= hex.size(); i += 3) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The trace record of a traced function, as the function compiler writes it
// for the number 5 (without and with the time stamp).
const std::string kTrace =
    "49 8B 8C 24 68 09 00 00 49 8B BC 24 70 09 00 00 C7 04 8F 05 00 00 00 48 FF C1 "
    "49 23 8C 24 60 09 00 00 49 89 8C 24 68 09 00 00";
const std::string kStampedTrace =
    "0F 31 49 8B 8C 24 68 09 00 00 49 8B BC 24 70 09 00 00 C7 04 8F 05 00 00 00 "
    "89 44 8F 04 89 54 8F 08 48 83 C1 04 49 23 8C 24 60 09 00 00 49 89 8C 24 68 09 00 00";

// An x86-64 call through the code base: add rax, imm32 with the placeholder
// 0xFFFFFF; the site is the immediate.
uint64_t PutCallSite(ModuleFixture& m) { return m.Put(Bytes("48 05 FF FF FF 00")) + 2; }

// A function body at the end of the code; its record's code offset is set.
uint64_t PutBody(ModuleFixture& m, FuncRecord* f, const std::string& head = "") {
  const uint64_t at = m.Put(Bytes(head.empty() ? kX64EmptyBody : head + " " + kX64EmptyBody));
  FuncCodeOffset(f) = static_cast<int64_t>(at);
  return at;
}

uint32_t Site32(const ModuleFixture& m, uint64_t site) { return Word(m.c()->CodeBuf + site); }

std::vector<uint32_t> RelocSites(const ModuleFixture& m) {
  std::vector<uint32_t> out;
  for (const SbinReloc& r : m.Relocs()) {
    EXPECT_EQ(r.kind, RelocKind::CodeBase);
    out.push_back(r.site);
  }
  return out;
}

// ---- ARM64 -----------------------------------------------------------------------

TEST(PatchArmMovImm, FillsTheSixteenBitPiecesOfAMovzMovkRun) {
  uint32_t words[4] = {0xD2800010, 0xF2A00010, 0xF2C00010, 0xF2E00010};  // movz x16; movk lsl 16/32/48
  ASSERT_EQ(PatchArmMovImm(reinterpret_cast<uint8_t*>(words), 4, 0x0001000200030004ull), 1);
  EXPECT_EQ(words[0], 0xD2800010u | (4u << 5));
  EXPECT_EQ(words[1], 0xF2A00010u | (3u << 5));
  EXPECT_EQ(words[2], 0xF2C00010u | (2u << 5));
  EXPECT_EQ(words[3], 0xF2E00010u | (1u << 5));

  uint32_t wrongOrder[4] = {0xD2800010, 0xF2C00010, 0xF2C00010, 0xF2E00010};  // hw 2 second
  EXPECT_EQ(PatchArmMovImm(reinterpret_cast<uint8_t*>(wrongOrder), 4, 0x0001000200030004ull), 0);
  EXPECT_EQ(wrongOrder[0], 0xD2800010u);
  uint32_t narrow[2] = {0x52800010, 0xF2A00010};  // movz w16: a 32-bit first word
  EXPECT_EQ(PatchArmMovImm(reinterpret_cast<uint8_t*>(narrow), 2, 7), 0);
  EXPECT_EQ(narrow[0], 0x52800010u);
  uint32_t any[2] = {0xD28FFFE3, 0xF2BFFFE3};  // another register, old immediates
  EXPECT_EQ(PatchArmMovImm(reinterpret_cast<uint8_t*>(any), 2, 0x00050006), 1);
  EXPECT_EQ(any[0], 0xD28000C3u);
  EXPECT_EQ(any[1], 0xF2A000A3u);
}

TEST(ArmCalls, TheBlWordReachesTheCalleeBackwardAndForward) {
  ModuleFixture m(Target::Arm64, /*native=*/true);
  m.Pad(0x148, Target::Arm64);
  FuncRecord* back = m.Function("back");
  FuncCodeOffset(back) = 0x40;
  FuncRecord* ahead = m.Function("ahead");
  FuncCodeOffset(ahead) = 0x140;
  std::memcpy(m.c()->CodeBuf + 0x100, "\x00\x00\x00\x94", 4);  // bl 0
  std::memcpy(m.c()->CodeBuf + 0x104, "\x00\x00\x00\x94", 4);
  m.Call(back, 0x100);
  m.Call(ahead, 0x104);
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.CodeWord(0x100), 0x97FFFFD0u);
  EXPECT_EQ(m.CodeWord(0x104), 0x9400000Fu);
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  EXPECT_EQ(GetRelocCount(m.c()), 0u);

  ModuleFixture exact(Target::Arm64, /*native=*/true);
  exact.Pad(0x148, Target::Arm64);
  FuncRecord* f = exact.Function("f");
  FuncCodeOffset(f) = 0x140;
  exact.Call(f, 0x100);
  ResolveCallRecords(exact.c());
  EXPECT_EQ(exact.CodeWord(0x100), 0x94000010u);
}

// A bl at 0x40 to a function at 0x20 with the callee's frame sizes, its
// stack-size placeholder (first word as given) and LocVarSize placeholder
// behind it; the offsets of the two placeholders.
struct ArmPlaceholders {
  uint64_t stack;
  uint64_t locals;
};
ArmPlaceholders ArmCallWithPlaceholders(ModuleFixture& m, uint32_t firstStackWord, int64_t frame,
                                        int64_t locVarSize, int64_t addend) {
  m.Pad(0x40, Target::Arm64);
  const uint64_t site = m.PutWords({0x94000000});
  const uint64_t stack = m.PutWords({firstStackWord, 0xF2A00010, 0xF2C00010, 0xF2E00010});
  const uint64_t locals = m.PutWords({0xD2800011, 0xF2A00011});
  FuncRecord* f = m.Function("f");
  FuncCodeOffset(f) = 0x20;
  FuncFrameSize(f) = frame;
  FuncLocVarSize(f) = locVarSize;
  CallRecord* r = m.Call(f, static_cast<int64_t>(site));
  r->StackSizeSite = static_cast<int64_t>(stack);
  r->LocVarSizeSite = static_cast<int64_t>(locals);
  r->StackSizeAddend = addend;
  return {stack, locals};
}

TEST(ArmCalls, TheFramePlaceholdersTakeTheCalleesSizes) {
  ModuleFixture m(Target::Arm64);
  const ArmPlaceholders p = ArmCallWithPlaceholders(m, 0xD2800010, 0x12345, 0x28, 16);
  ResolveCallRecords(m.c());
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  EXPECT_EQ(Words(m.c()->CodeBuf + p.stack, 24),
            (std::vector<uint32_t>{0xD2800010 | (0x2355u << 5), 0xF2A00010 | (1u << 5), 0xF2C00010,
                                   0xF2E00010, 0xD2800011 | (0x28u << 5), 0xF2A00011}));
}

TEST(ArmCalls, APlaceholderThatIsNoMovzMovkRunIsReportedAndLeftAlone) {
  ModuleFixture m(Target::Arm64);
  const ArmPlaceholders p = ArmCallWithPlaceholders(m, 0xD503201F, 8, 0, 0);  // a nop first
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.AllErrors(), std::string("Error: ") + kMsgArmPlaceholder + "\r\n");
  EXPECT_EQ(m.CodeWord(p.stack), 0xD503201Fu);
  EXPECT_EQ(m.CodeWord(p.locals), 0xD2800011u);
  EXPECT_EQ(m.c()->errorSeen, 1);
}

TEST(ArmCalls, ACalleeWithoutBodyHereLeavesTheBlForTheLinker) {
  ModuleFixture m(Target::Arm64, /*native=*/true);
  m.Pad(0x40, Target::Arm64);
  const uint64_t site = m.PutWords({0x94000000});
  FuncRecord* f = m.Function("elsewhere");
  FuncCodeOffset(f) = -1;
  FuncRecord* declared = m.Function("declared");
  declared->withoutBody = 1;
  const uint64_t site2 = m.PutWords({0x94000000});
  m.Call(f, static_cast<int64_t>(site));
  m.Call(declared, static_cast<int64_t>(site2));
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.CodeWord(site), 0x94000000u);
  EXPECT_EQ(m.CodeWord(site2), 0x94000000u);
  EXPECT_EQ(GetRelocCount(m.c()), 0u);
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

// ---- x86-64 -----------------------------------------------------------------------

TEST(X64Calls, TheAddressFieldGetsTheCalleesOffsetAndACodeBaseRelocation) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* f = m.Function("f");
  const uint64_t body = PutBody(m, f);
  const uint64_t site = PutCallSite(m);
  m.Call(f, static_cast<int64_t>(site));
  ResolveCallRecords(m.c());
  EXPECT_EQ(Site32(m, site), body);
  // the record of the field, repeated for the same site (the writer keeps one)
  EXPECT_EQ(RelocSites(m), (std::vector<uint32_t>{static_cast<uint32_t>(site),
                                                  static_cast<uint32_t>(site)}));
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

TEST(X64Calls, TheFramePlaceholdersTakeTheCalleesSizes) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* f = m.Function("f");
  PutBody(m, f);
  FuncFrameSize(f) = 0x30;
  FuncLocVarSize(f) = 0x20;
  const uint64_t site = PutCallSite(m);
  const uint64_t stack = m.Put(Bytes("48 B8 00 00 00 00 00 00 00 00")) + 2;  // mov rax, imm64
  const uint64_t locals = m.Put(Bytes("48 81 C1 00 00 00 00")) + 3;           // add rcx, imm32
  CallRecord* r = m.Call(f, static_cast<int64_t>(site));
  r->StackSizeSite = static_cast<int64_t>(stack);
  r->LocVarSizeSite = static_cast<int64_t>(locals);
  r->StackSizeAddend = 8;
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.CodeHex(stack, 8), "38 00 00 00 00 00 00 00");
  EXPECT_EQ(m.CodeHex(locals, 4), "20 00 00 00");
}

TEST(X64Calls, ADeclarationIsCompletedFromTheDefinitionItLinksTo) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* declaration = m.Function("f");
  FuncRecord* definition = m.Function("f_body");
  declaration->declLink = definition;
  const uint64_t body = PutBody(m, definition);
  const uint64_t site = PutCallSite(m);
  m.Call(declaration, static_cast<int64_t>(site));
  ResolveCallRecords(m.c());
  EXPECT_EQ(Site32(m, site), body);
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

// The callee's code offset is where its trace record starts: the call runs
// the record first.
TEST(X64Calls, ATracedCalleeIsCalledAtItsRecordedOffset) {
  for (const std::string& trace : {kTrace, kStampedTrace}) {
    ModuleFixture m(Target::X64);
    m.Put(Bytes(kX64EmptyBody));
    FuncRecord* traced = m.Function("traced");
    const uint64_t body = PutBody(m, traced, trace);
    FuncRecord* other = m.Function("traced");  // a later function of the same name
    PutBody(m, other);
    const uint64_t site = PutCallSite(m);
    m.Call(traced, static_cast<int64_t>(site), "traced");
    ResolveCallRecords(m.c());
    EXPECT_EQ(Site32(m, site), body) << trace.size();
    EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  }
  uint8_t bytes[64] = {};
  const std::vector<uint8_t> plain = Bytes(kTrace);
  std::memcpy(bytes, plain.data(), plain.size());
  EXPECT_EQ(kX64Target.TraceRecordLength(bytes, plain.size()), 42u);
  EXPECT_EQ(kX64Target.TraceRecordLength(bytes, plain.size() - 1), 0u);
  const std::vector<uint8_t> stamped = Bytes(kStampedTrace);
  std::memcpy(bytes, stamped.data(), stamped.size());
  EXPECT_EQ(kX64Target.TraceRecordLength(bytes, stamped.size()), 53u);
  bytes[stamped.size() - 1] = 1;  // not the index store
  EXPECT_EQ(kX64Target.TraceRecordLength(bytes, stamped.size()), 0u);
}

TEST(X64Calls, ACalleeWhoseCodeIsNoBodyIsResolvedByName) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* stale = m.Function("work");
  FuncCodeOffset(stale) = static_cast<int64_t>(m.Pad(16));  // nops: no function starts there
  ClassRecord* cls = m.Class("Worker");
  FuncRecord* method = ModuleFixture::Method(cls, "work");
  const uint64_t methodBody = PutBody(m, method);
  FuncRecord* global = m.Function("work");
  PutBody(m, global);
  const uint64_t site = PutCallSite(m);
  m.Call(stale, static_cast<int64_t>(site), "work");
  ResolveCallRecords(m.c());
  EXPECT_EQ(Site32(m, site), methodBody);  // the methods of the classes come first
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

TEST(X64Calls, ANativeCallOfAFunctionWithoutBodyHereIsLeftToTheLinker) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* elsewhere = m.Function("elsewhere");
  FuncCodeOffset(elsewhere) = -1;
  const uint64_t site = PutCallSite(m);
  const uint64_t wide = m.Put(Bytes("48 B8 FF FF FF FF FF FF FF FF")) + 2;
  CallRecord* w = m.Call(elsewhere, static_cast<int64_t>(wide));
  w->SiteWidth = 1;
  m.Call(elsewhere, static_cast<int64_t>(site));
  FuncRecord* unnamed = ModuleFixture::NewFunc(nullptr);  // no code yet, known by the call's name
  const uint64_t named = PutCallSite(m);
  m.Call(unnamed, static_cast<int64_t>(named), "puts");
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.CodeHex(site, 4), "00 00 00 00");
  EXPECT_EQ(m.CodeHex(wide, 8), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(m.CodeHex(named, 4), "00 00 00 00");
  EXPECT_EQ(FuncCodeOffset(unnamed), -1);
  ASSERT_NE(unnamed->name, nullptr);
  EXPECT_STREQ(unnamed->name, "puts");
  EXPECT_EQ(RelocSites(m),
            (std::vector<uint32_t>{static_cast<uint32_t>(named), static_cast<uint32_t>(named),
                                   static_cast<uint32_t>(site), static_cast<uint32_t>(wide)}));
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  FreeFuncRecord(m.c(), unnamed);
}

// A prototype (extern or not) of a function that another module defines:
// the call record carries no name, the callee's record does, and its code
// offset is still 0. The call becomes an import, as on ARM64.
TEST(X64Calls, ANativeCallOfAPrototypeBecomesAnImport) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* prototype = m.Function("twice");
  const uint64_t site = PutCallSite(m);
  m.Call(prototype, static_cast<int64_t>(site));
  ResolveCallRecords(m.c());
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
  EXPECT_EQ(FuncCodeOffset(prototype), -1);
  EXPECT_EQ(m.CodeHex(site, 4), "00 00 00 00");
  // As for a call known by its record's name: the site is listed for the
  // linker, once as the import's and once as a call site.
  EXPECT_EQ(RelocSites(m), (std::vector<uint32_t>{static_cast<uint32_t>(site), static_cast<uint32_t>(site)}));
}

// Nothing is pointed at other code: a call that no function of the module
// completes and no linker will is a compile error, and its field stays.
TEST(X64Calls, AnUnresolvableCallIsACompileError) {
  {
    ModuleFixture m(Target::X64, /*native=*/true);
    m.Put(Bytes(kX64EmptyBody));
    PutBody(m, m.Function("empty"));  // an empty function the call must not reach
    FuncRecord* nameless = m.Function(nullptr);
    FuncCodeOffset(nameless) = static_cast<int64_t>(m.Pad(16));
    const uint64_t site = PutCallSite(m);
    m.Call(nameless, static_cast<int64_t>(site));
    ResolveCallRecords(m.c());
    EXPECT_EQ(m.AllErrors(),
              "Error: The call of ? cannot be resolved: no function of that name has code in this "
              "module\r\n");
    EXPECT_EQ(m.CodeHex(site, 4), "FF FF FF 00");
    EXPECT_EQ(GetRelocCount(m.c()), 0u);
    EXPECT_EQ(m.c()->errorSeen, 1);
  }
  {  // the default form has no linker: a callee without code here fails
    ModuleFixture m(Target::X64);
    m.Put(Bytes(kX64EmptyBody));
    FuncRecord* elsewhere = m.Function("elsewhere");
    FuncCodeOffset(elsewhere) = -1;
    FuncRecord* missing = m.Function("missing");
    const uint64_t site = PutCallSite(m);
    const uint64_t site2 = PutCallSite(m);
    m.Call(elsewhere, static_cast<int64_t>(site), "elsewhere");
    m.Call(missing, static_cast<int64_t>(site2), "missing");
    ResolveCallRecords(m.c());
    EXPECT_EQ(m.AllErrors(),
              "Error: The call of missing cannot be resolved: no function of that name has code in "
              "this module\r\n"
              "Error: The call of elsewhere cannot be resolved: no function of that name has code "
              "in this module\r\n");
    EXPECT_EQ(m.CodeHex(site, 4), "FF FF FF 00");
    EXPECT_EQ(m.CodeHex(site2, 4), "FF FF FF 00");
    EXPECT_EQ(GetRelocCount(m.c()), 0u);
  }
  {  // ARM64, default form
    ModuleFixture m(Target::Arm64);
    m.Pad(0x40, Target::Arm64);
    const uint64_t site = m.PutWords({0x94000000});
    m.Call(m.Function("missing"), static_cast<int64_t>(site), "missing");
    ResolveCallRecords(m.c());
    EXPECT_NE(m.AllErrors().find("The call of missing cannot be resolved"), std::string::npos);
    EXPECT_EQ(m.CodeWord(site), 0x94000000u);
  }
}

TEST(X64Calls, SettledMeasuredAndEmptyRecordsAreLeftAlone) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* f = m.Function("f");
  PutBody(m, f);
  const uint64_t a = PutCallSite(m);
  const uint64_t b = PutCallSite(m);
  m.Call(f, static_cast<int64_t>(a))->Settled = 1;
  m.Call(f, static_cast<int64_t>(b))->TrialPass = 1;
  m.Call(f, -1);
  m.Call(nullptr, static_cast<int64_t>(a));
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.CodeHex(a, 4), "FF FF FF 00");
  EXPECT_EQ(m.CodeHex(b, 4), "FF FF FF 00");
  EXPECT_EQ(GetRelocCount(m.c()), 0u);
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

TEST(X64Calls, ASiteOutsideTheCodeIsReportedAndNothingIsWritten) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* f = m.Function("f");
  PutBody(m, f);
  m.Call(f, static_cast<int64_t>(m.c()->CodeSize - 2));
  ResolveCallRecords(m.c());
  EXPECT_EQ(m.AllErrors(), "Error: internal: a call site lies outside the module code\r\n");
  EXPECT_EQ(m.CodeHex(m.c()->CodeSize - 2, 2), "00 C3");
}

// With the side file open, every completed call's record learns the
// callee's definition line and code offset.
TEST(X64Calls, TheSideFileLearnsTheCalleesLineAndOffset) {
  ModuleFixture m(Target::X64);
  m.Put(Bytes(kX64EmptyBody));
  FuncRecord* f = m.Function("f");
  const uint64_t body = PutBody(m, f);
  FuncDefLine(f) = 42;
  const uint64_t site = PutCallSite(m);
  char path[] = "/tmp/zav_call_side_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  m.c()->DgFile = FileOpen(path, "wn");
  ASSERT_NE(m.c()->DgFile, -1);
  const std::vector<uint8_t> record(48, 0xEE);
  ASSERT_EQ(FileWrite(m.c()->DgFile, record.data(), record.size()), 48);
  m.Call(f, static_cast<int64_t>(site))->DgPos = 8;
  ResolveCallRecords(m.c());
  EXPECT_EQ(FileTell(m.c()->DgFile), 48);  // the position is kept
  FileClose(m.c()->DgFile);
  m.c()->DgFile = 0;
  FILE* in = std::fopen(path, "rb");
  ASSERT_NE(in, nullptr);
  uint8_t back[48] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, in), 48u);
  std::fclose(in);
  unlink(path);
  EXPECT_EQ(Hex(back + 24, 4), "2A 00 00 00");
  EXPECT_EQ(Word(back + 40), body);
  EXPECT_EQ(Hex(back + 28, 4), "EE EE EE EE");
}

}  // namespace
}  // namespace zav::codegen_test

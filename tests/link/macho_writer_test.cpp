// The Mach-O writer on hand-made ARM64 SBIN objects: the intake checks, the
// entry symbol, the C imports and their dylibs, the layout, the header and
// load commands field by field and as llvm-objdump reads them, the output
// files and the summary.
#include <sys/stat.h>

#include <cstdio>

#include "link/macho/macho_state.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link::test {
namespace {

using macho::g_MachOSettings;
using macho::MachOLayout;
using macho::MachORun;

constexpr uint32_t kRet = 0xD65F03C0;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kAdrp = 0x90000000;
constexpr uint32_t kAdd = 0x91000000;

struct Written {
  int64_t result = 0;
  std::string err;
};

Written Write(const std::string& sbin, const std::string& out, const char* entry = nullptr) {
  Written r;
  r.err = zav_test::Capture(2, [&] { r.result = macho::SbinToMachO(sbin.c_str(), out.c_str(), entry); });
  return r;
}

std::string Shell(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

bool HaveTool(const char* tool) { return Shell(std::string("command -v ") + tool).find(tool) != std::string::npos; }

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
std::string Name16(const std::vector<uint8_t>& b, size_t at) {
  std::string s(reinterpret_cast<const char*>(b.data() + at), 16);
  return s.substr(0, s.find('\0'));
}

void PutWord(std::vector<uint8_t>& code, uint32_t word) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// An ARM64 object: main at 0 returns; each call adds a bl site and a
// function import of that name.
struct Arm64 : SbinBuilder {
  Arm64() {
    h.arch = kSbinArchArm64;
    PutWord(code, kRet);
    Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 4);
  }
  Arm64& Call(const std::string& name) {
    Import(name, kSbinKindFunction, static_cast<uint32_t>(code.size()));
    PutWord(code, kBl);
    return *this;
  }
  Arm64& DataRef(const std::string& name) {
    Import(name, kSbinKindData | kImportPcrel, static_cast<uint32_t>(code.size()));
    PutWord(code, kAdrp);
    PutWord(code, kAdd);
    return *this;
  }
  Arm64& Function(const std::string& name) {
    Symbol(name, kSbinKindFunction, kSbinGlobal, kSbinSectionCode, code.size(), 4);
    PutWord(code, kRet);
    return *this;
  }
};

// One load command: its number, file offset and size.
struct Command {
  uint32_t cmd;
  size_t at;
  uint32_t size;
};

std::vector<Command> Commands(const std::vector<uint8_t>& f) {
  std::vector<Command> list;
  if (f.size() < 32) return list;
  size_t at = 32;
  for (uint32_t i = 0; i < U32(f, 16) && at + 8 <= f.size(); ++i) {
    list.push_back(Command{U32(f, at), at, U32(f, at + 4)});
    at += U32(f, at + 4);
  }
  return list;
}

class MachOWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_MachOSettings = macho::MachOSettings{};
    macho::ResetSymbolLists();
  }
  void TearDown() override {
    g_MachOSettings = macho::MachOSettings{};
    macho::ResetSymbolLists();
  }
  std::string Put(const SbinBuilder& b, const std::string& name = "in.sbin") {
    const std::string path = dir / name;
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string Named(const std::string& message, const std::string& name = "in.sbin") const {
    return NamedFailure("SbinToMachO", dir / name, message);
  }
  std::string PutText(const std::string& name, const std::string& text) {
    const std::string path = dir / name;
    WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  std::string Out() const { return dir / "out.macho"; }
  Scratch dir;
};

// A run stopped after the binding of the C imports, for the binding's
// results; released with the fixture.
class MachOBinding : public MachOWriter {
 protected:
  void TearDown() override {
    macho::ReleaseMachORun(run);
    MachOWriter::TearDown();
  }
  // 1 when the intake, collection and binding pass; err holds the text.
  int64_t Bind(const SbinBuilder& b) {
    sbin = Put(b);
    run.sbinPath = sbin.c_str();
    run.outPath = "x.macho";
    int64_t ok = 0;
    err = zav_test::Capture(2, [&] {
      ok = macho::ReadMachOSbin(run) != 0 && macho::CollectCImports(run) != 0 && macho::BindCImports(run) != 0;
    });
    return ok;
  }
  std::string Entry(uint32_t i) const {
    return std::string(run.cNames[i], run.baseLength[i]) + "/" + std::to_string(run.cNameLength[i]) + "/" +
           std::to_string(run.ordinal[i]);
  }
  std::string sbin;
  MachORun run;
  std::string err;
};

// ---- intake ----------------------------------------------------------------

TEST_F(MachOWriter, IntakeRefusalsLeaveNoImage) {
  Arm64 x64;
  x64.h.arch = kSbinArchX64;
  Arm64 dataTail;
  dataTail.data.assign(16, 0);
  dataTail.Reloc(12, kRelocAbs64, kSbinNoSymbol, kSbinSectionData);
  Arm64 codeAbs;
  codeAbs.Reloc(0, kRelocAbs64, kSbinNoSymbol, kSbinSectionCode);
  Arm64 noFunction;
  noFunction.symbols.clear();
  // The entry symbol's value past the code, or off the instruction grid.
  Arm64 entryPast;
  entryPast.symbols[0].value = 4;
  Arm64 entryOdd = Arm64().Function("next");
  entryOdd.symbols[0].value = 2;
  const struct {
    const char* what;
    SbinBuilder b;
    const char* entry;
    std::string message;
  } rows[] = {
      {"x86-64", x64, nullptr, "SbinToMachO: arch 1 not ARM64\n"},
      {"unknown entry", Arm64(), "start", "SbinToMachO: entry symbol 'start' not found\n"},
      {"no function", noFunction, nullptr, "SbinToMachO: entry symbol '(first)' not found\n"},
      {"entry past the code", entryPast, "main", "SbinToMachO: entry symbol 'main' at code+0x4 is not in the code\n"},
      {"entry mid-instruction", entryOdd, nullptr,
       "SbinToMachO: entry symbol '(first)' at code+0x2 is not in the code\n"},
      {"data word past the end", dataTail, nullptr,
       "SbinToMachO: 1 relocations other than code RELOC_RIP_DATA / RELOC_TLS_LE / data RELOC_ABS64 / data "
       "RELOC_CODE_BASE\n"},
      {"code RELOC_ABS64", codeAbs, nullptr,
       "SbinToMachO: 1 relocations other than code RELOC_RIP_DATA / RELOC_TLS_LE / data RELOC_ABS64 / data "
       "RELOC_CODE_BASE\n"},
  };
  for (const auto& row : rows) {
    const Written w = Write(Put(row.b), Out(), row.entry);
    EXPECT_EQ(w.result, 0) << row.what;
    EXPECT_EQ(w.err, Named(row.message)) << row.what;
    EXPECT_FALSE(Exists(Out())) << row.what;
  }
}

TEST_F(MachOWriter, FilesThatAreNoSbin) {
  const std::string missing = dir / "missing.sbin";
  Written w = Write(missing, Out());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.err, "SbinToMachO: cannot open '" + missing + "'\n");

  std::vector<uint8_t> bytes = Arm64().Bytes();
  bytes[0] = 'X';
  const std::string bad = dir / "bad.sbin";
  WriteAll(bad, bytes);
  w = Write(bad, Out());
  EXPECT_EQ(w.err, Named("SbinToMachO: bad magic\n", "bad.sbin"));

  const std::string shortFile = dir / "short.sbin";
  WriteAll(shortFile, {'S', 'B', 'I', 'N', 0, 0});
  w = Write(shortFile, Out());
  EXPECT_EQ(w.err, "SbinToMachO: '" + shortFile + "' is shorter than an SBIN header\n");

  bytes = Arm64().Bytes();
  bytes.resize(bytes.size() - 3);
  const std::string cut = dir / "cut.sbin";
  WriteAll(cut, bytes);
  w = Write(cut, Out());
  EXPECT_EQ(w.err, "SbinToMachO: the tables of '" + cut + "' run past its " + std::to_string(bytes.size()) +
                       " bytes\n");
  EXPECT_EQ(w.result, 0);
  EXPECT_FALSE(Exists(Out()));

  // A code or data size with bits above the low word: the low words alone
  // describe the file, but the tables lie where the whole words put them.
  const struct {
    const char* what;
    size_t at;
    uint8_t high;
  } sizes[] = {
      {"code size +2^32", 20, 1}, {"code size +2^61", 23, 0x20}, {"data size +2^32", 28, 1}, {"data size +2^63", 31, 0x80},
  };
  for (const auto& row : sizes) {
    bytes = Arm64().Bytes();
    bytes[row.at] = row.high;
    const std::string big = dir / "big.sbin";
    WriteAll(big, bytes);
    w = Write(big, Out());
    EXPECT_EQ(w.result, 0) << row.what;
    EXPECT_EQ(w.err, "SbinToMachO: the tables of '" + big + "' run past its " + std::to_string(bytes.size()) +
                         " bytes\n")
        << row.what;
    EXPECT_FALSE(Exists(Out())) << row.what;
  }
}

TEST_F(MachOWriter, EntryIsTheFirstFunctionWhoseNameBeginsWithTheEntryName) {
  Arm64 b;
  b.symbols.clear();
  b.Symbol("_data_anchor", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 0);
  b.Function("helper").Function("mainLoop").Function("main$$0:");
  Written w = Write(Put(b), Out(), "main");
  ASSERT_EQ(w.result, 1) << w.err;
  EXPECT_EQ(w.err, "Mach-O written: " + Out() + " (entry main @ code+0x8, 16 code bytes)\n");

  w = Write(Put(b), Out());
  EXPECT_EQ(w.err, "Mach-O written: " + Out() + " (entry (first) @ code+0x4, 16 code bytes)\n");

  Arm64 only;
  only.symbols.clear();
  only.Function("helper").Function("main$$0:");
  w = Write(Put(only), Out(), "main");
  EXPECT_EQ(w.err, "Mach-O written: " + Out() + " (entry main @ code+0x8, 12 code bytes)\n");
}

TEST_F(MachOWriter, DataRelocationsInsideTheDataAreTaken) {
  Arm64 b;
  b.data.assign(24, 0);
  b.Reloc(16, kRelocAbs64, kSbinNoSymbol, kSbinSectionData);
  b.Reloc(0, kRelocCodeBase, kSbinNoSymbol, kSbinSectionData);
  b.Reloc(0, kRelocRipData, kSbinNoSymbol, kSbinSectionCode);
  MachORun run;
  const std::string path = Put(b);
  run.sbinPath = path.c_str();
  ASSERT_EQ(macho::ReadMachOSbin(run), 1);
  EXPECT_EQ(run.dataRelocCount, 2u);
  EXPECT_EQ(run.entryOffset, 0u);
  macho::ReleaseMachORun(run);
}

// ---- output and summary ----------------------------------------------------

TEST_F(MachOWriter, SummaryListsTheCImportsAndEndsTheRun) {
  Arm64 b;
  b.Call("puts").Call("exit").Call("puts$$1:1i");
  const Written w = Write(Put(b), Out());
  ASSERT_EQ(w.result, 1) << w.err;
  EXPECT_EQ(w.err, "Mach-O C imports (2): puts exit\nMach-O written: " + Out() +
                       " (entry (first) @ code+0x0, 16 code bytes)\n");
  struct stat st {};
  ASSERT_EQ(stat(Out().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), ReadAll(Out()).size());
  EXPECT_FALSE(Exists(Out() + ".entitlements"));
}

TEST_F(MachOWriter, EntitlementsFileOnlyUnderJit) {
  g_MachOSettings.debug = 1;
  Written w = Write(Put(Arm64()), Out());
  ASSERT_EQ(w.result, 1) << w.err;
  EXPECT_FALSE(Exists(Out() + ".entitlements"));

  g_MachOSettings.jit = 1;
  w = Write(Put(Arm64()), Out());
  ASSERT_EQ(w.result, 1) << w.err;
  std::vector<uint8_t> text(macho::EntitlementsText(nullptr));
  macho::EntitlementsText(text.data());
  ASSERT_TRUE(Exists(Out() + ".entitlements"));
  EXPECT_EQ(ReadAll(Out() + ".entitlements"), text);
}

TEST_F(MachOWriter, WriteFailuresNameTheirFile) {
  const std::string nowhere = dir / "no/such/dir/out.macho";
  Written w = Write(Put(Arm64()), nowhere);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.err, "SbinToMachO: cannot write '" + nowhere + "'\n");

  g_MachOSettings.jit = 1;
  ASSERT_EQ(mkdir((Out() + ".entitlements").c_str(), 0755), 0);
  w = Write(Put(Arm64()), Out());
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.err, "SbinToMachO: cannot write '" + Out() + ".entitlements'\n");
  EXPECT_TRUE(Exists(Out()));
}

TEST_F(MachOWriter, ImageTooLargeForItsFileIsAFailedWrite) {
  const std::string sbin = Put(Arm64());
  Written w;
  WithFileSizeLimit(4096, [&] { w = Write(sbin, Out()); });
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.err, "SbinToMachO: cannot write '" + Out() + "'\n");
}

// Runs the writer in a death-test child whose address space holds only
// `pages` more pages than it has mapped, so that a later block of the run
// cannot be had; the child exits with 0 when the writer failed.
void WriteWithPagesLeft(const std::string& sbin, const std::string& out, long pages) {
  CapAddressSpace(pages);
  exit(macho::SbinToMachO(sbin.c_str(), out.c_str(), nullptr) == 0 ? 0 : 1);
}

// Main alone: the image, the two import arrays, the entry table, the
// ordinals, the C names and the two thread-local tables take one page each
// before the output buffer; the function starts of the entry table and the
// two working lists of the thread-local step take one more page each while
// they live.
TEST_F(MachOWriter, BlocksThatCannotBeHadAreNamed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string sbin = Put(Arm64());
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 0), testing::ExitedWithCode(0), "^$");  // not read: no message
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 1), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the import table");
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 3), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the entry table");
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 4), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the entry table");
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 5), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the C names");
  for (const long pages : {6, 8, 9})
    EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), pages), testing::ExitedWithCode(0),
                "SbinToMachO: out of memory for the tls table");
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 10), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the output image \\([0-9]+ bytes\\)");
  EXPECT_FALSE(Exists(Out()));

  g_MachOSettings.jit = 1;
  ASSERT_EQ(Write(sbin, Out()).result, 1);
  const long image = static_cast<long>((ReadAll(Out()).size() + 16 + 4095) / 4096);
  std::remove(Out().c_str());
  EXPECT_EXIT(WriteWithPagesLeft(sbin, Out(), 8 + image), testing::ExitedWithCode(0),
              "SbinToMachO: out of memory for the entitlements file");
  EXPECT_TRUE(Exists(Out()));
}

// ---- C imports ---------------------------------------------------------------

TEST(MachOCImportHelpers, NamesDescriptorsAndLists) {
  const struct {
    const char* name;
    int64_t fixed;
  } variadic[] = {{"printf", 1}, {"warnx", 1}, {"open", 2}, {"mq_open", 2}, {"snprintf", 3},
                  {"semctl", 3}, {"print", -1}, {"printff", -1}, {"puts", -1}};
  for (const auto& v : variadic)
    EXPECT_EQ(macho::VariadicFixedCount(v.name, std::strlen(v.name)), v.fixed) << v.name;
  EXPECT_EQ(macho::VariadicFixedCount("printf$$1:1i", 6), 1);

  const struct {
    const char* name;
    uint64_t length;
  } cNames[] = {{"f__g", 1}, {"__x", 3}, {"puts", 4}, {"a_b", 3}, {"ab__", 2}, {"x__", 1}};
  for (const auto& c : cNames) EXPECT_EQ(macho::CNameLength(c.name, std::strlen(c.name)), c.length) << c.name;

  const struct {
    const char* name;
    int64_t count;
  } params[] = {{"puts", -1},
                {"f$$x", -1},
                {"f$$2", -1},
                {"f$$0:", 0},
                {"TScript_new$$4:1i0i0i0i", 4},
                {"f$$2:0i0f", 1},
                {"f$$2:1f0f", 1},
                {"f$$9:1i1i1i1i1i1i1i1i1i", 9},
                {"f$$9:0i0i0i0i0i0i0i0i0f", 8},
                {"f$$3:0i0", 1}};
  for (const auto& p : params) EXPECT_EQ(macho::IntegerClassParamCount(p.name), p.count) << p.name;

  const std::string lf = "puts\nexit \nf__g", crlf = "puts\r\nexit\r\n";
  auto has = [](const std::string& list, const char* name) {
    return macho::SymbolListContains(reinterpret_cast<const uint8_t*>(list.data()), list.size(), name,
                                     std::strlen(name));
  };
  EXPECT_EQ(has(lf, "puts"), 1);
  EXPECT_EQ(has(lf, "exit"), 0);
  EXPECT_EQ(has(lf, "f__g"), 1);
  EXPECT_EQ(has(lf, "put"), 0);
  EXPECT_EQ(has(crlf, "puts"), 1);
  EXPECT_EQ(has(crlf, "exit"), 1);
  EXPECT_EQ(has(crlf, ""), 1);  // the empty line between CR and LF
  EXPECT_EQ(macho::SymbolListContains(nullptr, 0, "puts", 4), 0);
}

TEST_F(MachOBinding, DefaultDylibTakesEveryName) {
  Arm64 b;
  b.Call("puts").Call("exit$$1:0i").Call("puts");
  ASSERT_EQ(Bind(b), 1) << err;
  EXPECT_EQ(err, "");
  ASSERT_EQ(run.dylibCount, 1u);
  EXPECT_EQ(std::string(run.dylibPath[0], run.dylibLength[0]), "/usr/lib/libSystem.B.dylib");
  ASSERT_EQ(run.cImportCount, 2u);
  EXPECT_EQ(run.resolvedCount, 2u);
  EXPECT_EQ(Entry(0), "puts/4/1");
  EXPECT_EQ(Entry(1), "exit/4/1");
  EXPECT_EQ(run.trapTarget, -1);
}

TEST_F(MachOBinding, DylibListIsCutAtCommas) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "/lib/l" + std::to_string(i) + (i < 15 ? "," : "");
  const struct {
    std::string setting;
    std::vector<std::string> paths;
  } rows[] = {
      {"", {"/usr/lib/libSystem.B.dylib"}},
      {"/a.dylib,/b.dylib,", {"/a.dylib", "/b.dylib"}},
      {"/a.dylib,,/b.dylib", {"/a.dylib", "", "/b.dylib"}},
      {",/a.dylib", {"", "/a.dylib"}},
  };
  for (const auto& row : rows) {
    macho::ReleaseMachORun(run);
    run = MachORun{};
    g_MachOSettings.dylibs = row.setting.c_str();
    ASSERT_EQ(Bind(Arm64()), 1) << err;
    std::vector<std::string> got;
    for (uint32_t d = 0; d < run.dylibCount; ++d) got.emplace_back(run.dylibPath[d], run.dylibLength[d]);
    EXPECT_EQ(got, row.paths) << row.setting;
  }
  macho::ReleaseMachORun(run);
  run = MachORun{};
  g_MachOSettings.dylibs = sixteen.c_str();
  ASSERT_EQ(Bind(Arm64()), 1) << err;
  EXPECT_EQ(run.dylibCount, 16u);

  macho::ReleaseMachORun(run);
  run = MachORun{};
  const std::string seventeen = sixteen + ",/lib/l16";
  g_MachOSettings.dylibs = seventeen.c_str();
  EXPECT_EQ(Bind(Arm64()), 0);
  EXPECT_EQ(err, Named("SbinToMachO: more than 16 dylibs\n"));
}

TEST_F(MachOBinding, OrdinalsFollowTheSymbolLists) {
  const std::string one = PutText("one.txt", "puts\nboth\n");
  const std::string two = PutText("two.txt", "both\r\nonly2\r\nf__g\r\n");
  const std::string dylibs = "/one.dylib,/two.dylib,/three.dylib";
  const std::string lists = one + "," + two + ",-";
  g_MachOSettings.dylibs = dylibs.c_str();
  g_MachOSettings.libSyms = lists.c_str();
  Arm64 b;
  b.Call("both").Call("only2").Call("other").Call("puts$$1:1i").Call("f__g").Call("h__k");
  ASSERT_EQ(Bind(b), 1) << err;
  EXPECT_EQ(err, "");
  ASSERT_EQ(run.cImportCount, 6u);
  EXPECT_EQ(Entry(0), "both/4/1");
  EXPECT_EQ(Entry(1), "only2/5/2");
  EXPECT_EQ(Entry(2), "other/5/3");  // the catch-all, though it comes last
  EXPECT_EQ(Entry(3), "puts/4/1");
  EXPECT_EQ(Entry(4), "f__g/4/2");   // listed whole
  EXPECT_EQ(Entry(5), "h__k/1/3");   // bound as h
}

TEST_F(MachOBinding, ListedDylibWinsOverAnEarlierCatchAll) {
  const std::string two = PutText("two.txt", "only2");
  const std::string lists = "-," + two;
  g_MachOSettings.dylibs = "/one.dylib,/two.dylib";
  g_MachOSettings.libSyms = lists.c_str();
  Arm64 b;
  b.Call("only2").Call("anything");
  ASSERT_EQ(Bind(b), 1) << err;
  EXPECT_EQ(Entry(0), "only2/5/2");
  EXPECT_EQ(Entry(1), "anything/8/1");
}

TEST_F(MachOBinding, AMinusAloneMakesEveryDylibACatchAll) {
  g_MachOSettings.dylibs = "/one.dylib,/two.dylib";
  g_MachOSettings.libSyms = "-";
  Arm64 b;
  b.Call("puts");
  ASSERT_EQ(Bind(b), 1) << err;
  EXPECT_EQ(run.catchAll[0], 1);
  EXPECT_EQ(run.catchAll[1], 1);
  EXPECT_EQ(Entry(0), "puts/4/1");
}

TEST_F(MachOBinding, NameInNoListFailsWithoutTraps) {
  const std::string one = PutText("one.txt", "puts");
  g_MachOSettings.libSyms = one.c_str();
  Arm64 b;
  b.Call("puts").Call("missing$$0:");
  EXPECT_EQ(Bind(b), 0);
  EXPECT_EQ(err, Named("SbinToMachO: the C import 'missing' is in no dylib's symbol list (and no catch-all \"-\")\n"));
}

TEST_F(MachOBinding, TrapsTakeTheNamesNoListHasAndMoveBehind) {
  const std::string one = PutText("one.txt", "puts\nexit");
  g_MachOSettings.libSyms = one.c_str();
  g_MachOSettings.traps = 1;
  Arm64 b;
  b.Call("gone").Call("puts").Call("lost$$1:0i").Call("exit");
  EXPECT_EQ(Bind(b), 0);
  EXPECT_EQ(err,
            "SbinToMachO: 2 unresolved names bound to trap stubs (-macho-traps): gone lost\n" +
                Named("SbinToMachO: -macho-traps needs platform_unresolved_import (platform.zav) in the image\n"));

  macho::ReleaseMachORun(run);
  run = MachORun{};
  b.Function("platform_unresolved_import$$1:1i");
  ASSERT_EQ(Bind(b), 1) << err;
  EXPECT_EQ(err, "SbinToMachO: 2 unresolved names bound to trap stubs (-macho-traps): gone lost\n");
  ASSERT_EQ(run.cImportCount, 4u);
  EXPECT_EQ(run.resolvedCount, 2u);
  EXPECT_EQ(Entry(0), "puts/4/1");
  EXPECT_EQ(Entry(1), "exit/4/1");
  EXPECT_EQ(Entry(2), "gone/4/0");
  EXPECT_EQ(Entry(3), "lost/4/0");
  EXPECT_EQ(run.trapTarget, 20);
}

// The entry stubs need both thread-key functions from a dylib: one that
// only a trap stub could take is refused.
TEST_F(MachOBinding, ThreadKeysMustComeFromADylib) {
  const std::string one = PutText("one.txt", "pthread_setspecific");
  g_MachOSettings.libSyms = one.c_str();
  g_MachOSettings.traps = 1;
  Arm64 b;
  b.Function("platform_unresolved_import");
  sbin = Put(b);
  run.sbinPath = sbin.c_str();
  run.outPath = "x.macho";
  int64_t ok = -1;
  err = zav_test::Capture(2, [&] {
    ASSERT_EQ(macho::ReadMachOSbin(run), 1);
    ASSERT_EQ(macho::CollectCImports(run), 1);
    run.cNames[0] = "pthread_key_create";
    run.baseLength[0] = 18;
    run.cNames[1] = "pthread_setspecific";
    run.baseLength[1] = 19;
    run.cImportCount = 2;
    run.keyCreateIndex = 0;
    run.setSpecificIndex = 1;
    ok = macho::BindCImports(run);
  });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(err,
            "SbinToMachO: 1 unresolved names bound to trap stubs (-macho-traps): pthread_key_create\n" +
                Named("SbinToMachO: pthread_key_create is in no dylib's symbol list: the C-callable entry stubs "
                      "need it\n"));
}

TEST_F(MachOBinding, DataImportCannotBeATrap) {
  const std::string one = PutText("one.txt", "puts");
  g_MachOSettings.libSyms = one.c_str();
  g_MachOSettings.traps = 1;
  Arm64 b;
  b.DataRef("environ");
  EXPECT_EQ(Bind(b), 0);
  EXPECT_EQ(err, Named("SbinToMachO: the C DATA import 'environ' is in no dylib's symbol list (a trap stub cannot "
                       "stand in for data)\n"));
}

TEST_F(MachOBinding, DataTheImageDefinesIsNoCImport) {
  Arm64 b;
  b.data.assign(8, 0);
  b.Symbol("counter", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  b.DataRef("counter").DataRef("environ");
  ASSERT_EQ(Bind(b), 1) << err;
  ASSERT_EQ(run.cImportCount, 1u);
  EXPECT_EQ(Entry(0), "environ/7/1");
}

TEST_F(MachOBinding, AddressOfAnUndefinedCFunctionIsRefused) {
  Arm64 b;
  b.Call("qsort$$4:1i0i0i1i");
  b.Import("qsort$$4:1i0i0i1i", kSbinKindFunction | kImportPcrel | kImportAddress,
           static_cast<uint32_t>(b.code.size()));
  PutWord(b.code, kAdrp);
  PutWord(b.code, kAdd);
  EXPECT_EQ(Bind(b), 0);
  EXPECT_EQ(err, Named("SbinToMachO: the address of the C function 'qsort' is not supported yet (needs the "
                       "C-callable entry stubs)\n"));
}

TEST_F(MachOBinding, NineIntegerClassParametersAreRefusedOutsideTheVariadics) {
  Arm64 ok;
  ok.Call("printf$$12:1i0i0i0i0i0i0i0i0i0i0i0i").Call("f$$9:0i0i0i0i0i0i0i0i0f");
  ASSERT_EQ(Bind(ok), 1) << err;

  macho::ReleaseMachORun(run);
  run = MachORun{};
  Arm64 nine;
  nine.Call("wide__x$$9:1i1i1i1i1i1i1i1i1i");
  EXPECT_EQ(Bind(nine), 0);
  EXPECT_EQ(err, Named("SbinToMachO: C import 'wide' has 9 integer-class parameters: more than 8 is not supported "
                       "on Darwin yet (arm64 cause 10: stack arguments packed at natural size)\n"));
}

TEST_F(MachOBinding, SymbolListFailures) {
  const std::string p511 = "/" + std::string(510, 'a');
  const std::string p512 = "/" + std::string(511, 'a');
  g_MachOSettings.libSyms = p511.c_str();
  EXPECT_EQ(Bind(Arm64()), 0);
  EXPECT_EQ(err, "SbinToMachO: cannot open the symbol list '" + p511 + "'\n");

  macho::ReleaseMachORun(run);
  run = MachORun{};
  g_MachOSettings.libSyms = p512.c_str();
  EXPECT_EQ(Bind(Arm64()), 0);
  EXPECT_EQ(err, "SbinToMachO: a symbol-list path is too long\n");

  macho::ReleaseMachORun(run);
  run = MachORun{};
  const std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  g_MachOSettings.libSyms = folder.c_str();
  EXPECT_EQ(Bind(Arm64()), 0);
  EXPECT_EQ(err, "SbinToMachO: cannot read the symbol list '" + folder + "'\n");
}

TEST_F(MachOBinding, SymbolListsStayLoadedForTheProcess) {
  const std::string one = PutText("one.txt", "puts");
  g_MachOSettings.libSyms = one.c_str();
  Arm64 b;
  b.Call("puts");
  ASSERT_EQ(Bind(b), 1) << err;
  std::remove(one.c_str());
  macho::ReleaseMachORun(run);
  run = MachORun{};
  ASSERT_EQ(Bind(b), 1) << err;  // the file is gone, the list is not
  EXPECT_EQ(Entry(0), "puts/4/1");
  EXPECT_EQ(run.catchAll[0], 0);
}

// ---- layout ------------------------------------------------------------------

// A run with the counts given and names of 4 bytes; the layout computed.
struct LayoutRun {
  MachORun run;
  std::vector<uint64_t> lengths;
  int64_t result = 0;
  std::string err;
  LayoutRun(uint32_t imports, uint32_t bound, std::vector<uint64_t> dylibLengths = {26}, uint32_t stubs = 0,
            uint64_t tls = 0, uint32_t code = 4, uint32_t data = 0, uint32_t bss = 0, uint32_t rebase = 0)
      : lengths(imports + 1, 4) {
    run.outPath = "/tmp/out.macho";
    run.cImportCount = imports;
    run.resolvedCount = bound;
    run.cNameLength = lengths.data();
    run.dylibCount = static_cast<uint32_t>(dylibLengths.size());
    for (size_t d = 0; d < dylibLengths.size(); ++d) run.dylibLength[d] = dylibLengths[d];
    run.entryCount = stubs;
    run.tlsSize = tls;
    run.codeSize = code;
    run.dataSize = data;
    run.bssSize = bss;
    run.dataRelocCount = rebase;
    err = zav_test::Capture(2, [&] { result = macho::ComputeMachOLayout(run); });
    run.cNameLength = nullptr;
  }
  const MachOLayout& l() const { return run.layout; }
};

TEST_F(MachOWriter, LayoutOfTheDefaultDylib) {
  const LayoutRun none(0, 0);
  ASSERT_EQ(none.result, 1);
  EXPECT_EQ(none.l().loadCommandCount, 12u);
  EXPECT_EQ(none.l().loadCommandBytes, 728u);
  EXPECT_EQ(none.l().textStart, 16384u);
  EXPECT_EQ(none.l().dataConstSize, 0u);
  EXPECT_EQ(none.l().dataOffset, none.l().textSegmentSize);
  EXPECT_EQ(none.l().chainedFixupsSize, 0u);
  EXPECT_EQ(none.l().signatureOffset, (none.l().linkEditOffset + 8 + 15) / 16 * 16);

  const LayoutRun one(1, 1);
  EXPECT_EQ(one.l().loadCommandCount, 14u);
  EXPECT_EQ(one.l().loadCommandBytes, 896u);
  EXPECT_EQ(one.l().textStart, 16384u);
  EXPECT_EQ(one.l().dataConstSize, 16384u);
  EXPECT_EQ(one.l().dataOffset, one.l().textSegmentSize + 16384);
  EXPECT_EQ(one.l().symbolsOffset, 84u);
  EXPECT_EQ(one.l().symbolPool, 7u);
  EXPECT_EQ(one.l().chainedFixupsSize, 96u);
}

TEST_F(MachOWriter, LayoutOfNineDylibs) {
  std::vector<uint64_t> lengths(8, 63);  // 88-byte commands
  lengths.push_back(55);                 // one of 80: 784 in all
  const LayoutRun r(3, 3, lengths);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.l().dylibCommandBytes, 784u);
  EXPECT_EQ(r.l().loadCommandCount, 22u);
  EXPECT_EQ(r.l().loadCommandBytes, 1624u);
  EXPECT_EQ(r.l().headerSize, 1656u);
  EXPECT_EQ(r.l().textStart, 16384u);
  EXPECT_EQ(LayoutRun(0, 0, {31}).l().dylibCommandBytes, 56u);
  EXPECT_EQ(LayoutRun(0, 0, {32}).l().dylibCommandBytes, 64u);
}

TEST_F(MachOWriter, LayoutOfTheTextAndItsAlignments) {
  // Code ending 2 bytes past a multiple of 4; 3 rebase words end 4 bytes
  // past a multiple of 16 (text length 384 + 256 + 6 = 646).
  const LayoutRun r(2, 2, {26}, 0, 32, 6, 0, 0, 3);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.l().textLength, 646u);
  EXPECT_EQ(r.l().codeOffset, 640u);
  EXPECT_EQ(r.l().rebaseOffset, 648u);
  EXPECT_EQ(r.l().rebaseEnd, 660u);
  EXPECT_EQ(r.l().tlsImageOffset, 672u);
  EXPECT_EQ(r.l().textEnd, 704u);
  EXPECT_EQ(r.l().textSegmentSize, 32768u);
  EXPECT_EQ(r.l().codeAddress, 0x100004000u + 640);
  EXPECT_EQ(r.l().rebaseListAddress, 0x100004000u + 648);
  EXPECT_EQ(r.l().tlsImageAddress, 0x100004000u + 672);

  const LayoutRun noTls(0, 0, {26}, 0, 0, 6, 0, 0, 3);
  EXPECT_EQ(noTls.l().textEnd, noTls.l().rebaseEnd);
}

TEST_F(MachOWriter, ThreadLocalBlocksThatPassTheSegmentsSizeAreRefused) {
  // 16 MB of thread-locals with entry stubs: 257 blocks, over 4 GB.
  const LayoutRun big(0, 0, {26}, 1, 16u << 20);
  EXPECT_EQ(big.result, 0);
  EXPECT_EQ(big.err, "SbinToMachO: thread-local blocks of 4311744512 bytes do not fit the data segment\n");
  // Without stubs one block: laid out.
  const LayoutRun one(0, 0, {26}, 0, 16u << 20);
  ASSERT_EQ(one.result, 1);
  EXPECT_EQ(one.l().generatedEnd, one.l().tlsBlocksOffset + (16u << 20));
}

TEST_F(MachOWriter, LayoutOfTheData) {
  // Data and bss end inside a 4 KB page: the main context at the next one,
  // inside the file part of __DATA.
  const LayoutRun plain(0, 0, {26}, 0, 0, 4, 5000, 100);
  ASSERT_EQ(plain.result, 1);
  EXPECT_EQ(plain.l().mainContextOffset, 8192u);
  EXPECT_EQ(plain.l().dataFileSize, 16384u);
  EXPECT_EQ(plain.l().generatedEnd, 8192u + 16384);
  EXPECT_EQ(plain.l().dataMemorySize, 32768u);
  EXPECT_EQ(plain.l().stubArea, 0u);

  const LayoutRun stubs(2, 2, {26}, 3, 48, 4, 16, 0);
  const MachOLayout& l = stubs.l();
  EXPECT_EQ(l.stubArea, 3u * 16 + 960);
  EXPECT_EQ(l.codeOffset, 384u + 256 + 48 + 960);
  EXPECT_EQ(l.entryStubAddress, l.cImportAddress + 256);
  EXPECT_EQ(l.enterRoutineAddress, l.entryStubAddress + 48);
  EXPECT_EQ(l.tcDestructorAddress, l.enterRoutineAddress + 896);
  EXPECT_EQ(l.mainContextOffset, 4096u);
  EXPECT_EQ(l.ownerTableOffset, 4096u + 16384);
  EXPECT_EQ(l.initFlagAddress, l.dataAddress + 4096 + 16384 + 4096);
  EXPECT_EQ(l.keyAddress, l.initFlagAddress + 16);
  EXPECT_EQ(l.initDoneAddress, l.initFlagAddress + 8);
  EXPECT_EQ(l.contextSlotsAddress, l.ownerTableAddress + 8192);
  EXPECT_EQ(l.tlsBlocksOffset, 4096u + 16384 + 0x402000);
  EXPECT_EQ(l.generatedEnd, l.tlsBlocksOffset + 48 * 257);
  EXPECT_EQ(l.dataMemorySize, (l.generatedEnd + 16383) / 16384 * 16384);
  EXPECT_EQ(l.linkEditAddress, l.dataAddress + l.dataMemorySize);

  const LayoutRun oneBlock(0, 0, {26}, 0, 48);
  EXPECT_EQ(oneBlock.l().generatedEnd, oneBlock.l().tlsBlocksOffset + 48);
}

TEST_F(MachOWriter, LayoutOfTheSignature) {
  const LayoutRun plain(0, 0);
  const MachOLayout& p = plain.l();
  EXPECT_EQ(p.outputNameLength, 9u);
  EXPECT_EQ(std::string(p.outputName), "out.macho");
  EXPECT_EQ(p.specialSlots, 0u);
  EXPECT_EQ(p.superBlobHeader, 20u);
  EXPECT_EQ(p.codePages, (p.signatureOffset + 4095) / 4096);
  EXPECT_EQ(p.codeDirectorySize, 88 + 10 + 32 * p.codePages);
  EXPECT_EQ(p.signatureSize, (20 + p.codeDirectorySize + 15) / 16 * 16);
  EXPECT_EQ(p.fileSize, p.signatureOffset + p.signatureSize);
  EXPECT_EQ(p.linkEditMemorySize, 16384u);

  g_MachOSettings.debug = 1;
  const LayoutRun debug(0, 0);
  const MachOLayout& d = debug.l();
  EXPECT_EQ(d.entitlementsWanted, 1);
  EXPECT_EQ(d.specialSlots, 7u);
  EXPECT_EQ(d.superBlobHeader, 52u);
  EXPECT_EQ(d.codeDirectorySize, 88 + 10 + 32 * 7 + 32 * d.codePages);
  EXPECT_EQ(d.signatureSize,
            (52 + d.codeDirectorySize + 12 + 8 + d.entitlementsTextLength + 8 + d.entitlementsDerLength + 8 + 15) /
                16 * 16);
}

TEST_F(MachOWriter, LayoutRefusals) {
  const LayoutRun full(2048, 2048);
  EXPECT_EQ(full.result, 1);
  const LayoutRun over(2049, 2049);
  EXPECT_EQ(over.result, 0);
  EXPECT_EQ(over.err, "SbinToMachO: 2049 C imports exceed one __got page (2048)\n");

  g_MachOSettings.jit = 1;
  for (int32_t platform : {2, 7}) {
    g_MachOSettings.platform = platform;
    const LayoutRun ios(0, 0);
    EXPECT_EQ(ios.result, 0);
    EXPECT_EQ(ios.err,
              "SbinToMachO: -macho-jit: iOS allows no runtime code generation (no MAP_JIT for apps; the AOT "
              "path)\n");
  }
  for (int32_t platform : {0, 1}) {
    g_MachOSettings.platform = platform;
    const LayoutRun mac(0, 0);
    EXPECT_EQ(mac.result, 1) << platform;
    EXPECT_EQ(mac.l().specialSlots, 7u);
  }
}

TEST_F(MachOWriter, TooManyImportsForOneGotPageWriteNothing) {
  for (uint32_t count : {2048u, 2049u}) {
    Arm64 b;
    for (uint32_t i = 0; i < count; ++i) b.Call("f" + std::to_string(i));
    std::remove(Out().c_str());
    const Written w = Write(Put(b), Out());
    if (count == 2048) {
      ASSERT_EQ(w.result, 1) << w.err.substr(0, 200);
      const auto f = ReadAll(Out());
      for (const Command& c : Commands(f)) {
        if (c.cmd == 0x19 && Name16(f, c.at + 8) == "__DATA_CONST") {
          EXPECT_EQ(U64(f, c.at + 72 + 40), 16384u);
        }
      }
    } else {
      EXPECT_EQ(w.result, 0);
      EXPECT_EQ(w.err, Named("SbinToMachO: 2049 C imports exceed one __got page (2048)\n"));
      EXPECT_FALSE(Exists(Out()));
    }
  }
}

// ---- header and load commands ---------------------------------------------

// Data and bss end inside a 4 KB page: the main context takes the next
// one, inside the file part of __DATA, whose bytes past the data stay zero.
TEST_F(MachOWriter, FilePartOfTheDataPastTheDataStaysZero) {
  Arm64 b;
  b.data.assign(5000, 0xAB);
  b.h.bssSize = 100;
  ASSERT_EQ(Write(Put(b), Out()).result, 1);
  const auto f = ReadAll(Out());
  const std::vector<Command> c = Commands(f);
  ASSERT_EQ(c.size(), 12u);
  ASSERT_EQ(Name16(f, c[2].at + 8), "__DATA");
  const size_t data = U64(f, c[2].at + 40);
  EXPECT_EQ(U64(f, c[2].at + 48), 16384u);
  EXPECT_EQ(U64(f, c[2].at + 32), 32768u);  // main context at 8192, 16 KB long
  ASSERT_GE(f.size(), data + 16384);
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(f[data + i], 0xAB) << i;
  for (size_t i = 5000; i < 16384; ++i) ASSERT_EQ(f[data + i], 0) << i;
}

TEST(MachOPut, WordsAndNamesAdvanceTheCursor) {
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  MachORun run;
  run.out = buffer;
  run.cursor = 4;
  macho::MachOPut32(run, 0x1122334455667788);
  macho::MachOPut64(run, 0x0102030405060708);
  macho::MachOPutName16(run, "__TEXT");
  macho::MachOPutName16(run, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(run.cursor, 4u + 4 + 8 + 16 + 16);
  const std::vector<uint8_t> b(buffer, buffer + sizeof buffer);
  EXPECT_EQ(b[3], 0xEE);
  EXPECT_EQ(U32(b, 4), 0x55667788u);
  EXPECT_EQ(U64(b, 8), 0x0102030405060708u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 16), 16), std::string("__TEXT\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 32), 16), "ABCDEFGHIJKLMNOP");  // no zero
  EXPECT_EQ(b[48], 0xEE);
  run.out = nullptr;
}

// main, one call of puts, 16 bytes of data: every field of every command.
TEST_F(MachOWriter, LoadCommandsFieldByField) {
  Arm64 b;
  b.Call("puts").Function("other");
  b.data.assign(16, 0);
  const Written w = Write(Put(b), Out());
  ASSERT_EQ(w.result, 1) << w.err;
  const auto f = ReadAll(Out());
  ASSERT_EQ(f.size(), 66320u);
  EXPECT_EQ(U32(f, 0), 0xFEEDFACFu);
  EXPECT_EQ(U32(f, 4), 0x0100000Cu);
  EXPECT_EQ(U32(f, 8), 0u);
  EXPECT_EQ(U32(f, 12), 2u);
  EXPECT_EQ(U32(f, 16), 14u);
  EXPECT_EQ(U32(f, 20), 896u);
  EXPECT_EQ(U32(f, 24), 0x00200085u);
  EXPECT_EQ(U32(f, 28), 0u);
  const std::vector<Command> c = Commands(f);
  ASSERT_EQ(c.size(), 14u);
  const uint32_t order[] = {0x19, 0x19, 0x19, 0x19, 0x80000028, 14, 12, 27, 0x19, 2, 11, 50, 29, 0x80000034};
  const uint32_t sizes[] = {72, 152, 152, 152, 24, 32, 56, 24, 72, 24, 80, 24, 16, 16};
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].cmd, order[i]) << i;
    EXPECT_EQ(c[i].size, sizes[i]) << i;
  }
  EXPECT_EQ(c.back().at + c.back().size, 32u + 896);

  struct Seg {
    const char* name;
    uint64_t address, memory, offset, file;
    uint32_t maxProt, initProt, sections, flags;
  } segs[] = {
      {"__PAGEZERO", 0, 0x100000000, 0, 0, 0, 0, 0, 0},
      {"__TEXT", 0x100000000, 32768, 0, 32768, 5, 5, 1, 0},
      {"__DATA_CONST", 0x100008000, 16384, 32768, 16384, 3, 3, 1, 0x10},
      {"__DATA", 0x10000C000, 32768, 49152, 16384, 3, 3, 1, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const size_t at = c[i].at;
    EXPECT_EQ(Name16(f, at + 8), segs[i].name);
    EXPECT_EQ(U64(f, at + 24), segs[i].address) << segs[i].name;
    EXPECT_EQ(U64(f, at + 32), segs[i].memory) << segs[i].name;
    EXPECT_EQ(U64(f, at + 40), segs[i].offset) << segs[i].name;
    EXPECT_EQ(U64(f, at + 48), segs[i].file) << segs[i].name;
    EXPECT_EQ(U32(f, at + 56), segs[i].maxProt) << segs[i].name;
    EXPECT_EQ(U32(f, at + 60), segs[i].initProt) << segs[i].name;
    EXPECT_EQ(U32(f, at + 64), segs[i].sections) << segs[i].name;
    EXPECT_EQ(U32(f, at + 68), segs[i].flags) << segs[i].name;
  }
  struct Sect {
    const char* name;
    const char* segment;
    uint64_t address, size;
    uint32_t offset, align, flags;
  } sects[] = {
      {"__text", "__TEXT", 0x100004000, 384 + 128 + 12, 16384, 2, 0x80000400},
      {"__got", "__DATA_CONST", 0x100008000, 8, 32768, 3, 0},
      {"__data", "__DATA", 0x10000C000, 16, 49152, 2, 0},
  };
  for (int i = 0; i < 3; ++i) {
    const size_t at = c[i + 1].at + 72;
    EXPECT_EQ(Name16(f, at), sects[i].name);
    EXPECT_EQ(Name16(f, at + 16), sects[i].segment);
    EXPECT_EQ(U64(f, at + 32), sects[i].address) << sects[i].name;
    EXPECT_EQ(U64(f, at + 40), sects[i].size) << sects[i].name;
    EXPECT_EQ(U32(f, at + 48), sects[i].offset) << sects[i].name;
    EXPECT_EQ(U32(f, at + 52), sects[i].align) << sects[i].name;
    EXPECT_EQ(U32(f, at + 56), 0u);
    EXPECT_EQ(U32(f, at + 60), 0u);
    EXPECT_EQ(U32(f, at + 64), sects[i].flags) << sects[i].name;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(U32(f, at + 68 + 4 * k), 0u);
  }
  // Entry point and dynamic linker.
  EXPECT_EQ(U64(f, c[4].at + 8), 16384u);
  EXPECT_EQ(U64(f, c[4].at + 16), 0u);
  EXPECT_EQ(U32(f, c[5].at + 8), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[c[5].at + 12]), 16), std::string("/usr/lib/dyld\0\0\0", 16));
  EXPECT_EQ(U32(f, c[5].at + 28), 0u);
  // The library.
  EXPECT_EQ(U32(f, c[6].at + 8), 24u);
  EXPECT_EQ(U32(f, c[6].at + 12), 2u);
  EXPECT_EQ(U32(f, c[6].at + 16), 0x050F0100u);
  EXPECT_EQ(U32(f, c[6].at + 20), 0x00010000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[c[6].at + 24]), 32),
            std::string("/usr/lib/libSystem.B.dylib\0\0\0\0\0\0", 32));
  // UUID, link-edit segment, symbol tables.
  EXPECT_EQ(Name16(f, c[8].at + 8), "__LINKEDIT");
  EXPECT_EQ(U64(f, c[8].at + 24), 0x100014000u);
  EXPECT_EQ(U64(f, c[8].at + 32), 16384u);
  EXPECT_EQ(U64(f, c[8].at + 40), 65536u);
  EXPECT_EQ(U64(f, c[8].at + 48), 784u);
  EXPECT_EQ(U32(f, c[8].at + 56), 1u);
  EXPECT_EQ(U32(f, c[8].at + 60), 1u);
  EXPECT_EQ(U32(f, c[8].at + 64), 0u);
  EXPECT_EQ(U32(f, c[9].at + 8), 65632u);
  EXPECT_EQ(U32(f, c[9].at + 12), 0u);
  EXPECT_EQ(U32(f, c[9].at + 16), 65632u);
  EXPECT_EQ(U32(f, c[9].at + 20), 1u);
  for (int k = 0; k < 18; ++k) EXPECT_EQ(U32(f, c[10].at + 8 + 4 * k), 0u);
  // Build version with its defaults.
  EXPECT_EQ(U32(f, c[11].at + 8), 1u);
  EXPECT_EQ(U32(f, c[11].at + 12), 0x000C0000u);
  EXPECT_EQ(U32(f, c[11].at + 16), 0x000F0100u);
  EXPECT_EQ(U32(f, c[11].at + 20), 0u);
  // Code signature and chained fixups.
  EXPECT_EQ(U32(f, c[12].at + 8), 65648u);
  EXPECT_EQ(U32(f, c[12].at + 12), 672u);
  EXPECT_EQ(U32(f, c[13].at + 8), 65536u);
  EXPECT_EQ(U32(f, c[13].at + 12), 96u);
  // Zero from the last command to the text start.
  for (size_t i = 32 + 896; i < 16384; ++i) ASSERT_EQ(f[i], 0) << i;
}

TEST_F(MachOWriter, LoadCommandsWithoutImportsAndWithSwitches) {
  g_MachOSettings.platform = 7;
  g_MachOSettings.minOs = 0x000E0400;
  g_MachOSettings.sdk = 0x00110000;
  g_MachOSettings.dylibs = "/usr/lib/libc++.1.dylib,/System/Library/Frameworks/Foundation.framework/Foundation";
  const Written w = Write(Put(Arm64()), Out());
  ASSERT_EQ(w.result, 1) << w.err;
  const auto f = ReadAll(Out());
  EXPECT_EQ(U32(f, 16), 13u);
  const uint32_t dylibs = (24 + 23 + 1 + 7) / 8 * 8 + (24 + 58 + 1 + 7) / 8 * 8;
  EXPECT_EQ(U32(f, 20), 504 + dylibs + 168);
  const std::vector<Command> c = Commands(f);
  ASSERT_EQ(c.size(), 13u);
  EXPECT_EQ(Name16(f, c[2].at + 8), "__DATA");
  EXPECT_EQ(U64(f, c[2].at + 40), U64(f, c[1].at + 48));  // right after __TEXT
  EXPECT_EQ(c[5].cmd, 12u);
  EXPECT_EQ(c[6].cmd, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[c[6].at + 24])),
            "/System/Library/Frameworks/Foundation.framework/Foundation");
  EXPECT_EQ(c[11].cmd, 50u);
  EXPECT_EQ(U32(f, c[11].at + 8), 7u);
  EXPECT_EQ(U32(f, c[11].at + 12), 0x000E0400u);
  EXPECT_EQ(U32(f, c[11].at + 16), 0x00110000u);
  EXPECT_EQ(c[12].cmd, 29u);
}

// The tool's text with every run of blanks cut to one and no blanks at the
// start of a line.
std::string Squeezed(const std::string& text) {
  std::string out;
  bool blank = false, lineStart = true;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      blank = !lineStart;
      continue;
    }
    if (blank && c != '\n') out += ' ';
    blank = false;
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

TEST_F(MachOWriter, ObjdumpReadsTheLoadCommands) {
  if (!HaveTool("llvm-objdump")) {
    GTEST_SKIP() << "llvm-objdump is not installed";
  }
  Arm64 b;
  b.Call("puts");
  b.data.assign(16, 0);
  ASSERT_EQ(Write(Put(b), Out()).result, 1);
  const std::string text = Squeezed(Shell("llvm-objdump --macho --private-headers '" + Out() + "' 2>&1"));
  // In the order of the commands; each line whole.
  const char* expected[] = {
      "MH_MAGIC_64 ARM64 ALL 0x00 EXECUTE 14 896 NOUNDEFS DYLDLINK TWOLEVEL PIE",
      "cmd LC_SEGMENT_64\ncmdsize 72\nsegname __PAGEZERO\nvmaddr 0x0000000000000000\nvmsize 0x0000000100000000\n"
      "fileoff 0\nfilesize 0\nmaxprot ---\ninitprot ---\nnsects 0\nflags (none)\n",
      "cmd LC_SEGMENT_64\ncmdsize 152\nsegname __TEXT\nvmaddr 0x0000000100000000\nvmsize 0x0000000000008000\n"
      "fileoff 0\nfilesize 32768\nmaxprot r-x\ninitprot r-x\nnsects 1\nflags (none)\n",
      "sectname __text\nsegname __TEXT\naddr 0x0000000100004000\nsize 0x0000000000000208\noffset 16384\n"
      "align 2^2 (4)\nreloff 0\nnreloc 0\ntype S_REGULAR\nattributes PURE_INSTRUCTIONS SOME_INSTRUCTIONS\n"
      "reserved1 0\nreserved2 0\n",
      "cmd LC_SEGMENT_64\ncmdsize 152\nsegname __DATA_CONST\nvmaddr 0x0000000100008000\n"
      "vmsize 0x0000000000004000\nfileoff 32768\nfilesize 16384\nmaxprot rw-\ninitprot rw-\nnsects 1\n"
      "flags 0x00000010",
      "sectname __got\nsegname __DATA_CONST\naddr 0x0000000100008000\nsize 0x0000000000000008\noffset 32768\n"
      "align 2^3 (8)\nreloff 0\nnreloc 0\ntype S_REGULAR\nattributes (none)\n",
      "cmd LC_SEGMENT_64\ncmdsize 152\nsegname __DATA\nvmaddr 0x000000010000c000\nvmsize 0x0000000000008000\n"
      "fileoff 49152\nfilesize 16384\nmaxprot rw-\ninitprot rw-\nnsects 1\nflags (none)\n",
      "sectname __data\nsegname __DATA\naddr 0x000000010000c000\nsize 0x0000000000000010\noffset 49152\n"
      "align 2^2 (4)\n",
      "cmd LC_MAIN\ncmdsize 24\nentryoff 16384\nstacksize 0\n",
      "cmd LC_LOAD_DYLINKER\ncmdsize 32\nname /usr/lib/dyld (offset 12)\n",
      "cmd LC_LOAD_DYLIB\ncmdsize 56\nname /usr/lib/libSystem.B.dylib (offset 24)\ntime stamp 2 ",
      "current version 1295.1.0\ncompatibility version 1.0.0\n",
      "cmd LC_UUID\ncmdsize 24\nuuid ",
      "cmd LC_SEGMENT_64\ncmdsize 72\nsegname __LINKEDIT\nvmaddr 0x0000000100014000\nvmsize 0x0000000000004000\n"
      "fileoff 65536\nfilesize 784\nmaxprot r--\ninitprot r--\nnsects 0\nflags (none)\n",
      "cmd LC_SYMTAB\ncmdsize 24\nsymoff 65632\nnsyms 0\nstroff 65632\nstrsize 1\n",
      "cmd LC_DYSYMTAB\ncmdsize 80\nilocalsym 0\n",
      "cmd LC_BUILD_VERSION\ncmdsize 24\nplatform macos\nsdk 15.1\nminos 12.0\nntools 0\n",
      "cmd LC_CODE_SIGNATURE\ncmdsize 16\ndataoff 65648\ndatasize 672\n",
      "cmd LC_DYLD_CHAINED_FIXUPS\ncmdsize 16\ndataoff 65536\ndatasize 96\n",
  };
  size_t from = 0;
  for (const char* e : expected) {
    const size_t at = text.find(e, from);
    EXPECT_NE(at, std::string::npos) << e << "\n" << text;
    if (at != std::string::npos) from = at;
  }
  EXPECT_EQ(text.find("truncated"), std::string::npos) << text;
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

TEST_F(MachOWriter, ReadobjReadsTheSegments) {
  if (!HaveTool("llvm-readobj")) {
    GTEST_SKIP() << "llvm-readobj is not installed";
  }
  ASSERT_EQ(Write(Put(Arm64()), Out()).result, 1);
  const std::string text = Shell("llvm-readobj --macho-segment --file-headers '" + Out() + "' 2>&1");
  const char* expected[] = {"Magic: Magic64 (0xFEEDFACF)", "CpuType: Arm64", "FileType: Executable (0x2)",
                            "NumOfLoadCommands: 12",      "SizeOfLoadCommands: 728", "Name: __PAGEZERO",
                            "Name: __TEXT",               "Name: __DATA",          "Name: __LINKEDIT"};
  for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

}  // namespace
}  // namespace zav::link::test

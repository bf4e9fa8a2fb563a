// The AArch64 shared-object and PIE writer on hand-made ARM64 SBIN
// objects: the layout record, reading and refusing the input, import
// binding and the -libsyms list, exports and the entry table, the TLS
// layout, and every ELF structure of the written image by its bytes, as
// readelf and llvm-readobj see it, with its build-id, map and summary.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/elfpe/a64_helpers.h"
#include "link/elfpe/detail/so_phases.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link::test {
namespace {

using elfpe::SoLayout;
using elfpe::SoWriter;

// Builds small ARM64 SBIN modules in memory, passes them through the shared-object writer and
// checks the result byte by byte. Most of the tests go through Run or RunFile, which write the
// input file, call SbinToSoArm64 with stderr captured and load the output into an Image for
// reading. Others call Plan, which stops at the finished layout and leaves the writer's tables
// open to inspection, or fill a SoWriter by hand. The writer takes its PIE flag and import list
// from process-wide globals, so the fixture resets them around each test, and loops that change
// the list reset them again.
constexpr uint32_t kRet = 0xD65F03C0;      // ret
constexpr uint32_t kMovW0 = 0x52800540;    // mov w0, #42
constexpr uint32_t kBl = 0x94000000;       // bl .
constexpr uint32_t kAdrpX0 = 0x90000000;   // adrp x0, .
constexpr uint32_t kAddX0 = 0x91000000;    // add x0, x0, #0
constexpr uint32_t kNop = 0xD503201F;      // nop

// ---- Reading the image back ------------------------------------------------------

struct Image {
  std::vector<uint8_t> b;
  // Reads n bytes as a little-endian number, starting from the highest byte: 34 12 gives 0x1234. A
  // read past the end records a test failure and returns 0, so the test goes on and reports its
  // other checks instead of crashing.
  uint64_t U(uint64_t at, int n) const {
    uint64_t v = 0;
    if (at + n > b.size()) {
      ADD_FAILURE() << "read past the image at " << at;
      return 0;
    }
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
  }
  uint64_t U16(uint64_t at) const { return U(at, 2); }
  uint64_t U32(uint64_t at) const { return U(at, 4); }
  uint64_t U64(uint64_t at) const { return U(at, 8); }
  // Section header i: offset, size and the other fields.
  struct Section {
    uint64_t name, type, flags, addr, offset, size, link, info, align, entsize;
  };
  // The word at file offset 40 is the ELF header's section table offset, and a section header
  // takes 64 bytes. Sh(5) therefore starts 320 bytes into the table. The initializer follows the
  // order of the ELF64 fields, which is also the member order of Section.
  Section Sh(uint64_t i) const {
    const uint64_t p = U64(40) + 64 * i;
    return {U32(p), U32(p + 4), U64(p + 8), U64(p + 16), U64(p + 24), U64(p + 32),
            U32(p + 40), U32(p + 44), U64(p + 48), U64(p + 56)};
  }
  // Stops at the terminating NUL or at the end of the image, so an offset out of range gives a
  // short or empty string.
  std::string Str(uint64_t at) const {
    std::string s;
    while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
    return s;
  }
  struct Rela {
    uint64_t offset, info, addend;
  };
  // Section 4 is .rela.dyn in the writer's fixed section order, with 24 bytes an entry. If the
  // order of the sections changes, the fixed indexes here, in Dynamic and in the tests must change
  // with it.
  std::vector<Rela> Relas() const {
    std::vector<Rela> r;
    const Section s = Sh(4);
    for (uint64_t p = s.offset; p < s.offset + s.size; p += 24) r.push_back({U64(p), U64(p + 8), U64(p + 16)});
    return r;
  }
  // Returns the tag and value pairs of section 6 in file order, including the closing pair of
  // zeros, so the size of the list is the full number of slots.
  std::vector<std::pair<uint64_t, uint64_t>> Dynamic() const {
    std::vector<std::pair<uint64_t, uint64_t>> d;
    const Section s = Sh(6);
    for (uint64_t p = s.offset; p < s.offset + s.size; p += 16) d.emplace_back(U64(p), U64(p + 8));
    return d;
  }
  bool Has(const std::string& text) const {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
  }
};

// Joins stderr to the returned text, so a tool's warnings can be searched for. When popen fails
// the text is empty and status is left as it was, which is why callers set it to -1 first; a
// command ended by a signal also gives -1.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string text;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int s = pclose(p);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return text;
}

// For an installed program the shell's command -v prints a path, so a slash in the text means that
// the tool was found.
bool HaveTool(const char* tool) { return Shell(std::string("command -v ") + tool).find('/') != std::string::npos; }

// ---- Building modules -------------------------------------------------------------

void Words(SbinBuilder& b, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.code.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// Stores x little-endian and grows the vector with zero bytes when the word would not fit, so a
// test need not size its data first.
void Put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
  if (v.size() < at + 8) v.resize(at + 8);
  for (int i = 0; i < 8; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// main at 0 (returns 42), twice at 8 (a bare ret).
SbinBuilder Module() {
  SbinBuilder b;
  b.h = MakeSbinObjectHeader(kSbinArchArm64);
  Words(b, {kMovW0, kRet, kRet, kNop});
  b.Symbol("main", kSbinKindFunction, 1, kSbinSectionCode, 0, 8);
  // Exports, imports and calls in the tests name this function as plain twice; the part from $$ on
  // takes no part in the match.
  b.Symbol("twice$$1:0i", kSbinKindFunction, 1, kSbinSectionCode, 8, 8);
  return b;
}

// A module whose code calls each name once through a BL import site.
SbinBuilder Calling(const std::vector<std::string>& names) {
  SbinBuilder b = Module();
  for (const std::string& n : names) {
    // The site is the offset of the BL before it is appended. Module has 16 bytes of code, so the
    // first call lies at 16, the second at 20.
    const auto site = static_cast<uint32_t>(b.code.size());
    Words(b, {kBl});
    b.Import(n, kSbinKindFunction, site);
  }
  return b;
}

// The C imports that every shared object carries for its enter routine
// (the thread-end release of a context), in the order they are added.
std::vector<std::string> ThreadKeyImports() {
  // Asks the writer's own routine for the names, so the tests need no copy of the list. The three
  // arrays must exist before the call and have room for four names each; on failure the result is
  // empty.
  SoWriter w;
  w.cNames = static_cast<const char**>(LinkCalloc(4, sizeof(char*)));
  w.cLengths = static_cast<uint64_t*>(LinkCalloc(4, sizeof(uint64_t)));
  w.cNameStr = static_cast<uint64_t*>(LinkCalloc(4, sizeof(uint64_t)));
  std::vector<std::string> names;
  if (elfpe::AddThreadKeyImports(w) != 0)
    for (int64_t i = 0; i < w.nC; ++i) names.emplace_back(w.cNames[i], w.cLengths[i]);
  LinkFree(w.cNames);
  LinkFree(w.cLengths);
  LinkFree(w.cNameStr);
  return names;
}

struct SoRun {
  int64_t result = 0;
  std::string err;
  // Filled when result is 1; after a refused run it stays empty.
  Image image;
};

class SoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The writer caches the import list for the whole process, so a list left from one test would
  // decide the imports of the next. The pointer is cleared after the free because SetUp and
  // TearDown both come here, and a second call must not free the same block again.
  static void Reset() {
    LinkFree(const_cast<char*>(elfpe::g_LibsymsList));
    elfpe::g_LibsymsList = nullptr;
    elfpe::g_LibsymsLength = 0;
    elfpe::g_SoWriterSettings = elfpe::SoWriterSettings{};
  }
  std::string In() const { return dir / "in.sbin"; }
  std::string Out() const { return dir / "libout.so"; }
  std::string Put(const SbinBuilder& b) {
    WriteAll(In(), b.Bytes());
    return In();
  }
  std::string List(const std::string& text) {
    const std::string path = dir / "libsyms.txt";
    WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  SoRun Run(const SbinBuilder& b, const char* exports, const char* needed = nullptr, int64_t pie = 0,
            const char* libsyms = nullptr) {
    Put(b);
    return RunFile(In(), exports, needed, pie, libsyms);
  }
  SoRun RunFile(const std::string& in, const char* exports, const char* needed = nullptr, int64_t pie = 0,
                const char* libsyms = nullptr) {
    // These two options reach the writer through globals and not as arguments. Both are set on
    // every call, so a run does not inherit them from the run before; the cached list itself does
    // survive until Reset.
    elfpe::g_SoWriterSettings.pie = pie;
    elfpe::g_SoWriterSettings.libsymsPath = libsyms;
    SoRun r;
    r.err = zav_test::Capture(2, [&] { r.result = elfpe::SbinToSoArm64(in.c_str(), Out().c_str(), exports, needed); });
    // The output is read on success alone, since a refused run leaves no file to read.
    if (r.result == 1) r.image.b = ReadAll(Out());
    return r;
  }
  // The phases up to the finished layout, on a writer the test owns.
  bool Plan(SoWriter& w, const SbinBuilder& b, const char* exports, int64_t pie = 0, const char* libsyms = nullptr) {
    Put(b);
    // The writer keeps a bare pointer to the path, so the string has to be a member that lives on
    // after Plan returns.
    sbinPath_ = In();
    w.sbinPath = sbinPath_.c_str();
    w.exportList = exports;
    w.pie = pie;
    std::string err = zav_test::Capture(2, [&] {
      // The phases run in the order they depend on each other: the input is read before tables are
      // sized for it, and imports are sorted before the entries, exports and relocations are
      // counted. The first phase to return 0 ends the sequence. The caller owns w and passes it to
      // ReleaseSoWriter.
      ok_ = elfpe::ReadSoInput(w) != 0 && elfpe::AllocateSoTables(w, libsyms) != 0;
      if (!ok_) return;
      elfpe::ClassifyImports(w);
      elfpe::AddTrapImports(w);
      ok_ = elfpe::AddMethodTableEntries(w) != 0 && elfpe::ParseExportsAndNeeded(w) != 0 &&
            elfpe::CountRelatives(w) != 0;
      if (!ok_) return;
      elfpe::LayOutText(w);
      // The TLS layout has to come before the data layout, because the size of the TLS image moves
      // the end of the text and with it the start of the data segment.
      ok_ = elfpe::LayOutTls(w) != 0;
      if (ok_) elfpe::LayOutData(w);
    });
    planErr_ = err;
    return ok_;
  }
  Scratch dir;
  std::string planErr_;

 private:
  std::string sbinPath_;
  bool ok_ = false;
};

// ---- The layout record ---------------------------------------------------------------

// Counts set by hand: two C imports of 5 bytes, one export of 4, one
// needed library of 9, one entry, one trap of 3, 8 code bytes, 16 data and
// 8 bss bytes, no TLS.
SoWriter HandWriter(int64_t pie, uint64_t* trapLengths, uint64_t* msgOffs, uint64_t* cLengths) {
  // The writer returned here points into the caller's arrays, so they must outlive it. LayOutText
  // writes the message offsets into msgOffs. A PIE gets no C imports, whatever cLengths holds.
  SoWriter w;
  w.pie = pie;
  w.nC = pie != 0 ? 0 : 2;
  w.cLengths = cLengths;
  w.nExp = 1;
  w.expLengths[0] = 4;
  w.nNeeded = 1;
  w.neededLengths[0] = 9;
  w.nEntry = 1;
  w.nTrap = 1;
  w.trapLengths = trapLengths;
  w.trapMsgOffs = msgOffs;
  w.codeSize = 8;
  w.dataSize = 16;
  w.bssSize = 8;
  // The two GOT slots are added to these, which gives the relaCount of 561 for the shared object.
  w.relativeCount = 559;
  return w;
}

TEST(SoLayoutTest, SharedObjectFieldsFollowTheirRules) {
  uint64_t trap[1] = {3}, msgs[1] = {}, c[2] = {5, 5};
  SoWriter w = HandWriter(0, trap, msgs, c);
  elfpe::LayOutText(w);
  elfpe::LayOutData(w);
  // The offsets chain together. The note follows the headers at 64 + 5 * 56 = 344; its 36 bytes
  // end at 380, so .dynsym starts at 384 and its four 24-byte symbols end at 480. The 561
  // relocations of 24 bytes run from 552 to 14016, where the enter routine begins. At the end, 96
  // bytes of section names and 12 headers of 64 bytes lead from 16640 to 17504.
  const SoLayout& L = w.L;
  const struct {
    const char* name;
    uint64_t got, want;
  } kFields[] = {
      {"symCount", L.symCount, 4},          {"noteOff", L.noteOff, 344},
      {"dynsymOff", L.dynsymOff, 384},      {"dynstrOff", L.dynstrOff, 480},
      {"dynstrSize", L.dynstrSize, 40},     {"hashOff", L.hashOff, 520},
      {"relaOff", L.relaOff, 552},          {"relaCount", L.relaCount, 561},
      {"enterOff", L.enterOff, 14016},      {"retStubOff", L.retStubOff, 14784},
      {"clearCacheOff", L.clearCacheOff, 14800}, {"startOff", L.startOff, 14896},
      {"entryStubsOff", L.entryStubsOff, 14896}, {"veneersOff", L.veneersOff, 14912},
      {"trapStubsOff", L.trapStubsOff, 15168},   {"trapRoutineOff", L.trapRoutineOff, 15180},
      {"trapMsgsOff", L.trapMsgsOff, 15196},     {"message 0", msgs[0], 15196},
      {"codeOff", L.codeOff, 15232},        {"tlsImageOff", L.tlsImageOff, 15248},
      {"textEnd", L.textEnd, 15240},        {"dataSegStart", L.dataSegStart, 16384},
      {"dynamicOff", L.dynamicOff, 16384},  {"dynamicCount", L.dynamicCount, 14},
      {"gotOff", L.gotOff, 16608},          {"dataOff", L.dataOff, 16624},
      {"tcTableOff", L.tcTableOff, 16656},  {"stateOff", L.stateOff, 20752},
      {"execTableOff", L.execTableOff, 20768}, {"advTableOff", L.advTableOff, 23192},
      {"tcSlotsOff", L.tcSlotsOff, 28672},  {"tlsBlocksOff", L.tlsBlocksOff, 28672 + 0x400000},
      {"memEnd", L.memEnd, 28672 + 0x400000}, {"dataFileEnd", L.dataFileEnd, 16640},
      {"shstrtabOff", L.shstrtabOff, 16640}, {"shOff", L.shOff, 16736},
      {"fileSize", L.fileSize, 17504},
  };
  for (const auto& f : kFields) EXPECT_EQ(f.got, f.want) << f.name;
}

TEST(SoLayoutTest, PieReservesTheStartBlockAndPlacesCodeAt4096) {
  uint64_t trap[1] = {3}, msgs[1] = {}, c[1] = {0};
  SoWriter w = HandWriter(1, trap, msgs, c);
  w.relativeCount = 0;  // so few entries that the code would start below 4096
  elfpe::LayOutText(w);
  elfpe::LayOutData(w);
  const SoLayout& L = w.L;
  EXPECT_EQ(L.symCount, 2u);
  // Unlike the shared object, where startOff and entryStubsOff are equal, a PIE keeps 256 bytes
  // for the start code. With no C imports the veneers take no room, so the trap stub of 12 bytes
  // begins at veneersOff.
  EXPECT_EQ(L.entryStubsOff, L.startOff + 256);
  EXPECT_EQ(L.trapRoutineOff, L.veneersOff + 12);
  EXPECT_EQ(L.trapMsgsOff, L.trapRoutineOff + 32);
  EXPECT_EQ(L.codeOff, 4096u) << "a small PIE still starts its code at 4096";
  EXPECT_EQ(L.mainTpOff % 64, 0u);
  EXPECT_EQ(L.mainTpOff, L.tlsBlocksOff);
  EXPECT_EQ(L.memEnd, L.mainTpOff + 16448);
}

TEST(SoLayoutTest, NoTrapsMeansNoTrapAreaAndTheTextEndRoundsToSegments) {
  uint64_t c[2] = {5, 5};
  SoWriter w = HandWriter(0, nullptr, nullptr, c);
  w.nTrap = 0;
  elfpe::LayOutText(w);
  EXPECT_EQ(w.L.codeOff, (w.L.trapStubsOff + 15) / 16 * 16);
  // A text end that is already a multiple of 16384 stays; one byte more
  // takes the next page.
  for (const auto& [code, start] : std::vector<std::pair<uint64_t, uint64_t>>{{16384, 16384}, {16385, 32768}}) {
    // LayOutText has already fixed codeOff, so choosing the code size from it puts the end of the
    // text on the wanted byte. Without a TLS image, nothing follows the code.
    w.codeSize = static_cast<uint32_t>(code - w.L.codeOff);
    elfpe::LayOutData(w);
    EXPECT_EQ(w.L.textEnd, code);
    EXPECT_EQ(w.L.dataSegStart, start) << code;
  }
}

// A code that divides is followed by the routine its division traps call,
// before the TLS image, and the text ends after it; a code that does not
// divide keeps the layout above.
TEST(SoLayoutTest, ACodeThatDividesIsFollowedByItsTrapRoutine) {
  uint64_t trap[1] = {3}, msgs[1] = {}, c[2] = {5, 5};
  SoWriter w = HandWriter(0, trap, msgs, c);
  // Set before LayOutText, which reserves the routine. It starts at 15232 + 8 = 15240 and ends 52
  // bytes later at 15292; the TLS image then takes the next multiple of 16, 15296.
  w.divisionTraps = 2;
  elfpe::LayOutText(w);
  elfpe::LayOutData(w);
  const SoLayout& L = w.L;
  EXPECT_EQ(L.codeOff, 15232u);
  EXPECT_EQ(L.divTrapOff, L.codeOff + 8);
  EXPECT_EQ(L.divTrapBytes, 52u);
  EXPECT_EQ(L.tlsImageOff, 15296u);
  EXPECT_EQ(L.textEnd, L.divTrapOff + 52);
  // A second LayOutData is enough here, since the size of the TLS image moves the end of the text
  // but not its start.
  w.tlsImageSize = 32;
  elfpe::LayOutData(w);
  EXPECT_EQ(w.L.textEnd, w.L.tlsImageOff + 32) << "the TLS image still ends the text";
}

// ---- Reading and refusing the input ----------------------------------------------------

TEST_F(SoWriterTest, InputsThatAreRefused) {
  SbinBuilder x64 = Module();
  x64.h.arch = kSbinArchX64;
  std::vector<uint8_t> cut = Module().Bytes();
  // The header stays whole and still promises its tables, so this input gets past the architecture
  // check and fails on its size.
  cut.resize(cut.size() - 20);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } kCases[] = {
      {"empty", {}, "SbinToSoArm64: not an ARM64 sbin\n"},
      {"x86-64", x64.Bytes(), "SbinToSoArm64: not an ARM64 sbin\n"},
      {"short of its tables", cut,
       "SbinToSoArm64: the sbin's sizes and counts do not fit in its " + std::to_string(cut.size()) + " bytes\n"},
  };
  for (const auto& c : kCases) {
    WriteAll(In(), c.bytes);
    const SoRun r = RunFile(In(), "main");
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
    // A refusal must come before the output is opened, or an empty file would be left behind.
    EXPECT_FALSE(Exists(Out())) << c.what;
  }
  const SoRun missing = RunFile(dir / "none.sbin", "main");
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.err, "SbinToSoArm64: cannot open '" + (dir / "none.sbin") + "'\n");
}

TEST_F(SoWriterTest, TheVersionFieldIsNotRead) {
  SbinBuilder b = Module();
  b.h.version = 7;
  EXPECT_EQ(Run(b, "main").result, 1);
}

TEST_F(SoWriterTest, ADataRelocationOutsideTheDataIsRefused) {
  SbinBuilder b = Module();
  b.data.resize(8);
  // The word is eight bytes long and the data holds eight, so a word at 4 would end at 12. The
  // start alone lies inside the data, so the check has to cover the whole word.
  b.Reloc(4, kRelocAbs64, kSbinNoSymbol, kSbinSectionData);
  const SoRun r = Run(b, "main");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToSoArm64: data relocation #0 at data+0x4 lies outside the data\n");
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(SoWriterTest, AnOutputThatCannotBeWrittenLeavesNoMap) {
  Put(Module());
  // This test calls the writer directly and not through RunFile, so it sets the options itself.
  elfpe::g_SoWriterSettings = {};
  const std::string out = dir / "no/such/lib.so";
  int64_t result = -1;
  const std::string err =
      zav_test::Capture(2, [&] { result = elfpe::SbinToSoArm64(In().c_str(), out.c_str(), "main", nullptr); });
  EXPECT_EQ(result, 0);
  const std::string message = "SbinToSoArm64: cannot write '" + out + "'\n";
  // Other messages may come before this one, so the end of the text is compared. The length check
  // comes first because the subtraction below would wrap on a shorter text.
  ASSERT_GE(err.size(), message.size()) << err;
  EXPECT_EQ(err.substr(err.size() - message.size()), message) << "the last message";
  EXPECT_FALSE(Exists(out + ".emap"));
}

TEST_F(SoWriterTest, AShortWriteRemovesThePartialFile) {
  Put(Module());
  SoRun r;
  // The input is written before the limit applies, and RunFile is used so that it is not written
  // again under it. The data segment starts at a multiple of 16384, so the image is longer than
  // 4096 bytes and the write breaks off partway.
  WithFileSizeLimit(4096, [&] { r = RunFile(In(), "main"); });
  EXPECT_EQ(r.result, 0);
  const std::string message = "SbinToSoArm64: cannot write '" + Out() + "'\n";
  ASSERT_GE(r.err.size(), message.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
  EXPECT_FALSE(Exists(Out()));
  EXPECT_FALSE(Exists(Out() + ".emap"));
}

TEST_F(SoWriterTest, AMapThatCannotBeWrittenIsOnlyAWarning) {
  // An output path over 1000 characters gets no map.
  std::string folder = dir / "";
  // Five parts of 200 letters and a slash add 1005 characters, which passes the limit of 1000
  // whatever the length of the scratch path. Splitting the name keeps each part below the usual
  // file name limit of 255.
  for (int i = 0; i < 5; ++i) {
    folder += std::string(200, 'd') + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string out = folder + "lib.so";
  Put(Module());
  int64_t result = 0;
  const std::string err =
      zav_test::Capture(2, [&] { result = elfpe::SbinToSoArm64(In().c_str(), out.c_str(), "main", nullptr); });
  // The missing map costs a warning; the result is still 1 and the image stays in place.
  EXPECT_EQ(result, 1) << err;
  EXPECT_TRUE(Exists(out));
  EXPECT_NE(err.find("SbinToSoArm64: WARNING " + out + ".emap not written\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ELF .so (AArch64) written: " + out), std::string::npos) << err;
}

// ---- The whole image --------------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

TEST_F(SoWriterTest, ASharedObjectByItsBytes) {
  const SbinBuilder b = Calling({"puts"});
  const SoRun r = Run(b, "main", "libc.so.6,libm.so.6");
  ASSERT_EQ(r.result, 1) << r.err;
  const Image& im = r.image;
  // The module's own C imports come first and the thread-key imports after them. The symbol
  // indexes, the GOT slots and the string offsets below all rest on this order.
  std::vector<std::string> imports = {"puts"};
  for (const std::string& name : ThreadKeyImports()) imports.push_back(name);
  // Symbol 0 is the null symbol and the single export comes last, hence two more than the imports.
  const uint64_t nC = imports.size(), symbols = 2 + nC;
  std::string importText;
  for (const std::string& name : imports) importText += name + std::string(1, '\0');

  // Header and program headers.
  EXPECT_EQ(std::vector<uint8_t>(im.b.begin(), im.b.begin() + 8),
            (std::vector<uint8_t>{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}));
  // Type 3 is ET_DYN and machine 183 is EM_AARCH64. The image has 5 program headers and 12 section
  // headers, and section 9 holds the section names.
  EXPECT_EQ(im.U16(16), 3u);
  EXPECT_EQ(im.U16(18), 183u);
  EXPECT_EQ(im.U64(24), 0u) << "a shared object has no entry";
  EXPECT_EQ(im.U16(56), 5u);
  EXPECT_EQ(im.U16(60), 12u);
  EXPECT_EQ(im.U16(62), 9u);
  const Image::Section text = im.Sh(5), dynamic = im.Sh(6), got = im.Sh(7), data = im.Sh(8);
  const uint64_t textEnd = text.offset + text.size;
  // Program headers start at 64 and take 56 bytes each. The first is a PT_LOAD with flags 5, read
  // and execute, and its file size at +32 reaches the end of .text, so the headers and tables are
  // mapped with the code. The second, at 120, loads the data.
  EXPECT_EQ(im.U32(64), 1u);
  EXPECT_EQ(im.U32(68), 5u);
  EXPECT_EQ(im.U64(64 + 32), textEnd);
  EXPECT_EQ(im.U64(64 + 48), 16384u);
  EXPECT_EQ(im.U64(120 + 8), dynamic.offset);
  EXPECT_EQ(dynamic.offset % 16384, 0u);
  EXPECT_EQ(im.U64(120 + 32), data.offset + data.size - dynamic.offset);
  EXPECT_EQ(im.U32(176), 2u);
  // This is PT_GNU_STACK. The header before it is PT_DYNAMIC, and the one after it is PT_NOTE,
  // whose offset 344 is the first byte after the five program headers.
  EXPECT_EQ(im.U32(232), 0x6474E551u);
  EXPECT_EQ(im.U32(288), 4u);
  EXPECT_EQ(im.U64(288 + 8), 344u);

  // .dynstr, .dynsym and .hash.
  const Image::Section dynsym = im.Sh(1), dynstr = im.Sh(2), hash = im.Sh(3);
  const std::string strings(im.b.begin() + dynstr.offset, im.b.begin() + dynstr.offset + dynstr.size);
  // The literal holds NUL bytes, so its length of 37 is given: 5 for main, 10 for each library, 11
  // for the soname and one more NUL. The soname is libmain.so although the file is libout.so.
  EXPECT_EQ(strings, std::string(1, '\0') + importText +
                         std::string("main\0libc.so.6\0libm.so.6\0libmain.so\0\0", 37));
  ASSERT_EQ(dynsym.size, 24 * symbols);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(im.b[dynsym.offset + i], 0) << "symbol 0, byte " << i;
  for (uint64_t i = 0; i < nC; ++i) {
    const uint64_t p = dynsym.offset + 24 * (1 + i);
    EXPECT_EQ(im.Str(dynstr.offset + im.U32(p)), imports[i]);
    // 0x12 is a global binding in the high half and a function type in the low half.
    EXPECT_EQ(im.b[p + 4], 0x12);
    EXPECT_EQ(im.U16(p + 6), 0u) << "a C import is undefined";
    EXPECT_EQ(im.U64(p + 8), 0u);
  }
  const uint64_t exp = dynsym.offset + 24 * (1 + nC);
  EXPECT_EQ(im.Str(dynstr.offset + im.U32(exp)), "main");
  EXPECT_EQ(im.b[exp + 4], 0x12);
  EXPECT_EQ(im.U16(exp + 6), 5u);
  // The exported address is that of the 16-byte entry stub and not of the function itself, so
  // callers from outside pass through the enter routine.
  const uint64_t stub = im.U64(exp + 8);
  EXPECT_EQ(im.U64(exp + 16), 16u);
  // One bucket: bucket 0 names the last symbol, each chain word the one before.
  ASSERT_EQ(hash.size, 4 * (3 + symbols));
  EXPECT_EQ(im.U32(hash.offset), 1u);
  EXPECT_EQ(im.U32(hash.offset + 4), symbols);
  EXPECT_EQ(im.U32(hash.offset + 8), symbols - 1);
  EXPECT_EQ(im.U32(hash.offset + 12), 0u);
  // A lookup starts at the last symbol and steps down by one until it reaches 0, which ends the
  // chain. Every symbol is therefore reached from the one bucket.
  for (uint64_t i = 1; i < symbols; ++i) EXPECT_EQ(im.U32(hash.offset + 12 + 4 * i), i - 1) << i;

  // .rela.dyn: 558 exec-table RELATIVE entries, then the GOT slots.
  const auto relas = im.Relas();
  // The RELATIVE entries must stand first, because DT_RELACOUNT tells the loader how many entries
  // at the head of the table are of that type.
  ASSERT_EQ(relas.size(), 558 + nC);
  for (size_t i = 0; i < 558; ++i) EXPECT_EQ(relas[i].info, 0x403u);
  const uint64_t retStub = relas[0].addend;
  const uint64_t execTable = relas[0].offset;
  EXPECT_EQ(relas[234].offset, execTable + 8 * 234);
  EXPECT_EQ(relas[235].offset, execTable + 8 * 236) << "word 235 has no entry";
  // The first 302 entries cover 303 words, since word 235 is skipped, so entry 302 belongs to word
  // 303, at 8 * 303 = 2424.
  EXPECT_EQ(relas[302].offset, execTable + 2424) << "the AdvTable follows the exec table";
  EXPECT_EQ(relas[557].addend, retStub);
  for (uint64_t i = 0; i < nC; ++i) {
    EXPECT_EQ(relas[558 + i].offset, got.offset + 8 * i);
    // The symbol index is in the high 32 bits and the type, R_AARCH64_GLOB_DAT, in the low ones.
    // Import i is symbol 1 + i because of the null symbol.
    EXPECT_EQ(relas[558 + i].info, ((1 + i) << 32) | 0x401);
    EXPECT_EQ(relas[558 + i].addend, 0u);
  }
  EXPECT_EQ(got.size, 8 * nC);
  EXPECT_EQ(got.offset, dynamic.offset + dynamic.size);

  // .dynamic.
  const uint64_t libc = 1 + importText.size() + 5;
  // The order is part of the check: needed libraries, soname, the table addresses and sizes, the
  // two flags that ask for binding at load time, then the count of RELATIVE entries. That count is
  // 558 and leaves out the GOT slots, while DT_RELASZ covers both.
  const std::vector<std::pair<uint64_t, uint64_t>> kDyn = {
      {1, libc},       {1, libc + 10},  {14, libc + 20}, {4, hash.offset}, {5, dynstr.offset},
      {6, dynsym.offset}, {10, dynstr.size}, {11, 24},  {7, im.Sh(4).offset}, {8, 24 * (558 + nC)},
      {9, 24},         {30, 8},        {0x6FFFFFFB, 1}, {0x6FFFFFF9, 558}, {0, 0}};
  EXPECT_EQ(im.Dynamic(), kDyn);

  // Section headers and .shstrtab.
  const struct {
    uint64_t index, name, type, flags, link, info, align, entsize;
    const char* text;
  } kSections[] = {{1, 1, 11, 2, 2, 1, 8, 24, ".dynsym"},   {2, 9, 3, 2, 0, 0, 1, 0, ".dynstr"},
                   {3, 17, 5, 2, 1, 0, 8, 4, ".hash"},      {4, 23, 4, 2, 1, 0, 8, 24, ".rela.dyn"},
                   {5, 33, 1, 6, 0, 0, 16, 0, ".text"},     {6, 39, 6, 3, 2, 0, 8, 16, ".dynamic"},
                   {7, 48, 1, 3, 0, 0, 8, 8, ".got"},       {8, 53, 1, 3, 0, 0, 16, 0, ".data"},
                   {9, 59, 3, 0, 0, 0, 1, 0, ".shstrtab"},  {10, 69, 8, 3, 0, 0, 16, 0, ".bss"},
                   {11, 74, 7, 2, 0, 0, 4, 0, ".note.gnu.build-id"}};
  const uint64_t shstrtab = im.Sh(9).offset;
  for (const auto& s : kSections) {
    const Image::Section h = im.Sh(s.index);
    EXPECT_EQ(h.name, s.name) << s.text;
    EXPECT_EQ(im.Str(shstrtab + h.name), s.text);
    EXPECT_EQ(h.type, s.type) << s.text;
    EXPECT_EQ(h.flags, s.flags) << s.text;
    EXPECT_EQ(h.link, s.link) << s.text;
    EXPECT_EQ(h.info, s.info) << s.text;
    EXPECT_EQ(h.align, s.align) << s.text;
    EXPECT_EQ(h.entsize, s.entsize) << s.text;
    // Loaded sections have the same address as file offset, since the image is linked at 0. The
    // section names are not loaded, so their address is 0.
    EXPECT_EQ(h.addr, s.index == 9 ? 0 : h.offset) << s.text;
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(im.b[im.U64(40) + i], 0) << "header 0, byte " << i;
  EXPECT_EQ(im.Sh(9).size, 96u);
  EXPECT_EQ(im.U64(40), (shstrtab + 96 + 7) / 8 * 8);
  EXPECT_EQ(im.b.size(), im.U64(40) + 768);
  EXPECT_EQ(shstrtab, data.offset + data.size);
  // The zero-filled rest of the data segment is .bss, from .data's end to
  // the end of the segment's memory; the build-id note is a section of its
  // own. Tools that rewrite the image size the segments from these.
  const Image::Section bss = im.Sh(10), note = im.Sh(11);
  EXPECT_EQ(bss.offset, data.offset + data.size);
  EXPECT_EQ(bss.offset + bss.size, im.U64(120 + 16) + im.U64(120 + 40)) << "the data segment's memory end";
  EXPECT_GT(bss.size, 0u);
  EXPECT_EQ(note.offset, 344u);
  // A note of 12 header bytes, 4 bytes for the owner name and 20 bytes of id. The id therefore
  // starts 16 bytes in, at 360, which is the range cleared below.
  EXPECT_EQ(note.size, 36u);

  // The module code lies where the map says, the entry stub before it.
  std::ifstream emap(Out() + ".emap");
  std::string map((std::istreambuf_iterator<char>(emap)), std::istreambuf_iterator<char>());
  const auto at = r.err.find("ELF build-id ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string id = r.err.substr(at + 13, 40);
  EXPECT_EQ(id, Hex(&im.b[344 + 16], 20)) << "the note holds the printed id";
  // The id lies inside the bytes it is computed from, so the field has to be zero while the image
  // is hashed. Hashing the finished file without clearing it would give another id.
  std::vector<uint8_t> zeroed = im.b;
  std::fill(zeroed.begin() + 360, zeroed.begin() + 380, 0);
  char hex[41];
  maps::ComputeImageId(zeroed.data(), zeroed.size(), std::vector<uint8_t>(20).data(), nullptr, hex);
  EXPECT_EQ(id, hex);
  // One entry stub and a veneer of 128 bytes per C import lie before the code.
  const uint64_t enter = text.offset, code = stub + 16 + 128 * nC;
  char expect[2000];
  std::snprintf(expect, sizeof expect,
                "ZAVMAP 1\nimage fmt=elf arch=arm64 id=%s name=libout.so link_base=0x0 code_base=0x1000 dbge=none\n"
                "seg name=text vaddr=0x0 size=0x%llx fileoff=0x0 prot=rx\n"
                "seg name=data vaddr=0x%llx size=0x%llx fileoff=0x%llx prot=rw\n"
                "mod idx=0 name=linked sbin=%s sbin_mod=1 code_vaddr=0x%llx code_size=0x14 data_vaddr=0x%llx "
                "data_size=0x0\n"
                "gap kind=thunk vaddr=0x%llx size=0x10\ngap kind=entry vaddr=0x%llx size=0x304\nend\n",
                id.c_str(), static_cast<unsigned long long>(textEnd),
                static_cast<unsigned long long>(dynamic.offset),
                static_cast<unsigned long long>(im.U64(120 + 40)), static_cast<unsigned long long>(dynamic.offset),
                In().c_str(), static_cast<unsigned long long>((code + 15) / 16 * 16),
                static_cast<unsigned long long>(data.offset), static_cast<unsigned long long>(stub),
                static_cast<unsigned long long>(enter));
  EXPECT_EQ(map, expect);
  const uint64_t codeOff = (code + 15) / 16 * 16;
  ASSERT_LT(codeOff + 20, im.b.size());
  EXPECT_EQ(im.U32(codeOff), kMovW0) << "the module code is copied to its place";
  EXPECT_EQ(im.U32(codeOff + 4), kRet);
  // The module has 16 bytes of its own and one BL, 20 bytes in all, and no TLS image comes after
  // it.
  EXPECT_EQ(textEnd, codeOff + 20);

  EXPECT_NE(r.err.find("ELF .so (AArch64) written: " + Out() + " (1 exports, " + std::to_string(nC) +
                       " C imports, 1 entry stubs, 558 RELATIVE, 20 code bytes, 0 data bytes)\n"),
            std::string::npos)
      << r.err;
}

TEST_F(SoWriterTest, TheSystemToolsAcceptTheImages) {
  if (!HaveTool("readelf") || !HaveTool("llvm-readobj")) GTEST_SKIP() << "readelf or llvm-readobj is not installed";
  SbinBuilder b = Calling({"puts", "malloc"});
  b.data.resize(16);
  // The word at 0 points to data+8, where the initial value of the thread-local tv lies. The
  // images thus hold a data relocation and a TLS image besides the imports.
  Put64(b.data, 0, 8);
  b.Reloc(0, kRelocAbs64, kSbinNoSymbol, kSbinSectionData);
  b.Symbol("tv", kSbinKindTls, 1, kSbinSectionData, 8, 8);
  for (int64_t pie : {0, 1}) {
    const SoRun r = Run(b, pie != 0 ? "main,twice" : "main,twice", "libc.so.6", pie);
    ASSERT_EQ(r.result, 1) << r.err;
    int status = -1;
    const std::string readelf = Shell("readelf -a -W '" + Out() + "'", &status);
    EXPECT_EQ(status, 0) << readelf;
    // A tool may warn about a damaged table and still exit with 0, so its text is searched as well
    // as its status checked.
    EXPECT_EQ(readelf.find("Warning"), std::string::npos) << readelf;
    EXPECT_EQ(readelf.find("Error"), std::string::npos) << readelf;
    const std::string readobj =
        Shell("llvm-readobj --dynamic-table --dyn-symbols --relocations --program-headers '" + Out() + "'", &status);
    EXPECT_EQ(status, 0) << readobj;
    EXPECT_EQ(readobj.find("warning"), std::string::npos) << readobj;
    EXPECT_EQ(readobj.find("error"), std::string::npos) << readobj;
    EXPECT_NE(readobj.find("R_AARCH64_RELATIVE"), std::string::npos) << readobj;
    EXPECT_NE(readobj.find("Name: twice"), std::string::npos) << readobj;
  }
}

// ---- Data pointers and the g_So words ---------------------------------------------------------

TEST_F(SoWriterTest, DataPointersBecomeRelativeEntriesAndLinkTimeAddresses) {
  SbinBuilder b = Module();
  b.data.resize(64);
  Put64(b.data, 0, 0x18);  // a pointer into the data
  Put64(b.data, 8, 4);     // a pointer into the code
  Put64(b.data, 16, 8);    // a method-table word naming twice
  b.Reloc(0, kRelocAbs64, kSbinNoSymbol, kSbinSectionData);
  b.Reloc(8, kRelocCodeBase, kSbinNoSymbol, kSbinSectionData);
  // The special symbol value marks a word of a method table. Such a word names a function and is
  // sent to that function's entry stub, while the plain code pointer at data+8 keeps the address
  // of the code itself.
  b.Reloc(16, kRelocCodeBase, elfpe::kSoMethodTableWord, kSbinSectionData);
  Words(b, {kAdrpX0, kAddX0});
  b.Reloc(16, kRelocRipData, kSbinNoSymbol, kSbinSectionCode);  // a code record: no entry
  b.Symbol("g_SoTcTable", kSbinKindData, 0, kSbinSectionData, 24, 4);     // size 4: not the word
  b.Symbol("g_SoEnterRoutine", kSbinKindData, 0, kSbinSectionData, 32, 8);
  b.Symbol("g_SoTcTable", kSbinKindData, 0, kSbinSectionData, 40, 8);
  b.Symbol("g_SoTcTable", kSbinKindData, 0, kSbinSectionData, 48, 8);     // a second one: ignored
  b.Symbol("g_SoMainTP", kSbinKindData, 0, kSbinSectionData, 56, 8);      // shared object: untouched
  b.Symbol("g_SoClearCache", kSbinKindData, 0, kSbinSectionBss, 0, 8);    // not in the data
  const SoRun r = Run(b, "main");
  ASSERT_EQ(r.result, 1) << r.err;
  const Image& im = r.image;
  const uint64_t dataOff = im.Sh(8).offset;
  const auto relas = im.Relas();
  const uint64_t nC = ThreadKeyImports().size();
  // The three data pointers come first, then the 558 table entries, then the two g_So words that
  // qualify, and last the GOT slots. The first g_So word is therefore entry 3 + 558 = 561.
  ASSERT_EQ(relas.size(), 3 + 558 + 2 + nC);
  // The method-table word makes twice an entry before the exports are read, so main, the only
  // export, takes the second stub. Stubs are 16 bytes apart, which gives the address of the stub
  // of twice below.
  const uint64_t mainStub = im.U64(im.Sh(1).offset + 24 * (1 + nC) + 8);  // main's stub is entry 1
  const uint64_t codeOff = (im.Sh(5).offset + im.Sh(5).size) - 24;
  EXPECT_EQ(relas[0].offset, dataOff);
  EXPECT_EQ(relas[0].addend, dataOff + 0x18);
  EXPECT_EQ(relas[1].offset, dataOff + 8);
  EXPECT_EQ(relas[1].addend, codeOff + 4);
  EXPECT_EQ(relas[2].offset, dataOff + 16);
  EXPECT_EQ(relas[2].addend, mainStub - 16) << "the method-table word goes through twice's stub, entry 0";
  // The link-time address is stored in the data word as well as in the relocation, so the file can
  // be read correctly at base 0 without applying relocations.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(im.U64(relas[i].offset), relas[i].addend) << "written back, " << i;
  const uint64_t enterOff = im.Sh(5).offset;
  EXPECT_EQ(relas[561].offset, dataOff + 32);
  EXPECT_EQ(relas[561].addend, enterOff);
  EXPECT_EQ(relas[562].offset, dataOff + 40);
  // With no needed library the count sits in slot 11. It is 3 + 558 + 2 = 563.
  EXPECT_EQ(im.Dynamic()[11], std::make_pair(uint64_t{0x6FFFFFF9}, uint64_t{563}));
  EXPECT_NE(r.err.find(", 563 RELATIVE, "), std::string::npos) << r.err;
}

// ---- Imports and the -libsyms list ---------------------------------------------------------

// The C imports of the written image, from .dynstr in their order.
std::vector<std::string> CImports(const Image& im, size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(im.Str(im.Sh(2).offset + im.U32(im.Sh(1).offset + 24 * (1 + i))));
  return names;
}

// A list turns each undefined function into a C import when it is named there and into a trap stub
// when it is not. A shared object with a trap stub also imports write and _exit, after the
// module's own imports. Names are compared up to $$, so free$$a and free$$b share one stub.
TEST_F(SoWriterTest, UndefinedFunctionsBindToCImportsOrTrapStubs) {
  const struct {
    const char* what;
    std::vector<std::string> calls;
    const char* list;  // null: no -libsyms
    int64_t pie;
    std::vector<std::string> cImports;
    std::string report;  // the trap names as the report lists them, or "" for no report
  } kCases[] = {
      {"no list: every undefined function is a C import", {"puts", "malloc"}, nullptr, 0, {"puts", "malloc"}, ""},
      {"an empty list names nothing", {"puts"}, "", 0, {"write", "_exit"}, " puts"},
      {"CR LF line ends work", {"puts", "malloc", "free"}, "puts\r\nmalloc", 0, {"puts", "malloc", "write", "_exit"},
       " free"},
      {"a trailing blank does not match", {"puts"}, "puts \n", 0, {"write", "_exit"}, " puts"},
      {"the part after $$ plays no part", {"puts$$1", "puts$$2", "free$$a", "free$$b"}, "puts\n", 0,
       {"puts", "write", "_exit"}, " free"},
      {"an imported write is kept once", {"write", "abort"}, "write\n", 0, {"write", "_exit"}, " abort"},
      {"a PIE binds every undefined function to a trap", {"puts"}, "puts\n", 1, {}, " puts"},
      {"a call of a defined function needs nothing", {"main", "twice$$9"}, "", 0, {}, ""},
  };
  for (const auto& c : kCases) {
    // The list read for the case before would otherwise be used again, since the writer reads it
    // once per process.
    Reset();
    const std::string list = c.list != nullptr ? List(c.list) : "";
    // An empty list and no list differ: the first is a file that names nothing, so everything
    // traps; the second is a null path, so everything is a C import.
    const SoRun r = Run(Calling(c.calls), c.pie != 0 ? "main,twice" : "main", nullptr, c.pie,
                        c.list != nullptr ? list.c_str() : nullptr);
    ASSERT_EQ(r.result, 1) << c.what << "\n" << r.err;
    std::vector<std::string> want = c.cImports;
    if (c.pie == 0)
      for (const std::string& name : ThreadKeyImports()) want.push_back(name);
    const uint64_t symbols = r.image.Sh(1).size / 24;
    ASSERT_GE(symbols, 1 + want.size()) << c.what;
    EXPECT_EQ(CImports(r.image, want.size()), want) << c.what;
    EXPECT_EQ(r.image.Sh(7).size, 8 * want.size()) << c.what;
    const std::string head = "SbinToSoArm64: ";
    // Each expected name has one blank before it, so the number of blanks is the number of trap
    // stubs.
    const size_t traps = std::count(c.report.begin(), c.report.end(), ' ');
    if (c.report.empty()) {
      EXPECT_EQ(r.err.find("trap stub"), std::string::npos) << c.what << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find(head + std::to_string(traps) +
                           " undefined functions not in the -libsyms list, each bound to a trap stub (\"unresolved "
                           "import <name>\", exit 127):" + c.report + "\n"),
                std::string::npos)
          << c.what << "\n" << r.err;
      // Each step finds a blank and takes the name after it. For the last name the inner search
      // finds nothing and the length becomes very large, which substr cuts to the end of the text.
      for (size_t p = 0; (p = c.report.find(' ', p)) != std::string::npos; ++p) {
        const std::string name = c.report.substr(p + 1, c.report.find(' ', p + 1) - p - 1);
        EXPECT_TRUE(r.image.Has("unresolved import " + name + "\n")) << c.what << ": " << name;
      }
    }
  }
}

TEST_F(SoWriterTest, TheTrapReportListsFortyNames) {
  for (int n : {40, 41}) {
    Reset();
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("f" + std::to_string(i));
    const std::string list = List("");
    const SoRun r = Run(Calling(names), "main", nullptr, 0, list.c_str());
    ASSERT_EQ(r.result, 1) << r.err;
    const auto start = r.err.find(" f0 ");
    const auto end = r.err.find('\n', start);
    ASSERT_NE(start, std::string::npos) << r.err;
    const std::string tail = r.err.substr(start, end - start);
    // The names are f and a number and nothing else in this part of the line has an f, so counting
    // the letter counts the names.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), 'f'), 40) << tail;
    EXPECT_EQ(tail.size() >= 4 && tail.substr(tail.size() - 4) == " ...", n == 41) << tail;
    // The limit applies to the report and not to the stubs: with 41 names f40 is missing from the
    // line but still has its message in the image. With 40 names the last one is f39.
    EXPECT_TRUE(r.image.Has("unresolved import f40\n") == (n == 41));
  }
}

TEST_F(SoWriterTest, TheListIsReadOncePerProcess) {
  const std::string first = List("puts\n");
  ASSERT_EQ(Run(Calling({"puts"}), "main", nullptr, 0, first.c_str()).result, 1);
  // The process keeps the list it read; a later path is not opened.
  const SoRun again = Run(Calling({"puts"}), "main", nullptr, 0, (dir / "missing.txt").c_str());
  EXPECT_EQ(again.result, 1) << again.err;
  EXPECT_EQ(CImports(again.image, 1), std::vector<std::string>{"puts"});
}

TEST_F(SoWriterTest, AListThatCannotBeOpenedEndsTheRun) {
  const std::string path = dir / "missing.txt";
  // SetUp has dropped any cached list; with one still present the path would not be opened and the
  // run would succeed.
  const SoRun r = Run(Calling({"puts"}), "main", nullptr, 0, path.c_str());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToSoArm64: cannot open the -libsyms list '" + path + "'\n");
  EXPECT_FALSE(Exists(Out()));
}

TEST_F(SoWriterTest, TakingTheAddressOfADefinedFunctionMakesOneEntry) {
  SbinBuilder b = Module();
  for (int i = 0; i < 3; ++i) {
    const auto site = static_cast<uint32_t>(b.code.size());
    Words(b, {kAdrpX0, kAddX0});
    // The flags mark a site that takes the address through a PC-relative pair instead of calling.
    // The three sites name the same function, so they must share one entry.
    b.Import("twice", kSbinKindFunction | kImportPcrel | kImportAddress, site);
  }
  SoWriter w;
  ASSERT_TRUE(Plan(w, b, "main")) << planErr_;
  ASSERT_EQ(w.nEntry, 2);
  EXPECT_EQ(w.entries[0], 8u) << "address-taken functions come first";
  EXPECT_EQ(w.entries[1], 0u);
  // The name is defined in the module, so it is neither imported nor trapped. Plan does not add
  // the thread-key imports, which is why nC can be 0 for a shared object here.
  EXPECT_EQ(w.nC + w.nTrap, 0);
  elfpe::ReleaseSoWriter(w);
}

// ---- Exports and needed libraries ---------------------------------------------------------

TEST_F(SoWriterTest, ExportListsAndNeededLists) {
  std::string many, needed;
  // The 65 names alternate between main and twice, so the export table fills at 64 while the entry
  // table needs just two rows. In the same way the 17th library, lib16.so, is dropped.
  for (int i = 0; i < 65; ++i) many += std::string(i != 0 ? "," : "") + (i % 2 != 0 ? "twice" : "main");
  for (int i = 0; i < 17; ++i) needed += std::string(i != 0 ? "," : "") + "lib" + std::to_string(i) + ".so";
  const struct {
    const char* what;
    const char* exports;
    const char* needed;
    int64_t nExp, nEntry, nNeeded;
  } kCases[] = {
      {"none", nullptr, nullptr, 0, 0, 0},
      {"a trailing comma", "main,", nullptr, 1, 1, 0},
      {"a name twice takes one entry", "main,main", nullptr, 2, 1, 0},
      {"the base-name rule", "twice", nullptr, 1, 1, 0},
      {"65 names give 64", many.c_str(), needed.c_str(), 64, 2, 16},
  };
  for (const auto& c : kCases) {
    // Each case starts from a new writer. The list of libraries is set before Plan, which parses
    // it together with the exports.
    SoWriter w;
    w.neededList = c.needed;
    ASSERT_TRUE(Plan(w, Module(), c.exports)) << c.what << planErr_;
    EXPECT_EQ(w.nExp, c.nExp) << c.what;
    EXPECT_EQ(w.nEntry, c.nEntry) << c.what;
    EXPECT_EQ(w.nNeeded, c.nNeeded) << c.what;
    if (c.nExp > 0) {
      EXPECT_EQ(w.entries[0], w.expOffsets[0]) << c.what;
    }
    elfpe::ReleaseSoWriter(w);
  }
  const SoRun r = Run(Module(), "main,twice", needed.c_str());
  ASSERT_EQ(r.result, 1) << r.err;
  const auto dyn = r.image.Dynamic();
  EXPECT_EQ(std::count_if(dyn.begin(), dyn.end(), [](const auto& e) { return e.first == 1; }), 16);
  // Thirteen slots do not depend on the libraries, the soname and the closing zeros among them.
  // The libraries come first, so slot 15 is the last one kept.
  EXPECT_EQ(dyn.size(), 16u + 13);
  EXPECT_EQ(r.image.Str(r.image.Sh(2).offset + dyn[15].second), "lib15.so");
}

// An export must name a function of the module whose value lies in its
// code on the instruction grid (the value is read from the object, and
// the code here is 16 bytes).
TEST_F(SoWriterTest, AnExportThatIsNoFunctionIsRefused) {
  const struct {
    const char* exports;
    uint64_t farValue;  // the value of a function "far", 0 for none
    uint64_t methodWord;  // the value of a method-table word at data+8, 0 for none
    std::string message;
  } kCases[] = {{"main,nothing", 0, 0, "SbinToSoArm64: export 'nothing' is not a function of this module\n"},
                {"main,,twice", 0, 0, "SbinToSoArm64: export '' is not a function of this module\n"},
                {"main,far", 16, 0, "SbinToSoArm64: export 'far' at code+0x10 is not in the code\n"},
                {"far", 6, 0, "SbinToSoArm64: export 'far' at code+0x6 is not in the code\n"},
                {"main", 0, 16,
                 "SbinToSoArm64: method-table word at data+0x8 names code+0x10, which is not in the code\n"},
                {"main", 0, 6, "SbinToSoArm64: method-table word at data+0x8 names code+0x6, which is not in the code\n"}};
  for (const auto& c : kCases) {
    SbinBuilder b = Module();
    // The code is 16 bytes, so 16 is the first offset past its end, and 6 lies inside it but is
    // not a multiple of 4. The method-table cases use the same two values.
    if (c.farValue != 0) b.Symbol("far", kSbinKindFunction, 1, kSbinSectionCode, c.farValue, 4);
    if (c.methodWord != 0) {
      // The word at 8 needs data of at least 16 bytes; otherwise the relocation would be refused
      // for lying outside the data and the address check would not be reached.
      if (b.data.size() < 16) b.data.resize(16);
      Put64(b.data, 8, c.methodWord);
      b.Reloc(8, kRelocCodeBase, elfpe::kSoMethodTableWord, kSbinSectionData);
    }
    const SoRun r = Run(b, c.exports);
    EXPECT_EQ(r.result, 0) << c.exports;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(Exists(Out()));
  }
}

TEST_F(SoWriterTest, NoExportsNoImports) {
  const SoRun r = Run(Module(), nullptr);
  ASSERT_EQ(r.result, 1) << r.err;
  const uint64_t symbols = 1 + ThreadKeyImports().size();
  EXPECT_EQ(r.image.Sh(1).size, 24 * symbols) << "the null symbol and the C imports alone";
  const uint64_t h = r.image.Sh(3).offset;
  EXPECT_EQ(r.image.U32(h + 4), symbols);
  EXPECT_EQ(r.image.U32(h + 8), symbols - 1);
  EXPECT_EQ(r.image.Dynamic()[0].first, 14u) << "no DT_NEEDED: DT_SONAME comes first";
  EXPECT_NE(r.err.find(" (0 exports, "), std::string::npos) << r.err;
  // Without C imports (a PIE) the null symbol is all.
  SoWriter w;
  ASSERT_TRUE(Plan(w, Module(), nullptr, 1)) << planErr_;
  EXPECT_EQ(w.L.symCount, 1u);
  // Two counts, one bucket and one chain word make 16 bytes, so the relocations follow at once.
  EXPECT_EQ(w.L.relaOff, w.L.hashOff + 16) << "a hash of four words";
  elfpe::ReleaseSoWriter(w);
}

// ---- TLS ----------------------------------------------------------------------------------

TEST_F(SoWriterTest, ThreadLocalSlots) {
  // A repeated name shares a slot when the size matches too: the second b has 4 bytes instead of 8
  // and gets its own slot at 20. Unnamed variables get one each, and a symbol of size 0 or outside
  // the data is not thread-local. The last slot ends at 32 + 24 = 56, and the image is rounded up
  // to 64.
  SbinBuilder b = Module();
  b.data.resize(64);
  const struct {
    const char* name;
    uint32_t kind, section;
    uint64_t size;
    int64_t offset;  // -1: not thread-local
  } kSymbols[] = {
      {"a", kSbinKindTls, kSbinSectionData, 1, 0},   {"b", kSbinKindTls, kSbinSectionData, 8, 8},
      {"c", kSbinKindTls, kSbinSectionData, 3, 16},  {"a", kSbinKindTls, kSbinSectionData, 1, 0},
      {"b", kSbinKindTls, kSbinSectionData, 4, 20},  {"", kSbinKindTls, kSbinSectionData, 2, 24},
      {"", kSbinKindTls, kSbinSectionData, 2, 26},   {"z", kSbinKindTls, kSbinSectionData, 0, -1},
      {"y", kSbinKindTls, kSbinSectionCode, 8, -1},  {"d", kSbinKindTls, kSbinSectionData, 24, 32},
      {"a", kSbinKindTls, kSbinSectionData, 1, 0},
  };
  for (const auto& s : kSymbols) b.Symbol(s.name, s.kind, 1, s.section, 0, s.size);
  SoWriter w;
  ASSERT_TRUE(Plan(w, b, "main")) << planErr_;
  EXPECT_EQ(w.tlsImageSize, 64u);
  std::vector<uint32_t> list;
  for (size_t i = 0; i < std::size(kSymbols); ++i) {
    const uint32_t index = static_cast<uint32_t>(i + 2);  // after main and twice
    if (kSymbols[i].offset < 0) continue;
    list.push_back(index);
    EXPECT_EQ(w.tlsOffsets[index], static_cast<uint64_t>(kSymbols[i].offset)) << i;
  }
  // An alias holds the symbol index of the first variable with the slot, and -1 stands for none.
  // Row 3 of the table is symbol 5, since main and twice come first, and it points to symbol 2.
  EXPECT_EQ(w.tlsAlias[5], 2) << "a third 'a' shares the slot of the first";
  EXPECT_EQ(w.tlsAlias[12], 2);
  EXPECT_EQ(w.tlsAlias[8], -1) << "an empty name never shares";
  // The list keeps the sharing symbols too, so it has one item for each thread-local symbol and
  // not for each slot.
  EXPECT_EQ(std::vector<uint32_t>(w.tlsSymbols, w.tlsSymbols + w.tlsSymbolCount), list);
  EXPECT_EQ(w.L.textEnd, w.L.tlsImageOff + 64);
  // The area for thread blocks holds 256 blocks of the image's size.
  EXPECT_EQ(w.L.tlsBlocksOff + 256 * 64, w.L.memEnd);
  elfpe::ReleaseSoWriter(w);
}

TEST_F(SoWriterTest, TheAlignmentOfASlotFollowsItsSize) {
  const std::pair<uint64_t, uint64_t> kSizes[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {12, 8}, {16, 16}, {24, 16}};
  for (const auto& [size, align] : kSizes) {
    SbinBuilder b = Module();
    b.data.resize(64);
    b.Symbol("first", kSbinKindTls, 1, kSbinSectionData, 0, 1);
    b.Symbol("second", kSbinKindTls, 1, kSbinSectionData, 0, size);
    SoWriter w;
    ASSERT_TRUE(Plan(w, b, "main")) << planErr_;
    // The one-byte variable before it takes offset 0, so the second slot starts at the first
    // multiple of its alignment, which is the alignment itself. The rule is the largest power of
    // two not above the size, at most 16: 3 gives 2, 12 gives 8 and 24 gives 16.
    EXPECT_EQ(w.tlsOffsets[3], align) << size;
    elfpe::ReleaseSoWriter(w);
  }
}

TEST_F(SoWriterTest, TheTlsImageStaysBelowFourGigabytes) {
  // The first size is the largest multiple of 16 below 4 GB and must pass; the second is one step
  // more. Plan stops at the layout, so no image of that size is built.
  const std::pair<uint64_t, bool> kSizes[] = {{(1ull << 32) - 16, true}, {1ull << 32, false}};
  for (const auto& [size, ok] : kSizes) {
    SbinBuilder b = Module();
    b.Symbol("big", kSbinKindTls, 1, kSbinSectionData, 0, size);
    SoWriter w;
    EXPECT_EQ(Plan(w, b, "main"), ok) << size;
    if (!ok) {
      EXPECT_EQ(planErr_, "SbinToSoArm64: the TLS image (4294967296 bytes) exceeds the 32-bit movz/movk range\n");
    }
    elfpe::ReleaseSoWriter(w);
  }
}

TEST_F(SoWriterTest, TheTlsImageHoldsTheInitialValues) {
  SbinBuilder b = Module();
  b.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  b.Symbol("t1", kSbinKindTls, 1, kSbinSectionData, 4, 2);
  b.Symbol("t2", kSbinKindTls, 1, kSbinSectionData, 8, 8);
  b.Symbol("t1", kSbinKindTls, 1, kSbinSectionData, 0, 2);     // shares t1's slot: not copied
  b.Symbol("t3", kSbinKindTls, 1, kSbinSectionData, 12, 8);    // runs past the data: stays zero
  const SoRun r = Run(b, "main");
  ASSERT_EQ(r.result, 1) << r.err;
  const Image::Section text = r.image.Sh(5);
  // The slots take 2, 8 and 8 bytes at 0, 8 and 16, so 24 bytes are used and rounded up to 32. The
  // TLS image ends the text, which is how it is found here.
  const uint64_t tls = text.offset + text.size - 32;
  const std::vector<uint8_t> want = {5, 6, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(r.image.b.begin() + tls, r.image.b.begin() + tls + 32), want);
}

// ---- The PIE ----------------------------------------------------------------------------------

TEST_F(SoWriterTest, APieStartsAtItsStartBlockAndCarriesItsDebugSection) {
  SbinBuilder b = Module();
  b.data.resize(64);
  b.Symbol("g_SoMainTP", kSbinKindData, 0, kSbinSectionData, 0, 8);
  b.h.flags |= kSbinFlagDebug;
  std::vector<uint8_t> bytes = b.Bytes();
  // A debug section with one row in each table.
  std::vector<uint8_t> dbge(40 + 8 + 20 + 20);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&dbge[at], &v, 4); };
  put32(0, 0x45474244);
  put32(4, 2);
  // The section has a 40-byte head and then three tables: one row of 8 bytes at 40, one of 20 at
  // 48 and one of 20 at 68. The head gives the offset and row count of each.
  put32(8, 40), put32(12, 1);
  put32(16, 48), put32(20, 1);
  put32(24, 68), put32(28, 1);
  put32(40, 0x10);
  put32(48 + 4, 0x20);
  put32(68 + 12, 0x30);
  put32(68 + 16, 0);
  bytes.insert(bytes.end(), dbge.begin(), dbge.end());
  WriteAll(In(), bytes);
  // A PIE needs two exports, because its start code calls the first with the arguments and then
  // the second.
  const SoRun r = RunFile(In(), "main,twice", nullptr, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const Image& im = r.image;
  struct stat st {};
  ASSERT_EQ(stat(Out().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a PIE is made executable";
  const uint64_t shOff = im.U64(40), end = shOff + 768;
  // The debug section is appended after the section headers, so it is the end of the file and no
  // section header describes it.
  ASSERT_EQ(im.b.size(), end + dbge.size());
  const uint64_t entry = im.U64(24);
  EXPECT_EQ(entry % 16, 0u);
  const uint64_t codeOff = im.Sh(5).offset + im.Sh(5).size - 16;
  EXPECT_GE(codeOff, 4096u);
  EXPECT_EQ(im.U32(end + 40), 0x10 + codeOff - 4096) << "a code address moves with the code";
  // g_SoMainTP gets its RELATIVE entry in a PIE.
  const auto relas = im.Relas();
  // The shared object leaves g_SoMainTP alone, but here it adds one entry to the 558 and comes
  // last, since there are no GOT slots.
  ASSERT_EQ(relas.size(), 559u);
  EXPECT_EQ(relas.back().offset, im.Sh(8).offset);
  EXPECT_EQ((relas.back().addend - im.Sh(6).offset) % 64, 0u);
  // The build-id covers the image without the debug section.
  std::vector<uint8_t> zeroed(im.b.begin(), im.b.begin() + end);
  std::fill(zeroed.begin() + 360, zeroed.begin() + 380, 0);
  char hex[41];
  maps::ComputeImageId(zeroed.data(), zeroed.size(), std::vector<uint8_t>(20).data(), nullptr, hex);
  EXPECT_EQ(Hex(&im.b[360], 20), hex);
  std::ifstream emap(Out() + ".emap");
  std::string map((std::istreambuf_iterator<char>(emap)), std::istreambuf_iterator<char>());
  char line[200];
  // The start block is listed with its full reserved size of 0x100, although the code in it is
  // shorter, and the debug line must follow directly after it.
  std::snprintf(line, sizeof line, "gap kind=entry vaddr=0x%llx size=0x100\ndbge in=image fileoff=0x%llx size=0x%llx\n",
                static_cast<unsigned long long>(entry), static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(dbge.size()));
  EXPECT_NE(map.find(line), std::string::npos) << map;
  EXPECT_NE(map.find(" dbge=embedded\n"), std::string::npos) << map;
}

TEST_F(SoWriterTest, APieWithCodeAbove4096MovesItsDebugAddresses) {
  // 300 C imports cannot be had in a PIE; 300 trap stubs push the code up.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("undefined_function_" + std::to_string(i));
  SbinBuilder b = Calling(names);
  b.h.flags |= kSbinFlagDebug;
  std::vector<uint8_t> bytes = b.Bytes();
  std::vector<uint8_t> dbge(40 + 8 + 20 + 20);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&dbge[at], &v, 4); };
  put32(0, 0x45474244), put32(4, 2);
  put32(8, 40), put32(12, 1), put32(16, 48), put32(20, 1), put32(24, 68), put32(28, 1);
  put32(40, 0x10), put32(48 + 4, 0x20), put32(68 + 12, 0x30), put32(68 + 16, 0x40);
  bytes.insert(bytes.end(), dbge.begin(), dbge.end());
  WriteAll(In(), bytes);
  const SoRun r = RunFile(In(), "main,twice", nullptr, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const Image& im = r.image;
  const uint64_t end = im.U64(40) + 768;
  // The code ends the text here, so its start is the end less its size: 16 bytes of Module and 300
  // BL words of 4 bytes, 1216 in all.
  const uint64_t codeOff = im.Sh(5).offset + im.Sh(5).size - b.code.size();
  ASSERT_GT(codeOff, 4096u);
  const uint64_t delta = codeOff - 4096;
  EXPECT_EQ(im.U32(end + 40), 0x10 + delta);
  EXPECT_EQ(im.U32(end + 48 + 4), 0x20 + delta);
  EXPECT_EQ(im.U32(end + 68 + 12), 0x30 + delta);
  // Addresses in the debug data count from code at 4096, so all four fields move by the same
  // distance. This last field was 0 in the test above; here it has a value and must move too.
  EXPECT_EQ(im.U32(end + 68 + 16), 0x40 + delta);
}

TEST_F(SoWriterTest, ASharedObjectCarriesNoDebugSection) {
  SbinBuilder b = Module();
  b.h.flags |= kSbinFlagDebug;
  std::vector<uint8_t> bytes = b.Bytes();
  std::vector<uint8_t> dbge(48);
  const uint32_t magic = 0x45474244, version = 2;
  std::memcpy(&dbge[0], &magic, 4);
  std::memcpy(&dbge[4], &version, 4);
  bytes.insert(bytes.end(), dbge.begin(), dbge.end());
  WriteAll(In(), bytes);
  const SoRun r = RunFile(In(), "main");
  ASSERT_EQ(r.result, 1) << r.err;
  // The file ends with the section headers, so the 48 bytes appended to the input were left out
  // although the header flag announces them.
  EXPECT_EQ(r.image.b.size(), r.image.U64(40) + 768);
  struct stat st {};
  ASSERT_EQ(stat(Out().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a shared object is not made executable";
}

}  // namespace
}  // namespace zav::link::test

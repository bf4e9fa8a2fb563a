// The x86-64 ELF writer on hand-made SBIN objects: intake checks, the code
// passes, the image's structure as readelf and objdump see it, checked
// output and the build-id stamp.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "link/elfpe/elfpe.h"
#include "link/link_io.h"
#include "link/maps/maps.h"
#include "tests/link/image_writer_fixture.h"

namespace zav::link::test {
namespace {

using elfpe::kTextAddress;

class ElfWriter : public ::testing::Test {
 protected:
  Scratch dir;
  std::string Put(const SbinBuilder& b) {
    const std::string path = dir / "in.sbin";
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string Elf() const { return dir / "out.elf"; }
  // A failure's text after the line that names the object it came from.
  std::string Named(const std::string& message) const {
    return "SbinToElf: in '" + std::string(dir / "in.sbin") + "':\n" + message;
  }
  // The module code as written: it starts at file offset 0x1000.
  std::vector<uint8_t> CodeOf(size_t n) const {
    const auto f = ReadAll(Elf());
    return f.size() >= 0x1000 + n ? std::vector<uint8_t>(f.begin() + 0x1000, f.begin() + 0x1000 + n)
                                  : std::vector<uint8_t>();
  }
};

// mov eax, 42; ret
SbinBuilder Minimal() {
  SbinBuilder b;
  b.code = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  return b;
}

TEST(ElfWriterHelpers, DataGapAndSlotStores) {
  const struct {
    uint64_t code, gap;
  } kGaps[] = {{0, 4096}, {3840, 256}, {3841, 4351}, {4096, 4096}, {8000, 4288}, {0x1234, 0x2000 - 0x1234}};
  for (const auto& g : kGaps) EXPECT_EQ(elfpe::CodeToDataGap(g.code), g.gap) << g.code;
  uint8_t b[16] = {};
  EXPECT_EQ(elfpe::X64EmitStoreQword(b, 1, 0xA5, 0x3C), 8u);
  EXPECT_EQ(std::vector<uint8_t>(b + 1, b + 8), (std::vector<uint8_t>{0x4D, 0x89, 0xA5, 0xE0, 0x01, 0x00, 0x00}));
  EXPECT_EQ(elfpe::X64EmitStoreQwordSib(b, 0, 0xAC, 0xE5), 8u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8),
            (std::vector<uint8_t>{0x4D, 0x89, 0xAC, 0x24, 0x28, 0x07, 0x00, 0x00}));
}

TEST(ElfWriterHelpers, CopSlotsAndTables) {
  const struct {
    const char* name;
    int64_t slot;
  } kSlots[] = {{"ExecMulEq_I64_3", 1}, {"ExecMulEq_COLOR", 2}, {"COP_ExecMulEq_INT64", 5},
                {"ExecEq_STRING", 39},  {"Exec_Dot", 211},      {"ExecCross_VARIANT", 224},
                {"ExecPlusEq_STRING", 31}, {"AllocStackData", 233}, {"COP_ZeroMem", 253},
                {"ExecEq_INT", -1},     {"ExecEq", -1},         {"Exec_Dot_I64_3", 209}};
  for (const auto& s : kSlots) EXPECT_EQ(elfpe::CopSlotOfName(s.name, std::strlen(s.name)), s.slot) << s.name;
  std::vector<uint64_t> exec(elfpe::kExecTableWords), adv(elfpe::kAdvTableWords);
  elfpe::BuildExecTable(exec.data(), 0x1000, 0x5000, 0x3000, 0x800);
  EXPECT_EQ(exec[0], 0x1000u);
  EXPECT_EQ(exec[1], 0x1000u + 58);
  EXPECT_EQ(exec[225], 0x5000u + 2424);
  EXPECT_EQ(exec[228], 0x3000u);
  EXPECT_EQ(exec[230], 0x800u);
  EXPECT_EQ(exec[232], 0x1000u + 50);
  EXPECT_EQ(exec[233], 0x1000u + 1);
  EXPECT_EQ(exec[235], 0u);
  EXPECT_EQ(exec[237], 0x5000u + 2424 + 2048);  // the built-in table, after the AdvTable
  elfpe::BuildAdvTable(adv.data(), 0x1000);
  EXPECT_EQ(adv[1], 0x1000u + 58);
  EXPECT_EQ(adv[15], 0x1000u + 58);
  EXPECT_EQ(adv[6], 0x1000u + 51);
  EXPECT_EQ(adv[7], 0x1000u);
  std::vector<uint64_t> builtins(elfpe::kBuiltinTableWords, 0);
  elfpe::BuildBuiltinTable(builtins.data(), 0x1000);
  for (uint64_t id = 0; id < builtins.size(); ++id) EXPECT_EQ(builtins[id], 0x1000u + 104) << id;
  uint8_t block[256];
  elfpe::BuildRoutineBlock(block);
  EXPECT_EQ(block[0], 0xC3);
  EXPECT_EQ(block[1], 0x49);
  EXPECT_EQ(block[49], 0xC3);
  EXPECT_EQ(block[51], 0x48);
  EXPECT_EQ(block[58], 0x49);
  EXPECT_EQ(block[100], 0xC3);
  EXPECT_EQ(block[104], 0x0F);  // the built-ins' trap: ud2
  EXPECT_EQ(block[105], 0x0B);
  EXPECT_EQ(block[255], 0xC3);
}

TEST_F(ElfWriter, BadInputsFailBeforeAnyOutput) {
  const std::string missing = dir / "none.sbin";
  Written r = Write(missing, Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElf: cannot open '" + missing + "'\n");
  const struct {
    size_t at;
    uint32_t value;
    const char* message;
  } kCases[] = {{0, 0x12345678, "SbinToElf: bad magic 0x12345678 (expected 0x4E494253)\n"},
                {4, 2, "SbinToElf: unsupported version 2\n"},
                {8, 2, "SbinToElf: unsupported arch 2 (only x64=1)\n"},
                // A data size no allocation can give (the high word of it
                // damaged) is named, as the code's is.
                {28, 0xFFFFFFFF, "SbinToElf: out of memory for data (18446744069414584320 bytes)\n"}};
  for (const auto& c : kCases) {
    auto bytes = Minimal().Bytes();
    PutU32(bytes, c.at, c.value);
    WriteAll(dir / "in.sbin", bytes);
    r = Write(dir / "in.sbin", Elf());
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, Named(c.message));
    EXPECT_FALSE(std::filesystem::exists(Elf()));
  }
  auto shortCode = Minimal().Bytes();
  shortCode.resize(66);
  WriteAll(dir / "in.sbin", shortCode);
  r = Write(dir / "in.sbin", Elf());
  EXPECT_EQ(r.err, Named("SbinToElf: short read on code section\n"));
  WriteAll(dir / "in.sbin", std::vector<uint8_t>(10, 0));
  r = Write(dir / "in.sbin", Elf());
  EXPECT_EQ(r.err, Named("SbinToElf: short read on header\n"));
  EXPECT_FALSE(std::filesystem::exists(Elf()));
}

TEST_F(ElfWriter, MinimalImageHasTextAndNoteSegments) {
  const Written r = Write(Put(Minimal()), Elf());
  ASSERT_EQ(r.result, 1) << r.err;
  const std::string headers = ShellOutput("readelf -h -l -n " + Elf() + " 2>&1");
  EXPECT_NE(headers.find("EXEC (Executable file)"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Advanced Micro Devices X86-64"), std::string::npos);
  EXPECT_NE(headers.find("Entry point address:               0x401000"), std::string::npos);
  EXPECT_NE(headers.find("Number of program headers:         2"), std::string::npos);
  EXPECT_NE(headers.find("RWE    0x1000"), std::string::npos);
  EXPECT_NE(headers.find("NT_GNU_BUILD_ID"), std::string::npos);
  EXPECT_EQ(headers.find("Warning"), std::string::npos) << headers;
  const std::string code = ShellOutput(
      "objdump -D -b binary -m i386:x86-64 --start-address=0x1000 --stop-address=0x1006 " + Elf() + " 2>&1");
  EXPECT_NE(code.find("mov    $0x2a,%eax"), std::string::npos) << code;
  const auto f = ReadAll(Elf());
  const uint64_t end = 0x1000 + 6 + elfpe::CodeToDataGap(6) + 4096 + 2424 + 2048 + 5000;
  EXPECT_EQ(f.size(), end);
  EXPECT_EQ(U64At(f, 64 + 32), end);  // text p_filesz
  EXPECT_EQ(f[0x1000 + 6], 0xC3);      // the routine block's ret stub
  EXPECT_EQ(f[0x1000 + 6 + 255], 0xC3);
  // The exec table's data-base word and the written summary.
  const uint64_t dataBase = kTextAddress + 6 + elfpe::CodeToDataGap(6);
  EXPECT_EQ(U64At(f, 0x1000 + 6 + elfpe::CodeToDataGap(6) + 4096 + 228 * 8), dataBase);
  EXPECT_NE(r.out.find("ELF written: " + Elf() + " (" + std::to_string(end) +
                       " bytes total, entry 0x401000, 6 code, 0 data, 2424 execTable)\n"),
            std::string::npos)
      << r.out;
  struct stat st {};
  ASSERT_EQ(stat(Elf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The modes of the image's files as they were synced, just before each
// took the image's name (the map beside it is no image; the id is stamped
// in place).
std::string g_imagePath;
std::vector<unsigned> g_syncedModes;

int RecordImageMode(int fd) {
  const std::string file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
  struct stat st {};
  if (file.rfind(g_imagePath + ".", 0) == 0 && file.find(".emap") == std::string::npos && fstat(fd, &st) == 0) {
    g_syncedModes.push_back(st.st_mode & 0777);
  }
  return 0;
}

// An ELF or PE image is executable from its first byte on: a writer killed
// after the image took its name, before its id was stamped or its mode
// set, leaves a program that runs, not a file that looks whole and cannot.
TEST_F(ElfWriter, AnImageIsExecutableWhenItTakesItsName) {
  int (*const saved)(int) = LinkOutputSync;
  LinkOutputSync = RecordImageMode;
  for (const int64_t mode : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(mode == 0 ? "ELF" : "PE");
    g_imagePath = Elf();
    g_syncedModes.clear();
    const Written r = Write(Put(Minimal()), Elf(), nullptr, mode);
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(g_syncedModes, std::vector<unsigned>{0755u});
    ASSERT_EQ(unlink(Elf().c_str()), 0);
  }
  LinkOutputSync = saved;
}

TEST_F(ElfWriter, EntrySymbolBaseNameFirstMatchWins) {
  SbinBuilder b = Minimal();
  b.code.resize(0x40, 0xC3);
  b.Symbol("mainx", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, 0);
  b.Symbol("main", kSbinKindData, kSbinGlobal, kSbinSectionCode, 0x14, 0);
  b.Symbol("main$$ii", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 0);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x30, 0);
  Written r = Write(Put(b), Elf(), "main");
  ASSERT_EQ(r.result, 1);
  EXPECT_NE(r.out.find("SbinToElf: entry symbol 'main' resolved to offset 0x20\n"), std::string::npos);
  EXPECT_EQ(U64At(ReadAll(Elf()), 24), kTextAddress + 0x20);
  b.h.entryOffset = 4;
  r = Write(Put(b), Elf(), "nothere");
  ASSERT_EQ(r.result, 1);
  EXPECT_NE(r.err.find("SbinToElf: entry symbol 'nothere' not found\n"), std::string::npos);
  EXPECT_EQ(U64At(ReadAll(Elf()), 24), kTextAddress + 4);
  r = Write(Put(b), Elf(), "");
  EXPECT_EQ(r.out.find("entry symbol"), std::string::npos);
  EXPECT_EQ(U64At(ReadAll(Elf()), 24), kTextAddress + 4);
}

TEST_F(ElfWriter, WpfAndRipDataRelocations) {
  SbinBuilder b;
  b.code.assign(0x1234, 0x90);
  b.data.assign(0x40, 0);
  PutU32(b.code, 0x100, static_cast<uint32_t>(-4));
  PutU32(b.code, 0x200, 0xFFFFFFF0);
  PutU32(b.code, 0x1234 - 4, 0);  // the site at 0x1234 - 3 reads these zeros and one byte past the end
  b.Symbol("d", kSbinKindData, kSbinLocal, kSbinSectionData, 0x10, 8);     // 0
  b.Symbol("f", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x20, 0);  // 1
  b.Symbol("w", kSbinKindData, kSbinLocal, kSbinSectionData, 0x20, 8);     // 2
  b.Reloc(0x100, 6, 0, kSbinSectionCode);
  b.Reloc(0x200, 4, 2, kSbinSectionCode);
  b.Reloc(0x300, 4, 1, kSbinSectionCode);  // symbol in the code: not applied
  b.Reloc(0x1234 - 4, 4, 2, kSbinSectionCode);
  b.Reloc(0x1234 - 3, 4, 2, kSbinSectionCode);
  b.Reloc(0x8, 4, 1, kSbinSectionData);  // data site: symbol section not examined
  b.Reloc(0x400, 4, kSbinNoSymbol, kSbinSectionCode);
  const Written r = Write(Put(b), Elf());
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: applied 2 WP-F code-section relocs, 1 data-section relocs, 1 RIP_DATA relocs "
                       "(0 synth-init patched)\n"),
            std::string::npos)
      << r.out;
  const auto code = CodeOf(0x1234);
  EXPECT_EQ(U32At(code, 0x100), 0x1F08u);
  EXPECT_EQ(U32At(code, 0x200), 0x10u);
  EXPECT_EQ(U32At(code, 0x300), 0x90909090u);
  EXPECT_EQ(U32At(code, 0x1234 - 4), 0x20u);
  const auto f = ReadAll(Elf());
  EXPECT_EQ(U32At(f, 0x1000 + 0x1234 + elfpe::CodeToDataGap(0x1234) + 8), 0x20u);
}

TEST_F(ElfWriter, SynthInitRetargetsOnlyRcxStores) {
  for (const uint8_t modrm : {uint8_t{0x0D}, uint8_t{0x15}}) {
    SbinBuilder b;
    b.code = {0x48, 0x8D, modrm, 0, 0, 0, 0, 0x48, 0x8D, 0x4D, 0x10, 0x48, 0x89, 0x01, 0xC3};
    b.data.assign(16, 0);
    b.Symbol("d", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 8);
    b.Reloc(3, 6, kSbinNoSymbol, kSbinSectionCode);
    ASSERT_EQ(Write(Put(b), Elf()).result, 1);
    EXPECT_EQ(CodeOf(3)[2], modrm == 0x0D ? 0x05 : 0x15);
  }
}

TEST_F(ElfWriter, ThreadLocalSlotsAndTlsSegment) {
  SbinBuilder b;
  b.code.assign(32, 0x90);
  b.data = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9};
  b.data.resize(80, 0);
  b.data[40] = 0xAB;
  b.Symbol("a", kSbinKindTls, kSbinLocal, kSbinSectionData, 0, 1);
  b.Symbol("b", kSbinKindTls, kSbinLocal, kSbinSectionData, 1, 8);
  b.Symbol("c", kSbinKindTls, kSbinLocal, kSbinSectionData, 9, 3);
  b.Symbol("d", kSbinKindTls, kSbinLocal, kSbinSectionData, 40, 32);
  const uint32_t targets[] = {0, 1, 9, 40};
  for (uint32_t i = 0; i < 4; ++i) {
    PutU32(b.code, 4 * i, targets[i]);
    b.Reloc(4 * i, 7, kSbinNoSymbol, kSbinSectionCode);
  }
  b.symbols[0].value = 0;
  const Written r = Write(Put(b), Elf());
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: PT_TLS image 64 bytes (4 tls slots), 4 tls references\n"), std::string::npos)
      << r.out;
  const auto code = CodeOf(16);
  EXPECT_EQ(static_cast<int32_t>(U32At(code, 0)), -64);
  EXPECT_EQ(static_cast<int32_t>(U32At(code, 4)), -56);
  EXPECT_EQ(static_cast<int32_t>(U32At(code, 8)), -48);
  EXPECT_EQ(static_cast<int32_t>(U32At(code, 12)), -32);
  const std::string l = ShellOutput("readelf -l -W " + Elf() + " 2>&1");
  EXPECT_NE(l.find("TLS"), std::string::npos) << l;
  const auto f = ReadAll(Elf());
  const uint64_t payload = 32 + elfpe::CodeToDataGap(32) + 80 + 4096 + 2424 + 2048 + 5000;
  const uint64_t tlsAt = 0x1000 + (payload + 15) / 16 * 16;
  ASSERT_EQ(f.size(), tlsAt + 64);
  EXPECT_EQ(f[tlsAt], 7);
  EXPECT_EQ(f[tlsAt + 8], 1);
  EXPECT_EQ(f[tlsAt + 32], 0xAB);
}

TEST_F(ElfWriter, TlsReferencesWithoutVariablesFail) {
  SbinBuilder b = Minimal();
  b.Symbol("f", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0, 0);
  b.Reloc(0, 7, 0, kSbinSectionData);
  const Written r = Write(Put(b), Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, Named("SbinToElf: ERROR 1 tls references but no tls symbol\n"));
  EXPECT_FALSE(std::filesystem::exists(Elf()));
}

TEST_F(ElfWriter, BssSegmentAndReferences) {
  SbinBuilder b;
  b.code.assign(32, 0x90);
  b.data.assign(16, 0);
  b.h.bssSize = 0x100;
  PutU32(b.code, 4, 0x10);
  PutU32(b.code, 12, 0x10);
  b.data[0] = 0x20;
  b.Symbol("_bss_anchor", kSbinKindData, kSbinLocal, kSbinSectionBss, 0, 0);
  b.Reloc(4, 6, 0, kSbinSectionCode);
  b.Reloc(12, 4, 0, kSbinSectionCode);
  b.Reloc(0, 1, 0, kSbinSectionData);
  const Written r = Write(Put(b), Elf());
  ASSERT_EQ(r.result, 1) << r.err;
  const uint64_t gap = elfpe::CodeToDataGap(32);
  const uint64_t end = 0x1000 + 32 + gap + 16 + 4096 + 2424 + 2048 + 5000;
  const uint64_t bss = elfpe::kImageBase + (end + 4095) / 4096 * 4096;
  const uint64_t dataAddress = kTextAddress + 32 + gap;
  char line[128];
  std::snprintf(line, sizeof line, "SbinToElf: bss 256 bytes at 0x%llx (NOBITS PT_LOAD), 3 references\n",
                static_cast<unsigned long long>(bss));
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  const auto code = CodeOf(32);
  EXPECT_EQ(U32At(code, 4), static_cast<uint32_t>(bss + 0x10 - (kTextAddress + 4 + 4)));
  EXPECT_EQ(U32At(code, 12), static_cast<uint32_t>(bss + 0x10 - dataAddress));
  EXPECT_EQ(U64At(ReadAll(Elf()), 0x1000 + 32 + gap), bss + 0x20);
  const std::string l = ShellOutput("readelf -l -W " + Elf() + " 2>&1");
  char seg[160];
  std::snprintf(seg, sizeof seg, "LOAD           0x%06llx 0x%016llx 0x%016llx 0x000000 0x000100 RW  0x1000",
                static_cast<unsigned long long>(bss - elfpe::kImageBase), static_cast<unsigned long long>(bss),
                static_cast<unsigned long long>(bss));
  EXPECT_NE(l.find(seg), std::string::npos) << l << seg;
}

// The bss size stands behind no file bytes, so an object can claim any
// size there: one whose bss would end past what the image can hold (a
// PE's 32-bit extent, the user half of the x86-64 address space) is
// refused and nothing is written, instead of an image with a wrapped
// segment or a cut-off section size.
TEST_F(ElfWriter, ABssPastWhatTheImageCanHoldIsRefused) {
  const struct {
    int64_t mode;  // 0 ELF, 1 PE
    uint64_t bss;
    bool written;
  } kCases[] = {
      {0, 0x100, true},
      {1, 0x100, true},
      {0, 0x100000000, true},  // 4 GB of bss still loads on x86-64
      {1, 0xF0000000, true},
      {1, 0xFFFFF000, false},  // the PE extent would pass 32 bits
      {1, 0xFFFFFFFFFFFFFFF0, false},
      {0, 0x7FFFFFF00000, false},
      {0, 0xFFFFFFFFFFFFFFF0, false},
  };
  for (const auto& c : kCases) {
    SbinBuilder b = Minimal();
    b.h.bssSize = c.bss;
    std::filesystem::remove(Elf());
    const Written r = Write(Put(b), Elf(), nullptr, c.mode);
    EXPECT_EQ(r.result, c.written ? 1 : 0) << c.mode << " " << c.bss << r.err;
    EXPECT_EQ(std::filesystem::exists(Elf()), c.written) << c.mode << " " << c.bss;
    if (!c.written) {
      char line[160];
      std::snprintf(line, sizeof line, "%s: ERROR %s: a bss of %llu bytes does not fit the image\n",
                    c.mode == 1 ? "SbinToPe" : "SbinToElf", (dir / "in.sbin").c_str(),
                    static_cast<unsigned long long>(c.bss));
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
  }
}

// A thread-local variable's size is the object's word too, and its slot
// stands in the TLS image whether or not the data holds its bytes. A TLS
// image past what its image can take is refused before anything is
// written, instead of gigabytes written into the file: a PE's 32-bit
// extent, whose headers would cut its size short, and on the ELF roads
// whose start-up code does not place the thread's block itself (the image
// with the library loader, whose C library places it from the TLS
// segment, and the one without -stub) what a thread's block can take.
TEST_F(ElfWriter, ATlsImagePastWhatItsImageCanTakeIsRefused) {
  constexpr char kPe[] = "SbinToPe: ERROR %s: an image of %llu bytes is larger than its format can hold\n";
  constexpr char kElf[] = "SbinToElf: ERROR %s: a TLS image of %llu bytes is larger than a thread's block";
  const struct {
    int64_t mode;
    uint32_t flags;
    int64_t stub;
    uint64_t size;
    bool written;
    const char* refusal;
  } kCases[] = {
      {1, 0, 1, 16, true, kPe},
      {1, 0, 1, 0xFFFFFFF0, false, kPe},
      {0, kSbinFlagLibraryLoader, 1, 16, true, kElf},
      {0, kSbinFlagLibraryLoader, 1, 0xFFFFFFF0, false, kElf},
      {0, kSbinFlagLibraryLoader, 1, 0x7FFFF000, false, kElf},
      {0, 0, 0, 16, true, kElf},
      {0, 0, 0, 0xFFFFFFF0, false, kElf},
  };
  for (const auto& c : kCases) {
    SbinBuilder b = Minimal();
    b.h.flags = c.flags;
    b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, b.code.size());
    b.Symbol("t", kSbinKindTls, kSbinLocal, kSbinSectionData, 0, c.size);
    b.Reloc(0, 7, 1, kSbinSectionData);  // a reference on a data site: counted, never patched
    std::filesystem::remove(Elf());
    const Written r = Write(Put(b), Elf(), "main", c.mode, c.stub);
    EXPECT_EQ(r.result, c.written ? 1 : 0) << c.size << r.err;
    EXPECT_EQ(std::filesystem::exists(Elf()), c.written) << c.size;
    char line[200];
    std::snprintf(line, sizeof line, c.refusal, (dir / "in.sbin").c_str(), static_cast<unsigned long long>(c.size));
    EXPECT_EQ(r.err.find(line) != std::string::npos, !c.written) << r.err;
  }
}

// Where the image starts, and what its start calls, are code offsets
// read from the object: one at or past the end of the code is refused and
// nothing is written, whether it comes from the entry symbol, the header
// or, under -stub, the initialisers' symbols. The last byte of the code
// is still inside.
TEST_F(ElfWriter, AnEntryOrInitialiserOutsideTheCodeIsRefused) {
  const struct {
    const char* symbol;  // a function symbol added with the value, or null
    uint64_t value;
    uint32_t headerEntry;
    int64_t mode, stub;
    const char* refusal;  // null when the image is written
  } kCases[] = {
      {"main", 5, 0, 0, 0, nullptr},
      {"main", 5, 0, 1, 1, nullptr},
      {"main", 6, 0, 0, 0, "SbinToElf: ERROR %s: the entry at code+0x6 is not in the code (6 bytes)\n"},
      {"main", 0xFFFFFFFFFFFF0000, 0, 0, 1,
       "SbinToElf: ERROR %s: the entry at code+0xffffffffffff0000 is not in the code (6 bytes)\n"},
      {"main", 0x100, 0, 1, 1, "SbinToPe: ERROR %s: the entry at code+0x100 is not in the code (6 bytes)\n"},
      {nullptr, 0, 6, 0, 0, "SbinToElf: ERROR %s: the entry at code+0x6 is not in the code (6 bytes)\n"},
      {"__zav_module_inits", 0x40, 0, 0, 1,
       "SbinToElf: ERROR %s: __zav_module_inits at code+0x40 is not in the code (6 bytes)\n"},
      {"__zav_module_inits", 0x40, 0, 0, 0, nullptr},  // without -stub nothing calls it
      {"zav_runtime_init", 0x40, 0, 1, 1,
       "SbinToPe: ERROR %s: zav_runtime_init at code+0x40 is not in the code (6 bytes)\n"},
  };
  for (const auto& c : kCases) {
    SbinBuilder b = Minimal();
    b.h.entryOffset = c.headerEntry;
    if (c.symbol != nullptr) b.Symbol(c.symbol, kSbinKindFunction, kSbinGlobal, kSbinSectionCode, c.value, 0);
    if (c.symbol != nullptr && std::string(c.symbol) != "main")
      b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 0);
    std::filesystem::remove(Elf());
    const Written r = Write(Put(b), Elf(), c.symbol != nullptr ? "main" : nullptr, c.mode, c.stub);
    const std::string what = std::string(c.symbol != nullptr ? c.symbol : "header") + " " + std::to_string(c.mode);
    EXPECT_EQ(r.result, c.refusal == nullptr ? 1 : 0) << what << r.err;
    EXPECT_EQ(std::filesystem::exists(Elf()), c.refusal == nullptr) << what;
    if (c.refusal != nullptr) {
      char line[200];
      std::snprintf(line, sizeof line, c.refusal, (dir / "in.sbin").c_str());
      EXPECT_NE(r.err.find(line), std::string::npos) << what << r.err;
    }
  }
}

// Runs the writer in a death-test child whose address space holds only
// 64 MB more than it has mapped, and says on the error stream what the
// run answered and whether it found the entry at 0x20, then what it
// printed there.
void WriteInASmallAddressSpace(const std::string& sbin, const std::string& image, int64_t stub) {
  CapAddressSpace(64 << 8);
  const Written r = Write(sbin, image, "main", 0, stub);
  const bool found = r.out.find("SbinToElf: entry symbol 'main' resolved to offset 0x20\n") != std::string::npos;
  fprintf(stderr, "result %d, entry %s\n%s", static_cast<int>(r.result), found ? "found" : "not found",
          r.err.c_str());
  exit(0);
}

// A header may name counts and sizes that no file of its size holds: the
// writer reads what the file has and asks for no block of the named
// sizes, so a run in an address space far smaller than they are ends as
// a run with all the memory it wants: it finds its entry where the names
// the file holds name it, and a stub image's relocation table that is
// not there is refused as one that reads short.
TEST_F(ElfWriter, CountsPastTheFileAskForNoMemory) {
  GTEST_FLAG_SET(death_test_style, "fast");
  SbinBuilder b = Minimal();
  b.code.resize(0x40, 0xC3);
  b.data.assign(16, 0);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 4);
  b.Symbol("d", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 16);
  b.Reloc(0, 1, 1, kSbinSectionData);
  const struct {
    size_t field;
    uint32_t value;
    int64_t stub;
    const char* says;
  } kCases[] = {
      {40, 500000000, 1,
       "^result 0, entry not found\nSbinToElf: in '.*':\nSbinToElf: entry symbol 'main' not found\nSbinToElf: "
       "cannot read the relocation table of '.*' again\n$"},
      // The names lie past the tables the header names.
      {44, 500000000, 0,
       "^result 1, entry not found\nSbinToElf: in '.*':\nSbinToElf: entry symbol 'main' not found\n$"},
      {48, 0x7FFFFFFF, 0,
       "^result 1, entry not found\nSbinToElf: in '.*':\nSbinToElf: entry symbol 'main' not found\n$"},
      {52, 0xFFFFFFF0, 0, "^result 1, entry found\n$"},
  };
  for (const auto& c : kCases) {
    auto bytes = b.Bytes();
    if (c.field == 40) PutU32(bytes, 44, 500000000);  // both tables, as the relocation phases need them
    PutU32(bytes, c.field, c.value);
    WriteAll(dir / "in.sbin", bytes);
    EXPECT_EXIT(WriteInASmallAddressSpace(dir / "in.sbin", Elf(), c.stub), testing::ExitedWithCode(0), c.says)
        << c.field;
  }
}

TEST_F(ElfWriter, ShortWriteFailsTheRun) {
  const std::string in = Put(Minimal());
  Written r;
  WithFileSizeLimit(6000, [&] { r = Write(in, Elf()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElf: short write on '" + Elf() + "'\n");
  EXPECT_EQ(r.out.find("ELF written"), std::string::npos);
}

TEST_F(ElfWriter, BuildIdIsTheDigestOfTheImageWithTheFieldZero) {
  ASSERT_EQ(Write(Put(Minimal()), Elf()).result, 1);
  auto f = ReadAll(Elf());
  const std::vector<uint8_t> id(f.begin() + 1040, f.begin() + 1060);
  std::fill(f.begin() + 1040, f.begin() + 1060, 0);
  uint8_t digest[20];
  Sha1Digest(f.data(), f.size(), digest);
  EXPECT_EQ(id, std::vector<uint8_t>(digest, digest + 20));
  char text[41], again[41];
  ASSERT_EQ(maps::StampElfBuildId(Elf().c_str(), 1040, 0, text), 1);
  ASSERT_EQ(maps::StampElfBuildId(Elf().c_str(), 1040, 0, again), 1);
  EXPECT_STREQ(text, again);
  EXPECT_EQ(std::strlen(text), 40u);
  const std::string notes = ShellOutput("readelf -n " + Elf() + " 2>&1");
  EXPECT_NE(notes.find(std::string("Build ID: ") + text), std::string::npos) << notes;
  // A limit hashes only the bytes before it: what follows may change.
  ASSERT_EQ(maps::StampElfBuildId(Elf().c_str(), 1040, 2000, text), 1);
  auto g = ReadAll(Elf());
  g[3000] ^= 0xFF;
  WriteAll(Elf(), g);
  ASSERT_EQ(maps::StampElfBuildId(Elf().c_str(), 1040, 2000, again), 1);
  EXPECT_STREQ(text, again);
}

TEST_F(ElfWriter, FailedStampsLeaveTheImageIntact) {
  ASSERT_EQ(Write(Put(Minimal()), Elf()).result, 1);
  const auto before = ReadAll(Elf());
  char text[41] = "x";
  // Not a build-id note in front of the descriptor.
  EXPECT_EQ(maps::StampElfBuildId(Elf().c_str(), 1044, 0, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ReadAll(Elf()), before);
  // The id bytes cannot be written: nothing else is touched.
  WithFileSizeLimit(1000, [&] { EXPECT_EQ(maps::StampElfBuildId(Elf().c_str(), 1040, 0, text), 0); });
  EXPECT_EQ(ReadAll(Elf()), before);
  EXPECT_EQ(maps::StampElfBuildId((dir / "missing").c_str(), 1040, 0, text), 0);
}

TEST_F(ElfWriter, PeStackFrameLimitReportsEveryFunction) {
  SbinBuilder b;
  b.code.assign(0x200, 0x90);
  const uint8_t sub[] = {0x48, 0x81, 0xEC};
  std::memcpy(b.code.data() + 0x10, sub, 3);
  PutU32(b.code, 0x13, 0x18000);
  std::memcpy(b.code.data() + 0x110, sub, 3);
  PutU32(b.code, 0x113, 0x18008);
  std::memcpy(b.code.data() + 0x180, sub, 3);
  PutU32(b.code, 0x183, 0x80000000);
  b.Symbol("ok", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0, 0);
  b.Symbol("big", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x100, 0);
  b.Symbol("neg", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 0x170, 0);
  b.Reloc(0x1F0, 4, 0, kSbinSectionCode);
  Written r = Write(Put(b), Elf(), nullptr, 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, Named("SbinToElf: ERROR a 98312-byte stack frame at code+0x100 in a PE: larger than 98304 (the "
                         "Windows stack guard zone minus the handler path, T-WIN-EXC)\n"));
  b.symbols.erase(b.symbols.begin() + 1);
  r = Write(Put(b), Elf(), nullptr, 1);
  EXPECT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.err.find("stack frame"), std::string::npos);
}

std::string Text(const std::string& path) {
  const auto b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

TEST_F(ElfWriter, ImageMapWithoutStub) {
  SbinBuilder b = Minimal();
  b.h.bssSize = 0x40;
  const Written r = Write(Put(b), Elf());
  ASSERT_EQ(r.result, 1) << r.err;
  const auto at = r.out.find("ELF build-id ");
  ASSERT_NE(at, std::string::npos);
  const std::string id = r.out.substr(at + 13, 40);
  const uint64_t gap = elfpe::CodeToDataGap(6);
  const uint64_t end = 0x1000 + 6 + gap + 4096 + 2424 + 2048 + 5000;
  const uint64_t bss = (end + 4095) / 4096 * 4096;
  char expected[1024];
  std::snprintf(expected, sizeof expected,
                "ZAVMAP 1\nimage fmt=elf arch=x86_64 id=%s name=out.elf link_base=0x400000 code_base=0x401000 "
                "dbge=none\nseg name=text vaddr=0x400000 size=0x%llx fileoff=0x0 prot=rwx\n"
                "seg name=bss vaddr=0x%llx size=0x40 fileoff=0x%llx prot=rw\n"
                "mod idx=0 name=linked sbin=%s sbin_mod=1 code_vaddr=0x401000 code_size=0x6 data_vaddr=0x%llx "
                "data_size=0x0\nend\n",
                id.c_str(), static_cast<unsigned long long>(end), static_cast<unsigned long long>(0x400000 + bss),
                static_cast<unsigned long long>(bss), (dir / "in.sbin").c_str(),
                static_cast<unsigned long long>(kTextAddress + 6 + gap));
  EXPECT_EQ(Text(Elf() + ".emap"), expected);
}

// A path of the given length below the scratch folder, its folders made.
std::string LongPath(const Scratch& dir, size_t length) {
  std::string path = dir / "";
  while (length - path.size() > 200) {
    path += std::string(150, 'd');
    std::filesystem::create_directory(path);
    path += "/";
  }
  return path + std::string(length - path.size(), 'a');
}

TEST_F(ElfWriter, MapThatCannotBeWrittenIsAWarning) {
  const std::string tooLong = LongPath(dir, 1001);
  const Written r = Write(Put(Minimal()), tooLong);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "SbinToElf: WARNING " + tooLong + ".emap not written\n");
  EXPECT_FALSE(std::filesystem::exists(tooLong + ".emap"));
  const std::string longest = LongPath(dir, 1000);
  EXPECT_EQ(Write(Put(Minimal()), longest).err, "");
  EXPECT_TRUE(std::filesystem::exists(longest + ".emap"));
  // A map cut short by a full disk is reported as not written.
  WithFileSizeLimit(20, [&] {
    EXPECT_EQ(maps::WriteElfEmap(Elf().c_str(), "in.sbin", "0", "x86_64", 0x400000, 0x401000, nullptr, nullptr, 0, 0,
                                 0, 0, 0, 0),
              0);
  });
}

TEST_F(ElfWriter, StubImageBindsCopSlotsAndRebasesDebugData) {
  SbinBuilder b;
  b.code.assign(0x200, 0xC3);
  b.data.assign(8, 0);
  b.Symbol("ExecPlusEq_STRING$$v", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x120, 0);
  b.Symbol("ExecEq_INT", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, 0);
  // A debug section with one record in each table.
  std::vector<uint8_t> dbge(40 + 8 + 20 + 20, 0);
  PutU32(dbge, 0, 0x45474244);
  PutU32(dbge, 4, 2);
  PutU32(dbge, 8, 40);
  PutU32(dbge, 12, 1);
  PutU32(dbge, 16, 48);
  PutU32(dbge, 20, 1);
  PutU32(dbge, 24, 68);
  PutU32(dbge, 28, 1);
  PutU32(dbge, 40, 0x10);
  PutU32(dbge, 48 + 4, 0x20);
  PutU32(dbge, 68 + 12, 0x30);
  b.h.flags = kSbinFlagDebug;
  auto bytes = b.Bytes();
  bytes.insert(bytes.end(), dbge.begin(), dbge.end());
  WriteAll(dir / "in.sbin", bytes);
  const Written r = Write(dir / "in.sbin", Elf(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: resolved 1 COP slots to native functions\n"), std::string::npos) << r.out;
  const auto f = ReadAll(Elf());
  const uint64_t g = 4096, gap = elfpe::CodeToDataGap(0x200);
  const uint64_t exec = 0x1000 + g + 0x200 + gap + 8 + 4096;
  EXPECT_EQ(U64At(f, exec + 31 * 8), kTextAddress + g + 0x120);
  EXPECT_EQ(U64At(f, exec + 233 * 8), kTextAddress + g + 0x200 + 1);
  EXPECT_EQ(U64At(f, 24), kTextAddress);
  const uint64_t end = exec + 2424 + 2048 + 5000;
  ASSERT_EQ(f.size(), end + dbge.size());
  EXPECT_EQ(U32At(f, end + 40), 0x10u + g);
  EXPECT_EQ(U32At(f, end + 52), 0x20u + g);
  EXPECT_EQ(U32At(f, end + 80), 0x30u + g);
  EXPECT_EQ(U32At(f, end + 84), 0u);
  const std::string map = Text(Elf() + ".emap");
  EXPECT_NE(map.find("prot=rx\nseg name=data vaddr=0x"), std::string::npos) << map;
  EXPECT_NE(map.find("gap kind=entry vaddr=0x401000 size=0x1000\n"), std::string::npos) << map;
  char line[128];
  std::snprintf(line, sizeof line, "dbge in=image fileoff=0x%llx size=0x58\n", static_cast<unsigned long long>(end));
  EXPECT_NE(map.find(line), std::string::npos) << map;
  // The id covers the image without its debug section.
  auto image = f;
  image.resize(end);
  std::fill(image.begin() + 1040, image.begin() + 1060, 0);
  uint8_t digest[20];
  Sha1Digest(image.data(), image.size(), digest);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1040, f.begin() + 1060), std::vector<uint8_t>(digest, digest + 20));
}

// A damaged debug section whose counts claim far more rows than it holds
// is rebased as far as it reaches and carried on unchanged past that: the
// rows it holds move by G, nothing beyond them is touched, and the run
// does not walk the billions of rows its counts claim.
TEST_F(ElfWriter, DebugCountsPastTheSectionRebaseOnlyTheRowsItHolds) {
  SbinBuilder b;
  b.code.assign(0x200, 0xC3);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, 0);
  std::vector<uint8_t> dbge(40 + 8 + 20 + 20 + 3, 0);
  PutU32(dbge, 0, 0x45474244);
  PutU32(dbge, 4, 2);
  const uint32_t offsets[3] = {40, 48, 68};
  for (int t = 0; t < 3; ++t) {
    PutU32(dbge, 8 + 8 * t, offsets[t]);
    PutU32(dbge, 12 + 8 * t, 0xFFFFFFFF);
  }
  PutU32(dbge, 40, 0x10);
  PutU32(dbge, 48 + 4, 0x20);
  PutU32(dbge, 68 + 12, 0x30);
  PutU32(dbge, 68 + 16, 0x40);
  b.h.flags = kSbinFlagDebug;
  auto bytes = b.Bytes();
  bytes.insert(bytes.end(), dbge.begin(), dbge.end());
  WriteAll(dir / "in.sbin", bytes);
  const Written r = Write(dir / "in.sbin", Elf(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const auto f = ReadAll(Elf());
  ASSERT_GE(f.size(), dbge.size());
  const uint64_t end = f.size() - dbge.size();
  const uint32_t g = 4096;
  auto expected = dbge;
  // The first table's rows that lie in the section: at 40, then at 48,
  // 56, ... wherever a whole word fits; likewise the other two.
  for (uint64_t at = 40; at + 4 <= dbge.size(); at += 8) PutU32(expected, at, U32At(dbge, at) + g);
  for (uint64_t at = 48 + 4; at + 4 <= dbge.size(); at += 20) PutU32(expected, at, U32At(expected, at) + g);
  for (uint64_t row = 68; row + 12 + 4 <= dbge.size(); row += 20) {
    PutU32(expected, row + 12, U32At(expected, row + 12) + g);
    if (row + 16 + 4 <= dbge.size() && U32At(expected, row + 16) != 0)
      PutU32(expected, row + 16, U32At(expected, row + 16) + g);
  }
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + static_cast<int64_t>(end), f.end()), expected);
}

TEST_F(ElfWriter, LinkMapListsEverySymbol) {
  SbinBuilder b = Minimal();
  b.code.resize(0x80, 0xC3);
  b.data.assign(16, 0);
  b.h.bssSize = 8;
  b.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x40, 0x18);
  b.Symbol("d", kSbinKindData, kSbinLocal, kSbinSectionData, 8, 8);
  b.Symbol("_bss_anchor", kSbinKindData, kSbinLocal, kSbinSectionBss, 0, 0);
  b.symbols.push_back(SbinSymbol{9999, kSbinKindData, 0, kSbinSectionData, 0, 0});
  const std::string map = dir / "link.map";
  setenv("LINKMAP", map.c_str(), 1);
  const Written r = Write(Put(b), Elf());
  unsetenv("LINKMAP");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: LINKMAP written: " + map + " (4 symbols)\n"), std::string::npos) << r.out;
  const uint64_t gap = elfpe::CodeToDataGap(0x80);
  const uint64_t end = 0x1000 + 0x80 + gap + 16 + 4096 + 2424 + 2048 + 5000;
  char expected[512];
  std::snprintf(expected, sizeof expected, "0x401040 0x18 T E f\n0x%llx 0x8 D L d\n0x%llx 0x0 D L _bss_anchor\n0x%llx 0x0 D L ?\n",
                static_cast<unsigned long long>(kTextAddress + 0x80 + gap + 8),
                static_cast<unsigned long long>(0x400000 + (end + 4095) / 4096 * 4096),
                static_cast<unsigned long long>(kTextAddress + 0x80 + gap));
  EXPECT_EQ(Text(map), expected);
  const Written quiet = Write(Put(b), Elf());
  EXPECT_EQ(quiet.out.find("LINKMAP"), std::string::npos);
}

TEST_F(ElfWriter, EntryFunctionsChooseTheMode) {
  SbinBuilder arm = Minimal();
  arm.h.arch = kSbinArchArm64;
  const std::string in = Put(arm);
  for (const int64_t mode : {0, 1}) {
    const Written r = Write(in, Elf(), nullptr, mode);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "SbinToElfArm64: entry symbol '(first)' not found\n");
  }
  const std::string x64 = Put(Minimal());
  Written r;
  r.out = zav_test::Capture(1, [&] {
    r.err = zav_test::Capture(2, [&] { r.result = elfpe::SbinToPe(x64.c_str(), Elf().c_str(), nullptr, 0); });
  });
  EXPECT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("PE written: " + Elf() + " (image "), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(Elf())[0], 'M');
  r.out = zav_test::Capture(1, [&] { r.result = elfpe::SbinToElfDefault(x64.c_str(), Elf().c_str()); });
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(U64At(ReadAll(Elf()), 24), kTextAddress);
}

TEST_F(ElfWriter, StubImageDataPointersGetTheImageBases) {
  SbinBuilder b;
  b.code.assign(0x1F00, 0xC3);
  b.data.assign(0x40, 0);
  b.h.bssSize = 0x10;
  b.data[0x00] = 0x10;  // a data pointer
  b.data[0x08] = 0x20;  // a function-table entry
  b.data[0x38] = 0x30;  // a data pointer in the last word
  b.data[0x10] = 0x04;  // a data pointer into the bss
  b.Symbol("_data_anchor", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 0x40);
  b.Symbol("_bss_anchor", kSbinKindData, kSbinLocal, kSbinSectionBss, 0, 0);
  b.Reloc(0x00, 1, 0, kSbinSectionData).Reloc(0x08, 5, 0, kSbinSectionData);
  b.Reloc(0x38, 1, 0, kSbinSectionData).Reloc(0x39, 1, 0, kSbinSectionData);
  b.Reloc(0x10, 1, 1, kSbinSectionData).Reloc(0x20, 1, 0, kSbinSectionCode);
  b.data[0x18] = 0x08;  // two records on one site add the base twice
  b.Reloc(0x18, 1, 0, kSbinSectionData).Reloc(0x18, 1, 0, kSbinSectionData);
  for (const int64_t stub : {0, 1}) {
    const Written r = Write(Put(b), Elf(), nullptr, 0, stub);
    ASSERT_EQ(r.result, 1) << r.err;
    const auto f = ReadAll(Elf());
    const uint64_t g = stub != 0 ? 0x1000 : 0;
    const uint64_t codeBase = kTextAddress + g, dataBase = codeBase + 0x2000;
    const uint64_t end = 0x1000 + g + 0x2000 + 0x40 + 4096 + 2424 + 2048 + 5000;
    const uint64_t bss = elfpe::kImageBase + (end + 4095) / 4096 * 4096;
    const uint64_t at = 0x1000 + g + 0x2000;
    EXPECT_EQ(U64At(f, at + 0x10), bss + 4) << stub;
    if (stub == 0) {
      EXPECT_EQ(U64At(f, at), 0x10u);
      EXPECT_EQ(U64At(f, at + 8), 0x20u);
      EXPECT_EQ(r.out.find("data-section ABS64"), std::string::npos);
      continue;
    }
    EXPECT_EQ(U64At(f, at), dataBase + 0x10);
    EXPECT_EQ(U64At(f, at + 8), codeBase + 0x20);
    EXPECT_EQ(U64At(f, at + 0x38), dataBase + 0x30);
    EXPECT_EQ(U64At(f, at + 0x18), 2 * dataBase + 0x08);
    EXPECT_NE(r.out.find("SbinToElf: applied 5 data-section ABS64 relocs (data pointers)\n"
                         "SbinToElf: applied 1 data-section CODE_BASE relocs (fn_table function vaddrs)\n"),
              std::string::npos)
        << r.out;
  }
}

// A PE image takes a thread-local reference only behind mov reg, fs:[0];
// an ELF image takes any.
TEST_F(ElfWriter, PeThreadLocalReferencesNeedTheThreadPointerLoad) {
  const struct {
    std::vector<uint8_t> code;
    bool accepted;
  } kForms[] = {
      // mov rax, fs:[0]; mov rcx, [rax+disp32]
      {{0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8B, 0x88, 0, 0, 0, 0}, true},
      // mov r12, fs:[0]; mov rax, [r12+disp32]
      {{0x64, 0x4C, 0x8B, 0x24, 0x25, 0, 0, 0, 0, 0x49, 0x8B, 0x84, 0x24, 0, 0, 0, 0}, true},
      // mov rax, fs:[0]; mov rcx, [rdx+disp32]
      {{0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8B, 0x8A, 0, 0, 0, 0}, false},
  };
  for (const auto& f : kForms) {
    SbinBuilder b;
    b.code = f.code;
    b.code.resize(b.code.size() + 8, 0xC3);
    b.data.assign(8, 0);
    b.Symbol("t", kSbinKindTls, kSbinLocal, kSbinSectionData, 0, 8);
    const uint32_t site = f.code.size() - 4;
    b.Reloc(site, 7, 0, kSbinSectionCode);
    Written r = Write(Put(b), Elf(), nullptr, 1);
    EXPECT_EQ(r.result, f.accepted ? 1 : 0);
    char refused[256];
    std::snprintf(refused, sizeof refused,
                  "SbinToElf: ERROR tls reference at code+0x%x is not `mov reg, fs:[0]` + an instruction based on "
                  "that reg: no PE form (an inline assembler operand on a tls variable?)\n",
                  site);
    EXPECT_EQ(r.err.find(refused) != std::string::npos, !f.accepted) << r.err;
    EXPECT_NE(r.out.find("SbinToElf: PT_TLS image 16 bytes (1 tls slots), 1 tls references\n"), std::string::npos);
    r = Write(Put(b), Elf());
    EXPECT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(static_cast<int32_t>(U32At(CodeOf(site + 4), site)), -16);
    EXPECT_EQ(CodeOf(1)[0], 0x64) << "an ELF image keeps the fs prefix";
  }
}

// A linked program whose call of a missing function is bound to a trap
// stub: the image runs natively and ends with status 127.
TEST_F(ElfWriter, TrapBoundImportEndsTheImageWith127) {
  SbinBuilder main;
  // nop; nop; call ext; mov eax, 5; mov [r13+0x18], rax; ret
  main.code = {0x90, 0x90, 0xE8, 0, 0, 0, 0, 0xB8, 0x05, 0, 0, 0, 0x49, 0x89, 0x45, 0x18, 0xC3};
  main.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, main.code.size());
  main.Import("ext", kSbinKindFunction | kImportPcrel, 3);
  SbinBuilder trap;
  // mov edi, 127; mov eax, 231 (exit_group); syscall
  trap.code = {0xBF, 0x7F, 0, 0, 0, 0xB8, 0xE7, 0, 0, 0, 0x0F, 0x05};
  trap.Symbol("platform_unresolved_import$$pc", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 12);
  const std::string a = dir / "a.sbin", b = dir / "b.sbin", linked = dir / "linked.sbin";
  WriteAll(a, main.Bytes());
  WriteAll(b, trap.Bytes());
  const LinkRun link = Link({a, b}, linked);
  ASSERT_EQ(link.result, 1) << link.err;
  const Written r = Write(linked, Elf(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(system((Elf() + " > /dev/null 2>&1").c_str()) >> 8, 127) << link.err << r.out;
  // Without the missing call the same image ends with the entry's result.
  std::fill(main.code.begin() + 2, main.code.begin() + 7, 0x90);
  main.imports.clear();
  WriteAll(a, main.Bytes());
  ASSERT_EQ(Link({a, b}, linked).result, 1);
  ASSERT_EQ(Write(linked, Elf(), "main", 0, 1).result, 1);
  EXPECT_EQ(system(Elf().c_str()) >> 8, 5);
}

// A stand-alone image reaches its thread-local variables through fs:[0]
// from the start: the start-up code gives the main thread its block, a
// copy of the TLS image.
TEST_F(ElfWriter, StubImageReadsAndWritesItsThreadLocals) {
  SbinBuilder b;
  // mov rax, fs:[0]; mov ecx, [rax+t]; add ecx, 5; mov [rax+t], ecx;
  // mov rax, fs:[0]; mov eax, [rax+t]; mov [r13+0x18], rax; ret
  b.code = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x8B, 0x88, 0, 0, 0, 0, 0x83, 0xC1, 0x05, 0x89, 0x88, 0, 0,
            0,    0,    0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x8B, 0x80, 0, 0, 0, 0, 0x49, 0x89, 0x45, 0x18, 0xC3};
  b.data = {7, 0, 0, 0, 0, 0, 0, 0};
  b.Symbol("t", kSbinKindTls, kSbinLocal, kSbinSectionData, 0, 8);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, b.code.size());
  for (const uint32_t site : {11u, 20u, 35u}) b.Reloc(site, 7, kSbinNoSymbol, kSbinSectionCode);
  const Written r = Write(Put(b), Elf(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(system((Elf() + " > /dev/null 2>&1").c_str()) >> 8, 12) << r.out;
}

}  // namespace
}  // namespace zav::link::test

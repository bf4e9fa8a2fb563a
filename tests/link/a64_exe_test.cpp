// The AArch64 executable writer on hand-made ARM64 SBIN objects: the
// image's headers, segments and start code, the choice of entry and of the
// initialiser chain, the refusals, the build-id and map, and images that
// run under qemu-aarch64-static and exit with their results.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "link/elfpe/elfpe.h"
#include "link/sbin_bytes.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link::test {
namespace {

constexpr uint32_t kNop = 0xD503201F;

struct Written {
  int64_t result = 0;
  std::string out, err;
};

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

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).find(tool) != std::string::npos; }

uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) { return SbinGet32(b.data(), at); }
uint64_t U64At(const std::vector<uint8_t>& b, size_t at) { return SbinGet64(b.data(), at); }

void Words(SbinBuilder& b, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.code.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

SbinBuilder Arm() {
  SbinBuilder b;
  b.h.arch = kSbinArchArm64;
  return b;
}

// main reads the data word counter, doubles it through a call of twice
// and leaves the result in the context's result slot; the initialiser
// chain adds 5 to counter first. counter starts at 16, so the run gives
// 42 with the chain and 32 without it.
SbinBuilder Program(bool withChain) {
  SbinBuilder b = Arm();
  Words(b, {0xA9BF7BFD,    // 0: stp x29, x30, [sp, #-16]!
            0x90000009,    // 4: adrp x9, counter
            0x91000129,    // 8: add x9, x9, #:lo12:counter
            0xF9400120,    // 12: ldr x0, [x9]
            0x94000000,    // 16: bl twice
            0xF9000EA0,    // 20: str x0, [x21, #0x18]
            0xA8C17BFD,    // 24: ldp x29, x30, [sp], #16
            0xD65F03C0,    // 28: ret
            0x8B000000,    // 32 twice: add x0, x0, x0
            0xD65F03C0,    // 36: ret
            0x90000009,    // 40 chain: adrp x9, counter
            0x91000129,    // 44: add x9, x9, #:lo12:counter
            0xF940012A,    // 48: ldr x10, [x9]
            0x9100154A,    // 52: add x10, x10, #5
            0xF900012A,    // 56: str x10, [x9]
            0xD65F03C0});  // 60: ret
  b.data = {16, 0, 0, 0, 0, 0, 0, 0};
  b.Symbol("main$$i", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 32);
  b.Symbol("twice$$ii", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 32, 8);
  b.Symbol("counter", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  if (withChain) b.Symbol("__zav_module_inits", kSbinKindFunction, kSbinLocal, kSbinSectionCode, 40, 24);
  b.Reloc(4, kRelocRipData, 2, kSbinSectionCode);
  b.Reloc(40, kRelocRipData, 2, kSbinSectionCode);
  b.Import("twice$$ii", kImportPcrel | kSbinKindFunction, 16);
  return b;
}

class A64Exe : public ::testing::Test {
 protected:
  Scratch dir;
  std::string Put(const SbinBuilder& b, const std::string& name = "in.sbin") {
    const std::string path = dir / name;
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string Elf() const { return dir / "out.elf"; }
  Written Write(const std::string& sbin, const char* entry = nullptr, int64_t mode = 0) {
    Written r;
    r.out = zav_test::Capture(1, [&] {
      r.err = zav_test::Capture(2, [&] { r.result = elfpe::SbinToElfPe(sbin.c_str(), Elf().c_str(), entry, 0, mode); });
    });
    return r;
  }
  Written WriteArm(const std::string& sbin, const std::string& out, const char* entry = nullptr) {
    Written r;
    r.out = zav_test::Capture(1, [&] {
      r.err = zav_test::Capture(2, [&] { r.result = elfpe::SbinToElfArm64(sbin.c_str(), out.c_str(), entry); });
    });
    return r;
  }
  uint32_t StubWord(int i) const { return U32At(ReadAll(Elf()), 0x10000 + 4 * i); }
};

TEST_F(A64Exe, HeadersSegmentsAndStartCode) {
  const Written r = Write(Put(Program(true)));
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(stat(Elf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const auto f = ReadAll(Elf());
  // Data after the text segment's one 64 KiB step, its zero tail after it.
  ASSERT_EQ(f.size(), 0x20000u + 8);
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  EXPECT_EQ(std::memcmp(f.data(), ident, 16), 0);
  EXPECT_EQ(U16At(f, 16), 2);
  EXPECT_EQ(U16At(f, 18), 183);
  EXPECT_EQ(U32At(f, 20), 1u);
  EXPECT_EQ(U64At(f, 24), 0x410000u);
  EXPECT_EQ(U64At(f, 32), 64u);
  EXPECT_EQ(U64At(f, 40), 0u);
  EXPECT_EQ(U16At(f, 52), 64);
  EXPECT_EQ(U16At(f, 54), 56);
  EXPECT_EQ(U16At(f, 56), 3);
  EXPECT_EQ(U16At(f, 58) | U16At(f, 60) | U16At(f, 62), 0);
  const struct {
    uint32_t type, flags;
    uint64_t offset, address, fileSize, memorySize, align;
  } kHeaders[] = {{1, 5, 0, 0x400000, 0x10000 + 64 + 64, 0x10000 + 64 + 64, 0x10000},
                  {1, 6, 0x20000, 0x420000, 8, 4096 + 0x4000, 0x10000},
                  {4, 4, 0x400, 0x400400, 36, 36, 4}};
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = 64 + 56 * i;
    EXPECT_EQ(U32At(f, at), kHeaders[i].type) << i;
    EXPECT_EQ(U32At(f, at + 4), kHeaders[i].flags) << i;
    EXPECT_EQ(U64At(f, at + 8), kHeaders[i].offset) << i;
    EXPECT_EQ(U64At(f, at + 16), kHeaders[i].address) << i;
    EXPECT_EQ(U64At(f, at + 24), kHeaders[i].address) << i;
    EXPECT_EQ(U64At(f, at + 32), kHeaders[i].fileSize) << i;
    EXPECT_EQ(U64At(f, at + 40), kHeaders[i].memorySize) << i;
    EXPECT_EQ(U64At(f, at + 48), kHeaders[i].align) << i;
  }
  EXPECT_EQ(U32At(f, 0x400), 4u);
  EXPECT_EQ(U32At(f, 0x404), 20u);
  EXPECT_EQ(U32At(f, 0x408), 3u);
  EXPECT_EQ(std::memcmp(f.data() + 0x40C, "GNU", 4), 0);
  // The context lies at 0x421000, the code at 0x410040, the chain at code+40.
  const uint32_t kStub[16] = {0xB0000095, 0x910002B5, 0xF94003E9, 0xF90162A9, 0x910023E9, 0xF90166A9,
                              0x90000009, 0x91010129, 0xF90146A9, 0x94000011, 0x94000006, 0xF9400EA0,
                              0xD2800BC8, 0xD4000001, kNop,       kNop};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(StubWord(i), kStub[i]) << i;
  // The linked code: counter's page and offset, the call of twice.
  EXPECT_EQ(U32At(f, 0x10040 + 4), 0x90000089u);  // adrp x9, 0x420000
  EXPECT_EQ(U32At(f, 0x10040 + 8), 0x91000129u);
  EXPECT_EQ(U32At(f, 0x10040 + 16), 0x94000004u);
  EXPECT_EQ(U64At(f, 0x20000), 16u);
  EXPECT_NE(r.out.find("ELF (AArch64) written: " + Elf() + " (entry (first) @ code+0x0, 64 code bytes, 8 data bytes)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(A64Exe, ReadersAcceptTheImage) {
  ASSERT_EQ(Write(Put(Program(true))).result, 1);
  if (Have("readelf")) {
    int status = -1;
    const std::string text = Shell("readelf -a -W '" + Elf() + "'", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_NE(text.find("AArch64"), std::string::npos) << text;
    EXPECT_NE(text.find("EXEC (Executable file)"), std::string::npos) << text;
    EXPECT_NE(text.find("NT_GNU_BUILD_ID"), std::string::npos) << text;
  }
  if (Have("llvm-readobj")) {
    int status = -1;
    const std::string text = Shell("llvm-readobj --file-headers --program-headers '" + Elf() + "'", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    EXPECT_NE(text.find("EM_AARCH64"), std::string::npos) << text;
    EXPECT_NE(text.find("Entry: 0x410000"), std::string::npos) << text;
    EXPECT_NE(text.find("PT_NOTE"), std::string::npos) << text;
  }
}

TEST_F(A64Exe, BuildIdAndMap) {
  const Written r = Write(Put(Program(false)));
  ASSERT_EQ(r.result, 1) << r.err;
  const auto at = r.out.find("ELF build-id ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string id = r.out.substr(at + 13, 40);
  const auto f = ReadAll(Elf());
  std::string stamped;
  char hex[3];
  for (size_t i = 0; i < 20; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", f[0x410 + i]);
    stamped += hex;
  }
  EXPECT_EQ(stamped, id);
  const auto map = ReadAll(Elf() + ".emap");
  const std::string expected = "ZAVMAP 1\nimage fmt=elf arch=arm64 id=" + id +
                               " name=out.elf link_base=0x400000 code_base=0x410000 dbge=none\n"
                               "seg name=text vaddr=0x400000 size=0x10080 fileoff=0x0 prot=rx\n"
                               "seg name=data vaddr=0x420000 size=0x5000 fileoff=0x20000 prot=rw\n"
                               "mod idx=0 name=linked sbin=" +
                               (dir / "in.sbin") +
                               " sbin_mod=1 code_vaddr=0x410040 code_size=0x40 data_vaddr=0x420000 data_size=0x8\n"
                               "gap kind=entry vaddr=0x410000 size=0x40\nend\n";
  EXPECT_EQ(std::string(map.begin(), map.end()), expected);
}

TEST_F(A64Exe, EntryChoice) {
  SbinBuilder b = Program(false);
  // A function whose name only begins with the entry name counts; the
  // first one in the table wins.
  b.symbols.insert(b.symbols.begin(), SbinSymbol{b.Name("mainly"), kSbinKindFunction, 1, 0, 36, 4});
  for (SbinReloc& x : b.relocs) ++x.symbol;
  Written r = Write(Put(b), "main");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(StubWord(10), 0x94000000u | (0x410040 + 36 - 0x410028) / 4);
  EXPECT_NE(r.out.find("(entry main @ code+0x24, 64 code bytes, 8 data bytes)"), std::string::npos) << r.out;
  r = Write(Put(b), "twice$$");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(StubWord(10), 0x94000000u | (0x410040 + 32 - 0x410028) / 4);
  // Data symbols are never the entry.
  SbinBuilder d = Arm();
  Words(d, {0xD65F03C0, 0xD65F03C0});
  d.data.assign(8, 0);
  d.Symbol("main_data", kSbinKindData, 1, kSbinSectionData, 0, 8);
  d.Symbol("g", kSbinKindFunction, 1, kSbinSectionCode, 4, 4);
  r = Write(Put(d), "main");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: entry symbol 'main' not found\n");
  r = Write(Put(d));
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(StubWord(10), 0x94000000u | (0x410044 - 0x410028) / 4);
}

TEST_F(A64Exe, InitialiserChainCall) {
  const uint32_t kPrologue[] = {0xF81F0FFE, 0xF85F07FE, 0xD65F03C0};  // str x30, [sp, #-16]!; ldr; ret
  const struct {
    const char* name;
    uint64_t entry;
    bool chainSymbol;
    uint32_t word9;
  } kCases[] = {
      // Entry at 0: the prologue there is the entry's own, no chain.
      {"entry at 0", 0, false, kNop},
      // Entry elsewhere: the bare prologue at 0 is the chain.
      {"prologue chain", 12, false, 0x94000000u | (0x410040 - 0x410024) / 4},
      // The named chain wins wherever it is.
      {"named chain", 0, true, 0x94000000u | (0x410040 + 16 - 0x410024) / 4},
  };
  for (const auto& c : kCases) {
    SbinBuilder b = Arm();
    Words(b, {kPrologue[0], kPrologue[1], kPrologue[2], 0xD65F03C0, 0xD65F03C0});
    b.Symbol("main", kSbinKindFunction, 1, kSbinSectionCode, c.entry, 4);
    if (c.chainSymbol) b.Symbol("__zav_module_inits", kSbinKindFunction, 0, kSbinSectionCode, 16, 4);
    const Written r = Write(Put(b), "main");
    ASSERT_EQ(r.result, 1) << c.name << r.err;
    EXPECT_EQ(StubWord(9), c.word9) << c.name;
  }
}

TEST_F(A64Exe, SegmentEdges) {
  // No data and no bss: an empty data segment with the context in memory
  // only, and the file ends where the data would start.
  SbinBuilder empty = Arm();
  Words(empty, {0xD65F03C0});
  empty.Symbol("main", kSbinKindFunction, 1, 0, 0, 4);
  ASSERT_EQ(Write(Put(empty)).result, 1);
  auto f = ReadAll(Elf());
  EXPECT_EQ(f.size(), 0x20000u);
  EXPECT_EQ(U64At(f, 120 + 8), 0x20000u);
  EXPECT_EQ(U64At(f, 120 + 32), 0u);
  EXPECT_EQ(U64At(f, 120 + 40), 0x4000u);
  // Code of 65472 bytes fills the text's second 64 KiB step exactly.
  SbinBuilder full = Arm();
  full.code.assign(65472, 0);
  full.data = {1, 2, 3, 4};
  full.h.bssSize = 5000;
  full.Symbol("main", kSbinKindFunction, 1, 0, 0, 4);
  ASSERT_EQ(Write(Put(full)).result, 1);
  f = ReadAll(Elf());
  ASSERT_EQ(f.size(), 0x20000u + 4);
  EXPECT_EQ(U64At(f, 64 + 32), 0x20000u);
  EXPECT_EQ(U64At(f, 120 + 8), 0x20000u);
  EXPECT_EQ(U64At(f, 120 + 16), 0x420000u);
  EXPECT_EQ(U64At(f, 120 + 40), 8192u + 0x4000);
  EXPECT_EQ(f[0x20002], 3);
  // The context lies after data and bss: 0x422000.
  EXPECT_EQ(StubWord(0), 0x90000000u | 2u << 29 | 4u << 5 | 21u);
}

TEST_F(A64Exe, ExistingOutputIsReplaced) {
  WriteAll(Elf(), std::vector<uint8_t>(0x40000, 0xAA));
  ASSERT_EQ(Write(Put(Program(true))).result, 1);
  const auto f = ReadAll(Elf());
  EXPECT_EQ(f.size(), 0x20008u);
  EXPECT_EQ(f[0x500], 0);
}

TEST_F(A64Exe, BothModesWriteTheElfImage) {
  const std::string in = Put(Program(true));
  for (const int64_t mode : {0, 1}) {
    std::filesystem::remove(Elf());
    const Written r = Write(in, nullptr, mode);
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(U16At(ReadAll(Elf()), 18), 183) << mode;
  }
}

TEST_F(A64Exe, Refusals) {
  const std::string none = "SbinToElfArm64: entry symbol '(first)' not found\n";
  const std::string relocs =
      "SbinToElfArm64: 1 relocations other than code RELOC_RIP_DATA (absolute pointers need load-time rebasing: not "
      "supported yet)\n";
  struct Case {
    const char* name;
    SbinBuilder b;
    std::string err;
  };
  std::vector<Case> cases;
  cases.push_back({"no function", Arm(), none});
  for (const uint32_t kind : {kRelocAbs64, kRelocCodeBase}) {
    SbinBuilder b = Program(true);
    b.Reloc(0, kind, kSbinNoSymbol, kSbinSectionData);
    cases.push_back({kind == kRelocAbs64 ? "data pointer" : "code base", b, relocs});
  }
  {
    SbinBuilder b = Program(true);
    b.Reloc(4, kRelocTlsLe, 2, kSbinSectionCode);
    cases.push_back({"thread-local", b, relocs});
  }
  {
    SbinBuilder b = Program(true);
    b.Reloc(0, kRelocRipData, 2, kSbinSectionData);
    cases.push_back({"data-site reference", b, relocs});
  }
  {
    SbinBuilder b = Program(true);
    b.Import("puts", kImportPcrel | kSbinKindFunction, 0);
    b.code[0] = 0;
    b.code[1] = 0;
    b.code[2] = 0;
    b.code[3] = 0x94;
    cases.push_back({"C import", b,
                     "SbinToElfArm64: unresolved PCREL import 'puts' at code+0x0 (not defined in this module)\n"});
  }
  {
    // A call of a function that no module defines, as the compiler leaves
    // it (its BL at its own address): named as the x86-64 writer names it.
    SbinBuilder b = Program(true);
    b.imports[0].flags = kSbinKindFunction;
    cases.push_back({"call of an undefined function", b,
                     "SbinToElfArm64: ERROR " + (dir / "in.sbin") +
                         " calls twice (code 0x10), which no module of it defines: link the module that defines it "
                         "first (-sbin with every module)\n"});
  }
  {
    SbinBuilder b = Program(true);
    b.symbols[0].value = 64;
    cases.push_back({"entry past the code", b,
                     "SbinToElfArm64: entry symbol '(first)' at code+0x40 is not in the code\n"});
  }
  {
    SbinBuilder b = Program(true);
    b.symbols[3].value = 0x1000;
    cases.push_back({"chain past the code", b,
                     "SbinToElfArm64: initialiser chain at code+0x1000 is not in the code\n"});
  }
  {
    SbinBuilder b = Program(true);
    b.h.bssSize = 0xFFFFF000;
    cases.push_back({"too large", b,
                     "SbinToElfArm64: the image of '" + (dir / "in.sbin") + "' would span more than 4 GiB\n"});
  }
  for (const Case& c : cases) {
    std::filesystem::remove(Elf());
    const Written r = Write(Put(c.b));
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Elf())) << c.name;
  }
}

TEST_F(A64Exe, InputAndOutputFailures) {
  Written r = WriteArm(dir / "missing.sbin", Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: cannot open '" + (dir / "missing.sbin") + "'\n");
  auto bytes = Program(true).Bytes();
  bytes[0] = 'X';
  WriteAll(dir / "magic.sbin", bytes);
  r = WriteArm(dir / "magic.sbin", Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: bad magic\n");
  SbinBuilder x64 = Program(true);
  x64.h.arch = kSbinArchX64;
  r = WriteArm(Put(x64), Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: arch 1 not ARM64\n");
  // A header whose tables run past the file is refused before they are read.
  bytes = Program(true).Bytes();
  bytes.resize(bytes.size() - 4);
  WriteAll(dir / "short.sbin", bytes);
  r = WriteArm(dir / "short.sbin", Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: '" + (dir / "short.sbin") + "' is shorter than its header says\n");
  bytes = Program(true).Bytes();
  bytes[16 + 5] = 1;  // code size beyond 32 bits
  WriteAll(dir / "wide.sbin", bytes);
  r = WriteArm(dir / "wide.sbin", Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: '" + (dir / "wide.sbin") + "' is shorter than its header says\n");
  WriteAll(dir / "tiny.sbin", std::vector<uint8_t>(10, 0));
  r = WriteArm(dir / "tiny.sbin", Elf());
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: short read on '" + (dir / "tiny.sbin") + "'\n");
  EXPECT_FALSE(std::filesystem::exists(Elf()));
  // An output that cannot be opened.
  const std::string in = Put(Program(true));
  r = WriteArm(in, dir / "no/such/dir/out.elf");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: cannot write '" + (dir / "no/such/dir/out.elf") + "'\n");
  // A write that falls short is a failure, not a written image.
  WithFileSizeLimit(0x8000, [&] { r = WriteArm(in, Elf()); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElfArm64: short write on '" + Elf() + "'\n");
  EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
}

TEST_F(A64Exe, MapFailureIsOnlyAWarning) {
  std::filesystem::create_directory(Elf() + ".emap");
  const Written r = Write(Put(Program(true)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.err, "SbinToElfArm64: WARNING " + Elf() + ".emap not written\n");
  EXPECT_NE(r.out.find("ELF (AArch64) written"), std::string::npos);
}

// Run under qemu: the chain, the data word, the call and the result slot;
// argc and argv from the stack the kernel gave.
TEST_F(A64Exe, ImagesRunUnderQemu) {
  if (!Have("qemu-aarch64-static")) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  ASSERT_EQ(Write(Put(Program(true))).result, 1);
  int status = -1;
  Shell("qemu-aarch64-static '" + Elf() + "'", &status);
  EXPECT_EQ(status, 42);
  ASSERT_EQ(Write(Put(Program(false))).result, 1);
  Shell("qemu-aarch64-static '" + Elf() + "'", &status);
  EXPECT_EQ(status, 32);
  SbinBuilder args = Arm();
  Words(args, {0xF94162A0,    // ldr x0, [x21, #0x2c0]: argc
               0xF94166A9,    // ldr x9, [x21, #0x2c8]: argv
               0xF9400529,    // ldr x9, [x9, #8]: argv[1]
               0x39400129,    // ldrb w9, [x9]
               0x8B090000,    // add x0, x0, x9
               0xF9000EA0,    // str x0, [x21, #0x18]
               0xD65F03C0});  // ret
  args.Symbol("main", kSbinKindFunction, 1, 0, 0, 28);
  ASSERT_EQ(Write(Put(args)).result, 1);
  Shell("qemu-aarch64-static '" + Elf() + "' A b c", &status);
  EXPECT_EQ(status, 4 + 'A');
}

}  // namespace
}  // namespace zav::link::test

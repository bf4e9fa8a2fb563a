// The start-up code of stub-mode images on hand-made SBIN objects: its
// bytes as objdump reads them, the order in which it runs the runtime
// initialiser, the module initialisers and the entry, stub initialisation
// and its slots, and the checks that refuse what it cannot start.
#include <stdlib.h>

#include <cstdio>

#include "link/elfpe/detail/run.h"
#include "link/elfpe/elfpe.h"
#include "tests/link/image_writer_fixture.h"

namespace zav::link::test {
namespace {

using elfpe::kTextAddress;

constexpr uint64_t kPage = 4096;

// mov qword [r15], 3; ret
const std::vector<uint8_t> kRuntimeInit = {0x49, 0xC7, 0x07, 0x03, 0x00, 0x00, 0x00, 0xC3};
// [r15] = [r15] * 4 + 1: mov rax, [r15]; lea rax, [rax*4+1]; mov [r15], rax; ret
const std::vector<uint8_t> kChain = {0x49, 0x8B, 0x07, 0x48, 0x8D, 0x04, 0x85, 0x01,
                                     0x00, 0x00, 0x00, 0x49, 0x89, 0x07, 0xC3};
// result = [r15] + the argument count in the frame area:
// mov rax, [r15]; add rax, [r14+32]; mov [r13+0x18], rax; ret
const std::vector<uint8_t> kMain = {0x49, 0x8B, 0x07, 0x49, 0x03, 0x46, 0x20, 0x49, 0x89, 0x45, 0x18, 0xC3};

// Runtime initialiser at 0x10, the chain at 0x20, main at 0x40, 8 bytes of
// data: run as a stub image it exits with 3 * 4 + 1 + argc.
SbinBuilder Initialisers() {
  SbinBuilder b;
  b.code.assign(0x60, 0xC3);
  std::copy(kRuntimeInit.begin(), kRuntimeInit.end(), b.code.begin() + 0x10);
  std::copy(kChain.begin(), kChain.end(), b.code.begin() + 0x20);
  std::copy(kMain.begin(), kMain.end(), b.code.begin() + 0x40);
  b.data.assign(8, 0x11);
  b.Symbol("zav_runtime_init$$1", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, 8);
  b.Symbol("__zav_module_inits", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 15);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x40, 12);
  return b;
}

// The distance of slot k's cell from slot 0's in cells, plus how far slot
// 0's third cell word lies from the data address and its first word: k
// when the cells are in place. The slots lie in the global block that the
// context's module data word names.
std::vector<uint8_t> CellProbe(uint32_t slot0, uint32_t slotK) {
  std::vector<uint8_t> c = {0x49, 0x8B, 0xB5, 0xE8, 0x01, 0x00, 0x00,  // mov rsi, [r13 + 0x1E8]
                            0x48, 0x8B, 0x86, 0, 0, 0, 0,  // mov rax, [rsi + slotK]
                            0x48, 0x8B, 0x8E, 0, 0, 0, 0,  // mov rcx, [rsi + slot0]
                            0x48, 0x29, 0xC8,              // sub rax, rcx
                            0x48, 0xC1, 0xE8, 0x05,        // shr rax, 5
                            0x48, 0x8B, 0x51, 0x10,        // mov rdx, [rcx+16]
                            0x4C, 0x29, 0xFA,              // sub rdx, r15
                            0x48, 0x01, 0xD0,              // add rax, rdx
                            0x48, 0x03, 0x01,              // add rax, [rcx]
                            0x49, 0x89, 0x45, 0x18,        // mov [r13+0x18], rax
                            0xC3};
  PutU32(c, 10, slotK);
  PutU32(c, 17, slot0);
  return c;
}

class StubImage : public ::testing::Test {
 protected:
  Scratch dir;
  void TearDown() override { unsetenv("STUBINIT_ON"); }
  std::string Put(const SbinBuilder& b) {
    const std::string path = dir / "in.sbin";
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string Image() const { return dir / "out.elf"; }
  // The generated code and what follows, as objdump reads it at its address.
  std::string Disassembly(uint64_t from, uint64_t to) const {
    char range[160];
    std::snprintf(range, sizeof range, " --start-address=0x%llx --stop-address=0x%llx ",
                  static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
    return Shell("objdump -D -b binary -m i386:x86-64 --adjust-vma=0x400000" + std::string(range) + "'" + Image() +
                 "'");
  }
  int Run(const std::string& args = "") const {
    const int status = system(("'" + Image() + "'" + args).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

uint64_t Count(const std::string& text, const std::string& what) {
  uint64_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(StubImage, StartUpCodeInItsElfForm) {
  const Written r = Write(Put(Initialisers()), Image(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: zav_runtime_init resolved to offset 0x10 (pre-call)\n"), std::string::npos);
  const auto f = ReadAll(Image());
  // 284 bytes of code, then int3 up to the page: G is 4096.
  EXPECT_EQ(f[0x1000 + 283], 0x05);
  for (uint64_t i = 284; i < kPage; ++i) ASSERT_EQ(f[0x1000 + i], 0xCC) << i;
  EXPECT_EQ(U64At(f, 24), kTextAddress);
  const uint64_t code = kTextAddress + kPage, data = code + 0x60 + elfpe::CodeToDataGap(0x60);
  const std::string text = Disassembly(kTextAddress, kTextAddress + 284);
  char want[8][96];
  std::snprintf(want[0], 96, "sub    $0x2410,%%rsp");  // 1024 + 8 + 8192, raised to 16
  std::snprintf(want[1], 96, "%%r15        # 0x%llx", static_cast<unsigned long long>(data));
  std::snprintf(want[2], 96, "%%r12        # 0x%llx", static_cast<unsigned long long>(data + 8 + 4096));
  std::snprintf(want[3], 96, "%%rax        # 0x%llx", static_cast<unsigned long long>(code));
  std::snprintf(want[4], 96, "call   0x%llx", static_cast<unsigned long long>(code + 0x10));
  std::snprintf(want[5], 96, "call   0x%llx", static_cast<unsigned long long>(code + 0x20));
  std::snprintf(want[6], 96, "call   0x%llx", static_cast<unsigned long long>(code + 0x40));
  std::snprintf(want[7], 96, "mov    $0xe7,%%eax");
  size_t at = 0;
  for (const char* w : want) {
    at = text.find(w, at);
    ASSERT_NE(at, std::string::npos) << w << "\n" << text;
  }
  EXPECT_EQ(Count(text, "%r15        # "), 2u) << "the data address is loaded again after the runtime initialiser";
  EXPECT_EQ(Count(text, "rep movsb"), 1u);
  EXPECT_EQ(Count(text, "syscall"), 2u);
  EXPECT_EQ(Count(text, "rep stos"), 0u);
}

TEST_F(StubImage, RunsTheInitialisersInOrderAndExitsWithTheResult) {
  ASSERT_EQ(Write(Put(Initialisers()), Image(), "main", 0, 1).result, 1);
  EXPECT_EQ(Run(), 14);
  EXPECT_EQ(Run(" a b"), 16);
}

TEST_F(StubImage, WhichInitialiserCallsAreMade) {
  // A data symbol named like the runtime initialiser is not one; without
  // the chain's name a module initialiser at code offset 0 stands in for
  // it, unless the entry itself lies at 0.
  SbinBuilder b;
  b.code.assign(0x40, 0xC3);
  const uint8_t initStart[] = {0x48, 0x81, 0xEC, 0x08, 0x00, 0x00, 0x00, 0x49};
  std::copy(std::begin(initStart), std::end(initStart), b.code.begin());
  b.data.assign(8, 0);
  b.Symbol("zav_runtime_init", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x20, 1);
  b.Symbol("first", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 1);
  const struct {
    const char* entry;
    uint64_t calls;
  } kCases[] = {{"main", 2}, {"first", 1}};
  for (const auto& c : kCases) {
    const Written r = Write(Put(b), Image(), c.entry, 0, 1);
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(r.out.find("pre-call"), std::string::npos);
    const std::string text = Disassembly(kTextAddress, kTextAddress + 300);
    EXPECT_EQ(Count(text, "call   "), c.calls) << c.entry << text;
    char zero[64];
    std::snprintf(zero, sizeof zero, "call   0x%llx\n", static_cast<unsigned long long>(kTextAddress + kPage));
    EXPECT_EQ(Count(text, zero), 1u) << c.entry << text;
  }
}

TEST_F(StubImage, WithoutTheStubFlagNothingIsGenerated) {
  const Written r = Write(Put(Initialisers()), Image(), "main", 0, 0);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: zav_runtime_init resolved to offset 0x10 (pre-call)\n"), std::string::npos);
  const auto f = ReadAll(Image());
  EXPECT_EQ(U64At(f, 24), kTextAddress + 0x40);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x1010, f.begin() + 0x1018), kRuntimeInit);
}

// Stub-init candidates: SYM_DATA symbols of the data section whatever word
// the data holds at their offset (a constant of 1 included), each offset
// once, never the anchor or the thread word. Their slots lie in a global
// block of StartFrame, below the cells, apart from the data. Only an
// object of the default form keeps its globals there (and so does one
// written before objects said their form): a native one's live in the
// image's data and get neither block nor cells.
SbinBuilder Slots(uint32_t formFlag) {
  SbinBuilder b;
  b.h.flags = formFlag;
  b.code.assign(0x20, 0xC3);
  b.data.assign(32, 0);
  const uint64_t words[] = {0, ~uint64_t{0}, 0x200000000, 1};
  for (int i = 0; i < 4; ++i) std::memcpy(b.data.data() + 8 * i, &words[i], 8);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, 1);
  b.Symbol("a", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  b.Symbol("b", kSbinKindData, kSbinGlobal, kSbinSectionData, 8, 8);
  b.Symbol("b2", kSbinKindData, kSbinGlobal, kSbinSectionData, 8, 8);
  b.Symbol("c", kSbinKindData, kSbinGlobal, kSbinSectionData, 16, 8);
  b.Symbol("one", kSbinKindData, kSbinGlobal, kSbinSectionData, 24, 8);
  b.Symbol("short", kSbinKindData, kSbinGlobal, kSbinSectionData, 28, 4);
  b.Symbol("past", kSbinKindData, kSbinGlobal, kSbinSectionData, 32, 8);
  b.Symbol("low", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x100000020, 8);
  b.Symbol("_data_anchor", kSbinKindData, kSbinLocal, kSbinSectionData, 0, 32);
  b.Symbol("Thr", kSbinKindData, kSbinGlobal, kSbinSectionData, 40, 8);
  b.Symbol("f", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 48, 8);
  b.Symbol("z", kSbinKindData, kSbinGlobal, kSbinSectionBss, 0, 8);
  return b;
}

TEST_F(StubImage, StubInitSlotsAndTheirCode) {
  const std::string collected = "SbinToElf: collected 6 SYM_DATA slots for stub-init (BSS only)\n";
  const std::string defaultForm = Put(Slots(kSbinFlagDefaultForm));
  const std::string native = dir / "native.sbin";
  WriteAll(native, Slots(kSbinFlagNativeForm).Bytes());
  const std::string unsaid = dir / "unsaid.sbin";
  WriteAll(unsaid, Slots(0).Bytes());
  // The block reaches the thread word's record (40 + 24 bytes).
  constexpr uint64_t kBlock = 64;
  const struct {
    bool on;
    const std::string& in;
    int64_t stub;
    uint64_t frame;
  } kCases[] = {{false, defaultForm, 1, 0x2420},
                {true, defaultForm, 1, 0x2420 + kBlock + 6 * 32},
                {true, defaultForm, 0, 0},
                {true, native, 1, 0x2420},
                {true, unsaid, 1, 0x2420 + kBlock + 6 * 32}};
  for (const auto& c : kCases) {
    if (c.on) setenv("STUBINIT_ON", "", 1);
    else unsetenv("STUBINIT_ON");
    const bool cells = c.on && &c.in != &native;
    const Written r = Write(c.in, Image(), "main", 0, c.stub);
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_NE(r.out.find(collected), std::string::npos) << r.out;
    if (c.stub == 0) {
      EXPECT_EQ(U64At(ReadAll(Image()), 24), kTextAddress);
      continue;
    }
    const std::string text = Disassembly(kTextAddress, kTextAddress + kPage);
    char sub[48];
    std::snprintf(sub, sizeof sub, "sub    $0x%llx,%%rsp", static_cast<unsigned long long>(c.frame));
    EXPECT_NE(text.find(sub), std::string::npos) << text;
    EXPECT_EQ(Count(text, "rep stos"), cells ? 1u : 0u);
    // The context's module data word: the data address, or the block.
    const uint64_t block = c.frame - 6 * 32 - kBlock;
    char moduleData[64];
    std::snprintf(moduleData, sizeof moduleData, "lea    0x%llx(%%r13),%%rax", static_cast<unsigned long long>(block));
    EXPECT_EQ(Count(text, moduleData), cells ? 1u : 0u) << text;
    EXPECT_EQ(Count(text, "mov    %r15,0x1e8(%r13)"), cells ? 0u : 1u);
    for (uint64_t slot : {0, 8, 16, 24, 28, 32}) {
      char store[48];
      std::snprintf(store, sizeof store, "mov    %%rdx,0x%llx(%%r13)", static_cast<unsigned long long>(block + slot));
      EXPECT_EQ(Count(text, store), cells ? 1u : 0u) << store;
    }
    EXPECT_EQ(Count(text, "(%r15)"), 0u) << "no slot lies in the data";
    EXPECT_EQ(Count(text, "mov    %r15,0x10(%rdx)"), cells ? 6u : 0u);
  }
}

// The slots of a large module: their code runs far past what a fixed
// 32 KB buffer held, and every slot reaches its own cell; the data's words
// (constants, not zero) are no slot's.
TEST_F(StubImage, ManySlotsGrowTheStartUpCode) {
  constexpr uint32_t kSlots = 2000;
  SbinBuilder b;
  b.h.flags = kSbinFlagDefaultForm;
  b.code = CellProbe(0, 8 * (kSlots - 1));
  b.data.assign(8 * kSlots, 0x11);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, b.code.size());
  for (uint32_t i = 0; i < kSlots; ++i)
    b.Symbol("g" + std::to_string(i), kSbinKindData, kSbinGlobal, kSbinSectionData, 8 * i, 8);
  setenv("STUBINIT_ON", "1", 1);
  const Written r = Write(Put(b), Image(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_NE(r.out.find("SbinToElf: collected 2000 SYM_DATA slots for stub-init (BSS only)\n"), std::string::npos);
  // 284 bytes, 7 more for the module data word, and the stub-init code.
  const uint64_t g = (284 + 7 + 18 + 19 * kSlots + kPage - 1) / kPage * kPage;
  char gap[80];
  std::snprintf(gap, sizeof gap, "gap kind=entry vaddr=0x401000 size=0x%llx\n", static_cast<unsigned long long>(g));
  const auto map = ReadAll(Image() + ".emap");
  EXPECT_NE(std::string(map.begin(), map.end()).find(gap), std::string::npos);
  EXPECT_GT(g, 32768u);
  EXPECT_EQ(Run(), static_cast<int>((kSlots - 1) & 0xFF));
}

// The global block is as large as its slots need: slots far past the data
// and past the 4096-byte zero block that follows it (which held them
// before, and refused a slot past it) each reach their own cell.
TEST_F(StubImage, SlotsFarPastTheDataGetTheirCells) {
  SbinBuilder b;
  b.h.flags = kSbinFlagDefaultForm;
  b.code = CellProbe(0, 0x3000);
  b.data.assign(8, 0);
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0, b.code.size());
  b.Symbol("first", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 8);
  b.Symbol("last", kSbinKindData, kSbinGlobal, kSbinSectionData, 4096, 8);
  b.Symbol("over", kSbinKindData, kSbinGlobal, kSbinSectionData, 4104, 8);
  b.Symbol("far", kSbinKindData, kSbinGlobal, kSbinSectionData, 0x3000, 8);
  setenv("STUBINIT_ON", "1", 1);
  const Written r = Write(Put(b), Image(), "main", 0, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(Run(), 3);  // far's is the fourth cell
}

// A stub image whose data pointers cannot be rebased would only crash:
// a relocation table that cannot be read again fails the run.
TEST_F(StubImage, UnreadableRelocationsFailAStubImage) {
  SbinBuilder b;
  b.code.assign(0x20, 0xC3);
  b.data.assign(16, 0);
  b.Symbol("d", kSbinKindData, kSbinGlobal, kSbinSectionData, 0, 16);
  b.Reloc(0, 1, 0, kSbinSectionData);
  b.Reloc(8, 5, 0, kSbinSectionData);
  auto bytes = b.Bytes();
  bytes.resize(64 + 0x20 + 16 + 8);  // the table ends half-way through its first record
  const std::string in = dir / "in.sbin";
  WriteAll(in, bytes);
  const Written r = Write(in, Image(), nullptr, 0, 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "SbinToElf: cannot read the relocation table of '" + in + "' again\n");
  EXPECT_EQ(r.out.find("ELF written"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Image()));
  EXPECT_EQ(Write(in, Image(), nullptr, 0, 0).result, 1);
}

// Data too large for the frame's 32-bit fields, or an image too large for
// the code's displacements, fails the run before anything is written.
TEST(StubStart, RefusesWhatItsFieldsCannotHold) {
  const struct {
    uint64_t data;
    const char* message;
  } kCases[] = {
      {0x7FFFE000,
       "SbinToElf: ERROR a start-up frame of 2147484672 bytes (2147475456 data bytes, 0 stub-init slots) is "
       "larger than the start-up code can reserve\n"},
      {2147474000, "SbinToElf: ERROR the image is too large for the start-up code to reach\n"},
  };
  for (const auto& c : kCases) {
    elfpe::ElfRun run;
    run.stub = 1;
    run.h.codeSize = 0x40;
    run.h.dataSize = c.data;
    int64_t result = 1;
    const std::string err = zav_test::Capture(2, [&] { result = elfpe::StubStart(run); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(run.generated, nullptr);
    EXPECT_EQ(run.g, 0u);
  }
}

}  // namespace
}  // namespace zav::link::test

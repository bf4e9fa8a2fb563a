// The generated code forms of the shared object and the PIE, run on an
// AArch64 Linux machine under qemu: a small static program maps the image
// bytes at an address of the kernel's choosing and calls into them, so
// every PC-relative word is tried at a load address other than 0.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/arm64/arm64_code.h"
#include "link/elfpe/detail/so_a64.h"
#include "link/elfpe/so_state.h"
#include "link/link_io.h"
#include "tests/link/so_fixture.h"

namespace zav::elfpe::test {
namespace {

using link::test::ReadAll;
using link::test::Scratch;
using link::test::WriteAll;

const char* FindTool(const std::vector<const char*>& paths) {
  for (const char* p : paths)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

const char* Gcc() { return FindTool({"/usr/bin/aarch64-linux-gnu-gcc", "/usr/bin/aarch64-linux-gnu-gcc-12"}); }
const char* Qemu() { return FindTool({"/usr/bin/qemu-aarch64-static", "/usr/bin/qemu-aarch64"}); }

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class SoRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Gcc() == nullptr || Qemu() == nullptr) return;
    dir_ = new Scratch();
    const std::string cmd = std::string(Gcc()) + " -static -O1 -o " + (*dir_ / "harness") + " " + ZAV_SO_HARNESS +
                            " 2>" + (*dir_ / "gcc.err");
    built_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
    if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
    if (!built_) {
      const std::vector<uint8_t> err = ReadAll(*dir_ / "gcc.err");
      FAIL() << "the harness did not build: " << std::string(err.begin(), err.end());
    }
  }

  Outcome Run(const std::vector<uint8_t>& image, const std::string& args) {
    const std::string img = *dir_ / "image.bin";
    WriteAll(img, image);
    const std::string cmd = std::string(Qemu()) + " " + (*dir_ / "harness") + " " + img + " " + args + " >" +
                            (*dir_ / "out") + " 2>" + (*dir_ / "err");
    const int raw = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<uint8_t> out = ReadAll(*dir_ / "out"), err = ReadAll(*dir_ / "err");
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    return o;
  }

  static Scratch* dir_;
  static bool built_;
};

Scratch* SoRun::dir_ = nullptr;
bool SoRun::built_ = false;

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

TEST_F(SoRun, PieTrapStubPrintsItsNameAndEndsWith127) {
  SoCase c{SbinBuilder{}};
  c.w.pie = 1;
  c.w.L.trapStubsOff = 0x690;
  c.w.L.trapRoutineOff = 0x6A8;
  c.w.L.trapMsgsOff = 0x6C8;
  const char* names[] = {"first", "abcde$$tail"};
  uint64_t lengths[] = {5, 5};
  c.w.trapNames = names;
  c.w.trapLengths = lengths;
  c.w.nTrap = 2;
  c.MakeImage(0x1000);
  WriteTrapStub(c.w, 0);
  WriteTrapStub(c.w, 1);
  WriteTrapRoutine(c.w);
  const Outcome o = Run(c.image, "trap " + Hex(0x69C));
  EXPECT_EQ(o.status, 127);
  EXPECT_EQ(o.err, "unresolved import abcde\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(SoRun, CacheClearRoutineMakesRewrittenCodeRun) {
  SoCase c{SbinBuilder{}};
  c.w.L.clearCacheOff = 0x510;
  c.MakeImage(0x2000);
  WriteClearCache(c.w);
  const Outcome o = Run(c.image, "clear " + Hex(0x510) + " " + Hex(0x1800));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "42 43\n");
}

TEST_F(SoRun, EntryStubHandsItsTargetToTheEnterRoutine) {
  SoCase c{SbinBuilder{}};
  c.w.L.enterOff = 0x200;
  c.w.L.entryStubsOff = 0x570;
  c.w.L.codeOff = 0x1000;
  uint64_t entries[] = {0x124, 0x2345};
  c.w.entries = entries;
  c.w.nEntry = 2;
  c.MakeImage(0x4000);
  // In place of the enter routine: hand back x17.
  link::LinkPut32(c.w.image, 0x200, 0xAA1103E0);  // mov x0, x17
  link::LinkPut32(c.w.image, 0x204, 0xD65F03C0);  // ret
  WriteEntryStub(c.w, 0);
  WriteEntryStub(c.w, 1);
  EXPECT_EQ(Run(c.image, "call " + Hex(0x580)).out, std::to_string(0x1000 + 0x2345) + "\n");
  EXPECT_EQ(Run(c.image, "call " + Hex(0x570)).out, std::to_string(0x1000 + 0x124) + "\n");
}

TEST_F(SoRun, VeneerPassesSixteenArgumentsAndKeepsTheResult) {
  SoCase c{SbinBuilder{}};
  c.w.L.veneersOff = 0x590;
  c.w.L.gotOff = 0x44D0;
  c.MakeImage(0x4800);
  WriteCImportVeneer(c.w, 0);
  WriteCImportVeneer(c.w, 1);
  const Outcome o = Run(c.image, "veneer " + Hex(0x610) + " " + Hex(0x44D8));
  EXPECT_EQ(o.status, 0) << o.err;
  // The result, the context's result slot, and the sum computed directly.
  const long expected = [] {
    long s = 0;
    for (long i = 0; i < 16; ++i) s += (i + 1) * (100 + i);
    return s;
  }();
  const std::string e = std::to_string(expected);
  EXPECT_EQ(o.out, e + " " + e + " " + e + "\n");
}

// The start code relocates the image, sets the thread pointer, calls the
// first export with argc and argv and the second with x20 the exec table;
// the second's result is the exit status.
TEST_F(SoRun, PieStartRelocatesAndCallsBothExports) {
  SoCase c{SbinBuilder{}};
  SoLayout& l = c.w.L;
  l.enterOff = 0x200;
  l.startOff = 0x300;
  l.relaOff = 0x400;
  l.entryStubsOff = 0x480;
  l.codeOff = 0x1000;
  l.mainTpOff = 0x1A00;
  l.execTableOff = 0x1C00;
  uint64_t entries[] = {0x0, 0x40};
  c.w.entries = entries;
  c.w.nEntry = 2;
  c.w.nExp = 2;
  c.w.expOffsets[0] = 0x0;
  c.w.expOffsets[1] = 0x40;
  c.MakeImage(0x2000);
  uint8_t* im = c.w.image;
  // Two RELATIVE entries: the word at 0x1800 takes the address of the
  // constant at 0x1900, the word at 0x1808 that of the code.
  const uint64_t rela[][3] = {{0x1800, 0x403, 0x1900}, {0x1808, 0x403, 0x1000}};
  uint64_t at = l.relaOff;
  for (const auto& r : rela) {
    for (int i = 0; i < 3; ++i) link::LinkPut64(im, at + 8 * i, r[i]);
    at += 24;
  }
  c.w.relaCursor = at;
  link::LinkPut64(im, 0x1900, 7);
  // In place of the enter routine: go straight to the target.
  link::LinkPut32(im, 0x200, 0xD61F0220);  // br x17
  for (int64_t k = 0; k < 2; ++k) WriteEntryStub(c.w, k);
  auto put = [&](uint64_t base, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) link::LinkPut32(im, base + 4 * i, words[i]);
  };
  // First export: keeps argc at 0x1810 and the first byte of argv[2] at 0x1818.
  put(0x1000, {SoAdr(9, 0x1000, 0x1810), 0xF9000120, 0xF940082A, 0x3940014A, 0xF900052A, 0xD65F03C0});
  // Second export: [[0x1800]] + argc + that byte, when x20 and the thread
  // pointer are right; else 1.
  const uint64_t m = 0x1040;
  put(m, {SoAdr(9, m, 0x1800), 0xF9400129, 0xF9400120, SoAdr(10, m + 12, 0x1810), 0xF940014E, 0x8B0E0000,
          0xF940054E, 0x8B0E0000, SoAdr(11, m + 32, 0x1C00), 0xEB0B029F,
          SoWord(link::LinkA64BCond(m + 40, m + 64, 1)), 0xD53BD04C, SoAdr(13, m + 48, 0x1A00), 0xEB0D019F,
          SoWord(link::LinkA64BCond(m + 56, m + 64, 1)), 0xD65F03C0, 0xD2800020, 0xD65F03C0});
  std::string err;
  int64_t r = -1;
  err = Printed([&] { r = WritePieStart(c.w); });
  ASSERT_EQ(r, 1) << err;
  const Outcome o = Run(c.image, "start " + Hex(0x300));
  EXPECT_EQ(o.status, 7 + 3 + 'c') << o.err;
}

}  // namespace
}  // namespace zav::elfpe::test

// The enter routine of Mach-O images run under qemu-aarch64:
// macho_enter_harness.c maps the routine with its table, contexts and TLS
// blocks and calls into it from several threads; the checks are the
// harness's, its "FAIL:" lines come back here. Two kinds of words are
// changed for the Linux host, nothing else: the read of the Darwin
// thread-data register becomes one of the thread pointer, and the system
// call numbers of the full table's write and exit become Linux's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/macho/detail/enter.h"
#include "link/macho/macho_state.h"
#include "tests/link/macho_fixture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

using link::test::SbinBuilder;

std::string FindTool(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

struct CommandRun {
  std::string out;
  int status = -1;
};

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

constexpr uint64_t kChain = 0x100;
constexpr uint64_t kTlsSize = 16;
constexpr uint32_t kStubs = 8;

// The places of the image the routine reaches, as distances from the base.
struct HarnessImage {
  std::vector<uint8_t> sbin;
  MachORun run;
  std::vector<uint8_t> file;

  HarnessImage() {
    SbinBuilder b;
    b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
    b.code.assign(0x400, 0);
    b.Symbol("main", link::kSbinKindFunction, 1, link::kSbinSectionCode, 0, 8);
    b.Symbol("__zav_module_inits", link::kSbinKindFunction, 0, link::kSbinSectionCode, kChain, 8);
    sbin = b.Bytes();
    test::UseImage(run, sbin);
    MachOLayout& l = run.layout;
    const uint64_t B = kMachOBase;
    l.textStart = 0x4000;
    l.textAddress = B + 0x4000;
    l.entryStubAddress = l.textAddress + 384;
    l.enterRoutineAddress = l.entryStubAddress + 16 * kStubs;
    l.tcDestructorAddress = l.enterRoutineAddress + 896;
    l.codeAddress = l.enterRoutineAddress + 960;
    l.tlsImageAddress = B + 0x8010;
    l.dataConstAddress = B + 0xC000;
    l.dataAddress = B + 0x10000;
    l.ownerTableAddress = B + 0x15000;
    l.initFlagAddress = l.ownerTableAddress + 4096;
    l.initDoneAddress = l.initFlagAddress + 8;
    l.keyAddress = l.initFlagAddress + 16;
    l.contextSlotsAddress = l.ownerTableAddress + 8192;
    l.tlsBlocksAddress = l.contextSlotsAddress + 256 * 16384;
    run.entryCount = kStubs;
    run.setSpecificIndex = 4;
    run.tlsSize = kTlsSize;
  }

  // The layout words, then the first 0x10000 bytes of the image with the
  // routine's block at its place and the two Linux changes made.
  void Write(const std::string& path) {
    ASSERT_EQ(BuildEnterRoutine(run), 1);
    uint32_t* w = run.enterWords;
    ASSERT_EQ(w[13], 0xD53BD069u);
    w[13] = 0xD53BD049;  // mrs x9, tpidr_el0
    const uint32_t full = 168 + 12;  // past the ret, the wait and the chain's piece
    ASSERT_EQ(w[full + 3], 0xD2800090u);
    ASSERT_EQ(w[full + 6], 0xD2800030u);
    w[full + 3] = 0xD2800808;  // mov x8, #64 (write)
    w[full + 6] = 0xD2800BC8;  // mov x8, #94 (exit_group)
    const MachOLayout& l = run.layout;
    const uint64_t B = kMachOBase;
    file.assign(0x10000, 0);
    std::memcpy(file.data() + (l.enterRoutineAddress - B), w, 4 * kEnterWords);
    const uint64_t words[] = {l.enterRoutineAddress - B,
                              l.tcDestructorAddress - B,
                              l.codeAddress - B,
                              kChain,
                              l.tlsImageAddress - B,
                              kTlsSize,
                              l.dataConstAddress + 8 * 4 - B,
                              l.dataAddress - B,
                              l.ownerTableAddress - B,
                              l.initFlagAddress - B,
                              l.initDoneAddress - B,
                              l.keyAddress - B,
                              l.contextSlotsAddress - B,
                              l.tlsBlocksAddress - B,
                              l.entryStubAddress - B,
                              file.size(),
                              l.tlsBlocksAddress - B + 257 * kTlsSize + 4096};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words), sizeof words);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
};

class MachOEnterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gcc_ = FindTool({"/usr/bin/aarch64-linux-gnu-gcc"});
    qemu_ = FindTool({"/usr/bin/qemu-aarch64-static", "/usr/bin/qemu-aarch64"});
    if (gcc_.empty()) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
    if (qemu_.empty()) GTEST_SKIP() << "qemu-aarch64-static is not installed";
    const std::string harness = dir_ / "harness";
    const CommandRun cc =
        RunCommand(gcc_ + " -static -O1 -pthread -o " + harness + " " + ZAV_MACHO_ENTER_HARNESS + " 2>&1");
    ASSERT_EQ(cc.status, 0) << cc.out;
    harness_ = harness;
  }

  CommandRun Run(const std::string& scenario) {
    HarnessImage image;
    image.Write(dir_ / "image");
    return RunCommand(qemu_ + " " + harness_ + " " + (dir_ / "image") + " " + scenario + " 2>" + (dir_ / "err"));
  }
  std::string Err() const {
    std::ifstream in(dir_ / "err");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void ExpectClean(const CommandRun& r) {
    EXPECT_EQ(r.status, 0) << r.out << Err();
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  }

  link::test::Scratch dir_;
  std::string gcc_, qemu_, harness_;
};

// Four threads enter at once: each claims an entry and gets that entry's
// slot, built with the code and data bases and a TLS block of its own
// filled from the TLS image, and bound to the key once; later entries take
// the fast path to the same context; the chain runs once and its nested
// entry goes through; the ninth argument is in the argument block; a
// nested entry leaves the outer call's links as they were; when the
// threads end the destructor frees every entry and keeps its context word,
// and a context no entry holds changes nothing.
TEST_F(MachOEnterRun, FourThreadsGetTheirOwnContexts) { ExpectClean(Run("threads")); }

// A thread that finds the initialisers started by another thread waits
// for the done word before it calls its target.
TEST_F(MachOEnterRun, ALateThreadWaitsForTheInitialisers) { ExpectClean(Run("late")); }

// When a thread ends its entry becomes free; the next thread takes the
// same slot and builds it afresh from the TLS image.
TEST_F(MachOEnterRun, AnEndedThreadsEntryIsGivenBack) { ExpectClean(Run("release")); }

// With all 256 entries owned by live threads the routine writes its
// message to standard error and ends the process with status 1.
TEST_F(MachOEnterRun, AFullTableEndsTheProcess) {
  const CommandRun r = Run("full");
  EXPECT_EQ(r.status, 1) << r.out << Err();
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_EQ(Err(), kEnterFullMessage);
}

}  // namespace
}  // namespace zav::macho

// The enter routine run under qemu-aarch64: so_enter_harness.c maps the
// routine with its table and contexts and calls into it from several
// threads; the checks are the harness's, its "FAIL:" lines come back here.
#include <gtest/gtest.h>

#include <fstream>

#include "so_enter_fixture.h"

namespace zav::elfpe::test {
namespace {

const char* const kCompilers[] = {"/usr/bin/aarch64-linux-gnu-gcc"};
const char* const kQemus[] = {"/usr/bin/qemu-aarch64-static", "/usr/bin/qemu-aarch64"};

class SoEnterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    gcc_ = FindTool({kCompilers[0]});
    qemu_ = FindTool({kQemus[0], kQemus[1]});
    if (gcc_.empty()) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
    if (qemu_.empty()) GTEST_SKIP() << "qemu-aarch64-static is not installed";
    const std::string harness = dir_ / "harness";
    const CommandRun cc = RunCommand(gcc_ + " -static -O1 -pthread -o " + harness + " " + ZAV_ENTER_HARNESS + " 2>&1");
    ASSERT_EQ(cc.status, 0) << cc.out;
    harness_ = harness;
  }

  // The routine of a shared object with a 16-byte TLS image and a chain,
  // its layout words first (the harness's order), then the text.
  void WriteImage(uint64_t tlsSize = 16) {
    EnterFixture f(tlsSize, false, true);
    ASSERT_EQ(WriteEnterRoutine(f.w), 1);
    const SoLayout& L = f.w.L;
    const uint64_t mapBytes = (L.tlsBlocksOff + kSoThreadSlots * L.tlsImageSize + 4095) & ~uint64_t{4095};
    const uint64_t words[] = {L.enterOff,   L.veneersOff, L.codeOff,    L.tlsImageOff,  L.tlsImageSize,
                              L.dataOff,    L.tcTableOff, L.stateOff,   L.execTableOff, L.tcSlotsOff,
                              L.tlsBlocksOff, kChainOffset, L.codeOff + 0x100, L.fileSize, mapBytes};
    std::ofstream out(dir_ / "image", std::ios::binary);
    out.write(reinterpret_cast<const char*>(words), sizeof words);
    out.write(reinterpret_cast<const char*>(f.image.data()), static_cast<std::streamsize>(f.image.size()));
  }

  // Standard output of the harness in one scenario (standard error into errPath).
  CommandRun Run(const std::string& scenario, uint64_t tlsSize = 16) {
    WriteImage(tlsSize);
    return RunCommand(qemu_ + " " + harness_ + " " + (dir_ / "image") + " " + scenario + " 2>" + (dir_ / "err"));
  }
  std::string Err() const {
    std::ifstream in(dir_ / "err");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  link::test::Scratch dir_;
  std::string gcc_, qemu_, harness_;
};

// Four threads enter at once: each gets its own context, built in full,
// and keeps it; the chain runs once; x20 is the exec table on the first
// and on a later entry; the ninth argument is in the argument block; a
// nested entry finds the same context and leaves the outer call's links as
// they were; a double result has the bits of x0; every entry is given back
// when its thread ends.
TEST_F(SoEnterRun, FourThreadsGetTheirOwnContexts) {
  const CommandRun r = Run("threads");
  EXPECT_EQ(r.status, 0) << r.out << Err();
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// A thread that claims its entry while the chain runs on another thread
// waits until the chain is done; the chain's nested entry does not wait.
TEST_F(SoEnterRun, ALateThreadWaitsForTheChain) {
  const CommandRun r = Run("late");
  EXPECT_EQ(r.status, 0) << r.out << Err();
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// When a thread ends its entry becomes free; the next thread (often with
// the same thread pointer) builds the context afresh.
TEST_F(SoEnterRun, AnEndedThreadsEntryIsGivenBack) {
  const CommandRun r = Run("release");
  EXPECT_EQ(r.status, 0) << r.out << Err();
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// Without a TLS image a new context is zeroed in full, its TLS block
// field included.
TEST_F(SoEnterRun, ANewContextIsZeroedInFull) {
  const CommandRun r = Run("fresh", 0);
  EXPECT_EQ(r.status, 0) << r.out << Err();
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
}

// With all 256 entries owned by other threads the routine prints its
// message and ends the process with status 1.
TEST_F(SoEnterRun, AFullTableEndsTheProcess) {
  const CommandRun r = Run("full");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Err(), kSoNoContextMessage);
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zav::elfpe::test

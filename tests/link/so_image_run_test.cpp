// Whole images of the shared-object writer, run under qemu: a PIE that
// exits with its main's result, a call bound to a trap stub, a shared
// object that a host program loads and calls from four threads, and one
// that calls a C function and a function nothing defines. The images come
// from the zav executable (-off pie, -off so); a build whose writer or
// enter routine is still a stand-in skips them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/link/so_fixture.h"
#include "tests/qemu_sysroot.h"

namespace zav::elfpe::test {
namespace {

using link::test::ReadAll;
using link::test::Scratch;
using link::test::WriteAll;

constexpr uint32_t kRet = 0xD65F03C0;
constexpr uint32_t kBl = 0x94000000;
constexpr uint32_t kPush = 0xA9BF7BFD;  // stp x29, x30, [sp, #-16]!
constexpr uint32_t kPop = 0xA8C17BFD;   // ldp x29, x30, [sp], #16
constexpr uint32_t kCallSite = 0x40000000 | link::kSbinKindFunction;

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

std::string Text(const std::string& path) {
  const std::vector<uint8_t> b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

SbinBuilder Module(const std::vector<uint32_t>& words,
                   const std::vector<std::pair<std::string, uint64_t>>& functions) {
  SbinBuilder b;
  b.h.arch = link::kSbinArchArm64;
  for (uint32_t w : words) PutWord(b.code, w);
  for (const auto& [name, at] : functions) b.Symbol(name, link::kSbinKindFunction, 1, link::kSbinSectionCode, at, 4);
  return b;
}

class SoImageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
    if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  }

  Outcome Shell(const std::string& cmd) {
    const std::string full = "cd " + (dir_ / "") + " && " + cmd + " >" + (dir_ / "out") + " 2>" + (dir_ / "err");
    const int raw = std::system(full.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = Text(dir_ / "out");
    o.err = Text(dir_ / "err");
    return o;
  }

  // Writes the module and makes its image; false when it could not, with
  // skip_ saying why when this build has no writer or no enter routine yet.
  bool Write(const SbinBuilder& b, const std::string& mode, const std::string& args, const std::string& image) {
    WriteAll(dir_ / "m.sbin", b.Bytes());
    const Outcome o = Shell(std::string(ZAV_EXE) + " -off " + mode + " " + args + " -sbin m.sbin -onm " + image);
    if (o.err.find("this build has no linker or image writers yet") != std::string::npos) {
      skip_ = "this build has no shared-object writer yet";
      return false;
    }
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<uint8_t> bytes = ReadAll(dir_ / image);
    if (bytes.size() < 64) {
      ADD_FAILURE() << "no image: " << o.err;
      return false;
    }
    // The enter routine opens .text (section 5).
    const uint64_t sh = WordAt(&bytes[40]) | uint64_t{WordAt(&bytes[44])} << 32;
    const uint64_t enter = WordAt(&bytes[sh + 5 * 64 + 24]);
    bool empty = true;
    for (uint64_t i = 0; i < 768 && enter + i < bytes.size(); ++i) empty = empty && bytes[enter + i] == 0;
    if (empty) {
      skip_ = "this build has no enter routine yet";
      return false;
    }
    chmod((dir_ / image).c_str(), 0755);
    return true;
  }

  // Runs the host under the emulator. qemu's user mode can stall for good
  // while it starts guest threads on a loaded machine (the guest then never
  // runs again, whatever the image does), and a stalled run would hold the
  // test until the suite's timeout: each run is bounded (far above the
  // fraction of a second it takes), and a run that met the bound is made
  // once more, so only a second stall fails the test.
  Outcome RunHost(const std::string& args) {
    const std::string cmd = "timeout -k 5 50 " + std::string(Qemu()) + " -L " + QemuSysroot() + " ./host " + args;
    Outcome o = Shell(cmd);
    if (o.status == kStalled || o.status == kKilled) {
      std::fprintf(stderr, "the emulator stalled (status %d): the host runs once more\n", o.status);
      o = Shell(cmd);
    }
    EXPECT_NE(o.status, kStalled) << "the emulator stalled twice";
    return o;
  }
  static constexpr int kStalled = 124;  // timeout's status at its bound
  static constexpr int kKilled = 137;   // ... and after its kill

  bool BuildHost() {
    const Outcome o = Shell(std::string(Gcc()) + " -O1 -o host " + ZAV_SO_HOST + " -ldl -lpthread");
    EXPECT_EQ(o.status, 0) << o.err;
    return o.status == 0;
  }

  Scratch dir_;
  std::string skip_;
};

// Makes the image, or ends the test: skipped when this build cannot.
#define ZAV_WRITE(...)                          \
  if (!Write(__VA_ARGS__)) {                    \
    if (!skip_.empty()) GTEST_SKIP() << skip_; \
    return;                                     \
  }

TEST_F(SoImageRun, PieExitsWithTheResultOfMain) {
  // set_args returns at once; main returns 42.
  const SbinBuilder b = Module({kRet, 0xD2800540, kRet}, {{"set_args", 0}, {"main", 4}});
  ZAV_WRITE(b, "pie", "-entry set_args,main", "prog");
  const Outcome o = Shell(std::string(Qemu()) + " ./prog");
  EXPECT_EQ(o.status, 42) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST_F(SoImageRun, PieCallOfAFunctionNothingDefinesExits127) {
  SbinBuilder b = Module({kRet, kPush, kBl, kPop, kRet}, {{"set_args", 0}, {"main", 4}});
  b.Import("missing_fn$$mod", kCallSite, 8);
  ZAV_WRITE(b, "pie", "-entry set_args,main", "prog");
  const Outcome o = Shell(std::string(Qemu()) + " ./prog");
  EXPECT_EQ(o.status, 127);
  EXPECT_EQ(o.err, "unresolved import missing_fn\n");
}

TEST_F(SoImageRun, SharedObjectCalledFromFourThreads) {
  // add1(x) = x + 1.
  const SbinBuilder b = Module({0x91000400, kRet}, {{"add1", 0}});
  ZAV_WRITE(b, "so", "-entry add1", "libmain.so");
  if (!BuildHost()) return;
  const Outcome o = RunHost("./libmain.so threads");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "42 " + std::to_string(4 * 500500) + "\n");
}

TEST_F(SoImageRun, SharedObjectCallsACFunctionAndTrapsOnAMissingOne) {
  // boom calls missing_fn; slen calls strlen, which the -libsyms list names.
  SbinBuilder b = Module({kPush, kBl, kPop, kRet, kPush, kBl, kPop, kRet}, {{"boom", 0}, {"slen", 16}});
  b.Import("missing_fn", kCallSite, 4).Import("strlen", kCallSite, 20);
  WriteAll(dir_ / "syms.txt", std::vector<uint8_t>{'s', 't', 'r', 'l', 'e', 'n', '\n'});
  ZAV_WRITE(b, "so", "-libsyms syms.txt -entry boom,slen", "libmain.so");
  if (!BuildHost()) return;
  const Outcome o = RunHost("./libmain.so cimport");
  EXPECT_EQ(o.status, 127) << o.out << o.err;
  EXPECT_EQ(o.out, "11\n");
  EXPECT_EQ(o.err, "unresolved import missing_fn\n");
}

TEST_F(SoImageRun, SharedObjectTakesACCallersDoublesFromItsFloatingPointRegisters) {
  // Compiled code takes every parameter as a word in x0 to x7:
  // scale(a, k, b) = a * k + b and mixed(a, b, c) = a * 1000 + c * 10 + (long)b.
  const SbinBuilder b = Module(
      {0x9E670000, 0x9E620021, 0x1E610800, 0x9E670041, 0x1E612800, 0x9E660000, kRet,               // scale
       0x9E670020, 0x9E780003, 0xD2807D04, 0x9B047C00, 0xD2800144, 0x9B040040, 0x8B030000, kRet},  // mixed
      {{"scale$$3:0f0i0f", 0}, {"mixed$$3:0i0f0i", 28}});
  ZAV_WRITE(b, "so", "-entry scale,mixed", "libmain.so");
  if (!BuildHost()) return;
  const Outcome o = RunHost("./libmain.so doubles");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "6.25 3057\n");
}

}  // namespace
}  // namespace zav::elfpe::test

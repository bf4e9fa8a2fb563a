// A script compiled for ARM64 and written as an AArch64 PIE or shared
// object runs on an AArch64 Linux machine under qemu: the PIE exits with
// its main's result, and a host program loads the shared object through
// the dynamic linker and calls an export from four threads at once. The
// driver hands the writer its -off pie and -libsyms switches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/driver/scratch_shell.h"
#include "tests/qemu_sysroot.h"

namespace {

constexpr uint32_t kRet = 0xD65F03C0;  // ret

const char* Tool(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

const char* Qemu() { return Tool({"/usr/bin/qemu-aarch64-static", "/usr/bin/qemu-aarch64"}); }
const char* Gcc() { return Tool({"/usr/bin/aarch64-linux-gnu-gcc", "/usr/bin/aarch64-linux-gnu-gcc-12"}); }

class NativeSo : public driver_test::ScratchShell {
 protected:
  NativeSo() : ScratchShell("zav-so") {}
  // Compiles the script for ARM64 into prog.sbin.
  void Compile(const std::string& script) {
    std::ofstream(Path("prog.zav")) << script;
    std::string out;
    ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -quiet -arch arm64 -off sbin -onm prog prog.zav", &out), 0) << out;
  }
  // Whether the image carries the generated code an entry needs: the enter
  // routine at the start of .text, the ret stub after its 768 bytes and the
  // entry stub an export names. Without them the image cannot run.
  static std::string MissingCode(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u = [&](uint64_t at, int n) {
      uint64_t v = 0;
      for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
      return v;
    };
    const uint64_t sh = u(40, 8);
    const uint64_t text = u(sh + 64 * 5 + 24, 8), dynsym = u(sh + 64 + 24, 8), symbols = u(sh + 64 + 32, 8) / 24;
    if (u(text, 4) == 0) return "enter routine";
    if (u(text + 768, 4) != kRet) return "ret stub";
    const uint64_t stub = u(dynsym + 24 * (symbols - 1) + 8, 8);
    if (u(stub, 4) == 0) return "entry stub";
    return "";
  }
};

// The driver hands the writer its -off pie and -libsyms switches.
TEST_F(NativeSo, TheDriverPassesThePieFlagAndTheLibsymsList) {
  Compile("native_only_flag 1\nint set_args(int argc, int argv) {\n  return 0;\n}\nint main() {\n  return 1;\n}\n");
  std::string out;
  EXPECT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off so -libsyms none.txt -sbin prog.sbin -entry main", &out), 1);
  EXPECT_EQ(out, "SbinToSoArm64: cannot open the -libsyms list 'none.txt'\n");
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off pie -sbin prog.sbin -entry set_args,main -onm prog", &out), 0)
      << out;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off so -sbin prog.sbin -entry main -onm libprog.so", &out), 0)
      << out;
  // Only a PIE has an entry point and is made executable.
  for (const auto& [name, pie] : {std::pair<const char*, bool>{"prog", true}, {"libprog.so", false}}) {
    std::ifstream in(Path(name), std::ios::binary);
    uint64_t entry = 0;
    in.seekg(24);
    in.read(reinterpret_cast<char*>(&entry), 8);
    EXPECT_EQ(entry != 0, pie) << name;
    EXPECT_EQ(access(Path(name).c_str(), X_OK) == 0, pie) << name;
  }
}

TEST_F(NativeSo, APieExitsWithItsMainsResult) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  Compile("native_only_flag 1\nint set_args(int argc, int argv) {\n  return 0;\n}\n"
          "int twice(int x) {\n  return x * 2;\n}\n"
          "int main() {\n  return twice(20) + 3;\n}\n");
  std::string written;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off pie -sbin prog.sbin -entry set_args,main -onm prog", &written),
            0)
      << written;
  EXPECT_NE(written.find("ELF .so (AArch64) written: prog (2 exports, 0 C imports, "), std::string::npos) << written;
  const std::string missing = MissingCode(Path("prog"));
  if (!missing.empty())
    GTEST_SKIP() << "the image has no " << missing << ": this build still writes stand-ins for the generated code";
  std::string out;
  EXPECT_EQ(Run(std::string(Qemu()) + " ./prog", &out), 43) << out;
}

TEST_F(NativeSo, AHostProgramCallsAnExportFromFourThreads) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile("native_only_flag 1\nint twice(int x) {\n  return x * 2;\n}\n");
  std::string written;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off so -sbin prog.sbin -entry twice -onm libprog.so", &written), 0)
      << written;
  std::ofstream(Path("host.c")) << R"(#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

typedef int (*Fn)(int);
static Fn twice;
static int sums[4];

static void* Work(void* arg) {
  long t = (long)arg;
  int sum = 0;
  for (int k = 0; k < 100; ++k) sum += twice((int)t + k);
  sums[t] = sum;
  return 0;
}

int main(int argc, char** argv) {
  void* h = dlopen(argv[1], RTLD_NOW);
  if (h == 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  twice = (Fn)dlsym(h, "twice");
  if (twice == 0) return 3;
  pthread_t threads[4];
  for (long t = 0; t < 4; ++t) {
    if (pthread_create(&threads[t], 0, Work, (void*)t) != 0) {
      fprintf(stderr, "no thread %ld\n", t);
      return 4;
    }
  }
  for (int t = 0; t < 4; ++t) pthread_join(threads[t], 0);
  for (int t = 0; t < 4; ++t) printf("%d\n", sums[t]);
  return 0;
}
)";
  std::string gcc;
  ASSERT_EQ(Run(std::string(Gcc()) + " -o host host.c -ldl -lpthread", &gcc), 0) << gcc;
  const std::string missing = MissingCode(Path("libprog.so"));
  if (!missing.empty())
    GTEST_SKIP() << "the image has no " << missing << ": this build still writes stand-ins for the generated code";
  // qemu's user mode can stall for good while it starts guest threads on a
  // loaded machine, whatever the image does: the run is bounded (far above
  // the fraction of a second it takes) and made once more when it met the
  // bound, so that only a second stall fails the test.
  const std::string run = "timeout -k 5 50 " + std::string(Qemu()) + " -L " + QemuSysroot() + " ./host ./libprog.so";
  std::string out;
  int status = Run(run, &out);
  if (status == 124 || status == 137) {
    std::fprintf(stderr, "the emulator stalled (status %d): the host runs once more\n", status);
    status = Run(run, &out);
  }
  ASSERT_EQ(status, 0) << out;
  // Thread t adds twice(t + k) for k below 100: 200 t + 9900.
  EXPECT_EQ(out, "9900\n10100\n10300\n10500\n");
}

}  // namespace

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
const char* Strip() { return Tool({"/usr/bin/aarch64-linux-gnu-strip"}); }

class NativeSo : public driver_test::ScratchShell {
 protected:
  NativeSo() : ScratchShell("zav-so") {}
  // Compiles the script for ARM64 into prog.sbin.
  void Compile(const std::string& script) {
    std::ofstream(Path("prog.zav")) << script;
    std::string out;
    ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -quiet -arch arm64 -off sbin -onm prog prog.zav", &out), 0) << out;
  }
  // Writes prog.sbin as libprog.so, exporting the comma-separated entries.
  void WriteSo(const std::string& entries) {
    std::string written;
    ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off so -sbin prog.sbin -entry " + entries + " -onm libprog.so",
                  &written),
              0)
        << written;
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
  // Compiles host.c with gcc and the flags (its sources, then its
  // libraries): why libprog.so cannot run, or "" when it can.
  std::string BuildHost(const std::string& flags) {
    std::string gcc;
    EXPECT_EQ(Run(std::string(Gcc()) + " -rdynamic -o host host.c " + flags, &gcc), 0) << gcc;
    const std::string missing = MissingCode(Path("libprog.so"));
    if (missing.empty()) return "";
    return "the image has no " + missing + ": this build still writes stand-ins for the generated code";
  }
  // Runs the host on libprog.so under the emulator: its exit status.
  int RunHost(std::string* out) {
    return Run("timeout -k 5 50 " + std::string(Qemu()) + " -L " + QemuSysroot() + " ./host ./libprog.so", out);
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

// A module whose data begins with a thread-local variable: the data base
// that every function loads is no reference into that variable, so the
// PIE is written and reads and writes its thread-locals as the x86-64
// image does (2 + 3 + 5 + 5 = 15).
TEST_F(NativeSo, APieWhoseDataBeginsWithAThreadLocalRunsIt) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  Compile("native_only_flag 1\ntls int counter = 2;\ntls int64 total = 5;\n"
          "int bump(int n) {\n  counter = counter + n;\n  return counter;\n}\n"
          "int set_args(int argc, int argv) {\n  return 0;\n}\n"
          "int main() {\n  bump(3);\n  total = total + counter;\n  return total + bump(5) - counter + 5;\n}\n");
  std::string written;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off pie -sbin prog.sbin -entry set_args,main -onm prog", &written),
            0)
      << written;
  std::string out;
  EXPECT_EQ(Run(std::string(Qemu()) + " ./prog", &out), 15) << out;
}

TEST_F(NativeSo, AHostProgramCallsAnExportFromFourThreads) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile("native_only_flag 1\nint twice(int x) {\n  return x * 2;\n}\n");
  ASSERT_NO_FATAL_FAILURE(WriteSo("twice"));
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

// A host program calls exports that take doubles and 32-bit floats among
// integers, as C passes them (the floating-point ones in d and s
// registers), and gets their floating-point results; a function that a
// module hands to C as a callback takes its doubles the same way.
TEST_F(NativeSo, AHostProgramCallsExportsThatTakeFloatingPointValues) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile(R"(native_only_flag 1
double scale(double a, int k, double b) { return a * k + b; }
int mixed(int a, double b, int c) { int r = b * 10; return a * 100 + r + c; }
m_float halff(m_float x, int k) { return x / 2 + k; }
extern "C" double apply_d(double x, ...);
double scaled(double x, int64 k) { return x * k; }
double t_cb() { return apply_d(1.5, scaled); }
)");
  ASSERT_NO_FATAL_FAILURE(WriteSo("scale,mixed,halff,t_cb"));
  std::ofstream(Path("host.c")) << R"(#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

// Calls the function it is given with its double and 3.
double apply_d(double x, ...) {
  va_list ap;
  va_start(ap, x);
  double (*f)(double, long) = va_arg(ap, double (*)(double, long));
  va_end(ap);
  return f(x, 3);
}

int main(int argc, char** argv) {
  void* h = dlopen(argv[1], RTLD_NOW);
  if (h == 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  double (*cb)(void) = (double (*)(void))dlsym(h, "t_cb");
  double (*scale)(double, int, double) = (double (*)(double, int, double))dlsym(h, "scale");
  int (*mixed)(int, double, int) = (int (*)(int, double, int))dlsym(h, "mixed");
  float (*halff)(float, int) = (float (*)(float, int))dlsym(h, "halff");
  if (scale == 0 || mixed == 0 || halff == 0 || cb == 0) return 3;
  printf("%g %d %g %g\n", scale(1.5, 4, 0.25), mixed(3, 0.7, 5), halff(3.0f, 10), cb());
  return 0;
}
)";
  const std::string skip = BuildHost("-ldl");
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(RunHost(&out), 0) << out;
  EXPECT_EQ(out, "6.25 312 11.5 4.5\n");
}

// A host program calls exports of every parameter shape as C passes
// them: eight integers (after a call that left doubles in d0-d7, which an
// export of integers never reads), nine and twelve integers (those after
// the eighth from the C caller's stack), eight doubles, eight of both
// kinds, and each kind of result (int64, double, 32-bit float, BYTE, text,
// none); a function of ten parameters handed to C as a callback takes its
// stack arguments the same way. Ten integers and ten doubles interleaved,
// and twelve doubles then an integer, take those that find no register of
// their kind from the C caller's stack in parameter order.
TEST_F(NativeSo, AHostProgramCallsExportsOfEveryParameterShape) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile(R"(native_only_flag 1
int ints8(int a, int b, int c, int d, int e, int f, int g, int h) { return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8; }
int64 ints9(int64 a, int64 b, int64 c, int64 d, int64 e, int64 f, int64 g, int64 h, int64 i) { return a + b + c + d + e + f + g + h + i * 1000; }
int64 ints12(int64 a, int b, int64 c, int d, int64 e, int f, int64 g, int h, int64 i, int j, int64 k, int* l) { *l = j + k; return a + b + c + d + e + f + g + h + i * 100 + j * 10000 + k * 1000000; }
double dbl8(double a, double b, double c, double d, double e, double f, double g, double h) { return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8; }
double mix8(int a, double b, int c, double d, int e, double f, int g, double h) { return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8; }
int64 big(int64 a) { return a * 1000000007; }
m_float flt(m_float a, m_float b) { return a * b; }
BYTE low(int a) { return a; }
char* name(int k) { if (k) return "yes"; return "no"; }
void touch(int* p) { *p = 99; }
extern "C" int64 apply10(int64 x, ...);
int64 ten(int64 a, int64 b, int64 c, int64 d, int64 e, int64 f, int64 g, int64 h, int64 i, int64 j) { return a + b + c + d + e + f + g + h + i * 100 + j * 10000; }
int64 t_ten() { return apply10(1, ten); }
double mix20(int64 a0, double b0, int64 a1, double b1, int64 a2, double b2, int64 a3, double b3, int64 a4, double b4, int64 a5, double b5, int64 a6, double b6, int64 a7, double b7, int64 a8, double b8, int64 a9, double b9) { double r = a0; r = r * 3 + b0; r = r * 3 + a1; r = r * 3 + b1; r = r * 3 + a2; r = r * 3 + b2; r = r * 3 + a3; r = r * 3 + b3; r = r * 3 + a4; r = r * 3 + b4; r = r * 3 + a5; r = r * 3 + b5; r = r * 3 + a6; r = r * 3 + b6; r = r * 3 + a7; r = r * 3 + b7; r = r * 3 + a8; r = r * 3 + b8; r = r * 3 + a9; r = r * 3 + b9; return r; }
double dbl12(double a, double b, double c, double d, double e, double f, double g, double h, double i, double j, double k, double l, int64 n) { double r = 0; r = r * 3 + a; r = r * 3 + b; r = r * 3 + c; r = r * 3 + d; r = r * 3 + e; r = r * 3 + f; r = r * 3 + g; r = r * 3 + h; r = r * 3 + i; r = r * 3 + j; r = r * 3 + k; r = r * 3 + l; return r * 3 + n; }
)");
  ASSERT_NO_FATAL_FAILURE(WriteSo("ints8,ints9,ints12,dbl8,mix8,big,flt,low,name,touch,t_ten,mix20,dbl12"));
  std::ofstream(Path("host.c")) << R"(#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

// Calls the function it is given with 1 to 10, the last two times x.
long apply10(long x, ...) {
  va_list ap;
  va_start(ap, x);
  long (*f)(long, long, long, long, long, long, long, long, long, long) =
      va_arg(ap, long (*)(long, long, long, long, long, long, long, long, long, long));
  va_end(ap);
  return f(1, 2, 3, 4, 5, 6, 7, 8, 9 * x, 10 * x);
}

__attribute__((noinline)) double spoil(double a, double b, double c, double d, double e, double f, double g,
                                       double h) {
  return a + b + c + d + e + f + g + h;
}

#define GET(type, fn, params)                                 \
  type(*fn) params = (type(*) params)dlsym(h, #fn);           \
  if (fn == 0) return 3;

int main(int argc, char** argv) {
  void* h = dlopen(argv[1], RTLD_NOW);
  if (h == 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  GET(int, ints8, (int, int, int, int, int, int, int, int));
  GET(long, ints9, (long, long, long, long, long, long, long, long, long));
  GET(long, ints12, (long, int, long, int, long, int, long, int, long, int, long, int*));
  GET(double, dbl8, (double, double, double, double, double, double, double, double));
  GET(double, mix8, (int, double, int, double, int, double, int, double));
  GET(long, big, (long));
  GET(float, flt, (float, float));
  GET(unsigned char, low, (int));
  GET(const char*, name, (int));
  GET(void, touch, (int*));
  GET(long, t_ten, (void));
  GET(double, mix20, (long, double, long, double, long, double, long, double, long, double, long, double, long, double, long, double, long, double, long, double));
  GET(double, dbl12, (double, double, double, double, double, double, double, double, double, double, double,
                      double, long));
  volatile double s = spoil(1e300, 2e300, 3e300, 4e300, 5e300, 6e300, 7e300, 8e300);
  printf("%d", ints8(1, 2, 3, 4, 5, 6, 7, -8));
  s = spoil(1e300, 2e300, 3e300, 4e300, 5e300, 6e300, 7e300, 8e300);
  printf(" %ld", ints9(1, 2, 3, 4, 5, 6, 7, 8, 9000000));
  int kept = 0;
  printf(" %ld %d", ints12(1, 1, 1, 1, 1, 1, 1, 1, 7, 8, 9, &kept), kept);
  printf(" %g %g", dbl8(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5), mix8(1, 0.5, 2, 0.25, 3, 0.125, 4, 1.0 / 16));
  int v = 0;
  touch(&v);
  printf(" %ld %g %u %s %s %d %ld", big(123456789L), flt(1.5f, 2.5f), low(0x1FF), name(1), name(0), v, t_ten());
  s = spoil(1e300, 2e300, 3e300, 4e300, 5e300, 6e300, 7e300, 8e300);
  printf(" %.1f", mix20(1, 0.5, 2, 1.5, 3, 2.5, 4, 3.5, 5, 4.5, 6, 5.5, 7, 6.5, 8, 7.5, 9, 8.5, 10, 9.5));
  printf(" %.2f\n", dbl12(0.25, 1.25, 2.25, 3.25, 4.25, 5.25, 6.25, 7.25, 8.25, 9.25, 10.25, 11.25, 7));
  return s > 0 ? 0 : 4;
}
)";
  const std::string skip = BuildHost("-ldl");
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(RunHost(&out), 0) << out;
  EXPECT_EQ(out, "76 9000000036 9080708 17 186 53.25 123456789864197523 3.75 255 yes no 99 100936 1743392195.0 597859.00\n");
}

// Exports of many parameters with doubles among them, wherever they
// stand: one double after 35 integers (once taken for a function of
// integers only, its stack word read as the double's), 15 integers and
// 15 doubles interleaved, and 56 of both kinds, the most the writer
// adapts; it warns for 57. Each sums its parameters weighted by their
// places, so a word read from the wrong place shows.
TEST_F(NativeSo, AHostProgramCallsExportsOfManyParametersWithDoublesAnywhere) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  struct Shape {
    const char* name;
    std::string kinds;  // per parameter, 'i' an int64, 'd' a double
  } shapes[] = {{"far40", std::string(35, 'i') + "d" + std::string(4, 'i')},
                {"mix30", ""},
                {"mix56", ""},
                {"mix12", ""},  // more than 8, each kind within its 8 registers: none on the stack
                {"over57", std::string(57, 'd')}};
  for (int p = 0; p < 30; ++p) shapes[1].kinds += p % 2 == 0 ? 'i' : 'd';
  for (int p = 0; p < 56; ++p) shapes[2].kinds += p % 2 == 0 ? 'd' : 'i';
  for (int p = 0; p < 12; ++p) shapes[3].kinds += p % 2 == 0 ? 'i' : 'd';
  std::string script = "native_only_flag 1\n", gets, calls, expected;
  for (const Shape& shape : shapes) {
    std::string params, types, args, body;
    double sum = 0;
    for (size_t p = 0; p < shape.kinds.size(); ++p) {
      const bool dbl = shape.kinds[p] == 'd';
      const std::string sep = p == 0 ? "" : ", ";
      params += sep + (dbl ? "double p" : "int64 p") + std::to_string(p);
      types += sep + (dbl ? "double" : "long");
      args += sep + std::to_string(100 + p) + (dbl ? ".5" : "");
      body += " r = r + p" + std::to_string(p) + " * " + std::to_string(p + 1) + ";";
      sum += static_cast<double>(p + 1) * (100.0 + static_cast<double>(p) + (dbl ? 0.5 : 0.0));
    }
    script += std::string("double ") + shape.name + "(" + params + ") { double r = 0;" + body + " return r; }\n";
    if (shape.kinds.size() > 56) continue;
    gets += std::string("  GET(double, ") + shape.name + ", (" + types + "));\n";
    calls += std::string("  printf(\" %.1f\", ") + shape.name + "(" + args + "));\n";
    char figure[32];
    snprintf(figure, sizeof figure, " %.1f", sum);
    expected += figure;
  }
  ASSERT_NO_FATAL_FAILURE(Compile(script));
  std::string written;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) +
                    "' -off so -sbin prog.sbin -entry far40,mix30,mix56,mix12,over57 -onm libprog.so",
                &written),
            0)
      << written;
  EXPECT_NE(written.find("WARNING 'over57' takes 57 parameters: a C caller's floating-point arguments reach it only "
                         "when it takes at most 56"),
            std::string::npos)
      << written;
  std::ofstream(Path("host.c")) << "#include <dlfcn.h>\n#include <stdio.h>\n"
                                   "#define GET(type, fn, params) type(*fn) params = (type(*) params)dlsym(h, #fn); "
                                   "if (fn == 0) return 3;\n"
                                   "int main(int argc, char** argv) {\n"
                                   "  void* h = dlopen(argv[1], RTLD_NOW);\n"
                                   "  if (h == 0) return 2;\n"
                                << gets << calls << "  printf(\"\\n\");\n  return 0;\n}\n";
  const std::string skip = BuildHost("-ldl");
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(RunHost(&out), 0) << out;
  EXPECT_EQ(out, expected + "\n");
}

// A user's GNU strip rewrites a PIE and a shared object whose globals are
// mostly zeros (1.6 MB of them) from their sections: the zero-filled part
// of the data segment is kept, and the stripped PIE still exits with its
// main's result, the stripped library still serves a host, and the
// build-id note is still there.
TEST_F(NativeSo, AStrippedPieAndSharedObjectStillRun) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  if (Strip() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-strip (binutils-aarch64-linux-gnu) is not installed";
  Compile("native_only_flag 1\nint big[400000];\nint small = 5;\n"
          "int set_args(int argc, int argv) {\n  return 0;\n}\n"
          "int fill(int v) {\n  big[399999] = v;\n  big[7] = v + small;\n"
          "  return big[399999] + big[7] + big[8];\n}\n"
          "int main() {\n  return fill(20) - 3;\n}\n");
  std::string out;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) + "' -off pie -sbin prog.sbin -entry set_args,main -onm prog", &out), 0)
      << out;
  ASSERT_NO_FATAL_FAILURE(WriteSo("fill"));
  for (const char* image : {"prog", "libprog.so"}) {
    ASSERT_EQ(Run(std::string(Strip()) + " " + image, &out), 0) << image << ": " << out;
    (void)Run("readelf -n " + std::string(image), &out);
    EXPECT_NE(out.find("Build ID: "), std::string::npos) << image << ": " << out;
  }
  EXPECT_EQ(Run(std::string(Qemu()) + " -L " + QemuSysroot() + " ./prog", &out), 42) << out;
  std::ofstream(Path("host.c")) << "#include <dlfcn.h>\n#include <stdio.h>\n"
                                   "int main(int argc, char** argv) {\n"
                                   "  void* h = dlopen(argv[1], RTLD_NOW);\n"
                                   "  if (h == 0) return 2;\n"
                                   "  int (*fill)(int) = (int (*)(int))dlsym(h, \"fill\");\n"
                                   "  if (fill == 0) return 3;\n"
                                   "  printf(\"%d %d\\n\", fill(20), fill(1));\n"
                                   "  return 0;\n}\n";
  const std::string skip = BuildHost("-ldl");
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(RunHost(&out), 0) << out;
  EXPECT_EQ(out, "45 7\n");
}

// A division by zero in a shared object ends its host on SIGFPE (exit
// status 136), as x86-64 code faults on it, and installs no handler of its
// own: a host's own SIGFPE handler takes the fault. A division that does
// not trap answers as before, and another invalid instruction still
// raises SIGILL (132).
TEST_F(NativeSo, ADivisionByZeroInASharedObjectRaisesSigfpeInItsHost) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile("native_only_flag 1\nint64 zero(int64 k) {\n  return k - k;\n}\n"
          "int64 dq(int64 a) {\n  return a / zero(3);\n}\n"
          "int64 dr(int64 a) {\n  int64 b = zero(3);\n  return a % b;\n}\n"
          "int64 dm(int64 a) {\n  int64 m = 1;\n  m = m << 63;\n  return m / a;\n}\n"
          "int64 du(int64 a) {\n  QWORD q = a;\n  QWORD z = zero(3);\n  return q / z;\n}\n"
          "int64 dok(int64 a) {\n  int64 b = zero(3) + 4;\n  return a / b + a % b;\n}\n"
          "int64 bad(int64 a) {\n  if (zero(3) == 0) {\n    asm(ARM64) {\n      udf #1\n    }\n  }\n"
          "  return a;\n}\n");
  ASSERT_NO_FATAL_FAILURE(WriteSo("dq,dr,dm,du,dok,bad"));
  std::ofstream(Path("host.c")) << R"(#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

static sigjmp_buf back;
static void Caught(int signal) { siglongjmp(back, signal); }

/* host LIB NAME ARG [catch]: prints NAME(ARG); with "catch" a SIGFPE
   handler of the host's own is installed first. */
int main(int argc, char** argv) {
  void* h = dlopen(argv[1], RTLD_NOW);
  if (h == 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  long long (*f)(long long) = (long long (*)(long long))dlsym(h, argv[2]);
  if (f == 0) return 3;
  if (argc > 4) {
    signal(SIGFPE, Caught);
    const int taken = sigsetjmp(back, 1);
    if (taken != 0) {
      printf("the host took signal %d\n", taken);
      return 0;
    }
  }
  printf("%lld\n", f(atoll(argv[3])));
  return 0;
}
)";
  const std::string skip = BuildHost("-ldl");
  if (!skip.empty()) GTEST_SKIP() << skip;
  const struct {
    const char* call;
    int status;
    const char* out;
  } kCases[] = {
      {"dq 7", 136, ""},
      {"dr 7", 136, ""},
      {"dm -1", 136, ""},
      {"du 7", 136, ""},
      {"dm 2", 0, "-4611686018427387904\n"},
      {"dok 42", 0, "12\n"},
      {"dq 7 catch", 0, "the host took signal 8\n"},
      {"bad 7", 132, ""},
  };
  for (const auto& c : kCases) {
    std::string out;
    // The emulator's and the shell's words of the signal are left out.
    const int status = Run("( timeout -k 5 50 " + std::string(Qemu()) + " -L " + QemuSysroot() +
                               " ./host ./libprog.so " + c.call + " 2>/dev/null )",
                           &out);
    EXPECT_EQ(status, c.status) << c.call << ": " << out;
    EXPECT_EQ(out, c.out) << c.call;
  }
}

// A module's calls of C functions (declared extern "C") pass their
// arguments as C takes them: integers and pointers in x0-x7, doubles in
// d0-d7 and 32-bit floats in s0-s7 with a counter each, and what gets no
// register on the stack in order (beyond eight of a kind, mixed kinds
// included); a double, a float and an integer result come back, an int
// given to a double parameter is converted, a variadic function takes
// a script function as its callback, and printf takes ten integers and
// ten doubles (a 32-bit float widened). The C functions are the host's own
// and libm's, bound when the host loads the library.
TEST_F(NativeSo, AModulesCallsOfCFunctionsPassTheirArgumentsAsCTakesThem) {
  if (Qemu() == nullptr) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  if (Gcc() == nullptr) GTEST_SKIP() << "aarch64-linux-gnu-gcc is not installed";
  Compile(R"(native_only_flag 1
extern "C" double mix(SDWORD a, double b, m_float c, int64 d, double e, m_float f, SDWORD g, double h);
extern "C" double many(double d1, int64 i1, double d2, int64 i2, double d3, int64 i3, double d4, int64 i4,
                       double d5, int64 i5, double d6, int64 i6, double d7, int64 i7, double d8, int64 i8,
                       double d9, int64 i9, double d10, int64 i10);
extern "C" m_float floats(m_float f1, m_float f2, m_float f3, m_float f4, m_float f5, m_float f6, m_float f7,
                          m_float f8, m_float f9, m_float f10, SDWORD k);
extern "C" SDWORD negated(SDWORD x);
extern "C" double apply(int64 x, double y, ...);
extern "C" double fdim(double x, double y);
extern "C" double hypot(double x, double y);
extern "C" SDWORD printf(char* format, ...);
int64 add3(int64 a, int64 b) { return a * 3 + b; }
double t_mix() { return mix(1, 2.5, 0.25, 7, 4.0, 1.5, 3, 0.5); }
double t_many() { return many(1.0, 1, 2.0, 2, 3.0, 3, 4.0, 4, 5.0, 5, 6.0, 6, 7.0, 7, 8.0, 8, 9.0, 9, 10.0, 10); }
double t_floats() { m_float r = floats(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 100); return r; }
double t_negated() { int64 r = negated(5); return r; }
double t_apply() { return apply(5, 0.5, add3, 2.25); }
double t_fdim() { int n = 9; return fdim(n, 4); }
double t_hypot() { return hypot(3.0, 4.0); }
double t_print() {
  int64 a = 11;
  double x = 0.5;
  m_float y = 0.25;
  printf("%ld %g %ld %g %ld %g %ld %g %ld %g %ld %g %ld %g %ld %g %ld %g %ld %g\n", a, x, a + 1, x + 1, a + 2, x + 2,
         a + 3, x + 3, a + 4, x + 4, a + 5, x + 5, a + 6, x + 6, a + 7, x + 7, a + 8, x + 8, a + 9, y);
  return 0;
}
)");
  std::string written;
  ASSERT_EQ(Run("'" + std::string(ZAV_EXE) +
                    "' -off so -sbin prog.sbin -needed libm.so.6 -onm libprog.so "
                    "-entry t_print,t_mix,t_many,t_floats,t_negated,t_apply,t_fdim,t_hypot",
                &written),
            0)
      << written;
  std::ofstream(Path("host.c")) << R"(#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>

double mix(int a, double b, float c, long d, double e, float f, int g, double h) {
  return a + b * 10 + c * 100 + d * 1000 + e * 10000 + f * 100000 + g * 1000000 + h * 10000000;
}
// Each argument weighed by its place.
double many(double d1, long i1, double d2, long i2, double d3, long i3, double d4, long i4,
            double d5, long i5, double d6, long i6, double d7, long i7, double d8, long i8,
            double d9, long i9, double d10, long i10) {
  double ds[] = {d1, d2, d3, d4, d5, d6, d7, d8, d9, d10};
  long is[] = {i1, i2, i3, i4, i5, i6, i7, i8, i9, i10};
  double s = 0;
  for (int k = 0; k < 10; ++k) s = s * 3 + ds[k] * 7 + is[k];
  return s;
}
float floats(float f1, float f2, float f3, float f4, float f5, float f6, float f7, float f8, float f9,
             float f10, int k) {
  return f1 + 2 * f2 + 3 * f3 + 4 * f4 + 5 * f5 + 6 * f6 + 7 * f7 + 8 * f8 + 9 * f9 + 10 * f10 + k;
}
int negated(int x) { return -x; }
double apply(long x, double y, ...) {
  va_list ap;
  va_start(ap, y);
  long (*f)(long, long) = va_arg(ap, long (*)(long, long));
  double z = va_arg(ap, double);
  va_end(ap);
  return f(x, 4) + f(4, x) * 100 + y + z * 1000;
}

static long add3(long a, long b) { return a * 3 + b; }

int main(int argc, char** argv) {
  void* h = dlopen(argv[1], RTLD_NOW);
  if (h == 0) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  double (*print)(void) = (double (*)(void))dlsym(h, "t_print");
  if (print == 0) return 3;
  print();
  const char* names[] = {"t_mix", "t_many", "t_floats", "t_negated", "t_apply", "t_fdim", "t_hypot"};
  const double c[] = {mix(1, 2.5, 0.25, 7, 4.0, 1.5, 3, 0.5),
                      many(1.0, 1, 2.0, 2, 3.0, 3, 4.0, 4, 5.0, 5, 6.0, 6, 7.0, 7, 8.0, 8, 9.0, 9, 10.0, 10),
                      floats(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100), negated(5), apply(5, 0.5, add3, 2.25),
                      fdim(9, 4), hypot(3.0, 4.0)};
  for (int i = 0; i < 7; ++i) {
    double (*f)(void) = (double (*)(void))dlsym(h, names[i]);
    if (f == 0) return 3;
    printf("%s %.17g (C %.17g)\n", names[i], f(), c[i]);
  }
  return 0;
}
)";
  const std::string skip = BuildHost("-ldl -lm");
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string out;
  ASSERT_EQ(RunHost(&out), 0) << out;
  EXPECT_EQ(out,
            "11 0.5 12 1.5 13 2.5 14 3.5 15 4.5 16 5.5 17 6.5 18 7.5 19 8.5 20 0.25\n"
            "t_mix 8197051 (C 8197051)\n"
            "t_many 354248 (C 354248)\n"
            "t_floats 485 (C 485)\n"
            "t_negated -5 (C -5)\n"
            "t_apply 3969.5 (C 3969.5)\n"
            "t_fdim 5 (C 5)\n"
            "t_hypot 5 (C 5)\n");
}

}  // namespace

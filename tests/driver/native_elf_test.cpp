// A compiled program written as a stand-alone ELF executable runs on this
// machine without the engine and exits with its result; its build-id note
// holds the id that the writer printed. A program compiled for ARM64 is
// written as a static AArch64 executable and runs under qemu-aarch64-static;
// a default-form program written as a PE image runs under wine with the
// same result as its ELF image.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/cells/builtin_cells.h"
#include "link/elfpe/elfpe.h"
#include "tests/driver/scratch_shell.h"

namespace {

// Programs of the native form and their results.
const struct {
  const char* name;
  const char* text;
  int result;
  bool globals;
} kPrograms[] = {
    {"calls", "native_only_flag 1\nint twice(int x) {\n  return x * 2;\n}\nint main() {\n  return twice(20) + 3;\n}\n", 43,
     false},
    {"recursion",
     "native_only_flag 1\nint fib(int n) {\n  if (n < 2) return n;\n  return fib(n - 1) + fib(n - 2);\n}\n"
     "int main() {\n  return fib(10);\n}\n",
     55, false},
    {"scalar", "native_only_flag 1\nint g = 7;\nint main() {\n  g = g + 2;\n  return g;\n}\n", 9, true},
    {"array",
     "native_only_flag 1\nint g[3];\nint main() {\n  int i;\n  int s = 0;\n"
     "  for (i = 0; i < 3; i++) g[i] = (i + 1) * 3;\n"
     "  for (i = 0; i < 3; i++) s = s + g[i];\n  return s;\n}\n",
     18, true},
};

class NativeElf : public driver_test::ScratchShell {
 protected:
  NativeElf() : ScratchShell("zav-elf") {}
  bool Have(const std::string& tool) const { return Run("command -v " + tool + " >/dev/null") == 0; }
  // Writes name.zav and compiles it to name.sbin with the given switches.
  bool Sbin(const std::string& name, const char* text, const std::string& switches, std::string* out) const {
    std::ofstream(Path(name + ".zav")) << text;
    return Run("'" + zav_ + "' -quiet " + switches + "-off sbin -onm " + name + " " + name + ".zav", out) == 0;
  }
  const std::string zav_ = ZAV_EXE;
};

TEST_F(NativeElf, StubImageRunsAndExitsWithTheEntryResult) {
  std::ofstream(Path("prog.zav")) << "int twice(int x) {\n  return x * 2;\n}\n"
                                     "int main() {\n  return twice(20) + 3;\n}\n";
  const std::string zav = ZAV_EXE;
  ASSERT_EQ(Run("'" + zav + "' -off sbin -onm prog prog.zav"), 0);
  std::string written;
  ASSERT_EQ(Run("'" + zav + "' -off elf -sbin prog.sbin -onm prog.elf -entry main -stub", &written), 0) << written;
  EXPECT_EQ(Run("./prog.elf"), 43);
  const auto at = written.find("ELF build-id ");
  ASSERT_NE(at, std::string::npos) << written;
  const std::string id = written.substr(at + 13, 40);
  std::string notes;
  ASSERT_EQ(Run("readelf -n -l -W prog.elf", &notes), 0);
  EXPECT_NE(notes.find("Build ID: " + id), std::string::npos) << notes;
  std::ifstream map(Path("prog.elf.emap"));
  std::string first, image;
  std::getline(map, first);
  std::getline(map, image);
  EXPECT_EQ(first, "ZAVMAP 1");
  EXPECT_NE(image.find(" id=" + id + " name=prog.elf "), std::string::npos) << image;
  // Code and data lie in segments of their own.
  EXPECT_NE(notes.find("R E 0x1000"), std::string::npos) << notes;
  EXPECT_NE(notes.find("RW  0x1000"), std::string::npos) << notes;
  std::string code;
  ASSERT_EQ(Run("objdump -D -b binary -m i386:x86-64 --start-address=0x1000 --stop-address=0x1010 prog.elf", &code),
            0);
  EXPECT_NE(code.find("mov    (%rsp),%rbx"), std::string::npos) << code;
}

// An x86-64 image written without -stub has no start of its own: the
// writer still writes it, and says that it cannot run alone; with -stub
// it says nothing of the kind and the image runs.
TEST_F(NativeElf, AnImageWithoutTheStubIsSaidToNeedIt) {
  std::string out;
  ASSERT_TRUE(Sbin("calls", kPrograms[0].text, "", &out)) << out;
  const struct {
    const char* format;
    const char* writer;
  } kWriters[] = {{"elf", "SbinToElf"}, {"exe", "SbinToPe"}};
  for (const auto& w : kWriters) {
    const std::string image = std::string("bare.") + w.format;
    ASSERT_EQ(Run("'" + zav_ + "' -off " + w.format + " -sbin calls.sbin -onm " + image + " -entry main", &out), 0)
        << out;
    EXPECT_TRUE(std::filesystem::exists(Path(image))) << w.format;
    EXPECT_NE(out.find(std::string(w.writer) + ": " + image +
                       " was written without -stub and cannot run on its own: its code needs the start that -stub "
                       "adds\n"),
              std::string::npos)
        << out;
  }
  ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin calls.sbin -onm calls.elf -entry main -stub", &out), 0) << out;
  EXPECT_EQ(out.find("without -stub"), std::string::npos) << out;
  EXPECT_EQ(Run("./calls.elf"), kPrograms[0].result);
}

// In the native form a global lives in the image's data and the code
// reaches it RIP-relative: the writer binds those references, so a global
// scalar and a global array written and read in loops give their values.
TEST_F(NativeElf, NativeFormGlobalsKeepTheirValues) {
  for (const auto& c : kPrograms) {
    if (!c.globals) continue;
    const std::string name = c.name;
    std::string out;
    ASSERT_TRUE(Sbin(name, c.text, "", &out)) << out;
    ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main -stub", &out), 0)
        << out;
    EXPECT_NE(out.find("RIP_DATA relocs"), std::string::npos) << out;
    EXPECT_EQ(Run("./" + name + ".elf"), c.result) << name;
  }
}

// ARM64 objects of the native form written as static AArch64 executables:
// under qemu each exits with its entry's result; the image passes readelf
// and llvm-readobj and carries the build-id that the writer printed; -off
// exe writes the same ELF image.
TEST_F(NativeElf, Arm64ImagesRunUnderQemu) {
  if (!Have("qemu-aarch64-static")) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  for (const auto& c : kPrograms) {
    const std::string name = c.name;
    std::string out;
    ASSERT_TRUE(Sbin(name, c.text, "-arch arm64 ", &out)) << out;
    ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main", &out), 0)
        << out;
    EXPECT_NE(out.find("ELF (AArch64) written: " + name + ".elf (entry main @ code+0x"), std::string::npos) << out;
    EXPECT_EQ(Run("qemu-aarch64-static ./" + name + ".elf"), c.result) << name;
  }
  std::string written;
  ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin calls.sbin -onm calls.elf -entry main", &written), 0) << written;
  const auto at = written.find("ELF build-id ");
  ASSERT_NE(at, std::string::npos) << written;
  const std::string id = written.substr(at + 13, 40);
  std::string text;
  ASSERT_EQ(Run("readelf -a -W calls.elf", &text), 0) << text;
  EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
  EXPECT_NE(text.find("Build ID: " + id), std::string::npos) << text;
  EXPECT_NE(text.find("AArch64"), std::string::npos) << text;
  if (Have("llvm-readobj")) {
    ASSERT_EQ(Run("llvm-readobj --file-headers --program-headers calls.elf", &text), 0) << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    EXPECT_NE(text.find("EM_AARCH64"), std::string::npos) << text;
  }
  std::ifstream map(Path("calls.elf.emap"));
  std::string first, image;
  std::getline(map, first);
  std::getline(map, image);
  EXPECT_EQ(image, "image fmt=elf arch=arm64 id=" + id +
                       " name=calls.elf link_base=0x400000 code_base=0x410000 dbge=none");
  ASSERT_EQ(Run("'" + zav_ + "' -off exe -sbin recursion.sbin -onm recursion.exe -entry main", &written), 0) << written;
  EXPECT_EQ(Run("qemu-aarch64-static ./recursion.exe"), 55);
}

// An integer division by zero, and INT64_MIN / -1, end an image on SIGFPE
// on both targets (a shell sees 136): x86-64 raises it for the division,
// and an ARM64 image whose code holds the division trap turns that
// undefined instruction into SIGFPE. Any other undefined instruction still
// ends it on SIGILL (132), and a division that does not trap gives its
// value. Before, the ARM64 image ended a division by zero on SIGILL.
// A division by zero ends every image on SIGFPE (exit status 136), as
// x86-64 code faults on it: the x86-64 -stub image, and the static
// AArch64 executable and the PIE, whose divisions' traps call the routine
// after their code. Another invalid instruction still ends an image on
// SIGILL (132).
TEST_F(NativeElf, ADivisionByZeroEndsTheImageOnSigfpeOnBothTargets) {
  if (!Have("qemu-aarch64-static")) GTEST_SKIP() << "qemu-aarch64-static is not installed";
  constexpr char kZero[] =
      "native_only_flag 1\nint64 zero(int64 k) {\n  return k - k;\n}\n"
      "int set_args(int argc, int argv) {\n  return 0;\n}\n";
  const struct {
    const char* name;
    const char* body;
    int x86, arm64;
  } kCases[] = {
      {"quotient", "int main() {\n  return 7 / zero(3);\n}\n", 136, 136},
      {"remainder", "int main() {\n  int64 b = zero(3);\n  return 7 % b;\n}\n", 136, 136},
      {"overflow", "int main() {\n  int64 m = 1;\n  m = m << 63;\n  int64 d = zero(1) - 1;\n  return m / d;\n}\n",
       136, 136},
      {"unsigned", "int main() {\n  QWORD q = 7;\n  QWORD z = zero(3);\n  return q / z;\n}\n", 136, 136},
      {"divides", "int main() {\n  int64 b = zero(3) + 4;\n  return 42 / b + 42 % b;\n}\n", 12, 12},
      {"undefined",
       "int main() {\n  if (zero(3) == 0) {\n    asm(ARM64) {\n      udf #1\n    }\n  }\n"
       "  return 7 / zero(3);\n}\n",
       -1, 132},
  };
  for (const auto& c : kCases) {
    const std::string text = std::string(kZero) + c.body;
    const std::string name = c.name;
    std::string out;
    if (c.x86 >= 0) {
      ASSERT_TRUE(Sbin(name, text.c_str(), "", &out)) << out;
      ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main -stub", &out),
                0)
          << out;
      EXPECT_EQ(Run("./" + name + ".elf 2>/dev/null"), c.x86) << name;
    }
    ASSERT_TRUE(Sbin("a" + name, text.c_str(), "-arch arm64 ", &out)) << out;
    ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin a" + name + ".sbin -onm a" + name + ".elf -entry main", &out), 0)
        << out;
    EXPECT_EQ(Run("qemu-aarch64-static ./a" + name + ".elf 2>/dev/null"), c.arm64) << name << ", static";
    ASSERT_EQ(Run("'" + zav_ + "' -off pie -sbin a" + name + ".sbin -onm a" + name + ".pie -entry set_args,main", &out),
              0)
        << out;
    EXPECT_EQ(Run("qemu-aarch64-static ./a" + name + ".pie 2>/dev/null"), c.arm64) << name << ", PIE";
  }
}

// The value C gives a double (or, single, the 32-bit float it rounds to)
// converted toward zero to the integer type named, as the int64 a native
// function returns it in; false when the value lies outside the type.
bool CConversion(const std::string& type, double value, bool single, int64_t* out) {
  const double v = single ? static_cast<double>(static_cast<float>(value)) : value;
  const double t = std::trunc(v);
  const struct {
    const char* name;
    double least, most;  // the truncated value's range
  } kRanges[] = {{"BYTE", 0, 255},
                 {"WORD", 0, 65535},
                 {"SWORD", -32768, 32767},
                 {"DWORD", 0, 4294967295.0},
                 {"SDWORD", -2147483648.0, 2147483647.0},
                 {"QWORD", 0, 18446744073709549568.0},
                 {"int64", -9223372036854775808.0, 9223372036854774784.0}};
  for (const auto& r : kRanges) {
    if (type != r.name) continue;
    if (!(t >= r.least && t <= r.most)) return false;
    *out = type == "QWORD" ? static_cast<int64_t>(static_cast<uint64_t>(t)) : static_cast<int64_t>(t);
    return true;
  }
  return false;
}

// A double or a 32-bit float converted to each integer width in native
// code gives C's value for every value the width holds, on both targets
// and by each road a store takes: a local's initialiser and assignment, a
// global, a struct member, an array element, a cast and a function's
// result. Before, a DWORD from 2^31 up came out as 2147483648 (the signed
// 32-bit conversion), a 32-bit float stored into a global or a member of
// any integer type kept its bits (2.7 gave 1076677837), and a QWORD from
// 2^63 up came out as 2^63 by a cast, an element or a 32-bit float.
TEST_F(NativeElf, AFloatingValueConvertsToEachIntegerWidthAsInC) {
  const bool arm = Have("qemu-aarch64-static");
  const char* kTypes[] = {"BYTE", "WORD", "SWORD", "DWORD", "SDWORD", "QWORD", "int64"};
  const double kValues[] = {0.0,          2.7,           -2.7,          255.9,          256.5,
                            65535.5,      -32768.5,      32767.9,       2147483647.5,   2147483648.0,
                            3000000000.0, 4294967295.0,  -2147483648.9, 4294967296.5,   9.2e18,
                            -9.2e18,      9223372036854775808.0,       1e19,           18446744073709549568.0};
  // Each road: what stands at file scope, and the body that converts $V
  // (of the source type $S) to $T and returns it; $F names the function.
  const struct {
    const char* name;
    const char* top;
    const char* body;
  } kRoads[] = {
      {"init", "", "  $T r = $V;\n  return r;\n"},
      {"assign", "", "  $T r;\n  r = $V;\n  return r;\n"},
      {"global", "$T g_$F;\n", "  g_$F = $V;\n  return g_$F;\n"},
      {"member", "struct s_$F {\n  $T m;\n  int64 pad;\n};\n", "  s_$F s;\n  s.m = $V;\n  return s.m;\n"},
      {"element", "", "  $T a[3];\n  a[1] = $V;\n  return a[1];\n"},
      {"cast", "", "  int64 r = ($T)$V;\n  return r;\n"},
      {"result", "$T r_$F($S x) {\n  return x;\n}\n", "  return r_$F($V);\n"},
  };
  const auto filled = [](std::string text, const std::string& t, const std::string& s, const std::string& f,
                         const std::string& v) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"$T", t}, {"$S", s}, {"$F", f}, {"$V", v}}) {
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  };
  for (const auto& road : kRoads) {
    // One program per road: main returns the number of the first case
    // that differs from C, or 0.
    std::string top = "native_only_flag 1\n", checks, cases;
    int k = 0;
    for (const char* type : kTypes) {
      for (const bool single : {false, true}) {
        // A 32-bit float source is the double argument rounded first.
        const std::string source = single ? "m_float" : "double";
        const std::string f = std::string(type) + (single ? "_s" : "_d");
        top += filled(road.top, type, source, f, "");
        cases += "int64 c_" + f + "(double d) {\n" + (single ? "  m_float e = d;\n" : "") +
                 filled(road.body, type, source, f, single ? "e" : "d") + "}\n";
        for (const double v : kValues) {
          int64_t want = 0;
          if (!CConversion(type, v, single, &want)) continue;
          char line[256];
          snprintf(line, sizeof line, "  if (c_%s(%.1f) != %lld) return %d;\n", f.c_str(), v,
                   static_cast<long long>(want), ++k);
          checks += line;
          ASSERT_LT(k, 256) << road.name;
        }
      }
    }
    const std::string text = top + cases + "int main() {\n" + checks + "  return 0;\n}\n";
    const std::string name = road.name;
    std::string out;
    ASSERT_TRUE(Sbin(name, text.c_str(), "", &out)) << out << text;
    ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main -stub", &out), 0)
        << out;
    EXPECT_EQ(Run("./" + name + ".elf"), 0) << name << " on x86-64; the case numbers are main's:\n" << text;
    if (!arm) continue;
    ASSERT_TRUE(Sbin("a" + name, text.c_str(), "-arch arm64 ", &out)) << out;
    ASSERT_EQ(Run("'" + zav_ + "' -off elf -sbin a" + name + ".sbin -onm a" + name + ".elf -entry main", &out), 0)
        << out;
    EXPECT_EQ(Run("qemu-aarch64-static ./a" + name + ".elf"), 0) << name << " on ARM64; the case numbers are main's:\n"
                                                                 << text;
  }
}

// Objects linked together carry the linker's function pointers in their
// data, which a fixed image without load-time rebasing cannot hold.
TEST_F(NativeElf, Arm64LinkOfSeveralObjectsIsRefused) {
  std::string out;
  ASSERT_TRUE(Sbin("a", "native_only_flag 1\nint twice(int a) { return a + a; }\n", "-arch arm64 ", &out)) << out;
  ASSERT_TRUE(Sbin("b", "native_only_flag 1\nint twice(int a);\nint main() { return twice(10); }\n", "-arch arm64 ",
                   &out))
      << out;
  EXPECT_EQ(Run("'" + zav_ + "' -off elf -sbin a.sbin -sbin b.sbin -onm ab.elf -entry main", &out), 1) << out;
  EXPECT_NE(out.find("SbinToElfArm64: "), std::string::npos) << out;
  EXPECT_NE(out.find(" relocations other than code RELOC_RIP_DATA (absolute pointers need load-time rebasing: not "
                     "supported yet)\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(Path("ab.elf")));
}

// Default-form code where no image carries what it needs is refused where
// it is written, with nothing written, instead of an image that reads
// wrong values or crashes: an array (its elements live in the engine's
// run-time) when its object is compiled, a global one named at its
// declaration and an access of any at its line; a link of two default-form
// modules (their globals would share one variable space); an ARM64
// default-form object given to the static AArch64 writer or the PIE
// writer. The native form of each is written.
TEST_F(NativeElf, DefaultFormCodeThatNoImageCarriesIsRefused) {
  constexpr char kArray[] = "int k;\nint a[4];\nint main() {\n  return 3;\n}\n";
  constexpr char kLocal[] = "int main() {\n  int a[4];\n  a[1] = 5;\n  return 2;\n}\n";
  constexpr char kFirst[] = "int a1 = 4;\nint a2 = 6;\nint main() {\n  return a1 * 10 + a2;\n}\n";
  constexpr char kSecond[] = "int b1 = 100;\nint b2 = 1;\nint other() {\n  return b1 + b2;\n}\n";
  constexpr char kPie[] = "int set_args(int c, int64 v) {\n  return 0;\n}\nint main() {\n  return 43;\n}\n";
  const std::string arrayLine =
      Path("arr.zav") +
      ": A global array of the default form cannot be written to an object: its elements live in the engine's "
      "run-time, which an image does not carry (declare it in a module with native_only_flag 1), string: 2\n";
  const std::string accessLine =
      "File: " + Path("loc.zav") +
      "\r\nError: An array of the default form cannot be compiled to an object: its elements live in the engine's "
      "run-time, which an image does not carry (use native_only_flag 1), String: 3\r\n";
  const struct {
    const char* arch;
    std::vector<std::pair<const char*, const char*>> objects;
    const char* command;
    const char* written;
    std::string refusal;
  } kCases[] = {
      {"", {}, "-off sbin -onm arr arr.zav", "arr.sbin", arrayLine},
      {"", {}, "-off sbin -onm loc loc.zav", "loc.sbin", accessLine},
      {"", {{"ma", kFirst}, {"mb", kSecond}}, "-off elf -sbin ma.sbin -sbin mb.sbin -onm mab -entry main -stub",
       "mab",
       "LinkSbinModules: ERROR ma.sbin and mb.sbin are both of the default form: their globals would share one "
       "variable space in the linked program (put them in one module, or compile them with native_only_flag 1)\n"},
      {"-arch arm64 ", {{"ma", kFirst}}, "-off elf -sbin ma.sbin -onm ma.elf -entry main", "ma.elf",
       "SbinToElfArm64: ERROR 'ma.sbin' holds default-form code, which needs the engine's run-time that a static "
       "image does not carry (compile it with native_only_flag 1)\n"},
      {"-arch arm64 ", {{"pd", kPie}}, "-off pie -sbin pd.sbin -onm pd.pie -entry set_args,main", "pd.pie",
       "SbinToSoArm64: ERROR 'pd.sbin' holds default-form code, which needs the engine's run-time that a shared "
       "object or PIE does not carry (compile it with native_only_flag 1)\n"},
  };
  for (const auto& c : kCases) {
    for (const char* form : {"", "native_only_flag 1\n"}) {
      const bool native = form[0] != 0;
      std::string out;
      std::ofstream(Path("arr.zav")) << form << kArray;
      std::ofstream(Path("loc.zav")) << form << kLocal;
      for (const auto& [name, text] : c.objects) {
        ASSERT_TRUE(Sbin(name, (std::string(form) + text).c_str(), c.arch, &out)) << out;
      }
      std::filesystem::remove(Path(c.written));
      const int code =
          Run("STUBINIT_ON=1 '" + zav_ + "' " + (c.objects.empty() ? c.arch : "") + c.command + " 2>&1", &out);
      EXPECT_EQ(code, native ? 0 : 1) << c.command << out;
      EXPECT_EQ(std::filesystem::exists(Path(c.written)), native) << c.command;
      EXPECT_EQ(out.find(c.refusal) != std::string::npos, !native) << c.command << out;
    }
  }
  // The two modules' own images still run, each alone.
  std::string out;
  ASSERT_TRUE(Sbin("ma", kFirst, "", &out)) << out;
  ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav_ + "' -off elf -sbin ma.sbin -onm ma.elf -entry main -stub", &out), 0)
      << out;
  EXPECT_EQ(Run("./ma.elf"), 46);
}

// A link of one default-form module and native ones: with the default-form
// module first and no native code reaching into it, each module keeps its
// globals and the image exits with the entry's result, whichever module
// holds the entry. Given after a native module, or called or read by one,
// it is refused and nothing is written (before, the image crashed, read 0
// for the global or gave a wrong sum).
TEST_F(NativeElf, AMixedLinkRunsWithItsDefaultFormModuleFirst) {
  const struct {
    const char* name;
    const char* text;
  } kModules[] = {
      {"df", "int d1 = 4;\nfloat f = 2.5;\nint dfun(int k) {\n  f = f * 2.0;\n  d1 = d1 + k;\n  return d1 + f;\n}\n"
             "int main() {\n  return dfun(3) * 10 + d1;\n}\n"},
      {"nv", "native_only_flag 1\nint n1 = 40;\nint nb[8];\nint nmain() {\n  nb[2] = n1 + 2;\n  return nb[2];\n}\n"},
      {"nc", "native_only_flag 1\nint dfun(int k);\nint ncall() {\n  return dfun(3) + 1;\n}\n"},
      {"nr", "native_only_flag 1\nextern int d1;\nint nread() {\n  return d1 + 1;\n}\n"},
      // An overload of the default-form function's name that a native
      // module defines is the one a native call reaches.
      {"no", "native_only_flag 1\nint dfun(int a, int b) {\n  return a * b;\n}\n"},
      {"nu", "native_only_flag 1\nint dfun(int a, int b);\nint nuse() {\n  return dfun(6, 7);\n}\n"},
  };
  std::string out;
  for (const auto& m : kModules) ASSERT_TRUE(Sbin(m.name, m.text, "", &out)) << out;
  const std::string reaches = ", which is of the default form: native code can neither call its functions nor reach "
                              "its globals (compile both with the same form)\n";
  const struct {
    const char* inputs;
    const char* entry;
    int result;
    std::string refusal;
  } kCases[] = {
      {"-sbin df.sbin -sbin nv.sbin", "main", 127, ""},
      {"-sbin df.sbin -sbin nv.sbin", "nmain", 42, ""},
      {"-sbin nv.sbin -sbin df.sbin", "main", 0,
       "LinkSbinModules: ERROR df.sbin is of the default form and comes after nv.sbin: its code reaches its globals "
       "at offsets from the start of the linked program's variable space, which only the first input keeps (give "
       "it first)\n"},
      {"-sbin df.sbin -sbin nc.sbin", "ncall", 0, "LinkSbinModules: ERROR nc.sbin reaches dfun of df.sbin" + reaches},
      {"-sbin df.sbin -sbin nr.sbin", "nread", 0, "LinkSbinModules: ERROR nr.sbin reaches d1 of df.sbin" + reaches},
      {"-sbin df.sbin -sbin no.sbin -sbin nu.sbin", "nuse", 42, ""},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove(Path("mixed.elf"));
    const int code = Run(std::string("STUBINIT_ON=1 '") + zav_ + "' -off elf " + c.inputs + " -onm mixed.elf -entry " +
                             c.entry + " -stub 2>&1",
                         &out);
    if (!c.refusal.empty()) {
      EXPECT_EQ(code, 1) << c.inputs << out;
      EXPECT_NE(out.find(c.refusal), std::string::npos) << c.inputs << out;
      EXPECT_FALSE(std::filesystem::exists(Path("mixed.elf"))) << c.inputs;
      continue;
    }
    ASSERT_EQ(code, 0) << c.inputs << out;
    EXPECT_EQ(Run("./mixed.elf"), c.result) << c.inputs << " " << c.entry;
  }
}

// A native program's globals are in the image's data: stub initialisation
// gives it no block of globals in its start-up frame, which would hold
// megabytes of initialised data a second time there and pass the stack.
TEST_F(NativeElf, ANativeProgramsDataLiesInItsStartUpFrameOnce) {
  constexpr char kLarge[] =
      "native_only_flag 1\nint64 g[600000] = {1, 2, 3};\nint main() {\n  g[599999] = 4;\n"
      "  return g[0] + g[1] + g[2] + g[599999];\n}\n";
  std::string out;
  ASSERT_TRUE(Sbin("large", kLarge, "", &out)) << out;
  for (const char* env : {"", "STUBINIT_ON=1 "}) {
    ASSERT_EQ(Run(std::string(env) + "'" + zav_ + "' -off elf -sbin large.sbin -onm large.elf -entry main -stub", &out),
              0)
        << out;
    EXPECT_EQ(Run("./large.elf"), 10) << env;
    std::string code;
    ASSERT_EQ(Run("objdump -D -b binary -m i386:x86-64 --start-address=0x1000 --stop-address=0x1010 large.elf",
                  &code),
              0);
    // 1024 context bytes, the 4,800,032 data bytes once, the 8192-byte
    // frame area.
    EXPECT_NE(code.find("sub    $0x496220,%rsp"), std::string::npos) << env << code;
  }
}

// A default-form program: its module initialiser sets a global, its
// globals reach their storage through the slots that stub initialisation
// fills, and its function call takes its frame from the stack-data
// allocator of the image.
constexpr char kDefaultForm[] =
    "int total = 5;\nint counter;\nint add(int a, int b) {\n  return a + b;\n}\n"
    "int main() {\n  int i;\n  for (i = 0; i < 4; i++) counter = counter + add(i, i);\n"
    "  return total + counter;\n}\n";

TEST_F(NativeElf, DefaultFormGlobalsRunWithStubInitialisation) {
  std::ofstream(Path("prog.zav")) << kDefaultForm;
  const std::string zav = ZAV_EXE;
  std::string out;
  ASSERT_EQ(Run("'" + zav + "' -off sbin -onm prog prog.zav", &out), 0) << out;
  ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav + "' -off elf -sbin prog.sbin -onm prog.elf -entry main -stub", &out), 0)
      << out;
  EXPECT_NE(out.find("SbinToElf: collected 2 SYM_DATA slots for stub-init (BSS only)\n"), std::string::npos) << out;
  EXPECT_EQ(Run("./prog.elf"), 17);
  std::string headers;
  ASSERT_EQ(Run("readelf -h -l -W prog.elf", &headers), 0);
  EXPECT_EQ(headers.find("Warning"), std::string::npos) << headers;
  // Without stub initialisation the slots stay empty and the first global
  // read faults.
  ASSERT_EQ(Run("'" + zav + "' -off elf -sbin prog.sbin -onm bare.elf -entry main -stub", &out), 0) << out;
  EXPECT_NE(Run("./bare.elf"), 17);
}

// Default-form programs whose data holds constants (a float global's
// value, float constants of the code): the globals' slots lie in a block
// of their own, so no slot is written over a constant and no global is
// read out of one (before, the first global of each crashed the image).
// Each exits with what the engine prints for main(); a native-form global
// that reads 0 keeps its value under stub initialisation too.
constexpr struct {
  const char* text;
  int result;
  bool native;
} kConstantPrograms[] = {
    {"float f = 2.5;\nint main() {\n  f = f * 2.0;\n  return f + 2;\n}\n", 7, false},
    {"float f = 2.5;\nint k = 3;\nint main() {\n  float a = f * 2.0;\n  return a + k;\n}\n", 8, false},
    {"int k = 3;\nint main() {\n  float a = 1.5;\n  a = a * 4.0;\n  return a + k;\n}\n", 9, false},
    {"int a = 7;\nfloat b = 0.25;\nint c;\nint main() {\n  c = a * 4;\n  b = b + 1.5;\n"
     "  return c + b * 4.0;\n}\n",
     35, false},
    // File-scope code whose temporaries lie in the variable space of a
    // program with no named global, beside float constants.
    {"int helper(int x) { return x + 1; }\n"
     "int main() { float a = 2.5; return a * 2.0 + 1.0 + 0.5 * 4.0 + 0.25 * 8.0; }\n"
     "helper(helper(1) > 1 ? (helper(2) > 2 ? helper(7) : 8) : 9);\n",
     10, false},
    // File-scope code whose temporaries lie past the last global.
    {"float f = 1.5;\nfloat g;\nint k = 3;\n"
     "g = f > 1.0 ? (f > 2.0 ? (f + 1.0) * (f + 2.0) : (f + 3.0) * (f + 4.0)) : 9.0;\n"
     "int main() { return k; }\n",
     3, false},
    {"native_only_flag 1\nint h;\nint k = 4;\nint main() {\n  h = h + 1;\n  return h + k;\n}\n", 5, true},
};

TEST_F(NativeElf, GlobalsBesideConstantsRunWithStubInitialisation) {
  int i = 0;
  for (const auto& c : kConstantPrograms) {
    const std::string name = "k" + std::to_string(i++);
    std::string out;
    ASSERT_TRUE(Sbin(name, c.text, "", &out)) << out;
    ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav_ + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main -stub",
                  &out),
              0)
        << out;
    EXPECT_EQ(Run("./" + name + ".elf"), c.result) << c.text;
    if (c.native) continue;
    std::ofstream(Path(name + "_run.zav")) << c.text << "print main();\n";
    ASSERT_EQ(Run("'" + zav_ + "' -quiet " + name + "_run.zav 2>/dev/null | tail -n 1", &out), 0);
    EXPECT_EQ(out, std::to_string(c.result)) << c.text;
  }
}

// An image carries no built-ins: the table its built-in calls go through
// holds a word for every id, each the routine block's trap, so a call of a
// built-in (array, a string routine) stops the program on an invalid
// instruction (exit 132 from the shell), where before it read a routine
// address out of the image's code and jumped into nothing, and never
// returns a result nothing computed.
static_assert(zav::elfpe::kBuiltinTableWords >= zav::kBuiltinTableWords);

TEST_F(NativeElf, BuiltinCallsOfAStubImageStopOnTheTrap) {
  const std::string zav = ZAV_EXE;
  std::string out;
  for (const char* source : {"int main() {\n  string s = s_Int2Str(42);\n  return 7;\n}\n",
                             "variant names = array(\"alpha\", \"beta\");\nint main() {\n  return 7;\n}\n"}) {
    std::ofstream(Path("calls.zav")) << source;
    ASSERT_EQ(Run("'" + zav + "' -off sbin -onm calls calls.zav", &out), 0) << out;
    ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav + "' -off elf -sbin calls.sbin -onm calls.elf -entry main -stub", &out), 0)
        << out;
    EXPECT_EQ(Run("./calls.elf 2>/dev/null; exit $?"), 132) << source;
  }
}

TEST_F(NativeElf, TheSameProgramAsAPeImageRunsUnderWine) {
  std::string wine;
  if (Run("command -v wine") == 0) wine = "wine";
  else if (access("/usr/lib/wine/wine64", X_OK) == 0) wine = "/usr/lib/wine/wine64";
  if (wine.empty()) GTEST_SKIP() << "wine is not installed";
  std::ofstream(Path("prog.zav")) << kDefaultForm;
  const std::string zav = ZAV_EXE;
  std::string out;
  ASSERT_EQ(Run("'" + zav + "' -off sbin -onm prog prog.zav", &out), 0) << out;
  ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav + "' -off exe -sbin prog.sbin -onm prog.exe -entry main -stub", &out), 0)
      << out;
  EXPECT_NE(out.find("PE written: prog.exe (image "), std::string::npos) << out;
  EXPECT_NE(out.find(", map prog.exe.emap\n"), std::string::npos) << out;
  std::string imports;
  if (Run("command -v llvm-readobj") == 0) {
    ASSERT_EQ(Run("llvm-readobj --file-headers --sections --coff-imports prog.exe", &imports), 0) << imports;
    EXPECT_NE(imports.find("Name: KERNEL32.dll"), std::string::npos) << imports;
    EXPECT_NE(imports.find("Symbol: VirtualAlloc (0)"), std::string::npos) << imports;
  }
  // A program whose data holds constants, as a PE image too.
  ASSERT_TRUE(Sbin("consts", kConstantPrograms[3].text, "", &out)) << out;
  ASSERT_EQ(Run("STUBINIT_ON=1 '" + zav + "' -off exe -sbin consts.sbin -onm consts.exe -entry main -stub", &out), 0)
      << out;
  const std::string env = "WINEPREFIX=\"$PWD/wine\" WINEDEBUG=-all ";
  const int result = Run(env + wine + " prog.exe 2>/dev/null");
  const int constants = Run(env + wine + " consts.exe 2>/dev/null");
  Run(env + "wineserver -k");
  EXPECT_EQ(result, 17);
  EXPECT_EQ(constants, kConstantPrograms[3].result);
}

}  // namespace

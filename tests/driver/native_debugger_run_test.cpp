// zav -debug on real programs: stand-alone ELF images that the toolchain
// writes from scripts with a deliberate fault, whose crash is mapped to
// file, line and function through the image's DBGE section, and a
// position-independent program without a section that shows how the
// debugger passes on signals, exits and kills.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/driver/scratch_shell.h"

namespace {

class NativeDebug : public driver_test::ScratchShell {
 protected:
  NativeDebug() : ScratchShell("zav-debug") {}
  // The script written as NAME.zav and made into the stand-alone image
  // NAME.elf.
  void BuildImage(const std::string& name, const std::string& script) const {
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // on disk before the toolchain reads it.
    std::ofstream(Path(name + ".zav")) << script;
    const std::string zav = ZAV_EXE;
    std::string out;
    // The image is made in two steps, script to NAME.sbin and that to NAME.elf. A failed ASSERT
    // leaves this helper only; the calling test goes on and fails again at its Debug call.
    ASSERT_EQ(Run("'" + zav + "' -quiet -off sbin -onm " + name + " " + name + ".zav", &out), 0) << out;
    ASSERT_EQ(Run("'" + zav + "' -off elf -sbin " + name + ".sbin -onm " + name + ".elf -entry main -stub", &out), 0)
        << out;
  }
  // zav -debug with the words after it; the exit code and what it printed.
  int Debug(const std::string& words, std::string* out) const {
    return Run("'" + std::string(ZAV_EXE) + "' -debug " + words, out);
  }
};

// The pattern may match anywhere in the text, so patterns that care about position carry ^ or $
// themselves. Literal dollar signs, parentheses and question marks in the expected output must be
// escaped.
bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

constexpr char kSectionLine[] = "^-debug: DBGE v2 @0x[0-9a-f]+  lines=[0-9]+ funcs=[0-9]+ strpool=[0-9]+ bytes\n";

TEST_F(NativeDebug, CrashesNameTheFileLineAndFunctionOfEachFrame) {
  const struct {
    const char* name;
    const char* script;
    const char* signal;
    const char* frame0;  // file:line  in function
    const char* caller;
  } kCases[] = {
      {"store", "native_only_flag 1\nint poke(int n) {\n  int* p = 0;\n  p[0] = n;\n  return n;\n}\n"
                "int main() {\n  int r = poke(3);\n  return r;\n}\n",
       "SIGSEGV", "store.zav:4  in poke\\$\\$1:0i", "store.zav:8  in main\\$\\$0:"},
      {"divide", "native_only_flag 1\nint quot(int a, int b) {\n  return a / b;\n}\n"
                 "int main() {\n  return quot(7, 0);\n}\n",
       "SIGFPE", "divide.zav:3  in quot\\$\\$2:0i0i", "divide.zav:6  in main\\$\\$0:"},
  };
  for (const auto& c : kCases) {
    BuildImage(c.name, c.script);
    std::string out;
    EXPECT_EQ(Debug(std::string(c.name) + ".elf", &out), 70) << out;
    EXPECT_TRUE(Matches(out, kSectionLine)) << out;
    EXPECT_NE(out.find(std::string("\n\n==== ZAV native crash: ") + c.signal + " ====\n"), std::string::npos) << out;
    EXPECT_TRUE(Matches(out, "  rip = 0x[0-9a-f]+   rbp = 0x[0-9a-f]+   rsp = 0x[0-9a-f]+\n"
                             "  r13 = 0x[0-9a-f]+   r15 = 0x[0-9a-f]+\n  backtrace \\(best-effort\\):\n"))
        << out;
    // The offset is padded with blanks to eight characters, so the class admits blanks as well as
    // digits. The [^ ]* after it allows a folder in front of the script's name.
    EXPECT_TRUE(Matches(out, std::string("\n  #0  code_off=0x[0-9a-f ]{8} [^ ]*") + c.frame0 + "  \\(\\+0x[0-9a-f]+\\)\n"))
        << out;
    EXPECT_TRUE(Matches(out, std::string("\n  #1  code_off=0x[0-9a-f ]{8} [^ ]*") + c.caller + "  \\(\\+0x[0-9a-f]+\\)\n"))
        << out;
    // The report must end with its closing rule, 32 signs and a newline. The size is tested first
    // because size() - 33 is unsigned and would wrap on shorter output.
    EXPECT_TRUE(out.size() > 33 && out.compare(out.size() - 33, 33, "================================\n") == 0) << out;
  }
}

TEST_F(NativeDebug, TheStackScanStopsAfterTwentyThreeCallers) {
  // The fault comes at n == 0, when 40 outer calls of down and main are still waiting, so the
  // limit ends the list and not the stack. The + 1 after the recursive call keeps it from being a
  // tail call, which could reuse the frame.
  BuildImage("deep",
             "native_only_flag 1\nint down(int n) {\n  if (n == 0) {\n    int* p = 0;\n    p[0] = n;\n  }\n"
             "  return down(n - 1) + 1;\n}\nint main() {\n  return down(40);\n}\n");
  std::string out;
  EXPECT_EQ(Debug("deep.elf", &out), 70) << out;
  EXPECT_TRUE(Matches(out, std::string("\n  #0  code_off=0x[0-9a-f ]{8} [^ ]*deep.zav:5  in down")));
  for (int frame = 1; frame <= 23; ++frame) {
    char head[8];
    // Frame numbers are left-aligned in two columns: "#1 " has a blank where "#10" has its second
    // digit.
    std::snprintf(head, sizeof head, "#%-2d", frame);
    EXPECT_TRUE(Matches(out, std::string("\n  ") + head + " code_off=0x[0-9a-f ]{8} [^ ]*deep.zav:7  in down"))
        << frame << "\n"
        << out;
  }
  EXPECT_EQ(out.find("#24"), std::string::npos) << out;
  EXPECT_EQ(out.find("no caller frames"), std::string::npos) << out;
}

TEST_F(NativeDebug, AProgramThatExitsGivesItsExitCode) {
  BuildImage("three", "native_only_flag 1\nint main() {\n  return 3;\n}\n");
  std::string out;
  EXPECT_EQ(Debug("three.elf", &out), 3) << out;
  // The section line brings its own ^ and the pattern ends in $, so a normal exit prints these two
  // lines and no crash report.
  EXPECT_TRUE(Matches(out, std::string(kSectionLine) + "-debug: child exited, code 3\n$")) << out;
}

TEST_F(NativeDebug, SignalsArePassedOnAndTrapsSwallowed) {
  const std::string child = ZAV_DEBUG_CHILD;
  const std::string noSection = "-debug: no DBGE v2 section in '" + child +
                                "' (not a debug-built native ELF?)\n"
                                "-debug: running without source mapping; will print raw rip on crash.\n";
  // The exit code is the program's own wherever it exits by itself. A kill gives 70, the same code
  // as a mapped crash, and just the last line tells the two apart.
  const struct {
    const char* words;
    int code;
    const char* last;  // what follows the lines on the missing section
  } kCases[] = {
      // The program is argument 0, the words after it follow unchanged.
      {"args two three", 14, "-debug: child exited, code 14\n"},
      {"usr2", 5, "-debug: child exited, code 5\n"},
      {"chld", 5, "-debug: child exited, code 5\n"},
      {"trap", 4, "-debug: child exited, code 4\n"},
      {"kill", 70, "-debug: child killed by signal 9\n"},
  };
  for (const auto& c : kCases) {
    std::string out;
    EXPECT_EQ(Debug("'" + child + "' " + c.words, &out), c.code) << c.words << "\n" << out;
    // Comparing the whole output also proves that the handled signals leave no trace: no crash
    // report appears for usr2, chld or trap.
    EXPECT_EQ(out, noSection + c.last) << c.words;
  }
}

TEST_F(NativeDebug, CrashesWithoutASectionPrintRawAddresses) {
  const std::string child = ZAV_DEBUG_CHILD;
  // The two cases reach different messages: a call through null stops at address 0, below the
  // code, while abort stops above the code's start, where an offset can be printed but no function
  // row exists.
  const struct {
    const char* words;
    const char* signal;
    const char* frame0;
  } kCases[] = {
      {"null-call", "SIGSEGV", "  #0  0x0  \\(below code vaddr \\?\\?\\?\\?\\?\\? loader/stub or bad jump\\)\n"},
      {"abort", "SIGABRT",
       "  #0  code_off=0x[0-9a-f ]{8}  \\(no DBGE function row \\?\\?\\?\\?\\?\\? stub / data\\?\\)\n"},
  };
  for (const auto& c : kCases) {
    std::string out;
    // A crash gives exit code 70 without a section too, so scripts can rely on it whether or not
    // the image carries debug rows.
    EXPECT_EQ(Debug("'" + child + "' " + c.words, &out), 70) << out;
    EXPECT_NE(out.find("-debug: running without source mapping; will print raw rip on crash.\n\n"
                       "==== ZAV native crash: " +
                       std::string(c.signal) + " ====\n"),
              std::string::npos)
        << out;
    // The program lies far above the code address that the debugger
    // expects, so no stack word passes for a return address.
    EXPECT_TRUE(Matches(out, std::string("  backtrace \\(best-effort\\):\n") + c.frame0 +
                                 "  \\(no caller frames recovered \\?\\?\\?\\?\\?\\? leaf crash or stack scrubbed\\)\n"
                                 "================================\n$"))
        << out;
  }
}

}  // namespace

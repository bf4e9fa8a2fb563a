// The switch scan: its results, the fields each switch fills, the
// command-line defines, the targets, the last-operand rule, the refusals of
// over-long words, and the texts around the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "tests/driver/driver_test_util.h"
#include "tests/thread_wait.h"

using namespace zav;
using driver_test::Capture;
using driver_test::CommandLine;

namespace {

// Building a Scan runs one complete ParseSwitches, so a declaration is the whole act of a test.
// Results lie partly here (result, script, err) and partly in globals such as g_EngineSettings.
// Tests that build several in a row must check the globals of one before declaring the next, since
// its constructor sets them up anew.
struct Scan {
  CommandLine line;
  // The array is writable and of the full kBaseDirBytes because the scan may copy the word of
  // -chdir over this starting text.
  char baseDir[kBaseDirBytes] = "/base/";
  const char* script = nullptr;
  int64_t result = 0;
  std::string err;
  // capture false: the error stream stays the process's own (death tests).
  explicit Scan(std::vector<std::string> words, bool capture = true,
                const std::function<void()>& before = nullptr)
      : line(std::move(words)) {
    // The order matters here: settings are made fresh first, then the before hook runs, so that a
    // value the hook sets is still there when the scan starts.
    driver_test::FreshSettings(&line);
    if (before) before();
    // Index 1 is the first of the given words, since argv()[0] is the program's place. The scan
    // gets the address of script and may point it at a later operand.
    script = line.argv()[1];
    // EXPECT_EXIT compares its message with the error stream of the dying child. A capture around
    // a scan that ends the process would keep the text from it, so those tests pass false.
    if (capture)
      err = Capture(2, [&] { result = ParseSwitches(baseDir, &script); });
    else
      result = ParseSwitches(baseDir, &script);
  }
};

// A result of 2 is no count of operands: one operand and two both give it. The version and help
// words give -1, and an unknown dash word with no operand before it gives -2. In the last row -h
// stands after -parms, so it belongs to the script and no longer asks for help.
TEST(ParseSwitches, ResultsOfTheScan) {
  struct Row {
    std::vector<std::string> words;
    int64_t result;
  } rows[] = {
      {{"a.zav", "b.zav"}, 2},
      {{"a.zav", "-v"}, -1},
      {{"a.zav", "--version"}, -1},
      {{"a.zav", "-h"}, -1},
      {{"a.zav", "--help"}, -1},
      {{"-foo", "a.zav"}, -2},
      {{"a.zav", "-foo"}, 2},
      {{"-debug", "a.zav"}, -2},  // -debug counts only as the first word, in the driver
      {{"a.zav", "-parms", "-h", "-foo"}, 2},
  };
  for (const Row& row : rows) {
    Scan s(row.words);
    EXPECT_EQ(s.result, row.result) << row.words[0] << " " << row.words[1];
  }
}

// Once an operand has been seen, an unknown dash word counts as an operand too. In {"a.zav",
// "-foo"} the script therefore moves on to "-foo" and nothing is reported. A known switch such as
// -quiet after the operands is still carried out and leaves the script alone.
TEST(ParseSwitches, TheLastOperandIsTheScript) {
  Scan s({"a.zav", "b.zav", "-quiet"});
  EXPECT_STREQ(s.script, "b.zav");
  EXPECT_EQ(EngineQuietFlag, 1);
  Scan dash({"a.zav", "-foo"});
  EXPECT_STREQ(dash.script, "-foo");
  EXPECT_EQ(dash.err, "");
  Scan lone({"a.zav", "-"});
  EXPECT_STREQ(lone.script, "-");
}

TEST(ParseSwitches, AnUnknownSwitchBeforeAnyOperandIsReported) {
  Scan s({"-foo", "a.zav"});
  EXPECT_EQ(s.err, "zav: unknown switch '-foo' (zav -h lists the switches)\n");
}

// The reported index is that of argv, with the program at 0: "a.zav" is 1 and the empty word is 2.
// Skipping it does not end the scan, so "b.zav" still becomes the script.
TEST(ParseSwitches, AnEmptyWordIsReportedWithItsIndexAndSkipped) {
  Scan s({"a.zav", "", "b.zav"});
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(s.err, "zav: ignoring an empty command-line operand (argument 2)\n");
  EXPECT_STREQ(s.script, "b.zav");
}

TEST(ParseSwitches, ParmsHandsTheRestToTheScript) {
  Scan s({"a.zav", "-parms", "-h", "x"});
  EXPECT_EQ(s.result, 2);
  // scriptArgFirst is an argv index: program 0, "a.zav" 1, "-parms" 2, so the script's own words
  // start at 3 and there are two of them. A -parms with nothing after it leaves both fields at 0.
  EXPECT_EQ(g_EngineSettings.scriptArgFirst, 3);
  EXPECT_EQ(g_EngineSettings.scriptArgCount, 2);
  EXPECT_EQ(s.err, "");
  Scan last({"a.zav", "-parms"});
  EXPECT_EQ(g_EngineSettings.scriptArgFirst, 0);
  EXPECT_EQ(g_EngineSettings.scriptArgCount, 0);
}

TEST(ParseSwitches, ASwitchLastWithoutItsWordEndsTheScanSilently) {
  Scan s({"a.zav", "-onm"});
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(g_EngineSettings.outputName, nullptr);
  EXPECT_EQ(s.err, "");
  // The switches before the incomplete one keep their effect: the buffer size of 64 is stored,
  // while the bare -sbin adds no input.
  Scan out({"a.zav", "-out_size", "64", "-sbin"});
  EXPECT_EQ(g_EngineSettings.printBufferSize, 64);
  EXPECT_EQ(g_EngineSettings.sbinCount, 0);
}

// The operand comes first on purpose. Each switch that takes a word must consume it, or a word
// such as "list.txt" would count as a later operand and replace "a.zav" as the script, which the
// last check would show.
TEST(ParseSwitches, FlagsAndWords) {
  Scan s({"a.zav", "-recompile", "-f", "-stub", "-entry", "main", "-onm", "app", "-needed", "libz.so",
          "-libsyms", "syms.txt", "-manifest", "m.txt", "-make-manifest", "root", "-macho-dylibs", "d",
          "-macho-libsyms", "l", "-macho-debug", "-macho-jit", "-macho-traps", "-no-gpu", "-syntax",
          "-dbg", "-dbg_fpe", "-ref_num", "-segv_verbose", "-compile-only", "list.txt", "-enc2",
          "-verbose"});
  const EngineSettings& e = g_EngineSettings;
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(e.recompile, 1);
  EXPECT_EQ(e.forkWait, 1);
  EXPECT_EQ(e.stubFlag, 1);
  EXPECT_STREQ(e.entryName, "main");
  EXPECT_STREQ(e.outputName, "app");
  EXPECT_STREQ(e.neededLibs, "libz.so");
  EXPECT_STREQ(e.libSymsPath, "syms.txt");
  EXPECT_STREQ(e.manifestPath, "m.txt");
  EXPECT_STREQ(e.makeManifestRoot, "root");
  EXPECT_STREQ(e.machoDylibs, "d");
  EXPECT_STREQ(e.machoLibSyms, "l");
  // The flags are summed to keep the check short: with flags of 0 or 1, the sum reaches 3 just
  // when all three are set. The sum of six on the next line works the same way.
  EXPECT_EQ(e.machoDebug + e.machoJit + e.machoTraps, 3);
  EXPECT_EQ(e.noGpu + e.syntaxFlag + e.dbgPause + e.dbgFpePause + e.refNumTrace + e.segvVerbose, 6);
  EXPECT_EQ(e.compileOnly, 1);
  EXPECT_STREQ(e.compileOnlyArg, "list.txt");
  EXPECT_EQ(e.enc2, 0);  // the driver's pre-scan sets it, not the scan
  EXPECT_STREQ(s.script, "a.zav");
}

// Some switches include another: -profile turns tracing on as well as the timestamps, and
// -segv_worker_exit also turns on segvRecover. The plain forms are scanned first to show that they
// leave the extra field at 0.
TEST(ParseSwitches, TraceProfileAndTheFaultSwitches) {
  Scan trace({"a.zav", "-trace"});
  EXPECT_EQ(TraceOn, 1);
  EXPECT_EQ(TraceTimestamps, 0);
  Scan profile({"a.zav", "-profile"});
  EXPECT_EQ(TraceOn, 1);
  EXPECT_EQ(TraceTimestamps, 1);
  Scan segv({"a.zav", "-segv"});
  EXPECT_EQ(g_EngineSettings.segvRecover, 1);
  EXPECT_EQ(g_EngineSettings.segvWorkerExit, 0);
  Scan worker({"a.zav", "-segv_worker_exit"});
  EXPECT_EQ(g_EngineSettings.segvRecover, 1);
  EXPECT_EQ(g_EngineSettings.segvWorkerExit, 1);
  Scan production({"a.zav", "-production"});
  EXPECT_EQ(g_EngineSettings.binMode, kBinModeProduction);
  // The hook sets baseNet to 1 beforehand, so the 0 found afterwards can only come from the switch
  // and not from a default.
  Scan net({"a.zav", "-no_base_net"}, true, [] { g_EngineSettings.baseNet = 1; });
  EXPECT_EQ(g_EngineSettings.baseNet, 0);
}

// The three switches read numbers alike, with the base taken from the prefix: "0x10" is
// hexadecimal 16 and "010" is octal 8. A word without digits reads as 0 and is not refused. "-3"
// is taken as the value although it starts with a dash.
TEST(ParseSwitches, NumbersOfOutSizeAdrAndAdrSkip) {
  struct Row {
    const char* word;
    int64_t value;
  } rows[] = {{"65536", 65536}, {"0x10", 16}, {"010", 8}, {"-3", -3}, {"abc", 0}};
  for (const Row& row : rows) {
    Scan s({"a.zav", "-out_size", row.word, "-adr", row.word, "-adr-skip", row.word});
    EXPECT_EQ(g_EngineSettings.printBufferSize, row.value) << row.word;
    EXPECT_EQ(g_EngineSettings.adrStop, row.value) << row.word;
    EXPECT_EQ(g_EngineSettings.adrSkip, row.value) << row.word;
  }
}

// The level is held within 0 to 5, so 9 becomes 5 and -3 becomes 0. With no word after it the
// switch means 2. Any following word is consumed as the level, so "a.zav" reads as 0 in the last
// row and "x.zav" stays the script.
TEST(ParseSwitches, GpuDebugLevels) {
  struct Row {
    std::vector<std::string> words;
    int64_t level;
    const char* script;
  } rows[] = {
      {{"a.zav", "-gpu-debug", "9"}, 5, "a.zav"},
      {{"a.zav", "-gpu-debug", "-3"}, 0, "a.zav"},
      {{"a.zav", "-gpu-debug", "4"}, 4, "a.zav"},
      {{"a.zav", "-gpu-debug"}, 2, "a.zav"},
      {{"x.zav", "-gpu-debug", "a.zav"}, 0, "x.zav"},  // the word is its level, not the operand
  };
  for (const Row& row : rows) {
    Scan s(row.words);
    EXPECT_EQ(g_EngineSettings.gpuDebugLevel, row.level) << row.words.back();
    EXPECT_STREQ(s.script, row.script);
  }
}

// Each kind sets its own field alone, except "pie", which sets offSo together with offPie. Code
// that looks at offSo must therefore expect it for both kinds.
TEST(ParseSwitches, OffKinds) {
  struct Row {
    const char* kind;
    int64_t elf, exe, so, macho, sbin, pie;
  } rows[] = {
      {"elf", 1, 0, 0, 0, 0, 0}, {"exe", 0, 1, 0, 0, 0, 0},   {"so", 0, 0, 1, 0, 0, 0},
      {"pie", 0, 0, 1, 0, 0, 1}, {"macho", 0, 0, 0, 1, 0, 0}, {"sbin", 0, 0, 0, 0, 1, 0},
  };
  for (const Row& row : rows) {
    Scan s({"a.zav", "-off", row.kind});
    const EngineSettings& e = g_EngineSettings;
    EXPECT_EQ(e.offElf, row.elf) << row.kind;
    EXPECT_EQ(e.offExe, row.exe) << row.kind;
    EXPECT_EQ(e.offSo, row.so) << row.kind;
    EXPECT_EQ(e.offMacho, row.macho) << row.kind;
    EXPECT_EQ(e.offSbin, row.sbin) << row.kind;
    EXPECT_EQ(e.offPie, row.pie) << row.kind;
    EXPECT_STREQ(s.script, "a.zav") << row.kind;  // the kind word is consumed
  }
}

// The 257th input is consumed but not stored; it only raises sbinOverflow, so the script stays
// "a.zav". Indexes 0 and 255 are checked to show that the first 256 were kept in order.
TEST(ParseSwitches, SbinInputsStopAt256) {
  std::vector<std::string> words = {"a.zav"};
  for (int i = 0; i < 257; ++i) {
    words.push_back("-sbin");
    words.push_back("m" + std::to_string(i) + ".sbin");
  }
  Scan s(words);
  EXPECT_EQ(g_EngineSettings.sbinCount, 256);
  EXPECT_EQ(g_EngineSettings.sbinOverflow, 1);
  EXPECT_STREQ(g_EngineSettings.sbinInputs[0], "m0.sbin");
  EXPECT_STREQ(g_EngineSettings.sbinInputs[255], "m255.sbin");
  EXPECT_STREQ(s.script, "a.zav");
  // Leaving off the last two words removes one -sbin with its file, which gives exactly 256
  // inputs: the full table alone must not count as an overflow.
  Scan exact(std::vector<std::string>(words.begin(), words.end() - 2));
  EXPECT_EQ(g_EngineSettings.sbinCount, 256);
  EXPECT_EQ(g_EngineSettings.sbinOverflow, 0);
}

// A longer name is cut here and the scan goes on, unlike the -chdir and -out words, which end the
// run when too long. Of the 100 letters the first 63 remain.
TEST(ParseSwitches, ShmKeepsAtMost63Bytes) {
  const std::string name(100, 'n');
  Scan s({"a.zav", "-shm", name});
  EXPECT_EQ(std::string(g_EngineSettings.shmName), name.substr(0, 63));
  Scan shorter({"a.zav", "-shm", "status"});
  EXPECT_STREQ(g_EngineSettings.shmName, "status");
}

// The fields of the target after the driver's defaults (Linux x86-64).
struct Target {
  // The rows of the Targets test fill these by position, so a field added or moved here changes
  // the meaning of each row's numbers. The defaulted comparison covers all eight.
  int64_t nativeAbi, targetArch, targetM64, targetArm, arm64Code, targetOs, targetWin, targetLin;
  bool operator==(const Target&) const = default;
};

// Gathers the target from the two globals the switches write, in the field order of Target. The
// casts are there because a braced list refuses narrowing conversions.
Target Now() {
  const EngineSettings& e = g_EngineSettings;
  const TargetSettings& t = g_TargetSettings;
  return {e.nativeAbi,
          static_cast<int64_t>(t.targetArch),
          static_cast<int64_t>(t.targetM64),
          static_cast<int64_t>(t.targetArm),
          e.arm64Code,
          static_cast<int64_t>(t.targetOs),
          static_cast<int64_t>(t.targetWin),
          static_cast<int64_t>(t.targetLin)};
}

// The two switches write different fields. -target sets targetOs, and moves to ARM64 code only for
// ios and android; "-arch win" sets nativeAbi 1 and targetWin and leaves targetOs at 0. With win,
// arm64, x64 in turn, nativeAbi goes 1, 3, 1, because targetWin is still set when x64 picks the
// convention.
TEST(ParseSwitches, Targets) {
  const Target linuxX64 = {2, 1, 1, 0, 0, 0, 0, 1};
  struct Row {
    std::vector<std::string> words;
    Target target;
  } rows[] = {
      {{"a.zav"}, linuxX64},
      {{"a.zav", "-target", "linux"}, {2, 1, 1, 0, 0, 1, 0, 1}},
      {{"a.zav", "-target", "windows"}, {2, 1, 1, 0, 0, 2, 0, 1}},
      {{"a.zav", "-target", "macos"}, {2, 1, 1, 0, 0, 3, 0, 1}},
      {{"a.zav", "-target", "ios"}, {3, 2, 1, 1, 1, 5, 0, 1}},
      {{"a.zav", "-target", "android"}, {3, 2, 1, 1, 1, 4, 0, 1}},
      {{"a.zav", "-arch", "linux"}, linuxX64},  // -arch knows no "linux"
      {{"a.zav", "-arch", "ios"}, {3, 2, 1, 1, 1, 5, 0, 1}},
      {{"a.zav", "-arch", "macos"}, {2, 1, 1, 0, 0, 3, 0, 1}},
      {{"a.zav", "-arch", "win"}, {1, 1, 1, 0, 0, 0, 1, 0}},
      {{"a.zav", "-arch", "lin"}, linuxX64},
      {{"a.zav", "-arch", "x64"}, linuxX64},  // leaves nativeAbi and arm64Code alone
      {{"a.zav", "-arch", "arm64"}, {3, 2, 1, 1, 1, 0, 0, 1}},
      // x64 after an ARM64 choice gives x86-64 code of the system chosen so far.
      {{"a.zav", "-arch", "arm64", "-arch", "x64"}, linuxX64},
      {{"a.zav", "-arch", "win", "-arch", "arm64", "-arch", "x64"}, {1, 1, 1, 0, 0, 0, 1, 0}},
      {{"a.zav", "-target", "ios", "-arch", "x64"}, {2, 1, 1, 0, 0, 5, 0, 1}},
      {{"a.zav", "-arch", "win", "-target", "macos"}, {1, 1, 1, 0, 0, 3, 0, 1}},
  };
  for (const Row& row : rows) {
    Scan s(row.words);
    EXPECT_TRUE(Now() == row.target) << row.words.back();
  }
}

// The compiler's target words and the identity of the images, as the
// switches leave them.
TEST(ParseSwitches, TheSwitchesChooseTheCompilersTarget) {
  struct Row {
    std::vector<std::string> words;
    int64_t targetArch, targetArm64;
    const char* engineId;
  } rows[] = {
      {{"a.zav", "b.zav"}, 2, 0, "v301-753eb823-x86_64"},
      {{"a.zav", "-arch", "lin"}, 2, 0, "v301-753eb823-x86_64"},
      {{"a.zav", "-arch", "x64"}, 2, 0, "v301-753eb823-x86_64"},
      {{"a.zav", "-arch", "win"}, 1, 0, "v301-753eb823-x86_64-win"},
      {{"a.zav", "-arch", "arm64"}, 3, 1, "v301-753eb823"},
      {{"a.zav", "-target", "ios"}, 3, 1, "v301-753eb823"},
      {{"a.zav", "-target", "android"}, 3, 1, "v301-753eb823"},
      {{"a.zav", "-arch", "android"}, 3, 1, "v301-753eb823"},
      {{"a.zav", "-target", "windows"}, 2, 0, "v301-753eb823-x86_64"},  // the system word alone
      {{"a.zav", "-arch", "arm64", "-arch", "win"}, 3, 1, "v301-753eb823"},  // ARM64 code keeps its own
      {{"a.zav", "-arch", "arm64", "-arch", "x64"}, 2, 0, "v301-753eb823-x86_64"},
      {{"a.zav", "-arch", "win", "-arch", "arm64", "-arch", "x64"}, 1, 0, "v301-753eb823-x86_64-win"},
  };
  // HandTargetToCompiler writes a global of the process, so the two target words are kept here and
  // put back at the end for the tests that run later.
  const CompilerProcessState saved = g_CompilerState;
  for (const Row& row : rows) {
    Scan s(row.words);
    // The scan fills only the engine's settings; the compiler's words follow when this is called.
    // It has to come before the identity and the code target are read, or they would answer for
    // the previous row.
    HandTargetToCompiler();
    EXPECT_EQ(g_CompilerState.TargetArch, row.targetArch) << row.words.back();
    EXPECT_EQ(g_CompilerState.TargetArm64, row.targetArm64) << row.words.back();
    EXPECT_STREQ(EngineIdText(), row.engineId) << row.words.back();
    // The host is taken to be Linux x86-64, whose word is 2. Windows x86-64 (1) and ARM64 (3) must
    // both compare as foreign.
    EXPECT_EQ(CodeTarget() == HostCodeTarget(), row.targetArch == 2) << row.words.back();
  }
  // The configuration script's run (no convention) compiles for the host.
  Scan arm({"a.zav", "-arch", "arm64"});
  // A nativeAbi of 0 outweighs the ARM64 choice the scan has just made: the compiler's words go
  // back to 2 and 0.
  g_EngineSettings.nativeAbi = 0;
  HandTargetToCompiler();
  EXPECT_EQ(g_CompilerState.TargetArch, 2);
  EXPECT_EQ(g_CompilerState.TargetArm64, 0);
  g_CompilerState.TargetArch = saved.TargetArch;
  g_CompilerState.TargetArm64 = saved.TargetArm64;
}

// The second argument tells the callers apart: 0 accepts the names of -target, 1 those of -arch.
// "linux" is thus known with 0 and unknown with 1. Names match by exact case, and a null name
// answers 0.
TEST(SetTargetByName, KnowsItsNamesPerCaller) {
  CommandLine line({"a.zav"});
  driver_test::FreshSettings(&line);
  EXPECT_EQ(SetTargetByName("linux", 0), 1);
  EXPECT_EQ(SetTargetByName("linux", 1), 0);
  EXPECT_EQ(SetTargetByName("windows", 1), 0);
  EXPECT_EQ(SetTargetByName("android", 1), 1);
  EXPECT_EQ(SetTargetByName("Linux", 0), 0);
  EXPECT_EQ(SetTargetByName(nullptr, 0), 0);
}

TEST(ParseSwitches, CommandLineDefines) {
  // Five defines go in and three stay. "N" has no '=' and "=1" has no name, so both are refused,
  // while "E=" is accepted with an empty value. The text is split at its first '=', so "S=a=b"
  // names S, and -DS puts the value a=b in quotes.
  Scan s({"-D", "N=1", "-DS", "S=a=b", "-D", "E=", "-D", "N", "-D", "=1", "a.zav"});
  // Newest first.
  struct Want {
    const char* name;
    const char* value;
  } want[] = {{"E", ""}, {"S", "\"a=b\""}, {"N", "1"}};
  const SymbolRecord* d = g_Symbols.globalSymbols;
  for (const Want& w : want) {
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, w.name);
    EXPECT_STREQ(d->value, w.value);
    EXPECT_STREQ(d->fileName, "<command line>");
    EXPECT_EQ(d->line, 0);
    d = d->next;
  }
  // The list must end here: a refused define may not leave a record behind.
  EXPECT_EQ(d, nullptr);
  EXPECT_STREQ(s.script, "a.zav");
}

TEST(ParseSwitches, ARefusedDefineIsReportedOnStandardOutput) {
  // The Scan captures the error stream itself, inside this capture of standard output, so the text
  // found here was not written to the error stream. Each message repeats the form used, -D or -DS,
  // and the scan goes on after it.
  std::string out = Capture(1, [] { Scan s({"-D", "N", "-DS", "=x", "a.zav"}); });
  EXPECT_EQ(out, "-D N: expected NAME=VALUE, ignored\n-DS =x: expected NAME=VALUE, ignored\n");
  EXPECT_EQ(g_Symbols.globalSymbols, nullptr);
}

TEST(AddCommandLineDefine, RefusesTextsWithoutAName) {
  // Records that earlier tests put in the global list are released first, since the checks below
  // expect it to be empty until "A==" is added.
  ReleaseGlobalSymbols();
  EXPECT_EQ(AddCommandLineDefine(nullptr, 0), 0);
  EXPECT_EQ(AddCommandLineDefine("NAME", 0), 0);
  EXPECT_EQ(AddCommandLineDefine("=v", 1), 0);
  EXPECT_EQ(g_Symbols.globalSymbols, nullptr);
  // With 1 as the second argument the value is stored as a quoted string. Only the first '='
  // separates, so the second one is the value itself.
  EXPECT_EQ(AddCommandLineDefine("A==", 1), 1);
  EXPECT_STREQ(g_Symbols.globalSymbols->name, "A");
  EXPECT_STREQ(g_Symbols.globalSymbols->value, "\"=\"");
  ReleaseGlobalSymbols();
}

// The breakpoint wait ends only when something outside clears the flag.
TEST(ParseSwitches, BrkWaitsUntilTheFlagIsCleared) {
  // A Scan would block in its constructor, so the parts are set up by hand and the call runs on a
  // second thread, which leaves this one free to watch it and to clear the flag.
  CommandLine line({"a.zav", "-brk"});
  driver_test::FreshSettings(&line);
  char baseDir[kBaseDirBytes] = "/";
  const char* script = nullptr;
  std::atomic<bool> returned{false};
  std::atomic<uint64_t> tid{0};
  std::thread scan([&] {
    // The thread stores its id before it enters the scan, because this thread needs it to see
    // where the scan is sleeping.
    tid = zav_test::ThisThreadTid();
    ParseSwitches(baseDir, &script);
    returned = true;
  });
  // Asleep between its looks at the flag: the scan waits.
  EXPECT_TRUE(zav_test::WaitUntilBlockedIn(tid, SYS_clock_nanosleep));
  EXPECT_FALSE(returned.load());
  // The scanning thread is reading the flag meanwhile, so it is cleared with an atomic store. The
  // join must follow before the locals that the thread refers to go away.
  __atomic_store_n(&g_EngineSettings.brkEnabled, 0, __ATOMIC_RELEASE);
  scan.join();
  EXPECT_TRUE(returned.load());
}

// The words that are copied into fixed buffers are refused when too long;
// nothing is written past the buffer.
class SwitchRefusalDeathTest : public testing::Test {
 protected:
  // In the "threadsafe" style the child starts the test program again and runs the test up to the
  // statement that dies, instead of going on from a bare fork. That suits a program in which other
  // tests start threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SwitchRefusalDeathTest, AChdirDirectoryLongerThanTheBaseBufferIsRefused) {
  // A word as long as the whole buffer cannot fit, as the '/' added after it and the closing zero
  // need room too.
  const std::string dir(kBaseDirBytes, 'd');
  EXPECT_EXIT(Scan({"-chdir", dir, "a.zav"}, false), testing::ExitedWithCode(1),
              "zav: -chdir: the directory name is longer than 3998 bytes, refused\n");
}

TEST_F(SwitchRefusalDeathTest, AnOutPathLongerThanItsPageIsRefused) {
  // One byte more than the longest path accepted, so the limit itself is what is tested.
  const std::string name(16384, 'o');
  EXPECT_EXIT(Scan({"-out", name, "a.zav"}, false), testing::ExitedWithCode(1),
              "zav: -out: the capture path is longer than 16383 bytes, refused\n");
}

// A word that names no output kind, target or architecture ends the run
// with the code of an unknown switch; the system names after -arch are
// taken and change nothing (the Targets rows above).
TEST_F(SwitchRefusalDeathTest, AnUnknownOutputKindTargetOrArchitectureEndsTheRun) {
  struct Row {
    std::vector<std::string> words;
    const char* message;
  } rows[] = {
      {{"-off", "elff", "a.zav"}, "zav: -off elff: unknown, expected sbin, elf, macho, exe, so or pie\n"},
      {{"-off", "", "a.zav"}, "zav: -off : unknown, expected sbin, elf, macho, exe, so or pie\n"},
      {{"-target", "plan9", "a.zav"}, "zav: -target plan9: unknown, expected linux, windows, macos, ios or android\n"},
      {{"-target", "Linux", "a.zav"}, "zav: -target Linux: unknown, expected linux, windows, macos, ios or android\n"},
      {{"-arch", "sparc", "a.zav"}, "zav: -arch sparc: unknown, expected win, lin, x64, arm64, macos, ios or android\n"},
      {{"-arch", "x86", "a.zav"}, "zav: -arch x86: unknown, expected win, lin, x64, arm64, macos, ios or android\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(Scan(row.words, false), testing::ExitedWithCode(2), row.message) << row.words[1];
  }
}

// Zero stands for a word that could not be read, so the scan refuses it: "ios" is no number and
// "14.x" no version. The message is matched as a regular expression, hence the backslashes before
// the parentheses and brackets.
TEST_F(SwitchRefusalDeathTest, MachOArgumentsThatReadAsZeroEndTheRun) {
  EXPECT_EXIT(Scan({"-macho-platform", "ios", "a.zav"}, false), testing::ExitedWithCode(1),
              "Error: -macho-platform needs a platform number \\(1 macOS, 2 iOS, 7 iOS simulator\\)");
  EXPECT_EXIT(Scan({"-macho-minos", "14.x", "a.zav"}, false), testing::ExitedWithCode(1),
              "Error: -macho-minos needs a version X.Y\\[.Z\\]");
  EXPECT_EXIT(Scan({"-macho-sdk", "", "a.zav"}, false), testing::ExitedWithCode(1),
              "Error: -macho-sdk needs a version X.Y\\[.Z\\]");
}

TEST(ParseSwitches, MachONumbersAreKept) {
  Scan s({"-macho-platform", "7", "-macho-minos", "14.4", "-macho-sdk", "15.0.1", "a.zav"});
  EXPECT_EQ(g_EngineSettings.machoPlatform, 7);
  // The major number goes above bit 16, the minor above bit 8 and the patch into the low byte:
  // 14.4 gives 0x0E0400 and 15.0.1 gives 0x0F0001.
  EXPECT_EQ(g_EngineSettings.machoMinOs, 14 << 16 | 4 << 8);
  EXPECT_EQ(g_EngineSettings.machoSdk, 15 << 16 | 0 << 8 | 1);
}

// The first part may go up to 65535 and the other two up to 255, so 65535.255.255 fills all 32
// bits and one more in any part gives 0. An empty middle part counts as 0 ("1..2" is 1.0.2), and
// leading zeros are accepted. Callers cannot tell "0.0" from a text that failed, as both give 0.
TEST(ParseMachOVersion, ReadsXYZ) {
  struct Row {
    const char* text;
    uint32_t value;
  } rows[] = {
      {"14.4", 14u << 16 | 4u << 8}, {"14", 14u << 16},        {"1.2.3", 1u << 16 | 2u << 8 | 3u},
      {"65535.255.255", 0xFFFFFFFFu}, {"1..2", 1u << 16 | 2u},  {"00014.0004", 14u << 16 | 4u << 8},
      {"65536", 0},                  {"1.256", 0},             {"1.2.256", 0},
      {"1.2.3.4", 0},                {"", 0},                  {".", 0},
      {"14.x", 0},                   {"-1", 0},                {"0", 0},
      {"0.0", 0},                    {"99999999999999999999.1", 0}, {nullptr, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseMachOVersion(row.text), row.value) << (row.text ? row.text : "null");
}

// -chdir copies its word over the base buffer and changes the directory;
// run in a child, which may change its working directory freely.
TEST_F(SwitchRefusalDeathTest, ChdirReplacesTheBaseDirectoryAndChangesTheWorkingDirectory) {
  // The exit code names the failed check: 3 for the working directory, 4 for the base buffer,
  // which must hold the word with a '/' added. _exit ends the child at once, without the exit
  // handlers of the test program.
  auto child = [] {
    Scan s({"-chdir", "/tmp", "a.zav"}, false);
    char cwd[256];
    if (getcwd(cwd, sizeof cwd) == nullptr || std::string(cwd) != "/tmp") _exit(3);
    _exit(std::string(s.baseDir) == "/tmp/" ? 0 : 4);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// A prefix must not match in either direction, or -verbose would be taken for -v and end in the
// version text. A null word matches nothing, while two empty words are equal.
TEST(SwitchIs, IsAnExactWholeWordMatch) {
  EXPECT_EQ(SwitchIs("-v", "-v"), 1);
  EXPECT_EQ(SwitchIs("-verbose", "-v"), 0);
  EXPECT_EQ(SwitchIs("-v", "-verbose"), 0);
  EXPECT_EQ(SwitchIs("-V", "-v"), 0);
  EXPECT_EQ(SwitchIs(nullptr, "-v"), 0);
  EXPECT_EQ(SwitchIs("", ""), 1);
}

// The function reports as well as answers. The captured text holds the line for "--x" alone, which
// shows that null, a plain word and a lone "-" print nothing.
TEST(IsUnknownSwitch, OnlyDashWords) {
  std::string err = Capture(2, [] {
    EXPECT_EQ(IsUnknownSwitch(nullptr), 0);
    EXPECT_EQ(IsUnknownSwitch("a.zav"), 0);
    EXPECT_EQ(IsUnknownSwitch("-"), 0);
    EXPECT_EQ(IsUnknownSwitch("--x"), 1);
  });
  EXPECT_EQ(err, "zav: unknown switch '--x' (zav -h lists the switches)\n");
}

TEST(PrintUsage, IsTheVersionLineAndTheSwitchListOnTheErrorStream) {
  std::string out;
  std::string err = Capture(2, [&] { out = Capture(1, [] { PrintUsage(); }); });
  EXPECT_EQ(out, "");
  std::vector<std::string> lines;
  std::stringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[0], "zav 3.0.1 (2026-12-15, 753eb823) - Corvane executive machine.");
  EXPECT_EQ(lines[1], "Usage: zav [switches] script.zav [-parms args...]");
  EXPECT_EQ(lines[32], "  -segv, -segv_verbose, -segv_worker_exit, -no_base_net, -shm");
  EXPECT_EQ(lines[33], "  -listing <file>        write the code a compile makes, disassembled, to <file>");
  // getline gives the same last line with or without its line end, so the closing newline needs a
  // check of its own.
  EXPECT_EQ(err.back(), '\n');
}

// A -verbose counts even after -parms, where it belongs to the script's words, because the whole
// command line is searched. Of the values tried for the variable, "1" turns it on and "yes" does
// not.
TEST(IsVerbose, TheVariableOrAnyWordOfTheLine) {
  // The variable may come from the environment the tests are started in, so it is removed before
  // the quiet case and again at the end.
  unsetenv("ZAV_VERBOSE");
  CommandLine quiet({"a.zav", "-parms", "x"});
  driver_test::FreshSettings(&quiet);
  EXPECT_EQ(IsVerbose(), 0);
  CommandLine loud({"a.zav", "-parms", "-verbose"});
  driver_test::FreshSettings(&loud);
  EXPECT_EQ(IsVerbose(), 1);
  // Back to the line without -verbose, so that the answers below depend on the variable alone.
  driver_test::FreshSettings(&quiet);
  setenv("ZAV_VERBOSE", "1", 1);
  EXPECT_EQ(IsVerbose(), 1);
  setenv("ZAV_VERBOSE", "yes", 1);
  EXPECT_EQ(IsVerbose(), 0);
  unsetenv("ZAV_VERBOSE");
}

}  // namespace

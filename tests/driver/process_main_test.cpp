// The process main on both of its roads, the driver module's initialiser
// with the platform memory hooks, the environment settings, the stub
// built-ins and the production refusal.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "persist/detail/arena_internal.h"
#include "tests/driver/driver_test_util.h"

using namespace zav;
using driver_test::Capture;
using driver_test::CommandLine;

namespace {

class ProcessMainDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The process entry's part: the arguments in the main thread's context.
void SaveArguments(CommandLine* line) {
  ThreadContext* tc = ExecEnsureThreadContext();
  tc->Argc = static_cast<uint64_t>(line->argc());
  tc->Argv = reinterpret_cast<uint64_t>(line->argv());
}

// Without a UI loop the driver runs on this thread and its result comes
// back from the process main.
TEST_F(ProcessMainDeathTest, WithoutAUiLoopTheDriverResultIsTheExitCode) {
  auto child = [] {
    CommandLine line({"-foo"});
    DriverModuleInit();
    g_TargetSettings.zavNative = 0;
    SaveArguments(&line);
    const int64_t result = ProcessMain();
    _exit(g_TargetSettings.zavNative == 1 ? static_cast<int>(result) : 9);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(2), "zav: unknown switch '-foo'");
}

void ByeAtExit() { (void)write(2, "bye\n", 4); }

// A UI loop that never returns: the main thread stays in it.
void LoopForever() {
  for (;;) SleepMsec(1000);
}

// With a UI loop the driver runs on the main script thread, which ends the
// process through exit: the handlers registered with atexit run once.
TEST_F(ProcessMainDeathTest, WithAUiLoopTheScriptThreadEndsTheProcess) {
  auto child = [] {
    CommandLine line({"-v"});
    DriverModuleInit();
    SaveArguments(&line);
    (void)atexit(ByeAtExit);
    g_UiMainLoop = LoopForever;
    (void)ProcessMain();
    _exit(9);  // not reached: the loop does not return
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^zav 3.0.1 \\(2026-12-15, 753eb823\\) - Corvane executive machine.\nbye\n$");
}

void ReturnAtOnce() {}

// A UI loop that returns ends the process main with 0 whatever the driver does.
TEST_F(ProcessMainDeathTest, AUiLoopThatReturnsGivesExitCodeZero) {
  auto child = [] {
    CommandLine line({"-brk", "a.zav"});  // the driver waits for ever
    DriverModuleInit();
    SaveArguments(&line);
    g_UiMainLoop = ReturnAtOnce;
    _exit(static_cast<int>(ProcessMain()));
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(DriverModuleInit, GivesEverySettingItsStartValue) {
  g_EngineSettings.binMode = 3;
  g_TargetSettings.targetLin = 0;
  EngineQuietFlag = 1;
  g_ExecSettings.faultGenSemWarmup = 0;
  SemNoGenericRelease = 1;
  DriverModuleInit();
  EXPECT_EQ(g_EngineSettings.binMode, 0);
  EXPECT_EQ(g_TargetSettings.targetLin, 1u);
  EXPECT_EQ(EngineQuietFlag, 0);
  EXPECT_EQ(g_ExecSettings.faultAllocStackWarmup, 20);
  EXPECT_EQ(g_ExecSettings.faultGenSemWarmup, 20);
  EXPECT_EQ(SemNoGenericRelease, 0);
  EXPECT_EQ(g_UiMainLoop, nullptr);
  EXPECT_EQ(MemAllocHook, PlatformAllocHook);
  EXPECT_EQ(MemFreeHook, PlatformFreeHook);
  EXPECT_NE(PgReserveReportHook, nullptr);
}

// The arenas reach the fault handler's hooks through the setter that the
// driver's initialiser hands them, and their check fills word 243.
TEST(DriverModuleInit, HandsTheArenasTheirEntriesAndTheFaultHookSetter) {
  const FaultPreHook pre = g_FaultPreHook;
  const FaultExitHook exit_hook = g_FaultExitHook;
  g_ExecUpperEntries.ArenaPtrCheck = 0;
  DriverModuleInit();
  EXPECT_EQ(g_ExecUpperEntries.ArenaPtrCheck, reinterpret_cast<uint64_t>(&ArenaPtrCheck));
  g_Arena.classSetUp = 0;
  ArenaClassSetup();
  EXPECT_EQ(g_FaultExitHook, &ArenaCrashHook);
  EXPECT_EQ(g_FaultPreHook, &ArenaFaultHook);
  (void)SetFaultHooks(pre, exit_hook);
}

TEST(PlatformHooks, SmallRecordsComeFromTheHeapAndPagesFromThePageAllocator) {
  void* record = PlatformAllocHook(32, 0);
  ASSERT_NE(record, nullptr);
  std::memset(record, 0x5A, 32);
  PlatformFreeHook(record, 0);
  void* pages = PlatformAllocHook(40000, 1);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(pages) % 16384, 0u);
  std::memset(pages, 0x5A, 40000);  // three pages are there to write
  PlatformFreeHook(pages, 1);
}

// On/off variables are on when set and not beginning with '0'.
TEST(Settings, OnOffVariablesAndNumbers) {
  struct Row {
    const char* value;
    int64_t on;
  } rows[] = {{"1", 1}, {"yes", 1}, {"", 1}, {"0", 0}, {"00", 0}, {"0yes", 0}};
  for (const Row& row : rows) {
    DriverModuleInit();
    setenv("ZAV_SEGV_VERBOSE", row.value, 1);
    ReadEarlySettings();
    EXPECT_EQ(g_EngineSettings.segvVerbose, row.on) << "'" << row.value << "'";
  }
  unsetenv("ZAV_SEGV_VERBOSE");
  DriverModuleInit();
  ReadEarlySettings();
  EXPECT_EQ(g_EngineSettings.segvVerbose, 0);
}

TEST(Settings, NumbersInTheirRanges) {
  DriverModuleInit();
  setenv("ZAV_FAULT_ALLOCSTACK_WARMUP", "0", 1);
  setenv("ZAV_FAULT_ALLOCSTACK_MS", "0", 1);
  setenv("ZAV_FAULT_ALLOCSTACK_MOD", "7", 1);
  setenv("ZAV_FAULT_GENSEM_MS", "-5", 1);
  setenv("ZAV_FAULT_GENSEM_WARMUP", "3", 1);
  setenv("ZAV_NO_STACKSEM_RELEASE", "1", 1);
  setenv("ZAV_NO_GENERIC_SEM_RELEASE", "on", 1);
  ReadEarlySettings();
  EXPECT_EQ(g_ExecSettings.faultAllocStackWarmup, 0);  // 0 is taken
  EXPECT_EQ(g_ExecSettings.faultAllocStackMs, 0);      // 0 is not
  EXPECT_EQ(g_ExecSettings.faultAllocStackMod, 7);
  EXPECT_EQ(g_ExecSettings.faultGenSemMs, 0);
  EXPECT_EQ(g_ExecSettings.faultGenSemWarmup, 3);
  EXPECT_EQ(g_ExecSettings.noStackSemRelease, 1);
  EXPECT_EQ(SemNoGenericRelease, 1);
  for (const char* name : {"ZAV_FAULT_ALLOCSTACK_WARMUP", "ZAV_FAULT_ALLOCSTACK_MS", "ZAV_FAULT_ALLOCSTACK_MOD",
                           "ZAV_FAULT_GENSEM_MS", "ZAV_FAULT_GENSEM_WARMUP", "ZAV_NO_STACKSEM_RELEASE",
                           "ZAV_NO_GENERIC_SEM_RELEASE"})
    unsetenv(name);
  DriverModuleInit();
}

TEST(Settings, BaseNetTheLaterVariableWins) {
  DriverModuleInit();
  g_EngineSettings.baseNet = 1;
  setenv("ZAV_NO_BASE_NET", "1", 1);
  ReadEarlySettings();
  EXPECT_EQ(g_EngineSettings.baseNet, 0);
  setenv("ZAV_BASE_NET", "1", 1);
  ReadEarlySettings();
  EXPECT_EQ(g_EngineSettings.baseNet, 1);
  unsetenv("ZAV_NO_BASE_NET");
  unsetenv("ZAV_BASE_NET");
}

TEST(Settings, TheBinSettingsTakeALeadingOne) {
  struct Row {
    const char* recompile;
    const char* production;
    const char* manifest;
    int64_t wantRecompile, wantMode;
    const char* wantManifest;
  } rows[] = {
      {"1", "1", "m.txt", 1, kBinModeProduction, "m.txt"},
      {"yes", "true", "", 0, 0, nullptr},
      {"10", "0", nullptr, 1, 0, nullptr},
  };
  for (const Row& row : rows) {
    DriverModuleInit();
    setenv("ZAV_RECOMPILE", row.recompile, 1);
    setenv("ZAV_PRODUCTION", row.production, 1);
    if (row.manifest != nullptr)
      setenv("ZAV_MANIFEST", row.manifest, 1);
    else
      unsetenv("ZAV_MANIFEST");
    ReadBinSettings();
    EXPECT_EQ(g_EngineSettings.recompile, row.wantRecompile);
    EXPECT_EQ(g_EngineSettings.binMode, row.wantMode);
    EXPECT_STREQ(g_EngineSettings.manifestPath, row.wantManifest);
  }
  unsetenv("ZAV_RECOMPILE");
  unsetenv("ZAV_PRODUCTION");
  unsetenv("ZAV_MANIFEST");
  DriverModuleInit();
}

// Both variables become the int 1; strings they held are given back.
TEST(StubBuiltins, SetDefaultUserPrivSetsBothVariablesToOne) {
  Variant a = {kTypeString, 0, 0}, b = {kTypeString, 0, 0};
  char* text = AllocCh(&a.value2, 6);
  std::memcpy(text, "hello", 6);
  a.value = 5;
  uint64_t* args[2] = {reinterpret_cast<uint64_t*>(&a), reinterpret_cast<uint64_t*>(&b)};
  EXPECT_EQ(Bi_set_default_user_priv(args, 2, nullptr), 0);
  EXPECT_EQ(a.type, kTypeInt);
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(b.type, kTypeInt);
  EXPECT_EQ(b.value, 1u);
  EXPECT_STREQ(DriverBuiltinTable[0].Signature, "void|set_default_user_priv|variant ptr|variant ptr");
  EXPECT_EQ(DriverBuiltinTable[0].Entry, Bi_set_default_user_priv);
}

TEST(StubBuiltins, SysSendMessageDoesNothingAndGivesZero) {
  uint64_t first = 11, second = 22;
  uint64_t* args[2] = {&first, &second};
  uint64_t cell[4] = {1, 2, 3, 4};
  EXPECT_EQ(Bi_SysSendMessage(args, 2, cell), 0);
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(second, 22u);
  EXPECT_EQ(cell[3], 4u);
  EXPECT_STREQ(DriverBuiltinTable[1].Signature, "int|SysSendMessage|int|int");
}

TEST(ProductionRefuse, APlainRefusalReturns) {
  std::string out;
  const std::string err = Capture(2, [&] { out = Capture(1, [] { EXPECT_EQ(ProductionRefuse("x.bin", "why", 0), 0); }); });
  EXPECT_EQ(out, "[PRODUCTION] REFUSE x.bin: why\n");
  EXPECT_EQ(err, "[PRODUCTION] REFUSE x.bin: why\n");
}

// Every trust refusal (a run, a -b run, a re-include, a manifest) words its
// reason alike; the longest why the trust check gives is kept whole.
TEST(ProductionRefuse, AnUntrustedFileNamesWhatAndWhy) {
  const std::string long_why(255, 'w');
  const struct {
    const char* what;
    std::string why;
  } cases[] = {
      {"the compiled image", "it is writable by group or others (mode 664)"},
      {"re-include: the compiled image", long_why},
      {"the bin manifest", "its folder belongs to another user"},
  };
  for (const auto& c : cases) {
    std::string out;
    const std::string err = Capture(2, [&] {
      out = Capture(1, [&] { EXPECT_EQ(ProductionRefuseUntrusted("x.bin", c.what, c.why.c_str(), 0), 0); });
    });
    const std::string line = "[PRODUCTION] REFUSE x.bin: " + std::string(c.what) + " is not trusted: " + c.why + "\n";
    EXPECT_EQ(out, line);
    EXPECT_EQ(err, line);
  }
}

TEST_F(ProcessMainDeathTest, AFatalRefusalEndsWith78) {
  EXPECT_EXIT(ProductionRefuse("x.bin", "why", 1), testing::ExitedWithCode(78),
              "\\[PRODUCTION\\] REFUSE x.bin: why\n\\[PRODUCTION\\] refusing to start \\(exit 78\\)\n");
}

TEST(ProductionFindBin, OutsideProductionEverythingPasses) {
  DriverModuleInit();
  EXPECT_EQ(g_DriverServices.ProductionFindBin("x", "x", nullptr, 0, 1), 1);
  EXPECT_EQ(g_DriverServices.ProductionFindBin("x", "x", "ZAV", 4, 1), 1);
}

TEST(ProductionFindBin, InProductionTheHeaderIsCheckedFirst) {
  DriverModuleInit();
  g_EngineSettings.binMode = kBinModeProduction;
  char good[40] = {'Z', 'A', 'V', ' ', 0, 0, 0, 0, 32};
  char badMagic[40] = {'Z', 'A', 'V', 'X', 0, 0, 0, 0, 32};
  char badSize[40] = {'Z', 'A', 'V', ' ', 0, 0, 0, 0, 31};
  struct Row {
    const char* image;
    int64_t length;
    const char* reason;
  } rows[] = {
      {nullptr, 2, "unreadable .bin or bad header"},
      {good, 32, "unreadable .bin or bad header"},  // 31 bytes and the NUL
      {badMagic, 41, "unreadable .bin or bad header"},
      {badSize, 41, "unreadable .bin or bad header"},
      {good, 41, "old-format .bin without the dependency trailer / engine id"},
  };
  for (const Row& row : rows) {
    int64_t result = -1;
    const std::string out = Capture(1, [&] {
      (void)Capture(2, [&] { result = g_DriverServices.ProductionFindBin("img", "img", row.image, row.length, 0); });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, std::string("[PRODUCTION] REFUSE img: ") + row.reason + "\n");
  }
  DriverModuleInit();
}

}  // namespace

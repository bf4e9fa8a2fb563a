// Tests of the fault handler with real faults: a null read, a null write,
// an integer division by zero and an abort inside a recovery point resume there with
// the signal recorded; without one the crash path ends the process with 70
// after the crash report and the fault log; a worker under -segv freezes,
// under -segv_worker_exit (or holding a grow lock) it ends the process; a
// fault inside the handler ends it at once; a pre-hook that handles the
// fault leaves no report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver_test_util.h"
#include "memory/memory.h"
#include "persist/detail/arena_internal.h"
#include "tests/thread_wait.h"

using namespace zav;
using driver_test::Capture;

namespace {

alignas(16) char g_AltStack[512 * 1024];

void InstallFaultHandlers() {
  (void)platform_sigaltstack(g_AltStack, sizeof g_AltStack, 0);
  const int32_t flags = PLATFORM_SA_NODEFER | PLATFORM_SA_ONSTACK;
  for (int32_t s : {PLATFORM_SIGNAL_SEGV, PLATFORM_SIGNAL_ABRT, PLATFORM_SIGNAL_BUS, PLATFORM_SIGNAL_FPE,
                    PLATFORM_SIGNAL_ILL})
    (void)platform_sigaction_info(s, FaultHandler, flags);
}

volatile uintptr_t g_Zero = 0;

__attribute__((noinline)) void NullRead() { (void)*reinterpret_cast<volatile int*>(g_Zero); }

__attribute__((noinline)) void NullWrite() { *reinterpret_cast<volatile int*>(g_Zero) = 1; }

__attribute__((noinline)) void DivideByZero() {
  uint64_t a = 1;
  const uint64_t d = g_Zero;
  asm volatile("xor %%edx, %%edx\n\tdivq %1" : "+a"(a) : "r"(d) : "rdx");
}

// Runs fault under a recovery point of its own; true when the handler
// resumed there.
bool ResumesAfter(void (*fault)()) {
  ExecTableBlock* g = ExecThreadGlobals();
  static JumpContext point;
  volatile bool resumed = false;
  if (platform_sigsetjmp(&point, 1) == 0) {
    g->CurTryRecord = reinterpret_cast<uint64_t>(&point);
    fault();
    g->CurTryRecord = 0;
  } else {
    resumed = true;
  }
  return resumed;
}

std::string TempDir(const char* tag) {
  // No process id: a death test's child runs this again and must find
  // the same folder. The test program's path, which the child shares, keeps
  // the suites of two build trees run at once out of each other's folders.
  const size_t program = std::hash<std::string>{}(std::filesystem::read_symlink("/proc/self/exe").string());
  std::string dir = std::filesystem::temp_directory_path() / ("zav_fault_" + std::string(tag) + "_" +
                                                              std::to_string(getuid()) + "_" +
                                                              std::to_string(program));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reports in the crash folder below root.
std::vector<std::string> Reports(const std::string& root) {
  std::vector<std::string> out;
  const std::string dir = root + "/crash";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

class FaultHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InstallFaultHandlers();
    g_EngineSettings.segvRecover = 0;
    g_EngineSettings.segvWorkerExit = 0;
    g_EngineSettings.segvVerbose = 0;
    (void)SetFaultHooks(nullptr, nullptr);
  }
};

TEST_F(FaultHandlerTest, ANullReadANullWriteAndADivisionByZeroResumeAtTheRecoveryPoint) {
  struct Case {
    void (*fault)();
    int64_t signal;
  } cases[] = {{NullRead, PLATFORM_SIGNAL_SEGV}, {NullWrite, PLATFORM_SIGNAL_SEGV},
               {DivideByZero, PLATFORM_SIGNAL_FPE}};
  for (const Case& c : cases) {
    bool resumed = false;
    const std::string err = Capture(2, [&] { resumed = ResumesAfter(c.fault); });
    ExecTableBlock* g = ExecThreadGlobals();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(g->LastCrashSignal, c.signal);
    EXPECT_EQ(g->CurTryRecord, 0u);
    EXPECT_EQ(g->FaultSignal, 0);
    EXPECT_EQ(g->FaultInHandler, 0u);
    EXPECT_NE(err.find("RECOVER-TO depth=0 (base-net or none)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Caught-RECOVERED sig=" + std::to_string(c.signal) + " (tid="), std::string::npos) << err;
    EXPECT_NE(err.find("ZAVSrc=? FuncOff=0x0 FI=0 -> ZAV catch\n"), std::string::npos) << err;
  }
  // The thread can fault and recover again: nothing was left behind.
  bool again = false;
  (void)Capture(2, [&] { again = ResumesAfter(NullRead); });
  EXPECT_TRUE(again);
}

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST_F(FaultHandlerTest, AFaultInATryRecordResumesItsCatch) {
  struct Case {
    void (*fault)();
    int64_t signal;
  } cases[] = {{NullRead, PLATFORM_SIGNAL_SEGV}, {NullWrite, PLATFORM_SIGNAL_SEGV},
               {DivideByZero, PLATFORM_SIGNAL_FPE}};
  for (const Case& c : cases) {
    ExecTableBlock* g = ExecThreadGlobals();
    g->TryDepth = 0;
    g->CurTryRecord = 0;
    g->LastCrashSignal = 0;
    volatile int caught = 0;
    const std::string err = Capture(2, [&] {
      TryRecord* r = TryArmFrom(0, W(__builtin_frame_address(0)), nullptr);
      ASSERT_NE(r, nullptr);
      if (platform_sigsetjmp(&r->Jump, 1) == 0) {
        c.fault();
      } else {
        caught = 1;
        (void)ZAV_TryDisarm();
      }
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(g->TryDepth, 0u);
    EXPECT_EQ(g->CurTryRecord, 0u);
    EXPECT_EQ(g->LastCrashSignal, c.signal);
    EXPECT_NE(err.find("RECOVER-TO depth=1 try@FI0+0x0 trySp=0x"), std::string::npos) << err;
    EXPECT_NE(err.find(" live\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Caught-RECOVERED sig=" + std::to_string(c.signal) + " (tid="), std::string::npos) << err;
    EXPECT_EQ(err.find("[TRY-STALE]"), std::string::npos) << err;
  }
}

TEST_F(FaultHandlerTest, DeadTryRecordsArePoppedAndTheNextLiveOneCatches) {
  ExecTableBlock* g = ExecThreadGlobals();
  g->TryDepth = 0;
  g->CurTryRecord = 0;
  volatile int caught = 0;
  const std::string err = Capture(2, [&] {
    TryRecord* outer = TryArmFrom(0, W(__builtin_frame_address(0)), nullptr);
    ASSERT_NE(outer, nullptr);
    if (platform_sigsetjmp(&outer->Jump, 1) == 0) {
      // Two records of deeper frames that returned without disarming.
      (void)TryArmFrom(0, W(__builtin_frame_address(0)) - 0x20000, nullptr);
      (void)TryArmFrom(0, W(__builtin_frame_address(0)) - 0x10000, nullptr);
      DivideByZero();
    } else {
      caught = 1;
      (void)ZAV_TryDisarm();
    }
  });
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(g->TryDepth, 0u);
  EXPECT_EQ(g->LastCrashSignal, PLATFORM_SIGNAL_FPE);
  EXPECT_NE(err.find("[TRY-STALE] popped 2 dead try frame(s) (a return inside try never disarmed) before "
                     "recovery\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("RECOVER-TO depth=1 "), std::string::npos) << err;
}

TEST_F(FaultHandlerTest, AFaultInTheAllocatorIsNotResumed) {
  // An address inside the memory manager's code stands in for the
  // interrupted program counter.
  ArmAllocFaultGuard();
  EXPECT_EXIT(
      {
        ExecTableBlock* g = ExecThreadGlobals();
        JumpContext point;
        if (platform_sigsetjmp(&point, 1) != 0) _exit(1);
        g->CurTryRecord = W(&point);
        ucontext_t uc = {};
        uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&AllocS) + 4);
        uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(W(__builtin_frame_address(0)));
        FaultHandler(PLATFORM_SIGNAL_SEGV, nullptr, &uc);
      },
      ::testing::ExitedWithCode(70),
      "\\[ALLOC-FAULT\\] sig=11 tid=[0-9]+ rip=0x[0-9a-f]+ addr=\\(nil\\): fault inside the allocator - NOT "
      "resuming the ZAV catch \\(allocator state unknown\\); fatal");
}

TEST_F(FaultHandlerTest, RecoveryReleasesWhatTheThreadHolds) {
  // A string stripe and an address stripe taken before the fault are free
  // again in the catch.
  static uint64_t word = 0;
  const uint64_t address = reinterpret_cast<uint64_t>(&word);
  bool resumed = false;
  (void)Capture(2, [&] {
    resumed = ResumesAfter([] {
      (void)StrStripeLock(reinterpret_cast<uint64_t>(&word));
      NullRead();
    });
  });
  EXPECT_TRUE(resumed);
  EXPECT_EQ(StrStripeTryLock(address), 1);
  (void)StrStripeUnlock(address);
}

TEST_F(FaultHandlerTest, VerboseRecoveryListsTheSymbolStackAndRegisters) {
  g_EngineSettings.segvVerbose = 1;
  // The stack words are listed (the test's own functions are no dynamic
  // symbols, so which of them have names is the loader's affair).
  const std::string err = Capture(2, [] { (void)ResumesAfter(NullRead); });
  EXPECT_NE(err.find("Caught-RECOVERED stack: 0x"), std::string::npos) << err;
  EXPECT_NE(err.find("Caught-RECOVERED stack-syms:"), std::string::npos) << err;
  EXPECT_NE(err.find("Caught-RECOVERED regs rdi=0x"), std::string::npos) << err;
}

TEST_F(FaultHandlerTest, AnAbortInsideARecoveryPointResumesWithSigabrt) {
  // abort() leaves the C library's abort state behind, so this runs in a
  // child of its own.
  EXPECT_EXIT(
      {
        (void)Capture(2, [] {
          if (!ResumesAfter([] { abort(); })) _exit(1);
        });
        _exit(ExecThreadGlobals()->LastCrashSignal == PLATFORM_SIGNAL_ABRT ? 42 : 2);
      },
      ::testing::ExitedWithCode(42), "");
}

// The fault log in the working folder is its owner's alone and never
// written through a link planted in its place.
TEST_F(FaultHandlerTest, TheFaultLogIsPrivateAndFollowsNoLink) {
  const std::string dir = TempDir("faultlog");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const mode_t old_mask = umask(0);
  FaultLogAppend("one\n", 4, 0);
  FaultLogAppend("two\n", 4, 1);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(lstat("crashinfo.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(dir + "/crashinfo.log"), "one\ntwo\n");
  ASSERT_EQ(unlink("crashinfo.log"), 0);
  {
    std::ofstream target(dir + "/target");
    target << "kept\n";
  }
  ASSERT_EQ(symlink("target", "crashinfo.log"), 0);
  FaultLogAppend("three\n", 6, 0);
  EXPECT_EQ(ReadAll(dir + "/target"), "kept\n");
  ASSERT_EQ(chdir(here), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(FaultHandlerTest, HasRecoveryFrameFollowsTheRecoveryPoint) {
  ExecTableBlock* g = ExecThreadGlobals();
  JumpContext point;
  EXPECT_EQ(HasRecoveryFrame(), 0);
  g->CurTryRecord = reinterpret_cast<uint64_t>(&point);
  EXPECT_EQ(HasRecoveryFrame(), 1);
  g->CurTryRecord = 0;
}

TEST_F(FaultHandlerTest, WithoutARecoveryPointTheCrashPathEndsWith70AfterTheReportAndTheLog) {
  const std::string dir = TempDir("crash");
  EXPECT_EXIT(
      {
        setenv("ZAV_STATE_ROOT", dir.c_str(), 1);
        unsetenv("ZAV_CRASHINFO_V2");
        CrashReportReset();
        (void)CrashReportSetup("/opt/tools/run.tool.bin");
        (void)chdir(dir.c_str());
        NullRead();
      },
      ::testing::ExitedWithCode(70),
      "Caught SIGSEGV \\(11\\), PgAllocated: .*segv forensics \\(pid .*\\): SIGSEGV \\(11\\) at RIP 0x.*"
      "fault addr \\(nil\\).*ZAV Source \\?.*Segmentation fault at 0x.*Execution bytes: .*"
      "writing to crashinfo.log.*seg handler _exit\\(70\\)");
  const std::vector<std::string> reports = Reports(dir);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(reports[0].size() - 9), ".zavcrash");
  const std::string report = ReadAll(reports[0]);
  EXPECT_EQ(report.rfind("ZAVCRASH 2\nos=linux arch=x86_64\napp=run time=", 0), 0u) << report;
  EXPECT_NE(report.find("\nfault kind=signal sig=11 name=SIGSEGV code=1 addr=0x0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nreg rip=0x"), std::string::npos);
  // The fault lies in engine code, whose r13 holds no thread context.
  EXPECT_NE(report.find("\nzav src=? line=0 line_of=image funcoff=0x0"), std::string::npos) << report;
  EXPECT_NE(report.find("\nbt 0 pc=0x"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 4), "end\n");
  const std::string log = ReadAll(dir + "/crashinfo.log");
  EXPECT_EQ(log.rfind("segv forensics (pid ", 0), 0u) << log;
  EXPECT_NE(log.find("\nSegmentation fault at 0x"), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

// The crash path calls the arenas' crash hook, which the class set-up
// registered: a journaled arena open at the fault gets its crash marker,
// and its next open finds the signal there.
TEST_F(FaultHandlerTest, TheCrashPathLeavesACrashMarkerBesideAnOpenJournaledArena) {
  const std::string dir = TempDir("arena");
  const std::string path = dir + "/j.arena";
  EXPECT_EXIT(
      {
        setenv("ZAV_STATE_ROOT", dir.c_str(), 1);
        (void)chdir(dir.c_str());
        ArenaEngineInstall(SetFaultHooks);
        g_Arena.classSetUp = 0;
        ArenaClassSetup();
        ArenaRecord* r = ArenaCreateFile(path.c_str(), 0, 3, kArenaFlagJournal);
        if (r == nullptr) _exit(5);
        NullRead();
      },
      ::testing::ExitedWithCode(70), "");
  ArenaRecord* r = ArenaOpenPath(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lastCrash, 11u);
  ArenaCloseFile(r);
  EXPECT_FALSE(std::filesystem::exists(path + ".crash"));
  std::filesystem::remove_all(dir);
}

// A store into a protected page of a journaled arena faults into the
// engine's handler, which offers it to the arenas' hook first: the page's
// pre-image is journaled, the page made writable and the store runs again.
TEST_F(FaultHandlerTest, AnArenaWriteFaultIsTrackedAndTheStoreRunsAgain) {
  const std::string dir = TempDir("arena_write");
  const std::string path = dir + "/w.arena";
  EXPECT_EXIT(
      {
        ArenaEngineInstall(SetFaultHooks);
        g_Arena.classSetUp = 0;
        ArenaClassSetup();
        ArenaRecord* r = ArenaCreateFile(path.c_str(), 1 << 20, 4, kArenaFlagJournal);
        if (r == nullptr) _exit(5);
        const uint64_t block = ArenaAlloc(r, 64);
        if (block == 0 || ArenaCheckpoint(r) != 1 || r->protectActive != 1) _exit(6);
        *reinterpret_cast<volatile uint64_t*>(r->base + block) = 42;
        if (*reinterpret_cast<volatile uint64_t*>(r->base + block) != 42) _exit(7);
        if (BitTest(r->dirtyBitmap, block / kArenaPageBytes) != 1 || r->journalCount == 0) _exit(8);
        ArenaCloseFile(r);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Reports(dir).empty());
  std::filesystem::remove_all(dir);
}

TEST_F(FaultHandlerTest, ReportsOffLeavesNoReportButTheLog) {
  const std::string dir = TempDir("off");
  EXPECT_EXIT(
      {
        setenv("ZAV_STATE_ROOT", dir.c_str(), 1);
        setenv("ZAV_CRASHINFO_V2", "0abc", 1);
        CrashReportReset();
        (void)CrashReportSetup("zav");
        (void)chdir(dir.c_str());
        DivideByZero();
      },
      ::testing::ExitedWithCode(70), "SIGFPE \\(8\\)");
  EXPECT_TRUE(Reports(dir).empty());
  EXPECT_NE(ReadAll(dir + "/crashinfo.log").find("SIGFPE (8)"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(FaultHandlerTest, AFaultInsideTheHandlerEndsTheProcessAtOnce) {
  const std::string dir = TempDir("nested");
  EXPECT_EXIT(
      {
        (void)chdir(dir.c_str());
        (void)SetFaultHooks(nullptr, [](int64_t) { NullRead(); });
        NullRead();
      },
      ::testing::ExitedWithCode(70),
      "segv: a fault INSIDE the fault handler \\(sig 11\\) -> _exit\\(70\\), no resume \\(T735-F5\\)\n");
  EXPECT_NE(ReadAll(dir + "/crashinfo.log")
                .find("segv: a fault INSIDE the fault handler (sig 11) -> _exit(70), no resume (T735-F5)\n"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(FaultHandlerTest, APreHookThatHandlesTheFaultMakesTheHandlerReturn) {
  static std::atomic<int> calls{0};
  (void)SetFaultHooks(
      [](int64_t signal, void*, void*) -> int64_t {
        calls += signal == PLATFORM_SIGNAL_SEGV ? 1 : 100;
        return 1;
      },
      nullptr);
  (void)platform_raise(PLATFORM_SIGNAL_SEGV);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ExecThreadGlobals()->FaultSignal, 0);
  EXPECT_EQ(ExecThreadGlobals()->FaultInHandler, 0u);
  (void)SetFaultHooks(nullptr, nullptr);
}

// A plug-in sets its hooks through the interface table: the handler offers
// it the fault, and the crash path runs its exit hook.
using PluginHooksSetter = int64_t (*)(int64_t (*)(int64_t, void*, void*), void (*)(int64_t));

PluginHooksSetter PluginSetFaultHooks() {
  for (const ZavPluginApiPair* p = ZavPluginApi; p->name != nullptr; ++p)
    if (std::string(p->name) == "SetFaultHooks") return reinterpret_cast<PluginHooksSetter>(p->entry);
  return nullptr;
}

TEST_F(FaultHandlerTest, HooksSetThroughThePluginTableAreTheOnesTheHandlerCalls) {
  const PluginHooksSetter set = PluginSetFaultHooks();
  ASSERT_NE(set, nullptr);
  static std::atomic<int> offered{0};
  EXPECT_EQ(set(
                [](int64_t signal, void*, void*) -> int64_t {
                  offered += signal == PLATFORM_SIGNAL_SEGV ? 1 : 100;
                  return 1;
                },
                nullptr),
            1);
  (void)platform_raise(PLATFORM_SIGNAL_SEGV);
  EXPECT_EQ(offered.load(), 1);
  (void)set(nullptr, nullptr);

  const std::string dir = TempDir("plugin_exit");
  EXPECT_EXIT(
      {
        (void)chdir(dir.c_str());
        (void)PluginSetFaultHooks()(nullptr, [](int64_t signal) {
          if (signal == PLATFORM_SIGNAL_SEGV) (void)platform_write(2, "plugin exit hook\n", 17);
        });
        NullRead();
      },
      ::testing::ExitedWithCode(70), "plugin exit hook\n");
  std::filesystem::remove_all(dir);
}

// In a death test's child: the scratch folder as the working folder, -segv
// on, and a worker that faults outside any try block (after before, when
// given).
std::atomic<uint64_t> g_FaultingWorkerTid{0};
void FaultOnWorkerUnderSegv(const std::string& dir, void (*before)()) {
  (void)chdir(dir.c_str());
  g_EngineSettings.segvRecover = 1;
  std::thread([before] {
    g_FaultingWorkerTid = zav_test::ThisThreadTid();
    if (before != nullptr) before();
    NullRead();
  }).detach();
}

// Whether the faulting worker is asleep in the kernel: a frozen worker
// counts itself, writes its message and only then first sleeps.
bool FaultingWorkerSleeps() {
  const uint64_t tid = g_FaultingWorkerTid.load();
  if (tid == 0) return false;
  const long call = zav_test::BlockedSyscall(tid);
#ifdef SYS_nanosleep
  if (call == SYS_nanosleep) return true;
#endif
  return call == SYS_clock_nanosleep;
}

// The main thread of a child that a faulting worker is to end: it waits for
// that end with no clock of its own, however long a loaded machine takes to
// deliver it; a child that is never ended is the test's time-out.
[[noreturn]] void WaitToBeEnded() {
  for (;;) pause();
}

TEST_F(FaultHandlerTest, UnderSegvAWorkerFreezesAndTheProcessGoesOn) {
  const std::string dir = TempDir("freeze");
  EXPECT_EXIT(
      {
        FaultOnWorkerUnderSegv(dir, nullptr);
        // The worker counts itself before it writes its message: the child
        // ends once the worker sleeps, its message written.
        (void)zav_test::Eventually([] { return g_FrozenWorkers != 0 && FaultingWorkerSleeps(); });
        _exit(g_FrozenWorkers == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\(-segv: this thread freezes now\\)\n.*\\[FROZEN-WORKER\\] #1 tid=[0-9]+ is frozen for good \\(ZAVSrc=\\? "
      "FuncOff=0x0\\)");
  std::filesystem::remove_all(dir);
}

// The worker's end runs the installed exit hook (the arena's crash hook
// in a real run) after its message and before the process ends.
TEST_F(FaultHandlerTest, AWorkerEndsTheProcessUnderWorkerExitOrWhileHoldingAGrowLock) {
  const std::string dir = TempDir("worker");
  struct Case {
    const char* what;
    bool worker_exit;
    void (*before)();
    const char* message;
  } const cases[] = {
      {"-segv_worker_exit", true, nullptr, "in worker thread \\(tid=[0-9]+\\) - -segv_worker_exit: _exit\\(70\\)"},
      {"grow lock", false, [] { (void)ArrGrowLockTryAcquire(5, 1); },
       "while holding the variant-array grow lock - a frozen worker would wedge the process: _exit\\(70\\) for "
       "supervisor respawn\n.*-segv_worker_exit: _exit\\(70\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          g_EngineSettings.segvWorkerExit = c.worker_exit ? 1 : 0;
          (void)PluginSetFaultHooks()(nullptr, [](int64_t signal) {
            if (signal == PLATFORM_SIGNAL_SEGV) (void)platform_write(2, "worker exit hook\n", 17);
          });
          FaultOnWorkerUnderSegv(dir, c.before);
          WaitToBeEnded();
        },
        ::testing::ExitedWithCode(70), std::string(c.message) + "(.|\n)*worker exit hook\n")
        << c.what;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(FaultHandlerTest, UnderSegvTheInitialThreadTakesTheCrashPath) {
  const std::string dir = TempDir("initial");
  EXPECT_EXIT(
      {
        (void)chdir(dir.c_str());
        g_EngineSettings.segvRecover = 1;
        NullRead();
      },
      // The line is read through whatever r13 holds in the test's code.
      ::testing::ExitedWithCode(70), "Line [0-9]+\n(.|\n)*seg handler _exit\\(70\\)");
  std::filesystem::remove_all(dir);
}

TEST(FaultHelpers, SignalNamesAndTheReminderPeriod) {
  EXPECT_STREQ(FaultSignalName(11), "SIGSEGV");
  EXPECT_STREQ(FaultSignalName(7), "SIGBUS");
  EXPECT_STREQ(FaultSignalName(6), "SIGABRT");
  EXPECT_STREQ(FaultSignalName(5), "signal");
  struct {
    const char* value;
    int64_t seconds;
  } cases[] = {{nullptr, 600}, {"0", 600}, {"-4", 600}, {"abc", 600}, {" 30", 30}, {"+7x", 7}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ZAV_FROZEN_REMIND_S");
    } else {
      setenv("ZAV_FROZEN_REMIND_S", c.value, 1);
    }
    EXPECT_EQ(FrozenRemindSeconds(), c.seconds) << (c.value != nullptr ? c.value : "unset");
  }
  unsetenv("ZAV_FROZEN_REMIND_S");
}

}  // namespace

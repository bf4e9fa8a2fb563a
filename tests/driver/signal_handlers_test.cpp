// Tests of the termination and other signal handlers: SIGTERM and SIGINT
// end the process through the termination thread with 143 and 130, a
// closed standard output ends it quietly with 141, any other SIGPIPE is
// survived by the failing write, the drain budget, the exception log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver_test_util.h"
#include "memory/heap/heap_internal.h"
#include "memory/heap/heap_sets.h"
#include "memory/heaps.h"
#include "memory/memory.h"
#include "tests/thread_wait.h"

using namespace zav;
using driver_test::Capture;

namespace {

TEST(TerminationSignals, SigtermEndsWith143AndSigintWith130OnTheTerminationThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_TERM_DRAIN_MS", "0", 1);
        (void)platform_signal_plain(PLATFORM_SIGNAL_TERM, SigTermHandler);
        if (StartTermWaiter() != 1) _exit(1);
        (void)kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(143), "^Caught signal SIGTERM 15\n$");
  EXPECT_EXIT(
      {
        unsetenv("ZAV_TERM_DRAIN_MS");
        (void)platform_signal_plain(PLATFORM_SIGNAL_INT, SigIntHandler);
        if (StartTermWaiter() != 1) _exit(1);
        (void)kill(getpid(), SIGINT);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(130), "^Caught signal SIGPINT\\(quit\\) 2\n$");
}

// SIGTERM ends the run whatever the heap's housekeeping tick is doing: here
// a thread holds the chunk semaphore for good while the tick, which has
// work under it (a freed chunk in the quarantine), waits for it.
// The termination thread still ends the process with its status; an alarm
// ends a child that hangs instead, so the case fails and never hangs.
std::atomic<int> g_sweeps{0};
void CountSweep() { g_sweeps += 1; }

TEST(TerminationSignals, SigtermEndsTheRunWhileTheHeapsTickWaitsForTheChunkSemaphore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("ZAV_TERM_DRAIN_MS");
        (void)platform_signal_plain(PLATFORM_SIGNAL_TERM, SigTermHandler);
        if (StartTermWaiter() != 1) _exit(1);
        ArrQuarantineSweepHook = CountSweep;
        setenv("ZAV_STR_QUAR_LARGE_MS", "600000", 1);
        uint64_t v = 0;
        AllocCh(&v, 20000);
        FreeCh(&v);  // waits in the quarantine's large list
        std::atomic<bool> held{false};
        std::thread([&held] {
          (void)CeWaitForSemaphore(ChunkSem);
          held = true;
          for (;;) pause();
        }).detach();
        if (!zav_test::Eventually([&held] { return held.load(); })) _exit(2);
        // A tick that began after the hold goes on to the semaphore.
        const int sweeps = g_sweeps.load();
        if (!zav_test::Eventually([sweeps] { return g_sweeps.load() > sweeps; })) _exit(3);
        (void)alarm(static_cast<unsigned>(zav_test::kPatience.count()));
        (void)kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(143), "^Caught signal SIGTERM 15\n$");
}

// A run that ends by its own exit after a SIGTERM was handed over waits
// for the termination thread, which ends the process with the signal's
// status. The ending thread may hold the executive log lock that the
// shutdown's flush takes (an exit from inside a log write's caller): the
// flush takes it a bounded number of tries and then writes regardless, so
// the two never wait on each other. An alarm ends a child that hangs
// instead, so the case fails and never hangs.
// The executive log, buffered, with one line not yet written, into a pipe
// of its own (a child's): the pipe's writing end, or the child ends with 2.
int LogIntoAPipe() {
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  static uint8_t buffer[64] = "kept line\n";
  g_ExecLog.Buffer = buffer;
  g_ExecLog.Capacity = sizeof buffer;
  g_ExecLog.WritePos = 10;
  g_ExecLog.FlushedMark = 0;
  g_ExecLog.OutHandle = fds[1];
  return fds[1];
}

TEST(TerminationSignals, AnExitAfterSigtermWhileItHoldsTheLogLockEndsWith143) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_TERM_DRAIN_MS", "0", 1);
        (void)platform_signal_plain(PLATFORM_SIGNAL_TERM, SigTermHandler);
        if (StartTermWaiter() != 1) _exit(1);
        (void)LogIntoAPipe();
        __atomic_store_n(&g_ExecLog.Lock, 1, __ATOMIC_RELEASE);
        __atomic_store_n(&g_ExecLog.LockOwner, CurThreadId(), __ATOMIC_RELAXED);
        (void)alarm(static_cast<unsigned>(zav_test::kPatience.count()));
        (void)raise(SIGTERM);  // handed over before raise returns
        platform_exit(0);
      },
      ::testing::ExitedWithCode(143), "^Caught signal SIGTERM 15\n$");
}

// An exit writes the log's last line and leaves its descriptor open until
// the process ends: another thread (the termination thread's flush) may
// still write to it, and a number given back could go to a file that such
// a write would land in. Before, the exit closed it.
int g_exit_log_fd = -1;
void ExitLooksAtTheLog(int64_t) { _exit(fcntl(g_exit_log_fd, F_GETFD) != -1 ? 0 : 3); }

TEST(ExecExit, TheLogsDescriptorStaysOpenUntilTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int log_fd = LogIntoAPipe();
        g_exit_log_fd = log_fd;
        platform_exit_hook = ExitLooksAtTheLog;
        ExecExitBuiltin(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The threads of this process, as the kernel counts them.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// With the termination thread running, the heap's start leaves the
// housekeeping thread to it: no thread starts with the heap (looked at only
// while the first tick is not yet due), and the termination thread starts
// it, which then ticks.
TEST(TerminationSignals, TheTerminationThreadStartsTheHeapsHousekeepingWhenItsFirstTickIsDue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (__atomic_load_n(&zav::mm::HeapOnceControl, __ATOMIC_ACQUIRE) != 0) _exit(1);  // started already
        const int64_t start = MonotonicMs();
        if (StartTermWaiter() != 1) _exit(2);
        const int before = ThreadCount();
        uint64_t v = 0;
        AllocCh(&v, 100);  // starts the heaps
        const int after = ThreadCount();
        // The waiter's first look falls due on the same millisecond clock
        // no sooner than start + HeapTickMs (it is set as the waiter
        // starts), so a thread counted before that reading of the clock
        // cannot be the housekeeping one; on a machine slow enough to pass
        // that time the look is left out, never failed.
        if (MonotonicMs() - start < static_cast<int64_t>(HeapTickMs) && after != before) _exit(3);
        if (!zav_test::Eventually([] { return __atomic_load_n(&zav::mm::HeapCount.ticks, __ATOMIC_RELAXED) > 0; }))
          _exit(4);
        if (ThreadCount() != before + 1) _exit(5);
        FreeCh(&v);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The threads of this process by their kernel ids.
std::vector<uint64_t> TaskIds() {
  std::vector<uint64_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.push_back(std::strtoull(entry.path().filename().c_str(), nullptr, 10));
  return ids;
}

// A line of /proc/self/task/<tid>/<file>, the whole file when key is empty.
std::string TaskText(uint64_t tid, const char* file, const std::string& key = "") {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
  std::string line;
  if (key.empty()) return std::getline(in, line) ? line : "";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return "";
}

// The time limit (its address) of the futex sleep that a task's syscall
// line shows: futex(word, op, value, timeout, ...), 0 for none.
uint64_t SleepTimeLimit(const std::string& line) {
  std::istringstream words(line);
  std::string field[5];
  for (std::string& f : field) words >> f;
  return field[4].empty() ? 0 : std::strtoull(field[4].c_str(), nullptr, 16);
}

// The waiter's first sleep already ends at its first look for the heap's
// ask, a tick after its start: the heap's start, which asks within that
// tick, finds the look ahead and leaves the waiter asleep (no wake, no
// second sleep). Looked at only while that look is not yet due.
TEST(TerminationSignals, TheHeapsAskWithinTheFirstTickLeavesTheTerminationThreadAsleep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (__atomic_load_n(&zav::mm::HeapOnceControl, __ATOMIC_ACQUIRE) != 0) _exit(1);  // started already
        const std::vector<uint64_t> before = TaskIds();
        const int64_t start = MonotonicMs();
        if (StartTermWaiter() != 1) _exit(2);
        uint64_t waiter = 0;
        for (uint64_t id : TaskIds()) {
          if (std::find(before.begin(), before.end(), id) == before.end()) waiter = id;
        }
        if (waiter == 0 || !zav_test::WaitUntilBlockedIn(waiter, SYS_futex)) _exit(3);
        // What was read before the look fell due is the first sleep's only
        // if the clock, read after it, is still short of the look (a
        // millisecond spared for the clocks' rounding); a run slow enough
        // to pass that time shows nothing and fails nothing.
        const auto ahead = [start] { return MonotonicMs() - start < static_cast<int64_t>(HeapTickMs) - 1; };
        const std::string sleep = TaskText(waiter, "syscall");
        const std::string switches = TaskText(waiter, "status", "voluntary_ctxt_switches:");
        if (!ahead()) _exit(0);
        // futex(word, op, value, timeout, ...): the fourth argument is the
        // sleep's time limit, none for a sleep without one.
        if (SleepTimeLimit(sleep) == 0) _exit(4);
        uint64_t v = 0;
        AllocCh(&v, 100);  // starts the heaps, which ask for the housekeeping thread
        const std::string sleepAfter = TaskText(waiter, "syscall");
        const std::string switchesAfter = TaskText(waiter, "status", "voluntary_ctxt_switches:");
        if (ahead() && (sleepAfter != sleep || switchesAfter != switches)) _exit(5);
        FreeCh(&v);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignals, AClosedStandardOutputEndsTheRunQuietlyWith141) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_TERM_DRAIN_MS", "0", 1);
        int p[2];
        if (pipe(p) != 0 || dup2(p[1], 1) != 1) _exit(1);
        close(p[0]);
        (void)platform_signal_plain(PLATFORM_SIGNAL_PIPE, SigPipeHandler);
        if (StartTermWaiter() != 1) _exit(1);
        (void)platform_write(1, "x", 1);
        _exit(0);  // the write never comes back
      },
      ::testing::ExitedWithCode(141), "^$");
}

TEST(TerminationSignals, TheDrainBudget) {
  struct {
    const char* value;
    int64_t budget;
  } cases[] = {{nullptr, 8000}, {"0", 0}, {"abc", 0}, {"250ms", 250}, {" 40", 0}, {"-5", 0}, {"1200", 1200}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ZAV_TERM_DRAIN_MS");
    } else {
      setenv("ZAV_TERM_DRAIN_MS", c.value, 1);
    }
    EXPECT_EQ(TermDrainBudgetMs(), c.budget) << (c.value != nullptr ? c.value : "unset");
  }
  setenv("ZAV_TERM_DRAIN_MS", "0", 1);
  EXPECT_EQ(Capture(2, [] { EXPECT_EQ(DrainQueuedCommits("SIGTERM"), 0); }), "");
  unsetenv("ZAV_TERM_DRAIN_MS");
}

TEST(OtherSignals, ABrokenPipeIsReportedAndTheWriteFails) {
  (void)platform_signal_plain(PLATFORM_SIGNAL_PIPE, SigPipeHandler);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  int64_t written = 0;
  int error = 0;
  const std::string err = Capture(2, [&] {
    written = platform_write(p[1], "x", 1);
    error = errno;
  });
  close(p[1]);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
  EXPECT_EQ(err, "Caught signal SIGPIPE 13\n");
  (void)platform_signal_default(PLATFORM_SIGNAL_PIPE);
}

TEST(OtherSignals, ATrapIsReportedAndTheProgramGoesOn) {
  (void)platform_sigaction_info(PLATFORM_SIGNAL_TRAP, SigTrapHandler, PLATFORM_SA_RESTART);
  const std::string err = Capture(2, [] { asm volatile("int3"); });
  EXPECT_EQ(err, "Caught signal SIGTRAP(bp) 5\n");
  (void)platform_signal_default(PLATFORM_SIGNAL_TRAP);
}

// The plug-ins' exit callbacks are the registry's cleanups: the exit flush
// of the termination signals and the crash path runs them, newest first.
std::string g_CleanupOrder;

TEST(ExitFlush, RunsThePluginCleanupsNewestFirst) {
  PluginCleanupNode older{reinterpret_cast<uint64_t>(+[] { g_CleanupOrder += "older "; }), nullptr};
  PluginCleanupNode newer{reinterpret_cast<uint64_t>(+[] { g_CleanupOrder += "newer "; }), &older};
  PluginRegistry registry{nullptr, &newer};
  void* const saved = g_PluginRegistry;
  g_PluginRegistry = nullptr;
  ExitFlush();  // no registry: nothing to run
  EXPECT_EQ(g_CleanupOrder, "");
  g_PluginRegistry = &registry;
  ExitFlush();
  g_PluginRegistry = saved;
  EXPECT_EQ(g_CleanupOrder, "newer older ");
}

TEST(ExceptionLog, AMessageAndItsDateLine) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zav_except_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/except.log";
  g_ExceptLogPath = path.c_str();
  const char message[] = "store failed\n";
  for (int i = 0; i < 2; ++i) {
    memcpy(g_ExceptLogMessage, message, sizeof message);
    ExceptLogWrite(sizeof message - 1);
  }
  g_ExceptLogPath = nullptr;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  const std::regex record("store failed\ndate: [0-3][0-9]-(0[0-9]|1[01])-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n");
  const std::string text = s.str();
  EXPECT_TRUE(std::regex_match(text, std::regex("(" + std::string("store failed\ndate: [0-9-]{10} [0-9:]{8}\n") + "){2}")))
      << text;
  EXPECT_TRUE(std::regex_search(text, record)) << text;
  std::filesystem::remove_all(dir);
  EXPECT_EQ(DriverInitConstant(), 5);
  EXPECT_EQ(NetFaultNote(11, nullptr, nullptr), 0);
}

// The exception log is never written through a symbolic link (another user
// could point one in /tmp/ at a file of ours), and a new log is private.
TEST(ExceptionLog, RefusesALinkAndMakesAPrivateFile) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zav_except_link_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  const std::string link = dir + "/except.log";
  std::filesystem::create_symlink(victim, link);
  const char message[] = "through the link\n";
  memcpy(g_ExceptLogMessage, message, sizeof message);
  g_ExceptLogPath = link.c_str();
  ExceptLogWrite(sizeof message - 1);
  std::ifstream in(victim);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "keep");
  std::filesystem::remove(link);
  ExceptLogWrite(sizeof message - 1);
  g_ExceptLogPath = nullptr;
  const auto perms = std::filesystem::status(link).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

}  // namespace

#include "tests/memory/mm_test_util.h"

#include <gtest/gtest-spi.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/signals.h"

namespace zav::mm::test {

namespace {
// Fresh processes need the re-executing death-test style.
[[maybe_unused]] const bool kThreadsafe = (GTEST_FLAG_SET(death_test_style, "threadsafe"), true);
}  // namespace

void StdoutToStderr() { dup2(2, 1); }

// The death-test child forwards no results to listeners, so the body's
// results are intercepted here and printed on standard error.
void RunFreshBody(const std::function<void()>& body) {
  StdoutToStderr();
  ::testing::TestPartResultArray results;
  bool failed = false;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    failed = true;
    fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
            r.message());
  }
  fflush(stderr);
  _exit(failed ? 1 : 0);
}

namespace {
// Goes on after the breakpoint: past brk on AArch64, whose trap leaves the
// pc on it (x86-64's int3 leaves it past already).
void TrapResume(int, siginfo_t*, void* context) { (void)platform_uc_step_over_break(context); }
}  // namespace

void ResumeAfterTraps() {
  struct sigaction action = {};
  action.sa_sigaction = TrapResume;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTRAP, &action, nullptr);
}

namespace {
int RecordingProtect(uint64_t address, uint64_t length, int32_t access) {
  int n = ++HostRecorder::protectCalls;
  HostRecorder::lastAccess = access;
  if (n == HostRecorder::failProtectAt) {
    errno = HostRecorder::failErrno;
    return -1;
  }
  return PgDefaultHost().protect(address, length, access);
}
int64_t RecordingAdvise(uint64_t address, uint64_t length) {
  HostRecorder::advises += 1;
  HostRecorder::advisedBytes += length;
  HostRecorder::lastAdviseAddress = address;
  return PgDefaultHost().advise(address, length);
}
uint64_t TestClock() { return HostRecorder::nowMs; }
}  // namespace

void HostRecorder::Install() {
  PgHost.protect = RecordingProtect;
  PgHost.advise = RecordingAdvise;
  PgHost.now_ms = TestClock;
}

uint64_t ListLength(uint64_t head) {
  uint64_t n = 0;
  for (uint64_t c = head; c != 0; c = reinterpret_cast<PgCell*>(c)->next) ++n;
  return n;
}

PgCell& Cell(uint64_t i, uint64_t page) {
  return *reinterpret_cast<PgCell*>(Pg.tables[i].pgTable + page * sizeof(PgCell));
}

uint64_t PageNo(uint64_t i, const void* a) {
  return (reinterpret_cast<uint64_t>(a) - Pg.tables[i].dataStart) / kPgPageSize;
}

uint64_t LargeRunPage(uint64_t i, uint64_t page) {
  const uint64_t a = Pg.tables[i].dataStart + page * kPgPageSize;
  return PageNo(i, reinterpret_cast<const void*>(a & ~(kPgLargeAlign - 1)));
}

}  // namespace zav::mm::test

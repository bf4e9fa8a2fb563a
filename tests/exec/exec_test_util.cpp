/*
 * Turns a memory fault inside a test into a return value, by jumping from the signal handler back
 * into Faults, and makes quiet executives and a settable clock. The resume point is kept per
 * thread, so a fault returns to the Faults call of the thread that raised it. Nested calls save
 * the outer point and put it back on both ways out.
 */
#include "tests/exec/exec_test_util.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "text/text.h"

namespace exec_test {

namespace {

thread_local ::JumpContext* tls_resume = nullptr;

void OnFault(int signal_number) {
  // With no Faults call active on this thread, the default action is put back and the signal
  // raised again, so the fault ends the process as usual.
  if (tls_resume != nullptr) platform_siglongjmp(tls_resume, 1);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

bool Faults(const std::function<void()>& fn) {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, nullptr) == 0;
  }();
  EXPECT_TRUE(installed);
  ::JumpContext resume;
  ::JumpContext* volatile outer = tls_resume;
  tls_resume = &resume;
  if (platform_sigsetjmp(&resume, 1) == 0) {
    fn();
    tls_resume = outer;
    return false;
  }
  tls_resume = outer;
  return true;
}

zav::TScriptExec* NewQuietExec() {
  auto* exec = static_cast<zav::TScriptExec*>(AllocSFill(sizeof(zav::TScriptExec), 0));
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  exec->Init();
  // The flag is global, so the caller's value is put back after Init.
  EngineQuietFlag = quiet;
  return exec;
}

void OnThread(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

namespace {
int64_t FakeMs() { return FakeClock::nowMs; }
int64_t FakeSeconds() { return FakeClock::nowSeconds; }
}  // namespace

void FakeClock::Install() { zav::exec::ExecHost = zav::exec::ExecHostOps{FakeMs, FakeSeconds}; }
void FakeClock::Remove() { zav::exec::ExecHost = zav::exec::ExecDefaultHost(); }

}  // namespace exec_test

#include "tests/exec/exec_test_util.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "text/text.h"

namespace exec_test {

std::string Capture(int fd, const std::function<void()>& fn) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  int saved = dup(fd);
  dup2(p[1], fd);
  close(p[1]);
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  });
  fn();
  dup2(saved, fd);
  close(saved);
  reader.join();
  close(p[0]);
  return out;
}

std::string CaptureBoth(const std::function<void()>& fn) {
  std::string err;
  std::string out = Capture(1, [&] { err = Capture(2, fn); });
  return out + err;
}

namespace {

thread_local ::JumpContext* tls_resume = nullptr;

void OnFault(int signal_number) {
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

// Host services of the driver's start-up: signal dispositions with their
// flags, the alternate signal stack, the working directory.
//
// The engine names signals and action flags by the Linux numbers; the
// static_asserts keep the numbers honest against the host's headers.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/signals.h"

static_assert(PLATFORM_SIGNAL_HUP == SIGHUP && PLATFORM_SIGNAL_INT == SIGINT &&
              PLATFORM_SIGNAL_ILL == SIGILL && PLATFORM_SIGNAL_TRAP == SIGTRAP &&
              PLATFORM_SIGNAL_ABRT == SIGABRT && PLATFORM_SIGNAL_BUS == SIGBUS &&
              PLATFORM_SIGNAL_FPE == SIGFPE && PLATFORM_SIGNAL_SEGV == SIGSEGV &&
              PLATFORM_SIGNAL_PIPE == SIGPIPE && PLATFORM_SIGNAL_TERM == SIGTERM);
static_assert(PLATFORM_SA_SIGINFO == SA_SIGINFO && PLATFORM_SA_RESTART == SA_RESTART &&
              PLATFORM_SA_NODEFER == SA_NODEFER && PLATFORM_SA_ONSTACK == SA_ONSTACK &&
              PLATFORM_SS_DISABLE == static_cast<int>(SS_DISABLE));

extern "C" {

int platform_sigaction_info(int32_t signal_number, PlatformSigInfoHandler handler, int32_t flags) {
  struct sigaction action = {};
  action.sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler);
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags | SA_SIGINFO;
  return sigaction(signal_number, &action, nullptr);
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

int platform_unblock_fault_signals() {
  sigset_t faults;
  sigemptyset(&faults);
  for (const int s : kFaultSignals) sigaddset(&faults, s);
  return pthread_sigmask(SIG_UNBLOCK, &faults, nullptr) == 0 ? 0 : -1;
}

int platform_signal_plain(int32_t signal_number, void (*handler)(int32_t)) {
  struct sigaction action = {};
  action.sa_handler = reinterpret_cast<void (*)(int)>(handler);
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr);
}

int platform_signal_ignore(int32_t signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr);
}

int platform_signal_ignore_if_default(int32_t signal_number) {
  struct sigaction now = {};
  if (sigaction(signal_number, nullptr, &now) != 0) return -1;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return 0;
  return platform_signal_ignore(signal_number) == 0 ? 1 : -1;
}

int platform_signal_default(int32_t signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr);
}

int platform_raise(int32_t signal_number) { return raise(signal_number); }

int platform_pause() { return pause(); }

int platform_sigaltstack(void* base, uint64_t size, int32_t flags) {
  stack_t stack = {};
  stack.ss_sp = base;
  stack.ss_size = size;
  stack.ss_flags = flags;
  return sigaltstack(&stack, nullptr);
}

int platform_sigaltstack_get(void** base, uint64_t* size, int32_t* flags) {
  stack_t stack = {};
  const int rc = sigaltstack(nullptr, &stack);
  if (base != nullptr) *base = rc == 0 ? stack.ss_sp : nullptr;
  if (size != nullptr) *size = rc == 0 ? stack.ss_size : 0;
  if (flags != nullptr) *flags = rc == 0 ? stack.ss_flags : PLATFORM_SS_DISABLE;
  return rc;
}

int platform_chdir(const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return chdir(path);
}

int64_t platform_getcwd(char* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  if (getcwd(buffer, size) == nullptr) {
    buffer[0] = 0;
    return -1;
  }
  uint64_t n = 0;
  while (buffer[n] != 0) ++n;
  return static_cast<int64_t>(n);
}

}  // extern "C"

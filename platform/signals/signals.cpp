// Host services of the driver's start-up: signal dispositions with their
// flags, the alternate signal stack, the working directory.
//
// The engine names signals and action flags by the Linux numbers; the
// static_asserts keep the numbers honest against the host's headers.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/base.h"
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

}  // extern "C"

namespace {

// Alternate stacks of platform_sigaltstack_owned still held by a thread.
uint64_t g_owned_alt_stacks = 0;

// The alternate stack the calling thread was given: when the thread ends it
// is switched off and its block freed, so a process that starts and ends
// threads for ever holds only the stacks of those still running.
struct OwnedAltStack {
  void* block = nullptr;
  ~OwnedAltStack() {
    if (block == nullptr) return;
    stack_t now = {};
    // Only the thread's own block, and only once it is off: a stack the
    // thread still runs on (the kernel refuses to switch it off then) or
    // one that other code installed over it is left alone.
    if (sigaltstack(nullptr, &now) != 0) return;
    if ((now.ss_flags & SS_DISABLE) == 0) {
      if (now.ss_sp != block) return;
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      if (sigaltstack(&off, nullptr) != 0) return;
    }
    platform_free(block);
    block = nullptr;
    __atomic_sub_fetch(&g_owned_alt_stacks, 1, __ATOMIC_RELAXED);
  }
};
thread_local OwnedAltStack t_owned_alt_stack;

}  // namespace

extern "C" {

int platform_sigaltstack_owned(uint64_t size) {
  if (t_owned_alt_stack.block != nullptr) {
    errno = EEXIST;
    return -1;
  }
  void* block = platform_malloc(size);
  if (block == nullptr) return 1;
  if (platform_sigaltstack(block, size, 0) != 0) {
    const int saved = errno;
    platform_free(block);
    errno = saved;
    return -1;
  }
  t_owned_alt_stack.block = block;
  __atomic_add_fetch(&g_owned_alt_stacks, 1, __ATOMIC_RELAXED);
  return 0;
}

uint64_t platform_sigaltstack_owned_count() { return __atomic_load_n(&g_owned_alt_stacks, __ATOMIC_RELAXED); }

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

// Child processes, waits and signals, the descriptor work of a forked
// child and the trace interface over the host's POSIX calls
// (platform/processes.h).
#include "platform/processes.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
// platform_ptrace_getregs copies the whole host struct into the caller's 27 words, so a larger
// struct would write past that array.
static_assert(sizeof(user_regs_struct) == 27 * 8, "the trace interface's register block is 27 words");
#endif
// platform_waitpid hands its options to the host untranslated, which works only while these values
// agree.
static_assert(PLATFORM_WNOHANG == WNOHANG && PLATFORM_WUNTRACED == WUNTRACED);

namespace {

// The range-closing call of the Linux x86-64 table.
constexpr long kSysCloseRange = 436;

}  // namespace

extern "C" {

int64_t platform_fork() { return static_cast<int64_t>(fork()); }

int platform_execvp(const char* file, char* const* argv) { return execvp(file, argv); }

int platform_execv(const char* path, char* const* argv) { return execv(path, argv); }

int32_t platform_waitpid(int32_t pid, int32_t* status, int32_t options) {
  int s = 0;
  const pid_t r = waitpid(pid, &s, options);
  // Stored even when waitpid fails or WNOHANG finds nothing, and is then 0, which also reads as a
  // clean exit; callers must check the result first.
  if (status != nullptr) *status = s;
  return r;
}

int platform_kill(int32_t pid, int32_t signal_number) { return kill(pid, signal_number); }

// Signal 0 delivers nothing and only tests for existence. EPERM means the process exists, so it
// gives 0, as does an unreaped zombie. A pid of 0 or below would address process groups, hence the
// guard.
int platform_process_gone(int32_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH ? 1 : 0; }

int platform_pipe(int32_t fds[2]) { return pipe2(fds, O_CLOEXEC); }

int platform_set_nonblocking(int32_t fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  // F_SETFL replaces the status flags, so the old ones are merged in; otherwise O_APPEND, for
  // example, would be lost.
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

int platform_close_raw(int32_t fd) { return close(fd); }

int platform_close_from(int32_t first) {
  // The range is inclusive and ~0u is its upper end, so first itself is closed along with every
  // open descriptor above it.
  return syscall(kSysCloseRange, static_cast<unsigned>(first), ~0u, 0u) == 0 ? 0 : -1;
}

int64_t platform_open_file_limit() {
  rlimit limit{};
  // -1 stands both for a failed query and for no limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(limit.rlim_cur);
}

const char* platform_strerror(int64_t error_number) { return strerror(static_cast<int>(error_number)); }

int64_t platform_ptrace(int64_t request, int32_t pid, uint64_t address, uint64_t data) {
  // Peek requests return the word read, so -1 can be valid data; only errno, cleared beforehand,
  // tells it from a failure.
  errno = 0;
  return ptrace(static_cast<__ptrace_request>(request), pid, reinterpret_cast<void*>(address),
                reinterpret_cast<void*>(data));
}

int platform_ptrace_getregs(int32_t pid, uint64_t regs[27]) {
#if defined(__x86_64__)
  user_regs_struct r{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &r) == -1) return -1;
  memcpy(regs, &r, sizeof r);
  return 0;
#else
  // The block is x86-64's; another host has no such block to give.
  (void)pid;
  memset(regs, 0, 27 * 8);
  errno = ENOSYS;
  return -1;
#endif
}

int platform_ptrace_traceme() { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1 ? -1 : 0; }

void platform_monotonic_now(PlatformTimespec* out) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  out->tv_sec = t.tv_sec;
  out->tv_nsec = t.tv_nsec;
}

}  // extern "C"

// Host services of the general library's process, file-system, terminal
// and network built-ins (see process_services.h).
#include "platform/processes/process_services.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/processes/process_services.h"

namespace {

// The terminal settings saved by the last raw switch.
struct termios g_SavedTerminal;
// Set by platform_terminal_raw and not cleared afterwards, so restoring may be repeated. Neither
// this flag nor the saved settings are guarded by a lock.
bool g_TerminalSaved = false;

}  // namespace

extern "C" {

int32_t platform_getppid() { return static_cast<int32_t>(getppid()); }

int platform_process_exists(int32_t pid) {
  // Signal 0 delivers nothing and only runs the checks. A child that has ended but has not been
  // waited for still counts as existing, and pid 0 asks about the caller's own process group.
  if (kill(static_cast<pid_t>(pid), 0) == 0) return 1;
  return errno == EPERM ? 1 : 0;
}

// The text belongs to the environment, so callers must not free it, and a later change of the
// variable may invalidate it.
const char* platform_env_value(const char* name) { return name == nullptr ? nullptr : getenv(name); }

int64_t platform_realtime_ms() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  // The division drops the part of a millisecond: 5 s and 999999999 ns give 5999. This clock can
  // be set back, so intervals are better taken from platform_monotonic_reading.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void platform_realtime_reading(PlatformClockReading* out) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  out->seconds = static_cast<int64_t>(t.tv_sec);
  out->nanoseconds = static_cast<int64_t>(t.tv_nsec);
}

void platform_monotonic_reading(PlatformClockReading* out) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  out->seconds = static_cast<int64_t>(t.tv_sec);
  out->nanoseconds = static_cast<int64_t>(t.tv_nsec);
}

double ElapsedSeconds(const PlatformClockReading* stop, const PlatformClockReading* start) {
  // Stays -1 on both failure paths, which the final division turns into the -0.000000001 that
  // callers test for.
  int64_t elapsed = -1;
  if (stop == nullptr || start == nullptr) {
    fputs("memory is garbaged?\n", stderr);
    fflush(stderr);
  } else {
    int64_t ns, s;
    if (stop->nanoseconds < start->nanoseconds) {
      // Borrows one second. For stop 5 s 100 ns and start 3 s 900 ns, ns is 999999200 and s is 1,
      // together 1.9999992 seconds.
      ns = stop->nanoseconds + 1000000000 - start->nanoseconds;
      s = stop->seconds - 1 - start->seconds;
    } else {
      ns = stop->nanoseconds - start->nanoseconds;
      s = stop->seconds - start->seconds;
    }
    // With nanoseconds below 1000000000 in both readings, ns cannot be negative, so the sign of s
    // decides whether start lies after stop.
    if (s >= 0 && ns >= 0) {
      elapsed = s * 1000000000 + ns;
    } else {
      fprintf(stderr, "start time %ld.%ld is after stop time %ld.%ld\n", static_cast<long>(start->seconds),
              static_cast<long>(start->nanoseconds), static_cast<long>(stop->seconds),
              static_cast<long>(stop->nanoseconds));
      fflush(stderr);
    }
  }
  return static_cast<double>(elapsed) / 1000000000.0;
}

// The generator's state is shared by the whole process, so any other user of rand moves the
// sequence on.
void platform_c_srand(uint32_t seed) { srand(seed); }

int32_t platform_c_rand() { return static_cast<int32_t>(rand()); }

int platform_fs_free_bytes(const char* path, uint64_t* bytes) {
  struct statvfs v;
  if (path == nullptr || statvfs(path, &v) != 0) return -1;
  *bytes = static_cast<uint64_t>(v.f_bfree) * static_cast<uint64_t>(v.f_frsize);
  return 0;
}

void platform_block_forever() {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mutex);
  // Waiting releases the mutex, so any number of threads can park here together; the loop puts a
  // thread back to sleep after a spurious wake-up.
  for (;;) pthread_cond_wait(&never, &mutex);
}

int platform_symlink(const char* target, const char* link_path) {
  if (target == nullptr || link_path == nullptr) {
    // Sets errno itself, so a null path reads to the caller like any failed system call.
    errno = EFAULT;
    return -1;
  }
  return symlink(target, link_path);
}

int platform_chmod(const char* path, uint32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return chmod(path, static_cast<mode_t>(mode));
}

int platform_rmdir(const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return rmdir(path);
}

int platform_stat_mtime_ns(const char* path, int64_t* seconds, int64_t* nanoseconds) {
  struct stat st;
  memset(&st, 0, sizeof st);
  if (path == nullptr || stat(path, &st) != 0) return -1;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return 0;
}

int platform_touch_times(const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  // Null times mean the current time for both stamps. Symbolic links are followed, and a missing
  // file is an error rather than being created.
  return utimensat(AT_FDCWD, path, nullptr, 0);
}

int platform_lockf_test(int fd) {
  // F_TEST takes no lock, so the answer can be out of date by the time the caller acts on it.
  // Length 0 reaches from the current position to the end of the file, however far it grows.
  if (lockf(fd, F_TEST, 0) == 0) return 0;
  // Either errno value may report a lock held by another process, depending on the system.
  return errno == EACCES || errno == EAGAIN ? 1 : -1;
}

// The descriptor must be open for writing. The lock belongs to the process, and closing any of its
// descriptors for the file releases it.
int platform_lockf_lock(int fd) { return lockf(fd, F_LOCK, 0); }

void platform_perror(const char* prefix) { perror(prefix); }

int platform_terminal_raw() {
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
  // Each raw switch overwrites the saved settings, so restore before switching again if the
  // original ones are to come back.
  g_SavedTerminal = saved;
  g_TerminalSaved = true;
  struct termios raw = saved;
  // Only line editing and echo are cleared; signal keys such as Ctrl-C keep working.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both VMIN and VTIME at 0, a read with no key waiting returns 0 bytes instead of blocking.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

int platform_terminal_restore() {
  if (!g_TerminalSaved) return 0;
  return tcsetattr(STDIN_FILENO, TCSANOW, &g_SavedTerminal);
}

// Leaves the saved settings alone, so a later platform_terminal_restore also undoes an echo change
// made since the raw switch.
int platform_terminal_echo(int on) {
  struct termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return -1;
  if (on != 0) {
    settings.c_lflag |= ECHO;
  } else {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  return tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0 ? 0 : -1;
}

int platform_tcp_probe(const char* host, uint16_t port, int32_t timeout_ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return 0;
  int result = 0;
  // Non-blocking mode must be set before connect; otherwise connect itself would wait and
  // timeout_ms would have no effect.
  const int flags = fcntl(fd, F_GETFL);
  (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = inet_addr(host);
  bool have = address.sin_addr.s_addr != INADDR_NONE;
  // Only a text that is no dotted address goes to the resolver. That lookup blocks for as long as
  // it takes and is not counted in timeout_ms.
  if (!have) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
      for (const struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
          address.sin_addr = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr)->sin_addr;
          have = true;
          break;
        }
      }
      freeaddrinfo(found);
    }
  }
  if (have) {
    // A connection can complete at once, for example to the local host; EINPROGRESS means it is
    // still under way, and other errors leave the result 0.
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) {
      result = 1;
    } else if (errno == EINPROGRESS) {
      // A poll wait has no bound on the descriptor's number.
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, timeout_ms) == 1) {
        int pending = 0;
        socklen_t size = sizeof pending;
        // The socket becomes writable when the attempt fails as well, so the pending error
        // decides: a refused port gives ECONNREFUSED here and the result stays 0.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0) result = 1;
      }
    }
  }
  (void)platform_close(fd);
  return result;
}

}  // extern "C"

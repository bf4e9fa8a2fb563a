// Process and system information: the environment, process creation,
// wait-status decoding, configuration values, system statistics, random
// bytes, the executable's path and the process arguments.
#include <dirent.h>
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/personality.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>

#include "platform/host.h"
#include "platform/base/large_data.h"

namespace {

// Number of processes: the numeric entries of /proc, at most 0xFFFF.
uint16_t CountProcesses() {
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  uint64_t n = 0;
  while (struct dirent* e = readdir(d)) {
    const char* p = e->d_name;
    if (*p < '1' || *p > '9') continue;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '\0') ++n;
  }
  closedir(d);
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

int64_t ProcessorCount(int name) {
  long v = sysconf(name);
  return v > 0 ? v : 1;
}

}  // namespace

extern "C" {

char* platform_secure_getenv(const char* name) {
  if (getauxval(AT_SECURE) != 0) return nullptr;
  return getenv(name);
}

int64_t platform_posix_spawn(int32_t* pid, const char* path, const void* file_actions,
                             const void* attributes, char* const* argv, char* const* envp) {
  char** before = platform_environ_cache;
  char** now = platform_environ();
  if (envp == nullptr || envp == before) envp = now;
  static_assert(sizeof(pid_t) == sizeof(int32_t));
  int r = posix_spawn(reinterpret_cast<pid_t*>(pid), path, static_cast<const posix_spawn_file_actions_t*>(file_actions),
                      static_cast<const posix_spawnattr_t*>(attributes), argv, envp);
  return r;
}

int64_t platform_personality(uint64_t persona) {
  return personality(static_cast<unsigned long>(persona));
}

int32_t platform_getpid() { return static_cast<int32_t>(getpid()); }

int64_t platform_wifexited(int32_t status) { return (status & 0x7F) == 0 ? 1 : 0; }
int64_t platform_wexitstatus(int32_t status) { return (status & 0xFF00) >> 8; }
int64_t platform_wexitstatus_alt(int32_t status) { return (status & 0xFF00) >> 8; }
int64_t platform_wifsignaled(int32_t status) {
  int32_t low = status & 0x7F;
  return (low != 0 && low != 0x7F) ? 1 : 0;
}
int64_t platform_wtermsig(int32_t status) { return status & 0x7F; }
int64_t platform_wifstopped(int32_t status) { return (status & 0xFF) == 0x7F ? 1 : 0; }

int platform_main_args(uint64_t* count, uint64_t* vector) {
  zav::ThreadContext* tc = zav::platform_current_tc();
  *count = tc->Argc;
  *vector = tc->Argv;
  return tc->Argc != 0 ? 0 : -1;
}

namespace {

// The executable's path, read from the kernel once (the start asks for it
// more than once, and each reading walks the path anew): 0 not read, 1
// being read, 2 held.
constexpr uint64_t kExePathRoom = 4096;
char g_ExePath[kExePathRoom] ZAV_LARGE_ZEROED;
uint64_t g_ExePathLength = 0;
uint32_t g_ExePathState = 0;

// The path's length; -1 when there is none or it does not fit the room.
int64_t ReadExePath(char* buffer, uint64_t room) {
  const ssize_t n = readlink("/proc/self/exe", buffer, room);
  // readlink does not terminate, and a full buffer may hold a cut path.
  if (n < 0 || static_cast<uint64_t>(n) >= room) return -1;
  buffer[n] = '\0';
  return n;
}

}  // namespace

int64_t platform_exe_path(const char*, char* buffer, uint64_t size) {
  const uint32_t room = static_cast<uint32_t>(size);  // the size is taken as 32 bits
  if (room == 0) return -1;
  if (__atomic_load_n(&g_ExePathState, __ATOMIC_ACQUIRE) != 2) {
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&g_ExePathState, &expected, 1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      return ReadExePath(buffer, room);  // another thread is keeping it meanwhile
    }
    const int64_t n = ReadExePath(g_ExePath, kExePathRoom);
    if (n < 0) {
      __atomic_store_n(&g_ExePathState, 0, __ATOMIC_RELEASE);  // a later call tries again
      return ReadExePath(buffer, room);
    }
    g_ExePathLength = static_cast<uint64_t>(n);
    __atomic_store_n(&g_ExePathState, 2, __ATOMIC_RELEASE);
  }
  if (g_ExePathLength >= room) return -1;
  std::memcpy(buffer, g_ExePath, g_ExePathLength + 1);
  return static_cast<int64_t>(g_ExePathLength);
}

int64_t platform_sysconf(int64_t name) {
  switch (name) {
    case 29: return getpagesize();
    case 83: return ProcessorCount(_SC_NPROCESSORS_CONF);
    case 84: return ProcessorCount(_SC_NPROCESSORS_ONLN);
    default:
      errno = EINVAL;
      return -1;
  }
}

int64_t platform_sysconf_ex(int64_t name) {
  if (name == 75) return 16384;
  return platform_sysconf(name);
}

// Fields whose source fails stay 0; the call itself never fails.
int platform_sysinfo(PlatformSysinfo* info) {
  platform_memset(info, 0, sizeof *info);
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
    info->uptime = si.uptime;
    info->totalram = si.totalram * unit;
    info->freeram = si.freeram * unit;
    info->totalswap = si.totalswap * unit;
    info->freeswap = si.freeswap * unit;
  }
  double loads[3];
  if (getloadavg(loads, 3) == 3) {
    for (int i = 0; i < 3; ++i) info->loads[i] = static_cast<uint64_t>(loads[i] * 65536.0);
  }
  info->procs = CountProcesses();
  info->mem_unit = 1;
  return 0;
}

int64_t platform_getrandom(void* buffer, uint64_t length, uint32_t) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  for (uint64_t done = 0; done < length;) {
    uint64_t piece = length - done < 256 ? length - done : 256;
    if (getentropy(out + done, piece) != 0) return -1;
    done += piece;
  }
  return static_cast<int64_t>(length);
}

}  // extern "C"

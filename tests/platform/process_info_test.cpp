/*
 * Checks the calls that describe the process and the machine: system limits, wait status decoding,
 * random bytes, the executable's path, arguments, environment, spawning and memory figures.
 * Expected values come from the host's own calls or from tables of hand-made numbers. Some tests
 * change the environment or the argument fields of the thread context, and undo that at their end.
 * SpawnEcho serves the spawn test by running a shell and returning what it printed.
 */
#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

extern char** environ;

namespace {

TEST(Sysconf, KnownAndUnknownNames) {
  EXPECT_EQ(platform_sysconf(29), getpagesize());
  EXPECT_EQ(platform_sysconf(83), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_EQ(platform_sysconf(84), sysconf(_SC_NPROCESSORS_ONLN));
  // These names are refused here, 75 among them, although the _ex form below answers 75 with
  // 16384.
  for (int64_t name : {30, 0, 75, -1, 1000}) {
    errno = 0;
    EXPECT_EQ(platform_sysconf(name), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_EQ(platform_sysconf_ex(75), 16384);
  EXPECT_EQ(platform_sysconf_ex(29), getpagesize());
  errno = 0;
  EXPECT_EQ(platform_sysconf_ex(30), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The exit code sits in bits 8 to 15 and the signal in the low seven; 0x80 marks a core dump. The
// value decoders do not look at the kind first: 0x137F, a stop, still gives exitstatus 0x13 and
// termsig 0x7F with exited and signaled both 0.
struct WaitCase {
  int32_t status;
  int64_t exited, exitstatus, signaled, termsig, stopped;
};

TEST(WaitStatus, DecodingTable) {
  const WaitCase cases[] = {
      {0x0000, 1, 0, 0, 0, 0},
      {0x0300, 1, 3, 0, 0, 0},
      {0xFF00, 1, 255, 0, 0, 0},
      {0x0009, 0, 0, 1, 9, 0},
      {0x0089, 0, 0, 1, 9, 0},  // killed with a core dump
      {0x007F, 0, 0, 0, 0x7F, 1},
      {0x137F, 0, 0x13, 0, 0x7F, 1},
  };
  for (const WaitCase& c : cases) {
    EXPECT_EQ(platform_wifexited(c.status), c.exited) << std::hex << c.status;
    EXPECT_EQ(platform_wexitstatus(c.status), c.exitstatus) << std::hex << c.status;
    EXPECT_EQ(platform_wexitstatus_alt(c.status), c.exitstatus) << std::hex << c.status;
    EXPECT_EQ(platform_wifsignaled(c.status), c.signaled) << std::hex << c.status;
    EXPECT_EQ(platform_wtermsig(c.status), c.termsig) << std::hex << c.status;
    EXPECT_EQ(platform_wifstopped(c.status), c.stopped) << std::hex << c.status;
  }
}

TEST(WaitStatus, AgreesWithTheHostOnARealChild) {
  pid_t pid = fork();
  // _exit leaves at once, so the child neither runs the remaining tests nor flushes output buffers
  // copied from the parent.
  if (pid == 0) _exit(7);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(platform_wifexited(status), 1);
  EXPECT_EQ(platform_wexitstatus(status), 7);
}

TEST(Random, FillsEveryPiece) {
  unsigned char buf[600];
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(platform_getrandom(buf, sizeof buf, 0), 600);
  // Each piece of 256, 256 and 88 bytes was filled: no run of 32 zero bytes
  // survives in any of them.
  for (int start : {0, 256, 512}) {
    int end = start == 512 ? 600 : start + 256;
    int zeros = 0;
    // Looks at the last 32 bytes of the piece, which stay zero if the fill stops short; for the
    // third that is 568 to 599. Random data has them all zero with a chance of 1 in 2^256.
    for (int i = end - 32; i < end; ++i) zeros += buf[i] == 0;
    EXPECT_LT(zeros, 32) << start;
  }
  unsigned char other[600];
  EXPECT_EQ(platform_getrandom(other, sizeof other, 0xFFFF), 600);
  EXPECT_NE(std::memcmp(buf, other, sizeof buf), 0);
  EXPECT_EQ(platform_getrandom(nullptr, 0, 0), 0);
}

TEST(Random, FailingPieceGivesMinusOne) {
  // The second piece points outside the address space.
  errno = 0;
  EXPECT_EQ(platform_getrandom(reinterpret_cast<void*>(1), 300, 0), -1);
  EXPECT_EQ(errno, EFAULT);
}

TEST(ExePath, FullPathAndSmallBuffers) {
  char buf[4096];
  int64_t n = platform_exe_path("ignored", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  EXPECT_EQ(buf[0], '/');
  std::string path(buf);
  EXPECT_NE(path.find("platform_tests"), std::string::npos);
  char tiny[1];
  EXPECT_EQ(platform_exe_path(nullptr, tiny, 1), -1);
  // Exactly the length is not enough: the NUL needs its byte.
  EXPECT_EQ(platform_exe_path(nullptr, buf, static_cast<uint64_t>(n)), -1);
  EXPECT_EQ(platform_exe_path(nullptr, buf, static_cast<uint64_t>(n) + 1), n);
  // The size is taken as 32 bits.
  EXPECT_EQ(platform_exe_path(nullptr, buf, uint64_t{1} << 32), -1);
}

// The path is read once and kept: later calls, on any thread, give the
// same bytes as the kernel's link.
TEST(ExePath, KeptPathIsTheKernelsOnEveryThread) {
  char expected[4096];
  // readlink adds no NUL, so one byte is kept back for the terminator set below.
  const ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
  ASSERT_GT(n, 0);
  expected[n] = '\0';
  // Sized before the threads start, so each writes its own slot without a lock and no slot moves;
  // the strings are read after the joins. A failed call leaves its slot empty, which the
  // comparison then catches.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      char buf[4096];
      if (platform_exe_path(nullptr, buf, sizeof buf) > 0) seen[i] = buf;
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& path : seen) EXPECT_EQ(path, expected);
  char buf[4096];
  EXPECT_EQ(platform_exe_path(nullptr, buf, sizeof buf), n);
  EXPECT_STREQ(buf, expected);
}

TEST(MainArgs, ReadFromTheThreadContext) {
  zav::ThreadContext* tc = zav::platform_current_tc();
  uint64_t saved_c = tc->Argc, saved_v = tc->Argv;
  const char* argv[] = {"zav", "x.zav", nullptr};
  tc->Argc = 2;
  tc->Argv = reinterpret_cast<uint64_t>(argv);
  uint64_t c = 9, v = 9;
  EXPECT_EQ(platform_main_args(&c, &v), 0);
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(v, reinterpret_cast<uint64_t>(argv));
  // With no arguments recorded the call fails, and both outputs become 0 instead of keeping the 9.
  tc->Argc = 0;
  tc->Argv = 0;
  c = v = 9;
  EXPECT_EQ(platform_main_args(&c, &v), -1);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(v, 0u);
  tc->Argc = saved_c;
  tc->Argv = saved_v;
}

TEST(Environment, RefreshAndSecureLookup) {
  EXPECT_EQ(platform_environ(), environ);
  EXPECT_EQ(platform_environ_cache, environ);
  setenv("ZAV_PI_TEST", "v1", 1);
  EXPECT_STREQ(platform_secure_getenv("ZAV_PI_TEST"), "v1");
  unsetenv("ZAV_PI_TEST");
  EXPECT_EQ(platform_secure_getenv("ZAV_PI_TEST"), nullptr);
}

// Spawns /bin/sh printing $ZAV_SPAWN_VAR into a pipe and returns the text.
std::string SpawnEcho(char* const* envp) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "printf %s \"$ZAV_SPAWN_VAR\"";
  char* argv[] = {sh, c, cmd, nullptr};
  int32_t pid = 0;
  EXPECT_EQ(platform_posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must close before the loop, or read would wait for ever instead of
  // returning 0 once the child exits.
  close(p[1]);
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return out;
}

TEST(Spawn, EnvironmentIsTheCurrentOneUnlessGiven) {
  setenv("ZAV_SPAWN_VAR", "now", 1);
  EXPECT_EQ(SpawnEcho(nullptr), "now");
  // The cached vector as it was before the call stands for "the current
  // environment", even when a later setenv has moved the vector.
  char** cached = platform_environ_cache;
  setenv("ZAV_SPAWN_VAR", "again", 1);
  setenv("ZAV_SPAWN_OTHER", "grows the vector", 1);
  EXPECT_EQ(SpawnEcho(cached), "again");
  unsetenv("ZAV_SPAWN_OTHER");
  char var[] = "ZAV_SPAWN_VAR=given";
  // This vector is passed on as it stands: the child sees "given" although the process itself
  // still holds "again".
  char* own[] = {var, nullptr};
  EXPECT_EQ(SpawnEcho(own), "given");
  unsetenv("ZAV_SPAWN_VAR");

  char* argv[] = {nullptr};
  int32_t pid = 0;
  EXPECT_EQ(platform_posix_spawn(&pid, "/nonexistent/zav", nullptr, nullptr, argv, nullptr),
            ENOENT);
}

TEST(Sysinfo, FilledInBytes) {
  PlatformSysinfo info;
  // Nonzero fill, so that the fields expected to be 0, padding included, must have been written.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(platform_sysinfo(&info), 0);
  EXPECT_GT(info.uptime, 0);
  EXPECT_GT(info.totalram, uint64_t{1} << 24);
  EXPECT_LE(info.freeram, info.totalram);
  EXPECT_LE(info.freeswap, info.totalswap);
  EXPECT_EQ(info.sharedram, 0u);
  EXPECT_EQ(info.bufferram, 0u);
  EXPECT_GE(info.procs, 1);
  EXPECT_EQ(info.totalhigh, 0u);
  EXPECT_EQ(info.freehigh, 0u);
  EXPECT_EQ(info.mem_unit, 1u);
  for (uint8_t b : info.pad0) EXPECT_EQ(b, 0);
  for (uint8_t b : info.pad1) EXPECT_EQ(b, 0);
  double loads[3];
  ASSERT_EQ(getloadavg(loads, 3), 3);
  // Loads are fixed point with 16 fraction bits: 98304 stands for 1.5. The wide tolerance allows
  // for the average moving between the two readings.
  EXPECT_NEAR(static_cast<double>(info.loads[0]) / 65536.0, loads[0], 1.0);
}

}  // namespace

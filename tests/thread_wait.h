// Waiting in tests for what another thread has done, by its state and never
// by the clock: until a thread is blocked inside a given system call (the
// kernel tells, in /proc), until a condition holds, until a thread id names
// no thread any more. Each wait gives up only after kPatience, a bound that
// no machine reaches however loaded it is, so a test fails on a fault and
// never on load.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace zav_test {

constexpr std::chrono::seconds kPatience{60};

// The kernel id of the calling thread.
inline uint64_t ThisThreadTid() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Polls cond until it holds; false when it still does not after kPatience.
template <typename Cond>
bool Eventually(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the kernel shows in /proc of thread tid: the number of the system
// call it is in (and its first argument through arg0), or -1 while it runs.
inline long KernelSyscall(uint64_t tid, uint64_t* arg0 = nullptr) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%llu/syscall",
                static_cast<unsigned long long>(tid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[256];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text) return -1;  // "running"
  if (arg0 != nullptr) *arg0 = std::strtoull(end, nullptr, 16);
  return number;
}

// Whether /proc numbers system calls as an x86-64 kernel does while this
// build has other numbers: an AArch64 build run by a user-mode emulator
// (qemu-user) on an x86-64 host, where the host kernel shows the calls the
// emulator makes for the program's. Told by the read this thread is in
// while it reads its own syscall file: 0 is x86-64's number for read.
inline bool X86KernelNumbers() {
#if defined(__x86_64__)
  return false;
#else
  static const bool x86 = KernelSyscall(ThisThreadTid()) == 0 && SYS_read != 0;
  return x86;
#endif
}

// The system call thread tid of this process is blocked in, in this build's
// numbering (its first argument through arg0), or -1 while it runs or is
// not in one. Under an emulator on an x86-64 host the calls the tests wait
// in are read back from the host's numbers; any other reads as -2.
inline long BlockedSyscall(uint64_t tid, uint64_t* arg0 = nullptr) {
  const long number = KernelSyscall(tid, arg0);
  if (number < 0 || !X86KernelNumbers()) return number;
  switch (number) {
    case 0: return SYS_read;
    case 1: return SYS_write;
    case 202: return SYS_futex;
    case 230: return SYS_clock_nanosleep;
    default: return -2;
  }
}

// Waits until thread tid is blocked in system call number (with first
// argument arg0 when that is not 0); false when it is not within kPatience.
inline bool WaitUntilBlockedIn(uint64_t tid, long number, uint64_t arg0 = 0) {
  return Eventually([&] {
    uint64_t first = 0;
    return BlockedSyscall(tid, &first) == number && (arg0 == 0 || first == arg0);
  });
}

// The same for a thread that publishes its id in tid once it runs: waits
// for the id first.
inline bool WaitUntilBlockedIn(const std::atomic<uint64_t>& tid, long number, uint64_t arg0 = 0) {
  return Eventually([&] { return tid.load() != 0; }) &&
         WaitUntilBlockedIn(tid.load(), number, arg0);
}

// The kernel id of a thread of this process that has ended and is gone.
inline uint64_t EndedThreadId() {
  uint64_t tid = 0;
  std::thread([&] { tid = ThisThreadTid(); }).join();
  // The id is cleared at the join a moment before the task itself is gone.
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  (void)Eventually([&] { return access(task.c_str(), F_OK) != 0; });
  return tid;
}

}  // namespace zav_test

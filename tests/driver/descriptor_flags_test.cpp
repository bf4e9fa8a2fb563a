// The engine's own descriptors are close-on-exec: a child process that any
// thread starts while a routine has a file open is handed none of them.
// This binary puts its own close in front of the C library's (for the
// engine code linked into it): while a routine runs, each descriptor the
// engine closes is looked at first, and one without the flag is noted with
// what it named.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "link/link_io.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "tests/text/text_test_util.h"
#include "text/files.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_closed{0};
std::vector<std::string> g_inherited;  // written by the watched thread only

std::string Target(int fd) {
  char link[64];
  char target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

}  // namespace

extern "C" int close(int fd) {
  if (g_watching.load() && fd > 2) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) {
      ++g_closed;
      if ((flags & FD_CLOEXEC) == 0) g_inherited.push_back(Target(fd));
    }
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

namespace {

struct Route {
  const char* name;
  std::function<void(const std::string& folder)> run;
};

// Runs the route with the watch on; what it closed without the flag.
std::vector<std::string> Watch(const Route& route, const std::string& folder) {
  g_inherited.clear();
  g_closed = 0;
  g_watching = true;
  route.run(folder);
  g_watching = false;
  return g_inherited;
}

std::vector<uint32_t> Pixels() { return std::vector<uint32_t>(4 * 3, 0x00336699u); }

TEST(DescriptorFlags, EveryFileARoutineOpensIsClosedOnExec) {
  zav_test::TempDir dir;
  const std::string folder = dir.path;
  zav_test::WriteWhole(dir / "bytes.bin", std::string(3000, 'x'));
  const std::vector<uint32_t> pixels = Pixels();
  ASSERT_EQ(zav::PngWrite((dir / "p.png").c_str(), pixels.data(), 4, 3), 1);
  const Route routes[] = {
      {"an image file read whole",
       [](const std::string& f) {
         int64_t size = 0;
         platform_free(zav::ReadImageFile((f + "/bytes.bin").c_str(), &size));
       }},
      {"a PNG decoded from its path",
       [](const std::string& f) {
         int64_t w = 0, h = 0;
         uint32_t* block = zav::PngDecode((f + "/p.png").c_str(), nullptr, 0, &w, &h);
         EXPECT_EQ(w, 4);
         (void)PgMemoryFree(block);
       }},
      {"a file of the file API",
       [](const std::string& f) {
         const int64_t h = FileOpen((f + "/api.txt").c_str(), "w");
         EXPECT_GE(h, 3);
         (void)FileClose(h);
       }},
      {"a file read into a buffer",
       [](const std::string& f) {
         int64_t size = 0;
         char* text = PgReadFileToBuf((f + "/bytes.bin").c_str(), &size, 1);
         EXPECT_EQ(size, 3001);
         (void)PgMemoryFree(text);
       }},
      {"a range of a file",
       [](const std::string& f) {
         char part[16];
         EXPECT_EQ(ReadFileRange((f + "/bytes.bin").c_str(), part, 10, 16), 1);
       }},
      {"a linker input and output",
       [](const std::string& f) {
         (void)zav::link::RawFileClose(zav::link::RawFileOpen((f + "/bytes.bin").c_str(), 0));
         (void)zav::link::RawFileClose(zav::link::RawFileOpen((f + "/out.o").c_str(), 1));
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::vector<std::string> inherited = Watch(route, folder);
    EXPECT_GT(g_closed.load(), 0) << "the route opened nothing";
    for (const std::string& target : inherited) ADD_FAILURE() << "handed to a child: " << target;
  }
}

}  // namespace

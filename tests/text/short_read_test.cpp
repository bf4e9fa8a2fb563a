// Whole-file reads when the host hands out data in small pieces. This
// binary puts its own read in front of the C library's (for the engine's
// code linked into it), which cuts every request to at most 7 bytes while
// g_chop is set, as a pipe, a network file system or a signal can.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {
std::atomic<int> g_chop{0};
std::atomic<int> g_calls{0};
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (g_chop != 0) {
    ++g_calls;
    if (count > 7) count = 7;
  }
  return syscall(SYS_read, fd, buffer, count);
}

namespace {

TEST(ShortReads, WholeFileReadersReadEverything) {
  zav_test::TempDir dir;
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  zav_test::WriteWhole(dir / "f", content);
  for (int64_t mode : {0, 1}) {
    g_calls = 0;
    g_chop = 1;
    int64_t size = 0;
    char* b = PgReadFileToBuf((dir / "f").c_str(), &size, mode);
    g_chop = 0;
    ASSERT_NE(b, nullptr);
    EXPECT_GT(g_calls, 100) << "the reads really were cut";
    EXPECT_EQ(size, 1001);
    EXPECT_EQ(std::string(b), content);
    FreeBlock(b);
  }
}

TEST(ShortReads, LinesStillComeBackWhole) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "l", "a fairly long first line\nsecond\n");
  int64_t h = FileOpen((dir / "l").c_str(), "r");
  g_chop = 1;
  uint64_t var = 0;
  int64_t len = 0;
  FileGetLine(&var, &len, "\r\n", &h);
  g_chop = 0;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(var), static_cast<size_t>(len)),
            "a fairly long first line");
  FreeCh(&var);
  FileClose(h);
}

}  // namespace

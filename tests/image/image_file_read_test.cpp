// Whole-file input when the file changes under the reader or the host hands
// out data in pieces. This binary puts its own read in front of the C
// library's (for the engine code linked into it): while g_mode is set, it
// cuts every request to 7 bytes, or changes the file before the first read.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "image/image.h"
#include "platform/platform.h"
#include "tests/text/text_test_util.h"

namespace {

enum Mode { kPass, kChop, kShrink, kGrow };
std::atomic<int> g_mode{kPass};
std::atomic<int> g_calls{0};
std::string g_path;

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const int mode = g_mode.load();
  if (mode != kPass && g_calls++ == 0) {
    if (mode == kShrink && truncate(g_path.c_str(), 10) != 0) return -1;
    if (mode == kGrow) {
      const int w = open(g_path.c_str(), O_WRONLY | O_APPEND);
      if (w < 0 || write(w, "more", 4) != 4) return -1;
      close(w);
    }
  }
  if (mode == kChop && count > 7) count = 7;
  return syscall(SYS_read, fd, buffer, count);
}

namespace {

std::string Content() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Reads with the given mode; the content, or "<null>" with the size slot
// checked untouched.
std::string ReadWith(Mode mode, const std::string& path) {
  g_path = path;
  g_calls = 0;
  int64_t size = -9;
  g_mode = mode;
  uint8_t* block = zav::ReadImageFile(path.c_str(), &size);
  g_mode = kPass;
  if (block == nullptr) {
    EXPECT_EQ(size, -9);
    return "<null>";
  }
  std::string out(reinterpret_cast<const char*>(block), static_cast<size_t>(size));
  platform_free(block);
  return out;
}

TEST(ReadImageFileChanging, PiecesAreJoined) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "f", Content());
  EXPECT_EQ(ReadWith(kChop, dir / "f"), Content());
  EXPECT_GT(g_calls.load(), 100) << "the reads really were cut";
}

TEST(ReadImageFileChanging, AFileThatShrinksIsRefused) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "f", Content());
  EXPECT_EQ(ReadWith(kShrink, dir / "f"), "<null>");
}

TEST(ReadImageFileChanging, AFileThatGrowsGivesItsFirstBytes) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "f", Content());
  EXPECT_EQ(ReadWith(kGrow, dir / "f"), Content());
}

}  // namespace

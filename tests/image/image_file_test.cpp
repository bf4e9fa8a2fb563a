// Whole-file input of the decoders: the size limits and the failures.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "image/image.h"
#include "platform/platform.h"
#include "tests/text/text_test_util.h"

namespace {

// A file of size bytes, all zero but the last, without writing them.
void SparseFile(const std::string& path, int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size - 1), 0);
  ASSERT_EQ(pwrite(fd, "z", 1, size - 1), 1);
  close(fd);
}

TEST(ReadImageFile, ReadsEveryByte) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "f", std::string("GIF89a\0\1\2", 9));
  int64_t size = -1;
  uint8_t* block = zav::ReadImageFile((dir / "f").c_str(), &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 9), std::string("GIF89a\0\1\2", 9));
  platform_free(block);
}

TEST(ReadImageFile, FailuresKeepTheSize) {
  zav_test::TempDir dir;
  zav_test::WriteWhole(dir / "empty", "");
  const std::string empty = dir / "empty";
  // An empty file, no file, no path, a folder and a file that cannot seek.
  const char* paths[] = {empty.c_str(), "/nonexistent/f.gif", nullptr, dir.path.c_str(),
                         "/proc/self/status"};
  for (const char* p : paths) {
    int64_t size = 1234;
    EXPECT_EQ(zav::ReadImageFile(p, &size), nullptr) << (p != nullptr ? p : "null");
    EXPECT_EQ(size, 1234) << (p != nullptr ? p : "null");
  }
}

TEST(ReadImageFile, TheLimitIsInclusive) {
  zav_test::TempDir dir;
  SparseFile(dir / "limit", zav::kImageFileLimit);
  int64_t size = 0;
  uint8_t* block = zav::ReadImageFile((dir / "limit").c_str(), &size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, zav::kImageFileLimit);
  EXPECT_EQ(block[zav::kImageFileLimit - 1], 'z');
  platform_free(block);
  unlink((dir / "limit").c_str());

  SparseFile(dir / "over", zav::kImageFileLimit + 1);
  size = 77;
  EXPECT_EQ(zav::ReadImageFile((dir / "over").c_str(), &size), nullptr);
  EXPECT_EQ(size, 77);
}

}  // namespace

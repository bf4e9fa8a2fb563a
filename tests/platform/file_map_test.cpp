/*
 * Runs the platform layer's file calls on real files: locks, shared mappings, positioned reads and
 * resizing. Two tests create a temporary path and unlink it at the end, while the third uses an
 * anonymous file that has no path. Mapped addresses travel as 64-bit integers, with 0 for a
 * refusal, so the tests cast them back to pointers.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::string TempPath(const char* name) {
  const char* base = getenv("TMPDIR");
  // The process id keeps concurrent runs apart, and the unlink below clears a leftover of the same
  // name.
  std::string p = std::string(base != nullptr ? base : "/tmp") + "/zav_fmap_" + std::to_string(getpid()) + "_" + name;
  unlink(p.c_str());
  return p;
}

TEST(FileMap, ExclusiveLockRefusesASecondOpenOfTheFileUntilTheFirstCloses) {
  const std::string path = TempPath("lock");
  const int a = platform_open(path.c_str(), PLATFORM_O_RDWR | PLATFORM_O_CREAT, 0644);
  // A second open is needed: flock locks belong to the open file description, so a duplicated
  // descriptor would share the lock instead of conflicting.
  const int b = platform_open(path.c_str(), PLATFORM_O_RDWR, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(platform_flock(a, PLATFORM_LOCK_EX | PLATFORM_LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(platform_flock(b, PLATFORM_LOCK_EX | PLATFORM_LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  (void)platform_close(a);  // the lock goes with the descriptor
  EXPECT_EQ(platform_flock(b, PLATFORM_LOCK_EX | PLATFORM_LOCK_NB), 0);
  EXPECT_EQ(platform_flock(b, PLATFORM_LOCK_UN), 0);
  (void)platform_close(b);
  unlink(path.c_str());
}

TEST(FileMap, SharedMappingWritesReachTheFileAndPositionedReadsSeeThem) {
  const std::string path = TempPath("map");
  const int fd = platform_open(path.c_str(), PLATFORM_O_RDWR | PLATFORM_O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform_ftruncate(fd, 8192), 0);
  // Maps the file's second page, so byte 10 of the mapping is file offset 4106.
  const uint64_t a = platform_map_file_shared(fd, 4096, 4096);
  ASSERT_NE(a, 0u);
  std::memcpy(reinterpret_cast<void*>(a + 10), "arena", 5);
  char got[8] = {};
  EXPECT_EQ(platform_pread(fd, got, 5, 4096 + 10), 5);
  // Five bytes land in a zeroed array of eight, which supplies the terminator.
  EXPECT_STREQ(got, "arena");
  EXPECT_EQ(platform_pread(fd, got, 8, 8190), 2);  // cut at the end of the file
  EXPECT_EQ(platform_pread(fd, got, 8, 9000), 0);
  EXPECT_EQ(platform_mlock(a, 4096), 0);
  EXPECT_EQ(platform_munlock(a, 4096), 0);
  EXPECT_EQ(munmap(reinterpret_cast<void*>(a), 4096), 0);
  // An offset that is not a multiple of the host page is refused with 0.
  EXPECT_EQ(platform_map_file_shared(fd, 4096, 100), 0u);
  EXPECT_EQ(platform_map_file_shared(-1, 4096, 0), 0u);
  (void)platform_close(fd);
  unlink(path.c_str());
}

TEST(FileMap, AnonymousFileIsSizedAndMappedLikeAFile) {
  const int fd = platform_memfd_create("zav_test_anon", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform_ftruncate(fd, 65536), 0);
  PlatformStatInfo info = {};
  ASSERT_EQ(platform_fstat(fd, &info), 0);
  EXPECT_EQ(info.size, 65536);
  const uint64_t a = platform_map_file_shared(fd, 65536, 0);
  ASSERT_NE(a, 0u);
  // Growing a file with ftruncate fills it with zeros, up to this last mapped byte.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(a)[65535], 0);
  EXPECT_EQ(munmap(reinterpret_cast<void*>(a), 65536), 0);
  (void)platform_close(fd);
  errno = 0;
  EXPECT_EQ(platform_memfd_create(nullptr, 0), -1);
  EXPECT_EQ(errno, EFAULT);
}

}  // namespace

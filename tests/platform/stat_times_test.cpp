// The full status of a path: mode, size and the three times in seconds.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(StatTimes, ReportsModeSizeAndTimes) {
  char templ[] = "/tmp/zav_stat_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::string file = dir + "/f";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  // utimes takes the access time first, then the modification time. Two different values show
  // whether the query swaps them, and both lie in the past, so the change time, which the kernel
  // stamps by itself, stands apart.
  struct timeval times[2] = {{1111111111, 0}, {1222222222, 0}};
  ASSERT_EQ(utimes(file.c_str(), times), 0);

  PlatformStatTimes st{};
  ASSERT_EQ(platform_stat_times(file.c_str(), &st), 0);
  // The top four bits of the mode hold the file type: 0x8000 for a regular file, 0x4000 for a
  // folder and 0xA000 for a symbolic link.
  EXPECT_EQ(st.mode & 0xF000, 0x8000u);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.accessSeconds, 1111111111);
  EXPECT_EQ(st.modifySeconds, 1222222222);
  EXPECT_GT(st.changeSeconds, 1222222222) << "the change time is the time of the utimes call";

  ASSERT_EQ(platform_stat_times(dir.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000, 0x4000u);

  PlatformStatTimes kept{7, 8, 9, 10, 11};
  EXPECT_EQ(platform_stat_times((dir + "/missing").c_str(), &kept), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kept.size, 8) << "a failed query leaves the record alone";
  EXPECT_EQ(platform_stat_times(nullptr, &kept), -1);
  EXPECT_EQ(errno, EFAULT);

  unlink(file.c_str());
  rmdir(dir.c_str());
}

// A symbolic link is reported as itself, not as what it points at.
TEST(StatTimes, ReportsALinkAsALink) {
  char templ[] = "/tmp/zav_stat_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::string link = dir + "/up";
  // The link's text is the single byte ".", hence the size of 1 below. Following the link would
  // reach the folder and give type 0x4000 instead.
  ASSERT_EQ(symlink(".", link.c_str()), 0);
  PlatformStatTimes st{};
  ASSERT_EQ(platform_stat_times(link.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000, 0xA000u);
  EXPECT_EQ(st.size, 1) << "the size of the link's own text";
  unlink(link.c_str());
  rmdir(dir.c_str());
}

}  // namespace

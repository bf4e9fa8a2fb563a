/*
 * Checks the thin descriptor calls against real files, pipes and closed descriptors: results on
 * success, and -1 with errno set on failure. errno is cleared before a call that must fail, so
 * that an older value cannot pass for the new one. The mode and device-number helpers are checked
 * on plain numbers, and the exit handler in a child process.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

std::string TempPath(const char* name) {
  const char* base = getenv("TMPDIR");
  // The process id keeps runs at the same time apart, and the unlink removes what an earlier run
  // with the same id left.
  std::string p = std::string(base != nullptr ? base : "/tmp") + "/zav_desc_" +
                  std::to_string(getpid()) + "_" + name;
  unlink(p.c_str());
  return p;
}

TEST(Descriptors, ModeTests) {
  struct stat st;
  ASSERT_EQ(stat("/proc/self/exe", &st), 0);
  EXPECT_EQ(platform_s_isreg(st.st_mode), 1);
  EXPECT_EQ(platform_s_isdir(st.st_mode), 0);
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_EQ(platform_s_isreg(st.st_mode), 0);
  EXPECT_EQ(platform_s_isdir(st.st_mode), 1);
  EXPECT_EQ(platform_s_isdir(0x4000 | 0777), 1);
  // The file type is one field, not separate flags: 0xC000 contains the directory bit 0x4000, and
  // 0xA000 the regular-file bit 0x8000, so the whole field must be compared.
  EXPECT_EQ(platform_s_isdir(0xC000 | 0x4000), 0);  // socket bits
  EXPECT_EQ(platform_s_isreg(0xA000), 0);           // symbolic link
}

TEST(Descriptors, MakeDev) {
  // The low 8 bits of the minor number stay at the bottom and the major number starts at bit 8: 8
  // * 256 + 1 = 2049. Higher parts move up: major 4096 by 32 bits, minor 0x100 by 12.
  EXPECT_EQ(platform_makedev(8, 1), 2049u);
  EXPECT_EQ(platform_makedev(4096, 0), 0x100000000000u);
  EXPECT_EQ(platform_makedev(0, 0x100), 0x100000u);
  EXPECT_EQ(platform_makedev(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFFFFFFFFFu);
}

TEST(Descriptors, SeekTruncateAndSync) {
  std::string p = TempPath("file");
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abcdef", 6), 6);
  EXPECT_EQ(platform_lseek(fd, 0, 2), 6);
  EXPECT_EQ(platform_lseek(fd, 2, 0), 2);
  EXPECT_EQ(platform_lseek(fd, 1, 1), 3);
  EXPECT_EQ(platform_ftruncate(fd, 10), 0);
  EXPECT_EQ(platform_lseek(fd, 0, 2), 10);
  // Filled with ones, so the zeros must come from the part the file grew by.
  char buf[4] = {1, 1, 1, 1};
  ASSERT_EQ(pread(fd, buf, 4, 6), 4);
  for (char c : buf) EXPECT_EQ(c, 0);
  EXPECT_EQ(platform_ftruncate(fd, 3), 0);
  EXPECT_EQ(platform_lseek(fd, 0, 2), 3);
  EXPECT_EQ(platform_fsync(fd), 0);
  errno = 0;
  EXPECT_EQ(platform_lseek(fd, -100, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(platform_ftruncate(fd, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(platform_close(fd), 0);
  errno = 0;
  EXPECT_EQ(platform_fsync(fd), -1);
  EXPECT_EQ(errno, EBADF);
  unlink(p.c_str());

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  errno = 0;
  EXPECT_EQ(platform_lseek(pipe_fds[0], 0, 1), -1);
  EXPECT_EQ(errno, ESPIPE);
  platform_close(pipe_fds[0]);
  platform_close(pipe_fds[1]);
}

TEST(Descriptors, CloseOfNegativeOrClosedDescriptor) {
  errno = 0;
  EXPECT_EQ(platform_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform_close(fd), 0);
  errno = 0;
  EXPECT_EQ(platform_close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Descriptors, Dup2MakesADuplicate) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Gives platform_dup2 a target that is already open, here on the write end, which it has to
  // replace.
  const int copy = dup(p[1]);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(platform_dup2(p[0], copy), copy);
  // copy now reads what the pipe's write end gets.
  ASSERT_EQ(write(p[1], "z", 1), 1);
  char c = 0;
  EXPECT_EQ(read(copy, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  errno = 0;
  EXPECT_EQ(platform_dup2(-1, copy), -1);
  EXPECT_EQ(errno, EBADF);
  close(copy);
  close(p[0]);
  close(p[1]);
}

// A pipe whose reader is closed, and nothing else, is an output nobody
// reads: not a pipe still read, a file or a closed descriptor.
TEST(Descriptors, AnOutputWhoseReaderIsGone) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(platform_output_reader_gone(p[1]), 0);
  close(p[0]);
  EXPECT_EQ(platform_output_reader_gone(p[1]), 1);
  close(p[1]);
  // A closed descriptor gives 0 as well, so 0 does not prove that somebody reads.
  EXPECT_EQ(platform_output_reader_gone(p[1]), 0);
  const std::string path = TempPath("reader_gone");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform_output_reader_gone(fd), 0);
  close(fd);
  unlink(path.c_str());
}

TEST(Descriptors, ExitHandlersRunAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    // Static, since the handler is a lambda without captures and could not reach a local.
    static int fd = -1;
    fd = dup(2);
    ASSERT_EQ(platform_atexit([] { (void)!write(fd, "handler ran", 11); }), 0);
    // exit runs the registered handlers; _exit would skip them.
    exit(0);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "handler ran");
}

}  // namespace

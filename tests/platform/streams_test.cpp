/*
 * Drives the platform's stream calls against real descriptors and checks what reaches the disk or
 * the socket. Tests on files take a path from TempPath, act on it through a PlatformFile and often
 * read the outcome back with ReadFile, which opens the file anew and so sees what has really been
 * written. Tests on the standard streams use CaptureWrites instead, because there the division
 * into single writes matters as well as the text. Return values are checked along with errno, the
 * error and end marks and the file offset.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// A fresh path under the test's temporary directory.
std::string TempPath(const char* name) {
  const char* base = getenv("TMPDIR");
  std::string p = std::string(base != nullptr ? base : "/tmp") + "/zav_streams_" +
                  std::to_string(getpid()) + "_" + name;
  // A file left by an earlier process with the same id would break the tests that need the path to
  // be absent, such as the ENOENT check.
  unlink(p.c_str());
  return p;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

void WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Runs fn with descriptor fd redirected into a packet socket, whose reads
// return one write each, and gives the sizes and texts of those writes.
template <typename Fn>
std::vector<std::string> CaptureWrites(int fd, Fn fn) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  int saved = dup(fd);
  dup2(sv[1], fd);
  fn();
  // Both the redirected fd and sv[1] must be closed before the reads below: read returns 0 only
  // when no writing end is left, and would block otherwise. Nothing reads while fn runs, so its
  // output has to fit in the socket's buffer.
  dup2(saved, fd);
  close(saved);
  close(sv[1]);
  std::vector<std::string> writes;
  char buf[8192];
  ssize_t n;
  while ((n = read(sv[0], buf, sizeof buf)) > 0) writes.emplace_back(buf, static_cast<size_t>(n));
  close(sv[0]);
  return writes;
}

TEST(Streams, StandardStreamsReachTheirDescriptors) {
  platform_stdio_init();
  ASSERT_EQ(platform_fileno(platform_stdin), 0);
  ASSERT_EQ(platform_fileno(platform_stdout), 1);
  ASSERT_EQ(platform_fileno(platform_stderr), 2);
  auto err = CaptureWrites(2, [] { EXPECT_EQ(platform_fprintf(platform_stderr, "e%d\n", 42), 4); });
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "e42\n");
  auto out = CaptureWrites(1, [] { platform_fprintf(platform_stdout, "%s", "to out"); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "to out");
}

TEST(Streams, LongMessagesLeaveInPiecesOfAtMost1024) {
  std::string text(2500, 'q');
  auto w = CaptureWrites(2, [&] {
    EXPECT_EQ(platform_fprintf(platform_stderr, "%s", text.c_str()), 2500);
  });
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].size(), 1024u);
  EXPECT_EQ(w[1].size(), 1024u);
  // 2500 - 2 * 1024 = 452, the rest that goes out last.
  EXPECT_EQ(w[2].size(), 452u);
}

TEST(Streams, ModesChooseAccessCreationAndAppending) {
  std::string p = TempPath("modes");
  WriteFile(p, "hello world");

  // r+: read-write, no truncation.
  PlatformFile* f = platform_fopen(p.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform_fwrite("J", 1, 1, f), 1u);
  EXPECT_EQ(platform_fclose(f), 0);
  EXPECT_EQ(ReadFile(p), "Jello world");

  // a: every write lands at the end, also after seeking to the start.
  f = platform_fopen(p.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform_fseek(f, 0, 0), 0);
  EXPECT_EQ(platform_fputs("!", f), 0);
  platform_fclose(f);
  EXPECT_EQ(ReadFile(p), "Jello world!");

  // rb: read-only, b ignored.
  f = platform_fopen(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The descriptor is open for reading only, so the write stores no item and sets the error mark,
  // which stays until it is cleared.
  EXPECT_EQ(platform_fwrite("x", 1, 1, f), 0u);
  EXPECT_EQ(platform_ferror(f), 1);
  platform_clearerr(f);
  EXPECT_EQ(platform_ferror(f), 0);
  platform_fclose(f);

  // wx fails on an existing file; w truncates.
  errno = 0;
  EXPECT_EQ(platform_fopen(p.c_str(), "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  f = platform_fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  platform_fclose(f);
  EXPECT_EQ(ReadFile(p), "");

  // rx: x is ignored with r.
  f = platform_fopen(p.c_str(), "rx");
  ASSERT_NE(f, nullptr);
  platform_fclose(f);

  // we: close-on-exec.
  f = platform_fopen(p.c_str(), "we");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(fcntl(platform_fileno(f), F_GETFD) & FD_CLOEXEC);
  platform_fclose(f);
  unlink(p.c_str());
}

TEST(Streams, BadModesAndMissingFiles) {
  std::string p = TempPath("bad");
  // None of these begins with r, w or a, so each is refused as a mode before the missing file can
  // matter.
  for (const char* mode : {"", "x", "+r", "b"}) {
    errno = 0;
    EXPECT_EQ(platform_fopen(p.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  errno = 0;
  EXPECT_EQ(platform_fopen(p.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  errno = 0;
  EXPECT_EQ(platform_fdopen(1, "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // A negative descriptor is refused at once, while a number that is merely not open is accepted,
  // as the last test of this group relies on.
  EXPECT_EQ(platform_fdopen(-1, "r"), nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST(Streams, LineSplitting) {
  std::string p = TempPath("lines");
  WriteFile(p, "abcdefgh\nxy");
  PlatformFile* f = platform_fopen(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  // A size of 5 leaves room for four characters and the NUL, so the nine bytes of the first line
  // arrive as "abcd", "efgh" and "\n".
  ASSERT_EQ(platform_fgets(buf, 5, f), buf);
  EXPECT_STREQ(buf, "abcd");
  ASSERT_EQ(platform_fgets(buf, 5, f), buf);
  EXPECT_STREQ(buf, "efgh");
  ASSERT_EQ(platform_fgets(buf, 5, f), buf);
  EXPECT_STREQ(buf, "\n");
  // The descriptor sits exactly after the line.
  EXPECT_EQ(platform_ftell(f), 9);
  ASSERT_EQ(platform_fgets(buf, 5, f), buf);
  EXPECT_STREQ(buf, "xy");
  EXPECT_EQ(platform_fgets(buf, 5, f), nullptr);
  // Meeting the end in platform_fgets leaves the end mark unset, unlike a short platform_fread,
  // which sets it.
  EXPECT_EQ(platform_feof(f), 0);

  // Size 1 stores only a NUL; size 0 and below read nothing.
  EXPECT_EQ(platform_fseek(f, 0, 0), 0);
  buf[0] = 'z';
  EXPECT_EQ(platform_fgets(buf, 1, f), buf);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(platform_fgets(buf, 0, f), nullptr);
  // The offset is still 0, so neither the call with size 1 nor the one with size 0 took a byte
  // from the file.
  EXPECT_EQ(platform_ftell(f), 0);
  platform_fclose(f);

  WriteFile(p, "");
  f = platform_fopen(p.c_str(), "r");
  EXPECT_EQ(platform_fgets(buf, 8, f), nullptr);
  EXPECT_EQ(platform_feof(f), 0);
  platform_fclose(f);
  unlink(p.c_str());
}

TEST(Streams, PendingByteComesFirst) {
  std::string p = TempPath("pending");
  WriteFile(p, "bc\nrest");
  PlatformFile* f = platform_fopen(p.c_str(), "r");
  // The pending byte is stored plus one, so that 0 can mean that there is none, even when the byte
  // itself is 0.
  f->pending = 'a' + 1;
  char buf[8];
  ASSERT_EQ(platform_fgets(buf, sizeof buf, f), buf);
  EXPECT_STREQ(buf, "abc\n");
  EXPECT_EQ(f->pending, 0);
  f->pending = 'R' + 1;
  char items[5] = {};
  // One pending byte and the four of "rest" make up the five items.
  EXPECT_EQ(platform_fread(items, 1, 5, f), 5u);
  EXPECT_EQ(std::string(items, 5), "Rrest");
  platform_fclose(f);
  unlink(p.c_str());
}

TEST(Streams, ItemsReadAndWritten) {
  std::string p = TempPath("items");
  WriteFile(p, "0123456789");
  PlatformFile* f = platform_fopen(p.c_str(), "r");
  char buf[12];
  // Ten bytes hold two whole items of 4; the two bytes left over are not counted, and running into
  // the end sets the end mark but not the error mark.
  EXPECT_EQ(platform_fread(buf, 4, 3, f), 2u);
  EXPECT_EQ(platform_feof(f), 1);
  EXPECT_EQ(platform_ferror(f), 0);
  EXPECT_EQ(std::string(buf, 8), "01234567");
  EXPECT_EQ(platform_fread(buf, 0, 3, f), 0u);
  platform_fclose(f);

  f = platform_fopen(p.c_str(), "w+");
  EXPECT_EQ(platform_fwrite("abc", 1, 0, f), 0u);
  EXPECT_EQ(platform_fwrite("abc", 0, 3, f), 0u);
  EXPECT_EQ(platform_ftell(f), 0);
  EXPECT_EQ(platform_fwrite("abcdefg", 1, 7, f), 7u);
  EXPECT_EQ(platform_ftell(f), 7);
  // Only the low byte is written and returned: 0x141 becomes 0x41, which is 'A'.
  EXPECT_EQ(platform_fputc(0x141, f), 0x41);
  EXPECT_EQ(platform_ftell(f), 8);

  errno = 0;
  EXPECT_EQ(platform_fseek(f, 0, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  // Origin 2 counts from the end, 8 - 2 = 6, and origin 1 from the current offset, 6 + 1 = 7;
  // origin 3 above is refused.
  EXPECT_EQ(platform_fseek(f, -2, 2), 0);
  EXPECT_EQ(platform_ftell(f), 6);
  EXPECT_EQ(platform_fseek(f, 1, 1), 0);
  EXPECT_EQ(platform_ftell(f), 7);
  EXPECT_EQ(platform_fclose(f), 0);
  EXPECT_EQ(ReadFile(p), "abcdefgA");
  unlink(p.c_str());
}

TEST(Streams, BufferingRequestsAreAcceptedAndIgnored) {
  std::string p = TempPath("vbuf");
  PlatformFile* f = platform_fopen(p.c_str(), "w");
  char buffer[64];
  EXPECT_EQ(platform_setvbuf(f, buffer, 5, sizeof buffer), -1);
  EXPECT_EQ(platform_setvbuf(f, buffer, -1, sizeof buffer), -1);
  for (int mode = 0; mode <= 2; ++mode) {
    EXPECT_EQ(platform_setvbuf(f, buffer, mode, sizeof buffer), 0);
    platform_fputs("x", f);
    // The stream is still open here, so a byte held back in a buffer would make the size fall
    // short of mode + 1.
    EXPECT_EQ(ReadFile(p).size(), static_cast<size_t>(mode + 1));  // already on disk
  }
  EXPECT_EQ(platform_setlinebuf(f), 0);
  EXPECT_EQ(platform_fflush(f), 0);
  EXPECT_EQ(platform_fflush(nullptr), 0);
  platform_fclose(f);
  unlink(p.c_str());
}

TEST(Streams, VfprintfWritesTheWholeText) {
  std::string p = TempPath("vf");
  PlatformFile* f = platform_fopen(p.c_str(), "w");
  auto call = [](PlatformFile* file, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t n = platform_vfprintf(file, fmt, ap);
    va_end(ap);
    return n;
  };
  std::string big(3000, 'b');
  // Three characters of "12:" and 3000 of the text make 3003, well over the 1024 bytes of one
  // piece, so the count has to cover all the pieces.
  EXPECT_EQ(call(f, "%d:%s", 12, big.c_str()), 3003);
  platform_fclose(f);
  EXPECT_EQ(ReadFile(p), "12:" + big);

  // A write that fails is not reported as success.
  f = platform_fopen(p.c_str(), "r");
  EXPECT_EQ(call(f, "%s", "nope"), -1);
  EXPECT_EQ(platform_ferror(f), 1);
  platform_fclose(f);
  unlink(p.c_str());
}

TEST(Streams, FcloseReleasesTheRecordEvenWhenCloseFails) {
  PlatformFile* f = platform_fdopen(1000, "r");  // not an open descriptor
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform_fclose(f), -1);
}

}  // namespace

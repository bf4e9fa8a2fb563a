// The file API of handles: the mode table, folders made on open, the sync
// rule, interrupted writes and the repeated-value writers.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "text/text.h"
#include "tests/text/text_test_util.h"
#include "tests/thread_wait.h"

namespace {

using zav_test::CaptureStdout;
using zav_test::ReadWhole;
using zav_test::TempDir;
using zav_test::WriteWhole;

// The working directory, put back at the end of a test.
struct KeepCwd {
  char saved[4096];
  KeepCwd() {
    if (getcwd(saved, sizeof saved) == nullptr) saved[0] = 0;
  }
  ~KeepCwd() {
    if (saved[0] != 0 && chdir(saved) != 0) {
    }
  }
};

// The executable folder, put back at the end of a test.
struct KeepExeDir {
  std::string saved = ExeDirText();
  ~KeepExeDir() { SetExeDir(saved.c_str()); }
};

TEST(FileOpen, ModeTable) {
  TempDir dir;
  struct Row {
    const char* mode;
    bool exists;       // the file is there before the open
    bool opens;
    int access;        // O_RDONLY, O_WRONLY, O_RDWR
    bool append;
    const char* after; // contents after writing "AB" (when writable) and closing
  };
  const Row rows[] = {
      {"r", true, true, O_RDONLY, false, "hello"},
      {"r", false, false, 0, false, nullptr},
      {"r+", true, true, O_RDWR, false, "ABllo"},
      {"r+", false, false, 0, false, nullptr},
      {"rw", true, true, O_RDWR, false, "ABllo"},
      {"rw", false, false, 0, false, nullptr},
      {"w", true, true, O_WRONLY, false, "AB"},
      {"w", false, true, O_WRONLY, false, "AB"},
      {"wn", true, true, O_WRONLY, false, "AB"},
      {"w+", true, true, O_WRONLY, true, "helloAB"},
      {"a", true, true, O_WRONLY, true, "helloAB"},
      {"a", false, true, O_WRONLY, true, "AB"},
      {"a+", true, true, O_RDWR, true, "helloAB"},
      {"wb", true, true, O_WRONLY, false, "AB"},
      {"b", true, false, 0, false, "hello"},
      {"s", true, false, 0, false, "hello"},
      {"", true, false, 0, false, "hello"},
  };
  int i = 0;
  for (const Row& r : rows) {
    std::string path = dir / ("f" + std::to_string(i++));
    if (r.exists) WriteWhole(path, "hello");
    int64_t h = FileOpen(path.c_str(), r.mode);
    if (!r.opens) {
      EXPECT_EQ(h, -1) << r.mode;
      EXPECT_EQ(ReadWhole(path), r.exists ? "hello" : "<missing>") << r.mode << " creates nothing";
      continue;
    }
    ASSERT_GE(h, 0) << r.mode;
    int fl = fcntl(static_cast<int>(h), F_GETFL);
    EXPECT_EQ(fl & O_ACCMODE, r.access) << r.mode;
    EXPECT_EQ((fl & O_APPEND) != 0, r.append) << r.mode;
    if (r.access != O_RDONLY) {
      EXPECT_EQ(FileWrite(h, "AB", 2), 2) << r.mode;
    } else {
      EXPECT_EQ(FileWriteQuiet(h, "AB", 2), 0) << "a read-only handle takes no write";
    }
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(ReadWhole(path), r.after) << r.mode;
  }
}

TEST(FileOpen, ReadModeRefusesAFolder) {
  TempDir dir;
  EXPECT_EQ(FileOpen(dir.path.c_str(), "r"), -1);
}

// A new file is made only where nothing has the name, a link included,
// and only its owner may read it.
TEST(FileCreateNew, MakesAPrivateFileWhereNothingIs) {
  TempDir dir;
  const std::string path = dir / "new";
  const int64_t h = FileCreateNew(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "ab", 2), 2);
  FileClose(h);
  EXPECT_EQ(ReadWhole(path), "ab");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FileCreateNew(path.c_str()), -1) << "a file has the name";

  const std::string target = dir / "target";
  WriteWhole(target, "keep");
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(FileCreateNew(link.c_str()), -1) << "a link has the name";
  EXPECT_EQ(ReadWhole(target), "keep");
  const std::string dangling = dir / "dangling";
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(FileCreateNew(dangling.c_str()), -1) << "not even a link to nothing is followed";
  EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0);
  EXPECT_EQ(FileCreateNew(nullptr), -1);
  unlink(path.c_str());
  unlink(target.c_str());
  unlink(link.c_str());
  unlink(dangling.c_str());
}

TEST(FileOpen, APlusReadsAndAppends) {
  TempDir dir;
  std::string path = dir / "log";
  WriteWhole(path, "hello");
  int64_t h = FileOpen(path.c_str(), "a+");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "X", 1), 1);
  EXPECT_EQ(FileSeek(h, 0, 0), 0);
  char c = 0;
  uint64_t got = 0;
  EXPECT_EQ(ReadFileData(h, &c, 1, &got, 0), 1);
  EXPECT_EQ(c, 'h');
  FileClose(h);
  EXPECT_EQ(ReadWhole(path), "helloX");
}

TEST(FileOpen, CreatesMissingFoldersForWriting) {
  TempDir dir;
  KeepCwd keep;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  int64_t h = FileOpen("one/two/file.txt", "w");
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(zav_test::IsDir(dir / "one"));
  EXPECT_TRUE(zav_test::IsDir(dir / "one/two"));
  EXPECT_EQ(ReadWhole(dir / "one/two/file.txt"), "");
  std::string abs = dir / "x/y/z.log";
  h = FileOpen(abs.c_str(), "a");
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(zav_test::IsDir(dir / "x/y"));
  EXPECT_EQ(FileOpen("r/missing.txt", "r"), -1) << "reading creates no folder";
  EXPECT_FALSE(zav_test::IsDir(dir / "r"));
}

TEST(FileOpen, NoSeparatorMeansNoFolder) {
  TempDir dir;
  KeepCwd keep;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(mkdir("taken", 0755), 0);
  EXPECT_EQ(FileOpen("taken", "w"), -1) << "opening a folder for writing fails twice";
  EXPECT_TRUE(zav_test::IsDir(dir / "taken"));
}

TEST(FileOpen, DotPathsAreTakenFromTheExecutableFolder) {
  TempDir dir;
  KeepExeDir keep;
  SetExeDir((dir.path + "/").c_str());
  int64_t h = FileOpen("./beside.txt", "w");
  ASSERT_GE(h, 0);
  ASSERT_EQ(FileWrite(h, "q", 1), 1);
  FileClose(h);
  EXPECT_EQ(ReadWhole(dir / "beside.txt"), "q");
  EXPECT_GE(FileOpen("./beside.txt", "r"), 0);
}

TEST(FileOpen, NoSyncFlagFollowsTheDescriptor) {
  TempDir dir;
  std::string path = dir / "side";
  int64_t h = FileOpen(path.c_str(), "wn");
  ASSERT_GE(h, 0);
  ASSERT_LT(h, 4096);
  EXPECT_EQ(NoSyncFlags[h], 1);
  FileClose(h);
  EXPECT_EQ(NoSyncFlags[h], 0);
  int64_t again = FileOpen(path.c_str(), "w");
  EXPECT_EQ(again, h) << "the number is reused";
  EXPECT_EQ(NoSyncFlags[again], 0);
  FileClose(again);
}

TEST(WriteFile, SyncsOnlyWhereASyncMeansSomething) {
  CaptureStdout cap;
  zav_test::Pipe pipe;
  uint64_t written = 9;
  EXPECT_EQ(WriteFile(pipe.write_fd, "abc", 3, &written, 0), 1) << "a pipe is not a failed sync";
  EXPECT_EQ(written, 3u);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(WriteFile(sv[0], "xy", 2, &written, 0), 1) << "nor is a socket";
  close(sv[0]);
  close(sv[1]);
  int null_fd = open("/dev/null", O_WRONLY);
  EXPECT_EQ(WriteFile(null_fd, "z", 1, &written, 0), 1) << "nor a device";
  close(null_fd);
  TempDir dir;
  int64_t h = FileOpen((dir / "f").c_str(), "w");
  EXPECT_EQ(WriteFile(h, "data", 4, &written, 0), 1);
  EXPECT_EQ(WriteFile(h, "", 0, &written, 0), 1) << "zero bytes succeed";
  EXPECT_EQ(written, 0u);
  FileClose(h);
  EXPECT_EQ(cap.text, "");
  EXPECT_EQ(pipe.ReadAll(), "abc");
}

TEST(WriteFile, FailureReports) {
  CaptureStdout cap;
  uint64_t written = 5;
  EXPECT_EQ(WriteFile(-2, "abc", 3, &written, 0), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(cap.text, "WriteFile: write failed 9\n");
  cap.text.clear();
  EXPECT_EQ(WriteFile(-2, "abc", 3, &written, 1), 0);
  EngineQuietFlag = 1;
  EXPECT_EQ(WriteFile(-2, "abc", 3, &written, 0), 0);
  EngineQuietFlag = 0;
  EXPECT_EQ(cap.text, "") << "quiet calls and the quiet setting report nothing";
  EXPECT_EQ(FileWriteAt(-2, 0, "abc", 3), -1) << "-2 is not translated here";
  EXPECT_EQ(cap.text, "WriteFile: write failed 9\n");
}

TEST(WriteFile, StandardOutputHandles) {
  zav_test::Pipe pipe;
  int saved = dup(1);
  dup2(pipe.write_fd, 1);
  int64_t a = FileWrite(0, "0", 1);
  int64_t b = FileWrite(-2, "1", 1);
  int64_t c = FileWriteQuiet(0, "2", 1);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(a + b + c, 3);
  EXPECT_EQ(pipe.ReadAll(), "012");
}

void Ignore(int) {}

TEST(WriteFile, InterruptedWritesGoOn) {
  struct sigaction sa {};
  sa.sa_handler = Ignore;
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  zav_test::Pipe pipe;
  // Fill the pipe so that the next write blocks with nothing transferred.
  int flags = fcntl(pipe.write_fd, F_GETFL);
  fcntl(pipe.write_fd, F_SETFL, flags | O_NONBLOCK);
  char block[4096];
  std::memset(block, 'f', sizeof block);
  uint64_t prefill = 0;
  for (;;) {
    ssize_t n = write(pipe.write_fd, block, sizeof block);
    if (n <= 0) break;
    prefill += static_cast<uint64_t>(n);
  }
  fcntl(pipe.write_fd, F_SETFL, flags);
  std::string payload(100000, 'p');
  std::atomic<int> done{0};
  std::atomic<int64_t> result{-1};
  uint64_t written = 0;
  pthread_t writer_id{};
  std::atomic<uint64_t> writer_tid{0};
  std::thread writer([&] {
    writer_id = pthread_self();
    writer_tid = zav_test::ThisThreadTid();
    result = WriteFile(pipe.write_fd, payload.data(), payload.size(), &written, 1);
    done = 1;
  });
  // Each signal reaches the writer while it is blocked in its write on the
  // full pipe, with nothing transferred: the write fails with EINTR and
  // must be made again.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(zav_test::WaitUntilBlockedIn(writer_tid, SYS_write)) << i;
    pthread_kill(writer_id, SIGUSR1);
  }
  std::string got;
  char buf[65536];
  while (got.size() < prefill + payload.size()) {
    ssize_t n = read(pipe.read_fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (done == 0 && got.size() % 3 == 0) pthread_kill(writer_id, SIGUSR1);
  }
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(written, payload.size());
  EXPECT_EQ(got.size(), prefill + payload.size());
  EXPECT_EQ(got.substr(prefill), payload);
}

TEST(FileWriters, RepeatedValues) {
  TempDir dir;
  std::string path = dir / "rep";
  int64_t h = FileOpen(path.c_str(), "w");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWriteByteN(h, 0x41, 0), 0) << "no value";
  EXPECT_EQ(FileWriteByteN(h, 0x142, 1), 0) << "one value: the low byte";
  EXPECT_EQ(FileWriteByteN(h, 0x43, 3), 1) << "the staging block's release";
  EXPECT_EQ(FileWriteDwordN(h, 0x44434241, 1), 0);
  EXPECT_EQ(FileWriteDwordN(h, 0x64636261, 3), 1);
  EXPECT_EQ(FileWriteQwordN(h, 0x3837363534333231ull, 2), 1);
  EXPECT_EQ(FileWriteQwordN(h, 0x5A59585756555453ull, 1), 0);
  FileClose(h);
  EXPECT_EQ(ReadWhole(path), "BCCCABCDabcdabcdabcd1234567812345678STUVWXYZ")
      << "the 64-bit writer repeats whole 64-bit values";
}

TEST(FileWriters, RepeatedValuesBeyondOneStagingBlock) {
  TempDir dir;
  std::string path = dir / "big";
  int64_t h = FileOpen(path.c_str(), "wn");
  EXPECT_EQ(FileWriteDwordN(h, 0x01020304, 300000), 1);
  FileClose(h);
  std::string data = ReadWhole(path);
  ASSERT_EQ(data.size(), 1200000u);
  EXPECT_EQ(data.substr(data.size() - 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(FileWriters, AtOffsetKeepsThePosition) {
  TempDir dir;
  std::string path = dir / "patch";
  int64_t h = FileOpen(path.c_str(), "w");
  ASSERT_EQ(FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(FileWriteAt(h, 2, "ab", 2), 10) << "the final seek's result";
  EXPECT_EQ(FileWriteDwordNAt(h, 4, 0x5A595857, 1), 10);
  EXPECT_EQ(FileTell(h), 10);
  ASSERT_EQ(FileWrite(h, "!", 1), 1);
  FileClose(h);
  EXPECT_EQ(ReadWhole(path), "01abWXYZ89!");
}

TEST(FileWriters, Items) {
  TempDir dir;
  std::string path = dir / "items";
  int64_t h = FileOpen(path.c_str(), "w");
  EXPECT_EQ(FileWriteItems(h, "abcdef", 2, 3), 3) << "whole items";
  EXPECT_EQ(FileWriteItems(h, "xyz", 3, 1), 3) << "bytes for a single item";
  FileClose(h);
  EXPECT_EQ(ReadWhole(path), "abcdefxyz");
  zav_test::Pipe pipe;
  close(pipe.read_fd);
  pipe.read_fd = -1;
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGPIPE, &sa, &old);
  CaptureStdout cap;
  EXPECT_EQ(FileWriteItems(pipe.write_fd, "abcdef", 2, 3), 0) << "stops at the first short item";
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(cap.text, "WriteFile: write failed 32\n");
}

TEST(FileReaders, BlocksItemsAndValues) {
  TempDir dir;
  std::string path = dir / "in";
  WriteWhole(path, "abcdefg");
  int64_t h = FileOpen(path.c_str(), "r");
  char buf[16] = {};
  EXPECT_EQ(FileReadBlock(buf, 3, 5, h), 7) << "a short item, then the end";
  EXPECT_EQ(std::string(buf, 9), std::string("abcdefg\0\0", 9));
  FileSeek(h, 0, 0);
  uint64_t bytes = 0;
  EXPECT_EQ(FileReadItems(buf, 2, 3, h, &bytes), 1);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(FileReadItems(buf, 2, 3, h, &bytes), 2) << "the second item reads nothing";
  EXPECT_EQ(bytes, 2u);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(FileReadAt(h, 3, buf, 2), 2);
  EXPECT_STREQ(buf, "de");
  uint32_t v = 7;
  FileSeek(h, 0, 0);
  EXPECT_EQ(FileReadU32(h, &v), 1);
  EXPECT_EQ(v, 0x64636261u);
  EXPECT_EQ(FileReadU32(h, &v), 0) << "three bytes left";
  FileClose(h);
  EXPECT_EQ(FileReadAt(-1, 0, buf, 2), 0);
  uint64_t count = 42;
  EXPECT_EQ(ReadFileData(-1, buf, 1, &count, 0), 0);
  EXPECT_EQ(count, 42u) << "a failed read stores no count";
}

TEST(FilePositions, LengthEndSeekTruncate) {
  TempDir dir;
  std::string path = dir / "pos";
  int64_t h = FileOpen(path.c_str(), "rw") ;
  EXPECT_EQ(h, -1) << "rw needs an existing file";
  WriteWhole(path, "");
  h = FileOpen(path.c_str(), "r+");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileAtEnd(h), 1) << "an empty file";
  ASSERT_EQ(FileWrite(h, "abcdef", 6), 6);
  EXPECT_EQ(FileSeek(h, 2, 0), 0);
  EXPECT_EQ(FileLength(h), 6);
  EXPECT_EQ(FilePos(h), 2) << "the length keeps the position";
  EXPECT_EQ(FileAtEnd(h), 0);
  EXPECT_EQ(FileTell(h), 2);
  EXPECT_EQ(FileSeek(h, 6, 0), 0);
  EXPECT_EQ(FileAtEnd(h), 1) << "at the last byte's end";
  EXPECT_EQ(FileSeek(h, 9, 0), 0);
  EXPECT_EQ(FileAtEnd(h), 1) << "past the end";
  EXPECT_EQ(FileTell(h), 9);
  EXPECT_EQ(FileSeek(h, -10, 0), 1);
  EXPECT_EQ(FileSeekAlt(h, 0, 2), 0);
  EXPECT_EQ(FileSeekSet(h, 1), 1);
  EXPECT_EQ(FileTruncate(h, 3), 0);
  EXPECT_EQ(FileLength(h), 3);
  EXPECT_EQ(FileNoOp(1, 2, 3), 0);
  FileClose(h);
  EXPECT_EQ(FileLength(-1), 0);
  EXPECT_EQ(FileTell(-1), -1);
}

}  // namespace

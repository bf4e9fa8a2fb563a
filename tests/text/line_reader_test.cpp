// Line readers and memory files.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav_test::TempDir;
using zav_test::WriteWhole;

// Every line of the handle through FileGetLine, until a length of 0.
std::vector<std::string> Lines(int64_t handle, int limit = 100) {
  std::vector<std::string> out;
  for (int i = 0; i < limit; ++i) {
    uint64_t var = 12345;
    int64_t len = -1;
    EXPECT_EQ(FileGetLine(&var, &len, "\r\n", &handle), 0);
    if (len == 0) {
      EXPECT_EQ(var, 0u) << "nothing read leaves the variable null";
      break;
    }
    out.emplace_back(reinterpret_cast<const char*>(var), static_cast<size_t>(len));
    EXPECT_EQ(reinterpret_cast<const char*>(var)[len], 0);
    FreeCh(&var);
  }
  return out;
}

int64_t OpenWith(TempDir& dir, const std::string& content) {
  std::string path = dir / "lines";
  WriteWhole(path, content);
  return FileOpen(path.c_str(), "r");
}

TEST(FileGetLine, LineEndingsOfEveryKind) {
  TempDir dir;
  struct Row {
    std::string content;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\ncd", {"ab", "cd"}},
      {"ab\n\rcd\r\n", {"ab", "cd"}},
      {"ab\rcd\r", {"ab", "cd"}},
      {"one", {"one"}},
      {"", {}},
  };
  for (const Row& r : rows) {
    int64_t h = OpenWith(dir, r.content);
    EXPECT_EQ(Lines(h), r.lines);
    FileClose(h);
  }
}

TEST(FileGetLine, LongLinesComeBackWhole) {
  TempDir dir;
  std::string line(9000, 'q');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  int64_t h = OpenWith(dir, line + "\nnext\n");
  std::vector<std::string> got = Lines(h);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], line);
  EXPECT_EQ(got[1], "next");
  EXPECT_EQ(FileAtEnd(h), 1);
  FileClose(h);
}

TEST(FileGetLine, HandleIsLeftAfterTheLineEnding) {
  TempDir dir;
  int64_t h = OpenWith(dir, "ab\r\ncd");
  uint64_t var = 0;
  int64_t len = 0;
  FileGetLine(&var, &len, "\r\n", &h);
  EXPECT_EQ(FileTell(h), 4);
  FreeCh(&var);
  FileClose(h);
}

TEST(FileGetLine, PipesLoseNothing) {
  zav_test::Pipe pipe;
  std::string data = "first\r\nsecond\nthird\n\rfourth";
  ASSERT_EQ(write(pipe.write_fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(pipe.write_fd);
  pipe.write_fd = -1;
  std::vector<std::string> want = {"first", "second", "third", "fourth"};
  EXPECT_EQ(Lines(pipe.read_fd), want);
}

// The line end a pipe left pending ("first\r" waits for a possible LF) goes
// with the pipe at FileClose: a new pipe on the same descriptor number reads
// its own leading LF as an empty line.
TEST(FileGetLine, AClosedPipeLeavesNoLineEndPending) {
  auto next_line = [](int64_t h) {
    uint64_t var = 0;
    int64_t len = -1;
    EXPECT_EQ(FileGetLine(&var, &len, "\r\n", &h), 0);
    std::string line = var != 0 ? reinterpret_cast<const char*>(var) : "";
    if (var != 0) FreeCh(&var);
    return line;
  };
  zav_test::Pipe first;
  ASSERT_EQ(write(first.write_fd, "first\r", 6), 6);
  const int64_t h = first.read_fd;
  EXPECT_EQ(next_line(h), "first");
  EXPECT_EQ(FileClose(h), 0);
  first.read_fd = -1;
  zav_test::Pipe second;
  if (second.read_fd != h) {
    ASSERT_EQ(dup2(second.read_fd, static_cast<int>(h)), h);
    close(second.read_fd);
    second.read_fd = static_cast<int>(h);
  }
  ASSERT_EQ(write(second.write_fd, "\nsecond\n", 8), 8);
  close(second.write_fd);
  second.write_fd = -1;
  EXPECT_EQ(next_line(h), "");
  EXPECT_EQ(next_line(h), "second");
}

TEST(FileReadLine, CallerBuffer) {
  TempDir dir;
  int64_t h = OpenWith(dir, "abcd\nefghijkl\n");
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  uint64_t dest = reinterpret_cast<uint64_t>(buf);
  int64_t cap = sizeof buf;
  EXPECT_EQ(FileReadLine(&dest, &cap, "\r\n", &h), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(cap, 4) << "the length word takes the line's length";
  cap = sizeof buf;
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(FileReadLine(&dest, &cap, "\r\n", &h), 2) << "too long for the buffer";
  EXPECT_EQ(std::string(buf, 8), "efghijkl") << "filled, not terminated, nothing past it";
  EXPECT_EQ(cap, 8) << "the length word is not changed";
  FileClose(h);
}

// A file read line by line takes no page block per line: its working
// block is the reader's own, so a long file costs no allocator work.
TEST(FileReadLine, ReadsWithoutAPageBlockALine) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 50; ++i) content += "line " + std::to_string(i) + "\n";
  int64_t h = OpenWith(dir, content);
  char buf[64];
  uint64_t dest = reinterpret_cast<uint64_t>(buf);
  const uint64_t ops = PgOpCount;
  int lines = 0;
  for (;;) {
    int64_t cap = sizeof buf;
    if (FileReadLine(&dest, &cap, "\r\n", &h) == 0) break;
    EXPECT_EQ(std::string(buf), "line " + std::to_string(lines));
    ++lines;
  }
  EXPECT_EQ(PgOpCount, ops);
  EXPECT_EQ(lines, 50);
  FileClose(h);
}

TEST(FileReadLine, ReadErrorsGiveZero) {
  uint64_t var = 0;
  int64_t len = 0;
  int64_t bad = -1;
  EXPECT_EQ(FileReadLine(&var, &len, "\r\n", &bad), 0);
  EXPECT_EQ(var, 0u);
}

TEST(FileGetLineMax, BoundedLines) {
  TempDir dir;
  int64_t h = OpenWith(dir, "abcdefgh");
  char buf[16];
  int64_t max = 6;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), buf);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(max, 6);
  EXPECT_EQ(FileTell(h), 5);
  FileClose(h);
  h = OpenWith(dir, "ab\r\ncd");
  max = 10;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), buf);
  EXPECT_STREQ(buf, "ab\r\n");
  EXPECT_EQ(max, 4);
  EXPECT_EQ(FileTell(h), 4);
  max = 10;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), buf);
  EXPECT_STREQ(buf, "cd");
  max = 10;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), nullptr);
  EXPECT_EQ(max, 0) << "an empty read";
  max = 10;
  int64_t bad = -1;
  EXPECT_EQ(FileGetLineMax(buf, &max, &bad), nullptr);
  EXPECT_EQ(max, 10) << "a read error stores nothing";
  FileClose(h);
}

TEST(FileGetLineMax, PipesStopAtTheLineEnd) {
  zav_test::Pipe pipe;
  std::string data = "ab\r\ncd\n";
  ASSERT_EQ(write(pipe.write_fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  char buf[16];
  int64_t max = 16;
  int64_t h = pipe.read_fd;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), buf);
  EXPECT_STREQ(buf, "ab\r");
  max = 16;
  EXPECT_EQ(FileGetLineMax(buf, &max, &h), buf);
  EXPECT_STREQ(buf, "cd\n") << "the LF of the CR LF was the previous line's";
}

TEST(MemFiles, MemoryKind) {
  char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  char name[6 + 16];
  std::memcpy(name, "mem://", 6);
  uint64_t address = reinterpret_cast<uint64_t>(data);
  uint64_t size = 8;
  std::memcpy(name + 6, &address, 8);
  std::memcpy(name + 14, &size, 8);
  zav::MemFile* f = MemFileOpen(name, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Kind, 1u);
  char out[8] = {};
  EXPECT_EQ(MemFileRead(f, out, 3, 5), 2) << "stops before an item past the size";
  EXPECT_EQ(std::string(out, 6), "abcdef");
  EXPECT_EQ(MemFileTell(f), 6);
  EXPECT_EQ(MemFileSeek(f, 0, 0), 0);
  EXPECT_EQ(MemFileWrite(f, "XY", 2, 1), 1);
  EXPECT_EQ(std::string(data, 3), "XYc");
  EXPECT_EQ(MemFileSeek(f, 6, 1), 0) << "to exactly the size";
  EXPECT_EQ(MemFileTell(f), 8);
  EXPECT_EQ(MemFileSeek(f, 1, 1), 1) << "one byte further fails";
  EXPECT_EQ(MemFileTell(f), 8);
  EXPECT_EQ(MemFileSeek(f, 9, 0), 1);
  EXPECT_EQ(MemFileSeek(f, -1, 0), 1);
  EXPECT_EQ(MemFileSeek(f, 3, 2), 0);
  EXPECT_EQ(MemFileTell(f), 5);
  EXPECT_EQ(MemFileSeek(f, 0, 7), 1);
  uint64_t high = 99;
  EXPECT_EQ(MemFileSize(f, &high), 8u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(MemFileClose(f), 0);
  zav::MemFile* g = MemFileFromBuffer(data, (uint64_t{3} << 32) | 5);
  EXPECT_EQ(MemFileSize(g, &high), 5u);
  EXPECT_EQ(high, 3u);
  MemFileClose(g);
}

TEST(MemFiles, FileKindAndNulls) {
  TempDir dir;
  std::string path = dir / "mf";
  zav::MemFile* f = MemFileOpen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Kind, 0u);
  EXPECT_EQ(MemFileWrite(f, "abcdef", 2, 3), 3);
  EXPECT_EQ(MemFileTell(f), 6);
  uint64_t high = 9;
  EXPECT_EQ(MemFileSize(f, &high), 6u);
  EXPECT_EQ(high, 0u);
  MemFileClose(f);
  f = MemFileOpen(path.c_str(), "r");
  char out[8] = {};
  EXPECT_EQ(MemFileRead(f, out, 2, 3), 6) << "the file kind counts bytes";
  EXPECT_EQ(MemFileSeek(f, 1, 0), 0);
  EXPECT_EQ(MemFileRead(f, out, 1, 1), 1);
  EXPECT_EQ(out[0], 'b');
  MemFileClose(f);
  EXPECT_EQ(MemFileOpen((dir / "none").c_str(), "r"), nullptr);
  EXPECT_EQ(MemFileClose(nullptr), 0);
  EXPECT_EQ(MemFileRead(nullptr, out, 1, 1), 0);
  EXPECT_EQ(MemFileWrite(nullptr, out, 1, 1), 0);
  EXPECT_EQ(MemFileSeek(nullptr, 0, 0), 0);
  EXPECT_EQ(MemFileTell(nullptr), 0);
  EXPECT_EQ(MemFileSize(nullptr, &high), 0u);
}

TEST(MemFiles, AllocationHooks) {
  static int taken = 0, released = 0;
  static char storage[32];
  MemAllocHook = [](uint64_t size, uint64_t page_flag) -> void* {
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(page_flag, 0u);
    ++taken;
    return storage;
  };
  MemFreeHook = [](void* p, uint64_t) {
    EXPECT_EQ(p, storage);
    ++released;
  };
  zav::MemFile* f = MemFileFromBuffer(storage, 1);
  EXPECT_EQ(static_cast<void*>(f), storage);
  MemFileClose(f);
  MemAllocHook = nullptr;
  MemFreeHook = nullptr;
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(released, 1);
}

}  // namespace

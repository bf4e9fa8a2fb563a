// Whole-file readers, the "mem://" pseudo-name and the path tests.
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

// The test binary's own read(): it forwards to the kernel unless a test has
// armed it, then it lets a set number of short reads through and fails the
// next one with EIO, as a failing disk or a dropped network file would.
namespace {
int g_short_reads_left = 0;
bool g_then_fail = false;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (g_short_reads_left > 0) {
    --g_short_reads_left;
    if (count > 2) count = 2;
  } else if (g_then_fail) {
    g_then_fail = false;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}

namespace {

using zav_test::TempDir;
using zav_test::WriteWhole;

struct KeepExeDir {
  std::string saved = ExeDirText();
  ~KeepExeDir() { SetExeDir(saved.c_str()); }
};

void Release(char* buffer, int64_t mode) {
  if (mode == 0) {
    FreeS(buffer);
  } else {
    PgMemoryFree(buffer);
  }
}

TEST(ReadFileToBuf, WholeFilesInBothBufferKinds) {
  TempDir dir;
  WriteWhole(dir / "three", "abc");
  WriteWhole(dir / "empty", "");
  std::string big(70000, 'x');
  big[69999] = 'y';
  WriteWhole(dir / "big", big);
  for (int64_t mode : {0, 1}) {
    int64_t size = -7;
    char* b = PgReadFileToBuf((dir / "three").c_str(), &size, mode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::string(b, 4), std::string("abc\0", 4));
    EXPECT_EQ(b[4], 0) << "room for size + 2, zero behind the contents";
    if (mode == 1) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16384, 0u) << "a page block";
    }
    Release(b, mode);
    b = PgReadFileToBuf((dir / "empty").c_str(), &size, mode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(b[0], 0);
    Release(b, mode);
    b = PgReadFileToBuf((dir / "big").c_str(), &size, mode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 70001);
    EXPECT_EQ(std::string(b), big);
    Release(b, mode);
  }
  int64_t size = 0;
  char* b = ReadFileToBufS((dir / "three").c_str(), &size);
  EXPECT_STREQ(b, "abc");
  FreeBlock(b);
  b = ReadFileToBufAlt((dir / "three").c_str(), &size);
  EXPECT_STREQ(b, "abc");
  FreeBlock(b);
}

TEST(ReadFileToBuf, FailuresAsTheCallerSeesThem) {
  TempDir dir;
  int64_t size = 123;
  EXPECT_EQ(ReadFileToBuf((dir / "missing").c_str(), &size), nullptr);
  EXPECT_EQ(size, ENOENT);
  size = 123;
  EXPECT_EQ(ReadFileToBuf(dir.path.c_str(), &size), nullptr) << "a read of a folder fails";
  EXPECT_EQ(size, 123) << "the size slot keeps its contents after a failed read";
}

// A read that fails part way gives no buffer, never the part that came as if
// it were the file; the size slot keeps its contents.
TEST(ReadFileToBuf, AReadErrorGivesNoBuffer) {
  TempDir dir;
  WriteWhole(dir / "data", "abcdefgh");
  for (int64_t mode : {0, 1}) {
    for (int short_reads : {0, 2}) {
      int64_t size = 55;
      g_short_reads_left = short_reads;
      g_then_fail = true;
      char* b = PgReadFileToBuf((dir / "data").c_str(), &size, mode);
      g_short_reads_left = 0;
      g_then_fail = false;
      EXPECT_EQ(b, nullptr) << "mode " << mode << ", " << short_reads << " short reads first";
      EXPECT_EQ(size, 55);
      if (b != nullptr) Release(b, mode);
    }
    int64_t size = 0;
    g_short_reads_left = 3;
    char* b = PgReadFileToBuf((dir / "data").c_str(), &size, mode);
    g_short_reads_left = 0;
    ASSERT_NE(b, nullptr) << "short reads alone are continued";
    EXPECT_EQ(std::string(b), "abcdefgh");
    EXPECT_EQ(size, 9);
    Release(b, mode);
  }
}

// A kernel attribute file reports 4096 bytes but delivers only its text,
// then the end: the size slot tells the bytes that came, and the NUL
// follows them.
TEST(ReadFileToBuf, SizeSlotCountsTheBytesThatArrived) {
  const char* path = "/sys/devices/system/cpu/online";
  if (access(path, R_OK) != 0) GTEST_SKIP() << "no " << path;
  std::string want = zav_test::ReadWhole(path);
  ASSERT_FALSE(want.empty());
  for (int64_t mode : {0, 1}) {
    int64_t size = 0;
    char* b = PgReadFileToBuf(path, &size, mode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, static_cast<int64_t>(want.size()) + 1);
    EXPECT_EQ(std::string(b), want);
    Release(b, mode);
  }
}

TEST(ReadFileToBuf, MemoryNames) {
  char data[] = "in memory";
  char name[6 + 1 + 16];
  std::memcpy(name, "MEM://", 7);
  uint64_t address = reinterpret_cast<uint64_t>(data);
  int64_t length = 9;
  std::memcpy(name + 7, &address, 8);
  std::memcpy(name + 15, &length, 8);
  int64_t size = 0;
  EXPECT_EQ(ReadFileToBuf(name, &size), data);
  EXPECT_EQ(size, 9);
  char other[] = "mem://x";
  size = 0;
  EXPECT_EQ(ReadFileToBuf(other, &size), nullptr) << "opened as an ordinary name";
  EXPECT_EQ(size, ENOENT);
}

TEST(ReadFileToBuf, DotNamesComeFromTheExecutableFolder) {
  TempDir dir;
  TempDir elsewhere;
  KeepExeDir keep;
  WriteWhole(dir / "cfg.txt", "exe side");
  WriteWhole(elsewhere / "cfg.txt", "cwd side");
  SetExeDir((dir.path + "/").c_str());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.path.c_str()), 0);
  int64_t size = 0;
  char* b = ReadFileToBuf("./cfg.txt", &size);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "exe side");
  PgMemoryFree(b);
}

// The pieces of ReadFileInChunks, end to end: the *size_slot bytes of the
// buffer PgReadFileToBuf gives for the same name, or a failure of both.
struct Pieces {
  std::string bytes;
  int count = 0;
};

void AddPiece(void* context, const void* bytes, uint64_t n) {
  auto* p = static_cast<Pieces*>(context);
  p->bytes.append(static_cast<const char*>(bytes), n);
  p->count += 1;
}

TEST(ReadFileInChunks, HandsOverWhatTheWholeFileReaderGives) {
  TempDir dir;
  TempDir exeDir;
  KeepExeDir keep;
  WriteWhole(dir / "three", "abc");
  WriteWhole(dir / "empty", "");
  std::string big(70000, 'x');  // four and a bit of the reader's pieces
  big[16383] = 'a';
  big[16384] = 'b';
  big[69999] = 'y';
  WriteWhole(dir / "big", big);
  // On either side of the size where a small file's buffer gives way to
  // the large one.
  std::string small(1024, 's');
  small[1023] = 'z';
  WriteWhole(dir / "small", small);
  WriteWhole(dir / "past_small", small + "p");
  WriteWhole(exeDir / "cfg.txt", "exe side");
  SetExeDir((exeDir.path + "/").c_str());
  char memData[] = "in memory";
  char memName[6 + 1 + 16];
  std::memcpy(memName, "MEM://", 7);
  const uint64_t address = reinterpret_cast<uint64_t>(memData);
  const int64_t memLength = 9;
  std::memcpy(memName + 7, &address, 8);
  std::memcpy(memName + 15, &memLength, 8);
  const std::string names[] = {dir / "three", dir / "empty", dir / "big", dir / "small", dir / "past_small",
                               dir / "missing", dir.path,
                               "./cfg.txt", "/sys/devices/system/cpu/online", std::string(memName, sizeof memName)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int64_t size = 0;
    char* whole = ReadFileToBuf(name.c_str(), &size);
    Pieces p;
    const int64_t r = ReadFileInChunks(name.c_str(), AddPiece, &p);
    if (whole == nullptr) {
      EXPECT_EQ(r, 0);
      continue;
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(p.bytes, std::string(whole, static_cast<size_t>(size)));
    if (whole != memData) PgMemoryFree(whole);
  }
  Pieces p;
  ASSERT_EQ(ReadFileInChunks((dir / "big").c_str(), AddPiece, &p), 1);
  EXPECT_EQ(p.count, 6) << "five pieces of the file and its NUL";
  EXPECT_EQ(ReadFileInChunks(nullptr, AddPiece, &p), 0);
}

// A read that fails part way fails the whole, after the pieces that came;
// short reads alone are continued.
TEST(ReadFileInChunks, AReadErrorFailsTheWhole) {
  TempDir dir;
  WriteWhole(dir / "data", "abcdefgh");
  Pieces p;
  g_short_reads_left = 2;
  g_then_fail = true;
  EXPECT_EQ(ReadFileInChunks((dir / "data").c_str(), AddPiece, &p), 0);
  g_short_reads_left = 0;
  g_then_fail = false;
  EXPECT_EQ(p.bytes, "abcd");
  p = Pieces{};
  g_short_reads_left = 3;
  EXPECT_EQ(ReadFileInChunks((dir / "data").c_str(), AddPiece, &p), 1);
  g_short_reads_left = 0;
  EXPECT_EQ(p.bytes, std::string("abcdefgh\0", 9));
}

TEST(ReadFileToBuf, DefaultExecutableFolder) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string want(exe);
  want = want.substr(0, want.rfind('/') + 1);
  EXPECT_EQ(std::string(ExeDirText()), want) << "the executable's folder and its separator";
}

TEST(PathTests, ExistsDirSize) {
  TempDir dir;
  std::string f = dir / "f";
  WriteWhole(f, "12345");
  EXPECT_EQ(FileExists(f.c_str()), 1);
  EXPECT_EQ(FileExists(dir.path.c_str()), 0);
  EXPECT_EQ(FileExists((dir / "none").c_str()), 0);
  EXPECT_EQ(FileExists("/dev/null"), 1) << "any kind of file but a folder";
  EXPECT_EQ(DirExists(dir.path.c_str()), 1);
  EXPECT_EQ(DirExists(f.c_str()), 0);
  EXPECT_EQ(DirExists((dir / "none").c_str()), 0);
  EXPECT_EQ(IsNotDir(dir.path.c_str()), 0);
  EXPECT_EQ(IsNotDir(f.c_str()), 1);
  EXPECT_EQ(IsNotDir((dir / "none").c_str()), 1);
  EXPECT_EQ(FileSizeOf(f.c_str()), 5);
  EXPECT_EQ(FileSizeOf((dir / "none").c_str()), 0);
}

TEST(PathTests, ReadFileRange) {
  TempDir dir;
  std::string f = dir / "r";
  WriteWhole(f, "0123456789");
  char buf[8] = "-------";
  EXPECT_EQ(ReadFileRange(f.c_str(), buf, 3, 4), 1);
  EXPECT_EQ(std::string(buf, 7), "3456---");
  std::memcpy(buf, "-------", 8);
  EXPECT_EQ(ReadFileRange(f.c_str(), buf, 50, 4), 1) << "past the end: 1, nothing stored";
  EXPECT_STREQ(buf, "-------");
  EXPECT_EQ(ReadFileRange((dir / "none").c_str(), buf, 0, 1), 0);
  EXPECT_EQ(ReadFileRange(dir.path.c_str(), buf, 0, 1), 0) << "reading a folder fails";
}

TEST(FileHolderClass, LoadKeepsTheBuffer) {
  TempDir dir;
  WriteWhole(dir / "h", "held");
  zav::FileHolder holder;
  char* b = holder.Load((dir / "h").c_str());
  EXPECT_EQ(b, holder.Buffer);
  EXPECT_STREQ(b, "held");
  holder.Nop();
  PgMemoryFree(b);
  EXPECT_EQ(holder.Load((dir / "none").c_str()), nullptr);
}

}  // namespace

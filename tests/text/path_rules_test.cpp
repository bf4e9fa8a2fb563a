// The path rules: joining a path to a base folder with its parent steps
// folded, and making the folders along a path.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav_test::IsDir;
using zav_test::TempDir;

std::string Combined(const char* base, const char* path) {
  char* p = CombinePath(base, path);
  std::string s(p);
  PgFreeSized(p);
  return s;
}

struct CombineCase {
  const char* base;
  const char* path;
  const char* joined;
};

TEST(PathRules, CombinePathTable) {
  const CombineCase cases[] = {
      {"/a/b/", "../x", "/a/x"},
      {"/a/b/", "..", "/a"},
      {"/a/b/", "./x", "/a/b/x"},
      {"/a/b/", ".\\x", "/a/b/x"},
      {"/a/b/", "x", "/a/b/x"},
      {"/a/b", "x", "/a/bx"},  // no separator is put in between
      {"/a/b/c/", "../../x", "/a/x"},
      {"/app/bin/", "..//Asm//instruc7.txt", "/app//Asm//instruc7.txt"},
      {"/base/", "/Users/u/f.txt", "/Users/u/f.txt"},
      {"/base/", "\\share\\f.txt", "\\share\\f.txt"},
      {"/base/", "C:\\dir\\f.txt", "C:\\dir\\f.txt"},
      {"/base/", "a:b", "a:b"},
      {"/base/", "/a/../x", "/a/../x"},  // the step begins before the fifth byte
      {"", "/abc//../x", "/abc/x"},      // the empty component goes
      {"", "/abcd/../efgh/../x", "/x"},
      {"", "/ab/cdef/../../x", "/x"},    // the second step is reached again
      {"", "abcd/../x", "abcd/../x"},    // no separator before the step
      {"/a/", "b\\..\\c", "/a\\c"},      // backslashes fold alike
      {"/a/b/", "..c", "/a/b/..c"},      // names that begin with dots are names
      {"/p/lib/", "..foo/bar", "/p/lib/..foo/bar"},
      {"/a/b/", ".../x", "/a/b/.../x"},
      {"/a/b/", "x/..", "/a/b"},
      {"", "a/../../x", "a/../../x"},    // a step with nothing to fold stays
      {"", "ab/cd/../../../x", "ab/../../x"},
      {"/a/", "../../x", "/x"},          // the root stays the root
      {"/a/", "../../../..", "/"},
      {"", "/abcd/../../x", "/x"},
      {"/a/b/", "./../x", "/a/x"},
      {"/a/b/", "c/./../x", "/a/b/c/./../x"},  // a "." is not folded away
      {nullptr, "x", "x"},
      {"/base/", "", "/base/"},
      {"/tmp/", "\xC3\xA9/\xC3\xBC.txt", "/tmp/\xC3\xA9/\xC3\xBC.txt"},
      {"/tmp/x/", "\xC3\xA9/../\xC3\xBC", "/tmp/x/\xC3\xBC"},
      {"ab", "", "ab"},  // four bytes or less come back as they are
  };
  for (const CombineCase& c : cases) {
    EXPECT_EQ(Combined(c.base, c.path), c.joined) << (c.base ? c.base : "(null)") << " + " << c.path;
    // Into the caller's buffer: the same text where base, path and the NUL
    // fit, and nothing written where one byte is missing.
    const size_t room = (c.base != nullptr ? std::strlen(c.base) : 0) + std::strlen(c.path) + 1;
    std::string out(room + 1, '#');
    ASSERT_EQ(CombinePathInto(out.data(), room, c.base, c.path), 1) << c.path;
    EXPECT_STREQ(out.c_str(), c.joined) << (c.base ? c.base : "(null)") << " + " << c.path;
    EXPECT_EQ(out[room], '#') << c.path;
    std::string tight(room, '#');
    EXPECT_EQ(CombinePathInto(tight.data(), room - 1, c.base, c.path), 0) << c.path;
    EXPECT_EQ(tight, std::string(room, '#')) << c.path;
  }
}

// Callers may append a separator and a NUL in place: the block has room
// for twice the joined text.
TEST(PathRules, CombinePathLeavesRoomToAppend) {
  const std::string base(300, 'b');
  char* p = CombinePath((base + "/").c_str(), "x");
  const size_t n = std::strlen(p);
  ASSERT_EQ(n, 302u);
  std::memset(p + n, '/', n);
  p[2 * n] = 0;
  EXPECT_EQ(std::strlen(p), 2 * n);
  PgFreeSized(p);
}

TEST(PathRules, CreateDirChainMakesEachMissingLevel) {
  TempDir dir;
  EXPECT_EQ(CreateDirChain((dir / "logs/2024/").c_str()), 0);
  EXPECT_TRUE(IsDir(dir / "logs"));
  EXPECT_TRUE(IsDir(dir / "logs/2024"));
  EXPECT_EQ(CreateDirChain((dir / "k/a.txt").c_str()), 0);
  EXPECT_TRUE(IsDir(dir / "k"));
  EXPECT_FALSE(IsDir(dir / "k/a.txt")) << "the last name is the caller's file";
  struct stat st;
  EXPECT_NE(stat((dir / "k/a.txt").c_str(), &st), 0);
  EXPECT_EQ(CreateDirChain((dir / "a\\b/").c_str()), 0);
  EXPECT_TRUE(IsDir(dir / "a\\b")) << "a backslash is an ordinary byte here";
  EXPECT_FALSE(IsDir(dir / "a"));
}

TEST(PathRules, CreateDirChainStopsAtAFile) {
  TempDir dir;
  zav_test::WriteWhole(dir / "file", "x");
  EXPECT_EQ(CreateDirChain((dir / "file/sub/deeper/").c_str()), 0);
  EXPECT_FALSE(IsDir(dir / "file/sub"));
  EXPECT_EQ(zav_test::ReadWhole(dir / "file"), "x");
}

// Paths relative to the working folder, and paths with no '/' after their
// first byte, which name no folder to make.
TEST(PathRules, CreateDirChainRelativeAndBare) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_EQ(CreateDirChain("logs/a.txt"), 0);
  EXPECT_EQ(CreateDirChain("abc"), 0);
  EXPECT_EQ(CreateDirChain(""), 0);
  EXPECT_EQ(CreateDirChain(nullptr), 0);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(IsDir(dir / "logs"));
  EXPECT_FALSE(IsDir(dir / "logs/a.txt"));
  EXPECT_FALSE(IsDir(dir / "abc"));
}

// 1 for a folder made, 2 for a folder already there, 0 for a path that
// cannot be a new folder: a file in the way, a missing parent, no text.
TEST(PathRules, MakeDirectoryOutcomes) {
  TempDir dir;
  std::ofstream(dir / "file.txt") << "f";
  EXPECT_EQ(MakeDirectory((dir / "new").c_str()), 1);
  EXPECT_TRUE(IsDir(dir / "new"));
  EXPECT_EQ(MakeDirectory((dir / "new").c_str()), 2);
  EXPECT_EQ(MakeDirectory((dir / "file.txt").c_str()), 0);
  EXPECT_EQ(MakeDirectory((dir / "gone/new").c_str()), 0);
  EXPECT_FALSE(IsDir(dir / "gone"));
  EXPECT_EQ(MakeDirectory(""), 0);
  EXPECT_EQ(MakeDirectory(nullptr), 0);
}

}  // namespace

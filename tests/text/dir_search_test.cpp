// The folder walker on temporary trees: the order of its callbacks, what
// they can refuse or stop, the entry records, and trees whose paths do not
// fit its buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"
#include "tests/text/text_test_util.h"

namespace {

using zav::DirEntry;
using zav::TDirSearch;
using zav_test::TempDir;
using zav_test::WriteWhole;

// What the callbacks saw, one line each: "enter <path>", "file <folder>
// <name> <attr>", "exit <path>".
struct Log {
  std::vector<std::string> lines;
  int64_t enterAnswer = 1;
  std::string stopAt;  // a file name whose callback answers 2
  size_t longestPath = 0;
};

void Note(Log* log, const std::string& line, const char* path) {
  log->lines.push_back(line);
  log->longestPath = std::max(log->longestPath, std::strlen(path));
}

int64_t OnEnter(const char* folder, DirEntry* entry, void* user) {
  auto* log = static_cast<Log*>(user);
  Note(log, std::string("enter ") + folder, folder);
  return log->enterAnswer;
}

int64_t OnFile(const char* folder, DirEntry* entry, void* user) {
  auto* log = static_cast<Log*>(user);
  Note(log, std::string("file ") + folder + " " + entry->name + " " + std::to_string(entry->attributes),
       folder);
  return log->stopAt == entry->name ? 2 : 0;
}

int64_t OnExit(const char* folder, void* user) {
  Note(static_cast<Log*>(user), std::string("exit ") + folder, folder);
  return 0;
}

// Walks start with every callback set; the search's result.
int64_t WalkAll(const char* start, Log* log, uint8_t recursion = 1, TDirSearch* out = nullptr) {
  TDirSearch search;
  search.startPath = start;
  search.recursion = recursion;
  search.onFolderEnter = OnEnter;
  search.onFile = OnFile;
  search.onFolderExit = OnExit;
  search.userData = log;
  const int64_t result = search.Walk();
  if (out != nullptr) *out = search;
  return result;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

// r/ holding folder a (with file x, and a hidden file), file f, a hidden
// file and a hidden folder with a file of its own.
struct Tree {
  TempDir dir;
  std::string root;
  Tree() : root(dir / "r/") {
    mkdir(root.c_str(), 0755);
    mkdir((root + "a").c_str(), 0755);
    mkdir((root + ".hdir").c_str(), 0755);
    WriteWhole(root + "a/x", "xx");
    WriteWhole(root + "a/.hx", "");
    WriteWhole(root + "f", "f");
    WriteWhole(root + ".hidden", "");
    WriteWhole(root + ".hdir/y", "");
  }
};

TEST(DirSearch, WalksDepthFirstWithEveryCallback) {
  Tree t;
  Log log;
  TDirSearch search;
  ASSERT_EQ(WalkAll(t.root.c_str(), &log, 1, &search), 1);
  ASSERT_EQ(log.lines.size(), 4u);
  const size_t enter = IndexOf(log.lines, "enter " + t.root + "a/");
  ASSERT_LT(enter, log.lines.size());
  EXPECT_EQ(log.lines[enter + 1], "file " + t.root + "a/ x 0");
  EXPECT_EQ(log.lines[enter + 2], "exit " + t.root + "a/");
  EXPECT_LT(IndexOf(log.lines, "file " + t.root + " f 0"), log.lines.size());
  EXPECT_EQ(search.done, 0);
  EXPECT_EQ(search.skippedCount, 0u);
  EXPECT_EQ(search.rootFrame, nullptr);
  EXPECT_EQ(search.curFrame, nullptr);
}

TEST(DirSearch, RecursionOffReportsFoldersAsEntries) {
  Tree t;
  for (uint8_t flag : {uint8_t{0}, uint8_t{2}}) {
    Log log;
    EXPECT_EQ(WalkAll(t.root.c_str(), &log, flag), 1);
    ASSERT_EQ(log.lines.size(), 2u) << int(flag);
    EXPECT_LT(IndexOf(log.lines, "file " + t.root + " a 1"), 2u);
    EXPECT_LT(IndexOf(log.lines, "file " + t.root + " f 0"), 2u);
  }
}

TEST(DirSearch, RefusedFolderIsNeitherOpenedNorExited) {
  Tree t;
  Log log;
  log.enterAnswer = 0;
  EXPECT_EQ(WalkAll(t.root.c_str(), &log), 1);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_LT(IndexOf(log.lines, "enter " + t.root + "a/"), 2u);
  EXPECT_LT(IndexOf(log.lines, "file " + t.root + " f 0"), 2u) << "the parent goes on";
}

TEST(DirSearch, FileAnswerTwoStopsTheWalk) {
  Tree t;
  Log log;
  log.stopAt = "x";
  TDirSearch search;
  EXPECT_EQ(WalkAll(t.root.c_str(), &log, 1, &search), 1);
  EXPECT_EQ(search.done, 1);
  EXPECT_EQ(search.curFrame, nullptr);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "file " + t.root + "a/ x 0") << "no folder-exit call follows a stop";
  EXPECT_EQ(IndexOf(log.lines, "exit " + t.root + "a/"), log.lines.size());
}

TEST(DirSearch, StartFolderThatCannotBeOpened) {
  TempDir dir;
  Log log;
  EXPECT_EQ(WalkAll((dir / "missing/").c_str(), &log), 0);
  EXPECT_TRUE(log.lines.empty());
  WriteWhole(dir / "plain", "p");
  EXPECT_EQ(WalkAll((dir / "plain").c_str(), &log), 0);
  EXPECT_TRUE(log.lines.empty());
}

// Without the trailing '/' each name is appended to the start path as it
// is, so the entries are looked up under names that do not exist.
TEST(DirSearch, StartPathWithoutSeparator) {
  Tree t;
  const std::string start = t.dir / "r";
  Log log;
  EXPECT_EQ(WalkAll(start.c_str(), &log), 1);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_LT(IndexOf(log.lines, "file " + start + " ra 0"), 2u);
  EXPECT_LT(IndexOf(log.lines, "file " + start + " rf 0"), 2u);
}

TEST(DirSearch, NullStartPathWalksTheRoot) {
  Log log;
  TDirSearch search;
  search.recursion = 0;
  search.onFile = [](const char* folder, DirEntry*, void* user) -> int64_t {
    static_cast<Log*>(user)->lines.push_back(folder);
    return 2;
  };
  search.userData = &log;
  EXPECT_EQ(search.Walk(), 1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "/");
}

TEST(DirSearch, EntryRecordSplitsSizeAndTimes) {
  TempDir dir;
  const std::string root = dir / "";
  const std::string big = root + "big";
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const off_t size = (off_t{4} << 30) + 7;  // sparse: takes no room
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  struct timeval times[2] = {{1000000001, 0}, {1700000002, 0}};
  ASSERT_EQ(utimes(big.c_str(), times), 0);
  DirEntry seen{};
  TDirSearch search;
  search.startPath = root.c_str();
  search.userData = &seen;
  search.onFile = [](const char*, DirEntry* e, void* user) -> int64_t {
    *static_cast<DirEntry*>(user) = *e;
    return 0;
  };
  ASSERT_EQ(search.Walk(), 1);
  EXPECT_STREQ(seen.name, "big");
  EXPECT_EQ(seen.attributes, 0u);
  EXPECT_EQ(seen.sizeHigh, 1u);
  EXPECT_EQ(seen.sizeLow, 7u);
  EXPECT_EQ(seen.lastAccessLow, 1000000001u);
  EXPECT_EQ(seen.lastWriteLow, 1700000002u);
  EXPECT_EQ(seen.lastAccessHigh, 0u);
  EXPECT_NE(seen.creationLow, 0u);
}

// A tree deeper than the path buffer: the folders whose paths would not fit
// are left out (and counted) instead of being written past the buffer, and
// the rest of the walk goes on.
TEST(DirSearch, PathsThatDoNotFitAreLeftOut) {
  TempDir dir;
  const std::string part(200, 'd');
  std::string path = dir / "";
  const std::string root = path;
  for (int level = 0; level < 6; ++level) {
    path += part + "/";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
    WriteWhole(path + "leaf", "l");
  }
  WriteWhole(root + "top", "t");
  Log log;
  TDirSearch search;
  EXPECT_EQ(WalkAll(root.c_str(), &log, 1, &search), 1);
  EXPECT_GE(search.skippedCount, 1u);
  EXPECT_LT(log.longestPath, zav::kDirSavedPathBytes);
  EXPECT_LT(IndexOf(log.lines, "file " + root + " top 0"), log.lines.size());
  size_t leaves = 0, enters = 0, exits = 0;
  for (const std::string& line : log.lines) {
    if (line.find(" leaf 0") != std::string::npos) ++leaves;
    if (line.rfind("enter ", 0) == 0) ++enters;
    if (line.rfind("exit ", 0) == 0) ++exits;
  }
  EXPECT_EQ(enters, exits);
  EXPECT_EQ(leaves, enters) << "each folder entered reports its leaf";
  EXPECT_LT(enters, 6u);
}

// A link to a folder is an entry of its own folder and is not entered:
// two links back to the folder (an endless tree if followed) and one to a
// folder outside the tree are reported once each, as non-folders.
TEST(DirSearch, LinksToFoldersAreReportedNotEntered) {
  TempDir dir;
  const std::string root = dir / "d/";
  const std::string outside = dir / "outside/";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteWhole(outside + "secret", "s");
  ASSERT_EQ(symlink(".", (root + "s1").c_str()), 0);
  ASSERT_EQ(symlink(".", (root + "s2").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "out").c_str()), 0);
  WriteWhole(root + "f", "f");
  Log log;
  EXPECT_EQ(WalkAll(root.c_str(), &log), 1);
  std::vector<std::string> sorted = log.lines;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::string> expected = {"file " + root + " f 0", "file " + root + " out 0",
                                             "file " + root + " s1 0", "file " + root + " s2 0"};
  EXPECT_EQ(sorted, expected);
}

TEST(DirSearch, BaseMethodTable) {
  zav::TSearchBase base{0, &zav::SearchBaseMethods};
  EXPECT_EQ(base.methods->Walk(&base), 0);
  EXPECT_EQ(base.methods->Reserved(&base, 1, 2), 0);
}

}  // namespace

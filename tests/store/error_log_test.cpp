// The error log: its settings, the entry format, the date line and the
// rate limit of 20 entries per second under a fake clock; the root table.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

using zav_test::Count;
using zav_test::FakeLogClock;
using zav_test::StoreTest;

class ErrorLogTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = zav::NewStoreFile();
    ASSERT_NE(store_, nullptr);
    store_->bLog = 1;
    store_->LogPath = log_.data();
  }
  void TearDown() override {
    zav::DestroyStoreFile(store_);
    StoreTest::TearDown();
  }
  // One report with the given last status.
  void Report(int32_t status, int64_t site) {
    UlmarLastStatus = status;
    (void)store_->Error(site);
  }
  zav::TUlmarLL* store_ = nullptr;
};

TEST_F(ErrorLogTest, LogOffWritesNothingAnywhere) {
  store_->bLog = 0;
  const std::string out = zav_test::Capture(1, [&] { Report(7, 41); });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(LogExists());
}

TEST_F(ErrorLogTest, NoLogPathPrintsTheSiteOnEveryReport) {
  const std::string empty;
  for (char* path : {static_cast<char*>(nullptr), const_cast<char*>(empty.c_str())}) {
    store_->LogPath = path;
    const std::string out = zav_test::Capture(1, [&] {
      Report(7, 41);
      Report(7, 42);
    });
    EXPECT_EQ(out, "Log is not opened!, error on Line 41\nLog is not opened!, error on Line 42\n");
  }
  EXPECT_FALSE(LogExists());
}

// The log is its owner's alone and never reached through a symbolic link:
// a link planted at the log's path leaves its target as it was.
TEST_F(ErrorLogTest, TheLogIsMadeForItsOwnerAndNeverFollowsALink) {
  Report(9, 1);
  struct stat st {};
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(unlink(log_.c_str()), 0);
  const std::string target = log_ + ".elsewhere";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), log_.c_str()), 0);
  Report(9, 2);
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
  unlink(log_.c_str());
  unlink(target.c_str());
}

TEST_F(ErrorLogTest, EntryHasStatusSiteThreadDateAndFile) {
  ASSERT_EQ(store_->TakeFileName("/data/shop.ulm"), 1);
  Report(9, 312);
  const std::string text = LogText();
  EXPECT_EQ(text.rfind("LL Error: 9, Line: 312, Thread: ", 0), 0u) << text;
  EXPECT_NE(text.find(", date: 07-02-2025 14:05:09\n    file: /data/shop.ulm\n"), std::string::npos)
      << text;
}

TEST_F(ErrorLogTest, SystemErrorShowsTheSavedErrnoAndNoFileLineWithoutName) {
  store_->SysErrno = 13;
  Report(zav::kUlmarSystemError, 77);
  const std::string text = LogText();
  EXPECT_EQ(text.rfind("LL System error: 13, Line: 77, Thread: ", 0), 0u) << text;
  EXPECT_EQ(text.find("file:"), std::string::npos);
  EXPECT_EQ(Count(text, "\n"), 1u);
}

TEST_F(ErrorLogTest, DatePadsToTwoDigitsAndWritesTheYearInFull) {
  FakeLogClock::Local = {99, 11, 0, 31, 0, 0, 0, 0};  // 31 December 1999, midnight
  Report(7, 1);
  EXPECT_NE(LogText().find("date: 31-11-1999 00:00:00\n"), std::string::npos) << LogText();
  FakeLogClock::Local = {125, 2, 5, 7, 14, 5, 9, 0};
}

TEST_F(ErrorLogTest, TwentyEntriesPerSecondThenTheSummaryAtTheNextSecond) {
  for (int i = 0; i < 25; ++i) Report(7, 100 + i);
  std::string text = LogText();
  EXPECT_EQ(Count(text, "LL Error: 7,"), 20u);
  EXPECT_NE(text.find("Line: 119,"), std::string::npos);
  EXPECT_EQ(text.find("Line: 120,"), std::string::npos);
  EXPECT_EQ(text.find("suppressed"), std::string::npos);  // silence keeps the count unwritten
  FakeLogClock::Second += 3;
  Report(7, 500);
  text = LogText();
  const std::string line = "LL Error: suppressed 5 errors in prior second (rate-limited)\n";
  const size_t summary = text.find(line);
  ASSERT_NE(summary, std::string::npos) << text;
  EXPECT_EQ(text.find("LL Error: 7, Line: 500,"), summary + line.size());  // summary first
  EXPECT_EQ(Count(text, "suppressed"), 1u);
}

TEST_F(ErrorLogTest, NoSummaryAfterASecondWithinTheLimit) {
  for (int i = 0; i < 20; ++i) Report(7, i);
  FakeLogClock::Second += 1;
  Report(7, 99);
  const std::string text = LogText();
  EXPECT_EQ(text.find("suppressed"), std::string::npos);
  EXPECT_EQ(Count(text, "LL Error: 7,"), 21u);
}

TEST_F(ErrorLogTest, AnUnopenableLogDropsTheEntryButCountsIt) {
  const std::string folder = dir_ + "/a_folder";
  std::filesystem::create_directory(folder);
  store_->LogPath = const_cast<char*>(folder.c_str());  // a folder cannot be opened for writing
  Report(7, 1);
  EXPECT_EQ(zav::g_UlmarLogLimiter.LogCount, 1);
}

TEST_F(ErrorLogTest, AppendEntryKeepsTheValuesInCallOrder) {
  zav::TUlmar& base = *store_;
  EXPECT_EQ(base.RootTable, nullptr);
  for (uint64_t v : {11u, 22u, 33u}) EXPECT_EQ(base.AppendEntry(v), zav::kUlmarOk);
  ASSERT_EQ(base.RootCount, 3u);
  EXPECT_EQ(base.RootTable[0], 11u);
  EXPECT_EQ(base.RootTable[1], 22u);
  EXPECT_EQ(base.RootTable[2], 33u);
}

TEST_F(ErrorLogTest, BaseAnswersOfTheVirtualOperations) {
  struct BaseOnly : zav::TUlmar {};
  BaseOnly base;
  int64_t flag = 7;
  uint64_t out = 0;
  EXPECT_EQ(base.ReservedOp0(1, 0), zav::kUlmarOk);
  EXPECT_EQ(base.ReservedOp1(1, 2), zav::kUlmarNotProvided);
  EXPECT_EQ(base.IsPageEncrypted(1, &flag), zav::kUlmarOk);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(base.Open("x"), zav::kUlmarNotProvided);
  EXPECT_EQ(base.Create("x"), zav::kUlmarNotProvided);
  EXPECT_EQ(base.Close(), zav::kUlmarNotProvided);
  EXPECT_EQ(base.GetPageTail(&out), zav::kUlmarNotProvided);
  EXPECT_EQ(base.WriteRoots(nullptr, 0), zav::kUlmarOk);
  UlmarLastStatus = 0;
  EXPECT_EQ(base.AllocPage(), 0u);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarNotProvided);
  UlmarLastStatus = 0;
  EXPECT_EQ(base.ReadCPage(1, nullptr), nullptr);
  EXPECT_EQ(UlmarLastStatus, zav::kUlmarNotProvided);
  EXPECT_EQ(base.ListHeaderSize, 132u);
  base.SetListHeaderSize(8);
  EXPECT_EQ(base.ListHeaderSize, 132u);
  base.SetListHeaderSize(9);
  EXPECT_EQ(base.ListHeaderSize, 164u);
  EXPECT_EQ(store_->GetPageTail(&out), zav::kUlmarOk);
  EXPECT_EQ(out, 32u);
}

}  // namespace

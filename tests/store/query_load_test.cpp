// LOAD CLASS: the image path it reads in the connection's class folder,
// the admission every image must pass, a module already registered under
// the source path, and the statements that name no class.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exec/executive.h"
#include "exec/modules.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "tests/exec/object_test_util.h"
#include "tests/fd_capture.h"
#include "tests/store/store_test_util.h"

namespace {

// The two hooks below are plain function pointers with no context argument, so they reach the
// running fixture through these globals, which SetUp points at its vectors and TearDown sets back
// to null.
std::vector<std::string>* g_Errors = nullptr;
std::vector<std::string>* g_Admitted = nullptr;
// Admit's answer. The fixture does not reset it, so a test whose image gets as far as admission
// sets it first.
int64_t g_Answer = 0;

int64_t CaptureError(zav::TExprParser*, const char* message) {
  if (g_Errors != nullptr) g_Errors->push_back(message);
  return 3;
}

int64_t Admit(const char* name, const char* imagePath, const char* image, int64_t length) {
  // The image is read up to its first zero byte and length is ignored, so a match with "|bytes"
  // also needs a zero right after the loaded bytes.
  if (g_Admitted != nullptr) g_Admitted->push_back(std::string(imagePath) + "|" + std::string(image));
  (void)name;
  (void)length;
  return g_Answer;
}

zav::StoreText Text(const std::string& s) { return zav::StoreText{s.c_str(), s.size()}; }

class LoadClassTest : public zav_test::StoreTest {
 protected:
  LoadClassTest() : e({{object_test::ClassPlan("Row", 48, {zav::kTypeInt})}}) {}
  void SetUp() override {
    StoreTest::SetUp();
    folder_ = dir_ + "/classes";
    // On a POSIX file system these backslashes are ordinary characters: the image is one file in
    // dir_ with a long name, and no folder has to be created.
    image_ = folder_ + "\\Bin\\Point.bin";
    (void)zav_test::Capture(1, [&] {
      handle_ = zav::OpenWithBusyWait(Text(Path("q.ulm")), Text(folder_), Text(Path("store.log")), 0);
    });
    ASSERT_NE(handle_, 0);
    parser_ = zav::NewQueryParser();
    ASSERT_NE(parser_, nullptr);
    // Hooked errors land in errors_, while texts such as the load failure are printed and come
    // back from Run; the tests check the two apart.
    parser_->errorHook = &CaptureError;
    g_Errors = &errors_;
    g_Admitted = &admitted_;
    kept_ = zav::g_QueryClassServices;
    zav::g_QueryClassServices = zav::QueryClassServices{nullptr, &Admit};
  }
  void TearDown() override {
    zav::g_QueryClassServices = kept_;
    g_Errors = nullptr;
    g_Admitted = nullptr;
    std::remove(image_.c_str());
    parser_->ResetRunMemory();
    zav::TQueryParser::Destroy(parser_);
    if (zav::ConnectionFromHandle(handle_) != nullptr) (void)zav_test::Capture(1, [&] { zav::CorvClose(handle_); });
    zav::curConnection = nullptr;
    StoreTest::TearDown();
  }
  // Runs the statement text: what it printed.
  std::string Run(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    parser_->ResetRunMemory();
    return zav_test::Capture(1, [&] { parser_->Parse(copy.data(), text.size()); });
  }
  void WriteImage(const std::string& bytes) {
    std::ofstream out(image_, std::ios::binary);
    out << bytes;
  }

  object_test::Executive e;
  zav::ConnectionHandle handle_ = 0;
  zav::TQueryParser* parser_ = nullptr;
  zav::QueryClassServices kept_ = {};
  std::string folder_;
  std::string image_;
  std::vector<std::string> errors_;
  std::vector<std::string> admitted_;
};

TEST_F(LoadClassTest, TheImageOfTheClassFolderIsAskedForAndARefusalLoadsNothing) {
  WriteImage("bytes");
  g_Answer = 0;
  const uint64_t modules = e.exec()->ModuleCount;
  EXPECT_EQ(Run("LOAD CLASS Point;"), "Coudln' load Point");
  EXPECT_EQ(admitted_, std::vector<std::string>{image_ + "|bytes"});
  EXPECT_EQ(e.exec()->ModuleCount, modules);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(LoadClassTest, AMissingImageIsReportedWithoutAsking) {
  // The text printed equals that of a refusal, so the empty admitted_ is what shows that the file
  // was looked for before Admit was called.
  EXPECT_EQ(Run("LOAD CLASS Point;"), "Coudln' load Point");
  EXPECT_TRUE(admitted_.empty());
}

TEST_F(LoadClassTest, AModuleOfTheSourcePathIsNotLoadedAgain) {
  WriteImage("bytes");
  g_Answer = 1;
  const std::string source = folder_ + "\\Point.zav";
  zav::ModuleRecord& m = e.exec()->ModuleTable[0];
  const char* name = m.name;
  // The table entry only borrows source's characters, so the old name goes back before source goes
  // out of scope.
  m.name = source.c_str();
  const uint64_t modules = e.exec()->ModuleCount;
  EXPECT_EQ(Run("LOAD CLASS Point; LOAD CLASS Point;"), "");
  // Both statements pass through Admit, so admission comes before the look for a registered
  // module; the module count stays as it was.
  EXPECT_EQ(admitted_.size(), 2u);
  EXPECT_EQ(e.exec()->ModuleCount, modules);
  m.name = name;
}

TEST_F(LoadClassTest, WithoutAClassFolderOrAClassNameNothingIsRead) {
  EXPECT_EQ(Run("LOAD;"), "");
  EXPECT_EQ(errors_, std::vector<std::string>{"Incorrect corvane syntax"});
  char* folder = zav::curConnection->classDir;
  // Only the pointer is taken away; it is put back below, so that TearDown closes the connection
  // with the folder it was opened with.
  zav::curConnection->classDir = nullptr;
  EXPECT_EQ(Run("LOAD CLASS Point;"), "Class path is not set");
  zav::curConnection->classDir = folder;
  zav::StoreConnection* connection = zav::curConnection;
  zav::curConnection = nullptr;
  EXPECT_EQ(zav::LoadQueryClass(parser_), 0);
  zav::curConnection = connection;
  // A class folder and name too long for their room load nothing.
  errors_.clear();
  EXPECT_EQ(Run("LOAD CLASS " + std::string(1100, 'p') + ";"), "Coudln' load " + std::string(1100, 'p'));
  EXPECT_TRUE(admitted_.empty());
}

}  // namespace

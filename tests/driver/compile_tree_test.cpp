// The compile-only tree: the passes over the list in shared and isolated
// mode, the residue, the summary and the image folders. The run-script path
// is replaced by a stand-in compiler: a file compiles unless it says
// "broken", and a line "needs NAME" makes it wait until NAME.zav has been
// loaded into the shared executive.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/memory.h"
#include "tests/driver/compile_lines.h"
#include "tests/driver/driver_test_util.h"

using namespace zav;
using driver_test::Capture;

namespace {

// Stems of the files that compiled in shared mode, such as "a" for /tmp/.../a.zav. A "needs" line
// is looked up here.
std::set<std::string> g_loaded;
std::vector<std::string> g_runs;

// The verdict goes out through g_EngineSettings.compileOnlyOk; the return value is 0 for a failed
// compile too. A path that cannot be opened reads as empty text and so counts as a good compile.
int64_t StandInRunner(const char* path, int64_t isMain, int64_t, int64_t*) {
  g_runs.push_back(path);
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  bool ok = s.str().find("broken") == std::string::npos;
  std::stringstream lines(s.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("needs ", 0) != 0) continue;
    // One unmet need fails the whole file, as nothing sets ok back to true. In isolated mode (1)
    // every need is unmet, whatever g_loaded holds; in shared mode "needs a" passes once "a" is in
    // the set.
    if (g_EngineSettings.compileOnlyMode == 1 || g_loaded.count(line.substr(6)) == 0) ok = false;
  }
  // Only a success in shared mode counts as loaded. A failed file stays out of the set, so the
  // files that need it keep failing as well.
  if (ok && g_EngineSettings.compileOnlyMode == 2)
    g_loaded.insert(std::filesystem::path(path).stem().string());
  g_EngineSettings.compileOnlyOk = ok ? 1 : 0;
  (void)isMain;
  return 0;
}

class CompileTreeTest : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/zav_compile_tree_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    DriverModuleInit();
    g_DriverServices.RunScriptFile = StandInRunner;
    // Both records are globals that outlive a test. An "a" left over from an earlier test would
    // satisfy "needs a" on the first pass and hide the retry.
    g_loaded.clear();
    g_runs.clear();
    // A value inherited from the calling shell could otherwise switch the shared-mode tests to
    // isolated mode.
    unsetenv("ZAV_COMPILE_ONLY_ISOLATED");
  }
  void TearDown() override {
    DriverServicesReset();
    unsetenv("ZAV_COMPILE_ONLY_ISOLATED");
    std::filesystem::remove_all(dir);
  }
  // Creates missing parent folders, so names like "lib/a.zav" work, and returns the full path. The
  // temporary stream closes at the end of its statement, so the text is on disk before a caller
  // uses the path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The tree's standard output; its result in *result.
  std::string Tree(const std::string& script, const char* list, int64_t* result) {
    return Capture(1, [&] { *result = CompileTree(script.c_str(), list); });
  }
};

TEST_F(CompileTreeTest, ADashListCompilesTheScriptAlone) {
  const std::string main = Write("main.zav", "");
  int64_t result = -1;
  EXPECT_EQ(Tree(main, "-", &result), "[compile-only] OK " + main + "\n[compile-only] 1 compiled, 0 failed\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_EngineSettings.recompile, 1);
  EXPECT_EQ(g_EngineSettings.compileOnlyMode, 2);
  EXPECT_EQ(g_EngineSettings.compileOnlyListed, 0);  // the script links for no one
  // A null list must print the same as "-".
  std::string out = Tree(main, nullptr, &result);
  EXPECT_EQ(out, "[compile-only] OK " + main + "\n[compile-only] 1 compiled, 0 failed\n");
}

TEST_F(CompileTreeTest, SharedModeRetriesUntilTheModulesItNeedsAreLoaded) {
  const std::string main = Write("main.zav", "");
  const std::string b = Write("b.zav", "needs a\n");
  const std::string a = Write("a.zav", "");
  // b is listed before the a it needs. Pass 1 fails b, then loads a; pass 2 retries b alone and
  // succeeds. The summary counts final outcomes, main + a + b = 3 compiled, so b's first failure
  // is not in it.
  const std::string list = Write("list.txt", b + "\n" + a + "\n");
  int64_t result = -1;
  const std::string out = Tree(main, list.c_str(), &result);
  EXPECT_EQ(out, "[compile-only] OK " + main + "\n" +
                     "[compile-only] FAILED " + b + "\n" +
                     "[compile-only] OK " + a + "\n" +
                     "[compile-only] pass 1: 1 compiled, 1 pending\n" +
                     "[compile-only] OK " + b + "\n" +
                     "[compile-only] pass 2: 1 compiled, 0 pending\n" +
                     "[compile-only] 3 compiled, 0 failed\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_EngineSettings.compileOnlyListed, 2);  // the script links for the listed files
}

TEST_F(CompileTreeTest, IsolatedModeMakesOnePass) {
  setenv("ZAV_COMPILE_ONLY_ISOLATED", "1", 1);
  const std::string main = Write("main.zav", "");
  const std::string b = Write("b.zav", "needs a\n");
  const std::string a = Write("a.zav", "");
  // The last line has no newline and must still be read. Although a compiles, isolated mode loads
  // nothing, so b could not succeed on a later pass either.
  const std::string list = Write("list.txt", b + "\n" + a);
  int64_t result = -1;
  const std::string out = Tree(main, list.c_str(), &result);
  EXPECT_EQ(out, "[compile-only] OK " + main + "\n" +
                     "[compile-only] FAILED " + b + "\n" +
                     "[compile-only] OK " + a + "\n" +
                     "[compile-only] pass 1: 1 compiled, 1 pending\n" +
                     "[compile-only] RESIDUE " + b + "\n" +
                     "[compile-only] 2 compiled, 1 failed\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_EngineSettings.compileOnlyMode, 1);
}

TEST_F(CompileTreeTest, AnIsolatedValueOtherThanOneIsSharedMode) {
  setenv("ZAV_COMPILE_ONLY_ISOLATED", "yes", 1);
  const std::string main = Write("main.zav", "");
  int64_t result = -1;
  (void)Tree(main, "-", &result);
  EXPECT_EQ(g_EngineSettings.compileOnlyMode, 2);
}

// x never loads, so y's need stays unmet. Pass 1 compiles 0 files and a second pass would meet the
// same state. The 3 failures are main, x and y, but main gets no RESIDUE line because it is not a
// list entry. Its failure does not stop the list from being worked through.
TEST_F(CompileTreeTest, APassWithoutProgressEndsThePassesAndLeavesResidue) {
  const std::string main = Write("main.zav", "broken");
  const std::string x = Write("x.zav", "broken");
  const std::string y = Write("y.zav", "needs x\n");
  const std::string list = Write("list.txt", x + "\n" + y + "\n");
  int64_t result = -1;
  const std::string out = Tree(main, list.c_str(), &result);
  EXPECT_EQ(out, "[compile-only] FAILED " + main + "\n" +
                     "[compile-only] FAILED " + x + "\n" +
                     "[compile-only] FAILED " + y + "\n" +
                     "[compile-only] pass 1: 0 compiled, 2 pending\n" +
                     "[compile-only] RESIDUE " + x + "\n" +
                     "[compile-only] RESIDUE " + y + "\n" +
                     "[compile-only] 0 compiled, 3 failed\n");
  EXPECT_EQ(result, 1);
  // The script is compiled once, never retried.
  EXPECT_EQ(std::count(g_runs.begin(), g_runs.end(), main), 1);
}

TEST_F(CompileTreeTest, ListLinesAreTrimmedAndCommentsSkipped) {
  const std::string main = Write("main.zav", "");
  const std::string a = Write("lib/a.zav", "");
  const std::string b = Write("lib/b.zav", "");
  // Covers a comment with a carriage return, an empty line, a line of blanks, a path with blanks
  // and a carriage return around it, an indented comment that names b, and b between tabs.
  const std::string list = Write("list.txt", "# header\r\n\n  \t\n  " + a + " \r\n\t# " + b + "\n\t" + b + "\t \n");
  int64_t result = -1;
  const std::string out = Tree(main, list.c_str(), &result);
  EXPECT_EQ(out, "[compile-only] OK " + main + "\n" +
                     "[compile-only] OK " + a + "\n" +
                     "[compile-only] OK " + b + "\n" +
                     "[compile-only] pass 1: 2 compiled, 0 pending\n" +
                     "[compile-only] 3 compiled, 0 failed\n");
  // Exact paths in list order, once each: an untrimmed path or a comment taken as an entry would
  // show up here.
  EXPECT_EQ(g_runs, (std::vector<std::string>{main, a, b}));
}

TEST_F(CompileTreeTest, AListOfOnlyCommentsIsLikeADash) {
  const std::string main = Write("main.zav", "");
  const std::string list = Write("list.txt", "\n  # one\r\n\t#two\n\n");
  int64_t result = -1;
  // With no entries left there is no "pass" line at all, just the script and the summary.
  EXPECT_EQ(Tree(main, list.c_str(), &result), "[compile-only] OK " + main + "\n[compile-only] 1 compiled, 0 failed\n");
  EXPECT_EQ(result, 0);
}

TEST_F(CompileTreeTest, AMissingFileFailsWithoutACompile) {
  const std::string main = Write("main.zav", "");
  const std::string list = Write("list.txt", dir + "/gone.zav");
  int64_t result = -1;
  const std::string out = Tree(main, list.c_str(), &result);
  EXPECT_NE(out.find("[compile-only] FAILED " + dir + "/gone.zav\n"), std::string::npos);
  EXPECT_EQ(g_runs, (std::vector<std::string>{main}));
  EXPECT_EQ(result, 1);
}

TEST_F(CompileTreeTest, AnUnreadableListEndsAfterTheScript) {
  const std::string main = Write("main.zav", "");
  int64_t result = -1;
  const std::string missing = dir + "/nolist.txt";
  // The script is compiled before the list is opened, so its OK line comes first. No summary
  // follows, and the result is 1 even though the script compiled.
  EXPECT_EQ(Tree(main, missing.c_str(), &result),
            "[compile-only] OK " + main + "\n[compile-only] cannot read the list " + missing + "\n");
  EXPECT_EQ(result, 1);
}

TEST_F(CompileTreeTest, ProductionModeCompilesNothing) {
  const std::string main = Write("main.zav", "");
  g_EngineSettings.binMode = kBinModeProduction;
  int64_t result = -1;
  EXPECT_EQ(Tree(main, "-", &result), "[compile-only] not allowed in PRODUCTION mode\n");
  EXPECT_EQ(result, 1);
  // The refusal comes before the script itself, not just before the list.
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(CompileTreeTest, EachFileGetsItsImageFolderFirst) {
  const std::string a = Write("sub/a.zav", "");
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  int64_t ok = 0;
  (void)Capture(1, [&] { ok = CompileOneFile(a.c_str(), 1); });
  EXPECT_EQ(ok, 1);
  struct stat info = {};
  ASSERT_EQ(stat((dir + "/sub/Bin").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The folder is requested as 0755 and the process mask takes bits away: 022 leaves 0755, 077
  // leaves 0700. Masking with 0777 drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
}

// Without the stand-in the real runner compiles: a file that compiles is
// OK and gets its image, one with an error fails and gets none.
TEST_F(CompileTreeTest, TheRealRunnerCompilesEachFile) {
  DriverServicesReset();
  SetExeDir(ZAV_DATA_DIR "/");  // the compiler's instruction tables
  EngineQuietFlag = 1;
  const std::string main = Write("main.zav", "void main() { }\n");
  const std::string bad = Write("lib/bad.zav", "void f() {\n");
  const std::string list = Write("list.txt", bad + "\n");
  int64_t result = -1;
  std::string out;
  // Two nested captures: the outer one takes standard error, while Tree takes standard output
  // inside it.
  const std::string err = Capture(2, [&] { out = Tree(main, list.c_str(), &result); });
  EngineQuietFlag = 0;
  // Times differ from run to run, so the output is compared with marks in their place.
  EXPECT_EQ(driver_test::MaskRun(out),
            driver_test::kCompileLines + "[compile-only] OK " + main + "\n" +
                "Compilation started, @TIME@\nCompilation finished, @TIME@\nSyntax phase:@ELAPSED@\n"
                "[compile-only] FAILED " + bad + "\n[compile-only] pass 1: 0 compiled, 1 pending\n"
                "[compile-only] RESIDUE " + bad + "\n[compile-only] 1 compiled, 1 failed\n");
  // The messages are matched exactly as the compiler spells them, with the path and line of the
  // error.
  EXPECT_EQ(err, "Some blok is not closed, '}' forgotten? " + bad + ":1\nCompilation unsuccesful\n");
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(std::filesystem::exists(dir + "/Bin/main.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/lib/Bin/bad.bin"));
}

// Uses no fixture, so it resets the services itself before calling through them.
TEST(BinPathOf, TheImageLivesInTheBinFolderBesideTheScript) {
  DriverServicesReset();
  struct Row {
    // The rows cover both kinds of separator, a script directly under the root, another extension,
    // and a name without a dot, where "bin" is joined straight on: "name" gives "namebin".
    const char* script;
    const char* image;
  } rows[] = {{"dir/x.zav", "dir/Bin/x.bin"}, {"dir/x.tls", "dir/Bin/x.bin"}, {"/a/b/name", "/a/b/Bin/namebin"},
              {"d\\w.zav", "d\\Bin\\w.bin"}, {"/x.zav", "/Bin/x.bin"}};
  for (const Row& row : rows) {
    char* image = g_DriverServices.BinPathOf(row.script);
    EXPECT_STREQ(image, row.image) << row.script;
    // The caller owns the returned block. The check above is an EXPECT, so a mismatch still
    // reaches this release.
    PgFreeSized(image);
  }
}

}  // namespace

// The application-bundle start: which starts it takes, the start script
// from zav_start, the working folder, the cache folder, and the zav_env
// file with its refusals of invalid and secret-looking names; and a real
// start of zav copied into a bundle layout.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/driver_test_util.h"
#include "tests/driver/image_test_util.h"

using namespace zav;
using driver_test::Capture;
using driver_test::CommandLine;
using image_test::ReadText;
using image_test::Scratch;
using image_test::WriteText;

namespace {

// Exercises a start from inside an application bundle, first through in-process calls and last
// through a forked copy of the real binary. The in-process tests build a bundle layout in a
// scratch folder, call the engine, then read back what it left in process-wide state: the working
// folder, the environment and g_EngineSettings. Since tests in one process share that state, the
// fixtures put back or clear what they touch. The forked test sets HOME and the output
// redirections in the child alone, and judges the run by exit status, captured text and folders
// made.
class BundleStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    g_EngineSettings = EngineSettings{};
    bundle = tmp / "Tool.app";
    // The trailing slash matters: tests append file names directly, and the engine's folder and
    // its length are compared with this string.
    app = bundle + "/Contents/Resources/App/";
    // This file is never created for the fixture's tests, so a start is judged here by the shape
    // of the path.
    exe = bundle + "/Contents/MacOS/zav";
    std::filesystem::create_directories(app);
    const char* home = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer from getenv. Empty stands for no
    // HOME to put back.
    if (home != nullptr) savedHome_ = home;
    setenv("HOME", (tmp / "home").c_str(), 1);
  }
  // Runs before the members are destroyed, so the process has left the bundle folder by the time
  // tmp goes.
  void TearDown() override {
    (void)chdir(saved_);
    if (savedHome_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", savedHome_.c_str(), 1);
    }
    g_EngineSettings = EngineSettings{};
  }
  // argc and argv go in as the command line and may come back replaced. The words live in line_,
  // so that they outlast this call.
  int64_t Start(std::vector<std::string> words, const std::string& exePath, int64_t* argc, char*** argv) {
    line_ = std::make_unique<CommandLine>(std::move(words));
    *argc = line_->argc();
    *argv = line_->argv();
    return AppBundleStartAt(exePath.c_str(), argc, argv);
  }
  std::string Cwd() {
    char now[4096];
    return getcwd(now, sizeof now) != nullptr ? now : "";
  }
  Scratch tmp;
  std::string bundle, app, exe;

 private:
  char saved_[4096];
  std::string savedHome_;
  std::unique_ptr<CommandLine> line_;
};

TEST_F(BundleStart, ADesktopStartRunsTheStartScriptInTheAppFolder) {
  // The trailing spaces, the carriage return and the second line must all vanish, leaving
  // main.zav.
  WriteText(app + "zav_start", std::string("main.zav  \r\nignored\n"));
  int64_t argc = 0;
  char** argv = nullptr;
  ASSERT_EQ(Start({"-psn_0_12345"}, exe, &argc, &argv), 1);
  EXPECT_EQ(argc, 2);
  // The caller's argv now points at the settings' own array, with the script's path in place of
  // the serial number word.
  EXPECT_EQ(argv, g_EngineSettings.bundleArgv);
  EXPECT_STREQ(argv[0], "zav");
  EXPECT_EQ(std::string(argv[1]), app + "main.zav");
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_EQ(Cwd() + "/", app);
  EXPECT_EQ(std::string(g_EngineSettings.bundleAppDir), app);
  EXPECT_EQ(g_EngineSettings.bundleAppDirLen, static_cast<int64_t>(app.size()));
  // The folder is named after the bundle without its .app ending. Nothing made tmp/home
  // beforehand, so the start creates the whole path.
  const std::string cache = tmp / "home/Library/Caches/Tool/";
  EXPECT_EQ(std::string(g_EngineSettings.bundleCacheDir), cache);
  EXPECT_EQ(g_EngineSettings.bundleCacheDirLen, static_cast<int64_t>(cache.size()));
  EXPECT_TRUE(std::filesystem::is_directory(cache));
}

TEST_F(BundleStart, StartsThatAreNotTaken) {
  WriteText(app + "zav_start", "main.zav\n");
  int64_t argc = 0;
  char** argv = nullptr;
  // An argument that is no process serial number.
  EXPECT_EQ(Start({"script.zav"}, exe, &argc, &argv), 0);
  // A serial number counts only when it is the sole argument. The refusal leaves argc at 3: the
  // program name and two words.
  EXPECT_EQ(Start({"-psn_1", "x"}, exe, &argc, &argv), 0);
  EXPECT_EQ(argc, 3);
  // No bundle around the executable.
  EXPECT_EQ(Start({}, tmp / "Tool/Contents/MacOS/zav", &argc, &argv), 0);
  // The .app ending is right here but the MacOS level is missing; the case before has the level
  // without the ending.
  EXPECT_EQ(Start({}, tmp / "Tool.app/Contents/zav", &argc, &argv), 0);
  // An empty first line, an empty file, no file.
  WriteText(app + "zav_start", "  \nmain.zav\n");
  EXPECT_EQ(Start({}, exe, &argc, &argv), 0);
  WriteText(app + "zav_start", "");
  EXPECT_EQ(Start({}, exe, &argc, &argv), 0);
  std::filesystem::remove(app + "zav_start");
  EXPECT_EQ(Start({}, exe, &argc, &argv), 0);
  // Must come before the successful start below: it shows that refused starts set no app folder
  // and did not change the working folder.
  EXPECT_EQ(g_EngineSettings.bundleAppDir, nullptr);
  EXPECT_NE(Cwd() + "/", app);
  // Without HOME the cache folder stays unset.
  WriteText(app + "zav_start", "main.zav");
  unsetenv("HOME");
  EXPECT_EQ(Start({}, exe, &argc, &argv), 1);
  EXPECT_EQ(g_EngineSettings.bundleCacheDir, nullptr);
  EXPECT_EQ(g_EngineSettings.bundleCacheDirLen, 0);
}

// Matching ignores case. TA_SECRETS is exempt only as a whole name, so TA_SECRETS2 is secret
// again.
TEST(ZavEnv, SecretNames) {
  const struct {
    const char* name;
    int64_t secret;
  } cases[] = {
      {"DB_PASSWORD", 1}, {"db_token", 1}, {"MY_SECRET_X", 1}, {"PWD", 1},       {"USER_LOGIN", 1},
      {"ApiKey", 1},      {"API_KEY_2", 1}, {"PWHASH", 1},     {"TA_SECRETS", 0}, {"ta_secrets", 0},
      {"TA_SECRETS2", 1}, {"PATH", 0},      {"APP_MODE", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretEnvName(c.name), c.secret) << c.name;
  // The letters are harmless, so length alone decides: 254 characters pass and 255 are treated as
  // secret.
  EXPECT_EQ(IsSecretEnvName(std::string(254, 'A').c_str()), 0);
  EXPECT_EQ(IsSecretEnvName(std::string(255, 'A').c_str()), 1);
}

class ZavEnvFile : public ::testing::Test {
 protected:
  void TearDown() override {
    // Old values are not saved, so a name that a new test loads has to be added here or it leaks
    // into later tests.
    for (const char* n : {"ZE_A", "ZE_B", "ZE_EMPTY", "1A", "TA_SECRETS", "ZE_KEEP", "ZE_QUOTED", "ZE_LAST", "ZE_CUT"})
      unsetenv(n);
  }
  // Returns what the load wrote to descriptor 2, standard error; an empty string means no
  // complaint.
  std::string Load(const std::string& text) {
    WriteText(tmp / "zav_env", text);
    const std::string folder = tmp.path() + "/";
    return Capture(2, [&] { LoadZavEnv(folder.c_str()); });
  }
  // The marker keeps a missing variable apart from one set to nothing, as ZE_EMPTY is.
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "<unset>";
  }
  Scratch tmp;
};

TEST_F(ZavEnvFile, LinesNamesAndRefusals) {
  setenv("ZE_KEEP", "old", 1);
  const std::string err = Load(
      "  ZE_A \t=  one two \r\n"
      "# ZE_B=comment\n"
      "ZE_B\n"
      "=novalue\n"
      "\n"
      "ZE_EMPTY=\n"
      "1A=x\n"
      "MY-VAR=x\n"
      "DB_PASSWORD=x\n"
      "db_token=x\n"
      "TA_SECRETS=x\n"
      "ZE_KEEP=new\n"
      "ZE_QUOTED=\"q\" # not a comment\n"
      "ZE_LAST=end");
  // Comments, lines without an equals sign and empty names are skipped silently; only invalid and
  // secret names are reported.
  EXPECT_EQ(err,
            "zav_env: 'MY-VAR' is not a valid name, skipped\n"
            "zav_env: 'DB_PASSWORD' names a secret - not taken from the bundle (use the app's login / keychain)\n"
            "zav_env: 'db_token' names a secret - not taken from the bundle (use the app's login / keychain)\n");
  EXPECT_EQ(Env("ZE_A"), "one two");
  EXPECT_EQ(Env("ZE_B"), "<unset>");
  EXPECT_EQ(Env("ZE_EMPTY"), "");
  // A leading digit is accepted, unlike the hyphen in MY-VAR.
  EXPECT_EQ(Env("1A"), "x");
  EXPECT_EQ(Env("DB_PASSWORD"), "<unset>");
  EXPECT_EQ(Env("TA_SECRETS"), "x");
  // A variable already in the environment wins over the file.
  EXPECT_EQ(Env("ZE_KEEP"), "old");
  EXPECT_EQ(Env("ZE_QUOTED"), "\"q\" # not a comment");
  EXPECT_EQ(Env("ZE_LAST"), "end");
}

TEST_F(ZavEnvFile, SixtyFourKilobytesAndOneMore) {
  std::string text = "ZE_A=1\n";
  // The first line takes 7 bytes and the tail 8, so the filler is 65521 and 7 + 65521 + 8 = 65536.
  // Starting with #, it reads as one comment line.
  text += std::string(65536 - text.size() - 8, '#') + "\nZE_B=22";  // exactly 65536 bytes
  ASSERT_EQ(text.size(), 65536u);
  EXPECT_EQ(Load(text), "");
  EXPECT_EQ(Env("ZE_A"), "1");
  EXPECT_EQ(Env("ZE_B"), "22");
  // Values already set are kept, so without these two calls the second load could not show what it
  // took.
  unsetenv("ZE_A");
  unsetenv("ZE_B");
  // The limit falls between 22 and 3. What is left looks like a complete ZE_B=22, though the file
  // says 223, so the line must not be loaded.
  EXPECT_EQ(Load(text + "3\nZE_CUT=x\n"), "zav_env: file over 64 KB, rest ignored\n");
  EXPECT_EQ(Env("ZE_A"), "1");
  EXPECT_EQ(Env("ZE_B"), "<unset>");  // the incomplete last line is dropped
  EXPECT_EQ(Env("ZE_CUT"), "<unset>");
  // A folder without zav_env is normal.
  EXPECT_EQ(Capture(2, [&] { LoadZavEnv((tmp.path() + "/none/").c_str()); }), "");
}

// zav itself copied into Tool.app/Contents/MacOS/ and started as from the
// desktop: it runs the App folder's start script with zav_env applied.
TEST(BundleStartRun, TheCopiedEngineStartsFromItsBundle) {
  Scratch tmp;
  const std::string macos = tmp / "Tool.app/Contents/MacOS";
  const std::string app = tmp / "Tool.app/Contents/Resources/App/";
  std::filesystem::create_directories(macos);
  std::filesystem::copy_file(ZAV_EXE, macos + "/zav");
  WriteText(app + "zav_start", "start.zav\n");
  WriteText(app + "zav_env", "GOOD_NAME=1\nBAD.NAME=2\nAPI_TOKEN=3\n");
  const std::string out = tmp / "out", err = tmp / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", (tmp / "home").c_str(), 1);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int r = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 125 and 126 differ from the status 1 expected of zav, so a failed redirection or exec cannot
    // pass for its result. _exit also keeps the child out of the test program's exit handlers.
    if (o < 0 || r < 0) _exit(125);
    dup2(o, 1);
    dup2(r, 2);
    const std::string exe = macos + "/zav";
    execl(exe.c_str(), exe.c_str(), "-psn_0_42", static_cast<char*>(nullptr));
    _exit(126);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The bundle holds no start script: the run reads the start script of
  // zav_start from the App folder, cannot, and counts the failure.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadText(err),
            "zav_env: 'BAD.NAME' is not a valid name, skipped\n"
            "zav_env: 'API_TOKEN' names a secret - not taken from the bundle (use the app's login / keychain)\n");
  // The full path in the message shows that the name in zav_start was resolved against the App
  // folder.
  EXPECT_EQ(ReadText(out), "Fatal Error: Couldn't read file to buffer: " + app +
                               "start.zav\nThe programm performed exit\n");
  // The cache folder is made even though the script could not be read.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "home/Library/Caches/Tool"));
}

}  // namespace

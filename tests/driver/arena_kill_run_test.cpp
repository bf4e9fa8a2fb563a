// The kill-point switch in the zav executable: a script runs rounds of
// writes and checkpoints on a journaled arena under ZAV_ARENA_KILL_AT=N,
// and a second script opens the arena afterwards. For every N until the
// rounds get through, the second run finds one round whole: the last one
// the first run reported as committed, or the one whose checkpoint it was
// making when it was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kSetup[] =
    "class A : public Arena {}\n"
    "A a = new A;\n"
    "int ok = a.Create(\"k.arena\", 1048576, 12, 16);\n"
    "int t = a.Alloc(128);\n"
    "a.SetRoot(t);\n"
    "int i = 0;\n"
    "while (i < 8) { a.WriteQ(t, 8 + 8 * i, i); i = i + 1; }\n"
    "print ok; print a.Close(); print \"\\n\";\n";

constexpr char kRounds[] =
    "class A : public Arena {}\n"
    "A a = new A;\n"
    "if (a.Open(\"k.arena\") == 0) { print \"no arena\\n\"; }\n"
    "int t = a.Root();\n"
    "int r = 1;\n"
    "while (r <= 3)\n"
    "{\n"
    "   int i = 0;\n"
    "   while (i < 8) { a.WriteQ(t, 8 + 8 * i, r * 1000 + i); i = i + 1; }\n"
    "   a.WriteQ(t, 0, r);\n"
    "   if (a.Checkpoint() == 1) { print \"committed \"; print r; print \"\\n\"; }\n"
    "   r = r + 1;\n"
    "}\n"
    "a.Close();\n"
    "print \"closed\\n\";\n";

// Prints "<opened> <round> <1 when every slot holds that round>".
constexpr char kCheck[] =
    "class A : public Arena {}\n"
    "A a = new A;\n"
    "print a.Open(\"k.arena\"); print \" \";\n"
    "int t = a.Root();\n"
    "int r = a.ReadQ(t, 0);\n"
    "int whole = 1;\n"
    "int i = 0;\n"
    "while (i < 8) { if (a.ReadQ(t, 8 + 8 * i) != r * 1000 + i) { whole = 0; } i = i + 1; }\n"
    "print r; print \" \"; print whole; print \"\\n\";\n"
    "a.Close();\n";

class ArenaKillRunTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zav_arena_kill_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    for (const auto& [file, text] : {std::pair{"setup.zav", kSetup}, {"rounds.zav", kRounds}, {"check.zav", kCheck}})
      std::ofstream(dir_ + "/" + file) << text;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // zav -quiet script in the folder; its standard output, and whether it
  // was killed.
  std::string Zav(const char* script, uint64_t killAt, bool* killed) {
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      unsetenv("ZAV_ARENA_KILL_AT");
      if (killAt != 0) setenv("ZAV_ARENA_KILL_AT", std::to_string(killAt).c_str(), 1);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int devnull = open("/dev/null", O_WRONLY);
      if (o < 0 || devnull < 0 || chdir(dir_.c_str()) != 0) _exit(125);
      dup2(o, 1);
      dup2(devnull, 2);
      execl(ZAV_EXE, ZAV_EXE, "-quiet", script, static_cast<char*>(nullptr));
      _exit(126);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(*killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << script << " status " << status;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Fresh() {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name.rfind("k.arena", 0) == 0) std::filesystem::remove(e.path());
    }
    bool killed = false;
    ASSERT_NE(Zav("setup.zav", 0, &killed).find("11\n"), std::string::npos);
  }

  std::string dir_;
};

// The last "committed <r>" line of a run's output, 0 when there is none.
uint64_t LastCommitted(const std::string& out) {
  uint64_t round = 0;
  for (size_t at = out.find("committed "); at != std::string::npos; at = out.find("committed ", at + 1))
    round = std::strtoull(out.c_str() + at + 10, nullptr, 10);
  return round;
}

TEST_F(ArenaKillRunTest, EveryKillPointOfAScriptsRoundsReopensAtAWholeCheckpoint) {
  uint64_t n = 1;
  for (; n < 1000; ++n) {
    SCOPED_TRACE("kill point " + std::to_string(n));
    Fresh();
    bool killed = false;
    const std::string out = Zav("rounds.zav", n, &killed);
    const uint64_t committed = LastCommitted(out);
    bool checkKilled = false;
    const std::string check = Zav("check.zav", 0, &checkKilled);
    uint64_t opened = 0, round = 0, whole = 0;
    const size_t last = check.rfind('\n', check.size() >= 2 ? check.size() - 2 : 0);  // the last line
    const char* line = check.c_str() + (last == std::string::npos ? 0 : last + 1);
    ASSERT_EQ(std::sscanf(line, "%lu %lu %lu", &opened, &round, &whole), 3) << check;
    ASSERT_EQ(opened, 1u) << check;
    EXPECT_EQ(whole, 1u) << "round " << round;
    if (!killed) {
      EXPECT_NE(out.find("closed\n"), std::string::npos);
      EXPECT_EQ(round, 3u);
      break;
    }
    EXPECT_TRUE(round == committed || round == committed + 1) << "round " << round << ", committed " << committed;
    if (HasFailure()) break;
  }
  EXPECT_LT(n, 1000u);
}

}  // namespace

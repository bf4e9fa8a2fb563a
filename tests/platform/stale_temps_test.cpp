// The sweep of the temporaries that writers killed half way left: which
// entries of a folder it removes and which it leaves, for a caller's own
// test of the name's tail.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// The tails of this test's writers: "7.tmp" only.
int SevenTail(const char* tail) { return std::strcmp(tail, "7.tmp") == 0 ? 1 : 0; }

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StaleTemps : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zav_stale_temps_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::ifstream limit("/proc/sys/kernel/pid_max");
    ASSERT_TRUE(limit >> pidMax);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // An id no process has.
  std::string Gone(int64_t k = 0) const { return std::to_string(pidMax + 1 + k); }

  std::filesystem::path folder;
  int64_t pidMax = 0;
};

TEST_F(StaleTemps, RemovesOnlyPlainFilesOfGoneWritersUnderTheCallersNames) {
  enum Kind { kFile, kFolder, kLink };
  struct Case {
    std::string name;
    Kind kind;
    bool removed;
  };
  const std::string self = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());
  const std::vector<Case> cases = {
      {"out." + Gone() + ".7.tmp", kFile, true},
      {"out." + Gone(1) + ".7.tmp", kFile, true},
      {"out." + self + ".7.tmp", kFile, false},          // this process's own
      {"out." + parent + ".7.tmp", kFile, false},        // a live writer's
      {"out." + Gone() + ".8.tmp", kFile, false},        // a tail the caller does not claim
      {"out." + Gone() + ".7.tmp.keep", kFile, false},
      {"out." + Gone() + "7.tmp", kFile, false},         // no dot after the id
      {"out..7.tmp", kFile, false},                      // no id
      {"out.0.7.tmp", kFile, false},                     // 0 is no process's id
      {"out.x" + Gone() + ".7.tmp", kFile, false},
      {"out.99999999999.7.tmp", kFile, false},           // past the largest id
      {"outer." + Gone() + ".7.tmp", kFile, false},      // another output's
      {"ou." + Gone() + ".7.tmp", kFile, false},
      {"out", kFile, false},                             // the output itself
      {"out." + Gone(2) + ".7.tmp", kFolder, false},     // no plain file
      {"out." + Gone(3) + ".7.tmp", kLink, false},
  };
  std::ofstream(folder / "target") << "left";
  for (const Case& c : cases) {
    const std::filesystem::path at = folder / c.name;
    if (c.kind == kFile) std::ofstream(at) << "left";
    const int made = c.kind == kFolder ? mkdir(at.c_str(), 0700)
                     : c.kind == kLink ? symlink((folder / "target").c_str(), at.c_str())
                                       : 0;
    ASSERT_EQ(made, 0) << c.name;
  }

  platform_remove_stale_temps((folder / "out").c_str(), SevenTail);

  for (const Case& c : cases) {
    const std::filesystem::path at = folder / c.name;
    EXPECT_EQ(std::filesystem::symlink_status(at).type() == std::filesystem::file_type::not_found, c.removed)
        << c.name;
    if (c.kind == kFile && !c.removed) {
      EXPECT_EQ(Read(at), "left") << c.name;
    }
  }
  EXPECT_EQ(Read(folder / "target"), "left") << "a link's target stays";
}

// The folder of a bare name is the current one; a name that ends in a
// slash, a missing folder and a null test sweep
// nothing and fail nothing.
TEST_F(StaleTemps, FindsTheFolderOfEveryFormOfPath) {
  const std::string stale = "out." + Gone() + ".7.tmp";
  std::ofstream(folder / stale) << "left";
  for (const std::string& path : {folder.string() + "/", folder.string() + "/none/out", std::string()})
    platform_remove_stale_temps(path.c_str(), SevenTail);
  platform_remove_stale_temps((folder / "out").c_str(), nullptr);
  platform_remove_stale_temps(nullptr, SevenTail);
  EXPECT_TRUE(std::filesystem::exists(folder / stale));

  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  platform_remove_stale_temps("out", SevenTail);
  std::filesystem::current_path(saved);
  EXPECT_FALSE(std::filesystem::exists(folder / stale));
}

}  // namespace

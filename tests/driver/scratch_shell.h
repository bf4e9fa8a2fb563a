// A test fixture with a scratch folder of its own, removed after the test,
// and shell commands run inside it: the base of the tests that drive the
// zav executable and the tools that check or run what it writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace driver_test {

class ScratchShell : public ::testing::Test {
 protected:
  // prefix names the folder under /tmp ("zav-elf" gives /tmp/zav-elf-XXXXXX).
  explicit ScratchShell(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string name = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs the command in the scratch folder: its exit status and output.
  int Run(const std::string& command, std::string* out = nullptr) const {
    const std::string line = "cd '" + dir_ + "' && " + command + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string prefix_;
  std::string dir_;
};

}  // namespace driver_test

// The module-linker tests' runner: LinkSbinModules over input paths with
// its standard error captured, and a fixture that writes hand-made inputs
// into a scratch folder and reads the linked SBIN back.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/module_linker.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::link::test {

struct LinkRun {
  int64_t result = -1;
  std::string err;
};

inline LinkRun Link(const std::vector<std::string>& paths, const std::string& output) {
  std::vector<const char*> argv;
  for (const std::string& p : paths) argv.push_back(p.c_str());
  LinkRun run;
  run.err = zav_test::Capture(2, [&] {
    run.result = LinkSbinModules(argv.data(), static_cast<int64_t>(argv.size()), output.c_str());
  });
  return run;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class Linker : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const SbinBuilder& b) {
    const std::string path = dir_ / name;
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ / name;
    WriteAll(path, bytes);
    return path;
  }
  std::string Out() const { return dir_ / "linked.sbin"; }
  Object Linked() const {
    Object o;
    EXPECT_TRUE(o.Read(Out()));
    return o;
  }
  Scratch dir_;
};

}  // namespace zav::link::test

// Helpers of the driver tests: a fresh set of engine settings with a
// command line, and the capture of what a call writes to a descriptor.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "tests/fd_capture.h"
#include "tests/plugin_banner.h"

namespace driver_test {

// A command line that lives as long as the object: argv[0] is "zav".
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "zav");
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int64_t argc() const { return static_cast<int64_t>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The settings as the driver's module initialiser leaves them, with the
// command line, the run's default target and the least forms in place.
inline void FreshSettings(CommandLine* line) {
  DriverModuleInit();
  zav::g_EngineSettings.argc = line->argc();
  zav::g_EngineSettings.argv = line->argv();
  SetDefaultTarget();
}

// What fn writes to a descriptor; the error stream without the network
// library's banner, which the first run of the process writes.
inline std::string Capture(int fd, const std::function<void()>& fn) {
  const std::string text = ::zav_test::Capture(fd, fn);
  return fd == 2 ? ::zav_test::WithoutPluginBanner(text) : text;
}
using ::zav_test::WithoutPluginBanner;

}  // namespace driver_test

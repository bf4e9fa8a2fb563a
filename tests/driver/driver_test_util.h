// Helpers of the driver tests: a fresh set of engine settings with a
// command line, and the capture of what a call writes to a descriptor.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"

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

// What fn writes to descriptor fd.
inline std::string Capture(int fd, const std::function<void()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "<no pipe>";
  const int saved = dup(fd);
  dup2(p[1], fd);
  close(p[1]);
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  });
  fn();
  dup2(saved, fd);
  close(saved);
  reader.join();
  close(p[0]);
  return out;
}

}  // namespace driver_test
